#pragma once
// The window's measuring: Connect, Sweep and Calibrate with their menu items, the mode, the
// measurement plan and port extension bars, averaging, Run / Stop, and the progress and
// calibration dialogs; the board's blocks and sweeps come here first. The window makes the
// controls, lays them out and hands the finished sweeps on through the host.
#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "instrument/SweepFlow.h"
#include "calibration/SweepPlan.h"
#include "core/SndTypes0.h"

class QAction;
class QBoxLayout;
class QMainWindow;
class QRadioButton;
class QToolButton;

namespace orvalis {

class THermesVnaClient;
class TCalibrationData;
class TVnaResults;
class TProgressDialog;
class TCalibrationDialog;
class TSweepAveraging;
class TPlanBar;
class TPortExtBar;
class TLiveRun;
struct TUiServices;

// What the measuring asks of the window; the window outlives it.
struct TMeasuringHost {
    QMainWindow* Window = nullptr;
    THermesVnaClient* Cli = nullptr;
    TCalibrationData* Clb = nullptr;
    TVnaResults* Res = nullptr;
    TSweepFlow* Sweep = nullptr;
    const TUiServices* Ui = nullptr;
    // Runs a handler with the window's error handling, then refreshes its enabled states.
    std::function<void(const std::function<void()>&)> Guarded;
    std::function<void()> ShowStatus;
    std::function<void(const QString&)> ShowMessage;  // the error box
    // Runs the fill, which replaces the results, and shows them in every view.
    std::function<void(const std::function<TSweepView()>&)> ReplaceResults;
    // The results' curves changed in place: repaint the charts now.
    std::function<void()> Repaint;
    // What the status line says of a fixture being de-embedded; empty: none.
    std::function<QString()> FixtureNote;
};

class TMeasuringControls : public QObject {
public:
    // Makes the averaging; the controls are the window's to make.
    explicit TMeasuringControls(TMeasuringHost AHost);

    // Once the controls, the status line (AStatusLine) and the VNA menu exist: Run / Stop
    // beside Sweep, its progress bar on the status line, its menu item before Calibrate.
    void CreateLiveRun(QBoxLayout* AStatusLine);

    bool IsReflectionMode() const;
    void SetReflectionMode(bool AReflection);  // as the mode buttons do: applies at the next sweep
    // What the status line says about the calibration for the current mode; empty for nothing.
    QString CalibrationNote() const;
    // The plan of the next measurement: the calibration's (used exactly) unless another was
    // chosen. SetMeasurementPlan raises std::invalid_argument with the plan's message when it
    // cannot be swept; whether it lies inside the calibrated range is checked at the sweep.
    void SetMeasurementPlan(const TSweepPlan& APlan);
    TSweepPlan MeasurementPlan() const;
    // Why the measurement plan cannot be measured with the calibration; empty when it can.
    std::string MeasurementPlanError() const;
    // Starts the board on APlan, corrected with the calibration's own terms or interpolated
    // ones (AInterpolated), as Sweep, Run and remote control do; the caller has checked the plan.
    void StartMeasurementScan(const TSweepPlan& APlan, bool AInterpolated);
    // Connect's caption and latch, after the link's state.
    void ShowConnection(bool AStopped);
    // Enabled states and check marks of the measuring controls.
    void UpdateActions();

    // --- handlers (public so that tests can act as the user does) ---
    void SpeedButton1Click();  // Connect / Disconnect
    void WMAutoConnect();
    void CliConnectionChange();
    void SpeedButton2Click();  // Sweep
    void SpeedButton4Click();  // Calibrate
    // A measurement as Sweep starts it, for remote control: its checks are the caller's (the
    // plan's among them: MeasurementPlanError), and the progress dialog is shown without waiting
    // in it. The sweep ends as any other.
    void StartRemoteSweep();
    void CliBlock(const TIntComplexArray& AData);
    void CliScan(const TScanArray& AData);

    // --- the controls, named as in the layout ---
    QToolButton* SpeedButton1 = nullptr;  // Connect / Disconnect, latching
    QToolButton* SpeedButton2 = nullptr;  // Sweep
    QToolButton* SpeedButton4 = nullptr;  // Calibrate
    QRadioButton* ReflModeRadioButton = nullptr;
    QRadioButton* TransModeRadioButton = nullptr;
    QAction* ConnectMNU = nullptr;
    QAction* SweepMNU = nullptr;
    QAction* CalibrateMNU = nullptr;
    QAction* ReflectionModeMNU = nullptr;
    QAction* TransmissionModeMNU = nullptr;
    TPlanBar* PlanBar = nullptr;        // the measurement plan
    TPortExtBar* PortExtBar = nullptr;  // the port extension of reflection measurements
    // Dialogs, made after the window and reused.
    TProgressDialog* ProgressDialog = nullptr;
    TCalibrationDialog* CalibrationDialog = nullptr;
    TSweepAveraging* Averaging = nullptr;
    // Live measuring: the Run/Stop toggle beside Sweep (F5).
    TLiveRun* Live = nullptr;

private:
    TMeasuringHost FHost;
};

}  // namespace orvalis
