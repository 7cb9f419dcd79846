// StoGO's branch-and-bound driver: boxes are taken from a priority queue by
// their best value, sampled, searched locally from every sample, and then split
// or put aside in a garbage queue that is split once the queue runs dry.
#include <zefra/stogo.h>

#include <zefra/random.h>

#include <algorithm>
#include <iostream>

// Search moves boxes between two queues. ReduceOrSubdivide runs NewtonTest on a box, then either
// halves it into candidates or leaves it in garbage for a later pass. NewtonTest gives the samples
// from FillRegular and FillRandom to local, stores new minima as trials of the box and copies the
// good ones to SolSet. best_value ties the boxes together, since it decides both which minima are
// kept and which boxes can wait. Once there are sample points, the loop has no convergence test of
// its own: it ends at the stop value, a used-up budget or a forced stop.
Global::Global(TBox &D, Objective o, Gradient g, GlobalParams P)
    : stop(P.stop),
      cluster_radius(P.cluster_radius),
      value_margin(P.value_margin),
      regular_shift(P.regular_shift),
      det_pnts(P.det_pnts),
      random_points(P.random_points),
      dim(D.GetDim()),
      objective(o),
      gradient(g),
      domain(D) {}

// The call is counted even when a callback is absent. A missing objective gives 0.0, and a missing
// gradient leaves g as it was.
double Global::ObjectiveGradient(const RVector &x, RVector &g, whichO which) {
    ++evaluations;
    switch (which) {
    case WHICH_OBJECTIVE:
        return objective ? objective(x) : 0.0;
    case WHICH_GRADIENT:
        if (gradient) gradient(x, g);
        return 0.0;
    case WHICH_BOTH:
        if (gradient) gradient(x, g);
        return objective ? objective(x) : 0.0;
    }
    return 0.0;
}

// One callback serves all modes: a null gradient pointer asks for the value alone, otherwise the
// storage of g is passed along. Unlike the base version, WHICH_GRADIENT returns what f returns,
// not 0.0.
double MyGlobal::ObjectiveGradient(const RVector &x, RVector &g, whichO which) {
    ++evaluations;
    const unsigned n = static_cast<unsigned>(x.size());
    switch (which) {
    case WHICH_GRADIENT:
    case WHICH_BOTH:
        return f(n, x.data(), g.data(), f_data);
    case WHICH_OBJECTIVE:
        return f(n, x.data(), nullptr, f_data);
    }
    return 0.0;
}

// The front is the earliest minimizer still listed, not necessarily the lowest. An empty list
// gives 0.0 and leaves x alone, so check SolSet to tell that from a real zero.
double Global::OneMinimizer(RVector &x) const {
    if (SolSet.empty()) return 0.0;
    x = SolSet.front().x;
    return SolSet.front().value;
}

void Global::DispMinimizers() const {
    for (const Trial &t : SolSet) std::cout << t;
}

double Global::GetTime() const {
    double start;
    __atomic_load(&StartTime, &start, __ATOMIC_RELAXED);  // shared by every search
    return zefra_seconds() - start;
}

// best_value is not touched here. The point takes effect through the domain's minf, which enters
// Search with the first box.
void Global::AddPoint(const RVector &x, double v) {
    const Trial t(x, v);
    domain.AddTrial(t);
    SolSet.push_back(t);
}

// A force-stop request from a callback ends the search like a used-up budget.
bool Global::InTime() const { return !zefra_stop_evalstime(stop) && !zefra_stop_forced(stop); }

void Global::FillRandom(TBox &SampleBox, const TBox &box) const {
    Trial t(dim);
    for (int k = 0; k < random_points; ++k) {
        for (int j = 0; j < dim; ++j) t.x(j) = zefra_urand(box.lower(j), box.upper(j));
        SampleBox.AddTrial(t);
    }
}

void Global::FillRegular(TBox &SampleBox, const TBox &box) const {
    if (det_pnts <= 0) return;
    RVector m(dim);
    box.Midpoint(m);
    Trial t(m);
    // m + shift w_i e_i and m - shift w_i e_i for the first coordinates, then m.
    int i = 0;
    // With one dimension, det_pnts 3, a shift of 0.3 and the box [0, 10], the midpoint is 5 and
    // the samples are 8, 2 and 5.
    double direction = 1;
    for (int j = 1; j < det_pnts && i < dim; ++j) {
        t.x(i) = m(i) + (regular_shift * direction) * box.Width(i);
        SampleBox.AddTrial(t);
        if (direction == -1) {
            // Both sides of coordinate i are done. Resetting it keeps each sample different from
            // the midpoint in one coordinate only.
            t.x(i) = m(i);
            ++i;
        }
        direction = -direction;
    }
    SampleBox.AddTrial(Trial(m));
}

double Global::NewtonTest(TBox &box, int axis, const RVector &x_av, int *nout) {
    // RemoveTrial takes from the back, so the midpoint, added last, is searched first and the
    // random points come after all regular ones.
    TBox samples(dim);
    FillRandom(samples, box);
    FillRegular(samples, box);
    double maxgrad = 0;
    *nout = 0;
    Trial t(dim);
    while (!samples.EmptyBox()) {
        samples.RemoveTrial(t);
        // local moves t to where its search ended and raises maxgrad in place, so the maximum runs
        // over all samples of this box.
        const int info = local(t, box, domain, cluster_radius, &maxgrad, *this, axis, x_av, stop);
        if (info == LOCAL_NEW) {
            box.AddTrial(t);
            // best_value changes only after the whole box is done, so the second test compares t
            // with the minima of its own box. With best_value 5, box.minf 2 and a small margin, a
            // value of 3 passes the first test but fails the second.
            if (t.value <= best_value + value_margin && t.value <= box.minf + value_margin) {
                if (stogo_verbose)
                    std::cout << "Found a candidate, x=" << t.x << " F=" << t.value
                              << " FC=" << __atomic_load_n(&FC, __ATOMIC_RELAXED) << std::endl;
                SolSet.push_back(t);
                if (t.value < stop->stopval) break;
            }
        } else if (info == LOCAL_OUTSIDE) {
            ++*nout;
        }
        if (info == LOCAL_BUDGET || !InTime()) break;
    }
    return maxgrad;
}

void Global::ReduceOrSubdivide(TBox &box, int axis, const RVector &x_av) {
    int nout = 0;
    const double maxgrad = NewtonTest(box, axis, x_av, &nout);
    const int stationary = box.NStationary();
    // A box waits if it holds no minimum, if it holds one and no search left the box, or if its
    // estimated lower bound cannot beat best_value. As LowerBound never exceeds box.minf, the last
    // case needs a better value from another box.
    if (stationary == 0 || (stationary == 1 && nout == 0) ||
        (stationary > 1 && box.LowerBound(maxgrad) > best_value)) {
        garbage.push(box);
    } else {
        TBox B1(dim), B2(dim);
        box.split(B1, B2);
        candidates.push(B1);
        candidates.push(B2);
    }
    if (box.minf < best_value) best_value = box.minf;
}

namespace {

// The smallest value among the minimizers found (first on ties), or null.
const Trial *best_minimizer(const std::list<Trial> &solutions) {
    const Trial *best = nullptr;
    for (const Trial &t : solutions)
        if (!best || t.value < best->value) best = &t;
    return best;
}

}  // namespace

void Global::Search(int axis, RVector &x_av) {
    double epsilon = eps();
    // This must come before the first local search, which reads it for the trust radius and the
    // update test.
    __atomic_store(&MacEpsilon, &epsilon, __ATOMIC_RELAXED);  // shared by every search
    if (det_pnts > 2 * dim + 1) {
        det_pnts = 2 * dim + 1;
        if (stogo_verbose) std::cout << "Warning: Reducing det_pnts to " << det_pnts << std::endl;
    }
    double start = zefra_seconds();
    __atomic_store(&StartTime, &start, __ATOMIC_RELAXED);
    // Without sample points no box is ever searched, and no budget would end the loop.
    if (det_pnts <= 0 && random_points <= 0) return;
    garbage = TBoxQueue();
    candidates = TBoxQueue();
    candidates.push(domain);

    int iterations = 0;
    bool done = false;
    do {
        ++iterations;
        while (!candidates.empty()) {
            // Copied because pop destroys the queue's own box. The copy gathers the new trials and
            // is what gets stored or split.
            TBox box = candidates.top();
            candidates.pop();
            ReduceOrSubdivide(box, axis, x_av);
            // The best minimizer found, not merely the first, decides whether
            // the stop value is reached.
            const Trial *best = best_minimizer(SolSet);
            if (best && best->value < stop->stopval) {
                done = true;
                break;
            }
            if (!InTime()) {
                if (stogo_verbose)
                    std::cout << "The program has run out of time or function evaluations\n";
                done = true;
                break;
            }
        }
        if (stogo_verbose) std::cout << std::endl << "*** Inner loop completed ***" << std::endl;

        // Minima were accepted against the best_value of their time, so a later drop can leave
        // some above the margin. Trimming before the budget test means a search that ran out is
        // trimmed too.
        SolSet.remove_if([this](const Trial &t) { return t.value > best_value + value_margin; });
        if (!InTime()) break;

        if (stogo_verbose) {
            std::cout << "Current set of minimizers (" << SolSet.size() << ")" << std::endl;
            DispMinimizers();
        }
        // Every box put aside is halved, with its trials shared out, so the next pass samples the
        // same regions more finely.
        while (!garbage.empty()) {
            TBox box = garbage.top();
            garbage.pop();
            TBox B1(dim), B2(dim);
            box.split(B1, B2);
            candidates.push(B1);
            candidates.push(B2);
        }
    } while (!done);

    if (stogo_verbose) {
        std::cout << "Number of outer iterations : " << iterations << std::endl;
        std::cout << "Number of unexplored boxes : " << candidates.size() << std::endl;
        std::cout << "Number of boxes in garbage : " << garbage.size() << std::endl;
        std::cout << "Number of elements in SolSet : " << SolSet.size() << std::endl;
        std::cout << "Number of function evaluations : " << __atomic_load_n(&FC, __ATOMIC_RELAXED) << std::endl;
        std::cout << "Number of gradient evaluations : " << __atomic_load_n(&GC, __ATOMIC_RELAXED) << std::endl;
    }
    if (axis != -1 && !SolSet.empty() && axis < x_av.size()) x_av(axis) = SolSet.front().x(0);
}
