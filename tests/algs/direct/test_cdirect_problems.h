// Standard global test problems (the functions of tests/common/test_functions.h)
// with their boxes and known optima, and a recording objective, shared by the
// rectangle-tree DIRECT and hybrid tests.
#ifndef ZEFRA_TESTS_CDIRECT_PROBLEMS_H
#define ZEFRA_TESTS_CDIRECT_PROBLEMS_H

#include <zefra.h>

#include "common/test_functions.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace cdirect_test {

struct GlobalProblem {
    std::string name;
    unsigned n;
    double (*f)(const double *x);
    double (*f_and_gradient)(const double *x, double *grad);  // the analytic gradient too
    std::vector<double> lb, ub;
    double fmin;  // known global minimum
};

// The values alone.
inline double branin(const double *x) { return test_functions::branin(x); }
inline double six_hump_camel(const double *x) { return test_functions::six_hump_camel(x); }
inline double goldstein_price(const double *x) { return test_functions::goldstein_price(x); }
inline double hartmann3(const double *x) { return test_functions::hartmann3(x); }
inline double shekel5(const double *x) { return test_functions::shekel5(x); }

inline std::vector<GlobalProblem> global_problems() {
    return {
        {"Branin", 2, branin, test_functions::branin, {-5, 0}, {10, 15}, 0.397887357729739},
        {"SixHumpCamel", 2, six_hump_camel, test_functions::six_hump_camel, {-3, -2}, {3, 2},
         -1.031628453489877},
        {"GoldsteinPrice", 2, goldstein_price, test_functions::goldstein_price, {-2, -2}, {2, 2},
         3.0},
        {"Hartmann3", 3, hartmann3, test_functions::hartmann3, {0, 0, 0}, {1, 1, 1},
         -3.862782147820756},
        {"Shekel5", 4, shekel5, test_functions::shekel5, {0, 0, 0, 0}, {10, 10, 10, 10},
         -10.153199679058231},
    };
}

// An objective that records every call: the points, the values, whether a
// point left the box, and that no gradient was requested unless allowed.
struct Recorder {
    std::function<double(const double *x, int call)> value;  // call counts from 1
    unsigned n = 0;
    std::vector<double> lb, ub;
    std::vector<std::vector<double>> points;
    std::vector<double> values;
    int outside = 0;         // evaluations outside [lb, ub]
    int gradients = 0;       // calls with a gradient argument
    zefra_opt opt = nullptr; // optimizer to force-stop
    int force_at = -1;       // call at which zefra_force_stop(opt) is called
    int *force_flag = nullptr;  // or a raw flag to set at force_at
    std::function<void(double *grad, const double *x)> gradient;  // optional

    int calls() const { return static_cast<int>(values.size()); }
    double best() const {
        double b = std::numeric_limits<double>::infinity();
        for (double v : values)
            if (v < b) b = v;
        return b;
    }
    std::vector<double> best_point() const {
        double b = std::numeric_limits<double>::infinity();
        std::vector<double> p;
        for (std::size_t k = 0; k < values.size(); ++k)
            if (values[k] < b) {
                b = values[k];
                p = points[k];
            }
        return p;
    }
};

inline double record(unsigned n, const double *x, double *grad, void *data) {
    auto &r = *static_cast<Recorder *>(data);
    for (unsigned i = 0; i < n; ++i)
        if (!(x[i] >= r.lb[i] && x[i] <= r.ub[i])) ++r.outside;
    r.points.emplace_back(x, x + n);
    const int call = static_cast<int>(r.points.size());
    const double v = r.value(x, call);
    r.values.push_back(v);
    if (grad) {
        ++r.gradients;
        if (r.gradient) r.gradient(grad, x);
    }
    if (call == r.force_at) {
        if (r.opt) zefra_force_stop(r.opt);
        if (r.force_flag) *r.force_flag = 1;
    }
    return v;
}

}  // namespace cdirect_test

#endif  // ZEFRA_TESTS_CDIRECT_PROBLEMS_H
