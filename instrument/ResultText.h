#pragma once
// The texts that describe results, shared by the command-line tool and remote control: the
// fitted circuit and the analysis figures, and the shortest number texts they are made of.
// Numbers always use '.', whatever the process locale.
#include <QString>
#include <optional>
#include <vector>

#include "analysis/Analysis.h"
#include "core/SndTypes0.h"
#include "fitting/RlcFit.h"
#include "fitting/Uncertainty.h"
#include "results/VnaResults.h"

namespace orvalis::report {

// The shortest text that reads back as the same float / double.
QString NumberText(float AValue);
QString NumberText(double AValue);
// The same value as a double whose shortest text is the float's (for JSON).
double ShortestDouble(float AValue);

// One component of the fitted circuit, named and numbered as the circuit drawing labels it.
struct TCircuitElement {
    QString Name;               // "C1", "R2", "L1"
    QString Kind;               // "capacitor", "resistor", "inductor"
    double Value = 0.0;         // F, Ω or H; a parallel resistor is 1/G
    QString Unit;               // "F", "Ω", "H"
    bool SeriesBranch = false;  // in the tank's series R-L branch rather than across the tank
    // Standard uncertainty in the element's unit: 0 when none is known, infinity when the
    // data leave the element free.
    double Uncertainty = 0.0;
    bool Determined() const;  // the uncertainty does not exceed the value
    QString Text() const;     // "C1 = 4.70 nF", "C1 = 4.70 nF ± 12.00 pF"
};
struct TCircuitTank {
    TTank Tank;
    bool ShortCircuit = false;
    bool OpenCircuit = false;
    std::vector<TCircuitElement> Elements;
};
// AUncertainty, when given, holds one entry per tank (fitting/Uncertainty.h).
std::vector<TCircuitTank> DescribeCircuit(const TTankList& ATanks, const TTankUncertaintyList* AUncertainty = nullptr);

// How far the fitted circuit lies from the measurement, over the points the fit uses: those
// of weight > 0 in AWeights (the fitter's), which leaves out opens (saturated impedances).
// Without weights of the measurement's length, every point that is not an open counts.
struct TFitError {
    std::size_t Points = 0;  // the points measured
    std::size_t Used = 0;    // the points the figure counts
    std::size_t Opens = 0;   // the measured opens (never used)
    // Root of the mean squared distance between fitted and measured impedance over the used
    // points, in ohms; none when no point is used or the circuit is an open there (an open
    // has no finite distance to anything measured).
    std::optional<double> RmsOhm;
    QString Text() const;  // "RMS error: ... over ... points", one line
};
// AFitted must have the length of AMeasured.
TFitError FitError(const TScanArray& AMeasured, const TScanArray& AFitted, const TSingleArray& AWeights);

// The results hold a fitted circuit for their corrected data.
bool HasCircuitFit(const TVnaResults& ARes);
// The fit of the results (after ComputeReflectionParams) as text lines.
QString CircuitText(const TVnaResults& ARes);

// The analysis figures as text lines; AName names the measurement in the first line.
QString AnalysisText(const TAnalysis& AAnalysis, const QString& AName);

}  // namespace orvalis::report
