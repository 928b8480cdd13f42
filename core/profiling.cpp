/*
 * Times an operation from profiling_start to profiling_complete and writes the elapsed time as a
 * profiling debug line when it reaches profiling_threshold. A profiling_t whose start is still
 * zero is ignored.
 */
#include "profiling.h"

#include "log.h"
#include "util.h"
#include "vbuftype.h"
#include "zuvdir.h"

float profiling_threshold = -1.0f;

void profiling_init() {}

void profiling_release() {}

void profiling_start(profiling_t *data)
{
    if (data == nullptr)
        return;
    get_timing_secs(&data->start);
}

void profiling_complete(const profiling_t *data, const vbuf_t *op)
{
    if (data == nullptr || !profiling_enabled)
        return;
    if (data->start.tv_sec == 0 && data->start.tv_nsec == 0)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example of the borrow: start 1.9 s and now 3.1 s give secs 2 and nsecs -800000000, corrected
    // to 1 and 200000000, printed as 1.200000s.
    long secs = now.tv_sec - data->start.tv_sec;
    long nsecs = now.tv_nsec - data->start.tv_nsec;
    if (nsecs < 0) {
        nsecs += 1000000000L;
        secs--;
    }
    double elapsed = static_cast<double>(secs) + static_cast<double>(nsecs) / 1e9;
    if (elapsed < profiling_threshold)
        return;
    xlog(int(LOG_FACILITY_PROFILING) | LOG_LEVEL_DEBUG, "spent %ld.%06lds on: %s\n", secs, nsecs / 1000,
         vbuf_notnull(op));
}
