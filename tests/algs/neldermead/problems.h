// Test problems and a small runner shared by the Nelder-Mead and Sbplx tests.
#ifndef ZEFRA_TEST_NELDERMEAD_PROBLEMS_H
#define ZEFRA_TEST_NELDERMEAD_PROBLEMS_H

#include <gtest/gtest.h>
#include <zefra.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace nmtest {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An evaluation count far beyond any sane budget: the run is taken as hung
// and force-stopped, so a test that would hang fails instead.
constexpr int kHangGuard = 2000000;

// An objective with a call counter, the points it saw, and a guard that
// force-stops a runaway run.
struct Objective {
    std::function<double(const double *x)> value;
    unsigned n = 0;
    int calls = 0;
    bool keep_points = false;
    std::vector<std::vector<double>> points;
    zefra_opt opt = nullptr;

    static double call(unsigned n, const double *x, double *grad, void *data) {
        auto *self = static_cast<Objective *>(data);
        EXPECT_EQ(grad, nullptr);
        EXPECT_EQ(n, self->n);
        ++self->calls;
        if (self->keep_points) self->points.emplace_back(x, x + n);
        if (self->calls >= kHangGuard && self->opt) zefra_force_stop(self->opt);
        return self->value(x);
    }
};

// Rosenbrock's chained valley; minimum 0 at (1, ..., 1).
inline double rosenbrock(unsigned n, const double *x) {
    double s = 0;
    for (unsigned i = 0; i + 1 < n; ++i) {
        const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
        s += 100 * a * a + b * b;
    }
    return s;
}

// Settings of one run through the public interface.
struct Settings {
    std::vector<double> lb, ub, step;
    double xtol_rel = 0, ftol_rel = 0, ftol_abs = 0;
    double stopval = kNaN;  // NaN: leave the optimizer's default
    int maxeval = 0;
    bool maximize = false;
};

struct Outcome {
    zefra_result result;
    std::vector<double> x;
    double f;
    int numevals;
    int calls;
    std::string errmsg;
};

inline Outcome run(zefra_algorithm alg, Objective &obj, std::vector<double> x, const Settings &s) {
    obj.n = static_cast<unsigned>(x.size());
    zefra_opt opt = zefra_create(alg, obj.n);
    EXPECT_NE(opt, nullptr);
    obj.opt = opt;
    if (s.maximize)
        zefra_set_max_objective(opt, Objective::call, &obj);
    else
        zefra_set_min_objective(opt, Objective::call, &obj);
    if (!s.lb.empty()) zefra_set_lower_bounds(opt, s.lb.data());
    if (!s.ub.empty()) zefra_set_upper_bounds(opt, s.ub.data());
    if (!s.step.empty()) zefra_set_initial_step(opt, s.step.data());
    zefra_set_xtol_rel(opt, s.xtol_rel);
    zefra_set_ftol_rel(opt, s.ftol_rel);
    zefra_set_ftol_abs(opt, s.ftol_abs);
    if (!std::isnan(s.stopval)) zefra_set_stopval(opt, s.stopval);
    zefra_set_maxeval(opt, s.maxeval);
    Outcome out;
    out.f = kNaN;
    out.result = zefra_optimize(opt, x.data(), &out.f);
    out.x = x;
    out.numevals = zefra_get_numevals(opt);
    out.calls = obj.calls;
    const char *msg = zefra_get_errmsg(opt);
    out.errmsg = msg ? msg : "";
    obj.opt = nullptr;
    zefra_destroy(opt);
    return out;
}

// The run ended on one of the algorithm's own stopping conditions (not on the
// hang guard's force stop).
inline bool named_condition(zefra_result r) {
    return r == ZEFRA_XTOL_REACHED || r == ZEFRA_FTOL_REACHED || r == ZEFRA_STOPVAL_REACHED ||
           r == ZEFRA_MAXEVAL_REACHED || r == ZEFRA_MAXTIME_REACHED || r == ZEFRA_FAILURE;
}

}  // namespace nmtest

#endif  // ZEFRA_TEST_NELDERMEAD_PROBLEMS_H
