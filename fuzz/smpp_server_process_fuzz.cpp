// The SMPP dispatcher on decoded PDUs in each bind state, with the recording
// hooks answering as a gateway would. Input: one state byte (bits 0-1: not
// bound, or bound as transmitter, receiver, transceiver; bit 2: connector of
// type 2; bit 3: the connection relays; bit 4: it sent a bind itself; bit 5:
// a proxy partner; bit 6: receipts answered at once with status 11; bit 7:
// delayed answers refused), four bytes of command id, four of command
// status, then the body.
#include <cstdint>
#include <cstdlib>

#include "smpp_server_fuzz.h"

namespace {

constexpr size_t MAX_BODY = 64 * 1024;

uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9 || size - 9 > MAX_BODY)
        return 0;
    const int control = data[0];
    connector_t *c = smppfuzz::server_connector((control & 4) ? CONNECTOR_TYPE_OUT : CONNECTOR_TYPE_IN);
    testhooks::state().dlr_reply = (control & 0x40) ? 11 : -1;
    static constexpr bindtype_t types[] = {BINDTYPE_INVALID, BINDTYPE_TX, BINDTYPE_RX, BINDTYPE_TRX};
    const bindtype_t type = types[control & 3];
    int sv[2];
    connectorchild_t *cc =
        smppfuzz::connection(c, sv, type != BINDTYPE_INVALID ? KLVTHREADSTATE_BOUND : KLVTHREADSTATE_CONNECTED);
    if (cc == nullptr)
        return 0;
    if (type != BINDTYPE_INVALID)
        cc_setbindtype(cc, type);
    cc->interfaceversion = 34;
    if (control & 8) {
        cc->proxy_state = static_cast<proxy_state_t>(1);
        cc_setproxyflag(cc, 0x8);
    }
    if (control & 0x10)
        cc->bind_op_sent = SMPP_BIND_TRANSCEIVER;
    if (control & 0x20) {
        mutex_guard_t guard(&cc->proxyinfo->lock);
        pbuf_append(cc->proxyinfo->entries, proxyentryinfo_create(cc));
    }
    connectorthread_t ct;
    ct_init(&ct, cc, 0);
    smpp_op_t op;
    smpp_op_init(&op);
    op.header.command_id = be32(data + 1);
    op.header.command_status = static_cast<int>(be32(data + 5));
    op.header.trn = 1;
    op.header.datalen = static_cast<int>(size - 9);
    vbuf_append2(&op.data, data + 9, static_cast<int>(size - 9));
    if (size == 9 || smpp_parse_data(cc, &op) == 0) {
        qeid_t id{};
        smpp_process(&ct, &op, &id);
        smppfuzz::drain(sv[1]);
        // Delayed answers the gateway would send later.
        for (auto &k : testhooks::kept("connector_handle_received"))
            if (k.qe->post_response != nullptr)
                k.qe->post_response(cc, k.qe, (control & 0x80) ? 20 : 0);
        for (auto &k : testhooks::kept("proxy_login"))
            if (QE *qe = testhooks::take("proxy_login"))
                k.post(cc, qe, k.trn);
        smppfuzz::drain(sv[1]);
    }
    smpp_op_destroy(&op);
    ct_destroy(&ct);
    smppfuzz::close_connection(c, cc, sv);
    return 0;
}
