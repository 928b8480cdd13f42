// zuvd_standin: a stand-in gateway server for the replay's end-to-end tests,
// run exactly as the replay runs the server: "zuvd -fg" starts it, "zuvd
// -stop" stops the one named by its pid file. It shares no code with the
// project (its HUX probe answers come from the test support's stand-in).
//
// Settings: the file "standin.script" in $ZUVDIR, one item per line:
//   probe PORT               answer HUX (zuvstat) on 127.0.0.1:PORT, opened last
//   probe auto               the same on a port the system chooses, written
//                            into $ZUVDIR/client.cfg (HOST, PORT, USERNAME
//                            admin, PASSWORD secret) once it answers and
//                            removed when the stand-in ends; with noprobe the
//                            port is held without listening, so the probe is
//                            refused
//   flag noprobe|slowstop|ignoreterm
//   conn NAME listen PORT    an incoming connector: listen on 127.0.0.1:PORT
//   conn NAME listenfd FD    an incoming connector on the listening socket
//                            inherited as descriptor FD (bound by whoever
//                            started the run, so no other process can take
//                            its port first)
//   conn NAME dial           an outgoing one: dial $ZUV_CONNECTOR_NAME__ADDRESS
//   NAME recv smpp|ucp       read one frame by the protocol's framing
//   NAME expect HEX          the frame read last must be these bytes
//   NAME send HEX [PIECE]    write the bytes (in pieces of PIECE bytes)
//   NAME sleep MS
//   NAME close
//   NAME exit CODE           end the whole process with CODE
// Mismatches and failures go to $ZUVDIR/standin.errors (so does a standard
// descriptor closed at the start); the pid file is
// $ZUVDIR/standin.pid. SIGTERM ends it with 0 (unless ignoreterm). Every
// "zuvd -stop" adds a line to $ZUVDIR/standin.stops.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "huxstandin.h"

namespace {

std::string home;
std::mutex errors_mu;
bool probe_auto = false;  // client.cfg is the stand-in's own

void error(const std::string &text)
{
    std::lock_guard<std::mutex> lock(errors_mu);
    std::ofstream out(home + "/standin.errors", std::ios::app);
    out << text << "\n";
}

struct step_t {
    std::string verb, arg, arg2;
};

struct conn_t {
    std::string name;
    bool listen = false;
    int port = 0;
    int listen_fd = -1;
    bool inherited = false;  // listen_fd came from the parent
    std::vector<step_t> steps;
};

volatile sig_atomic_t stop_flag = 0;
void on_term(int) { stop_flag = 1; }

bool read_n(int fd, std::string *out, size_t n)
{
    while (n > 0) {
        char buf[4096];
        ssize_t r = read(fd, buf, n < sizeof buf ? n : sizeof buf);
        if (r <= 0)
            return false;
        out->append(buf, static_cast<size_t>(r));
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool read_frame(int fd, const std::string &framing, std::string *frame)
{
    frame->clear();
    if (framing == "smpp") {
        if (!read_n(fd, frame, 16))
            return false;
        auto *h = reinterpret_cast<const unsigned char *>(frame->data());
        uint32_t len = static_cast<uint32_t>(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3];
        return len >= 16 && len < 1000000 && read_n(fd, frame, len - 16);
    }
    // UCP and the like: up to ETX.
    for (;;) {
        char c;
        if (read(fd, &c, 1) != 1)
            return false;
        frame->push_back(c);
        if (c == 0x03)
            return true;
    }
}

int connect_to(const std::string &address)
{
    auto colon = address.rfind(':');
    if (colon == std::string::npos)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(address.c_str() + colon + 1)));
    if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &a.sin_addr) != 1)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int i = 0; i < 50; i++) {
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return fd;
        usleep(100000);
    }
    close(fd);
    return -1;
}

// What the stand-in leaves in $ZUVDIR goes when it ends.
void remove_own_files()
{
    if (probe_auto)
        unlink((home + "/client.cfg").c_str());
    unlink((home + "/standin.pid").c_str());
}

// client.cfg pointing the probe at port, written whole or not at all.
void write_client_cfg(int port)
{
    std::string tmp = home + "/client.cfg.tmp";
    {
        std::ofstream out(tmp);
        out << "HOST=127.0.0.1\nPORT=" << port << "\nUSERNAME=admin\nPASSWORD=secret\n";
    }
    if (rename(tmp.c_str(), (home + "/client.cfg").c_str()) != 0)
        error("cannot write client.cfg");
}

// A port of 127.0.0.1 bound without a listener: connections are refused,
// and no other process can listen there meanwhile.
int hold_port(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        error("cannot hold a port for the probe");
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

void play(conn_t *c)
{
    int fd = -1;
    if (c->listen) {
        fd = accept(c->listen_fd, nullptr, nullptr);
    } else {
        std::string var = "ZUV_CONNECTOR_";
        for (char ch : c->name)
            var += ch == '-' ? std::string("_DASH_") : std::string(1, ch);
        var += "__ADDRESS";
        const char *address = getenv(var.c_str());
        fd = address != nullptr ? connect_to(address) : -1;
        if (fd < 0)
            error(c->name + ": cannot dial " + var);
    }
    if (fd < 0)
        return;
    // Answers go out at once, as a server's do.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string last;
    for (const auto &s : c->steps) {
        if (s.verb == "recv") {
            if (!read_frame(fd, s.arg, &last))
                error(c->name + ": connection ended before a whole frame");
        } else if (s.verb == "expect") {
            std::string want;
            if (!huxstandin::from_hex(s.arg, &want) || want != last)
                error(c->name + ": expected " + s.arg + " got " + huxstandin::to_hex(last));
        } else if (s.verb == "send") {
            std::string bytes;
            huxstandin::from_hex(s.arg, &bytes);
            size_t piece = s.arg2.empty() ? bytes.size() : static_cast<size_t>(atoi(s.arg2.c_str()));
            for (size_t at = 0; at < bytes.size(); at += piece) {
                if (write(fd, bytes.data() + at, std::min(piece, bytes.size() - at)) < 0)
                    error(c->name + ": write failed");
                if (piece < bytes.size())
                    usleep(20000);
            }
        } else if (s.verb == "sleep") {
            usleep(static_cast<useconds_t>(atoi(s.arg.c_str())) * 1000);
        } else if (s.verb == "close") {
            close(fd);
            fd = -1;
        } else if (s.verb == "exit") {
            remove_own_files();
            _exit(atoi(s.arg.c_str()));
        }
    }
    // Held open until the process ends.
}

int stop_other()
{
    std::ifstream in(home + "/standin.pid");
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0)
        return 1;
    if (kill(pid, SIGTERM) != 0)
        return 1;
    for (int i = 0; i < 50; i++) {
        if (access((home + "/standin.pid").c_str(), F_OK) != 0)
            return 0;
        usleep(100000);
    }
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *z = getenv("ZUVDIR");
    home = z != nullptr ? z : ".";
    // A server started with a standard descriptor closed would have its
    // first socket take it, and what it prints go into that connection.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0)
            error("started with descriptor " + std::to_string(fd) + " closed");
    if (argc == 2 && strcmp(argv[1], "-stop") == 0) {
        std::ofstream(home + "/standin.stops", std::ios::app) << "stop\n";
        return stop_other();
    }
    if (argc != 2 || strcmp(argv[1], "-fg") != 0) {
        fprintf(stderr, "usage: zuvd -fg | -stop\n");
        return 2;
    }
    std::ifstream script(home + "/standin.script");
    std::map<std::string, conn_t> conns;
    std::vector<std::string> order;
    std::map<std::string, bool> flags;
    int probe_port = -1;
    for (std::string line; std::getline(script, line);) {
        std::istringstream words(line);
        std::string a, b, c, d;
        words >> a >> b >> c >> d;
        if (a.empty() || a[0] == '#')
            continue;
        if (a == "probe" && b == "auto") {
            probe_auto = true;
            probe_port = 0;
        } else if (a == "probe") {
            probe_port = atoi(b.c_str());
        } else if (a == "flag") {
            flags[b] = true;
        } else if (a == "conn") {
            conn_t &k = conns[b];
            k.name = b;
            k.listen = c == "listen" || c == "listenfd";
            if (c == "listenfd") {
                k.listen_fd = atoi(d.c_str());
                k.inherited = true;
            } else {
                k.port = atoi(d.c_str());
            }
            order.push_back(b);
        } else {
            conns[a].steps.push_back({b, c, d});
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (flags["ignoreterm"])
        signal(SIGTERM, SIG_IGN);
    else
        signal(SIGTERM, on_term);
    {
        std::ofstream pid(home + "/standin.pid.tmp");
        pid << getpid() << "\n";
    }
    rename((home + "/standin.pid.tmp").c_str(), (home + "/standin.pid").c_str());
    for (auto &name : order) {
        conn_t &k = conns[name];
        if (!k.listen)
            continue;
        if (k.inherited) {
            int listening = 0;
            socklen_t len = sizeof listening;
            if (getsockopt(k.listen_fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening)
                error(name + ": descriptor " + std::to_string(k.listen_fd) + " is no listening socket");
            continue;
        }
        k.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(k.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(k.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(k.listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(k.listen_fd, 8) != 0)
            error(name + ": cannot listen");
    }
    // Detached: they may still block in their reads when the process ends.
    for (auto &name : order)
        std::thread(play, &conns[name]).detach();
    huxstandin::Standin probe;
    if (probe_port >= 0 && !flags["noprobe"])
        probe.start(probe_port);
    if (probe_auto) {
        int port = probe.port();
        if (flags["noprobe"] && hold_port(&port) < 0)
            port = 0;
        if (port > 0)
            write_client_cfg(port);
        else
            error("no port for the probe");
    }
    while (!stop_flag)
        pause();
    if (flags["slowstop"])
        sleep(3);
    probe.stop();
    remove_own_files();
    _exit(0);  // connection threads may still block in their reads
}
