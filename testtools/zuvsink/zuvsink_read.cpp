// zuvsink: reading a connection. The dialogs read through the handle's
// buffer; a read that has to wait first hands the queued replies to the
// writer, holds back while the writer is behind, and then sleeps in one poll
// until input or the deadline, so an idle connection costs no wake-ups.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>

#include "zuvsink.h"

namespace zuvsink {

namespace {

constexpr int FRAME_WAIT = 50;  // tenths of a second

int buffered(const ZUVSocket *fb) { return fb->n - fb->rinx; }

// Milliseconds left before the deadline, rounded up; -1 once it has passed.
int remaining_ms(const deadline_t *deadline)
{
    struct timeval left;
    if (deadline_remains(deadline, &left) < 0)
        return -1;
    long long ms = static_cast<long long>(left.tv_sec) * 1000 + (left.tv_usec + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

int sink_fill(sink_t *sink, const deadline_t *deadline)
{
    ZUVSocket *fb = sink->fb;
    if (fb == nullptr || fb->fd < 0)
        return -2;
    if (buffered(fb) > 0)
        return 1;
    fb->n = fb->rinx = 0;
    if (sink->replies) {
        sink_flush(sink);
        if (!sink_wait_room(sink))
            return -2;
    }
    for (;;) {
        // The socket is non-blocking: a read tries first, the poll waits.
        bool again = false;
        int rc = fb_read(fb, FB_BUFSIZE, &again, nullptr);
        if (rc > 0)
            return 1;
        if (!again)
            return -2;
        int ms = deadline ? remaining_ms(deadline) : -1;
        if (deadline && ms < 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        struct pollfd p = {fb->fd, POLLIN, 0};
        if (poll(&p, 1, ms) < 0 && errno != EINTR)
            return -2;
    }
}

int sink_read(sink_t *sink, char *ptr, int n, const deadline_t *deadline)
{
    int got = 0;
    while (got < n) {
        int rc = sink_fill(sink, deadline);
        // What arrived before the time-out or close is the caller's.
        if (rc != 1)
            return got > 0 ? got : rc;
        ZUVSocket *fb = sink->fb;
        int k = std::min(n - got, buffered(fb));
        memcpy(ptr + got, fb->rbuf + fb->rinx, static_cast<size_t>(k));
        fb->rinx += k;
        got += k;
    }
    return got;
}

int sink_read_exact(sink_t *sink, vbuf_t *out, int n, const deadline_t *deadline)
{
    int got = 0;
    while (got < n) {
        int piece = n - got < FB_BUFSIZE ? n - got : FB_BUFSIZE;
        if (vbuf_ensure(out, piece) != 0)
            return got;
        int rc = sink_read(sink, out->ptr + out->len, piece, deadline);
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

int sink_read_line(sink_t *sink, char *buf, int tenths)
{
    deadline_t deadline;
    deadline_init(tenths, &deadline);
    const int max = SINK_LINE_SIZE - 1;
    int len = 0;
    buf[0] = 0;
    for (;;) {
        if (sink_fill(sink, &deadline) != 1) {
            buf[len] = 0;
            return -1;
        }
        ZUVSocket *fb = sink->fb;
        while (buffered(fb) > 0) {
            char c = fb->rbuf[fb->rinx++];
            if (c == '\n' || c == 0) {
                buf[len] = 0;
                return len;
            }
            if (c == '\r')
                continue;
            buf[len++] = c;
            if (len == max)
                return -1;
        }
    }
}

int read_and_discard(sink_t *sink, long long n, const deadline_t *deadline)
{
    while (n > 0) {
        if (sink_fill(sink, deadline) != 1)
            return 0;
        ZUVSocket *fb = sink->fb;
        int k = n < buffered(fb) ? static_cast<int>(n) : buffered(fb);
        fb->rinx += k;
        n -= k;
    }
    return 1;
}

int wait_for_frame(sink_t *sink, char *head, int n)
{
    static const char word[] = "exit";
    int seen = 0;
    deadline_t deadline;
    deadline_init(FRAME_WAIT, &deadline);
    for (;;) {
        char c;
        if (sink_read(sink, &c, 1, &deadline) != 1)
            return 0;
        if (c == STX)
            break;
        if (c == word[seen] && ++seen == 4) {
            exitall = 1;
            return 0;
        }
    }
    deadline_init(FRAME_WAIT, &deadline);
    return sink_read(sink, head, n, &deadline) == n;
}

int leading_number(const char *p, int digits)
{
    int value = 0;
    for (int i = 0; i < digits && p[i] >= '0' && p[i] <= '9'; i++)
        value = value * 10 + (p[i] - '0');
    return value;
}

}  // namespace zuvsink
