// Global test functions with analytic gradients, their boxes and known minima,
// and a recording objective that counts calls, flags points outside the box
// and remembers every point it was asked for.
#ifndef ZEFRA_TESTS_STOGO_PROBLEMS_H
#define ZEFRA_TESTS_STOGO_PROBLEMS_H

#include "common/test_functions.h"
#include <zefra.h>

#include <cmath>
#include <string>
#include <vector>

namespace stogo_test {

struct TestFunction {
    const char *name;
    unsigned n;
    double (*f)(const double *x, double *grad);  // grad may be null
    std::vector<double> lb, ub;
    double fmin;
};

using test_functions::branin;

using test_functions::six_hump_camel;

using test_functions::goldstein_price;

using test_functions::hartmann3;

using test_functions::shekel5;

inline std::vector<TestFunction> standard_functions() {
    return {
        {"Branin", 2, branin, {-5, 0}, {10, 15}, 0.397887},
        {"SixHumpCamel", 2, six_hump_camel, {-3, -2}, {3, 2}, -1.0316285},
        {"GoldsteinPrice", 2, goldstein_price, {-2, -2}, {2, 2}, 3.0},
        {"Hartmann3", 3, hartmann3, {0, 0, 0}, {1, 1, 1}, -3.86278},
        {"Shekel5", 4, shekel5, {0, 0, 0, 0}, {10, 10, 10, 10}, -10.1532},
    };
}

// Wraps a test function: counts calls, records points and flags any point
// outside the box or any call without a gradient array.
struct Recorder {
    TestFunction t;
    int calls = 0;
    int outside = 0;
    int without_gradient = 0;
    std::vector<std::vector<double>> points;
    std::vector<double> values;

    static double call(unsigned n, const double *x, double *grad, void *data) {
        Recorder &r = *static_cast<Recorder *>(data);
        ++r.calls;
        if (!grad) ++r.without_gradient;
        for (unsigned i = 0; i < n; ++i)
            if (!(r.t.lb[i] <= x[i] && x[i] <= r.t.ub[i])) {
                ++r.outside;
                break;
            }
        r.points.emplace_back(x, x + n);
        const double v = r.t.f(x, grad);
        r.values.push_back(v);
        return v;
    }
};

// An optimizer on one test function with its recorder.
struct Problem {
    zefra_opt opt;
    Recorder rec;
    std::vector<double> x;
    double f = 0;

    Problem(zefra_algorithm a, const TestFunction &t) : opt(zefra_create(a, t.n)), x(t.n) {
        rec.t = t;
        zefra_set_min_objective(opt, Recorder::call, &rec);
        zefra_set_lower_bounds(opt, t.lb.data());
        zefra_set_upper_bounds(opt, t.ub.data());
        for (unsigned i = 0; i < t.n; ++i) x[i] = 0.5 * (t.lb[i] + t.ub[i]);
    }
    ~Problem() { zefra_destroy(opt); }
    Problem(const Problem &) = delete;
    Problem &operator=(const Problem &) = delete;

    zefra_result run() { return zefra_optimize(opt, x.data(), &f); }
};

}  // namespace stogo_test

#endif
