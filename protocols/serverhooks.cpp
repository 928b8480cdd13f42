// Neutral versions of the server hooks: no effect and a neutral result,
// except where noted.
#include "serverhooks.h"

#include <dlfcn.h>

#include "connector.h"
#include "log.h"
#include "mutex.h"

namespace {

// Results of the access checks: every check refuses.
constexpr int ACCESS_REFUSED = 1;
// Returned by cc_check_credits and access_checkcredit_for_pdus, so each credit check reports no
// credit, while the login and validation hooks answer ACCESS_REFUSED.
constexpr int ACCESS_NO_CREDIT = 16;

}  // namespace

// ---- client ----
int check_pollreceive(connectorthread_t *, int, void *) { return 0; }
// Neither out-parameter is written, so the caller reads afterwards whatever it held before the
// call.
void ct_update_for_outgoing(connectorthread_t *, int *, int *) {}
void hlrlookup_reply(connectorchild_t *, QE *) {}
void notifier_create_from_list(notifiers_t *, pbuf_t *) {}
void notify_state_change(connectorchild_t *, int) {}
void notify_queue_size(connectorchild_t *) {}
// Gives 0 for any message and time; no flood counters are kept, so repeated calls see the same
// result.
int flood_isok(connectorchild_t *, QE *, time_t) { return 0; }
// No state machine is built. csm_handle_event and csm_free below accept the null this returns and
// do nothing. csm_event_name gives an empty string for any event.
csm_t *csm_create(klvcond_t *) { return nullptr; }
const char *csm_event_name(csm_event_t) { return ""; }
// No target is found and the int out-parameter is not written.
connector_t *connector_get_routing_target(const slice_t, QE *, int *) { return nullptr; }

// ---- client stubs ----
int queues_insert(QE *) { return 0; }
void orphans_flush(int) {}
// Returns 0 without writing the int out-parameter or changing the QE's addresses.
int connector_setaddresses(connectorchild_t *, QE *, const slice_t, const slice_t, int *) { return 0; }
void connector_retryqe(connectorchild_t *, QE *) {}
void connector_clearcurrent(connectorchild_t *, QE *) {}
void connector_ccops_flush(connectorchild_t *) {}
// Both output buffers are left as passed in, so a caller sees whatever they held before.
int connector_getaddresses(connectorchild_t *, QE *, vbuf_t *, vbuf_t *) { return 0; }
void qe_mergeinfo_free(void *) {}
void connector_clearmyproxy(connectorchild_t *) {}
// Returns null. proxyinfo_free takes void* so it can serve as a generic free callback, and it does
// nothing with what it gets.
proxyinfo_t *proxyinfo_create() { return nullptr; }
void proxyinfo_free(void *) {}
void connector_unload_plugins(void *, void *) {}
void throttle_destroy(throttle_t *) {}
void throttle_control_cc(connectorchild_t *) {}
void throttle_control(throttle_t *, throttle_type_t, const char *) {}
void throttle_close() {}
// throttle_init ignores its argument and keeps no state, so throttle_close, throttle_control and
// throttle_destroy need no earlier init.
void throttle_init(int) {}

// One of the few hooks with an effect: it releases the per-connector session map and its lock. A
// null connector is ignored.
void connector_sessions_free(connector_t *connector)
{
    if (connector == nullptr)
        return;
    // The map is freed only when present, and the field is then cleared so a second call skips
    // tcmapdel.
    if (connector->sessions != nullptr) {
        tcmapdel(connector->sessions);
        connector->sessions = nullptr;
    }
    // The lock is freed whether or not a map existed. Because the field is cleared afterwards, a
    // repeated call passes null to mutex_free.
    mutex_free(connector->sessions_lock);
    connector->sessions_lock = nullptr;
}

void acl_destroy(acl_t *) {}
void mapping_free(mapping_t *) {}
void sublist_free(sublist_t *) {}
void ct_update2(connectorthread_t *, int) {}
void cc_setstate(connectorchild_t *, thread_state_t) {}
void cc_clear_error(connectorchild_t *) {}
// No user is found for any token pair.
accessuser_t *oauth_find_user_by_token(connectorchild_t *, const vbuf_t *, const vbuf_t *) { return nullptr; }
int connector_checkrefresh(connectorchild_t *, int) { return 0; }
// Returns null; connector_log and connector_log_qe below ignore their logdata, null included.
logdata_t *logdata_create1(int, int) { return nullptr; }
void connector_log(int, connector_event_t, const connectorchild_t *, logdata_t *) {}
int connector_logpdu(const connectorchild_t *) { return 0; }
void connector_logpdu_db(const connectorchild_t *, int, int, int, const vbuf_t *, const vbuf_t *) {}
int cc_getproxyflags(const connectorchild_t *) { return 0; }

// Allocates a zero-filled record through log_calloc, tagged with this function's name. It then
// sets the record's vbuf over the record's own databuf, using that array's full size as capacity.
// The caller owns the record.
oppending_t *oppending_create()
{
    auto *op = static_cast<oppending_t *>(log_calloc(1, sizeof(oppending_t), __func__));
    vbuf_initbuf(&op->vbuf, op->databuf, sizeof op->databuf);
    return op;
}

// The record is neither stored nor freed here; it stays with the caller.
int ct_add_pending(connectorthread_t *, oppending_t *) { return 0; }
void ct_update(connectorthread_t *) {}
void connector_log_qe(const connectorchild_t *, connector_event_t, QE *, logdata_t *) {}
// No credit for any connection, whatever its state.
int cc_check_credits(connectorchild_t *) { return ACCESS_NO_CREDIT; }
void connector_connect_error(connectorchild_t *, QE *, connector_event_t, int, int) {}
void connector_queue_delete(const connectorchild_t *, QE *) {}
void qe_free(QE *) {}
// Passes the coding through unchanged: a dcs of 8 returns 8, and the QE is not read.
int qe_parsedcs(QE *, int dcs) { return dcs; }
QE *connector_createqe(connectorchild_t *) { return nullptr; }
int connector_handle_received(connectorchild_t *, QE *, qeid_t *, vbuf_t *) { return 0; }
void connector_handle_response(connectorthread_t *, int, int, int, slice_t, int, const char *, bool) {}
int connector_addqe_and_log(connectorchild_t *, const connector_t *, QE *, int, qeid_t *) { return 0; }
int dlr_extract_and_send(connectorchild_t *, slice_t, slice_t, dlrinfo_t *, qeid_t *) { return 0; }
int connectors_totalqueuesizeexceeded(const connector_t *, const connectorthread_t *) { return 0; }
void connector_setaddrton(const connector_t *, QE *, int, int, hux_addrton_t) {}
void connector_setaddrnpi(const connector_t *, QE *, int, int, hux_addrnpi_t) {}
void connector_checkvp(connectorchild_t *, QE *, int) {}
int connector_plugin(connectorchild_t *, int, QE *, pluginresponse_t **) { return 0; }
void rle_init(routelogentry_t *) {}
// No entry is found for any key, so the entry passed in is not filled.
bool routelog_find(routelogentry_t *, const vbuf_t *) { return false; }
void rle_destroy(routelogentry_t *) {}
int connector_formatsource(connectorchild_t *, vbuf_t *, hux_msgtype_t, int *) { return 0; }
int connector_formatdest(const connectorchild_t *, vbuf_t *, hux_msgtype_t) { return 0; }
void dlr_messageinfo_free(void *) {}
void dlr_delete_qe(connectorchild_t *, const slice_t, const slice_t, const slice_t, pbuf_t *, pbuf_t *) {}
void dlr_forward_cancel(connectorchild_t *, const pbuf_t *, hux_addrton_t, hux_addrnpi_t) {}
void dlr_modify_status(connectorchild_t *, QE *, dlrvalue_t) {}
void connector_find_qe(qe_match_t *) {}
void connector_addqe(const connector_t *, QE *) {}
int connector_proxied_error(const connectorchild_t *, int, int, vbuf_t *) { return 0; }
int connector_formatmessage_in(const connectorchild_t *, QE *, const char *, int) { return 0; }
int connector_setformattedaddresses(connectorchild_t *, QE *, vbuf_t *, vbuf_t *) { return 0; }
void connector_readok(connectorchild_t *) {}
void connector_get_username(connectorchild_t *, vbuf_t *) {}
void connector_set_au(connectorchild_t *, accessuser_t *) {}
void kwstore_query(const connectorchild_t *, const slice_t, const slice_t, const slice_t, pbuf_t *, pbuf_t *, int) {}
int connectorchild_queuesize(connectorchild_t *) { return 0; }
int connector_deletemessages(const connector_t *, const vbuf_t *, int) { return 0; }
void dlr_delete_for_user(connectorthread_t *) {}
int ct_is_terminating(const connectorthread_t *) { return 0; }
// A value-initialised, empty slice for any option.
slice_t connector_qeoption_get_slice(const connector_t *, const QE *, int) { return slice_t{}; }
void scts_db_shutdown() {}
// Returns 0 regardless of the fallback: passing 1000 still yields 0.
time_t scts_db_for(const vbuf_t *, time_t) { return 0; }
void dlr_modify(const connectorchild_t *, const slice_t, const slice_t, const slice_t, dlrvalue_t) {}
void kwentry_free(kwentry_t *) {}
void kwstore_get(const connectorchild_t *, pbuf_t *, const slice_t, const slice_t, const slice_t) {}
void dlr_update(connectorchild_t *, const QE *, const slice_t) {}
void qe_free2(QE *, int) {}
int connector_routeto(connectorchild_t *, QE *, int, connector_t *, qeid_t *) { return 0; }
resource_t *pool_fetch(pool_t *) { return nullptr; }
void pool_release(pool_t *, resource_t *) {}
void csm_free(csm_t *) {}
int csm_handle_event(csm_t *, csm_event_t, void *) { return 0; }
void notifiers_init(notifiers_t *) {}
void notifiers_destroy(notifiers_t *) {}
void notifiers_clear(notifiers_t *) {}

// ---- access and credits ----
int accessuser_login(connectorchild_t *, const vbuf_t *, const vbuf_t *) { return ACCESS_REFUSED; }
// Refuses like accessuser_login, whatever the extra credentials, number and text.
int accessuser_login2(connectorchild_t *, const vbuf_t *, const vbuf_t *, const vbuf_t *, int, const char *)
{
    return ACCESS_REFUSED;
}
// No credit for any PDU count.
int access_checkcredit_for_pdus(connectorchild_t *, int, const char *) { return ACCESS_NO_CREDIT; }
void access_charge(connectorchild_t *) {}
void accessuser_release(const connectorchild_t *, accessuser_t *) {}
void accessuser_verify(accessuserholder_t *) {}
accessuser_t *accessuser_getau(connectorchild_t *, const vbuf_t *) { return nullptr; }
int access_getpermission(connectorchild_t *) { return 0; }
void accessuserholder_free(accessuserholder_t *) {}
void access_chargemore(const connectorchild_t *, const QE *) {}
void au_validate_source(const accessuser_t *, vbuf_t *) {}
int access_validate(connectorchild_t *, accessuser_t *) { return ACCESS_REFUSED; }
int access_validate_or_free(connectorchild_t *, accessuser_t *) { return ACCESS_REFUSED; }
// The refusal is written through rc only when rc is not null, so callers may pass null. No user is
// returned either way.
accessuser_t *au_get_oauth_validated(connectorchild_t *, vbuf_t *, vbuf_t *, int *rc)
{
    if (rc != nullptr)
        *rc = ACCESS_REFUSED;
    return nullptr;
}

// ---- connector ----
dlrvalue_t connector_dlrvalue(connectorchild_t *, const QE *, const vbuf_t *, const vbuf_t *) { return 0; }
// Unknown type of number for every connector, QE and address. connector_getaddrnpi below does the
// same for the numbering plan.
hux_addrton_t connector_getaddrton(const connector_t *, const QE *, int, int, const vbuf_t *)
{
    return HUX_ADDRTON_UNKNOWN;
}
hux_addrnpi_t connector_getaddrnpi(const connector_t *, const QE *, int, int, const vbuf_t *)
{
    return HUX_ADDRNPI_UNKNOWN;
}

// Reads the name through a cast, so a non-null c must point to a connector_t. The name pointer is
// returned as stored, not copied, and null gives null.
const char *connector_name(void *c) { return c == nullptr ? nullptr : static_cast<const connector_t *>(c)->name; }

int connector_shouldterminate(void *) { return 0; }
void dlr_free(dlr_t *) {}
void dlr_setsubmitted_or_fake(connectorchild_t *, const QE *, const vbuf_t *, const vbuf_t *) {}
logdata_t *logdata_create2(int, int, const char *) { return nullptr; }
int connector_get_vp(const connector_t *, const QE *) { return 0; }
// The callback is never called, so a walk over the groups visits nothing.
void connectorgroup_foreach(connectorgroup_foreach_func_t, void *) {}

// Maps a thread state to a short label by its integer value: 1 gives CONN, 2 IDLE, 3 ERROR, 4 DEAD
// and 8 BOUND. The values 0, 5, 6 and 7 give empty strings.
const char *connector_getstatestr(thread_state_t state)
{
    static constexpr const char *statestr[] = {"", "CONN", "IDLE", "ERROR", "DEAD", "", "", "", "BOUND"};
    const int ix = static_cast<int>(state);
    // The bound comes from the table's size (9 entries), so values such as 9, or a negative cast
    // value, give "" instead of reading past the array.
    if (ix < 0 || ix >= static_cast<int>(sizeof statestr / sizeof statestr[0]))
        return "";
    return statestr[ix];
}

// The slice points at a string literal with its exact length, no terminator counted. It stays
// valid after return because the literal is static.
slice_t connector_gettypestr(int type)
{
    slice_t s{};
    switch (type) {
    case CONNECTOR_TYPE_IN: slice_set(&s, "IN", 2); break;
    case CONNECTOR_TYPE_OUT: slice_set(&s, "OUT", 3); break;
    // Any other type, including 0, gives UNK.
    default: slice_set(&s, "UNK", 3); break;
    }
    return s;
}

int connector_call_single_plugin(connectorchild_t *, pluginusage_t *, int, QE *, pluginresponse_t **) { return 0; }

// ---- shared objects and loadable drivers ----
void *dll_open2(const char *name, int global)
{
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here. A nonzero global
    // adds RTLD_GLOBAL, making the library's symbols visible to objects loaded later.
    void *handle = dlopen(name, RTLD_NOW | (global != 0 ? RTLD_GLOBAL : 0));
    if (handle == nullptr) {
        // dlerror is read once, right after the failure. It can return null, hence the
        // empty-string guard for the log format.
        const char *err = dlerror();
        // Only failures are logged, at DEBUG2; the printed handle is always null on this path.
        xlog(LOG_LEVEL_DEBUG2, "%s: dlopen %s returned %p: %s\n", __func__, name, handle, err != nullptr ? err : "");
    }
    return handle;
}

// Plain opens are always global.
void *dll_open(const char *name) { return dll_open2(name, 1); }
// Nothing is unloaded; a handle from dll_open stays mapped.
void dll_close(const void *) {}
void dll_serve(connectorthread_t *) {}
int dll_dohandle_message(message_t *, connectorchild_t *) { return 0; }
void dll_func_setup(connector_t *) {}
void dll_encoder_arg_init(dll_encoder_arg_t *) {}
void dll_encoder_arg_destroy(dll_encoder_arg_t *) {}
void httptransport_init(connectorchild_t *) {}
void httptransport_free(connectorchild_t *) {}
// Both transport calls return 0 without touching the connection or the encoder argument.
int httptransport_read(connectorchild_t *, dll_encoder_arg_t *) { return 0; }
int httptransport_write(connectorchild_t *, dll_encoder_arg_t *) { return 0; }
void dll_handle_incoming(connectorchild_t *, dll_encoder_arg_t *) {}

// ---- multipart merging ----
void merge_in_init() {}
void merge_in_shutdown() {}
// Nothing is kept, so merge_bodies below has no parts to merge and leaves its pbuf as it was.
int merge_in_add(connectorthread_t *, QE *, char *) { return 0; }
void merge_in_info_free(void *) {}
int merge_bodies(connectorchild_t *, QE *, pbuf_t *) { return 0; }

// ---- flood control ----
void notify_flood(connectorchild_t *, const slice_t) {}
// No flood rule is parsed from any string; flood_free accepts the resulting null.
flood_t *flood_from_string(const vbuf_t *) { return nullptr; }
void flood_free(flood_t *) {}

// ---- MIME ----
mimemail_t *mime_parse2(const vbuf_t *, int, hux_msgtype_t, int, int, const slice_t, int) { return nullptr; }
// The pointer passed in is not cleared.
void mimemail_free_ptr(mimemail_t **) {}
void mms_destroy(mms_t *) {}

// ---- plug-ins ----
int plugin_call(http_pluginconfig_t *, pluginrequest_t *, pluginresponse_t **) { return 0; }
// No plugin is found for any name. plugin_get_c_function and plugin_function_name below also give
// null.
void *plugin_find(const char *) { return nullptr; }
void pluginrequest_init(pluginrequest_t *, int) {}
// Null instead of a copy.
pluginrequest_t *pluginrequest_dup(pluginrequest_t *) { return nullptr; }
void pluginrequest_clear(pluginrequest_t *) {}
pluginresponse_t *pluginresponse_create() { return nullptr; }
void pluginresponse_init(pluginresponse_t *) {}
void pluginresponse_clear(pluginresponse_t *) {}
void pluginresponse_free(pluginresponse_t *) {}
void pluginresponse_free_ptr(pluginresponse_t **) {}
void plugin_foreach(pbuf_func_foreach_t, void *) {}
void plugin_foreach_ro(pbuf_func_foreach_ro_t, const void *) {}
pluginusage_t *pluginusage_create() { return nullptr; }
void pluginusage_xfree(void *) {}
int http_call_plugin(http_request_t *) { return 0; }
void http_plugin_call_perl(http_request_t *, plugininfo_t *) {}
void http_plugin_info_free(connectorchild_t *) {}
http_pluginconfig_t *http_pluginconfig_create() { return nullptr; }
void http_pluginconfig_free(void *) {}
void http_pluginconfig_checktimestamp(http_pluginconfig_t *) {}
int http_pluginconfig_open(http_pluginconfig_t *) { return 0; }
void *plugin_get_c_function(const pluginq_t *, int) { return nullptr; }
const char *plugin_function_name(int) { return nullptr; }
int pluginconfig_have(http_pluginconfig_t *, int) { return 0; }

// ---- throttling ----
void throttling_result_init(throttling_result_t *) {}
void throttling_result_cleanup(throttling_result_t *) {}
// Every throttling check below passes, and none writes to the result record.
// throttling_result_init is empty too, so the record keeps what the caller put there.
throttling_verdict_t cc_throttle_in(connectorchild_t *, const QE *, throttling_result_t *)
{
    return THROTTLING_VERDICT_PASS;
}
throttling_verdict_t throttling_check(const slice_t, const QE *, bool, time_t, throttling_result_t *)
{
    return THROTTLING_VERDICT_PASS;
}
throttling_verdict_t throttling_check_list(const pbuf_t *, const QE *, bool, time_t, throttling_result_t *)
{
    return THROTTLING_VERDICT_PASS;
}
void notify_throttle(connectorchild_t *, const slice_t) {}
void throttling_foreach(throttling_foreach_func_t, void *) {}

// ---- database ----
void db_appendquoted(DBH *, vbuf_t *, hux_option_t *, int) {}
void db_appendtablename(vbuf_t *, const char *) {}
// No handle for any profile. dbh_fetch_sql and db_fetch_sql below also give null for any query.
DBH *dbh_fetch(const dbprofile_t *) { return nullptr; }
void dbh_run_sql(DBH *, const vbuf_t *) {}
void *dbh_fetch_sql(DBH *, const vbuf_t *, int) { return nullptr; }
void dbh_release(DBH *) {}
void dbh_release_ptr(DBH **) {}
void db_appendstring(DBH *, vbuf_t *, const char *) {}
void db_appendstring2(DBH *, vbuf_t *, const char *, int) {}
void db_append_vbuf(DBH *, vbuf_t *, const vbuf_t *) {}
void db_append_slice(DBH *, vbuf_t *, const slice_t) {}
void db_foreachprofile(pbuf_func_foreach_t, void *) {}
void *db_fetch_sql(const dbprofile_t *, const vbuf_t *) { return nullptr; }

// ---- proxying ----
void proxyentryinfo_free(void *) {}
// Setting a flag has no lasting effect: cc_getproxyflags still returns 0.
int cc_setproxyflag(connectorchild_t *, int) { return 0; }
void proxytrninfo_free(proxytrninfo_t *) {}
proxytrninfo_t *proxytrninfo_create(int, proxyentryinfo_t *) { return nullptr; }
void proxy_login_reply(connectorchild_t *, QE *, int) {}
void cc_clearproxyflag(const connectorchild_t *, int) {}
connector_t *proxy_get_for_messageid(const connectorchild_t *, const char *) { return nullptr; }
proxyentryinfo_t *proxyentryinfo_create(const connectorchild_t *) { return nullptr; }
int proxy_login(connectorchild_t *, QE *, int, post_login_response_t) { return 0; }
int proxy_logout(connectorchild_t *, QE *, int, post_login_response_t) { return 0; }
int proxy_logout_reply(connectorchild_t *) { return 0; }
// No next routing target, and the int out-parameter is not written.
connector_t *proxy_nextroutingtarget(const connectorchild_t *, QE *, int *, const connector_t *) { return nullptr; }
