// Fitting a chosen band: the circuit describes the band's points and is drawn over the
// whole sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "fitting/FitBand.h"

using namespace orvalis;

namespace {

using cplx = std::complex<double>;

cplx TankZ(const TTank& t, double f)
{
    const cplx s(0.0, 2.0 * std::numbers::pi * f);
    cplx y = double(t.G) + s * double(t.C);
    if (t.L != InfiniteValue && t.R != InfiniteValue)
        y += 1.0 / (double(t.R) + s * double(t.L));
    return 1.0 / y;
}

// Two parallel tanks in series, resonant near 10 MHz and near 40 MHz; 1 to 60 MHz.
const TTankList TwoTanks = {TTank(253e-12f, 1e-3f, 1e-6f, 0.0f), TTank(63.3e-12f, 2e-3f, 0.25e-6f, 0.0f)};

TScanArray Sweep(const TTankList& AChain)
{
    TScanArray data(600);
    for (int i = 0; i < 600; ++i) {
        const int f = 1000000 + i * 100000;
        cplx z = 0.0;
        for (const TTank& t : AChain)
            z += TankZ(t, f);
        data[std::size_t(i)].Freq = f;
        data[std::size_t(i)].Value = TComplex(float(z.real()), float(z.imag()));
    }
    return data;
}

double RelativeRms(const TScanArray& AData, const TScanArray& AFit, const TFitBand& ABand)
{
    double e = 0.0, z = 0.0;
    for (std::size_t i = 0; i < AData.size(); ++i) {
        if (!ABand.Contains(AData[i].Freq))
            continue;
        e += std::norm(cplx(AFit[i].Value.Re - AData[i].Value.Re, AFit[i].Value.Im - AData[i].Value.Im));
        z += std::norm(cplx(AData[i].Value.Re, AData[i].Value.Im));
    }
    return std::sqrt(e / z);
}

}  // namespace

TEST(FitBand, TheCircuitHoldsForTheBandAndIsDrawnOverTheWholeSweep)
{
    const TScanArray data = Sweep(TwoTanks);
    const TFitBand band = TFitBand::Between(15000000, 5000000);  // markers either way round
    EXPECT_EQ(band.From, 5000000);
    EXPECT_EQ(band.Text(), "5 MHz to 15 MHz");
    EXPECT_EQ(TFitBand().Text(), "the whole sweep");
    EXPECT_EQ(TFitBand::Between(1500000, 2250500).Text(), "1.5 MHz to 2.2505 MHz");

    // Order 2 cannot describe both resonances: over the whole sweep it misses, in the band of
    // the first one it holds closely.
    TRlcFitter whole;
    whole.Fit(data);
    TRlcFitter banded;
    FitInBand(banded, data, band);
    ASSERT_EQ(banded.FittedZ.size(), data.size());
    ASSERT_EQ(banded.Ft.Weights.size(), data.size());
    ASSERT_EQ(banded.Ft.MeasuredZ.size(), data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(banded.FittedZ[i].Freq, data[i].Freq);
        EXPECT_EQ(banded.Ft.Weights[i] > 0.0f, band.Contains(data[i].Freq)) << i;
    }
    EXPECT_LT(RelativeRms(data, banded.FittedZ, band), 0.02);
    EXPECT_GT(RelativeRms(data, whole.FittedZ, band), 5.0 * RelativeRms(data, banded.FittedZ, band));
    // The band's tank is the first tank of the device, within a few per cent.
    bool found = false;
    for (const TTank& t : banded.Tanks) {
        if (t.L != InfiniteValue && std::fabs(t.L / 1e-6f - 1.0f) < 0.05f && std::fabs(t.C / 253e-12f - 1.0f) < 0.05f)
            found = true;
    }
    EXPECT_TRUE(found);
    // The order chosen for the band is chosen on the band's points.
    TRlcFitter best;
    const int order = FitBestOrderInBand(best, data, band);
    EXPECT_GE(order, 1);
    EXPECT_EQ(best.Complexity, order);
    EXPECT_EQ(best.FittedZ.size(), data.size());
    EXPECT_LT(RelativeRms(data, best.FittedZ, band), 0.02);
}

TEST(FitBand, NoBandIsTheWholeSweepAndAnEmptyBandNoFit)
{
    const TScanArray data = Sweep(TwoTanks);
    TRlcFitter plain, unset;
    plain.Complexity = unset.Complexity = 4;
    plain.Fit(data);
    FitInBand(unset, data, TFitBand());
    ASSERT_EQ(plain.FittedZ.size(), unset.FittedZ.size());
    for (std::size_t i = 0; i < data.size(); ++i)
        EXPECT_TRUE(CEqual(plain.FittedZ[i].Value, unset.FittedZ[i].Value));

    for (const TFitBand& b : {TFitBand{70000000, 80000000}, TFitBand{5000000, 5000000}}) {
        TRlcFitter f;
        FitInBand(f, data, b);  // no point, or fewer than the order needs
        EXPECT_TRUE(f.FittedZ.empty());
        EXPECT_TRUE(f.Tanks.empty());
        EXPECT_EQ(FitBestOrderInBand(f, data, b), 0);
    }
    EXPECT_EQ(PointsInBand(data, {5000000, 5300000}).size(), 4u);
}
