/* C-speed objectives for the tests of the low-level path. Each has the
   library's callback signature. */
#include <signal.h>

/* sum (x_i - 1)^2, the terms added in index order */
double shifted_sphere(unsigned n, const double *x, double *grad, void *data) {
    double s = 0;
    (void)data;
    for (unsigned i = 0; i < n; ++i) {
        double d = x[i] - 1;
        s += d * d;
        if (grad) grad[i] = 2 * d;
    }
    return s;
}

/* shifted_sphere that counts its calls in *(long *)data */
double counted_sphere(unsigned n, const double *x, double *grad, void *data) {
    ++*(long *)data;
    return shifted_sphere(n, x, grad, 0);
}

/* A flat objective that raises SIGINT (as Ctrl-C does) at its 5000th call,
   counting calls in *(long *)data. */
double interrupting(unsigned n, const double *x, double *grad, void *data) {
    long *calls = (long *)data;
    (void)x;
    if (++*calls == 5000) raise(SIGINT);
    if (grad)
        for (unsigned i = 0; i < n; ++i) grad[i] = 0;
    return 1.0;
}

/* The extended Rosenbrock function, sum 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2. */
double rosenbrock(unsigned n, const double *x, double *grad, void *data) {
    double s = 0;
    (void)data;
    if (grad)
        for (unsigned i = 0; i < n; ++i) grad[i] = 0;
    for (unsigned i = 0; i + 1 < n; ++i) {
        double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
        s += 100 * a * a + b * b;
        if (grad) {
            grad[i] += -400 * x[i] * a - 2 * b;
            grad[i + 1] += 200 * a;
        }
    }
    return s;
}
