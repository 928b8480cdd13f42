/*
 * Opens outgoing TCP connections and listening sockets, and keeps the addresses they use. A
 * connection resolves the optional source and the destination, then tries each address: a socket,
 * an optional bind to the source, a connect that is non-blocking when a timeout is given, a wait
 * in one-second polls, and finally blocking mode and TCP_NODELAY. A listener keeps one bound,
 * listening socket per resolved address in an fdinfo_t, which fdinfo_clear closes. Port texts pass
 * tcp_port_number before the resolver sees them, and addrinfo lists are released by guards on
 * every return path.
 */
#include "tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <unistd.h>

#include "log.h"
#include "periodiclog.h"
#include "util.h"

namespace {

// A vbuf_t on the stack, freed at scope exit.
struct local_vbuf_t {
    vbuf_t v;
    local_vbuf_t() { vbuf_init0(&v); }
    ~local_vbuf_t() { vbuf_freeptr(&v); }
    local_vbuf_t(const local_vbuf_t &) = delete;
    local_vbuf_t &operator=(const local_vbuf_t &) = delete;
};

// Frees the held addrinfo list when the scope ends, on whichever return is taken; it stays null
// until getaddrinfo fills it.
struct addrinfo_guard_t {
    struct addrinfo *ai = nullptr;
    ~addrinfo_guard_t() { tcp_freeaddrinfo_ptr(&ai); }
};

// AI_NUMERICSERV makes the resolver take the port only as a number, never as a service name;
// AI_ADDRCONFIG limits results to the address families configured on this host.
constexpr int CONNECT_HINT_FLAGS = AI_NUMERICSERV | AI_ADDRCONFIG | AI_ALL;

// Hints for stream sockets of any family; extra adds AI_PASSIVE to get wildcard addresses.
struct addrinfo make_hints(int extra)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = CONNECT_HINT_FLAGS | extra;
    return hints;
}

// A NUL-terminated copy of a slice; empty for an empty slice.
std::string slice_string(slice_t s)
{
    // A null pointer and a zero length both give an empty string, which callers treat as not
    // given.
    return (s.ptr != nullptr && s.len > 0) ? std::string(s.ptr, s.len) : std::string();
}

// A null or empty port becomes a null pointer, which tcp_port_number, and therefore resolve_port,
// refuses.
const char *port_text(const vbuf_t *port)
{
    return (port != nullptr && vbuf_length(port) > 0) ? vbuf_notnull(port) : nullptr;
}

// Writes the port in network byte order into an IPv4 or IPv6 address; other families are left
// unchanged.
void set_sockaddr_port(struct sockaddr *sa, int port)
{
    if (sa->sa_family == AF_INET)
        reinterpret_cast<struct sockaddr_in *>(sa)->sin_port = htons(static_cast<uint16_t>(port));
    else if (sa->sa_family == AF_INET6)
        reinterpret_cast<struct sockaddr_in6 *>(sa)->sin6_port = htons(static_cast<uint16_t>(port));
}

void report_resolver_failure(const char *host, const char *port, int rc)
{
    local_vbuf_t text;
    vbuf_append(&text.v, "getaddrinfo for ");
    vbuf_append(&text.v, host);
    if (port != nullptr) {
        vbuf_append(&text.v, ":");
        vbuf_append(&text.v, port);
    }
    vbuf_append(&text.v, " failed: ");
    vbuf_append(&text.v, gai_strerror(rc));
    periodic_entry(nullptr, LOG_LEVEL_INFO, &text.v);
}

// getaddrinfo, given such a text as a numeric service, would wrap it
// ("70000" is 4464) or read a sign or blanks; refused before it sees it,
// the text fails as a name that resolves to nothing does.
int resolve_port(const char *node, const char *port, const struct addrinfo *hints, struct addrinfo **res)
{
    // A missing or empty port fails here as well, so getaddrinfo never runs without a service.
    if (tcp_port_number(port) < 0)
        return EAI_NONAME;
    return getaddrinfo(node, port, hints, res);
}

}  // namespace

// Accepts plain decimal digits with a value from 0 to 65535 and returns the number, or -1. "0080"
// gives 80 and "0" is allowed. "65536" fails at its last digit, and "", "+80" and " 80" fail at
// once. The check after each digit keeps port from ever exceeding 655359.
int tcp_port_number(const char *text)
{
    if (text == nullptr || *text == 0)
        return -1;
    int port = 0;
    for (const char *p = text; *p != 0; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        port = port * 10 + (*p - '0');
        if (port > 65535)
            return -1;
    }
    return port;
}

// ---------------------------------------------------------------- connecting

int tcp_set_nonblocking(int fd, int *flags)
{
    // Hands back the original flags through *flags so the caller can restore them later; F_SETFL
    // is skipped when O_NONBLOCK is already set.
    int old = fcntl(fd, F_GETFL);
    if (old < 0) {
        xlog(LOG_LEVEL_WARNING, "%s: fcntl(GETFL) on fd %d failed, errno=%d\n", __func__, fd, errno);
        return -1;
    }
    if ((old & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, old | O_NONBLOCK) < 0) {
        xlog(LOG_LEVEL_WARNING, "%s: fcntl(SETFL) on fd %d failed, errno=%d\n", __func__, fd, errno);
        return -1;
    }
    if (flags != nullptr)
        *flags = old;
    return 0;
}

// Calls connect until it succeeds, is in progress, or fails with an error other than EINTR or
// EALREADY. errno is saved before xlog and set again before each return, so callers read connect's
// own error. Success and EINPROGRESS return at once, and every other outcome first waits through
// xpause(100), including a final failure.
int tcp_connect(int fd, const char *port, const struct sockaddr *address, socklen_t addrlen)
{
    bool retried = false;
    for (;;) {
        errno = 0;
        int ret = connect(fd, address, addrlen);
        int err = errno;
        xlog(LOG_LEVEL_DEBUG, "%s: fd=%d port %s ret=%d errno=%d\n", __func__, fd, port ? port : "", ret, err);
        if (ret == 0 || err == EINPROGRESS) {
            errno = err;
            return ret;
        }
        // An interrupted connect goes on in the background; the retry may
        // find it already done.
        if (retried && err == EISCONN) {
            // Cleared so that a caller testing errno after this 0 return finds no leftover
            // EISCONN.
            errno = 0;
            return 0;
        }
        xpause(100);
        errno = err;
        if (err != EINTR && err != EALREADY)
            return ret;
        retried = true;
    }
}

// Waits for a non-blocking connect to finish. ret 0 means it already connected, and any errno
// other than EINPROGRESS is a failure. Otherwise it polls for writability in one-second slices up
// to timeout times, so timeout counts seconds and 0 gives ETIMEDOUT at once; each quiet second
// asks stopfunc whether to give up.
int tcp_connect_complete(int fd, int ret, const char *host, const char *port, int timeout, zuv_func_stop_t stopfunc,
                         void *obj)
{
    if (ret == 0)
        return 0;
    if (errno != EINPROGRESS) {
        xlog(LOG_LEVEL_WARNING, "%s: connect failed fd=%d, errno=%d host=%s, port=%s\n", __func__, fd, errno, host,
             port);
        return -1;
    }
    for (int i = 0; i < timeout; i++) {
        struct pollfd p = {fd, POLLOUT, 0};
        int rc;
        do {
            errno = 0;
            // An interrupted poll restarts the same one-second slice without counting it.
            rc = poll(&p, 1, 1000);
        } while (rc < 0 && (errno == EINTR || errno == EINPROGRESS));
        if (rc < 0)
            return rc;
        if (rc == 0) {
            if (stopfunc != nullptr && stopfunc(obj) != 0) {
                xlog(LOG_LEVEL_DEBUG, "%s: connection to %s:%s interrupted\n", __func__, host, port);
                return -1;
            }
            xlog(LOG_LEVEL_DEBUG2, "%s: connection to %s:%s in progress (%d/%d secs)\n", __func__, host, port, i + 1,
                 timeout);
            continue;
        }
        int soerr = 0;
        socklen_t len = sizeof soerr;
        // Writability alone does not mean success: SO_ERROR holds the connect result, 0 when
        // connected, otherwise the error code, which is then put in errno.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0) {
            xlog(LOG_LEVEL_WARNING, "%s: getsockopt failed, errno=%d\n", __func__, errno);
            return -1;
        }
        if (soerr == 0)
            return 0;
        xlog(LOG_LEVEL_WARNING, "%s: connection to %s:%s failed, sockopt-error=%d\n", __func__, host, port, soerr);
        errno = soerr;
        return -1;
    }
    errno = ETIMEDOUT;
    xlog(LOG_LEVEL_DEBUG, "%s: connection to %s:%s timed out, errno=%d\n", __func__, host, port, errno);
    return -1;
}

// Returns a connected descriptor that the caller owns, or -1 with the socket closed. With a
// positive timeout the socket is non-blocking during the connect and is made blocking again
// afterwards; oldflags stays -1 when nothing was changed.
int tcp_connect_to_address(int family, int socktype, int protocol, const struct sockaddr *address, socklen_t addrlen,
                           const struct addrinfo *source, int timeout, zuv_func_stop_t stopfunc, void *obj)
{
    xlog(LOG_LEVEL_DEBUG2, "%s: try connecting address with family %d type %d protocol %d addrlen %d\n", __func__,
         family, socktype, protocol, static_cast<int>(addrlen));
    int fd = socket(family, socktype | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        xlog(LOG_LEVEL_DEBUG, "%s: could not create socket, errno %d, testing next address\n", __func__, errno);
        return -1;
    }
    int oldflags = -1;
    if (timeout > 0 && tcp_set_nonblocking(fd, &oldflags) != 0) {
        close(fd);
        return -1;
    }
    if (source != nullptr) {
        bool bound = false;
        // Source entries are tried in order until one bind succeeds; the errno in the failure log
        // comes from the last bind tried.
        for (const struct addrinfo *s = source; s != nullptr && !bound; s = s->ai_next) {
            xlog(LOG_LEVEL_DEBUG2, "%s: try binding to address with family %d type %d protocol %d\n", __func__,
                 s->ai_family, s->ai_socktype, s->ai_protocol);
            bound = bind(fd, s->ai_addr, s->ai_addrlen) == 0;
        }
        if (!bound) {
            xlog(LOG_LEVEL_WARNING, "%s: bind failed for fd %d, errno=%d\n", __func__, fd, errno);
            close(fd);
            return -1;
        }
    }
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    // The numeric host and port are looked up only for log text. If the lookup fails both stay
    // empty and the connect goes ahead anyway.
    int gni = getnameinfo(address, addrlen, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    xlog(LOG_LEVEL_DEBUG2, "%s: trying to connect to host %s port %s timeout %d (getnameinfo returned %d)\n", __func__,
         host, port, timeout, gni);
    int ret = tcp_connect(fd, port, address, addrlen);
    // Only a connect still in progress is waited for; a 0 from tcp_connect skips the wait.
    if (ret != 0 && errno == EINPROGRESS)
        ret = tcp_connect_complete(fd, ret, host, port, timeout, stopfunc, obj);
    if (ret != 0) {
        xlog(LOG_LEVEL_DEBUG, "%s: connection to host %s port %s on fd %d failed with %d, errno %d\n", __func__, host,
             port, fd, ret, errno);
        close(fd);
        return -1;
    }
    // O_NONBLOCK is removed from oldflags rather than writing them back unchanged, so the socket
    // ends up blocking even if it was non-blocking before.
    if (oldflags != -1 && fcntl(fd, F_SETFL, oldflags & ~O_NONBLOCK) < 0) {
        xlog(LOG_LEVEL_WARNING, "%s: second fcntl(%d, SETFL) failed, errno=%d\n", __func__, fd, errno);
        close(fd);
        return -1;
    }
    int one = 1;
    // Disables Nagle's algorithm, so small writes go out without waiting to be coalesced.
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0) {
        xlog(LOG_LEVEL_WARNING, "%s: setsockopt on fd %d failed with errno=%d\n", __func__, fd, errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Connects to host and port, optionally from sourceip and sourceport. When addr is given, nothing
// is resolved: the port is written into addr itself, only that address is tried, and on success
// addr is copied to actual_addr. Otherwise every resolved address is tried in the resolver's
// order, and the first to connect is recorded in actual_addr.
int tcp_make_connection_unblocked(slice_t host, const vbuf_t *port, slice_t sourceip, int sourceport,
                                  zuv_ipaddr_t *addr, zuv_ipaddr_t *actual_addr, int timeout, zuv_func_stop_t stopfunc,
                                  void *obj)
{
    addrinfo_guard_t source;
    std::string src = slice_string(sourceip);
    // A source is resolved only when a port or an address is given, and the resulting list is
    // offered to every connect attempt for binding.
    if (sourceport > 0 || !src.empty()) {
        std::string sport = sourceport > 0 ? std::to_string(sourceport) : std::string();
        // Without a source address any local address will do.
        struct addrinfo hints = make_hints(src.empty() ? AI_PASSIVE : 0);
        int rc = getaddrinfo(src.empty() ? nullptr : src.c_str(), sport.empty() ? nullptr : sport.c_str(), &hints,
                             &source.ai);
        if (rc != 0) {
            // With no source IP, the log names the source address as 0.0.0.0.
            report_resolver_failure(src.empty() ? "0.0.0.0" : src.c_str(), sport.empty() ? nullptr : sport.c_str(), rc);
            return -1;
        }
    }

    const char *portstr = port_text(port);
    std::string hoststr = slice_string(host);
    if (addr != nullptr) {
        // A port that is missing, not plain digits, or above 65535 is reported as EAI_NONAME, and
        // no connect is tried.
        int portno = tcp_port_number(portstr);
        if (portno < 0) {
            report_resolver_failure(hoststr.c_str(), portstr ? portstr : "", EAI_NONAME);
            return -1;
        }
        // This changes the caller's addr, so afterwards it carries the port last tried.
        set_sockaddr_port(reinterpret_cast<struct sockaddr *>(&addr->addr), portno);
        int fd = tcp_connect_to_address(addr->addr.ss_family, SOCK_STREAM, 0,
                                        reinterpret_cast<const struct sockaddr *>(&addr->addr), addr->addrlen,
                                        source.ai, timeout, stopfunc, obj);
        if (fd >= 0 && actual_addr != nullptr)
            ipaddr_copy(actual_addr, addr);
        return fd;
    }

    addrinfo_guard_t dest;
    struct addrinfo hints = make_hints(0);
    int rc = resolve_port(hoststr.empty() ? nullptr : hoststr.c_str(), portstr, &hints, &dest.ai);
    if (rc != 0) {
        report_resolver_failure(hoststr.c_str(), portstr ? portstr : "", rc);
        return -1;
    }
    int count = 0;
    // Counted only for the debug line below.
    for (struct addrinfo *a = dest.ai; a != nullptr; a = a->ai_next)
        count++;
    xlog(LOG_LEVEL_DEBUG2, "%s: getaddrinfo %s:%s returned %d addresses\n", __func__, hoststr.c_str(),
         portstr ? portstr : "", count);
    for (struct addrinfo *a = dest.ai; a != nullptr; a = a->ai_next) {
        int fd = tcp_connect_to_address(a->ai_family, a->ai_socktype, a->ai_protocol, a->ai_addr, a->ai_addrlen,
                                        source.ai, timeout, stopfunc, obj);
        if (fd >= 0) {
            // ipaddr_set does nothing when actual_addr is null.
            ipaddr_set(actual_addr, a->ai_addr, a->ai_addrlen);
            return fd;
        }
    }
    return -1;
}

int tcp_make_connection3(slice_t host, const vbuf_t *port, slice_t sourceip, int sourceport, zuv_ipaddr_t *addr)
{
    // Timeout 0 keeps the socket blocking and skips the wait loop, so no stop function is needed.
    return tcp_make_connection_unblocked(host, port, sourceip, sourceport, addr, nullptr, 0, nullptr, nullptr);
}

int tcp_make_connection2(slice_t host, const vbuf_t *port, slice_t sourceip, int sourceport)
{
    return tcp_make_connection3(host, port, sourceip, sourceport, nullptr);
}

int tcp_make_connection(slice_t host, const vbuf_t *port)
{
    // No source address and no source port.
    return tcp_make_connection2(host, port, slice_t{0, nullptr}, 0);
}

// ---------------------------------------------------------------- listening

int tcp_listening_socket(int family, int socktype, int protocol, const struct sockaddr *address, int addrlen,
                         int *gotaddrinuse)
{
    // Creates one socket that binds and listens on a single resolved address, or returns -1 with
    // the socket closed. SO_REUSEADDR lets the port be bound again while earlier connections on it
    // are still in TIME_WAIT.
    int fd = socket(family, socktype | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        xlog(LOG_LEVEL_WARNING, "%s: socket() failed with errno=%d\n", __func__, errno);
        return -1;
    }
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        xlog(LOG_LEVEL_WARNING, "%s: setsockopt SO_REUSEADDR on fd %d failed errno=%d\n", __func__, fd, errno);
        close(fd);
        return -1;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) < 0) {
        xlog(LOG_LEVEL_WARNING, "%s: setsockopt SO_KEEPALIVE on fd %d failed with errno=%d\n", __func__, fd, errno);
        close(fd);
        return -1;
    }
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0) {
        xlog(LOG_LEVEL_WARNING, "%s: setsockopt TCP_NODELAY on fd %d failed with errno=%d\n", __func__, fd, errno);
        close(fd);
        return -1;
    }
    if (bind(fd, address, static_cast<socklen_t>(addrlen)) < 0) {
        int err = errno;
        // EADDRINUSE is only flagged through *gotaddrinuse, and tcp_make_listener does the
        // logging; other bind errors are logged here with the numeric address.
        if (err == EADDRINUSE) {
            if (gotaddrinuse != nullptr)
                *gotaddrinuse = 1;
        } else {
            char host[NI_MAXHOST] = "";
            char port[NI_MAXSERV] = "";
            getnameinfo(address, static_cast<socklen_t>(addrlen), host, sizeof host, port, sizeof port,
                        NI_NUMERICHOST | NI_NUMERICSERV);
            xlog(LOG_LEVEL_WARNING,
                 "%s: can't bind to address `%s' port `%s' for fd %d, is it a local address? errno=%d\n", __func__,
                 host, port, fd, err);
        }
        close(fd);
        // close may change errno, so the bind error is put back for the caller.
        errno = err;
        return -1;
    }
    if (listen(fd, TCP_LISTEN_BACKLOG) < 0) {
        xlog(LOG_LEVEL_WARNING, "%s: listen on fd %d failed with errno=%d\n", __func__, fd, errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Resolves passive addresses for host and port and keeps one listening socket for each result that
// can be opened; a null or empty host gives the wildcard addresses. It succeeds when at least one
// socket listens, e.g. three results with one failure give nfd 2 and a return of 0. Only the old
// fds array is freed here, so a reused fdinfo should go through fdinfo_clear first to close its
// descriptors.
int tcp_make_listener(const char *host, vbuf_t *port, fdinfo_t *fdinfo)
{
    if (fdinfo == nullptr)
        return -1;
    const char *hoststr = (host != nullptr && *host != 0) ? host : nullptr;
    const char *portstr = port_text(port);
    addrinfo_guard_t res;
    struct addrinfo hints = make_hints(AI_PASSIVE);
    int rc = resolve_port(hoststr, portstr, &hints, &res.ai);
    if (rc != 0) {
        xlog(LOG_LEVEL_WARNING, "%s: getaddrinfo host `%s' port %s failed errno=%d error %d: %s\n", __func__,
             host ? host : "", portstr ? portstr : "", errno, rc, gai_strerror(rc));
        return -1;
    }
    int count = 0;
    for (struct addrinfo *a = res.ai; a != nullptr; a = a->ai_next)
        count++;
    xlog(LOG_LEVEL_DEBUG2, "%s: host [%s] port %s returned %d results\n", __func__, host ? host : "",
         portstr ? portstr : "", count);
    log_free(fdinfo->fds, __func__);
    fdinfo->nfd = 0;
    // At least one slot is allocated even for an empty list, and count bounds nfd because at most
    // one fd is stored per result.
    fdinfo->fds = static_cast<int *>(log_calloc(count > 0 ? count : 1, sizeof(int), __func__));

    int inuse = 0;
    for (struct addrinfo *a = res.ai; a != nullptr; a = a->ai_next) {
        int fd = tcp_listening_socket(a->ai_family, a->ai_socktype, a->ai_protocol, a->ai_addr,
                                      static_cast<int>(a->ai_addrlen), &inuse);
        if (fd >= 0)
            fdinfo->fds[fdinfo->nfd++] = fd;
    }
    if (fdinfo->nfd == 0) {
        // Address-in-use is logged once here instead of once per socket, and only when no socket
        // could listen.
        if (inuse)
            xlog(LOG_LEVEL_WARNING, "%s: bind failed errno=%d\n", __func__, EADDRINUSE);
        log_free(fdinfo->fds, __func__);
        fdinfo->fds = nullptr;
        return -1;
    }
    local_vbuf_t list;
    fdinfo_print(fdinfo, &list.v);
    xlog(LOG_LEVEL_DEBUG, "%s: listening on %d sockets for [%s]:%s on fd%s %s\n", __func__, fdinfo->nfd,
         host ? host : "", portstr ? portstr : "", fdinfo->nfd > 1 ? "s" : "", vbuf_notnull(&list.v));
    return 0;
}

// Accepts one connection with close-on-exec set and records the peer: ipaddr gets the raw address,
// and remoteip and remoteport get its numeric text. Both texts are emptied first, so a failing
// getnameinfo still returns the new descriptor with empty texts, and remoteport is cut to portsize
// - 1 characters.
int fd_accept(int fd, vbuf_t *remoteip, zuv_ipaddr_t *ipaddr, char *remoteport, int portsize)
{
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len = sizeof ss;
    int nfd = accept4(fd, reinterpret_cast<struct sockaddr *>(&ss), &len, SOCK_CLOEXEC);
    xlog(LOG_LEVEL_DEBUG2, "%s: accept(%d) returned new fd %d with remote address size %d\n", __func__, fd, nfd,
         static_cast<int>(len));
    if (nfd < 0)
        return -1;
    vbuf_init(remoteip);
    if (remoteport != nullptr && portsize > 0)
        remoteport[0] = 0;
    ipaddr_set(ipaddr, reinterpret_cast<const struct sockaddr *>(&ss), len);
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    if (getnameinfo(reinterpret_cast<const struct sockaddr *>(&ss), len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        vbuf_append(remoteip, host);
        if (remoteport != nullptr && portsize > 0)
            snprintf(remoteport, static_cast<size_t>(portsize), "%s", port);
    }
    return nfd;
}

// ---------------------------------------------------------------- listener sets

void fdinfo_clear(fdinfo_t *fdinfo)
{
    // Closes every listening socket and resets the set to nfd 0 with no array, so fdinfo_isopen
    // then returns 0 and another clear does nothing.
    if (fdinfo == nullptr)
        return;
    for (int i = 0; i < fdinfo->nfd; i++) {
        xlog(LOG_LEVEL_DEBUG2, "%s: close socket %d\n", __func__, fdinfo->fds[i]);
        close(fdinfo->fds[i]);
    }
    log_free(fdinfo->fds, __func__);
    fdinfo->fds = nullptr;
    fdinfo->nfd = 0;
}

int fdinfo_isopen(const fdinfo_t *fdinfo) { return fdinfo != nullptr && fdinfo->nfd > 0; }

// Appends the descriptors separated by slashes without resetting vbuf first, e.g. fds 3 and 5 give
// "3/5".
void fdinfo_print(const fdinfo_t *fdinfo, vbuf_t *vbuf)
{
    if (fdinfo == nullptr || vbuf == nullptr)
        return;
    for (int i = 0; i < fdinfo->nfd; i++) {
        if (i > 0)
            vbuf_appendbyte(vbuf, '/');
        vbuf_appendint(vbuf, fdinfo->fds[i]);
    }
}

// Fills the first nfd entries of pollfds to watch for incoming connections; the array must have
// room for nfd entries, and the return value is the number written.
int fdinfo_set_pollfds(const fdinfo_t *fdinfo, struct pollfd *pollfds)
{
    if (fdinfo == nullptr)
        return 0;
    for (int i = 0; i < fdinfo->nfd; i++) {
        pollfds[i].fd = fdinfo->fds[i];
        pollfds[i].events = POLLIN;
        pollfds[i].revents = 0;
    }
    return fdinfo->nfd;
}

// ---------------------------------------------------------------- address records

void ipaddr_set(zuv_ipaddr_t *ipaddr, const struct sockaddr *address, socklen_t addrlen)
{
    // A null address empties the record, and a longer address is cut to the size of the storage.
    // The storage is zeroed before the copy, so bytes past addrlen are always zero; the name field
    // is left as it was.
    if (ipaddr == nullptr)
        return;
    if (address == nullptr) {
        ipaddr->addrlen = 0;
        memset(&ipaddr->addr, 0, sizeof ipaddr->addr);
        return;
    }
    if (addrlen > sizeof ipaddr->addr)
        addrlen = sizeof ipaddr->addr;
    memset(&ipaddr->addr, 0, sizeof ipaddr->addr);
    memcpy(&ipaddr->addr, address, addrlen);
    ipaddr->addrlen = addrlen;
    char buf[INET6_ADDRSTRLEN] = "";
    xlog(LOG_LEVEL_DEBUG2, "%s: saved address %s\n", __func__,
         xinet_ntoa(reinterpret_cast<const struct sockaddr *>(&ipaddr->addr), buf, sizeof buf));
}

// Copies the length, the whole storage and the name text; copying onto itself is skipped, so the
// name is never set from its own buffer.
void ipaddr_copy(zuv_ipaddr_t *dest, const zuv_ipaddr_t *source)
{
    if (dest == nullptr || source == nullptr || dest == source)
        return;
    dest->addrlen = source->addrlen;
    memcpy(&dest->addr, &source->addr, sizeof dest->addr);
    vbuf_set_slice(&dest->name, slice_from_vbuf(&source->name));
}

// Returns 1 when the lengths match and the first addrlen bytes are equal, else 0. The port is part
// of those bytes, so one host on two ports compares unequal, and the name is not compared.
int ipaddr_compare(const zuv_ipaddr_t *a, const zuv_ipaddr_t *b)
{
    if (a == nullptr || b == nullptr || a->addrlen != b->addrlen)
        return 0;
    return memcmp(&a->addr, &b->addr, a->addrlen) == 0 ? 1 : 0;
}

// Tries a reverse lookup that must yield a name, then the numeric host, and finally writes "?, rc"
// with the last error code; numericonly skips the reverse lookup. buf is returned so the call can
// sit inside a log argument.
char *ipaddr_name(const zuv_ipaddr_t *ipaddr, char *buf, int bufsize, int numericonly)
{
    if (ipaddr == nullptr || buf == nullptr || bufsize <= 0)
        return buf;
    const struct sockaddr *sa = reinterpret_cast<const struct sockaddr *>(&ipaddr->addr);
    int rc = EAI_NONAME;
    if (!numericonly)
        rc = getnameinfo(sa, ipaddr->addrlen, buf, static_cast<socklen_t>(bufsize), nullptr, 0, NI_NAMEREQD);
    if (rc != 0)
        rc = getnameinfo(sa, ipaddr->addrlen, buf, static_cast<socklen_t>(bufsize), nullptr, 0, NI_NUMERICHOST);
    if (rc != 0)
        snprintf(buf, static_cast<size_t>(bufsize), "?, rc %d", rc);
    return buf;
}

// Writes only the numeric host, never the port; for families other than IPv4 and IPv6 buf is left
// as it was, which is why callers start with it empty.
char *xinet_ntoa(const struct sockaddr *address, char *buf, int bufsize)
{
    if (address == nullptr || buf == nullptr || bufsize <= 0)
        return buf;
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in *>(address)->sin_addr, buf,
                  static_cast<socklen_t>(bufsize));
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const struct sockaddr_in6 *>(address)->sin6_addr, buf,
                  static_cast<socklen_t>(bufsize));
    return buf;
}

// Nulls the pointer after freeing, so the guard's destructor and any later call have nothing left
// to free.
void tcp_freeaddrinfo_ptr(struct addrinfo **ai)
{
    if (ai == nullptr || *ai == nullptr)
        return;
    freeaddrinfo(*ai);
    *ai = nullptr;
}
