// The check of a pinned run: its result code, its evaluation count and its
// exact final value. When the count or the value differs, the figures the run
// gave are printed as the tables write them, so that a deliberate change of a
// method can be pinned again from the output.
#ifndef ZEFRA_TESTS_PINNED_RUN_H
#define ZEFRA_TESTS_PINNED_RUN_H

#include <gtest/gtest.h>
#include <zefra.h>

#include <cstdio>
#include <vector>

namespace zefra_test {

struct PinnedRun {
    zefra_result result;
    int numevals;
    double f;
};

// Runs opt from x (overwritten with the result) and says what the run did.
inline PinnedRun run_pinned(zefra_opt opt, std::vector<double> &x) {
    double f = 0;
    const zefra_result r = zefra_optimize(opt, x.data(), &f);
    return {r, zefra_get_numevals(opt), f};
}

inline void expect_pinned(const char *name, const PinnedRun &got, zefra_result result, int numevals,
                          double f) {
    EXPECT_EQ(got.result, result) << name;
    EXPECT_EQ(got.numevals, numevals) << name;
    EXPECT_EQ(got.f, f) << name;
    if (got.numevals != numevals || got.f != f)
        std::printf("%s: %d, %a (result %d)\n", name, got.numevals, got.f, got.result);
}

}  // namespace zefra_test

#endif
