// Test problems with published optima for MMA and CCSA, and the small
// helpers the test files share.  Every callback counts its calls so that the
// tests can compare them with the optimizer's evaluation counter.
#ifndef ZEFRA_TESTS_ALGS_MMA_PROBLEMS_H
#define ZEFRA_TESTS_ALGS_MMA_PROBLEMS_H

#include <zefra.h>
#include <zefra/support.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace mma_test {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Call counters and an optional force-stop trigger shared by one problem's callbacks.
struct Counter {
    int objective_calls = 0;
    zefra_opt stop_opt = nullptr;  // forced to stop at call number stop_at
    int stop_at = 0;
    // Each call returns only once the library's clock has moved on, so that a
    // time budget shorter than one tick is spent after the first call, however
    // coarse the clock.
    bool wait_for_clock = false;
};

// Hock-Schittkowski 43 (Rosen-Suzuki): a convex quadratic under three
// convex quadratic inequalities; minimum -44 at (0, 1, 2, -1).
inline double hs043_f(unsigned, const double *x, double *g, void *data) {
    auto *c = static_cast<Counter *>(data);
    ++c->objective_calls;
    if (c->stop_opt && c->objective_calls == c->stop_at) zefra_force_stop(c->stop_opt);
    if (c->wait_for_clock) {
        const double called = zefra_seconds();
        while (zefra_seconds() == called) {
        }
    }
    if (g) {
        g[0] = 2 * x[0] - 5;
        g[1] = 2 * x[1] - 5;
        g[2] = 4 * x[2] - 21;
        g[3] = 2 * x[3] + 7;
    }
    return x[0] * x[0] + x[1] * x[1] + 2 * x[2] * x[2] + x[3] * x[3] - 5 * x[0] - 5 * x[1] -
           21 * x[2] + 7 * x[3];
}
// The three constraints, c_i(x) <= 0, selected by the int that data points at.
inline double hs043_c(unsigned, const double *x, double *g, void *data) {
    switch (*static_cast<const int *>(data)) {
    case 0:
        if (g) {
            g[0] = 2 * x[0] + 1;
            g[1] = 2 * x[1] - 1;
            g[2] = 2 * x[2] + 1;
            g[3] = 2 * x[3] - 1;
        }
        return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] + x[0] - x[1] + x[2] - x[3] -
               8;
    case 1:
        if (g) {
            g[0] = 2 * x[0] - 1;
            g[1] = 4 * x[1];
            g[2] = 2 * x[2];
            g[3] = 4 * x[3] - 1;
        }
        return x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] + 2 * x[3] * x[3] - x[0] - x[3] - 10;
    default:
        if (g) {
            g[0] = 4 * x[0] + 2;
            g[1] = 2 * x[1] - 1;
            g[2] = 2 * x[2];
            g[3] = -1;
        }
        return 2 * x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + 2 * x[0] - x[1] - x[3] - 5;
    }
}
constexpr double kHs043Min = -44;
const double kHs043X[4] = {0, 1, 2, -1};

// Hock-Schittkowski 76: a convex quadratic over x >= 0 with three linear
// inequalities, given as one vector-valued constraint.
inline double hs076_f(unsigned, const double *x, double *g, void *data) {
    ++static_cast<Counter *>(data)->objective_calls;
    if (g) {
        g[0] = 2 * x[0] - x[2] - 1;
        g[1] = x[1] - 3;
        g[2] = 2 * x[2] - x[0] + x[3] + 1;
        g[3] = x[3] + x[2] - 1;
    }
    return x[0] * x[0] + 0.5 * x[1] * x[1] + x[2] * x[2] + 0.5 * x[3] * x[3] - x[0] * x[2] +
           x[2] * x[3] - x[0] - 3 * x[1] + x[2] - x[3];
}
inline void hs076_c(unsigned, double *r, unsigned, const double *x, double *g, void *) {
    r[0] = x[0] + 2 * x[1] + x[2] + x[3] - 5;
    r[1] = 3 * x[0] + x[1] + 2 * x[2] - x[3] - 4;
    r[2] = 1.5 - x[1] - 4 * x[2];
    if (g) {
        const double rows[12] = {1, 2, 1, 1, 3, 1, 2, -1, 0, -1, -4, 0};
        for (int k = 0; k < 12; ++k) g[k] = rows[k];
    }
}
constexpr double kHs076Min = -4.681818181;
const double kHs076X[4] = {0.2727273, 2.090909, 0.0, 0.5454545};

// min sqrt(x2) subject to x2 >= (a_i x1 + b_i)^3 for (a, b) = (2, 0) and
// (-1, 1), as one vector constraint; optimum x = (1/3, 8/27).
inline double cubic_f(unsigned, const double *x, double *g, void *data) {
    ++static_cast<Counter *>(data)->objective_calls;
    if (g) {
        g[0] = 0;
        g[1] = 0.5 / std::sqrt(x[1]);
    }
    return std::sqrt(x[1]);
}
inline void cubic_c(unsigned, double *r, unsigned, const double *x, double *g, void *) {
    const double a[2] = {2, -1}, b[2] = {0, 1};
    for (int i = 0; i < 2; ++i) {
        const double t = a[i] * x[0] + b[i];
        r[i] = t * t * t - x[1];
        if (g) {
            g[2 * i] = 3 * a[i] * t * t;
            g[2 * i + 1] = -1;
        }
    }
}
const double kCubicX[2] = {1.0 / 3, 8.0 / 27};

// Rosenbrock's function; with x1 <= 0.5 its minimum is at (0.5, 0.25), value 0.25.
inline double rosenbrock(unsigned, const double *x, double *g, void *data) {
    ++static_cast<Counter *>(data)->objective_calls;
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];
    if (g) {
        g[0] = -400 * x[0] * a - 2 * b;
        g[1] = 200 * a;
    }
    return 100 * a * a + b * b;
}

// sum (x_j - j - 1)^2 / (j + 1): a separable quadratic for the fixed-variable case.
inline double separable(unsigned n, const double *x, double *g, void *data) {
    ++static_cast<Counter *>(data)->objective_calls;
    double f = 0;
    for (unsigned j = 0; j < n; ++j) {
        const double d = x[j] - (j + 1.0);
        f += d * d / (j + 1.0);
        if (g) g[j] = 2 * d / (j + 1.0);
    }
    return f;
}

// Number of lines of text that start with prefix.
inline int count_lines(const std::string &text, const std::string &prefix) {
    int count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (text.compare(pos, prefix.size(), prefix) == 0) ++count;
        pos = end + 1;
    }
    return count;
}

}  // namespace mma_test

#endif
