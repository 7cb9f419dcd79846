// Unconstrained test functions in the objective's own signature, written with
// +, - and * only, so their values are the same on every build; shared by the
// tables that pin derivative-free runs.
#ifndef ZEFRA_TESTS_UNCONSTRAINED_FUNCTIONS_H
#define ZEFRA_TESTS_UNCONSTRAINED_FUNCTIONS_H

namespace zefra_test {

// Chained Rosenbrock function, minimum 0 at (1, ..., 1).
inline double rosenbrock(unsigned n, const double *x, double *, void *) {
    double f = 0;
    for (unsigned i = 0; i + 1 < n; ++i) {
        const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
        f += 100 * a * a + b * b;
    }
    return f;
}

// Powell's singular function (n = 4), minimum 0 at 0 with a singular Hessian.
inline double powell_singular(unsigned, const double *x, double *, void *) {
    const double a = x[0] + 10 * x[1], b = x[2] - x[3], c = x[1] - 2 * x[2], d = x[0] - x[3];
    return a * a + 5 * b * b + c * c * c * c + 10 * d * d * d * d;
}

}  // namespace zefra_test

#endif
