// What a run reports is true: for every algorithm id and every hostile
// objective, a positive code comes with a finite point whose value the run
// reports exactly; a run that found no number fails with a message; calls
// that would change a running optimizer are refused and change nothing.
#include "common/algorithm_cases.h"

#include <zefra.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxeval = 300;
constexpr int kAt = 5;  // the evaluation at which a case turns hostile
const double kNaN = std::nan("");
const double kInf = HUGE_VAL;

enum class Case {
    Plain,
    NanEverywhere,
    PlusInfEverywhere,
    MinusInfEverywhere,
    NanAfterK,
    PlusInfAfterK,
    MinusInfAtK,
    NanGradient,
    ForceStopAtFirst,  // a force-stop request at the first evaluation
    ForceStopAtK,
    ShortBatch,  // the batch evaluator leaves its last slot unwritten
    EmptyBatch,  // ... or every slot
    // A call at evaluation kAt that a running optimizer refuses:
    SetTolerance,
    SetBounds,
    AddConstraint,
    RemoveConstraints,
    SetLocalOptimizer,
    SetBatchObjective,
    SetParam,
    SetMunge,
    SetObserver,
    Copy,  // a copy would carry the run's wrappers of the callbacks
    EveryOtherSetter,
    Reentrant,
    OtherThread,
};

const char *case_name(Case c) {
    static const char *const names[] = {
        "Plain",          "NanEverywhere",     "PlusInfEverywhere", "MinusInfEverywhere",
        "NanAfterK",      "PlusInfAfterK",     "MinusInfAtK",       "NanGradient",
        "ForceStopAtFirst", "ForceStopAtK",
        "ShortBatch",     "EmptyBatch",        "SetTolerance",      "SetBounds",
        "AddConstraint",  "RemoveConstraints", "SetLocalOptimizer", "SetBatchObjective",
        "SetParam",       "SetMunge",          "SetObserver",       "Copy",
        "EveryOtherSetter", "Reentrant",     "OtherThread"};
    return names[static_cast<int>(c)];
}

bool is_forbidden_call(Case c) { return c >= Case::SetTolerance; }

int g_munge_calls = 0;
void *counting_munge(void *p) {
    ++g_munge_calls;
    return p;
}

double bowl(unsigned n, const double *x, double *grad) {
    double v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double d = x[i] - 0.3;
        v += (1 + i) * d * d;
        if (grad) grad[i] = 2 * (1 + i) * d;
    }
    v += 0.1 * x[0] * x[1];
    if (grad) {
        grad[0] += 0.1 * x[1];
        grad[1] += 0.1 * x[0];
    }
    return v;
}

struct Hostile {
    Case c = Case::Plain;
    zefra_opt opt = nullptr;
    int evaluations = 0;
    std::multimap<std::vector<double>, double> values;  // every value the objective gave, by point
    bool called = false;                           // the forbidden call was made
    zefra_result call_result = ZEFRA_SUCCESS;
    std::string call_message;
    zefra_test::Callbacks unused;  // data of a constraint that is never stored

    double value(unsigned n, const double *x, double *grad) {
        ++evaluations;
        double v = bowl(n, x, grad);
        switch (c) {
        case Case::NanEverywhere: v = kNaN; break;
        case Case::PlusInfEverywhere: v = kInf; break;
        case Case::MinusInfEverywhere: v = -kInf; break;
        case Case::NanAfterK:
            if (evaluations > kAt) v = kNaN;
            break;
        case Case::PlusInfAfterK:
            if (evaluations > kAt) v = kInf;
            break;
        case Case::MinusInfAtK:
            if (evaluations == kAt) v = -kInf;
            break;
        case Case::NanGradient:
            if (grad)
                for (unsigned i = 0; i < n; ++i) grad[i] = kNaN;
            break;
        case Case::ForceStopAtFirst:
        case Case::ForceStopAtK:
            if (evaluations == (c == Case::ForceStopAtFirst ? 1 : kAt)) zefra_force_stop(opt);
            break;
        default:
            if (is_forbidden_call(c) && evaluations == kAt) forbidden_call();
        }
        values.emplace(std::vector<double>(x, x + n), v);
        return v;
    }

    void forbidden_call() {
        called = true;
        zefra_opt local = nullptr;
        double x[2] = {0.5, 0.5}, f = 0;
        switch (c) {
        case Case::SetTolerance: call_result = zefra_set_xtol_rel(opt, 0.5); break;
        case Case::SetBounds: call_result = zefra_set_lower_bounds1(opt, 0.25); break;
        case Case::AddConstraint:
            call_result =
                zefra_add_inequality_constraint(opt, zefra_test::inequality, &unused, 0);
            break;
        case Case::RemoveConstraints: call_result = zefra_remove_inequality_constraints(opt); break;
        case Case::SetLocalOptimizer:
            local = zefra_create(ZEFRA_LN_COBYLA, 2);
            call_result = zefra_set_local_optimizer(opt, local);
            zefra_destroy(local);
            break;
        case Case::SetBatchObjective:
            call_result = zefra_set_batch_objective(opt, nullptr, nullptr);
            break;
        case Case::SetParam: call_result = zefra_set_param(opt, "magic_eps", 0.5); break;
        case Case::SetMunge:
            // (returns nothing: a hook set here would be called when the
            // optimizer is destroyed)
            g_munge_calls = 0;
            zefra_set_munge(opt, counting_munge, counting_munge);
            call_result = ZEFRA_INVALID_ARGS;
            break;
        case Case::SetObserver: call_result = zefra_set_observer(opt, nullptr, nullptr); break;
        case Case::Copy: {
            zefra_opt copy = zefra_copy(opt);
            call_result = copy ? ZEFRA_SUCCESS : ZEFRA_INVALID_ARGS;
            zefra_destroy(copy);
            break;
        }
        case Case::EveryOtherSetter: {
            // Each refused: the result is INVALID_ARGS only when all were.
            const double two[2] = {0.25, 0.25};
            const zefra_result results[] = {
                zefra_set_lower_bounds(opt, two),       zefra_set_upper_bounds(opt, two),
                zefra_set_lower_bound(opt, 0, 0.25),    zefra_set_upper_bound(opt, 0, 0.25),
                zefra_set_min_objective(opt, nullptr, nullptr),
                zefra_set_max_objective(opt, nullptr, nullptr),
                zefra_remove_equality_constraints(opt),
                zefra_add_equality_constraint(opt, zefra_test::equality, &unused, 0),
                zefra_set_stopval(opt, 1),              zefra_set_ftol_rel(opt, 0.5),
                zefra_set_ftol_abs(opt, 0.5),           zefra_set_maxeval(opt, 1),
                zefra_set_maxtime(opt, 1e-9),           zefra_set_population(opt, 3),
                zefra_set_vector_storage(opt, 1),       zefra_set_xtol_abs(opt, two),
                zefra_set_xtol_abs1(opt, 0.5),          zefra_set_x_weights(opt, two),
                zefra_set_x_weights1(opt, 0.5),         zefra_set_initial_step(opt, two),
                zefra_set_initial_step1(opt, 0.25),     zefra_set_default_initial_step(opt, two),
                zefra_set_local_optimizer(opt, nullptr),
                zefra_set_journal(opt, nullptr),        zefra_set_journal_sync(opt, 0),
                zefra_set_journal_ask(opt, 0),
            };
            call_result = ZEFRA_INVALID_ARGS;
            for (zefra_result r : results)
                if (r != ZEFRA_INVALID_ARGS) call_result = r;
            zefra_munge_data(opt, [](void *, void *) -> void * { return nullptr; }, nullptr);
            break;
        }
        case Case::Reentrant: call_result = zefra_optimize(opt, x, &f); break;
        case Case::OtherThread: {
            std::thread other([&] {
                call_result = zefra_optimize(opt, x, &f);
                call_message = zefra_get_errmsg(opt) ? zefra_get_errmsg(opt) : "";
            });
            other.join();
            return;
        }
        default: break;
        }
        const char *m = zefra_get_errmsg(opt);
        call_message = m ? m : "";
    }

    static double objective(unsigned n, const double *x, double *grad, void *data) {
        return static_cast<Hostile *>(data)->value(n, x, grad);
    }

    // Writes every value but the last (short) or none (empty).
    static void batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
        auto *h = static_cast<Hostile *>(data);
        const unsigned written = h->c == Case::ShortBatch && m > 0 ? m - 1 : 0;
        for (unsigned k = 0; k < written; ++k) result[k] = h->value(n, x + k * n, nullptr);
    }
};

struct Outcome {
    zefra_result result;
    double x[2];
    double f;
    int numevals;
    std::string message;
};

Outcome run_case(int id, Hostile &h) {
    zefra_test::Callbacks constraints;  // the plain constraints of the id's class
    zefra_opt opt = zefra_create(static_cast<zefra_algorithm>(id), 2);
    h.opt = opt;
    zefra_test::configure(opt, id, &constraints, kMaxeval, 0);
    zefra_set_min_objective(opt, Hostile::objective, &h);
    if (h.c == Case::ShortBatch || h.c == Case::EmptyBatch)
        zefra_set_batch_objective(opt, Hostile::batch, &h);
    zefra_srand(20270104);
    Outcome o{};
    o.x[0] = 0.9;
    o.x[1] = 0.2;
    o.result = zefra_optimize(opt, o.x, &o.f);
    o.numevals = zefra_get_numevals(opt);
    const char *m = zefra_get_errmsg(opt);
    o.message = m ? m : "";
    zefra_destroy(opt);
    return o;
}

// The methods whose own code for a run without a single number is a
// roundoff limit (their models cannot move on such values).
bool stalls_on_no_numbers(int id) {
    return id == ZEFRA_LD_SLSQP || id == ZEFRA_LN_NEWUOA || id == ZEFRA_LN_NEWUOA_BOUND ||
           id == ZEFRA_LN_BOBYQA;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class Outcomes : public ::testing::TestWithParam<int> {};

// The promise of every code: a positive one has a finite x whose value, as
// the objective gave it, is f (-inf included); a run whose best is NaN or
// +inf does not end with a positive code; a failure says why.
void expect_truthful(const Hostile &h, const Outcome &o, const std::string &what) {
    EXPECT_TRUE(zefra_test::is_result(o.result)) << what;
    EXPECT_NE(o.result, ZEFRA_INVALID_ARGS) << what;
    EXPECT_TRUE(std::isfinite(o.x[0]) && std::isfinite(o.x[1]))
        << what << ": x = (" << o.x[0] << ", " << o.x[1] << ")";
    // (A roundoff limit names its own cause, a forced stop is the caller's.)
    if (o.result < 0 && o.result != ZEFRA_ROUNDOFF_LIMITED && o.result != ZEFRA_FORCED_STOP) {
        EXPECT_FALSE(o.message.empty()) << what << ": code " << o.result;
    }
    if (std::isnan(o.f) || o.f == kInf) {
        EXPECT_LT(o.result, 0) << what << ": f = " << o.f;
        // A stopped run has evaluated its point.
        if (o.result != ZEFRA_FORCED_STOP) return;
    }
    // COBYLA and the original DIRECT map their point back to the caller's
    // box, which may round the last bit of a coordinate.
    auto near = [&](const std::vector<double> &p) {
        for (int i = 0; i < 2; ++i)
            if (std::fabs(p[i] - o.x[i]) > 1e-15 * (1 + std::fabs(o.x[i]))) return false;
        return true;
    };
    bool evaluated = false, matches = false;
    std::string gave;
    for (const auto &pv : h.values) {
        if (!near(pv.first)) continue;
        evaluated = true;
        matches = matches || same_bits(o.f, pv.second);
        gave += " " + std::to_string(pv.second);
    }
    EXPECT_TRUE(evaluated) << what << ": x was never evaluated, f = " << o.f;
    EXPECT_TRUE(!evaluated || matches)
        << what << ": reported f = " << o.f << ", the objective gave" << gave;
}

TEST_P(Outcomes, EveryHostileCaseEndsWithATruthfulOutcome) {
    const int id = GetParam();
    if (!zefra_test::available(id)) GTEST_SKIP() << "not in this build";
    const char *name = zefra_algorithm_to_string(static_cast<zefra_algorithm>(id));
    const bool derivative = name[1] == 'D' && name[2] == '_';  // LD_..., GD_...
    Hostile plain_h;
    const Outcome plain = run_case(id, plain_h);
    for (int ci = 0; ci <= static_cast<int>(Case::OtherThread); ++ci) {
        const Case c = static_cast<Case>(ci);
        Hostile h;
        h.c = c;
        const Outcome o = run_case(id, h);
        const std::string what = std::string(name) + " " + case_name(c) + " (code " + std::to_string(o.result) +
                                 ", \"" + o.message + "\")";
        expect_truthful(h, o, what);
        switch (c) {
        case Case::NanEverywhere:
        case Case::PlusInfEverywhere:
            EXPECT_EQ(o.result, stalls_on_no_numbers(id) ? ZEFRA_ROUNDOFF_LIMITED : ZEFRA_FAILURE)
                << what;
            EXPECT_NE(o.message.find(h.evaluations == 1
                                         ? std::string("at the only point evaluated")
                                         : "at every one of the " +
                                               std::to_string(h.evaluations) +
                                               " points evaluated"),
                      std::string::npos)
                << what;
            break;
        case Case::NanAfterK:
        case Case::PlusInfAfterK:
            // A run that goes on after the values stop being numbers cannot
            // claim to have converged on them.
            if (h.evaluations > kAt + 3) {
                EXPECT_TRUE(o.result != ZEFRA_SUCCESS && o.result != ZEFRA_FTOL_REACHED &&
                            o.result != ZEFRA_XTOL_REACHED)
                    << what;
            }
            break;
        case Case::ForceStopAtFirst:
        case Case::ForceStopAtK:
            if (plain_h.evaluations > kAt) {
                EXPECT_EQ(o.result, ZEFRA_FORCED_STOP) << what;
            }
            break;
        case Case::MinusInfEverywhere:
            // -inf is a value; a constrained run cannot tell from it whether
            // the point is feasible, and may fail instead.
            if (zefra_test::takes_inequalities(id) || zefra_test::takes_equalities(id)) {
                EXPECT_TRUE(o.f == -kInf || o.result < 0) << what;
            } else {
                EXPECT_EQ(o.f, -kInf) << what;
            }
            break;
        case Case::NanGradient:
            if (derivative) {
                EXPECT_LT(o.result, 0) << what;
                EXPECT_NE(o.message.find("gradient"), std::string::npos) << what;
            }
            break;
        default:
            if (is_forbidden_call(c) && plain_h.evaluations >= kAt) {
                EXPECT_TRUE(h.called) << what;
                EXPECT_EQ(h.call_result, ZEFRA_INVALID_ARGS) << what;
                if (c != Case::SetMunge) {
                    EXPECT_EQ(h.call_message, "the optimizer is running") << what;
                } else {
                    EXPECT_EQ(g_munge_calls, 0) << what;  // no hook was set
                }
                // Nothing changed: the run is the plain run.
                EXPECT_EQ(o.result, plain.result) << what;
                EXPECT_EQ(o.numevals, plain.numevals) << what;
                EXPECT_TRUE(same_bits(o.f, plain.f) && same_bits(o.x[0], plain.x[0]) &&
                            same_bits(o.x[1], plain.x[1]))
                    << what;
            }
        }
    }
}

std::string id_name(const ::testing::TestParamInfo<int> &info) {
    return zefra_algorithm_to_string(static_cast<zefra_algorithm>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllIds, Outcomes,
                         ::testing::Range(0, static_cast<int>(ZEFRA_NUM_ALGORITHMS)), id_name);

}  // namespace

namespace {

// Every setter refuses a NaN, names the argument and changes nothing; the
// documented "off" values (<= 0) stay accepted.
TEST(Outcomes, NaNArgumentsAreRefusedWithTheirNameAndChangeNothing) {
    struct Case {
        const char *message;
        zefra_result (*call)(zefra_opt, double);
    } cases[] = {
        {"stopval is NaN", zefra_set_stopval},
        {"ftol_rel is NaN", zefra_set_ftol_rel},
        {"ftol_abs is NaN", zefra_set_ftol_abs},
        {"xtol_rel is NaN", zefra_set_xtol_rel},
        {"maxtime is NaN", zefra_set_maxtime},
        {"xtol_abs is NaN", zefra_set_xtol_abs1},
        {"weight is NaN", zefra_set_x_weights1},
        {"initial step is NaN", zefra_set_initial_step1},
        {"lower bound is NaN", zefra_set_lower_bounds1},
        {"upper bound is NaN", zefra_set_upper_bounds1},
        {"lower bound 1 is NaN", [](zefra_opt o, double v) { return zefra_set_lower_bound(o, 1, v); }},
        {"upper bound 1 is NaN", [](zefra_opt o, double v) { return zefra_set_upper_bound(o, 1, v); }},
        {"lower bound 1 is NaN",
         [](zefra_opt o, double v) {
             const double lb[2] = {0, v};
             return zefra_set_lower_bounds(o, lb);
         }},
        {"xtol_abs 1 is NaN",
         [](zefra_opt o, double v) {
             const double t[2] = {1e-6, v};
             return zefra_set_xtol_abs(o, t);
         }},
        {"weight 0 is NaN",
         [](zefra_opt o, double v) {
             const double w[2] = {v, 1};
             return zefra_set_x_weights(o, w);
         }},
        {"initial step 1 is NaN",
         [](zefra_opt o, double v) {
             const double dx[2] = {0.5, v};
             return zefra_set_initial_step(o, dx);
         }},
        {"constraint tolerance 0 is NaN",
         [](zefra_opt o, double v) {
             return zefra_add_inequality_constraint(o, zefra_test::inequality, nullptr, v);
         }},
        {"constraint tolerance 1 is NaN",
         [](zefra_opt o, double v) {
             const double tol[2] = {0, v};
             const zefra_mfunc none = [](unsigned, double *, unsigned, const double *, double *,
                                         void *) {};
             return zefra_add_inequality_mconstraint(o, 2, none, nullptr, tol);
         }},
        {"parameter magic_eps is NaN",
         [](zefra_opt o, double v) { return zefra_set_param(o, "magic_eps", v); }},
    };
    for (const Case &c : cases) {
        zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
        zefra_set_min_objective(opt, zefra_test::objective, nullptr);
        EXPECT_EQ(c.call(opt, 0.25), ZEFRA_SUCCESS) << c.message;
        EXPECT_EQ(c.call(opt, kNaN), ZEFRA_INVALID_ARGS) << c.message;
        const char *m = zefra_get_errmsg(opt);
        EXPECT_STREQ(m ? m : "", c.message);
        zefra_destroy(opt);
    }
    // Nothing changed, and "off" is still a value.
    zefra_opt opt = zefra_create(ZEFRA_LN_COBYLA, 2);
    zefra_set_xtol_rel(opt, 1e-6);
    zefra_set_lower_bounds1(opt, -1);
    EXPECT_EQ(zefra_set_xtol_rel(opt, kNaN), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(zefra_set_lower_bound(opt, 0, kNaN), ZEFRA_INVALID_ARGS);
    EXPECT_EQ(zefra_get_xtol_rel(opt), 1e-6);
    double lb[2];
    zefra_get_lower_bounds(opt, lb);
    EXPECT_EQ(lb[0], -1);
    EXPECT_EQ(zefra_set_xtol_rel(opt, -1), ZEFRA_SUCCESS);
    EXPECT_EQ(zefra_set_maxeval(opt, 0), ZEFRA_SUCCESS);
    zefra_destroy(opt);
}

// A NaN in the starting point is refused before any evaluation, by every id.
TEST(Outcomes, NaNStartIsRefusedByEveryId) {
    for (int id = 0; id < ZEFRA_NUM_ALGORITHMS; ++id) {
        if (!zefra_test::available(id)) continue;
        const char *name = zefra_algorithm_to_string(static_cast<zefra_algorithm>(id));
        Hostile h;
        zefra_test::Callbacks constraints;
        zefra_opt opt = zefra_create(static_cast<zefra_algorithm>(id), 2);
        zefra_test::configure(opt, id, &constraints, kMaxeval, 0);
        zefra_set_min_objective(opt, Hostile::objective, &h);
        double x[2] = {0.5, kNaN}, f = 0;
        EXPECT_EQ(zefra_optimize(opt, x, &f), ZEFRA_INVALID_ARGS) << name;
        const char *m = zefra_get_errmsg(opt);
        EXPECT_STREQ(m ? m : "", "starting point 1 is NaN") << name;
        EXPECT_EQ(h.evaluations, 0) << name;
        zefra_destroy(opt);
    }
}

}  // namespace

namespace {

// The getters leave a running optimizer as it is: its message, and the
// initial steps the run computed for itself (which the getter used to
// replace and free under the running method).
struct Reader {
    zefra_opt opt;
    int evaluations = 0;
    std::string message;
    double step[2] = {0, 0};
};

double reading_objective(unsigned n, const double *x, double *grad, void *data) {
    auto *r = static_cast<Reader *>(data);
    if (++r->evaluations == 2) {
        zefra_set_errmsg(r->opt, "kept");
        double values[2];
        zefra_get_lower_bounds(r->opt, values);
        zefra_get_upper_bounds(r->opt, values);
        zefra_get_xtol_abs(r->opt, values);
        zefra_get_x_weights(r->opt, values);
        zefra_get_initial_step(r->opt, x, r->step);
        const char *m = zefra_get_errmsg(r->opt);
        r->message = m ? m : "";
    }
    return bowl(n, x, grad);
}

TEST(Outcomes, GettersDuringARunLeaveItAsItIs) {
    for (zefra_algorithm id : {ZEFRA_LN_NELDERMEAD, ZEFRA_LN_COBYLA, ZEFRA_LN_BOBYQA}) {
        const char *name = zefra_algorithm_to_string(id);
        auto run = [id](Reader &r, double &f) {
            zefra_opt opt = zefra_create(id, 2);
            r.opt = opt;
            zefra_set_min_objective(opt, reading_objective, &r);
            zefra_set_lower_bounds1(opt, -1);
            zefra_set_upper_bounds1(opt, 2);
            zefra_set_xtol_rel(opt, 1e-8);
            double x[2] = {0.9, 0.2};
            const zefra_result result = zefra_optimize(opt, x, &f);
            const int evaluations = zefra_get_numevals(opt);
            zefra_destroy(opt);
            return std::make_pair(result, evaluations);
        };
        Reader reading, plain;
        plain.evaluations = 1000;  // never reads
        double f = 0, plain_f = 0;
        const auto outcome = run(reading, f);
        const auto plain_outcome = run(plain, plain_f);
        EXPECT_EQ(reading.message, "kept") << name;
        EXPECT_GT(reading.step[0], 0) << name;  // the default step, computed for the caller
        EXPECT_EQ(outcome, plain_outcome) << name;
        EXPECT_EQ(f, plain_f) << name;
    }
}

}  // namespace
