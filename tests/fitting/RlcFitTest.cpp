// RLC extraction: weights, tanks, the mapping of poles onto tanks, rounding and pruning,
// the circuit's impedance, and the no-fit state.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <random>

#include "core/Arith.h"
#include "core/Impedance.h"
#include "fitting/RlcFit.h"

using namespace orvalis;

namespace {

constexpr double TwoPi = 6.283185307179586;

class TOpenRlcFitter : public TRlcFitter {
public:
    using TRlcFitter::BuildTanks;
    using TRlcFitter::EvaluateCircuit;
    using TRlcFitter::FrequencyWeight;

    // A fitted model over a band from AFirst to ALast Hz (two samples), ready for BuildTanks.
    void Model(float AFirst, float ALast, float AD, float AE, TComplexArray APoles, TComplexArray AResidues,
               TPoleTypeArray ATypes)
    {
        Ft.Freq = {AFirst, ALast};
        Ft.MeasuredZ = {TComplex(), TComplex()};
        Ft.D = AD;
        Ft.E = AE;
        Ft.Poles = std::move(APoles);
        Ft.Residues = std::move(AResidues);
        Ft.PoleTypes = std::move(ATypes);
        Ft.PoleCount = std::int32_t(Ft.Poles.size());
    }
};

TTank MakeTank(float C, float G, float L, float R)
{
    return TTank(C, G, L, R);
}

void ExpectTank(const TTank& AGot, const TTank& AWant)
{
    const float got[] = {AGot.C, AGot.G, AGot.L, AGot.R};
    const float want[] = {AWant.C, AWant.G, AWant.L, AWant.R};
    const char* names[] = {"C", "G", "L", "R"};
    for (int k = 0; k < 4; ++k) {
        if (want[k] == 0.0f || want[k] == InfiniteValue) {
            EXPECT_EQ(got[k], want[k]) << names[k];
        } else {
            EXPECT_NEAR(got[k], want[k], 1e-5f * std::fabs(want[k])) << names[k];
        }
    }
}

TEST(RlcFit, FrequencyWeight)
{
    struct Case {
        float Freq, Want, Tol;
    };
    const Case cases[] = {
        {2e6f, 1.0f, 0.0f},          {30e6f, 1.0f, 0.0f},         {58e6f, 1.0f, 0.0f},       {1e6f, 0.3679f, 1e-4f},
        {59e6f, 0.3679f, 1e-4f},     {1.5e6f, 0.9394f, 1e-4f},    {0.5e6f, 0.00633f, 1e-5f}, {100e3f, 2.2e-6f, 0.1e-6f},
        {0.0f, 1.125e-7f, 0.01e-7f}, {61e6f, 6.6e-36f, 0.1e-36f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(TOpenRlcFitter::FrequencyWeight(c.Freq), c.Want, c.Tol) << c.Freq;
}

TEST(RlcFit, TankConstructorsAndQueries)
{
    struct Case {
        const char* Name;
        TTank Tank;
        float C, G, L, R;
        bool Short, Open;
    };
    const float inf = InfiniteValue;
    const Case cases[] = {
        {"plain", TTank(), 0, 0, 0, 0, true, false},
        {"LR", TTank::CreateLR(), 0, 0, 0, 0, true, false},
        {"CG", TTank::CreateCG(), 0, 0, inf, inf, false, true},
        {"short", TTank::CreateShort(), inf, inf, 0, 0, true, false},
        {"open", TTank::CreateOpen(), 0, 0, inf, inf, false, true},
        {"series RL", MakeTank(0, 0, 1e-6f, 5), 0, 0, 1e-6f, 5, false, false},
        {"capacitor only", MakeTank(1e-9f, 0, inf, inf), 1e-9f, 0, inf, inf, false, false},
        {"shorted by C", MakeTank(inf, 0.1f, 1e-6f, 5), inf, 0.1f, 1e-6f, 5, true, false},
        {"shorted by G", MakeTank(1e-9f, inf, inf, inf), 1e-9f, inf, inf, inf, true, false},
        {"open R only", MakeTank(0, 0, 1e-6f, inf), 0, 0, 1e-6f, inf, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Tank.C, c.C);
        EXPECT_EQ(c.Tank.G, c.G);
        EXPECT_EQ(c.Tank.L, c.L);
        EXPECT_EQ(c.Tank.R, c.R);
        EXPECT_EQ(c.Tank.IsShortCircuit(), c.Short);
        EXPECT_EQ(c.Tank.IsOpenCircuit(), c.Open);
    }
    TRlcFitter f;
    EXPECT_EQ(f.Complexity, 2);
    EXPECT_EQ(f.IterCount, 6);
    EXPECT_TRUE(f.Tanks.empty());
    EXPECT_TRUE(f.FittedZ.empty());
}

TEST(RlcFit, BuildTanksMapsPolesRoundsAndPrunes)
{
    const float inf = InfiniteValue;
    struct Case {
        const char* Name;
        float First, Last, D, E;
        TComplexArray Poles, Residues;
        TPoleTypeArray Types;
        std::vector<TTank> Want;
    };
    const Case cases[] = {
        // A small tank resonating at 60 MHz: h and the numerator of R exceed the Single range,
        // while every element value is ordinary.
        {"pair near the top of the band: large intermediate products",
         1e6f,
         60e6f,
         0,
         0,
         {{-19285714.0f, 377850400.0f}, {-19285714.0f, -377850400.0f}},
         {{49999998976.0f, -1228755456.0f}, {49999998976.0f, 1228755456.0f}},
         {ptComplex, ptConjugate},
         {MakeTank(10e-12f, 1e-4f, 0.7e-6f, 20.0f)}},
        {"real pole: parallel C-G, the empty R-L tank pruned",
         1e6f,
         30e6f,
         0,
         0,
         {{-1e6f, 0}},
         {{1e8f, 0}},
         {ptReal},
         {MakeTank(10e-9f, 0.01f, inf, inf)}},
        {"complex pair: one full tank",
         1e6f,
         30e6f,
         0,
         0,
         {{-1e6f, 1e7f}, {-1e6f, -1e7f}},
         {{5e7f, 0}, {5e7f, 0}},
         {ptComplex, ptConjugate},
         {MakeTank(10e-9f, 0.01f, 1e-6f, 1.0f)}},
        {"series R-L kept in front",
         1e6f,
         30e6f,
         10,
         1e-6f,
         {{-1e6f, 0}},
         {{1e8f, 0}},
         {ptReal},
         {MakeTank(0, 0, 1e-6f, 10), MakeTank(10e-9f, 0.01f, inf, inf)}},
        {"D of 0.01 ohm, E of 0: a short, removed",
         1e6f,
         30e6f,
         0.01f,
         0,
         {{-1e6f, 0}},
         {{1e8f, 0}},
         {ptReal},
         {MakeTank(10e-9f, 0.01f, inf, inf)}},
        {"D of 200 kohm: open, the whole circuit opens",
         1e6f,
         30e6f,
         200e3f,
         0,
         {{-1e6f, 0}},
         {{1e8f, 0}},
         {ptReal},
         {TTank::CreateOpen()}},
        {"plain resistance joins the conductance", 1e6f, 30e6f, 50, 0, {}, {}, {}, {MakeTank(0, 0.02f, 0, inf)}},
        {"C-G tank of 10 pF and 1 mS kept",
         1e6f,
         30e6f,
         0,
         0,
         {{-1e8f, 0}},
         {{1e11f, 0}},
         {ptReal},
         {MakeTank(10e-12f, 0.001f, inf, inf)}},
        {"zero residue: a shorted tank, and nothing left",
         1e6f,
         30e6f,
         0,
         0,
         {{-1e6f, 0}},
         {{0, 0}},
         {ptReal},
         {TTank::CreateShort()}},
        {"huge capacitance is a short",
         1e6f,
         30e6f,
         5,
         0,
         {{-1e3f, 0}},
         {{1e3f, 0}},
         {ptReal},
         {MakeTank(0, 0.2f, 0, inf)}},
        // 0.01 pF: 530 kohm even at 30 MHz.
        {"tiny capacitance and conductance removed: the tank opens the circuit",
         1e6f,
         30e6f,
         5,
         0,
         {{1e6f, 0}},
         {{1e14f, 0}},
         {ptReal},
         {MakeTank(0, 0.2f, 0, inf), TTank::CreateOpen()}},
        // A capacitor or an inductor is negligible, or open, only when it is so at the edge
        // of the band where it matters most.
        {"10 pF over 100 kHz to 60 MHz kept (159 kohm at the bottom, 265 ohm at the top)",
         100e3f,
         60e6f,
         0,
         0,
         {{-1e3f, 0}},
         {{1e11f, 0}},
         {ptReal},
         {MakeTank(10e-12f, 0, inf, inf)}},
        {"1 pF over 1 to 30 MHz kept (5.3 kohm at the top)",
         1e6f,
         30e6f,
         0,
         0,
         {{-1e3f, 0}},
         {{1e12f, 0}},
         {ptReal},
         {MakeTank(1e-12f, 0, inf, inf)}},
        {"100 pF over 100 kHz to 60 MHz kept (15.9 kohm at the bottom)",
         100e3f,
         60e6f,
         0,
         0,
         {{-1e3f, 0}},
         {{1e10f, 0}},
         {ptReal},
         {MakeTank(100e-12f, 0, inf, inf)}},
        {"1 mH choke over 100 kHz to 60 MHz kept (628 ohm at the bottom, 377 kohm at the top)",
         100e3f,
         60e6f,
         5,
         1e-3f,
         {},
         {},
         {},
         {MakeTank(0, 0, 1e-3f, 5)}},
        // Shorts and wires likewise: 100 nF is 0.027 ohm at 60 MHz but 16 ohm at 100 kHz,
        // 20 nH is 0.013 ohm at 100 kHz but 7.5 ohm at 60 MHz.
        {"100 nF over 100 kHz to 60 MHz kept, not shorted",
         100e3f,
         60e6f,
         0,
         0,
         {{-1e3f, 0}},
         {{1e7f, 0}},
         {ptReal},
         {MakeTank(100e-9f, 1e-4f, inf, inf)}},
        {"20 nH over 100 kHz to 60 MHz kept, not a wire",
         100e3f,
         60e6f,
         5,
         20e-9f,
         {},
         {},
         {},
         {MakeTank(0, 0, 20e-9f, 5)}},
        // The pair's parallel loss (G = 30 nS, 33 Mohm) is too small to draw, but at the
        // resonance it is a series 1.5 ohm: it joins R and the peak keeps its height.
        {"3 pF, 0.15 mH tank over 100 kHz to 60 MHz kept, its parallel loss moved into R",
         100e3f,
         60e6f,
         0,
         0,
         {{-1e4f, 4.714045e7f}, {-1e4f, -4.714045e7f}},
         {{1.6666667e11f, 0}, {1.6666667e11f, 0}},
         {ptComplex, ptConjugate},
         {MakeTank(3e-12f, 0, 0.15e-3f, 3.0f)}},
        // A far real pole whose residue came out slightly negative (the constraint holds only
        // up to rounding, scaled by the pole's column): nil, not an open chain.
        {"negative residue of a real pole: a short",
         1e6f,
         30e6f,
         5,
         0,
         {{-1e11f, 0}},
         {{-3e9f, 0}},
         {ptReal},
         {MakeTank(0, 0.2f, 0, inf)}},
        {"negative conductance cleared",
         1e6f,
         30e6f,
         5,
         0,
         {{1e6f, 0}},
         {{1e8f, 0}},
         {ptReal},
         {MakeTank(0, 0.2f, 0, inf), MakeTank(10e-9f, 0, inf, inf)}},
        {"negative R and L cleared, then a short",
         1e6f,
         30e6f,
         -5,
         -1e-6f,
         {{-1e6f, 0}},
         {{1e8f, 0}},
         {ptReal},
         {MakeTank(10e-9f, 0.01f, inf, inf)}},
        // 20 mH: 126 kohm even at 1 MHz.
        {"huge inductance opens the branch",
         1e6f,
         30e6f,
         5,
         20e-3f,
         {{-1e6f, 0}},
         {{1e8f, 0}},
         {ptReal},
         {TTank::CreateOpen()}},
        {"pair with zero imaginary residue part and zero c': all infinite",
         1e6f,
         30e6f,
         5,
         0,
         {{-1e6f, 1e7f}, {-1e6f, -1e7f}},
         {{0, 0}, {0, 0}},
         {ptComplex, ptConjugate},
         {MakeTank(0, 0.2f, 0, inf)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TOpenRlcFitter f;
        f.Model(c.First, c.Last, c.D, c.E, c.Poles, c.Residues, c.Types);
        try {
            f.BuildTanks();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // An open tank anywhere collapses the chain to one open tank.
        std::vector<TTank> want = c.Want;
        for (const TTank& t : c.Want)
            if (t.IsOpenCircuit())
                want = {TTank::CreateOpen()};
        ASSERT_EQ(f.Tanks.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            SCOPED_TRACE(k);
            ExpectTank(f.Tanks[k], want[k]);
        }
    }
}

TEST(RlcFit, RoundingNeedsNonZeroBandEdges)
{
    // A first frequency of 0 makes 1/(w*C) of a kept capacitor a division by zero.
    TOpenRlcFitter f;
    f.Model(0.0f, 30e6f, 0, 0, {{-1e6f, 0}}, {{1e8f, 0}}, {ptReal});
    EXPECT_THROW(f.BuildTanks(), EMathError);
}

TEST(RlcFit, EvaluateCircuitSumsTheTankImpedances)
{
    TOpenRlcFitter f;
    f.Ft.Freq = {1e6f, 16777217.0f, 30e6f};  // the middle one is not a Single
    f.Ft.MeasuredZ.assign(3, TComplex());
    f.Tanks = {MakeTank(0, 0, 1e-6f, 10), MakeTank(10e-9f, 0.01f, InfiniteValue, InfiniteValue),
               MakeTank(100e-12f, 1e-3f, 1e-6f, 1.0f), TTank::CreateShort()};
    f.EvaluateCircuit();
    ASSERT_EQ(f.FittedZ.size(), 3u);
    EXPECT_EQ(f.FittedZ[1].Freq, 16777216);  // the Single's value, rounded
    for (const TScanPoint& p : f.FittedZ) {
        const std::complex<double> s(0.0, TwoPi * p.Freq);
        const std::complex<double> want = 10.0 + s * 1e-6 + 1.0 / (0.01 + s * 10e-9 + 1.0 / (1e9 + s * 1e9)) +
                                          1.0 / (1e-3 + s * 100e-12 + 1.0 / (1.0 + s * 1e-6));
        EXPECT_NEAR(p.Value.Re, want.real(), 1e-4 * std::abs(want)) << p.Freq;
        EXPECT_NEAR(p.Value.Im, want.imag(), 1e-4 * std::abs(want)) << p.Freq;
        EXPECT_EQ(p.Variance, 0.0f);
    }

    // The single short tank: every value 0. The single open tank: 1e9 * (1 + jw).
    f.Tanks = {TTank::CreateShort()};
    f.EvaluateCircuit();
    for (const TScanPoint& p : f.FittedZ)
        EXPECT_TRUE(CEqual(p.Value, TComplex()));
    f.Tanks = {TTank::CreateOpen()};
    f.EvaluateCircuit();
    for (const TScanPoint& p : f.FittedZ) {
        EXPECT_NEAR(p.Value.Re, 1e9, 1e3);
        EXPECT_NEAR(p.Value.Im, 1e9 * TwoPi * p.Freq, 1e-5 * 1e9 * TwoPi * p.Freq);
    }
}

TScanArray SeriesRlc(int ACount, float AFirst = 100e3f, float ALast = 60e6f)
{
    TScanArray data(static_cast<std::size_t>(ACount));
    for (int i = 0; i < ACount; ++i) {
        const double f = AFirst + (ALast - AFirst) * i / std::max(1, ACount - 1);
        const std::complex<double> s(0.0, TwoPi * f), z = 10.0 + s * 1e-6 + 1.0 / (s * 100e-12);
        data[std::size_t(i)].Freq = std::int32_t(std::lround(f));
        data[std::size_t(i)].Value = TComplex(float(z.real()), float(z.imag()));
    }
    return data;
}

TEST(RlcFit, EvaluatingAgainFollowsEveryChange)
{
    // The circuit is evaluated again and again with one value changed: what is kept between
    // evaluations must follow a changed value, a changed frequency and a changed list, and
    // give what a fresh evaluation gives, bit for bit. More samples than one piece.
    TOpenRlcFitter f;
    f.Ft.PieceSamples = 64;
    for (int i = 0; i < 300; ++i)
        f.Ft.Freq.push_back(1e5f + 2e5f * float(i));
    f.Ft.MeasuredZ.assign(f.Ft.Freq.size(), TComplex());
    const TTankList start = {MakeTank(0, 0, 1e-6f, 10), MakeTank(10e-9f, 0.01f, InfiniteValue, InfiniteValue),
                             MakeTank(100e-12f, 1e-3f, 1e-6f, 1.0f)};
    auto fresh = [&] {
        TOpenRlcFitter g;
        g.Ft.PieceSamples = 64;
        g.Ft.Freq = f.Ft.Freq;
        g.Ft.MeasuredZ = f.Ft.MeasuredZ;
        g.Tanks = f.Tanks;
        g.EvaluateCircuit();
        return g.FittedZ;
    };
    auto same = [](const TScanArray& A, const TScanArray& B) {
        if (A.size() != B.size())
            return false;
        for (std::size_t i = 0; i < A.size(); ++i)
            if (A[i].Freq != B[i].Freq || !CEqual(A[i].Value, B[i].Value))
                return false;
        return true;
    };
    f.Tanks = start;
    f.EvaluateCircuit();
    EXPECT_TRUE(same(f.FittedZ, fresh()));
    f.Tanks[2].R = 2.0f;  // one value
    f.EvaluateCircuit();
    EXPECT_TRUE(same(f.FittedZ, fresh()));
    f.Tanks[2].R = 1.0f;  // and back
    f.EvaluateCircuit();
    EXPECT_TRUE(same(f.FittedZ, fresh()));
    f.Ft.Freq[299] = 61e6f;  // one frequency
    f.EvaluateCircuit();
    EXPECT_TRUE(same(f.FittedZ, fresh()));
    EXPECT_EQ(f.FittedZ[299].Freq, 61000000);
    f.Tanks.erase(f.Tanks.begin());  // a shorter list
    f.EvaluateCircuit();
    EXPECT_TRUE(same(f.FittedZ, fresh()));
    f.Tanks = {start[1], start[1]};  // the same tank twice
    f.EvaluateCircuit();
    EXPECT_TRUE(same(f.FittedZ, fresh()));
}

TEST(RlcFit, FitResultsAndTheNoFitState)
{
    {
        // After a fit, one value per sample in the same order; order 1: at most two tanks.
        TRlcFitter f;
        f.Complexity = 1;
        const TScanArray data = SeriesRlc(123);
        f.Fit(data);
        ASSERT_EQ(f.FittedZ.size(), data.size());
        for (std::size_t i = 0; i < data.size(); ++i)
            EXPECT_EQ(f.FittedZ[i].Freq, data[i].Freq);
        EXPECT_GE(f.Tanks.size(), 1u);
        EXPECT_LE(f.Tanks.size(), 2u);
    }
    struct Case {
        const char* Name;
        TScanArray Data;
        int Complexity;
    };
    TScanArray withNan = SeriesRlc(100);
    withNan[40].Value.Re = std::numeric_limits<float>::quiet_NaN();
    TScanArray withInf = SeriesRlc(100);
    withInf[3].Value.Im = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"empty sweep", {}, 2},
        {"fewer samples than poles + 1", SeriesRlc(10), 10},
        {"one sample", SeriesRlc(1), 1},
        {"order 0", SeriesRlc(100), 0},
        {"negative order", SeriesRlc(100), -3},
        {"a NaN value", withNan, 2},
        {"an infinite value", withInf, 2},
        {"all values zero", TScanArray(100), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRlcFitter f;
        f.Fit(SeriesRlc(300));  // a previous good fit is replaced by the no-fit state
        ASSERT_FALSE(f.FittedZ.empty());
        f.Complexity = c.Complexity;
        EXPECT_NO_THROW(f.Fit(c.Data));
        EXPECT_TRUE(f.Tanks.empty());
        EXPECT_TRUE(f.FittedZ.empty());
    }
}

// Opens and shorts as a bridge measures them: noise scatters an open's Γ around 1 (|Γ| above 1
// at about half the points, an impedance of megohms in every direction) and a short's around -1.
TEST(RlcFit, NoisyOpensAndIdealShortsAreOpenAndShortCircuits)
{
    auto sweep = [](int ACount, const std::function<std::complex<double>(int)>& AGamma) {
        TScanArray data(static_cast<std::size_t>(ACount));
        for (int i = 0; i < ACount; ++i) {
            const std::complex<double> g = AGamma(i);
            data[std::size_t(i)].Freq = 1000000 + i * 500000;
            data[std::size_t(i)].Value = ImpedanceFromGamma(TComplex(float(g.real()), float(g.imag())));
        }
        return data;
    };
    std::mt19937 rng(29);
    std::normal_distribution<double> noise(0.0, 2e-5);
    std::vector<std::complex<double>> jitter(100);
    for (auto& j : jitter)
        j = {noise(rng), noise(rng)};
    const struct {
        const char* Name;
        TScanArray Data;
        bool Open;
    } cases[] = {
        {"an ideal open", sweep(100, [](int) { return 1.0; }), true},
        {"an open with noise", sweep(100, [&](int i) { return 1.0 + jitter[std::size_t(i)]; }), true},
        {"five points of 1.00002", sweep(5, [](int) { return 1.00002; }), true},
        {"an open with noise and a little delay",
         sweep(100, [&](int i) { return std::polar(1.0, -1e-6 * i) + jitter[std::size_t(i)]; }), true},
        {"an ideal short", sweep(100, [](int) { return -1.0; }), false},
        {"a short with noise", sweep(100, [&](int i) { return -1.0 + jitter[std::size_t(i)]; }), false},
        {"three points of an ideal short", sweep(3, [](int) { return -1.0; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (int order : {1, 2, 5}) {
            SCOPED_TRACE(order);
            TRlcFitter f;
            f.Complexity = order;
            f.Fit(c.Data);
            ASSERT_EQ(f.FittedZ.size(), c.Data.size());
            ASSERT_EQ(f.Tanks.size(), 1u);
            EXPECT_EQ(f.Tanks[0].IsOpenCircuit(), c.Open);
            EXPECT_EQ(f.Tanks[0].IsShortCircuit(), !c.Open);
        }
        // The automatic order agrees (an ideal open leaves it no error to measure: no order).
        TRlcFitter f;
        if (f.FitBestOrder(c.Data) > 0) {
            ASSERT_EQ(f.Tanks.size(), 1u);
            EXPECT_EQ(f.Tanks[0].IsOpenCircuit(), c.Open);
        }
    }
    // An open reading among measurable points is left out, as a saturated one is: the fit of a
    // series circuit with one such point in the band equals the fit with that point saturated.
    TScanArray withNoisyOpen = SeriesRlc(300), withSaturated = SeriesRlc(300);
    withNoisyOpen[150].Value = TComplex(-5e6f, 1e5f);
    withSaturated[150].Value = SaturatedImpedanceAt(0.0);
    TRlcFitter a, b;
    a.Fit(withNoisyOpen);
    b.Fit(withSaturated);
    ASSERT_FALSE(a.FittedZ.empty());
    ASSERT_EQ(a.Tanks.size(), b.Tanks.size());
    for (std::size_t k = 0; k < a.Tanks.size(); ++k)
        ExpectTank(a.Tanks[k], b.Tanks[k]);
}

TEST(RlcFit, ComplexityTakesEffectAtTheNextFit)
{
    TRlcFitter f;
    const TScanArray data = SeriesRlc(200);
    f.Fit(data);
    EXPECT_EQ(f.Ft.PoleCount, 2);
    f.Complexity = 5;
    EXPECT_EQ(f.Ft.PoleCount, 2);
    f.Fit(data);
    EXPECT_EQ(f.Ft.PoleCount, 5);
    EXPECT_EQ(f.FittedZ.size(), data.size());
}

}  // namespace

namespace {

TEST(RlcFit, ArbitraryDataNeverEscapesAndNeverShowsNonFiniteValues)
{
    // Random sweeps (odd bands, wild impedances, repeated frequencies) at random orders: Fit
    // either gives no circuit, or a circuit of finite, non-negative element values whose
    // impedance is finite at every sample.
    std::mt19937 gen(99);
    std::uniform_int_distribution<int> count(0, 80), order(-1, 12), freq(0, 61000000);
    std::uniform_real_distribution<float> mag(-6.0f, 6.0f), unit(-1.0f, 1.0f);
    int fitted = 0;
    for (int rep = 0; rep < 60; ++rep) {
        SCOPED_TRACE(rep);
        TScanArray data(static_cast<std::size_t>(count(gen)));
        int f = freq(gen) / 4;
        for (TScanPoint& p : data) {
            f += freq(gen) / 100;
            p.Freq = std::min(f, 61000000);
            const float scale = std::pow(10.0f, mag(gen));
            p.Value = TComplex(std::fabs(unit(gen)) * scale, unit(gen) * scale);
        }
        TRlcFitter fitter;
        fitter.Complexity = order(gen);
        ASSERT_NO_THROW(fitter.Fit(data));
        if (fitter.FittedZ.empty()) {
            EXPECT_TRUE(fitter.Tanks.empty());
            continue;
        }
        ++fitted;
        ASSERT_EQ(fitter.FittedZ.size(), data.size());
        ASSERT_FALSE(fitter.Tanks.empty());
        for (const TTank& t : fitter.Tanks)
            for (float v : {t.C, t.G, t.L, t.R}) {
                EXPECT_TRUE(std::isfinite(v));
                EXPECT_GE(v, 0.0f);
            }
        for (const TScanPoint& p : fitter.FittedZ)
            EXPECT_TRUE(std::isfinite(p.Value.Re) && std::isfinite(p.Value.Im));
    }
    EXPECT_GT(fitted, 10);  // the test is not only about the failure path
}

}  // namespace
