/*
 * Runs a simulated board on UDP in a thread of its own, or, without sockets, one call at a time.
 * The public TBoardSimulator setters write settings and pending requests into a TSimShared under
 * its Mutex. The TSimThread's TBoardModel picks these up through TakeRequests once per loop turn
 * and sends through FSend. Listen starts the thread and blocks on the Bound condition until the
 * thread reports BindDone; Close sets the stop flag and joins. HandleDatagram and Step drive a
 * separate Offline model synchronously and refuse to run while the thread exists.
 */
#include "sim/BoardSim.h"

#include "sim/BoardModel.h"

#include <poll.h>
#include <sys/prctl.h>

#include <QThread>
#include <QUdpSocket>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace orvalis {

namespace {

using TClock = std::chrono::steady_clock;

}  // namespace

// The thread that owns the sockets and the pacing; the board itself is a TBoardModel.
class TSimThread : public QThread {
public:
    // The model is built on the same shared block as the simulator, so it reads the settings the
    // public setters write.
    TSimThread(TSimShared& AOwner, QHostAddress AAddress, quint16 APort)
        : FOwner(AOwner), FAddress(std::move(AAddress)), FPort(APort), FModel(AOwner)
    {
    }
    // Polled once per loop turn; every wait in run is capped at 5 ms, so the thread notices the
    // request within about that time.
    void RequestStop() { FStop.store(true); }

protected:
    void run() override;

private:
    void Receive();
    void Wait(TClock::time_point AUntil);

    TSimShared& FOwner;
    QHostAddress FAddress;
    quint16 FPort;
    std::atomic<bool> FStop{false};
    TBoardModel FModel;
    // Point at sockets on run's stack; they are set only while run is executing and are nulled
    // before it returns.
    QUdpSocket* FSocket = nullptr;
    QUdpSocket* FOther = nullptr;
    TBoardSend FSend;
    // Deadline of the next data packet. A handled datagram for which the model returns true resets
    // it to now, and each packet sent advances it by one period.
    TClock::time_point FNext;
};

// Inheriting TSimShared binds the thread's model and the offline model to the same mutex, settings
// and stats the public members use.
struct TBoardSimulator::TImpl : TSimShared {
    std::unique_ptr<TSimThread> Thread;
    std::unique_ptr<TBoardModel> Offline;  // the board without sockets, made on first use
};

// ---------------------------------------------------------------------------------------------
// The thread

void TSimThread::run()
{
    // Sub-millisecond pacing needs the kernel to wake us when asked, not up to 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    // Created inside run, so the sockets belong to this thread and are closed and destroyed when
    // it returns.
    QUdpSocket socket;
    QUdpSocket other;
    FSocket = &socket;
    FOther = &other;
    // The model picks the socket per datagram: AOtherPort true sends from the second socket, whose
    // port the OS chose.
    FSend = [this](const QByteArray& AData, const QHostAddress& AAddress, quint16 APort, bool AOtherPort) {
        (AOtherPort ? FOther : FSocket)->writeDatagram(AData, AAddress, APort);
    };
    // Exclusive: two simulators must never share a port.
    const bool ok = socket.bind(FAddress, FPort, QAbstractSocket::DontShareAddress) &&
                    other.bind(FAddress, 0, QAbstractSocket::DontShareAddress);
    {
        // BindDone, Port and BindError are written under the mutex and the notification follows,
        // so Listen's wait predicate cannot miss the result.
        std::lock_guard lock(FOwner.Mutex);
        if (ok) {
            FOwner.Stats.Port = socket.localPort();
            socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, QVariant(1024 * 1024));
        } else {
            // The board socket's message wins; the second socket's message is used only when the
            // board socket reported none.
            FOwner.BindError = socket.errorString().isEmpty() ? other.errorString() : socket.errorString();
        }
        FOwner.BindDone = true;
    }
    FOwner.Bound.notify_all();
    if (!ok)
        return;

    while (!FStop.load()) {
        Receive();
        int garbage = 0;
        int foreign = 0;
        // Taken by value, so setter calls made during this turn do not change the packet sent
        // below.
        const TSimSettings settings = FModel.TakeRequests(garbage, foreign);
        if (garbage > 0)
            FModel.SendGarbage(garbage, FSend);
        if (foreign > 0)
            FModel.SendForeign(foreign, FSend);

        const auto now = TClock::now();
        // Idle turn: the wait still ends early when a datagram reaches the board socket, so
        // commands are answered without sitting out the 5 ms.
        if (!FModel.Streaming() || settings.Silent) {
            Wait(now + std::chrono::milliseconds(5));
            continue;
        }
        // The period is PacketPeriod divided by the speed factor floored at 1e-3: speed 1 gives
        // 2.625 ms, speed 2 gives 1.3125 ms.
        const auto period = std::chrono::duration_cast<TClock::duration>(
            std::chrono::duration<double>(TBoardSimulator::PacketPeriod / std::max(settings.Speed, 1e-3)));
        if (now >= FNext) {
            FModel.SendPacket(settings, FSend);
            FNext += period;
            // A board never bursts: after a stall of this thread at most a few packets (or, at
            // high speed factors, a few milliseconds) catch up, and the rest of the lost time is
            // lost. A long burst at a test's pace would hand the client packets measured before
            // its next frequency command arrived.
            const auto slack = std::max<TClock::duration>(period * 3, std::chrono::milliseconds(5));
            // At speed 1 the slack is 3 x 2.625 = 7.875 ms. At speed 10 the period is 0.2625 ms
            // and the 5 ms floor wins, so about 19 packets may still catch up.
            if (now - FNext > slack)
                FNext = now - slack;
            // Loops again without waiting, so a backlog within the slack goes out packet after
            // packet, with a Receive before each one.
            continue;
        }
        // Sleeps until the deadline but no more than 5 ms, so stop requests and setting changes
        // are seen promptly.
        Wait(std::min(FNext, now + std::chrono::milliseconds(5)));
    }
    socket.close();
    other.close();
    // The sender and the pointers refer to locals of run, so they are cleared before those sockets
    // go out of scope.
    FSend = nullptr;
    FSocket = nullptr;
    FOther = nullptr;
}

// Sleeps until AUntil with nanosecond resolution. ppoll returns early when the board socket
// becomes readable, and its result is not needed because Receive polls again.
void TSimThread::Wait(TClock::time_point AUntil)
{
    const auto left = AUntil - TClock::now();
    if (left <= TClock::duration::zero())
        return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd fd{static_cast<int>(FSocket->socketDescriptor()), POLLIN, 0};
    ppoll(&fd, 1, &ts, nullptr);
}

void TSimThread::Receive()
{
    // One cheap look at both sockets first: this runs before every packet.
    pollfd fds[2] = {{static_cast<int>(FSocket->socketDescriptor()), POLLIN, 0},
                     {static_cast<int>(FOther->socketDescriptor()), POLLIN, 0}};
    if (poll(fds, 2, 0) <= 0)
        return;
    while (FSocket->hasPendingDatagrams()) {
        const qint64 size = FSocket->pendingDatagramSize();
        // A negative size yields an empty buffer rather than a negative length.
        QByteArray data(std::max<qint64>(size, 0), '\0');
        QHostAddress sender;
        quint16 port = 0;
        const qint64 got = FSocket->readDatagram(data.data(), data.size(), &sender, &port);
        // A failed read ends the draining for this turn; whatever is left waits for the next
        // Receive.
        if (got < 0)
            break;
        data.resize(got);
        bool silent = false;
        {
            std::lock_guard lock(FOwner.Mutex);
            // Read per datagram, so SetSilent takes effect between two datagrams of one burst.
            silent = FOwner.Settings.Silent;
        }
        // A true result restarts the pace from now, so the next packet goes out on the following
        // loop turn instead of at a stale deadline.
        if (!silent && FModel.HandleDatagram(data, sender, port, FSend))
            FNext = TClock::now();
    }
    // Whatever reaches the other socket is not for the board.
    while (FOther->hasPendingDatagrams())
        FOther->readDatagram(nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// The public face

TBoardSimulator::TBoardSimulator() : FImpl(std::make_unique<TImpl>()) {}

TBoardSimulator::~TBoardSimulator()
{
    // Joins the thread before FImpl is destroyed, because the thread holds a reference into it.
    Close();
}

quint16 TBoardSimulator::Listen(const QHostAddress& AAddress, quint16 APort)
{
    if (FImpl->Thread)
        throw std::runtime_error("The simulator is listening already");
    {
        // Reset under the lock before the thread exists, so a previous run's result cannot satisfy
        // the wait below.
        std::lock_guard lock(FImpl->Mutex);
        FImpl->BindDone = false;
        FImpl->BindError.reset();
        FImpl->Stats = TSimStats();
        FImpl->Requests.StopAfter = -2;
    }
    // The thread keeps a reference to *FImpl; Close and the destructor join it before FImpl can go
    // away.
    FImpl->Thread = std::make_unique<TSimThread>(*FImpl, AAddress, APort);
    FImpl->Thread->start();
    std::unique_lock lock(FImpl->Mutex);
    FImpl->Bound.wait(lock, [&] { return FImpl->BindDone; });
    if (FImpl->BindError) {
        const QString msg = *FImpl->BindError;
        // The message is copied first; the lock is dropped before joining the thread, which
        // returns right after its failed bind.
        lock.unlock();
        FImpl->Thread->wait();
        FImpl->Thread.reset();
        throw std::runtime_error(
            QString("Cannot listen on %1:%2: %3").arg(AAddress.toString()).arg(APort).arg(msg).toStdString());
    }
    return FImpl->Stats.Port;
}

void TBoardSimulator::Close()
{
    if (!FImpl->Thread)
        return;
    FImpl->Thread->RequestStop();
    FImpl->Thread->wait();
    FImpl->Thread.reset();
    std::lock_guard lock(FImpl->Mutex);
    // After the join no thread updates the stats, so streaming is cleared here for callers of
    // Stats.
    FImpl->Stats.Streaming = false;
}

quint16 TBoardSimulator::Port() const
{
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Thread ? FImpl->Stats.Port : 0;
}

bool TBoardSimulator::Listening() const
{
    return FImpl->Thread != nullptr;
}

void TBoardSimulator::SetDevice(const TSimDevice& ADevice)
{
    // The copy is made outside the lock and stored as a shared pointer to const, so a settings
    // snapshot held by the thread keeps its device alive after a replacement.
    auto d = std::make_shared<const TSimDevice>(ADevice);
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Settings.Device = std::move(d);
}

TSimDevice TBoardSimulator::Device() const
{
    std::lock_guard lock(FImpl->Mutex);
    return *FImpl->Settings.Device;
}

void TBoardSimulator::SetLevel(double ALevel)
{
    // The negated comparison also rejects NaN, which fails every comparison.
    if (!(ALevel >= 0) || !std::isfinite(ALevel))
        throw std::invalid_argument("The level must be a finite number, zero or more");
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Settings.Level = ALevel;
}

void TBoardSimulator::SetNoise(double ASigma)
{
    if (!(ASigma >= 0) || !std::isfinite(ASigma))
        throw std::invalid_argument("The noise must be a finite number, zero or more");
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Settings.Noise = ASigma;
}

double TBoardSimulator::Noise() const
{
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Settings.Noise;
}

void TBoardSimulator::SetSeed(std::uint64_t ASeed)
{
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Requests.Seed = ASeed;
}

TSimComplex TBoardSimulator::Expected(double AFreq) const
{
    std::lock_guard lock(FImpl->Mutex);
    // Uses the attenuator state the board last recorded in Stats, not one passed by the caller.
    return ExpectedReading(*FImpl->Settings.Device, AFreq, FImpl->Stats.Attenuator, FImpl->Settings.Level);
}

void TBoardSimulator::SetSpeed(double AFactor)
{
    if (!(AFactor > 0) || !std::isfinite(AFactor))
        throw std::invalid_argument("The speed factor must be a positive number");
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Settings.Speed = AFactor;
}

double TBoardSimulator::Speed() const
{
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Settings.Speed;
}

void TBoardSimulator::SetLatency(int ASamples)
{
    if (ASamples < 0)
        throw std::invalid_argument("The latency cannot be negative");
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Settings.Latency = ASamples;
}

void TBoardSimulator::SetLossRate(double ARate)
{
    if (!(ARate >= 0 && ARate <= 1))
        throw std::invalid_argument("The loss rate must lie between 0 and 1");
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Settings.LossRate = ARate;
}

void TBoardSimulator::DropPackets(int ACount)
{
    std::lock_guard lock(FImpl->Mutex);
    // Negative counts add nothing; repeated calls accumulate until the model takes them.
    FImpl->Requests.Drop += std::max(ACount, 0);
}

void TBoardSimulator::StopStreamingAfter(std::int64_t APackets)
{
    std::lock_guard lock(FImpl->Mutex);
    // 0 sets StopNow and StopAfter -1, any negative count gives -1, and a positive count is stored
    // as it is.
    if (APackets == 0)
        FImpl->Requests.StopNow = true;
    FImpl->Requests.StopAfter = APackets <= 0 ? -1 : APackets;
}

void TBoardSimulator::StopStreaming()
{
    StopStreamingAfter(0);
}

void TBoardSimulator::SetSilent(bool ASilent)
{
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Settings.Silent = ASilent;
}

void TBoardSimulator::SetMarker(bool AEnabled)
{
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Settings.Marker = AEnabled;
}

void TBoardSimulator::SetReplyCode(int ACode)
{
    if (ACode < 0 || ACode > 255)
        throw std::invalid_argument("The reply code is one byte");
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Settings.ReplyCode = ACode;
}

void TBoardSimulator::SendGarbage(int ACount)
{
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Requests.Garbage += std::max(ACount, 0);
}

void TBoardSimulator::SendFromOtherPort(int ACount)
{
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Requests.Foreign += std::max(ACount, 0);
}

void TBoardSimulator::SetNextSequence(std::uint32_t ASequence)
{
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Requests.NextSequence = ASequence;
}

TSimStats TBoardSimulator::Stats() const
{
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Stats;
}

namespace {

TBoardSend OfflineSend(const TSimSendProc& ASend)
{
    // Drops the other-port flag, so offline foreign packets reach the same ASend as all others; an
    // empty ASend swallows everything.
    return [ASend](const QByteArray& AData, const QHostAddress& AAddress, quint16 APort, bool) {
        if (ASend)
            ASend(AData, AAddress, APort);
    };
}

}  // namespace

void TBoardSimulator::HandleDatagram(const QByteArray& AData, const QHostAddress& ASender, quint16 APort,
                                     const TSimSendProc& ASend)
{
    if (FImpl->Thread)
        throw std::logic_error("The simulator is listening: datagrams come from its socket");
    // Made on first use and kept, so board state carries over between HandleDatagram and Step
    // calls.
    if (!FImpl->Offline)
        FImpl->Offline = std::make_unique<TBoardModel>(*FImpl);
    {
        std::lock_guard lock(FImpl->Mutex);
        // Silent is checked here because the offline path has no Receive to do it.
        if (FImpl->Settings.Silent)
            return;
    }
    FImpl->Offline->HandleDatagram(AData, ASender, APort, OfflineSend(ASend));
}

void TBoardSimulator::Step(const TSimSendProc& ASend)
{
    if (FImpl->Thread)
        throw std::logic_error("The simulator is listening: its own thread keeps the pace");
    if (!FImpl->Offline)
        FImpl->Offline = std::make_unique<TBoardModel>(*FImpl);
    // Mirrors one turn of run's loop: requests first, then at most one packet, with no wait and no
    // pacing.
    const TBoardSend send = OfflineSend(ASend);
    int garbage = 0;
    int foreign = 0;
    const TSimSettings settings = FImpl->Offline->TakeRequests(garbage, foreign);
    if (garbage > 0)
        FImpl->Offline->SendGarbage(garbage, send);
    if (foreign > 0)
        FImpl->Offline->SendForeign(foreign, send);
    if (FImpl->Offline->Streaming() && !settings.Silent)
        FImpl->Offline->SendPacket(settings, send);
}

}  // namespace orvalis
