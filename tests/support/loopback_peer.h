// A scripted TCP peer on the loopback address for socket tests: it accepts
// one connection and plays a list of steps on it from its own thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

struct peer_step_t {
    enum kind_t { SEND, WAIT, READ, SHUT_WR, CLOSE, RESET } kind;
    std::string data;  // SEND: the bytes, in one send call
    int n = 0;         // WAIT: milliseconds; READ: bytes to read
};

peer_step_t peer_send(std::string data);
peer_step_t peer_wait(int ms);
peer_step_t peer_read(int n);  // appends to received()
peer_step_t peer_shut_wr();    // half close: the client sees end of stream
peer_step_t peer_close();
peer_step_t peer_reset();  // close with RST

struct loopback_peer_t {
    // family AF_INET listens on 127.0.0.1, AF_INET6 on ::1; the port is
    // chosen by the system. After the script the connection stays open
    // until the peer is destroyed. receive_buffer, when not 0, is the
    // accepted connection's SO_RCVBUF, set before the handshake so that the
    // window it offers fits it; otherwise the host's default holds.
    explicit loopback_peer_t(std::vector<peer_step_t> script, int family = AF_INET, int receive_buffer = 0);
    ~loopback_peer_t();
    loopback_peer_t(const loopback_peer_t &) = delete;
    loopback_peer_t &operator=(const loopback_peer_t &) = delete;

    bool listening() const { return listen_fd >= 0; }
    int port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    // Waits (at most timeout_ms) until the script has run; true when it has.
    bool wait_done(int timeout_ms = 10000);
    // Bytes that READ steps got; complete once wait_done returned true.
    std::string received();

private:
    void run();
    bool sleep_or_stop(int ms);

    std::vector<peer_step_t> steps;
    int listen_fd = -1;
    int stop_pipe[2] = {-1, -1};
    int port_ = 0;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::string got;
    std::thread thread;
};
