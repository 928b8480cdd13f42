/*
 * Tests a line-oriented config reader. It opens a file named by a slice, resolves relative names
 * below the directory held in the global zuvdir, and hands each kept line to a callback. The
 * ConfigReaderTest fixture makes a fresh temporary directory for each test and points zuvdir at
 * it, so every relative name lands there; TearDown restores the previous pointer before deleting
 * the tree. Seen is the callback context: both callbacks append what they receive, and
 * collect_with_row can return a chosen code on one row to show that reading stops and the code is
 * passed back. The tests cover comments, blanks, flags, errors, name resolution and init.
 */
#include "configreader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "zuvdir.h"

namespace {

namespace fs = std::filesystem;

// Wraps the string's bytes without copying, so the slice is valid only while s lives unchanged;
// its length is the string size, not a NUL position.
slice_t slice_of(const std::string &s) { return slice_t{static_cast<uint32_t>(s.size()), s.data()}; }

struct Seen {
    std::vector<std::pair<int, std::string>> lines;
    // Rows count from 1, so the default of 0 means the callback never fails.
    int fail_on_row = 0;
    int fail_with = 0;
};

int collect_with_row(void *config, vbuf_t *line, int row)
{
    auto *seen = static_cast<Seen *>(config);
    // The buffer's NUL must sit right after its content.
    EXPECT_EQ(strlen(line->ptr), line->len);
    seen->lines.emplace_back(row, std::string(line->ptr, line->len));
    // Returning fail_with (42 in the failure test) on the chosen row makes the reader stop and
    // return that value.
    return row == seen->fail_on_row ? seen->fail_with : 0;
}

// Callback for the form without row numbers; it stores 0 as the row so its output compares against
// the same pair vector.
int collect(void *config, vbuf_t *line)
{
    static_cast<Seen *>(config)->lines.emplace_back(0, std::string(line->ptr, line->len));
    return 0;
}

// A temporary home directory in zuvdir for each test.
class ConfigReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/configreader_test.XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the path of the created
        // directory.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        saved_zuvdir_ = zuvdir;
        // zuvdir points into home_'s buffer, so home_ must not be modified or destroyed before
        // TearDown restores the old value.
        zuvdir = home_.data();
    }
    void TearDown() override
    {
        zuvdir = saved_zuvdir_;
        fs::remove_all(home_);
    }
    std::string write(const std::string &name, const std::string &content)
    {
        const std::string path = home_ + "/" + name;
        // Binary mode keeps the "\r" of the sample intact on every platform, so the reader itself
        // must strip it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string home_;
    char *saved_zuvdir_ = nullptr;
};

// 5000 characters, longer than a small fixed line buffer, so the tests show that long lines arrive
// whole.
const std::string long_value(5000, 'v');

// The trailing comments give the row number each physical line is reported with.
const std::string sample = "# header comment\n"         // 1
                           "\n"                         // 2
                           "HOST=x # comment\n"         // 3
                           "  indented = kept  \t\r\n"  // 4
                           "   \t\n"                    // 5
                           "URL=http://h/p#frag\n"      // 6
                           "LONG=" +
                           long_value + "\n" +           // 7
                           "#\n"                         // 8
                           "last line without feed   ";  // 9

TEST_F(ConfigReaderTest, CommentsBlanksAndRows)
{
    write("zuv.cfg", sample);
    config_reader_t reader{};
    config_reader_init_with_row(&reader, collect_with_row, 0);
    Seen seen;
    ASSERT_EQ(config_reader_read(&reader, slice_of("zuv.cfg"), &seen), 0);
    // Rows 1, 2, 5 and 8 are absent because comment-only, blank and whitespace-only lines are
    // skipped. Trailing blanks, tabs and CR are trimmed while leading blanks stay, and the
    // unterminated last line is still delivered.
    const std::vector<std::pair<int, std::string>> want = {
        {3, "HOST=x"},
        {4, "  indented = kept"},
        {6, "URL=http://h/p"},  // no quoting: any "#" starts a comment
        {7, "LONG=" + long_value},
        {9, "last line without feed"},
    };
    EXPECT_EQ(seen.lines, want);
}

TEST_F(ConfigReaderTest, KeepHashPassesCommentsThrough)
{
    write("zuv.cfg", sample);
    config_reader_t reader{};
    config_reader_init_with_row(&reader, collect_with_row, CONFIG_READER_KEEP_HASH);
    Seen seen;
    ASSERT_EQ(config_reader_read(&reader, slice_of("zuv.cfg"), &seen), 0);
    // With KEEP_HASH, comment lines and text after "#" pass through, yet blank rows 2 and 5 are
    // still dropped and trailing whitespace is still trimmed.
    const std::vector<std::pair<int, std::string>> want = {
        {1, "# header comment"},       {3, "HOST=x # comment"},   {4, "  indented = kept"},
        {6, "URL=http://h/p#frag"},    {7, "LONG=" + long_value}, {8, "#"},
        {9, "last line without feed"},
    };
    EXPECT_EQ(seen.lines, want);
}

TEST_F(ConfigReaderTest, CallbackFailureStopsAndIsReported)
{
    std::string content;
    for (int i = 1; i <= 9; i++)
        content += "KEY" + std::to_string(i) + "=v\n";
    const std::string path = write("fail.cfg", content);
    config_reader_t reader{};
    config_reader_init_with_row(&reader, collect_with_row, 0);
    Seen seen;
    seen.fail_on_row = 7;
    seen.fail_with = 42;

    testing::internal::CaptureStderr();
    // Rows 8 and 9 are never read; the message names the row, the full path built from zuvdir, and
    // the line text.
    EXPECT_EQ(config_reader_read(&reader, slice_of("fail.cfg"), &seen), 42);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "config_reader_read: Parse failed on row 7 in file " + path + ": `KEY7=v'\n");
    ASSERT_EQ(seen.lines.size(), 7u);
    EXPECT_EQ(seen.lines.back().first, 7);
}

TEST_F(ConfigReaderTest, MissingFile)
{
    config_reader_t reader{};
    config_reader_init_with_row(&reader, collect_with_row, 0);
    Seen seen;
    // A missing file gives -1 by default and 0 with CONFIG_READER_MISSING_OK; nothing reaches the
    // callback either way.
    EXPECT_EQ(config_reader_read(&reader, slice_of("absent.cfg"), &seen), -1);
    config_reader_init_with_row(&reader, collect_with_row, CONFIG_READER_MISSING_OK);
    EXPECT_EQ(config_reader_read(&reader, slice_of("absent.cfg"), &seen), 0);
    EXPECT_EQ(config_read(slice_of("/nonexistent/dir/x.cfg"), &seen, collect), -1);
    EXPECT_TRUE(seen.lines.empty());
}

TEST_F(ConfigReaderTest, RelativeNamesLieBelowHomeAbsoluteNamesDoNot)
{
    write("rel.cfg", "FROM=home\n");
    fs::create_directory(home_ + "/sub");
    write("sub/nested.cfg", "FROM=nested\n");

    // The same name relative to the working directory must not be read.
    char other_tmpl[] = "/tmp/configreader_other.XXXXXX";
    ASSERT_NE(mkdtemp(other_tmpl), nullptr);
    const std::string other = other_tmpl;
    std::ofstream(other + "/rel.cfg") << "FROM=cwd\n";
    std::ofstream(other + "/abs.cfg") << "FROM=absolute\n";
    const fs::path cwd = fs::current_path();
    // Switching the working directory to one that holds rel.cfg and abs.cfg shows which directory
    // the reader really uses.
    fs::current_path(other);

    Seen seen;
    EXPECT_EQ(config_read(slice_of("rel.cfg"), &seen, collect), 0);
    EXPECT_EQ(config_read(slice_of("sub/nested.cfg"), &seen, collect), 0);
    EXPECT_EQ(config_read(slice_of(other + "/abs.cfg"), &seen, collect), 0);
    // abs.cfg exists only in the working directory, so the relative lookup below zuvdir fails.
    EXPECT_EQ(config_read(slice_of("abs.cfg"), &seen, collect), -1);

    fs::current_path(cwd);
    fs::remove_all(other);
    const std::vector<std::pair<int, std::string>> want = {{0, "FROM=home"}, {0, "FROM=nested"}, {0, "FROM=absolute"}};
    EXPECT_EQ(seen.lines, want);
}

TEST_F(ConfigReaderTest, NameIsTakenFromTheSliceOnly)
{
    write("a.cfg", "A=1\n");
    const std::string text = "a.cfgXYZ";
    Seen seen;
    // Length 5 covers only "a.cfg"; the trailing "XYZ" must not become part of the file name.
    EXPECT_EQ(config_read(slice_t{5, text.data()}, &seen, collect), 0);
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0].second, "A=1");
}

TEST_F(ConfigReaderTest, EmptyNameOrNoReaderDoNothing)
{
    Seen seen;
    config_reader_t reader{};
    config_reader_init_with_row(&reader, collect_with_row, 0);
    // An empty name or a null reader returns 0 without reading anything or calling the callback.
    EXPECT_EQ(config_reader_read(&reader, slice_t{0, nullptr}, &seen), 0);
    EXPECT_EQ(config_reader_read(nullptr, slice_of("x.cfg"), &seen), 0);
    EXPECT_TRUE(seen.lines.empty());
}

TEST_F(ConfigReaderTest, InitSetsExactlyOneCallback)
{
    config_reader_t reader{};
    config_reader_init_with_row(&reader, collect_with_row, 3);
    // Each init form sets its own callback and clears the other, so exactly one is non-null
    // afterwards; flags are replaced, not merged.
    config_reader_init(&reader, collect, 1);
    EXPECT_EQ(reader.flags, 1);
    EXPECT_EQ(reader.linereader, collect);
    EXPECT_EQ(reader.linereader_with_row, nullptr);
    config_reader_init_with_row(&reader, collect_with_row, 2);
    EXPECT_EQ(reader.flags, 2);
    EXPECT_EQ(reader.linereader, nullptr);
    EXPECT_EQ(reader.linereader_with_row, collect_with_row);
}

}  // namespace
