// The evaluation tap around the caller's callbacks for one run.
#include "interface/tap.h"

#include "interface/optimizer.h"

#include <cmath>

namespace zefra_internal {

void EvaluationCounts::clear() {
    finite = nan = plus_inf = minus_inf = 0;
    best_f = NAN;
}


namespace {

double tapped_objective(unsigned n, const double *x, double *grad, void *data) {
    return static_cast<Tap *>(data)->objective(n, x, grad);
}

void tapped_batch(unsigned m, double *result, unsigned n, const double *x, void *data) {
    static_cast<Tap *>(data)->batch(m, result, n, x);
}

void tapped_precond(unsigned n, const double *x, const double *v, double *vpre, void *data) {
    static_cast<Tap *>(data)->precondition(n, x, v, vpre);
}

}  // namespace

Tap::Tap(zefra_opt opt, Journal *journal)
    : opt_(opt), journal_(journal), maximize_(opt->maximize != 0), f_(opt->f),
      f_data_(opt->f_data), pre_(opt->pre), bf_(opt->bf), bf_data_(opt->bf_data),
      observer_(opt->observer), observer_data_(opt->observer_data) {
    counts_.clear();
    opt->f = tapped_objective;
    opt->f_data = this;
    if (pre_) opt->pre = tapped_precond;
    if (bf_) {
        opt->bf = tapped_batch;
        opt->bf_data = this;
    }
    ok_ = true;
}

Tap::~Tap() {
    if (!ok_) return;
    opt_->evaluation_counts = counts_;
    opt_->f = f_;
    opt_->f_data = f_data_;
    opt_->pre = pre_;
    opt_->bf = bf_;
    opt_->bf_data = bf_data_;
}

double Tap::objective(unsigned n, const double *x, double *grad) {
    const double f = f_(n, x, grad, f_data_);
    received(n, x, f);
    return f;
}

void Tap::batch(unsigned m, double *result, unsigned n, const double *x) {
    bf_(m, result, n, x, bf_data_);
    for (unsigned i = 0; i < m; ++i) received(n, x + static_cast<size_t>(i) * n, result[i]);
}

void Tap::precondition(unsigned n, const double *x, const double *v, double *vpre) {
    pre_(n, x, v, vpre, f_data_);
}

}  // namespace zefra_internal
