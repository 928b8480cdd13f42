// Time rotation of the files of registered connectors and of the records the
// server hooks visit.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "connector.h"
#include "logrotate.h"
#include "testutil.h"
#include "vbuftype.h"
#include "zuvdir.h"

namespace fs = std::filesystem;

namespace {

// Sets both the access and the modification time of p to t whole seconds, so a rotation check that
// reads the file's age sees it as written at t; an assertion failure aborts only this helper, not
// the calling test.
void set_mtime(const fs::path &p, time_t t)
{
    // utimes takes an array of two timevals, access time first and modification time second; both
    // get the same second and zero microseconds.
    struct timeval times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(p.c_str(), times), 0) << p;
}

// Asks the library for the suffix it gives a period, so expected names follow the rotation's own
// naming and no date format is written into the tests; local_secs must already include the zone
// offset.
std::string suffix_of(time_t local_secs, int interval)
{
    Buf buf;
    log_create_rotation_suffix(local_secs, interval, &buf.v);
    return buf.str();
}

// The length comes from strlen and leaves out the terminator; the slice only borrows s, so s must
// outlive it.
slice_t sl(const char *s) { return slice_t{static_cast<uint32_t>(strlen(s)), s}; }

// A home directory and a relative ZUVLOGDIR of their own, in a zone two hours
// east of GMT so that local and Unix days differ.
class ConnectorLogRotation : public ::testing::Test {
protected:
    // A fresh directory made by mkdtemp for each test and removed with all its contents in
    // TearDown.
    fs::path home;
    std::string home_str;

    // TZ must be set and tzset called before anything computes the zone offset; in POSIX TZ the
    // sign is inverted, so "ZZT-2" gives local time equal to UTC plus two hours.
    void SetUp() override
    {
        setenv("TZ", "ZZT-2", 1);
        tzset();
        // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/rotwalkXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        home_str = home.string();
        // zuvdir points into home_str's buffer, so home_str must stay alive and unchanged until
        // TearDown sets zuvdir back to null.
        zuvdir = home_str.data();
        setenv("ZUVLOGDIR", "logs", 1);
        logserver_alloc();
        fs::create_directories(logdir());
    }

    // Undoes SetUp: connectors are cleared before their list buffer is freed, and both rotation
    // parameter sets go back to zero so the next test starts with no global interval.
    void TearDown() override
    {
        connectors_clear();
        pbuf_free_ptr(&connectors);
        logserver_free();
        unsetenv("ZUVLOGDIR");
        zuvdir = nullptr;
        global_rotate_params = {};
        rotate_params_debug = {};
        fs::remove_all(home);
        // Unsetting TZ and calling tzset again puts later suites back in the default zone.
        unsetenv("TZ");
        tzset();
    }

    fs::path logdir() const { return home / "logs"; }

    // own_secs of 0 leaves the connector on the global period; a non-zero value gives it its own
    // interval, which the tests show is then the only one it turns over by.
    connector_t *add_connector(const char *name, int own_secs = 0)
    {
        connector_t *c = connector_create(sl(name));
        c->rotate_params->secs = own_secs;
        connector_add(c);
        return c;
    }

    // Unix time plus current_gmt_offset is the local-seconds form that suffix_of and rotated_at
    // take.
    static time_t now_local() { return time(nullptr) + current_gmt_offset; }
};

// A daily turnover must close and rename the open pdu stream and rename the connector and torv
// files of connectors on the global period, while leaving a connector with its own interval and
// files of unregistered names alone.
TEST_F(ConnectorLogRotation, ConnectorFilesTurnOverWithTheGlobalPeriod)
{
    add_connector("smsc1");
    add_connector("own", 3600);  // turns over by its own interval only
    vbuf_t *name = vbuf_createbuf("smsc1");
    // Opens the pdu file's stream before the period ends.
    xlog_cb3(nullptr, nullptr, name, nullptr, 0x54, "before midnight\n");
    write_file(logdir() / "connector.smsc1", "old connector\n");
    write_file(logdir() / "torv.smsc1", "old torv\n");
    write_file(logdir() / "connector.own", "own interval\n");
    write_file(logdir() / "connector.unregistered", "not a connector\n");

    // One day back in local seconds, so day is the suffix of the period that has just ended.
    time_t yesterday = now_local() - 86400;
    std::string day = suffix_of(yesterday, 86400);
    // A copy already holding that suffix forces the renamed connector file to take ".1" instead of
    // overwriting it, as checked further down.
    write_file(logdir() / ("connector.smsc1." + day), "an earlier copy\n");
    // A one-day global period whose last turnover was a day ago means the next log write finds the
    // period over.
    global_rotate_params = {86400, 0, 0};
    rotated_at = yesterday;

    // This write triggers the turnover: the stream opened by the first write ends up under the
    // dated name and this line goes to a new pdu.smsc1.
    xlog_cb3(nullptr, nullptr, name, nullptr, 0x54, "after midnight\n");
    vbuf_destroy(name);

    std::string old_pdu = read_file(logdir() / ("pdu.smsc1." + day));
    EXPECT_NE(old_pdu.find("before midnight"), std::string::npos) << old_pdu;
    EXPECT_EQ(old_pdu.find("after midnight"), std::string::npos) << old_pdu;
    std::string new_pdu = read_file(logdir() / "pdu.smsc1");
    EXPECT_NE(new_pdu.find("after midnight"), std::string::npos) << new_pdu;
    EXPECT_EQ(new_pdu.find("before midnight"), std::string::npos) << new_pdu;

    EXPECT_EQ(read_file(logdir() / ("connector.smsc1." + day)), "an earlier copy\n");
    EXPECT_EQ(read_file(logdir() / ("connector.smsc1." + day + ".1")), "old connector\n");
    EXPECT_EQ(read_file(logdir() / ("torv.smsc1." + day)), "old torv\n");
    EXPECT_EQ(read_file(logdir() / "connector.own"), "own interval\n");
    EXPECT_EQ(read_file(logdir() / "connector.unregistered"), "not a connector\n");
    // The connector with its own hourly interval is untouched by the daily turnover and gets no
    // dated copy.
    EXPECT_FALSE(fs::exists(logdir() / ("connector.own." + day)));
}

// Built from the name, "connector." plus "/../../victim" climbs out of logs to home/victim once
// the "connector." directory exists; the rotation must neither change that file nor create a
// suffixed copy beside it.
TEST_F(ConnectorLogRotation, ConnectorNamesNeverReachOutsideTheLogDirectory)
{
    // With a "connector." directory the name would resolve to home/victim.
    fs::create_directories(logdir() / "connector.");
    write_file(home / "victim", "outside\n");
    add_connector("/../../victim");
    global_rotate_params = {86400, 0, 0};
    rotated_at = now_local() - 86400;
    // Any log write runs the time check, and rotated_at a day back makes it turn over now.
    xlog(LOG_LEVEL_INFO, "new day\n");
    EXPECT_EQ(read_file(home / "victim"), "outside\n");
    // Scans home itself, where a renamed victim would land, for any name holding "victim.".
    for (auto &e : fs::directory_iterator(home))
        EXPECT_EQ(e.path().filename().string().find("victim."), std::string::npos) << e.path();
}

// At start-up the age of each file, read from its modification time, decides the turnover, and the
// suffix names the period that time fell in.
TEST_F(ConnectorLogRotation, StartUpCheckUsesEachConnectorsInterval)
{
    add_connector("hourly", 3600);
    add_connector("plain");
    // Unix time here, because modification times are Unix time; the offset is added only when the
    // expected suffix is built.
    time_t two_days_ago = time(nullptr) - 2 * 86400;
    time_t two_hours_ago = time(nullptr) - 2 * 3600;
    write_file(logdir() / "pdu.hourly", "hourly pdu\n");
    write_file(logdir() / "connector.plain", "plain connector\n");
    write_file(logdir() / "torv.plain", "");  // empty: stays
    set_mtime(logdir() / "pdu.hourly", two_hours_ago);
    set_mtime(logdir() / "connector.plain", two_days_ago);
    set_mtime(logdir() / "torv.plain", two_days_ago);

    // Without a global interval only the connector with its own turns over.
    log_check_time_rotation();
    // The suffix comes from the file's own time turned to local seconds, for the connector's
    // hourly interval.
    std::string hour = suffix_of(two_hours_ago + current_gmt_offset, 3600);
    EXPECT_EQ(read_file(logdir() / ("pdu.hourly." + hour)), "hourly pdu\n");
    EXPECT_EQ(read_file(logdir() / "connector.plain"), "plain connector\n");

    // Once a global day is set, the connector without its own interval turns over too.
    global_rotate_params = {86400, 0, 0};
    log_check_time_rotation();
    std::string day = suffix_of(two_days_ago + current_gmt_offset, 86400);
    EXPECT_EQ(read_file(logdir() / ("connector.plain." + day)), "plain connector\n");
    EXPECT_FALSE(fs::exists(logdir() / "connector.plain"));
    // The empty torv file is old enough but is not renamed.
    EXPECT_TRUE(fs::exists(logdir() / "torv.plain"));
}

// The suite's hooks visit nothing, so the visitors are driven directly.
TEST_F(ConnectorLogRotation, HookVisitorsRotateTheVisitedRecordsFiles)
{
    using rw_visitor = void (*)(void *, void *);
    // Each case fills exactly one of rw and ro, matching the visitor's signature, and lists the
    // files the visitor must rename for that record.
    struct {
        const char *name;
        rw_visitor rw;
        void (*ro)(void *, const void *);
        std::vector<std::string> files;
    } cases[] = {
        {"p1", nullptr, log_rotate_bytime_plugin, {"plugin.p1", "torv.p1", "http.p1"}},
        {"prof", log_rotate_bytime_dbprofile, nullptr, {"db.prof"}},
        {"grp", log_rotate_bytime_group, nullptr, {"group.grp"}},
        {"thr", log_rotate_bytime_throttling, nullptr, {"throttle.thr"}},
    };
    // The visitors must use the suffix handed to them, not one derived from the clock, as the
    // expected names below show.
    std::string sfx = "20260304";
    // The suffix, a one-day interval and the current local time, in the order the visit record
    // takes them.
    log_rotate_visit_t visit = {sfx.c_str(), 86400, now_local()};
    for (const auto &c : cases) {
        for (const auto &f : c.files)
            write_file(logdir() / f, f + "\n");
        std::string name = c.name;
        // The visitors run under the log lock here, as they are called by the test with the lock
        // held.
        log_lock("test");
        // The name goes in as mutable data because the rw visitors take a non-const record.
        if (c.rw)
            c.rw(name.data(), &visit);
        else
            c.ro(name.data(), &visit);
        log_unlock("test");
        for (const auto &f : c.files) {
            EXPECT_EQ(read_file(logdir() / (f + "." + sfx)), f + "\n") << f;
            EXPECT_FALSE(fs::exists(logdir() / f)) << f;
        }
    }
}

// With a null suffix the if_old visitors judge each file by its own modification time and name it
// after that file's period, so two files of one record can differ in outcome.
TEST_F(ConnectorLogRotation, StartUpVisitorsRotateOnlyOldFiles)
{
    time_t two_days_ago = time(nullptr) - 2 * 86400;
    write_file(logdir() / "plugin.old", "old\n");
    write_file(logdir() / "http.old", "fresh\n");
    write_file(logdir() / "group.g", "group\n");
    set_mtime(logdir() / "plugin.old", two_days_ago);
    set_mtime(logdir() / "group.g", two_days_ago);
    // A null suffix, unlike the hook visitors above, leaves naming to each file's age.
    log_rotate_visit_t visit = {nullptr, 86400, now_local()};
    std::string plugin = "old", group = "g";
    log_lock("test");
    log_rotate_bytime_plugin_if_old(plugin.data(), &visit);
    log_rotate_bytime_group_if_old(group.data(), &visit);
    log_unlock("test");
    std::string day = suffix_of(two_days_ago + current_gmt_offset, 86400);
    EXPECT_EQ(read_file(logdir() / ("plugin.old." + day)), "old\n");
    EXPECT_EQ(read_file(logdir() / ("group.g." + day)), "group\n");
    // http.old keeps its fresh modification time, so it stays even though plugin.old of the same
    // record was renamed.
    EXPECT_EQ(read_file(logdir() / "http.old"), "fresh\n");
}

}  // namespace
