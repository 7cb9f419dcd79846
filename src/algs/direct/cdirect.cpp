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

#include <zefra/algorithms.h>
#include <zefra/random.h>
#include <zefra/rescale.h>

#include <algorithm>
#include <cmath>
#include <limits>

using zefra_cdirect::RectPtr;
using zefra_cdirect::RectTree;

namespace {

using zefra_cdirect::kAgeOffset;
using zefra_cdirect::kLongestTolerance;
using zefra_cdirect::kSizeOffset;
using zefra_cdirect::kThird;
using zefra_cdirect::kValueOffset;

constexpr double kColumnProbe = 1e-13;  // relative offset that separates size columns
constexpr std::size_t kInitialHullCapacity = 128;
constexpr int kCentreOffset = 3;        // the centre, then the widths, follow the key

// Sides to trisect in one division.
enum DivisionRule { kOneOrAllSides = 0, kAllLongestSides = 1, kRandomLongestSide = 2 };
// Which hull points are divided.
enum SelectionRule { kAllHullPoints = 0, kFirstOfEqualSize = 1, kRandomSkip = 2 };

struct cdirect_state {
    int n;                       // dimension
    int rect_len;                // doubles per rectangle, 2n + 3
    double magic_eps;            // epsilon of the potential-optimality test
    int size_measure;            // 0: half diagonal, otherwise half the longest side
    int division_rule;           // DivisionRule
    int selection_rule;          // SelectionRule
    const double *lb, *ub;       // the box
    zefra_stopping *stop;
    zefra_func f;
    void *f_data;
    std::vector<double> side_values;  // values at c -/+ w_i/3: entries 2i and 2i+1
    std::vector<int> side_order;      // longest sides, best side value first
    std::vector<char> is_longest;     // 1 for each side that counts as longest
    double minf;                      // best value so far
    double *xmin;                     // best point so far (the caller's x)
    RectTree rects;                   // the rectangles, owned by the tree
    int next_age;                     // age of the next new or re-sized rectangle
    std::vector<double *> hull;       // hull points; its size is the capacity
};

double *centre(double *rect) { return rect + kCentreOffset; }
double *widths(const cdirect_state &s, double *rect) { return rect + kCentreOffset + s.n; }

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

// Evaluates the objective at y, keeping the best point. NaN is recorded as
// +inf: a NaN in a key would break the tree's order.
double evaluate(cdirect_state &s, const double *y) {
    double v = s.f(static_cast<unsigned>(s.n), y, nullptr, s.f_data);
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

// The division step of one rectangle, by the run's division rule.
zefra_result split_rectangle(cdirect_state &s, double *rect) {
    const double *w = widths(s, rect);
    int i_max = 0;  // first index of the longest side
    for (int i = 1; i < s.n; ++i)
        if (w[i] > w[i_max]) i_max = i;
    const double w_max = w[i_max];
    int n_longest = 0;
    for (int i = 0; i < s.n; ++i) {
        s.is_longest[static_cast<std::size_t>(i)] = w_max - w[i] <= kLongestTolerance * w_max;
        n_longest += s.is_longest[static_cast<std::size_t>(i)];
    }
    if (s.division_rule == kAllLongestSides ||
        (s.division_rule == kOneOrAllSides && n_longest == s.n))
        return trisect_longest_sides(s, rect, n_longest);
    int side = i_max;
    if (s.division_rule == kRandomLongestSide && n_longest > 1) {
        int k = zefra_iurand(n_longest);  // which longest side, in index order
        for (int i = 0; i < s.n; ++i) {
            if (s.is_longest[static_cast<std::size_t>(i)]) {
                if (k == 0) {
                    side = i;
                    break;
                }
                --k;
            }
        }
    }
    return trisect_one_side(s, rect, side);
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

// One iteration: divides every potentially optimal rectangle on the hull.
zefra_result divide_potentially_optimal(cdirect_state &s) {
    const std::size_t count = static_cast<std::size_t>(s.rects.tree.N);
    if (s.hull.size() < count) s.hull.resize(s.hull.size() + count);
    const std::size_t nhull = lower_right_hull(s, s.selection_rule != kFirstOfEqualSize);
    const std::vector<double *> &hull = s.hull;

    for (double eps = s.magic_eps;; eps = 0) {
        bool divided = false, xtol_ok = true;
        for (std::size_t i = 0; i < nhull; ++i) {
            const double d_i = hull[i][kSizeOffset], v_i = hull[i][kValueOffset];
            std::ptrdiff_t im = static_cast<std::ptrdiff_t>(i) - 1;  // previous other size
            while (im >= 0 && hull[static_cast<std::size_t>(im)][kSizeOffset] == d_i) --im;
            std::size_t ip = i + 1;  // next other size
            while (ip < nhull && hull[ip][kSizeOffset] == d_i) ++ip;
            const double K1 =
                im >= 0 ? (v_i - hull[static_cast<std::size_t>(im)][kValueOffset]) /
                              (d_i - hull[static_cast<std::size_t>(im)][kSizeOffset])
                        : -HUGE_VAL;
            const double K2 = ip < nhull ? (v_i - hull[ip][kValueOffset]) /
                                               (d_i - hull[ip][kSizeOffset])
                                         : -HUGE_VAL;
            const double K = std::max(K1, K2);  // Lipschitz estimate that makes i optimal
            if (ip == nhull ||
                std::fma(-K, d_i, v_i) <= std::fma(-eps, std::fabs(s.minf), s.minf)) {
                const zefra_result ret = split_rectangle(s, hull[i]);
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
    first.get()[kValueOffset] = evaluate(s, c);
    first.get()[kAgeOffset] = s.next_age++;
    double *root = first.get();
    if (!zefra_cdirect::insert_rect(s.rects, first)) return ZEFRA_OUT_OF_MEMORY;
    zefra_result ret = split_rectangle(s, root);
    if (ret != ZEFRA_SUCCESS) return ret;

    for (;;) {
        const double minf0 = s.minf;
        ret = divide_potentially_optimal(s);
        if (ret != ZEFRA_SUCCESS) return ret;
        if (s.minf < minf0 && zefra_stop_f(s.stop, s.minf, minf0)) return ZEFRA_FTOL_REACHED;
    }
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
    if (!minf) return ZEFRA_INVALID_ARGS;
    *minf = HUGE_VAL;
    if (!zefra_cdirect::valid_box(n, lb, ub) || !f || !x || !stop || !stop->nevals)
        return ZEFRA_INVALID_ARGS;
    cdirect_state s{};
    s.n = n;
    s.rect_len = 2 * n + 3;
    s.magic_eps = magic_eps;
    s.size_measure = variant % 3;
    s.division_rule = (variant / 3) % 3;
    s.selection_rule = (variant / 9) % 3;
    s.lb = lb;
    s.ub = ub;
    s.stop = stop;
    s.f = f;
    s.f_data = f_data;
    s.minf = HUGE_VAL;
    s.xmin = x;
    s.next_age = 0;
    zefra_result ret;
    try {
        ret = run_direct(s);
    } catch (const std::bad_alloc &) {
        ret = ZEFRA_OUT_OF_MEMORY;
    }
    const double best = s.minf;
    *minf = best;
    return ret;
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
