#pragma once
// Live measuring in the window: Run repeats the measurement sweep until Stop (the Run/Stop
// toggle beside Sweep, F5). Each complete sweep is corrected, fitted and shown through the
// window's usual path, so the markers, the analysis read-out, the time domain and the
// difference follow it; the next sweep is commanded before that work, so it never waits for the
// fit or the repaint. While a sweep runs, a progress bar in the status line counts its points
// and the trace grows on the chart over the sweep before. Averaging is a moving average over the
// last N sweeps. Stop, a lost board or a failed correction ends the run and keeps the last
// complete sweep. The mode is the one of the start; a change applies at the next Run.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "calibration/SweepPlan.h"
#include "core/SndTypes0.h"
#include "vna/LiveSweep.h"

class QAction;
class QProgressBar;
class QToolButton;
class QWidget;

namespace orvalis {

class THermesVnaClient;
class TCalibrationData;
class TVnaResults;

struct TLiveRunEnv {
    THermesVnaClient& Cli;
    TCalibrationData& Clb;
    TVnaResults& Res;
    std::function<bool()> IsReflection;
    std::function<int()> AverageCount;
    std::function<void(const QString&)> Message;  // an error box
    // The window's measurement plan, and why it cannot be measured with the calibration (empty
    // when it can). A run keeps the plan it started with.
    std::function<TSweepPlan()> Plan;
    std::function<std::string()> PlanError;
    // A complete (averaged) sweep into the results and every view; AInterpolated: the plan is
    // not the calibration's own.
    std::function<void(const TScanArray& AData, bool AReflection, bool AInterpolated)> ShowSweep;
    // The results' curves changed in place: repaint the charts.
    std::function<void()> Repaint;
    // What follows the correction of a reflection sweep (port extension, fixture), so the growing
    // trace is the same kind of data as the complete sweep under it; empty: nothing.
    std::function<TScanArray(const TScanArray&)> ReflectionSteps;
};

class TLiveRun : public QObject {
public:
    TLiveRun(QWidget* AParent, TLiveRunEnv AEnv);

    QToolButton* RunButton = nullptr;  // "Run", checked while running
    QAction* RunMNU = nullptr;         // "Run / Stop", F5
    QProgressBar* Progress = nullptr;  // for the status line; hidden when not running

    bool Running() const { return FRunning; }
    // Counts the runs started: a sweep tells which run it belongs to.
    int Runs() const { return FRuns; }
    // What the button and F5 do (the owner connects them, with its error handling).
    void Toggle();
    void Start();
    void Stop();

    // The window's client handlers hand on here first; true when the run took the event.
    bool TakeBlock();
    bool TakeScan(const TScanArray& ASweep);
    void LinkChanged();

    // Redraws of the growing trace are at least this far apart (ms), more for a long sweep.
    static constexpr int GrowInterval = 100;

private:
    void ShowGrowing();
    void RestoreLastComplete();
    void UpdateControls();

    TLiveRunEnv FEnv;
    bool FRunning = false;
    int FRuns = 0;
    bool FReflection = true;
    // The plan of the run, fixed at Run; FInterpolated: it is not the calibration's own.
    TSweepPlan FPlan;
    bool FInterpolated = false;
    void Scan();
    TMovingSweepAverage FAverage;
    TScanArray FShownRaw;        // the (averaged) raw sweep shown last, under the growing trace
    TScanArray FShownCorrected;  // its corrected points, put back when the run stops mid-sweep
    bool FGrown = false;         // the results hold a growing trace
    QElapsedTimer FLastGrow;
    qint64 FGrowWait = GrowInterval;
    bool FGrowPending = false;
};

}  // namespace orvalis
