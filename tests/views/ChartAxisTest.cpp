/*
 * Checks the chart axis helpers against fixed expectations. A table of cases drives
 * ComputeAxisSteps: each row gives a view range, an axis length in pixels and a degree flag, and
 * expects label, tick and small-tick steps, label decimals and a units prefix index. Other tests
 * require EMathError on degenerate input. They also require that WidenRange gives any pair of ends
 * a finite, ordered width that ComputeAxisSteps accepts, and that AxisLabelText prints fixed
 * decimals with no negative zero.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "core/Arith.h"
#include "views/ChartAxis.h"

using namespace orvalis;

namespace {

// One row: the inputs to ComputeAxisSteps, then the values each field of the result must hold.
struct StepCase {
    const char* Name;
    double ViewMin, ViewMax;
    int AxisLen;
    bool Degrees;
    // Compared with EXPECT_FLOAT_EQ, so each must lie within a few float ulps of the computed
    // step.
    float Label, Tick, SmallTick;
    int Digits;
    int Prefix;
};

// Each row exercises one branch: mantissa 1, 2, 5, the round-up past sqrt(50), the degree
// rows at both ends of their table, a negative prefix exponent and the prefix limits.
const StepCase StepCases[] = {
    {"ohms 0..100", 0, 100, 500, false, 10, 5, 1, 0, 5},
    {"megahertz", 1e6, 2e6, 500, false, 1e5f, 5e4f, 1e4f, 1, 7},
    {"mantissa 2", 0, 16, 500, false, 2, 1, 0.2f, 0, 5},
    {"mantissa 5 milli", 0, 0.04, 500, false, 0.005f, 0.005f, 0.001f, 0, 4},
    {"above sqrt 50 rounds up", 0, 64, 500, false, 10, 5, 1, 0, 5},
    {"nanoseconds", 0, 1e-8, 500, false, 1e-9f, 5e-10f, 1e-10f, 0, 2},
    {"decimals below the prefix", 0, 2.5, 500, false, 0.2f, 0.1f, 0.02f, 1, 5},
    {"degrees row 1", 0, 100, 500, true, 15, 5, 1, 0, 5},
    {"fine degrees stay decimal", 0, 96, 500, true, 10, 5, 1, 0, 5},
    {"degrees row 3", -180, 180, 500, true, 45, 15, 5, 0, 5},
    {"degrees row 5", -180, 180, 120, true, 180, 90, 30, 0, 5},
    {"prefix limited to tera", 0, 1e20, 500, false, 1e19f, 5e18f, 1e18f, 0, 9},
    {"prefix limited to femto", 0, 1e-19, 500, false, 1e-20f, 5e-21f, 1e-21f, 5, 0},
    {"two labels at least on a short axis", 0, 10, 50, false, 5, 5, 1, 0, 5},
    // Frequency axes of files from bench instruments, on a chart of a 1366-pixel screen.
    {"a bench sweep to 10 GHz", 1e6, 1e10, 1000, false, 1e9f, 5e8f, 1e8f, 0, 8},
    {"waveguide band in GHz", 75e9, 110e9, 1000, false, 5e9f, 5e9f, 1e9f, 0, 8},
    {"zoomed to 100 kHz at 110 GHz", 110e9 - 1e5, 110e9, 1000, false, 1e4f, 5e3f, 1e3f, 5, 8},
};

TEST(ChartAxis, StepsFollowTheRangeAndTheDegreeTable)
{
    for (const StepCase& c : StepCases) {
        SCOPED_TRACE(c.Name);
        const TAxisSteps s = ComputeAxisSteps(c.ViewMin, c.ViewMax, c.AxisLen, c.Degrees);
        // Scale is axis units per pixel, taken from the inputs: for "ohms 0..100", 100 / 500 =
        // 0.2.
        EXPECT_FLOAT_EQ(s.Scale, float((c.ViewMax - c.ViewMin) / c.AxisLen));
        EXPECT_FLOAT_EQ(s.LabelStep, c.Label);
        EXPECT_FLOAT_EQ(s.TickStep, c.Tick);
        EXPECT_FLOAT_EQ(s.SmallTickStep, c.SmallTick);
        EXPECT_EQ(s.LabelDigits, c.Digits);
        EXPECT_EQ(s.UnitsPrefix, c.Prefix);
    }
}

TEST(ChartAxis, DegenerateInputRaisesInsteadOfDividingByZero)
{
    // Equal ends, a zero-pixel axis, and a minimum above the maximum.
    EXPECT_THROW(ComputeAxisSteps(1, 1, 500, false), EMathError);
    EXPECT_THROW(ComputeAxisSteps(0, 1, 0, false), EMathError);
    EXPECT_THROW(ComputeAxisSteps(2, 1, 500, false), EMathError);
}

TEST(ChartAxis, WidenRangeGivesEveryRangeAWidthThatCanBeLaidOut)
{
    struct Case {
        float Min, Max, WantMin, WantMax;
    } cases[] = {
        {1, 1, 0.9f, 1.1f},       // SWR of 1 everywhere
        {0, 0, -1, 1},            // all zero
        {-50, -50, -55, -45},     // negative constant
        {3, 5, 3, 5},             // a real range stays
        {5, 3, 3, 5},             // reversed ends are put in order
        {1e-40f, 1e-40f, -1, 1},  // a denormal constant cannot be spread by 10 %
    };
    for (const Case& c : cases) {
        // WidenRange changes both ends in place.
        float lo = c.Min, hi = c.Max;
        WidenRange(lo, hi);
        EXPECT_FLOAT_EQ(lo, c.WantMin) << c.Min << " .. " << c.Max;
        EXPECT_FLOAT_EQ(hi, c.WantMax) << c.Min << " .. " << c.Max;
    }
    // Both ends at FLT_MAX cannot be spread upward without overflow, yet the result must still be
    // finite and usable.
    float lo = FLT_MAX, hi = FLT_MAX;
    WidenRange(lo, hi);
    EXPECT_TRUE(std::isfinite(lo) && std::isfinite(hi) && lo < hi);
    EXPECT_NO_THROW(ComputeAxisSteps(lo, hi, 500, false));
}

TEST(ChartAxis, LabelTextHasFixedDecimalsAndNoNegativeZero)
{
    EXPECT_EQ(AxisLabelText(1.1, 1), "1.1");
    EXPECT_EQ(AxisLabelText(-135, 0), "-135");
    EXPECT_EQ(AxisLabelText(12345.678, 2), "12345.68");
    // -0.0001 rounds to zero at two decimals and must print without a minus sign.
    EXPECT_EQ(AxisLabelText(-0.0001, 2), "0.00");
}

}  // namespace
