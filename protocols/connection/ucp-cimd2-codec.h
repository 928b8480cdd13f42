// Small pieces the UCP and CIMD2 frame codecs share: number reading over
// bytes that need not end in NUL, byte-set checks for values the wire cannot
// carry, and whether a log line of a level is wanted.
#pragma once

#include <cstddef>
#include <cstdint>

struct connectorchild_t;
struct vbuf_t;

// strtol(text, NULL, 10) over n bytes: leading white space, a sign, digits;
// def when there are no digits; the result held within the int range.
int codec_strtoi(const char *p, size_t n, int def);

// Bit set of byte values a field may not hold.
struct codec_byteset_t {
    uint64_t bits[4];
};
constexpr codec_byteset_t codec_byteset(const char *set, size_t n)
{
    codec_byteset_t s{};
    for (size_t i = 0; i < n; i++) {
        auto b = static_cast<unsigned char>(set[i]);
        s.bits[b >> 6] |= uint64_t{1} << (b & 63);
    }
    return s;
}
// true when none of the n bytes is in the set.
bool codec_clean(const char *p, size_t n, const codec_byteset_t &bad);
bool codec_clean(const vbuf_t *v, const codec_byteset_t &bad);

// Whether a line of this level would pass for the connection, so that a
// dump worth a copy is only built when it can be written.
bool codec_log_wanted(const connectorchild_t *cc, int level);
