// The working record's line and total readers fed through a socket pair.
// Input: one control byte (total for the exact reader), then the peer's bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "connectorthread.h"

namespace {

constexpr size_t MAX_PEER_BYTES = 64 * 1024;  // fits a socket pair's buffer

void check(bool ok)
{
    if (!ok)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte is the control byte. The cap keeps the whole write at 213 within the pair's
    // buffer, because this thread writes before it reads.
    if (size < 1 || size > MAX_PEER_BYTES)
        return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    if (write(sv[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1))
        abort();
    // Closing the writer gives the reader an end of stream, so the reads finish instead of
    // waiting.
    close(sv[1]);
    connector_t *c = connector_create(slice_t{4, "fuzz"});
    connectorchild_t *cc = connector_createchild(c);
    fd_fb_create(cc->FD, sv[0]);
    connectorthread_t ct;
    ct_init(&ct, cc, 0);
    if (data[0] & 1) {
        // Only odd control bytes get here. For example, 0x03 gives 192, and the largest is 255*64
        // = 16320.
        int total = data[0] * 64;
        int rc = ct_read_needed(&ct, total);
        check(vbuf_length(&ct.data_read) <= total);
        // A return of 0 means exactly total bytes were collected.
        check(rc != 0 || vbuf_length(&ct.data_read) == total);
    } else {
        // The 4096 cap bounds each run. ct_reset clears data_read, so every check sees one line
        // only.
        for (int i = 0; i < 4096; i++) {
            int rc = ct_read_line(&ct);
            int n = vbuf_length(&ct.data_read);
            check(n <= CT_MAX_LINE);
            check(memchr(vbuf_notnull(&ct.data_read), '\n', static_cast<size_t>(n)) == nullptr);
            check(memchr(vbuf_notnull(&ct.data_read), '\r', static_cast<size_t>(n)) == nullptr);
            if (rc == -2)
                break;
            ct_reset(&ct);
        }
    }
    ct_destroy(&ct);
    // This releases the handle's reference on sv[0] before the connector is freed.
    fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
    connector_free(c);
    return 0;
}
