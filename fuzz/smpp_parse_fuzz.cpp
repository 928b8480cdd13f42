// SMPP bodies from a peer: any command id and body, read over connections of
// interface version 33 and 34, must decode or fail without reading past the
// body, and the decoded record must print as a PDU log line's fields, on
// one line whatever the body holds.
#include <cstdint>
#include <cstring>

#include "connector.h"
#include "pdulog_fields_fuzz.h"
#include "smpp.h"

namespace {

connectorchild_t *connection(int version)
{
    static connector_t *c = connector_create(slice_t{4, "fuzz"});
    static connectorchild_t *v33 = connector_createchild(c);
    static connectorchild_t *v34 = connector_createchild(c);
    v33->interfaceversion = 33;
    v34->interfaceversion = 34;
    return version == 33 ? v33 : v34;
}

}  // namespace

// Input: one byte choosing the version (bit 0), four bytes of command id,
// then the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    connectorchild_t *cc = connection((data[0] & 1) ? 34 : 33);
    smpp_op_t op;
    smpp_op_init(&op);
    op.header.command_id = static_cast<uint32_t>(data[1]) << 24 | static_cast<uint32_t>(data[2]) << 16 |
                           static_cast<uint32_t>(data[3]) << 8 | data[4];
    // Mostly the ids that have a table.
    if ((data[0] & 0x80) == 0)
        op.header.command_id &= 0x800001FFu;
    op.header.datalen = static_cast<int>(size - 5);
    // The body on the heap in a buffer of its own size (not the record's
    // inline storage), so a read past it is caught.
    vbuf_init_slice(&op.data, slice_t{static_cast<uint32_t>(size - 5), reinterpret_cast<const char *>(data + 5)});
    smpp_parse_data(cc, &op);
    vbuf_t line;
    vbuf_init0(&line);
    smpp_pdudump_fields(&line, &op, 0);
    pdulog_fuzz_check_fields(&line);
    vbuf_freeptr(&line);
    smpp_op_destroy(&op);
    return 0;
}
