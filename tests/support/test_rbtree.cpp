/*
 * Drives a red-black tree of pointers to doubles through insertion, removal, re-sorting, key
 * shifting and destruction, and compares the outcome with hand-written orders or with a
 * std::multiset. The fixture sets up an empty tree before a test and destroys it afterwards, so
 * its tests free only the nodes they have removed themselves. Changes to the tree are followed by
 * zefra_rb_tree_check, expected to give 1 for a valid tree and 0 for a damaged one. Node pointers
 * kept across a removal or a resort need care, because a key can end up in a different node.
 */
#include <zefra/rbtree.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// Orders by the values pointed to, not by address, so two separate doubles holding the same value
// are duplicates. A NaN would compare equal to everything, as both tests fail, so keys must be
// ordinary numbers.
int compare_values(zefra_rb_key k1, zefra_rb_key k2) {
    return *k1 < *k2 ? -1 : (*k1 > *k2 ? 1 : 0);
}

// A tree over caller-owned doubles; the tree and its nodes go away with it.
class RbTreeTest : public ::testing::Test {
protected:
    void SetUp() override { zefra_rb_tree_init(&t, compare_values); }
    void TearDown() override { zefra_rb_tree_destroy(&t); }

    // Checks the whole tree after the insertion, so a failure points at the key that caused it.
    // The node must hold the pointer k itself, which is why the double behind it has to outlive
    // its stay in the tree.
    zefra_rb_node *insert_checked(double *k) {
        zefra_rb_node *n = zefra_rb_tree_insert(&t, k);
        EXPECT_NE(n, nullptr);
        EXPECT_EQ(n->k, k);
        EXPECT_EQ(zefra_rb_tree_check(&t), 1);
        return n;
    }

    // Keys in walk order from min with succ; the backward walk must mirror it.
    std::vector<double *> walk() {
        // Pointers rather than values are collected, so that tests can tell equal keys apart.
        std::vector<double *> keys;
        for (zefra_rb_node *n = zefra_rb_tree_min(&t); n; n = zefra_rb_tree_succ(n))
            keys.push_back(n->k);
        std::vector<double *> back;
        // Inserting at the front turns the descending visit into ascending order, so the two
        // vectors can be compared directly.
        for (zefra_rb_node *n = zefra_rb_tree_max(&t); n; n = zefra_rb_tree_pred(n))
            back.insert(back.begin(), n->k);
        EXPECT_EQ(keys, back);
        return keys;
    }

    std::vector<double> walk_values() {
        std::vector<double> v;
        for (double *k : walk())
            v.push_back(*k);
        return v;
    }

    zefra_rb_tree t;
};

// The one sentinel serves as missing child and empty root for the trees here, so a stray change to
// it would carry over into later operations. It must stay black, keyless and linked to itself.
bool sentinel_intact() {
    return nil.p == &nil && nil.l == &nil && nil.r == &nil && nil.c == ZEFRA_RB_BLACK &&
           nil.k == nullptr;
}

// Two notions of "nothing" meet here: inside the tree it is &nil, while the search and walk
// functions report it as a null pointer. succ and pred also take null and hand it back.
TEST_F(RbTreeTest, EmptyTreeHasNoNodes) {
    double probe = 1.0;
    EXPECT_EQ(t.root, &nil);
    EXPECT_EQ(t.N, 0);
    EXPECT_EQ(zefra_rb_tree_check(&t), 1);
    EXPECT_EQ(zefra_rb_tree_min(&t), nullptr);
    EXPECT_EQ(zefra_rb_tree_max(&t), nullptr);
    EXPECT_EQ(zefra_rb_tree_find(&t, &probe), nullptr);
    EXPECT_EQ(zefra_rb_tree_find_le(&t, &probe), nullptr);
    EXPECT_EQ(zefra_rb_tree_find_lt(&t, &probe), nullptr);
    EXPECT_EQ(zefra_rb_tree_find_gt(&t, &probe), nullptr);
    EXPECT_EQ(zefra_rb_tree_succ(nullptr), nullptr);
    EXPECT_EQ(zefra_rb_tree_pred(nullptr), nullptr);
}

// Keys 3, 1, 2, 2, 5: a later duplicate sorts before the earlier one.
TEST_F(RbTreeTest, WalkAndBoundSearchesWithDuplicates) {
    double v[] = {3, 1, 2, 2, 5};
    for (double &x : v)
        insert_checked(&x);
    EXPECT_EQ(t.N, 5);
    EXPECT_EQ(walk(), (std::vector<double *>{&v[1], &v[3], &v[2], &v[0], &v[4]}));

    double two = 2, five = 5, half = 0.5, one = 1, ten = 10, four = 4;
    // find_le returns the last of the equal keys in walk order: the first inserted.
    EXPECT_EQ(zefra_rb_tree_find_le(&t, &two)->k, &v[2]);
    // A strict search has to step over both 2s: downwards it lands on 1, upwards on 3.
    EXPECT_EQ(zefra_rb_tree_find_lt(&t, &two)->k, &v[1]);
    EXPECT_EQ(zefra_rb_tree_find_gt(&t, &two)->k, &v[0]);
    // Past either end there is no answer: nothing exceeds 5, nothing is at or below 0.5, and
    // nothing is strictly below 1.
    EXPECT_EQ(zefra_rb_tree_find_gt(&t, &five), nullptr);
    EXPECT_EQ(zefra_rb_tree_find_le(&t, &half), nullptr);
    EXPECT_EQ(zefra_rb_tree_find_lt(&t, &one), nullptr);
    // Probes that are not in the tree resolve to a neighbour: 10 down to 5, 4 down to 3, 0.5 up to
    // 1.
    EXPECT_EQ(zefra_rb_tree_find_le(&t, &ten)->k, &v[4]);
    EXPECT_EQ(zefra_rb_tree_find_lt(&t, &four)->k, &v[0]);
    EXPECT_EQ(zefra_rb_tree_find_gt(&t, &half)->k, &v[1]);

    // Only the value is checked, since either of the two nodes holding a 2 would be a correct
    // match.
    zefra_rb_node *found = zefra_rb_tree_find(&t, &two);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found->k, 2);
    EXPECT_EQ(zefra_rb_tree_find(&t, &four), nullptr);

    EXPECT_EQ(zefra_rb_tree_pred(zefra_rb_tree_min(&t)), nullptr);
    EXPECT_EQ(zefra_rb_tree_succ(zefra_rb_tree_max(&t)), nullptr);
    EXPECT_TRUE(sentinel_intact());
}

// Node 3 gets two children (2.5 and 5); removing it unlinks the node of its
// predecessor 2.5, which comes back carrying the 3-key.
TEST_F(RbTreeTest, RemovingNodeWithTwoChildrenReturnsPredecessorNode) {
    double v[] = {3, 1, 2, 2, 5, 2.5};
    zefra_rb_node *nodes[6];
    for (int i = 0; i < 6; ++i)
        nodes[i] = insert_checked(&v[i]);
    zefra_rb_node *three = nodes[0];
    // Without both children the removal would not need the predecessor, and the checks below would
    // not test the exchange of keys.
    ASSERT_NE(three->l, &nil);
    ASSERT_NE(three->r, &nil);

    zefra_rb_node *removed = zefra_rb_tree_remove(&t, three);
    EXPECT_EQ(removed, nodes[5]);
    EXPECT_EQ(removed->k, &v[0]);
    EXPECT_EQ(three->k, &v[5]);
    // The returned node is the one to free. The node passed in is still linked into the tree, now
    // holding 2.5.
    std::free(removed);

    EXPECT_EQ(zefra_rb_tree_check(&t), 1);
    EXPECT_EQ(t.N, 5);
    EXPECT_EQ(walk(), (std::vector<double *>{&v[1], &v[3], &v[2], &v[5], &v[4]}));

    // Removing down to empty keeps every invariant and the sentinel.
    while (zefra_rb_node *n = zefra_rb_tree_min(&t)) {
        // The minimum is looked up afresh in each round, so no node pointer is carried across a
        // removal.
        std::free(zefra_rb_tree_remove(&t, n));
        EXPECT_EQ(zefra_rb_tree_check(&t), 1);
        EXPECT_TRUE(sentinel_intact());
    }
    EXPECT_EQ(t.N, 0);
    EXPECT_EQ(t.root, &nil);
}

// A key may be changed in place while its node is in the tree, as long as resort runs before
// anything else relies on the order.
TEST_F(RbTreeTest, ResortMovesChangedKey) {
    double v[] = {4, 8, 1, 6, 3, 7, 2, 5};
    zefra_rb_node *nodes[8];
    for (int i = 0; i < 8; ++i)
        nodes[i] = insert_checked(&v[i]);

    v[1] = 0.5; // the largest key becomes the smallest
    // Continue with the returned node: the key keeps its address, but it need not be in nodes[1]
    // any more.
    zefra_rb_node *moved = zefra_rb_tree_resort(&t, nodes[1]);
    EXPECT_EQ(moved->k, &v[1]);
    EXPECT_EQ(zefra_rb_tree_min(&t), moved);
    EXPECT_EQ(zefra_rb_tree_check(&t), 1);
    EXPECT_EQ(t.N, 8);
    EXPECT_EQ(walk_values(), (std::vector<double>{0.5, 1, 2, 3, 4, 5, 6, 7}));

    // An inner node (4 was the first root) moving to an equal-key position.
    zefra_rb_node *four = zefra_rb_tree_find(&t, &v[0]);
    // The value changes only after the node has been found, because the search needs a correctly
    // ordered tree.
    v[0] = 6;
    moved = zefra_rb_tree_resort(&t, four);
    EXPECT_EQ(moved->k, &v[0]);
    EXPECT_EQ(zefra_rb_tree_check(&t), 1);
    EXPECT_EQ(walk_values(), (std::vector<double>{0.5, 1, 2, 3, 5, 6, 6, 7}));
    // The re-inserted 6 goes before the 6 already present.
    zefra_rb_node *last_six = zefra_rb_tree_find_le(&t, &v[3]);
    EXPECT_EQ(last_six->k, &v[3]);
    EXPECT_EQ(zefra_rb_tree_pred(last_six), moved);
}

// The copied array has equal values at equal positions, so the tree stays ordered after the shift
// without any re-sorting.
TEST_F(RbTreeTest, ShiftKeysFollowsMovedArray) {
    std::vector<double> a = {5, 3, 9, 1, 7, 3};
    for (double &x : a)
        insert_checked(&x);
    std::vector<double> b = a; // the records after a reallocation
    zefra_rb_tree_shift_keys(&t, b.data() - a.data());
    // The original array is still alive, so right values alone would not show that the pointers
    // moved. Each key must lie inside b.
    for (double *k : walk())
        EXPECT_TRUE(k >= b.data() && k < b.data() + b.size());
    EXPECT_EQ(walk_values(), (std::vector<double>{1, 3, 3, 5, 7, 9}));
    EXPECT_EQ(zefra_rb_tree_check(&t), 1);
}

TEST(RbTree, DestroyLeavesEmptyRootAndFreesKeys) {
    zefra_rb_tree t;
    zefra_rb_tree_init(&t, compare_values);
    // Keys are allocated one by one because they are freed one by one along with the nodes. The
    // formula repeats from i = 11 on (77 % 11 is 0, as for i = 0), so duplicates are covered too.
    for (int i = 0; i < 20; ++i) {
        auto *k = static_cast<double *>(std::malloc(sizeof(double)));
        *k = (i * 7) % 11;
        ASSERT_NE(zefra_rb_tree_insert(&t, k), nullptr);
    }
    zefra_rb_tree_destroy_with_keys(&t); // the leak checker sees any key left behind
    EXPECT_EQ(t.root, &nil);
    // Destruction resets the root but leaves the count alone, so N says nothing about a destroyed
    // tree.
    EXPECT_EQ(t.N, 20);
    EXPECT_EQ(zefra_rb_tree_check(&t), 1);
    EXPECT_TRUE(sentinel_intact());
}

// Each case damages one property, expects a refusal and undoes the damage, so the next case starts
// from a valid tree and fails for its own reason alone.
TEST(RbTree, CheckRejectsBrokenTrees) {
    double v[] = {2, 1, 3};
    zefra_rb_tree t;
    zefra_rb_tree_init(&t, compare_values);
    // Inserting 2, 1, 3 needs no rotation: 2 becomes the black root, with 1 and 3 as its red
    // children.
    for (double &x : v)
        zefra_rb_tree_insert(&t, &x);
    ASSERT_EQ(zefra_rb_tree_check(&t), 1);
    zefra_rb_node *root = t.root;

    std::swap(root->l->k, root->r->k); // order
    EXPECT_EQ(zefra_rb_tree_check(&t), 0);
    std::swap(root->l->k, root->r->k);

    root->c = ZEFRA_RB_RED; // red root
    EXPECT_EQ(zefra_rb_tree_check(&t), 0);
    root->c = ZEFRA_RB_BLACK;

    // The left path now has one black node more than the right one.
    root->l->c = ZEFRA_RB_BLACK; // unequal black heights
    EXPECT_EQ(zefra_rb_tree_check(&t), 0);
    // The right child was not touched and had the same colour, so it supplies the value to
    // restore.
    root->l->c = root->r->c;

    // Node 3 names node 1 as its parent although it still hangs below the root.
    zefra_rb_node *saved = root->r->p; // parent link
    root->r->p = root->l;
    EXPECT_EQ(zefra_rb_tree_check(&t), 0);
    root->r->p = saved;

    EXPECT_EQ(zefra_rb_tree_check(&t), 1);
    zefra_rb_tree_destroy(&t);
}

// Random inserts, removals and resorts against std::multiset, with few
// distinct values so that duplicates are common.
TEST_F(RbTreeTest, RandomOperationsMatchMultiset) {
    constexpr int operations = 4000;
    // An insertion writes store[op], so no two keys share an address and the vector never has to
    // grow.
    std::vector<double> store(operations); // keys never move
    // One entry per node in the tree, in no particular order, so a random index picks a random
    // node.
    std::vector<zefra_rb_node *> live;
    std::multiset<double> expected;
    std::mt19937 gen(12345);
    std::uniform_int_distribution<int> value(0, 40);
    std::uniform_int_distribution<int> action(0, 9);

    for (int op = 0; op < operations; ++op) {
        const int a = action(gen);
        // Actions 0 to 4 insert, 5 to 7 remove, 8 and 9 resort. An empty tree forces an insertion,
        // as there is nothing to pick.
        if (live.empty() || a < 5) {
            store[op] = value(gen);
            live.push_back(zefra_rb_tree_insert(&t, &store[op]));
            ASSERT_NE(live.back(), nullptr);
            expected.insert(store[op]);
        } else {
            const size_t i = std::uniform_int_distribution<size_t>(0, live.size() - 1)(gen);
            zefra_rb_node *node = live[i];
            double *key = node->k;
            // Erasing through an iterator drops a single copy, while erasing by value would drop
            // all duplicates. It must happen before *key is overwritten below.
            expected.erase(expected.find(*key));
            if (a < 8) {
                zefra_rb_node *removed = zefra_rb_tree_remove(&t, node);
                ASSERT_EQ(removed->k, key);
                // The node passed in may now carry another live key: re-point
                // whoever owned the unlinked node at it.
                if (removed != node)
                    for (zefra_rb_node *&n : live)
                        if (n == removed)
                            n = node;
                // Safe to drop slot i only after the re-pointing. With live = {A, B}, removing A
                // by unlinking B first gives {A, A}, and erasing index 0 then leaves {A}, which
                // holds B's former key.
                live.erase(live.begin() + i);
                std::free(removed);
            } else {
                *key = value(gen);
                expected.insert(*key);
                zefra_rb_node *moved = zefra_rb_tree_resort(&t, node);
                ASSERT_EQ(moved->k, key);
                // If another node came back, its former owner's entry must switch to node. This
                // has to precede the write to live[i], or the loop would match that slot as well
                // and undo it.
                if (moved != node)
                    for (zefra_rb_node *&n : live)
                        if (n == moved)
                            n = node;
                live[i] = moved;
            }
        }
        ASSERT_EQ(zefra_rb_tree_check(&t), 1) << "after operation " << op;
        ASSERT_EQ(t.N, static_cast<int>(expected.size()));
        for (zefra_rb_node *n : live)
            ASSERT_NE(n->k, nullptr);

        // The full comparison is slow, so it runs at operations 0, 97, 194 and so on, while the
        // structural check runs each time.
        if (op % 97 == 0) {
            ASSERT_EQ(walk_values(), std::vector<double>(expected.begin(), expected.end()));
            // Half steps alternate between values that can be stored and gaps between them, and
            // both ends reach outside the range 0 to 40.
            for (double probe = -0.5; probe <= 41; probe += 0.5) {
                zefra_rb_node *le = zefra_rb_tree_find_le(&t, &probe);
                zefra_rb_node *lt = zefra_rb_tree_find_lt(&t, &probe);
                zefra_rb_node *gt = zefra_rb_tree_find_gt(&t, &probe);
                // The element before upper is the greatest one <= probe, and the element before
                // lower is the greatest one < probe. If either iterator is begin(), no such
                // element exists and the tree must return null.
                auto upper = expected.upper_bound(probe);
                auto lower = expected.lower_bound(probe);
                if (upper == expected.begin()) {
                    ASSERT_EQ(le, nullptr);
                } else {
                    ASSERT_NE(le, nullptr);
                    ASSERT_EQ(*le->k, *std::prev(upper));
                    zefra_rb_node *next = zefra_rb_tree_succ(le); // le is the last <= probe
                    ASSERT_TRUE(next == nullptr || *next->k > probe);
                }
                if (lower == expected.begin()) {
                    ASSERT_EQ(lt, nullptr);
                } else {
                    ASSERT_NE(lt, nullptr);
                    ASSERT_EQ(*lt->k, *std::prev(lower));
                    zefra_rb_node *next = zefra_rb_tree_succ(lt); // lt is the last < probe
                    ASSERT_TRUE(next == nullptr || *next->k >= probe);
                }
                // Here upper itself is the expected element, and end() corresponds to null.
                if (upper == expected.end()) {
                    ASSERT_EQ(gt, nullptr);
                } else {
                    ASSERT_NE(gt, nullptr);
                    ASSERT_EQ(*gt->k, *upper);
                    zefra_rb_node *prev = zefra_rb_tree_pred(gt); // gt is the first > probe
                    ASSERT_TRUE(prev == nullptr || *prev->k <= probe);
                }
            }
        }
    }
    EXPECT_TRUE(sentinel_intact());
}

} // namespace
