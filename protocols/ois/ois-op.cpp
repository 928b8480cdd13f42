// The OIS operation record, its names and its encoder.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "ois.h"

namespace {

// Member pointers to the six text fields without inline storage, so init and clear can loop over
// them alike.
constexpr vbuf_t ois_op_t::*plain_texts[] = {
    &ois_op_t::accept_time, &ois_op_t::invoke_time, &ois_op_t::msisdn,
    &ois_op_t::orig_addr,   &ois_op_t::username,    &ois_op_t::password,
};

// Indexed by operation code; a null entry has no name and ois_opname reports it as UNKNOWN.
constexpr const char *opnames[] = {
    "SUBMITSM",    "DELETESM",           "REPLACESM",    "DELETEALLSM", "STATUSREPORT",
    "ENQUIRESM",   "CANCELSTATUSREPORT", "ALERTREQUEST", "ALERTSME",    "DELIVERSM",
    "GETSUBINFO",  "RETRIEVEREQUEST",    nullptr,        "LOGIN",       "UPDATESM",
    "EXTSUBMITSM", "EXTSTATUSREPORT",
};

// Indexed by code minus OIS_RESPONSE_OFFSET, in the same order as opnames.
constexpr const char *respnames[] = {
    "SUBMITSM_RESP",
    "DELETESM_RESP",
    "REPLACESM_RESP",
    "DELETEALLSM_RESP",
    "STATUSREPORT_RESP",
    "ENQUIRESM_RESP",
    "CANCELSTATUSREPORT_RESP",
    "ALERTREQUEST_RESP",
    "ALERTSME_RESP",
    "DELIVERSM_RESP",
    "GETSUBINFO_RESP",
    "RETRIEVEREQUEST_RESP",
    nullptr,
    "LOGIN_RESP",
    "UPDATESM_RESP",
    "EXTSUBMITSM_RESP",
    "EXTSTATUSREPORT_RESP",
};

// data and sm_text start on buffers inside the op itself; the six plain texts start empty.
void init_storage(ois_op_t *op)
{
    hux_oh_init(&op->oh, 0);
    vbuf_initbuf(&op->data, op->data_buf, sizeof op->data_buf);
    vbuf_initbuf(&op->sm_text, op->msg_buf, sizeof op->msg_buf);
    for (auto text : plain_texts)
        vbuf_init0(&(op->*text));
}

// Writes the low size bytes, least significant first: 0x01020304 with size 4 gives 04 03 02 01.
// size must not exceed 4.
void put_le(vbuf_t *out, uint32_t value, int size)
{
    unsigned char b[4];
    for (int i = 0; i < size; i++)
        b[i] = static_cast<unsigned char>(value >> (8 * i));
    vbuf_append2(out, b, size);
}

// One length byte and at most 255 bytes of text.
void encode_text(vbuf_t *out, const vbuf_t *text)
{
    // The count byte holds the length after the cut to OIS_MAX_TEXT, so it always matches the
    // bytes that follow.
    int n = std::min(vbuf_length(text), OIS_MAX_TEXT);
    ois_encode_int8(out, n);
    vbuf_append2(out, vbuf_notnull(text), n);
}

// Exactly 14 bytes: cut, or padded with NUL bytes.
void encode_time(vbuf_t *out, const vbuf_t *time)
{
    int n = std::min(vbuf_length(time), OIS_TIME_LEN);
    vbuf_append2(out, vbuf_notnull(time), n);
    vbuf_memset(out, 0, OIS_TIME_LEN - n);
}

// Shared field order of submissions and extended submissions; only the tail differs, a 32-bit
// optional_field_ind for the extended form and a 16-bit sub_logical_sme_number otherwise.
void encode_submit_common(ois_op_t *op, bool ext)
{
    vbuf_t *out = &op->data;
    ois_encode_address(out, &op->msisdn, static_cast<uint8_t>(op->dest_addr_ton),
                       static_cast<uint8_t>(op->dest_addr_npi));
    ois_encode_int8(out, op->dup_msg_behavior);
    ois_encode_int32(out, op->sme_ref_no);
    ois_encode_int8(out, op->priority);
    ois_encode_address(out, &op->orig_addr, static_cast<uint8_t>(op->orig_addr_ton),
                       static_cast<uint8_t>(op->orig_addr_npi));
    ois_encode_int8(out, op->vp_type);
    // An absolute period is 14 bytes whether or not one was given: readers count on them.
    if (op->vp_type == 1)
        encode_time(out, hux_oh_get_vbuf(&op->oh, OIS_KEY_VPABS));
    // vp_type 0 writes no period field at all.
    if (op->vp_type == 2)
        ois_encode_int8(out, op->vp_relative);
    ois_encode_int8(out, op->dcs);
    ois_encode_int8(out, op->status_report_request);
    ois_encode_int8(out, op->protocol_id);
    ois_encode_int8(out, op->submission_options);
    // The size count goes out as a single byte; ois_encode_int8 keeps only its low 8 bits.
    ois_encode_int8(out, op->sm_text_size_c);
    encode_text(out, &op->sm_text);
    if (ext)
        ois_encode_int32(out, static_cast<uint32_t>(op->optional_field_ind));
    else
        ois_encode_int16(out, op->sub_logical_sme_number);
}

}  // namespace

// A value of -1 marks a field as unset; zuv_op -1 lets ois_push_op derive the code from operation
// and result.
void ois_op_init(ois_op_t *op)
{
    if (op == nullptr)
        return;
    op->header.result = 0;
    op->header.operation = 0;
    op->header.zuv_op = -1;
    op->header.datalen = 0;
    op->header.trn = 0;
    op->additional_info = -1;
    op->dcs = 0;
    op->dest_addr_ton = HUX_ADDRTON_NOT_SET;
    op->dest_addr_npi = -1;
    op->dup_msg_behavior = 0;
    op->orig_addr_ton = HUX_ADDRTON_NOT_SET;
    op->orig_addr_npi = -1;
    op->optional_field_ind = -1;
    op->priority = -1;
    op->protocol_id = -1;
    op->result = -1;
    op->sm_text_size_c = -1;
    op->smsc_ref_no = 0;
    op->sme_ref_no = 0;
    op->status_report_request = -1;
    op->sub_logical_sme_number = -1;
    op->submission_options = -1;
    op->vp_relative = 0;
    op->vp_ts = 0;
    op->vp_type = 0;
    init_storage(op);
}

void ois_op_clear(ois_op_t *op)
{
    if (op == nullptr)
        return;
    // All owned storage is freed before init_storage resets the buffers.
    hux_oh_destroy(&op->oh);
    vbuf_freeptr(&op->data);
    vbuf_freeptr(&op->sm_text);
    for (auto text : plain_texts)
        vbuf_freeptr(&(op->*text));
    // Released; left empty over its own storage so a second clear is harmless.
    init_storage(op);
}

const char *ois_opname(int code)
{
    const char *name = nullptr;
    // The plain range is tried first; a code outside both ranges, or one with a null entry, gives
    // "UNKNOWN".
    if (code >= 0 && code < static_cast<int>(std::size(opnames)))
        name = opnames[code];
    else if (code >= OIS_RESPONSE_OFFSET && code - OIS_RESPONSE_OFFSET < static_cast<int>(std::size(respnames)))
        name = respnames[code - OIS_RESPONSE_OFFSET];
    return name != nullptr ? name : "UNKNOWN";
}

void ois_encode_int8(vbuf_t *out, int value) { vbuf_appendbyte(out, value & 0xFF); }
void ois_encode_int16(vbuf_t *out, int value) { put_le(out, static_cast<uint32_t>(value), 2); }
void ois_encode_int32(vbuf_t *out, uint32_t value) { put_le(out, value, 4); }

void ois_encode_address(vbuf_t *out, const vbuf_t *address, uint8_t ton, uint8_t npi)
{
    // The length byte also counts TON and NPI, so an address holds at most 253 bytes.
    int n = std::min(vbuf_length(address), OIS_MAX_ADDRESS);
    ois_encode_int8(out, n + 2);
    // A TON or NPI with the high bit set, as -1 is after the cast, encodes as 0; otherwise TON
    // moves to the high nibble with 0x80 added, so TON 1 gives 0x90.
    ois_encode_int8(out, (ton & 0x80) ? 0 : ((ton << 4) | 0x80));
    ois_encode_int8(out, (npi & 0x80) ? 0 : npi);
    vbuf_append2(out, vbuf_notnull(address), n);
}

void ois_encode_header(const ois_op_t *op, vbuf_t *out)
{
    // Header layout, all little-endian: 4-byte trn, result byte, operation byte, two zero bytes,
    // then the 2-byte body length.
    ois_encode_int32(out, op->header.trn);
    ois_encode_int8(out, op->header.result);
    ois_encode_int8(out, op->header.operation);
    ois_encode_int16(out, 0);
    ois_encode_int16(out, op->header.datalen);
}

void ois_encode_submit(ois_op_t *op) { encode_submit_common(op, false); }
void ois_encode_extsubmit(ois_op_t *op) { encode_submit_common(op, true); }

void ois_encode_deliver(ois_op_t *op)
{
    vbuf_t *out = &op->data;
    ois_encode_address(out, &op->msisdn, static_cast<uint8_t>(op->dest_addr_ton),
                       static_cast<uint8_t>(op->dest_addr_npi));
    ois_encode_int32(out, op->smsc_ref_no);
    ois_encode_address(out, &op->orig_addr, static_cast<uint8_t>(op->orig_addr_ton),
                       static_cast<uint8_t>(op->orig_addr_npi));
    ois_encode_int8(out, op->dcs);
    ois_encode_int8(out, op->protocol_id);
    ois_encode_int8(out, op->additional_info);
    ois_encode_int8(out, op->sm_text_size_c);
    encode_text(out, &op->sm_text);
    encode_time(out, &op->accept_time);
    encode_time(out, &op->invoke_time);
}

void ois_encode_login(ois_op_t *op)
{
    vbuf_t *out = &op->data;
    int n = std::min(vbuf_length(&op->username), OIS_MAX_USERNAME);
    ois_encode_int8(out, n);
    vbuf_append2(out, vbuf_notnull(&op->username), n);
    // The password has no length byte; it is only cut where the 16-bit body
    // length could no longer count it.
    int room = OIS_MAX_BODY - vbuf_length(out);
    vbuf_append2(out, vbuf_notnull(&op->password), std::min(vbuf_length(&op->password), room));
}

void ois_encode_submit_resp(ois_op_t *op)
{
    vbuf_t *out = &op->data;
    ois_encode_int8(out, op->result);
    // A failure response carries its result byte alone.
    if (op->result != 0)
        return;
    ois_encode_int32(out, op->smsc_ref_no);
    encode_time(out, &op->accept_time);
}

void ois_encode_deliver_resp(ois_op_t *op) { ois_encode_int8(&op->data, op->result); }

void ois_encode_login_resp(ois_op_t *op)
{
    // An unset result (-1) leaves the body empty.
    if (op->result >= 0)
        ois_encode_int8(&op->data, op->result);
}

void ois_encode_pdu(ois_op_t *op, vbuf_t *out)
{
    if (op == nullptr || out == nullptr)
        return;
    // The body is rebuilt from the start each time, and datalen is taken from it before the header
    // is written; an unknown code yields a header with zero body length.
    vbuf_init(&op->data);
    switch (op->header.zuv_op) {
    case OIS_SUBMITSM: ois_encode_submit(op); break;
    case OIS_EXTSUBMITSM: ois_encode_extsubmit(op); break;
    case OIS_DELIVERSM: ois_encode_deliver(op); break;
    case OIS_LOGIN: ois_encode_login(op); break;
    case OIS_SUBMITSM_RESP:
    case OIS_EXTSUBMITSM_RESP: ois_encode_submit_resp(op); break;
    case OIS_DELIVERSM_RESP: ois_encode_deliver_resp(op); break;
    case OIS_LOGIN_RESP: ois_encode_login_resp(op); break;
    default: break;
    }
    op->header.datalen = static_cast<uint16_t>(vbuf_length(&op->data));
    vbuf_init(out);
    ois_encode_header(op, out);
    vbuf_appendbuf(out, &op->data);
}
