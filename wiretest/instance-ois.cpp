// The OIS receive decoder: the 10-byte header, then the body walked with
// the operation's field table.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "clock.h"
#include "entry.h"
#include "prototime.h"

// Each row is a key, a value type and a size, and key -1 ends the table. For STRING fields, size
// -1 means a length byte precedes the text. Key 40 takes its length from sm_text_size_o, which key
// 41 sets, so 41 must come before 40. For NUMERIC fields, size is the byte count consumed.
static const instance_ois_param_t wt_submit_params[] = {
    {19, INSTANCE_OIS_ADDRESS, 0}, {11, INSTANCE_OIS_NUMERIC, 1}, {43, INSTANCE_OIS_NUMERIC, 4},
    {27, INSTANCE_OIS_NUMERIC, 1}, {25, INSTANCE_OIS_ADDRESS, 0}, {0, INSTANCE_OIS_VP, 0},
    {6, INSTANCE_OIS_NUMERIC, 1},  {50, INSTANCE_OIS_NUMERIC, 1}, {28, INSTANCE_OIS_NUMERIC, 1},
    {52, INSTANCE_OIS_NUMERIC, 1}, {42, INSTANCE_OIS_NUMERIC, 1}, {41, INSTANCE_OIS_NUMERIC, 1},
    {40, INSTANCE_OIS_STRING, -1}, {51, INSTANCE_OIS_NUMERIC, 2}, {-1, INSTANCE_OIS_STRING, 0}};
// Identical to the submit table except for the last field: key 24 takes four bytes where the
// submit table has key 51 taking two.
static const instance_ois_param_t wt_extsubmit_params[] = {
    {19, INSTANCE_OIS_ADDRESS, 0}, {11, INSTANCE_OIS_NUMERIC, 1}, {43, INSTANCE_OIS_NUMERIC, 4},
    {27, INSTANCE_OIS_NUMERIC, 1}, {25, INSTANCE_OIS_ADDRESS, 0}, {0, INSTANCE_OIS_VP, 0},
    {6, INSTANCE_OIS_NUMERIC, 1},  {50, INSTANCE_OIS_NUMERIC, 1}, {28, INSTANCE_OIS_NUMERIC, 1},
    {52, INSTANCE_OIS_NUMERIC, 1}, {42, INSTANCE_OIS_NUMERIC, 1}, {41, INSTANCE_OIS_NUMERIC, 1},
    {40, INSTANCE_OIS_STRING, -1}, {24, INSTANCE_OIS_NUMERIC, 4}, {-1, INSTANCE_OIS_STRING, 0}};
// Keys 1 and 15 are fixed 14-byte strings, stored as accept_time and invoke_time.
static const instance_ois_param_t wt_deliver_params[] = {
    {19, INSTANCE_OIS_ADDRESS, 0}, {45, INSTANCE_OIS_NUMERIC, 4}, {25, INSTANCE_OIS_ADDRESS, 0},
    {6, INSTANCE_OIS_NUMERIC, 1},  {28, INSTANCE_OIS_NUMERIC, 1}, {2, INSTANCE_OIS_NUMERIC, 1},
    {42, INSTANCE_OIS_NUMERIC, 1}, {41, INSTANCE_OIS_NUMERIC, 1}, {40, INSTANCE_OIS_STRING, -1},
    {1, INSTANCE_OIS_STRING, 14},  {15, INSTANCE_OIS_STRING, 14}, {-1, INSTANCE_OIS_STRING, 0}};
// The username carries its own length byte. The password is always six bytes.
static const instance_ois_param_t wt_login_params[] = {
    {57, INSTANCE_OIS_STRING, -1}, {58, INSTANCE_OIS_STRING, 6}, {-1, INSTANCE_OIS_STRING, 0}};
// The SUBMIT_RES type decodes both the success and the failure layout of the result.
static const instance_ois_param_t wt_submit_resp_params[] = {{30, INSTANCE_OIS_SUBMIT_RES, 0},
                                                             {-1, INSTANCE_OIS_STRING, 0}};
static const instance_ois_param_t wt_deliver_resp_params[] = {{30, INSTANCE_OIS_NUMERIC, 1},
                                                              {-1, INSTANCE_OIS_STRING, 0}};
static const instance_ois_param_t wt_login_resp_params[] = {{30, INSTANCE_OIS_NUMERIC, 1},
                                                            {-1, INSTANCE_OIS_STRING, 0}};

// Little-endian: the bytes 01 02 00 00 give 0x201, which is 513.
uint32_t ois_decode_int32(const unsigned char *b)
{
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// Little-endian 16-bit, giving a value in the range 0 to 65535. For example, 34 12 gives 0x1234.
int ois_decode_int16(const unsigned char *b) { return b[0] | b[1] << 8; }

// Chooses the table from the raw operation byte and the result flag. An unknown operation gives
// nullptr, which ois_walk treats as an empty table. Operations 0 and 15 share one response table.
static const instance_ois_param_t *ois_table(int operation, int result)
{
    if (result) {
        switch (operation) {
        case 0:
        case 15: return wt_submit_resp_params;
        case 9: return wt_deliver_resp_params;
        case 13: return wt_login_resp_params;
        default: return nullptr;
        }
    }
    switch (operation) {
    case 0: return wt_submit_params;
    case 9: return wt_deliver_params;
    case 13: return wt_login_params;
    case 15: return wt_extsubmit_params;
    default: return nullptr;
    }
}

static void ois_store_number(instance_t *instance, int key, int v)
{
    ois_op_t *op = &instance->ois_op;
    // Key 41 is kept on the instance rather than the op because ois_walk reads it back as the
    // length of the key 40 text.
    if (key == 41) {
        instance->sm_text_size_o = static_cast<uint8_t>(v);
        return;
    }
    switch (key) {
    case 2: op->additional_info = static_cast<int16_t>(v); break;
    case 6: op->dcs = static_cast<uint8_t>(v); break;
    case 11: op->dup_msg_behavior = static_cast<uint8_t>(v); break;
    case 24: op->optional_field_ind = v; break;
    case 27: op->priority = static_cast<int8_t>(v); break;
    case 28: op->protocol_id = static_cast<int16_t>(v); break;
    case 30: op->result = static_cast<int8_t>(v); break;
    case 42: op->sm_text_size_c = static_cast<int16_t>(v); break;
    case 43: op->sme_ref_no = static_cast<uint32_t>(v); break;
    case 45: op->smsc_ref_no = static_cast<uint32_t>(v); break;
    case 50: op->status_report_request = static_cast<int16_t>(v); break;
    case 51: op->sub_logical_sme_number = v; break;
    case 52: op->submission_options = static_cast<int16_t>(v); break;
    // Keys not listed are dropped without being logged. Each stored value is narrowed by its cast
    // to the field's width.
    default: return;
    }
    prlog(2, "%s: storing value %d (0x%02x) for key %d\n", "instance_parse_ois", v, static_cast<unsigned>(v), key);
}

// Walks the body with the table; a field that does not fit ends the walk.
static void ois_walk(instance_t *instance, const unsigned char *b, int length)
{
    ois_op_t *op = &instance->ois_op;
    int pos = 0;
    // The walk stops at the -1 row, or at once when the table is null. pos counts the body bytes
    // consumed so far.
    for (const instance_ois_param_t *p = instance->ois_fields; p != nullptr && p->key != -1; p++) {
        int left = length - pos;
        const unsigned char *at = b + pos;
        int used = 0;
        prlog(3, "%s: param no %d has type %d with size %d for field %d\n", "instance_parse_ois",
              static_cast<int>(p - instance->ois_fields), p->valuetype, p->size, p->key);
        switch (p->valuetype) {
        case INSTANCE_OIS_STRING: {
            int skip = 0;
            int size = p->size;
            if (p->key == 40) {
                size = instance->sm_text_size_o;
            } else if (size == -1) {
                if (left < 1)
                    return;
                size = at[0];
                skip = 1;
            }
            // A body too short for this field ends the walk, and fields already stored stay as
            // they are.
            if (left < skip + size)
                return;
            const char *text = reinterpret_cast<const char *>(at + skip);
            vbuf_t *target = nullptr;
            switch (p->key) {
            case 1: target = &op->accept_time; break;
            case 15: target = &op->invoke_time; break;
            case 40: target = &op->sm_text; break;
            case 57: target = &op->username; break;
            case 58: target = &op->password; break;
            default: break;
            }
            // Strings for keys not listed are still consumed, so the fields after them line up.
            // The password is passed through prlog_password before it is logged.
            if (target != nullptr) {
                entry_assign(target, text, size);
                prlog(2, "%s: got the full string for field %d: `%s'\n", "instance_parse_ois", p->key,
                      p->key == 58 ? prlog_password(vbuf_notnull(target)) : vbuf_notnull(target));
            }
            used = skip + size;
            break;
        }
        case INSTANCE_OIS_NUMERIC: {
            if (left < p->size)
                return;
            int v = 0;
            // Keys 24, 43 and 45 read four little-endian bytes and key 51 reads two. Every other
            // key reads only the first byte, yet pos still advances by the full p->size.
            if (p->key == 24 || p->key == 43 || p->key == 45)
                v = p->size >= 4 ? static_cast<int>(ois_decode_int32(at)) : 0;
            else if (p->key == 51)
                v = p->size >= 2 ? ois_decode_int16(at) : 0;
            else
                v = p->size >= 1 ? at[0] : 0;
            ois_store_number(instance, p->key, v);
            used = p->size;
            break;
        }
        case INSTANCE_OIS_ADDRESS: {
            // The count byte covers a TON byte (bits 4 to 6 are used), an NPI byte (low 3 bits)
            // and the digits. For example, count 5 gives 3 address characters and uses 6 bytes. A
            // count below 2 is consumed without storing anything.
            if (left < 1 || left < 1 + at[0])
                return;
            int count = at[0];
            if (count >= 2) {
                auto ton = static_cast<hux_addrton_t>((at[1] >> 4) & 7);
                int npi = at[2] & 7;
                const char *addr = reinterpret_cast<const char *>(at + 3);
                if (p->key == 19) {
                    op->dest_addr_ton = ton;
                    op->dest_addr_npi = static_cast<int16_t>(npi);
                    entry_assign(&op->msisdn, addr, count - 2);
                } else if (p->key == 25) {
                    op->orig_addr_ton = ton;
                    op->orig_addr_npi = static_cast<int16_t>(npi);
                    entry_assign(&op->orig_addr, addr, count - 2);
                }
            }
            used = 1 + count;
            break;
        }
        case INSTANCE_OIS_VP: {
            if (left < 1)
                return;
            op->vp_type = at[0];
            // The VP type sets the length: type 1 uses 15 bytes, type 2 uses 2 bytes, and any
            // other type uses only the type byte.
            used = at[0] == 1 ? 15 : at[0] == 2 ? 2 : 1;
            if (left < used)
                return;
            if (at[0] == 2) {
                op->vp_relative = at[1];
                // A relative VP becomes an absolute timestamp: the current time plus time_offset
                // plus the period that gsm340_parsevp gives for the byte.
                op->vp_ts = time(nullptr) + time_offset + gsm340_parsevp(at[1]);
            }
            break;
        }
        case INSTANCE_OIS_SUBMIT_RES: {
            if (left < 1)
                return;
            op->result = static_cast<int8_t>(at[0]);
            // Result 0 means 19 bytes: the result, a 4-byte smsc_ref_no and a 14-byte accept time.
            // Any other result is the single byte.
            used = at[0] == 0 ? 19 : 1;
            if (left < used)
                return;
            if (at[0] == 0) {
                op->smsc_ref_no = ois_decode_int32(at + 1);
                entry_assign(&op->accept_time, reinterpret_cast<const char *>(at + 5), 14);
            }
            break;
        }
        }
        pos += used;
        prlog(3, "%s: data length should be %d, have read %d bytes so far\n", "instance_parse_ois", length, pos);
    }
}

// Accumulates the header, then the body, in parsed_value across calls. The header holds a 4-byte
// trn, a result flag, the operation, two unused bytes and a 2-byte data length. Returns 0 when a
// PDU is complete, having consumed only its bytes, and 1 when input ran out partway through.
int instance_parse_ois(instance_t *instance)
{
    vbuf_t *in = &instance->data_read;
    ois_op_t *op = &instance->ois_op;
    int n = vbuf_length(in);
    prlog(2, "%s: %s,%d parsing %d bytes in state %d having read %d bytes previously\n", __func__,
          instance->connector != nullptr ? vbuf_notnull(&instance->connector->name) : "", instance->no, n,
          instance->parse_state, vbuf_length(&instance->parsed_value));
    // Only READ_HEADER marks the start of a PDU, so the op and the collected bytes are reset here
    // and nowhere else. Later states keep partial data between calls.
    if (instance->parse_state == INSTANCE_OIS_READ_HEADER) {
        instance->parse_state = INSTANCE_OIS_READ_OPREF;
        entry_assign(&instance->parsed_value, "", 0);
        ois_op_clear(op);
        ois_op_init(op);
    }
    for (int i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(in->ptr[i]);
        prlog(3, "%s: got byte %d / 0x%02x while in state %d\n", __func__, c, c, instance->parse_state);
        // Header checks fire on exact lengths (4, 5, 6, 8 and OIS_HEADER_LEN), so each field is
        // decoded exactly once as its last byte arrives.
        vbuf_appendbyte(&instance->parsed_value, c);
        auto *v = reinterpret_cast<const unsigned char *>(instance->parsed_value.ptr);
        int have = vbuf_length(&instance->parsed_value);
        if (instance->parse_state != INSTANCE_OIS_READ_DATA) {
            if (have == 4) {
                op->header.trn = ois_decode_int32(v);
                prlog(2, "%s: found trn %d / 0x%02x\n", __func__, static_cast<int>(op->header.trn), op->header.trn);
                instance->parse_state = INSTANCE_OIS_READ_MESSAGE_TYPE;
            } else if (have == 5) {
                // Any nonzero byte marks a result.
                op->header.result = v[4] != 0 ? 1 : 0;
                prlog(2, "%s: this is %s\n", __func__, op->header.result ? "a result" : "an invocation");
                instance->parse_state = INSTANCE_OIS_READ_OPERATION;
            } else if (have == 6) {
                op->header.operation = static_cast<char>(v[5]);
                // zuv_op folds in the result flag. For example, operation 9 received as a result
                // gives 109.
                op->header.zuv_op = v[5] + 100 * op->header.result;
                prlog(2, "%s: this is operation %d, %s\n", __func__, v[5], ois_opname(op->header.zuv_op));
                instance->parse_state = INSTANCE_OIS_READ_UNUSED_HEADER_BYTES;
            } else if (have == 8) {
                instance->parse_state = INSTANCE_OIS_READ_DATA_SIZE;
            } else if (have == OIS_HEADER_LEN) {
                op->header.datalen = static_cast<uint16_t>(ois_decode_int16(v + 8));
                prlog(2, "%s: found data size %d / 0x%02x\n", __func__, op->header.datalen, op->header.datalen);
                // The table is chosen before the body arrives. Clearing parsed_value makes the
                // body's offsets start at 0 for ois_walk.
                instance->ois_fields = ois_table(v[5], op->header.result);
                instance->op_field_no = 0;
                instance->actual_datalen = 0;
                instance->parse_state = INSTANCE_OIS_READ_DATA;
                entry_assign(&instance->parsed_value, "", 0);
            } else {
                continue;
            }
            // A datalen of 0 completes the PDU at the end of the header, without a walk.
            if (instance->parse_state != INSTANCE_OIS_READ_DATA || op->header.datalen > 0)
                continue;
        } else {
            instance->actual_datalen++;
            // actual_datalen counts body bytes, so the walk runs once, when have equals datalen.
            if (instance->actual_datalen < op->header.datalen)
                continue;
            ois_walk(instance, v, have);
        }
        // The whole body is taken, also past the table: the next PDU's
        // header starts after it.
        instance->parse_state = INSTANCE_OIS_READ_HEADER;
        entry_assign(&instance->parsed_value, "", 0);
        vbuf_truncatehead(in, i + 1);
        return 0;
    }
    vbuf_truncatehead(in, n);
    return 1;
}
