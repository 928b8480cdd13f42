// The hand-made walk of the configuration line pattern against PCRE2 running
// the pattern itself (with a match limit high enough for every line here).
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "dynconf3.h"
#include "pcre2util.h"

namespace {

// Compiles `DC3_LINE_PATTERN` with PCRE2 for each test and checks that `dc3_match_line` returns
// the same code and the same start and end for every capture group. `compare` feeds one line to
// both matchers and gives an empty string when they agree, or a description of the first
// difference. The tests run it over hand-picked line shapes, 300000 seeded random short lines, and
// very long values.
class LinePattern : public ::testing::Test {
protected:
    pcre2_code *code = nullptr;
    pcre2_match_data *md = nullptr;
    pcre2_match_context *mc = nullptr;

    void SetUp() override
    {
        int err = 0;
        PCRE2_SIZE off = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(DC3_LINE_PATTERN), PCRE2_ZERO_TERMINATED, 0, &err, &off,
                             nullptr);
        ASSERT_NE(code, nullptr);
        // Room for 30 offset pairs. PCRE2 returns 0 when the vector is too small, which would then
        // show up as a return-code mismatch.
        md = pcre2_match_data_create(30, nullptr);
        mc = pcre2_match_context_create(nullptr);
        // Limits are raised to the maximum so that PCRE2 does not give up with a limit error on
        // the 4096-character or 2000-space lines, which the hand matcher would not.
        pcre2_set_match_limit(mc, 0xFFFFFFFFu);
        pcre2_set_depth_limit(mc, 0xFFFFFFFFu);
    }
    void TearDown() override
    {
        pcre2_match_context_free(mc);
        matcher_free_match_data_ptr(&md);
        matcher_pcre2_code_free_ptr(&code);
    }

    // Empty when both agree, else what differs.
    std::string compare(const std::string &line)
    {
        // Anchored so that PCRE2 only matches from offset 0, just as the line matcher walks from
        // the first byte.
        int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, PCRE2_ANCHORED, md, mc);
        dc3_line_match_t m;
        int mine = dc3_match_line(line.data(), line.size(), &m);
        if (rc != mine)
            return "rc " + std::to_string(rc) + " vs " + std::to_string(mine);
        const PCRE2_SIZE *o = pcre2_get_ovector_pointer(md);
        for (int g = 0; g < DC3_LINE_GROUPS; g++) {
            // Groups at or past `rc`, or reported unset, count as `DC3_UNSET`, so the hand matcher
            // must mark them the same way. For example, with rc 2 only groups 0 and 1 are read
            // from the vector.
            size_t s = g < rc && o[2 * g] != PCRE2_UNSET ? o[2 * g] : DC3_UNSET;
            size_t e = g < rc && o[2 * g + 1] != PCRE2_UNSET ? o[2 * g + 1] : DC3_UNSET;
            if (s != m.start[g] || e != m.end[g])
                return "group " + std::to_string(g) + ": " + std::to_string(s) + "-" + std::to_string(e) + " vs " +
                       std::to_string(m.start[g]) + "-" + std::to_string(m.end[g]);
        }
        return "";
    }
};

TEST_F(LinePattern, AgreesWithPcre2OnEveryShape)
{
    const char *lines[] = {
        "",
        "#",
        "# note",
        ">",
        "> # x",
        ">  #x\n#y",
        ">x",
        " # note",
        "  # note",
        "\t\v# note",
        "KEY",
        "KEY=",
        "KEY=v",
        "KEY = v",
        "KEY=value   # note",
        "KEY=a#b",
        "KEY=a # b # c",
        "KEY=a # b #c d",
        "KEY # note",
        "KEY   # note",
        "K #a #b",
        "A b # c = d",
        "A=  # x",
        "A= # x",
        "A=b\n # c",
        "A=b \n# c",
        "A=b\nc # d",
        "A\n # c=d",
        "=x",
        "==",
        "CONNECTOR smsc1 <",
        "CONNECTOR smsc1<",
        "CONNECTOR  a<  <  # c",
        "CONNECTOR a\n<",
        "CONNECTORx a <",
        "ConNECTOR a <",
        "A a < #",
        "A a <#",
        "AB = CD < # x",
    };
    for (const char *l : lines)
        EXPECT_EQ(compare(l), "") << "[" << l << "]";
    // Explicit lengths keep the embedded NUL and the bytes after it, so both matchers must treat
    // NUL as an ordinary character.
    EXPECT_EQ(compare(std::string("K=\0v # c", 8)), "");
    EXPECT_EQ(compare(std::string("K\0 # c", 6)), "");
}

// Short lines over an alphabet of the pattern's special characters cover
// every alternative and every backtracking order.
TEST_F(LinePattern, AgreesWithPcre2OnRandomLines)
{
    // `sizeof alphabet - 1` leaves out the terminating NUL. Newline, tab and \x01 test how the
    // character classes handle whitespace and control bytes.
    const char alphabet[] = "AB=#> \t\n<xa_0\x01";
    // A fixed seed makes the same 300000 lines every run, so a failing line can be reproduced.
    std::mt19937 rng(20261030);
    for (int i = 0; i < 300000; i++) {
        std::string line;
        int n = static_cast<int>(rng() % 24);
        for (int j = 0; j < n; j++)
            line += alphabet[rng() % (sizeof alphabet - 1)];
        std::string diff = compare(line);
        ASSERT_EQ(diff, "") << "[" << line << "]";
    }
}

TEST_F(LinePattern, LongValuesWithAndWithoutComments)
{
    const std::string value(4096, 'v');
    // Long runs test backtracking over a value, over trailing comments and over 2000 spaces before
    // a bare '#'.
    for (const std::string &line : {"KEY=" + value, "KEY=" + value + " # c", "KEY=" + value + " x  #y #z",
                                    value + "  # c", "KEY=" + std::string(2000, ' ') + "#"}) {
        EXPECT_EQ(compare(line), "");
    }
}

}  // namespace
