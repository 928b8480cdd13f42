// Batch lines split into recipient and message, and the exit status of a
// result.
#include <gtest/gtest.h>

#include <string>

#include "batchline.h"
#include "matcher.h"
#include "zuvsend.h"

namespace {

// One line with the split it must give; recipient and message stay empty for every kind but
// BATCHLINE_MESSAGE.
struct LineCase {
    std::string line;
    batchline_result_t kind;
    std::string recipient;
    std::string message;
};

TEST(Batchline, SplitsWordAndRest)
{
    // The recipient is the first word, and the message is everything after the run of blanks,
    // trailing blanks and a final \r included; a line starting with a blank, or one with no
    // message, is an error.
    const LineCase cases[] = {
        {"111 hello", BATCHLINE_MESSAGE, "111", "hello"},
        {"r   hello world", BATCHLINE_MESSAGE, "r", "hello world"},
        {"r\thello  ", BATCHLINE_MESSAGE, "r", "hello  "},
        {"r x\r", BATCHLINE_MESSAGE, "r", "x\r"},
        {std::string("a\0b c\0", 6), BATCHLINE_MESSAGE, std::string("a\0b", 3), std::string("c\0", 2)},
        {"r \x03", BATCHLINE_MESSAGE, "r", "\x03"},
        // Nothing after the blanks: the last blank is the text.
        {"r  ", BATCHLINE_MESSAGE, "r", " "},
        {"r \t\r", BATCHLINE_MESSAGE, "r", "\r"},
        // "." stops at a line feed, which no line from the file holds.
        {"r a\nb", BATCHLINE_MESSAGE, "r", "a"},
        {"r \t\n", BATCHLINE_MESSAGE, "r", "\t"},
        {"r \n\n", BATCHLINE_ERROR, "", ""},
        {"   ", BATCHLINE_BLANK, "", ""},
        {"\t \r", BATCHLINE_BLANK, "", ""},
        {"", BATCHLINE_ERROR, "", ""},
        {"lonely", BATCHLINE_ERROR, "", ""},
        {"lonely ", BATCHLINE_ERROR, "", ""},
        {" r x", BATCHLINE_ERROR, "", ""},
    };
    for (const auto &c : cases) {
        // Both slices point into c.line, which outlives the comparisons below.
        slice_t to, text;
        batchline_result_t kind = batchline_parse(c.line.data(), c.line.size(), &to, &text);
        EXPECT_EQ(kind, c.kind) << c.line;
        EXPECT_EQ(std::string(to.ptr, to.len), c.recipient) << c.line;
        EXPECT_EQ(std::string(text.ptr, text.len), c.message) << c.line;
    }
}

// The word-and-rest pattern itself, as the split must answer.
class BatchlineAsPattern : public ::testing::Test {
protected:
    // The same word-and-rest split, as a regular expression, is the reference for each line.
    void SetUp() override { ASSERT_EQ(matcher_init(&matcher, REGEXP_MATCHER_WORD_REST), 0); }
    void TearDown() override { matcher_destroy(&matcher); }

    // A match with both groups (rc of 3 or more) means a message made of groups 1 and 2, a match
    // without them means a blank line, and no match means an error. Assertions stop at the first
    // line where batchline_parse differs.
    void expect_same(const std::string &line)
    {
        batchline_result_t want = BATCHLINE_ERROR;
        std::string want_to, want_text;
        int rc = matcher_match_slice(&matcher, slice_t{static_cast<uint32_t>(line.size()), line.data()});
        if (rc >= 3) {
            want = BATCHLINE_MESSAGE;
            want_to = std::string(vbuf_notnull(matcher_result_vbuf(&matcher, 1)),
                                  static_cast<size_t>(vbuf_length(matcher_result_vbuf(&matcher, 1))));
            want_text = std::string(vbuf_notnull(matcher_result_vbuf(&matcher, 2)),
                                    static_cast<size_t>(vbuf_length(matcher_result_vbuf(&matcher, 2))));
        } else if (rc >= 0) {
            want = BATCHLINE_BLANK;
        }
        slice_t to, text;
        batchline_result_t kind = batchline_parse(line.data(), line.size(), &to, &text);
        ASSERT_EQ(kind, want) << testing::PrintToString(line);
        ASSERT_EQ(std::string(to.ptr, to.len), want_to) << testing::PrintToString(line);
        ASSERT_EQ(std::string(text.ptr, text.len), want_text) << testing::PrintToString(line);
    }

    regexp_matcher_t matcher;
};

TEST_F(BatchlineAsPattern, EveryShortLineOverBlanksAndTheirNeighbours)
{
    // The bytes on either side of each blank class, and the high bytes that
    // other locales count as blanks.
    const std::string alphabet("a \t\n\v\r\0\x08\x0e\x85\xa0", 11);
    std::string line;
    // Every line of length 0 to 5 over the alphabet: 1 + 11 + 121 + 1331 + 14641 + 161051 = 177156
    // lines.
    for (size_t len = 0; len <= 5; len++) {
        size_t count = 1;
        for (size_t i = 0; i < len; i++)
            count *= alphabet.size();
        for (size_t n = 0; n < count; n++) {
            line.clear();
            // n is written in base 11, lowest digit first: n = 13 at length 2 gives digits 2 and
            // 1, the line "\t ".
            for (size_t i = 0, v = n; i < len; i++, v /= alphabet.size())
                line += alphabet[v % alphabet.size()];
            expect_same(line);
            // The first mismatch ends the test instead of repeating over thousands of lines.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(BatchlineAsPattern, EveryByteInEachPlace)
{
    for (int b = 0; b < 256; b++) {
        const std::string c(1, static_cast<char>(b));
        // Each byte value as the whole line, inside a word, after a leading blank, as the message,
        // after two blanks, and inside the message.
        for (const std::string &line :
             {c, "a" + c + "z", c + "a z", "a " + c, "a  " + c, "a" + c + c, "a z" + c, "a " + c + " z"}) {
            expect_same(line);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(BatchlineAsPattern, LongLines)
{
    const std::string big(1 << 20, 'w');
    const std::string blanks(1 << 20, ' ');
    // Lines of 1 MiB, with long runs of letters, blanks or line feeds.
    for (const std::string &line : {big, big + " " + big, "r" + blanks, "r" + blanks + "\n", blanks,
                                    "r " + std::string(1 << 20, '\n'), "r" + blanks + big}) {
        expect_same(line);
        if (HasFatalFailure())
            return;
    }
}

TEST(ZuvsendExitStatus, NegativeResultsAndEightBits)
{
    // 0 to 255 stay as they are, -1 gives 101, and every other value checked, negative or above
    // 255, gives 255.
    const std::pair<long, int> cases[] = {
        {0, 0},     {8, 8},      {255, 255},          {-1, 101},          {-155, 255},
        {256, 255}, {-156, 255}, {-2147483648L, 255}, {2147483647L, 255},
    };
    for (auto [r, status] : cases)
        EXPECT_EQ(zuvsend_exit_status(r), status) << r;
}

}  // namespace
