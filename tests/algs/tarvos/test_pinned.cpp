// Deterministic runs of the seven limited-memory ids pinned to their
// evaluation counts and final values, on problems chosen so that each
// method constant decides part of the path: a step that lands above the
// line search's bisection threshold (f >= 1e20), line searches that run
// into the reduction limit, an ill-conditioned quadratic whose directions
// meet the angle test, bounds that block a step, and a first truncated
// Newton iteration whose CG loop ends at the forcing cap.
#include <gtest/gtest.h>
#include <zefra.h>
#include <zefra/algorithms.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Vec = std::vector<double>;

struct Problem {
    const char *name;
    unsigned n;
    double (*f)(unsigned, const double *, double *, void *);
    Vec x0, lb, ub;  // empty bounds: unbounded
};

double rosenbrock(unsigned n, const double *x, double *g, void *) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) g[i] = 0;
    for (unsigned i = 0; i + 1 < n; i += 2) {
        const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
        f += 100 * a * a + b * b;
        g[i] = -400 * x[i] * a - 2 * b;
        g[i + 1] = 200 * a;
    }
    return f;
}

// Σ x_i^8 / 8: the first full step along -g lands where f is far above
// 1e20, and from (30, -20) the line search needs more than ten reductions.
double octic(unsigned n, const double *x, double *g, void *) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double x2 = x[i] * x[i], x4 = x2 * x2;
        f += x4 * x4 / 8;
        g[i] = x4 * x2 * x[i];
    }
    return f;
}

// Σ 10^(i/2) (x_i - 1)^2 / 2 + a coupling term: condition number about 3e4.
double ill_quadratic(unsigned n, const double *x, double *g, void *) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double c = std::pow(10.0, 0.5 * i), d = x[i] - 1;
        f += 0.5 * c * d * d;
        g[i] = c * d;
    }
    for (unsigned i = 0; i + 1 < n; ++i) {
        const double d = x[i] - x[i + 1];
        f += 0.5 * d * d;
        g[i] += d;
        g[i + 1] -= d;
    }
    return f;
}

Vec alternating(unsigned n, double odd, double even) {
    Vec v(n);
    for (unsigned i = 0; i < n; ++i) v[i] = i % 2 ? even : odd;
    return v;
}

const Problem kProblems[] = {
    {"Rosenbrock2", 2, rosenbrock, {-1.2, 1}, {}, {}},
    {"Rosenbrock20", 20, rosenbrock, alternating(20, -1.2, 1), {}, {}},
    {"Octic", 2, octic, {3, -2}, {}, {}},
    {"OcticFar", 2, octic, {30, -20}, {}, {}},
    {"IllQuadratic", 10, ill_quadratic, Vec(10, -1), {}, {}},
    // The minimum (1, 1) lies outside the box: x0 stops at its upper bound
    // 0.5, x1 at 0.25 inside.
    {"BoxedRosenbrock", 2, rosenbrock, {-1.2, 1}, {-2, -2}, {0.5, 2}},
    {"BoxedRosenbrock20", 20, rosenbrock, alternating(20, -1.2, 1), Vec(20, -2),
     alternating(20, 0.5, 2)},
};

struct Pin {
    zefra_algorithm id;
    const char *problem;
    unsigned storage;  // 0: the default
    zefra_result result;
    int evals;
    double f;
};

const Problem &problem(const std::string &name) {
    for (const Problem &p : kProblems)
        if (name == p.name) return p;
    throw std::logic_error("no problem " + name);
}

double run(const Pin &pin, int *evals, zefra_result *result) {
    const Problem &p = problem(pin.problem);
    zefra_opt o = zefra_create(pin.id, p.n);
    zefra_set_min_objective(o, p.f, nullptr);
    if (!p.lb.empty()) zefra_set_lower_bounds(o, p.lb.data());
    if (!p.ub.empty()) zefra_set_upper_bounds(o, p.ub.data());
    zefra_set_vector_storage(o, pin.storage);
    zefra_set_xtol_rel(o, 1e-10);
    zefra_set_maxeval(o, 20000);
    Vec x = p.x0;
    double f = 0;
    *result = zefra_optimize(o, x.data(), &f);
    *evals = zefra_get_numevals(o);
    zefra_destroy(o);
    return f;
}

// Pinned from runs of this implementation (xtol_rel 1e-10, maxeval 20000).
const Pin kPins[] = {
    {ZEFRA_LD_LBFGS, "Rosenbrock2", 0, ZEFRA_SUCCESS, 56, 7.3572722689780245e-23},
    {ZEFRA_LD_VAR1, "Rosenbrock2", 0, ZEFRA_SUCCESS, 53, 1.3913231075909909e-18},
    {ZEFRA_LD_VAR2, "Rosenbrock2", 0, ZEFRA_SUCCESS, 53, 1.3913231075909909e-18},
    {ZEFRA_LD_TNEWTON, "Rosenbrock2", 0, ZEFRA_SUCCESS, 182, 1.0088347686418909e-26},
    {ZEFRA_LD_TNEWTON_RESTART, "Rosenbrock2", 0, ZEFRA_SUCCESS, 89, 1.870921769511696e-20},
    {ZEFRA_LD_TNEWTON_PRECOND, "Rosenbrock2", 0, ZEFRA_SUCCESS, 234, 8.3465921114974917e-27},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "Rosenbrock2", 0, ZEFRA_SUCCESS, 74, 1.6479008487227479e-24},
    {ZEFRA_LD_LBFGS, "Rosenbrock20", 3, ZEFRA_SUCCESS, 50, 1.5862258044629779e-21},
    {ZEFRA_LD_VAR1, "Rosenbrock20", 3, ZEFRA_SUCCESS, 65, 1.2138445011036775e-19},
    {ZEFRA_LD_VAR2, "Rosenbrock20", 3, ZEFRA_SUCCESS, 68, 2.0921923401138937e-18},
    {ZEFRA_LD_TNEWTON_PRECOND, "Rosenbrock20", 3, ZEFRA_SUCCESS, 234, 1.9037432314278949e-25},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "Rosenbrock20", 3, ZEFRA_SUCCESS, 70, 9.562048342407381e-19},
    {ZEFRA_LD_LBFGS, "Octic", 0, ZEFRA_SUCCESS, 43, 1.069791713833379e-10},
    {ZEFRA_LD_VAR1, "Octic", 0, ZEFRA_SUCCESS, 43, 1.1074183219672006e-10},
    {ZEFRA_LD_VAR2, "Octic", 0, ZEFRA_SUCCESS, 43, 1.1074183219672006e-10},
    {ZEFRA_LD_TNEWTON, "Octic", 0, ZEFRA_SUCCESS, 49, 1.7827751698140776e-10},
    {ZEFRA_LD_TNEWTON_RESTART, "Octic", 0, ZEFRA_SUCCESS, 58, 9.4319314697583895e-11},
    {ZEFRA_LD_TNEWTON_PRECOND, "Octic", 0, ZEFRA_SUCCESS, 51, 4.616202580779816e-11},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "Octic", 0, ZEFRA_SUCCESS, 58, 8.593865158741791e-11},
    {ZEFRA_LD_LBFGS, "OcticFar", 0, ZEFRA_FAILURE, 12, 85212500000},
    {ZEFRA_LD_VAR1, "OcticFar", 0, ZEFRA_FAILURE, 12, 85212500000},
    {ZEFRA_LD_VAR2, "OcticFar", 0, ZEFRA_FAILURE, 12, 85212500000},
    {ZEFRA_LD_TNEWTON, "OcticFar", 0, ZEFRA_SUCCESS, 79, 1.6499917536443142e-10},
    {ZEFRA_LD_TNEWTON_RESTART, "OcticFar", 0, ZEFRA_FAILURE, 12, 85212500000},
    {ZEFRA_LD_TNEWTON_PRECOND, "OcticFar", 0, ZEFRA_SUCCESS, 79, 1.4663744267304846e-10},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "OcticFar", 0, ZEFRA_FAILURE, 12, 85212500000},
    {ZEFRA_LD_LBFGS, "IllQuadratic", 0, ZEFRA_SUCCESS, 48, 4.1848999366677186e-21},
    {ZEFRA_LD_VAR1, "IllQuadratic", 0, ZEFRA_SUCCESS, 94, 6.0408715276243765e-21},
    {ZEFRA_LD_VAR2, "IllQuadratic", 0, ZEFRA_SUCCESS, 94, 6.0408715276243765e-21},
    {ZEFRA_LD_TNEWTON, "IllQuadratic", 0, ZEFRA_SUCCESS, 261, 5.0218967084597864e-19},
    {ZEFRA_LD_TNEWTON_RESTART, "IllQuadratic", 0, ZEFRA_SUCCESS, 251, 2.9524406720249059e-18},
    {ZEFRA_LD_TNEWTON_PRECOND, "IllQuadratic", 0, ZEFRA_SUCCESS, 31, 4.0080513574268587e-26},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "IllQuadratic", 0, ZEFRA_SUCCESS, 33, 1.6931033780206994e-25},
    {ZEFRA_LD_LBFGS, "IllQuadratic", 2, ZEFRA_XTOL_REACHED, 1227, 1.0318064135219481e-13},
    {ZEFRA_LD_VAR1, "IllQuadratic", 2, ZEFRA_XTOL_REACHED, 1328, 6.5049421549815725e-14},
    {ZEFRA_LD_VAR2, "IllQuadratic", 2, ZEFRA_XTOL_REACHED, 1426, 2.1520772465875664e-13},
    {ZEFRA_LD_TNEWTON_PRECOND, "IllQuadratic", 2, ZEFRA_SUCCESS, 63, 1.6398276458310923e-19},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "IllQuadratic", 2, ZEFRA_SUCCESS, 62, 2.6591618718184632e-22},
    {ZEFRA_LD_LBFGS, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 29, 0.25},
    {ZEFRA_LD_VAR1, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 31, 0.25},
    {ZEFRA_LD_VAR2, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 31, 0.25},
    {ZEFRA_LD_TNEWTON, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 145, 0.25},
    {ZEFRA_LD_TNEWTON_RESTART, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 67, 0.25},
    {ZEFRA_LD_TNEWTON_PRECOND, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 262, 0.25},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 38, 0.25},
    {ZEFRA_LD_LBFGS, "BoxedRosenbrock20", 2, ZEFRA_SUCCESS, 17, 2.5},
    {ZEFRA_LD_VAR1, "BoxedRosenbrock20", 2, ZEFRA_SUCCESS, 33, 2.5},
    {ZEFRA_LD_VAR2, "BoxedRosenbrock20", 2, ZEFRA_SUCCESS, 32, 2.5},
    {ZEFRA_LD_TNEWTON_PRECOND, "BoxedRosenbrock20", 2, ZEFRA_SUCCESS, 262, 2.5},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "BoxedRosenbrock20", 2, ZEFRA_SUCCESS, 43, 2.5},
};

TEST(TarvosPinned, EvaluationCountsAndFinalValues) {
    for (const Pin &pin : kPins) {
        SCOPED_TRACE(std::string(zefra_algorithm_to_string(pin.id)) + " on " + pin.problem +
                     " storage " + std::to_string(pin.storage));
        int evals = 0;
        zefra_result result = ZEFRA_FAILURE;
        const double f = run(pin, &evals, &result);
        EXPECT_EQ(result, pin.result);
        EXPECT_EQ(evals, pin.evals);
        EXPECT_NEAR(f, pin.f, 1e-12 * (1 + std::fabs(pin.f)));
    }
}

}  // namespace
