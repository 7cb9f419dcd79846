// Batch evaluation in the list-based DIRECT: the batch hook receives, once per
// iteration and right before the first of them is evaluated, exactly the new
// centres of that iteration in the order of evaluation (the first division's
// 2n centres c +- e_i / 3 of the unit cube, as in Jones, Perttunen and
// Stuckman 1993), and gives back their values and flags, which the run takes
// in order; through the public interface the batch evaluator computes them
// and the objective only the first centre.
#include <gtest/gtest.h>
#include <zefra.h>
#include <zefra/direct_original.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Vec = std::vector<double>;

// What a direct_optimize_batched run saw: the points evaluated (by the
// objective or the hook), and the sets the hook received with the number of
// points evaluated before each.
struct Recording {
    Recording(std::function<double(const double *)> objective, bool all_infeasible, int dim)
        : f(std::move(objective)), infeasible(all_infeasible), n(dim) {}
    std::function<double(const double *)> f;
    bool infeasible;  // every point infeasible
    int n;
    int give = -1;          // how many points of a set the hook evaluates (-1: all)
    size_t stop_after = 0;  // the evaluation that sets the force stop (0: none)
    int force_stop = 0;
    std::vector<Vec> evaluated;
    std::vector<std::vector<Vec>> announced;
    std::vector<size_t> announced_after;

    double evaluate(const double *x, int *flag) {
        evaluated.emplace_back(x, x + n);
        *flag = infeasible ? 1 : 0;
        if (evaluated.size() == stop_after) force_stop = 1;
        return f(x);
    }
};

double recorded_objective(int, const double *x, int *flag, void *data) {
    return static_cast<Recording *>(data)->evaluate(x, flag);
}

int recording_hook(int m, int n, const double *x, double *values, int *flags, void *data) {
    auto *r = static_cast<Recording *>(data);
    std::vector<Vec> set;
    for (int k = 0; k < m; ++k) set.emplace_back(x + k * n, x + (k + 1) * n);
    r->announced.push_back(set);
    r->announced_after.push_back(r->evaluated.size());
    const int count = r->give < 0 || r->give > m ? m : r->give;
    for (int k = 0; k < count; ++k) {
        values[k] = r->evaluate(x + k * n, &flags[k]);
        if (r->force_stop) return k + 1;
    }
    return count;
}

struct DirectOutcome {
    int status;
    Vec x;
    double minf;
};

// DIRECT (algorithm 0) or DIRECT-L (1) on the unit cube, where the caller's
// coordinates are the unit cube's.
DirectOutcome run_on_unit_cube(Recording &r, bool with_hook, int maxf, int maxT, int algorithm) {
    const Vec lb(static_cast<size_t>(r.n), 0.0), ub(static_cast<size_t>(r.n), 1.0);
    DirectOutcome o{0, Vec(static_cast<size_t>(r.n)), 0};
    o.status = direct_optimize_batched(recorded_objective, with_hook ? recording_hook : nullptr,
                                       &r, r.n, lb.data(), ub.data(), o.x.data(), &o.minf, maxf,
                                       maxT, 0, 0, 0, 0, 0, -1, &r.force_stop, -HUGE_VAL, 0,
                                       nullptr, algorithm);
    return o;
}

bool same_bits(const Vec &a, const Vec &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Every announced set is evaluated right after it is announced, point for
// point in its order, and nothing else is evaluated but the first centre.
void expect_sets_evaluated_in_order(const Recording &r) {
    size_t next = 1;  // the first centre comes before any set
    for (size_t k = 0; k < r.announced.size(); ++k) {
        SCOPED_TRACE("set " + std::to_string(k + 1));
        EXPECT_EQ(r.announced_after[k], next);
        for (const Vec &p : r.announced[k]) {
            ASSERT_LT(next, r.evaluated.size());
            EXPECT_TRUE(same_bits(p, r.evaluated[next])) << "point " << next;
            ++next;
        }
    }
    EXPECT_EQ(next, r.evaluated.size());
}

double first_coordinate(const double *x) { return x[0]; }

double shifted_bowl(const double *x) {
    return (x[0] - 0.3) * (x[0] - 0.3) + 2 * (x[1] - 0.71) * (x[1] - 0.71) +
           0.1 * std::sin(7 * x[0]);
}

// Symmetric about the centre, so that many boxes share a value and the
// original rule divides several boxes of one level in an iteration.
double centred_bowl(const double *x) {
    return (x[0] - 0.5) * (x[0] - 0.5) + (x[1] - 0.5) * (x[1] - 0.5);
}

struct IterationCase {
    const char *name;
    double (*f)(const double *);
    int algorithm;
};

const IterationCase kIterationCases[] = {
    {"shifted bowl, DIRECT", shifted_bowl, 0},
    {"shifted bowl, DIRECT-L", shifted_bowl, 1},
    {"centred bowl, DIRECT", centred_bowl, 0},
    {"centred bowl, DIRECT-L", centred_bowl, 1},
};

// The serial runs stopped after t = 1 ... T iterations give the iterations'
// evaluation counts; the run with a hook announces one set per iteration,
// holding exactly those points, and ends as the serial run does.
TEST(DirectBatchHook, OneSetPerIterationWithItsNewCentres) {
    constexpr int kIterations = 12;
    for (const IterationCase &c : kIterationCases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> evaluations_after{1};  // the first centre
        Recording serial{c.f, false, 2};
        DirectOutcome serial_outcome{};
        for (int t = 1; t <= kIterations; ++t) {
            serial = Recording{c.f, false, 2};
            serial_outcome = run_on_unit_cube(serial, false, 100000, t, c.algorithm);
            ASSERT_EQ(serial_outcome.status, DIRECT_STOP_MAXT);
            evaluations_after.push_back(serial.evaluated.size());
        }
        Recording batched{c.f, false, 2};
        const DirectOutcome outcome = run_on_unit_cube(batched, true, 100000, kIterations,
                                                       c.algorithm);
        EXPECT_EQ(outcome.status, serial_outcome.status);
        EXPECT_TRUE(same_bits(outcome.x, serial_outcome.x));
        EXPECT_EQ(std::memcmp(&outcome.minf, &serial_outcome.minf, sizeof(double)), 0);

        ASSERT_EQ(batched.announced.size(), static_cast<size_t>(kIterations));
        for (int t = 1; t <= kIterations; ++t)
            EXPECT_EQ(batched.announced[t - 1].size(), evaluations_after[t] - evaluations_after[t - 1])
                << "iteration " << t;
        expect_sets_evaluated_in_order(batched);
        ASSERT_EQ(batched.evaluated.size(), serial.evaluated.size());
        for (size_t i = 0; i < serial.evaluated.size(); ++i)
            EXPECT_TRUE(same_bits(batched.evaluated[i], serial.evaluated[i])) << "point " << i;
    }
}

// The first set: the centres c +- e_i / 3 around c = (1/2, ..., 1/2), the
// plus side first, coordinate by coordinate.
TEST(DirectBatchHook, FirstSetIsTheDivisionOfTheUnitCube) {
    for (int n : {1, 2, 3}) {
        for (int algorithm : {0, 1}) {
            SCOPED_TRACE("n " + std::to_string(n) + ", algorithm " + std::to_string(algorithm));
            Recording r{first_coordinate, false, n};
            EXPECT_EQ(run_on_unit_cube(r, true, 1000, 1, algorithm).status, DIRECT_STOP_MAXT);
            ASSERT_EQ(r.announced.size(), 1u);
            std::vector<Vec> jones;
            for (int i = 0; i < n; ++i)
                for (double offset : {1.0 / 3, -1.0 / 3}) {
                    Vec p(static_cast<size_t>(n), 0.5);
                    p[static_cast<size_t>(i)] += offset;
                    jones.push_back(p);
                }
            ASSERT_EQ(r.announced[0].size(), static_cast<size_t>(2 * n));
            for (size_t k = 0; k < jones.size(); ++k)
                EXPECT_TRUE(same_bits(r.announced[0][k], jones[k])) << "centre " << k;
            EXPECT_EQ(r.announced_after[0], 1u);
            EXPECT_EQ(r.evaluated.size(), static_cast<size_t>(2 * n + 1));
        }
    }
}

// The run cannot divide a box of S: the set of that iteration ends with the
// last box it divides. A run that never finds a feasible point extends its
// budget until the box slots run out, dividing one box per iteration; on
// |x - c| the original rule ends with an iteration of many equal-valued boxes
// that overshoots the budget until the slots run out (one short of a division,
// or only the spare slot short); in 100 dimensions with
// the optimum at the centre the original rule divides a box of the second
// iteration and then finds no level left for the centre box, whose
// trisections it counts.
struct LimitCase {
    const char *name;
    double (*f)(const double *);
    bool infeasible;
    int n, maxf, algorithm;
    int status;
};

double distance_to_point(const double *x) { return std::fabs(x[0] - 0.123456789); }

// Smallest at the centre, steeper below it than above.
double skewed_valley(const double *x) {
    double v = 0;
    for (int i = 0; i < 100; ++i) {
        const double t = x[i] - 0.5;
        v += (i + 1) * (t > 0 ? t : -2 * t);
    }
    return v;
}

const LimitCase kLimitCases[] = {
    {"never feasible, DIRECT", first_coordinate, true, 5, 20, 0, DIRECT_ERR_SAMPLEPOINTS},
    {"never feasible, DIRECT-L", first_coordinate, true, 5, 20, 1, DIRECT_ERR_SAMPLEPOINTS},
    // 7000 slots, one left for the last box; 7001, two left, the spare one missing.
    {"equal values, DIRECT", distance_to_point, false, 1, 4000, 0, DIRECT_ERR_SAMPLEPOINTS},
    {"equal values, no spare slot, DIRECT", distance_to_point, false, 1, 4001, 0,
     DIRECT_ERR_SAMPLEPOINTS},
    {"levels, DIRECT", skewed_valley, false, 100, 1, 0, DIRECT_ERR_CAPACITY},
};

TEST(DirectBatchHook, SetEndsWhereTheRunCannotDivide) {
    for (const LimitCase &c : kLimitCases) {
        SCOPED_TRACE(c.name);
        Recording serial{c.f, c.infeasible, c.n};
        ASSERT_EQ(run_on_unit_cube(serial, false, c.maxf, -1, c.algorithm).status, c.status);
        Recording batched{c.f, c.infeasible, c.n};
        EXPECT_EQ(run_on_unit_cube(batched, true, c.maxf, -1, c.algorithm).status, c.status);
        expect_sets_evaluated_in_order(batched);
        EXPECT_EQ(batched.evaluated.size(), serial.evaluated.size());
    }
}

// A hook that evaluates only the first points of each set leaves the rest
// to the objective, and a force stop, set by the hook or by the objective,
// acts at the point where it was set: every case is its serial run.
TEST(DirectBatchHook, ShortSetsAndForceStopsKeepTheSerialRun) {
    struct Case {
        const char *name;
        int give;
        size_t stop_after;
        int status;
    };
    const Case cases[] = {
        {"hook gives 3 of each set", 3, 0, DIRECT_STOP_MAXT},
        {"hook gives none", 0, 0, DIRECT_STOP_MAXT},
        {"stop inside the first set", -1, 3, DIRECT_ERR_FORCED_STOP},
        {"stop at the last point of the first set", -1, 5, DIRECT_ERR_FORCED_STOP},
        {"stop inside a later set", -1, 40, DIRECT_ERR_FORCED_STOP},
        {"stop at the objective's point after a short set", 3, 5, DIRECT_ERR_FORCED_STOP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recording serial{shifted_bowl, false, 2}, batched{shifted_bowl, false, 2};
        serial.stop_after = batched.stop_after = c.stop_after;
        batched.give = c.give;
        const DirectOutcome s = run_on_unit_cube(serial, false, 100000, 20, 0);
        const DirectOutcome b = run_on_unit_cube(batched, true, 100000, 20, 0);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(b.status, c.status);
        EXPECT_TRUE(same_bits(b.x, s.x));
        EXPECT_EQ(std::memcmp(&b.minf, &s.minf, sizeof(double)), 0);
        ASSERT_EQ(batched.evaluated.size(), serial.evaluated.size());
        if (c.stop_after > 0) {
            EXPECT_EQ(serial.evaluated.size(), c.stop_after);
        } else {
            expect_sets_evaluated_in_order(batched);
        }
        for (size_t i = 0; i < serial.evaluated.size(); ++i)
            EXPECT_TRUE(same_bits(batched.evaluated[i], serial.evaluated[i])) << "point " << i;
    }
}

// ---- through the public interface ----

struct Counts {
    int objective_calls = 0;
    int batch_calls = 0, batch_points = 0;
};

double counted_objective(unsigned, const double *x, double *, void *data) {
    ++static_cast<Counts *>(data)->objective_calls;
    return shifted_bowl(x);
}

void counted_batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    auto *c = static_cast<Counts *>(data);
    ++c->batch_calls;
    c->batch_points += static_cast<int>(m);
    for (unsigned k = 0; k < m; ++k) result[k] = shifted_bowl(x + k * n);
}

// The batch evaluator computes every new centre, also those of the iteration
// that crosses the budget (the method finishes it); the objective computes
// only the first centre.
TEST(DirectBatchEvaluator, ComputesEveryNewCentreAlsoBeyondTheBudget) {
    for (zefra_algorithm id : {ZEFRA_GN_ORIG_DIRECT, ZEFRA_GN_ORIG_DIRECT_L}) {
        for (int maxeval : {30, 31, 0}) {
            SCOPED_TRACE(std::string(zefra_algorithm_name(id)) + ", maxeval " +
                         std::to_string(maxeval));
            Counts counts;
            zefra_opt opt = zefra_create(id, 2);
            zefra_set_min_objective(opt, counted_objective, &counts);
            zefra_set_batch_objective(opt, counted_batch, &counts);
            zefra_set_lower_bounds1(opt, 0);
            zefra_set_upper_bounds1(opt, 1);
            zefra_set_maxeval(opt, maxeval);
            zefra_set_xtol_rel(opt, 1e-4);
            Vec x{0.5, 0.5};
            double f = 0;
            const zefra_result result = zefra_optimize(opt, x.data(), &f);
            const int numevals = zefra_get_numevals(opt);
            zefra_destroy(opt);
            EXPECT_EQ(result, maxeval > 0 ? ZEFRA_MAXEVAL_REACHED : ZEFRA_XTOL_REACHED);
            EXPECT_GE(counts.batch_calls, 2);
            if (maxeval > 0) {
                EXPECT_GT(numevals, maxeval);  // the iteration that crosses the budget is finished
            }
            EXPECT_EQ(counts.batch_points, numevals - 1);
            EXPECT_EQ(counts.objective_calls, 1);
        }
    }
}

}  // namespace
