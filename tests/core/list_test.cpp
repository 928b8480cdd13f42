// List front end and the linked-list backend. This program registers only
// the linked list, as the administration clients do.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "list.h"
#include "log.h"
#include "pbuf.h"

namespace {

// The comma expression calls list_add_registrar during static initialisation, before any test
// runs. Only the linked list is registered, so LISTTYPE_AVL_QUILL stays unknown to list_create.
const bool registered = (list_add_registrar(LISTTYPE_LL, ll_register), true);

using clock_type = std::chrono::steady_clock;

// Uses the steady clock so elapsed times are not disturbed by changes to the wall clock.
long ms_since(clock_type::time_point start)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

// The list is freed at scope end even when an ASSERT leaves a test early.
struct list_deleter {
    void operator()(list_t *l) const { zuvlist_free(l); }
};
using list_ptr = std::unique_ptr<list_t, list_deleter>;

// Items are static strings; their first byte orders them.
int first_char_cmp(const void *item, const void *arg)
{
    // Compares first bytes as unsigned values. (b < a) - (a < b) gives -1, 0 or 1 with no
    // subtraction overflow; "a1" against "a2" gives 0.
    unsigned char a = *static_cast<const char *>(item), b = *static_cast<const char *>(arg);
    return (b < a) - (a < b);
}

// Items here are static strings or stack arrays, which must not be freed.
void no_destroy(void *) {}

list_ptr make(list_compare_func_t cmp) { return list_ptr(list_create(LISTTYPE_LL, cmp, no_destroy)); }

// Every item is followed by a blank, so expected strings end with one.
void append_text(void *item, void *arg)
{
    *static_cast<std::string *>(arg) += static_cast<const char *>(item);
    *static_cast<std::string *>(arg) += " ";
}

std::string contents(list_t *l)
{
    std::string s;
    list_foreach(l, append_text, &s);
    return s;
}

// list_create must return null for an unregistered type and log why. Log lines are captured only
// after file logging starts, so a temporary directory is set through ZUVLOGDIR and removed
// afterwards. The captured lines outlive logserver_free and are freed by the test. list_init on a
// caller-owned struct reports false for the same type.
TEST(List, UnregisteredTypeIsNotCreated)
{
    // Log lines are only written (and captured) once file logging is set up.
    char dir[] = "/tmp/list_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("ZUVLOGDIR", dir, 1);
    logserver_alloc();
    log_capture();
    list_t *l = list_create(LISTTYPE_AVL_QUILL, first_char_cmp, nullptr);
    pbuf_t *lines = log_get_captured();
    logserver_free();
    unsetenv("ZUVLOGDIR");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(l, nullptr);
    ASSERT_NE(lines, nullptr);
    bool seen = false;
    for (int i = 0; i < pbuf_size(lines); i++) {
        const char *line = static_cast<const char *>(pbuf_getat(lines, i));
        if (line && strcmp(line, "list_init: Internal error: Can't find list type 1\n") == 0)
            seen = true;
    }
    EXPECT_TRUE(seen);
    pbuf_free(lines);

    list_t plain;
    EXPECT_FALSE(list_init(&plain, LISTTYPE_AVL_QUILL, nullptr, nullptr));
}

// A predicate that matches every item.
int match_any(const void *, const void *) { return 1; }

void visit_count(void *, void *arg) { ++*static_cast<int *>(arg); }

// Every front-end call accepts a null list: lookups and extracts give null, size, lock and
// timedwait give 0, nothing is visited, and the destination buffer stays empty. list_unlock_ptr
// accepts both a pointer to null and null itself.
TEST(List, NullListDoesNothing)
{
    char item[] = "x";
    int visits = 0;
    pbuf_t *dest = pbuf_create(0, 0, PBUF_NOFREE);
    list_insert(nullptr, item);
    list_insertx(nullptr, item);
    EXPECT_EQ(list_extractfirst(nullptr), nullptr);
    EXPECT_EQ(list_extract(nullptr, item), nullptr);
    EXPECT_EQ(list_extractbyfunc(nullptr, match_any, nullptr), nullptr);
    list_extract_to_pbuf(nullptr, match_any, nullptr, dest);
    EXPECT_EQ(pbuf_size(dest), 0);
    EXPECT_EQ(list_find(nullptr, item), nullptr);
    EXPECT_EQ(list_search(nullptr, match_any, nullptr), nullptr);
    list_foreach(nullptr, visit_count, &visits);
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(list_size(nullptr), 0);
    list_wakeup(nullptr);
    EXPECT_EQ(list_timedwait(nullptr, 10), 0);
    EXPECT_EQ(list_timed_extractfirst(nullptr, 10), nullptr);
    EXPECT_EQ(list_lock(nullptr), 0);
    list_unlock(nullptr);
    list_t *none = nullptr;
    list_unlock_ptr(&none);
    list_unlock_ptr(nullptr);
    zuvlist_free(nullptr);
    pbuf_free(dest);
}

// Among equal items, insert places the new one before the old and insertx after it. Without a
// compare, insert pushes at the head (a stack) and insertx appends at the tail (a queue).
// extractfirst always takes the head, so extraction order matches foreach order.
TEST(LinkedList, InsertOrder)
{
    // Items "a1" and "a2" compare equal under a compare by first character.
    struct {
        const char *name;
        list_compare_func_t cmp;
        bool use_insertx;
        std::vector<const char *> in;
        std::string want;
    } cases[] = {
        {"ordered insert", first_char_cmp, false, {"c", "a", "b"}, "a b c "},
        {"ordered insertx", first_char_cmp, true, {"c", "a", "b"}, "a b c "},
        {"equal, insert: new before old", first_char_cmp, false, {"b", "a1", "c", "a2"}, "a2 a1 b c "},
        {"equal, insertx: new after old", first_char_cmp, true, {"b", "a1", "c", "a2"}, "a1 a2 b c "},
        {"no compare, insert: stack", nullptr, false, {"1", "2", "3"}, "3 2 1 "},
        {"no compare, insertx: queue", nullptr, true, {"1", "2", "3"}, "1 2 3 "},
    };
    for (auto &c : cases) {
        list_ptr l = make(c.cmp);
        for (const char *s : c.in) {
            if (c.use_insertx)
                list_insertx(l.get(), const_cast<char *>(s));
            else
                list_insert(l.get(), const_cast<char *>(s));
        }
        EXPECT_EQ(contents(l.get()), c.want) << c.name;
        EXPECT_EQ(list_size(l.get()), (int)c.in.size()) << c.name;
        // extractfirst takes them in the same order.
        std::string out;
        // The loop ends when extractfirst returns null on the emptied list.
        while (void *it = list_extractfirst(l.get()))
            append_text(it, &out);
        EXPECT_EQ(out, c.want) << c.name;
        EXPECT_EQ(list_size(l.get()), 0) << c.name;
    }
}

// list_find returns the first equal item without removing it. list_extract removes equal items one
// per call in list order: "banana", then "bravo", then null.
TEST(LinkedList, FindAndExtractTakeTheEqualItem)
{
    list_ptr l = make(first_char_cmp);
    const char *items[] = {"apple", "banana", "cherry", "bravo"};
    for (const char *s : items)
        list_insertx(l.get(), const_cast<char *>(s));
    EXPECT_EQ(list_find(l.get(), "b"), items[1]);
    EXPECT_EQ(list_find(l.get(), "z"), nullptr);
    EXPECT_EQ(list_size(l.get()), 4);
    EXPECT_EQ(list_extract(l.get(), "b"), items[1]);
    EXPECT_EQ(list_extract(l.get(), "b"), items[3]);
    EXPECT_EQ(list_extract(l.get(), "b"), nullptr);
    EXPECT_EQ(contents(l.get()), "apple cherry ");
}

// Without a compare function, list_find and list_extract never match, not even the same pointer,
// and the item stays in the list.
TEST(LinkedList, FindWithoutCompareFindsNothing)
{
    list_ptr l = make(nullptr);
    char a[] = "a";
    list_insert(l.get(), a);
    EXPECT_EQ(list_find(l.get(), a), nullptr);
    EXPECT_EQ(list_extract(l.get(), a), nullptr);
    EXPECT_EQ(list_size(l.get()), 1);
}

// Matches when the first character of arg occurs in the item. An empty arg searches for the
// terminator, which strchr always finds, so every item matches.
int has_letter(const void *item, const void *arg)
{
    return strchr(static_cast<const char *>(item), *static_cast<const char *>(arg)) != nullptr;
}

// list_search and list_extractbyfunc return the first match walking from the head.
// list_extract_to_pbuf moves every match in list order and leaves the rest in their order.
TEST(LinkedList, PredicatesWalkFromTheHead)
{
    list_ptr l = make(nullptr);
    const char *items[] = {"one", "two", "three", "four", "five"};
    for (const char *s : items)
        list_insertx(l.get(), const_cast<char *>(s));
    EXPECT_EQ(list_search(l.get(), has_letter, "e"), items[0]);
    EXPECT_EQ(list_search(l.get(), has_letter, "z"), nullptr);
    EXPECT_EQ(list_extractbyfunc(l.get(), has_letter, "r"), items[2]);
    EXPECT_EQ(list_extractbyfunc(l.get(), has_letter, "z"), nullptr);
    EXPECT_EQ(contents(l.get()), "one two four five ");

    struct {
        const char *letter;
        std::string moved, left;
    } cases[] = {
        {"o", "one two four ", "five "},
        {"z", "", "one two four five "},
        {"", "one two four five ", ""},  // strchr finds the terminator: every item
    };
    for (auto &c : cases) {
        list_ptr m = make(nullptr);
        for (const char *s : {"one", "two", "four", "five"})
            list_insertx(m.get(), const_cast<char *>(s));
        pbuf_t *dest = pbuf_create(0, 0, PBUF_NOFREE);
        list_extract_to_pbuf(m.get(), has_letter, c.letter, dest);
        std::string moved;
        for (int i = 0; i < pbuf_size(dest); i++)
            append_text(pbuf_getat(dest, i), &moved);
        EXPECT_EQ(moved, c.moved) << c.letter;
        EXPECT_EQ(contents(m.get()), c.left) << c.letter;
        pbuf_free(dest);
    }
}

// The destroy callback receives only the item, so the call count lives in a global.
int destroyed;
void count_destroy(void *p)
{
    destroyed++;
    free(p);
}

TEST(LinkedList, DestroyReleasesItems)
{
    destroyed = 0;
    {
        // Freeing the list at the end of the inner scope calls the destroy function once per item,
        // which gives 5.
        list_ptr l(list_create(LISTTYPE_LL, nullptr, count_destroy));
        for (int i = 0; i < 5; i++)
            list_insert(l.get(), malloc(4));
    }
    EXPECT_EQ(destroyed, 5);
    // Without a destroy function the items go to free; the leak checker
    // would report any left over.
    list_ptr l(list_create(LISTTYPE_LL, nullptr, nullptr));
    for (int i = 0; i < 5; i++)
        list_insertx(l.get(), strdup("item"));
}

// On an empty list the timed extract returns null after about the full 1000 ms. The 950 ms lower
// bound allows for clock slack.
TEST(List, TimedExtractTimesOut)
{
    list_ptr l = make(nullptr);
    auto start = clock_type::now();
    EXPECT_EQ(list_timed_extractfirst(l.get(), 1000), nullptr);
    long took = ms_since(start);
    EXPECT_GE(took, 950);
    EXPECT_LT(took, 10000);  // not ten times the limit (a unit off)
}

// The item arrives after 200 ms while the consumer may wait 20 s. An early return shows that the
// insert wakes the waiter.
TEST(List, TimedExtractReturnsItemInsertedDuringWait)
{
    list_ptr l = make(nullptr);
    char item[] = "late";
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        list_insert(l.get(), item);
    });
    auto start = clock_type::now();
    EXPECT_EQ(list_timed_extractfirst(l.get(), 20000), item);
    EXPECT_LT(ms_since(start), 10000);  // woken by the item, not at the limit
    producer.join();
    EXPECT_EQ(list_size(l.get()), 0);
}

// list_timedwait returns ETIMEDOUT when nothing happens, 0 when a pending dirty flag or a wake-up
// ends the wait, and 1 when items are present. Each return clears isdirty. A limit of 0 waits
// without a time limit.
TEST(List, TimedWait)
{
    list_ptr l = make(nullptr);
    // Nothing pending: waits the full time and reports the time-out.
    auto start = clock_type::now();
    EXPECT_EQ(list_timedwait(l.get(), 200), ETIMEDOUT);
    EXPECT_GE(ms_since(start), 180);

    // A pending wake-up: no wait at all, and the flag is consumed.
    list_setdirty(l.get(), 1);
    start = clock_type::now();
    EXPECT_EQ(list_timedwait(l.get(), 20000), 0);
    EXPECT_LT(ms_since(start), 10000);
    EXPECT_EQ(l->isdirty, 0);

    // insertx marks the list dirty, so a waiter returns at once with items.
    char item[] = "x";
    list_insertx(l.get(), item);
    EXPECT_EQ(list_timedwait(l.get(), 5000), 1);
    EXPECT_EQ(list_extractfirst(l.get()), item);
    EXPECT_EQ(l->isdirty, 0);

    // A controller's wake-up ends an unlimited wait.
    std::thread controller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        list_wakeup(l.get());
    });
    start = clock_type::now();
    EXPECT_EQ(list_timedwait(l.get(), 0), 0);
    EXPECT_LT(ms_since(start), 10000);
    controller.join();
}

// list_lock takes permanentlock and returns 1. The same thread can still insert and read the size
// while holding it. list_unlock_ptr releases the lock and nulls the caller's pointer, and the test
// unlocks its own successful trylock before the list is freed.
TEST(List, CallerLockIsSeparateFromOperations)
{
    list_ptr l = make(nullptr);
    list_t *held = l.get();
    ASSERT_EQ(list_lock(held), 1);
    // Operations still run under the caller lock (it is taken first).
    char item[] = "x";
    list_insert(l.get(), item);
    EXPECT_EQ(list_size(l.get()), 1);
    // Checked from a second thread, which must see the mutex busy while the caller holds it.
    std::thread other([&] { EXPECT_EQ(pthread_mutex_trylock(&l->permanentlock.mutex), EBUSY); });
    other.join();
    list_unlock_ptr(&held);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(pthread_mutex_trylock(&l->permanentlock.mutex), 0);
    pthread_mutex_unlock(&l->permanentlock.mutex);
}

// Producers insert distinct items while consumers wait with the timed extract;
// every item must come out exactly once.
TEST(List, ProducersAndConsumers)
{
    // Runs once with no compare (head and tail inserts) and once with the ordered compare. Only 26
    // distinct first letters exist, so most items compare equal to others.
    for (list_compare_func_t cmp : {(list_compare_func_t) nullptr, first_char_cmp}) {
        list_ptr l = make(cmp);
        constexpr int producers = 4, consumers = 3, per_producer = 5000;
        constexpr int total = producers * per_producer;
        // Item i is the address of texts[i]; the first byte feeds the compare.
        std::vector<char> texts(total);
        for (int i = 0; i < total; i++)
            texts[i] = (char)('a' + i % 26);
        // Three consumers increment these counters concurrently, so they are atomic.
        std::vector<std::atomic<int>> seen(total);
        std::atomic<int> producers_left{producers};
        std::vector<std::thread> threads;
        for (int c = 0; c < consumers; c++)
            threads.emplace_back([&] {
                for (;;) {
                    // The 50 ms limit lets an idle consumer recheck the exit condition. It leaves
                    // only once producers_left is zero and the list is empty, and since no
                    // producer remains then, no item can still arrive.
                    void *it = list_timed_extractfirst(l.get(), 50);
                    if (it) {
                        seen[static_cast<char *>(it) - texts.data()]++;
                        continue;
                    }
                    if (producers_left.load() == 0 && list_size(l.get()) == 0)
                        return;
                }
            });
        for (int p = 0; p < producers; p++)
            threads.emplace_back([&, p] {
                for (int i = 0; i < per_producer; i++) {
                    char *it = &texts[p * per_producer + i];
                    // Alternating insert and insertx exercises both insertion paths under
                    // contention.
                    if (i % 2)
                        list_insertx(l.get(), it);
                    else
                        list_insert(l.get(), it);
                }
                // Decremented after the producer's last insert, so a zero count means every item
                // is already in the list.
                producers_left--;
            });
        for (auto &t : threads)
            t.join();
        // Each item must have been extracted exactly once: a count of zero is a lost item, and
        // more than one means it was taken twice.
        int missing = 0, doubled = 0;
        for (auto &s : seen) {
            missing += s.load() == 0;
            doubled += s.load() > 1;
        }
        EXPECT_EQ(missing, 0);
        EXPECT_EQ(doubled, 0);
        EXPECT_EQ(list_size(l.get()), 0);
    }
}

}  // namespace
