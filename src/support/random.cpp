/*
 * The per-thread Mersenne Twister (MT19937) generator of the library and the
 * uniform and normal deviates drawn from it.
 *
 * Every thread has its own generator state, so threads never share a
 * sequence and need no lock.  A state that was never seeded seeds itself with
 * the reference seed 5489 on its first draw.
 */
#include <zefra.h>
#include <zefra/random.h>
#include <zefra/support.h>

#include "support/generator.h"

#include <cmath>
#include <cstdint>

#include <unistd.h>

namespace {

constexpr int kStateWords = 624;
constexpr int kShift = 397;
constexpr int kNeverSeeded = kStateWords + 1;
constexpr std::uint32_t kDefaultSeed = 5489U;
constexpr std::uint32_t kInitMultiplier = 1812433253U;
constexpr std::uint32_t kMatrixA = 0x9908b0dfU;
constexpr std::uint32_t kUpperMask = 0x80000000U;
constexpr std::uint32_t kLowerMask = 0x7fffffffU;
constexpr std::int64_t kPidSeedFactor = 314159;

struct MersenneState {
    std::uint32_t mt[kStateWords];
    int mti = kNeverSeeded;  // index of the next word to temper
    int seeded = 0;          // set by every explicit or clock seeding
};

thread_local MersenneState state;

void init_state(std::uint32_t s)
{
    state.mt[0] = s;
    for (int i = 1; i < kStateWords; ++i) {
        const std::uint32_t prev = state.mt[i - 1];
        state.mt[i] = kInitMultiplier * (prev ^ (prev >> 30)) + static_cast<std::uint32_t>(i);
    }
    state.mti = kStateWords;
}

std::uint32_t twist(std::uint32_t word, std::uint32_t next_word, std::uint32_t far_word)
{
    const std::uint32_t y = (word & kUpperMask) | (next_word & kLowerMask);
    return far_word ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
}

void regenerate()
{
    std::uint32_t *mt = state.mt;
    for (int k = 0; k < kStateWords - 1; ++k)
        mt[k] = twist(mt[k], mt[k + 1], mt[(k + kShift) % kStateWords]);
    mt[kStateWords - 1] = twist(mt[kStateWords - 1], mt[0], mt[kShift - 1]);
    state.mti = 0;
}

std::uint32_t temper(std::uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

std::uint32_t mt_next_uint32()
{
    if (state.mti >= kStateWords) {
        if (state.mti == kNeverSeeded)
            init_state(kDefaultSeed);
        regenerate();
    }
    return temper(state.mt[state.mti++]);
}

// Uniform in [0, 1) with 53 random bits: 27 from the first word, 26 from the second.
double uniform53()
{
    constexpr double two_26 = 67108864.0;
    constexpr double two_minus_53 = 1.0 / 9007199254740992.0;
    const std::uint32_t hi = mt_next_uint32() >> 5;
    const std::uint32_t lo = mt_next_uint32() >> 6;
    return std::fma(static_cast<double>(hi), two_26, static_cast<double>(lo)) * two_minus_53;
}

}  // namespace

namespace zefra_internal {

GeneratorState generator_state()
{
    GeneratorState s;
    for (int i = 0; i < kGeneratorWords; ++i)
        s.mt[i] = state.mt[i];
    s.mti = state.mti;
    s.seeded = state.seeded;
    return s;
}

void set_generator_state(const GeneratorState &s)
{
    for (int i = 0; i < kGeneratorWords; ++i)
        state.mt[i] = s.mt[i];
    state.mti = s.mti;
    state.seeded = s.seeded;
}

unsigned long clock_seed()
{
    // Processes started in the same clock tick still get different seeds.
    const std::int64_t pid = static_cast<std::int32_t>(getpid());
    const std::uint64_t seed =
        static_cast<std::uint64_t>(zefra_time_seed()) + static_cast<std::uint64_t>(pid * kPidSeedFactor);
    return static_cast<unsigned long>(seed);
}

}  // namespace zefra_internal

extern "C" {

ZEFRA_EXPORT void zefra_init_genrand(unsigned long s)
{
    init_state(static_cast<std::uint32_t>(s & 0xffffffffUL));
}

ZEFRA_EXPORT void zefra_srand(unsigned long seed)
{
    state.seeded = 1;
    zefra_init_genrand(seed);
}

ZEFRA_EXPORT void zefra_srand_time(void)
{
    state.seeded = 1;
    zefra_init_genrand(zefra_internal::clock_seed());
}

ZEFRA_EXPORT void zefra_srand_time_default(void)
{
    if (!state.seeded)
        zefra_srand_time();
}

ZEFRA_EXPORT double zefra_urand(double a, double b)
{
    return std::fma(b - a, uniform53(), a);
}

ZEFRA_EXPORT int zefra_iurand(int n)
{
    // A non-positive range has no valid result; answer 0 rather than divide by zero.
    if (n <= 0)
        return 0;
    return static_cast<int>(mt_next_uint32() % static_cast<std::uint32_t>(n));
}

ZEFRA_EXPORT double zefra_nrand(double mean, double stddev)
{
    // Polar (Marsaglia) method; only one deviate of each pair is used.
    double w1, w2, s;
    do {
        w1 = zefra_urand(-1.0, 1.0);
        w2 = zefra_urand(-1.0, 1.0);
        s = w1 * w1 + w2 * w2;
    } while (s >= 1.0);
    if (s == 0.0)
        return mean;
    return mean + w1 * std::sqrt(-2.0 * std::log(s) / s) * stddev;
}

}  // extern "C"
