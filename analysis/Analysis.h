#pragma once
// The figures users write down from a measurement: resonances, the SWR minimum and its
// bandwidths for a one-port; the passband gain and the -3 dB and -6 dB points for a two-port.
// Every figure is interpolated between samples, and a figure that the sweep does not hold
// says why instead of carrying a made-up number.
#include <array>
#include <string>
#include <vector>

#include "analysis/Interpolate.h"
#include "core/SndTypes0.h"
#include "fitting/RlcFit.h"
#include "results/VnaResults.h"

namespace orvalis {

// Why a figure has no value.
enum class TMissing {
    None,          // the figure exists
    NoData,        // nothing measured that it could come from
    OutsideSweep,  // the frequency asked for is not inside the sweep
    NoCrossing,    // the curve never crosses the level inside the sweep
    BandStart,     // the curve stays inside the band down to the sweep's start
    BandStop,      // the curve stays inside the band up to the sweep's stop
    NotReached,    // the curve never comes down to the level (e.g. SWR always above 2)
    NoCircuit,     // no fitted circuit, or the circuit has no such resonance nearby
    NoLoss,        // the resistance at resonance is not positive: Q is not defined
};

// A short English phrase for a missing figure ("band edge reached: the sweep starts inside the band").
std::string MissingText(TMissing AWhy);

// A number that may be missing.
struct TFigure {
    double Value = 0.0;  // SI units (Hz, Ω, dB); 0 when missing
    TMissing Missing = TMissing::NoData;

    bool Exists() const { return Missing == TMissing::None; }
    static TFigure Of(double AValue) { return {AValue, TMissing::None}; }
    static TFigure Absent(TMissing AWhy) { return {0.0, AWhy}; }
};

// The reference impedance of SWR and return loss, as the results use it.
inline constexpr double AnalysisZ0 = 50.0;
// The SWR levels whose bandwidths are reported, in this order.
inline constexpr std::array<double, 3> SwrLimits = {1.5, 2.0, 3.0};

// --- one-port ---

// Series: the reactance rises through zero (|Z| near a minimum). Parallel: it falls through
// zero (|Z| near a maximum).
enum class TResonanceKind { Series, Parallel };

struct TResonance {
    double Freq = 0.0;  // Hz
    TResonanceKind Kind = TResonanceKind::Series;
    double AbsZ = 0.0;  // |Z| at Freq, Ω
    // Q = f/(2R)·dX/df for a series resonance, f/(2G)·dB/df for a parallel one (B the
    // susceptance), from the measured curve and from the fitted circuit's resonance nearby.
    TFigure QSlope;
    TFigure QFit;
    TFigure FitFreq;  // the fitted circuit's own resonance frequency, Hz
};

// The band where SWR <= Limit around one minimum.
struct TSwrBand {
    double Limit = 0.0;
    TFigure Low;    // Hz; BandStart when the band reaches the sweep's start
    TFigure High;   // Hz; BandStop when it reaches the sweep's stop
    TFigure Width;  // High - Low, only when both edges exist
};

struct TSwrMinimum {
    double Freq = 0.0;  // Hz
    double Swr = 0.0;
    std::array<TSwrBand, SwrLimits.size()> Bands;  // in the order of SwrLimits
};

struct TOnePortAnalysis {
    // In frequency order: where X changes sign between samples that stand clear of the
    // measurement's noise (a resistor's noise crossings are none); empty when it never does.
    std::vector<TResonance> Resonances;
    TFigure MinSwr;                      // the lowest SWR of the sweep
    TFigure MinSwrFreq;                  // Hz
    // One entry per band where SWR <= the largest limit (its lowest point); when no sample
    // comes down that far, the sweep's minimum alone, its bands NotReached unless the curve
    // dips below a limit between two samples.
    std::vector<TSwrMinimum> Minima;
};

// AZ: impedances in Ω (the results' corrected reflection data). ATanks: the fitted circuit for
// the fitted Q, or nullptr / empty for none. Raises std::invalid_argument for fewer than 2
// points or frequencies that do not increase; EMathError for a point with no finite value.
TOnePortAnalysis AnalyseOnePort(const TScanArray& AZ, const TTankList* ATanks);

// --- two-port ---

struct TTwoPortAnalysis {
    TFigure PassbandGain;  // dB: the highest gain of the sweep
    TFigure PassbandFreq;  // Hz, where it is
    // The gain falls to PassbandGain - 3 dB (- 6 dB) below and above the passband frequency:
    // the nearest crossing on each side; BandStart / BandStop when the gain stays above it.
    TFigure Low3dB, High3dB;
    TFigure Low6dB, High6dB;
};

// AS21: transmission ratios (the results' corrected transmission data). Raises as AnalyseOnePort.
TTwoPortAnalysis AnalyseTwoPort(const TScanArray& AS21);

// The gain in dB at AFreq, interpolated; OutsideSweep outside the sweep. Raises as AnalyseOnePort.
TFigure GainAt(const TScanArray& AS21, double AFreq);

// --- a whole measurement ---

struct TAnalysis {
    bool OnePort = true;  // which of the two parts below holds the figures
    std::size_t Points = 0;
    double Start = 0.0;  // Hz
    double Stop = 0.0;   // Hz
    TOnePortAnalysis Reflection;
    TTwoPortAnalysis Transmission;
};

// The figures of the results' corrected data: one-port when reflection curves were computed
// (with the fitted circuit, if any), two-port when transmission curves were. Raises
// std::invalid_argument when there is neither, or for the reasons of AnalyseOnePort.
TAnalysis Analyse(const TVnaResults& ARes);

// The one-port figures of the impedance sweep AImpedance with its fit AFit (made on that sweep;
// its circuit is used when it has one), as Analyse gives them, without the curves: for a
// long sweep read from a file. Raises as Analyse does.
TAnalysis AnalyseImpedances(const TScanArray& AImpedance, const TRlcFitter& AFit);

// The impedance of a fitted circuit (tanks in series) at AFreq Hz, in double precision.
TComplexD CircuitImpedance(const TTankList& ATanks, double AFreq);

}  // namespace orvalis
