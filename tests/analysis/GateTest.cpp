// Time gating against reflections computed in closed form at the sweep's points: a capacitive
// mismatch and a resistive load along a lossy line, each known alone, gated apart.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/Gate.h"
#include "core/ComplMath.h"

namespace orvalis {
namespace {

using TCmplx = std::complex<double>;

struct TSweep {
    std::int64_t Start;
    std::int64_t Stop;
    int Points;
};
constexpr TSweep WideSweep{5000000, 3000000000, 600};  // 5 MHz steps from 5 MHz: a harmonic grid
// 0.9997 MHz steps from 1 MHz: resampled. (The transform's resampling interpolates magnitude and
// phase, exact for one reflection; two that turn by a good part of a turn per step come out of it
// mixed, whatever the gate does afterwards.)
constexpr TSweep OddSweep{1000000, 3000000000, 3001};
constexpr TSweep BoardSweep{100000, 60000000, 600};  // the board's band, 100 kHz steps

std::int64_t SweepFreq(const TSweep& ASweep, int AIndex)
{
    return ASweep.Start + (ASweep.Stop - ASweep.Start) * AIndex / (ASweep.Points - 1);
}

// A line of velocity factor 0.66 with skin-effect loss (ALoss neper/m at 1 GHz), with a shunt
// capacitance AShunt at ANear m and a resistive load ALoad at AFar m. Each reflection alone, once
// (the small re-reflections between the two are left out: they are a third reflection).
struct TLine {
    double Near = 2.0;
    double Far = 10.0;
    double Shunt = 1e-12;  // F
    double Load = 100.0;   // ohm
    double Loss = 0.02;    // Np/m at 1 GHz

    TCmplx Travel(double AFreq, double ALength) const  // there and back
    {
        const double alpha = Loss * std::sqrt(AFreq / 1e9);
        const double beta = 2.0 * M_PI * AFreq / (0.66 * SpeedOfLight);
        return std::exp(-2.0 * ALength * TCmplx(alpha, beta));
    }
    TCmplx Mismatch(double AFreq) const
    {
        const TCmplx yz(0.0, 2.0 * M_PI * AFreq * Shunt * 50.0);
        return -yz / (2.0 + yz) * Travel(AFreq, Near);
    }
    TCmplx LoadPart(double AFreq) const
    {
        const TCmplx yz(0.0, 2.0 * M_PI * AFreq * Shunt * 50.0);
        const TCmplx through = 2.0 / (2.0 + yz);
        return through * through * (Load - 50.0) / (Load + 50.0) * Travel(AFreq, Far);
    }
};

template <class TGamma>
TScanArray Sweep(const TSweep& ASweep, TGamma AGamma, double ANoise = 0.0)
{
    std::mt19937 rng(17);
    std::normal_distribution<double> noise(0.0, ANoise > 0.0 ? ANoise : 1.0);
    TScanArray a(std::size_t(ASweep.Points));
    for (int i = 0; i < ASweep.Points; ++i) {
        const std::int64_t f = SweepFreq(ASweep, i);
        TCmplx g = AGamma(double(f));
        if (ANoise > 0.0)
            g += TCmplx(noise(rng), noise(rng));
        a[std::size_t(i)] = {f, CMake(float(g.real()), float(g.imag())), 0.0f};
    }
    return a;
}

struct TError {
    double Max = 0.0;   // largest |gated - expected| within the margin
    double Edge = 0.0;  // largest outside it
};

template <class TGamma>
TError Compare(const TScanArray& AGated, TGamma AExpected, double AMargin)
{
    TError e;
    const double lo = double(AGated.front().Freq) + AMargin, hi = double(AGated.back().Freq) - AMargin;
    for (const TScanPoint& p : AGated) {
        const double err = std::abs(TCmplx(p.Value.Re, p.Value.Im) - AExpected(double(p.Freq)));
        double& worst = p.Freq >= lo && p.Freq <= hi ? e.Max : e.Edge;
        worst = std::max(worst, err);
    }
    return e;
}

// Gating either reflection in or out leaves the other's frequency response. The margin kept from
// both ends of the band is 9 / span (about the width of the gate's kernel); the errors are in
// the reflection coefficient, against reflections of 0.02 .. 0.43.
TEST(Gate, OneOfTwoReflectionsIsKeptOrRemoved)
{
    struct TCase {
        const char* Name;
        TSweep Sweep;
        TLine Line;
        double Noise;  // standard deviation per part of the reflection coefficient
        bool KeepFar;  // the far load is what should remain
        TGateMode Mode;
        double Tolerance;  // within the margin
    };
    const TLine wide{};
    const TLine board{20.0, 100.0, 100e-12, 100.0, 0.005};
    const TCase cases[] = {
        {"keep the load", WideSweep, wide, 0.0, true, TGateMode::Pass, 1e-4},
        {"remove the mismatch", WideSweep, wide, 0.0, true, TGateMode::Stop, 1e-4},
        {"keep the mismatch", WideSweep, wide, 0.0, false, TGateMode::Pass, 1e-4},
        {"remove the load", WideSweep, wide, 0.0, false, TGateMode::Stop, 1e-4},
        {"keep the load, resampled", OddSweep, wide, 0.0, true, TGateMode::Pass, 1e-4},
        {"remove the load, resampled", OddSweep, wide, 0.0, false, TGateMode::Stop, 1e-4},
        {"keep the load, noise 1e-3", WideSweep, wide, 1e-3, true, TGateMode::Pass, 4e-3},
        {"remove the mismatch, noise 1e-3", WideSweep, wide, 1e-3, true, TGateMode::Stop, 6e-3},
        {"board band, keep the load at 100 m", BoardSweep, board, 0.0, true, TGateMode::Pass, 1e-4},
        {"board band, remove the mismatch at 20 m", BoardSweep, board, 0.0, true, TGateMode::Stop, 1e-4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TLine& line = c.Line;
        const TScanArray measured = Sweep(
            c.Sweep, [&](double f) { return line.Mismatch(f) + line.LoadPart(f); }, c.Noise);
        // A gate of 0.8 times the distance between the two around the one to keep or remove.
        const double half = 0.4 * (line.Far - line.Near);
        const bool gateFar = (c.Mode == TGateMode::Pass) == c.KeepFar;
        const double at = gateFar ? line.Far : line.Near;
        const TGate gate = TGate::FromDistances(at - half, at + half, 0.66, c.Mode);
        const TGatedReflection gated = ApplyGate(measured, gate);
        ASSERT_EQ(gated.Reflection.size(), measured.size());
        for (std::size_t i = 0; i < measured.size(); ++i)
            ASSERT_EQ(gated.Reflection[i].Freq, measured[i].Freq);
        const TError e = Compare(
            gated.Reflection, [&](double f) { return c.KeepFar ? line.LoadPart(f) : line.Mismatch(f); },
            9.0 / gate.Span());
        EXPECT_LT(e.Max, c.Tolerance);
        // Near the ends the error grows but stays within the size of what was gated.
        EXPECT_LT(e.Edge, 0.5);
        std::printf("[ figure ] %s: largest error %.2e within %.0f MHz of the ends kept out, %.2e at the ends\n",
                    c.Name, e.Max, 9.0 / gate.Span() / 1e6, e.Edge);
    }
}

// A single clean reflection at several places against one gate: a pass gate keeps Weight(t) of
// it, a stop gate 1 - Weight(t), both flat across the band away from its ends.
TEST(Gate, SingleReflectionLosesWhatTheWindowSays)
{
    const TGate pass = TGate::FromTimes(40e-9, 120e-9, TGateMode::Pass);
    EXPECT_DOUBLE_EQ(pass.EdgeWidth(), 20e-9);
    EXPECT_NEAR(pass.Weight(40e-9), 0.5, 1e-3);
    EXPECT_NEAR(pass.Weight(120e-9), 0.5, 1e-3);
    EXPECT_DOUBLE_EQ(pass.Weight(80e-9), 1.0);
    EXPECT_DOUBLE_EQ(pass.Weight(51e-9), 1.0);
    EXPECT_DOUBLE_EQ(pass.Weight(29e-9), 0.0);
    EXPECT_DOUBLE_EQ(pass.Weight(131e-9), 0.0);

    const double margin = 9.0 / pass.Span();
    for (const TSweep& sweep : {WideSweep, OddSweep})
        for (double delay : {80e-9, 95e-9, 109e-9, 116e-9, 120e-9, 125e-9, 135e-9, 20e-9, 0.0}) {
            for (TGateMode mode : {TGateMode::Pass, TGateMode::Stop}) {
                SCOPED_TRACE(std::to_string(sweep.Points) + " points, " + std::to_string(delay * 1e9) + " ns, " +
                             (mode == TGateMode::Pass ? "pass" : "stop"));
                auto gamma = [delay](double f) { return std::polar(0.5, -2.0 * M_PI * f * delay); };
                const TScanArray measured = Sweep(sweep, gamma);
                TGate gate = pass;
                gate.Mode = mode;
                const double w = mode == TGateMode::Pass ? pass.Weight(delay) : 1.0 - pass.Weight(delay);
                const TError e = Compare(
                    ApplyGate(measured, gate).Reflection, [&](double f) { return w * gamma(f); }, margin);
                EXPECT_LT(e.Max, 5e-4);
            }
        }
}

TEST(Gate, RefusesWhatItCannotGate)
{
    const TLine line{};
    const TScanArray wide = Sweep(WideSweep, [&](double f) { return line.Mismatch(f) + line.LoadPart(f); });
    const double range = 1.0 / 5e6;  // 200 ns
    TScanArray few(wide.begin(), wide.begin() + 9);
    TScanArray logPlan(100);
    for (int i = 0; i < 100; ++i) {
        logPlan[std::size_t(i)].Freq = std::llround(1e6 * std::pow(3000.0, i / 99.0));
        logPlan[std::size_t(i)].Value = CMake(0.3f, 0.0f);
    }
    struct TCase {
        const char* Name;
        const TScanArray* Sweep;
        TGate Gate;
        const char* Message;
    };
    const TCase cases[] = {
        {"after the range", &wide, TGate::FromTimes(150e-9, 210e-9),
         "outside the sweep's time range, -100 ns to 200 ns"},
        {"before the range", &wide, TGate::FromTimes(-120e-9, -60e-9), "outside the sweep's time range"},
        {"stop before start", &wide, TGate::FromTimes(80e-9, 60e-9), "stop (60 ns) must lie after its start (80 ns)"},
        {"stop at start", &wide, TGate::FromTimes(80e-9, 80e-9), "must lie after its start"},
        {"longer than the range", &wide, TGate::FromTimes(-0.4 * range, 0.5 * range),
         "with its edges is longer than the sweep's time range"},
        {"narrower than a reflection", &wide, TGate::FromTimes(80e-9, 80.2e-9), "must be at least 0.3333 ns wide"},
        {"not a number", &wide, TGate::FromTimes(std::nan(""), 80e-9), "must be numbers"},
        {"too few points", &few, TGate::FromTimes(0.0, 10e-9), "at least 10 sweep points, the sweep has 9"},
        {"logarithmic plan", &logPlan, TGate::FromTimes(0.0, 10e-9), "needs evenly spaced frequencies (a linear plan)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            (void)ApplyGate(*c.Sweep, c.Gate);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW((void)TGate::FromDistances(1.0, 2.0, 0.0), std::invalid_argument);
}

}  // namespace
}  // namespace orvalis
