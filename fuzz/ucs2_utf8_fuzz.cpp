// UCS-2 / UTF-16 and UTF-8 readers and the converters built on them.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "charset.h"
#include "vbuftype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const char *in = reinterpret_cast<const char *>(data);
    const int len = static_cast<int>(size);

    conv_t c;
    conv_init(&c, in, len);
    // Each reader step must leave the position within the length; reading stops at the first
    // negative result.
    while (get_ucs2(&c) >= 0)
        if (c.pos > c.len)
            __builtin_trap();
    conv_init(&c, in, len);
    while (get_utf8(&c) >= 0)
        if (c.pos > c.len)
            __builtin_trap();

    vbuf_t out;
    vbuf_init0(&out);
    // The converted text is kept in out for the comparison that follows.
    conv_ucs2_to_utf8(in, len, &out);
    // What the UCS-2 reader produced must read back the same as UTF-8.
    {
        conv_t a, b;
        conv_init(&a, in, len);
        conv_init(&b, vbuf_tostring(&out), vbuf_length(&out));
        int x;
        // Each code point of the UCS-2 reader must come back, in order, from the UTF-8 reader of
        // the converted text; trailing code points in the converted text are not checked.
        while ((x = get_ucs2(&a)) >= 0)
            if (get_utf8(&b) != x)
                __builtin_trap();
    }
    vbuf_init(&out);
    conv_ucs2_to_latin1(in, len, &out);
    vbuf_init(&out);
    conv_utf8_to_ucs2(in, len, &out);
    vbuf_init(&out);
    conv_utf8_to_latin1(in, len, &out, '?');
    vbuf_init(&out);
    conv_utf8_to_gsm(in, len, &out, '?');
    vbuf_init(&out);
    vbuf_append_json_from_ucs2(&out, in, len);
    vbuf_init(&out);
    vbuf_append_ucs2_cdata2(&out, in, len);
    vbuf_freeptr(&out);

    char *shrunk = nullptr;
    int shrunklen = 0, code = 0;
    // Each desired value 1, 2 and 3 is tried, and only a true result leaves a buffer to free.
    for (int desired : {1, 2, 3})
        if (xstrshrink(in, len, &shrunk, &shrunklen, desired, &code)) {
            log_free(shrunk, "fuzz");
            shrunk = nullptr;
        }
    return 0;
}
