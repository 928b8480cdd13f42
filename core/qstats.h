// Transactions per minute over the last 15 minutes, turned into smoothed rates.
#pragma once

#include <ctime>

#include "mutex.h"

#define QSTATS_MINUTES 15

enum qstats_duration_t {
    DURATION_1MIN = 1,
    DURATION_5MIN = 5,
    DURATION_15MIN = 15,
};

struct qstats_t {
    int cur_ntrans;              // transactions in the current minute
    int ntrans[QSTATS_MINUTES];  // finished minutes, ntrans[0] the newest
    time_t starttime;            // start of the current minute, 0 until first used
    mutex_t lock;
};

qstats_t *qstats_create();
void qstats_init(qstats_t *obj);
void qstats_destroy(qstats_t *obj);
void qstats_free(qstats_t *obj);

void qstats_inc(qstats_t *q, time_t now);
void qstats_inc2(qstats_t *q, int n, time_t now);
void qstats_check(qstats_t *q, time_t now);
// Transactions per second over the last duration minutes.
double qstats_calc_average(qstats_t *q, qstats_duration_t duration, time_t now);

// The caller holds q->lock.
void qstats_check_locked(qstats_t *q, time_t now);
void qstats_rotate(qstats_t *q, time_t now);
double qstats_calc(const qstats_t *q, int level, int duration, time_t now);
