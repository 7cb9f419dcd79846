// MLSL under a wall clock that steps back: a run without a time budget gives
// its local searches none either, so the run is the one under a steady clock.
#include <gtest/gtest.h>

#include <zefra.h>

#include <cmath>
#include <vector>

#include <sys/time.h>
#include <time.h>

namespace {

// While set, the wall clock of this program steps back: every reading after
// the first lies 1 ms before the first one and then advances by 0.1 ms a
// reading, as a wall clock does when it is set back (or by a microsecond
// between two processor cores).
bool stepped_back = false;
long readings = 0;

} // namespace

// The library's timer reads this program's wall clock.
extern "C" int gettimeofday(struct timeval *tv, void *) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long long usec = now.tv_sec * 1000000LL + now.tv_nsec / 1000;
  if (stepped_back) {
    usec = 100000000LL + (readings == 0 ? 0 : -1000 + 2000 * (readings - 1));
    ++readings;
  }
  tv->tv_sec = static_cast<time_t>(usec / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(usec % 1000000);
  return 0;
}

namespace {

// The objective keeps every point it is asked at.
double ripple(unsigned n, const double *x, double *, void *data) {
  static_cast<std::vector<double> *>(data)->insert(
      static_cast<std::vector<double> *>(data)->end(), x, x + n);
  double v = 0;
  for (unsigned i = 0; i < n; ++i)
    v += (x[i] - 0.3) * (x[i] - 0.3) + 0.2 * (1 - std::cos(5 * (x[i] - 0.3)));
  return v;
}

struct Outcome {
  zefra_result result;
  int evaluations;
  double f;
  std::vector<double> x;
  std::vector<double> points; // every point evaluated, in order
};

Outcome run_mlsl(bool clock_steps_back) {
  const unsigned n = 2;
  zefra_opt opt = zefra_create(ZEFRA_G_MLSL_LDS, n);
  zefra_opt local = zefra_create(ZEFRA_LN_BOBYQA, n);
  zefra_set_xtol_rel(local, 1e-6);
  zefra_set_local_optimizer(opt, local);
  zefra_destroy(local);
  zefra_set_lower_bounds1(opt, -2);
  zefra_set_upper_bounds1(opt, 2);
  zefra_set_maxeval(opt, 200);
  zefra_srand(1);
  Outcome o{ZEFRA_FAILURE, 0, 0, {1.5, -1.0}, {}};
  zefra_set_min_objective(opt, ripple, &o.points);
  stepped_back = clock_steps_back;
  readings = 0;
  o.result = zefra_optimize(opt, o.x.data(), &o.f);
  stepped_back = false;
  o.evaluations = zefra_get_numevals(opt);
  zefra_destroy(opt);
  return o;
}

TEST(MlslClock, AClockSteppedBackLeavesTheLocalSearchesWithoutATimeLimit) {
  const Outcome steady = run_mlsl(false);
  const Outcome stepped = run_mlsl(true);
  EXPECT_EQ(steady.result, ZEFRA_MAXEVAL_REACHED);
  EXPECT_EQ(steady.evaluations, 200);
  EXPECT_NEAR(steady.f, 0.0, 1e-9);
  EXPECT_EQ(stepped.result, steady.result);
  EXPECT_EQ(stepped.evaluations, steady.evaluations);
  EXPECT_EQ(stepped.f, steady.f);
  EXPECT_EQ(stepped.x, steady.x);
  EXPECT_EQ(stepped.points, steady.points);
}

} // namespace
