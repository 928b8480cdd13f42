// zuvsink: a message-centre / mail / web stand-in that answers every request,
// optionally with delayed responses, delivery reports and SAT replies.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <sys/time.h>

#include "deadline.h"
#include "io.h"
#include "list.h"
#include "matcher.h"
#include "mutex.h"
#include "vbuftype.h"

// The dialogs' helpers share names with the protocol codecs of the core
// library (with other arguments), so the whole program lives in a namespace.
namespace zuvsink {

enum msgtype_t {
    MSG_NORMAL = 0,    // a response
    MSG_DLR = 1,       // a delivery report
    MSG_SATREPLY = 2,  // a reply with the addresses swapped
    MSG_NODELAY = 3,   // sent at once
};

struct sink_t;
typedef void (*dialog_func_t)(sink_t *sink);

// A listener thread's state, and in a second instance one connection's.
struct sink_t {
    int threadno = 0;
    int nmails = 0;  // a listener's is the id counter
    struct timeval start = {};
    struct timeval stop = {};
    dialog_func_t func = nullptr;
    ZUVSocket *fb = nullptr;
    mutex_t lock;  // guards nmails of a listener record
    list_t *replies = nullptr;
    std::atomic<int> done{0};  // the writer stops
    sink_t *parent = nullptr;

    sink_t() = default;
    sink_t(const sink_t &) = delete;
    sink_t &operator=(const sink_t &) = delete;
};

struct data_t {
    msgtype_t msgtype;
    time_t send_at;  // monotonic seconds; 0 = at once
    vbuf_t *data;    // owned
};

// ---- settings (written before any thread starts) ----
extern vbuf_t port;
extern int nthreads;
extern dialog_func_t dialog;
extern int dlr;
extern int dlr_before_reply;
extern int response_delay;
extern int dlr_delay;
extern int dlr_multiply;
extern int dlr_skip;
extern vbuf_t http_response;
extern int satreply;
extern int sat_delay;
extern int random_drop_response;
extern int quiet;

extern int fd;                      // the listening socket, -1 before it opens
extern mutex_t *lock;               // the accept mutex
extern std::atomic<int> exitall;    // a client asked every thread to stop
extern pthread_attr_t thread_attr;  // 512 KiB stacks

// Longest SMPP PDU accepted from a client; longer claims end the connection.
constexpr int SMPP_MAX_PDU = 64 * 1024;
// Longest CIMD2 frame body accepted before ETX.
constexpr int CIMD2_MAX_BODY = 64 * 1024;
// SMTP and HTTP line storage (one byte is left for the NUL).
constexpr int SINK_LINE_SIZE = 64 * 1024;

// ---- core ----
void set_defaults();
void get_options(int argc, char **argv);
void syntax();
void legend();
void *listen_for_mail(void *arg);
int accept_connection(sink_t *listener);
void *writer_worker(void *arg);
void writer_push(sink_t *sink, vbuf_t *bytes, msgtype_t type);
data_t *data_create(vbuf_t *bytes, msgtype_t type, time_t send_at);
void data_free(void *data);
int data_compare(const void *a, const void *b);
int sink_getid(sink_t *sink);
void thread_join(pthread_t *thread);
// Reads exactly n bytes into out (appended), growing it only as bytes arrive;
// the count read (short on a time-out or close) or a negative read result.
int sink_read_exact(ZUVSocket *fb, vbuf_t *out, int n, const deadline_t *deadline);
// Sets up a connection record over an open handle (no writer thread) and
// tears it down; the program and the fuzz harness share them.
void sink_connection_init(sink_t *conn, sink_t *listener, ZUVSocket *fb);
void sink_connection_free(sink_t *conn);

// ---- SMPP ----
struct smpp_header_t {
    int datalen;
    unsigned int command_id;
    int command_status;
    int trn;
};
void smpp_dialog(sink_t *sink);
smpp_header_t *smpp_parse_header(const unsigned char *buf);
// Service type, source, destination of a message; the registered_delivery
// byte, or -1 when the body ends before it.
int smpp_parse_body(unsigned int command, const unsigned char *body, int len, vbuf_t *service_type, vbuf_t *source,
                    vbuf_t *destination);
void smpp_build_dlrbuf(vbuf_t *out, const vbuf_t *service_type, const vbuf_t *source, const vbuf_t *destination);
void smpp_build_sat_reply(vbuf_t *out, const vbuf_t *source, const vbuf_t *destination);
void smpp_write(sink_t *sink, const smpp_header_t *header, const vbuf_t *body, msgtype_t type);
void smpp_write_msg(sink_t *sink, const smpp_header_t *header, const vbuf_t *body, const char *text, int textlen,
                    msgtype_t type, int flags);
void write4(unsigned char *p, uint32_t value);
void write2(unsigned char *p, uint16_t value);

// ---- UCP and CIMD2 ----
struct ucp_header_t {
    int trn;
    int datalen;
    char o_r;
    int operation;
};
struct cimd2_header_t {
    int trn;
    int operation;
};
void ucp_dialog(sink_t *sink);
void cimd2_dialog(sink_t *sink);
int ucp_parse_header(const char *buf, ucp_header_t *header);
int cimd2_parse_header(const char *buf, cimd2_header_t *header);
void ucp_build_header(vbuf_t *out, int trn, int datalen, char o_r, int operation);
void ucp_send(sink_t *sink, int trn, char o_r, int operation, const vbuf_t *data, msgtype_t type);
void cimd2_send(sink_t *sink, const vbuf_t *data, msgtype_t type);
int ucp_parse_body(const char *data, int len);
void ucp_build_sat_buf(const char *data, int len, vbuf_t *out);
int cimd2_parse_body(const char *body, int len);
int cimd2_build_sat_reply(const char *body, int len, int counter, vbuf_t *out);
void cimd2_add_field(vbuf_t *out, int number, const char *text);

// ---- SMTP and HTTP ----
void smtp_dialog(sink_t *sink);
void smtp_write(sink_t *sink, const char *text, int len, msgtype_t type);
void http_dialog(sink_t *sink);
// 0: keep the connection; 1: close after the response; -1: close without
// one (no request was read, or it was malformed).
int http_read_request(sink_t *sink, regexp_matcher_t *reqline, regexp_matcher_t *header);
void http_send_response(sink_t *sink);
int read_and_discard(ZUVSocket *fb, long long n, const deadline_t *deadline);

}  // namespace zuvsink
