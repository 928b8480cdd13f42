// Thin mutex wrapper over POSIX threads.
#pragma once

#include <pthread.h>

struct mutex_t {
    pthread_mutex_t mutex;
};

// Every operation but mutex_init accepts NULL and then does nothing.
void mutex_init(mutex_t *obj);
mutex_t *mutex_create();
void mutex_destroy(mutex_t *mutex);
void mutex_free(mutex_t *mutex);
void mutex_lock(mutex_t *mutex);
void mutex_unlock(mutex_t *mutex);
// Scope-exit clean-up: unlocks what *mutex holds and clears the pointer.
void mutex_unlock_ptr(mutex_t **mutex);

// RAII form of mutex_lock/mutex_unlock.
struct mutex_guard_t {
    mutex_t *m;
    explicit mutex_guard_t(mutex_t *mutex) : m(mutex) { mutex_lock(m); }
    ~mutex_guard_t() { mutex_unlock(m); }
    mutex_guard_t(const mutex_guard_t &) = delete;
    mutex_guard_t &operator=(const mutex_guard_t &) = delete;
};
