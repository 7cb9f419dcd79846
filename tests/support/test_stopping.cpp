// Stopping tests, floating-point helpers, constraint helpers and messages.
#include <zefra/support.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

zefra_stopping make_stopping(unsigned n) {
    zefra_stopping s{};
    s.n = n;
    s.stopval = -kInf;
    return s;
}

TEST(StopFtol, InfiniteOldValueNeverStops) {
    zefra_stopping s = make_stopping(1);
    s.ftol_abs = 1e300;
    s.ftol_rel = 1;
    for (double oldf : {kInf, -kInf})
        for (double f : {0.0, 1.0, kInf, -kInf}) EXPECT_EQ(zefra_stop_ftol(&s, f, oldf), 0) << f;
}

TEST(StopFtol, TableOfCases) {
    struct Case {
        double ftol_rel, ftol_abs, f, oldf;
        int expected;
    } cases[] = {
        {1e-10, 0, 0, 0, 1},         // equal values with a relative tolerance
        {0, 0, 0, 0, 0},             // tolerances off: never, even for f == oldf
        {0, 0, 3, 3, 0},
        {0, 1e-3, 1.0, 1.0005, 1},   // absolute
        {0, 0.5, 1.0, 1.5, 0},       // strict comparison: a difference equal to the tolerance
        {1e-2, 0, 100, 100.5, 1},    // relative: 0.5 < (200.5 * 0.01) / 2
        {1e-2, 0, 100, 103, 0},
        {1, 1, kNaN, 1, 0},          // NaN never fires
    };
    for (const Case &c : cases) {
        zefra_stopping s = make_stopping(1);
        s.ftol_rel = c.ftol_rel;
        s.ftol_abs = c.ftol_abs;
        EXPECT_EQ(zefra_stop_ftol(&s, c.f, c.oldf), c.expected)
            << "f=" << c.f << " oldf=" << c.oldf << " rel=" << c.ftol_rel << " abs=" << c.ftol_abs;
    }
}

TEST(StopF, StopValueIsInclusive) {
    zefra_stopping s = make_stopping(1);
    s.stopval = 5;
    EXPECT_EQ(zefra_stop_f(&s, 5, 100), 1);
    EXPECT_EQ(zefra_stop_f(&s, 5.0000001, 100), 0);
    s.stopval = -kInf;
    s.ftol_abs = 1;
    EXPECT_EQ(zefra_stop_f(&s, 3, 3.5), 1);
}

TEST(StopX, RelativeAndAbsolute) {
    zefra_stopping s = make_stopping(2);
    s.xtol_rel = 0.1;
    const double x[2] = {10, 0}, oldx[2] = {10.5, 0};
    EXPECT_EQ(zefra_stop_x(&s, x, oldx), 1);  // 0.5 < 1.0
    const double w[2] = {0, 1};
    s.x_weights = w;
    EXPECT_EQ(zefra_stop_x(&s, x, oldx), 0);  // 0 < 0 is false
    const double tol_loose[2] = {1, 1};
    s.xtol_abs = tol_loose;
    EXPECT_EQ(zefra_stop_x(&s, x, oldx), 1);

    zefra_stopping a = make_stopping(2);
    const double tol[2] = {1e-3, 1e-3};
    a.xtol_abs = tol;
    const double y[2] = {1e-4, 1e-3}, zero[2] = {0, 0};
    EXPECT_EQ(zefra_stop_x(&a, y, zero), 0);  // the second difference equals its tolerance
    const double dx[2] = {1e-4, 9e-4};
    EXPECT_EQ(zefra_stop_dx(&a, zero, dx), 1);

    zefra_stopping empty = make_stopping(0);
    empty.xtol_abs = tol;
    EXPECT_EQ(zefra_stop_x(&empty, nullptr, nullptr), 1);
}

TEST(StopXs, ScalesToTheCallersUnits) {
    zefra_stopping s = make_stopping(1);
    const double tol[1] = {0.5};
    s.xtol_abs = tol;
    const double xs[1] = {0.5}, oldxs[1] = {0.4};
    const double lo[1] = {0}, hi[1] = {10};
    EXPECT_EQ(zefra_stop_xs(&s, xs, oldxs, lo, hi), 0);  // 1.0 apart in the caller's units
    EXPECT_EQ(zefra_stop_xs(&s, xs, oldxs, nullptr, hi), 1);  // unscaled: 0.1 apart
}

TEST(StopXs, RelativeTestInTheCallersUnits) {
    // xs = 0.5 and 0.4 on [5, 7] are 6.0 and 5.8: a difference of 0.2 on a
    // size of 6 (unscaled: 0.1 on 0.5).
    zefra_stopping s = make_stopping(1);
    const double xs[1] = {0.5}, oldxs[1] = {0.4};
    const double lo[1] = {5}, hi[1] = {7};
    s.xtol_rel = 0.05;  // 0.2 < 0.3
    EXPECT_EQ(zefra_stop_xs(&s, xs, oldxs, lo, hi), 1);
    EXPECT_EQ(zefra_stop_xs(&s, xs, oldxs, nullptr, nullptr), 0);  // 0.1 < 0.025 fails
    s.xtol_rel = 0.025;  // 0.2 < 0.15 fails
    EXPECT_EQ(zefra_stop_xs(&s, xs, oldxs, lo, hi), 0);
    const double w[1] = {3};
    s.x_weights = w;  // the weight scales both sides alike
    EXPECT_EQ(zefra_stop_xs(&s, xs, oldxs, lo, hi), 0);
    s.xtol_rel = 0.05;
    EXPECT_EQ(zefra_stop_xs(&s, xs, oldxs, lo, hi), 1);
}

TEST(StopBudgets, EvaluationsTimeAndForce) {
    zefra_stopping s = make_stopping(1);
    int nevals = 1000;
    s.nevals = &nevals;
    EXPECT_EQ(zefra_stop_evals(&s), 0);  // maxeval 0: no budget
    s.maxeval = 10;
    nevals = 9;
    EXPECT_EQ(zefra_stop_evals(&s), 0);
    nevals = 10;
    EXPECT_EQ(zefra_stop_evals(&s), 1);
    EXPECT_EQ(zefra_stop_evalstime(&s), 1);
    s.start_time = zefra_seconds() - 10;
    EXPECT_EQ(zefra_stop_time(&s), 0);  // maxtime 0: no budget
    s.maxtime = 5;
    EXPECT_EQ(zefra_stop_time(&s), 1);
    EXPECT_EQ(zefra_stop_time_(zefra_seconds(), 100), 0);
    EXPECT_EQ(zefra_stop_forced(&s), 0);
    int flag = 0;
    s.force_stop = &flag;
    EXPECT_EQ(zefra_stop_forced(&s), 0);
    flag = -3;
    EXPECT_EQ(zefra_stop_forced(&s), 1);
}

TEST(FloatHelpers, Classification) {
    EXPECT_EQ(zefra_istiny(5e-324), 1);
    EXPECT_EQ(zefra_istiny(-0.0), 1);
    EXPECT_EQ(zefra_istiny(2.2250738585072014e-308), 0);
    EXPECT_EQ(zefra_istiny(kNaN), 0);
    EXPECT_EQ(zefra_istiny(kInf), 0);
    EXPECT_EQ(zefra_isfinite(kNaN), 0);
    EXPECT_EQ(zefra_isfinite(-kInf), 0);
    EXPECT_EQ(zefra_isfinite(1.7976931348623157e308), 1);
    EXPECT_EQ(zefra_isinf(-kInf), 1);
    EXPECT_EQ(zefra_isinf(kNaN), 0);
    EXPECT_EQ(zefra_isnan(kNaN), 1);
    EXPECT_EQ(zefra_isnan(kInf), 0);
}

double constant_three(unsigned, const double *, double *, void *) { return 3; }
void two_values(unsigned m, double *result, unsigned, const double *x, double *, void *) {
    for (unsigned i = 0; i < m; ++i) result[i] = x[0] + i;
}

TEST(ConstraintHelpers, CountSizeAndEvaluate) {
    zefra_constraint c[3] = {};
    c[0].m = 1;
    c[0].f = constant_three;
    c[1].m = 3;
    c[1].mf = two_values;
    c[2].m = 2;
    c[2].mf = two_values;
    EXPECT_EQ(zefra_count_constraints(3, c), 6u);
    EXPECT_EQ(zefra_max_constraint_dim(3, c), 3u);
    EXPECT_EQ(zefra_count_constraints(0, c), 0u);
    EXPECT_EQ(zefra_max_constraint_dim(0, c), 0u);
    double result[3] = {};
    const double x[1] = {10};
    zefra_eval_constraint(result, nullptr, &c[0], 1, x);
    EXPECT_EQ(result[0], 3);
    zefra_eval_constraint(result, nullptr, &c[1], 1, x);
    EXPECT_EQ(result[2], 12);
}

char *format_message(char *p, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char *r = zefra_vsprintf(p, format, ap);
    va_end(ap);
    return r;
}

TEST(Messages, GrowingBufferKeepsTheWholeText) {
    const std::string long_text(500, 'x');
    char *msg = format_message(nullptr, "[%s]%d", long_text.c_str(), 7);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(std::string(msg), "[" + long_text + "]7");
    msg = format_message(msg, "short %g", 1.5);
    EXPECT_STREQ(msg, "short 1.5");
    std::free(msg);

    char *slot = nullptr;
    zefra_stopping s = make_stopping(0);
    zefra_stop_msg(&s, "ignored %d", 1);  // no slot: nothing happens
    s.stop_msg = &slot;
    zefra_stop_msg(&s, "dimension %d", 4);
    EXPECT_STREQ(slot, "dimension 4");
    std::free(slot);
}

TEST(Timer, CountsFromTheFirstCallOnEachThread) {
    // A fresh thread's first reading is its start: (nearly) zero, not the
    // time of day, and it never goes backwards.
    double first = -1, second = -1;
    std::thread([&] {
        first = zefra_seconds();
        second = zefra_seconds();
    }).join();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0);
    EXPECT_GE(second, first);
    // The start is per thread: this thread's clock is not the other's.
    const double here = zefra_seconds();
    EXPECT_GE(here, 0.0);
    EXPECT_LT(here, 1e6);
}

TEST(Messages, UnencodableTextGivesABoundedMessage) {
    // In the C locale a wide character outside ASCII cannot be encoded, so
    // the formatter fails whatever room it is given: the buffer must stop
    // growing, and keep what was formatted before the failure.
    char *msg = format_message(nullptr, "abc %ls def", L"\u00e9");
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, "abc ");
    EXPECT_LE(malloc_usable_size(msg), 128u * 1024);
    std::free(msg);
}

}  // namespace
