// Rotation values N[unit][:M] and their unit tables.
#include <gtest/gtest.h>

#include "confutils.h"
#include "log.h"
#include "testutil.h"
#include "zuvdir.h"

#include <filesystem>

namespace {

// One table row: the expected return code, the two values, how many values were given, and the
// unit letter (0 for none).
struct Case {
    const char *text;
    int rc;
    off_t first;
    off_t second;
    int nvals;
    char unit;
};

TEST(RotationValues, EdgeList)
{
    // The rows pin down the grammar. Leading blanks are allowed, and so are trailing blanks after
    // a unit letter. Blanks may surround the colon, as in "2G : 3", but not stand between a number
    // and its unit ("10 m"). A lone "0 " fails, and "5:1 " fails too. "5:" counts as two values
    // with the second 0. Zero may not take a unit ("0h"). The second value passes at 2147483649
    // and fails at 2147483650. The first value fails one above INT64_MAX.
    const Case cases[] = {
        {"1d", 0, 1, 0, 1, 'd'},
        {"10m:5", 0, 10, 5, 2, 'm'},
        {" 7", 0, 7, 0, 1, 0},
        {"0", 0, 0, 0, 1, 0},
        {"", 0, 0, 0, 1, 0},
        {"5:", 0, 5, 0, 2, 0},
        {"5x", 0, 5, 0, 1, 'x'},
        {"2 :3", 0, 2, 3, 2, 0},
        {"2G : 3", 0, 2, 3, 2, 'G'},
        {"3h  ", 0, 3, 0, 1, 'h'},
        {"1:2147483649", 0, 1, 2147483649, 2, 0},
        {"1:2147483650", -1, 0, 0, 0, 0},
        {"1:21474836490", -1, 0, 0, 0, 0},
        {"9223372036854775807", 0, INT64_MAX, 0, 1, 0},
        {"9223372036854775808", -1, 0, 0, 0, 0},
        {"99999999999999999999k:1", -1, 0, 0, 0, 0},
        {"0h", -1, 0, 0, 0, 0},
        {"0 ", -1, 0, 0, 0, 0},
        {"10 m", -1, 0, 0, 0, 0},
        {"1dd", -1, 0, 0, 0, 0},
        {":5", -1, 0, 0, 0, 0},
        {"5::1", -1, 0, 0, 0, 0},
        {"5:1 ", -1, 0, 0, 0, 0},
        {"5:x", -1, 0, 0, 0, 0},
        {"-5", -1, 0, 0, 0, 0},
        {"5-", -1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Buf text;
        vbuf_append(&text.v, c.text);
        // The outputs are preset to sentinels so that a failing parse can be shown to leave nvals
        // and unit untouched.
        off_t vals[2] = {-1, -1};
        int nvals = -7;
        char unit = '?';
        EXPECT_EQ(dynconf_parse_rotate_values("ROTATELOGS", &text.v, vals, &nvals, &unit), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(vals[0], c.first);
            EXPECT_EQ(vals[1], c.second);
            EXPECT_EQ(nvals, c.nvals);
            EXPECT_EQ(unit, c.unit);
        } else {
            EXPECT_EQ(nvals, -7);
            EXPECT_EQ(unit, '?');
        }
    }
}

TEST(RotationValues, SyntaxErrorMarksTheOffendingCharacter)
{
    char tmpl[] = "/tmp/rotationXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // zuvdir points at a fresh directory and logstdout is set, so the log lines appear on the
    // captured stdout.
    zuvdir = tmpl;
    logserver_alloc();
    logstdout = 1;
    Buf text;
    vbuf_append(&text.v, "10 m");
    off_t vals[2];
    int nvals = 0;
    char unit = 0;
    testing::internal::CaptureStdout();
    // The message quotes the text with *** inserted right before the offending character: "10
    // ***m".
    EXPECT_EQ(dynconf_parse_rotate_values("ROTATELOGS", &text.v, vals, &nvals, &unit), -1);
    // An unknown time unit gives 1 and logs a line naming it.
    EXPECT_EQ(dynconf_time_unit('q'), 1);
    std::string out = testing::internal::GetCapturedStdout();
    logstdout = 0;
    logserver_free();
    zuvdir = nullptr;
    std::filesystem::remove_all(tmpl);
    EXPECT_NE(out.find("dynconf_parse_rotate_values: Syntax error in ROTATELOGS: 10 ***m\n"), std::string::npos) << out;
    EXPECT_NE(out.find("dynconf_time_unit: unknown unit 'q'\n"), std::string::npos) << out;
}

// Time units s, m, h, d and w give seconds, and size units k, m and g give bytes; both tables
// ignore case. 'm' is minutes in one table and mebibytes in the other, and 0 or an unknown letter
// gives 1 in both.
TEST(RotationValues, UnitTables)
{
    const struct {
        char unit;
        int secs;
        off_t bytes;
    } cases[] = {
        {0, 1, 1},          {'s', 1, 1},    {'S', 1, 1},          {'m', 60, 1048576},
        {'M', 60, 1048576}, {'h', 3600, 1}, {'d', 86400, 1},      {'w', 604800, 1},
        {'k', 1, 1024},     {'K', 1, 1024}, {'g', 1, 1073741824}, {'G', 1, 1073741824},
        {'x', 1, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dynconf_time_unit(c.unit), c.secs) << c.unit;
        EXPECT_EQ(dynconf_size_unit(c.unit), c.bytes) << c.unit;
    }
}

TEST(RotationValues, NullTextReadsAsEmpty)
{
    off_t vals[2] = {9, 9};
    int nvals = 0;
    char unit = 1;
    // NULL name and text parse like the empty string: one value, 0, and no unit.
    EXPECT_EQ(dynconf_parse_rotate_values(nullptr, nullptr, vals, &nvals, &unit), 0);
    EXPECT_EQ(nvals, 1);
    EXPECT_EQ(vals[0], 0);
    EXPECT_EQ(unit, 0);
}

}  // namespace
