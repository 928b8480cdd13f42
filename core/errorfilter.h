// Tells when maxcount errors fell within the last interval seconds.
#pragma once

#include <ctime>

struct error_filter_t {
    int interval;    // seconds, at least 1
    int maxcount;    // ring size, at least 1
    int next;        // ring index of the oldest mark
    time_t *errors;  // ring of the last maxcount marks
};

error_filter_t *error_filter_create(int interval, int maxcount);
void error_filter_free(error_filter_t *obj);
void error_filter_mark(error_filter_t *filter, time_t now);
int error_filter_above_limit(const error_filter_t *filter, time_t now);
// Marks now, then answers as error_filter_above_limit; 1 for a NULL filter.
int error_filter(error_filter_t *filter, time_t now);
