// CIMD2 frames from a peer, plain and SMSCI: the header and parameter
// parsers on any bytes (a parameter's text agreeing with the field filled
// from it), and the stream reader through a socket pair.
#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "cimd2type.h"
#include "deadline.h"
#include "io.h"
#include "ucp-cimd2-codec.h"

namespace {

connectorchild_t *child(subprotocol_t sub)
{
    connector_t *c = connector_create(slice_t{4, "fuzz"});
    c->subprotocol = sub;
    return connector_createchild(c);
}

// Input: a control byte (bit 0 SMSCI, bit 7 stream), a header length byte,
// the header, the parameter part.
void parse(connectorchild_t *cc, const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    size_t hlen = data[0] % 80;
    data++;
    size--;
    if (hlen > size)
        hlen = size;
    cimd2_op_t op;
    cimd2_op_init(&op);
    std::vector<char> head(data, data + hlen);
    cimd2_parse_header(cc, &op, head.data(), static_cast<int>(head.size()));
    vbuf_append2(&op.data, data + hlen, static_cast<int>(size - hlen));
    cimd2_parse_data(cc, &op);
    // A parameter's text is what the record was filled from.
    slice_t dest{};
    cimd2_param_text(&op, CIMD2_FIELD_DESTADDR, &dest);
    if (!slice_equal(dest, slice_from_vbuf(&op.field_destaddr)))
        abort();
    slice_t code{};
    if (cimd2_param_text(&op, CIMD2_FIELD_ERRORCODE, &code) ? op.field_errorcode != codec_strtoi(code.ptr, code.len, 0)
                                                            : op.field_errorcode != -1)
        abort();
    cimd2_op_clear(&op);
}

void read_stream(connectorchild_t *cc, const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    if (size > 0 && write(sv[1], data, size) != static_cast<ssize_t>(size))
        abort();
    shutdown(sv[1], SHUT_WR);
    fd_fb_create(cc->FD, sv[0]);
    for (int i = 0; i < 64; i++) {
        cimd2_op_t op;
        cimd2_op_init(&op);
        deadline_t deadline;
        deadline_init(10, &deadline);
        int r = cimd2_read_operation(cc, &op, &deadline);
        cimd2_op_clear(&op);
        if (r == -2)
            break;
    }
    fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
    close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static connectorchild_t *plain = child(SUBPROTOCOL_DEFAULT);
    static connectorchild_t *smsci = child(SUBPROTOCOL_SMSCI);
    if (size < 1)
        return 0;
    connectorchild_t *cc = (data[0] & 1) != 0 ? smsci : plain;
    if ((data[0] & 0x80) != 0 && size <= 65536)
        read_stream(cc, data + 1, size - 1);
    else
        parse(cc, data + 1, size - 1);
    return 0;
}
