/*
 * Passes each read/write lock call to the matching pthread function, and a NULL lock does nothing.
 * Only rwlock_init reports a result: EINVAL for NULL, otherwise the pthread result.
 */
#include "rwlock.h"

#include <cerrno>

int rwlock_init(rwlock_t *lock)
{
    if (lock == nullptr)
        return EINVAL;
    return pthread_rwlock_init(&lock->lock, nullptr);
}

void rwlock_destroy(rwlock_t *lock)
{
    if (lock != nullptr)
        pthread_rwlock_destroy(&lock->lock);
}

void rwlock_readlock(rwlock_t *lock)
{
    if (lock != nullptr)
        pthread_rwlock_rdlock(&lock->lock);
}

void rwlock_writelock(rwlock_t *lock)
{
    if (lock != nullptr)
        pthread_rwlock_wrlock(&lock->lock);
}

void rwlock_unlock_reader(rwlock_t *lock)
{
    if (lock != nullptr)
        pthread_rwlock_unlock(&lock->lock);
}

void rwlock_unlock_writer(rwlock_t *lock)
{
    if (lock != nullptr)
        pthread_rwlock_unlock(&lock->lock);
}

void rwlock_unlock_reader_ptr(rwlock_t **pp)
{
    if (pp == nullptr)
        return;
    // Clearing *pp afterwards makes a second call on the same pointer unlock nothing, because a
    // NULL lock is skipped.
    rwlock_unlock_reader(*pp);
    *pp = nullptr;
}

void rwlock_unlock_writer_ptr(rwlock_t **pp)
{
    if (pp == nullptr)
        return;
    rwlock_unlock_writer(*pp);
    *pp = nullptr;
}
