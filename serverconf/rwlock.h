// Thin wrapper of the system read/write lock.
#pragma once

#include <pthread.h>

struct rwlock_t {
    pthread_rwlock_t lock;
};

int rwlock_init(rwlock_t *lock);
void rwlock_destroy(rwlock_t *lock);
void rwlock_readlock(rwlock_t *lock);
void rwlock_writelock(rwlock_t *lock);
void rwlock_unlock_reader(rwlock_t *lock);
void rwlock_unlock_writer(rwlock_t *lock);
// Scope-exit clean-up: unlock *pp and clear the pointer.
void rwlock_unlock_reader_ptr(rwlock_t **pp);
void rwlock_unlock_writer_ptr(rwlock_t **pp);
