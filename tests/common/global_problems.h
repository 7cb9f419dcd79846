// Standard global-optimization test functions with their boxes and known
// minima, and a recording objective: it counts its calls, records every point
// and flags evaluations outside the box, and can force a stop or return NaN.
#ifndef ZEFRA_TESTS_GLOBAL_PROBLEMS_H
#define ZEFRA_TESTS_GLOBAL_PROBLEMS_H

#include <zefra.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace global_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TestFunction {
    const char *name;
    unsigned n;
    double (*f)(const double *x, double *grad);  // grad may be null (and is ignored if unsupported)
    double lb, ub;                               // the same bounds in every coordinate
    std::vector<double> lbs, ubs;                // per-coordinate bounds when not empty
    double fmin;                                 // the known global minimum
};

inline double branin(const double *x, double *) {
    const double a = 1, b = 5.1 / (4 * M_PI * M_PI), c = 5 / M_PI, r = 6, s = 10,
                 t = 1 / (8 * M_PI);
    const double u = x[1] - b * x[0] * x[0] + c * x[0] - r;
    return a * u * u + s * (1 - t) * std::cos(x[0]) + s;
}

inline double six_hump_camel(const double *x, double *grad) {
    const double a = x[0], b = x[1];
    if (grad) {
        grad[0] = 8 * a - 8.4 * a * a * a + 2 * std::pow(a, 5) + b;
        grad[1] = a - 8 * b + 16 * b * b * b;
    }
    return (4 - 2.1 * a * a + std::pow(a, 4) / 3) * a * a + a * b + (-4 + 4 * b * b) * b * b;
}

inline double goldstein_price(const double *x, double *) {
    const double a = x[0], b = x[1];
    const double u = a + b + 1, v = 2 * a - 3 * b;
    return (1 + u * u * (19 - 14 * a + 3 * a * a - 14 * b + 6 * a * b + 3 * b * b)) *
           (30 + v * v * (18 - 32 * a + 12 * a * a + 48 * b - 36 * a * b + 27 * b * b));
}

inline double hartmann3(const double *x, double *) {
    static const double alpha[4] = {1.0, 1.2, 3.0, 3.2};
    static const double A[4][3] = {{3, 10, 30}, {0.1, 10, 35}, {3, 10, 30}, {0.1, 10, 35}};
    static const double P[4][3] = {{0.3689, 0.1170, 0.2673},
                                   {0.4699, 0.4387, 0.7470},
                                   {0.1091, 0.8732, 0.5547},
                                   {0.0381, 0.5743, 0.8828}};
    double f = 0;
    for (int i = 0; i < 4; ++i) {
        double e = 0;
        for (int j = 0; j < 3; ++j) e += A[i][j] * (x[j] - P[i][j]) * (x[j] - P[i][j]);
        f -= alpha[i] * std::exp(-e);
    }
    return f;
}

inline double shekel5(const double *x, double *grad) {
    static const double beta[5] = {0.1, 0.2, 0.2, 0.4, 0.4};
    static const double C[5][4] = {
        {4, 4, 4, 4}, {1, 1, 1, 1}, {8, 8, 8, 8}, {6, 6, 6, 6}, {3, 7, 3, 7}};
    double f = 0;
    if (grad)
        for (int j = 0; j < 4; ++j) grad[j] = 0;
    for (int i = 0; i < 5; ++i) {
        double s = beta[i];
        for (int j = 0; j < 4; ++j) s += (x[j] - C[i][j]) * (x[j] - C[i][j]);
        f -= 1 / s;
        if (grad)
            for (int j = 0; j < 4; ++j) grad[j] += 2 * (x[j] - C[i][j]) / (s * s);
    }
    return f;
}

inline std::vector<TestFunction> standard_functions() {
    return {
        {"Branin", 2, branin, 0, 0, {-5, 0}, {10, 15}, 0.397887},
        {"SixHumpCamel", 2, six_hump_camel, -3, 3, {-3, -2}, {3, 2}, -1.0316285},
        {"GoldsteinPrice", 2, goldstein_price, -2, 2, {}, {}, 3.0},
        {"Hartmann3", 3, hartmann3, 0, 1, {}, {}, -3.86278},
        {"Shekel5", 4, shekel5, 0, 10, {}, {}, -10.1532},
    };
}

inline std::vector<double> lower(const TestFunction &t) {
    return t.lbs.empty() ? std::vector<double>(t.n, t.lb) : t.lbs;
}
inline std::vector<double> upper(const TestFunction &t) {
    return t.ubs.empty() ? std::vector<double>(t.n, t.ub) : t.ubs;
}

// The recording objective's state.
struct Recorder {
    double (*f)(const double *x, double *grad) = nullptr;
    std::vector<double> lb, ub;
    int calls = 0;
    int outside = 0;       // evaluations outside [lb, ub]
    int gradient_calls = 0;
    int force_at = -1;     // call zefra_force_stop(opt) at this call
    int nan_from = -1;     // return NaN from this call on
    bool nan_in_left_half = false;  // NaN where x_0 is below the middle of its range
    zefra_opt opt = nullptr;
    double best = HUGE_VAL;
    std::vector<double> best_x;
    std::vector<double> history;  // every point, then its value, in call order
};

inline double recorded(unsigned n, const double *x, double *grad, void *data) {
    auto &r = *static_cast<Recorder *>(data);
    ++r.calls;
    if (grad) ++r.gradient_calls;
    for (unsigned i = 0; i < n; ++i)
        if (!(x[i] >= r.lb[i] && x[i] <= r.ub[i])) ++r.outside;
    if (r.force_at == r.calls) zefra_force_stop(r.opt);
    double v = r.f(x, grad);
    if (r.nan_from >= 0 && r.calls >= r.nan_from) v = kNaN;
    if (r.nan_in_left_half && x[0] < 0.5 * (r.lb[0] + r.ub[0])) v = kNaN;
    r.history.insert(r.history.end(), x, x + n);
    r.history.push_back(v);
    if (v < r.best) {
        r.best = v;
        r.best_x.assign(x, x + n);
    }
    return v;
}

// An optimizer of algorithm a set up on test function t with a recorder.
struct Problem {
    zefra_opt opt;
    Recorder rec;
    std::vector<double> x;
    double f = 0;

    Problem(zefra_algorithm a, const TestFunction &t) : opt(zefra_create(a, t.n)) {
        rec.f = t.f;
        rec.lb = lower(t);
        rec.ub = upper(t);
        rec.opt = opt;
        zefra_set_min_objective(opt, recorded, &rec);
        zefra_set_lower_bounds(opt, rec.lb.data());
        zefra_set_upper_bounds(opt, rec.ub.data());
        for (unsigned i = 0; i < t.n; ++i) x.push_back(0.5 * (rec.lb[i] + rec.ub[i]));
    }
    ~Problem() { zefra_destroy(opt); }
    Problem(const Problem &) = delete;
    Problem &operator=(const Problem &) = delete;

    zefra_result run() { return zefra_optimize(opt, x.data(), &f); }
    std::string errmsg() const {
        const char *m = zefra_get_errmsg(opt);
        return m ? m : "";
    }
};

}  // namespace global_test

#endif
