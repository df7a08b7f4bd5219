// The figures of a measurement against the closed forms of exact synthetic curves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/Analysis.h"
#include "analysis/CurveCsv.h"
#include "analysis/Markers.h"
#include "core/Arith.h"
#include "core/TextFile.h"
#include "support/SupportTempDir.h"

namespace orvalis {
namespace {

constexpr double Pi = 3.14159265358979323846;
using TZ = std::complex<double>;

// A sweep of AN points from AStart to AStop Hz (whole hertz) of AF(f).
TScanArray Sweep(double AStart, double AStop, int AN, const std::function<TZ(double)>& AF)
{
    TScanArray a;
    for (int i = 0; i < AN; ++i) {
        const auto f = std::int32_t(std::llround(AStart + (AStop - AStart) * i / (AN - 1)));
        const TZ v = AF(f);
        a.push_back({f, CMake(float(v.real()), float(v.imag())), 0.0f});
    }
    return a;
}

double Step(const TScanArray& A)
{
    return double(A.back().Freq - A.front().Freq) / double(A.size() - 1);
}

TZ SeriesRlc(double f, double R, double L, double C)
{
    const double w = 2 * Pi * f;
    return {R, w * L - 1.0 / (w * C)};
}

TZ ParallelTank(double f, double R, double L, double C)
{
    const double w = 2 * Pi * f;
    return 1.0 / TZ(1.0 / R, w * C - 1.0 / (w * L));
}

// The frequencies where the curve of a resonator with reactance (or susceptance) slope
// 2π·A·f - 1/(2π·B·f) reaches ±AT: the roots of 2πA f² ∓ AT f - 1/(2πB) = 0.
double ResonatorEdge(double AT, double A, double B, bool AHigh)
{
    const double t = AHigh ? AT : -AT;
    return (t + std::sqrt(AT * AT + 4.0 * A / B)) / (4.0 * Pi * A);
}

// |X|/50 (or |50 B|) at which SWR is ASwr, for a resistive part R/50 (or 50 G) of AR.
double ReactanceAtSwr(double ASwr, double AR)
{
    const double g = (ASwr - 1) / (ASwr + 1);
    return std::sqrt((g * g * (1 + AR) * (1 + AR) - (1 - AR) * (1 - AR)) / (1 - g * g));
}

// --- one-port: series RLC and parallel tank ---

struct TResonatorCase {
    const char* Name;
    bool Series;
    double R, L, C;
    double Start, Stop;
    int Points;
};

TEST(AnalysisOnePort, ResonatorsMatchTheirClosedForms)
{
    const std::vector<TResonatorCase> cases = {
        {"series, matched", true, 50.0, 1e-6, 200e-12, 1e6, 30e6, 201},
        {"series, 20 ohm", true, 20.0, 1e-6, 200e-12, 1e6, 30e6, 201},
        {"series, 80 ohm, coarse", true, 80.0, 4.7e-6, 100e-12, 2e6, 60e6, 101},
        {"series, 5 ohm, sharp", true, 5.0, 2e-6, 50e-12, 10e6, 20e6, 401},
        {"parallel, matched", false, 50.0, 1e-6, 200e-12, 1e6, 30e6, 201},
        {"parallel, 2 kohm", false, 2000.0, 1e-6, 100e-12, 10e6, 22e6, 601},
        {"parallel, 30 ohm", false, 30.0, 0.5e-6, 1e-9, 1e6, 15e6, 301},
    };
    for (const TResonatorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TScanArray z = Sweep(c.Start, c.Stop, c.Points, [&](double f) {
            return c.Series ? SeriesRlc(f, c.R, c.L, c.C) : ParallelTank(f, c.R, c.L, c.C);
        });
        const double tol = 1e-3 * Step(z);
        const double f0 = 1.0 / (2 * Pi * std::sqrt(c.L * c.C));
        const double w0 = 2 * Pi * f0;
        const TOnePortAnalysis a = AnalyseOnePort(z, nullptr);

        ASSERT_EQ(a.Resonances.size(), 1u);
        const TResonance& r = a.Resonances[0];
        EXPECT_EQ(r.Kind, c.Series ? TResonanceKind::Series : TResonanceKind::Parallel);
        EXPECT_NEAR(r.Freq, f0, tol);
        EXPECT_NEAR(r.AbsZ, c.R, 1e-4 * c.R);
        ASSERT_TRUE(r.QSlope.Exists());
        const double q = c.Series ? w0 * c.L / c.R : w0 * c.C * c.R;
        EXPECT_NEAR(r.QSlope.Value, q, 1e-3 * q);
        EXPECT_EQ(r.QFit.Missing, TMissing::NoCircuit);

        // SWR: lowest at the resonance, max(R/50, 50/R) there.
        const double ratio = c.Series ? c.R / 50.0 : 50.0 / c.R;
        const double swrMin = std::max(ratio, 1.0 / ratio);
        ASSERT_TRUE(a.MinSwr.Exists());
        // A minimum as flat as a badly matched one (SWR 40) is found only to within the
        // curvature that the Single-precision data hold.
        const double minTol = swrMin > SwrLimits.back() ? 10 * tol : tol;
        EXPECT_NEAR(a.MinSwrFreq.Value, f0, minTol);
        EXPECT_NEAR(a.MinSwr.Value, swrMin, 1e-4 * swrMin);
        ASSERT_EQ(a.Minima.size(), 1u);
        const TSwrMinimum& m = a.Minima[0];
        EXPECT_NEAR(m.Freq, f0, minTol);
        for (std::size_t b = 0; b < SwrLimits.size(); ++b) {
            const TSwrBand& band = m.Bands[b];
            SCOPED_TRACE(band.Limit);
            EXPECT_EQ(band.Limit, SwrLimits[b]);
            if (swrMin > band.Limit) {
                EXPECT_EQ(band.Low.Missing, TMissing::NotReached);
                EXPECT_EQ(band.High.Missing, TMissing::NotReached);
                EXPECT_EQ(band.Width.Missing, TMissing::NotReached);
                continue;
            }
            const double t = ReactanceAtSwr(band.Limit, ratio);
            const double low =
                c.Series ? ResonatorEdge(50.0 * t, c.L, c.C, false) : ResonatorEdge(t / 50.0, c.C, c.L, false);
            const double high =
                c.Series ? ResonatorEdge(50.0 * t, c.L, c.C, true) : ResonatorEdge(t / 50.0, c.C, c.L, true);
            ASSERT_GT(low, c.Start);
            ASSERT_LT(high, c.Stop);
            ASSERT_TRUE(band.Low.Exists() && band.High.Exists() && band.Width.Exists());
            EXPECT_NEAR(band.Low.Value, low, tol);
            EXPECT_NEAR(band.High.Value, high, tol);
            EXPECT_NEAR(band.Width.Value, high - low, 2 * tol);
        }
    }
}

TEST(AnalysisOnePort, FittedCircuitGivesItsOwnQ)
{
    // Inside the band the fitter weighs fully: a series circuit, and a parallel tank.
    struct TCase {
        const char* Name;
        bool Series;
        double R, L, C;
        int Order;
    };
    const std::vector<TCase> cases = {
        {"series 20 ohm", true, 20.0, 1e-6, 200e-12, 1},
        {"parallel 1 kohm", false, 1000.0, 1e-6, 100e-12, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVnaResults res;
        res.CorrectedData = Sweep(3e6, 30e6, 201, [&](double f) {
            return c.Series ? SeriesRlc(f, c.R, c.L, c.C) : ParallelTank(f, c.R, c.L, c.C);
        });
        res.Rlc->Complexity = c.Order;
        res.ComputeReflectionParams();
        ASSERT_FALSE(res.Rlc->Tanks.empty());
        const TAnalysis a = Analyse(res);
        ASSERT_TRUE(a.OnePort);
        EXPECT_EQ(a.Points, 201u);
        EXPECT_EQ(a.Start, 3e6);
        EXPECT_EQ(a.Stop, 30e6);
        ASSERT_EQ(a.Reflection.Resonances.size(), 1u);
        const TResonance& r = a.Reflection.Resonances[0];
        const double f0 = 1.0 / (2 * Pi * std::sqrt(c.L * c.C));
        const double w0 = 2 * Pi * f0;
        const double q = c.Series ? w0 * c.L / c.R : w0 * c.C * c.R;
        ASSERT_TRUE(r.QFit.Exists()) << MissingText(r.QFit.Missing);
        ASSERT_TRUE(r.FitFreq.Exists());
        EXPECT_NEAR(r.FitFreq.Value, f0, 1e-3 * f0);
        EXPECT_NEAR(r.QFit.Value, q, 0.01 * q);
        EXPECT_NEAR(r.QSlope.Value, q, 1e-3 * q);
    }
}

TEST(AnalysisOnePort, SeriesAndParallelResonancesInOrder)
{
    // A crystal-like resonator: 10 Ω + 10 µH + 10 pF, across 40 pF. Lossless, the parallel
    // resonance would be at fs·sqrt(1 + C1/C0).
    const auto z = [](double f) {
        const double w = 2 * Pi * f;
        const TZ motional = SeriesRlc(f, 10.0, 10e-6, 10e-12);
        return 1.0 / (1.0 / motional + TZ(0.0, w * 40e-12));
    };
    const TScanArray data = Sweep(10e6, 30e6, 801, z);
    const TOnePortAnalysis a = AnalyseOnePort(data, nullptr);
    ASSERT_EQ(a.Resonances.size(), 2u);
    const double fs = 1.0 / (2 * Pi * std::sqrt(10e-6 * 10e-12));
    EXPECT_EQ(a.Resonances[0].Kind, TResonanceKind::Series);
    EXPECT_EQ(a.Resonances[1].Kind, TResonanceKind::Parallel);
    EXPECT_NEAR(a.Resonances[0].Freq, fs, 1e-3 * fs);
    EXPECT_NEAR(a.Resonances[1].Freq, fs * std::sqrt(1.25), 1e-3 * fs);
    EXPECT_LT(a.Resonances[0].AbsZ, 11.0);
    EXPECT_GT(a.Resonances[1].AbsZ, 1000.0);
}

// A measurement with the board's noise: Gaussian and additive on Γ (each component ASigma),
// from a fixed seed. Box-Muller on the engine's own numbers, so every library draws the same.
TScanArray NoisySweep(double AStart, double AStop, int AN, const std::function<TZ(double)>& AF, double ASigma,
                      unsigned ASeed)
{
    std::mt19937 rng(ASeed);
    const auto uniform = [&] { return (double(rng()) + 0.5) / 4294967296.0; };
    return Sweep(AStart, AStop, AN, [&](double f) {
        const double r = ASigma * std::sqrt(-2.0 * std::log(uniform()));
        const double a = 2 * Pi * uniform();
        const TZ gamma = (AF(f) - 50.0) / (AF(f) + 50.0) + TZ(r * std::cos(a), r * std::sin(a));
        return 50.0 * (1.0 + gamma) / (1.0 - gamma);
    });
}

TEST(AnalysisOnePort, NoiseAloneIsNoResonance)
{
    const auto crystal = [](double f) {
        return 1.0 / (1.0 / SeriesRlc(f, 10.0, 10e-6, 10e-12) + TZ(0.0, 2 * Pi * f * 40e-12));
    };
    const double fs = 1.0 / (2 * Pi * std::sqrt(10e-6 * 10e-12));
    const struct {
        const char* Name;
        std::function<TZ(double)> Z;
        std::vector<std::pair<TResonanceKind, double>> Expected;  // kind and frequency
    } cases[] = {
        {"50 ohm resistor", [](double) { return TZ(50.0, 0.0); }, {}},
        {"500 ohm resistor", [](double) { return TZ(500.0, 0.0); }, {}},
        {"10 ohm resistor", [](double) { return TZ(10.0, 0.0); }, {}},
        {"tank 2 kohm, 1 uH, 220 pF",
         [](double f) { return ParallelTank(f, 2000.0, 1e-6, 220e-12); },
         {{TResonanceKind::Parallel, 1.0 / (2 * Pi * std::sqrt(1e-6 * 220e-12))}}},
        {"series 10 ohm, 2.2 uH, 47 pF",
         [](double f) { return SeriesRlc(f, 10.0, 2.2e-6, 47e-12); },
         {{TResonanceKind::Series, 1.0 / (2 * Pi * std::sqrt(2.2e-6 * 47e-12))}}},
        {"crystal-like", crystal, {{TResonanceKind::Series, fs}, {TResonanceKind::Parallel, fs * std::sqrt(1.25)}}},
    };
    for (const auto& c : cases) {
        for (const double sigma : {1e-4, 1e-3}) {
            for (const unsigned seed : {1u, 2u, 3u}) {
                SCOPED_TRACE(testing::Message() << c.Name << ", noise " << sigma << ", seed " << seed);
                const TScanArray data = NoisySweep(1e6, 60e6, 600, c.Z, sigma, seed);
                const TOnePortAnalysis a = AnalyseOnePort(data, nullptr);
                ASSERT_EQ(a.Resonances.size(), c.Expected.size());
                for (std::size_t i = 0; i < c.Expected.size(); ++i) {
                    EXPECT_EQ(a.Resonances[i].Kind, c.Expected[i].first);
                    EXPECT_NEAR(a.Resonances[i].Freq, c.Expected[i].second, 0.005 * c.Expected[i].second);
                }
            }
        }
    }
}

// The figures of a noisy measurement do not depend on how densely it is sampled: the slope at a
// resonance is taken over a width the noise sets, and the crossings of an SWR level within the
// noise are one band edge. Each device at 2001 and 100000 points with noise of 1e-4 and 1e-3 in Γ
// against its noise-free figures at 2001 points: Q within 3 %, the resonance within 0.1 %, the
// same number of SWR minima, and each band edge within 0.3 % of its frequency.
TEST(AnalysisOnePort, NoisyFiguresDoNotDependOnThePointDensity)
{
    const struct {
        const char* Name;
        std::function<TZ(double)> Z;
    } devices[] = {
        {"series RLC, Q 3.54", [](double f) { return SeriesRlc(f, 20.0, 1e-6, 200e-12); }},
        {"parallel tank 2 kohm, 1 uH, 220 pF", [](double f) { return ParallelTank(f, 2000.0, 1e-6, 220e-12); }},
        {"antenna-like", [](double f) { return 1.0 / (1.0 / SeriesRlc(f, 30.0, 1e-6, 100e-12) + TZ(0.0, 2 * Pi * f * 20e-12)); }},
    };
    for (const auto& d : devices) {
        const TOnePortAnalysis clean = AnalyseOnePort(Sweep(1e6, 60e6, 2001, d.Z), nullptr);
        ASSERT_FALSE(clean.Resonances.empty()) << d.Name;
        for (const int points : {2001, 100000}) {
            for (const double sigma : {1e-4, 1e-3}) {
                for (const unsigned seed : {11u, 12u}) {
                    SCOPED_TRACE(testing::Message() << d.Name << ", " << points << " points, noise " << sigma << ", seed " << seed);
                    const TOnePortAnalysis a = AnalyseOnePort(NoisySweep(1e6, 60e6, points, d.Z, sigma, seed), nullptr);
                    ASSERT_EQ(a.Resonances.size(), clean.Resonances.size());
                    for (std::size_t i = 0; i < a.Resonances.size(); ++i) {
                        const TResonance& want = clean.Resonances[i];
                        const TResonance& got = a.Resonances[i];
                        EXPECT_EQ(got.Kind, want.Kind);
                        EXPECT_NEAR(got.Freq, want.Freq, 1e-3 * want.Freq);
                        ASSERT_TRUE(got.QSlope.Exists());
                        EXPECT_NEAR(got.QSlope.Value, want.QSlope.Value, 0.03 * want.QSlope.Value);
                    }
                    ASSERT_EQ(a.Minima.size(), clean.Minima.size());
                    for (std::size_t m = 0; m < a.Minima.size(); ++m) {
                        for (std::size_t b = 0; b < SwrLimits.size(); ++b) {
                            const TSwrBand& want = clean.Minima[m].Bands[b];
                            const TSwrBand& got = a.Minima[m].Bands[b];
                            SCOPED_TRACE(testing::Message() << "minimum " << m << ", SWR " << want.Limit);
                            for (const auto& [g, w] : {std::pair{got.Low, want.Low}, std::pair{got.High, want.High}}) {
                                EXPECT_EQ(g.Missing, w.Missing);
                                EXPECT_NEAR(g.Value, w.Value, 3e-3 * w.Value);
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(AnalysisOnePort, FiguresTheSweepDoesNotHoldSayWhy)
{
    struct TCase {
        const char* Name;
        TScanArray Data;
        std::size_t Resonances;
        TMissing Low[3];
        TMissing High[3];
    };
    const TMissing ok = TMissing::None;
    const TMissing nr = TMissing::NotReached;
    const std::vector<TCase> cases = {
        // 500 Ω everywhere: no reactance, SWR 10 throughout.
        {"resistor", Sweep(1e6, 30e6, 30, [](double) { return TZ(500.0, 0.0); }), 0, {nr, nr, nr}, {nr, nr, nr}},
        // A capacitor in series with 50 Ω: never resonates, matched only at the top.
        {"series RC",
         Sweep(1e6, 30e6, 30, [](double f) { return TZ(50.0, -1.0 / (2 * Pi * f * 2e-9)); }),
         0,
         {ok, ok, ok},
         {TMissing::BandStop, TMissing::BandStop, TMissing::BandStop}},
        // The matched series RLC seen from just above its resonance: every band starts inside.
        {"series RLC, upper half",
         Sweep(11.3e6, 30e6, 100, [](double f) { return SeriesRlc(f, 50.0, 1e-6, 200e-12); }),
         0,
         {TMissing::BandStart, TMissing::BandStart, TMissing::BandStart},
         {ok, ok, ok}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TOnePortAnalysis a = AnalyseOnePort(c.Data, nullptr);
        EXPECT_EQ(a.Resonances.size(), c.Resonances);
        ASSERT_EQ(a.Minima.size(), 1u);
        for (int b = 0; b < 3; ++b) {
            SCOPED_TRACE(b);
            const TSwrBand& band = a.Minima[0].Bands[std::size_t(b)];
            EXPECT_EQ(band.Low.Missing, c.Low[b]);
            EXPECT_EQ(band.High.Missing, c.High[b]);
            EXPECT_EQ(band.Width.Exists(), c.Low[b] == ok && c.High[b] == ok);
            if (!band.Low.Exists()) {
                EXPECT_EQ(band.Low.Value, 0.0);
            }
            EXPECT_FALSE(MissingText(band.Width.Missing).empty() && !band.Width.Exists());
        }
    }
    // The resistor's minimum is the whole sweep's level.
    const TOnePortAnalysis r = AnalyseOnePort(cases[0].Data, nullptr);
    EXPECT_NEAR(r.MinSwr.Value, 10.0, 1e-6);
}

TEST(AnalysisOnePort, RippleInsideOneBandIsOneMinimum)
{
    // A resistive load (SWR = R/50): one dip to 1.1 at 5 MHz, then from 10 MHz on a ripple
    // between 1.05 and 1.55 whose five dips all lie in one 3:1 band.
    const auto z = [](double f) {
        const double x = f / 1e6;
        const double r = x < 10 ? 1.1 + 0.5 * (x - 5) * (x - 5) : 1.3 + 0.25 * std::sin(2 * Pi * x / 4);
        return TZ(50.0 * r, 0.0);
    };
    const TScanArray data = Sweep(1e6, 30e6, 291, z);
    const TOnePortAnalysis a = AnalyseOnePort(data, nullptr);
    ASSERT_EQ(a.Minima.size(), 2u);
    EXPECT_NEAR(a.Minima[0].Freq, 5e6, 100.0);
    EXPECT_NEAR(a.Minima[0].Swr, 1.1, 1e-6);
    EXPECT_NEAR(a.Minima[1].Swr, 1.05, 1e-6);
    // The 3:1 band of the first dip: 1.1 + 0.5 (x - 5)² = 3.
    const double half = std::sqrt(2 * 1.9) * 1e6;
    EXPECT_NEAR(a.Minima[0].Bands[2].Low.Value, 5e6 - half, 100.0);
    EXPECT_NEAR(a.Minima[0].Bands[2].High.Value, 5e6 + half, 100.0);
    // The ripple's 2:1 band starts at the step at 10 MHz and reaches the sweep's stop.
    const TSwrBand& b2 = a.Minima[1].Bands[1];
    ASSERT_TRUE(b2.Low.Exists());
    EXPECT_GT(b2.Low.Value, 9.9e6);
    EXPECT_LT(b2.Low.Value, 10e6);
    EXPECT_EQ(b2.High.Missing, TMissing::BandStop);
    EXPECT_EQ(b2.Width.Missing, TMissing::BandStop);
    // The global minimum is the ripple's.
    EXPECT_NEAR(a.MinSwr.Value, 1.05, 1e-6);
}

TEST(AnalysisOnePort, SweepsThatCannotBeAnalysedRaise)
{
    const TScanArray one = Sweep(1e6, 2e6, 2, [](double) { return TZ(50.0, 0.0); });
    EXPECT_THROW(AnalyseOnePort(TScanArray(one.begin(), one.begin() + 1), nullptr), std::invalid_argument);
    TScanArray backwards = one;
    std::swap(backwards[0].Freq, backwards[1].Freq);
    EXPECT_THROW(AnalyseOnePort(backwards, nullptr), std::invalid_argument);
    TScanArray repeated = one;
    repeated[1].Freq = repeated[0].Freq;
    EXPECT_THROW(AnalyseTwoPort(repeated), std::invalid_argument);

    TVnaResults empty;
    EXPECT_THROW(Analyse(empty), std::invalid_argument);
    // Raw data alone holds nothing to analyse either.
    empty.RawData = one;
    empty.ComputeRawParams();
    EXPECT_THROW(Analyse(empty), std::invalid_argument);

    // A point that is -50 Ω has no reflection coefficient.
    TScanArray bad = Sweep(1e6, 3e6, 3, [](double) { return TZ(10.0, 1.0); });
    bad[1].Value = CMake(-50.0f, 0.0f);
    EXPECT_THROW(AnalyseOnePort(bad, nullptr), EMathError);
}

// --- two-port ---

TZ FirstOrderLowPass(double f, double fc)
{
    return 1.0 / TZ(1.0, f / fc);
}

TZ ButterworthLowPass(double f, double fc)
{
    const double x = f / fc;
    return 1.0 / TZ(1.0 - x * x, std::sqrt(2.0) * x);
}

// A series R-L-C between two 50 Ω ports.
TZ SeriesBandPass(double f)
{
    return 100.0 / (100.0 + SeriesRlc(f, 10.0, 10e-6, 20e-12));
}

TEST(AnalysisTwoPort, CutOffsMatchTheirClosedForms)
{
    struct TCase {
        const char* Name;
        std::function<TZ(double)> H;
        double Start, Stop;
        int Points;
        // Power ratio |H|² as a function of f, and the frequencies where it falls by ADrop dB
        // below the peak (0 when the band reaches the sweep's end on that side).
        double PeakFreq;
        std::function<double(double, bool)> Edge;  // (drop, upper)
    };
    const double fc = 10e6;
    const double fs = 1e6;
    const double f0 = 1.0 / (2 * Pi * std::sqrt(10e-6 * 20e-12));
    const std::vector<TCase> cases = {
        {"RC low-pass", [&](double f) { return FirstOrderLowPass(f, fc); }, fs, 60e6, 200, fs,
         [&](double d, bool upper) {
             const double p0 = 1.0 + (fs / fc) * (fs / fc);
             return upper ? fc * std::sqrt(p0 * std::pow(10.0, d / 10) - 1.0) : 0.0;
         }},
        {"Butterworth low-pass", [&](double f) { return ButterworthLowPass(f, fc); }, fs, 40e6, 301, fs,
         [&](double d, bool upper) {
             const double p0 = 1.0 + std::pow(fs / fc, 4);
             return upper ? fc * std::pow(p0 * std::pow(10.0, d / 10) - 1.0, 0.25) : 0.0;
         }},
        {"series RLC band-pass", SeriesBandPass, 5e6, 20e6, 301, f0,
         [&](double d, bool upper) {
             const double x = 110.0 * std::sqrt(std::pow(10.0, d / 10) - 1.0);
             return ResonatorEdge(x, 10e-6, 20e-12, upper);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TScanArray s21 = Sweep(c.Start, c.Stop, c.Points, c.H);
        const double tol = 1e-3 * Step(s21);
        const TTwoPortAnalysis a = AnalyseTwoPort(s21);
        const double peak = c.PeakFreq;
        ASSERT_TRUE(a.PassbandFreq.Exists() && a.PassbandGain.Exists());
        EXPECT_NEAR(a.PassbandFreq.Value, peak, tol);
        EXPECT_NEAR(a.PassbandGain.Value, 20 * std::log10(std::abs(c.H(peak))), 1e-5);
        using TEdges = std::tuple<double, TFigure, TFigure>;
        for (const auto& [drop, low, high] :
             std::vector<TEdges>{{3.0, a.Low3dB, a.High3dB}, {6.0, a.Low6dB, a.High6dB}}) {
            SCOPED_TRACE(drop);
            const double lowF = c.Edge(drop, false);
            if (lowF == 0.0) {
                EXPECT_EQ(low.Missing, TMissing::BandStart);
            } else {
                ASSERT_TRUE(low.Exists());
                EXPECT_NEAR(low.Value, lowF, tol);
            }
            ASSERT_TRUE(high.Exists());
            EXPECT_NEAR(high.Value, c.Edge(drop, true), tol);
        }
    }
}

TEST(AnalysisTwoPort, GainAtAFrequency)
{
    const double fc = 10e6;
    const TScanArray s21 = Sweep(1e6, 30e6, 59, [&](double f) { return FirstOrderLowPass(f, fc); });
    for (const double f : {1e6, 7.25e6, 10e6, 10.1e6, 29.9e6, 30e6}) {
        SCOPED_TRACE(f);
        const TFigure g = GainAt(s21, f);
        ASSERT_TRUE(g.Exists());
        EXPECT_NEAR(g.Value, -10 * std::log10(1 + (f / fc) * (f / fc)), 1e-4);
    }
    EXPECT_EQ(GainAt(s21, 0.99e6).Missing, TMissing::OutsideSweep);
    EXPECT_EQ(GainAt(s21, 30.01e6).Missing, TMissing::OutsideSweep);

    // A gain that never falls 3 dB inside the sweep: the edges say so.
    const TScanArray flat = Sweep(1e6, 30e6, 30, [](double) { return TZ(0.5, 0.0); });
    const TTwoPortAnalysis a = AnalyseTwoPort(flat);
    EXPECT_NEAR(a.PassbandGain.Value, 20 * std::log10(0.5), 1e-6);
    EXPECT_EQ(a.Low3dB.Missing, TMissing::BandStart);
    EXPECT_EQ(a.High6dB.Missing, TMissing::BandStop);
}

// --- marker readings ---

TEST(AnalysisMarkers, ReadingsFollowTheCurvesBetweenSamples)
{
    TVnaResults res;
    res.CorrectedData = Sweep(1e6, 30e6, 59, [](double f) { return SeriesRlc(f, 20.0, 1e-6, 200e-12); });
    res.ComputeReflectionCurves();
    const double f = 12.345e6;
    const TZ z = SeriesRlc(f, 20.0, 1e-6, 200e-12);
    const TZ g = (z - 50.0) / (z + 50.0);
    struct TCase {
        TVnaParam Param;
        double Expected;
        double Tol;
    };
    const std::vector<TCase> cases = {
        {vpImpedMag, std::abs(z), 1e-3 * std::abs(z)},
        {vpImpedArg, std::arg(z) * 180 / Pi, 0.05},
        {vpImpedRe, 20.0, 1e-3},
        {vpImpedIm, z.imag(), 0.05},
        {vpSwr, (1 + std::abs(g)) / (1 - std::abs(g)), 1e-3},
        {vpRefMag, std::abs(g), 1e-5},
        {vpRefArg, std::arg(g) * 180 / Pi, 0.05},
        {vpRetLoss, 20 * std::log10(std::abs(g)), 1e-3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(ParamColumnName(c.Param));
        const TFigure v = ParamValueAt(res, c.Param, f);
        ASSERT_TRUE(v.Exists());
        EXPECT_NEAR(v.Value, c.Expected, c.Tol);
        // At a sample the reading is the curve's own value.
        const TPlotPoint& p = res.Params[c.Param][20];
        const TFigure atSample = ParamValueAt(res, c.Param, res.CorrectedData[20].Freq);
        EXPECT_NEAR(atSample.Value, p.Value, 1e-5 * (1 + std::fabs(p.Value)));
        // The sweep's ends are inside it; a hertz beyond is not.
        for (const std::size_t i : {std::size_t(0), res.CorrectedData.size() - 1}) {
            const double end = res.CorrectedData[i].Freq;
            const TFigure e = ParamValueAt(res, c.Param, end);
            ASSERT_TRUE(e.Exists());
            EXPECT_NEAR(e.Value, res.Params[c.Param][i].Value, 1e-5 * (1 + std::fabs(e.Value)));
            EXPECT_EQ(ParamValueAt(res, c.Param, i == 0 ? end - 1 : end + 1).Missing, TMissing::OutsideSweep);
        }
    }
    EXPECT_EQ(ParamValueAt(res, vpTransGain, f).Missing, TMissing::NoData);
    EXPECT_EQ(ParamValueAt(res, vpFitMag, f).Missing, TMissing::NoData);

    const std::vector<TMarkerReading> r = MarkerReadings(res, TVnaParams{vpSwr, vpImpedMag, vpFitRe}, f);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].Param, vpImpedMag);
    EXPECT_EQ(r[1].Param, vpSwr);
    EXPECT_EQ(r[2].Param, vpFitRe);
    EXPECT_FALSE(r[2].Value.Exists());
    EXPECT_TRUE(InsideSweep(res, 30e6));
    EXPECT_FALSE(InsideSweep(res, 30.5e6));
}

TEST(AnalysisMarkers, PhaseBetweenSamplesDoesNotJumpThroughTheWrap)
{
    // A delay line of 50 ns: the phase turns 18° per MHz and wraps at ±180°.
    TVnaResults res;
    res.CorrectedData = Sweep(1e6, 30e6, 30, [](double f) { return std::exp(TZ(0.0, -2 * Pi * f * 50e-9)); });
    res.ComputeTransmissionParams();
    for (const double f : {10.5e6, 9.9e6, 19.7e6, 29.5e6}) {
        SCOPED_TRACE(f);
        double expected = std::remainder(-360.0 * f * 50e-9, 360.0);
        const TFigure p = ParamValueAt(res, vpTransPhase, f);
        ASSERT_TRUE(p.Exists());
        EXPECT_NEAR(std::remainder(p.Value - expected, 360.0), 0.0, 0.01);
        EXPECT_NEAR(ParamValueAt(res, vpTransGain, f).Value, 0.0, 0.005);
        // The group delay follows its own curve, 50 ns throughout.
        EXPECT_NEAR(ParamValueAt(res, vpTransDelay, f).Value, 50e-9, 1e-11);
    }
}

// --- the curves as CSV ---

TEST(AnalysisCsv, CurvesAreWrittenWholeWithLocaleFreeNumbers)
{
    test::CommaLocale comma;
    TVnaResults res;
    res.CorrectedData = Sweep(1e6, 3e6, 3, [](double f) { return FirstOrderLowPass(f, 10e6); });
    res.ComputeTransmissionParams();
    const std::string csv = CurvesCsv(res);
    const std::string header = "Freq_Hz,TransGain_dB,TransPhase_deg,TransDelay_s\n";
    ASSERT_EQ(csv.substr(0, header.size()), header);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
    EXPECT_NE(csv.find("\n1000000,-0.04321"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n3000000,"), std::string::npos) << csv;

    test::TempHome home;
    const std::string file = home.File("curves.csv").toStdString();
    ExportCurvesCsv(res, file);
    EXPECT_EQ(test::ReadBytes(file), csv);
    // A folder that does not exist: nothing is written, the error names the file.
    EXPECT_THROW(ExportCurvesCsv(res, home.File("missing/curves.csv").toStdString()), EFileError);
    // No curves: the header alone.
    TVnaResults none;
    EXPECT_EQ(CurvesCsv(none), "Freq_Hz\n");
}

}  // namespace
}  // namespace orvalis
