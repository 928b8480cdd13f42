// The SMPP session: the connector's hooks, binds, keep-alives, unbinds, the
// choice of operation for a message, and the framing and writing of PDUs.
#include <cstring>

#include "log.h"
#include "pdulog.h"
#include "serverhooks.h"
#include "smpp-drv.h"
#include "tcdriver.h"
#include "tcutil.h"

namespace {

// Runs the SMPP side of a connector: the hooks it installs, binds and unbinds, keep-alives, the
// choice of operation for a queued message, and the framing and queueing of PDUs. smpp_func_setup
// installs the hooks and fills the connector's UCP-to-SMPP map. Outgoing requests go through
// smpp_push_op, where a builder fills the body and a fresh trn is taken from the connection
// counter. smpp_push_record then frames header and body into a pending record and writes it at
// once or queues it with flags. On proxy threads, smpp_send_raw replays a header and body stored
// as QE options, renumbering requests and recording the original trn in the shared trnmap under
// its lock.
const char *ctname(const connectorthread_t *ct) { return pdulog_ccname(ct->cc); }

bool is_bind(uint32_t id)
{
    return id == SMPP_BIND_TRANSMITTER || id == SMPP_BIND_RECEIVER || id == SMPP_BIND_TRANSCEIVER;
}

bool carries_message(uint32_t id)
{
    return id == SMPP_SUBMIT_SM || id == SMPP_DELIVER_SM || id == SMPP_REPLACE_SM || id == SMPP_SUBMIT_MULTI ||
           id == SMPP_DATA_SM;
}

// Pairs copied into the connector's integer map by populate_ucp_to_smpp_map. Keys are unique,
// while values repeat, for example many keys share 255.
const struct {
    int ucp, smpp;
} ucp_to_smpp_pairs[] = {{1, 8},    {2, 255},  {3, 3},    {4, 3},    {5, 100},  {6, 11},   {7, 13},   {8, 255},
                         {9, 255},  {10, 255}, {11, 255}, {12, 6},   {13, 6},   {14, 255}, {15, 255}, {16, 255},
                         {17, 255}, {18, 255}, {19, 255}, {20, 255}, {21, 255}, {22, 98},  {23, 21},  {24, 194},
                         {25, 255}, {26, 21},  {27, 12},  {28, 255}, {29, 255}, {30, 255}, {31, 21},  {32, 21},
                         {33, 255}, {34, 255}, {35, 255}, {36, 255}, {37, 255}, {38, 255}, {103, 21}, {104, 20}};

}  // namespace

// Builds the map once per connector. A connector that already has a map is left unchanged. If
// map_create fails the pointer stays null, so a later call tries again.
void populate_ucp_to_smpp_map(connector_t *connector)
{
    if (connector == nullptr || connector->ucp_to_smpp_map != nullptr)
        return;
    map_t *map = map_create(MAP_INT);
    if (map == nullptr)
        return;
    for (const auto &p : ucp_to_smpp_pairs)
        map_add(map, p.ucp, p.smpp);
    // The cleanup is registered before the map is stored, so a connector holding a map always has
    // smpp_cleanup_connector registered for it.
    connector_register_cleanup(smpp_cleanup_connector);
    connector->ucp_to_smpp_map = map;
}

void smpp_cleanup_connector(connector_t *connector)
{
    if (connector == nullptr)
        return;
    // The pointer is reset after the free so populate_ucp_to_smpp_map will build a new map rather
    // than keep a freed one.
    map_free(static_cast<map_t *>(connector->ucp_to_smpp_map));
    connector->ucp_to_smpp_map = nullptr;
}

// Sets up a thread's op and starts reading with a full header. smpp_ct_reset sets the same read
// state but clears an existing op instead of initialising it.
void smpp_ct_init(connectorthread_t *ct)
{
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, ctname(ct));
    smpp_op_init(&ct->smpp_op);
    ct->reading_header = true;
    ct->bytes_wanted = SMPP_HEADER_LEN;
}

void smpp_ct_reset(connectorthread_t *ct)
{
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, ctname(ct));
    smpp_op_clear(&ct->smpp_op);
    ct->reading_header = true;
    ct->bytes_wanted = SMPP_HEADER_LEN;
}

void smpp_ct_cleanup(connectorthread_t *ct)
{
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, ctname(ct));
    smpp_op_destroy(&ct->smpp_op);
}

// Installs every SMPP hook on the connector, then compiles the regexps and fills the UCP map. A
// null connector is ignored.
void smpp_func_setup(connector_t *connector)
{
    if (connector == nullptr)
        return;
    connector->func_login = smpp_login;
    connector->func_send = smpp_send;
    connector->func_readoperation = smpp_readop;
    // Adapts the keep-alive to the poll hook's signature. The second argument is ignored and each
    // poll sends an enquire_link.
    connector->func_pollreceive = [](connectorthread_t *ct, void *) { smpp_keepalive(ct); };
    connector->func_keepalive = smpp_op_enquire_link;
    connector->func_logout = smpp_logout;
    connector->func_update_id = smpp_update_id;
    connector->func_update_retries = smpp_update_retries;
    connector->func_ct_init = smpp_ct_init;
    connector->func_ct_reset = smpp_ct_reset;
    connector->func_ct_read_some = smpp_ct_read_some;
    connector->func_ct_cleanup = smpp_ct_cleanup;
    smpp_initialize_regexps();
    populate_ucp_to_smpp_map(connector);
}

void smpp_build_record(vbuf_t *vbuf, const smpp_header_t *header, const vbuf_t *body)
{
    // The length written into the header covers the header itself. A 20-byte body gives 20 +
    // SMPP_HEADER_LEN, and a null body gives just SMPP_HEADER_LEN.
    int len = (body != nullptr ? vbuf_length(body) : 0) + SMPP_HEADER_LEN;
    smpp_build_header(vbuf, header, len);
    if (body != nullptr)
        vbuf_appendbuf(vbuf, body);
}

// Takes ownership of qepdu on every path: it is freed, or it moves into the pending record. The
// first branch drops outgoing requests, anything but unbind and responses, while proxy_state is
// set and proxy flag 0x100 is on. The QE is then marked to be freed and the function returns 0 as
// if the PDU had been sent.
int smpp_push_record(connectorthread_t *ct, smpp_header_t *header, const vbuf_t *body, qepdu_t *qepdu)
{
    connectorchild_t *cc = ct->cc;
    if (ct->proxy_state != 0 && header->command_id != SMPP_UNBIND && !(header->command_id & SMPP_RESP) &&
        (cc_getproxyflags(cc) & 0x100)) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s not pushing to a disconnecting proxy\n", __func__, ctname(ct));
        if (qepdu != nullptr && qepdu->qe != nullptr)
            qepdu->qe->op_after_unlock = QE_OP_FREE;
        qepdu_free(qepdu);
        return 0;
    }
    oppending_t *pending = oppending_create();
    smpp_build_record(&pending->vbuf, header, body);
    smpp_dump_pdu("smpp_push_record: pdu", vbuf_notnull(&pending->vbuf), vbuf_length(&pending->vbuf));
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s cmdid=0x%02x len=%d\n", __func__, ctname(ct), header->command_id,
                 vbuf_length(&pending->vbuf));
    // With no thread state the record is written straight to the socket and nothing is queued, so
    // no response is tracked.
    if (ct->state == KLVTHREADSTATE_NULL) {
        int rc = fd_write_vbuf(cc->FD, &pending->vbuf);
        oppending_free(pending);
        qepdu_free(qepdu);
        // The caller must know the PDU never left.
        if (rc < 0) {
            cc_setflags(cc, CC_FLAG_ERROR);
            return rc;
        }
        return 0;
    }
    pending->trn = header->trn;
    pending->operation = header->command_id;
    pending->qepdu = qepdu;
    pending->timestamp = time(nullptr);
    // Flags by kind. A submit_sm on a connection without proxy flag 0x8 gets 0x1|0x4|0x2 = 0x7. A
    // bind_transmitter gets 0x10|0x4|0x2 = 0x16 and is also recorded in bind_op_sent.
    uint32_t id = header->command_id;
    if (is_bind(id)) {
        pending->flags |= 0x10;
        cc->bind_op_sent = static_cast<int32_t>(id);
    }
    if (carries_message(id))
        pending->flags |= 0x1;
    if (id == SMPP_UNBIND)
        pending->flags |= 0x20;
    else
        pending->flags |= 0x4;
    if (cc_getproxyflags(cc) & 0x8)
        pending->flags |= 0x8;
    else if (!(id & SMPP_RESP))
        pending->flags |= 0x2;
    return ct_add_pending(ct, pending);
}

// Builds and sends one request. A builder, when given with an arg, fills arg->op, and its header
// and data become the PDU. With no builder, as for enquire_link and unbind, a header-only PDU is
// sent. On builder failure qepdu is freed and the builder's nonzero code is returned.
int smpp_push_op(connectorthread_t *ct, int command_id, smpp_builder_t builder, smpp_build_arg_t *arg)
{
    smpp_header_t header{};
    const vbuf_t *body = nullptr;
    smpp_op_t *op = nullptr;
    qepdu_t *qepdu = arg != nullptr ? arg->qepdu : nullptr;
    if (builder != nullptr && arg != nullptr) {
        arg->command_id = command_id;
        int r = builder(ct, arg);
        if (r != 0) {
            qepdu_free(qepdu);
            arg->qepdu = nullptr;
            return r;
        }
        op = &arg->op;
        header = op->header;
        header.datalen = vbuf_length(&op->data);
        body = &op->data;
    }
    // Command id, zero status and a new trn overwrite whatever the builder set. They are copied
    // back into op so the log line shows the trn actually sent.
    header.command_id = static_cast<uint32_t>(command_id);
    header.command_status = 0;
    header.trn = cc_trninc(ct->cc);
    if (op != nullptr)
        op->header = header;
    smpp_pdudump2(ct->cc, &header, op, 0, qepdu != nullptr ? qepdu->flags : 0);
    // The arg drops its qepdu pointer because smpp_push_record now owns it.
    if (arg != nullptr)
        arg->qepdu = nullptr;
    return smpp_push_record(ct, &header, body, qepdu);
}

int smpp_push_op_qepdu(connectorthread_t *ct, int command_id, smpp_builder_t builder, qepdu_t *qepdu)
{
    smpp_build_arg_t arg;
    smpp_build_arg_init(&arg);
    arg.qepdu = qepdu;
    int r = smpp_push_op(ct, command_id, builder, &arg);
    smpp_build_arg_destroy(&arg);
    return r;
}

// username and password are only borrowed. The builder runs synchronously inside smpp_push_op, so
// callers may free them once this returns.
int smpp_op_bind(connectorthread_t *ct, int command_id, const vbuf_t *username, const vbuf_t *password)
{
    smpp_build_arg_t arg;
    smpp_build_arg_init(&arg);
    arg.username = username;
    arg.password = password;
    int r = smpp_push_op(ct, command_id, smpp_build_bind, &arg);
    smpp_build_arg_destroy(&arg);
    return r;
}

// If the QE carries a stored SMPP header and the raw path handled it, no bind is built here.
// Otherwise credentials come from the QE on proxy threads and from the connector elsewhere.
int smpp_login(connectorthread_t *ct, QE *qe)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s qe `%s' at %p proxy state %d\n", __func__, ctname(ct),
                 qe != nullptr ? qe_id_s(qe) : "", static_cast<void *>(qe), ct->proxy_state);
    if (qe != nullptr && qe_option_get_slice(qe, HUX_KEY_SMPP_PDU_HEADER).len > 0 && smpp_login_raw(ct, qe) != 0)
        return 0;
    vbuf_t user, password;
    vbuf_init0(&user);
    vbuf_init0(&password);
    connector_get_username_and_password(cc, ct->proxy_state != 0 ? qe : nullptr, &user, &password);
    int mode = ct->proxy_state != 0 ? ct->bindtype : c->mode;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s connector mode %d ct->bindtype %d => bindmode %d\n", __func__,
                 ctname(ct), c->mode, ct->bindtype, mode);
    // Mode 1 binds as transmitter and 2 as receiver. Any other mode binds as transceiver only when
    // interfaceversion is above 33, so mode 0 at version 33 sends bind_transmitter.
    uint32_t command;
    if (mode == 1)
        command = SMPP_BIND_TRANSMITTER;
    else if (mode == 2)
        command = SMPP_BIND_RECEIVER;
    else
        command = c->interfaceversion > 33 ? SMPP_BIND_TRANSCEIVER : SMPP_BIND_TRANSMITTER;
    int r = smpp_op_bind(ct, static_cast<int>(command), &user, &password);
    vbuf_freeptr(&user);
    vbuf_freeptr(&password);
    return r;
}

int smpp_op_enquire_link(connectorthread_t *ct) { return smpp_push_op(ct, SMPP_ENQUIRE_LINK, nullptr, nullptr); }

int smpp_keepalive(connectorthread_t *ct) { return smpp_op_enquire_link(ct); }

int smpp_op_unbind(connectorthread_t *ct) { return smpp_push_op(ct, SMPP_UNBIND, nullptr, nullptr); }

// Logs the logout event before queueing the unbind.
int smpp_logout(connectorthread_t *ct)
{
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s\n", __func__, ctname(ct));
    connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_LOGOUT, ct->cc, nullptr);
    return smpp_op_unbind(ct);
}

int smpp_op_submit_and_deliver_sm(connectorthread_t *ct, qepdu_t *qepdu, int command_id)
{
    return smpp_push_op_qepdu(ct, command_id, smpp_build_submit, qepdu);
}
int smpp_op_data_sm(connectorthread_t *ct, qepdu_t *qepdu)
{
    return smpp_push_op_qepdu(ct, SMPP_DATA_SM, smpp_build_data, qepdu);
}
int smpp_op_replace_sm(connectorthread_t *ct, qepdu_t *qepdu)
{
    return smpp_push_op_qepdu(ct, SMPP_REPLACE_SM, smpp_build_replace, qepdu);
}
int smpp_op_cancel_sm(connectorthread_t *ct, qepdu_t *qepdu)
{
    return smpp_push_op_qepdu(ct, SMPP_CANCEL_SM, smpp_build_cancel, qepdu);
}
int smpp_op_query_sm(connectorthread_t *ct, qepdu_t *qepdu)
{
    return smpp_push_op_qepdu(ct, SMPP_QUERY_SM, smpp_build_query, qepdu);
}

// Returns -1 for missing arguments. If the raw proxy path took the message it returns 0. Login
// messages are not sent: the QE is marked for freeing and *qepdup is left as it was.
int smpp_send(connectorthread_t *ct, qepdu_t **qepdup)
{
    if (ct == nullptr || qepdup == nullptr || *qepdup == nullptr)
        return -1;
    if (smpp_send_raw(ct, qepdup, 1) != 0)
        return 0;
    qepdu_t *qepdu = *qepdup;
    QE *qe = qepdu->qe;
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    int msgtype = qe_option_getint(qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_NORMAL);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s enter for qe %s, msgtype %d state 0x%02x\n", __func__, ctname(ct),
                 qe_id_s(qe), msgtype, ct->state);
    if (msgtype == HUX_MSGTYPE_LOGIN) {
        if (qe != nullptr)
            qe->op_after_unlock = QE_OP_FREE;
        return 0;
    }
    int op = qe_option_getint(qe, HUX_KEY_SMSCOP, c->smscop);
    // Connections at interface version 33 or below fall back from data_sm (SEND2) to
    // submit/deliver. Newer ones use data_sm whenever the QE's message mode is 2.
    if (cc->interfaceversion <= 33) {
        if (op == HUX_SMSCOP_SEND2)
            op = HUX_SMSCOP_SEND;
    } else if (qe_option_getint(qe, HUX_KEY_MESSAGEMODE, 0) == 2) {
        op = HUX_SMSCOP_SEND2;
    }
    *qepdup = nullptr;
    // *qepdup is cleared first because every branch below takes ownership, by sending or freeing.
    // Delete, modify and query message types decide the operation before the SMSC op is looked at.
    switch (msgtype) {
    case HUX_MSGTYPE_DELETE: return smpp_op_cancel_sm(ct, qepdu);
    case HUX_MSGTYPE_MODIFY: return smpp_op_replace_sm(ct, qepdu);
    case HUX_MSGTYPE_QUERY: return smpp_op_query_sm(ct, qepdu);
    default: break;
    }
    switch (op) {
    case HUX_SMSCOP_SEND:
        // An IN connector delivers to its peer with deliver_sm, and any other type submits with
        // submit_sm.
        return smpp_op_submit_and_deliver_sm(ct, qepdu,
                                             c->type == CONNECTOR_TYPE_IN ? SMPP_DELIVER_SM : SMPP_SUBMIT_SM);
    case HUX_SMSCOP_SEND2: return smpp_op_data_sm(ct, qepdu);
    case HUX_SMSCOP_DELETE: return smpp_op_cancel_sm(ct, qepdu);
    case HUX_SMSCOP_REPLACE: return smpp_op_replace_sm(ct, qepdu);
    case HUX_SMSCOP_QUERY: return smpp_op_query_sm(ct, qepdu);
    default: qepdu_free(qepdu); return -1;
    }
}

// Builds a response that reuses the request's command id, status and trn. Responses other than
// deliver_sm_resp and data_sm_resp go out with an empty body and datalen 0.
int smpp_send_response(connectorthread_t *ct, uint32_t command_id, int status, int trn)
{
    smpp_header_t header{};
    header.command_id = command_id;
    header.command_status = status;
    header.trn = trn;
    vbuf_t body;
    vbuf_init0(&body);
    // deliver_sm_resp and data_sm_resp carry an empty message_id.
    if (command_id == SMPP_DELIVER_SM_RESP || command_id == SMPP_DATA_SM_RESP)
        vbuf_appendbyte(&body, 0);
    header.datalen = vbuf_length(&body);
    smpp_pdudump2(ct->cc, &header, nullptr, 0, 0);
    int r = smpp_push_record(ct, &header, &body, nullptr);
    vbuf_freeptr(&body);
    return r;
}

// The thread is marked bound under threadlock before the bind type is set. The response bit is
// masked so a bind request id or its response id map alike. Receiver and transceiver binds raise
// CAN_RECEIVE, and an unknown id leaves the bind type unchanged.
void smpp_bind(connectorchild_t *cc, uint32_t command_id)
{
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s in state %d\n", __func__, pdulog_ccname(cc), cc_getstate(cc));
    mutex_lock(&cc->threadlock);
    cc->threadstate = KLVTHREADSTATE_BOUND;
    mutex_unlock(&cc->threadlock);
    bindtype_t type = BINDTYPE_INVALID;
    switch (command_id & ~SMPP_RESP) {
    case SMPP_BIND_TRANSMITTER: type = BINDTYPE_TX; break;
    case SMPP_BIND_RECEIVER:
        csm_handle_event(cc->csm, CSM_EVENT_CAN_RECEIVE, nullptr);
        type = BINDTYPE_RX;
        break;
    case SMPP_BIND_TRANSCEIVER:
        csm_handle_event(cc->csm, CSM_EVENT_CAN_RECEIVE, nullptr);
        type = BINDTYPE_TRX;
        break;
    default: break;
    }
    if (type != BINDTYPE_INVALID)
        cc_setbindtype(cc, type);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s now has bind type %d\n", __func__, pdulog_ccname(cc), type);
}

void smpp_update_retries(connectorchild_t *cc, int level, int command, int status)
{
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s level %d command %d status %d\n", __func__, pdulog_ccname(cc), level,
                 command, status);
    // Only a nonzero level with status 20 or 88 sets retry flag 0x1 and a one-second hold delay.
    // Every other case leaves the retry state untouched.
    if (level != 0 && (status == 20 || status == 88)) {
        cc->retryflags |= 0x1;
        cc->holddelay.tv_sec = 1;
        cc->holddelay.tv_usec = 0;
    }
}

// A successful bind response carries the connector's username as system_id, empty when none is
// set. A cc with interfaceversion 34 gets sc_interface_version 0x34, and a null cc or version 33
// gets 0x33.
void smpp_build_login_respop(connectorchild_t *cc, smpp_op_t *respop)
{
    if (respop->header.command_status == 0 && cc != nullptr && cc->connector != nullptr) {
        slice_t user = connector_option_get_slice(cc->connector, HUX_KEY_USERNAME);
        vbuf_init(&respop->system_id);
        if (user.len > 0)
            vbuf_append2(&respop->system_id, user.ptr, static_cast<int>(user.len));
    }
    respop->sc_interface_version = cc != nullptr && cc->interfaceversion > 33 ? 0x34 : 0x33;
}

// Encodes the body for bind, query and submit-type responses, and gives other commands an empty
// body. The returned code is nonzero when the body was dropped.
int smpp_build_response(connectorchild_t *cc, smpp_op_t *respop)
{
    int rc = 0;
    switch (respop->header.command_id & ~SMPP_RESP) {
    case SMPP_BIND_RECEIVER:
    case SMPP_BIND_TRANSMITTER:
    case SMPP_BIND_TRANSCEIVER: rc = smpp_op_encode_bind_resp(respop); break;
    case SMPP_QUERY_SM: rc = smpp_op_encode_query_response(respop); break;
    case SMPP_SUBMIT_SM:
    case SMPP_DELIVER_SM:
    case SMPP_DATA_SM: rc = smpp_op_encode_submit_and_data_response(respop); break;
    default: vbuf_init(&respop->data); break;
    }
    // A body the wire cannot carry (a status text over 65535 bytes) is left
    // out rather than the response.
    if (rc != 0)
        vbuf_init(&respop->data);
    respop->header.datalen = vbuf_length(&respop->data);
    smpp_pdudump2(cc, &respop->header, respop, 0, 0);
    return rc;
}

// Wraps the QE in a temporary qepdu with trn mapping off. If send_raw queued it, the local pointer
// is null by the free. If it only marked a bind, the wrapper is freed here.
int smpp_login_raw(connectorthread_t *ct, QE *qe)
{
    qepdu_t *qepdu = qepdu_create();
    qepdu->qe = qe;
    int r = smpp_send_raw(ct, &qepdu, 0);
    qepdu_free(qepdu);
    return r;
}

// Returns 0, leaving the message to the normal path, unless this is a proxy thread whose QE holds
// a stored header at least SMPP_HEADER_LEN long. Returns 1 once the PDU is handled.
int smpp_send_raw(connectorthread_t *ct, qepdu_t **qepdup, int mapseq)
{
    if (ct == nullptr || ct->proxy_state == 0 || qepdup == nullptr || *qepdup == nullptr)
        return 0;
    connectorchild_t *cc = ct->cc;
    QE *qe = (*qepdup)->qe;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s enter state %d proxy state %d flags 0%02x qe->op at %p\n", __func__,
                 ctname(ct), ct->state, ct->proxy_state, cc_getproxyflags(cc), qe != nullptr ? qe->op : nullptr);
    int hlen = 0;
    const char *hbytes = qe_option_get2(qe, HUX_KEY_SMPP_PDU_HEADER, &hlen);
    if (hbytes == nullptr || hlen < SMPP_HEADER_LEN)
        return 0;
    // One bind at a time: flag 64 stays set until its response arrives.
    if (ct->state != KLVTHREADSTATE_BOUND && !(cc_getproxyflags(cc) & 64)) {
        cc_setproxyflag(cc, 64);
        smpp_login(ct, nullptr);
    }
    smpp_header_t header{};
    smpp_parse_header(reinterpret_cast<const unsigned char *>(hbytes), &header);
    int blen = 0;
    const char *bbytes = qe_option_get2(qe, HUX_KEY_SMPP_PDU_BODY, &blen);
    vbuf_t body;
    vbuf_init0(&body);
    if (bbytes != nullptr && blen > 0)
        vbuf_append2(&body, bbytes, blen);
    // datalen is recomputed from the stored body rather than trusted from the stored header.
    header.datalen = vbuf_length(&body);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG,
                 "%s: %s sending raw data for qe %s with body length %d from qepdu at %p in state %d\n", __func__,
                 ctname(ct), qe_id_s(qe), header.datalen, static_cast<void *>(*qepdup), ct->state);
    const bool response = (header.command_id & SMPP_RESP) != 0;
    if (response)
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s sending op %x with status %d\n", __func__, ctname(ct),
                     header.command_id, header.command_status);
    else
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s sending op %x\n", __func__, ctname(ct), header.command_id);
    // A replayed bind is not forwarded: the QE is only marked for after-send handling and the
    // caller keeps the qepdu.
    if (is_bind(header.command_id)) {
        qe->op_after_unlock = QE_OP_AFTER_SEND;
        vbuf_freeptr(&body);
        return 1;
    }
    connector_log_qe(cc, CONNECTOR_EVENT_NONE, qe, nullptr);
    if (header.command_id == SMPP_UNBIND)
        connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_LOGOUT, cc, nullptr);
    // Requests get a new trn from this connection. When mapseq is set, key new trn maps to the
    // original trn and target, so original 7 renumbered to 1200 stores 1200 -> (7, entry). Any
    // older entry under the same key is freed first. The map stores the info pointer's bytes,
    // which memcpy reads back.
    if (!response) {
        const int original = header.trn;
        header.trn = cc_trninc(cc);
        if (mapseq && cc->proxyinfo != nullptr) {
            mutex_guard_t guard(&cc->proxyinfo->lock);
            const int32_t key = header.trn;
            int size = 0;
            const void *old = tcmapget(cc->proxyinfo->trnmap, &key, sizeof key, &size);
            if (old != nullptr && size == sizeof(proxytrninfo_t *)) {
                proxytrninfo_t *oldinfo = nullptr;
                memcpy(&oldinfo, old, sizeof oldinfo);
                PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s clearing old proxytrninfo for key %d with trninfo at %p\n",
                             __func__, ctname(ct), key, static_cast<void *>(oldinfo));
                proxytrninfo_free(oldinfo);
                tcmapout(cc->proxyinfo->trnmap, &key, sizeof key);
            }
            auto *entryinfo = static_cast<proxyentryinfo_t *>(qe->entryinfo);
            proxytrninfo_t *info = proxytrninfo_create(original, entryinfo);
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2,
                         "%s: %s saving mapping from %d to %d and target %s,%d with trninfo at %p\n", __func__,
                         ctname(ct), key, original,
                         entryinfo != nullptr ? connector_name(entryinfo->connector) : "(null)",
                         entryinfo != nullptr ? entryinfo->instance : -1, static_cast<void *>(info));
            if (info != nullptr)
                tcmapput(cc->proxyinfo->trnmap, &key, sizeof key, &info, sizeof info);
        }
    }
    // Ownership of the qepdu passes to smpp_push_record. Its return code is not passed on, and
    // this path reports 1 either way.
    qepdu_t *qepdu = *qepdup;
    *qepdup = nullptr;
    smpp_pdudump2(cc, &header, static_cast<const smpp_op_t *>(qe->op), 0, qepdu->flags);
    smpp_push_record(ct, &header, &body, qepdu);
    vbuf_freeptr(&body);
    return 1;
}
