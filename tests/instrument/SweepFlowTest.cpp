// The sweep flow without a window: what a sweep was begun for decides what its data becomes
// (a corrected measurement, or a calibration standard) and what the views are told to show.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "analysis/Deembed.h"
#include "calibration/Calibr.h"
#include "core/Arith.h"
#include "instrument/SweepFlow.h"
#include "results/VnaResults.h"

namespace orvalis {
namespace {

constexpr int Points = 20;
const TSweepPlan SetPlan{1'000'000, 20'000'000, Points, false};

// Builds APoints points spaced 1 MHz apart from AFreqB, all holding the same value with zero
// variance. With the defaults that is 1 MHz to 20 MHz, exactly SetPlan's span; with 10 points from
// 2 MHz it ends at 11 MHz.
TScanArray Constant(float ARe, float AIm = 0.0f, int APoints = Points, std::int32_t AFreqB = SetPlan.FreqB)
{
    TScanArray a;
    for (int i = 0; i < APoints; ++i)
        a.push_back(TScanPoint{AFreqB + i * 1'000'000, TComplex{ARe, AIm}, 0.0f});
    return a;
}

// Frequencies and values must match exactly as floats; variances are not compared.
bool SameValues(const TScanArray& A, const TScanArray& B)
{
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (A[i].Freq != B[i].Freq || A[i].Value.Re != B[i].Value.Re || A[i].Value.Im != B[i].Value.Im)
            return false;
    return true;
}

class SweepFlowTest : public ::testing::Test {
protected:
    TCalibrationData Clb;
    TVnaResults Res;
    // Declared after Clb and Res so those two are constructed before it. The tests read Clb and
    // Res after Flow's calls, so Flow works on these same two members.
    TSweepFlow Flow{Clb, Res};

    void SetUp() override
    {
        // Ideal standards, and a reference of 0.5 on the short for transmission.
        Clb.SetParams(SetPlan.FreqB, SetPlan.FreqE, SetPlan.PointCnt, SetPlan.Atten);
        Clb.DataO = Constant(1.0f);
        Clb.DataS = Constant(-1.0f);
        Clb.DataL = Constant(0.0f);
        Clb.FileName = "set.ini";
    }
};

TEST_F(SweepFlowTest, PurposeAndDataDecideTheOutcome)
{
    // With ideal open, short and load the correction leaves 0.2 unchanged, and 50 * (1 + 0.2) / (1
    // - 0.2) = 75 ohms.
    const TScanArray gamma = Constant(0.2f);  // 75 ohms through ideal standards
    struct TCase {
        const char* Name;
        std::function<void(TSweepFlow&)> Begin;
        TScanArray Data;
        TSweepView View;
        std::function<void(const TCalibrationData&, const TVnaResults&)> Check;
    };
    const TCase cases[] = {
        {"reflection measurement", [](TSweepFlow& F) { F.BeginMeasurement(true); }, gamma, TSweepView::Reflection,
         [&](const TCalibrationData& C, const TVnaResults& R) {
             EXPECT_TRUE(SameValues(R.RawData, gamma));
             ASSERT_EQ(R.CorrectedData.size(), std::size_t(Points));
             EXPECT_NEAR(R.CorrectedData[3].Value.Re, 75.0, 1e-3);
             EXPECT_NEAR(R.CorrectedData[3].Value.Im, 0.0, 1e-3);
             EXPECT_TRUE(R.HasReflectionData());
             EXPECT_FALSE(R.HasTransmissionData());
             EXPECT_FALSE(C.Changed);
         }},
        {"transmission measurement", [](TSweepFlow& F) { F.BeginMeasurement(false); }, Constant(-0.25f, 0.5f),
         TSweepView::Transmission,
         [&](const TCalibrationData& C, const TVnaResults& R) {
             ASSERT_EQ(R.CorrectedData.size(), std::size_t(Points));
             EXPECT_FLOAT_EQ(R.CorrectedData[0].Value.Re, 0.25f);  // divided by the -1 reference
             EXPECT_FLOAT_EQ(R.CorrectedData[0].Value.Im, -0.5f);
             EXPECT_TRUE(R.HasTransmissionData());
             EXPECT_FALSE(R.HasReflectionData());
             EXPECT_FALSE(C.Changed);
         }},
        {"open with the set's plan", [](TSweepFlow& F) { F.BeginStandard(TCalStandard::Open, SetPlan); },
         Constant(0.9f, 0.1f), TSweepView::Standard,
         [&](const TCalibrationData& C, const TVnaResults& R) {
             EXPECT_TRUE(SameValues(C.DataO, Constant(0.9f, 0.1f)));
             EXPECT_TRUE(SameValues(C.DataS, Constant(-1.0f)));  // the others are kept
             EXPECT_TRUE(SameValues(C.DataL, Constant(0.0f)));
             EXPECT_TRUE(C.Changed);
             EXPECT_EQ(C.FileName, "set.ini");
             EXPECT_TRUE(SameValues(R.RawData, Constant(0.9f, 0.1f)));
             EXPECT_TRUE(R.CorrectedData.empty());
             // A standard's sweep still fills the raw magnitude view even though nothing is
             // corrected.
             EXPECT_FALSE(R.Params[vpRawMag].empty());
             EXPECT_FALSE(R.HasReflectionData());
         }},
        {"short with the set's plan", [](TSweepFlow& F) { F.BeginStandard(TCalStandard::Short, SetPlan); },
         Constant(-0.9f), TSweepView::Standard,
         [&](const TCalibrationData& C, const TVnaResults&) {
             EXPECT_TRUE(SameValues(C.DataS, Constant(-0.9f)));
             EXPECT_TRUE(SameValues(C.DataO, Constant(1.0f)));
         }},
        {"load with another plan starts a new set",
         [](TSweepFlow& F) {
             // Every field differs from SetPlan, Atten included. So the open and short recorded
             // for the old plan are dropped, and so is the set's file name.
             F.BeginStandard(TCalStandard::Load, TSweepPlan{.FreqB = 2'000'000, .FreqE = 11'000'000, .PointCnt = 10, .Atten = true});
         },
         Constant(0.01f, 0.0f, 10, 2'000'000), TSweepView::Standard,
         [&](const TCalibrationData& C, const TVnaResults&) {
             EXPECT_EQ(C.FreqB, 2'000'000);
             EXPECT_EQ(C.FreqE, 11'000'000);
             EXPECT_EQ(C.PointCnt, 10);
             EXPECT_TRUE(C.Atten);
             EXPECT_TRUE(C.DataO.empty());
             EXPECT_TRUE(C.DataS.empty());
             EXPECT_TRUE(SameValues(C.DataL, Constant(0.01f, 0.0f, 10, 2'000'000)));
             EXPECT_TRUE(C.FileName.empty());
             EXPECT_TRUE(C.Changed);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Earlier cases overwrite the standards, so each case restores the ideal set first.
        // Clearing Changed means only this case's own effect on it is checked.
        SetUp();
        Clb.Changed = false;
        c.Begin(Flow);
        EXPECT_EQ(Flow.Finish(c.Data), c.View);
        EXPECT_EQ(Flow.Purpose(), TSweepPurpose::None);  // used up
        c.Check(Clb, Res);
    }
}

TEST_F(SweepFlowTest, TheLastBeginWinsAndAnUnbegunSweepIsAnError)
{
    // Finish with no Begin before it is refused rather than guessed.
    EXPECT_THROW(Flow.Finish(Constant(0.2f)), std::logic_error);

    // A calibration sweep abandoned, then a measurement: the data is the measurement's.
    Flow.BeginStandard(TCalStandard::Open, SetPlan);
    // Only the purpose set last is used. The open begun just before is never recorded, as the next
    // check on DataO shows.
    Flow.BeginMeasurement(true);
    EXPECT_EQ(Flow.Finish(Constant(0.2f)), TSweepView::Reflection);
    EXPECT_TRUE(SameValues(Clb.DataO, Constant(1.0f)));
    // A purpose lasts for one Finish only.
    EXPECT_THROW(Flow.Finish(Constant(0.2f)), std::logic_error);
}

TEST_F(SweepFlowTest, AFailedCorrectionKeepsThePreviousMeasurement)
{
    Flow.BeginMeasurement(true);
    ASSERT_EQ(Flow.Finish(Constant(0.2f)), TSweepView::Reflection);

    // The transmission correction divides by the short's data, so this makes it divide by zero.
    Clb.DataS = Constant(0.0f);  // a zero transmission reference
    Flow.BeginMeasurement(false);
    EXPECT_THROW(Flow.Finish(Constant(0.3f)), EMathError);
    // The failed correction leaves the earlier reflection measurement and its raw data untouched.
    EXPECT_TRUE(Res.HasReflectionData());
    EXPECT_TRUE(SameValues(Res.RawData, Constant(0.2f)));
    EXPECT_FALSE(Res.HasTransmissionData());
}

TEST_F(SweepFlowTest, FilesFillTheResultsOfTheirKind)
{
    const TScanArray z = Constant(75.0f);  // impedances as a file gives them
    const TScanArray s21 = Constant(0.5f);
    struct TCase {
        const char* Name;
        TScanArray Refl;
        TScanArray Trans;
        TSweepView View;
        bool Refl_;
        bool Trans_;
    };
    const TCase cases[] = {
        {"s1p", z, {}, TSweepView::Reflection, true, false},
        {"s2p", {}, s21, TSweepView::Transmission, false, true},
        {"both: reflection wins", z, s21, TSweepView::Reflection, true, false},
        {"no data lines", {}, {}, TSweepView::Empty, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Something on the screen before: a file replaces it whatever it holds.
        Flow.BeginMeasurement(false);
        // A transmission measurement is on screen before each file. This shows a file clears it
        // even when the file holds reflection data or nothing at all.
        ASSERT_EQ(Flow.Finish(Constant(0.3f)), TSweepView::Transmission);
        EXPECT_EQ(Flow.FillFromFile(c.Refl, c.Trans), c.View);
        EXPECT_EQ(Res.HasReflectionData(), c.Refl_);
        EXPECT_EQ(Res.HasTransmissionData(), c.Trans_);
        // Data from a file has no raw sweep behind it.
        EXPECT_TRUE(Res.RawData.empty());
    }
}

// A matched 6 dB pad from AFromHz to AToHz: S21 = S12 = 0.5, so the device's reflection is the
// measured one times 4.
std::shared_ptr<const TTwoPortInterp> Pad(std::int32_t AFromHz, std::int32_t AToHz)
{
    // Two points, at AFromHz and AToHz, so the fixture's coverage is exactly that span.
    TTwoPortData d;
    for (const std::int32_t f : {AFromHz, AToHz}) {
        d.S11.push_back({f, {0.0f, 0.0f}, 0.0f});
        d.S22.push_back({f, {0.0f, 0.0f}, 0.0f});
        d.S21.push_back({f, {0.5f, 0.0f}, 0.0f});
        d.S12.push_back({f, {0.5f, 0.0f}, 0.0f});
    }
    return std::make_shared<const TTwoPortInterp>(d, "pad.s2p");
}

TEST_F(SweepFlowTest, AFixtureIsRemovedFromReflectionMeasurementsOnly)
{
    // The pad's 0.5 MHz to 25 MHz covers the whole 1 MHz to 20 MHz sweep.
    Flow.Fixture.Network = Pad(500'000, 25'000'000);
    Flow.Fixture.On = true;
    // Round trip 0.5 * 0.5 = 0.25, so 0.05 / 0.25 = 0.2 at the device, and 0.2 gives 75 ohms.
    TScanArray raw = Constant(0.05f);  // 0.2 at the device: 75 ohms
    for (TScanPoint& p : raw)
        p.Variance = 1e-6f;
    Flow.BeginMeasurement(true);
    ASSERT_EQ(Flow.Finish(raw), TSweepView::Reflection);
    ASSERT_EQ(Res.CorrectedData.size(), std::size_t(Points));
    for (const TScanPoint& p : Res.CorrectedData) {
        EXPECT_NEAR(p.Value.Re, 75.0, 1e-3) << p.Freq;
        EXPECT_NEAR(p.Value.Im, 0.0, 1e-3) << p.Freq;
    }
    // The noise of the fit's uncertainties is the device's too: the pad's round trip of 1/4
    // raises the reflection's variance 16 times.
    ASSERT_EQ(Res.GammaVariances.size(), std::size_t(Points));
    // 1e-6 * 16 = 16e-6, the factor of 4 on the value squared.
    EXPECT_NEAR(Res.GammaVariances[5], 16e-6, 0.2e-6);
    // Return loss here is taken from the device's |Γ| of 0.2, not the measured 0.05: 20 *
    // log10(0.2) is about -13.98.
    EXPECT_NEAR(Res.Params[vpRetLoss][5].Value, 20.0 * std::log10(0.2), 1e-3);

    // Transmission, standards and opened files pass as they are.
    Flow.BeginMeasurement(false);
    // -0.25 + 0.5j divided by the short's -1 gives 0.25 - 0.5j, the same result as without a
    // fixture.
    ASSERT_EQ(Flow.Finish(Constant(-0.25f, 0.5f)), TSweepView::Transmission);
    EXPECT_FLOAT_EQ(Res.CorrectedData[0].Value.Re, 0.25f);
    EXPECT_FLOAT_EQ(Res.CorrectedData[0].Value.Im, -0.5f);
    ASSERT_EQ(Flow.FillFromFile(Constant(75.0f), {}), TSweepView::Reflection);
    EXPECT_TRUE(SameValues(Res.CorrectedData, Constant(75.0f)));
    Flow.BeginStandard(TCalStandard::Load, SetPlan);
    Flow.Finish(Constant(0.01f));
    EXPECT_TRUE(SameValues(Clb.DataL, Constant(0.01f)));
    // Puts the ideal load back so the last reflection check runs against ideal standards again.
    Clb.DataL = Constant(0.0f);

    // Switched off, the same sweep is the one at the calibration plane.
    Flow.Fixture.On = false;
    Flow.BeginMeasurement(true);
    Flow.Finish(raw);
    // Without the pad, 0.05 stays 0.05: 50 * 1.05 / 0.95 is about 55.26 ohms.
    EXPECT_NEAR(Res.CorrectedData[5].Value.Re, 50.0 * 1.05 / 0.95, 1e-3);
}

TEST_F(SweepFlowTest, AFixtureThatDoesNotCoverTheSweepRefusesItAndKeepsTheLastOne)
{
    Flow.BeginMeasurement(true);
    ASSERT_EQ(Flow.Finish(Constant(0.2f)), TSweepView::Reflection);
    // The pad starts at 5 MHz, above the sweep's 1 MHz start, so it does not cover the sweep.
    Flow.Fixture.Network = Pad(5'000'000, 25'000'000);
    Flow.Fixture.On = true;
    EXPECT_EQ(Flow.Fixture.PlanError(SetPlan.FreqB, SetPlan.FreqE),
              "the measurement's 1000000 Hz to 20000000 Hz reach outside pad.s2p, which covers 5000000 Hz to "
              "25000000 Hz");
    // A span equal to the pad's own passes, so both edges count as covered.
    EXPECT_EQ(Flow.Fixture.PlanError(5e6, 25e6), "");
    Flow.BeginMeasurement(true);
    // The refusal happens at Finish; the earlier results stay (0.2 raw, 75 ohms), and the purpose
    // is used up even though Finish threw.
    EXPECT_THROW(Flow.Finish(Constant(0.05f)), EDeembedError);
    EXPECT_TRUE(SameValues(Res.RawData, Constant(0.2f)));
    EXPECT_NEAR(Res.CorrectedData[3].Value.Re, 75.0, 1e-3);
    EXPECT_EQ(Flow.Purpose(), TSweepPurpose::None);
}

}  // namespace
}  // namespace orvalis
