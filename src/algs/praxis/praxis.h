// Internal pieces of the principal-axis method: the singular value
// decomposition that rebuilds the search directions and the sort of the
// new axes by their curvature estimates.
#ifndef ZEFRA_ALGS_PRAXIS_H
#define ZEFRA_ALGS_PRAXIS_H

namespace zefra_praxis {

// Singular value decomposition of the n x n column-major matrix a: q receives
// the n singular values and a is overwritten by the orthogonal matrix of right
// singular vectors (one per column). Householder sums below tol count as zero;
// machep scales the convergence test. e is scratch of n doubles.
void praxis_svd(int n, double tol, double machep, double *a, double *q, double *e);

// Selection sort of d into descending order, moving the columns of the n x n
// column-major matrix v with their entries (ties keep the earlier column first).
void praxis_sort_axes(int n, double *d, double *v);

}  // namespace zefra_praxis

#endif  // ZEFRA_ALGS_PRAXIS_H
