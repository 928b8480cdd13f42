// SMPP message bodies and the delivery receipt texts, written and read.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "log.h"
#include "pcre2util.h"
#include "pdulog.h"
#include "prototime.h"
#include "smpp-drv.h"
#include "udh.h"

namespace {

// Compiled form of dlr_pattern. smpp_initialize_regexps builds it on demand, smpp_match_dlr_body
// uses it and smpp_cleanup frees it. It is null while not compiled or after a failed compile.
pcre2_code *dlr_regexp = nullptr;
// Serialises the compile in smpp_initialize_regexps with the free in smpp_cleanup.
std::mutex dlr_regexp_lock;

// Capture groups: 1 id, 2 submit date, 3 done date, 4 stat, 5 err, 6 MCC, 7 MNC, 8 text. sub/dlvrd
// and IMSI are matched but not captured, and only id:, done date: and stat: are required. For
// example, "id:7F done date:X stat:DELIVRD" matches with groups 2 and 5 to 8 unset.
constexpr const char *dlr_pattern =
    "id:([^ ]*)(?: *sub:[^ ]* *dlvrd:[^ ]*)?(?: *[sS]ubmit date:([^ ]*))? *done date:([^ ]*) *stat:([^ ]*)"
    "(?: *err:([^ ]*))?(?: MCC:([^ ]*) MNC:([^ ]*) IMSI:[^ ]*)?(?: +[tT]ext:(.*)$)?";

// A fixed-width layout of 10+3+3+10+10+7+3 = 46 characters. Group 1 is the id, groups 2 and 3 the
// two dates and group 4 a seven-letter status; the 3-digit fields are skipped.
constexpr const char *fixed_pattern = "([0-9]{10})(?:[0-9]{3})(?:[0-9]{3})([0-9]{10})([0-9]{10})([A-Z]{7})(?:[0-9]{3})";

// A null slice becomes an empty view rather than a view built from a null pointer.
std::string_view view(slice_t s) { return s.ptr == nullptr ? std::string_view() : std::string_view(s.ptr, s.len); }

// The length is narrowed to 32 bits.
slice_t slice_of(const char *p, size_t n) { return slice_t{static_cast<uint32_t>(n), p}; }

// The label is appended even when the value is empty. The value is cut to at most n bytes, so a
// 12-byte date with n of 10 contributes its first 10.
void append_part(vbuf_t *out, const char *label, slice_t value, int n)
{
    vbuf_append(out, label);
    int len = static_cast<int>(value.len) < n ? static_cast<int>(value.len) : n;
    if (len > 0)
        vbuf_append2(out, value.ptr, len);
}

// Maps a receipt status word to a hux status, or -1 when unknown. normal also accepts UNKNOWN as
// failed and BUFFERD and ACCEPTD as relayed; the fixed-width reader passes false to refuse these.
int status_from_word(std::string_view w, bool normal)
{
    if (w == "DELIVRD")
        return HUX_STATUS_DELIVERED;
    if (w == "UNDELIV" || w == "FAILED" || (normal && w == "UNKNOWN"))
        return HUX_STATUS_FAILED;
    if (w == "EXPIRED")
        return HUX_STATUS_EXPIRED;
    if (w == "DELETED")
        return HUX_STATUS_DELETED;
    if (w == "REJECTD")
        return HUX_STATUS_REJECTED;
    if (w == "ENROUTE" || (normal && (w == "BUFFERD" || w == "ACCEPTD")))
        return HUX_STATUS_RELAYED;
    return -1;
}

const char *infoname(connectorchild_t *cc) { return pdulog_ccname(cc); }

}  // namespace

// Zeroing first leaves every slice empty. errbuf is set up afterwards, because the memset would
// otherwise wipe its initialisation.
void smpp_dlr_info_init(smpp_dlr_info_t *info)
{
    if (info == nullptr)
        return;
    memset(static_cast<void *>(info), 0, sizeof *info);
    vbuf_init0(&info->errbuf);
}

// Only errbuf is owned; the slices borrow from the caller's storage and are not freed.
void smpp_dlr_info_destroy(smpp_dlr_info_t *info)
{
    if (info != nullptr)
        vbuf_freeptr(&info->errbuf);
}

// Hux status to the SMPP message_state number. In-process, queued and relayed all give 1, deleted
// and canceled both give 4, and anything unlisted gives 7.
int smpp_statusfromhux(int status)
{
    switch (status) {
    case HUX_STATUS_DELIVERED: return 2;
    case HUX_STATUS_INPROCESS: return 1;
    case HUX_STATUS_FAILED: return 5;
    case HUX_STATUS_DELETED: return 4;
    case HUX_STATUS_EXPIRED: return 3;
    case HUX_STATUS_REJECTED: return 8;
    case HUX_STATUS_CANCELED: return 4;
    case HUX_STATUS_QUEUED: return 1;
    case HUX_STATUS_RELAYED: return 1;
    default: return 7;
    }
}

// Seven-letter stat word for receipts; relayed becomes BUFFERD and anything unlisted UNKNOWN.
const char *smpp_statustextfromhux(int status)
{
    switch (status) {
    case HUX_STATUS_DELIVERED: return "DELIVRD";
    case HUX_STATUS_FAILED: return "UNDELIV";
    case HUX_STATUS_DELETED:
    case HUX_STATUS_CANCELED: return "DELETED";
    case HUX_STATUS_EXPIRED: return "EXPIRED";
    case HUX_STATUS_REJECTED: return "REJECTD";
    case HUX_STATUS_RELAYED: return "BUFFERD";
    default: return "UNKNOWN";
    }
}

// Not an exact inverse of smpp_statusfromhux: relayed maps to 1 there, and 1 maps back to
// in-process here. 7 reads as failed.
int smpp_statustohux(int message_state)
{
    switch (message_state) {
    case 1: return HUX_STATUS_INPROCESS;
    case 2: return HUX_STATUS_DELIVERED;
    case 3: return HUX_STATUS_EXPIRED;
    case 4: return HUX_STATUS_DELETED;
    case 5: return HUX_STATUS_FAILED;
    case 6: return HUX_STATUS_RELAYED;
    case 7: return HUX_STATUS_FAILED;
    case 8: return HUX_STATUS_REJECTED;
    default: return HUX_STATUS_UNKNOWN;
    }
}

// Turns a receipt text format 0 to 7 into the bit set smpp_build_dlr_message reads; other numbers
// give -1. Format 0 gives 0x33: sub/dlvrd, 10-byte submit and done dates, err and text. Format 7
// gives 0x1C: 12-byte dates with a 20 prefix and err, but no sub/dlvrd or text.
int smpp_dlr_format_flags(int dlr_text_format)
{
    static constexpr int table[] = {0x33, 0x12, 0x32, 0x02, 0x22, 0x11, 0x31, 0x1C};
    if (dlr_text_format < 0 || dlr_text_format > 7)
        return -1;
    return table[dlr_text_format];
}

// Appends to dlrmsg without clearing it, and a negative flag set writes nothing. id, done date and
// stat are always written.
void smpp_build_dlr_message(vbuf_t *dlrmsg, int flags, const smpp_dlr_info_t *info)
{
    if (dlrmsg == nullptr || info == nullptr || flags < 0)
        return;
    append_part(dlrmsg, "id:", info->dlrid, INT32_MAX);
    if (flags & 0x01)
        vbuf_append(dlrmsg, " sub:001 dlvrd:001");
    // Bit 0x02 takes precedence over 0x04, so a set with both gets the 10-byte submit date; with
    // neither there is no submit date.
    if (flags & 0x02)
        append_part(dlrmsg, " submit date:", info->sdate, 10);
    else if (flags & 0x04)
        append_part(dlrmsg, " submit date:20", info->sdate, 12);
    if (flags & 0x08)
        append_part(dlrmsg, " done date:20", info->ddate, 12);
    else
        append_part(dlrmsg, " done date:", info->ddate, 10);
    append_part(dlrmsg, " stat:", info->statustext, INT32_MAX);
    if (flags & 0x10)
        append_part(dlrmsg, " err:", slice_from_vbuf(&info->errbuf), INT32_MAX);
    if (flags & 0x20)
        append_part(dlrmsg, " text:", info->infotext, INT32_MAX);
}

// Writes upper-case hex with no prefix into a 32-byte buffer and returns the character count: 255
// gives "FF" and 2.
int smpp_print_hexid_int(char *buf, int64_t id)
{
    return snprintf(buf, 32, "%llX", static_cast<unsigned long long>(id));
}

namespace {

// The receipt text of the message of qepdu.
void build_receipt_text(connectorthread_t *ct, const QE *qe, vbuf_t *out)
{
    connector_t *connector = ct->cc->connector;
    // An unknown text format leaves out empty.
    int flags = smpp_dlr_format_flags(connector->dlr_text_format);
    if (flags < 0)
        return;
    smpp_dlr_info_t info;
    smpp_dlr_info_init(&info);
    char hexid[32];
    slice_t id = qe_option_get_slice(qe, HUX_KEY_MESSAGEIDIN);
    // With this connector flag a numeric id is rewritten in hex: "255" becomes "FF". The id is
    // copied to a std::string to get a terminated string, then parsed with base 0, so "0x1F" is
    // also read. hexid outlives every use of the id slice below.
    if ((ct->connector_flags[0] & 0x400000) && id.len > 0) {
        std::string text(view(id));
        long long n = strtoll(text.c_str(), nullptr, 0);
        int len = smpp_print_hexid_int(hexid, n);
        id = slice_of(hexid, static_cast<size_t>(len));
    }
    info.dlrid = id;
    // A missing submit or done time (0) falls back to the start time.
    time_t start = qe_option_gettime(qe, HUX_KEY_STARTSECS, 0);
    time_t submit = qe_option_gettime(qe, HUX_KEY_SUBMITTS, 0);
    time_t done = qe_option_gettime(qe, HUX_KEY_DONETS, 0);
    vbuf_t sdate, ddate;
    vbuf_init0(&sdate);
    vbuf_init0(&ddate);
    // An empty time zone is passed as null.
    const char *tz = vbuf_length(&connector->tz) > 0 ? vbuf_notnull(&connector->tz) : nullptr;
    calc_prototime(&sdate, submit != 0 ? submit : start, PROTOCOL_SMPP, tz, 0);
    calc_prototime(&ddate, done != 0 ? done : start, PROTOCOL_SMPP, tz, 0);
    info.sdate = slice_from_vbuf(&sdate);
    info.ddate = slice_from_vbuf(&ddate);
    int status = qe_option_getint(qe, HUX_KEY_STATUS, HUX_STATUS_UNKNOWN);
    const char *word = smpp_statustextfromhux(status);
    info.statustext = slice_of(word, strlen(word));
    // Delivered gets err 000. Otherwise err is the buffered status, or the message error when that
    // is 0, printed in at least three digits. It is hex when the second flag word has bit 0x2, so
    // 17 gives 017, or 011 in hex.
    if (status == HUX_STATUS_DELIVERED) {
        vbuf_append(&info.errbuf, "000");
    } else {
        int err = qe_option_getint(qe, HUX_KEY_BUFFEREDSTATUS, 0);
        if (err == 0)
            err = qe_option_getint(qe, HUX_KEY_MESSAGE_ERROR, 0);
        char digits[32];
        snprintf(digits, sizeof digits, (ct->connector_flags[1] & 0x2) ? "%03x" : "%03d", err);
        vbuf_append(&info.errbuf, digits);
    }
    slice_t text = qe_option_get_slice(qe, HUX_KEY_SMPP_DLR_TEXT);
    // The receipt's text part is cut to 20 bytes.
    if (text.len > 20)
        text.len = 20;
    info.infotext = text;
    // info's slices point into sdate, ddate and hexid, so those buffers are freed only after the
    // text is built.
    smpp_build_dlr_message(out, flags, &info);
    vbuf_freeptr(&sdate);
    vbuf_freeptr(&ddate);
    smpp_dlr_info_destroy(&info);
}

}  // namespace

// Fills op's short message or payload with the UDH followed by the message or receipt text, and
// returns their combined length. Null inputs give 0 and write nothing.
int smpp_build_message(connectorthread_t *ct, smpp_op_t *op, qepdu_t *qepdu, int flags)
{
    if (ct == nullptr || op == nullptr || qepdu == nullptr || ct->cc == nullptr)
        return 0;
    vbuf_t header;
    vbuf_init0(&header);
    if (qepdu->udh != nullptr) {
        bool cdma = false;
        // The CDMA form is used when flag word 0 has 0x10 and flag word 1 lacks 0x4000. An unset
        // (negative) concatenation reference then takes the low 16 bits of the QE id.
        if ((ct->connector_flags[0] & 0x10) && !(ct->connector_flags[1] & 0x4000)) {
            udh_generate_cdma(qepdu->udh, &header);
            cdma = vbuf_length(&header) > 0;
            if (cdma && qepdu->udh->concatref < 0 && qepdu->qe != nullptr)
                qepdu->udh->concatref = static_cast<int>(qe_id_i(qepdu->qe) & 0xFFFF);
        }
        // The standard UDH is written only when no CDMA header was produced and flag word 0 lacks
        // 0x8.
        if (!cdma && !(ct->connector_flags[0] & 0x8))
            udh_generate(qepdu->udh, &header);
    }
    vbuf_t receipt;
    vbuf_init0(&receipt);
    const vbuf_t *text = &qepdu->msg;
    // With SMPP_BUILD_DLR the receipt text replaces the message body.
    if ((flags & SMPP_BUILD_DLR) && qepdu->qe != nullptr) {
        build_receipt_text(ct, qepdu->qe, &receipt);
        text = &receipt;
    }
    // Summed in 64 bits. Past SMPP_SHORT_MESSAGE_ROOM, or with SMPP_BUILD_PAYLOAD, everything goes
    // to message_payload.
    int64_t total = static_cast<int64_t>(vbuf_length(&header)) + vbuf_length(text);
    vbuf_t *into =
        (total > SMPP_SHORT_MESSAGE_ROOM || (flags & SMPP_BUILD_PAYLOAD)) ? &op->message_payload : &op->shortmessage;
    // Appended, not replaced: the target buffer keeps what it held before.
    vbuf_appendbuf(into, &header);
    vbuf_appendbuf(into, text);
    vbuf_freeptr(&header);
    vbuf_freeptr(&receipt);
    return static_cast<int>(total);
}

// ---------------------------------------------------------------- reading

void smpp_initialize_regexps()
{
    // Under the lock, a second caller finds the pattern compiled and returns.
    std::lock_guard<std::mutex> guard(dlr_regexp_lock);
    if (dlr_regexp != nullptr)
        return;
    int err = 0;
    PCRE2_SIZE offset = 0;
    dlr_regexp =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(dlr_pattern), PCRE2_ZERO_TERMINATED, 0, &err, &offset, nullptr);
    // On failure the pointer stays null, so each later smpp_match_dlr_body tries the compile
    // again.
    if (dlr_regexp == nullptr)
        xlog(LOG_LEVEL_ERROR, "%s: receipt pattern does not compile at %d\n", __func__, static_cast<int>(offset));
}

void smpp_cleanup()
{
    std::lock_guard<std::mutex> guard(dlr_regexp_lock);
    matcher_pcre2_code_free_ptr(&dlr_regexp);
}

namespace {
// A static object whose destructor calls smpp_cleanup at program exit.
struct regexp_cleanup_t {
    ~regexp_cleanup_t() { smpp_cleanup(); }
} regexp_cleanup;
}  // namespace

// Matches info->mess against dlr_pattern. It returns -1 for null info, no compiled pattern or no
// match data, 1 when the text does not match, and 0 when it does. The outputs are reset first.
int smpp_match_dlr_body(dlrinfo_t *info, slice_t *sdate, slice_t *ddate)
{
    if (info == nullptr)
        return -1;
    std::string_view mess = view(info->mess);
    vbuf_init(&info->keyword);
    *sdate = *ddate = slice_t{};
    info->err = info->infotext = info->mcc = info->mnc = slice_t{};
    if (dlr_regexp == nullptr)
        smpp_initialize_regexps();
    if (dlr_regexp == nullptr)
        return -1;
    // 20 pairs leave room for the whole match and the 8 groups.
    pcre2_match_data *md = pcre2_match_data_create(20, nullptr);
    if (md == nullptr)
        return -1;
    int rc = pcre2_match(dlr_regexp, reinterpret_cast<PCRE2_SPTR>(mess.data()), mess.size(), 0, 0, md, nullptr);
    xlog(LOG_FACILITY_DLR | LOG_LEVEL_DEBUG2, "%s: pcre2_match returned %d for `%.*s'\n", __func__, rc,
         static_cast<int>(mess.size()), mess.data());
    if (rc < 0) {
        pcre2_match_data_free(md);
        return 1;
    }
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
    // A 0 from pcre2_match means the vector was too small, so all 20 pairs are treated as set.
    int pairs = rc == 0 ? 20 : rc;
    // An unset group (PCRE2_UNSET in both offsets) is empty, never sliced.
    auto group = [&](int i) -> slice_t {
        if (i >= pairs || ov[2 * i] == PCRE2_UNSET || ov[2 * i + 1] < ov[2 * i])
            return slice_t{};
        return slice_of(mess.data() + ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
    };
    slice_t id = group(1);
    // The id is copied into keyword. The other results stay slices into mess and are valid only
    // while it is.
    vbuf_append2(&info->keyword, id.ptr != nullptr ? id.ptr : "", static_cast<int>(id.len));
    *sdate = group(2);
    *ddate = group(3);
    slice_t *targets[] = {&info->statustext, &info->err, &info->mcc, &info->mnc, &info->infotext};
    // Groups 4 to 8 fill statustext, err, mcc, mnc and infotext only when non-empty. statustext is
    // not reset above, so an empty stat keeps its earlier value.
    for (int i = 4; i <= 8; i++) {
        slice_t g = group(i);
        if (g.len > 0)
            *targets[i - 4] = g;
    }
    pcre2_match_data_free(md);
    return 0;
}

time_t smpp_parsedate(slice_t text)
{
    std::string s(view(text));
    time_t t = calc_parsetime(s.c_str(), PROTOCOL_SMPP);
    // calc_parsetime's 0 becomes -1, the failure value the callers test.
    return t == 0 ? -1 : t;
}

int smpp_handle_dlr_body_normal(connectorchild_t *cc, dlrinfo_t *info)
{
    std::string_view mess = view(info->mess);
    // Text that does not start with "id:", or is only "id:", returns 0, which makes
    // smpp_handle_dlr_body try the fixed-width form.
    if (mess.size() <= 3 || mess.substr(0, 3) != "id:") {
        PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG,
                     "%s: %s message format doesn't match the normal SMPP format\n", __func__, infoname(cc));
        return 0;
    }
    slice_t sdate, ddate;
    if (smpp_match_dlr_body(info, &sdate, &ddate) != 0) {
        PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_INFO, "%s: %s can't find the necessary fields\n", __func__,
                     infoname(cc));
        return 0;
    }
    PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG,
                 "%s: %s got keyword %s, sdate %.*s, ddate %.*s, status `%.*s', err `%.*s', text `%.*s'\n", __func__,
                 infoname(cc), vbuf_notnull(&info->keyword), static_cast<int>(sdate.len), sdate.ptr,
                 static_cast<int>(ddate.len), ddate.ptr, static_cast<int>(info->statustext.len), info->statustext.ptr,
                 static_cast<int>(info->err.len), info->err.ptr, static_cast<int>(info->infotext.len),
                 info->infotext.ptr);
    // A known word sets the status. An unknown word returns 0 only when no status was set yet;
    // otherwise the old status is kept. An empty stat skips this check.
    if (info->statustext.len > 0) {
        int st = status_from_word(view(info->statustext), true);
        if (st >= 0)
            info->status = static_cast<hux_status_t>(st);
        else if (info->status == 0)
            return 0;
    }
    if (sdate.len > 0) {
        info->sdate = smpp_parsedate(sdate);
        // A bad date is logged and stored as -1, and parsing continues.
        if (info->sdate == -1)
            PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG, "%s: %s bad sdatebuf `%.*s'\n", __func__, infoname(cc),
                         static_cast<int>(sdate.len), sdate.ptr);
    }
    // A missing done date still counts as handled, and ddate is left as it was.
    if (ddate.len == 0)
        return 1;
    // An identical text reuses the submit date's result, -1 included.
    if (view(ddate) == view(sdate)) {
        info->ddate = info->sdate;
    } else {
        info->ddate = smpp_parsedate(ddate);
        if (info->ddate == -1)
            PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG, "%s: %s bad ddatebuf `%.*s'\n", __func__, infoname(cc),
                         static_cast<int>(ddate.len), ddate.ptr);
    }
    return 1;
}

int smpp_handle_dlr_body_comverse(connectorchild_t *cc, dlrinfo_t *info)
{
    std::string_view mess = view(info->mess);
    // 45 bytes or fewer cannot hold the 46-character fixed layout.
    if (mess.size() <= 45)
        return 0;
    static regexp_matcher_t matcher;
    static std::once_flag once;
    // The matcher is compiled once for the process, by whichever thread comes first.
    std::call_once(once, [] { matcher_init_regexp(&matcher, fixed_pattern); });
    int rc = matcher_match2(&matcher, mess.data(), mess.size());
    PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG2, "%s: %s parsing `%.*s' returned %d\n", __func__, infoname(cc),
                 static_cast<int>(mess.size()), mess.data(), rc);
    // Results below 5 are refused; groups 1 to 4 are read below.
    if (rc < 5)
        return 0;
    vbuf_init(&info->keyword);
    vbuf_appendbuf(&info->keyword, matcher_result_vbuf(&matcher, 1));
    info->sdate = smpp_parsedate(slice_from_vbuf(matcher_result_vbuf(&matcher, 2)));
    if (info->sdate == -1)
        PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG, "%s: %s bad sdatebuf `%s'\n", __func__, infoname(cc),
                     matcher_result(&matcher, 2));
    info->ddate = smpp_parsedate(slice_from_vbuf(matcher_result_vbuf(&matcher, 3)));
    if (info->ddate == -1)
        PDULOG_CCLOG(cc, LOG_FACILITY_DLR | LOG_LEVEL_DEBUG, "%s: %s bad ddatebuf `%s'\n", __func__, infoname(cc),
                     matcher_result(&matcher, 3));
    // Strict words only. An unknown one leaves the status unchanged, but the receipt still counts
    // as handled.
    int st = status_from_word(matcher_result(&matcher, 4), false);
    if (st >= 0)
        info->status = static_cast<hux_status_t>(st);
    return 1;
}

// The fixed-width reader runs only when the normal one returns 0, and its own result is not used.
void smpp_handle_dlr_body(connectorchild_t *cc, dlrinfo_t *info)
{
    if (info == nullptr)
        return;
    if (smpp_handle_dlr_body_normal(cc, info) == 0)
        smpp_handle_dlr_body_comverse(cc, info);
}
