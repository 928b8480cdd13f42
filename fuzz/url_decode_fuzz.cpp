// URL form-data unescaping of text taken from outside, and the encode/decode round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util.h"
#include "vbuftype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    std::vector<char> in(data, data + size);  // exact size, no NUL: overreads show
    int n = unescape_url(in.data(), static_cast<int>(size));
    if (n < 0 || static_cast<size_t>(n) > size)
        abort();

    vbuf_t enc;
    vbuf_init0(&enc);
    vbuf_appendurldata2(&enc, data, static_cast<int>(size));
    std::vector<char> text(enc.ptr, enc.ptr + enc.len);
    n = unescape_url(text.data(), static_cast<int>(text.size()));
    if (static_cast<size_t>(n) != size || (size > 0 && memcmp(text.data(), data, size) != 0))
        abort();
    vbuf_freeptr(&enc);
    return 0;
}
