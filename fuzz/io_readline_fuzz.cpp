// Line, stop-character and exact readers of the connection handle, fed
// through a socket pair. Input: three control bytes, then the peer's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "io.h"
#include "vbuftype.h"

namespace {

constexpr size_t MAX_PEER_BYTES = 64 * 1024;  // fits a socket pair's buffer

void check(bool ok)
{
    if (!ok)
        abort();
}

bool has_byte(const char *p, int n, char c) { return n > 0 && memchr(p, c, static_cast<size_t>(n)) != nullptr; }

// One read of the chosen kind; false once the stream is done.
bool read_one(FaxData *fd, int mode, uint8_t arg1, uint8_t arg2, vbuf_t *v)
{
    ZUVSocket *fb = static_cast<ZUVSocket *>(fd);
    deadline_t d;
    deadline_init(10, &d);
    switch (mode) {
    case 0: {
        int maxlength = 1 + arg1 % 64;
        char buf[80];
        memset(buf, 0x55, sizeof buf);
        int rc = nread_linet(fb, buf, maxlength, &d);
        check(rc <= maxlength);
        if (rc >= 0) {
            check(!has_byte(buf, rc, '\n') && !has_byte(buf, rc, '\r') && !has_byte(buf, rc, 0));
            check(rc == maxlength || buf[rc] == 0);
            check(buf[maxlength] == 0x55);  // nothing written past maxlength
        }
        return rc >= 0;
    }
    case 1: {
        int rc = vbuf_readline(v, fb, &d);
        if (rc >= 0) {
            check(rc == vbuf_length(v) && rc < IO_MAX_LINE + 1024);
            check(!has_byte(vbuf_notnull(v), rc, '\n') && !has_byte(vbuf_notnull(v), rc, '\r'));
        }
        return rc >= 0;
    }
    case 2: {
        int maxlen = (arg2 & 1) ? -1 : arg2 % 50;
        char stop = static_cast<char>(arg1 & 0x7f);
        int rc = fd_read_until(fd, v, stop, maxlen, &d);
        if (rc >= 0) {
            check(rc == vbuf_length(v) && !has_byte(vbuf_notnull(v), rc, stop));
            check(maxlen < 0 || rc == 0 || rc < maxlen);
        }
        // -1 here is an over-long text, not the end of the stream.
        return rc >= 0 || (rc == -1 && maxlen >= 0);
    }
    case 3: {
        int rc = fd_skip_until(fd, static_cast<char>(arg1 & 0x7f), &d);
        if (rc < 0)
            return false;
        int want = arg2 % 40;
        rc = fd_read_until(fd, v, -1, want, &d);
        check(rc < 0 || (rc == want && vbuf_length(v) == want));
        check(vbuf_length(v) <= want);
        return rc >= 0;
    }
    default: {
        static char buf[GET_LINE_SIZE + 16];
        int rc = get_line(fb, buf);
        check(rc < GET_LINE_SIZE);
        if (rc >= 0)
            check(strlen(buf) <= static_cast<size_t>(rc) && !has_byte(buf, rc, '\n'));
        return rc >= 0;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t ctl = data[0], arg1 = data[1], arg2 = data[2];
    data += 3;
    size -= 3;
    if (size > MAX_PEER_BYTES)
        size = MAX_PEER_BYTES;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    for (size_t off = 0; off < size;) {
        ssize_t w = write(sv[1], data + off, size - off);
        if (w <= 0)
            break;
        off += static_cast<size_t>(w);
    }
    shutdown(sv[1], SHUT_WR);  // end of stream without a hang-up

    FaxData *fd = fd_create();
    fd_fb_create(fd, sv[0]);
    vbuf_t *v = vbuf_create(0, 0);
    // Bit 7 of ctl mixes the readers so they hand the read buffer to each other.
    for (int i = 0; i < 100000; i++) {
        int mode = (ctl & 0x80) ? (ctl + i) % 5 : ctl % 5;
        if (!read_one(fd, mode, static_cast<uint8_t>(arg1 + i), arg2, v))
            break;
    }
    vbuf_destroy(v);
    fd_fb_release(static_cast<ZUVSocket *>(fd));
    fd_free(fd);
    close(sv[1]);
    return 0;
}
