/*
 * Buffered reading and direct writing for connection handles, plus serial-line setup. Reads go
 * through each handle's receive buffer (rbuf, with rinx as the read position and n as the fill
 * end), which fb_read fills from a TLS session or the raw descriptor after poll-based waits
 * bounded by deadlines; the line, delimiter and exact-length readers are built on that buffer.
 * Writes bypass the buffer and go out through send, write or ssl_write, with an optional stall
 * limit that gives up when the peer stops taking bytes. Handles are reference counted under their
 * mutex: the FaxData wrappers hold a reference for the length of the call through reference_t, and
 * the last release destroys the TLS session and closes the descriptor. The termios helpers set
 * flow control, speed and raw line mode, and pulse DTR.
 */
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/sockios.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "log.h"
#include "tcp.h"
#include "util.h"

namespace {

// Holds one handle reference for a scope. The constructor takes it through fd_fb_get, which gives
// null for a null or aborted handle, and the destructor releases it on every return path. Copying
// is deleted so that a reference is released exactly once.
struct reference_t {
    ZUVSocket *fb;
    explicit reference_t(FaxData *fd) : fb(fd_fb_get(fd)) {}
    ~reference_t() { fd_release_ptr(&fb); }
    reference_t(const reference_t &) = delete;
    reference_t &operator=(const reference_t &) = delete;
};

// Bytes received but not yet consumed; rinx never passes n.
int buffered(const ZUVSocket *fb) { return fb->n - fb->rinx; }

// Appends with doubling growth, so that a long line costs no quadratic copying.
void append_grow(vbuf_t *vbuf, const char *bytes, int n)
{
    // Does nothing for a null buffer or a count of zero or less.
    if (vbuf == nullptr || n <= 0)
        return;
    // The sum is computed in 64 bits so that it cannot overflow int. The larger of n and the
    // current length is passed to vbuf_ensure; for example, with len 4000 and n 100 it passes
    // 4000.
    if (static_cast<int64_t>(vbuf->len) + n + 1 > static_cast<int64_t>(vbuf->size))
        vbuf_ensure(vbuf, std::max<int64_t>(n, vbuf->len));
    vbuf_append2(vbuf, bytes, n);
}

// Rewinds both indexes so that the next fb_read starts at rbuf[0] and has the whole FB_BUFSIZE
// free.
void buffer_reset(ZUVSocket *fb)
{
    fb->n = 0;
    fb->rinx = 0;
}

// The next buffered byte; the caller made sure there is one.
char take_buffered(ZUVSocket *fb)
{
    char c = fb->rbuf[fb->rinx++];
    // Taking the last byte rewinds the buffer, so fb_read gets full room.
    if (fb->rinx >= fb->n)
        buffer_reset(fb);
    return c;
}

// Waits for fd; timeout_ms < 0 waits without limit. Results as io_poll.
int poll_fd(int fd, int for_writing, int timeout_ms, const deadline_t *deadline)
{
    const short want = for_writing ? POLLOUT : POLLIN;
    // poll() skips a negative descriptor and would only wait out the time-out.
    if (fd < 0) {
        errno = EBADF;
        return -2;
    }
    // Counts retries after EINTR or EAGAIN; from the eleventh retry on, each one first pauses with
    // xpause(10).
    int failcount = 0;
    for (;;) {
        struct pollfd p = {fd, want, 0};
        // errno is cleared so that err reflects only this poll.
        errno = 0;
        int rc = poll(&p, 1, timeout_ms);
        int err = errno;
        xlog(LOG_LEVEL_DEBUG2,
             "%s: checked fd %d for %s with timeout %dms, got rc %d failmask 0x%02x match 0x%02x value 0x%02x errno %d "
             "failcount %d\n",
             "io_poll", fd, for_writing ? "writing" : "reading", timeout_ms, rc,
             p.revents & (POLLERR | POLLHUP | POLLNVAL), p.revents & want, p.revents, err, failcount);
        // Only EINTR and EAGAIN are retried; any other poll error returns -1 with its errno.
        if (rc < 0) {
            if (err != EAGAIN && err != EINTR) {
                errno = err;
                return -1;
            }
            if (p.revents & POLLNVAL)
                return -2;
            if (err == EAGAIN)
                xpause(1);
            // Each retry restarts timeout_ms, so only the deadline bounds the total wait; once it
            // has passed, the retry reports 0 as a time-out would.
            if (deadline != nullptr && deadline_remains(deadline, nullptr) < 0)
                return 0;
            if (++failcount > 10)
                xpause(10);
            continue;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // A peer that wrote and then hung up: let the reader drain what it sent.
            int pending = 0;
            if (!for_writing && (p.revents & POLLIN) && !(p.revents & POLLNVAL) && ioctl(fd, FIONREAD, &pending) == 0 &&
                pending > 0)
                return 1;
            // Error, hang-up or invalid descriptor gives -2 with errno EBADF, unless errno was
            // left as EINPROGRESS.
            if (err != EINPROGRESS)
                errno = EBADF;
            return -2;
        }
        // Results: 1 ready, 0 timed out, -1 poll failure, -2 descriptor closed or in error.
        errno = err;
        return (p.revents & want) ? 1 : 0;
    }
}

}  // namespace

// ---------------------------------------------------------------- life cycle

FaxData *fd_create()
{
    // calloc zeroes the memory before placement new constructs the object; fd -1 marks that no
    // descriptor is bound yet.
    void *mem = log_calloc(1, sizeof(ZUVSocket), __func__);
    ZUVSocket *fb = new (mem) ZUVSocket();
    mutex_init(&fb->lock);
    fb->fd = -1;
    vbuf_init0(&fb->msgtxt);
    return fb;
}

// Frees line, the lock, msgtxt and the object itself, but does not close the descriptor; closing
// happens at the last fd_fb_release.
void fd_free(FaxData *fd)
{
    if (fd == nullptr)
        return;
    log_free(fd->line, __func__);
    fd->line = nullptr;
    mutex_destroy(&fd->lock);
    vbuf_freeptr(&fd->msgtxt);
    log_free(static_cast<ZUVSocket *>(fd), __func__);
}

void fd_free_ptr(FaxData **fd)
{
    if (fd == nullptr)
        return;
    fd_free(*fd);
    *fd = nullptr;
}

// Binds sock and resets the buffer, TLS state and flags, which clears any earlier abort. refcount
// 1 is the creator's reference, and its final fd_fb_release closes sock.
void fd_fb_create(FaxData *fd, int sock)
{
    if (fd == nullptr)
        return;
    ZUVSocket *fb = static_cast<ZUVSocket *>(fd);
    mutex_guard_t guard(&fb->lock);
    fb->fd = sock;
    fb->nonblocking = false;
    buffer_reset(fb);
    fb->ssl = nullptr;
    fb->ssl_version = 0;
    fb->flags = 0;
    fb->refcount = 1;
}

ZUVSocket *fd_fb_get(FaxData *fd)
{
    if (fd == nullptr)
        return nullptr;
    mutex_guard_t guard(&fd->lock);
    // Once the handle is aborted, no new reference is handed out; references already held keep
    // working.
    if (fd->flags & FD_FLAG_ABORTED)
        return nullptr;
    fd->refcount++;
    return static_cast<ZUVSocket *>(fd);
}

// Unlike fd_fb_get, this ignores the aborted flag and refuses only once the descriptor is closed,
// so a closer can still reach an aborted handle.
ZUVSocket *fd_fb_get_for_close(FaxData *fd)
{
    if (fd == nullptr)
        return nullptr;
    mutex_guard_t guard(&fd->lock);
    if (fd->fd < 0)
        return nullptr;
    fd->refcount++;
    return static_cast<ZUVSocket *>(fd);
}

void fd_fb_release(ZUVSocket *fb)
{
    if (fb == nullptr)
        return;
    mutex_guard_t guard(&fb->lock);
    // The count never goes below zero. At zero the TLS session is destroyed and the descriptor
    // closed; the memory stays until fd_free.
    if (fb->refcount > 0)
        fb->refcount--;
    if (fb->refcount > 0)
        return;
    if (fb->ssl != nullptr) {
        ssl_destroy(fb->ssl);
        fb->ssl = nullptr;
        fb->ssl_version = 0;
    }
    xbclose(fb);
}

void fd_release_ptr(ZUVSocket **fb)
{
    if (fb == nullptr)
        return;
    fd_fb_release(*fb);
    *fb = nullptr;
}

void fd_abort(FaxData *fd)
{
    // Only sets the flag under the lock; fd must not be null.
    mutex_guard_t guard(&fd->lock);
    fd->flags |= FD_FLAG_ABORTED;
}

void xbclose(ZUVSocket *fb)
{
    // The -1 check makes a second close a no-op.
    if (fb == nullptr || fb->fd == -1)
        return;
    close(fb->fd);
    fb->fd = -1;
}

// Frees only the memory; fd_free also releases line, the lock and msgtxt.
void fb_destroy(ZUVSocket *fb) { log_free(fb, __func__); }

// A handle counts as usable with either a descriptor or a TLS session.
int fb_isvalid(const ZUVSocket *fb) { return fb != nullptr && (fb->fd != -1 || fb->ssl != nullptr); }

// Returns 1 after storing the new session in the handle. It returns 0 when the handle is null or
// aborted, or when ssl_new fails. The reference is held only for the call.
int fd_ssl_new(FaxData *fd, sslinfo_t *sslinfo, int is_outgoing, const char *host, vbuf_t *ssl_version,
               zuv_func_stop_t stopfunc, void *obj)
{
    reference_t ref(fd);
    if (ref.fb == nullptr)
        return 0;
    void *session = ssl_new(sslinfo, ref.fb->fd, is_outgoing, host, ssl_version, &ref.fb->ssl_version, stopfunc, obj);
    if (session == nullptr)
        return 0;
    ref.fb->ssl = session;
    return 1;
}

void fclose_ptr(FILE **fp)
{
    if (fp == nullptr || *fp == nullptr)
        return;
    fclose(*fp);
    *fp = nullptr;
}

// ---------------------------------------------------------------- reading

int fb_read(ZUVSocket *fb, int readsize, bool *doContinue, bool *timedout)
{
    // Appends at rbuf + n, up to readsize bytes or the free tail, whichever is smaller; the tail
    // is not compacted, so a full buffer gives -1. Results: the byte count (>0); -1 on error, with
    // doContinue set for EINTR or EAGAIN; -1 with timedout set for zero bytes and EINPROGRESS; -2
    // for zero bytes and EAGAIN; otherwise 0 for end of stream.
    int want = std::min(readsize, FB_BUFSIZE - fb->n);
    if (want <= 0)
        return -1;
    errno = 0;
    int got = fb->ssl != nullptr ? ssl_read(fb->ssl, fb->rbuf + fb->n, want)
                                 : static_cast<int>(read(fb->fd, fb->rbuf + fb->n, static_cast<size_t>(want)));
    int err = errno;
    xlog(LOG_LEVEL_DEBUG2, "%s: trying to read %d bytes from fb at %p with fd %d with rinx %d n %d got %d errno %d\n",
         __func__, want, static_cast<void *>(fb), fb->fd, fb->rinx, fb->n, got, err);
    errno = err;
    if (got < 0) {
        if ((err == EINTR || err == EAGAIN) && doContinue != nullptr)
            *doContinue = true;
        return -1;
    }
    if (got == 0) {
        if (err == EINPROGRESS) {
            if (timedout != nullptr)
                *timedout = true;
            return -1;
        }
        return err == EAGAIN ? -2 : 0;
    }
    fb->n += got;
    return got;
}

int io_poll(int fd, int for_writing, int secs, int usecs)
{
    deadline_t deadline;
    deadline_init_usecs(secs, usecs, &deadline);
    // Microseconds round up to whole milliseconds and the total is clamped to INT_MAX; for
    // example, 2 s and 1500 µs become 2002 ms, and 0 s and 1 µs become 1 ms.
    long ms = static_cast<long>(secs) * 1000 + (usecs + 999) / 1000;
    return poll_fd(fd, for_writing, static_cast<int>(std::min<long>(ms, INT_MAX)), &deadline);
}

// Returns 0 when input can be read and a negative value otherwise.
int iopoll(ZUVSocket *fb, const deadline_t *deadline)
{
    if (fb == nullptr)
        return -2;
    // Bytes already decrypted inside TLS do not show up on the socket, so they count as ready
    // without polling.
    if (fb->ssl != nullptr && ssl_pending(fb->ssl) > 0)
        return 0;
    if (deadline == nullptr) {
        // No deadline: wait for input rather than let the caller spin.
        int rc = poll_fd(fb->fd, 0, -1, nullptr);
        // Poll's 1 maps to 0 and its errors pass through unchanged.
        return rc == 1 ? 0 : (rc < 0 ? rc : -1);
    }
    struct timeval tv;
    // Waits in slices until the deadline passes. The leftover microseconds come first, then at
    // most 1 s each; for example, with 2.3 s left the first poll waits 300 ms. A slice that times
    // out just loops.
    while (deadline_remains(deadline, &tv) == 0) {
        int rc = tv.tv_usec > 0 ? io_poll(fb->fd, 0, 0, static_cast<int>(tv.tv_usec))
                                : io_poll(fb->fd, 0, tv.tv_sec > 0 ? 1 : 0, 0);
        if (rc == 1)
            return 0;
        if (rc < 0)
            return rc;
    }
    // A deadline that passed with no input gives -1 and errno EINTR.
    errno = EINTR;
    return -1;
}

// Reads sz bytes and waits for more until it has them. A negative sz asks for -sz bytes but caps
// each socket read at that many, so no bytes beyond the request are pulled into rbuf. INT_MIN
// becomes INT_MAX to avoid overflow. Results: the full count; a partial count after a time-out,
// hang-up or end of stream; -1 for a time-out with nothing read; -2 for closed.
int xbreadt(ZUVSocket *fb, char *ptr, int sz, const deadline_t *deadline)
{
    if (fb == nullptr) {
        xlog(LOG_LEVEL_DEBUG, "%s: socket is closing down\n", __func__);
        return -2;
    }
    if (fb->fd == -1 && fb->ssl == nullptr) {
        xlog(LOG_LEVEL_WARNING, "%s: no socket\n", __func__);
        return -2;
    }
    int readsize = FB_BUFSIZE;
    if (sz < 0) {
        sz = sz == INT_MIN ? INT_MAX : -sz;
        readsize = std::min(sz, FB_BUFSIZE);
    }

    int count = 0;
    bool timedout = false;
    // Each pass hands every buffered byte to the caller and empties rbuf before polling and
    // reading again.
    while (buffered(fb) < sz) {
        int avail = buffered(fb);
        if (avail > 0) {
            memcpy(ptr + count, fb->rbuf + fb->rinx, static_cast<size_t>(avail));
            count += avail;
            sz -= avail;
        }
        buffer_reset(fb);
        // Only a socket read needs the mode; reads served from the buffer skip the call.
        if (fb->fd >= 0 && !fb->nonblocking)
            fb->nonblocking = tcp_set_nonblocking(fb->fd, nullptr) == 0;
        if (deadline_remains(deadline, nullptr) < 0) {
            timedout = true;
            break;
        }
        int rc = iopoll(fb, deadline);
        if (rc != 0) {
            int err = errno;
            xlog(LOG_LEVEL_DEBUG2, "%s: iopoll returns %d at %d for fd %d, errno=%d\n", __func__, rc, count, fb->fd,
                 err);
            errno = err;
            // What arrived before the time-out or hang-up is the caller's.
            if (count > 0)
                return count;
            // -2 from the poll and errno EBADF both report closed; anything else is -1.
            if (rc == -2)
                return -2;
            return err == EBADF ? -2 : -1;
        }
        bool cont = false;
        rc = fb_read(fb, readsize, &cont, &timedout);
        // Loops on data or on EINTR/EAGAIN; end of stream or another error leaves the loop.
        if (!(cont || rc > 0))
            break;
    }
    // For example, with sz 10 and 4 bytes buffered, 4 are copied (count 4, sz 6). If the read then
    // brings 20 bytes, 6 more are copied, 14 stay buffered and 10 is returned.
    if (buffered(fb) >= sz) {
        memcpy(ptr + count, fb->rbuf + fb->rinx, static_cast<size_t>(sz));
        fb->rinx += sz;
        if (fb->rinx >= fb->n)
            buffer_reset(fb);
        return count + sz;
    }
    if (count > 0) {
        xlog(LOG_LEVEL_DEBUG2, "%s: last read returned 0, but we have read %d, so returning that\n", __func__, count);
        return count;
    }
    if (timedout)
        return -1;
    xlog(LOG_LEVEL_DEBUG, "%s: fb->n %d and size %d => return -2 and errno=%d on fd %d\n", __func__, fb->n, sz, errno,
         fb->fd);
    return -2;
}

// Reads one line into buf, dropping every '\r'; '\n' or a NUL byte ends the line and is consumed.
// Returns the length, or xbreadt's negative result with the partial line left in buf. If the line
// fills all maxlength bytes, maxlength is returned without a terminator, and the rest of the line
// stays for the next call.
int nread_linet(ZUVSocket *fb, char *buf, int maxlength, const deadline_t *deadline)
{
    if (maxlength > 0)
        buf[0] = 0;
    if (fb == nullptr)
        return -2;
    int len = 0;
    // One byte of the line; false for the one that ends it.
    auto take = [&](char c) {
        if (c == '\n' || c == 0)
            return false;
        if (c != '\r')
            buf[len++] = c;
        return true;
    };
    while (len < maxlength) {
        // With neither descriptor nor TLS, the loop falls through to xbreadt, which reports -2.
        if (buffered(fb) > 0 && (fb->fd != -1 || fb->ssl != nullptr)) {
            // Bytes already buffered are scanned here: a call through the
            // reader for each byte cost more than the rest of a short request.
            const int n = fb->n;
            int i = fb->rinx;
            bool more = true;
            while (more && i < n && len < maxlength)
                more = take(fb->rbuf[i++]);
            // rinx moves past every scanned byte, including the one that ended the line.
            fb->rinx = i;
            if (fb->rinx >= fb->n)
                buffer_reset(fb);
            if (!more) {
                buf[len] = 0;
                return len;
            }
            continue;
        }
        char c;
        // A single-byte xbreadt waits and refills; the bytes after it stay in rbuf for the fast
        // path.
        int rc = xbreadt(fb, &c, 1, deadline);
        if (rc < 0) {
            // The bytes of an unfinished line stay readable in buf.
            buf[len] = 0;
            return rc;
        }
        if (rc == 0 || !take(c)) {
            buf[len] = 0;
            return len;
        }
    }
    return maxlength;
}

// Uses a fixed deadline that starts fresh on each call.
int nread_line(ZUVSocket *fb, char *buf, int maxlength)
{
    deadline_t deadline;
    deadline_init(50, &deadline);
    return nread_linet(fb, buf, maxlength, &deadline);
}

// Reads one line of any length in 1024-byte pieces into a reset vbuf. A full piece means the line
// continues; a shorter one ends it. For example, a 2500-byte line arrives as 1024, 1024 and 452
// and returns 2500. A line of exactly 1024 bytes takes a second call that returns 0 after
// consuming the newline.
int vbuf_readline(vbuf_t *vbuf, ZUVSocket *fb, const deadline_t *deadline)
{
    constexpr int PIECE = 1024;
    char piece[PIECE];
    vbuf_init(vbuf);
    for (;;) {
        int rc = nread_linet(fb, piece, PIECE, deadline);
        if (rc < 0) {
            // On failure, piece holds the terminated partial text, so strlen measures it.
            append_grow(vbuf, piece, static_cast<int>(strlen(piece)));
            return rc;
        }
        append_grow(vbuf, piece, rc);
        if (rc < PIECE)
            return vbuf_length(vbuf);
        // Past IO_MAX_LINE this returns -2; what was read stays in vbuf.
        if (vbuf_length(vbuf) >= IO_MAX_LINE) {
            xlog(LOG_LEVEL_WARNING, "%s: line longer than %d bytes on fd %d\n", __func__, IO_MAX_LINE, fb->fd);
            return -2;
        }
    }
}

// buf must hold GET_LINE_SIZE bytes. Any failed single-byte read returns -1, and the partial text
// stays terminated in buf; a line that fills the buffer returns with the rest unread.
int get_line(ZUVSocket *fb, char *buf)
{
    deadline_t deadline;
    deadline_init(50, &deadline);
    int len = 0;
    while (len < GET_LINE_SIZE - 1) {
        char c;
        if (xbreadt(fb, &c, 1, &deadline) != 1) {
            buf[len] = 0;
            return -1;
        }
        if (c == '\n')
            break;
        if (c != '\r')
            buf[len++] = c;
    }
    buf[len] = 0;
    return len;
}

// Returns buffered bytes, up to sz, as soon as there are any; otherwise it waits and reads once,
// never collecting a full sz. Results: -1 for a time-out or bad arguments, -2 when closed or at
// end of stream.
int fb_read_available(ZUVSocket *fb, char *ptr, int sz, const deadline_t *deadline)
{
    if (fb == nullptr || (fb->fd == -1 && fb->ssl == nullptr))
        return -2;
    if (ptr == nullptr || sz <= 0)
        return -1;
    for (;;) {
        if (fb->rinx >= fb->n)
            buffer_reset(fb);
        if (buffered(fb) > 0) {
            int k = std::min(buffered(fb), sz);
            memcpy(ptr, fb->rbuf + fb->rinx, static_cast<size_t>(k));
            fb->rinx += k;
            if (fb->rinx >= fb->n)
                buffer_reset(fb);
            return k;
        }
        if (fb->fd >= 0 && !fb->nonblocking)
            fb->nonblocking = tcp_set_nonblocking(fb->fd, nullptr) == 0;
        if (deadline_remains(deadline, nullptr) < 0)
            return -1;
        int rc = iopoll(fb, deadline);
        if (rc != 0) {
            int err = errno;
            xlog(LOG_LEVEL_DEBUG2, "%s: iopoll returns %d at %d for fd %d, errno=%d\n", __func__, rc, 0, fb->fd, err);
            // errno EBADF reports closed; otherwise iopoll's result passes through.
            return err == EBADF ? -2 : rc;
        }
        bool cont = false;
        rc = fb_read(fb, FB_BUFSIZE, &cont, nullptr);
        xlog(LOG_LEVEL_DEBUG2, "%s: fb_read returned %d\n", __func__, rc);
        if (cont || rc > 0)
            continue;
        // End of stream (0) becomes -2; other failures pass through.
        return rc == 0 ? -2 : rc;
    }
}

// Reads exactly size bytes from a raw descriptor. A 60 s poll that times out only repeats the
// wait, so there is no overall limit. Empty reads are tolerated until the twentieth, which returns
// the count so far; a poll failure or read error returns a negative value.
int nread(int fd, void *buf, int size)
{
    char *p = static_cast<char *>(buf);
    int got = 0;
    int zeros = 0;
    while (got < size) {
        int rc = io_poll(fd, 0, 60, 0);
        if (rc < 0)
            return rc;
        if (rc == 0)
            continue;
        errno = 0;
        ssize_t r = read(fd, p + got, static_cast<size_t>(size - got));
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        if (r == 0) {
            if (++zeros >= 20)
                return got;
            continue;
        }
        got += static_cast<int>(r);
    }
    return size;
}

// ---------------------------------------------------------------- writing

namespace {

void log_write_failure(ssize_t w, int err)
{
    xlog(LOG_LEVEL_DEBUG2, "%s: write returned %d errno %d\n", "nwrite", static_cast<int>(w), err);
    // errno is restored because xlog may change it.
    errno = err;
}

// The no-progress limit of one write. The clock is read only once the
// descriptor is full, never for a write that goes straight out. Progress is
// a byte the peer takes: a write that goes out, or a send queue that shrank.
struct stall_watch_t {
    int limit;  // tenths of a second; 0 or less: none
    // True while a no-progress deadline runs; progress clears it, so the next full buffer starts a
    // fresh limit.
    bool waiting = false;
    // The end of the current stall; valid only while waiting is true.
    deadline_t until{};
    int queued = -1;  // the send queue when last seen full; -1 unknown
};

// The next wait for room, as io_poll's seconds and microseconds: 5 s, or
// what is left of the limit when that is less. false once the limit has
// passed since the last progress.
bool stall_wait(stall_watch_t *watch, int *secs, int *usecs)
{
    *secs = 5;
    *usecs = 0;
    // Without a limit every wait is a 5 s slice, and the writer waits for as long as the peer
    // takes.
    if (watch->limit <= 0)
        return true;
    if (!watch->waiting) {
        // The limit starts at the first wait after progress, not when the write began.
        deadline_init(watch->limit, &watch->until);
        watch->waiting = true;
    }
    struct timeval left;
    if (deadline_remains(&watch->until, &left) != 0) {
        xlog(LOG_LEVEL_DEBUG2, "%s: no room for %d tenths of a second, giving up\n", "nwrite", watch->limit);
        errno = ETIMEDOUT;
        return false;
    }
    // For example, with 2.4 s left the slice is 2 s and 400000 µs.
    if (left.tv_sec < 5) {
        *secs = static_cast<int>(left.tv_sec);
        *usecs = static_cast<int>(left.tv_usec);
    }
    return true;
}

// A socket under a limit found full: the limit restarts when the peer took
// bytes from the send queue since it was last found full. Sends are refused
// while more is queued than the buffer holds (a buffer that shrank), however
// steadily the peer takes bytes.
void stall_full(int fd, stall_watch_t *watch)
{
    int queued = -1;
    // A failed SIOCOUTQ leaves the size unknown (-1), and an unknown size never restarts the
    // limit.
    if (ioctl(fd, SIOCOUTQ, &queued) != 0)
        queued = -1;
    // For example, a queue of 80000 followed by 60000 restarts the limit, while 60000 followed by
    // 60000 keeps it running.
    if (queued >= 0 && watch->queued >= 0 && queued < watch->queued)
        watch->waiting = false;
    watch->queued = queued;
}

// Polls for room under the limit: io_poll's result, or -1 (errno
// ETIMEDOUT) once the limit has passed.
int wait_for_room(int fd, stall_watch_t *watch)
{
    int secs, usecs;
    if (!stall_wait(watch, &secs, &usecs))
        return -1;
    return io_poll(fd, 1, secs, usecs);
}

// Descriptors that are not sockets (pipes, terminals): poll before every
// write, as write() on a pipe without reader would raise SIGPIPE.
int nwrite_polled(int fd, const char *p, int size, stall_watch_t *watch)
{
    // Results: size, -1 on error or after the limit, -2 for a closed peer. A poll time-out only
    // loops; the stall limit is what ends it.
    int done = 0;
    while (done < size) {
        int rc = wait_for_room(fd, watch);
        if (rc < 0)
            return rc;
        if (rc == 0)
            continue;
        errno = 0;
        ssize_t w = write(fd, p + done, static_cast<size_t>(size - done));
        if (w < 0) {
            int err = errno;
            log_write_failure(w, err);
            if (err == EAGAIN || err == EINTR)
                continue;
            return (err == EPIPE || err == ECONNRESET) ? -2 : -1;
        }
        done += static_cast<int>(w);
        // Bytes written count as progress and restart the stall clock.
        watch->waiting = false;
    }
    return size;
}

}  // namespace

// Returns size once every byte is sent; otherwise -1, -2 for a peer that is gone, or -1 with
// ETIMEDOUT after the stall limit.
int nwrite(int fd, const void *buf, int size, int stall_limit)
{
    const char *p = static_cast<const char *>(buf);
    int done = 0;
    stall_watch_t watch{stall_limit};
    // A peer that went away must give an error, not a SIGPIPE; under a
    // limit a blocking socket must not wait inside send either.
    const int flags = MSG_NOSIGNAL | (stall_limit > 0 ? MSG_DONTWAIT : 0);
    // Sockets are written first and polled only when full: a poll before
    // every send would cost a system call per message.
    bool full = false;
    while (done < size) {
        if (full) {
            int rc = wait_for_room(fd, &watch);
            if (rc < 0)
                return rc;
            // Under a limit a time-out tries the send all the same: TCP
            // reports room only once a third of a large buffer is free.
            if (rc == 0 && stall_limit <= 0)
                continue;
            full = false;
        }
        errno = 0;
        ssize_t w = send(fd, p + done, static_cast<size_t>(size - done), flags);
        if (w < 0) {
            int err = errno;
            // ENOTSOCK on the first send moves the whole buffer to the write path; nothing has
            // been sent yet.
            if (err == ENOTSOCK && done == 0)
                return nwrite_polled(fd, p, size, &watch);
            log_write_failure(w, err);
            if (err == EAGAIN || err == EWOULDBLOCK) {
                // The queue size is recorded so that the next check can tell whether the peer
                // drained any of it.
                if (stall_limit > 0)
                    stall_full(fd, &watch);
                full = true;
                continue;
            }
            if (err == EINTR)
                continue;
            // A connection in error or hung up gives the poll's result, as
            // when the poll came first.
            int rc = io_poll(fd, 1, 0, 0);
            if (rc < 0)
                return rc;
            // errno is restored because the probing poll may change it.
            errno = err;
            return (err == EPIPE || err == ECONNRESET) ? -2 : -1;
        }
        done += static_cast<int>(w);
        watch.waiting = false;
        // A short send leaves the socket buffer full; under a limit its queue
        // is what the next time-out compares with.
        full = done < size;
        if (full && stall_limit > 0)
            stall_full(fd, &watch);
    }
    return size;
}

int xbwrite(ZUVSocket *fb, const char *ptr, int size, int stall_limit)
{
    if (fb == nullptr || (fb->fd == -1 && fb->ssl == nullptr))
        return -1;
    // TLS writes go to ssl_write, and stall_limit does not apply to them. Returns the written
    // count, with errno kept across the log call.
    int rc = fb->ssl != nullptr ? ssl_write(fb->ssl, ptr, size) : nwrite(fb->fd, ptr, size, stall_limit);
    if (rc != size) {
        int err = errno;
        xlog(LOG_LEVEL_DEBUG, "%s: wrote %d of %d, fd=%d, errno=%d\n", __func__, rc, size, fb->fd, err);
        errno = err;
    }
    return rc;
}

namespace {

// A buffer's value length unnarrowed: past INT_MAX vbuf_length turns negative,
// and a negative count writes nothing while looking like a complete write.
size_t value_length(const vbuf_t *vbuf)
{
    // A buffer with no value set counts as empty.
    if (vbuf == nullptr || (vbuf->flags & VBUF_VALUE_SET) == 0)
        return 0;
    return vbuf->len;
}

}  // namespace

int xbwrite_vbuf(ZUVSocket *fb, const vbuf_t *vbuf, int stall_limit)
{
    size_t len = value_length(vbuf);
    // Lengths past INT_MAX are refused rather than narrowed; fd_write splits long data into chunks
    // instead.
    if (len > INT_MAX)
        return -1;
    return xbwrite(fb, vbuf_notnull(vbuf), static_cast<int>(len), stall_limit);
}

// Sends a chat-style string byte by byte. \0DD sends decimal code DD (for example "\027" sends
// 27), and \0 without two digits sends nothing. \n and \r are translated. \d pauses xpause(2000)
// and \p pauses xpause(1000); \c sends nothing. Bytes of 0x80 or above are skipped. Sending stops
// after the first '\r'. Returns 0, or -1 on a failed write.
int send_line(ZUVSocket *fb, const char *message)
{
    if (message == nullptr)
        return 0;
    xlog(LOG_LEVEL_DEBUG, "send_line: <%s>\n", message);
    for (const char *p = message; *p != 0; p++) {
        int ch = static_cast<unsigned char>(*p);
        bool send = true;
        if (ch == '\\' && p[1] != 0) {
            char esc = *++p;
            switch (esc) {
            case '0':
                if (p[1] >= '0' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9') {
                    ch = (p[1] - '0') * 10 + (p[2] - '0');
                    p += 2;
                } else {
                    send = false;
                }
                break;
            case 'n': ch = '\n'; break;
            case 'r': ch = '\r'; break;
            case 'd':
                xpause(2000);
                send = false;
                break;
            case 'p':
                xpause(1000);
                send = false;
                break;
            case 'c': send = false; break;
            default: ch = '\\'; break;  // the character after it is dropped
            }
        }
        if (!send || ch >= 0x80)
            continue;
        char c = static_cast<char>(ch);
        if (xbwrite(fb, &c, 1) != 1)
            return -1;
        if (c == '\r')
            break;
    }
    return 0;
}

// ---------------------------------------------------------------- handle wrappers

int fd_write(FaxData *fd, const char *ptr, size_t len)
{
    // Returns 0 for nothing to write or success, -2 for a null or aborted handle, and -1 when a
    // chunk falls short.
    if (ptr == nullptr || len == 0)
        return 0;
    reference_t ref(fd);
    if (ref.fb == nullptr)
        return -2;
    while (len > 0) {
        // Chunks of at most INT_MAX / 2 keep each xbwrite count within int.
        int chunk = static_cast<int>(std::min<size_t>(len, INT_MAX / 2));
        if (xbwrite(ref.fb, ptr, chunk) != chunk)
            return -1;
        ptr += chunk;
        len -= static_cast<size_t>(chunk);
    }
    return 0;
}

int fd_write_vbuf(FaxData *fd, const vbuf_t *vbuf)
{
    size_t len = value_length(vbuf);
    // An empty buffer, or one with no value set, writes nothing and reports success.
    if (len == 0)
        return 0;
    return fd_write(fd, vbuf_notnull(vbuf), len);
}

// Results as nread_linet, or -2 when the handle is null or aborted.
int fd_read_line(FaxData *fd, char *buf, int maxlen, const deadline_t *deadline)
{
    reference_t ref(fd);
    if (ref.fb == nullptr)
        return -2;
    return nread_linet(ref.fb, buf, maxlen, deadline);
}

// Results as vbuf_readline, or -2 when the handle is null or aborted.
int fd_read_vbuf(FaxData *fd, vbuf_t *vbuf, const deadline_t *deadline)
{
    reference_t ref(fd);
    if (ref.fb == nullptr)
        return -2;
    return vbuf_readline(vbuf, ref.fb, deadline);
}

namespace {

// Up to and excluding stopchar; the text before it may hold at most limit - 1 bytes.
// Bytes taken before a failure stay in vbuf.
int read_until_stop(ZUVSocket *fb, vbuf_t *vbuf, char stopchar, long limit, const deadline_t *deadline)
{
    // area batches bytes so that vbuf grows once per FB_BUFSIZE bytes rather than once per byte.
    char area[FB_BUFSIZE];
    int alen = 0;
    long total = 0;
    auto flush = [&]() {
        append_grow(vbuf, area, alen);
        alen = 0;
    };
    for (;;) {
        char c;
        if (buffered(fb) > 0) {
            c = take_buffered(fb);
        } else {
            // Without a deadline only bytes already buffered are used, and an empty buffer gives
            // -1.
            if (deadline == nullptr) {
                flush();
                return -1;
            }
            int rc = xbreadt(fb, &c, 1, deadline);
            if (rc != 1) {
                flush();
                // End of stream becomes -2.
                return rc < 0 ? rc : -2;
            }
        }
        // The stop byte is consumed but not stored; the result is vbuf's length, or the skipped
        // count capped at INT_MAX when vbuf is null.
        if (c == stopchar) {
            flush();
            return vbuf != nullptr ? vbuf_length(vbuf) : static_cast<int>(std::min<long>(total, INT_MAX));
        }
        // At most limit - 1 bytes may come before the stop byte. For example, with limit 5, four
        // bytes then the stop byte succeed, but a fifth non-stop byte gives -1.
        if (total + 1 >= limit) {
            flush();
            return -1;
        }
        total++;
        if (vbuf != nullptr) {
            area[alen++] = c;
            if (alen == FB_BUFSIZE)
                flush();
        }
    }
}

// Appends exactly maxlen bytes, in pieces of at most FB_BUFSIZE. Without a deadline only buffered
// bytes are used, with -1 once they run out. Bytes read before a failure stay appended.
int read_exact(ZUVSocket *fb, vbuf_t *vbuf, int maxlen, const deadline_t *deadline)
{
    char area[FB_BUFSIZE];
    int done = 0;
    while (done < maxlen) {
        if (deadline == nullptr && buffered(fb) <= 0)
            return -1;
        int rc = fb_read_available(fb, area, std::min(maxlen - done, FB_BUFSIZE), deadline);
        if (rc < 0)
            return rc;
        if (rc == 0)
            return -2;
        append_grow(vbuf, area, rc);
        done += rc;
    }
    return maxlen;
}

}  // namespace

// The mode is chosen from maxlen and stopchar. A negative maxlen, or a stopchar with the high bit
// clear, reads up to stopchar under a limit of maxlen, or IO_MAX_LINE when maxlen is negative. For
// example, '\n' with maxlen 100 allows 99 bytes before the newline. A high-bit stopchar with
// maxlen 0 or more reads exactly maxlen bytes and ignores stopchar. vbuf is reset first, even when
// the handle is aborted.
int fd_read_until(FaxData *fd, vbuf_t *vbuf, char stopchar, int maxlen, const deadline_t *deadline)
{
    vbuf_init(vbuf);
    reference_t ref(fd);
    if (ref.fb == nullptr)
        return -2;
    if (maxlen < 0 || (stopchar & 0x80) == 0) {
        // A peer never gets to grow the buffer without bound.
        long limit = maxlen >= 0 ? maxlen : static_cast<long>(IO_MAX_LINE);
        return read_until_stop(ref.fb, vbuf, stopchar, limit, deadline);
    }
    return read_exact(ref.fb, vbuf, maxlen, deadline);
}

int fd_skip_until(FaxData *fd, char stopchar, const deadline_t *deadline)
{
    reference_t ref(fd);
    if (ref.fb == nullptr)
        return -2;
    // Nothing is kept, so skipping needs no limit.
    return read_until_stop(ref.fb, nullptr, stopchar, LONG_MAX, deadline);
}

// Returns 1 for a null or aborted handle, for a poll that reports hang-up or error, or for a
// one-byte probe that ends in end of stream or error. It returns 0 for TLS, no descriptor, a full
// rbuf, or no input within 1 ms. A probed byte stays in rbuf, so readers still see it.
int fb_is_closed(FaxData *fd)
{
    reference_t ref(fd);
    if (ref.fb == nullptr)
        return 1;
    ZUVSocket *fb = ref.fb;
    if (fb->ssl != nullptr || fb->fd < 0 || fb->n >= FB_BUFSIZE)
        return 0;
    int ready = io_poll(fb->fd, 0, 0, 1);
    if (ready == -2)
        return 1;
    if (ready != 1)
        return 0;
    bool cont = false;
    int rc = fb_read(fb, 1, &cont, nullptr);
    xlog(LOG_LEVEL_DEBUG2, "%s: fb_read returned %d continue? %s\n", __func__, rc, cont ? "yes" : "no");
    return (rc <= 0 && !cont) ? 1 : 0;
}

// ---------------------------------------------------------------- serial lines

int set_flow(int fd, int mode)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return -1;
    switch (mode) {
    case 0: t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF); break;
    case 1: t.c_iflag = (t.c_iflag & ~static_cast<tcflag_t>(IXOFF)) | IXON; break;
    case 2: t.c_iflag = (t.c_iflag & ~static_cast<tcflag_t>(IXON)) | IXOFF; break;
    case 3: t.c_iflag |= IXON | IXOFF; break;
    case 5: t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL); break;
    case 6: t.c_cflag |= CLOCAL; break;
    default: break;
    }
    return tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : -1;
}

// Exact match only: an unlisted rate such as 14400 gives -1.
int get_speed(int baud)
{
    static constexpr struct {
        int baud;
        speed_t speed;
    } speeds[] = {
        {110, B110},         {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
        {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
        {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
        {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto &s : speeds)
        if (s.baud == baud)
            return static_cast<int>(s.speed);
    return -1;
}

// Replaces the terminal's flags outright instead of editing them. The port gets raw mode, 7 data
// bits only for databits 7 (8 otherwise), one stop bit, and CLOCAL and HUPCL. Parity 'E' or 'O' in
// either case enables parity and strips the eighth bit; anything else means none. An unsupported
// speed fails before the terminal is touched.
int set_termio(int fd, const FaxData *settings)
{
    if (settings == nullptr)
        return -1;
    int speed = get_speed(settings->baud);
    if (speed < 0)
        return -1;
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return -1;
    t.c_cflag = (settings->databits == 7 ? CS7 : CS8) | CREAD | HUPCL | CLOCAL;
    t.c_iflag = IGNBRK | IGNPAR;
    switch (settings->parity) {
    case 'E':
    case 'e':
        t.c_cflag |= PARENB;
        t.c_iflag |= ISTRIP;
        break;
    case 'O':
    case 'o':
        t.c_cflag |= PARENB | PARODD;
        t.c_iflag |= ISTRIP;
        break;
    default: break;
    }
    t.c_oflag = 0;
    t.c_lflag = 0;
    // VMIN 1 and VTIME 0 make a read block until at least one byte arrives.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, static_cast<speed_t>(speed));
    cfsetospeed(&t, static_cast<speed_t>(speed));
    return tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : -1;
}

// Clears DTR, pauses xpause(1000), then raises it again. Returns -1 if either ioctl fails; a
// failure on the second leaves DTR low.
int toggle_dtr(int fd)
{
    int bits = TIOCM_DTR;
    if (ioctl(fd, TIOCMBIC, &bits) != 0)
        return -1;
    xpause(1000);
    return ioctl(fd, TIOCMBIS, &bits) == 0 ? 0 : -1;
}
