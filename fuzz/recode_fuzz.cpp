// The recode engine over every source charset and a fuzzed choice of outputs.
#include <cstddef>
#include <cstdint>

#include "charset.h"
#include "hux.h"
#include "vbuftype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Fewer than four bytes leaves no message after the control bytes; the upper cap keeps len
    // within int.
    if (size < 4 || size > 1 << 16)
        return 0;
    static const int sources[] = {CHARSET_UNKNOWN, CHARSET_GSM7, CHARSET_8BIT,   CHARSET_LATIN1,
                                  CHARSET_UCS2,    CHARSET_UTF8, CHARSET_NUMERIC};
    recode_params_t params{};
    // Bit 0 turns national tables on; bits 1-2 and 3-4 give locking and shift tables 0-3, so 0x1B
    // gives on, 1, 3.
    params.use_national_tables = data[0] & 1;
    params.locking_table = (data[0] >> 1) & 3;
    params.shift_table = (data[0] >> 3) & 3;
    const int src = sources[data[1] % (sizeof sources / sizeof sources[0])];
    // The low eleven bits of data[2..3] read little-endian: bytes 0xFF, 0xFF give 0x7FF.
    params.allowed_output_encodings = (data[2] | data[3] << 8) & 0x7FF;
    const unsigned char *msg = data + 4;
    const int len = static_cast<int>(size - 4);

    vbuf_t out;
    vbuf_init0(&out);
    int code = recode(msg, len, src, &out, &params);
    if (code == 0 && vbuf_length(&out) != 0)
        __builtin_trap();
    if (code == CHARSET_GSM7 && (params.allowed_output_encodings & HUX_ENCODING_GSM_DEFAULT)) {
        // GSM output must read back as the characters of the input.
        vbuf_t again;
        vbuf_init0(&again);
        recode_params_t p2{};
        // The original input decoded to UTF-8 with the same tables is the reference text.
        p2.locking_table = params.locking_table;
        p2.shift_table = params.shift_table;
        p2.allowed_output_encodings = HUX_ENCODING_UTF8;
        recode(msg, len, src, &again, &p2);
        vbuf_t back;
        vbuf_init0(&back);
        recode_params_t p3{};
        // The GSM output is read back with the nlt_base and nlt_secondary left in params by the
        // first recode.
        p3.locking_table = params.nlt_base;
        p3.shift_table = params.nlt_secondary;
        p3.allowed_output_encodings = HUX_ENCODING_UTF8;
        recode(reinterpret_cast<const unsigned char *>(vbuf_tostring(&out)), vbuf_length(&out), CHARSET_GSM7, &back,
               &p3);
        if (vbuf_compare(&again, &back) != 0)
            __builtin_trap();
        vbuf_freeptr(&again);
        vbuf_freeptr(&back);
    }
    vbuf_freeptr(&out);

    vbuf_t conv;
    vbuf_init0(&conv);
    // Only checked for not crashing or overreading.
    xstrcharset2(reinterpret_cast<const char *>(msg), len, src, sources[data[2] % 7], &conv);
    vbuf_freeptr(&conv);
    return 0;
}
