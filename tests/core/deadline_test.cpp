/*
 * Tests a deadline that stores an absolute CLOCK_MONOTONIC time. deadline_init takes tenths of a
 * second and deadline_init_usecs takes seconds plus microseconds. deadline_remains reports the
 * time left as a timeval, returning 0 while the deadline lies ahead and -1 once it has been
 * reached; a null deadline never expires. Expected times are bracketed by clock readings taken
 * just before and just after each call, so the checks hold however slow the machine is.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "deadline.h"
#include "util.h"

// Flattens a timespec to nanoseconds; int64 holds this for any realistic monotonic reading.
static int64_t ns_of(const timespec &ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

static int64_t mono_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ns_of(ts);
}

// The deadline lies exactly timeout tenths of a second after the moment of the call.
TEST(Deadline, TenthsOfASecondOnTheMonotonicClock)
{
    struct Case {
        int timeout;
        int64_t ahead_ns;
    } cases[] = {
        {300, 30000000000}, {50, 5000000000}, {25, 2500000000}, {19, 1900000000},
        {5, 500000000},     {1, 100000000},   {0, 0},
    };
    // For example, 25 tenths is 2.5 s, so the deadline must lie 2500000000 ns after the reading
    // taken before the call.
    for (const auto &tc : cases) {
        deadline_t d;
        int64_t before = mono_ns();
        deadline_init(tc.timeout, &d);
        int64_t after = mono_ns();
        EXPECT_GE(d.ts.tv_nsec, 0);
        EXPECT_LT(d.ts.tv_nsec, 1000000000);
        EXPECT_GE(ns_of(d.ts), before + tc.ahead_ns) << tc.timeout;
        EXPECT_LE(ns_of(d.ts), after + tc.ahead_ns) << tc.timeout;
    }
}

TEST(Deadline, MicrosecondForm)
{
    deadline_t d;
    int64_t before = mono_ns();
    deadline_init_usecs(1, 250000, &d);
    int64_t after = mono_ns();
    EXPECT_GE(ns_of(d.ts), before + 1250000000);
    EXPECT_LE(ns_of(d.ts), after + 1250000000);
    // A null output is allowed and must not crash.
    deadline_init(5, nullptr);
    deadline_init_usecs(1, 0, nullptr);
}

TEST(Deadline, RemainsUntilPassed)
{
    deadline_t d;
    auto t0 = std::chrono::steady_clock::now();
    deadline_init(25, &d);
    timeval left{};
    EXPECT_EQ(deadline_remains(&d, &left), 0);
    // What is left is 2.5 s less the time this thread took, however long.
    long taken_us = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    long left_us = left.tv_sec * 1000000L + left.tv_usec;
    EXPECT_LE(left_us, 2500000L);
    EXPECT_GE(left_us, 2500000L - taken_us);
    EXPECT_GE(left.tv_usec, 0);
    EXPECT_LT(left.tv_usec, 1000000);
    EXPECT_EQ(deadline_remains(&d, nullptr), 0);

    // 2 tenths is 200 ms, so after sleeping 230 ms the deadline has passed by about 30 ms. With
    // tv_usec kept in [0, 1000000), that shows as a tv_sec of -1.
    deadline_init(2, &d);
    std::this_thread::sleep_for(std::chrono::milliseconds(230));
    EXPECT_EQ(deadline_remains(&d, &left), -1);
    EXPECT_LT(left.tv_sec, 0);
    EXPECT_EQ(deadline_remains(&d, nullptr), -1);
}

TEST(Deadline, NowHasPassed)
{
    deadline_t d;
    // A zero timeout counts as already reached, not as still pending.
    deadline_init(0, &d);
    EXPECT_EQ(deadline_remains(&d, nullptr), -1);
    deadline_init_usecs(0, 0, &d);
    EXPECT_EQ(deadline_remains(&d, nullptr), -1);
}

TEST(Deadline, LongPassedReportsNegativeSeconds)
{
    deadline_t d;
    deadline_init_usecs(-3, 0, &d);
    timeval left{};
    EXPECT_EQ(deadline_remains(&d, &left), -1);
    EXPECT_LE(left.tv_sec, -3);
}

TEST(Deadline, NullNeverExpires)
{
    timeval left{99, 99};
    // For a null deadline the time left is set to 1 µs rather than 0.
    EXPECT_EQ(deadline_remains(nullptr, &left), 0);
    EXPECT_EQ(left.tv_sec, 0);
    EXPECT_EQ(left.tv_usec, 1);
    EXPECT_EQ(deadline_remains(nullptr, nullptr), 0);
}

// The wall-clock offset must not move deadlines.
TEST(Deadline, IgnoresTheTimeOffset)
{
    // An offset this large would shift a wall-clock deadline by more than a day, yet the 1 s
    // deadline must still read between 0 and 1 s left.
    set_time_offset(-100000);
    deadline_t d;
    deadline_init(10, &d);
    timeval left{};
    int rc = deadline_remains(&d, &left);
    set_time_offset(0);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(left.tv_sec == 0 || (left.tv_sec == 1 && left.tv_usec == 0));
}
