#pragma once
// A sweep plan: start, stop, number of points and linear or logarithmic spacing, with the
// frequencies it puts its points on and a message when it cannot be swept.
#include <cstdint>
#include <string>
#include <vector>

namespace orvalis {

struct TSweepPlan {
    std::int32_t FreqB = 100000;    // Hz
    std::int32_t FreqE = 60000000;  // Hz
    std::int32_t PointCnt = 600;
    bool Log = false;    // logarithmic spacing: every step the same ratio
    bool Atten = false;  // the board's 20 dB attenuator; a measurement always takes the calibration's
    bool operator==(const TSweepPlan&) const = default;

    // Empty when the plan can be swept, else why not (PlanError's rules; a logarithmic plan
    // also needs its first step to be at least one hertz).
    std::string Error() const;
    // The frequencies of the points; std::invalid_argument with Error() for a plan that cannot
    // be swept. A linear plan places them as the sweep engine always has; a logarithmic one at
    // FreqB (FreqE / FreqB)^(i / (PointCnt - 1)), to the nearest hertz.
    std::vector<std::int32_t> Frequencies() const;
    // "600 points, 100.000 kHz to 60000.000 kHz, linear".
    std::string Text() const;
};

// A frequency in messages about plans and calibrated ranges: in kHz to the hertz, as the plan
// bar shows it ("61000.000 kHz"), so a message reads against the boxes the user typed into.
std::string PlanFreqText(std::int64_t AHz);

}  // namespace orvalis
