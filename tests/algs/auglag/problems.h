// Constrained test problems for the augmented Lagrangian, with counting
// callbacks that can also force a stop or return NaN on request.
#ifndef ZEFRA_TEST_AUGLAG_PROBLEMS_H
#define ZEFRA_TEST_AUGLAG_PROBLEMS_H

#include <zefra.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace augtest {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Shared by every callback of one run: call counters and fault injection.
struct Calls {
    int objective = 0;            // objective evaluations
    int constraint = 0;           // constraint record evaluations
    zefra_opt opt = nullptr;      // the optimizer to force-stop
    int stop_at_objective = 0;    // force a stop in this objective call (0: never)
    int stop_at_constraint = 0;   // force a stop in this constraint call (0: never)
    bool nan_objective = false;   // the objective answers NaN
    bool nan_constraint = false;  // every constraint answers NaN
    double sleep_first = 0;       // seconds the first objective call takes
    int objective_at_stop = -1;   // objective evaluations when the stop was requested

    void force_stop() {
        objective_at_stop = objective;
        zefra_force_stop(opt);
    }

    double objective_value(double v) {
        ++objective;
        if (objective == 1 && sleep_first > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(sleep_first));
        if (objective == stop_at_objective) force_stop();
        return nan_objective ? kNaN : v;
    }
    double constraint_value(double v) {
        ++constraint;
        if (constraint == stop_at_constraint) force_stop();
        return nan_constraint ? kNaN : v;
    }
};

inline Calls &calls_of(void *data) {
    return *static_cast<Calls *>(data);
}

// One constraint record: scalar (f) or vector-valued (mf with m components).
struct ConstraintDef {
    zefra_func f = nullptr;
    zefra_mfunc mf = nullptr;
    unsigned m = 1;
};

struct Problem {
    const char *name;
    unsigned n;
    zefra_func f;
    std::vector<ConstraintDef> ineq, eq;
    std::vector<double> lb, ub, x0, xstar;
    double fstar;
};

// --- HS071: x1 x4 (x1 + x2 + x3) + x3, x1 x2 x3 x4 >= 25, |x|^2 = 40, 1 <= x <= 5.
inline double hs071_f(unsigned, const double *x, double *g, void *data) {
    if (g) {
        g[0] = x[3] * (2 * x[0] + x[1] + x[2]);
        g[1] = x[0] * x[3];
        g[2] = x[0] * x[3] + 1;
        g[3] = x[0] * (x[0] + x[1] + x[2]);
    }
    return calls_of(data).objective_value(x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]);
}
inline double hs071_product(unsigned, const double *x, double *g, void *data) {
    if (g) {
        g[0] = -x[1] * x[2] * x[3];
        g[1] = -x[0] * x[2] * x[3];
        g[2] = -x[0] * x[1] * x[3];
        g[3] = -x[0] * x[1] * x[2];
    }
    return calls_of(data).constraint_value(25 - x[0] * x[1] * x[2] * x[3]);
}
inline double hs071_sphere(unsigned, const double *x, double *g, void *data) {
    double s = -40;
    for (int i = 0; i < 4; ++i) {
        s += x[i] * x[i];
        if (g) g[i] = 2 * x[i];
    }
    return calls_of(data).constraint_value(s);
}

// --- HS035: a convex quadratic with one linear inequality, x >= 0.
inline double hs035_f(unsigned, const double *x, double *g, void *data) {
    if (g) {
        g[0] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2];
        g[1] = -6 + 4 * x[1] + 2 * x[0];
        g[2] = -4 + 2 * x[2] + 2 * x[0];
    }
    const double v = 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] +
                     x[2] * x[2] + 2 * x[0] * x[1] + 2 * x[0] * x[2];
    return calls_of(data).objective_value(v);
}
inline double hs035_c(unsigned, const double *x, double *g, void *data) {
    if (g) {
        g[0] = 1;
        g[1] = 1;
        g[2] = 2;
    }
    return calls_of(data).constraint_value(x[0] + x[1] + 2 * x[2] - 3);
}

// --- Circle: the point of the unit circle nearest to (1, 2).
inline double circle_f(unsigned, const double *x, double *g, void *data) {
    if (g) {
        g[0] = 2 * (x[0] - 1);
        g[1] = 2 * (x[1] - 2);
    }
    return calls_of(data).objective_value((x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2));
}
inline double circle_h(unsigned, const double *x, double *g, void *data) {
    if (g) {
        g[0] = 2 * x[0];
        g[1] = 2 * x[1];
    }
    return calls_of(data).constraint_value(x[0] * x[0] + x[1] * x[1] - 1);
}

// --- Two planes: |x|^2 subject to x1 + x2 = 1 and x2 + x3 = 1 as one
// vector-valued record; minimum 2/3 at (1/3, 2/3, 1/3).
inline double sumsq_f(unsigned n, const double *x, double *g, void *data) {
    double s = 0;
    for (unsigned i = 0; i < n; ++i) {
        s += x[i] * x[i];
        if (g) g[i] = 2 * x[i];
    }
    return calls_of(data).objective_value(s);
}
inline void planes_h(unsigned, double *r, unsigned, const double *x, double *g, void *data) {
    r[0] = calls_of(data).constraint_value(x[0] + x[1] - 1);
    r[1] = x[1] + x[2] - 1;
    if (g) {
        const double rows[6] = {1, 1, 0, 0, 1, 1};
        for (int i = 0; i < 6; ++i) g[i] = rows[i];
    }
}

// --- Two cuts: the point nearest to (2.5, 2.5) with x1 + x2 <= 2 and
// x1 <= 1.8. The first subproblems end near (2.5, 2.5), where both are
// violated; when the second turns inactive on the way to the minimum (1, 1)
// its multiplier is still positive.
inline double two_cuts_f(unsigned, const double *x, double *g, void *data) {
    const double a = x[0] - 2.5, b = x[1] - 2.5;
    if (g) {
        g[0] = 2 * a;
        g[1] = 2 * b;
    }
    return calls_of(data).objective_value(a * a + b * b);
}
inline double two_cuts_sum(unsigned, const double *x, double *g, void *data) {
    if (g) g[0] = g[1] = 1;
    return calls_of(data).constraint_value(x[0] + x[1] - 2);
}
inline double two_cuts_x1(unsigned, const double *x, double *g, void *data) {
    if (g) {
        g[0] = 1;
        g[1] = 0;
    }
    return calls_of(data).constraint_value(x[0] - 1.8);
}

inline const Problem &hs071() {
    static const Problem p{"HS071",
                           4,
                           hs071_f,
                           {{hs071_product, nullptr, 1}},
                           {{hs071_sphere, nullptr, 1}},
                           {1, 1, 1, 1},
                           {5, 5, 5, 5},
                           {1, 5, 5, 1},
                           {1, 4.742999643, 3.821149978, 1.379408293},
                           17.0140173};
    return p;
}
inline const Problem &hs035() {
    static const Problem p{"HS035",
                           3,
                           hs035_f,
                           {{hs035_c, nullptr, 1}},
                           {},
                           {0, 0, 0},
                           {10, 10, 10},
                           {0.5, 0.5, 0.5},
                           {4.0 / 3, 7.0 / 9, 4.0 / 9},
                           1.0 / 9};
    return p;
}
inline const Problem &circle() {
    static const double r5 = std::sqrt(5.0);
    static const Problem p{
        "Circle", 2,          circle_f,         {},        {{circle_h, nullptr, 1}}, {-5, -5},
        {5, 5},   {0.5, 0.5}, {1 / r5, 2 / r5}, 6 - 2 * r5};
    return p;
}
inline const Problem &planes() {
    static const Problem p{"Planes",
                           3,
                           sumsq_f,
                           {},
                           {{nullptr, planes_h, 2}},
                           {-5, -5, -5},
                           {5, 5, 5},
                           {2, -1, 3},
                           {1.0 / 3, 2.0 / 3, 1.0 / 3},
                           2.0 / 3};
    return p;
}

inline const Problem &two_cuts() {
    static const Problem p{"TwoCuts",
                           2,
                           two_cuts_f,
                           {{two_cuts_sum, nullptr, 1}, {two_cuts_x1, nullptr, 1}},
                           {},
                           {-5, -5},
                           {5, 5},
                           {4, 3},
                           {1, 1},
                           4.5};
    return p;
}

// Owning handle of an optimizer.
struct OptDeleter {
    void operator()(zefra_opt o) const { zefra_destroy(o); }
};
using Opt = std::unique_ptr<std::remove_pointer_t<zefra_opt>, OptDeleter>;

constexpr double kConstraintTol = 1e-6;

// An optimizer for the problem with its objective, constraints (tolerance
// kConstraintTol) and bounds, all callbacks reporting to calls.
inline Opt make_opt(const Problem &p, zefra_algorithm alg, Calls &calls) {
    Opt opt(zefra_create(alg, p.n));
    calls.opt = opt.get();
    zefra_set_min_objective(opt.get(), p.f, &calls);
    zefra_set_lower_bounds(opt.get(), p.lb.data());
    zefra_set_upper_bounds(opt.get(), p.ub.data());
    for (const ConstraintDef &c : p.ineq) {
        const std::vector<double> tol(c.m, kConstraintTol);
        if (c.f)
            zefra_add_inequality_constraint(opt.get(), c.f, &calls, kConstraintTol);
        else
            zefra_add_inequality_mconstraint(opt.get(), c.m, c.mf, &calls, tol.data());
    }
    for (const ConstraintDef &c : p.eq) {
        const std::vector<double> tol(c.m, kConstraintTol);
        if (c.f)
            zefra_add_equality_constraint(opt.get(), c.f, &calls, kConstraintTol);
        else
            zefra_add_equality_mconstraint(opt.get(), c.m, c.mf, &calls, tol.data());
    }
    return opt;
}

// The objective at x, evaluated outside any run (with a scratch counter).
inline double objective_at(const Problem &p, const std::vector<double> &x) {
    Calls scratch;
    return p.f(p.n, x.data(), nullptr, &scratch);
}

}  // namespace augtest

#endif  // ZEFRA_TEST_AUGLAG_PROBLEMS_H
