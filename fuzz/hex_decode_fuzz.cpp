// Hex decoders over text taken from outside.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vbuftype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    int len = static_cast<int>(size);
    std::vector<char> in(data, data + size);  // exact size, so overreads show
    std::vector<unsigned char> out(size / 2 + 1);
    int n = hex_decode2(in.data(), out.data(), len);
    if (len % 2 != 0 ? n != 0 : n != len / 2)
        abort();

    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<unsigned char> out2(size / 2 + 1);
    hex_decode(text.c_str(), out2.data());

    vbuf_t v;
    vbuf_init0(&v);
    n = vbuf_init_from_hex(&v, in.data(), len);
    if (n != vbuf_length(&v) || v.ptr[v.len] != 0)
        abort();
    if (valid_hexmessage(text.c_str()) && strlen(text.c_str()) == size) {
        // valid text survives a round trip up to the case of its letters
        vbuf_t enc;
        vbuf_init0(&enc);
        vbuf_append_vbuf_hex(&enc, &v);
        if (enc.len != size || strncasecmp(enc.ptr, text.c_str(), size) != 0)
            abort();
        vbuf_freeptr(&enc);
    }
    vbuf_freeptr(&v);
    return 0;
}
