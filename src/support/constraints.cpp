// Counting, sizing and evaluating constraint records.
#include <zefra/support.h>

extern "C" {

// Sums the dimensions m, not the records: m of 1, 3 and 2 give 6.
unsigned zefra_count_constraints(unsigned p, const zefra_constraint *c) {
    unsigned count = 0;
    for (unsigned i = 0; i < p; ++i) count += c[i].m;
    return count;
}

// The same three records give 3; with p zero, c is not read and the result is 0.
unsigned zefra_max_constraint_dim(unsigned p, const zefra_constraint *c) {
    unsigned largest = 0;
    for (unsigned i = 0; i < p; ++i)
        if (c[i].m > largest) largest = c[i].m;
    return largest;
}

void zefra_eval_constraint(double *result, double *grad, const zefra_constraint *c, unsigned n,
                           const double *x) {
    // A non-null f takes precedence and writes only result[0]; otherwise mf must be callable, and
    // it receives c->m as its dimension.
    if (c->f)
        result[0] = c->f(n, x, grad, c->f_data);
    else
        c->mf(c->m, result, n, x, grad, c->f_data);
}

}  // extern "C"
