// Test problems for COBYLA and a small recorder of the points the objective
// and the constraints receive.
#ifndef TESTS_ALGS_COBYLA_PROBLEMS_H
#define TESTS_ALGS_COBYLA_PROBLEMS_H

#include <zefra.h>

#include <cmath>
#include <limits>
#include <vector>

namespace cobyla_test {

// Everything a problem's callbacks see: call counts, the evaluated points and
// values, and the box every point must lie in.
struct Recorder {
    unsigned n = 0;
    int objective_calls = 0;
    int constraint_calls = 0;
    std::vector<std::vector<double>> points;
    std::vector<double> values;
    std::vector<double> lb, ub;
    double (*objective)(unsigned n, const double *x) = nullptr;
    zefra_opt opt = nullptr;         // for force-stop requests from a callback
    int force_stop_at_constraint = 0;  // request a stop in this constraint call (0: never)

    double least_value() const {
        double best = std::numeric_limits<double>::infinity();
        for (double v : values) best = std::fmin(best, v);
        return best;
    }
    // Largest relative distance of an evaluated point outside the box.
    double worst_bound_excess() const {
        double worst = 0;
        for (const auto &x : points)
            for (unsigned i = 0; i < x.size() && i < lb.size(); ++i) {
                const double scale = 1 + std::fabs(x[i]);
                if (x[i] < lb[i]) worst = std::fmax(worst, (lb[i] - x[i]) / scale);
                if (x[i] > ub[i]) worst = std::fmax(worst, (x[i] - ub[i]) / scale);
                if (std::isnan(x[i])) worst = std::numeric_limits<double>::infinity();
            }
        return worst;
    }
};

inline double recorded_objective(unsigned n, const double *x, double *, void *data) {
    auto *r = static_cast<Recorder *>(data);
    ++r->objective_calls;
    r->points.emplace_back(x, x + n);
    const double v = r->objective(n, x);
    r->values.push_back(v);
    return v;
}

// A scalar constraint wrapper: the recorder counts it and may request a stop.
struct Constraint {
    Recorder *rec;
    double (*g)(const double *x);
};

inline double recorded_constraint(unsigned, const double *x, double *, void *data) {
    auto *c = static_cast<Constraint *>(data);
    ++c->rec->constraint_calls;
    if (c->rec->force_stop_at_constraint == c->rec->constraint_calls)
        zefra_force_stop(c->rec->opt);
    return c->g(x);
}

// ---------------------------------------------------------------------------
// Hock–Schittkowski problems and friends; constraints are written g(x) <= 0
// for inequalities and h(x) = 0 for equalities.

inline double hs035_f(unsigned, const double *x) {
    return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] +
           x[2] * x[2] + 2 * x[0] * x[1] + 2 * x[0] * x[2];
}
inline double hs035_g(const double *x) { return x[0] + x[1] + 2 * x[2] - 3; }

inline double hs071_f(unsigned, const double *x) {
    return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
}
inline double hs071_g(const double *x) { return 25 - x[0] * x[1] * x[2] * x[3]; }
inline double hs071_h(const double *x) {
    return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40;
}

inline double hs028_f(unsigned, const double *x) {
    const double a = x[0] + x[1], b = x[1] + x[2];
    return a * a + b * b;
}
inline double hs028_h(const double *x) { return x[0] + 2 * x[1] + 3 * x[2] - 1; }

inline double hs006_f(unsigned, const double *x) { return (1 - x[0]) * (1 - x[0]); }
inline double hs006_h(const double *x) { return 10 * (x[1] - x[0] * x[0]); }

inline double rosenbrock_f(unsigned, const double *x) {
    const double a = 1 - x[0], b = x[1] - x[0] * x[0];
    return a * a + 100 * b * b;
}

inline double sphere_f(unsigned n, const double *x) {
    double s = 0;
    for (unsigned i = 0; i < n; ++i) s += (x[i] - 1 - 0.1 * i) * (x[i] - 1 - 0.1 * i);
    return s;
}

}  // namespace cobyla_test

#endif  // TESTS_ALGS_COBYLA_PROBLEMS_H
