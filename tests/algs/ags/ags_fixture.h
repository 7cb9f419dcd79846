// Test problems and a runner through the public interface for the AGS tests.
#ifndef ZEFRA_TEST_AGS_FIXTURE_H
#define ZEFRA_TEST_AGS_FIXTURE_H

#include <gtest/gtest.h>
#include "common/test_functions.h"
#include <zefra.h>
#include <zefra/ags.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace agstest {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

using Value = std::function<double(const double *x)>;

struct Problem {
    const char *name;
    Value value;
    std::vector<double> lb, ub;
    double fstar;
    std::vector<Value> constraints;  // g(x) <= 0
};

inline double branin(const double *x) { return test_functions::branin(x); }

inline double six_hump_camel(const double *x) { return test_functions::six_hump_camel(x); }

inline double goldstein_price(const double *x) { return test_functions::goldstein_price(x); }

inline double hartmann3(const double *x) { return test_functions::hartmann3(x); }

inline std::vector<Problem> global_problems() {
    return {
        {"Branin", branin, {-5, 0}, {10, 15}, 0.397887, {}},
        {"SixHumpCamel", six_hump_camel, {-3, -2}, {3, 2}, -1.0316285, {}},
        {"GoldsteinPrice", goldstein_price, {-2, -2}, {2, 2}, 3.0, {}},
        {"Hartmann3", hartmann3, {0, 0, 0}, {1, 1, 1}, -3.86278, {}},
    };
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. An unknown name records a test failure and yields the first problem, which keeps
// the reference usable.
inline const Problem &global_problem(const std::string &name) {
    static const std::vector<Problem> all = global_problems();
    for (const Problem &p : all)
        if (name == p.name) return p;
    ADD_FAILURE() << "no problem " << name;
    return all.front();
}

// Counts and checks the evaluations of one run.
struct Recorder {
    const Problem *problem = nullptr;
    Value value;             // replaces the problem's objective when set
    int calls = 0;
    bool outside_box = false;
    bool keep_points = false;
    std::vector<std::vector<double>> points;
    std::vector<double> values;
    int force_stop_at = 0;   // force stop during this call (1-based), 0: never
    zefra_opt opt = nullptr;
};

inline double recorded_objective(unsigned n, const double *x, double *, void *data) {
    auto *r = static_cast<Recorder *>(data);
    ++r->calls;
    // Written as a negation so that a NaN coordinate also counts as outside the box.
    for (unsigned i = 0; i < n; ++i)
        if (!(x[i] >= r->problem->lb[i] && x[i] <= r->problem->ub[i])) r->outside_box = true;
    const double v = r->value ? r->value(x) : r->problem->value(x);
    if (r->keep_points) {
        r->points.emplace_back(x, x + n);
        r->values.push_back(v);
    }
    // calls is already raised, so force_stop_at = 1 fires during the first evaluation, and 0
    // matches no call. The value is still returned to the solver.
    if (r->calls == r->force_stop_at) zefra_force_stop(r->opt);
    return v;
}

inline double constraint_value(unsigned, const double *x, double *, void *data) {
    return (*static_cast<const Value *>(data))(x);
}

struct Settings {
    int maxeval = 0;
    double stopval = -kInf;
    double maxtime = 0;
};

struct Outcome {
    zefra_result result = ZEFRA_FAILURE;
    std::vector<double> x;
    double f = 0;
    int numevals = -1;
    std::string errmsg;
};

inline Outcome run(const Problem &p, Recorder &rec, const Settings &s) {
    const unsigned n = static_cast<unsigned>(p.lb.size());
    zefra_opt opt = zefra_create(ZEFRA_GN_AGS, n);
    rec.problem = &p;
    rec.opt = opt;
    zefra_set_lower_bounds(opt, p.lb.data());
    zefra_set_upper_bounds(opt, p.ub.data());
    zefra_set_min_objective(opt, recorded_objective, &rec);
    // The reference matters: the address handed over is that of the element in p.constraints,
    // which must live through zefra_optimize. A copy made by the loop would be gone by then.
    for (const Value &g : p.constraints)
        zefra_add_inequality_constraint(opt, constraint_value, const_cast<Value *>(&g), 0.0);
    zefra_set_maxeval(opt, s.maxeval);
    zefra_set_stopval(opt, s.stopval);
    zefra_set_maxtime(opt, s.maxtime);
    Outcome out;
    // The start point is the middle of the box: bounds -5 and 10 give 2.5.
    for (unsigned i = 0; i < n; ++i) out.x.push_back((p.lb[i] + p.ub[i]) / 2);
    out.result = zefra_optimize(opt, out.x.data(), &out.f);
    out.numevals = zefra_get_numevals(opt);
    // Copied into a string because the message is read through opt, which is destroyed next.
    if (const char *msg = zefra_get_errmsg(opt)) out.errmsg = msg;
    zefra_destroy(opt);
    return out;
}

// Sets a process-wide AGS setting for one test and restores it afterwards.
template <typename T>
class ScopedSetting {
public:
    // saved takes the old value in the initialiser list, before the body overwrites the variable.
    ScopedSetting(T &variable, T value) : var(variable), saved(variable) { var = value; }
    // Runs also when an ASSERT_ macro leaves the test early, so the setting does not leak into
    // later tests.
    ~ScopedSetting() { var = saved; }
    // A copy would write the old value back a second time, possibly over a newer setting.
    ScopedSetting(const ScopedSetting &) = delete;
    ScopedSetting &operator=(const ScopedSetting &) = delete;

private:
    T &var;
    T saved;
};

}  // namespace agstest

#endif  // ZEFRA_TEST_AGS_FIXTURE_H
