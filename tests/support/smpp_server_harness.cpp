/*
 * Runs an SMPP server on loopback for tests and gives them a raw client and helpers that build and
 * read PDU headers. The constructor sets up an inbound connector and a listener on a port the
 * kernel picks. It then starts either an accept thread, which gives each connection its own reader
 * thread running smpp_readop, or one poll thread that both accepts and reads every connection with
 * smpp_ct_read_some. Each connection record lives in conns under mu, and end marks it ended and
 * wakes cv, which connection and wait_closed wait on. The destructor stops the loops, shuts any
 * open sockets, joins every reader and only then frees the records.
 */
#include "smpp_server_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "connector.h"
#include "io.h"
#include "smpp-drv.h"

// ended and result change only under mu, in end; thread is started only in blocking mode.
struct smpp_harness_conn_t {
    connectorchild_t *cc = nullptr;
    connectorthread_t ct;
    int fd = -1;
    bool ended = false;
    int result = 0;
    std::thread thread;
};

std::string smpp_read_mode_name(smpp_read_mode_t mode)
{
    return mode == smpp_read_mode_t::blocking ? "Blocking" : "Polling";
}

smpp_harness_t::smpp_harness_t(smpp_read_mode_t m, const std::function<void(connector_t *)> &configure) : mode(m)
{
    connector_ = connector_create(slice_t{6, "smppin"});
    connector_->type = CONNECTOR_TYPE_IN;
    connector_->protocol = PROTOCOL_SMPP;
    smpp_func_setup(connector_);
    if (configure)
        configure(connector_);

    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a port, which getsockname reads back; if bind or listen fails,
    // port_ stays 0.
    addr.sin_port = 0;
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && listen(listen_fd, 128) == 0) {
        socklen_t len = sizeof addr;
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // If the pipe fails, wake holds -1, which poll ignores; the loops still see stopping within
    // their 1000 ms poll timeout.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        wake[0] = wake[1] = -1;
    if (mode == smpp_read_mode_t::blocking)
        acceptor = std::thread([this] { accept_loop(); });
    else
        poller = std::thread([this] { poll_loop(); });
}

smpp_harness_t::~smpp_harness_t()
{
    // stopping is set before the wake byte, so a loop woken by the byte sees it and exits.
    stopping = true;
    if (wake[1] >= 0) {
        char b = 1;
        (void)!write(wake[1], &b, 1);
    }
    // The loops are joined first so that no add runs while the connections are torn down, which is
    // why conns can be walked below without mu.
    if (acceptor.joinable())
        acceptor.join();
    if (poller.joinable())
        poller.join();
    // Readers wake within their one-second deadline, or at once when their
    // socket is shut.
    {
        std::lock_guard<std::mutex> guard(mu);
        // Connections that already ended had their socket closed by end, so only live ones are
        // shut, which makes their readers return.
        for (auto &conn : conns)
            if (conn->fd >= 0 && !conn->ended)
                shutdown(conn->fd, SHUT_RDWR);
    }
    for (auto &conn : conns)
        if (conn->thread.joinable())
            conn->thread.join();
    // Per-connection state is freed only after every reader thread has been joined.
    for (auto &conn : conns) {
        ct_destroy(&conn->ct);
        if (ZUVSocket *own = fd_fb_get_for_close(conn->cc->FD)) {
            xbclose(own);
            fd_fb_release(own);
        }
    }
    conns.clear();
    close(listen_fd);
    if (wake[0] >= 0) {
        close(wake[0]);
        close(wake[1]);
    }
    connector_free(connector_);
}

void smpp_harness_t::add(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_unique<smpp_harness_conn_t>();
    conn->fd = fd;
    conn->cc = connector_createchild(connector_);
    fd_fb_create(conn->cc->FD, fd);
    {
        // The child is marked connected under its threadlock before its working record is set up.
        mutex_guard_t guard(&conn->cc->threadlock);
        conn->cc->threadstate = KLVTHREADSTATE_CONNECTED;
    }
    ct_init(&conn->ct, conn->cc, 0);
    // The pointer stays valid after the move because conns owns the record until the destructor
    // clears it, after all threads are joined.
    smpp_harness_conn_t *raw = conn.get();
    {
        std::lock_guard<std::mutex> guard(mu);
        conns.push_back(std::move(conn));
    }
    if (mode == smpp_read_mode_t::blocking)
        raw->thread = std::thread([this, raw] { serve_blocking(raw); });
    // Wakes connection() callers that wait for this entry.
    cv.notify_all();
}

void smpp_harness_t::end(smpp_harness_conn_t *conn, int result)
{
    // The peer sees the close; the connection record stays for the test.
    if (ZUVSocket *own = fd_fb_get_for_close(conn->cc->FD)) {
        xbclose(own);
        fd_fb_release(own);
    }
    {
        std::lock_guard<std::mutex> guard(mu);
        conn->ended = true;
        conn->result = result;
    }
    cv.notify_all();
}

void smpp_harness_t::accept_loop()
{
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!stopping) {
        // Errors and time-outs both just loop back to check stopping.
        if (poll(fds, 2, 1000) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                add(fd);
        }
    }
}

void smpp_harness_t::serve_blocking(smpp_harness_conn_t *conn)
{
    int r = 0;
    while (!stopping) {
        deadline_t deadline;
        deadline_init(10, &deadline);
        r = smpp_readop(&conn->ct, &deadline);
        // Only -1 keeps the reader going; any other negative result, or the abort flag, ends the
        // connection.
        if (r == -1)
            continue;  // nothing arrived in time, or a body that did not decode
        if (r < 0 || (cc_getflags(conn->cc) & CC_FLAG_ABORT))
            break;
    }
    end(conn, r);
}

void smpp_harness_t::poll_loop()
{
    std::vector<pollfd> fds;
    std::vector<smpp_harness_conn_t *> owners;
    while (!stopping) {
        // The poll set is rebuilt each pass because conns grows. Slots 0 and 1 hold the listener
        // and the wake pipe, with null owners, so that fds and owners stay index-aligned.
        fds.assign({{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}});
        owners.assign(2, nullptr);
        {
            std::lock_guard<std::mutex> guard(mu);
            for (auto &conn : conns)
                if (!conn->ended) {
                    fds.push_back({conn->fd, POLLIN, 0});
                    owners.push_back(conn.get());
                }
        }
        if (poll(fds.data(), fds.size(), 1000) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                add(fd);
        }
        for (size_t i = 2; i < fds.size(); i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            smpp_harness_conn_t *conn = owners[i];
            // Bytes already taken from the socket are read before polling
            // again.
            int r;
            // Reading stops at the first nonzero result or once the connection is flagged to
            // abort.
            do
                r = smpp_ct_read_some(&conn->ct);
            while (r == 0 && !(cc_getflags(conn->cc) & CC_FLAG_ABORT));
            // A result of -1 leaves the connection open, as in blocking mode; below -1, or a 0
            // read that ended in abort, closes it.
            if (r < -1 || (r == 0 && (cc_getflags(conn->cc) & CC_FLAG_ABORT)))
                end(conn, r);
        }
    }
}

connectorchild_t *smpp_harness_t::connection(int n, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mu);
    // Returns nullptr if the n-th connection has not arrived before the time-out.
    cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return static_cast<int>(conns.size()) > n; });
    return static_cast<int>(conns.size()) > n ? conns[n]->cc : nullptr;
}

bool smpp_harness_t::wait_closed(int n, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                       [&] { return static_cast<int>(conns.size()) > n && conns[n]->ended; });
}

int smpp_harness_t::last_result(int n)
{
    std::lock_guard<std::mutex> guard(mu);
    // An unknown n yields 0, which cannot be told apart from a real result of 0.
    return static_cast<int>(conns.size()) > n ? conns[n]->result : 0;
}

int smpp_harness_t::accepted()
{
    std::lock_guard<std::mutex> guard(mu);
    return static_cast<int>(conns.size());
}

// ---- the crafted-PDU client ----

smpp_raw_client_t::smpp_raw_client_t(int port)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

smpp_raw_client_t::~smpp_raw_client_t()
{
    if (fd_ >= 0)
        close(fd_);
}

bool smpp_raw_client_t::send(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE; short sends are
        // retried from where they stopped.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Waits until fd is readable or until passes: false on time-out.
bool readable_by(int fd, std::chrono::steady_clock::time_point until)
{
    for (;;) {
        // The remaining time is recomputed each pass, so an interrupted or early return never
        // waits past until; less than 1 ms left counts as a time-out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) > 0)
            return true;
    }
}

}  // namespace

bool smpp_raw_client_t::read_exact(std::string &out, size_t n, int timeout_ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while (out.size() < n) {
        if (!readable_by(fd_, until))
            return false;
        // The read is capped at what is still missing, so bytes of the next PDU stay in the
        // socket.
        ssize_t got = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0)
            return false;
        out.append(buf, static_cast<size_t>(got));
    }
    return true;
}

std::string smpp_raw_client_t::read_pdu(int timeout_ms)
{
    std::string pdu;
    if (!read_exact(pdu, 16, timeout_ms))
        return "";
    uint32_t len = smpp_pdu_word(pdu, 0);
    // out already holds the 16 header bytes, so read_exact only fetches the body up to len in
    // total. A length below 16 or above 1 MiB is refused before anything is read.
    if (len < 16 || len > 1 << 20 || !read_exact(pdu, len, timeout_ms))
        return "";
    return pdu;
}

bool smpp_raw_client_t::closed(int timeout_ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    for (;;) {
        if (!readable_by(fd_, until))
            return false;
        ssize_t got = recv(fd_, buf, sizeof buf, 0);
        // 0 is an orderly close and a negative value an error; both count as closed. Any data that
        // arrives first is read and dropped.
        if (got <= 0)
            return true;
    }
}

std::string smpp_pdu(uint32_t command_id, uint32_t status, uint32_t trn, const std::string &body)
{
    std::string out;
    auto word = [&out](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    // command_length includes the 16 header bytes, so an empty body gives 16, written big-endian
    // as 00 00 00 10.
    word(static_cast<uint32_t>(body.size() + 16));
    word(command_id);
    word(status);
    word(trn);
    return out + body;
}

uint32_t smpp_pdu_word(const std::string &pdu, int index)
{
    // index 0 to 3 select command_length, command_id, command_status and sequence number; a PDU
    // too short for the word gives 0.
    if (pdu.size() < static_cast<size_t>(index * 4 + 4))
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(pdu.data()) + index * 4;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
