#include "fitting/TankTerms.h"

#include <immintrin.h>

#include <stdexcept>

namespace orvalis {

namespace {

// Rounds each lane to Single and back, as ToSingle does (without its check).
__attribute__((target("avx"))) inline __m256d Single(__m256d AValue)
{
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(AValue));
}

// A lane mask of lanes whose value is finite.
__attribute__((target("avx"))) inline __m256d Finite(__m256d AValue)
{
    // x - x is 0 exactly for a finite x, NaN otherwise.
    return _mm256_cmp_pd(_mm256_sub_pd(AValue, AValue), _mm256_setzero_pd(), _CMP_EQ_OQ);
}

// 1 / (ARe + j AIm) by the steps of CDiv(1.0f, B) (Smith's method, the ratio and the denominator
// rounded to Single), four lanes at once; both of its cases are taken by swapping the parts.
// AOk loses every lane where CDiv would raise.
__attribute__((target("avx"))) inline void Reciprocal(__m256d ARe, __m256d AIm, __m256d& AOutRe, __m256d& AOutIm,
                                                      __m256d& AOk)
{
    const __m256d signMask = _mm256_set1_pd(-0.0);
    const __m256d zero = _mm256_setzero_pd();
    // |Re| >= |Im|: p = Re, q = Im; else p = Im, q = Re.
    const __m256d reFirst = _mm256_cmp_pd(_mm256_andnot_pd(signMask, ARe), _mm256_andnot_pd(signMask, AIm), _CMP_GE_OQ);
    const __m256d p = _mm256_blendv_pd(AIm, ARe, reFirst);
    const __m256d q = _mm256_blendv_pd(ARe, AIm, reFirst);
    const __m256d r = Single(_mm256_div_pd(q, p));
    const __m256d d = Single(_mm256_add_pd(p, _mm256_mul_pd(r, q)));
    const __m256d t = Single(_mm256_div_pd(_mm256_set1_pd(1.0), d));
    // Re first: re = t, im = -(r t); else im = -t, re = -(r im) = r t.
    const __m256d rt = Single(_mm256_mul_pd(r, t));
    AOutRe = _mm256_blendv_pd(rt, t, reFirst);
    AOutIm = _mm256_blendv_pd(_mm256_xor_pd(t, signMask), _mm256_xor_pd(rt, signMask), reFirst);
    AOk = _mm256_and_pd(AOk, _mm256_cmp_pd(p, zero, _CMP_NEQ_OQ));
    AOk = _mm256_and_pd(AOk, _mm256_cmp_pd(d, zero, _CMP_NEQ_OQ));
    AOk = _mm256_and_pd(AOk, _mm256_and_pd(Finite(r), _mm256_and_pd(Finite(d), _mm256_and_pd(Finite(t), Finite(rt)))));
}

// Four samples at a time; false when a lane of a group would raise (that group and those after
// it are left to the one-at-a-time steps). AVX has no fused multiply-add, so nothing is
// contracted and every lane takes exactly the scalar steps.
__attribute__((target("avx"))) std::size_t TankImpedancesFour(const TTank& ATank, const float* AOmega,
                                                              std::size_t ACount, TComplex* AOut)
{
    const __m256d c = _mm256_set1_pd(ATank.C), g = _mm256_set1_pd(ATank.G), l = _mm256_set1_pd(ATank.L),
                  rr = _mm256_set1_pd(ATank.R), zero = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 4 <= ACount; i += 4) {
        const __m256d w = _mm256_cvtps_pd(_mm_loadu_ps(AOmega + i));
        __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        // s L = (0 L, w L); R + s L = (R + 0 L, w L).
        const __m256d slRe = Single(_mm256_mul_pd(zero, l)), slIm = Single(_mm256_mul_pd(w, l));
        const __m256d bRe = Single(_mm256_add_pd(rr, slRe));
        ok = _mm256_and_pd(ok, _mm256_and_pd(Finite(slIm), Finite(bRe)));
        __m256d brRe, brIm;
        Reciprocal(bRe, slIm, brRe, brIm, ok);
        // G + s C, plus the branch.
        const __m256d scRe = Single(_mm256_mul_pd(zero, c)), scIm = Single(_mm256_mul_pd(w, c));
        const __m256d yRe = Single(_mm256_add_pd(Single(_mm256_add_pd(g, scRe)), brRe));
        const __m256d yIm = Single(_mm256_add_pd(scIm, brIm));
        ok = _mm256_and_pd(ok, _mm256_and_pd(Finite(scIm), _mm256_and_pd(Finite(yRe), Finite(yIm))));
        __m256d zRe, zIm;
        Reciprocal(yRe, yIm, zRe, zIm, ok);
        if (_mm256_movemask_pd(ok) != 0xF) [[unlikely]]
            return i;
        // Interleaved (re, im) pairs of four samples.
        const __m128 re = _mm256_cvtpd_ps(zRe), im = _mm256_cvtpd_ps(zIm);
        float* out = &AOut[i].Re;
        _mm_storeu_ps(out, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(out + 4, _mm_unpackhi_ps(re, im));
    }
    return i;
}

}  // namespace

bool WideTankTermsAvailable()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

TComplex TankImpedanceAt(const TTank& ATank, float AOmega)
{
    const TComplex s = CMake(0.0f, AOmega);
    const TComplex branch = CDiv(1.0f, CAdd(ATank.R, CMul(s, ATank.L)));
    return CDiv(1.0f, CAdd(CAdd(ATank.G, CMul(s, ATank.C)), branch));
}

void TankImpedances(const TTank& ATank, const float* AOmega, std::size_t ACount, TComplex* AOut, TTankLanes ALanes)
{
    if (ALanes == TTankLanes::Four && !WideTankTermsAvailable())
        throw std::invalid_argument("Tank impedances: this processor has no AVX");
    std::size_t i = 0;
    if (ALanes == TTankLanes::Four || (ALanes == TTankLanes::Best && WideTankTermsAvailable()))
        i = TankImpedancesFour(ATank, AOmega, ACount, AOut);
    for (; i < ACount; ++i)
        AOut[i] = TankImpedanceAt(ATank, AOmega[i]);
}

}  // namespace orvalis
