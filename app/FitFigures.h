#pragma once
// The figures shown beside the fit order: how far the fitted circuit lies from the measurement.
#include <QString>
#include <optional>

#include "core/SndTypes0.h"
#include "plot/CircuitText.h"

namespace orvalis {

// The fit's error against the measurement at the frequencies both have.
struct TFitError {
    double Rms = 0.0;       // RMS of |Zfit - Zmeasured|, ohms
    double Relative = 0.0;  // Rms over the RMS of |Zmeasured| (0 when that is 0)
};

// Nothing when there is no fit or no frequency in common.
std::optional<TFitError> FitError(const TScanArray& AMeasured, const TScanArray& AFitted);

// "RMS error 1.23 Ω (0.8 %)", or "No fit".
QString FitErrorText(const std::optional<TFitError>& AError);

// The Order line of a fit summed up by SummariseFit: its one RMS error, over the band the circuit
// was fitted to, as the drawing's note and Copy give it; "Open circuit, RMS error: none" for an
// open; "No fit" without a circuit.
QString FitErrorText(const TCircuitSummary& ASummary, bool AHasCircuit);

}  // namespace orvalis
