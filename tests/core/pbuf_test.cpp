/*
 * Tests the pbuf pointer array: a growable array of void* slots that may hold holes (nullptr). It
 * starts in inline local slots, moves to the heap as it grows, and releases elements through its
 * release rule: a function, PBUF_NOFREE, or nullptr for free(). The main test runs random
 * operations against a std::vector model. After each step it compares the slots, reads just
 * outside the range, checks that the tail past used is cleared, and compares every release
 * recorded by counting_free. Other tests fix initial sizing and doubling growth, holes, the sorted
 * mode chosen by setting func_sort, and the traversal and comparison helpers. Elements are heap
 * elem_t objects whose releases are counted, or integer tokens cast to pointers in arrays that
 * never release.
 */
#include "pbuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "vbuftype.h"

namespace {

// A heap element whose id gives each pointer a lasting identity; ids are handed out in increasing
// order per seed.
struct elem_t {
    int id;
};

// Release rule that records every call, so double or missing releases show.
// The model records its expected releases before each call, while ids are readable.
std::map<int, int> g_released;

// Reads the id before deleting, so a second release of the same element shows as a count of 2 in
// g_released.
void counting_free(void *p)
{
    auto *e = static_cast<elem_t *>(p);
    g_released[e->id]++;
    delete e;
}

elem_t *make(int id) { return new elem_t{id}; }

// A hole yields -1, below every real id, so hole handling in the id-based comparisons below is
// defined.
int id_of(const void *p) { return p ? static_cast<const elem_t *>(p)->id : -1; }

// An integer used as a pointer and never dereferenced; it appears only in arrays with PBUF_NOFREE.
void *tok(intptr_t v) { return reinterpret_cast<void *>(v); }

// Reads through pbuf_size and pbuf_getat, so holes appear as nullptr entries in the result.
std::vector<void *> slots(const pbuf_t *p)
{
    std::vector<void *> v;
    for (int i = 0; i < pbuf_size(p); i++)
        v.push_back(pbuf_getat(p, i));
    return v;
}

// Holes beyond used would break the next growth or append.
void expect_tail_clear(const pbuf_t *p)
{
    ASSERT_LE(p->used, p->allocated);
    for (int i = p->used; i < p->allocated; i++)
        ASSERT_EQ(p->ptr[i], nullptr) << "slot " << i << " beyond used " << p->used;
}

// Removes trailing holes the way the array does after putat/clearat.
void trim(std::vector<void *> &m)
{
    while (!m.empty() && m.back() == nullptr)
        m.pop_back();
}

int cmp_by_id_slots(const void *a, const void *b)
{
    int x = id_of(*static_cast<void *const *>(a));
    int y = id_of(*static_cast<void *const *>(b));
    // (x > y) - (x < y) gives -1, 0 or 1 without the overflow a subtraction could cause.
    return (x > y) - (x < y);
}

struct id_mod_arg_t {
    int mod;
    int rest;
};

int id_matches(void *e, void *arg)
{
    auto *a = static_cast<id_mod_arg_t *>(arg);
    // A hole has id -1, and -1 % mod is -1 in C++, never a rest in 0..mod-1, so holes are never
    // selected.
    return id_of(e) % a->mod == a->rest;
}

TEST(Pbuf, RandomOperationsMatchVectorModel)
{
    for (unsigned seed = 1; seed <= 40; seed++) {
        SCOPED_TRACE(seed);
        g_released.clear();
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

        // Capacity 0 to 19 and a chunk of -2 to 9, so zero and negative chunk sizes also go
        // through the init rounding.
        pbuf_t *p = pbuf_create(pick(20), pick(12) - 2, counting_free);
        std::vector<void *> m;
        std::map<int, int> expected;  // releases the model predicts
        std::set<int> extracted;
        int next_id = 0;
        // Records a release the model predicts for an element about to leave the array; holes are
        // never released.
        auto release = [&](void *e) {
            if (e)
                expected[id_of(e)]++;
        };
        // An extracted element passes to the caller, which deletes it without counting, and its id
        // is recorded for the final tally.
        auto take = [&](void *e) {
            if (e) {
                extracted.insert(id_of(e));
                delete static_cast<elem_t *>(e);
            }
        };

        for (int step = 0; step < 400; step++) {
            // The model's size before the operation; several cases pick indexes relative to it.
            int used = static_cast<int>(m.size());
            switch (pick(13)) {
            case 0:
            case 1: {  // append, sometimes a hole
                void *e = pick(6) == 0 ? nullptr : make(next_id++);
                pbuf_append(p, e);
                // No trim here: an appended hole keeps its slot even at the end, unlike putat and
                // clearat.
                m.push_back(e);
                break;
            }
            case 2: {
                void *e = make(next_id++);
                pbuf_insert(p, e);
                m.insert(m.begin(), e);
                break;
            }
            case 3:
            case 4: {  // putat anywhere, beyond the end too
                // Up to 11 slots past the end, so putat must grow the array and fill the gap with
                // holes.
                int ix = pick(used + 12);
                void *e = pick(5) == 0 ? nullptr : make(next_id++);
                if (ix >= static_cast<int>(m.size()))
                    m.resize(ix + 1, nullptr);
                // Whatever element is overwritten must be released, once.
                release(m[ix]);
                m[ix] = e;
                // Storing nullptr at the last slot shortens the array through all trailing holes.
                trim(m);
                pbuf_putat(p, ix, e);
                break;
            }
            case 5: {  // putat of the element already there keeps it
                int ix = used ? pick(used) : 0;
                if (used == 0 || m[ix] == nullptr)
                    break;
                // Storing the element already there releases nothing. The trim models putat also
                // dropping trailing holes left by earlier appends.
                pbuf_putat(p, ix, m[ix]);
                trim(m);
                break;
            }
            case 6: {
                int ix = pick(used + 3);
                // Returns 1 only for an element inside the range; a hole or an index past the end
                // gives 0 and changes nothing.
                int want = ix < used && m[ix] != nullptr;
                if (want) {
                    release(m[ix]);
                    m[ix] = nullptr;
                    trim(m);
                }
                EXPECT_EQ(pbuf_clearat(p, ix), want);
                break;
            }
            case 7: {  // removal by predicate, packed or not
                id_mod_arg_t arg{2 + pick(4), 0};
                arg.rest = pick(arg.mod);
                // Unpacked, removed elements and existing holes stay as holes; packed, both
                // vanish. From [a, hole, b, c], removing b gives [a, hole, hole, c] or [a, c].
                int dopack = pick(2);
                std::vector<void *> r;
                int removed = 0;
                int last_kept = -1;
                for (int i = 0; i < used; i++) {
                    void *e = m[i];
                    if (e == nullptr) {
                        if (!dopack)
                            r.push_back(nullptr);
                        continue;
                    }
                    if (id_matches(e, &arg)) {
                        removed++;
                        release(e);
                        if (!dopack)
                            r.push_back(nullptr);
                        continue;
                    }
                    r.push_back(e);
                    last_kept = static_cast<int>(r.size()) - 1;
                }
                // Trailing holes left by the removal are cut off, as the array itself does.
                r.resize(last_kept + 1);
                // The return counts removed elements only, not holes dropped by packing.
                EXPECT_EQ(pbuf_removebyfunc2(p, id_matches, &arg, counting_free, dopack), removed);
                m = r;
                break;
            }
            case 8: {  // remove one present pointer: every occurrence, released
                std::vector<void *> present;
                for (void *e : m)
                    if (e)
                        present.push_back(e);
                if (present.empty())
                    break;
                void *e = present[pick(static_cast<int>(present.size()))];
                release(e);
                EXPECT_EQ(pbuf_remove(p, e), 1);
                // The element is released once, and every hole is dropped with it, so the array
                // comes back packed.
                std::erase(m, e);
                std::erase(m, nullptr);
                break;
            }
            case 9: {
                void *got = pbuf_extractfirst(p);
                void *want = m.empty() ? nullptr : m[0];
                EXPECT_EQ(got, want);
                if (want) {
                    // A hole at slot 0 is returned as nullptr and leaves the array as it was; an
                    // element takes all holes with it and is not released.
                    std::erase(m, want);
                    std::erase(m, nullptr);
                }
                take(got);
                break;
            }
            case 10: {
                void *got = pbuf_extractlast(p);
                void *want = m.empty() ? nullptr : m.back();
                // The last slot goes even when it is a trailing hole from an append; then got is
                // nullptr.
                if (!m.empty())
                    m.pop_back();
                EXPECT_EQ(got, want);
                take(got);
                break;
            }
            case 11: {  // shift up or down
                // Either inserts 1 to 10 holes at the front, or drops and releases up to used + 2
                // leading slots; dropping more than there are empties the array.
                int amount = pick(2) ? pick(10) + 1 : -(pick(used + 2) + 1);
                if (amount > 0) {
                    m.insert(m.begin(), amount, nullptr);
                } else {
                    int n = std::min(-amount, used);
                    for (int i = 0; i < n; i++)
                        release(m[i]);
                    m.erase(m.begin(), m.begin() + n);
                }
                pbuf_move(p, amount);
                break;
            }
            case 12: {
                if (pick(2)) {
                    pbuf_compress(p);
                    std::erase(m, nullptr);
                } else {
                    pbuf_sort(p, cmp_by_id_slots);
                    // With holes at id -1 this puts them first, which is where the model expects
                    // pbuf_sort to leave them.
                    std::sort(m.begin(), m.end(), [](void *a, void *b) { return id_of(a) < id_of(b); });
                }
                break;
            }
            }
            ASSERT_EQ(slots(p), m) << "step " << step;
            ASSERT_EQ(pbuf_getat(p, -1), nullptr);
            ASSERT_EQ(pbuf_getat(p, pbuf_size(p)), nullptr);
            // Checked every step, since a stale slot past used would reappear after a later growth
            // or putat.
            expect_tail_clear(p);
            ASSERT_EQ(g_released, expected) << "step " << step;
        }

        // Elements still held are released by pbuf_free below.
        for (void *e : m)
            release(e);
        pbuf_free(p);
        EXPECT_EQ(g_released, expected);
        // Every element ever made left exactly once: released or extracted.
        for (int id = 0; id < next_id; id++) {
            int n = g_released.count(id) ? g_released[id] : 0;
            // Each id must be accounted for exactly once, either by one release or by one
            // extraction.
            EXPECT_EQ(n + static_cast<int>(extracted.count(id)), 1) << "element " << id;
        }
    }
}

TEST(Pbuf, InitRoundsSizeAndStep)
{
    struct {
        int size, chunk, want_alloc, want_chunk;
        // Sizes up to 8 give 8 inline slots and larger sizes get a heap array of exactly that
        // size. A chunk of 0 becomes 8 for small arrays and half the size (40 gives 20) for larger
        // ones; a chunk below 8 is raised to 8.
        bool inline_slots;
    } cases[] = {
        {0, 0, 8, 8, true},     {4, 0, 8, 8, true},    {8, 3, 8, 8, true},
        {40, 0, 40, 20, false}, {40, 5, 40, 8, false}, {12, 100, 12, 100, false},
    };
    for (auto &c : cases) {
        // A struct set up in place: pbuf_init and pbuf_destroy pair the way pbuf_create and
        // pbuf_free do for heap arrays.
        pbuf_t p;
        pbuf_init(&p, c.size, c.chunk, PBUF_NOFREE);
        EXPECT_EQ(p.allocated, c.want_alloc) << c.size << "/" << c.chunk;
        EXPECT_EQ(p.chunksize, c.want_chunk) << c.size << "/" << c.chunk;
        EXPECT_EQ(p.ptr == p.local_array, c.inline_slots);
        EXPECT_EQ(p.used, 0);
        EXPECT_EQ(p.func_sort, nullptr);
        pbuf_destroy(&p);
    }
}

TEST(Pbuf, GrowthStepsDouble)
{
    pbuf_t p;
    pbuf_init(&p, 8, 8, PBUF_NOFREE);
    std::vector<std::pair<int, int>> seen;  // (allocated, chunksize) after each growth
    int last = p.allocated;
    for (intptr_t i = 1; i <= 70; i++) {
        pbuf_append(&p, tok(i));
        if (p.allocated != last) {
            seen.emplace_back(p.allocated, p.chunksize);
            last = p.allocated;
            if (seen.size() == 1) {
                // The eighth append already grows a default array of 8 slots, not the ninth.
                EXPECT_EQ(i, 8) << "the 8th element grows a default array";
            }
        }
    }
    // Each growth doubles both the capacity and the step: 16, 32, 64, then 128, which 70 elements
    // need.
    std::vector<std::pair<int, int>> want{{16, 16}, {32, 32}, {64, 64}, {128, 128}};
    EXPECT_EQ(seen, want);
    for (intptr_t i = 1; i <= 70; i++)
        ASSERT_EQ(pbuf_getat(&p, static_cast<int>(i - 1)), tok(i));
    pbuf_destroy(&p);
}

TEST(Pbuf, PutatLeavesHolesAndNullShortens)
{
    pbuf_t *p = pbuf_create(8, 8, PBUF_NOFREE);
    pbuf_putat(p, 5, tok(1));
    EXPECT_EQ(pbuf_size(p), 6);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(pbuf_getat(p, i), nullptr);
    pbuf_putat(p, 5, nullptr);
    // Clearing the only element trims every hole before it, leaving an empty array.
    EXPECT_EQ(pbuf_size(p), 0);

    // Far beyond the capacity: the slot exists afterwards.
    pbuf_putat(p, 100, tok(7));
    EXPECT_EQ(pbuf_size(p), 101);
    // A far putat grows past the doubling steps in one go, so the slot at 100 exists.
    EXPECT_GT(p->allocated, 100);
    EXPECT_EQ(pbuf_getat(p, 100), tok(7));
    expect_tail_clear(p);

    // Clearing a hole or past the end changes nothing.
    EXPECT_EQ(pbuf_clearat(p, 50), 0);
    EXPECT_EQ(pbuf_clearat(p, 500), 0);
    EXPECT_EQ(pbuf_size(p), 101);
    EXPECT_EQ(pbuf_clearat(p, 100), 1);
    EXPECT_EQ(pbuf_size(p), 0);

    // A negative index is refused rather than written before the array.
    pbuf_putat(p, -1, tok(3));
    EXPECT_EQ(pbuf_clearat(p, -1), 0);
    EXPECT_EQ(pbuf_size(p), 0);
    // Frees the array and sets the caller's pointer to null.
    pbuf_free_ptr(&p);
    EXPECT_EQ(p, nullptr);
}

int is_token(void *e, void *arg) { return e == arg; }

TEST(Pbuf, RemoveByFuncPackingTable)
{
    void *a = tok(0xa), *b = tok(0xb), *c = tok(0xc);
    struct {
        void *victim;
        int dopack;
        std::vector<void *> want;
    } cases[] = {
        {b, 1, {a, c}}, {b, 0, {a, nullptr, nullptr, c}}, {c, 0, {a, nullptr, b}},
        {c, 1, {a, b}}, {a, 0, {nullptr, nullptr, b, c}},
    };
    for (auto &tc : cases) {
        pbuf_t p;
        pbuf_init(&p, 8, 8, PBUF_NOFREE);
        for (void *e : {a, static_cast<void *>(nullptr), b, c})
            pbuf_append(&p, e);
        EXPECT_EQ(pbuf_removebyfunc2(&p, is_token, tc.victim, PBUF_NOFREE, tc.dopack), 1);
        EXPECT_EQ(slots(&p), tc.want);
        expect_tail_clear(&p);
        pbuf_destroy(&p);
    }
}

TEST(Pbuf, ExtractFirstOfHoleLeavesArray)
{
    pbuf_t p;
    pbuf_init(&p, 8, 8, PBUF_NOFREE);
    pbuf_append(&p, nullptr);
    pbuf_append(&p, tok(1));
    EXPECT_EQ(pbuf_extractfirst(&p), nullptr);
    EXPECT_EQ(slots(&p), (std::vector<void *>{nullptr, tok(1)}));

    // The first element goes with every other occurrence of it.
    pbuf_t q;
    pbuf_init(&q, 8, 8, PBUF_NOFREE);
    // tok(0) is nullptr, so this is [1, 2, 1, hole, 3]; extracting 1 removes both copies and the
    // hole, leaving [2, 3].
    for (intptr_t v : {1, 2, 1, 0, 3})
        pbuf_append(&q, tok(v));
    EXPECT_EQ(pbuf_extractfirst(&q), tok(1));
    EXPECT_EQ(slots(&q), (std::vector<void *>{tok(2), tok(3)}));
    pbuf_destroy(&p);
    pbuf_destroy(&q);
}

TEST(Pbuf, MoveDownReleasesTheFirst)
{
    g_released.clear();
    pbuf_t *p = pbuf_create(8, 8, counting_free);
    for (int i = 0; i < 5; i++)
        pbuf_append(p, make(i));
    pbuf_move(p, -2);
    // Moving down by 2 releases the two leading elements, ids 0 and 1, and shifts ids 2 to 4 to
    // the front.
    EXPECT_EQ(g_released, (std::map<int, int>{{0, 1}, {1, 1}}));
    ASSERT_EQ(pbuf_size(p), 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(id_of(pbuf_getat(p, i)), i + 2);
    expect_tail_clear(p);
    // More than there is: empties the array.
    pbuf_move(p, -10);
    EXPECT_EQ(pbuf_size(p), 0);
    // Asking for 10 when 3 remain releases those 3, for 5 releases in all.
    EXPECT_EQ(g_released.size(), 5u);
    pbuf_free(p);
}

TEST(Pbuf, DestroyedArrayIsEmptyAndReusable)
{
    g_released.clear();
    pbuf_t p;
    pbuf_init(&p, 8, 8, counting_free);
    // Twelve elements pass the 8 inline slots, so destroy must release the heap array's contents
    // too.
    for (int i = 0; i < 12; i++)  // moves from the inline slots to the heap
        pbuf_append(&p, make(i));
    pbuf_destroy(&p);
    EXPECT_EQ(g_released.size(), 12u);
    EXPECT_EQ(pbuf_size(&p), 0);
    // Destroy leaves an empty array with a cleared tail that can be used again.
    expect_tail_clear(&p);
    // Storing into a former slot must not release what was there before.
    pbuf_putat(&p, 3, make(100));
    EXPECT_EQ(g_released.size(), 12u);
    pbuf_destroy(&p);
    EXPECT_EQ(g_released[100], 1);
}

TEST(Pbuf, ReleaseRules)
{
    // PBUF_NOFREE: clear leaves the elements alone.
    g_released.clear();
    elem_t *kept = make(1);
    pbuf_t *p = pbuf_create(8, 8, PBUF_NOFREE);
    pbuf_append(p, kept);
    // With PBUF_NOFREE, clear empties the array but the caller keeps ownership, so kept is deleted
    // by hand.
    pbuf_clear(p);
    EXPECT_TRUE(g_released.empty());
    EXPECT_EQ(pbuf_size(p), 0);
    pbuf_free(p);
    delete kept;

    // NULL: free() through the allocation wrappers (the leak checker sees misses).
    pbuf_t *q = pbuf_create(8, 8, nullptr);
    for (int i = 0; i < 20; i++)
        pbuf_append(q, log_malloc(16, __func__));
    pbuf_putat(q, 3, log_malloc(16, __func__));
    // Under the nullptr rule, clearing slot 4 frees that block; the rest go when the array is
    // freed.
    pbuf_clearat(q, 4);
    pbuf_free(q);

    // A NULL array is accepted everywhere.
    pbuf_append(nullptr, tok(1));
    // A null array counts as empty, and the calls below return nullptr or 0 without touching
    // memory.
    EXPECT_EQ(pbuf_size(nullptr), 0);
    EXPECT_EQ(pbuf_getat(nullptr, 0), nullptr);
    EXPECT_EQ(pbuf_extractfirst(nullptr), nullptr);
    EXPECT_EQ(pbuf_remove(nullptr, tok(1)), 0);
    pbuf_free(nullptr);
}

int cmp_int_elements(const void *a, const void *b)
{
    // Compares the element values themselves, the form func_sort receives on append and insert
    // here.
    auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return (x > y) - (x < y);
}

TEST(Pbuf, SortedInsertMatchesSetModel)
{
    std::mt19937 rng(7);
    pbuf_t p;
    pbuf_init(&p, 8, 8, PBUF_NOFREE);
    // With func_sort set, append and insert both keep the array ordered and drop equal values,
    // which a std::set models.
    p.func_sort = cmp_int_elements;
    std::set<intptr_t> model;
    for (int i = 0; i < 500; i++) {
        intptr_t v = 1 + rng() % 200;
        if (rng() % 2)
            pbuf_append(&p, tok(v));
        else
            pbuf_insert(&p, tok(v));
        model.insert(v);
        // Checked after every insert, so a kept duplicate shows at once.
        ASSERT_EQ(pbuf_size(&p), static_cast<int>(model.size()));
    }
    int i = 0;
    for (intptr_t v : model)
        ASSERT_EQ(pbuf_getat(&p, i++), tok(v));
    pbuf_destroy(&p);
}

TEST(Pbuf, SortedInsertDropsEqualWithoutRelease)
{
    g_released.clear();
    pbuf_t p;
    pbuf_init(&p, 8, 8, counting_free);
    // A captureless lambda converts to the plain function pointer that func_sort needs.
    p.func_sort = [](const void *a, const void *b) { return (id_of(a) > id_of(b)) - (id_of(a) < id_of(b)); };
    elem_t *first = make(5);
    elem_t *dup = make(5);
    pbuf_append(&p, first);
    pbuf_append(&p, make(9));
    pbuf_append(&p, make(1));
    pbuf_append(&p, dup);
    // dup equals first by id, so it is dropped and, not being stored, never released; the test
    // deletes it.
    EXPECT_EQ(pbuf_size(&p), 3);
    // Ids 1, 5, 9 in order, so the first element with id 5 sits at index 1.
    EXPECT_EQ(pbuf_getat(&p, 1), first);
    EXPECT_TRUE(g_released.empty());
    delete dup;
    pbuf_destroy(&p);
    EXPECT_EQ(g_released.size(), 3u);
}

TEST(Pbuf, SortedRemoveByPointer)
{
    std::vector<elem_t> store(10);
    pbuf_t p;
    pbuf_init(&p, 8, 8, PBUF_NOFREE);
    // Elements of one vector lie at increasing addresses, so the address order follows the index
    // order.
    p.func_sort = pbuf_diff_pointer;
    for (int i : {4, 1, 7, 0, 9, 3})
        pbuf_append(&p, &store[i]);
    ASSERT_EQ(pbuf_size(&p), 6);
    for (int i = 1; i < 6; i++)
        ASSERT_LT(pbuf_getat(&p, i - 1), pbuf_getat(&p, i));
    EXPECT_EQ(pbuf_remove(&p, &store[7]), 1);
    // Removing a pointer no longer present, or never present, returns 0.
    EXPECT_EQ(pbuf_remove(&p, &store[7]), 0);
    EXPECT_EQ(pbuf_remove(&p, &store[5]), 0);
    EXPECT_EQ(pbuf_remove(&p, &store[0]), 1);
    EXPECT_EQ(pbuf_remove(&p, &store[9]), 1);
    EXPECT_EQ(slots(&p), (std::vector<void *>{&store[1], &store[3], &store[4]}));
    expect_tail_clear(&p);
    pbuf_destroy(&p);
}

TEST(Pbuf, AppendAllCopiesHolesAndSortsInSortedMode)
{
    pbuf_t a, b;
    pbuf_init(&a, 8, 8, PBUF_NOFREE);
    pbuf_init(&b, 8, 8, PBUF_NOFREE);
    pbuf_append(&a, tok(1));
    for (intptr_t v : {3, 0, 2})
        pbuf_append(&b, tok(v));
    pbuf_appendall(&a, &b);
    // The hole in b is copied as a hole, and b itself is left unchanged.
    EXPECT_EQ(slots(&a), (std::vector<void *>{tok(1), tok(3), nullptr, tok(2)}));
    EXPECT_EQ(pbuf_size(&b), 3);

    // Onto itself, across a growth.
    for (int i = 0; i < 3; i++)
        pbuf_appendall(&a, &a);
    EXPECT_EQ(pbuf_size(&a), 32);
    EXPECT_EQ(pbuf_getat(&a, 31), tok(2));
    pbuf_destroy(&a);

    pbuf_t s;
    pbuf_init(&s, 8, 8, PBUF_NOFREE);
    s.func_sort = pbuf_diff_pointer2;  // the whole-array sort passes slot pointers
    pbuf_clear(&b);
    for (intptr_t v : {30, 10, 20})
        pbuf_append(&b, tok(v));
    pbuf_appendall(&s, &b);
    EXPECT_EQ(slots(&s), (std::vector<void *>{tok(10), tok(20), tok(30)}));
    pbuf_destroy(&s);
    pbuf_destroy(&b);
}

TEST(Pbuf, UniqueKeepsFirstOfEachRun)
{
    g_released.clear();
    pbuf_t p;
    pbuf_init(&p, 8, 8, counting_free);
    // ids 10..: values by id/10 -> runs 1 1 2 2 2 3, with holes between
    int ids[] = {10, 11, 20, 21, 22, 30};
    // A hole follows every second element: [10, 11, hole, 20, 21, hole, 22, 30, hole].
    for (int i = 0; i < 6; i++) {
        pbuf_append(&p, make(ids[i]));
        if (i % 2)
            pbuf_append(&p, nullptr);
    }
    pbuf_unique(&p, [](const void *a, const void *b) {
        int x = id_of(*static_cast<void *const *>(a)) / 10;
        int y = id_of(*static_cast<void *const *>(b)) / 10;
        return (x > y) - (x < y);
    });
    ASSERT_EQ(pbuf_size(&p), 3);
    EXPECT_EQ(id_of(pbuf_getat(&p, 0)), 10);
    EXPECT_EQ(id_of(pbuf_getat(&p, 1)), 20);
    EXPECT_EQ(id_of(pbuf_getat(&p, 2)), 30);
    // The later members of each run (11, 21, 22) are released once; 22 is still a duplicate of 20
    // across a hole, and the holes are dropped.
    EXPECT_EQ(g_released, (std::map<int, int>{{11, 1}, {21, 1}, {22, 1}}));
    expect_tail_clear(&p);
    pbuf_destroy(&p);
}

TEST(Pbuf, RandomizeMovesEveryElement)
{
    for (int n : {2, 3, 8, 50}) {
        pbuf_t p;
        pbuf_init(&p, 8, 8, PBUF_NOFREE);
        for (intptr_t i = 1; i <= n; i++)
            pbuf_append(&p, tok(i));
        // Every element must end in a slot other than its own, with none lost or duplicated.
        pbuf_randomize(&p);
        std::set<void *> seen;
        for (int i = 0; i < n; i++) {
            EXPECT_NE(pbuf_getat(&p, i), tok(i + 1)) << "n " << n << " slot " << i;
            seen.insert(pbuf_getat(&p, i));
        }
        EXPECT_EQ(static_cast<int>(seen.size()), n);
        pbuf_destroy(&p);
    }
}

struct visit_arg_t {
    pbuf_t *p;
    std::vector<intptr_t> seen;
};

TEST(Pbuf, ForeachSeesAppendsAndSkipsHoles)
{
    pbuf_t p;
    pbuf_init(&p, 8, 8, PBUF_NOFREE);
    pbuf_append(&p, tok(1));
    pbuf_append(&p, nullptr);
    pbuf_append(&p, tok(2));
    visit_arg_t arg{&p, {}};
    // Each visit of a small value appends a bigger one, forcing growth mid-walk.
    pbuf_foreach(
        &p,
        [](void *e, void *a) {
            auto *va = static_cast<visit_arg_t *>(a);
            auto v = reinterpret_cast<intptr_t>(e);
            va->seen.push_back(v);
            if (v < 40)
                pbuf_append(va->p, tok(v + 10));
        },
        &arg);
    EXPECT_EQ(arg.seen.size(), 10u);
    EXPECT_EQ(arg.seen.back(), 42);

    EXPECT_EQ(pbuf_find_rw(&p, is_token, tok(22)), tok(22));
    EXPECT_EQ(pbuf_find_rw(&p, is_token, tok(99)), nullptr);
    // pbuf_find compares with a comparator, while pbuf_find_rw above uses a predicate; with no
    // comparator it finds nothing.
    EXPECT_EQ(pbuf_find(&p, pbuf_cmp_pointer, tok(31)), tok(31));
    EXPECT_EQ(pbuf_find(&p, nullptr, tok(31)), nullptr);
    pbuf_destroy(&p);
}

TEST(Pbuf, DiffPointerIsUnsigned)
{
    void *lo = tok(1);
    void *hi = reinterpret_cast<void *>(UINTPTR_MAX);
    // Pointers compare as unsigned addresses, so the all-ones pointer sorts above 1, which a
    // signed comparison would reverse.
    EXPECT_EQ(pbuf_diff_pointer(hi, lo), 1);
    EXPECT_EQ(pbuf_diff_pointer(lo, hi), -1);
    EXPECT_EQ(pbuf_diff_pointer(lo, lo), 0);
    // The "2" variant takes pointers to the slots and compares the pointers stored in them.
    EXPECT_EQ(pbuf_diff_pointer2(&hi, &lo), 1);
}

}  // namespace
