/*
 * Tests recode, which converts text from a source charset into one of the output encodings the
 * caller allows, and reports its choice through the return code and the params it writes back.
 * utf8 builds test input from code point lists, and run fills recode_params_t and collects the
 * output. decode_gsm and decode_conv read the output back into code points so tests can check
 * round trips. The cases cover a fixed table of choices, the reported mask of possible encodings,
 * long GSM texts, national table selection, a sweep over every character the GSM index knows, and
 * a seeded random property test.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "charset.h"
#include "gsmchar.h"
#include "hux.h"
#include "testutil.h"
#include "vbuftype.h"

namespace {

// Builds the UTF-8 bytes for a list of code points by appending each through vbuf_append_utf8, so
// tests can name characters by number instead of spelling out their bytes.
std::string utf8(const std::vector<uint32_t> &cps)
{
    Buf b;
    for (uint32_t cp : cps)
        vbuf_append_utf8(&b.v, static_cast<int>(cp));
    return b.str();
}

// Short names for the bits of allowed_output_encodings; tests OR them together to say which
// outputs recode may pick.
constexpr uint32_t GSM = HUX_ENCODING_GSM_DEFAULT;
constexpr uint32_t U8 = HUX_ENCODING_UTF8;
constexpr uint32_t U16 = HUX_ENCODING_UTF16;
constexpr uint32_t L1 = HUX_ENCODING_LATIN1;
constexpr uint32_t JSON = HUX_ENCODING_UTF8_JSON;

// Keeps the params after the call as well as the code and text, because recode writes back into
// them: the mask of possible encodings and the chosen table pair (nlt_base, nlt_secondary) are
// read from here.
struct Result {
    int code;
    std::string out;
    recode_params_t params;
};

// Runs recode on in as source charset src with only the given encodings allowed; national turns on
// national tables, and lock and shift preset the table pair. Output goes into a fresh buffer, so
// each call starts empty.
Result run(const std::string &in, int src, uint32_t allowed, bool national = false, uint8_t lock = 0, uint8_t shift = 0)
{
    // Zero-initialised so any params field not set below starts as zero.
    Result r{};
    r.params.use_national_tables = national;
    r.params.locking_table = lock;
    r.params.shift_table = shift;
    r.params.allowed_output_encodings = allowed;
    Buf b;
    r.code =
        recode(reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size()), src, &b.v, &r.params);
    r.out = b.str();
    return r;
}

// Reads GSM septets back into code points with get_gsm7 under the given locking and shift tables,
// stopping at the first negative return, which marks the end of the text.
std::vector<int> decode_gsm(const std::string &s, uint8_t lock, uint8_t shift)
{
    gsm_info_t gi{};
    gi.locking_table = lock;
    gi.shift_table = shift;
    gi.msg = reinterpret_cast<const unsigned char *>(s.data());
    gi.len = static_cast<int>(s.size());
    std::vector<int> out;
    int ch;
    while ((ch = get_gsm7(&gi)) >= 0)
        out.push_back(ch);
    return out;
}

// The same read-back loop for the other converters: next is a per-character reader such as
// get_ucs2, called until it returns a negative value.
std::vector<int> decode_conv(int (*next)(conv_t *), const std::string &s)
{
    conv_t c;
    conv_init(&c, s.data(), static_cast<int>(s.size()));
    std::vector<int> out;
    int ch;
    while ((ch = next(&c)) >= 0)
        out.push_back(ch);
    return out;
}

// Each row gives input, source charset, allowed set, expected return code and expected bytes. The
// codes seen are 1 for GSM output, 3 for Latin-1, 4 for UTF-16, 32 for UTF-8 including its JSON
// form, and 0 when nothing fits. The rows fix the preference order: GSM before Latin-1 before UTF,
// UTF-16 only when it is shorter than UTF-8, and JSON escaping over plain UTF-8 when both are
// allowed.
TEST(Recode, ChoiceTable)
{
    struct {
        const char *what;
        std::string in;
        int src;
        uint32_t allowed;
        int code;
        std::string out;
    } cases[] = {
        {"latin1 abc to gsm", "abc", CHARSET_LATIN1, GSM | U8, 1, "abc"},
        {"bracket to gsm", "[", CHARSET_LATIN1, GSM, 1, bytes({0x1B, 0x3C})},
        {"cjk: utf16 smaller", utf8({0x4E2D}), CHARSET_UTF8, U8 | U16, 4, bytes({0x4E, 0x2D})},
        {"ascii: utf8 not larger", "ab", CHARSET_UTF8, U8 | U16, 32, "ab"},
        {"latin1 before utf", utf8({0xE9}), CHARSET_UTF8, L1 | U8, 3, bytes({0xE9})},
        {"gsm before latin1", utf8({0xE9}), CHARSET_UTF8, L1 | GSM, 1, bytes({0x05})},
        {"json before utf8", utf8({'"', 0xE9}), CHARSET_UTF8, U8 | JSON, 32, "\\\"\\u00E9"},
        {"utf16 alone", utf8({'a', 0x1F600}), CHARSET_UTF8, U16, 4, bytes({0, 'a', 0xD8, 0x3D, 0xDE, 0x00})},
        {"ucs2 source", bytes({0xFF, 0xFE, 0xE9, 0x00}), CHARSET_UCS2, U8, 32, bytes({0xC3, 0xA9})},
        {"gsm source", bytes({0x1B, 0x65}), CHARSET_GSM7, U8, 32, bytes({0xE2, 0x82, 0xAC})},
        {"8bit source", bytes({0xE9}), CHARSET_8BIT, U8, 32, bytes({0xC3, 0xA9})},
        {"unknown source is bytes", bytes({0xE9}), CHARSET_UNKNOWN, U16, 4, bytes({0x00, 0xE9})},
        {"nothing fits", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), CHARSET_UTF8, U16, 0, ""},
        {"latin1 stripped", utf8({'a', 0x4E2D, 0x4E2E, 'b', 0x4E2D, ' ', 'c'}), CHARSET_UTF8, L1, 3, "a b c"},
        {"gsm stripped", utf8({0x4E2D, 'a', 0x4E2D, '\n', 'b'}), CHARSET_UTF8, GSM, 1, " a\nb"},
        {"stripped trailing run", utf8({'a', 0x4E2D}), CHARSET_UTF8, GSM, 1, "a"},
        {"empty text", "", CHARSET_UTF8, GSM | U8, 1, ""},
        {"bad utf8 ends text", bytes({'a', 0xFF, 'b'}), CHARSET_UTF8, U8, 32, "a"},
        {"numeric source: nothing", "123", CHARSET_NUMERIC, U8, 32, ""},
    };
    // In the stripped rows, each run of characters that no allowed encoding holds turns into one
    // space, which merges with a neighbouring space or newline and vanishes at the end: 'a', two
    // CJK characters, 'b' gives "a b". An invalid UTF-8 byte ends the input, so 'a', 0xFF, 'b'
    // yields only "a".
    for (const auto &c : cases) {
        Result r = run(c.in, c.src, c.allowed);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

// After the call, allowed_output_encodings holds only the encodings that can carry the whole text.
// A CJK character drops GSM and Latin-1 and adds their STRIPPED bits, which mark that a lossy form
// is still possible.
TEST(Recode, ReportsPossibleEncodings)
{
    Result r = run(utf8({0x4E2D}), CHARSET_UTF8, GSM | L1 | U8 | U16);
    EXPECT_EQ(r.params.allowed_output_encodings, U8 | U16 | HUX_ENCODING_GSM_STRIPPED | HUX_ENCODING_LATIN1_STRIPPED);

    // Beyond U+10FFFF neither UTF-8 nor UTF-16 can say it.
    r = run(bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), CHARSET_UTF8, U8 | U16 | JSON);
    // With no encoding possible, recode returns 0, writes nothing and clears the mask entirely, so
    // not even JSON survives.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.params.allowed_output_encodings, 0u);
}

// The text has 5000 characters, every third one 0x3A9 and the rest the letters a to z in turn. The
// GSM output must decode back to every code point under the table pair recode reports.
TEST(Recode, LongTextSpansSections)
{
    std::vector<uint32_t> cps;
    for (int i = 0; i < 5000; i++)
        cps.push_back(i % 3 == 0 ? 0x3A9 : 'a' + i % 26);
    Result r = run(utf8(cps), CHARSET_UTF8, GSM);
    ASSERT_EQ(r.code, 1);
    // Reading back needs nlt_base and nlt_secondary from params, because the septets are only
    // meaningful under the tables recode chose.
    std::vector<int> back = decode_gsm(r.out, r.params.nlt_base, r.params.nlt_secondary);
    EXPECT_EQ(back, std::vector<int>(cps.begin(), cps.end()));
}

TEST(Recode, NationalTablesChosen)
{
    // Turkish dotless i lives only in the Turkish tables.
    Result off = run(utf8({0x131}), CHARSET_UTF8, GSM);
    EXPECT_FALSE(off.params.allowed_output_encodings & GSM);
    // GSM stays possible only with national tables on; the test expects locking table index 1 for
    // this text, and the septets decode back to the three code points.
    Result on = run(utf8({'a', 0x131, 0x11F}), CHARSET_UTF8, GSM, true);
    ASSERT_TRUE(on.params.allowed_output_encodings & GSM);
    EXPECT_EQ(on.params.nlt_base, 1);
    EXPECT_EQ(decode_gsm(on.out, on.params.nlt_base, on.params.nlt_secondary), (std::vector<int>{'a', 0x131, 0x11F}));

    // Portuguese locking for one character, Turkish shift for the other.
    Result mixed = run(utf8({0xAA, 0x11F}), CHARSET_UTF8, GSM, true);
    ASSERT_TRUE(mixed.params.allowed_output_encodings & GSM);
    EXPECT_EQ(decode_gsm(mixed.out, mixed.params.nlt_base, mixed.params.nlt_secondary),
              (std::vector<int>{0xAA, 0x11F}));
}

// Every character the index knows, alone: without national tables GSM is
// possible exactly when the default alphabet or its extension has it; with
// them whenever some table has it, and the chosen pair writes it back.
TEST(Recode, GsmMaskGapSingleCharacters)
{
    // Counts the characters tested; the final check that more than 128 were seen keeps an empty or
    // cut-short loop from passing without testing anything.
    int checked = 0;
    for (uint32_t cp = 0; cp < GSM_UNICODE_LIMIT; cp++) {
        const gsmcodes_t &g = unicode_to_gsm[cp];
        // Index 0 of base_codes and secondary_codes is the default alphabet and its extension; a
        // negative entry means that table lacks the character.
        bool in_default = g.base_codes[0] >= 0 || g.secondary_codes[0] >= 0;
        bool in_any = false;
        for (int n = 0; n < GSM_TABLE_COUNT; n++)
            in_any |= g.base_codes[n] >= 0 || g.secondary_codes[n] >= 0;
        // Characters that no table holds are skipped, since GSM cannot carry them in either mode.
        if (!in_any)
            continue;
        checked++;
        const std::string text = utf8({cp});
        for (bool national : {false, true}) {
            Result r = run(text, CHARSET_UTF8, GSM, national);
            bool possible = r.params.allowed_output_encodings & GSM;
            EXPECT_EQ(possible, national ? in_any : in_default) << std::hex << cp << " national " << national;
            if (possible) {
                EXPECT_EQ(decode_gsm(r.out, r.params.nlt_base, r.params.nlt_secondary),
                          std::vector<int>{static_cast<int>(cp)})
                    << std::hex << cp;
            }
        }
    }
    EXPECT_GT(checked, 128);
}

// The Portuguese-only feminine ordinal narrows the default masks to the
// default shift table alone, which does not hold it.
TEST(Recode, GsmMaskGapFixture)
{
    // With UTF-8 also allowed, the fallback is code 32 and the text passes through unchanged.
    Result r = run(utf8({'a', 0xAA}), CHARSET_UTF8, GSM | U8);
    EXPECT_FALSE(r.params.allowed_output_encodings & GSM);
    EXPECT_EQ(r.code, 32);
    EXPECT_EQ(r.out, utf8({'a', 0xAA}));
}

// Builds the alphabet for the random test: every code point some GSM table holds, plus six fixed
// extras, among them the last Unicode point 0x10FFFF and 0x1F600, which needs a surrogate pair in
// UTF-16. The extras let texts reach Latin-1, UTF-16 and stripping.
std::vector<uint32_t> character_pool()
{
    std::vector<uint32_t> pool;
    for (uint32_t cp = 0; cp < GSM_UNICODE_LIMIT; cp++) {
        const gsmcodes_t &g = unicode_to_gsm[cp];
        for (int n = 0; n < GSM_TABLE_COUNT; n++)
            if (g.base_codes[n] >= 0 || g.secondary_codes[n] >= 0) {
                pool.push_back(cp);
                break;
            }
    }
    for (uint32_t cp : {0x100u, 0x4E2Du, 0x1F600u, 0x10FFFFu, 0xFFu, 0x7Fu})
        pool.push_back(cp);
    return pool;
}

// Random texts through every allowed set: whatever is chosen must read back
// as the text itself, and the choice must follow the fixed order.
TEST(Recode, RoundTripProperty)
{
    const std::vector<uint32_t> pool = character_pool();
    // Mostly characters of the default alphabet, so that GSM often survives.
    std::vector<uint32_t> common;
    // cp < GSM_UNICODE_LIMIT is checked before indexing because the pool's extras may lie past the
    // table.
    for (uint32_t cp : pool)
        if (cp < GSM_UNICODE_LIMIT && unicode_to_gsm[cp].base_codes[0] >= 0)
            common.push_back(cp);
    // The fixed seed keeps the 4000 iterations reproducible, so a failure can be replayed from the
    // iteration printed by SCOPED_TRACE.
    std::mt19937 rng(12345);
    const uint32_t sets[] = {GSM, GSM | U8, GSM | U16 | U8, L1 | U8, U8 | U16, U16, JSON, GSM | L1 | U8 | U16};
    int gsm_taken = 0, national_pairs = 0;
    for (int iter = 0; iter < 4000; iter++) {
        std::vector<uint32_t> cps(1 + rng() % 12);
        for (auto &cp : cps)
            cp = rng() % 4 ? common[rng() % common.size()] : pool[rng() % pool.size()];
        const bool national = rng() % 2;
        const uint32_t allowed = sets[rng() % (sizeof sets / sizeof sets[0])];
        const std::string text = utf8(cps);
        Result r = run(text, CHARSET_UTF8, allowed, national);
        const std::vector<int> want(cps.begin(), cps.end());
        const uint32_t possible = r.params.allowed_output_encodings;
        SCOPED_TRACE(testing::Message() << "iter " << iter << " allowed " << allowed << " national " << national);

        bool all_latin1 = true;
        for (uint32_t cp : cps)
            all_latin1 &= cp < 256;
        // Latin-1 stays possible exactly when every code point is below 256.
        if (allowed & L1) {
            EXPECT_EQ(bool(possible & L1), all_latin1);
        }

        switch (r.code) {
        // A GSM result is either exact, and must then decode back under the reported tables, or
        // stripped, which needs the STRIPPED bit in the mask.
        case CHARSET_GSM7:
            if (possible & GSM) {
                gsm_taken++;
                national_pairs += r.params.nlt_base || r.params.nlt_secondary;
                EXPECT_EQ(decode_gsm(r.out, r.params.nlt_base, r.params.nlt_secondary), want);
            } else {
                EXPECT_TRUE(possible & HUX_ENCODING_GSM_STRIPPED);
            }
            break;
        // Latin-1 output is chosen only when GSM is impossible, and each output byte equals its
        // code point.
        case CHARSET_LATIN1: {
            ASSERT_TRUE(possible & L1);
            EXPECT_FALSE(possible & GSM);
            EXPECT_EQ(r.out, std::string(cps.begin(), cps.end()));
            break;
        }
        // UTF-16 is picked only when nothing narrower fits. When UTF-8 was also possible, the
        // UTF-16 output must be strictly shorter than the UTF-8 input.
        case CHARSET_UCS2:
            EXPECT_FALSE(possible & (GSM | L1 | JSON));
            EXPECT_EQ(decode_conv(get_ucs2, r.out), want);
            if (possible & U8) {
                EXPECT_LT(r.out.size(), text.size());
            }
            break;
        // UTF-8 output is the input unchanged unless JSON escaping applied. When UTF-16 was also
        // possible, a separate UTF-16-only run confirms it would not have been shorter.
        case CHARSET_UTF8:
            EXPECT_FALSE(possible & (GSM | L1));
            if (allowed & JSON)
                break;
            EXPECT_EQ(r.out, text);
            if (possible & U16) {
                Result u16 = run(text, CHARSET_UTF8, U16);
                EXPECT_GE(u16.out.size(), text.size());
            }
            break;
        default: ADD_FAILURE() << "result " << r.code;
        }
    }
    // Keeps the random mix from drifting away from GSM: the GSM branch and national table pairs
    // must each occur often enough to be tested.
    EXPECT_GT(gsm_taken, 100);
    EXPECT_GT(national_pairs, 10);
}

}  // namespace
