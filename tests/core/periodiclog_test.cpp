/*
 * Tests the limiter for repeated log texts: a text's first sighting is written at the caller's
 * level, later repeats are counted and reported as one INFO summary when the text's window falls
 * due, and the window doubles after such a report and shrinks on quiet checks. Tests pass explicit
 * times to periodic_entry2, periodic_flush2 and periodic_log2 and read each entry's state back
 * through periodic_lookup. The fixture echoes log lines to captured standard output and calls
 * periodic_init before each test.
 */
#include "periodiclog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "connector.h"
#include "log.h"
#include "vbuftype.h"
#include "zuvdir.h"

namespace {

constexpr time_t N0 = 5000;  // monotonic seconds

// Holds a text as a vbuf built from the string's full length, so embedded NUL bytes stay part of
// the key.
struct text_t {
    vbuf_t v;
    explicit text_t(const std::string &s)
    {
        vbuf_init0(&v);
        vbuf_append2(&v, s.data(), static_cast<int>(s.size()));
    }
    ~text_t() { vbuf_freeptr(&v); }
};

// Log lines are observed through their echo on standard output.
class PeriodicLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        logserver_alloc();
        logstdout = 1;
        // Capture runs for the whole test; lines() takes what was written and restarts the capture
        // at once.
        testing::internal::CaptureStdout();
        periodic_init();
    }
    void TearDown() override
    {
        // Cleared before capture ends, so the summaries it writes for pending repeats are
        // swallowed instead of printed.
        periodic_clear();
        finish();
        logstdout = 0;
        logserver_free();
    }
    // Lines written since the last call.
    std::vector<std::string> lines()
    {
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return split(out);
    }
    void finish()
    {
        if (capturing) {
            testing::internal::GetCapturedStdout();
            capturing = false;
        }
    }
    static std::vector<std::string> split(const std::string &out)
    {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            v.push_back(line);
        return v;
    }
    static bool ends_with(const std::string &s, const std::string &tail)
    {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
    // No connection child, so the first sighting is filtered by the thread's level; level may also
    // carry facility bits.
    void occur(const std::string &s, time_t now, int level = LOG_LEVEL_WARNING)
    {
        text_t t(s);
        periodic_entry2(nullptr, level, &t.v, now);
    }
    periodic_entry_t entry(const std::string &s)
    {
        text_t t(s);
        // Fields start at -1 so any that lookup leaves unset stand out in the checks.
        periodic_entry_t e{-1, -1, -1, -1};
        EXPECT_EQ(periodic_lookup(&t.v, &e), 1) << s;
        return e;
    }
    bool capturing = true;
};

TEST_F(PeriodicLog, FirstSightingAtCallersLevelThenOneSummary)
{
    // The first sighting opens a 10-second window due at N0 + 10; the repeats at 2, 5 and 9 are
    // only counted.
    for (time_t at : {0, 2, 5, 9})
        occur("link down", N0 + at);
    auto first = lines();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(ends_with(first[0], "WARNING  link down")) << first[0];

    // Due now: the repeats at 2, 5, 9 and 12 make the 4, the window doubles to 20 and the next due
    // time is N0 + 12 + 20.
    occur("link down", N0 + 12);
    auto summary = lines();
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_TRUE(ends_with(summary[0], "INFO     link down, 4 more times during the past 10 seconds")) << summary[0];
    periodic_entry_t e = entry("link down");
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(e.delta, 20);
    EXPECT_EQ(e.after, N0 + 32);
    EXPECT_EQ(e.facility, 0);
}

TEST_F(PeriodicLog, InfoTextFirstSightingPasses)
{
    occur("queue full", N0, LOG_LEVEL_INFO);
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(ends_with(l[0], "INFO     queue full")) << l[0];
}

TEST_F(PeriodicLog, SingleRepeatIsNotReported)
{
    occur("x", N0);
    // One repeat when due is not written, yet the window still doubles to 20 and restarts from N0
    // + 11.
    occur("x", N0 + 11);
    EXPECT_EQ(lines().size(), 1u);
    periodic_entry_t e = entry("x");
    EXPECT_EQ(e.delta, 20);
    EXPECT_EQ(e.after, N0 + 31);
}

TEST_F(PeriodicLog, QuietFlushesShrinkTheWindow)
{
    occur("y", N0);
    occur("y", N0 + 11);  // window 20 from N0 + 11
    periodic_flush2(N0 + 20);
    EXPECT_EQ(entry("y").delta, 20) << "not yet due";
    struct {
        time_t at;
        int delta;
    } steps[] = {{31, 15}, {40, 11}, {50, 8}, {60, 6}, {70, 5}, {80, 5}};
    for (auto &s : steps) {
        periodic_flush2(N0 + s.at);
        EXPECT_EQ(entry("y").delta, s.delta) << s.at;
        EXPECT_EQ(entry("y").after, N0 + 31) << "a quiet check leaves the due time";
    }
    lines();
}

TEST_F(PeriodicLog, FlushReportsPendingRepeatsWithoutGrowing)
{
    occur("z", N0);
    occur("z", N0 + 1);
    occur("z", N0 + 2);
    lines();
    // A due flush reports without doubling: the window stays 10 and the next due time is N0 + 20.
    periodic_flush2(N0 + 10);
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(ends_with(l[0], "z, 2 more times during the past 10 seconds")) << l[0];
    periodic_entry_t e = entry("z");
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(e.delta, 10);
    EXPECT_EQ(e.after, N0 + 20);
}

TEST_F(PeriodicLog, WindowDoublesToMinutesAndCapsAtADay)
{
    time_t now = N0;
    occur("w", now);
    std::vector<std::string> all;
    // One repeat inside each window and one when it is due: a report each time.
    for (int i = 0; i < 20; i++) {
        periodic_entry_t e = entry("w");
        // One repeat just before the due time and one at it make every report count 2.
        occur("w", e.after - 1);
        occur("w", e.after);
    }
    all = lines();
    ASSERT_EQ(all.size(), 1u + 20u);
    // Index 0 is the first sighting; report k covers 10 * 2^(k-1) seconds, so report 5 covers 160
    // seconds, written as 2 whole minutes.
    EXPECT_TRUE(ends_with(all[1], "w, 2 more times during the past 10 seconds")) << all[1];
    EXPECT_TRUE(ends_with(all[4], "w, 2 more times during the past 80 seconds")) << all[4];
    EXPECT_TRUE(ends_with(all[5], "w, 2 more times during the past 2 minutes")) << all[5];
    // Doubling from 10 passes 1440 minutes at report 15, so every later report covers the cap.
    EXPECT_TRUE(ends_with(all[20], "w, 2 more times during the past 1440 minutes")) << all[20];
    EXPECT_EQ(entry("w").delta, PERIODIC_DELTA_MAX);
}

TEST_F(PeriodicLog, FacilityOfTheTextKeepsToItsSummary)
{
    occur("dlr lag", N0, LOG_FACILITY_DLR | LOG_LEVEL_WARNING);
    occur("dlr lag", N0 + 1, LOG_FACILITY_DLR | LOG_LEVEL_WARNING);
    occur("dlr lag", N0 + 10, LOG_FACILITY_DLR | LOG_LEVEL_WARNING);
    EXPECT_EQ(entry("dlr lag").facility, LOG_FACILITY_DLR);
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(ends_with(l[0], "WARNING  dlr lag")) << l[0];
    EXPECT_TRUE(ends_with(l[1], "INFO     dlr lag, 2 more times during the past 10 seconds"));
}

TEST_F(PeriodicLog, MapOfTextsIsBounded)
{
    occur("t0", N0);
    occur("t0", N0 + 1);
    occur("t0", N0 + 2);
    for (int i = 1; i < PERIODIC_MAX_ENTRIES; i++)
        occur("t" + std::to_string(i), N0 + 3);
    EXPECT_EQ(periodic_size(), PERIODIC_MAX_ENTRIES);
    occur("t1", N0 + 4);  // t1 is now more recent than t2
    lines();

    // When the map is full each new text evicts the one seen longest ago: new1 drops t0, last seen
    // at N0 + 2, after writing its summary, then new2 drops t2 rather than the refreshed t1.
    occur("new1", N0 + 5);
    occur("new2", N0 + 5);
    EXPECT_EQ(periodic_size(), PERIODIC_MAX_ENTRIES);
    auto l = lines();
    // t0's pending repeats are reported before it goes.
    ASSERT_EQ(l.size(), 3u);
    EXPECT_TRUE(ends_with(l[0], "t0, 2 more times during the past 10 seconds")) << l[0];
    periodic_entry_t e;
    text_t t0("t0"), t1("t1"), t2("t2");
    EXPECT_EQ(periodic_lookup(&t0.v, &e), 0);
    EXPECT_EQ(periodic_lookup(&t2.v, &e), 0);
    EXPECT_EQ(periodic_lookup(&t1.v, &e), 1);
}

TEST_F(PeriodicLog, ClearReportsAndStops)
{
    occur("c", N0);
    occur("c", N0 + 1);
    occur("c", N0 + 2);
    occur("d", N0);
    lines();
    // Only c has pending repeats to report; afterwards sightings and flushes write nothing.
    periodic_clear();
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(ends_with(l[0], "c, 2 more times during the past 10 seconds")) << l[0];
    EXPECT_EQ(periodic_size(), 0);
    occur("c", N0 + 100);
    periodic_flush2(N0 + 200);
    EXPECT_TRUE(lines().empty());
}

TEST_F(PeriodicLog, BinaryTextsAreDistinct)
{
    // The two texts differ only after the NUL byte, so they count as two only when compared over
    // their full length.
    occur(std::string("a\0b", 3), N0);
    occur(std::string("a\0c", 3), N0);
    EXPECT_EQ(periodic_size(), 2);
    lines();
}

// A connection's first sighting passes by its connector's level, not the thread's.
TEST_F(PeriodicLog, ConnectionTextsFollowTheConnectorsLevel)
{
    // Per case: the connector's level, how to get its child, and whether a DEBUG first sighting is
    // written while the thread level is INFO; a null child falls back to the thread level.
    struct {
        int connector_level;
        connectorchild_t *(*conn)(connector_t *);
        bool written;
    } cases[] = {
        {LOG_LEVEL_DEBUG2, [](connector_t *c) { return c->dummychild; }, true},
        {LOG_LEVEL_DEBUG, [](connector_t *c) { return connectorchild_create(c, 0); }, true},
        {LOG_LEVEL_INFO, [](connector_t *c) { return connectorchild_create(c, 0); }, false},
        {LOG_LEVEL_DEBUG2, [](connector_t *) -> connectorchild_t * { return nullptr; }, false},
    };
    ASSERT_EQ(thread_loglevel, LOG_LEVEL_INFO);
    int n = 0;
    for (const auto &k : cases) {
        connector_t *c = connector_create(slice_t{5, "smsc1"});
        c->loglevel = k.connector_level;
        *c->rotate_params = {0, 1, 1};  // general lines keep the global settings
        connectorchild_t *cc = k.conn(c);
        // Freed on every way out of the iteration, failed assertions included.
        struct owned_t {
            connector_t *c;
            connectorchild_t *cc;
            ~owned_t()
            {
                // The dummy child is left to its connector; only a created child is destroyed.
                if (cc && cc != c->dummychild)
                    connectorchild_destroy(cc);
                connector_free(c);
            }
        } owned{c, cc};
        lines();
        // A new text in each case keeps every call a first sighting.
        std::string text = "bind refused " + std::to_string(n++);
        text_t t(text);
        periodic_entry2(cc, LOG_LEVEL_DEBUG, &t.v, N0);
        auto l = lines();
        if (k.written) {
            ASSERT_EQ(l.size(), 1u) << text;
            EXPECT_TRUE(ends_with(l[0], "DEBUG    " + text)) << l[0];
        } else {
            EXPECT_TRUE(l.empty()) << text;
        }
        periodic_entry_t e;
        EXPECT_EQ(periodic_lookup(&t.v, &e), 1) << "kept whether written or not";
    }
}

// Without the fixture periodic_init never runs, so every call does nothing and lookup finds
// nothing.
TEST(PeriodicLogOff, NothingBeforeInit)
{
    text_t t("never");
    periodic_entry2(nullptr, LOG_LEVEL_ERROR, &t.v, N0);
    periodic_flush2(N0);
    periodic_clear();
    EXPECT_EQ(periodic_size(), 0);
    periodic_entry_t e;
    EXPECT_EQ(periodic_lookup(&t.v, &e), 0);
}

TEST_F(PeriodicLog, ProgressLines)
{
    struct {
        const char *title;
        const char *suffix;
        time_t at;
        std::vector<std::string> want;
    } steps[] = {
        {"load", nullptr, 0, {"load, counter 1"}},
        {"load", nullptr, 1, {}},
        {"load", nullptr, 4, {}},
        {"load", nullptr, 6, {"load, counter 4"}},
        {"load", " (50%)", 20, {"load (50%), counter 5"}},
        {"save", nullptr, 21, {"load, counter 5"}},
        {"save", nullptr, 22, {}},
        {"save", nullptr, 27, {"save, counter 3"}},
        {nullptr, nullptr, 28, {"save, counter 3"}},
        {nullptr, nullptr, 40, {}},
    };
    lines();
    // A title's counter grows by one per call and is written at most every few seconds, at 0 and 6
    // but not at 4; a new title, or none, first writes the old title's count without its suffix,
    // and the new count is written only once enough time has passed since the last line, at 27 but
    // not at 22.
    for (auto &s : steps) {
        periodic_log2(s.title, s.suffix, N0 + s.at);
        auto l = lines();
        ASSERT_EQ(l.size(), s.want.size()) << "at " << s.at;
        for (size_t i = 0; i < l.size(); i++)
            EXPECT_TRUE(ends_with(l[i], "INFO     " + s.want[i])) << l[i];
    }
}

}  // namespace
