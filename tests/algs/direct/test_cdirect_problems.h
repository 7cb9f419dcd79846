// Standard global test problems with their boxes and known optima, and a
// recording objective, shared by the rectangle-tree DIRECT and hybrid tests.
#ifndef ZEFRA_TESTS_CDIRECT_PROBLEMS_H
#define ZEFRA_TESTS_CDIRECT_PROBLEMS_H

#include <zefra.h>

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
    std::vector<double> lb, ub;
    double fmin;  // known global minimum
};

inline double branin(const double *x) {
    const double pi = 3.14159265358979323846;
    const double a = x[1] - 5.1 / (4 * pi * pi) * x[0] * x[0] + 5 / pi * x[0] - 6;
    return a * a + 10 * (1 - 1 / (8 * pi)) * std::cos(x[0]) + 10;
}

inline double six_hump_camel(const double *x) {
    const double x2 = x[0] * x[0];
    return (4 - 2.1 * x2 + x2 * x2 / 3) * x2 + x[0] * x[1] + (-4 + 4 * x[1] * x[1]) * x[1] * x[1];
}

inline double goldstein_price(const double *x) {
    const double a = x[0] + x[1] + 1, b = 2 * x[0] - 3 * x[1];
    return (1 + a * a *
                    (19 - 14 * x[0] + 3 * x[0] * x[0] - 14 * x[1] + 6 * x[0] * x[1] +
                     3 * x[1] * x[1])) *
           (30 + b * b *
                     (18 - 32 * x[0] + 12 * x[0] * x[0] + 48 * x[1] - 36 * x[0] * x[1] +
                      27 * x[1] * x[1]));
}

inline double hartmann3(const double *x) {
    static const double alpha[4] = {1.0, 1.2, 3.0, 3.2};
    static const double A[4][3] = {{3, 10, 30}, {0.1, 10, 35}, {3, 10, 30}, {0.1, 10, 35}};
    static const double P[4][3] = {{0.3689, 0.1170, 0.2673},
                                   {0.4699, 0.4387, 0.7470},
                                   {0.1091, 0.8732, 0.5547},
                                   {0.03815, 0.5743, 0.8828}};
    double f = 0;
    for (int i = 0; i < 4; ++i) {
        double s = 0;
        for (int j = 0; j < 3; ++j) s += A[i][j] * (x[j] - P[i][j]) * (x[j] - P[i][j]);
        f -= alpha[i] * std::exp(-s);
    }
    return f;
}

inline double shekel5(const double *x) {
    static const double beta[5] = {0.1, 0.2, 0.2, 0.4, 0.4};
    static const double C[5][4] = {
        {4, 4, 4, 4}, {1, 1, 1, 1}, {8, 8, 8, 8}, {6, 6, 6, 6}, {3, 7, 3, 7}};
    double f = 0;
    for (int i = 0; i < 5; ++i) {
        double s = beta[i];
        for (int j = 0; j < 4; ++j) s += (x[j] - C[i][j]) * (x[j] - C[i][j]);
        f -= 1 / s;
    }
    return f;
}

// Rosenbrock in 2-D, minimum 0 at (1, 1).
inline double rosenbrock(const double *x) {
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];
    return 100 * a * a + b * b;
}

inline std::vector<GlobalProblem> global_problems() {
    return {
        {"Branin", 2, branin, {-5, 0}, {10, 15}, 0.397887357729739},
        {"SixHumpCamel", 2, six_hump_camel, {-3, -2}, {3, 2}, -1.031628453489877},
        {"GoldsteinPrice", 2, goldstein_price, {-2, -2}, {2, 2}, 3.0},
        {"Hartmann3", 3, hartmann3, {0, 0, 0}, {1, 1, 1}, -3.862782147820756},
        {"Shekel5", 4, shekel5, {0, 0, 0, 0}, {10, 10, 10, 10}, -10.153199679058231},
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
