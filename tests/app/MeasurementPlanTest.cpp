// The main window's measurement plan: the calibration's by default, used exactly; another one
// inside the calibrated range measured with interpolated error terms; outside refused.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>
#include <complex>
#include <numbers>
#include <vector>

#include "AppTestSupport.h"
#include "app/measuring/CalibDlg.h"
#include "app/measuring/PlanBar.h"
#include "app/measuring/PortExtBar.h"
#include "calibration/Calibr.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"

namespace orvalis {
namespace {

class MeasurementPlanTest : public test::TWindowTest {
protected:
    void SetUp() override { StartDemo(); }
};

TEST_F(MeasurementPlanTest, CalibrationPlanByDefaultAnotherInsideInterpolated)
{
    Connect();
    CalibrateReflection(1000, 60000, 40);
    TSweepPlan plan = Form->Measuring->MeasurementPlan();
    EXPECT_TRUE(Form->Measuring->PlanBar->FollowsCalibration());
    EXPECT_EQ(plan, Form->Clb->Plan());
    EXPECT_EQ(Form->Measuring->PlanBar->PointsEdit->value(), 40);

    const TSimDevice tank = TSimDevice::ParallelRlc(200.0, 1e-6, 100e-12);
    Form->SetSimulatorDevice(tank);
    Sweep();
    ASSERT_EQ(Form->Res->CorrectedData.size(), 40u);
    EXPECT_FALSE(Form->StatusLine->Edit->text().contains(QStringLiteral("interpolated")));

    const TSweepPlan zoom{.FreqB = 5000000, .FreqE = 25000000, .PointCnt = 21, .Log = true};
    Form->Measuring->SetMeasurementPlan(zoom);
    EXPECT_EQ(Form->Measuring->MeasurementPlan(), zoom);
    EXPECT_EQ(Form->Measuring->PlanBar->SpacingCombo->currentText(), QStringLiteral("Log"));
    Sweep();
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    const TScanArray& z = Form->Res->CorrectedData;
    ASSERT_EQ(z.size(), 21u);
    const std::vector<std::int32_t> freqs = zoom.Frequencies();
    for (std::size_t i = 0; i < z.size(); ++i) {
        EXPECT_EQ(z[i].Freq, freqs[i]);
        const std::complex<double> want = tank.Impedance(z[i].Freq);
        EXPECT_LT(std::abs(std::complex<double>(z[i].Value.Re, z[i].Value.Im) - want), 0.03 * std::abs(want) + 0.5)
            << z[i].Freq;
    }
    EXPECT_TRUE(Form->StatusLine->Edit->text().contains(QStringLiteral("interpolated calibration")))
        << Form->StatusLine->Edit->text().toStdString();

    // Outside the calibrated range: a message, nothing swept; a plan that cannot be swept at all throws.
    Form->Measuring->SetMeasurementPlan(TSweepPlan{500000, 20000000, 50});
    Form->Measuring->SpeedButton2->click();
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_TRUE(Ui.Errors[0].contains(QStringLiteral("outside the calibrated range"))) << Ui.Errors[0].toStdString();
    EXPECT_EQ(Form->Res->CorrectedData.size(), 21u);
    EXPECT_THROW(Form->Measuring->SetMeasurementPlan(TSweepPlan{5000000, 5000000, 50}), std::invalid_argument);

    // Typing in the bar makes an own plan; "Cal Plan" goes back to the calibration's.
    Form->Measuring->PlanBar->CalPlanBtn->click();
    EXPECT_EQ(Form->Measuring->MeasurementPlan(), Form->Clb->Plan());
    Form->Measuring->PlanBar->PointsEdit->setValue(30);
    EXPECT_FALSE(Form->Measuring->PlanBar->FollowsCalibration());
    EXPECT_EQ(Form->Measuring->MeasurementPlan().PointCnt, 30);
    EXPECT_EQ(Form->Measuring->MeasurementPlan().FreqB, 1000000);
}

// A calibration whose steps are too coarse for its terms (a reflection 40 ns down the cable
// turns by most of a turn between points 20 MHz apart): the status note says where, for another
// plan only.
TEST_F(MeasurementPlanTest, TooCoarseACalibrationIsNamedInTheNote)
{
    TCalibrationData& clb = *Form->Clb;
    clb.SetPlan(TSweepPlan{.FreqB = 1000000, .FreqE = 60000000, .PointCnt = 11, .Log = true});
    for (const std::int32_t f : clb.Plan().Frequencies()) {
        const double w = 2 * 3.14159265358979323846 * f;
        const std::complex<double> e00 = 0.05 + 0.2 * std::polar(1.0, -w * 40e-9);
        const std::complex<double> e11 = 0.1, t = 0.5 * std::polar(1.0, -w * 5e-9);
        const auto point = [&](std::complex<double> AM) {
            return TScanPoint{f, TComplex(float(AM.real()), float(AM.imag())), 0};
        };
        clb.DataO.push_back(point(e00 + t / (1.0 - e11)));
        clb.DataS.push_back(point(e00 - t / (1.0 + e11)));
        clb.DataL.push_back(point(e00));
    }
    Form->Measuring->SetMeasurementPlan(clb.Plan());
    EXPECT_EQ(Form->Measuring->CalibrationNote(), QString());
    Form->Measuring->SetMeasurementPlan(TSweepPlan{.FreqB = 2000000, .FreqE = 50000000, .PointCnt = 200});
    const QString note = Form->Measuring->CalibrationNote();
    EXPECT_TRUE(note.startsWith(QStringLiteral("interpolated calibration: calibration steps too coarse to interpolate from ")))
        << note.toStdString();
}

// Start = end in the calibration dialog: a message about the plan, nothing measured.
TEST_F(MeasurementPlanTest, CalibrationDialogSaysWhyAPlanCannotBeSwept)
{
    Connect();
    InCalibrationDialog([&](TCalibrationDialog& D) {
        SetPlan(D, 5000, 5000, 100);
        D.OpenBtn->click();
        ASSERT_EQ(Ui.Errors.size(), 1);
        EXPECT_TRUE(Ui.Errors[0].contains(QStringLiteral("is not above the start frequency 5000.000 kHz")))
            << Ui.Errors[0].toStdString();
        EXPECT_TRUE(Form->Clb->DataO.empty());
        // A logarithmic calibration plan.
        SetPlan(D, 1000, 50000, 15);
        D.LogCheckBox->setChecked(true);
        MeasureStandard(D.OpenBtn, TSimDevice::Open());
        EXPECT_TRUE(D.IndicatorChecked(1));
    });
    EXPECT_TRUE(Form->Clb->Log);
    ASSERT_EQ(Form->Clb->DataO.size(), 15u);
    EXPECT_TRUE(Form->Clb->MatchesPlan(Form->Clb->DataO));
    EXPECT_TRUE(Form->Measuring->MeasurementPlan().Log);
}


// Clear asks and can be undone once; the file name shows "(modified)" once the set changes.
TEST_F(MeasurementPlanTest, ClearAsksAndCanBeUndoneOnceModifiedIsShown)
{
    Connect();
    const QString file = QDir(Home.Path()).filePath(QStringLiteral("mends.ini"));
    InCalibrationDialog([&](TCalibrationDialog& D) {
        SetPlan(D, 1000, 20000, 15);
        MeasureStandard(D.OpenBtn, TSimDevice::Open());
        MeasureStandard(D.CalibrateSBtn, TSimDevice::Short());
        Form->Clb->SaveToFile(file.toStdString());
        D.ShowCalibrationParams();
        EXPECT_EQ(D.FileNameLabel->text(), QStringLiteral("Calibration File: mends.ini"));
        MeasureStandard(D.CalibrateLBtn, TSimDevice::Load());
        D.UpdateIndicators();
        EXPECT_EQ(D.FileNameLabel->text(), QStringLiteral("Calibration File: mends.ini (modified)"));

        // Cancel keeps everything.
        Ui.QuestionAnswers.push_back(1);
        D.SpeedButton1->click();
        ASSERT_EQ(Ui.Questions.size(), 1);
        EXPECT_TRUE(Form->Clb->HasReflectionData());
        EXPECT_FALSE(D.UndoBtn->isEnabled());
        // Clear, then Undo brings the set back, once.
        D.SpeedButton1->click();
        EXPECT_FALSE(Form->Clb->HasReflectionData());
        EXPECT_TRUE(D.UndoBtn->isEnabled());
        D.UndoBtn->click();
        EXPECT_TRUE(Form->Clb->HasReflectionData());
        EXPECT_EQ(Form->Clb->DataO.size(), 15u);
        EXPECT_TRUE(Form->Clb->Changed);
        EXPECT_EQ(Form->Clb->FileName, file.toStdString());
        EXPECT_FALSE(D.UndoBtn->isEnabled());
        // A standard measured after a Clear ends the undo: it would throw the new one away.
        D.SpeedButton1->click();
        MeasureStandard(D.OpenBtn, TSimDevice::Open());
        EXPECT_FALSE(D.UndoBtn->isEnabled());
        // An empty set is cleared without a question.
        D.SpeedButton1->click();
        D.SpeedButton1->click();
        EXPECT_EQ(Ui.Questions.size(), 4);
    });
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

// Leaving with a changed set asks; a quit by signal keeps it in a recovery file that the next
// start renames and names in the status line.
TEST_F(MeasurementPlanTest, LeavingWithAChangedCalibrationAsksAndASignalKeepsIt)
{
    Connect();
    CalibrateReflection(1000, 20000, 10);
    ASSERT_TRUE(Form->Clb->Changed);
    Ui.QuestionAnswers = {2};  // Cancel
    EXPECT_FALSE(Form->close());
    EXPECT_TRUE(Form->isVisible());
    ASSERT_EQ(Ui.Questions.size(), 1);
    // Save, but the file dialog is cancelled: still nothing lost.
    Ui.QuestionAnswers = {0};
    EXPECT_FALSE(Form->close());
    EXPECT_TRUE(Form->isVisible());

    // A quit by signal: the recovery file, then the next start names it.
    EXPECT_TRUE(Form->WriteRecoveryFile());
    const QString recovery = Form->RecoveryFileName();
    ASSERT_TRUE(QFileInfo::exists(recovery));
    TCalibrationData kept;
    kept.LoadFromFile(recovery.toStdString());
    EXPECT_EQ(kept.DataO.size(), 10u);
    Form.reset();
    StartDemo();
    EXPECT_FALSE(QFileInfo::exists(recovery));
    EXPECT_TRUE(Form->StatusLine->Edit->text().contains(QStringLiteral("the unsaved calibration of the last run was kept in ")))
        << Form->StatusLine->Edit->text().toStdString();
    EXPECT_FALSE(Form->WriteRecoveryFile());  // nothing changed: nothing written

    // Discard leaves without saving.
    Connect();
    CalibrateReflection(1000, 20000, 10);
    Ui.QuestionAnswers = {1};
    EXPECT_TRUE(Form->close());
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

// The port extension: Auto finds the delay of a short at the end of a line, later sweeps are
// referred to the line's end, and the setting is kept for the next start.
TEST_F(MeasurementPlanTest, PortExtensionAutoAndKeptInTheSettings)
{
    Connect();
    CalibrateReflection(1000, 60000, 30);
    std::vector<double> grid;
    std::vector<TSimComplex> z;
    for (double f = 50e3; f <= 61.5e6; f += 25e3) {
        grid.push_back(f);
        z.push_back(std::complex<double>(0, 50.0 * std::tan(2 * std::numbers::pi * f * 1.5e-9)));
    }
    Form->SetSimulatorDevice(TSimDevice::FromImpedance(grid, z));
    Sweep();
    ASSERT_TRUE(Form->Res->HasReflectionData());
    Form->Measuring->PortExtBar->AutoBtn->click();
    EXPECT_NEAR(Form->Measuring->PortExtBar->Extension().DelayPs, 1500.0, 30.0);
    Sweep();
    for (const TScanPoint& p : Form->Res->CorrectedData)
        EXPECT_LT(std::abs(std::complex<double>(p.Value.Re, p.Value.Im)), 2.0) << p.Freq;
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();

    Form->Measuring->PortExtBar->SetExtension(TPortExtension{1234.5, 0.25});
    Form->Clb->Changed = false;
    Form.reset();
    StartDemo();
    EXPECT_EQ(Form->Measuring->PortExtBar->Extension().DelayPs, 1234.5);
    EXPECT_EQ(Form->Measuring->PortExtBar->Extension().LossDb, 0.25);
}

}  // namespace
}  // namespace orvalis
