/*
 * Exercises a reference-counted holder and the read-write lock. refcounter_create stores a payload
 * with its free function, refcounter_get hands out a reference plus the payload pointer,
 * refcounter_set swaps in a new payload, refobj_release gives a reference back, and
 * refcounter_free drops the holder. Every payload is freed through count_free, which bumps the
 * shared atomic `freed`, so each test checks exactly when a payload is freed. The fixture resets
 * that counter before each test. The last tests run readers against a replacer and check the
 * lock's shared and exclusive modes and its handling of NULL.
 */
#include "refcount.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "rwlock.h"
#include "vbuftype.h"

namespace {

// Payloads that count how often they were freed.
std::atomic<int> freed{0};

// Payload made by make with alive set to 1; count_free sets alive to 0 just before deleting it.
struct payload_t {
    int value;
    int alive;  // 1 until freed: a reader must never see 0
};

// Matches the holder's free-function signature: it takes the payload as void *, marks it, counts
// it and deletes it.
void count_free(void *p)
{
    auto *payload = static_cast<payload_t *>(p);
    payload->alive = 0;
    freed++;
    delete payload;
}

payload_t *make(int value) { return new payload_t{value, 1}; }

// Resets `freed` in SetUp so that each test's expected counts start at zero.
class RefcountTest : public ::testing::Test {
protected:
    void SetUp() override { freed = 0; }
};

TEST_F(RefcountTest, ReplacedObjectIsFreedByTheLastReleaseNotByTheReplacement)
{
    refcounter_t *counter = refcounter_create(make(1), count_free);
    void *p = nullptr;
    refobj_t *ref = refcounter_get(counter, &p);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(static_cast<payload_t *>(p)->value, 1);

    // A reference to payload 1 is still out, so replacing it frees nothing yet and p stays
    // readable.
    refcounter_set(counter, make(2), count_free);
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(static_cast<payload_t *>(p)->alive, 1);  // still usable after the replacement
    // Releasing the last reference to the replaced payload frees it, and the _ptr variant clears
    // the caller's pointer.
    refobj_release_ptr(&ref);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(freed, 1);

    // Freeing the holder frees the current payload 2, which brings the count to 2.
    refcounter_free(counter);
    EXPECT_EQ(freed, 2);
}

TEST_F(RefcountTest, ReplacingWithoutReadersFreesAtOnce)
{
    refcounter_t *counter = refcounter_create(make(1), count_free);
    // No reference is out, so the old payload is freed inside refcounter_set (freed becomes 1).
    refcounter_set(counter, make(2), count_free);
    EXPECT_EQ(freed, 1);
    void *p = nullptr;
    refobj_t *ref = refcounter_get(counter, &p);
    EXPECT_EQ(static_cast<payload_t *>(p)->value, 2);
    refobj_release(ref);
    refcounter_free(counter);
    EXPECT_EQ(freed, 2);
}

TEST_F(RefcountTest, FreeingTheHolderLeavesAReferencedObjectAlive)
{
    refcounter_t *counter = refcounter_create(make(7), count_free);
    void *p = nullptr;
    refobj_t *a = refcounter_get(counter, &p);
    // A second get on the same payload returns the same reference object, so a == b; a null
    // out-pointer is allowed.
    refobj_t *b = refcounter_get(counter, nullptr);
    EXPECT_EQ(a, b);
    // Two references are still out, so freeing the holder frees nothing. The first release leaves
    // one reference, and only the second one frees the payload.
    refcounter_free(counter);
    EXPECT_EQ(freed, 0);
    refobj_release(a);
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(static_cast<payload_t *>(p)->value, 7);
    refobj_release(b);
    EXPECT_EQ(freed, 1);
}

TEST_F(RefcountTest, EmptyHolderGivesNullAndLeavesThePointer)
{
    // The holder starts empty: get returns NULL and leaves the caller's pointer untouched, which
    // is what `marker` detects.
    refcounter_t *counter = refcounter_create(nullptr, nullptr);
    int marker = 0;
    void *p = &marker;
    EXPECT_EQ(refcounter_get(counter, &p), nullptr);
    EXPECT_EQ(p, &marker);

    refcounter_set(counter, make(1), count_free);
    // Setting NULL frees the payload it replaces and empties the holder again.
    refcounter_set(counter, nullptr, nullptr);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(refcounter_get(counter, &p), nullptr);
    EXPECT_EQ(p, &marker);
    // A NULL holder or reference is accepted by get, free, release and release_ptr.
    EXPECT_EQ(refcounter_get(nullptr, &p), nullptr);
    refcounter_free(counter);
    refcounter_free(nullptr);
    refobj_release(nullptr);
    refobj_release_ptr(nullptr);
}

TEST_F(RefcountTest, CurrentObjectReleasedToZeroIsKept)
{
    refcounter_t *counter = refcounter_create(make(3), count_free);
    // Three rounds of get and release bring the current payload's outstanding references to none,
    // yet nothing is freed; only refcounter_free frees it (freed reaches 1).
    for (int round = 0; round < 3; round++) {
        refobj_t *ref = refcounter_get(counter, nullptr);
        refobj_release(ref);
    }
    EXPECT_EQ(freed, 0);
    void *p = nullptr;
    refobj_t *ref = refcounter_get(counter, &p);
    EXPECT_EQ(static_cast<payload_t *>(p)->value, 3);
    refobj_release(ref);
    refcounter_free(counter);
    EXPECT_EQ(freed, 1);
}

TEST_F(RefcountTest, WithoutFreeFunctionThePayloadGoesThroughLogFree)
{
    // Leak detection fails the run should the payload stay behind.
    refcounter_t *counter = refcounter_create(log_malloc(32, "test"), nullptr);
    refobj_t *ref = refcounter_get(counter, nullptr);
    // The replacement happens while ref is out, so the first block outlives the set until the
    // release; refcounter_free then takes the second.
    refcounter_set(counter, log_malloc(16, "test"), nullptr);
    refobj_release(ref);
    refcounter_free(counter);
}

// Eight readers take and give back references while one thread keeps
// replacing the payload: every payload a reader holds stays alive, and each
// is freed exactly once.
TEST_F(RefcountTest, ReadersAndAReplacerRunConcurrently)
{
    // Payload 0 is replaced by 1 through 2000, so 2000 payloads are replaced and payload 2000
    // stays current until refcounter_free.
    constexpr int readers = 8;
    constexpr int replacements = 2000;
    refcounter_t *counter = refcounter_create(make(0), count_free);
    std::atomic<bool> done{false};
    std::atomic<int> dead_seen{0};
    std::atomic<long> gets{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < readers; t++) {
        threads.emplace_back([&] {
            while (!done.load()) {
                void *p = nullptr;
                refobj_t *ref = refcounter_get(counter, &p);
                ASSERT_NE(ref, nullptr);
                auto *payload = static_cast<payload_t *>(p);
                // alive is checked before and after a yield to widen the window in which a
                // replacement could free the payload under the reader.
                if (payload->alive != 1)
                    dead_seen++;
                std::this_thread::yield();
                if (payload->alive != 1)
                    dead_seen++;
                refobj_release(ref);
                gets++;
            }
        });
    }
    // Replacing only once readers run: on a loaded machine the replacer could
    // otherwise finish before any reader got a reference.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The 30-second cap keeps the test from hanging if no reader ever gets a reference.
    while (gets.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    for (int i = 1; i <= replacements; i++) {
        refcounter_set(counter, make(i), count_free);
        // Yielding every 64 replacements gives readers room to interleave with the replacer.
        if (i % 64 == 0)
            std::this_thread::yield();
    }
    done = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(dead_seen, 0);
    EXPECT_GT(gets.load(), 0);
    // After the join no reference is out, so each of the 2000 replaced payloads has been freed
    // once; refcounter_free then adds the current one, giving 2001.
    EXPECT_EQ(freed, replacements);  // every replaced payload, none twice
    refcounter_free(counter);
    EXPECT_EQ(freed, replacements + 1);
}

TEST(RwlockTest, ReadersShareWritersExclude)
{
    rwlock_t lock;
    ASSERT_EQ(rwlock_init(&lock), 0);
    // Two read locks coexist, and trying the underlying pthread lock for writing meanwhile gives
    // EBUSY.
    rwlock_readlock(&lock);
    rwlock_readlock(&lock);
    EXPECT_EQ(pthread_rwlock_trywrlock(&lock.lock), EBUSY);
    rwlock_unlock_reader(&lock);
    rwlock_t *held = &lock;
    // The _ptr unlock variant also sets the caller's pointer to NULL.
    rwlock_unlock_reader_ptr(&held);
    EXPECT_EQ(held, nullptr);
    rwlock_writelock(&lock);
    EXPECT_EQ(pthread_rwlock_tryrdlock(&lock.lock), EBUSY);
    held = &lock;
    rwlock_unlock_writer_ptr(&held);
    // Once the writer has unlocked, a try for reading succeeds (0); it is released on the next
    // line.
    EXPECT_EQ(pthread_rwlock_tryrdlock(&lock.lock), 0);
    rwlock_unlock_reader(&lock);
    rwlock_destroy(&lock);
    // NULL is accepted everywhere.
    rwlock_readlock(nullptr);
    rwlock_unlock_writer(nullptr);
    rwlock_unlock_reader_ptr(nullptr);
    // Initialising NULL is refused with a nonzero result, unlike the other calls, which ignore
    // NULL.
    EXPECT_NE(rwlock_init(nullptr), 0);
}

}  // namespace
