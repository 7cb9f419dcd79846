// Standard global test problems with boxes and a runner through the public
// interface, shared by the ISRES and ESCH tests.
#ifndef ZEFRA_TEST_EVOLUTION_PROBLEMS_H
#define ZEFRA_TEST_EVOLUTION_PROBLEMS_H

#include <gtest/gtest.h>
#include "common/test_functions.h"
#include <zefra.h>
#include <zefra/support.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace evotest {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// A run that reaches this many evaluations is taken as hung and force-stopped,
// so a test that would hang fails instead.
constexpr int kHangGuard = 2000000;

using Value = std::function<double(const double *x)>;

// A problem with a box and a published global minimum.
struct Problem {
    const char *name;
    Value value;
    std::vector<double> lb, ub, x0;
    double fstar;
};

inline double branin(const double *x) { return test_functions::branin(x); }

inline double six_hump_camel(const double *x) { return test_functions::six_hump_camel(x); }

inline double goldstein_price(const double *x) { return test_functions::goldstein_price(x); }

inline double hartmann3(const double *x) { return test_functions::hartmann3(x); }

inline double shekel5(const double *x) { return test_functions::shekel5(x); }

inline std::vector<Problem> standard_problems() {
    return {
        {"Branin", branin, {-5, 0}, {10, 15}, {2.5, 7.5}, 0.397887},
        {"SixHumpCamel", six_hump_camel, {-3, -2}, {3, 2}, {1, 1}, -1.0316285},
        {"GoldsteinPrice", goldstein_price, {-2, -2}, {2, 2}, {1, 1}, 3},
        {"Hartmann3", hartmann3, {0, 0, 0}, {1, 1, 1}, {0.5, 0.5, 0.5}, -3.86278},
        {"Shekel5", shekel5, {0, 0, 0, 0}, {10, 10, 10, 10}, {5, 5, 5, 5}, -10.1532},
    };
}

// An objective with a call counter, a box check, the points it saw, and a
// hook that may force-stop the run at a chosen call.
struct Objective {
    Value value;
    unsigned n = 0;
    int calls = 0;
    int force_stop_at = 0;  // call that requests a force stop (0: none)
    bool keep_points = false;
    bool outside_box = false;  // some point left the box
    std::vector<double> lb, ub;
    std::vector<std::vector<double>> points;
    zefra_opt opt = nullptr;

    static double call(unsigned n, const double *x, double *grad, void *data) {
        auto *self = static_cast<Objective *>(data);
        EXPECT_EQ(grad, nullptr);
        ++self->calls;
        for (unsigned i = 0; i < n && i < self->lb.size(); ++i)
            if (!(self->lb[i] <= x[i] && x[i] <= self->ub[i])) self->outside_box = true;
        if (self->keep_points) self->points.emplace_back(x, x + n);
        if (self->opt && (self->calls == self->force_stop_at || self->calls >= kHangGuard))
            zefra_force_stop(self->opt);
        return self->value(x);
    }
};

// A constraint callback over a plain function of x.
struct Constraint {
    Value value;
    double tol = 0;
    static double call(unsigned, const double *x, double *, void *data) {
        return static_cast<Constraint *>(data)->value(x);
    }
};

// Settings of one run through the public interface.
struct Settings {
    double xtol_rel = 0, ftol_rel = 0, ftol_abs = 0;
    double stopval = -kInf;
    double maxtime = 0;
    int maxeval = 0;
    unsigned population = 0;
    unsigned long seed = 7;
    std::vector<Constraint> *inequalities = nullptr;
    std::vector<Constraint> *equalities = nullptr;
};

struct Outcome {
    zefra_result result;
    std::vector<double> x;
    double f;
    int numevals;
    std::string errmsg;
};

// Runs algorithm alg on the problem from its x0 after zefra_srand(seed).
inline Outcome run(zefra_algorithm alg, const Problem &p, Objective &obj, const Settings &s) {
    obj.value = p.value;
    obj.n = static_cast<unsigned>(p.x0.size());
    obj.lb = p.lb;
    obj.ub = p.ub;
    zefra_opt opt = zefra_create(alg, obj.n);
    EXPECT_NE(opt, nullptr);
    obj.opt = opt;
    zefra_set_min_objective(opt, Objective::call, &obj);
    zefra_set_lower_bounds(opt, p.lb.data());
    zefra_set_upper_bounds(opt, p.ub.data());
    if (s.inequalities)
        for (Constraint &c : *s.inequalities)
            zefra_add_inequality_constraint(opt, Constraint::call, &c, c.tol);
    if (s.equalities)
        for (Constraint &c : *s.equalities)
            zefra_add_equality_constraint(opt, Constraint::call, &c, c.tol);
    zefra_set_xtol_rel(opt, s.xtol_rel);
    zefra_set_ftol_rel(opt, s.ftol_rel);
    zefra_set_ftol_abs(opt, s.ftol_abs);
    zefra_set_stopval(opt, s.stopval);
    zefra_set_maxeval(opt, s.maxeval);
    zefra_set_maxtime(opt, s.maxtime);
    zefra_set_population(opt, s.population);
    zefra_srand(s.seed);
    Outcome out;
    out.x = p.x0;
    out.result = zefra_optimize(opt, out.x.data(), &out.f);
    out.numevals = zefra_get_numevals(opt);
    const char *msg = zefra_get_errmsg(opt);
    out.errmsg = msg ? msg : "";
    zefra_destroy(opt);
    obj.opt = nullptr;
    return out;
}

// A stopping record for direct calls of the entry functions.
inline zefra_stopping make_stop(unsigned n, int *nevals, char **msg, int maxeval) {
    zefra_stopping s{};
    s.n = n;
    s.stopval = -kInf;
    s.nevals = nevals;
    s.maxeval = maxeval;
    s.stop_msg = msg;
    return s;
}

}  // namespace evotest

#endif
