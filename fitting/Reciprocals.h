#pragma once
// 1/(s - a) for one s and many points a: the basis of the fit and its model are made of these,
// and their divisions are most of the time either takes.
#include <cstddef>

namespace orvalis {

enum class TReciprocalLanes {
    Best,  // four at a time where the processor can, else two
    Two,
    Four,  // only where WideReciprocalsAvailable()
};

// True when the processor computes four reciprocals at a time (AVX).
bool WideReciprocalsAvailable();

// ARecRe[m] + i ARecIm[m] = 1/(s - (ARe[m] + i AIm[m])) for m < APoints (a multiple of 4),
// each computed in double as (x - i y)/(x^2 + y^2) with x + i y = s - a: the same bits however
// many are computed side by side. True when s is one of the points (a division by zero; the
// values at that point are then not numbers).
bool Reciprocals(double ASRe, double ASIm, const double* ARe, const double* AIm, std::size_t APoints, double* ARecRe,
                 double* ARecIm, TReciprocalLanes ALanes = TReciprocalLanes::Best);

}  // namespace orvalis
