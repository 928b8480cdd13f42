// Latency statistics of zuvlfa: running averages in the log domain,
// logarithmic histograms per hour of day, throughput counters, and the
// adaptive smoother with its cascade of medians. Reports go to stdout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/time.h>

// Where the statistics and reports print: stdout, unless the calling thread
// set a stream of its own (NULL: stdout again). An unbuffered stream may
// come with the text it appends to, which stats_write then appends to
// directly.
FILE *stats_out();
void stats_out_set(FILE *fp, std::string *text = nullptr);
void stats_write(const char *p, size_t n);

// ---------------------------------------------------------------------------
// Number texts of the reports, made without printf where the line is one
// of thousands; each returns the end of what it wrote.

// "%lld" (room for 20 bytes).
char *fmt_int(char *p, long long v);
// "%.0f" (room for 320 bytes).
char *fmt_f0(char *p, double v);
// "%7.0f".
char *fmt_f0_7(char *p, double v);

// ---------------------------------------------------------------------------
// Running average (Welford) of samples added as log1p of a measurement.

struct average_t {
    int n;
    double mean;
    double s;  // sum of squared deviations
};

void average_init(average_t *a);
void average_add(average_t *a, double v);
void average_combine(average_t *target, const average_t *source);
double average_mean(const average_t *a);
double average_logmean(const average_t *a);
double average_stddev(const average_t *a);
double average_stddev_left(const average_t *a);
double average_stddev_right(const average_t *a);
// Hook for tracing; prints nothing.
void average_report(const average_t *a, const char *label, int hour);

// ---------------------------------------------------------------------------
// Logarithmic latency histogram: buckets 0-3 hold the values 0-3, from 4 on
// there are two buckets per doubling.

constexpr int BUCKETS_COUNT = 64;

struct buckets_t {
    double expected_floor;  // latency window, moved by buckets_report
    double expected_ceil;
    int buckets[BUCKETS_COUNT];
    average_t avg;  // log1p of the values
};

int buckets_value_to_index(int64_t v);
// Upper limit of bucket i (i may be fractional); a limit that does not fit an
// int comes back as INT_MIN.
int buckets_index_to_value(double i);

void buckets_init(buckets_t *b);
void buckets_add(buckets_t *b, int64_t v);
void buckets_get_limits(const buckets_t *b, int *first, int *last, int *total);
void buckets_add_all(buckets_t *target, buckets_t *source, int clear_source);
void buckets_report(buckets_t *b, int first, int last, int total, int print_ratios);

// ---------------------------------------------------------------------------
// Events per period (second, minute, hour); finished periods go into a
// histogram of their counts.

struct throughput_t {
    int count;
    int64_t last_point;  // number of the current period; 0 = not started
    double mean;
    double s;
    buckets_t buckets;
};

void throughput_init(throughput_t *t);
void throughput_ping(throughput_t *t, int64_t point);
void throughput_close(throughput_t *t);
// Hook for tracing; prints nothing.
void throughput_report(const throughput_t *t, const char *direction, const char *period);

// ---------------------------------------------------------------------------
// Statistics of one direction of one split value.

constexpr int STATISTICS_HOURS = 24;

struct statistics_t {
    int last_hour;      // hours since the epoch of the last round trip; -1 at start
    int current_index;  // local hour of day of current_bucket; -1 before the first
    int n_slow[STATISTICS_HOURS];
    int n_really_slow[STATISTICS_HOURS];
    buckets_t current_bucket;
    buckets_t latency_buckets[STATISTICS_HOURS];
    throughput_t per_second;
    throughput_t per_minute;
    throughput_t per_hour;
    throughput_t per_day;  // never fed
};

// Factor of the hourly slow test; the program sets it from its -t option.
extern double statistics_tolerance;

statistics_t *statistics_create();
void statistics_free(statistics_t *stats);
void statistics_add_all_buckets(statistics_t *target, statistics_t *source, int clear_source);
// direction is the report word ("outgoing"/"incoming"); split_value may be NULL.
int statistics_roundtrip(statistics_t *stats, const struct timeval *roundtrip, const struct timeval *response_time,
                         const char *direction, const char *split_value);
void statistics_flush_bucket(statistics_t *stats, const char *direction, const char *split_value);
void statistics_report_latency(statistics_t *stats, const char *direction, const char *connectorname, int print_ratios);
void statistics_report_throughput(statistics_t *stats, const char *direction);

// ---------------------------------------------------------------------------
// Adaptive smoother with a cascade of medians of five.

constexpr int MEDIAN_STAGES = 8;
constexpr int MEDIAN_WINDOW = 5;

struct median_t {
    int filled;      // a first group of five inputs is complete
    int next_ix;     // ring slot of the next input
    double current;  // median of the last five inputs; -1 until filled
    // "%.0f" of current for a report that prints it line after line, kept
    // beside it by that report; cleared whenever current is set.
    uint8_t current_text_len;  // 0: not made
    char current_text[15];
    double entropy;
    double values[9];   // ring of the last five inputs
    double values2[9];  // the same five, sorted ascending
    double previous_values[9];
};

enum smooth_factor_t { SMOOTH_HOUR = 0, SMOOTH_DATA_CODING, SMOOTH_ESM_CLASS, SMOOTH_REGISTERED_DELIVERY };

struct smooth_t {
    double alpha;
    double alpha_target;
    double expected;  // level in the log domain; -1 until the first sample
    double variance;
    double stddev;
    double factors[4][256];  // indexed by smooth_factor_t, then by low byte
    median_t median[MEDIAN_STAGES];
    // Factors the smoother has written, one bit each (table * 256 + index):
    // only these can be non-zero, so normalizing walks them alone.
    uint64_t touched[4 * 256 / 64];
    uint32_t touched_words;  // bit w set when touched[w] is not 0
};

int cmp_double(const void *a, const void *b);
void median_init(median_t *m);
void median_update(median_t *m, int *filled, double value);
// The same; the entropy (five logarithms a window, read by nothing in the
// program) is worked out only when `entropy` is not 0.
void median_update2(median_t *m, int *filled, double value, int entropy);

void smooth_init(smooth_t *s, double alpha);
// One round trip of v microseconds, with the response's local hour of day and
// the request's data coding, ESM class and registered delivery.
double smooth_update_sample(smooth_t *s, int64_t v, int hour, int data_coding, int esm_class, int registered_delivery,
                            int do_median);
// log1p of a round trip of v microseconds, as the statistics take it (the
// last one is kept for the next call of the thread).
double log1p_of(int64_t v);
// The same without working out the forecast, which the analyser never reads.
void smooth_feed(smooth_t *s, int64_t v, int hour, int data_coding, int esm_class, int registered_delivery,
                 int do_median);
// The same with log1p_of(v) worked out already.
void smooth_feed_log(smooth_t *s, double x, int hour, int data_coding, int esm_class, int registered_delivery,
                     int do_median);
// The same, reading those values from the request and response records
// (anything with tm, data_coding, esm_class and registered_delivery).
template <class Pdu>
double smooth_update(smooth_t *s, int64_t v, const Pdu *request, const Pdu *response, int do_median)
{
    if (!s)
        return static_cast<double>(v);
    return smooth_update_sample(s, v, response->tm.tm_hour, request->data_coding, request->esm_class,
                                request->registered_delivery, do_median);
}
// Recentres the significant factors on their mean; 4 times the mean. Reads
// every factor, so factors set from outside count too (and are marked).
double smooth_normalize(smooth_t *s);
// The same result, walking only the factors marked in `touched`; what
// smooth_update_sample uses.
double smooth_normalize_touched(smooth_t *s);
int smooth_stable(const smooth_t *s);
void smooth_report(const smooth_t *s, const char *dir);
