/*
 * Checks a sweep plan and turns it into whole-hertz frequencies. Error applies PlanError and, for
 * logarithmic spacing, rejects rounded frequencies that fail to rise. Frequencies throws with that
 * message or returns linear or geometric points.
 */
#include "calibration/SweepPlan.h"

#include <cmath>
#include <stdexcept>

#include "calibration/Calibr.h"
#include "core/NumText.h"

namespace orvalis {

namespace {

std::vector<std::int32_t> LogFrequencies(std::int32_t AFreqB, std::int32_t AFreqE, std::int32_t APointCnt)
{
    const long double ratio = static_cast<long double>(AFreqE) / static_cast<long double>(AFreqB);
    std::vector<std::int32_t> freqs(static_cast<std::size_t>(APointCnt));
    for (std::int32_t i = 0; i < APointCnt; ++i) {
        // With 1000 to 1000000 Hz and 4 points the ratio is 1000 and x = 0, 1/3, 2/3, 1, giving
        // 1000, 10000, 100000 and 1000000 Hz.
        const long double x = static_cast<long double>(i) / static_cast<long double>(APointCnt - 1);
        freqs[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(std::nearbyintl(static_cast<long double>(AFreqB) * std::pow(ratio, x)));
    }
    // Exactly the ends, whatever the rounding of the power did.
    freqs.front() = AFreqB;
    freqs.back() = AFreqE;
    return freqs;
}

}  // namespace

std::string TSweepPlan::Error() const
{
    if (std::string why = PlanError(FreqB, FreqE, PointCnt); !why.empty())
        return why;
    if (Log) {
        const std::vector<std::int32_t> f = LogFrequencies(FreqB, FreqE, PointCnt);
        // Rounding can make neighbours equal when steps fall below one hertz; the points must rise
        // strictly.
        for (std::size_t i = 1; i < f.size(); ++i)
            if (f[i] <= f[i - 1])
                return std::to_string(PointCnt) + " logarithmically spaced points do not fit between " +
                       PlanFreqText(FreqB) + " and " + PlanFreqText(FreqE) +
                       " (the first steps would be below one hertz)";
    }
    return {};
}

std::vector<std::int32_t> TSweepPlan::Frequencies() const
{
    if (const std::string why = Error(); !why.empty())
        throw std::invalid_argument(why);
    return Log ? LogFrequencies(FreqB, FreqE, PointCnt) : PlanFrequencies(FreqB, FreqE, PointCnt);
}

std::string TSweepPlan::Text() const
{
    return std::to_string(PointCnt) + " points, " + PlanFreqText(FreqB) + " to " + PlanFreqText(FreqE) + ", " +
           (Log ? "logarithmic" : "linear");
}

std::string PlanFreqText(std::int64_t AHz)
{
    // 61000000 Hz gives "61000.000 kHz".
    return FormatFixed(static_cast<double>(AHz) / 1e3, 3) + " kHz";
}

}  // namespace orvalis
