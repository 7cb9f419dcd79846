/**
 * @file zefra.hpp
 * @brief The C++ interface of Zefra: a header-only layer over the C interface of zefra.h.
 *
 * Everything here is written over the public C operations only and needs C++17. A
 * zefra::optimizer owns one C optimizer and the callables given to it; objectives and
 * constraints may be any callable object, lambdas with captures included, and copies of an
 * optimizer own copies of those callables. Failures become exceptions:
 *
 * | C result          | C++                                                          |
 * |-------------------|--------------------------------------------------------------|
 * | INVALID_ARGS      | std::invalid_argument carrying the optimizer's message       |
 * | OUT_OF_MEMORY     | std::bad_alloc                                               |
 * | ROUNDOFF_LIMITED  | zefra::roundoff_limited carrying the best point              |
 * | FORCED_STOP       | zefra::forced_stop carrying the best point                   |
 * | FAILURE           | std::runtime_error carrying the optimizer's message          |
 *
 * Positive results are returned. An exception thrown by a callable is caught before it reaches
 * the C code, the run is stopped with the force-stop request, and the exception is rethrown from
 * optimizer::optimize once the C call has returned; the optimizer stays usable.
 *
 * The layer adds one indirect call per evaluation (the C library calls a static member function,
 * which calls the stored callable directly, without std::function).
 */
#ifndef ZEFRA_HPP
#define ZEFRA_HPP

#include <zefra.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if __cplusplus >= 202002L && defined(__has_include)
#  if __has_include(<span>)
#    include <span>
#  endif
#endif

/** @brief Everything of the C++ interface. */
namespace zefra {

// ---------------------------------------------------------------------------
// Views of arrays
// ---------------------------------------------------------------------------

#if defined(__cpp_lib_span) && __cpp_lib_span >= 202002L
/** @brief A view of contiguous doubles: std::span under C++20. */
template <class T>
using span = std::span<T>;
#else
/**
 * @brief A view of contiguous elements (what std::span is under C++20): a pointer and a size.
 *
 * The view does not own what it shows; it is valid as long as the array it was made from.
 * @tparam T element type, `double` or `const double`.
 */
template <class T>
class span {
public:
    /** @brief Element type. */
    using element_type = T;
    /** @brief Element type without const. */
    using value_type = std::remove_cv_t<T>;
    /** @brief Type of sizes and indices. */
    using size_type = std::size_t;
    /** @brief Pointer to an element. */
    using pointer = T *;
    /** @brief Reference to an element. */
    using reference = T &;
    /** @brief Iterator (a pointer). */
    using iterator = T *;

    /** @brief An empty view. */
    constexpr span() noexcept = default;
    /**
     * @brief A view of @p size elements from @p data (a pointer: a literal 0 is not one).
     * @tparam P pointer type convertible to T*
     * @param data first element (may be null when @p size is 0)
     * @param size number of elements
     */
    template <class P, std::enable_if_t<std::is_pointer_v<P> && std::is_convertible_v<P, T *>, int> = 0>
    constexpr span(P data, size_type size) noexcept : data_(data), size_(size) {}
    /**
     * @brief A view of a vector's elements.
     * @param v the vector; the view is invalidated by anything that reallocates it
     */
    template <class A>
    span(std::vector<value_type, A> &v) noexcept : data_(v.data()), size_(v.size()) {}
    /**
     * @brief A read-only view of a vector's elements (only for a view of const elements).
     * @param v the vector; the view is invalidated by anything that reallocates it
     */
    template <class A, class U = T, std::enable_if_t<std::is_const_v<U>, int> = 0>
    span(const std::vector<value_type, A> &v) noexcept : data_(v.data()), size_(v.size()) {}
    /**
     * @brief A read-only view from a writable one.
     * @param other the view to convert
     */
    template <class U, std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>, int> = 0>
    constexpr span(const span<U> &other) noexcept : data_(other.data()), size_(other.size()) {}

    /** @brief First element. @return pointer to it (null for a default-constructed view) */
    constexpr pointer data() const noexcept { return data_; }
    /** @brief Number of elements. @return the count */
    constexpr size_type size() const noexcept { return size_; }
    /** @brief Whether the view is empty. @return true when size() is 0 */
    constexpr bool empty() const noexcept { return size_ == 0; }
    /** @brief Element @p i (no bounds check). @param i index below size() @return the element */
    constexpr reference operator[](size_type i) const noexcept { return data_[i]; }
    /** @brief Start of the elements. @return iterator to the first element */
    constexpr iterator begin() const noexcept { return data_; }
    /** @brief End of the elements. @return iterator past the last element */
    constexpr iterator end() const noexcept { return data_ + size_; }

private:
    T *data_ = nullptr;
    size_type size_ = 0;
};
#endif

// ---------------------------------------------------------------------------
// Algorithm ids and result codes
// ---------------------------------------------------------------------------

/** @brief Algorithm ids: the values of zefra_algorithm, named without the ZEFRA_ prefix. */
enum class algorithm : int {
    GN_DIRECT = ZEFRA_GN_DIRECT,                                 ///< DIRECT
    GN_DIRECT_L = ZEFRA_GN_DIRECT_L,                             ///< DIRECT-L
    GN_DIRECT_L_RAND = ZEFRA_GN_DIRECT_L_RAND,                   ///< randomized DIRECT-L
    GN_DIRECT_NOSCAL = ZEFRA_GN_DIRECT_NOSCAL,                   ///< DIRECT without rescaling
    GN_DIRECT_L_NOSCAL = ZEFRA_GN_DIRECT_L_NOSCAL,               ///< DIRECT-L without rescaling
    GN_DIRECT_L_RAND_NOSCAL = ZEFRA_GN_DIRECT_L_RAND_NOSCAL,     ///< randomized DIRECT-L without rescaling
    GN_ORIG_DIRECT = ZEFRA_GN_ORIG_DIRECT,                       ///< original DIRECT
    GN_ORIG_DIRECT_L = ZEFRA_GN_ORIG_DIRECT_L,                   ///< original DIRECT-L
    GD_STOGO = ZEFRA_GD_STOGO,                                   ///< StoGO
    GD_STOGO_RAND = ZEFRA_GD_STOGO_RAND,                         ///< StoGO with randomized search
    LD_LBFGS_VERLUND = ZEFRA_LD_LBFGS_VERLUND,                   ///< not built: optimize rejects it
    LD_LBFGS = ZEFRA_LD_LBFGS,                                   ///< limited-memory BFGS
    LN_PRAXIS = ZEFRA_LN_PRAXIS,                                 ///< principal-axis method
    LD_VAR1 = ZEFRA_LD_VAR1,                                     ///< shifted variable metric, rank 1
    LD_VAR2 = ZEFRA_LD_VAR2,                                     ///< shifted variable metric, rank 2
    LD_TNEWTON = ZEFRA_LD_TNEWTON,                               ///< truncated Newton
    LD_TNEWTON_RESTART = ZEFRA_LD_TNEWTON_RESTART,               ///< truncated Newton with restarting
    LD_TNEWTON_PRECOND = ZEFRA_LD_TNEWTON_PRECOND,               ///< preconditioned truncated Newton
    LD_TNEWTON_PRECOND_RESTART = ZEFRA_LD_TNEWTON_PRECOND_RESTART, ///< preconditioned, restarting
    GN_CRS2_LM = ZEFRA_GN_CRS2_LM,                               ///< controlled random search
    GN_MLSL = ZEFRA_GN_MLSL,                                     ///< MLSL, random
    GD_MLSL = ZEFRA_GD_MLSL,                                     ///< MLSL, random, gradient-based
    GN_MLSL_LDS = ZEFRA_GN_MLSL_LDS,                             ///< MLSL, quasi-random
    GD_MLSL_LDS = ZEFRA_GD_MLSL_LDS,                             ///< MLSL, quasi-random, gradient-based
    LD_MMA = ZEFRA_LD_MMA,                                       ///< method of moving asymptotes
    LN_COBYLA = ZEFRA_LN_COBYLA,                                 ///< COBYLA
    LN_NEWUOA = ZEFRA_LN_NEWUOA,                                 ///< NEWUOA, unconstrained
    LN_NEWUOA_BOUND = ZEFRA_LN_NEWUOA_BOUND,                     ///< NEWUOA with bounds
    LN_NELDERMEAD = ZEFRA_LN_NELDERMEAD,                         ///< Nelder-Mead simplex
    LN_SBPLX = ZEFRA_LN_SBPLX,                                   ///< Sbplx subspace simplex
    LN_AUGLAG = ZEFRA_LN_AUGLAG,                                 ///< augmented Lagrangian, derivative-free
    LD_AUGLAG = ZEFRA_LD_AUGLAG,                                 ///< augmented Lagrangian, gradient-based
    LN_AUGLAG_EQ = ZEFRA_LN_AUGLAG_EQ,                           ///< augmented Lagrangian for equalities
    LD_AUGLAG_EQ = ZEFRA_LD_AUGLAG_EQ,                           ///< the same, gradient-based
    LN_BOBYQA = ZEFRA_LN_BOBYQA,                                 ///< BOBYQA
    GN_ISRES = ZEFRA_GN_ISRES,                                   ///< ISRES evolution strategy
    AUGLAG = ZEFRA_AUGLAG,                                       ///< augmented Lagrangian, caller's local optimizer
    AUGLAG_EQ = ZEFRA_AUGLAG_EQ,                                 ///< the same for equalities
    G_MLSL = ZEFRA_G_MLSL,                                       ///< MLSL, caller's local optimizer
    G_MLSL_LDS = ZEFRA_G_MLSL_LDS,                               ///< quasi-random MLSL, caller's local optimizer
    LD_SLSQP = ZEFRA_LD_SLSQP,                                   ///< sequential quadratic programming
    LD_CCSAQ = ZEFRA_LD_CCSAQ,                                   ///< CCSA with quadratic approximations
    GN_ESCH = ZEFRA_GN_ESCH,                                     ///< ESCH evolution strategy
    GN_AGS = ZEFRA_GN_AGS                                        ///< AGS space-filling-curve method
};

/** @brief Result codes: the values of zefra_result, named without the ZEFRA_ prefix. */
enum class result : int {
    FAILURE = ZEFRA_FAILURE,                   ///< generic failure
    INVALID_ARGS = ZEFRA_INVALID_ARGS,         ///< invalid arguments or settings
    OUT_OF_MEMORY = ZEFRA_OUT_OF_MEMORY,       ///< memory ran out
    ROUNDOFF_LIMITED = ZEFRA_ROUNDOFF_LIMITED, ///< rounding errors prevented further progress
    FORCED_STOP = ZEFRA_FORCED_STOP,           ///< stopped by a force-stop request
    SUCCESS = ZEFRA_SUCCESS,                   ///< generic success
    STOPVAL_REACHED = ZEFRA_STOPVAL_REACHED,   ///< the stop value was reached
    FTOL_REACHED = ZEFRA_FTOL_REACHED,         ///< the objective tolerance was met
    XTOL_REACHED = ZEFRA_XTOL_REACHED,         ///< the x tolerance was met
    MAXEVAL_REACHED = ZEFRA_MAXEVAL_REACHED,   ///< the evaluation budget was used up
    MAXTIME_REACHED = ZEFRA_MAXTIME_REACHED    ///< the time budget was used up
};

/**
 * @brief Short name of an algorithm ("LN_COBYLA"), as zefra_algorithm_to_string.
 * @param a algorithm id
 * @return the name; empty for a value outside the catalogue
 */
inline std::string to_string(algorithm a) {
    const char *s = zefra_algorithm_to_string(static_cast<zefra_algorithm>(a));
    return s ? s : "";
}

/**
 * @brief Name of a result code ("SUCCESS"), as zefra_result_to_string.
 * @param r result code
 * @return the name; empty for a value that is not a result
 */
inline std::string to_string(result r) {
    const char *s = zefra_result_to_string(static_cast<zefra_result>(r));
    return s ? s : "";
}

/**
 * @brief Long descriptive name of an algorithm, as zefra_algorithm_name.
 * @param a algorithm id
 * @return the name; "UNKNOWN" for a value outside the catalogue
 */
inline std::string algorithm_name(algorithm a) {
    return zefra_algorithm_name(static_cast<zefra_algorithm>(a));
}

/**
 * @brief The algorithm of a short name (exact, case-sensitive), as zefra_algorithm_from_string.
 * @param name short name such as "LN_COBYLA"
 * @return the id, or no value when no algorithm has that name
 */
inline std::optional<algorithm> algorithm_from_string(const std::string &name) {
    const zefra_algorithm a = zefra_algorithm_from_string(name.c_str());
    if (a == ZEFRA_NO_ALGORITHM) return std::nullopt;
    return static_cast<algorithm>(a);
}

/**
 * @brief The result code of a name (exact, case-sensitive).
 *
 * Unlike zefra_result_from_string, an unknown name gives no value instead of FAILURE.
 * @param name result name such as "SUCCESS"
 * @return the code, or no value when no code has that name
 */
inline std::optional<result> result_from_string(const std::string &name) {
    const zefra_result r = zefra_result_from_string(name.c_str());
    if (r == ZEFRA_FAILURE && name != "FAILURE") return std::nullopt;
    return static_cast<result>(r);
}

/** @brief A library version. */
struct version_info {
    int major_version; ///< incompatible changes of the interface
    int minor_version; ///< additions
    int patch_version; ///< corrections
};

/**
 * @brief The version of the library the program runs with, as zefra_version.
 * @return the three numbers
 */
inline version_info version() {
    version_info v{0, 0, 0};
    zefra_version(&v.major_version, &v.minor_version, &v.patch_version);
    return v;
}

/**
 * @brief Seeds the calling thread's random generator, as zefra_srand.
 *
 * Runs of stochastic algorithms on this thread after the call are reproducible: the same seed
 * and settings give the same evaluated points.
 * @param seed the seed
 */
inline void srand(unsigned long seed) { zefra_srand(seed); }

/** @brief Seeds the calling thread's random generator from the clock, as zefra_srand_time. */
inline void srand_time() { zefra_srand_time(); }

/** @brief The process-wide defaults of the composite algorithms' local searches. */
struct local_search_defaults {
    algorithm deriv;    ///< default local algorithm of the gradient-based composite methods
    algorithm nonderiv; ///< default local algorithm of the derivative-free composite methods
    int maxeval;        ///< evaluation budget of default local optimizers (<= 0: none)
};

/**
 * @brief Reads the process-wide local-search defaults, as zefra_get_local_search_algorithm.
 * @return the three defaults
 */
inline local_search_defaults get_local_search_algorithm() {
    zefra_algorithm d = ZEFRA_LD_MMA, nd = ZEFRA_LN_COBYLA;
    int maxeval = 0;
    zefra_get_local_search_algorithm(&d, &nd, &maxeval);
    return {static_cast<algorithm>(d), static_cast<algorithm>(nd), maxeval};
}

/**
 * @brief Sets the process-wide local-search defaults, as zefra_set_local_search_algorithm.
 *
 * These are plain process-wide variables: change them only while no run is in progress.
 * @param deriv default local algorithm of the gradient-based composite methods
 * @param nonderiv default local algorithm of the derivative-free composite methods
 * @param maxeval evaluation budget of default local optimizers (<= 0: none)
 */
inline void set_local_search_algorithm(algorithm deriv, algorithm nonderiv, int maxeval) {
    zefra_set_local_search_algorithm(static_cast<zefra_algorithm>(deriv),
                                     static_cast<zefra_algorithm>(nonderiv), maxeval);
}

/**
 * @brief The process-wide default population of stochastic algorithms.
 * @return the population (0: each algorithm's own default)
 */
inline int get_stochastic_population() { return zefra_get_stochastic_population(); }

/**
 * @brief Sets the process-wide default population of stochastic algorithms.
 * @param pop the population; a negative value stores 0
 */
inline void set_stochastic_population(int pop) { zefra_set_stochastic_population(pop); }

// ---------------------------------------------------------------------------
// Results and exceptions
// ---------------------------------------------------------------------------

/** @brief What one run of optimizer::optimize found. */
struct optimize_result {
    result status = result::SUCCESS;      ///< the positive result code of the run
    std::vector<double> x;                ///< the best point found
    double f = 0;                         ///< its objective value (the maximum when maximizing)
    int evaluations = 0;                  ///< objective evaluations made by the run
    std::chrono::duration<double> elapsed{0}; ///< wall time of the run
    std::string message;                  ///< the optimizer's message after the run (often empty)
};

/**
 * @brief A run that ended without success but with a best point: the base of roundoff_limited
 * and forced_stop.
 *
 * Copying the exception never throws (the point is shared between copies).
 */
class stopped_early : public std::runtime_error {
public:
    /**
     * @brief An exception carrying the run's best point.
     * @param what the optimizer's message, or the result's name when there is none
     * @param x the best point found
     * @param f its objective value
     * @param evaluations the evaluations the run made
     */
    stopped_early(const std::string &what, std::vector<double> x, double f, int evaluations)
        : std::runtime_error(what),
          x_(std::make_shared<const std::vector<double>>(std::move(x))),
          f_(f),
          evaluations_(evaluations) {}
    /** @brief The best point found. @return the point */
    const std::vector<double> &x() const noexcept { return *x_; }
    /** @brief The objective value at x(). @return the value */
    double f() const noexcept { return f_; }
    /** @brief The evaluations of the run. @return the count */
    int evaluations() const noexcept { return evaluations_; }

private:
    std::shared_ptr<const std::vector<double>> x_;
    double f_;
    int evaluations_;
};

/** @brief ROUNDOFF_LIMITED: rounding errors prevented further progress; x() is usually good. */
class roundoff_limited : public stopped_early {
public:
    using stopped_early::stopped_early;
};

/** @brief FORCED_STOP: the run was stopped by a force-stop request. */
class forced_stop : public stopped_early {
public:
    using stopped_early::stopped_early;
};

/// @cond DETAIL
namespace detail {

// What the callables of one optimizer share: its handle, and the first exception a callable
// threw during the current run.
struct run_state {
    zefra_opt handle = nullptr;
    std::exception_ptr error;
};

// One stored callable (objective, constraint or vector constraint). The C optimizer keeps a
// pointer to it as user data; the munge hooks below clone it on copy and delete it on destroy.
class callback {
public:
    explicit callback(run_state *owner) noexcept : owner_(owner) {}
    virtual ~callback() = default;
    virtual callback *clone() const = 0;
    void rebind(run_state *owner) noexcept { owner_ = owner; }

protected:
    callback(const callback &) = default;
    callback &operator=(const callback &) = delete;

    // Runs the user's code unless an earlier callable of this run failed. An exception is kept
    // for optimize to rethrow, and the run is asked to stop.
    template <class Body>
    bool guarded(Body &&body) noexcept {
        if (owner_->error) return false;
        try {
            body();
            return true;
        } catch (...) {
            owner_->error = std::current_exception();
            zefra_force_stop(owner_->handle);
            return false;
        }
    }

    static void fill(double *a, std::size_t count, double value) noexcept {
        if (!a) return;
        for (std::size_t i = 0; i < count; ++i) a[i] = value;
    }

private:
    run_state *owner_;
};

inline callback *as_callback(void *data) noexcept { return static_cast<callback *>(data); }

inline constexpr double kFailedValue = std::numeric_limits<double>::quiet_NaN();

// Objective or scalar constraint: double(span<const double> x, span<double> grad).
template <class F>
class scalar_callback final : public callback {
public:
    scalar_callback(run_state *owner, F f) : callback(owner), f_(std::move(f)) {}
    callback *clone() const override { return new scalar_callback(*this); }

    static double invoke(unsigned n, const double *x, double *grad, void *data) noexcept {
        auto *self = static_cast<scalar_callback *>(as_callback(data));
        double value = kFailedValue;
        if (!self->guarded([&] {
                value = self->f_(span<const double>(x, n), span<double>(grad, grad ? n : 0));
            })) {
            value = kFailedValue;
            fill(grad, n, 0.0);
        }
        return value;
    }

private:
    scalar_callback(const scalar_callback &) = default;
    F f_;
};

// Objective or scalar constraint with a preconditioner
// void(span<const double> x, span<const double> v, span<double> vpre).
template <class F, class P>
class precond_callback final : public callback {
public:
    precond_callback(run_state *owner, F f, P p)
        : callback(owner), f_(std::move(f)), p_(std::move(p)) {}
    callback *clone() const override { return new precond_callback(*this); }

    static double invoke(unsigned n, const double *x, double *grad, void *data) noexcept {
        auto *self = static_cast<precond_callback *>(as_callback(data));
        double value = kFailedValue;
        if (!self->guarded([&] {
                value = self->f_(span<const double>(x, n), span<double>(grad, grad ? n : 0));
            })) {
            value = kFailedValue;
            fill(grad, n, 0.0);
        }
        return value;
    }
    static void precondition(unsigned n, const double *x, const double *v, double *vpre,
                             void *data) noexcept {
        auto *self = static_cast<precond_callback *>(as_callback(data));
        if (!self->guarded([&] {
                self->p_(span<const double>(x, n), span<const double>(v, n), span<double>(vpre, n));
            }))
            fill(vpre, n, 0.0);
    }

private:
    precond_callback(const precond_callback &) = default;
    F f_;
    P p_;
};

// Vector constraint: void(span<double> result, span<const double> x, span<double> grad).
template <class F>
class vector_callback final : public callback {
public:
    vector_callback(run_state *owner, F f) : callback(owner), f_(std::move(f)) {}
    callback *clone() const override { return new vector_callback(*this); }

    static void invoke(unsigned m, double *result, unsigned n, const double *x, double *grad,
                       void *data) noexcept {
        auto *self = static_cast<vector_callback *>(as_callback(data));
        const std::size_t grad_size = grad ? static_cast<std::size_t>(m) * n : 0;
        if (!self->guarded([&] {
                self->f_(span<double>(result, m), span<const double>(x, n),
                         span<double>(grad, grad_size));
            })) {
            fill(result, m, kFailedValue);
            fill(grad, grad_size, 0.0);
        }
    }

private:
    vector_callback(const vector_callback &) = default;
    F f_;
};

// Batch evaluator of the objective: void(span<double> values, span<const double> points), the m
// points row after row (m * n values), values receiving the m objective values.
template <class F>
class batch_callback final : public callback {
public:
    batch_callback(run_state *owner, F f) : callback(owner), f_(std::move(f)) {}
    callback *clone() const override { return new batch_callback(*this); }

    static void invoke(unsigned m, double *result, unsigned n, const double *x,
                       void *data) noexcept {
        auto *self = static_cast<batch_callback *>(as_callback(data));
        if (!self->guarded([&] {
                self->f_(span<double>(result, m),
                         span<const double>(x, static_cast<std::size_t>(m) * n));
            }))
            fill(result, m, kFailedValue);
    }

private:
    batch_callback(const batch_callback &) = default;
    F f_;
};

// The callables cloned while one optimizer is copied, so that a copy that fails part way
// (which releases no user data) does not leak them; and the exception a clone threw.
struct copy_context {
    std::vector<callback *> made;
    std::exception_ptr error;
};

inline copy_context *&current_copy() noexcept {
    thread_local copy_context *context = nullptr;
    return context;
}

inline void *destroy_hook(void *data) noexcept {
    delete as_callback(data);
    return nullptr;
}

inline void *copy_hook(void *data) noexcept {
    copy_context *context = current_copy();
    callback *made = nullptr;
    try {
        made = as_callback(data)->clone();
        if (context) context->made.push_back(made);
        return static_cast<void *>(made);
    } catch (...) {
        delete made;
        if (context && !context->error) context->error = std::current_exception();
        return nullptr;
    }
}

inline void *rebind_hook(void *data, void *owner) noexcept {
    if (data) as_callback(data)->rebind(static_cast<run_state *>(owner));
    return data;
}

// Runs a C call that copies user data (zefra_copy, zefra_set_local_optimizer): on failure the
// clones it made are deleted and the exception of a failed clone is returned.
template <class Call>
auto with_copy_context(Call &&call, std::exception_ptr &error) {
    copy_context context;
    copy_context *const saved = current_copy();
    current_copy() = &context;
    struct restore {
        copy_context *saved;
        ~restore() { current_copy() = saved; }
    } restore_on_exit{saved};
    context.made.reserve(8);
    auto outcome = call();
    error = context.error;
    return std::make_pair(outcome, std::move(context.made));
}

template <class F>
using decay_t = std::decay_t<F>;

}  // namespace detail
/// @endcond

// ---------------------------------------------------------------------------
// The optimizer
// ---------------------------------------------------------------------------

/**
 * @brief One optimizer: an algorithm, a dimension, a problem and its settings.
 *
 * Owns one C optimizer (zefra_opt) and every callable given to it. A copy is a deep copy of both:
 * it runs with its own copies of the callables (and of what they captured by value) and outlives
 * the original. A moved-from optimizer may only be destroyed or assigned to.
 *
 * Callables:
 * - objective and scalar constraint: `double(span<const double> x, span<double> grad)`; `grad` is
 *   empty when the algorithm wants no gradient, otherwise it receives df/dx_j in grad[j];
 * - vector constraint: `void(span<double> result, span<const double> x, span<double> grad)`;
 *   `result` receives the m values, `grad` is empty or m x n, row after row:
 *   grad[i*n + j] = d result_i / d x_j;
 * - preconditioner: `void(span<const double> x, span<const double> v, span<double> vpre)`,
 *   storing H(x) v in vpre.
 *
 * A callable may throw: the run is stopped (later evaluations of that run do not call any
 * callable of the optimizer) and optimize rethrows the first exception. A callable may call
 * force_stop() and the getters of its optimizer, and run other optimizers; it must not set,
 * add or remove callables of the optimizer that is running it.
 *
 * Every method that wraps a C operation throws for its negative results as listed in zefra.hpp;
 * the texts of the C messages are those documented in zefra.h. An optimizer must not be used by
 * two threads at once; distinct optimizers are independent.
 *
 * The C handle (c_handle()) may be used for C calls that read or set plain values; setting C
 * callbacks, munge hooks or user data through it, or copying it with zefra_copy, breaks the
 * ownership of the callables.
 */
class optimizer {
public:
    /**
     * @brief An optimizer for an algorithm and a dimension, as zefra_create.
     * @param a the algorithm, fixed for the optimizer's life
     * @param n the number of variables, fixed for the optimizer's life
     * @throws std::invalid_argument for an id outside the catalogue
     * @throws std::bad_alloc when memory runs out
     */
    optimizer(algorithm a, unsigned n) : state_(std::make_unique<detail::run_state>()) {
        if (static_cast<unsigned>(a) >= static_cast<unsigned>(ZEFRA_NUM_ALGORITHMS))
            throw std::invalid_argument("unknown algorithm");
        state_->handle = zefra_create(static_cast<zefra_algorithm>(a), n);
        if (!state_->handle) throw std::bad_alloc();
        zefra_set_munge(state_->handle, detail::destroy_hook, detail::copy_hook);
    }

    /**
     * @brief A deep copy, as zefra_copy, with copies of every callable.
     * @param other the optimizer to copy (unchanged)
     * @throws std::bad_alloc when memory runs out
     * @throws whatever copying a callable throws
     */
    optimizer(const optimizer &other) : state_(std::make_unique<detail::run_state>()) {
        std::exception_ptr error;
        auto copied = detail::with_copy_context(
            [&] { return zefra_copy(other.handle_or_throw()); }, error);
        if (!copied.first) {
            for (detail::callback *c : copied.second) delete c;
            if (error) std::rethrow_exception(error);
            throw std::bad_alloc();
        }
        state_->handle = copied.first;
        zefra_munge_data(state_->handle, detail::rebind_hook, state_.get());
    }

    /**
     * @brief Takes over another optimizer; @p other is left empty.
     * @param other the optimizer to move from
     */
    optimizer(optimizer &&other) noexcept = default;

    /**
     * @brief Replaces this optimizer by a deep copy of @p other.
     * @param other the optimizer to copy
     * @return this optimizer
     * @throws std::bad_alloc when memory runs out (this optimizer is then unchanged)
     */
    optimizer &operator=(const optimizer &other) {
        if (this != &other) {
            optimizer copy(other);
            swap(copy);
        }
        return *this;
    }

    /**
     * @brief Replaces this optimizer by @p other; @p other is left empty.
     * @param other the optimizer to move from
     * @return this optimizer
     */
    optimizer &operator=(optimizer &&other) noexcept {
        if (this != &other) {
            optimizer taken(std::move(other));
            swap(taken);
        }
        return *this;
    }

    /** @brief Destroys the C optimizer and every callable it holds, as zefra_destroy. */
    ~optimizer() {
        if (state_) zefra_destroy(state_->handle);
    }

    /**
     * @brief Exchanges two optimizers.
     * @param other the other optimizer
     */
    void swap(optimizer &other) noexcept { state_.swap(other.state_); }

    /**
     * @brief The C handle, for C calls that read or set plain values.
     * @return the handle (null for a moved-from optimizer); owned by this optimizer
     */
    zefra_opt c_handle() const noexcept { return state_ ? state_->handle : nullptr; }

    // --- identity -----------------------------------------------------------------------

    /** @brief The algorithm, as zefra_get_algorithm. @return the id */
    algorithm get_algorithm() const {
        return static_cast<algorithm>(zefra_get_algorithm(handle_or_throw()));
    }
    /** @brief The number of variables, as zefra_get_dimension. @return n */
    unsigned get_dimension() const { return zefra_get_dimension(handle_or_throw()); }

    // --- error message ------------------------------------------------------------------

    /**
     * @brief The optimizer's message, as zefra_get_errmsg.
     * @return a copy of the message; empty when there is none
     */
    std::string get_errmsg() const {
        const char *m = zefra_get_errmsg(handle_or_throw());
        return m ? m : "";
    }
    /**
     * @brief Stores a message, as zefra_set_errmsg with the format "%s".
     * @param message the text
     */
    void set_errmsg(const std::string &message) {
        zefra_set_errmsg(handle_or_throw(), "%s", message.c_str());
    }
    /** @brief Clears the message, as zefra_unset_errmsg. */
    void unset_errmsg() { zefra_unset_errmsg(handle_or_throw()); }

    // --- objective ----------------------------------------------------------------------

    /**
     * @brief Sets the objective to minimize, as zefra_set_min_objective.
     *
     * The optimizer keeps a copy of (or takes over) @p f; the previous objective is destroyed.
     * @param f callable `double(span<const double> x, span<double> grad)`
     * @throws std::bad_alloc when memory runs out (the previous objective stays)
     */
    template <class F>
    void set_min_objective(F &&f) {
        set_objective(std::forward<F>(f), zefra_set_min_objective);
    }
    /**
     * @brief Sets the objective to maximize, as zefra_set_max_objective.
     * @param f callable `double(span<const double> x, span<double> grad)`
     * @throws std::bad_alloc when memory runs out (the previous objective stays)
     */
    template <class F>
    void set_max_objective(F &&f) {
        set_objective(std::forward<F>(f), zefra_set_max_objective);
    }
    /**
     * @brief Sets the objective to minimize with a preconditioner, as
     * zefra_set_precond_min_objective.
     * @param f callable `double(span<const double> x, span<double> grad)`
     * @param pre callable `void(span<const double> x, span<const double> v, span<double> vpre)`
     * @throws std::bad_alloc when memory runs out (the previous objective stays)
     */
    template <class F, class P>
    void set_precond_min_objective(F &&f, P &&pre) {
        set_precond_objective(std::forward<F>(f), std::forward<P>(pre),
                              zefra_set_precond_min_objective);
    }
    /**
     * @brief Sets the objective to maximize with a preconditioner, as
     * zefra_set_precond_max_objective.
     * @param f callable `double(span<const double> x, span<double> grad)`
     * @param pre callable `void(span<const double> x, span<const double> v, span<double> vpre)`
     * @throws std::bad_alloc when memory runs out (the previous objective stays)
     */
    template <class F, class P>
    void set_precond_max_objective(F &&f, P &&pre) {
        set_precond_objective(std::forward<F>(f), std::forward<P>(pre),
                              zefra_set_precond_max_objective);
    }

    /**
     * @brief Sets a batch evaluator of the objective, as zefra_set_batch_objective.
     *
     * The methods that choose several points before they need their values hand each such set
     * to @p bf in one call; the run's point, value, result and evaluation count are those of
     * the run without it. @p bf may evaluate the points concurrently (threads, processes);
     * the objective set by set_min_objective or set_max_objective is still required, for
     * every other evaluation. An exception thrown by @p bf stops the run and is rethrown by
     * optimize, as for the objective.
     * @param bf callable `void(span<double> values, span<const double> points)`: points holds
     *        m points of n coordinates row after row, values receives their m objective values
     *        (as the objective defines them, also when it is maximized)
     * @throws std::bad_alloc when memory runs out (the previous batch evaluator stays)
     */
    template <class F>
    void set_batch_objective(F &&bf) {
        zefra_opt h = handle_or_throw();
        detail::callback *c = new batch_t<F>(state_.get(), std::forward<F>(bf));
        check(zefra_set_batch_objective(h, batch_t<F>::invoke, c));
    }
    /** @brief Removes the batch evaluator: every point is evaluated by the objective. */
    void remove_batch_objective() {
        check(zefra_set_batch_objective(handle_or_throw(), nullptr, nullptr));
    }

    // --- bounds -------------------------------------------------------------------------

    /**
     * @brief Sets the n lower bounds, as zefra_set_lower_bounds.
     * @param lb n values
     * @throws std::invalid_argument when @p lb does not hold n values
     */
    void set_lower_bounds(span<const double> lb) {
        check_size(lb.size(), "lower bounds");
        check(zefra_set_lower_bounds(handle_or_throw(), lb.data()));
    }
    /** @brief Sets the n lower bounds (a vector or a braced list). @param lb n values */
    void set_lower_bounds(const std::vector<double> &lb) { set_lower_bounds(span<const double>(lb)); }
    /**
     * @brief Sets the n upper bounds, as zefra_set_upper_bounds.
     * @param ub n values
     * @throws std::invalid_argument when @p ub does not hold n values
     */
    void set_upper_bounds(span<const double> ub) {
        check_size(ub.size(), "upper bounds");
        check(zefra_set_upper_bounds(handle_or_throw(), ub.data()));
    }
    /** @brief Sets the n upper bounds (a vector or a braced list). @param ub n values */
    void set_upper_bounds(const std::vector<double> &ub) { set_upper_bounds(span<const double>(ub)); }
    /** @brief Sets every lower bound to one value, as zefra_set_lower_bounds1. @param lb the value */
    void set_lower_bounds1(double lb) { check(zefra_set_lower_bounds1(handle_or_throw(), lb)); }
    /** @brief Sets every upper bound to one value, as zefra_set_upper_bounds1. @param ub the value */
    void set_upper_bounds1(double ub) { check(zefra_set_upper_bounds1(handle_or_throw(), ub)); }
    /**
     * @brief Sets the lower bound of coordinate @p i, as zefra_set_lower_bound.
     * @param i coordinate, 0..n-1
     * @param lb the value
     * @throws std::invalid_argument "invalid bound index" for i outside 0..n-1
     */
    void set_lower_bound(int i, double lb) {
        check(zefra_set_lower_bound(handle_or_throw(), i, lb));
    }
    /**
     * @brief Sets the upper bound of coordinate @p i, as zefra_set_upper_bound.
     * @param i coordinate, 0..n-1
     * @param ub the value
     * @throws std::invalid_argument "invalid bound index" for i outside 0..n-1
     */
    void set_upper_bound(int i, double ub) {
        check(zefra_set_upper_bound(handle_or_throw(), i, ub));
    }
    /** @brief The n lower bounds, as zefra_get_lower_bounds. @return the bounds */
    std::vector<double> get_lower_bounds() const {
        return get_array(zefra_get_lower_bounds);
    }
    /** @brief The n upper bounds, as zefra_get_upper_bounds. @return the bounds */
    std::vector<double> get_upper_bounds() const {
        return get_array(zefra_get_upper_bounds);
    }

    // --- constraints --------------------------------------------------------------------

    /**
     * @brief Adds an inequality constraint fc(x) <= tol, as zefra_add_inequality_constraint.
     * @param fc callable `double(span<const double> x, span<double> grad)`
     * @param tol tolerance, >= 0
     * @throws std::invalid_argument "invalid algorithm for constraints" or
     *         "negative constraint tolerance"
     */
    template <class F>
    void add_inequality_constraint(F &&fc, double tol = 0) {
        add_scalar(std::forward<F>(fc), tol, zefra_add_inequality_constraint);
    }
    /**
     * @brief Adds an inequality constraint with a preconditioner, as
     * zefra_add_precond_inequality_constraint.
     * @param fc callable `double(span<const double> x, span<double> grad)`
     * @param pre callable `void(span<const double> x, span<const double> v, span<double> vpre)`
     * @param tol tolerance, >= 0
     * @throws std::invalid_argument as add_inequality_constraint
     */
    template <class F, class P>
    void add_precond_inequality_constraint(F &&fc, P &&pre, double tol = 0) {
        add_precond(std::forward<F>(fc), std::forward<P>(pre), tol,
                    zefra_add_precond_inequality_constraint);
    }
    /**
     * @brief Adds m inequality constraints computed by one callable, as
     * zefra_add_inequality_mconstraint.
     * @param m number of components
     * @param fc callable `void(span<double> result, span<const double> x, span<double> grad)`
     * @param tol m tolerances >= 0, or empty for zeros
     * @throws std::invalid_argument as add_inequality_constraint, or when @p tol is neither empty
     *         nor of m values
     */
    template <class F>
    void add_inequality_mconstraint(unsigned m, F &&fc, span<const double> tol = {}) {
        add_vector(m, std::forward<F>(fc), tol, zefra_add_inequality_mconstraint);
    }
    /**
     * @brief Adds an equality constraint |h(x)| <= tol, as zefra_add_equality_constraint.
     * @param h callable `double(span<const double> x, span<double> grad)`
     * @param tol tolerance, >= 0
     * @throws std::invalid_argument "invalid algorithm for constraints",
     *         "too many equality constraints" or "negative constraint tolerance"
     */
    template <class F>
    void add_equality_constraint(F &&h, double tol = 0) {
        add_scalar(std::forward<F>(h), tol, zefra_add_equality_constraint);
    }
    /**
     * @brief Adds an equality constraint with a preconditioner, as
     * zefra_add_precond_equality_constraint.
     * @param h callable `double(span<const double> x, span<double> grad)`
     * @param pre callable `void(span<const double> x, span<const double> v, span<double> vpre)`
     * @param tol tolerance, >= 0
     * @throws std::invalid_argument as add_equality_constraint
     */
    template <class F, class P>
    void add_precond_equality_constraint(F &&h, P &&pre, double tol = 0) {
        add_precond(std::forward<F>(h), std::forward<P>(pre), tol,
                    zefra_add_precond_equality_constraint);
    }
    /**
     * @brief Adds m equality constraints computed by one callable, as
     * zefra_add_equality_mconstraint.
     * @param m number of components
     * @param h callable `void(span<double> result, span<const double> x, span<double> grad)`
     * @param tol m tolerances >= 0, or empty for zeros
     * @throws std::invalid_argument as add_equality_constraint, or when @p tol is neither empty
     *         nor of m values
     */
    template <class F>
    void add_equality_mconstraint(unsigned m, F &&h, span<const double> tol = {}) {
        add_vector(m, std::forward<F>(h), tol, zefra_add_equality_mconstraint);
    }
    /** @brief Removes (and destroys) every inequality constraint. */
    void remove_inequality_constraints() {
        check(zefra_remove_inequality_constraints(handle_or_throw()));
    }
    /** @brief Removes (and destroys) every equality constraint. */
    void remove_equality_constraints() {
        check(zefra_remove_equality_constraints(handle_or_throw()));
    }

    // --- stopping criteria --------------------------------------------------------------

    /** @brief Sets the stop value, as zefra_set_stopval. @param v the value */
    void set_stopval(double v) { check(zefra_set_stopval(handle_or_throw(), v)); }
    /** @brief The stop value. @return the value */
    double get_stopval() const { return zefra_get_stopval(handle_or_throw()); }
    /** @brief Sets the relative objective tolerance (<= 0: off). @param tol the tolerance */
    void set_ftol_rel(double tol) { check(zefra_set_ftol_rel(handle_or_throw(), tol)); }
    /** @brief The relative objective tolerance. @return the tolerance */
    double get_ftol_rel() const { return zefra_get_ftol_rel(handle_or_throw()); }
    /** @brief Sets the absolute objective tolerance (<= 0: off). @param tol the tolerance */
    void set_ftol_abs(double tol) { check(zefra_set_ftol_abs(handle_or_throw(), tol)); }
    /** @brief The absolute objective tolerance. @return the tolerance */
    double get_ftol_abs() const { return zefra_get_ftol_abs(handle_or_throw()); }
    /** @brief Sets the relative x tolerance (<= 0: off). @param tol the tolerance */
    void set_xtol_rel(double tol) { check(zefra_set_xtol_rel(handle_or_throw(), tol)); }
    /** @brief The relative x tolerance. @return the tolerance */
    double get_xtol_rel() const { return zefra_get_xtol_rel(handle_or_throw()); }
    /**
     * @brief Sets the n absolute x tolerances, as zefra_set_xtol_abs.
     * @param tol n values
     * @throws std::invalid_argument when @p tol does not hold n values
     */
    void set_xtol_abs(span<const double> tol) {
        check_size(tol.size(), "absolute x tolerances");
        check(zefra_set_xtol_abs(handle_or_throw(), tol.data()));
    }
    /** @brief Sets the n absolute x tolerances (a vector or a braced list). @param tol n values */
    void set_xtol_abs(const std::vector<double> &tol) { set_xtol_abs(span<const double>(tol)); }
    /** @brief Sets every absolute x tolerance to one value. @param tol the value */
    void set_xtol_abs1(double tol) { check(zefra_set_xtol_abs1(handle_or_throw(), tol)); }
    /** @brief The n absolute x tolerances (zeros when none are set). @return the tolerances */
    std::vector<double> get_xtol_abs() const { return get_array(zefra_get_xtol_abs); }
    /**
     * @brief Sets the n weights of the relative x test, as zefra_set_x_weights.
     * @param w n values, >= 0
     * @throws std::invalid_argument "invalid negative weight", or when @p w does not hold n values
     */
    void set_x_weights(span<const double> w) {
        check_size(w.size(), "weights");
        check(zefra_set_x_weights(handle_or_throw(), w.data()));
    }
    /** @brief Sets the n weights (a vector or a braced list). @param w n values >= 0 */
    void set_x_weights(const std::vector<double> &w) { set_x_weights(span<const double>(w)); }
    /**
     * @brief Sets every weight of the relative x test to one value.
     * @param w the value, >= 0
     * @throws std::invalid_argument "invalid negative weight"
     */
    void set_x_weights1(double w) { check(zefra_set_x_weights1(handle_or_throw(), w)); }
    /** @brief The n weights (ones when none are set). @return the weights */
    std::vector<double> get_x_weights() const { return get_array(zefra_get_x_weights); }
    /** @brief Sets the evaluation budget (<= 0: none). @param maxeval the budget */
    void set_maxeval(int maxeval) { check(zefra_set_maxeval(handle_or_throw(), maxeval)); }
    /** @brief The evaluation budget. @return the budget */
    int get_maxeval() const { return zefra_get_maxeval(handle_or_throw()); }
    /** @brief The objective evaluations of the last run. @return the count */
    int get_numevals() const { return zefra_get_numevals(handle_or_throw()); }
    /** @brief Sets the time budget in seconds (<= 0: none). @param maxtime the budget */
    void set_maxtime(double maxtime) { check(zefra_set_maxtime(handle_or_throw(), maxtime)); }
    /** @brief The time budget in seconds. @return the budget */
    double get_maxtime() const { return zefra_get_maxtime(handle_or_throw()); }

    // --- force stop ---------------------------------------------------------------------

    /**
     * @brief Sets the force-stop value on the optimizer and the subordinates it runs, as
     * zefra_set_force_stop; meant for callables of the running optimization.
     * @param val nonzero asks the run to stop (optimize then throws forced_stop)
     */
    void set_force_stop(int val) { check(zefra_set_force_stop(handle_or_throw(), val)); }
    /** @brief Asks the running optimization to stop, as zefra_force_stop. */
    void force_stop() { check(zefra_force_stop(handle_or_throw())); }
    /** @brief The force-stop value. @return the value */
    int get_force_stop() const { return zefra_get_force_stop(handle_or_throw()); }

    // --- algorithm settings -------------------------------------------------------------

    /**
     * @brief Stores a settings copy of @p local (algorithm, tolerances, budgets; not its
     * objective, constraints or bounds) as the subordinate optimizer, as zefra_set_local_optimizer.
     * @param local an optimizer of the same dimension; it is not changed
     * @throws std::invalid_argument "dimension mismatch in local optimizer"
     * @throws std::bad_alloc when memory runs out (the previous local optimizer stays)
     */
    void set_local_optimizer(const optimizer &local) {
        zefra_opt h = handle_or_throw();
        zefra_opt l = local.handle_or_throw();
        std::exception_ptr error;
        auto stored = detail::with_copy_context([&] { return zefra_set_local_optimizer(h, l); },
                                                error);
        // On success the clones were stripped from the stored copy at once; after a failed
        // copy they belong to nobody.
        if (stored.first == ZEFRA_OUT_OF_MEMORY)
            for (detail::callback *c : stored.second) delete c;
        if (error) std::rethrow_exception(error);
        check(stored.first);
    }
    /** @brief Forgets the stored subordinate optimizer. */
    void clear_local_optimizer() {
        check(zefra_set_local_optimizer(handle_or_throw(), nullptr));
    }
    /** @brief Sets the population of stochastic algorithms (0: default). @param pop the size */
    void set_population(unsigned pop) { check(zefra_set_population(handle_or_throw(), pop)); }
    /** @brief The population setting. @return the size */
    unsigned get_population() const { return zefra_get_population(handle_or_throw()); }
    /** @brief Sets the stored vectors of limited-memory methods (0: default). @param dim the count */
    void set_vector_storage(unsigned dim) {
        check(zefra_set_vector_storage(handle_or_throw(), dim));
    }
    /** @brief The vector-storage setting. @return the count */
    unsigned get_vector_storage() const { return zefra_get_vector_storage(handle_or_throw()); }
    /**
     * @brief Sets the n initial steps, as zefra_set_initial_step.
     * @param dx n nonzero values, or empty to forget the stored steps
     * @throws std::invalid_argument "zero step size", or when @p dx holds neither 0 nor n values
     */
    void set_initial_step(span<const double> dx) {
        if (dx.empty()) {
            check(zefra_set_initial_step(handle_or_throw(), nullptr));
            return;
        }
        check_size(dx.size(), "initial steps");
        check(zefra_set_initial_step(handle_or_throw(), dx.data()));
    }
    /** @brief Sets the initial steps (a vector or a braced list). @param dx n nonzero values, or none */
    void set_initial_step(const std::vector<double> &dx) { set_initial_step(span<const double>(dx)); }
    /**
     * @brief Sets every initial step to one value, as zefra_set_initial_step1.
     * @param dx a nonzero value
     * @throws std::invalid_argument "zero step size"
     */
    void set_initial_step1(double dx) { check(zefra_set_initial_step1(handle_or_throw(), dx)); }
    /**
     * @brief The initial steps, as zefra_get_initial_step: the stored ones, or the default steps
     * for the point @p x (which are not stored).
     * @param x n values
     * @return n steps
     */
    std::vector<double> get_initial_step(span<const double> x) const {
        check_size(x.size(), "x");
        std::vector<double> dx(get_dimension());
        check(zefra_get_initial_step(handle_or_throw(), x.data(), dx.data()));
        return dx;
    }
    /**
     * @brief Stores the default initial steps for the point @p x, as
     * zefra_set_default_initial_step.
     * @param x n values
     */
    void set_default_initial_step(span<const double> x) {
        check_size(x.size(), "x");
        check(zefra_set_default_initial_step(handle_or_throw(), x.data()));
    }

    // --- named parameters ---------------------------------------------------------------

    /**
     * @brief Sets a named parameter, as zefra_set_param.
     * @param name the name, shorter than 1024 bytes
     * @param val the value
     * @throws std::invalid_argument "parameter name must be < 1024 bytes"
     */
    void set_param(const std::string &name, double val) {
        check(zefra_set_param(handle_or_throw(), name.c_str(), val));
    }
    /**
     * @brief The value of a named parameter, as zefra_get_param.
     * @param name the name
     * @param defaultval what to return when it is not set
     * @return the value
     */
    double get_param(const std::string &name, double defaultval) const {
        return zefra_get_param(handle_or_throw(), name.c_str(), defaultval);
    }
    /** @brief Whether a named parameter is set. @param name the name @return true when set */
    bool has_param(const std::string &name) const {
        return zefra_has_param(handle_or_throw(), name.c_str()) != 0;
    }
    /** @brief The number of named parameters. @return the count */
    unsigned num_params() const { return zefra_num_params(handle_or_throw()); }
    /**
     * @brief The name of parameter @p i in the order first set, as zefra_nth_param.
     * @param i index below num_params()
     * @return the name
     * @throws std::out_of_range for i >= num_params()
     */
    std::string nth_param(unsigned i) const {
        const char *name = zefra_nth_param(handle_or_throw(), i);
        if (!name) throw std::out_of_range("no named parameter of that index");
        return name;
    }

    // --- optimization -------------------------------------------------------------------

    /**
     * @brief Runs the optimization from @p x0, as zefra_optimize.
     * @param x0 n starting values
     * @return status (a positive result), best point, its value, evaluations, time and message
     * @throws std::invalid_argument with the optimizer's message (for example
     *         "bounds 1 fail 2 <= 5 <= 2"), or when @p x0 does not hold n values
     * @throws std::bad_alloc when memory runs out
     * @throws zefra::roundoff_limited, zefra::forced_stop carrying the best point
     * @throws std::runtime_error for FAILURE, with the optimizer's message
     * @throws whatever a callable threw (the first exception of the run)
     */
    optimize_result optimize(std::vector<double> x0) { return run(std::move(x0), nullptr); }

    /**
     * @brief Runs the optimization writing into the caller's vector, as zefra_optimize.
     * @param x n starting values in; the best point out (also when an exception is thrown after
     *        the run)
     * @param opt_f receives the objective value at @p x
     * @return the positive result of the run
     * @throws the exceptions of optimize(std::vector<double>)
     */
    result optimize(std::vector<double> &x, double &opt_f) {
        check_size(x.size(), "x");
        return run_in_place(x.data(), opt_f, nullptr);
    }

    /**
     * @brief Runs the optimization under tighter budgets, as zefra_optimize_limited; the stored
     * budgets are kept.
     * @param x0 n starting values
     * @param maxeval evaluation budget of this run (<= 0: the stored one)
     * @param maxtime time budget of this run in seconds (<= 0: the stored one)
     * @return as optimize
     * @throws the exceptions of optimize(std::vector<double>)
     */
    optimize_result optimize_limited(std::vector<double> x0, int maxeval, double maxtime) {
        const limits l{maxeval, maxtime};
        return run(std::move(x0), &l);
    }

private:
    struct limits {
        int maxeval;
        double maxtime;
    };

    zefra_opt handle_or_throw() const {
        if (!state_) throw std::logic_error("zefra::optimizer used after it was moved from");
        return state_->handle;
    }

    std::string message_or(zefra_result r) const {
        const char *m = zefra_get_errmsg(state_->handle);
        if (m) return m;
        const char *name = zefra_result_to_string(r);
        return name ? name : "unknown result";
    }

    // Throws for a negative result of a setter.
    void check(zefra_result r) const {
        if (r >= 0) return;
        if (r == ZEFRA_OUT_OF_MEMORY) throw std::bad_alloc();
        if (r == ZEFRA_INVALID_ARGS) throw std::invalid_argument(message_or(r));
        throw std::runtime_error(message_or(r));
    }

    void check_size(std::size_t size, const char *what) const {
        if (size != get_dimension())
            throw std::invalid_argument(std::string(what) + ": " + std::to_string(size) +
                                        " values for dimension " +
                                        std::to_string(get_dimension()));
    }

    std::vector<double> get_array(zefra_result (*getter)(const zefra_opt, double *)) const {
        std::vector<double> values(get_dimension());
        check(getter(handle_or_throw(), values.data()));
        return values;
    }

    template <class F>
    using scalar_t = detail::scalar_callback<detail::decay_t<F>>;
    template <class F, class P>
    using precond_t = detail::precond_callback<detail::decay_t<F>, detail::decay_t<P>>;
    template <class F>
    using vector_t = detail::vector_callback<detail::decay_t<F>>;
    template <class F>
    using batch_t = detail::batch_callback<detail::decay_t<F>>;

    template <class F>
    void set_objective(F &&f, zefra_result (*setter)(zefra_opt, zefra_func, void *)) {
        zefra_opt h = handle_or_throw();
        detail::callback *c = new scalar_t<F>(state_.get(), std::forward<F>(f));
        check(setter(h, scalar_t<F>::invoke, c));
    }

    template <class F, class P>
    void set_precond_objective(F &&f, P &&pre,
                               zefra_result (*setter)(zefra_opt, zefra_func, zefra_precond,
                                                      void *)) {
        zefra_opt h = handle_or_throw();
        detail::callback *c =
            new precond_t<F, P>(state_.get(), std::forward<F>(f), std::forward<P>(pre));
        check(setter(h, precond_t<F, P>::invoke, precond_t<F, P>::precondition, c));
    }

    // The C adders take over the callable: a failed add destroys it.
    template <class F>
    void add_scalar(F &&f, double tol,
                    zefra_result (*adder)(zefra_opt, zefra_func, void *, double)) {
        zefra_opt h = handle_or_throw();
        detail::callback *c = new scalar_t<F>(state_.get(), std::forward<F>(f));
        check(adder(h, scalar_t<F>::invoke, c, tol));
    }

    template <class F, class P>
    void add_precond(F &&f, P &&pre, double tol,
                     zefra_result (*adder)(zefra_opt, zefra_func, zefra_precond, void *, double)) {
        zefra_opt h = handle_or_throw();
        detail::callback *c =
            new precond_t<F, P>(state_.get(), std::forward<F>(f), std::forward<P>(pre));
        check(adder(h, precond_t<F, P>::invoke, precond_t<F, P>::precondition, c, tol));
    }

    template <class F>
    void add_vector(unsigned m, F &&f, span<const double> tol,
                    zefra_result (*adder)(zefra_opt, unsigned, zefra_mfunc, void *,
                                          const double *)) {
        zefra_opt h = handle_or_throw();
        if (!tol.empty() && tol.size() != m)
            throw std::invalid_argument("constraint tolerances: " + std::to_string(tol.size()) +
                                        " values for " + std::to_string(m) + " components");
        detail::callback *c = new vector_t<F>(state_.get(), std::forward<F>(f));
        check(adder(h, m, vector_t<F>::invoke, c, tol.empty() ? nullptr : tol.data()));
    }

    // One C run; rethrows a callable's exception, throws for the negative results.
    result run_in_place(double *x, double &opt_f, const limits *l,
                        std::chrono::duration<double> *elapsed = nullptr) {
        zefra_opt h = handle_or_throw();
        state_->error = nullptr;
        const auto start = std::chrono::steady_clock::now();
        const zefra_result r = l ? zefra_optimize_limited(h, x, &opt_f, l->maxeval, l->maxtime)
                                 : zefra_optimize(h, x, &opt_f);
        if (elapsed) *elapsed = std::chrono::steady_clock::now() - start;
        if (state_->error) std::rethrow_exception(std::exchange(state_->error, nullptr));
        if (r > 0) return static_cast<result>(r);
        const unsigned n = zefra_get_dimension(h);
        switch (r) {
            case ZEFRA_OUT_OF_MEMORY: throw std::bad_alloc();
            case ZEFRA_INVALID_ARGS: throw std::invalid_argument(message_or(r));
            case ZEFRA_ROUNDOFF_LIMITED:
                throw roundoff_limited(message_or(r), std::vector<double>(x, x + n), opt_f,
                                       zefra_get_numevals(h));
            case ZEFRA_FORCED_STOP:
                throw forced_stop(message_or(r), std::vector<double>(x, x + n), opt_f,
                                  zefra_get_numevals(h));
            default: throw std::runtime_error(message_or(r));
        }
    }

    optimize_result run(std::vector<double> x, const limits *l) {
        check_size(x.size(), "x");
        optimize_result out;
        out.status = run_in_place(x.data(), out.f, l, &out.elapsed);
        out.x = std::move(x);
        out.evaluations = zefra_get_numevals(state_->handle);
        out.message = get_errmsg();
        return out;
    }

    std::unique_ptr<detail::run_state> state_;
};

/**
 * @brief Exchanges two optimizers.
 * @param a one optimizer
 * @param b the other
 */
inline void swap(optimizer &a, optimizer &b) noexcept { a.swap(b); }

}  // namespace zefra

#endif  // ZEFRA_HPP
