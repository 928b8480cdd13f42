// Logs how long an operation took, when profiling is enabled.
#pragma once

#include <ctime>

struct vbuf_t;

struct profiling_t {
    struct timespec start;  // monotonic; zero until profiling_start
};

// Seconds below which an operation is not reported; -1.0 reports all.
extern float profiling_threshold;

void profiling_init();
void profiling_release();
void profiling_start(profiling_t *data);
void profiling_complete(const profiling_t *data, const vbuf_t *op);
