/*
 * Sobol low-discrepancy sequence in up to 1111 dimensions (Bratley & Fox's
 * construction with Joe & Kuo's extended direction-number table).
 *
 * Points are produced in Gray-code order, so each new point differs from the
 * previous one by a single direction number per dimension.  Dimension 0 is
 * the van der Corput sequence.  Once the 32-bit counter is exhausted the
 * generator falls back to pseudo-random points.
 */
#include <zefra.h>
#include <zefra/random.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "sobol_data.h"

namespace {

constexpr unsigned kBits = 32;                       // direction numbers per dimension
constexpr unsigned kMaxDims = kSobolTableDims + 1;   // 1111
constexpr std::uint32_t kExhausted = 0xffffffffU;    // n at which the counter runs out

unsigned polynomial_degree(std::uint32_t poly)
{
    unsigned d = 0;
    while (poly >>= 1)
        ++d;
    return d;
}

// Position of the lowest zero bit of n (n must not be all ones).
unsigned lowest_zero_bit(std::uint32_t n)
{
    unsigned c = 0;
    while (n & 1U) {
        n >>= 1;
        ++c;
    }
    return c;
}

// Direction numbers of dimension i >= 1: the tabulated initial values, then the
// recurrence of its primitive polynomial.
void fill_direction_numbers(zefra_sobol s, unsigned i)
{
    const std::uint32_t a = sobol_a[i - 1];
    const unsigned d = polynomial_degree(a);
    for (unsigned j = 0; j < d; ++j)
        s->m[j][i] = sobol_minit[j][i - 1];
    for (unsigned j = d; j < kBits; ++j) {
        std::uint32_t v = s->m[j - d][i];
        for (unsigned k = 0; k < d; ++k)
            if ((a >> k) & 1U)
                v ^= s->m[j - d + k][i] << (d - k);
        s->m[j][i] = v;
    }
}

// Advances the fixed-point state by one point and writes it to x (in (0, 1)).
void advance(zefra_sobol s, double *x)
{
    const unsigned c = lowest_zero_bit(s->n++);
    for (unsigned i = 0; i < s->sdim; ++i) {
        if (s->b[i] >= c) {
            s->x[i] ^= s->m[c][i] << (s->b[i] - c);
        } else {
            s->x[i] = (s->x[i] << (c - s->b[i])) ^ s->m[c][i];
            s->b[i] = c;
        }
        x[i] = std::ldexp(static_cast<double>(s->x[i]), -static_cast<int>(s->b[i] + 1));
    }
}

}  // namespace

extern "C" {

ZEFRA_EXPORT zefra_sobol zefra_sobol_create(unsigned sdim)
{
    if (sdim == 0 || sdim > kMaxDims)
        return nullptr;
    auto s = static_cast<zefra_sobol>(std::malloc(sizeof(struct zefra_sobol_s)));
    if (!s)
        return nullptr;
    s->sdim = sdim;
    s->mdata = static_cast<std::uint32_t *>(std::malloc(sizeof(std::uint32_t) * kBits * sdim));
    s->x = static_cast<std::uint32_t *>(std::calloc(sdim, sizeof(std::uint32_t)));
    s->b = static_cast<unsigned *>(std::calloc(sdim, sizeof(unsigned)));
    if (!s->mdata || !s->x || !s->b) {
        zefra_sobol_destroy(s);
        return nullptr;
    }
    for (unsigned j = 0; j < kBits; ++j) {
        s->m[j] = s->mdata + j * sdim;
        s->m[j][0] = 1;  // van der Corput
    }
    for (unsigned i = 1; i < sdim; ++i)
        fill_direction_numbers(s, i);
    s->n = 0;
    return s;
}

ZEFRA_EXPORT void zefra_sobol_destroy(zefra_sobol s)
{
    if (!s)
        return;
    std::free(s->mdata);
    std::free(s->x);
    std::free(s->b);
    std::free(s);
}

ZEFRA_EXPORT void zefra_sobol_next01(zefra_sobol s, double *x)
{
    if (s->n == kExhausted) {
        for (unsigned i = 0; i < s->sdim; ++i)
            x[i] = zefra_urand(0.0, 1.0);
        return;
    }
    advance(s, x);
}

ZEFRA_EXPORT void zefra_sobol_next(zefra_sobol s, double *x, const double *lb, const double *ub)
{
    zefra_sobol_next01(s, x);
    for (unsigned i = 0; i < s->sdim; ++i)
        x[i] = std::fma(ub[i] - lb[i], x[i], lb[i]);
}

ZEFRA_EXPORT void zefra_sobol_skip(zefra_sobol s, unsigned n, double *x)
{
    if (!s)
        return;
    // Largest power of two below n, at least one; computed without overflow
    // so that n above 2^31 still gives 2^31.
    unsigned k = 1;
    if (n > 1)
        while (k <= (n - 1) / 2)
            k *= 2;
    for (; k > 0 && s->n != kExhausted; --k)
        advance(s, x);
}

}  // extern "C"
