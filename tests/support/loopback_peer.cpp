/*
 * Implements the scripted loopback peer. The constructor binds a listening socket with a port the
 * system picks, then starts a thread that runs the script. The thread accepts one connection and
 * plays the steps in order. It then sets done under mu and signals cv, which wait_done waits on;
 * READ steps append to got under the same mutex, and received copies it. The destructor writes a
 * byte to the stop pipe, which ends a WAIT step, the accept wait or the final hold, then joins the
 * thread before closing descriptors. Any setup failure returns before listen_fd is set, so no
 * thread starts.
 */
#include "loopback_peer.h"

#include "sockbufs.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Bounds how long the thread waits for the client to connect, and how long each poll in a READ
// step waits for bytes.
constexpr int PEER_IO_LIMIT_MS = 10000;

peer_step_t step(peer_step_t::kind_t kind, std::string data = {}, int n = 0)
{
    peer_step_t s{kind, std::move(data), n};
    return s;
}

}  // namespace

peer_step_t peer_send(std::string data) { return step(peer_step_t::SEND, std::move(data)); }
peer_step_t peer_wait(int ms) { return step(peer_step_t::WAIT, {}, ms); }
peer_step_t peer_read(int n) { return step(peer_step_t::READ, {}, n); }
peer_step_t peer_shut_wr() { return step(peer_step_t::SHUT_WR); }
peer_step_t peer_close() { return step(peer_step_t::CLOSE); }
peer_step_t peer_reset() { return step(peer_step_t::RESET); }

loopback_peer_t::loopback_peer_t(std::vector<peer_step_t> script, int family, int receive_buffer)
    : steps(std::move(script))
{
    // The pipe is the stop signal: a byte on its read end wakes the thread. If the pipe cannot be
    // made, the peer never listens.
    if (pipe2(stop_pipe, O_CLOEXEC) != 0)
        return;
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len;
    if (family == AF_INET6) {
        auto *a = reinterpret_cast<struct sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<struct sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // The buffer is set on the listening socket before listen, so the accepted connection has it
    // from the handshake on; a negative result is a failure and leaves the peer not listening.
    if (receive_buffer > 0 && sockbufs::set_receive_buffer(fd, receive_buffer) < 0) {
        close(fd);
        return;
    }
    // ss still has port 0, so bind takes a port the system chooses, and getsockname reads the
    // bound address back into ss, reusing len.
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&ss), len) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0) {
        close(fd);
        return;
    }
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_port
                                     : reinterpret_cast<struct sockaddr_in *>(&ss)->sin_port);
    listen_fd = fd;
    // The thread starts last, so run sees listen_fd and stop_pipe already set.
    thread = std::thread([this] { run(); });
}

loopback_peer_t::~loopback_peer_t()
{
    // Wakes the thread from a WAIT step, the accept poll or the final hold, so join does not sit
    // out a long wait.
    if (stop_pipe[1] >= 0)
        (void)!write(stop_pipe[1], "x", 1);
    if (thread.joinable())
        thread.join();
    if (listen_fd >= 0)
        close(listen_fd);
    // Both pipe ends are closed only after join, when the thread no longer polls the read end.
    for (int fd : stop_pipe)
        if (fd >= 0)
            close(fd);
}

bool loopback_peer_t::wait_done(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mu);
    // The predicate returns at once if the script already finished and ignores spurious wakeups;
    // the result is false when the timeout passes with done still false.
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return done; });
}

std::string loopback_peer_t::received()
{
    std::lock_guard<std::mutex> lock(mu);
    return got;
}

// Sleeps ms (forever when negative) unless told to stop; true when stopped.
bool loopback_peer_t::sleep_or_stop(int ms)
{
    // A negative ms makes poll wait with no timeout; an interrupted poll is restarted, and rc > 0
    // means the stop byte arrived rather than the time running out.
    struct pollfd p = {stop_pipe[0], POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return rc > 0;
}

void loopback_peer_t::run()
{
    struct pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    int conn = -1;
    // A stop byte, a timeout or a failed accept leaves conn at -1, so every step is skipped but
    // done is still set and signalled.
    if (poll(p, 2, PEER_IO_LIMIT_MS) > 0 && (p[0].revents & POLLIN))
        conn = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    bool stopped = conn < 0;
    for (const peer_step_t &s : steps) {
        if (stopped)
            break;
        switch (s.kind) {
        case peer_step_t::SEND:
            // A partial send continues from off; an error or zero return ends this step and the
            // script goes on with the next.
            for (size_t off = 0; off < s.data.size();) {
                ssize_t w = send(conn, s.data.data() + off, s.data.size() - off, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                off += static_cast<size_t>(w);
            }
            break;
        // A stop byte during the wait ends the script.
        case peer_step_t::WAIT: stopped = sleep_or_stop(s.n); break;
        case peer_step_t::READ:
            // Each read is capped at what is left, so bytes beyond n stay in the socket for a
            // later step; for n = 6000 the reads take 4096 then 1904. A poll timeout or end of
            // stream ends the step with fewer bytes.
            for (int left = s.n; left > 0;) {
                struct pollfd q = {conn, POLLIN, 0};
                if (poll(&q, 1, PEER_IO_LIMIT_MS) <= 0)
                    break;
                char buf[4096];
                ssize_t r = read(conn, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(left)));
                if (r <= 0)
                    break;
                // The lock is taken per chunk because received() may read got from another thread
                // at the same time.
                std::lock_guard<std::mutex> lock(mu);
                got.append(buf, static_cast<size_t>(r));
                left -= static_cast<int>(r);
            }
            break;
        case peer_step_t::SHUT_WR: shutdown(conn, SHUT_WR); break;
        case peer_step_t::CLOSE:
        case peer_step_t::RESET:
            if (s.kind == peer_step_t::RESET) {
                // Linger on with zero time makes close send RST instead of a normal FIN.
                struct linger lg = {1, 0};
                setsockopt(conn, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            }
            close(conn);
            conn = -1;
            // With the connection gone, no later step can use it, so the rest of the script is
            // skipped.
            stopped = true;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        done = true;
    }
    cv.notify_all();
    // A connection the script left open stays open until the destructor's stop byte, so the client
    // does not see end of stream just because the script ended.
    if (conn >= 0) {
        sleep_or_stop(-1);
        close(conn);
    }
}
