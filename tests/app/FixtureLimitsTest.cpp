// De-embedding and limit lines in the window, against the simulated board of demo mode: a
// fixture chosen in VNA > De-embedding... is removed from every reflection sweep (and refuses a
// plan it does not cover, with the window going on), the choice comes back at the next start;
// limit lines are drawn on their curve, and every sweep gets its PASS or FAIL, counted in a
// live run.
#include <gtest/gtest.h>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <complex>
#include <numbers>

#include "AppTestSupport.h"
#include "app/measuring/DeembedDialog.h"
#include "app/shell/Ini.h"
#include "app/measuring/LimitsView.h"
#include "app/LiveRun.h"
#include "results/VnaResults.h"
#include "sim/Devices.h"
#include "touchstone/TouchStone.h"
#include "views/ChartFrm.h"
#include "views/ChartLimits.h"

namespace orvalis {
namespace {

using test::WaitUntil;

// A lossless 50-ohm line of ADelay seconds, measured from AFromHz to AToHz every 0.5 MHz.
void WriteLine(const QString& AFileName, double AFromHz, double AToHz, double ADelay)
{
    TTwoPortData d;
    for (double f = AFromHz; f <= AToHz + 1.0; f += 0.5e6) {
        const double a = -2.0 * std::numbers::pi * f * ADelay;
        const TScanPoint through{std::int32_t(f), {float(std::cos(a)), float(std::sin(a))}, 0.0f};
        const TScanPoint none{std::int32_t(f), {0.0f, 0.0f}, 0.0f};
        d.S11.push_back(none);
        d.S22.push_back(none);
        d.S21.push_back(through);
        d.S12.push_back(through);
    }
    WriteTouchstoneTwoPort(AFileName.toStdString(), d);
}

void WriteText(const QString& AFileName, const QByteArray& AText)
{
    QFile f(AFileName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AText);
}

class FixtureLimitsTest : public test::TWindowTest {
protected:
    void SetUp() override { StartDemo(); }

    // A menu item's dialog with its file and switch set as a user does, closed with OK.
    void InDialog(const char* AMenuItem, QDialog* ADialog, QLineEdit* AFile, QCheckBox* AOn, const QString& AName,
                  bool AChecked)
    {
        bool ran = false;
        QTimer::singleShot(0, ADialog, [&] {
            ran = ADialog->isVisible();
            AFile->setText(AName);
            AOn->setChecked(AChecked);
            ADialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        ArmGuard(ADialog, 10000);
        QAction* item = Form->findChild<QAction*>(QString::fromLatin1(AMenuItem));
        ASSERT_TRUE(item);
        item->trigger();
        EXPECT_TRUE(ran);
        EXPECT_FALSE(ADialog->isVisible());
    }
    void ChooseFixture(const QString& AName, bool AOn)
    {
        TDeembedding& d = *Form->Deembedding;
        InDialog("DeembedMNU", d.Dialog, d.FileEdit, d.OnBox, AName, AOn);
    }
    void ChooseLimits(const QString& AName, bool AOn)
    {
        TLimitLines& l = *Form->Limits;
        InDialog("LimitsMNU", l.Dialog, l.FileEdit, l.OnBox, AName, AOn);
    }

    QString Verdict() const { return Form->Limits->Verdict->isVisible() ? Form->Limits->Verdict->text() : QString(); }
    QColor VerdictColor() const { return Form->Limits->Verdict->palette().color(QPalette::Window); }
};

TEST_F(FixtureLimitsTest, AFixtureIsRemovedFromEverySweepAndRememberedForTheNextStart)
{
    Connect();
    CalibrateReflection(1000, 30000, 30);
    const TSimDevice dut = TSimDevice::ParallelRlc(200.0, 1.0e-6, 100.0e-12);
    Form->SetSimulatorDevice(dut);
    constexpr double Delay = 2e-9;
    const QString jig = Home.File(QStringLiteral("jig.s2p"));
    WriteLine(jig, 100e3, 61e6, Delay);

    ChooseFixture(jig, true);
    ASSERT_TRUE(Form->Deembedding->On());
    Sweep();
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
    // The device seen through the line taken away: its reflection turned forward by the round trip.
    const TScanArray s11 = Form->Res->GetS11();
    ASSERT_EQ(s11.size(), 30u);
    for (const TScanPoint& p : s11) {
        const std::complex<double> z = dut.Impedance(p.Freq);
        const std::complex<double> expected =
            (z - 50.0) / (z + 50.0) * std::polar(1.0, 4.0 * std::numbers::pi * p.Freq * Delay);
        EXPECT_LT(std::abs(std::complex<double>(p.Value.Re, p.Value.Im) - expected), 0.02) << p.Freq;
    }
    // The fit and the markers read the same data.
    EXPECT_FALSE(Form->Res->Rlc->FittedZ.empty());
    EXPECT_TRUE(Form->StatusLine->Edit->text().contains(QStringLiteral("de-embedded through jig.s2p")))
        << Form->StatusLine->Edit->text().toStdString();

    // Off: the reflection at the calibration plane again, and the status line says nothing of it.
    ChooseFixture(jig, false);
    Sweep();
    const TScanPoint p = Form->Res->GetS11()[20];  // a copy: the array is a temporary
    const std::complex<double> z = dut.Impedance(p.Freq);
    EXPECT_LT(std::abs(std::complex<double>(p.Value.Re, p.Value.Im) - (z - 50.0) / (z + 50.0)), 0.02);
    EXPECT_FALSE(Form->StatusLine->Edit->text().contains(QStringLiteral("de-embedded")));

    // Kept in the settings under keys of their own; the next start takes it back.
    ChooseFixture(jig, true);
    const TSettings kept = Form->CurrentSettings();
    EXPECT_EQ(kept.FixtureFile, jig.toStdString());
    EXPECT_TRUE(kept.DeembedOn);
    Form.reset();
    const TSettings read = ReadSettings(GetIniFileName(Home.Path()));
    EXPECT_EQ(read.FixtureFile, jig.toStdString());
    EXPECT_TRUE(read.DeembedOn);
    EXPECT_TRUE(read.Reflection);
    StartDemo();
    EXPECT_TRUE(Form->Deembedding->On());
    EXPECT_EQ(Form->Deembedding->FileName(), jig);

    // A fixture file gone by the next start costs only itself, and says so.
    Form.reset();
    QFile::remove(jig);
    StartDemo();
    EXPECT_FALSE(Form->Deembedding->On());
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_TRUE(Ui.Errors[0].contains(QStringLiteral("de-embedding is off"))) << Ui.Errors[0].toStdString();
}

TEST_F(FixtureLimitsTest, ASweepTheFixtureDoesNotCoverIsRefusedAndTheWindowGoesOn)
{
    Connect();
    CalibrateReflection(1000, 30000, 30);
    Form->SetSimulatorDevice(TSimDevice::Load());
    Sweep();
    const TScanArray before = Form->Res->CorrectedData;
    const QString narrow = Home.File(QStringLiteral("narrow.s2p"));
    WriteLine(narrow, 5e6, 20e6, 1e-9);
    ChooseFixture(narrow, true);

    Form->Measuring->SpeedButton2->click();
    EXPECT_FALSE(Form->Measuring->ProgressDialog->isVisible());
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_EQ(Ui.Errors[0], QStringLiteral("This sweep plan cannot be measured: the measurement's 1000000 Hz to "
                                           "30000000 Hz reach outside narrow.s2p, which covers 5000000 Hz to "
                                           "20000000 Hz"));
    EXPECT_EQ(Form->Res->CorrectedData.size(), before.size());
    EXPECT_EQ(Form->Res->CorrectedData[4].Value.Re, before[4].Value.Re);
    // Run refuses it the same way; a file that is no two-port is refused when chosen.
    Form->Measuring->Live->RunButton->click();
    EXPECT_FALSE(Form->Measuring->Live->Running());
    EXPECT_EQ(Ui.Errors.size(), 2);
    const QString onePort = Home.File(QStringLiteral("dut.s1p"));
    WriteTouchstoneFile(onePort.toStdString(), {{1000000, {0.5f, 0.25f}, 0.0f}, {2000000, {0.4f, 0.2f}, 0.0f}}, {});
    ChooseFixture(onePort, true);
    ASSERT_EQ(Ui.Errors.size(), 3);
    EXPECT_TRUE(Ui.Errors[2].contains(QStringLiteral("dut.s1p is no two-port file"))) << Ui.Errors[2].toStdString();
    EXPECT_EQ(Form->Deembedding->FileName(), narrow);

    // Switched off, the window measures as before.
    ChooseFixture(narrow, false);
    Sweep();
    EXPECT_EQ(Ui.Errors.size(), 3);
    EXPECT_EQ(Form->Res->CorrectedData.size(), 30u);
}

TEST_F(FixtureLimitsTest, LimitLinesAreDrawnAndEverySweepPassesOrFails)
{
    Connect();
    CalibrateReflection(1000, 30000, 30);
    // A match better than -20 dB from 2 to 25 MHz.
    const QString mask = Home.File(QStringLiteral("mask.ini"));
    WriteText(mask, "[Match]\nCurve=RetLoss\nType=upper\nStartHz=2e6\nStopHz=25e6\nLevel=-20\n");
    ChooseLimits(mask, true);
    ASSERT_TRUE(Form->Limits->On());
    EXPECT_TRUE(Verdict().isEmpty());  // nothing measured yet

    Form->SetSimulatorDevice(TSimDevice::Load());
    Sweep();
    EXPECT_EQ(Verdict(), QStringLiteral("PASS"));
    EXPECT_EQ(VerdictColor(), TLimitLines::PassColor);
    ASSERT_TRUE(Form->Limits->Last());
    EXPECT_EQ(Form->Limits->Last()->Checked, 24u);  // 2 to 25 MHz

    // The segment on the return loss curve, and only while that curve is plotted.
    Form->Charts->SelectParams({vpRetLoss});
    Form->Charts->Chart->ParamsToChart();
    EXPECT_GT(test::CountColor(Form->Charts->Chart->RenderImage(), LimitLineColor), 100);
    Form->Charts->SelectParams({vpImpedMag});
    Form->Charts->Chart->ParamsToChart();
    EXPECT_EQ(test::CountColor(Form->Charts->Chart->RenderImage(), LimitLineColor), 0);

    Form->SetSimulatorDevice(TSimDevice::Open());
    Sweep();
    EXPECT_EQ(Verdict(), QStringLiteral("FAIL at 2 MHz"));
    EXPECT_EQ(VerdictColor(), TLimitLines::FailColor);
    EXPECT_EQ(Form->Limits->Last()->FailCount, 24u);
    // Far from the curve (an open's return loss is about 0 dB), the line still shows.
    Form->Charts->SelectParams({vpRetLoss});
    Form->Charts->Chart->ParamsToChart();
    EXPECT_GT(test::CountColor(Form->Charts->Chart->RenderImage(), LimitLineColor), 100);

    // Off: no lines, no verdict.
    ChooseLimits(mask, false);
    Form->Charts->SelectParams({vpRetLoss});
    Form->Charts->Chart->ParamsToChart();
    EXPECT_EQ(test::CountColor(Form->Charts->Chart->RenderImage(), LimitLineColor), 0);
    EXPECT_TRUE(Verdict().isEmpty());
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();

    // Limits on a curve the measurement does not have are told, not failed.
    const QString gain = Home.File(QStringLiteral("gain.ini"));
    WriteText(gain, "[Pass]\nCurve=TransGain\nType=lower\nStartHz=1e6\nStopHz=5e6\nLevel=-1\n");
    ChooseLimits(gain, true);
    EXPECT_EQ(Verdict(), QStringLiteral("Limits not checked"));
    EXPECT_FALSE(Form->Limits->Last());
}

TEST_F(FixtureLimitsTest, ALiveRunCountsItsFailingSweeps)
{
    Connect();
    CalibrateReflection(1000, 30000, 20);
    Form->Simulator->SetSpeed(1.0);
    const QString mask = Home.File(QStringLiteral("mask.ini"));
    WriteText(mask, "[Match]\nCurve=RetLoss\nType=upper\nStartHz=1e6\nStopHz=30e6\nLevel=-20\n");
    ChooseLimits(mask, true);
    Form->SetSimulatorDevice(TSimDevice::Open());
    TLiveRun& live = *Form->Measuring->Live;
    live.RunButton->click();
    ASSERT_TRUE(live.Running());
    ASSERT_TRUE(WaitUntil([&] { return Form->Limits->LiveFailures() >= 2; }, 60000));
    // The device mended mid-run: later sweeps pass, the count keeps the failures.
    Form->SetSimulatorDevice(TSimDevice::Load());
    ASSERT_TRUE(WaitUntil([&] { return Form->Limits->Last() && Form->Limits->Last()->Pass(); }, 60000));
    live.RunButton->click();
    ASSERT_FALSE(live.Running());
    const std::size_t sweeps = Form->Limits->LiveSweeps();
    const std::size_t failures = Form->Limits->LiveFailures();
    EXPECT_GE(failures, 2u);
    EXPECT_LT(failures, sweeps);
    EXPECT_EQ(Verdict(), QStringLiteral("PASS - FAIL %1 of %2 sweeps").arg(failures).arg(sweeps));
    EXPECT_EQ(VerdictColor(), TLimitLines::PassColor);

    // The next run counts from nothing; a single sweep has no count.
    Form->SetSimulatorDevice(TSimDevice::Open());
    live.RunButton->click();
    ASSERT_TRUE(WaitUntil([&] { return Form->Limits->Last() && !Form->Limits->Last()->Pass(); }, 60000));
    live.RunButton->click();
    const std::size_t again = Form->Limits->LiveSweeps();
    EXPECT_EQ(Form->Limits->LiveFailures(), again);
    EXPECT_EQ(Verdict(), QStringLiteral("FAIL at 1 MHz - FAIL %1 of %1 sweeps").arg(again));
    Sweep();
    EXPECT_EQ(Verdict(), QStringLiteral("FAIL at 1 MHz"));
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
}

TEST_F(FixtureLimitsTest, TheGrowingTraceOfALiveRunIsDeembeddedToo)
{
    Connect();
    CalibrateReflection(1000, 30000, 20);
    Form->Simulator->SetSpeed(1.0);
    // A matched quarter-wave section at every frequency: the device's reflection is minus the
    // measured one.
    const QString pad = Home.File(QStringLiteral("pad.s2p"));
    TTwoPortData d;
    for (const std::int32_t f : {500000, 31000000}) {
        d.S11.push_back({f, {0.0f, 0.0f}, 0.0f});
        d.S22.push_back({f, {0.0f, 0.0f}, 0.0f});
        d.S21.push_back({f, {0.0f, 1.0f}, 0.0f});
        d.S12.push_back({f, {0.0f, 1.0f}, 0.0f});
    }
    WriteTouchstoneTwoPort(pad.toStdString(), d);
    ChooseFixture(pad, true);
    // Nearly a short at 1 MHz at the board (Re Γ about -0.97), nearly an open behind the section.
    Form->SetSimulatorDevice(TSimDevice::ParallelRlc(200.0, 1.0e-6, 100.0e-12));
    TLiveRun& live = *Form->Measuring->Live;
    const std::uint64_t before = Form->Simulator->Stats().FreqCommands;
    live.RunButton->click();
    ASSERT_TRUE(live.Running());
    // Every state of the results while sweeps complete and grow: the first point is always new.
    int seen = 0, plain = 0;
    WaitUntil(
        [&] {
            const TScanArray& z = Form->Res->CorrectedData;
            if (!z.empty()) {
                const std::complex<double> v(z.front().Value.Re, z.front().Value.Im);
                const double g = ((v - 50.0) / (v + 50.0)).real();
                ++seen;
                plain += g < 0.0 ? 1 : 0;
            }
            return Form->Simulator->Stats().FreqCommands >= before + 3 * 20 + 5 || !live.Running();
        },
        60000);
    live.RunButton->click();
    EXPECT_GT(seen, 10);
    EXPECT_EQ(plain, 0) << "a trace of the reflection at the board, not behind the fixture";
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
}

}  // namespace
}  // namespace orvalis
