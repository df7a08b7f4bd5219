// L-section matching: the solutions against the textbook formulas and an independent cascade,
// the loads no L-section matches, standard values, lossy parts and the matched band.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "analysis/Match.h"

using namespace orvalis;
using TCD = std::complex<double>;

namespace {

// Pi2 is 2π, turning a frequency in hertz into the angular frequency that every reactance below is
// built from.
constexpr double Pi2 = 6.283185307179586;

// Reactance (series place) or susceptance (shunt place) of a lossless part, written out here.
double SeriesX(const TMatchPart& APart, double AW)
{
    // A series part gives +ωL for an inductor and −1/(ωC) for a capacitor, and 0 for any other
    // kind, so a missing part acts as a through wire. Example: 1 µH at 10 MHz gives ω = 6.283e7
    // and X = 62.8 Ω.
    if (APart.Kind == TPartKind::Inductor)
        return AW * APart.Value;
    if (APart.Kind == TPartKind::Capacitor)
        return -1.0 / (AW * APart.Value);
    return 0.0;
}
// A shunt part is counted as a susceptance: +ωC for a capacitor and −1/(ωL) for an inductor. Any
// other kind gives 0 S, an open, so the shunt arm drops out.
double ShuntB(const TMatchPart& APart, double AW)
{
    if (APart.Kind == TPartKind::Capacitor)
        return AW * APart.Value;
    if (APart.Kind == TPartKind::Inductor)
        return -1.0 / (AW * APart.Value);
    return 0.0;
}

// The input impedance by multiplying the two ABCD matrices, lossless parts.
TCD CascadeZin(const TMatchSolution& AS, TCD ALoad, double AF)
{
    // z is the series impedance jX and y is the shunt admittance jB, both worked out from the
    // solution's kinds and values without asking MatchL.
    const double w = Pi2 * AF;
    const TCD z(0.0, SeriesX(AS.Series, w)), y(0.0, ShuntB(AS.Shunt, w));
    using M = std::array<TCD, 4>;
    // The ABCD matrices are stored row by row as {A, B, C, D}: [1 z; 0 1] for a series impedance
    // and [1 0; y 1] for a shunt admittance.
    const M series{1.0, z, 0.0, 1.0}, shunt{1.0, 0.0, y, 1.0};
    // This is a plain 2×2 product in the same row-major order; a and b are not commutable, so the
    // order of the factors matters.
    auto mul = [](const M& a, const M& b) {
        return M{a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
                 a[2] * b[1] + a[3] * b[3]};
    };
    // The cascade runs from the source toward the load. ShuntAtLoad therefore puts the series
    // matrix first and the shunt next to the load, and SeriesAtLoad reverses this. Swapping them
    // would compute the other layout's input impedance.
    const M t = AS.Layout == TMatchLayout::ShuntAtLoad ? mul(series, shunt) : mul(shunt, series);
    // This is the input impedance of the two-port terminated in ALoad, Zin = (A·ZL + B)/(C·ZL +
    // D).
    return (t[0] * ALoad + t[1]) / (t[2] * ALoad + t[3]);
}

// Gives |Γ| against 50 Ω, which is 0 for a perfect match. Example: 100 Ω gives 50/150 = 1/3.
double Gamma(TCD AZ)
{
    return std::abs((AZ - 50.0) / (AZ + 50.0));
}

// One load to be matched, with the frequency to design at and the number of solutions MatchL must
// report for it.
struct TLoadCase {
    std::string Name;
    TCD Z;
    double Freq;
    // The count is 4 when both conditions in TextbookSolutions hold and 2 when only one holds.
    // Example: 10+j30 gives 1000 ≥ 500 and 10 ≤ 50, so 4; 25−j10 gives 725 < 1250, so only the
    // series-at-load pair.
    std::size_t Count;
};

// Pozar's closed forms: {series reactance, shunt susceptance} of every solution.
std::vector<std::pair<double, double>> TextbookSolutions(TCD AZ, TMatchLayout ALayout)
{
    // z0 is the 50 Ω reference, matching Gamma above.
    const double r = AZ.real(), x = AZ.imag(), z0 = 50.0;
    std::vector<std::pair<double, double>> out;
    // The shunt-at-load layout exists only when the load conductance r/(r²+x²) is at most 1/z0.
    // Example: 200−j100 gives 50000 − 10000 = 40000 ≥ 0.
    if (ALayout == TMatchLayout::ShuntAtLoad && r * r + x * x - z0 * r >= 0) {
        // The two signs of the square root give the two solutions of each layout.
        for (double s : {1.0, -1.0}) {
            // For 200−j100, sqrt(200/50) = 2 and sqrt(40000) = 200, so b = (−100 ± 400)/50000 =
            // 0.006 or −0.01 S. The series reactance for b = 0.006 is then 166.7 − 25 − 41.7 = 100
            // Ω.
            const double b = (x + s * std::sqrt(r / z0) * std::sqrt(r * r + x * x - z0 * r)) / (r * r + x * x);
            // b = 0 on the 50 Ω circle: the series part alone cancels the reactance.
            out.push_back(std::fabs(b) < 1e-12 ? std::pair{-x, 0.0} : std::pair{1.0 / b + x * z0 / r - z0 / (b * r), b});
        }
    }
    // The series-at-load layout needs r ≤ z0, since it solves (x+X)² = r(z0−r). Example: 30 Ω
    // gives X = ±sqrt(600) = ±24.5 Ω and B = ±sqrt(20/30)/50 = ±0.0163 S.
    if (ALayout == TMatchLayout::SeriesAtLoad && r <= z0) {
        for (double s : {1.0, -1.0})
            out.push_back({s * std::sqrt(r * (z0 - r)) - x, s * std::sqrt((z0 - r) / r) / z0});
    }
    // The result is empty when this layout cannot match the load.
    return out;
}

// For 50+j20 the pair {X = −20, B = 0} appears three times: from both series-at-load signs and
// from b = 0. MatchL reports it once, so its count is 2 against four textbook pairs.
const std::vector<TLoadCase> LoadCases = {
    {"capacitive above 50 ohms", {200.0, -100.0}, 1e6, 2},
    {"inductive below 50 ohms, both layouts", {10.0, 30.0}, 10e6, 4},
    {"capacitive below 50 ohms at the band start", {25.0, -10.0}, 100e3, 2},
    {"inductive above 50 ohms at the band end", {100.0, 50.0}, 61e6, 2},
    {"resistive below 50 ohms", {30.0, 0.0}, 7e6, 2},
    {"resistive above 50 ohms", {300.0, 0.0}, 14e6, 2},
    {"on the 50 ohm circle: one series part suffices, found once", {50.0, 20.0}, 5e6, 2},
    {"small resistance, large reactance", {0.5, -400.0}, 3.5e6, 4},
};

}  // namespace

TEST(MatchL, EverySolutionIsATextbookOneAndMatchesThroughAnIndependentCascade)
{
    for (const TLoadCase& c : LoadCases) {
        SCOPED_TRACE(c.Name);
        // Both part Q values are 0, which asks for lossless parts. Only then can the results be
        // compared with the lossless closed forms and the ideal cascade.
        const TLMatch m = MatchL(c.Z, c.Freq, TPartQ{0.0, 0.0});
        ASSERT_EQ(m.Verdict, TMatchVerdict::Solutions);
        ASSERT_EQ(m.Solutions.size(), c.Count);
        const double w = Pi2 * c.Freq;
        std::size_t textbookCount = 0;
        // Every textbook pair of either layout must turn up among MatchL's solutions.
        for (TMatchLayout layout : {TMatchLayout::ShuntAtLoad, TMatchLayout::SeriesAtLoad}) {
            const auto book = TextbookSolutions(c.Z, layout);
            for (const auto& [xs, bp] : book) {
                bool found = false;
                for (const TMatchSolution& s : m.Solutions) {
                    // A one-part solution is accepted whatever layout it is labelled with, because
                    // without the second part both layouts are the same network.
                    const bool onePart = s.Series.Kind == TPartKind::None || s.Shunt.Kind == TPartKind::None;
                    // Reactances must agree within 1e-6·(1+|X|) Ω and susceptances within
                    // 1e-6·(1e-3+|B|) S. The 1e-3 floor keeps the bound finite when B is 0.
                    found = found || ((s.Layout == layout || onePart) && std::fabs(SeriesX(s.Series, w) - xs) <= 1e-6 * (1 + std::fabs(xs)) &&
                                      std::fabs(ShuntB(s.Shunt, w) - bp) <= 1e-6 * (1e-3 + std::fabs(bp)));
                }
                EXPECT_TRUE(found) << "textbook X=" << xs << " B=" << bp;
            }
            textbookCount += book.size();
        }
        // Duplicate textbook pairs are reported once, so MatchL may give fewer solutions than the
        // textbook total but never more.
        EXPECT_GE(textbookCount, m.Solutions.size());
        for (const TMatchSolution& s : m.Solutions) {
            // This check is independent of MatchL's own arithmetic: its part kinds and values, put
            // through the ABCD cascade, must bring the load within |Γ| < 1e-4 of 50 Ω.
            EXPECT_LT(Gamma(CascadeZin(s, c.Z, c.Freq)), 1e-4);
            EXPECT_TRUE(s.Series.Kind != TPartKind::None || s.Shunt.Kind != TPartKind::None);
            EXPECT_GT(s.LoadedQ, 0.0);
            // A return loss above 80 dB means |Γ| < 1e-4, since 20·log10(1e4) = 80.
            EXPECT_GT(s.ReturnLossDb, 80.0);  // lossless parts: the exact match
        }
    }
}

TEST(MatchL, LoadedQOfAResistiveLoadIsTheTextbookOne)
{
    for (double r : {10.0, 30.0, 200.0, 1000.0}) {
        const TLMatch m = MatchL({r, 0.0}, 1e6);
        // For a resistive load the loaded Q is sqrt(Rhigh/Rlow − 1) for every solution. Example:
        // 200 Ω gives sqrt(3) = 1.732, and 10 Ω gives sqrt(4) = 2.
        const double q = std::sqrt(std::max(r, 50.0) / std::min(r, 50.0) - 1.0);
        ASSERT_FALSE(m.Solutions.empty());
        for (const TMatchSolution& s : m.Solutions)
            EXPECT_NEAR(s.LoadedQ, q, 1e-9 * q) << r;
    }
}

TEST(MatchL, LoadsNoLSectionMatchesGetAClearAnswerAndNoNetwork)
{
    // Zero, tiny or negative resistance gives NoResistance, while huge magnitudes or |Γ| above 1
    // give Open. −2e5+j3e5 has r < 0 and is still classed Open.
    const struct {
        std::string Name;
        TCD Z;
        TMatchVerdict Verdict;
    } cases[] = {
        {"exactly 50 ohms", {50.0, 0.0}, TMatchVerdict::AlreadyMatched},
        {"pure inductance", {0.0, 30.0}, TMatchVerdict::NoResistance},
        {"pure capacitance", {0.0, -300.0}, TMatchVerdict::NoResistance},
        {"a short", {0.0, 0.0}, TMatchVerdict::NoResistance},
        {"a reactance with a rounding's resistance", {1e-5, -300.0}, TMatchVerdict::NoResistance},
        {"negative resistance (noise on a reactance)", {-0.2, 40.0}, TMatchVerdict::NoResistance},
        {"a saturated open", {1e38, 0.0}, TMatchVerdict::Open},
        {"an open read with noise (|Γ| just above 1)", {-2e5, 3e5}, TMatchVerdict::Open},
        {"beyond any Single", {1e300, -1e300}, TMatchVerdict::Open},
    };
    // Each verdict must come with no network and a non-empty text for display.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TLMatch m = MatchL(c.Z, 10e6);
        EXPECT_EQ(m.Verdict, c.Verdict);
        EXPECT_TRUE(m.Solutions.empty());
        EXPECT_FALSE(MatchVerdictText(m.Verdict).empty());
    }
    // A zero frequency throws instead of giving a verdict.
    EXPECT_THROW(MatchL({10.0, 0.0}, 0.0), std::invalid_argument);
}

TEST(MatchL, StandardValuesAreTheNearestOnALogScale)
{
    const struct {
        double Value;
        TESeries Series;
        double Expected;
    } cases[] = {
        {4.93e-9, TESeries::E12, 4.7e-9}, {5.2, TESeries::E24, 5.1},     {9.6, TESeries::E12, 10.0},
        {0.97e-6, TESeries::E24, 1.0e-6}, {1.09e-12, TESeries::E12, 1.0e-12}, {1.12e-12, TESeries::E12, 1.2e-12},
        {7.3e-7, TESeries::E24, 7.5e-7},  {3.3e-3, TESeries::E12, 3.3e-3},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(NearestStandard(c.Value, c.Series), c.Expected, 1e-9 * c.Expected) << c.Value;
    // Zero has no logarithm, so it throws.
    EXPECT_THROW(NearestStandard(0.0, TESeries::E12), std::invalid_argument);
}

TEST(MatchL, StandardPartsAreTheRoundedDesignAndGiveTheirOwnReturnLoss)
{
    // 12−j35 meets both conditions (r ≤ 50, and 1369 ≥ 600), so there are four solutions.
    const TCD load(12.0, -35.0);
    const double f = 7.1e6;
    const TLMatch m = MatchL(load, f);
    ASSERT_EQ(m.Solutions.size(), 4u);
    for (const TMatchSolution& s : m.Solutions) {
        const std::array<TMatchPart, 2> design = DesignParts(s);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(s.E12[i].Kind, design[i].Kind);
            if (design[i].Kind != TPartKind::None) {
                // The widest E12 step is 8.2→10, a ratio of 1.22, and the widest E24 step is
                // 1.0→1.1. The nearest value on a log scale lies within half of either step,
                // measured in log units.
                EXPECT_LT(std::fabs(std::log(s.E12[i].Value / design[i].Value)), std::log(1.23) / 2 + 1e-9);
                EXPECT_LT(std::fabs(std::log(s.E24[i].Value / design[i].Value)), std::log(1.11) / 2 + 1e-9);
            }
        }
        // With real parts the match is no longer exact, but still a good one.
        EXPECT_LT(s.ReturnLossDb, 80.0);
        EXPECT_GT(s.ReturnLossDb, 15.0);
        // 6 dB corresponds to |Γ| of about 0.5, so E12 rounding may cost up to that much mismatch
        // here.
        EXPECT_GT(s.E12ReturnLossDb, 6.0);
        // A one-point sweep of the same load at f, evaluated with the E24 parts, must reproduce
        // E24ReturnLossDb within 1e-3 dB.
        const TMatchedResponse r = MatchedResponse({{std::int32_t(f), TComplex(12.0f, -35.0f), 0.0f}}, s, s.E24, f, {});
        EXPECT_NEAR(ReturnLossDb(r.Points[0].GammaMag), s.E24ReturnLossDb, 1e-3);
    }
}

TEST(MatchedResponse, LossOfRealPartsIsThePowerTheirResistanceTakes)
{
    // 10 Ω matched by a series inductor of 20 Ω reactance and a shunt capacitor: the inductor's
    // 0.2 Ω (Q 100) in series with the load takes 0.2/10.2 of the power; the capacitor's share
    // follows from its own ESR, checked here by the currents written out.
    const double f = 10e6, w = Pi2 * f;
    const TCD load(10.0, 0.0);
    const TLMatch m = MatchL(load, f);
    const TMatchSolution* s = nullptr;
    // For 10 Ω the series-at-load reactance is X = ±sqrt(10·40) = ±20 Ω. The + sign is the
    // inductor, and its B = +sqrt(4)/50 = 0.04 S is the capacitor that is asserted below.
    for (const TMatchSolution& c : m.Solutions) {
        if (c.Layout == TMatchLayout::SeriesAtLoad && c.Series.Kind == TPartKind::Inductor)
            s = &c;
    }
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Shunt.Kind, TPartKind::Capacitor);
    const TScanArray sweep{{std::int32_t(f), TComplex(10.0f, 0.0f), 0.0f}};
    // The pair sets the inductor Q to 100 and the capacitor Q to 1000; their ESRs are xl/100 and
    // xc/1000.
    const TMatchedResponse lossy = MatchedResponse(sweep, *s, DesignParts(*s), f, {100.0, 1000.0});
    const TMatchedResponse ideal = MatchedResponse(sweep, *s, DesignParts(*s), f, {0.0, 0.0});
    ASSERT_TRUE(ideal.Points[0].Lost.has_value());
    // With ideal parts there is no resistance to take power, so the lost fraction is exactly 0.
    EXPECT_NEAR(*ideal.Points[0].Lost, 0.0, 1e-12);
    // Load current 1 A; the series branch takes the inductor's ESR; the shunt capacitor's ESR
    // carries the current of the branch voltage.
    const double xl = w * s->Series.Value, xc = 1.0 / (w * s->Shunt.Value);
    // With 1 A through the load and the inductor, the branch voltage is 10.2 + j20 V.
    const TCD vBranch = load + TCD(xl / 100.0, xl);
    const TCD zc(xc / 1000.0, -xc);
    // |ic|² = 504/625 ≈ 0.806 A², and zc.real() is 0.025 Ω, so pC ≈ 0.020 W.
    const TCD ic = vBranch / zc;
    const double pLoad = 10.0, pL = xl / 100.0, pC = std::norm(ic) * zc.real();
    ASSERT_TRUE(lossy.Points[0].Lost.has_value());
    // Lost is the ESR power divided by all the power fed to the network: 0.220/10.220 ≈ 0.0216.
    EXPECT_NEAR(*lossy.Points[0].Lost, (pL + pC) / (pLoad + pL + pC), 1e-9);
    // The capacitor's share is about 0.002 above the inductor-only 0.2/10.2 = 0.0196, which is why
    // the tolerance is 2e-3.
    EXPECT_NEAR(*lossy.Points[0].Lost, 0.2 / 10.2, 2e-3);
}

TEST(MatchedResponse, BandwidthsAroundTheDesignFrequencyWithTheirEdges)
{
    // A series RLC antenna, 12 Ω at 10 MHz, swept 1 to 20 MHz in 10 kHz steps.
    TScanArray sweep;
    // c is chosen so that ω0² = 1/(LC) = (2π·1e7)², giving resonance at exactly 10 MHz; with 2 µH
    // this is c ≈ 126.7 pF.
    const double r = 12.0, l = 2e-6, c = 1.0 / (Pi2 * Pi2 * 1e14 * l);
    // 1901 integer frequencies, one of which is exactly 10 MHz.
    for (std::int32_t f = 1000000; f <= 20000000; f += 10000) {
        const double w = Pi2 * f;
        sweep.push_back({f, TComplex(float(r), float(w * l - 1.0 / (w * c))), 0.0f});
    }
    // A resistive 12 Ω has 144 < 600, so only the series-at-load pair exists.
    const TLMatch m = MatchL({r, 0.0}, 10e6);
    ASSERT_EQ(m.Solutions.size(), 2u);
    for (const TMatchSolution& s : m.Solutions) {
        const TMatchedResponse resp = MatchedResponse(sweep, s, DesignParts(s), 10e6, {0.0, 0.0});
        ASSERT_EQ(resp.Points.size(), sweep.size());
        for (const TMatchedPoint& p : resp.Points) {
            if (p.Freq == 10000000) {
                // At resonance the load is exactly 12 Ω, so the network matches it exactly.
                EXPECT_LT(p.GammaMag, 1e-4);
            }
        }
        const TSwrBand& b15 = resp.Bands[0];
        const TSwrBand& b2 = resp.Bands[1];
        EXPECT_EQ(b15.Limit, 1.5);
        EXPECT_EQ(b2.Limit, 2.0);
        ASSERT_TRUE(b15.Width.Exists() && b2.Width.Exists());
        EXPECT_LT(b15.Low.Value, 10e6);
        EXPECT_GT(b15.High.Value, 10e6);
        EXPECT_LT(b2.Low.Value, b15.Low.Value);
        EXPECT_GT(b2.High.Value, b15.High.Value);
        // The edges are where the curve crosses SWR 1.5, the samples on each side telling.
        for (const TMatchedPoint& p : resp.Points) {
            // SWR 1.5 is |Γ| = 0.5/2.5 = 0.2. Samples within one 10 kHz step of an edge are
            // skipped, because the edge lies between samples.
            const bool inside = p.Freq > b15.Low.Value && p.Freq < b15.High.Value;
            if (std::fabs(p.Freq - b15.Low.Value) > 10000 && std::fabs(p.Freq - b15.High.Value) > 10000) {
                EXPECT_EQ(inside, p.GammaMag <= 0.2) << p.Freq;
            }
        }
    }
}

TEST(MatchedResponse, BandsThatReachTheSweepsEndsOrAreNeverReached)
{
    // A constant 30 Ω stays matched at every point, so the SWR 1.5 band runs past both ends of the
    // sweep and has no width.
    const TScanArray flat{{100000, TComplex(30.0f, 0.0f), 0.0f}, {100500, TComplex(30.0f, 0.0f), 0.0f},
                          {101000, TComplex(30.0f, 0.0f), 0.0f}};
    const TLMatch m = MatchL({30.0, 0.0}, 100000);
    ASSERT_FALSE(m.Solutions.empty());
    const TMatchSolution& s = m.Solutions.front();
    const TMatchedResponse wide = MatchedResponse(flat, s, DesignParts(s), 100000, {});
    EXPECT_EQ(wide.Bands[0].Low.Missing, TMissing::BandStart);
    EXPECT_EQ(wide.Bands[0].High.Missing, TMissing::BandStop);
    EXPECT_FALSE(wide.Bands[0].Width.Exists());
    // The network of 30 Ω on a load that turned out 300 Ω: SWR 1.5 is never reached.
    TScanArray changed = flat;
    for (TScanPoint& p : changed)
        p.Value = TComplex(300.0f, 0.0f);
    // The same 30 Ω network on 300 Ω never gets below SWR 1.5 at any point.
    const TMatchedResponse poor = MatchedResponse(changed, s, DesignParts(s), 100000, {});
    EXPECT_EQ(poor.Bands[0].Low.Missing, TMissing::NotReached);
    // An open and a slightly negative reading in the sweep give a response, never a fault.
    const TScanArray odd{{1000000, TComplex(1e38f, 0.0f), 0.0f}, {2000000, TComplex(-0.1f, 20.0f), 0.0f}};
    const TMatchedResponse r = MatchedResponse(odd, s, DesignParts(s), 1e6, {});
    // No loss fraction is given for the open or for the negative reading; the open still reflects
    // almost everything.
    EXPECT_FALSE(r.Points[0].Lost.has_value());
    EXPECT_FALSE(r.Points[1].Lost.has_value());
    EXPECT_GE(r.Points[0].GammaMag, 0.9);
}
