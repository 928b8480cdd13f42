/*
 * Gathers round-trip and throughput statistics and prints them to a stream or text chosen per
 * thread. statistics_roundtrip takes round trips in microseconds into a current histogram. When
 * the hour changes, statistics_flush_bucket compares that histogram's log1p running average with
 * the history of the same local hour and merges it in. Histogram bucket limits grow by a factor of
 * the square root of two, and the throughput counters feed histograms with the number of samples
 * per second, minute and hour. The smoother models log1p round trips as a level plus four additive
 * factor tables, with a cascade of sliding medians beside it that the number formatters print.
 */
#include "average.h"

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

namespace {
// Each thread has its own target; stats_out_set installs it and null means standard output.
thread_local FILE *own_out = nullptr;
thread_local std::string *own_text = nullptr;
}  // namespace

FILE *stats_out() { return own_out ? own_out : stdout; }

void stats_out_set(FILE *fp, std::string *text)
{
    own_out = fp;
    // A text is only kept while a stream is set; clearing the stream clears the text as well.
    own_text = fp ? text : nullptr;
}

void stats_write(const char *p, size_t n)
{
    // Only output through stats_write goes to the text; the fprintf calls in this file write to
    // the stats_out() stream even while a text is set.
    if (own_text)
        own_text->append(p, n);
    else
        fwrite_unlocked(p, 1, n, stats_out());
}

// ---------------------------------------------------------------------------
// Number texts

namespace {

// The two characters of number k sit at offset 2k, from "00" through "99".
constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// Decimal digits of u below 10^9, two at a time from the end.
char *fmt_small(char *p, uint32_t u)
{
    // The digit count must be known first, because digits are written backwards from the end; the
    // caller needs n bytes of room.
    int n = u < 10          ? 1
            : u < 100       ? 2
            : u < 1000      ? 3
            : u < 10000     ? 4
            : u < 100000    ? 5
            : u < 1000000   ? 6
            : u < 10000000  ? 7
            : u < 100000000 ? 8
                            : 9;
    char *e = p + n;
    // For 12345, n is 5: "45" goes to p[3..4] and u becomes 123; "23" goes to p[1..2] and u
    // becomes 1; '1' goes to p[0].
    while (u >= 100) {
        e -= 2;
        memcpy(e, digit_pairs + 2 * (u % 100), 2);
        u /= 100;
    }
    if (u >= 10)
        memcpy(e - 2, digit_pairs + 2 * u, 2);
    else
        e[-1] = static_cast<char>('0' + u);
    // Returns the end of the digits and writes no terminating NUL.
    return p + n;
}

}  // namespace

char *fmt_int(char *p, long long v)
{
    // Negative values and values from 10^9 up go through to_chars; 24 bytes hold the 20 characters
    // of any long long.
    if (v >= 0 && v < 1000000000)
        return fmt_small(p, static_cast<uint32_t>(v));
    return std::to_chars(p, p + 24, v).ptr;
}

// The integral values the medians take print without the floating-point
// formatter; others go through it.
char *fmt_f0(char *p, double v)
{
    if (v > -1e9 && v < 1e9) {
        // Nearest integer, ties to even, as printf rounds: below 2^52 adding
        // and taking away 2^52 leaves exactly that.
        double a = std::fabs(v);
        // Worked under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
        double r = (a + 0x1p52) - 0x1p52;
        // -0.3 rounds to 0 and prints "-0", as "%.0f" does, so the sign is written before the zero
        // test.
        if (std::signbit(v)) {
            *p++ = '-';
            if (r == 0) {
                *p++ = '0';
                return p;
            }
        }
        return fmt_small(p, static_cast<uint32_t>(r));
    }
    return p + sprintf(p, "%.0f", v);
}

char *fmt_f0_7(char *p, double v)
{
    // The longest "%.0f" of a finite double, about 309 digits plus a sign, fits in 320 bytes.
    char text[320];
    size_t n = fmt_f0(text, v) - text;
    // Right-aligns to 7 columns like "%7.0f"; a longer text is written whole.
    for (size_t i = n; i < 7; i++)
        *p++ = ' ';
    memcpy(p, text, n);
    return p + n;
}

// ---------------------------------------------------------------------------
// Running average

void average_init(average_t *a)
{
    // n counts the samples, mean is their mean and s is the running sum of squared deviations.
    a->n = 0;
    a->mean = 0;
    a->s = 0;
}

void average_add(average_t *a, double v)
{
    a->n += 1;
    // Welford's update. For values 1 then 3: after 1, mean is 1 and s is 0; after 3, mean is 2 and
    // s grows by (3-2)*(3-1)=2, so the stddev is sqrt(2/2)=1.
    double mean = a->mean + (v - a->mean) / a->n;
    a->s += (v - mean) * (v - a->mean);
    a->mean = mean;
}

void average_combine(average_t *target, const average_t *source)
{
    // An empty source changes nothing, and an empty target takes a copy of the source.
    if (source->n <= 0)
        return;
    if (target->n <= 0) {
        *target = *source;
        return;
    }
    int n = target->n + source->n;
    // The deviations are weighted, not pooled: the report only needs a rough spread.
    double mean = (double(target->n) * target->mean + double(source->n) * source->mean) / n;
    double s = (double(target->n) * target->s + double(source->n) * source->s) / n;
    target->n = n;
    target->mean = mean;
    target->s = s;
}

double average_mean(const average_t *a) { return a->mean; }

// The samples added are log1p values, so expm1 of their mean maps it back to sample units.
double average_logmean(const average_t *a) { return expm1(a->mean); }

double average_stddev(const average_t *a)
{
    if (a->n <= 0)
        return 0;
    // Divides by n, not n-1; an empty average gives 0.
    return sqrt(a->s / a->n);
}

// One deviation below and above the mean in the log domain, mapped back; the two edges lie at
// unequal distances from average_logmean.
double average_stddev_left(const average_t *a) { return expm1(a->mean - average_stddev(a)); }

double average_stddev_right(const average_t *a) { return expm1(a->mean + average_stddev(a)); }

// Prints nothing, whatever it is given.
void average_report(const average_t *, const char *, int) {}

// ---------------------------------------------------------------------------
// Histogram

int buckets_value_to_index(int64_t v)
{
    // Negative values go to bucket 0, and 0 to 3 are their own index.
    if (v < 0)
        return 0;
    if (v < 4)
        return int(v);
    // Smallest i with v^2 <= 2^i, exact in integers: log2 in doubles misplaces
    // values just above an odd power of sqrt(2).
    unsigned __int128 sq = (unsigned __int128)(uint64_t)v * (uint64_t)v - 1;
    uint64_t hi = uint64_t(sq >> 64), lo = uint64_t(sq);
    return hi ? 64 + std::bit_width(hi) : std::bit_width(lo);
}

int buckets_index_to_value(double i)
{
    if (i < 0)
        return 0;
    // Gives the upper limit of a bucket: index 5 gives round(2^2.5)=6 and index 6 gives 8.
    // Fractional indexes below 4 are rounded up.
    double r = i < 4 ? ceil(i) : nearbyint(pow(2.0, i / 2));
    // A limit above INT_MAX, or a NaN index, gives INT_MIN.
    if (!(r <= double(INT_MAX)))
        return INT_MIN;
    return int(r);
}

void buckets_init(buckets_t *b)
{
    // The window starts inverted (floor 64, ceiling 0), so the first buckets_report pulls both
    // ends to within 0.9 of the mean.
    b->expected_floor = 64.0;
    b->expected_ceil = 0;
    memset(b->buckets, 0, sizeof b->buckets);
    average_init(&b->avg);
}

// log1p of a round trip: the session's smoother, the connector's and the
// histogram each take it of the same value in a row, so the last one is kept.
double log1p_of(int64_t v)
{
    // The throughput histograms take the small counts of their periods in
    // between, one each time a period ends: those are kept in a table of
    // their own, filled by the same call as they come.
    constexpr int64_t SMALL = 4096;
    // The table takes 32 KiB per thread.
    thread_local double small[SMALL];  // 0: not yet worked out (log1p(0) is 0 too)
    if (v >= 0 && v < SMALL) {
        double &x = small[v];
        if (x == 0 && v != 0)
            x = log1p(double(v));
        return x;
    }
    thread_local int64_t last_v = 0;
    thread_local double last_x = 0;  // log1p(0)
    // A one-entry memo for larger or negative values, reused while the same value comes in a row.
    if (v != last_v) {
        last_x = log1p(double(v));
        last_v = v;
    }
    return last_x;
}

void buckets_add(buckets_t *b, int64_t v)
{
    // Zero is counted neither in the buckets nor in the average.
    if (v == 0)
        return;
    int ix = buckets_value_to_index(v);
    if (ix < 0)
        ix = 0;
    // Values whose index lies past the last bucket are counted in the last bucket.
    if (ix > BUCKETS_COUNT - 1)
        ix = BUCKETS_COUNT - 1;
    b->buckets[ix] += 1;
    // The average holds log1p of the samples; average_logmean and the stddev edges map it back.
    average_add(&b->avg, log1p_of(v));
}

void buckets_get_limits(const buckets_t *b, int *first, int *last, int *total)
{
    // With an empty histogram, the total stays 0.
    int f = -1, l = BUCKETS_COUNT, t = 0;
    for (int i = 0; i < BUCKETS_COUNT; i++) {
        if (!b->buckets[i])
            continue;
        if (f < 0)
            f = i;
        l = i;
        t += b->buckets[i];
    }
    if (first)
        *first = f;
    if (last)
        *last = l;
    if (total)
        *total = t;
}

// The target takes the source's expected window, replacing its own, while counts add and the
// averages combine.
void buckets_add_all(buckets_t *target, buckets_t *source, int clear_source)
{
    for (int i = 0; i < BUCKETS_COUNT; i++)
        target->buckets[i] += source->buckets[i];
    target->expected_floor = source->expected_floor;
    target->expected_ceil = source->expected_ceil;
    average_combine(&target->avg, &source->avg);
    // Clearing resets the counts and the average but leaves the source's expected window.
    if (clear_source) {
        memset(source->buckets, 0, sizeof source->buckets);
        average_init(&source->avg);
    }
}

void buckets_report(buckets_t *b, int first, int last, int total, int print_ratios)
{
    if (print_ratios) {
        fprintf(stats_out(), "   Limit    Count    Ratio\n");
        int sum = 0;
        // The limits of an empty histogram are -1 and 64.
        for (int i = first < 0 ? 0 : first; i <= last && i < BUCKETS_COUNT; i++) {
            sum += b->buckets[i];
            // The Limit column is the bucket's upper value and Ratio is the running share: counts
            // 2 and 2 of 4 give 0.500000 and then 1.000000.
            fprintf(stats_out(), "%8u  %7d  %02.6lf\n", unsigned(buckets_index_to_value(i)), b->buckets[i],
                    double(sum) / total);
        }
    }
    // Keeps the mean inside a window with 0.9 of margin. From floor 64 and ceiling 0 with e=10,
    // the ceiling becomes 10.9 and then the floor 9.1. A later e=12 moves the ceiling to 12.9 and
    // the floor to 11.1.
    double e = expm1(b->avg.mean);
    if (e > b->expected_ceil) {
        b->expected_ceil = e + 0.9;
        if (e - 0.9 > b->expected_floor)
            b->expected_floor = e - 0.9;
    }
    if (b->expected_floor > e) {
        b->expected_floor = e - 0.9;
        if (b->expected_ceil > e + 0.9)
            b->expected_ceil = e + 0.9;
    }
}

// ---------------------------------------------------------------------------
// Throughput

void throughput_init(throughput_t *t)
{
    // last_point 0 means no ping yet; count is the pings in the period last_point.
    t->count = 0;
    t->last_point = 0;
    t->mean = 0;
    t->s = 0;
    buckets_init(&t->buckets);
}

void throughput_ping(throughput_t *t, int64_t point)
{
    if (t->last_point == 0) {
        t->last_point = point;
        t->count = 1;
        return;
    }
    // Only the period just finished can have a count; the empty ones between it
    // and this point record nothing, so they are skipped in one step (a far
    // jump in time must not cost one turn per period).
    if (t->last_point < point) {
        // Pings at points 10, 10 and 13 add 2 to the histogram at 13 and start a count of 1. A
        // point at or before the last one only adds to the current count.
        buckets_add(&t->buckets, t->count);
        t->count = 0;
    }
    t->last_point = point;
    t->count += 1;
}

// Pinging the next period flushes the open period's count into the histogram.
void throughput_close(throughput_t *t) { throughput_ping(t, t->last_point + 1); }

// Prints nothing.
void throughput_report(const throughput_t *, const char *, const char *) {}

// ---------------------------------------------------------------------------
// Statistics

double statistics_tolerance = 1.0;

statistics_t *statistics_create()
{
    statistics_t *stats = new statistics_t{};
    // last_hour -1 matches no hour number of a time after the epoch, so the first round trip takes
    // the flush path. That flush does nothing while current_index is -1.
    stats->last_hour = -1;
    stats->current_index = -1;
    buckets_init(&stats->current_bucket);
    for (buckets_t &b : stats->latency_buckets)
        buckets_init(&b);
    throughput_init(&stats->per_second);
    throughput_init(&stats->per_minute);
    throughput_init(&stats->per_hour);
    throughput_init(&stats->per_day);
    return stats;
}

void statistics_free(statistics_t *stats) { delete stats; }

void statistics_add_all_buckets(statistics_t *target, statistics_t *source, int clear_source)
{
    for (int h = 0; h < STATISTICS_HOURS; h++) {
        buckets_add_all(&target->latency_buckets[h], &source->latency_buckets[h], clear_source);
        target->n_slow[h] += source->n_slow[h];
        target->n_really_slow[h] += source->n_really_slow[h];
    }
    buckets_add_all(&target->per_second.buckets, &source->per_second.buckets, clear_source);
    buckets_add_all(&target->per_minute.buckets, &source->per_minute.buckets, clear_source);
    buckets_add_all(&target->per_hour.buckets, &source->per_hour.buckets, clear_source);
}

// The local hour of the day, 0 to 23; 0 when localtime_r fails.
static int local_hour(time_t t)
{
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return 0;
    return tm.tm_hour;
}

int statistics_roundtrip(statistics_t *stats, const struct timeval *roundtrip, const struct timeval *response_time,
                         const char *direction, const char *split_value)
{
    // Microseconds: 1.25 s gives 1250000.
    int64_t v = int64_t(roundtrip->tv_sec) * 1000000 + roundtrip->tv_usec;
    int64_t sec = response_time->tv_sec;
    // h counts hours since the epoch. Any change, backwards too, flushes the current histogram
    // into the previous local hour's slot before switching.
    int h = int(sec / 3600);
    if (h != stats->last_hour) {
        statistics_flush_bucket(stats, direction, split_value);
        // Slots are indexed by local hour of the day, so the same hour on different days shares
        // one slot.
        stats->current_index = local_hour(time_t(sec));
        stats->last_hour = h;
    }
    buckets_add(&stats->current_bucket, v);
    throughput_ping(&stats->per_second, sec);
    throughput_ping(&stats->per_minute, sec / 60);
    throughput_ping(&stats->per_hour, sec / 3600);
    return 0;
}

void statistics_flush_bucket(statistics_t *stats, const char *direction, const char *split_value)
{
    int hour = stats->current_index;
    // Before the first round trip current_index is -1 and nothing is flushed.
    if (hour < 0 || hour >= STATISTICS_HOURS)
        return;
    buckets_t *h = &stats->latency_buckets[hour];
    buckets_t *c = &stats->current_bucket;
    average_report(&h->avg, "existing", hour);
    average_report(&c->avg, "new     ", hour);
    // Both histograms need over 99 samples. A new mean above tolerance times history's right edge
    // is slow, and really slow when its left edge also lies above history's. For example, with
    // right edge 200, a mean of 250 is slow, and a left edge of 150 against history's 80 makes it
    // really slow.
    if (h->avg.n > 99 && c->avg.n > 99 && expm1(c->avg.mean) > statistics_tolerance * average_stddev_right(&h->avg)) {
        if (average_stddev_left(&c->avg) > average_stddev_left(&h->avg)) {
            stats->n_really_slow[hour] += 1;
            // "once per" is the history's sample count divided by the number of such hours.
            fprintf(stats_out(), "%s: Criteria 2, once per %d:", "statistics_flush_bucket",
                    h->avg.n / stats->n_really_slow[hour]);
        } else {
            stats->n_slow[hour] += 1;
            fprintf(stats_out(), "%s: Criteria 1, once per %d:", "statistics_flush_bucket",
                    h->avg.n / stats->n_slow[hour]);
        }
        fprintf(stats_out(), " hour %02d entries %d with %s traffic for split_value `%s'\n", hour, h->avg.n, direction,
                split_value ? split_value : "");
    }
    // The slot also takes the current histogram's expected window, reset to 64 and 0 by the
    // buckets_init below. buckets_report sets it again before anything reads it.
    buckets_add_all(h, c, 1);
    buckets_init(c);
}

void statistics_report_latency(statistics_t *stats, const char *direction, const char *connectorname, int print_ratios)
{
    buckets_t all;
    buckets_init(&all);
    int slow = 0, really_slow = 0;
    for (int hour = 0; hour < STATISTICS_HOURS; hour++) {
        buckets_t *b = &stats->latency_buckets[hour];
        int first, last, count;
        buckets_get_limits(b, &first, &last, &count);
        if (count == 0)
            continue;
        if (print_ratios)
            fprintf(stats_out(), "Roundtrip count for hour %02d: %d\n", hour, count);
        // Called even without print_ratios, because buckets_report also updates this hour's
        // expected window.
        buckets_report(b, first, last, count, print_ratios);
        buckets_add_all(&all, b, 0);
        slow += stats->n_slow[hour];
        really_slow += stats->n_really_slow[hour];
    }
    int first, last, total;
    buckets_get_limits(&all, &first, &last, &total);
    // With no samples at all, nothing is printed.
    if (total < 1)
        return;
    // With a connector name only the summary line is printed; without one, a full ratio table of
    // all hours follows it.
    if (connectorname) {
        fprintf(stats_out(),
                "%s: Total %s roundtrips on connector %s: %d, slow %.6f really slow %.6f left %.0f "
                "mean %.0f right %.0f\n",
                "statistics_report_latency", direction, connectorname, total, double(slow) / total,
                double(really_slow) / total, average_stddev_left(&all.avg), average_logmean(&all.avg),
                average_stddev_right(&all.avg));
        return;
    }
    fprintf(stats_out(),
            "%s: For all hours, a total of %d %s roundtrips, slow %.6f really slow %.6f left %.0f "
            "mean %.0f right %.0f\n",
            "statistics_report_latency", total, direction, double(slow) / total, double(really_slow) / total,
            average_stddev_left(&all.avg), average_logmean(&all.avg), average_stddev_right(&all.avg));
    buckets_report(&all, first, last, total, 1);
}

void statistics_report_throughput(statistics_t *stats, const char *direction)
{
    // Each close flushes the open period into its histogram before its report.
    throughput_close(&stats->per_second);
    throughput_report(&stats->per_second, direction, "second");
    throughput_close(&stats->per_minute);
    throughput_report(&stats->per_minute, direction, "minute");
    throughput_close(&stats->per_hour);
    throughput_report(&stats->per_hour, direction, "hour");
    // Must come before the loop below: its buckets_report calls set the expected windows the loop
    // reads.
    statistics_report_latency(stats, direction, nullptr, 0);
    // The window is kept in microseconds but printed as bucket limits, so only
    // small ceilings give a line.
    for (int hour = 0; hour < STATISTICS_HOURS; hour++) {
        const buckets_t *b = &stats->latency_buckets[hour];
        // A ceiling of 0, a window never set, gives 0 and no line; a ceiling index from about 62
        // up gives INT_MIN and no line.
        int ceil_value = buckets_index_to_value(b->expected_ceil);
        if (ceil_value > 0)
            fprintf(stats_out(), "Latency window between %d and %d at hour %02d\n",
                    buckets_index_to_value(b->expected_floor), ceil_value, hour);
    }
}

// ---------------------------------------------------------------------------
// Median cascade

int cmp_double(const void *a, const void *b)
{
    double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
    // A NaN compares equal to every value here.
    return x < y ? -1 : x > y ? 1 : 0;
}

// The window in ascending order, as qsort with cmp_double leaves it: both
// keep equal values (0 and -0) in their order. Each value goes straight to
// its rank (the smaller ones, and the equal ones before it), without the
// branches an insertion sort mispredicts, into both copies at once (reading
// one back to copy it would wait on the scattered stores). With a NaN the
// order depends on the sort, so qsort itself decides.
static void sort_window(const double *in, double *out, double *copy)
{
    double v[MEDIAN_WINDOW];
    bool nan = false;
    for (int i = 0; i < MEDIAN_WINDOW; i++) {
        v[i] = in[i];
        nan |= std::isnan(v[i]);
    }
    if (nan) {
        memcpy(out, v, sizeof v);
        qsort(out, MEDIAN_WINDOW, sizeof(double), cmp_double);
        memcpy(copy, out, sizeof v);
        return;
    }
#pragma GCC unroll 5
    for (int i = 0; i < MEDIAN_WINDOW; i++) {
        int rank = 0;
#pragma GCC unroll 5
        for (int j = 0; j < MEDIAN_WINDOW; j++)
            rank += j < i ? v[j] <= v[i] : v[j] < v[i];
        out[rank] = v[i];
        copy[rank] = v[i];
    }
}

void median_init(median_t *m)
{
    memset(m, 0, sizeof *m);
    m->next_ix = 0;
    m->filled = 0;
    // current stays -1 until the window has first been filled.
    m->current = -1;
    m->previous_values[0] = -1;
}

void median_update(median_t *m, int *filled, double value) { median_update2(m, filled, value, 1); }

// *filled is 1 only on the call that wraps the window. The next stage is therefore fed once per
// MEDIAN_WINDOW inputs, while this stage's median moves with every input after the first fill.
void median_update2(median_t *m, int *filled, double value, int with_entropy)
{
    *filled = 0;
    m->values[m->next_ix] = value;
    m->next_ix += 1;
    if (m->next_ix >= MEDIAN_WINDOW) {
        m->next_ix = 0;
        m->filled = 1;
        *filled = 1;
    }
    if (!m->filled)
        return;
    sort_window(m->values, m->values2, m->previous_values);
    // The middle element; with an even window, the upper of the two middles.
    m->current = m->values2[MEDIAN_WINDOW / 2];
    m->current_text_len = 0;
    if (!with_entropy)
        return;
    // Spread of the window as the entropy of its share of the sum.
    double sum = 0;
    for (int i = 0; i < MEDIAN_WINDOW; i++)
        sum += m->values2[i];
    double entropy = 0;
    // Equal values give log(MEDIAN_WINDOW), a single non-zero value gives 0, and a sum of 0 or
    // less leaves 0.
    if (sum > 0)
        for (int i = 0; i < MEDIAN_WINDOW; i++) {
            double p = m->values2[i] / sum;
            if (p > 0)
                entropy -= p * log(p);
        }
    m->entropy = entropy;
}

// ---------------------------------------------------------------------------
// Smoother

void smooth_init(smooth_t *s, double alpha)
{
    if (!s)
        return;
    // alpha starts at no more than 0.9 and shrinks by a factor 0.9 per sample in smooth_step
    // toward alpha_target. A target of 0.1 is reached after 21 samples.
    s->alpha = alpha > 0.9 ? 0.9 : alpha;
    s->alpha_target = alpha;
    // expected -1 marks that no sample has come yet; the first one sets the level.
    s->expected = -1;
    s->variance = 1;
    s->stddev = 0;
    memset(s->factors, 0, sizeof s->factors);
    for (median_t &m : s->median)
        median_init(&m);
    memset(s->touched, 0, sizeof s->touched);
    s->touched_words = 0;
}

static void smooth_touch(smooth_t *s, int table, int index)
{
    // One bit per factor, numbered table*256+index, and one bit per 64-bit word in touched_words,
    // so the normalizing walk visits only factors that were ever set.
    int bit = table * 256 + index;
    s->touched[bit / 64] |= uint64_t(1) << (bit % 64);
    s->touched_words |= 1u << (bit / 64);
}

double smooth_normalize(smooth_t *s)
{
    // Factors within plus or minus alpha/10 are left out of the mean and are not shifted.
    double limit = s->alpha / 10;
    int n = 0;
    double sum = 0;
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < 256; i++) {
            double f = s->factors[k][i];
            // The full walk also marks every non-zero factor, so later touched walks see it.
            if (f != 0)
                smooth_touch(s, k, i);
            if (f > limit || f < -limit) {
                n++;
                sum += f;
            }
        }
    // With fewer than 5 sizeable factors there is no shift.
    if (n < 5)
        return 0;
    double mean = sum / n;
    for (auto &table : s->factors)
        for (double &f : table)
            if (f > limit || f < -limit)
                f -= mean;
    // A sample's sum takes one factor from each of the 4 tables. The caller adds this amount to
    // the level (see smooth_step) so that level plus factors stays the same.
    return 4 * mean;
}

double smooth_normalize_touched(smooth_t *s)
{
    double limit = s->alpha / 10;
    // Below a zero limit the untouched zeros count too: the full walk then
    // (and for a NaN limit, under which nothing counts).
    if (!(limit >= 0))
        return smooth_normalize(s);
    // Ascending index order, as the full walk adds them: the same sum to the bit.
    static_assert(std::size(decltype(smooth_t::touched){}) <= 32, "one bit per word of touched");
    int n = 0;
    double sum = 0;
    // Visits set bits lowest first; x &= x-1 clears the lowest set bit.
    for (uint32_t words = s->touched_words; words; words &= words - 1) {
        int w = std::countr_zero(words);
        for (uint64_t bits = s->touched[w]; bits; bits &= bits - 1) {
            int bit = w * 64 + std::countr_zero(bits);
            double f = s->factors[bit / 256][bit % 256];
            if (f > limit || f < -limit) {
                n++;
                sum += f;
            }
        }
    }
    if (n < 5)
        return 0;
    double mean = sum / n;
    for (uint32_t words = s->touched_words; words; words &= words - 1) {
        int w = std::countr_zero(words);
        for (uint64_t bits = s->touched[w]; bits; bits &= bits - 1) {
            int bit = w * 64 + std::countr_zero(bits);
            double &f = s->factors[bit / 256][bit % 256];
            if (f > limit || f < -limit)
                f -= mean;
        }
    }
    return 4 * mean;
}

// One round trip; the forecast in the log domain into *forecast, or false for
// the first sample, which only sets the level.
static bool smooth_step(smooth_t *s, double x, int hour, int data_coding, int esm_class, int registered_delivery,
                        int do_median, double *forecast)
{
    // Every index is taken by its low byte so that no value can leave a table.
    const int ix[4] = {hour & 0xff, data_coding & 0xff, esm_class & 0xff, registered_delivery & 0xff};
    // The first sample only sets the level and returns no forecast.
    if (s->expected < 0) {
        s->expected = x;
        return false;
    }
    // S is this sample's current share from the four tables.
    double old[4], S = 0;
    for (int k = 0; k < 4; k++) {
        old[k] = s->factors[k][ix[k]];
        S += old[k];
    }
    if (s->alpha > s->alpha_target) {
        s->alpha *= 0.9;
        if (s->alpha < s->alpha_target)
            s->alpha = s->alpha_target;
    }
    double alpha = s->alpha;
    double diff = x - S;
    double level = alpha * diff + (1 - alpha) * s->expected;
    double newsum = 0;
    for (int k = 0; k < 4; k++) {
        // Each factor moves a tenth of the way to what the sum would need, given the other three
        // factors and the new level, to equal x. With x=5, level 4 and all factors 0, each becomes
        // 0.1, so the forecast is 4.4.
        double f = 0.1 * (x - (S - old[k] + level)) + 0.9 * old[k];
        s->factors[k][ix[k]] = f;
        smooth_touch(s, k, ix[k]);
        newsum += f;
    }
    *forecast = level + newsum;
    s->variance = alpha * (diff - level) * (diff - s->expected) + (1 - alpha) * s->variance;
    s->stddev = sqrt(s->variance);
    // Normalizing comes after the forecast, so the forecast uses the factors before the shift; c
    // goes into the level at the end.
    double c = smooth_normalize_touched(s);
    if (do_median) {
        int filled = 0;
        // Nothing reads a stage's entropy: the smoother leaves it alone.
        median_update2(&s->median[0], &filled, expm1(diff), 0);
        int reached = 0;
        // The cascade stops at the first stage that did not wrap on this input.
        for (int i = 1; i < MEDIAN_STAGES && filled; i++) {
            median_update2(&s->median[i], &filled, s->median[i - 1].current, 0);
            reached = i;
        }
        if (reached >= 3) {
            // "%s: medians: %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f\n"
            char line[64 + 7 * 320];
            static const char head[] = "smooth_update: medians:";
            memcpy(line, head, sizeof(head) - 1);
            char *p = line + sizeof(head) - 1;
            for (int i = 0; i < 7; i++) {
                *p++ = ' ';
                p = fmt_f0_7(p, s->median[i].current);
            }
            *p++ = '\n';
            stats_write(line, p - line);
        }
    }
    // The level takes back the shift the normalization took out of the factors.
    s->expected = level + c;
    return true;
}

double smooth_update_sample(smooth_t *s, int64_t v, int hour, int data_coding, int esm_class, int registered_delivery,
                            int do_median)
{
    double forecast;
    // With no smoother, or on the first sample, the sample itself is the forecast.
    if (!s || !smooth_step(s, log1p_of(v), hour, data_coding, esm_class, registered_delivery, do_median, &forecast))
        return double(v);
    return expm1(forecast);
}

void smooth_feed(smooth_t *s, int64_t v, int hour, int data_coding, int esm_class, int registered_delivery,
                 int do_median)
{
    // The feed forms drop the forecast.
    if (s)
        smooth_feed_log(s, log1p_of(v), hour, data_coding, esm_class, registered_delivery, do_median);
}

void smooth_feed_log(smooth_t *s, double x, int hour, int data_coding, int esm_class, int registered_delivery,
                     int do_median)
{
    double forecast;
    if (s)
        smooth_step(s, x, hour, data_coding, esm_class, registered_delivery, do_median, &forecast);
}

// Walks the filled stages from 2 on. A window whose largest value passes twice its smallest fails
// at once; otherwise the spread across all those windows decides. For windows 100..150 and
// 120..180, the quota is 180/100=1.8, so stable; no filled stage counts as stable.
int smooth_stable(const smooth_t *s)
{
    double lo = 0, hi = 0;
    int examined = 0;
    for (int i = 2; i < MEDIAN_STAGES; i++) {
        const median_t *m = &s->median[i];
        if (!m->filled)
            break;
        double smallest = m->values2[0], largest = m->values2[MEDIAN_WINDOW - 1];
        if (largest > 2 * smallest)
            return 0;
        if (!examined || smallest < lo)
            lo = smallest;
        if (!examined || largest > hi)
            hi = largest;
        examined++;
    }
    if (!examined)
        return 1;
    double quota = hi / lo;
    fprintf(stats_out(), "%s: quota %.2f\n", "smooth_stable", quota);
    return quota <= 2 ? 1 : 0;
}

void smooth_report(const smooth_t *s, const char *dir)
{
    // Nothing is printed before the first sample.
    if (!s || s->expected < 0)
        return;
    fprintf(stats_out(), "%s: adjustments for %s traffic, with base level %.2f\n", "smooth_report", dir, s->expected);
    // Only hours 0 to 23 are printed, out of the 256 entries the index can reach.
    for (int h = 0; h < 24; h++)
        fprintf(stats_out(), "hour %2d: %.2f\n", h, s->factors[SMOOTH_HOUR][h]);
    // names is indexed by table number k; the hour table is printed above.
    static const char *const names[] = {nullptr, "data_coding", "esm_class", "registered_delivery"};
    for (int k = SMOOTH_DATA_CODING; k <= SMOOTH_REGISTERED_DELIVERY; k++)
        for (int i = 0; i < 256; i++) {
            double f = s->factors[k][i];
            // Factors within plus or minus 0.001 are not printed.
            if (f > 0.001 || f < -0.001)
                fprintf(stats_out(), "%s %3d: %.2f\n", names[k], i, f);
        }
}
