// The UCP driver: builders of outgoing operations, the session (TRN table,
// pushes, log-on, keep-alive, results, later answers) and the server role
// (readers, dispatch, received messages, notifications, inquiries, deletions).
#pragma once

#include <ctime>

#include "connectorthread.h"
#include "mutex.h"
#include "serverhooks.h"
#include "ucp.h"

// ---- reader states of a working record ----
constexpr ucp_read_state_t UCP_READ_STATE_SKIP_UNTIL_STX = static_cast<ucp_read_state_t>(0);
constexpr ucp_read_state_t UCP_READ_STATE_READ_HEADER = static_cast<ucp_read_state_t>(1);
constexpr ucp_read_state_t UCP_READ_STATE_READ_BODY = static_cast<ucp_read_state_t>(2);

// Connector flag bits read by the driver.
constexpr int UCP_FLAGS_REFUSE_EMPTY = 0x8000000;  // flags: refuse empty messages
constexpr int UCP_FLAGS_NO_DEFERRED = 0x8000;      // flags: leave out deferred delivery
constexpr int UCP_FLAGS_BILLING_PARTS = 0x40;      // flags: part numbers after the billing id
constexpr int UCP_FLAGS2_TEMPLATES = 0x1000;       // flags2: template mode

// Results of ucp_send besides 0.
constexpr int UCP_SEND_BAD_DEST = 8;
constexpr int UCP_SEND_BAD_SOURCE = 9;
constexpr int UCP_SEND_EMPTY = 11;
constexpr int UCP_SEND_PUSH_FAILED = 13;

// One byte per TRN; 1 while an operation sent with it awaits its result.
struct ucp_trninfo_t {
    unsigned char busy[100];
};

// A result sent later, kept on the queue entry of the received message.
struct ucp_pd_t {
    int trn;
    int operation;
    vbuf_t destaddr;
    vbuf_t scts;
    connectorchild_t *cc;

    ucp_pd_t() = default;
    ucp_pd_t(const ucp_pd_t &) = delete;
    ucp_pd_t &operator=(const ucp_pd_t &) = delete;
};

// An inquiry or deletion waiting for other connectors' answers.
struct query_master_t {
    int trn;
    mutex_t lock;
    int count;
    int hits;
    vbuf_t source;
    vbuf_t dest;
    connectorchild_t *cc;

    query_master_t() = default;
    query_master_t(const query_master_t &) = delete;
    query_master_t &operator=(const query_master_t &) = delete;
};

struct query_child_t {
    vbuf_t messageid;
    query_master_t *master;

    query_child_t() = default;
    query_child_t(const query_child_t &) = delete;
    query_child_t &operator=(const query_child_t &) = delete;
};

struct modify_arg_t {
    slice_t ac;
    slice_t source;
    slice_t dest;
    const char *scts;
    const vbuf_t *keyword;
    QE *qe;
};

// What a handler of a received operation gives back to the dispatch.
// (The UCP form of the shared handler answer: respop is a UCP result.)
struct ucp_connectorresp_t {
    int delayed;
    QE *qe;
    ucp_op_t *respop;
};

// ---- outgoing operations ----
int ucp_op_submit_short_message(connectorthread_t *ct, qepdu_t *qepdu, ucp_op_t *op);
int ucp_op_delivery_short_message(connectorthread_t *ct, qepdu_t *qepdu, ucp_op_t *op);
int ucp_op_delivery_notification(connectorthread_t *ct, qepdu_t *qepdu, ucp_op_t *op);
int ucp_op_delete_message(connectorchild_t *cc, const qepdu_t *qepdu, ucp_op_t *op);
int ucp_op_response_inquiry_message(connectorchild_t *cc, qepdu_t *qepdu, ucp_op_t *op);
int ucp_op_response_delete_message(connectorchild_t *cc, qepdu_t *qepdu, ucp_op_t *op);
int ucp_op_call_input(connectorchild_t *cc, qepdu_t *qepdu, ucp_op_t *op);
int ucp_op_call_input_supp(connectorthread_t *ct, qepdu_t *qepdu, ucp_op_t *op);
int ucp_op_sms_msg_transfer(connectorthread_t *ct, qepdu_t *qepdu, ucp_op_t *op);

void ucp_addaddressinfo(ucp_op_t *op, const connectorchild_t *cc, qepdu_t *qepdu, int *addrton, int flags);
void ucp_append_alphanumeric(const connectorchild_t *cc, vbuf_t *vbuf, const vbuf_t *addr);
int ucp_addmessage(ucp_op_t *op, const qepdu_t *qepdu);
void ucp_adddefdelivery(const connectorthread_t *ct, ucp_op_t *op, const QE *qe);
void ucp_addvp(const connectorthread_t *ct, ucp_op_t *op, const QE *qe);
void ucp_calcvp(vbuf_t *vbuf, time_t now, int xsecs);
void ucp_xser_append(const connectorthread_t *ct, vbuf_t *vbuf, const qepdu_t *qepdu);
void ucp_xser_add(vbuf_t *vbuf, int type, const char *arg, int len);
void ucp_xser_addhex(vbuf_t *vbuf, int type, const vbuf_t *arg);
void ucp_xser_add_extra(hux_option_t *option, void *arg);
int ucp_statusfromhux(hux_status_t status);
slice_t ucp_ton2otoa(int ton);

// ---- session ----
ucp_trninfo_t *ucp_trninfo_create();
void ucp_trninfo_init(connectorchild_t *cc);
void ucp_trninfo_free(connectorchild_t *cc);
int ucp_find_free_trn(connectorchild_t *cc);
int ucp_trninc(connectorthread_t *ct);
void ucp_clear_trn(connectorchild_t *cc, int trn);
int ucp_push_record(connectorthread_t *ct, ucp_op_t *op, qepdu_t *qepdu, int ismsgop);
int ucp_send(connectorthread_t *ct, qepdu_t **qepdup);
// The operation type ucp_send builds for a message.
int ucp_choose_operation(const connector_t *c, const QE *qe);
// The TRN the last ucp_trninc of the connection handed out.
int ucp_last_trn(connectorchild_t *cc);
int ucp_login(connectorthread_t *ct, QE *qe);
int ucp_op_mt_alert(connectorthread_t *ct);
void ucp_process_resp(connectorthread_t *ct, ucp_op_t *ucp_op);
void push_reply(connectorchild_t *cc, int trn, int operation);
void ucp_post_response(void *cc1obj, void *qeobj, int status);
void ucp_post_response2(void *ccobj, QE *qe, int status);
void ucp_post_login_response(void *ccobj, QE *qe, int trn);
// The UCP error code of a failed hand-over (connector_proxied_error with
// default 27); never 0 for a failure.
int ucp_proxied_error(const connectorchild_t *cc, int status, vbuf_t *sm);
ucp_pd_t *ucp_pd_create(int trn, int operation, const slice_t destaddr, const vbuf_t *scts);
void ucp_pd_free(void *o);
void ucp_set_response_error(ucp_op_t *op, int ec, const slice_t sm);
void ucp_set_response_error_int(ucp_op_t *op, int ec, int sm);
void ucp_ct_init(connectorthread_t *ct);
void ucp_ct_reset(connectorthread_t *ct);
void ucp_ct_cleanup(connectorthread_t *ct);

// ---- incoming submit, modify and notifications ----
void ucp_handle_submit(const connectorthread_t *ct, const ucp_op_t *op, ucp_connectorresp_t *resp);
void ucp_handle_modify(const connectorthread_t *ct, const ucp_op_t *op, ucp_connectorresp_t *resp, int trn);
void ucp_forward_modify(connectorchild_t *cc, const ucp_op_t *op, ucp_connectorresp_t *resp, const qe_match_t *arg,
                        dlrvalue_t wantdlr, int trn);
void ucp_handle_dlr(connectorchild_t *cc, const ucp_op_t *op);
int ucp_parse_xser_and_msg(const connectorchild_t *cc, QE *qe, const ucp_op_t *op);
int ucp_xser_parse(const connectorchild_t *cc, QE *qe, const char *inxser, int inxserlen, int *xser_charcode);
int ucp_parsevp(const connectorchild_t *cc, const vbuf_t *timebuf, time_t now);
void ucp_set_ac_if_valid(QE *qe, const vbuf_t *field_ac);
void ucp_modify_qe(hux_option_t *option, void *arg);
hux_status_t ucp_statustohux(int status);
void ucp_otoa2ton(const char *otoa, hux_addrton_t *ton, hux_addrnpi_t *npi);
// NT of a received message to the report value it asks for.
dlrvalue_t ucp_nt_to_dlrvalue(int nt);

// ---- inquiry, delete and dispatch ----
int ucp_readop(connectorthread_t *ct, const deadline_t *deadline);
int ucp_ct_read_some(connectorthread_t *ct);
void ucp_process_and_log(connectorthread_t *ct, ucp_op_t *ucp_op);
void ucp_process(connectorthread_t *ct, ucp_op_t *ucp_op, qeid_t *qeid);
void ucp_process_op(connectorthread_t *ct, ucp_op_t *ucp_op, qeid_t *qeid);
int ucp_accept_incoming(connectorthread_t *ct, ucp_op_t *respop);
void ucp_handle_inquiry(connectorchild_t *cc, const ucp_op_t *op, ucp_connectorresp_t *resp, int trn);
void ucp_handle_delete(connectorchild_t *cc, const ucp_op_t *op, ucp_connectorresp_t *resp, int trn);
void ucp_forward_query(connectorchild_t *cc, const modify_arg_t *arg, query_master_t *master, const vbuf_t *messageid);
void handle_query_response(void *cc1obj, void *qeobj, hux_status_t status);
void handle_delete_response(void *cc1obj, void *qeobj, int status);
void ucp_post_inquiry_response(connectorchild_t *cc, const slice_t sourceaddr, const slice_t destaddr,
                               const char *messageid);
void ucp_post_delete_response(connectorchild_t *cc, const slice_t sourceaddr, const slice_t destaddr,
                              const char *messageid, int status);
query_master_t *query_master_create(int trn, connectorchild_t *cc, const slice_t source, const slice_t dest);
void query_master_free(query_master_t *master);
query_child_t *query_child_create();
void query_child_free(void *o);
void ucp_func_setup(connector_t *connector);

// ---- client session ----
struct client_engine_t;
// What the gateway clients register to speak UCP: the hooks, no log-on.
extern const client_engine_t ucp_client_engine;
