// Trie over the bytes of a key buffer; each node holds two pointer arrays.
#pragma once

#include "pbuf.h"

struct vbuf_t;

typedef pbuf_func_free_t tree_func_free_t;

struct tree_t {
    int floor_ix;                // key byte of slot 0 (multiple of 16), -1 while empty
    int trimcounter;             // calls left until the next trim
    pbuf_t children;             // child nodes by key byte - floor_ix
    pbuf_t values;               // values by key byte - floor_ix
    tree_func_free_t func_free;  // release rule for values, inherited by children
};

tree_t *tree_create(tree_func_free_t func_free);
void tree_free(tree_t *tree);
void tree_free_ptr(tree_t **tree);
void tree_clear(tree_t *tree);

int tree_setvalue(tree_t *tree, const vbuf_t *keys, void *value);
void *tree_getvalue(const tree_t *tree, const vbuf_t *keys);
void tree_remove(tree_t *tree, const vbuf_t *keys, int *count);
int tree_removebyfunc(tree_t *tree, pbuf_func_find_rw_t func, void *arg);
void tree_foreach(tree_t *tree, pbuf_func_foreach_t func, void *arg);
int tree_count(tree_t *tree);
pbuf_t *tree_extractbyfunc(tree_t *tree, pbuf_func_find_rw_t func, void *arg);

void tree_trim(tree_t *tree);
void tree_trim_sometimes(tree_t *tree);
