// Internal pieces of SLSQP: the SQP iteration in reverse communication and
// the constrained linear least-squares solver of its quadratic subproblem.
//
// Matrices are column-major with explicit leading dimensions; a row of C, E
// or G is one constraint or residual. Positions and pivots are zero-based.
// The least-squares routines allocate nothing: they work in the caller's
// arrays w (doubles) and jw (ints) and return a status code:
//   1 success, 2 wrong dimensions, 3 iteration limit of the non-negative
//   least-squares solver, 4 incompatible inequality constraints, 5 singular
//   objective factor, 6 rank-deficient equality matrix, 7 rank deficiency in
//   the rank-revealing least-squares solve.
#ifndef ZEFRA_ALGS_SLSQP_H
#define ZEFRA_ALGS_SLSQP_H

#include <cstddef>

namespace slsqp_detail {

// Machine precision as the solver has always used it (a literal, slightly
// above 2^-52).
constexpr double kEpmach = 2.22e-16;
// Rank tolerance sqrt(kEpmach).
constexpr double kRankTolerance = 1.489966442575134e-8;

// Status codes of the subproblem solver and of the SQP iteration.
enum Mode : int {
    kModeConverged = 0,          // iteration: converged
    kModeOk = 1,                 // least squares: success; iteration: evaluate f, c (no gradients)
    kModeBadDimensions = 2,      // more equality rows than variables, or an empty problem
    kModeNnlsIterations = 3,     // the non-negative least-squares solver hit its iteration limit
    kModeIncompatible = 4,       // the (linearized) inequality constraints are incompatible
    kModeSingularObjective = 5,  // the objective's triangular factor is singular
    kModeSingularEquality = 6,   // the equality matrix is not of full rank
    kModeRankDeficient = 7,      // rank deficiency in the rank-revealing solve
    kModeNoDescent = 8,          // iteration: no descent direction after the resets
    kModeIterationLimit = 9,     // iteration: iteration limit (never set by the entry)
    kModeEvaluateAll = -2,       // iteration: evaluate f, g, c and A at the new x
    kModeGradients = -1,         // iteration: gradients needed at the accepted x
};

// Householder transformation (Lawson and Hanson). Mode 1 constructs the
// transformation that zeroes u[l1..m-1] against the pivot u[lpivot] (the
// entries are u[j*iue]) and applies it; mode 2 applies one constructed
// before (up holds its extra scalar). It is applied to ncv vectors: vector
// v has its entries at c[v*icv + i*ice].
void slsqp_householder(int mode, int lpivot, int l1, int m, double *u, int iue, double &up,
                       double *c, int ice, int icv, int ncv);

// Replaces the packed factors L·D·Lᵀ (unit lower triangular L stored column
// by column with D in the diagonal places) by those of L·D·Lᵀ + sigma·z·zᵀ.
// z is overwritten; w (n entries) is scratch for a negative sigma.
void slsqp_ldl_rank1(int n, double *L, double *z, double sigma, double *w);

// Non-negative least squares (Lawson and Hanson): minimizes ‖A·x − b‖ subject
// to x ≥ 0 for the m × n matrix A (leading dimension mda). A and b are
// overwritten; wdual (n) receives the dual vector, z (m) is scratch and index
// (n) the final partition (positive set first). Gives up with mode 3 after
// 3·n solves of its inner loop.
int slsqp_nonneg_lsq(double *A, int mda, int m, int n, double *b, double *x, double &rnorm,
                     double *wdual, double *z, int *index);

// Least squares with column pivoting: the pseudo-rank krank counts the
// leading diagonal entries of the triangular factor above tau. Each of the
// nb right sides (columns of B, leading dimension mdb, at least max(m, n)
// rows) is replaced by its minimal-length solution; rnorm (nb) receives the
// residual norms; h, g (n each) and ip (min(m, n)) are scratch.
void slsqp_rank_lsq(double *A, int mda, int m, int n, double *B, int mdb, int nb, double tau,
                    int &krank, double *rnorm, double *h, double *g, int *ip);

// Least-distance programming: minimizes ½·xᵀx subject to G·x ≥ h for the
// mg × n matrix G. w needs (n+1)·(mg+2) + 2·mg doubles and receives the mg
// multipliers first; jw needs mg ints.
int slsqp_least_distance(const double *G, int lg, int mg, int n, const double *h, double *x,
                         double &xnorm, double *w, int *jw);

// Minimizes ‖E·x − f‖ subject to G·x ≥ h, with me ≥ n. E, f, G and h are
// overwritten; w is the work space of slsqp_least_distance and receives the
// mg multipliers first.
int slsqp_ineq_lsq(double *E, double *f, double *G, double *h, int le, int me, int lg, int mg,
                   int n, double *x, double &xnorm, double *w, int *jw);

// Doubles of work space slsqp_eq_lsq needs.
std::size_t slsqp_eq_lsq_work_size(int mc, int me, int mg, int n);

// Minimizes ‖E·x − f‖ subject to C·x = d and G·x ≥ h (C is mc × n, E me × n,
// G mg × n). All matrices and vectors are overwritten; w receives the mc
// equality multipliers followed by the mg inequality multipliers; jw needs
// max(mg, n) ints.
int slsqp_eq_lsq(double *C, double *d, double *E, double *f, double *G, double *h, int lc, int mc,
                 int le, int me, int lg, int mg, int n, double *x, double &xnorm, double *w,
                 int *jw);

// Doubles of work space slsqp_qp_subproblem needs for nv variables.
std::size_t slsqp_qp_work_size(int m, int meq, int nv);

// The quadratic subproblem of one SQP iteration: finds the step s (nv
// entries) minimizing ½·sᵀB·s + gᵀs with B = L·D·Lᵀ packed in L (nl
// entries), subject to A_j·s + c_j = 0 (j < meq), A_j·s + c_j ≥ 0 (meq ≤ j
// < m) and xl ≤ s ≤ xu. A has leading dimension la. When nl is not
// nv·(nv+1)/2 + 1 the last variable is the relaxation variable, whose model
// weight is the extra last entry of L. y receives m + 2·nr multipliers
// (constraints, lower bounds, upper bounds; nr variables without the
// relaxation variable).
int slsqp_qp_subproblem(int m, int meq, int nv, int nl, int la, const double *L, const double *g,
                        const double *A, const double *c, const double *xl, const double *xu,
                        double *s, double *y, double *w, int *jw);

// The memory of the SQP iteration between its calls: views into the work
// array and the scalars of the line search.
struct SqpState {
    double *L = nullptr;   // packed factors of the Lagrangian Hessian, plus the relaxation weight
    double *r = nullptr;   // multipliers of the last subproblem (la + 2·n)
    double *x0 = nullptr;  // point at the start of the line search (n)
    double *mu = nullptr;  // L1 penalty weights of the merit function (la)
    double *s = nullptr;   // search step (n + 1)
    double *u = nullptr;   // step lower bounds, later the change of the Lagrangian gradient (n + 1)
    double *v = nullptr;   // step upper bounds, later the Lagrangian gradient and B·s (n + 1)
    double *w = nullptr;   // work space of the subproblem solver
    int *jw = nullptr;     // int work space of the subproblem solver
    double acc = 0;        // requested accuracy (0: the caller decides when to stop)
    double f0 = 0;         // objective at x0
    double t0 = 0;         // merit value at x0
    double h3 = 0;         // directional derivative of the merit function along s
    double h4 = 1;         // 1 − the relaxation variable of the last subproblem
    double alpha = 1;      // step factor of the current trial
    int line = 0;          // trials of the current line search
    int iter = 0;          // SQP iterations
    int ireset = 0;        // resets of the Hessian approximation
    int incons = 0;        // relaxations of the current subproblem
    int nonfinite_trials = 0;  // consecutive trials of this line search with a non-finite merit
};

// Doubles of work array the iteration needs (views and subproblem space) for
// n variables, m constraint rows of which meq are equalities.
std::size_t slsqp_work_size(int m, int meq, int n);
// Ints of work array the iteration needs.
std::size_t slsqp_int_work_size(int m, int meq, int n);
// Lays the views of st out over w (slsqp_work_size doubles) and jw.
void slsqp_bind_state(SqpState &st, int m, int meq, int n, double *w, int *jw);

// One step of the SQP iteration in reverse communication. On entry x, f, the
// constraint values c (equalities first, inequalities as c ≥ 0), the
// gradient g (n + 1 entries) and the Jacobian A (la × (n + 1)) describe the
// point requested by the previous call, whose returned mode is passed back
// (0 on the first call). Returns the next request or a final status (see
// Mode). A's last column and g[n] are overwritten when the subproblem is
// relaxed.
int slsqp_iterate(int m, int meq, int la, int n, double *x, const double *xl, const double *xu,
                  double f, const double *c, double *g, double *A, int mode, SqpState &st);

}  // namespace slsqp_detail

#endif  // ZEFRA_ALGS_SLSQP_H
