/*
 * Builds EMathError messages from the fault kind, optionally with a place appended, and raises
 * them through RaiseMathError. AllFinite checks a float array for NaN or infinity four lanes at a
 * time, then finishes the remainder one value at a time.
 */
#include "core/Arith.h"

#include <emmintrin.h>
#include <xmmintrin.h>

namespace orvalis {

namespace {
const char* FaultText(TMathFault AFault)
{
    switch (AFault) {
        case TMathFault::mfInvalidOp:
            return "Invalid floating point operation";
        case TMathFault::mfZeroDivide:
            return "Floating point division by zero";
        case TMathFault::mfOverflow:
            return "Floating point overflow";
    }
    // Reached only for a value outside the three enumerators.
    return "Floating point error";
}
}  // namespace

EMathError::EMathError(TMathFault AFault) : std::runtime_error(FaultText(AFault)), FFault(AFault) {}

EMathError::EMathError(TMathFault AFault, const std::string& AWhere)
    : std::runtime_error(std::string(FaultText(AFault)) + " in " + AWhere), FFault(AFault)
{
}

void RaiseMathError(TMathFault AFault)
{
    throw EMathError(AFault);
}

bool AllFinite(const float* AValues, std::size_t ACount)
{
    // x - x is 0 exactly for a finite x, NaN otherwise.
    __m128 finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
    std::size_t j = 0;
    for (; j + 4 <= ACount; j += 4) {
        const __m128 v = _mm_loadu_ps(AValues + j);
        finite = _mm_and_ps(finite, _mm_cmpeq_ps(_mm_sub_ps(v, v), _mm_setzero_ps()));
    }
    // Each lane stays all-ones only while every vector it saw was finite, and 0xF needs all four
    // lanes. Below 4 values the loop never runs and the initial mask passes, so the scalar tail
    // decides.
    bool ok = _mm_movemask_ps(finite) == 0xF;
    for (; j < ACount; ++j)
        ok &= std::isfinite(AValues[j]);
    return ok;
}

}  // namespace orvalis
