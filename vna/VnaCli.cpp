#include "vna/VnaCli.h"

#include <QTimer>
#include <QUdpSocket>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include "core/Arith.h"
#include "core/ComplMath.h"

namespace orvalis {

namespace {

// Thrown around an exception of one of the owner's event handlers, so the datagram handler can
// tell it from a fault of its own and hand it on unchanged.
struct EOwnerHandlerError {
    std::exception_ptr Error;
};

constexpr quint8 kSync = 0x7F;
constexpr double kFullScale = 2147483648.0;
constexpr int kSubFrame2 = 512;  // offset of sub-frame 2 from sub-frame 1
constexpr qsizetype kReceiveBufferSize = 8192;

std::uint32_t ReadBE32(const char* AData)
{
    const auto* p = reinterpret_cast<const unsigned char*>(AData);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

quint8 Byte(const QByteArray& AData, int AOffset)
{
    return static_cast<quint8>(AData[AOffset]);
}

// Extended-precision quotient with the fault rules of CheckedDiv.
long double CheckedDivL(long double A, long double B)
{
    if (B == 0.0L)
        RaiseMathError(A == 0.0L ? TMathFault::mfInvalidOp : TMathFault::mfZeroDivide);
    return A / B;
}

// Nearest integer, halves to even, straight from extended precision (no double rounding).
std::int32_t RndL(long double AValue)
{
    if (!(AValue >= -2147483648.0L && AValue < 2147483648.0L))
        RaiseMathError(std::isnan(AValue) ? TMathFault::mfInvalidOp : TMathFault::mfOverflow);
    // rintl rounds as nearbyintl in the default mode, without saving the FPU state each time
    // (a 100000-point plan took 30 ms that way, delaying the first command of the sweep).
    const long double r = std::rintl(AValue);
    if (r >= 2147483648.0L)
        RaiseMathError(TMathFault::mfOverflow);
    return static_cast<std::int32_t>(r);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Frames and reduction

namespace hermes {

QByteArray DiscoveryRequest()
{
    QByteArray d(THermesVnaClient::DiscoverySize, '\0');
    d[0] = char(0xEF);
    d[1] = char(0xFE);
    d[2] = char(0x02);
    return d;
}

QByteArray StartStopDatagram(bool AStart)
{
    QByteArray d(THermesVnaClient::StartStopSize, '\0');
    d[0] = char(0xEF);
    d[1] = char(0xFE);
    d[2] = char(0x04);
    d[3] = char(AStart ? 0x01 : 0x00);
    return d;
}

QByteArray CommandFrame(quint8 AC0, quint8 AC1, quint8 AC2, quint8 AC3, quint8 AC4)
{
    QByteArray d(THermesVnaClient::FrameSize, '\0');
    d[0] = char(0xEF);
    d[1] = char(0xFE);
    d[2] = char(0x01);
    d[3] = char(0x02);
    // Both sub-frames carry the same control bytes.
    for (int base : {8, 8 + kSubFrame2}) {
        d[base] = d[base + 1] = d[base + 2] = char(kSync);
        d[base + 3] = char(AC0);
        d[base + 4] = char(AC1);
        d[base + 5] = char(AC2);
        d[base + 6] = char(AC3);
        d[base + 7] = char(AC4);
    }
    return d;
}

TIntComplex DecodeSample(const char* ASlot)
{
    const auto* b = reinterpret_cast<const unsigned char*>(ASlot);
    TIntComplex s;
    s.Im = static_cast<std::int32_t>((std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                                     (std::uint32_t(b[2]) << 8));
    s.Re = static_cast<std::int32_t>((std::uint32_t(b[3]) << 24) | (std::uint32_t(b[4]) << 16) |
                                     (std::uint32_t(b[5]) << 8));
    return s;
}

TSingleArray MakeWindow(std::int32_t ASize)
{
    TSingleArray w(static_cast<std::size_t>(ASize));
    const long double pi = 3.141592653589793238462643383279502884L;
    for (std::int32_t i = 0; i < ASize; ++i) {
        const float x = ToSingle(static_cast<double>(i) / ASize);
        const long double lx = x;
        const long double v = 0.35875L - 0.48829L * std::cos(2 * pi * lx) + 0.14128L * std::cos(4 * pi * lx) -
                              0.01168L * std::cos(6 * pi * lx);
        w[static_cast<std::size_t>(i)] = ToSingle(static_cast<double>(v));
    }
    float s = 0.0f;
    for (float x : w)
        s = ToSingle(double(s) + x);
    for (float& x : w)
        x = DivS(x, s);
    return w;
}

TScanPoint ReduceBlock(const TIntComplexArray& ABlock, const TSingleArray& AWindow)
{
    const std::size_t n = ABlock.size();
    if (n < 2 || AWindow.size() != n)
        throw std::invalid_argument("Block and window sizes do not match");
    TComplexArray z(n);
    for (std::size_t i = 0; i < n; ++i)
        z[i] = CDiv(CMake(static_cast<float>(ABlock[i].Re), static_cast<float>(ABlock[i].Im)), float(kFullScale));
    TComplex v;
    for (std::size_t i = 0; i < n; ++i)
        v = CAdd(v, CMul(z[i], AWindow[i]));
    double a = 0.0, w2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        a += CAbsSqr(CSub(z[i], v));
        w2 += double(AWindow[i]) * AWindow[i];
    }
    // The variance of the windowed mean, which is what the point's value is: the samples'
    // variance times sum(w^2) (about 2/N for this window, not 4/N), estimated without bias
    // for white noise: E sum|z_i - v|^2 = s^2 (N - 2 + N sum(w^2)) for weights summing to 1.
    TScanPoint p;
    p.Value = v;
    p.Variance = ToSingle(CheckedDiv(a * w2, double(n) - 2.0 + double(n) * w2));
    return p;
}

}  // namespace hermes

// ---------------------------------------------------------------------------------------------
// Life

THermesVnaClient::THermesVnaClient(TBeepProc ABeep, QObject* AParent)
    : THermesVnaClient(std::move(ABeep), QHostAddress(QHostAddress::Broadcast), BoardPort, AParent)
{
}

THermesVnaClient::THermesVnaClient(TBeepProc ABeep, const QHostAddress& ADiscoveryAddress, quint16 ADiscoveryPort,
                                   QObject* AParent)
    : QObject(AParent), FBeep(std::move(ABeep)), FDiscoveryAddress(ADiscoveryAddress), FDiscoveryPort(ADiscoveryPort)
{
    FUdp = new QUdpSocket(this);
    // Datagrams are drained one at a time; faults arrive queued, never inside another handler.
    connect(FUdp, &QUdpSocket::readyRead, this, &THermesVnaClient::ReadPendingDatagrams);
    connect(
        FUdp, &QUdpSocket::errorOccurred, this,
        [this](QAbstractSocket::SocketError AError) {
            // A read tried on an empty socket: nothing is wrong with the link.
            if (AError != QAbstractSocket::TemporaryError)
                UdpException();
        },
        Qt::QueuedConnection);
    FTimer = new QTimer(this);
    // A coarse timer may fire up to 5 % early, reporting a board as lost after 2.85 s.
    FTimer->setTimerType(Qt::PreciseTimer);
    FTimer->setInterval(WatchdogInterval);
    connect(FTimer, &QTimer::timeout, this, &THermesVnaClient::TimerTick);
    FPacket.resize(SamplesPerPacket);
    SetBlockSize(DefaultBlockSize);
    Stop();
}

THermesVnaClient::~THermesVnaClient()
{
    // Nothing is sent to the board; the children (timer, socket) go with the object.
    FTimer->stop();
    FUdp->disconnect(this);
    FUdp->close();
}

void THermesVnaClient::SetDiscoveryTarget(const QHostAddress& AAddress, quint16 APort)
{
    FDiscoveryAddress = AAddress;
    FDiscoveryPort = APort;
}

void THermesVnaClient::SetWatchdogInterval(int AMilliseconds)
{
    FTimer->setInterval(AMilliseconds);
}

bool THermesVnaClient::WatchdogActive() const
{
    return FTimer->isActive();
}

quint16 THermesVnaClient::LocalPort() const
{
    return FUdp->localPort();
}

// ---------------------------------------------------------------------------------------------
// Events

template <class TEvent, class... TArgs>
void THermesVnaClient::Fire(const TEvent& AEvent, const TArgs&... AArgs)
{
    if (!AEvent)
        return;
    try {
        AEvent(this, AArgs...);
    } catch (const EOwnerHandlerError&) {
        throw;
    } catch (...) {
        throw EOwnerHandlerError{std::current_exception()};
    }
}

void THermesVnaClient::FireConnectionChange()
{
    Fire(OnConnectionChange);
}

// ---------------------------------------------------------------------------------------------
// Sending

void THermesVnaClient::Send(const QByteArray& AData, const QHostAddress& AAddress, quint16 APort)
{
    if (FSendProc) {
        FSendProc(AData, AAddress, APort);
        return;
    }
    // The socket opens on the first send: an OS-chosen port on all IPv4 interfaces. A failure
    // is reported through errorOccurred, which reaches UdpException queued.
    if (FUdp->state() == QAbstractSocket::UnconnectedState) {
        if (!FUdp->bind(QHostAddress::AnyIPv4, 0))
            return;
        // Room for bursts while the GUI thread is busy; the OS caps it at its own maximum.
        FUdp->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(4 * 1024 * 1024));
    }
    FUdp->writeDatagram(AData, AAddress, APort);
}

void THermesVnaClient::SendToBoard(const QByteArray& AData)
{
    if (HermesIp != FBoardAddressText) {
        FBoardAddressText = HermesIp;
        FBoardAddress = QHostAddress(HermesIp);
    }
    Send(AData, FBoardAddress, FBoardPort);
}

void THermesVnaClient::SendCommandFrame(quint8 AC0, quint8 AC1, quint8 AC2, quint8 AC3, quint8 AC4)
{
    SendToBoard(hermes::CommandFrame(AC0, AC1, AC2, AC3, AC4));
}

void THermesVnaClient::SendStartStop(bool AStart)
{
    SendToBoard(hermes::StartStopDatagram(AStart));
}

void THermesVnaClient::RestartWatchdog()
{
    ++FWatchdogRestarts;
    FTimer->stop();
    FTimer->start();
}

// ---------------------------------------------------------------------------------------------
// Link commands

double THermesVnaClient::Now() const
{
    if (FClock)
        return FClock();
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void THermesVnaClient::Start()
{
    FDiscoverySentAt = Now();
    Send(hermes::DiscoveryRequest(), FDiscoveryAddress, FDiscoveryPort);
    Clipping = false;
    MissedPackets = false;
    // FPacketCnt is kept: it is set to 0 only at creation and at the start of every block,
    // so the first packet of a new connection is compared with the last of the old.
    RestartWatchdog();
    FState = vsDiscoverySent;
}

void THermesVnaClient::Stop()
{
    FTimer->stop();
    if (FState == vsRunning)
        SendStartStop(false);
    Clipping = false;
    MissedPackets = false;
    FCurrentPos = Idle;
    FScanIdx = Idle;
    FState = vsStopped;
}

void THermesVnaClient::SetFreq(std::int32_t AFreq)
{
    if (FState != vsRunning) {
        Beep(FBeep);
        return;
    }
    const auto f = static_cast<std::uint32_t>(AFreq);
    SendCommandFrame(0x02, quint8(f >> 24), quint8(f >> 16), quint8(f >> 8), quint8(f));
}

void THermesVnaClient::SetAtten(bool AEnable)
{
    if (FState != vsRunning) {
        Beep(FBeep);
        return;
    }
    SendCommandFrame(0x00, 0x00, 0x00, AEnable ? 0x00 : 0x04, 0x00);
}

// ---------------------------------------------------------------------------------------------
// Sweep commands

void THermesVnaClient::SetBlockSize(std::int32_t AValue)
{
    if (AValue < 2)
        throw std::invalid_argument("Block size must be at least 2 samples, not " + std::to_string(AValue));
    const bool sweeping = FScanIdx >= 0 && static_cast<std::size_t>(FScanIdx) < FScanArray.size();
    if (FCurrentPos < FBlockSize || sweeping)
        throw std::logic_error("The block size cannot change while a block or a sweep is in progress");
    FWindow = hermes::MakeWindow(AValue);
    FBlockSize = AValue;
    // No block is in progress; a finished one must not come back to life under a larger size.
    FCurrentPos = Idle;
}

void THermesVnaClient::GetBlock(std::int32_t AFreq)
{
    if (FState != vsRunning) {
        Beep(FBeep);
        return;
    }
    const double bound = RoundTripBoundMs();
    if (bound > MaxRoundTripMs) {
        // One slow answer may be this thread's own stall (a busy start of the program); the
        // path is refused when the two latest measurements agree.
        const double newest = FRoundTrips[(FRoundTripNext + RoundTripSamples - 1) % RoundTripSamples];
        const double before = FRoundTrips[(FRoundTripNext + RoundTripSamples - 2) % RoundTripSamples];
        if (FRoundTripCount >= 2 && std::min(newest, before) > MaxRoundTripMs) {
            FailScan(QString("The network delays the board's data by %1 ms (round trip); a measurement needs less "
                             "than %2 ms. Connect the board by a shorter or less busy path.")
                         .arg(std::lround(std::min(newest, before)))
                         .arg(std::lround(MaxRoundTripMs)));
            return;
        }
    }
    FBlock.resize(static_cast<std::size_t>(FBlockSize));
    FCurrentPos = -SkipWithoutMarker;
    Clipping = false;
    MissedPackets = false;
    FPacketCnt = 0;
    FClassify = false;
    Hold(THoldMoment::BeforeCommand);
    // Without markers only echoes time the path; an echo lost on the way is sent again. A
    // round trip too long to measure with is measured again at once.
    if (bound > MaxRoundTripMs && FEchoSentAt < 0) {
        SendEcho();
    } else if (!FMarkerSeen) {
        const double now = Now();
        if ((FEchoSentAt < 0 && now - FLastEchoAt >= EchoIntervalMs) ||
            (FEchoSentAt >= 0 && now - FEchoSentAt > MaxRoundTripMs))
            SendEcho();
    }
    FCommandAt = Now();
    SetFreq(AFreq);
    // Whatever waits in the socket now was measured before the board got the command: counted
    // towards the wait, a stall of this thread would put samples of the old frequency into the
    // block.
    DropQueuedFrames();
    // Frames still on the way were made before the board had the command too: the board made
    // one per frame period since the last frame here left it, and goes on until the command
    // arrives. Both legs together are at most the round trip, so the first frame surely made
    // after the command is that many periods on; the wait counts from there, whenever it arrives.
    // Without markers the echoes may not have seen the path's worst yet: the frames' own
    // lateness says how much the delay varies.
    const double spread = FMarkerSeen ? 0.0 : *std::max_element(FLate, FLate + LateSamples);
    const double span = std::max(0.0, FCommandAt - FLastArrival) + bound + spread;
    FFirstSeq = FLastSeq + 1u + static_cast<std::uint32_t>(std::min(std::floor(span / FramePeriodMs), 1.0e9));
    // Where the board marks its changes, the wait is for this command's marker; should it not
    // come within the long wait after that frame (its frame lost, or the board no longer
    // marks), the long wait counts from there.
    FMarkerDeadline = FFirstSeq + static_cast<std::uint32_t>(SkipWithoutMarker / SamplesPerPacket + 2);
    FBlockMarker = false;
    FClassify = true;
    Hold(THoldMoment::AfterCommand);
}

void THermesVnaClient::FailScan(const QString& AMessage)
{
    FCurrentPos = Idle;
    FScanIdx = Idle;
    FClassify = false;
    Fire(OnScanFailed, AMessage);
}

void THermesVnaClient::SendEcho()
{
    // The discovery request, to the board alone: it answers while streaming as well.
    FEchoSentAt = Now();
    FLastEchoAt = FEchoSentAt;
    SendToBoard(hermes::DiscoveryRequest());
}

bool THermesVnaClient::IsEchoReply(const QByteArray& AData) const
{
    return FEchoSentAt >= 0 && AData.size() >= 10 && AData.size() != FrameSize && Byte(AData, 0) == 0xEF &&
           Byte(AData, 1) == 0xFE && (Byte(AData, 2) == 0x02 || Byte(AData, 2) == 0x03);
}

void THermesVnaClient::AddRoundTrip(double AMs)
{
    FRoundTrips[FRoundTripNext] = std::max(AMs, 0.0);
    FRoundTripNext = (FRoundTripNext + 1) % RoundTripSamples;
    FRoundTripCount = std::min(FRoundTripCount + 1, RoundTripSamples);
}

double THermesVnaClient::RoundTripMs() const
{
    if (FRoundTripCount == 0)
        return -1.0;
    double v[RoundTripSamples];
    std::copy(FRoundTrips, FRoundTrips + FRoundTripCount, v);
    std::nth_element(v, v + FRoundTripCount / 2, v + FRoundTripCount);
    return v[FRoundTripCount / 2];
}

double THermesVnaClient::RoundTripBoundMs() const
{
    // The spread is covered by the largest of the recent round trips; the margin covers the
    // reading of a datagram that waited for this thread.
    constexpr double margin = 1.0;
    return *std::max_element(FRoundTrips, FRoundTrips + std::max(FRoundTripCount, 1)) + margin;
}

void THermesVnaClient::Hold(THoldMoment AMoment)
{
    if (FHoldProc)
        FHoldProc(AMoment, FScanIdx);
}

void THermesVnaClient::Scan(std::int32_t AFreqB, std::int32_t AFreqE, std::int32_t APoints)
{
    if (FState != vsRunning) {
        Beep(FBeep);
        return;
    }
    const std::int64_t freqB = AFreqB;
    const std::int64_t freqE = std::max<std::int64_t>(AFreqB, AFreqE);
    const std::int64_t points = std::min<std::int64_t>(APoints, freqE - freqB + 1);
    if (points <= 0)
        throw std::invalid_argument("A sweep needs at least 2 points, not " + std::to_string(APoints));
    // A fresh array: sweeps delivered earlier stay with their receivers untouched. It replaces
    // the previous one before the points are planned, so a plan that
    // fails below still ends a sweep in progress.
    FScanArray = TScanArray(static_cast<std::size_t>(points));
    // One point divides by zero here (0 / 0 when start and end coincide), before anything is sent.
    const long double step = CheckedDivL(static_cast<long double>(freqE - freqB), static_cast<long double>(points - 1));
    for (std::int64_t i = 0; i < points; ++i)
        FScanArray[static_cast<std::size_t>(i)].Freq =
            RndL(static_cast<long double>(freqB) + step * static_cast<long double>(i));
    FScanIdx = 0;
    GetBlock(AFreqB);
}

void THermesVnaClient::ScanFrequencies(const std::vector<std::int32_t>& AFreqs)
{
    if (FState != vsRunning) {
        Beep(FBeep);
        return;
    }
    if (AFreqs.empty())
        throw std::invalid_argument("A sweep needs at least one frequency");
    FScanArray = TScanArray(AFreqs.size());
    for (std::size_t i = 0; i < AFreqs.size(); ++i)
        FScanArray[i].Freq = AFreqs[i];
    FScanIdx = 0;
    GetBlock(AFreqs.front());
}

float THermesVnaClient::ScanProgress() const
{
    const long double p = CheckedDivL(static_cast<long double>(FScanIdx), static_cast<long double>(FScanArray.size()));
    if (p > 1.0L)
        return 1.0f;
    if (p < 0.0L)
        return 0.0f;
    return static_cast<float>(p);
}

std::size_t THermesVnaClient::PointsDone() const
{
    if (FScanIdx < 0)
        return 0;
    return std::min(static_cast<std::size_t>(FScanIdx), FScanArray.size());
}

void THermesVnaClient::AbortScan()
{
    FCurrentPos = Idle;
    FScanIdx = Idle;
}

// ---------------------------------------------------------------------------------------------
// Receiving

void THermesVnaClient::ReadPendingDatagrams()
{
    // One datagram at a time, in arrival order, into a buffer of the board's largest frame and
    // more; a longer datagram is cut there (nothing the client reads lies beyond byte 1031).
    if (FReceiveBuffer.size() != kReceiveBufferSize)
        FReceiveBuffer.resize(kReceiveBufferSize);
    // A notification can come for datagrams another path has read already (a frequency command
    // drops what was queued before it), and the socket gives no further notification until a
    // read is tried: without one it went deaf with the board still sending. So the first read
    // is always tried. On an empty socket it only reports a temporary error, which is no fault
    // of the link; a datagram that arrived in the meantime is handled like any other.
    if (!FUdp->hasPendingDatagrams())
        ++EmptyNotifications;
    do {
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 got = FUdp->readDatagram(FReceiveBuffer.data(), FReceiveBuffer.size(), &sender, &senderPort);
        if (got < 0)
            return;  // nothing there, or reported through errorOccurred
        try {
            HandleDatagram(QByteArray::fromRawData(FReceiveBuffer.constData(), got), sender, senderPort);
        } catch (...) {
            // The owner's error. It must not unwind through the socket's notification code,
            // which keeps its bookkeeping on the stack (unwinding there leaves the socket deaf),
            // so it is raised again from an event of its own, where it reaches the application's
            // error reporting unchanged. The remaining datagrams come with the next notification.
            const std::exception_ptr error = std::current_exception();
            QMetaObject::invokeMethod(
                this, [error] { std::rethrow_exception(error); }, Qt::QueuedConnection);
            return;
        }
    } while (FUdp->hasPendingDatagrams());
}

void THermesVnaClient::HandleDatagram(const QByteArray& AData, const QHostAddress& ASender, quint16 ASenderPort)
{
    try {
        try {
            UdpRead(AData, ASender, ASenderPort);
        } catch (const EOwnerHandlerError&) {
            throw;
        } catch (...) {
            // A fault of our own handling: the link reports it, the socket stays open.
            UdpException();
        }
    } catch (const EOwnerHandlerError& e) {
        std::rethrow_exception(e.Error);
    }
}

bool THermesVnaClient::FromBoard(const QHostAddress& ASender, quint16 ASenderPort)
{
    if (HermesIp != FBoardAddressText) {
        FBoardAddressText = HermesIp;
        FBoardAddress = QHostAddress(HermesIp);
    }
    if (ASenderPort != FBoardPort)
        return false;
    bool ok = false;
    const quint32 v4 = ASender.toIPv4Address(&ok);
    return ok && v4 == FBoardAddress.toIPv4Address();
}

bool THermesVnaClient::AcceptFrame(const QByteArray& AData)
{
    // Only a data frame of the board's stream (endpoint 6) carries samples.
    if (AData.size() != FrameSize || Byte(AData, 0) != 0xEF || Byte(AData, 1) != 0xFE || Byte(AData, 2) != 0x01 ||
        Byte(AData, 3) != 0x06) {
        ++MalformedFrames;
        return false;
    }
    // Newer in serial-number order, so the count may wrap; a duplicate or a frame overtaken by a
    // later one would put samples into the stream twice or out of order.
    const std::uint32_t seq = ReadBE32(AData.constData() + 4);
    if (FHaveSeq && static_cast<std::int32_t>(seq - FLastSeq) <= 0) {
        ++OldFrames;
        return false;
    }
    return true;
}

void THermesVnaClient::TakeFrame(const QByteArray& AData, bool AUse)
{
    const double now = Now();
    const std::uint32_t seq = ReadBE32(AData.constData() + 4);
    if (FHavePending) {
        FHavePending = false;
        const QByteArray pending = std::move(FPending);
        FPending = QByteArray();
        if (static_cast<std::int32_t>(seq - ReadBE32(pending.constData() + 4)) > 0) {
            // The stream goes on beyond it: frames were lost on the way, the jump is real.
            UseFrame(pending, FPendingArrival, AUse);
            if (FState != vsRunning && FState != vsStartSent)
                return;  // the owner stopped the link in a handler
            if (static_cast<std::int32_t>(seq - FLastSeq) <= 0) {
                ++OldFrames;
                return;
            }
        } else {
            // The stream fills the jump in: the frame was not the board's next (forged, or a
            // stream before's left on the path). Its samples would belong to no point.
            ++SuspectFrames;
        }
    }
    if (FHaveSeq && static_cast<std::int32_t>(seq - FLastSeq) > 1) {
        // Deep copy: AData may lie in the receive buffer.
        FPending = QByteArray(AData.constData(), AData.size());
        FPendingArrival = now;
        FHavePending = true;
        return;
    }
    UseFrame(AData, now, AUse);
}

void THermesVnaClient::UseFrame(const QByteArray& AData, double AArrival, bool AUse)
{
    const std::uint32_t seq = ReadBE32(AData.constData() + 4);
    if (FHaveSeq) {
        const double late = (AArrival - FLastArrival) - double(seq - FLastSeq) * FramePeriodMs;
        FLate[FLateNext] = std::clamp(late, 0.0, MaxRoundTripMs);
        FLateNext = (FLateNext + 1) % LateSamples;
    }
    FLastSeq = seq;
    FHaveSeq = true;
    FLastArrival = AArrival;
    // The watchdog restarts before any handler runs, so a handler that stops the link leaves
    // it stopped.
    RestartWatchdog();
    if (!AUse) {
        ++StaleFrames;
        return;
    }
    if (FState == vsStartSent) {
        // Only frames that deliver samples show the board alive: a board sending nothing
        // else usable ends with the watchdog.
        FState = vsRunning;
        FireConnectionChange();
        if (FState != vsRunning)
            return;  // the owner stopped the link in its handler
    }
    ProcessDataPacket(AData, AArrival);
}

void THermesVnaClient::DropQueuedFrames()
{
    if (FSendProc || FUdp->state() != QAbstractSocket::BoundState)
        return;
    if (FDropBuffer.size() != kReceiveBufferSize)
        FDropBuffer.resize(kReceiveBufferSize);
    while (FUdp->hasPendingDatagrams()) {
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 got = FUdp->readDatagram(FDropBuffer.data(), FDropBuffer.size(), &sender, &senderPort);
        if (got < 0)
            return;  // reported through errorOccurred
        // Their sequence numbers still count, so a frame sent again later is known as old. They
        // are the board's own fresh frames, only too early for this point: the board is alive,
        // and a stall of the program that queued them is no silence of the board.
        if (!FromBoard(sender, senderPort))
            continue;
        const QByteArray data = QByteArray::fromRawData(FDropBuffer.constData(), got);
        if (IsEchoReply(data)) {
            AddRoundTrip(Now() - FEchoSentAt);
            FEchoSentAt = -1;
        } else if (AcceptFrame(data)) {
            TakeFrame(data, false);
        }
    }
}

void THermesVnaClient::UdpRead(const QByteArray& AData, const QHostAddress& ASender, quint16 ASenderPort)
{
    switch (FState) {
        case vsDiscoverySent:
            HandleDiscoveryReply(AData, ASender, ASenderPort);
            break;
        case vsStartSent:
        case vsRunning:
            if (!FromBoard(ASender, ASenderPort))
                return;
            if (IsEchoReply(AData)) {
                AddRoundTrip(Now() - FEchoSentAt);
                FEchoSentAt = -1;
                return;
            }
            if (AcceptFrame(AData))
                TakeFrame(AData, true);
            break;
        default:
            break;
    }
}

void THermesVnaClient::HandleDiscoveryReply(const QByteArray& AData, const QHostAddress& ASender, quint16 ASenderPort)
{
    // A reply too short to carry the MAC and the firmware byte configures nothing.
    if (AData.size() < 10)
        return;
    const quint8 kind = Byte(AData, 2);
    if (kind != 0x02 && kind != 0x03)
        return;
    HermesMac = QString::asprintf("%.2X %.2X %.2X %.2X %.2X %.2X", Byte(AData, 3), Byte(AData, 4), Byte(AData, 5),
                                  Byte(AData, 6), Byte(AData, 7), Byte(AData, 8));
    bool ok = false;
    const quint32 v4 = ASender.toIPv4Address(&ok);
    HermesIp = ok ? QHostAddress(v4).toString() : ASender.toString();
    HermesVersion = QString::asprintf("%3.1f", Byte(AData, 9) * 0.1);
    FBoardPort = ASenderPort;
    // A board that starts streaming anew numbers its frames from 0 again.
    FHaveSeq = false;
    FHavePending = false;
    FPending = QByteArray();
    // A new link: its round trip is measured afresh, from this echo on.
    FRoundTripCount = 0;
    FRoundTripNext = 0;
    if (FDiscoverySentAt >= 0)
        AddRoundTrip(Now() - FDiscoverySentAt);
    FEchoSentAt = -1;
    FLastEchoAt = Now();
    FMarkerSeen = false;
    FClassify = false;
    std::fill(FLate, FLate + LateSamples, 0.0);
    RestartWatchdog();
    SendCommandFrame(0x00, 0x00, 0x00, 0x04, 0x00);  // 48 kHz, one receiver
    SendCommandFrame(0x12, 0x00, 0x80, 0x00, 0x00);  // VNA mode
    SendStartStop(true);
    FState = vsStartSent;
}

void THermesVnaClient::ProcessDataPacket(const QByteArray& AData, double AArrival)
{
    const char* d = AData.constData();

    // Overload: C0 with its upper five bits clear is the status register; C1 bit 0 is the flag.
    for (int base : {11, 11 + kSubFrame2}) {
        if ((Byte(AData, base) & 0xF8) == 0 && (Byte(AData, base + 1) & 0x01) != 0)
            Clipping = true;
    }

    const std::uint32_t seq = ReadBE32(d + 4);
    if (FPacketCnt != 0 && FPacketCnt + 1u != seq)
        MissedPackets = true;
    FPacketCnt = seq;

    for (int i = 0; i < SamplesPerSubFrame; ++i) {
        FPacket[static_cast<std::size_t>(i)] = hermes::DecodeSample(d + 16 + 8 * i);
        FPacket[static_cast<std::size_t>(SamplesPerSubFrame + i)] = hermes::DecodeSample(d + 528 + 8 * i);
    }

    int marker = -1;
    for (int i = 0; i < SamplesPerSubFrame && marker < 0; ++i)
        if (Byte(AData, 16 + 8 * i + 7) & 0x01)
            marker = i;
    for (int i = 0; i < SamplesPerSubFrame && marker < 0; ++i)
        if (Byte(AData, 528 + 8 * i + 7) & 0x01)
            marker = SamplesPerSubFrame + i;
    bool take = true;
    if (FClassify && FCurrentPos < FBlockSize) {
        if (AArrival < FCommandAt) {
            // Here before the command left (a frame held back until the next confirmed it).
            take = false;
            ++StaleFrames;
        } else if (marker >= 0 && !FBlockMarker) {
            // This command's switch, in whichever frame it comes: every frame since the
            // command is newer than the last switch's. The samples before it are of the
            // frequency before, so the block starts after it even where the wait had run out.
            FBlockMarker = true;
            FMarkerSeen = true;
            AddRoundTrip(AArrival - FCommandAt);
            FCurrentPos = -marker - SkipAfterMarker;
        } else if (!FBlockMarker) {
            if (static_cast<std::int32_t>(seq - FFirstSeq) < 0) {
                take = false;  // made before the board had the command
                ++StaleFrames;
            } else if (FMarkerSeen) {
                if (static_cast<std::int32_t>(seq - FMarkerDeadline) < 0) {
                    take = false;
                } else {
                    FMarkerSeen = false;
                    FCurrentPos = -SkipWithoutMarker;
                }
            }
        }
    }

    Fire(OnPacket, FPacket);
    if (FCurrentPos < FBlockSize)
        Hold(THoldMoment::InBlock);
    if (take)
        AddSamples(FPacket);
}

void THermesVnaClient::AddSamples(const TIntComplexArray& AData)
{
    if (FCurrentPos >= FBlockSize)
        return;
    const auto last = static_cast<std::int32_t>(FBlock.size()) - 1;
    for (const TIntComplex& s : AData) {
        if (FCurrentPos >= FBlockSize)
            break;  // the rest of the packet is beyond the block
        if (FCurrentPos >= 0 && FCurrentPos <= last)
            FBlock[static_cast<std::size_t>(FCurrentPos)] = s;
        ++FCurrentPos;
    }
    if (FCurrentPos >= FBlockSize) {
        Fire(OnBlock, FBlock);
        ProcessBlock();
    }
}

void THermesVnaClient::ProcessBlock()
{
    if (FScanIdx < 0 || static_cast<std::size_t>(FScanIdx) >= FScanArray.size())
        return;  // a block on its own, or the sweep was completed or aborted
    const TScanPoint p = hermes::ReduceBlock(FBlock, FWindow);
    TScanPoint& target = At(FScanArray, FScanIdx);
    target.Value = p.Value;
    target.Variance = p.Variance;
    ++FScanIdx;
    if (static_cast<std::size_t>(FScanIdx) < FScanArray.size())
        // Set from the board's own plan, which is within 32 bits.
        GetBlock(static_cast<std::int32_t>(FScanArray[static_cast<std::size_t>(FScanIdx)].Freq));
    else {
        // The receiver gets its own array: a handler that starts the next sweep replaces ours.
        const TScanArray delivered = FScanArray;
        Fire(OnScan, delivered);
    }
}

// ---------------------------------------------------------------------------------------------
// Watchdog and faults

void THermesVnaClient::TimerTick()
{
    // Datagrams waiting unread are no silence of the board: should the socket's notifications
    // stop all the same (see ReadPendingDatagrams), reading them brings the notifications back,
    // and their frames restart the watchdog.
    if ((FState == vsStartSent || FState == vsRunning) && FUdp->hasPendingDatagrams()) {
        const std::uint64_t restarts = FWatchdogRestarts;
        ++DeafSocketReads;
        ReadPendingDatagrams();
        if (FWatchdogRestarts != restarts)
            return;
    }
    try {
        switch (FState) {
            case vsUdpError:
            case vsTimeout:
                Start();
                break;
            case vsDiscoverySent:
            case vsStartSent:
            case vsRunning:
                Stop();
                FState = vsTimeout;
                FTimer->start();
                break;
            default:
                break;
        }
        FireConnectionChange();
    } catch (const EOwnerHandlerError& e) {
        std::rethrow_exception(e.Error);
    }
}

void THermesVnaClient::UdpException()
{
    try {
        if (FState == vsStopped)
            return;
        FState = vsUdpError;
        // On before the handler runs, keeping a countdown already under way.
        if (!FTimer->isActive())
            FTimer->start();
        FireConnectionChange();
    } catch (const EOwnerHandlerError& e) {
        std::rethrow_exception(e.Error);
    }
}

}  // namespace orvalis
