// Frames from a CIMD2 peer through the whole incoming path (read, parse,
// dispatch, answer) with the suite's hooks, over a socketpair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "cimd2type.h"
#include "connectorthread.h"
#include "deadline.h"
#include "io.h"

namespace {

void drain(int fd)
{
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

// Input: one byte of settings (bit 0 SMSCI, bit 1 serving connector, bit 2
// bound), then the bytes the peer sends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    connector_t *c = connector_create(slice_t{4, "fuzz"});
    c->protocol = PROTOCOL_CIMD2;
    c->subprotocol = (data[0] & 1) ? SUBPROTOCOL_SMSCI : SUBPROTOCOL_DEFAULT;
    c->type = (data[0] & 2) ? CONNECTOR_TYPE_IN : CONNECTOR_TYPE_OUT;
    cimd2_func_setup(c);
    connectorchild_t *cc = connector_createchild(c);
    fd_fb_create(cc->FD, sv[0]);
    if (data[0] & 4)
        cc->threadstate = KLVTHREADSTATE_BOUND;
    size_t done = 1;
    while (done < size) {
        ssize_t n = write(sv[1], data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    connectorthread_t ct;
    ct_init(&ct, cc, CT_FLAGS_CLIENT);
    for (int i = 0; i < 10000; i++) {
        deadline_t d;
        deadline_init(1, &d);
        int rc = cimd2_readop(&ct, &d);
        drain(sv[1]);
        if (rc < 0 && rc != -1)
            break;
        if (rc == -1 && fb_is_closed(cc->FD))
            break;
    }
    ct_destroy(&ct);
    fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
    connector_free(c);
    close(sv[1]);
    return 0;
}
