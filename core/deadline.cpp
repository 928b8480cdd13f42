/*
 * A deadline is a point on the monotonic clock: init adds a timeout to the current time, and
 * deadline_remains subtracts the current time from it. Since both read the same clock, wall-clock
 * changes do not move a deadline.
 */
#include "deadline.h"

#include "cond.h"

static void monotonic_now(struct timespec *ts)
{
    // On failure whole wall-clock seconds stand in, a different scale from the monotonic one.
    if (clock_gettime(CLOCK_MONOTONIC, ts) != 0) {
        ts->tv_sec = time(nullptr);
        ts->tv_nsec = 0;
    }
}

void deadline_init(int timeout, deadline_t *deadline)
{
    if (!deadline)
        return;
    monotonic_now(&deadline->ts);
    // Tenths split into seconds and microseconds: 25 gives 2 s plus 5 * 100000 us, so 2.5 s.
    timespec_add(&deadline->ts, timeout / 10, (timeout % 10) * 100000L);
}

void deadline_init_usecs(long secs, long usecs, deadline_t *deadline)
{
    if (!deadline)
        return;
    monotonic_now(&deadline->ts);
    timespec_add(&deadline->ts, secs, usecs);
}

int deadline_remains(const deadline_t *deadline, struct timeval *tvremain)
{
    if (!deadline) {
        if (tvremain) {
            tvremain->tv_sec = 0;
            tvremain->tv_usec = 1;
        }
        return 0;
    }
    struct timespec now, left;
    monotonic_now(&now);
    timespec_diff(&now, &deadline->ts, &left);
    if (tvremain) {
        tvremain->tv_sec = left.tv_sec;
        tvremain->tv_usec = left.tv_nsec / 1000;
    }
    // Reaching the deadline exactly counts as passed; tvremain is filled even when negative.
    if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec <= 0))
        return -1;
    return 0;
}
