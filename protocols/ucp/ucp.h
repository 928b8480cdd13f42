// UCP/EMI frames: the encoder that frames an operation record (ucptype.h)
// and the reader that takes one frame off a connection into a record, with
// the field lists, the names and the PDU log line.
#pragma once

#include <cstdint>

#include "hux.h"
#include "ucptype.h"
#include "vbuftype.h"

struct connectorchild_t;
struct deadline_t;

constexpr char UCP_STX = 0x02;
constexpr char UCP_ETX = 0x03;
// TRN "/" LEN "/" O/R "/" OT "/": the bytes after STX that the reader parses first.
constexpr int UCP_HEADER_LEN = 14;
// LEN counts header, field data and checksum: 16 bytes besides the field data.
constexpr int UCP_LEN_OVERHEAD = 16;
constexpr int UCP_MAX_LEN = 65535;
constexpr int UCP_MAX_DATALEN = UCP_MAX_LEN - UCP_LEN_OVERHEAD;

// Field lists of the reader: ended by -1, a 0 entry skips a position.
extern const int call_input_params[];
extern const int call_input_supp_params[];
extern const int sms_msg_transfer_params[];
extern const int mt_alert_params[];
extern const int op5x_params[];
extern const int op60_params[];
extern const int nak_params[];
extern const int submit_resp_params[];
// Field numbers whose option values print in hexadecimal (none).
extern const int ucp_binaryfields[];

// ---- encoding ----
// One whole frame into vbuf (emptied first): the result's field data when
// is_response, else the operation's. 0, or -1 when the wire cannot carry the
// record ("/", NUL, STX or ETX in a text field, field data over 65519 bytes,
// TRN or OT outside 0-99, an O/R byte that is not printable); vbuf is then
// left as it was.
int ucp_op_encode(ucp_op_t *op, vbuf_t *vbuf, int is_response);
// STX, header, field data, checksum, ETX into vbuf (emptied first); 0, or -1
// as ucp_op_encode for the header and length, vbuf left as it was.
int ucp_op_build_record(ucp_header_t *header, vbuf_t *vbuf, const vbuf_t *data);
void ucp_build_header(vbuf_t *vbuf, const ucp_header_t *header);
// The frame as a debug line may show it: a log-on's PWD and NPWD as "*"
// while hide_passwords is set (written into masked), else frame itself.
const vbuf_t *ucp_frame_for_log(const ucp_header_t *header, const vbuf_t *frame, vbuf_t *masked);
// ucp_op_build_record and a level-5 line with the frame.
int ucp_build_record(const connectorchild_t *cc, vbuf_t *vbuf, ucp_header_t *header, const vbuf_t *data);
// An ACK's field data for operation type op; -1 when ADC or SCTS cannot be carried.
int ucp_append_ack(vbuf_t *vbuf, int op, const vbuf_t *destaddr, const vbuf_t *scts);
// Field data of each operation type, appended to op->data; -1 when a text
// field cannot be carried.
int ucp_op_encode_call_input(ucp_op_t *op);
int ucp_op_encode_call_input_supp(ucp_op_t *op);
int ucp_op_encode_msg_transfer(ucp_op_t *op);
int ucp_op_encode_mt_alert(ucp_op_t *op);
int ucp_op_encode_op5x(ucp_op_t *op);
int ucp_op_encode_bind(ucp_op_t *op);
int ucp_op_encode_addresses(ucp_op_t *op);
int ucp_op_encode_message(ucp_op_t *op, int with_nb);

// ---- names ----
const char *ucp_opname(int op);
const char *ucp_fieldname(int field);

// ---- reading ----
// 0, or negative: the read's own result, -1 short or unparsable data, -2 a
// malformed header.
int ucp_read_operation(const connectorchild_t *cc, ucp_op_t *ucp_op, const deadline_t *deadline);
int ucp_read_header(const connectorchild_t *cc, ucp_op_t *ucp_op, const deadline_t *deadline);
// The 14 header bytes at buf; 0 or -2.
int ucp_parse_header(const connectorchild_t *cc, const char *buf, ucp_op_t *op);
// The bodylen bytes after the header (field data, checksum, ETX); 0 or -1.
int ucp_parse_data(const connectorchild_t *cc, ucp_op_t *op, const char *data, int bodylen);
int ucp_parse_fields(ucp_op_t *op, const char *ptr, const char *end, const int *fields);
int ucp_getfield(const char **pptr, const char *end, ucp_op_t *op, int key);
// The record's own slot of a field, or NULL when the field travels in the
// option set. The reader keeps VERS in the option set; with_vers gives its
// slot, for callers that fill the record by field name.
vbuf_t *ucp_op_text_slot(ucp_op_t *op, int key, int with_vers);
int *ucp_op_int_slot(ucp_op_t *op, int key);
void ucp_parse_sm(const char *ptr, int len, vbuf_t *recipient, vbuf_t *scts);

// ---- PDU log line ----
void ucp_pdudump(const connectorchild_t *cc, const ucp_op_t *op, int incoming);
void ucp_pdudump_int(vbuf_t *out, int value, int field, int threshold);
void ucp_pdudump_vbuf(vbuf_t *out, const vbuf_t *value, int field, int flag);
void ucp_pdudump_fields(vbuf_t *out, const ucp_op_t *op);
