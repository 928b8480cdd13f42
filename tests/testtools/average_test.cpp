/*
 * Tests for the statistics helpers in average.h, one layer at a time. The layers are the mapping
 * between values and half-power-of-two bucket indexes, the running mean and sum of squared
 * deviations, histograms of log1p-transformed samples with an expected window, per-period
 * throughput counters, and the hourly latency statistics that flag slow hours. Numeric results are
 * checked against a two-pass reference built from deterministic samples. Reports are checked by
 * capturing stdout and comparing it character for character. Tests that depend on wall-clock hours
 * run under UtcTest, which pins TZ to UTC and resets the global statistics_tolerance, so hour
 * numbers and slow-hour decisions repeat on any machine.
 */
#include "average.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Captures what a call prints on stdout.
template <class F>
std::string printed(F &&f)
{
    // Flushing first keeps output that was buffered before the call out of the capture.
    fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    // A second flush pushes whatever f left in the stdio buffer into the capture before it is read
    // back; without it, buffered lines would go missing or leak into a later capture.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Deterministic samples with a wide spread.
std::vector<double> samples(int n, unsigned seed)
{
    // The same seed always yields the same sequence, so every failure can be reproduced.
    std::vector<double> out;
    for (int i = 0; i < n; i++) {
        // A linear congruential step. The low 8 bits are dropped and the rest reduced mod 200000,
        // so the raw values run from 0 to 199999, and log1p spreads them between 0 and about 12.2.
        seed = seed * 1103515245u + 12345u;
        out.push_back(log1p(double((seed >> 8) % 200000)));
    }
    return out;
}

// Reference result holding the count, the mean and s, the sum of squared deviations from the mean
// (not the variance), which are the same three quantities average_t is compared on.
struct Naive {
    int n;
    double mean, s;
};

// First pass finds the mean, second pass sums squared deviations around that final mean. This is
// the textbook result that the incremental update in average_add must match.
Naive two_pass(const std::vector<double> &v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    double mean = sum / v.size();
    double s = 0;
    for (double x : v)
        s += (x - mean) * (x - mean);
    return {int(v.size()), mean, s};
}

// Feeds the values to a freshly initialised accumulator in vector order.
average_t averaged(const std::vector<double> &v)
{
    average_t a;
    average_init(&a);
    for (double x : v)
        average_add(&a, x);
    return a;
}

// Fixture for tests whose hour of day comes from local time. It records whether TZ existed at all,
// so TearDown can unset it rather than leave an empty value behind.
class UtcTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz)
            old_tz_ = tz;
        // "UTC0" means zero offset with no daylight rule, so kDay + 5 * 3600 always falls in hour
        // 05.
        setenv("TZ", "UTC0", 1);
        // tzset makes the C library reread TZ; without it, the new setting may not reach
        // localtime.
        tzset();
        // SlowHourCriteria changes this global, so both SetUp and TearDown put it back to 1.0 to
        // keep tests independent.
        statistics_tolerance = 1.0;
    }
    void TearDown() override
    {
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        statistics_tolerance = 1.0;
    }
    bool had_tz_ = false;
    std::string old_tz_;
};

// 2024-03-01 00:00:00 UTC
constexpr time_t kDay = 1709251200;

// Whole seconds with no microseconds, used as response timestamps.
timeval at(time_t t) { return timeval{t, 0}; }
// Splits microseconds into seconds and remainder, e.g. 3000000005 gives {3000, 5} and 1000 gives
// {0, 1000}.
timeval micros(int64_t us) { return timeval{time_t(us / 1000000), suseconds_t(us % 1000000)}; }

}  // namespace

// ---------------------------------------------------------------------------

TEST(BucketIndex, Table)
{
    // Expected bucket indexes. Up to 3 the index equals the value; from 4 on it is the smallest i
    // with 2^(i/2) >= v, so 5 gives 5 (2^2.5 ≈ 5.66) and 6, 7 and 8 all give 6. Inputs of 0 or
    // less give 0. Pairs such as 1024/1025 and 1518500249/1518500250 sit on either side of 2^10
    // and 2^30.5, and INT64_MAX lands on 2 * 63 = 126.
    struct {
        int64_t v;
        int index;
    } cases[] = {
        {-5, 0},
        {0, 0},
        {1, 1},
        {3, 3},
        {4, 4},
        {5, 5},
        {6, 6},
        {7, 6},
        {8, 6},
        {9, 7},
        {12, 8},
        {13, 8},
        {1000, 20},
        {1024, 20},
        {1025, 21},
        {1000000, 40},
        {1518500249, 61},
        {1518500250, 62},
        {INT32_MAX, 62},
        {3037000499LL, 63},
        {3037000500LL, 64},
        {INT64_MAX, 126},
    };
    // Streaming the value into each failure message tells which row failed.
    for (auto &c : cases)
        EXPECT_EQ(buckets_value_to_index(c.v), c.index) << c.v;
}

// Starts at 4 because the table above shows that below 4 the index is the value itself, not
// ceil(2*log2 v).
TEST(BucketIndex, SmallestIndexWhoseSquareCovers)
{
    // In this range 2*log2 in doubles is exact enough to serve as the reference.
    for (int64_t v = 4; v <= (1 << 20); v++)
        ASSERT_EQ(buckets_value_to_index(v), int(std::ceil(2 * std::log2(double(v))))) << v;
}

// Expected bucket limits, each close to 2^(i/2): 5 gives 6 (from 5.66), 11 gives 45 (from 45.25),
// 20 gives 1024. Negative indexes give 0. From 62 upward, and for NaN, the expected result is
// INT_MIN, since 2^31 no longer fits an int.
TEST(BucketLimit, Table)
{
    struct {
        double i;
        int value;
    } cases[] = {
        {-1, 0},
        {-0.5, 0},
        {0, 0},
        {2.5, 3},
        {3, 3},
        {4, 4},
        {5, 6},
        {6, 8},
        {11, 45},
        {20, 1024},
        {40, 1048576},
        {61, 1518500250},
        {61.8, 2003673092},
        {62, INT_MIN},
        {63, INT_MIN},
        {64.0, INT_MIN},
        {1000.9, INT_MIN},
        {NAN, INT_MIN},
    };
    for (auto &c : cases)
        EXPECT_EQ(buckets_index_to_value(c.i), c.value) << c.i;
}

// The limit of a value's bucket must never be below the value. For example, 45 maps to index 11
// and limit 45, while 46 maps to index 12 and limit 64.
TEST(BucketLimit, CoversEveryValueOfTheBucket)
{
    for (int64_t v = 1; v <= (1 << 20); v++)
        ASSERT_GE(buckets_index_to_value(buckets_value_to_index(v)), v) << v;
}

// ---------------------------------------------------------------------------

TEST(Average, WelfordMatchesTwoPass)
{
    // A count of 1 gives s = 0 and stresses the first update. A count of 1000 lets rounding errors
    // build up.
    for (int n : {1, 2, 7, 1000}) {
        auto v = samples(n, 17 + n);
        average_t a = averaged(v);
        Naive ref = two_pass(v);
        EXPECT_EQ(a.n, ref.n);
        // Tolerances are relative to the reference, since the log1p samples have means of several
        // units.
        EXPECT_NEAR(a.mean, ref.mean, 1e-12 * std::fabs(ref.mean));
        EXPECT_NEAR(a.s, ref.s, 1e-9 * (ref.s + 1));
        // The deviation is the population form, sqrt(s / n), not the sample form over n - 1.
        EXPECT_NEAR(average_stddev(&a), std::sqrt(ref.s / n), 1e-9);
        // expm1 undoes log1p, so the log mean and the two one-deviation edges are expressed in the
        // original value scale.
        EXPECT_DOUBLE_EQ(average_logmean(&a), expm1(a.mean));
        EXPECT_DOUBLE_EQ(average_stddev_left(&a), expm1(a.mean - average_stddev(&a)));
        EXPECT_DOUBLE_EQ(average_stddev_right(&a), expm1(a.mean + average_stddev(&a)));
        EXPECT_DOUBLE_EQ(average_mean(&a), a.mean);
    }
}

// An empty accumulator must report 0, not NaN, for both deviation and log mean, so code that
// reports on a never-used histogram prints zeros.
TEST(Average, EmptyHasNoDeviation)
{
    average_t a;
    average_init(&a);
    EXPECT_EQ(a.n, 0);
    EXPECT_EQ(average_stddev(&a), 0);
    EXPECT_EQ(average_logmean(&a), 0);
}

// 300 samples are merged with 50 that are shifted up by 3, so the two groups have clearly
// different means.
TEST(Average, CombineKeepsTheUnionMeanAndWeighsDeviations)
{
    auto v1 = samples(300, 1), v2 = samples(50, 2);
    for (double &x : v2)
        x += 3;  // a different level, so the means differ
    average_t t = averaged(v1), s = averaged(v2);
    // Copies of both inputs taken before the merge, for computing the expected weights and for
    // checking the source afterwards.
    const average_t t0 = t, s0 = s;
    average_combine(&t, &s);

    std::vector<double> all = v1;
    all.insert(all.end(), v2.begin(), v2.end());
    Naive u = two_pass(all);
    EXPECT_EQ(t.n, u.n);
    EXPECT_NEAR(t.mean, u.mean, 1e-12 * u.mean);
    // Not the pooled sum of squares: the two sums are weighted by their counts.
    EXPECT_NEAR(t.s, (300 * t0.s + 50 * s0.s) / 350, 1e-9 * t.s);
    // Because the between-group spread is left out, the merged s stays below the pooled two-pass
    // value whenever the means differ.
    EXPECT_LT(t.s, u.s);
    // The source is left alone.
    EXPECT_EQ(s.n, s0.n);
    EXPECT_EQ(s.mean, s0.mean);
}

TEST(Average, CombineWithEmpty)
{
    // Merging with an empty side, in either direction, must give exactly the non-empty side,
    // compared bit for bit.
    average_t full = averaged(samples(10, 5)), empty;
    average_init(&empty);
    average_t t = full;
    average_combine(&t, &empty);
    EXPECT_EQ(t.n, full.n);
    EXPECT_EQ(t.mean, full.mean);
    EXPECT_EQ(t.s, full.s);

    average_t e;
    average_init(&e);
    average_combine(&e, &full);
    EXPECT_EQ(e.n, full.n);
    EXPECT_EQ(e.mean, full.mean);
    EXPECT_EQ(e.s, full.s);
}

// ---------------------------------------------------------------------------

TEST(Buckets, AddCountsNonZeroValuesAndClamps)
{
    buckets_t b;
    buckets_init(&b);
    // A freshly initialised window has its floor (64) above its ceiling (0), so at first no value
    // can fall inside it.
    EXPECT_EQ(b.expected_floor, 64.0);
    EXPECT_EQ(b.expected_ceil, 0);
    // A value of 0 is neither counted nor averaged. The limits that come back for an empty
    // histogram are first = -1, last = 64 and total = 0.
    buckets_add(&b, 0);
    int first, last, total;
    buckets_get_limits(&b, &first, &last, &total);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, 64);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(b.avg.n, 0);

    // 1000 lands in bucket 20 and 3 in bucket 3, following the index table. The average takes
    // log1p of each raw value.
    buckets_add(&b, 1000);
    buckets_add(&b, 3);
    // 10000000000 exceeds 2^33, so its index of 67 is clamped into the last bucket, 63.
    buckets_add(&b, INT64_C(10000000000));  // index 67, kept in the last bucket
    EXPECT_EQ(b.buckets[20], 1);
    EXPECT_EQ(b.buckets[3], 1);
    EXPECT_EQ(b.buckets[63], 1);
    EXPECT_EQ(b.avg.n, 3);
    EXPECT_NEAR(b.avg.mean, (log1p(1000) + log1p(3) + log1p(1e10)) / 3, 1e-12);

    // Null output pointers are accepted, so a caller can ask for only the limit it needs.
    buckets_get_limits(&b, &first, nullptr, nullptr);
    EXPECT_EQ(first, 3);
    buckets_get_limits(&b, nullptr, &last, &total);
    EXPECT_EQ(last, 63);
    EXPECT_EQ(total, 3);
}

// The third argument decides whether the source is emptied after its counts, average and window
// are added to the target.
TEST(Buckets, AddAllMovesCountsAndWindow)
{
    buckets_t t, s;
    buckets_init(&t);
    buckets_init(&s);
    buckets_add(&t, 10);
    buckets_add(&s, 10);
    buckets_add(&s, 1000);
    // A hand-set window on the source, to check that merging copies the window to the target.
    s.expected_floor = 5;
    s.expected_ceil = 7;
    const average_t s_avg = s.avg;

    // 10 maps to bucket 7 (ceil(2*log2 10) = 7), so after the merge t holds 2 there and 1 in
    // bucket 20.
    buckets_add_all(&t, &s, 0);
    EXPECT_EQ(t.buckets[7], 2);
    EXPECT_EQ(t.buckets[20], 1);
    EXPECT_EQ(t.avg.n, 3);
    EXPECT_EQ(t.expected_floor, 5);
    EXPECT_EQ(t.expected_ceil, 7);
    EXPECT_EQ(s.buckets[7], 1);
    EXPECT_EQ(s.avg.n, s_avg.n);

    // With 1, the source's counts and average are cleared but its window stays, as the checks that
    // follow expect.
    buckets_add_all(&t, &s, 1);
    EXPECT_EQ(t.buckets[7], 3);
    EXPECT_EQ(t.avg.n, 5);
    int total;
    buckets_get_limits(&s, nullptr, nullptr, &total);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(s.avg.n, 0);
    EXPECT_EQ(s.expected_floor, 5);
    EXPECT_EQ(s.expected_ceil, 7);
}

// Rows run over the given index range, empty buckets included. The ratio is the running count over
// the total passed in, 10 here: 5/10, then 5/10 again, then 10/10.
TEST(Buckets, RatioTableCoversTheGaps)
{
    buckets_t b;
    buckets_init(&b);
    b.buckets[10] = 5;
    b.buckets[12] = 5;
    EXPECT_EQ(printed([&] { buckets_report(&b, 10, 12, 10, 1); }), "   Limit    Count    Ratio\n"
                                                                   "      32        5  0.500000\n"
                                                                   "      45        0  0.500000\n"
                                                                   "      64        5  1.000000\n");
    // A final argument of 0 prints nothing at all, not even the header.
    EXPECT_EQ(printed([&] { buckets_report(&b, 10, 12, 10, 0); }), "");
}

TEST(Buckets, RatioTableStaysInsideTheHistogram)
{
    // The limits of an empty histogram (-1 and 64) must not reach past it.
    buckets_t b;
    // With a range of -1..64 the report must be clamped to buckets 0..63, giving the header plus
    // 64 rows.
    buckets_init(&b);
    b.buckets[0] = 1;
    b.buckets[63] = 1;
    std::string out = printed([&] { buckets_report(&b, -1, 64, 2, 1); });
    int rows = 0;
    for (char c : out)
        rows += c == '\n';
    EXPECT_EQ(rows, 1 + 64);
    EXPECT_NE(out.find("\n       0        1  0.500000\n"), std::string::npos);
    EXPECT_NE(out.find("\n2147483648        1  1.000000\n"), std::string::npos);
}

TEST(Buckets, ReportMovesTheWindow)
{
    buckets_t b;
    buckets_init(&b);
    // Only the average is set; the histogram stays empty, and moving the window depends on the
    // mean alone.
    b.avg.n = 1;
    b.avg.mean = log1p(1000.0);
    // A last index below the first prints no rows. The window still moves to the log mean ±0.9:
    // expm1(log1p(1000)) = 1000, giving 999.1..1000.9.
    printed([&] { buckets_report(&b, 0, -1, 0, 0); });
    EXPECT_NEAR(b.expected_ceil, 1000.9, 1e-9);
    EXPECT_NEAR(b.expected_floor, 999.1, 1e-9);

    // A mean of 10 falls outside 999.1..1000.9, so the window is recentred to 9.1..10.9.
    b.avg.mean = log1p(10.0);
    buckets_report(&b, 0, -1, 0, 0);
    EXPECT_NEAR(b.expected_floor, 9.1, 1e-9);
    EXPECT_NEAR(b.expected_ceil, 10.9, 1e-9);

    // Inside the window: nothing moves.
    b.avg.mean = log1p(10.5);
    buckets_report(&b, 0, -1, 0, 0);
    EXPECT_NEAR(b.expected_floor, 9.1, 1e-9);
    EXPECT_NEAR(b.expected_ceil, 10.9, 1e-9);
}

// ---------------------------------------------------------------------------

TEST(Throughput, FinishedPeriodsGoIntoTheHistogram)
{
    throughput_t t;
    throughput_init(&t);
    for (int64_t p : {100, 100, 101, 105, 105, 105})
        throughput_ping(&t, p);
    // The third 105 has not been recorded yet: count holds the events of the still-open period.
    EXPECT_EQ(t.last_point, 105);
    EXPECT_EQ(t.count, 3);
    // Closing records the open period and moves last_point one period on to 106. The expectations
    // after it have count at 1 and mean and s back at 0.
    throughput_close(&t);
    // Periods 100, 101 and 105 had 2, 1 and 3 events; the empty ones count nothing.
    EXPECT_EQ(t.buckets.buckets[1], 1);
    EXPECT_EQ(t.buckets.buckets[2], 1);
    EXPECT_EQ(t.buckets.buckets[3], 1);
    EXPECT_EQ(t.buckets.avg.n, 3);
    // After close the counter points one period past the last one it recorded.
    EXPECT_EQ(t.last_point, 106);
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(t.mean, 0);
    EXPECT_EQ(t.s, 0);
}

TEST(Throughput, FarJumpAndStepBack)
{
    throughput_t t;
    throughput_init(&t);
    throughput_ping(&t, 1);
    // A jump of any size records the finished period once, rather than stepping through each empty
    // period in between.
    throughput_ping(&t, INT64_MAX / 2);  // must not walk every period in between
    EXPECT_EQ(t.buckets.avg.n, 1);
    EXPECT_EQ(t.count, 1);
    // A ping to an earlier point records nothing. It moves last_point back and keeps adding to the
    // running count.
    throughput_ping(&t, 7);  // earlier point: same period's count goes on
    EXPECT_EQ(t.last_point, 7);
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(t.buckets.avg.n, 1);
}

TEST(Throughput, CloseOfUnstartedCounterRecordsNothing)
{
    throughput_t t;
    throughput_init(&t);
    throughput_close(&t);
    EXPECT_EQ(t.buckets.avg.n, 0);
    // An initialised counter starts at point 1, and closing it before any ping leaves it there.
    EXPECT_EQ(t.last_point, 1);
}

// ---------------------------------------------------------------------------

TEST(Statistics, CreateStartsEmpty)
{
    statistics_t *s = statistics_create();
    // A value of -1 in both fields means no hour has been seen yet, so the first round trip starts
    // an hour without flushing one.
    EXPECT_EQ(s->last_hour, -1);
    EXPECT_EQ(s->current_index, -1);
    EXPECT_EQ(s->current_bucket.expected_floor, 64.0);
    EXPECT_EQ(s->latency_buckets[23].expected_floor, 64.0);
    EXPECT_EQ(s->per_hour.buckets.expected_floor, 64.0);
    EXPECT_EQ(s->n_slow[0], 0);
    statistics_free(s);
}

// Response times are seconds since the epoch. The hour of day comes out as 5 in UTC, while
// last_hour counts hours since the epoch.
TEST_F(UtcTest, FirstRoundtripFlushesNothingAndZeroIsOnlyThroughput)
{
    statistics_t *s = statistics_create();
    timeval resp = at(kDay + 5 * 3600 + 30);
    // A round trip of 0 µs is ignored by the latency histogram, but it still counts as one event
    // for throughput.
    timeval rt = micros(0);
    std::string out = printed([&] { EXPECT_EQ(statistics_roundtrip(s, &rt, &resp, "outgoing", nullptr), 0); });
    EXPECT_EQ(out, "");
    // current_index is the hour of day, 0..23, and selects which of the 24 latency histograms the
    // current hour is later merged into.
    EXPECT_EQ(s->current_index, 5);
    EXPECT_EQ(s->last_hour, int((kDay + 5 * 3600) / 3600));
    EXPECT_EQ(s->current_bucket.avg.n, 0);
    EXPECT_EQ(s->per_second.count, 1);
    EXPECT_EQ(s->per_second.last_point, resp.tv_sec);
    EXPECT_EQ(s->per_minute.last_point, resp.tv_sec / 60);
    EXPECT_EQ(s->per_hour.last_point, resp.tv_sec / 3600);
    for (auto &b : s->latency_buckets)
        EXPECT_EQ(b.avg.n, 0);
    statistics_free(s);
}

TEST_F(UtcTest, RoundtripIsMeasuredIn64Bits)
{
    statistics_t *s = statistics_create();
    timeval resp = at(kDay);
    // 3000 s + 5 µs is 3000000005 µs. It lies below 2^31.5 ≈ 3037000500, so the expected bucket is
    // 63. A 32-bit value would wrap and land in another bucket.
    timeval rt = {3000, 5};  // 3000000005 µs does not fit 32 bits
    statistics_roundtrip(s, &rt, &resp, "incoming", "");
    EXPECT_EQ(s->current_bucket.buckets[63], 1);
    EXPECT_NEAR(s->current_bucket.avg.mean, log1p(3000000005.0), 1e-12);
    statistics_free(s);
}

// Three round trips of 1000 µs (bucket 20) in hour 05. A fourth at 07:00 then ends hour 05.
TEST_F(UtcTest, NewHourMovesTheCurrentHistogramIntoItsHourOfDay)
{
    statistics_t *s = statistics_create();
    timeval rt = micros(1000);
    for (int i = 0; i < 3; i++) {
        timeval resp = at(kDay + 5 * 3600 + i);
        statistics_roundtrip(s, &rt, &resp, "outgoing", nullptr);
    }
    EXPECT_EQ(s->current_bucket.avg.n, 3);
    // Jumping straight to hour 7 flushes only the hour in progress; hour 6, which had no traffic,
    // has no data to merge.
    timeval later = at(kDay + 7 * 3600);
    statistics_roundtrip(s, &rt, &later, "outgoing", nullptr);
    EXPECT_EQ(s->latency_buckets[5].buckets[20], 3);
    EXPECT_EQ(s->latency_buckets[5].avg.n, 3);
    EXPECT_EQ(s->current_bucket.avg.n, 1);
    EXPECT_EQ(s->current_index, 7);
    // Three seconds of one event each were finished, and one hour of three.
    EXPECT_EQ(s->per_second.buckets.buckets[1], 3);
    EXPECT_EQ(s->per_hour.buckets.buckets[3], 1);
    statistics_free(s);
}

namespace {

// Fills hour 5 of one day with n round trips, then ends that hour.
void fill_hour(statistics_t *s, time_t day, const std::vector<int64_t> &us, int n)
{
    // One round trip per second, cycling through the given latencies, all within hour 05 of the
    // given day.
    for (int i = 0; i < n; i++) {
        timeval rt = micros(us[i % us.size()]);
        timeval resp = at(day + 5 * 3600 + i);
        statistics_roundtrip(s, &rt, &resp, "outgoing", "x");
    }
    // A round trip at 06:00 ends hour 05 and triggers the flush and the slow-hour check. Its own
    // sample stays in the new current hour.
    timeval rt = micros(1000), resp = at(day + 6 * 3600);
    statistics_roundtrip(s, &rt, &resp, "outgoing", "x");
}

}  // namespace

TEST_F(UtcTest, SlowHourCriteria)
{
    // Yesterday's hour 05 is filled with 1000 µs samples, then today's hour 05 with the case's
    // latencies. Only the flush of today's hour can print a verdict.
    struct {
        const char *name;
        std::vector<int64_t> today;
        int n_today;
        int yesterday_n;
        double tolerance;
        const char *line;
    } cases[] = {
        {"steadily slower",
         {5000},
         100,
         100,
         1.0,
         "statistics_flush_bucket: Criteria 2, once per 100: hour 05 entries 100 with outgoing "
         "traffic for split_value `x'\n"},
        {"slower on average, some fast",
         {10, 1000000},
         100,
         100,
         1.0,
         "statistics_flush_bucket: Criteria 1, once per 100: hour 05 entries 100 with outgoing "
         "traffic for split_value `x'\n"},
        {"within tolerance", {5000}, 100, 100, 10.0, ""},
        {"hour of 99", {5000}, 99, 100, 1.0, ""},
        {"hour of day of 99", {5000}, 100, 99, 1.0, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The tolerance is global and is set per case. The fixture restores it only once the whole
        // loop has finished.
        statistics_tolerance = c.tolerance;
        statistics_t *s = statistics_create();
        // Yesterday's flush is captured but not checked: with an empty hour-of-day histogram to
        // compare against, it should not be judged.
        printed([&] { fill_hour(s, kDay, {1000}, c.yesterday_n); });
        std::string out = printed([&] { fill_hour(s, kDay + 86400, c.today, c.n_today); });
        EXPECT_EQ(out, c.line);
        // An empty expected line means a normal hour. Otherwise the line's criterion number tells
        // which counter must have gone up.
        bool slow = *c.line != 0;
        bool criterion2 = slow && std::string(c.line).find("Criteria 2") != std::string::npos;
        EXPECT_EQ(s->n_really_slow[5], criterion2 ? 1 : 0);
        EXPECT_EQ(s->n_slow[5], slow && !criterion2 ? 1 : 0);
        // The hour is merged whatever the outcome.
        EXPECT_EQ(s->latency_buckets[5].avg.n, c.yesterday_n + c.n_today);
        statistics_free(s);
    }
}

TEST_F(UtcTest, SlowCountDividesTheEntries)
{
    statistics_t *s = statistics_create();
    printed([&] { fill_hour(s, kDay, {1000}, 100); });
    printed([&] { fill_hour(s, kDay + 86400, {100000}, 100); });
    // Hour 5 now holds 200 samples and one criterion-2 hour.
    std::string out = printed([&] { fill_hour(s, kDay + 2 * 86400, {10000000}, 100); });
    // The hour-of-day histogram already holds 200 entries and one earlier criterion-2 hour. The
    // "once per" figure works out as 200 entries over 2 really slow hours, giving 100.
    EXPECT_EQ(out, "statistics_flush_bucket: Criteria 2, once per 100: hour 05 entries 200 with outgoing "
                   "traffic for split_value `x'\n");
    EXPECT_EQ(s->n_really_slow[5], 2);
    statistics_free(s);
}

TEST_F(UtcTest, FlushPrintsEmptySplitValueForNull)
{
    statistics_t *s = statistics_create();
    // The hour index is set by hand so the flush targets hour 02 without any round trip.
    s->current_index = 2;
    for (int i = 0; i < 100; i++) {
        buckets_add(&s->latency_buckets[2], 100);
        buckets_add(&s->current_bucket, 100000);
    }
    // 100 current samples at 100000 µs against 100 stored at 100 µs trips criterion 2. A null
    // split value prints as an empty pair of quotes.
    EXPECT_EQ(printed([&] { statistics_flush_bucket(s, "incoming", nullptr); }),
              "statistics_flush_bucket: Criteria 2, once per 100: hour 02 entries 100 with incoming "
              "traffic for split_value `'\n");
    // After a flush the current histogram is back in its initial state, window included.
    EXPECT_EQ(s->current_bucket.avg.n, 0);
    EXPECT_EQ(s->current_bucket.expected_floor, 64.0);
    statistics_free(s);
}

TEST_F(UtcTest, AddAllBucketsKeepsSlowCounts)
{
    statistics_t *t = statistics_create();
    statistics_t *s = statistics_create();
    buckets_add(&s->latency_buckets[4], 1000);
    buckets_add(&s->current_bucket, 1000);
    buckets_add(&s->per_minute.buckets, 7);
    s->n_slow[4] = 2;
    s->n_really_slow[9] = 1;
    t->n_slow[4] = 1;
    // With 1, each hour-of-day histogram and each throughput histogram is moved from s into t and
    // cleared in s.
    statistics_add_all_buckets(t, s, 1);
    EXPECT_EQ(t->latency_buckets[4].buckets[20], 1);
    EXPECT_EQ(t->per_minute.buckets.buckets[6], 1);
    // Slow counters are added up, 1 + 2 = 3, while the source keeps its own counts.
    EXPECT_EQ(t->n_slow[4], 3);
    EXPECT_EQ(t->n_really_slow[9], 1);
    EXPECT_EQ(t->current_bucket.avg.n, 0);  // the current hour is not part of it
    EXPECT_EQ(s->latency_buckets[4].avg.n, 0);
    EXPECT_EQ(s->per_minute.buckets.avg.n, 0);
    EXPECT_EQ(s->current_bucket.avg.n, 1);
    EXPECT_EQ(s->n_slow[4], 2);
    statistics_free(t);
    statistics_free(s);
}

TEST_F(UtcTest, LatencyReports)
{
    statistics_t *s = statistics_create();
    for (int i = 0; i < 4; i++)
        buckets_add(&s->latency_buckets[3], 1000);
    // One slow hour out of 4 samples gives the 0.250000 ratio below.
    s->n_slow[3] = 1;
    s->n_slow[8] = 5;  // an hour without counts is skipped, its slow count too

    // All samples are 1000 µs, so the deviation is 0 and left, mean and right all print 1000.
    EXPECT_EQ(printed([&] { statistics_report_latency(s, "outgoing", "c1", 0); }),
              "statistics_report_latency: Total outgoing roundtrips on connector c1: 4, slow "
              "0.250000 really slow 0.000000 left 1000 mean 1000 right 1000\n");
    // With the final flag set, each non-empty hour gets its count and bucket table before the
    // total line.
    EXPECT_EQ(printed([&] { statistics_report_latency(s, "incoming", "c1", 1); }),
              "Roundtrip count for hour 03: 4\n"
              "   Limit    Count    Ratio\n"
              "    1024        4  1.000000\n"
              "statistics_report_latency: Total incoming roundtrips on connector c1: 4, slow "
              "0.250000 really slow 0.000000 left 1000 mean 1000 right 1000\n");
    // Without a connector the summary line comes first and is followed by the combined table; here
    // the table appears even with a flag of 0.
    EXPECT_EQ(printed([&] { statistics_report_latency(s, "outgoing", nullptr, 0); }),
              "statistics_report_latency: For all hours, a total of 4 outgoing roundtrips, slow "
              "0.250000 really slow 0.000000 left 1000 mean 1000 right 1000\n"
              "   Limit    Count    Ratio\n"
              "    1024        4  1.000000\n");
    statistics_free(s);

    statistics_t *empty = statistics_create();
    // With no counts nothing is printed, in either form.
    EXPECT_EQ(printed([&] { statistics_report_latency(empty, "outgoing", "c1", 1); }), "");
    EXPECT_EQ(printed([&] { statistics_report_latency(empty, "outgoing", nullptr, 1); }), "");
    statistics_free(empty);
}

TEST_F(UtcTest, ThroughputReportPrintsSmallLatencyWindows)
{
    statistics_t *s = statistics_create();
    // Hour 3 holds two 10 µs samples (bucket 7, limit 11) and hour 4 two 1000 µs samples (bucket
    // 20, limit 1024).
    for (int i = 0; i < 2; i++)
        buckets_add(&s->latency_buckets[3], 10);
    for (int i = 0; i < 2; i++)
        buckets_add(&s->latency_buckets[4], 1000);
    timeval rt = micros(10), resp = at(kDay + 3 * 3600);
    // This round trip only starts the throughput counters; its 10 µs sample stays in the current
    // hour, outside the 4 counted.
    statistics_roundtrip(s, &rt, &resp, "outgoing", nullptr);
    // The log mean is (log1p(10) + log1p(1000)) / 2 ≈ 4.654, and expm1 of it is about 103.9, which
    // prints as 104.
    std::string out = printed([&] { statistics_report_throughput(s, "outgoing"); });
    // The two hours' deviations are zero and stay zero when combined. Hour 3's
    // window is 9.1..10.9 and prints as bucket limits; hour 4's ceiling of
    // 1000.9 is no bucket and gives no line.
    EXPECT_EQ(out, "statistics_report_latency: For all hours, a total of 4 outgoing roundtrips, slow "
                   "0.000000 really slow 0.000000 left 104 mean 104 right 104\n"
                   "   Limit    Count    Ratio\n"
                   "      11        2  0.500000\n"
                   "      16        0  0.500000\n"
                   "      23        0  0.500000\n"
                   "      32        0  0.500000\n"
                   "      45        0  0.500000\n"
                   "      64        0  0.500000\n"
                   "      91        0  0.500000\n"
                   "     128        0  0.500000\n"
                   "     181        0  0.500000\n"
                   "     256        0  0.500000\n"
                   "     362        0  0.500000\n"
                   "     512        0  0.500000\n"
                   "     724        0  0.500000\n"
                   "    1024        2  1.000000\n"
                   "Latency window between 23 and 44 at hour 03\n");
    // The counters were closed: the one event went into each histogram.
    EXPECT_EQ(s->per_second.buckets.buckets[1], 1);
    // Each counter's single event lands in bucket 1 of its histogram once the report has closed
    // the counter.
    EXPECT_EQ(s->per_minute.buckets.buckets[1], 1);
    EXPECT_EQ(s->per_hour.buckets.buckets[1], 1);
    statistics_free(s);
}
