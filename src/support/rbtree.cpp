// Red-black tree of caller-owned keys under a caller-supplied comparison.
//
// Every tree shares one sentinel node, `nil`, as its absent child, absent
// parent and empty root. The sentinel is never written: removal tracks the
// parent of the removal point in a local variable instead of parking it in
// nil.p, so any number of trees (on any number of threads) can share it.
//
// Duplicates are allowed; a new key is placed before the keys that compare
// equal to it. Removing a node with two children moves its in-order
// predecessor's key into it and unlinks the predecessor's node, which then
// carries the removed key back to the caller.

#include <zefra/rbtree.h>

#include <cstdlib>

ZEFRA_EXPORT zefra_rb_node nil = {&nil, &nil, &nil, nullptr, ZEFRA_RB_BLACK};

namespace {

constexpr int RED = ZEFRA_RB_RED;
constexpr int BLACK = ZEFRA_RB_BLACK;

bool is_nil(const zefra_rb_node *n) { return n == &nil; }
bool is_red(const zefra_rb_node *n) { return n->c == RED; }
bool is_black(const zefra_rb_node *n) { return n->c == BLACK; }

// ---------------------------------------------------------------------------
// Rotations. Only a non-nil moved subtree gets its parent link updated, and
// the root is replaced when the rotated node had no parent.

void replace_child(zefra_rb_tree *t, zefra_rb_node *parent, zefra_rb_node *old_child,
                   zefra_rb_node *new_child) {
    if (is_nil(parent))
        t->root = new_child;
    else if (parent->l == old_child)
        parent->l = new_child;
    else
        parent->r = new_child;
}

// x's right child y takes x's place; x becomes y's left child.
void rotate_left(zefra_rb_tree *t, zefra_rb_node *x) {
    zefra_rb_node *y = x->r;
    x->r = y->l;
    if (!is_nil(y->l))
        y->l->p = x;
    y->p = x->p;
    replace_child(t, x->p, x, y);
    y->l = x;
    x->p = y;
}

// x's left child y takes x's place; x becomes y's right child.
void rotate_right(zefra_rb_tree *t, zefra_rb_node *x) {
    zefra_rb_node *y = x->l;
    x->l = y->r;
    if (!is_nil(y->r))
        y->r->p = x;
    y->p = x->p;
    replace_child(t, x->p, x, y);
    y->r = x;
    x->p = y;
}

// ---------------------------------------------------------------------------
// Insertion

// Bottom-up repair after attaching the RED node z below a RED parent.
void repair_after_insert(zefra_rb_tree *t, zefra_rb_node *z) {
    while (is_red(z->p)) {
        zefra_rb_node *parent = z->p;
        zefra_rb_node *grand = parent->p;
        const bool parent_is_left = (parent == grand->l);
        zefra_rb_node *uncle = parent_is_left ? grand->r : grand->l;

        if (is_red(uncle)) {
            parent->c = BLACK;
            uncle->c = BLACK;
            if (grand == t->root)
                return; // the root stays BLACK
            grand->c = RED;
            if (is_black(grand->p))
                return;
            z = grand;
            continue;
        }

        // BLACK uncle: at most two rotations finish the repair.
        if (parent_is_left) {
            if (z == parent->r) { // inner grandchild: turn it outward first
                rotate_left(t, parent);
                z = parent;
                parent = z->p;
            }
            parent->c = BLACK;
            grand->c = RED;
            rotate_right(t, grand);
        } else {
            if (z == parent->l) {
                rotate_right(t, parent);
                z = parent;
                parent = z->p;
            }
            parent->c = BLACK;
            grand->c = RED;
            rotate_left(t, grand);
        }
        return;
    }
}

// Links the node z (whose key is set) into t.
void insert_node(zefra_rb_tree *t, zefra_rb_node *z) {
    z->c = RED;
    z->l = z->r = z->p = &nil;
    t->N += 1;

    if (is_nil(t->root)) {
        z->c = BLACK;
        t->root = z;
        return;
    }

    // Go left on ties, so z lands before every key equal to it.
    zefra_rb_node *parent = &nil;
    zefra_rb_node *node = t->root;
    bool go_left = true;
    while (!is_nil(node)) {
        parent = node;
        go_left = t->compare(z->k, node->k) <= 0;
        node = go_left ? node->l : node->r;
    }
    if (go_left)
        parent->l = z;
    else
        parent->r = z;
    z->p = parent;

    if (is_red(parent))
        repair_after_insert(t, z);
    t->root->c = BLACK;
}

// ---------------------------------------------------------------------------
// Removal

// Double-black repair upward from x, a child of `parent` (on its left when
// x_is_left). x may be the sentinel, which is why its parent is passed in
// and never read from x->p.
void repair_after_remove(zefra_rb_tree *t, zefra_rb_node *x, zefra_rb_node *parent,
                         bool x_is_left) {
    while (x != t->root && is_black(x)) {
        if (x_is_left) {
            zefra_rb_node *sibling = parent->r;
            if (is_red(sibling)) {
                sibling->c = BLACK;
                parent->c = RED;
                rotate_left(t, parent);
                sibling = parent->r;
            }
            if (is_black(sibling->l) && is_black(sibling->r)) {
                sibling->c = RED;
                if (is_red(parent)) {
                    parent->c = BLACK;
                    return;
                }
                x = parent;
                parent = x->p;
                x_is_left = !is_nil(parent) && x == parent->l;
                continue;
            }
            if (is_black(sibling->r)) { // inner RED child: turn it outward
                sibling->l->c = BLACK;
                sibling->c = RED;
                rotate_right(t, sibling);
                sibling = parent->r;
            }
            sibling->c = parent->c;
            parent->c = BLACK;
            sibling->r->c = BLACK;
            rotate_left(t, parent);
            return;
        } else {
            zefra_rb_node *sibling = parent->l;
            if (is_red(sibling)) {
                sibling->c = BLACK;
                parent->c = RED;
                rotate_right(t, parent);
                sibling = parent->l;
            }
            if (is_black(sibling->l) && is_black(sibling->r)) {
                sibling->c = RED;
                if (is_red(parent)) {
                    parent->c = BLACK;
                    return;
                }
                x = parent;
                parent = x->p;
                x_is_left = !is_nil(parent) && x == parent->l;
                continue;
            }
            if (is_black(sibling->l)) {
                sibling->r->c = BLACK;
                sibling->c = RED;
                rotate_left(t, sibling);
                sibling = parent->l;
            }
            sibling->c = parent->c;
            parent->c = BLACK;
            sibling->l->c = BLACK;
            rotate_right(t, parent);
            return;
        }
    }
    // x is the root or RED here; the sentinel is BLACK already.
    if (!is_nil(x))
        x->c = BLACK;
}

zefra_rb_node *rightmost(zefra_rb_node *n) {
    while (!is_nil(n->r))
        n = n->r;
    return n;
}

zefra_rb_node *leftmost(zefra_rb_node *n) {
    while (!is_nil(n->l))
        n = n->l;
    return n;
}

// ---------------------------------------------------------------------------
// Bound searches, recursive from the root, comparing compare(node.k, k).

zefra_rb_node *find_le(zefra_rb_compare compare, zefra_rb_node *node, zefra_rb_key k) {
    while (!is_nil(node) && compare(node->k, k) > 0)
        node = node->l;
    if (is_nil(node))
        return nullptr;
    zefra_rb_node *r = find_le(compare, node->r, k);
    return r ? r : node;
}

zefra_rb_node *find_lt(zefra_rb_compare compare, zefra_rb_node *node, zefra_rb_key k) {
    while (!is_nil(node) && compare(node->k, k) >= 0)
        node = node->l;
    if (is_nil(node))
        return nullptr;
    zefra_rb_node *r = find_lt(compare, node->r, k);
    return r ? r : node;
}

zefra_rb_node *find_gt(zefra_rb_compare compare, zefra_rb_node *node, zefra_rb_key k) {
    while (!is_nil(node) && compare(node->k, k) <= 0)
        node = node->r;
    if (is_nil(node))
        return nullptr;
    zefra_rb_node *r = find_gt(compare, node->l, k);
    return r ? r : node;
}

// ---------------------------------------------------------------------------
// Whole-tree walks

// Each node after both of its subtrees, left subtree first.
void free_nodes(zefra_rb_node *n) {
    if (is_nil(n))
        return;
    free_nodes(n->l);
    free_nodes(n->r);
    std::free(n);
}

// In key order.
void free_keys(zefra_rb_node *n) {
    if (is_nil(n))
        return;
    free_keys(n->l);
    std::free(n->k);
    n->k = nullptr;
    free_keys(n->r);
}

// Each node before its left subtree, then on to its right subtree.
void shift_keys(zefra_rb_node *n, ptrdiff_t kshift) {
    while (!is_nil(n)) {
        n->k += kshift;
        shift_keys(n->l, kshift);
        n = n->r;
    }
}

constexpr int INVALID_SUBTREE = -1;

// Black height of the subtree at n (nil has 0), or INVALID_SUBTREE.
int checked_black_height(zefra_rb_compare compare, const zefra_rb_node *n) {
    if (is_nil(n))
        return 0;
    if (!is_nil(n->r) && (n->r->p != n || compare(n->r->k, n->k) < 0))
        return INVALID_SUBTREE;
    if (!is_nil(n->l) && (n->l->p != n || compare(n->l->k, n->k) > 0))
        return INVALID_SUBTREE;
    if (is_red(n) && (is_red(n->r) || is_red(n->l)))
        return INVALID_SUBTREE;
    const int right = checked_black_height(compare, n->r);
    if (right == INVALID_SUBTREE)
        return INVALID_SUBTREE;
    const int left = checked_black_height(compare, n->l);
    if (left == INVALID_SUBTREE || left != right)
        return INVALID_SUBTREE;
    return left + (is_black(n) ? 1 : 0);
}

} // namespace

// ---------------------------------------------------------------------------
// Public operations

ZEFRA_EXPORT void zefra_rb_tree_init(zefra_rb_tree *t, zefra_rb_compare compare) {
    t->compare = compare;
    t->root = &nil;
    t->N = 0;
}

ZEFRA_EXPORT void zefra_rb_tree_destroy(zefra_rb_tree *t) {
    free_nodes(t->root);
    t->root = &nil;
}

ZEFRA_EXPORT void zefra_rb_tree_destroy_with_keys(zefra_rb_tree *t) {
    free_keys(t->root);
    zefra_rb_tree_destroy(t);
}

ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_insert(zefra_rb_tree *t, zefra_rb_key k) {
    auto *z = static_cast<zefra_rb_node *>(std::malloc(sizeof(zefra_rb_node)));
    if (!z)
        return nullptr;
    z->k = k;
    insert_node(t, z);
    return z;
}

ZEFRA_EXPORT int zefra_rb_tree_check(zefra_rb_tree *t) {
    if (nil.p != &nil || nil.r != &nil || nil.l != &nil || nil.c != BLACK)
        return 0;
    if (is_nil(t->root))
        return 1;
    if (!is_black(t->root))
        return 0;
    return checked_black_height(t->compare, t->root) != INVALID_SUBTREE;
}

ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_find(zefra_rb_tree *t, zefra_rb_key k) {
    zefra_rb_node *node = t->root;
    while (!is_nil(node)) {
        const int c = t->compare(k, node->k);
        if (c == 0)
            return node;
        node = c > 0 ? node->r : node->l;
    }
    return nullptr;
}

ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_find_le(zefra_rb_tree *t, zefra_rb_key k) {
    return find_le(t->compare, t->root, k);
}

ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_find_lt(zefra_rb_tree *t, zefra_rb_key k) {
    return find_lt(t->compare, t->root, k);
}

ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_find_gt(zefra_rb_tree *t, zefra_rb_key k) {
    return find_gt(t->compare, t->root, k);
}

ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_min(zefra_rb_tree *t) {
    return is_nil(t->root) ? nullptr : leftmost(t->root);
}

ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_max(zefra_rb_tree *t) {
    return is_nil(t->root) ? nullptr : rightmost(t->root);
}

ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_succ(zefra_rb_node *n) {
    if (!n || is_nil(n))
        return nullptr;
    if (!is_nil(n->r))
        return leftmost(n->r);
    zefra_rb_node *p = n->p;
    while (!is_nil(p) && n == p->r) {
        n = p;
        p = p->p;
    }
    return is_nil(p) ? nullptr : p;
}

ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_pred(zefra_rb_node *n) {
    if (!n || is_nil(n))
        return nullptr;
    if (!is_nil(n->l))
        return rightmost(n->l);
    zefra_rb_node *p = n->p;
    while (!is_nil(p) && n == p->l) {
        n = p;
        p = p->p;
    }
    return is_nil(p) ? nullptr : p;
}

ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_remove(zefra_rb_tree *t, zefra_rb_node *z) {
    const zefra_rb_key removed_key = z->k;

    // y is the node to unlink: z itself, or z's in-order predecessor, whose
    // key then moves into z.
    zefra_rb_node *y = z;
    if (!is_nil(z->l) && !is_nil(z->r)) {
        y = rightmost(z->l);
        z->k = y->k;
    }

    zefra_rb_node *x = !is_nil(y->l) ? y->l : y->r;
    zefra_rb_node *parent = y->p;
    const bool x_is_left = !is_nil(parent) && y == parent->l;
    replace_child(t, parent, y, x);
    if (!is_nil(x))
        x->p = parent;

    if (is_black(y)) {
        if (is_red(x))
            x->c = BLACK;
        else
            repair_after_remove(t, x, parent, x_is_left);
    }

    y->k = removed_key;
    y->p = y->l = y->r = &nil;
    t->N -= 1;
    return y;
}

ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_resort(zefra_rb_tree *t, zefra_rb_node *n) {
    zefra_rb_node *unlinked = zefra_rb_tree_remove(t, n);
    insert_node(t, unlinked);
    return unlinked;
}

ZEFRA_EXPORT void zefra_rb_tree_shift_keys(zefra_rb_tree *t, ptrdiff_t kshift) {
    shift_keys(t->root, kshift);
}
