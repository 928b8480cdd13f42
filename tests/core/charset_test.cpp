/*
 * Checks the character-set layer table by table. It covers naming and parsing of charset codes,
 * and readers that return one code point per call from UCS-2, UTF-8 and GSM 7-bit input. It also
 * covers writers that append one code point to a vbuf as UTF-8, UTF-16, GSM-7, JSON or CDATA, and
 * whole-buffer conversions including xstrshrink and xstrcharset. Each row pairs input bytes, built
 * with bytes() or the utf16() helper, with the expected output, and readers are run to the end
 * through read_all. Output goes into Buf values, whose v member is passed to the vbuf calls and
 * whose str() returns the bytes written.
 */
#include "charset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "gsmchar.h"
#include "testutil.h"
#include "vbuftype.h"

namespace {

// Calls next until it returns a negative value, which marks end of input or an unreadable
// sequence. After each character it checks that the reader's position has not passed the length.
// Taking the reader as a function pointer lets get_ucs2 and get_utf8 share the loop.
std::vector<int> read_all(int (*next)(conv_t *), const std::string &in)
{
    conv_t c;
    conv_init(&c, in.data(), static_cast<int>(in.size()));
    std::vector<int> out;
    int ch;
    while ((ch = next(&c)) >= 0) {
        out.push_back(ch);
        EXPECT_LE(c.pos, c.len);
    }
    return out;
}

// Builds UTF-16 text high byte first, as the writer rows show, with surrogate pairs above 0xFFFF;
// values past 0x10FFFF add nothing.
std::string utf16(std::initializer_list<uint32_t> cps)
{
    Buf b;
    for (uint32_t cp : cps)
        vbuf_append_utf16(&b.v, cp);
    return b.str();
}

TEST(CharsetNames, NamesAndParse)
{
    struct {
        int code;
        const char *name;
    } names[] = {{0, "UNKNOWN"},  {1, "GSM-7"}, {2, "8BIT"},    {3, "ISO-8859-1"}, {4, "UCS2"},
                 {16, "NUMERIC"}, {32, "UTF8"}, {5, "Unknown"}, {-1, "Unknown"}};
    // Code 0 has its own name, while unlisted codes such as 5 and -1 both give "Unknown".
    for (const auto &n : names)
        EXPECT_STREQ(charset_name(n.code), n.name) << n.code;

    struct {
        const char *text;
        int code;
    } parse[] = {{"utf-8", 32},
                 {"UTF8", 32},
                 {"IA5", 1},
                 {"gsm-7", 1},
                 {"GSM7", 1},
                 {"ucs-2", 4},
                 {"UCS2", 4},
                 {"8bit", 2},
                 {"latin-1", 3},
                 {"Latin1", 3},
                 {"iso-8859-1", 3},
                 {"0x20", 32},
                 {"010", 8},
                 {"", 0},
                 {"4", 4},
                 {"UTF16", -1},
                 {"4x", -1},
                 {"latin", -1},
                 {"-3", -3},
                 // out of range numbers are refused, not narrowed to some other code
                 {"4294967300", -1},
                 {"99999999999999999999999", -1},
                 {"0x100000004", -1}};
    // Parsing ignores case and accepts names with or without hyphens. Numbers are read in decimal,
    // in hex after 0x, or in octal after a leading 0, so "010" gives 8. Empty text gives 0,
    // trailing junk as in "4x" gives -1, and a negative number such as "-3" is returned unchanged.
    for (const auto &p : parse)
        EXPECT_EQ(charcode_parse(p.text), p.code) << p.text;
    EXPECT_EQ(charcode_parse(nullptr), -1);
}

TEST(Ucs2Reader, Table)
{
    struct {
        const char *what;
        std::string in;
        std::vector<int> want;
    } cases[] = {
        {"big-endian", bytes({0x00, 0x41, 0x4E, 0x2D}), {0x41, 0x4E2D}},
        {"little-endian mark", bytes({0xFF, 0xFE, 0x41, 0x00}), {0x41}},
        {"big-endian mark skipped", bytes({0xFE, 0xFF, 0x00, 0x41}), {0x41}},
        {"mark switches mid-text",
         bytes({0x00, 0x41, 0xFF, 0xFE, 0x42, 0x00, 0xFE, 0xFF, 0x00, 0x43}),
         {0x41, 0x42, 0x43}},
        {"surrogate pair", bytes({0xD8, 0x3D, 0xDE, 0x00}), {0x1F600}},
        {"reversed pair", bytes({0xDE, 0x00, 0xD8, 0x3D}), {0x1F600}},
        {"pair little-endian", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), {0x1F600}},
        {"lone high dropped", bytes({0xD8, 0x3D, 0x00, 0x41}), {0x41}},
        {"lone low dropped", bytes({0xDC, 0x00, 0x00, 0x41}), {0x41}},
        {"lone surrogate at end kept", bytes({0x00, 0x41, 0xD8, 0x3D}), {0x41, 0xD83D}},
        {"odd trailing byte", bytes({0x00, 0x41, 0x00}), {0x41}},
        {"single byte", bytes({0x41}), {}},
        {"empty", "", {}},
    };
    // The rows show the following behaviour. Reading defaults to big-endian, and a byte-order mark
    // switches the order for the bytes after it, even mid-text. Surrogate pairs are joined in
    // either order. A lone surrogate followed by another character is dropped, but one at the very
    // end is returned. A trailing odd byte is ignored.
    for (const auto &c : cases)
        EXPECT_EQ(read_all(get_ucs2, c.in), c.want) << c.what;

    conv_t c;
    // A null buffer with a non-zero length must read as empty.
    conv_init(&c, nullptr, 10);
    EXPECT_EQ(get_ucs2(&c), -1);
}

TEST(Utf8Reader, Table)
{
    struct {
        const char *what;
        std::string in;
        std::vector<int> want;
    } cases[] = {
        {"ascii", "ab", {'a', 'b'}},
        {"two bytes", bytes({0xC3, 0xA9}), {0xE9}},
        {"three bytes", bytes({0xE4, 0xB8, 0xAD}), {0x4E2D}},
        {"four bytes", bytes({0xF0, 0x9F, 0x98, 0x80}), {0x1F600}},
        {"five bytes", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), {0x200000}},
        {"six bytes", bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), {0x4000000}},
        {"largest six", bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), {0x7FFFFFFF}},
        {"seven bytes beyond int", bytes({0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), {}},
        {"seven bytes small", bytes({'a', 0xFE, 0x80, 0x80, 0x80, 0x80, 0x81, 0x80}), {'a', 0x40}},
        {"mark skipped", bytes({0xEF, 0xBB, 0xBF, 'a'}), {'a'}},
        {"mark mid-text skipped", bytes({'a', 0xEF, 0xBB, 0xBF, 'b'}), {'a', 'b'}},
        {"mark alone is a character", bytes({0xEF, 0xBB, 0xBF}), {0xFEFF}},
        {"stray continuation ends", bytes({'a', 0x80, 'b'}), {'a'}},
        {"truncated ends", bytes({'a', 0xE4, 0xB8}), {'a'}},
        {"bad continuation ends", bytes({'a', 0xC3, 'b', 'c'}), {'a'}},
        {"truncated six", bytes({0xFC, 0x80, 0x80}), {}},
    };
    // The rows show that forms of up to six bytes are accepted, and a 0xFE lead is read as a
    // seven-byte form whose value is returned only when it fits in an int. A mark is skipped when
    // more input follows but read as a character when it is the whole input. Any malformed
    // sequence ends reading rather than being replaced.
    for (const auto &c : cases)
        EXPECT_EQ(read_all(get_utf8, c.in), c.want) << c.what;
}

TEST(Gsm7Reader, TablesAndEscapes)
{
    struct {
        const char *what;
        uint8_t locking, shift;
        std::string in;
        std::vector<int> want;
    } cases[] = {
        {"default", 0, 0, bytes({0x41, 0x00, 0x10, 0x09}), {'A', '@', 0x394, 0xC7}},
        {"escape", 0, 0, bytes({0x1B, 0x3C, 0x1B, 0x65}), {'[', 0x20AC}},
        {"shift lacks: locking char", 0, 0, bytes({0x1B, 0x41}), {'A'}},
        {"double escape", 0, 0, bytes({0x1B, 0x1B, 0x3C}), {'['}},
        {"high byte skipped", 0, 0, bytes({0x80, 0x41, 0xFF}), {'A'}},
        {"escape at end", 0, 0, bytes({0x41, 0x1B}), {'A'}},
        {"turkish locking", 1, 0, bytes({0x60, 0x07}), {0xE7, 0x131}},
        {"turkish shift", 0, 1, bytes({0x1B, 0x67}), {0x11F}},
        {"spanish shift", 0, 2, bytes({0x1B, 0x41}), {0xC1}},
        {"portuguese locking", 3, 3, bytes({0x12, 0x1B, 0x5B}), {0xAA, 0xC3}},
        {"unknown numbers are default", 7, 9, bytes({0x1B, 0x3C, 0x09}), {'[', 0xC7}},
    };
    for (const auto &c : cases) {
        // gi starts zeroed so fields not set here hold nothing stale; locking_table and
        // shift_table select the national tables by number.
        gsm_info_t gi{};
        gi.locking_table = c.locking;
        gi.shift_table = c.shift;
        gi.msg = reinterpret_cast<const unsigned char *>(c.in.data());
        gi.len = static_cast<int>(c.in.size());
        std::vector<int> got;
        int ch;
        // The rows show the following behaviour. An escape byte selects the shift table, and a
        // byte missing from that table falls back to the locking table. A doubled escape counts
        // once, and bytes with the top bit set are skipped. An escape at the end yields nothing,
        // and unknown table numbers act as the default tables.
        while ((ch = get_gsm7(&gi)) >= 0)
            got.push_back(ch);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(Writers, Utf8Utf16Sizes)
{
    struct {
        uint32_t cp;
        std::string utf8, utf16;
    } cases[] = {
        {0x41, "A", bytes({0x00, 0x41})},
        {0xE9, bytes({0xC3, 0xA9}), bytes({0x00, 0xE9})},
        {0x7FF, bytes({0xDF, 0xBF}), bytes({0x07, 0xFF})},
        {0x4E2D, bytes({0xE4, 0xB8, 0xAD}), bytes({0x4E, 0x2D})},
        {0xFFFF, bytes({0xEF, 0xBF, 0xBF}), bytes({0xFF, 0xFF})},
        {0x1F600, bytes({0xF0, 0x9F, 0x98, 0x80}), bytes({0xD8, 0x3D, 0xDE, 0x00})},
        {0x20000, bytes({0xF0, 0xA0, 0x80, 0x80}), bytes({0xD8, 0x40, 0xDC, 0x00})},
        {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF}), bytes({0xDB, 0xFF, 0xDF, 0xFF})},
        {0x110000, "", ""},
    };
    for (const auto &c : cases) {
        Buf a, b;
        // vbuf_append_utf8 takes an int, so the value is narrowed here. 0x110000 still fits, so it
        // is the writer, not the cast, that refuses it.
        vbuf_append_utf8(&a.v, static_cast<int>(c.cp));
        vbuf_append_utf16(&b.v, c.cp);
        EXPECT_EQ(a.str(), c.utf8) << std::hex << c.cp;
        EXPECT_EQ(b.str(), c.utf16) << std::hex << c.cp;
        EXPECT_EQ(bytes_for_utf8(c.cp), static_cast<int>(c.utf8.size())) << std::hex << c.cp;
        // Only in-range values are checked for UTF-16 size and read back through both readers,
        // each of which must return the single original value.
        if (c.cp <= 0x10FFFF) {
            EXPECT_EQ(bytes_for_utf16(c.cp), static_cast<int>(c.utf16.size()));
            EXPECT_EQ(read_all(get_ucs2, c.utf16), std::vector<int>{static_cast<int>(c.cp)});
            EXPECT_EQ(read_all(get_utf8, c.utf8), std::vector<int>{static_cast<int>(c.cp)});
        }
    }
    Buf n;
    // A negative code point appends nothing, and the call reports 0.
    EXPECT_EQ(vbuf_append_utf8(&n.v, -5), 0);
}

TEST(Writers, Gsm7)
{
    struct {
        uint32_t cp;
        std::string want;
    } cases[] = {
        {'A', "A"},
        {'@', bytes({0x00})},
        {0xC4, bytes({0x5B})},
        {'[', bytes({0x1B, 0x3C})},
        {'|', bytes({0x1B, 0x40})},
        {0xA0, " "},
        {0x393, bytes({0x13})},
        {0x394, bytes({0x10})},
        {0x398, bytes({0x19})},
        {0x39B, bytes({0x14})},
        {0x39E, bytes({0x1A})},
        {0x3A0, bytes({0x16})},
        {0x3A3, bytes({0x18})},
        {0x3A6, bytes({0x12})},
        {0x3A8, bytes({0x17})},
        {0x3A9, bytes({0x15})},
        {0x20AC, bytes({0x1B, 0x65})},
        {'`', ""},
        {0xE7, ""},
        {0x4E2D, ""},
    };
    for (const auto &c : cases) {
        Buf b;
        // The buffer starts with "x" so the return value can be checked as the buffer's total
        // length: a row that appends two bytes expects 3.
        vbuf_append(&b.v, "x");
        EXPECT_EQ(vbuf_append_gsm7(&b.v, c.cp), static_cast<int>(1 + c.want.size()));
        // Values with no GSM-7 form, such as the backquote, append nothing and leave only "x".
        EXPECT_EQ(b.str(), "x" + c.want) << std::hex << c.cp;
    }
}

TEST(Writers, Json)
{
    struct {
        uint32_t cp;
        std::string want;
    } cases[] = {
        {'\b', "\\b"},       {'\t', "\\t"},       {'\n', "\\n"},
        {'\f', "\\f"},       {'\r', "\\r"},       {'"', "\\\""},
        {'/', "\\/"},        {'\\', "\\\\"},      {'a', "a"},
        {0x7F, "\x7f"},      {0x01, "\\u0001"},   {0xE9, "\\u00E9"},
        {0x4E2D, "\\u4E2D"}, {0xFFFF, "\\uFFFF"}, {0x1F600, bytes({0xF0, 0x9F, 0x98, 0x80})},
    };
    for (const auto &c : cases) {
        Buf b;
        vbuf_append_json_from_ucs2_char(&b.v, c.cp);
        EXPECT_EQ(b.str(), c.want) << std::hex << c.cp;
    }

    Buf s;
    const std::string latin = bytes({'a', '"', 0xE9, '\n'});
    vbuf_append_json(&s.v, slice_t{static_cast<uint32_t>(latin.size()), latin.data()});
    EXPECT_EQ(s.str(), "a\\\"\\u00E9\\n");
    Buf v, src;
    vbuf_append2(&src.v, latin.data(), static_cast<int>(latin.size()));
    vbuf_append_vbuf_json(&v.v, &src.v);
    EXPECT_EQ(v.str(), s.str());

    Buf u;
    const std::string ucs2 = utf16({'a', 0xE9, 0x1F600, '\\'});
    // Pairs in the UCS-2 input are joined before escaping, so 0x1F600 comes out as raw UTF-8 while
    // 0xE9 is escaped.
    vbuf_append_json_from_ucs2(&u.v, ucs2.data(), static_cast<int>(ucs2.size()));
    EXPECT_EQ(u.str(), "a\\u00E9" + bytes({0xF0, 0x9F, 0x98, 0x80}) + "\\\\");
}

TEST(Writers, Ucs2Cdata)
{
    Buf b, want;
    const std::string ucs2 = utf16({'a', '<', 0xE9, '&'});
    // The whole-buffer CDATA writer must match the per-character writer, and its output must
    // differ from the raw characters, which shows escaping took place.
    vbuf_append_ucs2_cdata2(&b.v, ucs2.data(), static_cast<int>(ucs2.size()));
    for (int ch : std::initializer_list<int>{'a', '<', 0xE9, '&'})
        vbuf_append_cdata_char(&want.v, ch);
    EXPECT_EQ(b.str(), want.str());
    EXPECT_NE(b.str(), "a<\xe9&");
}

TEST(Converters, Table)
{
    enum kind { U2U8, U2L, L2U, U82U, U82L, U82G };
    struct {
        const char *what;
        kind k;
        std::string in, want;
    } cases[] = {
        {"ucs2->utf8", U2U8, utf16({'a', 0xE9, 0x4E2D, 0x1F600}),
         "a" + bytes({0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xF0, 0x9F, 0x98, 0x80})},
        {"ucs2->latin1 run is one blank", U2L, utf16({'a', 0x4E2D, 0x4E2E, 'b'}), "a b"},
        {"ucs2->latin1 leading run dropped", U2L, utf16({0x4E2D, 'a', 0xE9}), bytes({'a', 0xE9})},
        {"ucs2->latin1 trailing run", U2L, utf16({'a', 0x4E2D}), "a "},
        {"latin1->ucs2", L2U, bytes({'a', 0xE9}), bytes({0, 'a', 0, 0xE9})},
        {"utf8->ucs2", U82U, "a" + bytes({0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}), bytes({0, 'a', 0, 0xE9, 0xF6, 0x00})},
        {"utf8->ucs2 mark dropped", U82U, bytes({'a', 0xEF, 0xBB, 0xBF}), bytes({0, 'a'})},
        {"utf8->ucs2 stops at bad byte", U82U, bytes({'a', 0xFF, 'b'}), bytes({0, 'a'})},
        {"utf8->latin1", U82L, "a" + bytes({0xC3, 0xA9, 0xE4, 0xB8, 0xAD}), bytes({'a', 0xE9, '?'})},
        {"utf8->gsm umlaut", U82G, bytes({0xC3, 0x84}), bytes({0x5B})},
        {"utf8->gsm bracket", U82G, "[", bytes({0x1B, 0x3C})},
        {"utf8->gsm other", U82G, "a" + bytes({0xE2, 0x82, 0xAC}) + "`", "a??"},
    };
    // Each converter appends to the buffer and returns the number of bytes it wrote. In the rows,
    // ucs2->latin1 turns a run of unmappable characters into one blank, or drops the run when it
    // leads the text. utf8->latin1 and utf8->gsm write the given '?' for characters they cannot
    // map, and utf8->ucs2 drops a mark and stops at a bad byte.
    for (const auto &c : cases) {
        Buf b;
        const char *p = c.in.data();
        int n = static_cast<int>(c.in.size());
        int r = 0;
        switch (c.k) {
        case U2U8: r = conv_ucs2_to_utf8(p, n, &b.v); break;
        case U2L: r = conv_ucs2_to_latin1(p, n, &b.v); break;
        case L2U: r = conv_latin1_to_ucs2(p, n, &b.v); break;
        case U82U: r = conv_utf8_to_ucs2(p, n, &b.v); break;
        case U82L: r = conv_utf8_to_latin1(p, n, &b.v, '?'); break;
        case U82G: r = conv_utf8_to_gsm(p, n, &b.v, '?'); break;
        }
        EXPECT_EQ(b.str(), c.want) << c.what;
        EXPECT_EQ(r, static_cast<int>(c.want.size())) << c.what;
    }
    // A null input with a non-zero length appends nothing, so the leading "x" must be all that
    // remains.
    Buf b;
    vbuf_append(&b.v, "x");
    conv_ucs2_to_utf8(nullptr, 4, &b.v);
    conv_latin1_to_ucs2(nullptr, 4, &b.v);
    conv_utf8_to_gsm(nullptr, 4, &b.v, '?');
    EXPECT_EQ(b.str(), "x");
}

// Appends each code point ucs2_foreach reports to the vector passed as obj.
void collect(void *obj, int ch) { static_cast<std::vector<int> *>(obj)->push_back(ch); }

TEST(Converters, Ucs2Foreach)
{
    std::vector<int> got;
    const std::string in = utf16({'a', 0x1F600, 0x4E2D});
    // The surrogate pair must arrive as one combined code point.
    ucs2_foreach(in.data(), static_cast<int>(in.size()), collect, &got);
    EXPECT_EQ(got, (std::vector<int>{'a', 0x1F600, 0x4E2D}));
}

TEST(Shrink, Table)
{
    struct {
        const char *what;
        std::string in;
        int desired;
        bool shrinks;
        std::string want;
    } cases[] = {
        {"omega to gsm", utf16({0x3A9}), 1, true, bytes({0x15})},
        {"cjk to gsm", utf16({0x4E2D}), 1, false, ""},
        {"gsm text", utf16({'a', '[', 0x20AC, 0xC4}), 1, true, bytes({'a', 0x1B, 0x3C, 0x1B, 0x65, 0x5B})},
        {"backquote not in gsm", utf16({'a', '`'}), 1, false, ""},
        {"latin1 with euro", utf16({'a', 0xE9, 0x20AC}), 3, true, bytes({'a', 0xE9, 0xA4})},
        {"latin1 omega", utf16({0x3A9}), 3, false, ""},
        {"8bit no euro", utf16({'a', 0x20AC}), 2, false, ""},
        {"8bit", utf16({'a', 0xFF}), 2, true, bytes({'a', 0xFF})},
        {"odd length", bytes({0, 'a', 0}), 3, false, ""},
        {"empty", "", 1, true, ""},
    };
    for (const auto &c : cases) {
        // out starts as a non-null dummy that is never dereferenced, so a failing row proves
        // xstrshrink sets it to null.
        char *out = reinterpret_cast<char *>(1);
        int outlen = -1, code = -1;
        // Success requires every character to fit the desired code (1, 2 or 3 here). Odd-length
        // input fails, and empty input succeeds with empty output.
        int r = xstrshrink(c.in.data(), static_cast<int>(c.in.size()), &out, &outlen, c.desired, &code);
        EXPECT_EQ(r != 0, c.shrinks) << c.what;
        if (!c.shrinks) {
            EXPECT_EQ(out, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(out, nullptr) << c.what;
        EXPECT_EQ(std::string(out, outlen), c.want) << c.what;
        EXPECT_EQ(code, c.desired);
        // On success out is a malloc'd buffer the caller frees, and code reports the charset
        // written.
        free(out);
    }
}

TEST(Xstrcharset, Conversions)
{
    struct {
        const char *what;
        std::string in;
        int from, to;
        std::string want;
    } cases[] = {
        {"same code copies", bytes({0xFF, 0x00, 0x80}), 3, 3, bytes({0xFF, 0x00, 0x80})},
        {"latin1 to ucs2", bytes({'a', 0xE9}), 3, 4, bytes({0, 'a', 0, 0xE9})},
        {"ucs2 to utf8", utf16({0x4E2D}), 4, 32, bytes({0xE4, 0xB8, 0xAD})},
        {"utf8 to latin1", bytes({0xC3, 0xA9}), 32, 3, bytes({0xE9})},
        {"utf8 to latin1 does not fit", bytes({0xE4, 0xB8, 0xAD}), 32, 3, ""},
        {"utf8 to gsm", "a[", 32, 1, bytes({'a', 0x1B, 0x3C})},
        {"utf8 to gsm strips", "a" + bytes({0xE4, 0xB8, 0xAD}) + "b", 32, 1, "a b"},
        {"gsm to utf8", bytes({0x1B, 0x65, 0x10}), 1, 32, bytes({0xE2, 0x82, 0xAC, 0xCE, 0x94})},
        {"utf8 to unknown prefers gsm", bytes({0xC3, 0xA9}), 32, 0, bytes({0x05})},
        {"ucs2 to 8bit keeps bytes below 256", utf16({'a', 0x4E2D, 0xE9}), 4, 2, bytes({'a', 0xE9})},
        {"to unknown code", "abc", 3, 77, ""},
        {"from numeric yields nothing", "123", 16, 32, ""},
    };
    // A matching from and to copies the bytes verbatim. An unknown target or a numeric source
    // produces nothing, and utf8 to gsm replaces an unmappable run with one blank.
    for (const auto &c : cases) {
        Buf b;
        xstrcharset2(c.in.data(), static_cast<int>(c.in.size()), c.from, c.to, &b.v);
        EXPECT_EQ(b.str(), c.want) << c.what;
    }
    // xstrcharset returns a new vbuf, which the caller releases with vbuf_destroy.
    vbuf_t *v = xstrcharset("a", 1, 3, 4);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(vbuf_tostring(v), vbuf_length(v)), bytes({0, 'a'}));
    vbuf_destroy(v);
}

}  // namespace
