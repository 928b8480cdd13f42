// Clocks, pauses and timevals. Nothing here logs, so the log module can
// use them.
#pragma once

#include <ctime>
#include <sys/time.h>

struct vbuf_t;

// Clock (seconds added to every wall-clock reading; written before threads start).
extern int time_offset;

// Monotonic seconds; with ts the full monotonic time is stored there.
time_t get_timing_secs(struct timespec *ts = nullptr);
void get_timing_tv(struct timeval *tv);
time_t xgetsecs2(const char *funcname);
void xgettime2(time_t *secs, long *usecs);
void xgettime(time_t *secs, int *msecs);
void set_time_offset(int offset);
void xpause(int ms);

void tv_assign2(struct timeval *tv, long secs, long usecs);
void tv_assign(struct timeval *tv, long secs, long msecs);
int tv_compare(const struct timeval *tv1, const struct timeval *tv2);
void tv_diff(const struct timeval *from, const struct timeval *to, struct timeval *diff);
void tv_add(struct timeval *tv, const struct timeval *extra);

// Appends the local time of t (0: now) as YYYYMMDDhhmmss.
void gettimestamp(vbuf_t *vbuf, time_t t);
