// Moving a reflection's reference plane through a two-port: a load measured through a known
// line and attenuator (built from their chain matrices, independently of the formulas under
// test) comes back, embedding undoes de-embedding, and a coarse fixture is interpolated.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "analysis/Deembed.h"
#include "core/Arith.h"
#include "core/Impedance.h"

namespace orvalis {
namespace {

using cd = std::complex<double>;
constexpr double Z0 = 50.0;

struct TAbcd {
    cd A, B, C, D;
    TAbcd operator*(const TAbcd& R) const
    {
        return {A * R.A + B * R.C, A * R.B + B * R.D, C * R.A + D * R.C, C * R.B + D * R.D};
    }
};

// A lossy 75 Ω line (skin loss rising as √f) of about 1.2 m, a 3 dB π pad and a 2 pF shunt:
// every S parameter differs from the others and bends over the band.
TAbcd Fixture(double AFreq)
{
    const double w = 2 * std::numbers::pi * AFreq;
    const double zc = 75.0;
    const cd gammaL(0.02 * std::sqrt(AFreq / 1e6) * 0.01, w * 1.2 / 2.0e8);
    const TAbcd line{std::cosh(gammaL), zc * std::sinh(gammaL), std::sinh(gammaL) / zc, std::cosh(gammaL)};
    // π pad for 3 dB in 50 Ω: shunt 292.4 Ω, series 17.6 Ω.
    const TAbcd shunt{1.0, 0.0, 1.0 / 292.4, 1.0};
    const TAbcd series{1.0, 17.6, 0.0, 1.0};
    const TAbcd cap{1.0, 0.0, cd(0.0, w * 2e-12), 1.0};
    return line * shunt * series * shunt * cap;
}

TSParams2 ToS(const TAbcd& M)
{
    const cd d = M.A + M.B / Z0 + M.C * Z0 + M.D;
    return {(M.A + M.B / Z0 - M.C * Z0 - M.D) / d, 2.0 / d, 2.0 * (M.A * M.D - M.B * M.C) / d,
            (-M.A + M.B / Z0 - M.C * Z0 + M.D) / d};
}

cd GammaOf(cd AZ)
{
    return (AZ - Z0) / (AZ + Z0);
}

// What the load shows through the fixture: the input impedance of the loaded chain matrix.
cd MeasuredThrough(const TAbcd& M, cd AGammaL)
{
    if (AGammaL == cd(1.0, 0.0))
        return GammaOf(M.A / M.C);
    const cd zl = Z0 * (1.0 + AGammaL) / (1.0 - AGammaL);
    return GammaOf((M.A * zl + M.B) / (M.C * zl + M.D));
}

TComplex Single(cd A)
{
    return {float(A.real()), float(A.imag())};
}

cd Double(TComplex A)
{
    return {A.Re, A.Im};
}

TTwoPortData FixtureFile(double AStart, double AStop, int APoints)
{
    TTwoPortData data;
    for (int i = 0; i < APoints; ++i) {
        const auto f = std::int32_t(std::llround(AStart + (AStop - AStart) * i / (APoints - 1)));
        const TSParams2 s = ToS(Fixture(f));
        data.S11.push_back({f, Single(s.S11), 0.0f});
        data.S21.push_back({f, Single(s.S21), 0.0f});
        data.S12.push_back({f, Single(s.S12), 0.0f});
        data.S22.push_back({f, Single(s.S22), 0.0f});
    }
    return data;
}

struct TLoad {
    const char* Name;
    cd (*GammaAt)(double AFreq);
};

const TLoad Loads[] = {
    {"open", [](double) { return cd(1.0, 0.0); }},
    {"short", [](double) { return cd(-1.0, 0.0); }},
    {"matched", [](double) { return cd(0.0, 0.0); }},
    {"10 ohm", [](double) { return GammaOf(10.0); }},
    {"series RLC", [](double f) {
         const double w = 2 * std::numbers::pi * f;
         return GammaOf(cd(20.0, w * 1e-6 - 1.0 / (w * 100e-12)));
     }},
    {"1 kohm || 30 pF", [](double f) {
         const double w = 2 * std::numbers::pi * f;
         return GammaOf(1.0 / (cd(1e-3, w * 30e-12)));
     }},
};

TScanArray Measurement(const TLoad& ALoad, double AStart, double AStop, int APoints)
{
    TScanArray m;
    for (int i = 0; i < APoints; ++i) {
        const auto f = std::int32_t(std::llround(AStart + (AStop - AStart) * i / (APoints - 1)));
        m.push_back({f, Single(MeasuredThrough(Fixture(f), ALoad.GammaAt(f))), 1e-6f});
    }
    return m;
}

TEST(Deembed, LoadThroughLineAndPadComesBack)
{
    const TTwoPortInterp fixture(FixtureFile(1e6, 61e6, 241), "fixture.s2p");
    for (const TLoad& load : Loads) {
        const TScanArray m = Measurement(load, 1e6, 61e6, 241);
        const TScanArray back = DeembedReflection(m, fixture);
        ASSERT_EQ(back.size(), m.size());
        for (std::size_t i = 0; i < m.size(); ++i) {
            EXPECT_EQ(back[i].Freq, m[i].Freq);
            EXPECT_EQ(back[i].Variance, m[i].Variance);
            EXPECT_LE(std::abs(Double(back[i].Value) - load.GammaAt(m[i].Freq)), 1e-6)
                << load.Name << " at " << m[i].Freq << " Hz";
        }
    }
}

TEST(Deembed, EmbeddingThenDeembeddingIsTheIdentity)
{
    const TTwoPortInterp net(FixtureFile(1e6, 61e6, 61), "net.s2p");
    for (const TLoad& load : Loads) {
        TScanArray g;
        for (int f = 1000000; f <= 61000000; f += 1500000)
            g.push_back({f, Single(load.GammaAt(f)), 0.0f});
        const TScanArray back = DeembedReflection(EmbedReflection(g, net), net);
        for (std::size_t i = 0; i < g.size(); ++i)
            EXPECT_LE(std::abs(Double(back[i].Value) - Double(g[i].Value)), 1e-6) << load.Name << " " << g[i].Freq;
        // Impedances too, an open (saturated) staying an open.
        TScanArray z = g;
        for (TScanPoint& p : z)
            p.Value = ImpedanceFromGamma(p.Value);
        const TScanArray zBack = DeembedImpedance(EmbedImpedance(z, net), net);
        for (std::size_t i = 0; i < z.size(); ++i) {
            const cd gz = IsSaturatedImpedance(zBack[i].Value) ? cd(1.0, 0.0) : GammaOf(Double(zBack[i].Value));
            EXPECT_LE(std::abs(gz - Double(g[i].Value)), 1e-5) << load.Name << " " << z[i].Freq;
        }
    }
}

// A fixture measured on 31 points over the band, a device on 1201: the fixture's parameters
// between its samples come from the cubic of magnitude and unwrapped phase (the line turns
// by about 0.6 turn between samples at the top of the band). Error bound: 2e-4 in Γ.
TEST(Deembed, CoarseFixtureIsInterpolated)
{
    const TTwoPortInterp fixture(FixtureFile(1e6, 61e6, 31), "coarse.s2p");
    double worst = 0.0;
    for (const TLoad& load : Loads) {
        const TScanArray m = Measurement(load, 1e6, 61e6, 1201);
        const TScanArray back = DeembedReflection(m, fixture);
        for (std::size_t i = 0; i < m.size(); ++i)
            worst = std::max(worst, std::abs(Double(back[i].Value) - load.GammaAt(m[i].Freq)));
    }
    EXPECT_LE(worst, 2e-4);
    RecordProperty("worst_error", std::to_string(worst));
}

TEST(Deembed, MeasurementOutsideTheFixtureIsRefused)
{
    const TTwoPortInterp fixture(FixtureFile(2e6, 30e6, 15), "fixture.s2p");
    for (const auto& [start, stop] : {std::pair{1e6, 30e6}, std::pair{2e6, 31e6}}) {
        const TScanArray m = Measurement(Loads[3], start, stop, 11);
        try {
            DeembedReflection(m, fixture);
            ADD_FAILURE() << "no error for " << start << " to " << stop;
        } catch (const EDeembedError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("fixture.s2p"), std::string::npos) << what;
            EXPECT_NE(what.find("2000000 Hz to 30000000 Hz"), std::string::npos) << what;
        }
        EXPECT_THROW(EmbedReflection(m, fixture), EDeembedError);
    }
    // Exactly the fixture's range is fine.
    EXPECT_NO_THROW(DeembedReflection(Measurement(Loads[3], 2e6, 30e6, 7), fixture));

    // A fixture that cannot be interpolated.
    TTwoPortData one = FixtureFile(2e6, 30e6, 2);
    for (TScanArray* a : {&one.S11, &one.S21, &one.S12, &one.S22})
        a->pop_back();
    EXPECT_THROW(TTwoPortInterp(one, "one.s2p"), EDeembedError);
    TTwoPortData ragged = FixtureFile(2e6, 30e6, 5);
    ragged.S22.pop_back();
    EXPECT_THROW(TTwoPortInterp(ragged, "ragged.s2p"), EDeembedError);
}

TEST(Deembed, ArithmeticFaultsRaise)
{
    // A fixture that passes nothing (S21 = S12 = 0) and absorbs at port 2: no load can be
    // inferred from the reading.
    const TSParams2 isolating{0.2, 0.0, 0.0, 0.0};
    try {
        DeembedGamma(0.5, isolating);
        ADD_FAILURE() << "no error";
    } catch (const EMathError& e) {
        EXPECT_EQ(e.Fault(), TMathFault::mfZeroDivide);
    }
    // The reading equal to S11 through that fixture: 0/0.
    try {
        DeembedGamma(0.2, isolating);
        ADD_FAILURE() << "no error";
    } catch (const EMathError& e) {
        EXPECT_EQ(e.Fault(), TMathFault::mfInvalidOp);
    }
    // A lossless resonance between the network's port 2 and the load: 1 - S22 ΓL = 0.
    const TSParams2 reflecting{0.0, 0.5, 0.5, 1.0};
    EXPECT_THROW(EmbedGamma(1.0, reflecting), EMathError);
    // The same through the sweep functions.
    TTwoPortData iso;
    for (int f : {1000000, 2000000}) {
        iso.S11.push_back({f, 0.2f, 0.0f});
        iso.S21.push_back({f, 0.0f, 0.0f});
        iso.S12.push_back({f, 0.0f, 0.0f});
        iso.S22.push_back({f, 0.0f, 0.0f});
    }
    const TScanArray m = {{1000000, 0.5f, 0.0f}, {1500000, 0.4f, 0.0f}};
    EXPECT_THROW(DeembedReflection(m, TTwoPortInterp(iso, "iso.s2p")), EMathError);
}

}  // namespace
}  // namespace orvalis
