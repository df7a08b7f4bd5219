#pragma once
// CALCulate:MATCh?: the matching networks of the instrument's reflection data, at marker 1's
// frequency or over the band between markers 1 and 2, computed by the analysis core and
// written as one text in 7-bit ASCII.
#include <optional>
#include <string>

#include "analysis/Match.h"
#include "analysis/MatchBand.h"
#include "core/SndTypes0.h"

namespace orvalis {

// AGamma: reflection coefficients per point. AMarker2, when given and not AMarker1, makes the
// band. Raises EScpiError: -230 without data, -221 for a pi or T without a band, -222 for a
// frequency outside the sweep.
std::string ScpiMatchText(const TScanArray& AGamma, double AMarker1, std::optional<double> AMarker2,
                          TMatchTopology ATopology, const TPartQ& AQ);

}  // namespace orvalis
