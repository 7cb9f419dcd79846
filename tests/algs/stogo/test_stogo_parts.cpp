// StoGO's building blocks called directly: the local search's end conditions,
// box splitting and the lower bound, the regular sampling pattern, and how a
// processed box is queued.
#include <gtest/gtest.h>

#include <zefra/stogo.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The dimension comes from the lower list, so both lists must have the same length.
TBox make_box(std::initializer_list<double> lower, std::initializer_list<double> upper) {
    TBox b(static_cast<int>(lower.size()));
    int i = 0;
    for (double v : lower) b.lower(i++) = v;
    i = 0;
    for (double v : upper) b.upper(i++) = v;
    return b;
}

RVector vec(std::initializer_list<double> v) {
    RVector r(static_cast<int>(v.size()));
    int i = 0;
    for (double e : v) r(i++) = e;
    return r;
}

// A one-dimensional objective given as a plain function, with its calls counted.
struct Scalar {
    // The call argument is the zero-based number of the evaluation, which lets a function behave
    // differently after the first one.
    double (*f)(double x, double *g, int call);
    int calls = 0;
};

double scalar_call(unsigned, const double *x, double *g, void *d) {
    Scalar &s = *static_cast<Scalar *>(d);
    // The function gets a local slot for its derivative, so it may write there even when the
    // caller passes no gradient array.
    double grad = 0;
    const double v = s.f(x[0], &grad, s.calls++);
    if (g) g[0] = grad;
    return v;
}

// A search object over domain for calling local() and the sampling steps.
struct Fixture {
    int nevals = 0;
    zefra_stopping stop{};
    Scalar objective;
    TBox domain;
    // Must stay the last member. Its constructor arguments refer to stop, objective and domain,
    // and members are initialized in the order of their declaration.
    MyGlobal glob;

    Fixture(double (*f)(double, double *, int), TBox d, int det_pnts = 3)
        : objective{f}, domain(d), glob(domain, params(det_pnts), scalar_call, &objective) {
        // This global is set here because these tests call the parts directly instead of going
        // through stogo_minimize.
        MacEpsilon = eps();
    }
    GlobalParams params(int det_pnts) {
        stop.n = static_cast<unsigned>(domain.GetDim());
        // No finite value is below this, so the stop value cannot end a search. The other limits
        // stay zero from the initializer, which means unlimited; tests set stop.maxeval later and
        // it still takes effect, as the search holds a pointer to stop.
        stop.stopval = -HUGE_VAL;
        stop.nevals = &nevals;
        return {&stop, 0.1, 1e-4, 0.3, det_pnts, 0};
    }
    int run_local(TBox &box, Trial &t) {
        double mgr = 0;
        // An axis of -1 searches all coordinates, and the vector after it is then just a
        // placeholder.
        return local(t, box, domain, 0.1, &mgr, glob, -1, RVector(1), &stop);
    }
};

// Descends to the right without end, so a search on it can finish only by leaving the box or the
// domain.
double slope(double x, double *g, int) {
    *g = -1;
    return -x;
}
double bowl(double x, double *g, int) {
    *g = 2 * (x - 0.5);
    return (x - 0.5) * (x - 0.5);
}
// The two pieces meet at 0.65, where 0.15 squared is 0.0225, but the derivative jumps from 0.3 to
// -1. Starts on the left fall back to 0.5 and starts on the right run away.
double bowl_then_slope(double x, double *g, int) {
    if (x < 0.65) return bowl(x, g, 0);
    *g = -1;
    return 0.0225 - (x - 0.65);
}
// Gives the search a valid start and a direction, then makes each further step unacceptable.
double nan_after_first(double x, double *g, int call) {
    *g = 1;
    return call == 0 ? x : kNaN;
}

TEST(StogoLocal, StartNearARecordedPointReturnsItWithoutEvaluating) {
    Fixture s(bowl, make_box({0}, {1}));
    TBox box = s.domain;
    // The recorded value -7 is one that bowl never returns, so finding it in the trial shows that
    // it came from the record. The start 0.42 is only 0.08 away from the recorded point.
    box.AddTrial(Trial(vec({0.5}), -7));
    Trial t(vec({0.42}));
    EXPECT_EQ(s.run_local(box, t), LOCAL_KNOWN);
    EXPECT_EQ(t.value, -7);
    EXPECT_EQ(s.nevals, 0);
    EXPECT_EQ(s.objective.calls, 0);
}

TEST(StogoLocal, StationaryStartIsNewAfterOneEvaluation) {
    Fixture s(bowl, make_box({0}, {1}));
    TBox box = s.domain;
    // The derivative 2 * (0.5 - 0.5) is exactly zero, so the first evaluation already settles the
    // search.
    Trial t(vec({0.5}));
    EXPECT_EQ(s.run_local(box, t), LOCAL_NEW);
    EXPECT_EQ(s.nevals, 1);
    EXPECT_EQ(t.value, 0.0);
}

TEST(StogoLocal, ConvergesToTheMinimumOfABowl) {
    Fixture s(bowl, make_box({0}, {1}));
    TBox box = s.domain;
    Trial t(vec({0.9}));
    EXPECT_EQ(s.run_local(box, t), LOCAL_NEW);
    EXPECT_NEAR(t.x(0), 0.5, 1e-4);
    EXPECT_EQ(s.nevals, s.objective.calls);
}

TEST(StogoLocal, StepOutsideTheDomainEndsTheSearchWithoutEvaluatingIt) {
    // -x on [0, 1] from 0.5: steps of 0.25 (accepted), then 0.5 would leave.
    Fixture s(slope, make_box({0}, {1}));
    TBox box = s.domain;
    Trial t(vec({0.5}));
    EXPECT_EQ(s.run_local(box, t), LOCAL_OUTSIDE);
    // The evaluations are at 0.5 and 0.75. The next point, 0.75 + 0.5 = 1.25, is beyond the domain
    // and must not reach the objective.
    EXPECT_EQ(s.nevals, 2);
    EXPECT_EQ(t.x(0), 0.75);
}

TEST(StogoLocal, OneStepOutsideTheBoxIsTriedAndASecondInARowEnds) {
    // Box [0, 1] in the domain [0, 10]: 0.75 inside, 1.25 outside the box but
    // evaluated and accepted, then 2.25 ends the search.
    Fixture s(slope, make_box({0}, {10}));
    TBox box = make_box({0}, {1});
    Trial t(vec({0.5}));
    EXPECT_EQ(s.run_local(box, t), LOCAL_OUTSIDE);
    EXPECT_EQ(s.nevals, 3);
    EXPECT_EQ(t.x(0), 1.25);
    // The trial has moved to the last accepted point, but its value stays DBL_MAX to show that no
    // minimizer was found.
    EXPECT_EQ(t.value, DBL_MAX);
}

TEST(StogoLocal, RejectedStepsCountAgainstTheIterationBudget) {
    Fixture s(nan_after_first, make_box({0}, {1}));
    TBox box = s.domain;
    Trial t(vec({0.5}));
    EXPECT_EQ(s.run_local(box, t), LOCAL_MAX_ITER);
    // One evaluation at the start plus 50 rejected steps, after which the point is still where it
    // began.
    EXPECT_EQ(s.nevals, 1 + 50);
    EXPECT_EQ(t.x(0), 0.5);
}

TEST(StogoLocal, BudgetReturnsAtOnceLeavingTheTrialUntouched) {
    Fixture s(bowl, make_box({0}, {1}));
    s.stop.maxeval = 2;
    TBox box = s.domain;
    Trial t(vec({0.9}));
    // A marker that the search must not overwrite when the budget ends it. local() is called
    // directly because run_local keeps this variable to itself.
    double mgr = -1;
    EXPECT_EQ(local(t, box, s.domain, 0.1, &mgr, s.glob, -1, RVector(1), &s.stop), LOCAL_BUDGET);
    EXPECT_EQ(s.nevals, 2);
    EXPECT_EQ(t.x(0), 0.9);
    EXPECT_EQ(t.value, DBL_MAX);
    EXPECT_EQ(mgr, -1);
}

TEST(StogoLocal, StartOutsideTheDomainIsReportedWithoutEvaluating) {
    Fixture s(bowl, make_box({0}, {1}));
    TBox box = s.domain;
    Trial t(vec({1.5}));
    EXPECT_EQ(s.run_local(box, t), LOCAL_OUTSIDE);
    EXPECT_EQ(s.nevals, 0);
}

TEST(StogoLocal, SearchesOneCoordinateOfAFullPoint) {
    // Minimizes (x1 - 0.3)^2 + x0 over x1 with x0 = 2 held fixed.
    struct Plane {
        static double f(unsigned n, const double *x, double *g, void *) {
            EXPECT_EQ(n, 2u);
            EXPECT_EQ(x[0], 2.0);
            // The derivative along x0 is nonzero on purpose: a search that used it would move the
            // fixed coordinate away from 2.
            if (g) g[0] = 1, g[1] = 2 * (x[1] - 0.3);
            return (x[1] - 0.3) * (x[1] - 0.3) + x[0];
        }
    };
    int nevals = 0;
    zefra_stopping stop{};
    stop.stopval = -HUGE_VAL;
    stop.nevals = &nevals;
    // The box has one dimension although the objective takes two, since it covers only the
    // coordinate being searched.
    TBox domain = make_box({0}, {1});
    MyGlobal glob(domain, {&stop, 0.1, 1e-4, 0.3, 3, 0}, Plane::f, nullptr);
    // Supplies the fixed value x0 = 2 and receives the minimizer found along x1.
    RVector x_av = vec({2, 0.9});
    stop.maxeval = 200;
    glob.Search(1, x_av);
    EXPECT_NEAR(x_av(1), 0.3, 1e-4);
    EXPECT_EQ(x_av(0), 2.0);
}

TEST(StogoEntry, EmptyOrUnboundedBoxFailsWithoutEvaluating) {
    struct Case {
        double lb, ub;
    };
    // The cases are a reversed box, a NaN bound and an infinite bound.
    for (const Case c : {Case{1, 0}, Case{kNaN, 1}, Case{0, HUGE_VAL}}) {
        Scalar objective{bowl};
        int nevals = 0;
        zefra_stopping stop{};
        stop.stopval = -HUGE_VAL;
        stop.nevals = &nevals;
        stop.maxeval = 100;
        // Arbitrary markers, which must survive a failed call unchanged.
        double x = 7, minf = 9;
        EXPECT_EQ(stogo_minimize(1, scalar_call, &objective, &x, &minf, &c.lb, &c.ub, &stop, 0), 0);
        EXPECT_EQ(objective.calls, 0);
        EXPECT_EQ(x, 7);
        EXPECT_EQ(minf, 9);
    }
}

TEST(StogoEntry, SearchWithoutSamplePointsEndsAtOnce) {
    // With neither regular nor random points there is nothing to start a local search from, so the
    // unused budget of 100 must not keep the search looping.
    Fixture s(bowl, make_box({0}, {1}), 0);
    s.stop.maxeval = 100;
    RVector unused(1);
    s.glob.Search(-1, unused);
    EXPECT_TRUE(s.glob.NoMinimizers());
    EXPECT_EQ(s.nevals, 0);
}

TEST(StogoBox, SplitCutsAtTheMeanOfTheMostSpreadCoordinateAndKeepsCutTrialsBelow) {
    TBox box = make_box({0, 0}, {2, 1});
    box.AddTrial(Trial(vec({0.5, 0.5}), 3));
    box.AddTrial(Trial(vec({1.0, 0.6}), 1));  // exactly on the cut x0 = 1
    box.AddTrial(Trial(vec({1.5, 0.4}), 2));
    TBox B1(2), B2(2);
    box.split(B1, B2);
    EXPECT_EQ(B1.upper(0), 1.0);
    EXPECT_EQ(B2.lower(0), 1.0);
    EXPECT_EQ(B1.lower(0), 0.0);
    EXPECT_EQ(B2.upper(0), 2.0);
    EXPECT_EQ(B1.upper(1), 1.0);
    // The trials at 0.5 and on the cut go to the lower half, whose minimum becomes min(3, 1) = 1.
    // The one at 1.5 goes to the upper half.
    EXPECT_EQ(B1.NStationary(), 2);
    EXPECT_EQ(B2.NStationary(), 1);
    EXPECT_EQ(B1.GetMin(), 1.0);
    EXPECT_EQ(B2.GetMin(), 2.0);
}

TEST(StogoBox, SplitWithoutTrialsHalvesTheLongestSide) {
    // The sides are 1 and 8, so the second is cut at its midpoint 0.
    TBox box = make_box({0, -4}, {1, 4});
    TBox B1(2), B2(2);
    box.split(B1, B2);
    EXPECT_EQ(B1.upper(1), 0.0);
    EXPECT_EQ(B2.lower(1), 0.0);
    EXPECT_EQ(B1.upper(0), 1.0);
    EXPECT_EQ(B1.GetMin(), DBL_MAX);
}

TEST(StogoBox, LowerBoundTakesTheWorstPairUnderTheSlope) {
    TBox box = make_box({0}, {10});
    box.AddTrial(Trial(vec({0}), 1));
    box.AddTrial(Trial(vec({4}), 3));
    // Half of the sum of the two values less slope times distance: (1 + 3 - 0.5 * 4) / 2 = 1. With
    // slope 0 the formula would give 2, which is capped at the smallest recorded value 1.
    EXPECT_EQ(box.LowerBound(0.5), (4 - 0.5 * 4) * 0.5);
    EXPECT_EQ(box.LowerBound(0.0), 1.0);  // never above minf
}

TEST(StogoBox, OutsideBoxClassifiesPointsAndTreatsNaNAsOutsideTheDomain) {
    const TBox domain = make_box({0, 0}, {4, 4});
    const TBox box = make_box({0, 0}, {2, 2});
    EXPECT_EQ(box.OutsideBox(vec({2, 0}), domain), 0);  // bounds inclusive
    EXPECT_EQ(box.OutsideBox(vec({3, 1}), domain), 1);
    EXPECT_EQ(box.OutsideBox(vec({5, 1}), domain), 2);
    // Comparisons with NaN are false, so the test has to be written to accept inside points rather
    // than to reject outside ones.
    EXPECT_EQ(box.OutsideBox(vec({kNaN, 1}), domain), 2);
    EXPECT_FALSE(box.InsideBox(vec({1, kNaN})));
}

TEST(StogoBox, SideMeasuresAndNearestRecordedPoint) {
    TBox box = make_box({0, 0}, {3, 1});
    int i = -1;
    EXPECT_EQ(box.ShortestSide(&i), 1.0);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(box.LongestSide(&i), 3.0);
    EXPECT_EQ(i, 0);
    // The distances from (1, 0.25) to the four sides are 1, 2, 0.25 and 0.75.
    EXPECT_EQ(box.ClosestSide(vec({1, 0.25})), 0.25);
    EXPECT_EQ(box.FarthestSide(vec({1, 0.25})), 2.0);
    box.AddTrial(Trial(vec({2, 0.5}), 4));
    box.AddTrial(Trial(vec({2.05, 0.5}), 5));
    RVector x = vec({2.06, 0.5});
    double v = 0;
    EXPECT_TRUE(box.CloseToMin(x, &v, 0.1));  // the first within reach, not the nearest
    EXPECT_EQ(v, 4);
    // On a hit the argument is overwritten with the recorded point.
    EXPECT_EQ(x(0), 2.0);
    x = vec({2.5, 0.5});
    EXPECT_FALSE(box.CloseToMin(x, &v, 0.1));
}

TEST(StogoBox, PrintsBoxesTrialsAndVectors) {
    TBox box = make_box({0, 1}, {2, 3});
    box.AddTrial(Trial(vec({1, 2}), 5));
    std::ostringstream os;
    os << box << box.trials.front() << vec({}) << RMatrix(1);
    EXPECT_EQ(os.str(), "[0,2][1,3]   minf= 5\n[1,2]  (5)\n[]\n0 \n");
}

TEST(StogoVector, NormsAndProducts) {
    const RVector x = vec({3, -4});
    EXPECT_EQ(norm2(x), 5.0);
    EXPECT_EQ(normInf(x), 4.0);
    // For a zero vector the result is the smallest normal double instead of 0, so it can still be
    // used as a divisor.
    EXPECT_EQ(normInf(RVector(2)), 2.2250738585072014e-308);
    RMatrix A(2);
    A(0, 1) = 2;
    A(1, 0) = 1;
    RVector y = vec({1, 1});
    // A x is (2 * -4, 1 * 3) = (-8, 3), which added to 2 y gives (-6, 5).
    gemv('N', 1.0, A, x, 2.0, y);  // y = 2 y + A x
    EXPECT_EQ(y(0), 2 + 2 * -4);
    EXPECT_EQ(y(1), 2 + 3);
    gemv('T', 1.0, A, x, 0.0, y);  // y = A^T x
    EXPECT_EQ(y(0), -4);
    EXPECT_EQ(y(1), 6);
    // Adds 2 x y^T, here only to the first column: 0 + 6 = 6 and 1 - 8 = -7.
    ger(2.0, x, vec({1, 0}), A);
    EXPECT_EQ(A(0, 0), 6);
    EXPECT_EQ(A(1, 0), -7);
    EXPECT_EQ(A(0, 1), 2);
}

TEST(StogoSampling, RegularPointsStepAlongEachAxisThenTheMidpoint) {
    Fixture s(bowl, make_box({0, 0}, {2, 1}), 5);
    // Set by hand because FillRegular is called here without a Search before it.
    s.glob.dim = 2;
    TBox samples(2);
    s.glob.FillRegular(samples, make_box({0, 0}, {2, 1}));
    const double expected[5][2] = {{1.6, 0.5}, {0.4, 0.5}, {1, 0.8}, {1, 0.2}, {1, 0.5}};
    ASSERT_EQ(samples.NStationary(), 5);
    int k = 0;
    for (const Trial &t : samples.trials) {
        EXPECT_NEAR(t.x(0), expected[k][0], 1e-15) << k;
        EXPECT_NEAR(t.x(1), expected[k][1], 1e-15) << k;
        // DBL_MAX marks a sample that has not been evaluated yet.
        EXPECT_EQ(t.value, DBL_MAX);
        ++k;
    }
    s.glob.det_pnts = 0;
    TBox none(2);
    s.glob.FillRegular(none, make_box({0, 0}, {2, 1}));
    EXPECT_TRUE(none.EmptyBox());
}

TEST(StogoQueues, BoxWithoutNewStationaryPointWaitsInTheGarbage) {
    // Every search on -x leaves the box [0, 1] of the domain [0, 10].
    Fixture s(slope, make_box({0}, {10}));
    TBox box = make_box({0}, {1});
    s.glob.ReduceOrSubdivide(box, -1, RVector(1));
    EXPECT_EQ(s.glob.garbage.size(), 1u);
    EXPECT_TRUE(s.glob.candidates.empty());
}

TEST(StogoQueues, BoxWithOneStationaryPointIsSplitOnlyWhenASearchLeftIt) {
    {
        // All three samples of the bowl end at 0.5 inside the box: garbage.
        Fixture s(bowl, make_box({0}, {1}));
        TBox box = s.domain;
        s.glob.ReduceOrSubdivide(box, -1, RVector(1));
        EXPECT_EQ(s.glob.garbage.size(), 1u);
        EXPECT_TRUE(s.glob.candidates.empty());
        // The three searches end at the same point, which is stored once.
        EXPECT_EQ(s.glob.SolSet.size(), 1u);
        EXPECT_EQ(s.glob.GetMinValue(), 0.0);
    }
    {
        // A minimum at 0.5 and a descent to the right of 0.65: the search from
        // the regular point 0.8 leaves the box [0, 1] of the domain [-10, 10].
        Fixture s(bowl_then_slope, make_box({-10}, {10}));
        TBox box = make_box({0}, {1});
        s.glob.ReduceOrSubdivide(box, -1, RVector(1));
        EXPECT_EQ(box.NStationary(), 1);
        EXPECT_TRUE(s.glob.garbage.empty());
        // One stationary point plus one search that left the box means there may be more to find,
        // so both halves are queued again.
        ASSERT_EQ(s.glob.candidates.size(), 2u);
        EXPECT_EQ(s.glob.candidates.top().GetMin(), 0.0);  // the half holding 0.5
    }
}

}  // namespace

namespace {

TEST(StogoBox, SplitCutsAtTheMeanNotTheMidpoint) {
    // The trials' mean along x0 is 0.7, the box's midpoint 1: the cut is at the mean.
    TBox box = make_box({0, 0}, {2, 1});
    box.AddTrial(Trial(vec({0.2, 0.5}), 3));
    box.AddTrial(Trial(vec({0.4, 0.5}), 1));
    box.AddTrial(Trial(vec({1.5, 0.5}), 2));
    TBox B1(2), B2(2);
    box.split(B1, B2);
    // The mean 2.1 / 3 is subject to rounding, so this check allows a few units in the last place.
    // The shared bound must match exactly, leaving no gap between the halves.
    EXPECT_DOUBLE_EQ(B1.upper(0), 0.7);
    EXPECT_EQ(B2.lower(0), B1.upper(0));
    EXPECT_EQ(B1.NStationary(), 2);
    EXPECT_EQ(B2.NStationary(), 1);
    EXPECT_EQ(B1.GetMin(), 1.0);
    EXPECT_EQ(B2.GetMin(), 2.0);
}

// A double well with minima near -1 and +1 whose values differ by 2c.
double close_wells(double x, double *g, int) {
    // The wells are worth about -c and +c, so they differ by 5e-5, half of the margin.
    const double c = 2.5e-5;
    *g = 4 * x * (x * x - 1) + c;
    return (x * x - 1) * (x * x - 1) + c * x;
}
double distinct_wells(double x, double *g, int) {
    const double c = 0.25;
    *g = 4 * x * (x * x - 1) + c;
    return (x * x - 1) * (x * x - 1) + c * x;
}

// The solution set keeps every minimizer within the value margin 1e-4 of the
// best: both wells when they differ by 5e-5, only the better one when they
// differ by 0.5.
TEST(StogoSearch, SolutionSetKeepsTheMinimizersWithinTheMarginOfTheBest) {
    struct Case {
        double (*f)(double, double *, int);
        std::size_t minimizers;
        bool right_well_kept;
    };
    // The count is of stored points, not of wells. The hump near 0 has a value of about 1, far
    // beyond the margin, so three entries mean that one well is stored more than once.
    for (const Case &c : {Case{close_wells, 3u, true}, Case{distinct_wells, 1u, false}}) {
        Fixture s(c.f, make_box({-2}, {2}));
        s.stop.maxeval = 400;
        RVector unused(1);
        s.glob.Search(-1, unused);
        EXPECT_EQ(s.glob.SolSet.size(), c.minimizers);
        bool right_well = false;
        for (const Trial &t : s.glob.SolSet) {
            EXPECT_LE(t.value, s.glob.GetMinValue() + 1e-4) << t.x(0);
            if (t.x(0) > 0) right_well = true;
        }
        EXPECT_EQ(right_well, c.right_well_kept);
        RVector x(1);
        s.glob.OneMinimizer(x);
        // The linear term shifts the better well slightly left of -1, to about -1.03 for c = 0.25,
        // which the tolerance covers.
        EXPECT_NEAR(x(0), -1.0, 0.05);
    }
}

}  // namespace
