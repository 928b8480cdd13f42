// Neutral versions of the server hooks: no effect and a neutral result,
// except where noted.
#include "serverhooks.h"

#include <dlfcn.h>

#include "connector.h"
#include "log.h"
#include "mutex.h"

// A test double compiles this file with ZUV_HOOKS_WEAK, so that its own
// definitions replace the ones it programs and the rest stay as here.
#ifdef ZUV_HOOKS_WEAK
#define ZUV_HOOK __attribute__((weak))
#else
#define ZUV_HOOK
#endif

namespace {

// Results of the access checks: every check refuses.
constexpr int ACCESS_REFUSED = 1;
// Returned by both credit checks, cc_check_credits and access_checkcredit_for_pdus.
constexpr int ACCESS_NO_CREDIT = 16;

}  // namespace

// ---- client ----
ZUV_HOOK int check_pollreceive(connectorthread_t *, int, void *) { return 0; }
// Hooks that take out-parameters, like this one, leave them unwritten, so callers keep whatever
// values they held before the call.
ZUV_HOOK void ct_update_for_outgoing(connectorthread_t *, int *, int *) {}
ZUV_HOOK void hlrlookup_reply(connectorchild_t *, QE *) {}
ZUV_HOOK void notifier_create_from_list(notifiers_t *, pbuf_t *) {}
ZUV_HOOK void notify_state_change(connectorchild_t *, int) {}
ZUV_HOOK void notify_queue_size(connectorchild_t *) {}
// flood_isok returns 0 for every entry and time.
ZUV_HOOK int flood_isok(connectorchild_t *, QE *, time_t) { return 0; }
// csm_create gives null, and csm_handle_event and csm_free further down ignore the machine they
// get, so that null never reaches real code here.
ZUV_HOOK csm_t *csm_create(klvcond_t *) { return nullptr; }
// Returns an empty string, not null, for every event.
ZUV_HOOK const char *csm_event_name(csm_event_t) { return ""; }
// No routing target; the int out-parameter is left unwritten.
ZUV_HOOK connector_t *connector_get_routing_target(const slice_t, QE *, int *) { return nullptr; }

// ---- client stubs ----
ZUV_HOOK int queues_insert(QE *) { return 0; }
ZUV_HOOK void orphans_flush(int) {}
ZUV_HOOK int connector_setaddresses(connectorchild_t *, QE *, const slice_t, const slice_t, int *) { return 0; }
ZUV_HOOK void connector_retryqe(connectorchild_t *, QE *) {}
ZUV_HOOK void connector_clearcurrent(connectorchild_t *, QE *) {}
ZUV_HOOK void connector_ccops_flush(connectorchild_t *) {}
ZUV_HOOK int connector_getaddresses(connectorchild_t *, QE *, vbuf_t *, vbuf_t *) { return 0; }
ZUV_HOOK void qe_mergeinfo_free(void *) {}
ZUV_HOOK void connector_clearmyproxy(connectorchild_t *) {}
// proxyinfo_create gives null, and proxyinfo_free ignores whatever it gets.
ZUV_HOOK proxyinfo_t *proxyinfo_create() { return nullptr; }
ZUV_HOOK void proxyinfo_free(void *) {}
ZUV_HOOK void connector_unload_plugins(void *, void *) {}
ZUV_HOOK void throttle_destroy(throttle_t *) {}
ZUV_HOOK void throttle_control_cc(connectorchild_t *) {}
ZUV_HOOK void throttle_control(throttle_t *, throttle_type_t, const char *) {}
// throttle_init and throttle_close do nothing, so no throttling state is ever built or torn down.
ZUV_HOOK void throttle_close() {}
ZUV_HOOK void throttle_init(int) {}

// One of the few hooks with real work. A null connector is ignored; otherwise the session map is
// deleted and the lock freed, and both pointers are nulled so a second call has no map left to
// delete.
ZUV_HOOK void connector_sessions_free(connector_t *connector)
{
    if (connector == nullptr)
        return;
    // The session map may be absent; only a present map is deleted.
    if (connector->sessions != nullptr) {
        tcmapdel(connector->sessions);
        connector->sessions = nullptr;
    }
    // The lock is freed whether or not a map was present.
    mutex_free(connector->sessions_lock);
    connector->sessions_lock = nullptr;
}

ZUV_HOOK void acl_destroy(acl_t *) {}
ZUV_HOOK void mapping_free(mapping_t *) {}
ZUV_HOOK void sublist_free(sublist_t *) {}
ZUV_HOOK void ct_update2(connectorthread_t *, int) {}
ZUV_HOOK void cc_setstate(connectorchild_t *, thread_state_t) {}
ZUV_HOOK void cc_clear_error(connectorchild_t *) {}
// No user is found for any token.
ZUV_HOOK accessuser_t *oauth_find_user_by_token(connectorchild_t *, const vbuf_t *, const vbuf_t *) { return nullptr; }
ZUV_HOOK int connector_checkrefresh(connectorchild_t *, int) { return 0; }
// logdata_create1 returns null, and connector_log and connector_log_qe ignore their logdata
// argument.
ZUV_HOOK logdata_t *logdata_create1(int, int) { return nullptr; }
ZUV_HOOK void connector_log(int, connector_event_t, const connectorchild_t *, logdata_t *) {}
// Returns 0 for every connection.
ZUV_HOOK int connector_logpdu(const connectorchild_t *) { return 0; }
ZUV_HOOK void connector_logpdu_db(const connectorchild_t *, int, int, int, const vbuf_t *, const vbuf_t *) {}
ZUV_HOOK int cc_getproxyflags(const connectorchild_t *) { return 0; }

// Unlike most hooks here, this one allocates: a zeroed oppending_t whose vbuf points at its own
// databuf, so the record must not be copied. The caller owns it, because ct_add_pending below
// neither stores nor frees it.
ZUV_HOOK oppending_t *oppending_create()
{
    // The zeroed allocation gives every other field 0 before vbuf is pointed at databuf.
    auto *op = static_cast<oppending_t *>(log_calloc(1, sizeof(oppending_t), __func__));
    vbuf_initbuf(&op->vbuf, op->databuf, sizeof op->databuf);
    return op;
}

// Returns 0 and keeps nothing; the pending record stays with the caller.
ZUV_HOOK int ct_add_pending(connectorthread_t *, oppending_t *) { return 0; }
ZUV_HOOK void ct_update(connectorthread_t *) {}
ZUV_HOOK void connector_log_qe(const connectorchild_t *, connector_event_t, QE *, logdata_t *) {}
// Reports no credit, the same answer access_checkcredit_for_pdus gives.
ZUV_HOOK int cc_check_credits(connectorchild_t *) { return ACCESS_NO_CREDIT; }
ZUV_HOOK void connector_connect_error(connectorchild_t *, QE *, connector_event_t, int, int) {}
ZUV_HOOK void connector_queue_delete(const connectorchild_t *, QE *) {}
ZUV_HOOK void qe_free(QE *) {}
// Returns the dcs it is given unchanged, e.g. 8 gives 8.
ZUV_HOOK int qe_parsedcs(QE *, int dcs) { return dcs; }
// Builds no queue entry: it returns null for every connection.
ZUV_HOOK QE *connector_createqe(connectorchild_t *) { return nullptr; }
// Returns 0, with the qeid_t and vbuf out-parameters left unwritten.
ZUV_HOOK int connector_handle_received(connectorchild_t *, QE *, qeid_t *, vbuf_t *) { return 0; }
ZUV_HOOK void connector_handle_response(connectorthread_t *, int, int, int, slice_t, int, const char *, bool) {}
ZUV_HOOK int connector_addqe_and_log(connectorchild_t *, const connector_t *, QE *, int, qeid_t *) { return 0; }
ZUV_HOOK int dlr_extract_and_send(connectorchild_t *, slice_t, slice_t, dlrinfo_t *, qeid_t *) { return 0; }
ZUV_HOOK int connectors_totalqueuesizeexceeded(const connector_t *, const connectorthread_t *) { return 0; }
ZUV_HOOK void connector_setaddrton(const connector_t *, QE *, int, int, hux_addrton_t) {}
ZUV_HOOK void connector_setaddrnpi(const connector_t *, QE *, int, int, hux_addrnpi_t) {}
ZUV_HOOK void connector_checkvp(connectorchild_t *, QE *, int) {}
ZUV_HOOK int connector_plugin(connectorchild_t *, int, QE *, pluginresponse_t **) { return 0; }
ZUV_HOOK void rle_init(routelogentry_t *) {}
// Finds nothing: false for any entry and key.
ZUV_HOOK bool routelog_find(routelogentry_t *, const vbuf_t *) { return false; }
ZUV_HOOK void rle_destroy(routelogentry_t *) {}
ZUV_HOOK int connector_formatsource(connectorchild_t *, vbuf_t *, hux_msgtype_t, int *) { return 0; }
ZUV_HOOK int connector_formatdest(const connectorchild_t *, vbuf_t *, hux_msgtype_t) { return 0; }
ZUV_HOOK void dlr_messageinfo_free(void *) {}
ZUV_HOOK void dlr_delete_qe(connectorchild_t *, const slice_t, const slice_t, const slice_t, pbuf_t *, pbuf_t *) {}
ZUV_HOOK void dlr_forward_cancel(connectorchild_t *, const pbuf_t *, hux_addrton_t, hux_addrnpi_t) {}
ZUV_HOOK void dlr_modify_status(connectorchild_t *, QE *, dlrvalue_t) {}
ZUV_HOOK void connector_find_qe(qe_match_t *) {}
ZUV_HOOK void connector_addqe(const connector_t *, QE *) {}
ZUV_HOOK int connector_proxied_error(const connectorchild_t *, int, int, vbuf_t *) { return 0; }
ZUV_HOOK int connector_formatmessage_in(const connectorchild_t *, QE *, const char *, int) { return 0; }
ZUV_HOOK int connector_setformattedaddresses(connectorchild_t *, QE *, vbuf_t *, vbuf_t *) { return 0; }
ZUV_HOOK void connector_readok(connectorchild_t *) {}
ZUV_HOOK void connector_get_username(connectorchild_t *, vbuf_t *) {}
ZUV_HOOK void connector_set_au(connectorchild_t *, accessuser_t *) {}
ZUV_HOOK void kwstore_query(const connectorchild_t *, const slice_t, const slice_t, const slice_t, pbuf_t *, pbuf_t *, int) {}
ZUV_HOOK int connectorchild_queuesize(connectorchild_t *) { return 0; }
ZUV_HOOK int connector_deletemessages(const connector_t *, const vbuf_t *, int) { return 0; }
ZUV_HOOK void dlr_delete_for_user(connectorthread_t *) {}
ZUV_HOOK int ct_is_terminating(const connectorthread_t *) { return 0; }
// A value-initialised, empty slice for any option number.
ZUV_HOOK slice_t connector_qeoption_get_slice(const connector_t *, const QE *, int) { return slice_t{}; }
ZUV_HOOK void scts_db_shutdown() {}
// Returns 0 and ignores its time argument.
ZUV_HOOK time_t scts_db_for(const vbuf_t *, time_t) { return 0; }
ZUV_HOOK void dlr_modify(const connectorchild_t *, const slice_t, const slice_t, const slice_t, dlrvalue_t) {}
ZUV_HOOK void kwentry_free(kwentry_t *) {}
ZUV_HOOK void kwstore_get(const connectorchild_t *, pbuf_t *, const slice_t, const slice_t, const slice_t) {}
ZUV_HOOK void dlr_update(connectorchild_t *, const QE *, const slice_t) {}
ZUV_HOOK void qe_free2(QE *, int) {}
ZUV_HOOK int connector_routeto(connectorchild_t *, QE *, int, connector_t *, qeid_t *) { return 0; }
// pool_fetch gives null, so pool_release gets only the resources callers pass it.
ZUV_HOOK resource_t *pool_fetch(pool_t *) { return nullptr; }
ZUV_HOOK void pool_release(pool_t *, resource_t *) {}
ZUV_HOOK void csm_free(csm_t *) {}
ZUV_HOOK int csm_handle_event(csm_t *, csm_event_t, void *) { return 0; }
ZUV_HOOK void notifiers_init(notifiers_t *) {}
// notifiers_init, notifiers_destroy and notifiers_clear all do nothing, so a notifiers_t is never
// touched.
ZUV_HOOK void notifiers_destroy(notifiers_t *) {}
ZUV_HOOK void notifiers_clear(notifiers_t *) {}

// ---- access and credits ----
ZUV_HOOK int accessuser_login(connectorchild_t *, const vbuf_t *, const vbuf_t *) { return ACCESS_REFUSED; }
// Refuses like accessuser_login, whatever its extra arguments.
ZUV_HOOK int accessuser_login2(connectorchild_t *, const vbuf_t *, const vbuf_t *, const vbuf_t *, int, const char *)
{
    return ACCESS_REFUSED;
}
ZUV_HOOK int access_checkcredit_for_pdus(connectorchild_t *, int, const char *) { return ACCESS_NO_CREDIT; }
ZUV_HOOK void access_charge(connectorchild_t *) {}
ZUV_HOOK void accessuser_release(const connectorchild_t *, accessuser_t *) {}
ZUV_HOOK void accessuser_verify(accessuserholder_t *) {}
// No user for any name.
ZUV_HOOK accessuser_t *accessuser_getau(connectorchild_t *, const vbuf_t *) { return nullptr; }
ZUV_HOOK int access_getpermission(connectorchild_t *) { return 0; }
ZUV_HOOK void accessuserholder_free(accessuserholder_t *) {}
ZUV_HOOK void access_chargemore(const connectorchild_t *, const QE *) {}
ZUV_HOOK void au_validate_source(const accessuser_t *, vbuf_t *) {}
// Both validate hooks refuse; access_validate_or_free does not free the user it gets.
ZUV_HOOK int access_validate(connectorchild_t *, accessuser_t *) { return ACCESS_REFUSED; }
ZUV_HOOK int access_validate_or_free(connectorchild_t *, accessuser_t *) { return ACCESS_REFUSED; }
// Gives a null user; when rc is given it is set to ACCESS_REFUSED, and a null rc is skipped.
ZUV_HOOK accessuser_t *au_get_oauth_validated(connectorchild_t *, vbuf_t *, vbuf_t *, int *rc)
{
    if (rc != nullptr)
        *rc = ACCESS_REFUSED;
    return nullptr;
}

// ---- connector ----
ZUV_HOOK dlrvalue_t connector_dlrvalue(connectorchild_t *, const QE *, const vbuf_t *, const vbuf_t *) { return 0; }
// Returns the UNKNOWN constants, not the NOT_SET values that the SMPP record starts with.
ZUV_HOOK hux_addrton_t connector_getaddrton(const connector_t *, const QE *, int, int, const vbuf_t *)
{
    return HUX_ADDRTON_UNKNOWN;
}
ZUV_HOOK hux_addrnpi_t connector_getaddrnpi(const connector_t *, const QE *, int, int, const vbuf_t *)
{
    return HUX_ADDRNPI_UNKNOWN;
}

// Reads the name through the void pointer as a connector_t, so the pointer must really be one;
// null gives null.
ZUV_HOOK const char *connector_name(void *c) { return c == nullptr ? nullptr : static_cast<const connector_t *>(c)->name; }

ZUV_HOOK int connector_shouldterminate(void *) { return 0; }
ZUV_HOOK void dlr_free(dlr_t *) {}
ZUV_HOOK void dlr_setsubmitted_or_fake(connectorchild_t *, const QE *, const vbuf_t *, const vbuf_t *) {}
ZUV_HOOK logdata_t *logdata_create2(int, int, const char *) { return nullptr; }
ZUV_HOOK int connector_get_vp(const connector_t *, const QE *) { return 0; }
ZUV_HOOK void connectorgroup_foreach(connectorgroup_foreach_func_t, void *) {}

// Indexed by the state's value: 1 gives "CONN", 2 "IDLE", 8 "BOUND". Index 0, the gaps at 5 to 7,
// and any value outside 0 to 8, negatives included, give "".
ZUV_HOOK const char *connector_getstatestr(thread_state_t state)
{
    static constexpr const char *statestr[] = {"", "CONN", "IDLE", "ERROR", "DEAD", "", "", "", "BOUND"};
    const int ix = static_cast<int>(state);
    // The sizeof ratio is 9 entries, so the valid indices are 0 to 8.
    if (ix < 0 || ix >= static_cast<int>(sizeof statestr / sizeof statestr[0]))
        return "";
    return statestr[ix];
}

// The slices cover string literals with explicit lengths, so no NUL is part of them; every type
// other than IN and OUT gives "UNK".
ZUV_HOOK slice_t connector_gettypestr(int type)
{
    slice_t s{};
    switch (type) {
    case CONNECTOR_TYPE_IN: slice_set(&s, "IN", 2); break;
    case CONNECTOR_TYPE_OUT: slice_set(&s, "OUT", 3); break;
    default: slice_set(&s, "UNK", 3); break;
    }
    return s;
}

ZUV_HOOK int connector_call_single_plugin(connectorchild_t *, pluginusage_t *, int, QE *, pluginresponse_t **) { return 0; }

// ---- shared objects and loadable drivers ----
ZUV_HOOK void *dll_open2(const char *name, int global)
{
    void *handle = dlopen(name, RTLD_NOW | (global != 0 ? RTLD_GLOBAL : 0));
    // dlerror is read only on failure, and a null message is logged as "".
    if (handle == nullptr) {
        const char *err = dlerror();
        // Logged only at DEBUG2; the null handle goes back to the caller as it is.
        xlog(LOG_LEVEL_DEBUG2, "%s: dlopen %s returned %p: %s\n", __func__, name, handle, err != nullptr ? err : "");
    }
    return handle;
}

// Always asks for global symbol visibility.
ZUV_HOOK void *dll_open(const char *name) { return dll_open2(name, 1); }
// Does nothing, so handles from dll_open stay loaded.
ZUV_HOOK void dll_close(const void *) {}
ZUV_HOOK void dll_serve(connectorthread_t *) {}
ZUV_HOOK int dll_dohandle_message(message_t *, connectorchild_t *) { return 0; }
ZUV_HOOK void dll_func_setup(connector_t *) {}
ZUV_HOOK void dll_encoder_arg_init(dll_encoder_arg_t *) {}
ZUV_HOOK void dll_encoder_arg_destroy(dll_encoder_arg_t *) {}
ZUV_HOOK void httptransport_init(connectorchild_t *) {}
ZUV_HOOK void httptransport_free(connectorchild_t *) {}
ZUV_HOOK int httptransport_read(connectorchild_t *, dll_encoder_arg_t *) { return 0; }
ZUV_HOOK int httptransport_write(connectorchild_t *, dll_encoder_arg_t *) { return 0; }
ZUV_HOOK void dll_handle_incoming(connectorchild_t *, dll_encoder_arg_t *) {}

// ---- multipart merging ----
ZUV_HOOK void merge_in_init() {}
ZUV_HOOK void merge_in_shutdown() {}
ZUV_HOOK int merge_in_add(connectorthread_t *, QE *, char *) { return 0; }
ZUV_HOOK void merge_in_info_free(void *) {}
ZUV_HOOK int merge_bodies(connectorchild_t *, QE *, pbuf_t *) { return 0; }

// ---- flood control ----
ZUV_HOOK void notify_flood(connectorchild_t *, const slice_t) {}
ZUV_HOOK flood_t *flood_from_string(const vbuf_t *) { return nullptr; }
ZUV_HOOK void flood_free(flood_t *) {}

// ---- MIME ----
ZUV_HOOK mimemail_t *mime_parse2(const vbuf_t *, int, hux_msgtype_t, int, int, const slice_t, int) { return nullptr; }
ZUV_HOOK void mimemail_free_ptr(mimemail_t **) {}
ZUV_HOOK void mms_destroy(mms_t *) {}

// ---- plug-ins ----
ZUV_HOOK int plugin_call(http_pluginconfig_t *, pluginrequest_t *, pluginresponse_t **) { return 0; }
ZUV_HOOK void *plugin_find(const char *) { return nullptr; }
ZUV_HOOK void pluginrequest_init(pluginrequest_t *, int) {}
ZUV_HOOK pluginrequest_t *pluginrequest_dup(pluginrequest_t *) { return nullptr; }
ZUV_HOOK void pluginrequest_clear(pluginrequest_t *) {}
// Returns null; connector_plugin and connector_call_single_plugin never write their response
// out-parameter either.
ZUV_HOOK pluginresponse_t *pluginresponse_create() { return nullptr; }
ZUV_HOOK void pluginresponse_init(pluginresponse_t *) {}
ZUV_HOOK void pluginresponse_clear(pluginresponse_t *) {}
ZUV_HOOK void pluginresponse_free(pluginresponse_t *) {}
ZUV_HOOK void pluginresponse_free_ptr(pluginresponse_t **) {}
ZUV_HOOK void plugin_foreach(pbuf_func_foreach_t, void *) {}
ZUV_HOOK void plugin_foreach_ro(pbuf_func_foreach_ro_t, const void *) {}
ZUV_HOOK pluginusage_t *pluginusage_create() { return nullptr; }
ZUV_HOOK void pluginusage_xfree(void *) {}
ZUV_HOOK int http_call_plugin(http_request_t *) { return 0; }
ZUV_HOOK void http_plugin_call_perl(http_request_t *, plugininfo_t *) {}
ZUV_HOOK void http_plugin_info_free(connectorchild_t *) {}
ZUV_HOOK http_pluginconfig_t *http_pluginconfig_create() { return nullptr; }
ZUV_HOOK void http_pluginconfig_free(void *) {}
ZUV_HOOK void http_pluginconfig_checktimestamp(http_pluginconfig_t *) {}
ZUV_HOOK int http_pluginconfig_open(http_pluginconfig_t *) { return 0; }
ZUV_HOOK void *plugin_get_c_function(const pluginq_t *, int) { return nullptr; }
// Returns null, not "" as csm_event_name does, so callers must not print it unchecked.
ZUV_HOOK const char *plugin_function_name(int) { return nullptr; }
ZUV_HOOK int pluginconfig_have(http_pluginconfig_t *, int) { return 0; }

// ---- throttling ----
ZUV_HOOK void throttling_result_init(throttling_result_t *) {}
ZUV_HOOK void throttling_result_cleanup(throttling_result_t *) {}
// All three throttling checks pass every message and leave the throttling_result_t untouched.
ZUV_HOOK throttling_verdict_t cc_throttle_in(connectorchild_t *, const QE *, throttling_result_t *)
{
    return THROTTLING_VERDICT_PASS;
}
ZUV_HOOK throttling_verdict_t throttling_check(const slice_t, const QE *, bool, time_t, throttling_result_t *)
{
    return THROTTLING_VERDICT_PASS;
}
ZUV_HOOK throttling_verdict_t throttling_check_list(const pbuf_t *, const QE *, bool, time_t, throttling_result_t *)
{
    return THROTTLING_VERDICT_PASS;
}
ZUV_HOOK void notify_throttle(connectorchild_t *, const slice_t) {}
ZUV_HOOK void throttling_foreach(throttling_foreach_func_t, void *) {}

// ---- database ----
ZUV_HOOK void db_appendquoted(DBH *, vbuf_t *, hux_option_t *, int) {}
ZUV_HOOK void db_appendtablename(vbuf_t *, const char *) {}
ZUV_HOOK DBH *dbh_fetch(const dbprofile_t *) { return nullptr; }
ZUV_HOOK void dbh_run_sql(DBH *, const vbuf_t *) {}
// Both SQL fetch hooks, this one and db_fetch_sql, return null for any statement.
ZUV_HOOK void *dbh_fetch_sql(DBH *, const vbuf_t *, int) { return nullptr; }
ZUV_HOOK void dbh_release(DBH *) {}
ZUV_HOOK void dbh_release_ptr(DBH **) {}
ZUV_HOOK void db_appendstring(DBH *, vbuf_t *, const char *) {}
ZUV_HOOK void db_appendstring2(DBH *, vbuf_t *, const char *, int) {}
ZUV_HOOK void db_append_vbuf(DBH *, vbuf_t *, const vbuf_t *) {}
ZUV_HOOK void db_append_slice(DBH *, vbuf_t *, const slice_t) {}
ZUV_HOOK void db_foreachprofile(pbuf_func_foreach_t, void *) {}
ZUV_HOOK void *db_fetch_sql(const dbprofile_t *, const vbuf_t *) { return nullptr; }

// ---- proxying ----
ZUV_HOOK void proxyentryinfo_free(void *) {}
// Returns 0 and sets no flag, so cc_getproxyflags still reads 0 afterwards.
ZUV_HOOK int cc_setproxyflag(connectorchild_t *, int) { return 0; }
ZUV_HOOK void proxytrninfo_free(proxytrninfo_t *) {}
ZUV_HOOK proxytrninfo_t *proxytrninfo_create(int, proxyentryinfo_t *) { return nullptr; }
ZUV_HOOK void proxy_login_reply(connectorchild_t *, QE *, int) {}
ZUV_HOOK void cc_clearproxyflag(const connectorchild_t *, int) {}
ZUV_HOOK connector_t *proxy_get_for_messageid(const connectorchild_t *, const char *) { return nullptr; }
ZUV_HOOK proxyentryinfo_t *proxyentryinfo_create(const connectorchild_t *) { return nullptr; }
// Login and logout return 0 without calling the post_login_response_t callback.
ZUV_HOOK int proxy_login(connectorchild_t *, QE *, int, post_login_response_t) { return 0; }
ZUV_HOOK int proxy_logout(connectorchild_t *, QE *, int, post_login_response_t) { return 0; }
ZUV_HOOK int proxy_logout_reply(connectorchild_t *) { return 0; }
// No next routing target; the int out-parameter is left unwritten.
ZUV_HOOK connector_t *proxy_nextroutingtarget(const connectorchild_t *, QE *, int *, const connector_t *) { return nullptr; }
