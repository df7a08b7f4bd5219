#pragma once
// Impedance and reflection coefficient against the one reference every result is given in.
// An open (Γ → 1) has an impedance too large for Single: it saturates to SaturatedImpedance
// with the phase of the exact quotient, so an open stays an open instead of becoming a fault
// (or, worse, a short). Any impedance that large is held at exactly that magnitude, which is
// how later stages recognise it (IsSaturatedImpedance).
#include <complex>

#include "core/ComplMath.h"

namespace orvalis {

inline constexpr float ReferenceImpedance = 50.0f;  // ohms

// The magnitude of a saturated impedance: the largest one kept, below the Single limit by
// enough that Γ, |Z| and Z ± the reference are still computed without overflow.
inline constexpr float SaturatedImpedance = 1.0e38f;

// Finite and |AZ| at or above half SaturatedImpedance: a value to be treated as "larger than
// anything measurable", not as a number to fit or average.
bool IsSaturatedImpedance(TComplex AZ);

// Beyond this magnitude (ohms) an impedance is out of the measurable range of a 50 Ω bridge:
// |1 - Γ| is below 1e-3, where noise and the calibration's residue decide the reading.
inline constexpr float OpenReadingOhms = 1.0e5f;

// A reading that stands for an open: saturated, or beyond OpenReadingOhms with a negative real
// part. The latter is |Γ| just above 1 next to Γ = 1, which noise on an open gives about half of
// the time and no passive device ever does; read as a number it would be a huge negative
// resistance.
bool IsOpenReading(TComplex AZ);

// SaturatedImpedance at the phase APhase (radians).
TComplex SaturatedImpedanceAt(double APhase);

// AZ itself, or SaturatedImpedance at its phase when AZ counts as saturated.
TComplex LimitImpedance(TComplex AZ);

// ANum / ADen computed in double, as an impedance: saturated when the quotient is too large
// (ADen = 0 included, with the phase of ANum). Raises EMathError (invalid operation) for 0/0
// and for a NaN or infinite operand: such a point has no impedance at all.
TComplex ImpedanceQuotient(std::complex<double> ANum, std::complex<double> ADen);

// Z = AReference (1 + Γ) / (1 - Γ), each step rounded to Single in this order; Γ = 1 and
// anything near it saturate.
TComplex ImpedanceFromGamma(TComplex AGamma, float AReference = ReferenceImpedance);

// Γ = (Z - 50) / (Z + 50), each step rounded to Single; a saturated impedance gives exactly 1.
// Z = -50 (no passive device) raises EMathError.
TComplex GammaFromImpedance(TComplex AZ);

}  // namespace orvalis
