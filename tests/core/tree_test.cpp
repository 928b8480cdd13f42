/*
 * Exercises the byte-keyed tree through small helpers that wrap each std::string key in a
 * temporary vbuf_t, so keys may contain NUL and high bytes. A randomized test replays set, remove
 * and null-set operations against a std::map model. After every step it checks which values the
 * tree's free callback has released. counting_free records each release by key in the shared
 * g_released map, so tests that compare it clear it first. Other tests pin down node layout
 * (floor_ix, with children and values indexed from the floor), traversal order, periodic trimming,
 * removal and extraction by predicate, and clearing.
 */
#include "tree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "vbuftype.h"

namespace {

// A key buffer holding arbitrary bytes.
struct tkey_t {
    // Initialised empty by vbuf_init0 and released by the destructor, so each key lives only for
    // the helper call that built it.
    vbuf_t v;
    // With set false the buffer is initialised but never appended to; the empty-key test uses this
    // as an unset key beside a zero-length one.
    explicit tkey_t(const std::string &s, bool set = true)
    {
        vbuf_init0(&v);
        if (set)
            vbuf_append2(&v, s.data(), static_cast<int>(s.size()));
    }
    ~tkey_t() { vbuf_freeptr(&v); }
};

// Heap value that carries its own key, so counting_free can tally releases per key and collect can
// report visit order.
struct val_t {
    std::string key;
};

// Release tally shared by every test that uses counting_free; nothing resets it between tests.
std::map<std::string, int> g_released;

// Free callback given to tree_create. It counts the release under the value's key before deleting
// it, so a double release shows as a count of 2 and a missed one as a short count.
void counting_free(void *p)
{
    auto *v = static_cast<val_t *>(p);
    g_released[v->key]++;
    delete v;
}

void set(tree_t *t, const std::string &k, void *v)
{
    tkey_t key(k);
    tree_setvalue(t, &key.v, v);
}

void *get(const tree_t *t, const std::string &k)
{
    tkey_t key(k);
    return tree_getvalue(t, &key.v);
}

// count starts at -1 so a call that never writes it stays visible; the tests expect 1 for a stored
// key and 0 otherwise.
int remove(tree_t *t, const std::string &k)
{
    tkey_t key(k);
    int count = -1;
    tree_remove(t, &key.v, &count);
    return count;
}

// Turns small integers into distinct non-null pointers for trees created with PBUF_NOFREE, which
// do not free values.
void *tok(intptr_t v) { return reinterpret_cast<void *>(v); }

// Visitor for tree_foreach and pbuf_foreach that appends each value's key, so the vector records
// visit order.
void collect(void *e, void *arg)
{
    static_cast<std::vector<std::string> *>(arg)->push_back(static_cast<val_t *>(e)->key);
}

TEST(Tree, RandomKeysMatchMapModel)
{
    // Few distinct bytes (NUL, high bytes, bytes of different 16-blocks) so
    // keys share prefixes and nodes move their floors often.
    const std::string alphabet("\x00\x01\x20\x41\x42\x61\x7f\xff", 8);
    // Twenty fixed seeds keep failures reproducible, and SCOPED_TRACE names the failing seed.
    for (unsigned seed = 1; seed <= 20; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto randkey = [&] {
            std::string k;
            // Keys are 1 to 5 bytes drawn from 8 symbols, so the same key is often set, replaced
            // and removed within one run.
            int n = 1 + static_cast<int>(rng() % 5);
            for (int i = 0; i < n; i++)
                k += alphabet[rng() % alphabet.size()];
            return k;
        };
        g_released.clear();
        // expected is how many times each key's values must have been released so far; model is
        // what the tree should hold.
        std::map<std::string, int> expected;
        std::map<std::string, val_t *> model;
        tree_t *t = tree_create(counting_free);

        for (int step = 0; step < 1500; step++) {
            std::string k = randkey();
            switch (rng() % 4) {
            case 0:
            case 1: {
                // Replacing a present key must release the old value at once, so expected rises
                // only when the key already existed.
                auto *v = new val_t{k};
                if (model.count(k))
                    expected[k]++;
                model[k] = v;
                set(t, k, v);
                break;
            }
            case 2: {
                // remove must report 1 only for a present key, and that value must be released.
                int had = static_cast<int>(model.erase(k));
                if (had)
                    expected[k]++;
                ASSERT_EQ(remove(t, k), had);
                break;
            }
            // Setting a null value acts as a delete: any old value is released and the key becomes
            // absent.
            case 3:
                if (model.count(k))
                    expected[k]++;
                model.erase(k);
                set(t, k, nullptr);
                break;
            }
            // Checking the tally after every step catches a release that comes late, twice, or to
            // the wrong key.
            ASSERT_EQ(g_released, expected) << "step " << step;
            // A full comparison runs every 50 steps; tree_count must equal the number of live
            // keys.
            if (step % 50 == 0) {
                for (auto &[key, v] : model)
                    ASSERT_EQ(get(t, key), v);
                ASSERT_EQ(tree_count(t), static_cast<int>(model.size()));
            }
            // The touched key must read back as the model says, including nullptr after a removal.
            ASSERT_EQ(get(t, k), model.count(k) ? model[k] : nullptr);
        }
        // Every remaining value is released exactly once with the tree.
        for (auto &[key, v] : model)
            expected[key]++;
        // tree_free_ptr releases each remaining value and nulls the caller's pointer.
        tree_free_ptr(&t);
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(g_released, expected);
    }
}

TEST(Tree, SharedPrefixesAreDistinctKeys)
{
    // PBUF_NOFREE leaves the integer tokens alone when the tree is freed.
    tree_t *t = tree_create(PBUF_NOFREE);
    struct {
        std::string key;
        intptr_t value;
    } cases[] = {
        {"a", 1},
        {"ab", 2},
        {"abc", 3},
        {"abd", 4},
        {std::string("a\0", 2), 5},
        {std::string("\0", 1), 6},
        {std::string("\0\0", 2), 7},
        {"\xff\xfe", 8},
    };
    for (auto &c : cases)
        set(t, c.key, tok(c.value));
    for (auto &c : cases)
        EXPECT_EQ(get(t, c.key), tok(c.value)) << c.key.size();
    // Prefixes and extensions of stored keys are not stored keys.
    for (const std::string &absent :
         {std::string("abcd"), std::string("b"), std::string("ac"), std::string("\0\0\0", 3), std::string("\xff")})
        EXPECT_EQ(get(t, absent), nullptr) << absent;
    // Eight distinct keys, including "a" and "a\0", which differ only by a trailing NUL.
    EXPECT_EQ(tree_count(t), 8);

    // The second removal finds nothing; neither the extension "abc" nor the prefix "a" is
    // disturbed by removing "ab".
    EXPECT_EQ(remove(t, "ab"), 1);
    EXPECT_EQ(remove(t, "ab"), 0);
    EXPECT_EQ(get(t, "abc"), tok(3));
    EXPECT_EQ(get(t, "a"), tok(1));
    tree_free(t);
}

TEST(Tree, EmptyAndUnsetKeysAreNoKey)
{
    tree_t *t = tree_create(counting_free);
    g_released.clear();
    // A zero-length key, a buffer never written to, and a null pointer are each refused.
    tkey_t empty("");
    tkey_t unset("x", false);
    val_t v{"v"};
    for (const vbuf_t *k : std::vector<const vbuf_t *>{&empty.v, &unset.v, nullptr}) {
        // A refused set returns 0 and does not take ownership, so the stack value v is never
        // passed to counting_free.
        EXPECT_EQ(tree_setvalue(t, k, &v), 0);
        EXPECT_EQ(tree_getvalue(t, k), nullptr);
        int count = -1;
        tree_remove(t, k, &count);
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(tree_count(t), 0);
    EXPECT_TRUE(g_released.empty()) << "a refused value stays the caller's";
    // floor_ix stays -1 because nothing was stored.
    EXPECT_EQ(t->floor_ix, -1);

    // NULL trees are ignored.
    tkey_t k("a");
    // With a null tree, set returns 0, get returns nullptr and count returns 0.
    EXPECT_EQ(tree_setvalue(nullptr, &k.v, &v), 0);
    EXPECT_EQ(tree_getvalue(nullptr, &k.v), nullptr);
    EXPECT_EQ(tree_count(nullptr), 0);
    tree_free(t);
}

TEST(Tree, FloorFollowsLowestByte)
{
    tree_t *t = tree_create(PBUF_NOFREE);
    set(t, "A", tok(1));
    set(t, "Ab", tok(2));
    // Slots are indexed from floor_ix: 'A' (0x41) gives a floor of 0x40, so its value and child
    // sit at index 1.
    EXPECT_EQ(t->floor_ix, 0x40);
    auto *child = static_cast<tree_t *>(pbuf_getat(&t->children, 'A' - 0x40));
    ASSERT_NE(child, nullptr);
    // The child holds the rest of "Ab"; its only byte is 'b' (0x62), so its floor is 0x60.
    EXPECT_EQ(child->floor_ix, 0x60);
    EXPECT_EQ(pbuf_getat(&child->values, 'b' - 0x60), tok(2));

    set(t, "  ", tok(3));  // 0x20 0x20
    // Storing 0x20 lowers the root floor to 0x20 and shifts existing slots: 'A' moves to index
    // 0x21 with the same value and the same child node, and the new key's child takes index 0.
    EXPECT_EQ(t->floor_ix, 0x20);
    EXPECT_EQ(pbuf_getat(&t->values, 'A' - 0x20), tok(1));
    EXPECT_EQ(pbuf_getat(&t->children, 'A' - 0x20), child);
    EXPECT_NE(pbuf_getat(&t->children, 0), nullptr);
    EXPECT_EQ(get(t, "A"), tok(1));
    EXPECT_EQ(get(t, "Ab"), tok(2));
    EXPECT_EQ(get(t, "  "), tok(3));
    // Below the floor: not found without walking.
    EXPECT_EQ(get(t, "\x10"), nullptr);
    tree_free(t);
}

TEST(Tree, ForeachVisitsChildrenBeforeOwnValues)
{
    tree_t *t = tree_create(counting_free);
    // The insertion order differs from the visit order checked below, so that order must come from
    // the tree's layout.
    for (const char *k : {"b", "ab", "a", "abc", "B"})
        set(t, k, new val_t{k});
    std::vector<std::string> order;
    // Traced: the root's only child is under 'a'. Its child under 'b' yields "abc", then that
    // node's own value "ab". Then come the root's values in byte order: 'B' (0x42) before 'a' and
    // 'b'.
    tree_foreach(t, collect, &order);
    // Every child subtree of a node comes before any of its own values.
    EXPECT_EQ(order, (std::vector<std::string>{"abc", "ab", "B", "a", "b"}));

    std::vector<std::string> three;
    tree_t *u = tree_create(counting_free);
    for (const char *k : {"a", "ab", "b"})
        set(u, k, new val_t{k});
    tree_foreach(u, collect, &three);
    // The subtree under 'a' holding "ab" comes before the root values "a" and "b".
    EXPECT_EQ(three, (std::vector<std::string>{"ab", "a", "b"}));
    tree_free(u);
    tree_free(t);
}

TEST(Tree, TrimRunsOnFirstCallThenEveryHundredth)
{
    tree_t *t = tree_create(PBUF_NOFREE);
    set(t, "abc", tok(1));
    set(t, "abc", nullptr);  // a fresh node trims at once
    EXPECT_EQ(pbuf_size(&t->children), 0);
    // After a trim the counter restarts at 100.
    EXPECT_EQ(t->trimcounter, 100);

    set(t, "xyz", tok(2));
    // The next 99 null-sets leave the empty "xyz" subtree in place, and the 100th call removes it.
    for (int i = 0; i < 99; i++) {
        set(t, "xyz", nullptr);
        ASSERT_GT(pbuf_size(&t->children), 0) << "trimmed early at call " << i + 1;
    }
    set(t, "xyz", nullptr);
    EXPECT_EQ(pbuf_size(&t->children), 0);

    // A subtree that still holds a value survives a trim.
    set(t, "klm", tok(3));
    set(t, "kz", tok(4));
    // Removing "kz" leaves an empty branch under 'k'; a direct tree_trim must not drop the sibling
    // path that still holds "klm".
    remove(t, "kz");
    tree_trim(t);
    EXPECT_EQ(get(t, "klm"), tok(3));
    tree_free(t);
}

// Predicate for the byfunc calls: nonzero selects a value, and the extra argument is ignored.
int key_starts_with_a(void *e, void *) { return static_cast<val_t *>(e)->key[0] == 'a'; }

TEST(Tree, RemoveByFuncReleasesMatches)
{
    g_released.clear();
    tree_t *t = tree_create(counting_free);
    for (const char *k : {"a", "ab", "abc", "b", "ba", "c"})
        set(t, k, new val_t{k});
    // Three of the six keys start with 'a'. The return value counts them, and each is released
    // once through counting_free.
    EXPECT_EQ(tree_removebyfunc(t, key_starts_with_a, nullptr), 3);
    EXPECT_EQ(g_released, (std::map<std::string, int>{{"a", 1}, {"ab", 1}, {"abc", 1}}));
    EXPECT_EQ(tree_count(t), 3);
    // Removal without packing keeps the other keys at their slots.
    EXPECT_NE(get(t, "b"), nullptr);
    EXPECT_NE(get(t, "ba"), nullptr);
    EXPECT_NE(get(t, "c"), nullptr);
    // A null predicate removes nothing and returns 0.
    EXPECT_EQ(tree_removebyfunc(t, nullptr, nullptr), 0);
    tree_free(t);
}

TEST(Tree, ExtractByFuncHandsValuesOver)
{
    g_released.clear();
    tree_t *t = tree_create(counting_free);
    for (const char *k : {"a", "ab", "abc", "b", "ba", "c"})
        set(t, k, new val_t{k});
    // Matches move into a new pbuf created with PBUF_NOFREE, so the tree releases none of them and
    // the test deletes them itself.
    pbuf_t *out = tree_extractbyfunc(t, key_starts_with_a, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->func_free, PBUF_NOFREE);
    std::vector<std::string> got;
    pbuf_foreach(out, collect, &got);
    // The order follows the tree walk, with children before their node's own values: abc, ab, a.
    EXPECT_EQ(got, (std::vector<std::string>{"abc", "ab", "a"}));
    EXPECT_TRUE(g_released.empty());
    EXPECT_EQ(get(t, "a"), nullptr);
    EXPECT_NE(get(t, "c"), nullptr);
    EXPECT_EQ(tree_count(t), 3);
    // With no matches left the result is nullptr, not an empty pbuf.
    EXPECT_EQ(tree_extractbyfunc(t, key_starts_with_a, nullptr), nullptr);
    for (int i = 0; i < pbuf_size(out); i++)
        delete static_cast<val_t *>(pbuf_getat(out, i));
    pbuf_free(out);
    tree_free(t);
}

TEST(Tree, ClearEmptiesAndResetsFloor)
{
    g_released.clear();
    tree_t *t = tree_create(counting_free);
    for (const char *k : {"q", "qr", "z"})
        set(t, k, new val_t{k});
    // tree_clear releases every value and returns the root to floor -1, so the same tree can be
    // reused.
    tree_clear(t);
    EXPECT_EQ(g_released.size(), 3u);
    EXPECT_EQ(t->floor_ix, -1);
    EXPECT_EQ(tree_count(t), 0);
    set(t, "\x05", new val_t{"low"});
    // The byte 0x05 sets the reused root's floor to 0.
    EXPECT_EQ(t->floor_ix, 0);
    tree_free(t);
    // tree_free releases the value added after the clear.
    EXPECT_EQ(g_released["low"], 1);
}

}  // namespace
