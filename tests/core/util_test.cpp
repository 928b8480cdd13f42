#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <string>
#include <thread>
#include <vector>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log.h"
#include "testutil.h"
#include "util.h"
#include "vbuftype.h"

using Clock = std::chrono::steady_clock;

// ---- clock ----

static long long usecs_of(const timespec &ts) { return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000; }

// Each reading is bracketed by readings of the clock it comes from: the
// coarse monotonic clock may lag the full one by a tick.
TEST(Clock, MonotonicSeconds)
{
    timespec ref;
    clock_gettime(CLOCK_MONOTONIC, &ref);
    timespec coarse_ref;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse_ref);
    timespec ts{};
    time_t full = get_timing_secs(&ts);
    time_t coarse = get_timing_secs();
    timeval tv{};
    get_timing_tv(&tv);
    timespec coarse_end;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse_end);
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);

    EXPECT_EQ(full, ts.tv_sec);
    EXPECT_LE(usecs_of(ref), usecs_of(ts));
    EXPECT_LE(usecs_of(ts), usecs_of(end));
    EXPECT_LE(coarse_ref.tv_sec, coarse);
    EXPECT_LE(coarse, coarse_end.tv_sec);
    const long long tv_us = tv.tv_sec * 1000000LL + tv.tv_usec;
    EXPECT_LE(usecs_of(ts), tv_us);
    EXPECT_LE(tv_us, usecs_of(end));
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
}

// Each result is bracketed by readings of the clock it comes from: time() for
// xgetsecs2, the real-time clock for xgettime2 and xgettime.
TEST(Clock, WallClockCarriesTheOffset)
{
    wait_until_time_lags();
    set_time_offset(1000);
    const time_t coarse_before = time(nullptr);
    timespec fine_before;
    clock_gettime(CLOCK_REALTIME, &fine_before);
    time_t s2 = xgetsecs2("test");
    time_t s = 0;
    long usecs = -1;
    xgettime2(&s, &usecs);
    time_t sm = 0;
    int msecs = -1;
    xgettime(&sm, &msecs);
    time_t sm2 = 0;
    xgettime(&sm2, nullptr);
    timespec fine_after;
    clock_gettime(CLOCK_REALTIME, &fine_after);
    const time_t coarse_after = time(nullptr);
    set_time_offset(0);

    EXPECT_GE(s2, coarse_before + 1000);
    EXPECT_LE(s2, coarse_after + 1000);
    EXPECT_GE(usecs, 0);
    EXPECT_LT(usecs, 1000000);
    EXPECT_GE(msecs, 0);
    EXPECT_LT(msecs, 1000);
    const long long offset = 1000 * 1000000LL;
    const long long us = s * 1000000LL + usecs;
    EXPECT_GE(us, usecs_of(fine_before) + offset);
    EXPECT_LE(us, usecs_of(fine_after) + offset);
    const long long ms = sm * 1000LL + msecs;
    EXPECT_GE(ms, (usecs_of(fine_before) + offset) / 1000);
    EXPECT_LE(ms, (usecs_of(fine_after) + offset) / 1000);
    EXPECT_GE(sm2, fine_before.tv_sec + 1000);
    EXPECT_LE(sm2, fine_after.tv_sec + 1000);
    EXPECT_EQ(time_offset, 0);
}

TEST(Clock, Pause)
{
    auto start = Clock::now();
    xpause(0);  // no wait: anything but a pause for ever would pass a wider window
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(HANG_GUARD_MS));
    start = Clock::now();
    xpause(1030);  // crosses a whole second: both select fields are used
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(ms, 1025);
    EXPECT_LT(ms, 10 * 1030);  // not ten times as long (a unit off)
}

// ---- timevals ----

TEST(Timeval, Assign)
{
    timeval tv{};
    tv_assign2(&tv, 3, 250000);
    EXPECT_EQ(tv.tv_sec, 3);
    EXPECT_EQ(tv.tv_usec, 250000);
    tv_assign(&tv, 7, 125);
    EXPECT_EQ(tv.tv_sec, 7);
    EXPECT_EQ(tv.tv_usec, 125000);
    tv_assign(nullptr, 1, 1);
    tv_assign2(nullptr, 1, 1);
}

TEST(Timeval, Compare)
{
    timeval a{1, 700000}, b{3, 200000}, c{1, 200000};
    EXPECT_EQ(tv_compare(&a, &b), -1);
    EXPECT_EQ(tv_compare(&b, &a), 1);
    EXPECT_EQ(tv_compare(&a, &c), 500000);
    EXPECT_EQ(tv_compare(&c, &a), -500000);
    EXPECT_EQ(tv_compare(&a, &a), 0);
    EXPECT_EQ(tv_compare(nullptr, &a), -1);
    EXPECT_EQ(tv_compare(&a, nullptr), 1);
    EXPECT_EQ(tv_compare(nullptr, nullptr), -1);
}

TEST(Timeval, Diff)
{
    struct Case {
        timeval from, to;
        bool null_from, null_to;
        long secs, usecs;
    } cases[] = {
        {{1, 700000}, {3, 200000}, false, false, 1, 500000},
        {{3, 200000}, {1, 700000}, false, false, -1, -500000},
        {{2, 100}, {2, 100}, false, false, 0, 0},
        {{2, 300000}, {2, 100000}, false, false, 0, -200000},
        {{5, 0}, {4, 999999}, false, false, 0, -1},
        {{0, 0}, {4, 250000}, true, false, 4, 250000},
        {{4, 250000}, {0, 0}, false, true, -4, -250000},
    };
    for (const auto &tc : cases) {
        timeval d{99, 99};
        tv_diff(tc.null_from ? nullptr : &tc.from, tc.null_to ? nullptr : &tc.to, &d);
        EXPECT_EQ(d.tv_sec, tc.secs) << tc.from.tv_sec << "->" << tc.to.tv_sec;
        EXPECT_EQ(d.tv_usec, tc.usecs) << tc.from.tv_sec << "->" << tc.to.tv_sec;
    }
}

TEST(Timeval, Add)
{
    timeval tv{1, 700000}, extra{2, 600000};
    tv_add(&tv, &extra);
    EXPECT_EQ(tv.tv_sec, 4);
    EXPECT_EQ(tv.tv_usec, 300000);
    timeval big{0, 2500000};
    tv_add(&tv, &big);
    EXPECT_EQ(tv.tv_sec, 6);
    EXPECT_EQ(tv.tv_usec, 800000);
    tv_add(&tv, nullptr);
    tv_add(nullptr, &extra);
    EXPECT_EQ(tv.tv_sec, 6);
}

TEST(Timeval, Parse)
{
    struct Case {
        const char *text;
        int rc;
        long secs, usecs;
    } cases[] = {
        {"1.25", 1, 1, 250000},
        {"0", 1, 0, 0},
        {"30", 1, 30, 0},
        {"2.5xyz", 1, 2, 500000},
        {"0.0000005", 1, 0, 0},  // truncated, not rounded
        {" 7.000001", 1, 7, 1},
        {"-1", 0, 0, 0},
        {"-0.5", 0, 0, 0},
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"inf", 0, 0, 0},
        {"-inf", 0, 0, 0},
        {"nan", 0, 0, 0},
        {"1e400", 0, 0, 0},  // beyond double
        {"1e19", 0, 0, 0},   // beyond time_t
        {"9223372036854775808", 0, 0, 0},
    };
    for (const auto &tc : cases) {
        timeval tv{-7, -7};
        EXPECT_EQ(tv_parse(&tv, tc.text), tc.rc) << tc.text;
        if (tc.rc) {
            EXPECT_EQ(tv.tv_sec, tc.secs) << tc.text;
            EXPECT_EQ(tv.tv_usec, tc.usecs) << tc.text;
        } else {
            EXPECT_EQ(tv.tv_sec, -7) << tc.text;  // untouched on failure
        }
    }
    timeval tv{};
    EXPECT_EQ(tv_parse(&tv, nullptr), 0);
}

// ---- process-wide settings ----

TEST(Globals, StartValues)
{
    EXPECT_EQ(hide_passwords, 1);
    EXPECT_EQ(logstdout, 0);
    EXPECT_EQ(profiling_enabled, 0);
    EXPECT_EQ(zuvdir, nullptr);
    EXPECT_EQ(spooldir, nullptr);
}

struct ZuvdirEnv : testing::Test {
    std::string saved;
    bool had = false;
    void SetUp() override
    {
        if (const char *v = getenv("ZUVDIR")) {
            had = true;
            saved = v;
        }
    }
    void TearDown() override
    {
        if (had)
            setenv("ZUVDIR", saved.c_str(), 1);
        else
            unsetenv("ZUVDIR");
    }
};

TEST_F(ZuvdirEnv, HomeDirectory)
{
    struct Case {
        const char *env;
        const char *want;
    } cases[] = {
        {nullptr, "/etc/zuv"},
        {"", ""},
        {"/opt/zuv home", "/opt/zuv home"},
        {"relative/dir", "relative/dir"},
    };
    for (const auto &tc : cases) {
        if (tc.env)
            setenv("ZUVDIR", tc.env, 1);
        else
            unsetenv("ZUVDIR");
        char *dir = zuvdir_init();
        ASSERT_NE(dir, nullptr);
        EXPECT_STREQ(dir, tc.want);
        // an owned copy, not the environment's storage
        if (tc.env) {
            EXPECT_NE(dir, getenv("ZUVDIR"));
        }
        free(dir);
    }
}

// ---- utilities ----

TEST(Timestamp, FourteenDigitsLocalTime)
{
    struct tm tm {};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);

    vbuf_t vb;
    vbuf_init0(&vb);
    vbuf_append(&vb, "log.");
    gettimestamp(&vb, t);
    EXPECT_STREQ(vbuf_tostring(&vb), "log.20260305070809");
    vbuf_freeptr(&vb);
}

TEST(Timestamp, ZeroMeansNow)
{
    auto stamp = [](time_t t) {
        char buf[32];
        struct tm tm;
        localtime_r(&t, &tm);
        strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &tm);
        return std::string(buf);
    };
    time_t before = time(nullptr);
    vbuf_t vb;
    vbuf_init0(&vb);
    gettimestamp(&vb, 0);
    time_t after = time(nullptr);
    std::string got = vbuf_tostring(&vb);
    EXPECT_EQ(got.size(), 14u);
    // Any second of the call, however long this thread took over it.
    bool matched = false;
    for (time_t t = before; t <= after; t++)
        matched |= got == stamp(t);
    EXPECT_TRUE(matched) << got;
    vbuf_freeptr(&vb);
    gettimestamp(nullptr, 0);
}

TEST(Checksum, SumModulo256AsUpperHex)
{
    struct Case {
        std::string bytes;
        int offset;
        const char *sum;
    } cases[] = {
        {"01", 0, "61"},
        {"\xFF\x02", 0, "01"},
        {"", 0, "00"},
        {"ABC", 0, "C6"},                       // upper-case digits
        {"\x80\x80", 0, "00"},                  // wraps at 256
        {std::string("\x00\x0A", 2), 0, "0A"},  // NUL bytes count as 0, not as an end
        {"\x02"
         "01/00022/O/60/",
         1, ""},  // filled in below
        {"XY01", 2, "61"},
        {"01", 2, "00"},   // empty range at the end
        {"01", 9, "00"},   // beyond the end: nothing summed
        {"01", -4, "61"},  // before the start: from the start
    };
    for (auto &tc : cases) {
        std::string want = tc.sum;
        if (want.empty()) {
            unsigned s = 0;
            for (size_t i = tc.offset; i < tc.bytes.size(); i++)
                s += static_cast<unsigned char>(tc.bytes[i]);
            char hex[3];
            snprintf(hex, sizeof(hex), "%02X", s & 0xFF);
            want = hex;
        }
        vbuf_t vb;
        vbuf_init0(&vb);
        vbuf_append2(&vb, tc.bytes.data(), static_cast<int>(tc.bytes.size()));
        append_checksum(&vb, tc.offset);
        ASSERT_EQ(vb.len, tc.bytes.size() + 2);
        EXPECT_EQ(std::string(vb.ptr, vb.len), tc.bytes + want) << tc.offset;
        vbuf_freeptr(&vb);
    }
    append_checksum(nullptr, 0);
}

TEST(CommandLine, InvalidOption)
{
    testing::internal::CaptureStdout();
    fail_invalidoption("zuvsend", "--bogus");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Invalid option --bogus\nRun \"zuvsend --help\" for more information on options.\n");
}

TEST(CommandLine, CheckargPassesWhenAValueFollows)
{
    testing::internal::CaptureStdout();
    checkarg("--to", 1, 3);
    checkarg("--to", 0, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CommandLineDeathTest, CheckargEndsTheProgramOnTheLastWord)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message goes to standard output; route it where the death test looks.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            checkarg("--to", 3, 4);
        },
        testing::ExitedWithCode(1), "Option --to requires an argument\\.\n");
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            checkarg("-x", 5, 4);
        },
        testing::ExitedWithCode(1), "Option -x requires an argument");
}

// In a death test's child: standard output on target, or closed when it is
// nullptr, with nothing of the test program's own left buffered.
static void stdout_to(const char *target)
{
    if (target != nullptr) {
        int fd = open(target, O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    } else {
        close(STDOUT_FILENO);
    }
    __fpurge(stdout);
}

// The message of a missing value lost on the way: the failure status that
// program_start was given, and the loss named; otherwise 1 as always.
TEST(CommandLineDeathTest, CheckargTellsItsLostMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        const char *target;  // nullptr: standard output closed before the start
        int failure;
        int status;
        const char *stderr_pattern;
    };
    const Case cases[] = {
        {"written", "/dev/null", 101, 1, "^$"},
        {"full disk", "/dev/full", 101, 101, "^prog: write error: No space left on device\n$"},
        {"full disk, failure 1", "/dev/full", 1, 1, "^prog: write error: No space left on device\n$"},
        {"closed from the start", nullptr, 101, 101, "^prog: write error: Bad file descriptor\n$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                stdout_to(c.target);
                program_start("prog", c.failure);
                checkarg("--to", 3, 4);
            },
            testing::ExitedWithCode(c.status), c.stderr_pattern);
    }
}

// A standard descriptor closed at the start keeps its number, as unusable
// as before: what is opened next takes another one, and reading 0 or
// writing 1 or 2 fails with EBADF. One that is open stays as it was.
TEST(ProgramStartDeathTest, ClosedStandardDescriptorsKeepTheirPlace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {0, 1, 2}};
    for (const std::vector<int> &closed : cases) {
        SCOPED_TRACE(testing::PrintToString(closed));
        EXPECT_EXIT(
            {
                struct stat before[3];
                for (int fd = 0; fd <= 2; fd++)
                    fstat(fd, &before[fd]);
                for (int fd : closed)
                    close(fd);
                program_start("prog", 7);
                bool ok = open("/dev/null", O_RDWR) > 2;
                for (int fd = 0; fd <= 2; fd++) {
                    char byte = 0;
                    struct stat now;
                    if (std::find(closed.begin(), closed.end(), fd) == closed.end())
                        ok = ok && fstat(fd, &now) == 0 && now.st_ino == before[fd].st_ino &&
                             now.st_dev == before[fd].st_dev;
                    else if (fd == 0)
                        ok = ok && read(fd, &byte, 1) == -1 && errno == EBADF;
                    else
                        ok = ok && write(fd, &byte, 1) == -1 && errno == EBADF;
                }
                _exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

static struct rlimit saved_nofile;

// No placeholder to be had: the program does not go on without it.
TEST(ProgramStartDeathTest, NoPlaceholderEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_nofile), 0);
    // Only descriptor 0 may be opened: 1 is past the limit.
    struct rlimit one = {1, saved_nofile.rlim_max};
    EXPECT_EXIT(
        {
            close(STDOUT_FILENO);
            setrlimit(RLIMIT_NOFILE, &one);
            // The sanitizers' checks at exit need files of their own.
            atexit(+[] { setrlimit(RLIMIT_NOFILE, &saved_nofile); });
            program_start("prog", 7);
            _exit(0);
        },
        testing::ExitedWithCode(7), "^prog: cannot open /dev/null: Too many open files\n$");
}

// A name that reaches descriptor 0 closed at the start would reopen its
// placeholder for reading: refused as the closed descriptor (EBADF), by
// whatever way it gets there. /dev/null itself, and a descriptor other than
// 0 on the same file, still open. With standard input open, every name
// reads it.
TEST(ProgramStartDeathTest, ClosedStandardInputNamedAsAFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char dir[] = "/tmp/util_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    write_file(d + "/input", "x");
    ASSERT_EQ(symlink("/dev/stdin", (d + "/stdin").c_str()), 0);
    ASSERT_EQ(symlink("stdin", (d + "/via-stdin").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self", (d + "/self").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (d + "/null").c_str()), 0);
    struct Case {
        std::string name;
        bool reaches_zero;
    };
    const std::vector<Case> cases = {
        {"/dev/stdin", true},
        {"/dev/fd/0", true},
        {"/proc/self/fd/0", true},
        {"/proc/thread-self/fd/0", true},
        {"/proc/self/fd/../fd/0", true},
        {d + "/stdin", true},
        {d + "/via-stdin", true},
        {d + "/self/fd/0", true},
        {"/dev/null", false},
        {d + "/null", false},
    };
    // In a child of its own: standard input closed (or a file), then each
    // name opened; anything unexpected is said on standard error.
    auto child = [&](bool closed) {
        int input = open((d + "/input").c_str(), O_RDONLY);
        if (input < 0 || dup2(input, STDIN_FILENO) != STDIN_FILENO)
            _exit(2);
        close(input);
        if (closed)
            close(STDIN_FILENO);
        program_start("prog", 7);
        int null_fd = open("/dev/null", O_RDONLY);
        auto check = [closed](const Case &c) {
            errno = 0;
            FILE *fp = program_fopen(c.name.c_str(), "r");
            const bool refused = closed && c.reaches_zero;
            if (refused ? fp != nullptr || errno != EBADF : fp == nullptr)
                fprintf(stderr, "%s: %s\n", c.name.c_str(), fp ? "opened" : strerror(errno));
            if (fp != nullptr) {
                // Standard input's byte, or an empty file.
                int got = fgetc(fp);
                if (got != (!closed && c.reaches_zero ? 'x' : EOF))
                    fprintf(stderr, "%s: read %d\n", c.name.c_str(), got);
                fclose(fp);
            }
        };
        // Another process whose descriptor 0 is the placeholder's
        // file: its folder is not ours. Until it says so, its descriptor 0
        // may still be the one it was born with (here the test's file).
        int other_in[2], other_set[2];
        if (pipe(other_in) != 0 || pipe(other_set) != 0)
            _exit(3);
        pid_t other = fork();
        if (other == 0) {
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, STDIN_FILENO);
            close(other_in[1]);
            close(other_set[0]);
            (void)!write(other_set[1], "", 1);
            close(other_set[1]);
            char byte;
            (void)!read(other_in[0], &byte, 1);
            _exit(0);
        }
        close(other_in[0]);
        close(other_set[1]);
        char set;
        if (read(other_set[0], &set, 1) != 1)
            _exit(4);
        close(other_set[0]);
        const std::string pid = std::to_string(getpid()), other_pid = std::to_string(other);
        // By the process's own number, and another descriptor on the
        // placeholder's file.
        std::vector<Case> all = cases;
        all.push_back({"/proc/" + pid + "/fd/0", true});
        all.push_back({"/proc/self/fd/" + std::to_string(null_fd), false});
        all.push_back({"/proc/" + other_pid + "/fd/0", false});
        all.push_back({"/proc/" + other_pid + "/task/" + other_pid + "/fd/0", false});
        for (const Case &c : all)
            check(c);
        // A worker thread names the first thread's folder, and the
        // first thread the worker's, by every way to it.
        int hold[2];
        if (pipe(hold) != 0)
            _exit(3);
        std::atomic<pid_t> worker_tid{0};
        std::thread worker([&] {
            worker_tid = static_cast<pid_t>(syscall(SYS_gettid));
            for (const std::string &name :
                 {"/proc/" + pid + "/task/" + pid + "/fd/0", "/proc/self/task/" + pid + "/fd/0",
                  "/proc/thread-self/../" + pid + "/fd/0"})
                check({name, true});
            char byte;
            (void)!read(hold[0], &byte, 1);
        });
        while (worker_tid == 0)
            std::this_thread::yield();
        const std::string tid = std::to_string(worker_tid);
        for (const std::string &name : {"/proc/" + pid + "/task/" + tid + "/fd/0", "/proc/self/task/" + tid + "/fd/0",
                                        "/proc/" + tid + "/fd/0", "/proc/" + tid + "/task/" + pid + "/fd/0"})
            check({name, true});
        close(hold[1]);
        worker.join();
        close(other_in[1]);
        waitpid(other, nullptr, 0);
        _exit(0);
    };
    for (bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "standard input closed" : "standard input a file");
        EXPECT_EXIT(child(closed), testing::ExitedWithCode(0), "^$");
    }
    for (const char *link : {"input", "stdin", "via-stdin", "self", "null"})
        unlink((d + "/" + link).c_str());
    rmdir(dir);
}

// Each case runs in a child whose standard output is the given target; the
// child exits with 1 when close_stdout reports a loss, else 0.
TEST(CommandLineDeathTest, CloseStdoutTellsLostOutput)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        const char *target;  // nullptr: standard output closed before the start
        size_t bytes;        // printed before the close
        int status;
        const char *stderr_pattern;
        bool flush = false;  // flush_stdout after printing
    };
    const Case cases[] = {
        {"written", "/dev/null", 100, 0, "^$"},
        {"nothing pending on a full disk", "/dev/full", 0, 0, "^$"},
        {"pending bytes on a full disk", "/dev/full", 10, 1, "^prog: write error: No space left on device\n$"},
        // More than the stream's buffer: the first flush fails while printing.
        {"failed while printing", "/dev/full", 100000, 1, "^prog: write error: No space left on device\n$"},
        {"closed from the start, nothing printed", nullptr, 0, 0, "^$"},
        {"closed from the start, output pending", nullptr, 10, 1, "^prog: write error: Bad file descriptor\n$"},
        // Flushed as it went: the failure is long past, nothing is pending.
        {"flushed as it went", "/dev/full", 10, 1, "^prog: write error: No space left on device\n$", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                stdout_to(c.target);
                for (size_t n = 0; n < c.bytes; n += 10)
                    fputs("123456789\n", stdout);
                if (c.flush)
                    flush_stdout();
                _exit(close_stdout("prog") == 0 ? 0 : 1);
            },
            testing::ExitedWithCode(c.status), c.stderr_pattern);
    }
}

// Points standard output at another descriptor for the life of the object.
struct StdoutRedirect {
    int saved;
    explicit StdoutRedirect(int fd)
    {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
    }
    ~StdoutRedirect()
    {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
};

TEST(Terminal, WindowSizeOfStandardOutput)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        GTEST_SKIP() << "no pseudo-terminal";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct winsize ws {};
    ws.ws_row = 41;
    ws.ws_col = 133;
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);

    int rows = 0, cols = 0, rc;
    {
        StdoutRedirect r(slave);
        rc = stty_getwinsize(&rows, &cols);
        stty_getwinsize(nullptr, nullptr);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rows, 41);
    EXPECT_EQ(cols, 133);

    int null = open("/dev/null", O_WRONLY);
    {
        StdoutRedirect r(null);
        rc = stty_getwinsize(&rows, &cols);
    }
    EXPECT_EQ(rc, -1);
    close(null);
    close(slave);
    close(master);
}

struct TempDir : testing::Test {
    std::string dir;
    char *saved_zuvdir = nullptr;
    void SetUp() override
    {
        char tmpl[] = "/tmp/utiltestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        saved_zuvdir = zuvdir;
    }
    void TearDown() override
    {
        zuvdir = saved_zuvdir;
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char *name) const { return dir + "/" + name; }
    static bool exists(const std::string &p)
    {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }
};

TEST_F(TempDir, UnlinkFilesAndDirectories)
{
    std::string file = path("file"), sub = path("sub"), full = path("full");
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
    close(open((full + "/inside").c_str(), O_CREAT | O_WRONLY, 0600));

    EXPECT_EQ(klv_unlink(file.c_str()), 0);
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(klv_unlink(sub.c_str()), 0);
    EXPECT_FALSE(exists(sub));

    errno = 0;
    EXPECT_EQ(klv_unlink(file.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(klv_unlink(full.c_str()), -1);  // a directory with content stays
    EXPECT_TRUE(exists(full));
    EXPECT_EQ(klv_unlink(nullptr), -1);
}

TEST_F(TempDir, SpoolDirectoryBelowHome)
{
    zuvdir = const_cast<char *>(dir.c_str());
    char *spool = spooldir_init(nullptr);
    ASSERT_NE(spool, nullptr);
    EXPECT_EQ(std::string(spool), path("spool"));
    struct stat st;
    ASSERT_EQ(stat(spool, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // the probe file is gone again: the directory is empty
    EXPECT_EQ(rmdir(spool), 0);
    free(spool);

    // an existing directory is used as it is
    ASSERT_EQ(mkdir(path("spool").c_str(), 0755), 0);
    spool = spooldir_init(nullptr);
    ASSERT_NE(spool, nullptr);
    EXPECT_EQ(std::string(spool), path("spool"));
    free(spool);
}

TEST_F(TempDir, SpoolDirectoryThatCannotBeMade)
{
    std::string home = path("missing/parent");
    zuvdir = const_cast<char *>(home.c_str());
    EXPECT_EQ(spooldir_init(nullptr), nullptr);

    // a file in the way of the directory
    std::string blocked = path("blocked");
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    close(open((blocked + "/spool").c_str(), O_CREAT | O_WRONLY, 0600));
    zuvdir = const_cast<char *>(blocked.c_str());
    EXPECT_EQ(spooldir_init(nullptr), nullptr);
}

TEST_F(TempDir, SpoolDirectoryNotWritable)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    std::string spool = path("spool");
    ASSERT_EQ(mkdir(spool.c_str(), 0500), 0);
    zuvdir = const_cast<char *>(dir.c_str());
    EXPECT_EQ(spooldir_init(nullptr), nullptr);
    chmod(spool.c_str(), 0700);
}

TEST(Url, HexPair)
{
    EXPECT_EQ(x2c("41"), 'A');
    EXPECT_EQ(x2c("2c"), ',');
    EXPECT_EQ(x2c("2C"), ',');
    EXPECT_EQ(static_cast<unsigned char>(x2c("ff")), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(x2c("Ff")), 0xFF);
    EXPECT_EQ(x2c("00"), '\0');
}

TEST(Url, UnescapeInPlace)
{
    struct Case {
        std::string in;
        int len;  // -1: the whole text
        int rc;
        std::string out;  // the first rc bytes
    } cases[] = {
        {"a+b%41%2c", -1, 5, "a bA,"},
        {"plain", -1, 5, "plain"},
        {"%e4%C3%a9", -1, 3, "\xE4\xC3\xA9"},
        {"100%25+sure", -1, 9, "100% sure"},
        {"abc%41", 3, 3, "abc"},  // only len bytes are looked at
        {"abc%41", 5, 3, "abc"},  // escape cut by len: decoding stops
        {"ab%4", -1, 2, "ab"},    // escape cut by the end of the text
        {"ab%", -1, 2, "ab"},
        {std::string("ab\0cd", 5), 5, 2, "ab"},  // stops at the NUL
        {"", -1, 0, ""},
    };
    for (const auto &tc : cases) {
        std::string buf = tc.in;
        int len = tc.len < 0 ? static_cast<int>(buf.size()) : tc.len;
        int rc = unescape_url(buf.data(), len);
        EXPECT_EQ(rc, tc.rc) << tc.in;
        EXPECT_EQ(buf.substr(0, rc), tc.out) << tc.in;
    }
    EXPECT_EQ(unescape_url(nullptr, 4), 0);
}

TEST(Url, DecodedTextIsTerminated)
{
    char buf[] = "x%41y%42z";
    int rc = unescape_url(buf, static_cast<int>(strlen(buf)));
    EXPECT_EQ(rc, 5);
    EXPECT_STREQ(buf, "xAyBz");
}

// Every log line is echoed on standard output while logstdout is set; this
// shows the texts of the lines below the default level.
struct LogEcho : testing::Test {
    char dir[32] = "/tmp/utillogXXXXXX";
    int saved_level = 0;
    char *saved_zuvdir = nullptr;
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("ZUVLOGDIR", dir, 1);
        saved_zuvdir = zuvdir;
        logserver_alloc();
        saved_level = thread_loglevel;
        thread_loglevel = LOG_LEVEL_DEBUG2;
    }
    void TearDown() override
    {
        thread_loglevel = saved_level;
        logstdout = 0;
        xloglevel = LOG_LEVEL_INFO;
        logserver_free();
        unsetenv("ZUVLOGDIR");
        zuvdir = saved_zuvdir;
        std::string cmd = std::string("rm -rf '") + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    template <class F>
    std::string echoed(F f)
    {
        testing::internal::CaptureStdout();
        logstdout = 1;
        f();
        logstdout = 0;
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(LogEcho, TimevalParseFailures)
{
    timeval tv{};
    struct Case {
        const char *text, *line;
    } cases[] = {
        {"-1", "tv_parse: invalid timevalue `-1'\n"},     {"abc", "tv_parse: could not parse `abc'\n"},
        {"inf", "tv_parse: could not parse `inf'\n"},     {"nan", "tv_parse: could not parse `nan'\n"},
        {"1e400", "tv_parse: could not parse `1e400'\n"}, {"1e19", "tv_parse: could not parse `1e19'\n"},
    };
    for (const auto &tc : cases) {
        std::string out = echoed([&] { EXPECT_EQ(tv_parse(&tv, tc.text), 0); });
        EXPECT_NE(out.find(tc.line), std::string::npos) << out;
    }
    EXPECT_EQ(echoed([&] { tv_parse(&tv, "1.5"); }), "");
}

TEST_F(LogEcho, UnlinkFailureOtherThanMissing)
{
    std::string full = std::string(dir) + "/full";
    ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
    close(open((full + "/inside").c_str(), O_CREAT | O_WRONLY, 0600));
    std::string out = echoed([&] { EXPECT_EQ(klv_unlink(full.c_str()), -1); });
    EXPECT_NE(
        out.find("klv_unlink: failed with errno " + std::to_string(ENOTEMPTY) + " trying to unlink `" + full + "'\n"),
        std::string::npos)
        << out;
    std::string missing = std::string(dir) + "/missing";
    EXPECT_EQ(echoed([&] { klv_unlink(missing.c_str()); }), "");
}

TEST_F(LogEcho, SpoolDirectoryLines)
{
    std::string home = std::string(dir) + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    zuvdir = const_cast<char *>(home.c_str());
    char *spool = nullptr;
    std::string out = echoed([&] { spool = spooldir_init(nullptr); });
    ASSERT_NE(spool, nullptr);
    free(spool);
    EXPECT_NE(out.find("spooldir_init: Using spooldir `" + home + "/spool'\n"), std::string::npos) << out;

    std::string missing = std::string(dir) + "/no/such";
    zuvdir = const_cast<char *>(missing.c_str());
    out = echoed([&] { EXPECT_EQ(spooldir_init(nullptr), nullptr); });
    EXPECT_NE(out.find("spooldir_init: Can't create the spool directory `" + missing + "/spool'\n"), std::string::npos)
        << out;
}

TEST_F(LogEcho, PduDumpOnlyAboveInfo)
{
    const unsigned char pdu[] = {0x00, 0x00, 0x00, 0x10, 0x80, 0xAB};
    EXPECT_EQ(echoed([&] { xpdudump("smpp", pdu, sizeof(pdu)); }), "");
    xloglevel = LOG_LEVEL_DEBUG;
    std::string out = echoed([&] { xpdudump("smpp", pdu, sizeof(pdu)); });
    EXPECT_NE(out.find("xpdudump: smpp 00 00 00 10 80 AB \n"), std::string::npos) << out;
    out = echoed([&] { xpdudump(nullptr, pdu, 2); });
    EXPECT_NE(out.find("xpdudump: 00 00 \n"), std::string::npos) << out;
    EXPECT_EQ(echoed([&] { xpdudump("smpp", pdu, 0); }), "");
}
