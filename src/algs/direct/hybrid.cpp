// DIRECT-style division with a local search in every rectangle.
//
// Each rectangle is one array of 3n+3 doubles, which is also its tree key:
//   [0] longest side width, [1] minus the best value its local search found,
//   [2] age (0, -1, -2, ...), [3 .. 3+n) local search start, then result x,
//   [3+n .. 3+2n) centre c, [3+2n .. 3+3n) side widths w.
// Under the rectangle key order the tree maximum is the largest rectangle,
// then the best local value, then the oldest: that one is divided next.
#include "algs/direct/cdirect.h"

#include <zefra/random.h>

#include <algorithm>
#include <cmath>

// The rectangle tree's pieces: rectangles, their key offsets, the run's common state.
using namespace zefra_cdirect;

namespace {

constexpr double kSixth = 1.0 / 6.0;  // half the middle third of a side
constexpr int kPointOffset = 3;       // the local point, centre and widths follow the key

struct DestroyOpt {
    void operator()(zefra_opt o) const { zefra_destroy(o); }
};
using OptPtr = std::unique_ptr<std::remove_pointer_t<zefra_opt>, DestroyOpt>;

// The run: rectangles of 3n + 3 doubles.
struct cdirect_hybrid_state : zefra_cdirect::RunBase {
    std::vector<double> bounds_work;  // local lower bounds, then local upper bounds
    OptPtr local_opt;            // the subordinate local optimizer
    int local_maxeval;           // evaluation limit of one local search (<= 0: none)
    int randomized_div;          // nonzero: random longest side and random starts
};

double *point(double *rect) { return rect + kPointOffset; }
double *centre(const cdirect_hybrid_state &s, double *rect) { return rect + kPointOffset + s.n; }
double *widths(const cdirect_hybrid_state &s, double *rect) {
    return rect + kPointOffset + 2 * s.n;
}

double longest_width(const cdirect_hybrid_state &s, const double *w) {
    return *std::max_element(w, w + s.n);
}

// The local optimizer's objective: counts the evaluation, and passes a
// force-stop request of the outer run on to the local run.
double counting_objective(unsigned n, const double *x, double *grad, void *data) {
    auto &s = *static_cast<cdirect_hybrid_state *>(data);
    ++*s.stop->nevals;
    const double v = s.f(n, x, grad, s.f_data);
    if (zefra_stop_forced(s.stop)) zefra_force_stop(s.local_opt.get());
    return v;
}

// Evaluation limit of the next local search: local_maxeval, cut to what is
// left of the run's budget (0: no limit).
int local_eval_limit(const cdirect_hybrid_state &s) {
    int limit = s.local_maxeval > 0 ? s.local_maxeval : 0;
    if (s.stop->maxeval > 0) {
        const int remaining = s.stop->maxeval - *s.stop->nevals;
        limit = limit > 0 ? std::min(limit, remaining) : remaining;
    }
    return limit;
}

// Runs the local optimizer inside rect from its start point; stores the
// result point and minus its value in rect.
zefra_result local_search_rect(cdirect_hybrid_state &s, double *rect) {
    const zefra_stopping &stop = *s.stop;
    const double t = zefra_seconds();
    if (stop.maxeval > 0 && *stop.nevals >= stop.maxeval) return ZEFRA_MAXEVAL_REACHED;
    if (stop.maxtime > 0 && t - stop.start_time >= stop.maxtime) return ZEFRA_MAXTIME_REACHED;

    const double *c = centre(s, rect), *w = widths(s, rect);
    double *x = point(rect);
    double *lbl = s.bounds_work.data(), *ubl = lbl + s.n;  // the rectangle's bounds
    for (int i = 0; i < s.n; ++i) {
        lbl[i] = std::fma(-0.5, w[i], c[i]);
        ubl[i] = std::fma(0.5, w[i], c[i]);
        // Rounding of the bounds may leave a kept result a hair outside.
        x[i] = std::min(std::max(x[i], lbl[i]), ubl[i]);
    }
    zefra_opt local = s.local_opt.get();
    zefra_result ret = zefra_set_lower_bounds(local, lbl);
    if (ret == ZEFRA_SUCCESS) ret = zefra_set_upper_bounds(local, ubl);
    if (ret == ZEFRA_SUCCESS) ret = zefra_set_maxeval(local, local_eval_limit(s));
    if (ret == ZEFRA_SUCCESS) ret = zefra_set_maxtime(local, stop.maxtime - (t - stop.start_time));
    if (ret != ZEFRA_SUCCESS) return ret;

    double v = HUGE_VAL;
    ret = zefra_optimize(local, x, &v);
    // NaN is kept as +inf: a NaN in a key would break the tree's order.
    rect[kValueOffset] = zefra_isnan(v) ? -HUGE_VAL : -v;
    // A local run that ends on a failure (a forced stop, roundoff) still
    // hands back the best point it evaluated: keep it before reporting.
    const bool improved = v < s.minf;
    if (improved) {
        s.minf = v;
        std::copy(x, x + s.n, s.xmin);
    }
    // A local run that found no finite value fails; the rectangle keeps
    // +inf and the global search goes on.
    const bool found_nothing = ret == ZEFRA_FAILURE && !(v < HUGE_VAL);
    if (ret < 0 && !found_nothing) return ret;
    if (improved && ret == ZEFRA_STOPVAL_REACHED) return ret;
    return ZEFRA_SUCCESS;
}

// Sets the local search start of a new rectangle: its centre, or a random
// point of its middle third with randomized division.
void set_start(cdirect_hybrid_state &s, double *rect) {
    double *x = point(rect);
    const double *c = centre(s, rect), *w = widths(s, rect);
    for (int j = 0; j < s.n; ++j)
        x[j] = s.randomized_div
                   ? zefra_urand(std::fma(-w[j], kSixth, c[j]), std::fma(w[j], kSixth, c[j]))
                   : c[j];
}

// Makes a copy of rect centred at c_i + offset as the newest rectangle,
// searches it and inserts it.
zefra_result add_searched_child(cdirect_hybrid_state &s, const double *rect, int i,
                                double offset) {
    RectPtr child = zefra_cdirect::new_rect(static_cast<std::size_t>(s.rect_len), rect);
    child.get()[kAgeOffset] = s.next_age--;
    centre(s, child.get())[i] += offset;
    set_start(s, child.get());
    const zefra_result ret = local_search_rect(s, child.get());
    if (ret != ZEFRA_SUCCESS) return ret;
    return zefra_cdirect::insert_rect(s.rects, child) ? ZEFRA_SUCCESS : ZEFRA_OUT_OF_MEMORY;
}

// The side of rect to divide.
int choose_side(const cdirect_hybrid_state &s, const double *w) {
    const int i_max = static_cast<int>(std::max_element(w, w + s.n) - w);
    if (!s.randomized_div) return i_max;
    const double w_max = w[i_max];
    int count = 0;  // sides strictly within 5% of the longest
    for (int i = 0; i < s.n; ++i) count += w_max - w[i] < kLongestTolerance * w_max;
    if (count == 0) return i_max;  // every width is zero
    int k = zefra_iurand(count);
    for (int i = 0; i < s.n; ++i)
        if (w_max - w[i] < kLongestTolerance * w_max && k-- == 0) return i;
    return i_max;
}

// True while some side is above both x tolerances.
bool has_large_side(const cdirect_hybrid_state &s, const double *w) {
    for (int i = 0; i < s.n; ++i) {
        const double tol_abs = s.stop->xtol_abs ? s.stop->xtol_abs[i] : 0.0;
        if (w[i] > s.stop->xtol_rel * (s.ub[i] - s.lb[i]) && w[i] > tol_abs) return true;
    }
    return false;
}

// Divides the tree maximum: bisects toward its local result when that lies
// outside the middle third of the chosen side, trisects otherwise.
zefra_result divide_largest(cdirect_hybrid_state &s) {
    zefra_rb_node *node = zefra_rb_tree_max(&s.rects.tree);
    double *rect = node->k;
    double *x = point(rect), *c = centre(s, rect), *w = widths(s, rect);
    if (!has_large_side(s, w)) return ZEFRA_XTOL_REACHED;
    const int i = choose_side(s, w);
    if (std::fabs(x[i] - c[i]) > w[i] * kSixth) {
        const double delta = x[i] > c[i] ? 0.25 * w[i] : -0.25 * w[i];  // shift of the half kept
        w[i] *= 0.5;
        c[i] += delta;
        rect[kSizeOffset] = longest_width(s, w);
        rect[kAgeOffset] = s.next_age--;
        node = zefra_rb_tree_resort(&s.rects.tree, node);
        return add_searched_child(s, rect, i, -2 * delta);
    }
    w[i] *= kThird;
    rect[kSizeOffset] = longest_width(s, w);
    rect[kAgeOffset] = s.next_age--;
    node = zefra_rb_tree_resort(&s.rects.tree, node);
    const zefra_result ret = add_searched_child(s, rect, i, -w[i]);
    if (ret != ZEFRA_SUCCESS) return ret;
    return add_searched_child(s, rect, i, w[i]);
}

zefra_result run_hybrid(cdirect_hybrid_state &s, zefra_algorithm local_alg) {
    const std::size_t un = static_cast<std::size_t>(s.n);
    s.bounds_work.assign(2 * un, 0.0);
    RectPtr first = zefra_cdirect::new_rect(static_cast<std::size_t>(s.rect_len));
    double *x = point(first.get()), *c = centre(s, first.get()), *w = widths(s, first.get());
    for (int i = 0; i < s.n; ++i) {
        c[i] = x[i] = 0.5 * (s.lb[i] + s.ub[i]);
        w[i] = s.ub[i] - s.lb[i];
    }
    first.get()[kSizeOffset] = longest_width(s, w);
    first.get()[kValueOffset] = -HUGE_VAL;
    first.get()[kAgeOffset] = s.next_age--;

    s.local_opt.reset(zefra_create(local_alg, static_cast<unsigned>(s.n)));
    zefra_opt local = s.local_opt.get();
    if (!local) return ZEFRA_INVALID_ARGS;
    const zefra_stopping &stop = *s.stop;
    zefra_result ret = zefra_set_stopval(local, stop.stopval);
    if (ret == ZEFRA_SUCCESS) ret = zefra_set_ftol_rel(local, stop.ftol_rel);
    if (ret == ZEFRA_SUCCESS) ret = zefra_set_ftol_abs(local, stop.ftol_abs);
    if (ret == ZEFRA_SUCCESS) ret = zefra_set_xtol_rel(local, stop.xtol_rel);
    if (ret == ZEFRA_SUCCESS && stop.xtol_abs) ret = zefra_set_xtol_abs(local, stop.xtol_abs);
    if (ret == ZEFRA_SUCCESS) ret = zefra_set_min_objective(local, counting_objective, &s);
    if (ret != ZEFRA_SUCCESS) return ret;

    ret = local_search_rect(s, first.get());
    if (ret != ZEFRA_SUCCESS) return ret;
    if (!zefra_cdirect::insert_rect(s.rects, first)) return ZEFRA_OUT_OF_MEMORY;

    return zefra_cdirect::divide_until_stopped(s, [&s] { return divide_largest(s); });
}

}  // namespace

extern "C" {

zefra_result cdirect_hybrid_unscaled(int n, zefra_func f, void *f_data, const double *lb,
                                     const double *ub, double *x, double *minf,
                                     zefra_stopping *stop, zefra_algorithm local_alg,
                                     int local_maxeval, int randomized_div) {
    cdirect_hybrid_state s{};
    s.local_maxeval = local_maxeval;
    s.randomized_div = randomized_div;
    return zefra_cdirect::start_run(s, n, 3 * n + 3, f, f_data, lb, ub, x, minf, stop,
                                    [&s, local_alg] { return run_hybrid(s, local_alg); });
}

zefra_result cdirect_hybrid(int n, zefra_func f, void *f_data, const double *lb,
                            const double *ub, double *x, double *minf, zefra_stopping *stop,
                            zefra_algorithm local_alg, int local_maxeval, int randomized_div) {
    if (!minf) return ZEFRA_INVALID_ARGS;
    return zefra_cdirect::on_unit_cube(
        n, f, f_data, lb, ub, x, minf, stop,
        [&](zefra_func uf, void *data, const double *zeros, const double *ones) {
            return cdirect_hybrid_unscaled(n, uf, data, zeros, ones, x, minf, stop, local_alg,
                                           local_maxeval, randomized_div);
        });
}

}  // extern "C"
