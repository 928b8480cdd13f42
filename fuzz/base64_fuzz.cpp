// Base64 decoding of text taken from outside, and the encode/decode round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vbuftype.h"

// Drops inputs over 64 KiB, then decodes the raw bytes as base64 and checks the encode/decode
// round trip, aborting on any mismatch.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    std::vector<char> in(data, data + size);  // exact size, so overreads show
    slice_t s{static_cast<uint32_t>(size), in.data()};

    vbuf_t dec;
    vbuf_init0(&dec);
    int n = vbuf_append_from_base64(&dec, s);
    // Decoding must never yield more bytes than the input and must leave a zero byte after the
    // data.
    if (n < 0 || static_cast<size_t>(n) > size || dec.ptr[dec.len] != 0)
        abort();
    vbuf_freeptr(&dec);

    vbuf_t enc, back;
    vbuf_init0(&enc);
    vbuf_init0(&back);
    // Bit 0 of the first byte switches line breaks on or off, so both output forms get decoded
    // back.
    vbuf_append_base64(&enc, s, size > 0 && (data[0] & 1));
    vbuf_append_from_base64(&back, slice_from_vbuf(&enc));
    if (back.len != size || (size > 0 && memcmp(back.ptr, in.data(), size) != 0))
        abort();
    vbuf_freeptr(&enc);
    vbuf_freeptr(&back);
    return 0;
}
