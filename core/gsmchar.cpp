// GSM 7-bit alphabet tables, reverse index and septet packing.
#include "gsmchar.h"

#include <cstring>

#include "log.h"
#include "vbuftype.h"

namespace {
// Short names for the two sentinels keep the table rows aligned.
constexpr int32_t X = GSM_NOCHAR;
constexpr int32_t E = GSM_ESCAPE;
// Facility and level combined into one xlog level.
constexpr int LOG_GENERAL_DEBUG = int(LOG_FACILITY_GENERAL) | LOG_LEVEL_DEBUG;
}  // namespace

// ---- GSM code -> code point ----

// clang-format off
extern constexpr int32_t gsm_to_unicode[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC,
    0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5,
    0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,
    0x03A3, 0x0398, 0x039E, E,      0x00C6, 0x00E6, 0x00DF, 0x00C9,
    0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,
    0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,
};

// Same layout as gsm_to_unicode: the index is the GSM code and the value its code point, with E at
// 0x1B leading to the shift table.
extern constexpr int32_t gsm_locking_table_01_turkish[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x20AC, 0x00E9, 0x00F9, 0x0131,
    0x00F2, 0x00C7, 0x000A, 0x011E, 0x011F, 0x000D, 0x00C5, 0x00E5,
    0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,
    0x03A3, 0x0398, 0x039E, E,      0x015E, 0x015F, 0x00DF, 0x00C9,
    0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0130, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,
    0x00E7, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,
};

// Locking table indexed by GSM code, with E at 0x1B like the others.
extern constexpr int32_t gsm_locking_table_03_portuguese[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00EA, 0x00E9, 0x00FA, 0x00ED,
    0x00F3, 0x00E7, 0x000A, 0x00D4, 0x00F4, 0x000D, 0x00C1, 0x00E1,
    0x0394, 0x005F, 0x00AA, 0x00C7, 0x00C0, 0x221E, 0x005E, 0x005C,
    0x20AC, 0x00D3, 0x007C, E,      0x00C2, 0x00E2, 0x00CA, 0x00C9,
    0x0020, 0x0021, 0x0022, 0x0023, 0x00BA, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x00CD, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x00C3, 0x00D5, 0x00DA, 0x00DC, 0x00A7,
    0x007E, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x00E3, 0x00F5, 0x0060, 0x00FC, 0x00E0,
};

// ---- code after the escape -> code point ----
// Page break (0x0A), CR2 (0x0D) and the repeated escape (0x1B) carry no
// character here.

extern constexpr int32_t gsm_to_iso88591_2[128] = {
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, 0x005E, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, 0x007B, 0x007D, X, X, X, X, X, 0x005C,
    X, X, X, X, X, X, X, X, X, X, X, X, 0x005B, 0x007E, 0x005D, X,
    0x007C, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, 0x20AC, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
};

// Shift tables are indexed by the code that follows the escape; X marks codes without a character.
extern constexpr int32_t gsm_shift_table_01_turkish[128] = {
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, 0x005E, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, 0x007B, 0x007D, X, X, X, X, X, 0x005C,
    X, X, X, X, X, X, X, X, X, X, X, X, 0x005B, 0x007E, 0x005D, X,
    0x007C, X, X, X, X, X, X, 0x011E, X, 0x0130, X, X, X, X, X, X,
    X, X, X, 0x015E, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, 0x00E7, X, 0x20AC, X, 0x011F, X, 0x0131, X, X, X, X, X, X,
    X, X, X, 0x015F, X, X, X, X, X, X, X, X, X, X, X, X,
};

// This shift table pairs with the default locking table in gsm_tables_init.
extern constexpr int32_t gsm_shift_table_02_spanish[128] = {
    X, X, X, X, X, X, X, X, X, 0x00E7, X, X, X, X, X, X,
    X, X, X, X, 0x005E, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, 0x007B, 0x007D, X, X, X, X, X, 0x005C,
    X, X, X, X, X, X, X, X, X, X, X, X, 0x005B, 0x007E, 0x005D, X,
    0x007C, 0x00C1, X, X, X, X, X, X, X, 0x00CD, X, X, X, X, X, 0x00D3,
    X, X, X, X, X, 0x00DA, X, X, X, X, X, X, X, X, X, X,
    X, 0x00E1, X, X, X, 0x20AC, X, X, X, 0x00ED, X, X, X, X, X, 0x00F3,
    X, X, X, X, X, 0x00FA, X, X, X, X, X, X, X, X, X, X,
};

// Its rows are uneven, but they still total 128 entries.
extern constexpr int32_t gsm_shift_table_03_portuguese[128] = {
    X, X, X, X, X, 0x00EA, X, X, X, 0x00E7, X, 0x00D4, 0x00F4, X, 0x00C1, 0x00E1,
    X, X, 0x03A6, 0x0393, 0x005E, 0x03A9, 0x03A0, 0x03A8,
    0x03A3, 0x0398, X, X, X, X, X, 0x00CA,
    X, X, X, X, X, X, X, X, 0x007B, 0x007D, X, X, X, X, X, 0x005C,
    X, X, X, X, X, X, X, X, X, X, X, X, 0x005B, 0x007E, 0x005D, X,
    0x007C, 0x00C0, X, X, X, X, X, X, X, 0x00CD, X, X, X, X, X, 0x00D3,
    X, X, X, X, X, 0x00DA, X, X, X, X, X, 0x00C3, 0x00D5, X, X, X,
    X, 0x00C2, X, X, X, 0x20AC, X, X, X, 0x00ED, X, X, X, X, X, 0x00F3,
    X, X, X, X, X, 0x00FA, X, X, X, X, X, 0x00E3, 0x00F5, X, X, 0x00E2,
};
// clang-format on

// ---- Latin-1 -> GSM code, derived from the default alphabet ----

namespace {

// Searches the default alphabet for a Latin-1 byte; the first matching code wins: '@' (0x40) gives
// 0. The eight ASCII characters reached through the extension yield the escape code, and anything
// else yields -1.
constexpr int32_t latin1_to_gsm(int b)
{
    // 0xA0 has no GSM code of its own.
    if (b == 0xA0)  // no-break space travels as a plain blank
        return 0x20;
    for (int code = 0; code < 128; code++)
        if (gsm_to_unicode[code] == b)
            return code;
    // These characters are absent from the default alphabet. The escape code is returned here, and
    // iso88591_to_gsm2 supplies the code that follows it.
    switch (b) {
    case '[':
    case '\\':
    case ']':
    case '^':
    case '{':
    case '|':
    case '}':
    case '~': return GSM_ESCAPE_CODE;
    }
    return -1;
}

// The code after the escape for each such character; these positions match gsm_to_iso88591_2, for
// example 0x3C there is '['.
constexpr int32_t latin1_to_gsm_ext(int b)
{
    switch (b) {
    case '[': return 0x3C;
    case '\\': return 0x2F;
    case ']': return 0x3E;
    case '^': return 0x14;
    case '{': return 0x28;
    case '|': return 0x40;
    case '}': return 0x29;
    case '~': return 0x3D;
    }
    return -1;
}

// Bytes from 128 up are refused, so conv_7bit_to_gsm writes replacechar even for 0xA0 and accented
// letters.
constexpr int32_t ascii_to_gsm(int b) { return b < 128 ? latin1_to_gsm(b) : -1; }

}  // namespace

// Expands f over 0..255, so each table below is filled at compile time with 256 initialisers.
#define GSM_T4(f, b)  f(b), f((b) + 1), f((b) + 2), f((b) + 3)
#define GSM_T16(f, b) GSM_T4(f, b), GSM_T4(f, (b) + 4), GSM_T4(f, (b) + 8), GSM_T4(f, (b) + 12)
#define GSM_T64(f, b) GSM_T16(f, b), GSM_T16(f, (b) + 16), GSM_T16(f, (b) + 32), GSM_T16(f, (b) + 48)
#define GSM_T256(f)   GSM_T64(f, 0), GSM_T64(f, 64), GSM_T64(f, 128), GSM_T64(f, 192)

extern constexpr int32_t iso88591_to_gsm[256] = {GSM_T256(latin1_to_gsm)};
extern constexpr int32_t iso88591_to_gsm2[256] = {GSM_T256(latin1_to_gsm_ext)};
extern constexpr int32_t sevenbit_to_gsm[256] = {GSM_T256(ascii_to_gsm)};

#undef GSM_T256
#undef GSM_T64
#undef GSM_T16
#undef GSM_T4

// ---- reverse index ----

gsmcodes_t unicode_to_gsm[GSM_UNICODE_LIMIT];

// For table number no, stores the GSM code of each code point in base_codes and its code after the
// escape in secondary_codes. The other tables' columns are left untouched. Within one table a code
// point listed twice keeps the later code, and values outside 0..GSM_UNICODE_LIMIT-1 are skipped.
void populate_with(int no, const int32_t *base_table, const int32_t *secondary)
{
    if (no < 0 || no >= GSM_TABLE_COUNT || base_table == nullptr)
        return;
    for (int code = 0; code < 128; code++) {
        int32_t cp = base_table[code];
        // Only the escape position of the base table triggers the scan of the secondary table.
        if (cp == GSM_ESCAPE) {
            if (secondary == nullptr)
                continue;
            for (int code2 = 0; code2 < 128; code2++) {
                int32_t cp2 = secondary[code2];
                if (cp2 >= 0 && cp2 < GSM_UNICODE_LIMIT)
                    unicode_to_gsm[cp2].secondary_codes[no] = (int8_t)code2;
            }
        } else if (cp >= 0 && cp < GSM_UNICODE_LIMIT) {
            unicode_to_gsm[cp].base_codes[no] = (int8_t)code;
        }
    }
}

void gsm_tables_init()
{
    // Every byte becomes 0xFF, which reads as -1 in each int8_t code, so characters that no table
    // sets stay marked as absent.
    memset(unicode_to_gsm, 0xFF, sizeof unicode_to_gsm);
    populate_with(GSM_TABLE_DEFAULT, gsm_to_unicode, gsm_to_iso88591_2);
    populate_with(GSM_TABLE_TURKISH, gsm_locking_table_01_turkish, gsm_shift_table_01_turkish);
    // Spanish shares the default locking alphabet and adds its own shift table.
    populate_with(GSM_TABLE_SPANISH, gsm_to_unicode, gsm_shift_table_02_spanish);
    populate_with(GSM_TABLE_PORTUGUESE, gsm_locking_table_03_portuguese, gsm_shift_table_03_portuguese);
}

// Ahead of ordinary static constructors, so that they may already use the index.
__attribute__((constructor(200))) static void gsm_tables_init_early() { gsm_tables_init(); }

// ---- septet packing ----

namespace {

// Output bit stream, least significant bit of each octet first.
struct bitsink_t {
    uint8_t *out;
    size_t n;      // octets emitted
    unsigned cur;  // octet being filled
    int nbits;     // bits in cur
};

// Puts one bit into the current octet and emits it when full; a negative
// bit flushes a partial octet (its high bits stay zero).
inline void xsetbit(bitsink_t &s, int bit)
{
    // A flush emits a partial octet only if it holds bits, then starts a fresh octet.
    if (bit < 0) {
        if (s.nbits > 0)
            s.out[s.n++] = (uint8_t)s.cur;
        s.cur = 0;
        s.nbits = 0;
        return;
    }
    // Bits fill from the least significant end: septet 0x41 after no fill puts its bit 0 in octet
    // bit 0.
    s.cur |= (unsigned)(bit & 1) << s.nbits;
    if (++s.nbits == 8) {
        s.out[s.n++] = (uint8_t)s.cur;
        s.cur = 0;
        s.nbits = 0;
    }
}

// Octets that align fill bits and len septets take; -1 for negative input.
inline int64_t packed_octets(int len, int align)
{
    if (len < 0 || align < 0)
        return -1;
    // Bits rounded up to octets: 160 septets with no fill take 1127 / 8 = 140 octets, and 8
    // septets with one fill bit take 64 / 8 = 8.
    return ((int64_t)align + 7 * (int64_t)len + 7) / 8;
}

// out must hold packed_octets(len, align) bytes.
size_t pack_septets(const char *in, uint8_t *out, int len, int align)
{
    // Fill bits come first, so the first septet starts on the septet boundary after a header.
    bitsink_t s{out, 0, 0, 0};
    for (int i = 0; i < align; i++)
        xsetbit(s, 0);
    for (int i = 0; i < len; i++) {
        unsigned c = (unsigned char)in[i];
        for (int b = 0; b < 7; b++)
            xsetbit(s, (c >> b) & 1);
    }
    // Emits the last, partly filled octet.
    xsetbit(s, -1);
    return s.n;
}

// Input bit stream over hex text or raw octets; the caller bounds the octets read.
struct bitsource_t {
    const char *in;
    size_t next;   // next octet to fetch
    unsigned cur;  // remaining bits of the current octet
    int left;      // bits left in cur
};

inline int getbit(bitsource_t &s)  // hexadecimal input
{
    if (s.left == 0) {
        // Each octet comes from two hex digits. Nothing checks bounds here; decodable limits the
        // count beforehand.
        s.cur = (unsigned)get_octet_val(s.in + 2 * s.next++) & 0xFF;
        s.left = 8;
    }
    int bit = s.cur & 1;
    s.cur >>= 1;
    s.left--;
    return bit;
}

inline int getbit2(bitsource_t &s)  // raw input
{
    if (s.left == 0) {
        s.cur = (unsigned char)s.in[s.next++];
        s.left = 8;
    }
    int bit = s.cur & 1;
    s.cur >>= 1;
    s.left--;
    return bit;
}

// Number of whole characters that `octets` of input and `outsize` bytes of
// output (NUL included) allow, at most msglen.
int decodable(int msglen, int align, size_t octets, size_t outsize)
{
    if (msglen <= 0 || outsize == 0)
        return 0;
    // Example: 7 octets with no fill are 56 bits, which makes 8 characters; with 1 fill bit, 55
    // bits make 7.
    int64_t bits = (int64_t)(octets > (size_t)INT32_MAX ? INT32_MAX : octets) * 8 - align;
    int64_t n = bits > 0 ? bits / 7 : 0;
    if (n > msglen)
        n = msglen;
    // One byte of outsize is kept for the terminating NUL.
    if ((uint64_t)n > outsize - 1)
        n = (int64_t)(outsize - 1);
    return (int)n;
}

template <int (*GET)(bitsource_t &)>
int unpack_septets(const char *in, char *out, int count, int align)
{
    // out must hold count + 1 bytes; the terminator is written before any character.
    out[count] = 0;
    if (count == 0)
        return 0;
    bitsource_t s{in, 0, 0, 0};
    // Discards the fill bits ahead of the first septet.
    for (int i = 0; i < align; i++)
        GET(s);
    for (int i = 0; i < count; i++) {
        int c = 0;
        for (int b = 0; b < 7; b++)
            c |= GET(s) << b;
        out[i] = (char)c;
    }
    return count;
}

int decode_hex(const char *in, size_t inlen, char *out, size_t outsize, int msglen, int align)
{
    if (msglen <= 0 || out == nullptr)
        return 0;
    if (align < 0)
        align = 0;
    // Two hex digits per octet, so an odd final digit is ignored; a NULL input yields a count of
    // 0.
    int count = decodable(msglen, align, in ? inlen / 2 : 0, outsize);
    // Checked after decodable but before unpack_septets writes out[0], so a zero-size output is
    // never touched.
    if (outsize == 0)
        return 0;
    return unpack_septets<getbit>(in, out, count, align);
}

int decode_raw(const void *in, size_t inlen, char *out, size_t outsize, int msglen, int align)
{
    if (msglen <= 0 || out == nullptr)
        return 0;
    if (align < 0)
        align = 0;
    int count = decodable(msglen, align, in ? inlen : 0, outsize);
    if (outsize == 0)
        return 0;
    return unpack_septets<getbit2>((const char *)in, out, count, align);
}

}  // namespace

int get_octet_val(const char *p)
{
    // Lower-case letters are raised before 55 is subtracted: 'A' and 'a' both give 10, so "1b" is
    // 27.
    auto digit = [](unsigned char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'z')
            c = (unsigned char)(c - 'a' + 'A');
        return (int)c - 55;
    };
    return digit((unsigned char)p[0]) * 16 + digit((unsigned char)p[1]);
}

int gsm_encode(const char *in, vbuf_t *out, int len, int align)
{
    if (in == nullptr || out == nullptr)
        return 0;
    // The stack work buffer caps the packed size at GSM_ENCODE_MAXOCTETS; a larger or negative
    // size appends nothing and returns 0.
    int64_t octets = packed_octets(len, align);
    if (octets < 0 || octets > GSM_ENCODE_MAXOCTETS)
        return 0;
    uint8_t work[GSM_ENCODE_MAXOCTETS];
    size_t n = pack_septets(in, work, len, align);
    vbuf_appendhex2(out, work, (int)n);
    // Returns the bits in hex digits, rounded up: 3 septets without fill are 21 bits, which gives
    // 6.
    return (int)(((int64_t)align + 7 * (int64_t)len + 3) / 4);
}

int gsm_encode2(const char *in, void *out, int len, int align)
{
    if (in == nullptr || out == nullptr || packed_octets(len, align) < 0)
        return 0;
    // No size check here: out must hold packed_octets(len, align) bytes.
    return (int)pack_septets(in, (uint8_t *)out, len, align);
}

int gsm_encode2_n(const char *in, void *out, size_t outsize, int len, int align)
{
    if (in == nullptr || out == nullptr)
        return 0;
    int64_t octets = packed_octets(len, align);
    // Returns -1 when outsize is too small and 0 for a NULL pointer.
    if (octets < 0 || (uint64_t)octets > outsize)
        return -1;
    return (int)pack_septets(in, (uint8_t *)out, len, align);
}

int gsm_decode(const char *in, char *out, int msglen, int align)
{
    xlog(LOG_GENERAL_DEBUG, "%s: msglen=%d, align=%d\n", __func__, msglen, align);
    if (msglen <= 0)
        return 0;
    // The input length comes from strlen; out must hold msglen + 1 bytes.
    return decode_hex(in, in ? strlen(in) : 0, out, (size_t)msglen + 1, msglen, align);
}

int gsm_decode2(const void *in, char *out, int msglen, int align)
{
    xlog(LOG_GENERAL_DEBUG, "%s: msglen=%d, align=%d\n", __func__, msglen, align);
    // With no input size given, the input is taken to hold exactly the octets that msglen septets
    // and the fill need.
    int64_t octets = packed_octets(msglen, align < 0 ? 0 : align);
    if (msglen <= 0 || octets < 0)
        return 0;
    return decode_raw(in, (size_t)octets, out, (size_t)msglen + 1, msglen, align);
}

int gsm_decode_n(const char *in, size_t inlen, char *out, size_t outsize, int msglen, int align)
{
    xlog(LOG_GENERAL_DEBUG, "%s: msglen=%d, align=%d\n", __func__, msglen, align);
    return decode_hex(in, inlen, out, outsize, msglen, align);
}

int gsm_decode2_n(const void *in, size_t inlen, char *out, size_t outsize, int msglen, int align)
{
    xlog(LOG_GENERAL_DEBUG, "%s: msglen=%d, align=%d\n", __func__, msglen, align);
    return decode_raw(in, inlen, out, outsize, msglen, align);
}

// ---- Latin-1 conversions ----

int conv_any_to_gsm(const int32_t *convtable, const int32_t *convtable2, const char *xin, int len, vbuf_t *xout,
                    int replacechar)
{
    if (xout == nullptr)
        return 0;
    // A NULL or empty input appends nothing and returns the current length.
    if (xin == nullptr || convtable == nullptr || len <= 0)
        return vbuf_length(xout);
    char chunk[256];
    int n = 0;
    for (int i = 0; i < len; i++) {
        unsigned char b = (unsigned char)xin[i];
        // Carriage returns are dropped, not converted.
        if (b == '\r')
            continue;
        // Flushes while two places remain, since one input byte can produce two output bytes.
        if (n > (int)sizeof chunk - 2) {
            vbuf_append2(xout, chunk, n);
            n = 0;
        }
        int32_t code = convtable[b];
        // Unmapped bytes become replacechar. For an extension character the escape code is
        // followed by its second code: '[' gives the escape, then 0x3C.
        chunk[n++] = (char)(code >= 0 ? code : replacechar);
        if (convtable2 != nullptr && convtable2[b] >= 0)
            chunk[n++] = (char)convtable2[b];
    }
    return vbuf_append2(xout, chunk, n);
}

int conv_iso88591_to_gsm(const char *xin, int len, vbuf_t *xout, int replacechar)
{
    return conv_any_to_gsm(iso88591_to_gsm, iso88591_to_gsm2, xin, len, xout, replacechar);
}

int conv_7bit_to_gsm(const char *xin, int len, vbuf_t *xout, int replacechar)
{
    return conv_any_to_gsm(sevenbit_to_gsm, iso88591_to_gsm2, xin, len, xout, replacechar);
}

int conv_gsm_to_iso88591(const char *xin, int len, vbuf_t *xout, int replacechar)
{
    if (xout == nullptr)
        return 0;
    if (xin == nullptr || len <= 0)
        return vbuf_length(xout);
    char chunk[256];
    int n = 0;
    bool escaped = false;
    for (int i = 0; i < len; i++) {
        unsigned char b = (unsigned char)xin[i];
        // Bytes with the high bit set are not GSM codes and are skipped.
        if (b & 0x80)
            continue;
        // After an escape the next code is looked up in the extension table.
        int32_t cp = escaped ? gsm_to_iso88591_2[b] : gsm_to_unicode[b];
        if (cp == GSM_ESCAPE) {
            escaped = true;
            continue;
        }
        // An escape followed by a code without a character: keep reading
        // from the extension table.
        if (cp == GSM_NOCHAR)
            continue;
        // Flushes only when full, since each input byte yields at most one output byte.
        if (n == (int)sizeof chunk) {
            vbuf_append2(xout, chunk, n);
            n = 0;
        }
        // Code points above 255, such as the Greek capitals at codes 0x10 to 0x1A or the euro,
        // become replacechar.
        chunk[n++] = (char)(cp < 256 ? cp : replacechar);
        // An escape applies to one character only.
        escaped = false;
    }
    return vbuf_append2(xout, chunk, n);
}
