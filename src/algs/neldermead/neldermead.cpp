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
//
// With a batch evaluator in the run, the sets whose places do not depend on
// each other's values go to it in one call: the starting point with the
// first vertex, and the moved vertices of a shrink. The later initial
// vertices step from the best point so far, so each one's place waits for
// the values before it and they are evaluated one by one.

#include "neldermead.h"

#include <zefra/rbtree.h>
#include <zefra/support.h>

#include "support/batch.h"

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

// Coordinate i of initial vertex i + 1: xi moved by its step, turned back or
// shortened at the bounds.
double stepped_coordinate(double xi, double xstep, double lb, double ub) {
    const double step = std::fabs(xstep);  // length of the step
    double p = xi + xstep;
    if (p > ub) p = ub - xi > bound_margin * step ? ub : xi - step;
    if (p < lb) {
        if (xi - lb > bound_margin * step) {
            p = lb;
        } else {
            p = xi + step;
            if (p > ub) p = 0.5 * (xi + (ub - xi > xi - lb ? ub : lb));
        }
    }
    return p;
}

// An initial vertex whose stepped coordinate coincides with x's builds no
// simplex.
bool degenerate_coordinate(double p, double xi) { return nearly_equal(p, xi) || std::isnan(p); }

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

using zefra::support::BatchedSet;
using zefra::support::has_batch;

class Simplex : private zefra_neldermead::RunProblem {
public:
    // start, when not null, may hold the value of the first vertex (its
    // point 1), batched with the starting point by the caller.
    Simplex(const zefra_neldermead::RunProblem &problem, const double *xstep, double psi,
            double *scratch, double *fdiff, const BatchedSet *start)
        : RunProblem(problem),
          xstep_(xstep),
          psi_(psi),
          pts_(scratch),
          c_(scratch + row_length(n_) * row_length(n_)),
          xcur_(c_ + n_),
          fdiff_(fdiff),
          start_(start) {}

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
            const double xi = x_[i];
            p[i] = stepped_coordinate(xi, xstep_[i], lb_[i], ub_[i]);
            if (degenerate_coordinate(p[i], xi)) {
                zefra_stop_msg(stop_,
                               "starting step size led to simplex that was too small in "
                               "dimension %d: %g is too close to x[%d]=%g",
                               i, p[i], i, xi);
                return ZEFRA_FAILURE;
            }
            row(i + 1)[0] = i == 0 ? first_vertex_value(p) : evaluate(p);
            const zefra_result r = record(p, row(i + 1)[0]);
            if (r != keep_going) return r;
        }
        return keep_going;
    }

    // The first vertex's place depends on no value: its value comes from the
    // caller's batch with the starting point, or from a batch of its own.
    double first_vertex_value(const double *p) {
        if (start_) return start_->has(1) ? start_->value(1) : evaluate(p);
        if (!has_batch(stop_)) return evaluate(p);
        set_.evaluate(stop_, static_cast<unsigned>(n_), p, 1);
        const double v = set_.value_or_evaluate(0, f_, f_data_, static_cast<unsigned>(n_), p);
        set_.clear();
        return v;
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
        if (has_batch(stop_) && batch_shrink(xl)) return record_shrink(xl);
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

    // The moved vertices depend on xl alone: moves them all (up to the first
    // degenerate one, where the shrink ends) and hands them to the batch
    // evaluator. False, with no vertex moved, when there is no memory for
    // the set.
    bool batch_shrink(const double *xl) {
        const std::size_t nn = static_cast<std::size_t>(n_);
        try {
            shrink_points_.reserve(nn * nn);  // n moved vertices at most
        } catch (const std::bad_alloc &) {
            return false;
        } catch (const std::length_error &) {
            return false;
        }
        shrink_points_.clear();
        shrink_end_ = n_ + 1;
        for (int k = 0; k <= n_; ++k) {
            double *xk = point(k);
            if (xk == xl) continue;
            if (!reflect_point(n_, xk, xl, shrink, xk, lb_, ub_)) {
                shrink_end_ = k;
                break;
            }
            shrink_points_.insert(shrink_points_.end(), xk, xk + n_);  // within the reserve
        }
        set_.evaluate(stop_, static_cast<unsigned>(n_), shrink_points_.data(),
                      static_cast<unsigned>(shrink_points_.size() / nn));
        return true;
    }

    // The serial bookkeeping of a batched shrink: the values in row order,
    // each recorded as a fresh evaluation.
    zefra_result record_shrink(const double *xl) {
        unsigned j = 0;  // index of the vertex in the set
        for (int k = 0; k <= n_; ++k) {
            double *xk = point(k);
            if (xk == xl) continue;
            if (k == shrink_end_) break;
            row(k)[0] = set_.value_or_evaluate(j++, f_, f_data_, static_cast<unsigned>(n_), xk);
            const zefra_result r = record(xk, row(k)[0]);
            if (r != keep_going) {
                set_.clear();
                return r;
            }
        }
        set_.clear();
        return shrink_end_ <= n_ ? ZEFRA_XTOL_REACHED : keep_going;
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

    const double *const xstep_;  // initial steps
    const double psi_;     // > 0: shrink test instead of the f and x tolerances
    double *const pts_;    // n + 1 rows [f, x]
    double *const c_;      // centroid
    double *const xcur_;   // trial point
    double *const fdiff_;  // spread of values between worst and best
    double d0_ = 0;        // diameter of the first nondegenerate simplex
    const BatchedSet *const start_;     // the caller's batch with the first vertex, or null
    BatchedSet set_;                    // values of the batched set in progress
    std::vector<double> shrink_points_; // the moved vertices of a batched shrink
    int shrink_end_ = 0;                // the degenerate row where a batched shrink ends
    VertexTree tree_;
};

zefra_result run_simplex(int n, zefra_func f, void *f_data, const double *lb, const double *ub,
                         double *x, double *minf, const double *xstep, zefra_stopping *stop,
                         double psi, double *scratch, double *fdiff, const BatchedSet *start) {
    double unused_fdiff;
    if (!fdiff) fdiff = &unused_fdiff;
    Simplex simplex({n, f, f_data, lb, ub, x, minf, stop}, xstep, psi, scratch, fdiff, start);
    return simplex.minimize();
}

// The starting point and the first vertex go to the batch evaluator together
// (the first vertex alone when it would not build a simplex is left out).
void batch_start(int n, const double *x, const double *xstep, const double *lb, const double *ub,
                 const zefra_stopping *stop, BatchedSet &start) {
    const std::size_t nn = static_cast<std::size_t>(n);
    unsigned count = 1;
    std::vector<double> points;
    try {
        points.assign(x, x + nn);
        if (n > 0 && std::isfinite(xstep[0])) {
            const double p0 = stepped_coordinate(x[0], xstep[0], lb[0], ub[0]);
            if (!degenerate_coordinate(p0, x[0])) {
                points.insert(points.end(), x, x + nn);
                points[nn] = p0;
                count = 2;
            }
        }
    } catch (const std::bad_alloc &) {
        return;  // the points are evaluated one by one
    }
    start.evaluate(stop, static_cast<unsigned>(n), points.data(), count);
}

}  // namespace

extern "C" {

ZEFRA_EXPORT zefra_result nldrmd_minimize_(int n, zefra_func f, void *f_data, const double *lb,
                                           const double *ub, double *x, double *minf,
                                           const double *xstep, zefra_stopping *stop, double psi,
                                           double *scratch, double *fdiff) {
    if (n < 0) return ZEFRA_INVALID_ARGS;
    return run_simplex(n, f, f_data, lb, ub, x, minf, xstep, stop, psi, scratch, fdiff, nullptr);
}

ZEFRA_EXPORT zefra_result nldrmd_minimize(int n, zefra_func f, void *f_data, const double *lb,
                                          const double *ub, double *x, double *minf,
                                          const double *xstep, zefra_stopping *stop) {
    if (n < 0) return ZEFRA_INVALID_ARGS;
    BatchedSet start;  // the starting point and the first vertex, with a batch evaluator
    if (has_batch(stop)) batch_start(n, x, xstep, lb, ub, stop, start);
    *minf = start.value_or_evaluate(0, f, f_data, static_cast<unsigned>(n), x);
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
        return run_simplex(n, f, f_data, lb, ub, x, minf, xstep, stop, 0.0, scratch.data(),
                           &fdiff, has_batch(stop) ? &start : nullptr);
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
}

}  // extern "C"
