// Condition variable with its own mutex; waits take milliseconds on the
// real-time clock, 0 or less meaning no limit.
#pragma once

#include <pthread.h>
#include <ctime>

struct klvcond_t {
    pthread_cond_t cond;
    pthread_mutex_t mutex;  // guards whatever state the condition stands for
};

// Every operation accepts NULL and then does nothing (returning 0).
void klvcond_init(klvcond_t *obj);
void klvcond_destroy(klvcond_t *obj);
void klvcond_lock(klvcond_t *cond);
void klvcond_unlock(klvcond_t *cond);
void klvcond_unlock_ptr(klvcond_t **cond);
int klvcond_signal_locked(klvcond_t *cond);
int klvcond_broadcast_locked(klvcond_t *cond);
int klvcond_signal(klvcond_t *cond);
// The caller holds the condition's mutex. Returns 0 or ETIMEDOUT.
int klvcond_wait(klvcond_t *cond, int msecs);
int zuv_cond_locked_wait(pthread_cond_t *cond, pthread_mutex_t *mutex, int msecs);

void timespec_add(struct timespec *ts, long secs, long usecs);
// result = to - from, nanoseconds in 0..999999999.
void timespec_diff(const struct timespec *from, const struct timespec *to, struct timespec *result);
