// TCP connections, listeners and socket address records.
#pragma once

#include <cstdint>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include "slice.h"
#include "sslapi.h"
#include "vbuftype.h"

// Listen backlog of every listening socket.
constexpr int TCP_LISTEN_BACKLOG = 128;

// A set of listening sockets, one per local address that listens.
struct fdinfo_t {
    int nfd;
    int *fds;  // owned
};

// One socket address. `name` belongs to the owner: initialise it with
// vbuf_init0 and free it with vbuf_freeptr. Not copyable (use ipaddr_copy).
struct zuv_ipaddr_t {
    socklen_t addrlen;
    struct sockaddr_storage addr;
    vbuf_t name;
    uint16_t prio;
};

// The port a text names: a decimal number from 0 to 65535, digits only
// (leading zeros allowed); -1 for any other text or none. The connect and
// listen functions refuse such a text as the resolver refuses a name.
int tcp_port_number(const char *text);

// ---- outgoing connections (descriptor or -1); connection time-outs are in seconds ----
int tcp_make_connection(slice_t host, const vbuf_t *port);
int tcp_make_connection2(slice_t host, const vbuf_t *port, slice_t sourceip, int sourceport);
int tcp_make_connection3(slice_t host, const vbuf_t *port, slice_t sourceip, int sourceport, zuv_ipaddr_t *addr);
int tcp_make_connection_unblocked(slice_t host, const vbuf_t *port, slice_t sourceip, int sourceport,
                                  zuv_ipaddr_t *addr, zuv_ipaddr_t *actual_addr, int timeout, zuv_func_stop_t stopfunc,
                                  void *obj);
int tcp_connect_to_address(int family, int socktype, int protocol, const struct sockaddr *address, socklen_t addrlen,
                           const struct addrinfo *source, int timeout, zuv_func_stop_t stopfunc, void *obj);
int tcp_connect(int fd, const char *port, const struct sockaddr *address, socklen_t addrlen);
int tcp_connect_complete(int fd, int ret, const char *host, const char *port, int timeout, zuv_func_stop_t stopfunc,
                         void *obj);

// Sets O_NONBLOCK; the previous status flags go to *flags when given.
// 0, or -1 on failure. It never closes fd: whoever owns the descriptor does.
int tcp_set_nonblocking(int fd, int *flags);

// ---- listeners ----
int tcp_make_listener(const char *host, vbuf_t *port, fdinfo_t *fdinfo);
int tcp_listening_socket(int family, int socktype, int protocol, const struct sockaddr *address, int addrlen,
                         int *gotaddrinuse);
int fd_accept(int fd, vbuf_t *remoteip, zuv_ipaddr_t *ipaddr, char *remoteport, int portsize);

void fdinfo_clear(fdinfo_t *fdinfo);
int fdinfo_isopen(const fdinfo_t *fdinfo);
void fdinfo_print(const fdinfo_t *fdinfo, vbuf_t *vbuf);
int fdinfo_set_pollfds(const fdinfo_t *fdinfo, struct pollfd *pollfds);

// ---- address records ----
void ipaddr_set(zuv_ipaddr_t *ipaddr, const struct sockaddr *address, socklen_t addrlen);
void ipaddr_copy(zuv_ipaddr_t *dest, const zuv_ipaddr_t *source);
int ipaddr_compare(const zuv_ipaddr_t *a, const zuv_ipaddr_t *b);
// Host name of the address, or its numeric form; returns buf.
char *ipaddr_name(const zuv_ipaddr_t *ipaddr, char *buf, int bufsize, int numericonly);
// Numeric text of an IPv4 or IPv6 address; returns buf (untouched for other families).
char *xinet_ntoa(const struct sockaddr *address, char *buf, int bufsize);
void tcp_freeaddrinfo_ptr(struct addrinfo **ai);
