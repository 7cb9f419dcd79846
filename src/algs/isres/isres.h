// ISRES internals: the constants of the evolution strategy and the bounded
// mutation draw shared by the mutation of the non-survivors and the
// differential variation of the survivors.
#ifndef ZEFRA_ALGS_ISRES_H
#define ZEFRA_ALGS_ISRES_H

#include <zefra/random.h>

#include <cmath>

namespace zefra::isres_impl {

// Default population per dimension plus one: 20·(n+1) members.
constexpr int kPopulationPerDimension = 20;
// Share of the population that survives a generation (1/7).
constexpr double kSurvivorShare = 0.14285714285714285;
// Weight of the new step when it is blended with the parent's step.
constexpr double kStepSmoothing = 0.2;
// Factor of the differential step towards member 0.
constexpr double kDifferentialStep = 0.85;
// Probability that stochastic ranking compares two members by objective value.
constexpr double kObjectiveRankingProbability = 0.45;
// Draws of centre + σ·N(0,1) tried before a mutation gives up on landing in
// the box. A finite step never larger than the maximal step lands with
// probability above 1/3 per draw, so the limit only matters for NaN or
// infinite steps.
constexpr int kMaxRedraws = 100;

// Number of survivors μ of a population: ⌈population/7⌉.
inline int survivor_count(int population) {
    return static_cast<int>(std::ceil(population * kSurvivorShare));
}

// True when lb ≤ v ≤ ub (false for NaN).
inline bool inside(double v, double lb, double ub) {
    return lb <= v && v <= ub;
}

// A coordinate drawn as centre + sigma·N(0,1), redrawn until it lies in
// [lb, ub]. When no draw lands there (a NaN or infinite step, or kMaxRedraws
// misses) the centre is kept, clamped into the box (lb for a NaN centre).
inline double mutated_coordinate(double centre, double sigma, double lb, double ub) {
    if (std::isfinite(sigma)) {
        for (int attempt = 0; attempt < kMaxRedraws; ++attempt) {
            const double candidate = centre + sigma * zefra_nrand(0, 1);
            if (inside(candidate, lb, ub)) return candidate;
        }
    }
    if (std::isnan(centre)) return lb;
    return centre < lb ? lb : (centre > ub ? ub : centre);
}

// The mutated step σ·exp(tau′·z + tau·N) with a fresh N(0,1), capped at
// sigma_max (a NaN step becomes sigma_max).
inline double mutated_step(double sigma, double tau_prime_z, double tau, double sigma_max) {
    const double s = sigma * std::exp(tau_prime_z + tau * zefra_nrand(0, 1));
    return s <= sigma_max ? s : sigma_max;
}

}  // namespace zefra::isres_impl

#endif
