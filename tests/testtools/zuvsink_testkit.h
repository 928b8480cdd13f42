// Shared by the zuvsink loopback tests: start the program on a port the system
// picks, connect to it, and build/read SMPP PDU bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sockbufs.h"
#include "testutil.h"

namespace zuvsink_testkit {

using clock_type = std::chrono::steady_clock;

inline std::string bin()
{
    const char *dir = getenv("ZUV_BIN_DIR");
    return std::string(dir ? dir : ZUV_BIN_DIR) + "/zuvsink";
}

// `buffer` > 0 sets both buffers first: the handshake fixes the window scale,
// and a receive buffer shrunk after it has let the peer send more than it
// holds, which is dropped and sent again after ever longer waits.
inline int connect_to(int port, int buffer = 0)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (buffer > 0 && (sockbufs::set_send_buffer(s, buffer) < 0 || sockbufs::set_receive_buffer(s, buffer) < 0)) {
        close(s);
        return -1;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The ports of the TCP sockets that process pid holds listening (the
// kernel's socket tables, then the process's descriptors).
inline std::vector<int> listening_ports(pid_t pid)
{
    std::vector<std::pair<std::string, int>> listening;  // socket inode text, port
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            size_t colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos)
                listening.emplace_back("socket:[" + inode + "]", std::stoi(local.substr(colon + 1), nullptr, 16));
        }
    }
    std::vector<int> ports;
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        for (const auto &[inode, port] : listening)
            if (!ec && inode == target)
                ports.push_back(port);
    }
    return ports;
}

// Whether process pid holds a TCP socket listening on port.
inline bool owns_listener(pid_t pid, int port)
{
    std::vector<int> ports = listening_ports(pid);
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// In a forked child: runs prog with args, or ends the child with 127.
[[noreturn]] inline void exec_program(const std::string &prog, const std::vector<std::string> &args)
{
    std::vector<char *> argv{const_cast<char *>(prog.c_str())};
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
}

// A running zuvsink on a port the system picks for it; killed at the end
// unless it has exited.
struct Sink {
    pid_t pid = -1;
    int port = 0;
    // Standard output goes to out_path, closed when it is empty; only a quiet
    // sink (no out_path) prints nothing there. Standard error goes to
    // err_path when given.
    explicit Sink(std::vector<std::string> args, const char *out_path = nullptr, const char *err_path = nullptr)
    {
        if (out_path == nullptr)
            args.push_back("--quiet");
        args.push_back("--port");
        args.push_back("0");
        std::string prog = bin();
        pid = fork();
        if (pid == 0) {
            // Standard error first: opened once 1 is closed, its file would
            // take 1.
            if (err_path != nullptr) {
                int err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(err, 2);
            }
            if (out_path == nullptr)
                out_path = "/dev/null";
            if (*out_path == '\0') {
                close(1);
            } else {
                int out = open(out_path, O_WRONLY);
                dup2(out, 1);
            }
            // A listener of this process must not pass for the sink's.
            close_range(3, ~0U, 0);
            exec_program(prog, args);
        }
        // Wait until it listens (a loaded machine may take a while); until
        // the child runs the program, what it holds is this process's.
        for (int i = 0; i < HANG_GUARD_MS / 25; i++) {
            std::error_code ec;
            std::vector<int> ports;
            if (std::filesystem::equivalent("/proc/" + std::to_string(pid) + "/exe", prog, ec))
                ports = listening_ports(pid);
            if (!ports.empty()) {
                port = ports.front();
                return;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                ADD_FAILURE() << "zuvsink ended at start";
                return;
            }
            usleep(25000);
        }
        ADD_FAILURE() << "zuvsink did not start listening";
    }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
    // The exit status once it ended within `ms`, else -1.
    int wait_exit(int ms)
    {
        for (int i = 0; i < ms / 10; i++) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            usleep(10000);
        }
        return -1;
    }
    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    ~Sink()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Big-endian 32-bit field of `s` at byte `at`.
inline uint32_t be32(const std::string &s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint32_t(uint8_t(s[at + 3]));
}

inline std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A client connection, closed at the end.
struct Socket {
    int fd;
    explicit Socket(int port, int buffer = 0) : fd(connect_to(port, buffer)) {}
    ~Socket() { drop(); }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    void drop()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    bool send_all(const std::string &s) { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size(); }
};

// Reads until buf holds n bytes; false on close or once `end` has passed.
inline bool read_n(int fd, std::string &buf, size_t n, clock_type::time_point end)
{
    while (buf.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char b[512];
        ssize_t got = recv(fd, b, std::min(sizeof(b), n - buf.size()), 0);
        if (got <= 0)
            return false;
        buf.append(b, static_cast<size_t>(got));
    }
    return true;
}

// One SMPP PDU (at most 4 KiB), "" when none came within ms.
inline std::string read_pdu(int fd, int ms)
{
    auto end = clock_type::now() + std::chrono::milliseconds(ms);
    std::string b;
    if (!read_n(fd, b, 4, end) || be32(b, 0) < 16 || be32(b, 0) > 4096 || !read_n(fd, b, be32(b, 0), end))
        return "";
    return b;
}

// An SMPP PDU: length, command, status 0, sequence, body.
inline std::string pdu(uint32_t cmd, uint32_t seq, const std::string &body = "")
{
    return be32(16 + static_cast<uint32_t>(body.size())) + be32(cmd) + be32(0) + be32(seq) + body;
}

}  // namespace zuvsink_testkit
