// Shared by the HTTP tests: a socket pair whose one end a connection
// handle reads while a thread feeds the other, child processes (Python's
// http.server, zuvsink, curl) and a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io.h"
#include "testutil.h"

namespace httpkit {

namespace fs = std::filesystem;

// A connection handle over one end of a socket pair; feed() writes the
// other end from a thread (so big inputs do not block) and then closes it
// unless keep_open.
struct socket_feed_t {
    int fds[2] = {-1, -1};
    FaxData *fd = nullptr;
    std::thread writer;

    socket_feed_t()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        fd = fd_create();
        fd_fb_create(fd, fds[0]);
    }
    ~socket_feed_t()
    {
        // A reader that stopped early must not leave the writer blocked.
        if (fds[0] >= 0)
            shutdown(fds[0], SHUT_RDWR);
        if (writer.joinable())
            writer.join();
        if (fds[1] >= 0)
            close(fds[1]);
        fd_free(fd);
    }
    socket_feed_t(const socket_feed_t &) = delete;
    socket_feed_t &operator=(const socket_feed_t &) = delete;

    void feed(std::string bytes, bool keep_open = false)
    {
        int peer = fds[1];
        if (!keep_open)
            fds[1] = -1;
        writer = std::thread([peer, bytes = std::move(bytes), keep_open]() {
            size_t off = 0;
            while (off < bytes.size()) {
                ssize_t n = send(peer, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
            if (!keep_open)
                close(peer);
        });
    }

    // What the handle's side wrote, read from the peer until nothing more
    // comes within wait_ms.
    std::string written(int wait_ms = 200)
    {
        std::string out;
        char buf[4096];
        for (;;) {
            struct timeval tv {
                wait_ms / 1000, (wait_ms % 1000) * 1000
            };
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fds[1], &set);
            if (select(fds[1] + 1, &set, nullptr, nullptr, &tv) <= 0)
                return out;
            ssize_t n = recv(fds[1], buf, sizeof buf, 0);
            if (n <= 0)
                return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }
};

// The bytes still unread on a handle once its peer has closed.
inline std::string rest_of(FaxData *fd)
{
    std::string out;
    ZUVSocket *fb = fd_fb_get(fd);
    if (fb == nullptr)
        return out;
    deadline_t deadline;
    deadline_init(20, &deadline);
    char buf[4096];
    for (;;) {
        int n = fb_read_available(fb, buf, sizeof buf, &deadline);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    fd_fb_release(fb);
    return out;
}

inline std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh directory, removed with everything in it at the end.
struct scratch_dir_t {
    fs::path path;
    scratch_dir_t()
    {
        char tmpl[] = "/tmp/zuvhttpXXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            path = tmpl;
    }
    ~scratch_dir_t()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    scratch_dir_t(const scratch_dir_t &) = delete;
    scratch_dir_t &operator=(const scratch_dir_t &) = delete;
};

// Whether a program can be found on PATH.
inline bool have_program(const std::string &name)
{
    std::string cmd = "command -v " + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// A background process, killed (SIGTERM) and reaped when it goes.
struct child_t {
    pid_t pid = -1;
    child_t() = default;
    explicit child_t(const std::vector<std::string> &argv, const std::string &out_path = "/dev/null")
    {
        start(argv, out_path);
    }
    void start(const std::vector<std::string> &argv, const std::string &out_path = "/dev/null")
    {
        std::vector<char *> args;
        for (auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~child_t() { stop(); }
    child_t(const child_t &) = delete;
    child_t &operator=(const child_t &) = delete;
    void stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
        pid = -1;
    }
};

// Runs a command to its end: its exit status; stdout and stderr (merged)
// in *out.
inline int run(const std::vector<std::string> &argv, std::string *out, const std::string &input = "")
{
    int outpipe[2], inpipe[2];
    if (pipe(outpipe) != 0 || pipe(inpipe) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inpipe[0], 0);
        dup2(outpipe[1], 1);
        dup2(outpipe[1], 2);
        close(outpipe[0]);
        close(inpipe[1]);
        std::vector<char *> args;
        for (auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(outpipe[1]);
    close(inpipe[0]);
    std::thread feeder([fd = inpipe[1], input]() {
        size_t off = 0;
        while (off < input.size()) {
            ssize_t n = write(fd, input.data() + off, input.size() - off);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
        }
        close(fd);
    });
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(outpipe[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(outpipe[0]);
    feeder.join();
    int status = 0;
    waitpid(pid, &status, 0);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Python's http.server with the recording handler of this folder's
// http_recording_server.py: it answers every request with the canned
// answer named by mode and writes each request, byte for byte, to a file
// of the record folder.
struct python_server_t {
    scratch_dir_t dir;
    child_t child;
    int port = 0;

    explicit python_server_t(const std::string &mode)
    {
        fs::path script = fs::path(ZUV_TEST_DIR) / "protocols" / "http" / "http_recording_server.py";
        fs::path portfile = dir.path / "port";
        fs::create_directories(dir.path / "requests");
        child.start({"python3", script.string(), portfile.string(), (dir.path / "requests").string(), mode},
                    (dir.path / "server.out").string());
        // An interpreter can take seconds to start on a loaded machine; one
        // that ended without a port file (its output says why) leaves port 0.
        eventually([&] { return fs::exists(portfile) || child_ended(child.pid); });
        port = atoi(read_text(portfile).c_str());
    }
    // Every request received so far, in order.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> out;
        for (int i = 1;; i++) {
            fs::path p = dir.path / "requests" / std::to_string(i);
            if (!fs::exists(p))
                return out;
            out.push_back(read_text(p));
        }
    }
    std::string log() const { return read_text(dir.path / "server.out"); }
};

// Readable and exact: CR, LF and other control bytes escaped.
inline std::string escaped(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n\n";
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace httpkit
