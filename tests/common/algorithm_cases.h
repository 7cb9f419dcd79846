// A small problem of each algorithm's class, shared by the reliability
// tests: the same two-variable quadratic with, where the algorithm takes
// them, one inequality and one equality constraint, and a local optimizer
// for the composite ids. Every test that iterates over "all algorithms"
// iterates over the ids this build actually runs, so a newly built algorithm
// is covered without touching the tests.
#ifndef ZEFRA_TESTS_ALGORITHM_CASES_H
#define ZEFRA_TESTS_ALGORITHM_CASES_H

#include <zefra.h>

#include <cmath>
#include <vector>

namespace zefra_test {

constexpr unsigned long long kInequalityIds = (1ULL << 6) | (1ULL << 7) | (1ULL << 24) |
                                              (1ULL << 25) | (0xFULL << 30) | (7ULL << 35) |
                                              (3ULL << 40) | (1ULL << 43);
constexpr unsigned long long kEqualityIds =
    (1ULL << 25) | (0xFULL << 30) | (7ULL << 35) | (1ULL << 40);

inline bool takes_inequalities(int id) { return (kInequalityIds >> id) & 1; }
inline bool takes_equalities(int id) { return (kEqualityIds >> id) & 1; }
inline bool needs_local_optimizer(int id) {
    return id == ZEFRA_AUGLAG || id == ZEFRA_AUGLAG_EQ || id == ZEFRA_G_MLSL ||
           id == ZEFRA_G_MLSL_LDS;
}

// What the callbacks of one run do; the hostile tests change `mode`.
enum class Mode {
    Plain,
    NanAlways,
    NanSometimes,       // every third evaluation
    InfOutsideRegion,   // +inf when |x_i - 0.3| > 0.5 for some i
    MinusInfOnce,       // -inf at the fourth evaluation
    Overflow,           // values near 1e200 whose squares overflow
    NanGradient,        // finite values, NaN gradients
    ForceStop,          // zefra_force_stop at evaluation `stop_at`
};

struct Callbacks {
    Mode mode = Mode::Plain;
    zefra_opt opt = nullptr;  // the optimizer to force-stop
    int stop_at = 0;
    int evaluations = 0;      // objective calls
    int finite_values = 0;    // objective calls that returned a finite value
    int constraint_calls = 0;
    double lb = -1, ub = 2;   // the box, to check feasible methods
    bool outside_box = false; // some objective point left the box beyond rounding
};

inline double objective(unsigned n, const double *x, double *grad, void *data) {
    auto *c = static_cast<Callbacks *>(data);
    ++c->evaluations;
    for (unsigned i = 0; i < n; ++i)
        if (x[i] < c->lb - 1e-12 * (1 + std::fabs(c->lb)) ||
            x[i] > c->ub + 1e-12 * (1 + std::fabs(c->ub)))
            c->outside_box = true;
    double v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double d = x[i] - 0.3;
        v += (1 + i) * d * d;
        if (grad) grad[i] = 2 * (1 + i) * d;
    }
    if (n >= 2) {
        v += 0.1 * x[0] * x[1];
        if (grad) {
            grad[0] += 0.1 * x[1];
            grad[1] += 0.1 * x[0];
        }
    }
    const double nan = std::nan("");
    switch (c->mode) {
    case Mode::Plain: break;
    case Mode::NanAlways: v = nan; break;
    case Mode::NanSometimes:
        if (c->evaluations % 3 == 0) v = nan;
        break;
    case Mode::InfOutsideRegion:
        for (unsigned i = 0; i < n; ++i)
            if (std::fabs(x[i] - 0.3) > 0.5) v = HUGE_VAL;
        break;
    case Mode::MinusInfOnce:
        if (c->evaluations == 4) v = -HUGE_VAL;
        break;
    case Mode::Overflow:
        v = 1e200 * (1 + v);
        if (grad)
            for (unsigned i = 0; i < n; ++i) grad[i] *= 1e200;
        break;
    case Mode::NanGradient:
        if (grad)
            for (unsigned i = 0; i < n; ++i) grad[i] = nan;
        break;
    case Mode::ForceStop:
        if (c->evaluations == c->stop_at) zefra_force_stop(c->opt);
        break;
    }
    if (std::isfinite(v)) ++c->finite_values;
    return v;
}

// x0 + x1 >= 0.8, written as 0.8 - x0 - x1 <= 0.
inline double inequality(unsigned n, const double *x, double *grad, void *data) {
    auto *c = static_cast<Callbacks *>(data);
    ++c->constraint_calls;
    if (grad) {
        for (unsigned i = 0; i < n; ++i) grad[i] = 0;
        grad[0] = -1;
        if (n > 1) grad[1] = -1;
    }
    if (c->mode == Mode::NanAlways) return std::nan("");
    return 0.8 - x[0] - (n > 1 ? x[1] : 0);
}

// x0 - x1 = 0.
inline double equality(unsigned n, const double *x, double *grad, void *data) {
    auto *c = static_cast<Callbacks *>(data);
    ++c->constraint_calls;
    if (grad) {
        for (unsigned i = 0; i < n; ++i) grad[i] = 0;
        grad[0] = 1;
        if (n > 1) grad[1] = -1;
    }
    return x[0] - (n > 1 ? x[1] : 0);
}

// Configures `opt` (of algorithm id) with the problem of its class.
// Returns false when a setter failed (for instance out of memory).
inline bool configure(zefra_opt opt, int id, Callbacks *cb, int maxeval, double maxtime) {
    bool ok = zefra_set_min_objective(opt, objective, cb) == ZEFRA_SUCCESS;
    ok = ok && zefra_set_lower_bounds1(opt, cb->lb) == ZEFRA_SUCCESS;
    ok = ok && zefra_set_upper_bounds1(opt, cb->ub) == ZEFRA_SUCCESS;
    if (ok && takes_inequalities(id))
        ok = zefra_add_inequality_constraint(opt, inequality, cb, 1e-8) == ZEFRA_SUCCESS;
    if (ok && takes_equalities(id))
        ok = zefra_add_equality_constraint(opt, equality, cb, 1e-8) == ZEFRA_SUCCESS;
    ok = ok && zefra_set_xtol_rel(opt, 1e-8) == ZEFRA_SUCCESS;
    ok = ok && zefra_set_maxeval(opt, maxeval) == ZEFRA_SUCCESS;
    ok = ok && zefra_set_maxtime(opt, maxtime) == ZEFRA_SUCCESS;
    if (ok && needs_local_optimizer(id)) {
        // The equality-only form hands the inequality to its local optimizer,
        // which must then take it.
        const zefra_algorithm local_algorithm =
            id == ZEFRA_AUGLAG_EQ ? ZEFRA_LN_COBYLA : ZEFRA_LN_NELDERMEAD;
        zefra_opt local = zefra_create(local_algorithm, zefra_get_dimension(opt));
        ok = local != nullptr;
        ok = ok && zefra_set_xtol_rel(local, 1e-6) == ZEFRA_SUCCESS;
        ok = ok && zefra_set_local_optimizer(opt, local) == ZEFRA_SUCCESS;
        zefra_destroy(local);
    }
    return ok;
}

inline bool is_result(int r) { return (r >= -5 && r <= -1) || (r >= 1 && r <= 6); }

// True when this build runs algorithm id (a short plain run does not answer
// INVALID_ARGS).
inline bool available(int id) {
    Callbacks cb;
    zefra_opt opt = zefra_create(static_cast<zefra_algorithm>(id), 2);
    if (!opt) return false;
    configure(opt, id, &cb, 20, 5);
    double x[2] = {0.5, 0.5}, f = 0;
    const zefra_result r = zefra_optimize(opt, x, &f);
    const bool yes = !(r == ZEFRA_INVALID_ARGS && cb.evaluations == 0);
    zefra_destroy(opt);
    return yes;
}

inline std::vector<int> available_ids() {
    std::vector<int> ids;
    for (int id = 0; id < ZEFRA_NUM_ALGORITHMS; ++id)
        if (available(id)) ids.push_back(id);
    return ids;
}

}  // namespace zefra_test

#endif
