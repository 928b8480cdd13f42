// zuvsink: message ids, each one random UUID from libuuid (uuid_generate).
//
// libuuid reseeds the C library's random() on every call and draws dozens of
// numbers from it, each under random()'s one process-wide lock, so threads
// that make UUIDs at the same time mostly wait for each other (and for a
// holder the scheduler preempted). The ids are therefore made ahead by
// generator threads into a pool of batches: the first one keeps the pool
// between half full and full, a second joins only while it runs low and a
// third only while it is nearly empty, so at moderate rates one thread makes
// them and meets nobody at random()'s lock. A dialog takes
// a whole batch under one short lock. When the pool is empty (the generators
// get too little of the machine) a few dialogs make a small batch for
// themselves and the others wait. Every id is still one uuid_generate;
// nothing runs while the pool is full enough.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <uuid/uuid.h>

#include "zuvsink.h"

namespace zuvsink {

namespace {

// Small batches: with many connections, ids waiting in the dialogs' own
// batches are ids the pool lacks.
constexpr int BATCH = 16;      // ids a dialog takes at a time
constexpr int CAPACITY = 256;  // batches the pool holds
constexpr int GENERATORS = 3;
constexpr int HELPERS = 6;  // dialogs making their own batch at a time

// Generator i starts when the pool (with the batches being made) is down to
// START[i] and stops at STOP[i].
constexpr int START[GENERATORS] = {CAPACITY / 2, CAPACITY / 4, CAPACITY / 8};
constexpr int STOP[GENERATORS] = {CAPACITY, CAPACITY / 2, CAPACITY / 4};

struct batch_t {
    uuid_t ids[BATCH];
};

struct pool_t {
    std::mutex lock;
    std::condition_variable generator[GENERATORS];
    std::condition_variable filled;  // dialogs waiting for a batch
    batch_t ring[CAPACITY];
    int head = 0;
    int count = 0;   // batches ready
    int making = 0;  // batches being made
    bool asleep[GENERATORS] = {};
    int takers = 0;   // dialogs waiting
    int helpers = 0;  // dialogs making their own
    unsigned long wakeups = 0;

    int level() const { return count + making; }
    // Wakes the generators whose start level has been reached. Locked.
    void wake_generators()
    {
        for (int i = 0; i < GENERATORS; i++) {
            if (asleep[i] && level() <= START[i]) {
                asleep[i] = false;
                generator[i].notify_one();
            }
        }
    }
};

void generate(pool_t *pool, int index)
{
    batch_t batch;
    std::unique_lock<std::mutex> l(pool->lock);
    for (;;) {
        if (pool->level() >= STOP[index]) {
            pool->asleep[index] = true;
            pool->generator[index].wait(l, [&] { return !pool->asleep[index]; });
            pool->wakeups++;
            continue;
        }
        pool->making++;
        l.unlock();
        for (auto &id : batch.ids)
            uuid_generate(id);
        l.lock();
        pool->making--;
        memcpy(&pool->ring[(pool->head + pool->count) % CAPACITY], &batch, sizeof(batch));
        pool->count++;
        if (pool->takers > 0)
            pool->filled.notify_one();
    }
}

// Made on first use and never freed: the generators live as long as the
// process and wait on it.
pool_t *pool_get()
{
    static pool_t *pool = [] {
        pool_t *p = new pool_t;
        std::lock_guard<std::mutex> g(p->lock);
        for (int i = 0; i < GENERATORS; i++) {
            p->asleep[i] = p->level() > START[i];
            std::thread(generate, p, i).detach();
        }
        return p;
    }();
    return pool;
}

}  // namespace

void sink_uuid(unsigned char out[16])
{
    thread_local batch_t mine;
    thread_local int left = 0;
    if (left == 0) {
        pool_t *pool = pool_get();
        std::unique_lock<std::mutex> l(pool->lock);
        if (pool->count == 0 && pool->helpers < HELPERS) {
            pool->helpers++;
            l.unlock();
            for (auto &id : mine.ids)
                uuid_generate(id);
            l.lock();
            pool->helpers--;
            left = BATCH;
            return uuid_copy(out, mine.ids[--left]);
        }
        while (pool->count == 0) {
            pool->takers++;
            pool->filled.wait(l);
            pool->takers--;
        }
        memcpy(&mine, &pool->ring[pool->head], sizeof(mine));
        pool->head = (pool->head + 1) % CAPACITY;
        pool->count--;
        pool->wake_generators();
        left = BATCH;
    }
    uuid_copy(out, mine.ids[--left]);
}

sink_uuid_stats_t sink_uuid_stats()
{
    pool_t *pool = pool_get();
    std::lock_guard<std::mutex> g(pool->lock);
    int asleep = 0;
    for (bool a : pool->asleep)
        asleep += a;
    return {pool->count * BATCH, CAPACITY * BATCH, GENERATORS, asleep, pool->wakeups};
}

}  // namespace zuvsink
