/*
 * Sums sweeps point by point in double precision: real parts, imaginary parts and variances
 * separately. The mean is formed only when Result is asked for, dividing values by N and variances
 * by N². The first sweep fixes the point count and frequencies, and each later one must match it.
 * AverageSweeps runs a whole vector through one averager.
 */
#include "vna/SweepAverage.h"

#include <stdexcept>
#include <string>

#include "core/Arith.h"

namespace orvalis {

void TSweepAverager::Add(const TScanArray& ASweep)
{
    if (ASweep.empty())
        throw std::invalid_argument("cannot average an empty sweep");
    // The first sweep sets the size and frequencies; all sums start at zero.
    if (FCount == 0) {
        FSum.assign(ASweep.size(), {});
        for (std::size_t i = 0; i < ASweep.size(); ++i)
            FSum[i].Freq = ASweep[i].Freq;
    } else {
        // The size is checked before the frequencies so the index loop stays within FSum.
        if (ASweep.size() != FSum.size()) {
            throw std::invalid_argument("cannot average sweeps of " + std::to_string(FSum.size()) + " and " +
                                        std::to_string(ASweep.size()) + " points");
        }
        for (std::size_t i = 0; i < ASweep.size(); ++i) {
            if (ASweep[i].Freq != FSum[i].Freq)
                throw std::invalid_argument("cannot average sweeps of different frequencies");
        }
    }
    // Reached only after all checks pass, so a rejected sweep leaves the sums and the count
    // unchanged.
    for (std::size_t i = 0; i < ASweep.size(); ++i) {
        FSum[i].Re += ASweep[i].Value.Re;
        FSum[i].Im += ASweep[i].Value.Im;
        FSum[i].Variance += ASweep[i].Variance;
    }
    ++FCount;
}

void TSweepAverager::Clear()
{
    FSum.clear();
    FCount = 0;
}

TScanArray TSweepAverager::Result() const
{
    if (FCount == 0)
        throw std::logic_error("no sweep to average");
    // For example, 4 sweeps each with variance 1e-6 give the mean value and a variance of 4e-6 /
    // 16 = 2.5e-7.
    const double n = FCount;
    TScanArray out(FSum.size());
    for (std::size_t i = 0; i < FSum.size(); ++i) {
        out[i].Freq = FSum[i].Freq;
        out[i].Value = CMake(ToSingle(FSum[i].Re / n), ToSingle(FSum[i].Im / n));
        // Independent readings: the variance of their mean is the sum of theirs over N^2.
        out[i].Variance = ToSingle(FSum[i].Variance / (n * n));
    }
    return out;
}

TScanArray AverageSweeps(const std::vector<TScanArray>& ASweeps)
{
    TSweepAverager averager;
    // An empty vector adds nothing, so Result raises std::logic_error.
    for (const TScanArray& s : ASweeps)
        averager.Add(s);
    return averager.Result();
}

}  // namespace orvalis
