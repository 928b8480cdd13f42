/*
 * Counts transactions per minute and turns the counts into smoothed per-second rates. Each
 * increment or check takes the object's lock and first runs qstats_check_locked, which starts the
 * clock on first use and rotates once more than 60 seconds have passed since starttime, moving the
 * current count into ntrans[0]; qstats_calc_average reads under the same lock.
 */
#include "qstats.h"

#include <cmath>

#include "vbuftype.h"

qstats_t *qstats_create()
{
    auto *obj = static_cast<qstats_t *>(log_malloc(sizeof(qstats_t), __func__));
    qstats_init(obj);
    return obj;
}

void qstats_init(qstats_t *obj)
{
    if (obj == nullptr)
        return;
    obj->cur_ntrans = 0;
    for (int &n : obj->ntrans)
        n = 0;
    obj->starttime = 0;
    mutex_init(&obj->lock);
}

void qstats_destroy(qstats_t *obj)
{
    if (obj == nullptr)
        return;
    mutex_destroy(&obj->lock);
}

void qstats_free(qstats_t *obj)
{
    if (obj == nullptr)
        return;
    qstats_destroy(obj);
    log_free(obj, __func__);
}

void qstats_rotate(qstats_t *q, time_t now)
{
    // Whole minutes passed, at least 1: 130 s after starttime gives 70/60+1 = 2, so the history
    // shifts two slots, ntrans[1] becomes 0 for the idle minute and starttime moves to now.
    time_t elapsed = (now - q->starttime - 60) / 60 + 1;
    int d = elapsed >= QSTATS_MINUTES ? QSTATS_MINUTES : static_cast<int>(elapsed);
    for (int i = QSTATS_MINUTES - 1; i >= d; i--)
        q->ntrans[i] = q->ntrans[i - d];
    for (int i = 1; i < d; i++)
        q->ntrans[i] = 0;
    q->ntrans[0] = q->cur_ntrans;
    q->cur_ntrans = 0;
    q->starttime = now;
}

void qstats_check_locked(qstats_t *q, time_t now)
{
    if (q->starttime == 0)
        q->starttime = now;
    if (q->starttime + 60 < now)
        qstats_rotate(q, now);
}

void qstats_check(qstats_t *q, time_t now)
{
    if (q == nullptr)
        return;
    mutex_guard_t guard(&q->lock);
    qstats_check_locked(q, now);
}

void qstats_inc2(qstats_t *q, int n, time_t now)
{
    if (q == nullptr)
        return;
    mutex_guard_t guard(&q->lock);
    qstats_check_locked(q, now);
    q->cur_ntrans += n;
}

void qstats_inc(qstats_t *q, time_t now) { qstats_inc2(q, 1, now); }

double qstats_calc(const qstats_t *q, int level, int duration, time_t now)
{
    // Only the finished minutes that exist can be weighed.
    if (duration < 1)
        duration = 1;
    if (duration > QSTATS_MINUTES)
        duration = QSTATS_MINUTES;
    time_t t = now - q->starttime;
    if (t < 1)
        t = 1;
    // Each level blends the deeper result with weight x = 10^(-1/duration), about 0.63 for 5
    // minutes, and its own bucket with 1 - x; level 0 is the current count over the seconds
    // elapsed.
    double x = pow(10.0, -1.0 / duration);
    if (level == 0) {
        if (duration == 1)
            return static_cast<double>(q->cur_ntrans) / static_cast<double>(t);
        return qstats_calc(q, 1, duration, now) * x + static_cast<double>(q->cur_ntrans / t) * (1 - x);
    }
    if (level + 1 >= duration)
        return q->ntrans[level - 1] / 60.0;
    return qstats_calc(q, level + 1, duration, now) * x + static_cast<double>(q->ntrans[level - 1] / 60) * (1 - x);
}

double qstats_calc_average(qstats_t *q, qstats_duration_t duration, time_t now)
{
    if (q == nullptr)
        return 0.0;
    mutex_guard_t guard(&q->lock);
    return qstats_calc(q, 0, duration, now);
}
