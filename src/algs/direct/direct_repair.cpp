// The repair of infeasible boxes of the list-based DIRECT: each infeasible
// box borrows the lowest value of the feasible centres in its search box
// (twice its own extent), raised by a relative 1e-6, or +inf when there is
// none, and moves to its place in its level list.
#include "algs/direct/direct_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <queue>
#include <vector>

namespace zefra_direct {

namespace {

// Relative raise of a borrowed value: 1e-6 as a single-precision constant.
constexpr double kBorrowedValueRaise = 9.999999974752427e-7;

}  // namespace

void FeasibleIndex::add_new_boxes(const BoxStore &s, int used) {
    latest_.clear();
    for (; indexed_ < used; ++indexed_) {
        const int k = indexed_ + 1;
        if (std::isnan(s.value(k))) saw_nan_ = true;
        if (s.status(k) == 0) latest_.push_back(k);
    }
    if (latest_.empty()) return;
    // The new boxes and every tree no more than twice as big make one tree,
    // so the trees' sizes at least double from the newest to the oldest.
    std::vector<int> merged(latest_);
    while (!trees_.empty() && trees_.back().size() <= 2 * merged.size()) {
        merged.insert(merged.end(), trees_.back().begin(), trees_.back().end());
        trees_.pop_back();
    }
    build(s, merged, 0, merged.size(), 0);
    trees_.push_back(std::move(merged));
    build(s, latest_, 0, latest_.size(), 0);
}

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

// ---- the search boxes of the infeasible boxes ----

void ReachIndex::add(const BoxStore &s, const double *thirds, const std::vector<int> &boxes,
                     const std::vector<int> &versions) {
    n_ = s.n;
    const auto n = static_cast<std::size_t>(s.n);
    Tree t;
    for (int b : boxes) {
        t.box.push_back(b);
        t.version.push_back(versions[static_cast<std::size_t>(b)]);
        for (int j = 1; j <= s.n; ++j) t.rect.push_back(s.center(b, j) - thirds[s.level(b, j)]);
        for (int j = 1; j <= s.n; ++j) t.rect.push_back(s.center(b, j) + thirds[s.level(b, j)]);
    }
    // Merge with the trees no more than twice as big, keeping the entries that hold.
    while (!trees_.empty() && trees_.back().box.size() <= 2 * t.box.size()) {
        const Tree &old = trees_.back();
        for (std::size_t e = 0; e < old.box.size(); ++e) {
            if (old.version[e] != versions[static_cast<std::size_t>(old.box[e])]) continue;
            t.box.push_back(old.box[e]);
            t.version.push_back(old.version[e]);
            t.rect.insert(t.rect.end(), old.rect.begin() + static_cast<std::ptrdiff_t>(2 * n * e),
                          old.rect.begin() + static_cast<std::ptrdiff_t>(2 * n * (e + 1)));
        }
        trees_.pop_back();
    }
    if (t.box.empty()) return;
    build(t);
    trees_.push_back(std::move(t));
}

// The node of a range [first, last) of entries is its middle entry, which
// splits the centres (the middles of the search boxes) along coordinate
// depth mod n and keeps the hull of the search boxes of the range.
void ReachIndex::build(Tree &t) {
    const auto n = static_cast<std::size_t>(n_);
    std::vector<std::size_t> order(t.box.size());
    for (std::size_t e = 0; e < order.size(); ++e) order[e] = e;
    const std::function<void(std::size_t, std::size_t, int)> split =
        [&](std::size_t lo, std::size_t hi, int d) {
            if (hi - lo < 2) return;
            const std::size_t mid = lo + (hi - lo) / 2;
            const std::size_t j = static_cast<std::size_t>(d % n_);
            std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(lo),
                             order.begin() + static_cast<std::ptrdiff_t>(mid),
                             order.begin() + static_cast<std::ptrdiff_t>(hi),
                             [&t, n, j](std::size_t a, std::size_t b) {
                                 return t.rect[2 * n * a + j] + t.rect[2 * n * a + n + j] <
                                        t.rect[2 * n * b + j] + t.rect[2 * n * b + n + j];
                             });
            split(lo, mid, d + 1);
            split(mid + 1, hi, d + 1);
        };
    split(0, order.size(), 0);
    Tree sorted;
    sorted.box.reserve(order.size());
    sorted.version.reserve(order.size());
    sorted.rect.reserve(t.rect.size());
    for (std::size_t e : order) {
        sorted.box.push_back(t.box[e]);
        sorted.version.push_back(t.version[e]);
        sorted.rect.insert(sorted.rect.end(), t.rect.begin() + static_cast<std::ptrdiff_t>(2 * n * e),
                           t.rect.begin() + static_cast<std::ptrdiff_t>(2 * n * (e + 1)));
    }
    sorted.hull.resize(sorted.rect.size());
    const std::function<void(std::size_t, std::size_t)> hulls = [&](std::size_t lo,
                                                                    std::size_t hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        double *hull = &sorted.hull[2 * n * mid];
        std::copy(sorted.rect.begin() + static_cast<std::ptrdiff_t>(2 * n * mid),
                  sorted.rect.begin() + static_cast<std::ptrdiff_t>(2 * n * (mid + 1)), hull);
        const auto take = [&](std::size_t a, std::size_t b) {
            if (a >= b) return;
            hulls(a, b);
            const double *h = &sorted.hull[2 * n * (a + (b - a) / 2)];
            for (std::size_t k = 0; k < n; ++k) {
                hull[k] = std::min(hull[k], h[k]);
                hull[n + k] = std::max(hull[n + k], h[n + k]);
            }
        };
        take(lo, mid);
        take(mid + 1, hi);
    };
    if (!sorted.box.empty()) hulls(0, sorted.box.size());
    t = std::move(sorted);
}

void ReachIndex::boxes_reaching(const double *p, const std::vector<int> &versions,
                                std::vector<int> &out) const {
    for (const Tree &t : trees_) visit(t, 0, t.box.size(), p, versions, out);
}

void ReachIndex::visit(const Tree &t, std::size_t first, std::size_t last, const double *p,
                       const std::vector<int> &versions, std::vector<int> &out) const {
    const auto n = static_cast<std::size_t>(n_);
    while (first < last) {
        const std::size_t mid = first + (last - first) / 2;
        const double *hull = &t.hull[2 * n * mid];
        for (std::size_t k = 0; k < n; ++k)
            if (!(hull[k] <= p[k] && p[k] <= hull[n + k])) return;
        const double *rect = &t.rect[2 * n * mid];
        bool inside = true;
        for (std::size_t k = 0; k < n && inside; ++k)
            inside = rect[k] <= p[k] && p[k] <= rect[n + k];
        if (inside && t.version[mid] == versions[static_cast<std::size_t>(t.box[mid])])
            out.push_back(t.box[mid]);
        visit(t, first, mid, p, versions, out);
        first = mid + 1;
    }
}

// ---- the repair ----

namespace {

// Whether moving box i to its place would leave it where it is: in an
// ordered list, a box with an unchanged value stays unless an equal value
// follows it (a head stays also then).
bool stays_in_place(const BoxStore &s, int i, int rule) {
    const int after = s.next(i);
    if (after == 0 || s.value(after) > s.value(i)) return true;
    return s.head(size_level(s, i, rule)) == i && s.value(i) <= s.value(after);
}

// One pass over the boxes it is given.
class RepairPass {
public:
    RepairPass(const BoxStore &s, LevelIndex *index, const double *thirds, int rule,
               RepairMemory &memory, bool ordered, FILE *logfile)
        : s_(s), lists_(s, index), index_(index), thirds_(thirds), rule_(rule), m_(memory),
          ordered_(ordered), logfile_(logfile), lower_(static_cast<std::size_t>(s.n)),
          upper_(lower_.size()) {}

    // Box i borrows again; returns whether it moved in its list.
    bool repair(int i);

private:
    void to_place(int i, double old_value) {
        if (ordered_)
            lists_.move_in_order(i, size_level(s_, i, rule_), old_value);
        else
            lists_.resort(i, rule_, logfile_);
    }

    const BoxStore &s_;
    LevelLists lists_;
    LevelIndex *index_;
    const double *thirds_;
    int rule_;
    RepairMemory &m_;
    bool ordered_;
    FILE *logfile_;
    std::vector<double> lower_, upper_;
};

bool RepairPass::repair(int i) {
    const BoxStore &s = s_;
    const FeasibleIndex &feasible = m_.feasible;
    const auto slot = static_cast<std::size_t>(i);
    const double old_value = s.value(i), old_status = s.status(i);
    // Neighbours: feasible centres within twice the box's own extent.
    for (int j = 1; j <= s.n; ++j) {
        const double reach = thirds_[s.level(i, j)];
        lower_[static_cast<std::size_t>(j - 1)] = s.center(i, j) - reach;
        upper_[static_cast<std::size_t>(j - 1)] = s.center(i, j) + reach;
    }
    bool found = false;
    if (!m_.searched[slot]) {
        m_.lowest[slot] = feasible.lowest_in(s, lower_.data(), upper_.data(), found);
        m_.found[slot] = found;
        m_.searched[slot] = 1;
    } else {
        const double latest = feasible.lowest_of_latest_in(s, lower_.data(), upper_.data(), found);
        if (found) {
            if (latest < m_.lowest[slot]) m_.lowest[slot] = latest;
            m_.found[slot] = 1;
        }
    }
    bool moved = false;
    if (m_.found[slot]) {
        const double lowest = m_.lowest[slot];
        s.value(i) = lowest + kBorrowedValueRaise * std::fabs(lowest);
        s.status(i) = 1;
        // Every borrowed value is put in its place again, also an unchanged one.
        moved = !(ordered_ && s.value(i) == old_value && stays_in_place(s, i, rule_));
    } else {
        s.value(i) = HUGE_VAL;
        s.status(i) = 2;
        moved = old_value != HUGE_VAL;  // behind every finite value
    }
    if (moved)
        to_place(i, old_value);
    else if (index_ && (old_status != s.status(i) || !(old_value == s.value(i))))
        index_->relabel(s, i);
    return moved;
}

}  // namespace

void repair_infeasible_boxes(const BoxStore &s, LevelIndex *index, int used,
                             const double *thirds, int rule, RepairMemory &memory,
                             FILE *logfile) {
    FeasibleIndex &feasible = memory.feasible;
    feasible.add_new_boxes(s, used);
    const std::size_t slots = static_cast<std::size_t>(used) + 1;
    if (memory.searched.size() < slots) {
        memory.lowest.resize(slots, HUGE_VAL);
        memory.found.resize(slots, 0);
        memory.searched.resize(slots, 0);
        memory.version.resize(slots, 0);
        memory.queued.resize(slots, 0);
    }
    const bool ordered = memory.lists_ordered && !feasible.saw_nan();
    RepairPass pass(s, index, thirds, rule, memory, ordered, logfile);
    const int first_new = memory.seen + 1;
    memory.seen = used;
    ++memory.passes;
    if (!(ordered && index && index->by_value())) {
        for (int i = 1; i <= used; ++i)
            if (s.status(i) > 0) pass.repair(i);
        memory.divided.clear();
        return;
    }
    // The boxes this pass can change, taken in slot order as the full pass
    // takes them: the boxes searched for the first time, those whose search
    // box holds a new feasible centre, and the borrowed boxes that an equal
    // value follows (they go behind it again).
    const int stamp = memory.passes;
    std::priority_queue<int, std::vector<int>, std::greater<int>> queue;
    const auto enqueue = [&](int b) {
        int &q = memory.queued[static_cast<std::size_t>(b)];
        if (q == stamp || !(s.status(b) > 0)) return;
        q = stamp;
        queue.push(b);
    };
    std::vector<int> searched_now, candidates;
    for (int b = first_new; b <= used; ++b) enqueue(b);
    for (int b : memory.divided) enqueue(b);
    memory.divided.clear();
    std::vector<double> p(static_cast<std::size_t>(s.n));
    for (int k : feasible.latest()) {
        for (int j = 1; j <= s.n; ++j) p[static_cast<std::size_t>(j - 1)] = s.center(k, j);
        candidates.clear();
        memory.reach.boxes_reaching(p.data(), memory.version, candidates);
        for (int b : candidates) enqueue(b);
    }
    candidates.clear();
    index->crowded_boxes(candidates);
    for (int b : candidates) enqueue(b);
    while (!queue.empty()) {
        const int i = queue.top();
        queue.pop();
        const bool fresh = !memory.searched[static_cast<std::size_t>(i)];
        if (fresh) searched_now.push_back(i);
        const bool moved = pass.repair(i);
        if (!index->by_value()) {
            // A NaN entered a list: the rest of the pass takes every box.
            for (int b = i + 1; b <= used; ++b)
                if (s.status(b) > 0) pass.repair(b);
            return;
        }
        if (!moved) continue;
        // A borrowed box that i now follows with an equal value, still to
        // come in this pass, goes behind i again.
        const int q = index->pred(i);
        if (q > i && s.status(q) == 1 && s.value(q) == s.value(i)) enqueue(q);
    }
    memory.reach.add(s, thirds, searched_now, memory.version);
}

}  // namespace zefra_direct
