#pragma once
// How well any lossless network can match a load over a band: the Bode-Fano limit of the load
// modelled as a resistance with one capacitor or inductor (in series or in parallel) taken at
// the band's centre, so a proposed network can be judged against what is possible at all.
// And the networks optimised for the best worst-case return loss over a band: L-sections and
// three-element pi and T networks.
#include <array>
#include <complex>
#include <string>
#include <vector>

#include "analysis/Match.h"
#include "core/SndTypes0.h"

namespace orvalis {

enum class TLoadModel { SeriesRC, ParallelRC, SeriesRL, ParallelRL, SeriesRLC, ParallelRLC };
std::string LoadModelText(TLoadModel AModel);  // "series RC", ...

struct TBodeFano {
    TLoadModel Model = TLoadModel::SeriesRC;
    double R = 0.0;         // Ω
    double Reactive = 0.0;  // F for a capacitor, H for an inductor (the L of an RLC)
    double C = 0.0;         // F: the C of an RLC
    // The best constant |Γ| over the band and its return loss; no network does better.
    double MinGammaMag = 0.0;
    double MaxReturnLossDb = 0.0;
};

// The load's model from the impedance AZ (R > 0) at the band's centre AF0 Hz, the one of the
// series and the parallel form that follows the sweep AZ (Ω) best over AF1..AF2 Hz (the series
// one when no point of the sweep lies in the band), and the
// limit over that band. Raises std::invalid_argument for a band that is not AF1 < AF2 within
// 0 < AF1, a centre outside it, or a load without resistance or reactance (no limit: a resistor
// can be matched over any band).
// ACentreSlope, dZ/df at the centre (Ω/Hz), adds the series and parallel RLC whose reactance
// (susceptance) and its slope are the load's there, when both parts come out positive: a load
// near its resonance.
TBodeFano BodeFanoLimit(const TScanArray& AZ, std::complex<double> ACentreZ, double AF0, double AF1, double AF2,
                        std::complex<double> ACentreSlope = {});

// --- networks optimised over a band ---

// L: two parts (one series, one shunt); pi: shunt, series, shunt; T: series, shunt, series.
enum class TMatchTopology { L, Pi, T };
std::string TopologyText(TMatchTopology ATopology);  // "L", "pi", "T"

// The parts of a network in its places, source side first. An L is written as a T (series,
// shunt, series) with one series place empty; an empty series place is a short, an empty shunt
// place an open.
using TThreeParts = std::array<TMatchPart, 3>;
// Whether place AIndex (0..2, source side first) of the topology is across the line.
bool IsShuntPlace(TMatchTopology ATopology, int AIndex);
// An L-section's parts in the places of a pi or T (L: as a T): one place stays empty.
TThreeParts LInPlaces(const TMatchSolution& ASolution, TMatchTopology ATopology);

// The ABCD matrix {A, B, C, D} of the network at AFreq with parts of finite Q.
std::array<std::complex<double>, 4> NetworkAbcd(TMatchTopology ATopology, const TThreeParts& AParts, double AFreq,
                                                const TPartQ& AQ);
// The sweep AZ (Ω, increasing frequency) seen through the network, with the bandwidths around
// ADesignFreq, as MatchedResponse does for an L-section.
TMatchedResponse NetworkResponse(const TScanArray& AZ, TMatchTopology ATopology, const TThreeParts& AParts,
                                 double ADesignFreq, const TPartQ& AQ);

struct TBandNetwork {
    TMatchTopology Topology = TMatchTopology::Pi;
    TThreeParts Parts{};
    double WorstReturnLossDb = 0.0;  // the lowest return loss over the band's points, finite Q
    TThreeParts E12{}, E24{};        // the nearest standard parts
    double E12WorstReturnLossDb = 0.0;
    double E24WorstReturnLossDb = 0.0;
};

struct TBandMatch {
    double F1 = 0.0, F2 = 0.0, Centre = 0.0;  // Hz
    std::complex<double> CentreLoad;
    // Solutions: networks below. The others: the centre's load cannot be matched, none.
    TMatchVerdict Verdict = TMatchVerdict::Solutions;
    // The best L-section over the band (the L-sections at the centre and each of them optimised
    // over the band), in the places of the topology asked for: what the networks start from.
    TBandNetwork BestL;
    // Distinct networks, the best first; the first is never worse than BestL.
    std::vector<TBandNetwork> Networks;
};

// The networks of ATopology that give the highest worst-case return loss over AF1..AF2 for the
// load AZ (Ω per point, increasing frequency: the measurement or a fitted circuit's impedance),
// with parts of finite Q. ACentreLoad is the load at AF0, the centre the L-sections are
// designed at. The band is judged on the points of AZ inside it (on ACentreLoad alone when
// none lies there). Raises std::invalid_argument for a band that is not 0 < AF1 < AF2 around AF0.
TBandMatch MatchOverBand(const TScanArray& AZ, std::complex<double> ACentreLoad, double AF0, double AF1, double AF2,
                         TMatchTopology ATopology, const TPartQ& AQ = {});

}  // namespace orvalis
