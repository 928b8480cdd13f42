// UCP server role, received messages: submits (01, 03, 30, 51, 52, 57)
// into queue entries, modifications (54) and delivery notifications (53),
// with the XSer services, message text, validity and status maps.
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "gsmchar.h"
#include "log.h"
#include "pdulog.h"
#include "prototime.h"
#include "ucp-drv.h"

namespace {

const char *ccname(const connectorchild_t *cc) { return pdulog_ccname(cc); }

const char *tz_of(const connector_t *c)
{
    // An empty zone string becomes nullptr, so calc_prototime never receives "". A null connector
    // also yields nullptr.
    return c != nullptr && vbuf_length(&c->tz) > 0 ? vbuf_notnull(&c->tz) : nullptr;
}

bool is_hex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f'); }

void nack(ucp_connectorresp_t *resp, int ec, const char *sm = nullptr)
{
    // Without sm, the slice has length 0 and points at a literal, so ucp_set_response_error never
    // gets a null pointer.
    slice_t s{sm != nullptr ? static_cast<uint32_t>(strlen(sm)) : 0, sm != nullptr ? sm : ""};
    ucp_set_response_error(resp->respop, ec, s);
}

void add_if_set(QE *qe, int key, const vbuf_t *v)
{
    // An empty value leaves any option already on the entry untouched. It does not clear it.
    if (vbuf_length(v) > 0)
        qe_option_replace2(qe, key, v->ptr, vbuf_length(v));
}

// The sender name of an alphanumeric OADC: semi-octet count, then packed
// GSM characters, all in hexadecimal. false when it is not such a text.
bool decode_alphanumeric(const connectorchild_t *cc, const vbuf_t *oadc, vbuf_t *out)
{
    const char *p = vbuf_notnull(oadc);
    int len = vbuf_length(oadc);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s oadc=%s, len=%d\n", __func__, ccname(cc), p, len);
    // Needs the two-digit count plus an even run of hex digits. For example, "3" or "1G" return
    // false, and the submit is then NACKed.
    if (len < 2 || len % 2 != 0 || !std::all_of(p, p + len, is_hex))
        return false;
    // The first two hex digits give the number of semi-octets. Each semi-octet holds 4 bits and
    // each GSM character 7 bits, so 14 semi-octets give 14*4/7 = 8 characters.
    int semioctets = get_octet_val(p);
    int chars = semioctets * 4 / 7;
    // Never more characters than the digits that follow hold.
    int room = (len - 2) * 4 / 7;
    // With "0E" followed by 16 hex digits, room is 16*4/7 = 9, so chars stays at 8. If only 8
    // digits followed, room would cut it to 4.
    chars = std::min(chars, room);
    // The extra byte leaves room for a terminator after the last decoded character.
    std::string gsm(static_cast<size_t>(chars) + 1, '\0');
    int n = gsm_decode_n(p + 2, static_cast<size_t>(len - 2), gsm.data(), gsm.size(), chars, 0);
    // A decode failure yields an empty sender name, but the function still returns true, so the
    // submit goes on.
    if (n < 0)
        n = 0;
    vbuf_init(out);
    conv_gsm_to_iso88591(gsm.data(), std::min(n, chars), out, ' ');
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s decoded=%s\n", __func__, ccname(cc), vbuf_notnull(out));
    return true;
}

// The NADC of a dynamic report route: four 3-digit octets and a port.
bool nadc_route(const vbuf_t *nadc, std::string *address)
{
    // The length must be exactly 16: twelve digits for the four octets and four digits for the
    // port.
    if (vbuf_length(nadc) != 16)
        return false;
    const char *p = nadc->ptr;
    if (!std::all_of(p, p + 16, [](char ch) { return ch >= '0' && ch <= '9'; }))
        return false;
    int oct[4];
    for (int i = 0; i < 4; i++) {
        oct[i] = (p[3 * i] - '0') * 100 + (p[3 * i + 1] - '0') * 10 + (p[3 * i + 2] - '0');
        if (oct[i] > 255)
            return false;
    }
    // All sixteen characters were checked to be digits, so stoi cannot throw here. The port ranges
    // from 0 to 9999.
    int port = std::stoi(std::string(p + 12, 4));
    *address = std::to_string(oct[0]) + "." + std::to_string(oct[1]) + "." + std::to_string(oct[2]) + "." +
               std::to_string(oct[3]) + ":" + std::to_string(port);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- maps

hux_status_t ucp_statustohux(int status)
{
    // Any other value, including the -1 that marks an absent DST, maps to UNKNOWN.
    switch (status) {
    case 0: return HUX_STATUS_DELIVERED;
    case 1: return HUX_STATUS_INPROCESS;
    case 2: return HUX_STATUS_FAILED;
    default: return HUX_STATUS_UNKNOWN;
    }
}

void ucp_otoa2ton(const char *otoa, hux_addrton_t *ton, hux_addrnpi_t *npi)
{
    // ton is reset to 0 even when otoa is null. npi is written only for "1139" and otherwise keeps
    // whatever the caller put there.
    if (ton != nullptr)
        *ton = static_cast<hux_addrton_t>(0);
    if (otoa == nullptr)
        return;
    if (strcmp(otoa, "5039") == 0) {
        if (ton != nullptr)
            *ton = HUX_ADDRTON_ALPHANUMERIC;
    } else if (strcmp(otoa, "1139") == 0) {
        if (ton != nullptr)
            *ton = HUX_ADDRTON_INTERNATIONAL;
        if (npi != nullptr)
            *npi = HUX_ADDRNPI_ISDN;
    }
}

dlrvalue_t ucp_nt_to_dlrvalue(int nt)
{
    dlrvalue_t v = 0;
    // The low two bits pick the base value, and bit 4 adds 2. For example, nt 7 gives 1 + 2 = 3,
    // nt 4 gives 0 + 2 = 2, and nt 1 gives 16.
    switch (nt & 3) {
    case 1: v = 16; break;
    case 2: v = 8; break;
    case 3: v = 1; break;
    default: break;
    }
    if (nt & 4)
        v += 2;
    return v;
}

int ucp_parsevp(const connectorchild_t *, const vbuf_t *timebuf, time_t now)
{
    // INT_MIN is the "no value" result. It is returned for a wrong length, for non-digits, and
    // when mktime fails.
    if (vbuf_length(timebuf) != 10)
        return INT_MIN;
    const char *p = timebuf->ptr;
    if (!std::all_of(p, p + 10, [](char ch) { return ch >= '0' && ch <= '9'; }))
        return INT_MIN;
    // The layout is DDMMYYhhmm. For example, "0103241230" is 1 March 2024 at 12:30 local time.
    auto two = [p](int i) { return (p[i] - '0') * 10 + (p[i + 1] - '0'); };
    struct tm tm {};
    tm.tm_mday = two(0);
    tm.tm_mon = two(2) - 1;
    // tm_year counts from 1900, so two-digit years land in 2000 to 2099.
    tm.tm_year = two(4) + 100;
    tm.tm_hour = two(6);
    tm.tm_min = two(8);
    // -1 lets mktime decide whether daylight saving time applies. Out-of-range fields such as
    // month 13 are normalised by mktime rather than rejected.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1))
        return INT_MIN;
    int64_t d = static_cast<int64_t>(t) - static_cast<int64_t>(now);
    // The lower bound is INT_MIN + 1, so a real offset can never be mistaken for the INT_MIN "no
    // value" result. Times in the past give negative values.
    return static_cast<int>(std::clamp<int64_t>(d, INT_MIN + 1, INT_MAX));
}

void ucp_set_ac_if_valid(QE *qe, const vbuf_t *field_ac)
{
    int len = vbuf_length(field_ac);
    // Only codes of 4 to 16 characters are stored, and a code made only of '0' characters is
    // skipped as well.
    if (len < 4 || len > 16)
        return;
    const char *p = field_ac->ptr;
    if (std::all_of(p, p + len, [](char ch) { return ch == '0'; }))
        return;
    qe_option_replace2(qe, HUX_KEY_AUTHCODE, p, len);
}

// ---------------------------------------------------------------- XSer and message

int ucp_xser_parse(const connectorchild_t *cc, QE *qe, const char *inxser, int inxserlen, int *xser_charcode)
{
    // Absent XSer returns success without touching any option.
    if (inxser == nullptr || inxserlen <= 0)
        return 0;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s Parsing %d bytes: %.*s\n", __func__, ccname(cc), inxserlen, inxserlen,
                 inxser);
    std::string bytes(static_cast<size_t>(inxserlen) / 2 + 1, '\0');
    int n = hex_decode2(inxser, bytes.data(), inxserlen);
    // The four options are deleted before any service is checked, so each call replaces earlier
    // XSer results. On a -1 return they stay deleted.
    qe_option_delete(qe, HUX_KEY_MSGCLASS);
    qe_option_delete(qe, HUX_KEY_CHARCODE);
    qe_option_delete(qe, HUX_KEY_MESSAGEMODE);
    qe_option_delete(qe, HUX_KEY_XSER_EXTRA);
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    int pos = 0;
    // At least three bytes must remain. A trailing type and length pair with no value byte is
    // ignored, while a len that overruns the end fails the parse.
    while (n - pos > 2) {
        int type = b[pos];
        int len = b[pos + 1];
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s type=%d len=%d\n", __func__, ccname(cc), type, len);
        // A service whose value runs past the end is not a service.
        if (pos + 2 + len > n)
            return -1;
        const char *value = bytes.data() + pos + 2;
        switch (type) {
        case 1: {
            int xlen = 0;
            // Type 1 carries the UDH. It fails when qe_update_udh leaves the entry without one,
            // and otherwise the raw bytes are also kept.
            qe_update_udh(qe, value, &xlen, len, 0);
            if (qe->udh == nullptr) {
                PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s invalid UDH values\n", __func__, ccname(cc));
                return -1;
            }
            qe_option_replace2(qe, HUX_KEY_ORIGINAL_UDH, value, len);
            break;
        }
        case 2: {
            if (len < 1)
                return -1;
            // Only the first value byte is used as the DCS. Setting xser_charcode stops the caller
            // from forcing charcode 2 for MT 4.
            int dcs = b[pos + 2];
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s dcs=%d\n", __func__, ccname(cc), dcs);
            qe_parsedcs(qe, dcs);
            if (xser_charcode != nullptr)
                *xser_charcode = 1;
            break;
        }
        case 12:
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s billingid `%.*s'\n", __func__, ccname(cc), len, value);
            if (len > 0)
                qe_option_replace2(qe, HUX_KEY_BILLINGID, value, std::min(len, 20));
            break;
        case 13:
            // Type 13 sets message mode 2 only when its first value byte is non-zero.
            if (len > 0 && b[pos + 2] != 0)
                qe_option_replaceint(qe, HUX_KEY_MESSAGEMODE, 2);
            break;
        default:
            // Services of type 14 and above are kept whole, type and length bytes included (len +
            // 2). They are added rather than replaced, so several can accumulate. Types 0 and 3 to
            // 11 are skipped.
            if (type >= 14) {
                PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s adding xser with type %d, len %d\n", __func__, ccname(cc),
                             type, len);
                qe_option_add2(qe, HUX_KEY_XSER_EXTRA, bytes.data() + pos, len + 2);
            }
            break;
        }
        pos += 2 + len;
    }
    return 0;
}

int ucp_parse_xser_and_msg(const connectorchild_t *cc, QE *qe, const ucp_op_t *op)
{
    int xser_charcode = 0;
    if (vbuf_length(&op->field_xser) > 0 &&
        ucp_xser_parse(cc, qe, op->field_xser.ptr, vbuf_length(&op->field_xser), &xser_charcode) != 0)
        return -1;
    int msglen = 0;
    if (vbuf_length(&op->field_msg) > 0) {
        // An absent MCLS (negative) counts as class 1.
        int mcls = op->field_mcls >= 0 ? op->field_mcls : 1;
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s mt %d xser_charcode %d mcls %d\n", __func__, ccname(cc),
                     op->field_mt, xser_charcode, mcls);
        if (op->field_mt == 4) {
            // For MT 4, the class from MCLS is set only when XSer set none and MCLS is not 1.
            // Charcode 2 is set unless XSer's DCS already chose one.
            if (qe_option_getint(qe, HUX_KEY_MSGCLASS, -1) < 0 && mcls != 1)
                qe_option_replaceint(qe, HUX_KEY_MSGCLASS, mcls);
            if (!xser_charcode)
                qe_option_replaceint(qe, HUX_KEY_CHARCODE, 2);
        }
        const char *msg = op->field_msg.ptr;
        int len = vbuf_length(&op->field_msg);
        // MT 2 text is passed as received. Any other MT is hex-decoded first, so "4142" becomes
        // the two bytes 'A' and 'B'.
        if (op->field_mt == 2) {
            msglen = connector_formatmessage_in(cc, qe, msg, len);
        } else {
            std::string bytes(static_cast<size_t>(len) / 2 + 1, '\0');
            int n = hex_decode2(msg, bytes.data(), len);
            msglen = connector_formatmessage_in(cc, qe, bytes.data(), n);
        }
    }
    // msglen stays 0 when there is no MSG or when the formatter returned 0. Either case is refused
    // only under UCP_FLAGS_REFUSE_EMPTY.
    if (msglen == 0 && cc != nullptr && cc->connector != nullptr &&
        (connector_getflags(cc->connector, 0) & UCP_FLAGS_REFUSE_EMPTY)) {
        PDULOG_CCLOG(cc, LOG_LEVEL_INFO, "%s: %s rejecting empty message to %s on the way in\n", __func__, ccname(cc),
                     qe_option_get(qe, HUX_KEY_DESTADDR) != nullptr ? qe_option_get(qe, HUX_KEY_DESTADDR) : "");
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- submit

void ucp_handle_submit(const connectorthread_t *ct, const ucp_op_t *op, ucp_connectorresp_t *resp)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    const int ot = op->header.operation;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s\n", __func__, ccname(cc));
    // Operation 57 skips throttling. All other submits are throttled.
    if (ot != 57)
        throttle_control_cc(cc);
    // A full queue is NACKed with code 4 before any entry is created.
    if (connectors_totalqueuesizeexceeded(c, ct)) {
        nack(resp, 4);
        return;
    }
    QE *qe = connector_createqe(cc);
    // Without an entry the message cannot be kept: an ACK would lose it.
    if (qe == nullptr) {
        nack(resp, 4);
        return;
    }
    // Every failure after the entry exists goes through drop, which frees the entry and NACKs in
    // one step.
    auto drop = [&](int ec, const char *sm = nullptr) {
        qe_free0(qe);
        nack(resp, ec, sm);
    };
    // ton stays -1 only when no OTOA is given. An unknown OTOA gives 0, because ucp_otoa2ton
    // always resets it.
    int ton = -1;
    int npi = 0;
    if (vbuf_length(&op->field_otoa) > 0) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s otoa=%s\n", __func__, ccname(cc), vbuf_notnull(&op->field_otoa));
        hux_addrton_t t{};
        auto p = static_cast<hux_addrnpi_t>(npi);
        ucp_otoa2ton(vbuf_notnull(&op->field_otoa), &t, &p);
        ton = t;
        npi = p;
    }
    vbuf_t source;
    vbuf_init0(&source);
    // The OADC is copied as is and replaced by the decoded name only for an alphanumeric OTOA
    // ("5039").
    vbuf_appendbuf(&source, &op->field_oadc);
    if (vbuf_length(&op->field_oadc) > 0 && ton == HUX_ADDRTON_ALPHANUMERIC &&
        !decode_alphanumeric(cc, &op->field_oadc, &source)) {
        vbuf_freeptr(&source);
        drop(4);
        return;
    }
    int forced_source = 0;
    int rc = connector_setaddresses(cc, qe, slice_from_vbuf(&source), slice_from_vbuf(&op->field_adc), &forced_source);
    vbuf_freeptr(&source);
    if (rc != 0) {
        drop(4);
        return;
    }
    // Only operations numbered above 50 (51, 52 and 57 here) take the authentication code.
    if (ot > 50)
        ucp_set_ac_if_valid(qe, &op->field_ac);
    // When connector_setaddresses forced its own source, both TON and NPI are stored as -1.
    qe_option_replaceint(qe, HUX_KEY_SOURCEADDRTON, forced_source ? -1 : ton);
    qe_option_replaceint(qe, HUX_KEY_SOURCEADDRNPI, forced_source ? -1 : npi);

    time_t now = time(nullptr);
    vbuf_t reference;
    vbuf_init0(&reference);
    // The reference is derived from ADC and the current time. It becomes MESSAGEIDIN and is
    // returned as SCTS in the ACK, and a later 54 matches on OADC, ADC and this SCTS.
    calc_prototime(&reference, scts_db_for(&op->field_adc, now), PROTOCOL_UCP, tz_of(c), PROTOTIME_UCP_SECONDS);
    qe_option_replace_vbuf(qe, HUX_KEY_MESSAGEIDIN, &reference);

    // A missing or malformed VP yields INT_MIN. With a proxy, a valid VP is stored directly.
    // Otherwise connector_checkvp is only told whether one was valid.
    int vp = vbuf_length(&op->field_vp) > 0 ? ucp_parsevp(cc, &op->field_vp, now) : INT_MIN;
    if (vp != INT_MIN && connector_getmyproxycc(cc) != nullptr)
        qe_option_replaceint(qe, HUX_KEY_VP, vp);
    else
        connector_checkvp(cc, qe, vp != INT_MIN ? 1 : 0);
    // A deferred time is kept only if it lies in the future (dd > 0). Past or malformed DDT values
    // are ignored.
    if (op->field_dd > 0) {
        int dd = ucp_parsevp(cc, &op->field_ddt, now);
        if (dd != INT_MIN && dd > 0)
            qe_option_replacetime(qe, HUX_KEY_DELTIME, now + dd);
    }
    if (op->field_lrq > 0) {
        add_if_set(qe, HUX_KEY_LRADDR, &op->field_lrad);
        add_if_set(qe, HUX_KEY_LRPID, &op->field_lpid);
    }
    add_if_set(qe, HUX_KEY_PROTOCOLID, &op->field_rpid);
    add_if_set(qe, HUX_KEY_HPLMNADDR, &op->field_hplmn);

    // The default type stands in only for an NT of 0: without NT no report is asked for.
    int nt = op->field_nt == 0 ? c->ucp_default_nt : op->field_nt;
    // A report needs NRQ set to 1 and an effective NT above 0.
    if (op->field_nrq == 1 && nt > 0) {
        dlrvalue_t v = ucp_nt_to_dlrvalue(nt);
        qe_option_replaceint(qe, HUX_KEY_DLR, v);
        PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG2, "%s: %s nt %d => dlrval %d\n", __func__, ccname(cc), nt,
                     v);
        if (vbuf_length(&op->field_npid) > 0) {
            qe_option_replace_vbuf(qe, HUX_KEY_DLRPID, &op->field_npid);
            std::string route;
            // The dynamic route needs all three conditions: a route configured on the connector,
            // NPID "0539", and a 16-character NADC. nadc_route can still refuse non-digits.
            bool dynamic = vbuf_length(&c->dynamic_dlr_route) > 0 &&
                           strcmp(vbuf_notnull(&op->field_npid), "0539") == 0 && vbuf_length(&op->field_nadc) == 16;
            if (dynamic && nadc_route(&op->field_nadc, &route)) {
                qe_option_replace(qe, HUX_KEY_DLRADDRESS, route.c_str());
                qe_option_replace_vbuf(qe, HUX_KEY_ROUTEDLR, &c->dynamic_dlr_route);
            } else if (dynamic) {
                // An octet above 255 names no address: neither is set.
                PDULOG_CCLOG(cc, LOG_LEVEL_WARNING, "%s: %s NADC `%s' is no address, report route not set\n", __func__,
                             ccname(cc), vbuf_notnull(&op->field_nadc));
            } else {
                // Outside the dynamic case, the NADC is stored verbatim.
                add_if_set(qe, HUX_KEY_DLRADDRESS, &op->field_nadc);
            }
        }
    }
    // Any PR above 1 becomes priority 1. PR 0 or 1 sets nothing.
    if (op->field_pr > 1)
        qe_option_replaceint(qe, HUX_KEY_PRIORITY, 1);

    if (ucp_parse_xser_and_msg(cc, qe, op) != 0) {
        vbuf_freeptr(&reference);
        drop(4, "Invalid message rejected");
        return;
    }
    pluginresponse_t *presp = pluginresponse_create();
    // A negative plugin result becomes error code 4. A positive one is sent back as the NACK code
    // itself.
    rc = connector_plugin(cc, 1, qe, &presp);
    pluginresponse_free(presp);
    if (rc != 0) {
        vbuf_freeptr(&reference);
        drop(rc < 0 ? 4 : rc);
        return;
    }
    // With a proxy, the answer is delayed. The proxy data keeps the TRN, operation type, ADC and
    // reference, so ucp_post_response can answer later.
    if (connector_getmyproxycc(cc) != nullptr) {
        auto *pd = ucp_pd_create(op->header.trn, ot, slice_from_vbuf(&op->field_adc), &reference);
        qe->proxydata = pd;
        qe->proxydata_free = ucp_pd_free;
        qe->post_response = ucp_post_response;
        resp->delayed = 1;
    } else {
        // Without a proxy, the ACK goes out at once, echoing ADC and giving the reference as SCTS.
        resp->respop->a_or_n = 'A';
        vbuf_init(&resp->respop->field_adc);
        vbuf_appendbuf(&resp->respop->field_adc, &op->field_adc);
        vbuf_init(&resp->respop->field_scts);
        vbuf_appendbuf(&resp->respop->field_scts, &reference);
    }
    vbuf_freeptr(&reference);
    // The entry is handed over through resp in both the proxy and the direct case.
    resp->qe = qe;
}

// ---------------------------------------------------------------- notification

void ucp_handle_dlr(connectorchild_t *cc, const ucp_op_t *op)
{
    dlrinfo_t info;
    dlrinfo_init(&info);
    info.status = ucp_statustohux(op->field_dst);
    // The report is keyed by the SCTS of the notification.
    vbuf_appendbuf(&info.keyword, &op->field_scts);
    if (vbuf_length(&op->field_dscts) > 0) {
        info.ddate = calc_parsetime(vbuf_notnull(&op->field_dscts), PROTOCOL_UCP);
        // A ddate of 0 means the DSCTS could not be parsed. It is logged, and the report is still
        // sent.
        if (info.ddate == 0)
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s unsupported dscts format `%s'\n", __func__, ccname(cc),
                         vbuf_notnull(&op->field_dscts));
    }
    std::string text;
    // Only MT 3 text is decoded. info.mess points into the local string, so the report must be
    // sent and destroyed before text goes out of scope.
    if (op->field_mt == 3 && vbuf_length(&op->field_msg) > 0) {
        int len = vbuf_length(&op->field_msg);
        text.assign(static_cast<size_t>(len) / 2 + 1, '\0');
        int n = hex_decode2(op->field_msg.ptr, text.data(), len);
        text.resize(static_cast<size_t>(n));
        info.mess = slice_t{static_cast<uint32_t>(text.size()), text.data()};
    }
    info.err = slice_from_vbuf(&op->field_rsn);
    // ADC is passed before OADC.
    dlr_extract_and_send(cc, slice_from_vbuf(&op->field_adc), slice_from_vbuf(&op->field_oadc), &info, nullptr);
    dlrinfo_destroy(&info);
}

// ---------------------------------------------------------------- modify

void ucp_modify_qe(hux_option_t *option, void *arg)
{
    auto *qe = static_cast<QE *>(arg);
    if (option == nullptr || qe == nullptr)
        return;
    int len = 0;
    const char *p = hux_option_get2(option, &len);
    // Each option of the change set is copied into the target entry, with these exceptions. An
    // empty MESSAGE is not copied, so an empty text cannot wipe the stored one. ID and STATUS are
    // never copied. An empty BILLINGID deletes the stored one.
    switch (option->key) {
    case HUX_KEY_MESSAGE:
        if (len > 0)
            qe_option_replace2(qe, HUX_KEY_MESSAGE, p, len);
        return;
    case HUX_KEY_ID:
    case HUX_KEY_STATUS: return;
    case HUX_KEY_BILLINGID:
        if (len == 0) {
            qe_option_delete(qe, HUX_KEY_BILLINGID);
            return;
        }
        break;
    default: break;
    }
    qe_option_replace2(qe, option->key, p, len);
}

void ucp_handle_modify(const connectorthread_t *ct, const ucp_op_t *op, ucp_connectorresp_t *resp, int trn)
{
    connectorchild_t *cc = ct->cc;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s source `%s' dest `%s' ac `%s' scts `%s'\n", __func__, ccname(cc),
                 vbuf_notnull(&op->field_oadc), vbuf_notnull(&op->field_adc), "", vbuf_notnull(&op->field_scts));
    bool lrq_ok = true;
    bool lr_given = vbuf_length(&op->field_lrad) > 0, lp_given = vbuf_length(&op->field_lpid) > 0;
    // A missing LRQ forbids both LRAD and LPID, and LRQ 1 demands both. LRQ 0 accepts anything.
    // For example, LRQ 1 with only LRAD is NACKed with 27.
    if (op->field_lrq < 0)
        lrq_ok = !lr_given && !lp_given;
    else if (op->field_lrq == 1)
        lrq_ok = lr_given && lp_given;
    // SCTS and ADC are both required, because they are part of the lookup key below.
    if (vbuf_length(&op->field_scts) == 0 || vbuf_length(&op->field_adc) == 0 || !lrq_ok) {
        nack(resp, 27);
        return;
    }
    time_t now = time(nullptr);
    // The change set parses XSer and the message apart from the target entry. If parsing fails,
    // the stored entry has not been touched.
    QE *changes = qe_create_at(now);
    qe_option_delete(changes, HUX_KEY_STATUS);
    if (ucp_parse_xser_and_msg(cc, changes, op) != 0) {
        qe_free0(changes);
        nack(resp, 4);
        return;
    }
    qe_match_t match{slice_from_vbuf(&op->field_oadc), slice_from_vbuf(&op->field_adc),
                     slice_from_vbuf(&op->field_scts), nullptr};
    connector_find_qe(&match);
    dlrvalue_t wantdlr = connector_should_create_dlr2(cc, op->field_nrq);
    // The report settings are updated whether or not the entry is still queued.
    dlr_modify(cc, match.sourceaddr, match.destaddr, match.id, wantdlr);
    if (match.qe != nullptr) {
        QE *qe = match.qe;
        dlr_modify_status(cc, qe, wantdlr);
        if (op->field_lrq == 0) {
            qe_option_delete(qe, HUX_KEY_LRADDR);
            qe_option_delete(qe, HUX_KEY_LRPID);
        } else if (op->field_lrq == 1) {
            qe_option_replace_vbuf(qe, HUX_KEY_LRADDR, &op->field_lrad);
            qe_option_replace_vbuf(qe, HUX_KEY_LRPID, &op->field_lpid);
        }
        // A deferred time is moved only when the entry already has one, so a modify cannot add a
        // deferral.
        if (qe_option_gettime(qe, HUX_KEY_DELTIME, 0) > 0) {
            int dd = ucp_parsevp(cc, &op->field_ddt, now);
            if (dd != INT_MIN && dd > 0)
                qe_option_replacetime(qe, HUX_KEY_DELTIME, now + dd);
        }
        if (vbuf_length(&op->field_vp) > 0)
            qe_option_replaceint(qe, HUX_KEY_VP, ucp_parsevp(cc, &op->field_vp, now));
        // The parsed XSer and message options are applied last, after the report, LRQ and time
        // updates, and the entry is then queued again.
        qe_foreach_option(changes, ucp_modify_qe, qe);
        connector_addqe(cc->connector, qe);
        resp->respop->a_or_n = 'A';
    } else {
        // An entry no longer in the queue is looked up among the forwarded messages instead.
        ucp_forward_modify(cc, op, resp, &match, wantdlr, trn);
    }
    qe_free0(changes);
}

void ucp_forward_modify(connectorchild_t *cc, const ucp_op_t *op, ucp_connectorresp_t *resp, const qe_match_t *arg,
                        dlrvalue_t wantdlr, int trn)
{
    pbuf_t entries;
    // The buffer owns the looked-up entries and frees them through kwentry_free. Every path
    // destroys it.
    pbuf_init(&entries, 4, 0, [](void *e) { kwentry_free(static_cast<kwentry_t *>(e)); });
    kwstore_get(cc, &entries, arg->sourceaddr, arg->destaddr, arg->id);
    // Only the first stored entry is used.
    auto *kw = entries.used > 0 ? static_cast<kwentry_t *>(pbuf_getat(&entries, 0)) : nullptr;
    if (kw == nullptr) {
        pbuf_destroy(&entries);
        nack(resp, 27);
        return;
    }
    if (wantdlr != kw->dlr) {
        // Ids longer than 39 characters are refused with code 4.
        if (vbuf_length(&kw->id) > 39) {
            pbuf_destroy(&entries);
            nack(resp, 4);
            return;
        }
        // The temporary entry carries the previous id and addresses, so dlr_update records the new
        // report setting under kw_out.
        QE *tmp = qe_create();
        qe_option_replace_vbuf(tmp, HUX_KEY_ID, &kw->id);
        qe_option_replace_slice(tmp, HUX_KEY_SOURCEADDR, arg->sourceaddr);
        qe_option_replace_slice(tmp, HUX_KEY_DESTADDR, arg->destaddr);
        if (arg->id.len > 0)
            qe_option_replace_slice(tmp, HUX_KEY_MESSAGEIDIN, arg->id);
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s temp qe with previous id `%s' scts `%.*s'\n", __func__, ccname(cc),
                     vbuf_notnull(&kw->id), static_cast<int>(arg->id.len), arg->id.ptr);
        dlr_modify_status(cc, tmp, wantdlr);
        dlr_update(cc, tmp, slice_from_vbuf(&kw->kw_out));
        qe_free0(tmp);
    }
    QE *qe = qe_create();
    qe_option_replaceint(qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_MODIFY);
    qe_option_replace_slice(qe, HUX_KEY_SOURCEADDR, arg->sourceaddr);
    qe_option_replace_slice(qe, HUX_KEY_DESTADDR, arg->destaddr);
    // The onward modify refers to the message by kw_out, the id under which it was forwarded.
    qe_option_replace_vbuf(qe, HUX_KEY_MESSAGEIDIN, &kw->kw_out);
    if (wantdlr != 0)
        qe_option_replaceint(qe, HUX_KEY_DLR, wantdlr);
    // The entries are destroyed only after kw_out and the report setting have been copied. kw must
    // not be used after this line.
    pbuf_destroy(&entries);
    if (ucp_parse_xser_and_msg(cc, qe, op) != 0) {
        qe_free0(qe);
        nack(resp, 4);
        return;
    }
    // Operation 54 gets no ADC and no reference. pd->cc lets ucp_post_response answer on this
    // connection child with the stored TRN.
    auto *pd = ucp_pd_create(trn, 54, slice_t{0, ""}, nullptr);
    pd->cc = cc;
    qe->proxydata = pd;
    qe->proxydata_free = ucp_pd_free;
    qe->post_response = ucp_post_response;
    qe->flags |= 0x40;
    // A refused entry is dropped by the gateway.
    if (connector_handle_received(cc, qe, nullptr, nullptr) != 0) {
        nack(resp, 4);
        return;
    }
    // The ACK or NACK is sent later, through the entry's post_response.
    resp->delayed = 1;
}
