// Reference-counted connection handle with a read buffer, deadline readers
// and whole-buffer writers.
#pragma once

#include <cstddef>
#include <cstdio>

#include "deadline.h"
#include "mutex.h"
#include "sslapi.h"
#include "vbuftype.h"

constexpr int FB_BUFSIZE = 4096;
// flags bit 0: no new references
constexpr int FD_FLAG_ABORTED = 0x01;
// Lines (vbuf_readline) and texts before a stop character (fd_read_until
// without a limit) from a peer must stay below this many bytes, else the read fails.
constexpr int IO_MAX_LINE = 1024 * 1024;
// get_line stores at most GET_LINE_SIZE - 1 bytes and a NUL; callers'
// buffers must hold GET_LINE_SIZE bytes.
constexpr int GET_LINE_SIZE = 1024;

// The part of the handle that connections keep a pointer to.
struct FaxData {
    mutex_t lock;  // refcount, flags, fd changes, the TLS session's end
    int baud;      // serial line speed
    int databits;  // 7 or 8
    int parity;    // 'E'/'e', 'O'/'o', else none
    int message;
    int refcount;
    int flags;      // FD_FLAG_ABORTED
    int fd;         // -1 when none
    char *line;     // owned
    vbuf_t msgtxt;  // owned
};

// The whole handle: every FaxData is allocated with this size, so both
// pointer kinds name the same object.
struct ZUVSocket : FaxData {
    int n;     // bytes in rbuf
    int rinx;  // next unread byte, 0 <= rinx <= n <= FB_BUFSIZE
    char rbuf[FB_BUFSIZE];
    int ssl_version;  // 0 without TLS
    void *ssl;        // TLS session or NULL
    // Set once the socket was switched to non-blocking mode: readers then
    // skip the fcntl pair they would otherwise make before every read.
    bool nonblocking;
};

// ---- life cycle and references ----
FaxData *fd_create();
void fd_free(FaxData *fd);
void fd_free_ptr(FaxData **fd);
void fd_fb_create(FaxData *fd, int sock);
ZUVSocket *fd_fb_get(FaxData *fd);
ZUVSocket *fd_fb_get_for_close(FaxData *fd);
void fd_fb_release(ZUVSocket *fb);
void fd_release_ptr(ZUVSocket **fb);
void fd_abort(FaxData *fd);
void xbclose(ZUVSocket *fb);
void fb_destroy(ZUVSocket *fb);
int fb_isvalid(const ZUVSocket *fb);
int fd_ssl_new(FaxData *fd, sslinfo_t *sslinfo, int is_outgoing, const char *host, vbuf_t *ssl_version,
               zuv_func_stop_t stopfunc, void *obj);
void fclose_ptr(FILE **fp);

// ---- readers: a count, -1 time-out (or failed poll), -2 no socket / peer closed ----
int fb_read(ZUVSocket *fb, int readsize, bool *doContinue, bool *timedout);
int io_poll(int fd, int for_writing, int secs, int usecs);
int iopoll(ZUVSocket *fb, const deadline_t *deadline);
int xbreadt(ZUVSocket *fb, char *ptr, int sz, const deadline_t *deadline);
int nread_linet(ZUVSocket *fb, char *buf, int maxlength, const deadline_t *deadline);
int nread_line(ZUVSocket *fb, char *buf, int maxlength);
int vbuf_readline(vbuf_t *vbuf, ZUVSocket *fb, const deadline_t *deadline);
int get_line(ZUVSocket *fb, char *buf);
int fb_read_available(ZUVSocket *fb, char *ptr, int sz, const deadline_t *deadline);
int nread(int fd, void *buf, int size);

// ---- writers: size, or a negative result ----
// stall_limit, in tenths of a second, bounds a write that makes no progress:
// once none was seen for that long the write fails with -1 and errno
// ETIMEDOUT. Progress is all a sender can see of its peer: bytes the peer's
// TCP acknowledged, i.e. a write that goes out or, on a socket, a send queue
// that shrank. A slow reader's TCP keeps its window shut until the reader has
// taken most of what it holds, so it acknowledges in bursts: on loopback with
// default buffers up to about 127 KiB at a time. Under a 30 s limit a reader
// that takes less than about 4.5 KiB/s, however steadily, is thus taken for a
// stopped one (small reads at even intervals: 4.5 KiB/s was kept for 10
// minutes, 4 KiB/s cut off at 51 s in 2 runs of 5, 3.5 KiB/s and less in
// every run); a larger receive buffer raises that rate. Bytes taken while a
// poll for room waits (5 s at most) are seen when it ends, so a write may
// fail up to one such poll late. 0 (the default) waits for room without
// limit, 5 s per poll. A TLS session's writes are not bounded. The limit
// needs a socket or a non-blocking descriptor: a blocking pipe or terminal
// that polled ready may still hold a write larger than its room without end
// (no caller passes one).
int nwrite(int fd, const void *buf, int size, int stall_limit = 0);
int xbwrite(ZUVSocket *fb, const char *ptr, int size, int stall_limit = 0);
int xbwrite_vbuf(ZUVSocket *fb, const vbuf_t *vbuf, int stall_limit = 0);
int send_line(ZUVSocket *fb, const char *message);

// ---- wrappers that take and drop their own reference ----
int fd_write(FaxData *fd, const char *ptr, size_t len);
int fd_write_vbuf(FaxData *fd, const vbuf_t *vbuf);
int fd_read_line(FaxData *fd, char *buf, int maxlen, const deadline_t *deadline);
int fd_read_vbuf(FaxData *fd, vbuf_t *vbuf, const deadline_t *deadline);
int fd_read_until(FaxData *fd, vbuf_t *vbuf, char stopchar, int maxlen, const deadline_t *deadline);
int fd_skip_until(FaxData *fd, char stopchar, const deadline_t *deadline);
int fb_is_closed(FaxData *fd);

// ---- serial lines: 0 or -1 ----
int set_flow(int fd, int mode);
int get_speed(int baud);  // termios speed constant, -1 for an unknown rate
int set_termio(int fd, const FaxData *settings);
int toggle_dtr(int fd);
