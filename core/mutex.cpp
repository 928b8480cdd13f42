#include "mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vbuftype.h"

void mutex_init(mutex_t *obj) { pthread_mutex_init(&obj->mutex, nullptr); }

mutex_t *mutex_create()
{
    auto *m = static_cast<mutex_t *>(log_malloc(sizeof(mutex_t), "mutex_create"));
    mutex_init(m);
    return m;
}

void mutex_destroy(mutex_t *mutex)
{
    if (mutex)
        pthread_mutex_destroy(&mutex->mutex);
}

void mutex_free(mutex_t *mutex)
{
    if (!mutex)
        return;
    mutex_destroy(mutex);
    log_free(mutex, "mutex_free");
}

void mutex_lock(mutex_t *mutex)
{
    if (!mutex)
        return;
    int rc = pthread_mutex_lock(&mutex->mutex);
    if (rc == 0)
        return;
    printf("mutex_lock: failed, rc = %d\n", rc);
    // A self-deadlock cannot be recovered from; stop where the fault is,
    // after making sure the line is not lost in the stdio buffer.
    if (rc == EDEADLK) {
        fflush(stdout);
        abort();
    }
}

void mutex_unlock(mutex_t *mutex)
{
    if (mutex)
        pthread_mutex_unlock(&mutex->mutex);
}

void mutex_unlock_ptr(mutex_t **mutex)
{
    if (!mutex)
        return;
    mutex_unlock(*mutex);
    *mutex = nullptr;
}
