#pragma once
// The fitted circuit as text: every element named as the circuit drawing labels it, with its
// value and, where known, its standard uncertainty; the order, the band and the RMS error.
// What the window's Copy puts on the clipboard and its circuit panel shows as a tooltip.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fitting/FitBand.h"
#include "fitting/RlcFit.h"
#include "fitting/Uncertainty.h"

namespace orvalis {

// One drawn element. Value and Uncertainty in the element's unit (a parallel resistor is
// 1/G); Uncertainty 0 when none is known, infinity when the data leave it free.
struct TCircuitPart {
    std::string Name;  // "C1", "R2", "L1", numbered per kind in drawing order
    std::string Kind;  // "capacitor", "resistor", "inductor"
    std::string Unit;  // "F", "Ω", "H"
    double Value = 0.0;
    double Uncertainty = 0.0;
    bool SeriesBranch = false;  // in the tank's series R-L branch
    std::size_t Tank = 0;       // index of its tank
    bool Determined() const { return Uncertainty == 0.0 || IsDetermined(Value, Uncertainty); }
};

// The elements of ATanks in drawing order; a single short or open tank is one resistor of 0
// or InfiniteValue ohms. AUncertainty, when given, must have one entry per tank.
std::vector<TCircuitPart> CircuitParts(const TTankList& ATanks, const TTankUncertaintyList* AUncertainty = nullptr);

// "4.70 nF", "0 Ω", "∞ Ω".
std::string PartValueText(double AValue, const std::string& AUnit);
// A value beside its uncertainty: the uncertainty with two significant digits and the value
// with the digits it supports, both in one prefix ("1501 Ω" and "± 28 Ω", "120.13 pF" and
// "± 0.20 pF"). Without an uncertainty (0) the value as PartValueText gives it and no
// uncertainty text; an infinite one is "± ? F"; one above the value leaves the value with
// three digits, as nothing better is known of it.
struct TValueText {
    std::string Value;
    std::string Uncertainty;  // "± 28 Ω", or empty
};
TValueText ValueWithUncertainty(double AValue, double AUncertainty, const std::string& AUnit);
// The uncertainty part of ValueWithUncertainty for the value AValue.
std::string PartUncertaintyText(double AValue, double AUncertainty, const std::string& AUnit);
// "C1 = 4.700 nF ± 0.012 nF", with " (not determined by the data)" where the uncertainty
// exceeds the value.
std::string PartText(const TCircuitPart& APart);

struct TCircuitSummary {
    int Order = 0;
    TFitBand Band;
    std::optional<double> RmsOhm;  // over the band's points
    std::size_t RmsPoints = 0;
    double MeasuredRmsOhm = 0.0;  // RMS of |Z| measured over the same points
    bool OpenCircuit = false;     // the circuit is an open: no distance in ohms to anything
};

// The summary of AFitter's last fit over ABand: the RMS distance between circuit and
// measurement over the samples the fit used (weight > 0), as orvalis-cli fit reports it.
TCircuitSummary SummariseFit(const TRlcFitter& AFitter, const TFitBand& ABand);

// The whole circuit, one element per line, grouped by tank, between a head naming the order
// and the band and a closing line with the RMS error.
std::string CircuitCopyText(const TTankList& ATanks, const TTankUncertaintyList* AUncertainty,
                            const TCircuitSummary& ASummary);

}  // namespace orvalis
