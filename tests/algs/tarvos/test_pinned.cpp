// Deterministic runs of the seven limited-memory ids pinned to their
// evaluation counts and final values, on problems chosen so that each
// method constant decides part of the path: a step that lands above the
// line search's bisection threshold (f >= 1e20), line searches that run
// into the reduction limit, an ill-conditioned quadratic whose directions
// meet the angle test, bounds that block a step, and a first truncated
// Newton iteration whose CG loop ends at the forcing cap.
#include <gtest/gtest.h>
#include <zefra.h>
#include <zefra/algorithms.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Vec = std::vector<double>;

// One test function with its start and its box. The objective is a plain function pointer, so
// nothing can be captured; variants of a function are therefore made as template instances. x0
// must hold n values, and lb and ub are each either empty or n long, since run tests them
// separately.
struct Problem {
    const char *name;
    unsigned n;
    // The last argument is the user data. run registers null for it, so the objectives here leave
    // it unnamed. They write g without testing it, which suits the gradient-based ids pinned
    // below.
    double (*f)(unsigned, const double *, double *, void *);
    Vec x0, lb, ub;  // empty bounds: unbounded
};

double rosenbrock(unsigned n, const double *x, double *g, void *) {
    double f = 0;
    // The pair loop skips the last variable when n is odd; clearing g first leaves that component
    // at zero instead of unset.
    for (unsigned i = 0; i < n; ++i) g[i] = 0;
    for (unsigned i = 0; i + 1 < n; i += 2) {
        const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
        f += 100 * a * a + b * b;
        g[i] = -400 * x[i] * a - 2 * b;
        g[i + 1] = 200 * a;
    }
    return f;
}

// Σ x_i^8 / 8: the first full step along -g lands where f is far above
// 1e20, and from (30, -20) the line search needs more than ten reductions.
double octic(unsigned n, const double *x, double *g, void *) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) {
        // The powers are built by multiplication: x^8 is x4 * x4 and its derivative over 8 is x^7
        // = x4 * x2 * x. From (3, -2) the gradient is (2187, -128), so a full step reaches (-2184,
        // 126), where f is about 6e25.
        const double x2 = x[i] * x[i], x4 = x2 * x2;
        f += x4 * x4 / 8;
        g[i] = x4 * x2 * x[i];
    }
    return f;
}

// Σ 10^(i/2) (x_i - 1)^2 / 2 + a coupling term: condition number about 3e4.
double ill_quadratic(unsigned n, const double *x, double *g, void *) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) {
        // With n = 10 the curvature c grows from 1 at i = 0 to 10^4.5, about 31623, at i = 9. The
        // term vanishes at x_i = 1.
        const double c = std::pow(10.0, 0.5 * i), d = x[i] - 1;
        f += 0.5 * c * d * d;
        g[i] = c * d;
    }
    // The coupling pulls neighbours together and makes the Hessian tridiagonal. It is zero when
    // all variables are equal, so the minimum stays at all ones with value 0. This loop adds to g
    // and must come after the one above, which assigns it.
    for (unsigned i = 0; i + 1 < n; ++i) {
        const double d = x[i] - x[i + 1];
        f += 0.5 * d * d;
        g[i] += d;
        g[i + 1] -= d;
    }
    return f;
}

// Σ 10^i (x_i - 1)^2 / 2: condition number 1e9, where quasi-Newton
// directions come close to orthogonal to the gradient.
double steep_quadratic(unsigned n, const double *x, double *g, void *) {
    double f = 0;
    for (unsigned i = 0; i < n; ++i) {
        // For n = 10 the curvatures run from 1 to 1e9. There is no coupling, so the Hessian is
        // diagonal and the spread of scales is the whole difficulty.
        const double c = std::pow(10.0, i), d = x[i] - 1;
        f += 0.5 * c * d * d;
        g[i] = c * d;
    }
    return f;
}

// (x1² + a x2²) / 2 from (1, 0.1): the first CG step of the truncated Newton
// method leaves the squared residual at 0.754 (a = 9) or 0.535 (a = 4) of
// the gradient's, so the first iteration's CG loop stops there only when the
// forcing term (capped at 0.8, squared 0.64) allows it.
template <int a>
double two_quadratic(unsigned, const double *x, double *g, void *) {
    // At (1, 0.1) with a = 9 the gradient is (1, 0.9) and the exact step along -g is 1.81 / 8.29 =
    // 0.218. It leaves the residual (0.782, -0.869), and 1.365 / 1.81 gives the ratio 0.754. That
    // lies above 0.64 while the 0.535 of a = 4 lies below, so the two instances sit on either side
    // of the cap.
    g[0] = x[0];
    g[1] = a * x[1];
    return 0.5 * (x[0] * x[0] + a * x[1] * x[1]);
}

// Convex quadratics ½xᵀAx − bᵀx in the box [−0.5, 0.5]^5 whose runs meet a
// direction that pushes out of a bound just released (the step is blocked
// and the next direction is the gradient's).
struct BoxQuadratic {
    // A is stored by rows and is symmetric, with each off-diagonal entry written twice. The
    // symmetry matters: Ax - b is the gradient of the quadratic only when A equals its transpose,
    // so an entry must be changed in both places.
    double A[25], b[5];
};
const BoxQuadratic kBoxQuadratics[] = {
    {{8.3427097587119086, 1.3397801774501781, 0.76741852113938536, -6.5499981862238723,
      -6.6570480175190134, 1.3397801774501781, 9.7248848363524125, 6.7136483605768884,
      -2.5265551715891235, -6.6249825284036259, 0.76741852113938536, 6.7136483605768884,
      6.1025577898693069, -2.3795889098683292, -4.8838396081753839, -6.5499981862238723,
      -2.5265551715891235, -2.3795889098683292, 6.5088761510710027, 5.8965491722219854,
      -6.6570480175190134, -6.6249825284036259, -4.8838396081753839, 5.8965491722219854,
      9.0630839029840615},
     {2.779950938422572, 1.9514282084986534, 4.4845494137912869, -4.2215174054576661,
      -2.8993472995278848}},
    {{9.8860804612657986, 8.3098926588019442, 6.7753334061328978, 3.2378345631211611,
      -2.0331827491913059, 8.3098926588019442, 8.3225709770097094, 6.5594556710526817,
      4.4327036069118337, -2.0299126810160488, 6.7753334061328978, 6.5594556710526817,
      6.7031259700142654, 5.1332438451138218, -2.710444157926668, 3.2378345631211611,
      4.4327036069118337, 5.1332438451138218, 6.4897700201247748, -4.5187209992761241,
      -2.0331827491913059, -2.0299126810160488, -2.710444157926668, -4.5187209992761241,
      9.4940387354039775},
     {-1.0199377712537512, 4.6197879709174092, 3.9637845640306821, -2.449191072529894,
      3.2655792422963748}},
};

// k picks the matrix at compile time, because the function pointer in Problem carries no data: 0
// serves BlockedStepA and 1 serves BlockedStepB. n must be 5, as it is also the row length used to
// index the 25 entries of A.
template <int k>
double box_quadratic(unsigned n, const double *x, double *g, void *) {
    const BoxQuadratic &q = kBoxQuadratics[k];
    double f = 0;
    for (unsigned i = 0; i < n; ++i) {
        // s is component i of Ax. It serves both the gradient, s - b_i, and the value, x_i * (s /
        // 2 - b_i), so one pass over the matrix gives both.
        double s = 0;
        for (unsigned j = 0; j < n; ++j) s += q.A[i * n + j] * x[j];
        g[i] = s - q.b[i];
        f += 0.5 * x[i] * s - q.b[i] * x[i];
    }
    return f;
}

// 1 + 10^-i: every gradient component of the steep quadratic is 1.
Vec unit_gradient_start(unsigned n) {
    Vec v(n);
    // The index is converted before it is negated, since negating an unsigned value would wrap to
    // a huge positive exponent. For i = 9 the offset is 1e-9 and the curvature 1e9, so the product
    // is 1 up to the rounding of 1 + 1e-9, about 1e-7.
    for (unsigned i = 0; i < n; ++i) v[i] = 1 + std::pow(10.0, -static_cast<double>(i));
    return v;
}

// Indices 0, 2, 4 and so on get the value odd, and 1, 3, 5 get even: the names count positions
// from one. For instance alternating(4, -1.2, 1) is (-1.2, 1, -1.2, 1), the Rosenbrock start
// repeated for each pair.
Vec alternating(unsigned n, double odd, double even) {
    Vec v(n);
    for (unsigned i = 0; i < n; ++i) v[i] = i % 2 ? even : odd;
    return v;
}

// The pins refer to these entries by name, so their order is free but the names must be unique:
// the lookup takes the first match. Starts, bounds and coefficients all shape the path, and
// changing one calls for new pins for that problem.
const Problem kProblems[] = {
    {"Rosenbrock2", 2, rosenbrock, {-1.2, 1}, {}, {}},
    {"Rosenbrock20", 20, rosenbrock, alternating(20, -1.2, 1), {}, {}},
    {"Octic", 2, octic, {3, -2}, {}, {}},
    {"OcticFar", 2, octic, {30, -20}, {}, {}},
    {"IllQuadratic", 10, ill_quadratic, Vec(10, -1), {}, {}},
    {"SteepQuadratic", 10, steep_quadratic, unit_gradient_start(10), {}, {}},
    {"Quadratic9", 2, two_quadratic<9>, {1, 0.1}, {}, {}},
    {"Quadratic4", 2, two_quadratic<4>, {1, 0.1}, {}, {}},
    // The minimum (1, 1) lies outside the box: x0 stops at its upper bound
    // 0.5, x1 at 0.25 inside.
    {"BoxedRosenbrock", 2, rosenbrock, {-1.2, 1}, {-2, -2}, {0.5, 2}},
    {"BlockedStepA", 5, box_quadratic<0>,
     {0.16547884947526181, 0.29937532017845281, 0.13834185548889655, -0.46670100667414227,
      -0.21480713651173883},
     Vec(5, -0.5), Vec(5, 0.5)},
    {"BlockedStepB", 5, box_quadratic<1>,
     {0.33080441162097618, -0.49808608864725651, 0.068752030139825449, -0.31850907038117693,
      -0.46945807225882807},
     Vec(5, -0.5), Vec(5, 0.5)},
    {"BoxedRosenbrock20", 20, rosenbrock, alternating(20, -1.2, 1), Vec(20, -2),
     alternating(20, 0.5, 2)},
};

// One run and its expected outcome. The same id and problem may appear with different storage, as
// IllQuadratic does with 0 and 2, so all three fields together identify a run.
struct Pin {
    zefra_algorithm id;
    const char *problem;
    unsigned storage;  // 0: the default
    // A failure can be the pinned outcome too: several OcticFar runs are expected to give up in
    // the line search.
    zefra_result result;
    // This may exceed the evaluation limit: one SteepQuadratic run is pinned at 20001 with a limit
    // of 20000.
    int evals;
    // Some values can be checked by hand. The failed OcticFar runs return the value at the start,
    // 30^8 / 8 + 20^8 / 8 = 85212500000. BoxedRosenbrock ends at (0.5, 0.25) with (1 - 0.5)^2 =
    // 0.25, and its ten-pair form at 10 * 0.25 = 2.5.
    double f;
};

// Compares the text of the names and returns a reference into the static table, which stays valid
// for the whole program.
const Problem &problem(const std::string &name) {
    for (const Problem &p : kProblems)
        if (name == p.name) return p;
    // A misspelt name in a pin ends the test here with the name in the message, rather than
    // running some other problem.
    throw std::logic_error("no problem " + name);
}

// Performs one pinned run from a fresh optimizer, so no state carries over between pins. The final
// value is returned; the count and the result code go out through the pointers, which must not be
// null.
double run(const Pin &pin, int *evals, zefra_result *result) {
    const Problem &p = problem(pin.problem);
    zefra_opt o = zefra_create(pin.id, p.n);
    zefra_set_min_objective(o, p.f, nullptr);
    // An empty vector has no n values to read, so the setter is called only when there are bounds
    // and the optimizer's own defaults stay otherwise.
    if (!p.lb.empty()) zefra_set_lower_bounds(o, p.lb.data());
    if (!p.ub.empty()) zefra_set_upper_bounds(o, p.ub.data());
    zefra_set_vector_storage(o, pin.storage);
    // Both limits are part of what is pinned: the tolerance decides which runs end with
    // XTOL_REACHED, and the evaluation limit cuts off the one-pair SteepQuadratic runs. Changing
    // either moves the figures.
    zefra_set_xtol_rel(o, 1e-10);
    zefra_set_maxeval(o, 20000);
    // The optimizer overwrites x with its result, so it works on a copy; the table entry is the
    // start of several other pins.
    Vec x = p.x0;
    double f = 0;
    *result = zefra_optimize(o, x.data(), &f);
    *evals = zefra_get_numevals(o);
    // The evaluation count belongs to the optimizer and has to be read before this.
    zefra_destroy(o);
    return f;
}

// Pinned from runs of this implementation (xtol_rel 1e-10, maxeval 20000).
const Pin kPins[] = {
    {ZEFRA_LD_LBFGS, "Rosenbrock2", 0, ZEFRA_SUCCESS, 56, 7.3572722689780245e-23},
    {ZEFRA_LD_VAR1, "Rosenbrock2", 0, ZEFRA_SUCCESS, 53, 1.3913231075909909e-18},
    {ZEFRA_LD_VAR2, "Rosenbrock2", 0, ZEFRA_SUCCESS, 53, 1.3913231075909909e-18},
    {ZEFRA_LD_TNEWTON, "Rosenbrock2", 0, ZEFRA_SUCCESS, 182, 1.0088347686418909e-26},
    {ZEFRA_LD_TNEWTON_RESTART, "Rosenbrock2", 0, ZEFRA_SUCCESS, 89, 1.870921769511696e-20},
    {ZEFRA_LD_TNEWTON_PRECOND, "Rosenbrock2", 0, ZEFRA_SUCCESS, 234, 8.3465921114974917e-27},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "Rosenbrock2", 0, ZEFRA_SUCCESS, 74, 1.6479008487227479e-24},
    {ZEFRA_LD_LBFGS, "Rosenbrock20", 3, ZEFRA_SUCCESS, 50, 1.5862258044629779e-21},
    {ZEFRA_LD_VAR1, "Rosenbrock20", 3, ZEFRA_SUCCESS, 65, 1.2138445011036775e-19},
    {ZEFRA_LD_VAR2, "Rosenbrock20", 3, ZEFRA_SUCCESS, 68, 2.0921923401138937e-18},
    {ZEFRA_LD_TNEWTON_PRECOND, "Rosenbrock20", 3, ZEFRA_SUCCESS, 234, 1.9037432314278949e-25},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "Rosenbrock20", 3, ZEFRA_SUCCESS, 70, 9.562048342407381e-19},
    {ZEFRA_LD_LBFGS, "Octic", 0, ZEFRA_SUCCESS, 43, 1.069791713833379e-10},
    {ZEFRA_LD_VAR1, "Octic", 0, ZEFRA_SUCCESS, 43, 1.1074183219672006e-10},
    {ZEFRA_LD_VAR2, "Octic", 0, ZEFRA_SUCCESS, 43, 1.1074183219672006e-10},
    {ZEFRA_LD_TNEWTON, "Octic", 0, ZEFRA_SUCCESS, 49, 1.7827751698140776e-10},
    {ZEFRA_LD_TNEWTON_RESTART, "Octic", 0, ZEFRA_SUCCESS, 58, 9.4319314697583895e-11},
    {ZEFRA_LD_TNEWTON_PRECOND, "Octic", 0, ZEFRA_SUCCESS, 51, 4.616202580779816e-11},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "Octic", 0, ZEFRA_SUCCESS, 58, 8.593865158741791e-11},
    {ZEFRA_LD_LBFGS, "OcticFar", 0, ZEFRA_FAILURE, 12, 85212500000},
    {ZEFRA_LD_VAR1, "OcticFar", 0, ZEFRA_FAILURE, 12, 85212500000},
    {ZEFRA_LD_VAR2, "OcticFar", 0, ZEFRA_FAILURE, 12, 85212500000},
    {ZEFRA_LD_TNEWTON, "OcticFar", 0, ZEFRA_SUCCESS, 79, 1.6499917536443142e-10},
    {ZEFRA_LD_TNEWTON_RESTART, "OcticFar", 0, ZEFRA_FAILURE, 12, 85212500000},
    {ZEFRA_LD_TNEWTON_PRECOND, "OcticFar", 0, ZEFRA_SUCCESS, 79, 1.4663744267304846e-10},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "OcticFar", 0, ZEFRA_FAILURE, 12, 85212500000},
    {ZEFRA_LD_LBFGS, "IllQuadratic", 0, ZEFRA_SUCCESS, 48, 4.1848999366677186e-21},
    {ZEFRA_LD_VAR1, "IllQuadratic", 0, ZEFRA_SUCCESS, 94, 6.0408715276243765e-21},
    {ZEFRA_LD_VAR2, "IllQuadratic", 0, ZEFRA_SUCCESS, 94, 6.0408715276243765e-21},
    {ZEFRA_LD_TNEWTON, "IllQuadratic", 0, ZEFRA_SUCCESS, 261, 5.0218967084597864e-19},
    {ZEFRA_LD_TNEWTON_RESTART, "IllQuadratic", 0, ZEFRA_SUCCESS, 251, 2.9524406720249059e-18},
    {ZEFRA_LD_TNEWTON_PRECOND, "IllQuadratic", 0, ZEFRA_SUCCESS, 31, 4.0080513574268587e-26},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "IllQuadratic", 0, ZEFRA_SUCCESS, 33, 1.6931033780206994e-25},
    {ZEFRA_LD_LBFGS, "IllQuadratic", 2, ZEFRA_XTOL_REACHED, 1227, 1.0318064135219481e-13},
    {ZEFRA_LD_VAR1, "IllQuadratic", 2, ZEFRA_XTOL_REACHED, 1328, 6.5049421549815725e-14},
    {ZEFRA_LD_VAR2, "IllQuadratic", 2, ZEFRA_XTOL_REACHED, 1426, 2.1520772465875664e-13},
    {ZEFRA_LD_TNEWTON_PRECOND, "IllQuadratic", 2, ZEFRA_SUCCESS, 63, 1.6398276458310923e-19},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "IllQuadratic", 2, ZEFRA_SUCCESS, 62, 2.6591618718184632e-22},
    {ZEFRA_LD_LBFGS, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 29, 0.25},
    {ZEFRA_LD_VAR1, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 31, 0.25},
    {ZEFRA_LD_VAR2, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 31, 0.25},
    {ZEFRA_LD_TNEWTON, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 145, 0.25},
    {ZEFRA_LD_TNEWTON_RESTART, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 67, 0.25},
    {ZEFRA_LD_TNEWTON_PRECOND, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 262, 0.25},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "BoxedRosenbrock", 0, ZEFRA_SUCCESS, 38, 0.25},
    {ZEFRA_LD_LBFGS, "BoxedRosenbrock20", 2, ZEFRA_SUCCESS, 17, 2.5},
    {ZEFRA_LD_VAR1, "BoxedRosenbrock20", 2, ZEFRA_SUCCESS, 33, 2.5},
    {ZEFRA_LD_VAR2, "BoxedRosenbrock20", 2, ZEFRA_SUCCESS, 32, 2.5},
    {ZEFRA_LD_TNEWTON_PRECOND, "BoxedRosenbrock20", 2, ZEFRA_SUCCESS, 262, 2.5},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "BoxedRosenbrock20", 2, ZEFRA_SUCCESS, 43, 2.5},
    {ZEFRA_LD_LBFGS, "SteepQuadratic", 0, ZEFRA_SUCCESS, 60, 1.2699113050829376e-24},
    {ZEFRA_LD_VAR1, "SteepQuadratic", 0, ZEFRA_XTOL_REACHED, 169, 1.9049147774446079e-18},
    {ZEFRA_LD_VAR2, "SteepQuadratic", 0, ZEFRA_XTOL_REACHED, 169, 1.9049147774446079e-18},
    {ZEFRA_LD_TNEWTON, "SteepQuadratic", 0, ZEFRA_SUCCESS, 17963, 1.8740884708864398e-25},
    {ZEFRA_LD_TNEWTON_RESTART, "SteepQuadratic", 0, ZEFRA_SUCCESS, 1886, 5.7838766053151391e-19},
    {ZEFRA_LD_TNEWTON_PRECOND, "SteepQuadratic", 0, ZEFRA_SUCCESS, 83, 0},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "SteepQuadratic", 0, ZEFRA_SUCCESS, 74, 4.1600086798764294e-29},
    {ZEFRA_LD_LBFGS, "SteepQuadratic", 1, ZEFRA_MAXEVAL_REACHED, 20001, 0.18898683999359758},
    {ZEFRA_LD_VAR1, "SteepQuadratic", 1, ZEFRA_MAXEVAL_REACHED, 20000, 0.43360417881414609},
    {ZEFRA_LD_VAR2, "SteepQuadratic", 1, ZEFRA_MAXEVAL_REACHED, 20000, 0.41059935898164507},
    {ZEFRA_LD_TNEWTON_PRECOND, "SteepQuadratic", 1, ZEFRA_XTOL_REACHED, 704, 3.2399726325130552e-17},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "SteepQuadratic", 1, ZEFRA_SUCCESS, 1610, 9.7029891342184452e-29},
    {ZEFRA_LD_LBFGS, "Quadratic9", 0, ZEFRA_SUCCESS, 5, 8.6666847497425613e-34},
    {ZEFRA_LD_VAR1, "Quadratic9", 0, ZEFRA_SUCCESS, 5, 1.7111887555880591e-31},
    {ZEFRA_LD_VAR2, "Quadratic9", 0, ZEFRA_SUCCESS, 5, 1.7111887555880591e-31},
    {ZEFRA_LD_TNEWTON, "Quadratic9", 0, ZEFRA_SUCCESS, 4, 6.2362210894710744e-19},
    {ZEFRA_LD_TNEWTON_RESTART, "Quadratic9", 0, ZEFRA_SUCCESS, 6, 4.8502550399723918e-19},
    {ZEFRA_LD_TNEWTON_PRECOND, "Quadratic9", 0, ZEFRA_SUCCESS, 4, 6.2362210894710744e-19},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "Quadratic9", 0, ZEFRA_SUCCESS, 5, 3.6122605692443179e-19},
    {ZEFRA_LD_LBFGS, "Quadratic4", 0, ZEFRA_SUCCESS, 8, 2.4432985112262748e-22},
    {ZEFRA_LD_VAR1, "Quadratic4", 0, ZEFRA_SUCCESS, 8, 2.2494956406415955e-17},
    {ZEFRA_LD_VAR2, "Quadratic4", 0, ZEFRA_SUCCESS, 8, 2.2494956406415955e-17},
    {ZEFRA_LD_TNEWTON, "Quadratic4", 0, ZEFRA_SUCCESS, 8, 2.6341661703996846e-22},
    {ZEFRA_LD_TNEWTON_RESTART, "Quadratic4", 0, ZEFRA_SUCCESS, 4, 5.7134183386764105e-20},
    {ZEFRA_LD_TNEWTON_PRECOND, "Quadratic4", 0, ZEFRA_SUCCESS, 5, 9.7339889358232826e-21},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "Quadratic4", 0, ZEFRA_SUCCESS, 6, 4.8737917289466082e-23},
    {ZEFRA_LD_LBFGS, "BlockedStepA", 0, ZEFRA_SUCCESS, 16, -2.6572183808044336},
    {ZEFRA_LD_VAR1, "BlockedStepA", 0, ZEFRA_SUCCESS, 17, -2.6572183808044336},
    {ZEFRA_LD_VAR2, "BlockedStepA", 0, ZEFRA_SUCCESS, 17, -2.6572183808044336},
    {ZEFRA_LD_TNEWTON, "BlockedStepA", 0, ZEFRA_SUCCESS, 21, -2.6572183808044336},
    {ZEFRA_LD_TNEWTON_RESTART, "BlockedStepA", 0, ZEFRA_SUCCESS, 18, -2.6572183808044336},
    {ZEFRA_LD_TNEWTON_PRECOND, "BlockedStepA", 0, ZEFRA_SUCCESS, 19, -2.6572183808044341},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "BlockedStepA", 0, ZEFRA_SUCCESS, 15, -2.6572183808044341},
    {ZEFRA_LD_LBFGS, "BlockedStepB", 0, ZEFRA_SUCCESS, 7, -6.1079007081597387},
    {ZEFRA_LD_VAR1, "BlockedStepB", 0, ZEFRA_SUCCESS, 8, -6.1079007081597396},
    {ZEFRA_LD_VAR2, "BlockedStepB", 0, ZEFRA_SUCCESS, 8, -6.1079007081597396},
    {ZEFRA_LD_TNEWTON, "BlockedStepB", 0, ZEFRA_SUCCESS, 26, -6.1079007081597396},
    {ZEFRA_LD_TNEWTON_RESTART, "BlockedStepB", 0, ZEFRA_SUCCESS, 7, -6.1079007081597396},
    {ZEFRA_LD_TNEWTON_PRECOND, "BlockedStepB", 0, ZEFRA_SUCCESS, 26, -6.1079007081597396},
    {ZEFRA_LD_TNEWTON_PRECOND_RESTART, "BlockedStepB", 0, ZEFRA_SUCCESS, 7, -6.1079007081597396},
};

// All pins run in one test with non-fatal checks, so a change in a method shows every figure it
// moves at once.
TEST(TarvosPinned, EvaluationCountsAndFinalValues) {
    for (const Pin &pin : kPins) {
        // The trace names the run in each failure message, with the storage because id and problem
        // alone can be ambiguous.
        SCOPED_TRACE(std::string(zefra_algorithm_to_string(pin.id)) + " on " + pin.problem +
                     " storage " + std::to_string(pin.storage));
        int evals = 0;
        zefra_result result = ZEFRA_FAILURE;
        const double f = run(pin, &evals, &result);
        // The code and the count are compared exactly: they are integers, and a changed path
        // usually shows in the count first.
        EXPECT_EQ(result, pin.result);
        EXPECT_EQ(evals, pin.evals);
        // The tolerance is relative for large values and absolute near zero: about 0.085 for
        // 85212500000, 3.5e-12 for 2.5 and 1e-12 for a pin such as 7e-23. For minima at zero the
        // check therefore only asks that f is tiny, and the count pins the path.
        EXPECT_NEAR(f, pin.f, 1e-12 * (1 + std::fabs(pin.f)));
    }
}

}  // namespace
