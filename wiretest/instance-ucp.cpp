// The UCP receive decoder: fields between "/" by the operation's table,
// the checksum and length checked at ETX.
#include <cstdlib>
#include <cstring>
#include <string>

#include "entry.h"

// Each table lists, in order, what the fields after the operation code hold. ucp_store_field takes
// one entry per "/", and when FIELD_ETX comes up the bytes up to ETX are read as the checksum. For
// operation 1, "ADC/OADC/AC/MT/MSG/" is followed directly by the checksum.
static const instance_field_t wt_call_input_params[] = {FIELD_ADC, FIELD_OADC, FIELD_AC,
                                                        FIELD_MT,  FIELD_MSG,  FIELD_ETX};
// Nine fields between AC and DD: NPL with its (empty) list and the supplementary services.
static const instance_field_t wt_call_input_supp_params[] = {
    FIELD_ADC,     FIELD_OADC,    FIELD_AC,      FIELD_IGNORED, FIELD_IGNORED, FIELD_IGNORED,
    FIELD_IGNORED, FIELD_IGNORED, FIELD_IGNORED, FIELD_IGNORED, FIELD_IGNORED, FIELD_IGNORED,
    FIELD_DD,      FIELD_DDT,     FIELD_MT,      FIELD_MSG,     FIELD_ETX};
// The entry after NRQ takes its slot between "/" separators but its value is dropped.
static const instance_field_t ucp_sms_msg_transfer_params[] = {FIELD_ADC,     FIELD_OADC, FIELD_AC, FIELD_NRQ,
                                                               FIELD_IGNORED, FIELD_NPID, FIELD_DD, FIELD_DDT,
                                                               FIELD_VP,      FIELD_MSG,  FIELD_ETX};
// Two fields and then the checksum.
static const instance_field_t ucp_mt_alert_params[] = {FIELD_ADC, FIELD_NPID, FIELD_ETX};
// FIELD_IGNORED entries still use up one "/"-separated field each, so the positions of the named
// fields that follow stay right.
static const instance_field_t ucp_op5x_params[] = {
    FIELD_ADC,     FIELD_OADC,  FIELD_AC,      FIELD_NRQ,     FIELD_NADC,    FIELD_NT,      FIELD_NPID,
    FIELD_LRQ,     FIELD_LRAD,  FIELD_LPID,    FIELD_DD,      FIELD_DDT,     FIELD_VP,      FIELD_RPID,
    FIELD_SCTS,    FIELD_DST,   FIELD_RSN,     FIELD_DSCTS,   FIELD_MT,      FIELD_IGNORED, FIELD_MSG,
    FIELD_IGNORED, FIELD_PR,    FIELD_IGNORED, FIELD_MCLS,    FIELD_IGNORED, FIELD_IGNORED, FIELD_IGNORED,
    FIELD_OTOA,    FIELD_HPLMN, FIELD_XSER,    FIELD_IGNORED, FIELD_IGNORED, FIELD_ETX};
// FIELD_NPWD and FIELD_RES1 have no slot in ucp_number or ucp_text, so their values are only
// logged.
static const instance_field_t ucp_op60_params[] = {FIELD_OADC, FIELD_OTON, FIELD_ONPI,    FIELD_STYP,    FIELD_PWD,
                                                   FIELD_NPWD, FIELD_VERS, FIELD_IGNORED, FIELD_IGNORED, FIELD_IGNORED,
                                                   FIELD_OPID, FIELD_RES1, FIELD_ETX};
// Response tables take over after the A/N field. Positive responses to operations 1 and 3 carry
// one combined "ADC:SCTS" field.
static const instance_field_t ucp_response_call_input_params[] = {FIELD_ADC_SCTS, FIELD_ETX};
// For operation 30 and 50..59 the field after A is skipped, and the one after that is split as
// ADC:SCTS.
static const instance_field_t ucp_response_op5x_params[] = {FIELD_IGNORED, FIELD_ADC_SCTS, FIELD_ETX};
// One skipped field, then the checksum.
static const instance_field_t ucp_response_above_29_params[] = {FIELD_IGNORED, FIELD_ETX};
// The checksum follows the A directly.
static const instance_field_t ucp_response_below_30_params[] = {FIELD_ETX};
// Negative responses (any A/N value other than 'A') carry an error code and a text.
static const instance_field_t ucp_response_n_params[] = {FIELD_EC, FIELD_SM, FIELD_ETX};

// Picks the field table of an incoming operation ('O'). For example, 52 gives the 5x table and 2
// gives nullptr, which makes the decoder skip everything up to ETX.
static const instance_field_t *ucp_table(int operation)
{
    switch (operation) {
    case 1: return wt_call_input_params;
    case 3: return wt_call_input_supp_params;
    case 30: return ucp_sms_msg_transfer_params;
    case 31: return ucp_mt_alert_params;
    case 60: return ucp_op60_params;
    default: return operation >= 50 && operation <= 59 ? ucp_op5x_params : nullptr;
    }
}

// Picks the table for a positive response. For example, 1 gives the call-input table, 55 the 5x
// table, 31 or 60 the one-skipped-field table, and 2 or 29 the checksum-only table.
static const instance_field_t *ucp_ack_table(int operation)
{
    if (operation == 1 || operation == 3)
        return ucp_response_call_input_params;
    if (operation == 30 || (operation >= 50 && operation <= 59))
        return ucp_response_op5x_params;
    return operation > 29 ? ucp_response_above_29_params : ucp_response_below_30_params;
}

// Gives the int slot of a numeric field and sets *name for the log. It returns nullptr without
// touching *name for a field that is not numeric.
static int *ucp_number(ucp_op_t *op, instance_field_t f, const char **name)
{
    switch (f) {
    case FIELD_OPID: *name = "field_opid"; return &op->field_opid;
    case FIELD_STYP: *name = "field_styp"; return &op->field_styp;
    case FIELD_DD: *name = "field_dd"; return &op->field_dd;
    case FIELD_DST: *name = "field_dst"; return &op->field_dst;
    case FIELD_LRQ: *name = "field_lrq"; return &op->field_lrq;
    case FIELD_MCLS: *name = "field_mcls"; return &op->field_mcls;
    case FIELD_MT: *name = "field_mt"; return &op->field_mt;
    case FIELD_NRQ: *name = "field_nrq"; return &op->field_nrq;
    case FIELD_NT: *name = "field_nt"; return &op->field_nt;
    case FIELD_PR: *name = "field_pr"; return &op->field_pr;
    case FIELD_EC: *name = "field_ec"; return &op->field_ec;
    default: return nullptr;
    }
}

// Gives the vbuf slot of a text field and sets *name. A field found in neither this map nor
// ucp_number is only logged.
static vbuf_t *ucp_text(ucp_op_t *op, instance_field_t f, const char **name)
{
    switch (f) {
    case FIELD_OADC: *name = "field_oadc"; return &op->field_oadc;
    case FIELD_ONPI: *name = "field_onpi"; return &op->field_onpi;
    case FIELD_OTON: *name = "field_oton"; return &op->field_oton;
    case FIELD_PWD: *name = "field_pwd"; return &op->field_pwd;
    case FIELD_VERS: *name = "field_vers"; return &op->field_vers;
    case FIELD_AC: *name = "field_ac"; return &op->field_ac;
    case FIELD_ADC: *name = "field_adc"; return &op->field_adc;
    case FIELD_DDT: *name = "field_ddt"; return &op->field_ddt;
    case FIELD_DSCTS: *name = "field_dscts"; return &op->field_dscts;
    case FIELD_HPLMN: *name = "field_hplmn"; return &op->field_hplmn;
    case FIELD_LPID: *name = "field_lpid"; return &op->field_lpid;
    case FIELD_LRAD: *name = "field_lrad"; return &op->field_lrad;
    case FIELD_MSG: *name = "field_msg"; return &op->field_msg;
    case FIELD_NADC: *name = "field_nadc"; return &op->field_nadc;
    case FIELD_NPID: *name = "field_npid"; return &op->field_npid;
    case FIELD_OTOA: *name = "field_otoa"; return &op->field_otoa;
    case FIELD_RPI: *name = "field_rpi"; return &op->field_rpi;
    case FIELD_RPID: *name = "field_rpid"; return &op->field_rpid;
    case FIELD_RSN: *name = "field_rsn"; return &op->field_rsn;
    case FIELD_SCTS: *name = "field_scts"; return &op->field_scts;
    case FIELD_VP: *name = "field_vp"; return &op->field_vp;
    case FIELD_XSER: *name = "field_xser"; return &op->field_xser;
    case FIELD_SM: *name = "field_sm"; return &op->field_sm;
    default: return nullptr;
    }
}

// Copies the field into a string because fields lie inside data_read and are not NUL-terminated.
// strtol stops at the first non-digit and yields 0 for empty text, so "05/" gives 5 and "" gives
// 0.
static int decimal(const char *p, int len)
{
    std::string s(p, static_cast<size_t>(len));
    return static_cast<int>(strtol(s.c_str(), nullptr, 10));
}

// Stores one field; sets the next one (and the state when the table ends).
static void ucp_store_field(instance_t *instance, const char *p, int len)
{
    ucp_op_t *op = &instance->ucp_op;
    instance_field_t f = instance->next_field;
    const char *name = nullptr;
    switch (f) {
    // The four header fields come in a fixed order that these cases chain together. Tables start
    // only after the operation.
    case FIELD_TRN:
        op->header.trn = decimal(p, len);
        instance->next_field = FIELD_LENGTH;
        return;
    case FIELD_LENGTH:
        // Kept as uint16_t and compared at ETX with actual_datalen, the count of bytes between STX
        // and ETX.
        op->header.datalen = static_cast<uint16_t>(decimal(p, len));
        prlog(2, "%s: expecting a total of %d bytes in this pdu\n", __func__, op->header.datalen);
        instance->next_field = FIELD_O_R;
        return;
    case FIELD_O_R:
        // An empty field stores 0, which is neither 'R' nor 'A'.
        op->header.o_r = len > 0 ? p[0] : 0;
        prlog(2, "%s: o_r = %c\n", __func__, op->header.o_r);
        instance->next_field = FIELD_OPERATION;
        return;
    case FIELD_OPERATION:
        op->header.operation = decimal(p, len);
        // Resets the index so the parse loop takes the table's first entry for the field after the
        // operation.
        instance->op_field_no = 0;
        // Responses get no table here. The A/N field that comes next decides which one applies.
        if (op->header.o_r == 'R') {
            instance->next_field = FIELD_A_OR_N;
            return;
        }
        instance->op_fields = ucp_table(op->header.operation);
        // Changing the state also stops the parse loop from advancing through a table. All later
        // bytes count only toward the length.
        if (instance->op_fields == nullptr) {
            prlog(0, "%s: incoming %s %d not yet supported\n", __func__, "operation", op->header.operation);
            instance->parse_state = INSTANCE_UCP_WAIT_FOR_ETX;
        }
        return;
    case FIELD_A_OR_N:
        prlog(2, "%s: store a/n: `%.*s'\n", __func__, len, p);
        op->a_or_n = len > 0 ? p[0] : 0;
        // Any value other than 'A', including an empty one, selects the negative-response table.
        instance->op_fields = op->a_or_n == 'A' ? ucp_ack_table(op->header.operation) : ucp_response_n_params;
        instance->op_field_no = 0;
        return;
    case FIELD_ADC_SCTS: {
        // An empty combined field stores nothing, so the ADC and SCTS slots stay as they were.
        if (len == 0)
            return;
        // Splits at the first colon. "12345:0102" gives ADC "12345" and SCTS "0102".
        auto *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(len)));
        if (colon == nullptr) {
            prlog(0, "%s: malformed ADC/SCTS field, missing ':': `%.*s'\n", __func__, len, p);
            return;
        }
        entry_assign(&op->field_adc, p, static_cast<int>(colon - p));
        entry_assign(&op->field_scts, colon + 1, static_cast<int>(p + len - colon - 1));
        prlog(2, "%s: got ADC `%s'\n", __func__, vbuf_notnull(&op->field_adc));
        prlog(2, "%s: got SCTS `%s'\n", __func__, vbuf_notnull(&op->field_scts));
        return;
    }
    // Uses up its slot without storing anything.
    case FIELD_IGNORED: return;
    default: break;
    }
    // The numeric map is tried first, then the text map.
    if (int *number = ucp_number(op, f, &name)) {
        // An empty numeric field leaves the slot as it was instead of storing 0.
        if (len == 0) {
            prlog(2, "%s: ignore empty %s\n", __func__, name);
        } else {
            prlog(2, "%s: store %s: `%.*s'\n", __func__, name, len, p);
            *number = decimal(p, len);
        }
    } else if (vbuf_t *text = ucp_text(op, f, &name)) {
        // The copy adds the NUL that prlog's "%s" needs. A password goes through prlog_password
        // before it is shown.
        std::string shown(p, static_cast<size_t>(len));
        prlog(2, "%s: store %s: `%s'\n", __func__, name,
              f == FIELD_PWD ? prlog_password(shown.c_str()) : shown.c_str());
        // An empty text field is still assigned, with length 0.
        entry_assign(text, p, len);
    } else if (len == 0) {
        prlog(2, "%s: ignore empty field %d\n", __func__, static_cast<int>(f));
    } else {
        prlog(2, "%s: ignore field %d: `%.*s'\n", __func__, static_cast<int>(f), len, p);
    }
}

// Decodes one UCP PDU byte by byte and can resume. Its state, checksum, length count and field
// start live in the instance between calls. It returns 0 when ETX ends a PDU and 1 when more bytes
// are needed.
int instance_parse_ucp(instance_t *instance)
{
    vbuf_t *in = &instance->data_read;
    int n = vbuf_length(in);
    // A record without a connector logs an empty name.
    const char *name = instance->connector != nullptr ? vbuf_notnull(&instance->connector->name) : "";
    prlog(2, "%s: %s,%d parsing %d bytes in state %d having read %d bytes previously: `%s'\n", __func__, name,
          instance->no, n - instance->bytes_read, instance->parse_state, instance->bytes_read, vbuf_notnull(in));
    ucp_op_t *op = &instance->ucp_op;
    // bytes_read: how far data_read has been looked at; field_start: where
    // the field being read begins (kept until the field is complete).
    for (int i = instance->bytes_read; i < n; i++) {
        char c = in->ptr[i];
        switch (instance->parse_state) {
        // Bytes before STX are discarded.
        case INSTANCE_UCP_WAIT_FOR_STX:
            if (c == UCP_STX) {
                // Every PDU starts from cleared fields, a zero checksum and a zero length count.
                ucp_op_clear(op);
                op->a_or_n = 0;
                instance->parse_state = INSTANCE_UCP_READ_VALUE;
                instance->next_field = FIELD_TRN;
                instance->field_start = i + 1;
                instance->op_fields = nullptr;
                instance->op_field_no = 0;
                instance->ucp_checksum = 0;
                op->header.datalen = 0;
                instance->actual_datalen = 0;
            }
            break;
        case INSTANCE_UCP_READ_VALUE:
            if (c != UCP_ETX) {
                // The checksum is the byte sum modulo 256 of everything from after STX up to the
                // last "/" before the checksum, separators included. For example, "01/" adds
                // 0x30+0x31+0x2F = 0x90.
                instance->ucp_checksum = static_cast<uint8_t>(instance->ucp_checksum + static_cast<uint8_t>(c));
                instance->actual_datalen++;
            }
            // A field ends at "/" or at ETX.
            if (c == '/' || c == UCP_ETX) {
                ucp_store_field(instance, in->ptr + instance->field_start, i - instance->field_start);
                // The decoder moves to the next table entry only if a table exists and storing the
                // field did not switch the state.
                if (instance->op_fields != nullptr && instance->parse_state == INSTANCE_UCP_READ_VALUE) {
                    instance->next_field = instance->op_fields[instance->op_field_no];
                    // Reaching FIELD_ETX means the remaining bytes are the checksum.
                    if (instance->next_field != FIELD_ETX) {
                        instance->op_field_no++;
                    } else {
                        prlog(2, "%s: got all fields, will wait for ETX\n", __func__);
                        instance->parse_state = INSTANCE_UCP_WAIT_FOR_ETX;
                    }
                }
                instance->field_start = i + 1;
                // ETX arriving while fields are still expected ends the PDU without any checksum
                // or length check, and the PDU still counts as complete.
                if (c == UCP_ETX) {
                    prlog(2, "%s: got ETX when reading a field\n", __func__);
                    instance->parse_state = INSTANCE_UCP_WAIT_FOR_STX;
                    // Drops the PDU's bytes. Bytes after ETX stay for the next call, which starts
                    // at offset 0.
                    vbuf_truncatehead(in, i + 1);
                    instance->bytes_read = 0;
                    return 0;
                }
            }
            break;
        case INSTANCE_UCP_WAIT_FOR_ETX:
            // Checksum bytes count toward the length but not toward the checksum.
            if (c != UCP_ETX) {
                instance->actual_datalen++;
                break;
            }
            {
                // Reads the checksum text as hex, so "9F" gives 0x9F.
                std::string text(in->ptr + instance->field_start, static_cast<size_t>(i - instance->field_start));
                int received = static_cast<int>(strtol(text.c_str(), nullptr, 16));
                if (received != instance->ucp_checksum) {
                    prlog(0, "%s: got ETX expected checksum 0x%02x got 0x%02x\n", __func__, instance->ucp_checksum,
                          received);
                    // A checksum mismatch fails the run. A length mismatch is only logged.
                    all_ok = 0;
                }
                if (op->header.datalen != instance->actual_datalen)
                    prlog(0, "%s: expected datalen %d got %d\n", __func__, op->header.datalen,
                          static_cast<int>(instance->actual_datalen));
            }
            instance->parse_state = INSTANCE_UCP_WAIT_FOR_STX;
            vbuf_truncatehead(in, i + 1);
            instance->bytes_read = 0;
            return 0;
        // An unknown state resets to waiting for STX, and the current byte is not looked at again.
        default: instance->parse_state = INSTANCE_UCP_WAIT_FOR_STX; break;
        }
    }
    // Keep the field being read; what lies before it is decoded.
    int keep_from = instance->parse_state == INSTANCE_UCP_WAIT_FOR_STX ? n : instance->field_start;
    // Keeps only the field being read. For example, with n = 10 and field_start = 7, three bytes
    // remain, field_start becomes 0, and the next call resumes at offset 3.
    vbuf_truncatehead(in, keep_from);
    instance->field_start -= keep_from;
    instance->bytes_read = n - keep_from;
    return 1;
}
