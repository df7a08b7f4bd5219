#pragma once
// The fitted circuit as a SPICE netlist: a subcircuit between two terminals holding every
// element of the drawn circuit, named as the drawing names them, with values in SPICE
// notation, headed by comment lines naming the source, the band, the order and the RMS error.
#include <optional>
#include <string>

#include "fitting/FitBand.h"
#include "fitting/RlcFit.h"

namespace orvalis {

struct TSpiceHeader {
    std::string Source;  // the measurement's file name, or what else the circuit was fitted to
    TFitBand Band;
    int Order = 0;
    std::optional<double> RmsOhm;
};

// The subcircuit's name and its two terminals.
inline constexpr const char* SpiceSubcircuitName = "ORVALIS_FIT";

// AValue in SPICE notation with the shortest digits that read back as the same Single:
// 4.7e-9 -> "4.7n", 1e6 -> "1meg", 50 -> "50" (SPICE's "m" is milli, so mega is "meg").
std::string SpiceValue(float AValue);

// The netlist text (lines end in '\n'): ".subckt ORVALIS_FIT T1 T2" ... ".ends". A short
// circuit is a 0 V source, an open circuit a 1e15 Ω resistor (SPICE needs a path at every
// node). Comment text is kept to one line each whatever ASource holds. Raises
// std::invalid_argument for an empty list (no fit).
std::string SpiceNetlist(const TTankList& ATanks, const TSpiceHeader& AHeader);

}  // namespace orvalis
