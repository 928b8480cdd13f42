/*
 * Exercises the mutex and condition-variable wrappers and the timespec helpers, reading the
 * underlying pthread mutex through its mutex member where a test needs to. The condition tests
 * share a fixture whose ready flag is the predicate. A helper thread sets that flag under the
 * condition's own lock, and waiters recheck it in a loop because a wait can return before it is
 * set. The timespec tests trace fixed cases through addition with carry and through normalised
 * differences.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cond.h"
#include "mutex.h"
#include "testutil.h"

using Clock = std::chrono::steady_clock;

// Uses the monotonic clock, so wall-clock changes cannot distort the timing checks.
static long elapsed_ms(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

TEST(Mutex, NullIsIgnored)
{
    // Each call must return without touching memory, and clearing a null handle leaves it null.
    mutex_lock(nullptr);
    mutex_unlock(nullptr);
    mutex_destroy(nullptr);
    mutex_free(nullptr);
    mutex_unlock_ptr(nullptr);
    mutex_t *none = nullptr;
    mutex_unlock_ptr(&none);
    EXPECT_EQ(none, nullptr);
}

TEST(Mutex, ExcludesOtherThreads)
{
    mutex_t *m = mutex_create();
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                mutex_lock(m);
                // Four threads of 20000 increments reach 80000 only if no increment is lost to a
                // concurrent read-modify-write.
                counter++;
                mutex_unlock(m);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    mutex_free(m);
}

TEST(Mutex, UnlockPtrReleasesAndClears)
{
    mutex_t m;
    mutex_init(&m);
    mutex_t *held = &m;
    mutex_lock(held);
    mutex_unlock_ptr(&held);
    EXPECT_EQ(held, nullptr);
    // Released: another thread can take it at once.
    int rc = -1;
    // The trylock runs on another thread, so success shows the lock is free and not merely held by
    // the test thread.
    std::thread([&] {
        rc = pthread_mutex_trylock(&m.mutex);
        if (rc == 0)
            pthread_mutex_unlock(&m.mutex);
    }).join();
    EXPECT_EQ(rc, 0);
    mutex_destroy(&m);
}

TEST(Mutex, GuardUnlocksAtScopeExit)
{
    mutex_t m;
    mutex_init(&m);
    {
        mutex_guard_t g(&m);
        EXPECT_EQ(pthread_mutex_trylock(&m.mutex), EBUSY);
    }
    EXPECT_EQ(pthread_mutex_trylock(&m.mutex), 0);
    pthread_mutex_unlock(&m.mutex);
    mutex_destroy(&m);
}

// A lock error other than a deadlock is printed and the call returns.
TEST(Mutex, FailedLockIsPrinted)
{
    mutex_t m;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A robust mutex lets the next locker learn that its owner died instead of blocking forever.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&m.mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    // The thread exits holding the lock, so the next lock returns EOWNERDEAD, which mutex_lock
    // prints before returning with the lock taken.
    std::thread([&] { pthread_mutex_lock(&m.mutex); }).join();  // owner dies holding it

    testing::internal::CaptureStdout();
    mutex_lock(&m);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "mutex_lock: failed, rc = " + std::to_string(EOWNERDEAD) + "\n");

    // After EOWNERDEAD the mutex must be marked consistent before unlocking, or it cannot be
    // locked again.
    pthread_mutex_consistent(&m.mutex);
    pthread_mutex_unlock(&m.mutex);
    mutex_destroy(&m);
}

TEST(MutexDeathTest, DeadlockStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child points stdout at stderr because mutex_lock prints to stdout while EXPECT_DEATH
    // matches stderr. An error-checking mutex makes the owner's second lock return an error
    // instead of blocking.
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            mutex_t m;
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
            pthread_mutex_init(&m.mutex, &attr);
            mutex_lock(&m);
            mutex_lock(&m);
        },
        "mutex_lock: failed, rc = 35");
}

TEST(Cond, NullIsIgnored)
{
    klvcond_init(nullptr);
    klvcond_lock(nullptr);
    klvcond_unlock(nullptr);
    klvcond_unlock_ptr(nullptr);
    // With a null condition, signal, broadcast and wait report 0, not an error.
    EXPECT_EQ(klvcond_signal(nullptr), 0);
    EXPECT_EQ(klvcond_signal_locked(nullptr), 0);
    EXPECT_EQ(klvcond_broadcast_locked(nullptr), 0);
    EXPECT_EQ(klvcond_wait(nullptr, 10), 0);
    klvcond_destroy(nullptr);
}

struct CondFixture : testing::Test {
    klvcond_t c;
    // Predicate for the waiters; it is read and written only under c's lock.
    bool ready = false;
    void SetUp() override { klvcond_init(&c); }
    void TearDown() override { klvcond_destroy(&c); }

    std::thread signal_after(int ms)
    {
        // Sets ready and signals while holding the lock, so a waiter cannot miss it between its
        // check and its wait. The caller must join the returned thread.
        return std::thread([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            klvcond_lock(&c);
            ready = true;
            klvcond_signal_locked(&c);
            klvcond_unlock(&c);
        });
    }
};

TEST_F(CondFixture, TimedWaitRunsOut)
{
    auto start = Clock::now();
    klvcond_lock(&c);
    // Nobody signals, so the 120 ms limit expires with ETIMEDOUT. The 10 s bound catches a limit
    // that is ignored.
    int rc = klvcond_wait(&c, 120);
    klvcond_unlock(&c);
    EXPECT_EQ(rc, ETIMEDOUT);
    EXPECT_GE(elapsed_ms(start), 115);
    EXPECT_LT(elapsed_ms(start), 10000);
}

TEST_F(CondFixture, ZeroOrNegativeWaitsUntilSignalled)
{
    // Both 0 and -5 mean no limit: the wait lasts until the signal sent after 150 ms, and rc stays
    // 0.
    for (int msecs : {0, -5}) {
        ready = false;
        auto start = Clock::now();
        std::thread t = signal_after(150);
        klvcond_lock(&c);
        int rc = 0;
        while (!ready && rc == 0)
            rc = klvcond_wait(&c, msecs);
        klvcond_unlock(&c);
        t.join();
        EXPECT_EQ(rc, 0) << msecs;
        EXPECT_TRUE(ready);
        EXPECT_GE(elapsed_ms(start), 140) << msecs;
    }
}

// Limits far beyond 2^31 nanoseconds must still give a valid absolute time.
TEST_F(CondFixture, LongLimitEndsWhenSignalled)
{
    auto start = Clock::now();
    std::thread t = signal_after(50);
    klvcond_lock(&c);
    int rc = 0;
    while (!ready && rc == 0)
        rc = klvcond_wait(&c, 3000000);
    klvcond_unlock(&c);
    t.join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(ready);
    EXPECT_LT(elapsed_ms(start), HANG_GUARD_MS);
}

// The predicate is set outside the lock; because klvcond_signal takes the
// mutex, its signal cannot fall between the waiter's check and its wait, so
// the waiter wakes whichever thread comes first.
TEST_F(CondFixture, SignalTakesTheMutex)
{
    // Atomic because it is written without the lock held.
    std::atomic<bool> set{false};
    std::thread t([this, &set] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        set = true;
        klvcond_signal(&c);
    });
    klvcond_lock(&c);
    int rc = 0;
    while (!set && rc == 0)
        rc = klvcond_wait(&c, 10000);
    klvcond_unlock(&c);
    t.join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(set);
}

TEST_F(CondFixture, BroadcastWakesEveryWaiter)
{
    std::atomic<int> waiting{0}, woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; i++)
        waiters.emplace_back([&] {
            klvcond_lock(&c);
            // Each waiter counts itself under the lock and holds it until its wait releases it, so
            // once the main thread gets the lock after the count reaches 3, all three are waiting.
            waiting++;
            while (!ready)
                klvcond_wait(&c, 0);
            woken++;
            klvcond_unlock(&c);
        });
    while (waiting < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    klvcond_lock(&c);
    ready = true;
    klvcond_broadcast_locked(&c);
    klvcond_t *held = &c;
    klvcond_unlock_ptr(&held);
    EXPECT_EQ(held, nullptr);
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(woken, 3);
}

TEST(Timespec, Add)
{
    struct Case {
        timespec start;
        long secs, usecs;
        timespec want;
    } cases[] = {
        {{1, 500000000}, 0, 600000, {2, 100000000}},
        {{1, 0}, 2, 3, {3, 3000}},
        {{0, 999999999}, 0, 1, {1, 999}},
        {{10, 0}, 0, 2500000, {12, 500000000}},
        // the nanoseconds keep the sign of the C remainder
        {{5, 100}, 0, -1, {5, -900}},
    };
    // Whole seconds carry out of tv_nsec: 500000000 ns plus 600000 us is 1100000000 ns, giving {2,
    // 100000000}. With -1 us, 100 - 1000 leaves -900 ns and no borrow.
    for (const auto &tc : cases) {
        timespec ts = tc.start;
        timespec_add(&ts, tc.secs, tc.usecs);
        EXPECT_EQ(ts.tv_sec, tc.want.tv_sec) << tc.start.tv_sec << "+" << tc.usecs;
        EXPECT_EQ(ts.tv_nsec, tc.want.tv_nsec) << tc.start.tv_sec << "+" << tc.usecs;
    }
    timespec_add(nullptr, 1, 1);
}

TEST(Timespec, Diff)
{
    struct Case {
        // The result is to minus from with tv_nsec kept in 0..999999999: 1.7 s minus 3.2 s is {-2,
        // 500000000}, and -1 ns is {-1, 999999999}.
        timespec from, to, want;
    } cases[] = {
        {{1, 700000000}, {3, 200000000}, {1, 500000000}},
        {{3, 200000000}, {1, 700000000}, {-2, 500000000}},
        {{4, 5}, {4, 5}, {0, 0}},
        {{0, 1}, {0, 0}, {-1, 999999999}},
    };
    for (const auto &tc : cases) {
        timespec r{};
        timespec_diff(&tc.from, &tc.to, &r);
        EXPECT_EQ(r.tv_sec, tc.want.tv_sec);
        EXPECT_EQ(r.tv_nsec, tc.want.tv_nsec);
    }
}
