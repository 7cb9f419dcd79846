// COBYLA against SciPy's COBYLA (Powell's code): both build the same simplex
// and take the same trust-region steps, so the evaluated points agree one
// for one until the first simplex-improvement step, where this variant's
// random multipliers begin. The reference points were written once by
// reference/scipy_cobyla_points.py; the test itself needs no SciPy.
#include <gtest/gtest.h>
#include <zefra.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "reference/scipy_cobyla_points.h"

namespace {

struct Problem {
    const char *name;
    unsigned n;
    double (*f)(const double *x);
    std::vector<double (*)(const double *x)> fc;  // fc(x) <= 0
    std::vector<double> x0;
    double rhobeg, rhoend;
    std::size_t agreeing;  // evaluations before the first simplex step
};

double rosenbrock(const double *x) {
    return 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1 - x[0]) * (1 - x[0]);
}
double product(const double *x) { return x[0] * x[1]; }
double outside_disk(const double *x) { return x[0] * x[0] + x[1] * x[1] - 1; }
double shifted_bowl(const double *x) {
    return (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1) + (x[2] + 0.5) * (x[2] + 0.5);
}
double plane_cut(const double *x) { return x[0] + x[1] + x[2] - 1; }
double parabola_cut(const double *x) { return x[1] * x[1] - x[0]; }

struct Recorder {
    const Problem *p;
    std::vector<std::vector<double>> points;
};

double objective(unsigned n, const double *x, double *, void *data) {
    auto *r = static_cast<Recorder *>(data);
    r->points.emplace_back(x, x + n);
    return r->p->f(x);
}

struct ConstraintData {
    double (*g)(const double *);
};
double constraint(unsigned, const double *x, double *, void *data) {
    return static_cast<ConstraintData *>(data)->g(x);
}

std::vector<std::vector<double>> our_points(const Problem &p, int maxeval) {
    Recorder rec{&p, {}};
    std::vector<ConstraintData> cons;
    for (auto g : p.fc) cons.push_back({g});
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, p.n);
    zefra_set_min_objective(opt, objective, &rec);
    for (auto &c : cons) zefra_add_inequality_constraint(opt, constraint, &c, 0);
    zefra_set_initial_step1(opt, p.rhobeg);
    zefra_set_xtol_rel(opt, p.rhoend / p.rhobeg);
    zefra_set_maxeval(opt, maxeval);
    std::vector<double> x = p.x0;
    double f = 0;
    zefra_optimize(opt, x.data(), &f);
    zefra_destroy(opt);
    return rec.points;
}

TEST(CobylaAgainstScipy, SamePointsUntilTheFirstSimplexStep) {
    const Problem problems[] = {
        {"Rosenbrock", 2, rosenbrock, {}, {-1.2, 1}, 0.5, 1e-8, 5},
        {"Disk", 2, product, {outside_disk}, {0.2, 0.3}, 0.4, 1e-8, 18},
        {"TwoCuts", 3, shifted_bowl, {plane_cut, parabola_cut}, {0, 0, 0}, 0.3, 1e-8, 11},
    };
    for (const Problem &p : problems) {
        const cobyla_reference::ScipyRun *ref = nullptr;
        for (const auto &r : cobyla_reference::scipy_runs())
            if (std::string(r.name) == p.name) ref = &r;
        ASSERT_NE(ref, nullptr) << p.name;
        const auto ours = our_points(p, static_cast<int>(ref->points.size()));
        std::size_t same = 0;
        // The two codes associate a few sums differently: the points agree to
        // a few units in the last place, not bit for bit.
        double worst = 0;  // largest relative difference within the agreeing prefix
        while (same < ours.size() && same < ref->points.size()) {
            double diff = 0;
            for (unsigned i = 0; i < p.n; ++i)
                diff = std::fmax(diff, std::fabs(ours[same][i] - ref->points[same][i]) /
                                           (1 + std::fabs(ref->points[same][i])));
            if (diff > 1e-12) break;
            worst = std::fmax(worst, diff);
            ++same;
        }
        EXPECT_EQ(same, p.agreeing) << p.name << ": the prefix ends elsewhere";
        EXPECT_LT(worst, 1e-14) << p.name;
    }
}

}  // namespace
