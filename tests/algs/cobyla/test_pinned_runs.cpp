// COBYLA runs pinned to their evaluation counts, results and exact final
// values: a change to the shape limits, the step lengths, the changes of rho,
// the constraint tolerances or the handling of the box moves at least one.
#include <gtest/gtest.h>
#include <zefra.h>

#include "common/pinned_run.h"

#include <cmath>
#include <string>
#include <vector>

#include "cobyla_problems.h"

using namespace cobyla_test;

namespace {

// Minimum of a tilted plane over the box corner (lb0, lb1) of unequal scales.
double tilted_plane(unsigned, const double *x) { return 3 * x[0] + 0.7 * x[1] + x[0] * x[1]; }
double falling_plane(unsigned, const double *x) { return -(3 * x[0] + 0.7 * x[1]); }
// A narrow valley along x0 = x1 inside a box that cuts it off at x0 = 0.7.
double boxed_valley(unsigned, const double *x) {
    const double a = x[0] - x[1], b = x[0] + x[1] - 3;
    return 50 * a * a + b * b;
}

// A constraint that holds with equality everywhere: its values tie at every
// vertex of the simplex, so it sets no scale when the penalty is reduced.
double always_on_the_boundary(const double *) { return 0; }

struct Pin {
    const char *name;
    unsigned n;
    double (*f)(unsigned, const double *);
    std::vector<double (*)(const double *)> ineq, eq;
    double tol;  // tolerance of every constraint
    std::vector<double> lb, ub, x0, step;
    double xtol_rel;
    zefra_result result;
    int numevals;
    double fmin;
};

TEST(CobylaPinnedRuns, CountsResultsAndFinalValues) {
    const double inf = HUGE_VAL;
    const Pin pins[] = {
        {"HS035", 3, hs035_f, {hs035_g}, {}, 0, {0, 0, 0}, {inf, inf, inf}, {0.5, 0.5, 0.5}, {},
         1e-8, ZEFRA_XTOL_REACHED, 114, 0x1.c71c71c71c6dp-4},
        {"HS071", 4, hs071_f, {hs071_g}, {hs071_h}, 1e-6, {1, 1, 1, 1}, {5, 5, 5, 5}, {1, 5, 5, 1},
         {}, 1e-8, ZEFRA_XTOL_REACHED, 246, 0x1.10396a316813fp+4},
        {"HS071OnTheBoundary", 4, hs071_f, {hs071_g, always_on_the_boundary}, {hs071_h}, 1e-6,
         {1, 1, 1, 1}, {5, 5, 5, 5}, {1, 5, 5, 1}, {}, 1e-8, ZEFRA_XTOL_REACHED, 193, 0x1.10396a316814p+4},
        {"HS035OnTheBoundary", 3, hs035_f, {hs035_g, always_on_the_boundary}, {}, 0, {0, 0, 0},
         {inf, inf, inf}, {3, 3, 3}, {}, 1e-8, ZEFRA_XTOL_REACHED, 111, 0x1.c71c71c71c78p-4},
        {"HS028", 3, hs028_f, {}, {hs028_h}, 1e-3, {}, {}, {-4, 1, 1}, {}, 1e-8, ZEFRA_XTOL_REACHED, 256, 0x1.72e150d0ee306p-49},
        {"HS006", 2, hs006_f, {}, {hs006_h}, 1e-4, {}, {}, {-1.2, 1}, {}, 1e-8, ZEFRA_XTOL_REACHED, 83, 0x1.1066c621529p-58},
        {"RosenbrockBounded", 2, rosenbrock_f, {}, {}, 0, {-2, -2}, {0.5, 2}, {-1.2, 1}, {}, 1e-8,
         ZEFRA_XTOL_REACHED, 397, 0x1p-2},
        {"Rosenbrock", 2, rosenbrock_f, {}, {}, 0, {}, {}, {-1.2, 1}, {}, 1e-8, ZEFRA_MAXEVAL_REACHED, 20000, 0x1.68ed8b6bed101p-24},
        {"Sphere6", 6, sphere_f, {}, {}, 0, {}, {}, {0, 0, 0, 0, 0, 0}, {}, 1e-8, ZEFRA_XTOL_REACHED, 269, 0x1.49f89b206fcc4p-55},
        {"TiltedPlane", 2, tilted_plane, {}, {}, 0, {0.1, -0.3}, {2, 2}, {1.3, 1.1}, {0.3, 0.07},
         1e-10, ZEFRA_XTOL_REACHED, 46, 0x1.eb851eb851ecp-5},
        // With these steps the corner's second coordinate does not survive
        // scaling and unscaling (0.9 / s * s is not 0.9): the point returned
        // is put back into the box, onto the corner.
        {"LowerCorner", 2, tilted_plane, {}, {}, 0, {0.1, -0.9}, {2, 2}, {1.3, 1.1}, {0.3, 0.11},
         1e-10, ZEFRA_XTOL_REACHED, 46, -0x1.ae147ae147ae1p-2},
        {"UpperCorner", 2, falling_plane, {}, {}, 0, {-2, -2}, {0.5, 0.9}, {-1, -1}, {0.3, 0.11},
         1e-10, ZEFRA_XTOL_REACHED, 46, -0x1.10a3d70a3d70ap+1},
        {"BoxedValley", 2, boxed_valley, {}, {}, 0, {-1, -1}, {0.7, 3}, {0.6, -0.9}, {0.05, 0.05},
         1e-8, ZEFRA_XTOL_REACHED, 115, 0x1.4141414141415p+1},
    };
    for (const Pin &p : pins) {
        Recorder rec;
        rec.objective = p.f;
        std::vector<Constraint> ineq, eq;
        for (auto g : p.ineq) ineq.push_back({&rec, g});
        for (auto h : p.eq) eq.push_back({&rec, h});
        zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, p.n);
        zefra_set_min_objective(opt, recorded_objective, &rec);
        for (auto &c : ineq) zefra_add_inequality_constraint(opt, recorded_constraint, &c, p.tol);
        for (auto &c : eq) zefra_add_equality_constraint(opt, recorded_constraint, &c, p.tol);
        if (!p.lb.empty()) zefra_set_lower_bounds(opt, p.lb.data());
        if (!p.ub.empty()) zefra_set_upper_bounds(opt, p.ub.data());
        if (!p.step.empty()) zefra_set_initial_step(opt, p.step.data());
        zefra_set_xtol_rel(opt, p.xtol_rel);
        zefra_set_maxeval(opt, 20000);
        std::vector<double> x = p.x0;
        const zefra_test::PinnedRun got = zefra_test::run_pinned(opt, x);
        zefra_test::expect_pinned(p.name, got, p.result, p.numevals, p.fmin);
        for (unsigned i = 0; i < p.n && !p.lb.empty(); ++i) {
            EXPECT_GE(x[i], p.lb[i]) << p.name;
            EXPECT_LE(x[i], p.ub[i]) << p.name;
        }
        if (std::string(p.name).find("Corner") != std::string::npos) {
            const std::vector<double> &corner = p.name[0] == 'L' ? p.lb : p.ub;
            EXPECT_EQ(x, corner) << p.name;
        }
        zefra_destroy(opt);
    }
}

// The tolerance of an equality holds on both sides: a start within it on
// either side, below the stop value, ends the run at once.
TEST(CobylaPinnedRuns, EqualityToleranceOnBothSides) {
    for (double x1 : {0.55, 0.45}) {
        Recorder rec;
        rec.objective = [](unsigned, const double *x) { return x[0] * x[0] + x[1] * x[1]; };
        Constraint line{&rec, [](const double *x) { return x[0] + x[1] - 1; }};
        zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
        zefra_set_min_objective(opt, recorded_objective, &rec);
        zefra_add_equality_constraint(opt, recorded_constraint, &line, 0.1);
        zefra_set_stopval(opt, 0.6);
        zefra_set_xtol_rel(opt, 1e-8);
        double x[2] = {0.5, x1}, f = 0;
        EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_STOPVAL_REACHED) << x1;
        EXPECT_EQ(zefra_get_numevals(opt), 1) << x1;
        EXPECT_EQ(f, 0.25 + x1 * x1);
        zefra_destroy(opt);
    }
}

}  // namespace
