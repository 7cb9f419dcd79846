// Internal pieces shared by the rectangle-tree DIRECT and its hybrid with
// local searches: the tree of rectangle arrays, rectangle allocation, the
// box check and the unit-cube wrapper.
#ifndef ZEFRA_ALGS_CDIRECT_H
#define ZEFRA_ALGS_CDIRECT_H

#include <zefra/direct.h>
#include <zefra/rbtree.h>
#include <zefra/support.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace zefra_cdirect {

// The first three doubles of every rectangle array are its tree key, in the
// order of cdirect_hyperrect_compare: size, value, age.
constexpr int kSizeOffset = 0, kValueOffset = 1, kAgeOffset = 2;
// A division makes thirds of a side.
constexpr double kThird = 1.0 / 3.0;
// A side within 5% of the longest counts as longest.
constexpr double kLongestTolerance = 0.05;

// Releases a rectangle array made by new_rect_copy.
struct FreeRect {
    void operator()(double *p) const { std::free(p); }
};
using RectPtr = std::unique_ptr<double, FreeRect>;

// The tree owns its rectangle arrays (malloc'd) and frees them with itself.
struct RectTree {
    zefra_rb_tree tree;
    RectTree() { zefra_rb_tree_init(&tree, cdirect_hyperrect_compare); }
    ~RectTree() { zefra_rb_tree_destroy_with_keys(&tree); }
    RectTree(const RectTree &) = delete;
    RectTree &operator=(const RectTree &) = delete;
};

// A new rectangle array of len doubles, copied from src when given; throws
// std::bad_alloc when out of memory.
inline RectPtr new_rect(std::size_t len, const double *src = nullptr) {
    auto *p = static_cast<double *>(std::malloc(len * sizeof(double)));
    if (!p) throw std::bad_alloc();
    if (src) std::memcpy(p, src, len * sizeof(double));
    return RectPtr(p);
}

// Inserts rect into the tree, which then owns it; false when out of memory
// (rect is then still the caller's).
inline bool insert_rect(RectTree &rects, RectPtr &rect) {
    if (!zefra_rb_tree_insert(&rects.tree, rect.get())) return false;
    rect.release();
    return true;
}

// True for a usable box: n >= 1 and finite widths ub_i - lb_i >= 0.
inline bool valid_box(int n, const double *lb, const double *ub) {
    if (n < 1 || !lb || !ub) return false;
    for (int i = 0; i < n; ++i)
        if (!(ub[i] - lb[i] >= 0) || !zefra_isfinite(ub[i] - lb[i])) return false;
    return true;
}

// What every run over the rectangle tree keeps: the problem on the unit
// cube, the best point and the tree of rectangles.
struct RunBase {
    int n;                  // dimension
    int rect_len;           // doubles per rectangle
    const double *lb, *ub;  // the box
    zefra_stopping *stop;
    zefra_func f;
    void *f_data;
    double minf;   // best value so far
    double *xmin;  // best point so far (the caller's x)
    RectTree rects;  // the rectangles, owned by the tree
    int next_age;    // age of the next new or re-sized rectangle
};

// Checks the arguments and fills the common part of s, then run(); memory
// that runs out ends in OUT_OF_MEMORY, and minf receives the best value on
// every path past the checks.
template <typename Run>
zefra_result start_run(RunBase &s, int n, int rect_len, zefra_func f, void *f_data,
                       const double *lb, const double *ub, double *x, double *minf,
                       zefra_stopping *stop, Run run) {
    if (!minf) return ZEFRA_INVALID_ARGS;
    *minf = HUGE_VAL;
    if (!valid_box(n, lb, ub) || !f || !x || !stop || !stop->nevals) return ZEFRA_INVALID_ARGS;
    s.n = n;
    s.rect_len = rect_len;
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
        ret = run();
    } catch (const std::bad_alloc &) {
        ret = ZEFRA_OUT_OF_MEMORY;
    }
    *minf = s.minf;
    return ret;
}

// The main loop: divide(s) until it ends the run, or until a division that
// lowered the best value meets the objective tolerances.
template <typename Divide>
zefra_result divide_until_stopped(RunBase &s, Divide divide) {
    for (;;) {
        const double minf0 = s.minf;
        const zefra_result ret = divide();
        if (ret != ZEFRA_SUCCESS) return ret;
        if (s.minf < minf0 && zefra_stop_f(s.stop, s.minf, minf0)) return ZEFRA_FTOL_REACHED;
    }
}

// The run's batch evaluator seen from the unit cube: each point is mapped to
// the box exactly as cdirect_uf maps one.
struct UnitCubeBatch {
    zefra_bfunc batch;  // the run's batch evaluator
    void *batch_data;
    const double *lb, *ub;
    std::vector<double> point;       // one point in the box (n doubles)
    std::vector<double> box_points;  // a whole batch in the box
};

inline void map_to_box(unsigned n, const UnitCubeBatch &d, const double *xu, double *x) {
    for (unsigned i = 0; i < n; ++i) x[i] = std::fma(xu[i], d.ub[i] - d.lb[i], d.lb[i]);
}

// Without memory for the whole batch the points go one at a time.
inline void unit_cube_batch(unsigned m, double *result, unsigned n, const double *xu,
                            void *data) {
    auto &d = *static_cast<UnitCubeBatch *>(data);
    const std::size_t len = static_cast<std::size_t>(m) * n;
    try {
        d.box_points.resize(len);
    } catch (const std::bad_alloc &) {
        for (unsigned k = 0; k < m; ++k) {
            map_to_box(n, d, xu + static_cast<std::size_t>(k) * n, d.point.data());
            d.batch(1, result + k, n, d.point.data(), d.batch_data);
        }
        return;
    }
    for (unsigned k = 0; k < m; ++k)
        map_to_box(n, d, xu + static_cast<std::size_t>(k) * n,
                   d.box_points.data() + static_cast<std::size_t>(k) * n);
    d.batch(m, result, n, d.box_points.data(), d.batch_data);
}

// Runs body(uf, data, zeros, ones) on the unit cube: x is mapped to unit
// coordinates before and back after; stop->xtol_abs is replaced by the
// scaled tolerances and a batch evaluator by one that maps its points to the
// box, for the duration of the call, and both are restored on every path. A
// coordinate with lb_i = ub_i gets the unit interval [0, 0], so it is never
// divided. When no evaluation improved on +inf, x keeps its input bit for
// bit.
template <typename Body>
zefra_result on_unit_cube(int n, zefra_func f, void *f_data, const double *lb, const double *ub,
                          double *x, double *minf, zefra_stopping *stop, Body body) {
    *minf = HUGE_VAL;
    if (!valid_box(n, lb, ub) || !f || !x || !stop) return ZEFRA_INVALID_ARGS;
    const std::size_t un = static_cast<std::size_t>(n);
    std::vector<double> work_x, zeros, ones, xtol_scaled, x_input;
    UnitCubeBatch scaled_batch{stop->batch, stop->batch_data, lb, ub, {}, {}};
    try {
        work_x.assign(un, 0.0);
        zeros.assign(un, 0.0);
        ones.assign(un, 1.0);
        if (stop->xtol_abs) xtol_scaled.assign(un, 0.0);
        if (stop->batch) scaled_batch.point.assign(un, 0.0);
        x_input.assign(x, x + un);
    } catch (const std::bad_alloc &) {
        return ZEFRA_OUT_OF_MEMORY;
    }
    for (std::size_t i = 0; i < un; ++i) {
        const double width = ub[i] - lb[i];
        if (width > 0) {
            x[i] = (x[i] - lb[i]) / width;
            if (stop->xtol_abs) xtol_scaled[i] = stop->xtol_abs[i] / width;
        } else {
            x[i] = 0;
            ones[i] = 0;
        }
    }
    cdirect_scaled_data data{f, f_data, work_x.data(), lb, ub};
    const double *saved_xtol_abs = stop->xtol_abs;
    if (saved_xtol_abs) stop->xtol_abs = xtol_scaled.data();
    if (scaled_batch.batch) {
        stop->batch = unit_cube_batch;
        stop->batch_data = &scaled_batch;
    }
    const zefra_result result = body(cdirect_uf, &data, zeros.data(), ones.data());
    stop->xtol_abs = saved_xtol_abs;
    stop->batch = scaled_batch.batch;
    stop->batch_data = scaled_batch.batch_data;
    if (*minf < HUGE_VAL) {
        for (std::size_t i = 0; i < un; ++i) x[i] = std::fma(x[i], ub[i] - lb[i], lb[i]);
    } else {
        std::copy(x_input.begin(), x_input.end(), x);
    }
    return result;
}

}  // namespace zefra_cdirect

#endif  // ZEFRA_ALGS_CDIRECT_H
