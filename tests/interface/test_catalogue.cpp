// The algorithm catalogue, result names and the version.
#include <zefra.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Ids on both sides of the catalogue's range are tried, and the two lookups answer them
// differently: the short name is null, while the long name is the printable text UNKNOWN.
TEST(Catalogue, ShortAndLongNames) {
    EXPECT_STREQ(zefra_algorithm_to_string(ZEFRA_GN_AGS), "GN_AGS");
    EXPECT_STREQ(zefra_algorithm_to_string(ZEFRA_GN_DIRECT), "GN_DIRECT");
    // RoundTripForEveryId demands a short name for each id below ZEFRA_NUM_ALGORITHMS, so null at
    // 44 holds that count to at most 44; appending an algorithm means changing these lines.
    EXPECT_EQ(zefra_algorithm_to_string(static_cast<zefra_algorithm>(44)), nullptr);
    EXPECT_EQ(zefra_algorithm_to_string(static_cast<zefra_algorithm>(45)), nullptr);
    EXPECT_EQ(zefra_algorithm_to_string(static_cast<zefra_algorithm>(-1)), nullptr);
    EXPECT_STREQ(zefra_algorithm_name(static_cast<zefra_algorithm>(44)), "UNKNOWN");
    EXPECT_STREQ(zefra_algorithm_name(static_cast<zefra_algorithm>(-1)), "UNKNOWN");
    EXPECT_STREQ(zefra_algorithm_name(ZEFRA_LN_COBYLA),
                 "COBYLA (Constrained Optimization BY Linear Approximations) (local, no-derivative)");
    EXPECT_STREQ(zefra_algorithm_name(ZEFRA_LD_CCSAQ),
                 "CCSA (Conservative Convex Separable Approximations) with simple quadratic "
                 "approximations (local, derivative)");
    EXPECT_STREQ(zefra_algorithm_name(ZEFRA_LN_SBPLX),
                 "Sbplx variant of Nelder-Mead (re-implementation of Talsi's Subplex) (local, "
                 "no-derivative)");
}

TEST(Catalogue, RoundTripForEveryId) {
    for (int id = 0; id < ZEFRA_NUM_ALGORITHMS; ++id) {
        const auto a = static_cast<zefra_algorithm>(id);
        // ASSERT ends the test at the first id without a short name, because the round trip below
        // needs that name as its input.
        ASSERT_NE(zefra_algorithm_to_string(a), nullptr) << id;
        EXPECT_EQ(zefra_algorithm_from_string(zefra_algorithm_to_string(a)), a) << id;
        EXPECT_GT(std::strlen(zefra_algorithm_name(a)), 0u) << id;
    }
    EXPECT_EQ(zefra_algorithm_from_string("LN_NELDERMEAD"), ZEFRA_LN_NELDERMEAD);
    // Matching is case-sensitive, and an unknown, empty or null name gives -1, which is no valid
    // id.
    EXPECT_EQ(zefra_algorithm_from_string("ln_neldermead"), -1);
    EXPECT_EQ(zefra_algorithm_from_string(""), -1);
    EXPECT_EQ(zefra_algorithm_from_string(nullptr), -1);
}

TEST(Catalogue, ResultNames) {
    struct Case {
        int value;
        const char *name;
    } cases[] = {{-5, "FORCED_STOP"},     {-4, "ROUNDOFF_LIMITED"}, {-3, "OUT_OF_MEMORY"},
                 {-2, "INVALID_ARGS"},    {-1, "FAILURE"},          {1, "SUCCESS"},
                 {2, "STOPVAL_REACHED"},  {3, "FTOL_REACHED"},      {4, "XTOL_REACHED"},
                 {5, "MAXEVAL_REACHED"},  {6, "MAXTIME_REACHED"}};
    for (const Case &c : cases) {
        EXPECT_STREQ(zefra_result_to_string(static_cast<zefra_result>(c.value)), c.name);
        EXPECT_EQ(zefra_result_from_string(c.name), c.value);
    }
    // Zero separates failures from successes and has no name; -6 and 7 lie just past the two ends
    // of the table.
    for (int v : {0, -6, 7})
        EXPECT_EQ(zefra_result_to_string(static_cast<zefra_result>(v)), nullptr) << v;
    // An unknown or null name yields ZEFRA_FAILURE, so the result alone does not tell it from the
    // name FAILURE.
    EXPECT_EQ(zefra_result_from_string("success"), ZEFRA_FAILURE);
    EXPECT_EQ(zefra_result_from_string(nullptr), ZEFRA_FAILURE);
}

TEST(Catalogue, Version) {
    // Zeros differ from the expected 2, 7 and 1, so a component left unwritten by the call fails
    // its check.
    int major = 0, minor = 0, patch = 0;
    zefra_version(&major, &minor, &patch);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 7);
    EXPECT_EQ(patch, 1);
    // The header's macros name the same version, usable in #if.
#if !defined(ZEFRA_VERSION_MAJOR) || ZEFRA_VERSION_MAJOR != 2
    ADD_FAILURE() << "ZEFRA_VERSION_MAJOR is not 2 in #if";
#endif
    EXPECT_EQ(ZEFRA_VERSION_MAJOR, major);
    EXPECT_EQ(ZEFRA_VERSION_MINOR, minor);
    EXPECT_EQ(ZEFRA_VERSION_BUGFIX, patch);
}

}  // namespace
