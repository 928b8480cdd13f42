// XSer services and the message text of a received UCP message read into a
// queue entry: the input is split into an XSer text, a message text and the
// MT and MCLS values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connector.h"
#include "ucp-drv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    std::string in(reinterpret_cast<const char *>(data) + 2, size - 2);
    size_t cut = in.find('/');
    std::string xser = in.substr(0, cut);
    std::string msg = cut == std::string::npos ? std::string() : in.substr(cut + 1);

    static connector_t *c = [] {
        connector_t *x = connector_create(slice_t{4, "fuzz"});
        x->protocol = PROTOCOL_UCP;
        return x;
    }();
    static connectorchild_t *cc = connector_createchild(c);

    QE *qe = qe_create();
    int flag = 0;
    int rc = ucp_xser_parse(cc, qe, xser.data(), static_cast<int>(xser.size()), &flag);
    if (rc != 0 && rc != -1)
        abort();
    if (flag != 0 && flag != 1)
        abort();
    qe_free0(qe);

    ucp_op_t op;
    ucp_op_init(&op);
    op.header.operation = 51;
    op.field_mt = data[0] % 6;
    op.field_mcls = static_cast<int>(data[1] % 5) - 1;
    vbuf_append2(&op.field_xser, xser.data(), static_cast<int>(xser.size()));
    vbuf_append2(&op.field_msg, msg.data(), static_cast<int>(msg.size()));
    qe = qe_create();
    rc = ucp_parse_xser_and_msg(cc, qe, &op);
    if (rc != 0 && rc != -1)
        abort();
    qe_free0(qe);
    ucp_op_destroy(&op);
    return 0;
}
