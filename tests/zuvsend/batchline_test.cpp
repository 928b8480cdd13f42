// Batch lines split into recipient and message, and the exit status of a
// result.
#include <gtest/gtest.h>

#include <string>

#include "batchline.h"
#include "zuvsend.h"

namespace {

struct LineCase {
    std::string line;
    batchline_result_t kind;
    std::string recipient;
    std::string message;
};

TEST(Batchline, SplitsWordAndRest)
{
    const LineCase cases[] = {
        {"111 hello", BATCHLINE_MESSAGE, "111", "hello"},
        {"r   hello world", BATCHLINE_MESSAGE, "r", "hello world"},
        {"r\thello  ", BATCHLINE_MESSAGE, "r", "hello  "},
        {"r x\r", BATCHLINE_MESSAGE, "r", "x\r"},
        {std::string("a\0b c\0", 6), BATCHLINE_MESSAGE, std::string("a\0b", 3), std::string("c\0", 2)},
        {"r \x03", BATCHLINE_MESSAGE, "r", "\x03"},
        {"   ", BATCHLINE_BLANK, "", ""},
        {"\t \r", BATCHLINE_BLANK, "", ""},
        {"", BATCHLINE_ERROR, "", ""},
        {"lonely", BATCHLINE_ERROR, "", ""},
        {"lonely ", BATCHLINE_ERROR, "", ""},
        {" r x", BATCHLINE_ERROR, "", ""},
    };
    regexp_matcher_t matcher;
    ASSERT_EQ(batchline_init(&matcher), 0);
    for (const auto &c : cases) {
        slice_t to, text;
        batchline_result_t kind = batchline_parse(&matcher, c.line.data(), c.line.size(), &to, &text);
        EXPECT_EQ(kind, c.kind) << c.line;
        EXPECT_EQ(std::string(to.ptr, to.len), c.recipient) << c.line;
        EXPECT_EQ(std::string(text.ptr, text.len), c.message) << c.line;
    }
    matcher_destroy(&matcher);
}

TEST(ZuvsendExitStatus, NegativeResultsAndEightBits)
{
    const std::pair<long, int> cases[] = {
        {0, 0},     {8, 8},      {255, 255},          {-1, 101},          {-155, 255},
        {256, 255}, {-156, 255}, {-2147483648L, 255}, {2147483647L, 255},
    };
    for (auto [r, status] : cases)
        EXPECT_EQ(zuvsend_exit_status(r), status) << r;
}

}  // namespace
