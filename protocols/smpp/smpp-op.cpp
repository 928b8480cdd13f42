// The encoders of the SMPP operation record.
#include <cstring>

#include "smpp.h"

namespace {

// Writes body fields, or with no output only checks that they fit the wire,
// so an encoder can refuse before it touches its output.
struct writer_t {
    // A null out means a checking pass: nothing is written, and only ok can change.
    vbuf_t *out;
    // Cleared by any field that cannot be encoded and never set back to true, so one bad field
    // fails the whole pass.
    bool ok = true;

    void bytes(const void *p, int n)
    {
        if (out != nullptr)
            vbuf_append2(out, p, n);
    }
    // Only the low eight bits are written: 0x1FF goes out as 0xFF.
    void byte(int v)
    {
        if (out != nullptr)
            vbuf_appendbyte(out, v & 0xFF);
    }
    // Big-endian, most significant byte first: be(0x0102, 2) writes 01 02. size must be 1 to 4,
    // because the buffer holds four bytes; bits of v above size bytes are dropped.
    void be(uint32_t v, int size)
    {
        unsigned char b[4];
        for (int i = 0; i < size; i++)
            b[i] = static_cast<unsigned char>(v >> (8 * (size - 1 - i)));
        bytes(b, size);
    }
    // C-octet string: the text and one NUL; a NUL inside cannot be carried.
    void cstr(const vbuf_t *v)
    {
        int n = vbuf_length(v);
        // ok is cleared but the bytes are still written; encode_body and write_checked run a
        // checking pass first, so a failed field never reaches real output.
        if (n > 0 && memchr(v->ptr, 0, static_cast<size_t>(n)) != nullptr)
            ok = false;
        bytes(vbuf_notnull(v), n);
        byte(0);
    }
    // The sm_length byte, then the text. A length above SMPP_MAX_SHORT_MESSAGE fails the writer,
    // since byte() would keep only its low eight bits.
    void shortmessage(const vbuf_t *m)
    {
        int n = vbuf_length(m);
        if (n > SMPP_MAX_SHORT_MESSAGE)
            ok = false;
        byte(n);
        bytes(vbuf_notnull(m), n);
    }
    // An empty or negative value writes nothing, not even the tag. A value above
    // SMPP_MAX_TLV_VALUE fails the writer and writes nothing. The layout is a 2-byte tag, a 2-byte
    // length, then the value: tag 0x1400 with 300 bytes gives 14 00 01 2C followed by the bytes.
    void tlv(int tag, const void *p, int64_t n)
    {
        if (n <= 0)
            return;
        if (n > SMPP_MAX_TLV_VALUE) {
            ok = false;
            return;
        }
        be(static_cast<uint32_t>(tag), 2);
        be(static_cast<uint32_t>(n), 2);
        bytes(p, static_cast<int>(n));
    }
    void tlv_text(int tag, const vbuf_t *v) { tlv(tag, vbuf_notnull(v), vbuf_length(v)); }
    // Always written, unlike tlv(). The value is cut to size bytes: (0x1400, 5, 1) gives 14 00 00
    // 01 05.
    void tlv_int(int tag, int value, int size)
    {
        be(static_cast<uint32_t>(tag), 2);
        be(static_cast<uint32_t>(size), 2);
        be(static_cast<uint32_t>(value), size);
    }
};

void source_address(writer_t &w, const smpp_op_t *op)
{
    w.byte(op->sourceaddrton);
    w.byte(op->sourceaddrnpi);
    w.cstr(&op->sourceaddr);
}

// The source triple, then the destination triple of ton, npi and address.
void addresses(writer_t &w, const smpp_op_t *op)
{
    source_address(w, op);
    w.byte(op->destaddrton);
    w.byte(op->destaddrnpi);
    w.cstr(&op->destaddr);
}

// Each integer TLV is written only when its field is set: -1 means absent, and 0 means absent for
// dest_addr_subunit and message_state2. Text TLVs are skipped when empty. The order is the order
// of the calls.
void optionals(writer_t &w, const smpp_op_t *op)
{
    w.tlv_text(SMPP_TLV_MESSAGE_PAYLOAD, &op->message_payload);
    if (op->user_message_reference >= 0)
        w.tlv_int(SMPP_TLV_USER_MESSAGE_REFERENCE, op->user_message_reference, 2);
    if (op->sourceport >= 0)
        w.tlv_int(SMPP_TLV_SOURCE_PORT, op->sourceport, 2);
    if (op->destport >= 0)
        w.tlv_int(SMPP_TLV_DESTINATION_PORT, op->destport, 2);
    if (op->sar_msg_ref_num >= 0)
        w.tlv_int(SMPP_TLV_SAR_MSG_REF_NUM, op->sar_msg_ref_num, 2);
    if (op->sar_total_segments >= 0)
        w.tlv_int(SMPP_TLV_SAR_TOTAL_SEGMENTS, op->sar_total_segments, 1);
    if (op->sar_segment_seqnum >= 0)
        w.tlv_int(SMPP_TLV_SAR_SEGMENT_SEQNUM, op->sar_segment_seqnum, 1);
    if (op->dest_addr_subunit > 0)
        w.tlv_int(SMPP_TLV_DEST_ADDR_SUBUNIT, op->dest_addr_subunit, 1);
    if (op->more_messages_to_send >= 0)
        w.tlv_int(SMPP_TLV_MORE_MESSAGES_TO_SEND, op->more_messages_to_send, 1);
    w.tlv_text(SMPP_TLV_SOURCE_SUBADDRESS, &op->source_sub_address);
    w.tlv_text(SMPP_TLV_DEST_SUBADDRESS, &op->dest_sub_address);
    w.tlv_text(SMPP_TLV_ITS_SESSION_INFO, &op->its_session_info);
    if (op->message_state2 != 0)
        w.tlv_int(SMPP_TLV_MESSAGE_STATE, op->message_state2, 1);
    w.tlv_text(SMPP_TLV_RECEIPTED_MESSAGE_ID, &op->receipted_message_id);
    w.tlv_text(SMPP_TLV_NETWORK_ERROR_CODE, &op->network_error_code);
    w.tlv_text(SMPP_TLV_BILLING_IDENTIFICATION, &op->billing_id);
    // Only tags fit a TLV: decoded mandatory fields (0x10000 and up) stay home.
    for (int i = 0; i < op->oh.options.used; i++) {
        auto *option = static_cast<const hux_option_t *>(pbuf_getat(&op->oh.options, i));
        if (option == nullptr || hux_option_isdeleted(option) || option->key <= 0 || option->key > 0xFFFF)
            continue;
        // ussd_service_op is stored as an integer option by smpp_build_submit, so it goes out as a
        // one-byte TLV. Other options go out only when they hold strings; integer options with
        // other tags are dropped.
        if (option->key == SMPP_TLV_USSD_SERVICE_OP)
            w.tlv_int(option->key, hux_option_getint(option, 0), 1);
        else if (option->valuetype == HUX_TYPE_STRING)
            w.tlv(option->key, vbuf_notnull(&option->vbuf), option->vbuf.len);
    }
}

// Field order of a bind request. interface_version is written as given, so callers pass the hex
// form: dec2hex(34) = 0x34.
void body_bind(writer_t &w, const smpp_op_t *op)
{
    w.cstr(&op->system_id);
    w.cstr(&op->password);
    w.cstr(&op->system_type);
    w.byte(op->interface_version);
    w.byte(op->addr_ton);
    w.byte(op->addr_npi);
    w.cstr(&op->address_range);
}

// A refused bind response has no body. An accepted one has system_id and, when the version is
// above 0x33 (3.3), the sc_interface_version TLV.
void body_bind_resp(writer_t &w, const smpp_op_t *op)
{
    if (op->header.command_status != 0)
        return;
    w.cstr(&op->system_id);
    if (op->sc_interface_version > 0x33)
        w.tlv_int(SMPP_TLV_SC_INTERFACE_VERSION, op->sc_interface_version, 1);
}

void body_query(writer_t &w, const smpp_op_t *op)
{
    w.cstr(&op->messageid);
    source_address(w, op);
}

void body_query_response(writer_t &w, const smpp_op_t *op)
{
    w.cstr(&op->messageid);
    // The state and error code follow the empty date.
    w.byte(0);  // final_date, always empty
    w.byte(op->message_state);
    w.byte(op->error_code);
}

// deliver_sm uses the same layout but sends empty schedule and validity times and a
// replace_if_present of 0. interface_version is decimal here (34, not 0x34), and TLVs follow only
// above 33.
void body_submit_and_deliver(writer_t &w, const smpp_op_t *op, int interface_version)
{
    bool deliver = op->header.command_id == SMPP_DELIVER_SM;
    w.cstr(&op->service_type);
    addresses(w, op);
    w.byte(op->esm_class);
    w.byte(op->protocol_id);
    w.byte(op->priority_flag);
    if (deliver) {
        // Two NUL bytes are the empty C-octet strings for schedule_delivery_time and
        // validity_period.
        w.byte(0);
        w.byte(0);
    } else {
        w.cstr(&op->schedule_delivery_time);
        w.cstr(&op->validity_period);
    }
    w.byte(op->registered_delivery);
    w.byte(deliver ? 0 : op->replace_if_present);
    w.byte(op->data_coding);
    w.byte(0);  // sm_default_msg_id
    w.shortmessage(&op->shortmessage);
    if (interface_version > 33)
        optionals(w, op);
}

void body_replace(writer_t &w, const smpp_op_t *op)
{
    w.cstr(&op->messageid);
    source_address(w, op);
    w.cstr(&op->schedule_delivery_time);
    w.cstr(&op->validity_period);
    w.byte(op->registered_delivery);
    w.byte(0);  // sm_default_msg_id
    w.shortmessage(&op->shortmessage);
}

void body_cancel(writer_t &w, const smpp_op_t *op)
{
    w.cstr(&op->service_type);
    w.cstr(&op->messageid);
    addresses(w, op);
}

// data_sm has no short_message field, so the text travels in the message_payload TLV that
// optionals writes. source_network_type and qos_time_to_live belong only to data_sm and are
// written when not negative.
void body_data(writer_t &w, const smpp_op_t *op)
{
    w.cstr(&op->service_type);
    addresses(w, op);
    w.byte(op->esm_class);
    w.byte(op->registered_delivery);
    w.byte(op->data_coding);
    optionals(w, op);
    if (op->source_network_type >= 0)
        w.tlv_int(SMPP_TLV_SOURCE_NETWORK_TYPE, op->source_network_type, 1);
    if (op->qos_time_to_live >= 0)
        w.tlv_int(SMPP_TLV_QOS_TIME_TO_LIVE, op->qos_time_to_live, 4);
}

// An accepted response carries only message_id. Refused submit_sm and deliver_sm responses have an
// empty body. A refused data_sm_resp carries message_id and additional_status_info_text only when
// a text is stored.
void body_submit_and_data_response(writer_t &w, const smpp_op_t *op)
{
    if (op->header.command_status == 0) {
        w.cstr(&op->messageid);
        return;
    }
    if (op->header.command_id != SMPP_DATA_SM_RESP)
        return;
    // The text goes with exactly one terminating NUL, however it was stored.
    const vbuf_t *text = &op->additional_status_info_text;
    int n = vbuf_length(text);
    // Trailing NULs are trimmed: "abc\0\0" gives n = 3 and a TLV length of 4.
    while (n > 0 && text->ptr[n - 1] == 0)
        n--;
    // Emptiness is tested on the stored length, so a text made only of NULs still sends a one-byte
    // value.
    if (vbuf_length(text) == 0)
        return;
    int64_t value = static_cast<int64_t>(n) + 1;
    if (value > SMPP_MAX_TLV_VALUE) {
        w.ok = false;
        return;
    }
    // Readers take message_id first, then TLVs.
    w.cstr(&op->messageid);
    // Written by hand rather than through tlv(), so the trimmed text and its single NUL form one
    // value.
    w.be(SMPP_TLV_ADDITIONAL_STATUS_INFO_TEXT, 2);
    w.be(static_cast<uint32_t>(value), 2);
    w.bytes(text->ptr, n);
    w.byte(0);
}

// Checks the body first, then empties data and writes it: -1 leaves data as it was.
template <typename Body>
int encode_body(smpp_op_t *op, Body body)
{
    if (op == nullptr)
        return -1;
    // The first pass has no output, so a failing field leaves data untouched.
    writer_t check{nullptr};
    body(check, op);
    if (!check.ok)
        return -1;
    // data is reset only after the check passes; the second pass makes the same calls on the same
    // op, so its ok is not tested.
    vbuf_init(&op->data);
    writer_t w{&op->data};
    body(w, op);
    return 0;
}

// The same two passes for helpers that append to a caller's buffer: on -1 nothing is appended, and
// on 0 the fields follow whatever vbuf already held.
template <typename Body>
int write_checked(vbuf_t *vbuf, Body body)
{
    writer_t check{nullptr};
    body(check);
    if (!check.ok)
        return -1;
    writer_t w{vbuf};
    body(w);
    return 0;
}

}  // namespace

int smpp_op_encode_bind(smpp_op_t *op) { return encode_body(op, body_bind); }
int smpp_op_encode_bind_resp(smpp_op_t *op) { return encode_body(op, body_bind_resp); }
int smpp_op_encode_query(smpp_op_t *op) { return encode_body(op, body_query); }
int smpp_op_encode_query_response(smpp_op_t *op) { return encode_body(op, body_query_response); }
int smpp_op_encode_replace(smpp_op_t *op) { return encode_body(op, body_replace); }
int smpp_op_encode_cancel(smpp_op_t *op) { return encode_body(op, body_cancel); }
int smpp_op_encode_data(smpp_op_t *op) { return encode_body(op, body_data); }
int smpp_op_encode_submit_and_data_response(smpp_op_t *op) { return encode_body(op, body_submit_and_data_response); }

int smpp_op_encode_submit_and_deliver(smpp_op_t *op, int interface_version)
{
    // The lambda carries the version into the two-argument form that encode_body calls.
    return encode_body(
        op, [interface_version](writer_t &w, const smpp_op_t *o) { body_submit_and_deliver(w, o, interface_version); });
}

int smpp_op_encode_optionals(const smpp_op_t *op, vbuf_t *vbuf)
{
    if (op == nullptr)
        return -1;
    return write_checked(vbuf, [op](writer_t &w) { optionals(w, op); });
}

int smpp_op_encode_source_address(const smpp_op_t *op, vbuf_t *vbuf)
{
    if (op == nullptr)
        return -1;
    return write_checked(vbuf, [op](writer_t &w) { source_address(w, op); });
}

int smpp_op_encode_addresses(const smpp_op_t *op, vbuf_t *vbuf)
{
    if (op == nullptr)
        return -1;
    return write_checked(vbuf, [op](writer_t &w) { addresses(w, op); });
}

// Four big-endian words: length, command_id, status and sequence. len is the full PDU length
// including these 16 bytes. The words are appended, so the header must be written before the body.
void smpp_build_header(vbuf_t *vbuf, const smpp_header_t *header, int len)
{
    if (vbuf == nullptr || header == nullptr)
        return;
    writer_t w{vbuf};
    w.be(static_cast<uint32_t>(len), 4);
    w.be(header->command_id, 4);
    w.be(static_cast<uint32_t>(header->command_status), 4);
    w.be(static_cast<uint32_t>(header->trn), 4);
}

// For known commands the body is first rebuilt from the op's fields; on failure data and vbuf are
// left untouched. Other commands, such as unbind, enquire_link and generic_nack, send data as it
// stands. Header and body are then appended to vbuf: a 20-byte body gives a length field of 36.
int smpp_op_encode(smpp_op_t *op, vbuf_t *vbuf, int interface_version)
{
    if (op == nullptr || vbuf == nullptr)
        return -1;
    int rc = 0;
    switch (op->header.command_id) {
    case SMPP_BIND_RECEIVER:
    case SMPP_BIND_TRANSMITTER:
    case SMPP_BIND_TRANSCEIVER: rc = smpp_op_encode_bind(op); break;
    case SMPP_BIND_RECEIVER_RESP:
    case SMPP_BIND_TRANSMITTER_RESP:
    case SMPP_BIND_TRANSCEIVER_RESP: rc = smpp_op_encode_bind_resp(op); break;
    case SMPP_QUERY_SM: rc = smpp_op_encode_query(op); break;
    case SMPP_QUERY_SM_RESP: rc = smpp_op_encode_query_response(op); break;
    case SMPP_SUBMIT_SM:
    case SMPP_DELIVER_SM: rc = smpp_op_encode_submit_and_deliver(op, interface_version); break;
    case SMPP_SUBMIT_SM_RESP:
    case SMPP_DELIVER_SM_RESP:
    case SMPP_DATA_SM_RESP: rc = smpp_op_encode_submit_and_data_response(op); break;
    case SMPP_REPLACE_SM: rc = smpp_op_encode_replace(op); break;
    case SMPP_CANCEL_SM: rc = smpp_op_encode_cancel(op); break;
    case SMPP_DATA_SM: rc = smpp_op_encode_data(op); break;
    default: break;  // the body as it stands in data
    }
    if (rc != 0)
        return rc;
    int64_t total = static_cast<int64_t>(vbuf_length(&op->data)) + SMPP_HEADER_LEN;
    // The total is checked against INT_MAX and vbuf_ensure before anything is appended.
    if (total > INT_MAX || vbuf_ensure(vbuf, total) != 0)
        return -1;
    smpp_build_header(vbuf, &op->header, static_cast<int>(total));
    vbuf_appendbuf(vbuf, &op->data);
    return 0;
}

void smpp_add_field_byte(vbuf_t *vbuf, int value)
{
    writer_t w{vbuf};
    w.byte(value);
}

// Returns -1 and appends nothing when the text holds a NUL.
int smpp_add_field_vbuf(vbuf_t *vbuf, const vbuf_t *value)
{
    return write_checked(vbuf, [value](writer_t &w) { w.cstr(value); });
}

int smpp_add_shortmessage(vbuf_t *vbuf, const vbuf_t *message)
{
    return write_checked(vbuf, [message](writer_t &w) { w.shortmessage(message); });
}

// For size 1, count raw bytes are appended. For size 2 or 4, only the first value is read (through
// memcpy, so alignment does not matter) and written big-endian, whatever count is. Null data
// writes count*size zero bytes. Other sizes write nothing.
void smpp_add_field(vbuf_t *vbuf, const void *data, int count, int size)
{
    if (vbuf == nullptr || count <= 0)
        return;
    writer_t w{vbuf};
    if (data == nullptr) {
        vbuf_memset(vbuf, 0, count * size);
        return;
    }
    if (size == 1) {
        w.bytes(data, count);
    } else if (size == 2) {
        uint16_t v;
        memcpy(&v, data, sizeof v);
        w.be(v, 2);
    } else if (size == 4) {
        uint32_t v;
        memcpy(&v, data, sizeof v);
        w.be(v, 4);
    }
}

// The tag and a length of count*size, then the value through smpp_add_field. An n of zero or less
// writes nothing and returns 0; above the TLV limit it returns -1. For sizes 2 and 4,
// smpp_add_field writes one value, so count must be 1, as in the three helpers below.
int smpp_encode_optional_field(vbuf_t *vbuf, int tag, const void *data, int count, int size)
{
    int64_t n = static_cast<int64_t>(count) * size;
    if (vbuf == nullptr || n <= 0)
        return 0;
    if (n > SMPP_MAX_TLV_VALUE)
        return -1;
    writer_t w{vbuf};
    w.be(static_cast<uint32_t>(tag), 2);
    w.be(static_cast<uint32_t>(n), 2);
    smpp_add_field(vbuf, data, count, size);
    return 0;
}

// Tag 0x1400 with value 7 gives 14 00 00 01 07.
int smpp_encode_optional_byte(vbuf_t *vbuf, int tag, int value)
{
    unsigned char b = static_cast<unsigned char>(value);
    return smpp_encode_optional_field(vbuf, tag, &b, 1, 1);
}

int smpp_encode_optional_short(vbuf_t *vbuf, int tag, int value)
{
    // Converted in host order, then written big-endian: 300 gives 00 02 01 2C after the tag.
    uint16_t v = static_cast<uint16_t>(value);
    return smpp_encode_optional_field(vbuf, tag, &v, 1, 2);
}

int smpp_encode_optional_int(vbuf_t *vbuf, int tag, int value)
{
    uint32_t v = static_cast<uint32_t>(value);
    return smpp_encode_optional_field(vbuf, tag, &v, 1, 4);
}

int smpp_encode_optional_vbuf(vbuf_t *vbuf, int tag, const vbuf_t *value)
{
    return smpp_encode_optional_field(vbuf, tag, vbuf_notnull(value), vbuf_length(value), 1);
}

// message_payload, when not empty, is the message; otherwise short_message is. A null op gives an
// empty slice.
slice_t smpp_op_message(const smpp_op_t *op)
{
    if (op == nullptr)
        return slice_t{0, nullptr};
    if (vbuf_length(&op->message_payload) > 0)
        return slice_from_vbuf(&op->message_payload);
    return slice_from_vbuf(&op->shortmessage);
}

// Names used in logs; any other id, including unlisted responses, is "UNKNOWN".
const char *smpp_opname(uint32_t command_id)
{
    switch (command_id) {
    case SMPP_BIND_RECEIVER: return "BIND_RECEIVER";
    case SMPP_BIND_TRANSMITTER: return "BIND_TRANSMITTER";
    case SMPP_QUERY_SM: return "QUERY_SM";
    case SMPP_SUBMIT_SM: return "SUBMIT_SM";
    case SMPP_DELIVER_SM: return "DELIVER_SM";
    case SMPP_UNBIND: return "UNBIND";
    case SMPP_REPLACE_SM: return "REPLACE_SM";
    case SMPP_CANCEL_SM: return "CANCEL_SM";
    case SMPP_BIND_TRANSCEIVER: return "BIND_TRANSCEIVER";
    case SMPP_OUTBIND: return "OUTBIND";
    case SMPP_ENQUIRE_LINK: return "ENQUIRE_LINK";
    case SMPP_SUBMIT_MULTI: return "SUBMIT_MULTI";
    case SMPP_ALERT_NOTIFICATION: return "ALERT_NOTIFICATION";
    case SMPP_DATA_SM: return "DATA_SM";
    case SMPP_GENERIC_NACK: return "GENERIC_NACK";
    case SMPP_BIND_RECEIVER_RESP: return "BIND_RECEIVER_RESP";
    case SMPP_BIND_TRANSMITTER_RESP: return "BIND_TRANSMITTER_RESP";
    case SMPP_QUERY_SM_RESP: return "QUERY_SM_RESP";
    case SMPP_SUBMIT_SM_RESP: return "SUBMIT_SM_RESP";
    case SMPP_DELIVER_SM_RESP: return "DELIVER_SM_RESP";
    case SMPP_UNBIND_RESP: return "UNBIND_RESP";
    case SMPP_REPLACE_SM_RESP: return "REPLACE_SM_RESP";
    case SMPP_CANCEL_SM_RESP: return "CANCEL_SM_RESP";
    case SMPP_BIND_TRANSCEIVER_RESP: return "BIND_TRANSCEIVER_RESP";
    case SMPP_ENQUIRE_LINK_RESP: return "ENQUIRE_LINK_RESP";
    case SMPP_SUBMIT_MULTI_RESP: return "SUBMIT_MULTI_RESP";
    case SMPP_DATA_SM_RESP: return "DATA_SM_RESP";
    case SMPP_RESP | SMPP_OUTBIND: return "OUTBIND_RESP";
    case SMPP_RESP | SMPP_ALERT_NOTIFICATION: return "ALERT_NOTIFICATION_RESP";
    default: return "UNKNOWN";
    }
}

// Reads each hex digit of a two-digit value as a decimal digit: 0x34 gives 3*10+4 = 34, and 0x50
// gives 50. A digit above 9 mixes in: 0x3A gives 40.
int hex2dec(int v) { return v / 16 * 10 + v % 16; }
// Inverse for 0 to 99: 34 gives 3*16+4 = 0x34.
int dec2hex(int v) { return v / 10 * 16 + v % 10; }
