// The standard global test functions (Dixon and Szego's set with the
// six-hump camel), each with its analytic gradient when grad is non-null.
// Shared by the test folders of the global algorithms.
#ifndef ZEFRA_TESTS_TEST_FUNCTIONS_H
#define ZEFRA_TESTS_TEST_FUNCTIONS_H

#include <cmath>

namespace test_functions {

// Evaluates five smooth multi-extremal functions in closed form and, when grad is non-null, writes
// the exact partial derivatives over whatever grad held. The dimension is fixed by each formula
// and not passed in: x and a non-null grad need two entries for the first three functions, three
// for hartmann3 and four for shekel5. No function checks bounds or keeps state between calls. A
// change to a value formula must be repeated in its gradient, since the two are written out
// separately.
inline double branin(const double *x, double *grad = nullptr) {
    const double b = 5.1 / (4 * M_PI * M_PI), c = 5 / M_PI, r = 6, s = 10, t = 1 / (8 * M_PI);
    const double u = x[1] - b * x[0] * x[0] + c * x[0] - r;
    if (grad) {
        grad[0] = 2 * u * (-2 * b * x[0] + c) - s * (1 - t) * std::sin(x[0]);
        grad[1] = 2 * u;
    }
    // At x = (pi, 2.275), u is 0 and the cosine is -1, which leaves s * t = 10 / (8 pi), about
    // 0.397887.
    return u * u + s * (1 - t) * std::cos(x[0]) + s;
}

inline double six_hump_camel(const double *x, double *grad = nullptr) {
    const double a = x[0], b = x[1];
    if (grad) {
        grad[0] = 8 * a - 8.4 * a * a * a + 2 * std::pow(a, 5) + b;
        grad[1] = a - 8 * b + 16 * b * b * b;
    }
    return (4 - 2.1 * a * a + std::pow(a, 4) / 3) * a * a + a * b + (-4 + 4 * b * b) * b * b;
}

inline double goldstein_price(const double *x, double *grad = nullptr) {
    const double a = x[0], b = x[1];
    const double u = a + b + 1, v = 2 * a - 3 * b;
    const double P = 19 - 14 * a + 3 * a * a - 14 * b + 6 * a * b + 3 * b * b;
    const double Q = 18 - 32 * a + 12 * a * a + 48 * b - 36 * a * b + 27 * b * b;
    const double A = 1 + u * u * P, B = 30 + v * v * Q;
    if (grad) {
        const double dP = -14 + 6 * a + 6 * b;  // the same in both coordinates
        // u grows at rate 1 in both coordinates, so A also has one derivative for both.
        const double dA = 2 * u * P + u * u * dP;
        const double dBa = 4 * v * Q + v * v * (-32 + 24 * a - 36 * b);
        // The factor -6 is 2 times the slope -3 of v in b; dBa has 4 from the slope 2 in a.
        const double dBb = -6 * v * Q + v * v * (48 - 36 * a + 54 * b);
        grad[0] = dA * B + A * dBa;
        grad[1] = dA * B + A * dBb;
    }
    // At (0, -1), u = 0 gives A = 1, and v = 3 with Q = -3 gives B = 3, so the value is 3.
    return A * B;
}

inline double hartmann3(const double *x, double *grad = nullptr) {
    static const double alpha[4] = {1.0, 1.2, 3.0, 3.2};
    static const double A[4][3] = {{3, 10, 30}, {0.1, 10, 35}, {3, 10, 30}, {0.1, 10, 35}};
    static const double P[4][3] = {{0.3689, 0.1170, 0.2673},
                                   {0.4699, 0.4387, 0.7470},
                                   {0.1091, 0.8732, 0.5547},
                                   {0.03815, 0.5743, 0.8828}};
    double f = 0;
    // Cleared first because the loop below adds one contribution per row.
    if (grad)
        for (int j = 0; j < 3; ++j) grad[j] = 0;
    for (int i = 0; i < 4; ++i) {
        double e = 0;
        for (int j = 0; j < 3; ++j) e += A[i][j] * (x[j] - P[i][j]) * (x[j] - P[i][j]);
        const double term = alpha[i] * std::exp(-e);
        f -= term;
        // The minus of f and the minus in the exponent cancel, hence the plus sign.
        if (grad)
            for (int j = 0; j < 3; ++j) grad[j] += term * 2 * A[i][j] * (x[j] - P[i][j]);
    }
    return f;
}

inline double shekel5(const double *x, double *grad = nullptr) {
    static const double beta[5] = {0.1, 0.2, 0.2, 0.4, 0.4};
    static const double C[5][4] = {
        {4, 4, 4, 4}, {1, 1, 1, 1}, {8, 8, 8, 8}, {6, 6, 6, 6}, {3, 7, 3, 7}};
    double f = 0;
    if (grad)
        for (int j = 0; j < 4; ++j) grad[j] = 0;
    for (int i = 0; i < 5; ++i) {
        double s = beta[i];
        for (int j = 0; j < 4; ++j) s += (x[j] - C[i][j]) * (x[j] - C[i][j]);
        // s is at least beta[i], so the division stays finite even at a row's centre: at (4, 4, 4,
        // 4) the first row gives -1 / 0.1 = -10.
        f -= 1 / s;
        if (grad)
            for (int j = 0; j < 4; ++j) grad[j] += 2 * (x[j] - C[i][j]) / (s * s);
    }
    return f;
}

}  // namespace test_functions

#endif
