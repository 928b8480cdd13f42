// What the SMPP server-side fuzz targets share: one connector that serves
// its peers, hooks answering as an accepting gateway, and a connection over
// a socket pair whose far end the target feeds and drains.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connector.h"
#include "smpp-drv.h"
#include "testhooks.h"

namespace smppfuzz {

// The connector, made once; its type is set per input.
inline connector_t *server_connector(int type)
{
    static connector_t *c = [] {
        signal(SIGPIPE, SIG_IGN);
        connector_t *connector = connector_create(slice_t{6, "smppin"});
        connector->protocol = PROTOCOL_SMPP;
        smpp_func_setup(connector);
        return connector;
    }();
    c->type = type;
    testhooks::reset();
    testhooks::state().working_state = true;
    testhooks::state().accounts["esme"] = "secret";
    testhooks::state().credit_answer = 0;
    testhooks::state().proxy_target = c;
    testhooks::state().routelog["1"] = 2;
    testhooks::state().held["1"] = {{HUX_KEY_MESSAGE, "held"}};
    return c;
}

// A connection on sv[0]; sv[1] is the peer's end, non-blocking. NULL when no
// socket pair could be made.
inline connectorchild_t *connection(connector_t *c, int sv[2], thread_state_t state)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return nullptr;
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    connectorchild_t *cc = connector_createchild(c);
    fd_fb_create(cc->FD, sv[0]);
    mutex_guard_t guard(&cc->threadlock);
    cc->threadstate = state;
    return cc;
}

// Reads away what the server answered, so its writes never block.
inline void drain(int fd)
{
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

inline void close_connection(connector_t *c, connectorchild_t *cc, int sv[2])
{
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
}

}  // namespace smppfuzz
