// What the log module, which knows no connector, is handed by the connector
// records: the time rotation of the connectors' files (and of the server
// records the hooks visit) and the first sighting of a connection's
// rate-limited text.
#include "connector.h"
#include "logrotate.h"
#include "periodiclog.h"

namespace {

// The files of a connector that rotate with it.
constexpr int kConnectorFacilities[] = {LOG_FACILITY_CONNECTOR, LOG_FACILITY_PDU, LOG_FACILITY_TORV};

bool has_own_interval(const connector_t *c) { return c->rotate_params && c->rotate_params->secs > 0; }

// The global period ended: every connector without an interval of its own
// (those turn over in xlogconnector), then the server's records.
void rotate_bytime(const log_rotate_visit_t *visit)
{
    for (int i = 0; i < pbuf_size(connectors); i++) {
        auto *c = static_cast<const connector_t *>(pbuf_getat(connectors, i));
        if (!c || !c->name || has_own_interval(c))
            continue;
        for (int facility : kConnectorFacilities)
            log_rotate_queue_by_time(facility, c->name, visit->suffix);
        log_rotate_urlhandlers(c, visit->suffix);
    }
    log_rotate_visit_t arg = *visit;
    plugin_foreach_ro(log_rotate_bytime_plugin, &arg);
    db_foreachprofile(log_rotate_bytime_dbprofile, &arg);
    connectorgroup_foreach(log_rotate_bytime_group, &arg);
    throttling_foreach(log_rotate_bytime_throttling, &arg);
}

// Start-up: the server's records by the global interval, each connector by
// its own or else the global one.
void rotate_if_old(const log_rotate_visit_t *visit)
{
    if (visit->interval > 0) {
        log_rotate_visit_t arg = *visit;
        plugin_foreach_ro(log_rotate_bytime_plugin_if_old, &arg);
        db_foreachprofile(log_rotate_bytime_dbprofile_if_old, &arg);
        connectorgroup_foreach(log_rotate_bytime_group_if_old, &arg);
        throttling_foreach(log_rotate_bytime_throttling_if_old, &arg);
    }
    for (int i = 0; i < pbuf_size(connectors); i++) {
        auto *c = static_cast<const connector_t *>(pbuf_getat(connectors, i));
        if (!c || !c->name)
            continue;
        int interval = has_own_interval(c) ? c->rotate_params->secs : visit->interval;
        if (interval == 0)
            continue;
        for (int facility : kConnectorFacilities)
            log_rotate_queue_if_old(facility, c->name, interval, visit->now_local);
    }
}

void rotate_walk(const log_rotate_visit_t *visit)
{
    if (visit->suffix)
        rotate_bytime(visit);
    else
        rotate_if_old(visit);
}

// Passes by the connector's level and goes to its files' size settings.
void periodic_connection_log(connectorchild_t *cc, int flags, const char *text)
{
    xlog_cb(connectorchild_logcheck, cc, cc->connector ? cc->connector->rotate_params : nullptr, flags, "%s\n", text);
}

}  // namespace

void log_rotate_urlhandlers(const connector_t *connector, const char *suffix)
{
    if (!connector || !suffix)
        return;
    for (int i = 0; i < pbuf_size(connector->urlhandlers); i++) {
        auto *pool = static_cast<pool_t *>(pbuf_getat(connector->urlhandlers, i));
        if (!pool)
            continue;
        resource_t *client = pool_fetch(pool);
        if (!client)
            continue;
        auto *torv = reinterpret_cast<const log_torv_client_t *>(client);
        log_rotate_queue_by_time(LOG_FACILITY_TORV, vbuf_tostring(&torv->name), suffix);
        pool_release(pool, client);
    }
}

void connectorlog_register()
{
    log_set_rotate_walk(rotate_walk);
    periodic_set_connection_log(periodic_connection_log);
}
