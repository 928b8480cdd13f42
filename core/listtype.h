// Types shared by the list front end and its backends.
#pragma once

struct pbuf_t;
struct list_t;

enum listtype_t {
    LISTTYPE_LL = 0,
    LISTTYPE_AVL_QUILL = 1,
};

// An order (negative, 0, positive) for insert, find and extract; a predicate
// (non-zero = match) for search.
typedef int (*list_compare_func_t)(const void *item, const void *arg);
typedef void (*list_destroy_func_t)(void *item);
typedef void (*list_foreach_func_t)(void *item, void *arg);
// Non-zero = take the item.
typedef int (*list_extract_all_func_t)(const void *item, const void *arg);
// Creates the backend store in list and fills its operation table.
typedef void (*list_registrar_t)(list_t *list, list_compare_func_t compare);

// Argument of the extract-to-array operation.
struct list_info_t {
    const void *arg;
    pbuf_t *dest;
};

// Backend operations; the store always comes first.
typedef void (*list_func_destroy_t)(void *store, list_destroy_func_t item_destroy);
typedef int (*list_func_size_t)(void *store);
typedef void (*list_func_insert_t)(void *store, void *item);
typedef void *(*list_func_extractfirst_t)(void *store);
typedef void (*list_func_foreach_t)(void *store, list_foreach_func_t func, void *arg);
typedef void *(*list_func_xsearch_t)(void *store, list_compare_func_t isnode, const void *arg);
typedef void *(*list_func_find_t)(void *store, const void *arg);
typedef void *(*list_func_extractbyfunc_t)(void *store, list_extract_all_func_t func, const void *arg);
typedef void (*list_func_extract_to_pbuf_t)(void *store, list_extract_all_func_t func, list_info_t *info);

struct list_registrarentry_t {
    listtype_t type;
    list_registrar_t registrar;
};
