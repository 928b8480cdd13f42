#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "io.h"
#include "loopback_peer.h"
#include "sockbufs.h"
#include "tcp.h"
#include "vbuftype.h"

namespace {

using clock_type = std::chrono::steady_clock;

long ms_since(clock_type::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count());
}

// A handle connected to a scripted loopback peer.
struct Conn {
    loopback_peer_t peer;
    FaxData *fd = nullptr;

    explicit Conn(std::vector<peer_step_t> script, int family = AF_INET, int receive_buffer = 0)
        : peer(std::move(script), family, receive_buffer)
    {
        vbuf_t *port = vbuf_createbuf(peer.port_text().c_str());
        const char *host = family == AF_INET6 ? "::1" : "127.0.0.1";
        int s = tcp_make_connection(slice_t{static_cast<uint32_t>(strlen(host)), host}, port);
        vbuf_destroy(port);
        fd = fd_create();
        fd_fb_create(fd, s);
    }
    ~Conn()
    {
        fd_fb_release(static_cast<ZUVSocket *>(fd));
        fd_free(fd);
    }
    ZUVSocket *fb() { return static_cast<ZUVSocket *>(fd); }
};

// A handle over one end of a socket pair; `other` is the test's end.
struct Pair {
    FaxData *fd = nullptr;
    int other = -1;
    Pair()
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        fd = fd_create();
        fd_fb_create(fd, sv[0]);
        other = sv[1];
    }
    ~Pair()
    {
        fd_fb_release(static_cast<ZUVSocket *>(fd));
        fd_free(fd);
        if (other >= 0)
            close(other);
    }
    ZUVSocket *fb() { return static_cast<ZUVSocket *>(fd); }
};

deadline_t tenths(int t)
{
    deadline_t d;
    deadline_init(t, &d);
    return d;
}

// The script sends text in two pieces split at `at`, with a pause between.
std::vector<peer_step_t> split_send(const std::string &text, size_t at)
{
    return {peer_send(text.substr(0, at)), peer_wait(15), peer_send(text.substr(at))};
}

}  // namespace

// Exact reads against a peer that sends in pieces, closes, resets or stalls.
TEST(IoXbreadt, ReturnsWhatArrivedBeforeCloseResetOrDeadline)
{
    struct Case {
        const char *name;
        std::vector<peer_step_t> script;
        int deadline_tenths;
        int want_rc;
        std::string want_bytes;
    } cases[] = {
        {"all at once", {peer_send("0123456789")}, 20, 10, "0123456789"},
        {"in pieces",
         {peer_send("01"), peer_wait(30), peer_send("234"), peer_wait(30), peer_send("56789xyz")},
         20,
         10,
         "0123456789"},
        {"four then close", {peer_send("abcd"), peer_close()}, 20, 4, "abcd"},
        {"close before sending", {peer_close()}, 20, -2, ""},
        {"reset before sending", {peer_reset()}, 20, -2, ""},
        {"four then deadline", {peer_send("abcd")}, 3, 4, "abcd"},
        {"nothing before deadline", {}, 3, -1, ""},
    };
    for (auto &tc : cases) {
        Conn c(tc.script);
        char buf[16] = {};
        deadline_t d = tenths(tc.deadline_tenths);
        int rc = xbreadt(c.fb(), buf, 10, &d);
        EXPECT_EQ(rc, tc.want_rc) << tc.name;
        if (rc > 0) {
            EXPECT_EQ(std::string(buf, static_cast<size_t>(rc)), tc.want_bytes) << tc.name;
        }
    }
}

// Bytes read ahead stay in the handle for the next reader.
TEST(IoXbreadt, ReadAheadIsKeptForTheNextRead)
{
    Conn c({peer_send("headbody-and-more")});
    char buf[32] = {};
    deadline_t d = tenths(20);
    ASSERT_EQ(xbreadt(c.fb(), buf, 4, &d), 4);
    EXPECT_EQ(std::string(buf, 4), "head");
    ASSERT_EQ(xbreadt(c.fb(), buf, 4, &d), 4);
    EXPECT_EQ(std::string(buf, 4), "body");
    EXPECT_EQ(fb_read_available(c.fb(), buf, sizeof buf, &d), 9);
    EXPECT_EQ(std::string(buf, 9), "-and-more");
}

// Without a deadline the reader sleeps in poll until data comes.
TEST(IoXbreadt, NoDeadlineWaitsWithoutSpinning)
{
    // The peer's pause starts when it accepts, before the read: timed from
    // before the connection, however late this thread gets to the read.
    auto t0 = clock_type::now();
    Conn c({peer_wait(400), peer_send("xy")});
    char buf[2];
    struct timespec cpu0, cpu1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    EXPECT_EQ(xbreadt(c.fb(), buf, 2, nullptr), 2);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    EXPECT_GE(ms_since(t0), 300);
    long cpu_ms = (cpu1.tv_sec - cpu0.tv_sec) * 1000 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1000000;
    EXPECT_LT(cpu_ms, 100);
}

TEST(IoXbreadt, MissingHandleOrSocket)
{
    char c;
    EXPECT_EQ(xbreadt(nullptr, &c, 1, nullptr), -2);
    FaxData *fd = fd_create();
    EXPECT_EQ(xbreadt(static_cast<ZUVSocket *>(fd), &c, 1, nullptr), -2);
    EXPECT_EQ(fb_read_available(static_cast<ZUVSocket *>(fd), &c, 1, nullptr), -2);
    fd_free(fd);
}

// Line readers give the same lines wherever the peer's writes split the text.
TEST(IoLines, SameLinesAtEverySplitPoint)
{
    const std::string text = "ab\r\n\nsecond line\n";
    for (size_t at = 0; at <= text.size(); at++) {
        Conn c(split_send(text, at));
        deadline_t d = tenths(20);
        char buf[64];
        ASSERT_EQ(nread_linet(c.fb(), buf, sizeof buf, &d), 2) << at;
        EXPECT_STREQ(buf, "ab");
        ASSERT_EQ(nread_linet(c.fb(), buf, sizeof buf, &d), 0) << at;
        EXPECT_STREQ(buf, "");
        vbuf_t *line = vbuf_create(0, 0);
        ASSERT_EQ(vbuf_readline(line, c.fb(), &d), 11) << at;
        EXPECT_STREQ(vbuf_notnull(line), "second line");
        vbuf_destroy(line);
    }
}

// Lines taken from what one read left in the buffer end as lines read
// from the socket do; a handle closed meanwhile gives nothing of it.
TEST(IoLines, BufferedLinesAndAClosedHandle)
{
    Pair p;
    const std::string text("a\0b\r\nc\rd\n\nx\ry\r\nrest\n", 20);
    ASSERT_EQ(send(p.other, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    deadline_t d = tenths(20);
    char buf[16];
    ASSERT_EQ(nread_linet(p.fb(), buf, sizeof buf, &d), 1);
    EXPECT_STREQ(buf, "a");
    ASSERT_EQ(nread_linet(p.fb(), buf, sizeof buf, &d), 1);
    EXPECT_STREQ(buf, "b");
    ASSERT_EQ(nread_linet(p.fb(), buf, sizeof buf, &d), 2);
    EXPECT_STREQ(buf, "cd");
    ASSERT_EQ(nread_linet(p.fb(), buf, sizeof buf, &d), 0);
    // A full buffer ends the read before the line end, which comes next.
    ASSERT_EQ(nread_linet(p.fb(), buf, 2, &d), 2);
    EXPECT_EQ(std::string(buf, 2), "xy");
    ASSERT_EQ(nread_linet(p.fb(), buf, 2, &d), 0);
    ASSERT_EQ(nread_linet(p.fb(), buf, 2, &d), 2);
    EXPECT_EQ(std::string(buf, 2), "re");
    xbclose(p.fb());
    EXPECT_EQ(nread_linet(p.fb(), buf, sizeof buf, &d), -2);
    EXPECT_EQ(p.fb()->n - p.fb()->rinx, 3);  // "st\n" stays where it was
}

TEST(IoLines, LongerThanMaxlengthLeavesTheRest)
{
    Conn c({peer_send("abcdefgh\n")});
    deadline_t d = tenths(20);
    char buf[8];
    memset(buf, '#', sizeof buf);
    ASSERT_EQ(nread_linet(c.fb(), buf, 5, &d), 5);
    EXPECT_EQ(std::string(buf, 6), "abcde#");  // no NUL after a full buffer
    ASSERT_EQ(nread_linet(c.fb(), buf, 5, &d), 3);
    EXPECT_STREQ(buf, "fgh");
}

// A line spanning several read-buffer fills and pieces is read whole; a
// line at the cap fails instead of growing the buffer without end.
TEST(IoLines, VbufReadlineWholeLineAndCap)
{
    std::string long_line(9000, 'q');
    std::string huge(static_cast<size_t>(IO_MAX_LINE) + 10, 'z');
    Conn c({peer_send(long_line + "\n" + huge + "\n")});
    deadline_t d = tenths(50);
    vbuf_t *line = vbuf_create(0, 0);
    ASSERT_EQ(vbuf_readline(line, c.fb(), &d), 9000);
    EXPECT_EQ(std::string(vbuf_notnull(line), 9000), long_line);
    EXPECT_EQ(vbuf_readline(line, c.fb(), &d), -2);
    vbuf_destroy(line);
}

// A deadline in the middle of a line: the partial line is in buf.
TEST(IoLines, DeadlineMidLineKeepsPartialText)
{
    Conn c({peer_send("par")});
    deadline_t d = tenths(3);
    char buf[32];
    EXPECT_EQ(nread_linet(c.fb(), buf, sizeof buf, &d), -1);
    EXPECT_STREQ(buf, "par");
}

TEST(IoLines, GetLineStopsAtItsBufferSize)
{
    Conn c({peer_send(std::string(GET_LINE_SIZE + 5, 'g') + "\nok\r\n")});
    std::string buf(GET_LINE_SIZE, '\0');
    EXPECT_EQ(get_line(c.fb(), buf.data()), GET_LINE_SIZE - 1);
    EXPECT_EQ(get_line(c.fb(), buf.data()), 6);  // the rest of the long line
    EXPECT_EQ(get_line(c.fb(), buf.data()), 2);
    EXPECT_STREQ(buf.c_str(), "ok");
}

// Framed reads: skip to STX, read to ETX, at every split point.
TEST(IoReadUntil, StopCharacterAtEverySplitPoint)
{
    const std::string text = "junk\x02hello\x03\x02\x03world\x03";
    for (size_t at = 0; at <= text.size(); at++) {
        Conn c(split_send(text, at));
        deadline_t d = tenths(20);
        vbuf_t *v = vbuf_create(0, 0);
        ASSERT_EQ(fd_skip_until(c.fd, '\x02', &d), 4) << at;
        ASSERT_EQ(fd_read_until(c.fd, v, '\x03', -1, &d), 5) << at;
        EXPECT_STREQ(vbuf_notnull(v), "hello");
        ASSERT_EQ(fd_skip_until(c.fd, '\x02', &d), 0) << at;
        EXPECT_EQ(fd_read_until(c.fd, v, '\x03', -1, &d), 0) << at;
        EXPECT_EQ(fd_read_until(c.fd, v, '\x03', -1, &d), 5) << at;
        EXPECT_STREQ(vbuf_notnull(v), "world");
        vbuf_destroy(v);
    }
}

TEST(IoReadUntil, LimitsAndExactCounts)
{
    struct Case {
        const char *name;
        std::vector<peer_step_t> script;
        char stop;
        int maxlen;
        int want_rc;
        const char *want;
    } cases[] = {
        {"four before stop", {peer_send("abcd\x03")}, '\x03', 5, 4, "abcd"},
        {"five without stop", {peer_send("abcde\x03")}, '\x03', 5, -1, "abcd"},
        {"exact seven in pieces", {peer_send("ab"), peer_wait(30), peer_send("cdefgXX")}, -1, 7, 7, "abcdefg"},
        {"exact with close", {peer_send("abc"), peer_close()}, -1, 7, -2, "abc"},
        {"exact with deadline", {peer_send("abc")}, -1, 7, -1, "abc"},
    };
    for (auto &tc : cases) {
        Conn c(tc.script);
        deadline_t d = tenths(3);
        vbuf_t *v = vbuf_create(0, 0);
        EXPECT_EQ(fd_read_until(c.fd, v, tc.stop, tc.maxlen, &d), tc.want_rc) << tc.name;
        EXPECT_STREQ(vbuf_notnull(v), tc.want) << tc.name;
        vbuf_destroy(v);
    }
}

TEST(IoReadUntil, UnlimitedTextIsCapped)
{
    Conn c({peer_send(std::string(static_cast<size_t>(IO_MAX_LINE) + 10, 'z') + "\x03")});
    deadline_t d = tenths(50);
    vbuf_t *v = vbuf_create(0, 0);
    EXPECT_EQ(fd_read_until(c.fd, v, '\x03', -1, &d), -1);
    EXPECT_LT(vbuf_length(v), IO_MAX_LINE);
    vbuf_destroy(v);
}

// Without a deadline only what the handle already holds is used.
TEST(IoReadUntil, NoDeadlineUsesOnlyTheReadBuffer)
{
    Pair p;
    ASSERT_EQ(write(p.other,
                    "ab\x03"
                    "cd",
                    5),
              5);
    deadline_t d = tenths(10);
    char c;
    ASSERT_EQ(xbreadt(p.fb(), &c, 1, &d), 1);  // fills the read buffer
    vbuf_t *v = vbuf_create(0, 0);
    EXPECT_EQ(fd_read_until(p.fd, v, '\x03', -1, nullptr), 1);
    EXPECT_EQ(fd_read_until(p.fd, v, '\x03', -1, nullptr), -1);
    EXPECT_STREQ(vbuf_notnull(v), "cd");
    vbuf_destroy(v);
}

// A peer that wrote and then went away: its last bytes are still read.
TEST(IoPoll, HangUpAfterDataStillDeliversTheData)
{
    Pair p;
    ASSERT_EQ(write(p.other, "last\n", 5), 5);
    close(p.other);
    p.other = -1;
    deadline_t d = tenths(10);
    char buf[16];
    EXPECT_EQ(nread_linet(p.fb(), buf, sizeof buf, &d), 4);
    EXPECT_STREQ(buf, "last");
    errno = 0;
    EXPECT_EQ(io_poll(p.fb()->fd, 0, 0, 1000), -2);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(nread_linet(p.fb(), buf, sizeof buf, &d), -2);
}

TEST(IoPoll, ReadyAndTimeout)
{
    Pair p;
    EXPECT_EQ(io_poll(p.fb()->fd, 0, 0, 20000), 0);
    EXPECT_EQ(io_poll(p.fb()->fd, 1, 0, 20000), 1);
    ASSERT_EQ(write(p.other, "x", 1), 1);
    EXPECT_EQ(io_poll(p.fb()->fd, 0, 1, 0), 1);
}

// A negative descriptor is an invalid one, not a socket that stays quiet:
// waiting on it would make the callers' loops wait for ever.
TEST(IoPoll, InvalidDescriptorIsAnErrorAtOnce)
{
    int closed_fd = dup(0);
    ASSERT_GE(closed_fd, 0);
    close(closed_fd);
    for (int fd : {-1, closed_fd}) {
        for (int for_writing : {0, 1}) {
            auto t0 = clock_type::now();
            errno = 0;
            ASSERT_EQ(io_poll(fd, for_writing, 20, 0), -2) << fd << " " << for_writing;
            EXPECT_EQ(errno, EBADF);
            EXPECT_LT(ms_since(t0), 10000);  // not the 20 s asked for
        }
    }
    EXPECT_EQ(nwrite(-1, "x", 1), -2);
    char c;
    EXPECT_EQ(nread(-1, &c, 1), -2);
}

TEST(IoIsClosed, PeekedByteStaysForTheReader)
{
    Conn open_peer({peer_send("x")});
    deadline_t d = tenths(20);
    char c;
    ASSERT_EQ(iopoll(open_peer.fb(), &d), 0);
    EXPECT_EQ(fb_is_closed(open_peer.fd), 0);
    EXPECT_EQ(xbreadt(open_peer.fb(), &c, 1, &d), 1);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(fb_is_closed(open_peer.fd), 0);  // nothing pending

    Conn gone({peer_close()});
    ASSERT_TRUE(gone.peer.wait_done());
    ASSERT_EQ(iopoll(gone.fb(), &d), 0);
    EXPECT_EQ(fb_is_closed(gone.fd), 1);
}

// Writing to a peer that closed: an error result, never a SIGPIPE (which
// would end this test program).
TEST(IoWrite, ClosedPeerGivesClosedResultWithoutSigpipe)
{
    signal(SIGPIPE, SIG_DFL);
    Conn c({peer_close()});
    deadline_t d = tenths(20);
    char buf[4];
    ASSERT_EQ(xbreadt(c.fb(), buf, 1, &d), -2);
    std::string chunk(1000, 'w');
    int rc = 0;
    for (int i = 0; i < 100 && rc >= 0; i++) {
        rc = xbwrite(c.fb(), chunk.data(), static_cast<int>(chunk.size()));
        if (rc >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(fd_write(c.fd, "x", 1), -1);
}

namespace {

// A connection whose writer has a small send buffer, so that a large write
// fills it and must wait for the peer; non-blocking as every read leaves it.
// Small buffers at both ends, whatever the host's defaults: a write larger
// than both waits for the peer.
struct SlowConn : Conn {
    SlowConn(std::vector<peer_step_t> script, bool nonblocking) : Conn(std::move(script), AF_INET, 64 << 10)
    {
        int small = 8192;
        EXPECT_EQ(setsockopt(fb()->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        if (nonblocking) {
            EXPECT_EQ(tcp_set_nonblocking(fb()->fd, nullptr), 0);
        }
    }
};

std::string pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return s;
}

}  // namespace

// A peer that reads in small pieces with pauses: the writer waits for room
// as often as needed and every byte arrives once, in order, in either mode.
TEST(IoWrite, WaitsForASlowReader)
{
    const std::string data = pattern(1 << 20);
    for (bool nonblocking : {true, false}) {
        std::vector<peer_step_t> script = {peer_wait(50)};
        for (size_t done = 0; done < data.size(); done += 32768)
            script.insert(script.end(), {peer_read(32768), peer_wait(2)});
        SlowConn c(script, nonblocking);
        EXPECT_EQ(xbwrite(c.fb(), data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()))
            << "nonblocking " << nonblocking;
        ASSERT_TRUE(c.peer.wait_done(20000));
        EXPECT_TRUE(c.peer.received() == data) << "nonblocking " << nonblocking;
    }
}

// A peer that goes away while the writer waits for room: the closed result,
// never a SIGPIPE, whether the wait was in poll or in a blocking send.
TEST(IoWrite, PeerClosingMidWriteGivesClosedResult)
{
    signal(SIGPIPE, SIG_DFL);
    const std::string data = pattern(8 << 20);
    for (bool nonblocking : {true, false}) {
        SlowConn c({peer_wait(100), peer_read(65536), peer_close()}, nonblocking);
        EXPECT_EQ(nwrite(c.fb()->fd, data.data(), static_cast<int>(data.size())), -2) << "nonblocking " << nonblocking;
    }
}

namespace {

// Reads fd from its own thread: nothing for start_ms, then `chunk` bytes at
// a time with gap_ms between reads for slow_ms (without end when negative),
// then all that comes as fast as it comes, until destroyed.
struct SteadyReader {
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::string got;
    std::thread thread;

    SteadyReader(int fd, int start_ms, int chunk, int gap_ms, int slow_ms = -1)
        : thread([this, fd, start_ms, chunk, gap_ms, slow_ms] {
              auto start = clock_type::now() + std::chrono::milliseconds(start_ms);
              while (!stop && clock_type::now() < start)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              auto slow_end = clock_type::now() + std::chrono::milliseconds(slow_ms);
              std::string buf(std::max(chunk, 65536), 0);
              while (!stop) {
                  bool slow = slow_ms < 0 || clock_type::now() < slow_end;
                  pollfd p{fd, POLLIN, 0};
                  if (poll(&p, 1, 100) <= 0)
                      continue;
                  ssize_t n = read(fd, buf.data(), slow ? static_cast<size_t>(chunk) : buf.size());
                  if (n <= 0)
                      return;
                  {
                      std::lock_guard<std::mutex> lock(mu);
                      got.append(buf.data(), static_cast<size_t>(n));
                  }
                  if (slow)
                      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
              }
          })
    {}
    ~SteadyReader()
    {
        stop = true;
        thread.join();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mu);
        return got.size();
    }
    std::string received()
    {
        std::lock_guard<std::mutex> lock(mu);
        return got;
    }
    // Waits (at most timeout_ms) until n bytes have arrived.
    bool wait_for(size_t n, int timeout_ms)
    {
        for (int i = 0; i < timeout_ms / 20 && count() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return count() >= n;
    }
};

// A writing end `w` and its reading end `r`: a socket pair whose writer has
// a small send buffer, a pipe, or a TCP connection on the loopback address
// with the system's own buffers, which grow to several MB, unless sndbuf and
// rcvbuf set the writer's send and the reader's receive buffer.
enum class link_kind { small_pair, pipe, tcp };

struct Link {
    int w = -1;
    int r = -1;
    // The writer's send buffer and all the link holds, as the kernel reports
    // them: TCP's grow unless set; a socket pair's bytes count against the
    // writer's buffer alone.
    size_t send_buffer = 0;
    size_t held = 0;
    Link(link_kind kind, bool nonblocking, int sndbuf = 0, int rcvbuf = 0)
    {
        int fds[2] = {-1, -1};
        if (kind == link_kind::small_pair) {
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            w = fds[0];
            r = fds[1];
            held = send_buffer = granted(sockbufs::set_send_buffer(w, 16384));
        } else if (kind == link_kind::pipe) {
            EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
            w = fds[1];
            r = fds[0];
            held = send_buffer = granted(fcntl(w, F_GETPIPE_SZ));
        } else {
            int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Set before the handshake, which fixes the window scale; the
            // accepted socket takes the listener's.
            if (rcvbuf > 0) {
                EXPECT_GT(sockbufs::set_receive_buffer(l, rcvbuf), 0);
            }
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t alen = sizeof a;
            EXPECT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
            EXPECT_EQ(listen(l, 1), 0);
            EXPECT_EQ(getsockname(l, reinterpret_cast<sockaddr *>(&a), &alen), 0);
            w = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (sndbuf > 0) {
                EXPECT_GT(sockbufs::set_send_buffer(w, sndbuf), 0);
            }
            EXPECT_EQ(connect(w, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
            r = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
            EXPECT_GE(r, 0);
            close(l);
            send_buffer = granted(sockbufs::send_buffer(w));
            held = send_buffer + granted(sockbufs::receive_buffer(r));
        }
        if (nonblocking) {
            EXPECT_EQ(tcp_set_nonblocking(w, nullptr), 0);
        }
    }
    ~Link()
    {
        close(w);
        close(r);
    }
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    static size_t granted(int bytes)
    {
        EXPECT_GT(bytes, 0);
        return bytes > 0 ? static_cast<size_t>(bytes) : 0;
    }
};

const char *kind_name(link_kind kind)
{
    return kind == link_kind::small_pair ? "socket pair" : kind == link_kind::pipe ? "pipe" : "tcp";
}

}  // namespace

// The writer polls 5 seconds at a time with no overall limit: a peer that
// stalls past one poll's time-out still gets the whole buffer afterwards.
// Both buffers are set and the write outruns them, so it waits for the peer.
TEST(IoWrite, StallLongerThanOnePollStillCompletes)
{
    Link l(link_kind::tcp, true, sockbufs::SMALL_BUFFER, sockbufs::SMALL_BUFFER);
    const std::string data = pattern(sockbufs::outrun(l.held));
    // Taken before the peer's stall starts, which bounds the write from below.
    auto t0 = clock_type::now();
    SteadyReader peer(l.r, 5600, 65536, 0, 0);
    EXPECT_EQ(nwrite(l.w, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    EXPECT_GE(ms_since(t0), 5000);
    ASSERT_TRUE(peer.wait_for(data.size(), 20000));
    EXPECT_TRUE(peer.received() == data);
}

// Under a no-progress limit a peer that reads nothing fails the write once
// the limit has passed, not before, and not a whole 5 s poll after it, for
// every kind of descriptor and whether a write would block or not. The
// write outruns what the link holds, TCP's buffers set on both ends. (The
// reader drains after 20 s, so that a writer ignoring its limit fails the
// test instead of hanging it.)
TEST(IoWrite, NoProgressForTheLimitFails)
{
    struct {
        link_kind kind;
        bool nonblocking;
        int limit;  // tenths of a second
    } cases[] = {
        {link_kind::small_pair, true, 5}, {link_kind::small_pair, false, 5}, {link_kind::pipe, true, 5},
        {link_kind::tcp, true, 30},       {link_kind::tcp, false, 30},
    };
    for (const auto &c : cases) {
        Link l(c.kind, c.nonblocking, sockbufs::SMALL_BUFFER, sockbufs::SMALL_BUFFER);
        const std::string data = pattern(sockbufs::outrun(l.held));
        SteadyReader rescue(l.r, 20000, 65536, 0);
        auto t0 = clock_type::now();
        errno = 0;
        EXPECT_EQ(nwrite(l.w, data.data(), static_cast<int>(data.size()), c.limit), -1)
            << kind_name(c.kind) << " nonblocking " << c.nonblocking;
        EXPECT_EQ(errno, ETIMEDOUT);
        long ms = ms_since(t0);
        EXPECT_GE(ms, c.limit * 100) << kind_name(c.kind);
        // The limit, one poll round more (room seen only once a poll timed
        // out restarts it: TCP grows a send buffer as the first bytes are
        // acknowledged), and a margin for a loaded machine.
        EXPECT_LT(ms, c.limit * 100 + std::min(c.limit * 100, 5000) + 3000) << kind_name(c.kind);
    }
}

// Each byte the peer takes restarts the limit: a peer that reads slowly but
// steadily takes far longer than the limit in all and never trips it. Over
// TCP the test sets both buffers: the writer's send buffer is large next to
// the reader's pace, which takes a sixth of it per limit and so never frees
// the third that POLLOUT waits for; the reader's receive buffer is small, so
// its window opens again every few KiB it reads. It reads slowly for over
// three limits, then drains.
TEST(IoWrite, SlowSteadyReaderNeverTripsTheLimit)
{
    // Below the usual net.core.wmem_max (208 KiB), so granted as asked; the
    // reader's pace is sized from what is granted all the same.
    const int tcp_sndbuf = 128 << 10;
    const int tcp_rcvbuf = 8 << 10;
    struct {
        link_kind kind;
        bool nonblocking;
        int limit;  // tenths of a second
        int chunk;  // 0: a sixth of the send buffer per limit
        int gap_ms;
        int slow_ms;   // -1: slow to the end
        size_t bytes;  // 0: outruns the link and all that the slow reads take
    } cases[] = {
        {link_kind::small_pair, true, 20, 8192, 20, -1, 2 << 20},
        {link_kind::small_pair, false, 20, 8192, 20, -1, 2 << 20},
        {link_kind::pipe, true, 20, 8192, 20, -1, 2 << 20},
        {link_kind::tcp, true, 30, 0, 20, 10000, 0},
        {link_kind::tcp, false, 30, 0, 20, 10000, 0},
    };
    for (const auto &c : cases) {
        Link l(c.kind, c.nonblocking, tcp_sndbuf, tcp_rcvbuf);
        const int reads_per_limit = c.limit * 100 / c.gap_ms;
        const int chunk = c.chunk > 0 ? c.chunk : std::max(1, static_cast<int>(l.send_buffer / 6) / reads_per_limit);
        const size_t slow_reads = static_cast<size_t>(c.slow_ms / c.gap_ms + 1);
        const std::string data = pattern(c.bytes > 0 ? c.bytes : sockbufs::outrun(l.held + slow_reads * chunk));
        // Taken before the reader starts its pace, which bounds the write from below.
        auto t0 = clock_type::now();
        SteadyReader reader(l.r, 0, chunk, c.gap_ms, c.slow_ms);
        int rc = nwrite(l.w, data.data(), static_cast<int>(data.size()), c.limit);
        int err = errno;
        EXPECT_EQ(rc, static_cast<int>(data.size()))
            << kind_name(c.kind) << " nonblocking " << c.nonblocking << " errno " << err;
        if (rc != static_cast<int>(data.size()))
            continue;
        // The reader's pace alone makes the write last over twice the limit.
        EXPECT_GT(ms_since(t0), c.limit * 200) << kind_name(c.kind);
        ASSERT_TRUE(reader.wait_for(data.size(), 30000)) << kind_name(c.kind);
        EXPECT_TRUE(reader.received() == data) << kind_name(c.kind) << " nonblocking " << c.nonblocking;
    }
}

// A send queue that shrinks is progress even when no send can go out: once
// more is queued than the send buffer holds (the buffer shrank under the
// writer, as under memory pressure), every send is refused while the peer
// still takes bytes. The test sets both buffers, so the host's tuning does
// not change the figures: the write is twice the send buffer, so it is still
// going when that shrinks; three quarters of the buffer are queued before;
// the reader takes two thirds of those in its slow 10 s, so sends stay
// refused for over three limits. Its small receive buffer opens its window
// again each time it read a few KiB, well within one limit. A limit shorter
// than one poll makes the first time-out compare with the queue the filling
// send left.
TEST(IoWrite, ShrinkingSendQueueAloneIsProgress)
{
    Link l(link_kind::tcp, true, 128 << 10, 8 << 10);
    int sndbuf = 0;
    socklen_t len = sizeof sndbuf;
    ASSERT_EQ(getsockopt(l.w, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len), 0);
    const int full = sndbuf / 4 * 3;
    const std::string data = pattern(static_cast<size_t>(sndbuf) * 2);
    const int limit = 30;  // tenths of a second
    SteadyReader reader(l.r, 0, std::max(64, full / 3 * 2 / 500 / 64 * 64), 20, 10000);
    int rc = 0;
    int err = 0;
    auto t0 = clock_type::now();
    std::thread writer([&] {
        rc = nwrite(l.w, data.data(), static_cast<int>(data.size()), limit);
        err = errno;
    });
    int queued = 0;
    for (int i = 0; i < 1000 && queued < full; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ioctl(l.w, SIOCOUTQ, &queued) != 0)
            break;
    }
    EXPECT_GE(queued, full) << "the send queue never held " << full << " bytes";
    int small = 4096;
    EXPECT_EQ(setsockopt(l.w, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    writer.join();
    ASSERT_EQ(rc, static_cast<int>(data.size())) << "errno " << err;
    EXPECT_GT(ms_since(t0), limit * 200);
    ASSERT_TRUE(reader.wait_for(data.size(), 30000));
    EXPECT_TRUE(reader.received() == data);
}

// Descriptors that are not sockets keep working, and a pipe whose reader
// has gone gives the closed result without a SIGPIPE.
TEST(IoWrite, PipeWritesAndClosedPipe)
{
    signal(SIGPIPE, SIG_DFL);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(nwrite(p[1], "pipe", 4), 4);
    char buf[8];
    EXPECT_EQ(read(p[0], buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "pipe");
    close(p[0]);
    EXPECT_EQ(nwrite(p[1], "gone", 4), -2);
    close(p[1]);
}

TEST(IoWrite, WholeBufferArrives)
{
    std::string big(200000, 'B');
    Conn c({peer_read(static_cast<int>(big.size()) + 4)});
    vbuf_t *v = vbuf_createbuf("tail");
    EXPECT_EQ(fd_write(c.fd, big.data(), big.size()), 0);
    EXPECT_EQ(fd_write_vbuf(c.fd, v), 0);
    vbuf_destroy(v);
    ASSERT_TRUE(c.peer.wait_done());
    EXPECT_EQ(c.peer.received(), big + "tail");
}

// A frame past 2 GiB (a 1 GiB message file in hex) must fail, not count as
// sent: only the length fields matter, so a small storage stands in for it.
TEST(IoWrite, BufferPastIntMaxIsRefusedNotReportedAsWritten)
{
    Pair p;
    char small[16] = "frame";
    vbuf_t v;
    vbuf_initbuf(&v, small, sizeof small);
    v.len = 0x80000010u;
    v.flags |= VBUF_VALUE_SET;
    EXPECT_EQ(xbwrite_vbuf(static_cast<ZUVSocket *>(p.fd), &v), -1);
    v.len = 0;
}

TEST(IoWrite, NothingToWriteOrNoReference)
{
    Pair p;
    EXPECT_EQ(fd_write(p.fd, "abc", 0), 0);
    EXPECT_EQ(fd_write(p.fd, nullptr, 3), 0);
    fd_abort(p.fd);
    EXPECT_EQ(fd_write(p.fd, "abc", 3), -2);
    EXPECT_EQ(fd_read_line(p.fd, nullptr, 0, nullptr), -2);
    EXPECT_EQ(fd_read_until(p.fd, nullptr, '\n', -1, nullptr), -2);
    EXPECT_EQ(xbwrite(nullptr, "abc", 3), -1);
}

TEST(IoSendLine, EscapesAndCarriageReturnEndsTheLine)
{
    Pair p;
    ASSERT_EQ(send_line(p.fb(), "AT\\0651\\c\\x\xe9Z\\rignored"), 0);
    char buf[32];
    ssize_t n = read(p.other, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "ATA1\\Z\r");
}

// References decide who closes: the descriptor outlives the binder's release.
TEST(IoHandle, LastReleaseClosesAndAbortStopsNewReferences)
{
    Pair p;
    ZUVSocket *reader = fd_fb_get(p.fd);
    ASSERT_EQ(reader, p.fb());
    EXPECT_EQ(p.fd->refcount, 2);

    fd_abort(p.fd);
    EXPECT_EQ(fd_fb_get(p.fd), nullptr);
    ZUVSocket *closer = fd_fb_get_for_close(p.fd);
    ASSERT_EQ(closer, p.fb());

    fd_fb_release(p.fb());  // the binder's own reference
    fd_release_ptr(&closer);
    EXPECT_EQ(closer, nullptr);
    EXPECT_NE(p.fd->fd, -1);
    char c;
    EXPECT_EQ(recv(p.other, &c, 1, MSG_DONTWAIT), -1);  // still open: nothing, no EOF

    fd_fb_release(reader);
    EXPECT_EQ(p.fd->fd, -1);
    EXPECT_EQ(recv(p.other, &c, 1, 0), 0);  // now the peer sees the close
    EXPECT_EQ(fd_fb_get_for_close(p.fd), nullptr);
    EXPECT_EQ(fb_isvalid(p.fb()), 0);
    fd_fb_create(p.fd, -1);  // Pair's destructor releases once more
}

TEST(IoHandle, CreateIsEmpty)
{
    FaxData *fd = fd_create();
    EXPECT_EQ(fd->fd, -1);
    EXPECT_EQ(fd->refcount, 0);
    EXPECT_EQ(vbuf_length(&fd->msgtxt), 0);
    EXPECT_EQ(fb_isvalid(static_cast<ZUVSocket *>(fd)), 0);
    fd->line = xstrdup("owned");
    fd_free_ptr(&fd);
    EXPECT_EQ(fd, nullptr);
    fd_free(nullptr);
}

TEST(IoReadAvailable, ReturnsWhatIsThereUpToSize)
{
    Conn c({peer_send("12345"), peer_wait(50), peer_send("678")});
    deadline_t d = tenths(20);
    char buf[3];
    EXPECT_EQ(fb_read_available(c.fb(), buf, 3, &d), 3);
    EXPECT_EQ(fb_read_available(c.fb(), buf, 3, &d), 2);
    EXPECT_EQ(fb_read_available(c.fb(), buf, 3, &d), 3);
    EXPECT_EQ(fb_read_available(c.fb(), nullptr, 3, &d), -1);
    deadline_t shortd = tenths(1);
    EXPECT_EQ(fb_read_available(c.fb(), buf, 3, &shortd), -1);
}

TEST(IoIpv6, LoopbackLineRead)
{
    Conn c({peer_send("six\n")}, AF_INET6);
    if (!c.peer.listening())
        GTEST_SKIP() << "no IPv6 loopback";
    deadline_t d = tenths(20);
    char buf[8];
    EXPECT_EQ(fd_read_line(c.fd, buf, sizeof buf, &d), 3);
    EXPECT_STREQ(buf, "six");
}

TEST(IoSerial, SpeedsAndTermiosOnAPty)
{
    EXPECT_EQ(get_speed(9600), static_cast<int>(B9600));
    EXPECT_EQ(get_speed(4000000), static_cast<int>(B4000000));
    EXPECT_EQ(get_speed(1234), -1);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pty";
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    FaxData *fd = fd_create();
    fd->baud = 19200;
    fd->databits = 7;
    fd->parity = 'o';
    ASSERT_EQ(set_termio(slave, fd), 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    // A pty forces 8 bits without parity, so only the input side shows the parity setting.
    EXPECT_TRUE((t.c_iflag & ISTRIP) && (t.c_iflag & IGNPAR) && (t.c_iflag & IGNBRK));
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(set_flow(slave, 3), 0);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_TRUE((t.c_iflag & IXON) && (t.c_iflag & IXOFF));
    EXPECT_EQ(set_flow(slave, 2), 0);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_TRUE(!(t.c_iflag & IXON) && (t.c_iflag & IXOFF));
    fd->baud = 12345;
    EXPECT_EQ(set_termio(slave, fd), -1);
    fd_free(fd);
    close(slave);
    close(master);
}
