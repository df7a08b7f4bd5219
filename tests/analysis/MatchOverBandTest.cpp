// Networks optimised over a band: pi and T never worse than the best L-section, never better than
// the Bode-Fano limit, their figures checked through an independent cascade, and the loads and
// bands they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/Match.h"
#include "analysis/MatchBand.h"

using namespace orvalis;
using TCD = std::complex<double>;

namespace {

constexpr double Pi2 = 6.283185307179586;

// A part's impedance with its loss, written out from the Q: R = X/Q in series with X.
TCD PartZ(const TMatchPart& APart, double AW, const TPartQ& AQ)
{
    if (APart.Kind == TPartKind::Inductor) {
        const double x = AW * APart.Value;
        return {AQ.Inductor > 0 ? x / AQ.Inductor : 0.0, x};
    }
    const double x = 1.0 / (AW * APart.Value);
    return {AQ.Capacitor > 0 ? x / AQ.Capacitor : 0.0, -x};
}

// The input impedance by folding the load back through the places, one at a time.
TCD CascadeZin(TMatchTopology ATopology, const TThreeParts& AParts, TCD ALoad, double AF, const TPartQ& AQ)
{
    const double w = Pi2 * AF;
    TCD z = ALoad;
    for (int i = 2; i >= 0; --i) {
        const TMatchPart& p = AParts[std::size_t(i)];
        if (p.Kind == TPartKind::None)
            continue;
        const bool shunt = ATopology == TMatchTopology::Pi ? i != 1 : i == 1;
        z = shunt ? 1.0 / (1.0 / z + 1.0 / PartZ(p, w, AQ)) : z + PartZ(p, w, AQ);
    }
    return z;
}

double ReturnLoss(TCD AZ)
{
    return -20.0 * std::log10(std::abs((AZ - 50.0) / (AZ + 50.0)));
}

double WorstInBand(TMatchTopology ATopology, const TThreeParts& AParts, const TScanArray& AZ, double AF1, double AF2,
                   const TPartQ& AQ)
{
    double worst = 1e9;
    for (const TScanPoint& p : AZ) {
        if (double(p.Freq) >= AF1 && double(p.Freq) <= AF2)
            worst = std::min(worst, ReturnLoss(CascadeZin(ATopology, AParts, TCD(p.Value.Re, p.Value.Im), double(p.Freq), AQ)));
    }
    return worst;
}

using TLoadFn = TCD (*)(double);

TCD ShortVertical(double AF)  // 12 Ω, 2 µH, 200 pF in series: capacitive below 7.96 MHz
{
    const double w = Pi2 * AF;
    return {12.0, w * 2e-6 - 1.0 / (w * 200e-12)};
}
TCD SmallLoop(double AF)  // 200 Ω in parallel with 1 nF
{
    return 1.0 / TCD(1.0 / 200.0, Pi2 * AF * 1e-9);
}
TCD Dipole(double AF)  // a resonant dipole's feed: 70 Ω, 8 µH, 63 pF in series (7.1 MHz)
{
    const double w = Pi2 * AF;
    return {70.0, w * 8e-6 - 1.0 / (w * 63e-12)};
}
TCD LowResistor(double)  // 8 Ω: an L-section's bandwidth is its Q of 2.3
{
    return {8.0, 0.0};
}

// The load over 0.6 F1 .. 1.4 F2, 301 points, with an instrument's noise equal in Γ
// (a fixed sequence, so the test is the same on every machine).
TScanArray Sweep(TLoadFn ALoad, double AF1, double AF2, double ANoise)
{
    TScanArray a;
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24) - 0.5;
    };
    const double lo = 0.6 * AF1, hi = 1.4 * AF2;
    for (int i = 0; i <= 300; ++i) {
        const double f = std::round(lo + (hi - lo) * i / 300.0);
        TCD g = (ALoad(f) - 50.0) / (ALoad(f) + 50.0);
        g += ANoise * TCD(next(), next());
        const TCD z = 50.0 * (1.0 + g) / (1.0 - g);
        a.push_back({std::int64_t(f), TComplex(float(z.real()), float(z.imag())), 0.0f});
    }
    return a;
}

struct TBandCase {
    std::string Name;
    TLoadFn Load;
    double F1, F2;
    double Noise;
};

const TBandCase BandCases[] = {
    {"short vertical over the 40 m band", ShortVertical, 7.0e6, 7.3e6, 0.0},
    {"short vertical, noisy", ShortVertical, 6.8e6, 7.5e6, 3e-3},
    {"small loop", SmallLoop, 5e6, 7e6, 0.0},
    {"resonant dipole, wide band", Dipole, 6.5e6, 7.7e6, 0.0},
    {"low resistor over an octave", LowResistor, 3e6, 6e6, 0.0},
};

}  // namespace

TEST(MatchOverBand, PiAndTAreNeverWorseThanTheBestLAndTheirFiguresAreTheCascades)
{
    for (const TBandCase& c : BandCases) {
        for (const TPartQ q : {TPartQ{}, TPartQ{0.0, 0.0}}) {
            const TScanArray z = Sweep(c.Load, c.F1, c.F2, c.Noise);
            const double f0 = std::round((c.F1 + c.F2) / 2);
            const TCD load = c.Load(f0);
            // Every L-section at the centre, judged over the band: the floor of all.
            double bestCentreL = 0.0;
            for (const TMatchSolution& s : MatchL(load, f0, q).Solutions)
                bestCentreL = std::max(bestCentreL, WorstInBand(TMatchTopology::T, LInPlaces(s, TMatchTopology::T), z,
                                                                c.F1, c.F2, q));
            for (TMatchTopology t : {TMatchTopology::L, TMatchTopology::Pi, TMatchTopology::T}) {
                SCOPED_TRACE(c.Name + ", " + TopologyText(t) + (q.Inductor > 0 ? ", finite Q" : ", lossless"));
                const TBandMatch m = MatchOverBand(z, load, f0, c.F1, c.F2, t, q);
                ASSERT_EQ(m.Verdict, TMatchVerdict::Solutions);
                ASSERT_FALSE(m.Networks.empty());
                EXPECT_GE(m.BestL.WorstReturnLossDb, bestCentreL - 1e-9);
                EXPECT_GE(m.Networks.front().WorstReturnLossDb, m.BestL.WorstReturnLossDb - 1e-9);
                for (std::size_t k = 0; k < m.Networks.size(); ++k) {
                    const TBandNetwork& n = m.Networks[k];
                    EXPECT_EQ(n.Topology, t);
                    if (k > 0) {
                        EXPECT_LE(n.WorstReturnLossDb, m.Networks[k - 1].WorstReturnLossDb);
                    }
                    const int parts = int(std::count_if(n.Parts.begin(), n.Parts.end(),
                                                        [](const TMatchPart& P) { return P.Kind != TPartKind::None; }));
                    EXPECT_LE(parts, t == TMatchTopology::L ? 2 : 3);
                    EXPECT_NEAR(n.WorstReturnLossDb, WorstInBand(t, n.Parts, z, c.F1, c.F2, q), 1e-6);
                    EXPECT_NEAR(n.E12WorstReturnLossDb, WorstInBand(t, n.E12, z, c.F1, c.F2, q), 1e-6);
                    // The response over the sweep agrees with the band's figure.
                    const TMatchedResponse r = NetworkResponse(z, t, n.Parts, f0, q);
                    double worst = 1e9;
                    for (const TMatchedPoint& p : r.Points) {
                        if (double(p.Freq) >= c.F1 && double(p.Freq) <= c.F2)
                            worst = std::min(worst, ReturnLossDb(p.GammaMag));
                    }
                    EXPECT_NEAR(worst, n.WorstReturnLossDb, 1e-6);
                }
                // No lossless network beats the limit of a load that follows its model.
                if (q.Inductor == 0.0 && c.Noise == 0.0 && c.Load != LowResistor) {
                    const TCD slope = (c.Load(f0 + 1.0) - c.Load(f0 - 1.0)) / 2.0;
                    const TBodeFano limit = BodeFanoLimit(z, load, f0, c.F1, c.F2, slope);
                    EXPECT_LE(m.Networks.front().WorstReturnLossDb, limit.MaxReturnLossDb);
                }
            }
        }
    }
}

TEST(MatchOverBand, AThirdPartWidensWhatAnLCannotHold)
{
    // A resonant dipole over 16 % of its frequency: an L holds under 10 dB at the edges; a pi
    // with finite-Q parts holds far more, and its third part is a real one.
    const TScanArray z = Sweep(Dipole, 6.5e6, 7.7e6, 0.0);
    const double f0 = 7.1e6;
    const TBandMatch pi = MatchOverBand(z, Dipole(f0), f0, 6.5e6, 7.7e6, TMatchTopology::Pi);
    ASSERT_FALSE(pi.Networks.empty());
    EXPECT_LT(pi.BestL.WorstReturnLossDb, 10.0);
    EXPECT_GT(pi.Networks.front().WorstReturnLossDb, pi.BestL.WorstReturnLossDb + 5.0);
    for (const TMatchPart& p : pi.Networks.front().Parts)
        EXPECT_NE(p.Kind, TPartKind::None);
}

TEST(MatchOverBand, LoadsWithoutANetworkAndBandsThatAreNone)
{
    const TScanArray z = Sweep(ShortVertical, 7e6, 7.3e6, 0.0);
    // A pure reactance at the centre: nothing to match, no network.
    const TBandMatch reactance = MatchOverBand(z, TCD(0.0, -40.0), 7.15e6, 7e6, 7.3e6, TMatchTopology::Pi);
    EXPECT_EQ(reactance.Verdict, TMatchVerdict::NoResistance);
    EXPECT_TRUE(reactance.Networks.empty());
    EXPECT_THROW(MatchOverBand(z, ShortVertical(7e6), 7e6, 7.3e6, 7e6, TMatchTopology::T), std::invalid_argument);
    EXPECT_THROW(MatchOverBand(z, ShortVertical(8e6), 8e6, 7e6, 7.3e6, TMatchTopology::T), std::invalid_argument);
    EXPECT_THROW(MatchOverBand(z, ShortVertical(7e6), 0.0, 0.0, 7.3e6, TMatchTopology::T), std::invalid_argument);
    // A band between two points is judged at its centre's load alone.
    const TScanArray two{{7000000, TComplex(12.0f, -40.0f), 0.0f}, {8000000, TComplex(12.0f, -20.0f), 0.0f}};
    const TBandMatch between = MatchOverBand(two, TCD(12.0, -30.0), 7.5e6, 7.4e6, 7.6e6, TMatchTopology::Pi);
    ASSERT_FALSE(between.Networks.empty());
    EXPECT_GT(between.Networks.front().WorstReturnLossDb, 40.0);
}

TEST(MatchOverBand, AMillimetreWaveFileKeepsItsFrequencies)
{
    // 75 to 110 GHz: far beyond 32-bit hertz.
    TScanArray z;
    for (int i = 0; i <= 70; ++i) {
        const double f = 75e9 + 0.5e9 * i;
        const double w = Pi2 * f;
        z.push_back({std::int64_t(f), TComplex(30.0f, float(w * 0.1e-9 - 1.0 / (w * 0.05e-12))), 0.0f});
    }
    const double f0 = 92.5e9;
    const TCD load(30.0, Pi2 * f0 * 0.1e-9 - 1.0 / (Pi2 * f0 * 0.05e-12));
    const TBandMatch m = MatchOverBand(z, load, f0, 90e9, 95e9, TMatchTopology::T);
    ASSERT_FALSE(m.Networks.empty());
    const TMatchedResponse r = NetworkResponse(z, TMatchTopology::T, m.Networks.front().Parts, f0, {});
    EXPECT_EQ(r.Points.back().Freq, std::int64_t(110e9));
    const TLMatch l = MatchL(load, f0);
    ASSERT_FALSE(l.Solutions.empty());
    const TMatchedResponse rl = MatchedResponse(z, l.Solutions.front(), DesignParts(l.Solutions.front()), f0, {});
    EXPECT_EQ(rl.Points.back().Freq, std::int64_t(110e9));
    // The matched band lies around the design frequency, not at a wrapped-around one.
    ASSERT_TRUE(rl.Bands[1].Low.Exists() || rl.Bands[1].Low.Missing == TMissing::BandStart);
    if (rl.Bands[1].Low.Exists()) {
        EXPECT_GT(rl.Bands[1].Low.Value, 75e9);
    }
}
