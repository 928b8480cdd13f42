// CIMD2 session: the message send hook, log-in, log-out, keep-alive and
// poll, the numbering, logging, framing and writing of operations, and
// CIMD2's engine for the client session.
#include <cstring>

#include "cimd2type.h"
#include "client.h"
#include "connectorthread.h"
#include "io.h"
#include "log.h"
#include "pdulog.h"
#include "serverhooks.h"

namespace {

const char *ctname(const connectorthread_t *ct) { return pdulog_ccname(ct->cc); }

subprotocol_t subprotocol_of(const connectorthread_t *ct) { return ct->cc->connector->subprotocol; }

int pending_flags(int operation)
{
    int flags = 0;
    // Submit, deliver and status report get bit 0x01, and any operation number up to 50 adds 0x02.
    // Logout gets 0x20 and every other operation 0x04, and login also adds 0x10. Example: login
    // gets 0x14, plus 0x02 if its number is 50 or less.
    if (operation == CIMD2_OP_SUBMIT_MESSAGE || operation == CIMD2_OP_DELIVER_MESSAGE ||
        operation == CIMD2_OP_DELIVER_STATUS_REPORT)
        flags |= 0x01;
    if (operation <= 50)
        flags |= 0x02;
    if (operation == CIMD2_OP_LOGOUT)
        flags |= 0x20;
    else
        flags |= 0x04;
    if (operation == CIMD2_OP_LOGIN)
        flags |= 0x10;
    return flags;
}

// One session operation from its builder, in an argument of its own.
int push_session_op(connectorthread_t *ct, cimd2_build_op_t builder)
{
    // The argument's qepdu is null after init, so session builders run without a message; destroy
    // frees the operation's buffers whatever cimd2_push_op returned.
    cimd2_build_arg_t arg;
    cimd2_build_arg_init(&arg);
    int r = cimd2_push_op(ct, builder, &arg);
    cimd2_build_arg_destroy(&arg);
    return r;
}

// Frames the record into a fresh pending record and hands it on.
int encode_and_push(connectorthread_t *ct, cimd2_build_arg_t *arg)
{
    oppending_t *pending = oppending_create();
    // On an encoding failure the pending record and the message are both freed here and -1 is
    // returned; on success the pending record belongs to cimd2_push_buf.
    if (cimd2_encode_pdu(&arg->op, &pending->vbuf, subprotocol_of(ct)) != 0) {
        oppending_free(pending);
        qepdu_free_ptr(&arg->qepdu);
        return -1;
    }
    return cimd2_push_buf(ct, arg, pending);
}

}  // namespace

int cimd2_select_send_opno(int smscop, int msgtype, int connectortype)
{
    // The order of the checks decides ties: a query beats delete, delete beats DLR, and DLR beats
    // the connector type. Example: smscop DELETE with msgtype DLR gives cancel, and adding msgtype
    // QUERY gives enquire.
    if (smscop == HUX_SMSCOP_QUERY || msgtype == HUX_MSGTYPE_QUERY)
        return CIMD2_OP_ENQUIRE_MESSAGE_STATUS;
    if (smscop == HUX_SMSCOP_DELETE)
        return CIMD2_OP_CANCEL_MESSAGE;
    if (msgtype == HUX_MSGTYPE_DLR)
        return CIMD2_OP_DELIVER_STATUS_REPORT;
    if (connectortype == CONNECTOR_TYPE_IN)
        return CIMD2_OP_DELIVER_MESSAGE;
    return CIMD2_OP_SUBMIT_MESSAGE;
}

cimd2_build_op_t cimd2_select_send_op(int smscop, int msgtype, int connectortype)
{
    // Every number that is not named here, which includes submit, falls to the submit builder.
    switch (cimd2_select_send_opno(smscop, msgtype, connectortype)) {
    case CIMD2_OP_ENQUIRE_MESSAGE_STATUS: return cimd2_build_enquire;
    case CIMD2_OP_CANCEL_MESSAGE: return cimd2_build_cancel_message;
    case CIMD2_OP_DELIVER_STATUS_REPORT: return cimd2_build_deliver_dlr;
    case CIMD2_OP_DELIVER_MESSAGE: return cimd2_build_deliver;
    default: return cimd2_build_submit;
    }
}

int cimd2_send(connectorthread_t *ct, qepdu_t **qepdup)
{
    // On this early return the caller still owns *qepdup; after it, the pointer is cleared, and
    // cimd2_push_op frees or keeps the message whatever the outcome.
    if (ct == nullptr || ct->cc == nullptr || ct->cc->connector == nullptr || qepdup == nullptr || *qepdup == nullptr)
        return -1;
    qepdu_t *qepdu = *qepdup;
    *qepdup = nullptr;
    connector_t *c = ct->cc->connector;
    // The smscop falls back to the connector's own setting when the message has none; msgtype
    // falls back to normal.
    int smscop = qe_option_getint(qepdu->qe, HUX_KEY_SMSCOP, c->smscop);
    int msgtype = qe_option_getint(qepdu->qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_NORMAL);
    cimd2_build_arg_t arg;
    cimd2_build_arg_init(&arg);
    arg.qepdu = qepdu;
    int r = cimd2_push_op(ct, cimd2_select_send_op(smscop, msgtype, c->type), &arg);
    cimd2_build_arg_destroy(&arg);
    return r;
}

int cimd2_op_login(connectorthread_t *ct, QE *)
{
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s\n", __func__, ctname(ct));
    return push_session_op(ct, cimd2_build_login);
}

int cimd2_op_logout(connectorthread_t *ct)
{
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s\n", __func__, ctname(ct));
    int r = push_session_op(ct, cimd2_build_logout);
    // The logout event is logged with the push result, even when the push failed.
    connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_LOGOUT, ct->cc, logdata_create1(1, r));
    return r;
}

int cimd2_op_keepalive(connectorthread_t *ct)
{
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s\n", __func__, ctname(ct));
    return push_session_op(ct, cimd2_build_alive);
}

void cimd2_op_pollreceive(connectorthread_t *ct, void *)
{
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s\n", __func__, ctname(ct));
    (void)push_session_op(ct, cimd2_build_delivery_request);
}

int cimd2_push_op(connectorthread_t *ct, cimd2_build_op_t builder, cimd2_build_arg_t *arg)
{
    if (ct == nullptr || ct->cc == nullptr || ct->cc->connector == nullptr || builder == nullptr || arg == nullptr)
        return -1;
    // The builder's refusal codes pass straight through to the caller, and the message is freed
    // here because builders never free it.
    int r = builder(ct, arg);
    // A value the frame cannot carry would be refused by the encoder: the
    // operation is dropped before it uses a packet number.
    if (r == 0 && !cimd2_op_fits(&arg->op, subprotocol_of(ct))) {
        PDULOG_CCLOG(ct->cc, LOG_LEVEL_WARNING, "%s: %s %s holds a value that cannot be sent\n", __func__, ctname(ct),
                     cimd2_opname(arg->op.header.operation));
        r = -1;
    }
    if (r != 0) {
        qepdu_free_ptr(&arg->qepdu);
        return r;
    }
    // The transaction number is taken only after both checks succeed, so a refused operation never
    // uses one; the operation is logged before it is framed.
    arg->op.header.trn = cc_trninc(ct->cc);
    cimd2_pdudump(ct->cc, &arg->op, 0);
    return encode_and_push(ct, arg);
}

void cimd2_push_response(connectorthread_t *ct, cimd2_build_arg_t *arg)
{
    // A response keeps whatever transaction number the caller set in its header: none is assigned
    // here.
    if (ct == nullptr || ct->cc == nullptr || ct->cc->connector == nullptr || arg == nullptr)
        return;
    // Texts of a response (error texts, values echoed from the request) go
    // out with blanks where the wire cannot carry a byte: the request is
    // answered whatever it held.
    cimd2_op_blank_unsendable(&arg->op, subprotocol_of(ct));
    cimd2_pdudump(ct->cc, &arg->op, 0);
    (void)encode_and_push(ct, arg);
}

int cimd2_push_buf(connectorthread_t *ct, cimd2_build_arg_t *arg, oppending_t *pending)
{
    connectorchild_t *cc = ct->cc;
    // In the null thread state the frame is written at once and nothing is tracked; the pending
    // record and message are freed whether the write succeeds or fails.
    if (ct->state == KLVTHREADSTATE_NULL) {
        int rc = fd_write_vbuf(cc->FD, &pending->vbuf);
        oppending_free(pending);
        qepdu_free_ptr(&arg->qepdu);
        // The caller must know the frame never left.
        if (rc < 0) {
            // A failed write sets CC_FLAG_ERROR on the child and returns the write's negative
            // code.
            cc_setflags(cc, CC_FLAG_ERROR);
            return rc;
        }
        return 0;
    }
    // Otherwise the pending record takes the transaction number, the operation, the message and a
    // send time, and adds the flags from pending_flags to whatever it already had.
    pending->trn = arg->op.header.trn;
    pending->operation = arg->op.header.operation;
    pending->qepdu = arg->qepdu;
    pending->timestamp = time(nullptr);
    pending->flags |= pending_flags(arg->op.header.operation);
    // The message now belongs to the pending record; clearing it stops any later free of
    // arg->qepdu from touching it.
    arg->qepdu = nullptr;
    return ct_add_pending(ct, pending);
}

void cimd2_func_setup(connector_t *connector)
{
    if (connector == nullptr)
        return;
    // These hooks send the session operations and messages; reading is done by cimd2_readop.
    connector->func_login = cimd2_op_login;
    connector->func_logout = cimd2_op_logout;
    connector->func_send = cimd2_send;
    connector->func_readoperation = cimd2_readop;
    connector->func_pollreceive = cimd2_op_pollreceive;
    connector->func_keepalive = cimd2_op_keepalive;
}

namespace {

void client_setup(connector_t *connector)
{
    // Read by the CIMD2 submit: validity period in relative form.
    mutex_lock(connector->flaglock);
    connector->flags2 |= 0x08;
    mutex_unlock(connector->flaglock);
    cimd2_func_setup(connector);
}

}  // namespace

// The engine gives CIMD2's protocol id and client_setup, with both remaining hooks null.
const client_engine_t cimd2_client_engine{PROTOCOL_CIMD2, client_setup, nullptr, nullptr};
