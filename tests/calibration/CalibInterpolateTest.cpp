// A measurement on another plan than the calibration's, corrected with interpolated error terms,
// through the errors of a real bench: a bridge at the end of a cable of a few nanoseconds whose
// impedance is not quite 50 Ω, standards read with the board's noise.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>

#include "calibration/Calibr.h"

using namespace orvalis;

namespace {

using cd = std::complex<double>;
constexpr double Pi = 3.14159265358979323846;

// The bridge (directivity, source match and tracking, slowly varying) and a lossy 55 Ω line of
// ADelay seconds one way between it and the device.
struct TBench {
    double Delay = 5e-9;
    double LineZ = 55.0;
    double Noise = 0.0;  // RMS of each component of a reading's noise
    // The reflection at either end of the thru's path (the cable and the receiver's input):
    // the reference ripples with the path's round trip.
    double ThruMismatch = 0.0;
    std::mt19937 Rng{7};

    // M = e00 + e01e10 Γ / (1 - e11 Γ) for the cascade of the bridge and the line.
    cd Reading(double AFreq, cd AGamma)
    {
        const double w = 2 * Pi * AFreq;
        const cd d = cd(0.02, 0.01) * std::polar(1.0, -w * 0.3e-9);
        const cd s = 0.08 * std::polar(1.0, -w * 0.7e-9);
        const cd t0 = 0.9 * std::polar(1.0 - AFreq / 1e9, -w * 1.2e-9);
        const double rho = (LineZ - 50.0) / (LineZ + 50.0);
        const cd p = std::polar(std::exp(-0.02 * std::sqrt(AFreq / 1e7)), -w * Delay);
        const cd den = 1.0 - rho * rho * p * p;
        const cd s11 = rho * (1.0 - p * p) / den;
        const cd s21 = p * (1.0 - rho * rho) / den;
        const cd e00 = d + t0 * s11 / (1.0 - s * s11);
        const cd e11 = s11 + s21 * s21 * s / (1.0 - s * s11);
        const cd e01e10 = t0 * s21 * s21 / (1.0 - s * s11);
        std::normal_distribution<double> n(0.0, 1.0);
        const cd noise = Noise > 0.0 ? Noise * cd(n(Rng), n(Rng)) : cd(0.0);
        return e00 + e01e10 * AGamma / (1.0 - e11 * AGamma) + noise;
    }
    TComplex Single(double AFreq, cd AGamma)
    {
        const cd m = Reading(AFreq, AGamma);
        return TComplex(float(m.real()), float(m.imag()));
    }
    // Open, short and load read with this bench, and the thru (its own straight path) as the
    // transmission reference.
    TCalibrationData Calibrate(const TSweepPlan& APlan)
    {
        TCalibrationData c;
        c.SetPlan(APlan);
        for (const std::int32_t f : APlan.Frequencies()) {
            c.DataO.push_back({f, Single(f, 1.0), 0});
            c.DataS.push_back({f, Single(f, -1.0), 0});
            c.DataL.push_back({f, Single(f, 0.0), 0});
            const cd p = std::polar(1.0, -2 * Pi * f * (Delay + 1e-9));
            const cd thru = 0.7 * p / (1.0 - ThruMismatch * ThruMismatch * p * p);
            c.DataT.push_back({f, TComplex(float(thru.real()), float(thru.imag())), 0});
        }
        return c;
    }
};

// An antenna-like device: 30 Ω + 1 µH + 100 pF in series, across 20 pF.
cd Device(double AFreq)
{
    const double w = 2 * Pi * AFreq;
    const cd series(30.0, w * 1e-6 - 1.0 / (w * 100e-12));
    return 1.0 / (1.0 / series + cd(0.0, w * 20e-12));
}

cd GammaOf(cd AZ)
{
    return (AZ - 50.0) / (AZ + 50.0);
}

struct TErrors {
    double WorstGamma = 0.0;  // |Γ corrected - Γ true|
    double WorstZ = 0.0;      // |Z corrected - Z true| / |Z true|
    double WorstZFreq = 0.0;
};

TErrors MeasureDevice(TBench& ABench, const TCalibrationData& AClb, const TSweepPlan& APlan)
{
    TScanArray raw;
    for (const std::int32_t f : APlan.Frequencies())
        raw.push_back({f, ABench.Single(f, GammaOf(Device(f))), 0});
    const TScanArray z = AClb.CorrectReflectionInterpolated(raw);
    TErrors e;
    for (const TScanPoint& p : z) {
        const cd got(p.Value.Re, p.Value.Im);
        const cd want = Device(p.Freq);
        e.WorstGamma = std::max(e.WorstGamma, std::abs(GammaOf(got) - GammaOf(want)));
        const double rel = std::abs(got - want) / std::abs(want);
        if (rel > e.WorstZ) {
            e.WorstZ = rel;
            e.WorstZFreq = p.Freq;
        }
    }
    return e;
}

const TSweepPlan LogCalibration{.FreqB = 1000000, .FreqE = 60000000, .PointCnt = 41, .Log = true};
const TSweepPlan FineLinearCalibration{.FreqB = 1000000, .FreqE = 60000000, .PointCnt = 119};

}  // namespace

// The coarse steps of a 41-point log calibration at the top of the band turn the cable's terms
// by about 20° between calibrated points: read along their phase, the device still comes out
// right on any plan inside; a fine linear calibration as well.
TEST(InterpolatedCalibration, TermsFollowTheCablePhaseBetweenCoarseSteps)
{
    const struct {
        const char* Name;
        TSweepPlan Calibration;
        double Delay;
        double Noise;
    } cases[] = {
        {"41-point log, 5 ns", LogCalibration, 5e-9, 0.0},
        {"41-point log, 5 ns, noisy standards", LogCalibration, 5e-9, 1e-4},
        {"41-point log, 8 ns", LogCalibration, 8e-9, 0.0},
        {"0.5 MHz linear, 5 ns", FineLinearCalibration, 5e-9, 0.0},
    };
    const TSweepPlan plans[] = {
        {.FreqB = 1000000, .FreqE = 60000000, .PointCnt = 1001},
        {.FreqB = 1300000, .FreqE = 59700000, .PointCnt = 997},
        {.FreqB = 50000000, .FreqE = 58000000, .PointCnt = 401},
        {.FreqB = 1000000, .FreqE = 60000000, .PointCnt = 333, .Log = true},
    };
    for (const auto& c : cases) {
        TBench bench;
        bench.Delay = c.Delay;
        bench.Noise = c.Noise;
        const TCalibrationData clb = bench.Calibrate(c.Calibration);
        bench.Noise = 0.0;  // the device's own noise is not the calibration's concern
        for (const TSweepPlan& plan : plans) {
            SCOPED_TRACE(std::string(c.Name) + ", measured " + plan.Text());
            ASSERT_TRUE(clb.MeasurementPlanError(plan).empty());
            const TErrors e = MeasureDevice(bench, clb, plan);
            std::printf("%s, measured %s: worst |dGamma| %.2e, worst |dZ|/|Z| %.4f %% at %.3f MHz\n", c.Name,
                        plan.Text().c_str(), e.WorstGamma, 100 * e.WorstZ, e.WorstZFreq / 1e6);
            EXPECT_LT(e.WorstGamma, c.Noise > 0.0 ? 2e-3 : 1e-3);
            EXPECT_LT(e.WorstZ, c.Noise > 0.0 ? 0.005 : 0.002);
        }
    }
}

// The warning names the stretch where the calibration's steps are too coarse for the terms to be
// read between them; none for the calibration's own plan, for the fine steps at the bottom of a
// log plan nor for a fine linear calibration.
TEST(InterpolatedCalibration, CoarseStepsAreNamed)
{
    const TSweepPlan full{.FreqB = 1000000, .FreqE = 60000000, .PointCnt = 1001};
    const TSweepPlan low{.FreqB = 1000000, .FreqE = 5000000, .PointCnt = 401};
    const struct {
        const char* Name;
        bool Reflection;
        double ThruMismatch;
        bool CoarseWarns;
    } cases[] = {
        {"reflection", true, 0.0, true},
        // A thru that is a pure delay is read along it exactly, however coarse the steps.
        {"transmission, matched", false, 0.0, false},
        {"transmission, mismatched ends", false, 0.3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBench bench;
        bench.Delay = 8e-9;
        bench.ThruMismatch = c.ThruMismatch;
        const TCalibrationData coarse = bench.Calibrate(LogCalibration);
        const TCalibrationData fine = bench.Calibrate(FineLinearCalibration);
        const std::string w = coarse.InterpolationWarning(full, c.Reflection);
        std::printf("%s: %s\n", c.Name, w.c_str());
        EXPECT_EQ(coarse.InterpolationWarning(low, c.Reflection), "");
        EXPECT_EQ(coarse.InterpolationWarning(LogCalibration, c.Reflection), "");
        EXPECT_EQ(fine.InterpolationWarning(full, c.Reflection), "");
        if (!c.CoarseWarns) {
            EXPECT_EQ(w, "");
            continue;
        }
        ASSERT_NE(w.find("too coarse"), std::string::npos) << w;
        // Named from a frequency in the upper part of the band up to its top.
        const std::size_t from = w.find("from ");
        ASSERT_NE(from, std::string::npos);
        const double fromKHz = std::stod(w.substr(from + 5));
        EXPECT_GT(fromKHz, 10000.0) << w;
        EXPECT_LT(fromKHz, 50000.0) << w;
        EXPECT_NE(w.find(" kHz to 59"), std::string::npos) << w;
        EXPECT_NE(w.find(" kHz (the error terms"), std::string::npos) << w;
    }
    // Noise on the standards is not mistaken for bending terms.
    TBench noisy;
    noisy.Noise = 1e-4;
    EXPECT_EQ(noisy.Calibrate(FineLinearCalibration).InterpolationWarning(full, true), "");
}

// A set built in memory may hold two points on one frequency: the points around them are still
// corrected (a cubic through both would divide by zero, and the point would be lost as 0 Ω).
TEST(InterpolatedCalibration, TwoPointsOnOneFrequencyLoseNoPoint)
{
    TBench bench;
    TCalibrationData clb = bench.Calibrate(LogCalibration);
    for (TScanArray* data : {&clb.DataO, &clb.DataS, &clb.DataL}) {
        (*data)[20].Freq = (*data)[19].Freq;
        (*data)[23].Freq = (*data)[24].Freq;
    }
    TScanArray raw;
    for (const std::int32_t f : TSweepPlan{.FreqB = 1000000, .FreqE = 60000000, .PointCnt = 1001}.Frequencies())
        raw.push_back({f, bench.Single(f, GammaOf(Device(f))), 0});
    for (const TScanPoint& p : clb.CorrectReflectionInterpolated(raw)) {
        const cd got(p.Value.Re, p.Value.Im);
        ASSERT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << p.Freq;
        // The moved points misplace their terms by a step: a coarse reading there, but a reading.
        EXPECT_LT(std::abs(GammaOf(got) - GammaOf(Device(p.Freq))), 0.5) << p.Freq;
    }
}
