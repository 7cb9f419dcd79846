// Deterministic SLSQP runs pinned to their evaluation counts and final
// values, on problems where the method's constants decide the path: steps
// so long that the line search reaches its trial limit, and nonlinear
// equality constraints violated at the trial points, where the merit
// function's penalty weights (and their memory) decide which trial is taken.
// The first points of these runs agree with SciPy's SLSQP (compare_scipy.py).
#include <gtest/gtest.h>
#include <zefra.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Vec = std::vector<double>;

struct Constraint {
    bool equality;
    double (*c)(unsigned, const double *, double *, void *);  // c(x) = 0 or c(x) <= 0
};

struct Case {
    const char *name;
    unsigned n;
    double (*f)(unsigned, const double *, double *, void *);
    std::vector<Constraint> constraints;
    Vec x0, lb, ub;  // empty bounds: unbounded
    zefra_result result;
    int evals;
    double fmin;
};

// Σ x_i^8 / 8: the first step, −g, is about 1e14 long, and the line search
// shrinks it by at most tenfold per trial.
double octic(unsigned n, const double *x, double *g, void *) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double x2 = x[i] * x[i], x4 = x2 * x2;
        f += x4 * x4 / 8;
        if (g) g[i] = x4 * x2 * x[i];
    }
    return f;
}

// HS006: (1 − x1)² subject to 10 (x2 − x1²) = 0, optimum 0 at (1, 1).
double hs006_f(unsigned, const double *x, double *g, void *) {
    if (g) {
        g[0] = -2 * (1 - x[0]);
        g[1] = 0;
    }
    return (1 - x[0]) * (1 - x[0]);
}
double hs006_h(unsigned, const double *x, double *g, void *) {
    if (g) {
        g[0] = -20 * x[0];
        g[1] = 10;
    }
    return 10 * (x[1] - x[0] * x[0]);
}

// x1 + x2 on the circle x1² + x2² = 1 and above the line x2 >= x1 − 1,
// optimum −√2 at (−1/√2, −1/√2).
double sum_f(unsigned, const double *x, double *g, void *) {
    if (g) g[0] = g[1] = 1;
    return x[0] + x[1];
}
double circle_h(unsigned, const double *x, double *g, void *) {
    if (g) {
        g[0] = 2 * x[0];
        g[1] = 2 * x[1];
    }
    return x[0] * x[0] + x[1] * x[1] - 1;
}
double line_c(unsigned, const double *x, double *g, void *) {
    if (g) {
        g[0] = 1;
        g[1] = -1;
    }
    return x[0] - 1 - x[1];
}

const Case kCases[] = {
    // Pinned from runs of this implementation (xtol_rel 1e-10, maxeval 2000).
    {"OcticFrom100", 2, octic, {}, {100, -60}, {}, {}, ZEFRA_XTOL_REACHED, 164, 2.757475681712994e-08},
    {"OcticFrom1000", 1, octic, {}, {1000}, {}, {}, ZEFRA_XTOL_REACHED, 26, 1.25e+23},
    {"HS006", 2, hs006_f, {{true, hs006_h}}, {-1.2, 1}, {}, {}, ZEFRA_XTOL_REACHED, 13, 1.5284497998905714e-23},
    {"HS006Far", 2, hs006_f, {{true, hs006_h}}, {-3, 10}, {}, {}, ZEFRA_XTOL_REACHED, 16, 0},
    {"Circle", 2, sum_f, {{true, circle_h}, {false, line_c}}, {2, 0}, {}, {}, ZEFRA_XTOL_REACHED, 7, 1},
    {"CircleFar", 2, sum_f, {{true, circle_h}, {false, line_c}}, {3, 4}, {}, {}, ZEFRA_XTOL_REACHED, 36, -1.4142135623731491},
    {"CircleBoxed", 2, sum_f, {{true, circle_h}}, {0.5, 2}, {-0.9, -2}, {2, 2}, ZEFRA_XTOL_REACHED, 9, -0.46411010564593275},
};

TEST(SlsqpPinned, EvaluationCountsAndFinalValues) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        zefra_opt o = zefra_create(ZEFRA_LD_SLSQP, c.n);
        zefra_set_min_objective(o, c.f, nullptr);
        if (!c.lb.empty()) zefra_set_lower_bounds(o, c.lb.data());
        if (!c.ub.empty()) zefra_set_upper_bounds(o, c.ub.data());
        for (const Constraint &k : c.constraints) {
            if (k.equality)
                zefra_add_equality_constraint(o, k.c, nullptr, 1e-10);
            else
                zefra_add_inequality_constraint(o, k.c, nullptr, 1e-10);
        }
        zefra_set_xtol_rel(o, 1e-10);
        zefra_set_maxeval(o, 2000);
        Vec x = c.x0;
        double f = 0;
        const zefra_result r = zefra_optimize(o, x.data(), &f);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(zefra_get_numevals(o), c.evals);
        EXPECT_NEAR(f, c.fmin, 1e-12 * (1 + std::fabs(c.fmin)));
        zefra_destroy(o);
    }
}

}  // namespace
