/*
 * Tests per-minute transaction counts: incrementing adds to the running minute and, once more than
 * 60 seconds have passed since it began, shifts it into the array of finished minutes, newest at
 * index 0. qstats_calc_average weighs the running and finished minutes into a per-second rate over
 * 1, 5 or 15 minutes.
 */
#include "qstats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr time_t T0 = 1'700'000'000;

std::vector<int> minutes(const qstats_t *q) { return std::vector<int>(q->ntrans, q->ntrans + QSTATS_MINUTES); }

TEST(Qstats, MinuteRollsAfterSixtySeconds)
{
    qstats_t *q = qstats_create();
    qstats_inc(q, T0);
    qstats_inc(q, T0 + 10);
    qstats_inc(q, T0 + 60);  // not yet past the minute
    EXPECT_EQ(q->cur_ntrans, 3);
    EXPECT_EQ(q->ntrans[0], 0);
    // The new minute starts at the call's time, not at T0 + 60.
    qstats_inc(q, T0 + 70);
    EXPECT_EQ(q->ntrans[0], 3);
    EXPECT_EQ(q->cur_ntrans, 1);
    EXPECT_EQ(q->starttime, T0 + 70);
    qstats_free(q);
}

TEST(Qstats, RollOverManyMinutes)
{
    // Whole minutes elapsed set the shift: at 190 s it is 3, so the running 5 goes to index 0, two
    // empty minutes follow and the oldest counts drop off.
    struct {
        time_t later;  // seconds after the current minute began
        std::vector<int> want;
    } cases[] = {
        {65, {5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {190, {5, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {14 * 60 + 30, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {3600, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (auto &c : cases) {
        qstats_t q;
        qstats_init(&q);
        for (int i = 0; i < QSTATS_MINUTES; i++)
            q.ntrans[i] = i + 1;
        q.cur_ntrans = 5;
        q.starttime = T0;
        qstats_inc2(&q, 7, T0 + c.later);
        EXPECT_EQ(minutes(&q), c.want) << c.later;
        EXPECT_EQ(q.cur_ntrans, 7);
        EXPECT_EQ(q.starttime, T0 + c.later);
        qstats_destroy(&q);
    }
}

TEST(Qstats, SteadyRateGivesSameAverageForEveryDuration)
{
    // 120 per minute everywhere, 2 per second in the running minute.
    qstats_t q;
    qstats_init(&q);
    for (int &n : q.ntrans)
        n = 120;
    q.starttime = T0;
    q.cur_ntrans = 40;
    for (auto d : {DURATION_1MIN, DURATION_5MIN, DURATION_15MIN})
        EXPECT_NEAR(qstats_calc_average(&q, d, T0 + 20), 2.0, 1e-9) << d;
    qstats_destroy(&q);
}

TEST(Qstats, RecentMinutesWeighMore)
{
    qstats_t q;
    qstats_init(&q);
    q.starttime = T0;
    q.ntrans[0] = 600;  // a burst in the newest finished minute only
    double five = qstats_calc_average(&q, DURATION_5MIN, T0 + 30);
    double fifteen = qstats_calc_average(&q, DURATION_15MIN, T0 + 30);
    EXPECT_EQ(qstats_calc_average(&q, DURATION_1MIN, T0 + 30), 0.0);
    EXPECT_GT(five, 0.0);
    EXPECT_GT(five, fifteen);
    // 10 per second, weighed by x^0 (1 - x) with x = 10^(-1/5), times x for the running minute.
    double x = std::pow(10.0, -1.0 / 5);
    EXPECT_NEAR(five, 10.0 * (1 - x) * x, 1e-9);

    // The oldest minute used enters with its fraction, the others whole per second.
    q.ntrans[0] = 0;
    q.ntrans[3] = 90;
    EXPECT_NEAR(qstats_calc_average(&q, DURATION_5MIN, T0 + 30), 1.5 * x * x * x * x, 1e-9);
    q.ntrans[3] = 0;
    q.ntrans[2] = 90;
    // For 5 minutes the weights are 1 - x for the running minute, (1 - x) x^(k+1) for minute k
    // below 3 and x^4 for minute 3; they add to 1, so a steady rate averages to itself.
    EXPECT_NEAR(qstats_calc_average(&q, DURATION_5MIN, T0 + 30), 1.0 * (1 - x) * x * x * x, 1e-9);
    qstats_destroy(&q);
}

TEST(Qstats, RunningMinuteAtLeastOneSecond)
{
    qstats_t q;
    qstats_init(&q);
    q.starttime = T0;
    q.cur_ntrans = 6;
    // Zero or negative elapsed time counts as one second.
    EXPECT_EQ(qstats_calc_average(&q, DURATION_1MIN, T0), 6.0);
    EXPECT_EQ(qstats_calc_average(&q, DURATION_1MIN, T0 - 100), 6.0);
    EXPECT_EQ(qstats_calc_average(&q, DURATION_1MIN, T0 + 4), 1.5);
    qstats_destroy(&q);
}

TEST(Qstats, OutOfRangeDurationStaysInsideTheMinutes)
{
    qstats_t q;
    qstats_init(&q);
    q.starttime = T0;
    for (int &n : q.ntrans)
        n = 60;
    q.cur_ntrans = 60;
    double fifteen = qstats_calc_average(&q, DURATION_15MIN, T0 + 60);
    // A duration above 15 acts as 15; 0 still gives the uniform 1 per second.
    EXPECT_EQ(qstats_calc_average(&q, static_cast<qstats_duration_t>(40), T0 + 60), fifteen);
    EXPECT_EQ(qstats_calc_average(&q, static_cast<qstats_duration_t>(0), T0 + 60), 1.0);
    qstats_destroy(&q);
}

TEST(Qstats, NullIsIgnored)
{
    qstats_inc(nullptr, T0);
    qstats_inc2(nullptr, 3, T0);
    qstats_check(nullptr, T0);
    EXPECT_EQ(qstats_calc_average(nullptr, DURATION_5MIN, T0), 0.0);
    qstats_free(nullptr);

    qstats_t *q = qstats_create();
    // On a fresh object a check starts the running minute at the given time.
    qstats_check(q, T0);
    EXPECT_EQ(q->starttime, T0);
    EXPECT_EQ(q->cur_ntrans, 0);
    qstats_free(q);
}

}  // namespace
