// CIMD2 operation record: life cycle, names, parameter writers and the
// encoder of whole frames, plain and SMSCI.
#include <climits>
#include <cstring>
#include <span>

#include "cimd2type.h"
#include "ucp-cimd2-codec.h"
#include "util.h"

namespace {

// Every vbuf member of the record; cimd2_op_init and cimd2_op_clear walk this list, so a vbuf
// member left out would be neither initialised nor freed.
constexpr vbuf_t cimd2_op_t::*text_slots[] = {
    &cimd2_op_t::field_deltimeabs,
    &cimd2_op_t::field_destaddr,
    &cimd2_op_t::field_dischargetime,
    &cimd2_op_t::field_errortext,
    &cimd2_op_t::field_origaddr,
    &cimd2_op_t::field_origaddr_alphanum,
    &cimd2_op_t::field_password,
    &cimd2_op_t::field_scts,
    &cimd2_op_t::field_udh,
    &cimd2_op_t::field_userdata,
    &cimd2_op_t::field_userdata_binary,
    &cimd2_op_t::field_useridentity,
    &cimd2_op_t::field_vpabs,
    &cimd2_op_t::data,
};

// One parameter an encoder writes: a text when not empty, or a number
// always, or only above too_low.
struct param_t {
    // Parameter number, written as the three-digit field tag.
    int no;
    // Set for a text parameter; when non-null the number members are ignored.
    vbuf_t cimd2_op_t::*text;
    int cimd2_op_t::*number;
    // With always set the number is written even at its init value, -1 or 0.
    bool always;
    // A number is written only when strictly greater, so a floor of -1 keeps an absent field out
    // and a floor of 0 keeps a clear flag out.
    int too_low;
};
// Each helper fills either the text or the number member, never both, so every table line states
// its own write rule.
constexpr param_t text(int no, vbuf_t cimd2_op_t::*m) { return {no, m, nullptr, false, 0}; }
constexpr param_t always(int no, int cimd2_op_t::*m) { return {no, nullptr, m, true, 0}; }
constexpr param_t above(int no, int cimd2_op_t::*m, int too_low) { return {no, nullptr, m, false, too_low}; }

using op_t = cimd2_op_t;

// Each table lists its parameters in the order they go onto the wire.
constexpr param_t login_params[] = {
    text(CIMD2_FIELD_USERIDENTITY, &op_t::field_useridentity),
    text(CIMD2_FIELD_PASSWORD, &op_t::field_password),
};
// DCS is always written; cimd2_op_init leaves it 0, so a submit without one carries DCS 0. Reply
// path, report request and priority have floor 0 and go out only when positive.
constexpr param_t submit_message_params[] = {
    text(CIMD2_FIELD_DESTADDR, &op_t::field_destaddr),
    text(CIMD2_FIELD_ORIGADDR, &op_t::field_origaddr),
    text(CIMD2_FIELD_ORIGADDRALPHANUM, &op_t::field_origaddr_alphanum),
    always(CIMD2_FIELD_DCS, &op_t::field_dcs),
    text(CIMD2_FIELD_UDH, &op_t::field_udh),
    text(CIMD2_FIELD_USERDATA, &op_t::field_userdata),
    text(CIMD2_FIELD_USERDATABINARY, &op_t::field_userdata_binary),
    above(CIMD2_FIELD_VPREL, &op_t::field_vprel, -1),
    text(CIMD2_FIELD_VPABS, &op_t::field_vpabs),
    above(CIMD2_FIELD_PROTOCOLID, &op_t::field_protocolid, -1),
    above(CIMD2_FIELD_DELTIMEREL, &op_t::field_deltimerel, -1),
    text(CIMD2_FIELD_DELTIMEABS, &op_t::field_deltimeabs),
    above(CIMD2_FIELD_REPLYPATH, &op_t::field_replypath, 0),
    above(CIMD2_FIELD_STATUSREPORTREQ, &op_t::field_status_report_req, 0),
    above(CIMD2_FIELD_TARIFFCLASS, &op_t::field_tariff_class, -1),
    above(CIMD2_FIELD_SERVICEDESCRIPTION, &op_t::field_service_description, -1),
    above(CIMD2_FIELD_PRIORITY, &op_t::field_priority, 0),
};
constexpr param_t enquire_params[] = {
    text(CIMD2_FIELD_DESTADDR, &op_t::field_destaddr),
    text(CIMD2_FIELD_SCTS, &op_t::field_scts),
};
constexpr param_t delivery_request_params[] = {
    always(CIMD2_FIELD_DLRMODE, &op_t::field_dlrmode),
};
constexpr param_t cancel_message_params[] = {
    text(CIMD2_FIELD_SCTS, &op_t::field_scts),
    text(CIMD2_FIELD_DESTADDR, &op_t::field_destaddr),
    above(CIMD2_FIELD_CANCELMODE, &op_t::field_cancelmode, -1),
};
constexpr param_t deliver_message_params[] = {
    text(CIMD2_FIELD_DESTADDR, &op_t::field_destaddr),
    text(CIMD2_FIELD_ORIGADDR, &op_t::field_origaddr),
    text(CIMD2_FIELD_ORIGADDRALPHANUM, &op_t::field_origaddr_alphanum),
    text(CIMD2_FIELD_SCTS, &op_t::field_scts),
    text(CIMD2_FIELD_UDH, &op_t::field_udh),
    text(CIMD2_FIELD_USERDATA, &op_t::field_userdata),
    text(CIMD2_FIELD_USERDATABINARY, &op_t::field_userdata_binary),
    above(CIMD2_FIELD_PROTOCOLID, &op_t::field_protocolid, -1),
    always(CIMD2_FIELD_DCS, &op_t::field_dcs),
};
// The status code and status error code are written whatever their value.
constexpr param_t deliver_dlr_params[] = {
    text(CIMD2_FIELD_DESTADDR, &op_t::field_destaddr),
    text(CIMD2_FIELD_SCTS, &op_t::field_scts),
    always(CIMD2_FIELD_STATUSCODE, &op_t::field_statuscode),
    always(CIMD2_FIELD_STATUSERRORCODE, &op_t::field_statuserrorcode),
    text(CIMD2_FIELD_DISCHARGETIME, &op_t::field_dischargetime),
    text(CIMD2_FIELD_ORIGADDR, &op_t::field_origaddr),
    text(CIMD2_FIELD_ORIGADDRALPHANUM, &op_t::field_origaddr_alphanum),
};
// The error code is left out while it is -1, so an answer without error carries no code at all.
constexpr param_t error_params[] = {
    above(CIMD2_FIELD_ERRORCODE, &op_t::field_errorcode, -1),
    text(CIMD2_FIELD_ERRORTEXT, &op_t::field_errortext),
};
constexpr param_t submit_message_resp_params[] = {
    text(CIMD2_FIELD_DESTADDR, &op_t::field_destaddr),
    text(CIMD2_FIELD_SCTS, &op_t::field_scts),
    above(CIMD2_FIELD_ERRORCODE, &op_t::field_errorcode, -1),
    text(CIMD2_FIELD_ERRORTEXT, &op_t::field_errortext),
};
// Unlike the status report, the enquiry answer leaves its status codes out while they are -1.
constexpr param_t enquire_resp_params[] = {
    text(CIMD2_FIELD_DESTADDR, &op_t::field_destaddr),
    text(CIMD2_FIELD_SCTS, &op_t::field_scts),
    above(CIMD2_FIELD_STATUSCODE, &op_t::field_statuscode, -1),
    above(CIMD2_FIELD_STATUSERRORCODE, &op_t::field_statuserrorcode, -1),
    text(CIMD2_FIELD_DISCHARGETIME, &op_t::field_dischargetime),
    above(CIMD2_FIELD_ERRORCODE, &op_t::field_errorcode, -1),
    text(CIMD2_FIELD_ERRORTEXT, &op_t::field_errortext),
};
// The message count always goes out: 0 unless cimd2_handle_delivery_request set it.
constexpr param_t delivery_request_resp_params[] = {
    always(CIMD2_FIELD_MESSAGECOUNT, &op_t::field_messagecount),
    above(CIMD2_FIELD_ERRORCODE, &op_t::field_errorcode, -1),
    text(CIMD2_FIELD_ERRORTEXT, &op_t::field_errortext),
};

// What each operation writes; every other operation has no parameters.
std::span<const param_t> params_of(int operation)
{
    // Operations without a table, such as LOGOUT, ALIVE or LOGOUT_RESP, get an empty span and so a
    // frame with the header alone.
    switch (operation) {
    case CIMD2_OP_LOGIN: return login_params;
    case CIMD2_OP_SUBMIT_MESSAGE: return submit_message_params;
    case CIMD2_OP_ENQUIRE_MESSAGE_STATUS: return enquire_params;
    case CIMD2_OP_DELIVERY_REQUEST: return delivery_request_params;
    case CIMD2_OP_CANCEL_MESSAGE: return cancel_message_params;
    case CIMD2_OP_DELIVER_MESSAGE: return deliver_message_params;
    case CIMD2_OP_DELIVER_STATUS_REPORT: return deliver_dlr_params;
    case CIMD2_OP_LOGIN_RESP:
    case CIMD2_OP_CANCEL_MESSAGE_RESP:
    case CIMD2_OP_DELIVER_MESSAGE_RESP:
    // Without its code a peer reads the general error response as success.
    case CIMD2_OP_GENERAL_ERROR_RESPONSE: return error_params;
    case CIMD2_OP_SUBMIT_MESSAGE_RESP: return submit_message_resp_params;
    case CIMD2_OP_ENQUIRE_MESSAGE_STATUS_RESP: return enquire_resp_params;
    case CIMD2_OP_DELIVERY_REQUEST_RESP: return delivery_request_resp_params;
    default: return {};
    }
}

void encode_params(const cimd2_op_t *op, vbuf_t *buf, std::span<const param_t> params)
{
    // A text parameter with an empty value writes nothing, since cimd2_add_field_vbuf skips length
    // zero.
    for (const auto &p : params) {
        if (p.text != nullptr)
            cimd2_add_field_vbuf(buf, p.no, &(op->*p.text));
        else if (p.always)
            cimd2_add_fieldint(buf, p.no, op->*p.number);
        else
            cimd2_add_fieldint_above(buf, p.no, op->*p.number, p.too_low);
    }
}

// TAB ends a value; STX and ETX start and end a plain frame. Under SMSCI the
// frame ends at CR and the next one is sought after LF.
constexpr char plain_bad_bytes[] = {'\t', CIMD2_STX, CIMD2_ETX};
// Under SMSCI, CR and LF also end a frame, so values may not hold them either.
constexpr char smsci_bad_bytes[] = {'\t', CIMD2_STX, CIMD2_ETX, '\r', '\n'};
// Both sets are built at compile time as words of 64 bits, the layout cimd2_op_blank_unsendable
// reads.
constexpr codec_byteset_t plain_bad = codec_byteset(plain_bad_bytes, sizeof plain_bad_bytes);
constexpr codec_byteset_t smsci_bad = codec_byteset(smsci_bad_bytes, sizeof smsci_bad_bytes);

// Only text values are checked; numbers are written by vbuf_appendint and cannot hold a frame
// byte.
bool values_fit(const cimd2_op_t *op, std::span<const param_t> params, const codec_byteset_t &bad)
{
    for (const auto &p : params)
        if (p.text != nullptr && !codec_clean(&(op->*p.text), bad))
            return false;
    return true;
}

}  // namespace

// The list ends at -1.
const int cimd2_binaryfields[] = {CIMD2_FIELD_UDH, CIMD2_FIELD_USERDATA, -1};

// ---------------------------------------------------------------- record

void cimd2_op_init(cimd2_op_t *op)
{
    if (op == nullptr)
        return;
    // Zeroing first leaves every number without an explicit default at 0, e.g. DCS, priority and
    // reply path; the ones set next start at -1, the value encoders and handlers treat as absent.
    memset(static_cast<void *>(op), 0, sizeof(*op));
    op->field_cancelmode = -1;
    op->field_deltimerel = -1;
    op->field_dlrmode = -1;
    op->field_errorcode = -1;
    op->field_protocolid = -1;
    op->field_service_description = -1;
    op->field_statuscode = -1;
    op->field_statuserrorcode = -1;
    op->field_tariff_class = -1;
    op->field_vprel = -1;
    hux_oh_init(&op->oh, 0);
    // All text slots are set empty first; the three calls that follow then re-point user data,
    // binary user data and data at inline buffers in the record, replacing that empty setup.
    for (auto slot : text_slots)
        vbuf_init0(&(op->*slot));
    vbuf_initbuf(&op->field_userdata, op->userdata_buf, sizeof op->userdata_buf);
    vbuf_initbuf(&op->field_userdata_binary, op->userdata_binary_buf, sizeof op->userdata_binary_buf);
    vbuf_initbuf(&op->data, op->data_buf, sizeof op->data_buf);
}

void cimd2_op_clear(cimd2_op_t *op)
{
    if (op == nullptr)
        return;
    // Only what the record holds is released, not the record itself.
    hux_oh_destroy(&op->oh);
    // Released: nothing left on the heap. The buffers stay empty over their
    // own inline bytes, so clearing twice frees nothing twice.
    for (auto slot : text_slots) {
        vbuf_freeptr(&(op->*slot));
        vbuf_init0(&(op->*slot));
    }
}

void cimd2_op_clear_ptr(cimd2_op_t **p)
{
    // Clears the record and nulls the caller's pointer, so a second call does nothing; the
    // record's own memory is not released here.
    if (p == nullptr || *p == nullptr)
        return;
    cimd2_op_clear(*p);
    *p = nullptr;
}

const char *cimd2_opname(int op)
{
    // Unknown numbers give "UNKNOWN", never null, so log lines can print the result directly.
    switch (op) {
    case CIMD2_OP_LOGIN: return "LOGIN";
    case CIMD2_OP_LOGOUT: return "LOGOUT";
    case CIMD2_OP_SUBMIT_MESSAGE: return "SUBMIT_MESSAGE";
    case CIMD2_OP_ENQUIRE_MESSAGE_STATUS: return "ENQUIRE_MESSAGE_STATUS";
    case CIMD2_OP_DELIVERY_REQUEST: return "DELIVERY_REQUEST";
    case CIMD2_OP_CANCEL_MESSAGE: return "CANCEL_MESSAGE";
    case CIMD2_OP_SET: return "SET";
    case CIMD2_OP_GET: return "GET";
    case CIMD2_OP_DELIVER_MESSAGE: return "DELIVER_MESSAGE";
    case CIMD2_OP_DELIVER_STATUS_REPORT: return "DELIVER_STATUS_REPORT";
    case CIMD2_OP_ALIVE: return "ALIVE";
    case CIMD2_OP_LOGIN_RESP: return "LOGIN_RESP";
    case CIMD2_OP_LOGOUT_RESP: return "LOGOUT_RESP";
    case CIMD2_OP_SUBMIT_MESSAGE_RESP: return "SUBMIT_MESSAGE_RESP";
    case CIMD2_OP_ENQUIRE_MESSAGE_STATUS_RESP: return "ENQUIRE_MESSAGE_STATUS_RESP";
    case CIMD2_OP_DELIVERY_REQUEST_RESP: return "DELIVERY_REQUEST_RESP";
    case CIMD2_OP_CANCEL_MESSAGE_RESP: return "CANCEL_MESSAGE_RESP";
    case CIMD2_OP_SET_RESP: return "SET_RESP";
    case CIMD2_OP_GET_RESP: return "GET_RESP";
    case CIMD2_OP_DELIVER_MESSAGE_RESP: return "DELIVER_MESSAGE_RESP";
    case CIMD2_OP_DELIVER_STATUS_REPORT_RESPONSE: return "DELIVER_STATUS_REPORT_RESPONSE";
    case CIMD2_OP_ALIVE_RESPONSE: return "ALIVE_RESPONSE";
    case CIMD2_OP_GENERAL_ERROR_RESPONSE: return "GENERAL_ERROR_RESPONSE";
    case CIMD2_OP_NACK: return "NACK";
    default: return "UNKNOWN";
    }
}

const char *cimd2_fieldname(int field)
{
    // Unlike cimd2_opname, an unknown field gives null, which a caller printing it must check.
    switch (field) {
    case CIMD2_FIELD_USERIDENTITY: return "USERIDENTITY";
    case CIMD2_FIELD_PASSWORD: return "PASSWORD";
    case CIMD2_FIELD_DESTADDR: return "DESTADDR";
    case CIMD2_FIELD_ORIGADDR: return "ORIGADDR";
    case CIMD2_FIELD_ORIGADDRALPHANUM: return "ORIGADDRALPHANUM";
    case CIMD2_FIELD_ORIGVISITEDMSCADDR: return "ORIGVISITEDMSCADDR";
    case CIMD2_FIELD_DCS: return "DCS";
    case CIMD2_FIELD_UDH: return "UDH";
    case CIMD2_FIELD_USERDATA: return "USERDATA";
    case CIMD2_FIELD_USERDATABINARY: return "USERDATABINARY";
    case CIMD2_FIELD_TRANSPORTTYPE: return "TRANSPORTTYPE";
    case CIMD2_FIELD_MSGTYPE: return "MSGTYPE";
    case CIMD2_FIELD_MMS: return "MMS";
    case CIMD2_FIELD_OPERATIONTIMER: return "OPERATIONTIMER";
    case CIMD2_FIELD_VPREL: return "VPREL";
    case CIMD2_FIELD_VPABS: return "VPABS";
    case CIMD2_FIELD_PROTOCOLID: return "PROTOCOLID";
    case CIMD2_FIELD_DELTIMEREL: return "DELTIMEREL";
    case CIMD2_FIELD_DELTIMEABS: return "DELTIMEABS";
    case CIMD2_FIELD_REPLYPATH: return "REPLYPATH";
    case CIMD2_FIELD_STATUSREPORTREQ: return "STATUSREPORTREQ";
    case CIMD2_FIELD_CANCELENABLED: return "CANCELENABLED";
    case CIMD2_FIELD_CANCELMODE: return "CANCELMODE";
    case CIMD2_FIELD_SCTS: return "SCTS";
    case CIMD2_FIELD_STATUSCODE: return "STATUSCODE";
    case CIMD2_FIELD_STATUSERRORCODE: return "STATUSERRORCODE";
    case CIMD2_FIELD_DISCHARGETIME: return "DISCHARGETIME";
    case CIMD2_FIELD_TARIFFCLASS: return "TARIFFCLASS";
    case CIMD2_FIELD_SERVICEDESCRIPTION: return "SERVICEDESCRIPTION";
    case CIMD2_FIELD_MESSAGECOUNT: return "MESSAGECOUNT";
    case CIMD2_FIELD_PRIORITY: return "PRIORITY";
    case CIMD2_FIELD_DLRMODE: return "DLRMODE";
    case CIMD2_FIELD_GETPARAMETER: return "GETPARAMETER";
    case CIMD2_FIELD_MCTIME: return "MCTIME";
    case CIMD2_FIELD_ERRORCODE: return "ERRORCODE";
    case CIMD2_FIELD_ERRORTEXT: return "ERRORTEXT";
    default: return nullptr;
    }
}

// ---------------------------------------------------------------- parameter writers

void cimd2_add_field2(vbuf_t *buf, int no, const char *data, int len)
{
    // A null or empty value writes nothing. The tag is padded to three digits: number 21 with
    // value "abc" gives "021:abc" and a TAB.
    if (data == nullptr || len <= 0)
        return;
    vbuf_appendint0(buf, no, 3);
    vbuf_appendbyte(buf, ':');
    vbuf_append2(buf, data, len);
    vbuf_appendbyte(buf, '\t');
}

void cimd2_add_field_vbuf(vbuf_t *buf, int no, const vbuf_t *value)
{
    int len = vbuf_length(value);
    if (len > 0)
        cimd2_add_field2(buf, no, value->ptr, len);
}

void cimd2_add_hexfield(vbuf_t *buf, int no, const void *data, int len)
{
    // Same layout, with each byte written as two hex digits, so len bytes take 2*len characters.
    if (data == nullptr || len <= 0)
        return;
    vbuf_appendint0(buf, no, 3);
    vbuf_appendbyte(buf, ':');
    vbuf_appendhex2(buf, data, len);
    vbuf_appendbyte(buf, '\t');
}

void cimd2_add_fieldint(vbuf_t *buf, int no, int value)
{
    // Written whatever the value: 0 gives the tag, a colon, "0" and a TAB.
    vbuf_appendint0(buf, no, 3);
    vbuf_appendbyte(buf, ':');
    vbuf_appendint(buf, value);
    vbuf_appendbyte(buf, '\t');
}

void cimd2_add_fieldint_above(vbuf_t *buf, int no, int val, int too_low)
{
    // Strictly greater: with too_low -1, a value of 0 is written and -1 is not.
    if (val > too_low)
        cimd2_add_fieldint(buf, no, val);
}

// ---------------------------------------------------------------- body encoders

void cimd2_encode_login(const cimd2_op_t *op, vbuf_t *buf) { encode_params(op, buf, login_params); }
// Each body encoder writes only its operation's parameter list, with no header, checksum or frame
// bytes.
void cimd2_encode_submit_message(const cimd2_op_t *op, vbuf_t *buf) { encode_params(op, buf, submit_message_params); }
void cimd2_encode_enquire(const cimd2_op_t *op, vbuf_t *buf) { encode_params(op, buf, enquire_params); }
void cimd2_encode_delivery_request(const cimd2_op_t *op, vbuf_t *buf)
{
    encode_params(op, buf, delivery_request_params);
}
void cimd2_encode_cancel_message(const cimd2_op_t *op, vbuf_t *buf) { encode_params(op, buf, cancel_message_params); }
void cimd2_encode_deliver_message(const cimd2_op_t *op, vbuf_t *buf) { encode_params(op, buf, deliver_message_params); }
void cimd2_encode_deliver_dlr(const cimd2_op_t *op, vbuf_t *buf) { encode_params(op, buf, deliver_dlr_params); }
// LOGIN_RESP, CANCEL_MESSAGE_RESP and DELIVER_MESSAGE_RESP share the error-only list.
void cimd2_encode_login_resp(const cimd2_op_t *op, vbuf_t *buf) { encode_params(op, buf, error_params); }
void cimd2_encode_submit_message_resp(const cimd2_op_t *op, vbuf_t *buf)
{
    encode_params(op, buf, submit_message_resp_params);
}
void cimd2_encode_enquire_resp(const cimd2_op_t *op, vbuf_t *buf) { encode_params(op, buf, enquire_resp_params); }
void cimd2_encode_delivery_request_resp(const cimd2_op_t *op, vbuf_t *buf)
{
    encode_params(op, buf, delivery_request_resp_params);
}
void cimd2_encode_cancel_message_resp(const cimd2_op_t *op, vbuf_t *buf) { encode_params(op, buf, error_params); }
void cimd2_encode_deliver_message_resp(const cimd2_op_t *op, vbuf_t *buf) { encode_params(op, buf, error_params); }

int cimd2_encode_pdu(const cimd2_op_t *op, vbuf_t *buf, subprotocol_t subprotocol)
{
    if (op == nullptr || buf == nullptr)
        return -1;
    bool smsci = subprotocol == SUBPROTOCOL_SMSCI;
    std::span<const param_t> params = params_of(op->header.operation);
    // Values are checked before any byte is appended, so a refused operation returns -1 with buf
    // as it was.
    if (!values_fit(op, params, smsci ? smsci_bad : plain_bad))
        return -1;
    // The checksum runs from this frame's start byte.
    int start = static_cast<int>(buf->len);
    // SMSCI writes operation and transaction number without padding; the plain form pads them to 2
    // and 3 digits, so operation 3 with transaction 7 starts STX, "03:007" and a TAB.
    if (smsci) {
        vbuf_appendbyte(buf, CIMD2_SMSCI_START);
        vbuf_appendint(buf, op->header.operation);
        vbuf_appendbyte(buf, ':');
        vbuf_appendint(buf, op->header.trn);
    } else {
        vbuf_appendbyte(buf, CIMD2_STX);
        vbuf_appendint0(buf, op->header.operation, 2);
        vbuf_appendbyte(buf, ':');
        vbuf_appendint0(buf, op->header.trn, 3);
    }
    vbuf_appendbyte(buf, '\t');
    encode_params(op, buf, params);
    // SMSCI frames end in CR LF and carry no checksum; plain frames get the checksum over the
    // bytes from start on, then ETX.
    if (smsci) {
        vbuf_append(buf, "\r\n");
    } else {
        append_checksum(buf, start);
        vbuf_appendbyte(buf, CIMD2_ETX);
    }
    return 0;
}

int cimd2_op_fits(const cimd2_op_t *op, subprotocol_t subprotocol)
{
    if (op == nullptr)
        return 0;
    // The same test cimd2_encode_pdu applies, so 1 here means encoding will not refuse this record
    // for its bytes.
    return values_fit(op, params_of(op->header.operation), subprotocol == SUBPROTOCOL_SMSCI ? smsci_bad : plain_bad)
               ? 1
               : 0;
}

void cimd2_op_blank_unsendable(cimd2_op_t *op, subprotocol_t subprotocol)
{
    if (op == nullptr)
        return;
    // Only the text parameters of this operation's list are touched; other text members keep their
    // bytes.
    const codec_byteset_t &bad = subprotocol == SUBPROTOCOL_SMSCI ? smsci_bad : plain_bad;
    for (const auto &p : params_of(op->header.operation)) {
        if (p.text == nullptr)
            continue;
        vbuf_t *v = &(op->*p.text);
        int n = vbuf_length(v);
        for (int i = 0; i < n; i++) {
            auto b = static_cast<unsigned char>(v->ptr[i]);
            // bits holds one bit per byte value, 64 to a word: TAB, 9, is word 0 bit 9. Each
            // marked byte is replaced by a space, so these values no longer hold any byte of the
            // set.
            if (bad.bits[b >> 6] & (uint64_t{1} << (b & 63)))
                v->ptr[i] = ' ';
        }
    }
}
