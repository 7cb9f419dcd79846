// Global algorithms (and two local ones, for scale) on the comparison's
// constrained problems that have a finite box; budget 1000 (n+1) evaluations,
// or BUDGET from the environment. Built and run by docs/choosing/measure.
#include <zefra.h>
#include "../../bench/problems/problems.h"
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <vector>
#include <string>
// One Ref per constraint gives the callback both the instance and the index zp_c expects: 0 to
// mi-1 for inequalities, then mi to mi+me-1 for equalities.
struct Ref { zp_inst *S; int i; };
static double obj(unsigned, const double *x, double *g, void *d) { return zp_f((zp_inst *)d, x, g); }
static double con(unsigned, const double *x, double *g, void *d) { auto *r = (Ref *)d; return zp_c(r->S, r->i, x, g); }
int main() {
    const char *algs[] = {"GN_ISRES", "GN_ORIG_DIRECT_L", "GN_AGS", "LN_COBYLA", "LD_SLSQP"};
    for (int p = 0; p < zp_count(); ++p) {
        if (std::string(zp_family(p)) != "hs") continue;
        zp_inst *S = zp_open(p, 0);
        int n = zp_dim(S);
        std::vector<double> lb(n), ub(n), x(n);
        zp_lower(S, lb.data()); zp_upper(S, ub.data());
        bool finite = true;
        for (int i = 0; i < n; ++i) finite = finite && std::isfinite(lb[i]) && std::isfinite(ub[i]);
        // A single infinite bound rules the problem out; the instance is closed here because
        // continue skips the close at the end of the loop.
        if (!finite) { zp_close(S); continue; }
        for (const char *an : algs) {
            zefra_algorithm a = zefra_algorithm_from_string(an);
            int mi = zp_mi(p), me = zp_me(p);
            // These two run only on problems without equality constraints.
            if ((a == ZEFRA_GN_ORIG_DIRECT_L || a == ZEFRA_GN_AGS) && me > 0) continue;
            // Clears the counters and the trace, so each algorithm's evaluation numbers start
            // again from 1 on the shared instance.
            zp_reset(S);
            zefra_opt o = zefra_create(a, n);
            zefra_set_min_objective(o, obj, S);
            zefra_set_lower_bounds(o, lb.data()); zefra_set_upper_bounds(o, ub.data());
            // Sized once before the loop, so the addresses handed to the solver stay valid until
            // it is destroyed.
            std::vector<Ref> refs(mi + me);
            for (int i = 0; i < mi + me; ++i) {
                refs[i] = {S, i};
                if (i < mi) zefra_add_inequality_constraint(o, con, &refs[i], 1e-8);
                else zefra_add_equality_constraint(o, con, &refs[i], 1e-8);
            }
            zefra_set_maxeval(o, getenv("BUDGET") ? atoi(getenv("BUDGET")) : 1000 * (n + 1));
            zefra_set_xtol_rel(o, 1e-12);
            zefra_srand(1);
            zp_start(S, x.data());
            // zp_value is neither counted nor traced, so this look at the start does not shift the
            // evaluation numbers.
            double fx0 = zp_value(S, x.data());
            double f;
            zefra_result r = zefra_optimize(o, x.data(), &f);
            // Progress is measured against the initial gap: a start value of 10 and a minimum of 2
            // give scale 8, so to1e-3 needs a value of at most 2.008. A zero gap falls back to 1.
            double fstar = zp_fstar(p), scale = std::fabs(fx0 - fstar); if (scale == 0) scale = 1;
            long k3 = -1, k7 = -1;
            for (int k = 0; k < zp_trace_len(S); ++k) {
                double v = zp_trace_value(S, k);
                // Keeps the first trace entry within the tolerance; -1 in the output means that it
                // was not reached by a feasible point.
                if (k3 < 0 && v - fstar <= 1e-3 * scale) k3 = zp_trace_eval(S, k);
                if (k7 < 0 && v - fstar <= 1e-7 * scale) k7 = zp_trace_eval(S, k);
            }
            std::printf("%-16s %-6s n=%d mi=%d me=%d %-16s evals=%ld best=%.9g fstar=%.9g to1e-3=%ld to1e-7=%ld\n", an, zp_name(p), n, mi, me,
                        zefra_result_to_string(r), zp_nevals(S), zp_best(S), fstar, k3, k7);
            zefra_destroy(o);
        }
        zp_close(S);
    }
}
