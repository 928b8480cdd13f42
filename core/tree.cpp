/*
 * Stores values keyed by byte strings in a trie where each byte of a key picks one level. A node's
 * children array leads to the next byte, and its values array holds the value of a key that ends
 * at that byte. Both arrays are indexed by the byte minus the node's floor_ix. tree_place lowers
 * floor_ix in steps of 16 and moves both arrays when a smaller byte arrives, so the arrays only
 * cover the range of bytes seen. Removals leave null slots, and tree_trim_sometimes runs tree_trim
 * once per TREE_TRIM_EVERY calls to release subtrees that hold no value.
 */
#include "tree.h"

#include "vbuftype.h"

namespace {

// Period of tree_trim_sometimes: because trimcounter starts at 0, a node trims on its 1st, 101st,
// 201st and later such calls.
constexpr int TREE_TRIM_EVERY = 100;

// Release rule of each children array, so destroying or clearing a node's children takes whole
// subtrees with them.
void tree_free_child(void *node) { tree_free(static_cast<tree_t *>(node)); }

// An unset or empty key buffer is no key.
bool tree_key(const vbuf_t *keys, const unsigned char **data, int *len)
{
    if (keys == nullptr)
        return false;
    int n = vbuf_length(keys);
    if (n <= 0 || keys->ptr == nullptr)
        return false;
    *data = reinterpret_cast<const unsigned char *>(keys->ptr);
    *len = n;
    return true;
}

// Makes slot 0 of the node stand for a multiple of 16 at or below byte b.
void tree_place(tree_t *node, int b)
{
    // Example: floor_ix 0x60 and byte 0x41 give base 0x40 and diff 32. Both arrays are moved by 32
    // slots, so the entry stored for 0x61 sits at 0x61 - 0x40 = 33 and 0x41 takes slot 1. A byte
    // at or above floor_ix leaves the base alone.
    int base = b & ~15;
    if (node->floor_ix < 0) {
        node->floor_ix = base;
    } else if (base < node->floor_ix) {
        int diff = node->floor_ix - base;
        pbuf_move(&node->children, diff);
        pbuf_move(&node->values, diff);
        node->floor_ix = base;
    }
}

void tree_setvalue2(tree_t *tree, const unsigned char *key, int len, void *value)
{
    tree_t *node = tree;
    // tree_key guarantees len >= 1, so the loop reaches the last byte and returns from inside.
    // Each earlier byte descends, creating a child with the same release rule when none exists.
    for (int i = 0; i < len; i++) {
        int b = key[i];
        tree_place(node, b);
        int slot = b - node->floor_ix;
        if (i == len - 1) {
            // Only the node of the last byte stores the value. Key "ab" puts it in the child
            // reached through 'a', at slot 'b' - floor_ix.
            pbuf_putat(&node->values, slot, value);
            return;
        }
        auto *child = static_cast<tree_t *>(pbuf_getat(&node->children, slot));
        if (child == nullptr) {
            child = tree_create(node->func_free);
            pbuf_putat(&node->children, slot, child);
        }
        node = child;
    }
}

// The node holding the key's last byte, and that byte's slot in it.
tree_t *tree_findslot(const tree_t *tree, const unsigned char *key, int len, int *slot)
{
    const tree_t *node = tree;
    for (int i = 0; i < len; i++) {
        int b = key[i];
        // A byte below floor_ix, or any byte in a node that never received one, cannot have been
        // stored, so the lookup stops without touching the arrays.
        if (node->floor_ix < 0 || b < node->floor_ix)
            return nullptr;
        int s = b - node->floor_ix;
        if (i == len - 1) {
            *slot = s;
            return const_cast<tree_t *>(node);
        }
        node = static_cast<const tree_t *>(pbuf_getat(&node->children, s));
        if (node == nullptr)
            return nullptr;
    }
    // Reached only for a zero-length key, which tree_key already refuses.
    return nullptr;
}

void tree_foreach2(tree_t *node, pbuf_func_foreach_t func, void *arg)
{
    // Children come before the node's own values, so the value of "ab" is visited before the value
    // of its prefix "a".
    for (int i = 0; i < node->children.used; i++) {
        auto *child = static_cast<tree_t *>(node->children.ptr[i]);
        if (child != nullptr)
            tree_foreach2(child, func, arg);
    }
    pbuf_foreach(&node->values, func, arg);
}

void tree_do_count(void *, void *arg) { (*static_cast<int *>(arg))++; }

int tree_removebyfunc2(tree_t *node, pbuf_func_find_rw_t func, void *arg)
{
    // Without packing: a value's slot is its key byte.
    int count = pbuf_removebyfunc2(&node->values, func, arg, node->values.func_free, 0);
    // Children are pruned after this node's values. Each node keeps its own trimcounter, so a
    // child that was never trimmed trims on its first pass.
    for (int i = 0; i < node->children.used; i++) {
        auto *child = static_cast<tree_t *>(node->children.ptr[i]);
        if (child != nullptr)
            count += tree_removebyfunc2(child, func, arg);
    }
    tree_trim_sometimes(node);
    return count;
}

void tree_extractbyfunc_child(tree_t *node, pbuf_func_find_rw_t func, void *arg, pbuf_t **out)
{
    for (int i = 0; i < node->children.used; i++) {
        auto *child = static_cast<tree_t *>(node->children.ptr[i]);
        if (child != nullptr)
            tree_extractbyfunc_child(child, func, arg, out);
    }
    for (int i = 0; i < node->values.used; i++) {
        void *v = node->values.ptr[i];
        if (v == nullptr || !func(v, arg))
            continue;
        // The slot is nulled rather than released, because the value now belongs to the output
        // array. That array uses PBUF_NOFREE and is created only on the first match, so no match
        // returns null. No trim follows here.
        node->values.ptr[i] = nullptr;
        if (*out == nullptr)
            *out = pbuf_create(4, 0, PBUF_NOFREE);
        pbuf_append(*out, v);
    }
}

// True when the subtree holds no value; empty children are released on the way.
bool tree_trim2(tree_t *node)
{
    bool empty = true;
    for (int i = 0; i < node->children.used; i++) {
        auto *child = static_cast<tree_t *>(node->children.ptr[i]);
        if (child == nullptr)
            continue;
        // An empty child is cleared from the children array through its release rule. The node
        // itself and its floor_ix stay as they are.
        if (tree_trim2(child))
            pbuf_clearat(&node->children, i);
        else
            empty = false;
    }
    // The values scan runs only while no child kept a value, and it stops at the first non-null
    // slot.
    for (int i = 0; empty && i < node->values.used; i++)
        if (node->values.ptr[i] != nullptr)
            empty = false;
    return empty;
}

}  // namespace

tree_t *tree_create(tree_func_free_t func_free)
{
    auto *tree = static_cast<tree_t *>(log_calloc(1, sizeof(tree_t), __func__));
    // -1 marks a node with no slot base yet; tree_place sets it from the first byte it sees.
    tree->floor_ix = -1;
    // Zero makes the first tree_trim_sometimes call trim at once.
    tree->trimcounter = 0;
    pbuf_init(&tree->children, 4, 0, tree_free_child);
    pbuf_init(&tree->values, 4, 0, func_free);
    tree->func_free = func_free;
    return tree;
}

void tree_free(tree_t *tree)
{
    if (tree == nullptr)
        return;
    pbuf_destroy(&tree->children);
    pbuf_destroy(&tree->values);
    log_free(tree, __func__);
}

void tree_free_ptr(tree_t **tree)
{
    if (tree == nullptr)
        return;
    tree_free(*tree);
    *tree = nullptr;
}

void tree_clear(tree_t *tree)
{
    if (tree == nullptr)
        return;
    pbuf_clear(&tree->children);
    pbuf_clear(&tree->values);
    // trimcounter is kept; resetting floor_ix lets the next key choose a fresh base.
    tree->floor_ix = -1;
}

int tree_setvalue(tree_t *tree, const vbuf_t *keys, void *value)
{
    const unsigned char *key;
    int len;
    // A missing or empty key stores nothing; the result is 0 in every case.
    if (tree == nullptr || !tree_key(keys, &key, &len))
        return 0;
    tree_setvalue2(tree, key, len, value);
    // Storing null leaves an empty slot and possibly empty nodes, so this is the point to prune
    // now and then.
    if (value == nullptr)
        tree_trim_sometimes(tree);
    return 0;
}

void *tree_getvalue(const tree_t *tree, const vbuf_t *keys)
{
    const unsigned char *key;
    int len;
    int slot;
    if (tree == nullptr || !tree_key(keys, &key, &len))
        return nullptr;
    const tree_t *node = tree_findslot(tree, key, len, &slot);
    return node ? pbuf_getat(&node->values, slot) : nullptr;
}

void tree_remove(tree_t *tree, const vbuf_t *keys, int *count)
{
    const unsigned char *key;
    int len;
    int slot;
    int removed = 0;
    if (tree != nullptr && tree_key(keys, &key, &len)) {
        tree_t *node = tree_findslot(tree, key, len, &slot);
        // removed takes the result of pbuf_clearat, and stays 0 when the key has no node. The trim
        // counter advances even then.
        if (node != nullptr)
            removed = pbuf_clearat(&node->values, slot);
        tree_trim_sometimes(tree);
    }
    if (count != nullptr)
        *count = removed;
}

int tree_removebyfunc(tree_t *tree, pbuf_func_find_rw_t func, void *arg)
{
    if (tree == nullptr || func == nullptr)
        return 0;
    return tree_removebyfunc2(tree, func, arg);
}

void tree_foreach(tree_t *tree, pbuf_func_foreach_t func, void *arg)
{
    if (tree == nullptr || func == nullptr)
        return;
    tree_foreach2(tree, func, arg);
}

int tree_count(tree_t *tree)
{
    int count = 0;
    // Walks every value through tree_foreach, so the cost grows with the whole tree.
    tree_foreach(tree, tree_do_count, &count);
    return count;
}

pbuf_t *tree_extractbyfunc(tree_t *tree, pbuf_func_find_rw_t func, void *arg)
{
    pbuf_t *out = nullptr;
    if (tree == nullptr || func == nullptr)
        return nullptr;
    tree_extractbyfunc_child(tree, func, arg, &out);
    return out;
}

void tree_trim(tree_t *tree)
{
    if (tree == nullptr)
        return;
    tree_trim2(tree);
}

void tree_trim_sometimes(tree_t *tree)
{
    if (tree == nullptr)
        return;
    // The pre-decrement means a counter at 0 trims on this call, then waits TREE_TRIM_EVERY calls.
    if (--tree->trimcounter <= 0) {
        tree_trim(tree);
        tree->trimcounter = TREE_TRIM_EVERY;
    }
}
