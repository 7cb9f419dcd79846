// drive_native.cpp - runs Zefra's algorithms, dlib and GSL on the shared test
// set (bench/problems) and prints one JSON object per run on stdout.
//
//   drive_native list                                   solver names and classes
//   drive_native run SOLVER PROBLEM [budget [seed]]     one run on the test set
//   drive_native scale SOLVER N maxeval maxtime [box]   one run of the scaling problem
//
// Solver names: zefra:<short name> (zefra:LD_LBFGS), dlib:bobyqa, dlib:lbfgs,
// gsl:nmsimplex2, gsl:bfgs2, alglib:lbfgs. A Zefra name may carry settings
// after '@': zefra:LD_LBFGS@vector_storage=10, zefra:LD_MMA@dual_algorithm=11
// (vector_storage and population call their setters, any other name sets that
// named parameter). ZEFRA_COMPARE_INITIAL_STEP=h gives Zefra's derivative-free
// methods the initial step h in every coordinate.
//
// With "box", the scaling problem (extended Rosenbrock) is solved in the box
// -2 <= x <= 0.5 on the odd coordinates, -2 <= x <= 2 on the even ones (the
// BOX_Rosenbrock box), where the minimum lies on the bounds. The seed
// (default 1) goes to zefra_srand before each run.
#include <zefra.h>

#include "../problems/problems.h"

#include <dlib/optimization.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multimin.h>
#include <libalglib/optimization.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Defaults describe a run with nothing to report: NaN and an empty x both end as null in emit's
// output. An exception from dlib or ALGLIB shows in result and message, while status stays "ok".
struct Run {
    std::string status = "ok";  // ok, unsupported, not_built, error
    std::string result;          // the library's own result or stop reason
    std::string message;
    double final_f = NAN;
    std::vector<double> x;
    long iterations = -1;  // SQP subproblems solved (SLSQP only), else -1
};

// How a run is set up: the budget, the tolerances, the bounds and the seed.
struct Setup {
    // Constraint indices 0 to mi-1 are the inequalities and mi to mi+me-1 the equalities;
    // run_zefra relies on this order.
    int mi = 0, me = 0;
    bool bounds = false;
    int budget = 0;
    // A maxtime of 0 means no time limit. The scaling mode leaves xtol at 0.
    double maxtime = 0, xtol = 0;
    unsigned seed = 1;
    // Borrowed from main, so the arrays must outlive the dispatch call. Set both or neither, since
    // the runners test lb alone before copying both.
    const double *lb = nullptr, *ub = nullptr;  // the driver's own box (scaling), else the problem's
};

// ---------------------------------------------------------------------------
// Zefra
// ---------------------------------------------------------------------------

double zf_obj(unsigned, const double *x, double *g, void *d) {
    return zp_f(static_cast<zp_inst *>(d), x, g);
}

// SLSQP evaluates the first trial point of each line search with its gradient
// and, when a later trial is accepted, evaluates that point once more for its
// gradient. So each gradient request at a point other than the last one
// evaluated starts a line search: one per SQP iteration (after the start).
struct IterationCounter {
    // The vector last starts as NaN, which compares unequal to everything, so the first gradient
    // request is counted too. run_zefra subtracts that one again.
    zp_inst *S;
    std::vector<double> last;
    long new_gradient_points = 0;
};
// Example: the start with gradient counts 1, a trial A with gradient counts 2, a trial B without
// gradient changes last but not the count, and B again with gradient equals last and is not
// counted. The result is 2 - 1 = 1 iteration.
double zf_obj_counting(unsigned n, const double *x, double *g, void *d) {
    auto *c = static_cast<IterationCounter *>(d);
    if (g && !std::equal(x, x + n, c->last.begin())) ++c->new_gradient_points;
    // Must follow the comparison above, and must also run for calls without a gradient, or a
    // re-evaluation of an accepted trial would look like a new point.
    c->last.assign(x, x + n);
    return zp_f(c->S, x, g);
}

// "name=value@name=value" after the algorithm's name.
bool apply_settings(zefra_opt opt, const std::string &settings) {
    std::size_t pos = 0;
    while (pos < settings.size()) {
        std::size_t end = settings.find('@', pos);
        if (end == std::string::npos) end = settings.size();
        const std::string item = settings.substr(pos, end - pos);
        // After the last item pos is size + 1, which ends the loop. With "a=1@b=2" the items are
        // cut at 0 to 3 and 4 to 7.
        pos = end + 1;
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        const std::string name = item.substr(0, eq);
        // Values are read as double for every setting; the two setters below take the truncated
        // unsigned value, so 10.9 becomes 10.
        const double value = std::atof(item.c_str() + eq + 1);
        zefra_result r;
        if (name == "vector_storage")
            r = zefra_set_vector_storage(opt, static_cast<unsigned>(value));
        else if (name == "population")
            r = zefra_set_population(opt, static_cast<unsigned>(value));
        else
            r = zefra_set_param(opt, name.c_str(), value);
        if (r < 0) return false;
    }
    return true;
}
// The data pointer of one constraint. The optimizer is given its address, so it has to stay in
// place until the run is over.
struct ConRef {
    zp_inst *S;
    int i;
};
double zf_con(unsigned, const double *x, double *g, void *d) {
    auto *c = static_cast<ConRef *>(d);
    return zp_c(c->S, c->i, x, g);
}

// Screens out combinations before an optimizer is created, so that they are reported as
// "unsupported" and not as a failed run. For example, LD_MMA passes with mi = 2, me = 0 but not
// with me = 1, and LN_SBPLX fails with either kind of constraint.
bool zefra_supports(zefra_algorithm a, bool bounds, int mi, int me) {
    const char *s = zefra_algorithm_to_string(a);
    // A std::string must not be built from a null pointer, hence the fallback to an empty name.
    const std::string name = s ? s : "";
    if (a == ZEFRA_LN_NEWUOA && bounds) return false;
    if ((a == ZEFRA_LD_MMA || a == ZEFRA_LD_CCSAQ) && me > 0) return false;
    // The augmented Lagrangian ids are matched by name, so any id whose name contains AUGLAG
    // counts as able to take constraints.
    const bool constrained = a == ZEFRA_LN_COBYLA || a == ZEFRA_LD_SLSQP || a == ZEFRA_LD_MMA ||
                             a == ZEFRA_LD_CCSAQ || name.find("AUGLAG") != std::string::npos;
    if ((mi || me) && !constrained) return false;
    return true;
}

// Sets up one optimizer, runs it and copies everything needed into the Run before the optimizer is
// destroyed. The locals counter and refs are handed over by address, so they must live until
// zefra_optimize has returned.
Run run_zefra(zefra_algorithm a, const std::string &settings, zp_inst *S, const Setup &u) {
    Run r;
    const int n = zp_dim(S);
    const int mi = u.mi, me = u.me;
    const bool bounds = u.bounds;
    if (!zefra_supports(a, bounds, mi, me)) {
        r.status = "unsupported";
        return r;
    }
    zefra_opt opt = zefra_create(a, n);
    if (!opt) {
        r.status = "not_built";
        return r;
    }
    std::vector<double> x(n), lb(n), ub(n);
    zp_start(S, x.data());
    zp_lower(S, lb.data());
    zp_upper(S, ub.data());
    // The driver's box replaces the values just read from the problem. Whether any bounds are
    // passed on is still decided by u.bounds below.
    if (u.lb) {
        lb.assign(u.lb, u.lb + n);
        ub.assign(u.ub, u.ub + n);
    }
    const bool count_iterations = a == ZEFRA_LD_SLSQP;
    IterationCounter counter{S, std::vector<double>(n, NAN), 0};
    if (count_iterations)
        zefra_set_min_objective(opt, zf_obj_counting, &counter);
    else
        zefra_set_min_objective(opt, zf_obj, S);
    // The optimizer exists by now, so this early return has to destroy it itself.
    if (!apply_settings(opt, settings)) {
        zefra_destroy(opt);
        r.status = "error";
        r.message = "bad setting " + settings;
        return r;
    }
    if (bounds) {
        zefra_set_lower_bounds(opt, lb.data());
        zefra_set_upper_bounds(opt, ub.data());
    }
    // Sized once, before any address is taken: growing the vector inside the loop would move the
    // elements and leave the earlier constraints with dangling pointers.
    std::vector<ConRef> refs(mi + me);
    for (int i = 0; i < mi + me; ++i) {
        refs[i] = {S, i};
        if (i < mi)
            zefra_add_inequality_constraint(opt, zf_con, &refs[i], 1e-8);
        else
            zefra_add_equality_constraint(opt, zf_con, &refs[i], 1e-8);
    }
    zefra_set_xtol_rel(opt, u.xtol);
    zefra_set_maxeval(opt, u.budget);
    // For experiments: one initial step for every coordinate (SciPy's COBYLA uses 1).
    if (const char *step = std::getenv("ZEFRA_COMPARE_INITIAL_STEP")) zefra_set_initial_step1(opt, std::atof(step));
    if (u.maxtime > 0) zefra_set_maxtime(opt, u.maxtime);
    double f = NAN;
    // Seeding here, on every call, restarts the random sequence, so the warm-up in main does not
    // shift the numbers a measured run draws.
    zefra_srand(u.seed);
    zefra_result res = zefra_optimize(opt, x.data(), &f);
    const char *rs = zefra_result_to_string(res);
    r.result = rs ? rs : "?";
    // The text is copied into r.message while opt still exists.
    const char *msg = zefra_get_errmsg(opt);
    if (msg) r.message = msg;
    // Invalid arguments with no evaluation made means the run was refused before it started. A
    // message from the library marks it as an error; without one it is reported as not built.
    if (res == ZEFRA_INVALID_ARGS && zp_nevals(S) == 0) r.status = msg ? "error" : "not_built";
    r.final_f = f;
    r.x = x;
    // The counter includes the start, hence the -1. The floor of 0 keeps a run without gradient
    // requests from yielding -1, which emit takes as "not applicable" and leaves out.
    if (count_iterations) r.iterations = std::max(0L, counter.new_gradient_points - 1);
    zefra_destroy(opt);
    return r;
}

// ---------------------------------------------------------------------------
// dlib
// ---------------------------------------------------------------------------

typedef dlib::matrix<double, 0, 1> colvec;

// Gradient at the point of the last value when the solver asks for both at the
// same point (one evaluation), else a new counted evaluation.
struct DlibFun {
    // The member last is mutable because the call operator is const, yet it has to record the
    // point for DlibDer.
    zp_inst *S;
    int n;
    mutable std::vector<double> last;
    double operator()(const colvec &x) const {
        last.assign(x.begin(), x.end());
        return zp_f(S, last.data(), nullptr);
    }
};
// Points at the DlibFun in run_dlib, so both functors share one last point. The value calls must
// go through that same object for the comparison below to find it.
struct DlibDer {
    const DlibFun *f;
    colvec operator()(const colvec &x) const {
        std::vector<double> xv(x.begin(), x.end()), g(f->n);
        if (xv == f->last)
            zp_grad(f->S, xv.data(), g.data());
        else
            zp_f(f->S, xv.data(), g.data());
        colvec out(f->n);
        for (int j = 0; j < f->n; ++j) out(j) = g[j];
        return out;
    }
};

// Handles bounds but no constraints. The evaluation budget is passed to dlib's own stopping rules,
// and u.maxtime and u.xtol are not used here.
Run run_dlib(const std::string &which, zp_inst *S, const Setup &u) {
    Run r;
    const int n = zp_dim(S);
    const bool bounds = u.bounds;
    const int budget = u.budget;
    if (u.mi || u.me) {
        r.status = "unsupported";
        return r;
    }
    std::vector<double> x0(n), lbv(n), ubv(n);
    zp_start(S, x0.data());
    zp_lower(S, lbv.data());
    zp_upper(S, ubv.data());
    if (u.lb) {
        lbv.assign(u.lb, u.lb + n);
        ubv.assign(u.ub, u.ub + n);
    }
    colvec x(n), lb(n), ub(n);
    for (int j = 0; j < n; ++j) {
        x(j) = x0[j];
        // BOBYQA needs a box in every coordinate, so a missing or infinite bound becomes 1e10 in
        // size. A coordinate bounded only above by 3 gets [-1e10, 3].
        lb(j) = bounds && std::isfinite(lbv[j]) ? lbv[j] : -1e10;
        ub(j) = bounds && std::isfinite(ubv[j]) ? ubv[j] : 1e10;
    }
    DlibFun f{S, n, {}};
    DlibDer d{&f};
    try {
        if (which == "bobyqa") {
            // Width of the narrowest side of the box, which limits the trust region radius.
            double width = 1e300;
            for (int j = 0; j < n; ++j) width = std::min(width, ub(j) - lb(j));
            // BOBYQA requires every side to be more than twice the initial radius; a quarter of
            // the narrowest side keeps to that. A side of 1 gives 0.25, and an unbounded problem
            // gives 0.5.
            const double rho = std::min(0.5, width / 4);
            // Uses 2n + 1 interpolation points, 5 for n = 2. When dlib throws, for instance on
            // reaching the evaluation limit, the assignment does not happen and final_f stays NaN.
            r.final_f = dlib::find_min_bobyqa(f, x, 2 * n + 1, lb, ub, rho, 1e-10, budget);
            r.result = "converged";
        } else if (which == "lbfgs") {
            // The second argument limits dlib's iterations, not its evaluations; one iteration's
            // line search may take several.
            auto stop = dlib::objective_delta_stop_strategy(1e-14, budget);
            // The unbounded call takes a target value at which to stop; minus infinity turns that
            // test off.
            if (bounds)
                r.final_f = dlib::find_min_box_constrained(dlib::lbfgs_search_strategy(10), stop, f, d, x, lb, ub);
            else
                r.final_f = dlib::find_min(dlib::lbfgs_search_strategy(10), stop, f, d, x, -HUGE_VAL);
            r.result = "converged";
        }
    } catch (std::exception &e) {
        r.result = "exception";
        r.message = e.what();
    }
    r.x.assign(x.begin(), x.end());
    return r;
}

// ---------------------------------------------------------------------------
// GSL
// ---------------------------------------------------------------------------

struct GslCtx {
    // has_last is needed because comparing an empty last with any point succeeds, so a first
    // gradient request would otherwise be taken for a repeat.
    zp_inst *S;
    int n;
    std::vector<double> last;
    bool has_last = false;
};
double gsl_f(const gsl_vector *v, void *p) {
    auto *c = static_cast<GslCtx *>(p);
    c->last.assign(v->data, v->data + c->n);  // contiguous: stride 1 for vectors GSL allocates
    c->has_last = true;
    return zp_f(c->S, v->data, nullptr);
}
// When the value at v was the last thing computed, zp_grad supplies the gradient without another
// zp_f call. Otherwise this is a new evaluation, recorded in last like the others.
void gsl_df(const gsl_vector *v, void *p, gsl_vector *g) {
    auto *c = static_cast<GslCtx *>(p);
    if (c->has_last && std::equal(c->last.begin(), c->last.end(), v->data))
        zp_grad(c->S, v->data, g->data);
    else {
        c->last.assign(v->data, v->data + c->n);
        c->has_last = true;
        zp_f(c->S, v->data, g->data);
    }
}
// Value and gradient come from a single zp_f call, and the point is recorded so that a following
// gsl_df at it can reuse it.
void gsl_fdf(const gsl_vector *v, void *p, double *f, gsl_vector *g) {
    auto *c = static_cast<GslCtx *>(p);
    c->last.assign(v->data, v->data + c->n);
    c->has_last = true;
    *f = zp_f(c->S, v->data, g->data);
}

Run run_gsl(const std::string &which, zp_inst *S, const Setup &u) {
    Run r;
    const int n = zp_dim(S);
    const int budget = u.budget;
    const double maxtime = u.maxtime;
    if (u.mi || u.me || u.bounds) {
        r.status = "unsupported";
        return r;
    }
    // GSL's default error handler aborts the program. With it off, errors come back as status
    // codes, which the loops below turn into the result text.
    gsl_set_error_handler_off();
    std::vector<double> x0(n);
    zp_start(S, x0.data());
    GslCtx ctx{S, n, {}, false};
    gsl_vector *x = gsl_vector_alloc(n);
    for (int j = 0; j < n; ++j) gsl_vector_set(x, j, x0[j]);
    // Taken before the minimizer is set up, since setting it already evaluates the objective and
    // belongs to the time limit.
    const double t0 = zp_now();
    if (which == "nmsimplex2") {
        gsl_vector *step = gsl_vector_alloc(n);
        // The simplex is spanned by these steps, so a zero step would make it flat and that
        // coordinate would not be searched. A start of (-1.2, 0) gives steps (1.2, 1).
        for (int j = 0; j < n; ++j) gsl_vector_set(step, j, x0[j] != 0 ? std::fabs(x0[j]) : 1.0);
        gsl_multimin_function fn{gsl_f, (size_t)n, &ctx};
        gsl_multimin_fminimizer *m = gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex2, n);
        gsl_multimin_fminimizer_set(m, &fn, x, step);
        int status = GSL_CONTINUE;
        // Stands unless the loop breaks, so it also labels a run ended by the time limit.
        r.result = "maxeval";
        // The limits are tested between iterations, so the last iteration can take the evaluation
        // count past the budget.
        while (zp_nevals(S) < budget && (maxtime <= 0 || zp_now() - t0 < maxtime)) {
            status = gsl_multimin_fminimizer_iterate(m);
            if (status) {
                r.result = gsl_strerror(status);
                break;
            }
            if (gsl_multimin_test_size(gsl_multimin_fminimizer_size(m), 1e-12) == GSL_SUCCESS) {
                r.result = "size";
                break;
            }
        }
        // The minimizer owns its x, so the values are copied out before it is freed.
        r.final_f = m->fval;
        r.x.assign(m->x->data, m->x->data + n);
        gsl_multimin_fminimizer_free(m);
        gsl_vector_free(step);
    } else {
        gsl_multimin_function_fdf fn{gsl_f, gsl_df, gsl_fdf, (size_t)n, &ctx};
        gsl_multimin_fdfminimizer *m = gsl_multimin_fdfminimizer_alloc(gsl_multimin_fdfminimizer_vector_bfgs2, n);
        // 0.01 is the length of the first trial step and 0.1 the line search tolerance.
        gsl_multimin_fdfminimizer_set(m, &fn, x, 0.01, 0.1);
        r.result = "maxeval";
        while (zp_nevals(S) < budget && (maxtime <= 0 || zp_now() - t0 < maxtime)) {
            int status = gsl_multimin_fdfminimizer_iterate(m);
            // This also covers the ordinary end of a run in which GSL reports that an iteration
            // makes no more progress.
            if (status) {
                r.result = gsl_strerror(status);
                break;
            }
            if (gsl_multimin_test_gradient(m->gradient, 1e-10) == GSL_SUCCESS) {
                r.result = "gradient";
                break;
            }
        }
        r.final_f = m->f;
        r.x.assign(m->x->data, m->x->data + n);
        gsl_multimin_fdfminimizer_free(m);
    }
    gsl_vector_free(x);
    return r;
}

// ---------------------------------------------------------------------------
// ALGLIB
// ---------------------------------------------------------------------------

struct AlglibCtx {
    // What the callback needs to stop the run itself: the state to send the request to, and the
    // limits to test.
    zp_inst *S;
    const alglib::minlbfgsstate *state;
    long budget;
    double t0, maxtime;
};
void alglib_grad(const alglib::real_1d_array &x, double &f, alglib::real_1d_array &g, void *p) {
    auto *c = static_cast<AlglibCtx *>(p);
    f = zp_f(c->S, x.getcontent(), g.getcontent());
    // Tested after the evaluation, so the one that reaches the budget is still counted and
    // returned. The request asks ALGLIB to stop and does not interrupt the call.
    if (zp_nevals(c->S) >= c->budget || (c->maxtime > 0 && zp_now() - c->t0 >= c->maxtime))
        alglib::minlbfgsrequesttermination(*c->state);
}

// minlbfgs with 10 pairs (n when n < 10), its tightest tolerances (the budget or stalling ends
// the run); no bounds (ALGLIB's bounded methods are other algorithms).
Run run_alglib(const std::string &which, zp_inst *S, const Setup &u) {
    Run r;
    const int n = zp_dim(S);
    if (which != "lbfgs" || u.mi || u.me || u.bounds) {
        r.status = "unsupported";
        return r;
    }
    std::vector<double> x0(n);
    zp_start(S, x0.data());
    try {
        alglib::real_1d_array x;
        x.setcontent(n, x0.data());
        alglib::minlbfgsstate state;
        alglib::minlbfgscreate(n, std::min(n, 10), x, state);  // ALGLIB takes at most n pairs
        // All four conditions at zero would make ALGLIB choose its own stopping rule. The tiny
        // step tolerance of 1e-300 prevents that while hardly ever stopping a run itself.
        alglib::minlbfgssetcond(state, 0, 0, 1e-300, 0);
        // The clock for maxtime starts here. The context points to state, so state must not go out
        // of scope before the optimization ends.
        AlglibCtx ctx{S, &state, u.budget, zp_now(), u.maxtime};
        alglib::minlbfgsoptimize(state, alglib_grad, nullptr, &ctx);
        alglib::minlbfgsreport rep;
        alglib::minlbfgsresults(state, x, rep);
        r.result = "terminationtype " + std::to_string(static_cast<int>(rep.terminationtype));
        r.x.assign(x.getcontent(), x.getcontent() + n);
        // ALGLIB's report holds no objective value, so it is computed at the returned point.
        r.final_f = zp_value(S, r.x.data());
    } catch (alglib::ap_error &e) {
        r.result = "exception";
        r.message = e.msg;
    }
    return r;
}

// ---------------------------------------------------------------------------

std::string jstr(const std::string &s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        // JSON strings may not hold raw control characters, so a newline in a message becomes a
        // space. The cast keeps bytes of 128 and above, which a signed char would make negative,
        // from being blanked as well.
        if ((unsigned char)c < 32) c = ' ';
        o += c;
    }
    return o + "\"";
}
std::string jnum(double v) {
    // JSON has no NaN or infinity. With 17 significant digits below, a finite double reads back as
    // the same value.
    if (!std::isfinite(v)) return "null";
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

Run dispatch(const std::string &solver, zp_inst *S, const Setup &u) {
    const auto colon = solver.find(':');
    // Without a colon, npos + 1 wraps to 0, so both parts are the whole string.
    const std::string lib = solver.substr(0, colon), alg = solver.substr(colon + 1);
    if (lib == "zefra") {
        const auto at = alg.find('@');
        // With no '@', substr takes the whole rest as the name. "LD_LBFGS@vector_storage=10"
        // splits into "LD_LBFGS" and "vector_storage=10".
        const std::string name = alg.substr(0, at), settings = at == std::string::npos ? "" : alg.substr(at + 1);
        zefra_algorithm a = zefra_algorithm_from_string(name.c_str());
        if ((int)a < 0) {
            Run r;
            r.status = "error";
            r.message = "unknown algorithm";
            return r;
        }
        return run_zefra(a, settings, S, u);
    }
    if (lib == "dlib") return run_dlib(alg, S, u);
    if (lib == "gsl") return run_gsl(alg, S, u);
    if (lib == "alglib") return run_alglib(alg, S, u);
    Run r;
    r.status = "error";
    r.message = "unknown solver";
    return r;
}

// Builds the whole object in one string and prints it as one line. The counts, best value and
// trace are read from S, so S must still hold the state of the run that r describes.
void emit(const char *mode, const std::string &solver, int p, zp_inst *S, const Run &r, double wall, double user,
          const std::string &extra) {
    const int n = zp_dim(S);
    std::vector<double> x0(n);
    zp_start(S, x0.data());
    // The value at the start is left out in scaling mode, where NaN prints as null.
    const double fx0 = std::strcmp(mode, "scaling") ? zp_value(S, x0.data()) : NAN;
    std::string o = "{\"mode\":" + jstr(mode) + ",\"solver\":" + jstr(solver) + ",\"problem\":" + jstr(zp_name(p)) +
                    ",\"family\":" + jstr(zp_family(p)) + ",\"n\":" + std::to_string(n) +
                    ",\"fstar\":" + jnum(zp_fstar(p)) + ",\"status\":" + jstr(r.status) +
                    ",\"result\":" + jstr(r.result) + ",\"message\":" + jstr(r.message) +
                    ",\"nevals\":" + std::to_string(zp_nevals(S)) + ",\"wall\":" + jnum(wall) +
                    ",\"user\":" + jnum(user) + ",\"f0\":" + jnum(zp_f0(S)) + ",\"fx0\":" + jnum(fx0) +
                    ",\"best\":" + jnum(zp_best(S)) + ",\"final_f\":" + jnum(r.final_f) + extra;
    if (r.iterations >= 0) o += ",\"iterations\":" + std::to_string(r.iterations);
    double viol = NAN;
    if (!r.x.empty()) viol = zp_violation(S, r.x.data());
    o += ",\"final_viol\":" + jnum(viol) + ",\"trace\":[";
    const int T = zp_trace_len(S);
    // The scaling mode prints just the last trace entry, the others the full trace. With an empty
    // trace T - 1 is -1, which the next line skips.
    for (int k = std::strcmp(mode, "scaling") ? 0 : T - 1; k < T; ++k) {
        if (k < 0) continue;
        // Each entry ends in ']', so a final '[' means the array is still empty and needs no
        // comma.
        if (o.back() != '[') o += ",";
        o += "[" + std::to_string(zp_trace_eval(S, k)) + "," + jnum(zp_trace_value(S, k)) + "]";
    }
    o += "]}";
    std::puts(o.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "list")) {
        for (int a = 0; a < ZEFRA_NUM_ALGORITHMS; ++a) {
            const char *s = zefra_algorithm_to_string((zefra_algorithm)a);
            if (s) std::printf("zefra:%s\n", s);
        }
        std::puts("dlib:bobyqa\ndlib:lbfgs\ngsl:nmsimplex2\ngsl:bfgs2\nalglib:lbfgs");
        return 0;
    }
    if (argc >= 4 && !std::strcmp(argv[1], "run")) {
        const std::string solver = argv[2];
        // The budget is this factor times n + 1: the default 500 gives 1500 evaluations at n = 2.
        const int budget_factor = argc >= 5 ? std::atoi(argv[4]) : 500;
        const bool seeded = argc >= 6;  // a global run: seeded, recorded with its seed
        const int p = zp_find(argv[3]);
        if (p < 0) {
            std::fprintf(stderr, "unknown problem %s\n", argv[3]);
            return 2;
        }
        zp_inst *S = zp_open(p, 0);
        const int n = zp_dim(S);
        Setup u;
        u.mi = zp_mi(p);
        u.me = zp_me(p);
        u.bounds = zp_has_bounds(p);
        u.xtol = 1e-12;
        u.seed = seeded ? static_cast<unsigned>(std::atoi(argv[5])) : 1;
        // A short untimed run first: first-call costs (page faults, caches)
        // are not the library's cost per evaluation.
        u.budget = 20;
        dispatch(solver, S, u);
        // Runs are deterministic: repeat a short one and keep the fastest,
        // so that the time per evaluation is the steady cost.
        u.budget = budget_factor * (n + 1);
        Run r;
        double wall = 0, user = 0, lib = HUGE_VAL;
        const double tstart = zp_now();
        // The first repetition always runs; up to four more follow while less than 0.05 s has
        // passed since tstart, so long runs are made once.
        for (int rep = 0; rep < 5 && (rep == 0 || zp_now() - tstart < 0.05); ++rep) {
            // Clears what the warm-up or the previous repetition left. The GSL and ALGLIB runners
            // compare zp_nevals with the budget and would otherwise stop early.
            zp_reset(S);
            const double t0 = zp_now();
            Run ri = dispatch(solver, S, u);
            const double w = zp_now() - t0;
            // The fastest is judged by wall time minus the time spent in the problem's functions.
            // 10 ms with 4 ms inside gives 6, and 11 ms with 6 ms inside gives 5 and wins. wall
            // and user are stored together so that their difference stays that of one repetition.
            if (w - zp_user_time(S) < lib) {
                lib = w - zp_user_time(S);
                wall = w;
                user = zp_user_time(S);
            }
            // Taken from the last repetition, not the fastest, to match the state S is left in for
            // emit.
            r = ri;
        }
        emit(seeded ? "global" : "problem", solver, p, S, r, wall, user,
             seeded ? ",\"seed\":" + std::to_string(u.seed) : "");
        zp_close(S);
        return 0;
    }
    if (argc >= 6 && !std::strcmp(argv[1], "scale")) {
        const std::string solver = argv[2];
        const int n = std::atoi(argv[3]), maxeval = std::atoi(argv[4]);
        const double maxtime = std::atof(argv[5]);
        const bool box = argc >= 7 && !std::strcmp(argv[6], "box");
        const int p = zp_find("SCAL_Rosenbrock");
        zp_inst *S = zp_open(p, n);
        const int dim = zp_dim(S);
        std::vector<double> lb(dim, -2.0), ub(dim, 2.0);
        // Index 0 is the first coordinate, so the even indices are the odd coordinates: for dim =
        // 4 the upper bounds are 0.5, 2, 0.5, 2.
        for (int j = 0; j < dim; j += 2) ub[j] = 0.5;
        Setup u;
        u.bounds = box;
        if (box) {
            u.lb = lb.data();
            u.ub = ub.data();
        }
        u.maxtime = maxtime;
        // A warm-up of three evaluations, whose result is dropped and whose counts are cleared by
        // the reset before the clock starts.
        u.budget = 3;
        dispatch(solver, S, u);
        zp_reset(S);
        const double t0 = zp_now();
        // no tolerance: the run goes on to the budget
        u.budget = maxeval;
        Run r = dispatch(solver, S, u);
        const double wall = zp_now() - t0;
        // An empty x makes emit skip the violation and print null for it.
        r.x.clear();
        emit("scaling", solver, p, S, r, wall, zp_user_time(S), box ? ",\"box\":true" : ",\"box\":false");
        zp_close(S);
        return 0;
    }
    std::fprintf(stderr, "usage: drive_native list | run SOLVER PROBLEM [budget_factor [seed]] | scale SOLVER N maxeval maxtime [box]\n");
    // Exit code 2 stands for bad usage or an unknown problem. A solver that is unknown or
    // unsupported is reported in the JSON status, with exit code 0.
    return 2;
}
