// The R package's one entry point: builds an optimizer from the problem list
// that zefra_optim() prepared, runs it with R closures as callbacks and hands
// back the best point.
//
// An R error or interrupt never crosses the library. The closures catch R's
// conditions themselves (tryCatch) and answer NULL; a jump that still happens
// (a failing allocation) is held by Rcpp's unwind protection as a C++
// exception, which the callback keeps. Either way the callback asks the run
// to stop and the condition is raised again once zefra_optimize has returned
// and the optimizer is destroyed.
#include <Rcpp.h>

#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include <zefra.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct OptimizerDeleter {
    void operator()(zefra_opt opt) const { zefra_destroy(opt); }
};
using Optimizer = std::unique_ptr<zefra_opt_s, OptimizerDeleter>;

// What every callback of one run shares.
struct Run {
    zefra_opt opt = nullptr;
    std::exception_ptr jump;  // a jump caught while calling R, raised after the run
    bool stopped = false;     // a closure answered NULL: its condition waits in R
    int gradients = 0;        // objective evaluations that returned a gradient
};

// One R closure the library calls, with the run it belongs to.
struct Callback {
    Run *run;
    SEXP closure;
    unsigned m;  // number of values it returns (constraints)
};

void stop_run(Run &run) {
    run.stopped = true;
    zefra_force_stop(run.opt);
}

// Calls closure(x, flag) with x a fresh copy of the n doubles; only R's API is
// used inside the protected region, so nothing C++ is thrown through R.
SEXP call_closure(Run &run, SEXP closure, unsigned n, const double *x, int flag) {
    if (run.stopped || run.jump) return R_NilValue;
    try {
        std::function<SEXP()> body = [&]() -> SEXP {
            SEXP xs = PROTECT(Rf_allocVector(REALSXP, n));
            if (n > 0) std::memcpy(REAL(xs), x, n * sizeof(double));
            SEXP fl = PROTECT(Rf_ScalarInteger(flag));
            SEXP call = PROTECT(Rf_lang3(closure, xs, fl));
            SEXP value = Rf_eval(call, R_GlobalEnv);
            UNPROTECT(3);
            return value;
        };
        return Rcpp::unwindProtect(body);
    } catch (...) {
        run.jump = std::current_exception();
        return R_NilValue;
    }
}

bool is_doubles(SEXP v, R_xlen_t len) {
    return TYPEOF(v) == REALSXP && XLENGTH(v) == len;
}

// The closures hand back checked doubles: the value alone, or a list of the
// value and the gradient (row-major Jacobian for constraints).
bool read_answer(SEXP answer, R_xlen_t m, double *values, R_xlen_t len_grad, double *grad) {
    if (grad == nullptr) {
        if (!is_doubles(answer, m)) return false;
        std::memcpy(values, REAL(answer), m * sizeof(double));
        return true;
    }
    if (TYPEOF(answer) != VECSXP || XLENGTH(answer) != 2) return false;
    SEXP v = VECTOR_ELT(answer, 0), g = VECTOR_ELT(answer, 1);
    if (!is_doubles(v, m) || !is_doubles(g, len_grad)) return false;
    std::memcpy(values, REAL(v), m * sizeof(double));
    if (len_grad > 0) std::memcpy(grad, REAL(g), len_grad * sizeof(double));
    return true;
}

double objective(unsigned n, const double *x, double *grad, void *data) {
    auto *cb = static_cast<Callback *>(data);
    SEXP answer = PROTECT(call_closure(*cb->run, cb->closure, n, x, grad != nullptr));
    double value = kNaN;
    bool ok = read_answer(answer, 1, &value, n, grad);
    UNPROTECT(1);
    if (!ok) {
        stop_run(*cb->run);
        return kNaN;
    }
    if (grad != nullptr) ++cb->run->gradients;
    return value;
}

void constraint(unsigned m, double *result, unsigned n, const double *x, double *grad,
                void *data) {
    auto *cb = static_cast<Callback *>(data);
    SEXP answer = PROTECT(call_closure(*cb->run, cb->closure, n, x, grad != nullptr));
    bool ok = read_answer(answer, m, result, static_cast<R_xlen_t>(m) * n, grad);
    UNPROTECT(1);
    if (!ok) {
        for (unsigned i = 0; i < m; ++i) result[i] = kNaN;
        stop_run(*cb->run);
    }
}

// The batch closure receives the m points row after row and the count m.
void batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    auto *cb = static_cast<Callback *>(data);
    SEXP answer = PROTECT(call_closure(*cb->run, cb->closure, m * n, x, static_cast<int>(m)));
    bool ok = is_doubles(answer, m);
    if (ok) std::memcpy(result, REAL(answer), m * sizeof(double));
    UNPROTECT(1);
    if (!ok) {
        for (unsigned i = 0; i < m; ++i) result[i] = kNaN;
        stop_run(*cb->run);
    }
}

bool has(const Rcpp::List &l, const char *name) {
    return l.containsElementNamed(name) && !Rf_isNull(l[name]);
}

// Stops with the optimizer's message when a setter refuses its value.
void check(zefra_opt opt, zefra_result r, const char *what) {
    if (r > 0) return;
    const char *msg = zefra_get_errmsg(opt);
    Rcpp::stop("%s: %s", what, msg ? msg : zefra_result_to_string(r));
}

// Tolerances, budgets and the algorithm's settings, by the library's names;
// zefra_optim() has checked names, types and lengths.
void apply_settings(zefra_opt opt, const Rcpp::List &s) {
    if (has(s, "stopval")) check(opt, zefra_set_stopval(opt, Rcpp::as<double>(s["stopval"])), "stopval");
    if (has(s, "ftol_rel")) check(opt, zefra_set_ftol_rel(opt, Rcpp::as<double>(s["ftol_rel"])), "ftol_rel");
    if (has(s, "ftol_abs")) check(opt, zefra_set_ftol_abs(opt, Rcpp::as<double>(s["ftol_abs"])), "ftol_abs");
    if (has(s, "xtol_rel")) check(opt, zefra_set_xtol_rel(opt, Rcpp::as<double>(s["xtol_rel"])), "xtol_rel");
    if (has(s, "xtol_abs")) {
        Rcpp::NumericVector v = s["xtol_abs"];
        check(opt, zefra_set_xtol_abs(opt, v.begin()), "xtol_abs");
    }
    if (has(s, "x_weights")) {
        Rcpp::NumericVector v = s["x_weights"];
        check(opt, zefra_set_x_weights(opt, v.begin()), "x_weights");
    }
    if (has(s, "maxeval")) check(opt, zefra_set_maxeval(opt, Rcpp::as<int>(s["maxeval"])), "maxeval");
    if (has(s, "maxtime")) check(opt, zefra_set_maxtime(opt, Rcpp::as<double>(s["maxtime"])), "maxtime");
    if (has(s, "population"))
        check(opt, zefra_set_population(opt, Rcpp::as<unsigned>(s["population"])), "population");
    if (has(s, "vector_storage"))
        check(opt, zefra_set_vector_storage(opt, Rcpp::as<unsigned>(s["vector_storage"])),
              "vector_storage");
    if (has(s, "initial_step")) {
        Rcpp::NumericVector v = s["initial_step"];
        check(opt, zefra_set_initial_step(opt, v.begin()), "initial_step");
    }
    if (has(s, "params")) {
        Rcpp::NumericVector p = s["params"];
        Rcpp::CharacterVector names = p.names();
        for (R_xlen_t i = 0; i < p.size(); ++i) {
            std::string name = Rcpp::as<std::string>(names[i]);
            check(opt, zefra_set_param(opt, name.c_str(), p[i]), "params");
        }
    }
}

Optimizer create(const std::string &method, unsigned n) {
    zefra_algorithm a = zefra_algorithm_from_string(method.c_str());
    if (a == ZEFRA_NO_ALGORITHM) Rcpp::stop("unknown method \"%s\"", method);
    Optimizer opt(zefra_create(a, n));
    if (!opt) Rcpp::stop("the optimizer could not be created (out of memory)");
    return opt;
}

// One vector constraint: the closure and its tolerances.
void add_constraint(zefra_opt opt, const Rcpp::List &c, bool equality, Callback &cb) {
    Rcpp::NumericVector tol = c["tol"];
    cb.m = static_cast<unsigned>(tol.size());
    zefra_result r = equality
                         ? zefra_add_equality_mconstraint(opt, cb.m, constraint, &cb, tol.begin())
                         : zefra_add_inequality_mconstraint(opt, cb.m, constraint, &cb, tol.begin());
    check(opt, r, equality ? "eq" : "ineq");
}

SEXP optimize(SEXP problem_sexp) {
    Rcpp::List p(problem_sexp);
    Rcpp::NumericVector x0 = p["par"];
    const unsigned n = static_cast<unsigned>(x0.size());
    Optimizer opt = create(Rcpp::as<std::string>(p["method"]), n);
    Run run;
    run.opt = opt.get();

    Callback fcb{&run, p["fn"], 1}, icb{&run, R_NilValue, 0}, ecb{&run, R_NilValue, 0},
        bcb{&run, R_NilValue, 0};
    bool maximize = Rcpp::as<bool>(p["maximize"]);
    check(opt.get(), maximize ? zefra_set_max_objective(opt.get(), objective, &fcb)
                              : zefra_set_min_objective(opt.get(), objective, &fcb),
          "fn");
    if (has(p, "batch")) {
        bcb.closure = p["batch"];
        check(opt.get(), zefra_set_batch_objective(opt.get(), batch, &bcb), "batch");
    }
    Rcpp::NumericVector lower = p["lower"], upper = p["upper"];
    check(opt.get(), zefra_set_lower_bounds(opt.get(), lower.begin()), "lower");
    check(opt.get(), zefra_set_upper_bounds(opt.get(), upper.begin()), "upper");
    if (has(p, "ineq")) {
        Rcpp::List c = p["ineq"];
        icb.closure = c["fn"];
        add_constraint(opt.get(), c, false, icb);
    }
    if (has(p, "eq")) {
        Rcpp::List c = p["eq"];
        ecb.closure = c["fn"];
        add_constraint(opt.get(), c, true, ecb);
    }
    apply_settings(opt.get(), p["settings"]);
    if (has(p, "local")) {
        Rcpp::List l = p["local"];
        Optimizer local = create(Rcpp::as<std::string>(l["method"]), n);
        apply_settings(local.get(), l["settings"]);
        check(opt.get(), zefra_set_local_optimizer(opt.get(), local.get()), "local_method");
    }
    if (has(p, "seed")) zefra_srand(static_cast<unsigned long>(Rcpp::as<double>(p["seed"])));

    std::vector<double> x(x0.begin(), x0.end());
    double f = kNaN;
    zefra_result status = zefra_optimize(opt.get(), x.data(), &f);
    const char *msg = zefra_get_errmsg(opt.get());
    Rcpp::List out = Rcpp::List::create(
        Rcpp::Named("par") = Rcpp::NumericVector(x.begin(), x.end()), Rcpp::Named("value") = f,
        Rcpp::Named("status") = static_cast<int>(status),
        Rcpp::Named("evaluations") = zefra_get_numevals(opt.get()),
        Rcpp::Named("gradients") = run.gradients,
        Rcpp::Named("errmsg") = msg ? Rcpp::wrap(std::string(msg)) : R_NilValue);
    opt.reset();
    if (run.jump) std::rethrow_exception(run.jump);
    return out;
}

SEXP algorithms() {
    Rcpp::CharacterVector names(ZEFRA_NUM_ALGORITHMS), titles(ZEFRA_NUM_ALGORITHMS);
    for (int a = 0; a < ZEFRA_NUM_ALGORITHMS; ++a) {
        names[a] = zefra_algorithm_to_string(static_cast<zefra_algorithm>(a));
        titles[a] = zefra_algorithm_name(static_cast<zefra_algorithm>(a));
    }
    return Rcpp::DataFrame::create(Rcpp::Named("name") = names, Rcpp::Named("description") = titles,
                                   Rcpp::Named("stringsAsFactors") = false);
}

}  // namespace

extern "C" {

SEXP zefra_r_optimize(SEXP problem) {
    BEGIN_RCPP
    return optimize(problem);
    END_RCPP
}

SEXP zefra_r_algorithms() {
    BEGIN_RCPP
    return algorithms();
    END_RCPP
}

attribute_visible void R_init_zefra(DllInfo *dll) {
    static const R_CallMethodDef methods[] = {
        {"zefra_r_optimize", reinterpret_cast<DL_FUNC>(&zefra_r_optimize), 1},
        {"zefra_r_algorithms", reinterpret_cast<DL_FUNC>(&zefra_r_algorithms), 0},
        {nullptr, nullptr, 0}};
    R_registerRoutines(dll, nullptr, methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
