// zuvstat: one report about the gateway server, read with one HUX request
// and printed as a table. The settings come from the command line.
#pragma once

#include <cstdint>

#include "connector.h"
#include "hux.h"
#include "io.h"
#include "pbuf.h"
#include "slice.h"
#include "vbuftype.h"

// ---- settings (process-wide, from the command line) ----
extern int isadmin;           // administrator bit of the log-on reply
extern int detailed;          // also one line per connection (instance)
extern int db;                // database profile report
extern int plugin;            // plug-in report
extern int groups;            // connector group report
extern int morvane;           // geo-redundancy report
extern int wide;              // do not fit the name column to the terminal
extern int namewidth;         // 0: fit to the longest name of the reply
extern int format;            // 1 or 2: layout of the connector table
extern int skip_inactive;     // leave out rows and instances without traffic
extern char *selected_entry;  // owned; only this connector or database profile
extern char *selected_user;   // owned; only instances of this client user

// Walk state of the row-and-instance reports.
enum : int {
    STATS_MODE_NONE = 0,
    STATS_MODE_ROW = 1,       // after a connector or profile
    STATS_MODE_INSTANCE = 2,  // after an instance
};

// One row: a connector, a database profile or a plug-in. Rates are the
// transactions per second over 1, 5 and 15 minutes as decimal texts.
struct stats_t {
    int32_t index;
    vbuf_t name;
    vbuf_t dbname;
    vbuf_t type;
    vbuf_t protocol;
    int32_t instances;
    int32_t instances_in_use;
    int32_t maxinstances;
    vbuf_t state;
    int32_t queuesize;
    int32_t maxqueuesize;  // -1: no limit
    char *qstats1;
    char *qstats5;
    char *qstats15;
};

// One connection of a row; cc is a plug-in instance's client name.
struct instance_t {
    int32_t index;
    vbuf_t state;
    bindtype_t mode;
    vbuf_t remoteip;
    vbuf_t username;
    vbuf_t proxy;
    char *qstats1;
    char *qstats5;
    char *qstats15;
    char *cc;
};

stats_t *stats_create();
void stats_free(stats_t *stats);
instance_t *instance_create();
void instance_free(instance_t *instance);

// In mode 1 the row's text becomes a copy of text, in mode 2 the
// instance's; any other mode does nothing.
void set_stats(int mode, slice_t text, char **row_field, char **instance_field);
// None of the three rates (absent: 0) is above 0.005.
int is_inactive(const char *qstats1, const char *qstats5, const char *qstats15);
// The state name of the low four bits, "*" for bit 0x10, "!" for bit 0x1000.
void stats_state_text(int value, vbuf_t *out);

// Prints a connector row (index: its INDEX); 1 when printed, 0 when left out.
int flushrow(const stats_t *row);
// Prints a connection line when detailed and not filtered out.
void flushinstance(const instance_t *instance);
// The connector report (GETCONNECTORINFO) over the session's socket.
void generate_stats(ZUVSocket *fb);

// ---- database, plug-in, group and geo-redundancy reports ----

// One member of a connector group.
struct connectoritem_t {
    int32_t weight;
    char *connector;  // owned; NULL until named
};

// One geo-redundancy peer.
struct peerinfo_t {
    int32_t url_len;       // width of the address column
    int32_t nodeid;        // -1: none
    int32_t receive_diff;  // seconds since the last receive; -1: none
    vbuf_t address;
    vbuf_t state;
    vbuf_t rsa_mode;  // crypto mode
};

int flushrowdb(const stats_t *row);
void flushinstancedb(const instance_t *instance);
void generate_dbstats(ZUVSocket *fb);

void flush_plugin(const stats_t *row, int width);
void flushinstance_plugin(const instance_t *instance);
void generate_plugin_stats(ZUVSocket *fb);

// The members joined by ", ", each with ":" and its weight when with_weight.
void build_connector_string(const connectoritem_t *const *items, int count, int with_weight, vbuf_t *out);
void generate_group_stats(ZUVSocket *fb);

// "never", "now", or the time since the last receive in days, hours,
// minutes or seconds.
void morvane_delay_text(int32_t seconds, vbuf_t *out);
// Prints the peer line and resets the peer to no node, no receive, empty texts.
void print_morvane_peer(peerinfo_t *peer);
void generate_morvane_stats(ZUVSocket *fb);

// Sends one request and reads its reply into reply; on a failure prints
// "<caller>: hux_send_operation|hux_read_operation returned <n>" and
// returns false. Either failure has ended the connection (huxio), so the
// session's log-off writes nothing after it and waits for no reply.
bool zuvstat_exchange(ZUVSocket *fb, int op, const hux_oh_t *request, hux_oh_t *reply, const char *caller);
// A RETCODE other than 0 (absent: 0): prints "Operation failed, err <n>."
// and returns false.
bool zuvstat_retcode_ok(const hux_oh_t *reply);
// zuvstat_exchange, then zuvstat_retcode_ok.
bool zuvstat_query(ZUVSocket *fb, int op, const hux_oh_t *request, hux_oh_t *reply, const char *caller);
// The name column: padded and cut to namewidth, or as it is when that is 0.
void zuvstat_print_name(const vbuf_t *name);
// The rates that are present, each as "%7.2f" (a space after the first two).
void zuvstat_print_rates(const char *qstats1, const char *qstats5, const char *qstats15);

// ---- shared by the reports ----

// An option set that frees itself.
struct zuvstat_reply_t {
    hux_oh_t oh;
    zuvstat_reply_t() { hux_oh_init(&oh, 32); }
    zuvstat_reply_t(const zuvstat_reply_t &) = delete;
    zuvstat_reply_t &operator=(const zuvstat_reply_t &) = delete;
    ~zuvstat_reply_t() { hux_oh_destroy(&oh); }
};

// The pending row and instance of a row-and-instance walk, printed with the
// report's own row and instance printers.
struct zuvstat_walk_t {
    int (*print_row)(const stats_t *row);
    void (*print_instance)(const instance_t *instance);
    stats_t *row = stats_create();
    instance_t *instance = instance_create();
    int rowcount = 0;
    int mode = STATS_MODE_NONE;

    zuvstat_walk_t(int (*row_printer)(const stats_t *), void (*instance_printer)(const instance_t *))
        : print_row(row_printer), print_instance(instance_printer)
    {}
    zuvstat_walk_t(const zuvstat_walk_t &) = delete;
    zuvstat_walk_t &operator=(const zuvstat_walk_t &) = delete;
    ~zuvstat_walk_t()
    {
        stats_free(row);
        instance_free(instance);
    }
    void new_row()
    {
        stats_free(row);
        row = stats_create();
    }
    void new_instance()
    {
        instance_free(instance);
        instance = instance_create();
    }
    // A row key: flushes what is pending and starts a fresh row named name.
    void start_row(slice_t name);
    // An instance key: flushes what is pending and starts instance index.
    void start_instance(int index);
    // The end of the reply: flushes what is pending.
    void finish();
};

// Length of the longest value under key in oh (0 when there is none).
int zuvstat_longest_value(const hux_oh_t *oh, int key);
// The options of oh in order, without deleted ones.
template <typename F>
void zuvstat_foreach_option(const hux_oh_t *oh, F &&func)
{
    for (int i = 0; i < pbuf_size(&oh->options); i++) {
        auto *option = static_cast<const hux_option_t *>(pbuf_getat(&oh->options, i));
        if (option != nullptr && !hux_option_isdeleted(option))
            func(option);
    }
}
