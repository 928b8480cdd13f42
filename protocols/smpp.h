// SMPP 3.3, 3.4 and 5.0 PDUs: the operation record, the encoders, the
// reader and body decoder, and the PDU log line writer.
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
#include "vbuftype.h"

struct connectorchild_t;

// Command ids (responses have bit 31 set).
enum smpp_command_t : uint32_t {
    SMPP_GENERIC_NACK = 0x80000000u,
    SMPP_BIND_RECEIVER = 0x00000001u,
    SMPP_BIND_TRANSMITTER = 0x00000002u,
    SMPP_QUERY_SM = 0x00000003u,
    SMPP_SUBMIT_SM = 0x00000004u,
    SMPP_DELIVER_SM = 0x00000005u,
    SMPP_UNBIND = 0x00000006u,
    SMPP_REPLACE_SM = 0x00000007u,
    SMPP_CANCEL_SM = 0x00000008u,
    SMPP_BIND_TRANSCEIVER = 0x00000009u,
    SMPP_OUTBIND = 0x0000000Bu,
    SMPP_ENQUIRE_LINK = 0x00000015u,
    SMPP_SUBMIT_MULTI = 0x00000021u,
    SMPP_ALERT_NOTIFICATION = 0x00000102u,
    SMPP_DATA_SM = 0x00000103u,
    SMPP_RESP = 0x80000000u,
    SMPP_BIND_RECEIVER_RESP = 0x80000001u,
    SMPP_BIND_TRANSMITTER_RESP = 0x80000002u,
    SMPP_QUERY_SM_RESP = 0x80000003u,
    SMPP_SUBMIT_SM_RESP = 0x80000004u,
    SMPP_DELIVER_SM_RESP = 0x80000005u,
    SMPP_UNBIND_RESP = 0x80000006u,
    SMPP_REPLACE_SM_RESP = 0x80000007u,
    SMPP_CANCEL_SM_RESP = 0x80000008u,
    SMPP_BIND_TRANSCEIVER_RESP = 0x80000009u,
    SMPP_ENQUIRE_LINK_RESP = 0x80000015u,
    SMPP_SUBMIT_MULTI_RESP = 0x80000021u,
    SMPP_DATA_SM_RESP = 0x80000103u,
};

// Field numbers: a TLV by its tag, a mandatory field 0x10000 plus an index.
enum smpp_field_t : int {
    SMPP_TLV_DEST_ADDR_SUBUNIT = 0x0005,
    SMPP_TLV_DEST_NETWORK_TYPE = 0x0006,
    SMPP_TLV_SOURCE_NETWORK_TYPE = 0x000E,
    SMPP_TLV_QOS_TIME_TO_LIVE = 0x0017,
    SMPP_TLV_PAYLOAD_TYPE = 0x0019,
    SMPP_TLV_ADDITIONAL_STATUS_INFO_TEXT = 0x001D,
    SMPP_TLV_RECEIPTED_MESSAGE_ID = 0x001E,
    SMPP_TLV_PRIVACY_INDICATOR = 0x0201,
    SMPP_TLV_SOURCE_SUBADDRESS = 0x0202,
    SMPP_TLV_DEST_SUBADDRESS = 0x0203,
    SMPP_TLV_USER_MESSAGE_REFERENCE = 0x0204,
    SMPP_TLV_USER_RESPONSE_CODE = 0x0205,
    SMPP_TLV_SOURCE_PORT = 0x020A,
    SMPP_TLV_DESTINATION_PORT = 0x020B,
    SMPP_TLV_SAR_MSG_REF_NUM = 0x020C,
    SMPP_TLV_LANGUAGE_INDICATOR = 0x020D,
    SMPP_TLV_SAR_TOTAL_SEGMENTS = 0x020E,
    SMPP_TLV_SAR_SEGMENT_SEQNUM = 0x020F,
    SMPP_TLV_SC_INTERFACE_VERSION = 0x0210,
    SMPP_TLV_CALLBACK_NUM_ATAG = 0x0303,
    SMPP_TLV_CALLBACK_NUM = 0x0381,
    SMPP_TLV_SET_DPF = 0x0421,
    SMPP_TLV_NETWORK_ERROR_CODE = 0x0423,
    SMPP_TLV_MESSAGE_PAYLOAD = 0x0424,
    SMPP_TLV_MORE_MESSAGES_TO_SEND = 0x0426,
    SMPP_TLV_MESSAGE_STATE = 0x0427,
    SMPP_TLV_USSD_SERVICE_OP = 0x0501,
    SMPP_TLV_BILLING_IDENTIFICATION = 0x060B,
    SMPP_TLV_ITS_SESSION_INFO = 0x1383,

    SMPP_FIELD_SYSTEM_ID = 0x10001,
    SMPP_FIELD_PASSWORD = 0x10002,
    SMPP_FIELD_SYSTEM_TYPE = 0x10003,
    SMPP_FIELD_INTERFACE_VERSION = 0x10004,
    SMPP_FIELD_ADDR_TON = 0x10005,
    SMPP_FIELD_SOURCE_ADDR_TON = 0x10006,
    SMPP_FIELD_DEST_ADDR_TON = 0x10007,
    SMPP_FIELD_ESME_ADDR_TON = 0x10008,
    SMPP_FIELD_ADDR_NPI = 0x10009,
    SMPP_FIELD_SOURCE_ADDR_NPI = 0x1000A,
    SMPP_FIELD_DEST_ADDR_NPI = 0x1000B,
    SMPP_FIELD_ESME_ADDR_NPI = 0x1000C,
    SMPP_FIELD_ADDRESS_RANGE = 0x1000D,
    SMPP_FIELD_SOURCE_ADDR = 0x1000E,
    SMPP_FIELD_DESTINATION_ADDR = 0x1000F,
    SMPP_FIELD_ESME_ADDR = 0x10020,
    SMPP_FIELD_SERVICE_TYPE = 0x10021,
    SMPP_FIELD_ESM_CLASS = 0x10022,
    SMPP_FIELD_PROTOCOL_ID = 0x10023,
    SMPP_FIELD_PRIORITY_FLAG = 0x10024,
    SMPP_FIELD_SCHEDULE_DELIVERY_TIME = 0x10025,
    SMPP_FIELD_VALIDITY_PERIOD = 0x10026,
    SMPP_FIELD_REGISTERED_DELIVERY = 0x10027,
    SMPP_FIELD_REPLACE_IF_PRESENT_FLAG = 0x10028,
    SMPP_FIELD_DATA_CODING = 0x10029,
    SMPP_FIELD_SM_DEFAULT_MSG_ID = 0x1002A,
    SMPP_FIELD_SM_LENGTH = 0x1002B,
    SMPP_FIELD_SHORT_MESSAGE = 0x1002C,
    SMPP_FIELD_MESSAGE_ID = 0x1002D,
    SMPP_FIELD_NUMBER_OF_DESTS = 0x1002E,
    SMPP_FIELD_DEST_FLAG = 0x1002F,
    SMPP_FIELD_NO_UNSUCCESS = 0x10030,
    SMPP_FIELD_DL_NAME = 0x10031,
    SMPP_FIELD_MESSAGE_STATE = 0x10032,
    SMPP_FIELD_FINAL_DATE = 0x10033,
    SMPP_FIELD_ERROR_CODE = 0x10034,
    SMPP_FIELD_SOURCEADDR_READABLE = 0x1001000E,
};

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

struct smpp_header_t {
    int datalen;  // body length: command_length - 16
    uint32_t command_id;
    int command_status;
    int trn;  // sequence_number
};

// One SMPP PDU, request or response. Its buffers lie on its own storage:
// not copyable.
struct smpp_op_t {
    smpp_header_t header;
    hux_oh_t oh;
    vbuf_t data;
    hux_addrton_t addr_ton;
    hux_addrnpi_t addr_npi;
    int data_coding;
    int dest_addr_subunit;
    hux_addrnpi_t destaddrnpi;
    hux_addrton_t destaddrton;
    int destport;
    int error_code;
    int esm_class;
    int interface_version;  // the wire byte: 0x33, 0x34, 0x50
    int message_state;
    int message_state2;
    int more_messages_to_send;
    int priority_flag;
    int protocol_id;
    int qos_time_to_live;
    int registered_delivery;
    int replace_if_present;
    int sar_msg_ref_num;
    int sar_segment_seqnum;
    int sar_total_segments;
    int sc_interface_version;
    int sm_default_msg_id;
    int sm_length;
    hux_addrnpi_t sourceaddrnpi;
    hux_addrton_t sourceaddrton;
    int source_network_type;
    int sourceport;
    int user_message_reference;
    vbuf_t address_range;
    vbuf_t billing_id;
    vbuf_t destaddr;
    vbuf_t dest_sub_address;
    vbuf_t its_session_info;
    vbuf_t messageid;
    vbuf_t message_payload;
    vbuf_t network_error_code;
    vbuf_t password;
    vbuf_t receipted_message_id;
    vbuf_t schedule_delivery_time;
    vbuf_t service_type;
    vbuf_t shortmessage;
    vbuf_t additional_status_info_text;
    vbuf_t source_sub_address;
    vbuf_t sourceaddr;
    vbuf_t sourceaddr_readable;
    vbuf_t system_id;
    vbuf_t system_type;
    vbuf_t validity_period;
    char data_buf[512];
    char message_buf[256];
    char payload_buf[256];

    smpp_op_t() = default;
    smpp_op_t(const smpp_op_t &) = delete;
    smpp_op_t &operator=(const smpp_op_t &) = delete;
};

// ---- life cycle ----
void smpp_op_init(smpp_op_t *op);
// Back to the initial values for reuse; keeps the header and the storage.
void smpp_op_clear(smpp_op_t *op);
// Frees the option set and every buffer.
void smpp_op_destroy(smpp_op_t *op);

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
