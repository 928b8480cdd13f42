// zuvstat's database profile, plug-in, connector group and geo-redundancy
// reports.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "huxio.h"
#include "zuvstat.h"

// ---------------------------------------------------------------- database

int flushrowdb(const stats_t *row)
{
    // Fixed columns after the name: index 5 wide, type cut to 10, database name cut to 8, instance
    // count 4, state cut to 6. Returns 1 for every row, since this report filters nothing at row
    // level.
    zuvstat_print_name(&row->name);
    printf("%5d ", row->index);
    printf("%-10.10s ", vbuf_notnull(&row->type));
    printf("%-8.8s ", vbuf_notnull(&row->dbname));
    printf("%4d ", row->instances);
    printf("%-6.6s ", vbuf_notnull(&row->state));
    printf("\n");
    return 1;
}

// Instance lines appear only with --detailed or --client.
void flushinstancedb(const instance_t *instance)
{
    if (!detailed)
        return;
    printf("Instance: %d", instance->index);
    printf(", state: %s", vbuf_notnull(&instance->state));
    printf("\n");
}

// Maps the numeric database state to its label; any other value, including the -1 used when STATE
// has no number, gives an empty state column.
static const char *dbstate_text(int value)
{
    switch (value) {
    case 1: return "BOUND";
    case 2: return "ERROR";
    case 0: return "DEAD";
    default: return "";
    }
}

void generate_dbstats(ZUVSocket *fb)
{
    // The administrator flag from the log-on reply is printed before the request is sent.
    printf("Administrator: %s\n", isadmin ? "YES" : "NO");

    zuvstat_reply_t request;
    // With --entry, the request names the profile so the server returns only that one.
    if (selected_entry != nullptr)
        hux_option_add(&request.oh, HUX_KEY_DBNAME, selected_entry);
    zuvstat_reply_t reply;
    if (!zuvstat_exchange(fb, HUX_OP_GETDBINFO, &request.oh, &reply.oh, __func__))
        return;
    // Checked before the general RETCODE test, so a missing selected profile gets its own message
    // instead of "Operation failed, err 5.".
    if (hux_oh_getint(&reply.oh, HUX_KEY_RETCODE, 0) == 5 && selected_entry != nullptr) {
        printf("Database profile `%s' not found\n", selected_entry);
        return;
    }
    if (!zuvstat_retcode_ok(&reply.oh))
        return;

    // When no width was fixed, the column fits the longest NAME plus one space; e.g. a longest
    // name of 12 characters gives 13.
    if (namewidth == 0)
        namewidth = zuvstat_longest_value(&reply.oh, HUX_KEY_NAME) + 1;
    printf("%-*.*s %s %-10.10s %-8.8s INST STATE\n", namewidth, namewidth, "NAME", "INDEX", "TYPE", "DBNAME");

    zuvstat_walk_t walk(flushrowdb, flushinstancedb);
    // Options arrive as a flat sequence: NAME opens a row, INSTANCE opens an instance, and STATE
    // goes to whichever was opened last. Every other key below is written to the current row even
    // after an instance has started.
    zuvstat_foreach_option(&reply.oh, [&](const hux_option_t *option) {
        slice_t text = hux_option_get_slice(option);
        switch (option->key) {
        case HUX_KEY_NAME: walk.start_row(text); break;
        case HUX_KEY_INSTANCE: walk.start_instance(hux_option_getint(option, 0)); break;
        case HUX_KEY_STATE: {
            // The label is a static string; its length is set from strlen because the slice is
            // built before the text is known.
            slice_t state{0, dbstate_text(hux_option_getint(option, -1))};
            state.len = static_cast<uint32_t>(strlen(state.ptr));
            // A STATE before any NAME or INSTANCE (mode NONE) is dropped.
            if (walk.mode == STATS_MODE_ROW)
                vbuf_set_slice(&walk.row->state, state);
            else if (walk.mode == STATS_MODE_INSTANCE)
                vbuf_set_slice(&walk.instance->state, state);
            break;
        }
        case HUX_KEY_INSTANCES: walk.row->instances = hux_option_getint(option, 0); break;
        case HUX_KEY_QUEUESIZE: walk.row->queuesize = hux_option_getint(option, 0); break;
        case HUX_KEY_MAXINSTANCES: walk.row->maxinstances = hux_option_getint(option, 0); break;
        case HUX_KEY_TYPE: vbuf_set_slice(&walk.row->type, text); break;
        case HUX_KEY_DBNAME: vbuf_set_slice(&walk.row->dbname, text); break;
        case HUX_KEY_QSTATS1: set_stats(STATS_MODE_ROW, text, &walk.row->qstats1, nullptr); break;
        case HUX_KEY_QSTATS5: set_stats(STATS_MODE_ROW, text, &walk.row->qstats5, nullptr); break;
        case HUX_KEY_QSTATS15: set_stats(STATS_MODE_ROW, text, &walk.row->qstats15, nullptr); break;
        default: break;
        }
    });
    // The last row or instance is still pending after the loop and is printed only here.
    walk.finish();
}

// ---------------------------------------------------------------- plug-ins

void flush_plugin(const stats_t *row, int width)
{
    // The name is padded to the width but never cut, since the width was computed from the longest
    // name of this reply.
    printf("%-*s  %4d %5d ", width, vbuf_notnull(&row->name), row->instances, row->queuesize);
    zuvstat_print_rates(row->qstats1, row->qstats5, row->qstats15);
    printf("\n");
}

void flushinstance_plugin(const instance_t *instance)
{
    if (!detailed)
        return;
    printf(" Instance %d", instance->index);
    // The client name is shown only when CONNECTORNAME arrived for this instance.
    if (instance->cc != nullptr)
        printf(", client %s", instance->cc);
    printf("\n");
}

void generate_plugin_stats(ZUVSocket *fb)
{
    zuvstat_reply_t reply;
    // The plug-in request carries no options, so every plug-in is returned.
    if (!zuvstat_query(fb, HUX_OP_GETPLUGININFO, nullptr, &reply.oh, __func__))
        return;

    // At least 4 so the "NAME" header fits even when every name is shorter.
    const int width = std::max(zuvstat_longest_value(&reply.oh, HUX_KEY_NAME), 4);
    printf("%-*s  INST QSIZE  AVG 1M  AVG 5M AVG 15M\n", width, "NAME");

    // Each is printed once and then dropped; values after an instance have no row.
    stats_t *row = nullptr;
    instance_t *instance = nullptr;
    // Prints the pending row, if any, and drops it, so a row is never printed twice.
    auto flush_row = [&] {
        if (row != nullptr)
            flush_plugin(row, width);
        stats_free(row);
        row = nullptr;
    };
    auto flush_instance = [&] {
        if (instance != nullptr)
            flushinstance_plugin(instance);
        instance_free(instance);
        instance = nullptr;
    };
    zuvstat_foreach_option(&reply.oh, [&](const hux_option_t *option) {
        slice_t text = hux_option_get_slice(option);
        switch (option->key) {
        case HUX_KEY_NAME:
            // NAME creates the row and INSTANCE flushes the row, so at most one of the two is
            // pending at a time; both flushes here just clear whichever it is.
            flush_instance();
            flush_row();
            row = stats_create();
            vbuf_set_slice(&row->name, text);
            break;
        case HUX_KEY_INSTANCE:
            // The row is printed before its first instance so instance lines appear under their
            // plug-in.
            flush_row();
            flush_instance();
            instance = instance_create();
            instance->index = hux_option_getint(option, 0);
            break;
        case HUX_KEY_CONNECTORNAME:
            // A client name before any instance has nowhere to go and is ignored.
            if (instance != nullptr)
                set_stats(STATS_MODE_INSTANCE, text, nullptr, &instance->cc);
            break;
        case HUX_KEY_INSTANCES:
            if (row != nullptr)
                row->instances = hux_option_getint(option, 0);
            break;
        case HUX_KEY_QUEUESIZE:
            if (row != nullptr)
                row->queuesize = hux_option_getint(option, 0);
            break;
        case HUX_KEY_QSTATS1:
            if (row != nullptr)
                set_stats(STATS_MODE_ROW, text, &row->qstats1, nullptr);
            break;
        case HUX_KEY_QSTATS5:
            if (row != nullptr)
                set_stats(STATS_MODE_ROW, text, &row->qstats5, nullptr);
            break;
        case HUX_KEY_QSTATS15:
            if (row != nullptr)
                set_stats(STATS_MODE_ROW, text, &row->qstats15, nullptr);
            break;
        default: break;
        }
    });
    // Prints whichever of the row or instance is still pending at the end of the reply.
    flush_row();
    flush_instance();
}

// ---------------------------------------------------------------- groups

void build_connector_string(const connectoritem_t *const *items, int count, int with_weight, vbuf_t *out)
{
    // Starts from empty text, so the result holds only these members. With weights, members "a"
    // (2) and "b" (3) give "a:2, b:3"; without, "a, b". A member without a connector name
    // contributes an empty name, e.g. ":2".
    vbuf_set_slice(out, slice_t{0, ""});
    for (int i = 0; i < count; i++) {
        if (i > 0)
            vbuf_append(out, ", ");
        vbuf_append(out, items[i]->connector != nullptr ? items[i]->connector : "");
        if (with_weight) {
            char weight[16];
            // 16 bytes hold the colon, any 32-bit int with its sign, and the terminator.
            snprintf(weight, sizeof weight, ":%d", items[i]->weight);
            vbuf_append(out, weight);
        }
    }
}

namespace {

// The free function registered for members: it releases the connector name and then the item
// itself, and ignores null.
void connectoritem_free(void *p)
{
    auto *item = static_cast<connectoritem_t *>(p);
    if (item == nullptr)
        return;
    free_char_ptr(&item->connector);
    log_free(item, __func__);
}

// The group being read: name, type text, members and weight display.
struct group_t {
    vbuf_t name;
    vbuf_t type;
    pbuf_t members;  // connectoritem_t*, owned
    // Set only by the LB group type, which is the only one whose weights are printed.
    int with_weight = 0;

    group_t()
    {
        vbuf_init0(&name);
        vbuf_init0(&type);
        // connectoritem_free is registered here as the free function for the member list.
        pbuf_init(&members, 8, 0, connectoritem_free);
    }
    group_t(const group_t &) = delete;
    group_t &operator=(const group_t &) = delete;
    ~group_t()
    {
        vbuf_freeptr(&name);
        vbuf_freeptr(&type);
        pbuf_destroy(&members);
    }
    // Reuses the buffers for the next group. Type and weight display are reset, so a group without
    // TYPE prints an empty type and no weights.
    void restart(slice_t newname)
    {
        vbuf_set_slice(&name, newname);
        vbuf_set_slice(&type, slice_t{0, ""});
        pbuf_clear(&members);
        with_weight = 0;
    }
    // The member added last, or null when there is none, so connector names and priorities before
    // the first INSTANCE are dropped.
    connectoritem_t *last() const
    {
        int n = pbuf_size(&members);
        return n > 0 ? static_cast<connectoritem_t *>(pbuf_getat(&members, n - 1)) : nullptr;
    }
    void print(int width) const
    {
        // Before the first NAME the group has no name, so the first NAME's print call outputs
        // nothing.
        if (vbuf_length(&name) == 0)
            return;
        vbuf_t list;
        vbuf_init0(&list);
        // The member list's storage is read directly as an array of item pointers.
        build_connector_string(reinterpret_cast<const connectoritem_t *const *>(members.ptr), pbuf_size(&members),
                               with_weight, &list);
        printf("%-*s  %-8s  %s\n", width, vbuf_notnull(&name), vbuf_notnull(&type), vbuf_notnull(&list));
        vbuf_freeptr(&list);
    }
};

}  // namespace

void generate_group_stats(ZUVSocket *fb)
{
    zuvstat_reply_t reply;
    if (!zuvstat_query(fb, HUX_OP_GETGROUPINFO, nullptr, &reply.oh, __func__))
        return;

    // At least 4 so the "NAME" header fits.
    const int width = std::max(zuvstat_longest_value(&reply.oh, HUX_KEY_NAME), 4);
    printf("%-*s  TYPE      CONNECTOR(s)\n", width, "NAME");

    // One group is collected at a time: each NAME prints the previous group and restarts
    // collection.
    group_t group;
    zuvstat_foreach_option(&reply.oh, [&](const hux_option_t *option) {
        switch (option->key) {
        case HUX_KEY_NAME:
            group.print(width);
            group.restart(hux_option_get_slice(option));
            break;
        case HUX_KEY_TYPE:
            // Type 0 is load balancing, shown with weights; 1 is failover. Any other value,
            // including -1 when TYPE has no number, leaves the type empty.
            switch (hux_option_getint(option, -1)) {
            case 0:
                vbuf_set_slice(&group.type, slice_t{2, "LB"});
                group.with_weight = 1;
                break;
            case 1: vbuf_set_slice(&group.type, slice_t{8, "FAILOVER"}); break;
            default: break;
            }
            break;
        case HUX_KEY_INSTANCE: {
            // Each INSTANCE adds a zeroed member: weight 0 and no connector name until the
            // following keys fill them.
            auto *item = static_cast<connectoritem_t *>(log_calloc(1, sizeof(connectoritem_t), __func__));
            pbuf_append(&group.members, item);
            break;
        }
        case HUX_KEY_CONNECTORNAME:
            if (connectoritem_t *item = group.last()) {
                slice_t name = hux_option_get_slice(option);
                // A second CONNECTORNAME for the same member replaces the first instead of keeping
                // both.
                free_char_ptr(&item->connector);
                item->connector = log_xstrndup(name.ptr != nullptr ? name.ptr : "", name.len, __func__);
            }
            break;
        case HUX_KEY_PRIORITY:
            if (connectoritem_t *item = group.last())
                item->weight = hux_option_getint(option, 1);
            break;
        default: break;
        }
    });
    // The last group is still pending after the loop.
    group.print(width);
}

// ---------------------------------------------------------------- geo-redundancy

// REMOTEPORT of the geo-redundancy reply: seconds since the peer was last heard.
constexpr int MORVANE_KEY_RECEIVE_DIFF = 225;

// Integer division truncates, and each unit starts only past twice its size. For example, 1 gives
// "1 second", 120 gives "120 seconds", 150 gives "2 minutes", 7201 gives "2 hours" and 172801
// gives "2 days".
void morvane_delay_text(int32_t s, vbuf_t *out)
{
    // 48 bytes hold the longest text, "days" with any int count.
    char text[48];
    if (s < 0)
        snprintf(text, sizeof text, "never");
    else if (s == 0)
        snprintf(text, sizeof text, "now");
    else if (s > 172800)
        snprintf(text, sizeof text, "%d days", s / 86400);
    else if (s > 7200)
        snprintf(text, sizeof text, "%d hours", s / 3600);
    else if (s > 120)
        snprintf(text, sizeof text, "%d minutes", s / 60);
    else
        snprintf(text, sizeof text, "%d second%s", s, s > 1 ? "s" : "");
    vbuf_set_slice(out, slice_t{static_cast<uint32_t>(strlen(text)), text});
}

// url_len is not touched, since the column width applies to every peer.
static void peer_reset(peerinfo_t *peer)
{
    peer->nodeid = -1;
    peer->receive_diff = -1;
    vbuf_set_slice(&peer->address, slice_t{0, ""});
    vbuf_set_slice(&peer->state, slice_t{0, ""});
    vbuf_set_slice(&peer->rsa_mode, slice_t{0, ""});
}

void print_morvane_peer(peerinfo_t *peer)
{
    vbuf_t delay;
    vbuf_init0(&delay);
    morvane_delay_text(peer->receive_diff, &delay);
    printf("%-5d %-*s %-12s %-8s %s\n", peer->nodeid, peer->url_len, vbuf_notnull(&peer->address),
           vbuf_notnull(&peer->state), vbuf_notnull(&peer->rsa_mode), vbuf_notnull(&delay));
    vbuf_freeptr(&delay);
    // Clears the peer after printing so values do not carry over to the next one.
    peer_reset(peer);
}

void generate_morvane_stats(ZUVSocket *fb)
{
    zuvstat_reply_t reply;
    if (!zuvstat_query(fb, HUX_OP_GETMORVANEINFO, nullptr, &reply.oh, __func__))
        return;

    // Owns the peer's text buffers and the own-node address, and frees them when the report
    // returns.
    struct peer_holder_t {
        peerinfo_t peer{};
        vbuf_t own;
        bool own_set = false;
        peer_holder_t()
        {
            vbuf_init0(&peer.address);
            vbuf_init0(&peer.state);
            vbuf_init0(&peer.rsa_mode);
            vbuf_init0(&own);
        }
        ~peer_holder_t()
        {
            vbuf_freeptr(&peer.address);
            vbuf_freeptr(&peer.state);
            vbuf_freeptr(&peer.rsa_mode);
            vbuf_freeptr(&own);
        }
    } h;
    peerinfo_t *peer = &h.peer;
    peer_reset(peer);
    // Sized from every ADDRESS, including the own node's, plus one space.
    peer->url_len = zuvstat_longest_value(&reply.oh, HUX_KEY_ADDRESS) + 1;

    zuvstat_foreach_option(&reply.oh, [&](const hux_option_t *option) {
        slice_t text = hux_option_get_slice(option);
        switch (option->key) {
        case HUX_KEY_ID:
            // The peer is printed only once it has an address, so the first ID, which belongs to
            // the own node, never produces a peer line.
            if (vbuf_length(&peer->address) > 0)
                print_morvane_peer(peer);
            peer->nodeid = hux_option_getint(option, -1);
            break;
        case HUX_KEY_ADDRESS:
            // The first ADDRESS is the own node's and goes to the summary line; later ones belong
            // to peers.
            if (!h.own_set) {
                vbuf_set_slice(&h.own, text);
                h.own_set = true;
            } else {
                vbuf_set_slice(&peer->address, text);
            }
            break;
        case HUX_KEY_STATE: vbuf_set_slice(&peer->state, text); break;
        case HUX_KEY_MODE: vbuf_set_slice(&peer->rsa_mode, text); break;
        case MORVANE_KEY_RECEIVE_DIFF: peer->receive_diff = hux_option_getint(option, -1); break;
        case HUX_KEY_INSTANCES:
            // The summary uses the node id current at that point, which is the own node's, and
            // pluralises "peer" except for a count of 1. The table header follows it.
            if (h.own_set) {
                int count = hux_option_getint(option, 0);
                printf("Morvane running for node %d on %s with %d peer%s.\n", peer->nodeid, vbuf_notnull(&h.own), count,
                       count == 1 ? "" : "s");
                printf("%-5s %-*s %-12s %-8s DELAY\n", "ID", peer->url_len, "URL", "STATE", "CRYPTO");
            }
            break;
        default: break;
        }
    });

    // No ADDRESS at all means no own node was reported.
    if (!h.own_set)
        printf("Morvane is not configured on this node.\n");
    // The final peer is still pending after the loop and is printed when a node id is set.
    if (peer->nodeid >= 0)
        print_morvane_peer(peer);
}
