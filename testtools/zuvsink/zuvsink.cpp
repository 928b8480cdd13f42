// zuvsink server core: options, listener threads, one connection, and the
// writer thread that sends each connection's queued replies when they fall due.
#include "zuvsink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <strings.h>
#include <sys/socket.h>

#include "cond.h"
#include "sslapi.h"
#include "tcp.h"
#include "util.h"
#include "version.h"

namespace zuvsink {

// Listening port as text, replaced as a whole by set_defaults and --port.
vbuf_t port;
int nthreads = 1;
// Chosen by --protocol; stays null when the name matches no entry.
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
// 0 turns dropping off; n > 0 drops a normal reply with a chance of 1 in n.
int random_drop_response = 0;
int quiet = 0;

// Listening socket shared by all listener threads; lock lets only one of them poll and accept at a
// time.
int fd = -1;
mutex_t *lock = nullptr;
// Non-zero stops every listen_for_mail loop at its next turn.
std::atomic<int> exitall{0};
pthread_attr_t thread_attr;

namespace {

struct protocol_entry_t {
    const char *name;
    dialog_func_t func;
};

// Names are matched ignoring case; an unknown name leaves dialog unchanged.
const protocol_entry_t protocols[] = {
    {"smtp", smtp_dialog}, {"smpp", smpp_dialog}, {"ucp", ucp_dialog}, {"cimd2", cimd2_dialog}, {"http", http_dialog},
};

// No error check: text that is no number gives 0, and the callers cut the long to an int.
long number_arg(const char *text) { return strtol(text, nullptr, 10); }

}  // namespace

// Can run again: the old port and HTTP response buffers are freed before the defaults are written.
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
    // Index shared with the value lambda, which moves it past the value it reads.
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
    // Parsing stops at the first word that does not start with '-'; later options are ignored.
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *opt = argv[i];
        if (!strcmp(opt, "--help")) {
            version_info2("ZUVSINK", "2.2.0");
            syntax();
            legend();
            exit(close_stdout_failing(0));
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
            // A leading '@' names a file; when it cannot be read the response is left empty, not
            // set to the literal text.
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

// Takes ownership of bytes, which data_free destroys; seq stays 0 until stage numbers the entry.
data_t *data_create(vbuf_t *bytes, msgtype_t type, time_t send_at)
{
    data_t *d = static_cast<data_t *>(log_malloc(sizeof(data_t), "data_create"));
    d->msgtype = type;
    d->send_at = send_at;
    d->data = bytes;
    d->seq = 0;
    return d;
}

void data_free(void *data)
{
    data_t *d = static_cast<data_t *>(data);
    // Null-safe, so it can serve as the list's destructor for any entry.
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
    if (x->seq != y->seq)
        return x->seq < y->seq ? -1 : 1;
    // The address breaks any tie left after due time, kind and creation number, so two distinct
    // entries never compare equal and 0 means the same object.
    if (x == y)
        return 0;
    return std::less<const data_t *>()(x, y) ? -1 : 1;
}

int sink_getid(sink_t *sink)
{
    mutex_guard_t g(&sink->lock);
    // Counts under the connection's lock; the first message gets 1.
    return ++sink->nmails;
}

void thread_join(pthread_t *thread)
{
    // Null-safe; frees the pthread_t that sink_serve allocated with log_malloc.
    if (!thread)
        return;
    pthread_join(*thread, nullptr);
    log_free(thread, "thread_join");
}

namespace {

void stage(sink_t *sink, data_t *reply)
{
    // A full staging area goes to the list first, so at most SINK_STAGE replies wait unsorted.
    if (sink->nstaged == SINK_STAGE)
        sink_flush(sink);
    // The running count orders replies made in the same second and of the same kind.
    reply->seq = ++sink->made;
    sink->staged[sink->nstaged++] = reply;
}

}  // namespace

void writer_push(sink_t *sink, vbuf_t *bytes, msgtype_t type)
{
    // Only normal replies are dropped, and their bytes are destroyed since nothing else takes
    // them.
    if (type == MSG_NORMAL && random_drop_response > 0 && ssl_random() % random_drop_response == 0) {
        vbuf_destroy(bytes);
        return;
    }
    // The writer compares with the same clock.
    struct timespec now;
    // Whole seconds: every delay below works in seconds.
    time_t send_at = get_timing_secs(&now);
    // In time_t: the delays come from the command line and may be huge.
    const time_t response = response_delay, receipt = dlr_delay;
    switch (type) {
    case MSG_DLR:
        if (dlr_delay > 0)
            send_at += ssl_random() % dlr_delay;
        // Example: responsedelay 3 and dlrdelay 5 make a receipt due at now + 0..4 + 6.
        send_at += 2 * response;
        break;
    case MSG_NORMAL:
        if (response_delay > 0)
            send_at += ssl_random() % response_delay;
        // Puts the reply after any receipt made at the same time: with the same 3 and 5 it is due
        // at now + 0..2 + 11, past the receipt's latest now + 10.
        if (dlr_before_reply)
            send_at += receipt + 2 * response;
        break;
    case MSG_SATREPLY:
        if (sat_delay > 0)
            send_at += ssl_random() % sat_delay;
        // The full response delay is added here, not a random part of it.
        send_at += response_delay;
        break;
    // Due time 0 sorts ahead of every timed reply and is always due.
    case MSG_NODELAY: send_at = 0; break;
    }
    stage(sink, data_create(bytes, type, send_at));
    if (type == MSG_DLR && dlr_multiply > 1) {
        // Extra copies of a receipt, each dlrdelay seconds after the one before: dlrmultiply 3
        // with dlrdelay 5 gives due times t, t+5 and t+10, and each copy owns a duplicate of the
        // bytes.
        for (int i = 1; i < dlr_multiply; i++)
            stage(sink, data_create(vbuf_dup(bytes), type, send_at + static_cast<time_t>(i) * receipt));
    }
}

namespace {

// Sends bytes without waiting: the count sent, or -1 when the connection
// failed (the bytes are then dropped, as the writer drops a failed batch).
long send_now(int sock, const char *p, size_t len)
{
    size_t done = 0;
    while (done < len) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT keeps
        // the dialog thread from blocking on a full socket.
        ssize_t k = send(sock, p + done, len - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (k > 0) {
            done += static_cast<size_t>(k);
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else {
            // A full socket ends the loop with the partial count; a return of 0 or any other error
            // counts as failure.
            if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            return -1;
        }
    }
    return static_cast<long>(done);
}

// With the writer asleep and nothing queued falling due before the replies
// due now, the dialog sends those itself: no hand-over, no wake-up. What the
// socket does not take goes first into the list for the writer. Called with
// the list locked and the staged replies sorted; the count of replies taken.
int send_due_now(sink_t *sink, time_t now)
{
    // Only when the writer is asleep and the earliest queued reply is not yet due can a direct
    // send neither overtake a queued reply nor share the socket with the writer.
    if (!sink->has_writer || !sink->writer_waiting || sink->next_due <= now || sink->fb == nullptr || sink->fb->fd < 0)
        return 0;
    int n = 0;
    // The staged array is sorted, so the due replies form its prefix.
    while (n < sink->nstaged && sink->staged[n]->send_at <= now)
        n++;
    if (n == 0)
        return 0;
    vbuf_t *out = &sink->direct;
    vbuf_init(out);
    for (int i = 0; i < n; i++) {
        vbuf_appendbuf(out, sink->staged[i]->data);
        // Freed as soon as copied: from here on the bytes live only in direct.
        data_free(sink->staged[i]);
    }
    long sent = send_now(sink->fb->fd, out->ptr, out->len);
    // Counts as progress for the stall timer of sink_wait_room.
    sink->written++;
    if (sent >= 0 && static_cast<size_t>(sent) < out->len) {
        // The rest goes before anything made later: due at once, first in order.
        data_t *rest = data_create(vbuf_create(static_cast<int>(out->len - sent), 0), MSG_NORMAL, 0);
        vbuf_append2(rest->data, out->ptr + sent, static_cast<int>(out->len - sent));
        sink->replies->func_insert(sink->replies->list, rest);
        sink->queued++;
        sink->next_due = 0;
        sink->writer_waiting = false;
        pthread_cond_signal(&sink->replies->nonempty.cond);
    }
    // After a failed send the taken replies still count as taken: they are gone.
    return n;
}

}  // namespace

void sink_flush(sink_t *sink)
{
    if (sink->nstaged == 0)
        return;
    list_t *list = sink->replies;
    bool wake = false;
    // The writer's order: due time, kind, then the order made.
    std::sort(sink->staged, sink->staged + sink->nstaged,
              [](const data_t *a, const data_t *b) { return data_compare(a, b) < 0; });
    struct timespec now;
    get_timing_secs(&now);
    klvcond_lock(&list->nonempty);
    // Replies sent directly are skipped below; only the rest enter the list.
    int first = send_due_now(sink, now.tv_sec);
    for (int i = first; i < sink->nstaged; i++) {
        data_t *reply = sink->staged[i];
        list->func_insert(list->list, reply);
        // The writer sleeps until the earliest due time it knew of: only an
        // earlier one needs it woken.
        if (reply->send_at < sink->next_due) {
            sink->next_due = reply->send_at;
            // Once signalled it counts as awake: no second signal.
            if (sink->writer_waiting) {
                sink->writer_waiting = false;
                wake = true;
            }
        }
    }
    // Only what went into the list counts as queued.
    sink->queued += sink->nstaged - first;
    sink->nstaged = 0;
    klvcond_unlock(&list->nonempty);
    // Signalled after the unlock, so the writer does not wake into a held
    // mutex: it was seen waiting, and either still waits or looks at the
    // list again before it waits again.
    if (wake)
        pthread_cond_signal(&list->nonempty.cond);
}

int sink_wait_room(sink_t *sink)
{
    // The unlocked read only decides whether to take the lock; the bound is checked again under
    // it.
    if (!sink->has_writer || sink->queued.load(std::memory_order_relaxed) <= SINK_MAX_QUEUED)
        return 1;
    list_t *list = sink->replies;
    klvcond_lock(&list->nonempty);
    unsigned long seen = sink->written;
    deadline_t stall;
    deadline_init(WRITER_DRAIN_SECS * 10, &stall);
    int rc = 1;
    for (;;) {
        struct timespec now;
        get_timing_secs(&now);
        // Waiting is useless while the earliest reply is not yet due: the writer sleeps until then
        // and frees no room, so the reader goes on.
        if (sink->queued <= SINK_MAX_QUEUED || sink->next_due > now.tv_sec)
            break;
        // Any write since the last look restarts the stall deadline, so the wait fails only when
        // the writer makes no progress for the whole period.
        if (sink->written != seen) {
            seen = sink->written;
            deadline_init(WRITER_DRAIN_SECS * 10, &stall);
        }
        struct timeval left;
        if (deadline_remains(&stall, &left) < 0) {
            // 0 tells the caller the writer is stuck.
            rc = 0;
            break;
        }
        sink->reader_waiting = true;
        // The +1 keeps the timeout positive when less than a millisecond is left.
        zuv_cond_locked_wait(&sink->room, &list->nonempty.mutex,
                             static_cast<int>(left.tv_sec * 1000 + left.tv_usec / 1000) + 1);
        sink->reader_waiting = false;
    }
    klvcond_unlock(&list->nonempty);
    return rc;
}

namespace {

// Most replies one write of the writer carries.
constexpr int WRITER_BATCH = 256;
// Byte cap of a batch, checked before each take, so the last reply taken may carry a batch past
// it.
constexpr uint32_t WRITER_BATCH_BYTES = 64 * 1024;

// Milliseconds from now to the start of monotonic second `at` (1 .. 1 h).
int wait_until_ms(time_t at, const struct timespec &now)
{
    // Example: at = 105 and now = 100.3 s give 5000 - 300 = 4700 ms.
    int64_t ms = static_cast<int64_t>(at - now.tv_sec) * 1000 - now.tv_nsec / 1000000;
    // At least 1: a due time already passed must not become 0, which the writer passes below to
    // mean a wait with no timeout.
    return ms < 1 ? 1 : (ms > 3600000 ? 3600000 : static_cast<int>(ms));
}

}  // namespace

// Takes every reply that is due, writes them in one go, and sleeps until the
// earliest of the rest falls due or an earlier one arrives; on `done` it
// still sends what is due, then stops.
void *writer_worker(void *arg)
{
    sink_t *sink = static_cast<sink_t *>(arg);
    list_t *list = sink->replies;
    data_t *batch[WRITER_BATCH];
    vbuf_t out;
    vbuf_init0(&out);
    bool wrote = false;
    for (;;) {
        int n = 0;
        uint32_t bytes = 0;
        klvcond_lock(&list->nonempty);
        // Progress is published at the next lock, which also wakes a reader held in
        // sink_wait_room.
        if (wrote) {
            sink->written++;
            if (sink->reader_waiting)
                pthread_cond_signal(&sink->room);
        }
        for (;;) {
            // Read before replies are taken, so on stop whatever is due is still sent once more.
            bool stopping = sink->done.load() != 0;
            struct timespec now;
            get_timing_secs(&now);
            while (n < WRITER_BATCH && bytes < WRITER_BATCH_BYTES) {
                data_t *first = static_cast<data_t *>(list->func_extractfirst(list->list));
                if (!first) {
                    sink->next_due = SINK_NEVER;
                    break;
                }
                // Not due yet: it goes back, and its time becomes the writer's wake-up time.
                if (first->send_at > now.tv_sec) {
                    list->func_insert(list->list, first);
                    sink->next_due = first->send_at;
                    break;
                }
                batch[n++] = first;
                bytes += first->data->len;
            }
            sink->queued -= n;
            // A full batch leaves replies that are due already.
            if (n == WRITER_BATCH || bytes >= WRITER_BATCH_BYTES)
                sink->next_due = now.tv_sec;
            list->isdirty = 0;
            if (n > 0 || stopping)
                break;
            sink->writer_waiting = true;
            // With nothing queued it waits only for a signal; otherwise until the head falls due
            // or sink_flush wakes it for an earlier reply.
            klvcond_wait(&list->nonempty, sink->next_due == SINK_NEVER ? 0 : wait_until_ms(sink->next_due, now));
            sink->writer_waiting = false;
        }
        klvcond_unlock(&list->nonempty);
        // Nothing taken happens only when stopping; replies not yet due stay in the list and are
        // freed with sink_connection_free.
        if (n == 0)
            break;
        if (n == 1) {
            // A single reply is written straight from its own buffer, without the copy into out.
            xbwrite_vbuf(sink->fb, batch[0]->data);
        } else {
            vbuf_init(&out);
            for (int i = 0; i < n; i++)
                vbuf_appendbuf(&out, batch[i]->data);
            xbwrite_vbuf(sink->fb, &out);
        }
        // Entries are freed after the write, outside the lock.
        for (int i = 0; i < n; i++)
            data_free(batch[i]);
        wrote = true;
    }
    vbuf_freeptr(&out);
    return nullptr;
}

void sink_connection_init(sink_t *conn, sink_t *listener, ZUVSocket *fb)
{
    conn->fb = fb;
    conn->parent = listener;
    conn->func = listener ? listener->func : nullptr;
    mutex_init(&conn->lock);
    // The list owns queued replies: it orders them with data_compare and frees them with
    // data_free.
    conn->replies = list_create(LISTTYPE_AVL_QUILL, data_compare, data_free);
    // SINK_NEVER means no reply is queued, so any first reply is earlier and wakes the writer.
    conn->next_due = SINK_NEVER;
    conn->nstaged = 0;
    vbuf_init0(&conn->direct);
    pthread_cond_init(&conn->room, nullptr);
}

void sink_connection_free(sink_t *conn)
{
    // Staged replies never flushed are freed here; this must run only after the writer has
    // stopped, since the writer uses the list and the condition.
    for (int i = 0; i < conn->nstaged; i++)
        data_free(conn->staged[i]);
    conn->nstaged = 0;
    vbuf_freeptr(&conn->direct);
    zuvlist_free(conn->replies);
    conn->replies = nullptr;
    pthread_cond_destroy(&conn->room);
    mutex_destroy(&conn->lock);
}

void sink_serve(sink_t *listener, int sock)
{
    // Reads wait in poll, never in a blocking read.
    tcp_set_nonblocking(sock, nullptr);
    FaxData *handle = fd_create();
    fd_fb_create(handle, sock);
    ZUVSocket *fb = fd_fb_get(handle);

    // Lives on this stack frame and the writer gets its address, so the writer must be joined
    // before the function returns.
    sink_t conn;
    sink_connection_init(&conn, listener, fb);

    pthread_t *writer = static_cast<pthread_t *>(log_malloc(sizeof(pthread_t), "accept_connection"));
    // Without a writer the dialog never runs and the connection just closes.
    if (pthread_create(writer, &thread_attr, writer_worker, &conn) != 0) {
        log_free(writer, "accept_connection");
        writer = nullptr;
    }

    if (writer) {
        conn.has_writer = true;
        listener->func(&conn);
    }
    // Hands the dialog's last staged replies to the list before the writer is stopped.
    sink_flush(&conn);

    if (conn.nmails > 0) {
        long secs = conn.stop.tv_sec - conn.start.tv_sec;
        // Example: 500 messages in 0 s report 500/s, the seconds taken as at least 1.
        fprintf(stderr, "%s: Read %d messages in %ld secs, %ld messages/s\n", "accept_connection", conn.nmails, secs,
                conn.nmails / (secs > 0 ? secs : 1));
    }

    conn.done = 1;
    // Wakes a writer asleep in its wait so that it sees done.
    list_wakeup(conn.replies);
    if (writer) {
        // A client that stopped reading must not keep the connection open:
        // after a grace period its socket is shut down under the writer.
        struct timespec until;
        // Realtime clock, because pthread_timedjoin_np takes an absolute CLOCK_REALTIME time.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += WRITER_DRAIN_SECS;
        if (pthread_timedjoin_np(*writer, nullptr, &until) == 0) {
            log_free(writer, "accept_connection");
        } else {
            // Shutting the socket down makes the writer's pending write fail, so the plain join
            // below can return.
            shutdown(fb->fd, SHUT_RDWR);
            thread_join(writer);
        }
    }
    // Only after the writer has ended.
    sink_connection_free(&conn);
    fd_fb_release(fb);
    fd_fb_release(static_cast<ZUVSocket *>(handle));
    fd_free(handle);
}

int accept_connection(sink_t *listener)
{
    // Called with lock held; without a pending connection the lock stays held for the caller to
    // release.
    if (io_poll(fd, 0, 1, 0) != 1)
        return 0;
    vbuf_t remoteip;
    vbuf_init0(&remoteip);
    int sock = fd_accept(fd, &remoteip, nullptr, nullptr, 0);
    // The remote address is not used.
    vbuf_freeptr(&remoteip);
    if (sock < 0)
        return 0;
    // Released before serving so another listener thread can accept while this one runs the
    // dialog; returning 1 tells the caller the lock is already free.
    mutex_unlock(lock);
    sink_serve(listener, sock);
    return 1;
}

void *listen_for_mail(void *arg)
{
    sink_t *listener = static_cast<sink_t *>(arg);
    while (!exitall.load()) {
        mutex_lock(lock);
        // Unlocks only on 0: on 1 accept_connection has already released the lock.
        if (accept_connection(listener) == 0)
            mutex_unlock(lock);
    }
    return nullptr;
}

}  // namespace zuvsink
