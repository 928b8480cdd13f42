/*
 * Tests the protocol time texts: calc_prototime writes an instant in each protocol's layout and
 * the local zone, calc_parsetime2 reads one back against a given now, and gsm340_calcvp and
 * gsm340_parsevp convert between seconds and a one-octet validity period. The InZone fixture
 * switches the process zone per test using POSIX zone strings, in which <+02>-2 is two hours ahead
 * of UTC.
 */
#include "prototime.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "vbuftype.h"

namespace {

// Runs the test body in a given zone; POSIX zone strings, so no zone files are needed.
class InZone : public ::testing::Test {
protected:
    SavedZone saved;
    static void zone(const char *tz) { SavedZone::set(tz); }
};

// One hour ahead in winter and two in summer, switching on the last Sunday of March at 02:00 local
// and the last Sunday of October at 03:00 local.
constexpr const char *BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";

// timegm reads the fields as UTC, so expected instants do not move when a test changes zone.
time_t utc(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

// Also checks that the returned count equals the characters appended.
std::string fmt(time_t secs, protocol_t p, const char *tz = nullptr, int flags = 0)
{
    Buf b;
    int n = calc_prototime(&b.v, secs, p, tz, flags);
    EXPECT_EQ(n, static_cast<int>(b.str().size()));
    return b.str();
}

TEST_F(InZone, WriteFormsPerProtocol)
{
    zone("<+02>-2");
    const time_t t = utc(2025, 12, 31, 13, 30, 45);  // 15:30:45 local
    // For 15:30:45 local: UCP is day first, with seconds only under PROTOTIME_UCP_SECONDS; CIMD2
    // is year first; SMPP appends a tenths digit, the quarter hours ahead (08) and a sign unless a
    // zone text replaces those; GSM swaps each field's two digits (15 becomes 51) and ends in 00
    // unless a zone text is given.
    struct {
        protocol_t p;
        const char *tz;
        int flags;
        const char *want;
    } cases[] = {
        {PROTOCOL_UCP, nullptr, 0, "3112251530"},
        {PROTOCOL_UCP, nullptr, PROTOTIME_UCP_SECONDS, "311225153045"},
        {PROTOCOL_CIMD2, nullptr, 0, "251231153045"},
        {PROTOCOL_SMPP, nullptr, 0, "251231153045008+"},
        {PROTOCOL_SMPP, "", 0, "251231153045008+"},
        {PROTOCOL_SMPP, "32+", 0, "251231153045032+"},
        {PROTOCOL_GSM, nullptr, 0, "52211351035400"},
        {PROTOCOL_GSM, "8A", 0,
         "522113510354"
         "8A"},
        {PROTOCOL_HUX, nullptr, 0, "2025-12-31 15:30:45"},
        {PROTOCOL_OIS, nullptr, 0, "2025-12-31 15:30:45"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fmt(t, c.p, c.tz, c.flags), c.want) << c.p << " " << c.flags;
}

TEST_F(InZone, SmppZoneSuffix)
{
    const time_t t = utc(2025, 1, 2, 3, 4, 5);
    // The offset counts in quarter hours: 5:30 is 22 and 9:30 is 38.
    struct {
        const char *zone;
        const char *suffix;
    } cases[] = {
        {"UTC0", "000+"}, {"<+02>-2", "008+"}, {"<-01>1", "004-"}, {"<+0530>-5:30", "022+"}, {"<-0930>9:30", "038-"},
    };
    for (const auto &c : cases) {
        zone(c.zone);
        std::string s = fmt(t, PROTOCOL_SMPP);
        ASSERT_EQ(s.size(), 16u) << c.zone;
        EXPECT_EQ(s.substr(12), c.suffix) << c.zone;
    }
    // Daylight saving moves the offset with the date.
    zone(BERLIN);
    EXPECT_EQ(fmt(utc(2025, 1, 15, 12, 0, 0), PROTOCOL_SMPP), "250115130000004+");
    EXPECT_EQ(fmt(utc(2025, 7, 15, 12, 0, 0), PROTOCOL_SMPP), "250715140000008+");
}

TEST_F(InZone, SmppRelative)
{
    zone("<+02>-2");
    // A month here is 31 days and a year is 12 such months, 32140800 seconds; 0x7FFFFFFF splits
    // into 66 years, 9 months, 24 days and 3:14:07.
    struct {
        time_t secs;
        const char *want;
    } cases[] = {
        {0, "000000000000000R"},
        {90061, "000001010101000R"},
        {2678400, "000100000000000R"},
        {32140800 + 2678400 + 86400 + 3600 + 60 + 1, "010101010101000R"},
        {0x7FFFFFFF, "660924031407000R"},
        // only the low 31 bits count
        {static_cast<time_t>(0x80000000LL + 61), "000000000101000R"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fmt(c.secs, PROTOCOL_SMPP, nullptr, PROTOTIME_RELATIVE), c.want) << c.secs;
    // Other protocols have no relative form: all fields zero.
    EXPECT_EQ(fmt(90061, PROTOCOL_CIMD2, nullptr, PROTOTIME_RELATIVE), "000000000000");
    EXPECT_EQ(fmt(90061, PROTOCOL_HUX, nullptr, PROTOTIME_RELATIVE), "0000-00-00 00:00:00");
}

TEST(ProtoTimeHelpers, Parts)
{
    Buf b;
    // Appends the quotient as at least two digits and returns the remainder: 90061 by 86400
    // appends 01 and returns 3661.
    EXPECT_EQ(calc_prototime_append_part(&b.v, 90061, 86400), 3661);
    EXPECT_EQ(calc_prototime_append_part(&b.v, 5, 1), 0);
    EXPECT_EQ(calc_prototime_append_part(&b.v, 12345, 100), 45);
    // Appends two digits swapped: 7 gives 70.
    calc_append_byteswapped(&b.v, 7);
    calc_append_byteswapped(&b.v, 42);
    EXPECT_EQ(b.str(), "0105123"
                       "70"
                       "24");
}

TEST_F(InZone, ParsePerProtocol)
{
    zone("<+02>-2");
    const time_t now = utc(2024, 6, 1, 0, 0, 0);
    const time_t want = utc(2025, 12, 31, 13, 30, 0);
    // Local 15:30 is 13:30 UTC here; texts that are too short, use the wrong separator or are
    // empty give 0; years up to 69 fall in the 2000s and years from 70 in the 1900s.
    struct {
        protocol_t p;
        const char *text;
        time_t want;
    } cases[] = {
        {PROTOCOL_UCP, "3112251530", want},
        {PROTOCOL_UCP, "311225153045", want + 45},
        {PROTOCOL_UCP, "3112251530xy", want},
        {PROTOCOL_UCP, "311225153", 0},
        {PROTOCOL_CIMD2, "251231153000", want},
        {PROTOCOL_CIMD2, "2512311530", 0},
        {PROTOCOL_SMPP, "20251231153000", want},
        {PROTOCOL_SMPP, "251231153045008+", want},  // the short form has no seconds
        {PROTOCOL_SMPP, "2512311530", want},
        {PROTOCOL_SMPP, "2512", 0},
        {PROTOCOL_HUX, "2025-12-31 15:30:00", want},
        {PROTOCOL_HUX, "2025-12-31T15:30:00", 0},
        {PROTOCOL_HUX, "", 0},
        {PROTOCOL_CIMD2, "691231000000", utc(2069, 12, 30, 22, 0, 0)},
        {PROTOCOL_CIMD2, "700102020000", utc(1970, 1, 2, 0, 0, 0)},
        {PROTOCOL_CIMD2, "000229120000", utc(2000, 2, 29, 10, 0, 0)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(calc_parsetime2(c.text, c.p, now), c.want) << c.p << " " << c.text;
    EXPECT_EQ(calc_parsetime2(nullptr, PROTOCOL_UCP, now), 0);
}

TEST_F(InZone, WriteThenParse)
{
    zone(BERLIN);
    const time_t times[] = {utc(2025, 3, 30, 0, 59, 59), utc(2025, 3, 30, 1, 0, 0), utc(2025, 7, 1, 10, 11, 12),
                            utc(2025, 10, 26, 2, 0, 1), utc(2030, 2, 28, 23, 0, 0)};
    // Each instant serves as its own now; some sit right at a seasonal change.
    for (time_t t : times) {
        EXPECT_EQ(calc_parsetime2(fmt(t, PROTOCOL_CIMD2).c_str(), PROTOCOL_CIMD2, t), t) << t;
        EXPECT_EQ(calc_parsetime2(fmt(t, PROTOCOL_HUX).c_str(), PROTOCOL_HUX, t), t) << t;
        EXPECT_EQ(calc_parsetime2(fmt(t, PROTOCOL_UCP, nullptr, PROTOTIME_UCP_SECONDS).c_str(), PROTOCOL_UCP, t), t)
            << t;
    }
}

// A date on the other side of a change of season from "now" must not come
// out an hour off.
TEST_F(InZone, ParseAcrossDaylightSaving)
{
    zone(BERLIN);
    const time_t winter = utc(2025, 1, 15, 12, 0, 0);
    const time_t summer = utc(2025, 7, 15, 12, 0, 0);
    // The offset follows the parsed local time, not now: with a winter now, 03:00 on the spring
    // change day is summer time, which is 01:00 UTC.
    struct {
        protocol_t p;
        const char *text;
        time_t now;
        time_t want;
    } cases[] = {
        // 2025-03-30 is the last Sunday of March: 02:00 CET becomes 03:00 CEST.
        {PROTOCOL_UCP, "3003250159", winter, utc(2025, 3, 30, 0, 59, 0)},
        {PROTOCOL_UCP, "3003250300", winter, utc(2025, 3, 30, 1, 0, 0)},
        {PROTOCOL_UCP, "3103251530", winter, utc(2025, 3, 31, 13, 30, 0)},
        {PROTOCOL_SMPP, "20250331153000", winter, utc(2025, 3, 31, 13, 30, 0)},
        {PROTOCOL_CIMD2, "250329120000", summer, utc(2025, 3, 29, 11, 0, 0)},
        // 2025-10-26 is the last Sunday of October: 03:00 CEST becomes 02:00 CET.
        {PROTOCOL_HUX, "2025-10-27 12:00:00", summer, utc(2025, 10, 27, 11, 0, 0)},
        {PROTOCOL_HUX, "2025-10-25 12:00:00", winter, utc(2025, 10, 25, 10, 0, 0)},
        {PROTOCOL_HUX, "2025-10-26 03:30:00", summer, utc(2025, 10, 26, 2, 30, 0)},
        {PROTOCOL_HUX, "2025-10-26 01:30:00", winter, utc(2025, 10, 25, 23, 30, 0)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(calc_parsetime2(c.text, c.p, c.now), c.want) << c.text;
}

TEST_F(InZone, ParseWithCurrentTime)
{
    zone("UTC0");
    // No now argument here; in UTC0 local time and UTC agree.
    EXPECT_EQ(calc_parsetime("2025-12-31 15:30:00", PROTOCOL_HUX), utc(2025, 12, 31, 15, 30, 0));
    EXPECT_EQ(calc_parsetime("nonsense", PROTOCOL_SMPP), 0);
}

TEST(ValidityPeriod, Table)
{
    // Seconds round down to a period the octet can express, below 600 to 0 and above 63 weeks to
    // 255: 86401 still gives 167.
    struct {
        int secs;
        int vp;
    } calc[] = {
        {-100, 0},         {0, 0},         {599, 0},       {600, 1},           {900, 2},
        {43200, 143},      {45000, 144},   {86400, 167},   {86401, 167},       {172800, 168},
        {2592000, 196},    {2592001, 196}, {3024000, 197}, {63 * 604800, 255}, {100 * 604800, 255},
        {2147483647, 255},
    };
    for (const auto &c : calc)
        EXPECT_EQ(gsm340_calcvp(c.secs), c.vp) << c.secs;

    // Octets step by 5 minutes up to 143 (12 hours), by 30 minutes up to 167 (a day), by days up
    // to 196 and by weeks up to 255; values outside 0..255 give 0.
    struct {
        int vp;
        int secs;
    } parse[] = {
        {0, 300},       {143, 43200},   {144, 45000},    {167, 86400}, {168, 172800},
        {196, 2592000}, {197, 3024000}, {255, 38102400}, {256, 0},     {-1, 0},
    };
    for (const auto &p : parse)
        EXPECT_EQ(gsm340_parsevp(p.vp), p.secs) << p.vp;

    // Every octet value survives decoding and encoding again.
    for (int vp = 0; vp <= 255; vp++)
        EXPECT_EQ(gsm340_calcvp(gsm340_parsevp(vp)), vp) << vp;
}

}  // namespace
