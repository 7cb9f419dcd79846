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
    Reentrant,
    OtherThread,
};

const char *case_name(Case c) {
    static const char *const names[] = {
        "Plain",          "NanEverywhere",     "PlusInfEverywhere", "MinusInfEverywhere",
        "NanAfterK",      "PlusInfAfterK",     "MinusInfAtK",       "NanGradient",
        "ShortBatch",     "EmptyBatch",        "SetTolerance",      "SetBounds",
        "AddConstraint",  "RemoveConstraints", "SetLocalOptimizer", "SetBatchObjective",
        "SetParam",       "SetMunge",          "Reentrant",         "OtherThread"};
    return names[static_cast<int>(c)];
}

bool is_forbidden_call(Case c) { return c >= Case::SetTolerance; }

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
            zefra_set_munge(opt, nullptr, nullptr);
            call_result = ZEFRA_INVALID_ARGS;  // (returns nothing: the run must be unchanged)
            break;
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
    // (A roundoff limit names its own cause.)
    if (o.result < 0 && o.result != ZEFRA_ROUNDOFF_LIMITED) {
        EXPECT_FALSE(o.message.empty()) << what << ": code " << o.result;
    }
    if (std::isnan(o.f) || o.f == kInf) {
        EXPECT_LT(o.result, 0) << what << ": f = " << o.f;
        return;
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
            EXPECT_NE(o.message.find("at every one of the " + std::to_string(h.evaluations) +
                                     " points evaluated"),
                      std::string::npos)
                << what;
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
