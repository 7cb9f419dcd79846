/*
 * zefra/rbtree.h - a red-black tree of caller-owned keys (pointers to double)
 * under a caller-supplied comparison, duplicates allowed.
 */
#ifndef ZEFRA_RBTREE_H
#define ZEFRA_RBTREE_H

#include <stddef.h>
#include <zefra.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef double *zefra_rb_key;
typedef int (*zefra_rb_compare)(zefra_rb_key k1, zefra_rb_key k2);

typedef enum { ZEFRA_RB_RED = 0, ZEFRA_RB_BLACK = 1 } zefra_rb_color;

typedef struct zefra_rb_node_s {
    struct zefra_rb_node_s *p, *r, *l; /* parent, right and left child */
    zefra_rb_key k;                    /* the key */
    int c;                             /* color: ZEFRA_RB_RED or ZEFRA_RB_BLACK */
} zefra_rb_node;

typedef struct {
    zefra_rb_compare compare;
    zefra_rb_node *root;
    int N; /* number of nodes */
} zefra_rb_tree;

/* The shared, read-only sentinel: absent children, parents and empty roots. */
ZEFRA_EXPORT extern zefra_rb_node nil;

/* Starts an empty tree ordered by compare. */
ZEFRA_EXPORT void zefra_rb_tree_init(zefra_rb_tree *t, zefra_rb_compare compare);
/* Frees every node (not the keys). */
ZEFRA_EXPORT void zefra_rb_tree_destroy(zefra_rb_tree *t);
/* Frees every key with free(), then every node. */
ZEFRA_EXPORT void zefra_rb_tree_destroy_with_keys(zefra_rb_tree *t);
/* Inserts k before the keys equal to it; returns its node, or null when out of memory. */
ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_insert(zefra_rb_tree *t, zefra_rb_key k);
/* 1 when the sentinel and every tree invariant hold. */
ZEFRA_EXPORT int zefra_rb_tree_check(zefra_rb_tree *t);
/* A node whose key compares equal to k, or null. */
ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_find(zefra_rb_tree *t, zefra_rb_key k);
/* The node with the largest key <= k, or null. */
ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_find_le(zefra_rb_tree *t, zefra_rb_key k);
/* The node with the largest key < k, or null. */
ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_find_lt(zefra_rb_tree *t, zefra_rb_key k);
/* The node with the smallest key > k, or null. */
ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_find_gt(zefra_rb_tree *t, zefra_rb_key k);
/* The leftmost node, or null. */
ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_min(zefra_rb_tree *t);
/* The rightmost node, or null. */
ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_max(zefra_rb_tree *t);
/* The next node in key order, or null. */
ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_succ(zefra_rb_node *n);
/* The previous node in key order, or null. */
ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_pred(zefra_rb_node *n);
/* Removes the key of z; returns the unlinked node holding it (not always z). */
ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_remove(zefra_rb_tree *t, zefra_rb_node *z);
/* Moves the node of a key whose value changed; returns the node to use from now on. */
ZEFRA_EXPORT zefra_rb_node *zefra_rb_tree_resort(zefra_rb_tree *t, zefra_rb_node *n);
/* Adds kshift doubles to every key pointer (after the keyed array moved). */
ZEFRA_EXPORT void zefra_rb_tree_shift_keys(zefra_rb_tree *t, ptrdiff_t kshift);

#ifdef __cplusplus
}
#endif

#endif /* ZEFRA_RBTREE_H */
