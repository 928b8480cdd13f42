/*
 * Keeps a ring of the last maxcount error times; each mark overwrites the oldest. The limit counts
 * as reached when the oldest mark still lies within interval seconds of now, which means maxcount
 * errors fell inside that span.
 */
#include "errorfilter.h"

#include "vbuftype.h"

error_filter_t *error_filter_create(int interval, int maxcount)
{
    // A ring needs at least one place.
    if (maxcount < 1)
        maxcount = 1;
    // calloc leaves unused slots at time 0, far in the past, so they never count until the ring
    // has filled.
    auto *filter = static_cast<error_filter_t *>(log_calloc(1, sizeof(error_filter_t), __func__));
    filter->interval = interval <= 0 ? 1 : interval;
    filter->maxcount = maxcount;
    filter->next = 0;
    filter->errors = static_cast<time_t *>(log_calloc(maxcount, sizeof(time_t), __func__));
    return filter;
}

void error_filter_free(error_filter_t *obj)
{
    if (obj == nullptr)
        return;
    log_free(obj->errors, __func__);
    log_free(obj, __func__);
}

void error_filter_mark(error_filter_t *filter, time_t now)
{
    if (filter == nullptr)
        return;
    filter->errors[filter->next] = now;
    filter->next = (filter->next + 1) % filter->maxcount;
}

int error_filter_above_limit(const error_filter_t *filter, time_t now)
{
    if (filter == nullptr)
        return 0;
    // Example: interval 60, maxcount 3, marks at 100, 110 and 120. next then points back at 100,
    // and 120 - 100 = 20 < 60 gives 1.
    return now - filter->errors[filter->next] < filter->interval ? 1 : 0;
}

int error_filter(error_filter_t *filter, time_t now)
{
    // A NULL filter always reports the limit as reached.
    if (filter == nullptr)
        return 1;
    error_filter_mark(filter, now);
    return error_filter_above_limit(filter, now);
}
