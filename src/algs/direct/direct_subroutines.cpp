// Subroutines of the list-based DIRECT: list set-up, scaling, initialization,
// sampling and evaluation of new boxes, division, sorted insertion, the
// selection of potentially optimal boxes, equal-valued boxes and the repair
// of infeasible boxes. Every routine takes its arguments by address; box
// positions and coordinate numbers are one-based.
#include "algs/direct/direct_internal.h"

#include <zefra/support.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

namespace {

using zefra_direct::BoxStore;
using zefra_direct::insert_after;
using zefra_direct::insert_sorted;
using zefra_direct::log_line;
using zefra_direct::unlink_box;

// Two values closer than this count as equal in the original selection.
constexpr double kEqualValueTolerance = 1e-13;
// Relative raise of a borrowed value: 1e-6 as a single-precision constant.
constexpr double kBorrowedValueRaise = 9.999999974752427e-7;

// The smallest side level of box b (its longest side).
int longest_side_level(const BoxStore &s, int b) {
    // A side at level k has been trisected k times and is 3^-k long, so the minimum level belongs
    // to the longest side.
    int m = s.level(b, 1);
    for (int i = 2; i <= s.n; ++i)
        if (s.level(b, i) < m) m = s.level(b, i);
    return m;
}

// Size level of box b: rule 1 the smallest side level, rule 0 the total
// number of trisections (side levels never differ by more than one).
int size_level(const BoxStore &s, int b, int rule) {
    // Rule 0 adds up the levels without a sum, using that they take just two neighbouring values.
    // With n = 3, levels (1,0,0) give m = 0, first = 1, p = 1 and so 3*0 + 1 = 1; levels (0,1,1)
    // give first = m = 0, p = 1 and so 0 + 3 - 1 = 2. If levels could differ by two or more, the
    // result would no longer be the number of trisections.
    const int m = longest_side_level(s, b);
    if (rule == 1) return m;
    const int first = s.level(b, 1);  // level of the first side
    int p = 0;                        // coordinates at that level
    for (int i = 1; i <= s.n; ++i)
        if (s.level(b, i) == first) ++p;
    return first == m ? s.n * m + s.n - p : s.n * m + p;
}

// The coordinates of b's long sides in increasing order; returns their count.
int collect_long_sides(const BoxStore &s, int b, int *long_sides) {
    // long_sides is filled from index 0, but its entries are one-based coordinate numbers. For n
    // >= 1 the count is at least one, since the side that supplies the minimum matches it.
    const int m = longest_side_level(s, b);
    int maxi = 0;
    for (int i = 1; i <= s.n; ++i)
        if (s.level(b, i) == m) long_sides[maxi++] = i;
    return maxi;
}

// Inserts one pair of new boxes (p1 the +delta box, p2 the -delta box).
void insert_pair(const BoxStore &s, int p1, int p2, int rule) {
    // One level serves both boxes, because direct_dirdivide_ gives the two boxes of a pair the
    // same side levels. It must have run before, or the pair lands in the list of the undivided
    // size.
    const int L = size_level(s, p1, rule);
    const int h = s.head(L);
    if (h == 0) {
        // With equal values p1 stays in front, and in an empty level the pair itself becomes the
        // sorted list.
        const bool second_first = s.value(p2) < s.value(p1);
        const int a = second_first ? p2 : p1, b = second_first ? p1 : p2;
        s.head(L) = a;
        s.next(a) = b;
        s.next(b) = 0;
        return;
    }
    // The better box of the pair goes in first. insert_after moves q forward, so the search for
    // the second box goes on from there instead of from the head; that is valid because the second
    // value is not below the first.
    int q = h;
    if (s.value(p2) < s.value(p1)) {
        if (s.value(p2) < s.value(h)) {
            s.head(L) = p2;
            if (s.value(p1) < s.value(h)) {
                s.next(p2) = p1;
                s.next(p1) = h;
            } else {
                // Here p2 < h <= p1: the old head follows p2, and p1 is searched from the old
                // head, which q still names.
                s.next(p2) = h;
                insert_after(s, q, p1);
            }
        } else {
            insert_after(s, q, p2);
            insert_after(s, q, p1);
        }
    } else {
        // Mirror case with p1 not worse than p2. Ties differ from the branch above: a p2 equal to
        // the old head goes in front of it here, while there an equal p1 goes behind it. The order
        // of equal boxes decides which one is the head, and so which one the selection sees.
        if (s.value(p1) < s.value(h)) {
            s.head(L) = p1;
            if (s.value(p2) > s.value(h)) {
                s.next(p1) = h;
                insert_after(s, q, p2);
            } else {
                s.next(p1) = p2;
                s.next(p2) = h;
            }
        } else {
            insert_after(s, q, p1);
            insert_after(s, q, p2);
        }
    }
}

// Moves box i, whose value changed, to its place in its level list. A head
// that became worse than its successor moves too: the head of a level must
// stay its best box, or the level's feasible boxes drop out of the selection.
void resort_box(const BoxStore &s, int i, int rule, FILE *logfile) {
    // The level depends on the side lengths alone, so a changed value moves the box within the
    // same list and not to another one.
    const int L = size_level(s, i, rule);
    if (s.head(L) == i) {
        const int after = s.next(i);
        if (after == 0 || s.value(i) <= s.value(after)) return;
    }
    // A box that is not found in its list is only reported; the insertion below puts it in either
    // way.
    if (!unlink_box(s, L, i))
        log_line(logfile, "Error in DIRREsortlist: We went through the whole list\n"
                          "and could not find the point to replace!!\n");
    insert_sorted(s, L, i);
}

// Reports a broken chain of new boxes (never seen with consistent lists).
void report_broken_chain(FILE *logfile, int line) {
    log_line(logfile, "DIRECT assertion failure at src/algs/direct/DIRsubrout:%d -- pos <= 0\n",
             line);
}

}  // namespace

namespace zefra_direct {

// Puts x behind the last box that is not above it, starting from q, whose own value is not
// compared and so must not be above x. The strict test places x behind its equals: in 1, 3, 5 a
// new 3 passes the old 3 and lands before 5. A NaN compares false and goes to the end. On return q
// is the box just before x, so a later, not smaller value can start there. The step limit ends the
// walk on a circular list, and x is then not linked.
void insert_after(const BoxStore &s, int &q, int x) {
    for (int step = 0; step < s.maxfunc; ++step) {
        const int after = s.next(q);
        if (after == 0) {
            s.next(q) = x;
            s.next(x) = 0;
            return;
        }
        if (s.value(x) < s.value(after)) {
            s.next(x) = after;
            s.next(q) = x;
            return;
        }
        q = after;
    }
}

// The local h is a copy on purpose: insert_after moves its cursor argument, and passing head(L)
// itself would shift the head of the list along with the walk.
void insert_sorted(const BoxStore &s, int L, int x) {
    int h = s.head(L);
    if (h == 0 || s.value(x) < s.value(h)) {
        s.next(x) = h;
        s.head(L) = x;
    } else {
        insert_after(s, h, x);
    }
}

// Walks from the head to the predecessor of b, since the lists link forward only. next(b) keeps
// its old value, so the caller has to relink b before using it; false means that b is not in this
// list and nothing was changed.
bool unlink_box(const BoxStore &s, int L, int b) {
    if (s.head(L) == b) {
        s.head(L) = s.next(b);
        return true;
    }
    for (int q = s.head(L), step = 0; q != 0 && step < s.maxfunc; q = s.next(q), ++step) {
        if (s.next(q) == b) {
            s.next(q) = s.next(b);
            return true;
        }
    }
    return false;
}

// Looks at each box once: indexed_ counts the boxes already seen, and a box whose status is not 0
// at that moment is passed over for good. latest_ ends up with just the feasible boxes of this
// call, which are also in trees_, so that later passes can search the newcomers alone.
void FeasibleIndex::add_new_boxes(const BoxStore &s, int used) {
    latest_.clear();
    for (; indexed_ < used; ++indexed_) {
        const int k = indexed_ + 1;
        // Checked before the status filter, because a NaN in a box of any status spoils the
        // comparisons on which the ordered lists rest.
        if (std::isnan(s.value(k))) saw_nan_ = true;
        if (s.status(k) != 0) continue;
        latest_.push_back(k);
        // A binary counter of trees: the new box and every full tree below
        // the first empty slot merge into that slot.
        std::vector<int> carry(1, k);
        // Slot j is either empty or holds 2^j boxes. With slots of 1 and 2 boxes filled and the
        // third empty, the new box takes both along and a tree of 1 + 1 + 2 = 4 goes into the
        // third. A box is thus rebuilt only when it moves to a higher slot, which happens at most
        // about log2 of the box count times.
        std::size_t j = 0;
        for (; j < trees_.size() && !trees_[j].empty(); ++j) {
            carry.insert(carry.end(), trees_[j].begin(), trees_[j].end());
            trees_[j].clear();
        }
        if (j == trees_.size()) trees_.emplace_back();
        build(s, carry, 0, carry.size(), 0);
        trees_[j].swap(carry);
    }
    // latest_ was filled in box order; visit can search it only after it has been arranged as a
    // tree too.
    build(s, latest_, 0, latest_.size(), 0);
}

// The trees hold disjoint sets of boxes, so the minimum over all of them is the answer. found is
// kept apart from the value because a feasible box may itself have the value HUGE_VAL, which is
// also the result for an empty region.
double FeasibleIndex::lowest_in(const BoxStore &s, const double *a, const double *b,
                                bool &found) const {
    double lowest = HUGE_VAL;
    found = false;
    for (const std::vector<int> &tree : trees_)
        visit(s, tree, 0, tree.size(), 0, a, b, lowest, found);
    return lowest;
}

double FeasibleIndex::lowest_of_latest_in(const BoxStore &s, const double *a, const double *b,
                                          bool &found) const {
    double lowest = HUGE_VAL;
    found = false;
    visit(s, latest_, 0, latest_.size(), 0, a, b, lowest, found);
    return lowest;
}

// Node of a range [first, last) is its middle entry, which splits coordinate
// depth mod n: the entries before it are not above it there, those after it
// not below.
void FeasibleIndex::build(const BoxStore &s, std::vector<int> &tree, std::size_t first,
                          std::size_t last, int depth) {
    // The right part is handled by recursion and the left one by the loop, both one depth further.
    // Halving keeps the recursion logarithmic. With 4 entries mid is 2, which leaves [0,2) on the
    // left and [3,4) on the right; ranges of fewer than two entries need no arranging.
    while (last - first >= 2) {
        const std::size_t mid = first + (last - first) / 2;
        const int j = depth % s.n + 1;
        std::nth_element(tree.begin() + static_cast<std::ptrdiff_t>(first),
                         tree.begin() + static_cast<std::ptrdiff_t>(mid),
                         tree.begin() + static_cast<std::ptrdiff_t>(last),
                         [&s, j](int p, int q) { return s.center(p, j) < s.center(q, j); });
        build(s, tree, mid + 1, last, depth + 1);
        last = mid;
        ++depth;
    }
}

void FeasibleIndex::visit(const BoxStore &s, const std::vector<int> &tree, std::size_t first,
                          std::size_t last, int depth, const double *a, const double *b,
                          double &lowest, bool &found) {
    while (first < last) {
        // The tree stores no links: its shape lies in this midpoint and in depth mod n alone. Both
        // must be computed exactly as in build, or whole ranges would be skipped wrongly.
        const std::size_t mid = first + (last - first) / 2;
        const int k = tree[mid];
        bool inside = true;
        for (int j = 1; j <= s.n && inside; ++j) {
            const double c = s.center(k, j);
            inside = a[j - 1] <= c && c <= b[j - 1];
        }
        if (inside) {
            if (s.value(k) < lowest) lowest = s.value(k);
            found = true;
        }
        const int j = depth % s.n + 1;
        const double split = s.center(k, j);
        // Both tests include equality, since entries with the same coordinate as the node may
        // stand on either side of it. below means that the left range can reach into [a, b], above
        // the same for the right range.
        const bool below = a[j - 1] <= split, above = split <= b[j - 1];
        if (below && above) visit(s, tree, mid + 1, last, depth + 1, a, b, lowest, found);
        if (below) {
            last = mid;
        } else if (above) {
            first = mid + 1;
        } else {
            return;
        }
        ++depth;
    }
}

// Moves box i of level L, whose value was old_value, to its place in an
// ordered list: the same place resort_box gives it, found from where it was
// instead of from the head. The boxes before it are not above old_value and
// those after it not below, so a value that grew is placed by a walk forward
// (+inf straight behind the last box), one that shrank by a walk back.
class OrderedLevels {
public:
    // Box numbers start at 1 and levels at -1, hence the extra slots. The arrays live in
    // RepairMemory and only grow, so later passes reuse them. With used false nothing is sized,
    // and move must not be called.
    OrderedLevels(const BoxStore &s, RepairMemory &m, bool used) : s_(s), m_(m) {
        if (!used) return;
        const std::size_t slots = static_cast<std::size_t>(s.maxfunc) + 1;
        const std::size_t levels = static_cast<std::size_t>(s.maxdeep) + 2;
        if (m.predecessor.size() < slots) m.predecessor.resize(slots, 0);
        if (m.last_box.size() < levels) {
            m.last_box.resize(levels, 0);
            m.linked.resize(levels, 0);
        }
    }
    ~OrderedLevels() {
        // Clears just the flags that were set, not the whole array. They must not outlast this
        // object: other routines relink the lists between passes, and the stored predecessors
        // would then be stale.
        for (int L : m_.linked_levels) m_.linked[static_cast<std::size_t>(L + 1)] = 0;
        m_.linked_levels.clear();
    }
    OrderedLevels(const OrderedLevels &) = delete;
    OrderedLevels &operator=(const OrderedLevels &) = delete;

    void move(int i, int L, double old_value) {
        link(L);
        // The same exception for the head as in resort_box: it stays in front of an equal
        // successor, whereas a box further back is put behind its equals.
        if (s_.head(L) == i) {
            const int after = s_.next(i);
            if (after == 0 || s_.value(i) <= s_.value(after)) return;
        }
        // Taken before unlinking, as the place from which the walk starts. In a list 1, 2, 4, 7
        // whose 4 became 1.5, the walk starts at 2, steps back to 1 and stops there, which gives
        // 1, 1.5, 2, 7.
        const int before = pred(i);
        unlink(i, L);
        const double v = s_.value(i);
        int q = before;  // i goes behind q (0: at the head)
        if (v < old_value) {
            while (q != 0 && s_.value(q) > v) q = pred(q);
        } else if (v == HUGE_VAL) {
            // Read after the unlinking, so it is the last of the remaining boxes, or 0 if the list
            // is now empty.
            q = last(L);
        } else {
            // q is 0 if the box was the head. The walk then starts at the new head, unless that
            // one is above v or the list is empty; in these cases the box goes back to the front.
            if (q == 0) q = s_.head(L) != 0 && !(s_.value(s_.head(L)) > v) ? s_.head(L) : 0;
            if (q != 0)
                while (s_.next(q) != 0 && !(s_.value(s_.next(q)) > v)) q = s_.next(q);
        }
        insert_behind(i, L, q);
    }

private:
    int &pred(int b) { return m_.predecessor[static_cast<std::size_t>(b)]; }
    int &last(int L) { return m_.last_box[static_cast<std::size_t>(L + 1)]; }

    // Builds the backward links of a level the first time the level is touched, at the cost of one
    // full walk. From then on unlink and insert_behind keep pred and last up to date, so both have
    // to be changed together with the forward links.
    void link(int L) {
        char &done = m_.linked[static_cast<std::size_t>(L + 1)];
        if (done) return;
        done = 1;
        m_.linked_levels.push_back(L);
        int q = 0;
        for (int b = s_.head(L); b != 0; q = b, b = s_.next(b)) pred(b) = q;
        last(L) = q;
    }
    // Precondition: level L is linked and holds i. The box's own two links stay as they were until
    // insert_behind sets them again.
    void unlink(int i, int L) {
        const int before = pred(i), after = s_.next(i);
        if (before == 0)
            s_.head(L) = after;
        else
            s_.next(before) = after;
        if (after == 0)
            last(L) = before;
        else
            pred(after) = before;
    }
    void insert_behind(int i, int L, int q) {
        // The successor is read before any link is changed, because the writes below overwrite the
        // place it is read from.
        const int after = q == 0 ? s_.head(L) : s_.next(q);
        s_.next(i) = after;
        if (q == 0)
            s_.head(L) = i;
        else
            s_.next(q) = i;
        pred(i) = q;
        if (after == 0)
            last(L) = i;
        else
            pred(after) = i;
    }

    const BoxStore &s_;
    RepairMemory &m_;
};

// Whether moving box i to its place would leave it where it is: in an
// ordered list, a box with an unchanged value stays unless an equal value
// follows it (a head stays also then).
bool stays_in_place(const BoxStore &s, int i, int rule) {
    // A box reinserted behind its equals would change places with an equal successor, and that
    // changes the order in which ties are chosen. Such a box therefore counts as staying only if
    // it is the head.
    const int after = s.next(i);
    if (after == 0 || s.value(after) > s.value(i)) return true;
    return s.head(size_level(s, i, rule)) == i && s.value(i) <= s.value(after);
}

// Gives each box with a positive status a value borrowed from nearby feasible boxes. The first
// visit to a box searches the whole index and remembers the lowest value; later visits add only
// the boxes new in this pass. That shortcut assumes that the box's sides, and with them its search
// region, are the same as at its first search, and that feasible values do not change.
void repair_infeasible_boxes(const BoxStore &s, int used, const double *thirds, int rule,
                             RepairMemory &memory, FILE *logfile) {
    FeasibleIndex &feasible = memory.feasible;
    feasible.add_new_boxes(s, used);
    const std::size_t slots = static_cast<std::size_t>(used) + 1;
    // The arrays only grow, and new slots start as not searched, so a box met for the first time
    // gets the full search.
    if (memory.searched.size() < slots) {
        memory.lowest.resize(slots, HUGE_VAL);
        memory.found.resize(slots, 0);
        memory.searched.resize(slots, 0);
    }
    // The fast path starts from a box's old place and is right only in sorted lists. If the lists
    // are not known to be ordered, or a NaN has turned up, the walk from the head is used instead.
    const bool ordered = memory.lists_ordered && !feasible.saw_nan();
    OrderedLevels levels(s, memory, ordered);
    // Box i to its place in its list, walked from the head when the lists
    // may be out of order.
    const auto to_place = [&](int i, double old_value) {
        if (ordered)
            levels.move(i, size_level(s, i, rule), old_value);
        else
            resort_box(s, i, rule, logfile);
    };
    std::vector<double> lower(static_cast<std::size_t>(s.n)), upper(lower.size());
    for (int i = 1; i <= used; ++i) {
        if (!(s.status(i) > 0)) continue;
        const auto slot = static_cast<std::size_t>(i);
        const double old_value = s.value(i);
        // Neighbours: feasible centres within twice the box's own extent.
        for (int j = 1; j <= s.n; ++j) {
            // thirds[k] is 3^-k, the full side length at level k, so the region reaches one whole
            // side length each way where the box itself reaches half of one. A side of level 1
            // centred at 0.5 is searched from about 0.167 to 0.833.
            const double reach = thirds[s.level(i, j)];
            lower[j - 1] = s.center(i, j) - reach;
            upper[j - 1] = s.center(i, j) + reach;
        }
        bool found = false;
        if (!memory.searched[slot]) {
            memory.lowest[slot] = feasible.lowest_in(s, lower.data(), upper.data(), found);
            memory.found[slot] = found;
            memory.searched[slot] = 1;
        } else {
            const double latest =
                feasible.lowest_of_latest_in(s, lower.data(), upper.data(), found);
            if (found) {
                if (latest < memory.lowest[slot]) memory.lowest[slot] = latest;
                memory.found[slot] = 1;
            }
        }
        if (memory.found[slot]) {
            const double lowest = memory.lowest[slot];
            // fabs makes the change a raise for negative values too: 5 becomes about 5.000005 and
            // -2 about -1.999998, while 0 stays 0. The infeasible box thus ranks just behind the
            // neighbour it borrows from.
            s.value(i) = lowest + kBorrowedValueRaise * std::fabs(lowest);
            s.status(i) = 1;
            // Every borrowed value is put in its place again, also an unchanged one.
            if (!(ordered && s.value(i) == old_value && stays_in_place(s, i, rule)))
                to_place(i, old_value);
        } else {
            // Without a feasible neighbour the box goes to the end of its list. Status 2 also
            // keeps direct_dirchoose_ from comparing other boxes with it, which it does with
            // status 1.
            s.value(i) = HUGE_VAL;
            s.status(i) = 2;
            if (old_value != HUGE_VAL) to_place(i, old_value);  // behind every finite value
        }
    }
}

}  // namespace zefra_direct

extern "C" {

// next_box serves three purposes in turn: the free list set up here (1, 2, ..., maxfunc, 0), the
// chain of freshly sampled boxes, and the sorted level lists. level_heads needs maxdeep + 2
// entries, as levels start at -1, and values holds two numbers per box.
ZEFRA_EXPORT void direct_dirinitlist_(int *level_heads, int *free_head, int *next_box,
                                      double *values, int *maxfunc, int *maxdeep) {
    for (int L = -1; L <= *maxdeep; ++L) level_heads[L + 1] = 0;
    for (int i = 1; i <= *maxfunc; ++i) {
        values[2 * (i - 1)] = 0;
        values[2 * (i - 1) + 1] = 0;
        next_box[i - 1] = i < *maxfunc ? i + 1 : 0;
    }
    *free_head = 1;
}

// Overwrites the bounds: l becomes the scale and u the shift used by direct_dirinfcn_. Bounds 2
// and 6 give the scale 4 and the shift 0.5, so the unit coordinate 0.5 maps to (0.5 + 0.5) * 4 =
// 4, the middle of the interval.
ZEFRA_EXPORT void direct_dirpreprc_(double *l, double *u, int *n, int *error) {
    *error = 0;
    for (int i = 0; i < *n; ++i) {
        const double h = u[i] - l[i];
        // All coordinates are checked before one is overwritten, so the bounds are still intact
        // after an error. The negated test also catches a NaN.
        if (!(h > 0) || !std::isfinite(h)) {
            *error = 1;
            return;
        }
    }
    for (int i = 0; i < *n; ++i) {
        const double h = u[i] - l[i];  // scale
        // The shift needs the lower bound, so it has to be stored before l[i] is replaced by the
        // scale.
        u[i] = l[i] / h;               // shift
        l[i] = h;
    }
}

ZEFRA_EXPORT double direct_dirinfcn_(direct_objective f, double *x, double *scale,
                                     double *shift, int *n, int *flag, void *f_data) {
    // x is mapped in place for the call and mapped back afterwards. Rounding can leave it slightly
    // off its old value, so the centres, not x, remain the reference for positions.
    for (int i = 0; i < *n; ++i) x[i] = (x[i] + shift[i]) * scale[i];
    *flag = 0;
    const double v = f(*n, x, flag, f_data);
    for (int i = 0; i < *n; ++i) x[i] = x[i] / scale[i] - shift[i];
    return v;
}

ZEFRA_EXPORT void direct_dirget_i__(int *side_levels, int *pos, int *long_sides, int *maxi,
                                    int *n, int *maxfunc) {
    // A view over the caller's arrays with only the fields that the helper needs. If a helper
    // starts to read another array, the wrappers that call it have to set that field as well.
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.side_levels = side_levels;
    *maxi = collect_long_sides(s, *pos, long_sides);
}

// Returns the smallest side level of the box, that is the level of its longest side, not the
// largest one.
ZEFRA_EXPORT int direct_dirgetmaxdeep_(int *pos, int *side_levels, int *maxfunc, int *n) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.side_levels = side_levels;
    return longest_side_level(s, *pos);
}

ZEFRA_EXPORT int direct_dirgetlevel_(int *pos, int *side_levels, int *maxfunc, int *n,
                                     int *rule) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.side_levels = side_levels;
    return size_level(s, *pos, *rule);
}

// Takes two slots per long side from the free list, copies box *sample into them and shifts one
// coordinate in each. The result is a chain from *start in the order +delta, -delta, side by side;
// evaluation, division and insertion rely on that order. In the unit square with delta 1/3 the
// centres are about (0.833,0.5), (0.167,0.5), (0.5,0.833) and (0.5,0.167).
ZEFRA_EXPORT void direct_dirsamplepoints_(double *centers, int *side_levels, double *delta,
                                          int *sample, int *start, int *free_head,
                                          int *next_box, int *maxfunc, int *n, int *maxi,
                                          int *long_sides, int *error, FILE *logfile) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.centers = centers;
    s.side_levels = side_levels;
    s.next_box = next_box;
    const int b = *sample;
    *error = 0;
    *start = *free_head;
    int last = 0;  // the newest slot taken
    for (int k = 1; k <= 2 * *maxi; ++k) {
        const int slot = *free_head;
        if (slot == 0) break;
        for (int i = 1; i <= s.n; ++i) {
            s.center(slot, i) = s.center(b, i);
            s.level(slot, i) = s.level(b, i);
        }
        last = slot;
        *free_head = s.next(slot);
        // For maxi = 2 the call therefore needs five free slots: four for the boxes and one left
        // over. Taking the last one counts as an error even if the chain is complete.
        if (*free_head == 0) break;  // one slot must always stay free
    }
    if (*free_head == 0) {
        log_line(logfile, "Error, no more free positions! Increase maxfunc!\n");
        *error = 1;
        return;
    }
    // The newest slot still points into the free list; cutting the link here ends the chain of new
    // boxes. last is 0 if maxi is 0, so at least one long side is required.
    s.next(last) = 0;
    int pos = *start;
    for (int j = 1; j <= *maxi && pos != 0; ++j) {
        const int i = long_sides[j - 1];
        s.center(pos, i) = s.center(b, i) + *delta;
        pos = s.next(pos);
        if (pos == 0) break;
        s.center(pos, i) = s.center(b, i) - *delta;
        pos = s.next(pos);
    }
    // After maxi pairs the chain must be used up exactly; a remainder means that its length does
    // not fit the number of sides.
    if (pos != 0) {
        report_broken_chain(logfile, 935);
        *error = 1;
    }
}

}  // extern "C"

namespace zefra_direct {

// Collects the points that direct_dirsamplepoints_ makes for box b, with the same sums and in the
// same order, so that the hook gets the coordinates the objective will see. The points lie one
// after another, n numbers each.
void CentreBatch::add_division(const BoxStore &s, int b, double delta, const int *long_sides,
                               int maxi, const double *scale, const double *shift) {
    if (announced_) return;  // the set is given up
    const auto n = static_cast<std::size_t>(n_);
    try {
        for (int j = 1; j <= maxi; ++j) {
            const int side = long_sides[j - 1];
            for (const double offset : {delta, -delta}) {
                const std::size_t first = points_.size();
                points_.resize(first + n);
                // Taken after the resize, which may move the storage; a pointer from before would
                // dangle.
                double *p = &points_[first];
                for (int i = 1; i <= s.n; ++i) p[i - 1] = s.center(b, i);
                p[side - 1] = s.center(b, side) + offset;
                // The caller's coordinates, as the evaluation maps them.
                for (std::size_t i = 0; i < n; ++i) p[i] = (p[i] + shift[i]) * scale[i];
            }
        }
    } catch (const std::bad_alloc &) {
        // An incomplete set is thrown away as a whole, and the flag keeps both later divisions and
        // announce from using it.
        points_.clear();
        announced_ = true;  // the run evaluates this iteration point by point
    }
}

void CentreBatch::announce() {
    if (announced_ || points_.empty()) return;
    // Set before the hook is called: evaluate_new_boxes calls announce ahead of each evaluation,
    // and only the first of these calls may get through.
    announced_ = true;
    hook_(static_cast<int>(points_.size() / static_cast<std::size_t>(n_)), n_, points_.data(),
          f_data_);
}

// Walks the chain twice: first to evaluate the boxes and set their value and status, then to look
// for a new minimum among the feasible ones. *minf and *best_box stay unchanged during the
// evaluations.
void evaluate_new_boxes(double *centers, double *values, int *next_box, int *n, int *maxfunc,
                        int *start, int *maxi, double *minf, int *best_box,
                        double *worst_feasible, int *no_feasible_yet, int *infeasible_seen,
                        direct_objective f, double *scale, double *shift, double *x,
                        void *f_data, int *force_stop, int *error, CentreBatch *batch) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.centers = centers;
    s.values = values;
    s.next_box = next_box;
    const auto stop_requested = [force_stop] { return force_stop && *force_stop != 0; };
    const auto note_flag = [infeasible_seen](int flag) {
        if (flag > *infeasible_seen) *infeasible_seen = flag;
    };
    *error = 0;
    int pos = *start;
    for (int k = 1; k <= 2 * *maxi && pos != 0; ++k, pos = s.next(pos)) {
        for (int i = 1; i <= s.n; ++i) x[i - 1] = s.center(pos, i);
        // After a stop request the rest of the chain is still walked, without calling the
        // objective, so that each box has a value and the status -1, which the search for the
        // minimum ignores.
        if (stop_requested()) {
            s.value(pos) = *worst_feasible;
            s.status(pos) = -1;
            note_flag(-1);
            continue;
        }
        // Placed behind the stop test, so nothing is announced if the run is stopped before the
        // first evaluation.
        if (batch) batch->announce();
        int flag = 0;
        s.value(pos) = direct_dirinfcn_(f, x, scale, shift, n, &flag, f_data);
        // The objective itself may have asked for the stop. Its value is kept, but the status -1
        // keeps the box from becoming the best one.
        if (stop_requested()) {
            s.status(pos) = -1;
            note_flag(-1);
            continue;
        }
        note_flag(flag);
        if (flag == 0) {
            s.status(pos) = 0;
            *no_feasible_yet = 0;
            if (s.value(pos) > *worst_feasible) *worst_feasible = s.value(pos);
        } else if (flag >= 1) {
            // The returned value is replaced by the worst feasible one so far, so the number
            // depends on the order of evaluation. It is a placeholder until
            // repair_infeasible_boxes picks the box up by its positive status.
            s.status(pos) = 2;
            s.value(pos) = *worst_feasible;
        } else if (flag == -1) {
            s.status(pos) = -1;
        }
    }
    pos = *start;
    for (int k = 1; k <= 2 * *maxi && pos != 0; ++k, pos = s.next(pos)) {
        // The strict test keeps the earlier box on a tie and lets a NaN pass without effect.
        if (s.status(pos) == 0 && s.value(pos) < *minf) {
            *minf = s.value(pos);
            *best_box = pos;
        }
    }
}

}  // namespace zefra_direct

extern "C" {

ZEFRA_EXPORT void direct_dirsamplef_(double *centers, double *values, int *next_box, int *n,
                                     int *maxfunc, int *start, int *maxi, double *minf,
                                     int *best_box, double *worst_feasible, int *no_feasible_yet,
                                     int *infeasible_seen, direct_objective f, double *scale,
                                     double *shift, double *x, void *f_data, int *force_stop,
                                     int *error) {
    zefra_direct::evaluate_new_boxes(centers, values, next_box, n, maxfunc, start, maxi, minf,
                                     best_box, worst_feasible, no_feasible_yet, infeasible_seen,
                                     f, scale, shift, x, f_data, force_stop, error, nullptr);
}

// Sorts the long sides by the better value of their pair and trisects them in that order, so that
// the best pair keeps the largest boxes. With best values 5 for side 1 and 3 for side 2, side 2 is
// cut first: its pair ends with the levels (0,1), while the pair of side 1 and the centre box get
// (1,1).
ZEFRA_EXPORT void direct_dirdivide_(int *start, int *d, int *next_box, int *side_order_links,
                                    int *sample, int *long_sides, int *maxi, int *side_levels,
                                    double *values, double *side_best, int *n, int *maxfunc,
                                    int *error) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.side_levels = side_levels;
    s.values = values;
    s.next_box = next_box;
    // The sorted side list: link to the next side and the first box of the side's pair.
    const auto link = [side_order_links](int i) -> int & { return side_order_links[2 * (i - 1)]; };
    const auto first_box = [side_order_links](int i) -> int & {
        return side_order_links[2 * (i - 1) + 1];
    };
    const auto key = [side_best](int i) { return side_best[i - 1]; };
    *error = 0;
    int head = 0;  // side with the best pair
    int pos = *start;
    for (int j = 1; j <= *maxi && pos != 0; ++j) {
        const int i = long_sides[j - 1];
        const int first = pos, second = s.next(first);
        if (second == 0) {
            pos = 0;
            break;
        }
        side_best[i - 1] = s.value(second) < s.value(first) ? s.value(second) : s.value(first);
        link(i) = 0;
        first_box(i) = first;
        if (head == 0) {
            head = i;
        } else if (key(head) > key(i)) {
            // Strict comparisons here and in the walk below keep sides with equal values in
            // coordinate order, which makes the division repeatable.
            link(i) = head;
            head = i;
        } else {
            int q = head;
            for (int step = 0; step < *maxi; ++step) {
                if (link(q) == 0) {
                    link(q) = i;
                    break;
                }
                if (key(link(q)) > key(i)) {
                    link(i) = link(q);
                    link(q) = i;
                    break;
                }
                q = link(q);
            }
        }
        pos = s.next(second);
    }
    if (pos != 0 || head == 0) {
        report_broken_chain(nullptr, 988);
        *error = 1;
        return;
    }
    // *d is the common level of all long sides before the division.
    const int shorter = *d + 1;  // level of a trisected side
    for (int j = 1; j <= *maxi && head != 0; ++j) {
        const int side = head;
        head = link(side);
        s.level(*sample, side) = shorter;
        // Starts at the side itself and runs to the end of the sorted list: the pairs of this side
        // and of all sides cut later become shorter here, while the pairs of sides cut earlier
        // keep their full length.
        for (int k = side; k != 0; k = link(k)) {
            const int p1 = first_box(k), p2 = s.next(p1);
            s.level(p1, side) = shorter;
            s.level(p2, side) = shorter;
        }
    }
}

// Must follow direct_dirdivide_, as the lists are chosen by the new side levels. The divided box
// must already be out of its old list, because inserting it overwrites its forward link and would
// cut that list.
ZEFRA_EXPORT void direct_dirinsertlist_(int *start, int *sample, int *level_heads,
                                        int *next_box, double *values, int *side_levels,
                                        int *maxi, int *n, int *maxfunc, int *maxdeep,
                                        int *rule) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.maxdeep = *maxdeep;
    s.side_levels = side_levels;
    s.values = values;
    s.next_box = next_box;
    s.level_heads = level_heads;
    int pos = *start;
    for (int j = 1; j <= *maxi && pos != 0; ++j) {
        const int p1 = pos, p2 = s.next(p1);
        if (p2 == 0) break;
        // Read before the pair is inserted, since the insertion reuses next(p2) for the level list
        // and the rest of the chain would be lost.
        pos = s.next(p2);
        insert_pair(s, p1, p2, *rule);
    }
    // The divided box: its level's list holds at least the last pair.
    zefra_direct::insert_sorted(s, size_level(s, *sample, *rule), *sample);
}

// Fills S with one row per non-empty level, the head box and its level, in order of increasing
// level and so decreasing size. Rows that fail the hull test get box 0 but stay in place, so
// *maxpos counts them too and readers of S have to skip them.
ZEFRA_EXPORT void direct_dirchoose_(int *level_heads, int *S, int *maxdiv, int *maxpos,
                                    int *maxdeep, double *eps, double *epsabs, double *minf,
                                    double *level_sizes, double *values, int *no_feasible_yet,
                                    FILE *logfile) {
    BoxStore s;
    s.values = values;
    s.level_heads = level_heads;
    const auto row_box = [S](int r) -> int & { return S[2 * (r - 1)]; };
    const auto row_level = [S](int r) -> int & { return S[2 * (r - 1) + 1]; };
    *maxpos = 0;
    // With no feasible value there is nothing to compare, so only the head of the largest size
    // present is chosen.
    if (*no_feasible_yet >= 1) {
        for (int L = 0; L <= *maxdeep; ++L) {
            if (s.head(L) > 0) {
                row_box(1) = s.head(L);
                row_level(1) = L;
                *maxpos = 1;
                return;
            }
        }
        return;
    }
    for (int L = 0; L <= *maxdeep && *maxpos < *maxdiv; ++L) {
        if (s.head(L) > 0) {
            ++*maxpos;
            row_box(*maxpos) = s.head(L);
            row_level(*maxpos) = L;
        }
    }
    // The lower hull: keep the heads that could be best for some rate of change.
    const double threshold =
        std::fmin(std::fma(-*eps, std::fabs(*minf), *minf), *minf - *epsabs);
    // Goes from the smallest boxes to the largest, and the order matters: a smaller box not better
    // than J was dropped in its own turn, unless J has a status above 1. It is skipped here;
    // otherwise its slope <= 0 would drop J for being the better one.
    for (int j = *maxpos; j >= 1; --j) {
        const int J = row_box(j);
        if (J <= 0) continue;
        const double size_J = level_sizes[row_level(j)];  // size measure of J
        const double f_J = s.value(J);
        double helplower = HUGE_VAL;  // smallest slope towards a larger box
        double helpgreater = 0;       // largest slope towards a smaller box
        bool dropped = false;
        for (int i = 1; i <= *maxpos && !dropped; ++i) {
            if (i == j) continue;
            const int k = row_box(i);
            if (k <= 0 || s.status(k) > 1) continue;
            // Slope between the two boxes, positive if the larger one has the higher value. Value
            // 5 at size 1 against value 2 at size 1/3 gives 3 / (2/3) = 4.5, whichever of them is
            // J. Rows before j are larger boxes and limit the rate from above; rows after j are
            // smaller and limit it from below.
            const double h = (s.value(k) - f_J) / (level_sizes[row_level(i)] - size_J);
            if (i < j) {
                if (h <= 0) {
                    log_line(logfile, "thirds > 0, help2 <= 0\n");
                    dropped = true;
                } else if (h < helplower) {
                    log_line(logfile, "helplower = %g\n", h);
                    helplower = h;
                }
            } else {
                if (h <= 0) {
                    log_line(logfile, "thirds < 0, help2 <= 0\n");
                    dropped = true;
                } else if (h > helpgreater) {
                    log_line(logfile, "helpgreater = %g\n", h);
                    helpgreater = h;
                }
            }
        }
        // J is the best box for some rate only if the range from helpgreater to helplower is not
        // empty.
        if (!dropped && helpgreater > helplower) {
            log_line(logfile, "helpgreater > helplower: %g  %g  %g\n", helpgreater, helplower,
                     helpgreater - helplower);
            dropped = true;
        }
        // At the steepest allowed rate J must promise enough gain over *minf. With f_J = 2, size
        // 1/3 and slope 4.5 the bound is 0.5; for *minf = 2, *eps = 1e-4 and *epsabs = 0 the
        // threshold is 1.9998, so J stays. The largest box has an infinite slope and passes with
        // any finite value. The negated test also drops J if the bound is NaN, as for an infinite
        // f_J.
        if (!dropped && !(std::fma(-helplower, size_J, f_J) <= threshold)) {
            log_line(logfile, "> minf - epslminfl\n");
            dropped = true;
        }
        if (dropped) row_box(j) = 0;
    }
}

ZEFRA_EXPORT void direct_dirdoubleinsert_(int *level_heads, int *S, int *maxdiv, int *maxpos,
                                          int *next_box, double *values, int *error) {
    BoxStore s;
    s.values = values;
    s.next_box = next_box;
    s.level_heads = level_heads;
    *error = 0;
    const int rows = *maxpos;  // rows chosen by the selection
    for (int r = 1; r <= rows; ++r) {
        if (S[2 * (r - 1)] <= 0) continue;
        const int L = S[2 * (r - 1) + 1];
        const int h = s.head(L);
        // The list is sorted, so the first box too far from the head ends the search. Differences
        // are taken to the head, not to the previous box, so small steps cannot add up. Infinite
        // values give NaN, which ends the loop as well.
        for (int p = s.next(h); p >= 1 && s.value(p) - s.value(h) <= kEqualValueTolerance;
             p = s.next(p)) {
            // Rows appended before the table is full stay in S and are counted in *maxpos.
            if (*maxpos >= *maxdiv) {
                *error = -6;
                return;
            }
            ++*maxpos;
            S[2 * (*maxpos - 1)] = p;
            S[2 * (*maxpos - 1) + 1] = L;
        }
    }
}

ZEFRA_EXPORT void direct_dirreplaceinf_(int *free_head, double *centers, int *side_levels,
                                        double *values, int *next_box, int *level_heads,
                                        double *thirds, int *n, int *maxfunc, int *maxdeep,
                                        int *rule, FILE *logfile) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.maxdeep = *maxdeep;
    s.centers = centers;
    s.side_levels = side_levels;
    s.values = values;
    s.next_box = next_box;
    s.level_heads = level_heads;
    zefra_direct::RepairMemory memory;  // a first pass: every box is searched
    // Slots are handed out in increasing order from the list direct_dirinitlist_ builds, so the
    // boxes in use are exactly those below the free head.
    zefra_direct::repair_infeasible_boxes(s, *free_head - 1, thirds, *rule, memory, logfile);
}

}  // extern "C"

namespace zefra_direct {

// Sets up the tables, evaluates the centre of the unit cube and carries out the first division:
// sample, evaluate, divide, insert. Needs the lists as direct_dirinitlist_ leaves them. On an
// early return *status tells the reason, and the level lists have not been filled yet.
void init_search(double *centers, int *side_levels, double *values, int *next_box,
                 int *level_heads, int *free_head, int *n, int *maxfunc, int *maxdeep,
                 double *thirds, double *level_sizes, int *rule, direct_objective f, void *f_data,
                 double *x, double *scale, double *shift, double *minf, int *best_box,
                 double *worst_feasible, int *no_feasible_yet, int *infeasible_seen,
                 int *long_sides, double *side_best, int *side_order_links, double *start_time,
                 double *maxtime, int *force_stop, int *status, FILE *logfile,
                 CentreBatch *batch) {
    BoxStore s;
    s.n = *n;
    s.maxfunc = *maxfunc;
    s.maxdeep = *maxdeep;
    s.centers = centers;
    s.side_levels = side_levels;
    s.values = values;
    s.next_box = next_box;
    s.level_heads = level_heads;
    *status = 0;
    *minf = HUGE_VAL;

    // Size measure per level: the longest side (rule 1) or the half diagonal (rule 0).
    if (*rule == 1) {
        // Powers of 3 are multiplied up and inverted once per level. They are exact in double up
        // to 3^33, so rounding does not build up as it would with repeated division.
        double power = 1;  // 3^k
        level_sizes[0] = 1;
        for (int k = 1; k <= *maxdeep; ++k) {
            power *= 3;
            level_sizes[k] = 1 / power;
        }
    } else {
        double power = 1;  // 3^q
        // Level q*n + j stands for j sides cut q + 1 times and n - j sides cut q times, matching
        // size_level. For n = 2, level 3 has the sides 1/9 and 1/3 and gets 0.5 * sqrt(1 + 1/9) /
        // 3, about 0.176.
        for (int q = 0; q * s.n <= *maxdeep; ++q) {
            for (int j = 0; j < s.n && q * s.n + j <= *maxdeep; ++j) {
                const double half_diagonal = 0.5 * std::sqrt(s.n - j + j / 9.0);
                level_sizes[q * s.n + j] = half_diagonal / power;
            }
            power *= 3;
        }
    }
    // Side length per level, whatever the rule: it gives the offset of new centres and the reach
    // of the repair search.
    double power = 1;
    thirds[0] = 1;
    for (int k = 1; k <= *maxdeep; ++k) {
        power *= 3;
        thirds[k] = 1 / power;
    }

    // The first box: the whole unit cube.
    for (int i = 1; i <= s.n; ++i) {
        s.center(1, i) = 0.5;
        s.level(1, i) = 0;
        x[i - 1] = 0.5;
    }
    int flag = 0;
    s.value(1) = direct_dirinfcn_(f, x, scale, shift, n, &flag, f_data);
    // A stop during this first call returns before the value is taken over, so *minf is still
    // HUGE_VAL.
    if (force_stop && *force_stop) {
        *status = DIRECT_ERR_FORCED_STOP;
        return;
    }
    s.status(1) = flag;
    *infeasible_seen = flag;
    *worst_feasible = s.value(1);
    // An infeasible centre counts as infinitely bad. *no_feasible_yet then makes the selection
    // take the largest boxes until evaluate_new_boxes meets a feasible point.
    if (flag > 0) {
        s.value(1) = HUGE_VAL;
        *worst_feasible = HUGE_VAL;
        *no_feasible_yet = 1;
    } else {
        *no_feasible_yet = 0;
    }
    *minf = s.value(1);
    *best_box = 1;
    // Box 1 is taken off the free list by hand: its link is cut, and the free list goes on at box
    // 2.
    s.next(1) = 0;
    *free_head = 2;
    if (zefra_stop_time_(*start_time, *maxtime)) {
        *status = DIRECT_STOP_MAXTIME;
        return;
    }

    int one = 1;
    int maxi = collect_long_sides(s, 1, long_sides);
    int start = 0, error = 0;
    // The offset thirds[1] puts the new centres at 0.5 + 1/3 and 0.5 - 1/3, the middles of the
    // outer thirds.
    direct_dirsamplepoints_(centers, side_levels, &thirds[1], &one, &start, free_head, next_box,
                            maxfunc, n, &maxi, long_sides, &error, logfile);
    if (error) {
        *status = DIRECT_ERR_SAMPLEPOINTS;
        return;
    }
    if (batch) {
        // Has to happen before the evaluation, which announces the set ahead of its first point.
        batch->clear();
        batch->add_division(s, one, thirds[1], long_sides, maxi, scale, shift);
    }
    evaluate_new_boxes(centers, values, next_box, n, maxfunc, &start, &maxi, minf, best_box,
                       worst_feasible, no_feasible_yet, infeasible_seen, f, scale, shift, x,
                       f_data, force_stop, &error, batch);
    if (force_stop && *force_stop) {
        *status = DIRECT_ERR_FORCED_STOP;
        return;
    }
    if (zefra_stop_time_(*start_time, *maxtime)) {
        *status = DIRECT_STOP_MAXTIME;
        return;
    }
    if (error) {
        *status = DIRECT_ERR_SAMPLEF;
        return;
    }
    int level0 = 0;
    // The division comes before the insertion, because it sets the side levels from which the
    // insertion finds each box's list.
    direct_dirdivide_(&start, &level0, next_box, side_order_links, &one, long_sides, &maxi,
                      side_levels, values, side_best, n, maxfunc, &error);
    if (error) {
        *status = DIRECT_ERR_SAMPLEPOINTS;
        return;
    }
    direct_dirinsertlist_(&start, &one, level_heads, next_box, values, side_levels, &maxi, n,
                          maxfunc, maxdeep, rule);
}

}  // namespace zefra_direct

extern "C" {

ZEFRA_EXPORT void direct_dirinit_(double *centers, int *side_levels, double *values,
                                  int *next_box, int *level_heads, int *free_head, int *n,
                                  int *maxfunc, int *maxdeep, double *thirds, double *level_sizes,
                                  int *rule, direct_objective f, void *f_data, double *x,
                                  double *scale, double *shift, double *minf, int *best_box,
                                  double *worst_feasible, int *no_feasible_yet,
                                  int *infeasible_seen, int *long_sides, double *side_best,
                                  int *side_order_links, double *start_time, double *maxtime,
                                  int *force_stop, int *status, FILE *logfile) {
    // Passes no batch, so the points are evaluated one by one without being announced.
    zefra_direct::init_search(centers, side_levels, values, next_box, level_heads, free_head, n,
                              maxfunc, maxdeep, thirds, level_sizes, rule, f, f_data, x, scale,
                              shift, minf, best_box, worst_feasible, no_feasible_yet,
                              infeasible_seen, long_sides, side_best, side_order_links,
                              start_time, maxtime, force_stop, status, logfile, nullptr);
}

}  // extern "C"
