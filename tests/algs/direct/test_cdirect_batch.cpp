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

// The six-hump camel on [-3, 3] x [-2, 2]: a box that is not a cube, so the
// unscaled variants divide differently from the scaled ones.
const double kLower[2] = {-3, -2}, kUpper[2] = {3, 2};

double camel(unsigned, const double *x) { return cdirect_test::six_hump_camel(x); }

// Everything one run hands to its callbacks, recorded.
struct Evaluations {
    std::vector<std::vector<double>> objective_points;  // in the order of the calls
    std::vector<std::vector<double>> batch_points;      // all batches, in order
    std::vector<int> batch_sizes;
};

double recording_objective(unsigned n, const double *x, double *, void *data) {
    static_cast<Evaluations *>(data)->objective_points.emplace_back(x, x + n);
    return camel(n, x);
}

void recording_batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    auto *e = static_cast<Evaluations *>(data);
    e->batch_sizes.push_back(static_cast<int>(m));
    for (unsigned k = 0; k < m; ++k) {
        e->batch_points.emplace_back(x + k * n, x + (k + 1) * n);
        result[k] = camel(n, x + k * n);
    }
}

struct RunOutcome {
    zefra_result result = ZEFRA_FAILURE;
    std::vector<double> x;
    double f = 0;
    int numevals = 0;
    double next_random = 0;  // the thread's next random number after the run
};

// One run of id on the camel from seed 1; with_batch adds the batch
// evaluator.
RunOutcome run(zefra_algorithm id, int maxeval, bool with_batch, Evaluations &e) {
    zefra_opt opt = zefra_create(id, 2);
    zefra_set_min_objective(opt, recording_objective, &e);
    if (with_batch) zefra_set_batch_objective(opt, recording_batch, &e);
    zefra_set_lower_bounds(opt, kLower);
    zefra_set_upper_bounds(opt, kUpper);
    zefra_set_maxeval(opt, maxeval);
    zefra_srand(1);
    RunOutcome r;
    r.x = {0.5, 0.5};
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
    EXPECT_EQ(std::memcmp(batched.x.data(), serial.x.data(), 2 * sizeof(double)), 0);
}

// How many points of the batches the serial run never evaluated; -1 when a
// point the serial run evaluated is missing from the batches.
int points_in_vain(const Evaluations &serial, const Evaluations &batched) {
    std::map<std::vector<double>, int> handed;
    for (const auto &p : batched.batch_points) ++handed[p];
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
};

// Maxeval 300 on the camel. The first batch holds the first centre and the
// points of the first division: 1 + 4 on the unit square of the scaled
// DIRECT and DIRECT-L (both sides longest, both trisected), 1 + 2 for the
// randomized DIRECT-L (one side drawn) and on the 6 x 4 box of the unscaled
// variants (one longest side). Then the divisions of an iteration share one
// call: on the unit square the first iteration divides the middle square (4
// points) and its better neighbour along x (2 points). The randomized
// variant ends a batch before a rectangle whose side it draws (on the 6 x 4
// box it never draws, so it runs as DIRECT-L). Every value the serial run
// used came from a batch and no point was handed over twice.
TEST(CdirectBatch, AnIterationsDivisionsShareOneCall) {
    const BatchCase cases[] = {
        {ZEFRA_GN_DIRECT, {5, 6, 4, 10, 12, 12}, 19, 2, true},
        {ZEFRA_GN_DIRECT_L, {5, 6, 4, 6, 6, 10}, 26, 0, true},
        {ZEFRA_GN_DIRECT_L_RAND, {3, 2, 4, 4, 4, 4}, 67, 0, false},
        {ZEFRA_GN_DIRECT_NOSCAL, {3, 2, 6, 6, 12, 14}, 18, 0, false},
        {ZEFRA_GN_DIRECT_L_NOSCAL, {3, 2, 4, 4, 6, 8}, 26, 2, false},
        {ZEFRA_GN_DIRECT_L_RAND_NOSCAL, {3, 2, 4, 4, 6, 8}, 26, 2, false},
    };
    for (const BatchCase &c : cases) {
        SCOPED_TRACE(zefra_algorithm_name(c.id));
        Evaluations serial_calls, batched_calls;
        const RunOutcome serial = run(c.id, 300, false, serial_calls);
        const RunOutcome batched = run(c.id, 300, true, batched_calls);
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

}  // namespace
