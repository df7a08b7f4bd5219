// The sweep flow without a window: what a sweep was begun for decides what its data becomes
// (a corrected measurement, or a calibration standard) and what the views are told to show.
#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>
#include <string>

#include "calibration/Calibr.h"
#include "core/Arith.h"
#include "instrument/SweepFlow.h"
#include "results/VnaResults.h"

namespace orvalis {
namespace {

constexpr int Points = 20;
const TSweepPlan SetPlan{1'000'000, 20'000'000, Points, false};

TScanArray Constant(float ARe, float AIm = 0.0f, int APoints = Points, std::int32_t AFreqB = SetPlan.FreqB)
{
    TScanArray a;
    for (int i = 0; i < APoints; ++i)
        a.push_back(TScanPoint{AFreqB + i * 1'000'000, TComplex{ARe, AIm}, 0.0f});
    return a;
}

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
    EXPECT_THROW(Flow.Finish(Constant(0.2f)), std::logic_error);

    // A calibration sweep abandoned, then a measurement: the data is the measurement's.
    Flow.BeginStandard(TCalStandard::Open, SetPlan);
    Flow.BeginMeasurement(true);
    EXPECT_EQ(Flow.Finish(Constant(0.2f)), TSweepView::Reflection);
    EXPECT_TRUE(SameValues(Clb.DataO, Constant(1.0f)));
    EXPECT_THROW(Flow.Finish(Constant(0.2f)), std::logic_error);
}

TEST_F(SweepFlowTest, AFailedCorrectionKeepsThePreviousMeasurement)
{
    Flow.BeginMeasurement(true);
    ASSERT_EQ(Flow.Finish(Constant(0.2f)), TSweepView::Reflection);

    Clb.DataS = Constant(0.0f);  // a zero transmission reference
    Flow.BeginMeasurement(false);
    EXPECT_THROW(Flow.Finish(Constant(0.3f)), EMathError);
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
        ASSERT_EQ(Flow.Finish(Constant(0.3f)), TSweepView::Transmission);
        EXPECT_EQ(Flow.FillFromFile(c.Refl, c.Trans), c.View);
        EXPECT_EQ(Res.HasReflectionData(), c.Refl_);
        EXPECT_EQ(Res.HasTransmissionData(), c.Trans_);
        EXPECT_TRUE(Res.RawData.empty());
    }
}

}  // namespace
}  // namespace orvalis
