#pragma once
// What a marker reads: the value of each parameter of the results at one frequency,
// interpolated between the samples around it, in the catalogue's unit without prefix.
#include <vector>

#include "analysis/Analysis.h"
#include "results/VnaResults.h"

namespace orvalis {

// Whether AFreq (Hz) lies inside the frequency range of the results' curves.
bool InsideSweep(const TVnaResults& ARes, double AFreq);

// The value of AParam at AFreq. Curves that come from complex data (impedance, reflection,
// gain and phase, the fit, the raw reading) are computed from the complex value interpolated
// there, so a phase never jumps through a wrap; the delays and the measurement error follow
// their own curve. NoData for a curve that was not computed, OutsideSweep outside its range.
TFigure ParamValueAt(const TVnaResults& ARes, TVnaParam AParam, double AFreq);

struct TMarkerReading {
    TVnaParam Param = vpRawMag;
    TFigure Value;
};

// ParamValueAt for every parameter of AParams, in catalogue order.
std::vector<TMarkerReading> MarkerReadings(const TVnaResults& ARes, TVnaParams AParams, double AFreq);

}  // namespace orvalis
