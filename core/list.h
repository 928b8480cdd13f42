// Thread-safe ordered list with a backend chosen from a per-program registry.
#pragma once

#include "listtype.h"
#include "mutex.h"
#include "cond.h"

struct pbuf_t;
struct avltree;

// Each operation runs through the func_ table below against the store in list; ll_register fills
// every func_ field, and a registrar for any other type has the same job.
struct list_t {
    // Held across several list calls by list_lock and list_unlock, as opposed to the per-call
    // mutex inside nonempty.
    mutex_t permanentlock;                  // caller lock, taken before nonempty's mutex
    klvcond_t nonempty;                     // its mutex guards every list operation
    int isdirty;                            // a wake-up is pending
    // An ll_t for LISTTYPE_LL and an avl_quill_t for LISTTYPE_AVL_QUILL; only the matching func_
    // routines may cast it.
    void *list;                             // the backend's store
    // Passed as the item_destroy argument of func_destroy; ll_destroy falls back to klv_free when
    // it is NULL.
    list_destroy_func_t item_destroy_func;  // NULL: free
    list_func_destroy_t func_destroy;
    list_func_size_t func_size;
    // With the ll backend, an item goes ahead of items that compare equal to it, or to the front
    // when there is no compare function.
    list_func_insert_t func_insert;
    // With the ll backend, an item goes behind items that compare equal to it, or to the back when
    // there is no compare function.
    list_func_insert_t func_insertx;
    list_func_extractfirst_t func_extractfirst;
    list_func_foreach_t func_foreach;
    // Takes a caller's predicate, not the list's compare function; the first item for which it
    // returns non-zero is returned and stays in the list.
    list_func_xsearch_t func_xsearch;
    list_func_find_t func_find;
    // Shares find's signature but unlinks the first item comparing equal to arg and returns it.
    list_func_find_t func_extract;
    list_func_extractbyfunc_t func_extractbyfunc;
    // The backend form takes arg and dest packed into a list_info_t rather than as separate
    // parameters.
    list_func_extract_to_pbuf_t func_extract_to_pbuf;
};

// Registry of backends, built before main and freed at exit.
extern pbuf_t *registrars;
void list_init_registrars();
void list_clear_registrars();
// Binds a registrar to a listtype_t so that list_init can look up the backend for the requested
// type.
void list_add_registrar(listtype_t type, list_registrar_t registrar);
int list_matchregistrar(void *entry, const void *type);

bool list_init(list_t *list, listtype_t type, list_compare_func_t compare, list_destroy_func_t item_destroy);
list_t *list_create(listtype_t type, list_compare_func_t compare, list_destroy_func_t item_destroy);
void list_destroy(list_t *list);
void zuvlist_free(list_t *list);

void list_insert(list_t *list, void *item);
void list_insertx(list_t *list, void *item);
void *list_extractfirst(list_t *list);
void *list_extract(list_t *list, const void *arg);
void *list_extractbyfunc(list_t *list, list_extract_all_func_t func, const void *arg);
void list_extract_to_pbuf(list_t *list, list_extract_all_func_t func, const void *arg, pbuf_t *dest);
void *list_find(list_t *list, const void *arg);
// isnode is used as a match predicate here, not as an ordering.
void *list_search(list_t *list, list_compare_func_t isnode, const void *arg);
void list_foreach(list_t *list, list_foreach_func_t func, void *arg);
int list_size(list_t *list);
void list_wakeup(list_t *list);
void list_setdirty(list_t *list, int flag);
int list_do_wait(list_t *list, int msecs);
int list_timedwait(list_t *list, int msecs);
void *list_timed_extractfirst(list_t *list, int msecs);
int list_lock(list_t *list);
void list_unlock(list_t *list);
void list_unlock_ptr(list_t **list);

// Doubly linked list backend.
struct llnode_t {
    // NULL on the head node; ll_add and ll_remove move ll_t.head when it is NULL.
    llnode_t *prev;
    // NULL on the tail node; ll_add and ll_remove move ll_t.tail when it is NULL.
    llnode_t *next;
    void *data;
};

struct ll_t {
    llnode_t *head;
    llnode_t *tail;
    // Increased only by ll_add and decreased only by ll_remove, so it always matches the number of
    // linked nodes.
    int size;
    // When NULL, ll_find and ll_extract always return NULL, and the two insert routines turn into
    // push-front and push-back.
    list_compare_func_t func;  // may be NULL
};

ll_t *ll_create(list_compare_func_t compare);
void ll_register(list_t *list, list_compare_func_t compare);
// A NULL before appends at the tail.
void ll_add(ll_t *ll, llnode_t *before, llnode_t *node);
void ll_remove(ll_t *ll, llnode_t *node);
void ll_destroy(void *store, list_destroy_func_t item_destroy);
int ll_size(void *store);
void ll_insert(void *store, void *item);
void ll_insertx(void *store, void *item);
void *ll_extractfirst(void *store);
void ll_foreach(void *store, list_foreach_func_t func, void *arg);
void *ll_xsearch(void *store, list_compare_func_t isnode, const void *arg);
void *ll_find(void *store, const void *arg);
void *ll_extract(void *store, const void *arg);
void *ll_extractbyfunc(void *store, list_extract_all_func_t func, const void *arg);
void ll_extract_to_pbuf(void *store, list_extract_all_func_t func, list_info_t *info);

// AVL tree backend.
struct avl_quill_t {
    avltree *tree;
    int size;
};

// Argument of the ordered walk.
struct avl_arg_t {
    // The values are single bits, so both flags can be set at once.
    int flags;                         // AVL_WALK_FIRST, AVL_WALK_REMOVE
    list_extract_all_func_t func;      // predicate with arg
    list_compare_func_t compare_func;  // predicate with const_arg
    list_foreach_func_t void_func;     // visitor
    void *arg;
    const void *const_arg;
    pbuf_t *list;  // collects the matches
    // Counts the items the walk removes.
    int counter;   // number removed
};

enum {
    AVL_WALK_FIRST = 0x01,
    AVL_WALK_REMOVE = 0x02,
};

avl_quill_t *avl_quill_create(list_compare_func_t compare, list_destroy_func_t destroy);
void avl_quill_register(list_t *list, list_compare_func_t compare);
void avl_quill_walk(avl_quill_t *store, avl_arg_t *arg);
void avl_quill_destroy(void *store, list_destroy_func_t item_destroy);
int avl_quill_size(void *store);
void avl_quill_insert(void *store, void *item);
void *avl_quill_extractfirst(void *store);
void avl_quill_foreach(void *store, list_foreach_func_t func, void *arg);
void *avl_quill_xsearch(void *store, list_compare_func_t isnode, const void *arg);
void *avl_quill_find(void *store, const void *arg);
void *avl_quill_extract(void *store, const void *arg);
void *avl_quill_extractbyfunc(void *store, list_extract_all_func_t func, const void *arg);
void avl_quill_extract_to_pbuf(void *store, list_extract_all_func_t func, list_info_t *info);
