#pragma once
// The main window as a remote-controlled instrument: each remote command acts as the window's
// own controls do (the mode buttons, the Order slider, the markers, the calibration and
// Touchstone file commands), and a sweep runs as the Sweep button's does, with its progress
// dialog shown but without waiting in it, so commands keep arriving while it runs.
#include <QObject>
#include <functional>
#include <optional>

#include "scpi/ScpiInstrument.h"

class QTimer;

namespace orvalis {

class TMainForm;

class TWindowInstrument : public QObject, public TScpiInstrument {
public:
    explicit TWindowInstrument(TMainForm& AForm, QObject* AParent = nullptr);

    // Called when a sweep started here has ended (also when it failed), before the next sweep
    // of continuous measuring starts.
    std::function<void()> OnSweepEnded;
    // An error of a sweep that arose after its command had returned.
    std::function<void(int ACode, const std::string& ADetail)> OnError;

    // The client is gone: continuous measuring stops and a sweep of its own is abandoned, so
    // the window is left as it was before that sweep.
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
    bool Continuous() const override { return FContinuous; }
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
    void LoadDeembedFile(const std::string& AFileName) override;
    std::string DeembedFile() const override;
    bool DeembedOn() const override;
    void SetDeembedOn(bool AOn) override;
    void LoadLimitsFile(const std::string& AFileName) override;
    std::string LimitsFile() const override;
    bool LimitsOn() const override;
    void SetLimitsOn(bool AOn) override;
    TScpiLimitVerdict LimitVerdict() const override;
    void Connect() override;
    void Disconnect() override;
    std::string StatusText() const override;

private:
    // The plan the window measures with now: the calibration's.
    TScpiPlan WindowPlan() const;
    // Before a sweep: the plan asked for must be the one the window measures with. (Where the
    // window takes a plan of its own, this is the one place to hand it over.)
    void ApplyPlan();
    // Continuous measuring: the next sweep once one has ended.
    void ContinueSweeping();
    void SweepFinished(int AResult);

    TMainForm& FForm;
    std::optional<TScpiPlan> FPlan;  // asked for; none: the window's
    bool FSweeping = false;          // a sweep started here runs
    bool FAborting = false;
    bool FContinuous = false;
    bool FAutoOrder = false;
};

}  // namespace orvalis
