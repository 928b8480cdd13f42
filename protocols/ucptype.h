// UCP/EMI frames: the operation record, the encoder that frames a record and
// the reader that takes one frame off a connection into a record.
#pragma once

#include <cstdint>

#include "hux.h"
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
constexpr int UCP_INLINE_SIZE = 512;

struct ucp_header_t {
    int trn;
    uint16_t datalen;  // encoding: field data length; reading: field data without checksum and ETX
    char o_r;          // 'O' or 'R'
    int operation;
};

// Field numbers: the keys of the record's option set, the field lists and
// the PDU log names. 1 to 31 are the positions of a 5x operation's fields.
enum ucp_field_no_t : int {
    UCP_FIELD_ADC = 1,
    UCP_FIELD_OADC = 2,
    UCP_FIELD_AC = 3,
    UCP_FIELD_NRQ = 4,
    UCP_FIELD_NADC = 5,
    UCP_FIELD_NT = 6,
    UCP_FIELD_NPID = 7,
    UCP_FIELD_LRQ = 8,
    UCP_FIELD_LRAD = 9,
    UCP_FIELD_LPID = 10,
    UCP_FIELD_DD = 11,
    UCP_FIELD_DDT = 12,
    UCP_FIELD_VP = 13,
    UCP_FIELD_RPID = 14,
    UCP_FIELD_SCTS = 15,
    UCP_FIELD_DST = 16,
    UCP_FIELD_RSN = 17,
    UCP_FIELD_DSCTS = 18,
    UCP_FIELD_MT = 19,
    UCP_FIELD_NB = 20,
    UCP_FIELD_MSG = 21,
    UCP_FIELD_MMS = 22,
    UCP_FIELD_PR = 23,
    UCP_FIELD_DCS = 24,
    UCP_FIELD_MCLS = 25,
    UCP_FIELD_RPI = 26,
    UCP_FIELD_CPG = 27,
    UCP_FIELD_RPLY = 28,
    UCP_FIELD_OTOA = 29,
    UCP_FIELD_HPLMN = 30,
    UCP_FIELD_XSER = 31,
    UCP_FIELD_MVP = 32,
    UCP_FIELD_EC = 33,
    UCP_FIELD_SM = 34,
    UCP_FIELD_OTON = 35,
    UCP_FIELD_ONPI = 36,
    UCP_FIELD_STYP = 37,
    UCP_FIELD_PWD = 38,
    UCP_FIELD_NPWD = 39,
    UCP_FIELD_VERS = 40,
    UCP_FIELD_LADC = 41,
    UCP_FIELD_LTON = 42,
    UCP_FIELD_LNPI = 43,
    UCP_FIELD_OPID = 44,
    UCP_FIELD_RES1 = 45,
    UCP_FIELD_RES2 = 46,
    UCP_FIELD_ACK = 98,     // reader only: the ACK/NACK field of a result
    UCP_FIELD_ACK_SM = 99,  // reader only: an ACK's SM, ADC ":" SCTS
};

// One UCP operation or result. Lives in its caller and owns its buffers;
// field_msg and data point into the record itself, hence not copyable.
struct ucp_op_t {
    ucp_header_t header;
    hux_oh_t oh;  // received fields without a slot, keyed by field number
    char a_or_n;
    int field_dd;
    int field_dst;
    int field_ec;
    int field_lrq;
    int field_mcls;
    int field_mt;
    int field_nb;  // written only
    int field_nt;
    int field_nrq;
    int field_opid;  // written only
    int field_pr;
    int field_styp;
    vbuf_t field_ac;
    vbuf_t field_adc;
    vbuf_t field_ddt;
    vbuf_t field_dscts;
    vbuf_t field_hplmn;
    vbuf_t field_lpid;
    vbuf_t field_lrad;
    vbuf_t field_msg;  // over msg_buf
    vbuf_t field_mvp;
    vbuf_t field_nadc;
    vbuf_t field_npid;
    vbuf_t field_oadc;
    vbuf_t field_onpi;  // written only
    vbuf_t field_otoa;
    vbuf_t field_oton;  // written only
    vbuf_t field_pwd;
    vbuf_t field_rpi;  // written only
    vbuf_t field_rpid;
    vbuf_t field_rsn;
    vbuf_t field_scts;
    vbuf_t field_sm;
    vbuf_t field_vers;  // written only
    vbuf_t field_vp;
    vbuf_t field_xser;
    vbuf_t data;  // over data_buf: field data being encoded, or the body read
    char data_buf[UCP_INLINE_SIZE];
    char msg_buf[UCP_INLINE_SIZE];

    ucp_op_t() = default;
    ucp_op_t(const ucp_op_t &) = delete;
    ucp_op_t &operator=(const ucp_op_t &) = delete;
};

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

// ---- record ----
void ucp_op_init(ucp_op_t *op);
// Reusable again: every value back to its start (NB to 0), storage kept,
// the header as it was.
void ucp_op_clear(ucp_op_t *op);
void ucp_op_destroy(ucp_op_t *ucp_op);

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
