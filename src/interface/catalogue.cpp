// The algorithm catalogue, result names and the library version.
#include <zefra.h>

#include <cstring>

namespace {

// Translates algorithm ids and result codes to text and back, and reports the library version.
// Everything rests on constant tables: an algorithm id indexes the long and short name tables
// directly, while a result code is shifted to a table index first. The reverse lookups scan for an
// exact, case-sensitive match and fall back to a fixed value when nothing matches. No state is
// modified, so the functions need no call order, and the strings they return live as long as the
// program and must not be freed.
constexpr int kNameRowBytes = 256;

// Long names: 44 fixed rows of 256 bytes, indexed by id.
const char kLongNames[ZEFRA_NUM_ALGORITHMS][kNameRowBytes] = {
    "DIRECT (global, no-derivative)",
    "DIRECT-L (global, no-derivative)",
    "Randomized DIRECT-L (global, no-derivative)",
    "Unscaled DIRECT (global, no-derivative)",
    "Unscaled DIRECT-L (global, no-derivative)",
    "Unscaled Randomized DIRECT-L (global, no-derivative)",
    "Original DIRECT version (global, no-derivative)",
    "Original DIRECT-L version (global, no-derivative)",
    "StoGO (global, derivative-based)",
    "StoGO with randomized search (global, derivative-based)",
    "original L-BFGS code by Verlund et al. (NOT COMPILED)",
    "Limited-memory BFGS (L-BFGS) (local, derivative-based)",
    "Principal-axis, praxis (local, no-derivative)",
    "Limited-memory variable-metric, rank 1 (local, derivative-based)",
    "Limited-memory variable-metric, rank 2 (local, derivative-based)",
    "Truncated Newton (local, derivative-based)",
    "Truncated Newton with restarting (local, derivative-based)",
    "Preconditioned truncated Newton (local, derivative-based)",
    "Preconditioned truncated Newton with restarting (local, derivative-based)",
    "Controlled random search (CRS2) with local mutation (global, no-derivative)",
    "Multi-level single-linkage (MLSL), random (global, no-derivative)",
    "Multi-level single-linkage (MLSL), random (global, derivative)",
    "Multi-level single-linkage (MLSL), quasi-random (global, no-derivative)",
    "Multi-level single-linkage (MLSL), quasi-random (global, derivative)",
    "Method of Moving Asymptotes (MMA) (local, derivative)",
    "COBYLA (Constrained Optimization BY Linear Approximations) (local, no-derivative)",
    "NEWUOA unconstrained optimization via quadratic models (local, no-derivative)",
    "Bound-constrained optimization via NEWUOA-based quadratic models (local, no-derivative)",
    "Nelder-Mead simplex algorithm (local, no-derivative)",
    "Sbplx variant of Nelder-Mead (re-implementation of Talsi's Subplex) (local, no-derivative)",
    "Augmented Lagrangian method (local, no-derivative)",
    "Augmented Lagrangian method (local, derivative)",
    "Augmented Lagrangian method for equality constraints (local, no-derivative)",
    "Augmented Lagrangian method for equality constraints (local, derivative)",
    "BOBYQA bound-constrained optimization via quadratic models (local, no-derivative)",
    "ISRES evolutionary constrained optimization (global, no-derivative)",
    "Augmented Lagrangian method (needs sub-algorithm)",
    "Augmented Lagrangian method for equality constraints (needs sub-algorithm)",
    "Multi-level single-linkage (MLSL), random (global, needs sub-algorithm)",
    "Multi-level single-linkage (MLSL), quasi-random (global, needs sub-algorithm)",
    "Sequential Quadratic Programming (SQP) (local, derivative)",
    "CCSA (Conservative Convex Separable Approximations) with simple quadratic approximations (local, derivative)",
    "ESCH evolutionary strategy",
    "AGS (global, no-derivative)",
};

// Short names: 45 pointers indexed by id, the last one null.
const char *const kShortNames[ZEFRA_NUM_ALGORITHMS + 1] = {
    "GN_DIRECT", "GN_DIRECT_L", "GN_DIRECT_L_RAND", "GN_DIRECT_NOSCAL", "GN_DIRECT_L_NOSCAL",
    "GN_DIRECT_L_RAND_NOSCAL", "GN_ORIG_DIRECT", "GN_ORIG_DIRECT_L", "GD_STOGO",
    "GD_STOGO_RAND", "LD_LBFGS_VERLUND", "LD_LBFGS", "LN_PRAXIS", "LD_VAR1", "LD_VAR2",
    "LD_TNEWTON", "LD_TNEWTON_RESTART", "LD_TNEWTON_PRECOND", "LD_TNEWTON_PRECOND_RESTART",
    "GN_CRS2_LM", "GN_MLSL", "GD_MLSL", "GN_MLSL_LDS", "GD_MLSL_LDS", "LD_MMA", "LN_COBYLA",
    "LN_NEWUOA", "LN_NEWUOA_BOUND", "LN_NELDERMEAD", "LN_SBPLX", "LN_AUGLAG", "LD_AUGLAG",
    "LN_AUGLAG_EQ", "LD_AUGLAG_EQ", "LN_BOBYQA", "GN_ISRES", "AUGLAG", "AUGLAG_EQ", "G_MLSL",
    "G_MLSL_LDS", "LD_SLSQP", "LD_CCSAQ", "GN_ESCH", "GN_AGS", nullptr,
};

// Result names: 12 pointers indexed by value + 5; value 0 is not a result.
constexpr int kResultOffset = 5;
// The null at index 5 keeps the failures, -5 to -1, and the successes, 1 to 6, in one directly
// indexed array. A new code at either end needs a new entry here, the range check in
// zefra_result_to_string widened and, at the negative end, a larger offset.
const char *const kResultNames[12] = {
    "FORCED_STOP", "ROUNDOFF_LIMITED", "OUT_OF_MEMORY", "INVALID_ARGS", "FAILURE", nullptr,
    "SUCCESS", "STOPVAL_REACHED", "FTOL_REACHED", "XTOL_REACHED", "MAXEVAL_REACHED",
    "MAXTIME_REACHED",
};

// The order in which zefra_result_from_string compares names.
struct NamedResult {
    const char *name;
    zefra_result value;
};
// Holds no null name, unlike kResultNames, so each entry can go straight to strcmp. The names are
// distinct, so the order affects only how many comparisons a lookup takes. A result added to one
// table has to be added to the other, or the two conversions stop being inverses.
const NamedResult kResultLookup[] = {
    {"FORCED_STOP", ZEFRA_FORCED_STOP},       {"ROUNDOFF_LIMITED", ZEFRA_ROUNDOFF_LIMITED},
    {"OUT_OF_MEMORY", ZEFRA_OUT_OF_MEMORY},   {"INVALID_ARGS", ZEFRA_INVALID_ARGS},
    {"FAILURE", ZEFRA_FAILURE},               {"SUCCESS", ZEFRA_SUCCESS},
    {"STOPVAL_REACHED", ZEFRA_STOPVAL_REACHED}, {"FTOL_REACHED", ZEFRA_FTOL_REACHED},
    {"XTOL_REACHED", ZEFRA_XTOL_REACHED},     {"MAXEVAL_REACHED", ZEFRA_MAXEVAL_REACHED},
    {"MAXTIME_REACHED", ZEFRA_MAXTIME_REACHED},
};

}  // namespace

extern "C" {

// Writes through all three pointers unconditionally, so a caller interested in one number must
// still supply the other two.
void zefra_version(int *major, int *minor, int *patch) {
    *major = ZEFRA_VERSION_MAJOR;
    *minor = ZEFRA_VERSION_MINOR;
    *patch = ZEFRA_VERSION_BUGFIX;
}

// Yields printable text even for an id out of range, whereas zefra_algorithm_to_string returns
// null there.
const char *zefra_algorithm_name(zefra_algorithm a) {
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 with a 32-bit
    // unsigned, far above the limit.
    if (static_cast<unsigned>(a) >= ZEFRA_NUM_ALGORITHMS) return "UNKNOWN";
    return kLongNames[a];
}

const char *zefra_algorithm_to_string(zefra_algorithm a) {
    // ZEFRA_NUM_ALGORITHMS itself is rejected here, so the table's closing null is never read as a
    // name.
    if (static_cast<unsigned>(a) >= ZEFRA_NUM_ALGORITHMS) return nullptr;
    return kShortNames[a];
}

// Inverse of zefra_algorithm_to_string: it matches the short names, not the descriptive ones.
// "LD_MMA" matches at i = 24, and that index is the id.
zefra_algorithm zefra_algorithm_from_string(const char *name) {
    if (!name) return ZEFRA_NO_ALGORITHM;
    // Stopping before the closing null matters, because strcmp must not receive a null pointer.
    for (int i = 0; i < ZEFRA_NUM_ALGORITHMS; ++i)
        if (std::strcmp(name, kShortNames[i]) == 0) return static_cast<zefra_algorithm>(i);
    return ZEFRA_NO_ALGORITHM;
}

// Maps a code to its name by shifting it: -5 reads index 0, "FORCED_STOP", and 6 reads index 11,
// "MAXTIME_REACHED".
const char *zefra_result_to_string(zefra_result r) {
    const int v = static_cast<int>(r);
    // Keeps the shifted index within 0 to 11. Value 0 passes this check but still gives null, from
    // the gap in the table.
    if (v < ZEFRA_FORCED_STOP || v > ZEFRA_MAXTIME_REACHED) return nullptr;
    return kResultNames[v + kResultOffset];
}

// ZEFRA_FAILURE has three sources here: the name "FAILURE", a null pointer and an unknown name. A
// caller that must tell them apart has to check the string itself.
zefra_result zefra_result_from_string(const char *name) {
    if (!name) return ZEFRA_FAILURE;
    for (const NamedResult &entry : kResultLookup)
        if (std::strcmp(name, entry.name) == 0) return entry.value;
    return ZEFRA_FAILURE;
}

}  // extern "C"
