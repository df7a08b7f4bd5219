/*
 * Computes 1/(s - a) for many points a, using vector registers of two or four doubles. A template
 * holds the loop; an AVX-targeted wrapper instantiates it for four lanes, and Reciprocals checks
 * the count and picks the width.
 */
#include "fitting/Reciprocals.h"

#include <cstring>
#include <stdexcept>

namespace orvalis {

namespace {

using TDouble2 = double __attribute__((vector_size(16)));
using TDouble4 = double __attribute__((vector_size(32)));

// Each step handles Lanes points, so APoints must be a multiple of Lanes. The memcpy loads and
// stores need no alignment of the arrays.
template <class TVec>
[[gnu::always_inline]] inline bool ReciprocalsOf(double ASRe, double ASIm, const double* ARe, const double* AIm,
                                                 std::size_t APoints, double* ARecRe, double* ARecIm)
{
    constexpr std::size_t Lanes = sizeof(TVec) / sizeof(double);
    TVec sRe, sIm, zero;
    for (std::size_t l = 0; l < Lanes; ++l) {
        sRe[l] = ASRe;
        sIm[l] = ASIm;
        zero[l] = 0.0;
    }
    bool atPole = false;
    for (std::size_t m = 0; m < APoints; m += Lanes) {
        TVec pr, pi;
        std::memcpy(&pr, ARe + m, sizeof pr);
        std::memcpy(&pi, AIm + m, sizeof pi);
        const TVec xr = sRe - pr, xi = sIm - pi;
        const TVec d = xr * xr + xi * xi;
        // The comparison is per lane and gives a nonzero lane exactly where d is 0. The division
        // still runs for that lane, so its outputs are not numbers.
        const auto hit = d == zero;
        for (std::size_t l = 0; l < Lanes; ++l)
            atPole |= hit[l] != 0;
        // One division per point, then two products: re = x/d and im = -y/d.
        const TVec inv = 1.0 / d;
        const TVec re = xr * inv, im = -xi * inv;
        std::memcpy(ARecRe + m, &re, sizeof re);
        std::memcpy(ARecIm + m, &im, sizeof im);
    }
    return atPole;
}

// The same operations on registers twice as wide (AVX has no fused multiply-add, so nothing
// is contracted): the same results to the bit.
__attribute__((target("avx"))) bool ReciprocalsFour(double ASRe, double ASIm, const double* ARe, const double* AIm,
                                                    std::size_t APoints, double* ARecRe, double* ARecIm)
{
    return ReciprocalsOf<TDouble4>(ASRe, ASIm, ARe, AIm, APoints, ARecRe, ARecIm);
}

}  // namespace

bool WideReciprocalsAvailable()
{
    // The static keeps the processor query to the first call.
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

bool Reciprocals(double ASRe, double ASIm, const double* ARe, const double* AIm, std::size_t APoints, double* ARecRe,
                 double* ARecIm, TReciprocalLanes ALanes)
{
    // A multiple of 4 also suits the two-lane path, so one check covers both widths.
    if (APoints % 4 != 0)
        throw std::invalid_argument("Reciprocals: the number of points must be a multiple of 4");
    // Best falls back to two lanes without AVX; Two never takes four.
    const bool four = ALanes == TReciprocalLanes::Four ||
                      (ALanes == TReciprocalLanes::Best && WideReciprocalsAvailable());
    if (ALanes == TReciprocalLanes::Four && !WideReciprocalsAvailable())
        throw std::invalid_argument("Reciprocals: this processor has no AVX");
    if (four)
        return ReciprocalsFour(ASRe, ASIm, ARe, AIm, APoints, ARecRe, ARecIm);
    return ReciprocalsOf<TDouble2>(ASRe, ASIm, ARe, AIm, APoints, ARecRe, ARecIm);
}

}  // namespace orvalis
