// AVL tree and the list backend built on it.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "avl_bf.h"
#include "list.h"
#include "pbuf.h"

namespace {

// Calls list_add_registrar during static initialisation, before any test body runs, so list_create
// can build LISTTYPE_AVL_QUILL lists. The comma expression turns the call into a bool so it can
// initialise a namespace-scope constant.
const bool registered = (list_add_registrar(LISTTYPE_AVL_QUILL, avl_quill_register), true);

// Ordered by key only; seq tells equal keys apart.
struct item_t {
    int key;
    int seq;
};

// Three-way compare on key alone that never subtracts. For x = INT_MIN and y = 1 it gives (1 <
// INT_MIN) - (INT_MIN < 1) = 0 - 1 = -1, where x - y would overflow. seq is ignored, so ties are
// left to how the tree places equal items.
int item_cmp(const void *a, const void *b)
{
    int x = static_cast<const item_t *>(a)->key;
    int y = static_cast<const item_t *>(b)->key;
    return (y < x) - (x < y);
}

// The same overflow-free compare, for trees whose items are integers held directly in the pointer
// value rather than pointers to memory.
int int_cmp(const void *a, const void *b)
{
    intptr_t x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return (y < x) - (x < y);
}

// iv and vi convert between an integer and the void pointer the tree stores, so the tree tests
// need no allocated items.
void *iv(intptr_t v) { return reinterpret_cast<void *>(v); }

intptr_t vi(const void *p) { return reinterpret_cast<intptr_t>(p); }

// Counts the nodes on the longest root-to-leaf path, with the shared nil sentinel counting 0.
int height(const avltree *t, const avlnode *n)
{
    if (n == &t->nil)
        return 0;
    return 1 + std::max(height(t, n->left), height(t, n->right));
}

// Parent links agree with child links, min is the leftmost node.
void check_links(const avltree *t)
{
    // The real root hangs off t->root.left, with t->root acting as its parent. An empty tree has
    // root.left pointing at nil and a null min.
    const avlnode *r = t->root.left;
    if (r == &t->nil) {
        EXPECT_EQ(t->min, nullptr);
        return;
    }
    EXPECT_EQ(r->parent, &t->root);
    // Walks the tree with an explicit stack. ASSERT_EQ returns from check_links at the first bad
    // parent link rather than reporting every node below it.
    std::vector<const avlnode *> todo{r};
    while (!todo.empty()) {
        const avlnode *n = todo.back();
        todo.pop_back();
        for (const avlnode *c : {n->left, n->right})
            if (c != &t->nil) {
                ASSERT_EQ(c->parent, n);
                todo.push_back(c);
            }
    }
    // min must be the leftmost node, found by following left links from the root.
    const avlnode *m = r;
    while (m->left != &t->nil)
        m = m->left;
    EXPECT_EQ(t->min, m);
}

// Collects stored values in order: it starts at the cached min and follows avl_successor, which
// yields null after the largest node.
std::vector<intptr_t> inorder(avltree *t)
{
    std::vector<intptr_t> out;
    for (avlnode *n = t->min; n; n = avl_successor(t, n))
        out.push_back(vi(n->data));
    return out;
}

// Deleters let unique_ptr release the tree or list even when an ASSERT leaves a test early.
struct tree_deleter {
    void operator()(avltree *t) const { avl_destroy(t); }
};
using tree_ptr = std::unique_ptr<avltree, tree_deleter>;

struct list_deleter {
    void operator()(list_t *l) const { zuvlist_free(l); }
};
using list_ptr = std::unique_ptr<list_t, list_deleter>;

// Reaches through l->list into the backend's own struct to get the underlying tree, so tests can
// check its shape while driving it through the list API.
avltree *tree_of(list_t *l) { return static_cast<avl_quill_t *>(l->list)->tree; }

// Ascending inserts would form a chain without rebalancing. With it, seven nodes must form a
// perfect tree of height 3 with the median 4 at the root, and every invariant is checked after
// each insert.
TEST(AvlTree, AscendingInsertStaysBalanced)
{
    tree_ptr t(avl_create(int_cmp, nullptr));
    for (int i = 1; i <= 7; i++) {
        ASSERT_NE(avl_insert(t.get(), iv(i)), nullptr);
        ASSERT_TRUE(avl_check_height(t.get())) << "after " << i;
        ASSERT_TRUE(avl_check_order(t.get(), nullptr, nullptr));
        check_links(t.get());
    }
    EXPECT_EQ(height(t.get(), t->root.left), 3);
    EXPECT_EQ(vi(t->root.left->data), 4);
    EXPECT_EQ(inorder(t.get()), (std::vector<intptr_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(AvlTree, DoubleRotationsOnInsert)
{
    // Each order forces one left-right or right-left case at the root.
    for (auto order : {std::vector<int>{3, 1, 2}, std::vector<int>{1, 3, 2}, std::vector<int>{50, 20, 80, 10, 30, 25},
                       std::vector<int>{50, 20, 80, 70, 90, 75}}) {
        // For {3, 1, 2}, 1 goes left of 3 and then 2 goes right of 1. That leaves 3 two levels
        // left-heavy through a right child, so only a double rotation brings 2 to the root.
        tree_ptr t(avl_create(int_cmp, nullptr));
        for (int v : order)
            avl_insert(t.get(), iv(v));
        EXPECT_TRUE(avl_check_height(t.get()));
        EXPECT_TRUE(avl_check_order(t.get(), nullptr, nullptr));
        check_links(t.get());
    }
}

TEST(AvlTree, FindFollowsCompare)
{
    tree_ptr t(avl_create(int_cmp, nullptr));
    for (int v : {40, 10, 70, 5, 20})
        avl_insert(t.get(), iv(v));
    avlnode *n = avl_find(t.get(), iv(20));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(vi(n->data), 20);
    // 21 falls between stored keys and INT_MIN lies below all of them, so both searches run off a
    // leaf and must return null.
    EXPECT_EQ(avl_find(t.get(), iv(21)), nullptr);
    EXPECT_EQ(avl_find(t.get(), iv(INT_MIN)), nullptr);
}

TEST(AvlTree, DeleteMinMovesMinToSuccessor)
{
    tree_ptr t(avl_create(int_cmp, nullptr));
    for (int v : {4, 2, 6, 1, 3, 5, 7})
        avl_insert(t.get(), iv(v));
    avlnode *next = nullptr;
    // With keep set to 1 the removed value is handed back instead of destroyed. next receives the
    // node after the removed one, which here is the new min holding 2.
    EXPECT_EQ(vi(avl_delete_and_continue(t.get(), t->min, 1, &next)), 1);
    ASSERT_NE(t->min, nullptr);
    EXPECT_EQ(vi(t->min->data), 2);
    EXPECT_EQ(next, t->min);
    check_links(t.get());
}

TEST(AvlTree, DeleteNodeWithTwoChildrenContinuesAtSameNode)
{
    tree_ptr t(avl_create(int_cmp, nullptr));
    for (int v : {4, 2, 6, 1, 3, 5, 7})
        avl_insert(t.get(), iv(v));
    avlnode *root = t->root.left;
    ASSERT_EQ(vi(root->data), 4);
    avlnode *next = nullptr;
    EXPECT_EQ(vi(avl_delete_and_continue(t.get(), root, 1, &next)), 4);
    // A node with two children is not unlinked itself. Its data is replaced by the successor's
    // value 5 and next points at the same node, so a caller walking with next sees 5 next.
    EXPECT_EQ(next, root);
    EXPECT_EQ(vi(next->data), 5);
    EXPECT_TRUE(avl_check_height(t.get()));
    EXPECT_EQ(inorder(t.get()), (std::vector<intptr_t>{1, 2, 3, 5, 6, 7}));
    check_links(t.get());
}

TEST(AvlTree, DeleteLastReportsNoNext)
{
    tree_ptr t(avl_create(int_cmp, nullptr));
    for (int v : {1, 2, 3})
        avl_insert(t.get(), iv(v));
    // In the balanced tree of 1, 2, 3 the root holds 2, so its right child holds the largest
    // value, 3.
    avlnode *last = t->root.left->right;
    // next starts non-null so the check proves the call clears it when the largest node is
    // removed.
    avlnode *next = last;
    avl_delete_and_continue(t.get(), last, 1, &next);
    EXPECT_EQ(next, nullptr);
    avl_delete(t.get(), t->min, 1);
    avl_delete(t.get(), t->min, 1);
    // After the last deletion the cached min is null and the root slot points back at the nil
    // sentinel, the same state as a new tree.
    EXPECT_EQ(t->min, nullptr);
    EXPECT_EQ(t->root.left, &t->nil);
}

// Counts calls to count_destroy. Every test that uses it resets it first, because it is a global
// shared across tests.
int destroyed;
void count_destroy(void *p)
{
    destroyed++;
    free(p);
}

TEST(AvlTree, DeleteWithoutKeepReleasesItem)
{
    destroyed = 0;
    // The items are distinct malloc blocks compared by address through int_cmp, so all three
    // inserts succeed.
    tree_ptr t(avl_create(int_cmp, count_destroy));
    for (int i = 0; i < 3; i++)
        avl_insert(t.get(), malloc(8));
    // keep = 0 makes the delete pass the item to the destroy function and return null. The other
    // two items are destroyed when reset calls avl_destroy, bringing the count to 3.
    EXPECT_EQ(avl_delete(t.get(), t->min, 0), nullptr);
    EXPECT_EQ(destroyed, 1);
    t.reset();
    EXPECT_EQ(destroyed, 3);
}

// Records each visited value and returns 7 on 99, so the stop-and-return path of avl_apply can be
// observed.
int collect(void *data, void *cookie)
{
    auto *out = static_cast<std::vector<intptr_t> *>(cookie);
    out->push_back(vi(data));
    return vi(data) == 99 ? 7 : 0;
}

TEST(AvlTree, ApplyOrders)
{
    tree_ptr t(avl_create(int_cmp, nullptr));
    for (int i = 1; i <= 7; i++)
        avl_insert(t.get(), iv(i));
    struct {
        avltraversal order;
        std::vector<intptr_t> want;
    } cases[] = {
        {PREORDER, {4, 2, 1, 3, 6, 5, 7}},
        {INORDER, {1, 2, 3, 4, 5, 6, 7}},
        {POSTORDER, {1, 3, 2, 5, 7, 6, 4}},
    };
    // On the perfect tree of 1..7, preorder visits a node before its subtrees, postorder after
    // them, and inorder gives sorted order.
    for (auto &c : cases) {
        std::vector<intptr_t> got;
        EXPECT_EQ(avl_apply(t.get(), nullptr, collect, &got, c.order), 0);
        EXPECT_EQ(got, c.want) << c.order;
    }
    // A non-zero result stops the walk and is handed back.
    avl_insert(t.get(), iv(99));
    std::vector<intptr_t> got;
    // 99 is the largest value, so an inorder walk visits it last, and the walk hands back the 7 it
    // returned.
    EXPECT_EQ(avl_apply(t.get(), nullptr, collect, &got, INORDER), 7);
    EXPECT_EQ(got.back(), 99);
}

// Prints the integer stored directly in the pointer.
void print_int(const void *p) { printf("%d", (int)vi(p)); }

TEST(AvlTree, PrintSideways)
{
    tree_ptr t(avl_create(int_cmp, nullptr));
    for (int v : {2, 1, 3, 4})
        avl_insert(t.get(), iv(v));
    // The expected text shows the printing scheme. The right subtree is printed above its parent,
    // each level adds eight spaces, and each node is tagged T, L or R. The number in brackets is
    // the balance: 2 and 3 have the taller right side and show +1, while leaves show +0. The
    // height closes the output.
    testing::internal::CaptureStdout();
    avl_print(t.get(), print_int);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n--\n"
                                                      "                R: 4 (+0)\n"
                                                      "        R: 3 (+1)\n"
                                                      "T: 2 (+1)\n"
                                                      "        L: 1 (+0)\n"
                                                      "\nheight = 3\n");
}

TEST(AvlTree, CheckersCatchCorruption)
{
    tree_ptr t(avl_create(int_cmp, nullptr));
    for (int i = 1; i <= 3; i++)
        avl_insert(t.get(), iv(i));
    // The root of 1, 2, 3 is balanced, so a stored factor of 1 disagrees with the real heights and
    // avl_check_height must fail.
    t->root.left->bf = 1;
    EXPECT_FALSE(avl_check_height(t.get()));
    t->root.left->bf = 0;
    // Swapping the children's values puts 3 left of 2 and breaks ordering; the second swap
    // restores the tree.
    std::swap(t->root.left->left->data, t->root.left->right->data);
    EXPECT_FALSE(avl_check_order(t.get(), nullptr, nullptr));
    std::swap(t->root.left->left->data, t->root.left->right->data);
    // Bounds equal to the smallest and largest values still pass, so the bounds are inclusive. A
    // lower bound of 2 fails because 1 is stored.
    EXPECT_TRUE(avl_check_order(t.get(), iv(1), iv(3)));
    EXPECT_FALSE(avl_check_order(t.get(), iv(2), nullptr));
}

// The list backend against a sorted reference: equal keys keep insertion
// order, so the reference is ordered by (key, seq).
TEST(AvlList, RandomOperationsMatchReference)
{
    list_ptr l(list_create(LISTTYPE_AVL_QUILL, item_cmp, nullptr));
    ASSERT_NE(l, nullptr);
    // t gives direct access for structural checks the list API cannot make.
    avltree *t = tree_of(l.get());
    std::multiset<std::pair<int, int>> ref;
    // A fixed seed makes any failing op number reproducible.
    std::mt19937 rng(20240611);
    // Mostly a narrow range for many equal keys, now and then the extremes
    // that an overflowing compare would get wrong.
    auto random_key = [&]() -> int {
        switch (rng() % 20) {
        case 0: return INT_MIN;
        case 1: return INT_MAX;
        case 2: return INT_MIN + (int)(rng() % 3);
        default: return (int)(rng() % 500) - 250;
        }
    };
    // seq grows with every insert, so it records insertion order among equal keys.
    int seq = 0;
    for (int op = 0; op < 100000; op++) {
        // Grow to some thousands of items, then shrink again.
        unsigned r = rng() % 100;
        // From op 50000, r is squeezed into 30..99: r = 0 becomes 30 and r = 99 stays 99. Inserts
        // (r < 60) therefore drop from 60 in 100 to about 43 in 100, and the list shrinks.
        if (op >= 50000)
            r = 30 + r * 70 / 100;
        // Inserts are forced while fewer than four items remain, so the removal branches work on a
        // non-empty list.
        if (r < 60 || ref.size() < 4) {
            auto *it = static_cast<item_t *>(malloc(sizeof(item_t)));
            *it = {random_key(), seq++};
            // Odd r uses list_insertx and even r uses list_insert, so both insert paths are held
            // to the same ordering.
            if (r % 2)
                list_insertx(l.get(), it);
            else
                list_insert(l.get(), it);
            ref.insert({it->key, it->seq});
        } else if (r < 72) {
            // extractfirst must return the smallest key and, among equal keys, the earliest
            // inserted, which is the reference's first element.
            auto *it = static_cast<item_t *>(list_extractfirst(l.get()));
            ASSERT_NE(it, nullptr);
            ASSERT_EQ(std::make_pair(it->key, it->seq), *ref.begin()) << "op " << op;
            ref.erase(ref.begin());
            free(it);
        } else if (r < 84) {
            // item_cmp ignores the seq of -1, so the probe matches any item with that key.
            item_t probe = {random_key(), -1};
            auto *it = static_cast<item_t *>(list_extract(l.get(), &probe));
            // lower_bound with seq INT_MIN lands on the first reference entry with the probe's
            // key, if there is one.
            auto lo = ref.lower_bound({probe.key, INT_MIN});
            bool present = lo != ref.end() && lo->first == probe.key;
            ASSERT_EQ(it != nullptr, present) << "op " << op;
            if (it) {
                ASSERT_EQ(it->key, probe.key);
                // The test does not fix which of several equal items list_extract returns, so the
                // exact pair is looked up and erased by its seq.
                auto found = ref.find({it->key, it->seq});
                ASSERT_NE(found, ref.end());
                ref.erase(found);
                free(it);
            }
        } else if (r < 93) {
            // First item in order whose key has the wanted remainder.
            int want = (int)(rng() % 7);
            // Normalises remainders of negative keys into 0..6. For k = -3: -3 % 7 = -3, plus 7
            // gives 4, and 4 % 7 = 4.
            auto pred = [](const void *item, const void *arg) -> int {
                long k = static_cast<const item_t *>(item)->key;
                return ((k % 7) + 7) % 7 == *static_cast<const int *>(arg);
            };
            auto *it = static_cast<item_t *>(list_extractbyfunc(l.get(), pred, &want));
            // The expected item is the first reference entry in (key, seq) order with the wanted
            // remainder.
            auto expect = ref.end();
            for (auto i = ref.begin(); i != ref.end(); ++i)
                if (((long)i->first % 7 + 7) % 7 == want) {
                    expect = i;
                    break;
                }
            ASSERT_EQ(it != nullptr, expect != ref.end());
            if (it) {
                ASSERT_EQ(std::make_pair(it->key, it->seq), *expect);
                ref.erase(expect);
                free(it);
            }
        } else {
            item_t probe = {random_key(), -1};
            auto *it = static_cast<item_t *>(list_find(l.get(), &probe));
            auto lo = ref.lower_bound({probe.key, INT_MIN});
            // list_find must succeed exactly when some item has the key. It removes nothing, which
            // the size check below confirms.
            ASSERT_EQ(it != nullptr, lo != ref.end() && lo->first == probe.key);
            if (it) {
                ASSERT_EQ(it->key, probe.key);
            }
        }
        // Size is compared after every op. The costlier full checks below run every 1000 ops and
        // on the last one.
        ASSERT_EQ(list_size(l.get()), (int)ref.size());
        if (op % 1000 == 0 || op == 99999) {
            ASSERT_TRUE(avl_check_order(t, nullptr, nullptr)) << "op " << op;
            ASSERT_TRUE(avl_check_height(t)) << "op " << op;
            check_links(t);
            // The AVL bound on height for n nodes.
            double n = (double)ref.size();
            // For n = 1000 the bound is 1.4405 * log2(1002) - 0.3277, about 14.0, so the height
            // may be at most 14. The 1e-9 absorbs floating-point rounding.
            ASSERT_LE(height(t, t->root.left), 1.4405 * std::log2(n + 2) - 0.3277 + 1e-9);
            std::vector<std::pair<int, int>> got;
            // Walks the tree directly and compares the whole sequence, seq included, so the
            // placement of equal keys is checked too.
            for (avlnode *nd = t->min; nd; nd = avl_successor(t, nd)) {
                auto *it = static_cast<item_t *>(nd->data);
                got.push_back({it->key, it->seq});
            }
            std::vector<std::pair<int, int>> want(ref.begin(), ref.end());
            ASSERT_EQ(got, want);
        }
    }
    // The run must end with more than 1000 items, so the drain below performs many deletions and
    // rebalances.
    EXPECT_GT(ref.size(), 1000u);
    // Drain: every item comes out once, in reference order, tree stays valid.
    while (!ref.empty()) {
        auto *it = static_cast<item_t *>(list_extractfirst(l.get()));
        ASSERT_NE(it, nullptr);
        ASSERT_EQ(std::make_pair(it->key, it->seq), *ref.begin());
        ref.erase(ref.begin());
        free(it);
        // Height is rechecked every 512 removals, and once more when the size reaches 0.
        if (ref.size() % 512 == 0) {
            ASSERT_TRUE(avl_check_height(t));
        }
    }
    // Extracting from the emptied list yields null, and the tree's cached min is cleared.
    EXPECT_EQ(list_extractfirst(l.get()), nullptr);
    EXPECT_EQ(t->min, nullptr);
}

TEST(AvlList, EqualItemsComeOutInInsertionOrder)
{
    list_ptr l(list_create(LISTTYPE_AVL_QUILL, item_cmp, nullptr));
    // a, b and c share key 5, and c goes in through list_insertx. lower is added last yet comes
    // out first, and a, b, c follow in insertion order. So both insert calls place an equal key
    // after those already present.
    item_t a = {5, 0}, b = {5, 1}, c = {5, 2}, lower = {4, 3};
    list_insert(l.get(), &a);
    list_insert(l.get(), &b);
    list_insertx(l.get(), &c);
    list_insert(l.get(), &lower);
    EXPECT_EQ(list_extractfirst(l.get()), &lower);
    EXPECT_EQ(list_extractfirst(l.get()), &a);
    EXPECT_EQ(list_extractfirst(l.get()), &b);
    EXPECT_EQ(list_extractfirst(l.get()), &c);
    EXPECT_EQ(list_extractfirst(l.get()), nullptr);
}

// Matches items whose seq is 3 or 5; arg is unused.
int is_odd_position(const void *item, const void *arg)
{
    int pos = static_cast<const item_t *>(item)->seq;
    return pos == 3 || pos == 5;
}

TEST(AvlList, ExtractByFuncTakesFirstMatchInOrder)
{
    list_ptr l(list_create(LISTTYPE_AVL_QUILL, item_cmp, nullptr));
    // Keys inserted out of order; seq is the position in sorted order.
    item_t items[] = {{50, 5}, {10, 1}, {40, 4}, {30, 3}, {20, 2}, {60, 6}};
    for (auto &it : items)
        list_insert(l.get(), &it);
    // In key order the matches are key 30 (seq 3) and then key 50 (seq 5). The extraction takes
    // the first, items[3].
    EXPECT_EQ(list_extractbyfunc(l.get(), is_odd_position, nullptr), &items[3]);
    EXPECT_EQ(list_size(l.get()), 5);
    // list_search finds the remaining match, items[0], without removing it, so the size stays 5.
    EXPECT_EQ(list_search(l.get(), is_odd_position, nullptr), &items[0]);
    EXPECT_EQ(list_size(l.get()), 5);
    // These items live on the stack. They are drained so that the list's destroy, which frees
    // leftover items when no destroy function is given, never sees them.
    while (list_extractfirst(l.get())) {
    }
}

// Filters for list_extract_to_pbuf: take_all accepts every item and take_even_keys only even keys.
int take_all(const void *, const void *) { return 1; }

int take_even_keys(const void *item, const void *) { return static_cast<const item_t *>(item)->key % 2 == 0; }

TEST(AvlList, ExtractToPbuf)
{
    struct {
        const char *name;
        list_extract_all_func_t func;
        std::vector<int> moved, left;
    } cases[] = {
        {"all", take_all, {1, 2, 3, 4, 5, 6}, {}},
        {"even", take_even_keys, {2, 4, 6}, {1, 3, 5}},
        {"none given", nullptr, {1, 2, 3, 4, 5, 6}, {}},
    };
    for (auto &c : cases) {
        list_ptr l(list_create(LISTTYPE_AVL_QUILL, item_cmp, nullptr));
        item_t items[] = {{4, 0}, {1, 0}, {6, 0}, {3, 0}, {2, 0}, {5, 0}};
        for (auto &it : items)
            list_insert(l.get(), &it);
        pbuf_t *dest = pbuf_create(0, 0, PBUF_NOFREE);
        // Matching items move to dest in ascending key order. A null filter moves every item, as
        // take_all does.
        list_extract_to_pbuf(l.get(), c.func, nullptr, dest);
        std::vector<int> moved, left;
        for (int i = 0; i < pbuf_size(dest); i++)
            moved.push_back(static_cast<item_t *>(pbuf_getat(dest, i))->key);
        // Drains the items left behind in order, which also keeps the stack items away from the
        // list's final free.
        while (auto *it = static_cast<item_t *>(list_extractfirst(l.get())))
            left.push_back(it->key);
        EXPECT_EQ(moved, c.moved) << c.name;
        EXPECT_EQ(left, c.left) << c.name;
        EXPECT_EQ(list_size(l.get()), 0) << c.name;
        pbuf_free(dest);
    }
}

// Appends each key followed by a comma, so the visit order is visible in one string.
void sum_keys(void *item, void *arg)
{
    *static_cast<std::string *>(arg) += std::to_string(static_cast<item_t *>(item)->key) + ",";
}

TEST(AvlList, ForeachVisitsInOrder)
{
    list_ptr l(list_create(LISTTYPE_AVL_QUILL, item_cmp, nullptr));
    // INT_MIN and INT_MAX sit beside small keys to check that the compare sorts the extremes
    // correctly.
    item_t items[] = {{3, 0}, {-1, 0}, {INT_MAX, 0}, {INT_MIN, 0}};
    for (auto &it : items)
        list_insert(l.get(), &it);
    std::string seen;
    list_foreach(l.get(), sum_keys, &seen);
    EXPECT_EQ(seen, "-2147483648,-1,3,2147483647,");
    // list_foreach leaves the items in place.
    EXPECT_EQ(list_size(l.get()), 4);
    while (list_extractfirst(l.get())) {
    }
}

TEST(AvlList, DestroyReleasesRemainingItems)
{
    // Without an item destroy function the items go to free (the leak
    // checker would see any left over).
    {
        // Fifty items with only five distinct keys are left in the list, so its destroy must free
        // all of them with free.
        list_ptr l(list_create(LISTTYPE_AVL_QUILL, item_cmp, nullptr));
        for (int i = 0; i < 50; i++) {
            auto *it = static_cast<item_t *>(malloc(sizeof(item_t)));
            *it = {i % 5, i};
            list_insert(l.get(), it);
        }
    }
    destroyed = 0;
    {
        list_ptr l(list_create(LISTTYPE_AVL_QUILL, item_cmp, count_destroy));
        for (int i = 0; i < 10; i++) {
            auto *it = static_cast<item_t *>(malloc(sizeof(item_t)));
            *it = {i, i};
            list_insert(l.get(), it);
        }
        // One item is taken out and freed here, so only the remaining nine reach count_destroy
        // when the list goes out of scope.
        free(list_extractfirst(l.get()));
    }
    EXPECT_EQ(destroyed, 9);
}

}  // namespace
