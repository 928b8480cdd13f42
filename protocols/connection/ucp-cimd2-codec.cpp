// Pieces shared by the UCP and CIMD2 frame codecs.
#include "ucp-cimd2-codec.h"

#include <climits>

#include "connector.h"
#include "log.h"
#include "vbuftype.h"

// Example: "  -12x" with n 6 skips two spaces, takes the sign, stops at 'x' and gives -12; "abc"
// has no digits and gives def.
int codec_strtoi(const char *p, size_t n, int def)
{
    if (p == nullptr)
        return def;
    size_t i = 0;
    while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r')))
        i++;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-'))
        negative = p[i++] == '-';
    size_t first = i;
    // Held at the int range: past it the value no longer changes.
    int64_t v = 0;
    // Digits past INT_MAX are still read but no longer counted, so v stays near 10 times INT_MAX
    // at most, well inside int64_t.
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++)
        if (v <= INT_MAX)
            v = v * 10 + (p[i] - '0');
    if (i == first)
        return def;
    if (negative)
        return v > static_cast<int64_t>(INT_MAX) + 1 ? INT_MIN : static_cast<int>(-v);
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

bool codec_clean(const char *p, size_t n, const codec_byteset_t &bad)
{
    for (size_t i = 0; i < n; i++) {
        auto b = static_cast<unsigned char>(p[i]);
        // b >> 6 picks one of the four 64-bit words and b & 63 the bit in it, e.g. byte 0x41 is
        // word 1, bit 1.
        if (bad.bits[b >> 6] & (uint64_t{1} << (b & 63)))
            return false;
    }
    return true;
}

bool codec_clean(const vbuf_t *v, const codec_byteset_t &bad)
{
    // A null or empty buffer counts as clean.
    return v == nullptr || v->len == 0 || codec_clean(v->ptr, v->len, bad);
}

bool codec_log_wanted(const connectorchild_t *cc, int level)
{
    // The thread's level is checked first; the connection is asked only when that fails.
    if (level <= thread_loglevel)
        return true;
    return cc != nullptr && connectorchild_logcheck(cc, level) != 0;
}
