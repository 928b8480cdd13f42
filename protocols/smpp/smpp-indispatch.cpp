// Every PDU an SMPP connection reads passes through smpp_process: requests
// are answered, responses reported, the bind state recorded. Here too the two
// readers that feed it, the check whether a connection may receive, the
// server side of a bind, and message ids from hexadecimal.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "connectorresp.h"
#include "log.h"
#include "pdulog.h"
#include "profiling.h"
#include "serverhooks.h"
#include "smpp-drv.h"
#include "zuvdir.h"

namespace {

// Gives the connection's name for log lines by asking pdulog for the name of the thread's
// connector child.
const char *ctname(const connectorthread_t *ct) { return pdulog_ccname(ct->cc); }

// Returns the value of one hexadecimal digit in either case, or -1 for any other character, so
// callers can use a negative result as a stop or reject signal.
int hexdigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Sets the child's thread state under its threadlock, so other threads never read a half-changed
// state.
void set_state(connectorchild_t *cc, thread_state_t state)
{
    mutex_guard_t guard(&cc->threadlock);
    cc->threadstate = state;
}

// The bind response of a connection that serves its peer is out of place;
// on a client connection it records the outcome of the bind.
void handle_bind_response(connectorthread_t *ct, smpp_op_t *op)
{
    // A nonzero command_status is a refused bind. A proxied connection then just returns to idle,
    // while a plain client connection reports a login error carrying that status.
    connectorchild_t *cc = ct->cc;
    const int status = op->header.command_status;
    if (status != 0) {
        if (ct->proxy_state != 0) {
            ct->reader_state = KLVTHREADSTATE_IDLE;
            cc_setreaderstate(cc, KLVTHREADSTATE_IDLE);
            cc_setidle(cc);
        } else {
            connector_connect_error(cc, nullptr, CONNECTOR_EVENT_LOGIN, 0, status);
        }
    } else {
        // The bind is recorded using the response's own command id, and the thread is marked
        // bound, so later calls to smpp_can_receive pass their bound check.
        smpp_bind(cc, op->header.command_id);
        ct->state = KLVTHREADSTATE_BOUND;
        // The peer's system id replaces the stored one only when the response carries a non-empty
        // one; otherwise the previous value is kept.
        if (vbuf_length(&op->system_id) > 0) {
            vbuf_init(&cc->systemid);
            vbuf_appendbuf(&cc->systemid, &op->system_id);
        }
        connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_LOGIN, cc, logdata_create2(0, 0, vbuf_notnull(&op->system_id)));
        // A successful bind clears the count of failed connects.
        cc->failedconnects = 0;
    }
    // The queue lock covers both the debug line and the swap of cc->qe, so no other thread sees
    // the pending entry while it is being detached.
    mutex_guard_t guard(&cc->queuelock);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s logged in, cc->qe at %p proxy_state %d\n", __func__, ctname(ct),
                 static_cast<void *>(cc->qe), ct->proxy_state);
    if (ct->proxy_state != 0) {
        // On a proxied connection, any queue entry waiting for this bind is taken out of cc->qe,
        // deleted from the connector queue and freed. A fresh entry carrying only the bind status
        // is then sent back through proxy_login_reply, on success and on failure alike.
        QE *pending = cc->qe;
        cc->qe = nullptr;
        if (pending != nullptr) {
            connector_queue_delete(cc, pending);
            qe_free(pending);
        }
        QE *reply = qe_create();
        qe_option_replaceint(reply, HUX_KEY_STATUS, status);
        proxy_login_reply(cc, reply, 0);
    }
    // The bind status is always kept as the child's reason; a successful bind stores 0.
    cc->reason = status;
}

}  // namespace

// Decides whether a message PDU may be accepted on this connection. Note that it can also change
// state, because an outstanding client bind is completed here as a side effect.
bool smpp_can_receive(connectorthread_t *ct)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    // A client connection whose bind is outstanding takes the first message
    // as its answer; a connection serving its peer binds only by a request.
    if (ct->state == KLVTHREADSTATE_CONNECTED && cc->bind_op_sent >= 0 && c->type != CONNECTOR_TYPE_IN) {
        smpp_bind(cc, static_cast<uint32_t>(cc->bind_op_sent));
        ct->state = KLVTHREADSTATE_BOUND;
        csm_handle_event(cc->csm, CSM_EVENT_GOT_BIND_RESPONSE, nullptr);
    }
    bool ret = false;
    // Once bound, an incoming connector accepts unless the bind is receiver-only, and an outgoing
    // connector accepts unless it is transmitter-only. Any other connector type accepts. Child
    // flag 0x80 refuses in every case.
    if (ct->state == KLVTHREADSTATE_BOUND) {
        const bindtype_t type = cc->bindtype;
        if (c->type == CONNECTOR_TYPE_IN)
            ret = type != BINDTYPE_RX;
        else if (c->type == CONNECTOR_TYPE_OUT)
            ret = type != BINDTYPE_TX;
        else
            ret = true;
        if (cc_getflags(cc) & 0x80)
            ret = false;
    }
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s connector mode %d ct->bindtype %d flags 0x%02x => ret %d\n", __func__,
                 ctname(ct), c->mode, cc->bindtype, cc_getflags(cc), ret ? 1 : 0);
    return ret;
}

// Performs the server side of a bind request and returns the status for the bind response. The
// third argument is not used.
int smpp_do_login(connectorchild_t *cc, smpp_op_t *op, smpp_op_t *)
{
    connector_t *c = cc->connector;
    // A second bind on a connection that is already bound is refused with 0x05 before any field is
    // read.
    if (cc_getstate(cc) == KLVTHREADSTATE_BOUND)
        return 0x05;
    // interface_version arrives as a hex value. For example, 0x34 is stored as 52 and is then
    // compared with the connector's own interfaceversion.
    cc->interfaceversion = hex2dec(op->interface_version);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s bind version %d\n", __func__, pdulog_ccname(cc), cc->interfaceversion);
    // The version ceiling applies only when the connector has a positive interfaceversion and
    // connector flag 0x40000 is set.
    if (c->interfaceversion > 0 && (connector_getflags(c, 1) & 0x40000) && cc->interfaceversion > c->interfaceversion) {
        PDULOG_CCLOG(cc, LOG_LEVEL_INFO, "%s: %s client connected with interfaceversion %d, maximum %d is allowed\n",
                     __func__, pdulog_ccname(cc), cc->interfaceversion, c->interfaceversion);
        return 0x0D;
    }
    // When accessuser_login rejects the system id and password, the child is set idle and the bind
    // is refused with 0x0E.
    if (accessuser_login(cc, &op->system_id, &op->password) != 0) {
        cc_setidle(cc);
        return 0x0E;
    }
    // On success the bind type comes from the request's command id, and the connection state
    // machine learns that a bind request arrived.
    smpp_bind(cc, op->header.command_id);
    csm_handle_event(cc->csm, CSM_EVENT_GOT_BIND_REQUEST, nullptr);
    return 0;
}

int smpp_handle_login(connectorchild_t *cc, smpp_op_t *op, connectorresp_t *resp)
{
    auto *respop = static_cast<smpp_op_t *>(resp->respop);
    // The status is stored in the response before smpp_build_login_respop runs, so the builder
    // sees the outcome. The same value is also returned to smpp_process.
    respop->header.command_status = smpp_do_login(cc, op, respop);
    smpp_build_login_respop(cc, respop);
    return respop->header.command_status;
}

// Rewrites a hexadecimal message id, held in messageid, as decimal text. An empty id is left
// untouched.
void smpp_hex_to_decimal(connectorthread_t *ct, vbuf_t *messageid)
{
    const int len = vbuf_length(messageid);
    if (len == 0)
        return;
    connectorchild_t *cc = ct->cc;
    const char *text = vbuf_notnull(messageid);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s hex decoding `%s', with length %d\n", __func__, ctname(ct), text, len);
    // Ids shorter than 16 characters hold at most 15 hex digits, or 60 bits, so they fit in a
    // uint64_t. For example, "1A" becomes "26", and "12G4" stops at G and becomes "18".
    if (len < 16) {
        // Up to the first character that is not a hexadecimal digit.
        uint64_t value = 0;
        for (int i = 0; i < len && hexdigit(text[i]) >= 0; i++)
            value = value * 16 + static_cast<uint64_t>(hexdigit(text[i]));
        char buf[24];
        snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
        vbuf_init(messageid);
        vbuf_append(messageid, buf);
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s decoded into `%s'\n", __func__, ctname(ct), buf);
        return;
    }
    // From 16 characters on, the id must consist only of hex digits and be no longer than 32,
    // which is 128 bits. Anything else is left as it is and a warning is logged.
    bool hex = len <= 32;
    for (int i = 0; hex && i < len; i++)
        hex = hexdigit(text[i]) >= 0;
    if (!hex) {
        PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s cannot hex decode `%s', it is too long\n", __func__, ctname(ct),
                     text);
        return;
    }
    unsigned __int128 value = 0;
    for (int i = 0; i < len; i++)
        value = value * 16 + static_cast<unsigned>(hexdigit(text[i]));
    // Digits come out lowest first.
    char digits[48];
    int n = 0;
    // do/while writes at least one digit, so an all-zero id becomes "0". 2^128 has 39 decimal
    // digits, which fits in digits[48].
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    // The digits are put back in reading order in a separate buffer before messageid is emptied
    // and refilled from it.
    vbuf_t decimal;
    vbuf_init0(&decimal);
    while (n > 0)
        vbuf_appendbyte(&decimal, digits[--n]);
    vbuf_init(messageid);
    vbuf_appendbuf(messageid, &decimal);
    vbuf_freeptr(&decimal);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s decoded 128 bits into `%s'\n", __func__, ctname(ct),
                 vbuf_notnull(messageid));
}

// Handles one parsed PDU. Requests are answered here unless the answer is delayed, responses are
// passed to connector_handle_response, and any state-machine event is raised last. Returns the
// result of pushing the response, 0 when none was pushed, or -1 for a skipped request.
int smpp_process(connectorthread_t *ct, smpp_op_t *op, qeid_t *id)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    const uint32_t command = op->header.command_id;
    const int trn = op->header.trn;
    const bool request = (command & SMPP_RESP) == 0;
    ct_update2(ct, 1);
    // Proxy flags are read only on a proxied connection; on other connections they count as 0.
    const int proxyflags = ct->proxy_state != 0 ? cc_getproxyflags(cc) : 0;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s cmd=0x%08lx trn=%d status=%d proxy state %d proxyinfo flags 0x%02x\n",
                 __func__, ctname(ct), static_cast<unsigned long>(command), trn, op->header.command_status,
                 ct->proxy_state, proxyflags);
    smpp_pdudump(cc, &op->header, op, 1);
    // While proxy flags 0x100 or 0x80 are set, incoming requests are dropped without any answer.
    if (request && (proxyflags & 0x180)) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s proxy shutting down, skipping this\n", __func__, ctname(ct));
        return -1;
    }
    // Proxy flag 0x8 hands the PDU to smpp_process_raw and bypasses all handling below.
    if (proxyflags & 0x8)
        return smpp_process_raw(ct, op);

    smpp_op_t respop;
    smpp_op_init(&respop);
    respop.header.trn = trn;
    respop.header.command_id = command | SMPP_RESP;
    // The connector's clear mask removes esm_class bits before any handler sees them. A negative
    // esm_class is left alone.
    if (c->esmclass_clearmask != 0 && op->esm_class >= 0)
        op->esm_class &= ~c->esmclass_clearmask;
    connectorchild_t *proxycc = connector_getmyproxycc(cc);
    connectorresp_t resp{0, nullptr, &respop};
    const bool bound = ct->state == KLVTHREADSTATE_BOUND;
    int status = 0;
    int response_status = 0;
    csm_event_t event = CSM_EVENT_NONE;
    int eventarg = 0;
    void *eventargp = nullptr;

    // status is the value sent back in the response; 0x04 is what a request receives on a
    // connection that is not bound.
    switch (command) {
    case SMPP_BIND_RECEIVER:
    case SMPP_BIND_TRANSMITTER:
    case SMPP_BIND_TRANSCEIVER:
        status = smpp_handle_login(cc, op, &resp);
        if (status == 0)
            event = CSM_EVENT_BIND_RESPONSE_SENT;
        break;
    case SMPP_QUERY_SM: status = bound ? smpp_handle_query(cc, op, &resp) : 0x04; break;
    case SMPP_SUBMIT_SM:
    case SMPP_DELIVER_SM:
    case SMPP_DATA_SM:
        if (!smpp_can_receive(ct))
            status = 0x04;
        else if (op->esm_class >= 0 && (op->esm_class & 0x3C))
            status = smpp_handle_dlr(ct, op, &resp, proxycc);
        else if (cc_check_credits(cc) != 0)
            status = 0x08;
        else
            status = smpp_handle_submit(ct, op, &resp, proxycc);
        break;
    case SMPP_REPLACE_SM: {
        bool wantdlr = false;
        // The value smpp_handle_replace writes into wantdlr is not used afterwards.
        status = bound ? smpp_handle_replace(ct, op, &wantdlr) : 0x04;
        break;
    }
    case SMPP_CANCEL_SM: status = bound ? smpp_handle_cancel(cc, op) : 0x04; break;
    case SMPP_ENQUIRE_LINK: status = bound ? 0 : 0x04; break;
    case SMPP_UNBIND:
        connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_LOGOUT, cc, nullptr);
        event = CSM_EVENT_GOT_UNBIND_REQUEST;
        break;
    case SMPP_ALERT_NOTIFICATION:
    case SMPP_REPLACE_SM_RESP:
    case SMPP_CANCEL_SM_RESP:
    case SMPP_ENQUIRE_LINK_RESP:
    case SMPP_GENERIC_NACK: break;
    case SMPP_BIND_RECEIVER_RESP:
    case SMPP_BIND_TRANSMITTER_RESP:
    case SMPP_BIND_TRANSCEIVER_RESP:
        // A bind response on an incoming connector is logged and reported as a login error with
        // status 3. The function then returns at once, so the response is not reported and no
        // event is raised.
        if (c->type == CONNECTOR_TYPE_IN) {
            PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s Invalid bind response from IP %s.\n", __func__, ctname(ct),
                         cc->remoteip != nullptr ? cc->remoteip : "");
            connector_connect_error(cc, nullptr, CONNECTOR_EVENT_LOGIN, 0, 3);
            smpp_op_destroy(&respop);
            return 0;
        }
        handle_bind_response(ct, op);
        event = CSM_EVENT_GOT_BIND_RESPONSE;
        // The event receives a pointer to the bind status held in eventarg, which stays valid
        // until csm_handle_event runs at the end.
        eventarg = op->header.command_status;
        eventargp = &eventarg;
        break;
    case SMPP_QUERY_SM_RESP: response_status = smpp_statustohux(op->message_state); break;
    case SMPP_SUBMIT_SM_RESP:
    case SMPP_DELIVER_SM_RESP:
    case SMPP_DATA_SM_RESP:
        // Connector flag 0x400000 converts hex message ids before connector_handle_response
        // receives them as the smscid.
        if (ct->connector_flags[0] & 0x400000)
            smpp_hex_to_decimal(ct, &op->messageid);
        break;
    case SMPP_UNBIND_RESP:
        // An unbind answer drops the reader back to idle, returns the thread and child state to
        // connected, and sets the abort flag.
        ct->reader_state = KLVTHREADSTATE_IDLE;
        cc_setreaderstate(cc, KLVTHREADSTATE_IDLE);
        ct->state = KLVTHREADSTATE_CONNECTED;
        set_state(cc, KLVTHREADSTATE_CONNECTED);
        cc_setflags(cc, CC_FLAG_ABORT);
        event = CSM_EVENT_GOT_UNBIND_RESPONSE;
        break;
    default:
        // An unknown request is answered with generic_nack: status 0x02 when its length exceeds
        // SMPP_MAX_BODY, otherwise 0x03. Because the cast is unsigned, a negative datalen counts
        // as oversized.
        if (request) {
            respop.header.command_id = SMPP_GENERIC_NACK;
            status = static_cast<uint32_t>(op->header.datalen) > SMPP_MAX_BODY ? 0x02 : 0x03;
        }
        // Any unknown PDU longer than SMPP_MAX_DRAIN, whether request or response, aborts the
        // connection and raises a fatal read event.
        if (static_cast<uint32_t>(op->header.datalen) > SMPP_MAX_DRAIN) {
            cc_setflags(cc, CC_FLAG_ABORT);
            event = CSM_EVENT_READ_FATAL;
        }
        break;
    }

    // A message that made a queue entry goes to the gateway.
    if (resp.qe != nullptr) {
        QE *qe = resp.qe;
        // With a proxy child the answer is delayed. The entry carries the command and trn so that
        // smpp_post_response can answer it later.
        if (proxycc != nullptr) {
            resp.delayed = 1;
            qe->proxydata = smpp_pd_create(cc, static_cast<int>(command), trn);
            qe->proxydata_free = smpp_pd_free;
            qe->post_response = smpp_post_response;
        }
        char idbuf[64] = "";
        // If merge_in_add returns nonzero, the entry is not passed to connector_handle_received,
        // and the id it wrote into idbuf is returned instead.
        if (merge_in_add(ct, qe, idbuf) == 0) {
            qeid_t qid{};
            int r = connector_handle_received(cc, qe, &qid, &respop.additional_status_info_text);
            if (r == 0) {
                if (id != nullptr)
                    *id = qid;
                if (proxycc == nullptr)
                    smpp_add_message_id(ct, qid.id, qid.id_s, &respop);
            } else {
                // Maps the gateway's refusal to an SMPP status. For example, r=11 or r=20 gives
                // 0x45, r=19 gives 0x62, and any other nonzero r gives 0x14.
                status = r == 11 || r == 20 ? 0x45 : r == 19 ? 0x62 : 0x14;
                // Nothing will answer a refused message later.
                resp.delayed = 0;
            }
        } else if (proxycc == nullptr) {
            smpp_add_message_id(ct, strtoll(idbuf, nullptr, 10), idbuf, &respop);
        }
    }

    int r = 0;
    if (!request) {
        // A response's message id is passed on as the smscid. The last argument is true only for
        // unbind_resp.
        slice_t smscid{static_cast<uint32_t>(vbuf_length(&op->messageid)), vbuf_notnull(&op->messageid)};
        connector_handle_response(ct, trn, static_cast<int>(command & ~SMPP_RESP), op->header.command_status, smscid,
                                  response_status, vbuf_notnull(&op->additional_status_info_text),
                                  command == SMPP_UNBIND_RESP);
    } else if (!resp.delayed && command != SMPP_ALERT_NOTIFICATION) {
        respop.header.command_status = status;
        smpp_build_response(cc, &respop);
        r = smpp_push_record(ct, &respop.header, &respop.data, nullptr);
    }
    // The unbind trn is recorded only after the unbind response has been pushed.
    if (command == SMPP_UNBIND)
        cc->unbindreceived = trn;
    // Events are raised after the response is pushed, so for example BIND_RESPONSE_SENT follows
    // the actual response.
    if (event != CSM_EVENT_NONE)
        csm_handle_event(cc->csm, event, eventargp);
    smpp_op_destroy(&respop);
    return r;
}

// Runs smpp_process under profiling. A line naming the operation, plus the message id when one was
// assigned, is recorded only on success and only when profiling is enabled.
int smpp_process_and_log(connectorthread_t *ct, smpp_op_t *op)
{
    profiling_t prof{};
    profiling_start(&prof);
    qeid_t id{};
    int r = smpp_process(ct, op, &id);
    if (r == 0 && profiling_enabled) {
        char line[160];
        snprintf(line, sizeof line, "incoming %s (0x%08x) on %s", smpp_opname(op->header.command_id),
                 op->header.command_id, ctname(ct));
        vbuf_t text;
        vbuf_init0(&text);
        vbuf_append(&text, line);
        // id starts zeroed and is filled only for an accepted message, so an empty id_s means no
        // message was created.
        if (id.id_s[0] != '\0') {
            vbuf_append(&text, " with message ");
            vbuf_append(&text, id.id_s);
        }
        profiling_complete(&prof, &text);
        vbuf_freeptr(&text);
    }
    return r;
}

// Reads one whole PDU with a deadline and processes it. A negative read result is returned as it
// is.
int smpp_read_and_process(connectorthread_t *ct, smpp_op_t *op, const deadline_t *deadline)
{
    connectorchild_t *cc = ct->cc;
    int r = smpp_read_operation(cc, op, deadline);
    if (r == 0)
        return smpp_process_and_log(ct, op);
    if (r < 0)
        return r;
    // A body too long to take: answered by a generic_nack (the reader left
    // command id 0) with the reader's result as status.
    smpp_pdudump(cc, &op->header, op, 1);
    smpp_header_t header = op->header;
    header.command_id |= SMPP_RESP;
    header.command_status = r;
    header.datalen = 0;
    smpp_pdudump2(cc, &header, nullptr, 0, 0);
    return smpp_push_record(ct, &header, nullptr, nullptr);
}

// Owns the PDU for the length of one read, and destroys it whatever the result.
int smpp_readop(connectorthread_t *ct, const deadline_t *deadline)
{
    if (ct == nullptr || ct->cc == nullptr)
        return -1;
    smpp_op_t op;
    smpp_op_init(&op);
    int r = smpp_read_and_process(ct, &op, deadline);
    smpp_op_destroy(&op);
    return r;
}

// Incremental reader driven by reading_header and bytes_wanted. A negative read result returns
// with that state left in place, so the next call resumes at the header or at the body.
int smpp_ct_read_some(connectorthread_t *ct)
{
    if (ct == nullptr || ct->cc == nullptr)
        return -1;
    connectorchild_t *cc = ct->cc;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s bytes wanted for the %s: %d currently we have: %d\n", __func__,
                 ctname(ct), ct->reading_header ? "header" : "body", ct->bytes_wanted, vbuf_length(&ct->data_read));
    int r = ct_read_needed(ct, ct->bytes_wanted);
    if (r < 0)
        return r;
    smpp_op_t *op = &ct->smpp_op;
    if (ct->reading_header) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(vbuf_notnull(&ct->data_read));
        smpp_parse_header(bytes, &op->header);
        // The length is decoded big-endian straight from the first four bytes. For example, 00 00
        // 01 00 is 256.
        const uint32_t command_length =
            (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s len=%d command=0x%08x status=%d trn=%d\n", __func__, ctname(ct),
                     op->header.datalen, op->header.command_id, op->header.command_status, op->header.trn);
        if (command_length < SMPP_HEADER_LEN) {
            PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s command_length %u, closing the connection\n", __func__,
                         ctname(ct), command_length);
            return -2;
        }
        // A command id beyond SMPP_MAX_COMMAND, once the response bit is ignored, is taken to mean
        // the byte stream has lost its framing.
        if ((op->header.command_id & ~SMPP_RESP) > SMPP_MAX_COMMAND) {
            PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s possibly out of sync, closing the connection\n", __func__,
                         ctname(ct));
            return -2;
        }
        const uint32_t body = command_length - SMPP_HEADER_LEN;
        if (body > static_cast<uint32_t>(SMPP_MAX_BODY)) {
            // Never buffered: answered, then the connection ends.
            smpp_pdudump(cc, &op->header, nullptr, 1);
            smpp_header_t nack{};
            nack.command_id = SMPP_GENERIC_NACK;
            nack.command_status = 0x02;
            nack.trn = op->header.trn;
            smpp_pdudump2(cc, &nack, nullptr, 0, 0);
            smpp_push_record(ct, &nack, nullptr, nullptr);
            return -2;
        }
        // The header bytes are dropped from data_read, so the buffer then holds only body bytes.
        vbuf_truncateat(&ct->data_read, vbuf_notnull(&ct->data_read));
        ct->reading_header = false;
        ct->bytes_wanted = static_cast<int>(body);
        cc->lastop = time(nullptr);
        // An empty body skips a second read and goes straight on to processing.
        if (body > 0) {
            r = ct_read_needed(ct, ct->bytes_wanted);
            if (r < 0)
                return r;
        }
    }
    // The next call starts at a header again, whatever happens below.
    ct->reading_header = true;
    ct->bytes_wanted = SMPP_HEADER_LEN;
    if (op->header.datalen > 0) {
        // The body moves into op->data and data_read is emptied before parsing. A parse failure
        // resets the thread and closes the connection.
        vbuf_init(&op->data);
        vbuf_appendbuf(&op->data, &ct->data_read);
        vbuf_truncateat(&ct->data_read, vbuf_notnull(&ct->data_read));
        r = smpp_parse_data(cc, op);
        if (r != 0) {
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s smpp_parse_data returned %d parsing op 0x%08x\n", __func__,
                         ctname(ct), r, op->header.command_id);
            ct_reset(ct);
            return -2;
        }
    }
    cc->lastop = time(nullptr);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s processing op 0x%08x\n", __func__, ctname(ct), op->header.command_id);
    // The result of processing is ignored, and each PDU frees its op state through ct_reset.
    smpp_process_and_log(ct, op);
    ct_reset(ct);
    return 0;
}
