// UCP builders: one message to send turned into the operation record of
// each operation type the gateway sends, with the XSer services, validity
// and deferred-delivery texts, the message text and the address helpers.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "charset.h"
#include "gsmchar.h"
#include "log.h"
#include "pdulog.h"
#include "prototime.h"
#include "ucp-drv.h"
#include "ucp-notify.h"
#include "url.h"

namespace {

const char *ccname(const connectorchild_t *cc) { return pdulog_ccname(cc); }

// Null when there is no connector or its tz is empty; calc_prototime receives that null.
const char *tz_of(const connector_t *c)
{
    return c != nullptr && vbuf_length(&c->tz) > 0 ? vbuf_notnull(&c->tz) : nullptr;
}

// Null-safe, so helpers that take cc accept a child without a connector.
connector_t *connector_of(const connectorchild_t *cc) { return cc != nullptr ? cc->connector : nullptr; }

// Clears first, so an empty slice leaves v empty rather than keeping an old value.
void set_slice(vbuf_t *v, slice_t s)
{
    vbuf_init(v);
    if (s.len > 0)
        vbuf_append2(v, s.ptr, static_cast<int>(s.len));
}

void set_option(vbuf_t *v, const QE *qe, int key) { set_slice(v, qe_option_get_slice(qe, key)); }

// The empty-message rule: true when the builder must refuse.
bool refuse_empty(const connectorchild_t *cc, int flags0, int msglen, const QE *qe, const char *builder)
{
    if (msglen != 0 || !(flags0 & UCP_FLAGS_REFUSE_EMPTY))
        return false;
    PDULOG_CCLOG(cc, LOG_LEVEL_INFO, "%s: %s rejecting empty message %s on the way out\n", builder, ccname(cc),
                 qe_id_s(qe));
    return true;
}

// 0 when the child has no connector, so no flag counts as set.
int flags_of(const connectorchild_t *cc, int index)
{
    connector_t *c = connector_of(cc);
    return c != nullptr ? connector_getflags(c, index) : 0;
}

// A service's length is one octet: longer ones cannot be carried.
bool service_fits(int octets) { return octets >= 0 && octets <= 255; }

// MCLS changes only when the entry gives a class of 0 or more; otherwise the op's value stays.
// XSER is cleared and rebuilt each time.
void common_5x_tail(connectorthread_t *ct, qepdu_t *qepdu, ucp_op_t *op)
{
    const QE *qe = qepdu->qe;
    // The class lives in an int slot, which has no text to look at.
    int mcls = qe_option_getint(qe, HUX_KEY_MSGCLASS, -1);
    if (mcls >= 0)
        op->field_mcls = mcls;
    set_option(&op->field_rpi, qe, HUX_KEY_REPLYPATH);
    vbuf_init(&op->field_xser);
    ucp_xser_append(ct, &op->field_xser, qepdu);
}

}  // namespace

// ---------------------------------------------------------------- maps

int ucp_statusfromhux(hux_status_t status)
{
    switch (status) {
    case HUX_STATUS_DELIVERED: return 0;
    case HUX_STATUS_INPROCESS:
    case HUX_STATUS_QUEUED:
    case HUX_STATUS_RELAYED: return 1;
    default: return 2;
    }
}

// Only these two TONs get an OTOA; any other gives an empty slice, and so an empty OTOA field.
slice_t ucp_ton2otoa(int ton)
{
    switch (ton) {
    case HUX_ADDRTON_INTERNATIONAL: return slice_t{4, "1139"};
    case HUX_ADDRTON_ALPHANUMERIC: return slice_t{4, "5039"};
    default: return slice_t{0, ""};
    }
}

// ---------------------------------------------------------------- helpers

void ucp_append_alphanumeric(const connectorchild_t *cc, vbuf_t *vbuf, const vbuf_t *addr)
{
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s addr=%s\n", __func__, ccname(cc), vbuf_notnull(addr));
    // Grows past its inline room instead of cutting a long address.
    char inline_buf[256];
    vbuf_t gsm;
    vbuf_initbuf(&gsm, inline_buf, sizeof inline_buf);
    conv_iso88591_to_gsm(vbuf_notnull(addr), vbuf_length(addr), &gsm, ' ');
    encode_alphanumeric_address(&gsm, vbuf);
    // Called after encoding, since the conversion may have moved gsm off inline_buf to grow.
    vbuf_freeptr(&gsm);
}

// Bit 1 of flags looks up the source TON, reports it and encodes alphanumeric sources. Bit 2 fills
// AC from the auth code. An empty source becomes "00" in qepdu itself, so the caller sees the
// change.
void ucp_addaddressinfo(ucp_op_t *op, const connectorchild_t *cc, qepdu_t *qepdu, int *addrton, int flags)
{
    vbuf_init(&op->field_adc);
    vbuf_appendbuf(&op->field_adc, &qepdu->destaddr);
    if (vbuf_length(&qepdu->sourceaddr) == 0) {
        vbuf_init(&qepdu->sourceaddr);
        vbuf_append(&qepdu->sourceaddr, "00");
    }
    vbuf_init(&op->field_oadc);
    connector_t *c = connector_of(cc);
    if (flags & 1) {
        int ton = connector_getaddrton(c, qepdu->qe, 0, 1, &qepdu->sourceaddr);
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s sourceaddrton=%d\n", __func__, ccname(cc), ton);
        if (addrton != nullptr)
            *addrton = ton;
        if (ton == HUX_ADDRTON_ALPHANUMERIC)
            ucp_append_alphanumeric(cc, &op->field_oadc, &qepdu->sourceaddr);
        else
            vbuf_appendbuf(&op->field_oadc, &qepdu->sourceaddr);
    } else {
        vbuf_appendbuf(&op->field_oadc, &qepdu->sourceaddr);
    }
    if (flags & 2)
        set_slice(&op->field_ac, connector_qeoption_get_slice(c, qepdu->qe, HUX_KEY_AUTHCODE));
}

// Picks MT and fills MSG. It returns the raw message length before hex, which the builders test
// for the empty rule.
int ucp_addmessage(ucp_op_t *op, const qepdu_t *qepdu)
{
    const int ot = op->header.operation;
    const bool op5x = ot >= 50 && ot <= 59;
    const char *p = vbuf_notnull(&qepdu->msg);
    const int len = vbuf_length(&qepdu->msg);
    int mt;
    switch (qepdu->charcode) {
    case CHARSET_8BIT:
    case CHARSET_UCS2: mt = op5x ? 4 : 3; break;
    case CHARSET_NUMERIC:
        // The peer reads MT 2 as digits; anything else goes as text.
        mt = std::all_of(p, p + len, [](char ch) { return ch >= '0' && ch <= '9'; }) ? 2 : 3;
        break;
    default: mt = 3; break;
    }
    // Operation 30's encoder writes no MT, so field_mt is left as it is.
    if (ot != 30)
        op->field_mt = mt;
    // NB counts bits: a 140-byte message gives 1120.
    if (op5x && mt == 4)
        op->field_nb = len * 8;
    vbuf_init(&op->field_msg);
    if (mt == 2)
        vbuf_append2(&op->field_msg, p, len);
    else
        vbuf_appendhex2(&op->field_msg, p, len);
    return len;
}

// Appends the validity time as ten digits: day, month, two-digit year, hour, minute. It uses the
// process's local time.
void ucp_calcvp(vbuf_t *vbuf, time_t now, int xsecs)
{
    // In 64 bits: a validity near INT_MAX must not wrap to the past.
    int64_t at = static_cast<int64_t>(now) + (static_cast<int64_t>(xsecs) + 59) / 60 * 60;
    time_t t = static_cast<time_t>(at);
    struct tm tm {};
    localtime_r(&t, &tm);
    vbuf_appendint0(vbuf, tm.tm_mday, 2);
    vbuf_appendint0(vbuf, tm.tm_mon + 1, 2);
    vbuf_appendint0(vbuf, tm.tm_year % 100, 2);
    vbuf_appendint0(vbuf, tm.tm_hour, 2);
    vbuf_appendint0(vbuf, tm.tm_min, 2);
}

// DD and DDT are set only when the connector allows deferral, the entry has a delivery time and it
// parses as not negative. DDT uses the connector's time zone.
void ucp_adddefdelivery(const connectorthread_t *ct, ucp_op_t *op, const QE *qe)
{
    if (ct->connector_flags[0] & UCP_FLAGS_NO_DEFERRED)
        return;
    if (qe_option_get_slice(qe, HUX_KEY_DELTIME).len == 0)
        return;
    time_t deltime = qe_option_gettime(qe, HUX_KEY_DELTIME, -1);
    if (deltime < 0)
        return;
    op->field_dd = 1;
    vbuf_init(&op->field_ddt);
    calc_prototime(&op->field_ddt, deltime, PROTOCOL_UCP, tz_of(connector_of(ct->cc)), 0);
}

// VP is written when positive. A proxied child also gets one for 0 or a negative other than
// INT32_MIN. The thread's clock is used when set, else time().
void ucp_addvp(const connectorthread_t *ct, ucp_op_t *op, const QE *qe)
{
    connectorchild_t *cc = ct->cc;
    int vp = connector_get_vp(connector_of(cc), qe);
    if (vp > 0 || (vp != INT32_MIN && connector_getmyproxycc(cc) != nullptr)) {
        vbuf_init(&op->field_vp);
        ucp_calcvp(&op->field_vp, ct->now.real.tv_sec != 0 ? ct->now.real.tv_sec : time(nullptr), vp);
    }
}

// arg is already hex text, so len counts hex characters and the length octet is len / 2. Type and
// length are two hex digits each.
void ucp_xser_add(vbuf_t *vbuf, int type, const char *arg, int len)
{
    if (len < 0 || !service_fits(len / 2)) {
        xlog(LOG_LEVEL_WARNING, "%s: service %d of %d octets left out\n", __func__, type, len / 2);
        return;
    }
    vbuf_append_int_hex(vbuf, static_cast<uint64_t>(type & 0xFF), 2);
    vbuf_append_int_hex(vbuf, static_cast<uint64_t>(len / 2), 2);
    if (len > 0)
        vbuf_append2(vbuf, arg, len);
}

// arg holds raw bytes, which are hex-encoded here; the length octet is its byte count.
void ucp_xser_addhex(vbuf_t *vbuf, int type, const vbuf_t *arg)
{
    int len = vbuf_length(arg);
    if (!service_fits(len)) {
        xlog(LOG_LEVEL_WARNING, "%s: service %d of %d octets left out\n", __func__, type, len);
        return;
    }
    vbuf_append_int_hex(vbuf, static_cast<uint64_t>(type & 0xFF), 2);
    vbuf_append_int_hex(vbuf, static_cast<uint64_t>(len), 2);
    vbuf_appendhex2(vbuf, vbuf_notnull(arg), len);
}

// The option already holds type, length octet and value as raw bytes, and is copied as hex. 257 is
// 1 + 1 + 255.
void ucp_xser_add_extra(hux_option_t *option, void *arg)
{
    if (option == nullptr || arg == nullptr || option->key != HUX_KEY_XSER_EXTRA)
        return;
    int len = 0;
    const char *p = hux_option_get2(option, &len);
    // A kept service is type, length octet and value: at most 257 bytes.
    if (len > 257) {
        xlog(LOG_LEVEL_WARNING, "%s: extra service of %d bytes left out\n", __func__, len);
        return;
    }
    vbuf_appendhex2(static_cast<vbuf_t *>(arg), p, len);
}

// Service order: UDH (0x01) when one is generated, DCS (0x02) always, billing (0x0C) when set,
// 0x0D for message mode 2, then the extra options.
void ucp_xser_append(const connectorthread_t *ct, vbuf_t *vbuf, const qepdu_t *qepdu)
{
    const QE *qe = qepdu->qe;
    if (qepdu->udh != nullptr) {
        vbuf_t udh;
        vbuf_init0(&udh);
        udh_generate(qepdu->udh, &udh);
        if (vbuf_length(&udh) > 0)
            ucp_xser_addhex(vbuf, 0x01, &udh);
        vbuf_freeptr(&udh);
    }
    int dcs = qe_calculate_dcs(const_cast<connectorthread_t *>(ct), qe, qepdu->charcode);
    char dcsbyte = static_cast<char>(dcs & 0xFF);
    char dcshex[3];
    hex_encode2(dcshex, &dcsbyte, 1);
    // Only the two hex digits are passed; the third byte of dcshex is not sent.
    ucp_xser_add(vbuf, 0x02, dcshex, 2);

    slice_t billing = qe_option_get_slice(qe, HUX_KEY_BILLINGID);
    if (billing.len > 0) {
        vbuf_t b;
        vbuf_init0(&b);
        // With parts: up to 16 bytes, then the total and the part number, each two digits, capped
        // at 99 and floored at 0. Billing "ABC", total 3 and part 2 give "ABC0302" before hex.
        if (ct->connector_flags[0] & UCP_FLAGS_BILLING_PARTS) {
            vbuf_append2(&b, billing.ptr, static_cast<int>(std::min<uint32_t>(billing.len, 16)));
            int total = std::min(qe_option_getint(qe, HUX_KEY_PDUSEQMAX, 1), 99);
            int part = std::min(static_cast<int>(qepdu->seqno), 99);
            vbuf_appendint0(&b, total < 0 ? 0 : total, 2);
            vbuf_appendint0(&b, part < 0 ? 0 : part, 2);
        } else {
            vbuf_append2(&b, billing.ptr, static_cast<int>(std::min<uint32_t>(billing.len, 20)));
        }
        ucp_xser_addhex(vbuf, 0x0C, &b);
        vbuf_freeptr(&b);
    }
    if (qe_option_getint(qe, HUX_KEY_MESSAGEMODE, 0) == 2)
        ucp_xser_add(vbuf, 0x0D, "01", 2);
    qe_foreach_keyed_option(qe, HUX_KEY_XSER_EXTRA, ucp_xser_add_extra, vbuf);
}

// ---------------------------------------------------------------- builders

int ucp_op_submit_short_message(connectorthread_t *ct, qepdu_t *qepdu, ucp_op_t *op)
{
    op->header.operation = 51;
    connectorchild_t *cc = ct->cc;
    connector_t *c = connector_of(cc);
    const QE *qe = qepdu->qe;
    int ton = 0;
    // Flags 3 ask for the source TON (kept for OTOA below) and for AC.
    ucp_addaddressinfo(op, cc, qepdu, &ton, 3);
    op->field_nrq = qepdu->dlr > 0 ? 1 : 0;

    vbuf_init(&op->field_nadc);
    slice_t dlraddr = qe_option_get_slice(qe, HUX_KEY_DLRADDRESS);
    if (dlraddr.len > 0) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s parsing dlraddress `%.*s'\n", __func__, ccname(cc),
                     static_cast<int>(dlraddr.len), dlraddr.ptr);
        url_t url;
        url_init0(&url);
        struct in_addr in {};
        // NADC is built only when the address parses as a URL with a dotted IPv4 host. Otherwise
        // it stays empty, and the connector's own address is not used either.
        if (url_init(&url, dlraddr) && inet_aton(vbuf_notnull(&url.host), &in) != 0) {
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s parsing host `%s'\n", __func__, ccname(cc),
                         vbuf_notnull(&url.host));
            if (vbuf_length(&url.port) > 4) {
                // Cut to four digits it would name another port.
                PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s port `%s' does not fit NADC, left empty\n", __func__,
                             ccname(cc), vbuf_notnull(&url.port));
            } else {
                // s_addr from inet_aton is in network order, so b[0] is the first octet. Each
                // octet is written as three digits (7 becomes "007"), followed by the port.
                auto *b = reinterpret_cast<const unsigned char *>(&in.s_addr);
                char nadc[32];
                int n = snprintf(nadc, sizeof nadc, "%03d%03d%03d%03d%.04s", b[0], b[1], b[2], b[3],
                                 vbuf_notnull(&url.port));
                vbuf_append2(&op->field_nadc, nadc, n);
                PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s using new format %.*s\n", __func__, ccname(cc), n, nadc);
            }
        }
        url_destroy(&url);
    } else {
        set_slice(&op->field_nadc, connector_option_get_slice(c, HUX_KEY_DLRADDRESS));
    }
    // First bit found wins: dlr 0x19 gives NT 1. With none of these bits, field_nt is left
    // unchanged.
    if (qepdu->dlr & 0x10)
        op->field_nt = 1;
    else if (qepdu->dlr & 0x08)
        op->field_nt = 2;
    else if (qepdu->dlr & 0x01)
        op->field_nt = 3;

    vbuf_init(&op->field_npid);
    slice_t npid = qe_option_get_slice(qe, HUX_KEY_DLRPID);
    // Left-padded with '0' to four characters: "39" becomes "0039". Longer values go unchanged.
    if (npid.len > 0) {
        for (uint32_t i = npid.len; i < 4; i++)
            vbuf_appendbyte(&op->field_npid, '0');
        vbuf_append2(&op->field_npid, npid.ptr, static_cast<int>(npid.len));
    } else {
        set_slice(&op->field_npid, connector_option_get_slice(c, HUX_KEY_DLRPID));
    }
    // The option defaults to 1, so LRQ, LRAD and LPID are sent unless the entry sets a value below
    // 1.
    if (qe_option_getint(qe, HUX_KEY_UCP_LRQ, 1) >= 1) {
        op->field_lrq = 1;
        set_option(&op->field_lrad, qe, HUX_KEY_LRADDR);
        set_option(&op->field_lpid, qe, HUX_KEY_LRPID);
    }
    ucp_adddefdelivery(ct, op, qe);
    ucp_addvp(ct, op, qe);
    set_slice(&op->field_rpid, connector_fqeoption_get_slice(c, qe, HUX_KEY_PROTOCOLID));
    int len = ucp_addmessage(op, qepdu);
    // The empty check comes after the fields are filled; a refused op keeps them.
    if (refuse_empty(cc, ct->connector_flags[0], len, qe, __func__))
        return UCP_SEND_EMPTY;
    if (connector_getpriovalue(cc, qe, 0, 2) > 0)
        op->field_pr = 2;
    set_slice(&op->field_otoa, ucp_ton2otoa(ton));
    common_5x_tail(ct, qepdu, op);
    return 0;
}

int ucp_op_delivery_short_message(connectorthread_t *ct, qepdu_t *qepdu, ucp_op_t *op)
{
    op->header.operation = 52;
    connectorchild_t *cc = ct->cc;
    connector_t *c = connector_of(cc);
    const QE *qe = qepdu->qe;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, ccname(cc));
    // Flags 0: the source is copied as given, with no TON lookup and no AC.
    ucp_addaddressinfo(op, cc, qepdu, nullptr, 0);
    int pid = connector_getprotocolid(c, qe, -1);
    vbuf_init(&op->field_rpid);
    // A protocol id of -1 leaves RPID empty.
    if (pid >= 0)
        vbuf_appendint(&op->field_rpid, pid);
    vbuf_init(&op->field_scts);
    calc_prototime(&op->field_scts, time(nullptr), PROTOCOL_UCP, tz_of(c), PROTOTIME_UCP_SECONDS);
    int len = ucp_addmessage(op, qepdu);
    if (refuse_empty(cc, ct->connector_flags[0], len, qe, __func__))
        return UCP_SEND_EMPTY;
    common_5x_tail(ct, qepdu, op);
    return 0;
}

int ucp_op_delivery_notification(connectorthread_t *ct, qepdu_t *qepdu, ucp_op_t *op)
{
    op->header.operation = 53;
    connectorchild_t *cc = ct->cc;
    connector_t *c = connector_of(cc);
    const QE *qe = qepdu->qe;
    int message_error = qe_option_getint(qe, HUX_KEY_MESSAGE_ERROR, -1);
    int network_error = qe_option_getint(qe, HUX_KEY_BUFFEREDSTATUS, -1);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s message error %d network error %d\n", __func__, ccname(cc), message_error,
                 network_error);

    vbuf_init(&op->field_adc);
    vbuf_init(&op->field_otoa);
    slice_t source = qe_option_get_slice(qe, HUX_KEY_SOURCEADDR);
    // With templates, ADC is the thread's user name, and OTOA is set from its automatic type;
    // without a user name both stay empty. Otherwise ADC is the source, or "0" for an alphanumeric
    // one, and OTOA stays empty.
    if (ct->connector_flags[1] & UCP_FLAGS2_TEMPLATES) {
        if (vbuf_length(&ct->username) > 0) {
            vbuf_appendbuf(&op->field_adc, &ct->username);
            int type = connector_automatictype(vbuf_notnull(&ct->username), vbuf_length(&ct->username));
            set_slice(&op->field_otoa, ucp_ton2otoa(type));
        }
    } else if (source.len > 0) {
        int type = connector_automatictype(source.ptr, static_cast<int>(source.len));
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s got automatic type %d for `%.*s'\n", __func__, ccname(cc), type,
                     static_cast<int>(source.len), source.ptr);
        if (type == HUX_ADDRTON_ALPHANUMERIC)
            vbuf_append(&op->field_adc, "0");
        else
            vbuf_append2(&op->field_adc, source.ptr, static_cast<int>(source.len));
    }
    // OADC carries the entry's destination, and SCTS its incoming message id.
    set_option(&op->field_oadc, qe, HUX_KEY_DESTADDR);
    set_option(&op->field_scts, qe, HUX_KEY_MESSAGEIDIN);

    auto huxstatus = static_cast<hux_status_t>(qe_option_getint(qe, HUX_KEY_STATUS, HUX_STATUS_UNKNOWN));
    op->field_dst = ucp_statusfromhux(huxstatus);
    int rsn = 0, merr = 0;
    // Defaults: failure is RSN 108 with MERR 4, pending is RSN 107 with MERR 0, delivered is 0 and
    // 0. Expired and rejected then override MERR.
    if (op->field_dst == 2) {
        rsn = 108;
        merr = 4;
    } else if (op->field_dst == 1) {
        rsn = 107;
    }
    if (huxstatus == HUX_STATUS_EXPIRED)
        merr = 65283;
    else if (huxstatus == HUX_STATUS_REJECTED)
        merr = 65535;
    // The tables apply only when not delivered. The message-error table runs last, so its entry
    // wins over the network one; a code neither table knows keeps the defaults.
    if (op->field_dst > 0) {
        if (network_error > 0)
            ucp_from_network_error(cc, network_error, &rsn, &merr);
        if (message_error >= 0)
            ucp_from_message_error(message_error, &rsn, &merr);
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s network error %d message error %d => rsn %d merr %d\n", __func__,
                     ccname(cc), network_error, message_error, rsn, merr);
    }
    vbuf_init(&op->field_rsn);
    // Three digits: 108 gives "108", 0 gives "000".
    vbuf_appendint0(&op->field_rsn, rsn, 3);

    time_t now = time(nullptr);
    // Done time, else submit time, else now. The result is then raised to the SCTS time when that
    // is later.
    time_t dscts = qe_option_gettime(qe, HUX_KEY_DONETS, 0);
    if (dscts <= 0)
        dscts = qe_option_gettime(qe, HUX_KEY_SUBMITTS, 0);
    if (dscts <= 0)
        dscts = now;
    if (vbuf_length(&op->field_scts) > 0) {
        time_t scts = calc_parsetime(vbuf_notnull(&op->field_scts), PROTOCOL_UCP);
        if (dscts < scts)
            dscts = scts;
    }
    vbuf_init(&op->field_dscts);
    calc_prototime(&op->field_dscts, dscts, PROTOCOL_UCP, tz_of(c), PROTOTIME_UCP_SECONDS);

    op->field_mt = 3;
    vbuf_init(&op->field_msg);
    // MOAD is the entry's own source address.
    std::string moad(source.ptr != nullptr ? source.ptr : "", source.len);
    ucp_format_dlr_amsg(cc, &op->field_msg, moad.c_str(), vbuf_notnull(&op->field_oadc), vbuf_notnull(&op->field_scts),
                        huxstatus, merr, dscts);
    return 0;
}

// Fills only ADC (destination), OADC (source) and AC (auth code), copied from the entry's options.
int ucp_op_delete_message(connectorchild_t *cc, const qepdu_t *qepdu, ucp_op_t *op)
{
    op->header.operation = 56;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", __func__, ccname(cc));
    const QE *qe = qepdu->qe;
    set_option(&op->field_adc, qe, HUX_KEY_DESTADDR);
    set_option(&op->field_oadc, qe, HUX_KEY_SOURCEADDR);
    set_option(&op->field_ac, qe, HUX_KEY_AUTHCODE);
    return 0;
}

static int query_response(connectorchild_t *cc, qepdu_t *qepdu, ucp_op_t *op, int operation, const char *builder)
{
    op->header.operation = operation;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter\n", builder, ccname(cc));
    // Reused for its address fields. It sets operation 56, so the operation is set again below.
    ucp_op_delete_message(cc, qepdu, op);
    op->header.operation = operation;
    int len = ucp_addmessage(op, qepdu);
    // There is no thread here, so the flags come from the connector, or 0 without one.
    if (refuse_empty(cc, flags_of(cc, 0), len, qepdu->qe, builder))
        return UCP_SEND_EMPTY;
    return 0;
}

int ucp_op_response_inquiry_message(connectorchild_t *cc, qepdu_t *qepdu, ucp_op_t *op)
{
    return query_response(cc, qepdu, op, 57, __func__);
}

int ucp_op_response_delete_message(connectorchild_t *cc, qepdu_t *qepdu, ucp_op_t *op)
{
    return query_response(cc, qepdu, op, 58, __func__);
}

int ucp_op_call_input(connectorchild_t *cc, qepdu_t *qepdu, ucp_op_t *op)
{
    op->header.operation = 1;
    // Flags 3: TON lookup with alphanumeric encoding, plus AC. The TON itself is not kept.
    ucp_addaddressinfo(op, cc, qepdu, nullptr, 3);
    int len = ucp_addmessage(op, qepdu);
    return refuse_empty(cc, flags_of(cc, 0), len, qepdu->qe, __func__) ? UCP_SEND_EMPTY : 0;
}

int ucp_op_call_input_supp(connectorthread_t *ct, qepdu_t *qepdu, ucp_op_t *op)
{
    op->header.operation = 3;
    // Flags 2: AC only; the source is copied without a TON lookup.
    ucp_addaddressinfo(op, ct->cc, qepdu, nullptr, 2);
    ucp_adddefdelivery(ct, op, qepdu->qe);
    int len = ucp_addmessage(op, qepdu);
    return refuse_empty(ct->cc, ct->connector_flags[0], len, qepdu->qe, __func__) ? UCP_SEND_EMPTY : 0;
}

int ucp_op_sms_msg_transfer(connectorthread_t *ct, qepdu_t *qepdu, ucp_op_t *op)
{
    op->header.operation = 30;
    ucp_addaddressinfo(op, ct->cc, qepdu, nullptr, 2);
    ucp_adddefdelivery(ct, op, qepdu->qe);
    ucp_addvp(ct, op, qepdu->qe);
    // For operation 30 this fills MSG but leaves field_mt as it was.
    int len = ucp_addmessage(op, qepdu);
    return refuse_empty(ct->cc, ct->connector_flags[0], len, qepdu->qe, __func__) ? UCP_SEND_EMPTY : 0;
}
