// zuvlfa: pairs every request of a PDU log with its response by transaction
// number, per connector, instance and direction, and reports round trips,
// slow periods and latency histograms.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "average.h"
#include "pbuf.h"
#include "pdusource.h"
#include "slice.h"
#include "vbuftype.h"

namespace zuvlfa {

enum pdutype_t { PDUTYPE_UNKNOWN = 0, CONNECT_OUT = 1, CONNECT_IN = 2, DISCONNECT = 3, READ_OP = 4, WRITE_OP = 5 };

// OUTGOING: a request written by the gateway, answered by the peer;
// INCOMING: a request read from the peer, answered by the gateway.
enum pdu_direction_t { DIRECTION_OUTGOING = 0, DIRECTION_INCOMING = 1 };

// A line's record as the time and parameter readers fill it.
struct pdu_t {
    int trn;  // -1 when absent or not a number
    int isreply;
    int data_coding;
    int esm_class;
    int registered_delivery;
    int status;
    pdutype_t pdutype;
    struct timeval tv;  // 0 when the time stamp could not be read
    struct tm tm;
    vbuf_t split_value;
    vbuf_t opname;
    vbuf_t rawdate;
    vbuf_t filter_value;
    vbuf_t op;
};

struct keyed_stats_t {
    vbuf_t value;  // split value, empty when not splitting
    statistics_t *stats_outgoing;
    statistics_t *stats_incoming;
};

struct keyed_list_t {
    std::vector<keyed_stats_t *> stats;
};

// A request waiting for its response: what the round trip takes from it.
// Small, so that the tables of the sessions that take turns stay in the
// cache: the statistics index their tables by the low byte of the data
// coding, ESM class and registered delivery alone, and the split value is
// kept beside the slots.
struct pdu_waiting_t {
    int trn;  // -1: the slot is empty
    uint8_t data_coding;
    uint8_t esm_class;
    uint8_t registered_delivery;
    uint64_t serial;  // arrival order among the waiting requests
    struct timeval tv;
};

// Requests waiting for their response, by transaction number. Bounded: when
// full, the request that waited longest gives way.
constexpr size_t PDU_PENDING_MAX = 65536;
struct pdu_pending_t {
    // Open addressing with linear probing over a power-of-two table at most
    // half full; a removal shifts the entries behind it back, so there are
    // no tombstones. The requests are kept in the slots themselves, so a
    // lookup touches nothing else.
    std::vector<pdu_waiting_t> slots;
    // The split values by slot, moved with their slots; empty until a request
    // with one comes.
    std::vector<std::string> splits;
    size_t count = 0;
    // Arrival order from order_head on: serial and trn of each request put,
    // answered ones left behind until the queue is tidied.
    std::vector<std::pair<uint64_t, int>> order;
    size_t order_head = 0;
};

struct lfa_connector_t;
constexpr int LFA_SESSION_INDEX_MAX = 4096;

// Stages of the median cascade on the round trip line.
constexpr int LFA_MEDIANS_SHOWN = 6;
struct session_t {
    time_t last_summary_at;  // day of the month of the last daily summary
    lfa_connector_t *connector;
    int instance;
    uint32_t number;  // order of making, which spreads the sessions over the statistics' threads
    int notified_slow[2];
    keyed_list_t stats;
    keyed_stats_t *keyed_last;  // of stats, found last: round trips in a row mostly share a split value
    smooth_t smooth[2];
    // The pairing's part, on cache lines of its own: the statistics above are
    // another thread's while the log is read.
    // By pdu_direction_t: requests read, waiting for the response written
    // (outgoing), and requests written, waiting for the response read.
    alignas(64) pdu_pending_t unmatched[2];
};

struct lfa_connector_t {
    keyed_list_t stats;
    vbuf_t name;
    // Instance number -> session; a map, so an instance number from a line
    // never sizes an array.
    std::map<int, session_t *> sessions;
    // The same sessions of the lower instance numbers, for a lookup per line
    // without a tree walk.
    std::vector<session_t *> session_index;
    smooth_t smooth[2];
};

struct zuv_t {
    double tolerance;
    std::vector<lfa_connector_t *> connectors;  // newest first
    keyed_list_t stats;
    vbuf_t split_key;
    vbuf_t filter_key;
    vbuf_t filter_value;
};

extern zuv_t zuv;
extern pbuf_t logfiles;
// The time stamp as zuvlfa reads it (by hand, with the same outcome).
extern const char *const timestamp_pattern;

void zuv_init();
void zuv_free();

logfile_t *logfile_create(const char *name);
// -1 when the log directory cannot be listed (named), else 0.
int scan();
// The connector's base file and its copies .1, .2, ... as single sources, up
// to the first that is missing; one that is there and cannot be opened is
// added (named when read) and the search goes on, but where the way to the
// files fails it fails for every copy: the first is added, and the search
// ends.
void zlfa_add_connector(const char *name);

pdu_t *pdu_create(const char *rawdate, size_t len);
void pdu_free(pdu_t *pdu);
// Reads the time stamp at the start of `text` (a line from its time stamp
// on, as the line pattern found it); false when it does not fit.
bool pdu_parse_date(pdu_t *pdu, const char *text, size_t len);
// The same into a broken-down time and a timeval, left alone when it does
// not fit.
bool lfa_parse_time(const char *text, size_t len, struct tm *tm, struct timeval *tv);
// Forgets this thread's last minute converted, which spares lines of the
// same minute the conversion.
void lfa_time_cache_clear();
void pdu_parse_params(pdu_t *pdu, const char *params, size_t len);
// pdu_parse_params reads the parameters word by word, looking only at the
// words that can name a wanted key (the default); cleared, it runs the
// pattern's scanner over every pair, for comparison.
extern bool &params_by_word;

void keyed_list_destroy(keyed_list_t *list);
keyed_stats_t *keyed_list_find_or_create(keyed_list_t *list, const char *value);
void keyed_list_add_all(keyed_list_t *target, keyed_list_t *source, int clear_source);
void keyed_list_report_latency(keyed_list_t *list, const char *connectorname, int print_ratios);
void keyed_list_flush_and_report_throughput(keyed_list_t *list);

lfa_connector_t *lfa_connector_find_or_create(const char *name, size_t len);
session_t *lfa_connector_find_or_create_session(lfa_connector_t *c, int instance);
void lfa_connector_remove_session(lfa_connector_t *c, session_t *s);

void session_clear(session_t *s);
void session_close(session_t *s);
void zuv_close_sessions();
void zuv_report();

// The parameters a record keeps, as the parameter reader leaves them: each
// present key overrides the value it starts with; the texts point into the
// parameters (ptr NULL: not present).
struct pdu_params_t {
    int trn;
    int status;
    int esm_class;
    int data_coding;
    int registered_delivery;
    slice_t filter_value;
    slice_t split_value;
};
void pdu_params_read(pdu_params_t *p, const char *params, size_t len);

// What the analysis takes from one line, read without touching any state
// but the options: the line pattern's findings, the time and the
// parameters. Its texts point into the line, which holds no line feed.
struct lfa_line_t {
    int instance;  // -1: no line this program follows (no match, or a bad instance)
    pdutype_t pdutype;
    int have_time;  // tm and tv were read
    struct tm tm;
    struct timeval tv;
    slice_t rawdate;
    slice_t connector;
    slice_t opname;   // ptr NULL: none
    int isreply;      // the name contains "_RESP"
    int enquire;      // the name begins with "ENQUIRE_LINK"
    int have_params;  // a parameter part that is not empty
    pdu_params_t params;
};
void lfa_line_read(const char *line, size_t len, lfa_line_t *out);
// What a line read does to the pairing, in the few values it needs; worked
// out beside lfa_line_read, so the pairing reads nothing of the line.
enum lfa_step_kind_t : uint8_t {
    STEP_SESSION = 0,  // the session is found or made, nothing more
    STEP_DISCONNECT,   // the session closes
    STEP_REQUEST,      // a request waits for its response
    STEP_RESPONSE,     // a response looks for its request
};
// A line's local time as the reports read it: the fields of its struct tm
// that they print (a time stamp's fields, as mktime leaves them, fit).
struct lfa_clock_t {
    int16_t year;  // as tm_year
    int16_t mon;   // as tm_mon
    int16_t mday;
    int16_t hour;
    int16_t min;
    int16_t sec;
};
lfa_clock_t lfa_clock_of(const struct tm *tm);
struct tm lfa_tm_of(const lfa_clock_t *c);

struct lfa_step_t {
    int instance;   // -1: no line this program follows
    int connector;  // lfa_connector_id of the name
    lfa_step_kind_t kind;
    uint8_t dir;   // pdu_direction_t: read lines are outgoing, written ones incoming
    uint8_t bind;  // a response whose name begins with "BIND"
    int trn;
    int data_coding;  // requests
    int esm_class;
    int registered_delivery;
    lfa_clock_t clock;  // responses
    struct timeval tv;
    slice_t split;  // requests: the split value up to a first NUL; points into the line
};
void lfa_line_step(const lfa_line_t *l, lfa_step_t *out);
// A small number per connector name, the same on every thread for a run;
// the first line naming it makes the connector, in the order of the log.
int lfa_connector_id(slice_t name);
// What the step does: its session is found or made, and the request is
// kept, or the response paired, or the session closed.
void lfa_step_apply(const lfa_step_t *step);
// Asks the cache for what lfa_step_apply will read of the step's session,
// when it exists already; changes nothing.
void lfa_step_prefetch(const lfa_step_t *step);

// One line of a log: lfa_line_read, lfa_line_step, lfa_step_apply.
void process_line(const char *line, size_t len);
void process_file(logfile_t *logfile);
// process_file reads and parses a source on a second thread, ahead of the
// pairing (the default); cleared, it reads line by line on this one.
extern bool read_ahead;
// process() keeps the statistics and what they print on a thread of their
// own, behind the pairing (the default); cleared, on this one.
extern bool stats_behind;
// Threads the sessions' statistics are spread over behind the pairing (at
// most 3); 0: by the number of cores.
extern unsigned stats_shards;
void process();

// zuvlfa_main writes its report on a thread of its own while it reads (the
// default); cleared, on this one.
extern bool write_behind;
// The run without the last step of the program, the check of standard
// output (left unflushed): 1 when a log could not be read or the report
// written behind was lost, else 0.
int zuvlfa_main(int argc, char **argv);

}  // namespace zuvlfa
