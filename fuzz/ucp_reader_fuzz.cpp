// The incremental UCP reader of a working record fed in pieces over a
// socketpair: the first byte chooses the piece sizes, the rest is the
// stream. Every frame it takes is dispatched (the suite's hooks accept no
// log-on, so answers are NACKs and keep-alive ACKs), and what it writes
// back is drained.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "connector.h"
#include "io.h"
#include "ucp-drv.h"

namespace {

void drain(int fd)
{
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    std::string_view stream(reinterpret_cast<const char *>(data) + 1, size - 1);
    // A refused log-on rests one second before the next read: too slow here.
    if (stream.find("/60/") != std::string_view::npos)
        return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    connector_t *c = connector_create(slice_t{4, "fuzz"});
    c->protocol = PROTOCOL_UCP;
    c->type = CONNECTOR_TYPE_IN;
    ucp_func_setup(c);
    connectorchild_t *cc = connector_createchild(c);
    fd_fb_create(cc->FD, sv[0]);
    connectorthread_t ct;
    ct_init(&ct, cc, 0);

    size_t piece = (data[0] % 16) + 1;
    if (data[0] >= 0xF0)
        piece = 4096;
    for (size_t off = 0; off < stream.size(); off += piece) {
        size_t n = stream.size() - off < piece ? stream.size() - off : piece;
        if (write(sv[1], stream.data() + off, n) < 0)
            break;
        for (int i = 0; i < 8 && ucp_ct_read_some(&ct) == 0; i++)
            drain(sv[1]);
        drain(sv[1]);
    }
    shutdown(sv[1], SHUT_WR);
    for (int i = 0; i < 64 && ucp_ct_read_some(&ct) == 0; i++)
        drain(sv[1]);

    ct_destroy(&ct);
    fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
    connector_free(c);
    close(sv[1]);
    return 0;
}
