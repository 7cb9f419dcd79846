// The step-size line search of the limited-memory methods (reverse
// communication) and its bracket interpolation.
#include <zefra/tarvos.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Interpolation types tried by tarvos_pnint1__, from the richest down.
enum InterpolationType { kBisection = 1, kQuadratic1 = 2, kQuadratic2 = 3, kCubic = 4, kConic = 5 };

// The numeric order is used: the search raises the mode with std::max and tests for modes up to
// kExtrapolation.
enum LineSearchMode { kFirstTrial = 0, kExtrapolation = 1, kInterpolation = 2 };

constexpr double kExtrapolationMin = 1.1;     // an extrapolated step is at least 1.1 ru
constexpr double kExtrapolationMax = 1000.0;  // and at most 1000 ru
constexpr double kBisectionGrowth = 4.0;      // extrapolation by bisection quadruples ru
constexpr double kFirstCut = 0.01;   // an interpolated step keeps 1 % from rl = 0
constexpr double kLaterCut = 0.1;    // and 10 % from rl > 0
constexpr double kUpperCut = 0.9;    // and 10 % from ru

// The denominator den of the new step rl + (ru - rl)/den for one
// interpolation type; false when the type has no real solution.
// a: scaled slope of the secant, b: ratio of the end derivatives.
bool interpolation_denominator(int type, double a, double b, double *den) {
    // For f(t) = (t - 1)^2 on the bracket 0 to 4, the end values 1 and 9 and slopes -2 and 6 give
    // a = -1 and b = -3. All four formulas then yield den = 4, hence the step 0 + 4/4 = 1, the
    // exact minimum.
    switch (type) {
    // Uses both function values and the slope at rl, but not the slope at ru.
    case kQuadratic1: *den = 2 * (1 - a); return true;
    // Uses the two slopes alone, so it does not depend on the function values.
    case kQuadratic2: *den = 1 - b; return true;
    case kCubic: {
        const double c = b - 2 * a + 1;
        const double d = c - a + 1;
        const double dis = d * d - 3 * c;
        // A negative discriminant means the cubic has no stationary point; false sends the caller
        // on to the next simpler type.
        if (dis < 0) return false;
        *den = d + std::sqrt(dis);
        return true;
    }
    case kConic: {
        const double dis = a * a - b;
        if (dis < 0) return false;
        const double root = a + std::sqrt(dis);
        // The root is cubed in a divisor below, so zero must be excluded.
        if (root <= 0) return false;
        *den = 1 - b / (root * root * root);
        return true;
    }
    default: return false;
    }
}

}  // namespace

extern "C" {

void tarvos_pnint1__(const double *rl, const double *ru, const double *fl, const double *fu,
                     const double *pl, const double *pu, double *r, const int *mode,
                     const int *mtyp, int *merr) {
    *merr = 0;
    // Mode 0 leaves r as it is and reports no error, so the initial step chosen by tarvos_ps1l01__
    // passes through unchanged.
    if (*mode <= 0) return;
    // The slope at rl must be strictly negative: it divides both ratios below, and their signs are
    // read on that assumption.
    if (*pl >= 0) {
        *merr = 2;
        return;
    }
    if (*ru <= *rl) {
        *merr = 3;
        return;
    }
    // Ratio of the secant slope to the slope at rl: 1 on a straight line, negative when f rose
    // over the bracket.
    const double a = (*fu - *fl) / (*pl * (*ru - *rl));
    const double b = *pu / *pl;
    // A type that fails or gives a den outside the wanted range falls through to the next lower
    // one. Bisection accepts any bracket, so for mtyp >= 1 the loop ends with r set.
    for (int type = *mtyp; type >= 1; --type) {
        if (type == kBisection) {
            *r = *mode == kExtrapolation ? kBisectionGrowth * *ru : (*rl + *ru) / 2;
            return;
        }
        double den;
        if (!interpolation_denominator(type, a, b, &den)) continue;
        // A den between 0 and 1 puts the step beyond ru: rl = 0, ru = 1 and den = 0.5 give 2. A
        // NaN den fails this test and the next one, so a simpler type is tried.
        if (*mode == kExtrapolation && den > 0 && den < 1) {
            *r = *rl + (*ru - *rl) / den;
            *r = std::max(*r, kExtrapolationMin * *ru);
            *r = std::min(*r, kExtrapolationMax * *ru);
            return;
        }
        // A den above 1 puts the step inside the bracket. The limits then keep it off the ends:
        // for rl = 0, ru = 1 and den = 200, the step 0.005 is raised to 0.01.
        if (*mode == kInterpolation && den > 1) {
            const double width = *ru - *rl;
            *r = *rl + width / den;
            *r = std::max(*r, *rl + (*rl == 0 ? kFirstCut : kLaterCut) * width);
            *r = std::min(*r, *rl + kUpperCut * width);
            return;
        }
    }
}

void tarvos_ps1l01__(double *r, double *rp, const double *f, const double *fo, double *fp,
                     const double *p, const double *po, double *pp, const double *fmin,
                     const double *fmax, const double *rmin, const double *rmax,
                     const double *tols, const double *tolp, double *par1, double *par2, int *kd,
                     int *ld, const int *nit, const int *kit, int *nred, const int *mred,
                     int *maxst, const int *iest, const int *inits, int *iters, const int *kters,
                     const int *mes, int *isys, tarvos_ls_state *state) {
    tarvos_ls_state &st = *state;
    // On return isys = 1 asks the caller to evaluate f and p at r and call again; isys = 0 means
    // the search has ended, with the reason in iters. The state must be kept unchanged between
    // these calls.
    if (*isys != 1) {
        // A new line search.
        st.mes1 = st.mes2 = st.mes3 = 2;
        *iters = 0;
        // Without a negative initial slope the direction does not descend, so the search ends with
        // a zero step.
        if (*po >= 0) {
            *r = 0;
            *iters = -2;
            *isys = 0;
            return;
        }
        if (*rmax <= 0) {
            *iters = 0;
            *isys = 0;
            return;
        }
        double rtemp;  // expected decrease that scales the initial step
        if (*inits > 0)
            rtemp = *fmin - *f;
        else if (*iest == 0)
            rtemp = *f - *fp;
        else
            rtemp = std::max(*f - *fp, *fmin - *f);
        *rp = 0;
        *fp = *fo;
        *pp = *po;
        // The magnitude selects the formula; one that matches no branch keeps the caller's r,
        // subject to the limits below. With rtemp = -0.5 and po = -4, formula 2 gives min(1, 4 *
        // 0.5 / 4) = 0.5.
        const int init1 = std::abs(*inits);
        if (init1 == 1 || (*inits >= 1 && *iest == 0))
            *r = 1;
        else if (init1 == 2)
            *r = std::min(1.0, 4 * rtemp / *po);
        else if (init1 == 3)
            *r = std::min(1.0, 2 * rtemp / *po);
        else if (init1 == 4)
            *r = 2 * rtemp / *po;
        *r = std::min(std::max(*r, *rmin), *rmax);
        st.mode = kFirstTrial;
        // The starting point is stored as the upper end because the first evaluated trial moves
        // the upper end to the lower one, giving the bracket 0 to r.
        st.ru = 0;
        st.fu = *fo;
        st.pu = *po;
    } else {
        // The caller evaluated f and p at the trial step r.
        if (st.mode == kFirstTrial) {
            *par1 = *p / *po;
            *par2 = *f - *fo;
        }
        // The search itself leaves iters at 0 whenever it asks for an evaluation, so another value
        // was set by the caller and ends the search.
        if (*iters != 0) {
            *isys = 0;
            return;
        }
        if (*f <= *fmin) {
            *iters = 7;
            *isys = 0;
            return;
        }
        const bool l1 = *r <= *rmin && *nit != *kit;  // step at its lower limit
        const bool l2 = *r >= *rmax;                  // step at its upper limit
        // po is negative, so f must fall by at least tols r |po|: with tols = 0.001, r = 1 and po
        // = -2, by 0.002.
        bool l3 = *f - *fo <= *tols * *r * *po;       // sufficient decrease
        // The slope test is one-sided: with tolp = 0.9 and po = -10, any p from -9 upwards passes,
        // positive slopes included.
        const bool l5 = *p >= *tolp * *po || (st.mes2 == 2 && st.mode == kInterpolation);
        const bool l7 = st.mes2 <= 2 || st.mode != kFirstTrial;
        // Keeps the plain decrease test before l3 is widened for trials with a flat slope, where
        // rounding can hide the decrease.
        const bool m3 = l3;
        if (st.mes3 >= 1)
            l3 = l3 || (std::fabs(*p) <= 0.01 * std::fabs(*po) && *fo - *f >= 1e-11 * std::fabs(*fo));
        if (st.mes3 >= 2)
            l3 = l3 ||
                 (std::fabs(*p) <= 0.5 * std::fabs(*po) && std::fabs(*fo - *f) <= 2e-13 * std::fabs(*fo));
        *maxst = l2 ? 1 : 0;
        // The first condition that holds decides, so a step meeting the acceptance tests ends with
        // 4 even if the limit mred has been reached.
        int outcome = 1;  // 1: go on
        if (l1 && !l3)
            outcome = 0;
        else if (l2 && l3 && !l5)
            outcome = 7;
        else if (m3 && st.mes1 == 3)
            outcome = 5;
        else if (l3 && l5 && l7)
            outcome = 4;
        else if (*kters < 0 || (*kters == 6 && l7))
            outcome = 6;
        else if (std::abs(*nred) >= *mred)
            outcome = -1;
        if (outcome != 1) {
            *iters = outcome;
            *isys = 0;
            return;
        }
        *rp = *r;
        *fp = *f;
        *pp = *p;
        // Saved before the mode is raised, since the bracket moves according to how the evaluated
        // trial was produced.
        const int previous_mode = st.mode;
        st.mode = std::max(st.mode, static_cast<int>(kExtrapolation));
        // A value at or above fmax is not used for interpolation; type 1 takes a step that ignores
        // it.
        st.mtyp = *f >= *fmax ? 1 : std::abs(*mes);
        // The trial lay beyond the old upper end, so that end becomes the lower one and the trial
        // the new upper one.
        if (previous_mode <= kExtrapolation) {
            st.rl = st.ru;
            st.fl = st.fu;
            st.pl = st.pu;
            st.ru = *r;
            st.fu = *f;
            st.pu = *p;
            if (!l3) {
                *nred = 0;
                // Too little decrease closes the bracket. The std::max above then keeps the search
                // in interpolation until it ends.
                st.mode = kInterpolation;
            } else if (st.mes1 == 1) {
                st.mtyp = 1;
            }
        } else if (!l3) {
            // Inside a bracket a failed trial replaces the upper end and a good one the lower:
            // from 0 to 1, a trial at 0.4 leaves 0 to 0.4 or 0.4 to 1.
            st.ru = *r;
            st.fu = *f;
            st.pu = *p;
        } else {
            st.rl = *r;
            st.fl = *f;
            st.pl = *p;
        }
    }
    // The next trial step.
    int merr;
    tarvos_pnint1__(&st.rl, &st.ru, &st.fl, &st.fu, &st.pl, &st.pu, r, &st.mode, &st.mtyp, &merr);
    // Errors 2 and 3 of the interpolation are returned as iters = -2 and -3.
    if (merr > 0) {
        *iters = -merr;
        *isys = 0;
        return;
    }
    // nred counts down for extrapolations and up for interpolations, which is why its absolute
    // value is compared with mred. Only an extrapolated step can pass rmax and needs the cap.
    if (st.mode == kExtrapolation) {
        --*nred;
        *r = std::min(*r, *rmax);
    } else if (st.mode == kInterpolation) {
        ++*nred;
    }
    *kd = 1;
    *ld = -1;
    *isys = 1;
}

}  // extern "C"
