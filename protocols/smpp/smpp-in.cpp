// Requests from an SMPP peer: messages into queue entries, receipts into the
// receipt store, queries, cancels and replaces of held messages, and the
// responses the gateway sends later.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connectorresp.h"
#include "log.h"
#include "pdulog.h"
#include "periodiclog.h"
#include "serverhooks.h"
#include "smpp-drv.h"

namespace {

// The connection's name as the PDU log prints it, used as the prefix of every log line in this
// file.
const char *ctname(const connectorthread_t *ct) { return pdulog_ccname(ct->cc); }

slice_t slice_of(const vbuf_t *v) { return slice_t{static_cast<uint32_t>(vbuf_length(v)), vbuf_notnull(v)}; }

// Uses qe_option_add2 rather than a replace, so an empty value leaves the entry's key untouched
// instead of adding a zero-length option.
void add_bytes(QE *qe, int key, const vbuf_t *v)
{
    if (vbuf_length(v) > 0)
        qe_option_add2(qe, key, vbuf_notnull(v), vbuf_length(v));
}

// The floor is INT_MIN + 1, not INT_MIN, so a parsed period never equals INT_MIN, which is the
// value smpp_handle_submit tests vp against. A relative period of 99 years, 99 × 32140800 =
// 3181939200 seconds, comes back as INT_MAX.
int64_t clamp_int(int64_t v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN + 1)
        return INT_MIN + 1;
    return v;
}

// Callers run this check before two(), which does no checking of its own.
bool digits(const char *p, int n)
{
    for (int i = 0; i < n; i++)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

// Reads exactly two characters, so the caller must already have checked them with digits(); for
// example "07" gives 7.
int two(const char *p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// Custom TLVs the outgoing mapping also writes: tags 0x1400 to 0xFFFF.
constexpr int CUSTOM_TLV_FIRST = 0x1400;
constexpr int CUSTOM_TLV_LAST = 0xFFFF;

// Writes a response through a temporary working record of the connection.
int push_response(connectorchild_t *cc, smpp_op_t *respop)
{
    connectorthread_t ct;
    ct_init(&ct, cc, 0);
    smpp_build_response(cc, respop);
    int r = smpp_push_record(&ct, &respop->header, &respop->data, nullptr);
    ct_destroy(&ct);
    return r;
}

}  // namespace

smpp_pd_t *smpp_pd_create(connectorchild_t *cc, int operation, int trn)
{
    // log_calloc zeroes the block; smpp_pd_free is its matching release and fits a void* free
    // hook.
    auto *pd = static_cast<smpp_pd_t *>(log_calloc(1, sizeof(smpp_pd_t), __func__));
    pd->operation = operation;
    pd->trn = trn;
    pd->cc = cc;
    return pd;
}

void smpp_pd_free(void *pd) { log_free(pd, __func__); }

// The low two bits select the base value and bit 0x10 adds 2. For example 0x01 gives 1, 0x02 gives
// 8, 0x03 gives 16, 0x11 gives 1 + 2 = 3, and 0x10 alone gives 2. Zero and negative values give 0.
int smpp_dlr_from_registered_delivery(int registered_delivery)
{
    if (registered_delivery <= 0)
        return 0;
    static constexpr int low[] = {0, 1, 8, 16};
    int dlr = low[registered_delivery & 0x03];
    if (registered_delivery & 0x10)
        dlr += 2;
    return dlr;
}

int smpp_parsevp(connectorchild_t *cc, const char *timebuf, time_t now)
{
    // Both a null pointer and an empty text count as "no time given", so -1 is returned and 0
    // stays reserved for a text that fails to parse.
    if (timebuf == nullptr || *timebuf == '\0')
        return -1;
    // strnlen caps the scan at 64 bytes. Only the first 16 characters are read later; anything
    // after them is ignored.
    const int len = static_cast<int>(strnlen(timebuf, 64));
    // YYMMDDhhmmss, tenths, quarter hours, then R (relative), + or - (the
    // zone east or west of UTC).
    const bool match = len >= 16 && digits(timebuf, 15) && strchr("-+R", timebuf[15]) != nullptr;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s parsing `%s' returned %d\n", __func__, pdulog_ccname(cc), timebuf,
                 match ? 9 : -1);
    // Character 12, the tenths of a second, is checked as a digit but otherwise ignored.
    // Characters 13 and 14 give the zone offset in quarter hours, and 900 seconds makes one
    // quarter hour, so "04" means 3600 seconds.
    if (!match)
        return 0;
    const int year = two(timebuf), month = two(timebuf + 2), days = two(timebuf + 4);
    const int hour = two(timebuf + 6), min = two(timebuf + 8), sec = two(timebuf + 10);
    const int tz = two(timebuf + 13) * 900;
    const char type = timebuf[15];
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s: got year %d month %d days %d hour %d min %d sec %d tz %d type `%c'\n",
                 __func__, pdulog_ccname(cc), year, month, days, hour, min, sec, tz, type);
    // Example: "000001000000000R" has days = 1 and every other field 0, so it returns 86400. The
    // sum is done in 64 bits because 99 relative years already exceed the int range.
    if (type == 'R') {
        // A relative year counts 372 days, a month 31.
        int64_t vp = int64_t{year} * 32140800 + int64_t{month} * 2678400 + int64_t{days} * 86400 +
                     int64_t{hour} * 3600 + int64_t{min} * 60 + sec;
        vp = clamp_int(vp);
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s timebuf=%s => vp=%d\n", __func__, pdulog_ccname(cc), timebuf,
                     static_cast<int>(vp));
        return static_cast<int>(vp);
    }
    // The calendar time is read in the zone the text gives, so the result
    // does not depend on the local zone or its daylight-saving rule.
    struct tm tm {};
    // A two-digit year below 70 is read as 20xx and any other as 19xx. tm_year counts years from
    // 1900.
    tm.tm_year = (year < 70 ? 2000 + year : 1900 + year) - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = days;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // timegm reads the fields as UTC, and the zone offset is then removed. Example: 12:00:00 with
    // "04+" is 11:00:00 UTC. With '-' the offset is added back instead. The result is the number
    // of seconds from now, and it can be negative for a time already past.
    const int tzdiff = type == '+' ? tz : -tz;
    const int64_t at = static_cast<int64_t>(timegm(&tm)) - tzdiff;
    const int64_t vp = clamp_int(at - static_cast<int64_t>(now));
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s timebuf=%s xvp=%lu now=%lu type=%c tzdiff=%d tzadjust=%d => vp=%d\n",
                 __func__, pdulog_ccname(cc), timebuf, static_cast<unsigned long>(at), static_cast<unsigned long>(now),
                 type, tzdiff, -tzdiff, static_cast<int>(vp));
    return static_cast<int>(vp);
}

int smpp_set_message(connectorthread_t *ct, QE *qe, const char *message, int len, int udhi)
{
    connectorchild_t *cc = ct->cc;
    // A null message is treated as empty, so the header and format steps below never dereference
    // it.
    if (message == nullptr || len < 0)
        len = 0;
    int n = 0;
    // When bit 0x10 of connector_flags[0] is set (logged as cdma), the header is always parsed,
    // with the last argument set to 1, whatever the udhi flag says. Without that bit, a header is
    // parsed only when esm_class announced one.
    if (ct->connector_flags[0] & 0x10) {
        qe_update_udh(qe, message, &n, len, 1);
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s cdma udhlen=%d\n", __func__, ctname(ct), n);
    } else if (udhi) {
        qe_update_udh(qe, message, &n, len, 0);
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s udhlen=%d\n", __func__, ctname(ct), n);
    }
    // An announced header that does not parse is refused, whether or not
    // its length byte fitted the message.
    if (udhi && !(ct->connector_flags[0] & 0x10) && qe->udh == nullptr)
        return 0xC0;
    // n is the number of header bytes qe_update_udh took. Those bytes are saved raw under
    // HUX_KEY_ORIGINAL_UDH and cut off before the text is formatted, so only the text part reaches
    // connector_formatmessage_in.
    if (n > 0) {
        if (qe->udh == nullptr || n > len)
            return 0xC0;
        qe_option_replace2(qe, HUX_KEY_ORIGINAL_UDH, message, n);
        message += n;
        len -= n;
    }
    int got = connector_formatmessage_in(cc, qe, len > 0 ? message : "", len);
    // With bit 0x8000000 of connector_flags[0] set, a message that formats to no text is refused
    // with status 0x01. Without that bit, an empty message is accepted.
    if ((ct->connector_flags[0] & 0x8000000) && got <= 0) {
        const char *dest = qe_option_get(qe, HUX_KEY_DESTADDR);
        if (dest != nullptr && *dest != '\0')
            PDULOG_CCLOG(cc, LOG_LEVEL_INFO, "%s: %s rejecting empty message to %s on the way in\n", __func__,
                         ctname(ct), dest);
        else
            PDULOG_CCLOG(cc, LOG_LEVEL_INFO, "%s: %s rejecting empty message on the way in\n", __func__, ctname(ct));
        return 0x01;
    }
    return 0;
}

// Builds one queue entry from a submit or deliver request. It returns 0 and hands the entry to
// resp->qe, or it returns a non-zero status after freeing the entry. The checks run in order, and
// the cheap refusals (queue full, addresses) come before the message and plugin work.
int smpp_handle_submit(connectorthread_t *ct, smpp_op_t *op, connectorresp_t *resp, connectorchild_t *proxycc)
{
    connectorchild_t *cc = ct->cc;
    connector_t *c = cc->connector;
    const uint32_t command = op->header.command_id;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter op 0x%02lx\n", __func__, ctname(ct),
                 static_cast<unsigned long>(command));
    throttle_control_cc(cc);
    if (connectors_totalqueuesizeexceeded(c, ct))
        return 0x14;
    QE *qe = connector_createqe(cc);
    if (qe == nullptr)
        return 0x08;
    int forced_source = 0;
    // The rc values are remapped: 8 becomes 0x0B, 9 becomes 0x0A, and any other non-zero value
    // becomes 0x08. When the connector forced the source address, the peer's source TON/NPI no
    // longer applies, so -1 is passed for them.
    int rc = connector_setaddresses(cc, qe, slice_of(&op->sourceaddr), slice_of(&op->destaddr), &forced_source);
    if (rc != 0) {
        qe_free(qe);
        return rc == 8 ? 0x0B : rc == 9 ? 0x0A : 0x08;
    }
    connector_setaddrton(c, qe, 0, 0, forced_source ? static_cast<hux_addrton_t>(-1) : op->sourceaddrton);
    connector_setaddrnpi(c, qe, 0, 0, forced_source ? static_cast<hux_addrnpi_t>(-1) : op->sourceaddrnpi);
    connector_setaddrton(c, qe, 1, 0, op->destaddrton);
    connector_setaddrnpi(c, qe, 1, 0, op->destaddrnpi);

    // A service type set on the connector for incoming traffic takes precedence over the one in
    // the PDU.
    slice_t servicetype = connector_foption_get_slice(c, HUX_KEY_SERVICETYPEIN);
    if (servicetype.len > 0)
        qe_option_replace_slice(qe, HUX_KEY_SERVICETYPE, servicetype);
    else if (vbuf_length(&op->service_type) > 0)
        qe_option_replace_slice(qe, HUX_KEY_SERVICETYPE, slice_of(&op->service_type));
    if (op->data_coding >= 0)
        qe_parsedcs(qe, op->data_coding);

    int udhi = 0;
    // esm_class bits are read as follows: 0x40 marks a header in the message, 0x80 sets the reply
    // path, and the low two bits give the message mode. The mode is copied only for commands other
    // than deliver_sm.
    if (op->esm_class >= 0) {
        udhi = op->esm_class & 0x40;
        if (op->esm_class & 0x80)
            qe_option_replaceint(qe, HUX_KEY_REPLYPATH, 1);
        if (command != SMPP_DELIVER_SM && (op->esm_class & 0x03) != 0)
            qe_option_replaceint(qe, HUX_KEY_MESSAGEMODE, op->esm_class & 0x03);
    }

    add_bytes(qe, HUX_KEY_SOURCESUBADDRESS, &op->source_sub_address);
    add_bytes(qe, HUX_KEY_DESTSUBADDRESS, &op->dest_sub_address);
    add_bytes(qe, HUX_KEY_ITSSESSIONINFO, &op->its_session_info);
    if (op->sourceport >= 0)
        qe_option_replaceint(qe, HUX_KEY_SOURCEPORT, op->sourceport);
    if (op->destport >= 0)
        qe_option_replaceint(qe, HUX_KEY_DESTPORT, op->destport);
    if (op->priority_flag > 0)
        qe_option_replaceint(qe, HUX_KEY_PRIORITY, 1);
    if (op->protocol_id > 0)
        qe_option_replaceint(qe, HUX_KEY_PROTOCOLID, op->protocol_id);
    if (op->sar_total_segments >= 0)
        qe_option_replaceint(qe, HUX_KEY_CONCATSMSMAX, op->sar_total_segments);
    if (op->sar_segment_seqnum >= 0)
        qe_option_replaceint(qe, HUX_KEY_CONCATSMSSEQ, op->sar_segment_seqnum);
    if (op->sar_msg_ref_num >= 0)
        qe_option_replaceint(qe, HUX_KEY_CONCATSMSREF, op->sar_msg_ref_num);
    // dest_addr_subunit is stored one lower as the message class, so subunit 1 becomes class 0 and
    // 0 (unset) sets nothing.
    if (op->dest_addr_subunit > 0)
        qe_option_replaceint(qe, HUX_KEY_MSGCLASS, op->dest_addr_subunit - 1);
    if (hux_oh_get(&op->oh, SMPP_TLV_USSD_SERVICE_OP) != nullptr)
        qe_option_replaceint(qe, HUX_KEY_SMPP_USSD_SERVICE_OP, hux_oh_getint(&op->oh, SMPP_TLV_USSD_SERVICE_OP, 0));
    // The first byte of billing_identification tells its kind, not its value.
    if (vbuf_length(&op->billing_id) > 1)
        qe_option_replace2(qe, HUX_KEY_BILLINGID, vbuf_notnull(&op->billing_id) + 1, vbuf_length(&op->billing_id) - 1);

    if (op->registered_delivery > 0)
        qe_option_replaceint(qe, HUX_KEY_DLR, smpp_dlr_from_registered_delivery(op->registered_delivery));

    const time_t now = time(nullptr);
    // Only a schedule time that lies in the future (after > 0) is stored. A time in the past, an
    // unparsable text (0) and an empty one (-1) all leave the entry's delivery time unset.
    if (vbuf_length(&op->schedule_delivery_time) > 0) {
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s got delivery time `%s'\n", __func__, ctname(ct),
                     vbuf_notnull(&op->schedule_delivery_time));
        int after = smpp_parsevp(cc, vbuf_notnull(&op->schedule_delivery_time), now);
        if (after > 0)
            qe_option_replacetime(qe, HUX_KEY_DELTIME, now + after);
    }
    // Only a validity_period of exactly 16 characters is parsed; otherwise the qos_time_to_live
    // value is used. For a proxied connection the period is stored as it stands, and otherwise
    // connector_checkvp decides.
    int vp = vbuf_length(&op->validity_period) == 16 ? smpp_parsevp(cc, vbuf_notnull(&op->validity_period), now)
                                                     : op->qos_time_to_live;
    if (vp != INT_MIN && proxycc != nullptr)
        qe_option_replaceint(qe, HUX_KEY_VP, vp);
    else
        connector_checkvp(cc, qe, vp);

    slice_t message = smpp_op_message(op);
    int status = smpp_set_message(ct, qe, message.ptr, static_cast<int>(message.len), udhi);
    if (status != 0) {
        qe_free(qe);
        return status;
    }
    if (op->more_messages_to_send >= 0)
        qe_option_replaceint(qe, HUX_KEY_MMS, op->more_messages_to_send);
    // When bit 0x800000 of connector_flags[1] is set, each live custom TLV is kept as "tag:hex"
    // under HUX_KEY_SMPPOPTION, with the tag in decimal. For example, tag 0x1400 becomes "5120:"
    // followed by its value in hex.
    if (ct->connector_flags[1] & 0x800000) {
        for (int i = 0; i < op->oh.options.used; i++) {
            auto *option = static_cast<const hux_option_t *>(pbuf_getat(&op->oh.options, i));
            if (option == nullptr || hux_option_isdeleted(option) || option->key < CUSTOM_TLV_FIRST ||
                option->key > CUSTOM_TLV_LAST)
                continue;
            vbuf_t value;
            vbuf_init0(&value);
            const std::string tag = std::to_string(option->key) + ":";
            vbuf_append(&value, tag.c_str());
            vbuf_appendhex2(&value, vbuf_notnull(&option->vbuf), vbuf_length(&option->vbuf));
            qe_option_add2(qe, HUX_KEY_SMPPOPTION, vbuf_notnull(&value), vbuf_length(&value));
            vbuf_freeptr(&value);
        }
    }
    pluginresponse_t *presp = nullptr;
    // The plugin response is freed straight away; only its return code counts. A negative code
    // becomes 0x08, and a positive one is passed through as the status.
    int prc = connector_plugin(cc, 1, qe, &presp);
    pluginresponse_free_ptr(&presp);
    if (prc != 0) {
        qe_free(qe);
        return prc < 0 ? 0x08 : prc;
    }
    resp->qe = qe;
    return 0;
}

// Turns a receipt PDU into a dlrinfo_t and passes it to dlr_extract_and_send. The status comes
// from the body text first, then from message_state when one is present. Only for a proxy
// connection is the response delayed, or refused when extraction fails.
int smpp_handle_dlr(connectorthread_t *ct, smpp_op_t *op, connectorresp_t *resp, connectorchild_t *proxycc)
{
    connectorchild_t *cc = ct->cc;
    dlrinfo_t info;
    dlrinfo_init(&info);
    info.mess = smpp_op_message(op);
    info.cc = cc;
    info.delayed = &resp->delayed;
    info.oh = &op->oh;
    info.service_type = slice_of(&op->service_type);
    info.received_at = time(nullptr);
    PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG, "%s: %s message=\"%.*s\"\n", __func__, ctname(ct),
                 static_cast<int>(info.mess.len), info.mess.ptr != nullptr ? info.mess.ptr : "");
    smpp_handle_dlr_body(cc, &info);
    if (op->message_state2 > 0) {
        info.status = static_cast<hux_status_t>(smpp_statustohux(op->message_state2));
        PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG, "%s: %s SMPP status %d => HUX status %d\n", __func__,
                     ctname(ct), op->message_state2, info.status);
    }
    int status = 0;
    // A receipt whose status could not be recognized is reported through the periodic log and
    // accepted with status 0, without being forwarded.
    if (info.status == 0) {
        vbuf_t text;
        vbuf_init0(&text);
        vbuf_append(&text, "unrecognized status `");
        vbuf_append2(&text, info.statustext.ptr != nullptr ? info.statustext.ptr : "",
                     static_cast<int>(info.statustext.len));
        vbuf_append(&text, "' in DLR on connector `");
        vbuf_append(&text, connector_name(cc->connector));
        vbuf_append(&text, "'");
        if (vbuf_length(&ct->username) > 0) {
            vbuf_append(&text, " for user `");
            vbuf_appendbuf(&text, &ct->username);
            vbuf_append(&text, "'");
        }
        periodic_entry(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG, &text);
        vbuf_freeptr(&text);
        dlrinfo_destroy(&info);
        return 0;
    }
    // Unless bit 31 of connector_flags[1] is set, the receipted_message_id becomes the lookup
    // keyword in place of any id taken from the body. Trailing NULs are trimmed, so "123\0" and
    // "123" match alike.
    if (!(ct->connector_flags[1] & static_cast<int>(0x80000000u)) && vbuf_length(&op->receipted_message_id) > 0) {
        vbuf_init(&info.keyword);
        // A decoded id may carry its terminating NUL.
        int n = vbuf_length(&op->receipted_message_id);
        const char *p = vbuf_notnull(&op->receipted_message_id);
        while (n > 0 && p[n - 1] == '\0')
            n--;
        vbuf_append2(&info.keyword, p, n);
    }
    // A receipt travels back: its destination is the message's source.
    const bool keep = (ct->connector_flags[0] & 0x20000000) != 0;
    slice_t source = slice_of(keep ? &op->sourceaddr : &op->destaddr);
    slice_t dest = slice_of(keep ? &op->destaddr : &op->sourceaddr);
    // Only a 3-byte network_error_code is read. Bytes 1 and 2 form the code, high byte first, so
    // 03 00 22 gives 34; byte 0 is skipped.
    if (vbuf_length(&op->network_error_code) == 3) {
        const auto *b = reinterpret_cast<const unsigned char *>(vbuf_notnull(&op->network_error_code));
        info.network_error = (b[1] << 8) | b[2];
        PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG2, "%s: %s got network error code %d\n", __func__,
                     ctname(ct), info.network_error);
    }
    info.proxydata = smpp_pd_create(cc, static_cast<int>(op->header.command_id), op->header.trn);
    // Exactly one reply hook is set: the queue-entry hook for a proxy connection, or the receipt
    // hook otherwise. Both read the smpp_pd_t stored in proxydata.
    if (proxycc != nullptr)
        info.post_response = smpp_post_response;
    else
        info.dlr_post_response = smpp_post_dlr_response;
    int rc = dlr_extract_and_send(cc, source, dest, &info, nullptr);
    if (proxycc != nullptr) {
        if (rc == 0)
            resp->delayed = 1;
        else
            status = 0x0C;
    }
    dlrinfo_destroy(&info);
    return status;
}

int smpp_handle_query(connectorchild_t *cc, smpp_op_t *op, connectorresp_t *resp)
{
    auto *respop = static_cast<smpp_op_t *>(resp->respop);
    const char *text = vbuf_notnull(&op->messageid);
    char *end = nullptr;
    // The id must begin with a positive decimal number, though anything after the digits is
    // allowed. The route log lookup below uses the whole id text, not smscid.
    long long smscid = strtoll(text, &end, 10);
    if (end == text || smscid <= 0)
        return 0x0C;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s smscid=%ld\n", __func__, pdulog_ccname(cc), static_cast<long>(smscid));
    routelogentry_t rle{};
    rle_init(&rle);
    // When the route log has no record, the HUX status 11 is reported through smpp_statusfromhux
    // and the query still succeeds.
    int status = 11;
    if (routelog_find(&rle, &op->messageid))
        status = rle.status;
    else
        PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s can't find message %s\n", __func__, pdulog_ccname(cc), text);
    rle_destroy(&rle);
    respop->message_state = smpp_statusfromhux(status);
    vbuf_init(&respop->messageid);
    vbuf_appendbuf(&respop->messageid, &op->messageid);
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s exit\n", __func__, pdulog_ccname(cc));
    return 0;
}

int smpp_handle_cancel(connectorchild_t *cc, smpp_op_t *op)
{
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter source `%s' dest `%s' id `%s'\n", __func__, pdulog_ccname(cc),
                 vbuf_notnull(&op->sourceaddr), vbuf_notnull(&op->destaddr), vbuf_notnull(&op->messageid));
    vbuf_t source, dest;
    vbuf_init0(&source);
    vbuf_init0(&dest);
    vbuf_appendbuf(&source, &op->sourceaddr);
    vbuf_appendbuf(&dest, &op->destaddr);
    int status = 0;
    int forced = 0;
    // The addresses are formatted the same way a delete request would be. A failure on the source
    // gives 0x0A and a failure on the destination gives 0x0B, and either one is logged as a delete
    // event.
    int rc = connector_formatsource(cc, &source, HUX_MSGTYPE_DELETE, &forced);
    if (rc != 0) {
        connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_DELETE, cc, logdata_create2(0, rc, vbuf_notnull(&source)));
        status = 0x0A;
    } else if ((rc = connector_formatdest(cc, &dest, HUX_MSGTYPE_DELETE)) != 0) {
        connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_DELETE, cc, logdata_create2(0, rc, vbuf_notnull(&dest)));
        status = 0x0B;
    } else {
        vbuf_t note;
        vbuf_init0(&note);
        const std::pair<const char *, const vbuf_t *> parts[] = {
            {"sourceaddr=", &source}, {"destaddr=", &dest}, {"messageid=", &op->messageid}};
        for (const auto &[name, value] : parts) {
            if (vbuf_length(value) == 0)
                continue;
            if (vbuf_length(&note) > 0)
                vbuf_append(&note, ", ");
            vbuf_append(&note, name);
            vbuf_appendbuf(&note, value);
        }
        // A cancel that has no source, no destination and no message id left after formatting is
        // refused with 0x11 instead of matching every entry.
        if (vbuf_length(&note) == 0) {
            status = 0x11;
        } else {
            connector_log(LOG_LEVEL_INFO, CONNECTOR_EVENT_DELETE, cc, logdata_create2(0, 0, vbuf_notnull(&note)));
            pbuf_t *result = pbuf_create(0, 0, dlr_messageinfo_free);
            pbuf_t *forwarded = pbuf_create(0, 0, dlr_messageinfo_free);
            // result and forwarded own the message info that dlr_delete_qe collects and free it
            // through dlr_messageinfo_free. Status stays 0 however many entries matched, and only
            // the forwarded set is passed on to dlr_forward_cancel.
            dlr_delete_qe(cc, slice_of(&source), slice_of(&dest), slice_of(&op->messageid), result, forwarded);
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s got %d responses, %d to forward\n", __func__, pdulog_ccname(cc),
                         pbuf_size(result), pbuf_size(forwarded));
            dlr_forward_cancel(cc, forwarded, op->destaddrton, op->destaddrnpi);
            pbuf_free(result);
            pbuf_free(forwarded);
        }
        vbuf_freeptr(&note);
    }
    vbuf_freeptr(&source);
    vbuf_freeptr(&dest);
    return status;
}

int smpp_handle_replace(connectorthread_t *ct, smpp_op_t *op, bool *wantdlr)
{
    connectorchild_t *cc = ct->cc;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s enter messageid=`%s' source=`%s'\n", __func__, ctname(ct),
                 vbuf_notnull(&op->messageid), vbuf_notnull(&op->sourceaddr));
    // wantdlr is cleared first, so every early return leaves it false. It is set to true only
    // after the entry has been queued again with a receipt requested.
    if (wantdlr != nullptr)
        *wantdlr = false;
    if (vbuf_length(&op->messageid) == 0)
        return 0x0C;
    qe_match_t match{};
    match.sourceaddr = slice_of(&op->sourceaddr);
    match.id = slice_of(&op->messageid);
    connector_find_qe(&match);
    QE *qe = match.qe;
    if (qe == nullptr)
        return 0x0C;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG2, "%s: %s found qe %s\n", __func__, ctname(ct), qe_id_s(qe));
    slice_t message = smpp_op_message(op);
    // An empty replacement text keeps the stored message, while the receipt request is always
    // reset from registered_delivery, with 0 meaning none.
    if (message.len > 0)
        smpp_set_message(ct, qe, message.ptr, static_cast<int>(message.len), 0);
    dlr_modify_status(cc, qe, smpp_dlr_from_registered_delivery(op->registered_delivery));
    // The entry goes back to the connector it was queued on.
    connector_t *home = cc->connector;
    // The connector named in the entry is looked up by name; when the name is missing or unknown,
    // the entry is queued on this connection's own connector.
    const char *name = qe_option_get(qe, HUX_KEY_CONNECTOR);
    for (int i = 0; name != nullptr && connectors != nullptr && i < pbuf_size(connectors); i++) {
        auto *c = static_cast<connector_t *>(pbuf_getat(connectors, i));
        if (c != nullptr && c->name != nullptr && strcmp(c->name, name) == 0) {
            home = c;
            break;
        }
    }
    connector_addqe(home, qe);
    if (wantdlr != nullptr)
        *wantdlr = op->registered_delivery > 0;
    return 0;
}

void smpp_add_message_id(connectorthread_t *ct, int64_t id, const char *idtext, smpp_op_t *respop)
{
    // deliver_sm_resp never carries an id. Otherwise the id is printed as hex when bit 0x400000 of
    // connector_flags[0] is set, or as idtext when there is one; with neither, the id is left
    // empty.
    if (respop->header.command_id == SMPP_DELIVER_SM_RESP)
        return;
    vbuf_init(&respop->messageid);
    if (ct->connector_flags[0] & 0x400000) {
        char hex[32];
        int n = smpp_print_hexid_int(hex, id);
        vbuf_append2(&respop->messageid, hex, n);
    } else if (idtext != nullptr) {
        vbuf_append(&respop->messageid, idtext);
    }
}

void smpp_post_response(void *ccv, void *qev, int status)
{
    auto *given = static_cast<connectorchild_t *>(ccv);
    auto *qe = static_cast<QE *>(qev);
    if (qe == nullptr)
        return;
    // Without reply context only the hook is cleared. With it, the reply goes to the connection
    // recorded in pd, or to the connector's proxy connection, and is dropped when that connection
    // is idle. In every case the context is freed afterwards.
    auto *pd = static_cast<smpp_pd_t *>(qe->proxydata);
    if (pd != nullptr) {
        connectorchild_t *cc = pd->cc;
        PDULOG_CCLOG(given, LOG_LEVEL_DEBUG2, "%s: enter for qe %s proxy-cc `%s'\n", __func__, qe_id_s(qe),
                     cc != nullptr ? pdulog_ccname(cc) : "nil");
        if (cc == nullptr) {
            cc = connector_getmyproxycc(given);
            PDULOG_CCLOG(given, LOG_LEVEL_DEBUG2, "%s: using default proxy cc `%s' instead\n", __func__,
                         cc != nullptr ? pdulog_ccname(cc) : "nil");
        }
        if (cc == nullptr || cc_isidle(cc)) {
            PDULOG_CCLOG(given, LOG_LEVEL_DEBUG2, "%s: %s is idle, ignoring reply for qe %s\n", __func__,
                         cc != nullptr ? pdulog_ccname(cc) : "nil", qe_id_s(qe));
        } else {
            PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s qe %s operation 0x%02x trn %d status %d\n", __func__,
                         pdulog_ccname(cc), qe_id_s(qe), pd->operation, pd->trn, status);
            smpp_op_t respop;
            smpp_op_init(&respop);
            respop.header.command_id = static_cast<uint32_t>(pd->operation) | SMPP_RESP;
            respop.header.trn = pd->trn;
            // A non-zero gateway status is turned into a peer status by connector_proxied_error,
            // which may add text of up to 255 characters. The message id goes only into a
            // successful response.
            respop.header.command_status =
                status == 0 ? 0 : connector_proxied_error(cc, status, 255, &respop.additional_status_info_text);
            connectorthread_t ct;
            ct_init(&ct, cc, 0);
            if (respop.header.command_status == 0)
                smpp_add_message_id(&ct, qe_id_i(qe), qe_id_s(qe), &respop);
            smpp_build_response(cc, &respop);
            smpp_push_record(&ct, &respop.header, &respop.data, nullptr);
            ct_destroy(&ct);
            smpp_op_destroy(&respop);
        }
        // The free hook stored with proxydata is preferred, since smpp_pd_create allocates with
        // log_calloc and the plain log_free fallback matches that.
        if (qe->proxydata_free != nullptr)
            qe->proxydata_free(qe->proxydata);
        else
            log_free(qe->proxydata, __func__);
        qe->proxydata = nullptr;
        qe->proxydata_free = nullptr;
    }
    qe->post_response = nullptr;
}

void smpp_post_dlr_response(void *ccv, void *obj, hux_status_t status)
{
    auto *pd = static_cast<smpp_pd_t *>(obj);
    if (pd == nullptr)
        return;
    // Uses the connection recorded when the receipt arrived, and falls back to the one passed in
    // by the caller.
    connectorchild_t *cc = pd->cc != nullptr ? pd->cc : static_cast<connectorchild_t *>(ccv);
    if (cc == nullptr)
        return;
    smpp_op_t respop;
    smpp_op_init(&respop);
    respop.header.command_id = static_cast<uint32_t>(pd->operation) | SMPP_RESP;
    respop.header.trn = pd->trn;
    // Only HUX_STATUS_UNKNOWN is refused, with 0x0C; every other status is acknowledged with 0.
    respop.header.command_status = status == HUX_STATUS_UNKNOWN ? 0x0C : 0;
    PDULOG_CCLOG(cc, LOG_LEVEL_DEBUG, "%s: %s trn %d operation 0x%02x status %d\n", __func__, pdulog_ccname(cc),
                 pd->trn, pd->operation, respop.header.command_status);
    push_response(cc, &respop);
    smpp_op_destroy(&respop);
}
