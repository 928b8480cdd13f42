// The incremental UCP reader of a working record fed in pieces, with the
// recording hooks answering as an accepting gateway: the account "fuzz"
// with password "secret" logs on, every other log-on is left unanswered (a
// refused one would rest a second). Every frame it takes is dispatched, and
// what it writes back is drained. Input: one control byte (bits 0-3: the
// piece size less one; bit 4: the whole stream as one piece; bit 5: the
// connection starts bound; bit 6: the connector only transmits), then the
// stream.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "connector.h"
#include "io.h"
#include "testhooks.h"
#include "ucp-drv.h"

namespace {

constexpr size_t MAX_STREAM = FB_BUFSIZE;  // one piece fits the read buffer

void drain(int fd)
{
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// The connector, made once: making and freeing its many texts per input
// would cost more than the reading.
connector_t *server_connector()
{
    static connector_t *c = [] {
        signal(SIGPIPE, SIG_IGN);
        connector_t *connector = connector_create(slice_t{4, "fuzz"});
        connector->protocol = PROTOCOL_UCP;
        connector->type = CONNECTOR_TYPE_IN;
        ucp_func_setup(connector);
        return connector;
    }();
    return c;
}

// Also forgets what the last input left with the hooks.
void answer_as_gateway()
{
    testhooks::reset();
    testhooks::state_t &st = testhooks::state();
    st.recording = false;
    st.working_state = true;
    st.accounts["fuzz"] = "secret";
    st.login_refused = -1;
    st.credit_answer = 0;
    st.kwstore_entries.push_back({"77", "141123221300", "out1", 1});
    st.held["141123221300"] = {{HUX_KEY_MESSAGE, "held"}};
}

// Hands one piece to the reader as the connection's read buffer would hold
// it on arrival. The far end of the socket is shut from the start, so once
// the piece is used up the reader meets the end at once instead of waiting
// out its read time-out for more (a millisecond for every short read, which
// made the target crawl); its state lives in the working record, so with
// the next piece it goes on where it stopped. What it answers is drained
// from peer.
void feed(connectorthread_t *ct, int peer, std::string_view piece)
{
    auto *fb = static_cast<ZUVSocket *>(ct->cc->FD);
    memcpy(fb->rbuf, piece.data(), piece.size());
    fb->rinx = 0;
    fb->n = static_cast<int>(piece.size());
    // A read takes a byte of the piece, or empties the record's buffer for
    // the next one to take one, until the end (-2) is met.
    for (size_t i = 0; i < 2 * piece.size() + 2; i++) {
        if (ucp_ct_read_some(ct) == -2)
            break;
    }
    drain(peer);
    // Bytes left unread on a connection still open would stall it.
    if (fb_isvalid(fb) && fb->n > fb->rinx)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > MAX_STREAM + 1)
        return 0;
    const int control = data[0];
    std::string_view stream(reinterpret_cast<const char *>(data) + 1, size - 1);
    answer_as_gateway();
    connector_t *c = server_connector();
    c->mode = (control & 0x40) ? 1 : 0;
    connectorchild_t *cc = connector_createchild(c);
    if (control & 0x20) {
        mutex_guard_t guard(&cc->threadlock);
        cc->threadstate = KLVTHREADSTATE_BOUND;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    shutdown(sv[1], SHUT_WR);
    fd_fb_create(cc->FD, sv[0]);
    connectorthread_t ct;
    ct_init(&ct, cc, 0);

    const size_t piece = (control & 0x10) ? stream.size() : static_cast<size_t>(control & 0x0F) + 1;
    for (size_t off = 0; off < stream.size(); off += piece)
        feed(&ct, sv[1], stream.substr(off, piece));

    ct_destroy(&ct);
    xbclose(static_cast<ZUVSocket *>(cc->FD));
    close(sv[1]);
    {
        mutex_guard_t guard(c->childlock);
        pbuf_putat(c->children, cc->instance, nullptr);
    }
    connectorchild_destroy(cc);
    return 0;
}
