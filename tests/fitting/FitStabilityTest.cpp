// The drawing of one device keeps its shape from sweep to sweep when the data differ only by
// noise: a branch resistance whose loss is negligible beside the tank's parallel resistance is
// no element worth drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>

#include "fitting/RlcFit.h"

using namespace orvalis;

namespace {

constexpr double TwoPi = 6.283185307179586;

// A parallel tank R || L || C swept from 100 kHz to 60 MHz, with complex Gaussian noise from a
// fixed seed that grows with the impedance, as a bridge's does: ANoise ohms (RMS per component)
// at low impedance, plus ANoise per 200 ohms.
TScanArray NoisyTank(double AR, double AL, double AC, double ANoise, unsigned ASeed)
{
    std::mt19937 gen(ASeed);
    std::normal_distribution<double> noise(0.0, ANoise);
    TScanArray a;
    const int n = 600;
    for (int i = 0; i < n; ++i) {
        const std::int32_t f = 100000 + std::int32_t(std::lround((60.0e6 - 100000.0) * i / (n - 1)));
        const std::complex<double> s(0.0, TwoPi * f);
        const std::complex<double> z = 1.0 / (1.0 / AR + s * AC + 1.0 / (s * AL));
        const double k = 1.0 + std::abs(z) / 200.0;
        a.push_back(
            TScanPoint{f, TComplex{float(z.real() + k * noise(gen)), float(z.imag() + k * noise(gen))}, 0.0f});
    }
    return a;
}

// Which elements each tank draws: "C", "G", "L", "R" for every present one, tanks joined by '|'.
std::string Shape(const TTankList& ATanks)
{
    std::string s;
    for (const TTank& t : ATanks) {
        if (!s.empty())
            s += '|';
        if (t.C != 0.0f)
            s += 'C';
        if (t.G != 0.0f)
            s += 'G';
        if (t.L != InfiniteValue && t.R != InfiniteValue) {
            s += 'L';
            if (t.R != 0.0f)
                s += 'R';
        }
    }
    return s;
}

TEST(FitStability, TheSameTankSweptUnderNoiseKeepsItsShape)
{
    struct TCase {
        const char* Name;
        double R, L, C, Noise;
    };
    const TCase cases[] = {
        {"2 kOhm, 1 uH, 220 pF", 2000.0, 1.0e-6, 220.0e-12, 0.5},
        {"500 Ohm, 2.2 uH, 100 pF", 500.0, 2.2e-6, 100.0e-12, 0.5},
    };
    for (const TCase& c : cases) {
        std::string first;
        for (unsigned seed = 1; seed <= 6; ++seed) {
            TRlcFitter fitter;
            fitter.Fit(NoisyTank(c.R, c.L, c.C, c.Noise, seed));
            ASSERT_FALSE(fitter.Tanks.empty()) << c.Name << " seed " << seed;
            const std::string shape = Shape(fitter.Tanks);
            if (seed == 1)
                first = shape;
            EXPECT_EQ(shape, first) << c.Name << " seed " << seed;
            // The parallel resistance is drawn as measured, not split with a branch resistance.
            for (const TTank& t : fitter.Tanks) {
                if (t.G != 0.0f && t.G != InfiniteValue) {
                    EXPECT_NEAR(1.0 / t.G, c.R, 0.02 * c.R) << c.Name << " seed " << seed;
                }
            }
        }
        EXPECT_EQ(first, "CGL") << c.Name;
    }
}

}  // namespace
