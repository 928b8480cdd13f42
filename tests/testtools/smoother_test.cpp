/*
 * Tests for the median filter and the smoother in average.h. A median_t holds a five-slot ring of
 * samples and a sorted copy, and publishes the middle value once the ring has been filled. A
 * smooth_t keeps a level in log1p space, additive factors for each hour and message-field value, a
 * variance, and a cascade of median stages. Each stage receives expm1 of a sample's difference
 * from the level, and it forwards its median upward only when its ring wraps. Most tests feed
 * samples through update() and capture stdout to check the printed reports against hand-computed
 * numbers.
 */
#include "average.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Runs f with googletest capturing stdout and returns what it printed. The first flush keeps
// earlier buffered output out of the capture, and the second pushes f's own output into it.
template <class F>
std::string printed(F &&f)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    // Each search restarts one character past the previous match, so overlapping occurrences
    // count: "aa" occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

// Holds only what smooth_update reads. The hour comes from the response's tm, and the three coding
// fields come from the request.
struct FakePdu {
    struct tm tm;
    int data_coding, esm_class, registered_delivery;
};

// The final 1 lets samples enter the median cascade; WithoutMediansNoStageMoves shows that 0
// leaves every stage untouched.
double update(smooth_t *s, int64_t v, int hour = 0, int dc = 0, int esm = 0, int rd = 0)
{
    return smooth_update_sample(s, v, hour, dc, esm, rd, 1);
}

}  // namespace

// The first five inputs fill the ring and the median of 1..5 is 3. After that, each input
// overwrites the oldest slot and current is recomputed at once. done is 1 only when the ring
// wraps, at inputs 5 and 10.
TEST(Median, KnownSequence)
{
    median_t m;
    median_init(&m);
    EXPECT_EQ(m.current, -1);
    EXPECT_EQ(m.previous_values[0], -1);
    struct {
        double in;
        int completes;
        double current;
    } steps[] = {
        {5, 0, -1},  {1, 0, -1}, {4, 0, -1}, {2, 0, -1}, {3, 1, 3},  // 1 2 3 4 5
        {10, 0, 3},                                                  // 10 1 4 2 3
        {10, 0, 4},                                                  // 10 10 4 2 3
        {10, 0, 10},                                                 // 10 10 10 2 3
        {-7, 0, 10},                                                 // 10 10 10 -7 3
        {0, 1, 10},                                                  // 10 10 10 -7 0
        {0, 0, 0},                                                   // 0 10 10 -7 0
    };
    int i = 0;
    for (auto &s : steps) {
        // Starting at -1 shows that median_update writes done on every call, including the 0
        // cases.
        int done = -1;
        median_update(&m, &done, s.in);
        EXPECT_EQ(done, s.completes) << "input " << i;
        EXPECT_EQ(m.current, s.current) << "input " << i;
        i++;
    }
    EXPECT_EQ(m.filled, 1);
    EXPECT_EQ(m.next_ix, 1);
    const double sorted[5] = {-7, 0, 0, 10, 10};
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(m.values2[k], sorted[k]);
}

TEST(Median, CmpDoubleOrdersAscending)
{
    double a = 1.5, b = 2.5;
    EXPECT_LT(cmp_double(&a, &b), 0);
    EXPECT_GT(cmp_double(&b, &a), 0);
    EXPECT_EQ(cmp_double(&a, &a), 0);
}

TEST(Smooth, InitCapsTheRate)
{
    smooth_t s;
    smooth_init(&s, 0.95);
    // The working rate is capped at 0.9, while the requested 0.95 is kept as the target.
    EXPECT_EQ(s.alpha, 0.9);
    EXPECT_EQ(s.alpha_target, 0.95);
    EXPECT_EQ(s.expected, -1);
    EXPECT_EQ(s.variance, 1);
    for (auto &m : s.median) {
        EXPECT_EQ(m.current, -1);
        EXPECT_EQ(m.filled, 0);
        EXPECT_EQ(m.next_ix, 0);
    }
    smooth_init(nullptr, 0.5);  // harmless
}

TEST(Smooth, RateNeverChanges)
{
    for (double rate : {0.0001, 0.01, 0.5, 0.9, 0.95}) {
        smooth_t s;
        smooth_init(&s, rate);
        printed([&] {
            for (int i = 0; i < 50; i++)
                update(&s, 1000 + 37 * (i % 7), i % 24);
        });
        // After 50 varied samples the working rate is still the initial, possibly capped, value.
        EXPECT_EQ(s.alpha, rate > 0.9 ? 0.9 : rate) << rate;
    }
}

TEST(Smooth, FirstSampleOnlySetsTheLevel)
{
    smooth_t s;
    smooth_init(&s, 0.01);
    // The first sample returns itself unchanged and only sets the level. Factors, variance and the
    // median stages stay at their initial values.
    EXPECT_EQ(update(&s, 1000, 5, 8, 3, 1), 1000);
    EXPECT_DOUBLE_EQ(s.expected, log1p(1000.0));
    EXPECT_EQ(s.variance, 1);
    for (auto &table : s.factors)
        for (double f : table)
            ASSERT_EQ(f, 0);
    EXPECT_EQ(s.median[0].next_ix, 0);
    EXPECT_EQ(s.median[0].current, -1);
}

TEST(Smooth, SecondSampleByHand)
{
    // Level 0 from a first round trip of 0, then x = log1p(1000) with rate 0.5:
    // diff = x, level = x/2, each factor 0.1 * (x - x/2) = x/20, variance
    // 0.5 * (x/2) * x + 0.5, forecast expm1(x/2 + 4 * x/20); four significant
    // factors are too few to recentre.
    smooth_t s;
    smooth_init(&s, 0.5);
    update(&s, 0);
    EXPECT_EQ(s.expected, 0);
    double x = log1p(1000.0);
    double forecast = update(&s, 1000, 5, 0x108, 3, 1);
    EXPECT_NEAR(forecast, expm1(0.7 * x), 1e-9);
    EXPECT_NEAR(s.factors[SMOOTH_HOUR][5], x / 20, 1e-12);
    EXPECT_NEAR(s.factors[SMOOTH_DATA_CODING][8], x / 20, 1e-12);  // low byte of 0x108
    EXPECT_NEAR(s.factors[SMOOTH_ESM_CLASS][3], x / 20, 1e-12);
    EXPECT_NEAR(s.factors[SMOOTH_REGISTERED_DELIVERY][1], x / 20, 1e-12);
    EXPECT_NEAR(s.variance, 0.25 * x * x + 0.5, 1e-9);
    EXPECT_NEAR(s.stddev, std::sqrt(0.25 * x * x + 0.5), 1e-9);
    EXPECT_NEAR(s.expected, x / 2, 1e-12);
    EXPECT_NEAR(s.median[0].values[0], 1000, 1e-9);  // expm1(diff)
    EXPECT_EQ(s.median[0].next_ix, 1);

    // Worked example: x = log1p(1000) ≈ 6.909. The base level x/2 prints as 3.45 and each factor
    // x/20 ≈ 0.345 prints as 0.35. All 24 hours are listed, but only non-zero entries of the other
    // three tables appear.
    EXPECT_EQ(printed([&] { smooth_report(&s, "outgoing"); }),
              "smooth_report: adjustments for outgoing traffic, with base level 3.45\n"
              "hour  0: 0.00\nhour  1: 0.00\nhour  2: 0.00\nhour  3: 0.00\nhour  4: 0.00\n"
              "hour  5: 0.35\nhour  6: 0.00\nhour  7: 0.00\nhour  8: 0.00\nhour  9: 0.00\n"
              "hour 10: 0.00\nhour 11: 0.00\nhour 12: 0.00\nhour 13: 0.00\nhour 14: 0.00\n"
              "hour 15: 0.00\nhour 16: 0.00\nhour 17: 0.00\nhour 18: 0.00\nhour 19: 0.00\n"
              "hour 20: 0.00\nhour 21: 0.00\nhour 22: 0.00\nhour 23: 0.00\n"
              "data_coding   8: 0.35\n"
              "esm_class   3: 0.35\n"
              "registered_delivery   1: 0.35\n");
}

TEST(Smooth, ReportOfOneSample)
{
    smooth_t s;
    smooth_init(&s, 0.01);
    // With no sample yet, or with no smoother, the report prints nothing.
    EXPECT_EQ(printed([&] { smooth_report(&s, "incoming"); }), "");
    EXPECT_EQ(printed([&] { smooth_report(nullptr, "incoming"); }), "");
    update(&s, 1000);
    std::string out = printed([&] { smooth_report(&s, "total incoming"); });
    // rfind at position 0 tests for a prefix. The base level 6.91 is log1p(1000).
    EXPECT_EQ(out.rfind("smooth_report: adjustments for total incoming traffic, with base level 6.91\n"
                        "hour  0: 0.00\n",
                        0),
              0u);
    // One header line plus 24 hour lines and no other table lines, because every factor is still
    // zero.
    EXPECT_EQ(count_of(out, ": 0.00\n"), 24);
    EXPECT_EQ(count_of(out, "\n"), 25);
}

// Factors at or below 0.01 in size and zero factors are left alone. Only the significant ones are
// shifted by their mean, and only when there are more than four of them.
TEST(Smooth, NormalizeRecentresSignificantFactors)
{
    smooth_t s;
    smooth_init(&s, 0.1);  // significant beyond 0.01
    for (int i = 0; i < 4; i++)
        s.factors[SMOOTH_HOUR][i] = i + 1;
    s.factors[SMOOTH_DATA_CODING][7] = 0.005;
    EXPECT_EQ(smooth_normalize(&s), 0);  // four are too few
    EXPECT_EQ(s.factors[SMOOTH_HOUR][0], 1);

    s.factors[SMOOTH_ESM_CLASS][200] = 5;
    // With five significant factors 1..5 the mean is 3: hours become -2..1, and the esm_class
    // entry drops from 5 to 2.
    EXPECT_DOUBLE_EQ(smooth_normalize(&s), 12);  // 4 * mean 3
    const double want[4] = {-2, -1, 0, 1};
    for (int i = 0; i < 4; i++)
        EXPECT_DOUBLE_EQ(s.factors[SMOOTH_HOUR][i], want[i]);
    EXPECT_DOUBLE_EQ(s.factors[SMOOTH_ESM_CLASS][200], 2);
    EXPECT_EQ(s.factors[SMOOTH_DATA_CODING][7], 0.005);
    EXPECT_EQ(s.factors[SMOOTH_HOUR][4], 0);
}

// Sample 1 only sets the level, so stage 0 fills at sample 6. Its ring wraps at samples 6, 11, 16,
// 21 and 26, which fills stage 1 at 26. Stage 1 in turn wraps at 26, 51, 76, 101 and 126, so stage
// 2 fills and stage 3 gets its first input at sample 126. That is the only sample that prints.
TEST(Smooth, CascadeStages)
{
    // A constant round trip keeps every factor at 0, so each stage sees 1000.
    smooth_t s;
    smooth_init(&s, 0.01);
    std::string out;
    for (int n = 1; n <= 126; n++) {
        std::string line = printed([&] { update(&s, 1000); });
        if (n < 6) {
            EXPECT_EQ(s.median[0].current, -1) << n;
        }
        if (n == 6) {
            EXPECT_NEAR(s.median[0].current, 1000, 1e-6);
            EXPECT_EQ(s.median[1].next_ix, 1);  // first input of stage 1
        }
        if (n == 25) {
            EXPECT_EQ(s.median[1].current, -1);
        }
        if (n == 26) {
            EXPECT_NEAR(s.median[1].current, 1000, 1e-6);
        }
        if (n == 125) {
            EXPECT_EQ(s.median[3].next_ix, 0);
        }
        if (n < 126) {
            EXPECT_EQ(line, "") << n;
        }
        out = line;
    }
    EXPECT_EQ(s.median[3].next_ix, 1);
    EXPECT_EQ(out, "smooth_update: medians:    1000    1000    1000      -1      -1      -1      -1\n");
    for (auto &table : s.factors)
        for (double f : table)
            ASSERT_EQ(f, 0);
}

// Three new inputs are enough to move stage 0's median, because its current value updates on every
// input. Stage 1 only sees stage 0's median each time stage 0's ring wraps, so it lags.
TEST(Smooth, CascadeCarriesMediansUpward)
{
    // Stage 0 sees the step from 10 to 1000 first; stage 1 only once its
    // window of stage-0 medians has turned.
    smooth_t s;
    smooth_init(&s, 0.9);
    printed([&] {
        for (int n = 0; n < 26; n++)
            update(&s, 10);
    });
    EXPECT_NEAR(s.median[1].current, 10, 0.5);
    printed([&] {
        for (int n = 0; n < 3; n++)
            update(&s, 1000);
    });
    EXPECT_GT(s.median[0].current, 100);
    EXPECT_NEAR(s.median[1].current, 10, 0.5);
    printed([&] {
        for (int n = 0; n < 25; n++)
            update(&s, 1000);
    });
    EXPECT_GT(s.median[1].current, 100);
}

TEST(Smooth, WithoutMediansNoStageMoves)
{
    smooth_t s;
    smooth_init(&s, 0.0001);
    for (int n = 0; n < 200; n++)
        smooth_update_sample(&s, 1000, 0, 0, 0, 0, 0);
    for (auto &m : s.median)
        EXPECT_EQ(m.next_ix, 0);
}

// The first sample comes back as the forecast. The data_coding of 99 in the response never reaches
// a factor.
TEST(Smooth, UpdateFromRecords)
{
    smooth_t s;
    smooth_init(&s, 0.5);
    FakePdu req{}, resp{};
    req.data_coding = 8;
    req.esm_class = 0x40;
    req.registered_delivery = 1;
    resp.tm.tm_hour = 17;
    resp.data_coding = 99;  // the request's values count, not the response's
    EXPECT_EQ(smooth_update(&s, 500, &req, &resp, 1), 500);
    smooth_update(&s, 1000, &req, &resp, 1);
    EXPECT_NE(s.factors[SMOOTH_HOUR][17], 0);
    EXPECT_NE(s.factors[SMOOTH_DATA_CODING][8], 0);
    EXPECT_NE(s.factors[SMOOTH_ESM_CLASS][0x40], 0);
    EXPECT_NE(s.factors[SMOOTH_REGISTERED_DELIVERY][1], 0);
    EXPECT_EQ(s.factors[SMOOTH_DATA_CODING][99], 0);
    // A null smoother passes the sample straight back.
    EXPECT_EQ(smooth_update(static_cast<smooth_t *>(nullptr), 1234, &req, &resp, 1), 1234);
    EXPECT_EQ(smooth_update_sample(nullptr, 77, 0, 0, 0, 0, 1), 77);
}

namespace {

// Marks a stage as filled, with the given sorted window and its middle value. next_ix is not
// touched.
void fill_stage(median_t *m, std::vector<double> sorted)
{
    m->filled = 1;
    for (int i = 0; i < 5; i++)
        m->values2[i] = sorted[i];
    m->current = sorted[2];
}

}  // namespace

TEST(Smooth, Stable)
{
    struct {
        const char *name;
        std::vector<std::vector<double>> stages;  // windows of stages 2, 3, ...
        int result;
        const char *line;
    } cases[] = {
        {"nothing filled", {}, 1, ""},
        {"one calm stage", {{10, 11, 12, 14, 15}}, 1, "smooth_stable: quota 1.50\n"},
        {"two calm stages", {{10, 11, 12, 14, 15}, {12, 13, 15, 16, 18}}, 1, "smooth_stable: quota 1.80\n"},
        {"calm stages far apart", {{10, 11, 12, 14, 15}, {19, 20, 21, 23, 25}}, 0, "smooth_stable: quota 2.50\n"},
        {"a stage spread wide", {{10, 11, 12, 14, 15}, {10, 12, 14, 18, 21}}, 0, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        smooth_t s;
        smooth_init(&s, 0.01);
        fill_stage(&s.median[0], {1, 2, 3, 4, 100});  // stages below 2 are not looked at
        for (size_t i = 0; i < c.stages.size(); i++)
            fill_stage(&s.median[2 + i], c.stages[i]);
        // A filled stage above the first unfilled one is ignored.
        fill_stage(&s.median[2 + c.stages.size() + 1], {1, 1, 1, 1, 1000});
        int result = -1;
        EXPECT_EQ(printed([&] { result = smooth_stable(&s); }), c.line);
        EXPECT_EQ(result, c.result);
    }
}
