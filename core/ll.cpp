// Doubly linked list backend: ordered by the list's compare function when it
// has one, else a stack (insert) or a queue (insertx).
#include "list.h"

#include "pbuf.h"
#include "vbuftype.h"

namespace {

// The store comes in untyped through the operation table, and this cast holds only for stores made
// by ll_create.
ll_t *as_ll(void *store) { return static_cast<ll_t *>(store); }

llnode_t *new_node(void *item)
{
    llnode_t *node = static_cast<llnode_t *>(log_malloc(sizeof(llnode_t), "ll_insert"));
    node->prev = node->next = NULL;
    node->data = item;
    return node;
}

// Unlinks the node and hands back its item.
void *take(ll_t *ll, llnode_t *node)
{
    // The item is read before ll_remove frees the node, so callers get the data without touching
    // freed memory.
    void *item = node->data;
    ll_remove(ll, node);
    return item;
}

}  // namespace

ll_t *ll_create(list_compare_func_t compare)
{
    // The zeroed allocation leaves head and tail NULL and size 0, which is the empty state every
    // routine below starts from.
    ll_t *ll = static_cast<ll_t *>(log_calloc(1, sizeof(ll_t), "ll_create"));
    ll->func = compare;
    return ll;
}

void ll_register(list_t *list, list_compare_func_t compare)
{
    // The old store in list->list is not freed here, so this runs only on a list_t that has no
    // store yet.
    list->list = ll_create(compare);
    list->func_destroy = ll_destroy;
    list->func_size = ll_size;
    list->func_insert = ll_insert;
    list->func_insertx = ll_insertx;
    list->func_extractfirst = ll_extractfirst;
    list->func_foreach = ll_foreach;
    list->func_xsearch = ll_xsearch;
    list->func_find = ll_find;
    list->func_extract = ll_extract;
    list->func_extractbyfunc = ll_extractbyfunc;
    list->func_extract_to_pbuf = ll_extract_to_pbuf;
}

void ll_add(ll_t *ll, llnode_t *before, llnode_t *node)
{
    // With no anchor the node becomes the new tail; an empty list also gets it as head.
    if (!before) {
        node->prev = ll->tail;
        node->next = NULL;
        if (ll->tail)
            ll->tail->next = node;
        else
            ll->head = node;
        ll->tail = node;
    } else {
        node->next = before;
        node->prev = before->prev;
        // If before was the head, the new node takes its place as head.
        if (before->prev)
            before->prev->next = node;
        else
            ll->head = node;
        before->prev = node;
    }
    ll->size++;
}

void ll_remove(ll_t *ll, llnode_t *node)
{
    // A missing neighbour means the node sat at that end, so the head or tail pointer moves
    // instead.
    if (node->prev)
        node->prev->next = node->next;
    else
        ll->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        ll->tail = node->prev;
    ll->size--;
    // The node is freed here, so anything that needs node->data must read it first, as take does.
    log_free(node, "ll_remove");
}

void ll_destroy(void *store, list_destroy_func_t item_destroy)
{
    ll_t *ll = as_ll(store);
    if (!ll)
        return;
    // Each item is unlinked before it is destroyed, so the list stays consistent while
    // item_destroy runs.
    while (ll->head) {
        void *item = take(ll, ll->head);
        if (item_destroy)
            item_destroy(item);
        else
            klv_free(item);
    }
    log_free(ll, "ll_destroy");
}

int ll_size(void *store) { return store ? as_ll(store)->size : 0; }

void ll_insert(void *store, void *item)
{
    ll_t *ll = as_ll(store);
    llnode_t *before = ll->head;
    // Stops at the first node item does not sort after. For 1,3,3, inserting 3 stops at the first
    // 3 and lands between 1 and 3. With no compare function the loop never runs and the item goes
    // to the front.
    while (before && ll->func && ll->func(item, before->data) > 0)
        before = before->next;
    ll_add(ll, before, new_node(item));
}

void ll_insertx(void *store, void *item)
{
    ll_t *ll = as_ll(store);
    llnode_t *after = ll->tail;
    // Walks back past nodes that sort after item. For 1,3,5, inserting 3 stops at the 3 and lands
    // before 5. With no compare function the item is appended.
    while (after && ll->func && ll->func(item, after->data) < 0)
        after = after->prev;
    // After a node means before its successor; after none means the front.
    ll_add(ll, after ? after->next : ll->head, new_node(item));
}

void *ll_extractfirst(void *store)
{
    ll_t *ll = as_ll(store);
    // An empty list gives NULL, so a stored NULL item cannot be told apart from emptiness.
    return ll->head ? take(ll, ll->head) : NULL;
}

void ll_foreach(void *store, list_foreach_func_t func, void *arg)
{
    if (!func)
        return;
    // func must not unlink the node it is given, because n->next is read after the call.
    for (llnode_t *n = as_ll(store)->head; n; n = n->next)
        func(n->data, arg);
}

void *ll_xsearch(void *store, list_compare_func_t isnode, const void *arg)
{
    if (!isnode)
        return NULL;
    for (llnode_t *n = as_ll(store)->head; n; n = n->next)
        if (isnode(n->data, arg))
            return n->data;
    return NULL;
}

// Without a compare function nothing compares equal.
void *ll_find(void *store, const void *arg)
{
    ll_t *ll = as_ll(store);
    if (!ll->func)
        return NULL;
    // Only the first node comparing equal is returned; the walk stops there.
    for (llnode_t *n = ll->head; n; n = n->next)
        if (ll->func(n->data, arg) == 0)
            return n->data;
    return NULL;
}

void *ll_extract(void *store, const void *arg)
{
    ll_t *ll = as_ll(store);
    if (!ll->func)
        return NULL;
    for (llnode_t *n = ll->head; n; n = n->next)
        if (ll->func(n->data, arg) == 0)
            return take(ll, n);
    return NULL;
}

void *ll_extractbyfunc(void *store, list_extract_all_func_t func, const void *arg)
{
    ll_t *ll = as_ll(store);
    if (!func)
        return NULL;
    // Unlike extract_to_pbuf, only the first match is removed.
    for (llnode_t *n = ll->head; n; n = n->next)
        if (func(n->data, arg))
            return take(ll, n);
    return NULL;
}

void ll_extract_to_pbuf(void *store, list_extract_all_func_t func, list_info_t *info)
{
    ll_t *ll = as_ll(store);
    if (!func || !info)
        return;
    llnode_t *n = ll->head;
    while (n) {
        // next is saved before take frees n, so the walk goes on past removed nodes; every match
        // goes to dest in list order.
        llnode_t *next = n->next;
        if (func(n->data, info->arg))
            pbuf_append(info->dest, take(ll, n));
        n = next;
    }
}
