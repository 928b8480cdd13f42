// zuvsink: a message-centre / mail / web stand-in that answers every request,
// optionally with delayed responses, delivery reports and SAT replies.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <limits>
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

// Frame delimiters of UCP and CIMD2.
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
// A connection's due time when nothing is queued.
constexpr time_t SINK_NEVER = std::numeric_limits<time_t>::max();
// Replies a connection may hold queued while the earliest of them is due:
// past it the dialog reads nothing more until the writer has sent some, so a
// client that sends and never reads cannot grow the process.
constexpr int SINK_MAX_QUEUED = 1024;
// Replies a dialog makes before it hands them to the writer at once.
constexpr int SINK_STAGE = 64;
// How long a writer may make no progress (its client reads nothing) before
// the dialog gives up on the connection, and how long a closing connection
// lets its writer send the replies already due.
constexpr int WRITER_DRAIN_SECS = 5;
// Longest SMPP PDU accepted from a client; longer claims end the connection.
constexpr int SMPP_MAX_PDU = 64 * 1024;
// Longest CIMD2 frame body accepted before ETX.
constexpr int CIMD2_MAX_BODY = 64 * 1024;
// SMTP and HTTP line storage (one byte is left for the NUL).
constexpr int SINK_LINE_SIZE = 64 * 1024;

struct sink_t;
struct data_t;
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

    // A connection's hand-over between dialog and writer, guarded by the
    // mutex of the reply list's condition.
    time_t next_due = SINK_NEVER;  // send_at of the earliest queued reply
    std::atomic<int> queued{0};    // replies in the list (read without the lock)
    bool writer_waiting = false;   // the writer sleeps on the list's condition
    bool reader_waiting = false;   // the dialog waits for the writer to make room
    unsigned long written = 0;     // batches the writer has sent
    pthread_cond_t room;           // the dialog's wait for room
    bool has_writer = false;       // a writer thread sends the replies
    // Dialog thread only: the replies made since the last hand-over, put
    // into the list together (one lock, one wake-up at most).
    data_t *staged[SINK_STAGE] = {};
    int nstaged = 0;
    uint64_t made = 0;  // replies made, numbering them
    vbuf_t direct;      // the replies the dialog sends itself

    sink_t() = default;
    sink_t(const sink_t &) = delete;
    sink_t &operator=(const sink_t &) = delete;
};

struct data_t {
    msgtype_t msgtype;
    time_t send_at;  // monotonic seconds; 0 = at once
    vbuf_t *data;    // owned
    // Order among replies due together: the order the connection made them
    // (an SMTP client reads its replies in the order of its commands).
    uint64_t seq;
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

// ---- core ----
void set_defaults();
void get_options(int argc, char **argv);
void syntax();
void legend();
void *listen_for_mail(void *arg);
int accept_connection(sink_t *listener);
// Serves one connection over an open socket: writer thread, dialog, close.
void sink_serve(sink_t *listener, int sock);
void *writer_worker(void *arg);
void writer_push(sink_t *sink, vbuf_t *bytes, msgtype_t type);
data_t *data_create(vbuf_t *bytes, msgtype_t type, time_t send_at);
void data_free(void *data);
int data_compare(const void *a, const void *b);
int sink_getid(sink_t *sink);
void thread_join(pthread_t *thread);
// Sets up a connection record over an open handle (no writer thread) and
// tears it down.
void sink_connection_init(sink_t *conn, sink_t *listener, ZUVSocket *fb);
void sink_connection_free(sink_t *conn);
// Hands the replies made since the last call to the writer: into the list
// under one lock, and the writer woken when one falls due before the time
// it sleeps until.
void sink_flush(sink_t *sink);
// Waits while the connection holds more than SINK_MAX_QUEUED replies and
// the earliest is due; 0 when the writer made no progress for
// WRITER_DRAIN_SECS (the client reads nothing), else 1 (also at once when
// the connection has no writer thread to wait for).
int sink_wait_room(sink_t *sink);

// ---- reading a connection ----
// Every read that has to wait first hands the queued replies to the writer
// and waits for room, then waits for input in one poll up to the deadline.
// Results as the handle's readers: a count, -1 time-out, -2 closed or failed.
// Makes bytes available in the handle's buffer: 1, or -1 / -2.
int sink_fill(sink_t *sink, const deadline_t *deadline);
// Reads exactly n bytes; fewer when the deadline passes or the peer closes.
int sink_read(sink_t *sink, char *ptr, int n, const deadline_t *deadline);
// Reads exactly n bytes into out (appended), growing it only as bytes arrive.
int sink_read_exact(sink_t *sink, vbuf_t *out, int n, const deadline_t *deadline);
// One line into buf (SINK_LINE_SIZE bytes) within `tenths`, without CR and
// LF; its length, or -1 when the read failed or the line does not fit.
int sink_read_line(sink_t *sink, char *buf, int tenths);
// Reads bytes up to STX within one wait of 5 s ("e", "x", "i", "t" seen in
// this order on the way set exitall), then the n header bytes after it
// within another. 1 with the header in head, 0 when the dialog ends.
int wait_for_frame(sink_t *sink, char *head, int n);
// Value of the leading decimal digits (at most `digits`), 0 without any.
int leading_number(const char *p, int digits);

// ---- message ids ----
// A new random UUID from libuuid (one uuid_generate per id), made ahead by
// generator threads that sleep while their pool is full.
void sink_uuid(unsigned char out[16]);
struct sink_uuid_stats_t {
    int ready;              // ids in the pool
    int capacity;           // ids the pool holds
    int generators;         // generator threads
    int asleep;             // generators asleep and not yet woken
    unsigned long wakeups;  // times a generator was woken
};
sink_uuid_stats_t sink_uuid_stats();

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
int read_and_discard(sink_t *sink, long long n, const deadline_t *deadline);

}  // namespace zuvsink
