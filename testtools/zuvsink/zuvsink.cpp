// zuvsink server core: options, listener threads, one connection, and the
// writer thread that sends each connection's queued replies when they fall due.
#include "zuvsink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <strings.h>
#include <sys/socket.h>

#include "cond.h"
#include "sslapi.h"
#include "tcp.h"
#include "util.h"
#include "version.h"

namespace zuvsink {

vbuf_t port;
int nthreads = 1;
dialog_func_t dialog = nullptr;
int dlr = 0;
int dlr_before_reply = 0;
int response_delay = 0;
int dlr_delay = 0;
int dlr_multiply = 1;
int dlr_skip = 0;
vbuf_t http_response;
int satreply = 0;
int sat_delay = 0;
int random_drop_response = 0;
int quiet = 0;

int fd = -1;
mutex_t *lock = nullptr;
std::atomic<int> exitall{0};
pthread_attr_t thread_attr;

namespace {

// How long a closing connection lets its writer finish sending the replies
// already due before the socket is shut down under it.
constexpr int WRITER_DRAIN_SECS = 5;

struct protocol_entry_t {
    const char *name;
    dialog_func_t func;
};

const protocol_entry_t protocols[] = {
    {"smtp", smtp_dialog}, {"smpp", smpp_dialog}, {"ucp", ucp_dialog}, {"cimd2", cimd2_dialog}, {"http", http_dialog},
};

long number_arg(const char *text) { return strtol(text, nullptr, 10); }

}  // namespace

void set_defaults()
{
    vbuf_freeptr(&port);
    vbuf_init0(&port);
    vbuf_append(&port, "10000");
    nthreads = 1;
    dialog = nullptr;
    dlr = dlr_before_reply = 0;
    response_delay = dlr_delay = 0;
    dlr_multiply = 1;
    dlr_skip = 0;
    vbuf_freeptr(&http_response);
    vbuf_init0(&http_response);
    vbuf_append(&http_response, "1\n0\nOK\n");
    satreply = sat_delay = 0;
    random_drop_response = 0;
    quiet = 0;
}

void syntax()
{
    fputs("Options:\n", stdout);
    fputs("--port           Server port (default: 10000)\n", stdout);
    fputs("--threads        Number of threads to create (default: 1)\n", stdout);
    fputs("--protocol       Protocol to use (cimd2, http, smpp, smtp or ucp)\n", stdout);
    fputs("--dlr            Generate a delivery report for each message (cimd2, smpp and ucp)\n", stdout);
    fputs("--dlrdelay       Delay delivery reports up to specified amount of seconds (default: 0, "
          "no delay)\n",
          stdout);
    fputs("--responsedelay  Delay responses up to specified amount of seconds (default: 0, no "
          "delay)\n",
          stdout);
    fputs("--satreply       Generate a reply with switched addresses for each message (cimd2, "
          "smpp and ucp)\n",
          stdout);
    fputs("--random_drop_response\n                 Drop every nth response (on average)\n", stdout);
    fputs("--httpresponse string|@filename\n"
          "                 The response to send on incoming HTTP requests.\n",
          stdout);
    fputs("--quiet          Only print error messages.\n", stdout);
}

void legend()
{
    fputs("Delays are whole seconds: a response waits 0 .. responsedelay-1, a receipt "
          "0 .. dlrdelay-1 plus twice the response delay.\n",
          stdout);
    fputs("A client that sends \"exit\" stops the program.\n", stdout);
}

void get_options(int argc, char **argv)
{
    int i = 1;
    // A value-taking option as the last word has nothing to read: refused
    // like an unknown option.
    auto value = [&](const char *opt) -> const char * {
        if (i + 1 >= argc) {
            fprintf(stderr, "%s: Invalid option %s\n", argv[0], opt);
            exit(1);
        }
        return argv[++i];
    };
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *opt = argv[i];
        if (!strcmp(opt, "--help")) {
            version_info2("ZUVSINK", "2.2.0");
            syntax();
            legend();
            exit(0);
        } else if (!strcmp(opt, "--port")) {
            vbuf_freeptr(&port);
            vbuf_init0(&port);
            vbuf_append(&port, value(opt));
        } else if (!strcmp(opt, "--threads")) {
            nthreads = static_cast<int>(number_arg(value(opt)));
        } else if (!strcmp(opt, "--protocol")) {
            const char *name = value(opt);
            for (const auto &p : protocols)
                if (!strcasecmp(name, p.name))
                    dialog = p.func;
        } else if (!strcmp(opt, "--dlr")) {
            dlr = 1;
        } else if (!strcmp(opt, "--dlrbeforereply")) {
            dlr_before_reply = 1;
        } else if (!strcmp(opt, "--responsedelay")) {
            response_delay = static_cast<int>(number_arg(value(opt)));
        } else if (!strcmp(opt, "--dlrdelay")) {
            dlr_delay = static_cast<int>(number_arg(value(opt)));
        } else if (!strcmp(opt, "--dlrmultiply")) {
            dlr_multiply = static_cast<int>(number_arg(value(opt)));
        } else if (!strcmp(opt, "--dlrskip")) {
            dlr_skip = static_cast<int>(number_arg(value(opt)));
        } else if (!strcmp(opt, "--httpresponse")) {
            const char *text = value(opt);
            vbuf_freeptr(&http_response);
            vbuf_init0(&http_response);
            if (text[0] == '@') {
                if (vbuf_readfile(&http_response, text + 1) < 0)
                    vbuf_init0(&http_response);
            } else {
                vbuf_append(&http_response, text);
            }
        } else if (!strcmp(opt, "--satreply")) {
            satreply = 1;
        } else if (!strcmp(opt, "--satdelay")) {
            sat_delay = static_cast<int>(number_arg(value(opt)));
        } else if (!strcmp(opt, "--random_drop_response")) {
            random_drop_response = static_cast<int>(number_arg(value(opt)));
            fprintf(stderr, "%s: Will throw away every %dth response\n", "get_options", random_drop_response);
        } else if (!strcmp(opt, "--quiet")) {
            quiet = 1;
        } else {
            fprintf(stderr, "%s: Invalid option %s\n", argv[0], opt);
            exit(1);
        }
    }
}

data_t *data_create(vbuf_t *bytes, msgtype_t type, time_t send_at)
{
    data_t *d = static_cast<data_t *>(log_malloc(sizeof(data_t), "data_create"));
    d->msgtype = type;
    d->send_at = send_at;
    d->data = bytes;
    return d;
}

void data_free(void *data)
{
    data_t *d = static_cast<data_t *>(data);
    if (!d)
        return;
    vbuf_destroy(d->data);
    log_free(d, "data_free");
}

int data_compare(const void *a, const void *b)
{
    const data_t *x = static_cast<const data_t *>(a);
    const data_t *y = static_cast<const data_t *>(b);
    if (x->send_at != y->send_at)
        return x->send_at < y->send_at ? -1 : 1;
    if (x->msgtype != y->msgtype)
        return x->msgtype < y->msgtype ? -1 : 1;
    if (x == y)
        return 0;
    return std::less<const data_t *>()(x, y) ? -1 : 1;
}

int sink_getid(sink_t *sink)
{
    mutex_guard_t g(&sink->lock);
    return ++sink->nmails;
}

void thread_join(pthread_t *thread)
{
    if (!thread)
        return;
    pthread_join(*thread, nullptr);
    log_free(thread, "thread_join");
}

void writer_push(sink_t *sink, vbuf_t *bytes, msgtype_t type)
{
    if (type == MSG_NORMAL && random_drop_response > 0 && ssl_random() % random_drop_response == 0) {
        vbuf_destroy(bytes);
        return;
    }
    time_t send_at = get_timing_secs();
    // In time_t: the delays come from the command line and may be huge.
    const time_t response = response_delay, receipt = dlr_delay;
    switch (type) {
    case MSG_DLR:
        if (dlr_delay > 0)
            send_at += ssl_random() % dlr_delay;
        send_at += 2 * response;
        break;
    case MSG_NORMAL:
        if (response_delay > 0)
            send_at += ssl_random() % response_delay;
        if (dlr_before_reply)
            send_at += receipt + 2 * response;
        break;
    case MSG_SATREPLY:
        if (sat_delay > 0)
            send_at += ssl_random() % sat_delay;
        send_at += response_delay;
        break;
    case MSG_NODELAY: send_at = 0; break;
    }
    data_t *reply = data_create(bytes, type, send_at);
    list_lock(sink->replies);
    if (type == MSG_DLR && dlr_multiply > 1) {
        for (int i = 1; i < dlr_multiply; i++)
            list_insert(sink->replies, data_create(vbuf_dup(bytes), type, send_at + static_cast<time_t>(i) * receipt));
    }
    list_insert(sink->replies, reply);
    list_unlock(sink->replies);
    list_wakeup(sink->replies);
}

// Sleeps until the earliest reply falls due or a new one arrives; on `done`
// it still sends what is due, then stops.
void *writer_worker(void *arg)
{
    sink_t *sink = static_cast<sink_t *>(arg);
    list_t *list = sink->replies;
    for (;;) {
        data_t *due = nullptr;
        klvcond_lock(&list->nonempty);
        for (;;) {
            bool stopping = sink->done.load() != 0;
            data_t *first = static_cast<data_t *>(list->func_extractfirst(list->list));
            struct timespec now;
            get_timing_secs(&now);
            if (first && first->send_at <= now.tv_sec) {
                due = first;
                break;
            }
            int wait_ms = 1000;
            if (first) {
                list->func_insert(list->list, first);
                int64_t ms = static_cast<int64_t>(first->send_at - now.tv_sec) * 1000 - now.tv_nsec / 1000000;
                wait_ms = ms < 1 ? 1 : (ms > 3600000 ? 3600000 : static_cast<int>(ms));
            }
            list->isdirty = 0;
            if (stopping)
                break;
            klvcond_wait(&list->nonempty, wait_ms);
        }
        klvcond_unlock(&list->nonempty);
        if (!due)
            break;
        xbwrite_vbuf(sink->fb, due->data);
        data_free(due);
    }
    return nullptr;
}

int sink_read_exact(ZUVSocket *fb, vbuf_t *out, int n, const deadline_t *deadline)
{
    int got = 0;
    while (got < n) {
        int piece = n - got < FB_BUFSIZE ? n - got : FB_BUFSIZE;
        if (vbuf_ensure(out, piece) != 0)
            return got;
        int rc = xbreadt(fb, out->ptr + out->len, piece, deadline);
        if (rc < 0)
            return got > 0 ? got : rc;
        out->len += static_cast<uint32_t>(rc);
        out->ptr[out->len] = 0;
        got += rc;
        if (rc < piece)
            break;
    }
    return got;
}

void sink_connection_init(sink_t *conn, sink_t *listener, ZUVSocket *fb)
{
    conn->fb = fb;
    conn->parent = listener;
    conn->func = listener ? listener->func : nullptr;
    mutex_init(&conn->lock);
    conn->replies = list_create(LISTTYPE_AVL_QUILL, data_compare, data_free);
}

void sink_connection_free(sink_t *conn)
{
    zuvlist_free(conn->replies);
    conn->replies = nullptr;
    mutex_destroy(&conn->lock);
}

int accept_connection(sink_t *listener)
{
    if (io_poll(fd, 0, 1, 0) != 1)
        return 0;
    vbuf_t remoteip;
    vbuf_init0(&remoteip);
    int sock = fd_accept(fd, &remoteip, nullptr, nullptr, 0);
    vbuf_freeptr(&remoteip);
    if (sock < 0)
        return 0;
    mutex_unlock(lock);

    FaxData *handle = fd_create();
    fd_fb_create(handle, sock);
    ZUVSocket *fb = fd_fb_get(handle);

    sink_t conn;
    sink_connection_init(&conn, listener, fb);

    pthread_t *writer = static_cast<pthread_t *>(log_malloc(sizeof(pthread_t), "accept_connection"));
    if (pthread_create(writer, &thread_attr, writer_worker, &conn) != 0) {
        log_free(writer, "accept_connection");
        writer = nullptr;
    }

    if (writer)
        listener->func(&conn);

    if (conn.nmails > 0) {
        long secs = conn.stop.tv_sec - conn.start.tv_sec;
        fprintf(stderr, "%s: Read %d messages in %ld secs, %ld messages/s\n", "accept_connection", conn.nmails, secs,
                conn.nmails / (secs > 0 ? secs : 1));
    }

    conn.done = 1;
    list_wakeup(conn.replies);
    if (writer) {
        // A client that stopped reading must not keep the connection open:
        // after a grace period its socket is shut down under the writer.
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += WRITER_DRAIN_SECS;
        if (pthread_timedjoin_np(*writer, nullptr, &until) == 0) {
            log_free(writer, "accept_connection");
        } else {
            shutdown(fb->fd, SHUT_RDWR);
            thread_join(writer);
        }
    }
    sink_connection_free(&conn);
    fd_fb_release(fb);
    fd_fb_release(static_cast<ZUVSocket *>(handle));
    fd_free(handle);
    return 1;
}

void *listen_for_mail(void *arg)
{
    sink_t *listener = static_cast<sink_t *>(arg);
    while (!exitall.load()) {
        mutex_lock(lock);
        if (accept_connection(listener) == 0)
            mutex_unlock(lock);
    }
    return nullptr;
}

}  // namespace zuvsink
