// Element uncertainties of the fitted circuit: what they are for circuits the data do and do
// not determine, and how often value ± 2 uncertainties holds the truth over many noisy sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "TankImpedance.h"
#include "fitting/RlcFit.h"
#include "fitting/Uncertainty.h"

using namespace orvalis;

namespace {

using cplx = std::complex<double>;

using test::TankZ;

// Noise as a receiver has it: the same complex sigma on the reflection coefficient at every
// point (ASigmaPart on each of its parts), seen through Z = Z0 (1 + Γ) / (1 - Γ). With
// AVariances each point carries E|dΓ|^2, as a calibrated sweep's point variances give it.
TScanArray Sweep(const TTankList& AChain, double ASigmaPart, unsigned ASeed, int ACount = 401,
                 bool AVariances = false)
{
    std::mt19937 gen(ASeed);
    std::normal_distribution<double> nd(0.0, 1.0);
    TScanArray data(static_cast<std::size_t>(ACount));
    for (int i = 0; i < ACount; ++i) {
        const int f = int(std::lround(1e6 + i * (59e6) / (ACount - 1)));
        cplx z = 0.0;
        for (const TTank& t : AChain)
            z += TankZ(t, f);
        cplx g = (z - 50.0) / (z + 50.0);
        g += ASigmaPart * cplx(nd(gen), nd(gen));
        z = 50.0 * (1.0 + g) / (1.0 - g);
        TScanPoint& p = data[std::size_t(i)];
        p.Freq = f;
        p.Value = TComplex(float(z.real()), float(z.imag()));
        p.Variance = AVariances ? float(2.0 * ASigmaPart * ASigmaPart) : 0.0f;
    }
    return data;
}

TSingleArray Variances(const TScanArray& AData)
{
    TSingleArray v;
    for (const TScanPoint& p : AData)
        v.push_back(p.Variance);
    return v;
}

const char* const KindName[4] = {"C", "G", "L", "R"};

float Value(const TTank& t, int e)
{
    return e == 0 ? t.C : e == 1 ? t.G : e == 2 ? t.L : t.R;
}
double Uncert(const TTankUncertainty& u, int e)
{
    return e == 0 ? u.C : e == 1 ? u.G : e == 2 ? u.L : u.R;
}
bool Drawn(const TTank& t, int e)
{
    const float v = Value(t, e);
    if (v == 0.0f || v == InfiniteValue)
        return false;
    return e < 2 || (t.L != InfiniteValue && t.R != InfiniteValue);
}
unsigned Pattern(const TTank& t)
{
    unsigned m = 0;
    for (int e = 0; e < 4; ++e)
        m |= Drawn(t, e) ? 1u << e : 0u;
    return m;
}

// The fitted tank of the same shape as each true tank (each device has one tank of each
// shape); empty when the drawn circuit has another shape.
std::vector<std::size_t> MatchTanks(const TTankList& ATruth, const TTankList& AFitted)
{
    std::vector<std::size_t> which;
    if (AFitted.size() != ATruth.size())
        return {};
    for (const TTank& t : ATruth) {
        std::size_t j = 0;
        while (j < AFitted.size() && Pattern(AFitted[j]) != Pattern(t))
            ++j;
        if (j == AFitted.size())
            return {};
        which.push_back(j);
    }
    return which;
}

struct TDevice {
    const char* Name;
    TTankList Truth;
};

// The devices of the checks: a series R-L-C, a parallel tank and a parallel R-C, fitted at
// order 2 over 1 to 60 MHz.
const std::vector<TDevice>& Devices()
{
    static const std::vector<TDevice> devices = {
        {"series RLC", {TTank(0.0f, 0.0f, 3.3e-6f, 22.0f), TTank(56e-12f, 0.0f, InfiniteValue, InfiniteValue)}},
        {"tank", {TTank(120e-12f, 1.0f / 1500.0f, 0.68e-6f, 0.0f)}},
        {"RC", {TTank(470e-12f, 1.0f / 100.0f, InfiniteValue, InfiniteValue)}},
    };
    return devices;
}

// One element's values and reported uncertainties over the realisations, in the drawn unit
// (a parallel resistance as 1/G).
struct TElementRuns {
    std::string Kind;  // "C", "L", "R"
    double Truth = 0.0;
    std::vector<double> Values, Uncertainties;
};

// Fits ARuns noisy sweeps of ADev and gathers its elements; AMismatched counts the fits whose
// drawn circuit has another shape than the device (they have no true value to compare).
std::vector<TElementRuns> Realise(const TDevice& ADev, double ASigma, bool AVariances, int ARuns, int& AMismatched,
                                  TFitWeighting AWeighting = TFitWeighting::Frequency)
{
    std::vector<TElementRuns> elements;
    for (std::size_t k = 0; k < ADev.Truth.size(); ++k)
        for (int e = 0; e < 4; ++e)
            if (Drawn(ADev.Truth[k], e)) {
                const double v = Value(ADev.Truth[k], e);
                elements.push_back({e == 0 ? "C" : e == 2 ? "L" : "R", e == 1 ? 1.0 / v : v, {}, {}});
            }
    for (int run = 0; run < ARuns; ++run) {
        const TScanArray data = Sweep(ADev.Truth, ASigma, 1000u + unsigned(run), 401, AVariances);
        TRlcFitter fitter;
        fitter.Complexity = 2;
        fitter.Weighting = AWeighting;
        fitter.Fit(data);
        // As the results take a fit: the elements the data do not determine dropped first.
        const TSingleArray variances = AVariances ? Variances(data) : TSingleArray();
        SettleCircuit(fitter, variances);
        const TCircuitUncertainty u = EstimateUncertainty(fitter, variances);
        EXPECT_EQ(u.FromVariances, AVariances);
        const std::vector<std::size_t> which = MatchTanks(ADev.Truth, fitter.Tanks);
        if (which.empty()) {
            ++AMismatched;
            continue;
        }
        std::size_t n = 0;
        for (std::size_t k = 0; k < ADev.Truth.size(); ++k)
            for (int e = 0; e < 4; ++e)
                if (Drawn(ADev.Truth[k], e)) {
                    const double v = Value(fitter.Tanks[which[k]], e);
                    const double uv = Uncert(u.Tanks[which[k]], e);
                    elements[n].Values.push_back(e == 1 ? 1.0 / v : v);
                    elements[n].Uncertainties.push_back(e == 1 ? uv / (v * v) : uv);
                    ++n;
                }
    }
    return elements;
}

double Median(std::vector<double> AX)
{
    std::sort(AX.begin(), AX.end());
    return AX.empty() ? 0.0 : AX[AX.size() / 2];
}

struct TKindTally {
    int Inside = 0, Total = 0;
    double SpreadSq = 0.0;  // sum over elements of (spread / median u)^2 times their count
    int SpreadCount = 0;
};

void TallyElements(const std::vector<TElementRuns>& AElements, std::map<std::string, TKindTally>& ATally,
                   const std::string& ALabel)
{
    for (const TElementRuns& el : AElements) {
        const std::size_t n = el.Values.size();
        if (n < 3)
            continue;
        double mean = 0.0;
        for (double v : el.Values)
            mean += v / double(n);
        double ss = 0.0;
        TKindTally& t = ATally[el.Kind];
        for (std::size_t i = 0; i < n; ++i) {
            ss += (el.Values[i] - mean) * (el.Values[i] - mean);
            ++t.Total;
            t.Inside += std::fabs(el.Values[i] - el.Truth) <= 2.0 * el.Uncertainties[i];
        }
        const double spread = std::sqrt(ss / double(n - 1));
        const double ratio = spread / Median(el.Uncertainties);
        std::printf("%-22s %s: spread/u %.2f over %zu\n", ALabel.c_str(), el.Kind.c_str(), ratio, n);
        t.SpreadSq += ratio * ratio * double(n);
        t.SpreadCount += int(n);
    }
}

void CheckTally(const std::map<std::string, TKindTally>& ATally)
{
    EXPECT_EQ(ATally.size(), 3u);
    for (const auto& [kind, t] : ATally) {
        const double coverage = double(t.Inside) / t.Total;
        const double spread = std::sqrt(t.SpreadSq / t.SpreadCount);
        std::printf("%s: value ± 2u holds the truth in %d of %d (%.1f %%); spread %.2f u\n", kind.c_str(), t.Inside,
                    t.Total, 100.0 * coverage, spread);
        EXPECT_GE(coverage, 0.90) << kind;
        EXPECT_LE(coverage, 0.99) << kind;
        EXPECT_GE(spread, 0.7) << kind;
        EXPECT_LE(spread, 1.4) << kind;
    }
}

}  // namespace

TEST(Uncertainty, ValuePlusMinusTwoUncertaintiesHoldsTheTruthAboutNineteenTimesInTwenty)
{
    // Each device at two noise levels, the noise equal in Γ and the uncertainty from the
    // residuals, as for a file. Per element kind, value ± 2u must hold the truth in 90 to
    // 99 % of the fits, and the values must spread as much as the median u says (0.7 to 1.4
    // times, pooled over the elements of the kind): bounds several standard errors wide for
    // the counts here, so the test catches an uncertainty off by a factor, never a
    // fluctuation.
    constexpr int Runs = 30;
    std::map<std::string, TKindTally> tally;
    int mismatched = 0;
    for (const TDevice& d : Devices())
        for (double sigma : {1e-3, 4e-3})
            TallyElements(Realise(d, sigma, false, Runs, mismatched), tally,
                          std::string(d.Name) + " " + std::to_string(sigma).substr(0, 5));
    CheckTally(tally);
    std::printf("shape differed in %d of %d fits\n", mismatched, int(Devices().size()) * 2 * Runs);
    EXPECT_LE(mismatched, int(Devices().size()) * 2 * Runs / 10);
}

TEST(Uncertainty, NoiseWeightingNarrowsTheSpreadAndItsUncertaintiesHold)
{
    // The maximum-likelihood weights for noise equal in Γ: the values spread less than under
    // the frequency weights, and the ± still reads right.
    constexpr int Runs = 30;
    std::map<std::string, TKindTally> tally;
    int mismatched = 0;
    for (const TDevice& d : Devices()) {
        int ignored = 0;
        const std::vector<TElementRuns> plain = Realise(d, 2e-3, false, Runs, ignored);
        const std::vector<TElementRuns> weighted =
            Realise(d, 2e-3, false, Runs, mismatched, TFitWeighting::Noise);
        TallyElements(weighted, tally, std::string(d.Name) + " noise-weighted");
        ASSERT_EQ(plain.size(), weighted.size());
        for (std::size_t k = 0; k < plain.size(); ++k) {
            auto spread = [](const std::vector<double>& AV) {
                double m = 0.0, ss = 0.0;
                for (double v : AV)
                    m += v / double(AV.size());
                for (double v : AV)
                    ss += (v - m) * (v - m);
                return std::sqrt(ss / double(AV.size() - 1));
            };
            const double ratio = spread(weighted[k].Values) / spread(plain[k].Values);
            std::printf("%-10s %s: spread noise-weighted / frequency-weighted %.2f\n", d.Name, plain[k].Kind.c_str(),
                        ratio);
            // Never clearly wider (the bound leaves room for the spread's own scatter).
            EXPECT_LT(ratio, 1.3) << d.Name << " " << plain[k].Kind;
            if (std::string(d.Name) == "tank" && plain[k].Kind == "R")
                EXPECT_LT(ratio, 0.8) << "the tank's R";
        }
    }
    CheckTally(tally);
    EXPECT_LE(mismatched, int(Devices().size()) * Runs / 10);
}

TEST(Uncertainty, PointVariancesServeAsTheNoiseWhenEverySampleHasOne)
{
    // The same checks with the sweeps' own variances of Γ as the noise.
    constexpr int Runs = 20;
    std::map<std::string, TKindTally> tally;
    int mismatched = 0;
    for (const TDevice& d : Devices())
        TallyElements(Realise(d, 2e-3, true, Runs, mismatched), tally, std::string(d.Name) + " var");
    CheckTally(tally);
    EXPECT_LE(mismatched, int(Devices().size()) * Runs / 10);
}

namespace {

// The samples of a sweep as the estimator takes them, every weight 1.
struct TSamples {
    TSingleArray Freq, Weights, Variances;
    TComplexArray Z;
};
TSamples Samples(const TScanArray& AData)
{
    TSamples s;
    for (const TScanPoint& p : AData) {
        s.Freq.push_back(float(p.Freq));
        s.Weights.push_back(1.0f);
        s.Variances.push_back(p.Variance);
        s.Z.push_back(p.Value);
    }
    return s;
}

}  // namespace

TEST(Uncertainty, FixedAndAbsentValuesHaveNoneAndUnconstrainedOnesAreNotDetermined)
{
    // R 50 Ω ∥ C 1 fF: the capacitor's admittance stays below 1e-6 of the resistor's over the
    // band, so 1e-3 of noise on Γ (about 0.14 Ω) leaves it free; the resistor is known to a
    // few milliohms.
    const TTankList rc = {TTank(1e-15f, 0.02f, InfiniteValue, InfiniteValue)};
    const TSamples s = Samples(Sweep(rc, 1e-3, 7, 600));
    const TCircuitUncertainty u = EstimateUncertainty(rc, s.Freq, s.Z, s.Weights);
    ASSERT_EQ(u.Tanks.size(), 1u);
    EXPECT_FALSE(u.FromVariances);
    EXPECT_EQ(u.Parameters, 2u);
    EXPECT_EQ(u.Points, 600u);
    EXPECT_NEAR(u.NoiseRms, std::sqrt(2.0) * 1e-3, 2e-4);  // of Γ, per complex sample
    EXPECT_FALSE(IsDetermined(rc[0].C, u.Tanks[0].C));
    EXPECT_TRUE(IsDetermined(rc[0].G, u.Tanks[0].G));
    EXPECT_LT(u.Tanks[0].G / 0.02, 1e-3);
    EXPECT_EQ(u.Tanks[0].L, 0.0);  // the open branch is no element
    EXPECT_EQ(u.Tanks[0].R, 0.0);

    // A short or an open is fixed by the rounding, not estimated.
    for (const TTankList& fixed : {TTankList{TTank::CreateOpen()}, TTankList{TTank::CreateShort()}}) {
        const TCircuitUncertainty f = EstimateUncertainty(fixed, s.Freq, s.Z, s.Weights);
        ASSERT_EQ(f.Tanks.size(), 1u);
        EXPECT_EQ(f.Parameters, 0u);
        EXPECT_EQ(f.Tanks[0].C + f.Tanks[0].G + f.Tanks[0].L + f.Tanks[0].R, 0.0);
    }

    // Two samples (four real numbers) for four element values: nothing is determined.
    const TTankList tank = {TTank(100e-12f, 5e-4f, 1e-6f, 1.0f)};
    const TSamples two = Samples(Sweep(tank, 1e-3, 7, 2));
    const TCircuitUncertainty none = EstimateUncertainty(tank, two.Freq, two.Z, two.Weights);
    EXPECT_TRUE(std::isinf(none.Tanks[0].C) && std::isinf(none.Tanks[0].G) && std::isinf(none.Tanks[0].L) &&
                std::isinf(none.Tanks[0].R));

    EXPECT_THROW(EstimateUncertainty(tank, s.Freq, two.Z, s.Weights), std::invalid_argument);
    EXPECT_TRUE(EstimateUncertainty(TRlcFitter()).Empty());  // no fit, no uncertainties
}

TEST(Uncertainty, ScaleWithTheNoiseAndIgnoreLeftOutSamples)
{
    const TTankList tank = {TTank(0.0f, 0.0f, 20e-9f, 50.0f), TTank(100e-12f, 5e-4f, 1e-6f, 1.0f)};
    // Variances given: the uncertainties follow sigma exactly, whatever the residuals.
    const TSamples a = Samples(Sweep(tank, 3e-3, 3, 600, true));
    TSamples b = a;
    for (float& v : b.Variances)
        v *= 4.0f;
    const TCircuitUncertainty ua = EstimateUncertainty(tank, a.Freq, a.Z, a.Weights, a.Variances);
    const TCircuitUncertainty ub = EstimateUncertainty(tank, b.Freq, b.Z, b.Weights, b.Variances);
    ASSERT_TRUE(ua.FromVariances && ub.FromVariances);
    for (std::size_t k = 0; k < tank.size(); ++k) {
        for (int e = 0; e < 4; ++e) {
            const double x = Uncert(ua.Tanks[k], e), y = Uncert(ub.Tanks[k], e);
            if (Drawn(tank[k], e))
                EXPECT_NEAR(y / x, 2.0, 1e-6) << k << KindName[e];
            else
                EXPECT_EQ(x, 0.0);
        }
    }
    // One sample without a variance: the residuals decide, and twice the noise gives twice
    // the uncertainty (the same noise pattern, scaled).
    b.Variances[10] = 0.0f;
    EXPECT_FALSE(EstimateUncertainty(tank, b.Freq, b.Z, b.Weights, b.Variances).FromVariances);
    const TSamples n1 = Samples(Sweep(tank, 1e-4, 5, 600));
    const TSamples n2 = Samples(Sweep(tank, 2e-4, 5, 600));
    const TCircuitUncertainty u1 = EstimateUncertainty(tank, n1.Freq, n1.Z, n1.Weights);
    const TCircuitUncertainty u2 = EstimateUncertainty(tank, n2.Freq, n2.Z, n2.Weights);
    // (Twice the noise in Γ is twice the noise in ohms to first order only.)
    EXPECT_NEAR(u2.Tanks[1].L / u1.Tanks[1].L, 2.0, 5e-3);
    // A sample of weight 0 takes no part, however far off it lies.
    TSamples off = n1;
    off.Z[300] = TComplex(1e6f, -1e6f);
    off.Weights[300] = 0.0f;
    const TCircuitUncertainty uo = EstimateUncertainty(tank, off.Freq, off.Z, off.Weights);
    EXPECT_EQ(uo.Points, 599u);
    EXPECT_NEAR(uo.Tanks[1].C / u1.Tanks[1].C, 1.0, 0.01);
}
