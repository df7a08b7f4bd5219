// The time-domain window, the reference trace and averaging in the main window, driven as a
// user drives them against the simulated board of demo mode on the loopback interface.
#include <gtest/gtest.h>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <cmath>
#include <complex>
#include <numbers>

#include "AppTestSupport.h"
#include "analysis/Tdr.h"
#include "app/measuring/Averaging.h"
#include "app/measuring/CalibDlg.h"
#include "app/shell/Ini.h"
#include "app/measuring/ProgrDlg.h"
#include "app/tools/Reference.h"
#include "app/tools/TdrWindow.h"
#include "calibration/Calibr.h"
#include "calibration/IniFile.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"
#include "touchstone/TouchStone.h"
#include "views/ChartFrm.h"
#include "views/ChartSelFrm.h"
#include "views/ReferenceCurves.h"
#include "views/SmithFrm.h"
#include "vna/VnaCli.h"

namespace orvalis {
namespace {

using test::CountColor;
using test::WaitUntil;

// The input impedance of a lossless 50 ohm line of ALength metres (velocity factor 0.66)
// ending in ALoad ohms.
std::complex<double> LineImpedance(double AFreq, double ALength, double ALoad)
{
    const double beta = 2.0 * std::numbers::pi * AFreq / (0.66 * SpeedOfLight);
    const std::complex<double> j(0.0, 1.0);
    const double t = std::tan(beta * ALength);
    return 50.0 * (ALoad + j * 50.0 * t) / (50.0 + j * ALoad * t);
}

TSimDevice LineDevice(double ALength, double ALoad)
{
    std::vector<double> f;
    std::vector<TSimComplex> z;
    for (int i = 0; i <= 2000; ++i) {
        f.push_back(50e3 + i * 30e3);
        const std::complex<double> v = LineImpedance(f.back(), ALength, ALoad);
        z.emplace_back(v.real(), v.imag());
    }
    return TSimDevice::FromImpedance(f, z);
}

class TimeDomainReferenceTest : public test::TWindowTest {
protected:
    void SetUp() override { StartDemo(); }

    QImage SavedChart()
    {
        const QString png = Home.File("chart.png");
        QFile::remove(png);
        Ui.FileAnswers.push_back(png);
        Form->Files->SaveChartImageMNU->trigger();
        return QImage(png);
    }

    static double LargestDistance(const TTdrWindow& AWindow)
    {
        const std::vector<TTdrPeak> peaks = LargestReflections(*AWindow.Result(), 1);
        return peaks.empty() ? -1.0 : peaks.front().Distance;
    }
};

TEST_F(TimeDomainReferenceTest, ReferenceIsDrawnDimmedOnBothChartsAndCleared)
{
    const QColor dimRect = ReferenceColor(PlotColors[0]);
    const QColor dimSmith = ReferenceColor(SmithDataColor);
    // Nothing measured: nothing to store.
    Form->UpdateActions();
    EXPECT_FALSE(Form->Tools->Reference->StoreMNU->isEnabled());
    EXPECT_FALSE(Form->Tools->Reference->ClearMNU->isEnabled());
    EXPECT_THROW(Form->Tools->Reference->Store(), std::runtime_error);
    EXPECT_TRUE(Form->Tools->Reference->Empty());

    Connect();
    CalibrateReflection(1000, 60000, 40);
    Form->SetSimulatorDevice(TSimDevice::ParallelRlc(200.0, 1.0e-6, 100.0e-12));
    Sweep();
    ASSERT_TRUE(Form->Res->HasReflectionData());
    EXPECT_EQ(CountColor(SavedChart(), dimRect), 0);

    Form->Tools->Reference->StoreMNU->trigger();
    ASSERT_FALSE(Form->Tools->Reference->Empty());
    EXPECT_TRUE(Form->Tools->Reference->IsReflection());
    // A copy: the next measurement does not change it.
    const TScanArray stored = Form->Tools->Reference->Curves().CorrectedData;
    Form->SetSimulatorDevice(TSimDevice::SeriesRlc(10.0, 2.2e-6, 47e-12));
    Sweep();
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(Form->Tools->Reference->Curves().CorrectedData.size(), stored.size());
    EXPECT_EQ(Form->Tools->Reference->Curves().CorrectedData[5].Value.Re, stored[5].Value.Re);

    // The raw curves have their reference as well as the corrected ones.
    Form->Charts->SelectParams({vpRawMag});
    ASSERT_EQ(Form->Charts->Chart->GetPlots().Count(), 1);
    EXPECT_GT(CountColor(SavedChart(), dimRect), 30) << "no dimmed reference of the raw curves";
    Form->Charts->SelectParams({vpImpedMag});
    ASSERT_EQ(Form->Charts->Chart->GetPlots().Count(), 1);
    ASSERT_EQ(Form->Charts->Chart->GetPlots()[0].Pm, vpImpedMag);
    const int rectWith = CountColor(SavedChart(), dimRect);
    Form->Charts->SmithChartMNU->trigger();
    const int smithWith = CountColor(SavedChart(), dimSmith);

    // The difference to the stored tank is far from 0 dB somewhere.
    Form->Tools->Reference->DifferenceMNU->trigger();
    ASSERT_TRUE(Form->Tools->Reference->DifferenceWindow() && Form->Tools->Reference->DifferenceWindow()->isVisible());
    const TPlots& diff = Form->Tools->Reference->DifferenceChart()->GetPlots();
    ASSERT_EQ(diff.Count(), 2);
    EXPECT_EQ(diff[0].Data.size(), stored.size());
    EXPECT_GT(std::max(std::fabs(diff[0].VMin), std::fabs(diff[0].VMax)), 3.0f);

    Form->Tools->Reference->ClearMNU->trigger();
    EXPECT_TRUE(Form->Tools->Reference->Empty());
    // Compared with the same chart without it (the colour may occur at a few label edges).
    EXPECT_GT(smithWith, CountColor(SavedChart(), dimSmith) + 30) << "no dimmed reference on the Smith chart";
    Form->Charts->RectangularChartMNU->trigger();
    EXPECT_GT(rectWith, CountColor(SavedChart(), dimRect) + 30) << "no dimmed reference of | Z |";
    EXPECT_EQ(Form->Tools->Reference->DifferenceChart()->GetPlots().Count(), 0);

    // From a file: the live measurement saved and read back differs from itself by nothing.
    const QString s1p = Home.File("live.s1p");
    Ui.FileAnswers.push_back(s1p);
    Form->Files->SaveS1PFileMNU->trigger();
    Ui.FileAnswers.push_back(s1p);
    Form->Tools->Reference->LoadMNU->trigger();
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(Form->Tools->Reference->Empty());
    EXPECT_EQ(Form->Tools->Reference->Curves().Params[vpImpedMag].size(), Form->Res->Params[vpImpedMag].size());
    for (const TPlotPoint& p : Form->Tools->Reference->DifferenceChart()->GetPlots()[0].Data)
        ASSERT_NEAR(p.Value, 0.0f, 0.01f);

    // A file that cannot be read leaves the reference as it was.
    Ui.FileAnswers.push_back(Home.File("missing.s1p"));
    Form->Tools->Reference->LoadMNU->trigger();
    EXPECT_EQ(Ui.Errors.size(), 1);
    EXPECT_FALSE(Form->Tools->Reference->Empty());
}

TEST(ReferenceDifference, RatioInDbAndDegreesInsideTheReferenceSweep)
{
    // Live = reference * 0.5 * e^(j 30°) everywhere; the reference is a smooth curve sampled
    // more coarsely, so the live points between its samples read it interpolated.
    auto value = [](double f) { return std::polar(0.8, -f * 1e-7); };
    TScanArray ref, live;
    for (int i = 0; i <= 20; ++i) {
        const double f = 1e6 + i * 1e6;
        const auto v = value(f);
        ref.push_back({std::int32_t(f), {float(v.real()), float(v.imag())}, 0.0f});
    }
    for (int i = 0; i <= 50; ++i) {
        const double f = 0.5e6 + i * 0.5e6;  // from below the reference to beyond it
        const auto v = value(f) * std::polar(0.5, std::numbers::pi / 6);
        live.push_back({std::int32_t(f), {float(v.real()), float(v.imag())}, 0.0f});
    }
    const TReferenceDifference d = ReferenceDifference(live, ref);
    ASSERT_EQ(d.Db.size(), 41u);  // 1 MHz .. 21 MHz
    EXPECT_EQ(d.Db.front().Arg, 1e6f);
    EXPECT_EQ(d.Db.back().Arg, 21e6f);
    for (std::size_t i = 0; i < d.Db.size(); ++i) {
        EXPECT_NEAR(d.Db[i].Value, -6.0206f, 0.01f);
        EXPECT_NEAR(d.Degrees[i].Value, 30.0f, 0.5f);
    }
    // A reference of zeros has no difference; nothing becomes infinite.
    for (TScanPoint& p : ref)
        p.Value = {0.0f, 0.0f};
    EXPECT_TRUE(ReferenceDifference(live, ref).Db.empty());
}

TEST_F(TimeDomainReferenceTest, AveragingRepeatsEverySweepAndIsKept)
{
    Connect();
    CalibrateReflection(1000, 60000, 30);
    Form->SetSimulatorDevice(TSimDevice::Load());
    Sweep();
    auto totalVariance = [&] {
        double v = 0;
        for (const TScanPoint& p : Form->Res->RawData)
            v += p.Variance;
        return v;
    };
    const double single = totalVariance();

    Form->Measuring->Averaging->Menu()->findChild<QAction*>(QStringLiteral("Average4MNU"))->trigger();
    ASSERT_EQ(Form->Measuring->Averaging->Count(), 4);
    // Count the board's sweeps and where the bar stands as each one ends.
    int sweeps = 0;
    QList<int> bar;
    auto handler = Form->Cli->OnScan;
    Form->Cli->OnScan = [&](void* ASender, const TScanArray& AData) {
        ++sweeps;
        bar << Form->Measuring->ProgressDialog->ProgressBar1->value();
        handler(ASender, AData);
    };
    Sweep();
    Form->Cli->OnScan = handler;
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(sweeps, 4);
    for (int k = 1; k <= 4; ++k)
        EXPECT_TRUE(bar[k - 1] >= 25 * k - 8 && bar[k - 1] <= 25 * k) << "sweep " << k << ": bar at " << bar[k - 1];
    // The variance of a mean of 4 is a quarter of one sweep's.
    const double ratio = single / totalVariance();
    EXPECT_GT(ratio, 2.5);
    EXPECT_LT(ratio, 6.5);

    // Cancelled after two of its sweeps, an average changes nothing and leaves no partial sum
    // for the next one.
    const TScanArray before = Form->Res->RawData;
    sweeps = 0;
    Form->Cli->OnScan = [&](void* ASender, const TScanArray& AData) {
        ++sweeps;
        handler(ASender, AData);
        if (sweeps == 2)
            QTimer::singleShot(0, Form->Measuring->ProgressDialog, [this] { Form->Measuring->ProgressDialog->reject(); });
    };
    Sweep();
    Form->Cli->OnScan = handler;
    EXPECT_EQ(sweeps, 2);
    EXPECT_EQ(Form->Measuring->Averaging->Done(), 0);
    ASSERT_EQ(Form->Res->RawData.size(), before.size());
    EXPECT_EQ(Form->Res->RawData[3].Value.Re, before[3].Value.Re);

    // The count is a setting.
    WriteSettings(Form->IniFileName(), Form->CurrentSettings());
    EXPECT_EQ(TIniFile(Form->IniFileName().toStdString()).ReadInteger(SettingsSection, AverageSettingKey, 0), 4);
    EXPECT_EQ(ReadSettings(Form->IniFileName()).Average, 4);
    TSettings s = Form->CurrentSettings();
    s.Run = false;
    s.Average = 7;
    Form->ApplySettings(s);
    EXPECT_EQ(Form->Measuring->Averaging->Count(), 7);
    EXPECT_TRUE(Form->Measuring->Averaging->Menu()->findChild<QAction*>(QStringLiteral("Average7MNU"))->isChecked());
    // A count out of range in the file is brought into it.
    {
        TIniFile ini(Form->IniFileName().toStdString());
        ini.WriteInteger(SettingsSection, AverageSettingKey, 99);
        ini.UpdateFile();
    }
    EXPECT_EQ(ReadSettings(Form->IniFileName()).Average, MaxAverageCount);
}

TEST_F(TimeDomainReferenceTest, TimeDomainWindowFollowsMeasurementsAndFiles)
{
    Form->Tools->TimeDomainMNU->trigger();
    TTdrWindow* w = Form->Tools->TdrWindow;
    ASSERT_TRUE(w->isVisible());
    EXPECT_FALSE(w->Result());
    EXPECT_TRUE(w->InfoLabel->text().startsWith(QStringLiteral("No one-port")));

    // A 10 m line ending in 100 ohm, as a file: the step lands at 10 m.
    TScanArray z;
    for (int i = 0; i < 600; ++i) {
        const double f = 100e3 + i * 100e3;
        const auto v = LineImpedance(f, 10.0, 100.0);
        z.push_back({std::int32_t(f), {float(v.real()), float(v.imag())}, 0.0f});
    }
    const QString s1p = Home.File("line.s1p");
    WriteTouchstoneFile(s1p.toStdString(), ReflectionFromImpedance(z), TScanArray());
    Form->Files->OpenSnpFile(s1p);
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(w->Result());
    const double resolution = w->Result()->DistanceResolution();
    EXPECT_NEAR(LargestDistance(*w), 10.0, resolution / 2);
    EXPECT_TRUE(w->InfoLabel->text().startsWith(QStringLiteral("Resolution ")));
    ASSERT_EQ(w->Chart->GetPlots().Count(), 1);
    // The step of 1/3 from 50 to 100 ohm, drawn against distance.
    const TPlotArray step = w->Chart->GetPlots()[0].Data;
    EXPECT_NEAR(step.back().Value, 1.0 / 3.0, 0.05);
    EXPECT_NEAR(step.back().Arg, w->Result()->Distance(step.size() - 1), 1e-3);

    // Free space: the same time, 1 / 0.66 times the distance; against time, the round trip.
    w->VelocityBox->setCurrentIndex(w->VelocityBox->findData(1.0));
    EXPECT_NEAR(LargestDistance(*w), 10.0 / 0.66, w->Result()->DistanceResolution() / 2);
    w->AxisBox->setCurrentIndex(1);
    const TPlotArray& time = w->Chart->GetPlots()[0].Data;
    EXPECT_NEAR(time.back().Arg, w->Result()->Time(time.size() - 1), 1e-12);
    // Without the whole range the chart ends a little beyond the step, well inside the range.
    EXPECT_GT(time.back().Arg, 2.0 * 10.0 / (0.66 * SpeedOfLight));
    EXPECT_LT(time.size(), w->Result()->Size() / 4);
    w->WholeRangeBox->setChecked(true);
    EXPECT_EQ(w->Chart->GetPlots()[0].Data.size(), w->Result()->Size());
    w->ResponseBox->setCurrentIndex(int(TTdrQuantity::StepImpedance));
    EXPECT_NEAR(w->Chart->GetPlots()[0].Data.back().Value, 100.0, 10.0);

    // A measured line, swept: the window follows every reflection sweep.
    w->VelocityBox->setCurrentIndex(w->VelocityBox->findData(0.66));
    w->AxisBox->setCurrentIndex(0);
    Connect();
    CalibrateReflection(1000, 60000, 200);
    Form->SetSimulatorDevice(LineDevice(20.0, 100.0));
    Sweep();
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(w->Result());
    EXPECT_NEAR(LargestDistance(*w), 20.0, w->Result()->DistanceResolution());
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

TEST(SweepAveraging, CountsCollectsAndStartsAfreshOnOtherFrequencies)
{
    auto sweep = [](std::int32_t AFirst, float AValue) {
        return TScanArray{{AFirst, {AValue, 0.0f}, 1.0f}, {AFirst + 1000, {AValue, 1.0f}, 1.0f}};
    };
    TSweepAveraging a;
    a.SetCount(40);
    EXPECT_EQ(a.Count(), MaxAverageCount);
    a.SetCount(0);
    EXPECT_EQ(a.Count(), 1);
    EXPECT_TRUE(a.Take(sweep(1000, 1.0f)));  // one sweep is its own average
    a.Reset();

    a.SetCount(3);
    EXPECT_EQ(a.Progress(0.5f), 17);
    EXPECT_FALSE(a.Take(sweep(1000, 1.0f)));
    EXPECT_EQ(a.Progress(0.0f), 33);
    // A sweep of another plan is the first of a new average, not mixed into the old one.
    EXPECT_FALSE(a.Take(sweep(2000, 2.0f)));
    EXPECT_EQ(a.Done(), 1);
    EXPECT_FALSE(a.Take(sweep(2000, 4.0f)));
    EXPECT_EQ(a.Progress(1.0f), 100);
    EXPECT_TRUE(a.Take(sweep(2000, 6.0f)));
    const TScanArray mean = a.Result();
    ASSERT_EQ(mean.size(), 2u);
    EXPECT_EQ(mean[0].Freq, 2000);
    EXPECT_FLOAT_EQ(mean[0].Value.Re, 4.0f);
    EXPECT_FLOAT_EQ(mean[1].Value.Im, 1.0f);
    EXPECT_FLOAT_EQ(mean[0].Variance, 1.0f / 3.0f);
}

}  // namespace
}  // namespace orvalis
