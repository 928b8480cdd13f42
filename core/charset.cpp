// Character sets: codes and names, Unicode readers and writers, converters
// and the recode engine.
#include "charset.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "gsmchar.h"
#include "hux.h"
#include "log.h"

// ---- codes and names ----

const char *charset_name(int code)
{
    switch (code) {
    case CHARSET_UNKNOWN: return "UNKNOWN";
    case CHARSET_GSM7: return "GSM-7";
    case CHARSET_8BIT: return "8BIT";
    case CHARSET_LATIN1: return "ISO-8859-1";
    case CHARSET_UCS2: return "UCS2";
    case CHARSET_NUMERIC: return "NUMERIC";
    case CHARSET_UTF8: return "UTF8";
    default: return "Unknown";
    }
}

// Accepts either a number or a name. strtol with base 0 takes decimal, 0x-prefixed hex and
// 0-prefixed octal, so "0x10" yields 16, and the number is returned without being checked against
// the known codes. Text counts as a number only when all of it is consumed. Otherwise the names
// are compared without regard to case, so "utf-8" and "UTF8" both give CHARSET_UTF8. A null text,
// an out-of-range number and an unknown name give -1.
int charcode_parse(const char *text)
{
    if (text == nullptr)
        return -1;
    char *end = nullptr;
    // errno is cleared first because strtol only sets it on overflow, and a stale ERANGE would
    // reject a good number.
    errno = 0;
    long val = strtol(text, &end, 0);
    if (end != nullptr && *end == '\0') {
        // A number that does not fit is an error, not some other charset.
        if (errno == ERANGE || val < INT_MIN || val > INT_MAX)
            return -1;
        return static_cast<int>(val);
    }
    static const struct {
        const char *name;
        int code;
    } names[] = {
        {"UCS2", CHARSET_UCS2},     {"UCS-2", CHARSET_UCS2},     {"IA5", CHARSET_GSM7},
        {"GSM7", CHARSET_GSM7},     {"GSM-7", CHARSET_GSM7},     {"8BIT", CHARSET_8BIT},
        {"LATIN1", CHARSET_LATIN1}, {"LATIN-1", CHARSET_LATIN1}, {"ISO-8859-1", CHARSET_LATIN1},
        {"UTF8", CHARSET_UTF8},     {"UTF-8", CHARSET_UTF8},
    };
    for (const auto &n : names)
        if (strcasecmp(text, n.name) == 0)
            return n.code;
    return -1;
}

// ---- readers ----

void conv_init(conv_t *conv, const char *in, int len)
{
    // swap 2 means the byte order is still undecided; get_ucs2 reads big-endian until a byte order
    // mark or the first character settles it to 0 (big-endian) or 1 (little-endian). A null input
    // or a negative length becomes an empty input, so the readers return -1 at once.
    conv->swap = 2;
    conv->in = reinterpret_cast<const unsigned char *>(in);
    conv->pos = 0;
    conv->len = (in == nullptr || len < 0) ? 0 : len;
}

// Reads the 16-bit unit at pos in the current order; callers must first check that two bytes
// remain.
static inline unsigned ucs2_unit(const conv_t *conv, int pos)
{
    const unsigned char *p = conv->in + pos;
    if (conv->swap == 1)
        return static_cast<unsigned>(p[1]) << 8 | p[0];
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

static inline bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
static inline bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Example: high 0xD83D and low 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
static inline int combine_surrogates(unsigned high, unsigned low)
{
    return static_cast<int>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}

// Returns the next code point, or -1 at the end; an odd trailing byte is never read. Byte order
// marks are consumed, not returned. Example: bytes FF FE 41 00 are first read as 0xFFFE, which
// sets swap to 1, so the next unit reads little-endian as 0x0041. Surrogates are paired in either
// order, and a surrogate in the last unit is returned on its own.
int get_ucs2(conv_t *conv)
{
    if (conv == nullptr || conv->in == nullptr)
        return -1;
    for (;;) {
        if (conv->len - conv->pos < 2)
            return -1;
        unsigned u = ucs2_unit(conv, conv->pos);
        conv->pos += 2;
        // A mark in the current order fixes an undecided order and otherwise changes nothing.
        if (u == 0xFEFF) {
            if (conv->swap == 2)
                conv->swap = 0;
            continue;
        }
        // A swapped mark toggles the order, so a later mark can switch it back in mid-text.
        if (u == 0xFFFE) {
            conv->swap = conv->swap == 1 ? 0 : 1;
            continue;
        }
        // The first real character with no mark before it settles on big-endian.
        if (conv->swap == 2)
            conv->swap = 0;
        if (!is_high_surrogate(u) && !is_low_surrogate(u))
            return static_cast<int>(u);
        if (conv->len - conv->pos < 2)
            return static_cast<int>(u);
        unsigned v = ucs2_unit(conv, conv->pos);
        if (is_high_surrogate(u) && is_low_surrogate(v)) {
            conv->pos += 2;
            return combine_surrogates(u, v);
        }
        if (is_low_surrogate(u) && is_high_surrogate(v)) {
            conv->pos += 2;
            return combine_surrogates(v, u);
        }
        // Lone surrogate: dropped; the unit after it is read afresh.
    }
}

// Skips a UTF-8 byte order mark at the current position, then decodes one sequence. The lead byte
// fixes how many continuation bytes follow, up to six, and each one adds six bits: E2 82 AC gives
// 2, then 0x82, then 0x20AC. On a stray continuation byte, a truncated sequence or a bad
// continuation byte it returns -1 with pos left on the lead byte, so later calls return -1 as
// well.
int get_utf8(conv_t *conv)
{
    if (conv == nullptr || conv->in == nullptr)
        return -1;
    const unsigned char *in = conv->in;
    int pos = conv->pos;
    if (conv->len - pos > 3 && in[pos] == 0xEF && in[pos + 1] == 0xBB && in[pos + 2] == 0xBF)
        pos += 3;
    // pos is stored before the checks below, so the mark stays skipped even if the sequence after
    // it fails.
    conv->pos = pos;
    if (pos >= conv->len)
        return -1;
    unsigned b = in[pos];
    if (b < 0x80) {
        conv->pos = pos + 1;
        return static_cast<int>(b);
    }
    int n;
    uint64_t val;
    if (b < 0xC0)
        return -1;
    else if (b < 0xE0)
        n = 1, val = b & 0x1F;
    else if (b < 0xF0)
        n = 2, val = b & 0x0F;
    else if (b < 0xF8)
        n = 3, val = b & 0x07;
    else if (b < 0xFC)
        n = 4, val = b & 0x03;
    else if (b < 0xFE)
        n = 5, val = b & 0x01;
    else
        n = 6, val = 0;
    // len - pos - 1 is the number of bytes left after the lead byte.
    if (conv->len - pos - 1 < n)
        return -1;
    for (int k = 1; k <= n; k++) {
        unsigned c = in[pos + k];
        if ((c & 0xC0) != 0x80)
            return -1;
        val = val << 6 | (c & 0x3F);
    }
    // Seven-byte forms reach 36 bits; what an int cannot hold is malformed.
    if (val > INT_MAX)
        return -1;
    conv->pos = pos + 1 + n;
    return static_cast<int>(val);
}

// Picks each table by its id. Any id not listed, the default included, falls back to
// gsm_to_unicode for locking and gsm_to_iso88591_2 for shift.
static void gsm_info_choose_tables(gsm_info_t *info)
{
    switch (info->locking_table) {
    case GSM_TABLE_TURKISH: info->locking = gsm_locking_table_01_turkish; break;
    case GSM_TABLE_PORTUGUESE: info->locking = gsm_locking_table_03_portuguese; break;
    default: info->locking = gsm_to_unicode; break;
    }
    switch (info->shift_table) {
    case GSM_TABLE_TURKISH: info->shift = gsm_shift_table_01_turkish; break;
    case GSM_TABLE_SPANISH: info->shift = gsm_shift_table_02_spanish; break;
    case GSM_TABLE_PORTUGUESE: info->shift = gsm_shift_table_03_portuguese; break;
    default: info->shift = gsm_to_iso88591_2; break;
    }
}

// Reads 7-bit codes from msg starting at i, which the caller keeps between calls, and returns the
// next code point, or -1 at the end. The tables are chosen on the first call in which either
// pointer is unset. An escape code makes the next byte try the shift table first and then the
// locking table. An escape as the very last byte yields nothing.
int get_gsm7(gsm_info_t *info)
{
    if (info == nullptr || info->msg == nullptr)
        return -1;
    if (info->locking == nullptr || info->shift == nullptr)
        gsm_info_choose_tables(info);
    bool escaped = false;
    // Checking both bounds also stops a negative i from indexing msg.
    while (info->i >= 0 && info->i < info->len) {
        unsigned b = info->msg[info->i++];
        if (b >= 0x80) {
            xlog(LOG_LEVEL_DEBUG2, "%s: read invalid gsm byte 0x%02x\n", "get_gsm7", b);
            continue;
        }
        if (escaped) {
            int32_t v = info->shift[b];
            if (v >= 0)
                return v;
            v = info->locking[b];
            if (v >= 0)
                return v;
            // A second escape keeps the shift; anything else is skipped.
            escaped = v == GSM_ESCAPE;
            continue;
        }
        int32_t v = info->locking[b];
        if (v == GSM_ESCAPE)
            escaped = true;
        else if (v >= 0)
            return v;
    }
    return -1;
}

// Calls func with each character that next reads from in.
template <typename F>
static void conv_each(const char *in, int len, int (*next)(conv_t *), F &&func)
{
    // Reading stops at the first negative result, so malformed input ends the walk at that point.
    conv_t conv;
    conv_init(&conv, in, len);
    int ch;
    while ((ch = next(&conv)) >= 0)
        func(ch);
}

// Calls func with obj and each UCS-2 code point of in; a null input or a null func means no calls.
void ucs2_foreach(const char *in, int len, ucs2_func_t func, void *obj)
{
    if (in == nullptr || func == nullptr)
        return;
    conv_each(in, len, get_ucs2, [&](int ch) { func(obj, ch); });
}

// ---- character writers ----

int bytes_for_utf8(uint32_t ch)
{
    // Counts the bytes a code point takes in UTF-8, or 0 above U+10FFFF, which is not encoded
    // here.
    if (ch < 0x80)
        return 1;
    if (ch < 0x800)
        return 2;
    if (ch <= 0xFFFF)
        return 3;
    if (ch <= 0x10FFFF)
        return 4;
    return 0;
}

// Gives 4 for anything that needs a surrogate pair, else 2; values above U+10FFFF are screened out
// by the callers.
int bytes_for_utf16(uint32_t ch) { return ch < 0x10000 ? 2 : 4; }

// Appends ch as one to four UTF-8 bytes. Example: 0xE9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
// Negative values and values above U+10FFFF append nothing, which vbuf_append_json_from_ucs2_char
// relies on when it passes -1.
int vbuf_append_utf8(vbuf_t *vbuf, int ch)
{
    if (vbuf == nullptr)
        return 0;
    if (ch < 0 || ch > 0x10FFFF)
        return vbuf_length(vbuf);
    unsigned c = static_cast<unsigned>(ch);
    char b[4];
    int n;
    if (c < 0x80) {
        b[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        b[0] = static_cast<char>(0xC0 | c >> 6);
        b[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c <= 0xFFFF) {
        b[0] = static_cast<char>(0xE0 | c >> 12);
        b[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        b[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<char>(0xF0 | c >> 18);
        b[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        b[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        b[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    return vbuf_append2(vbuf, b, n);
}

// Appends ch as big-endian UTF-16. Example: U+1F600 gives v = 0xF600, so high is 0xD800 + 0x3D =
// 0xD83D and low is 0xDC00 + 0x200 = 0xDE00, written as D8 3D DE 00.
int vbuf_append_utf16(vbuf_t *vbuf, uint32_t ch)
{
    if (vbuf == nullptr)
        return 0;
    if (ch < 0x10000) {
        char b[2] = {static_cast<char>(ch >> 8), static_cast<char>(ch)};
        return vbuf_append2(vbuf, b, 2);
    }
    // Beyond U+10FFFF a surrogate pair cannot say it.
    if (ch > 0x10FFFF)
        return vbuf_length(vbuf);
    uint32_t v = ch - 0x10000;
    uint32_t high = 0xD800 + (v >> 10);
    uint32_t low = 0xDC00 + (v & 0x3FF);
    char b[4] = {static_cast<char>(high >> 8), static_cast<char>(high), static_cast<char>(low >> 8),
                 static_cast<char>(low)};
    return vbuf_append2(vbuf, b, 4);
}

// Greek capitals of the default alphabet.
static int greek_to_gsm(uint32_t ch)
{
    switch (ch) {
    case 0x0393: return 0x13;  // Gamma
    case 0x0394: return 0x10;  // Delta
    case 0x0398: return 0x19;  // Theta
    case 0x039B: return 0x14;  // Lambda
    case 0x039E: return 0x1A;  // Xi
    case 0x03A0: return 0x16;  // Pi
    case 0x03A3: return 0x18;  // Sigma
    case 0x03A6: return 0x12;  // Phi
    case 0x03A8: return 0x17;  // Psi
    case 0x03A9: return 0x15;  // Omega
    default: return -1;
    }
}

constexpr uint32_t EURO_SIGN = 0x20AC;

// Appends the GSM bytes for ch, or nothing if it has none. Below 256, iso88591_to_gsm gives the
// first byte and iso88591_to_gsm2, when not negative, a second one. Above 256 only the Greek
// capitals and the euro sign are known; the euro sign is written as an escape plus one byte.
int vbuf_append_gsm7(vbuf_t *vbuf, uint32_t ch)
{
    if (vbuf == nullptr)
        return 0;
    if (ch < 256) {
        int32_t code = iso88591_to_gsm[ch];
        if (code >= 0) {
            vbuf_appendbyte(vbuf, code);
            if (iso88591_to_gsm2[ch] >= 0)
                vbuf_appendbyte(vbuf, iso88591_to_gsm2[ch]);
        }
        return vbuf_length(vbuf);
    }
    int code = greek_to_gsm(ch);
    if (code >= 0)
        return vbuf_appendbyte(vbuf, code);
    if (ch == EURO_SIGN) {
        const char b[2] = {GSM_ESCAPE_CODE, 0x65};
        return vbuf_append2(vbuf, b, 2);
    }
    return vbuf_length(vbuf);
}

int vbuf_append_json_from_ucs2_char(vbuf_t *vbuf, uint32_t ch)
{
    if (vbuf == nullptr)
        return 0;
    char esc = 0;
    switch (ch) {
    case '\b': esc = 'b'; break;
    case '\t': esc = 't'; break;
    case '\n': esc = 'n'; break;
    case '\f': esc = 'f'; break;
    case '\r': esc = 'r'; break;
    case '"':
    case '/':
    case '\\': esc = static_cast<char>(ch); break;
    default: break;
    }
    if (esc) {
        const char b[2] = {'\\', esc};
        return vbuf_append2(vbuf, b, 2);
    }
    if ((ch >= 0x20 && ch <= 0x7F) || ch > 0xFFFF)
        return vbuf_append_utf8(vbuf, ch > 0x10FFFF ? -1 : static_cast<int>(ch));
    static const char hex[] = "0123456789ABCDEF";
    const char b[6] = {'\\', 'u', hex[ch >> 12 & 15], hex[ch >> 8 & 15], hex[ch >> 4 & 15], hex[ch & 15]};
    return vbuf_append2(vbuf, b, 6);
}

int vbuf_append_json(vbuf_t *vbuf, slice_t data)
{
    if (vbuf == nullptr)
        return 0;
    if (data.ptr == nullptr)
        return vbuf_length(vbuf);
    for (uint32_t i = 0; i < data.len; i++)
        vbuf_append_json_from_ucs2_char(vbuf, static_cast<unsigned char>(data.ptr[i]));
    return vbuf_length(vbuf);
}

// A null data appends nothing; the length is still returned whenever vbuf is given.
int vbuf_append_vbuf_json(vbuf_t *vbuf, const vbuf_t *data)
{
    if (data == nullptr)
        return vbuf == nullptr ? 0 : vbuf_length(vbuf);
    return vbuf_append_json(vbuf, slice_from_vbuf(data));
}

// Decodes ptr as UCS-2 through get_ucs2 and escapes each code point for JSON.
int vbuf_append_json_from_ucs2(vbuf_t *vbuf, const char *ptr, int len)
{
    if (vbuf == nullptr)
        return 0;
    conv_each(ptr, len, get_ucs2, [&](int ch) { vbuf_append_json_from_ucs2_char(vbuf, static_cast<uint32_t>(ch)); });
    return vbuf_length(vbuf);
}

// Does the same walk, passing each code point to vbuf_append_cdata_char.
int vbuf_append_ucs2_cdata2(vbuf_t *vbuf, const char *ptr, int len)
{
    if (vbuf == nullptr)
        return 0;
    conv_each(ptr, len, get_ucs2, [&](int ch) { vbuf_append_cdata_char(vbuf, ch); });
    return vbuf_length(vbuf);
}

// ---- direct converters ----

int conv_ucs2_to_utf8(const char *in, int len, vbuf_t *out)
{
    // get_ucs2 never yields more than U+10FFFF, so every code point it reads is written as UTF-8.
    if (out == nullptr)
        return 0;
    conv_each(in, len, get_ucs2, [&](int ch) { vbuf_append_utf8(out, ch); });
    return vbuf_length(out);
}

// Keeps code points below 256 as single bytes and turns each run of larger ones into one blank,
// but only once something has been written. So "a€€b" gives "a b", "€a" gives "a", and "a€" gives
// "a " with the blank at the end.
int conv_ucs2_to_latin1(const char *in, int len, vbuf_t *out)
{
    if (out == nullptr)
        return 0;
    bool written = false, in_run = false;
    conv_each(in, len, get_ucs2, [&](int ch) {
        if (ch < 256) {
            vbuf_appendbyte(out, ch);
            written = true;
            in_run = false;
        } else if (!in_run) {
            in_run = true;
            if (written)
                vbuf_appendbyte(out, ' ');
        }
    });
    return vbuf_length(out);
}

// Widens each byte to the big-endian UCS-2 unit 00 XX; a negative len writes nothing.
int conv_latin1_to_ucs2(const char *in, int len, vbuf_t *out)
{
    if (out == nullptr)
        return 0;
    if (in == nullptr)
        return vbuf_length(out);
    for (int i = 0; i < len; i++) {
        const char b[2] = {0, in[i]};
        vbuf_append2(out, b, 2);
    }
    return vbuf_length(out);
}

// Decodes UTF-8 and writes each code point as two big-endian bytes, dropping any U+FEFF that
// get_utf8 did not skip.
int conv_utf8_to_ucs2(const char *in, int len, vbuf_t *out)
{
    if (out == nullptr)
        return 0;
    conv_each(in, len, get_utf8, [&](int ch) {
        if (ch == 0xFEFF)
            return;
        const char b[2] = {static_cast<char>(ch >> 8), static_cast<char>(ch)};
        vbuf_append2(out, b, 2);
    });
    return vbuf_length(out);
}

// Code points of 256 or more become replacechar, which is appended as one byte.
int conv_utf8_to_latin1(const char *in, int len, vbuf_t *out, int replacechar)
{
    if (out == nullptr)
        return 0;
    conv_each(in, len, get_utf8, [&](int ch) { vbuf_appendbyte(out, ch < 256 ? ch : replacechar); });
    return vbuf_length(out);
}

// Maps through the same two tables as vbuf_append_gsm7, so one character can take two bytes. Any
// code point of 256 or more, and any one below that with no GSM code, becomes replacechar.
int conv_utf8_to_gsm(const char *in, int len, vbuf_t *out, int replacechar)
{
    if (out == nullptr)
        return 0;
    conv_each(in, len, get_utf8, [&](int ch) {
        if (ch < 256 && iso88591_to_gsm[ch] >= 0) {
            vbuf_appendbyte(out, iso88591_to_gsm[ch]);
            if (iso88591_to_gsm2[ch] >= 0)
                vbuf_appendbyte(out, iso88591_to_gsm2[ch]);
        } else {
            vbuf_appendbyte(out, replacechar);
        }
    });
    return vbuf_length(out);
}

// ---- shrinking UCS-2 ----

static bool shrink_fits(int ch, int desired, const conv_t *conv)
{
    // Tells whether one code point survives narrowing to desired. GSM7 takes what iso88591_to_gsm
    // maps below 256, plus the Greek capitals and the euro sign. LATIN1 takes anything below 256
    // plus the euro sign, and any other desired takes only values below 256. Only a GSM7 miss
    // below 256 is logged.
    if (desired == CHARSET_GSM7) {
        if (ch < 256) {
            if (iso88591_to_gsm[ch] >= 0)
                return true;
            xlog(LOG_LEVEL_DEBUG2, "%s: IA5 doesn't contain the character at %d: %d\n", "xstrshrink", conv->pos, ch);
            return false;
        }
        return greek_to_gsm(static_cast<uint32_t>(ch)) >= 0 || ch == static_cast<int>(EURO_SIGN);
    }
    if (desired == CHARSET_LATIN1)
        return ch < 256 || ch == static_cast<int>(EURO_SIGN);
    return ch < 256;
}

// Narrows UCS-2 text to one byte per character, or two for a GSM escape, in a new NUL-terminated
// buffer from log_malloc that the caller owns through newmsg. All of msg is scanned before
// anything is written, so a character that does not fit returns 0 with nothing allocated. On any
// failure newmsg stays null and 0 is returned. On success newlen and newcharcode are set when
// given and 1 is returned.
int xstrshrink(const char *msg, int len, char **newmsg, int *newlen, int desired, int *newcharcode)
{
    if (newmsg == nullptr)
        return 0;
    *newmsg = nullptr;
    if (msg == nullptr || len < 0 || len % 2 != 0)
        return 0;
    conv_t conv;
    conv_init(&conv, msg, len);
    int ch;
    while ((ch = get_ucs2(&conv)) >= 0)
        if (!shrink_fits(ch, desired, &conv))
            return 0;

    vbuf_t out;
    // Reserves one byte per two-byte unit plus one for the terminator.
    vbuf_init3(&out, len / 2 + 1, 0);
    conv_each(msg, len, get_ucs2, [&](int ch) {
        // For targets other than GSM7 the check has left only code points below 256 and the euro
        // sign, which becomes byte 0xA4.
        if (desired == CHARSET_GSM7)
            vbuf_append_gsm7(&out, static_cast<uint32_t>(ch));
        else
            vbuf_appendbyte(&out, ch == static_cast<int>(EURO_SIGN) ? 0xA4 : ch);
    });
    int n = vbuf_length(&out);
    char *p = static_cast<char *>(log_malloc(static_cast<size_t>(n) + 1, "xstrshrink"));
    if (p == nullptr) {
        vbuf_freeptr(&out);
        return 0;
    }
    // For an empty result memcpy is skipped and only the terminator is written.
    if (n > 0)
        memcpy(p, vbuf_tostring(&out), static_cast<size_t>(n));
    p[n] = 0;
    vbuf_freeptr(&out);
    *newmsg = p;
    if (newlen)
        *newlen = n;
    if (newcharcode)
        *newcharcode = desired;
    return 1;
}

// ---- recode engine ----

static void recode_info_init(recode_info_t *info, const recode_params_t *params)
{
    // A target that allows GSM or Latin-1 also allows its stripped form as a last resort. Both
    // focus masks start as GSM_MASK_LOCKING | GSM_MASK_SHIFT with national tables, or just the two
    // default bits otherwise. The code points go into a chain of fixed-size sections whose first
    // section is held inside info.
    uint32_t possible = params->allowed_output_encodings;
    if (possible & HUX_ENCODING_GSM_DEFAULT)
        possible |= HUX_ENCODING_GSM_STRIPPED;
    if (possible & HUX_ENCODING_LATIN1)
        possible |= HUX_ENCODING_LATIN1_STRIPPED;
    info->possible_encodings = possible;
    info->locking_table = params->locking_table;
    info->shift_table = params->shift_table;
    uint8_t mask = params->use_national_tables ? (GSM_MASK_LOCKING | GSM_MASK_SHIFT)
                                               : (GSM_MASK_LOCKING_DEFAULT | GSM_MASK_SHIFT_DEFAULT);
    info->main_focus = mask;
    info->secondary_focus = mask;
    info->nlt_base = 0;
    info->nlt_secondary = 0;
    info->utf8_size = 0;
    info->utf16_size = 0;
    vbuf_init0(&info->vbuf_gsm_char);
    info->first_section.next = nullptr;
    info->first_section.used_len = 0;
    info->current_section = &info->first_section;
}

// Frees the sections chained after the embedded first one and the GSM scratch buffer, then resets
// the list to the empty embedded section.
void recode_info_destroy(recode_info_t *info)
{
    if (info == nullptr)
        return;
    array_section_t *s = info->first_section.next;
    while (s != nullptr) {
        array_section_t *next = s->next;
        log_free(s, "recode_info_destroy");
        s = next;
    }
    info->first_section.next = nullptr;
    info->first_section.used_len = 0;
    info->current_section = &info->first_section;
    vbuf_freeptr(&info->vbuf_gsm_char);
}

// Appends cp to the last section, chaining a new section when the current one holds
// ARRAY_SECTION_SIZE values. Returns false when that allocation fails, leaving the list unchanged.
static bool recode_keep(recode_info_t *info, uint32_t cp)
{
    array_section_t *s = info->current_section;
    if (s->used_len == ARRAY_SECTION_SIZE) {
        auto *n = static_cast<array_section_t *>(log_malloc(sizeof(array_section_t), "recode"));
        if (n == nullptr)
            return false;
        n->next = nullptr;
        n->used_len = 0;
        s->next = n;
        info->current_section = s = n;
    }
    s->values[s->used_len++] = cp;
    return true;
}

// Sets one bit for each locking table that has a base code for cp; only the default, Turkish and
// Portuguese tables are tested.
static uint8_t gsm_locking_bits(const gsmcodes_t &g)
{
    uint8_t b = 0;
    if (g.base_codes[GSM_TABLE_DEFAULT] >= 0)
        b |= GSM_MASK_LOCKING_DEFAULT;
    if (g.base_codes[GSM_TABLE_TURKISH] >= 0)
        b |= GSM_MASK_LOCKING_TURKISH;
    if (g.base_codes[GSM_TABLE_PORTUGUESE] >= 0)
        b |= GSM_MASK_LOCKING_PORTUGUESE;
    return b;
}

// Sets one bit for each shift table holding cp, at GSM_MASK_SHIFT_DEFAULT shifted by the table
// index, which is the layout nlt_secondary_of reads back.
static uint8_t gsm_shift_bits(const gsmcodes_t &g)
{
    uint8_t s = 0;
    for (int n = 0; n < GSM_TABLE_COUNT; n++)
        if (g.secondary_codes[n] >= 0)
            s |= static_cast<uint8_t>(GSM_MASK_SHIFT_DEFAULT << n);
    return s;
}

// Narrows the two candidate masks, main_focus and secondary_focus, toward tables that hold every
// code point seen so far. B is the set of locking tables holding cp and S the set of shift tables.
// A code point beyond the table, or in no table at all, rules GSM out; one held by every locking
// or every shift table narrows nothing. Otherwise keep_s clears the shift bits outside S and
// keep_b the locking bits outside B, and each leaves the other half alone.
static void recode_gsm_check(recode_info_t *info, uint32_t cp)
{
    if (cp >= GSM_UNICODE_LIMIT) {
        info->possible_encodings &= ~HUX_ENCODING_GSM_DEFAULT;
        return;
    }
    const gsmcodes_t &g = unicode_to_gsm[cp];
    const uint8_t B = gsm_locking_bits(g), S = gsm_shift_bits(g);
    if (B == 0 && S == 0) {
        info->possible_encodings &= ~HUX_ENCODING_GSM_DEFAULT;
        return;
    }
    if (B == GSM_MASK_LOCKING || S == GSM_MASK_SHIFT)
        return;
    uint8_t &m = info->main_focus, &s = info->secondary_focus;
    const uint8_t keep_s = S | GSM_MASK_LOCKING, keep_b = B | GSM_MASK_SHIFT;
    bool impossible = false;
    // Example: a character found only in the Turkish shift table leaves the Turkish bit as the
    // only shift bit in each mask.
    if (B == 0) {
        m &= keep_s;
        s &= keep_s;
    } else if (S == 0) {
        m &= keep_b;
        s &= keep_b;
    } else if (m & S) {
        if (B & s) {
            m &= keep_b;
            s &= keep_s;
        } else {
            m &= keep_s;
            s &= keep_s;
            impossible = !((m | s) & GSM_MASK_SHIFT);
        }
    } else {
        m &= keep_b;
        s &= keep_b;
        impossible = !((m | s) & GSM_MASK_LOCKING);
    }
    // GSM stays possible only while main_focus has a locking table left or secondary_focus has a
    // shift table left.
    if (impossible || (!(m & GSM_MASK_LOCKING) && !(s & GSM_MASK_SHIFT)))
        info->possible_encodings &= ~HUX_ENCODING_GSM_DEFAULT;
}

// For one code point, updates which encodings remain possible and the running UTF-8 and UTF-16
// sizes used later to choose between the two. Example: "€" adds 3 to utf8_size and 2 to
// utf16_size, while "A" adds 1 and 2.
static void recode_examine(recode_info_t *info, uint32_t cp)
{
    uint32_t &p = info->possible_encodings;
    if (p & (HUX_ENCODING_UTF8 | HUX_ENCODING_UTF8_JSON)) {
        if (cp > 0x10FFFF)
            p &= ~(HUX_ENCODING_UTF8 | HUX_ENCODING_UTF8_JSON);
        else
            info->utf8_size += bytes_for_utf8(cp);
    }
    if (p & HUX_ENCODING_UTF16) {
        if (cp >= 0x110000)
            p &= ~HUX_ENCODING_UTF16;
        else
            info->utf16_size += bytes_for_utf16(cp);
    }
    if (cp >= 256)
        p &= ~HUX_ENCODING_LATIN1;
    if (p & HUX_ENCODING_GSM_DEFAULT)
        recode_gsm_check(info, cp);
}

// Picks one locking table from mask, preferring default, then Turkish, then Portuguese; when none
// is set it still gives the default.
static uint8_t nlt_base_of(uint8_t mask)
{
    if (mask & GSM_MASK_LOCKING_DEFAULT)
        return GSM_TABLE_DEFAULT;
    if (mask & GSM_MASK_LOCKING_TURKISH)
        return GSM_TABLE_TURKISH;
    if (mask & GSM_MASK_LOCKING_PORTUGUESE)
        return GSM_TABLE_PORTUGUESE;
    return GSM_TABLE_DEFAULT;
}

// Picks the lowest-indexed shift table in mask, or the default when none is set.
static uint8_t nlt_secondary_of(uint8_t mask)
{
    for (int n = 0; n < GSM_TABLE_COUNT; n++)
        if (mask & (GSM_MASK_SHIFT_DEFAULT << n))
            return static_cast<uint8_t>(n);
    return GSM_TABLE_DEFAULT;
}

// Visits every kept code point in the order recode stored them.
template <typename F>
static void recode_each(const recode_info_t *info, F f)
{
    for (const array_section_t *s = &info->first_section; s != nullptr; s = s->next)
        for (int i = 0; i < s->used_len; i++)
            f(s->values[i]);
}

// The masks only narrow the table sets; the chosen pair must still hold
// every character or GSM is not an option.
static bool recode_gsm_pair_holds_all(const recode_info_t *info)
{
    bool ok = true;
    // Passing the GSM_UNICODE_LIMIT check here is also what keeps the table lookups in
    // recode_write inside the table.
    recode_each(info, [&](uint32_t cp) {
        if (!ok)
            return;
        if (cp >= GSM_UNICODE_LIMIT) {
            ok = false;
            return;
        }
        const gsmcodes_t &g = unicode_to_gsm[cp];
        if (g.base_codes[info->nlt_base] < 0 && g.secondary_codes[info->nlt_secondary] < 0)
            ok = false;
    });
    return ok;
}

// Accepts the space, tab, line feed, vertical tab, form feed and carriage return.
static bool is_white(uint32_t cp) { return cp == ' ' || (cp >= '\t' && cp <= '\r'); }

namespace {
// Collects output bytes and hands them to the buffer in blocks.
struct chunk_writer {
    // The destructor flushes whatever is left, so out is complete only once the writer goes out of
    // scope, and anything appending to out directly must call flush first to keep the bytes in
    // order.
    vbuf_t *out;
    int n = 0;
    char buf[512];
    explicit chunk_writer(vbuf_t *o) : out(o) {}
    ~chunk_writer() { flush(); }
    void flush()
    {
        if (n > 0)
            vbuf_append2(out, buf, n);
        n = 0;
    }
    void put(int c)
    {
        if (n == static_cast<int>(sizeof buf))
            flush();
        buf[n++] = static_cast<char>(c);
    }
    // Uses the same encoding as vbuf_append_utf8; values above U+10FFFF write nothing.
    void put_utf8(uint32_t c)
    {
        if (c < 0x80) {
            put(static_cast<int>(c));
        } else if (c < 0x800) {
            put(0xC0 | c >> 6);
            put(0x80 | (c & 0x3F));
        } else if (c <= 0xFFFF) {
            put(0xE0 | c >> 12);
            put(0x80 | (c >> 6 & 0x3F));
            put(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            put(0xF0 | c >> 18);
            put(0x80 | (c >> 12 & 0x3F));
            put(0x80 | (c >> 6 & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    // Writes big-endian UTF-16 with surrogate pairs and drops values above U+10FFFF.
    void put_utf16(uint32_t c)
    {
        if (c < 0x10000) {
            put(static_cast<int>(c >> 8));
            put(static_cast<int>(c & 0xFF));
        } else if (c <= 0x10FFFF) {
            uint32_t v = c - 0x10000, high = 0xD800 + (v >> 10), low = 0xDC00 + (v & 0x3FF);
            put(static_cast<int>(high >> 8));
            put(static_cast<int>(high & 0xFF));
            put(static_cast<int>(low >> 8));
            put(static_cast<int>(low & 0xFF));
        }
    }
};
}  // namespace

// Writes each kept code point in encoding enc through one chunk_writer. GSM default writes the
// base code from the chosen locking table, or an escape and the shift code. recode picks it only
// after recode_gsm_pair_holds_all, so one of the two exists. Latin-1 and raw drop code points of
// 256 or more.
static void recode_write(recode_info_t *info, uint32_t enc, vbuf_t *out)
{
    chunk_writer w(out);
    bool pending_blank = false;
    // Stripped forms: what cannot be written becomes one blank before the
    // next character that is not white space.
    auto stripped = [&](bool writable, uint32_t cp, auto write) {
        // Example for LATIN1_STRIPPED: "a€b" gives "a b", "a€ b" also gives "a b" because the
        // blank is white space, and an unwritable character at the very end leaves nothing.
        if (!writable) {
            pending_blank = true;
            return;
        }
        if (pending_blank && !is_white(cp))
            w.put(' ');
        pending_blank = false;
        write();
    };
    recode_each(info, [&](uint32_t cp) {
        switch (enc) {
        case HUX_ENCODING_GSM_DEFAULT: {
            const gsmcodes_t &g = unicode_to_gsm[cp];
            if (g.base_codes[info->nlt_base] >= 0) {
                w.put(g.base_codes[info->nlt_base]);
            } else {
                w.put(GSM_ESCAPE_CODE);
                w.put(g.secondary_codes[info->nlt_secondary]);
            }
            break;
        }
        case HUX_ENCODING_UTF8: w.put_utf8(cp); break;
        case HUX_ENCODING_UTF16: w.put_utf16(cp); break;
        case HUX_ENCODING_LATIN1:
        case HUX_ENCODING_RAW:
            if (cp < 256)
                w.put(static_cast<int>(cp));
            break;
        case HUX_ENCODING_UTF8_JSON:
            // The JSON writer appends to out itself, so the buffered bytes must go first.
            w.flush();
            vbuf_append_json_from_ucs2_char(out, cp);
            break;
        case HUX_ENCODING_GSM_STRIPPED: {
            // The scratch buffer is reset for each code point, so n counts only the bytes for cp.
            vbuf_init(&info->vbuf_gsm_char);
            vbuf_append_gsm7(&info->vbuf_gsm_char, cp);
            const char *p = vbuf_tostring(&info->vbuf_gsm_char);
            const int n = vbuf_length(&info->vbuf_gsm_char);
            stripped(n > 0, cp, [&] {
                for (int i = 0; i < n; i++)
                    w.put(p[i]);
            });
            break;
        }
        case HUX_ENCODING_LATIN1_STRIPPED: stripped(cp < 256, cp, [&] { w.put(static_cast<int>(cp)); }); break;
        default: break;
        }
    });
}

// Decodes msg from src_charcode, examining and keeping each code point. It then chooses one of the
// allowed encodings, appends the text to out in it and returns the matching charset code, or 0
// when none is left. params is also written back: allowed_output_encodings receives the encodings
// still possible, and nlt_base and nlt_secondary receive the chosen GSM tables. An unlisted
// src_charcode reads nothing.
int recode(const unsigned char *msg, int len, int src_charcode, vbuf_t *out, recode_params_t *params)
{
    if (params == nullptr)
        return 0;
    recode_info_t info;
    recode_info_init(&info, params);
    bool kept_all = true;
    // Returns false once any keep has failed, which ends the read loops below.
    auto take = [&](uint32_t cp) {
        recode_examine(&info, cp);
        if (!recode_keep(&info, cp))
            kept_all = false;
        return kept_all;
    };
    if (msg != nullptr && len > 0) {
        switch (src_charcode) {
        case CHARSET_UNKNOWN:
        case CHARSET_8BIT:
        case CHARSET_LATIN1:
            // Each byte is taken as its own code point, so 8-bit and Latin-1 input need no
            // decoding.
            for (int i = 0; i < len && take(msg[i]); i++) {
            }
            break;
        case CHARSET_GSM7: {
            // The record is zeroed, so the table pointers are unset and get_gsm7 chooses them from
            // the ids on its first call.
            gsm_info_t gi{};
            gi.locking_table = params->locking_table;
            gi.shift_table = params->shift_table;
            gi.msg = msg;
            gi.len = len;
            int ch;
            while ((ch = get_gsm7(&gi)) >= 0 && take(static_cast<uint32_t>(ch))) {
            }
            break;
        }
        case CHARSET_UCS2:
        case CHARSET_UTF8: {
            conv_t conv;
            conv_init(&conv, reinterpret_cast<const char *>(msg), len);
            int (*next)(conv_t *) = src_charcode == CHARSET_UCS2 ? get_ucs2 : get_utf8;
            int ch;
            while ((ch = next(&conv)) >= 0 && take(static_cast<uint32_t>(ch))) {
            }
            break;
        }
        default: break;
        }
    }
    if (!kept_all) {
        // Out of memory: a partial text would be lost data.
        recode_info_destroy(&info);
        params->allowed_output_encodings = 0;
        return 0;
    }

    uint32_t &p = info.possible_encodings;
    if (p & HUX_ENCODING_GSM_DEFAULT) {
        // Uses main_focus while it still has a locking table, otherwise secondary_focus, and takes
        // one table of each kind from that mask.
        uint8_t mask = (info.main_focus & GSM_MASK_LOCKING) ? info.main_focus : info.secondary_focus;
        info.nlt_base = nlt_base_of(mask);
        info.nlt_secondary = nlt_secondary_of(mask);
        if (!recode_gsm_pair_holds_all(&info)) {
            p &= ~HUX_ENCODING_GSM_DEFAULT;
            info.nlt_base = info.nlt_secondary = 0;
        }
    }
    params->allowed_output_encodings = p;
    params->nlt_base = info.nlt_base;
    params->nlt_secondary = info.nlt_secondary;

    // The order of preference is GSM default, Latin-1, JSON UTF-8, then UTF-8 or UTF-16, then the
    // two stripped forms, then raw. UTF-16 beats UTF-8 only when it is strictly smaller: "€€"
    // takes 4 bytes in UTF-16 against 6 in UTF-8.
    uint32_t enc = 0;
    int result = 0;
    if (p & HUX_ENCODING_GSM_DEFAULT)
        enc = HUX_ENCODING_GSM_DEFAULT, result = CHARSET_GSM7;
    else if (p & HUX_ENCODING_LATIN1)
        enc = HUX_ENCODING_LATIN1, result = CHARSET_LATIN1;
    else if (p & HUX_ENCODING_UTF8_JSON)
        enc = HUX_ENCODING_UTF8_JSON, result = CHARSET_UTF8;
    else if (p & HUX_ENCODING_UTF8) {
        if ((p & HUX_ENCODING_UTF16) && info.utf16_size < info.utf8_size)
            enc = HUX_ENCODING_UTF16, result = CHARSET_UCS2;
        else
            enc = HUX_ENCODING_UTF8, result = CHARSET_UTF8;
    } else if (p & HUX_ENCODING_UTF16)
        enc = HUX_ENCODING_UTF16, result = CHARSET_UCS2;
    else if (p & HUX_ENCODING_GSM_STRIPPED)
        enc = HUX_ENCODING_GSM_STRIPPED, result = CHARSET_GSM7;
    else if (p & HUX_ENCODING_LATIN1_STRIPPED)
        enc = HUX_ENCODING_LATIN1_STRIPPED, result = CHARSET_LATIN1;
    else if (p & HUX_ENCODING_RAW)
        // Only conversions to 8BIT or NUMERIC ask for it: the bytes below 256.
        enc = HUX_ENCODING_RAW, result = CHARSET_8BIT;

    // With a null out only the choice is made and returned.
    if (enc != 0 && out != nullptr)
        recode_write(&info, enc, out);
    recode_info_destroy(&info);
    return result;
}

// ---- conversions between charset codes ----

static uint32_t encodings_for(int to)
{
    // Maps each target charset to its allowed encodings. CHARSET_UNKNOWN lets recode pick GSM or
    // Latin-1, and an unlisted code gives 0, so nothing is written.
    switch (to) {
    case CHARSET_UNKNOWN: return HUX_ENCODING_GSM_DEFAULT | HUX_ENCODING_LATIN1;
    case CHARSET_GSM7: return HUX_ENCODING_GSM_DEFAULT;
    case CHARSET_8BIT:
    case CHARSET_NUMERIC: return HUX_ENCODING_RAW;
    case CHARSET_LATIN1: return HUX_ENCODING_LATIN1;
    case CHARSET_UCS2: return HUX_ENCODING_UTF16;
    case CHARSET_UTF8: return HUX_ENCODING_UTF8;
    default: return 0;
    }
}

// Appends text converted from charset from to charset to and returns the new length. Equal codes
// copy the bytes unchanged. Otherwise recode runs with national tables off, so GSM output uses
// only the default tables. The charset code recode returns is discarded. Text that does not fit is
// written in a stripped form when the target allows one, and not at all otherwise.
int xstrcharset2(const char *text, int len, int from, int to, vbuf_t *result)
{
    if (result == nullptr)
        return 0;
    if (from == to) {
        if (text != nullptr && len > 0)
            vbuf_append2(result, text, len);
        return vbuf_length(result);
    }
    recode_params_t params{};
    params.use_national_tables = false;
    params.allowed_output_encodings = encodings_for(to);
    recode(reinterpret_cast<const unsigned char *>(text), len, from, result, &params);
    return vbuf_length(result);
}

// Creates a buffer sized from len and fills it. The caller owns the buffer, which is returned even
// when nothing was written and is null only when creation fails.
vbuf_t *xstrcharset(const char *text, int len, int from, int to)
{
    vbuf_t *result = vbuf_create(len > 0 ? len : 0, 0);
    if (result != nullptr)
        xstrcharset2(text, len, from, to, result);
    return result;
}
