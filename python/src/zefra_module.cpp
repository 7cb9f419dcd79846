// The zefra._zefra extension: the optimizer of the public C interface
// (include/zefra.h) as a Python class. Nothing here reaches past that
// interface; the pure-Python layer of the package (zefra/*.py) builds the
// SciPy-style minimize, the finite differences and the progress displays on
// top of this module.
//
// Threads and the GIL: a run releases the GIL for its whole length
// (py::gil_scoped_release). A Python callback takes it back for the call
// (py::gil_scoped_acquire) and releases it again before the library
// continues, so two optimizers on two Python threads interleave and a C-speed
// objective runs without the interpreter at all.
//
// Errors: an exception raised in a callback (KeyboardInterrupt included, which
// the trampolines look for between evaluations) is kept, the run is told to
// stop through the library's force stop, and optimize re-raises the kept
// exception, with its traceback, once the library has returned.
//
// Watching: the history, the monitor and the count of improvements rest on
// the library's observer (zefra_set_observer), which sees every value the run
// receives, in order. A batch objective receives the m points of a set the
// method can evaluate at once as an (m, n) array and returns their m values;
// the method uses them afterwards, in the serial order, and may leave the end
// of a batch unused when a stop condition falls inside it; so the history and
// the monitor take a batch's values only once the run has moved on (at its
// next value or batch), and the last batch's from the final evaluation count.
#include <zefra.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The value a callback returns to the library once the run is stopping:
// large enough that no algorithm takes the point, finite so that none trips.
constexpr double stopping_value = std::numeric_limits<double>::max();

// A C-speed objective is polled for Ctrl-C once per this many evaluations
// (taking the GIL for each of them would cost more than the call itself).
constexpr unsigned long lowlevel_signal_period = 1024;

class Optimizer;

// State of one optimize call, shared by every callback of the run.
struct RunState {
    zefra_opt opt = nullptr;            // the optimizer being run, for force stop
    std::unique_ptr<py::error_already_set> error;  // first exception of a callback
    unsigned long evaluations = 0;      // values the method used, as the observer saw them
    bool stopping = false;              // a force stop was asked for from here
    unsigned long batch_calls = 0;      // calls of the batch objective
    unsigned long batch_points = 0;     // points it computed
    unsigned long batch_settled = 0;    // of which the history and the monitor have seen
    unsigned long batch_values_due = 0; // observer calls still to come for the last batch
    unsigned long improvements = 0;     // objective values better than every one before
    double best = 0;                    // the best of them, in the caller's sense
    bool maximize = false;

    void record(double v) {
        const bool better = improvements == 0 ? !std::isnan(v) : (maximize ? v > best : v < best);
        if (better) {
            ++improvements;
            best = v;
        }
    }

    bool failed() const { return error != nullptr; }

    void stop() {
        stopping = true;
        zefra_force_stop(opt);
    }

    // Keeps the first exception and stops the run as a callback that could
    // not answer: a journal keeps no trace of the call that raised, so a
    // resumed run evaluates it again.
    void fail(py::error_already_set &&e) {
        if (!error) error = std::make_unique<py::error_already_set>(std::move(e));
        stopping = true;
        zefra_set_force_stop(opt, ZEFRA_FORCE_STOP_UNANSWERED);
    }
};

// Watching a run from Python: the history of every evaluation, and a
// monitor called on each improvement of the best value and/or at a steady
// rate; a true return value of the monitor stops the run.
struct Watch {
    bool record_history = false;
    std::vector<double> history_f;
    std::vector<double> history_x;
    py::object monitor;                // monitor(nfev, best_f, best_x, improved) -> bool
    bool monitor_on_improvement = false;
    double monitor_interval = 0;       // seconds between steady calls, <= 0: none
    // per run
    bool maximize = false;
    double best = 0;
    std::vector<double> best_x;
    bool has_best = false;
    bool improved = false;
    bool stop_asked = false;           // the monitor asked the run to stop
    std::chrono::steady_clock::time_point last_call;
    // The last batch, until the run shows how much of it the method used.
    std::vector<double> pending_x;
    std::vector<double> pending_f;

    bool active() const { return record_history || monitor; }
};

// One callback registered with the C optimizer; its address is the user data.
struct Callback {
    enum class Kind { python_scalar, python_vector, lowlevel };
    Kind kind = Kind::python_scalar;
    Optimizer *owner = nullptr;
    py::object fn;    // Python callable
    py::object pre;   // Python preconditioner pre(x, v, vpre), or None
    zefra_func cfn = nullptr;  // C-speed objective
    void *cdata = nullptr;
    py::object keepalive;      // keeps the C-speed objective's owner alive
    unsigned m = 1;            // components of a vector constraint
    bool objective = false;    // the objective (watched), not a constraint
    // How a Python objective is called (SciPy's conventions are served here, without a
    // Python wrapper between the library and the caller's function):
    //   library    f(x, grad) -> value, grad filled in place
    //   value      fun(x, *args) -> value; no gradient
    //   with_grad  fun(x, *args) -> (value, gradient)            (jac=True)
    //   separate   fun(x, *args) -> value, jac(x, *args) -> gradient
    enum class Mode { library, value, with_grad, separate };
    Mode mode = Mode::library;
    py::tuple args;
    py::object jac;
    unsigned long calls = 0;       // calls of fun in this run
    unsigned long grad_calls = 0;  // gradients computed in this run
    std::vector<double> gradient_x;  // the point of the last gradient computed, and it
    std::vector<double> gradient;

    void keep_gradient(unsigned n, const double *x, const double *grad) {
        gradient_x.assign(x, x + n);
        gradient.assign(grad, grad + n);
    }
};

// The batch objective registered with the C optimizer; its address is the user data.
struct BatchCallback {
    Optimizer *owner = nullptr;
    py::object fn;  // fn(points) -> m values, points an (m, n) array
};

// What the batch objective did in the last run.
struct BatchCounts {
    unsigned long calls = 0;   // calls of the batch objective
    unsigned long points = 0;  // points it computed
    unsigned long used = 0;    // values the method used (the rest were computed in vain)
};

// A new one-dimensional array of n doubles.
py::array_t<double> new_vector(unsigned n) { return py::array_t<double>(static_cast<py::ssize_t>(n)); }

py::array_t<double> copy_to_array(const double *x, unsigned n) {
    py::array_t<double> a = new_vector(n);
    if (n) std::memcpy(a.mutable_data(), x, sizeof(double) * n);
    return a;
}

double as_double(const py::handle &value) {
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// fn(first, *args) or fn(first, second) through the vector call protocol.
py::object call(const py::object &fn, PyObject *first, PyObject *second, const py::tuple &args) {
    constexpr size_t max_stack = 8;
    PyObject *stack[max_stack];
    size_t nargs = 0;
    stack[nargs++] = first;
    if (second) stack[nargs++] = second;
    const size_t extra = args ? static_cast<size_t>(PyTuple_GET_SIZE(args.ptr())) : 0;
    PyObject *r;
    if (nargs + extra <= max_stack) {
        for (size_t i = 0; i < extra; ++i) stack[nargs++] = PyTuple_GET_ITEM(args.ptr(), i);
        r = PyObject_Vectorcall(fn.ptr(), stack, nargs, nullptr);
    } else {
        py::tuple all(nargs + extra);
        for (size_t i = 0; i < nargs; ++i) all[i] = py::reinterpret_borrow<py::object>(stack[i]);
        for (size_t i = 0; i < extra; ++i) all[nargs + i] = args[i];
        r = PyObject_Call(fn.ptr(), all.ptr(), nullptr);
    }
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Copies a gradient returned by the caller's function into the library's array.
void store_gradient(const py::handle &g, double *grad, unsigned n) {
    DoubleArray a = DoubleArray::ensure(g);
    if (!a) throw py::error_already_set();
    if (static_cast<size_t>(a.size()) != n)
        throw py::value_error("the gradient must have " + std::to_string(n) + " entries, not " +
                              std::to_string(a.size()));
    if (n) std::memcpy(grad, a.data(), sizeof(double) * n);
}

// Writes a gradient the callback filled in its own array back to the library's.
void copy_back(const py::array_t<double> &from, double *to, size_t count) {
    if (count) std::memcpy(to, from.data(), sizeof(double) * count);
}

// Raises the Python exception of a failed C++ step inside a callback.
template <typename Body>
void guarded(RunState &run, Body &&body) {
    try {
        body();
    } catch (py::error_already_set &e) {
        run.fail(std::move(e));
    } catch (py::builtin_exception &e) {
        e.set_error();
        run.fail(py::error_already_set());
    } catch (std::bad_alloc &) {
        PyErr_NoMemory();
        run.fail(py::error_already_set());
    } catch (std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        run.fail(py::error_already_set());
    }
}

class Optimizer {
public:
    Optimizer(py::object algorithm, unsigned n);
    ~Optimizer() { zefra_destroy(opt_); }
    Optimizer(const Optimizer &) = delete;
    Optimizer &operator=(const Optimizer &) = delete;

    // identity
    int algorithm() const { return zefra_get_algorithm(opt_); }
    unsigned dimension() const { return n_; }
    zefra_opt handle() const { return opt_; }

    // objective and constraints
    void set_objective(py::object f, bool maximize, py::object pre, Callback::Mode mode,
                       py::tuple args, py::object jac);
    py::object last_gradient() const {
        if (!objective_ || objective_->gradient.empty()) return py::none();
        const unsigned n = static_cast<unsigned>(objective_->gradient.size());
        return py::make_tuple(copy_to_array(objective_->gradient_x.data(), n),
                              copy_to_array(objective_->gradient.data(), n));
    }
    py::tuple counts() const {
        return objective_ ? py::make_tuple(objective_->calls, objective_->grad_calls)
                          : py::make_tuple(0, 0);
    }
    void set_batch_objective(py::object bf);
    py::tuple batch_counts() const {
        return py::make_tuple(last_batch_.calls, last_batch_.points, last_batch_.used);
    }
    void add_constraint(bool equality, py::object fc, double tol, py::object pre);
    void add_mconstraint(bool equality, unsigned m, py::object fc, py::object tol);
    void remove_constraints(bool equality);

    // bounds and settings
    void set_bounds(bool upper, py::object values);
    py::array_t<double> bounds(bool upper) const;
    void check(zefra_result r) const;
    // The problem and the settings must not change under a running optimization.
    void ensure_idle() const {
        if (run_) throw std::runtime_error("the optimizer is running: only force_stop may be called");
    }
    void set_vector(zefra_result (*set)(zefra_opt, const double *),
                    zefra_result (*set1)(zefra_opt, double), py::object values);
    py::array_t<double> get_vector(zefra_result (*get)(const zefra_opt, double *)) const;
    void set_initial_step(py::object dx);
    py::array_t<double> initial_step(py::object x) const;
    void set_default_initial_step(py::object x);
    void set_local_optimizer(const Optimizer &local) {
        ensure_idle();
        check(zefra_set_local_optimizer(opt_, local.opt_));
    }
    void set_param(const std::string &name, double value) {
        ensure_idle();
        check(zefra_set_param(opt_, name.c_str(), value));
    }
    double get_param(const std::string &name, double dflt) const { return zefra_get_param(opt_, name.c_str(), dflt); }
    bool has_param(const std::string &name) const { return zefra_has_param(opt_, name.c_str()) != 0; }
    py::dict params() const;
    void force_stop() {
        if (run_) run_->stopping = true;
        check(zefra_force_stop(opt_));
    }
    void set_force_stop(int value) {
        if (run_ && value) run_->stopping = true;
        check(zefra_set_force_stop(opt_, value));
    }
    std::unique_ptr<Optimizer> copy() const;

    // running
    py::tuple run(py::object x0, int maxeval, double maxtime);
    py::object message() const {
        const char *m = zefra_get_errmsg(opt_);
        return m ? py::object(py::str(m)) : py::object(py::none());
    }
    double last_value = std::nan("");
    int last_result = 0;
    unsigned long improvements = 0;  // of the last run

    // watching
    Watch watch;
    py::dict history() const;

    // trampolines
    static double objective_trampoline(unsigned n, const double *x, double *grad, void *data);
    static double lowlevel_trampoline(unsigned n, const double *x, double *grad, void *data);
    static void precond_trampoline(unsigned n, const double *x, const double *v, double *vpre,
                                   void *data);
    static void mconstraint_trampoline(unsigned m, double *result, unsigned n, const double *x,
                                       double *grad, void *data);
    static void batch_trampoline(unsigned m, double *result, unsigned n, const double *x,
                                 void *data);
    static void observer_trampoline(unsigned n, const double *x, double f, double best_f,
                                    void *data);

private:
    explicit Optimizer(zefra_opt opt)
        : opt_(opt), n_(zefra_get_dimension(opt)), empty_(py::array_t<double>(0)) {
        zefra_set_observer(opt_, observer_trampoline, this);
    }
    std::unique_ptr<Callback> make_callback(py::object fn, bool objective);
    bool observe(unsigned n, const double *x, double v);
    void take(unsigned n, const double *x, double v);
    void notify();
    void settle_batch(size_t used);
    RunState &run_state() { return *run_; }

    zefra_opt opt_ = nullptr;
    unsigned n_ = 0;
    std::unique_ptr<Callback> objective_;
    std::vector<std::unique_ptr<Callback>> inequality_;
    std::vector<std::unique_ptr<Callback>> equality_;
    std::unique_ptr<BatchCallback> batch_;
    BatchCounts last_batch_;
    RunState *run_ = nullptr;  // set while optimize runs
    bool maximize_ = false;
    py::object empty_;         // the zero-length gradient of calls without one
};

// ---------------------------------------------------------------------------
// Creation

zefra_algorithm algorithm_id(const py::object &algorithm) {
    if (py::isinstance<py::str>(algorithm)) {
        const std::string name = algorithm.cast<std::string>();
        const zefra_algorithm a = zefra_algorithm_from_string(name.c_str());
        if (a == ZEFRA_NO_ALGORITHM) throw py::value_error("unknown algorithm name '" + name + "'");
        return a;
    }
    if (!PyIndex_Check(algorithm.ptr()))
        throw py::type_error("algorithm must be a zefra.Algorithm, its name or its id");
    const long id = PyNumber_AsSsize_t(algorithm.ptr(), nullptr);
    if (id == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (id < 0 || id >= ZEFRA_NUM_ALGORITHMS)
        throw py::value_error("unknown algorithm id " + std::to_string(id));
    return static_cast<zefra_algorithm>(id);
}

Optimizer::Optimizer(py::object algorithm, unsigned n) : n_(n), empty_(py::array_t<double>(0)) {
    opt_ = zefra_create(algorithm_id(algorithm), n);
    if (!opt_) throw std::bad_alloc();
    zefra_set_observer(opt_, observer_trampoline, this);
}

std::unique_ptr<Optimizer> Optimizer::copy() const {
    ensure_idle();
    zefra_opt c = zefra_copy(opt_);
    if (!c) throw std::bad_alloc();
    std::unique_ptr<Optimizer> result(new Optimizer(c));
    result->maximize_ = maximize_;
    // Every callback record gets a twin owned by the copy; the copy's stored
    // user-data pointers are rewritten to the twins.
    std::unordered_map<void *, void *> twins;
    auto twin = [&](const std::unique_ptr<Callback> &cb) {
        auto t = std::make_unique<Callback>(*cb);
        t->owner = result.get();
        twins[cb.get()] = t.get();
        return t;
    };
    if (objective_) result->objective_ = twin(objective_);
    for (const auto &cb : inequality_) result->inequality_.push_back(twin(cb));
    for (const auto &cb : equality_) result->equality_.push_back(twin(cb));
    if (batch_) {
        result->batch_ = std::make_unique<BatchCallback>(*batch_);
        result->batch_->owner = result.get();
        twins[batch_.get()] = result->batch_.get();
    }
    zefra_munge_data(
        c,
        [](void *p, void *data) -> void * {
            auto &map = *static_cast<std::unordered_map<void *, void *> *>(data);
            auto it = map.find(p);
            return it == map.end() ? p : it->second;
        },
        &twins);
    result->watch.record_history = watch.record_history;
    result->watch.monitor = watch.monitor;
    result->watch.monitor_on_improvement = watch.monitor_on_improvement;
    result->watch.monitor_interval = watch.monitor_interval;
    return result;
}

// ---------------------------------------------------------------------------
// Result codes to exceptions

void Optimizer::check(zefra_result r) const {
    if (r == ZEFRA_INVALID_ARGS) {
        const char *m = zefra_get_errmsg(opt_);
        throw py::value_error(m ? m : "invalid argument");
    }
    if (r == ZEFRA_OUT_OF_MEMORY) throw std::bad_alloc();
    if (r < 0) {
        const char *m = zefra_get_errmsg(opt_);
        throw std::runtime_error(m ? m : zefra_result_to_string(r));
    }
}

// ---------------------------------------------------------------------------
// Objective and constraints

std::unique_ptr<Callback> Optimizer::make_callback(py::object fn, bool objective) {
    auto cb = std::make_unique<Callback>();
    cb->owner = this;
    cb->objective = objective;
    // A C-speed function: the package's resolver returns (address, data, owner).
    py::object resolved = py::module_::import("zefra._lowlevel").attr("resolve")(fn);
    if (!resolved.is_none()) {
        auto t = resolved.cast<py::tuple>();
        cb->kind = Callback::Kind::lowlevel;
        cb->cfn = reinterpret_cast<zefra_func>(t[0].cast<uintptr_t>());
        cb->cdata = reinterpret_cast<void *>(t[1].cast<uintptr_t>());
        cb->keepalive = t[2];
        return cb;
    }
    if (!PyCallable_Check(fn.ptr())) throw py::type_error("the function must be callable");
    cb->fn = std::move(fn);
    return cb;
}

void Optimizer::set_objective(py::object f, bool maximize, py::object pre, Callback::Mode mode,
                              py::tuple args, py::object jac) {
    ensure_idle();
    auto cb = make_callback(std::move(f), true);
    cb->mode = mode;
    cb->args = std::move(args);
    if (cb->mode == Callback::Mode::separate) {
        if (!PyCallable_Check(jac.ptr())) throw py::type_error("jac must be callable");
        cb->jac = std::move(jac);
    }
    zefra_func trampoline =
        cb->kind == Callback::Kind::lowlevel ? lowlevel_trampoline : objective_trampoline;
    zefra_result r;
    if (!pre.is_none()) {
        if (!PyCallable_Check(pre.ptr())) throw py::type_error("the preconditioner must be callable");
        cb->pre = std::move(pre);
        r = maximize ? zefra_set_precond_max_objective(opt_, trampoline, precond_trampoline, cb.get())
                     : zefra_set_precond_min_objective(opt_, trampoline, precond_trampoline, cb.get());
    } else {
        r = maximize ? zefra_set_max_objective(opt_, trampoline, cb.get())
                     : zefra_set_min_objective(opt_, trampoline, cb.get());
    }
    check(r);
    objective_ = std::move(cb);
    maximize_ = maximize;
}

void Optimizer::set_batch_objective(py::object bf) {
    ensure_idle();
    if (bf.is_none()) {
        check(zefra_set_batch_objective(opt_, nullptr, nullptr));
        batch_.reset();
        return;
    }
    if (!PyCallable_Check(bf.ptr())) throw py::type_error("the batch objective must be callable");
    auto cb = std::make_unique<BatchCallback>();
    cb->owner = this;
    cb->fn = std::move(bf);
    check(zefra_set_batch_objective(opt_, batch_trampoline, cb.get()));
    batch_ = std::move(cb);
}

void Optimizer::add_constraint(bool equality, py::object fc, double tol, py::object pre) {
    ensure_idle();
    auto cb = make_callback(std::move(fc), false);
    zefra_func trampoline =
        cb->kind == Callback::Kind::lowlevel ? lowlevel_trampoline : objective_trampoline;
    zefra_precond p = nullptr;
    if (!pre.is_none()) {
        cb->pre = std::move(pre);
        p = precond_trampoline;
    }
    const zefra_result r =
        equality ? zefra_add_precond_equality_constraint(opt_, trampoline, p, cb.get(), tol)
                 : zefra_add_precond_inequality_constraint(opt_, trampoline, p, cb.get(), tol);
    check(r);
    (equality ? equality_ : inequality_).push_back(std::move(cb));
}

void Optimizer::add_mconstraint(bool equality, unsigned m, py::object fc, py::object tol) {
    ensure_idle();
    if (!PyCallable_Check(fc.ptr())) throw py::type_error("the constraint must be callable");
    auto cb = std::make_unique<Callback>();
    cb->owner = this;
    cb->kind = Callback::Kind::python_vector;
    cb->fn = std::move(fc);
    cb->m = m;
    std::vector<double> tols;
    if (!tol.is_none()) {
        DoubleArray t = DoubleArray::ensure(tol);
        if (!t) throw py::error_already_set();
        if (static_cast<size_t>(t.size()) != m)
            throw py::value_error("tol must have one entry per constraint component");
        tols.assign(t.data(), t.data() + m);
    }
    const double *tp = tol.is_none() ? nullptr : tols.data();
    const zefra_result r =
        equality ? zefra_add_equality_mconstraint(opt_, m, mconstraint_trampoline, cb.get(), tp)
                 : zefra_add_inequality_mconstraint(opt_, m, mconstraint_trampoline, cb.get(), tp);
    check(r);
    if (m > 0) (equality ? equality_ : inequality_).push_back(std::move(cb));
}

void Optimizer::remove_constraints(bool equality) {
    ensure_idle();
    check(equality ? zefra_remove_equality_constraints(opt_)
                   : zefra_remove_inequality_constraints(opt_));
    (equality ? equality_ : inequality_).clear();
}

// ---------------------------------------------------------------------------
// Bounds and vector settings

std::vector<double> as_vector(const py::object &values, unsigned n, const char *what) {
    DoubleArray a = DoubleArray::ensure(values);
    if (!a) throw py::error_already_set();
    if (a.ndim() > 1 || static_cast<size_t>(a.size()) != n)
        throw py::value_error(std::string(what) + " must have " + std::to_string(n) + " entries");
    return std::vector<double>(a.data(), a.data() + n);
}

bool is_scalar(const py::object &values) {
    return PyFloat_Check(values.ptr()) || PyLong_Check(values.ptr()) ||
           (py::isinstance<py::array>(values) && values.cast<py::array>().ndim() == 0) ||
           PyObject_HasAttrString(values.ptr(), "__len__") == 0;
}

void Optimizer::set_vector(zefra_result (*set)(zefra_opt, const double *),
                           zefra_result (*set1)(zefra_opt, double), py::object values) {
    ensure_idle();
    if (is_scalar(values)) {
        check(set1(opt_, values.cast<double>()));
        return;
    }
    const std::vector<double> v = as_vector(values, n_, "the array");
    check(set(opt_, v.data()));
}

py::array_t<double> Optimizer::get_vector(zefra_result (*get)(const zefra_opt, double *)) const {
    py::array_t<double> a(n_);
    check(get(opt_, a.mutable_data()));
    return a;
}

void Optimizer::set_bounds(bool upper, py::object values) {
    if (upper) set_vector(zefra_set_upper_bounds, zefra_set_upper_bounds1, std::move(values));
    else set_vector(zefra_set_lower_bounds, zefra_set_lower_bounds1, std::move(values));
}

py::array_t<double> Optimizer::bounds(bool upper) const {
    return get_vector(upper ? zefra_get_upper_bounds : zefra_get_lower_bounds);
}

void Optimizer::set_initial_step(py::object dx) {
    ensure_idle();
    if (dx.is_none()) {
        check(zefra_set_initial_step(opt_, nullptr));
        return;
    }
    set_vector(zefra_set_initial_step, zefra_set_initial_step1, std::move(dx));
}

py::array_t<double> Optimizer::initial_step(py::object x) const {
    const std::vector<double> xv = as_vector(x, n_, "x");
    py::array_t<double> dx(n_);
    check(zefra_get_initial_step(opt_, xv.data(), dx.mutable_data()));
    return dx;
}

void Optimizer::set_default_initial_step(py::object x) {
    ensure_idle();
    const std::vector<double> xv = as_vector(x, n_, "x");
    check(zefra_set_default_initial_step(opt_, xv.data()));
}

py::dict Optimizer::params() const {
    py::dict d;
    const unsigned count = zefra_num_params(opt_);
    for (unsigned i = 0; i < count; ++i) {
        const char *name = zefra_nth_param(opt_, i);
        d[py::str(name)] = zefra_get_param(opt_, name, 0);
    }
    return d;
}

// ---------------------------------------------------------------------------
// Trampolines

bool Optimizer::observe(unsigned n, const double *x, double v) {
    Watch &w = watch;
    if (w.record_history) {
        w.history_f.push_back(v);
        w.history_x.insert(w.history_x.end(), x, x + n);
    }
    if (!w.monitor || w.stop_asked) return false;
    const bool improved = !w.has_best ? !std::isnan(v) : (w.maximize ? v > w.best : v < w.best);
    if (improved) {
        w.has_best = true;
        w.best = v;
        w.best_x.assign(x, x + n);
    }
    w.improved = improved;
    bool call = improved && w.monitor_on_improvement;
    if (w.monitor_interval > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (std::chrono::duration<double>(now - w.last_call).count() >= w.monitor_interval) call = true;
        if (call) w.last_call = now;
    }
    return call && w.has_best;
}

// A value the method used: counted, kept in the history, shown to the monitor.
void Optimizer::take(unsigned n, const double *x, double v) {
    ++run_->evaluations;
    run_->record(v);
    if (watch.active() && observe(n, x, v)) notify();
}

void Optimizer::notify() {
    Watch &w = watch;
    RunState &run = *run_;
    py::gil_scoped_acquire gil;
    guarded(run, [&] {
        const py::array_t<double> best_x =
            copy_to_array(w.best_x.data(), static_cast<unsigned>(w.best_x.size()));
        if (w.monitor(run.evaluations, w.best, best_x, w.improved).cast<bool>()) {
            w.stop_asked = true;
            run.stop();
        }
    });
}

// The history and the monitor take the first `used` values of the last batch,
// as if the objective had computed them one by one.
void Optimizer::settle_batch(size_t used) {
    Watch &w = watch;
    RunState &run = *run_;
    std::vector<double> xs, fs;
    xs.swap(w.pending_x);
    fs.swap(w.pending_f);
    used = std::min(used, fs.size());
    for (size_t i = 0; i < used && !run.failed(); ++i) {
        ++run.batch_settled;
        take(n_, w.active() ? xs.data() + i * n_ : nullptr, fs[i]);
    }
}

void Optimizer::observer_trampoline(unsigned n, const double *x, double f, double, void *data) {
    Optimizer &o = *static_cast<Optimizer *>(data);
    if (!o.run_ || o.run_->failed()) return;
    RunState &run = *o.run_;
    Watch &w = o.watch;
    if (run.batch_values_due > 0) {  // held until the run shows what it used
        --run.batch_values_due;
        if (w.active()) w.pending_x.insert(w.pending_x.end(), x, x + n);
        w.pending_f.push_back(f);
        return;
    }
    // a value of the objective: the method used all of the batch before it
    if (!w.pending_f.empty()) o.settle_batch(w.pending_f.size());
    o.take(n, x, f);
}

double Optimizer::objective_trampoline(unsigned n, const double *x, double *grad, void *data) {
    auto *cb = static_cast<Callback *>(data);
    Optimizer &o = *cb->owner;
    RunState &run = o.run_state();
    if (run.failed()) return stopping_value;
    py::gil_scoped_acquire gil;
    double v = stopping_value;
    guarded(run, [&] {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        py::array_t<double> xa = copy_to_array(x, n);
        ++cb->calls;
        if (grad) ++cb->grad_calls;
        switch (cb->mode) {
        case Callback::Mode::library:
            if (grad) {
                py::array_t<double> g = new_vector(n);
                std::fill_n(g.mutable_data(), n, 0.0);
                v = as_double(call(cb->fn, xa.ptr(), g.ptr(), cb->args));
                copy_back(g, grad, n);
            } else {
                v = as_double(call(cb->fn, xa.ptr(), o.empty_.ptr(), cb->args));
            }
            break;
        case Callback::Mode::value:
            if (grad) throw std::runtime_error("this method needs a gradient: give jac");
            v = as_double(call(cb->fn, xa.ptr(), nullptr, cb->args));
            break;
        case Callback::Mode::with_grad: {
            py::object r = call(cb->fn, xa.ptr(), nullptr, cb->args);
            if (!PyTuple_Check(r.ptr())) {
                r = py::reinterpret_steal<py::object>(PySequence_Tuple(r.ptr()));
                if (!r) throw py::error_already_set();
            }
            if (PyTuple_GET_SIZE(r.ptr()) != 2)
                throw py::value_error("with jac=True, fun must return (value, gradient)");
            v = as_double(PyTuple_GET_ITEM(r.ptr(), 0));
            if (grad) store_gradient(PyTuple_GET_ITEM(r.ptr(), 1), grad, n);
            break;
        }
        case Callback::Mode::separate:
            v = as_double(call(cb->fn, xa.ptr(), nullptr, cb->args));
            if (grad) store_gradient(call(cb->jac, xa.ptr(), nullptr, cb->args), grad, n);
            break;
        }
        if (cb->objective && grad) cb->keep_gradient(n, x, grad);
    });
    return v;
}

double Optimizer::lowlevel_trampoline(unsigned n, const double *x, double *grad, void *data) {
    auto *cb = static_cast<Callback *>(data);
    Optimizer &o = *cb->owner;
    RunState &run = o.run_state();
    if (run.failed()) return stopping_value;
    const double v = cb->cfn(n, x, grad, cb->cdata);
    if (!cb->objective) return v;
    ++cb->calls;
    if (grad) {
        ++cb->grad_calls;
        cb->keep_gradient(n, x, grad);
    }
    if (cb->calls % lowlevel_signal_period == 0 && !run.failed()) {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) run.fail(py::error_already_set());
    }
    return v;
}

void Optimizer::precond_trampoline(unsigned n, const double *x, const double *v, double *vpre,
                                   void *data) {
    auto *cb = static_cast<Callback *>(data);
    RunState &run = cb->owner->run_state();
    if (run.failed()) {
        std::fill_n(vpre, n, 0.0);
        return;
    }
    py::gil_scoped_acquire gil;
    std::fill_n(vpre, n, 0.0);
    guarded(run, [&] {
        py::array_t<double> out(n);
        std::fill_n(out.mutable_data(), n, 0.0);
        cb->pre(copy_to_array(x, n), copy_to_array(v, n), out);
        copy_back(out, vpre, n);
    });
}

void Optimizer::mconstraint_trampoline(unsigned m, double *result, unsigned n, const double *x,
                                       double *grad, void *data) {
    auto *cb = static_cast<Callback *>(data);
    RunState &run = cb->owner->run_state();
    std::fill_n(result, m, stopping_value);
    if (run.failed()) return;
    py::gil_scoped_acquire gil;
    guarded(run, [&] {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        py::array_t<double> r(m);
        std::fill_n(r.mutable_data(), m, 0.0);
        py::array_t<double> xa = copy_to_array(x, n);
        if (grad) {
            py::array_t<double> g({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(n)});
            std::fill_n(g.mutable_data(), static_cast<size_t>(m) * n, 0.0);
            cb->fn(r, xa, g);
            copy_back(g, grad, static_cast<size_t>(m) * n);
        } else {
            cb->fn(r, xa, py::array_t<double>(std::vector<py::ssize_t>{0, static_cast<py::ssize_t>(n)}));
        }
        copy_back(r, result, m);
    });
}

void Optimizer::batch_trampoline(unsigned m, double *result, unsigned n, const double *x,
                                 void *data) {
    auto *cb = static_cast<BatchCallback *>(data);
    Optimizer &o = *cb->owner;
    RunState &run = o.run_state();
    std::fill_n(result, m, stopping_value);
    if (run.failed() || m == 0) return;
    py::gil_scoped_acquire gil;
    guarded(run, [&] {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        Watch &w = o.watch;
        if (!w.pending_f.empty()) o.settle_batch(w.pending_f.size());
        // A run asked to stop uses the first value of the batch only.
        const unsigned k = run.stopping ? 1 : m;
        py::array_t<double> points({static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(n)});
        if (n) std::memcpy(points.mutable_data(), x, sizeof(double) * k * n);
        DoubleArray values = DoubleArray::ensure(cb->fn(points));
        if (!values) throw py::error_already_set();
        if (static_cast<size_t>(values.size()) != k)
            throw py::value_error("the batch objective must return " + std::to_string(k) +
                                  " values, not " + std::to_string(values.size()));
        std::memcpy(result, values.data(), sizeof(double) * k);
        ++run.batch_calls;
        run.batch_points += k;
        run.batch_values_due = m;  // the observer sees them next, one by one
    });
}

// ---------------------------------------------------------------------------
// Running

py::tuple Optimizer::run(py::object x0, int maxeval, double maxtime) {
    if (run_) throw std::runtime_error("this optimizer is already running");
    std::vector<double> x = as_vector(x0, n_, "x0");
    RunState run;
    run.opt = opt_;
    run.maximize = maximize_;
    if (objective_) {
        objective_->calls = objective_->grad_calls = 0;
        objective_->gradient_x.clear();
        objective_->gradient.clear();
    }
    watch.history_f.clear();
    watch.history_x.clear();
    watch.maximize = maximize_;
    watch.has_best = false;
    watch.stop_asked = false;
    watch.pending_x.clear();
    watch.pending_f.clear();
    watch.last_call = std::chrono::steady_clock::now();
    run_ = &run;
    double f = std::nan("");
    zefra_result r;
    {
        py::gil_scoped_release released;
        r = (maxeval > 0 || maxtime > 0)
                ? zefra_optimize_limited(opt_, x.data(), &f, maxeval, maxtime)
                : zefra_optimize(opt_, x.data(), &f);
    }
    // Every evaluation the method counted that the objective did not make was a
    // value of a batch; the last batch's values beyond that count went unused.
    const unsigned long serial = objective_ ? objective_->calls : 0;
    const unsigned long counted = static_cast<unsigned long>(std::max(0, zefra_get_numevals(opt_)));
    last_batch_.calls = run.batch_calls;
    last_batch_.points = run.batch_points;
    last_batch_.used = std::min(run.batch_points, counted > serial ? counted - serial : 0);
    if (!watch.pending_f.empty() && !run.failed()) {
        const unsigned long settled = run.batch_settled;
        guarded(run, [&] { settle_batch(last_batch_.used > settled ? last_batch_.used - settled : 0); });
    }
    watch.pending_x.clear();
    watch.pending_f.clear();
    run_ = nullptr;
    last_value = f;
    last_result = r;
    improvements = run.improvements;
    if (run.error) {
        // Ctrl-C keeps the run's answer: the best point and value found before it
        if (run.error->matches(PyExc_KeyboardInterrupt)) {
            const py::object &e = run.error->value();
            py::setattr(e, "x", copy_to_array(x.data(), n_));
            py::setattr(e, "fun", py::float_(f));
        }
        throw *run.error;  // the callback's exception, traceback included
    }
    if (r == ZEFRA_INVALID_ARGS || r == ZEFRA_OUT_OF_MEMORY) check(r);
    return py::make_tuple(copy_to_array(x.data(), n_), f, static_cast<int>(r));
}

py::dict Optimizer::history() const {
    py::dict d;
    const size_t k = watch.history_f.size();
    py::array_t<double> f(k);
    if (k) std::memcpy(f.mutable_data(), watch.history_f.data(), sizeof(double) * k);
    py::array_t<double> x({static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(n_)});
    if (k && n_) std::memcpy(x.mutable_data(), watch.history_x.data(), sizeof(double) * k * n_);
    d["fun"] = f;
    d["x"] = x;
    return d;
}

}  // namespace

PYBIND11_MODULE(_zefra, m) {
    m.doc() = "The Zefra optimizer over its C interface (use the zefra package, not this module).";

    m.def("version", [] {
        int a, b, c;
        zefra_version(&a, &b, &c);
        return py::make_tuple(a, b, c);
    }, "The library version as (major, minor, patch).");
    m.def("algorithm_name", [](int a) { return std::string(zefra_algorithm_name(static_cast<zefra_algorithm>(a))); },
          "Long descriptive name of an algorithm id.");
    m.def("algorithm_to_string", [](int a) -> py::object {
        const char *s = zefra_algorithm_to_string(static_cast<zefra_algorithm>(a));
        return s ? py::object(py::str(s)) : py::object(py::none());
    }, "Short name of an algorithm id, None for an invalid id.");
    m.def("algorithm_from_string", [](const std::string &s) { return static_cast<int>(zefra_algorithm_from_string(s.c_str())); },
          "Id of a short name, -1 when none matches.");
    m.def("result_to_string", [](int r) -> py::object {
        const char *s = zefra_result_to_string(static_cast<zefra_result>(r));
        return s ? py::object(py::str(s)) : py::object(py::none());
    }, "Name of a result code, None for a value that is not one.");
    m.def("srand", [](unsigned long seed) { zefra_srand(seed); }, "seed"_a,
          "Seeds the calling thread's random generator: later runs on this thread are reproducible.");
    m.def("srand_time", [] { zefra_srand_time(); },
          "Seeds the calling thread's random generator from the clock.");
    m.attr("NUM_ALGORITHMS") = static_cast<int>(ZEFRA_NUM_ALGORITHMS);

    py::enum_<Callback::Mode>(m, "CallMode",
                              "How the optimizer calls a Python objective: LIBRARY f(x, grad) "
                              "filling grad in place, VALUE fun(x, *args), WITH_GRAD fun(x, *args) "
                              "returning (value, gradient), SEPARATE fun(x, *args) and "
                              "jac(x, *args); SciPy's conventions served without a Python "
                              "wrapper between the library and the caller's function.")
        .value("LIBRARY", Callback::Mode::library, "f(x, grad) -> value, grad filled in place")
        .value("VALUE", Callback::Mode::value, "fun(x, *args) -> value; no gradient")
        .value("WITH_GRAD", Callback::Mode::with_grad, "fun(x, *args) -> (value, gradient)")
        .value("SEPARATE", Callback::Mode::separate,
               "fun(x, *args) -> value and jac(x, *args) -> gradient");

    py::class_<Optimizer>(m, "Optimizer", "One zefra_opt of the C interface and its callbacks.")
        .def(py::init<py::object, unsigned>(), "algorithm"_a, "n"_a,
             "An optimizer for an algorithm (id or short name) in dimension n.")
        .def_property_readonly("algorithm", &Optimizer::algorithm, "The algorithm id.")
        .def_property_readonly("dimension", &Optimizer::dimension, "The dimension n.")
        .def("set_objective", &Optimizer::set_objective, "f"_a, "maximize"_a, "pre"_a = py::none(),
             "mode"_a = Callback::Mode::library, "args"_a = py::tuple(), "jac"_a = py::none(),
             "Sets the objective: a Python callable called as mode says, or a C-speed function; "
             "pre(x, v, vpre) is an optional preconditioner.")
        .def("get_counts", &Optimizer::counts,
             "(calls of the objective, gradients computed) in the last run.")
        .def("get_last_gradient", [](const Optimizer &o) { return o.last_gradient(); },
             "(x, gradient) of the last gradient the objective computed in the last run, or None.")
        .def("get_improvements", [](const Optimizer &o) { return o.improvements; },
             "Evaluations of the last run that improved the best value so far.")
        .def("set_batch_objective", &Optimizer::set_batch_objective, "bf"_a,
             "Sets (or, with None, removes) the batch objective bf(points) -> values.")
        .def("get_batch_counts", &Optimizer::batch_counts,
             "(calls of the batch objective, points computed, values used) in the last run.")
        .def("add_constraint", &Optimizer::add_constraint, "equality"_a, "fc"_a, "tol"_a,
             "pre"_a = py::none(), "Adds a scalar constraint fc(x, grad) with its tolerance.")
        .def("add_mconstraint", &Optimizer::add_mconstraint, "equality"_a, "m"_a, "fc"_a,
             "tol"_a = py::none(), "Adds m constraints fc(result, x, grad) with their tolerances.")
        .def("remove_constraints", &Optimizer::remove_constraints, "equality"_a,
             "Removes every equality (or inequality) constraint.")
        .def("set_bounds", &Optimizer::set_bounds, "upper"_a, "values"_a,
             "Sets the upper (or lower) bounds: n values or one for all.")
        .def("get_bounds", &Optimizer::bounds, "upper"_a, "The upper (or lower) bounds.")
        .def("set_stopval", [](Optimizer &o, double v) { o.ensure_idle(); o.check(zefra_set_stopval(o.handle(), v)); },
             "v"_a, "Sets the stop value.")
        .def("get_stopval", [](const Optimizer &o) { return zefra_get_stopval(o.handle()); },
             "The stop value.")
        .def("set_ftol_rel", [](Optimizer &o, double v) { o.ensure_idle(); o.check(zefra_set_ftol_rel(o.handle(), v)); },
             "v"_a, "Sets the relative objective tolerance.")
        .def("get_ftol_rel", [](const Optimizer &o) { return zefra_get_ftol_rel(o.handle()); },
             "The relative objective tolerance.")
        .def("set_ftol_abs", [](Optimizer &o, double v) { o.ensure_idle(); o.check(zefra_set_ftol_abs(o.handle(), v)); },
             "v"_a, "Sets the absolute objective tolerance.")
        .def("get_ftol_abs", [](const Optimizer &o) { return zefra_get_ftol_abs(o.handle()); },
             "The absolute objective tolerance.")
        .def("set_xtol_rel", [](Optimizer &o, double v) { o.ensure_idle(); o.check(zefra_set_xtol_rel(o.handle(), v)); },
             "v"_a, "Sets the relative x tolerance.")
        .def("get_xtol_rel", [](const Optimizer &o) { return zefra_get_xtol_rel(o.handle()); },
             "The relative x tolerance.")
        .def("set_xtol_abs", [](Optimizer &o, py::object v) { o.set_vector(zefra_set_xtol_abs, zefra_set_xtol_abs1, v); },
             "v"_a, "Sets the absolute x tolerances: n values or one for all.")
        .def("get_xtol_abs", [](const Optimizer &o) { return o.get_vector(zefra_get_xtol_abs); },
             "The absolute x tolerances.")
        .def("set_x_weights", [](Optimizer &o, py::object v) { o.set_vector(zefra_set_x_weights, zefra_set_x_weights1, v); },
             "v"_a, "Sets the weights of the relative x test: n values or one for all.")
        .def("get_x_weights", [](const Optimizer &o) { return o.get_vector(zefra_get_x_weights); },
             "The weights of the relative x test.")
        .def("set_maxeval", [](Optimizer &o, int v) { o.ensure_idle(); o.check(zefra_set_maxeval(o.handle(), v)); },
             "v"_a, "Sets the evaluation budget.")
        .def("get_maxeval", [](const Optimizer &o) { return zefra_get_maxeval(o.handle()); },
             "The evaluation budget.")
        .def("set_maxtime", [](Optimizer &o, double v) { o.ensure_idle(); o.check(zefra_set_maxtime(o.handle(), v)); },
             "v"_a, "Sets the time budget in seconds.")
        .def("get_maxtime", [](const Optimizer &o) { return zefra_get_maxtime(o.handle()); },
             "The time budget in seconds.")
        .def("get_numevals", [](const Optimizer &o) { return zefra_get_numevals(o.handle()); },
             "The evaluations the last run counted.")
        .def("set_population", [](Optimizer &o, unsigned v) { o.ensure_idle(); o.check(zefra_set_population(o.handle(), v)); },
             "v"_a, "Sets the population of the stochastic algorithms.")
        .def("get_population", [](const Optimizer &o) { return zefra_get_population(o.handle()); },
             "The population setting.")
        .def("set_vector_storage", [](Optimizer &o, unsigned v) { o.ensure_idle(); o.check(zefra_set_vector_storage(o.handle(), v)); },
             "v"_a, "Sets the vectors stored by the limited-memory algorithms.")
        .def("get_vector_storage", [](const Optimizer &o) { return zefra_get_vector_storage(o.handle()); },
             "The vector-storage setting.")
        .def("set_initial_step", &Optimizer::set_initial_step, "dx"_a,
             "Sets the initial steps (n values, one for all, or None to forget them).")
        .def("get_initial_step", &Optimizer::initial_step, "x"_a, "The initial steps at x.")
        .def("set_default_initial_step", &Optimizer::set_default_initial_step, "x"_a,
             "Stores the default initial steps for the point x.")
        .def("set_local_optimizer", &Optimizer::set_local_optimizer, "local"_a,
             "Stores a settings copy of local as the subordinate optimizer.")
        .def("set_param", &Optimizer::set_param, "name"_a, "value"_a, "Sets a named parameter.")
        .def("get_param", &Optimizer::get_param, "name"_a, "default"_a,
             "A named parameter's value, or default when it is not set.")
        .def("has_param", &Optimizer::has_param, "name"_a, "Whether a named parameter is set.")
        .def("get_params", &Optimizer::params, "The named parameters, in the order first set.")
        .def("force_stop", &Optimizer::force_stop, "Asks the running optimization to stop.")
        .def("set_force_stop", &Optimizer::set_force_stop, "value"_a, "Sets the force-stop value.")
        .def("get_force_stop", [](const Optimizer &o) { return zefra_get_force_stop(o.handle()); },
             "The force-stop value.")
        .def("copy", &Optimizer::copy, "A deep copy with twins of the callbacks.")
        .def("run", &Optimizer::run, "x0"_a, "maxeval"_a = 0, "maxtime"_a = 0.0,
             "Runs from x0 and returns (x, f, result code); maxeval/maxtime > 0 tighten the "
             "budgets. A KeyboardInterrupt carries the best point as .x and .fun.")
        .def("get_message", &Optimizer::message, "The optimizer's message, or None.")
        .def_readonly("_last_value", &Optimizer::last_value, "The best value of the last run.")
        .def_readonly("_last_result", &Optimizer::last_result, "The result code of the last run.")
        .def("set_watch", [](Optimizer &o, bool history, py::object monitor, bool on_improvement,
                             double interval) {
            o.ensure_idle();
            o.watch.record_history = history;
            o.watch.monitor = monitor.is_none() ? py::object() : monitor;
            o.watch.monitor_on_improvement = on_improvement;
            o.watch.monitor_interval = interval;
        }, "history"_a, "monitor"_a, "on_improvement"_a, "interval"_a,
             "Keeps the history and/or calls monitor(nfev, best_f, best_x, improved) on "
             "improvements and every interval seconds; a true return value stops the run.")
        .def("get_history", &Optimizer::history,
             "{'fun': values, 'x': points} of every evaluation of the last watched run.")
        .def("set_journal", [](Optimizer &o, py::object path) {
            o.ensure_idle();
            if (path.is_none()) return o.check(zefra_set_journal(o.handle(), nullptr));
            const std::string p = py::str(py::module_::import("os").attr("fsdecode")(path));
            o.check(zefra_set_journal(o.handle(), p.c_str()));
        }, "path"_a, "Sets the journal of the runs (a path), or removes it (None).")
        .def("get_journal", [](const Optimizer &o) -> py::object {
            const char *p = zefra_get_journal(o.handle());
            return p ? py::object(py::str(p)) : py::object(py::none());
        }, "The journal's path, or None.")
        .def("set_journal_sync", [](Optimizer &o, bool v) { o.ensure_idle(); o.check(zefra_set_journal_sync(o.handle(), v)); },
             "Whether each record is synced to disk before its value is used.")
        .def("get_journal_sync", [](const Optimizer &o) { return zefra_get_journal_sync(o.handle()) != 0; },
             "Whether records are synced to disk.")
        .def("set_journal_ask", [](Optimizer &o, bool v) { o.ensure_idle(); o.check(zefra_set_journal_ask(o.handle(), v)); },
             "The ask mode: a request the journal cannot answer ends the run and waits.")
        .def("get_pending", [](const Optimizer &o) {
            // the points an ask-mode run waits for, (count, n), and the request's flags
            int flags = 0;
            const unsigned count = zefra_get_pending(o.handle(), &flags);
            py::array_t<double> x({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(o.dimension())});
            if (count) o.check(zefra_get_pending_points(o.handle(), x.mutable_data()));
            return py::make_tuple(x, flags);
        }, "(points, flags) of the request an ask-mode run waits for; (0, n) points when none.")
        .def("tell", [](Optimizer &o, py::object values, py::object gradient, py::object constraints,
                        py::object constraint_gradients) {
            // Contiguous doubles, or null for None; the library reads what the request needs.
            using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
            auto doubles = [](const py::object &v) { return v.is_none() ? Doubles() : Doubles(v); };
            const auto f = doubles(values), g = doubles(gradient), c = doubles(constraints),
                       cg = doubles(constraint_gradients);
            auto data = [](const py::object &v, const Doubles &a) {
                return v.is_none() ? nullptr : a.data();
            };
            o.ensure_idle();
            const unsigned count = zefra_get_pending(o.handle(), nullptr);
            if (!values.is_none() && static_cast<unsigned>(f.size()) != count)
                throw py::value_error("the run waits for " + std::to_string(count) + " value(s)");
            if (!gradient.is_none() && static_cast<unsigned>(g.size()) != o.dimension())
                throw py::value_error("the gradient needs " + std::to_string(o.dimension()) + " components");
            o.check(zefra_tell(o.handle(), data(values, f), data(gradient, g), data(constraints, c),
                               data(constraint_gradients, cg)));
        }, "values"_a, "gradient"_a = py::none(), "constraints"_a = py::none(),
           "constraint_gradients"_a = py::none(),
           "Appends the values of the pending request to the journal (zefra_tell).");
}
