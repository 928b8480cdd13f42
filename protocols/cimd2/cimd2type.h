// CIMD2 frames, plain and SMSCI: the operation record, the encoder that frames
// a record and the reader that takes one frame off a connection into a record.
#pragma once

#include "connector.h"
#include "connectorresp.h"
#include "hux.h"
#include "vbuftype.h"

struct deadline_t;

constexpr char CIMD2_STX = 0x02;
constexpr char CIMD2_ETX = 0x03;
constexpr char CIMD2_SMSCI_START = '<';
// A plain header: two operation digits, ":", three packet-number digits, TAB.
constexpr int CIMD2_HEADER_LEN = 7;
// Longest SMSCI header before its TAB, and longest parameter part before
// ETX (CR under SMSCI), that a peer may send.
constexpr int CIMD2_MAX_SMSCI_HEADER = 64;
constexpr int CIMD2_MAX_DATA = 64 * 1024;
// Longest parameter number the reader takes.
constexpr int CIMD2_MAX_KEY_DIGITS = 6;

enum cimd2_op_no_t : int {
    CIMD2_OP_LOGIN = 1,
    CIMD2_OP_LOGOUT = 2,
    CIMD2_OP_SUBMIT_MESSAGE = 3,
    CIMD2_OP_ENQUIRE_MESSAGE_STATUS = 4,
    CIMD2_OP_DELIVERY_REQUEST = 5,
    CIMD2_OP_CANCEL_MESSAGE = 6,
    CIMD2_OP_SET = 8,
    CIMD2_OP_GET = 9,
    CIMD2_OP_DELIVER_MESSAGE = 20,
    CIMD2_OP_DELIVER_STATUS_REPORT = 23,
    CIMD2_OP_ALIVE = 40,
    CIMD2_OP_LOGIN_RESP = 51,
    CIMD2_OP_LOGOUT_RESP = 52,
    CIMD2_OP_SUBMIT_MESSAGE_RESP = 53,
    CIMD2_OP_ENQUIRE_MESSAGE_STATUS_RESP = 54,
    CIMD2_OP_DELIVERY_REQUEST_RESP = 55,
    CIMD2_OP_CANCEL_MESSAGE_RESP = 56,
    CIMD2_OP_SET_RESP = 58,
    CIMD2_OP_GET_RESP = 59,
    CIMD2_OP_DELIVER_MESSAGE_RESP = 70,
    CIMD2_OP_DELIVER_STATUS_REPORT_RESPONSE = 73,
    CIMD2_OP_ALIVE_RESPONSE = 90,
    CIMD2_OP_GENERAL_ERROR_RESPONSE = 98,
    CIMD2_OP_NACK = 99,
};

enum cimd2_field_no_t : int {
    CIMD2_FIELD_USERIDENTITY = 10,
    CIMD2_FIELD_PASSWORD = 11,
    CIMD2_FIELD_DESTADDR = 21,
    CIMD2_FIELD_ORIGADDR = 23,
    CIMD2_FIELD_ORIGADDRALPHANUM = 27,
    CIMD2_FIELD_ORIGVISITEDMSCADDR = 28,
    CIMD2_FIELD_DCS = 30,
    CIMD2_FIELD_UDH = 32,
    CIMD2_FIELD_USERDATA = 33,
    CIMD2_FIELD_USERDATABINARY = 34,
    CIMD2_FIELD_TRANSPORTTYPE = 41,
    CIMD2_FIELD_MSGTYPE = 42,
    CIMD2_FIELD_MMS = 44,
    CIMD2_FIELD_OPERATIONTIMER = 45,
    CIMD2_FIELD_VPREL = 50,
    CIMD2_FIELD_VPABS = 51,
    CIMD2_FIELD_PROTOCOLID = 52,
    CIMD2_FIELD_DELTIMEREL = 53,
    CIMD2_FIELD_DELTIMEABS = 54,
    CIMD2_FIELD_REPLYPATH = 55,
    CIMD2_FIELD_STATUSREPORTREQ = 56,
    CIMD2_FIELD_CANCELENABLED = 58,
    CIMD2_FIELD_CANCELMODE = 59,
    CIMD2_FIELD_SCTS = 60,
    CIMD2_FIELD_STATUSCODE = 61,
    CIMD2_FIELD_STATUSERRORCODE = 62,
    CIMD2_FIELD_DISCHARGETIME = 63,
    CIMD2_FIELD_TARIFFCLASS = 64,
    CIMD2_FIELD_SERVICEDESCRIPTION = 65,
    CIMD2_FIELD_MESSAGECOUNT = 66,
    CIMD2_FIELD_PRIORITY = 67,
    CIMD2_FIELD_DLRMODE = 68,
    CIMD2_FIELD_GETPARAMETER = 500,
    CIMD2_FIELD_MCTIME = 501,
    CIMD2_FIELD_ERRORCODE = 900,
    CIMD2_FIELD_ERRORTEXT = 901,
};

enum cimd2_parse_state_t {
    STATE_READ_KEY = 0,
    STATE_READ_VALUE = 1,
    STATE_READ_CHECKSUM = 2,
};

struct cimd2_header_t {
    int trn;  // packet number
    cimd2_op_no_t operation;
};

// One CIMD2 operation, request or response. Lives in its caller and owns its
// buffers; three of them point into the record itself, hence not copyable.
struct cimd2_op_t {
    cimd2_header_t header;
    hux_oh_t oh;  // received parameters without a field, keyed by number
    int field_cancelmode;
    int field_dcs;
    int field_deltimerel;
    int field_dlrmode;
    int field_errorcode;
    int field_messagecount;  // written only
    int field_priority;
    int field_protocolid;
    int field_replypath;
    int field_service_description;
    int field_statuscode;
    int field_statuserrorcode;
    int field_status_report_req;
    int field_tariff_class;
    int field_vprel;
    vbuf_t field_deltimeabs;
    vbuf_t field_destaddr;
    vbuf_t field_dischargetime;
    vbuf_t field_errortext;
    vbuf_t field_origaddr;
    vbuf_t field_origaddr_alphanum;
    vbuf_t field_password;
    vbuf_t field_scts;
    vbuf_t field_udh;  // hexadecimal text
    vbuf_t field_userdata;
    vbuf_t field_userdata_binary;  // hexadecimal text
    vbuf_t field_useridentity;
    vbuf_t field_vpabs;
    vbuf_t data;  // raw parameter bytes of a received frame
    char userdata_buf[256];
    char userdata_binary_buf[256];
    char data_buf[1024];

    cimd2_op_t() = default;
    cimd2_op_t(const cimd2_op_t &) = delete;
    cimd2_op_t &operator=(const cimd2_op_t &) = delete;
};

// Parameter numbers whose option values print in hexadecimal.
extern const int cimd2_binaryfields[];

// ---- record ----
void cimd2_op_init(cimd2_op_t *op);
// Releases the option set and every buffer; initialise again before reuse.
void cimd2_op_clear(cimd2_op_t *op);
// Scope-exit form: clears *p's record and sets *p to NULL.
void cimd2_op_clear_ptr(cimd2_op_t **p);
const char *cimd2_opname(int op);
const char *cimd2_fieldname(int field);

// ---- parameter writers: number (3 digits at least), ":", value, TAB ----
void cimd2_add_field2(vbuf_t *buf, int no, const char *data, int len);
void cimd2_add_field_vbuf(vbuf_t *buf, int no, const vbuf_t *value);
void cimd2_add_hexfield(vbuf_t *buf, int no, const void *data, int len);
void cimd2_add_fieldint(vbuf_t *buf, int no, int value);
void cimd2_add_fieldint_above(vbuf_t *buf, int no, int val, int too_low);

// ---- body encoders: the operation's parameters, appended to buf ----
void cimd2_encode_login(const cimd2_op_t *op, vbuf_t *buf);
void cimd2_encode_submit_message(const cimd2_op_t *op, vbuf_t *buf);
void cimd2_encode_enquire(const cimd2_op_t *op, vbuf_t *buf);
void cimd2_encode_delivery_request(const cimd2_op_t *op, vbuf_t *buf);
void cimd2_encode_cancel_message(const cimd2_op_t *op, vbuf_t *buf);
void cimd2_encode_deliver_message(const cimd2_op_t *op, vbuf_t *buf);
void cimd2_encode_deliver_dlr(const cimd2_op_t *op, vbuf_t *buf);
void cimd2_encode_login_resp(const cimd2_op_t *op, vbuf_t *buf);
void cimd2_encode_submit_message_resp(const cimd2_op_t *op, vbuf_t *buf);
void cimd2_encode_enquire_resp(const cimd2_op_t *op, vbuf_t *buf);
void cimd2_encode_delivery_request_resp(const cimd2_op_t *op, vbuf_t *buf);
void cimd2_encode_cancel_message_resp(const cimd2_op_t *op, vbuf_t *buf);
void cimd2_encode_deliver_message_resp(const cimd2_op_t *op, vbuf_t *buf);

// One whole frame appended to buf; 0, or -1 when a value the operation writes
// holds TAB, STX or ETX (CR or LF too under SMSCI), buf then as it was.
int cimd2_encode_pdu(const cimd2_op_t *op, vbuf_t *buf, subprotocol_t subprotocol);

// ---- reading: 0, or negative (the handle's own result, -1 for a short
// header, an overlong part or a bad parameter part) ----
int cimd2_read_operation(const connectorchild_t *cc, cimd2_op_t *op, const deadline_t *deadline);
int cimd2_read_header(const connectorchild_t *cc, cimd2_op_t *op, const deadline_t *deadline);
int cimd2_parse_header(const connectorchild_t *cc, cimd2_op_t *op, const char *text, int len);
int cimd2_read_data(const connectorchild_t *cc, vbuf_t *buf, const deadline_t *deadline);
int cimd2_parse_data(const connectorchild_t *cc, cimd2_op_t *op);
void cimd2_set_field(cimd2_op_t *op, int key, slice_t value);
// The text of the last parameter numbered key in a parsed record's raw
// parameter part, as cimd2_set_field got it; false when there is none.
bool cimd2_param_text(const cimd2_op_t *op, int key, slice_t *value);

// ---- PDU log line ----
void cimd2_pdudump(const connectorchild_t *cc, const cimd2_op_t *op, int incoming);
void cimd2_pdudump_int(vbuf_t *out, int value, int field, int threshold);
void cimd2_pdudump_vbuf(vbuf_t *out, const vbuf_t *value, int field, int flag);

// ---------------------------------------------------------------- driver
struct connectorthread_t;
struct oppending_t;
struct qepdu_t;
struct QE;

// One outgoing operation being built: the record and the message it carries
// (NULL for session operations and responses). Embeds buffers over its own
// storage: not copyable.
struct cimd2_build_arg_t {
    cimd2_op_t op;
    qepdu_t *qepdu;

    cimd2_build_arg_t() = default;
    cimd2_build_arg_t(const cimd2_build_arg_t &) = delete;
    cimd2_build_arg_t &operator=(const cimd2_build_arg_t &) = delete;
};

// 0 when the operation is ready to send, else the result that aborts it.
typedef int (*cimd2_build_op_t)(connectorthread_t *ct, cimd2_build_arg_t *arg);

// Refusals of the builders: an address that cannot go on the wire, an empty
// message.
constexpr int CIMD2_REFUSED_DESTADDR = 8;
constexpr int CIMD2_REFUSED_SOURCEADDR = 9;
constexpr int CIMD2_REFUSED_MESSAGE = 11;

// Zeroes the argument and initialises its record.
void cimd2_build_arg_init(cimd2_build_arg_t *arg);
void cimd2_build_arg_destroy(cimd2_build_arg_t *arg);

// ---- builders ----
int cimd2_build_login(connectorthread_t *ct, cimd2_build_arg_t *arg);
int cimd2_build_logout(connectorthread_t *ct, cimd2_build_arg_t *arg);
int cimd2_build_alive(connectorthread_t *ct, cimd2_build_arg_t *arg);
int cimd2_build_delivery_request(connectorthread_t *ct, cimd2_build_arg_t *arg);
int cimd2_build_submit(connectorthread_t *ct, cimd2_build_arg_t *arg);
int cimd2_build_deliver(connectorthread_t *ct, cimd2_build_arg_t *arg);
int cimd2_build_deliver_dlr(connectorthread_t *ct, cimd2_build_arg_t *arg);
int cimd2_build_cancel_message(connectorthread_t *ct, cimd2_build_arg_t *arg);
int cimd2_build_enquire(connectorthread_t *ct, cimd2_build_arg_t *arg);

int cimd2_reject_if_empty(connectorthread_t *ct, cimd2_build_arg_t *arg);
void cimd2_set_sourceaddr(connector_t *connector, cimd2_build_arg_t *arg);
void cimd2_set_userdata(connectorthread_t *ct, cimd2_build_arg_t *arg);
// Sets the error code; the text only while none is set. Bytes that would end
// a value or a frame go out as blanks.
void cimd2_add_error(cimd2_op_t *op, int errorcode, const char *text);
int cimd2_statusfromhux(int status);
int cimd2_statustohux(int status);
// 1 when every value the operation writes can go on the wire under the
// subprotocol (no TAB, STX, ETX; nor CR, LF under SMSCI).
int cimd2_op_fits(const cimd2_op_t *op, subprotocol_t subprotocol);

// ---- session ----
// The operation number a message goes out as, and its builder.
int cimd2_select_send_opno(int smscop, int msgtype, int connectortype);
cimd2_build_op_t cimd2_select_send_op(int smscop, int msgtype, int connectortype);
// func_send: takes *qepdu (set to NULL). 0 written or queued; 8, 9 or 11
// refused; else the write's negative result.
int cimd2_send(connectorthread_t *ct, qepdu_t **qepdu);
int cimd2_op_login(connectorthread_t *ct, QE *qe);
int cimd2_op_logout(connectorthread_t *ct);
int cimd2_op_keepalive(connectorthread_t *ct);
void cimd2_op_pollreceive(connectorthread_t *ct, void *arg);
int cimd2_push_op(connectorthread_t *ct, cimd2_build_op_t builder, cimd2_build_arg_t *arg);
void cimd2_push_response(connectorthread_t *ct, cimd2_build_arg_t *arg);
int cimd2_push_buf(connectorthread_t *ct, cimd2_build_arg_t *arg, oppending_t *pending);
// Every byte of a written value that cannot go on the wire becomes a blank.
void cimd2_op_blank_unsendable(cimd2_op_t *op, subprotocol_t subprotocol);

// ---- incoming ----
// Installs the driver's hooks into the connector's table.
void cimd2_func_setup(connector_t *connector);
struct client_engine_t;
// What the gateway clients register to speak CIMD2: the hooks and relative
// validity periods, no log-on.
extern const client_engine_t cimd2_client_engine;
// func_readoperation: reads one operation and dispatches it; the read's result.
int cimd2_readop(connectorthread_t *ct, const deadline_t *deadline);
struct pbuf_t;
// Dispatches one received operation; proftext (or NULL) collects the
// profiling text.
void cimd2_process(connectorthread_t *ct, cimd2_op_t *op, vbuf_t *proftext);
void cimd2_handle_submit(connectorthread_t *ct, cimd2_op_t *op, connectorresp_t *resp, int isdeliver);
void cimd2_handle_enquire_message_status(connectorthread_t *ct, cimd2_op_t *op, connectorresp_t *resp);
void cimd2_build_enquire_reply(connectorchild_t *cc, cimd2_op_t *op, connectorresp_t *resp, pbuf_t *entries,
                               pbuf_t *forwarded);
void cimd2_handle_enquire_message_status_resp(connectorchild_t *cc, cimd2_op_t *op);
void cimd2_handle_delivery_request(connectorthread_t *ct, cimd2_op_t *op, connectorresp_t *resp);
void cimd2_handle_cancel_message(connectorthread_t *ct, cimd2_op_t *op, connectorresp_t *resp);
void cimd2_do_cancel(connectorchild_t *cc, const vbuf_t *destaddr, slice_t scts);
void cimd2_handle_dlr(connectorchild_t *cc, cimd2_op_t *op);
