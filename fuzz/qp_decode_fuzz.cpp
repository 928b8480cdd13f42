// Quoted-printable decoding of text taken from outside, and the encode/decode round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vbuftype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    int inheader = data[0] & 1;
    std::vector<char> in(data + 1, data + size);
    in.push_back(0);  // exact size with its NUL, so reads past the end show

    vbuf_t dec;
    vbuf_init0(&dec);
    int n = xfromqp(in.data(), &dec, inheader);
    if (n < 0 || static_cast<size_t>(n) > size || dec.ptr[dec.len] != 0)
        abort();
    vbuf_freeptr(&dec);

    // text without CR or NUL comes back with every LF as CR LF
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (text.find('\r') != std::string::npos || text.find('\0') != std::string::npos)
        return 0;
    vbuf_t enc, back;
    vbuf_init0(&enc);
    vbuf_init0(&back);
    xtoqp(text.data(), static_cast<int>(text.size()), &enc);
    xfromqp(enc.ptr, &back, 0);
    std::string want;
    for (char c : text) {
        if (c == '\n')
            want += '\r';
        want += c;
    }
    if (back.len != want.size() || memcmp(back.ptr, want.data(), want.size()) != 0)
        abort();
    vbuf_freeptr(&enc);
    vbuf_freeptr(&back);
    return 0;
}
