// The oct-file under zefra_minimize.m: builds an optimizer from the problem
// struct the m-file prepared, runs it with Octave functions as callbacks and
// returns the best point.
//
// Octave reports an error in a callback, and a Ctrl-C, as a C++ exception.
// None crosses the library: the callback keeps it, asks the run to stop and
// answers NaN; once zefra_optimize has returned and the optimizer is
// destroyed, an error is raised again and an interrupt ends the call with the
// best point found so far.
#include <octave/oct.h>
#include <octave/parse.h>
#include <octave/quit.h>

#include <zefra.h>

#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct OptimizerDeleter {
    void operator()(zefra_opt opt) const { zefra_destroy(opt); }
};
using Optimizer = std::unique_ptr<zefra_opt_s, OptimizerDeleter>;

// What every callback of one run shares.
struct Run {
    zefra_opt opt = nullptr;
    dim_vector shape;             // x is passed in the shape of the starting point
    std::exception_ptr failure;   // an error raised by a callback
    bool interrupted = false;     // Ctrl-C during the run
    int gradients = 0;            // objective evaluations that returned a gradient
};

struct Callback {
    Run *run;
    octave_value function;
    const char *what;  // its name in messages
    unsigned m;        // number of values (constraints)
};

void stop_run(Run &run) { zefra_force_stop(run.opt); }

bool finished(const Run &run) { return run.failure || run.interrupted; }

// Calls the function at x for nargout outputs; false when it failed (the run
// is then stopped and the reason kept).
bool call(Callback &cb, unsigned n, const double *x, int nargout, octave_value_list &out) {
    Run &run = *cb.run;
    if (finished(run)) return false;
    try {
        NDArray xs(run.shape);
        std::memcpy(xs.fortran_vec(), x, n * sizeof(double));
        out = octave::feval(cb.function, octave_value_list(octave_value(xs)), nargout);
        if (out.length() < nargout)
            error("zefra_minimize: %s must return %d output%s", cb.what, nargout,
                  nargout == 1 ? "" : "s");
        return true;
    } catch (const octave::interrupt_exception &) {
        run.interrupted = true;
    } catch (...) {
        run.failure = std::current_exception();
    }
    stop_run(run);
    return false;
}

// Copies count doubles of v; false (and the run stopped with an error that
// says so) when v is not numeric with count elements.
bool read_doubles(Callback &cb, const octave_value &v, octave_idx_type count, double *out,
                  const char *which) {
    Run &run = *cb.run;
    try {
        if (!v.isnumeric() || v.iscomplex() || v.numel() != count)
            error("zefra_minimize: %s must return %s with %ld element%s", cb.what, which,
                  static_cast<long>(count), count == 1 ? "" : "s");
        NDArray a = v.array_value();
        std::memcpy(out, a.data(), count * sizeof(double));
        return true;
    } catch (...) {
        run.failure = std::current_exception();
    }
    stop_run(run);
    return false;
}

double objective(unsigned n, const double *x, double *grad, void *data) {
    auto *cb = static_cast<Callback *>(data);
    octave_value_list out;
    double f = kNaN;
    if (!call(*cb, n, x, grad ? 2 : 1, out)) return kNaN;
    if (!read_doubles(*cb, out(0), 1, &f, "a value")) return kNaN;
    if (grad) {
        if (!read_doubles(*cb, out(1), n, grad, "a gradient")) return kNaN;
        ++cb->run->gradients;
    }
    return f;
}

// The Jacobian comes as an m x n matrix (a gradient vector when m = 1); the
// library reads it row after row.
bool read_jacobian(Callback &cb, const octave_value &v, unsigned m, unsigned n, double *grad) {
    Run &run = *cb.run;
    try {
        bool shaped = v.isnumeric() && !v.iscomplex() && v.ndims() == 2 &&
                      ((v.rows() == m && v.columns() == n) ||
                       (m == 1 && v.numel() == static_cast<octave_idx_type>(n)));
        if (!shaped)
            error("zefra_minimize: %s must return as second output a %u x %u Jacobian", cb.what,
                  m, n);
        Matrix J = v.matrix_value();
        if (m == 1) {
            std::memcpy(grad, J.data(), n * sizeof(double));
        } else {
            for (unsigned i = 0; i < m; ++i)
                for (unsigned j = 0; j < n; ++j) grad[i * n + j] = J(i, j);
        }
        return true;
    } catch (...) {
        run.failure = std::current_exception();
    }
    stop_run(run);
    return false;
}

void constraint(unsigned m, double *result, unsigned n, const double *x, double *grad,
                void *data) {
    auto *cb = static_cast<Callback *>(data);
    octave_value_list out;
    bool ok = call(*cb, n, x, grad ? 2 : 1, out) && read_doubles(*cb, out(0), m, result, "values") &&
              (!grad || read_jacobian(*cb, out(1), m, n, grad));
    if (!ok)
        for (unsigned i = 0; i < m; ++i) result[i] = kNaN;
}

// Stops with the optimizer's message when a setter refuses its value.
void check(zefra_opt opt, zefra_result r, const char *what) {
    if (r > 0) return;
    const char *msg = zefra_get_errmsg(opt);
    error("zefra_minimize: %s: %s", what, msg ? msg : zefra_result_to_string(r));
}

bool has(const octave_scalar_map &s, const char *name) {
    return s.isfield(name) && !s.getfield(name).isempty();
}

double number(const octave_scalar_map &s, const char *name) {
    return s.getfield(name).xdouble_value("zefra_minimize: %s must be a number", name);
}

std::vector<double> numbers(const octave_scalar_map &s, const char *name) {
    NDArray a = s.getfield(name).xarray_value("zefra_minimize: %s must be numeric", name);
    return std::vector<double>(a.data(), a.data() + a.numel());
}

// Tolerances, budgets and the algorithm's settings by the library's names;
// zefra_minimize.m has checked the names and the lengths of the vectors.
void apply_settings(zefra_opt opt, const octave_scalar_map &s) {
    if (has(s, "stopval")) check(opt, zefra_set_stopval(opt, number(s, "stopval")), "stopval");
    if (has(s, "ftol_rel")) check(opt, zefra_set_ftol_rel(opt, number(s, "ftol_rel")), "ftol_rel");
    if (has(s, "ftol_abs")) check(opt, zefra_set_ftol_abs(opt, number(s, "ftol_abs")), "ftol_abs");
    if (has(s, "xtol_rel")) check(opt, zefra_set_xtol_rel(opt, number(s, "xtol_rel")), "xtol_rel");
    if (has(s, "xtol_abs"))
        check(opt, zefra_set_xtol_abs(opt, numbers(s, "xtol_abs").data()), "xtol_abs");
    if (has(s, "x_weights"))
        check(opt, zefra_set_x_weights(opt, numbers(s, "x_weights").data()), "x_weights");
    if (has(s, "maxeval"))
        check(opt, zefra_set_maxeval(opt, static_cast<int>(number(s, "maxeval"))), "maxeval");
    if (has(s, "maxtime")) check(opt, zefra_set_maxtime(opt, number(s, "maxtime")), "maxtime");
    if (has(s, "population"))
        check(opt, zefra_set_population(opt, static_cast<unsigned>(number(s, "population"))),
              "population");
    if (has(s, "vector_storage"))
        check(opt,
              zefra_set_vector_storage(opt, static_cast<unsigned>(number(s, "vector_storage"))),
              "vector_storage");
    if (has(s, "initial_step"))
        check(opt, zefra_set_initial_step(opt, numbers(s, "initial_step").data()),
              "initial_step");
    if (has(s, "params")) {
        octave_scalar_map params =
            s.getfield("params").xscalar_map_value("zefra_minimize: params must be a struct");
        const string_vector names = params.fieldnames();
        for (octave_idx_type i = 0; i < names.numel(); ++i) {
            const std::string name = names[i];
            double v = number(params, name.c_str());
            check(opt, zefra_set_param(opt, name.c_str(), v), "params");
        }
    }
}

Optimizer create(const std::string &algorithm, unsigned n) {
    zefra_algorithm a = zefra_algorithm_from_string(algorithm.c_str());
    if (a == ZEFRA_NO_ALGORITHM) error("zefra_minimize: unknown algorithm '%s'", algorithm.c_str());
    Optimizer opt(zefra_create(a, n));
    if (!opt) error("zefra_minimize: the optimizer could not be created (out of memory)");
    return opt;
}

void add_constraint(zefra_opt opt, const octave_scalar_map &p, const char *field, bool equality,
                    Callback &cb) {
    if (!has(p, field)) return;
    octave_scalar_map c = p.getfield(field).scalar_map_value();
    cb.function = c.getfield("fun");
    std::vector<double> tol = numbers(c, "tol");
    cb.m = static_cast<unsigned>(tol.size());
    zefra_result r = equality
                         ? zefra_add_equality_mconstraint(opt, cb.m, constraint, &cb, tol.data())
                         : zefra_add_inequality_mconstraint(opt, cb.m, constraint, &cb, tol.data());
    check(opt, r, field);
}

}  // namespace

DEFUN_DLD(zefra_gateway, args, ,
          "-*- texinfo -*-\n"
          "@deftypefn {} {[@var{x}, @var{f}, @var{status}, @var{nevals}, @var{ngrads}, "
          "@var{errmsg}] =} zefra_gateway (@var{problem})\n"
          "Runs the library on the problem struct that zefra_minimize prepares.\n"
          "@end deftypefn")
{
    if (args.length() != 1) print_usage();
    const octave_scalar_map p =
        args(0).xscalar_map_value("zefra_gateway: the problem must be a struct");
    NDArray x0 = p.getfield("x0").array_value();
    const unsigned n = static_cast<unsigned>(x0.numel());
    Optimizer opt = create(p.getfield("algorithm").string_value(), n);
    Run run;
    run.opt = opt.get();
    run.shape = x0.dims();

    Callback fcb{&run, p.getfield("fun"), "fun", 1};
    Callback icb{&run, octave_value(), "the inequality constraint", 0};
    Callback ecb{&run, octave_value(), "the equality constraint", 0};
    const bool maximize = p.getfield("maximize").bool_value();
    check(opt.get(), maximize ? zefra_set_max_objective(opt.get(), objective, &fcb)
                              : zefra_set_min_objective(opt.get(), objective, &fcb),
          "fun");
    check(opt.get(), zefra_set_lower_bounds(opt.get(), numbers(p, "lower_bounds").data()),
          "lower_bounds");
    check(opt.get(), zefra_set_upper_bounds(opt.get(), numbers(p, "upper_bounds").data()),
          "upper_bounds");
    add_constraint(opt.get(), p, "inequality_constraint", false, icb);
    add_constraint(opt.get(), p, "equality_constraint", true, ecb);
    apply_settings(opt.get(), p.getfield("settings").scalar_map_value());
    if (has(p, "local_optimizer")) {
        octave_scalar_map l = p.getfield("local_optimizer").scalar_map_value();
        Optimizer local = create(l.getfield("algorithm").string_value(), n);
        apply_settings(local.get(), l);
        check(opt.get(), zefra_set_local_optimizer(opt.get(), local.get()), "local_optimizer");
    }
    if (has(p, "seed")) zefra_srand(static_cast<unsigned long>(number(p, "seed")));

    std::vector<double> x(x0.data(), x0.data() + n);
    double f = kNaN;
    const zefra_result status = zefra_optimize(opt.get(), x.data(), &f);
    const char *msg = zefra_get_errmsg(opt.get());
    const std::string errmsg = msg ? msg : "";
    const int evaluations = zefra_get_numevals(opt.get());
    opt.reset();
    if (run.failure) std::rethrow_exception(run.failure);

    NDArray xbest(run.shape);
    if (n > 0) std::memcpy(xbest.fortran_vec(), x.data(), n * sizeof(double));
    octave_value_list out;
    out(0) = xbest;
    out(1) = f;
    out(2) = static_cast<double>(status);
    out(3) = static_cast<double>(evaluations);
    out(4) = static_cast<double>(run.gradients);
    out(5) = errmsg;
    out(6) = run.interrupted;
    return out;
}
