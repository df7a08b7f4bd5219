/*
 * Runs the instrument headless: a client link to a networked board or to a simulator on loopback,
 * a calibration with a sweep plan, averaged sweeps, corrected results with a circuit fit, and
 * markers. The client's callbacks feed LinkChanged, TakeBlock and TakeScan. Each of these runs
 * inside the client's handler, so the end of a sweep is queued on the event loop, tagged with
 * FSweepId so that a stale call drops out. FBusy guards every start. EndSweep is the single exit:
 * it restores the simulator's device, chains the demo calibration's standards and schedules
 * continuous runs.
 */
#include "instrument/Session.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

#include "analysis/Analysis.h"
#include "analysis/Markers.h"
#include "calibration/Calibr.h"
#include "fitting/FitBand.h"
#include "fitting/RlcFit.h"
#include "instrument/ResultText.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"
#include "vna/VnaCli.h"

namespace orvalis {

namespace {

// The simulated device a standard's sweep sees (the short's button measures the thru in
// transmission, as in the window's demo mode).
TSimDevice StandardDevice(TCalStandard AStandard)
{
    // Load and any value not listed here both fall through to the load device below the switch.
    switch (AStandard) {
        case TCalStandard::Open:
            return TSimDevice::Open();
        case TCalStandard::Short:
            return TSimDevice::Short();
        case TCalStandard::Thru:
            return TSimDevice::Thru();
        case TCalStandard::Load:
            break;
    }
    return TSimDevice::Load();
}

}  // namespace

// FFlow keeps references to *FClb and *FRes, so those members must be declared before FFlow, as
// they are. The client is a QObject child of the session, which deletes it.
TMeasuringSession::TMeasuringSession(QObject* AParent)
    : QObject(AParent),
      FClb(std::make_unique<TCalibrationData>(TBeepProc{})),
      FRes(std::make_unique<TVnaResults>()),
      FFlow(std::make_unique<TSweepFlow>(*FClb, *FRes))
{
    // Never the broadcast unless asked: a session is pointed at a board or the simulator.
    FCli = new THermesVnaClient(TBeepProc{}, QHostAddress(QHostAddress::LocalHost), THermesVnaClient::BoardPort, this);
    // The sender pointer and the block's samples are ignored: a block only advances the progress
    // figure.
    FCli->OnConnectionChange = [this](void*) { LinkChanged(); };
    FCli->OnBlock = [this](void*, const TIntComplexArray&) { TakeBlock(); };
    FCli->OnScan = [this](void*, const TScanArray& AData) { TakeScan(AData); };
    FCli->OnScanFailed = [this](void*, const QString& AMessage) {
        // Told once the client's handler has returned, as for a lost link.
        EndSweepLater(AMessage);
    };
}

TMeasuringSession::~TMeasuringSession()
{
    // The callbacks are cleared first so that Stop, or anything the client signals during
    // teardown, no longer reaches a session being destroyed.
    FCli->OnConnectionChange = nullptr;
    FCli->OnBlock = nullptr;
    FCli->OnScan = nullptr;
    FCli->OnScanFailed = nullptr;
    if (FCli->State() != vsStopped)
        FCli->Stop();  // the board's stream stops with the session
}

// ---------------------------------------------------------------------------------------------
// The link

void TMeasuringSession::UseBoard(const QHostAddress& AAddress, quint16 APort)
{
    // Only the target changes here; the running link is not restarted.
    FCli->SetDiscoveryTarget(AAddress, APort);
}

quint16 TMeasuringSession::UseSimulator()
{
    // The simulator is made once and starts with an open connected. Later calls reuse it, so the
    // same port is returned while it is listening.
    if (!FSim) {
        FSim = std::make_unique<TBoardSimulator>();
        FSim->SetDevice(TSimDevice::Open());
    }
    const quint16 port = FSim->Listening() ? FSim->Port() : FSim->Listen(QHostAddress(QHostAddress::LocalHost), 0);
    FCli->SetDiscoveryTarget(QHostAddress(QHostAddress::LocalHost), port);
    return port;
}

void TMeasuringSession::Connect()
{
    // A link that gave up (no answer, a socket fault) tries again: nobody may be at hand to
    // press anything else on a headless server.
    const THermesVnaState state = FCli->State();
    // A link already running or under way is left alone, so repeated Connect calls do nothing. Any
    // other state that is not stopped is stopped first, so that Start begins afresh.
    if (state == vsRunning || state == vsDiscoverySent || state == vsStartSent)
        return;
    if (state != vsStopped)
        FCli->Stop();
    FCli->Start();
}

void TMeasuringSession::Disconnect()
{
    // Continuous measuring goes off and the sweep ends before the stream stops, so nothing
    // restarts a sweep on a dead link.
    SetContinuous(false);
    Abort();
    if (FCli->State() != vsStopped)
        FCli->Stop();
}

void TMeasuringSession::SetWatchdogInterval(int AMilliseconds)
{
    FCli->SetWatchdogInterval(AMilliseconds);
}

bool TMeasuringSession::Connected() const
{
    return FCli->State() == vsRunning;
}

std::string TMeasuringSession::StatusText() const
{
    const int state = FCli->State();
    // A state outside the table reads as "Unknown" rather than indexing past the table's end.
    return state >= 0 && state < int(std::size(StateText)) ? StateText[state] : "Unknown";
}

std::string TMeasuringSession::Serial() const
{
    if (FSim)
        return "simulator";
    // A MAC reported with spaces between its bytes comes back separated by colons.
    return FCli->HermesMac.trimmed().replace(QLatin1Char(' '), QLatin1Char(':')).toStdString();
}

void TMeasuringSession::LinkChanged()
{
    // A sweep cannot outlive the stream: it ends, told once the client's handler has returned.
    if (FBusy && FCli->State() != vsRunning) {
        // The state is clamped into the table's range, so the text lookup stays valid for any
        // value.
        const QString why =
            QString::fromLatin1(StateText[std::clamp(int(FCli->State()), 0, int(std::size(StateText)) - 1)]);
        EndSweepLater(why);
    }
    emit StateChanged();
}

// ---------------------------------------------------------------------------------------------
// Calibration and plan

void TMeasuringSession::LoadCalibration(const std::string& AFileName)
{
    if (FBusy)
        throw ESessionError(TSessionFault::Busy, "a sweep is running");
    // The set would load as empty standards: a name typed wrong must not lose the calibration.
    if (!QFileInfo::exists(QString::fromStdString(AFileName)))
        throw ESessionError(TSessionFault::File, "The calibration file " + AFileName + " does not exist");
    try {
        // Allocation failure passes through unchanged; any other load error becomes a File fault.
        // The plan is reset only after a load succeeds.
        FClb->LoadFromFile(AFileName);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw ESessionError(TSessionFault::File, e.what());
    }
    FPlan.reset();  // the plan follows the calibration loaded
}

TSweepPlan TMeasuringSession::Plan() const
{
    // Even a plan set explicitly is measured at the calibration's attenuation.
    TSweepPlan p = FPlan ? *FPlan : FClb->Plan();
    p.Atten = FClb->Atten;  // a measurement always takes the calibration's attenuator
    return p;
}

void TMeasuringSession::SetPlan(const TSweepPlan& APlan)
{
    if (const std::string why = APlan.Error(); !why.empty())
        throw ESessionError(TSessionFault::OutOfRange, why);
    FPlan = APlan;
}

void TMeasuringSession::FollowCalibration()
{
    FPlan.reset();
}

// ---------------------------------------------------------------------------------------------
// Settings

void TMeasuringSession::SetAverageCount(int ACount)
{
    // The range is checked before the busy state, so a bad count is reported as OutOfRange even
    // during a sweep.
    if (ACount < MinAverageCount || ACount > MaxAverageCount)
        throw ESessionError(TSessionFault::OutOfRange, "the number of sweeps to average must lie within 1 to 16");
    if (FBusy)
        throw ESessionError(TSessionFault::Busy, "a sweep is running");
    FAverageCount = ACount;
}

// ---------------------------------------------------------------------------------------------
// Sweeps

void TMeasuringSession::StartSweep()
{
    if (FBusy)
        throw ESessionError(TSessionFault::Busy, "a sweep is running");
    if (!Connected())
        throw ESessionError(TSessionFault::NotConnected, "Please connect to the VNA first");
    // The current mode needs its own calibration data: reflection needs the reflection standards,
    // transmission needs the transmission ones.
    if ((FReflection && !FClb->HasReflectionData()) || (!FReflection && !FClb->HasTransmissionData()))
        throw ESessionError(TSessionFault::NotCalibrated, "Please perform calibration first");
    const TSweepPlan plan = Plan();
    // A plan equal to the calibration's is measured directly. Any other plan must pass
    // MeasurementPlanError and is marked Interpolated.
    const bool own = FClb->IsCalibrationPlan(plan);
    if (!own) {
        if (const std::string why = FClb->MeasurementPlanError(plan); !why.empty())
            throw ESessionError(TSessionFault::PlanConflict, why);
    }
    Begin({plan, !own, false});
}

void TMeasuringSession::StartStandard(TCalStandard AStandard, std::optional<TSweepPlan> APlan)
{
    if (FBusy)
        throw ESessionError(TSessionFault::Busy, "a sweep is running");
    if (!Connected())
        throw ESessionError(TSessionFault::NotConnected, "Please connect to the VNA first");
    // The plan is validated even when it is the calibration's own.
    const TSweepPlan plan = APlan ? *APlan : FClb->Plan();
    if (const std::string why = plan.Error(); !why.empty())
        throw ESessionError(TSessionFault::OutOfRange, why);
    FFlow->BeginStandard(AStandard, plan);
    // The device connected before the first standard is saved only once, so after a whole chain of
    // standards the original device comes back, not a standard's.
    if (FSim) {
        // Connected before the sweep's first frequency command leaves, so every sample sees it.
        if (!FChosenDevice)
            FChosenDevice = FSim->Device();
        FSim->SetDevice(StandardDevice(AStandard));
    }
    Begin({plan, true, true});
}

void TMeasuringSession::CalibrateOnSimulator(const TSweepPlan& APlan)
{
    if (!FSim)
        throw ESessionError(TSessionFault::NotConnected, "the simulated board is not in use");
    // Open is swept now and the other three follow from EndSweep. A refused start empties the
    // queue so that nothing continues later.
    FStandardsToDo = {TCalStandard::Short, TCalStandard::Load, TCalStandard::Thru};
    FStandardsPlan = APlan;
    try {
        StartStandard(TCalStandard::Open, APlan);
    } catch (...) {
        FStandardsToDo.clear();
        throw;
    }
}

void TMeasuringSession::NextStandard()
{
    // Precondition: the queue is not empty. EndSweep checks this before calling.
    const TCalStandard next = FStandardsToDo.front();
    FStandardsToDo.erase(FStandardsToDo.begin());
    StartStandard(next, FStandardsPlan);
}

void TMeasuringSession::Begin(const TSweepJob& AJob)
{
    FJob = AJob;
    // The new id makes every queued call of an earlier sweep drop out.
    ++FSweepId;
    FAverager.Clear();
    if (!AJob.Standard)
        FFlow->BeginMeasurement(FReflection, AJob.Interpolated);
    FBusy = true;
    // If the first scan cannot be sent, the busy flag is reset before the error propagates, so the
    // session does not stay busy.
    try {
        Scan();
    } catch (...) {
        FBusy = false;
        throw;
    }
    emit Progress(0.0);
}

void TMeasuringSession::Scan()
{
    // A standard's sweep goes straight to the client at the plan's attenuation, with an explicit
    // frequency list for a logarithmic plan. A measurement goes through ScanMeasurementPlan.
    if (FJob.Standard) {
        FCli->SetAtten(FJob.Plan.Atten);
        if (FJob.Plan.Log)
            FCli->ScanFrequencies(FJob.Plan.Frequencies());
        else
            FCli->Scan(FJob.Plan.FreqB, FJob.Plan.FreqE, FJob.Plan.PointCnt);
    } else {
        ScanMeasurementPlan(*FCli, *FClb, FJob.Plan, FJob.Interpolated);
    }
}

void TMeasuringSession::TakeBlock()
{
    if (!FBusy)
        return;
    // The count is capped at FAverageCount - 1 so the fraction never exceeds 1. For example, with
    // 4 sweeps to average, 2 done and the current one half done: (2 + 0.5) / 4 = 0.625.
    const double done =
        std::min(FAverager.Count(), FAverageCount - 1) + double(std::clamp(FCli->ScanProgress(), 0.0f, 1.0f));
    emit Progress(done / FAverageCount);
}

void TMeasuringSession::TakeScan(const TScanArray& ASweep)
{
    if (!FBusy)
        return;
    // Runs inside the client's datagram handler: nothing may escape from here.
    try {
        FAverager.Add(ASweep);
        // Until enough sweeps are summed, the same plan is scanned again. Only the average moves
        // on to correction.
        if (FAverager.Count() < FAverageCount) {
            Scan();  // the same plan again: only the mean goes on
            return;
        }
    } catch (const std::exception& e) {
        const QString why = QString::fromStdString(e.what());
        EndSweepLater(why);
        return;
    }
    // The correction, the fit and whatever follows the signal run once the client's handler has
    // returned; an abort in between wins.
    auto data = std::make_shared<TScanArray>(FAverager.Result());
    FAverager.Clear();
    QMetaObject::invokeMethod(
        this,
        [this, data, sweep = FSweepId] {
            if (!FBusy || sweep != FSweepId)
                return;  // aborted, perhaps with another sweep begun since
            try {
                FFlow->Finish(*data);
                // Only a measurement in reflection mode is refitted. A standard's data go to the
                // calibration through Finish.
                if (!FJob.Standard && FReflection)
                    Refit();
            } catch (const std::bad_alloc&) {
                // A failed allocation ends the sweep with a fixed message, not the exception's own
                // text.
                EndSweep(false, QStringLiteral("not enough memory for the sweep's results"));
                return;
            } catch (const std::exception& e) {
                EndSweep(false, QString::fromStdString(e.what()));
                return;
            }
            EndSweep(true, QString());
        },
        Qt::QueuedConnection);
}

void TMeasuringSession::EndSweepLater(const QString& AError)
{
    // Once the client's handler has returned; a sweep begun in between is not this one.
    QMetaObject::invokeMethod(
        this,
        [this, AError, sweep = FSweepId] {
            // The id was captured when the call was queued; if a sweep began in between, the ids
            // differ and the call is dropped.
            if (sweep == FSweepId)
                EndSweep(false, AError);
        },
        Qt::QueuedConnection);
}

void TMeasuringSession::EndSweep(bool AOk, const QString& AError)
{
    // A second end for the same sweep does nothing, so an abort and a queued failure cannot both
    // report.
    if (!FBusy)
        return;
    FBusy = false;
    FAverager.Clear();
    const bool standard = FJob.Standard;
    // During a chain of standards the standard's device stays connected. The saved device comes
    // back on failure or after the last standard.
    if (standard && FSim && FChosenDevice && (!AOk || FStandardsToDo.empty())) {
        FSim->SetDevice(*FChosenDevice);
        FChosenDevice.reset();
    }
    // A failure ends continuous measuring and the chain. An empty message, as from Abort, emits no
    // Error, but SweepFinished(false) still follows.
    if (!AOk) {
        FContinuous = false;
        FStandardsToDo.clear();
        if (!AError.isEmpty())
            emit Error(AError);
    } else if (standard && !FStandardsToDo.empty()) {
        try {
            // When standards remain, the next one starts and this sweep emits no SweepFinished. If
            // that start is refused, the chain ends with an Error and a failed SweepFinished.
            NextStandard();
            return;
        } catch (const std::exception& e) {
            FStandardsToDo.clear();
            emit Error(QString::fromStdString(e.what()));
            emit SweepFinished(false);
            return;
        }
    }
    emit SweepFinished(AOk);
    if (AOk && FContinuous && !standard) {
        // The restart waits for the event loop, after SweepFinished's handlers have run. It checks
        // the flags again because a handler may have turned continuous measuring off or started a
        // sweep itself.
        QTimer::singleShot(0, this, [this] {
            if (!FContinuous || FBusy)
                return;
            try {
                StartSweep();
            } catch (const std::exception& e) {
                FContinuous = false;
                emit Error(QString::fromStdString(e.what()));
            }
        });
    }
}

void TMeasuringSession::Abort()
{
    // Continuous measuring and the demo chain are cleared even when no sweep runs.
    FContinuous = false;
    FStandardsToDo.clear();
    if (!FBusy)
        return;
    FCli->AbortScan();
    // A queued scan for this sweep later finds FBusy false and does nothing.
    EndSweep(false, QString());  // the results stay as they were
}

void TMeasuringSession::SetContinuous(bool AOn)
{
    // StartSweep throws before the flag is set. When a sweep is already running, the flag alone
    // makes its successful end start the next one.
    if (AOn && !FBusy)
        StartSweep();  // its refusal leaves continuous measuring off
    FContinuous = AOn;
}

// ---------------------------------------------------------------------------------------------
// Results

bool TMeasuringSession::HasMeasurement() const
{
    return FRes->HasReflectionData() || FRes->HasTransmissionData();
}

TScanArray TMeasuringSession::CorrectedData() const
{
    // Reflection data take precedence when both kinds exist.
    if (FRes->HasReflectionData())
        return FRes->GetS11();
    if (FRes->HasTransmissionData())
        return FRes->GetS21();
    return {};
}

int TMeasuringSession::FitOrder() const
{
    return FAutoOrder ? 0 : FRes->Rlc->Complexity;
}

void TMeasuringSession::SetFitOrder(int AOrder)
{
    if (AOrder < 0 || AOrder > 30)
        throw ESessionError(TSessionFault::OutOfRange, "the fit order must lie within 1 to 30");
    // Order 0 selects the automatic search and keeps the current Complexity until a search finds
    // an order.
    FAutoOrder = AOrder == 0;
    if (!FAutoOrder)
        FRes->Rlc->Complexity = AOrder;
    Refit();
}

bool TMeasuringSession::NoiseWeighted() const
{
    return FRes->Rlc->Weighting == TFitWeighting::Noise;
}

void TMeasuringSession::SetNoiseWeighted(bool AOn)
{
    const TFitWeighting w = AOn ? TFitWeighting::Noise : TFitWeighting::Frequency;
    // Choosing the weighting already in use does not trigger a refit.
    if (FRes->Rlc->Weighting == w)
        return;
    FRes->Rlc->Weighting = w;
    Refit();
}

void TMeasuringSession::Refit()
{
    // Without reflection data the settings are only stored; they take effect after the next
    // reflection sweep.
    if (!FRes->HasReflectionData())
        return;
    if (FAutoOrder) {
        // The search on a fitter of its own, as the Best button's; the results then fit at the
        // order found. Nothing found keeps the order there was.
        TRlcFitter fitter;
        fitter.Weighting = FRes->Rlc->Weighting;
        // The search covers only the points inside FitBand. An order of 0 or less means nothing
        // was found, so the current Complexity stays.
        if (const int order = fitter.FitBestOrder(PointsInBand(FRes->CorrectedData, FRes->FitBand)); order > 0)
            FRes->Rlc->Complexity = order;
    }
    FRes->ComputeReflectionParams();
}

void TMeasuringSession::CheckMarker(int ANumber) const
{
    if (ANumber < 1 || ANumber > MarkerCount)
        throw ESessionError(TSessionFault::OutOfRange, "markers are numbered 1 to 6");
}

void TMeasuringSession::SetMarker(int ANumber, double AFreq)
{
    CheckMarker(ANumber);
    // Zero is accepted. A frequency outside the sweep is stored and only rejected when the
    // marker's value is read.
    if (!std::isfinite(AFreq) || AFreq < 0.0)
        throw ESessionError(TSessionFault::OutOfRange, "a marker's frequency must be a positive number");
    FMarkers[std::size_t(ANumber - 1)] = AFreq;
}

std::optional<double> TMeasuringSession::MarkerFreq(int ANumber) const
{
    CheckMarker(ANumber);
    return FMarkers[std::size_t(ANumber - 1)];
}

std::pair<double, double> TMeasuringSession::MarkerValue(int ANumber) const
{
    const std::optional<double> f = MarkerFreq(ANumber);
    if (!f)
        throw ESessionError(TSessionFault::NoData, "marker " + std::to_string(ANumber) + " is not placed");
    const bool refl = FRes->HasReflectionData();
    if (!refl && !FRes->HasTransmissionData())
        throw ESessionError(TSessionFault::NoData, "no measurement");
    const TFigure mag = ParamValueAt(*FRes, refl ? vpRefMag : vpTransGain, *f);
    const TFigure arg = ParamValueAt(*FRes, refl ? vpRefArg : vpTransPhase, *f);
    if (!mag.Exists() || !arg.Exists())
        throw ESessionError(TSessionFault::OutOfRange, "marker " + std::to_string(ANumber) + " is outside the sweep");
    // Transmission gain arrives in dB and is made linear: -6 dB gives 10^(-0.3) ≈ 0.501. The phase
    // is in degrees, so 90° gives re ≈ 0 and im = m.
    const double m = refl ? mag.Value : std::pow(10.0, mag.Value / 20.0);
    const double a = arg.Value * std::numbers::pi / 180.0;
    return {m * std::cos(a), m * std::sin(a)};
}

std::string TMeasuringSession::FitText() const
{
    return report::CircuitText(*FRes).toStdString();
}

std::string TMeasuringSession::AnalysisText() const
{
    if (!HasMeasurement())
        throw ESessionError(TSessionFault::NoData, "no measurement");
    // An analysis needs data from either mode; FitText, by contrast, hands the results to
    // CircuitText without a check.
    return report::AnalysisText(Analyse(*FRes), QStringLiteral("the measurement")).toStdString();
}

}  // namespace orvalis
