// Shared by the TLS layer's tests: certificates and keys made at test time
// by the openssl command, loopback sockets, child processes and the
// captured log.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "log.h"
#include "pbuf.h"
#include "periodiclog.h"
#include "sockbufs.h"
#include "ssltype.h"
#include "testutil.h"
#include "zuvdir.h"

extern char **environ;

namespace tlstest {

namespace fs = std::filesystem;

inline bool have_openssl() { return std::system("openssl version >/dev/null 2>&1") == 0; }

// Standard output of a shell command; status gets its exit status.
inline std::string sh(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    if (status != nullptr)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// The fixtures, made once per test program in a directory of their own:
//   ca.pem            test CA (also other_ca.pem, foreign_ca.pem)
//   server.pem        certificate (CN and names localhost, 127.0.0.1) and key, from ca.pem
//   server.crt        the certificate alone; client.pem / client.crt likewise (CN zuv-client)
//   server_enc.pem    server.pem with its key encrypted under PASSWORD
//   mismatch.pem      server certificate with the client's key
//   bundle.pem        other_ca.pem followed by ca.pem
//   foreign.pem       certificate and key for localhost from foreign_ca.pem
//   empty.pem         no bytes
struct fixtures_t {
    static constexpr const char *PASSWORD = "s3cret pass";
    std::string dir;
    bool ok = false;

    std::string path(const char *name) const { return dir + "/" + name; }

    fixtures_t()
    {
        if (!have_openssl())
            return;
        char tmpl[] = "/tmp/tlsfixXXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir = tmpl;
        const std::string script = R"(set -e
cd "$1"
ca() { openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$1.key" -out "$1.pem" \
  -days 3650 -subj "/CN=$2" -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign; }
leaf() { # name CA CN SAN serial
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$3"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "$5" -days 3650 -extfile "$1.ext" -out "$1.crt"
  cat "$1.crt" "$1.key" > "$1.pem"; }
ca ca "ZUV Test CA"
ca other_ca "ZUV Other CA"
ca foreign_ca "ZUV Foreign CA"
leaf server ca localhost DNS:localhost,IP:127.0.0.1 4101
leaf client ca zuv-client DNS:client.test 4102
leaf foreign foreign_ca localhost DNS:localhost,IP:127.0.0.1 4103
openssl pkey -in server.key -aes256 -passout "pass:$2" -out server_enc.key
cat server.crt server_enc.key > server_enc.pem
cat server.crt client.key > mismatch.pem
cat other_ca.pem ca.pem > bundle.pem
: > empty.pem
)";
        std::string file = dir + "/make.sh";
        write_file(file, script);
        ok = std::system(("sh " + file + " " + dir + " '" + PASSWORD + "' >/dev/null 2>&1").c_str()) == 0;
    }
    ~fixtures_t()
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }
};

inline const fixtures_t &fixtures()
{
    static fixtures_t f;
    return f;
}

// The SHA-1 fingerprint as `openssl x509 -fingerprint -sha1` prints it,
// without its colons.
inline std::string openssl_fingerprint(const std::string &cert)
{
    std::string out = sh("openssl x509 -noout -fingerprint -sha1 -in '" + cert + "'");
    auto eq = out.find('=');
    std::string hex;
    if (eq == std::string::npos)
        return hex;
    for (char c : out.substr(eq + 1))
        if (isxdigit(static_cast<unsigned char>(c)))
            hex += c;
    return hex;
}

// ---- loopback sockets ----

// A listener whose connections take its receive buffer, when one is given:
// set before any connection is made, which fixes the window scale.
inline int listen_loopback(int *port, int receive_buffer = 0)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if ((receive_buffer > 0 && sockbufs::set_receive_buffer(s, receive_buffer) < 0) ||
        bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

// A connection with its send buffer set first, when one is given.
inline int connect_loopback(int port, int send_buffer = 0)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if ((send_buffer > 0 && sockbufs::set_send_buffer(s, send_buffer) < 0) ||
        connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The next connection within ms milliseconds, or -1.
inline int accept_within(int lfd, int ms)
{
    pollfd p = {lfd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return -1;
    return accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
}

// A connected pair of plain sockets over loopback, closed with the object.
struct tcp_pair_t {
    int c = -1;  // the side that connected
    int s = -1;  // the side that accepted
    tcp_pair_t()
    {
        int port = 0;
        int lfd = listen_loopback(&port);
        if (lfd < 0)
            return;
        c = connect_loopback(port);
        s = accept_within(lfd, HANG_GUARD_MS);
        close(lfd);
    }
    ~tcp_pair_t()
    {
        for (int fd : {c, s})
            if (fd >= 0)
                close(fd);
    }
    tcp_pair_t(const tcp_pair_t &) = delete;
    tcp_pair_t &operator=(const tcp_pair_t &) = delete;
};

inline int elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Reads from a session until n bytes, end of stream, an error or the hang
// guard; the result as ssl_read gave it last (bytes in out).
inline int read_session(void *ssl, int fd, std::string *out, size_t n)
{
    auto start = std::chrono::steady_clock::now();
    char buf[16384];
    for (;;) {
        errno = 0;
        int rc = ssl_read(ssl, buf, sizeof buf);
        if (rc > 0) {
            out->append(buf, static_cast<size_t>(rc));
            if (out->size() >= n)
                return rc;
            continue;
        }
        if (rc < 0 && errno == EAGAIN && elapsed_ms(start) < HANG_GUARD_MS) {
            pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        return rc;
    }
}

// ---- child processes ----

// Runs argv with stdin, stdout and stderr on the given files ("" = /dev/null).
inline pid_t spawn(const std::vector<std::string> &argv, const std::string &in, const std::string &out,
                   const std::string &err)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Exit status of the child, killing it after ms milliseconds (then -1).
inline int wait_child(pid_t pid, int ms)
{
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (elapsed_ms(start) > ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- the test base: a home directory, logging on, lines of level 0-3 captured ----

class TlsTest : public ::testing::Test {
protected:
    std::string home;

    void SetUp() override
    {
        if (!fixtures().ok)
            GTEST_SKIP() << "the openssl command is missing or could not make the certificates";
        char tmpl[] = "/tmp/tlstestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        zuvdir = home.data();
        unsetenv("ZUVLOGDIR");
        logserver_alloc();
        periodic_init();
        log_capture();
    }

    void TearDown() override
    {
        if (home.empty())
            return;
        pbuf_free(log_get_captured());
        periodic_clear();
        logserver_free();
        zuvdir = nullptr;
        fs::remove_all(home);
    }

    std::string fix(const char *name) const { return fixtures().path(name); }

    // Lines of level 0 to 3 logged since the last call.
    std::vector<std::string> captured()
    {
        std::vector<std::string> out = captured_log_lines();
        log_capture();
        return out;
    }

    // Captured lines that contain text.
    int count_captured(const std::vector<std::string> &lines, const std::string &text)
    {
        int n = 0;
        for (const auto &l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }

    // The general log file (levels 0 to 4, with their names).
    std::string general_log() const { return read_file(fs::path(home) / "log" / "general"); }
};

// One handshake of our client with our server over loopback; the sessions
// and sockets are released with the object. A `buffer` above 0 sets the
// client's send and the server's receive buffer before the connection is
// made; `held` is then what the two hold as the kernel reports them.
struct tls_pair_t {
    int cfd = -1, sfd = -1;
    void *c = nullptr, *s = nullptr;
    Buf ctls, stls;
    int cver = 0, sver = 0;
    size_t held = 0;

    tls_pair_t(sslinfo_t *cctx, const char *host, sslinfo_t *sctx, int buffer = 0)
    {
        int port = 0;
        int lfd = listen_loopback(&port, buffer);
        if (lfd < 0)
            return;
        std::thread server([&] {
            sfd = accept_within(lfd, HANG_GUARD_MS);
            if (sfd >= 0)
                s = ssl_new(sctx, sfd, 0, nullptr, &stls.v, &sver, nullptr, nullptr);
        });
        cfd = connect_loopback(port, buffer);
        if (cfd >= 0)
            c = ssl_new(cctx, cfd, 1, host, &ctls.v, &cver, nullptr, nullptr);
        else
            shutdown(lfd, SHUT_RDWR);
        // A failed client may leave the server waiting for bytes that never come.
        if (c == nullptr && cfd >= 0)
            shutdown(cfd, SHUT_RDWR);
        server.join();
        close(lfd);
        if (buffer > 0 && cfd >= 0 && sfd >= 0) {
            int sndbuf = sockbufs::send_buffer(cfd), rcvbuf = sockbufs::receive_buffer(sfd);
            if (sndbuf > 0 && rcvbuf > 0)
                held = static_cast<size_t>(sndbuf) + static_cast<size_t>(rcvbuf);
        }
    }
    ~tls_pair_t()
    {
        ssl_destroy(c);
        ssl_destroy(s);
        if (cfd >= 0)
            close(cfd);
        if (sfd >= 0)
            close(sfd);
    }
    tls_pair_t(const tls_pair_t &) = delete;
    tls_pair_t &operator=(const tls_pair_t &) = delete;
};

// A context that frees itself.
struct ctx_t {
    sslinfo_t *info;
    ctx_t(const std::string &keyfile, const std::string &cafile, const char *password = nullptr, int min_proto = 0)
        : info(ssl_init(keyfile.c_str(), password, cafile.c_str(), min_proto))
    {}
    ~ctx_t() { sslinfo_free(info); }
    ctx_t(const ctx_t &) = delete;
    ctx_t &operator=(const ctx_t &) = delete;
};

}  // namespace tlstest
