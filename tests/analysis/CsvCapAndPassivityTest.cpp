// The CSV mark of a capped SWR, and the test that tells a passive one-port's impedances from
// impossible ones.
#include <gtest/gtest.h>
#include <cmath>
#include <string>

#include "analysis/CurveCsv.h"
#include "analysis/Passivity.h"
#include "results/VnaResults.h"

namespace orvalis {
namespace {

TScanArray Impedances(std::initializer_list<TComplex> AValues)
{
    TScanArray a;
    std::int32_t f = 1000000;
    for (const TComplex& z : AValues) {
        a.push_back(TScanPoint{f, z, 0.0f});
        f += 1000000;
    }
    return a;
}

// The impedances of reflection coefficients |AMag| at angles from 5 to 175 degrees (a delayed
// open or short turning around the chart's rim).
TScanArray AroundTheRim(double AMag, int ACount)
{
    TScanArray a;
    for (int i = 0; i < ACount; ++i) {
        const double t = (5.0 + 170.0 * i / (ACount - 1)) * 3.141592653589793 / 180.0;
        const double gr = AMag * std::cos(t), gi = AMag * std::sin(t);
        const double d = (1.0 - gr) * (1.0 - gr) + gi * gi;
        const double zr = 50.0 * (1.0 - gr * gr - gi * gi) / d, zi = 50.0 * 2.0 * gi / d;
        a.push_back(TScanPoint{1000000 + i, TComplex{float(zr), float(zi)}, 0.0f});
    }
    return a;
}

TEST(CurvesCsvSwr, ACappedSwrIsMarkedAndOthersAreNumbers)
{
    TVnaResults res;
    // 100 ohm: SWR 2; an open: |G| = 1, SWR capped; 5 kOhm: SWR 100 exactly is also at the cap;
    // 1 kOhm: SWR 20.
    res.CorrectedData = Impedances({{100.0f, 0.0f}, {1.0e9f, 0.0f}, {5000.0f, 0.0f}, {1000.0f, 0.0f}});
    res.ComputeReflectionCurves();
    ASSERT_EQ(res.Params[vpSwr].size(), 4u);
    const std::string csv = CurvesCsv(res);
    std::vector<std::string> swr;
    const std::string header = csv.substr(0, csv.find('\n'));
    int column = 0;
    for (std::size_t at = 0, i = 0; (at = header.find(',', at)) != std::string::npos; ++at, ++i)
        if (header.compare(at + 1, 3, "Swr") == 0 && (header.size() == at + 4 || header[at + 4] == ','))
            column = int(i) + 1;
    ASSERT_GT(column, 0) << header;
    std::size_t line = csv.find('\n') + 1;
    while (line < csv.size()) {
        const std::size_t end = csv.find('\n', line);
        std::string row = csv.substr(line, end - line);
        std::size_t start = 0;
        for (int c = 0; c < column; ++c)
            start = row.find(',', start) + 1;
        swr.push_back(row.substr(start, row.find(',', start) - start));
        line = end + 1;
    }
    ASSERT_EQ(swr.size(), 4u);
    EXPECT_EQ(swr[0], "2");
    EXPECT_EQ(swr[1], ">100");
    EXPECT_EQ(swr[2], ">100");
    EXPECT_EQ(swr[3].substr(0, 2), "20");
}

TEST(Passivity, NegativeResistanceBeyondCalibrationNoise)
{
    struct TCase {
        const char* Name;
        TScanArray Data;
        bool NonPassive;
    };
    const TCase cases[] = {
        {"empty", {}, false},
        {"resistors", Impedances({{50.0f, 0.0f}, {10.0f, 5.0f}, {0.0f, 300.0f}}), false},
        // A short and an open read slightly negative after a good calibration.
        {"noise near a short", Impedances({{-0.2f, 0.01f}, {-0.3f, 1.0f}, {0.1f, 2.0f}}), false},
        {"noise near an open", Impedances({{-50.0f, 5000.0f}, {-20.0f, -3000.0f}, {10.0f, 8000.0f}}), false},
        // A two-port swept in reflection mode: about -10 ohm at most points.
        {"two-port", Impedances({{-10.0f, 20.0f}, {-12.0f, -5.0f}, {3.0f, 1.0f}, {-9.0f, 0.0f}}), true},
        // One bad point in ten is enough to say so.
        {"one in ten",
         Impedances({{-10.0f, 0.0f}, {50.0f, 0.0f}, {50.0f, 0.0f}, {50.0f, 0.0f}, {50.0f, 0.0f}, {50.0f, 0.0f},
                     {50.0f, 0.0f}, {50.0f, 0.0f}, {50.0f, 0.0f}, {50.0f, 0.0f}}),
         true},
        // The noise is in the reflection coefficient: a delayed open read 1 % above |Γ| = 1 is
        // tens of ohms negative near the rim's open end, and still passive within the noise.
        {"delayed open, 1 % noise in Γ", AroundTheRim(1.01, 40), false},
        {"|Γ| of 1.2 all round", AroundTheRim(1.2, 40), true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(LooksNonPassive(c.Data), c.NonPassive) << c.Name;
    EXPECT_DOUBLE_EQ(NegativeResistanceFraction(cases[4].Data), 0.75);
}

}  // namespace
}  // namespace orvalis
