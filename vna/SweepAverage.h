#pragma once
// Averaging of repeated sweeps, point by point in complex form (before any correction), so that
// noise falls by the square root of the count while the phase of every point is kept.
#include <cstddef>
#include <vector>

#include "core/SndTypes0.h"

namespace orvalis {

inline constexpr int MinAverageCount = 1;
inline constexpr int MaxAverageCount = 16;

// Collects sweeps one at a time, so a caller can show progress between them and keeps only one
// running sum. Every sweep must have the first one's frequencies.
class TSweepAverager {
public:
    // Raises std::invalid_argument for an empty sweep or one whose frequencies differ from
    // the first sweep's.
    void Add(const TScanArray& ASweep);
    int Count() const { return FCount; }
    void Clear();
    // The mean of the sweeps added: values averaged in complex form, and as variance the
    // variance of that mean, sum(v_i) / N^2. Raises std::logic_error before the first Add.
    TScanArray Result() const;

private:
    struct TSum {
        std::int64_t Freq = 0;
        double Re = 0.0;
        double Im = 0.0;
        double Variance = 0.0;
    };
    std::vector<TSum> FSum;
    int FCount = 0;
};

// The mean of ASweeps as TSweepAverager gives it; raises as its Add and Result do.
TScanArray AverageSweeps(const std::vector<TScanArray>& ASweeps);

}  // namespace orvalis
