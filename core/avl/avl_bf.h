// Height-balanced binary search tree (balance factor per node) with a
// pointer to its smallest node.
#pragma once

#include <cstdint>

typedef int (*avltree_compare_func_t)(const void *a, const void *b);
typedef void (*avltree_destroy_func_t)(void *data);
typedef void (*avltree_print_func_t)(const void *data);
// Visitor of avl_apply: a non-zero result stops the walk.
typedef int (*avltree_apply_func_t)(void *data, void *cookie);

struct avlnode {
    avlnode *left;
    avlnode *right;
    avlnode *parent;
    int8_t bf;  // height(right) - height(left): -1, 0 or +1
    void *data;
};

struct avltree {
    avltree_compare_func_t compare;
    avltree_print_func_t print;
    avltree_destroy_func_t destroy;
    avlnode root;  // dummy: root.left is the real root
    avlnode nil;   // stands for every empty link
    avlnode *min;  // smallest node, NULL before the first insert

    // Every empty link points at nil inside the record.
    avltree() = default;
    avltree(const avltree &) = delete;
    avltree &operator=(const avltree &) = delete;
};

enum avltraversal {
    PREORDER = 0,
    INORDER = 1,
    POSTORDER = 2,
};

avltree *avl_create(avltree_compare_func_t compare, avltree_destroy_func_t destroy);
void avl_destroy(avltree *tree);
avlnode *avl_insert(avltree *tree, void *data);
avlnode *avl_find(avltree *tree, const void *data);
avlnode *avl_successor(avltree *tree, avlnode *node);
void *avl_delete_and_continue(avltree *tree, avlnode *node, int keep, avlnode **next);
void *avl_delete(avltree *tree, avlnode *node, int keep);
int avl_apply(avltree *tree, avlnode *node, avltree_apply_func_t func, void *cookie, avltraversal order);
void avl_print(avltree *tree, avltree_print_func_t print_func);
int avl_check_order(avltree *tree, const void *min, const void *max);
int avl_check_height(avltree *tree);
