// HS071 (Hock and Schittkowski, problem 71): minimize x0 x3 (x0 + x1 + x2) + x2
// subject to x0 x1 x2 x3 >= 25 and x0^2 + x1^2 + x2^2 + x3^2 = 40, 1 <= x <= 5,
// from (1, 5, 5, 1); the minimum is 17.0140173 at about (1, 4.743, 3.821, 1.379).
#ifndef ZEFRA_TESTS_CPP_HS071_H
#define ZEFRA_TESTS_CPP_HS071_H

namespace hs071 {

constexpr double kMinimum = 17.0140173;
constexpr double kStart[4] = {1, 5, 5, 1};

inline double objective(const double *x, double *grad) {
    if (grad) {
        grad[0] = x[3] * (2 * x[0] + x[1] + x[2]);
        grad[1] = x[0] * x[3];
        grad[2] = x[0] * x[3] + 1;
        grad[3] = x[0] * (x[0] + x[1] + x[2]);
    }
    return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
}

// 25 - x0 x1 x2 x3 <= 0
inline double product(const double *x, double *grad) {
    if (grad) {
        grad[0] = -x[1] * x[2] * x[3];
        grad[1] = -x[0] * x[2] * x[3];
        grad[2] = -x[0] * x[1] * x[3];
        grad[3] = -x[0] * x[1] * x[2];
    }
    return 25 - x[0] * x[1] * x[2] * x[3];
}

// x0^2 + x1^2 + x2^2 + x3^2 - 40 = 0
inline double sphere(const double *x, double *grad) {
    if (grad)
        for (int i = 0; i < 4; ++i) grad[i] = 2 * x[i];
    return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40;
}

}  // namespace hs071

#endif
