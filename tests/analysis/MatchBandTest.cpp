// The Bode-Fano limit of a band: the load's model, the limit's value, and that no L-section
// designed at the band's centre ever beats it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "analysis/Match.h"
#include "analysis/MatchBand.h"

using namespace orvalis;
using TCD = std::complex<double>;

namespace {

constexpr double Pi2 = 6.283185307179586;

// LoadZ gives each model's impedance at AF, where AReactive is the model's C or L. In the RLC
// models AReactive is the given part, and the other part is chosen to resonate at 7 MHz (49e12 is
// 7e6 squared).
TCD LoadZ(TLoadModel AModel, double AR, double AReactive, double AF)
{
    const double w = Pi2 * AF;
    switch (AModel) {
    case TLoadModel::SeriesRC:
        return {AR, -1.0 / (w * AReactive)};
    case TLoadModel::SeriesRL:
        return {AR, w * AReactive};
    case TLoadModel::ParallelRC:
        return 1.0 / TCD(1.0 / AR, w * AReactive);
    case TLoadModel::ParallelRL:
        return 1.0 / TCD(1.0 / AR, -1.0 / (w * AReactive));
    case TLoadModel::SeriesRLC:  // resonant at 7 MHz
        // w/(Pi2²·49e12·L) equals w·C for C = 1/((2π·7e6)²·L), so this term is the capacitor's
        // -1/(wC).
        return {AR, w * AReactive - 1.0 / (w / (Pi2 * Pi2 * 49e12 * AReactive))};
    case TLoadModel::ParallelRLC:  // resonant at 7 MHz
        return 1.0 / TCD(1.0 / AR, w * AReactive - 1.0 / (w / (Pi2 * Pi2 * 49e12 * AReactive)));
    }
    // This is reached only for a value outside the listed models, and it returns zero.
    return {};
}

}  // namespace

TEST(BodeFano, TheModelIsFoundAndNoLSectionBeatsTheLimit)
{
    const struct {
        std::string Name;
        TLoadModel Model;
        double R, Reactive, F1, F2;
    } cases[] = {
        {"parallel RC, a small loop's capacitance", TLoadModel::ParallelRC, 200.0, 1e-9, 5e6, 7e6},
        {"series RC, a short vertical", TLoadModel::SeriesRC, 10.0, 200e-12, 6.5e6, 7.5e6},
        {"series RL", TLoadModel::SeriesRL, 20.0, 2e-6, 13e6, 15e6},
        {"parallel RL", TLoadModel::ParallelRL, 500.0, 1e-6, 20e6, 22e6},
        {"parallel RC at the band's bottom", TLoadModel::ParallelRC, 150.0, 2e-9, 100e3, 200e3},
        {"series RLC around its resonance (L given)", TLoadModel::SeriesRLC, 15.0, 3e-6, 6.8e6, 7.3e6},
        {"parallel RLC around its resonance (C given)", TLoadModel::ParallelRLC, 800.0, 300e-12, 6.8e6, 7.3e6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TScanArray sweep;
        // The sweep runs from F1/2 to 1.5·F2 in steps of F1/200. For 5 to 7 MHz that is 2.5 to
        // 10.5 MHz in 25 kHz steps.
        for (std::int32_t f = std::int32_t(c.F1 / 2); f <= std::int32_t(c.F2 * 1.5); f += std::int32_t(c.F1 / 200)) {
            const TCD z = LoadZ(c.Model, c.R, c.Reactive, f);
            sweep.push_back({f, TComplex(float(z.real()), float(z.imag())), 0.0f});
        }
        // The centre is rounded to whole hertz.
        const double f0 = std::round((c.F1 + c.F2) / 2);
        const TCD z0 = LoadZ(c.Model, c.R, c.Reactive, f0);
        // The slope by a central difference: the model's parts to about 1e-6.
        const TCD slope = (LoadZ(c.Model, c.R, c.Reactive, f0 + 1.0) - LoadZ(c.Model, c.R, c.Reactive, f0 - 1.0)) / 2.0;
        const TBodeFano limit = BodeFanoLimit(sweep, z0, f0, c.F1, c.F2, slope);
        EXPECT_EQ(limit.Model, c.Model);
        EXPECT_NEAR(limit.R, c.R, 1e-6 * c.R);
        // For parallel RLC the given part is the capacitance, which the limit reports in C; the
        // other models compare Reactive.
        const double given = c.Model == TLoadModel::ParallelRLC ? limit.C : limit.Reactive;
        EXPECT_NEAR(given, c.Reactive, 1e-5 * c.Reactive);
        EXPECT_NEAR(limit.MaxReturnLossDb, -20.0 * std::log10(limit.MinGammaMag), 1e-9);
        // The zero Q values design lossless parts.
        const TLMatch m = MatchL(z0, f0, {0.0, 0.0});
        ASSERT_FALSE(m.Solutions.empty());
        for (const TMatchSolution& s : m.Solutions) {
            const TMatchedResponse r = MatchedResponse(sweep, s, DesignParts(s), f0, {0.0, 0.0});
            // worst starts high and keeps the lowest return loss inside the band, which must not
            // exceed the limit.
            double worst = 1e9;
            for (const TMatchedPoint& p : r.Points) {
                if (p.Freq >= c.F1 && p.Freq <= c.F2)
                    worst = std::min(worst, ReturnLossDb(p.GammaMag));
            }
            EXPECT_LE(worst, limit.MaxReturnLossDb);
        }
    }
}

TEST(BodeFano, ALimitWorkedByHand)
{
    // 200 Ω || 1 nF over 5 to 7 MHz: ln(1/Γ) <= π/(RC·Δω) = π/(2e-7 · 2π·2e6) = 1.25.
    TScanArray sweep;
    for (std::int32_t f : {5000000, 6000000, 7000000}) {
        const TCD z = LoadZ(TLoadModel::ParallelRC, 200.0, 1e-9, f);
        sweep.push_back({f, TComplex(float(z.real()), float(z.imag())), 0.0f});
    }
    const TBodeFano limit = BodeFanoLimit(sweep, LoadZ(TLoadModel::ParallelRC, 200.0, 1e-9, 6e6), 6e6, 5e6, 7e6);
    EXPECT_EQ(limit.Model, TLoadModel::ParallelRC);
    // exp(-1.25) is about 0.2865.
    EXPECT_NEAR(limit.MinGammaMag, std::exp(-1.25), 1e-9);
    // -20·log10(e^-1.25) = 25/ln 10 ≈ 10.857 dB.
    EXPECT_NEAR(limit.MaxReturnLossDb, 10.857, 1e-3);
}

TEST(BodeFano, LoadsAndBandsWithoutALimitAreRefused)
{
    const TScanArray none;
    // A pure resistance has no reactance to set a limit.
    EXPECT_THROW(BodeFanoLimit(none, {50.0, 0.0}, 6e6, 5e6, 7e6), std::invalid_argument);   // a resistor
    EXPECT_THROW(BodeFanoLimit(none, {0.0, -30.0}, 6e6, 5e6, 7e6), std::invalid_argument);  // no resistance
    // The band edges are given in reverse.
    EXPECT_THROW(BodeFanoLimit(none, {20.0, -30.0}, 6e6, 7e6, 5e6), std::invalid_argument);
    // The centre, 8 MHz, lies outside the 5 to 7 MHz band.
    EXPECT_THROW(BodeFanoLimit(none, {20.0, -30.0}, 8e6, 5e6, 7e6), std::invalid_argument);
}
