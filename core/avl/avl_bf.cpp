// Height-balanced binary search tree. Every empty link points at the tree's
// own nil node and the real root hangs at root.left, so rotations and
// unlinking never need a special case for the top of the tree.
#include "avl_bf.h"

#include <cstdio>
#include <new>

#include "vbuftype.h"

namespace {

// The nil and root sentinels hold no items; successor and delete refuse them.
bool is_real(const avltree *tree, const avlnode *node) { return node != &tree->nil && node != &tree->root; }

// Hangs sub where old hung below parent.
void replace_child(avlnode *parent, avlnode *old, avlnode *sub)
{
    // This also works when parent is the root sentinel, since the real root hangs at its left.
    if (parent->left == old)
        parent->left = sub;
    else
        parent->right = sub;
}

// Lifts x's right child y into x's place; x must have a real right child, and the caller sets the
// balance factors afterwards.
void rotate_left(avltree *tree, avlnode *x)
{
    avlnode *y = x->right;
    x->right = y->left;
    // The nil sentinel's parent is never rewritten.
    if (y->left != &tree->nil)
        y->left->parent = x;
    y->parent = x->parent;
    replace_child(x->parent, x, y);
    y->left = x;
    x->parent = y;
}

// Mirror of rotate_left: lifts x's left child into its place.
void rotate_right(avltree *tree, avlnode *x)
{
    avlnode *y = x->left;
    x->left = y->right;
    if (y->right != &tree->nil)
        y->right->parent = x;
    y->parent = x->parent;
    replace_child(x->parent, x, y);
    y->right = x;
    x->parent = y;
}

// After a double rotation: node is the new subtree root, b its old balance.
void update_bf(avlnode *node, int b)
{
    // A balance factor is right height minus left height. In the double cases m's old left subtree
    // ends under the new left child and its old right under the new right child. With b = 1 the
    // left side gets the shorter one, so the left child ends at -1 and the right at 0. With b = 0
    // all three end at 0.
    node->left->bf = b == 1 ? -1 : 0;
    node->right->bf = b == -1 ? 1 : 0;
    node->bf = 0;
}

// p's left side is now two higher than its right. A left child leaning left (-1) needs one right
// rotation and both end balanced; otherwise it leans right, and its right child m is lifted by a
// left then a right rotation. Either way the subtree is back to its height before the insert, so
// the caller stops climbing.
void fix_insert_leftimbalance(avltree *tree, avlnode *p)
{
    avlnode *l = p->left;
    if (l->bf == -1) {
        rotate_right(tree, p);
        p->bf = 0;
        l->bf = 0;
        return;
    }
    avlnode *m = l->right;
    int b = m->bf;
    rotate_left(tree, l);
    rotate_right(tree, p);
    update_bf(m, b);
}

// Mirror of the left case: one left rotation when r leans right (+1), otherwise a right then a
// left rotation around m.
void fix_insert_rightimbalance(avltree *tree, avlnode *p)
{
    avlnode *r = p->right;
    if (r->bf == 1) {
        rotate_left(tree, p);
        p->bf = 0;
        r->bf = 0;
        return;
    }
    avlnode *m = r->left;
    int b = m->bf;
    rotate_right(tree, r);
    rotate_left(tree, p);
    update_bf(m, b);
}

// Both return the new subtree root.
avlnode *fix_delete_rightimbalance(avltree *tree, avlnode *p)
{
    // p's left side has shrunk, so p is two higher on the right. With r balanced, one rotation
    // restores balance without lowering the subtree: r ends at -1 and p at +1.
    avlnode *r = p->right;
    if (r->bf == 0) {
        rotate_left(tree, p);
        r->bf = -1;
        p->bf = 1;
        return r;
    }
    // With r leaning right, one rotation balances both, but the subtree ends one lower than
    // before.
    if (r->bf == 1) {
        rotate_left(tree, p);
        r->bf = 0;
        p->bf = 0;
        return r;
    }
    // With r leaning left, m is lifted by two rotations, and the subtree also ends one lower.
    avlnode *m = r->left;
    int b = m->bf;
    rotate_right(tree, r);
    rotate_left(tree, p);
    update_bf(m, b);
    return m;
}

avlnode *fix_delete_leftimbalance(avltree *tree, avlnode *p)
{
    avlnode *l = p->left;
    // Mirror of the right case: a balanced l leaves l at +1 and p at -1, and the height is kept.
    if (l->bf == 0) {
        rotate_right(tree, p);
        l->bf = 1;
        p->bf = -1;
        return l;
    }
    if (l->bf == -1) {
        rotate_right(tree, p);
        l->bf = 0;
        p->bf = 0;
        return l;
    }
    avlnode *m = l->right;
    int b = m->bf;
    rotate_left(tree, l);
    rotate_right(tree, p);
    update_bf(m, b);
    return m;
}

// Post-order, so the children are freed before their parent; each item goes to the destroy
// function when one is set.
void destroy_subtree(avltree *tree, avlnode *node)
{
    if (node == &tree->nil)
        return;
    destroy_subtree(tree, node->left);
    destroy_subtree(tree, node->right);
    if (tree->destroy)
        tree->destroy(node->data);
    log_free(node, "avl_destroy");
}

// Visits nodes in the chosen order and stops at the first nonzero return, which is passed back up
// unchanged; 0 means every call returned 0.
int apply_subtree(avltree *tree, avlnode *node, avltree_apply_func_t func, void *cookie, avltraversal order)
{
    if (node == &tree->nil)
        return 0;
    int rc;
    if (order == PREORDER && (rc = func(node->data, cookie)) != 0)
        return rc;
    if ((rc = apply_subtree(tree, node->left, func, cookie, order)) != 0)
        return rc;
    if (order == INORDER && (rc = func(node->data, cookie)) != 0)
        return rc;
    if ((rc = apply_subtree(tree, node->right, func, cookie, order)) != 0)
        return rc;
    if (order == POSTORDER && (rc = func(node->data, cookie)) != 0)
        return rc;
    return 0;
}

// nil counts as 0, so a lone node has height 1.
int subtree_height(const avltree *tree, const avlnode *node)
{
    if (node == &tree->nil)
        return 0;
    int l = subtree_height(tree, node->left);
    int r = subtree_height(tree, node->right);
    return 1 + (l > r ? l : r);
}

// Prints the right subtree first, so the tree appears on its side with larger items above. Each
// level is indented eight more spaces and shows its signed balance factor.
void print_subtree(avltree *tree, avlnode *node, int depth, const char *label, avltree_print_func_t print_func)
{
    if (node == &tree->nil)
        return;
    print_subtree(tree, node->right, depth + 1, "R", print_func);
    printf("%*s%s: ", depth * 8, "", label);
    if (print_func)
        print_func(node->data);
    printf(" (%s%d)\n", node->bf >= 0 ? "+" : "", node->bf);
    print_subtree(tree, node->left, depth + 1, "L", print_func);
}

// Items of the subtree lie within [min, max]; a NULL bound is open.
int check_order(avltree *tree, avlnode *node, const void *min, const void *max)
{
    if (node == &tree->nil)
        return 1;
    if (min && tree->compare(node->data, min) < 0)
        return 0;
    if (max && tree->compare(node->data, max) > 0)
        return 0;
    // Each left subtree is bounded above by its parent's item and each right subtree below by it.
    // The bounds are inclusive, so equal items on either side pass.
    return check_order(tree, node->left, min, node->data) && check_order(tree, node->right, node->data, max);
}

// The subtree's height, or -1 when a balance factor is wrong.
int check_height(avltree *tree, avlnode *node)
{
    if (node == &tree->nil)
        return 0;
    int l = check_height(tree, node->left);
    if (l < 0)
        return -1;
    int r = check_height(tree, node->right);
    if (r < 0)
        return -1;
    // Besides matching the real heights, a factor outside -1..1 fails the subtree.
    if (node->bf != r - l || node->bf < -1 || node->bf > 1)
        return -1;
    return 1 + (l > r ? l : r);
}

}  // namespace

avltree *avl_create(avltree_compare_func_t compare, avltree_destroy_func_t destroy)
{
    // Placement new builds the tree in the zeroed memory, and avl_destroy runs the destructor
    // before freeing it.
    void *mem = log_calloc(1, sizeof(avltree), "avl_create");
    if (!mem)
        return NULL;
    avltree *tree = new (mem) avltree();
    tree->compare = compare;
    tree->print = NULL;
    tree->destroy = destroy;
    // Both sentinels point every link at nil; root.left equal to nil means the tree is empty.
    avlnode *const fixed[] = {&tree->root, &tree->nil};
    for (avlnode *n : fixed) {
        n->left = n->right = n->parent = &tree->nil;
        n->bf = 0;
        n->data = NULL;
    }
    tree->min = NULL;
    return tree;
}

void avl_destroy(avltree *tree)
{
    if (!tree)
        return;
    // Frees every node and item before the tree itself.
    destroy_subtree(tree, tree->root.left);
    tree->~avltree();
    log_free(tree, "avl_destroy");
}

avlnode *avl_insert(avltree *tree, void *data)
{
    if (!tree)
        return NULL;
    // On the way down, a strictly smaller item goes left and an equal or greater one goes right,
    // so a new item lands after every equal item in order.
    avlnode *parent = &tree->root;
    avlnode *cur = tree->root.left;
    bool left = true;
    while (cur != &tree->nil) {
        parent = cur;
        left = tree->compare(data, cur->data) < 0;
        cur = left ? cur->left : cur->right;
    }
    avlnode *node = static_cast<avlnode *>(log_malloc(sizeof(avlnode), "avl_insert"));
    // On allocation failure nothing has been linked and the tree is unchanged.
    if (!node)
        return NULL;
    node->left = node->right = &tree->nil;
    node->parent = parent;
    node->bf = 0;
    node->data = data;
    if (left)
        parent->left = node;
    else
        parent->right = node;
    // The strict comparison keeps an equal new item from replacing min, which stays the first of
    // the smallest items in order.
    if (!tree->min || tree->compare(data, tree->min->data) < 0)
        tree->min = node;

    // Climbs from the new leaf fixing balance factors. A parent that leaned away is now balanced
    // and the climb stops; a parent that leaned toward the new node is rebalanced and the climb
    // stops; a balanced parent now leans and its subtree grew, so the climb goes on. Inserting 1,
    // 2, 3: at 3, node 2 becomes +1, node 1 is already +1, and a left rotation lifts 2 to the top.
    avlnode *child = node;
    for (avlnode *p = node->parent; p != &tree->root; child = p, p = p->parent) {
        if (child == p->left) {
            if (p->bf == 1) {
                p->bf = 0;
                break;
            }
            if (p->bf == -1) {
                fix_insert_leftimbalance(tree, p);
                break;
            }
            p->bf = -1;
        } else {
            if (p->bf == -1) {
                p->bf = 0;
                break;
            }
            if (p->bf == 1) {
                fix_insert_rightimbalance(tree, p);
                break;
            }
            p->bf = 1;
        }
    }
    return node;
}

avlnode *avl_find(avltree *tree, const void *data)
{
    if (!tree)
        return NULL;
    avlnode *cur = tree->root.left;
    while (cur != &tree->nil) {
        // Returns the first equal node met on the path down.
        int c = tree->compare(data, cur->data);
        if (c == 0)
            return cur;
        cur = c < 0 ? cur->left : cur->right;
    }
    return NULL;
}

// The in-order successor is the leftmost node of the right subtree, or else the first ancestor
// reached from its left side.
avlnode *avl_successor(avltree *tree, avlnode *node)
{
    if (!tree || !node || !is_real(tree, node))
        return NULL;
    if (node->right != &tree->nil) {
        node = node->right;
        while (node->left != &tree->nil)
            node = node->left;
        return node;
    }
    avlnode *p = node->parent;
    while (p != &tree->root && node == p->right) {
        node = p;
        p = p->parent;
    }
    // Reaching the root sentinel means node held the largest item.
    return p == &tree->root ? NULL : p;
}

void *avl_delete_and_continue(avltree *tree, avlnode *node, int keep, avlnode **next)
{
    if (!tree || !node || !is_real(tree, node))
        return NULL;
    void *data = node->data;
    avlnode *victim;
    // With at most one child, the node itself is unlinked and its successor is found before it is
    // freed. The minimum never has a left child, so only this branch can remove min.
    if (node->left == &tree->nil || node->right == &tree->nil) {
        victim = node;
        avlnode *succ = avl_successor(tree, node);
        if (tree->min == node)
            tree->min = succ;
        if (next)
            *next = succ;
    } else {
        // The successor's node goes instead; this node keeps its place and
        // now holds the successor's item, so a walk continues right here.
        victim = node->right;
        while (victim->left != &tree->nil)
            victim = victim->left;
        node->data = victim->data;
        if (next)
            *next = node;
    }

    // The victim has at most one real child, which takes its place under p; with none, nil does.
    avlnode *p = victim->parent;
    avlnode *child = victim->left != &tree->nil ? victim->left : victim->right;
    // from_left has to be read before replace_child changes p's links.
    bool from_left = p->left == victim;
    replace_child(p, victim, child);
    if (child != &tree->nil)
        child->parent = p;
    log_free(victim, "avl_delete_and_continue");

    // p's subtree on the from_left side is one lower now.
    while (p != &tree->root) {
        // gp and p's side are read before any rotation moves p down; the subtree root that
        // replaces p hangs from gp on that same side.
        avlnode *gp = p->parent;
        bool p_left = gp->left == p;
        if (from_left) {
            // A balanced parent now leans the other way, and its height is unchanged, so the climb
            // stops.
            if (p->bf == 0) {
                p->bf = 1;
                break;
            }
            if (p->bf == 1) {
                // A new subtree root at -1 comes only from the case that kept the height, so the
                // climb stops; otherwise the subtree is one lower and the climb goes on.
                if (fix_delete_rightimbalance(tree, p)->bf == -1)
                    break;
            } else {
                // p leaned toward the shrunken side, so it is now balanced but one lower, and the
                // climb goes on.
                p->bf = 0;
            }
        } else {
            if (p->bf == 0) {
                p->bf = -1;
                break;
            }
            if (p->bf == -1) {
                if (fix_delete_leftimbalance(tree, p)->bf == 1)
                    break;
            } else {
                p->bf = 0;
            }
        }
        from_left = p_left;
        p = gp;
    }

    // With keep set, the item goes to the caller; otherwise it goes to the destroy function and
    // NULL is returned.
    if (keep)
        return data;
    if (tree->destroy)
        tree->destroy(data);
    return NULL;
}

void *avl_delete(avltree *tree, avlnode *node, int keep) { return avl_delete_and_continue(tree, node, keep, NULL); }

int avl_apply(avltree *tree, avlnode *node, avltree_apply_func_t func, void *cookie, avltraversal order)
{
    if (!tree || !func)
        return 0;
    // A NULL node means the whole tree.
    return apply_subtree(tree, node ? node : tree->root.left, func, cookie, order);
}

void avl_print(avltree *tree, avltree_print_func_t print_func)
{
    if (!tree)
        return;
    printf("\n--\n");
    // An explicit print function takes precedence over the tree's own, which avl_create leaves
    // NULL.
    print_subtree(tree, tree->root.left, 0, "T", print_func ? print_func : tree->print);
    printf("\nheight = %d\n", subtree_height(tree, tree->root.left));
}

int avl_check_order(avltree *tree, const void *min, const void *max)
{
    if (!tree)
        return 1;
    return check_order(tree, tree->root.left, min, max);
}

int avl_check_height(avltree *tree)
{
    if (!tree)
        return 1;
    // Only the sign matters: -1 from any subtree means some factor is wrong.
    return check_height(tree, tree->root.left) >= 0;
}
