/**
 * @file zefra.hpp
 * @brief The C++ interface of Zefra: a header-only layer over the C interface of zefra.h.
 *
 * Everything here is written over the public C operations only and needs C++17. A
 * zefra::optimizer owns one C optimizer and the callables given to it; objectives and
 * constraints may be any callable object, lambdas with captures included, written with a gradient
 * argument or, for the derivative-free methods, as f(x) alone. Copies of an optimizer own copies
 * of those callables. zefra::minimize and zefra::maximize do a whole run in one call, and
 * zefra::ask_tell lets the caller evaluate the points a method asks for.
 *
 * A run that ends with a point worth having returns its result; the others throw:
 *
 * | C result          | C++                                                             |
 * |-------------------|-----------------------------------------------------------------|
 * | positive results  | returned: the code, the best point, its value, the reports      |
 * | ROUNDOFF_LIMITED  | returned: rounding errors ended the run at its best point       |
 * | FORCED_STOP       | zefra::forced_stop with the best point: the caller's own stop   |
 * | INVALID_ARGS      | std::invalid_argument carrying the optimizer's message (no run) |
 * | OUT_OF_MEMORY     | std::bad_alloc (no useful point)                                |
 * | FAILURE           | std::runtime_error carrying the optimizer's message             |
 *
 * An exception thrown by a callable is caught before it reaches the C code, the run is stopped
 * with the force-stop request, and the exception is rethrown from optimizer::optimize once the C
 * call has returned; the optimizer stays usable. A callable without a gradient argument that a
 * method asks for a gradient stops the run the same way, with std::invalid_argument.
 *
 * The layer adds one indirect call per evaluation (the C library calls a static member function,
 * which calls the stored callable directly, without std::function; the constraints, batch
 * evaluator and observer given through zefra::options are held in std::function).
 */
#ifndef ZEFRA_HPP
#define ZEFRA_HPP

#include <zefra.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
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

/** @brief The settings of a run, as the full report shows them. */
struct run_settings {
    double stopval = -std::numeric_limits<double>::infinity(); ///< stop value
    double ftol_rel = 0;  ///< relative objective tolerance (<= 0: off)
    double ftol_abs = 0;  ///< absolute objective tolerance (<= 0: off)
    double xtol_rel = 0;  ///< relative x tolerance (<= 0: off)
    int maxeval = 0;      ///< evaluation budget (<= 0: none)
    double maxtime = 0;   ///< time budget in seconds (<= 0: none)
    bool maximizing = false; ///< whether the objective was maximized
};

/**
 * @brief What one run of optimizer::optimize found.
 *
 * status is a positive result or ROUNDOFF_LIMITED (rounding errors stopped the run; x is the
 * best point found and often a good one: read message and max_violation).
 */
struct optimize_result {
    result status = result::SUCCESS;      ///< the result code of the run
    std::vector<double> x;                ///< the best point found
    double f = 0;                         ///< its objective value (the maximum when maximizing)
    int evaluations = 0;                  ///< objective evaluations made by the run
    std::chrono::duration<double> elapsed{0}; ///< wall time of the run
    std::string message;                  ///< the optimizer's message after the run (often empty)
    /// largest constraint violation at x: max(0, fc(x)) of the inequalities and |h(x)| of the
    /// equalities (0 without constraints; the constraints are evaluated once more at x)
    double max_violation = 0;
    bool feasible = true;                 ///< whether every constraint holds at x within its tolerance
    algorithm method = algorithm::GN_DIRECT; ///< the algorithm that ran
    unsigned inequality_constraints = 0;  ///< number of inequality constraint components
    unsigned equality_constraints = 0;    ///< number of equality constraint components
    run_settings settings;                ///< the stopping settings of the run

    /**
     * @brief The run in one line: algorithm, result, value, evaluations, time, and the largest
     * violation and message when there are any.
     * @return for example "LD_SLSQP: XTOL_REACHED, f = 17.014017, 24 evaluations in 0.0012 s,
     *         largest violation 3.1e-09"
     */
    std::string brief_report() const;
    /**
     * @brief The run in full, one item a line: the problem's sizes, the stopping settings, the
     * result with its message, the value, the violation, evaluations, time and the point.
     * @return the report, ending with a newline
     */
    std::string full_report() const;
};

/// @cond DETAIL
namespace detail {

// printf-style formatting of one value into a string.
template <class... Args>
std::string format(const char *fmt, Args... args) {
    const int size = std::snprintf(nullptr, 0, fmt, args...);
    std::string out(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) std::snprintf(&out[0], out.size() + 1, fmt, args...);
    return out;
}

inline std::string report_line(const char *item, const std::string &value) {
    return format("  %-24s%s\n", item, value.c_str());
}

inline std::string tolerance_text(double tol) { return tol > 0 ? format("%g", tol) : "off"; }

}  // namespace detail
/// @endcond

inline std::string optimize_result::brief_report() const {
    std::string out = to_string(method) + ": " + to_string(status) +
                      detail::format(", f = %.8g, %d evaluations in %.2g s", f, evaluations,
                                     elapsed.count());
    if (inequality_constraints + equality_constraints > 0)
        out += detail::format(", largest violation %.2g", max_violation);
    if (!message.empty()) out += " (" + message + ")";
    return out;
}

inline std::string optimize_result::full_report() const {
    using detail::format;
    using detail::report_line;
    std::string out = "Zefra report\n";
    out += report_line("algorithm", to_string(method) + ", " + algorithm_name(method));
    out += report_line("variables", std::to_string(x.size()));
    out += report_line("inequality constraints", std::to_string(inequality_constraints));
    out += report_line("equality constraints", std::to_string(equality_constraints));
    out += report_line("objective", settings.maximizing ? "maximized" : "minimized");
    if (std::abs(settings.stopval) != std::numeric_limits<double>::infinity())
        out += report_line("stop value", format("%.17g", settings.stopval));
    out += report_line("relative f tolerance", detail::tolerance_text(settings.ftol_rel));
    out += report_line("absolute f tolerance", detail::tolerance_text(settings.ftol_abs));
    out += report_line("relative x tolerance", detail::tolerance_text(settings.xtol_rel));
    out += report_line("evaluation budget",
                       settings.maxeval > 0 ? std::to_string(settings.maxeval) : "none");
    out += report_line("time budget",
                       settings.maxtime > 0 ? format("%g s", settings.maxtime) : "none");
    out += report_line("result", to_string(status));
    out += report_line("message", message.empty() ? "none" : message);
    out += report_line(settings.maximizing ? "maximum" : "minimum", format("%.17g", f));
    if (inequality_constraints + equality_constraints > 0)
        out += report_line("largest violation",
                           format("%.3g", max_violation) +
                               (feasible ? " (every constraint within its tolerance)"
                                         : " (outside a constraint's tolerance)"));
    out += report_line("evaluations", std::to_string(evaluations));
    out += report_line("elapsed", format("%.3g s", elapsed.count()));
    constexpr std::size_t kShownCoordinates = 10;
    std::string point;
    for (std::size_t i = 0; i < x.size() && i < kShownCoordinates; ++i)
        point += (i ? " " : "") + format("%.17g", x[i]);
    if (x.size() > kShownCoordinates) point += format(" ... (%zu values)", x.size());
    out += report_line("x", point);
    return out;
}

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

/**
 * @brief Formerly thrown for ROUNDOFF_LIMITED, which optimize now returns as an outcome (with
 * its best point and message); kept so that code catching it still compiles.
 */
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

class callback;

// What the callables of one optimizer share: its handle, the first exception a callable threw
// during the current run, and the constraints (for the violation at the returned point).
struct run_state {
    zefra_opt handle = nullptr;
    std::exception_ptr error;
    std::vector<callback *> constraints;
    bool maximizing = false;
    // An objective with finite differences: its calls of the function, value and differences,
    // are counted against the run's evaluation budget (<= 0: none) here.
    bool counts_calls = false;
    long long calls = 0;
    long long budget = 0;
    bool budget_used_up = false;

    // Takes k calls from the budget; when they do not fit, the run is asked to stop.
    bool spend(long long k) noexcept {
        if (budget > 0 && calls + k > budget) {
            stop_for_budget();
            return false;
        }
        calls += k;
        return true;
    }
    // After a call of k: a run whose next such call would not fit stops now, with a true value.
    void look_ahead(long long k) noexcept {
        if (budget > 0 && calls + k > budget) stop_for_budget();
    }
    void stop_for_budget() noexcept {
        budget_used_up = true;
        zefra_force_stop(handle);
    }
};

// The largest constraint violation at one point: max(0, fc) of the inequalities and |h| of the
// equalities; and whether each constraint holds within its tolerance.
struct violation {
    double largest = 0;
    bool within_tolerances = true;

    void add_inequality(double value, double tol) noexcept {
        take(value);  // a value <= 0 is no violation; a NaN is taken as it is
        if (!(value <= tol)) within_tolerances = false;
    }
    void add_equality(double value, double tol) noexcept {
        const double size = value < 0 ? -value : value;
        take(size);
        if (!(size <= tol)) within_tolerances = false;
    }

private:
    void take(double v) noexcept {
        if (!(v <= largest)) largest = v;  // a NaN stays
    }
};

// What a stored callable computes.
enum class role { objective, inequality, equality, batch, observer };

inline const char *role_name(role r) noexcept {
    switch (r) {
        case role::inequality: return "an inequality constraint";
        case role::equality: return "an equality constraint";
        default: return "the objective";
    }
}

// One stored callable (objective, constraint or vector constraint). The C optimizer keeps a
// pointer to it as user data; the munge hooks below clone it on copy and delete it on destroy.
// A constraint is listed in its owner's run_state while it belongs to that optimizer.
class callback {
public:
    callback(run_state *owner, role r) : owner_(owner), role_(r) {
        if (is_constraint()) enlist();
    }
    virtual ~callback() {
        if (listed_) {
            auto &list = owner_->constraints;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (*it == this) {
                    list.erase(it);
                    break;
                }
        }
    }
    virtual callback *clone() const = 0;
    // Adds this constraint's values at x to v (without gradients); the objective adds nothing.
    virtual void add_violation(span<const double>, violation &) {}
    // The owner has room for this constraint in its list already.
    void rebind(run_state *owner) noexcept {
        owner_ = owner;
        if (is_constraint() && !listed_) enlist();
    }
    bool is_constraint() const noexcept {
        return role_ == role::inequality || role_ == role::equality;
    }
    role kind() const noexcept { return role_; }
    // The number of values it computes.
    virtual unsigned components() const noexcept { return 1; }

protected:
    // A clone belongs to no optimizer until rebind gives it one.
    callback(const callback &other) noexcept : owner_(other.owner_), role_(other.role_) {}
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
            fail(std::current_exception());
            return false;
        }
    }

    // A callable written without a gradient argument was asked for a gradient: the run stops
    // with std::invalid_argument before the user's code is called.
    bool refuse_gradient() noexcept {
        if (owner_->error) return false;
        try {
            const char *name = zefra_algorithm_to_string(zefra_get_algorithm(owner_->handle));
            throw std::invalid_argument(std::string(role_name(role_)) +
                                        " takes no gradient argument, but " +
                                        (name ? name : "the algorithm") +
                                        " asks for its gradient: give it a gradient argument");
        } catch (...) {
            fail(std::current_exception());
        }
        return false;
    }

    static void fill(double *a, std::size_t count, double value) noexcept {
        if (!a) return;
        for (std::size_t i = 0; i < count; ++i) a[i] = value;
    }

    run_state &owner() const noexcept { return *owner_; }

private:
    void enlist() {  // allocates only when the list has no room
        owner_->constraints.push_back(this);
        listed_ = true;
    }
    // The callable could not answer: the run stops, and a journal keeps no
    // trace of this call, so a resumed run calls the callable here again.
    void fail(std::exception_ptr e) noexcept {
        owner_->error = std::move(e);
        zefra_set_force_stop(owner_->handle, ZEFRA_FORCE_STOP_UNANSWERED);
    }

    run_state *owner_;
    role role_;
    bool listed_ = false;
};

inline callback *as_callback(void *data) noexcept { return static_cast<callback *>(data); }

inline constexpr double kFailedValue = std::numeric_limits<double>::quiet_NaN();

// Whether a callable is written with a gradient argument: double(x, grad) rather than
// double(x); for a vector constraint void(result, x, grad) rather than void(result, x).
template <class F>
inline constexpr bool scalar_with_gradient =
    std::is_invocable_r_v<double, F &, span<const double>, span<double>>;
template <class F>
inline constexpr bool scalar_without_gradient =
    !scalar_with_gradient<F> && std::is_invocable_r_v<double, F &, span<const double>>;
template <class F>
inline constexpr bool vector_with_gradient =
    std::is_invocable_v<F &, span<double>, span<const double>, span<double>>;
template <class F>
inline constexpr bool vector_without_gradient =
    !vector_with_gradient<F> && std::is_invocable_v<F &, span<double>, span<const double>>;

// Calls a scalar callable of either form (grad is dropped for one without a gradient argument).
template <class F>
double call_scalar(F &f, span<const double> x, span<double> grad) {
    if constexpr (scalar_with_gradient<F>) {
        return f(x, grad);
    } else {
        return f(x);
    }
}

template <class F>
struct is_finite_differences : std::false_type {};

// Objective or scalar constraint: double(span<const double> x, span<double> grad), or
// double(span<const double> x) for the derivative-free methods.
template <class F>
class scalar_callback final : public callback {
    static_assert(scalar_with_gradient<F> || scalar_without_gradient<F>,
                  "an objective or a constraint is double(span<const double> x, span<double> "
                  "grad), or double(span<const double> x) for derivative-free methods");

public:
    scalar_callback(run_state *owner, F f, role r = role::objective, double tol = 0)
        : callback(owner, r), f_(std::move(f)), tol_(tol) {}
    callback *clone() const override { return new scalar_callback(*this); }

    static double invoke(unsigned n, const double *x, double *grad, void *data) noexcept {
        auto *self = static_cast<scalar_callback *>(as_callback(data));
        double value = kFailedValue;
        bool ok = false;
        if constexpr (is_finite_differences<F>::value) {
            if (self->kind() == role::objective && !self->owner().spend(grad ? n + 1 : 1)) {
                // No call fits in the budget: the worst value, and the run stops.
                fill(grad, n, 0.0);
                return self->owner().maximizing ? -HUGE_VAL : HUGE_VAL;
            }
            ok = self->guarded([&] { value = self->differences(n, x, grad); });
            if (ok && self->kind() == role::objective) self->owner().look_ahead(grad ? n + 1 : 1);
        } else {
            ok = (scalar_without_gradient<F> && grad)
                     ? self->refuse_gradient()
                     : self->guarded([&] {
                           value = call_scalar(self->f_, span<const double>(x, n),
                                               span<double>(grad, grad ? n : 0));
                       });
        }
        if (!ok) {
            value = kFailedValue;
            fill(grad, n, 0.0);
        }
        return value;
    }

    void add_violation(span<const double> x, violation &v) override {
        const double value = call_scalar(f_, x, span<double>());
        if (kind() == role::inequality) v.add_inequality(value, tol_);
        if (kind() == role::equality) v.add_equality(value, tol_);
    }

private:
    scalar_callback(const scalar_callback &) = default;

    // The value, and the differences within the upper bounds.
    double differences(unsigned n, const double *x, double *grad) {
        if (grad) {
            upper_.resize(n);
            zefra_get_upper_bounds(owner().handle, upper_.data());
        }
        return f_.evaluate(span<const double>(x, n), span<double>(grad, grad ? n : 0),
                           upper_.data());
    }

    F f_;
    double tol_;
    std::vector<double> upper_;  // scratch of the differences
};

// Objective or scalar constraint with a preconditioner
// void(span<const double> x, span<const double> v, span<double> vpre).
template <class F, class P>
class precond_callback final : public callback {
public:
    precond_callback(run_state *owner, F f, P p, role r = role::objective, double tol = 0)
        : callback(owner, r), f_(std::move(f)), p_(std::move(p)), tol_(tol) {}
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

    void add_violation(span<const double> x, violation &v) override {
        const double value = f_(x, span<double>());
        if (kind() == role::inequality) v.add_inequality(value, tol_);
        if (kind() == role::equality) v.add_equality(value, tol_);
    }

private:
    precond_callback(const precond_callback &) = default;
    F f_;
    P p_;
    double tol_;
};

// Vector constraint: void(span<double> result, span<const double> x, span<double> grad), or
// void(span<double> result, span<const double> x) for the derivative-free methods.
template <class F>
class vector_callback final : public callback {
    static_assert(vector_with_gradient<F> || vector_without_gradient<F>,
                  "a vector constraint is void(span<double> result, span<const double> x, "
                  "span<double> grad), or void(span<double> result, span<const double> x) for "
                  "derivative-free methods");

public:
    vector_callback(run_state *owner, F f, role r, std::vector<double> tol)
        : callback(owner, r), f_(std::move(f)), tol_(std::move(tol)) {}
    callback *clone() const override { return new vector_callback(*this); }

    static void invoke(unsigned m, double *result, unsigned n, const double *x, double *grad,
                       void *data) noexcept {
        auto *self = static_cast<vector_callback *>(as_callback(data));
        const std::size_t grad_size = grad ? static_cast<std::size_t>(m) * n : 0;
        const bool ok = (vector_without_gradient<F> && grad)
                            ? self->refuse_gradient()
                            : self->guarded([&] {
                                  self->call(span<double>(result, m), span<const double>(x, n),
                                             span<double>(grad, grad_size));
                              });
        if (!ok) {
            fill(result, m, kFailedValue);
            fill(grad, grad_size, 0.0);
        }
    }

    unsigned components() const noexcept override { return static_cast<unsigned>(tol_.size()); }

    void add_violation(span<const double> x, violation &v) override {
        std::vector<double> values(tol_.size(), kFailedValue);
        call(span<double>(values), x, span<double>());
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (kind() == role::inequality) v.add_inequality(values[i], tol_[i]);
            if (kind() == role::equality) v.add_equality(values[i], tol_[i]);
        }
    }

private:
    vector_callback(const vector_callback &) = default;
    void call(span<double> result, span<const double> x, span<double> grad) {
        if constexpr (vector_with_gradient<F>) {
            f_(result, x, grad);
        } else {
            f_(result, x);
        }
    }
    F f_;
    std::vector<double> tol_;
};

// Batch evaluator of the objective: void(span<double> values, span<const double> points), the m
// points row after row (m * n values), values receiving the m objective values.
template <class F>
class batch_callback final : public callback {
public:
    batch_callback(run_state *owner, F f) : callback(owner, role::batch), f_(std::move(f)) {}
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

// Observer: void(span<const double> x, double f, double best_f), after each objective value.
template <class F>
class observer_callback final : public callback {
public:
    observer_callback(run_state *owner, F f) : callback(owner, role::observer), f_(std::move(f)) {}
    callback *clone() const override { return new observer_callback(*this); }

    static void invoke(unsigned n, const double *x, double f, double best_f, void *data) noexcept {
        auto *self = static_cast<observer_callback *>(as_callback(data));
        self->guarded([&] { self->f_(span<const double>(x, n), f, best_f); });
    }

private:
    observer_callback(const observer_callback &) = default;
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
// Finite differences
// ---------------------------------------------------------------------------

/**
 * @brief A function f(x) with forward-difference gradients, for the gradient methods.
 *
 * The step of coordinate i is rel_step max(1, |x_i|), towards +inf for x_i >= 0 and towards
 * -inf otherwise, and turned round where it would pass the upper bound. As an objective of
 * zefra::optimizer, every call of f (the value and each difference) counts against the
 * evaluation budget: a gradient that no longer fits in it ends the run with MAXEVAL_REACHED at
 * the best point so far, and optimize_result::evaluations counts the calls of f.
 *
 * @code
 * opt.set_min_objective(zefra::finite_differences([](zefra::span<const double> x) {
 *     return x[0] * x[0] + x[1] * x[1];
 * }));
 * @endcode
 * @tparam F callable `double(span<const double> x)`
 */
template <class F>
class finite_differences {
public:
    /** @brief The relative step of the default: the square root of the machine epsilon. */
    static constexpr double default_rel_step = 1.4901161193847656e-08;

    /**
     * @brief Differences of @p f.
     * @param f callable `double(span<const double> x)`
     * @param rel_step the relative step, > 0
     */
    explicit finite_differences(F f, double rel_step = default_rel_step)
        : f_(std::move(f)), rel_step_(rel_step) {
        if (!(rel_step > 0)) throw std::invalid_argument("finite_differences: rel_step must be > 0");
    }

    /**
     * @brief The value at @p x, and when @p grad is not empty the forward differences there
     * (n more calls of f).
     * @param x the point
     * @param grad empty, or receives the n differences
     * @return f(x)
     */
    double operator()(span<const double> x, span<double> grad) {
        return evaluate(x, grad, nullptr);
    }

    /// @cond DETAIL
    double evaluate(span<const double> x, span<double> grad, const double *upper) {
        const double f0 = f_(x);
        if (grad.empty()) return f0;
        moved_.assign(x.begin(), x.end());
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double size = rel_step_ * (std::abs(x[i]) > 1 ? std::abs(x[i]) : 1.0);
            double step = x[i] >= 0 ? size : -size;
            if (upper && x[i] + step > upper[i]) step = -step;
            moved_[i] = x[i] + step;
            step = moved_[i] - x[i];  // the step the arithmetic took
            grad[i] = (f_(span<const double>(moved_)) - f0) / step;
            moved_[i] = x[i];
        }
        return f0;
    }
    /// @endcond

private:
    F f_;
    double rel_step_;
    std::vector<double> moved_;  // x with one coordinate moved
};

/// @cond DETAIL
namespace detail {
template <class F>
struct is_finite_differences<finite_differences<F>> : std::true_type {};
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
        // Room for the cloned constraints, which rebinding lists without allocating.
        state_->constraints.reserve(other.state_ ? other.state_->constraints.size() : 0);
        std::exception_ptr error;
        auto copied = detail::with_copy_context(
            [&] { return zefra_copy(other.handle_or_throw()); }, error);
        if (!copied.first) {
            for (detail::callback *c : copied.second) delete c;
            if (error) std::rethrow_exception(error);
            throw std::bad_alloc();
        }
        state_->handle = copied.first;
        state_->maximizing = other.state_->maximizing;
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
        set_objective(std::forward<F>(f), zefra_set_min_objective, false);
    }
    /**
     * @brief Sets the objective to maximize, as zefra_set_max_objective.
     * @param f callable `double(span<const double> x, span<double> grad)`
     * @throws std::bad_alloc when memory runs out (the previous objective stays)
     */
    template <class F>
    void set_max_objective(F &&f) {
        set_objective(std::forward<F>(f), zefra_set_max_objective, true);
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
                              zefra_set_precond_min_objective, false);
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
                              zefra_set_precond_max_objective, true);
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

    /**
     * @brief Sets the observer of the runs, as zefra_set_observer: called after each value the
     * run receives from the objective or the batch evaluator (once per point of a batch, in
     * order), before the method uses it, for progress and logs.
     *
     * It sees the caller's point in full dimension and the caller's value (not negated when
     * maximizing), also in the subordinate runs of composite methods; with finite_differences
     * it sees the values the method receives, not the difference calls. It may call force_stop;
     * an exception it throws stops the run and is rethrown by optimize, as for the objective. A
     * copy of the optimizer carries a copy of the observer; a local optimizer stored with
     * set_local_optimizer does not keep one.
     * @param f callable `void(span<const double> x, double f, double best_f)`; best_f is the
     *        best value received so far in the run (NaN while every value was NaN)
     * @throws std::bad_alloc when memory runs out (the previous observer stays)
     */
    template <class F>
    void set_observer(F &&f) {
        zefra_opt h = handle_or_throw();
        detail::callback *c = new observer_t<F>(state_.get(), std::forward<F>(f));
        check(zefra_set_observer(h, observer_t<F>::invoke, c));
    }
    /** @brief Removes the observer. */
    void remove_observer() { check(zefra_set_observer(handle_or_throw(), nullptr, nullptr)); }

    // --- journal ------------------------------------------------------------------------

    /**
     * @brief Sets the journal of the runs, as zefra_set_journal: a run records every answer of
     * the callables in the file before it uses it; a run whose journal holds a record of the
     * same problem and settings replays it without calling the callables (checking each point)
     * and goes on live, so a killed process started again ends with the same result.
     *
     * An exception thrown by a callable stops the run as a callable that could not answer
     * (ZEFRA_FORCE_STOP_UNANSWERED): the journal keeps no trace of that call, so a run resumed
     * from it calls the callable there again and goes on. A copy of the optimizer has no journal.
     * @param path the file's path
     * @throws std::invalid_argument "the journal's path is empty"
     */
    void set_journal(const std::string &path) {
        check(zefra_set_journal(handle_or_throw(), path.c_str()));
    }
    /** @brief Removes the journal. */
    void remove_journal() { check(zefra_set_journal(handle_or_throw(), nullptr)); }
    /** @brief The journal's path. @return the path; empty when there is none */
    std::string get_journal() const {
        const char *p = zefra_get_journal(handle_or_throw());
        return p ? p : "";
    }
    /**
     * @brief Whether each record is synced to disk before its value is used, as
     * zefra_set_journal_sync (it then survives a power loss, not only a killed process).
     * @param sync true: sync each record
     */
    void set_journal_sync(bool sync) {
        check(zefra_set_journal_sync(handle_or_throw(), sync ? 1 : 0));
    }
    /** @brief Whether records are synced to disk. @return the setting */
    bool get_journal_sync() const { return zefra_get_journal_sync(handle_or_throw()) != 0; }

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
        add_scalar(std::forward<F>(fc), tol, detail::role::inequality, zefra_add_inequality_constraint);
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
        add_precond(std::forward<F>(fc), std::forward<P>(pre), tol, detail::role::inequality,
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
        add_vector(m, std::forward<F>(fc), tol, detail::role::inequality, zefra_add_inequality_mconstraint);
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
        add_scalar(std::forward<F>(h), tol, detail::role::equality, zefra_add_equality_constraint);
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
        add_precond(std::forward<F>(h), std::forward<P>(pre), tol, detail::role::equality,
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
        add_vector(m, std::forward<F>(h), tol, detail::role::equality, zefra_add_equality_mconstraint);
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
     * @return status (a positive result or ROUNDOFF_LIMITED), best point, its value,
     *         evaluations, time, message, the largest constraint violation at the point (the
     *         constraints are evaluated there once more) and the reports
     * @throws std::invalid_argument with the optimizer's message (for example
     *         "bounds 1 fail 2 <= 5 <= 2"), or when @p x0 does not hold n values
     * @throws std::bad_alloc when memory runs out
     * @throws zefra::forced_stop carrying the best point
     * @throws std::runtime_error for FAILURE, with the optimizer's message
     * @throws whatever a callable threw (the first exception of the run)
     */
    optimize_result optimize(std::vector<double> x0) { return run(std::move(x0), nullptr); }

    /**
     * @brief Runs the optimization writing into the caller's vector, as zefra_optimize.
     * @param x n starting values in; the best point out (also when an exception is thrown after
     *        the run)
     * @param opt_f receives the objective value at @p x
     * @return the result of the run (positive, or ROUNDOFF_LIMITED)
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
    using observer_t = detail::observer_callback<detail::decay_t<F>>;

    template <class F>
    void set_objective(F &&f, zefra_result (*setter)(zefra_opt, zefra_func, void *),
                       bool maximizing) {
        zefra_opt h = handle_or_throw();
        detail::callback *c = new scalar_t<F>(state_.get(), std::forward<F>(f));
        check(setter(h, scalar_t<F>::invoke, c));
        state_->maximizing = maximizing;
        state_->counts_calls = detail::is_finite_differences<detail::decay_t<F>>::value;
    }

    template <class F, class P>
    void set_precond_objective(F &&f, P &&pre,
                               zefra_result (*setter)(zefra_opt, zefra_func, zefra_precond,
                                                      void *),
                               bool maximizing) {
        zefra_opt h = handle_or_throw();
        detail::callback *c =
            new precond_t<F, P>(state_.get(), std::forward<F>(f), std::forward<P>(pre));
        check(setter(h, precond_t<F, P>::invoke, precond_t<F, P>::precondition, c));
        state_->maximizing = maximizing;
        state_->counts_calls = false;
    }

    // The C adders take over the callable: a failed add destroys it.
    template <class F>
    void add_scalar(F &&f, double tol, detail::role r,
                    zefra_result (*adder)(zefra_opt, zefra_func, void *, double)) {
        zefra_opt h = handle_or_throw();
        detail::callback *c = new scalar_t<F>(state_.get(), std::forward<F>(f), r, tol);
        check(adder(h, scalar_t<F>::invoke, c, tol));
    }

    template <class F, class P>
    void add_precond(F &&f, P &&pre, double tol, detail::role r,
                     zefra_result (*adder)(zefra_opt, zefra_func, zefra_precond, void *, double)) {
        zefra_opt h = handle_or_throw();
        detail::callback *c =
            new precond_t<F, P>(state_.get(), std::forward<F>(f), std::forward<P>(pre), r, tol);
        check(adder(h, precond_t<F, P>::invoke, precond_t<F, P>::precondition, c, tol));
    }

    template <class F>
    void add_vector(unsigned m, F &&f, span<const double> tol, detail::role r,
                    zefra_result (*adder)(zefra_opt, unsigned, zefra_mfunc, void *,
                                          const double *)) {
        zefra_opt h = handle_or_throw();
        if (!tol.empty() && tol.size() != m)
            throw std::invalid_argument("constraint tolerances: " + std::to_string(tol.size()) +
                                        " values for " + std::to_string(m) + " components");
        std::vector<double> tols(m, 0.0);
        for (std::size_t i = 0; i < tol.size(); ++i) tols[i] = tol[i];
        detail::callback *c = new vector_t<F>(state_.get(), std::forward<F>(f), r, tols);
        check(adder(h, m, vector_t<F>::invoke, c, tols.data()));
    }

    // One C run; rethrows a callable's exception, throws for the negative results.
    result run_in_place(double *x, double &opt_f, const limits *l,
                        std::chrono::duration<double> *elapsed = nullptr) {
        zefra_opt h = handle_or_throw();
        state_->error = nullptr;
        state_->calls = 0;
        state_->budget = state_->counts_calls ? (l && l->maxeval > 0 ? l->maxeval : zefra_get_maxeval(h)) : 0;
        state_->budget_used_up = false;
        const auto start = std::chrono::steady_clock::now();
        zefra_result r = l ? zefra_optimize_limited(h, x, &opt_f, l->maxeval, l->maxtime)
                           : zefra_optimize(h, x, &opt_f);
        if (elapsed) *elapsed = std::chrono::steady_clock::now() - start;
        if (state_->error) std::rethrow_exception(std::exchange(state_->error, nullptr));
        // The finite differences' own stop for the budget.
        if (r == ZEFRA_FORCED_STOP && state_->budget_used_up) r = ZEFRA_MAXEVAL_REACHED;
        if (r > 0 || r == ZEFRA_ROUNDOFF_LIMITED) return static_cast<result>(r);
        const unsigned n = zefra_get_dimension(h);
        switch (r) {
            case ZEFRA_OUT_OF_MEMORY: throw std::bad_alloc();
            case ZEFRA_INVALID_ARGS: throw std::invalid_argument(message_or(r));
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
        out.evaluations = state_->counts_calls ? static_cast<int>(state_->calls)
                                               : zefra_get_numevals(state_->handle);
        out.message = get_errmsg();
        describe(out, l);
        return out;
    }

    // What the reports show besides the run's figures; the constraints are evaluated at x.
    void describe(optimize_result &out, const limits *l) {
        const zefra_opt h = state_->handle;
        out.method = get_algorithm();
        out.settings = {zefra_get_stopval(h), zefra_get_ftol_rel(h), zefra_get_ftol_abs(h),
                        zefra_get_xtol_rel(h), zefra_get_maxeval(h), zefra_get_maxtime(h),
                        state_->maximizing};
        if (l && l->maxeval > 0) out.settings.maxeval = l->maxeval;
        if (l && l->maxtime > 0) out.settings.maxtime = l->maxtime;
        detail::violation v;
        for (detail::callback *c : state_->constraints) {
            c->add_violation(out.x, v);
            (c->kind() == detail::role::inequality ? out.inequality_constraints
                                                    : out.equality_constraints) +=
                c->components();
        }
        out.max_violation = v.largest;
        out.feasible = v.within_tolerances;
    }

    std::unique_ptr<detail::run_state> state_;
};

/**
 * @brief Exchanges two optimizers.
 * @param a one optimizer
 * @param b the other
 */
inline void swap(optimizer &a, optimizer &b) noexcept { a.swap(b); }

// ---------------------------------------------------------------------------
// One call for the common case
// ---------------------------------------------------------------------------

/**
 * @brief A scalar constraint of options: a callable and its tolerance.
 *
 * The callable is `double(span<const double> x, span<double> grad)` or, for the derivative-free
 * methods, `double(span<const double> x)`; it is copied into the constraint.
 */
class constraint {
public:
    /**
     * @brief A constraint from a callable.
     * @param fc callable `double(span<const double> x, span<double> grad)` or
     *        `double(span<const double> x)`
     * @param tol tolerance, >= 0
     */
    template <class F, std::enable_if_t<detail::scalar_with_gradient<detail::decay_t<F>> ||
                                            detail::scalar_without_gradient<detail::decay_t<F>>,
                                        int> = 0>
    constraint(F &&fc, double tol = 0) : tol_(tol) {
        using G = detail::decay_t<F>;
        if constexpr (detail::scalar_with_gradient<G>) {
            with_gradient_ = std::forward<F>(fc);
        } else {
            without_gradient_ = std::forward<F>(fc);
        }
    }
    /** @brief The tolerance. @return tol */
    double tol() const noexcept { return tol_; }

    /// @cond DETAIL
    // Adds the constraint to an optimizer in the form it was written in.
    template <class Add>
    void add_to(Add &&add) const {
        if (with_gradient_) {
            add(with_gradient_, tol_);
        } else {
            add(without_gradient_, tol_);
        }
    }
    /// @endcond

private:
    std::function<double(span<const double>, span<double>)> with_gradient_;
    std::function<double(span<const double>)> without_gradient_;
    double tol_;
};

/** @brief The local optimizer of a composite method (augmented Lagrangian, MLSL). */
struct local_options {
    algorithm method = algorithm::LN_BOBYQA; ///< the local algorithm
    double ftol_rel = 0;                     ///< its relative objective tolerance (<= 0: off)
    double ftol_abs = 0;                     ///< its absolute objective tolerance (<= 0: off)
    double xtol_rel = 0;                     ///< its relative x tolerance (<= 0: off)
    int maxeval = 0;                         ///< its evaluation budget per search (<= 0: none)
};

/**
 * @brief The settings of zefra::minimize and zefra::maximize, by name; whatever is not given
 * keeps the library's default.
 *
 * Without any tolerance the run uses xtol_rel = 1e-8, and without a budget maxeval =
 * 1000 (n + 1), as zefra.minimize in Python does.
 */
struct options {
    std::vector<double> lower;                 ///< n lower bounds (empty: none)
    std::vector<double> upper;                 ///< n upper bounds (empty: none)
    std::vector<constraint> inequality;        ///< constraints fc(x) <= tol
    std::vector<constraint> equality;          ///< constraints |h(x)| <= tol
    std::optional<double> stopval;             ///< stop when f reaches this value
    std::optional<double> ftol_rel;            ///< relative objective tolerance
    std::optional<double> ftol_abs;            ///< absolute objective tolerance
    std::optional<double> xtol_rel;            ///< relative x tolerance
    std::vector<double> xtol_abs;              ///< n absolute x tolerances (empty: none)
    std::optional<int> maxeval;                ///< evaluation budget
    std::optional<double> maxtime;             ///< time budget in seconds
    std::optional<unsigned long> seed;         ///< seed of the run's random generator
    std::optional<local_options> local;        ///< the local optimizer of a composite method
    unsigned population = 0;                   ///< population of stochastic methods (0: default)
    std::vector<double> initial_step;          ///< n initial steps (empty: the default)
    std::vector<std::pair<std::string, double>> params; ///< named parameters
    /// batch evaluator `void(span<double> values, span<const double> points)` (empty: none)
    std::function<void(span<double>, span<const double>)> batch;
    /// observer `void(span<const double> x, double f, double best_f)` (empty: none); see
    /// optimizer::set_observer
    std::function<void(span<const double>, double, double)> observer;
    /// journal of the run (empty: none): it records the run, and a later run with the same
    /// journal replays it and goes on; see optimizer::set_journal
    std::string journal;
};

/// @cond DETAIL
namespace detail {

inline void apply(optimizer &opt, const options &o) {
    const unsigned n = opt.get_dimension();
    if (!o.lower.empty()) opt.set_lower_bounds(o.lower);
    if (!o.upper.empty()) opt.set_upper_bounds(o.upper);
    for (const constraint &c : o.inequality)
        c.add_to([&](const auto &f, double tol) { opt.add_inequality_constraint(f, tol); });
    for (const constraint &c : o.equality)
        c.add_to([&](const auto &f, double tol) { opt.add_equality_constraint(f, tol); });
    if (o.stopval) opt.set_stopval(*o.stopval);
    const bool any_tolerance = o.ftol_rel || o.ftol_abs || o.xtol_rel || !o.xtol_abs.empty();
    if (o.ftol_rel) opt.set_ftol_rel(*o.ftol_rel);
    if (o.ftol_abs) opt.set_ftol_abs(*o.ftol_abs);
    opt.set_xtol_rel(o.xtol_rel ? *o.xtol_rel : (any_tolerance ? 0.0 : 1e-8));
    if (!o.xtol_abs.empty()) opt.set_xtol_abs(o.xtol_abs);
    if (o.maxeval) opt.set_maxeval(*o.maxeval);
    if (o.maxtime) opt.set_maxtime(*o.maxtime);
    if (!o.maxeval && !o.maxtime) opt.set_maxeval(static_cast<int>(1000 * (n + 1)));
    if (o.local) {
        optimizer local(o.local->method, n);
        local.set_ftol_rel(o.local->ftol_rel);
        local.set_ftol_abs(o.local->ftol_abs);
        local.set_xtol_rel(o.local->xtol_rel);
        local.set_maxeval(o.local->maxeval);
        opt.set_local_optimizer(local);
    }
    if (o.population) opt.set_population(o.population);
    if (!o.initial_step.empty()) opt.set_initial_step(o.initial_step);
    for (const auto &p : o.params) opt.set_param(p.first, p.second);
    if (o.batch) opt.set_batch_objective(o.batch);
    if (o.observer) opt.set_observer(o.observer);
    if (!o.journal.empty()) opt.set_journal(o.journal);
}

// The centre of the box, the start of a run given bounds only.
inline std::vector<double> box_centre(const options &o, unsigned n) {
    if (o.lower.size() != n || o.upper.size() != n)
        throw std::invalid_argument("a start point, or n lower and n upper bounds, are needed");
    std::vector<double> x(n);
    for (unsigned i = 0; i < n; ++i) {
        if (!std::isfinite(o.lower[i]) || !std::isfinite(o.upper[i]))
            throw std::invalid_argument("bound " + std::to_string(i) +
                                        " is infinite: give a start point");
        x[i] = o.lower[i] + 0.5 * (o.upper[i] - o.lower[i]);
    }
    return x;
}

template <class F>
optimize_result solve(algorithm a, F &&f, std::vector<double> x0, const options &o,
                      bool maximize) {
    optimizer opt(a, static_cast<unsigned>(x0.size()));
    if (maximize) {
        opt.set_max_objective(std::forward<F>(f));
    } else {
        opt.set_min_objective(std::forward<F>(f));
    }
    apply(opt, o);
    if (o.seed) zefra_srand(*o.seed);
    return opt.optimize(std::move(x0));
}

}  // namespace detail
/// @endcond

/**
 * @brief Minimizes @p f from @p x0 in one call: an optimizer for @p a, configured from @p o,
 * run once.
 *
 * @code
 * zefra::options o;
 * o.lower = {-5, -5};
 * o.upper = {5, 5};
 * o.maxeval = 2000;
 * const auto r = zefra::minimize(zefra::algorithm::LN_BOBYQA,
 *                                [](zefra::span<const double> x) { return x[0] * x[0] + x[1]; },
 *                                {1, 1}, o);
 * std::puts(r.brief_report().c_str());
 * @endcode
 * @param a the algorithm
 * @param f callable `double(span<const double> x, span<double> grad)`, or
 *        `double(span<const double> x)` for a derivative-free method
 * @param x0 the start; its size is the dimension
 * @param o the settings (seed: the calling thread's generator is seeded before the run)
 * @return the run's result, as optimizer::optimize
 * @throws the exceptions of optimizer::optimize, and std::invalid_argument for settings of the
 *         wrong size
 */
template <class F>
optimize_result minimize(algorithm a, F &&f, std::vector<double> x0, const options &o = {}) {
    return detail::solve(a, std::forward<F>(f), std::move(x0), o, false);
}

/**
 * @brief Minimizes @p f over the box of @p o, from its centre (the common form of the global
 * methods, as dlib's find_min_global).
 * @param a the algorithm
 * @param f callable, as for minimize(algorithm, F&&, std::vector<double>, const options&)
 * @param o the settings, with n finite lower and upper bounds
 * @return the run's result
 * @throws std::invalid_argument when the bounds are missing or infinite; the exceptions of
 *         optimizer::optimize
 */
template <class F>
optimize_result minimize(algorithm a, F &&f, const options &o) {
    return detail::solve(a, std::forward<F>(f),
                         detail::box_centre(o, static_cast<unsigned>(o.lower.size())), o, false);
}

/**
 * @brief Maximizes @p f from @p x0 in one call; as minimize.
 * @param a the algorithm
 * @param f callable, as for minimize
 * @param x0 the start
 * @param o the settings
 * @return the run's result (f is the maximum found)
 * @throws the exceptions of minimize
 */
template <class F>
optimize_result maximize(algorithm a, F &&f, std::vector<double> x0, const options &o = {}) {
    return detail::solve(a, std::forward<F>(f), std::move(x0), o, true);
}

/**
 * @brief Maximizes @p f over the box of @p o, from its centre; as minimize.
 * @param a the algorithm
 * @param f callable, as for minimize
 * @param o the settings, with n finite lower and upper bounds
 * @return the run's result (f is the maximum found)
 * @throws the exceptions of minimize
 */
template <class F>
optimize_result maximize(algorithm a, F &&f, const options &o) {
    return detail::solve(a, std::forward<F>(f),
                         detail::box_centre(o, static_cast<unsigned>(o.lower.size())), o, true);
}


// ---------------------------------------------------------------------------
// Ask and tell
// ---------------------------------------------------------------------------

/**
 * @brief The constraints of an ask_tell run, whose values come with tell: one tolerance per
 * constraint.
 */
struct told_constraints {
    std::vector<double> inequality; ///< tolerances of the constraints fc(x) <= tol, in order
    std::vector<double> equality;   ///< tolerances of the constraints |h(x)| <= tol, in order
};

/// @cond DETAIL
namespace detail {

// Thrown inside the run of an ask_tell object that is destroyed before its run ended.
struct abandoned_run {};

// What the caller's thread and the thread of an ask_tell run share. The run's thread posts the
// points it needs and waits; the caller's thread reads them (ask) and answers (tell).
class exchange {
public:
    exchange(unsigned n, std::size_t constraints, std::string journal)
        : n_(n), constraints_(constraints), journal_(std::move(journal)) {}
    std::size_t dimension() const noexcept { return n_; }

    // An abandoned run's journal goes back to where it was when the run began to wait: as if
    // the process had ended while it waited, the journal resumes from that request.
    void forget_abandoned_request() const {
        std::error_code ignored;
        if (waited_from_ != kNoSize) std::filesystem::resize_file(journal_, waited_from_, ignored);
    }

    // --- the run's thread -------------------------------------------------------------

    // The objective at x, asked now (with its constraint values, when the problem has them).
    double objective(span<const double> x) {
        double f = kFailedValue;
        request(x.data(), 1, &f);
        return f;
    }

    // Constraint i at x: told with the objective at x, or asked now.
    double constraint(span<const double> x, std::size_t i) {
        return told_at(x)[i];
    }

    // The objective at m points, asked together.
    void batch(span<double> values, span<const double> points) {
        request(points.data(), values.size(), values.data());
    }

    // The run ended with a result or an exception.
    void finish(std::optional<optimize_result> r, std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = std::move(r);
        error_ = std::move(error);
        phase_ = phase::finished;
        changed_.notify_all();
    }

    // --- the caller's thread ----------------------------------------------------------

    std::vector<std::vector<double>> ask() {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_for_request(lock);
        std::vector<std::vector<double>> points;
        if (phase_ != phase::asking) return points;
        for (std::size_t k = 0; k < asked_count(); ++k)
            points.emplace_back(asked_.begin() + k * n_, asked_.begin() + (k + 1) * n_);
        return points;
    }

    void tell(span<const double> values, const std::vector<std::vector<double>> *constraints) {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_for_request(lock);
        if (phase_ != phase::asking) throw std::logic_error("tell: the run has ended");
        const std::size_t m = asked_count();
        if (values.size() != m)
            throw std::invalid_argument("tell: " + std::to_string(values.size()) +
                                        " values for " + std::to_string(m) + " points");
        if (constraints_ > 0 && !constraints)
            throw std::invalid_argument("tell: the problem has " + std::to_string(constraints_) +
                                        " constraints, whose values come with the objective's");
        if (constraints && constraints->size() != (constraints_ > 0 ? m : 0))
            throw std::invalid_argument("tell: " + std::to_string(constraints->size()) +
                                        " rows of constraint values for " + std::to_string(m) +
                                        " points");
        for (std::size_t k = 0; constraints && k < constraints->size(); ++k)
            if ((*constraints)[k].size() != constraints_)
                throw std::invalid_argument("tell: point " + std::to_string(k) + " has " +
                                            std::to_string((*constraints)[k].size()) +
                                            " constraint values for " +
                                            std::to_string(constraints_) + " constraints");
        told_values_.assign(values.begin(), values.end());
        told_constraints_.clear();
        for (std::size_t k = 0; constraints && k < constraints->size(); ++k)
            told_constraints_.insert(told_constraints_.end(), (*constraints)[k].begin(),
                                     (*constraints)[k].end());
        phase_ = phase::working;
        changed_.notify_all();
    }

    bool done() {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_for_request(lock);
        return phase_ == phase::finished;
    }

    const optimize_result &result() {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_for_request(lock);
        if (phase_ == phase::asking)
            throw std::logic_error("result: the run waits for the values of its last ask");
        if (error_) std::rethrow_exception(error_);
        return *result_;
    }

    void abandon() {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        changed_.notify_all();
    }

private:
    enum class phase { working, asking, finished };

    std::size_t asked_count() const { return asked_.size() / n_; }

    void wait_for_request(std::unique_lock<std::mutex> &lock) {
        changed_.wait(lock, [&] { return phase_ != phase::working; });
    }

    std::string key(const double *x) const {
        return std::string(reinterpret_cast<const char *>(x), n_ * sizeof(double));
    }

    // The constraint values told at x, asking for x when it was not told.
    const std::vector<double> &told_at(span<const double> x) {
        auto it = told_.find(key(x.data()));
        if (it == told_.end()) {
            request(x.data(), 1, nullptr);
            it = told_.find(key(x.data()));
        }
        return it->second;
    }

    // Posts m points and waits for their values: the objective's into values, the
    // constraints' into the record of told points.
    void request(const double *points, std::size_t m, double *values) {
        if (!journal_.empty()) {  // the journal is append-only: its size marks this request
            std::error_code failed;
            const std::uintmax_t size = std::filesystem::file_size(journal_, failed);
            waited_from_ = failed ? kNoSize : size;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (abandoned_) throw abandoned_run{};
        asked_.assign(points, points + m * n_);
        phase_ = phase::asking;
        changed_.notify_all();
        changed_.wait(lock, [&] { return phase_ == phase::working || abandoned_; });
        if (abandoned_) throw abandoned_run{};
        if (values) std::copy(told_values_.begin(), told_values_.end(), values);
        for (std::size_t k = 0; constraints_ > 0 && k < m; ++k)
            told_[key(points + k * n_)].assign(told_constraints_.begin() + k * constraints_,
                                               told_constraints_.begin() + (k + 1) * constraints_);
    }

    static constexpr std::uintmax_t kNoSize = static_cast<std::uintmax_t>(-1);

    const std::size_t n_;
    const std::size_t constraints_;
    // The run's thread alone uses these: the record of told points (constrained problems
    // only), and the journal's size when the run began to wait.
    std::unordered_map<std::string, std::vector<double>> told_;
    const std::string journal_;
    std::uintmax_t waited_from_ = kNoSize;

    std::mutex mutex_;
    std::condition_variable changed_;
    phase phase_ = phase::working;
    bool abandoned_ = false;
    std::vector<double> asked_;
    std::vector<double> told_values_;
    std::vector<double> told_constraints_;
    std::optional<optimize_result> result_;
    std::exception_ptr error_;
};

}  // namespace detail
/// @endcond

/**
 * @brief A run driven from outside: ask() gives the points the method needs next, tell()
 * gives their values back, until done().
 *
 * The method runs as zefra::minimize would run it on the same problem, on a thread of its own
 * that waits while the caller evaluates: the sequence of points asked (a batch of them where
 * the method evaluates a batch; see optimizer::set_batch_objective) and the result are those of
 * minimize, bit for bit, for the same settings and seed. The objective is derivative-free: a
 * method that needs gradients ends with std::invalid_argument from result().
 *
 * @code
 * zefra::ask_tell run(zefra::algorithm::LN_BOBYQA, {1, 1}, o);
 * while (!run.done()) {
 *     const auto points = run.ask();
 *     std::vector<double> values;
 *     for (const auto &x : points) values.push_back(simulate(x));
 *     run.tell(values);
 * }
 * std::puts(run.result().brief_report().c_str());
 * @endcode
 *
 * With constraints (told_constraints), each point gets the values of every constraint too:
 * inequality constraints first, then equality constraints; a point at which a constraint is
 * needed whose values were not told is asked again. Destroying the object before its run has
 * ended stops the run and joins its thread. One ask_tell object is used by one thread at a time.
 *
 * With a journal (options::journal) every value told is recorded; a new ask_tell with the same
 * journal, in this process or a later one, replays them without asking and goes on from the
 * first request they do not answer. Destroying the object while it waits leaves the journal as
 * a process killed at that moment would: it is cut back to the size it had when the request
 * was made.
 */
class ask_tell {
public:
    /**
     * @brief Starts a run of @p a from @p x0.
     * @param a the algorithm (derivative-free)
     * @param x0 the start; its size is the dimension
     * @param o the settings as for minimize, without constraint callables or batch evaluator
     * @param constraints the tolerances of the constraints whose values tell gives
     * @throws std::invalid_argument when @p x0 is empty, or @p o holds constraints or a batch
     *         evaluator
     */
    ask_tell(algorithm a, std::vector<double> x0, options o = {}, told_constraints constraints = {})
        : exchange_(std::make_shared<detail::exchange>(
              static_cast<unsigned>(x0.size()),
              constraints.inequality.size() + constraints.equality.size(), o.journal)) {
        if (exchange_->dimension() == 0) throw std::invalid_argument("ask_tell: x0 is empty");
        if (!o.inequality.empty() || !o.equality.empty() || o.batch)
            throw std::invalid_argument(
                "ask_tell: constraint values and batches come through tell; give the "
                "constraints' tolerances as told_constraints");
        std::shared_ptr<detail::exchange> ex = exchange_;
        const std::size_t mi = constraints.inequality.size();
        for (std::size_t i = 0; i < mi; ++i)
            o.inequality.emplace_back(
                [ex, i](span<const double> x) { return ex->constraint(x, i); },
                constraints.inequality[i]);
        for (std::size_t j = 0; j < constraints.equality.size(); ++j)
            o.equality.emplace_back(
                [ex, k = mi + j](span<const double> x) { return ex->constraint(x, k); },
                constraints.equality[j]);
        o.batch = [ex](span<double> values, span<const double> points) { ex->batch(values, points); };
        thread_ = std::thread([ex, a, x0 = std::move(x0), o = std::move(o)]() mutable {
            try {
                ex->finish(minimize(a, [ex](span<const double> x) { return ex->objective(x); },
                                    std::move(x0), o),
                           nullptr);
            } catch (const detail::abandoned_run &) {
                ex->forget_abandoned_request();  // the run has closed its journal
                ex->finish(std::nullopt, nullptr);
            } catch (...) {
                ex->finish(std::nullopt, std::current_exception());
            }
        });
    }

    ask_tell(const ask_tell &) = delete;
    ask_tell &operator=(const ask_tell &) = delete;

    /** @brief Stops a run that has not ended, and waits for its thread. */
    ~ask_tell() {
        exchange_->abandon();
        thread_.join();
    }

    /**
     * @brief The points to evaluate next: one, or the method's batch; none once the run ended.
     * Asking again before telling gives the same points.
     * @return the points, each of n coordinates
     */
    std::vector<std::vector<double>> ask() { return exchange_->ask(); }

    /**
     * @brief The objective values at the points of the last ask (a problem without constraints).
     * @param values one value per point, in their order (NaN for a failed evaluation)
     * @throws std::invalid_argument for the wrong number of values, or when the problem has
     *         constraints
     * @throws std::logic_error when the run has ended
     */
    void tell(span<const double> values) { exchange_->tell(values, nullptr); }
    /** @brief The objective values of the last ask (a vector or a braced list). @param values one per point */
    void tell(const std::vector<double> &values) { tell(span<const double>(values)); }

    /**
     * @brief The objective and constraint values at the points of the last ask.
     * @param values one objective value per point
     * @param constraint_values one row per point: the inequality constraints' values, then the
     *        equality constraints'
     * @throws std::invalid_argument for rows or values of the wrong number
     * @throws std::logic_error when the run has ended
     */
    void tell(const std::vector<double> &values,
              const std::vector<std::vector<double>> &constraint_values) {
        exchange_->tell(span<const double>(values), &constraint_values);
    }

    /**
     * @brief Whether the run has ended (waits until the method either needs points or ends).
     * @return true when ask() has nothing more to give
     */
    bool done() { return exchange_->done(); }

    /**
     * @brief The result of the run that has ended, as minimize returns it.
     * @return the result
     * @throws std::logic_error while the run waits for values
     * @throws the exception that ended the run, as minimize throws it
     */
    const optimize_result &result() { return exchange_->result(); }

private:
    std::shared_ptr<detail::exchange> exchange_;
    std::thread thread_;
};

}  // namespace zefra

#endif  // ZEFRA_HPP
