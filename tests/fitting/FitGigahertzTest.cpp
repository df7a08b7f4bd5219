// Fits of files from bench instruments far above the board's band: 1 MHz to 10 GHz, and a
// 75-110 GHz waveguide band.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TankImpedance.h"
#include "core/Impedance.h"
#include "fitting/RlcFit.h"
#include "fitting/Uncertainty.h"

using namespace orvalis;

namespace {

using cplx = std::complex<double>;

// AChain measured from AFrom to ATo Hz in ACount points as a bench instrument gives it: Γ with
// noise of ANoise (standard deviation of each part) in Γ, turned back into ohms.
TScanArray Measured(const std::vector<TTank>& AChain, std::int64_t AFrom, std::int64_t ATo, int ACount,
                    double ANoise = 0.0, unsigned ASeed = 1)
{
    std::mt19937 gen(ASeed);
    std::normal_distribution<double> nd(0.0, ANoise > 0.0 ? ANoise : 1.0);
    TScanArray data(static_cast<std::size_t>(ACount));
    for (int i = 0; i < ACount; ++i) {
        const std::int64_t f = AFrom + std::llround(double(ATo - AFrom) * i / (ACount - 1));
        cplx z = 0.0;
        for (const TTank& t : AChain)
            z += test::TankZ(t, double(f));
        cplx g = (z - 50.0) / (z + 50.0);
        if (ANoise > 0.0)
            g += cplx(nd(gen), nd(gen));
        z = 50.0 * (1.0 + g) / (1.0 - g);
        data[std::size_t(i)] = {f, TComplex(float(z.real()), float(z.imag())), 0.0f};
    }
    return data;
}

std::string Describe(const TTankList& AChain)
{
    std::ostringstream s;
    for (const TTank& t : AChain)
        s << "[C " << t.C << " G " << t.G << " L " << t.L << " R " << t.R << "] ";
    return s.str();
}

// The circuit's C, L and R in whatever tanks the fit drew them (a series circuit comes as an
// R-L tank and a C tank, a tank as one): the elements that are neither 0 nor infinite.
struct TElements {
    double C = 0.0, L = 0.0, R = 0.0, G = 0.0;
};

TElements Elements(const TTankList& AChain)
{
    TElements e;
    auto drawn = [](float AValue) { return AValue != 0.0f && AValue != InfiniteValue; };
    for (const TTank& t : AChain) {
        e.C += drawn(t.C) ? t.C : 0.0;
        e.L += drawn(t.L) ? t.L : 0.0;
        e.R += drawn(t.R) ? t.R : 0.0;
        e.G += drawn(t.G) ? t.G : 0.0;
    }
    return e;
}

constexpr std::int64_t MHz = 1000000, GHz = 1000000000;

}  // namespace

// A series RLC (5 Ω, 1 nH, 0.5 pF: resonant at 7.1 GHz) and a tank of 0.5 pF beside 1 nH with
// 5 Ω in its branch, across 1 MHz to 10 GHz in 10 000 points and across 75-110 GHz, clean and
// with noise in Γ (fitted by the noise: near the series circuit's open, at 1 MHz, it is
// hundreds of kilohms): every sample counts, and the elements come back.
TEST(FitGigahertz, SeriesCircuitAndTankComeBack)
{
    const TTank series[] = {TTank(0.0f, 0.0f, 1e-9f, 5.0f), TTank(0.5e-12f, 0.0f, InfiniteValue, InfiniteValue)};
    const TTank tank(0.5e-12f, 0.0f, 1e-9f, 5.0f);
    struct TCase {
        const char* Name;
        std::vector<TTank> Chain;
        int Order;
        std::int64_t From, To;
        int Count;
        double Noise, Rel, LossRel;
        TFitWeighting Weighting = TFitWeighting::Frequency;
    };
    const TCase cases[] = {
        {"series, 1 MHz-10 GHz", {series[0], series[1]}, 1, 1 * MHz, 10 * GHz, 10000, 0.0, 1e-3, 1e-2},
        {"series, 1 MHz-10 GHz, noise", {series[0], series[1]}, 1, 1 * MHz, 10 * GHz, 10000, 1e-3, 2e-3, 3e-2,
         TFitWeighting::Noise},
        {"series, 75-110 GHz", {series[0], series[1]}, 1, 75 * GHz, 110 * GHz, 1601, 0.0, 1e-3, 1e-2},
        {"tank, 1 MHz-10 GHz", {tank}, 2, 1 * MHz, 10 * GHz, 10000, 0.0, 1e-3, 1e-2},
        {"tank, 1 MHz-10 GHz, noise", {tank}, 2, 1 * MHz, 10 * GHz, 10000, 1e-3, 2e-3, 3e-2, TFitWeighting::Noise},
        {"tank, 75-110 GHz", {tank}, 2, 75 * GHz, 110 * GHz, 1601, 0.0, 1e-3, 5e-2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TScanArray data = Measured(c.Chain, c.From, c.To, c.Count, c.Noise);
        TRlcFitter fitter;
        fitter.Complexity = c.Order;
        fitter.Weighting = c.Weighting;
        fitter.Fit(data);
        ASSERT_FALSE(fitter.Tanks.empty());
        ASSERT_EQ(fitter.FittedZ.size(), data.size());
        // The whole band is fitted, not the board's 2 to 58 MHz: every point but the opens
        // (|Γ| pushed above 1 by the noise where the series circuit is nearly open).
        std::size_t opens = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const bool open = IsOpenReading(data[i].Value);
            opens += open;
            if (c.Weighting == TFitWeighting::Frequency)
                ASSERT_EQ(fitter.Ft.Weights[i], open ? 0.0f : 1.0f) << i;
            else
                ASSERT_EQ(fitter.Ft.Weights[i] > 0.0f, !open) << i;
        }
        EXPECT_LT(opens, data.size() / 100);
        const TElements got = Elements(fitter.Tanks), want = Elements(c.Chain);
        EXPECT_NEAR(got.C, want.C, c.Rel * want.C) << Describe(fitter.Tanks);
        EXPECT_NEAR(got.L, want.L, c.Rel * want.L) << Describe(fitter.Tanks);
        EXPECT_NEAR(got.R, want.R, c.LossRel * want.R) << Describe(fitter.Tanks);
        // A parallel loss, if drawn at all, is far beyond the 10 kΩ that would matter here.
        EXPECT_LT(got.G, 1e-4) << Describe(fitter.Tanks);
    }
}

// The fit depends on where the band lies only through the band: the same circuit 2^k times
// faster (its L and C 2^k times smaller), swept over a band 2^k times higher, comes back with
// the same elements 2^k times smaller, from the board's neighbourhood up to a terahertz.
TEST(FitGigahertz, TheBandsPlaceDoesNotMatter)
{
    const std::vector<TTank> base = {TTank(0.0f, 0.0f, 40e-9f, 2.0f), TTank(20e-12f, 1e-3f, 80e-9f, 1.0f)};
    const std::int64_t from = 70 * MHz, to = 1 * GHz;
    TRlcFitter reference;
    reference.Complexity = 3;
    reference.Fit(Measured(base, from, to, 801));
    ASSERT_FALSE(reference.Tanks.empty());
    const TElements want = Elements(reference.Tanks);
    EXPECT_NEAR(want.L, 120e-9, 1e-3 * 120e-9) << Describe(reference.Tanks);
    for (const int k : {4, 7, 10}) {
        SCOPED_TRACE(k);
        const float f = std::ldexp(1.0f, -k);
        std::vector<TTank> chain = base;
        for (TTank& t : chain) {
            t.C *= f;
            t.L *= f;
        }
        TRlcFitter fitter;
        fitter.Complexity = 3;
        fitter.Fit(Measured(chain, from << k, to << k, 801));
        ASSERT_EQ(fitter.Tanks.size(), reference.Tanks.size()) << Describe(fitter.Tanks);
        const TElements got = Elements(fitter.Tanks);
        EXPECT_NEAR(got.C / f, want.C, 1e-5 * want.C) << Describe(fitter.Tanks);
        EXPECT_NEAR(got.L / f, want.L, 1e-5 * want.L) << Describe(fitter.Tanks);
        EXPECT_NEAR(got.R, want.R, 1e-5 * want.R) << Describe(fitter.Tanks);
        EXPECT_NEAR(fitter.Ft.Rms, reference.Ft.Rms, 1e-3 * reference.Ft.Rms + 1e-6);
    }
}

// The board's sweeps keep the board's weighting; a sweep that reaches above the board's band
// weighs every point alike, also in the automatic order's noise floor.
TEST(FitGigahertz, WeightsFollowTheInstrument)
{
    EXPECT_EQ(TRlcFitter::SweepWeight(30 * MHz, 61 * MHz), 1.0f);
    EXPECT_LT(TRlcFitter::SweepWeight(1 * MHz, 61 * MHz), 0.5f);
    EXPECT_LT(TRlcFitter::SweepWeight(61 * MHz, 61 * MHz), 1e-30f);
    EXPECT_EQ(TRlcFitter::SweepWeight(1 * MHz, 62 * MHz), 1.0f);
    EXPECT_EQ(TRlcFitter::SweepWeight(110 * GHz, 110 * GHz), 1.0f);

    // A tank resonant in the band, at 92 GHz.
    const TTank tank(0.15e-12f, 0.0f, 20e-12f, 5.0f);
    const TScanArray data = Measured({tank}, 75 * GHz, 110 * GHz, 1601, 5e-4, 3);
    // The noise floor is taken from every point (none of them lies in the board's band).
    EXPECT_GT(TRlcFitter::NoiseFloor(data), 0.0f);
    TRlcFitter fitter;
    EXPECT_EQ(fitter.FitBestOrder(data), 2) << Describe(fitter.Tanks);
    const TElements got = Elements(fitter.Tanks);
    EXPECT_NEAR(got.C, 0.15e-12, 1e-3 * 0.15e-12) << Describe(fitter.Tanks);
    EXPECT_NEAR(got.L, 20e-12, 1e-3 * 20e-12) << Describe(fitter.Tanks);
}

// The drawn circuit is settled (its values moved to the least squares, elements the data do not
// need dropped) above 2^31 Hz as below: the same noisy circuit 16 times faster, swept 16 times
// higher (to 16 GHz), settles to the same elements 16 times smaller.
TEST(FitGigahertz, SettlingAboveTwoGigahertz)
{
    const std::vector<TTank> base = {TTank(0.0f, 0.0f, 40e-9f, 2.0f), TTank(20e-12f, 1e-3f, 80e-9f, 1.0f)};
    auto settled = [&](int AShift, TElements& AElements, TScanArray& AFitted) {
        const float f = std::ldexp(1.0f, -AShift);
        std::vector<TTank> chain = base;
        for (TTank& t : chain) {
            t.C *= f;
            t.L *= f;
        }
        TRlcFitter fitter;
        fitter.Complexity = 4;
        const TScanArray data = Measured(chain, (70 * MHz) << AShift, (1 * GHz) << AShift, 801, 2e-3, 9);
        fitter.Fit(data);
        EXPECT_FALSE(fitter.Tanks.empty());
        const TTankList before = fitter.Tanks;
        const int dropped = SettleCircuit(fitter);
        EXPECT_TRUE(dropped > 0 || Describe(before) != Describe(fitter.Tanks)) << AShift << " " << Describe(before);
        AElements = Elements(fitter.Tanks);
        AElements.C /= f;
        AElements.L /= f;
        AFitted = fitter.FittedZ;
        EXPECT_EQ(AFitted.size(), data.size());
        return dropped;
    };
    TElements low, high;
    TScanArray lowZ, highZ;
    const int lowDropped = settled(0, low, lowZ);
    EXPECT_EQ(settled(4, high, highZ), lowDropped);
    EXPECT_NEAR(high.C, low.C, 1e-3 * low.C);
    EXPECT_NEAR(high.L, low.L, 1e-3 * low.L);
    EXPECT_NEAR(high.R, low.R, 1e-3 * low.R);
}
