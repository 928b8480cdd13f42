// zuvsink's message ids: random UUIDs from libuuid, made ahead by generator
// threads that sleep while their pool is full and wake when it runs low.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <uuid/uuid.h>
#include <vector>

#include "zuvsink.h"
#include "zuvsink_testkit.h"

using namespace zuvsink;
using namespace std::chrono_literals;

namespace {

// Every generator asleep with no wake-up pending.
bool generators_asleep()
{
    sink_uuid_stats_t s = sink_uuid_stats();
    return s.asleep == s.generators;
}

TEST(ZuvsinkUuid, ThreadsGetDistinctRandomUuids)
{
    constexpr int THREADS = 8, EACH = 2000;
    std::vector<std::vector<std::string>> got(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; i++) {
                unsigned char id[16];
                sink_uuid(id);
                if (uuid_type(id) != UUID_TYPE_DCE_RANDOM || uuid_variant(id) != UUID_VARIANT_DCE)
                    got[t].push_back("not a random UUID");
                got[t].emplace_back(reinterpret_cast<char *>(id), 16);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    std::set<std::string> all;
    for (const auto &ids : got)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.count("not a random UUID"), 0u);
    EXPECT_EQ(all.size(), static_cast<size_t>(THREADS * EACH));
}

// The pool is kept between half full and full.
TEST(ZuvsinkUuid, GeneratorsSleepWhileThePoolIsFullEnoughAndRefillIt)
{
    unsigned char id[16];
    sink_uuid(id);
    ASSERT_TRUE(eventually(generators_asleep));
    EXPECT_GE(sink_uuid_stats().ready, sink_uuid_stats().capacity / 2);
    unsigned long woken = sink_uuid_stats().wakeups;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(sink_uuid_stats().wakeups, woken);

    // Twice the pool in one go: it runs low or dry, the taker makes ids of
    // its own while the generators catch up, and they fill it again, at
    // least to half (below that the first of them keeps going until full).
    std::set<std::string> ids;
    const int n = 2 * sink_uuid_stats().capacity;
    for (int i = 0; i < n; i++) {
        sink_uuid(id);
        ids.emplace(reinterpret_cast<char *>(id), 16);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(n));
    EXPECT_GT(sink_uuid_stats().wakeups, woken);
    ASSERT_TRUE(eventually(generators_asleep));
    EXPECT_GE(sink_uuid_stats().ready, sink_uuid_stats().capacity / 2);
    // Then they sleep again.
    woken = sink_uuid_stats().wakeups;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(sink_uuid_stats().wakeups, woken);
}

}  // namespace
