#pragma once
// Matching a measured load to 50 Ω with a two-element L-section: every lossless solution at one
// frequency, with its loaded Q and the nearest standard parts, and each solution's matched
// response over the whole sweep with inductors and capacitors of finite Q.
//
// The network sits between the 50 Ω source and the load. "Shunt at load" puts the shunt element
// across the load and the series element towards the source (it matches loads whose
// conductance is at most 1/50 S); "series at load" puts the series element in line with the load
// and the shunt element across the source side (loads whose resistance is at most 50 Ω).
#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "core/SndTypes0.h"

namespace orvalis {

inline constexpr double MatchZ0 = 50.0;

enum class TMatchLayout { ShuntAtLoad, SeriesAtLoad };
enum class TPartKind { None, Inductor, Capacitor };  // None: the place needs no part
enum class TESeries { E12, E24 };

// The Q of real parts: the series resistance is ωL/Q for an inductor, 1/(ωC·Q) for a capacitor;
// 0 or less stands for a lossless part.
struct TPartQ {
    double Inductor = 100.0;
    double Capacitor = 1000.0;
};

struct TMatchPart {
    TPartKind Kind = TPartKind::None;
    double Value = 0.0;  // H or F; 0 for None
};

// The nearest value of the series (log distance) to AValue > 0, any decade.
double NearestStandard(double AValue, TESeries ASeries);

struct TMatchSolution {
    TMatchLayout Layout = TMatchLayout::ShuntAtLoad;
    TMatchPart Series;  // in line between source and load
    TMatchPart Shunt;   // across the line
    double LoadedQ = 0.0;  // the reactance over the resistance at the network's node
    // The lossless design checked with parts of finite Q at the design frequency.
    double ReturnLossDb = 0.0;
    // The nearest standard parts and the return loss they give (with finite Q).
    std::array<TMatchPart, 2> E12{};  // [series, shunt]
    std::array<TMatchPart, 2> E24{};
    double E12ReturnLossDb = 0.0;
    double E24ReturnLossDb = 0.0;
};

enum class TMatchVerdict {
    Solutions,       // one or more networks
    AlreadyMatched,  // the load is 50 Ω: no network is needed
    NoResistance,    // no resistance (a pure reactance, |Γ| within 1e-5 of 1, or R <= 0): nothing to match
    Open,            // the reading is an open
};
std::string MatchVerdictText(TMatchVerdict AVerdict);

struct TLMatch {
    double Freq = 0.0;  // Hz
    std::complex<double> Load;
    TMatchVerdict Verdict = TMatchVerdict::Solutions;
    std::vector<TMatchSolution> Solutions;  // up to four, shunt-at-load ones first
};

// Every L-section that matches ALoad (Ω) at AFreq Hz (> 0) to 50 Ω. A solution that needs only
// one part (the other's value would be zero) is given once, its other place None.
TLMatch MatchL(std::complex<double> ALoad, double AFreq, const TPartQ& AQ = {});

// The ABCD matrix of the network at AFreq: {A, B, C, D}.
std::array<std::complex<double>, 4> MatchAbcd(const TMatchSolution& ASolution, const std::array<TMatchPart, 2>& AParts,
                                              double AFreq, const TPartQ& AQ);
// The impedance seen by the source through the network, and its reflection against 50 Ω.
std::complex<double> MatchedImpedance(const std::array<std::complex<double>, 4>& AAbcd, std::complex<double> ALoad);
// Return loss in dB for |Γ| (a perfect match shows as 200 dB; |Γ| >= 1 as 0 dB).
double ReturnLossDb(double AGammaMag);

struct TMatchedPoint {
    std::int64_t Freq = 0;  // Hz, as the sweep's points (files reach far beyond 2 GHz)
    std::complex<double> Z;  // the load seen through the network, Ω
    double GammaMag = 0.0;
    // The share of the power entering the network that its parts dissipate (0..1); none where
    // the measured load takes no power (a reading with R <= 0) or nothing enters.
    std::optional<double> Lost;
};

struct TMatchedResponse {
    std::vector<TMatchedPoint> Points;
    // Around the design frequency, at SWR 1.5 and 2 (SwrLimits' first two); NotReached when the
    // point nearest the design frequency is above the level.
    std::array<TSwrBand, 2> Bands;
};

// The sweep AZ (impedances, Ω, in increasing frequency) seen through ASolution's parts AParts (design values or the
// standard ones), with finite Q, and its bandwidths around ADesignFreq.
TMatchedResponse MatchedResponse(const TScanArray& AZ, const TMatchSolution& ASolution,
                                 const std::array<TMatchPart, 2>& AParts, double ADesignFreq, const TPartQ& AQ);

// The bandwidths of AResponse's points around ADesignFreq (as MatchedResponse sets them).
void SetMatchedBands(TMatchedResponse& AResponse, double ADesignFreq);

// The part that gives the reactance AX (Ω) in a series place, or the susceptance AB (S) in a
// shunt place, at AOmega (rad/s); None when the value is no part at all.
TMatchPart SeriesPartOf(double AX, double AOmega);
TMatchPart ShuntPartOf(double AB, double AOmega);
// The nearest standard part of the series (None stays None).
TMatchPart StandardPart(const TMatchPart& APart, TESeries ASeries);

// The design values of a solution as the parts array.
inline std::array<TMatchPart, 2> DesignParts(const TMatchSolution& ASolution)
{
    return {ASolution.Series, ASolution.Shunt};
}

}  // namespace orvalis
