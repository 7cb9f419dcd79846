// Nelder-Mead simplex method with box bounds.
//
// A simplex of n + 1 vertices moves by reflection, expansion, contraction and
// shrinking; every trial point is clamped onto the box. The vertices live in
// caller-provided scratch rows [f, x_0 .. x_{n-1}] and are kept ordered by
// value in a red-black tree whose keys are the row addresses, so the best,
// the worst and the second-worst vertex are always at hand.
//
// The core routine also serves Sbplx, which runs it on small subspaces with a
// simplex-shrink convergence rule (psi > 0) instead of the f and x tolerances.

#include "neldermead.h"

#include <zefra/rbtree.h>
#include <zefra/support.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

constexpr double reflection = 1.0;           // reflection through the centroid
constexpr double expansion = 2.0;            // expansion beyond the reflection
constexpr double inside_contraction = -0.5;  // halfway between centroid and worst
constexpr double outside_contraction = 0.5;  // halfway between centroid and reflection
constexpr double shrink = -0.5;              // midpoint between the best vertex and another
constexpr double closeness = 1e-13;          // relative tolerance of nearly_equal
constexpr double bound_margin = 0.1;  // a bound closer than this fraction of a step is "at" x

// "Continue" from the evaluation step; the core itself never returns SUCCESS.
constexpr zefra_result keep_going = ZEFRA_SUCCESS;

// Vertex order: smaller value first, a NaN value after every number; equal
// values (and two NaNs) by row address, the lower row first. This is a
// strict total order, so no two distinct rows ever compare equal.
int vertex_compare(zefra_rb_key k1, zefra_rb_key k2) {
    const double f1 = *k1, f2 = *k2;
    const bool nan1 = std::isnan(f1), nan2 = std::isnan(f2);
    if (nan1 != nan2) return nan1 ? 1 : -1;
    if (f1 < f2) return -1;
    if (f1 > f2) return 1;
    const std::ptrdiff_t rows_apart = k1 - k2;  // in doubles
    return static_cast<int>(std::clamp<std::ptrdiff_t>(rows_apart, -INT_MAX, INT_MAX));
}

// a and b agree to about 13 digits. Equal values (also equal infinities)
// are always close.
bool nearly_equal(double a, double b) {
    return a == b || std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * closeness;
}

// xnew = c + scale (c - xold), clamped onto [lb, ub]; xnew may be xold.
// Returns 0 when the new point is degenerate: it coincides with c or with
// xold in every coordinate, or it lost a coordinate to NaN (the simplex has
// run into infinite coordinates). Returns 1 otherwise.
int reflect_point(int n, double *xnew, const double *c, double scale, const double *xold,
                  const double *lb, const double *ub) {
    bool same_as_c = true;     // every coordinate nearly equals c
    bool same_as_xold = true;  // every coordinate nearly equals xold
    bool lost = false;         // some coordinate came out NaN
    for (int i = 0; i < n; ++i) {
        double newx = std::fma(scale, c[i] - xold[i], c[i]);
        if (newx < lb[i]) newx = lb[i];
        if (newx > ub[i]) newx = ub[i];
        same_as_c = same_as_c && nearly_equal(newx, c[i]);
        same_as_xold = same_as_xold && nearly_equal(newx, xold[i]);
        lost = lost || std::isnan(newx);
        xnew[i] = newx;
    }
    if (n < 1) return 0;
    return !(same_as_c || same_as_xold || lost);
}

// Sum of |a_i - b_i|: the simplex diameter measure of the shrink test.
double l1_distance(int n, const double *a, const double *b) {
    double d = 0;
    for (int i = 0; i < n; ++i) d += std::fabs(a[i] - b[i]);
    return d;
}

// Doubles per scratch row: the value and the n coordinates of a vertex.
std::size_t row_length(int n) { return static_cast<std::size_t>(n) + 1; }

// The vertex tree: destroyed on every exit of the core.
class VertexTree {
public:
    VertexTree() { zefra_rb_tree_init(&tree_, vertex_compare); }
    ~VertexTree() { zefra_rb_tree_destroy(&tree_); }
    VertexTree(const VertexTree &) = delete;
    VertexTree &operator=(const VertexTree &) = delete;

    void clear() {
        zefra_rb_tree_destroy(&tree_);
        zefra_rb_tree_init(&tree_, vertex_compare);
    }
    bool insert(double *row) { return zefra_rb_tree_insert(&tree_, row) != nullptr; }
    zefra_rb_node *best() { return zefra_rb_tree_min(&tree_); }
    zefra_rb_node *worst() { return zefra_rb_tree_max(&tree_); }
    void resort(zefra_rb_node *node) { zefra_rb_tree_resort(&tree_, node); }

private:
    zefra_rb_tree tree_;
};

class Simplex {
public:
    Simplex(int n, zefra_func f, void *f_data, const double *lb, const double *ub, double *x,
            double *minf, const double *xstep, zefra_stopping *stop, double psi, double *scratch,
            double *fdiff)
        : n_(n),
          f_(f),
          f_data_(f_data),
          lb_(lb),
          ub_(ub),
          x_(x),
          minf_(minf),
          xstep_(xstep),
          stop_(stop),
          psi_(psi),
          pts_(scratch),
          c_(scratch + row_length(n) * row_length(n)),
          xcur_(c_ + n),
          fdiff_(fdiff) {}

    zefra_result minimize() {
        zefra_result r = initial_simplex();
        if (r != keep_going) return r;
        for (;;) {  // restart point: after a shrink every vertex is re-inserted
            for (int k = 0; k <= n_; ++k)
                if (!tree_.insert(row(k))) return ZEFRA_OUT_OF_MEMORY;
            r = iterate();
            if (r != keep_going) return r;
        }
    }

private:
    double *row(int k) {
        return pts_ + static_cast<std::size_t>(k) * row_length(n_);
    }
    double *point(int k) { return row(k) + 1; }

    double evaluate(const double *p) { return f_(static_cast<unsigned>(n_), p, nullptr, f_data_); }

    // The bookkeeping after every evaluation of a point p with value v.
    zefra_result record(const double *p, double v) {
        ++*stop_->nevals;
        if (zefra_stop_forced(stop_)) return ZEFRA_FORCED_STOP;
        // A NaN best value gives way to any value that is a number.
        if (v <= *minf_ || (std::isnan(*minf_) && !std::isnan(v))) {
            *minf_ = v;
            std::copy(p, p + n_, x_);
            if (*minf_ < stop_->stopval) return ZEFRA_STOPVAL_REACHED;
        }
        if (zefra_stop_evals(stop_)) return ZEFRA_MAXEVAL_REACHED;
        if (zefra_stop_time(stop_)) return ZEFRA_MAXTIME_REACHED;
        return keep_going;
    }

    // Row 0 is the starting point; vertex i + 1 steps from the best point so
    // far along coordinate i, turned back or shortened at the bounds.
    zefra_result initial_simplex() {
        *fdiff_ = HUGE_VAL;
        if (!zefra_neldermead::initial_steps_are_finite(n_, xstep_, stop_))
            return ZEFRA_INVALID_ARGS;
        row(0)[0] = *minf_;
        std::copy(x_, x_ + n_, point(0));
        if (*minf_ < stop_->stopval) return ZEFRA_STOPVAL_REACHED;
        for (int i = 0; i < n_; ++i) {
            double *p = point(i + 1);
            std::copy(x_, x_ + n_, p);
            const double step = std::fabs(xstep_[i]);  // length of the step
            const double xi = x_[i];
            p[i] += xstep_[i];
            if (p[i] > ub_[i]) p[i] = ub_[i] - xi > bound_margin * step ? ub_[i] : xi - step;
            if (p[i] < lb_[i]) {
                if (xi - lb_[i] > bound_margin * step) {
                    p[i] = lb_[i];
                } else {
                    p[i] = xi + step;
                    if (p[i] > ub_[i])
                        p[i] = 0.5 * (xi + (ub_[i] - xi > xi - lb_[i] ? ub_[i] : lb_[i]));
                }
            }
            if (nearly_equal(p[i], xi) || std::isnan(p[i])) {
                zefra_stop_msg(stop_,
                               "starting step size led to simplex that was too small in "
                               "dimension %d: %g is too close to x[%d]=%g",
                               i, p[i], i, xi);
                return ZEFRA_FAILURE;
            }
            row(i + 1)[0] = evaluate(p);
            const zefra_result r = record(p, row(i + 1)[0]);
            if (r != keep_going) return r;
        }
        return keep_going;
    }

    // c = mean of every vertex but the worst one (xh).
    void centroid(const double *xh) {
        std::fill(c_, c_ + n_, 0.0);
        for (int k = 0; k <= n_; ++k) {
            const double *xk = point(k);
            if (xk == xh) continue;
            for (int j = 0; j < n_; ++j) c_[j] += xk[j];
        }
        const double ninv = 1.0 / n_;
        for (int j = 0; j < n_; ++j) c_[j] *= ninv;
    }

    // xcur = c plus the largest distance of any vertex from c, per coordinate.
    void spread_point() {
        for (int j = 0; j < n_; ++j) {
            double spread = 0;  // largest |x_k[j] - c[j]|
            for (int k = 0; k <= n_; ++k) {
                const double d = std::fabs(point(k)[j] - c_[j]);
                if (d > spread) spread = d;
            }
            xcur_[j] = spread + c_[j];
        }
    }

    // True when zefra_stop_x(c, c + spread) is sure to fail, proved in O(n)
    // from the worst vertex alone, since |xh[j] - c[j]| <= spread[j]. The
    // margins cover the rounding of (c + spread) - c and of the sums, so a
    // false here only means "not sure", and the exact O(n^2) test decides.
    bool x_test_fails(const double *xh) const {
        constexpr double eps = 0x1p-52;  // the unit roundoff of a double, twice
        constexpr double slack = 1e-9;   // relative margin of the sums
        const double *w = stop_->x_weights;
        double lower = 0;  // lower bound of the difference norm
        double size = 0;   // the size norm of c
        bool abs_fails = stop_->xtol_abs == nullptr;
        for (int j = 0; j < n_; ++j) {
            const double cj = std::fabs(c_[j]);
            const double lj = std::fabs(xh[j] - c_[j]) * (1 - 4 * eps) - 4 * eps * cj;
            const double wj = w ? w[j] : 1.0;
            lower += wj * (lj > 0 ? lj : 0);
            size += wj * cj;
            if (!abs_fails && lj >= stop_->xtol_abs[j]) abs_fails = true;
        }
        const bool rel_fails = !(stop_->xtol_rel > 0) ||
                               lower * (1 - slack) >= stop_->xtol_rel * size * (1 + slack);
        return rel_fails && abs_fails && std::isfinite(lower) && std::isfinite(size);
    }

    // Moves every vertex but the best one halfway toward it and evaluates it.
    zefra_result shrink_toward(const double *xl) {
        tree_.clear();
        for (int k = 0; k <= n_; ++k) {
            double *xk = point(k);
            if (xk == xl) continue;
            if (!reflect_point(n_, xk, xl, shrink, xk, lb_, ub_)) return ZEFRA_XTOL_REACHED;
            row(k)[0] = evaluate(xk);
            const zefra_result r = record(xk, row(k)[0]);
            if (r != keep_going) return r;
        }
        return keep_going;
    }

    // Nelder-Mead steps until a stopping condition, or keep_going after a
    // shrink (the caller then rebuilds the tree).
    zefra_result iterate() {
        for (;;) {
            zefra_rb_node *low = tree_.best();
            zefra_rb_node *high = tree_.worst();
            const double fl = low->k[0];    // best value
            const double *xl = low->k + 1;  // best vertex
            double fh = high->k[0];         // worst value
            double *xh = high->k + 1;       // worst vertex
            *fdiff_ = fh - fl;
            if (d0_ == 0) d0_ = l1_distance(n_, xl, xh);
            if (psi_ <= 0 && zefra_stop_ftol(stop_, fl, fh)) return ZEFRA_FTOL_REACHED;

            centroid(xh);
            if (psi_ > 0) {
                if (l1_distance(n_, xl, xh) < psi_ * d0_) return ZEFRA_XTOL_REACHED;
            } else if (!x_test_fails(xh)) {
                // The O(n^2) spread is needed only when the cheap bound
                // cannot already tell that the x test fails.
                spread_point();
                if (zefra_stop_x(stop_, c_, xcur_)) return ZEFRA_XTOL_REACHED;
            }

            if (!reflect_point(n_, xcur_, c_, reflection, xh, lb_, ub_)) return ZEFRA_XTOL_REACHED;
            const double fr = evaluate(xcur_);  // value at the reflection
            zefra_result r = record(xcur_, fr);
            if (r != keep_going) return r;

            if (fr < fl) {
                if (!reflect_point(n_, xh, c_, expansion, xh, lb_, ub_)) return ZEFRA_XTOL_REACHED;
                const double fe = evaluate(xh);  // value at the expansion
                r = record(xh, fe);
                if (r != keep_going) return r;
                if (fe >= fr) {
                    std::copy(xcur_, xcur_ + n_, xh);
                    fh = fr;
                } else {
                    fh = fe;
                }
            } else if (fr < zefra_rb_tree_pred(high)->k[0]) {
                std::copy(xcur_, xcur_ + n_, xh);
                fh = fr;
            } else {
                const double scale = fh <= fr ? inside_contraction : outside_contraction;
                if (!reflect_point(n_, xcur_, c_, scale, xh, lb_, ub_)) return ZEFRA_XTOL_REACHED;
                const double fc = evaluate(xcur_);  // value at the contraction
                r = record(xcur_, fc);
                if (r != keep_going) return r;
                if (fc < fr && fc < fh) {
                    std::copy(xcur_, xcur_ + n_, xh);
                    fh = fc;
                } else {
                    return shrink_toward(xl);
                }
            }
            high->k[0] = fh;
            tree_.resort(high);
        }
    }

    const int n_;
    const zefra_func f_;
    void *const f_data_;
    const double *const lb_;
    const double *const ub_;
    double *const x_;            // best point so far
    double *const minf_;         // its value
    const double *const xstep_;  // initial steps
    zefra_stopping *const stop_;
    const double psi_;     // > 0: shrink test instead of the f and x tolerances
    double *const pts_;    // n + 1 rows [f, x]
    double *const c_;      // centroid
    double *const xcur_;   // trial point
    double *const fdiff_;  // spread of values between worst and best
    double d0_ = 0;        // diameter of the first nondegenerate simplex
    VertexTree tree_;
};

}  // namespace

extern "C" {

ZEFRA_EXPORT zefra_result nldrmd_minimize_(int n, zefra_func f, void *f_data, const double *lb,
                                           const double *ub, double *x, double *minf,
                                           const double *xstep, zefra_stopping *stop, double psi,
                                           double *scratch, double *fdiff) {
    if (n < 0) return ZEFRA_INVALID_ARGS;
    double unused_fdiff;
    if (!fdiff) fdiff = &unused_fdiff;
    Simplex simplex(n, f, f_data, lb, ub, x, minf, xstep, stop, psi, scratch, fdiff);
    return simplex.minimize();
}

ZEFRA_EXPORT zefra_result nldrmd_minimize(int n, zefra_func f, void *f_data, const double *lb,
                                          const double *ub, double *x, double *minf,
                                          const double *xstep, zefra_stopping *stop) {
    if (n < 0) return ZEFRA_INVALID_ARGS;
    *minf = f(static_cast<unsigned>(n), x, nullptr, f_data);
    ++*stop->nevals;
    if (zefra_stop_forced(stop)) return ZEFRA_FORCED_STOP;
    if (*minf < stop->stopval) return ZEFRA_STOPVAL_REACHED;
    if (zefra_stop_evals(stop)) return ZEFRA_MAXEVAL_REACHED;
    if (zefra_stop_time(stop)) return ZEFRA_MAXTIME_REACHED;

    std::size_t size = 0;
    if (!zefra_neldermead::scratch_size(static_cast<std::size_t>(n), size))
        return ZEFRA_OUT_OF_MEMORY;
    try {
        std::vector<double> scratch(size);
        double fdiff = HUGE_VAL;
        return nldrmd_minimize_(n, f, f_data, lb, ub, x, minf, xstep, stop, 0.0, scratch.data(),
                                &fdiff);
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

}  // extern "C"
