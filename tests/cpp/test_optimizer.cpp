// The C++ layer (zefra.hpp): callables with captures, copies that own their
// callables, exceptions from callables, and the exceptions of negative results.
#include <zefra.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/alloc_hook.h"
#include "cpp/hs071.h"

namespace {

using zefra::algorithm;
using zefra::optimizer;
using zefra::result;
using zefra::span;

// Bit-for-bit equality of two points.
bool same_bits(const std::vector<double> &a, const double *b) {
    // The length comes from a, so b must point to at least a.size() doubles. Comparing bytes is
    // stricter than ==: 0.0 and -0.0 count as different, while two NaNs with the same bits count
    // as equal.
    return std::memcmp(a.data(), b, a.size() * sizeof(double)) == 0;
}

// -------------------------------------------------------------- HS071 with lambdas

struct CallCounts {
    // The constructors of the callables in make_hs071 hold a reference to one of these, so each
    // counter grows by one per call and can be set against the evaluation count the library
    // reports.
    int objective = 0, product = 0, sphere = 0;
};

// HS071 through the C interface with plain functions: the reference run.
struct CRun {
    // Holds the start before the run and the final point after it, because zefra_optimize works on
    // the array in place.
    double x[4];
    double f = 0;
    zefra_result r = ZEFRA_FAILURE;
    int evals = 0;
};

// Tolerances, bounds and stopping rules here must stay equal to those in make_hs071. The tests
// compare the two runs bit for bit, so a change on one side only would make them differ.
CRun run_c_hs071(zefra_algorithm a) {
    // These lambdas capture nothing, which is what lets them convert to the plain function
    // pointers of the C interface. The data pointer is unused, hence the nullptr passed with each
    // of them.
    auto f = [](unsigned, const double *x, double *g, void *) { return hs071::objective(x, g); };
    auto c = [](unsigned, const double *x, double *g, void *) { return hs071::product(x, g); };
    auto h = [](unsigned, const double *x, double *g, void *) { return hs071::sphere(x, g); };
    CRun out;
    std::memcpy(out.x, hs071::kStart, sizeof out.x);
    zefra_opt o = zefra_create(a, 4);
    zefra_set_min_objective(o, f, nullptr);
    zefra_add_inequality_constraint(o, c, nullptr, 1e-8);
    zefra_add_equality_constraint(o, h, nullptr, 1e-8);
    zefra_set_lower_bounds1(o, 1);
    zefra_set_upper_bounds1(o, 5);
    zefra_set_xtol_rel(o, 1e-10);
    zefra_set_maxeval(o, 5000);
    out.r = zefra_optimize(o, out.x, &out.f);
    // The count belongs to the optimizer object, so it has to be read before zefra_destroy.
    out.evals = zefra_get_numevals(o);
    zefra_destroy(o);
    return out;
}

// The callables keep a reference to counts, so counts must outlive the returned optimizer and any
// copy made of it. Returning opt by value is fine for them, since none refers to opt itself.
optimizer make_hs071(algorithm a, CallCounts &counts) {
    optimizer opt(a, 4);
    opt.set_min_objective([&counts](span<const double> x, span<double> grad) {
        ++counts.objective;
        // An empty span means that no gradient is wanted, and the hs071 functions expect a null
        // pointer for that. The translation is explicit here so the C++ run passes them the same
        // arguments as the C run.
        return hs071::objective(x.data(), grad.empty() ? nullptr : grad.data());
    });
    opt.add_inequality_constraint(
        [&counts](span<const double> x, span<double> grad) {
            ++counts.product;
            return hs071::product(x.data(), grad.empty() ? nullptr : grad.data());
        },
        1e-8);
    opt.add_equality_constraint(
        [&counts](span<const double> x, span<double> grad) {
            ++counts.sphere;
            return hs071::sphere(x.data(), grad.empty() ? nullptr : grad.data());
        },
        1e-8);
    opt.set_lower_bounds1(1);
    opt.set_upper_bounds1(5);
    opt.set_xtol_rel(1e-10);
    opt.set_maxeval(5000);
    return opt;
}

TEST(CppHs071, CapturingLambdasGiveTheRunOfTheCInterface) {
    // The same evaluated points as plain C callbacks: the same count, the
    // same point bit for bit, and the known minimum.
    for (algorithm a : {algorithm::LD_SLSQP, algorithm::LN_COBYLA}) {
        SCOPED_TRACE(zefra::to_string(a));
        // The cast relies on the C++ enumerators having the same numbers as the C ones. The status
        // comparison below relies on the same for the result codes.
        const CRun ref = run_c_hs071(static_cast<zefra_algorithm>(a));
        CallCounts counts;
        optimizer opt = make_hs071(a, counts);
        // This list has to equal hs071::kStart, from which the C run begins, or the bitwise
        // comparison would be between two different runs.
        const zefra::optimize_result r = opt.optimize({1, 5, 5, 1});
        EXPECT_EQ(static_cast<int>(r.status), ref.r);
        EXPECT_GT(static_cast<int>(r.status), 0);
        EXPECT_NEAR(r.f, hs071::kMinimum, 1e-6);
        // Exact equality is intended here: the check against the known minimum above has a
        // tolerance, but the two layers must agree to the last bit.
        EXPECT_EQ(r.f, ref.f);
        EXPECT_TRUE(same_bits(r.x, ref.x));
        EXPECT_EQ(r.evaluations, ref.evals);
        // The objective is expected to run exactly once per counted evaluation. For the
        // constraints the test only asks that they were called, so it fixes no ratio between their
        // calls and the evaluations.
        EXPECT_EQ(counts.objective, ref.evals);
        EXPECT_GT(counts.product, 0);
        EXPECT_GT(counts.sphere, 0);
        EXPECT_GE(r.elapsed.count(), 0.0);
        EXPECT_EQ(r.message, "");
    }
}

TEST(CppHs071, FixedSlsqpRunIsPinned) {
    // The pinned figures of the SLSQP run, so a change in the layer that moves
    // a point shows here as well as in the comparison with C.
    CallCounts counts;
    optimizer opt = make_hs071(algorithm::LD_SLSQP, counts);
    // This overload reads the start from x and writes the final point back into it, so x has to be
    // a variable and not a braced list as in the other tests.
    std::vector<double> x(hs071::kStart, hs071::kStart + 4);
    double f = 0;
    EXPECT_EQ(opt.optimize(x, f), result::XTOL_REACHED);
    EXPECT_NEAR(f, hs071::kMinimum, 1e-7);
    EXPECT_NEAR(x[0], 1.0, 1e-7);
    EXPECT_NEAR(x[1], 4.7429994, 1e-6);
    EXPECT_NEAR(x[2], 3.8211503, 1e-6);
    EXPECT_NEAR(x[3], 1.3794082, 1e-6);
    EXPECT_EQ(opt.get_numevals(), counts.objective);
}

// The scalar run is the reference, and the second optimizer repeats it with the same tolerances
// and stopping rules. Only the form of the constraints and of the bounds changes, so any
// difference in the result comes from those paths.
TEST(CppHs071, VectorConstraintsMatchTheScalarOnes) {
    // Both constraints as one-component vector constraints: values and the
    // m x n gradient go through the vector form and give the same run.
    CallCounts scalar_counts;
    optimizer scalar = make_hs071(algorithm::LD_SLSQP, scalar_counts);
    const auto ref = scalar.optimize({1, 5, 5, 1});

    optimizer opt(algorithm::LD_SLSQP, 4);
    opt.set_min_objective([](span<const double> x, span<double> g) {
        return hs071::objective(x.data(), g.empty() ? nullptr : g.data());
    });
    int calls = 0;
    opt.add_inequality_mconstraint(
        1,
        [&calls](span<double> out, span<const double> x, span<double> g) {
            ++calls;
            // ASSERT macros leave the enclosing function with a plain return, so they can stand
            // here only because this callable returns void. A failure ends this call of the
            // callable, not the test.
            ASSERT_EQ(out.size(), 1u);
            // The gradient has m x n entries, here 1 x 4 = 4, which is also the layout of a scalar
            // constraint's gradient. That is why hs071::product can write straight into it.
            ASSERT_TRUE(g.empty() || g.size() == 4u);
            out[0] = hs071::product(x.data(), g.empty() ? nullptr : g.data());
        },
        std::vector<double>{1e-8});
    opt.add_equality_mconstraint(
        1,
        [](span<double> out, span<const double> x, span<double> g) {
            out[0] = hs071::sphere(x.data(), g.empty() ? nullptr : g.data());
        },
        std::vector<double>{1e-8});
    // The bounds go in as vectors here, where make_hs071 uses the single-value setters. Both must
    // lead to the same box [1, 5] in all four coordinates for the runs to match.
    opt.set_lower_bounds(std::vector<double>(4, 1.0));
    opt.set_upper_bounds(std::vector<double>(4, 5.0));
    opt.set_xtol_rel(1e-10);
    opt.set_maxeval(5000);
    const auto r = opt.optimize({1, 5, 5, 1});
    EXPECT_EQ(r.status, ref.status);
    EXPECT_EQ(r.f, ref.f);
    EXPECT_TRUE(same_bits(r.x, ref.x.data()));
    EXPECT_EQ(r.evaluations, ref.evaluations);
    EXPECT_GT(calls, 0);
}

TEST(CppVectorConstraint, TwoComponentsAndARowMajorGradient) {
    // min -x0 - x1 with x0 <= 0.5 and x1 <= 0.25 as one vector constraint:
    // MMA needs the right gradient rows to reach the corner (0.5, 0.25).
    optimizer opt(algorithm::LD_MMA, 2);
    opt.set_min_objective([](span<const double> x, span<double> g) {
        if (!g.empty()) g[0] = g[1] = -1;
        return -x[0] - x[1];
    });
    const double limits[2] = {0.5, 0.25};
    // The array is captured by value, so the closure carries its own two limits. Entry i * n + j
    // of the gradient is the derivative of component i by coordinate j: with n = 2, g[3] is
    // component 1 by x1.
    opt.add_inequality_mconstraint(2, [limits](span<double> out, span<const double> x,
                                               span<double> g) {
        out[0] = x[0] - limits[0];
        out[1] = x[1] - limits[1];
        if (!g.empty()) {
            g[0] = 1, g[1] = 0;  // row 0: d out0 / dx
            g[2] = 0, g[3] = 1;  // row 1: d out1 / dx
        }
    });
    opt.set_lower_bounds1(-1);
    opt.set_upper_bounds1(1);
    opt.set_xtol_rel(1e-10);
    opt.set_maxeval(2000);
    // The start (0, 0) satisfies both constraints: the components are -0.5 and -0.25, and values
    // up to zero are feasible. The objective falls along both coordinates, so both constraints are
    // active at the end.
    const auto r = opt.optimize({0, 0});
    EXPECT_GT(static_cast<int>(r.status), 0);
    EXPECT_NEAR(r.x[0], 0.5, 1e-6);
    EXPECT_NEAR(r.x[1], 0.25, 1e-6);
}

TEST(CppObjective, MaximizeAndPreconditioner) {
    optimizer hill(algorithm::LN_NELDERMEAD, 2);
    const double top[2] = {1, -2};
    // The value is 3 at the top (1, -2) and 3 - 1 - 16 = -14 at the start (0, 0). The reported r.f
    // must be 3 and not -3, so a maximum comes back with the sign of the function as it was given.
    hill.set_max_objective([top](span<const double> x, span<double>) {
        return 3 - (x[0] - top[0]) * (x[0] - top[0]) - 4 * (x[1] - top[1]) * (x[1] - top[1]);
    });
    hill.set_xtol_rel(1e-10);
    const auto r = hill.optimize({0, 0});
    EXPECT_NEAR(r.f, 3, 1e-12);
    EXPECT_NEAR(r.x[0], 1, 1e-5);
    EXPECT_NEAR(r.x[1], -2, 1e-5);

    // CCSA calls the preconditioner: H = diag(2, 8) of the same quadratic.
    int pre_calls = 0;
    optimizer bowl(algorithm::LD_CCSAQ, 2);
    bowl.set_precond_min_objective(
        [](span<const double> x, span<double> g) {
            if (!g.empty()) {
                g[0] = 2 * (x[0] - 1);
                g[1] = 8 * (x[1] + 2);
            }
            return (x[0] - 1) * (x[0] - 1) + 4 * (x[1] + 2) * (x[1] + 2);
        },
        [&pre_calls](span<const double>, span<const double> v, span<double> vpre) {
            ++pre_calls;
            vpre[0] = 2 * v[0];
            vpre[1] = 8 * v[1];
        });
    bowl.set_xtol_rel(1e-10);
    bowl.set_maxeval(500);
    const auto b = bowl.optimize({0, 0});
    EXPECT_NEAR(b.x[0], 1, 1e-6);
    EXPECT_NEAR(b.x[1], -2, 1e-6);
    EXPECT_GT(pre_calls, 0);
}

// -------------------------------------------------------------- copies

// Counts the live instances of a callable, so that every copy is shown to be
// released exactly once.
struct Tracker {
    // One counter for the whole process, without any locking. The tests that read it set it to
    // zero first and then compare exact numbers, so a Tracker left over from elsewhere would upset
    // them.
    static int live;
    std::vector<double> center;
    explicit Tracker(std::vector<double> c) : center(std::move(c)) { ++live; }
    // The vector is copied before the counter is raised. If that allocation throws, the body does
    // not run and neither does the destructor, so live stays balanced. The out-of-memory tests
    // depend on this.
    Tracker(const Tracker &o) : center(o.center) { ++live; }
    // A move raises the counter too, because the moved-from object still runs its destructor and
    // lowers it. Passing a temporary Tracker to a setter therefore ends with one live instance for
    // the stored callable.
    Tracker(Tracker &&o) noexcept : center(std::move(o.center)) { ++live; }
    ~Tracker() { --live; }
    // The squared distance from center, so the unconstrained minimum is center itself with value
    // 0. The loop runs over x, which means center needs at least as many entries as the optimizer
    // has dimensions.
    double operator()(span<const double> x, span<double>) const {
        double s = 0;
        for (std::size_t i = 0; i < x.size(); ++i) s += (x[i] - center[i]) * (x[i] - center[i]);
        return s;
    }
};
int Tracker::live = 0;

TEST(CppCopy, CopyRunsWithItsOwnCallablesAfterTheOriginalIsDestroyed) {
    Tracker::live = 0;
    {
        // Held by pointer so the original can be destroyed in the middle of the block while the
        // copy lives on.
        auto original = std::make_unique<optimizer>(algorithm::LN_COBYLA, 2);
        original->set_min_objective(Tracker({0.5, -0.25}));
        // Captured by value: the copy has its own vector.
        const std::vector<double> limit{10};
        // At the optimum (0.5, -0.25) this is 0.25 - 10 = -9.75, so the constraint stays inactive.
        // It is there to give the copy a second callable with data of its own on the heap.
        original->add_inequality_constraint(
            [limit](span<const double> x, span<double>) { return x[0] + x[1] - limit[0]; });
        original->set_xtol_rel(1e-10);
        original->set_maxeval(2000);
        EXPECT_EQ(Tracker::live, 1);

        optimizer copy(*original);
        EXPECT_EQ(Tracker::live, 2);
        // The original must run before it is reset: its result is the reference for the copy,
        // which has to repeat the same number of evaluations and the same bits.
        const auto before = original->optimize({0, 0});
        original.reset();  // destroys the original's callables
        EXPECT_EQ(Tracker::live, 1);

        const auto r = copy.optimize({0, 0});
        EXPECT_NEAR(r.x[0], 0.5, 1e-6);
        EXPECT_NEAR(r.x[1], -0.25, 1e-6);
        EXPECT_EQ(r.evaluations, before.evaluations);
        EXPECT_TRUE(same_bits(r.x, before.x.data()));

        // Assignment replaces the callables; a move hands them over.
        optimizer other(algorithm::LN_COBYLA, 2);
        other.set_min_objective(Tracker({2, 2}));
        EXPECT_EQ(Tracker::live, 2);
        // The old Tracker with center (2, 2) is released and a clone of copy's Tracker is added: 2
        // - 1 + 1 = 2. A count of 3 would mean that the replaced callable was still held.
        other = copy;
        EXPECT_EQ(Tracker::live, 2);
        optimizer moved(std::move(other));
        EXPECT_EQ(Tracker::live, 2);
        // The optimum is now 0.5 and not 2, which shows that the callable from the assignment
        // moved along and the replaced one is gone.
        const auto m = moved.optimize({0, 0});
        EXPECT_NEAR(m.x[0], 0.5, 1e-6);
        // A moved-from optimizer has no state left, and using it must raise std::logic_error.
        EXPECT_THROW(other.get_dimension(), std::logic_error);
        // The target's own callable is released and the source's is taken over without a clone, so
        // the count falls from 2 to 1.
        moved = std::move(copy);
        EXPECT_EQ(Tracker::live, 1);
    }
    EXPECT_EQ(Tracker::live, 0);
}

TEST(CppCopy, CopyOfACopyAndSettingsAreIndependent) {
    optimizer a(algorithm::LN_NELDERMEAD, 2);
    double shift = 1;  // captured by reference: shared on purpose
    // Copying this closure copies the reference, so a, b and c all read the same shift. The
    // settings are copied by value, and the test sets the two behaviours side by side.
    a.set_min_objective([&shift](span<const double> x, span<double>) {
        return (x[0] - shift) * (x[0] - shift) + x[1] * x[1];
    });
    a.set_xtol_rel(1e-10);
    a.set_param("inner_maxeval", 3);
    // The chain a to b to c shows that a copy can itself be copied. The changes to c below must
    // reach neither the bounds nor the parameter of a.
    optimizer b(a);
    optimizer c(b);
    c.set_lower_bound(0, 2);
    c.set_param("inner_maxeval", 7);
    EXPECT_EQ(a.get_lower_bounds()[0], -HUGE_VAL);
    EXPECT_EQ(a.get_param("inner_maxeval", 0), 3);
    EXPECT_EQ(c.get_param("inner_maxeval", 0), 7);
    // Changed after the copies were made, yet both runs must find x0 = 3, since their callables
    // look at this variable during the run. The start 2.5 for c respects its lower bound of 2.
    shift = 3;
    EXPECT_NEAR(c.optimize({2.5, 0}).x[0], 3, 1e-6);
    EXPECT_NEAR(b.optimize({0, 0}).x[0], 3, 1e-6);
}

// A callable whose copy constructor throws (it can still be moved in).
struct CannotCopy {
    CannotCopy() = default;
    // The type differs from std::bad_alloc on purpose of the check: the test can tell that the
    // callable's own exception came out of the copy and was not replaced by another.
    CannotCopy(const CannotCopy &) { throw std::length_error("no copy"); }
    // Declaring the copy constructor suppresses the implicit move constructor. Without this line a
    // temporary would be stored through the throwing copy, and add_inequality_constraint would
    // fail before the test reached its point.
    CannotCopy(CannotCopy &&) noexcept {}
    // A constant -1 is below zero, so as a constraint it would hold everywhere.
    double operator()(span<const double>, span<double>) const { return -1; }
};

TEST(CppCopy, ACallableThatCannotBeCopiedFailsTheCopyWithoutLeaks) {
    Tracker::live = 0;
    optimizer a(algorithm::LN_COBYLA, 1);
    // The objective is a Tracker so that the clone made before the constraint's copy fails can be
    // counted: a leak would leave live at 2.
    a.set_min_objective(Tracker({0.0}));
    a.add_inequality_constraint(CannotCopy{});
    EXPECT_EQ(Tracker::live, 1);
    try {
        optimizer b(a);
        FAIL() << "the copy succeeded";
    } catch (const std::length_error &e) {
        EXPECT_STREQ(e.what(), "no copy");
    }
    // The objective cloned before the failure was released, the original kept.
    EXPECT_EQ(Tracker::live, 1);
    // With the uncopyable callable removed, the same optimizer can be copied again, and the count
    // of 2 is the original objective and its clone.
    a.remove_inequality_constraints();
    optimizer b(a);
    EXPECT_EQ(Tracker::live, 2);
}

TEST(CppCopy, OutOfMemoryInACopyReleasesTheClones) {
    // Every allocation of the copy fails in turn: each failure throws
    // std::bad_alloc and leaves no clone behind; once none fails the copy works.
    Tracker::live = 0;
    optimizer a(algorithm::LN_COBYLA, 2);
    a.set_min_objective(Tracker({1, 1}));
    a.add_inequality_constraint(Tracker({0, 0}));
    int failures = 0;
    // k is the number of the allocation that is made to fail, counted from the call of
    // fail_allocation. The loop has no upper limit: it ends when k exceeds the number of
    // allocations a copy makes, because then the copy succeeds and breaks out.
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        // Taken after SCOPED_TRACE and before arming, so the comparison in the handler covers just
        // the attempted copy.
        const long blocks = zefra_test::live_blocks();
        zefra_test::fail_allocation(k);
        try {
            optimizer b(a);
            // Disarmed as soon as the copy exists, so that the pending failure cannot hit a later
            // allocation, such as one made by the test framework.
            zefra_test::fail_allocation(0);
            // Two callables in a and two clones in b. The copy b ends with the try block, which
            // brings the count back to 2 after the loop.
            EXPECT_EQ(Tracker::live, 4);
            break;
        } catch (const std::bad_alloc &) {
            // Disarmed first here as well, before the checks run.
            zefra_test::fail_allocation(0);
            ++failures;
            EXPECT_EQ(Tracker::live, 2);
            EXPECT_EQ(zefra_test::live_blocks(), blocks);
        }
    }
    EXPECT_GE(failures, 4);  // state, clone list, two clones and their vectors
    EXPECT_EQ(Tracker::live, 2);
}

TEST(CppLocalOptimizer, SettingsCopyLeavesTheCallablesAlone) {
    Tracker::live = 0;
    optimizer local(algorithm::LN_NELDERMEAD, 2);
    // The center (9, 9) lies far from the outer optimum. If the local optimizer's own objective
    // were used in the subsidiary runs, the result below would be pulled away from (0.5, 2).
    local.set_min_objective(Tracker({9, 9}));
    local.set_xtol_rel(1e-8);
    optimizer outer(algorithm::LN_AUGLAG, 2);
    outer.set_min_objective(Tracker({1, 2}));
    outer.add_inequality_constraint([](span<const double> x, span<double>) { return x[0] - 0.5; });
    outer.set_local_optimizer(local);
    EXPECT_EQ(Tracker::live, 2);  // the stored settings copy holds no callable
    outer.set_xtol_rel(1e-8);
    outer.set_maxeval(20000);
    // The unconstrained minimum (1, 2) violates x0 <= 0.5, so the constrained one is (0.5, 2): x0
    // stops at the limit and x1 is unaffected.
    const auto r = outer.optimize({0, 0});
    EXPECT_NEAR(r.x[0], 0.5, 1e-4);
    EXPECT_NEAR(r.x[1], 2, 1e-4);
    // Out of memory while the settings copy is made: the clones made so far
    // are released, the owner keeps working.
    optimizer constrained_local(algorithm::LN_COBYLA, 2);
    constrained_local.set_min_objective(Tracker({9, 9}));
    constrained_local.add_inequality_constraint(Tracker({1, 1}));
    // One callable each in local and outer, two in constrained_local. The count must be 4 after
    // each failed attempt and also after the successful one, since the stored settings hold no
    // callables.
    EXPECT_EQ(Tracker::live, 4);
    int failures = 0;
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        zefra_test::fail_allocation(k);
        try {
            outer.set_local_optimizer(constrained_local);
            zefra_test::fail_allocation(0);
            break;
        } catch (const std::bad_alloc &) {
            zefra_test::fail_allocation(0);
            ++failures;
            EXPECT_EQ(Tracker::live, 4);
        }
    }
    EXPECT_GE(failures, 2);
    EXPECT_EQ(Tracker::live, 4);
    // Three dimensions against the two of outer: the setter must refuse and name the mismatch.
    optimizer wrong(algorithm::LN_NELDERMEAD, 3);
    try {
        outer.set_local_optimizer(wrong);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "dimension mismatch in local optimizer");
    }
    outer.clear_local_optimizer();
}

// -------------------------------------------------------------- exceptions from callables

struct Thrown {
    // The call number at which the exception was thrown. The type has no base class, so a handler
    // for Thrown matches only if the very exception of the callable comes out of optimize, not a
    // translated one.
    int at;
};

struct ThrowCase {
    const char *name;
    algorithm a;
    bool fixed_coordinate;  // runs on the reduced copy
    bool in_constraint;     // the constraint throws instead of the objective
};

// A problem of two free coordinates (and a fixed third) whose callables count
// their calls and throw at call k of the objective (or of the constraint).
struct Thrower {
    int objective_calls = 0, constraint_calls = 0;
    int second_calls = 0, second_calls_at_throw = -1;  // a second constraint, never throwing
    // The counters are raised before they are compared with this, so the first call already sees
    // 1. The value 0 therefore matches no call and stands for a run without a throw.
    int throw_at = 0;
    bool in_constraint = false;
    // Must be called before each run, because the counters go on from the previous run otherwise
    // and call k would fall at a different place.
    void arm(int k, bool constraint) {
        objective_calls = constraint_calls = second_calls = 0;
        second_calls_at_throw = -1;
        throw_at = k;
        in_constraint = constraint;
    }
};

// Builds the problem for one row of the table. The callables refer to t, so t must outlive the
// optimizer and its copies, and arming t steers all of them at once.
optimizer make_thrower(const ThrowCase &c, Thrower &t) {
    optimizer opt(c.a, 3);
    opt.set_min_objective([&t](span<const double> x, span<double> g) {
        ++t.objective_calls;
        // The counter stops at throw_at unless the library calls again, so comparing the two after
        // the run tells whether anything was evaluated after the throw.
        if (!t.in_constraint && t.objective_calls == t.throw_at) throw Thrown{t.objective_calls};
        if (!g.empty()) {
            g[0] = 2 * (x[0] - 0.3);
            g[1] = 2 * (x[1] + 0.2);
            // The objective does not depend on the third coordinate. It is there so that a case
            // can fix it without moving the optimum (0.3, -0.2) of the other two.
            g[2] = 0;
        }
        return (x[0] - 0.3) * (x[0] - 0.3) + (x[1] + 0.2) * (x[1] + 0.2);
    });
    if (c.in_constraint) {
        opt.add_inequality_constraint([&t](span<const double> x, span<double> g) {
            ++t.constraint_calls;
            if (t.constraint_calls == t.throw_at) {
                // Remembers how often the second constraint had run at this moment. Any later call
                // raises second_calls above this value and makes the check after the run fail.
                t.second_calls_at_throw = t.second_calls;
                throw Thrown{t.constraint_calls};
            }
            if (!g.empty()) g[0] = 1, g[1] = 0, g[2] = 0;
            return x[0] - 0.9;
        });
        // Evaluated at the same points after the first: it must not be called
        // once the first has thrown.
        opt.add_inequality_constraint([&t](span<const double> x, span<double> g) {
            ++t.second_calls;
            if (!g.empty()) g[0] = 0, g[1] = 1, g[2] = 0;
            return x[1] - 0.9;
        });
    }
    // Equal lower and upper bounds of 0.5 fix the third coordinate, and the run then goes through
    // the reduced copy. Otherwise all three coordinates range over [-1, 1].
    opt.set_lower_bounds(std::vector<double>{-1, -1, c.fixed_coordinate ? 0.5 : -1});
    opt.set_upper_bounds(std::vector<double>{1, 1, c.fixed_coordinate ? 0.5 : 1});
    opt.set_xtol_rel(1e-10);
    opt.set_maxeval(3000);
    if (c.a == algorithm::G_MLSL) {
        // This local optimizer is gone at the end of the block, long before opt runs. That works
        // because set_local_optimizer stores a copy of the settings.
        optimizer local(algorithm::LN_NELDERMEAD, 3);
        local.set_xtol_rel(1e-8);
        opt.set_local_optimizer(local);
    }
    return opt;
}

TEST(CppExceptions, ThrownAtEvaluationKLeavesOptimizeAndTheOptimizerIsReusable) {
    const ThrowCase cases[] = {
        {"Nelder-Mead", algorithm::LN_NELDERMEAD, false, false},
        {"Nelder-Mead on the reduced copy", algorithm::LN_NELDERMEAD, true, false},
        {"SLSQP", algorithm::LD_SLSQP, false, false},
        {"COBYLA constraint", algorithm::LN_COBYLA, false, true},
        {"MMA constraint", algorithm::LD_MMA, false, true},
        {"SLSQP constraint", algorithm::LD_SLSQP, false, true},
        {"ISRES", algorithm::GN_ISRES, false, false},
        {"ESCH", algorithm::GN_ESCH, false, false},
        {"CRS", algorithm::GN_CRS2_LM, false, false},
        {"StoGO", algorithm::GD_STOGO, false, false},
        {"AGS", algorithm::GN_AGS, false, false},
        {"original DIRECT-L", algorithm::GN_ORIG_DIRECT_L, false, false},
        {"MMA", algorithm::LD_MMA, false, false},
        {"BOBYQA", algorithm::LN_BOBYQA, false, false},
        {"PRAXIS", algorithm::LN_PRAXIS, false, false},
        {"CCSA constraint", algorithm::LD_CCSAQ, false, true},
        {"ISRES constraint", algorithm::GN_ISRES, false, true},
        {"AGS constraint", algorithm::GN_AGS, false, true},
        {"augmented Lagrangian constraint", algorithm::LD_AUGLAG, false, true},
        {"DIRECT on the reduced copy", algorithm::GN_DIRECT_L, true, false},
        {"MLSL inside the local run", algorithm::G_MLSL, false, false},
        {"augmented Lagrangian inside the subsidiary run", algorithm::LN_AUGLAG, false, false},
    };
    // Small enough that every case gets past it in an undisturbed run, which the ASSERT_GT below
    // confirms, but not the first call, so the throw comes from within a run under way.
    const int k = 3;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Several of the algorithms are stochastic. The seed is set again before each of the three
        // runs, since otherwise the last one could not be compared with the first bit for bit.
        zefra::srand(12);
        Thrower t;
        optimizer opt = make_thrower(c, t);
        // The undisturbed run, for comparison.
        t.arm(0, c.in_constraint);
        // The third start value is 0.5 because the cases with a fixed coordinate need a start
        // inside their bounds.
        const auto clean = opt.optimize({0, 0, 0.5});
        // Without more than k calls the armed run would finish before the throw, and the case
        // would prove nothing.
        ASSERT_GT(c.in_constraint ? t.constraint_calls : t.objective_calls, k);

        t.arm(k, c.in_constraint);
        zefra::srand(12);
        try {
            opt.optimize({0, 0, 0.5});
            FAIL() << "no exception";
        } catch (const Thrown &e) {
            // The payload must arrive unchanged, so the exception caught is the one from call k.
            EXPECT_EQ(e.at, k);
        }
        // No callable was called after the throw.
        EXPECT_EQ(c.in_constraint ? t.constraint_calls : t.objective_calls, k);
        if (c.in_constraint) {
            EXPECT_EQ(t.second_calls, t.second_calls_at_throw);
        }
        // The run stopped at once: at most a few evaluations after the throw.
        EXPECT_LE(opt.get_numevals(), (c.in_constraint ? t.objective_calls : k) + 1);

        // Reusable: the next run is the undisturbed one again.
        t.arm(0, c.in_constraint);
        zefra::srand(12);
        const auto again = opt.optimize({0, 0, 0.5});
        // Equality with the first run shows that neither the stop nor the stored exception of the
        // interrupted run is carried into the next one.
        EXPECT_EQ(again.status, clean.status);
        EXPECT_EQ(again.evaluations, clean.evaluations);
        EXPECT_TRUE(same_bits(again.x, clean.x.data()));
    }
}

TEST(CppExceptions, ACopyMadeAfterAThrowRunsCleanly) {
    Thrower t;
    const ThrowCase c{"Nelder-Mead", algorithm::LN_NELDERMEAD, false, false};
    optimizer opt = make_thrower(c, t);
    t.arm(3, false);
    EXPECT_THROW(opt.optimize({0, 0, 0.5}), Thrown);
    // Copied while the last run of opt ended in an exception. The copy must not inherit that
    // state: its first run has to reach the optimum normally.
    optimizer copy(opt);
    t.arm(0, false);
    const auto r = copy.optimize({0, 0, 0.5});
    EXPECT_NEAR(r.x[0], 0.3, 1e-6);
    EXPECT_NEAR(r.x[1], -0.2, 1e-6);
    // The copy's callables report to the copy: its run stops and rethrows.
    t.arm(4, false);
    EXPECT_THROW(copy.optimize({0, 0, 0.5}), Thrown);
    // Exactly four calls, so the throw ended the copy's run and not just one evaluation. The
    // counter is shared with opt through t, but arm has set it back to zero before.
    EXPECT_EQ(t.objective_calls, 4);
    EXPECT_LE(copy.get_numevals(), 5);
}

// -------------------------------------------------------------- negative results

TEST(CppResults, EachNegativeCodeHasItsException) {
    // INVALID_ARGS from optimize: the optimizer's message.
    {
        optimizer opt(algorithm::LD_MMA, 2);
        opt.set_min_objective([](span<const double> x, span<double>) { return x[0]; });
        opt.set_lower_bounds1(0);
        opt.set_upper_bounds1(1);
        try {
            // The start -1 lies below the lower bound 0. The message names the coordinate first
            // and then the failed relation, lower bound, start value, upper bound.
            opt.optimize({-1, 0});
            FAIL();
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "bounds 0 fail 0 <= -1 <= 1");
        }
    }
    // INVALID_ARGS from a setter, with and without a message.
    {
        optimizer opt(algorithm::LD_MMA, 2);
        try {
            // MMA takes no equality constraints, so the setter itself refuses and no run is needed
            // to see the error.
            opt.add_equality_constraint([](span<const double>, span<double>) { return 0.0; });
            FAIL();
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "invalid algorithm for constraints");
        }
        try {
            opt.set_initial_step1(0);
            FAIL();
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "zero step size");
        }
        try {
            // The length is checked against the dimension before the values are used, and the
            // message gives both numbers.
            opt.set_lower_bounds(std::vector<double>{1, 2, 3});
            FAIL();
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "lower bounds: 3 values for dimension 2");
        }
        EXPECT_THROW(opt.set_x_weights(std::vector<double>{1}), std::invalid_argument);
        EXPECT_THROW(opt.set_initial_step(std::vector<double>{1}), std::invalid_argument);
        optimizer cobyla(algorithm::LN_COBYLA, 2);
        try {
            // COBYLA accepts vector constraints, so what fails here is the tolerance list: two
            // components need two tolerances. The next block has the right length but a negative
            // value.
            cobyla.add_inequality_mconstraint(
                2, [](span<double>, span<const double>, span<double>) {},
                std::vector<double>{1e-8});
            FAIL();
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "constraint tolerances: 1 values for 2 components");
        }
        try {
            cobyla.add_inequality_mconstraint(
                1, [](span<double>, span<const double>, span<double>) {},
                std::vector<double>{-1});
            FAIL();
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "negative constraint tolerance");
        }
        // The number 44 names no algorithm, so the constructor must throw and not hand out an
        // optimizer without a valid state.
        EXPECT_THROW(optimizer(static_cast<algorithm>(44), 1), std::invalid_argument);
        try {
            optimizer(algorithm::LD_LBFGS_VERLUND, 1).optimize({0});
            FAIL();
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "NULL args to zefra_optimize");  // no objective
        }
    }
    // OUT_OF_MEMORY: the first working array of Nelder-Mead cannot be
    // allocated (the in-place overload allocates nothing itself).
    {
        optimizer opt(algorithm::LN_NELDERMEAD, 2);
        int calls = 0;
        opt.set_min_objective([&calls](span<const double> x, span<double>) {
            ++calls;
            return x[0] * x[0] + x[1] * x[1];
        });
        opt.set_maxeval(50);
        // The vector is allocated before the failure is armed. Allocation number 1 after that
        // point then belongs to the run and not to the test.
        std::vector<double> x{0.5, 0.5};
        double f = 0;
        zefra_test::fail_allocation(1);
        EXPECT_THROW(opt.optimize(x, f), std::bad_alloc);
        EXPECT_TRUE(zefra_test::allocation_failed());
        zefra_test::fail_allocation(0);
        // Reset so that the count covers the second run alone. It shows that the failed run left
        // nothing behind that would shorten the budget of 50.
        calls = 0;
        EXPECT_EQ(opt.optimize(x, f), result::MAXEVAL_REACHED);  // reusable
        EXPECT_EQ(calls, 50);
    }
    // OUT_OF_MEMORY with a message: the reduced copy for a fixed coordinate
    // cannot be built; the callables survive (the copy never releases them).
    {
        optimizer opt(algorithm::LN_NELDERMEAD, 2);
        int calls = 0;
        opt.set_min_objective([&calls](span<const double> x, span<double>) {
            ++calls;
            return (x[0] - 0.25) * (x[0] - 0.25);
        });
        // The second coordinate has the bounds 0 and 0 and is fixed, which sends the run through
        // the reduced copy with one free coordinate.
        opt.set_lower_bounds(std::vector<double>{-1, 0});
        opt.set_upper_bounds(std::vector<double>{1, 0});
        opt.set_xtol_rel(1e-10);
        std::vector<double> x{0.5, 0};
        double f = 0;
        zefra_test::fail_allocation(2);  // the first one is the run's record of its points
        EXPECT_THROW(opt.optimize(x, f), std::bad_alloc);
        EXPECT_TRUE(zefra_test::allocation_failed());
        zefra_test::fail_allocation(0);
        EXPECT_EQ(opt.get_errmsg(), "failure allocating elim_opt");
        // The reduced copy is built before the first evaluation, so a failure there means the
        // objective was not called at all.
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(opt.optimize(x, f), result::XTOL_REACHED);
        EXPECT_NEAR(x[0], 0.25, 1e-6);
        // Compared exactly, not within a tolerance: a fixed coordinate must come back as the value
        // of its bounds.
        EXPECT_EQ(x[1], 0);
        EXPECT_GT(calls, 0);
    }
    // FORCED_STOP: the objective asks for a stop at its fifth call; the
    // exception carries the best point of those five.
    {
        optimizer opt(algorithm::LN_NELDERMEAD, 1);
        int calls = 0;
        double best = HUGE_VAL;
        // The callable refers to opt in order to stop it from inside its own run. A copy of this
        // optimizer would still address the original, so this pattern suits only an optimizer that
        // is not copied.
        opt.set_min_objective([&](span<const double> x, span<double>) {
            const double v = (x[0] - 2) * (x[0] - 2);
            // Tracked independently of the library, so that the value carried by the exception can
            // be checked against the smallest one the callable really returned. The first point x
            // = 0, for instance, gives 4.
            best = std::min(best, v);
            if (++calls == 5) opt.force_stop();
            return v;
        });
        std::vector<double> x{0};
        double f = 0;
        try {
            opt.optimize(x, f);
            FAIL();
        } catch (const zefra::forced_stop &e) {
            EXPECT_EQ(e.evaluations(), 5);
            EXPECT_EQ(e.f(), best);
            EXPECT_EQ(e.x(), x);  // written into the caller's vector as well
            EXPECT_EQ(f, best);
            // Recomputing the objective from the reported point shows that the point and the value
            // belong together.
            EXPECT_EQ((e.x()[0] - 2) * (e.x()[0] - 2), best);
            // Binding to the base reference shows that forced_stop is a stopped_early, so a
            // handler for the base also gets the best point and value.
            const zefra::stopped_early &base = e;
            EXPECT_EQ(base.f(), best);
        }
    }
    // FAILURE: the dual optimizer of MMA cannot be created.
    {
        optimizer opt(algorithm::LD_MMA, 1);
        opt.set_min_objective([](span<const double> x, span<double> g) {
            if (!g.empty()) g[0] = 2 * x[0];
            return x[0] * x[0];
        });
        // The parameter holds an algorithm number, and 99 names none. The setter accepts it, so
        // the failure appears only when the run tries to create the dual optimizer.
        opt.set_param("dual_algorithm", 99);
        try {
            opt.optimize({1});
            // Handlers are tried in order, so this one must stand before the one for
            // std::runtime_error to catch an exception that matches both.
            FAIL();
        } catch (const zefra::stopped_early &) {
            FAIL() << "FAILURE is not a stop with a best point";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "failed creating dual optimizer");
        }
    }
}

TEST(CppResults, PositiveCodesAreReturnedWithTheirFigures) {
    optimizer opt(algorithm::LN_NELDERMEAD, 2);
    opt.set_min_objective([](span<const double> x, span<double>) {
        return x[0] * x[0] + x[1] * x[1];
    });
    opt.set_maxeval(17);
    auto r = opt.optimize({1, 1});
    EXPECT_EQ(r.status, result::MAXEVAL_REACHED);
    EXPECT_EQ(r.evaluations, 17);
    // The start (1, 1) has the value 2, so the run has to improve before it can stop. The limit of
    // 17 evaluations is still set, and the stop value has to be reached within it.
    opt.set_stopval(0.5);
    r = opt.optimize({1, 1});
    EXPECT_EQ(r.status, result::STOPVAL_REACHED);
    EXPECT_LE(r.f, 0.5);
    // The limited run narrows the budget for that run only.
    opt.set_stopval(-HUGE_VAL);
    opt.set_maxeval(1000);
    r = opt.optimize_limited({1, 1}, 9, 0);
    EXPECT_EQ(r.status, result::MAXEVAL_REACHED);
    EXPECT_EQ(r.evaluations, 9);
    // The result reports the budget the run really used, while the optimizer's own setting of 1000
    // must be back afterwards.
    EXPECT_EQ(r.settings.maxeval, 9);
    EXPECT_EQ(opt.get_maxeval(), 1000);
    EXPECT_THROW(opt.optimize({1, 1, 1}), std::invalid_argument);
}

// -------------------------------------------------------------- settings and catalogue

TEST(CppSettings, EveryValueGoesThroughToTheCOptimizer) {
    optimizer opt(algorithm::LN_SBPLX, 2);
    // A borrowed handle: it is used to read a value through the C interface and is not destroyed
    // here, as opt still owns it.
    zefra_opt h = opt.c_handle();
    opt.set_stopval(1.5);
    opt.set_ftol_rel(1e-3);
    opt.set_ftol_abs(1e-4);
    opt.set_xtol_rel(1e-5);
    opt.set_xtol_abs(std::vector<double>{1e-6, 2e-6});
    opt.set_x_weights(std::vector<double>{2, 3});
    opt.set_maxeval(77);
    opt.set_maxtime(4.5);
    opt.set_population(9);
    opt.set_vector_storage(6);
    opt.set_initial_step(std::vector<double>{0.1, 0.2});
    opt.set_param("magic_eps", 0.25);
    EXPECT_EQ(zefra_get_stopval(h), 1.5);
    EXPECT_EQ(opt.get_stopval(), 1.5);
    EXPECT_EQ(opt.get_ftol_rel(), 1e-3);
    EXPECT_EQ(opt.get_ftol_abs(), 1e-4);
    EXPECT_EQ(opt.get_xtol_rel(), 1e-5);
    EXPECT_EQ(opt.get_xtol_abs(), (std::vector<double>{1e-6, 2e-6}));
    EXPECT_EQ(opt.get_x_weights(), (std::vector<double>{2, 3}));
    EXPECT_EQ(opt.get_maxeval(), 77);
    EXPECT_EQ(opt.get_maxtime(), 4.5);
    EXPECT_EQ(opt.get_population(), 9u);
    EXPECT_EQ(opt.get_vector_storage(), 6u);
    // Once steps are set, the point passed in has no influence. It matters only for the defaults
    // further down.
    EXPECT_EQ(opt.get_initial_step(std::vector<double>{0, 0}), (std::vector<double>{0.1, 0.2}));
    EXPECT_TRUE(opt.has_param("magic_eps"));
    EXPECT_EQ(opt.num_params(), 1u);
    EXPECT_EQ(opt.nth_param(0), "magic_eps");
    // One parameter is set, so index 0 is the only valid one.
    EXPECT_THROW(opt.nth_param(1), std::out_of_range);
    EXPECT_EQ(opt.get_algorithm(), algorithm::LN_SBPLX);
    EXPECT_EQ(opt.get_dimension(), 2u);
    opt.set_xtol_abs1(0.5);
    opt.set_x_weights1(4);
    EXPECT_EQ(opt.get_xtol_abs(), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(opt.get_x_weights(), (std::vector<double>{4, 4}));
    opt.set_initial_step(std::vector<double>{});  // forget: defaults for x again
    // Without bounds, the default step of a coordinate follows the start value: 3 gives 3, and 0,
    // which would give no step at all, gives 1.
    EXPECT_EQ(opt.get_initial_step(std::vector<double>{3, 0}), (std::vector<double>{3, 1}));
    opt.set_initial_step1(0.7);
    EXPECT_EQ(opt.get_initial_step(std::vector<double>{3, 0}), (std::vector<double>{0.7, 0.7}));
    // Computes the defaults for this point and stores them. The next query passes (0, 0) and still
    // gets (3, 1), where fresh defaults for that point would be (1, 1).
    opt.set_default_initial_step(std::vector<double>{3, 0});
    EXPECT_EQ(opt.get_initial_step(std::vector<double>{0, 0}), (std::vector<double>{3, 1}));
    opt.set_lower_bounds({-1, -2});  // a braced list takes the vector overload
    // Sets coordinate 1 alone, so coordinate 0 keeps its infinite upper bound.
    opt.set_upper_bound(1, 5);
    EXPECT_EQ(opt.get_lower_bounds(), (std::vector<double>{-1, -2}));
    EXPECT_EQ(opt.get_upper_bounds(), (std::vector<double>{HUGE_VAL, 5}));
    try {
        opt.set_x_weights1(-1);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "invalid negative weight");
        EXPECT_EQ(opt.get_errmsg(), "invalid negative weight");
    }
    try {
        // Indices start at 0, so 2 is the first one past the end for two dimensions.
        opt.set_upper_bound(2, 1);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "invalid bound index");
    }
    opt.set_errmsg("mine");
    EXPECT_EQ(opt.get_errmsg(), "mine");
    opt.unset_errmsg();
    EXPECT_EQ(opt.get_errmsg(), "");
    opt.set_force_stop(3);
    EXPECT_EQ(opt.get_force_stop(), 3);
}

TEST(CppCatalogue, NamesVersionAndSeeding) {
    EXPECT_EQ(zefra::to_string(algorithm::GN_AGS), "GN_AGS");
    // A number outside the catalogue gives an empty name, not an exception. The constructor, by
    // contrast, refuses the same number.
    EXPECT_EQ(zefra::to_string(static_cast<algorithm>(44)), "");
    EXPECT_EQ(zefra::algorithm_name(algorithm::LN_NELDERMEAD),
              "Nelder-Mead simplex algorithm (local, no-derivative)");
    // Going from number to name and back must return the same algorithm, which also means that no
    // two algorithms share a name.
    for (int id = 0; id < ZEFRA_NUM_ALGORITHMS; ++id) {
        const auto a = static_cast<algorithm>(id);
        EXPECT_EQ(zefra::algorithm_from_string(zefra::to_string(a)), a);
    }
    // The lookup respects upper and lower case, and an unknown name gives an empty optional.
    EXPECT_FALSE(zefra::algorithm_from_string("ln_neldermead").has_value());
    EXPECT_EQ(zefra::to_string(result::FORCED_STOP), "FORCED_STOP");
    EXPECT_EQ(zefra::to_string(static_cast<result>(0)), "");
    EXPECT_EQ(zefra::result_from_string("FAILURE"), result::FAILURE);
    EXPECT_EQ(zefra::result_from_string("MAXTIME_REACHED"), result::MAXTIME_REACHED);
    EXPECT_FALSE(zefra::result_from_string("nonsense").has_value());
    const zefra::version_info v = zefra::version();
    int major = 0, minor = 0, patch = 0;
    zefra_version(&major, &minor, &patch);
    EXPECT_EQ(v.major_version, major);
    EXPECT_EQ(v.minor_version, minor);
    EXPECT_EQ(v.patch_version, patch);

    // One seed, one run of a stochastic algorithm.
    auto run = [] {
        optimizer opt(algorithm::GN_CRS2_LM, 2);
        opt.set_min_objective([](span<const double> x, span<double>) {
            return x[0] * x[0] + x[1] * x[1];
        });
        opt.set_lower_bounds1(-1);
        opt.set_upper_bounds1(1);
        opt.set_maxeval(200);
        return opt.optimize({0.5, 0.5});
    };
    zefra::srand(7);
    const auto a = run();
    zefra::srand(7);
    const auto b = run();
    EXPECT_TRUE(same_bits(a.x, b.x.data()));

    // These defaults are global to the process. They are saved before the change and put back
    // afterwards, so the tests that run later see the same values as before.
    const auto saved = zefra::get_local_search_algorithm();
    zefra::set_local_search_algorithm(algorithm::LD_LBFGS, algorithm::LN_SBPLX, 50);
    const auto now = zefra::get_local_search_algorithm();
    EXPECT_EQ(now.deriv, algorithm::LD_LBFGS);
    EXPECT_EQ(now.nonderiv, algorithm::LN_SBPLX);
    EXPECT_EQ(now.maxeval, 50);
    zefra::set_local_search_algorithm(saved.deriv, saved.nonderiv, saved.maxeval);
    const int pop = zefra::get_stochastic_population();
    // A negative population is stored as 0.
    zefra::set_stochastic_population(-3);
    EXPECT_EQ(zefra::get_stochastic_population(), 0);
    zefra::set_stochastic_population(pop);
}

// ------------------------------------------------------------ batch evaluation

// A batch evaluator that spreads its points over threads: the run is the
// serial run, and the copy of an optimizer carries its own batch evaluator.
TEST(CppBatch, ThreadedBatchGivesTheSerialRunAndCopiesCarryIt) {
    // The minimum lies at x[i] = 0.1 * i, thus at (0, 0.1, 0.2), which differs per coordinate, so
    // points mixed up between the threads would change the values.
    auto shifted_sphere = [](span<const double> x) {
        double v = 0;
        for (std::size_t i = 0; i < x.size(); ++i) v += (x[i] - 0.1 * i) * (x[i] - 0.1 * i);
        return v;
    };
    // Each optimizer is built by the same function, so the batch evaluator is the only difference
    // between the serial and the batched run.
    auto make = [&] {
        optimizer opt(algorithm::GN_ISRES, 3);
        opt.set_lower_bounds(std::vector<double>(3, -1.0));
        opt.set_upper_bounds(std::vector<double>(3, 1.0));
        opt.set_min_objective([&](span<const double> x, span<double>) { return shifted_sphere(x); });
        opt.set_maxeval(700);
        return opt;
    };
    zefra::srand(11);
    optimizer serial = make();
    const zefra::optimize_result expected = serial.optimize({0.5, 0.5, 0.5});

    int batches = 0;
    optimizer batched = make();
    batched.set_batch_objective([&](span<double> values, span<const double> points) {
        ++batches;
        // The points lie one after another in a single array. With 60 numbers for 20 values, n is
        // 3 and point k starts at 3 * k. The division requires at least one value per batch.
        const std::size_t n = points.size() / values.size();
        std::vector<std::thread> threads;
        // The index k is captured by value, since the loop changes it while the threads run. The
        // other variables may be references because all threads are joined before the evaluator
        // returns. Each thread writes only its own values[k], so no lock is needed.
        for (std::size_t k = 0; k < values.size(); ++k)
            threads.emplace_back([&, k] { values[k] = shifted_sphere(span<const double>(points.data() + k * n, n)); });
        // Needed before returning: the values must be complete by then, and destroying a thread
        // that is still joinable calls std::terminate.
        for (std::thread &t : threads) t.join();
    });
    const optimizer copy = batched;
    for (const optimizer *o : {static_cast<const optimizer *>(&batched), &copy}) {
        // The evaluators of all copies count into this one variable, so it is cleared for each
        // round to show that the current optimizer used its own.
        batches = 0;
        zefra::srand(11);
        // The pointers are to const optimizers, so the run takes place on a fresh copy. In the
        // second round the evaluator has thus been copied twice.
        optimizer run = *o;
        const zefra::optimize_result got = run.optimize({0.5, 0.5, 0.5});
        EXPECT_GT(batches, 0);
        // The batch only changes who computes the values. With the same seed, the status, the
        // count and the point must equal those of the serial run.
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.evaluations, expected.evaluations);
        EXPECT_EQ(got.f, expected.f);
        EXPECT_TRUE(same_bits(got.x, expected.x.data()));
    }
}

TEST(CppBatch, AnExceptionFromTheBatchEvaluatorLeavesOptimize) {
    optimizer opt(algorithm::LN_NELDERMEAD, 2);
    opt.set_min_objective([](span<const double> x, span<double>) { return x[0] * x[0] + x[1]; });
    // Throws at its first call and writes no values, so the run can only end by passing the
    // exception on.
    opt.set_batch_objective([](span<double>, span<const double>) {
        throw std::runtime_error("worker lost");
    });
    opt.set_lower_bounds({-1.0, -1.0});
    opt.set_upper_bounds({1.0, 1.0});
    try {
        opt.optimize({0.5, 0.5});
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "worker lost");
    }
    // Without the batch evaluator the optimizer runs again.
    opt.remove_batch_objective();
    opt.set_maxeval(50);
    EXPECT_EQ(opt.optimize({0.5, 0.5}).evaluations, 50);
}

}  // namespace
