#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "tcp.h"
#include "testutil.h"
#include "vbuftype.h"

namespace {

using clock_type = std::chrono::steady_clock;

long ms_since(clock_type::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count());
}

slice_t sl(const char *s) { return slice_t{static_cast<uint32_t>(strlen(s)), s}; }

struct Vbuf {
    vbuf_t *v;
    explicit Vbuf(const std::string &s = "") : v(vbuf_createbuf(s.c_str())) {}
    ~Vbuf() { vbuf_destroy(v); }
    std::string str() const { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }
};

struct Ipaddr {
    zuv_ipaddr_t a{};
    Ipaddr() { vbuf_init0(&a.name); }
    ~Ipaddr() { vbuf_freeptr(&a.name); }
};

int local_port(int fd)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0)
        return -1;
    return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                          : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

int int_option(int fd, int level, int name)
{
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, level, name, &v, &len);
    return v;
}

// A listener set on host with a port chosen by the system.
struct Listener {
    fdinfo_t info{};
    int port = -1;
    explicit Listener(const char *host)
    {
        Vbuf zero("0");
        if (tcp_make_listener(host, zero.v, &info) == 0)
            port = local_port(info.fds[0]);
    }
    ~Listener() { fdinfo_clear(&info); }
    std::string port_text() const { return std::to_string(port); }
};

// A port that nothing used a moment ago; another test may take it before
// the caller binds it.
int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    int port = local_port(s);
    close(s);
    return port;
}

// fd is what a connection to the listener gave: when it connects, the
// listener takes the connection; when not, no connection is on its way there.
void expect_reached(int listener, int fd, bool connects)
{
    struct pollfd pending = {listener, POLLIN, 0};
    if (connects) {
        ASSERT_GE(fd, 0);
        ASSERT_EQ(poll(&pending, 1, 10000), 1);
        int accepted = accept(listener, nullptr, nullptr);
        EXPECT_GE(accepted, 0);
        // The connecting side closes first and keeps the TIME-WAIT, not the
        // listener's port.
        close(fd);
        close(accepted);
    } else {
        EXPECT_EQ(fd, -1);
        if (fd >= 0)
            close(fd);
        // No attempt was made, so nothing can be on its way.
        EXPECT_EQ(poll(&pending, 1, 0), 0);
    }
}

bool has_ipv6_loopback()
{
    int s = socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    struct sockaddr_in6 a {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

}  // namespace

TEST(TcpListener, SocketOptionsAndAcceptFillsTheAddress)
{
    Listener l("127.0.0.1");
    ASSERT_GT(l.port, 0);
    ASSERT_EQ(l.info.nfd, 1);
    int lfd = l.info.fds[0];
    EXPECT_NE(int_option(lfd, SOL_SOCKET, SO_REUSEADDR), 0);
    EXPECT_NE(int_option(lfd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_NE(int_option(lfd, IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_TRUE(fcntl(lfd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(fdinfo_isopen(&l.info), 1);

    Vbuf port(l.port_text());
    Ipaddr actual;
    int c = tcp_make_connection_unblocked(sl("127.0.0.1"), port.v, slice_t{0, nullptr}, 0, nullptr, &actual.a, 0,
                                          nullptr, nullptr);
    ASSERT_GE(c, 0);
    EXPECT_NE(int_option(c, IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_EQ(fcntl(c, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(fcntl(c, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(actual.a.addr.ss_family, AF_INET);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(&actual.a.addr)->sin_port), l.port);

    Vbuf remoteip("stale");
    Ipaddr peer;
    char remoteport[16] = "x";
    int a = fd_accept(lfd, remoteip.v, &peer.a, remoteport, sizeof remoteport);
    ASSERT_GE(a, 0);
    EXPECT_TRUE(fcntl(a, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(remoteip.str(), "127.0.0.1");
    EXPECT_EQ(std::string(remoteport), std::to_string(local_port(c)));
    EXPECT_EQ(peer.a.addrlen, sizeof(sockaddr_in));
    EXPECT_EQ(peer.a.addr.ss_family, AF_INET);
    char name[64];
    EXPECT_STREQ(ipaddr_name(&peer.a, name, sizeof name, 1), "127.0.0.1");
    close(a);
    close(c);
}

TEST(TcpListener, PortInUseFails)
{
    Listener first("127.0.0.1");
    ASSERT_GT(first.port, 0);
    fdinfo_t second{};
    Vbuf port(first.port_text());
    EXPECT_EQ(tcp_make_listener("127.0.0.1", port.v, &second), -1);
    EXPECT_EQ(second.nfd, 0);
    EXPECT_EQ(fdinfo_isopen(&second), 0);
    fdinfo_clear(&second);
}

TEST(TcpConnect, WithAndWithoutTimeoutToOpenAndClosedPorts)
{
    Listener l("127.0.0.1");
    ASSERT_GT(l.port, 0);
    Vbuf open_port(l.port_text());
    RefusingPort refusing;
    Vbuf shut_port(std::to_string(refusing.port()));
    for (int timeout : {0, 20}) {
        int c = tcp_make_connection_unblocked(sl("127.0.0.1"), open_port.v, slice_t{0, nullptr}, 0, nullptr, nullptr,
                                              timeout, nullptr, nullptr);
        EXPECT_GE(c, 0) << timeout;
        EXPECT_EQ(fcntl(c, F_GETFL) & O_NONBLOCK, 0) << timeout;
        close(c);

        auto t0 = clock_type::now();
        errno = 0;
        EXPECT_EQ(tcp_make_connection_unblocked(sl("127.0.0.1"), shut_port.v, slice_t{0, nullptr}, 0, nullptr, nullptr,
                                                timeout, nullptr, nullptr),
                  -1)
            << timeout;
        EXPECT_LT(ms_since(t0), 10000) << timeout;  // refused at once, no waiting out the time-out
    }
}

TEST(TcpConnect, FromSourceAddressAndPort)
{
    Listener l("127.0.0.1");
    ASSERT_GT(l.port, 0);
    Vbuf port(l.port_text());
    // The source port may be taken by another test before the connection
    // binds it: then another is tried.
    int sport = -1;
    int c = -1;
    for (int attempt = 0; attempt < 5 && c < 0; attempt++) {
        sport = free_port();
        c = tcp_make_connection2(sl("127.0.0.1"), port.v, sl("127.0.0.1"), sport);
    }
    ASSERT_GE(c, 0);
    EXPECT_EQ(local_port(c), sport);
    Vbuf ip;
    char remoteport[16];
    int a = fd_accept(l.info.fds[0], ip.v, nullptr, remoteport, sizeof remoteport);
    EXPECT_EQ(std::string(remoteport), std::to_string(sport));
    close(a);
    close(c);
}

// A resolved address is used as given, with the port text's number.
TEST(TcpConnect, ToAResolvedAddress)
{
    Listener l("127.0.0.1");
    ASSERT_GT(l.port, 0);
    Ipaddr target;
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ipaddr_set(&target.a, reinterpret_cast<sockaddr *>(&a), sizeof a);
    vbuf_append(&target.a.name, "loopback");
    Vbuf port(l.port_text());
    Ipaddr actual;
    int c = tcp_make_connection_unblocked(sl("ignored.invalid"), port.v, slice_t{0, nullptr}, 0, &target.a, &actual.a,
                                          2, nullptr, nullptr);
    ASSERT_GE(c, 0);
    EXPECT_EQ(ipaddr_compare(&actual.a, &target.a), 1);
    EXPECT_STREQ(vbuf_notnull(&actual.a.name), "loopback");
    close(c);
}

TEST(TcpConnect, UnresolvablePortFails)
{
    Vbuf port("not-a-number");
    EXPECT_EQ(tcp_make_connection(sl("127.0.0.1"), port.v), -1);
}

// A port text is decimal digits naming 0 to 65535; a sign, blanks, another
// base or a number past the last port name none (the resolver would read
// some of them, and wrap the number).
TEST(TcpPort, NumberOfAText)
{
    struct {
        const char *text;
        int port;
    } cases[] = {
        {"0", 0},
        {"1", 1},
        {"9", 9},
        {"65535", 65535},
        {"00080", 80},
        {"0000000000000000000000000000065535", 65535},
        {"65536", -1},
        {"70000", -1},
        {"99999", -1},
        {"99999999999999999999999999", -1},
        {"18446744073709617152", -1},  // 2^64 + 65536
        {"", -1},
        {"-1", -1},
        {"+1", -1},
        {" 1", -1},
        {"1 ", -1},
        {"1x", -1},
        {"0x10", -1},
        {"abc", -1},
        // The bytes on either side of the digits.
        {"/", -1},
        {":", -1},
        {"1/", -1},
        {"1:", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tcp_port_number(c.text), c.port) << "`" << c.text << "'";
    EXPECT_EQ(tcp_port_number(nullptr), -1);
}

// A text that names no port opens no listener, where the resolver would
// have wrapped it or read it leniently (65536 is port 0, " 1" port 1); 0,
// with or without leading zeros, lets the system pick one.
TEST(TcpListener, PortTextThatNamesNoPortOpensNothing)
{
    for (const char *text : {"65536", "70000", "", "-1", "+1", " 1", "1x", "0x10", "99999999999999999999999999"}) {
        fdinfo_t info{};
        Vbuf port(text);
        EXPECT_EQ(tcp_make_listener("127.0.0.1", port.v, &info), -1) << "`" << text << "'";
        EXPECT_EQ(info.nfd, 0) << "`" << text << "'";
        fdinfo_clear(&info);
    }
    for (const char *text : {"0", "00000"}) {
        fdinfo_t info{};
        Vbuf port(text);
        EXPECT_EQ(tcp_make_listener("127.0.0.1", port.v, &info), 0) << text;
        ASSERT_EQ(info.nfd, 1) << text;
        EXPECT_GT(local_port(info.fds[0]), 0) << text;
        fdinfo_clear(&info);
    }
}

// A text that names no port connects nowhere, by name or to a resolved
// address: the listener on the port it would wrap to (or that a sign or a
// blank would hide) sees no connection, while the port's own texts reach it.
TEST(TcpConnect, PortTextThatNamesNoPortConnectsNowhere)
{
    Listener l("127.0.0.1");
    ASSERT_GT(l.port, 0);
    const std::string p = l.port_text();
    struct {
        std::string text;
        bool connects;
    } cases[] = {
        {p, true},
        {"000" + p, true},
        {std::to_string(l.port + 65536), false},
        {std::to_string(l.port + 131072), false},
        {"+" + p, false},
        {" " + p, false},
        {p + "x", false},
    };
    Ipaddr target;
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ipaddr_set(&target.a, reinterpret_cast<sockaddr *>(&a), sizeof a);
    for (bool resolved : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE((resolved ? "resolved, `" : "by name, `") + c.text + "'");
            Vbuf port(c.text);
            int fd = resolved ? tcp_make_connection_unblocked(sl("127.0.0.1"), port.v, slice_t{0, nullptr}, 0,
                                                              &target.a, nullptr, 0, nullptr, nullptr)
                              : tcp_make_connection(sl("127.0.0.1"), port.v);
            expect_reached(l.info.fds[0], fd, c.connects);
        }
    }
}

namespace {

// A listener on port 65535, where a refused port number (-1) would land if it
// were set into an address, on the first loopback address that can bind it:
// all of 127/8 is local, so another test or program holding one address does
// not keep it from the next.
struct TopPortListener {
    int fd = -1;
    int error = 0;  // why the last address could not be bound
    struct sockaddr_in addr {};
    TopPortListener()
    {
        for (uint32_t host = 1; host < 255 && fd < 0; host++) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (s < 0) {
                error = errno;
                return;
            }
            int one = 1;
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            addr.sin_family = AF_INET;
            addr.sin_port = htons(65535);
            addr.sin_addr.s_addr = htonl(0x7F000000u | host);
            if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && listen(s, 8) == 0) {
                fd = s;
            } else {
                error = errno;
                close(s);
            }
        }
    }
    ~TopPortListener()
    {
        if (fd >= 0)
            close(fd);
    }
    std::string address() const
    {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        return text;
    }
};

}  // namespace

// With the address already resolved, a text that names no port is refused
// before the port goes into the address: set there, it would be port 65535.
// The listener there sees no connection, while "65535" itself reaches it.
TEST(TcpConnect, ResolvedAddressWithAPortTextThatNamesNoPortConnectsNowhere)
{
    TopPortListener l;
    if (l.fd < 0)
        GTEST_SKIP() << "none of 127.0.0.1 to 127.0.0.254 could listen on port 65535: " << strerror(l.error);
    SCOPED_TRACE("listening on " + l.address() + ":65535");
    Ipaddr target;
    ipaddr_set(&target.a, reinterpret_cast<const sockaddr *>(&l.addr), sizeof l.addr);
    struct {
        const char *text;
        bool connects;
    } cases[] = {
        {"65535", true}, {"65536", false}, {"-1", false}, {"", false}, {"1:", false}, {"x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("`") + c.text + "'");
        Vbuf port(c.text);
        int fd = tcp_make_connection_unblocked(sl(l.address().c_str()), port.v, slice_t{0, nullptr}, 0, &target.a,
                                               nullptr, 0, nullptr, nullptr);
        expect_reached(l.fd, fd, c.connects);
    }
}

namespace {

// A listener whose accept queue is full: further connects stay pending.
struct Blackhole {
    int lfd = -1;
    int port = -1;
    std::vector<int> queued;
    Blackhole()
    {
        lfd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lfd, 0) != 0)
            return;
        port = local_port(lfd);
        Vbuf p(std::to_string(port));
        for (int i = 0; i < 8; i++) {
            int c = tcp_make_connection_unblocked(sl("127.0.0.1"), p.v, slice_t{0, nullptr}, 0, nullptr, nullptr, 1,
                                                  nullptr, nullptr);
            if (c < 0)
                return;  // the queue is full
            queued.push_back(c);
        }
        port = -1;
    }
    ~Blackhole()
    {
        for (int c : queued)
            close(c);
        close(lfd);
    }
};

int stop_now(void *obj)
{
    ++*static_cast<int *>(obj);
    return 1;
}

}  // namespace

TEST(TcpConnect, TimeoutAndStopCallbackEndAPendingConnect)
{
    Blackhole b;
    if (b.port < 0)
        GTEST_SKIP() << "could not fill an accept queue";
    Vbuf port(std::to_string(b.port));

    auto t0 = clock_type::now();
    errno = 0;
    EXPECT_EQ(tcp_make_connection_unblocked(sl("127.0.0.1"), port.v, slice_t{0, nullptr}, 0, nullptr, nullptr, 2,
                                            nullptr, nullptr),
              -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    long ms = ms_since(t0);
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 15000);  // ended by its time-out, not by the next one

    int asked = 0;
    t0 = clock_type::now();
    EXPECT_EQ(tcp_make_connection_unblocked(sl("127.0.0.1"), port.v, slice_t{0, nullptr}, 0, nullptr, nullptr, 30,
                                            stop_now, &asked),
              -1);
    EXPECT_LT(ms_since(t0), 15000);  // far below the 30 s time-out
    EXPECT_EQ(asked, 1);
}

TEST(TcpIpv6, LoopbackListenConnectAccept)
{
    if (!has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    Listener l("::1");
    ASSERT_GT(l.port, 0);
    Vbuf port(l.port_text());
    int c = tcp_make_connection(sl("::1"), port.v);
    ASSERT_GE(c, 0);
    Vbuf ip;
    Ipaddr peer;
    int a = fd_accept(l.info.fds[0], ip.v, &peer.a, nullptr, 0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(ip.str(), "::1");
    EXPECT_EQ(peer.a.addr.ss_family, AF_INET6);
    EXPECT_EQ(peer.a.addrlen, sizeof(sockaddr_in6));
    char buf[64] = "";
    EXPECT_STREQ(xinet_ntoa(reinterpret_cast<sockaddr *>(&peer.a.addr), buf, sizeof buf), "::1");
    close(a);
    close(c);
}

TEST(TcpFdinfo, PrintAndPollfds)
{
    int fds[2] = {5, 7};
    fdinfo_t info{2, fds};
    Vbuf out("fds=");
    fdinfo_print(&info, out.v);
    EXPECT_EQ(out.str(), "fds=5/7");
    struct pollfd p[2];
    EXPECT_EQ(fdinfo_set_pollfds(&info, p), 2);
    EXPECT_EQ(p[1].fd, 7);
    EXPECT_EQ(p[1].events, POLLIN);
}

TEST(TcpIpaddr, CompareCopyAndTexts)
{
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "10.1.2.3", &a.sin_addr);
    Ipaddr x, y, z;
    ipaddr_set(&x.a, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ipaddr_set(&y.a, reinterpret_cast<sockaddr *>(&a), sizeof a);
    EXPECT_EQ(ipaddr_compare(&x.a, &y.a), 1);
    y.a.addrlen -= 1;  // different lengths never compare equal
    EXPECT_EQ(ipaddr_compare(&x.a, &y.a), 0);

    vbuf_append(&x.a.name, "mx.example");
    x.a.prio = 10;
    ipaddr_copy(&z.a, &x.a);
    EXPECT_EQ(ipaddr_compare(&z.a, &x.a), 1);
    EXPECT_STREQ(vbuf_notnull(&z.a.name), "mx.example");

    char buf[64] = "";
    EXPECT_STREQ(xinet_ntoa(reinterpret_cast<sockaddr *>(&a), buf, sizeof buf), "10.1.2.3");
    struct sockaddr_un u {};
    u.sun_family = AF_UNIX;
    strcpy(buf, "untouched");
    EXPECT_STREQ(xinet_ntoa(reinterpret_cast<sockaddr *>(&u), buf, sizeof buf), "untouched");
    EXPECT_STREQ(ipaddr_name(&x.a, buf, sizeof buf, 1), "10.1.2.3");

    ipaddr_set(&x.a, nullptr, 0);
    EXPECT_EQ(x.a.addrlen, 0u);
    EXPECT_STREQ(vbuf_notnull(&x.a.name), "mx.example");  // the name is the owner's
}

TEST(TcpNonblocking, KeepsPreviousFlags)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int before = fcntl(sv[0], F_GETFL);
    int old = -1;
    EXPECT_EQ(tcp_set_nonblocking(sv[0], &old), 0);
    EXPECT_EQ(old, before);
    EXPECT_TRUE(fcntl(sv[0], F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(tcp_set_nonblocking(-1, nullptr), -1);
    close(sv[0]);
    close(sv[1]);
}
