// UCP operation record: field data encoders, names and the storing of
// received fields.
#include <cstring>

#include "ucp.h"
#include "ucp-cimd2-codec.h"
#include "util.h"

namespace {

// A text field may not hold the field separator, nor bytes that end or
// restart a frame for the reader.
constexpr char bad_text_bytes[] = {'/', '\0', UCP_STX, UCP_ETX};
// Checked by codec_clean on every text field the writer emits and on the recipient and SCTS of an
// ACK.
constexpr codec_byteset_t bad_text = codec_byteset(bad_text_bytes, sizeof bad_text_bytes);

// Appends fields, each followed by "/", and remembers whether a text field
// held a byte the wire cannot carry.
struct field_writer_t {
    // Buffer the fields are appended to; several writers may share one buffer in turn, so the
    // order of calls is the order on the wire.
    vbuf_t *out;
    // Sticky: once a text field fails the check, the `ok && ...` below keeps it false for the
    // writer's life.
    bool ok = true;

    // Every field ends in "/", including empty ones, so a field's position alone tells the reader
    // which field it is.
    void end() { vbuf_appendbyte(out, '/'); }
    // An empty buffer writes only "/". A non-empty one is appended even when it fails the check,
    // so the data still grows and only result() reports the failure.
    void text(const vbuf_t *v)
    {
        if (v->len != 0) {
            ok = ok && codec_clean(v->ptr, v->len, bad_text);
            vbuf_append2(out, v->ptr, static_cast<int>(v->len));
        }
        end();
    }
    // The number when above the threshold, zero-padded to width digits.
    void number(int v, int above, int width = 0)
    {
        if (v > above)
            vbuf_appendint0(out, v, width);
        end();
    }
    // Written whatever its value, zero and negatives included.
    void value(int v)
    {
        vbuf_appendint(out, v);
        end();
    }
    // Writes n empty fields, for positions the record keeps but never fills.
    void empty(int n = 1)
    {
        for (int i = 0; i < n; i++)
            end();
    }
    // Callers OR these results together. Since -1 | 0 is -1, one failed field fails the whole
    // record.
    int result() const { return ok ? 0 : -1; }
};

// Printable ASCII only, 0x20 through 0x7e.
bool printable(char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

// Each list gives, in wire order, the key ucp_getfield stores each field under. A 0 consumes a
// field without storing it, and -1 ends the list.
const int call_input_params[] = {UCP_FIELD_ADC, UCP_FIELD_OADC, UCP_FIELD_AC, UCP_FIELD_MT, UCP_FIELD_MSG, -1};
// The nine zeros skip the nine fields the encoder writes as the literal "0/////////".
const int call_input_supp_params[] = {
    UCP_FIELD_ADC, UCP_FIELD_OADC, UCP_FIELD_AC,  0, 0, 0, 0, 0, 0, 0, 0, 0, UCP_FIELD_DD,
    UCP_FIELD_DDT, UCP_FIELD_MT,   UCP_FIELD_MSG, -1};
// The 0 skips the field the encoder fills from NADC.
const int sms_msg_transfer_params[] = {UCP_FIELD_ADC, UCP_FIELD_OADC, UCP_FIELD_AC, UCP_FIELD_NRQ, 0, UCP_FIELD_NPID,
                                       UCP_FIELD_DD,  UCP_FIELD_DDT,  UCP_FIELD_VP, UCP_FIELD_MSG, -1};
const int mt_alert_params[] = {UCP_FIELD_ADC, UCP_FIELD_NPID, -1};
// The plain numbers are indexes of ucp_fieldname's table: 1 is ADC, 31 is XSER. Zeros drop NB,
// DCS, RPI, CPG and RPLY on receipt. The last two zeros consume the two reserved fields.
const int op5x_params[] = {1,  2,  3,  4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                           0,  // NB
                           21, 22, 23,
                           0,              // DCS
                           25, 0,  0,  0,  // RPI, CPG, RPLY
                           29, 30, 31, 0, 0, -1};
const int op60_params[] = {UCP_FIELD_OADC,
                           UCP_FIELD_OTON,
                           UCP_FIELD_ONPI,
                           UCP_FIELD_STYP,
                           UCP_FIELD_PWD,
                           UCP_FIELD_NPWD,
                           UCP_FIELD_VERS,
                           UCP_FIELD_LADC,
                           UCP_FIELD_LTON,
                           UCP_FIELD_LNPI,
                           UCP_FIELD_OPID,
                           UCP_FIELD_RES1,
                           -1};
// NACK data: the error code, then the text, which is stored in field_sm.
const int nak_params[] = {UCP_FIELD_EC, UCP_FIELD_SM, -1};
// The ACK_SM field is split at its colon into field_adc and field_scts by ucp_parse_sm.
const int submit_resp_params[] = {UCP_FIELD_MVP, UCP_FIELD_ACK_SM, -1};
// Only the terminator: the list is empty.
const int ucp_binaryfields[] = {-1};

// ---------------------------------------------------------------- encoding

int ucp_op_encode_addresses(ucp_op_t *op)
{
    field_writer_t w{&op->data};
    w.text(&op->field_adc);
    w.text(&op->field_oadc);
    w.text(&op->field_ac);
    return w.result();
}

// MT is written whenever it is not negative, so field_mt 3 gives "3/". NB is four digits and only
// op5x asks for it.
int ucp_op_encode_message(ucp_op_t *op, int with_nb)
{
    field_writer_t w{&op->data};
    w.number(op->field_mt, -1);
    if (with_nb)
        w.number(op->field_nb, -1, 4);
    w.text(&op->field_msg);
    return w.result();
}

int ucp_op_encode_call_input(ucp_op_t *op)
{
    int rc = ucp_op_encode_addresses(op);
    // The OR is -1 when either part failed.
    return ucp_op_encode_message(op, 0) | rc;
}

int ucp_op_encode_call_input_supp(ucp_op_t *op)
{
    int rc = ucp_op_encode_addresses(op);
    field_writer_t w{&op->data};
    // Appended straight to the data, bypassing the writer's check: a "0" and eight empty fields,
    // matching the nine zeros in call_input_supp_params.
    vbuf_append(&op->data, "0/////////");
    // DD is written only when set, which ucp_adddefdelivery does with 1.
    w.number(op->field_dd, 0);
    w.text(&op->field_ddt);
    return ucp_op_encode_message(op, 0) | w.result() | rc;
}

int ucp_op_encode_msg_transfer(ucp_op_t *op)
{
    int rc = ucp_op_encode_addresses(op);
    field_writer_t w{&op->data};
    w.number(op->field_nrq, 0);
    w.text(&op->field_nadc);
    w.text(&op->field_npid);
    w.number(op->field_dd, 0);
    w.text(&op->field_ddt);
    w.text(&op->field_vp);
    w.text(&op->field_msg);
    return w.result() | rc;
}

int ucp_op_encode_mt_alert(ucp_op_t *op)
{
    field_writer_t w{&op->data};
    w.text(&op->field_adc);
    w.text(&op->field_npid);
    return w.result();
}

// The field order must match op5x_params field for field, or the reader stores fields under the
// wrong keys.
int ucp_op_encode_op5x(ucp_op_t *op)
{
    int rc = ucp_op_encode_addresses(op);
    field_writer_t w{&op->data};
    w.number(op->field_nrq, 0);
    w.text(&op->field_nadc);
    w.number(op->field_nt, 0);
    w.text(&op->field_npid);
    w.number(op->field_lrq, 0);
    w.text(&op->field_lrad);
    w.text(&op->field_lpid);
    w.number(op->field_dd, 0);
    w.text(&op->field_ddt);
    w.text(&op->field_vp);
    w.text(&op->field_rpid);
    w.text(&op->field_scts);
    w.number(op->field_dst, -1);
    w.text(&op->field_rsn);
    w.text(&op->field_dscts);
    // Collected before ucp_op_encode_message appends MT, NB and MSG to the same buffer, so those
    // land between DSCTS and MMS.
    rc |= w.result();
    rc |= ucp_op_encode_message(op, 1);
    w.empty();  // MMS
    w.number(op->field_pr, 0);
    w.empty();  // DCS
    w.number(op->field_mcls, -1);
    w.text(&op->field_rpi);
    w.empty(2);  // CPG, RPLY
    w.text(&op->field_otoa);
    w.empty();  // HPLMN
    w.text(&op->field_xser);
    w.empty(2);  // reserved
    return w.result() | rc;
}

int ucp_op_encode_bind(ucp_op_t *op)
{
    field_writer_t w{&op->data};
    w.text(&op->field_oadc);
    w.text(&op->field_oton);
    w.text(&op->field_onpi);
    // STYP is the one field here written even when it is 0.
    w.value(op->field_styp);  // always written, 0 included
    w.text(&op->field_pwd);
    w.empty();  // NPWD
    w.text(&op->field_vers);
    w.empty(3);  // LADC, LTON, LNPI
    // OPID is written as two digits when not negative, so 0 gives "00/".
    w.number(op->field_opid, -1, 2);
    w.empty();  // RES1
    return w.result();
}

int ucp_append_ack(vbuf_t *vbuf, int op, const vbuf_t *destaddr, const vbuf_t *scts)
{
    // Operations below 30, 31 and 60-69 get "A/". The rest get an extra empty field: op 30 yields
    // "A//", then "adc:scts", then "/"; op 60 yields just "A//".
    bool short_ack = op < 30 || op == 31 || (op >= 60 && op <= 69);
    vbuf_append(vbuf, short_ack ? "A/" : "A//");
    bool ok = true;
    // Only these operations carry recipient:SCTS, the form ucp_parse_sm splits. Only these two
    // texts are checked.
    if (op == 1 || op == 3 || op == 30 || op == 51 || op == 52) {
        ok = codec_clean(destaddr, bad_text) && codec_clean(scts, bad_text);
        vbuf_appendbuf(vbuf, destaddr);
        vbuf_appendbyte(vbuf, ':');
        vbuf_appendbuf(vbuf, scts);
    }
    vbuf_appendbyte(vbuf, '/');
    return ok ? 0 : -1;
}

static int ucp_op_encode_result(ucp_op_t *op)
{
    // field_adc and field_scts are where ucp_parse_sm put an incoming ACK's recipient and SCTS.
    if (op->a_or_n == 'A')
        return ucp_append_ack(&op->data, op->header.operation, &op->field_adc, &op->field_scts);
    // A result that says neither goes out as a NACK, never as a NUL byte.
    char flag = op->a_or_n != 0 ? op->a_or_n : 'N';
    field_writer_t w{&op->data};
    // The writer's state starts from the flag byte's own check, so a flag such as '/' fails the
    // record.
    w.ok = codec_clean(&flag, 1, bad_text);
    vbuf_appendbyte(&op->data, flag);
    w.end();
    // EC is two digits when above 0: 2 gives "02/", and 0 leaves the field empty.
    w.number(op->field_ec, 0, 2);
    w.text(&op->field_sm);
    return w.result();
}

int ucp_op_encode(ucp_op_t *op, vbuf_t *vbuf, int is_response)
{
    // Checked before anything is touched, so neither buffer changes on a null.
    if (op == nullptr || vbuf == nullptr)
        return -1;
    // op->data is started anew, so encoders always append to empty data.
    vbuf_init(&op->data);
    int rc = 0;
    if (is_response) {
        rc = ucp_op_encode_result(op);
    } else {
        switch (op->header.operation) {
        case 1: rc = ucp_op_encode_call_input(op); break;
        case 3: rc = ucp_op_encode_call_input_supp(op); break;
        case 30: rc = ucp_op_encode_msg_transfer(op); break;
        case 31: rc = ucp_op_encode_mt_alert(op); break;
        case 51:
        case 52:
        case 53:
        case 54:
        case 55:
        case 56:
        case 57:
        case 58: rc = ucp_op_encode_op5x(op); break;
        case 60: rc = ucp_op_encode_bind(op); break;
        // An operation with no encoder is framed with empty data, not refused.
        default: break;  // no encoder: empty field data
        }
    }
    // Short-circuit: when an encoder failed, the record is never built and vbuf is left as it was.
    if (rc != 0 || ucp_op_build_record(&op->header, vbuf, &op->data) != 0)
        return -1;
    // The record now says what went out (a NACK for a result that said neither).
    if (is_response && op->a_or_n == 0)
        op->a_or_n = 'N';
    return 0;
}

// TRN, LEN, O/R and OT, without a trailing "/". With trn 5, o_r 'O' and operation 51 it writes
// "05/", a five-digit LEN counting data plus UCP_LEN_OVERHEAD, then "/O/51".
void ucp_build_header(vbuf_t *vbuf, const ucp_header_t *header)
{
    vbuf_appendint0(vbuf, header->trn, 2);
    vbuf_appendbyte(vbuf, '/');
    vbuf_appendint0(vbuf, header->datalen + UCP_LEN_OVERHEAD, 5);
    vbuf_appendbyte(vbuf, '/');
    vbuf_appendbyte(vbuf, header->o_r);
    vbuf_appendbyte(vbuf, '/');
    vbuf_appendint0(vbuf, header->operation, 2);
}

// Builds STX, header, "/", data, checksum and ETX into vbuf, and records the data length in
// header->datalen as a side effect.
int ucp_op_build_record(ucp_header_t *header, vbuf_t *vbuf, const vbuf_t *data)
{
    if (header == nullptr || vbuf == nullptr)
        return -1;
    int len = vbuf_length(data);
    // Two digits for TRN and OT, five for LEN, and an O/R the reader takes.
    if (header->trn < 0 || header->trn > 99 || header->operation < 0 || header->operation > 99 ||
        len > UCP_MAX_DATALEN || !printable(header->o_r))
        return -1;
    vbuf_init(vbuf);
    // Room for the data and header overhead, plus two for STX and ETX.
    vbuf_ensure(vbuf, len + UCP_LEN_OVERHEAD + 2);
    vbuf_appendbyte(vbuf, UCP_STX);
    header->datalen = static_cast<uint16_t>(len);
    ucp_build_header(vbuf, header);
    vbuf_appendbyte(vbuf, '/');
    // Skipped for empty data, so no read from its pointer.
    if (len > 0)
        vbuf_append2(vbuf, data->ptr, len);
    append_checksum(vbuf, 1);
    vbuf_appendbyte(vbuf, UCP_ETX);
    return 0;
}

// ---------------------------------------------------------------- names

const char *ucp_opname(int op)
{
    // Never returns null; codes not listed give "UNKNOWN".
    switch (op) {
    case 1: return "CALL_INPUT";
    case 2: return "CALL_INPUT_MULTI";
    case 3: return "CALL_INPUT_SUPP";
    case 30: return "SMS_MSG_TRANSFER";
    case 31: return "MT_ALERT";
    case 51: return "SUBMIT_SHORT_MESSAGE";
    case 52: return "DELIVERY_SHORT_MESSAGE";
    case 53: return "DELIVERY_NOTIFICATION";
    case 54: return "MODIFY_SHORT_MESSAGE";
    case 55: return "INQUIRY_MESSAGE";
    case 56: return "DELETE_MESSAGE";
    case 57: return "RESPONSE_INQUIRY_MESSAGE";
    case 58: return "RESPONSE_DELETE_MESSAGE";
    case 60: return "SESSION_MANAGEMENT";
    case 61: return "PROVISIONING_ACTIONS";
    case 95: return "SUBSCRIBER_INFO";
    case 96: return "CHARGING_INFORMATION";
    case 99: return "PROTOCOL_VERSION";
    default: return "UNKNOWN";
    }
}

const char *ucp_fieldname(int field)
{
    // Indexed by field number. Slot 0 is unused, so 1 is ADC and 46 is RES2.
    static constexpr const char *names[] = {
        nullptr, "ADC",  "OADC", "AC",   "NRQ",  "NADC", "NT",    "NPID", "LRQ",  "LRAD", "LPID", "DD",
        "DDT",   "VP",   "RPID", "SCTS", "DST",  "RSN",  "DSCTS", "MT",   "NB",   "MSG",  "MMS",  "PR",
        "DCS",   "MCLS", "RPI",  "CPG",  "RPLY", "OTOA", "HPLMN", "XSER", "MVP",  "EC",   "SM",   "OTON",
        "ONPI",  "STYP", "PWD",  "NPWD", "VERS", "LADC", "LTON",  "LNPI", "OPID", "RES1", "RES2",
    };
    // Field 0, negatives and numbers past RES2 give null, which callers must handle.
    if (field < 1 || field >= static_cast<int>(sizeof names / sizeof names[0]))
        return nullptr;
    return names[field];
}

// ---------------------------------------------------------------- storing received fields

void ucp_parse_sm(const char *ptr, int len, vbuf_t *recipient, vbuf_t *scts)
{
    // Both outputs are reset first, so null, empty or colonless input leaves them empty.
    vbuf_init(recipient);
    vbuf_init(scts);
    if (ptr == nullptr || len <= 0)
        return;
    // Splits at the first colon: "123:456" gives recipient "123" and scts "456". A trailing colon
    // leaves scts empty.
    auto *colon = static_cast<const char *>(memchr(ptr, ':', static_cast<size_t>(len)));
    if (colon == nullptr)
        return;
    vbuf_append2(recipient, ptr, static_cast<int>(colon - ptr));
    vbuf_append2(scts, colon + 1, static_cast<int>(ptr + len - colon - 1));
}

// Text keys to their vbuf. VERS has a slot only when with_vers is set; ucp_getfield passes 0, so a
// received VERS falls through to the options.
vbuf_t *ucp_op_text_slot(ucp_op_t *op, int key, int with_vers)
{
    switch (key) {
    case UCP_FIELD_ADC: return &op->field_adc;
    case UCP_FIELD_OADC: return &op->field_oadc;
    case UCP_FIELD_AC: return &op->field_ac;
    case UCP_FIELD_NADC: return &op->field_nadc;
    case UCP_FIELD_NPID: return &op->field_npid;
    case UCP_FIELD_LRAD: return &op->field_lrad;
    case UCP_FIELD_LPID: return &op->field_lpid;
    case UCP_FIELD_DDT: return &op->field_ddt;
    case UCP_FIELD_VP: return &op->field_vp;
    case UCP_FIELD_RPID: return &op->field_rpid;
    case UCP_FIELD_SCTS: return &op->field_scts;
    case UCP_FIELD_RSN: return &op->field_rsn;
    case UCP_FIELD_DSCTS: return &op->field_dscts;
    case UCP_FIELD_MSG: return &op->field_msg;
    case UCP_FIELD_OTOA: return &op->field_otoa;
    case UCP_FIELD_HPLMN: return &op->field_hplmn;
    case UCP_FIELD_XSER: return &op->field_xser;
    case UCP_FIELD_MVP: return &op->field_mvp;
    case UCP_FIELD_SM: return &op->field_sm;
    case UCP_FIELD_PWD: return &op->field_pwd;
    case UCP_FIELD_VERS: return with_vers ? &op->field_vers : nullptr;
    default: return nullptr;
    }
}

// Numeric keys to their int field. Keys in neither switch, such as OTON or OPID, end up as options
// in ucp_getfield.
int *ucp_op_int_slot(ucp_op_t *op, int key)
{
    switch (key) {
    case UCP_FIELD_NRQ: return &op->field_nrq;
    case UCP_FIELD_NT: return &op->field_nt;
    case UCP_FIELD_LRQ: return &op->field_lrq;
    case UCP_FIELD_DD: return &op->field_dd;
    case UCP_FIELD_DST: return &op->field_dst;
    case UCP_FIELD_MT: return &op->field_mt;
    case UCP_FIELD_PR: return &op->field_pr;
    case UCP_FIELD_MCLS: return &op->field_mcls;
    case UCP_FIELD_EC: return &op->field_ec;
    case UCP_FIELD_STYP: return &op->field_styp;
    default: return nullptr;
    }
}

// Returns -1 only when no bytes remain at the start. The pointer moves past a "/" but not past a
// NUL, so after a NUL every later field reads as empty and returns 0.
int ucp_getfield(const char **pptr, const char *end, ucp_op_t *op, int key)
{
    const char *p = *pptr;
    if (p >= end)
        return -1;
    const char *q = p;
    while (q < end && *q != '/' && *q != '\0')
        q++;
    *pptr = q < end && *q == '/' ? q + 1 : q;
    int len = static_cast<int>(q - p);
    // An empty field or a key below 1 is consumed and stores nothing, so any value already in the
    // slot stays.
    if (len == 0 || key < 1)
        return 0;
    if (vbuf_t *text = ucp_op_text_slot(op, key, 0)) {
        vbuf_set_slice(text, slice_t{static_cast<uint32_t>(len), p});
    } else if (int *number = ucp_op_int_slot(op, key)) {
        *number = codec_strtoi(p, static_cast<size_t>(len), 0);
    } else if (key == UCP_FIELD_ACK) {
        // Only the first byte is kept, 'A' or 'N' in a well-formed reply.
        op->a_or_n = *p;
    } else if (key == UCP_FIELD_ACK_SM) {
        ucp_parse_sm(p, len, &op->field_adc, &op->field_scts);
    } else {
        // Keys with no slot are kept as options under the same key.
        hux_option_add2(&op->oh, key, p, len);
    }
    return 0;
}

// Stops at the first -1: data "12/" against three keys stores 12, then fails on the second key.
// Fields stored before the failure stay in op.
int ucp_parse_fields(ucp_op_t *op, const char *ptr, const char *end, const int *fields)
{
    for (; *fields != -1; fields++) {
        int rc = ucp_getfield(&ptr, end, op, *fields);
        if (rc != 0)
            return rc;
    }
    return 0;
}
