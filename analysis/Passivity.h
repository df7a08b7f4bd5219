#pragma once
// Whether a reflection measurement can come from a passive one-port: such a device never shows a
// negative resistance. Many points clearly below zero mean a two-port device measured in
// reflection mode, a calibration that no longer fits the set-up, or an active device.
#include "core/SndTypes0.h"

namespace orvalis {

// A point counts as clearly negative below -(NegativeResistanceFloor + NegativeResistanceShare * |Z|):
// a good calibration leaves small negative readings near a short or an open.
inline constexpr double NegativeResistanceFloor = 0.5;    // ohm
inline constexpr double NegativeResistanceShare = 0.05;   // of |Z|
// The measurement is doubtful when at least this fraction of its points is clearly negative.
inline constexpr double NonPassiveFraction = 0.1;

// The fraction (0..1) of the impedances that are clearly negative; 0 for an empty sweep.
double NegativeResistanceFraction(const TScanArray& AImpedance);
bool LooksNonPassive(const TScanArray& AImpedance);

}  // namespace orvalis
