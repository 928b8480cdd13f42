// UCP frames from a peer: the header and body parsers on any bytes, and the
// stream reader through a socket pair. Nothing may read past its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "connector.h"
#include "deadline.h"
#include "io.h"
#include "pdulog_fields_fuzz.h"
#include "ucp.h"

namespace {

void parse(const uint8_t *data, size_t size)
{
    ucp_op_t op;
    ucp_op_init(&op);
    // Bodies are parsed from their own heap copy so a read past the end is seen.
    if (size >= UCP_HEADER_LEN) {
        std::vector<char> head(data, data + UCP_HEADER_LEN);
        std::vector<char> body(data + UCP_HEADER_LEN, data + size);
        if (ucp_parse_header(nullptr, head.data(), &op) == 0)
            ucp_parse_data(nullptr, &op, body.data(), static_cast<int>(body.size()));
    }
    // Every field list, whatever the header says: O/R and OT from the first bytes.
    if (size >= 2) {
        ucp_op_clear(&op);
        op.header.o_r = static_cast<char>(data[0]);
        op.header.operation = data[1] % 100;
        std::vector<char> body(data + 2, data + size);
        ucp_parse_data(nullptr, &op, body.data(), static_cast<int>(body.size()));
        // What was parsed prints as the fields of one PDU log line.
        vbuf_t line;
        vbuf_init0(&line);
        ucp_pdudump_fields(&line, &op);
        pdulog_fuzz_check_fields(&line);
        vbuf_freeptr(&line);
    }
    ucp_op_destroy(&op);
}

void read_stream(const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    if (size > 0 && write(sv[1], data, size) != static_cast<ssize_t>(size))
        abort();
    shutdown(sv[1], SHUT_WR);
    static connectorchild_t *cc = connector_createchild(connector_create(slice_t{4, "fuzz"}));
    fd_fb_create(cc->FD, sv[0]);
    ucp_op_t op;
    ucp_op_init(&op);
    // A malformed header gives -2 like the end of the stream: read on a
    // bounded number of times, each read ends at once at the end.
    for (int i = 0; i < 64; i++) {
        deadline_t deadline;
        deadline_init(10, &deadline);
        int r = ucp_read_operation(cc, &op, &deadline);
        ucp_op_clear(&op);
        if (r == -1)
            break;
    }
    ucp_op_destroy(&op);
    fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
    close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0 && (data[0] & 0x80) != 0 && size <= 65536)
        read_stream(data + 1, size - 1);
    else
        parse(data, size);
    return 0;
}
