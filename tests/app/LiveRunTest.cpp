// Live measuring in the window, against the simulated board of demo mode: Run/Stop beside Sweep
// and on F5, the status-line progress, every complete sweep shown, Stop keeping the last one,
// and a lost board ending the run.
#include <gtest/gtest.h>
#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolButton>
#include <cmath>
#include <complex>

#include "AppTestSupport.h"
#include "app/LiveRun.h"
#include "app/measuring/ProgrDlg.h"
#include "calibration/Calibr.h"
#include "fitting/RlcFit.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"
#include "vna/VnaCli.h"

namespace orvalis {
namespace {

using test::Pump;
using test::WaitUntil;

class LiveRunTest : public test::TWindowTest {
protected:
    void SetUp() override { StartDemo(); }

    std::uint64_t Commands() const { return Form->Simulator->Stats().FreqCommands; }
};

TEST_F(LiveRunTest, RefusedWithoutConnectionOrCalibration)
{
    TLiveRun& live = *Form->Measuring->Live;
    EXPECT_EQ(live.RunMNU->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(live.RunButton->parentWidget(), Form->Measuring->SpeedButton2->parentWidget());
    live.RunButton->click();
    EXPECT_FALSE(live.Running());
    EXPECT_FALSE(live.RunButton->isChecked());
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_EQ(Ui.Errors[0], QStringLiteral("Please connect to the VNA first"));
    Connect();
    live.RunMNU->trigger();
    EXPECT_FALSE(live.Running());
    EXPECT_FALSE(live.RunMNU->isChecked());
    ASSERT_EQ(Ui.Errors.size(), 2);
    EXPECT_EQ(Ui.Errors[1], QStringLiteral("Please perform calibration first"));
}

TEST_F(LiveRunTest, RunsUntilStoppedAndKeepsTheLastCompleteSweep)
{
    Connect();
    CalibrateReflection(1000, 30000, 30);
    Form->Simulator->SetSpeed(1.0);
    const TSimDevice dut = TSimDevice::ParallelRlc(200.0, 1.0e-6, 100.0e-12);
    Form->SetSimulatorDevice(dut);
    TLiveRun& live = *Form->Measuring->Live;
    const std::uint64_t before = Commands();
    live.RunMNU->trigger();  // F5
    ASSERT_TRUE(live.Running());
    Form->UpdateActions();
    EXPECT_TRUE(live.RunButton->isChecked());
    EXPECT_EQ(live.RunButton->text(), QStringLiteral("Stop"));
    EXPECT_TRUE(live.Progress->isVisible());
    EXPECT_FALSE(Form->Measuring->SpeedButton2->isEnabled());
    EXPECT_FALSE(Form->Measuring->SpeedButton4->isEnabled());
    EXPECT_FALSE(Form->Measuring->ProgressDialog->isVisible());  // no modal dialog

    // Three complete sweeps and into the fourth; each one replaced the results.
    int progressSeen = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            progressSeen = std::max(progressSeen, live.Progress->value());
            return Commands() >= before + 3 * 30 + 5;
        },
        60000));
    EXPECT_GT(progressSeen, 0);
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
    ASSERT_EQ(Form->Res->CorrectedData.size(), 30u);
    EXPECT_TRUE(Form->Res->HasReflectionData());
    EXPECT_FALSE(Form->Res->Rlc->Tanks.empty());
    // Its circuit's uncertainties come from the noise its points carry, as a single sweep's do.
    EXPECT_EQ(Form->Res->GammaVariances.size(), 30u);
    EXPECT_TRUE(Form->Res->Uncertainty.FromVariances);

    // Stop in the middle of a sweep: the run ends, the last complete sweep stays.
    live.RunButton->click();
    EXPECT_FALSE(live.Running());
    EXPECT_FALSE(live.RunButton->isChecked());
    EXPECT_EQ(live.RunButton->text(), QStringLiteral("Run"));
    EXPECT_FALSE(live.Progress->isVisible());
    EXPECT_TRUE(Form->Measuring->SpeedButton2->isEnabled());
    const TScanArray kept = Form->Res->CorrectedData;
    ASSERT_EQ(kept.size(), 30u);
    // ... with its circuit and its fit curves.
    EXPECT_FALSE(Form->Res->Rlc->Tanks.empty());
    EXPECT_EQ(Form->Res->Params[vpFitMag].size(), 30u);
    EXPECT_TRUE(Form->Res->Uncertainty.FromVariances);
    for (const TScanPoint& p : kept) {
        const std::complex<double> z(p.Value.Re, p.Value.Im);
        EXPECT_LT(std::abs(z - dut.Impedance(p.Freq)), 0.03 * std::abs(dut.Impedance(p.Freq)) + 0.5) << p.Freq;
    }
    const std::uint64_t stopped = Commands();
    Pump(300);
    EXPECT_LE(Commands(), stopped + 1);  // a command on its way when Stop came, no more
    EXPECT_EQ(Form->Res->CorrectedData.size(), kept.size());
    EXPECT_EQ(Form->Res->CorrectedData[10].Value.Re, kept[10].Value.Re);

    // The Sweep button and its dialog work as before.
    Sweep();
    EXPECT_EQ(Form->Res->CorrectedData.size(), 30u);
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
}

TEST_F(LiveRunTest, ALostBoardEndsTheRun)
{
    Connect();
    CalibrateReflection(1000, 30000, 20);
    Form->Cli->SetWatchdogInterval(400);
    TLiveRun& live = *Form->Measuring->Live;
    live.RunButton->click();
    ASSERT_TRUE(live.Running());
    const std::uint64_t before = Commands();
    ASSERT_TRUE(WaitUntil([&] { return Commands() >= before + 25; }, 60000));
    Form->Simulator->SetSilent(true);
    ASSERT_TRUE(WaitUntil([&] { return !live.Running(); }, 10000));
    EXPECT_NE(Form->Cli->State(), vsRunning);
    EXPECT_EQ(Form->StatusLine->Edit->text(), QStringLiteral(" No response from VNA"));
    EXPECT_FALSE(live.RunButton->isChecked());
    EXPECT_FALSE(live.Progress->isVisible());
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
    EXPECT_EQ(Form->Res->CorrectedData.size(), 20u);  // the sweep completed before stays
}

}  // namespace
}  // namespace orvalis
