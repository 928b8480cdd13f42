#include "pdusource.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "pdulog_gen.h"
#include "pdulog_unopenable.h"

namespace {

std::vector<std::string> read_all(logfile_t *lf)
{
    std::vector<std::string> out;
    vbuf_t line;
    vbuf_init0(&line);
    int n;
    while ((n = logfile_readline(lf, &line)) >= 0)
        out.emplace_back(line.ptr ? line.ptr : "", n);
    vbuf_freeptr(&line);
    return out;
}

struct Sources {
    pbuf_t p;
    Sources() { pbuf_init(&p, 4, 4, logfile_free); }
    ~Sources() { pbuf_destroy(&p); }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (int i = 0; i < pbuf_size(&p); i++)
            out.push_back(static_cast<logfile_t *>(pbuf_getat(&p, i))->name.ptr);
        return out;
    }
};

TEST(PduSource, RotatedCopiesOldestFirst)
{
    pdulog_home_t home;
    pdulog_write(home.log("pdu.a"), {"base"}, 300);
    pdulog_write(home.log("pdu.a.1"), {"one-1", "one-2"}, 200);
    pdulog_write(home.log("pdu.a.3"), {"three"}, 100);
    logfile_t *lf = logfile_create2(home.log("pdu.a").c_str(), 9);
    EXPECT_EQ(read_all(lf), (std::vector<std::string>{"three", "one-1", "one-2", "base"}));
    EXPECT_EQ(logfile_readline(lf, nullptr), -1);  // stays exhausted
    logfile_free(lf);

    // A single source is its file only; a smaller suffix skips older copies.
    lf = logfile_create_single(home.log("pdu.a").c_str());
    EXPECT_EQ(read_all(lf), (std::vector<std::string>{"base"}));
    logfile_free(lf);
    lf = logfile_create2(home.log("pdu.a").c_str(), 2);
    EXPECT_EQ(read_all(lf), (std::vector<std::string>{"one-1", "one-2", "base"}));
    logfile_free(lf);
}

TEST(PduSource, MissingFiles)
{
    pdulog_home_t home;
    pdulog_write(home.log("pdu.a.2"), {"two"}, 100);
    logfile_t *lf = logfile_create2(home.log("pdu.a").c_str(), 9);
    EXPECT_EQ(read_all(lf), (std::vector<std::string>{"two"}));
    logfile_free(lf);
    lf = logfile_create2(home.log("pdu.none").c_str(), 9);
    EXPECT_TRUE(read_all(lf).empty());
    logfile_free(lf);
    logfile_free(nullptr);
}

// A suffix from the command line may be huge: the copies that exist are
// found without trying every number below it.
TEST(PduSource, HugeSuffixFindsTheCopiesQuickly)
{
    pdulog_home_t home;
    pdulog_write(home.log("pdu.a"), {"base"}, 300);
    pdulog_write(home.log("pdu.a.7"), {"seven"}, 200);
    pdulog_write(home.log("pdu.a.123456"), {"far"}, 100);
    pdulog_write(home.log("pdu.a.0099"), {"not canonical"}, 100);
    // Quickly in this process's processor time, which a loaded machine does
    // not stretch as it does the wall clock's.
    timespec start, end;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    logfile_t *lf = logfile_create2(home.log("pdu.a").c_str(), 2000000000);
    EXPECT_EQ(read_all(lf), (std::vector<std::string>{"far", "seven", "base"}));
    logfile_free(lf);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    EXPECT_LT((end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000, 5000);
}

TEST(PduSource, LineContents)
{
    pdulog_home_t home;
    std::string path = home.log("pdu.x");
    FILE *fp = fopen(path.c_str(), "w");
    std::string long_line(100000, 'q');
    fputs("cr\r\n\nlong:", fp);
    fputs(long_line.c_str(), fp);
    fputs("\nnul", fp);
    fputc(0, fp);
    fputs("byte\nlast without feed", fp);
    fclose(fp);
    logfile_t *lf = logfile_create_single(path.c_str());
    EXPECT_EQ(read_all(lf), (std::vector<std::string>{"cr\r", "", "long:" + long_line, std::string("nul\0byte", 8),
                                                      "last without feed"}));
    logfile_free(lf);
}

namespace {

void write_raw(const std::string &path, const std::string &bytes)
{
    FILE *fp = fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);
}

// The lines of the blocks logfile_read_lines gives, read with `size` bytes
// of room; each block must end in a line feed.
std::vector<std::string> read_all_blocks(logfile_t *lf, size_t size, size_t max_line = LOGFILE_LINE_MAX,
                                         size_t *largest = nullptr)
{
    std::vector<std::string> out;
    std::vector<char> text(size);
    while (size_t n = logfile_read_lines(lf, &text, max_line)) {
        if (largest)
            *largest = std::max(*largest, text.size());
        EXPECT_EQ(text[n - 1], '\n');
        if (text[n - 1] != '\n')
            break;
        for (size_t at = 0; at < n;) {
            size_t nl = std::string_view(text.data(), n).find('\n', at);
            out.emplace_back(text.data() + at, nl - at);
            at = nl + 1;
        }
        text.resize(size);
    }
    EXPECT_EQ(logfile_read_lines(lf, &text), 0u);  // stays exhausted
    return out;
}

// A source read to its end, line by line or in blocks of lines, and asked
// once more: its lines, what it said on standard error, and the files it
// counted as lost.
struct source_read_t {
    std::vector<std::string> lines;
    std::string err;
    int errors;
};

source_read_t read_source(const std::string &base, int suffix, bool blocks)
{
    Sources s;
    logfile_t *lf = logfile_create2(base.c_str(), suffix);
    pbuf_append(&s.p, lf);
    logfile_program = "prog";
    testing::internal::CaptureStderr();
    source_read_t r;
    r.lines = blocks ? read_all_blocks(lf, 64) : read_all(lf);
    // Asked once more, an exhausted source says nothing more.
    EXPECT_EQ(logfile_readline(lf, nullptr), -1);
    r.err = testing::internal::GetCapturedStderr();
    r.errors = logfile_read_errors(&s.p);
    return r;
}

}  // namespace

// Blocks of lines hold the lines the line reader gives, whatever the room:
// cut at every place, across the rotated copies of a source in their order,
// with lines longer than the room, a copy whose last line has no line feed,
// empty copies, NUL bytes and carriage returns.
TEST(PduSource, BlocksOfLinesHoldTheLines)
{
    std::string long_line(5000, 'q');
    struct source_case_t {
        const char *what;
        std::vector<std::string> files;  // oldest copy first, the base file last
    };
    const source_case_t cases[] = {
        {"one file", {"a\nbb\nccc\n"}},
        {"no final line feed", {"a\nbb\nlast"}},
        {"copies without final line feed", {"old\ntail", "mid", "", "\n\nnew\nend"}},
        {"empty files", {"", "", ""}},
        {"long lines", {long_line + "\n" + long_line, "x\n" + long_line + "y\n"}},
        {"odd bytes", {std::string("nul\0byte\r\n\r\n\0\n", 15), "cr\r"}},
    };
    for (const source_case_t &c : cases) {
        for (size_t size : {2u, 3u, 16u, 64u, 4096u, 1u << 20}) {
            SCOPED_TRACE(std::string(c.what) + ", room " + std::to_string(size));
            pdulog_home_t home;
            std::string base = home.log("pdu.a");
            size_t copies = c.files.size() - 1;
            for (size_t i = 0; i < c.files.size(); i++)
                write_raw(i < copies ? base + "." + std::to_string(copies - i) : base, c.files[i]);
            logfile_t *lf = logfile_create2(base.c_str(), 9);
            std::vector<std::string> lines = read_all(lf);
            logfile_free(lf);
            lf = logfile_create2(base.c_str(), 9);
            EXPECT_EQ(read_all_blocks(lf, size), lines);
            logfile_free(lf);
        }
    }
}

namespace {

// A descriptor that reads `bytes` and then fails with EIO: a pty's master
// side once its slave, which wrote them, is closed.
int failing_descriptor(const std::string &bytes)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    bool written = write(slave, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(slave);
    if (!written) {
        close(master);
        return -1;
    }
    return master;
}

}  // namespace

// A rotated copy whose read fails part-way, for the line reader and the
// block reader: the whole lines read before the failure stay, a line that
// the failure cut short (its start read from the file on disk or not) is no
// line, the failure is named once on standard error and counted, and the
// source goes on with its base file, whose last line counts with its line
// feed or without it: the failure ended with its file.
TEST(PduSource, ReadFailingPartWayIsNamedAndTheSourceGoesOn)
{
    struct {
        const char *rest;  // what the copy reads after "first\ns", before it fails
        std::vector<std::string> lines;
    } cases[] = {
        {"econd\nthird\n", {"first", "second", "third", "base"}},
        {"econd\nthird\ncut", {"first", "second", "third", "base"}},
        {"econd", {"first", "base"}},
        {"", {"first", "base"}},
    };
    for (const auto &c : cases) {
        for (const char *base_text : {"base\n", "base"}) {
            for (bool blocks : {false, true}) {
                SCOPED_TRACE(std::string(c.rest) + (blocks ? ", blocks of lines" : ", line by line") + ", base " +
                             base_text);
                pdulog_home_t home;
                std::string base = home.log("pdu.a");
                write_raw(base + ".1", "first\ns");
                write_raw(base, base_text);
                Sources s;
                logfile_t *lf = logfile_create2(base.c_str(), 9);
                pbuf_append(&s.p, lf);
                // The first line comes from the file on disk; the "s" after it
                // waits in the source for the rest of its line.
                std::vector<std::string> lines;
                if (blocks) {
                    std::vector<char> text(8);
                    ASSERT_EQ(logfile_read_lines(lf, &text), 6u);
                    lines.emplace_back(text.data(), 5);
                } else {
                    const char *line;
                    int n = logfile_readline_view(lf, &line);
                    ASSERT_EQ(n, 5);
                    lines.emplace_back(line, n);
                }
                ASSERT_NE(lf->fp, nullptr);
                int fd = failing_descriptor(c.rest);
                ASSERT_GE(fd, 0);
                ASSERT_GE(dup2(fd, fileno(lf->fp)), 0);
                close(fd);
                logfile_program = "prog";
                testing::internal::CaptureStderr();
                std::vector<std::string> rest = blocks ? read_all_blocks(lf, 8) : read_all(lf);
                std::string err = testing::internal::GetCapturedStderr();
                lines.insert(lines.end(), rest.begin(), rest.end());
                EXPECT_EQ(lines, c.lines);
                EXPECT_EQ(err, "prog: could not read file `" + base + ".1': Input/output error\n");
                EXPECT_EQ(lf->read_errors, 1);
                EXPECT_EQ(logfile_read_errors(&s.p), 1);
            }
        }
    }
}

// A file that cannot be read at all (open succeeds, the first read fails)
// is named like one that fails part-way, and one that is there and cannot
// be opened is named the same way, once; a directory or a missing file in
// place of a copy or of the base file is a file without lines, and nothing
// is said. The rest of the source is read either way.
TEST(PduSource, WhatIsInPlaceOfACopy)
{
    enum file_t { UNREADABLE, DIRECTORY, MISSING, LOOP, SOCKET, THROUGH_FILE };
    struct {
        const char *what;
        file_t file;
        const char *failure;  // "could not read" or "could not open", and why; none when nothing is said
        const char *error;
    } cases[] = {
        {"unreadable", UNREADABLE, "could not read", "Input/output error"},
        {"directory", DIRECTORY, nullptr, nullptr},
        {"missing", MISSING, nullptr, nullptr},
        {"symbolic link to itself", LOOP, "could not open", "Too many levels of symbolic links"},
        {"socket", SOCKET, "could not open", "No such device or address"},
        // The link is there; what it names is not.
        {"link through a file", THROUGH_FILE, "could not open", "Not a directory"},
    };
    for (const auto &c : cases) {
        for (bool in_place_of_base : {false, true}) {
            for (bool blocks : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (in_place_of_base ? " as the base file" : " as a copy") +
                             (blocks ? ", blocks of lines" : ", line by line"));
                pdulog_home_t home;
                std::string base = home.log("pdu.a");
                std::string path = in_place_of_base ? base : base + ".1";
                write_raw(base + ".2", "two\n");
                if (!in_place_of_base)
                    write_raw(base, "base\n");
                // /proc/self/mem opens, and its first page cannot be read.
                if (c.file == UNREADABLE) {
                    ASSERT_EQ(symlink("/proc/self/mem", path.c_str()), 0);
                } else if (c.file == DIRECTORY) {
                    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                } else if (c.file == THROUGH_FILE) {
                    ASSERT_EQ(symlink((base + ".2/x").c_str(), path.c_str()), 0);
                } else if (c.file != MISSING) {
                    ASSERT_TRUE(make_unopenable(path, c.file == LOOP ? unopenable_t::LOOP : unopenable_t::SOCKET));
                }
                source_read_t r = read_source(base, 9, blocks);
                std::vector<std::string> expected = {"two", "base"};
                expected.resize(in_place_of_base ? 1 : 2);
                EXPECT_EQ(r.lines, expected);
                EXPECT_EQ(r.err, c.failure
                                     ? "prog: " + std::string(c.failure) + " file `" + path + "': " + c.error + "\n"
                                     : "");
                EXPECT_EQ(r.errors, c.failure ? 1 : 0);
            }
        }
    }
}

// Where the way to a source's files fails, the rotated copies looked for
// there are not known to be there, and say nothing: the base file names the
// failure, once, however many copies are looked for (a large suffix lists
// the folder instead).
TEST(PduSource, TheWayToTheFilesFails)
{
    pdulog_home_t home;
    const std::string file = home.log("file"), loop = home.log("loop");
    write_raw(file, "not a folder\n");
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    const struct {
        const char *what;
        std::string base;
        const char *error;
    } cases[] = {
        {"a file in place of the folder", file + "/pdu.a", "Not a directory"},
        {"a folder that is a link to itself", loop + "/pdu.a", "Too many levels of symbolic links"},
    };
    for (const auto &c : cases) {
        for (int suffix : {-1, 9, 1000}) {
            for (bool blocks : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", suffix " + std::to_string(suffix) +
                             (blocks ? ", blocks of lines" : ", line by line"));
                source_read_t r = read_source(c.base, suffix, blocks);
                EXPECT_TRUE(r.lines.empty());
                EXPECT_EQ(r.err, "prog: could not open file `" + c.base + "': " + c.error + "\n");
                EXPECT_EQ(r.errors, 1);
            }
        }
    }
}

TEST(PduSource, OrderByModificationTime)
{
    pdulog_home_t home;
    pdulog_write(home.log("pdu.new"), {}, 500);
    pdulog_write(home.log("pdu.old"), {}, 100);
    // Equal times: the older rotated copy (higher suffix) first.
    pdulog_write(home.log("pdu.a"), {}, 300);
    pdulog_write(home.log("pdu.a.1"), {}, 300);
    pdulog_write(home.log("pdu.a.2"), {}, 300);
    Sources s;
    for (const char *n : {"pdu.a", "pdu.new", "pdu.a.1", "pdu.missing", "pdu.old", "pdu.a.2"})
        pbuf_append(&s.p, logfile_create_single(home.log(n).c_str()));
    logfile_sort(&s.p);
    EXPECT_EQ(s.names(), (std::vector<std::string>{home.log("pdu.missing"), home.log("pdu.old"), home.log("pdu.a.2"),
                                                   home.log("pdu.a.1"), home.log("pdu.a"), home.log("pdu.new")}));
}

TEST(PduSource, ScanTakesBaseFilesOnly)
{
    pdulog_home_t home;
    for (const char *n : {"pdu.", "pdu.a.1", "pdux", "pdu.a", "pdu.b", "other"})
        pdulog_write(home.log(n), {}, 100);
    std::string dir = home.dir + "/log/";
    Sources all;
    EXPECT_EQ(logfile_scan(&all.p, dir.c_str(), nullptr, 9, "src.cpp"), 0);
    logfile_sort(&all.p);
    EXPECT_EQ(all.names(), (std::vector<std::string>{dir + "pdu.a", dir + "pdu.b"}));
    EXPECT_EQ(static_cast<logfile_t *>(pbuf_getat(&all.p, 0))->suffix, 9);

    Sources one;
    EXPECT_EQ(logfile_scan(&one.p, dir.c_str(), "b", 3, "src.cpp"), 0);
    EXPECT_EQ(one.names(), (std::vector<std::string>{dir + "pdu.b"}));

    // A folder that cannot be listed is named with its cause, and told.
    const std::string file = home.log("pdu.a");
    const struct {
        std::string dir;
        const char *error;
    } unlisted[] = {
        {"/nonexistent/log/", "No such file or directory"},
        {file + "/", "Not a directory"},
    };
    for (const auto &u : unlisted) {
        Sources none;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(logfile_scan(&none.p, u.dir.c_str(), nullptr, 9, "src.cpp"), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "src.cpp:scan: can not open directory `" + u.dir + "': " + u.error + "\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(pbuf_size(&none.p), 0);
    }
}

}  // namespace

// A line longer than the bound is cut and the rest of it dropped, up to its
// line feed or the end of its file, so that a file without line feeds keeps
// the buffer small; the lines after it are untouched.
TEST(PduSource, BlocksOfLinesCutALineBeyondTheBound)
{
    constexpr size_t bound = 100;
    const std::string at_bound(bound, 'b'), past(bound + 1, 'p'), huge(20000, 'h');
    const std::vector<std::vector<std::string>> cases = {
        {at_bound + "\n" + past + "\nnext\n"},
        {huge + "\nnext\n" + huge},
        {huge, "after\n"},
        {"a\n" + huge + "\n" + huge + "\nz\n", huge + huge + "\n"},
    };
    for (const auto &files : cases) {
        for (size_t size : {2u, 3u, 16u, 64u}) {
            SCOPED_TRACE("room " + std::to_string(size) + ", " + std::to_string(files.size()) + " files");
            pdulog_home_t home;
            std::string base = home.log("pdu.a");
            size_t copies = files.size() - 1;
            for (size_t i = 0; i < files.size(); i++)
                write_raw(i < copies ? base + "." + std::to_string(copies - i) : base, files[i]);
            logfile_t *lf = logfile_create2(base.c_str(), 9);
            std::vector<std::string> want = read_all(lf);
            logfile_free(lf);
            for (std::string &line : want)
                line.resize(std::min(line.size(), bound));
            lf = logfile_create2(base.c_str(), 9);
            size_t largest = 0;
            std::vector<std::string> got = read_all_blocks(lf, size, bound, &largest);
            logfile_free(lf);
            for (std::string &line : got)
                line.resize(std::min(line.size(), bound));
            EXPECT_EQ(got, want);
            EXPECT_LE(largest, 4 * bound);
        }
    }
}
