// SMPP fields of a PDU log line into the entry's SMPP record.
#include <cstdlib>

#include "entry.h"

// The command id was parsed as an int from text such as "0x80000004". The cast gives back the
// unsigned bits, 0x80000004.
entry_set_field_t *entry_parse_smpp_init(entry_t *entry)
{
    entry->smpp_op.header.command_id = static_cast<uint32_t>(entry->protocol_op);
    return entry_set_smpp_field;
}

// Number slots of the record. It gives nullptr for any other field, so the caller tries the text
// slots next.
static int *smpp_int_field(smpp_op_t *op, int field)
{
    switch (field) {
    case SMPP_FIELD_ADDR_TON: return reinterpret_cast<int *>(&op->addr_ton);
    case SMPP_FIELD_ADDR_NPI: return reinterpret_cast<int *>(&op->addr_npi);
    case SMPP_FIELD_DATA_CODING: return &op->data_coding;
    case SMPP_FIELD_DEST_ADDR_NPI: return reinterpret_cast<int *>(&op->destaddrnpi);
    case SMPP_TLV_DEST_ADDR_SUBUNIT: return &op->dest_addr_subunit;
    case SMPP_FIELD_DEST_ADDR_TON: return reinterpret_cast<int *>(&op->destaddrton);
    case SMPP_TLV_DESTINATION_PORT: return &op->destport;
    case SMPP_FIELD_ESM_CLASS: return &op->esm_class;
    case SMPP_FIELD_ERROR_CODE: return &op->error_code;
    case SMPP_FIELD_INTERFACE_VERSION: return &op->interface_version;
    case SMPP_FIELD_MESSAGE_STATE: return &op->message_state;
    case SMPP_TLV_MESSAGE_STATE: return &op->message_state2;
    case SMPP_TLV_MORE_MESSAGES_TO_SEND: return &op->more_messages_to_send;
    case SMPP_FIELD_PRIORITY_FLAG: return &op->priority_flag;
    case SMPP_FIELD_PROTOCOL_ID: return &op->protocol_id;
    case SMPP_TLV_QOS_TIME_TO_LIVE: return &op->qos_time_to_live;
    case SMPP_FIELD_REGISTERED_DELIVERY: return &op->registered_delivery;
    case SMPP_FIELD_REPLACE_IF_PRESENT_FLAG: return &op->replace_if_present;
    case SMPP_TLV_SAR_MSG_REF_NUM: return &op->sar_msg_ref_num;
    case SMPP_TLV_SAR_SEGMENT_SEQNUM: return &op->sar_segment_seqnum;
    case SMPP_TLV_SAR_TOTAL_SEGMENTS: return &op->sar_total_segments;
    case SMPP_FIELD_SM_DEFAULT_MSG_ID: return &op->sm_default_msg_id;
    case SMPP_FIELD_SOURCE_ADDR_NPI: return reinterpret_cast<int *>(&op->sourceaddrnpi);
    case SMPP_FIELD_SOURCE_ADDR_TON: return reinterpret_cast<int *>(&op->sourceaddrton);
    case SMPP_TLV_SOURCE_PORT: return &op->sourceport;
    case SMPP_TLV_USER_MESSAGE_REFERENCE: return &op->user_message_reference;
    default: return nullptr;
    }
}

// Plain text slots come back with *hex false and hex-printed ones with *hex true. For an unknown
// field *hex is left true, but the nullptr result means the caller never reads it.
static vbuf_t *smpp_text_field(smpp_op_t *op, int field, bool *hex)
{
    *hex = false;
    switch (field) {
    case SMPP_FIELD_DESTINATION_ADDR: return &op->destaddr;
    case SMPP_FIELD_MESSAGE_ID: return &op->messageid;
    case SMPP_FIELD_PASSWORD: return &op->password;
    case SMPP_TLV_RECEIPTED_MESSAGE_ID: return &op->receipted_message_id;
    case SMPP_FIELD_SCHEDULE_DELIVERY_TIME: return &op->schedule_delivery_time;
    case SMPP_FIELD_SERVICE_TYPE: return &op->service_type;
    case SMPP_FIELD_SOURCE_ADDR: return &op->sourceaddr;
    case SMPP_FIELD_SYSTEM_ID: return &op->system_id;
    case SMPP_FIELD_SYSTEM_TYPE: return &op->system_type;
    case SMPP_FIELD_VALIDITY_PERIOD: return &op->validity_period;
    default: break;
    }
    *hex = true;
    switch (field) {
    case SMPP_TLV_BILLING_IDENTIFICATION: return &op->billing_id;
    case SMPP_TLV_DEST_SUBADDRESS: return &op->dest_sub_address;
    case SMPP_TLV_ITS_SESSION_INFO: return &op->its_session_info;
    case SMPP_TLV_MESSAGE_PAYLOAD: return &op->message_payload;
    case SMPP_TLV_NETWORK_ERROR_CODE: return &op->network_error_code;
    case SMPP_FIELD_SHORT_MESSAGE: return &op->shortmessage;
    case SMPP_TLV_SOURCE_SUBADDRESS: return &op->source_sub_address;
    default: return nullptr;
    }
}

// TLVs of one byte that the codec's reader takes as numbers: the writer
// prints them in decimal, and the frame carries the byte.
static bool smpp_tlv_is_byte_number(int tag)
{
    return tag == SMPP_TLV_PAYLOAD_TYPE || tag == SMPP_TLV_PRIVACY_INDICATOR || tag == SMPP_TLV_USER_RESPONSE_CODE ||
           tag == SMPP_TLV_LANGUAGE_INDICATOR || tag == SMPP_TLV_SET_DPF;
}

// Whether the writer prints this TLV in hexadecimal.
static bool smpp_tlv_printed_hex(int tag)
{
    // A list ended by -1, checked by entry_field_is_listed.
    extern const int smpp_binaryfields[];
    return tag == SMPP_TLV_ADDITIONAL_STATUS_INFO_TEXT || entry_field_is_listed(smpp_binaryfields, tag);
}

// The order is: header keys, the skipped key, "?tag" custom options, then named fields resolved to
// a dedicated slot, a number slot, a text slot or the option set. Anything left over is logged at
// level 0.
void entry_set_smpp_field(entry_t *entry, const vbuf_t *key, vbuf_t *value)
{
    smpp_op_t *op = &entry->smpp_op;
    const char *k = vbuf_notnull(key);
    if (vbuf_strcmp(key, "status") == 0) {
        op->header.command_status = entry_number(value);
        return;
    }
    if (vbuf_strcmp(key, "trn") == 0) {
        op->header.trn = entry_number(value);
        return;
    }
    if (vbuf_strcmp(key, "datalen") == 0) {
        op->header.datalen = entry_number(value);
        return;
    }
    // Taken off the line without storing anything.
    if (vbuf_strcmp(key, "SOURCEADDR_READABLE") == 0)
        return;
    // A key of "?" and a decimal tag, e.g. "?5122:0A0B", adds the hex-decoded bytes 0x0A 0x0B as a
    // string option with tag 5122.
    if (k[0] == '?') {
        char *end = nullptr;
        long tag = strtol(k + 1, &end, 10);
        // end != k + 1 needs at least one digit, and *end == 0 needs nothing after the digits. A
        // key such as "?12x" fails here and goes on to the name lookup.
        if (end != k + 1 && *end == 0 && tag > 0 && tag <= 0xFFFF) {
            // The bytes as the codec keeps a tag: 199 is no custom option here.
            vbuf_t bytes;
            vbuf_init0(&bytes);
            entry_hex_decode(entry, key, &bytes, value);
            hux_oh_add0(&op->oh,
                        hux_option_create_string(static_cast<int>(tag), vbuf_notnull(&bytes), vbuf_length(&bytes)));
            vbuf_freeptr(&bytes);
            return;
        }
    }
    bool empty = k[0] == '!';
    slice_t name = slice_from_vbuf(key);
    if (empty) {
        name.ptr++;
        name.len--;
    }
    // The first search covers tags 1..0xFFFF. A name not found there (-1) is tried again over
    // SMPP_FIELD_SYSTEM_ID..SMPP_FIELD_ERROR_CODE.
    int field = entry_field_by_name(name, smpp_fieldname, 1, 0xFFFF);
    if (field < 0)
        field = entry_field_by_name(name, smpp_fieldname, SMPP_FIELD_SYSTEM_ID, SMPP_FIELD_ERROR_CODE);
    // The value is kept raw in the record and handed to the instance with its hex digits read as
    // decimal. 0x34 (52) gives 52 / 16 * 10 + 52 % 16 = 34.
    if (field == SMPP_TLV_SC_INTERFACE_VERSION && !empty) {
        int v = entry_number(value);
        op->sc_interface_version = v;
        if (entry->instance != nullptr)
            entry->instance->smpp_interface_version = v / 16 * 10 + v % 16;
        return;
    }
    // Sent as an integer option rather than through a record slot.
    if (field == SMPP_TLV_USSD_SERVICE_OP && !empty) {
        hux_option_addint(&op->oh, SMPP_TLV_USSD_SERVICE_OP, entry_number(value));
        return;
    }
    // The "!" form never writes a number slot; it can only empty a text slot.
    int *number = field > 0 && !empty ? smpp_int_field(op, field) : nullptr;
    if (number != nullptr) {
        *number = entry_number(value);
        return;
    }
    bool hex = false;
    vbuf_t *text = field > 0 ? smpp_text_field(op, field, &hex) : nullptr;
    if (text != nullptr) {
        // A false return means the "!" form of a hex field on a READ line. That case ends in the
        // unknown-key log below.
        if (entry_store_text(entry, key, text, value, empty, hex)) {
            // Only plain text is logged, and the password is masked by prlog_password.
            if (!hex)
                prlog(3, "%s: field %s has length %d: `%s'\n", __func__, k, vbuf_length(text),
                      field == SMPP_FIELD_PASSWORD ? prlog_password(vbuf_notnull(text)) : vbuf_notnull(text));
            return;
        }
    } else if (field == SMPP_TLV_ADDITIONAL_STATUS_INFO_TEXT && entry->operation == ENTRY_READ && !empty) {
        // Sent from its own slot; a received one is compared in the option set.
        if (entry_store_text(entry, key, &op->additional_status_info_text, value, false, true))
            return;
    } else if (field > 0 && field <= 0xFFFF && !empty) {
        // Every other named TLV travels in the option set under its tag.
        char *end = nullptr;
        // On a WRITE line the additional status text also lands in this branch. It is sent from
        // the option set as hex, since smpp_tlv_printed_hex names it.
        long v = strtol(vbuf_notnull(value), &end, 10);
        // A byte-number TLV with a whole decimal value 0..255 becomes one byte, so "1" gives 0x01.
        // An empty value, one with other characters or one out of range is stored like any other
        // option.
        if (smpp_tlv_is_byte_number(field) && vbuf_length(value) > 0 && *end == 0 && v >= 0 && v <= 255) {
            char byte = static_cast<char>(v);
            hux_option_add2(&op->oh, field, &byte, 1);
        } else {
            entry_store_option(entry, key, &op->oh, field, value, smpp_tlv_printed_hex(field));
        }
        return;
    }
    // Reached by unknown names, by the "!" form of fields without a text slot and by failed text
    // stores.
    prlog(0, "%s: next key %s value %s\n", __func__, k, vbuf_notnull(value));
}
