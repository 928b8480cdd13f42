// The connectors under test, their connections (instances) and the run log.
#pragma once

#include <atomic>
#include <cstdint>

#include <nng/nng.h>

#include "cimd2type.h"
#include "connector.h"
#include "hux.h"
#include "mutex.h"
#include "ois.h"
#include "pbuf.h"
#include "smpp.h"
#include "ucp.h"
#include "vbuftype.h"

struct refobj_t;
struct url_t;

// The largest instance number a log line may name: the array of a
// connector's instances is indexed by it.
constexpr int INSTANCE_MAX_NO = 65535;
constexpr int INSTANCE_READ_BUFFER = 1024;
// The longest value a decoder collects; longer ones are cut.
constexpr int INSTANCE_MAX_VALUE = 1 << 20;

enum pdu_connector_type_t : int { C_TYPE_INCOMING = 0, C_TYPE_OUTGOING = 1 };

struct pdu_connector_t {
    vbuf_t name;
    refobj_t *url_obj;
    url_t *url;
    vbuf_t host;
    protocol_t protocol;
    subprotocol_t subprotocol;
    pdu_connector_type_t type;
    int redirected_to_wiretest;
    pbuf_t instances;
    nng_stream_listener *listener;

    pdu_connector_t() = default;
    pdu_connector_t(const pdu_connector_t &) = delete;
    pdu_connector_t &operator=(const pdu_connector_t &) = delete;
};

enum instance_state_t : int {
    INSTANCE_IDLE = 0,
    INSTANCE_CONNECTING = 1,
    INSTANCE_CONNECTED = 2,
    INSTANCE_DISCONNECTING = 3,
    INSTANCE_IGNORING = 4,
};

enum instance_parse_state_t : int {
    INSTANCE_HUX_WAIT_FOR_STX = 0,
    INSTANCE_HUX_READ_OPERATION = 1,
    INSTANCE_HUX_READ_KEY = 2,
    INSTANCE_HUX_READ_VALUE = 3,
    INSTANCE_SMPP_READ_HEADER = 10,
    INSTANCE_SMPP_READ_DATA = 11,
    INSTANCE_UCP_WAIT_FOR_STX = 20,
    INSTANCE_UCP_READ_VALUE = 21,
    INSTANCE_UCP_WAIT_FOR_ETX = 22,
    INSTANCE_CIMD2_WAIT_FOR_START = 30,
    INSTANCE_CIMD2_READ_OP = 31,
    INSTANCE_CIMD2_READ_TRN = 32,
    INSTANCE_CIMD2_READ_KEY = 33,
    INSTANCE_CIMD2_READ_VALUE = 34,
    INSTANCE_OIS_READ_HEADER = 40,
    INSTANCE_OIS_READ_OPREF = 41,
    INSTANCE_OIS_READ_MESSAGE_TYPE = 42,
    INSTANCE_OIS_READ_OPERATION = 43,
    INSTANCE_OIS_READ_UNUSED_HEADER_BYTES = 44,
    INSTANCE_OIS_READ_DATA_SIZE = 45,
    INSTANCE_OIS_READ_DATA = 46,
};

struct instance_t;
// A decoder: consumes bytes of data_read; 1 wants more bytes, 0 one PDU complete.
typedef int instance_parse_data_t(instance_t *instance);

// The UCP fields a decoder's field table names.
enum instance_field_t : int {
    FIELD_IGNORED = 0,
    FIELD_TRN,
    FIELD_LENGTH,
    FIELD_O_R,
    FIELD_OPERATION,
    FIELD_LADC,
    FIELD_LNPI,
    FIELD_LTON,
    FIELD_NPWD,
    FIELD_OADC,
    FIELD_ONPI,
    FIELD_OPID,
    FIELD_OTON,
    FIELD_PWD,
    FIELD_RES1,
    FIELD_STYP,
    FIELD_VERS,
    FIELD_AC,
    FIELD_ADC,
    FIELD_DD,
    FIELD_DDT,
    FIELD_DSCTS,
    FIELD_DST,
    FIELD_HPLMN,
    FIELD_LPID,
    FIELD_LRAD,
    FIELD_LRQ,
    FIELD_MCLS,
    FIELD_MMS,
    FIELD_MSG,
    FIELD_MT,
    FIELD_NADC,
    FIELD_NPID,
    FIELD_NRQ,
    FIELD_NT,
    FIELD_OTOA,
    FIELD_PR,
    FIELD_RPI,
    FIELD_RPID,
    FIELD_RSN,
    FIELD_SCTS,
    FIELD_VP,
    FIELD_XSER,
    FIELD_A_OR_N,
    FIELD_ADC_SCTS,
    FIELD_NACK,
    FIELD_EC,
    FIELD_SM,
    FIELD_ETX,
};

enum instance_ois_type_t : int {
    INSTANCE_OIS_STRING = 0,
    INSTANCE_OIS_NUMERIC = 1,
    INSTANCE_OIS_ADDRESS = 2,
    INSTANCE_OIS_VP = 3,
    INSTANCE_OIS_SUBMIT_RES = 4,
};

// One field of an OIS operation's table; key -1 ends a table.
struct instance_ois_param_t {
    int key;
    instance_ois_type_t valuetype;
    int size;  // bytes; -1: a text whose first byte gives its length
};

struct instance_t {
    pdu_connector_t *connector;
    mutex_t *lock;
    int no;
    instance_state_t state;
    nng_stream_dialer *dialer;
    nng_aio *aio;
    nng_aio *accept_aio;
    nng_aio *write_aio;
    nng_aio *read_aio;
    nng_stream *stream;
    vbuf_t data_read;
    instance_parse_data_t *data_parser;
    instance_parse_state_t parse_state;
    int parsed_operation;
    int parsed_key;
    vbuf_t parsed_value;
    hux_oh_t *parsed_hux_oh;
    int bytes_wanted;
    int bytes_read;
    int smpp_interface_version;
    smpp_op_t smpp_op;
    char smpp_buf[16];
    char read_buffer[INSTANCE_READ_BUFFER];
    vbuf_t write_buffer;
    instance_field_t next_field;
    int field_start;
    const instance_field_t *op_fields;
    ucp_op_t ucp_op;
    uint8_t ucp_checksum;
    uint32_t op_field_no;
    uint32_t actual_datalen;
    cimd2_op_t cimd2_op;
    vbuf_t cimd2_key;
    uint8_t cimd2_checksum;
    uint8_t cimd2_key_checksum;
    ois_op_t ois_op;
    int field_length;
    const instance_ois_param_t *ois_fields;
    uint8_t sm_text_size_o;
    // The receive chain: set when one PDU was completed; the monotonic
    // millisecond at which the chain gives up.
    int pdu_complete;
    int64_t io_deadline_ms;
    int read_pending;  // a receive of the chain is under way

    instance_t() = default;
    instance_t(const instance_t &) = delete;
    instance_t &operator=(const instance_t &) = delete;
};

// ---- run log and process-wide state of the replay ----
extern int verbosity;
// Cleared by any failure; read by main for the exit status.
extern std::atomic<int> all_ok;
// Where prlog writes (standard error unless a test redirects it).
extern FILE *prlog_stream;
void prlog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A password value as the run log shows it: "*" while hide_passwords is set.
const char *prlog_password(const char *value);

// The connectors of the configuration that take part (owned).
extern pbuf_t *pdu_connectors;

// ---- connectors ----
pdu_connector_t *pdu_connector_create(slice_t name);
void pdu_connector_free(pdu_connector_t *connector);
void pdu_connector_print(const pdu_connector_t *connector);
pdu_connector_t *pdu_connector_find(slice_t name);
// NULL for a NULL connector or a number outside 0..INSTANCE_MAX_NO (level 0).
instance_t *pdu_connector_get_instance(pdu_connector_t *connector, int no);

// ---- instances ----
instance_t *instance_create(pdu_connector_t *connector, int no);
void instance_reset(instance_t *instance);
void instance_free(instance_t *instance);
int instance_parse(instance_t *instance);
// The listener of a redirected outgoing connector (bound to 127.0.0.1).
void open_incoming_port(pdu_connector_t *connector);
// Completion callbacks of the dial and accept handles (library threads).
void instance_connected(void *arg);
void instance_accepted(void *arg);
// Completion handlers of a send and of one receive, run by the replay's
// thread after its wait; instance_read may start the next receive of the
// chain (read_pending).
void instance_written(void *arg);
void instance_read(void *arg);
// Starts one receive on the read handle, within the instance's deadline.
void instance_start_read(instance_t *instance);
// Monotonic milliseconds.
int64_t wiretest_now_ms(void);

// ---- receive decoders: 1 more bytes needed, 0 one PDU complete; bytes
// beyond the PDU stay in data_read for the next one ----
int instance_parse_hux(instance_t *instance);
int instance_parse_ucp(instance_t *instance);
int instance_parse_cimd2(instance_t *instance);
int instance_parse_smpp(instance_t *instance);
int instance_parse_ois(instance_t *instance);
void instance_parse_smpp_data(instance_t *instance);
int instance_copy_smpp_byte(const unsigned char *body, int index, int length, int *target);
int instance_copy_smpp_vbuf(const unsigned char *body, int index, int length, vbuf_t *target);
int instance_copy_smpp_data(const unsigned char *body, int index, int length, int count, vbuf_t *target);
int instance_copy_smpp_optionals(const unsigned char *body, int index, int length, smpp_op_t *op);
int instance_parse_smpp_optionals(instance_t *instance, int offset);
uint32_t ois_decode_int32(const unsigned char *bytes);
int ois_decode_int16(const unsigned char *bytes);
void cimd2_op_set_value(cimd2_op_t *op, int key, const vbuf_t *value);
