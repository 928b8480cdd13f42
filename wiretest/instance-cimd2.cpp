// The CIMD2 receive decoder: operation, packet number and parameters
// between TABs, up to ETX (or a carriage return for SMSCI).
#include <cstdlib>

#include "entry.h"

// Maps a parameter number to its record slot and ignores an unknown number. Text is copied
// verbatim; a number goes through strtol, so "abc" gives 0.
void cimd2_op_set_value(cimd2_op_t *op, int key, const vbuf_t *value)
{
    vbuf_t *text = nullptr;
    int *number = nullptr;
    switch (key) {
    case 10: text = &op->field_useridentity; break;
    case 11: text = &op->field_password; break;
    case 21: text = &op->field_destaddr; break;
    case 23: text = &op->field_origaddr; break;
    case 27: text = &op->field_origaddr_alphanum; break;
    case 30: number = &op->field_dcs; break;
    case 32: text = &op->field_udh; break;
    case 33: text = &op->field_userdata; break;
    case 34: text = &op->field_userdata_binary; break;
    case 50: number = &op->field_vprel; break;
    case 51: text = &op->field_vpabs; break;
    case 52: number = &op->field_protocolid; break;
    case 53: number = &op->field_deltimerel; break;
    case 54: text = &op->field_deltimeabs; break;
    case 55: number = &op->field_replypath; break;
    case 56: number = &op->field_status_report_req; break;
    case 59: number = &op->field_cancelmode; break;
    case 60: text = &op->field_scts; break;
    case 61: number = &op->field_statuscode; break;
    case 62: number = &op->field_statuserrorcode; break;
    case 63: text = &op->field_dischargetime; break;
    case 64: number = &op->field_tariff_class; break;
    case 65: number = &op->field_service_description; break;
    case 66: number = &op->field_messagecount; break;
    case 67: number = &op->field_priority; break;
    // The delivery report mode has a field of its own, as the writer prints it.
    case 68: number = &op->field_dlrmode; break;
    case 900: number = &op->field_errorcode; break;
    case 901: text = &op->field_errortext; break;
    default: return;
    }
    if (text != nullptr)
        entry_assign(text, value->ptr, vbuf_length(value));
    else
        *number = static_cast<int>(strtol(vbuf_notnull(value), nullptr, 10));
}

// A byte-by-byte state machine over data_read. It returns 0 once a packet end is reached, leaving
// the bytes after it for the next call, and 1 when the whole buffer was consumed without one. The
// state, the checksum and the partial key and value live in the instance between calls.
int instance_parse_cimd2(instance_t *instance)
{
    vbuf_t *in = &instance->data_read;
    int n = vbuf_length(in);
    bool smsci = instance->connector != nullptr && instance->connector->subprotocol == SUBPROTOCOL_SMSCI;
    prlog(2, "%s: %s,%d parsing %d bytes in state %d having read %d bytes previously: `%s'\n", __func__,
          instance->connector != nullptr ? vbuf_notnull(&instance->connector->name) : "", instance->no, n,
          instance->parse_state, 0, vbuf_notnull(in));
    cimd2_op_t *op = &instance->cimd2_op;
    // The checksum is the byte sum modulo 256.
    auto add = [](uint8_t *sum, unsigned char c) { *sum = static_cast<uint8_t>(*sum + c); };
    for (int i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(in->ptr[i]);
        prlog(4, "%s: index %d ch %c (0x%02x)\n", __func__, i, c >= 0x20 && c < 0x7F ? c : '.', c);
        switch (instance->parse_state) {
        case INSTANCE_CIMD2_WAIT_FOR_START:
            // Bytes before the start byte (STX, or '<' for SMSCI) are skipped. A start clears the
            // record and seeds the sum with the start byte.
            if (c == (smsci ? '<' : 0x02)) {
                cimd2_op_clear(op);
                cimd2_op_init(op);
                instance->cimd2_checksum = c;
                instance->parsed_operation = 0;
                instance->parse_state = INSTANCE_CIMD2_READ_OP;
            }
            break;
        case INSTANCE_CIMD2_READ_OP:
            add(&instance->cimd2_checksum, c);
            if (c == ':') {
                prlog(3, "%s: parsed operation no %d\n", __func__, instance->parsed_operation);
                op->header.operation = static_cast<cimd2_op_no_t>(instance->parsed_operation);
                op->header.trn = 0;
                instance->parse_state = INSTANCE_CIMD2_READ_TRN;
            } else if (c >= '0' && c <= '9' && instance->parsed_operation < 100000) {
                instance->parsed_operation = instance->parsed_operation * 10 + (c - '0');
            }
            break;
        case INSTANCE_CIMD2_READ_TRN:
            add(&instance->cimd2_checksum, c);
            if (c == '\t') {
                prlog(3, "%s: parsed trn %d\n", __func__, op->header.trn);
                entry_assign(&instance->cimd2_key, "", 0);
                instance->cimd2_key_checksum = 0;
                instance->parse_state = INSTANCE_CIMD2_READ_KEY;
            } else if (c >= '0' && c <= '9' && op->header.trn < 100000) {
                op->header.trn = op->header.trn * 10 + (c - '0');
            }
            break;
        case INSTANCE_CIMD2_READ_KEY:
            // At the end, the key buffer holds what followed the last TAB, which is the checksum
            // text. It is logged beside the calculated sum.
            if (c == 0x03 || (smsci && c == '\r')) {
                prlog(3, "%s: got checksum `%s', calculated checksum is %02X\n", __func__,
                      vbuf_notnull(&instance->cimd2_key), instance->cimd2_checksum);
                instance->parse_state = INSTANCE_CIMD2_WAIT_FOR_START;
                // Drops the packet up to and including the end byte, and leaves any later bytes
                // for the next call.
                vbuf_truncatehead(in, i + 1);
                return 0;
            }
            // Key bytes are summed separately and added only when ':' arrives. The trailing
            // checksum characters never reach a ':', so they stay out of the calculated sum.
            add(&instance->cimd2_key_checksum, c);
            if (c == ':') {
                add(&instance->cimd2_checksum, instance->cimd2_key_checksum);
                // Parsed in decimal: "033" gives 33.
                instance->parsed_key = static_cast<int>(strtol(vbuf_notnull(&instance->cimd2_key), nullptr, 10));
                entry_assign(&instance->parsed_value, "", 0);
                instance->parse_state = INSTANCE_CIMD2_READ_VALUE;
            } else {
                vbuf_appendbyte(&instance->cimd2_key, c);
            }
            break;
        case INSTANCE_CIMD2_READ_VALUE:
            add(&instance->cimd2_checksum, c);
            if (c == '\t') {
                prlog(3, "%s: parsed value `%s' for key %d\n", __func__,
                      instance->parsed_key == 11 ? prlog_password(vbuf_notnull(&instance->parsed_value))
                                                 : vbuf_notnull(&instance->parsed_value),
                      instance->parsed_key);
                // Each TAB completes one parameter and starts the next key.
                cimd2_op_set_value(op, instance->parsed_key, &instance->parsed_value);
                entry_assign(&instance->cimd2_key, "", 0);
                instance->cimd2_key_checksum = 0;
                instance->parse_state = INSTANCE_CIMD2_READ_KEY;
            } else {
                vbuf_appendbyte(&instance->parsed_value, c);
            }
            break;
        // An unknown state restarts the search for a start byte.
        default: instance->parse_state = INSTANCE_CIMD2_WAIT_FOR_START; break;
        }
    }
    // Every byte has been taken into the state, so the buffer is emptied.
    vbuf_truncatehead(in, n);
    return 1;
}
