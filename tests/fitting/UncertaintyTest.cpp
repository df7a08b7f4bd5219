// Element uncertainties of the fitted circuit: what they are for circuits the data do and do
// not determine, and how often value ± 2 uncertainties holds the truth over many noisy sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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

// Kinds of noise: the same complex sigma at every point, or a sigma proportional to |Z|
// whose variance each point carries (as an averaged sweep's would).
enum class TNoise { Equal, Proportional };

// 1 to 60 MHz, ACount points.
TScanArray Sweep(const TTankList& AChain, double ASigma, TNoise AKind, unsigned ASeed, int ACount = 600)
{
    std::mt19937 gen(ASeed);
    std::normal_distribution<double> nd(0.0, 1.0);
    TScanArray data(static_cast<std::size_t>(ACount));
    for (int i = 0; i < ACount; ++i) {
        const int f = int(std::lround(1e6 + i * (59e6) / (ACount - 1)));
        cplx z = 0.0;
        for (const TTank& t : AChain)
            z += TankZ(t, f);
        const double sigma = AKind == TNoise::Equal ? ASigma : ASigma * std::abs(z);
        // sigma is per complex sample: each part carries half its variance.
        z += sigma * std::sqrt(0.5) * cplx(nd(gen), nd(gen));
        TScanPoint& p = data[std::size_t(i)];
        p.Freq = f;
        p.Value = TComplex(float(z.real()), float(z.imag()));
        p.Variance = AKind == TNoise::Proportional ? float(sigma * sigma) : 0.0f;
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

struct TTally {
    int Inside = 0;
    int Total = 0;
};

struct TDevice {
    const char* Name;
    TTankList Truth;
    int Order;
    double Sigma;
    TNoise Noise;
};

// Fits ARuns noisy sweeps of the device and counts, per element kind, how often the true
// value lies within value ± 2u. Realisations whose drawn circuit differs in shape from the
// truth (an element more or less) are counted apart: they have no true value to compare.
void Tally(const TDevice& ADev, int ARuns, std::map<std::string, TTally>& ATally, int& AMismatched)
{
    for (int run = 0; run < ARuns; ++run) {
        const TScanArray data = Sweep(ADev.Truth, ADev.Sigma, ADev.Noise, 1000u + unsigned(run));
        TRlcFitter fitter;
        fitter.Complexity = ADev.Order;
        fitter.Fit(data);
        const TCircuitUncertainty u =
            EstimateUncertainty(fitter, ADev.Noise == TNoise::Proportional ? Variances(data) : TSingleArray());
        ASSERT_EQ(u.Tanks.size(), fitter.Tanks.size());
        ASSERT_EQ(u.FromVariances, ADev.Noise == TNoise::Proportional);
        // Tanks match by the elements they have (each device has one tank of each shape).
        bool matched = fitter.Tanks.size() == ADev.Truth.size();
        std::vector<int> which(ADev.Truth.size(), -1);
        for (std::size_t k = 0; matched && k < ADev.Truth.size(); ++k) {
            for (std::size_t j = 0; j < fitter.Tanks.size(); ++j) {
                if (Pattern(fitter.Tanks[j]) == Pattern(ADev.Truth[k]))
                    which[k] = int(j);
            }
            matched = which[k] >= 0;
        }
        if (!matched) {
            ++AMismatched;
            continue;
        }
        for (std::size_t k = 0; k < ADev.Truth.size(); ++k) {
            const TTank& got = fitter.Tanks[std::size_t(which[k])];
            const TTankUncertainty& gu = u.Tanks[std::size_t(which[k])];
            for (int e = 0; e < 4; ++e) {
                if (!Drawn(ADev.Truth[k], e))
                    continue;
                const double err = std::fabs(double(Value(got, e)) - Value(ADev.Truth[k], e));
                const double ue = Uncert(gu, e);
                ASSERT_TRUE(std::isfinite(ue) && ue > 0.0) << ADev.Name << " " << KindName[e];
                TTally& t = ATally[KindName[e]];
                ++t.Total;
                t.Inside += err <= 2.0 * ue;
            }
        }
    }
}

}  // namespace

TEST(Uncertainty, ValuePlusMinusTwoUncertaintiesHoldsTheTruthAboutNineteenTimesInTwenty)
{
    // A parallel tank (R ∥ L ∥ C) in series with a resistor, a series R-L-C and an R-C, each
    // with equal noise (uncertainty from the residuals) and with noise growing with |Z| whose
    // variances the sweep carries.
    const std::vector<TDevice> devices = {
        {"tank", {TTank(0.0f, 0.0f, 20e-9f, 50.0f), TTank(100e-12f, 1.0f / 2000.0f, 1e-6f, 0.0f)}, 2, 2.0, TNoise::Equal},
        {"tank/var",
         {TTank(0.0f, 0.0f, 20e-9f, 50.0f), TTank(100e-12f, 1.0f / 2000.0f, 1e-6f, 0.0f)},
         2,
         5e-3,
         TNoise::Proportional},
        {"series", {TTank(0.0f, 0.0f, 2e-6f, 10.0f), TTank::CreateCG()}, 1, 1.0, TNoise::Equal},
        {"rc", {TTank(0.0f, 0.05f, InfiniteValue, InfiniteValue), TTank(47e-12f, 1.0f / 500.0f, InfiniteValue, InfiniteValue)},
         1, 0.5, TNoise::Equal},
    };
    std::map<std::string, TTally> tally;
    int mismatched = 0, runs = 0;
    for (const TDevice& d : devices) {
        TDevice dev = d;
        if (std::string(d.Name) == "series")
            dev.Truth[1].C = 200e-12f;
        Tally(dev, 60, tally, mismatched);
        runs += 60;
    }
    // Bounds far from 95 % for the counts here (a kind has 60 to 200 comparisons): the test
    // catches uncertainties off by a factor, never a fluctuation.
    int inside = 0, total = 0;
    for (const auto& [kind, t] : tally) {
        const double coverage = double(t.Inside) / t.Total;
        std::printf("coverage %s: %d of %d (%.1f %%)\n", kind.c_str(), t.Inside, t.Total, 100.0 * coverage);
        EXPECT_GE(t.Total, 40) << kind;
        EXPECT_GE(coverage, 0.85) << kind;
        inside += t.Inside;
        total += t.Total;
    }
    EXPECT_EQ(tally.size(), 4u);
    EXPECT_GE(double(inside) / total, 0.90);
    EXPECT_LE(double(inside) / total, 0.99);
    // The fitter sometimes draws a shape with a negligible element more or less (a
    // centiohm resistor in a tank's branch): those fits have no truth to compare.
    std::printf("shape differed in %d of %d fits\n", mismatched, runs);
    EXPECT_LE(mismatched, runs / 2);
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
    // band, so 0.1 Ω of noise leaves it free; the resistor is known to a few milliohms.
    const TTankList rc = {TTank(1e-15f, 0.02f, InfiniteValue, InfiniteValue)};
    const TSamples s = Samples(Sweep(rc, 0.1, TNoise::Equal, 7));
    const TCircuitUncertainty u = EstimateUncertainty(rc, s.Freq, s.Z, s.Weights);
    ASSERT_EQ(u.Tanks.size(), 1u);
    EXPECT_FALSE(u.FromVariances);
    EXPECT_EQ(u.Parameters, 2u);
    EXPECT_EQ(u.Points, 600u);
    EXPECT_NEAR(u.NoiseRms, 0.1, 0.02);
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
    const TSamples two = Samples(Sweep(tank, 0.1, TNoise::Equal, 7, 2));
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
    const TSamples a = Samples(Sweep(tank, 0.01, TNoise::Proportional, 3));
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
    const TSamples n1 = Samples(Sweep(tank, 0.2, TNoise::Equal, 5));
    const TSamples n2 = Samples(Sweep(tank, 0.4, TNoise::Equal, 5));
    const TCircuitUncertainty u1 = EstimateUncertainty(tank, n1.Freq, n1.Z, n1.Weights);
    const TCircuitUncertainty u2 = EstimateUncertainty(tank, n2.Freq, n2.Z, n2.Weights);
    EXPECT_NEAR(u2.Tanks[1].L / u1.Tanks[1].L, 2.0, 1e-3);
    // A sample of weight 0 takes no part, however far off it lies.
    TSamples off = n1;
    off.Z[300] = TComplex(1e6f, -1e6f);
    off.Weights[300] = 0.0f;
    const TCircuitUncertainty uo = EstimateUncertainty(tank, off.Freq, off.Z, off.Weights);
    EXPECT_EQ(uo.Points, 599u);
    EXPECT_NEAR(uo.Tanks[1].C / u1.Tanks[1].C, 1.0, 0.01);
}
