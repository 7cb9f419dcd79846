// The dispatch of the ids that share an entry function: each id passes its
// entry function the variant the catalogue names (DIRECT's variant number,
// the truncated-Newton options, MLSL's quasi-random points, the
// augmented Lagrangian's equality-only penalty, ...), so a run through
// zefra_optimize evaluates exactly the points of a direct call with those
// arguments. And which ids run on a copy without the fixed variables.
#include <zefra.h>
#include <zefra/algorithms.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr unsigned kN = 2;
// Both ways of running get this budget and set no tolerance on the outer run, so through_driver
// and direct_call are cut at the same count.
constexpr int kMaxeval = 60;
// The limited-memory methods keep one pair, so that the variable-metric
// matrix fills at once and the rank of its update shows.
constexpr unsigned kVectorStorage = 1;
const double kLb[kN] = {-1, -1}, kUb[kN] = {1, 1};
// The start lies inside the box but violates both constraints below: inequality gives 0.6 + 0.7 -
// 0.5 = 0.8 and equality gives 0.6 - 0.7 - 0.1 = -0.2, so the augmented Lagrangian's penalties
// matter from the first point.
const double kStart[kN] = {0.6, 0.7};

// Every evaluated point, and how many evaluations asked for the gradient.
struct Recorder {
    // Full copies in call order, so two runs can be compared with a plain vector ==.
    std::vector<std::vector<double>> points;
    int gradient_requests = 0;
};

// At the start (0.6, 0.7), a = 0.3 and b = 0.7 + 0.2 - 0.36 = 0.54, so f = 0.09 + 10 * 0.2916 =
// 3.006. The valley's lowest point is (0.3, -0.11), where both terms vanish. data must point to a
// Recorder that lives for the whole run.
double objective(unsigned n, const double *x, double *grad, void *data) {
    auto *r = static_cast<Recorder *>(data);
    r->points.emplace_back(x, x + n);
    // A curved valley (a shifted Rosenbrock function), on which the
    // quasi-Newton variants part.
    const double a = x[0] - 0.3, b = x[1] + 0.2 - x[0] * x[0];
    double f = a * a + 10 * b * b;
    if (grad) {
        ++r->gradient_requests;
        // Chain rule through b: its derivative in x[0] is -2 * x[0], so 10 * b * b contributes -40
        // * x[0] * b. At the start this gives 0.6 - 12.96 = -12.36.
        grad[0] = 2 * a - 40 * x[0] * b;
        grad[1] = 20 * b;
    }
    for (unsigned i = 2; i < n; ++i) {  // further coordinates: a plain bowl
        f += x[i] * x[i];
        if (grad) grad[i] = 2 * x[i];
    }
    return f;
}

// NEWUOA's callback has no gradient parameter, so this adapter passes null and gradient_requests
// stays unchanged.
double newuoa_objective(unsigned n, const double *x, void *data) {
    return objective(n, x, nullptr, data);
}

// The list DIRECT's objective as the driver gives it (no constraints here).
struct DirectData {
    Recorder *recorder;
    int *nevals;
};
double direct_objective_of(int n, const double *x, int *undefined, void *data) {
    auto *d = static_cast<DirectData *>(data);
    const double v = objective(static_cast<unsigned>(n), x, nullptr, d->recorder);
    // Here the callback itself advances the counter, which is the nevals that the stopping record
    // points to.
    ++*d->nevals;
    *undefined = std::isfinite(v) ? 0 : 1;
    return v;
}

double inequality(unsigned, const double *x, double *grad, void *) {
    if (grad) grad[0] = 1, grad[1] = 1;
    return x[0] + x[1] - 0.5;
}
double equality(unsigned, const double *x, double *grad, void *) {
    if (grad) grad[0] = 1, grad[1] = -1;
    return x[0] - x[1] - 0.1;
}

// The local optimizer given to every composite id, and to their direct calls.
zefra_opt new_local() {
    // Each local search ends after 15 evaluations at the latest, so a single one cannot use up the
    // 60 of the outer run. The caller owns the handle and must destroy it.
    zefra_opt local = zefra_create(ZEFRA_LN_COBYLA, kN);
    zefra_set_xtol_rel(local, 1e-4);
    zefra_set_maxeval(local, 15);
    return local;
}

bool composite(zefra_algorithm id) {
    // The ranges rely on these ids being consecutive in the enum; the ids without a derivative
    // letter are named one by one.
    return (id >= ZEFRA_GN_MLSL && id <= ZEFRA_GD_MLSL_LDS) || id == ZEFRA_G_MLSL ||
           id == ZEFRA_G_MLSL_LDS || (id >= ZEFRA_LN_AUGLAG && id <= ZEFRA_LD_AUGLAG_EQ) ||
           id == ZEFRA_AUGLAG || id == ZEFRA_AUGLAG_EQ;
}
bool augmented_lagrangian(zefra_algorithm id) {
    return (id >= ZEFRA_LN_AUGLAG && id <= ZEFRA_LD_AUGLAG_EQ) || id == ZEFRA_AUGLAG ||
           id == ZEFRA_AUGLAG_EQ;
}

// An optimizer of id over the box [lb, ub] whose objective records into r.
zefra_opt new_optimizer(zefra_algorithm id, unsigned n, const double *lb, const double *ub,
                        int maxeval, Recorder &r) {
    // opt keeps the address of r, so r must outlive it; the caller destroys opt.
    zefra_opt opt = zefra_create(id, n);
    zefra_set_min_objective(opt, objective, &r);
    zefra_set_lower_bounds(opt, lb);
    zefra_set_upper_bounds(opt, ub);
    zefra_set_maxeval(opt, maxeval);
    return opt;
}

// The evaluated points of one run through zefra_optimize.
std::vector<std::vector<double>> through_driver(zefra_algorithm id) {
    Recorder r;
    zefra_opt opt = new_optimizer(id, kN, kLb, kUb, kMaxeval, r);
    zefra_set_vector_storage(opt, kVectorStorage);
    // Ids that run a local optimizer get the same one as their direct call; the rest get the step
    // 0.25 that newuoa_case passes as a literal. The two numbers must stay equal.
    if (composite(id)) {
        zefra_opt local = new_local();
        zefra_set_local_optimizer(opt, local);
        // The handle goes away before the run starts, so opt must not need it after the call
        // above.
        zefra_destroy(local);
    } else {
        zefra_set_initial_step1(opt, 0.25);  // NEWUOA's rhobeg
    }
    if (augmented_lagrangian(id)) {
        zefra_add_inequality_constraint(opt, inequality, nullptr, 1e-8);
        zefra_add_equality_constraint(opt, equality, nullptr, 1e-8);
    }
    double x[kN] = {kStart[0], kStart[1]}, f = 0;
    // Seeding just before the run, with the same 7 as in direct_call, gives the randomized
    // variants the same draws on both sides.
    zefra_srand(7);
    const zefra_result result = zefra_optimize(opt, x, &f);
    EXPECT_GT(result, 0) << zefra_algorithm_to_string(id);
    EXPECT_EQ(zefra_get_numevals(opt), static_cast<int>(r.points.size()))
        << zefra_algorithm_to_string(id);
    zefra_destroy(opt);
    return r.points;
}

// The evaluated points of a direct call, given the stopping record the
// driver would fill.
std::vector<std::vector<double>> direct_call(
    const std::function<void(Recorder &, double *x, double *minf, zefra_stopping &)> &call) {
    Recorder r;
    int nevals = 0, force_stop = 0;
    // The algorithm may leave a text here; it is released with std::free below, which accepts
    // null.
    char *message = nullptr;
    // Filled by position, so the order must follow the declaration of zefra_stopping. The stop
    // value -HUGE_VAL cannot be undercut, and the record points to the locals above, so it must
    // not be used after this function returns.
    zefra_stopping stop = {kN,      -HUGE_VAL, 0,        0,           0,      nullptr, nullptr,
                           &nevals, kMaxeval,  0,        zefra_seconds(), &force_stop, &message, nullptr, nullptr};
    double x[kN] = {kStart[0], kStart[1]}, minf = HUGE_VAL;
    zefra_srand(7);
    call(r, x, &minf, stop);
    std::free(message);
    return r.points;
}

struct SharedEntryCase {
    zefra_algorithm id;
    std::function<void(Recorder &, double *, double *, zefra_stopping &)> call;
};

// Each helper binds one id to a closure that makes the direct call; the loop at the end then
// demands equal point lists. The closures capture by value, because they are called after their
// helper has returned.
TEST(Dispatch, IdsSharingAnEntryFunctionPassTheirVariant) {
    // scaled picks the entry function and variant is passed through, so the six ids come down to
    // two functions times the variants 0, 13 and 16.
    auto cdirect_case = [](zefra_algorithm id, bool scaled, int variant) {
        return SharedEntryCase{id, [=](Recorder &r, double *x, double *minf, zefra_stopping &s) {
                                   (scaled ? cdirect : cdirect_unscaled)(
                                       kN, objective, &r, kLb, kUb, x, minf, &s, 0.0, variant);
                               }};
    };
    auto list_direct_case = [](zefra_algorithm id, int method) {
        return SharedEntryCase{id, [=](Recorder &r, double *x, double *minf, zefra_stopping &s) {
                                   // direct_optimize receives no stopping record, so the counter,
                                   // the start time and the force-stop flag are taken from s one
                                   // by one.
                                   DirectData d{&r, s.nevals};
                                   direct_optimize(direct_objective_of, &d, kN, kLb, kUb, x, minf,
                                                   kMaxeval, -1, s.start_time, 0, 0, 0, 0, -1,
                                                   s.force_stop, -HUGE_VAL, 0, nullptr, method);
                               }};
    };
    auto stogo_case = [](zefra_algorithm id, int nrandom) {
        return SharedEntryCase{id, [=](Recorder &r, double *x, double *minf, zefra_stopping &s) {
                                   stogo_minimize(kN, objective, &r, x, minf, kLb, kUb, &s,
                                                  nrandom);
                               }};
    };
    auto variable_metric_case = [](zefra_algorithm id, int method) {
        return SharedEntryCase{id, [=](Recorder &r, double *x, double *minf, zefra_stopping &s) {
                                   tarvos_plip(kN, objective, &r, kLb, kUb, x, minf, &s,
                                               kVectorStorage, method);
                               }};
    };
    // restart and precondition each take 1 or 2, and the four ids cover the four combinations.
    auto tnewton_case = [](zefra_algorithm id, int restart, int precondition) {
        return SharedEntryCase{id, [=](Recorder &r, double *x, double *minf, zefra_stopping &s) {
                                   tarvos_pnet(kN, objective, &r, kLb, kUb, x, minf, &s,
                                               kVectorStorage, restart, precondition);
                               }};
    };
    auto newuoa_case = [](zefra_algorithm id, bool bounded) {
        return SharedEntryCase{id, [=](Recorder &r, double *x, double *minf, zefra_stopping &s) {
                                   // NEWUOA gets 2 * kN + 1 = 5 interpolation points. The
                                   // unbounded id is called with null bounds although
                                   // through_driver sets the box for it too, so the test requires
                                   // the driver to run that id as if it had no box.
                                   newuoa(kN, 2 * kN + 1, x, bounded ? kLb : nullptr,
                                          bounded ? kUb : nullptr, 0.25, &s, minf,
                                          newuoa_objective, &r);
                               }};
    };
    auto mlsl_case = [](zefra_algorithm id, int lds) {
        return SharedEntryCase{id, [=](Recorder &r, double *x, double *minf, zefra_stopping &s) {
                                   zefra_opt local = new_local();
                                   mlsl_minimize(kN, objective, &r, kLb, kUb, x, minf, &s, local,
                                                 0, lds);
                                   zefra_destroy(local);
                               }};
    };
    auto auglag_case = [](zefra_algorithm id, int only_eq) {
        return SharedEntryCase{id, [=](Recorder &r, double *x, double *minf, zefra_stopping &s) {
                                   // fc and h store the addresses of these tolerances, so they
                                   // must stay in scope until auglag_minimize returns. Their
                                   // values match the 1e-8 in through_driver.
                                   double tol_fc = 1e-8, tol_h = 1e-8;
                                   zefra_constraint fc = {1, inequality, nullptr, nullptr,
                                                          nullptr, &tol_fc};
                                   zefra_constraint h = {1, equality, nullptr, nullptr, nullptr,
                                                         &tol_h};
                                   zefra_opt local = new_local();
                                   auglag_minimize(kN, objective, &r, 1, &fc, 1, &h, kLb, kUb, x,
                                                   minf, &s, local, only_eq);
                                   zefra_destroy(local);
                               }};
    };
    const SharedEntryCase cases[] = {
        cdirect_case(ZEFRA_GN_DIRECT, true, 0),
        cdirect_case(ZEFRA_GN_DIRECT_L, true, 13),
        cdirect_case(ZEFRA_GN_DIRECT_L_RAND, true, 16),
        cdirect_case(ZEFRA_GN_DIRECT_NOSCAL, false, 0),
        cdirect_case(ZEFRA_GN_DIRECT_L_NOSCAL, false, 13),
        cdirect_case(ZEFRA_GN_DIRECT_L_RAND_NOSCAL, false, 16),
        list_direct_case(ZEFRA_GN_ORIG_DIRECT, 0),
        list_direct_case(ZEFRA_GN_ORIG_DIRECT_L, 1),
        stogo_case(ZEFRA_GD_STOGO, 0),
        stogo_case(ZEFRA_GD_STOGO_RAND, 2 * kN),
        variable_metric_case(ZEFRA_LD_VAR1, 1),
        variable_metric_case(ZEFRA_LD_VAR2, 2),
        tnewton_case(ZEFRA_LD_TNEWTON, 1, 1),
        tnewton_case(ZEFRA_LD_TNEWTON_RESTART, 2, 1),
        tnewton_case(ZEFRA_LD_TNEWTON_PRECOND, 1, 2),
        tnewton_case(ZEFRA_LD_TNEWTON_PRECOND_RESTART, 2, 2),
        newuoa_case(ZEFRA_LN_NEWUOA, false),
        newuoa_case(ZEFRA_LN_NEWUOA_BOUND, true),
        mlsl_case(ZEFRA_GN_MLSL, 0),
        mlsl_case(ZEFRA_GD_MLSL, 0),
        mlsl_case(ZEFRA_GN_MLSL_LDS, 1),
        mlsl_case(ZEFRA_GD_MLSL_LDS, 1),
        mlsl_case(ZEFRA_G_MLSL, 0),
        mlsl_case(ZEFRA_G_MLSL_LDS, 1),
        auglag_case(ZEFRA_LN_AUGLAG, 0),
        auglag_case(ZEFRA_LD_AUGLAG, 0),
        auglag_case(ZEFRA_LN_AUGLAG_EQ, 1),
        auglag_case(ZEFRA_LD_AUGLAG_EQ, 1),
        auglag_case(ZEFRA_AUGLAG, 0),
        auglag_case(ZEFRA_AUGLAG_EQ, 1),
    };
    for (const SharedEntryCase &c : cases) {
        const auto expected = direct_call(c.call);
        // Guards against an empty pass: two runs without points would compare equal.
        ASSERT_GT(expected.size(), 1u) << zefra_algorithm_to_string(c.id);
        // Coordinates are compared with exact ==, so both paths must agree to the last bit.
        EXPECT_EQ(through_driver(c.id), expected) << zefra_algorithm_to_string(c.id);
    }
}

// With the middle one of three coordinates fixed (and a start outside that
// fixed value),
// the ids that cannot cope with fixed variables run on a copy without it;
// every other id reports the start as out of bounds. Only StoGO's copy asks
// for gradients.
TEST(Dispatch, FixedVariablesAreEliminatedForTheirIdsOnly) {
    // These are enum values, not names, so renumbering the ids would put the list out of step
    // without a compile error.
    const std::vector<int> eliminated = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  12, 19,
                                         25, 26, 27, 28, 29, 34, 35, 42, 43};
    for (int i = 0; i < ZEFRA_NUM_ALGORITHMS; ++i) {
        const auto id = static_cast<zefra_algorithm>(i);
        // This id is refused without an error text in this build, as test_driver.cpp checks, so
        // the message comparison below would not hold for it.
        if (id == ZEFRA_LD_LBFGS_VERLUND) continue;
        const bool expect_elimination =
            std::find(eliminated.begin(), eliminated.end(), i) != eliminated.end();
        Recorder r;
        // Equal bounds pin coordinate 1 to 2 while the start gives it 5; an id that keeps the
        // coordinate must notice.
        const double lb[3] = {0, 2, 0}, ub[3] = {1, 2, 1};
        zefra_opt opt = new_optimizer(id, 3, lb, ub, 30, r);
        double x[3] = {0.5, 5, 0.5}, f = 0;
        zefra_srand(7);
        const zefra_result result = zefra_optimize(opt, x, &f);
        const char *name = zefra_algorithm_to_string(id);
        if (expect_elimination) {
            EXPECT_NE(result, ZEFRA_INVALID_ARGS) << name;
            EXPECT_FALSE(r.points.empty()) << name;
            // The algorithm works on two coordinates, yet the caller's objective must see three,
            // with the pinned 2.0 put back.
            for (const auto &p : r.points) EXPECT_EQ(p[1], 2.0) << name;
            EXPECT_EQ(x[1], 2.0) << name;
            const bool stogo = id == ZEFRA_GD_STOGO || id == ZEFRA_GD_STOGO_RAND;
            EXPECT_EQ(r.gradient_requests > 0, stogo) << name;
        } else {
            EXPECT_EQ(result, ZEFRA_INVALID_ARGS) << name;
            const char *msg = zefra_get_errmsg(opt);
            // The text gives the zero-based coordinate, then lower bound, start value and upper
            // bound.
            EXPECT_EQ(std::string(msg ? msg : ""), "bounds 1 fail 2 <= 5 <= 2") << name;
            EXPECT_TRUE(r.points.empty()) << name;
        }
        zefra_destroy(opt);
    }
}

// Only the global ids need a finite box, and they say so before evaluating.
TEST(Dispatch, OnlyGlobalIdsNeedAFiniteBox) {
    const std::vector<int> global = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 19, 20, 21, 22, 23, 35, 38,
                                     39, 42, 43};
    for (int i = 0; i < ZEFRA_NUM_ALGORITHMS; ++i) {
        const auto id = static_cast<zefra_algorithm>(i);
        if (id == ZEFRA_LD_LBFGS_VERLUND) continue;
        Recorder r;
        const double ub[kN] = {kUb[0], HUGE_VAL};  // coordinate 1 unbounded above
        zefra_opt opt = new_optimizer(id, kN, kLb, ub, 30, r);
        double x[kN] = {kStart[0], kStart[1]}, f = 0;
        zefra_srand(7);
        const zefra_result result = zefra_optimize(opt, x, &f);
        const char *msg = zefra_get_errmsg(opt);
        // INVALID_ARGS alone proves too little, since other refusals share it; the text singles
        // out the finite-box check.
        const bool finite_domain_error =
            result == ZEFRA_INVALID_ARGS && msg &&
            std::string(msg) == "finite domain required for global algorithm";
        const bool is_global = std::find(global.begin(), global.end(), i) != global.end();
        EXPECT_EQ(finite_domain_error, is_global) << zefra_algorithm_to_string(id);
        if (is_global) {
            EXPECT_TRUE(r.points.empty()) << zefra_algorithm_to_string(id);
        }
        zefra_destroy(opt);
    }
}

// Without a local optimizer of the caller's, the composite ids whose names
// say "derivative" create one that uses gradients, the others one that does
// not.
TEST(Dispatch, DefaultLocalOptimizerFollowsTheDerivativeClass) {
    // G_MLSL, G_MLSL_LDS, AUGLAG and AUGLAG_EQ are left out, because their names carry no N or D
    // in second place for the check below to read.
    const zefra_algorithm ids[] = {ZEFRA_GN_MLSL,    ZEFRA_GD_MLSL,      ZEFRA_GN_MLSL_LDS,
                                   ZEFRA_GD_MLSL_LDS, ZEFRA_LN_AUGLAG,  ZEFRA_LD_AUGLAG,
                                   ZEFRA_LN_AUGLAG_EQ, ZEFRA_LD_AUGLAG_EQ};
    for (zefra_algorithm id : ids) {
        Recorder r;
        zefra_opt opt = new_optimizer(id, kN, kLb, kUb, 80, r);
        zefra_set_xtol_rel(opt, 1e-3);
        double x[kN] = {kStart[0], kStart[1]}, f = 0;
        zefra_srand(7);
        const char *name = zefra_algorithm_to_string(id);
        EXPECT_GT(zefra_optimize(opt, x, &f), 0) << name;
        // name[1] is the derivative letter: D in GD_MLSL, N in LN_AUGLAG. The gradient count must
        // be positive for the first kind and zero for the second.
        EXPECT_EQ(r.gradient_requests > 0, name[1] == 'D') << name;
        zefra_destroy(opt);
    }
}

}  // namespace
