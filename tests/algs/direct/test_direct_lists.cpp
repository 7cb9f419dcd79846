// The level lists of the list-based DIRECT with the index a run keeps
// (places by value instead of walks), and the repair pass that visits only
// the boxes it can change, each against the plain walk and the full pass on
// random sequences of operations.
#include <gtest/gtest.h>

// The lists and the repair are internal to the library; compile them into the test.
#include "algs/direct/direct_lists.cpp"
#include "algs/direct/direct_repair.cpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using zefra_direct::BoxStore;
using zefra_direct::LevelIndex;
using zefra_direct::LevelLists;

// A box store of its own: n = 2, every box in one list at a time.
struct Store {
    int n = 2, maxfunc, maxdeep;
    std::vector<double> centers, values;
    std::vector<int> levels, next, heads;
    BoxStore s;

    Store(int slots, int deep)
        : maxfunc(slots), maxdeep(deep), centers(2 * static_cast<std::size_t>(slots), 0.5),
          values(2 * static_cast<std::size_t>(slots), 0),
          levels(2 * static_cast<std::size_t>(slots), 0),
          next(static_cast<std::size_t>(slots), 0),
          heads(static_cast<std::size_t>(deep) + 2, 0) {
        point();
    }
    Store(const Store &o)
        : n(o.n), maxfunc(o.maxfunc), maxdeep(o.maxdeep), centers(o.centers), values(o.values),
          levels(o.levels), next(o.next), heads(o.heads) {
        point();
    }
    void point() {
        s.n = n;
        s.maxfunc = maxfunc;
        s.maxdeep = maxdeep;
        s.centers = centers.data();
        s.side_levels = levels.data();
        s.values = values.data();
        s.next_box = next.data();
        s.level_heads = heads.data();
    }
    std::string lists() const {
        std::string out;
        for (int L = -1; L <= maxdeep; ++L) {
            out += std::to_string(L) + ":";
            int steps = 0;
            for (int b = s.head(L); b != 0 && steps <= maxfunc; b = s.next(b), ++steps)
                out += " " + std::to_string(b);
            out += "\n";
        }
        return out;
    }
};

// The borrowed boxes that an equal value follows, found by walking.
std::vector<int> crowded_by_walk(const Store &st) {
    std::vector<int> out;
    for (int L = -1; L <= st.maxdeep; ++L)
        for (int b = st.s.head(L); b != 0; b = st.s.next(b))
            if (st.s.status(b) == 1 && st.s.next(b) != 0 &&
                st.s.value(st.s.next(b)) == st.s.value(b))
                out.push_back(b);
    std::sort(out.begin(), out.end());
    return out;
}

// Random insertions (single and in pairs), removals, moves of boxes whose
// value changed and status changes, on many ties and infinite values: the
// lists kept through the index equal the lists kept by walking, and the
// index describes its lists. A NaN late in some sequences drops the groups;
// the lists still agree afterwards.
TEST(DirectLevelIndex, AgreesWithTheWalkOnRandomOperations) {
    const double kValues[] = {-HUGE_VAL, -1, 0, 0, 1, 1, 1, 2, 2.5, 3, HUGE_VAL};
    constexpr int kSlots = 60, kDeep = 3, kSteps = 600;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const auto pick = [&rng](int k) {
            return static_cast<int>(std::uniform_int_distribution<int>(0, k - 1)(rng));
        };
        Store indexed(kSlots, kDeep), walked(kSlots, kDeep);
        LevelIndex index;
        index.reset(indexed.s);
        LevelLists with_index(indexed.s, &index), by_walk(walked.s, nullptr);
        std::vector<int> level(kSlots + 1, zefra_direct::kUnlisted);
        const bool with_nan = seed % 4 == 0;
        for (int step = 0; step < kSteps; ++step) {
            const int op = pick(5);
            const int b = 1 + pick(kSlots);
            const auto set_value = [&](int box, double v, double status) {
                for (Store *st : {&indexed, &walked}) {
                    st->s.value(box) = v;
                    st->s.status(box) = status;
                }
            };
            const double v = with_nan && step > kSteps / 2 && pick(40) == 0
                                 ? std::nan("")
                                 : kValues[pick(sizeof kValues / sizeof kValues[0])];
            const double status = pick(3);
            if (level[b] == zefra_direct::kUnlisted && op <= 1) {
                const int L = pick(kDeep + 1);
                set_value(b, v, status);
                for (Store *st : {&indexed, &walked})
                    for (int i = 1; i <= 2; ++i) st->s.level(b, i) = L;
                const int b2 = 1 + pick(kSlots);
                if (op == 1 && b2 != b && level[b2] == zefra_direct::kUnlisted) {
                    set_value(b2, kValues[pick(sizeof kValues / sizeof kValues[0])], pick(3));
                    for (Store *st : {&indexed, &walked})
                        for (int i = 1; i <= 2; ++i) st->s.level(b2, i) = L;
                    with_index.insert_pair(b, b2, 1);
                    by_walk.insert_pair(b, b2, 1);
                    level[b2] = L;
                } else {
                    with_index.insert_sorted(L, b);
                    by_walk.insert_sorted(L, b);
                }
                level[b] = L;
            } else if (level[b] != zefra_direct::kUnlisted && op == 2) {
                const int wrong = (level[b] + 1) % (kDeep + 1);
                EXPECT_FALSE(with_index.unlink(wrong, b));
                EXPECT_FALSE(by_walk.unlink(wrong, b));
                EXPECT_TRUE(with_index.unlink(level[b], b));
                EXPECT_TRUE(by_walk.unlink(level[b], b));
                level[b] = zefra_direct::kUnlisted;
            } else if (level[b] != zefra_direct::kUnlisted && op == 3 && index.by_value()) {
                // A new value: the move from where the box stands against the walk from the head.
                const double old_value = indexed.s.value(b);
                set_value(b, v, status);
                with_index.move_in_order(b, level[b], old_value);
                by_walk.resort(b, 1, nullptr);
            } else if (level[b] != zefra_direct::kUnlisted && op == 4) {
                set_value(b, indexed.s.value(b), status);  // only the status changes
                index.relabel(indexed.s, b);
            }
            ASSERT_EQ(indexed.lists(), walked.lists()) << "step " << step << " op " << op;
            ASSERT_TRUE(index.agrees_with(indexed.s)) << "step " << step << " op " << op;
            if (index.by_value()) {
                std::vector<int> crowded;
                index.crowded_boxes(crowded);
                std::sort(crowded.begin(), crowded.end());
                ASSERT_EQ(crowded, crowded_by_walk(indexed)) << "step " << step;
            }
        }
        if (!with_nan) {
            EXPECT_TRUE(index.by_value());
        }
        int deepest = -1;
        for (int L = 0; L <= kDeep; ++L)
            if (indexed.s.head(L) != 0) deepest = L;
        EXPECT_EQ(index.deepest_listed(indexed.s), deepest);
    }
}

// A small DIRECT-like run in lockstep on two stores: boxes chosen at random
// are trisected along their long sides, the new boxes evaluated (a coarse
// objective, so that many values tie, +inf in a part, and a constraint that
// leaves a feasible band) and listed, then both stores are repaired: one with the
// index by value (the pass over the boxes it can change), one whose index
// walks (the pass over every infeasible box). Boxes, values, statuses and
// lists must be the same after every pass.
struct MiniRun {
    Store st;
    LevelIndex index;
    zefra_direct::RepairMemory memory;
    std::vector<double> thirds;
    int used = 0, rule;
    bool minus_inf;  // -inf instead of +inf over part of the band

    MiniRun(int slots, int rule_, bool minus_inf_)
        : st(slots, 40), thirds(41, 1), rule(rule_), minus_inf(minus_inf_) {
        for (int k = 1; k <= 40; ++k) thirds[static_cast<std::size_t>(k)] = thirds[k - 1] / 3;
        memory.lists_ordered = true;
    }
    // +inf over part of the band: boxes borrow +inf there and keep it when
    // they lose their feasible neighbours. -inf instead: a box that borrows
    // it takes NaN (-inf + 1e-6 inf), and the lists lose their order.
    double objective(const double *x) const {
        if (x[0] > 0.6) return minus_inf ? -HUGE_VAL : HUGE_VAL;
        return std::floor(6 * x[0]) + std::floor(3 * x[1]);
    }
    static bool feasible(const double *x) { return std::fabs(x[0] - x[1] + 0.1) < 0.15; }
    int add_box(const double *x, const int *lev) {
        const int b = ++used;
        for (int i = 1; i <= 2; ++i) {
            st.s.center(b, i) = x[i - 1];
            st.s.level(b, i) = lev[i - 1];
        }
        if (feasible(x)) {
            st.s.value(b) = objective(x);
            st.s.status(b) = 0;
        } else {
            st.s.value(b) = HUGE_VAL;  // the largest feasible value
            st.s.status(b) = 2;
        }
        return b;
    }
    void start() {
        const double x[2] = {0.5, 0.5};
        const int lev[2] = {0, 0};
        const int b = add_box(x, lev);
        LevelLists(st.s, &index).insert_sorted(zefra_direct::size_level(st.s, b, rule), b);
    }
    // Trisects box b along its long sides: a pair per side, then every
    // long side one level shorter.
    void divide(int b) {
        const int m = zefra_direct::longest_side_level(st.s, b);
        LevelLists(st.s, &index).unlink(zefra_direct::size_level(st.s, b, rule), b);
        memory.forget(b);
        int first = 0, last = 0;
        std::vector<int> made;
        for (int i = 1; i <= 2; ++i) {
            if (st.s.level(b, i) != m) continue;
            for (double sign : {1.0, -1.0}) {
                double x[2] = {st.s.center(b, 1), st.s.center(b, 2)};
                x[i - 1] += sign * thirds[static_cast<std::size_t>(m + 1)];
                const int lev[2] = {st.s.level(b, 1), st.s.level(b, 2)};
                const int k = add_box(x, lev);
                made.push_back(k);
                if (last) st.s.next(last) = k;
                if (!first) first = k;
                last = k;
            }
        }
        st.s.next(last) = 0;
        for (int k : made)
            for (int i = 1; i <= 2; ++i)
                if (st.s.level(k, i) == m) st.s.level(k, i) = m + 1;
        for (int i = 1; i <= 2; ++i)
            if (st.s.level(b, i) == m) st.s.level(b, i) = m + 1;
        zefra_direct::insert_new_boxes(st.s, &index, first, b, static_cast<int>(made.size()) / 2,
                                       rule);
    }
    void repair() {
        zefra_direct::repair_infeasible_boxes(st.s, &index, used, thirds.data(), rule, memory,
                                              nullptr);
    }
};

TEST(DirectRepairPass, VisitingOnlyChangeableBoxesEqualsTheFullPass) {
    for (int rule : {0, 1}) {
        for (unsigned seed = 1; seed <= 8; ++seed) {
            const bool minus_inf = seed > 6;
            SCOPED_TRACE("rule " + std::to_string(rule) + " seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            MiniRun fast(3000, rule, minus_inf), full(3000, rule, minus_inf);
            fast.index.reset(fast.st.s);
            full.index.reset(full.st.s);
            full.index.drop_groups();
            fast.start();
            full.start();
            int moved_boxes = 0;  // borrowed values that changed or went behind their equals
            for (int pass = 0; fast.used + 16 < 3000; ++pass) {
                // Divide a few boxes, chosen among the heads and at random.
                for (int k = 0; k < 3 && fast.used + 16 < 3000; ++k) {
                    int b = 1 + static_cast<int>(rng() % static_cast<unsigned>(fast.used));
                    if (k == 0) {
                        for (int L = 0; L <= 40; ++L)
                            if (fast.st.s.head(L)) {
                                b = fast.st.s.head(L);
                                break;
                            }
                    }
                    if (zefra_direct::longest_side_level(fast.st.s, b) >= 12) continue;
                    fast.divide(b);
                    full.divide(b);
                }
                const std::vector<double> before = fast.st.values;
                const std::string lists_before = fast.st.lists();
                fast.repair();
                full.repair();
                if (!minus_inf) {
                    ASSERT_TRUE(fast.index.by_value());
                }
                ASSERT_EQ(fast.st.lists(), full.st.lists()) << "pass " << pass;
                for (std::size_t k = 0; k < fast.st.values.size(); ++k)
                    ASSERT_EQ(std::memcmp(&fast.st.values[k], &full.st.values[k], sizeof(double)),
                              0)
                        << "pass " << pass << " entry " << k;
                ASSERT_TRUE(fast.index.agrees_with(fast.st.s));
                ASSERT_TRUE(full.index.agrees_with(full.st.s));
                moved_boxes += before != fast.st.values || lists_before != fast.st.lists();
            }
            // The runs exercise the repair: passes changed values or the lists'
            // order; with -inf a NaN ends the index by value.
            EXPECT_GT(moved_boxes, 50);
            EXPECT_EQ(fast.index.by_value(), !minus_inf);
        }
    }
}

}  // namespace
