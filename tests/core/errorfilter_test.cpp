/*
 * Tests a rate limiter that keeps the times of the last maxcount errors in a ring. It is above the
 * limit when the ring is full and the oldest kept mark is less than interval seconds before the
 * asked time. error_filter marks first and then asks. A null filter gives 1 from error_filter but
 * 0 from error_filter_above_limit.
 */
#include "errorfilter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr time_t T0 = 1'700'000'000;

TEST(ErrorFilter, WindowTable)
{
    struct {
        int interval, maxcount;
        std::vector<time_t> marks;  // seconds after T0
        time_t ask;                 // seconds after T0
        int want;
    } cases[] = {
        {60, 3, {0, 10, 20}, 20, 1},
        {60, 3, {0, 10, 20}, 59, 1},
        {60, 3, {0, 10, 20}, 60, 0},  // the oldest mark has left the window
        {60, 3, {0, 10}, 10, 0},      // ring not full yet
        {60, 3, {0, 100, 110, 120}, 120, 1},
        {60, 3, {0, 30, 100, 110}, 110, 0},
        {10, 1, {5}, 14, 1},
        {10, 1, {5}, 15, 0},
    };
    // For example, with 60/3 and marks 0, 30, 100, 110, the ring keeps 30, 100 and 110; 110 - 30 =
    // 80 is not below 60, so the answer is 0.
    for (auto &c : cases) {
        error_filter_t *f = error_filter_create(c.interval, c.maxcount);
        for (time_t m : c.marks)
            error_filter_mark(f, T0 + m);
        EXPECT_EQ(error_filter_above_limit(f, T0 + c.ask), c.want)
            << c.interval << "/" << c.maxcount << " marks " << c.marks.size() << " ask " << c.ask;
        error_filter_free(f);
    }
}

TEST(ErrorFilter, FilterMarksThenAnswers)
{
    error_filter_t *f = error_filter_create(60, 3);
    EXPECT_EQ(error_filter(f, T0), 0);
    EXPECT_EQ(error_filter(f, T0 + 1), 0);
    // The third mark fills the ring and 2 - 0 < 60 gives 1. At 62 the oldest kept mark is 2, and
    // 62 - 2 = 60 is no longer inside the window.
    EXPECT_EQ(error_filter(f, T0 + 2), 1);
    EXPECT_EQ(error_filter(f, T0 + 60), 1);  // marks 1, 2, 60
    EXPECT_EQ(error_filter(f, T0 + 62), 0);  // marks 2, 60, 62
    EXPECT_EQ(error_filter(f, T0 + 200), 0);
    error_filter_free(f);
}

TEST(ErrorFilter, CreateRaisesZeroValues)
{
    error_filter_t *f = error_filter_create(0, 0);
    EXPECT_EQ(f->interval, 1);
    EXPECT_EQ(f->maxcount, 1);
    // One error within the last second is the limit.
    EXPECT_EQ(error_filter(f, T0), 1);
    EXPECT_EQ(error_filter_above_limit(f, T0 + 1), 0);
    error_filter_free(f);

    // Negative values are raised to 1 as well.
    f = error_filter_create(-5, -2);
    EXPECT_EQ(f->interval, 1);
    EXPECT_EQ(f->maxcount, 1);
    error_filter_mark(f, T0);
    error_filter_free(f);
}

TEST(ErrorFilter, NullFilter)
{
    EXPECT_EQ(error_filter(nullptr, T0), 1);
    EXPECT_EQ(error_filter_above_limit(nullptr, T0), 0);
    error_filter_mark(nullptr, T0);
    error_filter_free(nullptr);
}

}  // namespace
