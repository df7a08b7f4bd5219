#pragma once
// The impedance of one tank of the drawn circuit at many angular frequencies: the circuit's
// every evaluation is made of these, and their divisions are most of the time the drawing's
// rounding rules take.
#include <cstddef>

#include "core/ComplMath.h"
#include "fitting/RlcFit.h"

namespace orvalis {

enum class TTankLanes {
    Best,  // four samples at a time where the processor can (AVX), else one
    One,
    Four,  // only where WideTankTermsAvailable()
};

// True when the processor computes four tank impedances at a time (AVX).
bool WideTankTermsAvailable();

// The tank's impedance at angular frequency AOmega: Z = 1 / ((G + jwC) + 1 / (R + jwL)), each
// operation checked and rounded to Single as the complex arithmetic does it.
TComplex TankImpedanceAt(const TTank& ATank, float AOmega);

// AOut[i] = TankImpedanceAt(ATank, AOmega[i]) for i < ACount, the same to the bit however many
// are computed side by side; an arithmetic fault raises as the first faulting sample's would.
void TankImpedances(const TTank& ATank, const float* AOmega, std::size_t ACount, TComplex* AOut,
                    TTankLanes ALanes = TTankLanes::Best);

}  // namespace orvalis
