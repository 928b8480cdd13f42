// Raw pass-through, server side: PDUs of a relaying connection go unchanged
// into raw queue entries routed to another connection; responses find their
// way back by sequence number.
#include <cstring>
#include <new>

#include "log.h"
#include "pdulog.h"
#include "qstats.h"
#include "serverhooks.h"
#include "smpp-drv.h"
#include "tcutil.h"

namespace {

// Connection name used as the prefix of every log line in this file.
const char *ctname(const connectorthread_t *ct) { return pdulog_ccname(ct->cc); }

// Only the three bind requests count; outbind and the bind responses do not.
bool is_bind(uint32_t id)
{
    return id == SMPP_BIND_TRANSMITTER || id == SMPP_BIND_RECEIVER || id == SMPP_BIND_TRANSCEIVER;
}

bool is_bind_resp(uint32_t id)
{
    return id == SMPP_BIND_TRANSMITTER_RESP || id == SMPP_BIND_RECEIVER_RESP || id == SMPP_BIND_TRANSCEIVER_RESP;
}

// An empty text is skipped, so an option already on the entry keeps its value instead of being
// replaced by an empty one.
void add_text(QE *qe, int key, const vbuf_t *v)
{
    if (vbuf_length(v) > 0)
        qe_option_replace2(qe, key, vbuf_notnull(v), vbuf_length(v));
}

// Writes a header without body on ct: 0, or the write's negative result.
int write_bare(connectorthread_t *ct, uint32_t command_id, int status, int trn)
{
    // Zero-initialised, so datalen is 0 and both the dump and the push see a header with no body.
    smpp_header_t header{};
    header.command_id = command_id;
    header.command_status = status;
    header.trn = trn;
    // The PDU is logged before it is written, so a write that fails still shows in the PDU log.
    smpp_pdudump2(ct->cc, &header, nullptr, 0, 0);
    return smpp_push_record(ct, &header, nullptr, nullptr);
}

// The same through a temporary working record of the connection.
int write_bare_on(connectorchild_t *cc, uint32_t command_id, int status, int trn)
{
    // A stack record made for this one write and torn down before returning; callers that hold
    // only the connection, such as the unbind response hook, write through it.
    connectorthread_t ct;
    ct_init(&ct, cc, 0);
    int r = write_bare(&ct, command_id, status, trn);
    ct_destroy(&ct);
    return r;
}

// Empties the target first, then appends the source bytes; smpp_op_dup calls it on a freshly
// initialised record.
void copy_text(vbuf_t *to, const vbuf_t *from)
{
    vbuf_init(to);
    vbuf_appendbuf(to, from);
}

}  // namespace

// Deep copy for a queue entry's op_dup hook. The record is built with placement new in log_calloc
// memory, so it must be released by smpp_op_free. Only the text fields listed below are copied;
// the header and every integer field keep the values smpp_op_init gives them. A null op gives
// null.
void *smpp_op_dup(const void *o)
{
    const auto *op = static_cast<const smpp_op_t *>(o);
    if (op == nullptr)
        return nullptr;
    void *mem = log_calloc(1, sizeof(smpp_op_t), __func__);
    auto *copy = new (mem) smpp_op_t();
    smpp_op_init(copy);
    // Pointers to members let one loop copy each of the nineteen text fields; a text field left
    // out of this table stays empty in the copy.
    constexpr vbuf_t smpp_op_t::*texts[] = {
        &smpp_op_t::additional_status_info_text,
        &smpp_op_t::billing_id,
        &smpp_op_t::data,
        &smpp_op_t::destaddr,
        &smpp_op_t::dest_sub_address,
        &smpp_op_t::its_session_info,
        &smpp_op_t::messageid,
        &smpp_op_t::message_payload,
        &smpp_op_t::network_error_code,
        &smpp_op_t::password,
        &smpp_op_t::receipted_message_id,
        &smpp_op_t::schedule_delivery_time,
        &smpp_op_t::service_type,
        &smpp_op_t::shortmessage,
        &smpp_op_t::source_sub_address,
        &smpp_op_t::sourceaddr,
        &smpp_op_t::system_id,
        &smpp_op_t::system_type,
        &smpp_op_t::validity_period,
    };
    for (auto text : texts)
        copy_text(&(copy->*text), &(op->*text));
    return copy;
}

// Reverse of the allocation in smpp_op_dup and smpp_save_op_in_qe: release the fields, run the
// destructor, then hand the memory back to log_free. Null is ignored.
void smpp_op_free(void *o)
{
    auto *op = static_cast<smpp_op_t *>(o);
    if (op == nullptr)
        return;
    smpp_op_destroy(op);
    op->~smpp_op_t();
    log_free(op, __func__);
}

// Stores the 16 header bytes as an entry option. The length field is datalen plus the header
// length, so datalen must already hold the body size; smpp_build_raw_qe sets it just before
// calling.
void smpp_set_pdu_header(const smpp_header_t *header, QE *qe)
{
    vbuf_t bytes;
    vbuf_init0(&bytes);
    smpp_build_header(&bytes, header, header->datalen + SMPP_HEADER_LEN);
    qe_option_replace2(qe, HUX_KEY_SMPP_PDU_HEADER, vbuf_notnull(&bytes), vbuf_length(&bytes));
    vbuf_freeptr(&bytes);
}

// Attaches a parsed copy of op to the entry. Only the header and the raw body are copied, and
// every other field comes from parsing that body again, so the copy reflects the bytes rather than
// any later edits to op's fields. An op already on the entry is first freed through its own
// op_free, and the dup and free hooks are then set to match this allocation.
void smpp_save_op_in_qe(connectorchild_t *cc, QE *qe, const smpp_op_t *op)
{
    void *mem = log_calloc(1, sizeof(smpp_op_t), __func__);
    auto *copy = new (mem) smpp_op_t();
    smpp_op_init(copy);
    copy->header = op->header;
    vbuf_appendbuf(&copy->data, &op->data);
    // An empty body is not parsed; the copy then carries only its header.
    if (vbuf_length(&copy->data) > 0)
        smpp_parse_data(cc, copy);
    if (qe->op != nullptr && qe->op_free != nullptr)
        qe->op_free(qe->op);
    qe->op = copy;
    qe->op_free = smpp_op_free;
    qe->op_dup = smpp_op_dup;
}

// Mirrors selected fields of a parsed op into plain entry options. The command id is stored with
// the response bit cleared, so submit_sm and submit_sm_resp give the same SMSCOP value. Zero or
// negative values count as absent and are skipped; more_messages_to_send also accepts zero.
// Returns 0 when there is no message text, otherwise the result of smpp_set_message.
int smpp_unpack_raw(connectorthread_t *ct, smpp_op_t *op, QE *qe)
{
    qe_option_replaceint(qe, HUX_KEY_SMSCOP, static_cast<int>(op->header.command_id & ~SMPP_RESP));
    if (op->more_messages_to_send >= 0)
        qe_option_replaceint(qe, HUX_KEY_MMS, op->more_messages_to_send);
    if (op->registered_delivery > 0)
        qe_option_replaceint(qe, HUX_KEY_DLR, op->registered_delivery);
    if (op->data_coding > 0)
        qe_option_replaceint(qe, HUX_KEY_DCS, op->data_coding);
    add_text(qe, HUX_KEY_USERNAME, &op->system_id);
    add_text(qe, HUX_KEY_PASSWORD, &op->password);
    add_text(qe, HUX_KEY_SOURCEADDR, &op->sourceaddr);
    add_text(qe, HUX_KEY_DESTADDR, &op->destaddr);
    if (op->interface_version > 0)
        qe_option_replaceint(qe, HUX_KEY_INTERFACEVERSION, op->interface_version);
    // message_payload wins over short_message when both are present.
    slice_t message = smpp_op_message(op);
    if (message.len == 0)
        return 0;
    // 0x40 is the UDH-indicator bit of esm_class; a negative esm_class means unset and passes 0.
    return smpp_set_message(ct, qe, message.ptr, static_cast<int>(message.len),
                            op->esm_class >= 0 ? op->esm_class & 0x40 : 0);
}

// Builds the raw entry for one received PDU: the header bytes and the unchanged body bytes as
// options, a parsed copy of the op, and the extracted plain options. datalen is set from the body
// before the header is encoded, so the stored length field matches the stored body. entryinfo may
// be null, as it is for responses.
QE *smpp_build_raw_qe(connectorthread_t *ct, smpp_op_t *op, proxyentryinfo_t *entryinfo)
{
    QE *qe = qe_create();
    qe_option_replaceint(qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_RAW);
    op->header.datalen = vbuf_length(&op->data);
    smpp_set_pdu_header(&op->header, qe);
    qe_option_replace2(qe, HUX_KEY_SMPP_PDU_BODY, vbuf_notnull(&op->data), vbuf_length(&op->data));
    smpp_save_op_in_qe(ct->cc, qe, op);
    qe->entryinfo = entryinfo;
    smpp_unpack_raw(ct, op, qe);
    return qe;
}

// Handles one PDU from the peer of a relaying connection. Binds, unbinds and enquire_links are
// answered locally or passed to the login and logout path, and a bind response completes a bind
// sent from this side. Other requests are wrapped in a raw entry and queued to a routing target.
// Other responses are matched by sequence number to the request that went out, then written
// directly on the connection that sent it, with the original sequence number restored. Returns 0
// when handled, -1 when no target is found, a status code when a local answer could not be
// written, or the login or logout result.
int smpp_process_raw(connectorthread_t *ct, smpp_op_t *op)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    const uint32_t command = op->header.command_id;
    const int trn = op->header.trn;
    const bool response = (command & SMPP_RESP) != 0;
    // A peer that has not bound gets nothing relayed.
    if (!response && !is_bind(command) && command != SMPP_UNBIND && command != SMPP_ENQUIRE_LINK &&
        cc_getstate(cc) != KLVTHREADSTATE_BOUND) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s refusing op 0x%08x before a bind\n", __func__, ctname(ct), command);
        // The answer echoes the command with the response bit set and status 0x04 (incorrect bind
        // status); 0x04 is returned only when that write fails.
        return write_bare(ct, command | SMPP_RESP, 0x04, trn) < 0 ? 0x04 : 0;
    }
    connector_t *target = nullptr;
    if (is_bind(command)) {
        // interface_version arrives in hex form: 0x34 becomes 3*10+4 = 34.
        cc->interfaceversion = hex2dec(op->interface_version);
        // When the connector flag is set and a limit is configured, a peer asking for a higher
        // version is refused with 0x0D (bind failed) and nothing is relayed. For example, with a
        // limit of 34, a peer sending 0x50 gives 50 > 34 and is refused.
        if (c->interfaceversion > 0 && (ct->connector_flags[1] & 0x40000) &&
            cc->interfaceversion > c->interfaceversion) {
            int r = write_bare(ct, command | SMPP_RESP, 0x0D, trn);
            PDULOG_CCLOG(cc, LOG_LEVEL_INFO,
                         "%s: %s client connected with interfaceversion %d, maximum %d is allowed\n", __func__,
                         ctname(ct), cc->interfaceversion, c->interfaceversion);
            return r < 0 ? 0x0D : 0;
        }
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s saving username `%s' and interfaceversion %d\n", __func__, ctname(ct),
                     vbuf_notnull(&op->system_id), cc->interfaceversion);
        connector_set_username(cc, vbuf_notnull(&op->system_id));
        // The bind type answers the bind; the connection is bound only when
        // the relay's response with status 0 is written.
        cc_setbindtype(cc, command == SMPP_BIND_RECEIVER      ? BINDTYPE_RX
                           : command == SMPP_BIND_TRANSMITTER ? BINDTYPE_TX
                                                              : BINDTYPE_TRX);
        // The entry carries an entryinfo for this connection, and proxy_login receives
        // smpp_post_login_response as the callback that writes the bind response.
        QE *qe = smpp_build_raw_qe(ct, op, proxyentryinfo_create(cc));
        csm_handle_event(cc->csm, CSM_EVENT_GOT_BIND_REQUEST, nullptr);
        return proxy_login(cc, qe, trn, smpp_post_login_response);
    }
    switch (command) {
    // These commands name a message id, so a target is looked up from it; the result is passed on
    // to proxy_nextroutingtarget below as its starting choice.
    case SMPP_QUERY_SM:
    case SMPP_REPLACE_SM:
    case SMPP_CANCEL_SM:
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s cancel message id `%s'\n", __func__, ctname(ct),
                     vbuf_notnull(&op->messageid));
        target = proxy_get_for_messageid(cc, vbuf_notnull(&op->messageid));
        break;
    case SMPP_UNBIND:
        // With a connection state machine, the unbind response is written at once and the logout
        // gets no entry; without one, the raw unbind is handed on and the response goes through
        // the callback.
        if (cc->csm != nullptr) {
            smpp_post_unbind_response(cc, nullptr, trn);
            csm_handle_event(cc->csm, CSM_EVENT_GOT_UNBIND_REQUEST, nullptr);
            return proxy_logout(cc, nullptr, trn, smpp_post_unbind_response);
        }
        return proxy_logout(cc, smpp_build_raw_qe(ct, op, nullptr), trn, smpp_post_unbind_response);
    // enquire_link is answered here and never relayed; a failed write returns 0x0D.
    case SMPP_ENQUIRE_LINK: return write_bare(ct, SMPP_ENQUIRE_LINK_RESP, 0, trn) < 0 ? 0x0D : 0;
    // The reply to a local keep-alive; there is nothing to relay.
    case SMPP_ENQUIRE_LINK_RESP: return 0;
    case SMPP_UNBIND_RESP: return proxy_logout_reply(cc);
    default:
        if (is_bind_resp(command)) {
            const int status = op->header.command_status;
            // The flag is cleared whether the bind was accepted or refused.
            cc_clearproxyflag(cc, 64);
            // Only an accepted bind binds; a refused one leaves the
            // connection as it was.
            if (status == 0) {
                {
                    // threadstate is written only under threadlock; ct->state is this working
                    // record's own copy.
                    mutex_guard_t guard(&cc->threadlock);
                    cc->threadstate = KLVTHREADSTATE_BOUND;
                }
                ct->state = KLVTHREADSTATE_BOUND;
                // An accepted relayed bind is recorded as a transceiver bind, whatever bind was
                // sent.
                cc_setbindtype(cc, BINDTYPE_TRX);
            }
            QE *qe = smpp_build_raw_qe(ct, op, nullptr);
            qe_option_replaceint(qe, HUX_KEY_STATUS, status);
            // The last argument is true when the peer refused the credentials: invalid password
            // (0x0E), invalid system id (0x0F) or invalid system type (0x53).
            proxy_login_reply(cc, qe, status == 0x0E || status == 0x0F || status == 0x53);
            int64_t arg = status;
            csm_handle_event(cc->csm, CSM_EVENT_GOT_BIND_RESPONSE, &arg);
            return 0;
        }
        break;
    }

    int instance = 0;
    bool routed = false;
    proxyentryinfo_t *entryinfo = nullptr;
    if (response) {
        // trnmap maps this connection's outgoing sequence number to a proxytrninfo_t stored by
        // pointer value; the size check skips an entry of any other size.
        if (cc->proxyinfo != nullptr) {
            mutex_guard_t guard(&cc->proxyinfo->lock);
            const int32_t key = trn;
            int size = 0;
            const void *value = tcmapget(cc->proxyinfo->trnmap, &key, sizeof key, &size);
            proxytrninfo_t *info = nullptr;
            // memcpy reads the stored pointer without assuming alignment.
            if (value != nullptr && size == sizeof info)
                memcpy(&info, value, sizeof info);
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s lookup trn %d got infop at %p\n", __func__, ctname(ct), trn,
                         static_cast<void *>(info));
            // A hit marks the response as routed even when entryinfo is null; target then stays
            // null, and the response is dropped below with -1.
            if (info != nullptr) {
                routed = true;
                if (info->entryinfo != nullptr) {
                    target = info->entryinfo->connector;
                    instance = info->entryinfo->instance;
                    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s found trn %d and target %s,%d in trninfo at %p\n",
                                 __func__, ctname(ct), trn, connector_name(target), instance,
                                 static_cast<void *>(info));
                } else {
                    PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s trninfo at %p has entryinfo NULL!\n", __func__,
                                 ctname(ct), static_cast<void *>(info));
                }
                // The peer answered with this side's sequence number, so the request's own number
                // is put back for the originator. The map entry is removed and freed, so a second
                // response with the same number finds nothing and goes through normal routing.
                op->header.trn = info->trn;
                tcmapout(cc->proxyinfo->trnmap, &key, sizeof key);
                proxytrninfo_free(info);
            }
        }
    } else {
        // Each request gets a fresh entryinfo naming this connection as its origin.
        entryinfo = proxyentryinfo_create(cc);
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s creating entryinfo with %s at %p\n", __func__, ctname(ct),
                     connector_name(c), static_cast<void *>(entryinfo));
    }
    QE *qe = smpp_build_raw_qe(ct, op, entryinfo);
    // Requests and unmatched responses go through the routing rules.
    if (!routed)
        target = proxy_nextroutingtarget(cc, qe, &instance, target);
    if (target == nullptr) {
        PDULOG_CCLOG(cc, LOG_LEVEL_INFO, "%s: %s no proxy connector!\n", __func__, ctname(ct));
        qe_free0(qe);
        return -1;
    }
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s command %lx status %x\n", __func__, ctname(ct),
                 static_cast<unsigned long>(command), static_cast<unsigned>(op->header.command_status));
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s created raw qe at %p with data size %d, routing to %s,%d\n", __func__,
                 ctname(ct), static_cast<void *>(qe), vbuf_length(&op->data), connector_name(target), instance);
    if (!response) {
        // Requests are queued with the chosen instance on the entry and counted in both the
        // connector's and this connection's statistics.
        qe_option_replaceint(qe, HUX_KEY_INSTANCE, instance);
        const time_t now = time(nullptr);
        qstats_inc(c->qstats, now);
        qstats_inc(cc->qstats, now);
        connector_addqe_and_log(cc, target, qe, 1025, nullptr);
        return 0;
    }
    // Matched responses skip the queue. They are written at once on the target child, with the
    // restored sequence number and the body unchanged, and dropped if that child cannot be found.
    // The entry served only for routing and is freed in both cases.
    if (connectorchild_t *tcc = connector_getchild(target, instance)) {
        connectorthread_t tct;
        ct_init(&tct, tcc, 0);
        smpp_header_t header = op->header;
        header.datalen = vbuf_length(&op->data);
        smpp_pdudump2(tcc, &header, static_cast<const smpp_op_t *>(qe->op), 0, 0);
        smpp_push_record(&tct, &header, &op->data, nullptr);
        ct_destroy(&tct);
    }
    qe_free0(qe);
    return 0;
}

// Login callback that writes the bind response matching the bind type recorded when the request
// came in. The status comes from the relayed header when the entry carries a full one; otherwise
// it comes from HUX_KEY_STATUS, with 0x08 (system error) as the default. The command id and
// sequence number are always replaced. The entry is freed here, and the state machine is told the
// response was sent whatever the write result. A null connection returns at once.
void smpp_post_login_response(connectorchild_t *cc, QE *qe, int trn)
{
    if (cc == nullptr)
        return;
    const bindtype_t mode = cc->bindtype;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s trn %d for mode %d\n", __func__, pdulog_ccname(cc), trn, mode);
    smpp_op_t respop;
    smpp_op_init(&respop);
    int hlen = 0;
    const char *hbytes = qe_option_get2(qe, HUX_KEY_SMPP_PDU_HEADER, &hlen);
    if (hbytes != nullptr && hlen >= SMPP_HEADER_LEN)
        smpp_parse_header(reinterpret_cast<const unsigned char *>(hbytes), &respop.header);
    else
        respop.header.command_status = qe_option_getint(qe, HUX_KEY_STATUS, 0x08);
    // RX answers bind_receiver, TX answers bind_transmitter, and anything else answers
    // bind_transceiver, mirroring how smpp_process_raw set the bind type.
    const uint32_t bind = mode == BINDTYPE_RX   ? SMPP_BIND_RECEIVER
                          : mode == BINDTYPE_TX ? SMPP_BIND_TRANSMITTER
                                                : SMPP_BIND_TRANSCEIVER;
    respop.header.command_id = bind | SMPP_RESP;
    respop.header.trn = trn;
    smpp_build_login_respop(cc, &respop);
    connectorthread_t ct;
    ct_init(&ct, cc, 0);
    smpp_build_response(cc, &respop);
    int r = smpp_push_record(&ct, &respop.header, &respop.data, nullptr);
    ct_destroy(&ct);
    // The peer is bound once an accepting response is on its way.
    if (respop.header.command_status == 0 && r == 0)
        smpp_bind(cc, bind);
    smpp_op_destroy(&respop);
    qe_free(qe);
    csm_handle_event(cc->csm, CSM_EVENT_BIND_RESPONSE_SENT, nullptr);
}

// Writes an unbind_resp with status 0 that echoes trn, records trn in unbindreceived, then frees
// the entry.
void smpp_post_unbind_response(connectorchild_t *cc, QE *qe, int trn)
{
    if (cc == nullptr)
        return;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s send response with trn %d\n", __func__, pdulog_ccname(cc), trn);
    write_bare_on(cc, SMPP_UNBIND_RESP, 0, trn);
    cc->unbindreceived = trn;
    qe_free(qe);
}
