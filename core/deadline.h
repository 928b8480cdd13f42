// Absolute points on the monotonic clock for I/O time-outs.
#pragma once

#include <ctime>
#include <sys/time.h>

struct deadline_t {
    struct timespec ts;
};

// timeout in tenths of a second: 300 is 30 s, 5 is half a second.
void deadline_init(int timeout, deadline_t *deadline);
void deadline_init_usecs(long secs, long usecs, deadline_t *deadline);
// 0 while time remains, -1 once passed; a NULL deadline never expires
// (and reports 0 s 1 us remaining).
int deadline_remains(const deadline_t *deadline, struct timeval *tvremain);
