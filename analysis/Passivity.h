#pragma once
// Whether a reflection measurement can come from a passive one-port: such a device never shows a
// negative resistance. Many points clearly below zero mean a two-port device measured in
// reflection mode, a calibration that no longer fits the set-up, or an active device.
#include "core/SndTypes0.h"

namespace orvalis {

// A point counts as clearly negative where |Γ| (against 50 Ω) exceeds 1 by more than
// ReflectionNoiseMargin. The noise lies in the reflection coefficient, not in ohms: near an open a
// tiny |Γ| above 1 is a large negative resistance, and a good calibration leaves many of them.
inline constexpr double ReflectionNoiseMargin = 0.05;
// The measurement is doubtful when at least this fraction of its points is clearly negative.
inline constexpr double NonPassiveFraction = 0.1;

// The fraction (0..1) of the impedances that are clearly negative; 0 for an empty sweep.
double NegativeResistanceFraction(const TScanArray& AImpedance);
bool LooksNonPassive(const TScanArray& AImpedance);

}  // namespace orvalis
