// Shared by the zuvsink loopback tests: start the program on a free port,
// connect to it, and build/read SMPP PDU bytes.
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

namespace zuvsink_testkit {

using clock_type = std::chrono::steady_clock;

inline std::string bin()
{
    const char *dir = getenv("ZUV_BIN_DIR");
    return std::string(dir ? dir : ZUV_BIN_DIR) + "/zuvsink";
}

inline int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

inline int connect_to(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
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

// Whether process pid holds a TCP socket listening on port (the kernel's
// socket tables, then the process's descriptors).
inline bool owns_listener(pid_t pid, int port)
{
    std::vector<std::string> inodes;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            size_t colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                inodes.push_back("socket:[" + inode + "]");
        }
    }
    if (inodes.empty())
        return false;
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && std::find(inodes.begin(), inodes.end(), target) != inodes.end())
            return true;
    }
    return false;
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

// A running zuvsink on a free port; killed at the end unless it has exited.
struct Sink {
    pid_t pid = -1;
    int port = 0;
    // Standard output goes to `out`; only a quiet sink prints nothing there.
    const char *out = "/dev/null";
    explicit Sink(std::vector<std::string> args, const char *out_path = nullptr)
    {
        if (out_path == nullptr)
            args.push_back("--quiet");
        else
            out = out_path;
        args.push_back("--port");
        args.push_back("");
        // The free port may be taken by another test before zuvsink binds
        // it: zuvsink then ends, and a new port is tried.
        for (int attempt = 0; attempt < 5; attempt++) {
            port = free_port();
            args.back() = std::to_string(port);
            if (start(args))
                return;
        }
        ADD_FAILURE() << "zuvsink ended at start on five ports";
    }
    // Waits until it listens (a loaded machine may take a while); false when
    // it ended first.
    bool start(const std::vector<std::string> &args)
    {
        std::string prog = bin();
        pid = fork();
        if (pid == 0) {
            int devnull = open(out, O_WRONLY);
            dup2(devnull, 1);
            exec_program(prog, args);
        }
        for (int i = 0; i < 800; i++) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            // Another process may answer on the port first: only the
            // child's own listener counts.
            if (owns_listener(pid, port))
                return true;
            usleep(25000);
        }
        ADD_FAILURE() << "zuvsink did not start listening on port " << port;
        return true;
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
    explicit Socket(int port) : fd(connect_to(port)) {}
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

// Waits until pred() holds (a predicate, not a clock); false after `limit`.
template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace zuvsink_testkit
