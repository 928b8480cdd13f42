// Clocks, pauses and timevals: the time helpers below logging, which uses them.
#include "clock.h"

#include <cstdio>
#include <sys/select.h>

#include "vbuftype.h"

// Seconds added to every wall-clock reading, by xgetsecs2 and xgettime2, and through them
// gettimestamp; the monotonic readings of get_timing_secs and get_timing_tv never include it.
int time_offset = 0;

// ---- clock ----

time_t get_timing_secs(struct timespec *ts)
{
    // With ts the precise monotonic clock fills it; without ts the coarse monotonic clock is tried
    // first and the precise one second. If the clock calls fail, time() is returned instead, which
    // is wall-clock seconds on a different scale.
    if (ts) {
        if (clock_gettime(CLOCK_MONOTONIC, ts) == 0)
            return ts->tv_sec;
        return time(nullptr);
    }
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0 || clock_gettime(CLOCK_MONOTONIC, &now) == 0)
        return now.tv_sec;
    return time(nullptr);
}

void get_timing_tv(struct timeval *tv)
{
    if (!tv)
        return;
    struct timespec now;
    // If the monotonic clock fails, whole wall-clock seconds are used with a zero fraction.
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        now.tv_sec = time(nullptr);
        now.tv_nsec = 0;
    }
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = now.tv_nsec / 1000;
}

time_t xgetsecs2(const char *funcname)
{
    (void)funcname;
    // funcname is unused; the result is wall-clock seconds plus time_offset.
    return time(nullptr) + time_offset;
}

void xgettime2(time_t *secs, long *usecs)
{
    time_t s;
    long us;
    struct timespec now;
    // Both paths add time_offset exactly once, because the fallback through xgetsecs2 adds it
    // there.
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
        s = now.tv_sec + time_offset;
        us = now.tv_nsec / 1000;
    } else {
        s = xgetsecs2("xgettime2");
        us = 0;
    }
    if (secs)
        *secs = s;
    if (usecs)
        *usecs = us;
}

void xgettime(time_t *secs, int *msecs)
{
    long usecs;
    xgettime2(secs, &usecs);
    if (msecs)
        *msecs = static_cast<int>(usecs / 1000);
}

void set_time_offset(int offset) { time_offset = offset; }

void xpause(int ms)
{
    // A zero pause returns without a system call.
    if (ms == 0)
        return;
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    // select with no descriptors serves as a sleep: 1500 ms becomes 1 s and 500000 us. Its result
    // is ignored, so a signal can end the pause early.
    select(0, nullptr, nullptr, nullptr, &tv);
}

// ---- timevals ----

void tv_assign2(struct timeval *tv, long secs, long usecs)
{
    if (!tv)
        return;
    tv->tv_sec = secs;
    tv->tv_usec = usecs;
}

// The milliseconds are only scaled, not normalised: 1500 ms stores tv_usec 1500000.
void tv_assign(struct timeval *tv, long secs, long msecs) { tv_assign2(tv, secs, msecs * 1000); }

int tv_compare(const struct timeval *tv1, const struct timeval *tv2)
{
    // A NULL sorts before anything, and two NULLs also give -1.
    if (!tv1)
        return -1;
    if (!tv2)
        return 1;
    if (tv1->tv_sec < tv2->tv_sec)
        return -1;
    if (tv1->tv_sec > tv2->tv_sec)
        return 1;
    // With equal seconds the result is the raw microsecond difference, so callers should test only
    // its sign.
    return static_cast<int>(tv1->tv_usec - tv2->tv_usec);
}

void tv_diff(const struct timeval *from, const struct timeval *to, struct timeval *diff)
{
    if (!diff)
        return;
    time_t secs = 0;
    long usecs = 0;
    // A missing operand counts as zero time.
    if (!from) {
        if (to) {
            secs = to->tv_sec;
            usecs = to->tv_usec;
        }
    } else if (!to) {
        secs = -from->tv_sec;
        usecs = -from->tv_usec;
    } else {
        secs = to->tv_sec - from->tv_sec;
        usecs = to->tv_usec - from->tv_usec;
    }
    // Seconds and microseconds carry the same sign.
    if (secs > 0 && usecs < 0) {
        secs -= 1;
        usecs += 1000000;
    } else if (secs < 0 && usecs > 0) {
        secs += 1;
        usecs -= 1000000;
    }
    diff->tv_sec = secs;
    diff->tv_usec = usecs;
}

void tv_add(struct timeval *tv, const struct timeval *extra)
{
    if (!tv || !extra)
        return;
    // Carries whole seconds out of the summed microseconds: 700000 + 600000 adds 1 s and leaves
    // 300000 us.
    long usecs = tv->tv_usec + extra->tv_usec;
    tv->tv_sec += extra->tv_sec + usecs / 1000000;
    tv->tv_usec = usecs % 1000000;
}

void gettimestamp(vbuf_t *vbuf, time_t t)
{
    if (!vbuf)
        return;
    // 0 stands for now, on the offset wall clock.
    if (t == 0)
        t = xgetsecs2("gettimestamp");
    struct tm tm;
    // If the local time cannot be computed, nothing is appended.
    if (!localtime_r(&t, &tm))
        return;
    char buf[64];
    // The result is always 14 digits, for example 20240131235959; 64 bytes leave ample room.
    int n = snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
    vbuf_append2(vbuf, buf, n);
}
