/*
 * Holds the measuring part of the main window: the mode radio buttons, the plan bar, the connect,
 * sweep and calibrate buttons and menu items, the progress dialog, averaging and the live run. It
 * reaches the window only through the TMeasuringHost it is given, and that host's client,
 * calibration, results and sweep flow are shared with the rest of the window. A single sweep goes
 * from SpeedButton2Click to StartMeasurementScan. The client's blocks and scans then arrive in
 * CliBlock and CliScan, where averaging repeats the same frequencies until its count is reached
 * and the mean goes to the sweep flow. The live run gets the first chance at every block and scan.
 * CreateLiveRun must come after SpeedButton2 and CalibrateMNU exist, and the client callbacks must
 * come after it, since they use Live without a null check.
 */
#include "app/measuring/MeasuringControls.h"

#include <QAction>
#include <QBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QStringList>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/LiveRun.h"
#include "app/base/UiServices.h"
#include "app/base/WrapBar.h"
#include "app/measuring/Averaging.h"
#include "app/measuring/CalibDlg.h"
#include "app/measuring/PlanBar.h"
#include "app/measuring/ProgrDlg.h"
#include "calibration/Calibr.h"
#include "vna/VnaCli.h"

namespace orvalis {

TMeasuringControls::TMeasuringControls(TMeasuringHost AHost) : FHost(std::move(AHost))
{
    setObjectName(QStringLiteral("Measuring"));
    Averaging = new TSweepAveraging(FHost.Window);
}

void TMeasuringControls::CreateLiveRun(QBoxLayout* AStatusLine)
{
    // The host's client, calibration and results go in as references, so the live run works on the
    // same objects; the empty callbacks are filled in below.
    TLiveRunEnv env{*FHost.Cli, *FHost.Clb, *FHost.Res, {}, {}, {}, {}, {}, {}, {}, {}};
    env.IsReflection = [this] { return IsReflectionMode(); };
    env.AverageCount = [this] { return Averaging->Count(); };
    env.Message = [this](const QString& AText) { FHost.ShowMessage(AText); };
    env.PlanError = [this] { return MeasurementPlanError(); };
    env.Plan = [this] { return MeasurementPlan(); };
    // A live sweep replaces the results like a single measurement, with mode and interpolation
    // given by the run.
    env.ShowSweep = [this](const TScanArray& AData, bool AReflection, bool AInterpolated) {
        FHost.ReplaceResults([&] {
            FHost.Sweep->BeginMeasurement(AReflection, AInterpolated);
            return FHost.Sweep->Finish(AData);
        });
    };
    // Port extension is applied first, and the fixture after it.
    env.ReflectionSteps = [this](const TScanArray& AData) {
        return FHost.Sweep->Fixture.Apply(ApplyPortExtension(AData, FHost.Sweep->PortExtension));
    };
    env.Repaint = FHost.Repaint;
    Live = new TLiveRun(FHost.Window, std::move(env));
    // The run button goes right after the sweep button when that bar is a TFlowLayout; otherwise
    // it is only reparented.
    Live->RunButton->setParent(SpeedButton2->parentWidget());
    if (auto* bar = dynamic_cast<TFlowLayout*>(SpeedButton2->parentWidget()->layout()))
        bar->InsertWidget(bar->indexOf(SpeedButton2) + 1, Live->RunButton);
    if (AStatusLine)
        AStatusLine->addWidget(Live->Progress);
    // The run item goes before Calibrate when the VNA menu is found.
    if (auto* vna = FHost.Window->menuBar()->findChild<QMenu*>(QStringLiteral("VnaMenu")))
        vna->insertAction(CalibrateMNU, Live->RunMNU);
    FHost.Window->addAction(Live->RunMNU);  // F5 also with the menu bar hidden
    // Button and menu item toggle the same run, each through FHost.Guarded.
    connect(Live->RunButton, &QToolButton::clicked, this, [this] { FHost.Guarded([this] { Live->Toggle(); }); });
    connect(Live->RunMNU, &QAction::triggered, this, [this] { FHost.Guarded([this] { Live->Toggle(); }); });
}

bool TMeasuringControls::IsReflectionMode() const
{
    return ReflModeRadioButton->isChecked();
}

void TMeasuringControls::SetReflectionMode(bool AReflection)
{
    (AReflection ? ReflModeRadioButton : TransModeRadioButton)->setChecked(true);
}

QString TMeasuringControls::CalibrationNote() const
{
    const TCalibrationData& clb = *FHost.Clb;
    QStringList notes;
    // Only checked when the plan bar exists and the plan differs from the calibration's own.
    if (PlanBar && !clb.IsCalibrationPlan(MeasurementPlan())) {
        // Said where it is read: the steps may be too coarse for the terms between them.
        const std::string coarse = clb.InterpolationWarning(MeasurementPlan(), IsReflectionMode());
        notes << (coarse.empty() ? QStringLiteral("interpolated calibration")
                                 : QStringLiteral("interpolated calibration: ") + QString::fromStdString(coarse));
    }
    // An older set has no thru: its short is divided by, as it always was, and the user is told.
    if (!IsReflectionMode() && clb.ShortIsTransmissionReference())
        notes << QStringLiteral("transmission reference: the short (no thru in the calibration)");
    // Only in reflection mode, the mode in which MeasurementPlanError also checks the fixture.
    if (FHost.FixtureNote && IsReflectionMode())
        if (const QString fixture = FHost.FixtureNote(); !fixture.isEmpty())
            notes << fixture;
    // Notes are joined as "A; B"; no note gives an empty string.
    return notes.join(QStringLiteral("; "));
}

void TMeasuringControls::SetMeasurementPlan(const TSweepPlan& APlan)
{
    PlanBar->SetPlan(APlan);
}

TSweepPlan TMeasuringControls::MeasurementPlan() const
{
    return PlanBar->Plan();
}

std::string TMeasuringControls::MeasurementPlanError() const
{
    const TSweepPlan plan = MeasurementPlan();
    // The calibration's own plan is never refused; any other plan asks the calibration for its
    // reason.
    const std::string why = FHost.Clb->IsCalibrationPlan(plan) ? std::string() : FHost.Clb->MeasurementPlanError(plan);
    // A fixture that does not cover the plan would refuse the sweep at its end.
    return why.empty() && IsReflectionMode() ? FHost.Sweep->Fixture.PlanError(plan.FreqB, plan.FreqE) : why;
}

void TMeasuringControls::StartMeasurementScan(const TSweepPlan& APlan, bool AInterpolated)
{
    // The calibration's own plan pairs with it by index; another one inside the calibrated
    // range is corrected with interpolated error terms.
    FHost.Sweep->BeginMeasurement(IsReflectionMode(), AInterpolated);
    // The sweep flow already holds mode and interpolation before the scan is sent, so Finish can
    // use them when the data arrive.
    orvalis::ScanMeasurementPlan(*FHost.Cli, *FHost.Clb, APlan, AInterpolated);
}

void TMeasuringControls::ShowConnection(bool AStopped)
{
    // A stopped client offers Connect, with the button shown checked.
    const QString caption = AStopped ? QStringLiteral("Connect") : QStringLiteral("Disconnect");
    SpeedButton1->setText(caption);
    if (ConnectMNU)
        ConnectMNU->setText(caption);
    SpeedButton1->setChecked(AStopped);
}

void TMeasuringControls::UpdateActions()
{
    ReflectionModeMNU->setChecked(IsReflectionMode());
    TransmissionModeMNU->setChecked(TransModeRadioButton->isChecked());
    // Refreshed only while the bar follows the calibration, so a plan typed by hand stays.
    if (PlanBar->FollowsCalibration())
        PlanBar->Refresh();  // a calibration loaded or measured brings its plan
    // One sweep at a time: Sweep and the calibration wait for Stop.
    const bool live = Live && Live->Running();
    SpeedButton2->setEnabled(!live);
    SweepMNU->setEnabled(!live);
    SpeedButton4->setEnabled(!live);
    CalibrateMNU->setEnabled(!live);
}

void TMeasuringControls::SpeedButton1Click()
{
    // Any state other than stopped counts as connected, and is stopped.
    if (FHost.Cli->State() != vsStopped)
        FHost.Cli->Stop();
    else
        FHost.Cli->Start();
    FHost.ShowStatus();
}

void TMeasuringControls::WMAutoConnect()
{
    // Wrapped in FHost.Guarded, like the other actions started by the window.
    FHost.Guarded([this] {
        FHost.Cli->Start();
        FHost.ShowStatus();
    });
}

void TMeasuringControls::CliConnectionChange()
{
    // The live run learns of the change before the status is shown.
    Live->LinkChanged();
    FHost.ShowStatus();
    // The lost-link message is shown once the client's handler has returned, so no modal box
    // runs inside the socket's datagram or watchdog handling.
    QMetaObject::invokeMethod(
        ProgressDialog, [this] { FHost.Guarded([this] { ProgressDialog->Error(); }); }, Qt::QueuedConnection);
}

void TMeasuringControls::SpeedButton2Click()
{
    const TCalibrationData& clb = *FHost.Clb;
    if (FHost.Cli->State() != vsRunning) {
        FHost.ShowMessage(QStringLiteral("Please connect to the VNA first"));
        return;
    }
    // The calibration must hold data for the mode now selected.
    if ((IsReflectionMode() && !clb.HasReflectionData()) || (!IsReflectionMode() && !clb.HasTransmissionData())) {
        FHost.ShowMessage(QStringLiteral("Please perform calibration first"));
        return;
    }
    if (const std::string why = MeasurementPlanError(); !why.empty()) {
        FHost.ShowMessage(QStringLiteral("This sweep plan cannot be measured: ") + QString::fromStdString(why));
        return;
    }
    const TSweepPlan plan = MeasurementPlan();
    // A plan other than the calibration's own is corrected with interpolated error terms.
    StartMeasurementScan(plan, !clb.IsCalibrationPlan(plan));
    // CliBlock updates this dialog while it is visible, and CliScan closes it with the result.
    ProgressDialog->Execute();
}

void TMeasuringControls::StartRemoteSweep()
{
    const TSweepPlan plan = MeasurementPlan();
    StartMeasurementScan(plan, !FHost.Clb->IsCalibrationPlan(plan));
    // Shown from position zero with show() rather than Execute.
    ProgressDialog->SetPosition(0);
    ProgressDialog->show();
}

void TMeasuringControls::SpeedButton4Click()
{
    CalibrationDialog->SetTransmissionMode(!IsReflectionMode());
    CalibrationDialog->exec();
}

void TMeasuringControls::CliBlock(const TIntComplexArray&)
{
    // A block the live run takes goes no further.
    if (Live->TakeBlock())
        return;
    // Progress is shown only while the dialog is open.
    if (!ProgressDialog->isVisible())
        return;
    const THermesVnaClient& cli = *FHost.Cli;
    const float progress = cli.ScanProgress();
    ProgressDialog->SetPosition(Averaging->Progress(progress));
    const int points = cli.ScanPointCount();
    const int sweeps = Averaging->Count();
    // Clamped so that a full count still shows the last sweep: with 4 sweeps and Done 4, the index
    // is 3, shown as "4 of 4".
    const int sweep = std::min(Averaging->Done(), sweeps - 1);
    // Points done are rounded: progress 0.5 of 201 points gives 101. The overall fraction is
    // (sweep + progress) / sweeps.
    ProgressDialog->SetDetail(sweep + 1, sweeps, int(std::lround(double(progress) * points)), points,
                              (sweep + double(progress)) / sweeps);
}

void TMeasuringControls::CliScan(const TScanArray& ASweep)
{
    // The live run takes its own scans first.
    if (Live->TakeScan(ASweep))
        return;
    // Averaging: the same sweep again until the count is reached; only the mean goes on.
    if (!Averaging->Take(ASweep)) {
        // The same frequencies again, whatever their spacing.
        std::vector<std::int32_t> freqs(ASweep.size());
        for (std::size_t i = 0; i < ASweep.size(); ++i)
            freqs[i] = static_cast<std::int32_t>(ASweep[i].Freq);  // the board's own sweep: 32 bits
        // Scans the exact frequencies just measured, so every averaged sweep matches point by
        // point.
        FHost.Cli->ScanFrequencies(freqs);
        return;
    }
    const TScanArray AData = Averaging->Result();
    // Reset before the results are replaced, so the next sweep starts a fresh average.
    Averaging->Reset();
    ProgressDialog->done(QDialog::Accepted);  // aborts nothing after a complete sweep
    // Finish gets the averaged data; BeginMeasurement was called when the scan started.
    FHost.ReplaceResults([&] { return FHost.Sweep->Finish(AData); });
}

}  // namespace orvalis
