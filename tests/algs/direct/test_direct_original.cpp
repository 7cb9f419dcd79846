// The list-based DIRECT (original DIRECT and DIRECT-L with hidden
// constraints): known optima, inequality constraints, result codes,
// evaluation counts, the log, and its subroutines on small stores.
#include <gtest/gtest.h>
#include "common/test_functions.h"
#include "dixon_szego.h"
#include <zefra.h>
#include <zefra/algorithms.h>
#include <zefra/direct_original.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Vec = std::vector<double>;
using Objective = std::function<double(const double *x)>;

// Every evaluation through the public interface goes through here.
struct Counted {
    Objective f;
    Vec lb, ub;
    int calls = 0;
    int outside = 0;  // evaluations outside the box
    zefra_opt opt = nullptr;
    int stop_at = 0;  // force a stop at this evaluation (0: never)
};

double counted(unsigned n, const double *x, double *, void *data) {
    auto *c = static_cast<Counted *>(data);
    ++c->calls;
    for (unsigned i = 0; i < n; ++i)
        if (!(x[i] >= c->lb[i] && x[i] <= c->ub[i])) ++c->outside;
    if (c->stop_at > 0 && c->calls == c->stop_at) zefra_force_stop(c->opt);
    return c->f(x);
}

// ---- test problems ----

double branin(const double *x) { return test_functions::branin(x); }

double camel(const double *x) { return test_functions::six_hump_camel(x); }

double goldstein_price(const double *x) { return test_functions::goldstein_price(x); }

double hartmann3(const double *x) { return test_functions::hartmann3(x); }

double shekel5(const double *x) { return test_functions::shekel5(x); }

struct Problem {
    const char *name;
    Objective f;
    Vec lb, ub;
    double fopt;
    int maxeval;
    double ftol;  // accuracy expected of f
};

std::vector<Problem> global_set() {
    return {
        {"branin", branin, {-5, 0}, {10, 15}, 0.397887, 600, 1e-3},
        {"camel", camel, {-3, -2}, {3, 2}, -1.0316285, 600, 1e-3},
        {"goldstein_price", goldstein_price, {-2, -2}, {2, 2}, 3, 800, 1e-2},
        {"hartmann3", hartmann3, {0, 0, 0}, {1, 1, 1}, -3.86278, 800, 1e-3},
        {"shekel5", shekel5, {0, 0, 0, 0}, {10, 10, 10, 10}, -10.1532, 3000, 1e-2},
    };
}

// One run through the public interface.
struct Outcome {
    zefra_result result;
    Vec x;
    double f;
    int numevals;
    std::string errmsg;
};

struct Settings {
    zefra_algorithm alg = ZEFRA_GN_ORIG_DIRECT;
    int maxeval = 0;
    double stopval = -HUGE_VAL;
    double xtol_rel = 0;
    double maxtime = 0;
    std::vector<std::pair<const char *, double>> params;
    std::vector<zefra_func> constraints;
};

Outcome optimize_with(Counted &c, const Settings &s) {
    const unsigned n = static_cast<unsigned>(c.lb.size());
    zefra_opt opt = zefra_create(s.alg, n);
    c.opt = opt;
    zefra_set_min_objective(opt, counted, &c);
    zefra_set_lower_bounds(opt, c.lb.data());
    zefra_set_upper_bounds(opt, c.ub.data());
    if (s.maxeval) zefra_set_maxeval(opt, s.maxeval);
    zefra_set_stopval(opt, s.stopval);
    zefra_set_xtol_rel(opt, s.xtol_rel);
    zefra_set_maxtime(opt, s.maxtime);
    for (const auto &p : s.params) zefra_set_param(opt, p.first, p.second);
    for (zefra_func fc : s.constraints) zefra_add_inequality_constraint(opt, fc, nullptr, 0);
    Outcome r;
    r.x.assign(n, 0);
    for (unsigned i = 0; i < n; ++i) r.x[i] = c.lb[i];
    r.f = 0;
    r.result = zefra_optimize(opt, r.x.data(), &r.f);
    r.numevals = zefra_get_numevals(opt);
    const char *msg = zefra_get_errmsg(opt);
    r.errmsg = msg ? msg : "";
    zefra_destroy(opt);
    return r;
}

const zefra_algorithm kBoth[] = {ZEFRA_GN_ORIG_DIRECT, ZEFRA_GN_ORIG_DIRECT_L};

// ---- through the public interface ----

TEST(DirectOriginal, GlobalSetReachesKnownOptima) {
    for (zefra_algorithm alg : kBoth) {
        for (const Problem &p : global_set()) {
            SCOPED_TRACE(std::string(p.name) + " with " + zefra_algorithm_to_string(alg));
            Counted c{p.f, p.lb, p.ub};
            Settings s;
            s.alg = alg;
            s.maxeval = p.maxeval;
            const Outcome r = optimize_with(c, s);
            EXPECT_EQ(r.result, ZEFRA_MAXEVAL_REACHED);
            EXPECT_NEAR(r.f, p.fopt, p.ftol * std::max(1.0, std::fabs(p.fopt)));
            EXPECT_DOUBLE_EQ(p.f(r.x.data()), r.f);  // x is the point of the value
            // The budget test is strict and checked after whole iterations.
            EXPECT_GT(r.numevals, p.maxeval);
            EXPECT_EQ(r.numevals, c.calls);
            EXPECT_EQ(c.outside, 0);
        }
    }
}

// A negative magic_eps makes eps follow the best value: 1e-4 |minf|, never
// below |magic_eps|. On Shekel 5 (minf near -10) the relative term rules, on
// Branin (minf near 0.4) the floor 0.01.
TEST(DirectOriginalPinned, EpsFollowsTheBestValueWhenMagicEpsIsNegative) {
    struct Case {
        const char *name;
        Objective f;
        Vec lb, ub;
        double magic_eps;
        int numevals[2];  // original DIRECT, DIRECT-L
        double f_best[2];
    };
    const Case cases[] = {
        {"shekel5", shekel5, {0, 0, 0, 0}, {10, 10, 10, 10}, -1e-7, {607, 601},
         {-0x1.44e00cc414fa5p+3, -0x1.44e00cc414fa5p+3}},
        {"branin", branin, {-5, 0}, {10, 15}, -0.01, {607, 611}, {0x1.977c6660f1d6p-2, 0x1.9779286e184ep-2}},
    };
    for (const Case &k : cases) {
        for (int a = 0; a < 2; ++a) {
            SCOPED_TRACE(std::string(k.name) + " with " + zefra_algorithm_to_string(kBoth[a]));
            Counted c{k.f, k.lb, k.ub};
            Settings s;
            s.alg = kBoth[a];
            s.maxeval = 600;
            s.params = {{"magic_eps", k.magic_eps}};
            const Outcome r = optimize_with(c, s);
            EXPECT_EQ(r.result, ZEFRA_MAXEVAL_REACHED);
            EXPECT_EQ(r.numevals, k.numevals[a]);
            EXPECT_EQ(r.f, k.f_best[a]);
            if (r.numevals != k.numevals[a] || r.f != k.f_best[a])
                std::printf("%s %d: %d, %a\n", k.name, a, r.numevals, r.f);
            // x is rebuilt from the best centre with one fused multiply-add,
            // the evaluated point was not: they differ in the last bits.
            EXPECT_NEAR(k.f(r.x.data()), r.f, 1e-12 * std::max(1.0, std::fabs(r.f)));
        }
    }
}

// x0 + x1 outside the disc of radius 0.5: the best points are (0.5, 0) and (0, 0.5).
double outside_disc(unsigned, const double *x, double *, void *) {
    return 0.25 - x[0] * x[0] - x[1] * x[1];
}
// x0 + x1 >= 1.6: the centre of the unit square is infeasible.
double above_diagonal(unsigned, const double *x, double *, void *) { return 1.6 - x[0] - x[1]; }

TEST(DirectOriginal, InequalityConstraintsMakePointsInfeasible) {
    struct Case {
        const char *name;
        Objective f;
        zefra_func constraint;
        double fopt;
    };
    const Case cases[] = {
        {"sum outside disc", [](const double *x) { return x[0] + x[1]; }, outside_disc, 0.5},
        {"norm above diagonal", [](const double *x) { return x[0] * x[0] + x[1] * x[1]; },
         above_diagonal, 1.28},
    };
    for (zefra_algorithm alg : kBoth) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.name) + " with " + zefra_algorithm_to_string(alg));
            Counted c{k.f, {0, 0}, {1, 1}};
            Settings s;
            s.alg = alg;
            s.maxeval = 800;
            s.constraints = {k.constraint};
            const Outcome r = optimize_with(c, s);
            EXPECT_EQ(r.result, ZEFRA_MAXEVAL_REACHED);
            EXPECT_NEAR(r.f, k.fopt, 2e-2);
            EXPECT_LE(k.constraint(2, r.x.data(), nullptr, nullptr), 0);
            EXPECT_DOUBLE_EQ(k.f(r.x.data()), r.f);
            EXPECT_EQ(r.numevals, c.calls);
            EXPECT_EQ(c.outside, 0);
        }
    }
}

TEST(DirectOriginal, ResultCodesThroughTheDriver) {
    const Objective sphere = [](const double *x) {
        return (x[0] - 0.3) * (x[0] - 0.3) + (x[1] + 0.2) * (x[1] + 0.2);
    };
    for (zefra_algorithm alg : kBoth) {
        SCOPED_TRACE(zefra_algorithm_to_string(alg));
        {  // stop value, with no evaluation budget at all
            Counted c{sphere, {-1, -1}, {1, 1}};
            Settings s;
            s.alg = alg;
            s.stopval = 1e-4;
            const Outcome r = optimize_with(c, s);
            EXPECT_EQ(r.result, ZEFRA_STOPVAL_REACHED);
            EXPECT_LE(r.f, 1e-4);
            EXPECT_EQ(r.numevals, c.calls);
        }
        {  // relative x tolerance: the best box's volume
            Counted c{sphere, {-1, -1}, {1, 1}};
            Settings s;
            s.alg = alg;
            s.xtol_rel = 1e-3;
            const Outcome r = optimize_with(c, s);
            EXPECT_EQ(r.result, ZEFRA_XTOL_REACHED);
            EXPECT_LT(r.f, 1e-3);
        }
        {  // the size measure of the best box
            Counted c{sphere, {-1, -1}, {1, 1}};
            Settings s;
            s.alg = alg;
            s.params = {{"sigma_reltol", 1e-3}};
            const Outcome r = optimize_with(c, s);
            EXPECT_EQ(r.result, ZEFRA_XTOL_REACHED);
            EXPECT_LT(r.f, 1e-2);
        }
        {  // time budget: every evaluation takes a millisecond
            Counted c{[&](const double *x) {
                          const auto t0 = std::chrono::steady_clock::now();
                          while (std::chrono::steady_clock::now() - t0 <
                                 std::chrono::milliseconds(1)) {
                          }
                          return sphere(x);
                      },
                      {-1, -1},
                      {1, 1}};
            Settings s;
            s.alg = alg;
            s.maxtime = 0.05;
            const Outcome r = optimize_with(c, s);
            EXPECT_EQ(r.result, ZEFRA_MAXTIME_REACHED);
            EXPECT_LT(c.calls, 200);
            EXPECT_DOUBLE_EQ(sphere(r.x.data()), r.f);
        }
        {  // a forced stop: no evaluation after the one that asked for it
            Counted c{sphere, {-1, -1}, {1, 1}};
            c.stop_at = 30;
            Settings s;
            s.alg = alg;
            s.maxeval = 1000;
            const Outcome r = optimize_with(c, s);
            EXPECT_EQ(r.result, ZEFRA_FORCED_STOP);
            EXPECT_EQ(c.calls, 30);
            EXPECT_EQ(r.numevals, 30);
            EXPECT_DOUBLE_EQ(sphere(r.x.data()), r.f);  // the best point so far
        }
        {  // a budget the box store cannot hold
            Counted c{sphere, {-1, -1}, {1, 1}};
            Settings s;
            s.alg = alg;
            s.maxeval = INT_MAX;
            const Outcome r = optimize_with(c, s);
            EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS);
            EXPECT_EQ(r.errmsg, "maxeval too big for DIRECT");
            EXPECT_EQ(c.calls, 0);
        }
    }
}

TEST(DirectOriginal, NonFiniteValuesEndWithoutHang) {
    // NaN on the right third, +inf on the top third, -inf in one corner.
    const Objective f = [](const double *x) {
        if (x[0] > 0.4) return std::nan("");
        if (x[1] > 0.4) return HUGE_VAL;
        if (x[0] < -0.9 && x[1] < -0.9) return -HUGE_VAL;
        return (x[0] + 0.5) * (x[0] + 0.5) + (x[1] + 0.5) * (x[1] + 0.5);
    };
    for (zefra_algorithm alg : kBoth) {
        SCOPED_TRACE(zefra_algorithm_to_string(alg));
        Counted c{f, {-1, -1}, {1, 1}};
        Settings s;
        s.alg = alg;
        s.maxeval = 500;
        const Outcome r = optimize_with(c, s);
        EXPECT_EQ(r.result, ZEFRA_MAXEVAL_REACHED);
        EXPECT_LT(r.f, 1e-3);
        EXPECT_TRUE(std::isfinite(r.f));
        EXPECT_EQ(r.numevals, c.calls);
    }
    // Never a usable value: the budget keeps growing, and the run ends at the
    // iteration limit, a fifth of the 1150 box slots, with no point found.
    for (zefra_algorithm alg : kBoth) {
        SCOPED_TRACE(zefra_algorithm_to_string(alg));
        Counted c{[](const double *) { return std::nan(""); }, {-1, -1}, {1, 1}};
        Settings s;
        s.alg = alg;
        s.maxeval = 100;
        const Outcome r = optimize_with(c, s);
        EXPECT_EQ(r.result, ZEFRA_FAILURE);  // no usable point when the budget ended
        EXPECT_GT(c.calls, 230 * 2);  // every iteration divides one box at least
        EXPECT_LT(c.calls, 1150);
        EXPECT_EQ(r.numevals, c.calls);
        EXPECT_EQ(r.f, HUGE_VAL);
    }
}

// ---- direct calls ----

struct Direct {
    Objective f;
    std::function<int(const double *)> flag_of{};  // the flag of a point (null: always 0)
    int calls = 0;
};

double direct_counted(int, const double *x, int *flag, void *data) {
    auto *d = static_cast<Direct *>(data);
    ++d->calls;
    *flag = d->flag_of ? d->flag_of(x) : 0;
    return d->f(x);
}

// Runs direct_optimize on [lb, ub]; fills x and minf.
int direct_run(Direct &d, const Vec &lb, const Vec &ub, Vec &x, double &minf, int maxf, int maxT,
               int algorithm, FILE *log = nullptr, double eps = 0, double fglobal = -HUGE_VAL,
               double fglobal_reltol = 0) {
    x.assign(lb.size(), 0);
    return direct_optimize(direct_counted, &d, static_cast<int>(lb.size()), lb.data(), ub.data(),
                           x.data(), &minf, maxf, maxT, 0, 0, eps, 0, 0, -1, nullptr, fglobal,
                           fglobal_reltol, log, algorithm);
}

std::string read_all(FILE *f) {
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, k);
    return s;
}

double quad2(const double *x) { return (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2); }

TEST(DirectOriginalCalls, IterationLimitAndStrictBudget) {
    for (int alg : {0, 1}) {
        SCOPED_TRACE(alg);
        Vec x;
        double minf;
        Direct one{quad2};
        EXPECT_EQ(direct_run(one, {-5, 0}, {10, 15}, x, minf, 1000, 1, alg), DIRECT_STOP_MAXT);
        EXPECT_EQ(one.calls, 5);  // the centre and one division: 2n + 1
        Direct two{quad2};
        EXPECT_EQ(direct_run(two, {-5, 0}, {10, 15}, x, minf, 1000, 2, alg), DIRECT_STOP_MAXT);
        const int after_two = two.calls;
        ASSERT_GT(after_two, 5);
        // A budget equal to the count goes on for another iteration; one less does not.
        Direct equal{quad2};
        EXPECT_EQ(direct_run(equal, {-5, 0}, {10, 15}, x, minf, after_two, 0, alg),
                  DIRECT_STOP_MAXF);
        EXPECT_GT(equal.calls, after_two);
        Direct less{quad2};
        EXPECT_EQ(direct_run(less, {-5, 0}, {10, 15}, x, minf, after_two - 1, 0, alg),
                  DIRECT_STOP_MAXF);
        EXPECT_EQ(less.calls, after_two);
        EXPECT_DOUBLE_EQ(quad2(x.data()), minf);
    }
}

TEST(DirectOriginalCalls, InputErrors) {
    Vec x;
    double minf = 0;
    Direct d{quad2};
    EXPECT_EQ(direct_run(d, {}, {}, x, minf, 100, 0, 0), DIRECT_ERR_INVALID_ARGS);
    FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    const Vec lb = {0, 3}, ub = {1, 2};
    EXPECT_EQ(direct_run(d, lb, ub, x, minf, 100, 0, 0, log), DIRECT_ERR_BOUNDS);
    EXPECT_EQ(d.calls, 0);
    const std::string text = read_all(log);
    std::fclose(log);
    EXPECT_NE(text.find("Bounds on variable x1: 0 <= xi <= 1\n"), std::string::npos);
    EXPECT_NE(text.find("WARNING: bounds on variable x2: 3 <= xi <= 2\n"), std::string::npos);
    EXPECT_NE(text.find("WARNING: One error in the input!\n"), std::string::npos);
    EXPECT_EQ(text.find("Iteration # of f-eval. minf"), std::string::npos);
    // The caller's bounds are never modified.
    EXPECT_EQ(lb, (Vec{0, 3}));
    EXPECT_EQ(direct_run(d, {0, 0}, {1, 1}, x, minf, INT_MAX, 0, 1), DIRECT_ERR_MAXF_TOO_BIG);
}

TEST(DirectOriginalCalls, GlobalValueTest) {
    // fglobal = 0 compares the absolute difference, in percent, with fglper.
    for (int alg : {0, 1}) {
        Vec x;
        double minf;
        Direct d{quad2};
        EXPECT_EQ(direct_run(d, {-5, 0}, {10, 15}, x, minf, 0, 0, alg, nullptr, 0, 0, 0.01),
                  DIRECT_STOP_FGLOBAL);
        EXPECT_LE(minf * 100, 1.0);
        EXPECT_GT(minf, 0);
    }
}

TEST(DirectOriginalCalls, LogLines) {
    FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    Vec x;
    double minf;
    Direct d{quad2};
    const Vec lb = {-5, 0}, ub = {10, 15};
    EXPECT_EQ(direct_run(d, lb, ub, x, minf, 50, 0, 0, log), DIRECT_STOP_MAXF);
    const std::string text = read_all(log);
    std::fclose(log);
    const char *expected[] = {
        ("------------------- Log file ------------------\nDIRECT Version 2.0.4\n"
         " Problem dimension n: 2\n Eps value: 0.000000e+00\n"
         " Maximum number of f-evaluations (maxf): 50\n"),
        ("Epsilon is constant.\nKorrin original DIRECT algorithm is used.\n"
         "Bounds on variable x1: -5 <= xi <= 10\nBounds on variable x2: 0 <= xi <= 15\n"
         "----------------------------------\nIteration # of f-eval. minf\n1, 5, "),
        ("DIRECT stopped: numfunc >= maxf.\n"
         "-----------------------Summary------------------\nFinal function value: "),
        "Index, final solution, x(i)-l(i), u(i)-x(i)\n1, ",
    };
    for (const char *e : expected) EXPECT_NE(text.find(e), std::string::npos) << e;
    EXPECT_NE(text.find("Number of function evaluations: " + std::to_string(d.calls) + "\n"),
              std::string::npos);
    EXPECT_EQ(text.find("within"), std::string::npos);  // fglobal is -inf

    // Negative eps: the Korrin formula; DIRECT-L; an infeasible start.
    log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    Direct blocked{quad2, [](const double *p) { return p[0] + p[1] < 16 ? 1 : 0; }};
    EXPECT_EQ(direct_run(blocked, lb, ub, x, minf, 20, 0, 1, log, -1e-3, 1.5, 0),
              DIRECT_STOP_MAXF);
    const std::string text2 = read_all(log);
    std::fclose(log);
    const char *expected2[] = {
        " Eps value: 1.000000e-03\n",
        ("Epsilon is changed using the Korrin formula.\n"
         "Our modification of the DIRECT algorithm is used.\n"),
        "No feasible point found in 1 iterations and 5 function evaluations.\n",
        "Final function value is within ",
    };
    for (const char *e : expected2) EXPECT_NE(text2.find(e), std::string::npos) << e;
    EXPECT_GE(x[0] + x[1], 16);
    EXPECT_DOUBLE_EQ(quad2(x.data()), minf);
}

TEST(DirectOriginalCalls, InfeasibleStartChoosesOneBoxUntilFeasible) {
    // Only the corner x0 > 0.9 is feasible: the budget of 10 is extended
    // until a feasible point exists, then by 10 once more.
    FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    Direct d{[](const double *p) { return p[1]; }, [](const double *p) { return p[0] > 0.9 ? 0 : 1; }};
    Vec x;
    double minf;
    const int status = direct_run(d, {0, 0}, {1, 1}, x, minf, 10, 0, 0, log);
    const std::string text = read_all(log);
    std::fclose(log);
    EXPECT_EQ(status, DIRECT_STOP_MAXF);
    EXPECT_GT(x[0], 0.9);
    EXPECT_EQ(minf, x[1]);
    EXPECT_NE(text.find("DIRECT could not find a feasible point after"), std::string::npos);
    EXPECT_NE(text.find("DIRECT found a feasible point.  The adjusted budget is now set to"),
              std::string::npos);
    // While nothing is feasible every iteration divides one box: the first
    // pair's box, with one long side, costs 2 evaluations.
    EXPECT_NE(text.find("No feasible point found in 2 iterations and 7 function evaluations\n"),
              std::string::npos)
        << text;
}

// ---- subroutines on small stores ----

TEST(DirectOriginalSubroutines, SizeLevelsAndLongSides) {
    int n = 3, maxfunc = 2, pos = 2;
    int levels[6] = {0, 0, 0, 2, 1, 1};  // box 2: sides at 2, 1, 1
    int rule0 = 0, rule1 = 1;
    EXPECT_EQ(direct_dirgetlevel_(&pos, levels, &maxfunc, &n, &rule0), 4);  // total trisections
    EXPECT_EQ(direct_dirgetlevel_(&pos, levels, &maxfunc, &n, &rule1), 1);
    EXPECT_EQ(direct_dirgetmaxdeep_(&pos, levels, &maxfunc, &n), 1);
    int long_sides[3], maxi = 0;
    direct_dirget_i__(levels, &pos, long_sides, &maxi, &n, &maxfunc);
    ASSERT_EQ(maxi, 2);
    EXPECT_EQ(long_sides[0], 2);
    EXPECT_EQ(long_sides[1], 3);
}

TEST(DirectOriginalSubroutines, SamplingNeedsOneSpareSlot) {
    for (int maxfunc : {3, 4}) {
        SCOPED_TRACE(maxfunc);
        int n = 1, maxdeep = 5, free_head = 0;
        std::vector<double> centers(maxfunc, 0), values(2 * maxfunc);
        std::vector<int> levels(maxfunc, 0), next(maxfunc), heads(maxdeep + 2);
        direct_dirinitlist_(heads.data(), &free_head, next.data(), values.data(), &maxfunc,
                            &maxdeep);
        centers[0] = 0.5;
        free_head = 2;  // box 1 is in use
        int sample = 1, start = 0, maxi = 1, long_sides[1] = {1}, error = 0;
        double delta = 1.0 / 3;
        FILE *log = std::tmpfile();
        ASSERT_NE(log, nullptr);
        direct_dirsamplepoints_(centers.data(), levels.data(), &delta, &sample, &start,
                                &free_head, next.data(), &maxfunc, &n, &maxi, long_sides, &error,
                                log);
        const std::string text = read_all(log);
        std::fclose(log);
        if (maxfunc == 3) {  // needs the last free slot
            EXPECT_EQ(error, 1);
            EXPECT_EQ(text, "Error, no more free positions! Increase maxfunc!\n");
        } else {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(start, 2);
            EXPECT_EQ(free_head, 4);
            EXPECT_DOUBLE_EQ(centers[1], 0.5 + delta);
            EXPECT_DOUBLE_EQ(centers[2], 0.5 - delta);
            EXPECT_EQ(next[2], 0);  // the new list ends after the second box
        }
    }
}

// A store with box 1 divided along both sides of a square: new boxes 2..5.
struct Square {
    int n = 2, maxfunc = 10, maxdeep = 8, free_head = 0;
    std::vector<double> centers = std::vector<double>(20, 0.5), values = std::vector<double>(20);
    std::vector<int> levels = std::vector<int>(20, 0), next = std::vector<int>(10),
                     heads = std::vector<int>(10), links = std::vector<int>(4);
    std::vector<double> side_best = std::vector<double>(2);
    int start = 2, sample = 1, maxi = 2, long_sides[2] = {1, 2};

    Square(double v1, double v2, double v3, double v4, double v5) {
        direct_dirinitlist_(heads.data(), &free_head, next.data(), values.data(), &maxfunc,
                            &maxdeep);
        const double v[5] = {v1, v2, v3, v4, v5};
        for (int b = 0; b < 5; ++b) values[2 * b] = v[b];
        next = {0, 3, 4, 5, 0, 7, 8, 9, 10, 0};  // new boxes 2 -> 3 -> 4 -> 5
        free_head = 6;
    }
    int level(int b, int i) const { return levels[2 * (b - 1) + (i - 1)]; }
    void divide_and_insert(int rule) {
        int d = 0, error = 0;
        direct_dirdivide_(&start, &d, next.data(), links.data(), &sample, long_sides, &maxi,
                          levels.data(), values.data(), side_best.data(), &n, &maxfunc, &error);
        ASSERT_EQ(error, 0);
        direct_dirinsertlist_(&start, &sample, heads.data(), next.data(), values.data(),
                              levels.data(), &maxi, &n, &maxfunc, &maxdeep, &rule);
    }
    std::vector<int> list(int L) const {
        std::vector<int> out;
        for (int p = heads[L + 1]; p != 0 && out.size() < 10; p = next[p - 1]) out.push_back(p);
        return out;
    }
};

TEST(DirectOriginalSubroutines, DivisionShortensTheBestSideFirst) {
    // Side 2 has the better pair (boxes 4, 5): its pair keeps side 1 long.
    Square s(5, 3, 4, 2, 6);
    s.divide_and_insert(1);
    EXPECT_EQ(s.level(4, 2), 1);
    EXPECT_EQ(s.level(4, 1), 0);
    EXPECT_EQ(s.level(2, 1), 1);
    EXPECT_EQ(s.level(2, 2), 1);
    EXPECT_EQ(s.level(1, 1), 1);
    EXPECT_EQ(s.level(1, 2), 1);
    // Level 0 holds the pair along side 2; level 1 the rest, sorted by value.
    EXPECT_EQ(s.list(0), (std::vector<int>{4, 5}));
    EXPECT_EQ(s.list(1), (std::vector<int>{2, 3, 1}));
    // Ties keep the coordinate order: side 1 is shortened first.
    Square tie(5, 3, 4, 3, 4);
    tie.divide_and_insert(1);
    EXPECT_EQ(tie.level(2, 1), 1);
    EXPECT_EQ(tie.level(2, 2), 0);
    EXPECT_EQ(tie.level(4, 1), 1);
    EXPECT_EQ(tie.level(4, 2), 1);
}

TEST(DirectOriginalSubroutines, PairOrderInTheLists) {
    // The -delta box first when strictly better; the +delta box first on a tie.
    Square better(5, 4, 3, 7, 7);  // side 1 best: boxes 2, 3 at level 1 (rule 0)
    better.divide_and_insert(0);
    EXPECT_EQ(better.list(1), (std::vector<int>{3, 2}));
    EXPECT_EQ(better.list(2), (std::vector<int>{1, 4, 5}));  // 1 behind nothing better
    Square tie(7, 4, 4, 7, 7);
    tie.divide_and_insert(0);
    EXPECT_EQ(tie.list(1), (std::vector<int>{2, 3}));
    EXPECT_EQ(tie.list(2), (std::vector<int>{4, 5, 1}));  // equal values go behind
}

TEST(DirectOriginalSubroutines, RepairBorrowsFromFeasibleNeighbours) {
    Square s(5, 3, 4, 2, 6);
    s.divide_and_insert(1);  // levels: boxes 4, 5 (0, 1); boxes 1, 2, 3 (1, 1)
    const double c[5][2] = {{0.5, 0.5}, {0.9, 0.5}, {0.3, 0.5}, {0.5, 0.75}, {0.5, 0.1}};
    for (int b = 0; b < 5; ++b)
        for (int i = 0; i < 2; ++i) s.centers[2 * b + i] = c[b][i];
    for (int b : {3, 4, 5}) s.values[2 * (b - 1) + 1] = 2;  // infeasible
    std::vector<double> thirds(9, 1);
    for (int k = 1; k < 9; ++k) thirds[k] = thirds[k - 1] / 3;
    int rule = 1;
    direct_dirreplaceinf_(&s.free_head, s.centers.data(), s.levels.data(), s.values.data(),
                          s.next.data(), s.heads.data(), thirds.data(), &s.n, &s.maxfunc,
                          &s.maxdeep, &rule, nullptr);
    const double raise = 9.999999974752427e-7;
    // Box 3 reaches only box 1; box 4 reaches boxes 1 and 2 (and box 3, repaired in this pass).
    EXPECT_EQ(s.values[2 * 2 + 1], 1);
    EXPECT_DOUBLE_EQ(s.values[2 * 2], 5 + raise * 5);
    EXPECT_EQ(s.values[2 * 3 + 1], 1);
    EXPECT_DOUBLE_EQ(s.values[2 * 3], 3 + raise * 3);
    // Box 5 has no feasible neighbour.
    EXPECT_EQ(s.values[2 * 4 + 1], 2);
    EXPECT_EQ(s.values[2 * 4], HUGE_VAL);
    // Box 3 moved behind box 1 in its list; the others kept their places.
    EXPECT_EQ(s.list(1), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(s.list(0), (std::vector<int>{4, 5}));
}

TEST(DirectOriginalSubroutines, SelectionWithoutFeasiblePointTakesOneHead) {
    Square s(5, 3, 4, 2, 6);
    s.divide_and_insert(1);
    std::vector<int> S(20);
    std::vector<double> sizes = {1, 1.0 / 3, 1.0 / 9, 1.0 / 27, 1.0 / 81, 1.0 / 243,
                                 1.0 / 729, 1.0 / 2187, 1.0 / 6561};
    int maxdiv = 10, maxpos = 0, no_feasible_yet = 1;
    double eps = 0, epsabs = 0, minf = HUGE_VAL;
    direct_dirchoose_(s.heads.data(), S.data(), &maxdiv, &maxpos, &s.maxdeep, &eps, &epsabs,
                      &minf, sizes.data(), s.values.data(), &no_feasible_yet, nullptr);
    ASSERT_EQ(maxpos, 1);
    EXPECT_EQ(S[0], 4);  // head of level 0, the largest boxes
    EXPECT_EQ(S[1], 0);
    // With feasible points: the heads of both levels, both on the lower hull.
    no_feasible_yet = 0;
    minf = 2;
    direct_dirchoose_(s.heads.data(), S.data(), &maxdiv, &maxpos, &s.maxdeep, &eps, &epsabs,
                      &minf, sizes.data(), s.values.data(), &no_feasible_yet, nullptr);
    ASSERT_EQ(maxpos, 2);
    EXPECT_EQ(S[0], 4);
    EXPECT_EQ(S[2], 0);  // box 2 (value 3) at level 1 is worse than the larger box 4
}

}  // namespace

namespace {

TEST(DirectOriginalCalls, ManyEqualValuesFillTheSelection) {
    // A constant objective makes every box of a level equal: the original rule
    // divides them all until the selection array is full. The run still ends
    // with the best point written out and the bounds restored.
    Direct d{[](const double *) { return 7.0; }};
    Vec x;
    double minf = 0;
    EXPECT_EQ(direct_run(d, {-1, 2}, {1, 3}, x, minf, 0, 0, 0), DIRECT_ERR_CAPACITY);
    EXPECT_EQ(minf, 7.0);
    EXPECT_EQ(x, (Vec{0, 2.5}));
    EXPECT_LT(d.calls, 100000);
}

}  // namespace

namespace {

// ---- faults that once gave wrong answers ----

// x0 <= 0 on Branin's box: the centre of the box is infeasible, the
// minimizer (-pi, 12.275) stays feasible.
double x0_nonpositive(unsigned, const double *x, double *, void *) { return x[0]; }
double x0_at_most_3(unsigned, const double *x, double *, void *) { return x[0] - 3; }
double nan_constraint(unsigned, const double *, double *, void *) { return std::nan(""); }

TEST(DirectOriginalFaults, InfeasibleFirstCentreStillConverges) {
    // A box whose borrowed value became +inf once stayed at the head of its
    // level, and the feasible boxes behind it were never divided again: with
    // x0 <= 0 both ids ended at f = 0.5670964, x = (-3.00355, 11.6667)
    // whatever the budget. With x0 <= 3 the first centre is feasible and the
    // first infeasible boxes enter the first selection with the largest
    // feasible value, before any repair.
    struct Case {
        zefra_algorithm alg;
        zefra_func constraint;
        int maxeval, numevals;
    };
    const Case cases[] = {
        {ZEFRA_GN_ORIG_DIRECT, x0_nonpositive, 1000, 1011},
        {ZEFRA_GN_ORIG_DIRECT_L, x0_nonpositive, 1000, 1015},
        {ZEFRA_GN_ORIG_DIRECT_L, x0_nonpositive, 4000, 4005},
        {ZEFRA_GN_ORIG_DIRECT, x0_at_most_3, 1000, 1051},
        {ZEFRA_GN_ORIG_DIRECT_L, x0_at_most_3, 1000, 1007},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(zefra_algorithm_to_string(k.alg)) + " " +
                     std::to_string(k.maxeval) +
                     (k.constraint == x0_nonpositive ? " x0 <= 0" : " x0 <= 3"));
        Counted c{branin, {-5, 0}, {10, 15}};
        Settings s;
        s.alg = k.alg;
        s.maxeval = k.maxeval;
        s.constraints = {k.constraint};
        const Outcome r = optimize_with(c, s);
        EXPECT_EQ(r.result, ZEFRA_MAXEVAL_REACHED);
        EXPECT_EQ(r.numevals, k.numevals);
        EXPECT_NEAR(r.f, 0.3978873577, 1e-8);
        EXPECT_NEAR(r.x[0], -M_PI, 1e-3);
        EXPECT_NEAR(r.x[1], 12.275, 1e-3);
        EXPECT_DOUBLE_EQ(branin(r.x.data()), r.f);
    }
}

// |x0| <= 0.5 on [-1, 1]^3 with f = 1 + x1^2 + x2^2: the first division's
// pair along x0 is infeasible and takes the largest feasible value, 1, the
// centre's. Before any repair such boxes must not count in the selection:
// counted, the larger infeasible box at value 1 would drop the centre box
// (the best, at the same value) from the second iteration.
double abs_x0_at_most_half(unsigned, const double *x, double *, void *) {
    return std::fabs(x[0]) - 0.5;
}

TEST(DirectOriginalPinned, InfeasibleBoxesStayOutOfTheSelection) {
    for (zefra_algorithm alg : kBoth) {
        SCOPED_TRACE(zefra_algorithm_to_string(alg));
        Counted c{[](const double *x) { return 1 + x[1] * x[1] + x[2] * x[2]; },
                  {-1, -1, -1},
                  {1, 1, 1}};
        Settings s;
        s.alg = alg;
        s.maxeval = 10;
        s.constraints = {abs_x0_at_most_half};
        const Outcome r = optimize_with(c, s);
        EXPECT_EQ(r.result, ZEFRA_MAXEVAL_REACHED);
        EXPECT_EQ(r.numevals, alg == ZEFRA_GN_ORIG_DIRECT ? 17 : 13);
        EXPECT_EQ(r.f, 1);
    }
}

// Inside the disc of radius 5 around the centre of Branin's box: the boxes
// outside it borrow the values of their feasible neighbours, many of them
// the same value. A repaired box is walked to its place again on every pass
// even when its value did not change, which puts it behind the boxes of
// equal value that follow it; that order decides which of them heads its
// level and is divided.
double inside_disc_5(unsigned, const double *x, double *, void *) {
    return (x[0] - 2.5) * (x[0] - 2.5) + (x[1] - 7.5) * (x[1] - 7.5) - 25;
}

TEST(DirectOriginalPinned, EqualBorrowedValuesTakeTurns) {
    Counted c{branin, {-5, 0}, {10, 15}};
    Settings s;
    s.alg = ZEFRA_GN_ORIG_DIRECT_L;
    s.maxeval = 500;
    s.constraints = {inside_disc_5};
    const Outcome r = optimize_with(c, s);
    EXPECT_EQ(r.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(r.numevals, 503);
    EXPECT_NEAR(r.f, 0.45851814959968173, 1e-13);
    EXPECT_LE(inside_disc_5(2, r.x.data(), nullptr, nullptr), 0);
}

TEST(DirectOriginalFaults, RepairMovesAHeadThatLostItsNeighbours) {
    Square s(5, 3, 4, 2, 6);
    s.divide_and_insert(1);  // level 0: boxes 4 (value 2), 5 (value 6)
    const double c[5][2] = {{0.5, 0.5}, {0.9, 0.5}, {0.3, 0.5}, {0.5, 0.9}, {0.5, 0.1}};
    for (int b = 0; b < 5; ++b)
        for (int i = 0; i < 2; ++i) s.centers[2 * b + i] = c[b][i];
    s.values[2 * 3 + 1] = 2;  // box 4 infeasible; no feasible centre within its reach
    std::vector<double> thirds(9, 1);
    for (int k = 1; k < 9; ++k) thirds[k] = thirds[k - 1] / 3;
    int rule = 1;
    direct_dirreplaceinf_(&s.free_head, s.centers.data(), s.levels.data(), s.values.data(),
                          s.next.data(), s.heads.data(), thirds.data(), &s.n, &s.maxfunc,
                          &s.maxdeep, &rule, nullptr);
    EXPECT_EQ(s.values[2 * 3], HUGE_VAL);
    EXPECT_EQ(s.values[2 * 3 + 1], 2);
    // The feasible box 5 heads the level now, the +inf box goes behind it.
    EXPECT_EQ(s.list(0), (std::vector<int>{5, 4}));
    EXPECT_EQ(s.list(1), (std::vector<int>{2, 3, 1}));
}

TEST(DirectOriginalFaults, NanConstraintCountsAsViolated) {
    for (zefra_algorithm alg : kBoth) {
        SCOPED_TRACE(zefra_algorithm_to_string(alg));
        Counted c{quad2, {-5, 0}, {10, 15}};
        Settings s;
        s.alg = alg;
        s.maxeval = 100;
        s.constraints = {nan_constraint};
        const Outcome r = optimize_with(c, s);
        // No point is feasible: the budget keeps growing until the iteration
        // limit, and the run ends with nothing to return.
        EXPECT_EQ(r.result, ZEFRA_FAILURE);
        EXPECT_EQ(r.f, HUGE_VAL);
        EXPECT_GT(c.calls, 460);
    }
}

TEST(DirectOriginalFaults, InternalLimitsAreNoSuccess) {
    // A constant objective: the original rule divides every box of a level
    // until the selection array is full.
    {
        Counted c{[](const double *) { return 7.0; }, {-1, 2}, {1, 3}};
        Settings s;
        s.maxeval = 100000;
        const Outcome r = optimize_with(c, s);
        EXPECT_EQ(r.result, ZEFRA_FAILURE);
        EXPECT_EQ(r.errmsg,
                  "DIRECT could not go on: too many boxes to divide at once or too many size "
                  "levels; x holds the best point found");
        EXPECT_EQ(r.f, 7.0);
        EXPECT_EQ(r.x, (Vec{0, 2.5}));
        EXPECT_EQ(r.numevals, c.calls);
    }
    // Branin with x0 <= 0 and a budget of 20,000: many boxes borrow the same
    // value, and the selection array fills up at 9,107 evaluations.
    {
        Counted c{branin, {-5, 0}, {10, 15}};
        Settings s;
        s.maxeval = 20000;
        s.constraints = {x0_nonpositive};
        const Outcome r = optimize_with(c, s);
        EXPECT_EQ(r.result, ZEFRA_FAILURE);
        EXPECT_EQ(r.numevals, 9107);
        EXPECT_NEAR(r.f, 0.3978873577, 1e-9);
        EXPECT_DOUBLE_EQ(branin(r.x.data()), r.f);
    }
    // Out of box slots (one and a half times the budget and 1000): still the best point.
    {
        Counted c{[](const double *x) { return x[1] + 0.3 * x[0] * x[0]; }, {0, 0}, {1, 1}};
        Settings s;
        s.maxeval = 10000;
        s.constraints = {[](unsigned, const double *x, double *, void *) { return 0.9 - x[0]; }};
        const Outcome r = optimize_with(c, s);
        EXPECT_EQ(r.result, ZEFRA_FAILURE);
        EXPECT_EQ(r.errmsg, "sample-points failed for DIRECT");
        EXPECT_EQ(r.numevals, 15999);
        EXPECT_NEAR(r.f, 0.243, 1e-8);
        EXPECT_DOUBLE_EQ(r.x[1] + 0.3 * r.x[0] * r.x[0], r.f);
        EXPECT_GE(r.x[0], 0.9);
    }
}

}  // namespace

namespace {

// ---- the method's counts on the Dixon-Szego set ----

double dixon_szego_objective(unsigned, const double *x, double *, void *data) {
    return static_cast<const dixon_szego::Problem *>(data)->f(x);
}

// Jones, Perttunen and Stuckman (1993) stop DIRECT once the best value is
// within 1e-4 relative of the known minimum, with eps = 1e-4; the stop
// value f* and fglobal_reltol 1e-4 are that test. The original DIRECT takes
// exactly the published counts; DIRECT-L's counts pin its own run.
TEST(DirectOriginalPinned, DixonSzegoCountsOfJonesPerttunenStuckman) {
    struct Pin {
        int direct_l;  // evaluations of id 7
        double value;  // best value, the same for both ids
    };
    const Pin pins[] = {
        {147, -10.152349837276981},
        {141, -10.401967621751991},
        {139, -10.53539007751173},
        {111, -3.8624521452155891},
        {295, -3.3220737998803371},
        {159, 0.39789121042060849},
        {115, 3.0000903783491255},
        {191, -1.0316235740398132},
        {2043, -186.72153725047514},
    };
    const std::vector<dixon_szego::Problem> set = dixon_szego::problems();
    ASSERT_EQ(set.size(), sizeof pins / sizeof pins[0]);
    for (std::size_t k = 0; k < set.size(); ++k) {
        const dixon_szego::Problem &p = set[k];
        for (zefra_algorithm alg : kBoth) {
            SCOPED_TRACE(std::string(p.name) + " with " + zefra_algorithm_to_string(alg));
            const unsigned n = static_cast<unsigned>(p.lb.size());
            zefra_opt opt = zefra_create(alg, n);
            zefra_set_min_objective(opt, dixon_szego_objective,
                                    const_cast<dixon_szego::Problem *>(&p));
            zefra_set_lower_bounds(opt, p.lb.data());
            zefra_set_upper_bounds(opt, p.ub.data());
            zefra_set_stopval(opt, p.fmin);
            zefra_set_param(opt, "fglobal_reltol", 1e-4);
            zefra_set_param(opt, "magic_eps", 1e-4);
            Vec x(n, 0);
            double f = 0;
            EXPECT_EQ(zefra_optimize(opt, x.data(), &f), ZEFRA_STOPVAL_REACHED);
            const bool original = alg == ZEFRA_GN_ORIG_DIRECT;
            EXPECT_EQ(zefra_get_numevals(opt), original ? p.published : pins[k].direct_l);
            EXPECT_NEAR(f, pins[k].value, 1e-13 * std::fabs(pins[k].value));
            EXPECT_LE(f - p.fmin, 1e-4 * std::fabs(p.fmin));
            EXPECT_EQ(p.f(x.data()), f);
            zefra_destroy(opt);
        }
    }
}

}  // namespace

namespace {

// ---- raw non-finite values through direct_optimize ----

// The feasible-corner problem (x1 + 0.3 x0^2 with max(0.9 - x0, 0.9 - x1) <= 0
// on the unit square) with non-finite values at feasible points, which only
// direct_optimize passes on: -inf near the corner (borrowed, it becomes NaN
// in the level lists during a repair), +inf on a strip, NaN on another.
// These runs take the walks of the level lists instead of their index; the
// counts and values pin them.
TEST(DirectOriginalPinned, NonFiniteFeasibleValuesInTheLevelLists) {
    struct Case {
        const char *name;
        Objective f;
        int algorithm, maxf, status, calls;
        double minf;
    };
    const auto corner = [](const double *x) { return x[1] + 0.3 * x[0] * x[0]; };
    const Objective minus_inf = [corner](const double *x) {
        return x[0] < 0.95 && x[1] < 0.95 ? -HUGE_VAL : corner(x);
    };
    const Objective plus_inf = [corner](const double *x) {
        return x[0] > 0.95 ? HUGE_VAL : corner(x);
    };
    const Objective with_nan = [corner](const double *x) {
        return x[0] + x[1] > 1.9 ? std::nan("") : corner(x);
    };
    const Case cases[] = {
        {"-inf", minus_inf, 0, 3000, DIRECT_STOP_MAXF, 3033, -HUGE_VAL},
        {"-inf", minus_inf, 1, 3000, DIRECT_STOP_MAXF, 3025, -HUGE_VAL},
        {"+inf", plus_inf, 0, 3000, DIRECT_STOP_MAXF, 3027, 0x1.249ba5f2b27a7p+0},
        {"+inf", plus_inf, 1, 3000, DIRECT_STOP_MAXF, 3007, 0x1.249ba5f2b17dcp+0},
        {"NaN", with_nan, 0, 3000, DIRECT_STOP_MAXT, 75, 0x1.2cccccccccccdp+0},
        {"NaN", with_nan, 1, 3000, DIRECT_STOP_MAXT, 79, 0x1.2cccccccccccdp+0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.name) + " algorithm " + std::to_string(k.algorithm));
        Direct d{k.f, [](const double *x) { return std::fmax(0.9 - x[0], 0.9 - x[1]) > 0; }};
        Vec x;
        double minf = 0;
        EXPECT_EQ(direct_run(d, {0, 0}, {1, 1}, x, minf, k.maxf, 0, k.algorithm), k.status);
        EXPECT_EQ(d.calls, k.calls);
        EXPECT_EQ(minf, k.minf);
    }
}

}  // namespace
