// BOBYQA against dlib's find_min_bobyqa, an independent implementation of
// the same method: the first evaluations (the initial model and the first
// steps) are the same points bit for bit, until the two codes' different
// association of a few sums shows. The reference points were written once by
// reference/dlib_bobyqa_points.cpp; the test itself needs no dlib.
#include <gtest/gtest.h>
#include <zefra.h>

#include <cstdio>
#include <string>
#include <vector>

#include "reference/dlib_bobyqa_points.h"

namespace {

struct Problem {
    const char *name;
    double (*f)(unsigned n, const double *x);
    std::vector<double> x0, lb, ub;
    double rhobeg, rhoend;
    std::size_t identical;  // evaluations identical bit for bit
};

double rosenbrock(unsigned n, const double *x) {
    double s = 0;
    for (unsigned i = 0; i + 1 < n; ++i) {
        const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
        s += 100 * a * a + b * b;
    }
    return s;
}
double bowl(unsigned n, const double *x) {
    double s = 0;
    for (unsigned i = 0; i < n; ++i) s += (1 + 0.5 * i) * (x[i] - 0.3 * i) * (x[i] - 0.3 * i);
    return s + x[0] * x[1];
}
double cut_bowl(unsigned n, const double *x) {
    double s = 0;
    for (unsigned i = 0; i < n; ++i) s += (i + 1) * (x[i] - 2) * (x[i] - 2);
    return s;
}

struct Recorder {
    const Problem *p;
    std::vector<std::vector<double>> points;
};

double objective(unsigned n, const double *x, double *, void *data) {
    auto *r = static_cast<Recorder *>(data);
    r->points.emplace_back(x, x + n);
    return r->p->f(n, x);
}

TEST(BobyqaAgainstDlib, SamePointsBitForBitAtTheStart) {
    const Problem problems[] = {
        {"Rosenbrock", rosenbrock, {-1.2, 1}, {-5, -5}, {5, 5}, 0.5, 1e-8, 10},
        {"Bowl4", bowl, {0.5, 0.5, 0.5, 0.5}, {-3, -3, -3, -3}, {3, 3, 3, 3}, 0.4, 1e-8, 13},
        {"CutBowl3", cut_bowl, {0, 0, 0}, {-1, -1, -1}, {1, 1, 1}, 0.3, 1e-8, 13},
    };
    for (const Problem &p : problems) {
        const bobyqa_reference::DlibRun *ref = nullptr;
        for (const auto &r : bobyqa_reference::dlib_runs())
            if (std::string(r.name) == p.name) ref = &r;
        ASSERT_NE(ref, nullptr) << p.name;
        const unsigned n = static_cast<unsigned>(p.x0.size());
        Recorder rec{&p, {}};
        zefra_opt opt = zefra_create(ZEFRA_LN_BOBYQA, n);
        zefra_set_min_objective(opt, objective, &rec);
        zefra_set_lower_bounds(opt, p.lb.data());
        zefra_set_upper_bounds(opt, p.ub.data());
        zefra_set_initial_step1(opt, p.rhobeg);
        zefra_set_xtol_rel(opt, p.rhoend / p.rhobeg);
        zefra_set_maxeval(opt, static_cast<int>(ref->points.size()));
        std::vector<double> x = p.x0;
        double f = 0;
        zefra_optimize(opt, x.data(), &f);
        zefra_destroy(opt);
        std::size_t same = 0;
        while (same < rec.points.size() && same < ref->points.size() &&
               rec.points[same] == ref->points[same])
            ++same;
        EXPECT_GE(same, p.identical) << p.name;
    }
}

}  // namespace
