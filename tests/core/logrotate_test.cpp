/*
 * Tests log rotation: the suffix that names a period, size rotation with numbered copies, the
 * once-per-second limit, time-period rotation while writing and at start-up, per-connector
 * parameters, and the defaults used when no configuration is given. The fixture sets a zone two
 * hours east of GMT, makes a temporary home, allocates the log server and creates the log
 * directory before each case. TearDown frees the server and zeroes the rotation globals. Rotation
 * times are local seconds, meaning Unix time plus current_gmt_offset, which is why the cases add
 * the offset before asking for a suffix. Parameter sets are written as {secs, size, count}.
 */
#include "logrotate.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/time.h>
#include <vector>

#include "vbuftype.h"
#include "testutil.h"
#include "zuvdir.h"

namespace fs = std::filesystem;

namespace {

// Local time in a zone two hours east of GMT, so local and Unix days differ.
time_t local_unix(int year, int month, int day, int hour, int min, int sec)
{
    // mktime reads the fields as local time in the zone the fixture set, and tm_isdst -1 lets it
    // decide on daylight saving. The result is Unix seconds.
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

std::string suffix_of(time_t local_secs, int interval)
{
    // The buffer's vbuf is filled with the suffix for the period that contains local_secs.
    Buf buf;
    log_create_rotation_suffix(local_secs, interval, &buf.v);
    return buf.str();
}

class LogRotateTest : public ::testing::Test {
protected:
    fs::path home;
    std::string home_str;
    SavedZone saved_zone;

    void SetUp() override
    {
        // In POSIX TZ syntax "ZZT-2" means two hours ahead of GMT, so current_gmt_offset becomes
        // 7200.
        SavedZone::set("ZZT-2");
        char tmpl[] = "/tmp/logrotXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        home_str = home.string();
        zuvdir = home_str.data();
        unsetenv("ZUVLOGDIR");
        logserver_alloc();
        // The directory is created here so cases can place files in it before any line is logged.
        fs::create_directories(logdir());
    }

    void TearDown() override
    {
        logserver_free();
        zuvdir = nullptr;
        global_rotate_params = {};
        rotate_params_debug = {};
        debug_enabled = 0;
        thread_loglevel = LOG_LEVEL_INFO;
        fs::remove_all(home);
        saved_zone.restore();
    }

    fs::path logdir() const { return home / "log"; }

    // Lists only the top-level names in the log directory, sorted.
    std::vector<std::string> logfiles() const
    {
        std::vector<std::string> out;
        for (auto &e : fs::directory_iterator(logdir()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Size rotation of one file through its registry entry.
    int rotate_pdu(const char *name, rotate_params_t params)
    {
        // The global log lock is taken before the entry is looked up, and the entry lock is
        // released before the global one. The result is 1 when the file was rotated and 0 when it
        // was not.
        log_lock("test");
        logqueue_t *entry = log_findqueue(LOG_FACILITY_PDU, name);
        int r = log_rotate_file(entry, entry->logfile, &params);
        logqueue_unlock_ptr(&entry);
        log_unlock("test");
        return r;
    }
};

TEST_F(LogRotateTest, SuffixNamesThePeriodThatEnded)
{
    ASSERT_EQ(current_gmt_offset, 7200);
    // Wall-clock 15:30:12 local on 4 March as local seconds, the form the suffix function expects.
    time_t afternoon = local_unix(2026, 3, 4, 15, 30, 12) + current_gmt_offset;
    // 00:30 local on 5 March is 22:30 GMT on 4 March, so a daily suffix of 20260305 shows the day
    // is cut on local time.
    time_t after_midnight = local_unix(2026, 3, 5, 0, 30, 0) + current_gmt_offset;
    struct {
        time_t t;
        int interval;
        const char *want;
    } cases[] = {
        {afternoon, 86400, "20260304"},      {afternoon, 3600, "20260304150000"}, {afternoon, 60, "20260304153000"},
        {afternoon, 7 * 86400, "20260226"},   // weeks count from the epoch's Thursday
        {after_midnight, 86400, "20260305"},  // local midnight, not GMT midnight
    };
    for (const auto &c : cases)
        EXPECT_EQ(suffix_of(c.t, c.interval), c.want) << c.interval;
}

TEST_F(LogRotateTest, SizeRotationShiftsNumberedCopies)
{
    fs::path base = logdir() / "pdu.smsc1";
    write_file(base, std::string(11, 'n'));
    write_file(logdir() / "pdu.smsc1.1", "one");
    write_file(logdir() / "pdu.smsc1.2", "two");
    write_file(logdir() / "pdu.smsc1.3", "three");
    // The 11-byte file exceeds size 10 and count is 3: .3 is discarded, .2 moves to .3, .1 moves
    // to .2 and the base file becomes .1, so no .4 appears.
    EXPECT_EQ(rotate_pdu("smsc1", {0, 10, 3}), 1);
    EXPECT_FALSE(fs::exists(base));
    EXPECT_EQ(read_file(logdir() / "pdu.smsc1.1"), std::string(11, 'n'));
    EXPECT_EQ(read_file(logdir() / "pdu.smsc1.2"), "one");
    EXPECT_EQ(read_file(logdir() / "pdu.smsc1.3"), "two");
    EXPECT_FALSE(fs::exists(logdir() / "pdu.smsc1.4"));
}

TEST_F(LogRotateTest, OnlyFilesBeyondTheSizeRotate)
{
    struct {
        size_t bytes;
        off_t size;
        int want;
    } cases[] = {{10, 10, 0}, {11, 10, 1}, {5000, 0, 0}};
    for (const auto &c : cases) {
        // The directory is rebuilt for each case so a .1 left by an earlier case cannot affect the
        // next one.
        fs::remove_all(logdir());
        fs::create_directories(logdir());
        write_file(logdir() / "pdu.s", std::string(c.bytes, 'x'));
        EXPECT_EQ(rotate_pdu("s", {0, c.size, 2}), c.want) << c.bytes << "/" << c.size;
        EXPECT_EQ(fs::exists(logdir() / "pdu.s.1"), c.want == 1);
    }
}

TEST_F(LogRotateTest, CountZeroNeverOverwritesAnEarlierCopy)
{
    fs::path base = logdir() / "pdu.z";
    write_file(base, "first rotation\n");
    // With count 0 no copies are shifted. The second rotation finds .1 already taken, so it writes
    // .1.1 and leaves .1 as it was.
    EXPECT_EQ(rotate_pdu("z", {0, 1, 0}), 1);
    write_file(base, "second rotation\n");
    EXPECT_EQ(rotate_pdu("z", {0, 1, 0}), 1);
    EXPECT_EQ(read_file(logdir() / "pdu.z.1"), "first rotation\n");
    EXPECT_EQ(read_file(logdir() / "pdu.z.1.1"), "second rotation\n");
    EXPECT_EQ(logfiles(), (std::vector<std::string>{"pdu.z.1", "pdu.z.1.1"}));
}

TEST_F(LogRotateTest, AFileRotatesAtMostOncePerSecond)
{
    log_lock("test");
    logqueue_t *entry = log_findqueue(LOG_FACILITY_PDU, "s");
    rotate_params_t params = {0, 4, 5};
    write_file(entry->logfile, "big enough\n");
    // log_rotate takes the current second explicitly. A second call in the same second (1000)
    // returns 0 even though the file is over 4 bytes, and at 1001 it rotates again, pushing the
    // first copy to .2.
    EXPECT_EQ(log_rotate(entry, 1000, &params), 1);
    write_file(entry->logfile, "big enough\n");
    EXPECT_EQ(log_rotate(entry, 1000, &params), 0);
    EXPECT_EQ(log_rotate(entry, 1001, &params), 1);
    logqueue_unlock_ptr(&entry);
    log_unlock("test");
    EXPECT_TRUE(fs::exists(logdir() / "pdu.s.2"));
}

TEST_F(LogRotateTest, WrittenLinesRotateBySizeAndDebugStartsWithVersion)
{
    thread_loglevel = LOG_LEVEL_DEBUG;
    debug_enabled = 1;
    global_rotate_params = {0, 40, 2};
    rotate_params_debug = {0, 40, 2};
    // The size check runs after the line is written: the line ends up in general.1 and general is
    // left empty, as the last check confirms.
    xlog(LOG_LEVEL_INFO, "a line long enough to pass forty bytes\n");
    EXPECT_NE(read_file(logdir() / "general.1").find("forty bytes"), std::string::npos);
    // The version line that opens the new debug file passes forty bytes too:
    // should a second begin before it is written, the debug file turns over
    // once more (at most once a second) and the line moves on to debug.2.
    std::string copies = read_file(logdir() / "debug.1") + read_file(logdir() / "debug.2");
    EXPECT_NE(copies.find("forty bytes"), std::string::npos) << copies;
    std::string debug = read_file(logdir() / "debug");
    // After turning over, the debug file holds only the line saying the program is running, with
    // its version and platform.
    EXPECT_TRUE(std::regex_match(
        debug,
        std::regex(R"(\S+ \S+ \|[0-9A-F]{16}\| DEBUG    zuvd running \(version 8\.1\.5\.\S+, Linux 64-bit, x86\)\n)")))
        << debug;
    EXPECT_EQ(read_file(logdir() / "general"), "");
}

TEST_F(LogRotateTest, ConnectorSettingsApplyToItsPduLines)
{
    rotate_params_t own = {0, 20, 1};
    vbuf_t *name = vbuf_createbuf("c1");
    // The connector's own parameters (size 20, count 1) apply to its pdu file.
    xlog_cb3(nullptr, nullptr, name, &own, 0x54, "pdu line beyond twenty bytes\n");
    // general.1 does not appear below, so the parameters passed here are not used for the general
    // file.
    xlog_cb(nullptr, nullptr, &own, LOG_LEVEL_INFO, "general lines keep the global size\n");
    vbuf_destroy(name);
    EXPECT_TRUE(fs::exists(logdir() / "pdu.c1.1"));
    EXPECT_FALSE(fs::exists(logdir() / "general.1"));
}

TEST_F(LogRotateTest, PeriodChangeRenamesNonEmptyFilesWithoutOverwriting)
{
    time_t now = time(nullptr);
    time_t now_local = now + current_gmt_offset;
    time_t yesterday_local = now_local - 86400;
    std::string day = suffix_of(yesterday_local, 86400);
    write_file(logdir() / "general", "old general\n");
    write_file(logdir() / ("general." + day), "an earlier copy\n");
    write_file(logdir() / "debug", "old debug\n");
    write_file(logdir() / "morvane", "");  // empty: stays
    rotate_params_debug = {0, 1000, 3};    // size-based: left alone
    // Daily rotation for general, with the last rotation marked as yesterday, so the next line
    // starts a new period.
    global_rotate_params = {86400, 0, 0};
    rotated_at = yesterday_local;

    timeval before, after;  // the log reads this clock, not time()'s
    gettimeofday(&before, nullptr);
    xlog(LOG_LEVEL_INFO, "new day\n");
    gettimeofday(&after, nullptr);

    // general.<day> already exists, so the old general goes to general.<day>.1 and the earlier
    // copy is kept.
    EXPECT_EQ(read_file(logdir() / ("general." + day)), "an earlier copy\n");
    EXPECT_EQ(read_file(logdir() / ("general." + day + ".1")), "old general\n");
    EXPECT_NE(read_file(logdir() / "general").find("new day"), std::string::npos);
    // debug is size-based and the empty morvane file is not renamed, so neither is touched by the
    // period change.
    EXPECT_EQ(read_file(logdir() / "debug"), "old debug\n");
    EXPECT_TRUE(fs::exists(logdir() / "morvane"));
    EXPECT_FALSE(fs::exists(logdir() / ("morvane." + day)));
    // The day the log turned over in, though midnight may pass meanwhile.
    EXPECT_GE(rotated_at / 86400, (before.tv_sec + current_gmt_offset) / 86400);
    EXPECT_LE(rotated_at / 86400, (after.tv_sec + current_gmt_offset) / 86400);

    // Same period: nothing more happens.
    xlog(LOG_LEVEL_INFO, "same day\n");
    EXPECT_NE(read_file(logdir() / "general").find("same day"), std::string::npos);
}

TEST_F(LogRotateTest, DebugFollowsTimeRotationWhenNotSizeBased)
{
    time_t now_local = time(nullptr) + current_gmt_offset;
    std::string hour = suffix_of(now_local - 3600, 3600);
    write_file(logdir() / "debug", "old debug\n");
    write_file(logdir() / "general", "old general\n");
    global_rotate_params = {3600, 0, 0};
    // Debug rotates on time as well, because its parameters have secs set and size 0.
    rotate_params_debug = global_rotate_params;
    rotated_at = now_local - 3600;
    xlog(LOG_LEVEL_INFO, "next hour\n");
    ASSERT_EQ(hour.size(), 14u);
    // An hourly suffix has 14 characters with zeroed minutes and seconds.
    EXPECT_EQ(hour.substr(10), "0000");
    EXPECT_EQ(read_file(logdir() / ("debug." + hour)), "old debug\n");
    EXPECT_EQ(read_file(logdir() / ("general." + hour)), "old general\n");
}

TEST_F(LogRotateTest, StartUpCheckRotatesFilesFromAnEarlierPeriod)
{
    time_t two_days_ago = time(nullptr) - 2 * 86400;
    write_file(logdir() / "general", "from an earlier run\n");
    write_file(logdir() / "profiling", "fresh\n");
    // Both the access time and the modification time are set to two days ago.
    struct timeval times[2] = {{two_days_ago, 0}, {two_days_ago, 0}};
    ASSERT_EQ(utimes((logdir() / "general").c_str(), times), 0);
    global_rotate_params = {86400, 0, 0};
    // The start-up check goes by each file's modification time: general dates from an earlier day
    // and is renamed with that day's local suffix, while the freshly written profiling file stays
    // in place.
    log_check_time_rotation();
    std::string day = suffix_of(two_days_ago + current_gmt_offset, 86400);
    EXPECT_EQ(read_file(logdir() / ("general." + day)), "from an earlier run\n");
    EXPECT_FALSE(fs::exists(logdir() / "general"));
    EXPECT_EQ(read_file(logdir() / "profiling"), "fresh\n");
}

TEST_F(LogRotateTest, ReadyLinesRotateByTheirOwnInterval)
{
    rotate_params_t own = {86400, 0, 0};
    time_t now = time(nullptr);
    // Ready text is written as given with no prefix, and the supplied time decides the period.
    xlogconnector(LOG_FACILITY_CONNECTOR, "c9", &own, "ready line\n", now);
    EXPECT_EQ(read_file(logdir() / "connector.c9"), "ready line\n");
    // A time one day later falls in the next daily period, so the earlier file is renamed with the
    // suffix of the day it was written and the new line starts a fresh file.
    xlogconnector(LOG_FACILITY_CONNECTOR, "c9", &own, "next day\n", now + 86400);
    std::string day = suffix_of(now + current_gmt_offset, 86400);
    EXPECT_EQ(read_file(logdir() / ("connector.c9." + day)), "ready line\n");
    EXPECT_EQ(read_file(logdir() / "connector.c9"), "next day\n");
}

TEST_F(LogRotateTest, PlaceholderConfigurationGivesDefaults)
{
    rotate_params_t parsed = {5, 6, 7};
    vbuf_t *text = vbuf_createbuf("1D");
    // Parsing "1D" returns 0 and leaves the existing values as they were.
    EXPECT_EQ(log_parse_rotate_values("ROTATELOGS", text, &parsed), 0);
    vbuf_destroy(text);
    EXPECT_EQ(parsed.secs, 5);
    EXPECT_EQ(parsed.size, 6);
    EXPECT_EQ(parsed.count, 7);

    // With no configuration, general and debug both get no time rotation, a size of 2^30 bytes (1
    // GiB) and 10 copies.
    log_update_rotate_values(nullptr);
    EXPECT_EQ(global_rotate_params.secs, 0);
    EXPECT_EQ(global_rotate_params.size, 1073741824);
    EXPECT_EQ(global_rotate_params.count, 10);
    EXPECT_EQ(rotate_params_debug.size, 1073741824);
    EXPECT_EQ(rotate_params_debug.count, 10);
}

}  // namespace
