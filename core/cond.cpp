/*
 * A pthread condition variable travels with its own mutex in klvcond_t, alongside timespec
 * arithmetic. A waiter locks with klvcond_lock, checks its state, calls klvcond_wait and unlocks.
 * A signaller either holds the lock and uses the _locked calls, or calls klvcond_signal, which
 * takes the mutex itself. Timed waits turn milliseconds into an absolute CLOCK_REALTIME instant,
 * the clock that a default-initialised condition measures against.
 */
#include "cond.h"

#include <cstdint>

void klvcond_init(klvcond_t *obj)
{
    if (!obj)
        return;
    // Default attributes, so pthread_cond_timedwait reads CLOCK_REALTIME, which
    // zuv_cond_locked_wait matches. The init results are ignored.
    pthread_cond_init(&obj->cond, nullptr);
    pthread_mutex_init(&obj->mutex, nullptr);
}

void klvcond_destroy(klvcond_t *obj)
{
    if (!obj)
        return;
    pthread_cond_destroy(&obj->cond);
    pthread_mutex_destroy(&obj->mutex);
}

void klvcond_lock(klvcond_t *cond)
{
    if (cond)
        pthread_mutex_lock(&cond->mutex);
}

void klvcond_unlock(klvcond_t *cond)
{
    if (cond)
        pthread_mutex_unlock(&cond->mutex);
}

// Clearing the caller's pointer makes a second call a no-op, since klvcond_unlock ignores NULL.
void klvcond_unlock_ptr(klvcond_t **cond)
{
    if (!cond)
        return;
    klvcond_unlock(*cond);
    *cond = nullptr;
}

int klvcond_signal_locked(klvcond_t *cond) { return cond ? pthread_cond_signal(&cond->cond) : 0; }

int klvcond_broadcast_locked(klvcond_t *cond) { return cond ? pthread_cond_broadcast(&cond->cond) : 0; }

int klvcond_signal(klvcond_t *cond)
{
    if (!cond)
        return 0;
    // Signalling under the mutex means a waiter that has checked its state but not yet begun
    // waiting cannot miss the signal.
    pthread_mutex_lock(&cond->mutex);
    int rc = pthread_cond_signal(&cond->cond);
    pthread_mutex_unlock(&cond->mutex);
    return rc;
}

int klvcond_wait(klvcond_t *cond, int msecs)
{
    if (!cond)
        return 0;
    // Zero or a negative value waits without a limit. The wait can wake without a signal, so
    // callers recheck their state in a loop.
    if (msecs <= 0)
        return pthread_cond_wait(&cond->cond, &cond->mutex);
    return zuv_cond_locked_wait(&cond->cond, &cond->mutex, msecs);
}

int zuv_cond_locked_wait(pthread_cond_t *cond, pthread_mutex_t *mutex, int msecs)
{
    if (!cond || !mutex)
        return 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // 64-bit nanoseconds: msecs * 10^6 does not fit an int.
    int64_t ns = static_cast<int64_t>(now.tv_nsec) + static_cast<int64_t>(msecs) * 1000000;
    struct timespec until;
    until.tv_sec = now.tv_sec + static_cast<time_t>(ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
    return pthread_cond_timedwait(cond, mutex, &until);
}

void timespec_add(struct timespec *ts, long secs, long usecs)
{
    if (!ts)
        return;
    // Microseconds become nanoseconds, and whole seconds carry into tv_sec.
    int64_t ns = static_cast<int64_t>(ts->tv_nsec) + static_cast<int64_t>(usecs) * 1000;
    ts->tv_sec += secs + static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
}

void timespec_diff(const struct timespec *from, const struct timespec *to, struct timespec *result)
{
    if (!from || !to || !result)
        return;
    time_t secs = to->tv_sec - from->tv_sec;
    long nsecs = to->tv_nsec - from->tv_nsec;
    // A single borrow suffices when both inputs have tv_nsec within 0..999999999.
    if (nsecs < 0) {
        secs -= 1;
        nsecs += 1000000000;
    }
    result->tv_sec = secs;
    result->tv_nsec = nsecs;
}
