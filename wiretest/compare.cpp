// A received PDU against the one the log says the server wrote, per
// protocol: numbers must be equal, texts are expected values.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "entry.h"
#include "smpp-drv.h"
#include "wiretest.h"

namespace {

// Collects the verdict of one comparison; every field is reported.
struct judge_t {
    // Name of the comparing function, put in front of every line this judge logs.
    const char *func;
    // Instance the received PDU belongs to; it may be null, in which case name() gives an empty
    // text and no() gives -1.
    const instance_t *instance;
    // Starts true and is only ever cleared by a mismatch, so one failing field spoils the verdict
    // even if every later field agrees.
    bool ok = true;

    const char *name() const
    {
        // Yields an empty text rather than a null pointer when the instance or its connector is
        // missing, so the %s in every log line always has a string.
        return instance != nullptr && instance->connector != nullptr ? vbuf_notnull(&instance->connector->name) : "";
    }
    int no() const { return instance != nullptr ? instance->no : -1; }
    // Equal values return at once and log nothing; a mismatch logs both values as long long and
    // clears ok, so the caller goes on to report every bad field instead of stopping at the first.
    void number(const char *label, long long expected, long long received)
    {
        if (expected == received)
            return;
        prlog(0, "%s: %s,%d expected %s to be %lld but got %lld\n", func, name(), no(), label, expected, received);
        ok = false;
    }
    // A one-byte field of the wire: an unset -1 goes out as 0xFF.
    void byte(const char *label, int expected, int received) { number(label, expected & 0xFF, received & 0xFF); }
    // Two-byte wire field: both sides are masked to 16 bits, so an unset -1 on one side compares
    // as 65535 against a received 0xFFFF.
    void word(const char *label, int expected, int received) { number(label, expected & 0xFFFF, received & 0xFFFF); }
    // Hands the comparison to string_is_ok, where the expected text may be a pattern; the -1 goes
    // in the slot where the option comparison passes a HUX key.
    void text(const char *label, const vbuf_t *expected, const vbuf_t *received)
    {
        if (!string_is_ok(-1, label, slice_from_vbuf(expected), instance, slice_from_vbuf(received)))
            ok = false;
    }
    // The entry's closing line; what names the operation as its protocol does.
    __attribute__((format(printf, 2, 3))) void verdict(const char *what_fmt, ...)
    {
        // The operation name is cut off at 127 characters; the verdict line is still written.
        char what[128];
        va_list ap;
        va_start(ap, what_fmt);
        vsnprintf(what, sizeof what, what_fmt, ap);
        va_end(ap);
        // A good result is logged only at level 2; a bad one goes out at level 0 and clears the
        // global all_ok, which is what fails the run.
        if (ok) {
            prlog(2, "%s: %s,%d got all options correct for %s\n", func, name(), no(), what);
        } else {
            prlog(0, "%s: %s,%d did not get all options correct for %s\n", func, name(), no(), what);
            all_ok = 0;
        }
    }
};

}  // namespace

int entry_compare_hux_options(const hux_oh_t *expected, const instance_t *instance, const hux_oh_t *received)
{
    // The counts are compared before any option is looked at, so a missing or extra option fails
    // here with a single line.
    int want = hux_oh_noptions(expected);
    int got = hux_oh_noptions(received);
    if (want != got) {
        prlog(0, "%s: wanted %d options but got %d\n", __func__, want, got);
        return 0;
    }
    // Reached only with equal counts; a null set on either side then counts as a match with
    // nothing more to check.
    if (expected == nullptr || received == nullptr)
        return 1;
    int ok = 1;
    // Slots are matched by index, so the received options must sit in the same positions as the
    // expected ones, not merely share the same keys.
    for (int i = 0; i < expected->options.used; i++) {
        auto *e = static_cast<const hux_option_t *>(pbuf_getat(&expected->options, i));
        // Empty slots, keys of zero or below and deleted options in the expected set are not
        // checked.
        if (e == nullptr || e->key <= 0 || (e->flags & HUX_OPTION_DELETED))
            continue;
        auto *r = static_cast<const hux_option_t *>(pbuf_getat(&received->options, i));
        if (r == nullptr) {
            prlog(0, "%s: option %d is missing\n", __func__, e->key);
            // A hole where an option is expected ends the comparison at once, while a wrong key
            // only marks failure and goes on with the next slot.
            return 0;
        }
        if (r->key != e->key) {
            prlog(0, "%s: wanted option %d got %d\n", __func__, e->key, r->key);
            ok = 0;
            continue;
        }
        if (e->key == 35)  // SYSTEMTYPE differs between servers
            continue;
        slice_t kw = hux_getkeyword(e->key);
        // A key with no keyword is logged under the name "?".
        std::string keyname = kw.len > 0 ? std::string(kw.ptr, kw.len) : "?";
        if (!string_is_ok(e->key, keyname.c_str(), hux_option_get_slice(e), instance, hux_option_get_slice(r)))
            ok = 0;
    }
    return ok;
}

void entry_compare_option_hux(entry_t *entry, instance_t *instance)
{
    // Without a parsed HUX option set on the instance there is nothing to compare and no verdict
    // is logged.
    if (entry == nullptr || instance == nullptr || instance->parsed_hux_oh == nullptr)
        return;
    judge_t j{__func__, instance};
    int op = instance->parsed_operation;
    // The whole option comparison becomes the judge's verdict; single option mismatches were
    // already logged by string_is_ok.
    j.ok = entry_compare_hux_options(entry->oh, instance, instance->parsed_hux_oh);
    j.verdict("operation %d (%s)", op, hux_opname(op));
}

namespace {

// The text a PDU carries: the payload when there is one, else the short message.
const vbuf_t *smpp_message_text(const smpp_op_t *op)
{
    // A receipt carried in the payload of one PDU and in the short message of the other is still
    // compared text to text.
    return vbuf_length(&op->message_payload) > 0 ? &op->message_payload : &op->shortmessage;
}

std::string_view slice_view(slice_t s)
{
    // A slice with a null pointer becomes an empty view, so two unset slices compare equal and no
    // view is built from a null pointer.
    return s.ptr == nullptr ? std::string_view() : std::string_view(s.ptr, s.len);
}

// Frees a receipt record's own buffers whatever way the comparison ends.
struct dlrinfo_guard_t {
    // The record whose buffers dlrinfo_init set up; its mess slice is pointed at text owned
    // elsewhere.
    dlrinfo_t info;
    dlrinfo_guard_t() { dlrinfo_init(&info); }
    ~dlrinfo_guard_t() { dlrinfo_destroy(&info); }
    // Copying is deleted so that a record's buffers cannot be destroyed twice.
    dlrinfo_guard_t(const dlrinfo_guard_t &) = delete;
    dlrinfo_guard_t &operator=(const dlrinfo_guard_t &) = delete;
};

struct vbuf_guard_t {
    // Buffer freed when the guard leaves scope, including the early failure return of
    // compare_receipts.
    vbuf_t buf;
    vbuf_guard_t() { vbuf_init0(&buf); }
    ~vbuf_guard_t() { vbuf_freeptr(&buf); }
    vbuf_guard_t(const vbuf_guard_t &) = delete;
    vbuf_guard_t &operator=(const vbuf_guard_t &) = delete;
};

// Two receipt texts agree when their id, stat word, err code and text part
// do; the dates are the server's own.
int compare_receipts(const char *func, const vbuf_t *expected_hex, const vbuf_t *received)
{
    // An expected text of "*" accepts any non-empty received receipt unchecked; an empty received
    // text still goes through the full comparison below.
    if (vbuf_strcmp(expected_hex, "*") == 0 && vbuf_length(received) > 0)
        return 1;
    vbuf_guard_t decoded;
    vbuf_t &expected = decoded.buf;
    // The log keeps the expected receipt in hexadecimal, so it is decoded before parsing; the
    // received text is parsed as it came.
    vbuf_init_from_hex(&expected, vbuf_notnull(expected_hex), vbuf_length(expected_hex));
    prlog(2, "%s: expected dlr body hex decoded: `%s'\n", func, vbuf_notnull(&expected));
    dlrinfo_guard_t want, got;
    slice_t sdate, ddate;
    want.info.mess = slice_from_vbuf(&expected);
    got.info.mess = slice_from_vbuf(received);
    // Both texts must parse as receipt bodies or the comparison fails with no per-field line;
    // sdate and ddate are written by both calls and then ignored, so the dates never take part.
    if (smpp_match_dlr_body(&want.info, &sdate, &ddate) != 0 || smpp_match_dlr_body(&got.info, &sdate, &ddate) != 0)
        return 0;
    prlog(2, "%s: got dlr body: `%.*s'\n", func, vbuf_length(received), vbuf_notnull(received));
    int ok = 1;
    // The receipt ids are compared as views, so two empty ids are equal.
    if (slice_view(slice_from_vbuf(&want.info.keyword)) != slice_view(slice_from_vbuf(&got.info.keyword))) {
        prlog(0, "%s: kw entry `%s' instance `%s'\n", func, vbuf_notnull(&want.info.keyword),
              vbuf_notnull(&got.info.keyword));
        ok = 0;
    }
    // Logs a differing part with %.*s and its length, as the parsed parts are slices and need not
    // end in a NUL.
    auto part = [&](const char *format, slice_t e, slice_t r) {
        if (slice_view(e) == slice_view(r))
            return;
        prlog(0, format, func, static_cast<int>(e.len), slice_view(e).data(), static_cast<int>(r.len),
              slice_view(r).data());
        ok = 0;
    };
    part("%s: statustext entry `%.*s' instance `%.*s'\n", want.info.statustext, got.info.statustext);
    part("%s: err entry `%.*s' instance `%.*s'\n", want.info.err, got.info.err);
    if (slice_view(want.info.infotext) != slice_view(got.info.infotext)) {
        // The info texts are copied into strings so they can be printed with %s.
        std::string e(slice_view(want.info.infotext)), r(slice_view(got.info.infotext));
        prlog(0, "%s: infotext entry `%s' instance `%s'\n", func, e.c_str(), r.c_str());
        ok = 0;
    }
    return ok;
}

}  // namespace

int entry_compare_smpp_message(entry_t *entry, instance_t *instance)
{
    // The judge is local: text mismatches are logged here, but only the 1 or 0 returned reaches
    // the caller's verdict.
    judge_t j{__func__, instance};
    const smpp_op_t *e = &entry->smpp_op;
    const smpp_op_t *r = &instance->smpp_op;
    // When esm_class is unset or has none of the bits in mask 0x3C, both message texts are
    // compared as plain texts; otherwise the chosen text of each PDU is compared as a receipt.
    if (r->esm_class <= 0 || (r->esm_class & 0x3C) == 0) {
        j.text("shortmessage", &e->shortmessage, &r->shortmessage);
        j.text("message_payload", &e->message_payload, &r->message_payload);
        return j.ok ? 1 : 0;
    }
    return compare_receipts(__func__, smpp_message_text(e), smpp_message_text(r));
}

void entry_compare_options_smpp(entry_t *entry, instance_t *instance)
{
    if (entry == nullptr || instance == nullptr)
        return;
    judge_t j{__func__, instance};
    const smpp_op_t *e = &entry->smpp_op;
    const smpp_op_t *r = &instance->smpp_op;
    // A different command id ends the check at once, with all_ok cleared directly and no verdict
    // line, since the remaining fields would not line up.
    if (e->header.command_id != r->header.command_id) {
        prlog(0, "%s: %s,%d expected operation 0x%02x got 0x%02x\n", __func__, j.name(), j.no(), e->header.command_id,
              r->header.command_id);
        all_ok = 0;
        return;
    }
    // A different command status also ends the check before any field is compared.
    if (e->header.command_status != r->header.command_status) {
        prlog(0, "%s: %s,%d expected status 0x%02x got 0x%02x\n", __func__, j.name(), j.no(),
              static_cast<unsigned>(e->header.command_status), static_cast<unsigned>(r->header.command_status));
        all_ok = 0;
        return;
    }
    // A length mismatch is logged and fails the run, but the fields are still compared so the log
    // shows which ones differ.
    if (e->header.datalen != r->header.datalen) {
        prlog(0, "%s: %s,%d incoming %s 0x%02x with trn %d expected datalen %d got %d\n", __func__, j.name(), j.no(),
              (e->header.command_id & SMPP_RESP) ? "response" : "operation", e->header.command_id, e->header.trn,
              e->header.datalen, r->header.datalen);
        all_ok = 0;
    }
    // One-byte fields go through byte() so an unset -1 matches a received 0xFF; the wider ones use
    // number() with no mask.
    j.byte("addr_npi", e->addr_npi, r->addr_npi);
    j.byte("addr_ton", e->addr_ton, r->addr_ton);
    j.byte("data_coding", e->data_coding, r->data_coding);
    j.byte("dest_addr_subunit", e->dest_addr_subunit, r->dest_addr_subunit);
    j.byte("destaddrnpi", e->destaddrnpi, r->destaddrnpi);
    j.byte("destaddrton", e->destaddrton, r->destaddrton);
    j.number("destport", e->destport, r->destport);
    j.byte("esm_class", e->esm_class, r->esm_class);
    j.byte("error_code", e->error_code, r->error_code);
    j.byte("interface_version", e->interface_version, r->interface_version);
    j.byte("message_state", e->message_state, r->message_state);
    j.byte("message_state2", e->message_state2, r->message_state2);
    j.byte("more_messages_to_send", e->more_messages_to_send, r->more_messages_to_send);
    j.byte("priority_flag", e->priority_flag, r->priority_flag);
    j.byte("protocol_id", e->protocol_id, r->protocol_id);
    j.number("qos_time_to_live", e->qos_time_to_live, r->qos_time_to_live);
    j.byte("registered_delivery", e->registered_delivery, r->registered_delivery);
    j.byte("replace_if_present", e->replace_if_present, r->replace_if_present);
    j.number("sar_msg_ref_num", e->sar_msg_ref_num, r->sar_msg_ref_num);
    j.byte("sar_segment_seqnum", e->sar_segment_seqnum, r->sar_segment_seqnum);
    j.byte("sar_total_segments", e->sar_total_segments, r->sar_total_segments);
    j.byte("sc_interface_version", e->sc_interface_version, r->sc_interface_version);
    j.byte("sm_default_msg_id", e->sm_default_msg_id, r->sm_default_msg_id);
    j.number("source_network_type", e->source_network_type, r->source_network_type);
    j.byte("sourceaddrnpi", e->sourceaddrnpi, r->sourceaddrnpi);
    j.byte("sourceaddrton", e->sourceaddrton, r->sourceaddrton);
    j.number("sourceport", e->sourceport, r->sourceport);
    // sm_length and address_range: no log line carries them.
    j.text("billing_id", &e->billing_id, &r->billing_id);
    j.text("dest_sub_address", &e->dest_sub_address, &r->dest_sub_address);
    j.text("destaddr", &e->destaddr, &r->destaddr);
    j.text("its_session_info", &e->its_session_info, &r->its_session_info);
    j.text("messageid", &e->messageid, &r->messageid);
    j.text("network_error_code", &e->network_error_code, &r->network_error_code);
    j.text("password", &e->password, &r->password);
    j.text("receipted_message_id", &e->receipted_message_id, &r->receipted_message_id);
    j.text("schedule_delivery_time", &e->schedule_delivery_time, &r->schedule_delivery_time);
    j.text("service_type", &e->service_type, &r->service_type);
    j.text("source_sub_address", &e->source_sub_address, &r->source_sub_address);
    j.text("sourceaddr", &e->sourceaddr, &r->sourceaddr);
    j.text("system_id", &e->system_id, &r->system_id);
    j.text("system_type", &e->system_type, &r->system_type);
    j.text("validity_period", &e->validity_period, &r->validity_period);
    // The message texts and the HUX options are folded into this judge, so a failure in either
    // makes the final verdict bad.
    if (!entry_compare_smpp_message(entry, instance))
        j.ok = false;
    if (!entry_compare_hux_options(&e->oh, instance, &r->oh))
        j.ok = false;
    j.verdict("operation 0x%02x", e->header.command_id);
}

// Checks a UCP operation or response in three stages like the SMPP check: operation and ack/nack
// end it early, length is logged and compared on, then every field is judged.
void entry_compare_options_ucp(entry_t *entry, instance_t *instance)
{
    if (entry == nullptr || instance == nullptr)
        return;
    judge_t j{__func__, instance};
    const ucp_op_t *e = &entry->ucp_op;
    const ucp_op_t *r = &instance->ucp_op;
    if (e->header.operation != r->header.operation) {
        prlog(0, "%s: %s,%d expected operation %d got %d\n", __func__, j.name(), j.no(), e->header.operation,
              r->header.operation);
        all_ok = 0;
        return;
    }
    if (e->a_or_n != r->a_or_n) {
        // A zero ack/nack byte is printed as a space so the line shows a readable character.
        prlog(0, "%s: %s,%d expected ack/nack %c got %c for operation %d\n", __func__, j.name(), j.no(),
              e->a_or_n != 0 ? e->a_or_n : ' ', r->a_or_n != 0 ? r->a_or_n : ' ', e->header.operation);
        all_ok = 0;
        return;
    }
    // The logged length leaves out the framing that the received header counts, so
    // UCP_LEN_OVERHEAD is taken off the received value; for example, an overhead of 16 makes a
    // received 40 compare against a logged 24.
    if (e->header.datalen != r->header.datalen - UCP_LEN_OVERHEAD) {
        prlog(0, "%s: %s,%d expected datalen %d got %d\n", __func__, j.name(), j.no(), e->header.datalen,
              r->header.datalen - UCP_LEN_OVERHEAD);
        all_ok = 0;
    }
    j.text("ac", &e->field_ac, &r->field_ac);
    j.text("adc", &e->field_adc, &r->field_adc);
    j.text("dscts", &e->field_dscts, &r->field_dscts);
    j.text("msg", &e->field_msg, &r->field_msg);
    j.text("npid", &e->field_npid, &r->field_npid);
    j.text("oadc", &e->field_oadc, &r->field_oadc);
    j.text("otoa", &e->field_otoa, &r->field_otoa);
    j.text("pwd", &e->field_pwd, &r->field_pwd);
    j.text("rpid", &e->field_rpid, &r->field_rpid);
    j.text("rsn", &e->field_rsn, &r->field_rsn);
    j.text("scts", &e->field_scts, &r->field_scts);
    j.text("sm", &e->field_sm, &r->field_sm);
    j.text("vers", &e->field_vers, &r->field_vers);
    j.text("xser", &e->field_xser, &r->field_xser);
    j.number("dst", e->field_dst, r->field_dst);
    j.number("ec", e->field_ec, r->field_ec);
    j.number("lrq", e->field_lrq, r->field_lrq);
    j.number("mcls", e->field_mcls, r->field_mcls);
    j.number("mt", e->field_mt, r->field_mt);
    j.number("nrq", e->field_nrq, r->field_nrq);
    j.number("nt", e->field_nt, r->field_nt);
    j.number("styp", e->field_styp, r->field_styp);
    // The verdict says operation only when the header marks 'O'; any other value is reported as a
    // response.
    const char *word = e->header.o_r == 'O' ? "operation" : "response";
    j.verdict("%s %d", word, e->header.operation);
}

void entry_compare_options_cimd2(entry_t *entry, instance_t *instance)
{
    if (entry == nullptr || instance == nullptr)
        return;
    judge_t j{__func__, instance};
    const cimd2_op_t *e = &entry->cimd2_op;
    const cimd2_op_t *r = &instance->cimd2_op;
    if (e->header.operation != r->header.operation) {
        prlog(0, "%s: %s,%d expected operation %d got %d\n", __func__, j.name(), j.no(), e->header.operation,
              r->header.operation);
        all_ok = 0;
        return;
    }
    // A different transaction number ends the CIMD2 check early; CIMD2 has no length check, so the
    // fields come next.
    if (e->header.trn != r->header.trn) {
        prlog(0, "%s: %s,%d expected trn %d got %d\n", __func__, j.name(), j.no(), e->header.trn, r->header.trn);
        all_ok = 0;
        return;
    }
    j.number("cancelmode", e->field_cancelmode, r->field_cancelmode);
    j.number("dcs", e->field_dcs, r->field_dcs);
    j.number("deltimerel", e->field_deltimerel, r->field_deltimerel);
    j.number("dlrmode", e->field_dlrmode, r->field_dlrmode);
    j.number("errorcode", e->field_errorcode, r->field_errorcode);
    // messagecount: no log line carries it.
    j.number("priority", e->field_priority, r->field_priority);
    j.number("protocolid", e->field_protocolid, r->field_protocolid);
    j.number("replypath", e->field_replypath, r->field_replypath);
    j.number("service_description", e->field_service_description, r->field_service_description);
    j.number("status code", e->field_statuscode, r->field_statuscode);
    j.number("status error code", e->field_statuserrorcode, r->field_statuserrorcode);
    j.number("status_report_request", e->field_status_report_req, r->field_status_report_req);
    j.number("tariff class", e->field_tariff_class, r->field_tariff_class);
    j.number("vprel", e->field_vprel, r->field_vprel);
    j.text("destaddr", &e->field_destaddr, &r->field_destaddr);
    j.text("deltimeabs", &e->field_deltimeabs, &r->field_deltimeabs);
    j.text("dischargetime", &e->field_dischargetime, &r->field_dischargetime);
    j.text("errortext", &e->field_errortext, &r->field_errortext);
    j.text("useridentity", &e->field_useridentity, &r->field_useridentity);
    j.text("origaddr", &e->field_origaddr, &r->field_origaddr);
    j.text("origaddr_alphanum", &e->field_origaddr_alphanum, &r->field_origaddr_alphanum);
    j.text("password", &e->field_password, &r->field_password);
    j.text("scts", &e->field_scts, &r->field_scts);
    j.text("udh", &e->field_udh, &r->field_udh);
    j.text("userdata", &e->field_userdata, &r->field_userdata);
    j.text("userdata_binary", &e->field_userdata_binary, &r->field_userdata_binary);
    j.text("vpabs", &e->field_vpabs, &r->field_vpabs);
    j.verdict("operation %d", e->header.operation);
}

void entry_compare_options_ois(entry_t *entry, instance_t *instance)
{
    if (entry == nullptr || instance == nullptr)
        return;
    judge_t j{__func__, instance};
    const ois_op_t *e = &entry->ois_op;
    const ois_op_t *r = &instance->ois_op;
    // Picks the article for the log line, such as "expected a result but got an operation".
    auto kind = [](int result) { return result ? "a result" : "an operation"; };
    const char *word = e->header.result ? "result" : "operation";
    // Result against operation is checked first, then the operation number, then trn, each ending
    // the check early; a length mismatch only fails and goes on.
    if (e->header.result != r->header.result) {
        prlog(0, "%s: %s,%d expected %s but got %s\n", __func__, j.name(), j.no(), kind(e->header.result),
              kind(r->header.result));
        all_ok = 0;
        return;
    }
    if (e->header.operation != r->header.operation) {
        prlog(0, "%s: %s,%d expected %s %d got %d\n", __func__, j.name(), j.no(), word, e->header.operation,
              r->header.operation);
        all_ok = 0;
        return;
    }
    if (e->header.trn != r->header.trn) {
        // trn is cast to int so that it matches the %d in the format.
        prlog(0, "%s: %s,%d expected trn %d got %d\n", __func__, j.name(), j.no(), static_cast<int>(e->header.trn),
              static_cast<int>(r->header.trn));
        all_ok = 0;
        return;
    }
    if (e->header.datalen != r->header.datalen) {
        prlog(0, "%s: %s,%d expected datalen %d got %d\n", __func__, j.name(), j.no(), e->header.datalen,
              r->header.datalen);
        all_ok = 0;
    }
    j.byte("additional_info", e->additional_info, r->additional_info);
    j.byte("dcs", e->dcs, r->dcs);
    j.number("dest_addr_npi", e->dest_addr_npi, r->dest_addr_npi);
    j.number("dest_addr_ton", e->dest_addr_ton, r->dest_addr_ton);
    j.byte("dup_msg_behavior", e->dup_msg_behavior, r->dup_msg_behavior);
    j.number("optional_field_ind", e->optional_field_ind, r->optional_field_ind);
    j.number("orig_addr_npi", e->orig_addr_npi, r->orig_addr_npi);
    j.number("orig_addr_ton", e->orig_addr_ton, r->orig_addr_ton);
    j.byte("priority", e->priority, r->priority);
    j.byte("protocol_id", e->protocol_id, r->protocol_id);
    j.byte("result", e->result, r->result);
    j.number("smsc_ref_no", e->smsc_ref_no, r->smsc_ref_no);
    j.number("sme_ref_no", e->sme_ref_no, r->sme_ref_no);
    j.byte("vp_type", e->vp_type, r->vp_type);
    j.byte("sm_text_size_c", e->sm_text_size_c, r->sm_text_size_c);
    j.byte("status_report_request", e->status_report_request, r->status_report_request);
    // sub_logical_sme_number is the one field masked to 16 bits.
    j.word("sub_logical_sme_number", e->sub_logical_sme_number, r->sub_logical_sme_number);
    j.byte("submission_options", e->submission_options, r->submission_options);
    // accept_time and invoke_time: no log line carries them.
    j.text("msisdn", &e->msisdn, &r->msisdn);
    j.text("orig_addr", &e->orig_addr, &r->orig_addr);
    j.text("username", &e->username, &r->username);
    j.text("password", &e->password, &r->password);
    j.text("sm_text", &e->sm_text, &r->sm_text);
    j.verdict("%s %d", word, e->header.operation);
}
