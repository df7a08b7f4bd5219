#pragma once
// The measuring session as a remote-controlled instrument, with no window: what the headless
// server serves. Each command acts on the session as the window's adapter acts on the window,
// with the same error codes.
#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "scpi/ScpiInstrument.h"

namespace orvalis {

class TMeasuringSession;

class TSessionInstrument : public QObject, public TScpiInstrument {
public:
    explicit TSessionInstrument(TMeasuringSession& ASession, QObject* AParent = nullptr);

    // Called when a sweep started here has ended (also when it failed).
    std::function<void()> OnSweepEnded;
    // An error of a sweep that arose after its command had returned.
    std::function<void(int ACode, const std::string& ADetail)> OnError;

    // The client is gone: continuous measuring stops and a running sweep is abandoned.
    void ClientGone();

    TScpiIdentity Identity() const override;
    void Reset() override;
    TScpiPlan Plan() const override;
    void SetPlan(const TScpiPlan& APlan) override;
    int AverageCount() const override;
    void SetAverageCount(int ACount) override;
    bool Reflection() const override;
    void SetReflection(bool AReflection) override;
    void StartSweep() override;
    bool Busy() const override;
    void Abort() override;
    bool Continuous() const override;
    void SetContinuous(bool AOn) override;
    TScanArray SData() const override;
    TPlotArray Curve(TVnaParam AParam) const override;
    std::string FitText() const override;
    int FitOrder() const override;
    void SetFitOrder(int AOrder) override;
    bool FitNoiseWeighted() const override;
    void SetFitNoiseWeighted(bool AOn) override;
    void SetMarker(int ANumber, double AFreq) override;
    double MarkerFreq(int ANumber) const override;
    std::pair<double, double> MarkerValue(int ANumber) const override;
    std::string AnalysisText() const override;
    void LoadCalibration(const std::string& AFileName) override;
    void StoreTouchstone(const std::string& AFileName, TTouchstoneVersion AVersion) override;
    void Connect() override;
    void Disconnect() override;
    std::string StatusText() const override;

private:
    // Before a sweep: the plan asked for becomes the session's.
    void ApplyPlan();

    TMeasuringSession& FSession;
    std::optional<TScpiPlan> FPlan;  // asked for; none: the session's
};

}  // namespace orvalis
