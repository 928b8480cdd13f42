// SMPP 3.3, 3.4 and 5.0 PDUs: the encoders, the reader and body decoder,
// and the PDU log line writer of the operation record (smpptype.h).
//
// Wire form: a 16-byte header of four big-endian 32-bit numbers
// (command_length, command_id, command_status, sequence_number), then the
// body of C-octet strings, 1-byte integers, the short message and TLVs.
#pragma once

#include <climits>
#include <cstdint>

#include "deadline.h"
#include "hux.h"
#include "slice.h"
#include "smpptype.h"
#include "vbuftype.h"

struct connectorchild_t;

constexpr int SMPP_HEADER_LEN = 16;
// A body longer than this is not read (smpp_read_operation gives 2).
constexpr int SMPP_MAX_BODY = 100000;
// The longest refused body that is still read away to stay in step.
constexpr uint32_t SMPP_MAX_DRAIN = 0xFFFFFF;
// The largest value a TLV's 16-bit length can carry.
constexpr int SMPP_MAX_TLV_VALUE = 0xFFFF;
// The short message's length byte.
constexpr int SMPP_MAX_SHORT_MESSAGE = 255;
// Bit 0 of smpp_pdudump2's qepdu_flags: leave the message out of the line.
constexpr int SMPP_PDUDUMP_NO_MESSAGE = 0x01;

// ---- encoding ----
// Every encoder refuses what the wire cannot carry (a short message over
// 255 bytes, a TLV value over 65535 bytes, a NUL inside a C-octet string):
// -1, and its output is left as it was. 0 otherwise.

// Encodes the body for header.command_id into data, then appends the header
// and the body to vbuf. interface_version is decimal (33, 34, 50).
int smpp_op_encode(smpp_op_t *op, vbuf_t *vbuf, int interface_version);
int smpp_op_encode_bind(smpp_op_t *op);
int smpp_op_encode_bind_resp(smpp_op_t *op);
int smpp_op_encode_query(smpp_op_t *op);
int smpp_op_encode_query_response(smpp_op_t *op);
int smpp_op_encode_submit_and_deliver(smpp_op_t *op, int interface_version);
int smpp_op_encode_replace(smpp_op_t *op);
int smpp_op_encode_cancel(smpp_op_t *op);
int smpp_op_encode_data(smpp_op_t *op);
int smpp_op_encode_submit_and_data_response(smpp_op_t *op);
// The TLV block of submit_sm, deliver_sm and data_sm.
int smpp_op_encode_optionals(const smpp_op_t *op, vbuf_t *vbuf);
int smpp_op_encode_source_address(const smpp_op_t *op, vbuf_t *vbuf);
int smpp_op_encode_addresses(const smpp_op_t *op, vbuf_t *vbuf);
// The four header numbers, big-endian, with command_length len.
void smpp_build_header(vbuf_t *vbuf, const smpp_header_t *header, int len);

// Field writers.
void smpp_add_field_byte(vbuf_t *vbuf, int value);
int smpp_add_field_vbuf(vbuf_t *vbuf, const vbuf_t *value);
int smpp_add_shortmessage(vbuf_t *vbuf, const vbuf_t *message);
// size 1: count bytes; size 2 and 4: one big-endian value; NULL data: zeros.
void smpp_add_field(vbuf_t *vbuf, const void *data, int count, int size);
// Nothing when count * size is 0; else tag, length, value.
int smpp_encode_optional_field(vbuf_t *vbuf, int tag, const void *data, int count, int size);
int smpp_encode_optional_byte(vbuf_t *vbuf, int tag, int value);
int smpp_encode_optional_short(vbuf_t *vbuf, int tag, int value);
int smpp_encode_optional_int(vbuf_t *vbuf, int tag, int value);
int smpp_encode_optional_vbuf(vbuf_t *vbuf, int tag, const vbuf_t *value);

// ---- helpers ----
// The message payload when not empty, else the short message.
slice_t smpp_op_message(const smpp_op_t *op);
const char *smpp_opname(uint32_t command_id);
// Interface versions: 0x34 <-> 34.
int hex2dec(int v);
int dec2hex(int v);

// ---- reading and decoding ----
// Reads one PDU into a fresh or cleared record: 0, -1 (no header byte before
// the deadline, or the body did not decode), -2 (header in part, closed, body
// late), 2 (body over SMPP_MAX_BODY: header kept with command id 0; a body
// of at most SMPP_MAX_DRAIN bytes is read away within a second so the next
// PDU is read in step, else the connection is aborted).
int smpp_read_operation(connectorchild_t *cc, smpp_op_t *op, const deadline_t *deadline);
int smpp_read_header(connectorchild_t *cc, smpp_op_t *op, const deadline_t *deadline);
// Appends len bytes: 0, 2 when incomplete, or the negative read result.
int smpp_read_data(connectorchild_t *cc, vbuf_t *vbuf, int len, const deadline_t *deadline);
void smpp_parse_header(const unsigned char *bytes, smpp_header_t *header);
// Decodes op->data for header.command_id: 0 or -1 (also without connection).
int smpp_parse_data(const connectorchild_t *cc, smpp_op_t *op);

// One row of a decoding table: a field number and its kind; the row with a
// negative number ends the table, its kind telling whether TLVs follow.
struct smpp_param_t {
    int field;
    int kind;  // SMPP_KIND_STRING or SMPP_KIND_BYTE; at the end 1 = TLVs follow
};
constexpr int SMPP_KIND_STRING = 1;
constexpr int SMPP_KIND_BYTE = 2;

int smpp_parse_fields(const connectorchild_t *cc, const smpp_param_t *params, smpp_op_t *op);
// One mandatory field at *from (before to): the new position, or NULL.
const char *smpp_get_field(const connectorchild_t *cc, smpp_op_t *op, const smpp_param_t *param, const char *from,
                           const char *to);
// One TLV at from: the position after it, or NULL when the walk stops.
const char *smpp_get_optional_field(const connectorchild_t *cc, smpp_op_t *op, const char *from, const char *to);
void smpp_get_optional_fields(const connectorchild_t *cc, smpp_op_t *op, const char *from, const char *to);
void smpp_add_string(smpp_op_t *op, int number, const char *bytes, int length);
void smpp_add_int(smpp_op_t *op, int number, int value);

// Hex dump at DEBUG of a whole PDU (header and body) or of a body; a bind's
// password shows as 2A bytes while hide_passwords is set.
void smpp_dump_pdu(const char *text, const void *pdu, int len);
void smpp_dump_body(const char *text, uint32_t command_id, const void *body, int len);

// ---- PDU log line ----
void smpp_pdudump(const connectorchild_t *cc, const smpp_header_t *header, const smpp_op_t *op, int incoming);
void smpp_pdudump2(const connectorchild_t *cc, const smpp_header_t *header, const smpp_op_t *op, int incoming,
                   int qepdu_flags);
void smpp_pdudump_int(vbuf_t *out, int value, int field, int threshold);
void smpp_pdudump_vbuf(vbuf_t *out, const vbuf_t *value, int field, int flag);
void smpp_pdudump_fields(vbuf_t *out, const smpp_op_t *op, int qepdu_flags);
const char *smpp_fieldname(int field);
extern const int smpp_binaryfields[];
