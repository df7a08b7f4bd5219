#include "core/Impedance.h"

#include <cmath>

namespace orvalis {

namespace {

// Half the saturated magnitude: anything above is saturated, and no rounding of a saturated
// value's parts can bring it below.
constexpr double SaturationThreshold = 0.5 * double(SaturatedImpedance);

bool IsFinite(std::complex<double> A)
{
    return std::isfinite(A.real()) && std::isfinite(A.imag());
}

}  // namespace

bool IsSaturatedImpedance(TComplex AZ)
{
    // An infinity or NaN is a fault, never a saturated value: it must not pass as one.
    // The squares in double: neither overflows for a Single.
    return std::isfinite(AZ.Re) && std::isfinite(AZ.Im) &&
           double(AZ.Re) * AZ.Re + double(AZ.Im) * AZ.Im >= SaturationThreshold * SaturationThreshold;
}

bool IsOpenReading(TComplex AZ)
{
    if (IsSaturatedImpedance(AZ))
        return true;
    const double limit = OpenReadingOhms;
    // An infinity or NaN stays a fault here too.
    return std::isfinite(AZ.Re) && std::isfinite(AZ.Im) && AZ.Re < 0.0f &&
           double(AZ.Re) * AZ.Re + double(AZ.Im) * AZ.Im > limit * limit;
}

TComplex SaturatedImpedanceAt(double APhase)
{
    return TComplex(ToSingle(double(SaturatedImpedance) * std::cos(APhase)),
                    ToSingle(double(SaturatedImpedance) * std::sin(APhase)));
}

TComplex LimitImpedance(TComplex AZ)
{
    if (!IsSaturatedImpedance(AZ))
        return AZ;
    return SaturatedImpedanceAt(std::atan2(double(AZ.Im), double(AZ.Re)));
}

TComplex ImpedanceQuotient(std::complex<double> ANum, std::complex<double> ADen)
{
    if (!IsFinite(ANum) || !IsFinite(ADen) || (ANum == 0.0 && ADen == 0.0))
        RaiseMathError(TMathFault::mfInvalidOp);
    if (ANum == 0.0)
        return TComplex(0.0f, 0.0f);
    // Compared through the logarithms so that neither a tiny denominator nor a huge numerator
    // can overflow the test itself.
    const double numMag = std::abs(ANum);
    const double denMag = std::abs(ADen);
    if (denMag == 0.0 || std::log(numMag) - std::log(denMag) >= std::log(SaturationThreshold))
        return SaturatedImpedanceAt(std::arg(ANum) - (denMag == 0.0 ? 0.0 : std::arg(ADen)));
    const std::complex<double> q = ANum / ADen;
    return TComplex(ToSingle(q.real()), ToSingle(q.imag()));
}

TComplex ImpedanceFromGamma(TComplex AGamma, float AReference)
{
    try {
        return LimitImpedance(CMul(CDiv(CAdd(1.0f, AGamma), CSub(1.0f, AGamma)), AReference));
    } catch (const EMathError&) {
        const std::complex<double> g(AGamma.Re, AGamma.Im);
        return ImpedanceQuotient(double(AReference) * (1.0 + g), 1.0 - g);
    }
}

TComplex GammaFromImpedance(TComplex AZ)
{
    if (IsSaturatedImpedance(AZ))
        return TComplex(1.0f, 0.0f);
    return CDiv(CSub(AZ, ReferenceImpedance), CAdd(AZ, ReferenceImpedance));
}

}  // namespace orvalis
