// Runs on eight threads at once give the same results as serial runs: the
// generator and the timer are per thread, nothing else is shared.
#include "common/algorithm_cases.h"

#include <zefra.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Runs each available algorithm with two seeds, first serially and then spread over eight threads,
// and requires identical results down to the bits of f and x. A SeededRun carries the inputs of
// one run and receives its outputs, so run_seeded needs nothing else from its caller. Seeding
// happens inside run_seeded because it must take place on the thread that does the run.
struct SeededRun {
    int id;
    unsigned long seed;
    double x[2];
    double f;
    int numevals;
    zefra_result result;
};

void run_seeded(SeededRun &r) {
    zefra_srand(r.seed);
    zefra_test::Callbacks cb;
    zefra_opt opt = zefra_create(static_cast<zefra_algorithm>(r.id), 2);
    zefra_test::configure(opt, r.id, &cb, 200, 0);
    r.x[0] = 0.9;
    r.x[1] = 0.2;
    r.result = zefra_optimize(opt, r.x, &r.f);
    r.numevals = zefra_get_numevals(opt);
    zefra_destroy(opt);
}

// Comparing bytes tells 0.0 from -0.0 and lets a NaN match an identical NaN, which == would not.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Threads, ParallelRunsMatchSerialRunsBitForBit) {
    const std::vector<int> ids = zefra_test::available_ids();
    ASSERT_FALSE(ids.empty());
    std::vector<SeededRun> serial, parallel;
    for (int id : ids)
        for (unsigned long seed : {7UL, 12345UL}) serial.push_back({id, seed, {}, 0, 0, ZEFRA_FAILURE});
    parallel = serial;
    for (SeededRun &r : serial) run_seeded(r);

    constexpr size_t kThreads = 8;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&parallel, t] {
            // Thread 3 takes elements 3, 11, 19 and so on. No element belongs to two threads and
            // the vector is not resized, so no lock is needed.
            for (size_t i = t; i < parallel.size(); i += kThreads) run_seeded(parallel[i]);
        });
    for (std::thread &t : threads) t.join();

    for (size_t i = 0; i < serial.size(); ++i) {
        const SeededRun &s = serial[i], &p = parallel[i];
        const char *name = zefra_algorithm_to_string(static_cast<zefra_algorithm>(s.id));
        EXPECT_EQ(s.result, p.result) << name << " seed " << s.seed;
        EXPECT_EQ(s.numevals, p.numevals) << name << " seed " << s.seed;
        EXPECT_TRUE(same_bits(s.f, p.f)) << name << " seed " << s.seed;
        EXPECT_TRUE(same_bits(s.x[0], p.x[0]) && same_bits(s.x[1], p.x[1]))
            << name << " seed " << s.seed;
    }
}

}  // namespace
