// Tests of the per-thread Mersenne Twister and its uniform and normal deviates.
#include <zefra.h>
#include <zefra/random.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// Compares the generator with std::mt19937, which implements the same algorithm, and with fixed
// reference words. The integer, uniform and normal draws all consume one per-thread word sequence,
// so a test seeds first and then must draw in exactly the order it expects. Checks that need an
// untouched state run on a new thread.
constexpr int kIntMax = INT_MAX;

// First words of the MT19937 reference sequence for the default seed 5489.
const std::uint32_t kReference5489[] = {3499211612U, 581869302U, 3890346734U, 3586334585U,
                                        545404204U,  4161255391U, 3922919429U, 949333985U};

// Runs f on a new thread, whose generator state starts fresh.
void on_fresh_thread(const std::function<void()> &f)
{
    std::thread t(f);
    // Joining before returning keeps the caller's captured references valid and makes the results
    // readable afterwards.
    t.join();
}

// iurand(INT_MAX) exposes each word modulo 2^31 - 1.
std::vector<int> draw_words_mod(int count)
{
    std::vector<int> w(count);
    for (int &v : w)
        v = zefra_iurand(kIntMax);
    return w;
}

std::vector<int> expected_words_mod(std::mt19937 &ref, int count)
{
    std::vector<int> w(count);
    for (int &v : w)
        v = static_cast<int>(ref() % static_cast<std::uint32_t>(kIntMax));
    return w;
}

std::vector<double> draw_uniforms(int count)
{
    std::vector<double> u(count);
    for (double &v : u)
        v = zefra_urand(0.0, 1.0);
    return u;
}

TEST(Random, ReferenceWordsAfterSeeding5489)
{
    zefra_srand(5489);
    // The first word, 3499211612, exceeds 2^31 - 1 = 2147483647 and is therefore seen as
    // 1351727965.
    for (std::uint32_t ref : kReference5489)
        EXPECT_EQ(zefra_iurand(kIntMax), static_cast<int>(ref % kIntMax));
}

TEST(Random, UnseededThreadDrawsTheDefaultSequence)
{
    std::vector<int> words;
    on_fresh_thread([&] { words = draw_words_mod(8); });
    ASSERT_EQ(words.size(), 8u);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(words[k], static_cast<int>(kReference5489[k] % kIntMax)) << "word " << k;
}

TEST(Random, WordsMatchMt19937AcrossStateRegenerations)
{
    for (unsigned long seed : {1UL, 42UL, 4294967295UL}) {
        std::mt19937 ref(static_cast<std::uint32_t>(seed));
        zefra_srand(seed);
        // The state holds 624 words, so 2000 draws cross several regenerations.
        EXPECT_EQ(draw_words_mod(2000), expected_words_mod(ref, 2000)) << "seed " << seed;
    }
}

TEST(Random, SeedUsesOnlyTheLow32Bits)
{
    if (sizeof(unsigned long) < 8)
        GTEST_SKIP() << "unsigned long has 32 bits";
    zefra_srand(42);
    const auto a = draw_words_mod(5);
    // Adding 2^32 leaves the low 32 bits at 42.
    zefra_srand(42UL + (1UL << 32));
    EXPECT_EQ(draw_words_mod(5), a);
}

TEST(Random, UniformUses53BitsOfTwoWordsInOrder)
{
    zefra_srand(42);
    const auto u = draw_uniforms(10);
    zefra_srand(42);
    EXPECT_EQ(draw_uniforms(10), u);

    std::mt19937 ref(42);
    for (int k = 0; k < 10; ++k) {
        // The first word gives the upper 27 bits and the second the lower 26. Since 67108864 is
        // 2^26 and the divisor is 2^53, the largest result is 1 - 2^-53, still below 1. All steps
        // are exact in a double, so == is justified.
        const double hi = ref() >> 5, lo = ref() >> 6;
        EXPECT_EQ(u[k], (hi * 67108864.0 + lo) / 9007199254740992.0) << "draw " << k;
        EXPECT_GE(u[k], 0.0);
        EXPECT_LT(u[k], 1.0);
    }
}

TEST(Random, UniformScalesToTheInterval)
{
    zefra_srand(3);
    for (int k = 0; k < 1000; ++k) {
        const double v = zefra_urand(-2.5, 4.0);
        EXPECT_GE(v, -2.5);
        EXPECT_LT(v, 4.0);
    }
    EXPECT_EQ(zefra_urand(1.5, 1.5), 1.5);
}

TEST(Random, TimeSeedingRespectsAnExplicitSeed)
{
    zefra_srand(42);
    const auto expected = draw_uniforms(5);
    zefra_srand(42);
    zefra_srand_time_default();
    EXPECT_EQ(draw_uniforms(5), expected);

    // init_genrand alone does not count as seeding: the clock seed replaces it.
    on_fresh_thread([&] {
        zefra_init_genrand(42);
        zefra_srand_time_default();
        EXPECT_NE(draw_uniforms(5), expected);
    });
    // A clock seed counts as seeding: a later default call does not replace the state.
    on_fresh_thread([&] {
        zefra_srand_time();
        // A clock seed is unpredictable, so the state is overwritten with a known one; the default
        // call must then leave it alone for the draws to match.
        zefra_init_genrand(42);
        zefra_srand_time_default();
        EXPECT_EQ(draw_uniforms(5), expected);
    });
}

TEST(Random, ThreadsHaveIndependentStates)
{
    zefra_srand(7);
    const auto before = draw_words_mod(3);

    std::vector<int> a, b, c;
    std::thread ta([&] { zefra_srand(1); a = draw_words_mod(1000); });
    std::thread tb([&] { zefra_srand(2); b = draw_words_mod(1000); });
    std::thread tc([&] { zefra_srand(1); c = draw_words_mod(1000); });
    ta.join();
    tb.join();
    tc.join();
    EXPECT_EQ(a, c);
    EXPECT_NE(a, b);
    std::mt19937 ref1(1);
    EXPECT_EQ(a, expected_words_mod(ref1, 1000));

    // The other threads' seeding left this thread's sequence untouched.
    const auto after = draw_words_mod(3);
    std::mt19937 ref7(7);
    // The order matters: ref7 first yields the three words drawn before the threads ran, then the
    // three drawn after.
    EXPECT_EQ(expected_words_mod(ref7, 3), before);
    EXPECT_EQ(expected_words_mod(ref7, 3), after);
}

TEST(Random, IntegerDrawsStayInRange)
{
    zefra_srand(11);
    for (int n : {1, 2, 7, 1000, kIntMax}) {
        std::set<int> seen;
        for (int k = 0; k < 2000; ++k) {
            const int v = zefra_iurand(n);
            ASSERT_GE(v, 0) << "n = " << n;
            ASSERT_LT(v, n) << "n = " << n;
            seen.insert(v);
        }
        if (n <= 7) {
            // For these small ranges 2000 draws are ample to hit each value, and the fixed seed
            // keeps the outcome repeatable.
            EXPECT_EQ(seen.size(), static_cast<size_t>(n)) << "n = " << n;
        }
    }
    // A non-positive range cannot be honoured; it yields 0 instead of trapping.
    EXPECT_EQ(zefra_iurand(0), 0);
    EXPECT_EQ(zefra_iurand(-5), 0);
}

TEST(Random, NormalDeviatesHaveTheRequestedMoments)
{
    zefra_srand(2024);
    constexpr int kSamples = 40000;
    double sum = 0, sumsq = 0;
    for (int k = 0; k < kSamples; ++k) {
        const double v = zefra_nrand(3.0, 2.0);
        sum += v;
        sumsq += v * v;
    }
    const double mean = sum / kSamples;
    const double sd = std::sqrt(sumsq / kSamples - mean * mean);
    // The standard error of the mean is 2 / sqrt(40000) = 0.01, so the tolerance is five times
    // that.
    EXPECT_NEAR(mean, 3.0, 0.05);
    EXPECT_NEAR(sd, 2.0, 0.05);

    zefra_srand(5);
    EXPECT_EQ(zefra_nrand(-1.25, 0.0), -1.25);
}

TEST(Random, NormalDeviateIsThePolarFormOfTwoUniforms)
{
    zefra_srand(99);
    const double v = zefra_nrand(0.5, 3.0);
    zefra_srand(99);
    double w1, w2, s;
    // Points outside the unit circle are rejected, so the number of uniforms consumed varies. Each
    // draw has its own statement to fix the order, and w2 enters only through s.
    do {
        w1 = zefra_urand(-1, 1);
        w2 = zefra_urand(-1, 1);
        s = w1 * w1 + w2 * w2;
    } while (s >= 1);
    EXPECT_DOUBLE_EQ(v, 0.5 + w1 * std::sqrt(-2 * std::log(s) / s) * 3.0);
}

}  // namespace
