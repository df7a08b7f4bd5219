#pragma once
// Fitting only a chosen band of a sweep (an antenna around its resonance, a crystal near its
// series resonance): the circuit is fitted to the points in the band and then evaluated at
// every point of the sweep, so that its curve can be drawn over the whole of it.
#include <cstdint>
#include <string>
#include <vector>

#include "core/SndTypes0.h"
#include "fitting/RlcFit.h"

namespace orvalis {

// A band in Hz, both ends included. The default (0, 0) is no band: the whole sweep.
struct TFitBand {
    std::int64_t From = 0;
    std::int64_t To = 0;

    bool IsSet() const { return From != 0 || To != 0; }
    bool Contains(std::int64_t AFreq) const { return !IsSet() || (AFreq >= From && AFreq <= To); }
    // The band with its ends in order (markers can be placed either way round).
    static TFitBand Between(std::int64_t AFreq1, std::int64_t AFreq2);
    // "10 MHz to 20 MHz", or "the whole sweep" when unset.
    std::string Text() const;
};

// The points of AData in ABand (all of them when it is unset).
TScanArray PointsInBand(const TScanArray& AData, const TFitBand& ABand);

// Fits the points of AData in ABand with AFitter at its Complexity (TRlcFitter::Fit) and
// then widens the fitter's samples to the whole sweep: Ft.Freq, Ft.MeasuredZ and Ft.Weights
// take AData's length with weight 0 outside the band, and FittedZ holds the circuit's
// impedance at every point of AData. Without a band this is AFitter.Fit(AData). Never
// raises; a failure leaves the no-fit state (Tanks and FittedZ empty).
void FitInBand(TRlcFitter& AFitter, const TScanArray& AData, const TFitBand& ABand);

// TRlcFitter::FitBestOrder on the band's points, the chosen order then fitted as FitInBand
// does. Returns the order, or 0 when none fits.
int FitBestOrderInBand(TRlcFitter& AFitter, const TScanArray& AData, const TFitBand& ABand,
                       int AMaxOrder = TRlcFitter::DefaultMaxAutoOrder);

// The impedance of the circuit ATanks at AFreq Hz, computed as the fitter computes FittedZ
// (Single precision, the same operations). Raises EMathError on an arithmetic fault.
TComplex FittedCircuitImpedance(const TTankList& ATanks, double AFreq);

// The circuit's reflection coefficient (against 50 Ω) at each of AFreqs Hz, as a sweep for
// the Touchstone writer. Raises EMathError on an arithmetic fault.
TScanArray CircuitReflection(const TTankList& ATanks, const std::vector<std::int64_t>& AFreqs);

// The frequencies a model is written on: those of AData, or APoints > 1 evenly spaced from
// the band's start to its end (from AData's first to its last point without a band).
std::vector<std::int64_t> ModelFrequencies(const TScanArray& AData, const TFitBand& ABand, int APoints);

}  // namespace orvalis
