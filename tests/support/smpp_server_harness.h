// An SMPP server for tests: it listens on loopback and gives each accepted
// socket a connection of one connector of type 1 (the gateway serves the
// peer) with its own working record, read either by smpp_readop on a thread
// per connection or by smpp_ct_read_some from one poll loop. What the server
// does with the traffic is up to the hooks the test binary links.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <ostream>
#include <vector>

#include "connectorthread.h"
#include "testutil.h"

enum class smpp_read_mode_t { blocking, polling };

// Name of a mode, for parameterised test names.
std::string smpp_read_mode_name(smpp_read_mode_t mode);
inline void PrintTo(smpp_read_mode_t mode, std::ostream *os) { *os << smpp_read_mode_name(mode); }

struct smpp_harness_conn_t;

struct smpp_harness_t {
    // configure (may be empty) runs on the connector before it serves.
    explicit smpp_harness_t(smpp_read_mode_t mode, const std::function<void(connector_t *)> &configure = {});
    ~smpp_harness_t();
    smpp_harness_t(const smpp_harness_t &) = delete;
    smpp_harness_t &operator=(const smpp_harness_t &) = delete;

    int port() const { return port_; }
    connector_t *connector() const { return connector_; }
    // The n-th accepted connection (0 first), waiting up to timeout_ms for it.
    connectorchild_t *connection(int n, int timeout_ms = HANG_GUARD_MS);
    // Waits until the n-th connection's reader has ended (peer gone, or the
    // reader closed it): true when it has.
    bool wait_closed(int n, int timeout_ms = HANG_GUARD_MS);
    // Last result the reader got before it ended.
    int last_result(int n);
    int accepted();

private:
    void accept_loop();
    void poll_loop();
    void serve_blocking(smpp_harness_conn_t *conn);
    void add(int fd);
    void end(smpp_harness_conn_t *conn, int result);

    smpp_read_mode_t mode;
    connector_t *connector_ = nullptr;
    int listen_fd = -1;
    int port_ = 0;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::unique_ptr<smpp_harness_conn_t>> conns;
    std::thread acceptor;
    std::thread poller;
};

// A plain blocking client for crafted PDUs.
struct smpp_raw_client_t {
    explicit smpp_raw_client_t(int port);
    ~smpp_raw_client_t();
    smpp_raw_client_t(const smpp_raw_client_t &) = delete;
    smpp_raw_client_t &operator=(const smpp_raw_client_t &) = delete;

    bool send(const std::string &bytes);
    // One whole PDU (header and body) within timeout_ms; empty on time-out or
    // close.
    std::string read_pdu(int timeout_ms = HANG_GUARD_MS);
    // True when the server closed the connection within timeout_ms.
    bool closed(int timeout_ms = HANG_GUARD_MS);
    int fd() const { return fd_; }

private:
    bool read_exact(std::string &out, size_t n, int timeout_ms);
    int fd_ = -1;
};

// A PDU's bytes: header with command_length, then body.
std::string smpp_pdu(uint32_t command_id, uint32_t status, uint32_t trn, const std::string &body = "");
// Header fields of PDU bytes.
uint32_t smpp_pdu_word(const std::string &pdu, int index);
