#pragma once
// The instrument without a window: the board link (a board on the network, or the built-in
// simulator on the loopback interface), the calibration, the plan, averaging, single sweeps and
// continuous runs, the correction through TSweepFlow, the results with their fit, the markers
// and the texts that describe them. Every sweep runs asynchronously on the event loop: a start
// returns at once and the signals tell how it goes. Remote control drives it headless; the
// window keeps its own path for now.
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "calibration/SweepPlan.h"
#include "core/SndTypes0.h"
#include "instrument/SweepFlow.h"
#include "sim/Devices.h"
#include "vna/SweepAverage.h"

namespace orvalis {

class TBoardSimulator;
class TCalibrationData;
class THermesVnaClient;
class TVnaResults;

// Why the session refused a request; the message says it in words.
enum class TSessionFault {
    Busy,           // a sweep is running
    NotConnected,   // the board's stream does not run
    NotCalibrated,  // the mode's standards are missing
    PlanConflict,   // the plan cannot be measured with the calibration
    OutOfRange,     // a setting outside its range
    NoData,         // no measurement, or a marker not placed
    File,           // a file could not be read
};

class ESessionError : public std::runtime_error {
public:
    ESessionError(TSessionFault AFault, const std::string& AMessage) : std::runtime_error(AMessage), Fault(AFault) {}
    TSessionFault Fault;
};

class TMeasuringSession : public QObject {
    Q_OBJECT

public:
    static constexpr int MarkerCount = 6;

    explicit TMeasuringSession(QObject* AParent = nullptr);
    ~TMeasuringSession() override;  // stops the stream and the simulator

    // --- the link ---
    // The board's discovery goes to AAddress:APort (a broadcast finds any board).
    void UseBoard(const QHostAddress& AAddress, quint16 APort);
    // Starts the built-in simulated board on 127.0.0.1 at a port the system chooses and points
    // the link at it; an open is connected. Returns the port.
    quint16 UseSimulator();
    TBoardSimulator* Simulator() const { return FSim.get(); }
    // The client's link: Connect returns at once, StateChanged follows; after a link that gave
    // up it starts over.
    void Connect();
    void Disconnect();
    // How long the link waits for the board before it gives up (ms).
    void SetWatchdogInterval(int AMilliseconds);
    bool Connected() const;
    // The link's state as the window's status line says it ("Connected", "Stopped", ...).
    std::string StatusText() const;
    // The board's MAC with colons, "simulator", or empty before a board answered.
    std::string Serial() const;
    const THermesVnaClient& Client() const { return *FCli; }

    // --- calibration and plan ---
    const TCalibrationData& Calibration() const { return *FClb; }
    // Raises ESessionError (File) with the file's message; the set is unchanged then. The plan
    // follows the new calibration.
    void LoadCalibration(const std::string& AFileName);
    // The plan measured next: the one set, else the calibration's.
    TSweepPlan Plan() const;
    // Raises ESessionError (OutOfRange) for a plan that cannot be swept at all; whether the
    // calibration covers it is checked when a sweep starts.
    void SetPlan(const TSweepPlan& APlan);
    void FollowCalibration();
    bool FollowsCalibration() const { return !FPlan; }

    // --- settings ---
    bool Reflection() const { return FReflection; }
    void SetReflection(bool AReflection) { FReflection = AReflection; }
    int AverageCount() const { return FAverageCount; }
    // 1 to 16, else ESessionError (OutOfRange); refused while a sweep runs.
    void SetAverageCount(int ACount);

    // --- sweeps ---
    // One measurement sweep (averaged as set). Raises ESessionError when it cannot start.
    void StartSweep();
    // One sweep of a calibration standard on the calibration's plan (or APlan): with the
    // simulator, the standard is connected for it and the device before put back afterwards.
    void StartStandard(TCalStandard AStandard, std::optional<TSweepPlan> APlan = std::nullopt);
    // Measures open, short, load and thru on the simulator: a demo calibration (runs
    // asynchronously, one sweep after the other; SweepFinished after each).
    void CalibrateOnSimulator(const TSweepPlan& APlan);
    bool Busy() const { return FBusy; }
    // Cancels the running sweep and ends a continuous run; the results stay as they were.
    void Abort();
    // A new sweep as soon as one ends, until off, an abort or a failed sweep.
    void SetContinuous(bool AOn);
    bool Continuous() const { return FContinuous; }

    // --- results ---
    const TVnaResults& Results() const { return *FRes; }
    bool HasMeasurement() const;
    // The corrected data: reflection coefficients or transmission ratios.
    TScanArray CorrectedData() const;
    // 0: automatic (the lowest order that reaches the noise), again after every sweep.
    int FitOrder() const;
    void SetFitOrder(int AOrder);
    bool NoiseWeighted() const;
    void SetNoiseWeighted(bool AOn);
    // Markers 1 to MarkerCount.
    void SetMarker(int ANumber, double AFreq);
    std::optional<double> MarkerFreq(int ANumber) const;
    // The corrected value at the marker, interpolated in magnitude and angle as the marker
    // panel reads it, as re, im.
    std::pair<double, double> MarkerValue(int ANumber) const;
    std::string FitText() const;
    std::string AnalysisText() const;

signals:
    // The link changed state.
    void StateChanged();
    // The running sweep's progress, 0 to 1 over every sweep of the average.
    void Progress(double AFraction);
    // A sweep has ended: AOk with its data in the results (or the calibration), else failed or aborted.
    void SweepFinished(bool AOk);
    // A failure after the request that caused it had returned (a lost link, a failed correction).
    void Error(const QString& AMessage);

private:
    struct TSweepJob {
        TSweepPlan Plan;
        bool Interpolated = false;
        bool Standard = false;
    };
    void Begin(const TSweepJob& AJob);
    void Scan();
    void TakeScan(const TScanArray& ASweep);
    void TakeBlock();
    void LinkChanged();
    void EndSweep(bool AOk, const QString& AError);
    // EndSweep(false) from the event loop, for the sweep under way now only.
    void EndSweepLater(const QString& AError);
    void Refit();
    void CheckMarker(int ANumber) const;
    void NextStandard();

    std::unique_ptr<TBoardSimulator> FSim;
    THermesVnaClient* FCli = nullptr;
    std::unique_ptr<TCalibrationData> FClb;
    std::unique_ptr<TVnaResults> FRes;
    std::unique_ptr<TSweepFlow> FFlow;
    std::optional<TSweepPlan> FPlan;
    bool FReflection = true;
    int FAverageCount = 1;
    TSweepAverager FAverager;
    TSweepJob FJob;
    bool FBusy = false;
    std::uint64_t FSweepId = 0;  // counts the sweeps begun
    bool FContinuous = false;
    bool FAutoOrder = false;
    std::array<std::optional<double>, MarkerCount> FMarkers;
    // The demo calibration's standards still to measure, and the device to put back.
    std::vector<TCalStandard> FStandardsToDo;
    std::optional<TSweepPlan> FStandardsPlan;
    std::optional<TSimDevice> FChosenDevice;
};

}  // namespace orvalis
