// The SMPP receive decoder: the 16-byte header, the body, and the body's
// fields by command id.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "entry.h"

// Gives the connector name for log lines, or an empty string when there is no connector.
static const char *iname(const instance_t *instance)
{
    return instance->connector != nullptr ? vbuf_notnull(&instance->connector->name) : "";
}

// Returns 1 with the byte stored, or 0 with target untouched when index falls outside the body.
int instance_copy_smpp_byte(const unsigned char *body, int index, int length, int *target)
{
    if (index < 0 || index >= length)
        return 0;
    *target = body[index];
    return 1;
}

// Copies a NUL-terminated string starting at index and returns the bytes consumed, including the
// NUL. For example, "ab\0" returns 3 and an empty string returns 1. It returns 0 only when index
// is out of range or no NUL follows.
int instance_copy_smpp_vbuf(const unsigned char *body, int index, int length, vbuf_t *target)
{
    if (index < 0 || index >= length)
        return 0;
    auto *nul = static_cast<const unsigned char *>(memchr(body + index, 0, static_cast<size_t>(length - index)));
    if (nul == nullptr)
        return 0;
    int len = static_cast<int>(nul - (body + index));
    entry_assign(target, reinterpret_cast<const char *>(body + index), len);
    return len + 1;
}

// Copies count raw bytes and returns count. A count of 0 therefore returns 0, the same as a
// failure, and callers must tell the two apart.
int instance_copy_smpp_data(const unsigned char *body, int index, int length, int count, vbuf_t *target)
{
    if (index < 0 || count < 0 || index > length || count > length - index)
        return 0;
    entry_assign(target, reinterpret_cast<const char *>(body + index), count);
    return count;
}

// Big-endian over n bytes: 01 02 gives 258.
static int be(const unsigned char *p, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 8) | p[i];
    return v;
}

// Walks TLVs, each a 2-byte tag, a 2-byte length and the value, storing known tags into op. The
// loop runs only while more than four bytes remain. It stops at a length that overruns the body,
// leaving the rest unconsumed. Returns the bytes consumed.
int instance_copy_smpp_optionals(const unsigned char *body, int index, int length, smpp_op_t *op)
{
    int start = index;
    while (index + 4 < length) {
        int tag = be(body + index, 2);
        int len = be(body + index + 2, 2);
        const unsigned char *v = body + index + 4;
        if (len > length - index - 4) {
            prlog(0, "%s: found tag 0x%02x with length %d, but we only have %d bytes left\n", __func__, tag, len,
                  length - index - 4);
            break;
        }
        // Only 2-byte and 4-byte values are taken. Any other length leaves the target unchanged.
        auto number = [&](int *target) {
            if (len == 2 || len == 4)
                *target = be(v, len);
        };
        // Only a 1-byte value is taken.
        auto byte = [&](int *target, const char *what) {
            if (len != 1)
                return;
            *target = v[0];
            prlog(2, "%s: tag 0x%02x (%s) got value %d\n", "instance_copy_smpp_optionals", tag, what, v[0]);
        };
        const char *text = reinterpret_cast<const char *>(v);
        switch (tag) {
        case SMPP_TLV_QOS_TIME_TO_LIVE: number(&op->qos_time_to_live); break;
        case SMPP_TLV_RECEIPTED_MESSAGE_ID: {
            // Trailing NULs are stripped, so "abc\0" is stored as "abc".
            int n = len;
            while (n > 0 && text[n - 1] == 0)
                n--;
            entry_assign(&op->receipted_message_id, text, n);
            break;
        }
        case SMPP_TLV_SOURCE_SUBADDRESS: entry_assign(&op->source_sub_address, text, len); break;
        case SMPP_TLV_DEST_SUBADDRESS: entry_assign(&op->dest_sub_address, text, len); break;
        case SMPP_TLV_USER_MESSAGE_REFERENCE: number(&op->user_message_reference); break;
        case SMPP_TLV_SOURCE_PORT: number(&op->sourceport); break;
        case SMPP_TLV_DESTINATION_PORT: number(&op->destport); break;
        case SMPP_TLV_SAR_MSG_REF_NUM: number(&op->sar_msg_ref_num); break;
        case SMPP_TLV_DEST_ADDR_SUBUNIT: byte(&op->dest_addr_subunit, "dest_addr_subunit"); break;
        case SMPP_TLV_SAR_TOTAL_SEGMENTS: byte(&op->sar_total_segments, "sar_total_segments"); break;
        case SMPP_TLV_SAR_SEGMENT_SEQNUM: byte(&op->sar_segment_seqnum, "sar_segment_seqnum"); break;
        case SMPP_TLV_NETWORK_ERROR_CODE: entry_assign(&op->network_error_code, text, len); break;
        case SMPP_TLV_MESSAGE_PAYLOAD: entry_assign(&op->message_payload, text, len); break;
        case SMPP_TLV_MORE_MESSAGES_TO_SEND: byte(&op->more_messages_to_send, "more_messages_to_send"); break;
        case SMPP_TLV_MESSAGE_STATE: byte(&op->message_state2, "message_state2"); break;
        case SMPP_TLV_USSD_SERVICE_OP:
            // The first value byte is stored in op->oh as an integer option under its own tag.
            if (len >= 1)
                hux_option_addint(&op->oh, tag, v[0]);
            break;
        case SMPP_TLV_BILLING_IDENTIFICATION: entry_assign(&op->billing_id, text, len); break;
        case SMPP_TLV_ITS_SESSION_INFO: entry_assign(&op->its_session_info, text, len); break;
        default:
            prlog(2, "%s: found tag 0x%02x with length %d, stored in the op->oh\n", __func__, tag, len);
            // The bytes as they came: tag 199 is no custom option.
            hux_oh_add0(&op->oh, hux_option_create_string(tag, text, len));
            break;
        }
        index += 4 + len;
    }
    return index - start;
}

// Scans the TLVs of a bind response in op->data, starting at offset. Only the SC interface version
// is kept, and other tags are logged. Unlike instance_copy_smpp_optionals, the loop accepts a TLV
// that ends exactly at the body's end. Returns the bytes consumed.
int instance_parse_smpp_optionals(instance_t *instance, int offset)
{
    smpp_op_t *op = &instance->smpp_op;
    auto *body = reinterpret_cast<const unsigned char *>(op->data.ptr);
    int length = vbuf_length(&op->data);
    int index = offset;
    while (index + 4 <= length) {
        int tag = be(body + index, 2);
        int len = be(body + index + 2, 2);
        if (len > length - index - 4)
            break;
        if (tag == SMPP_TLV_SC_INTERFACE_VERSION && len >= 1)
            op->sc_interface_version = body[index + 4];
        else if (tag != SMPP_TLV_SC_INTERFACE_VERSION)
            prlog(0, "%s: unhandled tag 0x%02x with length %d at offset %d\n", __func__, tag, len, index);
        index += 4 + len;
    }
    return index - offset;
}

// Decodes the body in op->data, limited to bytes_wanted, by command id. The lambdas share the
// position i and the flag fits. Once a field fails, every later field reads 0 bytes and leaves its
// target untouched, so i stops where the failure happened.
void instance_parse_smpp_data(instance_t *instance)
{
    smpp_op_t *op = &instance->smpp_op;
    int length = std::min(instance->bytes_wanted, vbuf_length(&op->data));
    if (length <= 0)
        return;
    auto *b = reinterpret_cast<const unsigned char *>(op->data.ptr);
    int i = 0;
    bool fits = true;
    // Each field in turn; the first that does not fit ends the body.
    auto text = [&](vbuf_t *target) {
        int n = fits ? instance_copy_smpp_vbuf(b, i, length, target) : 0;
        fits = n > 0;
        i += n;
    };
    // The value is cast to the target's own type, so one lambda serves both int fields and
    // narrower fields.
    auto byte = [&](auto *target) {
        int v = 0;
        int n = fits ? instance_copy_smpp_byte(b, i, length, &v) : 0;
        fits = n > 0;
        if (fits)
            *target = static_cast<std::remove_pointer_t<decltype(target)>>(v);
        i += n;
    };
    auto address = [&](auto *ton, auto *npi, vbuf_t *addr) {
        byte(ton);
        byte(npi);
        text(addr);
    };
    // Reads the sm_length byte, then that many bytes into shortmessage. A length of 0 counts as
    // fitting even though the copy returns 0.
    auto message = [&]() {
        int count = 0;
        byte(&count);
        int n = fits ? instance_copy_smpp_data(b, i, length, count, &op->shortmessage) : 0;
        fits = fits && (n > 0 || count == 0);
        i += n;
    };
    // final_date is read only to keep the position for the fields after it, then freed.
    vbuf_t final_date;
    vbuf_init0(&final_date);
    switch (op->header.command_id) {
    case SMPP_BIND_RECEIVER:
    case SMPP_BIND_TRANSMITTER:
    case SMPP_BIND_TRANSCEIVER:
        text(&op->system_id);
        text(&op->password);
        text(&op->system_type);
        byte(&op->interface_version);
        byte(&op->addr_ton);
        byte(&op->addr_npi);
        text(&op->address_range);
        break;
    case SMPP_QUERY_SM:
        text(&op->messageid);
        address(&op->sourceaddrton, &op->sourceaddrnpi, &op->sourceaddr);
        break;
    case SMPP_SUBMIT_SM:
    case SMPP_DELIVER_SM:
        text(&op->service_type);
        address(&op->sourceaddrton, &op->sourceaddrnpi, &op->sourceaddr);
        address(&op->destaddrton, &op->destaddrnpi, &op->destaddr);
        byte(&op->esm_class);
        byte(&op->protocol_id);
        byte(&op->priority_flag);
        text(&op->schedule_delivery_time);
        text(&op->validity_period);
        byte(&op->registered_delivery);
        byte(&op->replace_if_present);
        byte(&op->data_coding);
        byte(&op->sm_default_msg_id);
        message();
        if (fits)
            i += instance_copy_smpp_optionals(b, i, length, op);
        break;
    case SMPP_REPLACE_SM:
        text(&op->messageid);
        address(&op->sourceaddrton, &op->sourceaddrnpi, &op->sourceaddr);
        text(&op->schedule_delivery_time);
        text(&op->validity_period);
        byte(&op->registered_delivery);
        byte(&op->sm_default_msg_id);
        message();
        break;
    case SMPP_CANCEL_SM:
        text(&op->service_type);
        text(&op->messageid);
        address(&op->sourceaddrton, &op->sourceaddrnpi, &op->sourceaddr);
        address(&op->destaddrton, &op->destaddrnpi, &op->destaddr);
        break;
    case SMPP_DATA_SM:
        text(&op->service_type);
        address(&op->sourceaddrton, &op->sourceaddrnpi, &op->sourceaddr);
        address(&op->destaddrton, &op->destaddrnpi, &op->destaddr);
        byte(&op->esm_class);
        byte(&op->registered_delivery);
        byte(&op->data_coding);
        if (fits)
            i += instance_copy_smpp_optionals(b, i, length, op);
        break;
    case SMPP_BIND_RECEIVER_RESP:
    case SMPP_BIND_TRANSMITTER_RESP:
    case SMPP_BIND_TRANSCEIVER_RESP:
        text(&op->system_id);
        if (fits)
            i += instance_parse_smpp_optionals(instance, i);
        break;
    case SMPP_QUERY_SM_RESP:
        text(&op->messageid);
        text(&final_date);
        byte(&op->message_state);
        byte(&op->error_code);
        break;
    case SMPP_SUBMIT_SM_RESP:
    case SMPP_DELIVER_SM_RESP:
    case SMPP_DATA_SM_RESP: text(&op->messageid); break;
    // Unknown command ids count as fully parsed, so no short-parse line is logged for them.
    default: i = length; break;
    }
    vbuf_freeptr(&final_date);
    if (!fits)
        i = std::min(i, length);
    if (i < length)
        prlog(2, "%s: %s,%d parsed just %d bytes out of %d for operation 0x%02x\n", __func__, iname(instance),
              instance->no, i, length, op->header.command_id);
}

// Works in two phases: the header is collected in smpp_buf until SMPP_HEADER_LEN bytes, then the
// body in op->data until bytes_wanted. bytes_read counts within the current phase and is reset
// between phases. Returns 0 when a PDU is complete or its framing is rejected, and 1 when more
// input is needed. Consumed bytes are removed from data_read on every path.
int instance_parse_smpp(instance_t *instance)
{
    vbuf_t *in = &instance->data_read;
    smpp_op_t *op = &instance->smpp_op;
    int n = vbuf_length(in);
    prlog(2, "%s: %s,%d parsing %d bytes in state %d having read %d bytes previously\n", __func__, iname(instance),
          instance->no, n, instance->parse_state, instance->bytes_read);
    int used = 0;
    if (instance->parse_state == INSTANCE_SMPP_READ_HEADER) {
        // The header may be split. For example, with 10 bytes and then 20, the first call takes 10
        // and returns 1. The second takes 6 more, and the remaining 14 go to the body phase.
        int take = std::min(SMPP_HEADER_LEN - instance->bytes_read, n);
        memcpy(instance->smpp_buf + instance->bytes_read, in->ptr, static_cast<size_t>(take));
        instance->bytes_read += take;
        used = take;
        prlog(2, "%s: read %d bytes of the header\n", __func__, instance->bytes_read);
        if (instance->bytes_read < SMPP_HEADER_LEN) {
            vbuf_truncatehead(in, used);
            return 1;
        }
        auto *h = reinterpret_cast<const unsigned char *>(instance->smpp_buf);
        // Big-endian 32-bit words at offsets 0, 4, 8 and 12 give the length, command id, status
        // and sequence number.
        auto word = [h](int at) {
            return static_cast<uint32_t>(h[at]) << 24 | static_cast<uint32_t>(h[at + 1]) << 16 |
                   static_cast<uint32_t>(h[at + 2]) << 8 | h[at + 3];
        };
        uint32_t command_length = word(0);
        smpp_op_clear(op);
        // The record's datalen is the body length, as the codec and the log
        // line hold it.
        bool sane = command_length >= SMPP_HEADER_LEN && command_length <= SMPP_MAX_BODY + SMPP_HEADER_LEN;
        op->header.datalen = sane ? static_cast<int>(command_length) - SMPP_HEADER_LEN : 0;
        op->header.command_id = word(4);
        op->header.command_status = static_cast<int>(word(8));
        op->header.trn = static_cast<int>(word(12));
        instance->parse_state = INSTANCE_SMPP_READ_DATA;
        vbuf_init(&op->data);
        instance->bytes_read = 0;
        // A length the peer cannot mean (shorter than the header, or beyond
        // what any PDU needs) ends the stream's framing.
        if (!sane) {
            prlog(0, "%s: %s,%d bad command length %u\n", __func__, iname(instance), instance->no, command_length);
            // all_ok is cleared and the whole input buffer is reset, so every byte after the bad
            // header is discarded and parsing restarts in header state.
            all_ok = 0;
            instance->bytes_wanted = 0;
            instance->parse_state = INSTANCE_SMPP_READ_HEADER;
            vbuf_init(in);
            return 0;
        }
        // For example, a command_length of 16 wants 0 body bytes, so the body phase below
        // completes in the same call.
        instance->bytes_wanted = static_cast<int>(command_length) - SMPP_HEADER_LEN;
    }
    prlog(2, "%s: %s,%d want %d bytes and %d bytes remain to be parsed\n", __func__, iname(instance), instance->no,
          instance->bytes_wanted, n - used);
    // take is capped at the rest of the body, so the next PDU's bytes stay in data_read.
    int take = std::min(instance->bytes_wanted - instance->bytes_read, n - used);
    vbuf_append2(&op->data, in->ptr + used, take);
    instance->bytes_read += take;
    used += take;
    prlog(2, "%s: %s,%d has read %d bytes want/need %d bytes\n", __func__, iname(instance), instance->no,
          instance->bytes_read, instance->bytes_wanted);
    prlog(2, "%s: %s,%d truncates the first %d bytes\n", __func__, iname(instance), instance->no, used);
    vbuf_truncatehead(in, used);
    if (instance->bytes_read < instance->bytes_wanted)
        return 1;
    prlog(2, "%s: %s,%d parses %d bytes of data for operation 0x%02x\n", __func__, iname(instance), instance->no,
          instance->bytes_read, op->header.command_id);
    instance_parse_smpp_data(instance);
    // Resetting the state and bytes_read makes the next call begin a new header.
    instance->parse_state = INSTANCE_SMPP_READ_HEADER;
    instance->bytes_read = 0;
    return 0;
}
