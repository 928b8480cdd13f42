// SMPP PDUs for the messages the gateway sends: fields from the message's
// options and the connector's settings.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "log.h"
#include "pdulog.h"
#include "prototime.h"
#include "serverhooks.h"
#include "smpp-drv.h"
#include "strutil.h"

namespace {

const char *ctname(const connectorthread_t *ct) { return pdulog_ccname(ct->cc); }

// The decimal version of the connection, such as 34; a record without a child falls back to 34.
int version_of(const connectorthread_t *ct) { return ct->cc != nullptr ? ct->cc->interfaceversion : 34; }

// Null when the connector has no timezone text.
const char *tz_of(const connector_t *c) { return vbuf_length(&c->tz) > 0 ? vbuf_notnull(&c->tz) : nullptr; }

// Replaces v with the slice; an empty slice leaves v empty.
void set_text(vbuf_t *v, slice_t s)
{
    vbuf_init(v);
    if (s.len > 0)
        vbuf_append2(v, s.ptr, static_cast<int>(s.len));
}

// A tag written as decimal, "0x" hexadecimal or "0" octal, in the range a
// custom TLV may use; -1 otherwise.
long custom_tag(std::string_view text)
{
    if (text.empty() || text.size() > 30)
        return -1;
    std::string s(text);
    char *end = nullptr;
    // Base 0 lets strtol accept the three notations. The whole text must be consumed, so "0x1400z"
    // fails. "0x1400" gives 5120 and is accepted; "5000" is below 0x1400 and is refused.
    long tag = strtol(s.c_str(), &end, 0);
    if (end == s.c_str() || *end != 0 || tag < 0x1400 || tag > 0xFFFF)
        return -1;
    return tag;
}

// The body of a message (or receipt); an empty one refused under the flag.
int build_body(connectorthread_t *ct, smpp_build_arg_t *arg, bool isdlr, int flags)
{
    int len = smpp_build_message(ct, &arg->op, arg->qepdu, flags | (isdlr ? SMPP_BUILD_DLR : 0));
    // Any other length, including a negative one, counts as success here.
    if (len == 0 && (ct->connector_flags[0] & 0x8000000))
        return SMPP_REFUSED_MESSAGE;
    return 0;
}

}  // namespace

// Clears the arguments and initialises the embedded op; smpp_build_arg_destroy must follow to
// release the op's fields.
void smpp_build_arg_init(smpp_build_arg_t *arg)
{
    if (arg == nullptr)
        return;
    arg->command_id = 0;
    arg->username = arg->password = nullptr;
    arg->qepdu = nullptr;
    smpp_op_init(&arg->op);
}

void smpp_build_arg_destroy(smpp_build_arg_t *arg)
{
    if (arg != nullptr)
        smpp_op_destroy(&arg->op);
}

// Both plain and tunnelled receipts count; an entry without a type is a normal message.
bool smpp_is_dlr(const QE *qe)
{
    int t = qe_option_getint(qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_NORMAL);
    return t == HUX_MSGTYPE_DLR || t == HUX_MSGTYPE_TUNNEL_DLR;
}

// Bits combine. On an outgoing connector, message mode 1 or 3 (or 2, only for data_sm) fills the
// low bits. A UDH adds 0x40 unless connector flag 0x8 is set, a receipt adds 0x08 for submit_sm
// and 0x04 otherwise, and a reply path adds 0x80. For example, an outgoing submit_sm message with
// mode 3, a UDH and a reply path gives 0x03|0x40|0x80 = 0xC3.
int smpp_get_esm_class(connectorchild_t *cc, const qepdu_t *qepdu, int command, bool isdlr)
{
    connector_t *c = cc->connector;
    const QE *qe = qepdu->qe;
    int esm = 0;
    if (c->type == CONNECTOR_TYPE_OUT) {
        int mode = qe_option_getint(qe, HUX_KEY_MESSAGEMODE, 0);
        if (mode == 1 || mode == 3 || (mode == 2 && command == static_cast<int>(SMPP_DATA_SM)))
            esm = mode;
    }
    if (qepdu->udh != nullptr && !(connector_getflags(c, 0) & 0x8))
        esm |= 0x40;
    if (isdlr)
        esm |= command == static_cast<int>(SMPP_SUBMIT_SM) ? 0x08 : 0x04;
    if (qe_option_getint(qe, HUX_KEY_REPLYPATH, 0) == 1)
        esm |= 0x80;
    return esm;
}

// Receipts never ask for a receipt. Bit 0x1 gives 1; otherwise 0x8 gives 2; otherwise 0x10 gives
// 3, but only from version 50. Bit 0x2 adds 0x10 on top. Requested 0x3 gives 0x11, while requested
// 0x10 on a 3.4 link gives 0.
int smpp_dlrvalue(connectorchild_t *cc, int requested, int command, bool isdlr)
{
    (void)command;
    if (isdlr)
        return 0;
    int v = 0;
    if (requested & 0x1)
        v = 1;
    else if (requested & 0x8)
        v = 2;
    else if (cc->interfaceversion >= 50 && (requested & 0x10))
        v = 3;
    if (requested & 0x2)
        v |= 0x10;
    return v;
}

// Class 1, the default, gives 0, which optionals then leaves out. Any other class n gives n+1:
// class 0 gives 1 and class 2 gives 3.
int smpp_get_dest_addr_subunit(const QE *qe)
{
    int c = qe_option_getint(qe, HUX_KEY_MSGCLASS, 1);
    return c == 1 ? 0 : c + 1;
}

// Under flag 0x4000000, an alphanumeric sender is encoded with encode_alphanumeric_address, and
// the text as given is kept in sourceaddr_readable. Otherwise the address is copied unchanged.
// side is passed through to the ton and npi lookups.
void smpp_add_sourceaddress(connectorchild_t *cc, smpp_op_t *op, const QE *qe, int side, const vbuf_t *address)
{
    connector_t *c = cc->connector;
    op->sourceaddrton = connector_getaddrton(c, qe, side, 1, address);
    op->sourceaddrnpi = connector_getaddrnpi(c, qe, side, 1, address);
    vbuf_init(&op->sourceaddr);
    if (op->sourceaddrton == HUX_ADDRTON_ALPHANUMERIC && (connector_getflags(c, 0) & 0x4000000)) {
        vbuf_init(&op->sourceaddr_readable);
        vbuf_appendbuf(&op->sourceaddr_readable, address);
        encode_alphanumeric_address(address, &op->sourceaddr);
    } else {
        vbuf_appendbuf(&op->sourceaddr, address);
    }
}

void smpp_add_destaddress(connectorchild_t *cc, smpp_op_t *op, const QE *qe, int side, const vbuf_t *address)
{
    connector_t *c = cc->connector;
    op->destaddrton = connector_getaddrton(c, qe, side, 1, address);
    op->destaddrnpi = connector_getaddrnpi(c, qe, side, 1, address);
    vbuf_init(&op->destaddr);
    vbuf_appendbuf(&op->destaddr, address);
}

void smpp_add_addresses(connectorthread_t *ct, smpp_op_t *op, qepdu_t *qepdu, bool isdlr)
{
    const vbuf_t *src = &qepdu->sourceaddr;
    const vbuf_t *dst = &qepdu->destaddr;
    int srcside = 0, dstside = 1;
    // For a receipt, the original sender becomes the destination and the recipient becomes the
    // source, unless flag 0x10000000 keeps them as stored. The sides swap with the addresses, so
    // each address keeps the ton and npi lookup of its own side.
    if (isdlr && !(ct->connector_flags[0] & 0x10000000)) {
        std::swap(src, dst);
        std::swap(srcside, dstside);
    }
    smpp_add_sourceaddress(ct->cc, op, qepdu->qe, srcside, src);
    smpp_add_destaddress(ct->cc, op, qepdu->qe, dstside, dst);
}

// Nothing is set when flag 0x8000 is on or the entry has no delivery time. With flag 0x10000 of
// word 2, the time is sent relative to the entry's start time, or to the thread's current time
// when no start is stored. For example, start 1000 and delivery 1600 give a relative 600 seconds.
void smpp_print_delivery_time(connectorthread_t *ct, const QE *qe, smpp_op_t *op)
{
    connector_t *c = ct->cc->connector;
    if (ct->connector_flags[0] & 0x8000)
        return;
    time_t deltime = qe_option_gettime(qe, HUX_KEY_DELTIME, -1);
    if (deltime < 0)
        return;
    vbuf_init(&op->schedule_delivery_time);
    if (ct->connector_flags[2] & 0x10000) {
        time_t start = qe_option_gettime(qe, HUX_KEY_STARTSECS, ct->now.real.tv_sec);
        time_t diff = deltime - start;
        // A delivery time before the start leaves the field emptied rather than unchanged.
        if (diff < 0)
            return;
        calc_prototime(&op->schedule_delivery_time, diff, PROTOCOL_SMPP, tz_of(c), PROTOTIME_RELATIVE);
    } else {
        calc_prototime(&op->schedule_delivery_time, deltime, PROTOCOL_SMPP, tz_of(c), 0);
    }
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG2, "%s: %s delivery time `%s'\n", __func__, ctname(ct),
                 vbuf_notnull(&op->schedule_delivery_time));
}

void smpp_print_validity_period(connectorthread_t *ct, const QE *qe, smpp_op_t *op)
{
    connector_t *c = ct->cc->connector;
    int vp = connector_get_vp(c, qe);
    // Zero or less would be "now": the message would expire at once.
    if (vp == INT_MIN || vp <= 0)
        return;
    vbuf_init(&op->validity_period);
    if (ct->connector_flags[1] & 0x8)
        calc_prototime(&op->validity_period, vp, PROTOCOL_SMPP, tz_of(c), PROTOTIME_RELATIVE);
    else
        calc_prototime(&op->validity_period, time(nullptr) + vp, PROTOCOL_SMPP, tz_of(c), 0);
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG2, "%s: %s validity period `%s'\n", __func__, ctname(ct),
                 vbuf_notnull(&op->validity_period));
}

// Applies only with flag 0x8 and a UDH. The port and concatenation values are copied into the op,
// so optionals writes each as a TLV when it is not negative.
void smpp_addudhviaoptional(connectorthread_t *ct, smpp_op_t *op, qepdu_t *qepdu)
{
    const udh_t *u = qepdu->udh;
    if (!(ct->connector_flags[0] & 0x8) || u == nullptr)
        return;
    op->sourceport = u->sourceport;
    op->destport = u->destport;
    op->sar_msg_ref_num = u->concatref;
    op->sar_total_segments = u->concatmax;
    op->sar_segment_seqnum = u->concatseq;
}

// Only from version 50 and with a billing id; the value is the connector's one-byte prefix
// followed by the id.
void smpp_add_billingid(connectorchild_t *cc, const QE *qe, smpp_op_t *op)
{
    slice_t billing = qe_option_get_slice(qe, HUX_KEY_BILLINGID);
    if (cc->interfaceversion < 50 || billing.len == 0)
        return;
    vbuf_init(&op->billing_id);
    vbuf_appendbyte(&op->billing_id, cc->connector->billing_prefix);
    vbuf_append_slice(&op->billing_id, billing);
}

void smpp_set_optionals(connectorthread_t *ct, smpp_op_t *op, qepdu_t *qepdu)
{
    const QE *qe = qepdu->qe;
    if (!(ct->connector_flags[0] & 0x80) && qe != nullptr) {
        // The low 16 bits of the entry id, read as signed: id 0x12345 gives 0x2345, while a low
        // half of 0x8000 or more is negative and sends no reference. Flag 0x80 turns the reference
        // off.
        auto ref = static_cast<int16_t>(qe_id_i(qe) & 0xFFFF);
        if (ref >= 0)
            op->user_message_reference = ref;
    }
    smpp_addudhviaoptional(ct, op, qepdu);
    // The default of -1 means absent, so optionals writes no TLV.
    op->more_messages_to_send = qe_option_getint(qe, HUX_KEY_MMS, -1);
    set_text(&op->source_sub_address, qe_option_get_slice(qe, HUX_KEY_SOURCESUBADDRESS));
    set_text(&op->dest_sub_address, qe_option_get_slice(qe, HUX_KEY_DESTSUBADDRESS));
    set_text(&op->its_session_info, qe_option_get_slice(qe, HUX_KEY_ITSSESSIONINFO));
    smpp_add_billingid(ct->cc, qe, op);
}

// The network error wins, and the message error is used only when the network error is 0. Values
// below 1 send nothing. The three bytes are the type byte 3 followed by the code big-endian: 1234
// gives 03 04 D2.
void smpp_set_network_error_code(connectorchild_t *cc, smpp_op_t *op, const QE *qe)
{
    int v = qe_option_getint(qe, HUX_KEY_NETWORK_ERROR, 0);
    if (v == 0)
        v = qe_option_getint(qe, HUX_KEY_MESSAGE_ERROR, 0);
    if (v < 1)
        return;
    PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG2, "%s: %s sending network_error_code %d\n", __func__,
                 pdulog_ccname(cc), v);
    char code[3] = {3, static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
    vbuf_init(&op->network_error_code);
    vbuf_append2(&op->network_error_code, code, 3);
}

namespace {

// Context handed through qe_foreach_option to smpp_appendoptional.
struct smpparg_t {
    connectorchild_t *cc;
    smpp_op_t *op;
};

// Two option kinds become extra TLVs on op->oh. SMPPOPTION holds "tag:hex" text; CUSTOM_OPTION
// holds a name-length byte, the tag text, then the raw value. Other keys are ignored, and any
// malformed option is dropped without a log line.
void smpp_appendoptional(hux_option_t *option, void *context)
{
    auto *a = static_cast<smpparg_t *>(context);
    int len = 0;
    const char *p = hux_option_get2(option, &len);
    if (p == nullptr || len <= 0)
        return;
    std::string_view value(p, static_cast<size_t>(len));
    if (option->key == HUX_KEY_SMPPOPTION) {
        size_t colon = value.find(':');
        if (colon == std::string_view::npos)
            return;
        long tag = custom_tag(value.substr(0, colon));
        std::string_view hex = value.substr(colon + 1);
        // "0x1400:0A0B" gives tag 0x1400 with bytes 0A 0B; an odd digit count or a bad tag adds
        // nothing.
        if (tag < 0 || hex.size() % 2 != 0)
            return;
        vbuf_t bytes;
        vbuf_init0(&bytes);
        // The decoded length must be exactly half the digit count; otherwise nothing is added.
        if (vbuf_init_from_hex(&bytes, hex.data(), static_cast<int>(hex.size())) >= 0 &&
            vbuf_length(&bytes) * 2 == static_cast<int>(hex.size())) {
            PDULOG_CCLOG(a->cc, LOG_LEVEL_DEBUG2, "%s: %s Add custom field 0x%x (%d bytes): %.*s\n", __func__,
                         pdulog_ccname(a->cc), static_cast<int>(tag), vbuf_length(&bytes), static_cast<int>(hex.size()),
                         hex.data());
            hux_option_add2(&a->op->oh, static_cast<int>(tag), vbuf_notnull(&bytes), vbuf_length(&bytes));
        }
        vbuf_freeptr(&bytes);
    } else if (option->key == HUX_KEY_CUSTOM_OPTION) {
        // len > 0 above guarantees this first byte exists. The bytes 06, "0x1401", "abc" give
        // namelen 6, tag 0x1401 and value "abc".
        auto namelen = static_cast<unsigned char>(value[0]);
        if (namelen + 1u > value.size())
            return;
        long tag = custom_tag(value.substr(1, namelen));
        if (tag < 0)
            return;
        std::string_view v = value.substr(1 + namelen);
        PDULOG_CCLOG(a->cc, LOG_LEVEL_DEBUG2, "%s: %s custom option 0x%x = `%.*s'\n", __func__, pdulog_ccname(a->cc),
                     static_cast<int>(tag), static_cast<int>(v.size()), v.data());
        hux_option_add2(&a->op->oh, static_cast<int>(tag), v.data(), static_cast<int>(v.size()));
    }
}

}  // namespace

// tag is the connector's configured TLV tag, and 0 or less means none is configured.
// SMPP_HLR_MNCMCC needs both values and sends MNC followed by MCC: "01" and "262" give "01262". An
// empty value sends nothing.
void smpp_add_hlr_optional(connectorchild_t *cc, const QE *qe, int tag, int key, smpp_op_t *op)
{
    if (tag <= 0)
        return;
    std::string value;
    if (key == SMPP_HLR_MNCMCC) {
        slice_t mnc = qe_option_get_slice(qe, HUX_KEY_MNC);
        slice_t mcc = qe_option_get_slice(qe, HUX_KEY_MCC);
        if (mnc.len == 0 || mcc.len == 0)
            return;
        value.assign(mnc.ptr, mnc.len).append(mcc.ptr, mcc.len);
    } else {
        slice_t s = qe_option_get_slice(qe, key);
        value.assign(s.ptr != nullptr ? s.ptr : "", s.len);
    }
    if (value.empty())
        return;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s hux key %d had length %d: `%.*s', send as smpp field 0x%02x\n", __func__,
                 pdulog_ccname(cc), key, static_cast<int>(value.size()), static_cast<int>(value.size()), value.data(),
                 tag);
    smpp_add_string(op, tag, value.data(), static_cast<int>(value.size()));
}

void smpp_add_optionals(connectorthread_t *ct, smpp_op_t *op, qepdu_t *qepdu)
{
    // Applies only with flag 0x1000000 of word 1 and an entry. Custom options from the entry go
    // first, then the five configured fields, in the order called.
    if (!(ct->connector_flags[1] & 0x1000000) || qepdu->qe == nullptr)
        return;
    smpparg_t a{ct->cc, op};
    qe_foreach_option(qepdu->qe, smpp_appendoptional, &a);
    connector_t *c = ct->cc->connector;
    const QE *qe = qepdu->qe;
    smpp_add_hlr_optional(ct->cc, qe, c->smpp_key_for_mnc, HUX_KEY_MNC, op);
    smpp_add_hlr_optional(ct->cc, qe, c->smpp_key_for_mcc, HUX_KEY_MCC, op);
    smpp_add_hlr_optional(ct->cc, qe, c->smpp_key_for_mncmcc, SMPP_HLR_MNCMCC, op);
    smpp_add_hlr_optional(ct->cc, qe, c->smpp_key_for_msc, HUX_KEY_MSC, op);
    smpp_add_hlr_optional(ct->cc, qe, c->smpp_key_for_imsi, HUX_KEY_IMSI, op);
}

// ---------------------------------------------------------------- builders

int smpp_build_submit(connectorthread_t *ct, smpp_build_arg_t *arg)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    qepdu_t *qepdu = arg->qepdu;
    const QE *qe = qepdu->qe;
    smpp_op_t *op = &arg->op;
    const int version = version_of(ct);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter for message `%s' operation %d smpp version %d\n", __func__,
                 ctname(ct), qe_id_s(qe), arg->command_id, version);
    const bool isdlr = smpp_is_dlr(qe);
    const bool submit = arg->command_id == static_cast<int>(SMPP_SUBMIT_SM);
    // A receipt sent as submit_sm needs version 34 or later.
    if (isdlr && submit && version < 34)
        return SMPP_REFUSED_VERSION;
    // Above 254 bytes the body needs message_payload, which version 3.3 does
    // not have, and a TLV cannot carry more than 65535 bytes.
    int64_t need =
        static_cast<int64_t>(vbuf_length(&qepdu->msg)) + (qepdu->udh != nullptr ? udh_length(qepdu->udh) : 0);
    // For example, 300 bytes passes on a 3.4 link, where it needs message_payload, and is refused
    // on 3.3. Receipts are not size-checked.
    if (!isdlr && need > SMPP_SHORT_MESSAGE_ROOM && (version <= 33 || need > SMPP_MAX_TLV_VALUE))
        return SMPP_REFUSED_MESSAGE;
    if (int r = build_body(ct, arg, isdlr, 0); r != 0)
        return r;
    set_text(&op->service_type, connector_fqeoption_get_slice(c, qe, HUX_KEY_SERVICETYPE));
    smpp_add_addresses(ct, op, qepdu, isdlr);
    op->esm_class = smpp_get_esm_class(cc, qepdu, arg->command_id, isdlr);
    op->protocol_id = connector_getprotocolid(c, qe, 0);
    op->priority_flag = connector_getpriovalue(cc, qe, 0, 1);
    // deliver_sm has no schedule or validity fields.
    if (arg->command_id != static_cast<int>(SMPP_DELIVER_SM)) {
        smpp_print_delivery_time(ct, qe, op);
        smpp_print_validity_period(ct, qe, op);
    }
    op->registered_delivery = smpp_dlrvalue(cc, qepdu->dlr, arg->command_id, isdlr);
    if (submit) {
        int rip = qe_option_getint(qe, HUX_KEY_REPLACEIFPRESENT, 0);
        // The connector's setting wins over the entry's, and values of 0 or less become 0.
        op->replace_if_present = c->replace_if_present > 0 ? c->replace_if_present : (rip > 0 ? rip : 0);
    }
    op->data_coding = qe_calculate_dcs(ct, qe, qepdu->charcode);
    // A negative DCS is sent as 0.
    if (op->data_coding < 0)
        op->data_coding = 0;
    if (version > 33) {
        smpp_set_optionals(ct, op, qepdu);
        // A receipt sent as deliver_sm carries message_state and the receipted id. The id gets a
        // NUL, so the TLV value is a C-octet string.
        if (isdlr && !submit) {
            op->message_state2 = smpp_statusfromhux(qe_option_getint(qe, HUX_KEY_STATUS, HUX_STATUS_UNKNOWN));
            slice_t id = qe_option_get_slice(qe, HUX_KEY_MESSAGEIDIN);
            set_text(&op->receipted_message_id, id);
            vbuf_appendbyte(&op->receipted_message_id, 0);
        }
        if (isdlr)
            smpp_set_network_error_code(cc, op, qe);
        if (ct->connector_flags[0] & 0x2000000)
            op->dest_addr_subunit = smpp_get_dest_addr_subunit(qe);
        if (submit) {
            // The entry's value overrides the connector default, and a negative value means none.
            // It is stored as an integer option, which optionals writes as a one-byte TLV.
            int ussd = qe_option_getint(qe, HUX_KEY_SMPP_USSD_SERVICE_OP, c->smpp_ussd_service_op);
            if (ussd >= 0)
                hux_option_addint(&op->oh, SMPP_TLV_USSD_SERVICE_OP, ussd);
        }
        smpp_add_optionals(ct, op, qepdu);
    }
    op->header.command_id = static_cast<uint32_t>(arg->command_id);
    // Any encoding failure, such as a NUL inside an address or an oversized TLV, becomes
    // SMPP_REFUSED_MESSAGE.
    return smpp_op_encode_submit_and_deliver(op, version) == 0 ? 0 : SMPP_REFUSED_MESSAGE;
}

// data_sm always carries TLVs, so only the TLV limit applies, and the body is built for
// message_payload. Unlike submit_sm, dest_addr_subunit is always computed, and every receipt gets
// message_state, the receipted id and the network error code.
int smpp_build_data(connectorthread_t *ct, smpp_build_arg_t *arg)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    qepdu_t *qepdu = arg->qepdu;
    const QE *qe = qepdu->qe;
    smpp_op_t *op = &arg->op;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s\n", __func__, ctname(ct));
    const bool isdlr = smpp_is_dlr(qe);
    int64_t need =
        static_cast<int64_t>(vbuf_length(&qepdu->msg)) + (qepdu->udh != nullptr ? udh_length(qepdu->udh) : 0);
    if (!isdlr && need > SMPP_MAX_TLV_VALUE)
        return SMPP_REFUSED_MESSAGE;
    if (int r = build_body(ct, arg, isdlr, SMPP_BUILD_PAYLOAD); r != 0)
        return r;
    set_text(&op->service_type, connector_fqeoption_get_slice(c, qe, HUX_KEY_SERVICETYPE));
    smpp_add_addresses(ct, op, qepdu, isdlr);
    op->esm_class = smpp_get_esm_class(cc, qepdu, arg->command_id, isdlr);
    op->registered_delivery = smpp_dlrvalue(cc, qepdu->dlr, arg->command_id, isdlr);
    op->data_coding = qe_calculate_dcs(ct, qe, qepdu->charcode);
    if (op->data_coding < 0)
        op->data_coding = 0;
    smpp_set_optionals(ct, op, qepdu);
    if (isdlr) {
        op->message_state2 = smpp_statusfromhux(qe_option_getint(qe, HUX_KEY_STATUS, HUX_STATUS_UNKNOWN));
        set_text(&op->receipted_message_id, qe_option_get_slice(qe, HUX_KEY_MESSAGEIDIN));
        vbuf_appendbyte(&op->receipted_message_id, 0);
        smpp_set_network_error_code(cc, op, qe);
    }
    op->dest_addr_subunit = smpp_get_dest_addr_subunit(qe);
    int snt = qe_option_getint(qe, HUX_KEY_SOURCENETWORKTYPE, -1);
    // Only values that fit the one-byte TLV are sent.
    if (snt >= 0 && snt <= 255)
        op->source_network_type = snt;
    int vp = connector_get_vp(c, qe);
    // As the validity of submit_sm: none unless above 0.
    if (vp != INT_MIN && vp > 0)
        op->qos_time_to_live = vp;
    smpp_add_optionals(ct, op, qepdu);
    op->header.command_id = SMPP_DATA_SM;
    return smpp_op_encode_data(op) == 0 ? 0 : SMPP_REFUSED_MESSAGE;
}

// Names the message by its incoming id. registered_delivery is 1 for any positive receipt request;
// otherwise it is the request as it stands.
int smpp_build_replace(connectorthread_t *ct, smpp_build_arg_t *arg)
{
    qepdu_t *qepdu = arg->qepdu;
    const QE *qe = qepdu->qe;
    smpp_op_t *op = &arg->op;
    set_text(&op->messageid, qe_option_get_slice(qe, HUX_KEY_MESSAGEIDIN));
    smpp_add_addresses(ct, op, qepdu, false);
    smpp_print_delivery_time(ct, qe, op);
    smpp_print_validity_period(ct, qe, op);
    op->registered_delivery = qepdu->dlr > 0 ? 1 : qepdu->dlr;
    smpp_build_message(ct, op, qepdu, 0);
    return smpp_op_encode_replace(op) == 0 ? 0 : SMPP_REFUSED_MESSAGE;
}

int smpp_build_cancel(connectorthread_t *ct, smpp_build_arg_t *arg)
{
    qepdu_t *qepdu = arg->qepdu;
    QE *qe = qepdu->qe;
    smpp_op_t *op = &arg->op;
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s enter, qe %s\n", __func__, ctname(ct), qe_id_s(qe));
    set_text(&op->service_type, connector_fqeoption_get_slice(ct->cc->connector, qe, HUX_KEY_SERVICETYPE));
    slice_t mid = qe_option_get_slice(qe, HUX_KEY_MESSAGEID);
    // With a message id, the destination address and its ton and npi options are cleared before
    // the addresses are built; this also changes qepdu and the entry for the caller.
    if (mid.len > 0) {
        vbuf_init(&qepdu->destaddr);
        qe_option_delete(qe, HUX_KEY_DESTADDRTON);
        qe_option_delete(qe, HUX_KEY_DESTADDRNPI);
    }
    // Under flag 0x400000, the decimal id is sent as eight upper-case hex digits: "255" gives
    // "000000FF", and text that is not a number gives "00000000".
    if ((ct->connector_flags[0] & 0x400000) && mid.len > 0) {
        std::string text(mid.ptr, mid.len);
        char hex[32];
        snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(strtoll(text.c_str(), nullptr, 10)));
        vbuf_init(&op->messageid);
        vbuf_append(&op->messageid, hex);
    } else {
        set_text(&op->messageid, mid);
    }
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s cancel message from `%s' to `%s', messageid `%s'\n", __func__,
                 ctname(ct), vbuf_notnull(&qepdu->sourceaddr), vbuf_notnull(&qepdu->destaddr),
                 vbuf_notnull(&op->messageid));
    smpp_add_addresses(ct, op, qepdu, false);
    return smpp_op_encode_cancel(op) == 0 ? 0 : SMPP_REFUSED_MESSAGE;
}

// Names the message by its incoming id, plus the addresses.
int smpp_build_query(connectorthread_t *ct, smpp_build_arg_t *arg)
{
    qepdu_t *qepdu = arg->qepdu;
    const QE *qe = qepdu->qe;
    smpp_op_t *op = &arg->op;
    PDULOG_CCLOG(ct->cc, LOG_LEVEL_DEBUG, "%s: %s enter for qe %s\n", __func__, ctname(ct), qe_id_s(qe));
    set_text(&op->messageid, qe_option_get_slice(qe, HUX_KEY_MESSAGEIDIN));
    smpp_add_addresses(ct, op, qepdu, false);
    return smpp_op_encode_query(op) == 0 ? 0 : SMPP_REFUSED_MESSAGE;
}

// Sets the connection's version to the connector's configured one and sends it in hex form: 34
// goes out as 0x34. A null username or password sends an empty string. Returns -1 when a field
// holds a NUL.
int smpp_build_bind(connectorthread_t *ct, smpp_build_arg_t *arg)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    smpp_op_t *op = &arg->op;
    vbuf_init(&op->system_id);
    if (arg->username != nullptr)
        vbuf_appendbuf(&op->system_id, arg->username);
    vbuf_init(&op->password);
    if (arg->password != nullptr)
        vbuf_appendbuf(&op->password, arg->password);
    set_text(&op->system_type, connector_option_get_slice(c, HUX_KEY_SYSTEMTYPE));
    cc->interfaceversion = c->interfaceversion;
    op->interface_version = dec2hex(c->interfaceversion);
    op->addr_ton = static_cast<hux_addrton_t>(connector_option_getint(c, HUX_KEY_AUTHTON, 0));
    op->addr_npi = static_cast<hux_addrnpi_t>(connector_option_getint(c, HUX_KEY_AUTHNPI, 0));
    vbuf_init(&op->address_range);
    vbuf_appendbuf(&op->address_range, &c->addressrange);
    op->header.command_id = static_cast<uint32_t>(arg->command_id);
    return smpp_op_encode_bind(op) == 0 ? 0 : -1;
}
