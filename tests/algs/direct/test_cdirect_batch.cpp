// The rectangle-tree DIRECT (ids 0-5) with a batch evaluator: what goes into
// each batch. The table in tests/interface/test_batch.cpp shows that runs
// are the same with and without one; these tests show that an iteration's
// divisions go to the batch evaluator together, that nothing is evaluated
// twice, that the random stream is drawn as in the serial run, and that a
// batch that runs out of memory leaves the run as it is.
#include <gtest/gtest.h>

#include <zefra.h>
#include <zefra/algorithms.h>
#include <zefra/direct.h>
#include <zefra/random.h>
#include <zefra/support.h>

#include "common/alloc_hook.h"
#include "test_cdirect_problems.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kInf = HUGE_VAL;

struct Problem {
    unsigned n;
    double (*f)(const double *x);
    std::vector<double> lb, ub;
};

// The six-hump camel on [-3, 3] x [-2, 2]: a box that is not a cube, so the
// unscaled variants divide differently from the scaled ones.
const double kLower[2] = {-3, -2}, kUpper[2] = {3, 2};
const Problem kCamel{2, cdirect_test::six_hump_camel, {-3, -2}, {3, 2}};
const Problem kShekel5{4, cdirect_test::shekel5, {0, 0, 0, 0}, {10, 10, 10, 10}};

double camel(unsigned, const double *x) { return cdirect_test::six_hump_camel(x); }

// Everything one run hands to its callbacks, recorded.
struct Evaluations {
    const Problem *problem = &kCamel;
    std::vector<std::vector<double>> objective_points;  // in the order of the calls
    std::vector<std::vector<double>> batch_points;      // all batches, in order
    std::vector<int> batch_sizes;
};

double recording_objective(unsigned n, const double *x, double *, void *data) {
    auto *e = static_cast<Evaluations *>(data);
    e->objective_points.emplace_back(x, x + n);
    return e->problem->f(x);
}

void recording_batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    auto *e = static_cast<Evaluations *>(data);
    e->batch_sizes.push_back(static_cast<int>(m));
    for (unsigned k = 0; k < m; ++k) {
        e->batch_points.emplace_back(x + k * n, x + (k + 1) * n);
        result[k] = e->problem->f(x + k * n);
    }
}

struct RunOutcome {
    zefra_result result = ZEFRA_FAILURE;
    std::vector<double> x;
    double f = 0;
    int numevals = 0;
    double next_random = 0;  // the thread's next random number after the run
};

// One run of id on e's problem from seed 1; with_batch adds the batch
// evaluator.
RunOutcome run(zefra_algorithm id, int maxeval, bool with_batch, Evaluations &e,
               double magic_eps = 0) {
    const Problem &p = *e.problem;
    zefra_opt opt = zefra_create(id, p.n);
    zefra_set_min_objective(opt, recording_objective, &e);
    if (with_batch) zefra_set_batch_objective(opt, recording_batch, &e);
    zefra_set_lower_bounds(opt, p.lb.data());
    zefra_set_upper_bounds(opt, p.ub.data());
    zefra_set_maxeval(opt, maxeval);
    zefra_set_param(opt, "magic_eps", magic_eps);
    zefra_srand(1);
    RunOutcome r;
    r.x.assign(p.n, 0.5);
    r.result = zefra_optimize(opt, r.x.data(), &r.f);
    r.numevals = zefra_get_numevals(opt);
    r.next_random = zefra_urand(0, 1);
    zefra_destroy(opt);
    return r;
}

void expect_same_run(const RunOutcome &serial, const RunOutcome &batched) {
    EXPECT_EQ(batched.result, serial.result);
    EXPECT_EQ(batched.numevals, serial.numevals);
    EXPECT_EQ(std::memcmp(&batched.f, &serial.f, sizeof(double)), 0);
    ASSERT_EQ(batched.x.size(), serial.x.size());
    EXPECT_EQ(std::memcmp(batched.x.data(), serial.x.data(), serial.x.size() * sizeof(double)),
              0);
}

// How many points of the batches the serial run never evaluated; -1 when a
// point the serial run evaluated was neither in a batch nor evaluated by the
// objective of the batched run.
int points_in_vain(const Evaluations &serial, const Evaluations &batched) {
    std::map<std::vector<double>, int> handed;
    for (const auto &p : batched.batch_points) ++handed[p];
    for (const auto &p : batched.objective_points) ++handed[p];
    for (const auto &p : serial.objective_points)
        if (--handed[p] < 0) return -1;
    int in_vain = 0;
    for (const auto &entry : handed) in_vain += entry.second;
    return in_vain;
}

// Whether the batches handed over the serial run's points in another order:
// values of a division planned in one call were used after a later call.
bool values_kept_for_later(const Evaluations &serial, const Evaluations &batched) {
    std::map<std::vector<double>, int> evaluated;
    for (const auto &p : serial.objective_points) evaluated[p] = 1;
    std::vector<std::vector<double>> used;
    for (const auto &p : batched.batch_points)
        if (evaluated.count(p)) used.push_back(p);
    return used != serial.objective_points;
}

bool all_distinct(std::vector<std::vector<double>> points) {
    std::sort(points.begin(), points.end());
    return std::adjacent_find(points.begin(), points.end()) == points.end();
}

struct BatchCase {
    zefra_algorithm id;
    std::vector<int> first_sizes;  // of the first batches
    int batches;                   // in the whole run
    int in_vain;                   // points of the batches the run never used
    bool kept;                     // values of a skipped division were used later
    const Problem *problem = &kCamel;
    int maxeval = 300;
    double magic_eps = 0;
};

// Maxeval 300 on the camel. The first batch holds the first centre and the
// points of the first division: 1 + 4 on the unit square of the scaled
// DIRECT and DIRECT-L (both sides longest, both trisected), 1 + 2 for the
// randomized DIRECT-L (one side drawn) and on the 6 x 4 box of the unscaled
// variants (one longest side). Then the divisions of an iteration share one
// call: on the unit square the first iteration divides the middle square (4
// points) and its better neighbour along x (2 points). The randomized
// variant ends a batch before a rectangle whose side it draws (on the 6 x 4
// box it never draws, so it runs as DIRECT-L). Then DIRECT-L with magic_eps
// 1e-4, and the 4-D Shekel function, where the plan must see the divided
// rectangles' new sizes as the pass does to waste no more than it does here.
// Every value the serial run used came from a batch and no point was handed
// over twice.
TEST(CdirectBatch, AnIterationsDivisionsShareOneCall) {
    const BatchCase cases[] = {
        {ZEFRA_GN_DIRECT, {5, 6, 4, 10, 12, 12}, 19, 2, true},
        {ZEFRA_GN_DIRECT_L, {5, 6, 4, 6, 6, 10}, 26, 0, true},
        {ZEFRA_GN_DIRECT_L_RAND, {3, 2, 4, 4, 4, 4}, 67, 0, false},
        {ZEFRA_GN_DIRECT_NOSCAL, {3, 2, 6, 6, 12, 14}, 18, 0, false},
        {ZEFRA_GN_DIRECT_L_NOSCAL, {3, 2, 4, 4, 6, 8}, 26, 2, false},
        {ZEFRA_GN_DIRECT_L_RAND_NOSCAL, {3, 2, 4, 4, 6, 8}, 26, 2, false},
        {ZEFRA_GN_DIRECT_L_NOSCAL, {3, 2, 4, 4, 6, 6}, 28, 0, false, &kCamel, 300, 1e-4},
        {ZEFRA_GN_DIRECT_NOSCAL, {9, 10, 14, 8, 6, 10}, 39, 8, true, &kShekel5, 500},
        {ZEFRA_GN_DIRECT_L_RAND, {3, 2, 2, 2, 2, 2}, 129, 0, false, &kShekel5, 500},
    };
    for (const BatchCase &c : cases) {
        SCOPED_TRACE(std::string(zefra_algorithm_name(c.id)) + " maxeval " +
                     std::to_string(c.maxeval) + " magic_eps " + std::to_string(c.magic_eps));
        Evaluations serial_calls, batched_calls;
        serial_calls.problem = batched_calls.problem = c.problem;
        const RunOutcome serial = run(c.id, c.maxeval, false, serial_calls, c.magic_eps);
        const RunOutcome batched = run(c.id, c.maxeval, true, batched_calls, c.magic_eps);
        EXPECT_EQ(serial.result, ZEFRA_MAXEVAL_REACHED);
        expect_same_run(serial, batched);
        EXPECT_EQ(batched.next_random, serial.next_random);  // the same draws
        EXPECT_TRUE(batched_calls.objective_points.empty());
        const std::vector<int> &sizes = batched_calls.batch_sizes;
        const std::vector<int> first(
            sizes.begin(), sizes.begin() + std::min(sizes.size(), c.first_sizes.size()));
        EXPECT_EQ(first, c.first_sizes);
        EXPECT_EQ(static_cast<int>(sizes.size()), c.batches);
        EXPECT_EQ(points_in_vain(serial_calls, batched_calls), c.in_vain);
        EXPECT_TRUE(all_distinct(batched_calls.batch_points));
        EXPECT_EQ(values_kept_for_later(serial_calls, batched_calls), c.kept);
    }
}

// Budgets that end anywhere in the first iterations (maxeval 1 to 300): the
// same run; every point it used was handed over once, by a batch or, where
// the budget cut a batch short, by the objective; over the sweep, the
// points computed in vain and the objective's calls are as pinned.
TEST(CdirectBatch, EveryBudgetEndsAsTheSerialRun) {
    struct Sweep {
        zefra_algorithm id;
        int in_vain;
        int objective_calls;
    };
    const Sweep sweeps[] = {
        {ZEFRA_GN_DIRECT, 77, 31},          {ZEFRA_GN_DIRECT_L, 36, 3},
        {ZEFRA_GN_DIRECT_L_RAND, 0, 1},     {ZEFRA_GN_DIRECT_NOSCAL, 0, 1},
        {ZEFRA_GN_DIRECT_L_NOSCAL, 321, 6}, {ZEFRA_GN_DIRECT_L_RAND_NOSCAL, 321, 6},
    };
    for (const Sweep &w : sweeps) {
        SCOPED_TRACE(zefra_algorithm_name(w.id));
        int in_vain = 0, objective_calls = 0;
        for (int maxeval = 1; maxeval <= 300; ++maxeval) {
            SCOPED_TRACE("maxeval " + std::to_string(maxeval));
            Evaluations serial_calls, batched_calls;
            const RunOutcome serial = run(w.id, maxeval, false, serial_calls);
            const RunOutcome batched = run(w.id, maxeval, true, batched_calls);
            expect_same_run(serial, batched);
            EXPECT_EQ(batched.next_random, serial.next_random);
            std::vector<std::vector<double>> handed = batched_calls.batch_points;
            handed.insert(handed.end(), batched_calls.objective_points.begin(),
                          batched_calls.objective_points.end());
            EXPECT_TRUE(all_distinct(handed));
            const int vain = points_in_vain(serial_calls, batched_calls);
            EXPECT_GE(vain, 0);
            in_vain += vain;
            objective_calls += static_cast<int>(batched_calls.objective_points.size());
        }
        EXPECT_EQ(in_vain, w.in_vain);
        EXPECT_EQ(objective_calls, w.objective_calls);
    }
}

// ---------------------------------------------------------------------------
// The entries called directly, with variant codes beyond the six ids.

struct EntryRun {
    zefra_result result = ZEFRA_FAILURE;
    double x[2] = {0, 0};
    double minf = 0;
    int nevals = 0;
    double next_random = 0;
    zefra_bfunc batch_after = nullptr;  // stop.batch once the entry returned
    void *batch_data_after = nullptr;
};

EntryRun run_entry(bool scaled, int variant, bool with_batch, Evaluations &e) {
    EntryRun r;
    zefra_stopping stop{};
    stop.n = 2;
    stop.stopval = -kInf;
    stop.nevals = &r.nevals;
    stop.maxeval = 200;
    if (with_batch) {
        stop.batch = recording_batch;
        stop.batch_data = &e;
    }
    zefra_srand(3);
    r.result = (scaled ? cdirect : cdirect_unscaled)(2, recording_objective, &e, kLower, kUpper,
                                                     r.x, &r.minf, &stop, 0, variant);
    r.next_random = zefra_urand(0, 1);
    r.batch_after = stop.batch;
    r.batch_data_after = stop.batch_data;
    return r;
}

// Variant codes: 3 (diagonal size, every longest side), 6 (diagonal size, a
// random longest side), 18 and 24 (a random number of equal-sized hull
// points skipped). Where the next hull point is drawn, each batch holds one
// division (at most 4 points here) after the first; the runs are the same as
// without a batch evaluator, and the scaled entry hands the caller's batch
// evaluator back in the stopping record.
TEST(CdirectBatch, VariantCodesOfTheEntries) {
    struct Variant {
        int code;
        bool one_division_per_batch;
    };
    for (const bool scaled : {true, false}) {
        for (const Variant v : {Variant{3, false}, Variant{6, false}, Variant{18, true},
                                Variant{24, true}}) {
            SCOPED_TRACE(std::string(scaled ? "cdirect" : "cdirect_unscaled") + " variant " +
                         std::to_string(v.code));
            Evaluations serial_calls, batched_calls;
            const EntryRun serial = run_entry(scaled, v.code, false, serial_calls);
            const EntryRun batched = run_entry(scaled, v.code, true, batched_calls);
            EXPECT_EQ(serial.result, ZEFRA_MAXEVAL_REACHED);
            EXPECT_EQ(batched.result, serial.result);
            EXPECT_EQ(batched.nevals, serial.nevals);
            EXPECT_EQ(std::memcmp(&batched.minf, &serial.minf, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(batched.x, serial.x, sizeof batched.x), 0);
            EXPECT_EQ(batched.next_random, serial.next_random);
            EXPECT_EQ(batched.batch_after, &recording_batch);
            EXPECT_EQ(batched.batch_data_after, &batched_calls);
            EXPECT_TRUE(batched_calls.objective_points.empty());
            EXPECT_EQ(points_in_vain(serial_calls, batched_calls), 0);
            const std::vector<int> &sizes = batched_calls.batch_sizes;
            ASSERT_FALSE(sizes.empty());
            const int largest = *std::max_element(sizes.begin() + 1, sizes.end());
            if (v.one_division_per_batch)
                EXPECT_LE(largest, 4);
            else
                EXPECT_GT(largest, 4);
        }
    }
}

// ---------------------------------------------------------------------------
// Out of memory for a batch: the run goes on as it does without one.

double plain_camel(unsigned n, const double *x, double *, void *) { return camel(n, x); }

void plain_batch(unsigned m, double *result, unsigned n, const double *x, void *) {
    for (unsigned k = 0; k < m; ++k) result[k] = camel(n, x + k * n);
}

// Each operator new of a batched run fails in turn: the run either ends with
// OUT_OF_MEMORY (the driver's or the tree's memory) or, where the memory was
// a batch's, is the serial run; nothing leaks.
TEST(CdirectBatch, AFailedBatchAllocationLeavesTheRunAsItIs) {
    for (const zefra_algorithm id : {ZEFRA_GN_DIRECT, ZEFRA_GN_DIRECT_L_NOSCAL}) {
        SCOPED_TRACE(zefra_algorithm_name(id));
        auto solve = [id](bool with_batch, double *x, double *f) {
            zefra_opt opt = zefra_create(id, 2);
            zefra_set_min_objective(opt, plain_camel, nullptr);
            if (with_batch) zefra_set_batch_objective(opt, plain_batch, nullptr);
            zefra_set_lower_bounds(opt, kLower);
            zefra_set_upper_bounds(opt, kUpper);
            zefra_set_maxeval(opt, 60);
            x[0] = x[1] = 0.5;
            const zefra_result r = zefra_optimize(opt, x, f);
            zefra_destroy(opt);
            return r;
        };
        double x_serial[2], f_serial = 0;
        const zefra_result serial = solve(false, x_serial, &f_serial);
        ASSERT_EQ(serial, ZEFRA_MAXEVAL_REACHED);
        int recovered = 0;  // runs the failure did not change
        bool completed = false;
        for (int k = 1; k <= 2000 && !completed; ++k) {
            double x[2], f = 0;
            const long live_before = zefra_test::live_blocks();
            zefra_test::fail_allocation(k);
            const zefra_result r = solve(true, x, &f);
            completed = !zefra_test::allocation_failed();
            zefra_test::fail_allocation(0);
            EXPECT_EQ(zefra_test::live_blocks(), live_before) << "allocation " << k;
            if (r == ZEFRA_OUT_OF_MEMORY) continue;
            EXPECT_EQ(r, serial) << "allocation " << k;
            EXPECT_EQ(std::memcmp(&f, &f_serial, sizeof f), 0) << "allocation " << k;
            EXPECT_EQ(std::memcmp(x, x_serial, sizeof x), 0) << "allocation " << k;
            recovered += !completed;
        }
        EXPECT_TRUE(completed);
        EXPECT_GT(recovered, 10);
    }
}

}  // namespace
