// Unpacking and conversion of GSM text taken from outside.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gsmchar.h"
#include "vbuftype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    // Header: claimed length (may exceed the data), fill bits, output room.
    int msglen = (int)(data[0] | (data[1] << 8)) - 16;
    int align = data[2] % 9;
    size_t outsize = data[3];
    data += 4;
    size -= 4;

    std::vector<char> out(outsize);
    std::vector<uint8_t> in(data, data + size);  // exact size, so overreads show
    int n = gsm_decode2_n(in.data(), in.size(), out.data(), outsize, msglen, align);
    if (n < 0 || (outsize > 0 && (size_t)n >= outsize) || (msglen <= 0 && n != 0))
        abort();
    if (n > 0 && out[n] != 0)
        abort();

    n = gsm_decode_n((const char *)in.data(), in.size(), out.data(), outsize, msglen, align);
    if (n < 0 || (outsize > 0 && (size_t)n >= outsize))
        abort();

    // The hex form stops at the text's NUL.
    std::vector<char> text(in.begin(), in.end());
    text.push_back(0);
    if (msglen > 0 && msglen <= 4096) {
        std::vector<char> big(msglen + 1);
        n = gsm_decode(text.data(), big.data(), msglen, align);
        if (n < 0 || n > msglen || big[n] != 0)
            abort();
    }

    vbuf_t v;
    vbuf_init0(&v);
    conv_gsm_to_iso88591((const char *)in.data(), (int)in.size(), &v, '?');
    if (vbuf_length(&v) > (int)in.size())
        abort();
    vbuf_init(&v);
    conv_iso88591_to_gsm((const char *)in.data(), (int)in.size(), &v, '?');
    vbuf_freeptr(&v);
    return 0;
}
