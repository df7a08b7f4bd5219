#pragma once
// The board as the command-line tool uses it: connect, sweep, disconnect, each run to its end
// on a local event loop driven by the client's own events and its watchdog.
#include <QHostAddress>
#include <QString>
#include <QTextStream>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "core/SndTypes0.h"

namespace orvalis {
class THermesVnaClient;
}

namespace orvalis::cli {

// A board address "ADDRESS[:PORT]" (IPv4 or a host name; port 1024 when not given).
struct TBoardAddress {
    QHostAddress Address;
    quint16 Port = 1024;
    QString Text() const;
};
// Raises std::invalid_argument with a message naming the text.
TBoardAddress ParseBoardAddress(const QString& AText);

// A sweep plan as the calibration and the client take it.
struct TSweepPlan {
    std::int32_t FreqB = 100000;    // Hz
    std::int32_t FreqE = 60000000;  // Hz
    std::int32_t Points = 600;
    bool Atten = false;
    bool Log = false;  // logarithmic spacing
    bool operator==(const TSweepPlan&) const = default;
};
// An empty text when the plan can be swept, else why not. Every plan, typed or read from a
// calibration file, is held to the range the board measures and the calibration dialog offers
// (PlanError in calibration/Calibr.h).
QString CheckPlan(const TSweepPlan& APlan);

// The board did not answer, or stopped answering; the message is the link state's text.
class ENoBoardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user interrupted the run (Ctrl+C); the stream has been stopped.
class EInterrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Asks a running connect or sweep to stop the board and give up. Async-signal-safe: a signal
// handler may call it. Cleared with ClearInterrupt.
void RequestInterrupt();
void ClearInterrupt();
bool InterruptRequested();
// For SIGINT, SIGTERM and SIGHUP: while a board session is open, the first signal interrupts it (the
// stream is stopped before the program ends); otherwise, or at the second signal, the program
// ends at once as the signal's default does.
void HandleInterruptSignal(int ASignal);
// While one exists, the first signal only requests the interrupt (as during a board session):
// for a command that ends cleanly by itself once it sees the request.
class TInterruptScope {
public:
    TInterruptScope();
    ~TInterruptScope();
    TInterruptScope(const TInterruptScope&) = delete;
    TInterruptScope& operator=(const TInterruptScope&) = delete;
};

// What a sweep saw besides its points.
struct TSweepReport {
    bool Clipping = false;       // the ADC overloaded during some block
    bool MissedPackets = false;  // data packets were lost during some block
    double RoundTripMs = -1;     // the round trip to the board at the sweep's end, -1 unknown
};

class TBoardSession {
public:
    // AWatchdogInterval 0 keeps the client's own interval. When AProgress is set, a progress
    // bar is drawn on it while a sweep runs.
    TBoardSession(const TBoardAddress& ABoard, int AWatchdogInterval, QTextStream* AProgress);
    ~TBoardSession();  // stops the stream if it runs
    TBoardSession(const TBoardSession&) = delete;
    TBoardSession& operator=(const TBoardSession&) = delete;

    // Discovers the board and waits for its stream. Raises ENoBoardError when the watchdog
    // gives up or the socket fails.
    void Connect();
    // One sweep with APlan (std::invalid_argument, before anything is sent, when CheckPlan
    // refuses it).
    // Raises ENoBoardError when the link fails during the sweep.
    TScanArray Sweep(const TSweepPlan& APlan, TSweepReport* AReport = nullptr);
    // ACount sweeps with APlan (1 to 16), averaged point by point; one progress bar counts
    // all of them, and the report collects what any of them saw.
    TScanArray SweepAveraged(const TSweepPlan& APlan, int ACount, TSweepReport* AReport = nullptr);
    void Disconnect();
    // While set, an interrupt lets a sweep under way complete (Connect still gives up at once);
    // the caller looks at InterruptRequested afterwards.
    void SetFinishSweepOnInterrupt(bool AFinish) { FFinishSweep = AFinish; }

    const THermesVnaClient& Client() const { return *FBoardClient; }

private:
    void Fail();
    void CheckInterrupt();
    void ShowProgress(float AFraction, bool ADone);

    TBoardAddress FBoard;
    struct TActive {
        TActive();
        ~TActive();
    } FActive;  // marks the session open for the signal handler
    std::unique_ptr<THermesVnaClient> FBoardClient;
    QTextStream* FProgress = nullptr;
    int FShownPercent = -1;
    int FRound = 0;   // the sweep of an averaged run being made
    int FRounds = 1;  // the number of sweeps the progress bar counts
    bool FFinishSweep = false;
};

}  // namespace orvalis::cli
