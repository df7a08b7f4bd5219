#pragma once
// How well any lossless network can match a load over a band: the Bode-Fano limit of the load
// modelled as a resistance with one capacitor or inductor (in series or in parallel) taken at
// the band's centre, so a proposed network can be judged against what is possible at all.
#include <complex>
#include <string>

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

}  // namespace orvalis
