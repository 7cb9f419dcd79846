// Simple-bound handling, step bookkeeping around the line search and the
// per-iteration termination test of the limited-memory methods.
#include <zefra/tarvos.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// The routines share the array ix, where a negative code marks a variable held at a bound or
// fixed, and the size of the code tells which bounds it has. tarvos_pyadc0__ makes codes negative
// at the bounds, tarvos_pytrcg__ measures the gradient over free and held variables, and
// tarvos_pyrmc0__ uses those measures to release bounds. tarvos_pytrcs__ saves the point and
// limits the step, and tarvos_pytrcd__ relies on that saved state afterwards. tarvos_pyfut1__
// turns the resulting measures into a termination code or a further iteration.
constexpr int kFixed = 5;  // bound-type code of a fixed variable

// Code 1 has a lower bound, 2 an upper bound, 3 and 4 have both. When negative, -3 means held at
// the lower and -4 at the upper of two bounds.
inline bool has_lower(int a) { return a == 1 || a == 3 || a == 4; }
inline bool has_upper(int a) { return a == 2 || a == 3 || a == 4; }
inline bool lower_active(int code) { return code == -1 || code == -3; }
inline bool upper_active(int code) { return code == -2 || code == -4; }

// max(largest, a) that lets a NaN through instead of dropping it.
inline double max_keeping_nan(double largest, double a) {
    // Once largest is NaN, no later number replaces it, because largest < a is then false. The
    // gradient test in tarvos_pyfut1__ therefore cannot pass on a NaN.
    return (std::isnan(a) || largest < a) ? a : largest;
}

}  // namespace

extern "C" {

void tarvos_pcbs04__(const int *n, double *x, const int *ix, const double *xl, const double *xu,
                     const double *eps9, const int *kbf) {
    // The tolerance is relative for bounds above 1 in size and absolute below. With *eps9 = 0.01,
    // a lower bound of 100 pulls in x = 100.5, while a lower bound of 0 reaches only up to 0.01.
    if (*kbf <= 0) return;
    for (int i = 0; i < *n; ++i) {
        const int a = std::abs(ix[i]);
        if (has_lower(a) && x[i] <= xl[i] + *eps9 * std::max(std::fabs(xl[i]), 1.0)) x[i] = xl[i];
        if (has_upper(a) && x[i] >= xu[i] - *eps9 * std::max(std::fabs(xu[i]), 1.0)) x[i] = xu[i];
    }
}

void tarvos_pyadc0__(const int *nf, int *n, double *x, int *ix, const double *xl,
                     const double *xu, int *inew) {
    *n = *nf;
    *inew = 0;
    // *n drops by one for each variable found on a bound, and *inew counts those whose code was
    // still positive. Codes 3 and 4 are rewritten so that the negative code names the side that
    // holds.
    for (int i = 0; i < *nf; ++i) {
        const int old = ix[i];
        const int a = std::abs(old);
        if (a >= kFixed) {
            ix[i] = -a;
        } else if (has_lower(a) && x[i] <= xl[i]) {
            x[i] = xl[i];
            ix[i] = a == 4 ? -3 : -a;
            --*n;
            if (old > 0) ++*inew;
        } else if (has_upper(a) && x[i] >= xu[i]) {
            x[i] = xu[i];
            ix[i] = a == 3 ? -4 : -a;
            --*n;
            if (old > 0) ++*inew;
        }
    }
}

void tarvos_pyrmc0__(const int *nf, const int *n, int *ix, const double *g, const double *eps8,
                     const double *umax, const double *gmax, const double *rmax, int *iold,
                     int *ired) {
    // Bounds are released only when no variable is free or a step is possible, and only if the
    // worst multiplier outweighs the free gradient scaled by *eps8. An early return leaves ix,
    // *iold and *ired alone.
    if (!(*n == 0 || *rmax > 0)) return;
    if (!(*umax > *eps8 * *gmax)) return;
    *iold = 0;
    for (int i = 0; i < *nf; ++i) {
        const int code = ix[i];
        // At a lower bound a negative gradient means that f falls as x moves inward, so holding
        // the bound blocks progress. The upper bound is the mirror case.
        const bool wrong_sign = (lower_active(code) && g[i] < 0) || (upper_active(code) && g[i] > 0);
        if (!wrong_sign) continue;
        ++*iold;
        // Turns -1 into 1, -2 into 2, and both -3 and -4 into 3, the code for a free variable with
        // two bounds.
        ix[i] = std::min(std::abs(code), 3);
        if (*rmax == 0) break;
    }
    if (*iold > 1) *ired = std::max(*ired, 1);
}

void tarvos_pytrcg__(const int *nf, int *n, const int *ix, const double *g, double *umax,
                     double *gmax, const int *kbf, int *iold) {
    // *gmax is the largest gradient entry of the free variables, *umax the largest one of wrong
    // sign at a held bound, and *iold its index counted from 1. With *umax = 2, a held lower bound
    // with g = -3 raises it to 3, while g = -1 changes nothing. Without bounds *iold is not
    // written.
    if (*kbf > 0) {
        *gmax = 0;
        *umax = 0;
        *iold = 0;
        for (int i = 0; i < *nf; ++i) {
            const int code = ix[i];
            if (code >= 0) {
                *gmax = max_keeping_nan(*gmax, std::fabs(g[i]));
            } else if (code <= -kFixed) {
                // fixed: no multiplier to check
            } else if (lower_active(code) && *umax + g[i] >= 0) {
                // lower bound held with the right sign
            } else if (upper_active(code) && *umax - g[i] >= 0) {
                // upper bound held with the right sign
            } else {
                *iold = i + 1;
                *umax = std::fabs(g[i]);
            }
        }
    } else {
        *umax = 0;
        *gmax = tarvos_mxvmax__(nf, g);
    }
    *n = *nf;
}

void tarvos_pytrcd__(const int *nf, double *x, const int *ix, double *xo, double *g, double *go,
                     const double *r, double *f, const double *fo, double *p, double *po,
                     double *dmax, const int *kbf, const int *kd, int *ld, const int *iterd) {
    // After an accepted step xo and go become the changes in x and g, and the slopes are scaled by
    // the step length *r. Otherwise f and p return to the values that tarvos_pytrcs__ saved.
    if (*iterd > 0) {
        tarvos_mxvdif__(nf, x, xo, xo);
        tarvos_mxvdif__(nf, g, go, go);
        *po = *r * *po;
        *p = *r * *p;
    } else {
        *f = *fo;
        *p = *po;
        tarvos_mxvsav__(nf, x, xo);
        tarvos_mxvsav__(nf, g, go);
        *ld = *kd;
    }
    *dmax = 0;
    for (int i = 0; i < *nf; ++i) {
        // Held variables count as unmoved, so they add nothing to *dmax or to later use of the
        // differences.
        if (*kbf > 0 && ix[i] < 0) {
            xo[i] = 0;
            go[i] = 0;
            continue;
        }
        *dmax = std::max(*dmax, std::fabs(xo[i]) / std::max(std::fabs(x[i]), 1.0));
    }
}

void tarvos_pytrcs__(const int *nf, const double *x, const int *ix, double *xo, const double *xl,
                     const double *xu, const double *g, double *go, double *s, double *ro,
                     double *fp, double *fo, const double *f, double *po, const double *p,
                     double *rmax, const double *eta9, const int *kbf) {
    *fp = *fo;
    *ro = 0;
    *fo = *f;
    *po = *p;
    tarvos_mxvcop__(nf, x, xo);
    tarvos_mxvcop__(nf, g, go);
    if (*kbf <= 0) return;
    // Dividing by such a small component could give a huge or overflowing ratio.
    const double tiny = 1 / *eta9;  // components of s below this do not limit the step
    for (int i = 0; i < *nf; ++i) {
        const int code = ix[i];
        if (code < 0) {
            s[i] = 0;
            continue;
        }
        // The step may go only as far as the nearest bound: x = 3, a lower bound of 1 and s = -4
        // give (1 - 3) / -4 = 0.5 as the limit.
        if ((code == 1 || code >= 3) && s[i] < -tiny)
            *rmax = std::min(*rmax, (xl[i] - x[i]) / s[i]);
        if (code >= 2 && s[i] > tiny) *rmax = std::min(*rmax, (xu[i] - x[i]) / s[i]);
    }
}

void tarvos_pyfut1__(const int *n, const double *f, double *fo, const double *umax,
                     const double *gmax, int xstop, const zefra_stopping *stop,
                     const double *tolg, const int *kd, int *nit, const int *kit, const int *mit,
                     const int *nfg, const int *mfg, int *ntesx, const int *mtesx, int *ntesf,
                     const int *mtesf, const int *ites, const int *ires1, const int *ires2,
                     int *irest, const int *iters, int *iterm) {
    // A negative code set earlier is final and must not be overwritten.
    if (*iterm < 0) return;
    if (*ites > 0 && *iters != 0) {
        // The first iteration has no previous value, so one is made up a little above f: 110 for f
        // = 100, and 4.4 for f = 4.
        if (*nit <= 0) *fo = *f + std::min(std::sqrt(std::fabs(*f)), std::fabs(*f) / 10);
        if (zefra_stop_forced(stop)) {
            *iterm = -999;
            return;
        }
        if (*f <= stop->stopval) {
            *iterm = 3;
            return;
        }
        if (*kd > 0 && *gmax <= *tolg && *umax <= *tolg) {
            *iterm = 4;
            return;
        }
        if (*nit <= 0) {
            *ntesx = 0;
            *ntesf = 0;
        }
        if (xstop) {
            *iterm = 1;
            // The test must hold *mtesx times in a row. Until then the code 1 is provisional and
            // is replaced further down; one miss resets the count. The test on f works the same
            // way.
            if (++*ntesx >= *mtesx) return;
        } else {
            *ntesx = 0;
        }
        if (zefra_stop_ftol(stop, *f, *fo)) {
            *iterm = 2;
            if (++*ntesf >= *mtesf) return;
        } else {
            *ntesf = 0;
        }
    }
    // Limits come after the convergence tests, so a point that meets both is reported as
    // converged.
    if (*nit >= *mit) {
        *iterm = 11;
        return;
    }
    if (zefra_stop_evals(stop)) {
        *iterm = 12;
        return;
    }
    if (*nfg >= *mfg) {
        *iterm = 13;
        return;
    }
    *iterm = 0;
    // The restart period in 64 bits: ires1 * n overflows an int for large n.
    // A period beyond the int range counts as that range (never reached).
    const long long period =
        std::min(static_cast<long long>(*ires1) * *n + *ires2, static_cast<long long>(INT_MAX));
    // With *ires1 = 2, *n = 10 and *ires2 = 5 a restart is due 25 iterations after *kit. *irest is
    // only ever raised here.
    if (*n > 0 && static_cast<long long>(*nit) - *kit >= period) *irest = std::max(*irest, 1);
    // Reached only when no test ended the run, so a final call does not count as an iteration.
    ++*nit;
}

}  // extern "C"
