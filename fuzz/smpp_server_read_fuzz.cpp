// The SMPP server's non-blocking reader and dispatcher fed through a socket
// pair, with the recording hooks answering as a gateway would. Input: one
// control byte (bit 0: the connection starts bound, bit 1: it relays, bit 2:
// the connector is of type 2), then the peer's bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "connector.h"
#include "smppdrv.h"
#include "testhooks.h"

namespace {

constexpr size_t MAX_PEER_BYTES = 64 * 1024;  // fits a socket pair's buffer
// Each call takes at least one header, so this bounds the loop.
constexpr int MAX_CALLS = MAX_PEER_BYTES / 16 + 16;

void check(bool ok)
{
    if (!ok)
        abort();
}

// Reads away what the server answered, so its writes never block.
void drain(int fd)
{
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static connector_t *c = [] {
        signal(SIGPIPE, SIG_IGN);
        connector_t *connector = connector_create(slice_t{6, "smppin"});
        connector->protocol = PROTOCOL_SMPP;
        smpp_func_setup(connector);
        return connector;
    }();
    if (size < 1 || size > MAX_PEER_BYTES)
        return 0;
    const int control = data[0];
    testhooks::reset();
    testhooks::state().working_state = true;
    testhooks::state().accounts["esme"] = "secret";
    testhooks::state().credit_answer = 0;
    testhooks::state().proxy_target = c;
    testhooks::state().routelog["1"] = 2;
    testhooks::state().held["1"] = {{HUX_KEY_MESSAGE, "held"}};
    c->type = (control & 4) ? CONNECTOR_TYPE_OUT : CONNECTOR_TYPE_IN;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    if (write(sv[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1))
        abort();
    shutdown(sv[1], SHUT_WR);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);

    connectorchild_t *cc = connector_createchild(c);
    fd_fb_create(cc->FD, sv[0]);
    {
        mutex_guard_t guard(&cc->threadlock);
        cc->threadstate = (control & 1) ? KLVTHREADSTATE_BOUND : KLVTHREADSTATE_CONNECTED;
    }
    if (control & 1) {
        cc_setbindtype(cc, BINDTYPE_TRX);
        cc->interfaceversion = 34;
    }
    if (control & 2) {
        cc->proxy_state = static_cast<proxy_state_t>(1);
        cc_setproxyflag(cc, 0x8);
    }
    connectorthread_t ct;
    ct_init(&ct, cc, 0);
    for (int i = 0; i < MAX_CALLS; i++) {
        int r = smpp_ct_read_some(&ct);
        drain(sv[1]);
        // Never more than the body cap is buffered.
        check(vbuf_length(&ct.data_read) <= SMPP_MAX_BODY);
        if (r < 0)
            break;
    }
    ct_destroy(&ct);
    if (ZUVSocket *own = fd_fb_get_for_close(cc->FD)) {
        xbclose(own);
        fd_fb_release(own);
    }
    close(sv[1]);
    {
        // Out of the connector's table first: a relayed response looks its
        // target up there.
        mutex_guard_t guard(c->childlock);
        pbuf_putat(c->children, cc->instance, nullptr);
    }
    connectorchild_destroy(cc);
    testhooks::reset();
    return 0;
}
