#pragma once
// THermesVnaClient: the link to a Hermes SDR board (OpenHPSDR protocol, first version) and the
// sweep engine on top of it. Everything runs on the thread that owns the object (the GUI
// thread): the socket's datagrams are handled one at a time in arrival order, the watchdog is
// a QTimer, and no locks are used. Event handlers run inside the datagram handler and may call
// back into the client (ScanProgress, AbortScan, GetBlock, Scan, Stop).
//
// Errors: a fault of the socket, or an error of the client's own handling of a datagram, puts
// the link into vsUdpError (discovery is retried by the watchdog). An exception thrown by one
// of the owner's own event handlers is not a link fault: the client is consistent before it
// calls a handler, the link stays up, and the exception ends the handling of that datagram.
// HandleDatagram lets it out unchanged; for datagrams from the socket it is raised again from a
// queued event of the client's own, so it reaches the application's error reporting
// (QCoreApplication::notify) with its own message without unwinding through Qt's socket code.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>
#include <functional>

#include "core/Beep.h"
#include "core/SndTypes0.h"

class QUdpSocket;
class QTimer;

namespace orvalis {

// Link states; the ordinals are used in comparisons and as indices of StateText.
enum THermesVnaState : int {
    vsStopped = 0,
    vsUdpError = 1,
    vsTimeout = 2,
    vsDiscoverySent = 3,
    vsStartSent = 4,
    vsRunning = 5
};

// Display text of each state, in state order.
inline constexpr const char* StateText[6] = {"Stopped",       "UDP Error",     "No response from VNA",
                                             "Connecting...", "Connecting...", "Connected"};

// Where outgoing datagrams go instead of the socket (tests and fuzzing).
using TSendProc = std::function<void(const QByteArray& AData, const QHostAddress& AAddress, quint16 APort)>;

// Moments of a block at which a test may hold the client up, as a busy desktop would.
enum class THoldMoment {
    BeforeCommand,  // a block is about to send its frequency command
    AfterCommand,   // the command has left
    InBlock         // a frame delivered its samples
};
// AScanIdx is the sweep point being measured (Idle outside a sweep).
using THoldProc = std::function<void(THoldMoment AMoment, std::int32_t AScanIdx)>;
// A steady clock in milliseconds; tests give their own.
using TClockProc = std::function<double()>;
// A sweep ended without a result, and why.
using TScanFailEvent = std::function<void(void* Sender, const QString& AMessage)>;

class THermesVnaClient : public QObject {
    Q_OBJECT

public:
    // Protocol constants.
    static constexpr quint16 BoardPort = 1024;
    static constexpr int WatchdogInterval = 3000;  // ms
    static constexpr int DiscoverySize = 63;
    static constexpr int StartStopSize = 64;
    static constexpr int FrameSize = 1032;
    static constexpr int SamplesPerSubFrame = 63;
    static constexpr int SamplesPerPacket = 126;
    static constexpr int DefaultBlockSize = 90;
    static constexpr std::int32_t SkipWithoutMarker = 1008;
    static constexpr std::int32_t SkipAfterMarker = 100;
    static constexpr std::int32_t Idle = 2147483647;
    // The board's pace: one data frame of 126 samples at 48 kHz.
    static constexpr double FramePeriodMs = 2.625;
    // A round trip beyond this cannot be told from a link that lost the board's data.
    static constexpr double MaxRoundTripMs = 1000.0;
    // How often the round trip is measured by an echo where the board sends no marker.
    static constexpr double EchoIntervalMs = 100.0;

    // Discovery goes to the limited broadcast address, port 1024, unless a target is given
    // (for example a board, or the simulator, at a unicast address).
    explicit THermesVnaClient(TBeepProc ABeep, QObject* AParent = nullptr);
    THermesVnaClient(TBeepProc ABeep, const QHostAddress& ADiscoveryAddress, quint16 ADiscoveryPort,
                     QObject* AParent = nullptr);
    ~THermesVnaClient() override;
    THermesVnaClient(const THermesVnaClient&) = delete;
    THermesVnaClient& operator=(const THermesVnaClient&) = delete;

    void SetDiscoveryTarget(const QHostAddress& AAddress, quint16 APort);
    QHostAddress DiscoveryAddress() const { return FDiscoveryAddress; }
    quint16 DiscoveryPort() const { return FDiscoveryPort; }

    // --- link ---
    THermesVnaState State() const { return FState; }
    void Start();
    void Stop();
    void SetFreq(std::int32_t AFreq);  // Hz
    void SetAtten(bool AEnable);

    // --- sweep engine ---
    // The sequence number of the last frame whose samples were used (for checks from outside).
    std::uint32_t LastFrameSequence() const { return FLastSeq; }
    std::int32_t BlockSize() const { return FBlockSize; }
    // At least 2; refused while a block or a sweep is in progress.
    void SetBlockSize(std::int32_t AValue);
    void GetBlock(std::int32_t AFreq);
    // Needs at least 2 points after clamping to one point per Hz; fewer raise an error before
    // anything is sent.
    void Scan(std::int32_t AFreqB, std::int32_t AFreqE, std::int32_t APoints);
    // A sweep over any list of frequencies (Hz), in the list's order: a logarithmic plan, or
    // one point again. Raises std::invalid_argument for an empty list.
    void ScanFrequencies(const std::vector<std::int32_t>& AFreqs);
    float ScanProgress() const;  // 0..1; an arithmetic error before the first Scan
    std::int32_t ScanPointCount() const { return std::int32_t(FScanArray.size()); }  // of the last Scan
    void AbortScan();
    // The sweep under way (or the last one): its planned points, of which the first
    // PointsDone() are measured.
    const TScanArray& ScanData() const { return FScanArray; }
    std::size_t PointsDone() const;
    const TSingleArray& Window() const { return FWindow; }

    // --- events (run on the owner's thread, inside the datagram handler or the watchdog) ---
    TNotifyEvent OnConnectionChange;
    TDataEvent OnPacket;
    TDataEvent OnBlock;
    TScanEvent OnScan;
    // The sweep under way was ended because its points could not be trusted (a network whose
    // delay cannot be bounded); the message says why. The link stays up.
    TScanFailEvent OnScanFailed;

    // --- board data and warning flags, read and cleared by the owner ---
    QString HermesMac;
    QString HermesIp;
    QString HermesVersion;
    bool Clipping = false;
    bool MissedPackets = false;
    // Datagrams from the board's address that were not used, counted since creation:
    // not a data frame (header, length); a frame whose sequence number is not newer than the
    // last one used (duplicate, resent or reordered); a frame that was already received when a
    // frequency command left, or was made before the board had the command (told by its
    // sequence number, the board's pace and the round trip), so it was measured at the
    // frequency before.
    std::uint64_t MalformedFrames = 0;
    std::uint64_t OldFrames = 0;
    std::uint64_t StaleFrames = 0;
    // Frames numbered ahead of the stream that the next frame did not confirm (forged, or
    // left over from a stream before): held back until then, they never reach a point.
    std::uint64_t SuspectFrames = 0;

    // --- round trip to the board, measured by the discovery echo and each command's marker ---
    // The typical round trip of the recent measurements in ms, -1 before the first.
    double RoundTripMs() const;
    // What the settle wait allows for: the largest recent round trip and a margin.
    double RoundTripBoundMs() const;
    // Socket notifications that found nothing to read (another path had read it), and times
    // the watchdog found datagrams waiting that no notification had announced.
    std::uint64_t EmptyNotifications = 0;
    std::uint64_t DeafSocketReads = 0;

    // --- handlers, public so tests and the fuzzer can drive the client without a network ---
    // One received datagram, as the socket delivers it.
    void HandleDatagram(const QByteArray& AData, const QHostAddress& ASender, quint16 ASenderPort);
    void TimerTick();     // the watchdog's tick
    void UdpException();  // a socket fault
    // Outgoing datagrams go to AProc instead of the socket while it is set.
    void SetSendProc(TSendProc AProc) { FSendProc = std::move(AProc); }
    // The watchdog interval; only tests shorten it.
    void SetWatchdogInterval(int AMilliseconds);
    bool WatchdogActive() const;
    // The local port of the socket, 0 before the first send.
    quint16 LocalPort() const;
    // Called at the moments of THoldMoment while set; only tests set it.
    void SetHoldProc(THoldProc AProc) { FHoldProc = std::move(AProc); }
    // The clock that times datagrams; only tests set it.
    void SetClockProc(TClockProc AProc) { FClock = std::move(AProc); }

private:
    void ReadPendingDatagrams();
    void UdpRead(const QByteArray& AData, const QHostAddress& ASender, quint16 ASenderPort);
    void HandleDiscoveryReply(const QByteArray& AData, const QHostAddress& ASender, quint16 ASenderPort);
    bool AcceptFrame(const QByteArray& AData);
    // A data frame of the board, in arrival order: used now, held until the next frame shows
    // whether its jump in numbering is real, or refused. AUse: handle it for samples.
    void TakeFrame(const QByteArray& AData, bool AUse);
    void UseFrame(const QByteArray& AData, double AArrival, bool AUse);
    bool IsEchoReply(const QByteArray& AData) const;
    void AddRoundTrip(double AMs);
    void SendEcho();
    void FailScan(const QString& AMessage);
    double Now() const;
    void DropQueuedFrames();
    void Hold(THoldMoment AMoment);
    void ProcessDataPacket(const QByteArray& AData, double AArrival);
    void AddSamples(const TIntComplexArray& AData);
    void ProcessBlock();
    bool FromBoard(const QHostAddress& ASender, quint16 ASenderPort);
    void SendCommandFrame(quint8 AC0, quint8 AC1, quint8 AC2, quint8 AC3, quint8 AC4);
    void SendStartStop(bool AStart);
    void SendToBoard(const QByteArray& AData);
    void Send(const QByteArray& AData, const QHostAddress& AAddress, quint16 APort);
    void RestartWatchdog();
    void FireConnectionChange();
    template <class TEvent, class... TArgs>
    void Fire(const TEvent& AEvent, const TArgs&... AArgs);

    QUdpSocket* FUdp = nullptr;
    THermesVnaState FState = vsStopped;
    std::uint32_t FPacketCnt = 0;
    TIntComplexArray FBlock;
    std::int32_t FBlockSize = 0;
    std::int32_t FCurrentPos = Idle;
    TSingleArray FWindow;
    std::int32_t FScanIdx = Idle;
    TScanArray FScanArray;
    std::uint64_t FWatchdogRestarts = 0;  // tells whether reading restarted the watchdog
    QTimer* FTimer = nullptr;

    TBeepProc FBeep;
    TSendProc FSendProc;
    QHostAddress FDiscoveryAddress;
    quint16 FDiscoveryPort = BoardPort;
    QHostAddress FBoardAddress;  // parsed from HermesIp, re-parsed when the owner changes it
    QString FBoardAddressText;
    quint16 FBoardPort = BoardPort;
    TIntComplexArray FPacket;  // the current packet's samples, reused
    QByteArray FReceiveBuffer;
    QByteArray FDropBuffer;      // for DropQueuedFrames, which may run inside the reading of FReceiveBuffer
    std::uint32_t FLastSeq = 0;  // sequence number of the last frame used, valid when FHaveSeq
    bool FHaveSeq = false;
    THoldProc FHoldProc;
    TClockProc FClock;
    double FLastArrival = 0;  // of the frame FLastSeq
    // A frame numbered more than one ahead, waiting for the next to confirm it.
    QByteArray FPending;
    double FPendingArrival = 0;
    bool FHavePending = false;
    // Round trips (ms), the latest RoundTripSamples of them.
    static constexpr int RoundTripSamples = 16;
    double FRoundTrips[RoundTripSamples] = {};
    int FRoundTripCount = 0;
    int FRoundTripNext = 0;
    // How much later than the board's pace each recent frame came after the one before: the
    // spread of the path's delay towards us, which echoes sample only now and then.
    static constexpr int LateSamples = 64;
    double FLate[LateSamples] = {};
    int FLateNext = 0;
    double FDiscoverySentAt = -1;
    double FEchoSentAt = -1;  // an echo under way, -1 for none
    double FLastEchoAt = -1;
    bool FMarkerSeen = false;  // the board marks its frequency changes
    // The block under way: when its command left, the first frame surely made after the board
    // had it, whether its marker came, and from which frame on a missing marker is given up.
    double FCommandAt = 0;
    std::uint32_t FFirstSeq = 0;
    std::uint32_t FMarkerDeadline = 0;
    bool FBlockMarker = false;
    bool FClassify = false;
};

// Frame builders and the sample decoder, shared by the client and its tests.
namespace hermes {
QByteArray DiscoveryRequest();
QByteArray StartStopDatagram(bool AStart);
QByteArray CommandFrame(quint8 AC0, quint8 AC1, quint8 AC2, quint8 AC3, quint8 AC4);
// The 8-byte sample slot at AOffset: the first 24-bit value is Im, the second Re.
TIntComplex DecodeSample(const char* ASlot);
// Blackman-Harris weights normalised to a sum of 1.
TSingleArray MakeWindow(std::int32_t ASize);
// The windowed mean of a block of raw samples (fractions of full scale) and, as its Variance,
// the variance of that mean (E|dV|^2) estimated from the samples' scatter.
TScanPoint ReduceBlock(const TIntComplexArray& ABlock, const TSingleArray& AWindow);
}  // namespace hermes

}  // namespace orvalis
