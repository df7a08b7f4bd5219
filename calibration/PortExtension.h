#pragma once
// Port extension: refers corrected reflection measurements to the far end of a fixture or a
// short cable by removing its one-way delay (and, optionally, its loss) from every point.
#include "core/SndTypes0.h"

namespace orvalis {

struct TPortExtension {
    double DelayPs = 0.0;  // one-way delay, ps
    double LossDb = 0.0;   // one-way loss, dB, the same at every frequency
    bool IsNone() const { return DelayPs == 0.0 && LossDb == 0.0; }
};

// Impedances (Ω) of a corrected reflection sweep referred to the end of the extension: each
// point's Γ turned back by 2ωτ and raised by twice the loss. Freq and Variance kept; a
// saturated impedance (an open) stays as it is in magnitude terms of Γ = 1 turned.
TScanArray ApplyPortExtension(const TScanArray& AImpedance, const TPortExtension& AExtension);

// The delay (ps) that makes an open or a short at the end of the extension flat in phase: from
// the least-squares slope of the unwrapped phase of Γ against frequency. AImpedance is a
// corrected reflection sweep of that open or short, in Ω. Raises std::invalid_argument for
// fewer than two points.
double AutoPortDelay(const TScanArray& AImpedance);

}  // namespace orvalis
