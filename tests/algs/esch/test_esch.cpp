// Tests of ESCH (ZEFRA_GN_ESCH), through the public interface and by direct
// calls of chevolutionarystrategy.
#include <gtest/gtest.h>
#include <zefra/algorithms.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "algs/esch/esch.h"
#include "algs/isres/problems.h"

using namespace evotest;

namespace {

// Exercises the ESCH optimizer and checks its result codes, evaluation counts, visited points and
// best values. Tests reach it by two routes: run() builds an optimizer from a Problem and
// Settings, while direct() calls the driver with chosen population sizes. Both pass an Objective,
// which counts calls, notes points outside the box and, if asked, keeps the points. run() seeds
// the random generator itself but direct() does not, so tests that compare or replay direct runs
// call zefra_srand first. An Objective accumulates over runs, so compared runs each need their
// own.
constexpr zefra_algorithm ESCH = ZEFRA_GN_ESCH;

// Looks a problem up by name in a table built on the first call. The reference points into that
// table, so a test that changes a field copies the Problem first.
const Problem &problem(const char *name) {
    static const std::vector<Problem> all = standard_problems();
    for (const Problem &p : all)
        if (std::string(p.name) == name) return p;
    // ADD_FAILURE does not leave the function, so an unknown name still has to return a valid
    // reference; the first problem serves.
    ADD_FAILURE() << "no problem " << name;
    return all.front();
}

// ---------------------------------------------------------------------------
// Known optima.

class KnownOptimum : public ::testing::TestWithParam<const char *> {};

// ESCH has no local refinement: its Cauchy coordinates resolve a basin to
// about 1e-3 of the box, so the best value comes within 1e-3·(1 + |f*|) of
// the minimum after 30000 evaluations (the largest gap over ten seeds,
// Goldstein-Price on one of them, was 4.4e-3). Shekel 5 is left out: ESCH
// stays in its local basins at −5.1 and −7.5 even after 100000 evaluations.
TEST_P(KnownOptimum, IsReachedWithinTheBudget) {
    const Problem &p = problem(GetParam());
    Objective obj;
    Settings s;
    s.maxeval = 30000;
    const Outcome out = run(ESCH, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    // The allowance grows with the size of the minimum: for Goldstein-Price, with f* = 3, it is
    // 1e-3·(1 + 3) = 4e-3.
    EXPECT_NEAR(out.f, p.fstar, 1e-3 * (1 + std::fabs(p.fstar)));
    // Exact equality holds because the same function is evaluated on the same doubles; it shows
    // that the returned value and point belong together.
    EXPECT_EQ(out.f, p.value(out.x.data()));
    EXPECT_EQ(out.numevals, 30000);
    EXPECT_EQ(obj.calls, 30000);
    EXPECT_FALSE(obj.outside_box);
}

// These names must match entries of standard_problems() exactly, since problem() finds them by
// string comparison.
INSTANTIATE_TEST_SUITE_P(Standard, KnownOptimum,
                         ::testing::Values("Branin", "SixHumpCamel", "GoldsteinPrice",
                                           "Hartmann3"));

// ---------------------------------------------------------------------------
// Result codes, counts and reproducibility.

TEST(EschStopping, StopValueIsTestedAfterEveryEvaluation) {
    Objective obj;
    obj.keep_points = true;
    Settings s;
    // The camel minimum is about -1.0316, so this value can be reached but leaves only a small
    // region below it.
    s.stopval = -1.0;
    s.maxeval = 100000;
    const Outcome out = run(ESCH, problem("SixHumpCamel"), obj, s);
    ASSERT_EQ(out.result, ZEFRA_STOPVAL_REACHED) << out.errmsg;
    EXPECT_LT(out.f, -1.0);
    EXPECT_EQ(out.numevals, obj.calls);
    EXPECT_EQ(out.x, obj.points.back());  // the run ends at the evaluation that got below
    // Comparing k + 1 with the size leaves out the final point without subtracting from an
    // unsigned size.
    for (size_t k = 0; k + 1 < obj.points.size(); ++k)
        ASSERT_GE(six_hump_camel(obj.points[k].data()), -1.0);
}

TEST(EschStopping, ForceStopEndsAtTheRequestingEvaluation) {
    // With 40 parents and 60 offspring, 1 is the start, 40 the last parent, 41 the first
    // offspring, and 250 lies inside the fourth generation (40 + 3·60 = 220).
    for (int k : {1, 40, 41, 250}) {
        Objective obj;
        obj.force_stop_at = k;
        Settings s;
        s.maxeval = 10000;
        const Outcome out = run(ESCH, problem("Branin"), obj, s);
        EXPECT_EQ(out.result, ZEFRA_FORCED_STOP) << k;
        EXPECT_EQ(out.numevals, k);
        EXPECT_EQ(obj.calls, k);
        EXPECT_TRUE(std::isfinite(out.f)) << k;  // the request's own point counts
    }
}

TEST(EschStopping, MaxtimeEndsTheRun) {
    Objective obj;
    Settings s;
    // maxeval stays 0, so the time limit is the intended end; the hang guard in Objective::call
    // would show up as a forced stop instead.
    s.maxtime = 0.05;
    const double t0 = zefra_seconds();
    const Outcome out = run(ESCH, problem("Branin"), obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXTIME_REACHED);
    EXPECT_LT(zefra_seconds() - t0, 2.0);
    EXPECT_EQ(out.numevals, obj.calls);
}

TEST(EschStopping, ToleranceSettingsDoNotEndTheRun) {
    Objective obj;
    Settings s;
    s.ftol_abs = 1e300;
    s.xtol_rel = 1e300;
    // 777 = 40 + 12·60 + 17, so the budget runs out inside a generation rather than at its end.
    s.maxeval = 777;
    const Outcome out = run(ESCH, problem("Branin"), obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(out.numevals, 777);
}

TEST(EschStopping, SameSeedGivesBitIdenticalRuns) {
    Objective a, b;
    a.keep_points = b.keep_points = true;
    Settings s;
    s.maxeval = 2000;
    const Outcome ra = run(ESCH, problem("Hartmann3"), a, s);
    // run() seeds the generator again from s.seed, so the draws of the first run do not carry over
    // into this one.
    const Outcome rb = run(ESCH, problem("Hartmann3"), b, s);
    EXPECT_EQ(ra.x, rb.x);
    EXPECT_EQ(ra.f, rb.f);
    EXPECT_EQ(a.points, b.points);
    EXPECT_EQ(a.points.front(), problem("Hartmann3").x0);  // the start is parent 0
}

TEST(EschStopping, StartBetterThanEveryRandomMemberStaysBest) {
    Problem p = problem("Branin");
    p.x0 = {kPi, 2.275};  // one of Branin's three minimizers
    Objective obj;
    Settings s;
    s.maxeval = 500;
    const Outcome out = run(ESCH, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    // Compared bit for bit: the start must come back untouched, not merely a point close to it.
    EXPECT_EQ(out.x, p.x0);
    EXPECT_EQ(out.f, branin(p.x0.data()));
}

// ---------------------------------------------------------------------------
// Non-finite values.

TEST(EschNonFinite, NanObjectiveEndsOnTheBudget) {
    Problem p = problem("Branin");
    p.value = [](const double *) { return kNaN; };
    Objective obj;
    Settings s;
    s.maxeval = 600;
    const Outcome out = run(ESCH, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_FAILURE);  // the budget ended with nothing found
    EXPECT_EQ(out.numevals, 600);
    EXPECT_EQ(out.f, kInf);
    EXPECT_EQ(out.x, p.x0);
    EXPECT_FALSE(obj.outside_box);
}

TEST(EschNonFinite, NanMembersAreSelectedLast) {
    // NaN on the right half: the parents must keep to the left half, where
    // the minimum of |x0 + 2| + |x1| lies.
    Problem p{"left", [](const double *x) {
                  return x[0] > 0 ? kNaN : std::fabs(x[0] + 2) + std::fabs(x[1]);
              },
              {-5, -5}, {5, 5}, {4, 4}, 0};
    // The start (4, 4) itself lies in the NaN half, so the run has to leave it to find any finite
    // value.
    Objective obj;
    Settings s;
    s.maxeval = 20000;
    const Outcome out = run(ESCH, p, obj, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    // The absolute values make the error linear in the distance: about 1e-3 of a width of 10 is
    // 1e-2 per coordinate, hence 2e-2 for two.
    EXPECT_NEAR(out.f, 0, 2e-2);
}

TEST(EschNonFinite, InfiniteValuesEndOnANamedCondition) {
    Problem p = problem("Branin");
    p.value = [](const double *x) { return x[0] > 0 ? kInf : -kInf; };
    Objective obj;
    Settings s;
    s.maxeval = 400;
    const Outcome out = run(ESCH, p, obj, s);
    // The default stop value is -inf as well, and a value equal to it must not end the run, so the
    // budget does.
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(out.f, -kInf);
    EXPECT_LE(out.x[0], 0);
}

// ---------------------------------------------------------------------------
// Direct calls: population sizes, the mutation count and argument checks.

struct DirectRun {
    zefra_result result;
    double minf;
    std::vector<double> x;
    int nevals;
    std::string msg;
};

// Runs the driver on a copy of x and returns the final point in the result. The caller sets
// obj.value and seeds the generator. obj.opt stays null, so neither force_stop_at nor the hang
// guard acts here and maxeval has to end the run.
DirectRun direct(const std::vector<double> &lb, const std::vector<double> &ub,
                 std::vector<double> x, unsigned np, unsigned no, int maxeval, Objective &obj) {
    const unsigned n = static_cast<unsigned>(x.size());
    int nevals = 0;
    char *msg = nullptr;
    zefra_stopping stop = make_stop(n, &nevals, &msg, maxeval);
    obj.n = n;
    obj.lb = lb;
    obj.ub = ub;
    DirectRun r{};
    // The driver keeps the value it finds here as the best so far, so a fresh run must start from
    // infinity.
    r.minf = kInf;
    r.result = chevolutionarystrategy(n, Objective::call, &obj, lb.data(), ub.data(), x.data(),
                                      &r.minf, &stop, np, no);
    r.x = x;
    r.nevals = nevals;
    // The text is copied before the buffer is freed; without a message the pointer stays null and
    // the string is empty.
    r.msg = msg ? msg : "";
    std::free(msg);
    return r;
}

TEST(EschDirect, ZeroPopulationsMeanFortyParentsAndSixtyOffspring) {
    const std::vector<double> lb{-5, 0}, ub{10, 15};
    Objective a, b, c;
    a.value = b.value = c.value = branin;
    a.keep_points = b.keep_points = c.keep_points = true;
    zefra_srand(7);
    direct(lb, ub, {1, 1}, 0, 0, 500, a);
    zefra_srand(7);
    direct(lb, ub, {1, 1}, 40, 60, 500, b);
    zefra_srand(7);
    // The control run: one more offspring must change the points, otherwise the equality of a and
    // b would prove nothing about the defaults.
    direct(lb, ub, {1, 1}, 40, 61, 500, c);
    EXPECT_EQ(a.points, b.points);
    EXPECT_NE(a.points, c.points);
    EXPECT_EQ(a.points.size(), 500u);
}

// The offspring of one generation, given its parents: coordinates that no
// parent has at that position were mutated.
int mutated_coordinates(const std::vector<std::vector<double>> &parents,
                        const std::vector<std::vector<double>> &offspring) {
    int count = 0;
    for (const auto &child : offspring)
        for (size_t j = 0; j < child.size(); ++j) {
            bool inherited = false;
            // Exact comparison works because an inherited coordinate is an unchanged copy of a
            // parent's value at the same position.
            for (const auto &parent : parents) inherited = inherited || parent[j] == child[j];
            count += !inherited;
        }
    return count;
}

TEST(EschDirect, MutationCountIsATenthOfTheOffspringCoordinatesAndAtLeastOne) {
    struct Case {
        unsigned np, no, n;
        int at_most;  // coordinates mutated per generation
    };
    // Two offspring sizes test both rules: 3·2 = 6 coordinates give a tenth below one, so the
    // minimum of 1 applies, while 20·3 = 60 give 6.
    for (const Case c : {Case{2, 3, 2, 1}, Case{4, 20, 3, 6}}) {
        Objective obj;
        obj.value = [](const double *x) { return x[0] * x[0] + 3 * x[1]; };
        obj.keep_points = true;
        const std::vector<double> lb(c.n, -1), ub(c.n, 1);
        const int generations = 6;
        zefra_srand(11);
        // The budget ends exactly on a generation boundary, 2 + 6·3 = 20 and 4 + 6·20 = 124
        // evaluations, so the slices taken below are complete.
        const DirectRun r = direct(lb, ub, std::vector<double>(c.n, 0.5), c.np, c.no,
                                   static_cast<int>(c.np + generations * c.no), obj);
        EXPECT_EQ(r.result, ZEFRA_MAXEVAL_REACHED);
        // Replay the selection: parents are the np best of parents and offspring.
        std::vector<std::vector<double>> parents(obj.points.begin(), obj.points.begin() + c.np);
        int total = 0;
        for (int g = 0; g < generations; ++g) {
            // Points are stored in evaluation order, parents first: in the second case generation
            // 1 starts at index 4 + 20 = 24.
            const auto first = obj.points.begin() + c.np + g * c.no;
            std::vector<std::vector<double>> offspring(first, first + c.no);
            const int m = mutated_coordinates(parents, offspring);
            EXPECT_LE(m, c.at_most) << "generation " << g;
            total += m;
            std::vector<std::vector<double>> merged = parents;
            merged.insert(merged.end(), offspring.begin(), offspring.end());
            // A stable sort keeps parents ahead of offspring of equal value, as they were merged.
            std::stable_sort(merged.begin(), merged.end(), [&](const auto &u, const auto &v) {
                return obj.value(u.data()) < obj.value(v.data());
            });
            parents.assign(merged.begin(), merged.begin() + c.np);
        }
        // Draws that land on a coordinate an earlier draw already replaced
        // are hidden, so the count is only nearly exact.
        EXPECT_GE(total, generations * c.at_most * 2 / 3) << c.np << " " << c.no;
    }
}

TEST(EschDirect, RejectsUnboundedRegions) {
    Objective obj;
    obj.value = branin;
    DirectRun r = direct({-5, 0}, {10, kInf}, {1, 1}, 0, 0, 100, obj);
    EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS);
    EXPECT_EQ(r.msg, "esch requires a finite search region");
    // Both bounds are finite, but the width 2e308 overflows a double to infinity and must be
    // rejected too.
    r = direct({-1e308, 0}, {1e308, 1}, {1, 1}, 0, 0, 100, obj);
    EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS);
    EXPECT_EQ(obj.calls, 0);
}

TEST(EschDirect, RunContinuesFromTheValueHeldOnEntry) {
    // With *minf below every value on entry the best point is never replaced.
    Objective obj;
    obj.value = branin;
    int nevals = 0;
    zefra_stopping stop = make_stop(2, &nevals, nullptr, 300);
    const double lb[2] = {-5, 0}, ub[2] = {10, 15};
    // Branin stays above 0, so no evaluation can beat -100. direct() cannot be used here because
    // it always enters with infinity.
    double x[2] = {1, 1}, minf = -100;
    const zefra_result r =
        chevolutionarystrategy(2, Objective::call, &obj, lb, ub, x, &minf, &stop, 10, 15);
    EXPECT_EQ(r, ZEFRA_MAXEVAL_REACHED);
    EXPECT_EQ(minf, -100);
    EXPECT_EQ(x[0], 1);
    EXPECT_EQ(x[1], 1);
}

TEST(EschDirect, CauchyCoordinateCoversTheBoxWithBothHalves) {
    using zefra::esch_impl::cauchy_coordinate;
    zefra_srand(3);
    int lower = 0, upper = 0;
    for (int i = 0; i < 20000; ++i) {
        const double v = cauchy_coordinate(2, 4);
        ASSERT_TRUE(v >= 2 && v <= 4) << v;
        (v < 3 ? lower : upper)++;
    }
    // Negative deviates (half of the kept ones) fill the lower half.
    EXPECT_NEAR(lower / 20000.0, 0.5, 0.02);
    // A box of zero width must give back its bound exactly.
    EXPECT_EQ(cauchy_coordinate(1.5, 1.5), 1.5);
}

#if defined(__SANITIZE_ADDRESS__)
#define ZEFRA_TEST_HUGE_ALLOCATION 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in a nested #if because a preprocessor without __has_feature could not
// parse it in the same condition as the defined() check.
#define ZEFRA_TEST_HUGE_ALLOCATION 0
#endif
#endif
#ifndef ZEFRA_TEST_HUGE_ALLOCATION
#define ZEFRA_TEST_HUGE_ALLOCATION 1
#endif

TEST(EschDirect, UnallocatablePopulationIsOutOfMemory) {
    if (!ZEFRA_TEST_HUGE_ALLOCATION) GTEST_SKIP() << "the sanitizer allocator aborts instead";
    Objective obj;
    obj.value = branin;
    const std::vector<double> lb(100000, 0), ub(100000, 1);
    // The two counts add up to 4e9, which still fits a 32-bit unsigned. That many members of
    // 100000 doubles would take about 3.2e15 bytes, and the failure must come back as a result
    // code before any evaluation.
    const DirectRun r = direct(lb, ub, std::vector<double>(100000, 0.5), 2000000000u,
                               2000000000u, 10, obj);
    EXPECT_EQ(r.result, ZEFRA_OUT_OF_MEMORY);
    EXPECT_EQ(obj.calls, 0);
}

}  // namespace
