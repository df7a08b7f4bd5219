// Averaging of repeated sweeps in complex form.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "vna/SweepAverage.h"

namespace orvalis {
namespace {

TScanArray Sweep(std::vector<TComplex> AValues, float AVariance = 0.0f)
{
    TScanArray a;
    std::int32_t f = 1000000;
    for (TComplex v : AValues)
        a.push_back({f += 1000, v, AVariance});
    return a;
}

TEST(SweepAverage, AveragesInComplexFormAndKeepsFrequencies)
{
    // Opposite phases cancel: the magnitudes' mean would be 1.
    const TScanArray mean =
        AverageSweeps({Sweep({{1, 2}, {0, 1}, {5, 5}}, 4.0f), Sweep({{3, -2}, {0, -1}, {5, 5}}, 2.0f)});
    ASSERT_EQ(mean.size(), 3u);
    EXPECT_EQ(mean[0].Freq, 1001000);
    EXPECT_EQ(mean[2].Freq, 1003000);
    EXPECT_EQ(mean[0].Value, CMake(2, 0));
    EXPECT_EQ(mean[1].Value, CMake(0, 0));
    EXPECT_EQ(mean[2].Value, CMake(5, 5));
    EXPECT_FLOAT_EQ(mean[0].Variance, (4.0f + 2.0f) / 4.0f);  // the variance of a mean of two

    const TScanArray one = Sweep({{0.25f, -0.125f}, {1e-7f, 3e-8f}}, 1e-9f);
    const TScanArray same = AverageSweeps({one});
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(same[i].Value, one[i].Value);
        EXPECT_EQ(same[i].Variance, one[i].Variance);
    }
}

// Noisy sweeps of a known value: the scatter of the averaged points about it is what the
// averaged variance says, and N times smaller than a single sweep's.
TEST(SweepAverage, VarianceIsThatOfTheMean)
{
    constexpr int Points = 4000;
    constexpr double Sigma = 1e-3;  // per component
    const TComplex truth(0.3f, -0.2f);
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0.0, Sigma);
    for (int n : {1, 4, 16}) {
        SCOPED_TRACE(n);
        TSweepAverager averager;
        for (int k = 0; k < n; ++k) {
            TScanArray s = Sweep(std::vector<TComplex>(Points, truth), float(2 * Sigma * Sigma));
            for (TScanPoint& p : s)
                p.Value = CMake(float(p.Value.Re + noise(rng)), float(p.Value.Im + noise(rng)));
            averager.Add(s);
        }
        EXPECT_EQ(averager.Count(), n);
        const TScanArray mean = averager.Result();
        double scatter = 0.0;
        for (const TScanPoint& p : mean)
            scatter += CAbsSqr(CSub(p.Value, truth));
        scatter /= Points;
        const double expected = 2 * Sigma * Sigma / n;
        EXPECT_NEAR(mean[0].Variance, expected, 1e-6 * expected);
        EXPECT_NEAR(scatter / expected, 1.0, 0.1);
    }
}

TEST(SweepAverage, RefusesSweepsThatDoNotMatch)
{
    const TScanArray a = Sweep({{1, 0}, {2, 0}});
    TScanArray shifted = a;
    shifted[1].Freq += 1;
    TSweepAverager averager;
    EXPECT_THROW(averager.Result(), std::logic_error);
    EXPECT_THROW(averager.Add({}), std::invalid_argument);
    averager.Add(a);
    EXPECT_THROW(averager.Add(Sweep({{1, 0}})), std::invalid_argument);
    EXPECT_THROW(averager.Add(shifted), std::invalid_argument);
    // A refused sweep leaves the sum as it was.
    EXPECT_EQ(averager.Count(), 1);
    EXPECT_EQ(averager.Result()[1].Value, CMake(2, 0));
    averager.Clear();
    averager.Add(shifted);
    EXPECT_EQ(averager.Result()[1].Freq, shifted[1].Freq);
    EXPECT_THROW(AverageSweeps({}), std::logic_error);
}

}  // namespace
}  // namespace orvalis
