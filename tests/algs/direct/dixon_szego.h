// The test set of Dixon and Szego (1978) as used by Jones, Perttunen and
// Stuckman (1993) to report DIRECT's evaluation counts, with Shubert's
// function: the functions missing from tests/common/test_functions.h, and
// the whole set with its boxes, known minima and published counts.
#ifndef ZEFRA_TESTS_DIXON_SZEGO_H
#define ZEFRA_TESTS_DIXON_SZEGO_H

#include "common/test_functions.h"

#include <cmath>
#include <vector>

namespace dixon_szego {

// Shekel's function with the first m of its ten terms (m = 5, 7, 10).
inline double shekel(const double *x, int m) {
    static const double beta[10] = {0.1, 0.2, 0.2, 0.4, 0.4, 0.6, 0.3, 0.7, 0.5, 0.5};
    static const double C[10][4] = {{4, 4, 4, 4}, {1, 1, 1, 1}, {8, 8, 8, 8}, {6, 6, 6, 6},
                                    {3, 7, 3, 7}, {2, 9, 2, 9}, {5, 5, 3, 3}, {8, 1, 8, 1},
                                    {6, 2, 6, 2}, {7, 3.6, 7, 3.6}};
    double f = 0;
    for (int i = 0; i < m; ++i) {
        double s = beta[i];
        for (int j = 0; j < 4; ++j) s += (x[j] - C[i][j]) * (x[j] - C[i][j]);
        f -= 1 / s;
    }
    return f;
}

inline double hartmann6(const double *x) {
    static const double alpha[4] = {1.0, 1.2, 3.0, 3.2};
    static const double A[4][6] = {{10, 3, 17, 3.5, 1.7, 8},
                                   {0.05, 10, 17, 0.1, 8, 14},
                                   {3, 3.5, 1.7, 10, 17, 8},
                                   {17, 8, 0.05, 10, 0.1, 14}};
    static const double P[4][6] = {{0.1312, 0.1696, 0.5569, 0.0124, 0.8283, 0.5886},
                                   {0.2329, 0.4135, 0.8307, 0.3736, 0.1004, 0.9991},
                                   {0.2348, 0.1451, 0.3522, 0.2883, 0.3047, 0.6650},
                                   {0.4047, 0.8828, 0.8732, 0.5743, 0.1091, 0.0381}};
    double f = 0;
    for (int i = 0; i < 4; ++i) {
        double e = 0;
        for (int j = 0; j < 6; ++j) e += A[i][j] * (x[j] - P[i][j]) * (x[j] - P[i][j]);
        f -= alpha[i] * std::exp(-e);
    }
    return f;
}

// Shubert's function on [-10, 10]^2: 760 local minima, 18 of them global.
inline double shubert(const double *x) {
    double a = 0, b = 0;
    for (int i = 1; i <= 5; ++i) {
        a += i * std::cos((i + 1) * x[0] + i);
        b += i * std::cos((i + 1) * x[1] + i);
    }
    return a * b;
}

struct Problem {
    const char *name;
    double (*f)(const double *x);
    std::vector<double> lb, ub;
    double fmin;        // the known minimum
    int published;      // DIRECT's evaluations in Jones, Perttunen and Stuckman (1993)
};

inline double shekel5(const double *x) { return shekel(x, 5); }
inline double shekel7(const double *x) { return shekel(x, 7); }
inline double shekel10(const double *x) { return shekel(x, 10); }
inline double branin(const double *x) { return test_functions::branin(x); }
inline double goldstein_price(const double *x) { return test_functions::goldstein_price(x); }
inline double six_hump_camel(const double *x) { return test_functions::six_hump_camel(x); }
inline double hartmann3(const double *x) { return test_functions::hartmann3(x); }

inline std::vector<Problem> problems() {
    const std::vector<double> z4(4, 0), t4(4, 10), z3(3, 0), o3(3, 1), z6(6, 0), o6(6, 1);
    return {
        {"Shekel5", shekel5, z4, t4, -10.1531996790582, 155},
        {"Shekel7", shekel7, z4, t4, -10.4029405668187, 145},
        {"Shekel10", shekel10, z4, t4, -10.5364098166920, 145},
        {"Hartmann3", hartmann3, z3, o3, -3.86278214782076, 199},
        {"Hartmann6", hartmann6, z6, o6, -3.32236801141551, 571},
        {"Branin", branin, {-5, 0}, {10, 15}, 0.397887357729739, 195},
        {"GoldsteinPrice", goldstein_price, {-2, -2}, {2, 2}, 3, 191},
        {"SixHumpCamel", six_hump_camel, {-3, -2}, {3, 2}, -1.03162845348988, 285},
        {"Shubert", shubert, {-10, -10}, {10, 10}, -186.730908831024, 2967},
    };
}

}  // namespace dixon_szego

#endif  // ZEFRA_TESTS_DIXON_SZEGO_H
