// OIS message texts: unescaping any bytes stays within them, and escaping
// then unescaping gives the bytes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ois.h"
#include "vbuftype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    // Unescaping in place, in a buffer of exactly the input's size.
    char *copy = new char[size + 1];
    memcpy(copy, data, size);
    int n = ois_decode_message(copy, static_cast<int>(size));
    if (n < 0 || static_cast<size_t>(n) > size)
        abort();
    delete[] copy;

    vbuf_t in, escaped;
    vbuf_init0(&in);
    vbuf_init0(&escaped);
    vbuf_append2(&in, data, static_cast<int>(size));
    ois_encode_message(&escaped, &in);
    int len = vbuf_length(&escaped);
    char *back = new char[static_cast<size_t>(len) + 1];
    memcpy(back, vbuf_notnull(&escaped), static_cast<size_t>(len));
    n = ois_decode_message(back, len);
    if (static_cast<size_t>(n) != size || memcmp(back, data, size) != 0)
        abort();
    delete[] back;
    vbuf_freeptr(&in);
    vbuf_freeptr(&escaped);
    return 0;
}
