// The OIS driver of a connector: message texts escaped and packed, the
// builders of submissions and deliveries, log-in, the push of one PDU, and
// reading and dispatching what the peer sends.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "connectorresp.h"
#include "connectorthread.h"
#include "gsmchar.h"
#include "io.h"
#include "log.h"
#include "ois.h"
#include "pdulog.h"
#include "opprofile.h"
#include "prototime.h"
#include "serverhooks.h"
#include "util.h"
#include "zuvdir.h"

namespace {

// The child's name, used as the prefix of this driver's log messages.
const char *ctname(const connectorthread_t *ct) { return pdulog_ccname(ct->cc); }

// Fourteen zero digits, the filler for accept and invoke times, matching the 14-byte time fields
// of the encoder.
constexpr char OIS_NO_TIME[] = "00000000000000";

// Sets the state through cc_setstate and also mirrors it in threadstate under threadlock, so code
// reading threadstate under that lock sees the change.
void set_state(connectorchild_t *cc, thread_state_t state)
{
    cc_setstate(cc, state);
    mutex_lock(&cc->threadlock);
    cc->threadstate = state;
    mutex_unlock(&cc->threadlock);
}

// A connector with a user name serves messages only on a connection that
// logged in (either way round).
bool login_required(connectorthread_t *ct)
{
    // True when a user name is configured and neither the thread nor the child is bound yet;
    // ois_process then refuses messages with result 1 until a LOGIN succeeds.
    return connector_option_get_slice(ct->cc->connector, HUX_KEY_USERNAME).len > 0 &&
           ct->state != KLVTHREADSTATE_BOUND && cc_getstate(ct->cc) != KLVTHREADSTATE_BOUND;
}

void hexdump(const ois_op_t *op, const vbuf_t *pdu)
{
    // Without password hiding, or for any operation but LOGIN, the encoded PDU is dumped
    // unchanged.
    if (!hide_passwords || op->header.zuv_op != OIS_LOGIN) {
        xpdudump("ois_push_op", vbuf_notnull(pdu), vbuf_length(pdu));
        return;
    }
    // The password ends the LOGIN body.
    std::string shown(vbuf_notnull(pdu), static_cast<size_t>(vbuf_length(pdu)));
    // Masks the last bytes of a copy only; the count is capped by the body size, so a password
    // longer than the encoded body cannot reach into the header. A 6-byte password turns the final
    // 6 bytes into asterisks.
    size_t n = std::min(shown.size() - OIS_HEADER_LEN, static_cast<size_t>(vbuf_length(&op->password)));
    std::fill(shown.end() - static_cast<long>(n), shown.end(), '*');
    xpdudump("ois_push_op", shown.data(), static_cast<int>(shown.size()));
}

// Builders share all but their operation and a few fields.
int build_common(connectorthread_t *ct, ois_op_t *op, qepdu_t *qepdu, int operation, int encode, std::string *udh)
{
    // The UDH is generated into header; a message with neither text nor UDH is refused with
    // OIS_REFUSED_MESSAGE before any field of op is set.
    vbuf_t header;
    vbuf_init0(&header);
    if (qepdu->udh != nullptr)
        udh_generate(qepdu->udh, &header);
    if (vbuf_length(&qepdu->msg) == 0 && vbuf_length(&header) == 0) {
        vbuf_freeptr(&header);
        return OIS_REFUSED_MESSAGE;
    }
    // The caller receives the raw UDH bytes in *udh.
    udh->assign(vbuf_notnull(&header), static_cast<size_t>(vbuf_length(&header)));
    op->header.operation = static_cast<char>(operation);
    op->header.zuv_op = operation;
    // UDH and text go into sm_text together, escaped and packed into septets when encode is set.
    ois_set_message(op, &header, &qepdu->msg, encode);
    vbuf_freeptr(&header);
    connector_t *c = ct->cc->connector;
    // Direction 1 fills the destination (msisdn), direction 0 the source (orig_addr).
    ois_set_address(op, c, qepdu->qe, 1, &qepdu->destaddr);
    ois_set_address(op, c, qepdu->qe, 0, &qepdu->sourceaddr);
    op->dcs = static_cast<uint8_t>(qe_calculate_dcs(ct, qepdu->qe, qepdu->charcode));
    op->protocol_id = static_cast<int16_t>(connector_getprotocolid(c, qepdu->qe, 0));
    return 0;
}

// Keeps the low 31 bits of the queue entry's id, so the reference is never negative as a signed
// 32-bit value; id 0x80000005 gives 5.
uint32_t reference_of(const qepdu_t *qepdu) { return static_cast<uint32_t>(qe_id_i(qepdu->qe) & 0x7FFFFFFF); }

int build_submit(connectorthread_t *ct, ois_op_t *op, qepdu_t *qepdu, int operation)
{
    std::string udh;
    int r = build_common(ct, op, qepdu, operation, 0, &udh);
    if (r != 0)
        return r;
    op->dup_msg_behavior = 2;
    op->sme_ref_no = reference_of(qepdu);
    op->priority = static_cast<int8_t>(connector_getpriovalue(ct->cc, qepdu->qe, 1, 0));
    ois_set_vp(op, ct->cc->connector, qepdu->qe);
    // A status report is requested (255) whenever the entry asks for any delivery report.
    op->status_report_request = qepdu->dlr >= 1 ? 255 : 0;
    op->submission_options = static_cast<int16_t>(ois_calc_submissionoptions(qepdu));
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- texts

void ois_encode_message(vbuf_t *out, const vbuf_t *in)
{
    // Maps every byte into printable ASCII: 0-31 become '^' plus b+64 (0x0A gives "^J"); the four
    // escape characters get a backslash; 127 gives "^~"; 128-159 become '~' plus b-64 (0x80 gives
    // "~@"); 160-254 become '`' plus b-128 (0xE9 gives "`i"); 255 gives "~~"; the rest is copied.
    const auto *p = reinterpret_cast<const unsigned char *>(vbuf_notnull(in));
    int n = vbuf_length(in);
    for (int i = 0; i < n; i++) {
        unsigned char b = p[i];
        if (b < 32) {
            vbuf_appendbyte(out, '^');
            vbuf_appendbyte(out, static_cast<char>(b + 64));
        } else if (b == '\\' || b == '^' || b == '`' || b == '~') {
            vbuf_appendbyte(out, '\\');
            vbuf_appendbyte(out, static_cast<char>(b));
        } else if (b == 127) {
            vbuf_append2(out, "^~", 2);
        } else if (b >= 128 && b <= 159) {
            vbuf_appendbyte(out, '~');
            vbuf_appendbyte(out, static_cast<char>(b - 64));
        } else if (b >= 160 && b <= 254) {
            vbuf_appendbyte(out, '`');
            vbuf_appendbyte(out, static_cast<char>(b - 128));
        } else if (b == 255) {
            vbuf_append2(out, "~~", 2);
        } else {
            vbuf_appendbyte(out, static_cast<char>(b));
        }
    }
}

// Reverses ois_encode_message in place and returns the new length; each pair shrinks to one byte,
// so the write index never passes the read index. An escape character in the last position has no
// partner and is kept as it is.
int ois_decode_message(char *bytes, int len)
{
    if (bytes == nullptr || len <= 0)
        return 0;
    auto *p = reinterpret_cast<unsigned char *>(bytes);
    int out = 0;
    for (int i = 0; i < len; i++) {
        unsigned char b = p[i];
        if ((b == '\\' || b == '^' || b == '`' || b == '~') && i + 1 < len) {
            unsigned char next = p[++i];
            switch (b) {
            case '\\': b = next; break;
            // "^~" gives 127, any other "^x" gives x-64, e.g. "^J" gives 10.
            case '^': b = next == '~' ? 127 : static_cast<unsigned char>(next - 64); break;
            case '`': b = static_cast<unsigned char>(next + 128); break;
            // The '~' case: "~~" gives 255, any other "~x" gives x+64, e.g. "~@" gives 128.
            default: b = next == '~' ? 255 : static_cast<unsigned char>(next + 64); break;
            }
        }
        p[out++] = b;
    }
    return out;
}

// Without encode, header and text are copied and the size count is their byte length; with encode
// both are escaped and then packed into 7-bit GSM septets, and the size count is the number of
// escaped characters. Either count is capped at INT16_MAX.
void ois_set_message(ois_op_t *op, const vbuf_t *header, const vbuf_t *text, int encode)
{
    vbuf_init(&op->sm_text);
    if (!encode) {
        vbuf_appendbuf(&op->sm_text, header);
        vbuf_appendbuf(&op->sm_text, text);
        op->sm_text_size_c = static_cast<int16_t>(std::min(vbuf_length(&op->sm_text), int{INT16_MAX}));
        return;
    }
    // The escaped text is built starting on a 1024-byte stack buffer and released with
    // vbuf_freeptr before returning.
    char local[1024];
    vbuf_t escaped;
    vbuf_initbuf(&escaped, local, sizeof local);
    ois_encode_message(&escaped, header);
    ois_encode_message(&escaped, text);
    int n = vbuf_length(&escaped);
    op->sm_text_size_c = static_cast<int16_t>(std::min(n, int{INT16_MAX}));
    // Seven bits per septet rounded up, plus one spare byte: 10 escaped characters need (70+7)/8+1
    // = 10 bytes.
    std::string packed(static_cast<size_t>(7 * n + 7) / 8 + 1, '\0');
    int octets = gsm_encode2(vbuf_notnull(&escaped), packed.data(), n, 0);
    // If packing yields no octets, sm_text stays empty while the size count still holds the
    // escaped length.
    if (octets > 0)
        vbuf_append2(&op->sm_text, packed.data(), octets);
    vbuf_freeptr(&escaped);
}

void ois_set_address(ois_op_t *op, connector_t *connector, QE *qe, int direction, const vbuf_t *address)
{
    // TON and NPI come from the connector's settings for this entry and direction.
    auto ton = connector_getaddrton(connector, qe, direction, 1, address);
    auto npi = connector_getaddrnpi(connector, qe, direction, 1, address);
    vbuf_t *target = direction == 1 ? &op->msisdn : &op->orig_addr;
    if (direction == 1) {
        op->dest_addr_ton = ton;
        op->dest_addr_npi = static_cast<int16_t>(npi);
    } else {
        op->orig_addr_ton = ton;
        op->orig_addr_npi = static_cast<int16_t>(npi);
    }
    vbuf_init(target);
    // Any address is cut to OIS_DRIVER_MAX_ADDRESS bytes.
    vbuf_append2(target, vbuf_notnull(address), std::min(vbuf_length(address), OIS_DRIVER_MAX_ADDRESS));
    // An empty source address becomes "0"; an empty destination stays empty.
    if (direction == 0 && vbuf_length(target) == 0)
        vbuf_appendbyte(target, '0');
}

void ois_set_vp(ois_op_t *op, connector_t *connector, QE *qe)
{
    // A period of at least one gives a relative period (vp_type 2) converted by gsm340_calcvp;
    // zero or less gives vp_type 0, for which the encoder writes no period field.
    int vp = connector_get_vp(connector, qe);
    if (vp >= 1) {
        op->vp_type = 2;
        op->vp_relative = static_cast<uint8_t>(gsm340_calcvp(vp));
    } else {
        op->vp_type = 0;
    }
}

// Bit 0x01 marks a reply path and 0x02 a UDH; exactly one of 0x10 (charcode option nonzero) or
// 0x08 is always set. Reply path and UDH with charcode 0 give 0x0B. ois_handle_submit reads bits
// 0x01 and 0x02 back the same way.
int ois_calc_submissionoptions(const qepdu_t *qepdu)
{
    int options = 0;
    if (qe_option_getint(qepdu->qe, HUX_KEY_REPLYPATH, 0) > 0)
        options |= 0x01;
    if (qepdu->udh != nullptr)
        options |= 0x02;
    options |= qe_option_getint(qepdu->qe, HUX_KEY_CHARCODE, 0) != 0 ? 0x10 : 0x08;
    return options;
}

// ---------------------------------------------------------------- builders

int ois_op_submit_sm(connectorthread_t *ct, ois_op_t *op, qepdu_t *qepdu)
{
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG2, "%s: udhlen=%d\n", __func__,
                 qepdu->udh != nullptr ? udh_length(qepdu->udh) : 0);
    int r = build_submit(ct, op, qepdu, OIS_SUBMITSM);
    if (r == 0)
        op->sub_logical_sme_number = 0;
    return r;
}

int ois_op_extsubmit_sm(connectorthread_t *ct, ois_op_t *op, qepdu_t *qepdu)
{
    int r = build_submit(ct, op, qepdu, OIS_EXTSUBMITSM);
    if (r == 0)
        op->optional_field_ind = 0;
    return r;
}

int ois_op_deliver_sm(connectorthread_t *ct, ois_op_t *op, qepdu_t *qepdu)
{
    std::string udh;
    // Deliveries are escaped and packed (encode 1); submissions carry plain bytes.
    int r = build_common(ct, op, qepdu, OIS_DELIVERSM, 1, &udh);
    if (r != 0)
        return r;
    op->smsc_ref_no = reference_of(qepdu);
    // Value 3 sets both bit 0x01 and bit 0x02, which the receiving side reads as reply path and
    // UDH; 1 sets only 0x01.
    op->additional_info = qepdu->udh != nullptr ? 3 : 1;
    vbuf_init(&op->accept_time);
    vbuf_append(&op->accept_time, OIS_NO_TIME);
    vbuf_init(&op->invoke_time);
    vbuf_append(&op->invoke_time, OIS_NO_TIME);
    return 0;
}

// ---------------------------------------------------------------- session

int ois_push_op(connectorthread_t *ct, ois_op_t *op, qepdu_t *qepdu, int ismessage, int incoming)
{
    connectorchild_t *cc = ct->cc;
    // An unset code (-1 after ois_op_init) is derived, e.g. a response with result 1 gets
    // operation plus OIS_RESPONSE_OFFSET.
    if (op->header.zuv_op < 0)
        op->header.zuv_op = op->header.operation + OIS_RESPONSE_OFFSET * op->header.result;
    // Only requests draw a new transaction number; a response keeps the trn ois_process copied
    // from the request so the peer can match it.
    if (op->header.result == 0) {
        op->header.trn = static_cast<uint32_t>(cc_trninc(cc));
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s op %d (%s) gets new trn %d\n", __func__, ctname(ct),
                     op->header.zuv_op, ois_opname(op->header.zuv_op), static_cast<int>(op->header.trn));
    }
    oppending_t *pending = oppending_create();
    ois_encode_pdu(op, &pending->vbuf);
    ois_pdudump(cc, op, incoming);
    hexdump(op, &pending->vbuf);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s operation=%d is_reply=%d length=%d\n", __func__, ctname(ct),
                 op->header.zuv_op, op->header.result, vbuf_length(&pending->vbuf));
    // With thread state NULL the PDU is written at once and nothing is tracked: pending and qepdu
    // are freed whatever the outcome, and a failed write flags the child with CC_FLAG_ERROR and
    // returns the negative code.
    if (ct->state == KLVTHREADSTATE_NULL) {
        int rc = fd_write_vbuf(cc->FD, &pending->vbuf);
        oppending_free(pending);
        qepdu_free(qepdu);
        if (rc < 0) {
            cc_setflags(cc, CC_FLAG_ERROR);
            return rc;
        }
        return 0;
    }
    // Otherwise the pending record takes qepdu and stamps trn, code and time. Flag 0x01 marks a
    // message, 0x10 a LOGIN, 0x02 a request; 0x04 is always set.
    pending->trn = static_cast<int32_t>(op->header.trn);
    pending->operation = static_cast<uint64_t>(op->header.zuv_op);
    pending->qepdu = qepdu;
    pending->timestamp = time(nullptr);
    pending->flags |= (ismessage ? 0x01 : 0) | (op->header.zuv_op == OIS_LOGIN ? 0x10 : 0) |
                      (op->header.result == 0 ? 0x02 : 0) | 0x04;
    return ct_add_pending(ct, pending);
}

int ois_op_login(connectorthread_t *ct, slice_t username)
{
    ois_op_t op;
    ois_op_init(&op);
    op.header.operation = OIS_LOGIN;
    op.header.zuv_op = OIS_LOGIN;
    vbuf_append_slice(&op.username, username);
    // Exactly six bytes: cut, or filled with blanks.
    slice_t password = connector_option_get_slice(ct->cc->connector, HUX_KEY_PASSWORD);
    // With OIS_PASSWORD_LEN six, "abc" becomes "abc" plus three blanks and "abcdefgh" becomes
    // "abcdef".
    int n = std::min(static_cast<int>(password.len), OIS_PASSWORD_LEN);
    vbuf_append2(&op.password, password.ptr, n);
    vbuf_memset(&op.password, ' ', OIS_PASSWORD_LEN - n);
    int r = ois_push_op(ct, &op, nullptr, 0, 0);
    // The op is cleared whatever the push returned; the push has already encoded it.
    ois_op_clear(&op);
    return r;
}

int ois_login(connectorthread_t *ct, QE *)
{
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "ois_login: %s\n", ctname(ct));
    slice_t user = connector_option_get_slice(ct->cc->connector, HUX_KEY_USERNAME);
    // Without a configured user name no LOGIN is sent and the child is marked bound at once.
    if (user.len > 0)
        return ois_op_login(ct, user);
    set_state(ct->cc, KLVTHREADSTATE_BOUND);
    return 0;
}

int ois_send(connectorthread_t *ct, qepdu_t **qepdup)
{
    if (ct == nullptr || ct->cc == nullptr || ct->cc->connector == nullptr || qepdup == nullptr || *qepdup == nullptr)
        return -1;
    qepdu_t *qepdu = *qepdup;
    connector_t *c = ct->cc->connector;
    // A SMSCOP option on the queue entry overrides the connector's default.
    int smscop = qe_option_getint(qepdu->qe, HUX_KEY_SMSCOP, c->smscop);
    int (*builder)(connectorthread_t *, ois_op_t *, qepdu_t *) = nullptr;
    if (smscop == HUX_SMSCOP_SEND)
        builder = c->type == CONNECTOR_TYPE_IN ? ois_op_deliver_sm : ois_op_submit_sm;
    else if (smscop == HUX_SMSCOP_SEND2)
        builder = ois_op_extsubmit_sm;
    else
        return -1;
    ois_op_t op;
    ois_op_init(&op);
    int r = builder(ct, &op, qepdu);
    if (r == 0) {
        *qepdup = nullptr;
        r = ois_push_op(ct, &op, qepdu, 1, 0);
    }
    ois_op_clear(&op);
    return r;
}

// Installs this driver's login, send and read callbacks on the connector; a null connector is
// ignored.
void ois_func_setup(connector_t *connector)
{
    if (connector == nullptr)
        return;
    connector->func_login = ois_login;
    connector->func_send = ois_send;
    connector->func_readoperation = ois_readop;
}

// ---------------------------------------------------------------- receiving

int ois_received_text(const ois_op_t *op, int code, int has_udh, QE *qe, std::string *text, int *udhlen)
{
    // The text starts as the raw sm_text bytes and *udhlen stays zero unless a UDH is parsed.
    int len = vbuf_length(&op->sm_text);
    text->assign(vbuf_notnull(&op->sm_text), static_cast<size_t>(len));
    *udhlen = 0;
    // Only DELIVERSM text arrives packed in septets; submissions keep their plain bytes. 7 octets
    // can hold at most 8 septets, so a size count of 9 gives result 3.
    if (code == OIS_DELIVERSM) {
        // The septet count must fit the octets that came, or the text is not
        // what the peer meant.
        if (op->sm_text_size_c < 0 || op->sm_text_size_c > len * 8 / 7)
            return 3;
        // Septets are unpacked, the buffer cut to the count decoded (zero on a negative result),
        // and then unescaped in place.
        std::string septets(static_cast<size_t>(op->sm_text_size_c) + 1, '\0');
        int n = gsm_decode2_n(text->data(), text->size(), septets.data(), septets.size(), op->sm_text_size_c, 0);
        septets.resize(static_cast<size_t>(std::max(n, 0)));
        septets.resize(static_cast<size_t>(ois_decode_message(septets.data(), static_cast<int>(septets.size()))));
        *text = septets;
    }
    if (has_udh && !text->empty()) {
        // The first byte counts the UDH bytes after it, so a first byte of 5 means a 6-byte
        // header; a header longer than the text gives result 3.
        int hlen = static_cast<unsigned char>((*text)[0]) + 1;
        if (hlen > static_cast<int>(text->size()))
            return 3;
        int xlen = hlen;
        qe_update_udh(qe, text->data(), &xlen, static_cast<int>(text->size()), 0);
        // A UDH that qe_update_udh does not accept leaves qe->udh null and gives result 3.
        if (qe->udh == nullptr)
            return 3;
        *udhlen = hlen;
    }
    return 0;
}

// Builds a queue entry from a received SUBMITSM or DELIVERSM. On success it hands the entry over
// through resp->qe; on failure it sets the answer's result and frees whatever entry it created.
void ois_handle_submit(connectorthread_t *ct, int code, ois_op_t *op, connectorresp_t *resp)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    auto *out = static_cast<ois_op_t *>(resp->respop);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, ctname(ct));
    throttle_control_cc(cc);
    // A full total queue refuses the message with result 3 before any entry is created.
    if (connectors_totalqueuesizeexceeded(c, ct)) {
        out->result = 3;
        return;
    }
    QE *qe = connector_createqe(cc);
    if (qe == nullptr) {
        out->result = 3;
        return;
    }
    int forced = 0;
    if (connector_setaddresses(cc, qe, slice_from_vbuf(&op->orig_addr), slice_from_vbuf(&op->msisdn), &forced) != 0) {
        out->result = 3;
        qe_free0(qe);
        return;
    }
    qe_parsedcs(qe, op->dcs);
    // A zero TON or NPI counts as unset (-1); when connector_setaddresses forced the addresses,
    // the peer's source TON and NPI are ignored as well.
    auto unset_zero = [](int v) { return v == 0 ? -1 : v; };
    connector_setaddrton(c, qe, 0, 0, static_cast<hux_addrton_t>(forced ? -1 : unset_zero(op->orig_addr_ton)));
    connector_setaddrnpi(c, qe, 0, 0, static_cast<hux_addrnpi_t>(forced ? -1 : unset_zero(op->orig_addr_npi)));
    connector_setaddrton(c, qe, 1, 0, static_cast<hux_addrton_t>(unset_zero(op->dest_addr_ton)));
    connector_setaddrnpi(c, qe, 1, 0, static_cast<hux_addrnpi_t>(unset_zero(op->dest_addr_npi)));

    if (op->priority == 0)
        qe_option_replaceint(qe, HUX_KEY_PRIORITY, 1);
    if (op->protocol_id >= 0)
        qe_option_replaceint(qe, HUX_KEY_PROTOCOLID, op->protocol_id);
    // A relative period is parsed only for vp_type 2; INT_MIN is passed otherwise.
    connector_checkvp(cc, qe, op->vp_type == 2 ? gsm340_parsevp(op->vp_relative) : INT_MIN);
    bool has_udh = false;
    // submission_options comes with submissions and additional_info with deliveries; the other one
    // keeps its -1 from ois_op_init and is skipped. Bit 0x01 sets the reply path, bit 0x02 marks a
    // UDH.
    for (int bits : {static_cast<int>(op->submission_options), static_cast<int>(op->additional_info)}) {
        if (bits < 0)
            continue;
        if (bits & 0x01)
            qe_option_replaceint(qe, HUX_KEY_REPLYPATH, 1);
        if (bits & 0x02)
            has_udh = true;
    }
    if (op->status_report_request > 0)
        qe_option_replaceint(qe, HUX_KEY_DLR, 1);

    if (vbuf_length(&op->sm_text) > 0) {
        std::string text;
        int udhlen = 0;
        if (ois_received_text(op, code, has_udh ? 1 : 0, qe, &text, &udhlen) != 0) {
            out->result = 3;
            qe_free0(qe);
            return;
        }
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s len=%d, udhlen=%d\n", __func__, ctname(ct),
                     static_cast<int>(text.size()), udhlen);
        // Only the text after the UDH becomes the message body.
        connector_formatmessage_in(cc, qe, text.data() + udhlen, static_cast<int>(text.size()) - udhlen);
    }
    // A plugin result of 0 accepts the entry; a positive result is sent to the peer as the result
    // code, and a negative one becomes 2.
    int r = connector_plugin(cc, 1, qe, nullptr);
    if (r == 0) {
        resp->qe = qe;
        return;
    }
    out->result = static_cast<int8_t>(r > 0 ? r : 2);
    qe_free0(qe);
}

int ois_process(connectorthread_t *ct, ois_op_t *op, vbuf_t *proftext)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    // The answer is a response (header result 1) to the same operation with the same trn, so the
    // peer can match it.
    ois_op_t answer;
    ois_op_init(&answer);
    answer.header.result = 1;
    answer.header.operation = op->header.operation;
    answer.header.zuv_op = op->header.operation + OIS_RESPONSE_OFFSET;
    answer.header.trn = op->header.trn;
    connectorresp_t resp{};
    resp.respop = &answer;
    ct_update(ct);
    const int code = op->header.zuv_op;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s operation %d (%s) trn %d\n", __func__, ctname(ct), code, ois_opname(code),
                 static_cast<int>(op->header.trn));
    ois_pdudump(cc, op, 1);

    int value = 0;
    switch (code) {
    case OIS_SUBMITSM:
    case OIS_DELIVERSM:
        // A message is refused with result 1 when a login is still required or the credit check
        // fails.
        if (login_required(ct))
            answer.result = 1;
        else if (cc_check_credits(cc) == 0)
            ois_handle_submit(ct, code, op, &resp);
        else
            answer.result = 1;
        break;
    case OIS_LOGIN:
        if (proftext != nullptr) {
            vbuf_append(proftext, " for user ");
            vbuf_appendbuf(proftext, &op->username);
        }
        // A failed login puts the child to idle and answers 1; success binds the child and answers
        // 0.
        if (accessuser_login(cc, &op->username, &op->password) != 0) {
            cc_setidle(cc);
            answer.result = 1;
        } else {
            set_state(cc, KLVTHREADSTATE_BOUND);
            answer.result = 0;
        }
        break;
    case OIS_SUBMITSM_RESP:
    case OIS_DELIVERSM_RESP:
    // For received responses the result byte is the value passed on to connector_handle_response.
    case OIS_EXTSUBMITSM_RESP: value = op->result; break;
    case OIS_LOGIN_RESP:
        // On an incoming connector a LOGIN_RESP is reported as a connect error and is neither
        // answered nor matched.
        if (c->type == CONNECTOR_TYPE_IN) {
            PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s Invalid bind response from IP %s.\n", __func__, ctname(ct),
                         vbuf_notnull(&cc->remoteaddr.name));
            connector_connect_error(cc, nullptr, CONNECTOR_EVENT_LOGIN, 0, 1);
            ois_op_clear(&answer);
            return 0;
        }
        // A nonzero result is reported as a connect error; zero logs the login, binds the child
        // and resets failedconnects under threadlock.
        if (op->result != 0) {
            connector_connect_error(cc, nullptr, CONNECTOR_EVENT_LOGIN, 0, op->result);
        } else {
            connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_LOGIN, cc, logdata_create1(1, 0));
            set_state(cc, KLVTHREADSTATE_BOUND);
            mutex_lock(&cc->threadlock);
            cc->failedconnects = 0;
            mutex_unlock(&cc->threadlock);
        }
        cc->reason = op->result;
        value = op->result;
        break;
    default: answer.result = 1; break;
    }

    // An entry built by ois_handle_submit is stored here; a storing failure answers 1, success
    // answers 0.
    if (resp.qe != nullptr && (code == OIS_SUBMITSM || code == OIS_DELIVERSM || code == OIS_EXTSUBMITSM)) {
        qeid_t id{};
        if (connector_handle_received(cc, resp.qe, &id, nullptr) != 0) {
            answer.result = 1;
        } else {
            answer.result = 0;
            if (proftext != nullptr) {
                vbuf_append(proftext, " with message ");
                vbuf_append(proftext, id.id_s);
            }
            // Only a SUBMITSM answer carries a reference and accept time, and only when an id came
            // back; the encoder writes them only for result 0.
            if (code == OIS_SUBMITSM && id.id_s[0] != 0) {
                answer.smsc_ref_no = static_cast<uint32_t>(id.id);
                vbuf_init(&answer.accept_time);
                vbuf_append(&answer.accept_time, OIS_NO_TIME);
            }
        }
    }

    int r = 0;
    // A received response is matched by trn through connector_handle_response, with smsc_ref_no as
    // decimal text; 16 bytes hold the up to ten digits of a 32-bit value. A request instead gets
    // the answer pushed.
    if (op->header.result != 0) {
        char id[16];
        int n = snprintf(id, sizeof id, "%u", op->smsc_ref_no);
        connector_handle_response(ct, static_cast<int>(op->header.trn), code, value,
                                  slice_t{static_cast<uint32_t>(n), id}, value, nullptr, false);
    } else {
        r = ois_push_op(ct, &answer, nullptr, 0, 0);
    }
    ois_op_clear(&answer);
    return r;
}

// Returns -2 without reading when the thread, child or connector is missing; otherwise returns the
// read's result, processes the op only when it is 0, and clears it in every case. ois_process's
// result is not passed on.
int ois_readop(connectorthread_t *ct, const deadline_t *deadline)
{
    if (ct == nullptr || ct->cc == nullptr || ct->cc->connector == nullptr)
        return -2;
    ois_op_t op;
    ois_op_init(&op);
    int rc = ois_read_operation(ct->cc, &op, deadline);
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s read_operation returned %d\n", __func__, ctname(ct), rc);
    if (rc == 0)
        op_profiled(ois_opname(op.header.zuv_op), ctname(ct), [&](vbuf_t *text) { ois_process(ct, &op, text); });
    ois_op_clear(&op);
    return rc;
}
