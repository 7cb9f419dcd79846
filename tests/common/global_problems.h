// Standard global-optimization test functions with their boxes and known
// minima, and a recording objective: it counts its calls, records every point
// and flags evaluations outside the box, and can force a stop or return NaN.
#ifndef ZEFRA_TESTS_GLOBAL_PROBLEMS_H
#define ZEFRA_TESTS_GLOBAL_PROBLEMS_H

#include "common/test_functions.h"
#include <zefra.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

using test_functions::branin;

using test_functions::six_hump_camel;

using test_functions::goldstein_price;

using test_functions::hartmann3;

using test_functions::shekel5;

inline std::vector<TestFunction> standard_functions() {
    return {
        {"Branin", 2, branin, 0, 0, {-5, 0}, {10, 15}, 0.397887},
        {"SixHumpCamel", 2, six_hump_camel, -3, 3, {-3, -2}, {3, 2}, -1.0316285},
        {"GoldsteinPrice", 2, goldstein_price, -2, 2, {}, {}, 3.0},
        {"Hartmann3", 3, hartmann3, 0, 1, {}, {}, -3.86278},
        {"Shekel5", 4, shekel5, 0, 10, {}, {}, -10.1532},
    };
}

// The standard function of that name (an empty record when there is none).
inline TestFunction find(const char *name) {
    for (const TestFunction &t : standard_functions())
        if (std::string(t.name) == name) return t;
    return {};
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

// FNV-1a over the bytes of a run's points and values: two runs evaluate the
// same points in the same order, bit for bit, exactly when their hashes agree
// (up to collisions).
inline std::uint64_t points_hash(const std::vector<double> &history) {
    std::uint64_t h = 14695981039346656037ull;
    for (double v : history) {
        unsigned char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// The 1-based call at which the objective first came within tol of target
// (0: never).
inline int first_call_within(const std::vector<double> &history, unsigned n, double target,
                             double tol) {
    const std::size_t stride = n + 1;
    for (std::size_t i = 0; i + stride <= history.size(); i += stride)
        if (history[i + n] <= target + tol) return static_cast<int>(i / stride) + 1;
    return 0;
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
