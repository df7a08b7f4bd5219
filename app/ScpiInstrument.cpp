/*
 * Lets the remote-command side read and drive the main window: each query or setting goes to the
 * window's measuring panel, calibration, results, tools, de-embedding and limits, and throws
 * EScpiError with a code when the window's state forbids it. A remote sweep starts through the
 * measuring panel and is tracked by FSweeping; its end is seen only through the progress dialog's
 * finished signal, deferred one event-loop turn into SweepFinished. FPlan holds a plan asked for
 * remotely and is pushed into the window at the next sweep. FContinuous restarts sweeps after each
 * end, and FAborting separates a remote abort from a cancel or lost link; OnError and OnSweepEnded
 * report back to the command side.
 */
#include "app/ScpiInstrument.h"

#include <QLineEdit>
#include <QSlider>
#include <QTimer>
#include <cmath>
#include <iterator>
#include <numbers>
#include <stdexcept>

#include "analysis/Analysis.h"
#include "analysis/Markers.h"
#include "app/measuring/Averaging.h"
#include "app/measuring/CalibDlg.h"
#include "app/tools/CircuitTools.h"
#include "app/measuring/DeembedDialog.h"
#include "app/measuring/LimitsView.h"
#include "app/shell/Main.h"
#include "app/tools/MarkerTools.h"
#include "app/measuring/PlanBar.h"
#include "app/measuring/ProgrDlg.h"
#include "calibration/Calibr.h"
#include "instrument/ResultText.h"
#include "scpi/ScpiFiles.h"
#include "scpi/ScpiParser.h"
#include "touchstone/TouchStone.h"
#include "vna/VnaCli.h"

#ifndef ORVALIS_VERSION
#define ORVALIS_VERSION ""
#endif

namespace orvalis {

TWindowInstrument::TWindowInstrument(TMainForm& AForm, QObject* AParent) : QObject(AParent), FForm(AForm)
{
    // Every way a sweep ends closes the progress dialog: done (accepted), cancelled, link lost.
    // The dialog closes before the window takes in the sweep's data: what follows a sweep runs
    // once that handler has returned.
    connect(FForm.Measuring->ProgressDialog, &QDialog::finished, this, [this](int AResult) {
        // The window's own sweeps close the same dialog while FSweeping is false, and they are not
        // followed.
        if (FSweeping)
            QTimer::singleShot(0, this, [this, AResult] { SweepFinished(AResult); });
    });
}

// The serial is "simulator" in demo mode, otherwise the trimmed MAC with spaces turned into
// colons; an empty MAC gives "none".
TScpiIdentity TWindowInstrument::Identity() const
{
    // The board's MAC as the window shows it ("02 00 5E 0B 5A 01"), with colons between the bytes.
    std::string serial = FForm.Simulator
                             ? "simulator"
                             : FForm.Cli->HermesMac.trimmed().replace(QLatin1Char(' '), QLatin1Char(':')).toStdString();
    if (serial.empty())
        serial = "none";
    return {ApplicationTitle, std::string(ApplicationTitle) + " VNA", serial, ORVALIS_VERSION};
}

// Continuous measuring goes off before the abort, so the deferred SweepFinished sees FContinuous
// false and starts nothing. The remote plan is dropped, and the fit order goes back to the slider.
void TWindowInstrument::Reset()
{
    SetContinuous(false);
    Abort();
    FPlan.reset();
    FForm.Measuring->PlanBar->FollowCalibration();
    FAutoOrder = false;
}

// ---------------------------------------------------------------------------------------------
// The plan

TScpiPlan TWindowInstrument::WindowPlan() const
{
    // Copies start, stop, point count and log spacing from the window's measurement plan.
    const TSweepPlan plan = FForm.Measuring->MeasurementPlan();
    TScpiPlan p;
    p.StartHz = plan.FreqB;
    p.StopHz = plan.FreqE;
    p.Points = plan.PointCnt;
    p.Log = plan.Log;
    return p;
}

void TWindowInstrument::ApplyPlan()
{
    // The plan asked for becomes the window's own (its plan bar shows it); a plan inside the
    // calibrated range other than the calibration's is measured with interpolated error terms.
    if (FPlan && !(*FPlan == WindowPlan())) {
        TSweepPlan plan = FForm.Measuring->MeasurementPlan();
        plan.FreqB = std::int32_t(FPlan->StartHz);
        plan.FreqE = std::int32_t(FPlan->StopHz);
        plan.PointCnt = FPlan->Points;
        plan.Log = FPlan->Log;
        try {
            FForm.Measuring->SetMeasurementPlan(plan);
        } catch (const std::invalid_argument& e) {
            throw EScpiError(scpierr::SettingsConflict, e.what());
        }
    }
    if (const std::string why = FForm.Measuring->MeasurementPlanError(); !why.empty())
        throw EScpiError(scpierr::SettingsConflict, why);
}

TScpiPlan TWindowInstrument::Plan() const
{
    // FPlan is kept after it is applied; only Reset and LoadCalibration clear it.
    return FPlan ? *FPlan : WindowPlan();
}

void TWindowInstrument::SetPlan(const TScpiPlan& APlan)
{
    // Only stored: an invalid plan is refused by ApplyPlan at the next StartSweep.
    FPlan = APlan;
}

// ---------------------------------------------------------------------------------------------
// Settings

int TWindowInstrument::AverageCount() const
{
    return FForm.Measuring->Averaging->Count();
}

void TWindowInstrument::SetAverageCount(int ACount)
{
    // The averaging count cannot change while a sweep is running.
    if (Busy())
        throw EScpiError(scpierr::ExecutionError, "a sweep is running");
    FForm.Measuring->Averaging->SetCount(ACount);
}

bool TWindowInstrument::Reflection() const
{
    return FForm.Measuring->IsReflectionMode();
}

void TWindowInstrument::SetReflection(bool AReflection)
{
    // UpdateActions keeps the window's actions in step with the new mode.
    FForm.Measuring->SetReflectionMode(AReflection);
    FForm.UpdateActions();
}

// ---------------------------------------------------------------------------------------------
// Sweeps

bool TWindowInstrument::Busy() const
{
    return FSweeping;  // until the window has taken in the sweep's data
}

void TWindowInstrument::StartSweep()
{
    // A visible progress dialog also means the window's own sweep is running. The checks go in
    // order: sweep, calibration dialog, link, calibration data for the current mode, then the
    // plan.
    if (FSweeping || FForm.Measuring->ProgressDialog->isVisible())
        throw EScpiError(scpierr::InitIgnored, "a sweep is running");
    if (FForm.Measuring->CalibrationDialog->isVisible())
        throw EScpiError(scpierr::ExecutionError, "the calibration dialog is open");
    if (FForm.Cli->State() != vsRunning)
        throw EScpiError(scpierr::HardwareMissing, "Please connect to the VNA first");
    const bool refl = FForm.Measuring->IsReflectionMode();
    if ((refl && !FForm.Clb->HasReflectionData()) || (!refl && !FForm.Clb->HasTransmissionData()))
        throw EScpiError(scpierr::ExecutionError, "Please perform calibration first");
    // FSweeping is set only after ApplyPlan and StartRemoteSweep return, so a throw from either
    // leaves no sweep tracked.
    ApplyPlan();
    FAborting = false;
    FForm.Measuring->StartRemoteSweep();
    FSweeping = true;
}

void TWindowInstrument::SweepFinished(int AResult)
{
    if (!FSweeping)
        return;  // the window's own sweep
    FSweeping = false;
    // The flag is read and cleared together, so one abort affects only the sweep it was meant for.
    const bool aborted = FAborting;
    FAborting = false;
    if (AResult == QDialog::Accepted) {
        // With automatic fit order, each accepted sweep that has reflection data picks the best
        // order again.
        if (FAutoOrder && FForm.Res->HasReflectionData())
            FForm.Charts->BestOrderButtonClick();
    } else if (!aborted) {
        // Cancelled in the window or the link lost: that also ends continuous measuring.
        FContinuous = false;
        // A lost link has told its own message (the progress dialog's, to the client's queue).
        if (OnError && FForm.Cli->State() == vsRunning)
            OnError(scpierr::ExecutionError, "the sweep was cancelled");
    }
    // Called at every end of a remote sweep: accepted, aborted, cancelled or link lost.
    if (OnSweepEnded)
        OnSweepEnded();
    // Deferred; ContinueSweeping checks the flags again in case they changed before it runs.
    if (FContinuous)
        QTimer::singleShot(0, this, [this] { ContinueSweeping(); });
}

void TWindowInstrument::Abort()
{
    if (!FSweeping)
        return;
    // Set before reject, so SweepFinished neither reports an error nor ends continuous measuring.
    // Abort alone leaves FContinuous as it is; callers that want to stop restarts clear it first.
    FAborting = true;
    if (FForm.Measuring->ProgressDialog->isVisible())
        FForm.Measuring->ProgressDialog->reject();  // as Cancel: the results stay as they were
}

void TWindowInstrument::SetContinuous(bool AOn)
{
    if (AOn && !FSweeping)
        StartSweep();  // its errors refuse the command and leave continuous measuring off
    // Turning it off only stops restarts; a running sweep goes on to its end.
    FContinuous = AOn;
}

void TWindowInstrument::ContinueSweeping()
{
    if (!FContinuous || FSweeping)
        return;
    // A timer callback has no command to refuse, so a failure is reported through OnError and
    // continuous measuring stops.
    try {
        StartSweep();
    } catch (const EScpiError& e) {
        FContinuous = false;
        if (OnError)
            OnError(e.Code(), e.Detail());
    } catch (const std::exception& e) {
        FContinuous = false;
        if (OnError)
            OnError(scpierr::ExecutionError, e.what());
    }
}

void TWindowInstrument::ClientGone()
{
    FContinuous = false;
    Abort();
}

// ---------------------------------------------------------------------------------------------
// Results

TScanArray TWindowInstrument::SData() const
{
    // Reflection data takes precedence; with no measurement, an empty array is returned.
    const TVnaResults& res = *FForm.Res;
    if (res.HasReflectionData())
        return res.GetS11();
    if (res.HasTransmissionData())
        return res.GetS21();
    return {};
}

TPlotArray TWindowInstrument::Curve(TVnaParam AParam) const
{
    // at throws std::out_of_range when AParam is beyond Params.
    return FForm.Res->Params.at(std::size_t(AParam));
}

std::string TWindowInstrument::FitText() const
{
    return report::CircuitText(*FForm.Res).toStdString();
}

int TWindowInstrument::FitOrder() const
{
    // 0 stands for automatic order; otherwise the slider's value is reported.
    return FAutoOrder ? 0 : FForm.Charts->TrackBar1->value();
}

void TWindowInstrument::SetFitOrder(int AOrder)
{
    // Without reflection data nothing is fitted now; the best order is picked after the next
    // accepted sweep.
    FAutoOrder = AOrder == 0;
    if (FAutoOrder) {
        if (FForm.Res->HasReflectionData())
            FForm.Charts->BestOrderButtonClick();
    } else {
        FForm.Charts->TrackBar1->setValue(AOrder);  // refits as the slider does
    }
}

bool TWindowInstrument::FitNoiseWeighted() const
{
    return FForm.Tools->Circuit->NoiseWeighting();
}

void TWindowInstrument::SetFitNoiseWeighted(bool AOn)
{
    FForm.Tools->Circuit->SetNoiseWeighting(AOn);  // ticks the panel's box, which fits again
}

void TWindowInstrument::SetMarker(int ANumber, double AFreq)
{
    FForm.Tools->Markers->SetFreq(ANumber, AFreq);
}

double TWindowInstrument::MarkerFreq(int ANumber) const
{
    const std::optional<double> f = FForm.Tools->Markers->Freq(ANumber);
    if (!f)
        throw EScpiError(scpierr::DataStale, "marker " + std::to_string(ANumber) + " is not placed");
    return *f;
}

std::pair<double, double> TWindowInstrument::MarkerValue(int ANumber) const
{
    const double f = MarkerFreq(ANumber);
    const TVnaResults& res = *FForm.Res;
    const bool refl = res.HasReflectionData();
    if (!refl && !res.HasTransmissionData())
        throw EScpiError(scpierr::DataStale, "no measurement");
    // Magnitude and angle interpolated as the marker panel reads them, as a complex value.
    const TFigure mag = ParamValueAt(res, refl ? vpRefMag : vpTransGain, f);
    const TFigure arg = ParamValueAt(res, refl ? vpRefArg : vpTransPhase, f);
    if (!mag.Exists() || !arg.Exists())
        throw EScpiError(scpierr::DataOutOfRange, "marker " + std::to_string(ANumber) + " is outside the sweep");
    const double m = refl ? mag.Value : std::pow(10.0, mag.Value / 20.0);
    const double a = arg.Value * std::numbers::pi / 180.0;
    return {m * std::cos(a), m * std::sin(a)};
}

std::string TWindowInstrument::AnalysisText() const
{
    const TVnaResults& res = *FForm.Res;
    if (!res.HasReflectionData() && !res.HasTransmissionData())
        throw EScpiError(scpierr::DataStale, "no measurement");
    return report::AnalysisText(Analyse(res), QStringLiteral("the measurement")).toStdString();
}

// ---------------------------------------------------------------------------------------------
// Files

void TWindowInstrument::LoadCalibration(const std::string& AFileName)
{
    // The dialog checks also cover the window's own sweep, which Busy does not see.
    if (Busy() || FForm.Measuring->ProgressDialog->isVisible() || FForm.Measuring->CalibrationDialog->isVisible())
        throw EScpiError(scpierr::ExecutionError, "a sweep or the calibration dialog is running");
    try {
        FForm.Clb->LoadFromFile(AFileName);
    } catch (const std::exception& e) {
        throw EScpiError(scpierr::MassStorageError, e.what());
    }
    FForm.Measuring->CalibrationDialog->ShowCalibrationParams();
    FPlan.reset();  // the plan follows the calibration loaded
    FForm.UpdateActions();
}

void TWindowInstrument::StoreTouchstone(const std::string& AFileName, TTouchstoneVersion AVersion)
{
    // No busy check: the results are written as they stand.
    StoreResultsTouchstone(*FForm.Res, AFileName, AVersion);
}

// ---------------------------------------------------------------------------------------------
// De-embedding and limit lines, as VNA > De-embedding... and VNA > Limit Lines... set them

void TWindowInstrument::LoadDeembedFile(const std::string& AFileName)
{
    // A sweep running now was checked against the fixture it started with.
    if (Busy())
        throw EScpiError(scpierr::ExecutionError, "a sweep is running");
    try {
        FForm.Deembedding->Load(QString::fromStdString(AFileName));
    } catch (const std::exception& e) {
        throw EScpiError(scpierr::MassStorageError, e.what());
    }
}

std::string TWindowInstrument::DeembedFile() const
{
    return FForm.Deembedding->FileName().toStdString();
}

bool TWindowInstrument::DeembedOn() const
{
    return FForm.Deembedding->On();
}

void TWindowInstrument::SetDeembedOn(bool AOn)
{
    if (Busy())
        throw EScpiError(scpierr::ExecutionError, "a sweep is running");
    if (AOn && FForm.Deembedding->FileName().isEmpty())
        throw EScpiError(scpierr::SettingsConflict, "no fixture file: CALC:DEEM:FILE first");
    FForm.Deembedding->SetOn(AOn);
}

// Unlike the de-embedding file, a limits file may be loaded while a sweep runs.
void TWindowInstrument::LoadLimitsFile(const std::string& AFileName)
{
    try {
        FForm.Limits->Load(QString::fromStdString(AFileName));
    } catch (const std::exception& e) {
        throw EScpiError(scpierr::MassStorageError, e.what());
    }
}

std::string TWindowInstrument::LimitsFile() const
{
    return FForm.Limits->FileName().toStdString();
}

bool TWindowInstrument::LimitsOn() const
{
    return FForm.Limits->On();
}

void TWindowInstrument::SetLimitsOn(bool AOn)
{
    if (AOn && FForm.Limits->FileName().isEmpty())
        throw EScpiError(scpierr::SettingsConflict, "no limits file: CALC:LIM:FILE first");
    FForm.Limits->SetOn(AOn);
}

TScpiLimitVerdict TWindowInstrument::LimitVerdict() const
{
    const std::optional<TLimitResult>& last = FForm.Limits->Last();
    if (!last)
        throw EScpiError(scpierr::DataStale, FForm.Limits->On() ? "no measurement was checked against the limits"
                                                                : "the limits are off");
    // The first field is the failure flag, the inverse of Pass.
    return {!last->Pass(), last->FailCount, last->Checked};
}

// ---------------------------------------------------------------------------------------------
// The link

void TWindowInstrument::Connect()
{
    // The same button connects and disconnects, so it is clicked only in the matching link state.
    if (FForm.Cli->State() == vsStopped)
        FForm.Measuring->SpeedButton1Click();
}

void TWindowInstrument::Disconnect()
{
    // Continuous measuring goes off before the abort, so the ending sweep does not start another
    // one.
    FContinuous = false;
    Abort();
    if (FForm.Cli->State() != vsStopped)
        FForm.Measuring->SpeedButton1Click();
}

std::string TWindowInstrument::StatusText() const
{
    // The line may carry a chart's cursor read-out: the state comes from the link, and a warning
    // held on the line is told as shown.
    const QString shown = FForm.StatusLine->Edit->text().trimmed();
    // Only these two warnings are reported as shown; any other text on the line, such as a cursor
    // read-out, falls through to the link state.
    if (FForm.ShownStatusIndex() == csWarning &&
        (shown == QLatin1String("Clipping") || shown == QLatin1String("Missed Packets")))
        return shown.toStdString();
    const int state = FForm.Cli->State();
    // A state outside StateText's range is reported as "Unknown".
    return state >= 0 && state < int(std::size(StateText)) ? StateText[state] : "Unknown";
}

}  // namespace orvalis
