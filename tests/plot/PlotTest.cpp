#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "plot/Plot.h"
#include "support/SupportTempDir.h"

namespace orvalis {
namespace {

// A curve with the given values at 1, 2, 3 ... MHz.
TPlotArray Curve(std::initializer_list<float> AValues)
{
    TPlotArray a;
    float f = 1e6f;
    for (float v : AValues) {
        a.push_back({f, v});
        f += 1e6f;
    }
    return a;
}

TEST(PlotPrefix, TableAndFactors)
{
    const char* names[] = {"f", "p", "n", "\u00b5", "m", "", "k", "M", "G", "T"};
    for (int p = 0; p < UnitsPrefixCount; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(PrefixNames[p], names[p]);
        EXPECT_EQ(PrefixFactor(TUnitsPrefix(p)), static_cast<float>(std::pow(10.0L, 3 * (p - 5))));
    }
    EXPECT_EQ(PrefixFactor(upNone), 1.0f);
    EXPECT_THROW(PrefixFactor(TUnitsPrefix(10)), std::out_of_range);
}

// Ranges a single curve finds for itself from the catalogue limits and its data; an end the
// data reach lies 5 % of the width beyond them.
TEST(PlotRange, SingleCurveRangesFromCatalogueLimits)
{
    struct Case {
        TVnaParam Pm;
        TPlotArray Data;
        float VMin, VMax;
    };
    const Case cases[] = {
        {vpSwr, Curve({1.2f, 3.0f, 2.0f}), 1.0f, 3.1f},         // bottom pulled down to 1, top from data
        {vpRetLoss, Curve({-20.0f, -2.0f}), -21.0f, 0.0f},      //
        {vpRetLoss, Curve({-3.0f, -1.0f}), -6.0f, 0.0f},        // inside the catalogue range: no margin
        {vpImpedMag, Curve({20.0f, 80.0f}), 0.0f, 84.0f},       //
        {vpTransDelay, Curve({2e-9f, 5e-9f}), 0.0f, 1e-8f},     // group delay reaches 10 ns
        {vpRawDelay, Curve({2e-9f, 5e-9f}), 0.0f, 5.25e-9f},    // raw delay has no fixed top
        {vpImpedArg, Curve({-10.0f, 20.0f}), -180.0f, 180.0f},  // phases span at least -180 .. 180
        {vpRefArg, Curve({-180.00002f, 3.0f}), -198.000021f, 180.0f},
        {vpRawMag, Curve({-150.0f, 3.0f}), -157.65f, 10.65f},
        {vpSwr, TPlotArray{}, 1.0f, 1.0f},  // no data and no fixed top: an empty range, not an inverted one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ParamInfo[c.Pm].ParamLabel);
        TPlots plots;
        const TPlot& p = plots.Add(c.Pm, c.Data);
        EXPECT_FLOAT_EQ(p.VMin, c.VMin);
        EXPECT_FLOAT_EQ(p.VMax, c.VMax);
    }
}

// A constant or an extreme is drawn inside the frame, never on it: the end it reaches is moved
// out, the end it does not reach stays on the catalogue limit.
TEST(PlotRange, ExtremesAndConstantsLieInsideTheRange)
{
    struct Case {
        const char* What;
        TVnaParam Pm;
        TPlotArray Data;
        float VMin, VMax;
    };
    const Case cases[] = {
        {"0 dB thru", vpTransGain, Curve({0.0f, 0.0f, 0.0f}), -6.0f, 0.3f},
        {"-6.02 dB pad", vpTransGain, Curve({-6.02f, -6.02f}), -6.321f, 0.0f},
        {"50 ohm load", vpImpedMag, Curve({50.0f, 50.0f}), 0.0f, 52.5f},
        {"short", vpImpedMag, Curve({0.0f, 0.0f}), -0.05f, 1.0f},  // on the catalogue limit 0 .. 1
        {"on nice numbers", vpTransGain, Curve({-20.0f, -10.0f, 0.0f}), -21.0f, 1.0f},
        {"return loss -40 .. -10 dB", vpRetLoss, Curve({-40.0f, -10.0f}), -42.0f, 0.0f},
        {"negative reactance", vpImpedIm, Curve({-300.0f, -100.0f}), -315.05f, 1.0f},
        {"phase at -180", vpImpedArg, Curve({-180.0f, 0.0f}), -198.0f, 180.0f},
        {"picoseconds", vpRawDelay, Curve({1e-12f, 3e-12f}), 0.0f, 3.15e-12f},
        {"SWR of 100 at the cap", vpSwr, Curve({1.5f, SwrCap}), 1.0f, 104.95f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TPlots plots;
        const TPlot& p = plots.Add(c.Pm, c.Data);
        EXPECT_FLOAT_EQ(p.VMin, c.VMin);
        EXPECT_FLOAT_EQ(p.VMax, c.VMax);
        for (const TPlotPoint& pt : c.Data) {
            EXPECT_LT(p.VMin, pt.Value);
            EXPECT_GT(p.VMax, pt.Value);
        }
    }
}

// Ranges the chart cannot lay out are left to it (it widens them around their value); a
// margin would make rounding noise fill the chart. Ends at the limits of Single stay finite.
TEST(PlotRange, NoMarginWhereTheRangeHasNoWidthOrNoRoom)
{
    TPlots plots;
    const TPlot& one = plots.Add(vpSwr, Curve({1.0f, 1.0f}));  // SWR 1 everywhere
    EXPECT_EQ(one.VMin, 1.0f);
    EXPECT_EQ(one.VMax, 1.0f);
    const TPlot& zero = plots.Add(vpRawDelay, Curve({0.0f, 0.0f}));
    EXPECT_EQ(zero.VMin, 0.0f);
    EXPECT_EQ(zero.VMax, 0.0f);
    // Two values a few Single steps apart, far from the catalogue range.
    const TPlot& noise = plots.Add(vpSwr, Curve({1.0f, std::nextafter(1.0f, 2.0f)}));
    EXPECT_EQ(noise.VMin, 1.0f);
    EXPECT_EQ(noise.VMax, std::nextafter(1.0f, 2.0f));
    // A narrow but real range still gets its margin, at least one Single step.
    const TPlot& narrow = plots.Add(vpSwr, Curve({1.0f, 1.0001f}));
    EXPECT_GT(narrow.VMax, 1.0001f);
    const TPlot& huge = plots.Add(vpImpedRe, Curve({-3.4e38f, 3.4e38f}));
    EXPECT_TRUE(std::isfinite(huge.VMin) && std::isfinite(huge.VMax));
    EXPECT_LE(huge.VMin, -3.4e38f);
    EXPECT_GE(huge.VMax, 3.4e38f);
}

TEST(PlotRange, UnitsPrefixFollowsLargestMagnitude)
{
    struct Case {
        float VMin, VMax;
        TUnitsPrefix Prefix;
    };
    const Case cases[] = {
        {0.0f, 0.0f, upFemto},  // log10(1e-20) limited to the table's start
        {20.0f, 80.0f, upNone},  {0.0f, 2500.0f, upKilo},  {0.0f, 1e-8f, upNano}, {0.0f, 999.0f, upNone},
        {0.0f, 2000.0f, upKilo}, {-2000.0f, 5.0f, upKilo}, {0.0f, 0.5f, upMilli}, {0.0f, 1.0f, upNone},
        {0.0f, 2e12f, upTera},   {0.0f, 1e12f, upGiga},  // the Single nearest 1e12 lies just below it
        {0.0f, 1e15f, upTera},                           // never beyond tera
        {0.0f, 3.4e38f, upTera}, {0.0f, 1e-18f, upFemto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.VMin) + " .. " + std::to_string(c.VMax));
        TPlot p;
        p.VMin = c.VMin;
        p.VMax = c.VMax;
        p.FindUnitsPrefix();
        EXPECT_EQ(p.UnitsPrefix, c.Prefix);
    }
}

TEST(PlotModel, AddTakesTitleAndUnitsFromCatalogue)
{
    TPlots plots;
    const TPlotArray data = Curve({0.0f, 2500.0f});
    TPlot& p = plots.Add(vpImpedRe, data);
    EXPECT_EQ(p.Pm, vpImpedRe);
    EXPECT_EQ(p.Title, "Re(Z)");
    EXPECT_EQ(p.UnitsName, "\u03a9");
    EXPECT_EQ(p.UnitsPrefix, upKilo);
    EXPECT_EQ(p.FullUnitsName(), "k\u03a9");
    ASSERT_EQ(p.Data.size(), 2u);
    EXPECT_EQ(p.Data[1].Value, 2500.0f);
    EXPECT_EQ(p.Scale, nullptr);

    TPlot& swr = plots.Add(vpSwr, Curve({1.5f}));
    EXPECT_EQ(swr.FullUnitsName(), "");  // unitless and no prefix
    TPlot& deg = plots.Add(vpRawPhase, Curve({10.0f}));
    EXPECT_EQ(deg.FullUnitsName(), "\u00b0");
    EXPECT_EQ(plots.Count(), 3);
    EXPECT_EQ(&plots[0], &p);  // earlier plots stay in place as the list grows
    EXPECT_THROW(plots[3], std::out_of_range);
    plots.Clear();
    EXPECT_TRUE(plots.Empty());
}

// Builds the model as the chart does: Add each, SynchronizePlots, SetScale in order.
struct Model {
    TPlots Plots;
    TScales Scales;
    void Build(std::initializer_list<std::pair<TVnaParam, TPlotArray>> ACurves)
    {
        for (const auto& [pm, data] : ACurves)
            Plots.Add(pm, data);
        Plots.SynchronizePlots();
        for (int i = 0; i < Plots.Count(); ++i)
            Scales.SetScale(Plots[i]);
    }
};

TEST(PlotSync, FitCurveJoinsMeasuredCurveAndSharesItsAxis)
{
    Model m;
    m.Build({{vpImpedMag, Curve({20.0f, 80.0f})}, {vpFitMag, Curve({10.0f, 3000.0f})}});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m.Plots[i].VMin, 0.0f);
        EXPECT_EQ(m.Plots[i].VMax, 3150.0f);  // the fit's top and its margin
        EXPECT_EQ(m.Plots[i].UnitsPrefix, upKilo);
    }
    ASSERT_EQ(m.Scales.Count(), 1);
    EXPECT_EQ(m.Plots[0].Scale, &m.Scales[0]);
    EXPECT_EQ(m.Plots[1].Scale, &m.Scales[0]);
    EXPECT_EQ(m.Scales[0].FullUnitsName(), "k\u03a9");
    EXPECT_EQ(m.Scales[0].VMax, 3150.0f);
}

TEST(PlotSync, FitAngleJoinsMeasuredAngleOnly)
{
    Model m;
    m.Build({{vpImpedMag, Curve({20.0f, 80.0f})},
             {vpImpedArg, Curve({-10.0f, 10.0f})},
             {vpFitMag, Curve({10.0f, 90.0f})},
             {vpFitArg, Curve({-190.0f, 0.0f})}});
    EXPECT_EQ(m.Plots[1].VMin, -208.5f);  // ∠Z took the fit's wider range
    EXPECT_EQ(m.Plots[0].VMax, 94.5f);    // | Z | took Fit | Z |'s top
    EXPECT_EQ(m.Plots[0].VMin, 0.0f);
    EXPECT_EQ(m.Scales.Count(), 2);  // Ω and °
}

TEST(PlotSync, SameUnitCurvesShareRangeAndAxis)
{
    Model m;
    m.Build({{vpImpedMag, Curve({0.0f, 80.0f})},
             {vpImpedRe, Curve({-10.0f, 60.0f})},
             {vpImpedIm, Curve({-300.0f, 40.0f})}});
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.Plots[i].VMin, -317.0f);  // Im(Z)'s bottom and | Z |'s top, with their margins
        EXPECT_EQ(m.Plots[i].VMax, 84.0f);
        EXPECT_EQ(m.Plots[i].Scale, &m.Scales[0]);
    }
    ASSERT_EQ(m.Scales.Count(), 1);
    EXPECT_EQ(m.Scales[0].FullUnitsName(), "\u03a9");
    EXPECT_EQ(m.Scales[0].VMin, -317.0f);
}

TEST(PlotSync, DifferentPrefixesKeepOwnRangesAndAxes)
{
    Model m;
    m.Build({{vpImpedMag, Curve({0.0f, 80.0f})}, {vpImpedRe, Curve({0.0f, 5000.0f})}});
    EXPECT_EQ(m.Plots[0].VMax, 84.0f);
    EXPECT_EQ(m.Plots[1].VMax, 5250.0f);
    EXPECT_EQ(m.Scales.Count(), 2);
}

TEST(PlotSync, AnglesShareUnitlessCurvesDoNot)
{
    Model m;
    m.Build({{vpImpedArg, Curve({-10.0f, 10.0f})},
             {vpSwr, Curve({1.2f, 3.0f})},
             {vpRefMag, Curve({0.1f, 0.5f})},
             {vpRefArg, Curve({-200.0f, 10.0f})}});
    ASSERT_EQ(m.Scales.Count(), 3);
    EXPECT_EQ(m.Plots[0].Scale, m.Plots[3].Scale);
    EXPECT_NE(m.Plots[1].Scale, m.Plots[2].Scale);
    EXPECT_EQ(m.Plots[0].VMin, -219.0f);
    EXPECT_FLOAT_EQ(m.Plots[1].VMax, 3.1f);  // SWR keeps its own range
    EXPECT_EQ(m.Plots[2].VMax, 1.0f);
}

TEST(PlotScale, CreateFromPlotAndFrequencyScale)
{
    TPlot p;
    p.VMin = -5.0f;
    p.VMax = 1e-8f;
    p.UnitsName = "s";
    p.UnitsPrefix = upNano;
    const TScale s(p);
    EXPECT_EQ(p.Scale, &s);
    EXPECT_EQ(s.VMin, -5.0f);
    EXPECT_EQ(s.VMax, 1e-8f);
    EXPECT_EQ(s.FullUnitsName(), "ns");
    EXPECT_EQ(s.Scale, 0.0f);
    EXPECT_EQ(s.LabelDigits, 0);

    const TScale x = TScale::CreateX();
    EXPECT_EQ(x.VMin, 100000.0f);
    EXPECT_EQ(x.VMax, 60000000.0f);
    EXPECT_EQ(x.UnitsName, "Hz");
    EXPECT_EQ(x.UnitsPrefix, upFemto);
}

TEST(PlotFormat, FormatWithPrefix)
{
    struct Case {
        float X;
        const char* Text;
    };
    const Case cases[] = {
        {1500.0f, "1.50 k"},
        {4.7e-9f, "4.70 n"},
        {0.1f, "100.00 m"},
        {-2200.0f, "-2.20 k"},
        {0.0f, "0.00 "},
        {-0.0f, "0.00 "},
        {2.2e-6f, "2.20 \u00b5"},
        {1.0f, "1.00 "},
        {999.0f, "999.00 "},
        {1e9f, "1.00 G"},
        {1e-15f, "1.00 f"},
        {3.3e14f, "330.00 T"},
        // Outside the table the prefix stops at its ends.
        {1e15f, "1000.00 T"},
        {2e16f, "20000.00 T"},
        {1e-17f, "0.01 f"},
        {-1e-19f, "0.00 f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatWithPrefix(c.X), c.Text) << c.X;
}

TEST(PlotFormat, FixedAndGroupedNumbers)
{
    struct Case {
        double X;
        int Digits;
        const char* Fixed;
        const char* Grouped;
    };
    const Case cases[] = {
        {1234.5, 2, "1234.50", "1,234.50"},
        {-1234567.891, 2, "-1234567.89", "-1,234,567.89"},
        {999.999, 2, "1000.00", "1,000.00"},
        {100.0, 3, "100.000", "100.000"},
        {123456.0, 0, "123456", "123,456"},
        {-0.001, 2, "0.00", "0.00"},
        {0.0, 2, "0.00", "0.00"},
        {-12.5, 1, "-12.5", "-12.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFixed(c.X, c.Digits), c.Fixed) << c.X;
        EXPECT_EQ(FormatFixedGrouped(c.X, c.Digits), c.Grouped) << c.X;
    }
}

TEST(PlotFormat, IgnoresProcessLocale)
{
    test::CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(FormatWithPrefix(1500.0f), "1.50 k");
    EXPECT_EQ(FormatFixedGrouped(1234.5, 2), "1,234.50");
}

}  // namespace
}  // namespace orvalis
