#include "app/LiveRun.h"

#include <QAction>
#include <QKeySequence>
#include <QProgressBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <exception>

#include "app/base/Pictures.h"
#include "instrument/SweepFlow.h"
#include "calibration/Calibr.h"
#include "results/VnaResults.h"
#include "vna/VnaCli.h"

namespace orvalis {

TLiveRun::TLiveRun(QWidget* AParent, TLiveRunEnv AEnv) : QObject(AParent), FEnv(std::move(AEnv))
{
    RunButton = new QToolButton(AParent);
    RunButton->setObjectName(QStringLiteral("RunButton"));
    RunButton->setText(QStringLiteral("Run"));
    RunButton->setIcon(ButtonIcon(TButtonPicture::bpSweep));
    RunButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    RunButton->setAutoRaise(true);
    RunButton->setCheckable(true);
    RunButton->setFixedSize(93, 25);
    RunButton->setToolTip(QStringLiteral("Sweep again and again until stopped (F5)"));

    RunMNU = new QAction(QStringLiteral("Run / Stop"), this);
    RunMNU->setObjectName(QStringLiteral("RunMNU"));
    RunMNU->setCheckable(true);
    RunMNU->setShortcut(QKeySequence(Qt::Key_F5));

    Progress = new QProgressBar(AParent);
    Progress->setObjectName(QStringLiteral("LiveProgress"));
    Progress->setRange(0, 100);
    Progress->setFixedWidth(120);
    Progress->setTextVisible(true);
    Progress->setFormat(QStringLiteral("Sweep %p%"));
    Progress->hide();
}

void TLiveRun::Toggle()
{
    // The checked state is the run's, not the click's: a refused start leaves the toggle off.
    UpdateControls();
    if (FRunning)
        Stop();
    else
        Start();
}

void TLiveRun::Start()
{
    if (FRunning)
        return;
    if (FEnv.Cli.State() != vsRunning) {
        FEnv.Message(QStringLiteral("Please connect to the VNA first"));
        return;
    }
    const bool reflection = FEnv.IsReflection();
    if ((reflection && !FEnv.Clb.HasReflectionData()) || (!reflection && !FEnv.Clb.HasTransmissionData())) {
        FEnv.Message(QStringLiteral("Please perform calibration first"));
        return;
    }
    // The window's plan, as for Sweep: the calibration's own pairs with the standards by index,
    // another one inside the calibrated range takes interpolated error terms.
    if (const std::string why = FEnv.PlanError(); !why.empty()) {
        FEnv.Message(QStringLiteral("This sweep plan cannot be measured: ") + QString::fromStdString(why));
        return;
    }
    FReflection = reflection;
    FPlan = FEnv.Plan();
    FInterpolated = !FEnv.Clb.IsCalibrationPlan(FPlan);
    FAverage.Clear();
    FShownRaw = FEnv.Res.RawData;
    FShownCorrected = FEnv.Res.CorrectedData;
    FGrown = false;
    FGrowWait = GrowInterval;
    FLastGrow.start();
    Scan();
    FRunning = true;
    ++FRuns;
    Progress->setValue(0);
    UpdateControls();
}

void TLiveRun::Scan()
{
    ScanMeasurementPlan(FEnv.Cli, FEnv.Clb, FPlan, FInterpolated);
}

void TLiveRun::Stop()
{
    if (!FRunning)
        return;
    FRunning = false;
    FEnv.Cli.AbortScan();
    FAverage.Clear();
    UpdateControls();
    RestoreLastComplete();
}

void TLiveRun::RestoreLastComplete()
{
    if (!FGrown)
        return;
    FGrown = false;
    FEnv.Res.CorrectedData = FShownCorrected;
    // The fit shown is that of this very sweep.
    if (FReflection)
        FEnv.Res.ComputeReflectionCurvesKeepingFit();
    else
        FEnv.Res.ComputeTransmissionParams();
    FEnv.Repaint();
}

void TLiveRun::UpdateControls()
{
    RunButton->setChecked(FRunning);
    RunButton->setText(FRunning ? QStringLiteral("Stop") : QStringLiteral("Run"));
    RunMNU->setChecked(FRunning);
    Progress->setVisible(FRunning);
}

bool TLiveRun::TakeBlock()
{
    if (!FRunning)
        return false;
    const float done = FEnv.Cli.ScanProgress();
    Progress->setValue(static_cast<int>(std::lround(done * 100.0f)));
    if (!FGrowPending && FLastGrow.elapsed() >= FGrowWait) {
        // After this datagram's handling, so the next frequency command has left and the
        // redraw overlaps the board's settling instead of delaying the command.
        FGrowPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                FGrowPending = false;
                if (!FRunning)
                    return;
                QElapsedTimer cost;
                cost.start();
                ShowGrowing();
                // A redraw that takes long (a long sweep) comes less often: at most about 5 %
                // of the time goes to it.
                FGrowWait = std::max<qint64>(GrowInterval, 20 * cost.elapsed());
                FLastGrow.start();
            },
            Qt::QueuedConnection);
    }
    return true;
}

void TLiveRun::ShowGrowing()
{
    // Only over a sweep of the same plan: a trace of fewer points would not pair with the fit
    // curves still shown.
    const TScanArray trace = GrowingTrace(FShownRaw, FEnv.Cli.ScanData(), FEnv.Cli.PointsDone());
    if (trace.empty() || trace.size() != FEnv.Cli.ScanData().size() || FShownCorrected.size() != trace.size())
        return;
    TScanArray corrected;
    try {
        if (FInterpolated) {
            corrected = FReflection ? FEnv.Clb.CorrectReflectionInterpolated(trace)
                                    : FEnv.Clb.CorrectTransmissionInterpolated(trace);
        } else {
            corrected = FReflection ? FEnv.Clb.CorrectReflectionData(trace) : FEnv.Clb.CorrectTransmissionData(trace);
        }
        if (FReflection && FEnv.ReflectionSteps)
            corrected = FEnv.ReflectionSteps(corrected);
    } catch (const std::exception&) {
        // Called from the event loop with nobody to tell: the complete sweep reports the fault.
        return;
    }
    FEnv.Res.CorrectedData = std::move(corrected);
    FGrown = true;
    // The circuit and the fit curves of the last complete sweep stay until the next one is
    // complete.
    if (FReflection)
        FEnv.Res.ComputeReflectionCurvesKeepingFit();
    else
        FEnv.Res.ComputeTransmissionParams();
    FEnv.Repaint();
}

bool TLiveRun::TakeScan(const TScanArray& ASweep)
{
    if (!FRunning)
        return false;
    // The next sweep first: correcting, fitting and painting this one happen while the board
    // already measures its first point.
    Scan();
    Progress->setValue(0);
    FLastGrow.start();
    FAverage.SetCount(FEnv.AverageCount());
    const TScanArray data = FAverage.Add(ASweep);
    FGrown = false;
    try {
        FEnv.ShowSweep(data, FReflection, FInterpolated);
    } catch (...) {
        // A correction that fails fails every sweep: one message, and the run ends.
        Stop();
        throw;
    }
    FShownRaw = data;
    FShownCorrected = FEnv.Res.CorrectedData;
    return true;
}

void TLiveRun::LinkChanged()
{
    if (FRunning && FEnv.Cli.State() != vsRunning)
        Stop();
}

}  // namespace orvalis
