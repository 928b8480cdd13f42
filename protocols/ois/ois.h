// OIS PDUs: the operation record, the encoder, the reader with its
// per-operation parameter tables, and the PDU log line writer.
//
// Wire form (little-endian): trn (4), result (1: 0 request, 1 response),
// operation (1), two zero bytes, body length (2), then the body.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "deadline.h"
#include "hux.h"
#include "vbuftype.h"

struct connectorchild_t;

constexpr int OIS_HEADER_LEN = 10;
// A response's code is its request's plus this.
constexpr int OIS_RESPONSE_OFFSET = 100;
// Wire limits: a length byte covers texts and (with TON and NPI) addresses;
// user names are cut at 16; time fields are exactly 14 bytes.
constexpr int OIS_MAX_TEXT = 255;
constexpr int OIS_MAX_ADDRESS = 253;
constexpr int OIS_MAX_USERNAME = 16;
constexpr int OIS_TIME_LEN = 14;
constexpr int OIS_MAX_BODY = 0xFFFF;

enum ois_opcode_t : int {
    OIS_SUBMITSM = 0,
    OIS_DELETESM = 1,
    OIS_REPLACESM = 2,
    OIS_DELETEALLSM = 3,
    OIS_STATUSREPORT = 4,
    OIS_ENQUIRESM = 5,
    OIS_CANCELSTATUSREPORT = 6,
    OIS_ALERTREQUEST = 7,
    OIS_ALERTSME = 8,
    OIS_DELIVERSM = 9,
    OIS_GETSUBINFO = 10,
    OIS_RETRIEVEREQUEST = 11,
    OIS_LOGIN = 13,
    OIS_UPDATESM = 14,
    OIS_EXTSUBMITSM = 15,
    OIS_EXTSTATUSREPORT = 16,
    OIS_SUBMITSM_RESP = 100,
    OIS_DELIVERSM_RESP = 109,
    OIS_LOGIN_RESP = 113,
    OIS_EXTSUBMITSM_RESP = 115,
};

// Parameter keys (names: ois_fieldname); key 0 is read and not stored.
enum ois_key_t : int {
    OIS_KEY_NONE = 0,
    OIS_KEY_ACCEPTTIME = 1,
    OIS_KEY_ADDITIONALINFO = 2,
    OIS_KEY_DCS = 6,
    OIS_KEY_DUPMSGBEHAVIOR = 11,
    OIS_KEY_INVOKETIME = 15,
    OIS_KEY_MSISDN = 19,
    OIS_KEY_OPTIONALFIELDIND = 24,
    OIS_KEY_ORIGADDR = 25,
    OIS_KEY_PRIORITY = 27,
    OIS_KEY_PROTOCOLID = 28,
    OIS_KEY_RESULT = 30,
    OIS_KEY_SMTEXT = 40,
    OIS_KEY_SMTEXTSIZEC = 42,
    OIS_KEY_SMEREFNO = 43,
    OIS_KEY_SMSCREFNO = 45,
    OIS_KEY_STATUSREPORTREQ = 50,
    OIS_KEY_SUBLOGICALSMENUMBER = 51,
    OIS_KEY_SUBMISSIONOPTIONS = 52,
    OIS_KEY_VPABS = 54,
    OIS_KEY_VPREL = 55,
    OIS_KEY_VPTYPE = 56,
    OIS_KEY_USERNAME = 57,
    OIS_KEY_PASSWORD = 58,
    OIS_KEY_ORIGADDRTON = 65,
    OIS_KEY_ORIGADDRNPI = 66,
    OIS_KEY_DESTADDRTON = 67,
    OIS_KEY_DESTADDRNPI = 68,
};

// Kinds of a parameter table row.
enum ois_valuetype_t : int {
    OIS_TYPE_TEXT = 1,
    OIS_TYPE_NUMBER = 2,
    OIS_TYPE_ADDRESS = 3,
    OIS_TYPE_VALIDITY = 4,
    OIS_TYPE_SUBMIT_RESULT = 5,
};

struct ois_header_t {
    char result;     // 0 request, 1 response
    char operation;  // the code without the response offset
    // operation + 100 x result: the code for names, dispatch and logs; -1
    // until set. Held in an int: codes from the wire reach 355.
    int zuv_op;
    uint16_t datalen;
    uint32_t trn;
};

// One OIS PDU. Its buffers lie on its own storage: not copyable.
struct ois_op_t {
    ois_header_t header;
    int16_t additional_info;
    uint8_t dcs;
    hux_addrton_t dest_addr_ton;
    int16_t dest_addr_npi;
    uint8_t dup_msg_behavior;
    hux_addrton_t orig_addr_ton;
    int16_t orig_addr_npi;
    int32_t optional_field_ind;
    int8_t priority;
    int16_t protocol_id;
    int8_t result;
    int16_t sm_text_size_c;
    uint32_t smsc_ref_no;
    uint32_t sme_ref_no;
    int16_t status_report_request;
    int32_t sub_logical_sme_number;
    int16_t submission_options;
    uint8_t vp_relative;
    time_t vp_ts;
    uint8_t vp_type;
    hux_oh_t oh;
    vbuf_t accept_time;
    vbuf_t data;
    vbuf_t invoke_time;
    vbuf_t msisdn;
    vbuf_t orig_addr;
    vbuf_t username;
    vbuf_t password;
    vbuf_t sm_text;
    char data_buf[512];
    char msg_buf[512];

    ois_op_t() = default;
    ois_op_t(const ois_op_t &) = delete;
    ois_op_t &operator=(const ois_op_t &) = delete;
};

// One row of a parameter table; key -1 ends the table.
struct ois_param_t {
    int key;
    int valuetype;  // ois_valuetype_t
    int size;       // number: bytes; text: fixed length, -1 the previous value, 0 skipped
};

void ois_op_init(ois_op_t *op);
// Releases the option set and the texts: the record must be initialised again.
void ois_op_clear(ois_op_t *op);
const char *ois_opname(int code);

// ---- encoding ----
void ois_encode_pdu(ois_op_t *op, vbuf_t *out);
void ois_encode_int8(vbuf_t *out, int value);
void ois_encode_int16(vbuf_t *out, int value);
void ois_encode_int32(vbuf_t *out, uint32_t value);
void ois_encode_address(vbuf_t *out, const vbuf_t *address, uint8_t ton, uint8_t npi);
void ois_encode_header(const ois_op_t *op, vbuf_t *out);
void ois_encode_submit(ois_op_t *op);
void ois_encode_extsubmit(ois_op_t *op);
void ois_encode_deliver(ois_op_t *op);
void ois_encode_login(ois_op_t *op);
void ois_encode_submit_resp(ois_op_t *op);
void ois_encode_deliver_resp(ois_op_t *op);
void ois_encode_login_resp(ois_op_t *op);

// ---- reading and decoding ----
// Reads one PDU into an initialised record: 0, or a negative result.
int ois_read_operation(connectorchild_t *cc, ois_op_t *op, const deadline_t *deadline);
// Exactly size bytes: the count, or the read's negative result.
int ois_read(connectorchild_t *cc, char *ptr, int size, const deadline_t *deadline);
int ois_read_header(connectorchild_t *cc, ois_op_t *op, const deadline_t *deadline);
// 0, or -1 when the result byte is neither 0 nor 1.
int ois_parse_header(ois_header_t *header, const connectorchild_t *cc, const unsigned char *bytes);
int ois_parse_data(const connectorchild_t *cc, ois_op_t *op, const char *bytes);
// Walks the table: the last row's result, negative on failure.
int ois_parse_params(const ois_param_t *params, ois_op_t *op, const char *bytes, int length);
int ois_get_field(const char **cursor, int *left, ois_op_t *op, int key, int count, int size, int kind);
int ois_parse_address(const char *bytes, int length, ois_op_t *op, int tonkey, int npikey, int addrkey);
void ois_set_int(ois_op_t *op, int key, int value);
void ois_set_string(ois_op_t *op, int key, const char *bytes, int length);

// The parameter tables, by operation.
extern const ois_param_t ois_submit_params[];
extern const ois_param_t ois_deliver_params[];
extern const ois_param_t ois_login_params[];
extern const ois_param_t ois_submit_resp_params[];
extern const ois_param_t ois_deliver_resp_params[];
extern const ois_param_t ois_login_resp_params[];

// ---- PDU log line ----
void ois_pdudump(const connectorchild_t *cc, const ois_op_t *op, int incoming);
void ois_pdudump_int(vbuf_t *out, int value, int field, int threshold);
void ois_pdudump_vbuf(vbuf_t *out, const vbuf_t *value, int field, int flag);
const char *ois_fieldname(int field);
extern const int ois_binaryfields[];

// ---------------------------------------------------------------- driver
struct connector_t;
struct connectorthread_t;
struct connectorresp_t;
struct qepdu_t;
struct QE;
struct slice_t;

// Refusal of the builders: nothing to send.
constexpr int OIS_REFUSED_MESSAGE = 11;
// Password bytes of a LOGIN, filled with blanks.
constexpr int OIS_PASSWORD_LEN = 6;
// Longest address the driver puts in a PDU.
constexpr int OIS_DRIVER_MAX_ADDRESS = 18;

void ois_func_setup(connector_t *connector);
// func_login: a LOGIN when the connector has a user name, else bound at once.
int ois_login(connectorthread_t *ct, QE *qe);
int ois_op_login(connectorthread_t *ct, slice_t username);
// func_send: 0 or the push's result with *qepdu taken (set to NULL); 11 and
// -1 (an operation other than 1 and 2) leave the record with the caller.
int ois_send(connectorthread_t *ct, qepdu_t **qepdu);
int ois_op_submit_sm(connectorthread_t *ct, ois_op_t *op, qepdu_t *qepdu);
int ois_op_extsubmit_sm(connectorthread_t *ct, ois_op_t *op, qepdu_t *qepdu);
int ois_op_deliver_sm(connectorthread_t *ct, ois_op_t *op, qepdu_t *qepdu);
// Numbers a request, logs, frames and writes (or queues) one PDU; frees
// qepdu once written: the write's result.
int ois_push_op(connectorthread_t *ct, ois_op_t *op, qepdu_t *qepdu, int ismessage, int incoming);
int ois_readop(connectorthread_t *ct, const deadline_t *deadline);
int ois_process(connectorthread_t *ct, ois_op_t *op, vbuf_t *proftext);
void ois_handle_submit(connectorthread_t *ct, int code, ois_op_t *op, connectorresp_t *resp);
// The text of a received SUBMITSM or DELIVERSM (unpacked and unescaped for
// a DELIVERSM) with its leading header taken into qe when has_udh: 0, or
// result 3 for a septet count the octets cannot hold, a header longer than
// the text or one that does not parse.
int ois_received_text(const ois_op_t *op, int code, int has_udh, QE *qe, std::string *text, int *udhlen);

void ois_set_address(ois_op_t *op, connector_t *connector, QE *qe, int direction, const vbuf_t *address);
void ois_set_message(ois_op_t *op, const vbuf_t *header, const vbuf_t *text, int encode);
void ois_set_vp(ois_op_t *op, connector_t *connector, QE *qe);
int ois_calc_submissionoptions(const qepdu_t *qepdu);
// The escaped form of a text appended to out.
void ois_encode_message(vbuf_t *out, const vbuf_t *in);
// Undoes the escaping in place; the new length. An escape byte at the very
// end stands for itself.
int ois_decode_message(char *bytes, int len);
