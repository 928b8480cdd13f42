// UCP server role: the readers of a connection, the dispatch of received
// operations with their answers, inquiries (55) and deletions (56) with the
// collection of other connectors' answers, the connector's hook table and
// UCP's engine for the client session.
#include <cstring>
#include <string>
#include <vector>

#include "client.h"
#include "clock.h"
#include "log.h"
#include "pdulog.h"
#include "profiling.h"
#include "ucp-drv.h"

namespace {

// Gives the connection's name as the PDU log writes it, so every log line here names the
// connection the same way.
const char *ccname(const connectorchild_t *cc) { return pdulog_ccname(cc); }

// Copies by length rather than up to a NUL, so the whole buffer is kept, including any embedded
// zero bytes.
std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }

// Takes cc->threadlock around the write, so the change is made under the same lock other holders
// of threadstate take.
void set_threadstate(connectorchild_t *cc, thread_state_t state)
{
    mutex_lock(&cc->threadlock);
    cc->threadstate = state;
    mutex_unlock(&cc->threadlock);
}

// Operation types the dispatch serves only on an accepted log-on: all but
// the keep-alive and the log-on itself.
bool needs_logon(int ot) { return ot != 31 && ot != 60; }

// Removes the first n bytes by moving the rest to the front. For example, a 20-byte buffer with n
// 16 keeps its last 4 bytes at offset 0 with length 4. When n reaches or passes the length, the
// buffer is emptied instead.
void drop_front(vbuf_t *v, int n)
{
    int len = vbuf_length(v);
    if (n >= len) {
        vbuf_truncateat(v, vbuf_notnull(v));
        return;
    }
    memmove(v->ptr, v->ptr + n, static_cast<size_t>(len - n));
    vbuf_truncateat(v, v->ptr + (len - n));
}

// Answer texts of inquiries and deletions.
void inquiry_text(vbuf_t *out, bool templates, const char *dest, const char *id)
{
    // A null id and an empty id both count as no id.
    bool has_id = id != nullptr && *id != 0;
    // Plain mode always writes "BUFFERED MESSAGES FOR <dest>", adding ":<id>" only when an id is
    // given. Template mode instead picks between the "is buffered" sentence and the "no messages"
    // sentence.
    if (!templates) {
        vbuf_append(out, "BUFFERED MESSAGES FOR ");
        vbuf_append(out, dest);
        if (has_id) {
            vbuf_appendbyte(out, ':');
            vbuf_append(out, id);
        }
    } else if (has_id) {
        vbuf_append(out, "Message for ");
        vbuf_append(out, dest);
        vbuf_append(out, ", is buffered ");
        vbuf_append(out, id);
    } else {
        vbuf_append(out, "There are no messages for ");
        vbuf_append(out, dest);
        vbuf_append(out, " waiting to be sent");
    }
}

// Status 0 reads as deleted; any other status reads as not deleted. Plain mode appends ":<id>",
// template mode " with timestamp <id>", both only when an id is given.
void delete_text(vbuf_t *out, bool templates, const char *dest, const char *id, int status)
{
    bool has_id = id != nullptr && *id != 0;
    if (!templates) {
        // A failed deletion must not read as a done one.
        vbuf_append(out, status == 0 ? "MESSAGE DELETED " : "MESSAGE NOT DELETED ");
        vbuf_append(out, dest);
        if (has_id) {
            vbuf_appendbyte(out, ':');
            vbuf_append(out, id);
        }
        return;
    }
    vbuf_append(out, "Message for ");
    vbuf_append(out, dest);
    if (has_id) {
        vbuf_append(out, " with timestamp ");
        vbuf_append(out, id);
    }
    vbuf_append(out, status == 0 ? " has been deleted" : " deletion failed");
}

// Tests the UCP_FLAGS2_TEMPLATES bit in the connector's second flags word (index 1). Without a
// connection or a connector, plain texts are used.
bool templates_of(const connectorchild_t *cc)
{
    return cc != nullptr && cc->connector != nullptr &&
           (connector_getflags(cc->connector, 1) & UCP_FLAGS2_TEMPLATES) != 0;
}

// Adapts kwentry_free to the void-pointer free hook that pbuf_init takes, so the entry buffers
// free their own elements.
void free_kwentry(void *e) { kwentry_free(static_cast<kwentry_t *>(e)); }

}  // namespace

// ---------------------------------------------------------------- readers

int ucp_readop(connectorthread_t *ct, const deadline_t *deadline)
{
    // Without a connection, -1 is returned and nothing is read. Otherwise one whole operation is
    // read into a local record, dispatched only when the read gave 0, and destroyed either way.
    // The read's result is passed back unchanged.
    if (ct == nullptr || ct->cc == nullptr)
        return -1;
    ucp_op_t op;
    ucp_op_init(&op);
    int r = ucp_read_operation(ct->cc, &op, deadline);
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s read_operation returned %d\n", __func__, ccname(ct->cc), r);
    if (r == 0)
        ucp_process_and_log(ct, &op);
    ucp_op_destroy(&op);
    return r;
}

// An incremental reader driven by ct->ucp_read_state: hunt for STX, then read the header, then
// read the body. Bytes collect in ct->data_read across calls, and each call finishes at most one
// frame.
int ucp_ct_read_some(connectorthread_t *ct)
{
    if (ct == nullptr || ct->cc == nullptr)
        return -1;
    connectorchild_t *cc = ct->cc;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, ccname(cc));
    vbuf_t *buf = &ct->data_read;
    for (;;) {
        // The header stays in front of the body: the frame is parsed at
        // offsets, only the few header bytes after a late STX ever move.
        int needed = UCP_HEADER_LEN + 1;
        // The STX hunt asks for one byte more than a header. The header state asks for
        // UCP_HEADER_LEN bytes, and the body state for the header plus datalen + 3 body bytes,
        // since the parsed header is still at the front of the buffer.
        if (ct->ucp_read_state == UCP_READ_STATE_READ_HEADER)
            needed = UCP_HEADER_LEN;
        else if (ct->ucp_read_state == UCP_READ_STATE_READ_BODY)
            needed = UCP_HEADER_LEN + ct->ucp_op.header.datalen + 3;
        // A negative result from ct_read_needed ends the call with that result. Whatever the
        // buffer already holds, and the state, stay for the next call.
        int r = ct_read_needed(ct, needed);
        if (r < 0) {
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s returning %d\n", __func__, ccname(cc), r);
            return r;
        }
        // lastop is stamped each time enough bytes for the current state have arrived, not only
        // when a frame completes.
        cc->lastop = time(nullptr);
        switch (static_cast<int>(ct->ucp_read_state)) {
        case UCP_READ_STATE_READ_HEADER:
            // A good header leaves the buffer untouched, so its bytes stay in front of the body. A
            // bad one throws away those UCP_HEADER_LEN bytes and goes back to hunting for STX.
            if (ucp_parse_header(cc, buf->ptr, &ct->ucp_op) == 0) {
                ct->ucp_read_state = UCP_READ_STATE_READ_BODY;
            } else {
                drop_front(buf, UCP_HEADER_LEN);
                ct->ucp_read_state = UCP_READ_STATE_SKIP_UNTIL_STX;
            }
            break;
        case UCP_READ_STATE_READ_BODY: {
            // A body that fails to parse is dropped without an answer. Either way the connection
            // is reset and 0 is returned, so the caller sees one frame consumed.
            int bodylen = ct->ucp_op.header.datalen + 3;
            if (ucp_parse_data(cc, &ct->ucp_op, buf->ptr + UCP_HEADER_LEN, bodylen) == 0)
                ucp_process_and_log(ct, &ct->ucp_op);
            ct_reset(ct);
            return 0;
        }
        default: {
            // Covers the STX hunt and any other state value. The buffer is searched for STX; if
            // none is found, every buffered byte is discarded and -1 is returned. Otherwise
            // everything up to and including the STX is dropped, so the header starts at offset 0.
            auto *stx = static_cast<char *>(memchr(buf->ptr, UCP_STX, static_cast<size_t>(vbuf_length(buf))));
            if (stx == nullptr) {
                vbuf_truncateat(buf, vbuf_notnull(buf));
                return -1;
            }
            drop_front(buf, static_cast<int>(stx - buf->ptr) + 1);
            ct->ucp_read_state = UCP_READ_STATE_READ_HEADER;
            break;
        }
        }
    }
}

// ---------------------------------------------------------------- processing

void ucp_process_and_log(connectorthread_t *ct, ucp_op_t *ucp_op)
{
    // Times the dispatch of one received operation. The profile is named "incoming <operation>",
    // with "_RESP" added for results, followed by " on <connection>". No queue id is passed on.
    profiling_t prof;
    profiling_start(&prof);
    qeid_t *qeid = nullptr;
    ucp_process(ct, ucp_op, qeid);
    vbuf_t name;
    vbuf_init0(&name);
    vbuf_append(&name, "incoming ");
    vbuf_append(&name, ucp_opname(ucp_op->header.operation));
    if (ucp_op->header.o_r == 'R')
        vbuf_append(&name, "_RESP");
    vbuf_append(&name, " on ");
    vbuf_append(&name, ccname(ct->cc));
    profiling_complete(&prof, &name);
    vbuf_freeptr(&name);
}

// Nothing happens without a connection or an operation. Each received operation is logged as
// incoming before dispatch. Only o_r 'O' goes to the operation handlers; any other value is
// treated as a result.
void ucp_process(connectorthread_t *ct, ucp_op_t *ucp_op, qeid_t *qeid)
{
    if (ct == nullptr || ct->cc == nullptr || ucp_op == nullptr)
        return;
    ct_update2(ct, 1);
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s operation=%d\n", __func__, ccname(ct->cc), ucp_op->header.operation);
    ucp_pdudump(ct->cc, ucp_op, 1);
    if (ucp_op->header.o_r == 'O')
        ucp_process_op(ct, ucp_op, qeid);
    else
        ucp_process_resp(ct, ucp_op);
}

// Expects ct->cc to be set. The peer counts as logged on when either the thread's state or the
// connection's state is BOUND and the connector's mode is not 1. Otherwise the answer gets error 4
// and 0 is returned.
int ucp_accept_incoming(connectorthread_t *ct, ucp_op_t *respop)
{
    connectorchild_t *cc = ct->cc;
    bool bound = ct->state == KLVTHREADSTATE_BOUND || cc_getstate(cc) == KLVTHREADSTATE_BOUND;
    if (bound && cc->connector != nullptr && cc->connector->mode != 1)
        return 1;
    ucp_set_response_error(respop, 4, slice_t{0, ""});
    return 0;
}

// Handles log-on (operation 60). Only STYP 1 is served; any other STYP gets error 3. PWD arrives
// hex-encoded and is decoded before the check. For example, 12 hex characters give a 7-byte
// buffer, and hex_decode2's count sets the password's length.
static void handle_login(connectorthread_t *ct, const ucp_op_t *op, ucp_connectorresp_t *resp, bool *refused)
{
    connectorchild_t *cc = ct->cc;
    if (op->field_styp != 1) {
        PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s unsupported STYP %d\n", __func__, ccname(cc), op->field_styp);
        ucp_set_response_error(resp->respop, 3, slice_t{0, ""});
        return;
    }
    int len = vbuf_length(&op->field_pwd);
    std::string pw(static_cast<size_t>(len) / 2 + 1, '\0');
    int n = hex_decode2(vbuf_notnull(&op->field_pwd), pw.data(), len);
    vbuf_t password;
    vbuf_init0(&password);
    vbuf_append2(&password, pw.data(), n);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s login proxy state %d\n", __func__, ccname(cc), ct->proxy_state);
    // A negative check result leaves the answer for later (delayed). A positive one gets error 7
    // and marks the log-on refused. Only 0 goes on to accept.
    int rc = accessuser_login(cc, &op->field_oadc, &password);
    if (rc < 0) {
        resp->delayed = 1;
    } else if (rc > 0) {
        ucp_set_response_error(resp->respop, 7, slice_t{0, ""});
        *refused = true;
    } else {
        // In proxy state 2, the log-on is passed on as a LOGIN entry, and its answer is sent later
        // by ucp_post_login_response. Otherwise it is acknowledged at once. Both accepting paths
        // raise GOT_BIND_REQUEST and update the thread.
        if (ct->proxy_state == 2) {
            QE *qe = qe_create();
            qe_option_replaceint(qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_LOGIN);
            qe_option_replace_vbuf(qe, HUX_KEY_USERNAME, &op->field_oadc);
            qe_option_replace_vbuf(qe, HUX_KEY_PASSWORD, &password);
            proxy_login(cc, qe, op->header.trn,
                        [](connectorchild_t *c, QE *q, int trn) { ucp_post_login_response(c, q, trn); });
            resp->delayed = 1;
        } else {
            resp->respop->a_or_n = 'A';
            // An accepted log-on binds the connection: what follows is served.
            set_threadstate(cc, KLVTHREADSTATE_BOUND);
        }
        csm_handle_event(cc->csm, CSM_EVENT_GOT_BIND_REQUEST, nullptr);
        ct_update(ct);
    }
    // The password is not kept longer than the check needs it.
    memset(pw.data(), 0, pw.size());
    if (password.ptr != nullptr)
        memset(password.ptr, 0, static_cast<size_t>(vbuf_length(&password)));
    vbuf_freeptr(&password);
}

// The answer record carries the received TRN and operation type and is marked as a result.
// resp.respop points at it, so handlers fill it in place.
void ucp_process_op(connectorthread_t *ct, ucp_op_t *ucp_op, qeid_t *qeid)
{
    connectorchild_t *cc = ct->cc;
    const int ot = ucp_op->header.operation;
    const int trn = ucp_op->header.trn;
    ucp_op_t respop;
    ucp_op_init(&respop);
    respop.header = ucp_header_t{trn, 0, 'R', ot};
    ucp_connectorresp_t resp{0, nullptr, &respop};

    // Every type except 31 and 60 is refused with error 4 until the connection is logged on. The
    // refusal is sent at once, and the operation is neither handled nor passed on.
    if (needs_logon(ot) && !ucp_accept_incoming(ct, &respop)) {
        (void)ucp_push_record(ct, &respop, nullptr, 0);
        ucp_op_destroy(&respop);
        return;
    }
    bool refused = false;
    // Submissions (1, 3, 30, 51, 52) are handled only when cc_check_credits gives 0; otherwise
    // they get error 4. Notifications (53) and keep-alives (31) are always acknowledged. Type 57
    // is handled as a submission whose entry is then re-marked as a query answer. An unknown type
    // leaves the answer unset.
    switch (ot) {
    case 1:
    case 3:
    case 30:
    case 51:
    case 52:
        if (cc_check_credits(cc) == 0)
            ucp_handle_submit(ct, ucp_op, &resp);
        else
            ucp_set_response_error(&respop, 4, slice_t{0, ""});
        break;
    case 53:
        ucp_handle_dlr(cc, ucp_op);
        respop.a_or_n = 'A';
        break;
    case 31: respop.a_or_n = 'A'; break;
    case 54: ucp_handle_modify(ct, ucp_op, &resp, trn); break;
    case 55: ucp_handle_inquiry(cc, ucp_op, &resp, trn); break;
    case 56: ucp_handle_delete(cc, ucp_op, &resp, trn); break;
    case 57:
        ucp_handle_submit(ct, ucp_op, &resp);
        if (resp.qe != nullptr)
            qe_option_replaceint(resp.qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_QUERY_RESP);
        break;
    case 60: handle_login(ct, ucp_op, &resp, &refused); break;
    default: break;
    }

    // Runs for every operation, with resp.qe still null when the handler made no entry. The
    // gateway's text goes into the answer's SM field.
    int rc = connector_handle_received(cc, resp.qe, qeid, &respop.field_sm);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s connector_handle_received returned %d for qe `%s'\n", __func__,
                 ccname(cc), rc, resp.qe != nullptr ? qe_id_s(resp.qe) : "");
    // A refusal outranks a delayed answer: error 4, with the result code as SM, is sent now. A
    // delayed answer with no refusal sends nothing here, because a handler or a later callback
    // answers.
    if (rc != 0) {
        // Refused (the gateway has dropped the entry): the peer must hear it.
        resp.qe = nullptr;
        ucp_set_response_error_int(&respop, 4, rc);
    } else if (resp.delayed) {
        ucp_op_destroy(&respop);
        return;
    }
    // Any answer still not set to 'A' or 'N' here, such as one for an unknown type, goes out as
    // error 3.
    if (respop.a_or_n != 'A' && respop.a_or_n != 'N')
        ucp_set_response_error(&respop, 3, slice_t{0, ""});
    (void)ucp_push_record(ct, &respop, nullptr, 0);
    ucp_op_destroy(&respop);
    // For a log-on answered here, only a password refusal pauses one second and idles the
    // connection. Any other log-on answer sent here, error or not, raises BIND_RESPONSE_SENT.
    if (ot == 60) {
        if (refused) {
            xpause(1000);
            cc_setidle(cc);
        } else {
            csm_handle_event(cc->csm, CSM_EVENT_BIND_RESPONSE_SENT, nullptr);
        }
    }
}

// ---------------------------------------------------------------- inquiry and delete

query_master_t *query_master_create(int trn, connectorchild_t *cc, const slice_t source, const slice_t dest)
{
    // The zeroed allocation starts count and hits at 0. source and dest are copied, so the master
    // outlives the caller's buffers. It is released only through query_master_free.
    auto *m = static_cast<query_master_t *>(log_calloc(1, sizeof(query_master_t), __func__));
    m->trn = trn;
    mutex_init(&m->lock);
    vbuf_init0(&m->source);
    vbuf_init0(&m->dest);
    vbuf_append2(&m->source, source.ptr, static_cast<int>(source.len));
    vbuf_append2(&m->dest, dest.ptr, static_cast<int>(dest.len));
    m->cc = cc;
    return m;
}

// Accepts null. The mutex is destroyed too, so the master must be unlocked and no longer used by
// any answer.
void query_master_free(query_master_t *master)
{
    if (master == nullptr)
        return;
    vbuf_freeptr(&master->source);
    vbuf_freeptr(&master->dest);
    mutex_destroy(&master->lock);
    log_free(master, __func__);
}

query_child_t *query_child_create()
{
    auto *c = static_cast<query_child_t *>(log_calloc(1, sizeof(query_child_t), __func__));
    vbuf_init0(&c->messageid);
    return c;
}

// Takes a void pointer so it can serve as an entry's proxydata_free. Its address is also how
// answered_child recognises children created here.
void query_child_free(void *o)
{
    auto *c = static_cast<query_child_t *>(o);
    if (c == nullptr)
        return;
    vbuf_freeptr(&c->messageid);
    log_free(c, __func__);
}

// Builds and routes one inquiry or deletion answer to the peer. If setting the addresses fails,
// the entry is freed and nothing is sent.
static void post_answer(connectorchild_t *cc, const slice_t sourceaddr, const slice_t destaddr, const char *messageid,
                        int msgtype, int status)
{
    QE *qe = qe_create();
    qe_option_replaceint(qe, HUX_KEY_MSGTYPE, msgtype);
    int forced = 0;
    if (connector_setaddresses(cc, qe, sourceaddr, destaddr, &forced) != 0) {
        qe_free0(qe);
        return;
    }
    // The slice has no NUL of its own, so the destination is copied by length; a null pointer
    // becomes an empty string.
    std::string dest(destaddr.ptr != nullptr ? destaddr.ptr : "", destaddr.len);
    const char *id = messageid != nullptr ? messageid : "";
    bool inquiry = msgtype == HUX_MSGTYPE_QUERY_RESP;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG,
                 inquiry ? "%s: %s sending inquiry response for destination %s id %s\n"
                         : "%s: %s sending delete response for destination %s id %s\n",
                 inquiry ? "ucp_post_inquiry_response" : "ucp_post_delete_response", ccname(cc), dest.c_str(), id);
    // Grows with the destination and id instead of cutting at 256 bytes.
    char inline_buf[256];
    vbuf_t text;
    vbuf_initbuf(&text, inline_buf, sizeof inline_buf);
    if (inquiry)
        inquiry_text(&text, templates_of(cc), dest.c_str(), id);
    else
        delete_text(&text, templates_of(cc), dest.c_str(), id, status);
    qe_option_replace2(qe, HUX_KEY_MESSAGE, vbuf_notnull(&text), vbuf_length(&text));
    vbuf_freeptr(&text);
    // Only inquiry answers get flag 0x40, the connection's instance, charcode 3 and a hold of 10
    // ms, with the microseconds carried. For example, tv_usec 995000 becomes 1005000, so tv_sec is
    // raised by one and tv_usec becomes 5000.
    if (inquiry) {
        qe->flags |= 0x40;
        qe_option_replaceint(qe, HUX_KEY_INSTANCE, cc->instance);
        qe_option_replaceint(qe, HUX_KEY_CHARCODE, 3);
        qe->holduntil.tv_usec += 10000;
        if (qe->holduntil.tv_usec >= 1000000) {
            qe->holduntil.tv_sec++;
            qe->holduntil.tv_usec -= 1000000;
        }
    }
    // A nonzero routing result means the entry was not taken, so it is freed here.
    if (connector_routeto(cc, qe, 0, nullptr, nullptr) != 0)
        qe_free0(qe);
}

void ucp_post_inquiry_response(connectorchild_t *cc, const slice_t sourceaddr, const slice_t destaddr,
                               const char *messageid)
{
    post_answer(cc, sourceaddr, destaddr, messageid, HUX_MSGTYPE_QUERY_RESP, 0);
}

// With status 0 the text says deleted; callers pass 27 or a mapped error for a failure.
void ucp_post_delete_response(connectorchild_t *cc, const slice_t sourceaddr, const slice_t destaddr,
                              const char *messageid, int status)
{
    post_answer(cc, sourceaddr, destaddr, messageid, HUX_MSGTYPE_DELETE_RESP, status);
}

// Formats source and destination for a query or deletion; false (answer
// set) when either is refused.
static bool format_addresses(connectorchild_t *cc, const ucp_op_t *op, ucp_connectorresp_t *resp,
                             connector_event_t event, vbuf_t *source, vbuf_t *dest)
{
    // Appends OADC and ADC to the given buffers, which callers pass empty and free on every path.
    // The source is formatted first: a refused source logs the event and gets error 4, a refused
    // destination error 6.
    vbuf_appendbuf(source, &op->field_oadc);
    vbuf_appendbuf(dest, &op->field_adc);
    int forced = 0;
    int err = connector_formatsource(cc, source, HUX_MSGTYPE_QUERY, &forced);
    if (err != 0) {
        connector_log(LOG_LEVEL_INFO, event, cc, logdata_create2(0, err, vbuf_notnull(source)));
        ucp_set_response_error(resp->respop, 4, slice_t{0, ""});
        return false;
    }
    err = connector_formatdest(cc, dest, HUX_MSGTYPE_QUERY);
    if (err != 0) {
        connector_log(LOG_LEVEL_INFO, event, cc, logdata_create2(0, err, vbuf_notnull(dest)));
        ucp_set_response_error(resp->respop, 6, slice_t{0, ""});
        return false;
    }
    return true;
}

// Hands one inquiry to the gateway; false when it was not taken (nothing
// will answer it then).
static bool forward_query_one(connectorchild_t *cc, const modify_arg_t *arg, query_master_t *master,
                              const vbuf_t *messageid)
{
    // Builds a QUERY entry for one message known to another connector, with the keyword as the
    // incoming message id. A child record carries the remote message id and the master. The answer
    // reaches handle_query_response through dlr_post_response.
    QE *qe = qe_create();
    qe_option_replaceint(qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_QUERY);
    qe_option_replace_slice(qe, HUX_KEY_SOURCEADDR, arg->source);
    qe_option_replace_slice(qe, HUX_KEY_DESTADDR, arg->dest);
    if (arg->keyword != nullptr)
        qe_option_replace_vbuf(qe, HUX_KEY_MESSAGEIDIN, arg->keyword);
    query_child_t *child = query_child_create();
    vbuf_appendbuf(&child->messageid, messageid);
    child->master = master;
    qe->proxydata = child;
    qe->proxydata_free = query_child_free;
    qe->dlr_post_response = handle_query_response;
    qe->flags |= 0x40;
    // A refused entry is dropped by the gateway.
    return connector_handle_received(cc, qe, nullptr, nullptr) == 0;
}

// The taken-or-not result is dropped, so callers of this entry point cannot count the answers to
// expect.
void ucp_forward_query(connectorchild_t *cc, const modify_arg_t *arg, query_master_t *master, const vbuf_t *messageid)
{
    (void)forward_query_one(cc, arg, master, messageid);
}

// Completes the master when this was the last awaited answer; called with
// the master locked, returns with it unlocked (and freed when complete).
static void master_answered(query_master_t *m, int ack_operation, bool inquiry)
{
    // count is the number of hand-overs still unanswered. For example, with count 2 the first
    // answer brings it to 1 and only unlocks; the second brings it to 0 and completes. Completion
    // posts the "no messages" text for an inquiry with no hits, then sends the final
    // acknowledgement for the saved TRN with operation 55 or 56.
    if (--m->count > 0) {
        mutex_unlock(&m->lock);
        return;
    }
    if (inquiry && m->hits == 0)
        ucp_post_inquiry_response(m->cc, slice_from_vbuf(&m->source), slice_from_vbuf(&m->dest), nullptr);
    push_reply(m->cc, m->trn, ack_operation);
    mutex_unlock(&m->lock);
    query_master_free(m);
}

// The child record of an answered entry, with its master locked; NULL when
// the entry carries none of ours.
static query_child_t *answered_child(QE *qe, int status, const char *func)
{
    // Only entries whose proxydata_free is query_child_free carry one of these children. The
    // master stays locked on return, and the caller must finish through master_answered, which
    // unlocks it.
    if (qe == nullptr || qe->proxydata == nullptr || qe->proxydata_free != query_child_free)
        return nullptr;
    auto *child = static_cast<query_child_t *>(qe->proxydata);
    query_master_t *m = child->master;
    mutex_lock(&m->lock);
    PDULOG_CCLOG(m->cc, LOG_LEVEL_DEBUG2, "%s: %s qe %s status %d count %d hits %d\n", func, ccname(m->cc), qe_id_s(qe),
                 status, m->count, m->hits);
    return child;
}

void handle_query_response(void *, void *qeobj, hux_status_t status)
{
    auto *qe = static_cast<QE *>(qeobj);
    query_child_t *child = answered_child(qe, status, __func__);
    if (child == nullptr)
        return;
    query_master_t *m = child->master;
    // Only an in-process, queued or relayed status counts as a hit and produces a "buffered"
    // answer with the remote message id. Any other status produces no text of its own.
    if (status == HUX_STATUS_INPROCESS || status == HUX_STATUS_QUEUED || status == HUX_STATUS_RELAYED) {
        m->hits++;
        ucp_post_inquiry_response(m->cc, slice_from_vbuf(&m->source), slice_from_vbuf(&m->dest),
                                  vbuf_notnull(&child->messageid));
    }
    // The child is freed here and detached from the entry, so the entry's own cleanup does not
    // free it a second time.
    query_child_free(child);
    qe->proxydata = nullptr;
    qe->proxydata_free = nullptr;
    master_answered(m, 55, true);
}

void handle_delete_response(void *, void *qeobj, int status)
{
    auto *qe = static_cast<QE *>(qeobj);
    query_child_t *child = answered_child(qe, status, __func__);
    if (child == nullptr)
        return;
    query_master_t *m = child->master;
    // A failed status is mapped to a UCP error code, which is never 0, so the answer reads as not
    // deleted. The entry's post_response, the hook this was reached through, is cleared as well.
    if (status != 0)
        status = ucp_proxied_error(m->cc, status, nullptr);
    ucp_post_delete_response(m->cc, slice_from_vbuf(&m->source), slice_from_vbuf(&m->dest),
                             vbuf_notnull(&child->messageid), status);
    query_child_free(child);
    qe->proxydata = nullptr;
    qe->proxydata_free = nullptr;
    qe->post_response = nullptr;
    master_answered(m, 56, false);
}

// Answers inquiry 55. Each matching local entry is answered at once with its id. Each match
// forwarded to another connector is asked again through the gateway, and the final acknowledgement
// waits for all of those answers.
void ucp_handle_inquiry(connectorchild_t *cc, const ucp_op_t *op, ucp_connectorresp_t *resp, int trn)
{
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s\n", __func__, ccname(cc));
    vbuf_t source, dest;
    vbuf_init0(&source);
    vbuf_init0(&dest);
    if (format_addresses(cc, op, resp, CONNECTOR_EVENT_QUERY, &source, &dest)) {
        std::string note = "sourceaddr=" + str(&source) + ", destaddr=" + str(&dest);
        connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_QUERY, cc, logdata_create2(0, 0, note.c_str()));
        pbuf_t entries, forwarded;
        pbuf_init(&entries, 4, 0, free_kwentry);
        pbuf_init(&forwarded, 4, 0, dlr_messageinfo_free);
        kwstore_query(cc, slice_from_vbuf(&source), slice_from_vbuf(&dest), slice_t{0, ""}, &entries, &forwarded, 0);
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s got %d responses, %d forwarded\n", __func__, ccname(cc), entries.used,
                     forwarded.used);
        query_master_t *m = query_master_create(trn, cc, slice_from_vbuf(&source), slice_from_vbuf(&dest));
        for (int i = 0; i < entries.used; i++) {
            auto *e = static_cast<kwentry_t *>(pbuf_getat(&entries, i));
            if (e != nullptr)
                ucp_post_inquiry_response(cc, slice_from_vbuf(&source), slice_from_vbuf(&dest), vbuf_notnull(&e->id));
        }
        // Counted locally: after the unlock the master may already be gone.
        int asked = 0;
        // The master stays locked while the forwards are handed over. An answer arriving early
        // blocks in answered_child until count holds the full number asked, so count cannot reach
        // 0 too soon.
        mutex_lock(&m->lock);
        modify_arg_t arg{slice_from_vbuf(&op->field_ac),
                         slice_from_vbuf(&source),
                         slice_from_vbuf(&dest),
                         nullptr,
                         nullptr,
                         nullptr};
        for (int i = 0; i < forwarded.used; i++) {
            auto *f = static_cast<dlr_messageinfo_t *>(pbuf_getat(&forwarded, i));
            if (f == nullptr)
                continue;
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s query remote message id %s\n", __func__, ccname(cc),
                         vbuf_notnull(&f->keyword));
            arg.keyword = &f->keyword;
            if (forward_query_one(cc, &arg, m, &f->messageid))
                asked++;
        }
        m->count = asked;
        mutex_unlock(&m->lock);
        // With nothing asked, the acknowledgement goes out now. The "no messages" text is posted
        // only when there were no local entries either. The unused master is then freed.
        if (asked > 0) {
            resp->delayed = 1;
        } else {
            resp->respop->a_or_n = 'A';
            if (entries.used == 0)
                ucp_post_inquiry_response(cc, slice_from_vbuf(&source), slice_from_vbuf(&dest), nullptr);
            query_master_free(m);
        }
        pbuf_destroy(&entries);
        pbuf_destroy(&forwarded);
    }
    vbuf_freeptr(&source);
    vbuf_freeptr(&dest);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s done\n", __func__, ccname(cc));
}

void ucp_handle_delete(connectorchild_t *cc, const ucp_op_t *op, ucp_connectorresp_t *resp, int trn)
{
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s\n", __func__, ccname(cc));
    vbuf_t source, dest;
    vbuf_init0(&source);
    vbuf_init0(&dest);
    if (!format_addresses(cc, op, resp, CONNECTOR_EVENT_DELETE, &source, &dest)) {
        vbuf_freeptr(&source);
        vbuf_freeptr(&dest);
        return;
    }
    std::string ids;
    // MSG holds hex-encoded message ids. The buffer gets half the hex length plus one, and is cut
    // to hex_decode2's count. For example, 8 hex characters give at most 4 id bytes.
    if (vbuf_length(&op->field_msg) > 0) {
        int len = vbuf_length(&op->field_msg);
        ids.assign(static_cast<size_t>(len) / 2 + 1, '\0');
        ids.resize(static_cast<size_t>(hex_decode2(op->field_msg.ptr, ids.data(), len)));
    }
    std::string note = "sourceaddr=" + str(&source) + ", destaddr=" + str(&dest);
    if (!ids.empty())
        note += ", messageid=" + ids;
    connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_DELETE, cc, logdata_create2(0, 0, note.c_str()));

    // One pass per id (blank-separated); without MSG one pass without id.
    std::vector<std::string> list;
    // Splits the ids at blanks and skips empty pieces, so "12  34 " yields "12" and "34". With no
    // ids, one pass runs with an empty id.
    size_t p = 0;
    while (p < ids.size()) {
        size_t q = ids.find(' ', p);
        if (q == std::string::npos)
            q = ids.size();
        if (q > p)
            list.push_back(ids.substr(p, q - p));
        p = q + 1;
    }
    if (list.empty())
        list.emplace_back();
    query_master_t *m = query_master_create(trn, cc, slice_from_vbuf(&source), slice_from_vbuf(&dest));
    int asked = 0;
    // The lock is held across every pass, so no answer can complete the master before all
    // hand-overs are counted.
    mutex_lock(&m->lock);
    for (size_t i = 0; i < list.size(); i++) {
        const std::string &id = list[i];
        if (i + 1 < list.size())
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s next id is `%s'\n", __func__, ccname(cc), list[i + 1].c_str());
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s check message id `%s'\n", __func__, ccname(cc), id.c_str());
        pbuf_t entries, forwarded;
        pbuf_init(&entries, 4, 0, free_kwentry);
        pbuf_init(&forwarded, 4, 0, dlr_messageinfo_free);
        kwstore_query(cc, slice_from_vbuf(&source), slice_from_vbuf(&dest),
                      slice_t{static_cast<uint32_t>(id.size()), id.data()}, &entries, &forwarded, 1);
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s got %d responses and %d forwards\n", __func__, ccname(cc),
                     entries.used, forwarded.used);
        // Each local match is answered as deleted (status 0) with its kw_in. When an id has
        // neither local nor forwarded matches, the peer gets a not-deleted answer (27) for that
        // id.
        for (int k = 0; k < entries.used; k++) {
            auto *e = static_cast<kwentry_t *>(pbuf_getat(&entries, k));
            if (e != nullptr)
                ucp_post_delete_response(cc, slice_from_vbuf(&source), slice_from_vbuf(&dest), vbuf_notnull(&e->kw_in),
                                         0);
        }
        if (entries.used == 0 && forwarded.used == 0)
            ucp_post_delete_response(cc, slice_from_vbuf(&source), slice_from_vbuf(&dest), id.c_str(), 27);
        for (int k = 0; k < forwarded.used; k++) {
            auto *f = static_cast<dlr_messageinfo_t *>(pbuf_getat(&forwarded, k));
            if (f == nullptr)
                continue;
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s forwarding delete request for %s -> %s, keyword `%s' => `%s'\n",
                         __func__, ccname(cc), vbuf_notnull(&source), vbuf_notnull(&dest), id.c_str(),
                         vbuf_notnull(&f->keyword));
            // A DELETE entry per forwarded match: copies of the formatted addresses, the stored
            // keyword as message id, and a child carrying the remote message id. Its answer
            // reaches handle_delete_response through post_response.
            QE *qe = qe_create();
            qe_option_replaceint(qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_DELETE);
            vbuf_t s2, d2;
            vbuf_init0(&s2);
            vbuf_init0(&d2);
            vbuf_appendbuf(&s2, &source);
            vbuf_appendbuf(&d2, &dest);
            connector_setformattedaddresses(cc, qe, &s2, &d2);
            vbuf_freeptr(&s2);
            vbuf_freeptr(&d2);
            qe_option_replace_vbuf(qe, HUX_KEY_MESSAGEID, &f->keyword);
            query_child_t *child = query_child_create();
            vbuf_appendbuf(&child->messageid, &f->messageid);
            child->master = m;
            qe->proxydata = child;
            qe->proxydata_free = query_child_free;
            qe->post_response = handle_delete_response;
            qe->flags |= 0x40;
            // count is raised before the hand-over and lowered again if the gateway refuses it. A
            // refused hand-over gets its own not-deleted answer, since nothing else will answer
            // it.
            m->count++;
            if (connector_handle_received(cc, qe, nullptr, nullptr) != 0) {
                // Not passed on (the gateway dropped it): nothing will answer it.
                m->count--;
                ucp_post_delete_response(cc, slice_from_vbuf(&source), slice_from_vbuf(&dest), id.c_str(), 27);
                continue;
            }
            asked++;
            resp->delayed = 1;
        }
        pbuf_destroy(&entries);
        pbuf_destroy(&forwarded);
    }
    mutex_unlock(&m->lock);
    // Only the local count: after the unlock the master may be gone.
    if (asked == 0) {
        resp->respop->a_or_n = 'A';
        query_master_free(m);
    }
    vbuf_freeptr(&source);
    vbuf_freeptr(&dest);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s done\n", __func__, ccname(cc));
}

// ---------------------------------------------------------------- hook table

void ucp_func_setup(connector_t *connector)
{
    // Fills the connector's hook table for UCP, including the whole-operation reader and the
    // incremental reader. A null connector is left alone.
    if (connector == nullptr)
        return;
    connector->func_login = ucp_login;
    connector->func_send = ucp_send;
    connector->func_readoperation = ucp_readop;
    connector->func_keepalive = ucp_op_mt_alert;
    connector->func_trninfo_init = ucp_trninfo_init;
    connector->func_clear_trn = ucp_clear_trn;
    connector->func_trninfo_free = ucp_trninfo_free;
    connector->func_ct_init = ucp_ct_init;
    connector->func_ct_reset = ucp_ct_reset;
    connector->func_ct_read_some = ucp_ct_read_some;
    connector->func_ct_cleanup = ucp_ct_cleanup;
}

// Registers PROTOCOL_UCP with ucp_func_setup as its setup hook; the two remaining members are left
// null.
const client_engine_t ucp_client_engine{PROTOCOL_UCP, ucp_func_setup, nullptr, nullptr};
