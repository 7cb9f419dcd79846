// DIRECT, DIRECT-L and randomized DIRECT-L over a red-black tree of
// hyper-rectangles.
//
// Each rectangle is one array of 2n+3 doubles, which is also its tree key:
//   [0] size d (rounded to single precision), [1] objective value at the
//   centre, [2] age, [3 .. 3+n) centre c, [3+n .. 3+2n) side widths w.
// The tree is ordered by (d, value, age), so the lower-right convex hull of
// the (size, value) cloud is found by one walk in key order that jumps over
// whole columns of equal size.
#include "algs/direct/cdirect.h"
#include "support/batch.h"

#include <zefra/algorithms.h>
#include <zefra/random.h>
#include <zefra/rescale.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

// The rectangle tree's pieces: rectangles, their key offsets, the run's common state.
using namespace zefra_cdirect;

namespace {

constexpr double kColumnProbe = 1e-13;  // relative offset that separates size columns
constexpr std::size_t kInitialHullCapacity = 128;
constexpr int kCentreOffset = 3;        // the centre, then the widths, follow the key

// Sides to trisect in one division.
enum DivisionRule { kOneOrAllSides = 0, kAllLongestSides = 1, kRandomLongestSide = 2 };
// Which hull points are divided.
enum SelectionRule { kAllHullPoints = 0, kFirstOfEqualSize = 1, kRandomSkip = 2 };

// The sides one division trisects: every longest side, or one side.
struct Division {
    static constexpr int kAllLongest = -1;
    int side;       // the one side, or kAllLongest
    int n_longest;  // the number of longest sides
};

// With a batch evaluator in the run: the new centres of divisions planned
// ahead, and their values. Which rectangles a pass divides depends on the
// best value, which the pass's own divisions may lower; so a batch holds the
// points of the division at hand and of those that the rest of the pass
// makes if the best value stays as it is. A planned division that the pass
// skips keeps its values for a later iteration (its rectangle, and so the
// points of its division, stay as they are until it is divided); the values
// of one never made were computed in vain.
struct DivisionBatch {
    // The values of the first points of each planned division, in order, by
    // rectangle.
    std::unordered_map<const double *, std::vector<double>> planned;
    std::vector<double> points;              // the points of the next call
    std::vector<const double *> call_rects;  // the planned divisions in it, after the first
    std::vector<std::size_t> call_counts;    // their numbers of points
    zefra::support::BatchedSet set;
    std::vector<double> running;   // the values of the division being made
    std::size_t next_value = 0;    // the next of them it takes
    std::size_t values_left = 0;   // how many it still takes
    std::vector<double> sizes;     // hull sizes as the planned divisions leave them
    std::vector<char> longest;     // longest sides of a planned division
    std::vector<double> widths;    // widths after a planned division
};

// The run: rectangles of 2n + 3 doubles.
struct cdirect_state : zefra_cdirect::RunBase {
    double magic_eps;            // epsilon of the potential-optimality test
    int size_measure;            // 0: half diagonal, otherwise half the longest side
    int division_rule;           // DivisionRule
    int selection_rule;          // SelectionRule
    std::vector<double> side_values;  // values at c -/+ w_i/3: entries 2i and 2i+1
    std::vector<int> side_order;      // longest sides, best side value first
    std::vector<char> is_longest;     // 1 for each side that counts as longest
    std::vector<double *> hull;       // hull points; its size is the capacity
    DivisionBatch batch;              // used only with a batch evaluator
};

double *centre(double *rect) { return rect + kCentreOffset; }
const double *centre_of(const double *rect) { return rect + kCentreOffset; }
double *widths(const cdirect_state &s, double *rect) { return rect + kCentreOffset + s.n; }
const double *widths(const cdirect_state &s, const double *rect) {
    return rect + kCentreOffset + s.n;
}

// The size measure of widths w, rounded to single precision so that the
// column probes separate distinct sizes.
double rect_size(const cdirect_state &s, const double *w) {
    double d = 0;
    if (s.size_measure == 0) {
        for (int i = 0; i < s.n; ++i) d += w[i] * w[i];
        d = 0.5 * std::sqrt(d);
    } else {
        for (int i = 0; i < s.n; ++i) d = std::max(d, w[i]);
        d = 0.5 * d;
    }
    return static_cast<double>(static_cast<float>(d));
}

// The objective at y: the batch's value while the running division takes
// values from it, otherwise a call of f.
double objective_at(cdirect_state &s, const double *y) {
    DivisionBatch &b = s.batch;
    if (b.values_left == 0) return s.f(static_cast<unsigned>(s.n), y, nullptr, s.f_data);
    --b.values_left;
    return b.running[b.next_value++];
}

// Evaluates the objective at y, keeping the best point. NaN is recorded as
// +inf: a NaN in a key would break the tree's order.
double evaluate(cdirect_state &s, const double *y) {
    double v = objective_at(s, y);
    if (v < s.minf) {
        s.minf = v;
        std::copy(y, y + s.n, s.xmin);
    }
    ++*s.stop->nevals;
    return zefra_isnan(v) ? HUGE_VAL : v;
}

// The stopping tests that follow every evaluation inside a division.
zefra_result check_stop(const cdirect_state &s) {
    if (zefra_stop_forced(s.stop)) return ZEFRA_FORCED_STOP;
    if (s.minf < s.stop->stopval) return ZEFRA_STOPVAL_REACHED;
    if (zefra_stop_evals(s.stop)) return ZEFRA_MAXEVAL_REACHED;
    if (zefra_stop_time(s.stop)) return ZEFRA_MAXTIME_REACHED;
    return ZEFRA_SUCCESS;
}

// Gives rect the next age and its new size, and moves its node in the tree.
void resize_rect(cdirect_state &s, zefra_rb_node *&node, double *rect) {
    rect[kSizeOffset] = rect_size(s, widths(s, rect));
    rect[kAgeOffset] = s.next_age++;
    node = zefra_rb_tree_resort(&s.rects.tree, node);
}

// Adds a copy of rect with centre coordinate i at c_i + offset and the given
// value, as the newest rectangle.
zefra_result add_child(cdirect_state &s, const double *rect, int i, double offset, double value) {
    RectPtr child = zefra_cdirect::new_rect(static_cast<std::size_t>(s.rect_len), rect);
    centre(child.get())[i] += offset;
    child.get()[kValueOffset] = value;
    child.get()[kAgeOffset] = s.next_age++;
    return zefra_cdirect::insert_rect(s.rects, child) ? ZEFRA_SUCCESS : ZEFRA_OUT_OF_MEMORY;
}

struct SideOrderThunk {
    const double *side_values;
};

// Orders side indices by the better of their two side values.
int side_value_order(void *thunk, const void *a, const void *b) {
    const double *v = static_cast<SideOrderThunk *>(thunk)->side_values;
    const int i = *static_cast<const int *>(a), j = *static_cast<const int *>(b);
    const double vi = std::min(v[2 * i], v[2 * i + 1]), vj = std::min(v[2 * j], v[2 * j + 1]);
    return vi < vj ? -1 : (vi > vj ? 1 : 0);
}

// Trisects every longest side: samples c -/+ w_i/3 along each of them, then
// divides the best direction first, so its children keep the largest sides.
zefra_result trisect_longest_sides(cdirect_state &s, double *rect, int n_longest) {
    double *c = centre(rect), *w = widths(s, rect);
    s.side_order.clear();
    for (int i = 0; i < s.n; ++i) {
        if (!s.is_longest[static_cast<std::size_t>(i)]) {
            s.side_values[2 * i] = s.side_values[2 * i + 1] = HUGE_VAL;
            continue;
        }
        s.side_order.push_back(i);
        const double ci = c[i];  // the centre coordinate, restored afterwards
        c[i] = std::fma(-w[i], kThird, ci);
        s.side_values[2 * i] = evaluate(s, c);
        zefra_result ret = check_stop(s);
        if (ret != ZEFRA_SUCCESS) {
            c[i] = ci;
            return ret;
        }
        c[i] = std::fma(w[i], kThird, ci);
        s.side_values[2 * i + 1] = evaluate(s, c);
        c[i] = ci;
        ret = check_stop(s);
        if (ret != ZEFRA_SUCCESS) return ret;
    }
    // Only the longest sides are ordered: a non-longest side must never take
    // the place of a longest one whose values were both +inf.
    SideOrderThunk thunk{s.side_values.data()};
    zefra_qsort_r(s.side_order.data(), s.side_order.size(), sizeof(int), &thunk, side_value_order);
    zefra_rb_node *node = zefra_rb_tree_find(&s.rects.tree, rect);
    if (!node) return ZEFRA_FAILURE;
    for (int j = 0; j < n_longest; ++j) {
        const int i = s.side_order[static_cast<std::size_t>(j)];
        w[i] *= kThird;
        resize_rect(s, node, rect);
        zefra_result ret = add_child(s, rect, i, -w[i], s.side_values[2 * i]);
        if (ret == ZEFRA_SUCCESS) ret = add_child(s, rect, i, w[i], s.side_values[2 * i + 1]);
        if (ret != ZEFRA_SUCCESS) return ret;
    }
    return ZEFRA_SUCCESS;
}

// Trisects side i alone, evaluating the two new centres.
zefra_result trisect_one_side(cdirect_state &s, double *rect, int i) {
    zefra_rb_node *node = zefra_rb_tree_find(&s.rects.tree, rect);
    if (!node) return ZEFRA_FAILURE;
    double *w = widths(s, rect);
    w[i] *= kThird;
    resize_rect(s, node, rect);
    for (const double sign : {-1.0, 1.0}) {
        RectPtr child = zefra_cdirect::new_rect(static_cast<std::size_t>(s.rect_len), rect);
        double *cc = centre(child.get());
        cc[i] += sign * w[i];
        child.get()[kValueOffset] = evaluate(s, cc);
        const zefra_result ret = check_stop(s);
        if (ret != ZEFRA_SUCCESS) return ret;
        child.get()[kAgeOffset] = s.next_age++;
        if (!zefra_cdirect::insert_rect(s.rects, child)) return ZEFRA_OUT_OF_MEMORY;
    }
    return ZEFRA_SUCCESS;
}

// Marks the sides of widths w that count as longest; returns their number,
// and in i_max the first index of the longest side.
int mark_longest_sides(const cdirect_state &s, const double *w, char *longest, int &i_max) {
    i_max = 0;
    for (int i = 1; i < s.n; ++i)
        if (w[i] > w[i_max]) i_max = i;
    const double w_max = w[i_max];
    int n_longest = 0;
    for (int i = 0; i < s.n; ++i) {
        longest[i] = w_max - w[i] <= kLongestTolerance * w_max;
        n_longest += longest[i];
    }
    return n_longest;
}

// Whether a division of a rectangle with these many longest sides draws its
// side at random.
bool draws_side(const cdirect_state &s, int n_longest) {
    return s.division_rule == kRandomLongestSide && n_longest > 1;
}

// The division of a rectangle of widths w by the run's division rule, with
// its longest sides marked in longest. The random side of division rule 2 is
// drawn here; a division that needs one is not foreseen (empty result).
std::optional<Division> plan_division(const cdirect_state &s, const double *w, char *longest,
                                      bool may_draw) {
    int i_max = 0;
    const int n_longest = mark_longest_sides(s, w, longest, i_max);
    if (s.division_rule == kAllLongestSides ||
        (s.division_rule == kOneOrAllSides && n_longest == s.n))
        return Division{Division::kAllLongest, n_longest};
    if (!draws_side(s, n_longest)) return Division{i_max, n_longest};
    if (!may_draw) return std::nullopt;
    int k = zefra_iurand(n_longest);  // which longest side, in index order
    for (int i = 0; i < s.n; ++i) {
        if (longest[i]) {
            if (k == 0) return Division{i, n_longest};
            --k;
        }
    }
    return Division{i_max, n_longest};
}

// The division of rect that the run makes now (drawing its random side).
Division choose_division(cdirect_state &s, const double *rect) {
    return *plan_division(s, widths(s, rect), s.is_longest.data(), true);
}

// Trisects rect as planned; its longest sides are marked in s.is_longest.
zefra_result divide(cdirect_state &s, double *rect, const Division &d) {
    if (d.side != Division::kAllLongest) return trisect_one_side(s, rect, d.side);
    return trisect_longest_sides(s, rect, d.n_longest);
}

// The division step of one rectangle, by the run's division rule.
zefra_result split_rectangle(cdirect_state &s, double *rect) {
    return divide(s, rect, choose_division(s, rect));
}

// ---------------------------------------------------------------------------
// Batches of new centres (only with a batch evaluator in the run).

// Appends the centres that division d of rect evaluates, in the order in
// which it evaluates them, computed as the division computes them.
void append_division_points(const cdirect_state &s, const double *rect, const Division &d,
                            const char *longest, std::vector<double> &points) {
    const double *c = rect + kCentreOffset, *w = widths(s, rect);
    auto append = [&](int i, double ci) {
        const std::size_t at = points.size();
        points.insert(points.end(), c, c + s.n);
        points[at + static_cast<std::size_t>(i)] = ci;
    };
    if (d.side != Division::kAllLongest) {
        const double third = w[d.side] * kThird;  // the side's new width
        append(d.side, c[d.side] + -1.0 * third);
        append(d.side, c[d.side] + 1.0 * third);
        return;
    }
    for (int i = 0; i < s.n; ++i) {
        if (!longest[i]) continue;
        append(i, std::fma(-w[i], kThird, c[i]));
        append(i, std::fma(w[i], kThird, c[i]));
    }
}

// The size rect will have after division d.
double size_after(cdirect_state &s, const double *rect, const Division &d,
                  const char *longest) {
    const double *w = widths(s, rect);
    std::vector<double> &after = s.batch.widths;
    after.assign(w, w + s.n);
    for (int i = 0; i < s.n; ++i)
        if (d.side == Division::kAllLongest ? longest[i] != 0 : i == d.side) after[i] *= kThird;
    return rect_size(s, after.data());
}

// The number of points gathered for the next call.
std::size_t point_count(const cdirect_state &s) {
    return s.batch.points.size() / static_cast<std::size_t>(s.n);
}

// Points the budget leaves for a batch (all of them without a budget).
std::size_t points_left(const cdirect_state &s) {
    if (s.stop->maxeval <= 0) return std::numeric_limits<std::size_t>::max();
    const int left = s.stop->maxeval - *s.stop->nevals;
    return left > 0 ? static_cast<std::size_t>(left) : 0;
}

// Lets the division of rect about to be made take the values planned for
// it, when it was planned; true then. (Its points are those planned: the
// rectangle is as it was, and a planned division draws no side.)
bool take_planned(DivisionBatch &b, const double *rect) {
    const auto it = b.planned.find(rect);
    if (it == b.planned.end()) return false;
    b.running.swap(it->second);
    b.planned.erase(it);
    b.next_value = 0;
    b.values_left = b.running.size();
    return true;
}

// Starts the points of a call with those of division d of rect, the one
// about to be made, after rect's own centre when with_centre.
void start_call(cdirect_state &s, const double *rect, const Division &d, bool with_centre) {
    DivisionBatch &b = s.batch;
    b.values_left = 0;
    b.points.clear();
    b.call_rects.clear();
    b.call_counts.clear();
    if (with_centre) b.points.insert(b.points.end(), centre_of(rect), centre_of(rect) + s.n);
    append_division_points(s, rect, d, s.is_longest.data(), b.points);
}

// Adds division d of rect, planned ahead, to the call.
void plan_in_call(cdirect_state &s, const double *rect, const Division &d, const char *longest) {
    DivisionBatch &b = s.batch;
    const std::size_t first = point_count(s);
    append_division_points(s, rect, d, longest, b.points);
    b.call_rects.push_back(rect);
    b.call_counts.push_back(point_count(s) - first);
}

// Hands the call's points to the batch evaluator, at most as many as the
// budget has left. The division about to be made takes the values of its
// own points (the first own ones); each planned division keeps those of its
// values that came until it is made (where the budget cut the call short,
// the first of them; it evaluates the others itself, one by one, as the
// serial run does).
void evaluate_call(cdirect_state &s, std::size_t own) {
    DivisionBatch &b = s.batch;
    b.next_value = b.values_left = 0;
    const std::size_t held = b.set.evaluate(s.stop, static_cast<unsigned>(s.n), b.points.data(),
                                            static_cast<unsigned>(point_count(s)));
    auto value = [&b](std::size_t k) { return b.set.value(static_cast<unsigned>(k)); };
    b.running.clear();
    for (std::size_t k = 0; k < std::min(own, held); ++k) b.running.push_back(value(k));
    b.values_left = b.running.size();
    std::size_t at = own;
    for (std::size_t j = 0; j < b.call_rects.size() && at < held; ++j) {
        std::vector<double> &values = b.planned[b.call_rects[j]];
        values.clear();
        const std::size_t end = std::min(at + b.call_counts[j], held);
        for (std::size_t k = at; k < end; ++k) values.push_back(value(k));
        at += b.call_counts[j];
    }
    b.set.clear();
}

// Before the first centre is evaluated: it and the points of the first
// division, d, in one call.
void batch_first_division(cdirect_state &s, const double *first, const Division &d) {
    try {
        start_call(s, first, d, true);
        evaluate_call(s, point_count(s));
    } catch (const std::bad_alloc &) {
        // Values already taken are right; the division evaluates the rest.
    }
}

// The first node whose size exceeds d*(1 + rel), in key order (rel < 0 finds
// the first node of size d itself, given that sizes are single-precision).
zefra_rb_node *first_node_above(cdirect_state &s, double d, double rel) {
    double probe[3] = {d * (1 + rel), -HUGE_VAL, -HUGE_VAL};
    return zefra_rb_tree_find_gt(&s.rects.tree, probe);
}

// The lower-right convex hull of the (size, value) points, in key order,
// into s.hull; returns the number of points. Duplicates (equal size and
// value) are kept when allow_dups.
std::size_t lower_right_hull(cdirect_state &s, bool allow_dups) {
    std::vector<double *> &hull = s.hull;
    std::size_t nhull = 0;
    zefra_rb_node *nmin = zefra_rb_tree_min(&s.rects.tree);
    if (!nmin) return 0;
    const double x_min = nmin->k[kSizeOffset], y_min = nmin->k[kValueOffset];
    const double x_max = zefra_rb_tree_max(&s.rects.tree)->k[kSizeOffset];

    hull[nhull++] = nmin->k;
    if (allow_dups) {
        for (zefra_rb_node *n = zefra_rb_tree_succ(nmin);
             n && n->k[kSizeOffset] == x_min && n->k[kValueOffset] == y_min;
             n = zefra_rb_tree_succ(n))
            hull[nhull++] = n->k;
    }
    if (x_min == x_max) return nhull;

    zefra_rb_node *nmax = first_node_above(s, x_max, -kColumnProbe);
    const double y_maxmin = nmax->k[kValueOffset];
    const double slope = (y_maxmin - y_min) / (x_max - x_min);  // of the reference line

    for (zefra_rb_node *n = first_node_above(s, x_min, kColumnProbe); n && n != nmax;
         n = zefra_rb_tree_succ(n)) {
        double *k = n->k;
        if (k[kValueOffset] > std::fma(k[kSizeOffset] - x_min, slope, y_min)) continue;
        if (nhull > 0 && k[kSizeOffset] == hull[nhull - 1][kSizeOffset]) {
            if (k[kValueOffset] > hull[nhull - 1][kValueOffset]) {
                // The rest of this column lies above: jump to its last node.
                n = zefra_rb_tree_pred(first_node_above(s, k[kSizeOffset], kColumnProbe));
            } else if (allow_dups) {
                hull[nhull++] = k;
            }
            continue;
        }
        // Pop the points that would make the hull turn the wrong way.
        while (nhull >= 2) {
            const double *t1 = hull[nhull - 1];
            std::size_t it2 = nhull - 2;
            while (it2 > 0 && hull[it2][kSizeOffset] == t1[kSizeOffset] &&
                   hull[it2][kValueOffset] == t1[kValueOffset])
                --it2;
            if (it2 == 0) break;
            const double *t2 = hull[it2];
            const double cross =
                (t1[kSizeOffset] - t2[kSizeOffset]) * (k[kValueOffset] - t2[kValueOffset]) -
                (t1[kValueOffset] - t2[kValueOffset]) * (k[kSizeOffset] - t2[kSizeOffset]);
            if (cross >= 0) break;
            --nhull;
        }
        hull[nhull++] = k;
    }

    hull[nhull++] = nmax->k;
    if (allow_dups) {
        for (zefra_rb_node *n = zefra_rb_tree_succ(nmax);
             n && n->k[kSizeOffset] == x_max && n->k[kValueOffset] == y_maxmin;
             n = zefra_rb_tree_succ(n))
            hull[nhull++] = n->k;
    }
    return nhull;
}

// True when every side of rect is within the x tolerances.
bool rect_is_small(const cdirect_state &s, const double *w) {
    for (int i = 0; i < s.n; ++i) {
        const double tol_abs = s.stop->xtol_abs ? s.stop->xtol_abs[i] : 0.0;
        if (!(w[i] <= tol_abs || w[i] <= (s.ub[i] - s.lb[i]) * s.stop->xtol_rel)) return false;
    }
    return true;
}

// The potential-optimality test of hull point i at eps, against the best
// value minf, with the hull sizes size_of(j) (divisions earlier in the pass
// have made some smaller). ip receives the next hull index of another size.
template <typename SizeOf>
bool potentially_optimal(const std::vector<double *> &hull, std::size_t nhull, std::size_t i,
                         SizeOf size_of, double eps, double minf, std::size_t &ip) {
    const double d_i = size_of(i), v_i = hull[i][kValueOffset];
    std::ptrdiff_t im = static_cast<std::ptrdiff_t>(i) - 1;  // previous other size
    while (im >= 0 && size_of(static_cast<std::size_t>(im)) == d_i) --im;
    ip = i + 1;  // next other size
    while (ip < nhull && size_of(ip) == d_i) ++ip;
    const double K1 =
        im >= 0 ? (v_i - hull[static_cast<std::size_t>(im)][kValueOffset]) /
                      (d_i - size_of(static_cast<std::size_t>(im)))
                : -HUGE_VAL;
    const double K2 =
        ip < nhull ? (v_i - hull[ip][kValueOffset]) / (d_i - size_of(ip)) : -HUGE_VAL;
    const double K = std::max(K1, K2);  // Lipschitz estimate that makes i optimal
    return ip == nhull || std::fma(-K, d_i, v_i) <= std::fma(-eps, std::fabs(minf), minf);
}

// Plans, after division d of hull point i, the divisions that the rest of
// the pass makes if the best value stays as it is, until one would draw a
// random number or the call holds what the budget has left. Divisions
// planned before keep their values and are not evaluated again. As in the
// pass, later points see the rectangles divided before them with their new
// sizes. (Under DIRECT-L the hull holds one point per size, so the pass's
// skip over equal sizes skips nothing.)
void plan_rest_of_pass(cdirect_state &s, std::size_t nhull, std::size_t i, double eps,
                       const Division &d) {
    const std::vector<double *> &hull = s.hull;
    DivisionBatch &b = s.batch;
    if (s.selection_rule == kRandomSkip) return;  // the next hull point is drawn
    b.sizes.resize(nhull);
    for (std::size_t j = 0; j < nhull; ++j) b.sizes[j] = hull[j][kSizeOffset];
    b.sizes[i] = size_after(s, hull[i], d, s.is_longest.data());
    b.longest.resize(static_cast<std::size_t>(s.n));
    const auto size_of = [&b](std::size_t j) { return b.sizes[j]; };
    const std::size_t budget = points_left(s);
    for (std::size_t j = i + 1; j < nhull && point_count(s) < budget; ++j) {
        std::size_t jp = j + 1;
        if (!potentially_optimal(hull, nhull, j, size_of, eps, s.minf, jp)) continue;
        const std::optional<Division> dj =
            plan_division(s, widths(s, hull[j]), b.longest.data(), false);
        if (!dj) return;
        if (b.planned.count(hull[j]) == 0) plan_in_call(s, hull[j], *dj, b.longest.data());
        b.sizes[j] = size_after(s, hull[j], *dj, b.longest.data());
    }
}

// Before division d of hull point i in a pass at eps: the division takes the
// values planned for it, or else its points go to the batch evaluator in one
// call with those of the divisions planned after it.
void batch_pass_division(cdirect_state &s, std::size_t nhull, std::size_t i, double eps,
                         const Division &d) {
    if (take_planned(s.batch, s.hull[i])) return;
    try {
        start_call(s, s.hull[i], d, false);
        const std::size_t own = point_count(s);
        plan_rest_of_pass(s, nhull, i, eps, d);
        evaluate_call(s, own);
    } catch (const std::bad_alloc &) {
        // Values already taken are right; the division evaluates the rest.
    }
}

// One iteration: divides every potentially optimal rectangle on the hull.
zefra_result divide_potentially_optimal(cdirect_state &s) {
    const std::size_t count = static_cast<std::size_t>(s.rects.tree.N);
    if (s.hull.size() < count) s.hull.resize(s.hull.size() + count);
    const std::size_t nhull = lower_right_hull(s, s.selection_rule != kFirstOfEqualSize);
    const std::vector<double *> &hull = s.hull;
    const auto size_of = [&hull](std::size_t j) { return hull[j][kSizeOffset]; };
    const bool batched = zefra::support::has_batch(s.stop);

    for (double eps = s.magic_eps;; eps = 0) {
        bool divided = false, xtol_ok = true;
        for (std::size_t i = 0; i < nhull; ++i) {
            std::size_t ip = i + 1;
            if (potentially_optimal(hull, nhull, i, size_of, eps, s.minf, ip)) {
                const Division d = choose_division(s, hull[i]);
                if (batched) batch_pass_division(s, nhull, i, eps, d);
                const zefra_result ret = divide(s, hull[i], d);
                if (ret != ZEFRA_SUCCESS) return ret;
                divided = true;
                if (xtol_ok) xtol_ok = rect_is_small(s, widths(s, hull[i]));
            }
            if (s.selection_rule == kFirstOfEqualSize)
                i = ip - 1;
            else if (s.selection_rule == kRandomSkip)
                i += static_cast<std::size_t>(zefra_iurand(static_cast<int>(ip - i)));
        }
        if (divided) return xtol_ok ? ZEFRA_XTOL_REACHED : ZEFRA_SUCCESS;
        if (eps == 0) break;
    }
    // Nothing qualified: divide the largest rectangle with the lowest value.
    zefra_rb_node *largest =
        first_node_above(s, zefra_rb_tree_max(&s.rects.tree)->k[kSizeOffset], -kColumnProbe);
    return split_rectangle(s, largest->k);
}

zefra_result run_direct(cdirect_state &s) {
    const std::size_t un = static_cast<std::size_t>(s.n);
    s.side_values.assign(2 * un, HUGE_VAL);
    s.side_order.reserve(un);
    s.is_longest.assign(un, 0);
    s.hull.assign(kInitialHullCapacity, nullptr);

    RectPtr first = zefra_cdirect::new_rect(static_cast<std::size_t>(s.rect_len));
    double *c = centre(first.get()), *w = widths(s, first.get());
    for (int i = 0; i < s.n; ++i) {
        c[i] = 0.5 * (s.lb[i] + s.ub[i]);
        w[i] = s.ub[i] - s.lb[i];
    }
    first.get()[kSizeOffset] = rect_size(s, w);
    // The places of the first division's points do not depend on the first
    // value: with a batch evaluator the centre goes in one batch with them.
    std::optional<Division> first_division;
    if (zefra::support::has_batch(s.stop)) {
        first_division = choose_division(s, first.get());
        batch_first_division(s, first.get(), *first_division);
    }
    first.get()[kValueOffset] = evaluate(s, c);
    first.get()[kAgeOffset] = s.next_age++;
    double *root = first.get();
    if (!zefra_cdirect::insert_rect(s.rects, first)) return ZEFRA_OUT_OF_MEMORY;
    zefra_result ret =
        first_division ? divide(s, root, *first_division) : split_rectangle(s, root);
    if (ret != ZEFRA_SUCCESS) return ret;

    return zefra_cdirect::divide_until_stopped(s, [&s] { return divide_potentially_optimal(s); });
}

}  // namespace

extern "C" {

int cdirect_hyperrect_compare(double *a, double *b) {
    for (int i = 0; i < 3; ++i) {  // size, value, age
        if (a[i] < b[i]) return -1;
        if (a[i] > b[i]) return 1;
    }
    return static_cast<int>(a - b);  // distinct arrays never compare equal
}

double cdirect_uf(unsigned n, const double *xu, double *grad, void *data) {
    auto *d = static_cast<cdirect_scaled_data *>(data);
    for (unsigned i = 0; i < n; ++i) d->x[i] = std::fma(xu[i], d->ub[i] - d->lb[i], d->lb[i]);
    const double f = d->f(n, d->x, grad, d->f_data);
    if (grad)
        for (unsigned i = 0; i < n; ++i) grad[i] *= d->ub[i] - d->lb[i];
    return f;
}

zefra_result cdirect_unscaled(int n, zefra_func f, void *f_data, const double *lb,
                              const double *ub, double *x, double *minf, zefra_stopping *stop,
                              double magic_eps, int variant) {
    cdirect_state s{};
    s.magic_eps = magic_eps;
    s.size_measure = variant % 3;
    s.division_rule = (variant / 3) % 3;
    s.selection_rule = (variant / 9) % 3;
    return zefra_cdirect::start_run(s, n, 2 * n + 3, f, f_data, lb, ub, x, minf, stop,
                                    [&s] { return run_direct(s); });
}

zefra_result cdirect(int n, zefra_func f, void *f_data, const double *lb, const double *ub,
                     double *x, double *minf, zefra_stopping *stop, double magic_eps,
                     int variant) {
    if (!minf) return ZEFRA_INVALID_ARGS;
    return zefra_cdirect::on_unit_cube(
        n, f, f_data, lb, ub, x, minf, stop,
        [&](zefra_func uf, void *data, const double *zeros, const double *ones) {
            return cdirect_unscaled(n, uf, data, zeros, ones, x, minf, stop, magic_eps, variant);
        });
}

}  // extern "C"
