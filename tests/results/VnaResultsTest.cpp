#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "core/Arith.h"
#include "core/ComplMath.h"
#include "core/Impedance.h"
#include "fitting/RlcFit.h"
#include "results/VnaResults.h"

namespace orvalis {
namespace {

constexpr double Pi = 3.14159265358979323846;

TScanArray Sweep(const std::vector<TComplex>& AValues, std::int32_t AF0 = 1000000, std::int32_t AStep = 1000)
{
    TScanArray a;
    for (std::size_t i = 0; i < AValues.size(); ++i)
        a.push_back({AF0 + std::int32_t(i) * AStep, AValues[i], 0.0f});
    return a;
}

// A series R-L-C: 20 ohm, 1 µH, 1 nF, from 1 to 30 MHz.
TScanArray SeriesRlc(int AN)
{
    TScanArray a;
    for (int i = 0; i < AN; ++i) {
        const std::int32_t f = 1000000 + std::int32_t(std::int64_t(29000000) * i / (AN - 1));
        const double w = 2 * Pi * f;
        a.push_back({f, CMake(20.0f, float(w * 1e-6 - 1 / (w * 1e-9))), 0.0f});
    }
    return a;
}

// --- catalogue ---

TEST(ParamCatalogue, LabelsUnitsAndLimits)
{
    struct Row {
        TVnaParam Pm;
        const char* Label;
        const char* Name;
        const char* Units;
        float Max, Min;
    };
    // Non-ASCII characters written as code points so that a wrongly encoded source shows up.
    const Row rows[] = {
        {vpRawMag, "| V |", "Measured Magnitude", "dBFS", 0.0f, -140.0f},
        {vpRawPhase, "\u2220V", "Measured Phase", "\u00b0", 180.0f, -180.0f},
        {vpRawDelay, "\u03c4(V)", "Measured Delay", "s", -3.4e38f, 0.0f},
        {vpRawErr, "\u03c3(V)", "Measurement Error", "dBFS", 0.0f, -140.0f},
        {vpImpedMag, "| Z |", "Magnitude", "\u03a9", 1.0f, 0.0f},
        {vpImpedArg, "\u2220Z", "Argument", "\u00b0", 180.0f, -180.0f},
        {vpImpedRe, "Re(Z)", "Real Part", "\u03a9", 1.0f, 0.0f},
        {vpImpedIm, "Im(Z)", "Imaginary Part", "\u03a9", 1.0f, 0.0f},
        {vpSwr, "SWR", "Standing Wave Ratio", "", -3.4e38f, 1.0f},
        {vpRefMag, "| \u0393 |", "Refl. Coeff. Magnitude", "", 1.0f, 0.0f},
        {vpRefArg, "\u2220\u0393", "Refl. Coeff. Argument", "\u00b0", 180.0f, -180.0f},
        {vpRetLoss, "R.L.", "Return Loss", "dB", 0.0f, -6.0f},
        {vpFitMag, "Fit | Z |", "RLC Fit, Magnitude", "\u03a9", 1.0f, 0.0f},
        {vpFitArg, "Fit \u2220Z", "RLC Fit, Argument", "\u00b0", 180.0f, -180.0f},
        {vpFitRe, "Fit Re(Z)", "RLC Fit, Real Part", "\u03a9", 1.0f, 0.0f},
        {vpFitIm, "Fit Im(Z)", "RLC Fit, Imaginary Part", "\u03a9", 1.0f, 0.0f},
        {vpTransGain, "| G |", "Gain", "dB", 0.0f, -6.0f},
        {vpTransPhase, "\u2220G", "Phase", "\u00b0", 180.0f, -180.0f},
        {vpTransDelay, "\u03c4(G)", "Group Delay", "s", 1e-8f, 0.0f},
    };
    ASSERT_EQ(std::size(rows), std::size_t(VnaParamCount));
    for (int i = 0; i < VnaParamCount; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.Label);
        EXPECT_EQ(r.Pm, i);  // catalogue order
        EXPECT_EQ(ParamInfo[r.Pm].ParamLabel, r.Label);
        EXPECT_EQ(ParamInfo[r.Pm].ParamName, r.Name);
        EXPECT_EQ(ParamInfo[r.Pm].ParamUnits, r.Units);
        EXPECT_EQ(ParamInfo[r.Pm].MaxValue, r.Max);
        EXPECT_EQ(ParamInfo[r.Pm].MinValue, r.Min);
        // Exactly the fit curves carry the prefix the plot model pairs them by.
        EXPECT_EQ(ParamInfo[r.Pm].ParamLabel.rfind("Fit ", 0) == 0, r.Pm >= vpFitMag && r.Pm <= vpFitIm);
    }
}

TEST(ParamCatalogue, Groups)
{
    const TVnaParams raw{vpRawMag, vpRawPhase, vpRawDelay, vpRawErr};
    for (int g = 0; g < VnaParamGroupCount; ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(GroupParams[g] * raw, raw);  // the raw parameters belong to every group
        EXPECT_EQ(DefaultGroupParams[g] - GroupParams[g], TVnaParams{});
    }
    EXPECT_EQ(GroupParams[vpgRawParams], raw);
    for (int p = 0; p < VnaParamCount; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(GroupParams[vpgReflectionParams].Contains(TVnaParam(p)), p <= vpFitIm);
        EXPECT_EQ(GroupParams[vpgTransmissionParams].Contains(TVnaParam(p)), p <= vpRawErr || p >= vpTransGain);
    }
    EXPECT_EQ(DefaultGroupParams[vpgRawParams], (TVnaParams{vpRawMag, vpRawErr}));
    EXPECT_EQ(DefaultGroupParams[vpgReflectionParams], (TVnaParams{vpImpedMag, vpImpedArg, vpFitMag, vpFitArg}));
    EXPECT_EQ(DefaultGroupParams[vpgTransmissionParams], (TVnaParams{vpTransGain, vpTransDelay}));
}

TEST(ParamCatalogue, ParamSetOperations)
{
    TVnaParams s{vpImpedMag};
    EXPECT_TRUE((s * GroupParams[vpgTransmissionParams]).Empty());
    s += DefaultGroupParams[vpgTransmissionParams];
    EXPECT_EQ(s.Count(), 3);
    EXPECT_TRUE(s.Contains(vpTransDelay));
    s.Exclude(vpTransDelay);
    EXPECT_FALSE(s.Contains(vpTransDelay));
    s.Include(vpTransDelay);
    s -= TVnaParams{vpImpedMag, vpTransGain};
    EXPECT_EQ(s, TVnaParams{vpTransDelay});
    s.Include(TVnaParam(40));  // outside the catalogue: ignored rather than setting stray bits
    EXPECT_EQ(s.Count(), 1);
}

// --- raw and transmission curves ---

TEST(VnaResults, PowerToDb)
{
    EXPECT_EQ(PowerToDb(0.0f), -200.0f);
    EXPECT_EQ(PowerToDb(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(PowerToDb(0.01f), -20.0f);
    EXPECT_NEAR(PowerToDb(0.25f), -6.0206f, 1e-4);
    EXPECT_THROW(PowerToDb(-1.0f), EMathError);
}

TEST(VnaResults, RawCurves)
{
    TVnaResults res;
    res.RawData = {{100000, CMake(0, 0), 0.0f}, {200000, CMake(0.1f, 0), 1e-6f}, {300000, CMake(0, -1), 1.0f}};
    res.ComputeRawParams();
    const auto& mag = res.Params[vpRawMag];
    const auto& ph = res.Params[vpRawPhase];
    const auto& err = res.Params[vpRawErr];
    ASSERT_EQ(mag.size(), 3u);
    ASSERT_EQ(res.Params[vpRawDelay].size(), 3u);
    EXPECT_EQ(mag[0].Arg, 100000.0f);
    EXPECT_EQ(err[2].Arg, 300000.0f);
    EXPECT_EQ(mag[0].Value, -200.0f);  // a zero signal stays finite
    EXPECT_FLOAT_EQ(mag[1].Value, -20.0f);
    EXPECT_FLOAT_EQ(mag[2].Value, 0.0f);
    EXPECT_FLOAT_EQ(ph[2].Value, -90.0f);
    EXPECT_EQ(err[0].Value, -200.0f);  // a zero variance too
    EXPECT_FLOAT_EQ(err[1].Value, -60.0f);
    EXPECT_FALSE(res.HasReflectionData());
    EXPECT_FALSE(res.HasTransmissionData());
    for (int p = vpImpedMag; p < VnaParamCount; ++p)
        EXPECT_TRUE(res.Params[p].empty()) << p;
}

TEST(VnaResults, TransmissionCurves)
{
    TVnaResults res;
    res.CorrectedData = Sweep({CPolar(0.5f, 0.0f), CPolar(0.5f, float(-Pi / 5)), CPolar(0.5f, float(-2 * Pi / 5))});
    res.CorrectedData[1].Variance = 0.25f;
    res.ComputeTransmissionParams();
    ASSERT_TRUE(res.HasTransmissionData());
    EXPECT_FALSE(res.HasReflectionData());
    EXPECT_NEAR(res.Params[vpTransGain][0].Value, -6.0206f, 1e-4);
    EXPECT_NEAR(res.Params[vpTransPhase][1].Value, -36.0f, 1e-4);
    EXPECT_NEAR(res.Params[vpTransDelay][2].Value, 100e-6f, 1e-9);
    EXPECT_EQ(res.Params[vpTransDelay][2].Arg, 1002000.0f);

    const TScanArray s21 = res.GetS21();
    ASSERT_EQ(s21.size(), 3u);
    EXPECT_EQ(s21[1].Variance, 0.25f);  // the corrected sweep as it is
    EXPECT_TRUE(CEqual(s21[2].Value, res.CorrectedData[2].Value));
}

// --- delay ---

// Phase falling 36° per 1 kHz step is a delay of 100 µs.
TScanArray LinearPhase(int AN)
{
    std::vector<TComplex> v;
    for (int i = 0; i < AN; ++i)
        v.push_back(CPolar(1.0f, float(-i * 36.0 * Pi / 180.0)));
    return Sweep(v);
}

TEST(ComputeDelay, LinearPhaseGivesConstantDelayForAnyLength)
{
    for (int n : {1, 2, 3, 4, 20}) {
        SCOPED_TRACE(n);
        const TPlotArray d = ComputeDelay(LinearPhase(n));
        ASSERT_EQ(d.size(), std::size_t(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(d[i].Arg, float(1000000 + i * 1000));
            // One point has no slope to measure.
            EXPECT_NEAR(d[i].Value, n == 1 ? 0.0 : 100e-6, 1e-9) << i;
        }
    }
    EXPECT_TRUE(ComputeDelay({}).empty());
}

TEST(ComputeDelay, EachInnerPointUsesTheDifferenceCentredOnIt)
{
    // Steps of -10°, -10°, -40°, -40°: centred differences over two steps.
    const float deg[] = {0, -10, -20, -60, -100};
    std::vector<TComplex> v;
    for (float d : deg)
        v.push_back(CPolar(2.0f, float(d * Pi / 180)));
    const TPlotArray d = ComputeDelay(Sweep(v));
    const double perDeg = 1.0 / 360.0 / 2000.0;  // seconds per degree over 2 kHz
    const double want[] = {20 * perDeg, 20 * perDeg, 50 * perDeg, 80 * perDeg, 80 * perDeg};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(d[i].Value, want[i], 1e-10) << i;
}

TEST(ComputeDelay, EqualFrequenciesAreAnError)
{
    const TScanArray twoEqual = {{5000, CMake(1, 0), 0}, {5000, CMake(0, 1), 0}};
    EXPECT_THROW(ComputeDelay(twoEqual), EMathError);
    const TScanArray sameValue = {{5000, CMake(1, 0), 0}, {5000, CMake(1, 0), 0}};  // 0/0
    EXPECT_THROW(ComputeDelay(sameValue), EMathError);
    const TScanArray outerEqual = {{5000, CMake(1, 0), 0}, {6000, CMake(1, 1), 0}, {5000, CMake(0, 1), 0}};
    EXPECT_THROW(ComputeDelay(outerEqual), EMathError);
    // Only the outer points of each difference matter.
    const TScanArray innerEqual = {{5000, CMake(1, 0), 0}, {5000, CMake(1, 1), 0}, {6000, CMake(0, 1), 0}};
    EXPECT_NO_THROW(ComputeDelay(innerEqual));
}

TEST(ComputeDelay, ExtremeFrequenciesDoNotOverflowTheDifference)
{
    const TScanArray a = {{-2000000000, CMake(1, 0), 0}, {2000000000, CMake(0, -1), 0}};
    const TPlotArray d = ComputeDelay(a);
    EXPECT_NEAR(d[0].Value, 0.25 / 4e9, 1e-15);
}

TEST(VnaResults, RawDelayFailureKeepsEarlierCurves)
{
    TVnaResults res;
    res.RawData = {{5000, CMake(1, 0), 0}, {5000, CMake(0, 1), 0}};
    EXPECT_THROW(res.ComputeRawParams(), EMathError);
    EXPECT_EQ(res.Params[vpRawMag].size(), 2u);
    EXPECT_EQ(res.Params[vpRawPhase].size(), 2u);
    EXPECT_TRUE(res.Params[vpRawDelay].empty());
}

// --- reflection ---

TEST(VnaResults, ReflectionWitnesses)
{
    struct Case {
        TComplex Z;
        double RefMag, RefArg, RetLoss, Swr;
    };
    const Case cases[] = {
        {CMake(50, 0), 0, 0, -400, 1},                   // perfect match
        {CMake(0, 0), 1, 180, 0, 100},                   // short: SWR limited to 100
        {CMake(150, 0), 0.5, 0, -6.0206, 3},             // |Γ| = 0.5
        {CMake(50.0f / 3.0f, 0), 0.5, 180, -6.0206, 3},  //
        {CMake(0, 50), 1, 90, 0, 100},                   // pure reactance: total reflection
        {CMake(-10, 0), 1.5, 180, 3.5218, 100},          // |Γ| > 1 still gives 100
        {CMake(1e9f, 0), 1, 0, -8.7e-7, 100},            //
    };
    TVnaResults res;
    std::vector<TComplex> zs;
    for (const Case& c : cases)
        zs.push_back(c.Z);
    res.CorrectedData = Sweep(zs);
    res.ComputeReflectionCurves();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(c.Z.Re) + " + j" + std::to_string(c.Z.Im));
        EXPECT_NEAR(res.Params[vpRefMag][i].Value, c.RefMag, 1e-6);
        EXPECT_NEAR(res.Params[vpRefArg][i].Value, c.RefArg, 1e-4);
        EXPECT_NEAR(res.Params[vpRetLoss][i].Value, c.RetLoss, 1e-4);
        EXPECT_NEAR(res.Params[vpSwr][i].Value, c.Swr, 1e-5);
        EXPECT_GE(res.Params[vpSwr][i].Value, 1.0f);
        EXPECT_LE(res.Params[vpSwr][i].Value, 100.0f);
    }
}

TEST(VnaResults, ImpedanceCurvesAndS11)
{
    TVnaResults res;
    res.CorrectedData = Sweep({CMake(30, 40), CMake(0, -25), CMake(150, 0)});
    res.CorrectedData[0].Variance = 3.0f;
    res.ComputeReflectionCurves();
    ASSERT_TRUE(res.HasReflectionData());
    EXPECT_FLOAT_EQ(res.Params[vpImpedMag][0].Value, 50.0f);
    EXPECT_NEAR(res.Params[vpImpedArg][0].Value, 53.1301, 1e-4);
    EXPECT_EQ(res.Params[vpImpedRe][0].Value, 30.0f);
    EXPECT_EQ(res.Params[vpImpedIm][0].Value, 40.0f);
    EXPECT_NEAR(res.Params[vpImpedArg][1].Value, -90.0, 1e-5);
    EXPECT_EQ(res.Params[vpImpedMag][2].Arg, 1002000.0f);

    const TScanArray s11 = res.GetS11();
    ASSERT_EQ(s11.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s11[i].Freq, res.CorrectedData[i].Freq);
        EXPECT_EQ(s11[i].Variance, 0.0f);  // unlike S21, no variance is passed on
        EXPECT_FLOAT_EQ(CAbs(s11[i].Value), res.Params[vpRefMag][i].Value);
    }
    // Γ of 30 + j40 is (-20 + j40) / (80 + j40) = j0.5.
    EXPECT_NEAR(s11[0].Value.Re, 0.0, 1e-7);
    EXPECT_NEAR(s11[0].Value.Im, 0.5, 1e-7);
}

TEST(VnaResults, MinusFiftyOhmsIsAnError)
{
    TVnaResults res;
    res.CorrectedData = SeriesRlc(50);
    res.ComputeReflectionParams();  // a circuit of the previous measurement
    ASSERT_FALSE(res.Rlc->Tanks.empty());
    res.CorrectedData = Sweep({CMake(75, 0), CMake(-50, 0), CMake(25, 0)});
    EXPECT_THROW(res.ComputeReflectionParams(), EMathError);
    EXPECT_THROW(res.GetS11(), EMathError);
    // The impedance curves were complete; the failing reflection pass leaves no half curve.
    EXPECT_EQ(res.Params[vpImpedMag].size(), 3u);
    EXPECT_EQ(res.Params[vpImpedRe][1].Value, -50.0f);
    for (int p = vpSwr; p <= vpFitIm; ++p)
        EXPECT_TRUE(res.Params[p].empty()) << p;
    EXPECT_TRUE(res.GetFitData().empty());
    EXPECT_TRUE(res.Rlc->Tanks.empty());
}

TEST(VnaResults, AnOpenStaysAnOpenThroughCurvesAndFit)
{
    // Saturated points (opens) among a measurable device: large curves, Γ = 1, and a fit of
    // the other points.
    TVnaResults res;
    res.CorrectedData = SeriesRlc(200);
    for (std::size_t i : {0u, 1u, 100u})
        res.CorrectedData[i].Value = SaturatedImpedanceAt(-1.5);
    ASSERT_NO_THROW(res.ComputeReflectionParams());
    for (std::size_t i : {0u, 100u}) {
        EXPECT_NEAR(res.Params[vpImpedMag][i].Value, SaturatedImpedance, 1e32) << i;
        EXPECT_NEAR(res.Params[vpImpedArg][i].Value, -1.5 * 180 / Pi, 1e-3) << i;
        EXPECT_EQ(res.Params[vpRefMag][i].Value, 1.0f) << i;
        EXPECT_EQ(res.Params[vpRefArg][i].Value, 0.0f) << i;
        EXPECT_EQ(res.Params[vpSwr][i].Value, 100.0f) << i;
        EXPECT_EQ(res.Params[vpRetLoss][i].Value, ToSingle(2.0 * PowerToDb(1.0f))) << i;
    }
    const TScanArray s11 = res.GetS11();
    EXPECT_TRUE(CEqual(s11[100].Value, TComplex(1, 0)));
    ASSERT_EQ(res.GetFitData().size(), 200u);
    ASSERT_FALSE(res.Rlc->Tanks.empty());
    EXPECT_FALSE(res.Rlc->Tanks[0].IsOpenCircuit());
    // The fitted circuit follows the measurable points.
    const TComplex want = res.CorrectedData[50].Value, got = res.GetFitData()[50].Value;
    EXPECT_LT(CAbs(CSub(got, want)), 0.01f * CAbs(want));

    // An open measured as such: every point saturated, the circuit an open.
    TScanArray open = SeriesRlc(50);
    for (TScanPoint& p : open)
        p.Value = SaturatedImpedanceAt(0.0);
    res.CorrectedData = open;
    ASSERT_NO_THROW(res.ComputeReflectionParams());
    ASSERT_EQ(res.Rlc->Tanks.size(), 1u);
    EXPECT_TRUE(res.Rlc->Tanks[0].IsOpenCircuit());
    // The fitted open is an open (Γ = 1), not the huge inductance standing for it in the tank,
    // and has no finite |Z| or angle to plot.
    ASSERT_EQ(res.GetFitData().size(), 50u);
    for (const TScanPoint& p : res.GetFitData())
        EXPECT_TRUE(CEqual(GammaFromImpedance(p.Value), TComplex(1, 0)));
    for (int p = vpFitMag; p <= vpFitIm; ++p)
        EXPECT_TRUE(res.Params[p].empty()) << p;
}

TEST(VnaResults, ClearEmptiesEverything)
{
    TVnaResults res;
    res.RawData = LinearPhase(5);
    res.CorrectedData = Sweep({CMake(30, 40), CMake(20, 10), CMake(60, -5)});
    res.ComputeRawParams();
    res.ComputeReflectionParams();
    res.ComputeTransmissionParams();
    res.Rlc->FittedZ = res.CorrectedData;  // whatever the fit gave, Clear must drop it
    res.Clear();
    EXPECT_TRUE(res.RawData.empty());
    EXPECT_TRUE(res.CorrectedData.empty());
    EXPECT_FALSE(res.HasReflectionData());
    EXPECT_FALSE(res.HasTransmissionData());
    for (int p = 0; p < VnaParamCount; ++p)
        EXPECT_TRUE(res.Params[p].empty()) << p;
    EXPECT_TRUE(res.GetFitData().empty());
}

// --- the fit ---

TEST(VnaResults, FitCurvesFollowTheFittedImpedance)
{
    TVnaResults res;
    // A noise-free series R-L-C inside the band: a circuit of the same form reproduces it
    // exactly, so a fitter that ends without one is at fault.
    res.CorrectedData = SeriesRlc(200);
    res.ComputeReflectionParams();
    const TScanArray& fz = res.GetFitData();
    ASSERT_FALSE(fz.empty()) << "no circuit fitted to a series RLC";
    ASSERT_EQ(fz.size(), res.CorrectedData.size());
    ASSERT_FALSE(res.Rlc->Tanks.empty());
    for (std::size_t i = 0; i < fz.size(); ++i) {
        const TComplex d = res.CorrectedData[i].Value;
        ASSERT_LT(CAbs(CSub(fz[i].Value, d)), 0.01f * (20.0f + CAbs(d))) << "the fit misses the data at " << i;
    }
    for (int p = vpFitMag; p <= vpFitIm; ++p)
        ASSERT_EQ(res.Params[p].size(), fz.size()) << p;
    for (std::size_t i = 0; i < fz.size(); i += 17) {
        SCOPED_TRACE(i);
        EXPECT_EQ(res.Params[vpFitMag][i].Arg, float(res.CorrectedData[i].Freq));
        EXPECT_EQ(res.Params[vpFitMag][i].Value, CAbs(fz[i].Value));
        EXPECT_NEAR(res.Params[vpFitArg][i].Value, CArg(fz[i].Value) * 180 / Pi, 1e-4);
        EXPECT_EQ(res.Params[vpFitRe][i].Value, fz[i].Value.Re);
        EXPECT_EQ(res.Params[vpFitIm][i].Value, fz[i].Value.Im);
    }
    EXPECT_FALSE(res.Rlc->Tanks.empty());

    // A new order refits the same data.
    res.Rlc->Complexity = 3;
    res.ComputeReflectionParams();
    ASSERT_EQ(res.GetFitData().size(), res.CorrectedData.size());
    EXPECT_EQ(res.Params[vpFitMag].size(), res.GetFitData().size());
}

TEST(VnaResults, NoFitLeavesFitCurvesEmptyAndTheRestComputed)
{
    TVnaResults res;
    // Every point at 0 Hz: the fitter cannot place poles and ends without a circuit.
    res.CorrectedData = {{0, CMake(20, 5), 0}, {0, CMake(30, 5), 0}, {0, CMake(40, 5), 0}};
    res.Rlc->FittedZ = Sweep({CMake(1, 1)});  // a stale fit from before
    res.ComputeReflectionParams();
    ASSERT_TRUE(res.GetFitData().empty());
    for (int p = vpFitMag; p <= vpFitIm; ++p)
        EXPECT_TRUE(res.Params[p].empty()) << p;
    for (int p = vpImpedMag; p <= vpRetLoss; ++p)
        EXPECT_EQ(res.Params[p].size(), 3u) << p;

    TVnaResults empty;
    empty.ComputeReflectionParams();
    EXPECT_FALSE(empty.HasReflectionData());
    EXPECT_TRUE(empty.Params[vpFitMag].empty());
}

}  // namespace
}  // namespace orvalis

namespace orvalis {

TEST(VnaResults, AGrowingSweepKeepsTheFitOfTheLastCompleteOne)
{
    // A series R-C over 100 points: fitted as a whole sweep, then new readings over the same
    // plan (a sweep growing in a live run) change the measured curves only.
    std::vector<TComplex> zs;
    for (int i = 0; i < 100; ++i) {
        const double w = 6.283185307179586 * (1e6 + 1e5 * i);
        zs.push_back(CMake(20.0f, float(-1.0 / (w * 1e-9))));
    }
    TVnaResults res;
    res.CorrectedData = Sweep(zs, 1000000, 100000);
    res.ComputeReflectionParams();
    ASSERT_FALSE(res.Rlc->Tanks.empty());
    ASSERT_EQ(res.Params[vpFitMag].size(), 100u);
    const TTankList tanks = res.Rlc->Tanks;
    const TScanArray fitted = res.Rlc->FittedZ;
    const TPlotArray fitMag = res.Params[vpFitMag];

    for (int i = 0; i < 40; ++i)
        res.CorrectedData[std::size_t(i)].Value = CMake(75.0f, 0.0f);
    res.ComputeReflectionCurvesKeepingFit();
    EXPECT_EQ(res.Params[vpImpedRe][10].Value, 75.0f);
    EXPECT_EQ(res.Params[vpImpedRe][60].Value, 20.0f);
    ASSERT_EQ(res.Rlc->Tanks.size(), tanks.size());
    EXPECT_EQ(res.Rlc->Tanks[0].R, tanks[0].R);
    EXPECT_EQ(res.Rlc->FittedZ.size(), fitted.size());
    EXPECT_EQ(res.Rlc->FittedZ[5].Value.Re, fitted[5].Value.Re);
    ASSERT_EQ(res.Params[vpFitMag].size(), fitMag.size());
    EXPECT_EQ(res.Params[vpFitMag][5].Value, fitMag[5].Value);
    EXPECT_EQ(res.Uncertainty.Tanks.size(), tanks.size());

    // Another plan: the fit does not pair with it and goes.
    res.CorrectedData.resize(50);
    res.ComputeReflectionCurvesKeepingFit();
    EXPECT_TRUE(res.HasReflectionData());
    EXPECT_TRUE(res.Rlc->Tanks.empty());
    EXPECT_TRUE(res.Rlc->FittedZ.empty());
    EXPECT_TRUE(res.Params[vpFitMag].empty());
}

}  // namespace orvalis

namespace orvalis {

TEST(VnaResults, ReadingVariancesCarriedIntoGammaServeTheUncertainties)
{
    // A correction with error terms far from ideal: Γ = (M - e00) / (M e11 - Δ), so
    // dΓ/dM = (e00 e11 - Δ) / (M e11 - Δ)^2 and E|dΓ|^2 = |dΓ/dM|^2 E|dM|^2.
    using cd = std::complex<double>;
    const cd e00(0.05, -0.02), e11(0.1, 0.08), delta(-0.4, 0.3);
    auto correct = [&](const TScanArray& ARaw) {
        TScanArray z = ARaw;
        for (TScanPoint& p : z) {
            const cd m(p.Value.Re, p.Value.Im);
            const cd g = (m - e00) / (m * e11 - delta);
            const cd imp = 50.0 * (1.0 + g) / (1.0 - g);
            p.Value = TComplex(float(imp.real()), float(imp.imag()));
        }
        return z;
    };
    // Readings of a series R-C (so that the fit has a circuit), each with its variance.
    TScanArray raw;
    for (int i = 0; i < 200; ++i) {
        const int f = 1000000 + 250000 * i;
        const cd z = cd(20.0, -1.0 / (6.283185307179586 * f * 1e-9));
        const cd g = (z - 50.0) / (z + 50.0);
        const cd m = (e00 - delta * g) / (1.0 - e11 * g);  // the reading that corrects to g
        raw.push_back({f, TComplex(float(m.real()), float(m.imag())), 1e-6f * float(1 + i % 3)});
    }
    const TSingleArray v = CorrectedGammaVariances(raw, correct);
    ASSERT_EQ(v.size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); i += 37) {
        const cd m(raw[i].Value.Re, raw[i].Value.Im);
        const double d = std::norm((e00 * e11 - delta) / ((m * e11 - delta) * (m * e11 - delta)));
        EXPECT_NEAR(v[i] / (d * raw[i].Variance), 1.0, 1e-3) << i;
    }
    // One reading without a variance: none at all (the residuals decide).
    TScanArray partly = raw;
    partly[17].Variance = 0.0f;
    EXPECT_TRUE(CorrectedGammaVariances(partly, correct).empty());

    // The fit takes them when they pair with the sweep, else the residuals.
    TVnaResults res;
    res.CorrectedData = correct(raw);
    res.GammaVariances = v;
    res.ComputeFit();
    ASSERT_FALSE(res.Uncertainty.Empty());
    EXPECT_TRUE(res.Uncertainty.FromVariances);
    res.GammaVariances.clear();
    res.ComputeFit();
    EXPECT_FALSE(res.Uncertainty.FromVariances);
    res.Clear();
    EXPECT_TRUE(res.GammaVariances.empty());
}

}  // namespace orvalis
