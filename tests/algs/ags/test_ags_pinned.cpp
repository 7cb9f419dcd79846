// AGS's method pinned on fixed problems: the search is deterministic, so the
// points' hash, the evaluations until the known minimum is first approached
// and the final value are fixed figures. Any change to the Hoelder estimates
// (their first meaningful value, the walks to the nearest trials of the same
// index), the reserve of the lower indices or the characteristics moves them.
#include "ags_fixture.h"
#include "common/global_problems.h"

#include <cstdint>

using namespace agstest;

namespace {

std::vector<Problem> pinned_problems() {
    return {
        global_problem("Branin"),
        global_problem("Hartmann3"),
        // Branin scaled down a thousandfold: the first slopes are below 1, where
        // the first meaningful Hoelder estimate replaces the initial 1.0.
        {"ScaledBranin", [](const double *x) { return 1e-3 * branin(x); }, {-5, 0}, {10, 15},
         0.397887e-3, {}},
        // A linear objective on the unit disc.
        {"LinearOnDisc", [](const double *x) { return x[0] + x[1]; }, {-2, -2}, {2, 2},
         -std::sqrt(2.0), {[](const double *x) { return x[0] * x[0] + x[1] * x[1] - 1; }}},
        // Bracken-McCormick: two active constraints meet at (1, 1).
        {"TwoActive", [](const double *x) { return (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1); },
         {-3, -3}, {3, 3}, 1.0,
         {[](const double *x) { return x[0] * x[0] - x[1]; },
          [](const double *x) { return x[0] + x[1] - 2; }}},
        // g06 of the CEC 2006 set: a thin feasible crescent.
        {"G06", [](const double *x) { return std::pow(x[0] - 10, 3) + std::pow(x[1] - 20, 3); },
         {13, 0}, {100, 100}, -6961.81388,
         {[](const double *x) { return 100 - (x[0] - 5) * (x[0] - 5) - (x[1] - 5) * (x[1] - 5); },
          [](const double *x) { return (x[0] - 6) * (x[0] - 6) + (x[1] - 5) * (x[1] - 5) - 82.81; }}},
    };
}

struct PinnedCase {
    const char *problem;
    int maxeval;
    std::uint64_t hash;  // of every point and value of the objective
    int objective_calls;
    int first_hit;       // objective calls until within 1e-2 (relative) of the minimum
    double f;            // the final value
};

class AgsPinned : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(AgsPinned, EvaluatesTheSamePoints) {
    const PinnedCase c = GetParam();
    Problem p;
    for (const Problem &q : pinned_problems())
        if (std::string(q.name) == c.problem) p = q;
    const unsigned n = static_cast<unsigned>(p.lb.size());
    Recorder rec;
    rec.keep_points = true;
    Settings s;
    s.maxeval = c.maxeval;
    const Outcome out = run(p, rec, s);
    EXPECT_EQ(out.result, ZEFRA_MAXEVAL_REACHED);
    std::vector<double> history;
    for (std::size_t i = 0; i < rec.points.size(); ++i) {
        history.insert(history.end(), rec.points[i].begin(), rec.points[i].end());
        history.push_back(rec.values[i]);
    }
    const std::uint64_t hash = global_test::points_hash(history);
    const int first_hit =
        global_test::first_call_within(history, n, p.fstar, 1e-2 * (1 + std::fabs(p.fstar)));
    EXPECT_EQ(hash, c.hash);
    EXPECT_EQ(rec.calls, c.objective_calls);
    EXPECT_EQ(first_hit, c.first_hit);
    EXPECT_EQ(out.f, c.f);
}

INSTANTIATE_TEST_SUITE_P(Fixed, AgsPinned,
                         ::testing::Values(PinnedCase{"Branin", 2000, 941191249574500397ull, 2000, 296, 0.39994282586674856},
                                           PinnedCase{"ScaledBranin", 2000, 2905488298776401669ull, 2000, 6, 0.00039994282586674855},
                                           PinnedCase{"Hartmann3", 2000, 2368991484099913458ull, 2000, 73, -3.8622344844440111},
                                           PinnedCase{"LinearOnDisc", 2000, 3027991969728950993ull, 299, 37, -1.4140625},
                                           PinnedCase{"TwoActive", 2000, 10219641501760577747ull, 134, 56, 1.0034223794937134},
                                           PinnedCase{"G06", 3000, 14268920499834447385ull, 171, 0, -6717.968384922382}),
                         [](const auto &info) { return std::string(info.param.problem); });

}  // namespace
