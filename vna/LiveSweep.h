#pragma once
// Live measuring: the same sweep over and over until stopped. Two pieces without widgets: the
// moving average over the last N complete sweeps (each sweep is shown as soon as it is
// complete, averaged with the ones before it), and the trace shown while a sweep runs, which
// grows from the start as points arrive over what the sweep before measured.
#include <cstddef>
#include <deque>

#include "core/SndTypes0.h"

namespace orvalis {

class TMovingSweepAverage {
public:
    // 1 to 16 sweeps (clamped); a smaller count drops the oldest sweeps at once.
    void SetCount(int ACount);
    int Count() const { return FCount; }
    // Adds a complete sweep and returns the mean of the last Count() sweeps, complex point by
    // point, variance that of the mean. A sweep whose frequencies differ from those held
    // starts the average afresh. Raises std::invalid_argument for an empty sweep.
    TScanArray Add(const TScanArray& ASweep);
    int Held() const { return static_cast<int>(FSweeps.size()); }
    void Clear() { FSweeps.clear(); }

private:
    int FCount = 1;
    std::deque<TScanArray> FSweeps;  // oldest first
};

// The trace of a running sweep: its first ADone points, then the points of APrevious beyond them
// when APrevious has the running sweep's frequencies (the sweep before of the same plan), else
// the measured points alone. ADone is clamped to the running sweep's size.
TScanArray GrowingTrace(const TScanArray& APrevious, const TScanArray& ARunning, std::size_t ADone);

}  // namespace orvalis
