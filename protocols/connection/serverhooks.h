// Hooks through which the protocol engines call the gateway's own modules
// (queues, routing, receipts, access, throttling, plug-ins, proxying, the
// database, merging, notifications, pending operations, PDU logging, the
// connection state machine). The programs of this suite carry neutral
// versions: no effect, and 0, NULL, an empty text or the caller's default.
// The configuration and TLS hooks are declared in dynconf.h and sslapi.h.
#pragma once

#include <cstdint>
#include <ctime>

#include "hux.h"
#include "pbuf.h"
#include "queuetype.h"
#include "slice.h"
#include "vbuftype.h"

struct connector_t;
struct connectorchild_t;
struct connectorthread_t;
struct QE;
struct klvcond_t;
struct oppending_t;
struct http_request_t;
struct dlrinfo_t;
struct proxyinfo_t;
struct proxytrninfo_t;
struct proxyentryinfo_t;

// Server records that the engines only pass along by pointer.
struct acl_t;
struct accessuser_t;
struct accessuserholder_t;
struct csm_t;
struct DBH;
struct dbprofile_t;
struct dll_encoder_arg_t;
struct dlr_t;
struct flood_t;
struct http_pluginconfig_t;
struct logdata_t;
struct mapping_t;
struct message_t;
struct mimemail_t;
struct mms_t;
struct plugininfo_t;
struct pluginq_t;
struct pluginrequest_t;
struct pluginresponse_t;
struct pluginusage_t;
struct pool_t;
struct resource_t;
struct sublist_t;
struct throttle_t;
struct throttling_result_t;

// The id the gateway gave a message it took over (connector_handle_received
// and the like): the number and its text.
struct qeid_t {
    int64_t id;
    char id_s[40];
};

// A route-log record as routelog_find fills it; value-initialise it before
// rle_init, which does nothing without the route log.
struct routelogentry_t {
    hux_status_t status;
};

// Which held message connector_find_qe looks for (a text left empty matches
// any), and what it found: the entry, handed back with connector_addqe, or
// NULL.
struct qe_match_t {
    slice_t sourceaddr;
    slice_t destaddr;
    slice_t id;
    QE *qe;
};

// Delivery report wanted: a bit set (1 delivered, 2 failed, ...); negative
// means not set.
typedef int dlrvalue_t;

// One message of the keyword store, as the hooks hand it to the UCP and
// CIMD2 server roles (kwstore_query's entries, kwstore_get): the id of its
// queue entry, the reference the peer knows (kw_in), the one the next hop
// gave (kw_out) and the report it asked for.
struct kwentry_t {
    vbuf_t id;
    vbuf_t kw_in;
    vbuf_t kw_out;
    dlrvalue_t dlr;
};

// One message passed on to another connector (kwstore_query's forwarded).
struct dlr_messageinfo_t {
    vbuf_t connector;  // name of the connector it left by
    vbuf_t keyword;    // the reference there
    vbuf_t messageid;  // the id of its queue entry
    vbuf_t id;         // the reference the peer knows it by
    time_t sent_at;    // when it left; 0 not known
};

// Connection state; the enumerators are in connector.h.
enum thread_state_t : int32_t;

// Notification targets of a connector; the suite never registers any.
struct notifiers_t {
    pbuf_t *targets;
};

// Events of the connection state machine.
enum csm_event_t : int {
    CSM_EVENT_NONE = 0,
    CSM_EVENT_GOT_BIND_REQUEST = 1,
    CSM_EVENT_GOT_BIND_RESPONSE = 2,
    CSM_EVENT_BIND_RESPONSE_SENT = 3,
    CSM_EVENT_GOT_UNBIND_REQUEST = 4,
    CSM_EVENT_GOT_UNBIND_RESPONSE = 5,
    CSM_EVENT_READ_FATAL = 6,
    CSM_EVENT_CAN_RECEIVE = 7,
    CSM_EVENT_CONNECTION_ERROR = 13,  // connection flag 0x4 or 0x10 set
    CSM_EVENT_INTERRUPTED = 20,       // connection flag 0x400 set
};

// Events of the connector log.
enum connector_event_t : int {
    CONNECTOR_EVENT_NONE = 0,
    CONNECTOR_EVENT_LOGIN = 1,
    CONNECTOR_EVENT_LOGOUT = 2,
    CONNECTOR_EVENT_QUERY = 3,
    CONNECTOR_EVENT_DELETE = 4,
};

enum throttle_type_t : int {
    THROTTLE_TYPE_IN = 0,
    THROTTLE_TYPE_OUT = 1,
};

enum throttling_verdict_t : int {
    THROTTLING_VERDICT_PASS = 0,
    THROTTLING_VERDICT_DELAY = 1,
    THROTTLING_VERDICT_REJECT = 2,
};

typedef void (*connectorgroup_foreach_func_t)(void *group, void *arg);
typedef void (*throttling_foreach_func_t)(void *throttle, void *arg);
// Sends the answer to a log-on or log-off that the relay decided on.
typedef void (*post_login_response_t)(connectorchild_t *cc, QE *qe, int trn);

// ---- client ----
int check_pollreceive(connectorthread_t *ct, int checkonly, void *arg);
void ct_update_for_outgoing(connectorthread_t *ct, int *dobreak, int *docontinue);
void hlrlookup_reply(connectorchild_t *cc, QE *qedlr);
void notifier_create_from_list(notifiers_t *notifiers, pbuf_t *list);
void notify_state_change(connectorchild_t *cc, int new_state);
void notify_queue_size(connectorchild_t *cc);
int flood_isok(connectorchild_t *cc, QE *qe, time_t now);
csm_t *csm_create(klvcond_t *cond);
const char *csm_event_name(csm_event_t event);
connector_t *connector_get_routing_target(const slice_t name, QE *qe, int *err);

// ---- client stubs ----
int queues_insert(QE *qe);
void orphans_flush(int flush);
int connector_setaddresses(connectorchild_t *cc, QE *qe, const slice_t source, const slice_t dest, int *forced_source);
void connector_retryqe(connectorchild_t *cc, QE *qe);
void connector_clearcurrent(connectorchild_t *cc, QE *qe);
void connector_ccops_flush(connectorchild_t *cc);
int connector_getaddresses(connectorchild_t *cc, QE *qe, vbuf_t *sourceaddr, vbuf_t *destaddr);
void qe_mergeinfo_free(void *o);
void connector_clearmyproxy(connectorchild_t *cc);
proxyinfo_t *proxyinfo_create();
void proxyinfo_free(void *o);
void connector_unload_plugins(void *obj, void *arg);
void throttle_destroy(throttle_t *throttle);
void throttle_control_cc(connectorchild_t *cc);
void throttle_control(throttle_t *throttle, throttle_type_t type, const char *connectorname);
void throttle_close();
void throttle_init(int speed);
// Frees the connector's session map and its lock and clears both fields.
void connector_sessions_free(connector_t *connector);
void acl_destroy(acl_t *acl);
void mapping_free(mapping_t *mapping);
void sublist_free(sublist_t *obj);
void ct_update2(connectorthread_t *ct, int flags);
void cc_setstate(connectorchild_t *cc, thread_state_t state);
void cc_clear_error(connectorchild_t *cc);
accessuser_t *oauth_find_user_by_token(connectorchild_t *cc, const vbuf_t *username, const vbuf_t *access_token);
int connector_checkrefresh(connectorchild_t *cc, int isreader);
logdata_t *logdata_create1(int flags, int errcode);
void connector_log(int level, connector_event_t event, const connectorchild_t *cc, logdata_t *logdata);
int connector_logpdu(const connectorchild_t *cc);
void connector_logpdu_db(const connectorchild_t *cc, int incoming, int trn, int status, const vbuf_t *cmdbuf,
                         const vbuf_t *pdubuf);
int cc_getproxyflags(const connectorchild_t *cc);
// A zeroed pending-operation record whose vbuf lies over its own databuf;
// release it with oppending_free.
oppending_t *oppending_create();
// Neither keeps nor frees the record.
int ct_add_pending(connectorthread_t *ct, oppending_t *oppending);
void ct_update(connectorthread_t *ct);
void connector_log_qe(const connectorchild_t *cc, connector_event_t event, QE *qe, logdata_t *logdata);
// Refuses: no credit is granted without the credit store.
int cc_check_credits(connectorchild_t *cc);
void connector_connect_error(connectorchild_t *cc, QE *qe, connector_event_t event, int flags, int status);
void connector_queue_delete(const connectorchild_t *cc, QE *qe);
void qe_free(QE *qe);
int qe_parsedcs(QE *qe, int dcs);
QE *connector_createqe(connectorchild_t *cc);
int connector_handle_received(connectorchild_t *cc, QE *qe, qeid_t *id, vbuf_t *status_info_text);
void connector_handle_response(connectorthread_t *ct, int trn, int operation, int status, slice_t smscid,
                               int response_status, const char *errbuf, bool op_may_be_deleted);
int connector_addqe_and_log(connectorchild_t *cc, const connector_t *connector, QE *qe, int flags, qeid_t *id);
int dlr_extract_and_send(connectorchild_t *cc, slice_t sourceaddr, slice_t destaddr, dlrinfo_t *info, qeid_t *id);
int connectors_totalqueuesizeexceeded(const connector_t *connector, const connectorthread_t *ct);
void connector_setaddrton(const connector_t *connector, QE *qe, int sourcedest, int inout, hux_addrton_t val);
void connector_setaddrnpi(const connector_t *connector, QE *qe, int sourcedest, int inout, hux_addrnpi_t val);
void connector_checkvp(connectorchild_t *cc, QE *qe, int foundvp);
int connector_plugin(connectorchild_t *cc, int function, QE *qe, pluginresponse_t **responsep);
void rle_init(routelogentry_t *obj);
bool routelog_find(routelogentry_t *rle, const vbuf_t *id);
void rle_destroy(routelogentry_t *rle);
int connector_formatsource(connectorchild_t *cc, vbuf_t *sourceaddr, hux_msgtype_t msgtype, int *forced_source);
int connector_formatdest(const connectorchild_t *cc, vbuf_t *destaddr, hux_msgtype_t msgtype);
void dlr_messageinfo_free(void *obj);
void dlr_delete_qe(connectorchild_t *cc, const slice_t sourceaddr, const slice_t destaddr, const slice_t keyword,
                   pbuf_t *result, pbuf_t *forwarded);
void dlr_forward_cancel(connectorchild_t *cc, const pbuf_t *forwarded, hux_addrton_t addrton, hux_addrnpi_t addrnpi);
void dlr_modify_status(connectorchild_t *cc, QE *qe, dlrvalue_t wantdlr);
void connector_find_qe(qe_match_t *arg);
void connector_addqe(const connector_t *connector, QE *qe);
int connector_proxied_error(const connectorchild_t *cc, int rc, int defvalue, vbuf_t *errmess);
int connector_formatmessage_in(const connectorchild_t *cc, QE *qe, const char *msg, int msglen);
int connector_setformattedaddresses(connectorchild_t *cc, QE *qe, vbuf_t *sourceaddr, vbuf_t *destaddr);
void connector_readok(connectorchild_t *cc);
void connector_get_username(connectorchild_t *cc, vbuf_t *username);
void connector_set_au(connectorchild_t *cc, accessuser_t *au);
void kwstore_query(const connectorchild_t *cc, const slice_t sourceaddr, const slice_t destaddr, const slice_t kw,
                   pbuf_t *entries, pbuf_t *forwarded, int deleteit);
int connectorchild_queuesize(connectorchild_t *cc);
int connector_deletemessages(const connector_t *connector, const vbuf_t *username, int isadmin);
void dlr_delete_for_user(connectorthread_t *ct);
int ct_is_terminating(const connectorthread_t *ct);
slice_t connector_qeoption_get_slice(const connector_t *connector, const QE *qe, int key);
void scts_db_shutdown();
time_t scts_db_for(const vbuf_t *destaddr, time_t now);
void dlr_modify(const connectorchild_t *cc, const slice_t source, const slice_t dest, const slice_t kw,
                dlrvalue_t value);
void kwentry_free(kwentry_t *obj);
void kwstore_get(const connectorchild_t *cc, pbuf_t *entries, const slice_t source_in, const slice_t dest_in,
                 const slice_t kw_in);
void dlr_update(connectorchild_t *cc, const QE *qe, const slice_t keyword);
void qe_free2(QE *qe, int f);
int connector_routeto(connectorchild_t *cc, QE *qe, int flags, connector_t *dest, qeid_t *id);
resource_t *pool_fetch(pool_t *pool);
void pool_release(pool_t *pool, resource_t *resource);
void csm_free(csm_t *obj);
int csm_handle_event(csm_t *csm, csm_event_t event, void *arg);
void notifiers_init(notifiers_t *obj);
void notifiers_destroy(notifiers_t *obj);
void notifiers_clear(notifiers_t *obj);

// ---- access and credits: every check refuses, so no peer is accepted
// unchecked ----
int accessuser_login(connectorchild_t *cc, const vbuf_t *username, const vbuf_t *password);
int accessuser_login2(connectorchild_t *cc, const vbuf_t *username, const vbuf_t *password, const vbuf_t *impersonated,
                      int flags, const char *credit_column);
int access_checkcredit_for_pdus(connectorchild_t *cc, int npdus, const char *credits_column);
void access_charge(connectorchild_t *cc);
void accessuser_release(const connectorchild_t *cc, accessuser_t *au);
void accessuser_verify(accessuserholder_t *auh);
accessuser_t *accessuser_getau(connectorchild_t *cc, const vbuf_t *username);
int access_getpermission(connectorchild_t *cc);
void accessuserholder_free(accessuserholder_t *auh);
void access_chargemore(const connectorchild_t *cc, const QE *qe);
void au_validate_source(const accessuser_t *au, vbuf_t *sourceaddr);
int access_validate(connectorchild_t *cc, accessuser_t *au);
int access_validate_or_free(connectorchild_t *cc, accessuser_t *au);
accessuser_t *au_get_oauth_validated(connectorchild_t *cc, vbuf_t *username, vbuf_t *access_token, int *rc);

// ---- connector ----
dlrvalue_t connector_dlrvalue(connectorchild_t *cc, const QE *qe, const vbuf_t *sourceaddr, const vbuf_t *destaddr);
hux_addrton_t connector_getaddrton(const connector_t *connector, const QE *qe, int sd, int io, const vbuf_t *addr);
hux_addrnpi_t connector_getaddrnpi(const connector_t *connector, const QE *qe, int sourcedest, int inout,
                                   const vbuf_t *addr);
// The connector's name; NULL for NULL.
const char *connector_name(void *c);
int connector_shouldterminate(void *obj);
void dlr_free(dlr_t *dlr);
void dlr_setsubmitted_or_fake(connectorchild_t *cc, const QE *qe, const vbuf_t *sourceaddr, const vbuf_t *destaddr);
logdata_t *logdata_create2(int flags, int errcode, const char *reason);
int connector_get_vp(const connector_t *connector, const QE *qe);
void connectorgroup_foreach(connectorgroup_foreach_func_t func, void *arg);
// "CONN", "IDLE", "ERROR", "DEAD", "BOUND"; "" for any other value.
const char *connector_getstatestr(thread_state_t state);
// "IN" (1), "OUT" (2), else "UNK".
slice_t connector_gettypestr(int type);
int connector_call_single_plugin(connectorchild_t *cc, pluginusage_t *pu, int function, QE *qe,
                                 pluginresponse_t **responsep);

// ---- shared objects and loadable drivers ----
// dlopen with RTLD_NOW, plus RTLD_GLOBAL when global is non-zero; NULL
// (logged) on failure.
void *dll_open2(const char *name, int global);
void *dll_open(const char *name);
void dll_close(const void *handle);
void dll_serve(connectorthread_t *ct);
int dll_dohandle_message(message_t *message, connectorchild_t *cc);
void dll_func_setup(connector_t *connector);
void dll_encoder_arg_init(dll_encoder_arg_t *obj);
void dll_encoder_arg_destroy(dll_encoder_arg_t *obj);
void httptransport_init(connectorchild_t *cc);
void httptransport_free(connectorchild_t *cc);
int httptransport_read(connectorchild_t *cc, dll_encoder_arg_t *arg);
int httptransport_write(connectorchild_t *cc, dll_encoder_arg_t *arg);
void dll_handle_incoming(connectorchild_t *cc, dll_encoder_arg_t *arg);

// ---- multipart merging ----
void merge_in_init();
void merge_in_shutdown();
int merge_in_add(connectorthread_t *ct, QE *qe, char *idbuf);
void merge_in_info_free(void *p);
int merge_bodies(connectorchild_t *cc, QE *target, pbuf_t *parts);

// ---- flood control ----
void notify_flood(connectorchild_t *cc, const slice_t destaddr);
flood_t *flood_from_string(const vbuf_t *str);
void flood_free(flood_t *obj);

// ---- MIME ----
mimemail_t *mime_parse2(const vbuf_t *mimebuf, int maxsize, hux_msgtype_t msgtype, int usesubject, int usesender,
                        const slice_t boundary, int charcode);
void mimemail_free_ptr(mimemail_t **p);
// mms_destroy: queuetype.h, since the queue entry releases through it.

// ---- plug-ins ----
int plugin_call(http_pluginconfig_t *pluginconfig, pluginrequest_t *request, pluginresponse_t **responsep);
void *plugin_find(const char *name);
void pluginrequest_init(pluginrequest_t *obj, int function);
pluginrequest_t *pluginrequest_dup(pluginrequest_t *base);
void pluginrequest_clear(pluginrequest_t *obj);
pluginresponse_t *pluginresponse_create();
void pluginresponse_init(pluginresponse_t *obj);
void pluginresponse_clear(pluginresponse_t *response);
void pluginresponse_free(pluginresponse_t *response);
void pluginresponse_free_ptr(pluginresponse_t **p);
void plugin_foreach(pbuf_func_foreach_t func, void *arg);
void plugin_foreach_ro(pbuf_func_foreach_ro_t func, const void *arg);
pluginusage_t *pluginusage_create();
void pluginusage_xfree(void *pu);
int http_call_plugin(http_request_t *req);
void http_plugin_call_perl(http_request_t *req, plugininfo_t *plugininfo);
void http_plugin_info_free(connectorchild_t *cc);
http_pluginconfig_t *http_pluginconfig_create();
void http_pluginconfig_free(void *o);
void http_pluginconfig_checktimestamp(http_pluginconfig_t *config);
int http_pluginconfig_open(http_pluginconfig_t *config);
void *plugin_get_c_function(const pluginq_t *queue, int function);
const char *plugin_function_name(int no);
int pluginconfig_have(http_pluginconfig_t *config, int function);

// ---- throttling ----
void throttling_result_init(throttling_result_t *obj);
void throttling_result_cleanup(throttling_result_t *obj);
throttling_verdict_t cc_throttle_in(connectorchild_t *cc, const QE *qe, throttling_result_t *result);
throttling_verdict_t throttling_check(const slice_t config_name, const QE *qe, bool incoming, time_t now,
                                      throttling_result_t *result);
throttling_verdict_t throttling_check_list(const pbuf_t *throttles, const QE *qe, bool incoming, time_t now,
                                           throttling_result_t *result);
void notify_throttle(connectorchild_t *cc, const slice_t throttle_status);
void throttling_foreach(throttling_foreach_func_t func, void *arg);

// ---- database ----
void db_appendquoted(DBH *dbh, vbuf_t *vbuf, hux_option_t *option, int valuetype);
void db_appendtablename(vbuf_t *vbuf, const char *name);
DBH *dbh_fetch(const dbprofile_t *profile);
void dbh_run_sql(DBH *dbh, const vbuf_t *sql);
void *dbh_fetch_sql(DBH *dbh, const vbuf_t *sql, int charset);
void dbh_release(DBH *dbh);
void dbh_release_ptr(DBH **p);
void db_appendstring(DBH *dbh, vbuf_t *vbuf, const char *str);
void db_appendstring2(DBH *dbh, vbuf_t *vbuf, const char *str, int len);
void db_append_vbuf(DBH *dbh, vbuf_t *vbuf, const vbuf_t *strbuf);
void db_append_slice(DBH *dbh, vbuf_t *vbuf, const slice_t str);
void db_foreachprofile(pbuf_func_foreach_t func, void *arg);
void *db_fetch_sql(const dbprofile_t *profile, const vbuf_t *sql);

// ---- proxying ----
// proxyentryinfo_free: queuetype.h, since the queue entry releases through it.
int cc_setproxyflag(connectorchild_t *cc, int f);
void proxytrninfo_free(proxytrninfo_t *obj);
proxytrninfo_t *proxytrninfo_create(int trn, proxyentryinfo_t *entryinfo);
void proxy_login_reply(connectorchild_t *cc, QE *qe, int fatal);
void cc_clearproxyflag(const connectorchild_t *cc, int f);
connector_t *proxy_get_for_messageid(const connectorchild_t *cc, const char *messageid);
proxyentryinfo_t *proxyentryinfo_create(const connectorchild_t *cc);
int proxy_login(connectorchild_t *cc, QE *qe, int trn, post_login_response_t post_response);
int proxy_logout(connectorchild_t *cc, QE *qe, int trn, post_login_response_t post_response);
int proxy_logout_reply(connectorchild_t *cc);
connector_t *proxy_nextroutingtarget(const connectorchild_t *cc, QE *qe, int *instance,
                                     const connector_t *wantedconnector);
