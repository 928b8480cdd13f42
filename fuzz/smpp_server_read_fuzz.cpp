// The SMPP server's non-blocking reader and dispatcher fed through a socket
// pair, with the recording hooks answering as a gateway would. Input: one
// control byte (bit 0: the connection starts bound, bit 1: it relays, bit 2:
// the connector is of type 2), then the peer's bytes.
#include <cstdint>
#include <cstdlib>

#include "smpp_server_fuzz.h"

namespace {

constexpr size_t MAX_PEER_BYTES = 64 * 1024;  // fits a socket pair's buffer
// Each call takes at least one header, so this bounds the loop.
constexpr int MAX_CALLS = MAX_PEER_BYTES / 16 + 16;

void check(bool ok)
{
    if (!ok)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > MAX_PEER_BYTES)
        return 0;
    const int control = data[0];
    connector_t *c = smppfuzz::server_connector((control & 4) ? CONNECTOR_TYPE_OUT : CONNECTOR_TYPE_IN);
    int sv[2];
    connectorchild_t *cc = smppfuzz::connection(c, sv, (control & 1) ? KLVTHREADSTATE_BOUND : KLVTHREADSTATE_CONNECTED);
    if (cc == nullptr)
        return 0;
    if (write(sv[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1))
        abort();
    shutdown(sv[1], SHUT_WR);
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
        smppfuzz::drain(sv[1]);
        // Never more than the body cap is buffered.
        check(vbuf_length(&ct.data_read) <= SMPP_MAX_BODY);
        if (r < 0)
            break;
    }
    ct_destroy(&ct);
    smppfuzz::close_connection(c, cc, sv);
    return 0;
}
