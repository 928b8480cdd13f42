// AVL list against std::multiset: insert n random keys, then take the first
// item n times (the queue pattern of connector queues), and a steady queue
// of fixed length where each step inserts one and takes the first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "avl_bf.h"
#include "list.h"

namespace {

// Registers the quill AVL list type during static initialisation, before any benchmark calls
// list_create with it; the bool only exists so that the call runs.
const bool registered = (list_add_registrar(LISTTYPE_AVL_QUILL, avl_quill_register), true);

// Keys are stored as the pointer values themselves, so comparison is on the integers. (y < x) - (x
// < y) gives -1, 0 or 1 without the overflow a subtraction could have; for a = 3, b = 5 it gives 0
// - 1 = -1.
int key_cmp(const void *a, const void *b)
{
    intptr_t x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return (y < x) - (x < y);
}

// Keys are plain integers and own nothing, so nothing is freed.
void no_destroy(void *) {}

// The fixed seed 42 gives the same keys on every run and in every benchmark. Keys lie in
// 1..1000000, so none becomes a null pointer.
std::vector<intptr_t> random_keys(size_t n)
{
    std::mt19937_64 rng(42);
    std::vector<intptr_t> keys(n);
    for (auto &k : keys)
        k = (intptr_t)(rng() % 1000000) + 1;
    return keys;
}

void BM_AvlList_FillDrain(benchmark::State &state)
{
    auto keys = random_keys((size_t)state.range(0));
    for (auto _ : state) {
        list_t *l = list_create(LISTTYPE_AVL_QUILL, key_cmp, no_destroy);
        for (intptr_t k : keys)
            list_insert(l, reinterpret_cast<void *>(k));
        intptr_t sum = 0;
        // A null from list_extractfirst ends the drain, which is why no key may be 0.
        while (void *p = list_extractfirst(l))
            sum += reinterpret_cast<intptr_t>(p);
        benchmark::DoNotOptimize(sum);
        zuvlist_free(l);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same fill and drain on the bare avltree: the smallest node, t->min, is removed until the
// tree is empty.
void BM_AvlTree_FillDrain(benchmark::State &state)
{
    auto keys = random_keys((size_t)state.range(0));
    for (auto _ : state) {
        avltree *t = avl_create(key_cmp, nullptr);
        for (intptr_t k : keys)
            avl_insert(t, reinterpret_cast<void *>(k));
        intptr_t sum = 0;
        while (t->min)
            sum += reinterpret_cast<intptr_t>(avl_delete(t, t->min, 1));
        benchmark::DoNotOptimize(sum);
        avl_destroy(t);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Multiset_FillDrain(benchmark::State &state)
{
    auto keys = random_keys((size_t)state.range(0));
    for (auto _ : state) {
        std::multiset<intptr_t> s;
        for (intptr_t k : keys)
            s.insert(k);
        intptr_t sum = 0;
        while (!s.empty()) {
            sum += *s.begin();
            s.erase(s.begin());
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same with the order behind a function pointer, as the tree has it.
bool key_less(intptr_t a, intptr_t b) { return a < b; }

void BM_MultisetFnPtr_FillDrain(benchmark::State &state)
{
    auto keys = random_keys((size_t)state.range(0));
    // Calling through a volatile pointer hides which function the set calls, so every comparison
    // is an indirect call like the tree's; +less reads the pointer into a plain function pointer
    // for the set.
    bool (*volatile less)(intptr_t, intptr_t) = key_less;
    for (auto _ : state) {
        std::multiset<intptr_t, bool (*)(intptr_t, intptr_t)> s(+less);
        for (intptr_t k : keys)
            s.insert(k);
        intptr_t sum = 0;
        while (!s.empty()) {
            sum += *s.begin();
            s.erase(s.begin());
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AvlList_Steady(benchmark::State &state)
{
    size_t len = (size_t)state.range(0);
    // Holds keys for a million steps after the initial fill; past that the index wraps back to len
    // and reuses them.
    auto keys = random_keys(len + 1000000);
    list_t *l = list_create(LISTTYPE_AVL_QUILL, key_cmp, no_destroy);
    for (size_t i = 0; i < len; i++)
        list_insert(l, reinterpret_cast<void *>(keys[i]));
    size_t i = len;
    for (auto _ : state) {
        // A key above the smallest keeps the queue mixed.
        list_insert(l, reinterpret_cast<void *>(keys[i] + 1000000));
        benchmark::DoNotOptimize(list_extractfirst(l));
        // Wraps to len, never to 0, so the initial keys are not inserted again.
        if (++i == keys.size())
            i = len;
    }
    state.SetItemsProcessed(state.iterations());
    zuvlist_free(l);
}

void BM_Multiset_Steady(benchmark::State &state)
{
    size_t len = (size_t)state.range(0);
    auto keys = random_keys(len + 1000000);
    // Filled from the same first len keys as the AVL list, so both queues start the same.
    std::multiset<intptr_t> s(keys.begin(), keys.begin() + (long)len);
    size_t i = len;
    for (auto _ : state) {
        s.insert(keys[i] + 1000000);
        benchmark::DoNotOptimize(*s.begin());
        s.erase(s.begin());
        if (++i == keys.size())
            i = len;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// One million keys per iteration, reported in milliseconds because each iteration fills and drains
// the whole structure.
BENCHMARK(BM_AvlList_FillDrain)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvlTree_FillDrain)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Multiset_FillDrain)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultisetFnPtr_FillDrain)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvlList_Steady)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Multiset_Steady)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
