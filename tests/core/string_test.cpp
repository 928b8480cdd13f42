/*
 * Tests the string and buffer helpers from strutil.h. These are hex, decimal, amount, time,
 * base64, XML character data, URL, quoted-printable and escaping appenders on vbuf_t, plus plain
 * C-string utilities. The local Buf wraps vbuf_t so each test gets an initialised buffer that is
 * freed at scope end, and str() copies its bytes, NULs included, for comparison. Fixed cases pin
 * edge behaviour such as null input, odd lengths and length limits, and seeded random round trips
 * check that each decoder restores what its encoder wrote.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "strutil.h"

namespace {

// Owns one vbuf_t: vbuf_init0 on construction, vbuf_freeptr on destruction. Tests call vbuf_init
// to empty it before reusing it.
struct Buf {
    vbuf_t v;
    Buf() { vbuf_init0(&v); }
    ~Buf() { vbuf_freeptr(&v); }
    std::string str() const { return std::string(v.ptr, v.len); }
};

// Views a std::string as a slice without copying, so the string must outlive the slice.
slice_t S(const std::string &s) { return slice_t{static_cast<uint32_t>(s.size()), s.data()}; }

TEST(Hex, AppendAndEncode)
{
    Buf b;
    // The return is the count of hex characters written, two per byte; empty input appends nothing
    // and returns 0.
    EXPECT_EQ(vbuf_appendhex2(&b.v, "", 0), 0);
    EXPECT_EQ(vbuf_value_set(&b.v), 0);  // len 0 does not even set the value
    EXPECT_EQ(vbuf_appendhex2(&b.v, "\x0a\x1b\xff", 3), 6);
    EXPECT_EQ(b.str(), "0A1BFF");
    EXPECT_EQ(vbuf_value_set(&b.v), 1);
    vbuf_init(&b.v);
    EXPECT_EQ(vbuf_appendhex2(&b.v, "\x00\xab", 2), 4);
    EXPECT_EQ(b.str(), "00AB");
    EXPECT_EQ(vbuf_appendhex(&b.v, nullptr), 0);

    // the hex writer ignores the maximum
    Buf m;
    vbuf_setmaxlen(&m.v, 3);
    vbuf_appendhex2(&m.v, "\x01\x02\x03", 3);
    EXPECT_EQ(m.str(), "010203");

    // hex_encode2 writes a NUL-terminated string and returns its length, and null input gives an
    // empty string. hex_encode3 puts a space between bytes, so out needs three characters per
    // byte.
    char out[16];
    EXPECT_EQ(hex_encode2(out, "\x00\xab", 2), 4);
    EXPECT_STREQ(out, "00AB");
    EXPECT_EQ(hex_encode2(out, nullptr, 3), 0);
    EXPECT_STREQ(out, "");
    hex_encode3(out, "\x00\xab", 2);
    EXPECT_STREQ(out, "00 AB");
    hex_encode3(out, nullptr, 2);
    EXPECT_STREQ(out, "");
}

// Every byte value, at every length around the 16-byte blocks the encoder
// takes at once, into buffers of exactly the room needed.
TEST(Hex, EveryByteAtEveryLengthAroundTheBlocks)
{
    // 296 bytes of the pattern (i*7+3) mod 256. Because 7 is odd, the first 256 cover every byte
    // value, and offset 200 plus length 70 still stays inside.
    std::string bytes;
    for (int i = 0; i < 256 + 40; i++)
        bytes += static_cast<char>((i * 7 + 3) & 0xFF);
    for (size_t len = 0; len <= 70; len++) {
        // Offsets 0, 1 and 200 vary the alignment of the source.
        for (size_t from : {size_t{0}, size_t{1}, size_t{200}}) {
            std::string want;
            char pair[3];
            for (size_t i = 0; i < len; i++) {
                snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(bytes[from + i]));
                want += pair;
            }
            // Exactly 2*len characters plus the terminator, so the encoder gets no spare room.
            std::vector<char> out(2 * len + 1, 'x');
            EXPECT_EQ(hex_encode2(out.data(), bytes.data() + from, static_cast<int>(len)), static_cast<int>(2 * len));
            EXPECT_EQ(std::string(out.data()), want) << len << " from " << from;
            Buf b;
            vbuf_appendhex2(&b.v, bytes.data() + from, static_cast<int>(len));
            EXPECT_EQ(b.str(), want) << len << " from " << from;
        }
    }
    std::string all;
    for (int i = 0; i < 256; i++)
        all += static_cast<char>(i);
    Buf b;
    vbuf_appendhex2(&b.v, all.data(), 256);
    // Each byte value i must appear as its two upper-case digits at offset 2*i.
    for (int i = 0; i < 256; i++) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02X", i);
        EXPECT_EQ(b.str().substr(2 * i, 2), pair) << i;
    }
}

TEST(Hex, IntHex)
{
    // len is a minimum digit count: shorter values are zero-padded and longer ones printed in
    // full, and 0 with len 0 still prints one digit.
    struct Case {
        uint64_t v;
        int len;
        const char *want;
    } cases[] = {{255, 4, "00FF"}, {0, 0, "0"}, {0xABCDEF, 2, "ABCDEF"}, {UINT64_MAX, 0, "FFFFFFFFFFFFFFFF"}};
    for (const Case &c : cases) {
        Buf b;
        vbuf_append_int_hex(&b.v, c.v, c.len);
        EXPECT_EQ(b.str(), c.want);
    }
}

TEST(Hex, Decode)
{
    unsigned char out[8];
    memset(out, 0x77, sizeof(out));
    // Mixed case decodes; the return is the number of bytes, and a 0 byte is written after them,
    // as out[2] shows.
    EXPECT_EQ(hex_decode2("4a4B", out, 4), 2);
    EXPECT_EQ(out[0], 0x4A);
    EXPECT_EQ(out[1], 0x4B);
    EXPECT_EQ(out[2], 0);
    memset(out, 0x77, sizeof(out));
    EXPECT_EQ(hex_decode2("4a4", out, 3), 0);
    EXPECT_EQ(out[0], 0x77);  // odd length: untouched
    // An invalid pair yields a 0 byte in its place, and decoding continues with the next pair.
    EXPECT_EQ(hex_decode2("zz41", out, 4), 2);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x41);
    // Null input still writes a 0 at out[0] and returns 0; a null output also returns 0.
    EXPECT_EQ(hex_decode2(nullptr, out, 2), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(hex_decode2("41", nullptr, 2), 0);
    EXPECT_EQ(hex_decode("6162", out), 2);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "ab");
    // hex_decode_one reads exactly two digits and returns 0 if either is invalid, so 0 is also its
    // result for "00".
    EXPECT_EQ(hex_decode_one("fF"), 255);
    EXPECT_EQ(hex_decode_one("g1"), 0);
    EXPECT_EQ(hex_decode_one("1g"), 0);

    Buf b;
    // vbuf_init_from_hex replaces the contents; on odd length it leaves an empty buffer that still
    // counts as set.
    EXPECT_EQ(vbuf_init_from_hex(&b.v, "00ff10", 6), 3);
    EXPECT_EQ(b.str(), std::string("\x00\xff\x10", 3));
    EXPECT_EQ(vbuf_init_from_hex(&b.v, "00f", 3), 0);
    EXPECT_EQ(b.v.len, 0u);
    EXPECT_EQ(vbuf_value_set(&b.v), 1);
}

TEST(Hex, Valid)
{
    // Null and empty count as valid; otherwise every character must be a hex digit and their count
    // even, so a trailing space fails.
    struct Case {
        const char *s;
        int want;
    } cases[] = {{nullptr, 1}, {"", 1}, {"aB09", 1}, {"abc", 0}, {"zz", 0}, {"a ", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(valid_hexmessage(c.s), c.want) << (c.s ? c.s : "(null)");
}

TEST(Hex, RoundTripRandom)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 200; i++) {
        // The encoded length must be exactly twice the input, and decoding must restore the bytes
        // from both upper- and lower-case digits.
        std::string data(rng() % 300, 0);
        for (char &c : data)
            c = static_cast<char>(rng());
        Buf enc, dec;
        vbuf_appendhex2(&enc.v, data.data(), static_cast<int>(data.size()));
        ASSERT_EQ(enc.v.len, 2 * data.size());
        vbuf_init_from_hex(&dec.v, enc.v.ptr, static_cast<int>(enc.v.len));
        ASSERT_EQ(dec.str(), data);
        // lower case decodes the same
        vbuf_tolower(&enc.v);
        vbuf_init_from_hex(&dec.v, enc.v.ptr, static_cast<int>(enc.v.len));
        ASSERT_EQ(dec.str(), data);
    }
}

TEST(Hex, Xitox)
{
    char buf[16];
    // xitox prints the low 16 bits in hex, right-aligned to the width with the pad character; a
    // smaller width keeps only the last digits, as 0x1234 at width 2 gives "34".
    EXPECT_STREQ(xitox(0x1234, buf, 6, ' '), "  1234");
    EXPECT_STREQ(xitox(0x1234, buf, 2, ' '), "34");
    EXPECT_STREQ(xitox(0x51234, buf, 6, '0'), "001234");  // low 16 bits only
    EXPECT_STREQ(xitox(0, buf, 3, '.'), "..0");
    strcpy(buf, "abcdef");
    xitox(0xA, buf, -3, '0');
    EXPECT_STREQ(buf, "00Adef");  // negative width: no NUL
    strcpy(buf, "wxyz");
    xitox(0xBEE, buf, 0, '*');
    EXPECT_STREQ(buf, "*BEE");  // width of the string already there
    EXPECT_EQ(xitox(1, nullptr, 4, ' '), nullptr);
}

TEST(Decimal, AppendInt0)
{
    // len is the total minimum width, sign included, with zeros placed after the sign: -7 at 3
    // gives "-07". Zero or negative len means no padding, which the loop checks against printf's
    // %lld. INT64_MIN checks that the most negative value prints in full.
    struct Case {
        int64_t v;
        int len;
        const char *want;
    } cases[] = {
        {-7, 3, "-07"},
        {42, 0, "42"},
        {0, 0, "0"},
        {0, 3, "000"},
        {5, -2, "5"},
        {-5, 1, "-5"},
        {100, 2, "100"},
        {9, 2, "09"},
        {-123, 6, "-00123"},
        {1234567890123, 0, "1234567890123"},
        {INT64_MAX, 0, "9223372036854775807"},
        {INT64_MIN, 0, "-9223372036854775808"},
    };
    for (const Case &c : cases) {
        Buf b;
        vbuf_appendint0(&b.v, c.v, c.len);
        EXPECT_EQ(b.str(), c.want) << c.v << "/" << c.len;
        char ref[40];
        snprintf(ref, sizeof(ref), "%lld", static_cast<long long>(c.v));
        if (c.len <= 0) {
            EXPECT_EQ(b.str(), ref);
        }
    }
    Buf s;
    // Appends string, int, string, int, string; the null string adds nothing, so the two numbers
    // sit side by side.
    vbuf_append_s_i_s_i_s(&s.v, "a=", 1, nullptr, -2, ";");
    EXPECT_EQ(s.str(), "a=1-2;");
}

TEST(Decimal, Amount)
{
    struct Case {
        amount_t a;
        const char *want;
    } cases[] = {{{12, 500000000}, "12.5"}, {{3, 0}, "3"}, {{0, 1}, "0.000000001"}, {{10, 100000000}, "10.1"}};
    for (const Case &c : cases) {
        Buf b;
        vbuf_appendamount(&b.v, c.a);
        EXPECT_EQ(b.str(), c.want);
    }
}

TEST(Decimal, HumanDeltaTime)
{
    // Parts are days, hours, minutes and seconds; zero parts are skipped, the unit is singular for
    // 1, and parts are separated by comma and space. 90061 is 86400 + 3600 + 60 + 1, and 0 gives
    // an empty string.
    struct Case {
        int64_t s;
        const char *want;
    } cases[] = {
        {90061, "1 day, 1 hour, 1 minute, 1 second"},
        {3600, "1 hour"},
        {61, "1 minute, 1 second"},
        {120, "2 minutes"},
        {0, ""},
        {2 * 86400 + 2, "2 days, 2 seconds"},
    };
    for (const Case &c : cases) {
        Buf b;
        vbuf_append_human_delta_time(&b.v, c.s);
        EXPECT_EQ(b.str(), c.want);
    }
}

TEST(Decimal, Tm)
{
    struct tm tm {};
    // tm_year counts from 1900 and tm_mon from 0, as struct tm defines them, which the expected
    // strings reflect.
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    Buf b;
    vbuf_appendtm(&b.v, &tm, 'T');
    EXPECT_EQ(b.str(), "2026-03-05T07:08:09");
    vbuf_init(&b.v);
    // A zero tm_gmtoff prints Z; otherwise the offset is written as sign, hours, colon, minutes,
    // so -19800 seconds becomes -05:30.
    vbuf_appendtm_with_timezone(&b.v, &tm, ' ');
    EXPECT_EQ(b.str(), "2026-03-05 07:08:09Z");
    tm.tm_gmtoff = -(5 * 3600 + 30 * 60);
    vbuf_init(&b.v);
    vbuf_appendtm_with_timezone(&b.v, &tm, ' ');
    EXPECT_EQ(b.str(), "2026-03-05 07:08:09-05:30");
    tm.tm_gmtoff = 3600;
    vbuf_init(&b.v);
    vbuf_appendtm_with_timezone(&b.v, &tm, 'T');
    EXPECT_EQ(b.str(), "2026-03-05T07:08:09+01:00");
}

TEST(Base64, Encode)
{
    struct Case {
        std::string in, want;
    } cases[] = {{"Man", "TWFu"}, {"M", "TQ=="}, {"Ma", "TWE="}, {"", ""}, {"\xff\xfe\xfd", "//79"}};
    for (const Case &c : cases) {
        Buf b;
        vbuf_append_base64(&b.v, S(c.in), 0);
        EXPECT_EQ(b.str(), c.want);
    }
    Buf b;
    // With 'M' as the only data, the chunk writer gives the same TQ== as encoding "M".
    xsoutput64chunk(&b.v, 'M', 0, 0, 2);
    EXPECT_EQ(b.str(), "TQ==");
}

TEST(Base64, LineBreaks)
{
    // Line breaking puts CR LF after every 72 output characters and none at the end, hence 72 + 2
    // + 16.
    std::string in(54 + 10, 'a');  // 18 full groups, then a shorter line
    Buf b;
    vbuf_append_base64(&b.v, S(in), 1);
    std::string out = b.str();
    ASSERT_GT(out.size(), 74u);
    EXPECT_EQ(out.substr(72, 2), "\r\n");
    EXPECT_EQ(out.find("\r\n", 74), std::string::npos);
    EXPECT_EQ(out.size(), 72u + 2 + 16);
}

TEST(Base64, Decode)
{
    // Decoding skips the space, CR and LF seen here, stops at the first =, and keeps the bytes
    // completed when input runs out, so "TW" gives "M" and a lone "T" gives nothing.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"TWFu\r\nTQ==", "ManM"},
        {"TWE=", "Ma"},
        {"=TWFu", ""},
        {" TWFu", "Man"},
        {"TWFu=TWFu", "Man"},
        {"TW", "M"},  // truncated group: bytes completed so far
        {"T", ""},
        {"T\xc3\xa9x", std::string("\xff\xff\xf1", 3)},  // high bytes decode as -1 would, no table access
        {"TW\x80=", "M\xff"},
    };
    for (const Case &c : cases) {
        Buf b;
        vbuf_append_from_base64(&b.v, S(c.in));
        EXPECT_EQ(b.str(), c.want) << c.in;
    }
    // char64 maps a base64 character to 0..63 and anything else, including bytes from 0x80 up and
    // -1, to -1.
    EXPECT_EQ(char64('A'), 0);
    EXPECT_EQ(char64('/'), 63);
    EXPECT_EQ(char64(0x80), -1);
    EXPECT_EQ(char64(0xFF), -1);
    EXPECT_EQ(char64(-1), -1);
    EXPECT_EQ(char64('*'), -1);
}

TEST(Base64, RoundTripRandom)
{
    std::mt19937 rng(99);
    for (int i = 0; i < 200; i++) {
        std::string data(rng() % 200, 0);
        for (char &c : data)
            c = static_cast<char>(rng());
        Buf enc, dec;
        // Odd iterations encode with line breaks, so the decoder must also skip the CR LF it
        // receives.
        vbuf_append_base64(&enc.v, S(data), static_cast<int>(i & 1));
        vbuf_append_from_base64(&dec.v, slice_from_vbuf(&enc.v));
        ASSERT_EQ(dec.str(), data) << enc.str();
    }
}

TEST(Cdata, Entities)
{
    Buf b;
    // Tab, LF and 0xFF become upper-case hex character references, quotes use &quot; and &apos;,
    // and 0x7F passes through unchanged.
    vbuf_appendcdata2(&b.v, "<a&b>", 5);
    EXPECT_EQ(b.str(), "&lt;a&amp;b&gt;");
    vbuf_init(&b.v);
    vbuf_appendcdata2(&b.v, "\t\xff\x0a\"'\x7f", 6);
    EXPECT_EQ(b.str(), "&#x9;&#xFF;&#xA;&quot;&apos;\x7f");
    vbuf_init(&b.v);
    vbuf_append_cdata_char(&b.v, 0x20AC);
    vbuf_append_cdata_char(&b.v, 0);
    EXPECT_EQ(b.str(), "&#x20AC;&#x0;");
    vbuf_init(&b.v);
    EXPECT_EQ(vbuf_appendcdata2(&b.v, nullptr, 3), 0);
    vbuf_appendcdata(&b.v, "x>y");
    EXPECT_EQ(b.str(), "x&gt;y");
    // Appending a buffer to itself escapes the contents as they stood before the call: "x&gt;y" is
    // added as "x&amp;gt;y".
    vbuf_appendcdatabuf(&b.v, &b.v);
    EXPECT_EQ(b.str(), "x&gt;yx&amp;gt;y");
}

TEST(UrlData, Encode)
{
    Buf b;
    // Letters, digits and underscore pass through, space becomes +, and everything else, including
    // . - ~ and /, becomes an upper-case %XX.
    vbuf_appendurldata2(&b.v, "a b.c", 5);
    EXPECT_EQ(b.str(), "a+b%2Ec");
    vbuf_init(&b.v);
    vbuf_appendurldata(&b.v, "A_z-~\xe9/");
    EXPECT_EQ(b.str(), "A_z%2D%7E%E9%2F");
    vbuf_t *d = vbuf_createbuf("x y");
    vbuf_init(&b.v);
    vbuf_append_vbuf_urldata(&b.v, d);
    EXPECT_EQ(b.str(), "x+y");
    vbuf_destroy(d);
}

TEST(QuotedPrintable, Encode)
{
    // The encoder writes CR LF line ends and escapes = and non-printing bytes other than tab as
    // =XX. It also escapes a leading dot on any line and "From" after a newline, and turns a space
    // before a line end into a soft break. The text ends with a soft break = unless it ended in a
    // newline.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"a=b", "a=3Db="},
        {"line\nnext", "line\r\nnext="},
        {"crlf\r\nx", "crlf\r\nx="},
        {"tail \nx", "tail =\r\n\r\nx="},
        {".dot\n.x", "=2Edot\r\n=2Ex="},
        {"a\nFrom me", "a\r\n=46rom me="},
        {"From me", "From me="},
        {"\x01\xe9\t~", "=01=E9\t~="},
        {"end\n", "end\r\n"},
    };
    for (const Case &c : cases) {
        Buf b;
        xtoqp(c.in.data(), static_cast<int>(c.in.size()), &b.v);
        EXPECT_EQ(b.str(), c.want) << c.in;
    }
    // soft break after more than 72 characters on a line
    Buf b;
    std::string longline(100, 'x');
    xtoqp(longline.data(), 100, &b.v);
    std::string out = b.str();
    // The break lands after 73 characters; the remaining 27 follow, then the closing soft break,
    // since 73 + 27 = 100.
    EXPECT_EQ(out.substr(73, 3), "=\r\n");
    EXPECT_EQ(out.substr(76), std::string(27, 'x') + "=");
}

TEST(QuotedPrintable, Decode)
{
    // A soft break after = may end in CR LF, LF or CR. _ means space only when inheader is set. An
    // invalid pair decodes to a 0 byte and decoding continues after it. A = with fewer than two
    // digits left ends the output.
    struct Case {
        const char *in;
        int inheader;
        std::string want;
    } cases[] = {
        {"a=3Db", 0, "a=b"},
        {"soft=\r\nbreak", 0, "softbreak"},
        {"soft=\nbreak=\rx", 0, "softbreakx"},
        {"a_b", 1, "a b"},
        {"a_b", 0, "a_b"},
        {"bad=ZZx", 0, std::string("bad\0x", 5)},
        {"stop=", 0, "stop"},
        {"stop=4", 0, "stop"},  // one digit before the end: never read past it
        {"=e9", 0, "\xe9"},
    };
    for (const Case &c : cases) {
        Buf b;
        xfromqp(c.in, &b.v, c.inheader);
        EXPECT_EQ(b.str(), c.want) << c.in;
    }
}

TEST(QuotedPrintable, RoundTripRandom)
{
    std::mt19937 rng(5);
    const char alphabet[] = "abF. \t=\n\r\x01\xff~From ";
    for (int i = 0; i < 300; i++) {
        std::string data(rng() % 200, 0);
        for (char &c : data)
            c = alphabet[rng() % (sizeof(alphabet) - 1)];
        if (data.find('\r') != std::string::npos || data.find('\0') != std::string::npos)
            continue;  // CR and NUL do not survive: bare CR stays, LF turns into CR LF
        Buf enc, dec;
        xtoqp(data.data(), static_cast<int>(data.size()), &enc.v);
        xfromqp(enc.v.ptr, &dec.v, 0);
        std::string want;
        // The expected result is the input with each LF turned into CR LF, as the encoder writes
        // them.
        for (char c : data) {
            if (c == '\n')
                want += "\r\n";
            else
                want += c;
        }
        ASSERT_EQ(dec.str(), want) << enc.str();
    }
}

TEST(OtherAppenders, Escaped)
{
    Buf b;
    // Bytes in the list and the escape character itself get the escape character before them; the
    // NUL inside the given length is escaped too.
    vbuf_appendescaped2(&b.v, "a\\b\"c\0d", 7, '\\', "\"");
    EXPECT_EQ(b.str(), std::string("a\\\\b\\\"c\\\0d", 10));
    Buf m;
    vbuf_setmaxlen(&m.v, 4);
    // With a maximum of 4, output stops at four bytes: x, y and the escaped quote.
    vbuf_appendescaped(&m.v, "xy\"zzz", '\\', "\"");
    EXPECT_EQ(m.str(), "xy\\\"");
}

TEST(OtherAppenders, Replacing)
{
    // A match consumes its bytes, so "aaaa" with "aa" gives two replacements; an empty needle
    // copies the source unchanged.
    struct Case {
        std::string src, needle, repl, want;
    } cases[] = {
        {"aaaa", "aa", "b", "bb"}, {"abcabc", "bc", "", "aa"}, {"abc", "", "X", "abc"},
        {"", "a", "X", ""},        {"xyz", "q", "X", "xyz"},   {"a.b.c", ".", "::", "a::b::c"},
    };
    for (const Case &c : cases) {
        Buf b;
        vbuf_append_replacing(&b.v, S(c.src), S(c.needle), S(c.repl));
        EXPECT_EQ(b.str(), c.want);
    }
    vbuf_t *src = vbuf_createbuf("one two");
    Buf b;
    vbuf_appendbuf_replacing(&b.v, src, S(" "), S("_"));
    EXPECT_EQ(b.str(), "one_two");
    vbuf_destroy(src);
}

TEST(OtherAppenders, StripCrAndLower)
{
    Buf b;
    // Every CR is removed, not only those before an LF.
    vbuf_appendstripcr2(&b.v, S("a\r\nb\r"));
    EXPECT_EQ(b.str(), "a\nb");
    Buf l;
    vbuf_setmaxlen(&l.v, 2);
    vbuf_append_lower(&l.v, "ABC", -1);  // ignores the maximum
    EXPECT_EQ(l.str(), "abc");
    // A non-negative length limits how many bytes are lowered and appended, while -1 reads up to
    // the NUL. With null input the return is the current buffer length.
    vbuf_append_lower(&l.v, "XY", 1);
    EXPECT_EQ(l.str(), "abcx");
    EXPECT_EQ(vbuf_append_lower(&l.v, nullptr, 3), 4);
}

TEST(CString, Helpers)
{
    // log_xstrndup returns a newly allocated NUL-terminated copy of at most n bytes, which the
    // caller frees; null input gives an empty string.
    char *d = log_xstrndup("abcdef", 3, "t");
    EXPECT_STREQ(d, "abc");
    free(d);
    d = log_xstrndup(nullptr, 0, "t");
    EXPECT_STREQ(d, "");
    free(d);
    EXPECT_STREQ(xgetnotnull(nullptr), "");

    char buf[64];
    // xtolower, xtoupper and xtrim write into the given buffer and return it; null input gives an
    // empty string, and a null buffer returns null.
    EXPECT_STREQ(xtolower("AbC", buf), "abc");
    EXPECT_STREQ(xtoupper("AbC", buf), "ABC");
    EXPECT_STREQ(xtolower(nullptr, buf), "");
    EXPECT_EQ(xtoupper("x", nullptr), nullptr);
    EXPECT_STREQ(xtrim(" \t a b \n", buf), "a b");
    EXPECT_STREQ(xtrim(nullptr, buf), "");
    EXPECT_STREQ(xtrim("   ", buf), "");

    strcpy(buf, "  \tx y  ");
    EXPECT_STREQ(left_justify(buf), "\tx y");  // blanks only
    EXPECT_STREQ(skip_space(" \t\nz"), "z");
    EXPECT_STREQ(skip_space("  "), "");
    EXPECT_EQ(skip_space(nullptr), nullptr);

    const char *line = "key=value=more";
    // xsgetword copies up to the separator into buf and returns the text after it. With no
    // separator it returns null, and buf holds the whole line.
    const char *rest = xsgetword(line, '=', buf);
    EXPECT_STREQ(buf, "key");
    EXPECT_STREQ(rest, "value=more");
    EXPECT_EQ(xsgetword("novalue", '=', buf), nullptr);
    EXPECT_STREQ(buf, "novalue");
    EXPECT_EQ(xsgetword(nullptr, '=', buf), nullptr);

    int s = -1, e = -1;
    // xstrclean reports in s and e the bounds of the text without surrounding white space: "  ab c
    // \n" gives 2 and 6, with e one past the last non-blank. An all-blank range gives s equal to
    // e.
    xstrclean("  ab c \n", 0, 8, &s, &e);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(e, 6);
    xstrclean("    ", 0, 4, &s, &e);
    EXPECT_EQ(s, e);

    // ? and ] both count as wildcard characters, and a lone [ is enough for xstr_containswildcard.
    EXPECT_EQ(xstr_iswildcardchar('?'), 1);
    EXPECT_EQ(xstr_iswildcardchar(']'), 1);
    EXPECT_EQ(xstr_iswildcardchar('a'), 0);
    EXPECT_EQ(xstr_containswildcard("ab[c"), 1);
    EXPECT_EQ(xstr_containswildcard("abc"), 0);
    EXPECT_EQ(xstr_containswildcard(nullptr), 0);

    EXPECT_EQ(string_ends_with("file.cfg", ".cfg"), 1);
    EXPECT_EQ(string_ends_with(".cfg", ".cfg"), 0);  // strictly shorter
    EXPECT_EQ(string_ends_with("a", nullptr), 0);
    char word[] = "abc";
    // string_compare returns 1 when the strings are equal and 0 otherwise.
    EXPECT_EQ(string_compare(word, "abc"), 1);
    EXPECT_EQ(string_compare(word, "abd"), 0);
}

}  // namespace
