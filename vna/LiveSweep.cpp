/*
 * Keeps the last Count() complete sweeps in a deque and averages them from scratch through
 * TSweepAverager on each Add. A sweep with a different frequency list empties the deque first, so
 * an average never mixes plans. GrowingTrace lays the running sweep's measured points over the
 * previous sweep when both share frequencies.
 */
#include "vna/LiveSweep.h"

#include <algorithm>
#include <stdexcept>

#include "vna/SweepAverage.h"

namespace orvalis {

namespace {

// Equal when both have the same point count and each pair of points shares its frequency; values
// are not compared.
bool SameFrequencies(const TScanArray& A, const TScanArray& B)
{
    return A.size() == B.size() &&
           std::equal(A.begin(), A.end(), B.begin(),
                      [](const TScanPoint& a, const TScanPoint& b) { return a.Freq == b.Freq; });
}

}  // namespace

void TMovingSweepAverage::SetCount(int ACount)
{
    // Shrinking drops the oldest sweeps at once: with 8 held and a new count of 3, the newest 3
    // remain.
    FCount = std::clamp(ACount, MinAverageCount, MaxAverageCount);
    while (static_cast<int>(FSweeps.size()) > FCount)
        FSweeps.pop_front();
}

TScanArray TMovingSweepAverage::Add(const TScanArray& ASweep)
{
    if (ASweep.empty())
        throw std::invalid_argument("cannot average an empty sweep");
    // Every held sweep has the same frequencies, so comparing with the newest one is enough.
    if (!FSweeps.empty() && !SameFrequencies(FSweeps.back(), ASweep))
        FSweeps.clear();
    FSweeps.push_back(ASweep);
    while (static_cast<int>(FSweeps.size()) > FCount)
        FSweeps.pop_front();
    // A lone sweep comes back as given, with its own variance.
    if (FSweeps.size() == 1)
        return ASweep;
    // A fresh sum every time: a running sum that subtracts the oldest sweep would drift in
    // single precision over a long run.
    TSweepAverager averager;
    for (const TScanArray& s : FSweeps)
        averager.Add(s);
    return averager.Result();
}

TScanArray GrowingTrace(const TScanArray& APrevious, const TScanArray& ARunning, std::size_t ADone)
{
    // A done count past the end is capped: 7 on a 5-point sweep copies 5.
    const std::size_t done = std::min(ADone, ARunning.size());
    if (SameFrequencies(APrevious, ARunning)) {
        TScanArray trace = APrevious;
        std::copy(ARunning.begin(), ARunning.begin() + static_cast<std::ptrdiff_t>(done), trace.begin());
        return trace;
    }
    return TScanArray(ARunning.begin(), ARunning.begin() + static_cast<std::ptrdiff_t>(done));
}

}  // namespace orvalis
