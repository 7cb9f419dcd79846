// The exported support routines of the limited-memory methods, called
// directly in their by-reference style.
#include <gtest/gtest.h>
#include <zefra/tarvos.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using Vec = std::vector<double>;

// ---- kernels ----

TEST(TarvosKernels, MaskedOperationsSkipTheSelectedCodes) {
    const int n = 4;
    const std::vector<int> ix = {0, -1, 3, -5};
    const Vec x = {1, 2, 3, 4}, y = {10, 20, 30, 40};
    const int all = 0, free_only = 1, not_fixed = -1;
    EXPECT_EQ(tarvos_mxudot__(&n, x.data(), y.data(), ix.data(), &all), 300.0);
    EXPECT_EQ(tarvos_mxudot__(&n, x.data(), y.data(), ix.data(), &free_only), 100.0);
    EXPECT_EQ(tarvos_mxudot__(&n, x.data(), y.data(), ix.data(), &not_fixed), 140.0);

    Vec z = {-1, -1, -1, -1};
    const double a = 2;
    tarvos_mxudir__(&n, &a, x.data(), y.data(), z.data(), ix.data(), &free_only);
    EXPECT_EQ(z, (Vec{12, -1, 36, -1}));  // unselected components kept
    tarvos_mxuneg__(&n, x.data(), z.data(), ix.data(), &free_only);
    EXPECT_EQ(z, (Vec{-1, 0, -3, 0}));  // unselected components zeroed
    Vec w = x;
    tarvos_mxuzer__(&n, w.data(), ix.data(), &all);
    EXPECT_EQ(w, x);  // job 0 does nothing
    tarvos_mxuzer__(&n, w.data(), ix.data(), &not_fixed);
    EXPECT_EQ(w, (Vec{1, 0, 3, 0}));  // any job != 0 clears the active components
}

TEST(TarvosKernels, SaveSwapsAndDifferences) {
    const int n = 2;
    Vec x = {5, 7}, y = {1, 2};
    tarvos_mxvsav__(&n, x.data(), y.data());
    EXPECT_EQ(x, (Vec{1, 2}));
    EXPECT_EQ(y, (Vec{4, 5}));
    const int zero = 0;
    EXPECT_EQ(tarvos_mxvmax__(&zero, x.data()), 0.0);
    const Vec v = {1, -3, 2};
    const int three = 3;
    EXPECT_EQ(tarvos_mxvmax__(&three, v.data()), 3.0);
    const Vec with_nan = {1, NAN, 2};
    EXPECT_TRUE(std::isnan(tarvos_mxvmax__(&three, with_nan.data())));
}

TEST(TarvosKernels, ShiftMovesColumnsTowardsTheEnd) {
    const int n = 2, m = 3;
    Vec a = {1, 2, 3, 4, 5, 6}, b = {7, 8, 9, 10, 11, 12}, u = {1, 2, 3};
    tarvos_mxdrsu__(&n, &m, a.data(), b.data(), u.data());
    EXPECT_EQ(a, (Vec{1, 2, 1, 2, 3, 4}));
    EXPECT_EQ(b, (Vec{7, 8, 7, 8, 9, 10}));
    EXPECT_EQ(u, (Vec{1, 1, 2}));
    const int one = 1;
    tarvos_mxdrsu__(&n, &one, a.data(), b.data(), u.data());
    EXPECT_EQ(u, (Vec{1, 1, 2}));  // nothing moves for m <= 1
}

// Dense inverse-Hessian BFGS updates H+ = (I - rho s y') H (I - rho y s') + rho s s'.
std::vector<Vec> dense_bfgs(int n, double gamma, const std::vector<Vec> &steps,
                            const std::vector<Vec> &diffs) {
    std::vector<Vec> h(n, Vec(n, 0));
    for (int i = 0; i < n; ++i) h[i][i] = gamma;
    for (int k = static_cast<int>(steps.size()) - 1; k >= 0; --k) {  // oldest first
        const Vec &s = steps[k], &y = diffs[k];
        double sy = 0;
        for (int i = 0; i < n; ++i) sy += s[i] * y[i];
        const double rho = 1 / sy;
        std::vector<Vec> e(n, Vec(n, 0));  // E = I - rho s y'
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) e[i][j] = (i == j) - rho * s[i] * y[j];
        std::vector<Vec> eh(n, Vec(n, 0)), next(n, Vec(n, 0));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int l = 0; l < n; ++l) eh[i][j] += e[i][l] * h[l][j];
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                for (int l = 0; l < n; ++l) next[i][j] += eh[i][l] * e[j][l];
                next[i][j] += rho * s[i] * s[j];
            }
        h = next;
    }
    return h;
}

TEST(TarvosKernels, TwoLoopRecursionAppliesTheBfgsInverse) {
    const int n = 4, m = 3;
    const std::vector<Vec> steps = {{1, 0.5, -0.2, 0.1}, {0.3, -1, 0.4, 0.2}, {0.2, 0.1, 1, -0.5}};
    std::vector<Vec> diffs;
    for (const Vec &s : steps) {  // y = A s with A = diag(1..4) plus a coupling
        Vec y(n);
        for (int i = 0; i < n; ++i) y[i] = (i + 1) * s[i] + 0.3 * s[(i + 1) % n];
        diffs.push_back(y);
    }
    Vec a, b, u(m), v(m);
    for (int k = 0; k < m; ++k) {
        a.insert(a.end(), steps[k].begin(), steps[k].end());
        b.insert(b.end(), diffs[k].begin(), diffs[k].end());
        double sy = 0;
        for (int i = 0; i < n; ++i) sy += steps[k][i] * diffs[k][i];
        u[k] = 1 / sy;
    }
    const double gamma = 0.7;
    const Vec g = {1, -2, 0.5, 3};
    Vec x = g;
    const std::vector<int> ix(n, 0);
    const int job = 0;
    tarvos_mxdrcb__(&n, &m, a.data(), b.data(), u.data(), v.data(), x.data(), ix.data(), &job);
    tarvos_mxvscl__(&n, &gamma, x.data(), x.data());
    tarvos_mxdrcf__(&n, &m, a.data(), b.data(), u.data(), v.data(), x.data(), ix.data(), &job);
    const auto h = dense_bfgs(n, gamma, steps, diffs);
    for (int i = 0; i < n; ++i) {
        double hg = 0;
        for (int j = 0; j < n; ++j) hg += h[i][j] * g[j];
        EXPECT_NEAR(x[i], hg, 1e-12) << i;
    }
}

TEST(TarvosKernels, DenseMatrixProducts) {
    const int n = 2, m = 2;
    Vec a = {1, 2, 3, 4};  // columns (1,2) and (3,4)
    const Vec x = {1, -1}, y = {10, 20};
    Vec z(2);
    const double alf = 0.5;
    tarvos_mxdcmd__(&n, &m, a.data(), x.data(), &alf, y.data(), z.data());
    EXPECT_EQ(z, (Vec{3, 8}));  // (1-3+5, 2-4+10)
    Vec r(2);
    tarvos_mxdrmm__(&n, &m, a.data(), x.data(), r.data());
    EXPECT_EQ(r, (Vec{-1, -1}));
    const double one = 1, two = 2;
    tarvos_mxdcmv__(&n, &m, a.data(), &one, x.data(), x.data(), &two, y.data(), x.data());
    EXPECT_EQ(a, (Vec{1 + 1 + 20, 2 - 1 + 40, 3 - 1 - 20, 4 + 1 - 40}));
}

// ---- bounds ----

TEST(TarvosBounds, ActivationCountsFreeVariablesAndNewBounds) {
    const int nf = 5;
    Vec x = {0, 2, 1, 0.5, 3};
    std::vector<int> ix = {1, 2, 4, 3, 5};
    const Vec xl = {0, -1, 1, 0, 3}, xu = {9, 2, 4, 1, 3};
    int n = -1, inew = -1;
    tarvos_pyadc0__(&nf, &n, x.data(), ix.data(), xl.data(), xu.data(), &inew);
    EXPECT_EQ(ix, (std::vector<int>{-1, -2, -3, 3, -5}));
    EXPECT_EQ(n, 2);  // the fixed variable is not counted out
    EXPECT_EQ(inew, 3);
}

TEST(TarvosBounds, StartSnapsToNearbyBoundsOnly) {
    const int n = 3, kbf = 2;
    const double eps9 = 1e-8;
    Vec x = {1e-9, 0.5, 100 - 1e-7};
    const std::vector<int> ix = {1, 3, 3};
    const Vec xl = {0, 0, 0}, xu = {1, 1, 100};
    tarvos_pcbs04__(&n, x.data(), ix.data(), xl.data(), xu.data(), &eps9, &kbf);
    EXPECT_EQ(x, (Vec{0, 0.5, 100}));
}

TEST(TarvosBounds, ReleaseOfWrongSignMultipliers) {
    const int nf = 4;
    std::vector<int> ix = {-1, -4, -3, 0};
    const Vec g = {-1, 2, 1, 0.1};  // first two have the wrong sign
    int n = 1, iold = 0, ired = 0, kbf = 2;
    double umax, gmax;
    tarvos_pytrcg__(&nf, &n, ix.data(), g.data(), &umax, &gmax, &kbf, &iold);
    EXPECT_EQ(umax, 2.0);
    EXPECT_EQ(gmax, 0.1);
    EXPECT_EQ(iold, 2);
    EXPECT_EQ(n, nf);
    const double eps8 = 1, rmax = 1;
    n = 1;
    tarvos_pyrmc0__(&nf, &n, ix.data(), g.data(), &eps8, &umax, &gmax, &rmax, &iold, &ired);
    EXPECT_EQ(ix, (std::vector<int>{1, 3, -3, 0}));
    EXPECT_EQ(iold, 2);
    EXPECT_EQ(ired, 1);  // more than one release asks for a restart
}

TEST(TarvosBounds, StepLimitedByTheBounds) {
    const int nf = 3, kbf = 2;
    const Vec x = {0.5, 0.5, 0.5}, g = {1, 1, 1}, xl = {0, 0, 0}, xu = {1, 2, 1};
    Vec xo(3), go(3), s = {-1, 1, 4};
    const std::vector<int> ix = {1, 3, -3};
    double ro, fp, fo = 7, po, rmax = 1e120;
    const double f = 3, p = -2, eta9 = 1e120;
    tarvos_pytrcs__(&nf, x.data(), ix.data(), xo.data(), xl.data(), xu.data(), g.data(), go.data(),
                    s.data(), &ro, &fp, &fo, &f, &po, &p, &rmax, &eta9, &kbf);
    EXPECT_EQ(rmax, 0.5);  // the first variable reaches 0 at r = 0.5; code 1 has no upper bound
    EXPECT_EQ(s[2], 0.0);  // active component of s cleared
    EXPECT_EQ(fp, 7.0);
    EXPECT_EQ(fo, 3.0);
    EXPECT_EQ(po, -2.0);
    EXPECT_EQ(xo, x);
}

// ---- termination test ----

struct Fut1 {
    zefra_stopping stop{};
    int nevals = 0;
    int n = 2, kd = 1, nit = 0, kit = 0, mit = 1000, nfg = 0, mfg = 1000;
    int ntesx = 0, mtesx = 2, ntesf = 0, mtesf = 2, ites = 1, ires1 = 999, ires2 = 0;
    int irest = 0, iters = 2, iterm = 0;
    double fo = 0, umax = 1, gmax = 1, tolg = 1e-8;
    Fut1() {
        stop.n = 2;
        stop.stopval = -HUGE_VAL;
        stop.ftol_rel = 1e-3;
        stop.nevals = &nevals;
    }
    int run(double f, int xstop) {
        tarvos_pyfut1__(&n, &f, &fo, &umax, &gmax, xstop, &stop, &tolg, &kd, &nit, &kit, &mit,
                        &nfg, &mfg, &ntesx, &mtesx, &ntesf, &mtesf, &ites, &ires1, &ires2, &irest,
                        &iters, &iterm);
        return iterm;
    }
};

TEST(TarvosTermination, HitsMustBeConsecutive) {
    Fut1 t;
    t.nit = 1;
    EXPECT_EQ(t.run(1, 1), 0);  // one x hit
    EXPECT_EQ(t.run(1, 0), 0);  // broken: the count starts again
    EXPECT_EQ(t.run(1, 1), 0);
    EXPECT_EQ(t.run(1, 1), 1);  // two in a row
    EXPECT_EQ(t.nit, 4);        // the ending call does not count an iteration

    Fut1 u;
    u.nit = 1;
    u.fo = 10;
    EXPECT_EQ(u.run(10.001, 0), 0);  // f hit 1
    u.fo = 10.001;
    EXPECT_EQ(u.run(20, 0), 0);  // miss
    u.fo = 20;
    EXPECT_EQ(u.run(20.001, 0), 0);
    u.fo = 20.001;
    EXPECT_EQ(u.run(20.002, 0), 2);
}

TEST(TarvosTermination, FirstIterationComparesWithAShiftedValue) {
    Fut1 t;
    t.fo = 4;  // would meet the f test at once; replaced by f + min(sqrt|f|, |f|/10)
    t.kit = -999 * t.n;  // the start value: a restart at the first iteration
    EXPECT_EQ(t.run(4, 0), 0);
    EXPECT_DOUBLE_EQ(t.fo, 4.4);
    EXPECT_EQ(t.irest, 1);
    EXPECT_EQ(t.nit, 1);
    Fut1 big;
    big.fo = 1e6;
    EXPECT_EQ(big.run(1e6, 0), 0);
    EXPECT_DOUBLE_EQ(big.fo, 1e6 + 1e3);  // the square root is the smaller shift
}

TEST(TarvosTermination, OrderOfTheTests) {
    Fut1 t;
    t.nit = 1;
    int force = 1;
    t.stop.force_stop = &force;
    EXPECT_EQ(t.run(1, 1), -999);
    EXPECT_EQ(t.run(1, 1), -999);  // a negative iterm stays
    Fut1 v;
    v.nit = 1;
    v.stop.stopval = 2;
    EXPECT_EQ(v.run(1, 1), 3);
    Fut1 w;
    w.nit = 1;
    w.gmax = w.umax = 1e-9;
    EXPECT_EQ(w.run(1, 1), 4);
    Fut1 e;
    e.nit = 1;
    e.stop.maxeval = 3;
    e.nevals = 3;
    e.fo = 100;
    EXPECT_EQ(e.run(1, 0), 12);
    Fut1 g;
    g.nit = 1;
    g.fo = 100;
    g.nfg = g.mfg;
    EXPECT_EQ(g.run(1, 0), 13);
}

// ---- updates ----

// H y for H = sig I + XM XM'.
Vec apply_h(int n, int m, const Vec &xm, double sig, const Vec &y) {
    Vec hy(n);
    for (int i = 0; i < n; ++i) hy[i] = sig * y[i];
    for (int k = 0; k < m; ++k) {
        double c = 0;
        for (int i = 0; i < n; ++i) c += xm[k * n + i] * y[i];
        for (int i = 0; i < n; ++i) hy[i] += c * xm[k * n + i];
    }
    return hy;
}

TEST(TarvosUpdates, ShiftedAppendSatisfiesTheSecantCondition) {
    const int n = 3, mf = 2, met3 = 4;
    Vec xm(n * mf, 0), gr(mf);
    int m = 0, iterh = 5;
    double sig = 1, r = 1, po = -1;
    const Vec step = {1, 0.5, -0.5}, diff = {2, 1.5, -0.2};
    Vec xo = step;
    tarvos_pulsp3__(&n, &m, &mf, xm.data(), gr.data(), xo.data(), diff.data(), &r, &po, &sig,
                    &iterh, &met3);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(iterh, 0);
    const Vec hy = apply_h(n, m, xm, sig, diff);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(hy[i], step[i], 1e-12);

    // Full: nothing changes, iterh untouched.
    const Vec before = xm;
    int full = 2;
    iterh = 5;
    xo = step;
    const double sig_before = sig;
    tarvos_pulsp3__(&n, &full, &mf, xm.data(), gr.data(), xo.data(), diff.data(), &r, &po, &sig,
                    &iterh, &met3);
    EXPECT_EQ(xm, before);
    EXPECT_EQ(iterh, 5);
    EXPECT_EQ(sig, sig_before);
    // Negative curvature: nothing changes but iterh = 0.
    const Vec uphill = {-2, -1.5, 0.2};
    tarvos_pulsp3__(&n, &m, &mf, xm.data(), gr.data(), xo.data(), uphill.data(), &r, &po, &sig,
                    &iterh, &met3);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(xm, before);
    EXPECT_EQ(iterh, 0);
}

// The full update satisfies XM+ XM+' y = par (s - sig+ y) with par the
// correction parameter; with met2 = 1 (par = 1) that is the secant condition.
TEST(TarvosUpdates, FullUpdatesSatisfyTheSecantCondition) {
    for (int rank : {1, 2}) {
        const int n = 3, m = 1, met2 = 1, met3 = 4;
        Vec xm = {0.3, -0.2, 0.5}, xr(m), gr(m), so(n);
        double sig = 0.8, r = 0.5, po = -1;
        int iterh = 1;
        Vec s = {1, -0.3, -0.7};  // -g before the step
        Vec step = apply_h(n, m, xm, sig, s);  // the step r H (-g) the method took
        for (double &v : step) v *= r;
        const Vec diff = {1.1, 0.4, -0.5};
        Vec xo = step;
        tarvos_pulvp3__(&n, &m, xm.data(), xr.data(), gr.data(), s.data(), so.data(), xo.data(),
                        diff.data(), &r, &po, &sig, &iterh, &met2, &met3, &rank);
        EXPECT_EQ(iterh, 0);
        const Vec hy = apply_h(n, m, xm, sig, diff);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(hy[i], step[i], 1e-12) << "rank " << rank;
    }
}

// When XM has no component along the old direction (cc = XMᵀs·XMᵀs = 0)
// the correction is left out: XM keeps its columns, only the shift and the
// shifted step change, and nothing turns into NaN or infinity.
TEST(TarvosUpdates, FullUpdateWithoutComponentAlongTheDirectionKeepsXm) {
    for (int rank : {1, 2}) {
        const int n = 3, m = 1, met2 = 4, met3 = 4;
        const Vec xm0 = {1, 0, 0};
        Vec xm = xm0, xr(m), gr(m), so(n);
        double sig = 1, r = 0.5, po = -1;
        int iterh = 1;
        Vec s = {0, 1, 0};  // orthogonal to the column of XM
        Vec xo = {0, 0.5, 0};
        const Vec diff = {0.2, 1, 0.1};
        tarvos_pulvp3__(&n, &m, xm.data(), xr.data(), gr.data(), s.data(), so.data(), xo.data(),
                        diff.data(), &r, &po, &sig, &iterh, &met2, &met3, &rank);
        EXPECT_EQ(iterh, 0);
        EXPECT_EQ(xm, xm0) << "rank " << rank;
        EXPECT_EQ(xr[0], 0) << "rank " << rank;
        // b = xo'go = 0.5, ah = go'go = 1.05, aa = gr'gr = 0.04: the shift
        // is cut to its upper limit 0.8 b / ah, and xo becomes xo - sig go.
        EXPECT_DOUBLE_EQ(sig, 0.8 * 0.5 / 1.05);
        for (int i = 0; i < n; ++i) {
            EXPECT_DOUBLE_EQ(xo[i], (i == 1 ? 0.5 : 0.0) - sig * diff[i]) << i;
            EXPECT_TRUE(std::isfinite(s[i]) && std::isfinite(so[i])) << i;
        }
    }
}

// ---- interpolation and line search ----

TEST(TarvosInterpolation, ErrorsAndModeZero) {
    double rl = 0, ru = 1, fl = 1, fu = 0.5, pl = -1, pu = 0.2, r = 0.37;
    int mode = 0, mtyp = 4, merr = -1;
    tarvos_pnint1__(&rl, &ru, &fl, &fu, &pl, &pu, &r, &mode, &mtyp, &merr);
    EXPECT_EQ(r, 0.37);
    EXPECT_EQ(merr, 0);
    mode = 2;
    pl = 0;
    ru = -1;  // both faults: the slope is reported first
    tarvos_pnint1__(&rl, &ru, &fl, &fu, &pl, &pu, &r, &mode, &mtyp, &merr);
    EXPECT_EQ(merr, 2);
    pl = -1;
    tarvos_pnint1__(&rl, &ru, &fl, &fu, &pl, &pu, &r, &mode, &mtyp, &merr);
    EXPECT_EQ(merr, 3);
}

TEST(TarvosInterpolation, StepsStayInTheirSafeguards) {
    // A grid of brackets; every accepted interpolated or extrapolated step
    // must respect its limits, whatever type produced it.
    for (double rl : {0.0, 0.5}) {
        for (double fu : {-2.0, 0.0, 0.9, 1.0, 3.0}) {
            for (double pu : {-3.0, -0.5, -0.01, 0.0, 0.5, 4.0}) {
                for (int mtyp = 1; mtyp <= 5; ++mtyp) {
                    const double ru = rl + 1, fl = 1, pl = -1;
                    int merr;
                    double r = -1;
                    int mode = 2;
                    tarvos_pnint1__(&rl, &ru, &fl, &fu, &pl, &pu, &r, &mode, &mtyp, &merr);
                    ASSERT_EQ(merr, 0);
                    const double low = rl + (rl == 0 ? 0.01 : 0.1) * (ru - rl);
                    EXPECT_GE(r, low);
                    EXPECT_LE(r, rl + 0.9 * (ru - rl));
                    mode = 1;
                    r = -1;
                    tarvos_pnint1__(&rl, &ru, &fl, &fu, &pl, &pu, &r, &mode, &mtyp, &merr);
                    EXPECT_GE(r, 1.1 * ru);
                    EXPECT_LE(r, 1000 * ru);
                }
            }
        }
    }
}

// A line search driven to its end on phi(r) = f(x + r s), returning iters.
struct LineSearch {
    double r = 0, rp = 0, fo, fp = 0, po, pp = 0, fmin = -HUGE_VAL, fmax = 1e20, rmin = 1e-10;
    double rmax = 1e10, tols = 1e-4, tolp = 0.8, par1 = 0, par2 = 0;
    int kd = 1, ld = -1, nit = 1, kit = 0, nred = 0, mred = 10, maxst = 0, iest = 0, inits = 2;
    int iters = 0, kters = 3, mes = 4, isys = 0, evaluations = 0;
    tarvos_ls_state st{};
    template <typename Phi>
    int run(Phi phi) {
        phi(0.0, &fo, &po);
        double f = fo, p = po;
        for (;;) {
            tarvos_ps1l01__(&r, &rp, &f, &fo, &fp, &p, &po, &pp, &fmin, &fmax, &rmin, &rmax, &tols,
                            &tolp, &par1, &par2, &kd, &ld, &nit, &kit, &nred, &mred, &maxst, &iest,
                            &inits, &iters, &kters, &mes, &isys, &st);
            if (isys == 0) return iters;
            phi(r, &f, &p);
            ++evaluations;
        }
    }
};

TEST(TarvosLineSearch, AscentDirectionNeedsNoEvaluation) {
    LineSearch ls;
    ls.r = 5;
    EXPECT_EQ(ls.run([](double r, double *f, double *p) { *f = r; *p = 1; }), -2);
    EXPECT_EQ(ls.r, 0.0);
    EXPECT_EQ(ls.evaluations, 0);
}

TEST(TarvosLineSearch, ExtrapolatesAndInterpolatesToAnAcceptableStep) {
    // Minimum at r = 30 (extrapolation from r = 1) and at r = 0.01 (interpolation).
    for (double target : {30.0, 0.01}) {
        LineSearch ls;
        const int iters = ls.run([target](double r, double *f, double *p) {
            *f = (r - target) * (r - target);
            *p = 2 * (r - target);
        });
        EXPECT_EQ(iters, 4) << target;
        const double p = 2 * (ls.r - target), po = -2 * target;
        EXPECT_LE((ls.r - target) * (ls.r - target) - target * target, 1e-4 * ls.r * po);
        EXPECT_GE(p, 0.8 * po);  // curvature condition
        EXPECT_LE(ls.evaluations, 10);
    }
}

TEST(TarvosLineSearch, ManyReductionsFail) {
    LineSearch ls;
    ls.rmin = 0;
    const int iters = ls.run([](double r, double *f, double *p) {
        *f = r > 0 ? NAN : 0;  // every trial step is useless
        *p = r > 0 ? NAN : -1;
    });
    EXPECT_EQ(iters, -1);
    EXPECT_LE(ls.evaluations, 12);
}

TEST(TarvosLineSearch, ExtrapolationAndRelaxedDecreaseEdges) {
    // phi(r) with its derivative; each case pins the count, the step and iters.
    struct Case {
        const char *name;
        int mes;
        double tolp;
        std::function<void(double, double *, double *)> phi;
        int evaluations;
        double r;
    };
    // Bowls whose minimum lies just beyond the first trial r = 1, searched
    // with a tight curvature test: the first trial still descends and the
    // extrapolation is held at its smallest factor, r = 1.1.
    const auto bowl = [](double m, double k) {
        return [m, k](double r, double *f, double *p) {
            const double u = std::fabs(r - m);
            *f = std::pow(u, k);
            *p = k * std::pow(u, k - 1) * (r < m ? -1 : 1);
        };
    };
    // Around 1 with changes of 1e-10: the first trial neither decreases f by
    // the sufficient amount nor changes it by more than a few rounding units.
    // slope: the derivative at r = 1 as a share of the first one; rise: f(1) - f(0).
    const auto flat = [](double slope, double rise) {
        const double c = 1e-10, q = slope / (1 - slope);
        return [c, q, rise](double r, double *f, double *p) {
            *f = 1 + c * (-r * (1 - r) * (1 - r) + q * (r * r - r)) + rise * r * r * r;
            *p = c * (-(1 - r) * (1 - r) + 2 * r * (1 - r) + q * (2 * r - 1)) + 3 * rise * r * r;
        };
    };
    const Case cases[] = {
        {"quadratic bowl at 1.05", 2, 0.01, bowl(1.05, 2), 2, 1.1},
        {"quartic bowl at 1.3", 4, 0.01, bowl(1.3, 4), 2, 1.1},
        // Unchanged f and the slope down to 45 %: accepted at once.
        {"flat, slope 0.45", 4, 0.8, flat(0.45, 0), 1, 1},
        // A rise of 5e-13 is more than the rounding allowance of 2e-13.
        {"flat, rise 5e-13", 4, 0.8, flat(0, 5e-13), 2, 0x1.547c282618144p-2},
    };
    for (const Case &c : cases) {
        LineSearch ls;
        ls.mes = c.mes;
        ls.tolp = c.tolp;
        EXPECT_EQ(ls.run(c.phi), 4) << c.name;
        EXPECT_EQ(ls.evaluations, c.evaluations) << c.name;
        EXPECT_EQ(ls.r, c.r) << c.name;
    }
}

}  // namespace
