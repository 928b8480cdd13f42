// The SMPP operation record: one PDU, request or response, as the engine
// and the connection working record hold it, with the command ids and the
// field numbers that key its option set.
#pragma once

#include <cstdint>

#include "hux.h"
#include "vbuftype.h"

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
    // SMPP_RESP is bit 31 alone; OR it with a request id to get that request's response, e.g.
    // SMPP_SUBMIT_SM 0x4 | 0x80000000 gives SMPP_SUBMIT_SM_RESP 0x80000004. It has the same value
    // as SMPP_GENERIC_NACK, the response bit with command 0.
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
    // Every TLV tag here is below 0x10000, the largest being 0x1383, so a tag never equals a
    // mandatory-field number in the same option set.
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

    // Mandatory fields are 0x10000 plus an index, e.g. system_id with index 1 gives 0x10001.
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
    // Equals SMPP_FIELD_SOURCE_ADDR with bit 28 set. That puts it above every TLV tag and every
    // 0x10000-based number, so it matches no wire field.
    SMPP_FIELD_SOURCEADDR_READABLE = 0x1001000E,
};

struct smpp_header_t {
    int datalen;  // body length: command_length - 16
    // Takes the smpp_command_t values, with bit 31 telling a response from a request.
    uint32_t command_id;
    int command_status;
    int trn;  // sequence_number
};

// One SMPP PDU, request or response. Its buffers lie on its own storage:
// not copyable.
struct smpp_op_t {
    // Zeroed by smpp_op_init only; smpp_op_clear keeps it.
    smpp_header_t header;
    // Set up with hux_oh_init, emptied by clear and released by destroy.
    hux_oh_t oh;
    // Starts over data_buf, as shortmessage starts over message_buf and message_payload over
    // payload_buf.
    vbuf_t data;
    // The NOT_SET start values keep an address type or plan that was never given apart from any
    // real one.
    hux_addrton_t addr_ton;
    hux_addrnpi_t addr_npi;
    // The start value of each number is set in init_numbers; data_coding starts at -1.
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
    // Starts at INT_MIN, where the other optional ints start at -1 or 0.
    int qos_time_to_live;
    int registered_delivery;
    int replace_if_present;
    int sar_msg_ref_num;
    int sar_segment_seqnum;
    int sar_total_segments;
    int sc_interface_version;
    int sm_default_msg_id;
    // Starts at -1 and is kept apart from the length of shortmessage.
    int sm_length;
    hux_addrnpi_t sourceaddrnpi;
    hux_addrton_t sourceaddrton;
    int source_network_type;
    int sourceport;
    int user_message_reference;
    // Every text from here on, except message_payload and shortmessage, is listed in plain_texts;
    // a new vbuf_t field needs an entry there, or init, clear and destroy will skip it.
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
    // data_buf holds 512 bytes, and message_buf and payload_buf 256 each.
    char data_buf[512];
    char message_buf[256];
    char payload_buf[256];

    // Gives no start values of its own; smpp_op_init sets them.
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
