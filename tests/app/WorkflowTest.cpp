// The measuring workflow driven as a user drives it, against the simulated board of demo mode on
// the loopback interface: calibration dialog, sweeps with their progress dialog, corrections,
// the fitted circuit, Touchstone files and pictures, and what happens when things go wrong.
#include <gtest/gtest.h>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <complex>

#include "AppTestSupport.h"
#include "app/measuring/CalibDlg.h"
#include "app/measuring/ProgrDlg.h"
#include "calibration/Calibr.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"
#include "touchstone/TouchStone.h"
#include "views/ChartFrm.h"
#include "views/ChartSelFrm.h"
#include "views/RlcFrm.h"
#include "views/SmithFrm.h"
#include "vna/VnaCli.h"

namespace orvalis {
namespace {

using test::CountColor;
using test::Pump;
using test::WaitUntil;

// The device under test of the reflection measurements: a parallel tank resonating near
// 15.9 MHz whose impedance stays between a few ohms and 200 ohms over the band.
const double TankR = 200.0;
const double TankL = 1.0e-6;
const double TankC = 100.0e-12;

class WorkflowTest : public test::TWindowTest {
protected:
    void SetUp() override { StartDemo(); }

    static std::complex<double> Z(const TScanPoint& P) { return {P.Value.Re, P.Value.Im}; }
};

TEST_F(WorkflowTest, ReflectionMeasurementEndToEnd)
{
    Connect();
    EXPECT_TRUE(Form->Measuring->ReflModeRadioButton->isChecked());
    CalibrateReflection(1000, 60000, 80);
    EXPECT_EQ(Form->Clb->FreqB, 1000000);
    EXPECT_EQ(Form->Clb->FreqE, 60000000);
    EXPECT_EQ(Form->Clb->PointCnt, 80);
    // The last calibration sweep shows raw curves; nothing is corrected and no circuit drawn.
    EXPECT_FALSE(Form->Res->RawData.empty());
    EXPECT_TRUE(Form->Res->CorrectedData.empty());
    EXPECT_FALSE(Form->Charts->RlcFrame1->HasCircuit());
    EXPECT_TRUE(Form->Files->SaveCalibrationDataMNU->isEnabled());

    const TSimDevice device = TSimDevice::ParallelRlc(TankR, TankL, TankC);
    Form->SetSimulatorDevice(device);
    Sweep();
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(Form->Res->HasReflectionData());
    EXPECT_EQ(Form->Charts->ChartSelectionFrame1->ParamGroup(), vpgReflectionParams);

    // The corrected impedance is the device's own within 1 % over the whole band.
    const TScanArray& z = Form->Res->CorrectedData;
    ASSERT_EQ(z.size(), 80u);
    EXPECT_EQ(z.front().Freq, 1000000);
    EXPECT_EQ(z.back().Freq, 60000000);
    double worst = 0.0;
    for (const TScanPoint& p : z) {
        const std::complex<double> want = device.Impedance(p.Freq);
        worst = std::max(worst, std::abs(std::abs(Z(p)) - std::abs(want)) / std::abs(want));
    }
    EXPECT_LT(worst, 0.01);

    // The fitted circuit is the tank: C, the parallel R and L within a few percent.
    const TTankList& tanks = Form->Res->Rlc->Tanks;
    ASSERT_EQ(tanks.size(), 1u);
    EXPECT_NEAR(tanks[0].C, TankC, TankC * 0.03);
    EXPECT_NEAR(tanks[0].L, TankL, TankL * 0.03);
    EXPECT_NEAR(1.0 / tanks[0].G, TankR, TankR * 0.05);
    EXPECT_LT(tanks[0].R, 0.5f);
    EXPECT_TRUE(Form->Charts->RlcFrame1->HasCircuit());
    QStringList labels;
    for (const TRlcLabel& l : Form->Charts->RlcFrame1->Layout().Labels)
        labels << l.Text;
    EXPECT_TRUE(labels.filter(QStringLiteral("C1")).size() == 1) << labels.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(labels.filter(QStringLiteral("L1")).size() == 1) << labels.join(QLatin1Char(',')).toStdString();

    // The rectangular chart plots the default reflection curves; the Smith chart draws the
    // measured curve in red.
    EXPECT_GE(Form->Charts->Chart->GetPlots().Count(), 2);
    EXPECT_GT(CountColor(Form->Charts->Chart->RenderImage(), PlotColors[0]), 50);
    Form->Charts->SelectSmithMode(true);
    ASSERT_TRUE(Form->Charts->SmithView()->isVisible());
    EXPECT_GT(CountColor(Form->Charts->Smith->RenderImage(), SmithDataColor), 50);
    // "Show on Smith Chart" adds the fitted band.
    EXPECT_EQ(CountColor(Form->Charts->Smith->RenderImage(), SmithFitColor), 0);
    Form->Charts->CheckBox1->click();
    EXPECT_GT(CountColor(Form->Charts->Smith->RenderImage(), SmithFitColor), 50);

    // Save as s1p and load it back: the same curves to the file's precision.
    const TPlotArray before = Form->Res->Params[vpImpedMag];
    const TPlotArray beforeArg = Form->Res->Params[vpImpedArg];
    Form->UpdateActions();
    ASSERT_TRUE(Form->Files->SaveS1PFileMNU->isEnabled());
    const QString s1p = Home.File("dut.s1p");
    Ui.FileAnswers.push_back(s1p);
    Form->Files->SaveS1PFileMNU->trigger();
    ASSERT_TRUE(QFile::exists(s1p));
    EXPECT_EQ(Ui.FileRequests.back().DefaultSuffix, QStringLiteral("s1p"));
    Ui.FileAnswers.push_back(s1p);
    Form->Files->LoadSnPfileMNU->trigger();
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Form->Res->RawData.empty());
    const TPlotArray& after = Form->Res->Params[vpImpedMag];
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].Arg, before[i].Arg);
        EXPECT_NEAR(after[i].Value, before[i].Value, 1e-3 * before[i].Value) << i;
        EXPECT_NEAR(Form->Res->Params[vpImpedArg][i].Value, beforeArg[i].Value, 0.05) << i;
    }
    EXPECT_TRUE(Form->Charts->RlcFrame1->HasCircuit());

    // The Order track bar refits: the measured curves stay, the fit changes.
    const TPlotArray fitBefore = Form->Res->Params[vpFitMag];
    Form->Charts->TrackBar1->setValue(1);
    EXPECT_EQ(Form->Res->Rlc->Complexity, 1);
    EXPECT_EQ(Form->Res->Params[vpImpedMag].size(), after.size());
    double change = 0.0;
    for (std::size_t i = 0; i < fitBefore.size() && i < Form->Res->Params[vpFitMag].size(); ++i)
        change = std::max(change, double(std::fabs(Form->Res->Params[vpFitMag][i].Value - fitBefore[i].Value)));
    EXPECT_GT(change, 1.0);
}

TEST_F(WorkflowTest, TransmissionMeasurementWithThruReference)
{
    Connect();
    Form->Charts->SmithChartMNU->trigger();  // the transmission sweep shows the rectangular chart
    Form->Measuring->TransModeRadioButton->click();
    InCalibrationDialog([&](TCalibrationDialog& D) {
        SetPlan(D, 1000, 60000, 100);
        // The thru measured with the "Short" button is the reference.
        MeasureStandard(D.CalibrateSBtn, TSimDevice::Thru());
        EXPECT_TRUE(D.IndicatorChecked(2));
        EXPECT_FALSE(D.IndicatorChecked(1));
    });
    ASSERT_TRUE(Form->Clb->HasTransmissionData());
    ASSERT_FALSE(Form->Clb->HasReflectionData());

    const TSimDevice filter = TSimDevice::LowPass(10.0e6);
    Form->SetSimulatorDevice(filter);
    QList<int> progress;
    const QMetaObject::Connection watch = QObject::connect(
        Form->Measuring->ProgressDialog->ProgressBar1, &QProgressBar::valueChanged, [&](int AValue) { progress << AValue; });
    Sweep();
    QObject::disconnect(watch);
    // The bar starts at 0 and shows 100 k / n after block k (each step set one higher first).
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_LE(*std::max_element(progress.begin(), progress.end()), 100);
    EXPECT_TRUE(progress.contains(99)) << progress.size();
    EXPECT_TRUE(progress.contains(50));
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(Form->Res->HasTransmissionData());
    EXPECT_EQ(Form->Charts->ChartSelectionFrame1->ParamGroup(), vpgTransmissionParams);
    EXPECT_FALSE(Form->Charts->RlcFrame1->HasCircuit());  // "No Fit"
    EXPECT_TRUE(Form->Charts->ChartView()->isVisible());

    const TScanArray& g = Form->Res->CorrectedData;
    ASSERT_EQ(g.size(), 100u);
    for (const TScanPoint& p : g) {
        const std::complex<double> want = filter.Transmission(p.Freq);
        EXPECT_LT(std::abs(Z(p) - want), 0.01 * std::abs(want) + 2e-3) << p.Freq;
    }
    EXPECT_GT(CountColor(Form->Charts->Chart->RenderImage(), PlotColors[0]), 50);

    // s2p round trip.
    Form->UpdateActions();
    EXPECT_FALSE(Form->Files->SaveS1PFileMNU->isEnabled());
    ASSERT_TRUE(Form->Files->SaveS2PFileMNU->isEnabled());
    const TScanArray measured = g;
    const QString s2p = Home.File("filter.s2p");
    Ui.FileAnswers.push_back(s2p);
    Form->Files->SaveS2PFileMNU->trigger();
    Form->Measuring->ReflModeRadioButton->click();
    Form->Charts->SmithChartMNU->trigger();
    ASSERT_TRUE(Form->Charts->SmithView()->isVisible());
    ASSERT_TRUE(Form->Files->DropFiles({s2p}));
    EXPECT_TRUE(Form->Measuring->TransModeRadioButton->isChecked());
    EXPECT_TRUE(Form->Charts->ChartView()->isVisible());
    EXPECT_FALSE(Form->Charts->RlcFrame1->HasCircuit());
    ASSERT_EQ(Form->Res->CorrectedData.size(), measured.size());
    for (std::size_t i = 0; i < measured.size(); ++i) {
        EXPECT_EQ(Form->Res->CorrectedData[i].Freq, measured[i].Freq);
        EXPECT_LT(std::abs(Z(Form->Res->CorrectedData[i]) - Z(measured[i])), 1e-5 + 1e-4 * std::abs(Z(measured[i])));
    }
    EXPECT_TRUE(Ui.Errors.isEmpty());
}

TEST_F(WorkflowTest, CalibrationSweepShowsRawCurvesAndKeepsTheCircuit)
{
    Connect();
    CalibrateReflection(1000, 60000, 30);
    Form->SetSimulatorDevice(TSimDevice::ParallelRlc(TankR, TankL, TankC));
    Sweep();
    ASSERT_TRUE(Form->Charts->RlcFrame1->HasCircuit());
    auto labels = [&] {
        QStringList l;
        for (const TRlcLabel& x : Form->Charts->RlcFrame1->Layout().Labels)
            l << x.Text;
        return l;
    };
    const QStringList circuit = labels();
    ASSERT_FALSE(circuit.isEmpty());
    Form->Charts->Chart->MouseWheel(Qt::NoModifier, Form->Charts->Chart->mapToGlobal(Form->Charts->Chart->rect().center()), true);
    ASSERT_GT(Form->Charts->Chart->GetZoomX(), 1.0f);
    Form->Charts->SmithChartMNU->trigger();

    InCalibrationDialog([&](TCalibrationDialog& D) { MeasureStandard(D.CalibrateLBtn, TSimDevice::Load()); });
    EXPECT_FALSE(Form->Res->RawData.empty());
    EXPECT_TRUE(Form->Res->CorrectedData.empty());
    EXPECT_FALSE(Form->Res->HasReflectionData());
    EXPECT_TRUE(Form->Charts->ChartView()->isVisible());
    EXPECT_TRUE(Form->Charts->RectangularChartRadioButton->isChecked());
    EXPECT_EQ(Form->Charts->Chart->GetZoomX(), 1.0f);
    EXPECT_EQ(Form->Charts->Chart->GetZoomY(), 1.0f);
    EXPECT_EQ(Form->Charts->ChartSelectionFrame1->ParamGroup(), vpgReflectionParams);
    EXPECT_GE(Form->Charts->Chart->GetPlots().Count(), 1);  // the raw curves
    for (int i = 0; i < Form->Charts->Chart->GetPlots().Count(); ++i)
        EXPECT_LE(Form->Charts->Chart->GetPlots()[i].Pm, vpRawErr);
    EXPECT_TRUE(Form->Charts->RlcFrame1->HasCircuit());
    EXPECT_EQ(labels(), circuit);
    EXPECT_TRUE(Ui.Errors.isEmpty());
}

TEST_F(WorkflowTest, SweepIsRefusedWithoutConnectionOrCalibration)
{
    Form->Measuring->SpeedButton2->click();
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_EQ(Ui.Errors[0], QStringLiteral("Please connect to the VNA first"));

    Connect();
    Form->Measuring->SweepMNU->trigger();
    ASSERT_EQ(Ui.Errors.size(), 2);
    EXPECT_EQ(Ui.Errors[1], QStringLiteral("Please perform calibration first"));

    // Only the short measured: reflection is refused, transmission sweeps.
    InCalibrationDialog([&](TCalibrationDialog& D) {
        SetPlan(D, 1000, 30000, 20);
        MeasureStandard(D.CalibrateSBtn, TSimDevice::Short());
    });
    Form->Measuring->SpeedButton2->click();
    ASSERT_EQ(Ui.Errors.size(), 3);
    EXPECT_EQ(Ui.Errors[2], QStringLiteral("Please perform calibration first"));
    Form->Measuring->TransmissionModeMNU->trigger();
    Form->SetSimulatorDevice(TSimDevice::Thru());
    Sweep();
    EXPECT_EQ(Ui.Errors.size(), 3);
    EXPECT_TRUE(Form->Res->HasTransmissionData());
    EXPECT_EQ(Ui.Beeps, 0);
}

// Measuring the thru after a reflection calibration must not touch the short: reflection stays
// right, and until a thru is measured the status line says the short is the reference.
TEST_F(WorkflowTest, ThruHasItsOwnSlotAndReflectionSurvivesIt)
{
    Connect();
    CalibrateReflection(1000, 60000, 40);
    const TScanArray shortBefore = Form->Clb->DataS;
    const TSimDevice tank = TSimDevice::ParallelRlc(TankR, TankL, TankC);
    Form->SetSimulatorDevice(tank);
    Sweep();
    ASSERT_TRUE(Form->Res->HasReflectionData());
    const TScanArray zBefore = Form->Res->CorrectedData;

    Form->Measuring->TransModeRadioButton->click();
    EXPECT_TRUE(Form->StatusLine->Edit->text().contains(QStringLiteral("transmission reference: the short")))
        << Form->StatusLine->Edit->text().toStdString();
    InCalibrationDialog([&](TCalibrationDialog& D) {
        EXPECT_EQ(D.CalibrateSBtn->text(), QStringLiteral("Thru"));
        EXPECT_FALSE(D.OpenBtn->isVisible());
        EXPECT_FALSE(D.CalibrateLBtn->isVisible());
        EXPECT_FALSE(D.IndicatorChecked(2));  // the mark shows the thru, not the short
        MeasureStandard(D.CalibrateSBtn, TSimDevice::Thru());
        EXPECT_TRUE(D.IndicatorChecked(2));
    });
    EXPECT_EQ(Form->Clb->DataT.size(), 40u);
    ASSERT_EQ(Form->Clb->DataS.size(), shortBefore.size());
    for (std::size_t i = 0; i < shortBefore.size(); ++i)
        EXPECT_TRUE(CEqual(Form->Clb->DataS[i].Value, shortBefore[i].Value)) << i;
    EXPECT_FALSE(Form->StatusLine->Edit->text().contains(QStringLiteral("transmission reference")));

    // Transmission through the thru is flat 0 dB; reflection reads the tank as before.
    Form->SetSimulatorDevice(TSimDevice::Thru());
    Sweep();
    ASSERT_TRUE(Form->Res->HasTransmissionData());
    for (const TScanPoint& p : Form->Res->CorrectedData)
        EXPECT_LT(std::abs(Z(p) - 1.0), 0.01) << p.Freq;

    Form->Measuring->ReflModeRadioButton->click();
    InCalibrationDialog([&](TCalibrationDialog& D) {
        EXPECT_EQ(D.CalibrateSBtn->text(), QStringLiteral("Short"));
        EXPECT_TRUE(D.OpenBtn->isVisible());
        EXPECT_TRUE(D.IndicatorChecked(1) && D.IndicatorChecked(2) && D.IndicatorChecked(3));
    });
    Form->SetSimulatorDevice(tank);
    Sweep();
    ASSERT_TRUE(Form->Res->HasReflectionData());
    ASSERT_EQ(Form->Res->CorrectedData.size(), zBefore.size());
    for (std::size_t i = 0; i < zBefore.size(); ++i) {
        const std::complex<double> want = tank.Impedance(zBefore[i].Freq);
        EXPECT_LT(std::abs(Z(Form->Res->CorrectedData[i]) - want), 0.02 * std::abs(want) + 0.5) << zBefore[i].Freq;
    }
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(WorkflowTest, CancelAndEscDuringASweepKeepResultsAndConnection)
{
    Connect();
    CalibrateReflection(1000, 60000, 40);
    Form->SetSimulatorDevice(TSimDevice::ParallelRlc(TankR, TankL, TankC));
    Sweep();
    ASSERT_TRUE(Form->Res->HasReflectionData());
    const TScanArray kept = Form->Res->CorrectedData;
    // Slow the board so the sweeps below are still running when the user gives up.
    Form->Simulator->SetSpeed(0.1);
    Form->SetSimulatorDevice(TSimDevice::Short());

    for (const bool useEsc : {false, true}) {
        SCOPED_TRACE(useEsc ? "Esc" : "Cancel");
        bool seen = false;
        QTimer::singleShot(300, Form->Measuring->ProgressDialog, [&] {
            seen = Form->Measuring->ProgressDialog->isVisible();
            if (useEsc)
                QTest::keyClick(Form->Measuring->ProgressDialog, Qt::Key_Escape);
            else
                Form->Measuring->ProgressDialog->Button1->click();
        });
        Sweep();
        EXPECT_TRUE(seen);
        EXPECT_EQ(Form->Measuring->ProgressDialog->ProgressBar1->maximum(), 100);
        EXPECT_EQ(Form->Cli->State(), vsRunning);
        EXPECT_FLOAT_EQ(Form->Cli->ScanProgress(), 1.0f);  // the sweep was abandoned
        ASSERT_EQ(Form->Res->CorrectedData.size(), kept.size());
        EXPECT_EQ(Form->Res->CorrectedData.front().Value.Re, kept.front().Value.Re);
        // No late OnScan: the board keeps streaming, nothing arrives.
        Pump(300);
        EXPECT_EQ(Form->Res->CorrectedData.back().Value.Re, kept.back().Value.Re);
        ASSERT_TRUE(
            WaitUntil([&] { return Form->StatusLine->Edit->text().startsWith(QStringLiteral(" Connected")); }, 2000));
    }
    EXPECT_TRUE(Ui.Errors.isEmpty());
}

TEST_F(WorkflowTest, BoardGoingSilentMidSweepClosesTheProgressDialog)
{
    Connect();
    CalibrateReflection(1000, 60000, 30);
    Form->SetSimulatorDevice(TSimDevice::Load());
    Sweep();
    const TScanArray kept = Form->Res->CorrectedData;
    Form->Simulator->SetSpeed(0.1);
    Form->Cli->SetWatchdogInterval(400);
    QString statusAtMessage;
    Ui.OnError = [&](const QString&) {
        statusAtMessage = Form->StatusLine->Edit->text();
        // The user takes a while to press OK; the link keeps retrying meanwhile.
        Pump(1200);
    };
    QTimer::singleShot(200, Form->Measuring->ProgressDialog, [&] { Form->Simulator->SetSilent(true); });
    Sweep();
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_EQ(Ui.Errors[0], QStringLiteral("No response from VNA"));
    EXPECT_EQ(statusAtMessage, QStringLiteral(" No response from VNA"));
    EXPECT_NE(Form->Cli->State(), vsRunning);  // the client goes on retrying
    EXPECT_EQ(Form->Res->CorrectedData.size(), kept.size());
    EXPECT_EQ(Form->Res->CorrectedData.front().Value.Re, kept.front().Value.Re);
    // Connection changes outside a sweep show no message.
    Pump(1000);
    EXPECT_EQ(Ui.Errors.size(), 1);
}

TEST_F(WorkflowTest, ArithmeticErrorOfASweepIsShownAndNothingIsMeasured)
{
    Connect();
    InCalibrationDialog([&](TCalibrationDialog& D) {
        SetPlan(D, 30000, 30000, 10);  // end at the start: a single point cannot be planned
        D.OpenBtn->click();
        EXPECT_FALSE(Form->Measuring->ProgressDialog->isVisible());
    });
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_FALSE(Form->Clb->Changed);
    EXPECT_TRUE(Form->Clb->DataO.empty());
    EXPECT_EQ(Form->Cli->State(), vsRunning);
}

TEST_F(WorkflowTest, CalibrationDialogIndicatorsAndClear)
{
    TCalibrationDialog& d = *Form->Measuring->CalibrationDialog;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Calibration"));
    EXPECT_TRUE(QDir(d.CalibrationFolder()).exists());
    EXPECT_TRUE(d.CalibrationFolder().startsWith(Home.Path()));

    // A standard button while the board is not running only beeps.
    InCalibrationDialog([&](TCalibrationDialog& D) {
        EXPECT_EQ(D.SpinEdit1->value(), 100);
        EXPECT_EQ(D.SpinEdit2->value(), 60000);
        EXPECT_EQ(D.SpinEdit3->value(), 600);
        EXPECT_FALSE(D.IndicatorChecked(1) || D.IndicatorChecked(2) || D.IndicatorChecked(3));
        EXPECT_FALSE(D.SaveBtn->isEnabled());
        D.OpenBtn->click();
    });
    EXPECT_EQ(Ui.Beeps, 1);
    EXPECT_FALSE(Form->Clb->Changed);

    Connect();
    InCalibrationDialog([&](TCalibrationDialog& D) {
        SetPlan(D, 1000, 20000, 20);
        MeasureStandard(D.OpenBtn, TSimDevice::Open());
        EXPECT_TRUE(D.IndicatorChecked(1));
        EXPECT_TRUE(D.SaveBtn->isEnabled());
        // Editing a setting turns every indicator to a cross until it is back.
        D.SpinEdit3->setValue(21);
        EXPECT_FALSE(D.IndicatorChecked(1));
        D.SpinEdit3->setValue(20);
        EXPECT_TRUE(D.IndicatorChecked(1));
        // Measuring with a changed plan starts a new set.
        D.SpinEdit3->setValue(21);
        MeasureStandard(D.CalibrateSBtn, TSimDevice::Short());
        EXPECT_FALSE(D.IndicatorChecked(1));
        EXPECT_TRUE(D.IndicatorChecked(2));
        EXPECT_EQ(Form->Clb->PointCnt, 21);
        EXPECT_TRUE(Form->Clb->DataO.empty());
        EXPECT_EQ(Form->Clb->DataS.size(), 21u);
    });

    // Save, then Clear: crosses, Save disabled, the label keeps the old name until shown again.
    const QString file = QDir(d.CalibrationFolder()).filePath(QStringLiteral("mine.ini"));
    Ui.FileAnswers.push_back(file);
    Form->UpdateActions();
    ASSERT_TRUE(Form->Files->SaveCalibrationDataMNU->isEnabled());
    Form->Files->SaveCalibrationDataMNU->trigger();
    EXPECT_EQ(Ui.FileRequests.back().Title, QStringLiteral("Save Calibration Data"));
    EXPECT_EQ(Ui.FileRequests.back().Directory, d.CalibrationFolder());
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_FALSE(Form->Clb->Changed);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    InCalibrationDialog([&](TCalibrationDialog& D) {
        EXPECT_EQ(D.FileNameLabel->text(), QStringLiteral("Calibration File: mine.ini"));
        EXPECT_EQ(D.FileNameLabel->toolTip(), file);
        D.SpeedButton1->click();
        EXPECT_FALSE(D.IndicatorChecked(1) || D.IndicatorChecked(2) || D.IndicatorChecked(3));
        EXPECT_FALSE(D.SaveBtn->isEnabled());
        EXPECT_EQ(D.FileNameLabel->text(), QStringLiteral("Calibration File: mine.ini"));
    });
    EXPECT_TRUE(Form->Clb->FileName.empty());
    InCalibrationDialog(
        [&](TCalibrationDialog& D) { EXPECT_EQ(D.FileNameLabel->text(), QStringLiteral("Calibration File: ")); });

    // Load from the File menu: a plan below the board's range is refused, naming the key, and
    // the set stays as it was.
    {
        QFile f(Home.File("low.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            "[Settings]\r\nFreqB=50000\r\nFreqE=20000000\r\nPointCnt=2\r\nAttenuator=1\r\n"
            "[Open]\r\n00050000= 0.5|0.1|0.0\r\n20000000= 0.5|0.1|0.0\r\n");
    }
    const std::int32_t freqB = Form->Clb->FreqB;
    Ui.FileAnswers.push_back(Home.File("low.ini"));
    Form->Files->LoadCalibrationDataMNU->trigger();
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_TRUE(Ui.Errors[0].contains(QStringLiteral("FreqB=50000"))) << Ui.Errors[0].toStdString();
    EXPECT_EQ(Form->Clb->FreqB, freqB);
    EXPECT_TRUE(Form->Clb->DataO.empty());
    EXPECT_TRUE(Form->Clb->FileName.empty());
}

TEST_F(WorkflowTest, FailedSaveRestoresTheCursorAndKeepsTheSet)
{
    Form->Clb->DataS = {TScanPoint{100000, TComplex{0.5f, 0.0f}, 0.0f}};
    Form->Clb->Changed = true;
    Form->UpdateActions();
    Ui.FileAnswers.push_back(Home.File("no/such/folder/x.ini"));
    Form->Files->SaveCalibrationDataMNU->trigger();
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_TRUE(Ui.Errors[0].contains(QStringLiteral("x.ini"))) << Ui.Errors[0].toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Form->Clb->Changed);
    EXPECT_TRUE(Form->Clb->FileName.empty());
}

// A file made by the program: a one-port measurement of a resistor and a capacitor in series.
QString WriteS1p(const QString& AFileName)
{
    TScanArray s11;
    for (int i = 0; i < 50; ++i) {
        const double f = 1e6 + i * 1e6;
        const std::complex<double> z(25.0, -1.0 / (2 * M_PI * f * 1e-9));
        const std::complex<double> g = (z - 50.0) / (z + 50.0);
        s11.push_back(TScanPoint{int(f), TComplex{float(g.real()), float(g.imag())}, 0.0f});
    }
    WriteTouchstoneFile(AFileName.toStdString(), s11, TScanArray());
    return AFileName;
}

TEST_F(WorkflowTest, DroppedFilesAndMalformedFilesChangeNothing)
{
    const QString good = WriteS1p(Home.File("rc.s1p"));
    const QString bad = Home.File("bad.s1p");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("! a comment\r\n# MHz S MA R 50\r\n1.0 0.5 10 0.2\r\n");
    }
    Form->Measuring->TransModeRadioButton->click();

    auto drop = [&](const QStringList& ANames) {
        QList<QUrl> urls;
        for (const QString& n : ANames)
            urls << QUrl::fromLocalFile(n);
        QMimeData mime;
        mime.setUrls(urls);
        // As the desktop delivers a drop: the window is entered first, then dropped on.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form.get(), &enter);
        QDropEvent ev(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form.get(), &ev);
    };
    // Two files, a missing file and a folder are ignored.
    drop({good, good});
    drop({Home.File("missing.s1p")});
    drop({Home.Path()});
    EXPECT_TRUE(Form->Measuring->TransModeRadioButton->isChecked());
    EXPECT_FALSE(Form->Res->HasReflectionData());
    EXPECT_FALSE(Form->Files->DropFiles({QString(2049, QLatin1Char('a'))}));
    EXPECT_TRUE(Ui.Errors.isEmpty());

    // One good file: reflection mode, curves and circuit.
    drop({good});
    EXPECT_TRUE(Form->Measuring->ReflModeRadioButton->isChecked());
    ASSERT_TRUE(Form->Res->HasReflectionData());
    EXPECT_TRUE(Form->Charts->RlcFrame1->HasCircuit());
    const TPlotArray shown = Form->Res->Params[vpImpedMag];
    const int plots = Form->Charts->Chart->GetPlots().Count();
    const QImage circuit = Form->Charts->RlcFrame1->Bitmap();

    // A malformed file: its message, and everything as it was.
    drop({bad});
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_EQ(Ui.Errors[0], QStringLiteral("Syntax error in bad.s1p on line 3"));
    ASSERT_EQ(Form->Res->Params[vpImpedMag].size(), shown.size());
    EXPECT_EQ(Form->Res->Params[vpImpedMag][7].Value, shown[7].Value);
    EXPECT_EQ(Form->Charts->Chart->GetPlots().Count(), plots);
    EXPECT_EQ(Form->Charts->RlcFrame1->Bitmap(), circuit);
    EXPECT_TRUE(Form->Measuring->ReflModeRadioButton->isChecked());

    // A file with the header lines only holds nothing to show: its message, everything kept.
    const QString empty = Home.File("empty.s1p");
    WriteTouchstoneFile(empty.toStdString(), TScanArray(), TScanArray());
    ASSERT_TRUE(Form->Files->DropFiles({empty}));
    ASSERT_EQ(Ui.Errors.size(), 2);
    EXPECT_EQ(Ui.Errors[1], QStringLiteral("The file empty.s1p holds no data"));
    EXPECT_TRUE(Form->Res->HasReflectionData());
    EXPECT_EQ(Form->Charts->Chart->GetPlots().Count(), plots);
    EXPECT_TRUE(Form->Charts->RlcFrame1->HasCircuit());
}

TEST_F(WorkflowTest, CommandLineFileIsShownAtStart)
{
    const QString good = WriteS1p(Home.File("start.s1p"));
    Form.reset();
    TMainFormOptions o;
    o.FileToOpen = good;
    Form = MakeWindow(std::move(o));
    EXPECT_TRUE(Form->Res->HasReflectionData());
    EXPECT_EQ(Form->Res->CorrectedData.size(), 50u);
    EXPECT_GE(Form->Charts->Chart->GetPlots().Count(), 1);
    EXPECT_TRUE(Ui.Errors.isEmpty());
}

TEST_F(WorkflowTest, CommandLineFileTicksExactlyWhatIsPlotted)
{
    const QString good = WriteS1p(Home.File("start.s1p"));
    Form.reset();
    TMainFormOptions o;
    o.FileToOpen = good;
    Form = MakeWindow(std::move(o));

    auto plotted = [&] {
        TVnaParams set;
        for (int i = 0; i < Form->Charts->Chart->GetPlots().Count(); ++i)
            set.Include(Form->Charts->Chart->GetPlots()[i].Pm);
        return set;
    };
    auto ticked = [&] {
        TVnaParams set;
        for (int p = 0; p < VnaParamCount; ++p)
            if (Form->Charts->ChartSelectionFrame1->RowOf(TVnaParam(p))->checkState(0) == Qt::Checked)
                set.Include(TVnaParam(p));
        return set;
    };
    ASSERT_FALSE(plotted().Empty());
    EXPECT_EQ(ticked(), plotted());
    EXPECT_EQ(Form->Charts->ChartSelectionFrame1->GetSelection(), plotted());

    // Unticking a plotted row removes its curve and nothing else.
    TVnaParam first = vpRawMag;
    for (int p = 0; p < VnaParamCount; ++p)
        if (plotted().Contains(TVnaParam(p))) {
            first = TVnaParam(p);
            break;
        }
    const TVnaParams rest = plotted() - TVnaParams{first};
    Form->Charts->ChartSelectionFrame1->RowOf(first)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(plotted(), rest);
    EXPECT_EQ(ticked(), rest);
    EXPECT_TRUE(Ui.Errors.isEmpty());
}

TEST_F(WorkflowTest, PicturesReadmeWheelAndContextMenu)
{
    WriteS1p(Home.File("rc.s1p"));
    ASSERT_TRUE(Form->Files->DropFiles({Home.File("rc.s1p")}));

    const QString chartPng = Home.File("chart.png");
    Ui.FileAnswers.push_back(chartPng);
    Form->Files->SaveChartImageMNU->trigger();
    QImage img(chartPng);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), Form->Charts->ChartView()->size());

    const QString rlcPng = Home.File("rlc.png");
    Ui.FileAnswers.push_back(rlcPng);
    Form->Files->SaveRlcImageMNU->trigger();
    // One dialog for both pictures: it offers the last name again.
    EXPECT_EQ(Ui.FileRequests.back().FileName, chartPng);
    EXPECT_EQ(Ui.FileRequests.back().DefaultSuffix, QStringLiteral("png"));
    img = QImage(rlcPng);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), Form->Charts->RlcFrame1->Bitmap().size());
    EXPECT_TRUE(Ui.Errors.isEmpty());

    // A missing readme shows nothing; a readme beside the program is handed to the desktop.
    Form->Files->ViewReadmeMNU->trigger();
    EXPECT_TRUE(Ui.OpenedUrls.isEmpty());
    {
        QFile f(Home.File("Readme.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Orvalis\r\n");
    }
    Form->Files->ViewReadmeMNU->trigger();
    ASSERT_EQ(Ui.OpenedUrls.size(), 1);
    EXPECT_EQ(Ui.OpenedUrls[0].toLocalFile(), QDir(Home.Path()).filePath(QStringLiteral("Readme.txt")));

    // The chart's cursor read-out goes to the status line in teal; leaving the chart puts the
    // status back.
    Pump(50);
    const TChartRect r = Form->Charts->Chart->PlotRect();
    const QPointF inside((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    QMouseEvent move(QEvent::MouseMove, inside, Form->Charts->Chart->mapToGlobal(inside), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(Form->Charts->Chart, &move);
    EXPECT_TRUE(Form->StatusLine->Edit->text().startsWith(QStringLiteral(" F="))) << Form->StatusLine->Edit->text().toStdString();
    EXPECT_EQ(Form->StatusLine->Edit->palette().color(QPalette::Text), QColor(0, 128, 128));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(Form->Charts->Chart, &leave);
    EXPECT_EQ(Form->StatusLine->Edit->text(), QStringLiteral(" Stopped"));
    EXPECT_EQ(Form->StatusLine->Edit->palette().color(QPalette::Text), QColor(128, 128, 128));

    // A wheel turn over the Smith chart leaves the hidden rectangular chart as it is; over the
    // rectangular chart it zooms.
    Form->Charts->SelectSmithMode(true);
    Pump(50);
    const QPoint centre = Form->Charts->Smith->mapToGlobal(Form->Charts->Smith->rect().center());
    // The window receives what its children leave unhandled.
    QWheelEvent overSmith(Form->mapFromGlobal(centre), centre, QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Form.get(), &overSmith);
    EXPECT_TRUE(overSmith.isAccepted());
    EXPECT_EQ(Form->Charts->Chart->GetZoomX(), 1.0f);
    EXPECT_EQ(Form->Charts->Chart->GetZoomY(), 1.0f);
    Form->Charts->SelectSmithMode(false);
    Pump(50);
    QWheelEvent wheel(Form->mapFromGlobal(centre), centre, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Form.get(), &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    EXPECT_GT(Form->Charts->Chart->GetZoomX(), 1.0f);
    EXPECT_GT(Form->Charts->Chart->GetZoomY(), 1.0f);

    // A touchpad sends fractions of a notch: three of 40 units make one zoom step, not three.
    const float zoomAfterNotch = Form->Charts->Chart->GetZoomX();
    for (int i = 0; i < 2; ++i) {
        QWheelEvent part(Form->mapFromGlobal(centre), centre, QPoint(), QPoint(0, 40), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(Form.get(), &part);
    }
    EXPECT_EQ(Form->Charts->Chart->GetZoomX(), zoomAfterNotch);
    QWheelEvent last(Form->mapFromGlobal(centre), centre, QPoint(), QPoint(0, 40), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Form.get(), &last);
    EXPECT_GT(Form->Charts->Chart->GetZoomX(), zoomAfterNotch);
    const float zoomAfterSecond = Form->Charts->Chart->GetZoomX();
    QWheelEvent second(Form->mapFromGlobal(centre), centre, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Form.get(), &second);
    EXPECT_GT(Form->Charts->Chart->GetZoomX(), zoomAfterSecond);

    // Without Ctrl the context menu's only item is hidden.
    Form->Charts->PopupMenu1Popup();
    EXPECT_FALSE(Form->Charts->PutRawIQDatatoClipboard1->isVisible());
}

TEST_F(WorkflowTest, OrderTrackBarBeforeAMeasurementOnlySetsTheComplexity)
{
    Form->Charts->TrackBar1->setValue(5);
    EXPECT_EQ(Form->Res->Rlc->Complexity, 5);
    EXPECT_TRUE(Form->Res->Rlc->FittedZ.empty());
    EXPECT_FALSE(Form->Charts->RlcFrame1->HasCircuit());
    EXPECT_TRUE(Ui.Errors.isEmpty());
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

TEST_F(WorkflowTest, OverloadAtTheEndOfASweepShowsClippingThenConnected)
{
    Connect();
    Form->Measuring->TransModeRadioButton->click();
    InCalibrationDialog([&](TCalibrationDialog& D) {
        SetPlan(D, 1000, 30000, 15);
        MeasureStandard(D.CalibrateSBtn, TSimDevice::Thru());
    });
    // A source level that drives the receiver beyond full scale.
    Form->Simulator->SetLevel(20.0);
    Sweep();
    ASSERT_TRUE(Form->Res->HasTransmissionData());
    EXPECT_EQ(Form->StatusLine->Edit->text(), QStringLiteral(" Clipping"));
    EXPECT_EQ(Form->ShownStatusIndex(), 3);
    EXPECT_EQ(Form->StatusLine->Edit->palette().color(QPalette::Text), QColor(255, 221, 204));
    // While the overload goes on the warning stays; once it is gone it gives way to green.
    Pump(400);
    EXPECT_EQ(Form->StatusLine->Edit->text(), QStringLiteral(" Clipping"));
    Form->Simulator->SetLevel(1.0);
    ASSERT_TRUE(
        WaitUntil([&] { return Form->StatusLine->Edit->text().startsWith(QStringLiteral(" Connected")); }, 3000));
    EXPECT_EQ(Form->ShownStatusIndex(), 4);
}

TEST_F(WorkflowTest, SimulatorMenuAndDeviceFromTouchstoneFile)
{
    ASSERT_TRUE(Form->SimulatorMenu);
    QStringList captions;
    for (QAction* a : Form->SimulatorMenu->actions())
        if (!a->isSeparator())
            captions << a->text();
    for (const char* c : {"Open", "Short", "Load 50 ohm", "Thru", "Device from Touchstone File..."})
        EXPECT_TRUE(captions.contains(QString::fromUtf8(c))) << c;
    EXPECT_GE(captions.size(), 9);

    // A device read from a file: the simulated board then measures what the file holds.
    const QString file = WriteS1p(Home.File("dev.s1p"));
    Ui.FileAnswers.push_back(file);
    Form->findChild<QAction*>(QStringLiteral("SimFromFileMNU"))->trigger();
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    const TSimDevice d = Form->Simulator->Device();
    EXPECT_EQ(d.Kind, sdImpedanceTable);
    EXPECT_EQ(d.Freqs.size(), 50u);
    EXPECT_NEAR(d.Impedance(10e6).real(), 25.0, 0.1);

    // A file that is not Touchstone: its message, and the device stays.
    const QString bad = Home.File("dev.txt");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello\r\n");
    }
    Ui.FileAnswers.push_back(bad);
    Form->findChild<QAction*>(QStringLiteral("SimFromFileMNU"))->trigger();
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_EQ(Ui.Errors[0], QStringLiteral("Syntax error in dev.txt on line 1"));
    EXPECT_EQ(Form->Simulator->Device().Kind, sdImpedanceTable);

    // Without demo mode there is no simulator and no menu.
    Form.reset();
    Form = MakeWindow();
    EXPECT_FALSE(Form->Simulator);
    EXPECT_EQ(Form->SimulatorMenu, nullptr);
}

TEST_F(WorkflowTest, MalformedCalibrationFileLeavesTheSetAsItWas)
{
    Form->Clb->SetParams(1000000, 2000000, 2, false);
    Form->Clb->DataS = {TScanPoint{1000000, TComplex{0.5f, 0.0f}, 0.0f},
                        TScanPoint{2000000, TComplex{0.4f, 0.0f}, 0.0f}};
    const QString bad = Home.File("bad-cal.ini");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Settings]\r\nFreqB=5000000\r\n[Short]\r\n05000000= 0.5|0.1\r\n");
    }
    Ui.FileAnswers.push_back(bad);
    Form->Files->LoadCalibrationDataMNU->trigger();
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_EQ(Form->Clb->FreqB, 1000000);
    EXPECT_EQ(Form->Clb->DataS.size(), 2u);
    EXPECT_TRUE(Form->Clb->FileName.empty());
    EXPECT_EQ(Ui.FileRequests.back().Title, QStringLiteral("Load Calibration Data"));
}

}  // namespace
}  // namespace orvalis
