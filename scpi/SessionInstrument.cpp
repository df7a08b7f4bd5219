/*
 * Presents the measuring session as a remote-controlled instrument by forwarding each command to
 * the session and turning the session's ESessionError refusals into EScpiError codes through
 * Rethrow. Sweep endings and late sweep errors reach the server through the optional OnSweepEnded
 * and OnError callbacks, which are wired to session signals in the constructor. A plan set
 * remotely is only held in FPlan until a sweep or continuous measuring starts; ApplyPlan then
 * copies it onto the session's own plan. Reset and LoadCalibration drop the held plan, so Plan
 * reports the session's plan again.
 */
#include "scpi/SessionInstrument.h"

#include <stdexcept>

#include "fitting/RlcFit.h"
#include "instrument/Session.h"
#include "results/VnaResults.h"
#include "scpi/ScpiFiles.h"
#include "scpi/ScpiParser.h"
#include "touchstone/TouchStone.h"

#ifndef ORVALIS_VERSION
#define ORVALIS_VERSION ""
#endif

namespace orvalis {

namespace {

// The session's refusal as the standard code the window's adapter gives for the same case.
[[noreturn]] void Rethrow(const ESessionError& AError, int ABusyCode = scpierr::ExecutionError)
{
    switch (AError.Fault) {
        case TSessionFault::Busy:
            throw EScpiError(ABusyCode, AError.what());
        case TSessionFault::NotConnected:
            throw EScpiError(scpierr::HardwareMissing, AError.what());
        case TSessionFault::PlanConflict:
            throw EScpiError(scpierr::SettingsConflict, AError.what());
        case TSessionFault::OutOfRange:
            throw EScpiError(scpierr::DataOutOfRange, AError.what());
        case TSessionFault::NoData:
            throw EScpiError(scpierr::DataStale, AError.what());
        case TSessionFault::File:
            throw EScpiError(scpierr::MassStorageError, AError.what());
        case TSessionFault::NotCalibrated:
            break;
    }
    throw EScpiError(scpierr::ExecutionError, AError.what());
}

}  // namespace

TSessionInstrument::TSessionInstrument(TMeasuringSession& ASession, QObject* AParent)
    : QObject(AParent), FSession(ASession)
{
    // The sweep's success flag is ignored: OnSweepEnded fires whether the sweep succeeded or
    // failed. Either callback may be left empty.
    connect(&FSession, &TMeasuringSession::SweepFinished, this, [this](bool) {
        if (OnSweepEnded)
            OnSweepEnded();
    });
    connect(&FSession, &TMeasuringSession::Error, this, [this](const QString& AMessage) {
        if (OnError)
            OnError(scpierr::ExecutionError, AMessage.toStdString());
    });
}

TScpiIdentity TSessionInstrument::Identity() const
{
    std::string serial = FSession.Serial();
    // An empty serial is reported as "none".
    if (serial.empty())
        serial = "none";
    return {"Orvalis", "Orvalis VNA", serial, ORVALIS_VERSION};
}

void TSessionInstrument::Reset()
{
    FSession.SetContinuous(false);
    FSession.Abort();
    // Clearing the held plan makes Plan report the session's plan again.
    FPlan.reset();
    FSession.FollowCalibration();
    // A fit order of 0 is replaced by the complexity of the current RLC result.
    if (FSession.FitOrder() == 0)
        FSession.SetFitOrder(FSession.Results().Rlc->Complexity);  // automatic order off
}

// ---------------------------------------------------------------------------------------------
// The plan and settings

TScpiPlan TSessionInstrument::Plan() const
{
    // A held plan wins over the session's, even after it has been applied, until Reset or
    // LoadCalibration drops it.
    if (FPlan)
        return *FPlan;
    const TSweepPlan plan = FSession.Plan();
    return {double(plan.FreqB), double(plan.FreqE), plan.PointCnt, plan.Log};
}

void TSessionInstrument::SetPlan(const TScpiPlan& APlan)
{
    // No check happens here, so an inconsistent plan is accepted now and refused only by
    // ApplyPlan.
    FPlan = APlan;  // checked as a whole when a sweep starts
}

void TSessionInstrument::ApplyPlan()
{
    if (!FPlan)
        return;
    // Starting from the session's plan keeps every field the remote plan does not carry.
    TSweepPlan plan = FSession.Plan();
    // The conversion truncates fractional hertz: 1500000.7 Hz becomes 1500000.
    plan.FreqB = std::int32_t(FPlan->StartHz);
    plan.FreqE = std::int32_t(FPlan->StopHz);
    plan.PointCnt = FPlan->Points;
    plan.Log = FPlan->Log;
    try {
        FSession.SetPlan(plan);
    } catch (const ESessionError& e) {
        // Every session refusal here becomes SettingsConflict, whatever its fault.
        throw EScpiError(scpierr::SettingsConflict, e.what());
    }
}

int TSessionInstrument::AverageCount() const
{
    return FSession.AverageCount();
}

void TSessionInstrument::SetAverageCount(int ACount)
{
    try {
        FSession.SetAverageCount(ACount);
    } catch (const ESessionError& e) {
        Rethrow(e);
    }
}

bool TSessionInstrument::Reflection() const
{
    return FSession.Reflection();
}

void TSessionInstrument::SetReflection(bool AReflection)
{
    FSession.SetReflection(AReflection);
}

// ---------------------------------------------------------------------------------------------
// Sweeps

void TSessionInstrument::StartSweep()
{
    // Checked first, so a busy session reports InitIgnored without the held plan being applied.
    if (FSession.Busy())
        throw EScpiError(scpierr::InitIgnored, "a sweep is running");
    try {
        // An EScpiError from ApplyPlan is not an ESessionError, so it passes this handler and
        // keeps its SettingsConflict code.
        ApplyPlan();
        FSession.StartSweep();
    } catch (const ESessionError& e) {
        Rethrow(e, scpierr::InitIgnored);
    }
}

bool TSessionInstrument::Busy() const
{
    return FSession.Busy();
}

void TSessionInstrument::Abort()
{
    FSession.Abort();
}

bool TSessionInstrument::Continuous() const
{
    return FSession.Continuous();
}

void TSessionInstrument::SetContinuous(bool AOn)
{
    // Turning continuous measuring off needs no plan and cannot be refused here.
    if (!AOn) {
        FSession.SetContinuous(false);
        return;
    }
    try {
        // The held plan is applied only when no sweep is running.
        if (!FSession.Busy())
            ApplyPlan();
        FSession.SetContinuous(true);
    } catch (const ESessionError& e) {
        Rethrow(e, scpierr::InitIgnored);
    }
}

void TSessionInstrument::ClientGone()
{
    FSession.SetContinuous(false);
    FSession.Abort();
}

// ---------------------------------------------------------------------------------------------
// Results

TScanArray TSessionInstrument::SData() const
{
    return FSession.CorrectedData();
}

TPlotArray TSessionInstrument::Curve(TVnaParam AParam) const
{
    // at() throws std::out_of_range for a parameter beyond the result's list.
    return FSession.Results().Params.at(std::size_t(AParam));
}

std::string TSessionInstrument::FitText() const
{
    return FSession.FitText();
}

int TSessionInstrument::FitOrder() const
{
    return FSession.FitOrder();
}

void TSessionInstrument::SetFitOrder(int AOrder)
{
    try {
        FSession.SetFitOrder(AOrder);
    } catch (const ESessionError& e) {
        Rethrow(e);
    }
}

bool TSessionInstrument::FitNoiseWeighted() const
{
    return FSession.NoiseWeighted();
}

void TSessionInstrument::SetFitNoiseWeighted(bool AOn)
{
    FSession.SetNoiseWeighted(AOn);
}

void TSessionInstrument::SetMarker(int ANumber, double AFreq)
{
    try {
        FSession.SetMarker(ANumber, AFreq);
    } catch (const ESessionError& e) {
        Rethrow(e);
    }
}

double TSessionInstrument::MarkerFreq(int ANumber) const
{
    std::optional<double> f;
    try {
        f = FSession.MarkerFreq(ANumber);
    } catch (const ESessionError& e) {
        Rethrow(e);
    }
    // A marker that has not been placed is reported as stale data rather than as a value.
    if (!f)
        throw EScpiError(scpierr::DataStale, "marker " + std::to_string(ANumber) + " is not placed");
    return *f;
}

std::pair<double, double> TSessionInstrument::MarkerValue(int ANumber) const
{
    // Rethrow never returns, so no value is needed after the handler.
    try {
        return FSession.MarkerValue(ANumber);
    } catch (const ESessionError& e) {
        Rethrow(e);
    }
}

std::string TSessionInstrument::AnalysisText() const
{
    try {
        return FSession.AnalysisText();
    } catch (const ESessionError& e) {
        Rethrow(e);
    }
}

// ---------------------------------------------------------------------------------------------
// Files

void TSessionInstrument::LoadCalibration(const std::string& AFileName)
{
    try {
        FSession.LoadCalibration(AFileName);
    } catch (const ESessionError& e) {
        Rethrow(e);
    }
    // Reached only when loading succeeded, since Rethrow always throws.
    FPlan.reset();  // the plan follows the calibration loaded
}

void TSessionInstrument::StoreTouchstone(const std::string& AFileName, TTouchstoneVersion AVersion)
{
    StoreResultsTouchstone(FSession.Results(), AFileName, AVersion);
}

// ---------------------------------------------------------------------------------------------
// The link

void TSessionInstrument::Connect()
{
    FSession.Connect();
}

void TSessionInstrument::Disconnect()
{
    FSession.Disconnect();
}

std::string TSessionInstrument::StatusText() const
{
    return FSession.StatusText();
}

}  // namespace orvalis
