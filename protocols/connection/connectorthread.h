// The working record of one protocol call on a connection, the record of one
// message to send, the option layers the protocol engines read a message's
// settings through, and small helpers the engines share.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <ctime>

#include "connector.h"
#include "deadline.h"
#include "httptype.h"
#include "matcher.h"
#include "queuetype.h"
#include "slice.h"
#include "smpptype.h"
#include "ucptype.h"
#include "udh.h"
#include "vbuftype.h"

// The current time, as the wall clock and as the monotonic clock give it.
struct multitime_t {
    struct timeval real;
    struct timespec mono;
};

enum ucp_read_state_t : int {
    UCP_READ_STATE_START = 0,
};

// Flags the gateway clients give ct_init.
constexpr int CT_FLAGS_CLIENT = 3;
// Longest line ct_read_line collects before giving up.
constexpr int CT_MAX_LINE = 1 << 20;
// Largest piece one read asks for.
constexpr int CT_READ_PIECE = 1024;

// Embeds operation records and buffers over their own storage: not copyable.
struct connectorthread_t {
    bindtype_t bindtype;
    int32_t flags;
    int32_t cc_flags;
    thread_state_t state;
    thread_state_t reader_state;
    int32_t proxy_state;
    int32_t opssent;
    int32_t opsmaxoutstanding;
    int32_t opsmaxpending;
    int32_t pending_messages;
    int32_t pending_replies;
    int connector_flags[3];
    time_t last_expire_check;
    multitime_t now;
    struct timeval next;
    connectorchild_t *cc;
    void *protoinfo;
    void (*protoinfo_free)(void *protoinfo);
    vbuf_t username;
    vbuf_t data_read;
    vbuf_t data_read2;
    int32_t bytes_wanted;
    bool reading_header;
    smpp_op_t smpp_op;
    ucp_op_t ucp_op;
    ucp_read_state_t ucp_read_state;
    http_request_t http_request;
    http_read_state_t http_read_state;
    // Shared by every working record; compiled once, never freed per record.
    regexp_matcher_t *header_matcher;
    http_response_t *http_response;
    http_read_response_state_t http_read_response_state;
    size_t chunk_len;
    slice_t body;

    connectorthread_t() = default;
    connectorthread_t(const connectorthread_t &) = delete;
    connectorthread_t &operator=(const connectorthread_t &) = delete;
};

// One message to send; msg starts over msgbuf: not copyable.
struct qepdu_t {
    int32_t charcode;
    int32_t seqno;
    dlrvalue_t dlr;
    QE *qe;      // not owned
    udh_t *udh;  // owned
    vbuf_t sourceaddr;
    vbuf_t destaddr;
    vbuf_t msg;
    char msgbuf[256];
    int32_t flags;

    qepdu_t() = default;
    qepdu_t(const qepdu_t &) = delete;
    qepdu_t &operator=(const qepdu_t &) = delete;
};

// ---- working record ----
// An engine's record embedded in the working record whose life cycle is the
// engine's own code (the HTTP request): the engine registers it once, and
// from then on ct_init makes it ready and ct_destroy releases it.
struct ct_part_t {
    void (*init)(connectorthread_t *ct);
    void (*destroy)(connectorthread_t *ct);
};
void ct_register_part(const ct_part_t *part);
void ct_init(connectorthread_t *ct, connectorchild_t *cc, int flags);
connectorthread_t *connectorthread_create(connectorchild_t *cc, int flags);
void connectorthread_free(connectorthread_t *ct);
void ct_destroy(connectorthread_t *ct);
void ct_reset(connectorthread_t *ct);
// The one compiled header-line matcher ("name: value") of the process.
regexp_matcher_t *ct_header_matcher();
// Reads until data_read holds total bytes: 0, -1 (peer sent nothing more),
// a negative read result, -2 without a socket.
int ct_read_needed(connectorthread_t *ct, int total);
// One line into data_read without its CR and LF: 0, as ct_read_needed for
// failures, and -3 when the line passes CT_MAX_LINE.
int ct_read_line(connectorthread_t *ct);
// Appends up to length bytes to buffer: the count still missing (0 when
// complete) or -2. A deadline of NULL never expires; after the first piece
// *deadline is set once to the time that remained when the call began.
int cc_interruptable_read(connectorchild_t *cc, vbuf_t *buffer, int length, deadline_t *deadline);

// ---- messages ----
qepdu_t *qepdu_create();
void qepdu_free(qepdu_t *qepdu);
void qepdu_free_ptr(qepdu_t **qepdu);

// ---- option layers ----
int connector_foption_getint(connector_t *connector, int key, int defval);
slice_t connector_foption_get_slice(connector_t *connector, int key);
void connector_option_add(connector_t *connector, int key, const char *text);
int connector_option_getint(connector_t *connector, int key, int defval);
slice_t connector_option_get_slice(connector_t *connector, int key);
int connector_fqeoption_getint(connector_t *connector, const QE *qe, int key, int defval);
slice_t connector_fqeoption_get_slice(connector_t *connector, const QE *qe, int key);
int connector_getprotocolid(connector_t *connector, const QE *qe, int defval);
int connector_getpriovalue(connectorchild_t *cc, const QE *qe, int low, int high);
void connector_get_username_and_password(connectorchild_t *cc, const QE *qe, vbuf_t *user, vbuf_t *password);

// ---- helpers ----
int qe_calculate_dcs(connectorthread_t *ct, const QE *qe, int charcode);
// At most this many characters are packed: the semi-octet count is one byte.
constexpr int ALPHANUMERIC_ADDRESS_MAX = 11;
void encode_alphanumeric_address(const vbuf_t *address, vbuf_t *dest);
int connector_automatictype(const char *address, int len);
int connector_should_create_dlr2(connectorchild_t *cc, int requested);
