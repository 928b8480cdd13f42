// List backend over the AVL tree: items in ascending order, equal items in
// insertion order.
#include "list.h"

#include "avl_bf.h"
#include "pbuf.h"
#include "vbuftype.h"

namespace {

// The opaque store pointer of a list registered here is the avl_quill_t made by avl_quill_create.
avl_quill_t *as_quill(void *store) { return static_cast<avl_quill_t *>(store); }

// Runs a walk and hands back its first match (NULL when none).
void *walk_first(avl_quill_t *store, avl_arg_t *a)
{
    pbuf_t found;
    pbuf_init(&found, 0, 0, PBUF_NOFREE);
    // Matches go into the local buffer, and AVL_WALK_FIRST stops the walk after the first one, so
    // at most one item is collected.
    a->list = &found;
    a->flags |= AVL_WALK_FIRST;
    avl_quill_walk(store, a);
    void *item = pbuf_getat(&found, 0);
    pbuf_destroy(&found);
    return item;
}

}  // namespace

avl_quill_t *avl_quill_create(list_compare_func_t compare, list_destroy_func_t destroy)
{
    // The size starts at zero from the zeroed allocation.
    avl_quill_t *store = static_cast<avl_quill_t *>(log_calloc(1, sizeof(avl_quill_t), "avl_quill_create"));
    store->tree = avl_create(compare, destroy);
    return store;
}

void avl_quill_register(list_t *list, list_compare_func_t compare)
{
    // Items are destroyed with the list's own destroy function when it has one, and with klv_free
    // otherwise.
    list->list = avl_quill_create(compare, list->item_destroy_func ? list->item_destroy_func : klv_free);
    list->func_destroy = avl_quill_destroy;
    list->func_size = avl_quill_size;
    list->func_insert = avl_quill_insert;
    // Equal items already go after the ones before them, which is what
    // insertx means.
    list->func_insertx = avl_quill_insert;
    list->func_extractfirst = avl_quill_extractfirst;
    list->func_foreach = avl_quill_foreach;
    list->func_xsearch = avl_quill_xsearch;
    list->func_find = avl_quill_find;
    list->func_extract = avl_quill_extract;
    list->func_extractbyfunc = avl_quill_extractbyfunc;
    list->func_extract_to_pbuf = avl_quill_extract_to_pbuf;
}

void avl_quill_walk(avl_quill_t *store, avl_arg_t *a)
{
    avltree *tree = store->tree;
    // A walk starts at the cached minimum and steps with avl_successor, so items are seen in
    // ascending order, equal ones in insertion order.
    avlnode *node = tree ? tree->min : NULL;
    while (node) {
        avlnode *next = NULL;
        // A foreach callback sees every item; nothing is collected or removed on this path.
        if (a->void_func) {
            a->void_func(node->data, a->arg);
            node = avl_successor(tree, node);
            continue;
        }
        // compare_func takes precedence over func; with neither of them, every item matches.
        bool match;
        if (a->compare_func)
            match = a->compare_func(node->data, a->const_arg) != 0;
        else if (a->func)
            match = a->func(node->data, a->arg) != 0;
        else
            match = true;
        if (!match) {
            node = avl_successor(tree, node);
            continue;
        }
        // The item is collected before removal, and the removal keeps the data, so what the buffer
        // holds is not destroyed.
        if (a->list)
            pbuf_append(a->list, node->data);
        if (a->flags & AVL_WALK_REMOVE) {
            // When the node had two children, next is this same node, which now holds its
            // successor's item, so that item is tested next rather than skipped.
            avl_delete_and_continue(tree, node, 1, &next);
            a->counter++;
        } else {
            next = avl_successor(tree, node);
        }
        if (a->flags & AVL_WALK_FIRST)
            break;
        node = next;
    }
    // Callers here start counter at zero, so the size drops by the number of nodes removed in this
    // walk.
    store->size -= a->counter;
}

void avl_quill_destroy(void *store, list_destroy_func_t)
{
    avl_quill_t *q = as_quill(store);
    if (!q)
        return;
    avl_destroy(q->tree);
    log_free(q, "avl_quill_destroy");
}

int avl_quill_size(void *store) { return store ? as_quill(store)->size : 0; }

// The size grows only when avl_insert returns a node, so a failed allocation leaves the count
// unchanged.
void avl_quill_insert(void *store, void *item)
{
    avl_quill_t *q = as_quill(store);
    if (avl_insert(q->tree, item))
        q->size++;
}

void *avl_quill_extractfirst(void *store)
{
    avl_quill_t *q = as_quill(store);
    // An empty tree has a NULL min, so there is nothing to extract.
    if (!q->tree || !q->tree->min)
        return NULL;
    q->size--;
    // keep is 1, so the item goes back to the caller instead of to the destroy function.
    return avl_delete(q->tree, q->tree->min, 1);
}

void avl_quill_foreach(void *store, list_foreach_func_t func, void *arg)
{
    if (!func)
        return;
    avl_arg_t a = {};
    a.void_func = func;
    a.arg = arg;
    avl_quill_walk(as_quill(store), &a);
}

void *avl_quill_xsearch(void *store, list_compare_func_t isnode, const void *arg)
{
    avl_arg_t a = {};
    a.compare_func = isnode;
    a.const_arg = arg;
    return walk_first(as_quill(store), &a);
}

void *avl_quill_find(void *store, const void *arg)
{
    // avl_find stops at the first equal node on its path down, which need not be the
    // earliest-inserted equal item.
    avlnode *node = avl_find(as_quill(store)->tree, arg);
    return node ? node->data : NULL;
}

void *avl_quill_extract(void *store, const void *arg)
{
    avl_quill_t *q = as_quill(store);
    avlnode *node = avl_find(q->tree, arg);
    if (!node)
        return NULL;
    q->size--;
    return avl_delete(q->tree, node, 1);
}

void *avl_quill_extractbyfunc(void *store, list_extract_all_func_t func, const void *arg)
{
    avl_arg_t a = {};
    // Removes and returns only the first match in order, or NULL when nothing matches.
    a.flags = AVL_WALK_REMOVE;
    a.compare_func = func;
    a.const_arg = arg;
    return walk_first(as_quill(store), &a);
}

void avl_quill_extract_to_pbuf(void *store, list_extract_all_func_t func, list_info_t *info)
{
    if (!info)
        return;
    avl_arg_t a = {};
    a.flags = AVL_WALK_REMOVE;
    a.compare_func = func;
    a.const_arg = info->arg;
    // Every match is removed and appended to info->dest in ascending order.
    a.list = info->dest;
    avl_quill_walk(as_quill(store), &a);
}
