// The UCP session: TRN table, pushing operations and results, the choice of
// builder for a message, log-on, keep-alive, received results and the
// answers sent later.
#include <cstring>

#include "clock.h"
#include "log.h"
#include "pdulog.h"
#include "ucp-drv.h"
#include "ucp-cimd2-codec.h"

namespace {

// How long ucp_trninc waits for a free TRN before it gives up, in seconds.
constexpr int TRN_WAIT_LIMIT = 30;

// Keeps a per-connection table of UCP transaction numbers (TRNs), encodes and sends outgoing
// operations and results, and handles log-on, keep-alive, received results and answers that are
// sent later. A TRN is taken from `trndata->busy` under `trnlock` when an operation is pushed, and
// `ucp_push_record` gives it back on every failure path after that point. `ucp_send` picks an
// operation type from the queue entry's options, lets the matching builder fill the record, then
// pushes it. A record is either queued as pending on the working record or written straight to the
// handle. Answers for entries received earlier travel through a `ucp_pd_t` attached to the QE;
// `ucp_pd_free` doubles as the tag that marks the record as belonging to this code.
const char *ccname(const connectorchild_t *cc) { return pdulog_ccname(cc); }

// The state is written under `threadlock`, so a reader holding that lock never sees it change
// mid-read.
void set_threadstate(connectorchild_t *cc, thread_state_t state)
{
    mutex_lock(&cc->threadlock);
    cc->threadstate = state;
    mutex_unlock(&cc->threadlock);
}

// Wraps 99 back to 1, so TRN 0 is never produced here; for example 98 gives 99, and 99 gives 1.
int next_trn(int trn) { return trn >= 99 ? 1 : trn + 1; }

// Calls `vbuf_init` on `v` first, then appends the slice only when it has bytes, so an empty slice
// leaves `v` initialised but empty.
void set_slice(vbuf_t *v, slice_t s)
{
    vbuf_init(v);
    if (s.len > 0)
        vbuf_append2(v, s.ptr, static_cast<int>(s.len));
}

// A result pushed through a working record of its own (answers may be sent
// from threads that have none).
int push_on(connectorchild_t *cc, ucp_op_t *op)
{
    // The working record lives only for this call, so whatever `ucp_push_record` leaves in it is
    // released by `ct_destroy` before returning.
    connectorthread_t ct;
    ct_init(&ct, cc, 0);
    int r = ucp_push_record(&ct, op, nullptr, 0);
    ct_destroy(&ct);
    return r;
}

// Checks every byte and returns false at the first separator, STX or ETX; an empty buffer counts
// as clean.
bool wire_clean(const vbuf_t *v)
{
    static constexpr char bad[] = {'/', UCP_STX, UCP_ETX};
    for (int i = 0; i < vbuf_length(v); i++)
        if (memchr(bad, v->ptr[i], sizeof bad) != nullptr)
            return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- TRN table

ucp_trninfo_t *ucp_trninfo_create()
{
    // The allocation is zeroed, so every TRN starts out free.
    return static_cast<ucp_trninfo_t *>(log_calloc(1, sizeof(ucp_trninfo_t), __func__));
}

// The caller must hold `trnlock`. It creates the table if it is missing, then clears every busy
// flag.
static void trninfo_init_locked(connectorchild_t *cc)
{
    if (cc->trndata == nullptr)
        cc->trndata = ucp_trninfo_create();
    memset(cc->trndata->busy, 0, sizeof cc->trndata->busy);
}

// Resetting the table frees every TRN, including ones whose results have not come in yet. A null
// `cc` is ignored.
void ucp_trninfo_init(connectorchild_t *cc)
{
    if (cc == nullptr)
        return;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s\n", __func__, ccname(cc));
    mutex_lock(&cc->trnlock);
    trninfo_init_locked(cc);
    mutex_unlock(&cc->trnlock);
}

// The table is freed and nulled under the lock, so a later `ucp_clear_trn` sees null and returns
// without touching freed memory.
void ucp_trninfo_free(connectorchild_t *cc)
{
    if (cc == nullptr)
        return;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s info at %p\n", __func__, ccname(cc), static_cast<void *>(cc->trndata));
    mutex_lock(&cc->trnlock);
    log_free(cc->trndata, __func__);
    cc->trndata = nullptr;
    mutex_unlock(&cc->trnlock);
}

// The caller must hold `trnlock`. The search is round-robin from `cc->trn`; an out-of-range start
// falls back to 1. For example, with `cc->trn` = 98, `busy[98]` set and `busy[99]` free, it
// returns 99 and sets `cc->trn` to 1. After trying all 99 values 1..99 it returns -1.
int ucp_find_free_trn(connectorchild_t *cc)
{
    if (cc == nullptr || cc->trndata == nullptr)
        return -1;
    int start = cc->trn >= 1 && cc->trn <= 99 ? cc->trn : 1;
    int candidate = start;
    do {
        if (cc->trndata->busy[candidate] == 0) {
            cc->trndata->busy[candidate] = 1;
            cc->trn = next_trn(candidate);
            return candidate;
        }
        candidate = next_trn(candidate);
    } while (candidate != start);
    return -1;
}

// Creates the table lazily. When all TRNs are busy it retries once per pause, up to
// `TRN_WAIT_LIMIT` tries, and returns -1 with the lock already released.
int ucp_trninc(connectorthread_t *ct)
{
    if (ct == nullptr || ct->cc == nullptr)
        return -1;
    connectorchild_t *cc = ct->cc;
    mutex_lock(&cc->trnlock);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s enter starting at %d\n", __func__, ccname(cc), cc->trn);
    if (cc->trndata == nullptr)
        trninfo_init_locked(cc);
    int trn;
    int waited = 0;
    while ((trn = ucp_find_free_trn(cc)) < 0) {
        PDULOG_CCLOG(cc, LOG_LEVEL_ERROR, "%s: %s Can't find a free trn value! Pausing, and trying again...\n",
                     __func__, ccname(cc));
        // The lock is dropped across the pause so that `ucp_clear_trn` can free a TRN in the
        // meantime.
        mutex_unlock(&cc->trnlock);
        // Results that never come must not hold the sender for ever.
        if (ct_is_terminating(ct) || waited >= TRN_WAIT_LIMIT)
            return -1;
        xpause(1000);
        waited++;
        mutex_lock(&cc->trnlock);
    }
    mutex_unlock(&cc->trnlock);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s use trn %d\n", __func__, ccname(cc), trn);
    return trn;
}

// Accepts 0..99 and ignores anything else or a missing table. Clearing a TRN that is already free
// only logs a warning.
void ucp_clear_trn(connectorchild_t *cc, int trn)
{
    if (cc == nullptr || trn < 0 || trn > 99)
        return;
    mutex_lock(&cc->trnlock);
    if (cc->trndata == nullptr) {
        mutex_unlock(&cc->trnlock);
        return;
    }
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s clear trn %d\n", __func__, ccname(cc), trn);
    if (cc->trndata->busy[trn] == 0)
        PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s Tried to clear trn %d, which was already free.\n", __func__,
                     ccname(cc), trn);
    cc->trndata->busy[trn] = 0;
    mutex_unlock(&cc->trnlock);
}

// ---------------------------------------------------------------- pushing

int ucp_push_record(connectorthread_t *ct, ucp_op_t *op, qepdu_t *qepdu, int ismsgop)
{
    // `qepdu` is always consumed. It is freed on each failure, handed to the pending entry, or
    // freed after a direct write, so the caller must not use it again.
    if (ct == nullptr || ct->cc == nullptr || op == nullptr) {
        qepdu_free(qepdu);
        return -1;
    }
    connectorchild_t *cc = ct->cc;
    oppending_t *pending = oppending_create();
    // Only operations (`'O'`) get a fresh TRN. A result keeps the TRN already in its header, and a
    // negative one is rejected just below.
    const bool is_op = op->header.o_r == 'O';
    if (is_op)
        op->header.trn = ucp_trninc(ct);
    if (op->header.trn < 0) {
        oppending_free(pending);
        qepdu_free(qepdu);
        return -1;
    }
    // The last argument tells the encoder whether this is an operation (0) or a result (1).
    if (ucp_op_encode(op, &pending->vbuf, is_op ? 0 : 1) != 0) {
        // Nothing went out: no result will come for this TRN.
        PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s operation %d cannot be written as UCP\n", __func__, ccname(cc),
                     op->header.operation);
        if (is_op)
            ucp_clear_trn(cc, op->header.trn);
        oppending_free(pending);
        qepdu_free(qepdu);
        return -1;
    }
    // Operation 60 frames pass through `ucp_frame_for_log`, so the password fields appear as `*`
    // in this line.
    if (codec_log_wanted(cc, LOG_LEVEL_DEBUG2)) {
        vbuf_t masked;
        vbuf_init0(&masked);
        const vbuf_t *shown = ucp_frame_for_log(&op->header, &pending->vbuf, &masked);
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s buf=<%s>\n", __func__, ccname(cc), vbuf_notnull(shown));
        vbuf_freeptr(&masked);
    }
    ucp_pdudump(cc, op, 0);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s len=%d trn=%d ct-state %d cc-state %d\n", __func__, ccname(cc),
                 vbuf_length(&pending->vbuf), op->header.trn, ct->state, cc_getstate(cc));
    // When the working record has a nonzero state, the frame is queued as pending rather than
    // written. The entry records TRN, operation, time and flags: 0x10 for operation 60, else 0x04,
    // plus 0x01 for message-bearing sends and 0x02 for operations.
    if (ct->state != 0) {
        pending->trn = op->header.trn;
        pending->operation = static_cast<uint64_t>(op->header.operation);
        pending->qepdu = qepdu;
        pending->timestamp = time(nullptr);
        if (op->header.operation == 60)
            pending->flags |= 0x10;
        else
            pending->flags |= 0x04;
        if (ismsgop)
            pending->flags |= 0x01;
        if (is_op)
            pending->flags |= 0x02;
        return ct_add_pending(ct, pending);
    }
    // Otherwise the frame is written at once; the pending entry and `qepdu` are freed whether or
    // not the write succeeds.
    int rc = fd_write_vbuf(cc->FD, &pending->vbuf);
    oppending_free(pending);
    qepdu_free(qepdu);
    if (rc < 0) {
        // The caller must know the frame never left.
        cc_setflags(cc, CC_FLAG_ERROR);
        if (is_op)
            ucp_clear_trn(cc, op->header.trn);
        return rc;
    }
    return 0;
}

// ---------------------------------------------------------------- sending a message

int ucp_choose_operation(const connector_t *c, const QE *qe)
{
    // A few message types pick the operation outright; the rest go by the SMSC operation option.
    // For example, a normal message with no option and a connector `smscop` of 0 gives 52 on an IN
    // connector and 51 otherwise. A DLR ignores the option, uses 1, falls to the default branch
    // and gives 53.
    int msgtype = qe_option_getint(qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_NORMAL);
    switch (msgtype) {
    case HUX_MSGTYPE_QUERY_RESP: return 57;
    case HUX_MSGTYPE_DELETE_RESP: return 58;
    case HUX_MSGTYPE_DELETE: return 56;
    default: break;
    }
    int smscop = msgtype == HUX_MSGTYPE_DLR ? 1 : qe_option_getint(qe, HUX_KEY_SMSCOP, c != nullptr ? c->smscop : 0);
    switch (smscop) {
    case 3: return 1;
    case 4: return 3;
    case 5: return 30;
    case 6: return 56;
    case 12: return 57;
    case 13: return 58;
    case 2: return 52;
    default:
        if (msgtype == HUX_MSGTYPE_DLR)
            return 53;
        return c != nullptr && c->type == CONNECTOR_TYPE_IN ? 52 : 51;
    }
}

// Reports the TRN just before `cc->trn`; for example, `cc->trn` = 5 gives 4, while 1 or any
// out-of-range value gives 99.
int ucp_last_trn(connectorchild_t *cc)
{
    if (cc == nullptr)
        return -1;
    mutex_lock(&cc->trnlock);
    int next = cc->trn;
    mutex_unlock(&cc->trnlock);
    return next <= 1 || next > 99 ? 99 : next - 1;
}

// Rejects bad arguments with -1 and bad addresses with their own codes, leaving `*qepdup`
// untouched. A builder error is returned as-is with the entry still owned by the caller.
int ucp_send(connectorthread_t *ct, qepdu_t **qepdup)
{
    if (ct == nullptr || ct->cc == nullptr || qepdup == nullptr || *qepdup == nullptr)
        return -1;
    qepdu_t *qepdu = *qepdup;
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    const QE *qe = qepdu->qe;
    // The separator or a framing byte in an address would change the frame.
    if (!wire_clean(&qepdu->destaddr))
        return UCP_SEND_BAD_DEST;
    if (!wire_clean(&qepdu->sourceaddr))
        return UCP_SEND_BAD_SOURCE;
    const int ot = ucp_choose_operation(c, qe);
    ucp_op_t op;
    ucp_op_init(&op);
    op.header = ucp_header_t{};
    op.header.o_r = 'O';
    int r;
    switch (ot) {
    case 1: r = ucp_op_call_input(cc, qepdu, &op); break;
    case 3: r = ucp_op_call_input_supp(ct, qepdu, &op); break;
    case 30: r = ucp_op_sms_msg_transfer(ct, qepdu, &op); break;
    case 52: r = ucp_op_delivery_short_message(ct, qepdu, &op); break;
    case 53: r = ucp_op_delivery_notification(ct, qepdu, &op); break;
    case 56: r = ucp_op_delete_message(cc, qepdu, &op); break;
    case 57: r = ucp_op_response_inquiry_message(cc, qepdu, &op); break;
    case 58: r = ucp_op_response_delete_message(cc, qepdu, &op); break;
    default: r = ucp_op_submit_short_message(ct, qepdu, &op); break;
    }
    // 51 is listed even though it arrives through the default builder, so plain submits are pushed
    // as message-bearing.
    const bool carries_message = ot == 1 || ot == 3 || ot == 30 || ot == 51 || ot == 52;
    // `*qepdup` is cleared before the push because `ucp_push_record` takes the entry even when it
    // fails.
    if (r == 0) {
        *qepdup = nullptr;
        if (ucp_push_record(ct, &op, qepdu, carries_message ? 1 : 0) != 0)
            r = UCP_SEND_PUSH_FAILED;
    }
    ucp_op_destroy(&op);
    return r;
}

// ---------------------------------------------------------------- log-on and keep-alive

int ucp_login(connectorthread_t *ct, QE *qe)
{
    if (ct == nullptr || ct->cc == nullptr)
        return -1;
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    vbuf_t user, password;
    vbuf_init0(&user);
    vbuf_init0(&password);
    connector_get_username_and_password(cc, qe, &user, &password);
    int r = 0;
    // With no password, the connection is marked bound at once and no operation 60 is sent.
    if (vbuf_length(&password) == 0) {
        set_threadstate(cc, KLVTHREADSTATE_BOUND);
    } else {
        ucp_op_t op;
        ucp_op_init(&op);
        op.header = ucp_header_t{};
        op.header.o_r = 'O';
        op.header.operation = 60;
        vbuf_init(&op.field_oadc);
        // The originator falls back to "0" when no user name is set.
        if (vbuf_length(&user) > 0)
            vbuf_appendbuf(&op.field_oadc, &user);
        else
            vbuf_append(&op.field_oadc, "0");
        set_slice(&op.field_oton, connector_option_get_slice(c, HUX_KEY_AUTHTON));
        set_slice(&op.field_onpi, connector_option_get_slice(c, HUX_KEY_AUTHNPI));
        op.field_styp = 1;
        vbuf_init(&op.field_pwd);
        // The password goes into the PWD field hex-encoded rather than as raw bytes.
        vbuf_appendhex2(&op.field_pwd, vbuf_notnull(&password), vbuf_length(&password));
        slice_t vers = connector_option_get_slice(c, HUX_KEY_INTERFACEVERSION);
        // The interface version option is used when set; otherwise "0100" is sent.
        set_slice(&op.field_vers, vers.len > 0 ? vers : slice_t{4, "0100"});
        op.field_opid = connector_getprotocolid(c, nullptr, -1);
        r = ucp_push_record(ct, &op, nullptr, 0);
        ucp_op_destroy(&op);
    }
    vbuf_freeptr(&user);
    vbuf_freeptr(&password);
    return r;
}

// Builds an operation 31 carrying the configured user name, or "0" when none is set, and pushes
// it. It returns the push result.
int ucp_op_mt_alert(connectorthread_t *ct)
{
    if (ct == nullptr || ct->cc == nullptr)
        return -1;
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, ccname(ct->cc));
    ucp_op_t op;
    ucp_op_init(&op);
    op.header = ucp_header_t{};
    op.header.o_r = 'O';
    op.header.operation = 31;
    slice_t user = connector_option_get_slice(ct->cc->connector, HUX_KEY_USERNAME);
    set_slice(&op.field_adc, user.len > 0 ? user : slice_t{1, "0"});
    set_slice(&op.field_npid, slice_t{4, "0539"});
    int r = ucp_push_record(ct, &op, nullptr, 0);
    ucp_op_destroy(&op);
    return r;
}

// ---------------------------------------------------------------- received results

void ucp_process_resp(connectorthread_t *ct, ucp_op_t *ucp_op)
{
    if (ct == nullptr || ct->cc == nullptr || ucp_op == nullptr)
        return;
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    const int ot = ucp_op->header.operation;
    // An ACK always counts as error code 0; only a NACK carries `field_ec`.
    const int ec = ucp_op->a_or_n == 'A' ? 0 : ucp_op->field_ec;
    if (ot == 60) {
        // A log-on result arriving on an IN connector is reported as a login error with code 4,
        // and is not passed on to `connector_handle_response`.
        if (c != nullptr && c->type == CONNECTOR_TYPE_IN) {
            PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s Invalid bind response from IP %s.\n", __func__, ccname(cc),
                         cc->remoteip != nullptr ? cc->remoteip : "");
            connector_connect_error(cc, nullptr, CONNECTOR_EVENT_LOGIN, 0, 4);
            return;
        }
        if (ec != 0) {
            connector_connect_error(cc, nullptr, CONNECTOR_EVENT_LOGIN, 0, ec);
        } else {
            set_threadstate(cc, KLVTHREADSTATE_BOUND);
            cc->failedconnects = 0;
            connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_LOGIN, cc, nullptr);
        }
    }
    slice_t scts = slice_from_vbuf(&ucp_op->field_scts);
    const char *sm = vbuf_length(&ucp_op->field_sm) > 0 ? vbuf_notnull(&ucp_op->field_sm) : nullptr;
    // Every result, including log-on results, reaches the generic handler with its TRN. The error
    // code is passed as both the code and the status argument.
    connector_handle_response(ct, ucp_op->header.trn, ot, ec, scts, ec, sm, false);
    // The state machine learns of the bind response only after the generic handler has run.
    if (ot == 60) {
        int arg = ec;
        csm_handle_event(cc->csm, CSM_EVENT_GOT_BIND_RESPONSE, &arg);
    }
}

// ---------------------------------------------------------------- answers

void ucp_set_response_error(ucp_op_t *op, int ec, const slice_t sm)
{
    if (op == nullptr)
        return;
    // Turns the record into a NACK. An existing system message is kept, so the first message given
    // wins.
    op->a_or_n = 'N';
    op->field_ec = ec;
    if (vbuf_length(&op->field_sm) == 0 && sm.len > 0)
        set_slice(&op->field_sm, sm);
}

// Same as the slice variant, but formats an integer as the system message.
void ucp_set_response_error_int(ucp_op_t *op, int ec, int sm)
{
    if (op == nullptr)
        return;
    op->a_or_n = 'N';
    op->field_ec = ec;
    if (vbuf_length(&op->field_sm) == 0) {
        vbuf_init(&op->field_sm);
        vbuf_appendint(&op->field_sm, sm);
    }
}

// Sends a bare ACK result for the given TRN and operation on a temporary working record; the push
// result is discarded.
void push_reply(connectorchild_t *cc, int trn, int operation)
{
    if (cc == nullptr)
        return;
    ucp_op_t op;
    ucp_op_init(&op);
    op.header = ucp_header_t{trn, 0, 'R', operation};
    op.a_or_n = 'A';
    (void)push_on(cc, &op);
    ucp_op_destroy(&op);
}

// Copies the destination and the optional SCTS into a fresh record. `cc` is left null for the
// caller to set.
ucp_pd_t *ucp_pd_create(int trn, int operation, const slice_t destaddr, const vbuf_t *scts)
{
    auto *pd = static_cast<ucp_pd_t *>(log_calloc(1, sizeof(ucp_pd_t), __func__));
    pd->trn = trn;
    pd->operation = operation;
    vbuf_init0(&pd->destaddr);
    vbuf_init0(&pd->scts);
    set_slice(&pd->destaddr, destaddr);
    if (scts != nullptr)
        vbuf_appendbuf(&pd->scts, scts);
    pd->cc = nullptr;
    return pd;
}

// Has the `void *` signature of a QE `proxydata_free` hook; its address is also compared to
// recognise records created here.
void ucp_pd_free(void *o)
{
    auto *pd = static_cast<ucp_pd_t *>(o);
    if (pd == nullptr)
        return;
    vbuf_freeptr(&pd->destaddr);
    vbuf_freeptr(&pd->scts);
    log_free(pd, __func__);
}

// The default passed in is also the fallback, so a nonzero code always reaches the NACK.
int ucp_proxied_error(const connectorchild_t *cc, int status, vbuf_t *sm)
{
    int ec = connector_proxied_error(cc, status, 27, sm);
    // A failure must not turn into success (or a NACK without a code).
    return ec != 0 ? ec : 27;
}

// Answers with the TRN and operation stored in the record: an ACK with destination and SCTS when
// `status` is 0, otherwise a NACK. It does not free the record.
void ucp_post_response2(void *ccobj, QE *qe, int status)
{
    auto *cc = static_cast<connectorchild_t *>(ccobj);
    if (cc == nullptr || qe == nullptr || qe->proxydata == nullptr || qe->proxydata_free != ucp_pd_free)
        return;
    auto *pd = static_cast<ucp_pd_t *>(qe->proxydata);
    ucp_op_t op;
    ucp_op_init(&op);
    op.header = ucp_header_t{pd->trn, 0, 'R', pd->operation};
    if (status == 0) {
        op.a_or_n = 'A';
        vbuf_appendbuf(&op.field_adc, &pd->destaddr);
        vbuf_appendbuf(&op.field_scts, &pd->scts);
    } else {
        op.a_or_n = 'N';
        op.field_ec = ucp_proxied_error(cc, status, &op.field_sm);
    }
    (void)push_on(cc, &op);
    ucp_op_destroy(&op);
}

// The connection is the proxy of `cc1` when one exists, otherwise the one saved in the record.
// Without either, nothing is sent and the record stays attached.
void ucp_post_response(void *cc1obj, void *qeobj, int status)
{
    auto *cc1 = static_cast<connectorchild_t *>(cc1obj);
    auto *qe = static_cast<QE *>(qeobj);
    // Only an entry that carries our record is ours to answer.
    if (qe == nullptr || qe->proxydata == nullptr || qe->proxydata_free != ucp_pd_free)
        return;
    auto *pd = static_cast<ucp_pd_t *>(qe->proxydata);
    connectorchild_t *cc = cc1 != nullptr ? connector_getmyproxycc(cc1) : nullptr;
    if (cc == nullptr)
        cc = pd->cc;
    if (cc == nullptr)
        return;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s qe %s operation %d status %d\n", __func__, ccname(cc), qe_id_s(qe),
                 pd->operation, status);
    ucp_post_response2(cc, qe, status);
    // The record is freed and the QE hooks are cleared, so a second call for the same entry
    // returns early.
    ucp_pd_free(pd);
    qe->proxydata = nullptr;
    qe->proxydata_free = nullptr;
    qe->post_response = nullptr;
}

// Replaces any earlier proxy record with one for operation 60 under the given TRN. It marks the
// connection bound, answers with the entry's status option (0 when absent) and then frees the QE,
// so the caller must not use `qe` afterwards.
void ucp_post_login_response(void *ccobj, QE *qe, int trn)
{
    auto *cc = static_cast<connectorchild_t *>(ccobj);
    if (cc == nullptr || qe == nullptr)
        return;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s enter\n", __func__, ccname(cc));
    if (qe->proxydata != nullptr && qe->proxydata_free != nullptr)
        qe->proxydata_free(qe->proxydata);
    qe->proxydata = ucp_pd_create(trn, 60, slice_t{0, ""}, nullptr);
    qe->proxydata_free = ucp_pd_free;
    set_threadstate(cc, KLVTHREADSTATE_BOUND);
    ucp_post_response2(cc, qe, qe_option_getint(qe, HUX_KEY_STATUS, 0));
    csm_handle_event(cc->csm, CSM_EVENT_BIND_RESPONSE_SENT, nullptr);
    qe_free0(qe);
}

// ---------------------------------------------------------------- working record

void ucp_ct_init(connectorthread_t *ct)
{
    // A new working record starts with an empty operation and a reader that skips until STX.
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, ccname(ct->cc));
    ucp_op_init(&ct->ucp_op);
    ct->ucp_read_state = UCP_READ_STATE_SKIP_UNTIL_STX;
}

void ucp_ct_reset(connectorthread_t *ct)
{
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, ccname(ct->cc));
    // Clears the operation so the working record can be reused for the next frame.
    ucp_op_clear(&ct->ucp_op);
    ct->ucp_read_state = UCP_READ_STATE_SKIP_UNTIL_STX;
}

void ucp_ct_cleanup(connectorthread_t *ct)
{
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, ccname(ct->cc));
    ucp_op_destroy(&ct->ucp_op);
}
