/*
 * Tests the GSM 7-bit alphabet support. This covers the forward tables from each national locking
 * and shift table to code points, the unicode_to_gsm reverse index, and the Latin-1 lookup tables.
 * It also covers septet packing into octets or hex text and conversion between Latin-1 and GSM
 * codes. Packing tests check exact vectors, length formulas, bounds on input and output, and
 * random round trips at all eight fill-bit alignments. locking_table and shift_table pick the
 * forward table for a table number, so the index and the tables can be checked against each other.
 */
#include "gsmchar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vbuftype.h"
#include "testutil.h"

namespace {

// Numbers not listed, including GSM_TABLE_SPANISH, fall back to the default alphabet
// gsm_to_unicode.
const int32_t *locking_table(int no)
{
    switch (no) {
    case GSM_TABLE_TURKISH: return gsm_locking_table_01_turkish;
    case GSM_TABLE_PORTUGUESE: return gsm_locking_table_03_portuguese;
    default: return gsm_to_unicode;
    }
}

// Numbers not listed fall back to the default shift table gsm_to_iso88591_2.
const int32_t *shift_table(int no)
{
    switch (no) {
    case GSM_TABLE_TURKISH: return gsm_shift_table_01_turkish;
    case GSM_TABLE_SPANISH: return gsm_shift_table_02_spanish;
    case GSM_TABLE_PORTUGUESE: return gsm_shift_table_03_portuguese;
    default: return gsm_to_iso88591_2;
    }
}

// ---- tables and reverse index ----

TEST(GsmTables, ReverseIndexSpotChecks)
{
    // Each reverse entry holds, per table number, the code in the locking table (base_codes) and
    // in the shift table (secondary_codes), negative where absent. The euro is an extension code
    // at indexes 0, 2 and 3 but a base code at index 1.
    const gsmcodes_t &euro = unicode_to_gsm[0x20AC];
    EXPECT_EQ(euro.secondary_codes[0], 0x65);
    EXPECT_EQ(euro.secondary_codes[2], 0x65);
    EXPECT_EQ(euro.secondary_codes[3], 0x65);
    EXPECT_EQ(euro.base_codes[1], 0x04);
    EXPECT_LT(euro.base_codes[0], 0);

    const gsmcodes_t &ccedil = unicode_to_gsm[0x00E7];
    EXPECT_EQ(ccedil.base_codes[1], 0x60);
    EXPECT_LT(ccedil.base_codes[0], 0);

    // Characters that only a national table holds.
    struct Case {
        int cp, table, base, secondary;
    } cases[] = {
        {0x015F, GSM_TABLE_TURKISH, 0x1D, 0x73},     // s cedilla
        {0x0130, GSM_TABLE_TURKISH, 0x40, 0x49},     // capital I with dot
        {0x00E1, GSM_TABLE_SPANISH, -1, 0x61},       // a acute
        {0x00E3, GSM_TABLE_PORTUGUESE, 0x7B, 0x7B},  // a tilde
        {0x221E, GSM_TABLE_PORTUGUESE, 0x15, -1},    // infinity
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(unicode_to_gsm[c.cp].base_codes[c.table], c.base);
        EXPECT_EQ(unicode_to_gsm[c.cp].secondary_codes[c.table], c.secondary);
        // Base index 0 is negative because these characters are not in the default alphabet.
        EXPECT_LT(unicode_to_gsm[c.cp].base_codes[0], 0);
    }
    // Outside every table.
    for (int t = 0; t < GSM_TABLE_COUNT; t++) {
        EXPECT_LT(unicode_to_gsm[0x0E2D].base_codes[t], 0);
        EXPECT_LT(unicode_to_gsm[0x0060].secondary_codes[0], 0);
    }
}

TEST(GsmTables, ReverseIndexPointsBackIntoItsTables)
{
    // Every index entry must point back to a table cell holding the same code point, and the
    // second loop checks the converse, so the index and the tables agree both ways.
    for (int cp = 0; cp < GSM_UNICODE_LIMIT; cp++) {
        for (int t = 0; t < GSM_TABLE_COUNT; t++) {
            int b = unicode_to_gsm[cp].base_codes[t];
            if (b >= 0) {
                ASSERT_EQ(locking_table(t)[b], cp) << "table " << t << " code " << b;
            }
            int s = unicode_to_gsm[cp].secondary_codes[t];
            if (s >= 0) {
                ASSERT_EQ(shift_table(t)[s], cp) << "table " << t << " code " << s;
            }
        }
    }
    // And every character of every table is found.
    for (int t = 0; t < GSM_TABLE_COUNT; t++) {
        for (int c = 0; c < 128; c++) {
            if (locking_table(t)[c] >= 0) {
                EXPECT_GE(unicode_to_gsm[locking_table(t)[c]].base_codes[t], 0);
            }
            if (shift_table(t)[c] >= 0) {
                EXPECT_GE(unicode_to_gsm[shift_table(t)[c]].secondary_codes[t], 0);
            }
        }
    }
}

TEST(GsmTables, ShapeOfTables)
{
    for (int t = 0; t < GSM_TABLE_COUNT; t++) {
        SCOPED_TRACE(t);
        for (int c = 0; c < 128; c++) {
            // Escape appears in each locking table at 0x1B and nowhere else, and never in a shift
            // table.
            EXPECT_EQ(locking_table(t)[c] == GSM_ESCAPE, c == 0x1B);
            EXPECT_NE(shift_table(t)[c], GSM_ESCAPE);
        }
        // The line feed, carriage return and escape positions of every shift table hold
        // GSM_NOCHAR.
        EXPECT_EQ(shift_table(t)[0x0A], GSM_NOCHAR);
        EXPECT_EQ(shift_table(t)[0x0D], GSM_NOCHAR);
        EXPECT_EQ(shift_table(t)[0x1B], GSM_NOCHAR);
        // Letters and digits stay where the default alphabet has them.
        for (int c = 'A'; c <= 'Z'; c++) {
            EXPECT_EQ(locking_table(t)[c], c);
        }
        for (int c = '0'; c <= '9'; c++) {
            EXPECT_EQ(locking_table(t)[c], c);
        }
        // Every shift table carries the nine default extension characters.
        for (int c = 0; c < 128; c++)
            if (gsm_to_iso88591_2[c] >= 0) {
                EXPECT_EQ(shift_table(t)[c], gsm_to_iso88591_2[c]) << c;
            }
    }
    int ext = 0;
    for (int c = 0; c < 128; c++)
        ext += gsm_to_iso88591_2[c] >= 0;
    EXPECT_EQ(ext, 9);
    EXPECT_EQ(gsm_to_unicode[0x09], 0x00C7);
}

TEST(GsmTables, Latin1Tables)
{
    EXPECT_EQ(iso88591_to_gsm[0x60], -1);
    EXPECT_EQ(iso88591_to_gsm[0x7F], -1);
    EXPECT_EQ(iso88591_to_gsm[0xE7], -1);
    // 0xA0 maps to the space code, so it cannot come back as itself; the loop below skips it.
    EXPECT_EQ(iso88591_to_gsm[0xA0], 0x20);
    EXPECT_EQ(iso88591_to_gsm['@'], 0x00);
    EXPECT_EQ(iso88591_to_gsm[0xC7], 0x09);
    EXPECT_EQ(iso88591_to_gsm['\n'], 0x0A);

    const char ext[] = "[\\]^{|}~";
    // The second code of each bracket-like character, used after the escape 27 that
    // iso88591_to_gsm gives it.
    const int ext2[] = {60, 47, 62, 20, 40, 64, 41, 61};
    for (int i = 0; i < 8; i++) {
        unsigned char b = (unsigned char)ext[i];
        EXPECT_EQ(iso88591_to_gsm[b], 27) << ext[i];
        EXPECT_EQ(iso88591_to_gsm2[b], ext2[i]) << ext[i];
        EXPECT_EQ(gsm_to_iso88591_2[ext2[i]], b);
    }
    int with2 = 0;
    for (int b = 0; b < 256; b++) {
        with2 += iso88591_to_gsm2[b] >= 0;
        int code = iso88591_to_gsm[b];
        // Every code other than escape must map back to the same byte through gsm_to_unicode.
        if (code >= 0 && code != 27 && b != 0xA0) {
            EXPECT_EQ(gsm_to_unicode[code], b) << b;
        }
        // sevenbit_to_gsm matches the Latin-1 table below 128 and gives -1 for every byte from 128
        // up.
        EXPECT_EQ(sevenbit_to_gsm[b], b < 128 ? iso88591_to_gsm[b] : -1) << b;
    }
    // Eight, one fewer than the nine extension characters, because 0x65 in the default shift table
    // is the euro (see the spot check above), which is not in Latin-1.
    EXPECT_EQ(with2, 8);
}

// ---- packing ----

TEST(GsmPack, KnownVectors)
{
    struct Case {
        std::string text;
        int align;
        std::string hex;
        int semioctets;
    } cases[] = {
        {"hello", 0, "E8329BFD06", 9},
        {"hellohello", 0, "E8329BFD4697D9EC37", 18},
        {"A", 1, "82", 2},
        {"", 0, "", 0},
        {"", 3, "00", 1},
        {std::string(8, '\x7F'), 0, "FFFFFFFFFFFFFF", 14},
        {bytes({0x1B, 0x65}), 0, "9B32", 4},  // euro: escape then 0x65
    };
    // The sizes follow the round-trip formulas. "hello" is 35 bits, so 5 octets and (0 + 35 + 3) /
    // 4 = 9 semioctets. "A" after 1 fill bit is 8 bits, giving 2 semioctets. Empty text at align 3
    // still needs one zero octet.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + "/" + std::to_string(c.align));
        Buf out;
        // The prefix shows that gsm_encode appends to the buffer rather than replacing it.
        vbuf_append(&out.v, "pre");
        EXPECT_EQ(gsm_encode(c.text.data(), &out.v, (int)c.text.size(), c.align), c.semioctets);
        EXPECT_EQ(out.str(), "pre" + c.hex);

        unsigned char raw[16];
        int n = gsm_encode2(c.text.data(), raw, (int)c.text.size(), c.align);
        Buf rawhex;
        vbuf_appendhex2(&rawhex.v, raw, n);
        EXPECT_EQ(rawhex.str(), c.hex);

        if (c.text.empty())
            continue;
        // Filled with 'x' so that comparing as a C string also proves the decoder writes a
        // terminating NUL.
        std::vector<char> dec(c.text.size() + 1, 'x');
        EXPECT_EQ(gsm_decode(c.hex.c_str(), dec.data(), (int)c.text.size(), c.align), (int)c.text.size());
        EXPECT_EQ(std::string(dec.data()), c.text);
        std::fill(dec.begin(), dec.end(), 'x');
        EXPECT_EQ(gsm_decode2(raw, dec.data(), (int)c.text.size(), c.align), (int)c.text.size());
        EXPECT_EQ(std::string(dec.data()), c.text);
    }
}

TEST(GsmPack, Bit7OfInputIsIgnored)
{
    Buf out;
    // 0x41 shifted left by the 1 fill bit is 0x82.
    gsm_encode("\xC1", &out.v, 1, 1);  // 0xC1 packs like 0x41
    EXPECT_EQ(out.str(), "82");
}

TEST(GsmPack, NullInputAppendsNothing)
{
    Buf out;
    EXPECT_EQ(gsm_encode(nullptr, &out.v, 5, 0), 0);
    // A vbuf_value_set of 0 means the buffer was not touched at all.
    EXPECT_EQ(vbuf_value_set(&out.v), 0);
}

TEST(GsmPack, EncodeRefusesMoreThanItsWorkArea)
{
    std::string text(1200, 'a');
    Buf out;
    // 1170 septets after 2 fill bits are exactly 8192 bits.
    EXPECT_EQ(gsm_encode(text.data(), &out.v, 1170, 2), 2048);
    EXPECT_EQ(vbuf_length(&out.v), 2048);

    Buf big;
    // One more fill bit or one more septet gives over 8192 bits and is refused, as is a negative
    // length; the buffer stays empty.
    EXPECT_EQ(gsm_encode(text.data(), &big.v, 1170, 3), 0);
    EXPECT_EQ(gsm_encode(text.data(), &big.v, 1171, 0), 0);
    EXPECT_EQ(gsm_encode(text.data(), &big.v, -1, 0), 0);
    EXPECT_EQ(vbuf_length(&big.v), 0);
}

TEST(GsmPack, BoundedEncodeChecksRoom)
{
    unsigned char out[5];
    memset(out, 0xEE, sizeof out);
    // The third argument is the room for octets. 5 septets need 35 bits, which is 5 octets, so
    // room 4 fails with -1 before anything is written.
    EXPECT_EQ(gsm_encode2_n("hello", out, 4, 5, 0), -1);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(gsm_encode2_n("hello", out, 5, 5, 0), 5);
    // The fifth septet starts at bit 28, so octet 4 gets its top three bits: 0x6F >> 4 = 0x06.
    EXPECT_EQ(out[4], 0x06);
}

TEST(GsmUnpack, NonPositiveLengthWritesNothing)
{
    char out[4] = {'x', 'x', 'x', 'x'};
    unsigned char raw[2] = {0xE8, 0x32};
    for (int msglen : {0, -1, -100}) {
        EXPECT_EQ(gsm_decode("E832", out, msglen, 0), 0);
        EXPECT_EQ(gsm_decode2(raw, out, msglen, 0), 0);
        EXPECT_EQ(gsm_decode_n("E832", 4, out, sizeof out, msglen, 0), 0);
        EXPECT_EQ(gsm_decode2_n(raw, 2, out, sizeof out, msglen, 0), 0);
    }
    // Not even the terminating NUL is written.
    EXPECT_EQ(out[0], 'x');
}

TEST(GsmUnpack, HexDigitsInEitherCase)
{
    char out[6];
    EXPECT_EQ(gsm_decode("e8329bfd06", out, 5, 0), 5);
    EXPECT_STREQ(out, "hello");
    EXPECT_EQ(get_octet_val("fF"), 255);
    EXPECT_EQ(get_octet_val("3a"), 0x3A);
}

TEST(GsmUnpack, HexTextStopsAtItsEnd)
{
    // Five characters announced, two octets given: only the two whole ones.
    char out[6];
    memset(out, 'x', sizeof out);
    // 16 bits hold two whole septets; a third would need bits 14 to 20.
    EXPECT_EQ(gsm_decode("E832", out, 5, 0), 2);
    EXPECT_STREQ(out, "he");
}

TEST(GsmUnpack, BoundedFormsStopAtInputAndOutput)
{
    const unsigned char raw[] = {0xE8, 0x32, 0x9B, 0xFD, 0x06};
    struct Case {
        size_t inlen, outsize;
        int msglen, align, want;
        std::string text;
    } cases[] = {
        {5, 16, 5, 0, 5, "hello"},  {5, 16, 200, 0, 5, "hello"},  // length from a PDU claims too much
        {4, 16, 5, 0, 4, "hell"},                                 // 32 bits hold four septets
        {5, 3, 5, 0, 2, "he"},                                    // room for two and the NUL
        {5, 1, 5, 0, 0, ""},        {0, 16, 5, 0, 0, ""},
        {1, 16, 5, 2, 0, ""},  // 6 bits after the fill bits: nothing whole
        {5, 16, 5, 1000000, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.inlen << "/" << c.outsize << "/" << c.msglen);
        // Four spare 'x' bytes past outsize detect any write beyond the room given.
        std::vector<char> out(c.outsize + 4, 'x');
        EXPECT_EQ(gsm_decode2_n(raw, c.inlen, out.data(), c.outsize, c.msglen, c.align), c.want);
        EXPECT_EQ(std::string(out.data()), c.text);
        EXPECT_EQ(out[c.outsize], 'x');  // nothing beyond the room

        Buf hex;
        vbuf_appendhex2(&hex.v, raw, (int)c.inlen);
        std::fill(out.begin(), out.end(), 'x');
        // The hex form takes its input length in characters, twice the octet count.
        EXPECT_EQ(gsm_decode_n(vbuf_tostring(&hex.v), 2 * c.inlen, out.data(), c.outsize, c.msglen, c.align), c.want);
        EXPECT_EQ(std::string(out.data()), c.text);
        EXPECT_EQ(out[c.outsize], 'x');
    }
    char out[4] = {'x', 'x', 'x', 'x'};
    // Zero room writes nothing, not even a NUL.
    EXPECT_EQ(gsm_decode2_n(raw, 5, out, 0, 5, 0), 0);
    EXPECT_EQ(out[0], 'x');
}

// Random GSM texts (escapes included) survive packing and unpacking at every alignment.
TEST(GsmPack, RoundTripAtEveryAlignment)
{
    // A fixed seed keeps failures reproducible.
    std::mt19937 rng(20240611);
    const std::string ext = bytes({0x14, 0x28, 0x29, 0x2F, 0x3C, 0x3D, 0x3E, 0x40, 0x65});
    for (int iter = 0; iter < 300; iter++) {
        int n = (int)(rng() % 170);
        std::string text;
        while ((int)text.size() < n) {
            // About one step in eight emits an escape followed by one of the nine extension codes.
            // A bare 0x1B is never emitted, and a pair may make the text one longer than n.
            if (rng() % 8 == 0) {
                text.push_back(0x1B);
                text.push_back(ext[rng() % ext.size()]);
            } else {
                int c = (int)(rng() % 128);
                if (c != 0x1B)
                    text.push_back((char)c);
            }
        }
        int len = (int)text.size();
        for (int align = 0; align <= 7; align++) {
            SCOPED_TRACE(testing::Message() << "iter " << iter << " align " << align);
            Buf hex;
            int semi = gsm_encode(text.data(), &hex.v, len, align);
            // Semioctets round align + 7 * len bits up to 4, and hex length rounds up to whole
            // octets. For example, len 10 at align 3 is 73 bits, giving 19 semioctets, 10 octets
            // and 20 hex digits.
            ASSERT_EQ(semi, (align + 7 * len + 3) / 4);
            ASSERT_EQ(vbuf_length(&hex.v), 2 * ((align + 7 * len + 7) / 8));

            // Octets needed are at most (7 + 7 * len + 7) / 8, which never exceeds len + 2.
            std::vector<unsigned char> raw(len + 2);
            int octets = gsm_encode2(text.data(), raw.data(), len, align);
            ASSERT_EQ(octets, (align + 7 * len + 7) / 8);
            Buf rawhex;
            vbuf_appendhex2(&rawhex.v, raw.data(), octets);
            ASSERT_EQ(rawhex.str(), hex.str());
            // Fill bits are zero.
            if (octets > 0) {
                // The low align bits of the first octet are the fill bits.
                ASSERT_EQ(raw[0] & ((1 << align) - 1), 0);
            }

            std::vector<char> back(len + 1);
            ASSERT_EQ(gsm_decode(vbuf_tostring(&hex.v), back.data(), len, align), len);
            ASSERT_EQ(std::string(back.data(), len), text);
            ASSERT_EQ(back[len], 0);
            ASSERT_EQ(gsm_decode2(raw.data(), back.data(), len, align), len);
            ASSERT_EQ(std::string(back.data(), len), text);
        }
    }
}

// ---- Latin-1 conversions ----

TEST(GsmConv, Latin1ToGsm)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a|b", bytes({0x61, 0x1B, 0x40, 0x62})},
        {"x\r\ny", bytes({0x78, 0x0A, 0x79})},
        {"\x60", "?"},
        {"\xA0@\xC7\xE7", bytes({0x20, 0x00, 0x09, '?'})},
        {"[~]", bytes({0x1B, 0x3C, 0x1B, 0x3D, 0x1B, 0x3E})},
        {"\r", ""},
    };
    // CR is dropped, so CR LF becomes one line feed and a lone CR vanishes. The backquote and 0xE7
    // have no code and become the replacement '?'.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        Buf out;
        conv_iso88591_to_gsm(c.in.data(), (int)c.in.size(), &out.v, '?');
        EXPECT_EQ(out.str(), c.out);
    }
    Buf out;
    conv_iso88591_to_gsm(nullptr, 3, &out.v, '?');
    // Null input appends nothing, leaving the buffer unset.
    EXPECT_EQ(vbuf_value_set(&out.v), 0);
}

TEST(GsmConv, SevenBitToGsm)
{
    Buf out;
    // 0xC7 becomes '?' here even though the Latin-1 table maps it, since sevenbit_to_gsm gives -1
    // for bytes from 128 up.
    conv_7bit_to_gsm("a\xC7{", 3, &out.v, '?');
    EXPECT_EQ(out.str(), bytes({0x61, '?', 0x1B, 0x28}));
}

TEST(GsmConv, GsmToLatin1)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {bytes({0x1B, 0x3C}), "["},
        {bytes({0x1B, 0x65}), "?"},
        {bytes({0x1B, 0x1B, 0x3C}), "["},
        {bytes({0x10}), "?"},
        {bytes({0x1B, 0x80, 0x3C}), "["},  // high byte skipped, escape kept
        {bytes({0x1B, 0x41, 0x3C}), "["},  // no character: still in the extension table
        {bytes({0x68, 0x09, 0x00, 0x7F}), "h\xC7@\xE0"},
        {bytes({0x1B, 0x28, 0x28}), "{("},
    };
    // An escape applies only to the next code. The euro after escape and code 0x10 have no Latin-1
    // form and become '?', and a repeated escape adds nothing.
    for (const Case &c : cases) {
        Buf out;
        conv_gsm_to_iso88591(c.in.data(), (int)c.in.size(), &out.v, '?');
        EXPECT_EQ(out.str(), c.out);
    }
}

// Latin-1 text that the default alphabet holds comes back unchanged.
TEST(GsmConv, Latin1RoundTrip)
{
    std::string mappable;
    // CR (dropped on input) and 0xA0 (turned into a space) are excluded, as they cannot come back
    // unchanged.
    for (int b = 1; b < 256; b++)
        if (iso88591_to_gsm[b] >= 0 && b != '\r' && b != 0xA0)
            mappable.push_back((char)b);
    std::mt19937 rng(7);
    for (int iter = 0; iter < 200; iter++) {
        std::string text;
        int n = (int)(rng() % 300);
        for (int i = 0; i < n; i++)
            text.push_back(mappable[rng() % mappable.size()]);
        Buf gsm, back;
        conv_iso88591_to_gsm(text.data(), (int)text.size(), &gsm.v, '?');
        // Through the packer too, as a driver would send it.
        Buf hex;
        int len = vbuf_length(&gsm.v);
        // iter % 7 gives alignments 0 to 6.
        gsm_encode(vbuf_tostring(&gsm.v), &hex.v, len, iter % 7);
        std::vector<char> codes(len + 1);
        ASSERT_EQ(gsm_decode(vbuf_tostring(&hex.v), codes.data(), len, iter % 7), len);
        // The decoded codes are converted back and must equal the original Latin-1 text.
        conv_gsm_to_iso88591(codes.data(), len, &back.v, '?');
        ASSERT_EQ(back.str(), text);
    }
}

}  // namespace
