// zuvstat's settings, its row and instance records and the connector report.
#include "zuvstat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "huxio.h"
#include "serverhooks.h"

int isadmin = 0;
// Nonzero shows instance lines and "No instances" under rows.
int detailed = 0;
int db = 0;
int plugin = 0;
int groups = 0;
int morvane = 0;
int wide = 0;
// 0 means the width is taken from the longest connector name in the reply.
int namewidth = 0;
// 1 prints each row's index; 2 prints the instances in use in its place.
int format = 1;
// Nonzero hides rows and instances whose three rates are all at most 0.005.
int skip_inactive = 0;
// When set, the request asks for this one connector only.
char *selected_entry = nullptr;
// When set, only instances with exactly this user name are shown.
char *selected_user = nullptr;

stats_t *stats_create()
{
    // calloc zeroes the counters and the qstats pointers, so rates that never arrive stay null.
    auto *row = static_cast<stats_t *>(log_calloc(1, sizeof(stats_t), __func__));
    vbuf_init0(&row->name);
    vbuf_init0(&row->dbname);
    vbuf_init0(&row->type);
    vbuf_init0(&row->protocol);
    vbuf_init0(&row->state);
    // -1 means no maximum was received; flushrow then prints the queue size alone.
    row->maxqueuesize = -1;
    return row;
}

// Null is accepted.
void stats_free(stats_t *row)
{
    if (row == nullptr)
        return;
    vbuf_freeptr(&row->name);
    vbuf_freeptr(&row->dbname);
    vbuf_freeptr(&row->type);
    vbuf_freeptr(&row->protocol);
    vbuf_freeptr(&row->state);
    free_char_ptr(&row->qstats1);
    free_char_ptr(&row->qstats5);
    free_char_ptr(&row->qstats15);
    log_free(row, __func__);
}

instance_t *instance_create()
{
    auto *instance = static_cast<instance_t *>(log_calloc(1, sizeof(instance_t), __func__));
    vbuf_init0(&instance->state);
    vbuf_init0(&instance->remoteip);
    vbuf_init0(&instance->username);
    vbuf_init0(&instance->proxy);
    return instance;
}

void instance_free(instance_t *instance)
{
    if (instance == nullptr)
        return;
    vbuf_freeptr(&instance->state);
    vbuf_freeptr(&instance->remoteip);
    vbuf_freeptr(&instance->username);
    vbuf_freeptr(&instance->proxy);
    free_char_ptr(&instance->qstats1);
    free_char_ptr(&instance->qstats5);
    free_char_ptr(&instance->qstats15);
    free_char_ptr(&instance->cc);
    log_free(instance, __func__);
}

void set_stats(int mode, slice_t text, char **row_field, char **instance_field)
{
    // Rates go to the row or to the current instance according to the walk mode; in any other mode
    // they are dropped.
    char **target = mode == STATS_MODE_ROW ? row_field : mode == STATS_MODE_INSTANCE ? instance_field : nullptr;
    if (target == nullptr)
        return;
    // A repeated key replaces the earlier value.
    free_char_ptr(target);
    *target = log_xstrndup(text.ptr != nullptr ? text.ptr : "", text.len, __func__);
}

// Null counts as 0, and so does text that is not a number.
static double rate_value(const char *text) { return text != nullptr ? strtod(text, nullptr) : 0.0; }

// For example, "0.004", null and "0" give 1 (inactive); a single rate of "0.01" makes it active.
int is_inactive(const char *qstats1, const char *qstats5, const char *qstats15)
{
    return !(rate_value(qstats1) > 0.005 || rate_value(qstats5) > 0.005 || rate_value(qstats15) > 0.005);
}

// For example, 0x1013 gives the text for state 3, then "*" for 0x10 and "!" for 0x1000; other bits
// are ignored.
void stats_state_text(int value, vbuf_t *out)
{
    // Empties out first, so the new text replaces any earlier state.
    vbuf_set_slice(out, slice_t{0, ""});
    vbuf_append(out, connector_getstatestr(static_cast<thread_state_t>(value & 0x0f)));
    if (value & 0x10)
        vbuf_append(out, "*");
    if (value & 0x1000)
        vbuf_append(out, "!");
}

// Absent rates print nothing, so the later rates move left.
void zuvstat_print_rates(const char *qstats1, const char *qstats5, const char *qstats15)
{
    if (qstats1 != nullptr)
        printf("%7.2f ", rate_value(qstats1));
    if (qstats5 != nullptr)
        printf("%7.2f ", rate_value(qstats5));
    if (qstats15 != nullptr)
        printf("%7.2f", rate_value(qstats15));
}

void zuvstat_print_name(const vbuf_t *name)
{
    // With a width set, the name is padded or cut to exactly that many characters.
    if (namewidth != 0)
        printf("%-*.*s ", namewidth, namewidth, vbuf_notnull(name));
    else
        printf("%s ", vbuf_notnull(name));
}

// Returns 1 when the row was printed and 0 when skip_inactive hid it; the walk uses this to decide
// whether to print "No instances".
int flushrow(const stats_t *row)
{
    if (skip_inactive && is_inactive(row->qstats1, row->qstats5, row->qstats15))
        return 0;
    if (vbuf_length(&row->name) > 0)
        zuvstat_print_name(&row->name);
    if (format == 1)
        printf("%5d ", row->index);
    if (vbuf_length(&row->type) > 0)
        printf("%-4.4s ", vbuf_notnull(&row->type));
    if (vbuf_length(&row->protocol) > 0)
        printf("%-5.5s ", vbuf_notnull(&row->protocol));
    printf("%4d ", row->instances);
    if (format == 2)
        printf("%5d ", row->instances_in_use);
    printf("%4d ", row->maxinstances);
    if (vbuf_length(&row->state) > 0)
        printf("%-6.6s ", vbuf_notnull(&row->state));
    // For example, queuesize 12 with maxqueuesize 100 prints "12/100" in the six-wide column.
    if (row->maxqueuesize < 0) {
        printf("%6d ", row->queuesize);
    } else {
        char queue[32];
        snprintf(queue, sizeof queue, "%d/%d", row->queuesize, row->maxqueuesize);
        printf("%6s ", queue);
    }
    zuvstat_print_rates(row->qstats1, row->qstats5, row->qstats15);
    printf("\n");
    return 1;
}

void flushinstance(const instance_t *instance)
{
    if (!detailed)
        return;
    // With a user filter set, an instance without a user name is hidden as well.
    if (selected_user != nullptr &&
        (vbuf_length(&instance->username) == 0 || vbuf_strcmp(&instance->username, selected_user) != 0))
        return;
    if (skip_inactive && is_inactive(instance->qstats1, instance->qstats5, instance->qstats15))
        return;
    // Shown one-based, so instance 0 prints as 1.
    printf("Instance: %d", instance->index + 1);
    printf(", state: %s", vbuf_notnull(&instance->state));
    switch (instance->mode) {
    case BINDTYPE_TX: printf(", MODE: TX"); break;
    case BINDTYPE_RX: printf(", MODE: RX"); break;
    case BINDTYPE_TRX: printf(", MODE: TRX"); break;
    default: break;
    }
    if (vbuf_length(&instance->remoteip) > 0)
        printf(", IP: %s", vbuf_notnull(&instance->remoteip));
    if (vbuf_length(&instance->username) > 0)
        printf(", username: %s", vbuf_notnull(&instance->username));
    if (vbuf_length(&instance->proxy) > 0)
        printf(", proxy: %s", vbuf_notnull(&instance->proxy));
    // Rates print as the received text; a missing 5- or 15-minute rate leaves an empty place.
    if (instance->qstats1 != nullptr)
        printf(", mps: %s %s %s", instance->qstats1, instance->qstats5 != nullptr ? instance->qstats5 : "",
               instance->qstats15 != nullptr ? instance->qstats15 : "");
    printf("\n");
}

bool zuvstat_exchange(ZUVSocket *fb, int op, const hux_oh_t *request, hux_oh_t *reply, const char *caller)
{
    // A request that never left cannot be answered: waiting the full read
    // time for it would only delay the same failure.
    int r = hux_send_operation(fb, op, request);
    if (r < 0) {
        printf("%s: hux_send_operation returned %d\n", caller, r);
        return false;
    }
    r = hux_read_operation(fb, reply);
    if (r < 0) {
        printf("%s: hux_read_operation returned %d\n", caller, r);
        return false;
    }
    return true;
}

bool zuvstat_retcode_ok(const hux_oh_t *reply)
{
    // A missing RETCODE counts as success.
    int retcode = hux_oh_getint(reply, HUX_KEY_RETCODE, 0);
    if (retcode != 0) {
        printf("Operation failed, err %d.\n", retcode);
        return false;
    }
    return true;
}

bool zuvstat_query(ZUVSocket *fb, int op, const hux_oh_t *request, hux_oh_t *reply, const char *caller)
{
    // The reply is checked only after a successful exchange; each kind of failure prints its own
    // message.
    return zuvstat_exchange(fb, op, request, reply, caller) && zuvstat_retcode_ok(reply);
}

// Sizes the name column; gives 0 when no option has the key.
int zuvstat_longest_value(const hux_oh_t *oh, int key)
{
    int longest = 0;
    zuvstat_foreach_option(oh, [&](const hux_option_t *option) {
        int len = 0;
        if (option->key == key && hux_option_get2(option, &len) != nullptr && len > longest)
            longest = len;
    });
    return longest;
}

namespace {

// Prints the row under the current counter, then counts it.
int flush_counted_row(zuvstat_walk_t *walk)
{
    // rowcount grows whether or not the row was printed, so indexes follow the server's order even
    // with skip_inactive.
    walk->row->index = walk->rowcount;
    int printed = walk->print_row(walk->row);
    walk->rowcount++;
    return printed;
}

}  // namespace

void zuvstat_walk_t::finish()
{
    // A row still in row mode had no instance after it.
    if (mode == STATS_MODE_ROW) {
        if (flush_counted_row(this) && detailed)
            printf("No instances\n");
    } else if (mode == STATS_MODE_INSTANCE) {
        // In instance mode, the pending instance is printed only if its row reported instances.
        if (detailed && row->instances > 0)
            print_instance(instance);
    }
}

void zuvstat_walk_t::start_row(slice_t name)
{
    // The previous row or instance is printed before its data is discarded.
    finish();
    // An instance left over from the previous row is replaced, so its values do not carry over.
    if (mode == STATS_MODE_INSTANCE)
        new_instance();
    // Every row starts fresh, so nothing of the previous one shows under
    // its name.
    new_row();
    vbuf_set_slice(&row->name, name);
    mode = STATS_MODE_ROW;
}

void zuvstat_walk_t::start_instance(int index)
{
    // Each new instance prints the one before it; the first instance after a row prints the row
    // itself first.
    if (mode == STATS_MODE_INSTANCE) {
        print_instance(instance);
        new_instance();
    } else {
        flush_counted_row(this);
    }
    // Stored as the server sent it; flushinstance adds 1.
    instance->index = index;
    mode = STATS_MODE_INSTANCE;
}

void generate_stats(ZUVSocket *fb)
{
    printf("Administrator: %s\n", isadmin ? "YES" : "NO");

    zuvstat_reply_t request;
    if (selected_entry != nullptr)
        hux_option_add(&request.oh, HUX_KEY_CONNECTOR, selected_entry);
    zuvstat_reply_t reply;
    // On failure only the administrator line and the error message have been printed.
    if (!zuvstat_query(fb, HUX_OP_GETCONNECTORINFO, &request.oh, &reply.oh, __func__))
        return;

    if (namewidth == 0)
        namewidth = zuvstat_longest_value(&reply.oh, HUX_KEY_CONNECTOR) + 1;
    if (format == 1)
        printf("%-*.*s INDEX TYPE PROTO INST USED STATE   QSIZE  AVG 1M  AVG 5M AVG 15M\n", namewidth, namewidth,
               "NAME");
    else
        printf("%-*.*s TYPE PROTO INST INUSE USED STATE   QSIZE  AVG 1M  AVG 5M AVG 15M\n", namewidth, namewidth,
               "NAME");

    // Options are walked in reply order: CONNECTOR opens a row, INSTANCE opens an instance, and
    // the other keys fill whichever is open.
    zuvstat_walk_t walk(flushrow, flushinstance);
    zuvstat_foreach_option(&reply.oh, [&](const hux_option_t *option) {
        slice_t text = hux_option_get_slice(option);
        // Read before the switch; the two start cases replace walk.row or walk.instance but use
        // neither pointer.
        stats_t *row = walk.row;
        instance_t *instance = walk.instance;
        switch (option->key) {
        case HUX_KEY_CONNECTOR: walk.start_row(text); break;
        case HUX_KEY_INSTANCE: walk.start_instance(hux_option_getint(option, 0)); break;
        case HUX_KEY_STATE:
            // State is the one key sent to the row or the instance according to the mode; every
            // other key always goes to the same side.
            if (walk.mode == STATS_MODE_ROW)
                stats_state_text(hux_option_getint(option, 0), &row->state);
            else if (walk.mode == STATS_MODE_INSTANCE)
                stats_state_text(hux_option_getint(option, 0), &instance->state);
            break;
        case HUX_KEY_QSTATS1: set_stats(walk.mode, text, &row->qstats1, &instance->qstats1); break;
        case HUX_KEY_QSTATS5: set_stats(walk.mode, text, &row->qstats5, &instance->qstats5); break;
        case HUX_KEY_QSTATS15: set_stats(walk.mode, text, &row->qstats15, &instance->qstats15); break;
        case HUX_KEY_PROTOCOL: {
            // An unknown protocol gives an empty text.
            const char *name = connector_getprotocolstr(static_cast<protocol_t>(hux_option_getint(option, 0)));
            vbuf_set_slice(&row->protocol, slice_t{0, ""});
            vbuf_append(&row->protocol, name != nullptr ? name : "");
            break;
        }
        case HUX_KEY_TYPE: vbuf_set_slice(&row->type, connector_gettypestr(hux_option_getint(option, 0))); break;
        // Row counters are written to the row even while an instance is open.
        case HUX_KEY_INSTANCES: row->instances = hux_option_getint(option, 0); break;
        case HUX_KEY_QUEUESIZE: row->queuesize = hux_option_getint(option, 0); break;
        case HUX_KEY_MAXINSTANCES: row->maxinstances = hux_option_getint(option, 0); break;
        case HUX_KEY_INSTANCES_INUSE: row->instances_in_use = hux_option_getint(option, 0); break;
        case HUX_KEY_MAXQUEUESIZE: row->maxqueuesize = hux_option_getint(option, 0); break;
        case HUX_KEY_USERNAME: vbuf_set_slice(&instance->username, text); break;
        case HUX_KEY_REMOTEIP: vbuf_set_slice(&instance->remoteip, text); break;
        case HUX_KEY_MODE: instance->mode = static_cast<bindtype_t>(hux_option_getint(option, 0)); break;
        case HUX_KEY_PROXY: vbuf_set_slice(&instance->proxy, text); break;
        default: break;
        }
    });
    // Prints the last row or instance, which no later CONNECTOR flushed.
    walk.finish();
}
