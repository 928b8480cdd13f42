// OIS PDUs from a peer: the ten header bytes and the body through each
// parameter table must decode or fail without reading past the body.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "ois.h"

// Input: one byte choosing a table (or, from 6 on, the header path), then
// the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const ois_param_t *const tables[] = {ois_submit_params,      ois_deliver_params,      ois_login_params,
                                                ois_submit_resp_params, ois_deliver_resp_params, ois_login_resp_params};
    unsigned choice = data[0] % (std::size(tables) + 1);
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    int length = static_cast<int>(size - 1);
    ois_op_t op;
    ois_op_init(&op);
    // The bytes in a buffer of their own size, so a read past them is caught.
    char *copy = new char[size];
    memcpy(copy, bytes, static_cast<size_t>(length));
    if (choice < std::size(tables)) {
        ois_parse_params(tables[choice], &op, copy, length);
    } else if (length >= OIS_HEADER_LEN &&
               ois_parse_header(&op.header, nullptr, reinterpret_cast<const unsigned char *>(copy)) == 0) {
        vbuf_init_slice(&op.data, slice_t{static_cast<uint32_t>(length - OIS_HEADER_LEN), copy + OIS_HEADER_LEN});
        ois_parse_data(nullptr, &op, vbuf_notnull(&op.data));
    }
    delete[] copy;
    ois_op_clear(&op);
    return 0;
}
