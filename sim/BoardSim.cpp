#include "sim/BoardSim.h"

#include <poll.h>
#include <sys/prctl.h>

#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QUdpSocket>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

namespace orvalis {

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kFrameSize = 1032;
constexpr int kSlotsPerSubFrame = 63;
constexpr double kFullScaleCounts = 8388608.0;  // 2^23: the ADC's 24-bit full scale
constexpr std::int32_t kMaxCount = 8388607;
constexpr double kTransientTau = 8.0;      // samples; e^(-100/8) is far below the noise
constexpr double kTransientPeriod = 11.0;  // samples per ring of the settling transient
constexpr std::size_t kGaussTableSize = 1 << 16;
constexpr std::uint64_t kDefaultSeed = 20261216;

// The MAC of the simulated board: locally administered, so it never matches a real one.
constexpr unsigned char kMac[6] = {0x02, 0x00, 0x5E, 0x0B, 0x5A, 0x01};
constexpr unsigned char kFirmware = 31;  // version 3.1

void PutBE32(char* AData, std::uint32_t AValue)
{
    AData[0] = char(AValue >> 24);
    AData[1] = char(AValue >> 16);
    AData[2] = char(AValue >> 8);
    AData[3] = char(AValue);
}

// Settings and requests from the callers, handed to the thread under the mutex.
struct TSettings {
    std::shared_ptr<const TSimDevice> Device = std::make_shared<TSimDevice>(TSimDevice::Load());
    double Level = 1.0;
    double Noise = 1.0e-4;
    double Speed = 1.0;
    double LossRate = 0.0;
    int Latency = 40;
    bool Marker = true;
    int ReplyCode = 0;
    bool Silent = false;
};

struct TRequests {
    int Drop = 0;
    std::int64_t StopAfter = -2;  // -2: no request; -1: never stop
    bool StopNow = false;
    int Garbage = 0;
    int Foreign = 0;
    std::optional<std::uint32_t> NextSequence;
    std::optional<std::uint64_t> Seed;
};

// What the callers and the thread share, under the mutex.
struct TSimShared {
    mutable std::mutex Mutex;
    std::condition_variable Bound;
    TSettings Settings;
    TRequests Requests;
    TSimStats Stats;
    std::optional<QString> BindError;
    bool BindDone = false;
};

}  // namespace

// The thread that owns the sockets, the board state and the pacing.
class TSimThread : public QThread {
public:
    TSimThread(TSimShared& AOwner, QHostAddress AAddress, quint16 APort)
        : FOwner(AOwner), FAddress(std::move(AAddress)), FPort(APort)
    {
    }
    void RequestStop() { FStop.store(true); }

    // Without sockets (TBoardSimulator::HandleDatagram and Step): what would be sent goes to ASend.
    void OfflineDatagram(const QByteArray& AData, const QHostAddress& ASender, quint16 APort,
                         const TSimSendProc& ASend);
    void OfflineStep(const TSimSendProc& ASend);

protected:
    void run() override;

private:
    void Receive();
    TSettings TakeRequests(int& AGarbage, int& AForeign);
    void Write(QUdpSocket* ASocket, const QByteArray& AData, const QHostAddress& AAddress, quint16 APort);
    void HandleDatagram(const QByteArray& AData, const QHostAddress& ASender, quint16 APort);
    void HandleCommand(quint8 AC0, quint8 AC1, quint8 AC2, quint8 AC3, quint8 AC4);
    void SendPacket(const TSettings& ASettings);
    void SendGarbage(int ACount);
    void SendForeign(int ACount);
    void Wait(TClock::time_point AUntil);

    TSimShared& FOwner;
    QHostAddress FAddress;
    quint16 FPort;
    std::atomic<bool> FStop{false};

    // Board state, owned by this thread.
    QUdpSocket* FSocket = nullptr;
    QUdpSocket* FOther = nullptr;
    bool FStreaming = false;
    QHostAddress FClient;
    quint16 FClientPort = 0;
    bool FVnaMode = false;
    bool FAttenuator = false;
    std::int32_t FFreq = 0;
    std::deque<std::pair<std::uint64_t, std::int32_t>> FSwitches;  // sample index, frequency
    std::uint64_t FSample = 0;
    std::uint64_t FSwitchSample = 0;
    TSimComplex FTransientFrom;  // the reading before the last switch
    bool FHasTransient = false;
    std::uint32_t FSequence = 0;
    std::int64_t FStopAfter = -1;
    int FDrop = 0;
    unsigned FStatusRotation = 0;
    std::mt19937_64 FRng{kDefaultSeed};
    std::uniform_real_distribution<double> FUniform{0.0, 1.0};
    // Per-sample randomness must be cheap at high speed factors: a fast generator drawing from
    // a table of normal deviates made with the seeded generator.
    std::vector<double> FGaussTable;
    std::uint64_t FFast = 0x9E3779B97F4A7C15ull;
    std::uint64_t Fast()
    {
        FFast ^= FFast << 13;
        FFast ^= FFast >> 7;
        FFast ^= FFast << 17;
        return FFast;
    }
    double Gauss() { return FGaussTable[Fast() & (kGaussTableSize - 1)]; }
    void Reseed(std::uint64_t ASeed)
    {
        // The default seed's table is made once per process (every board starts with it, and
        // the fuzzer makes a board per input); the generator goes on from where it left off.
        struct TSeeded {
            std::mt19937_64 Rng;
            std::vector<double> Table;
        };
        const auto make = [](std::uint64_t ASeed2) {
            TSeeded t;
            t.Rng.seed(ASeed2);
            std::normal_distribution<double> gauss(0.0, 1.0);
            t.Table.resize(kGaussTableSize);
            for (double& g : t.Table)
                g = gauss(t.Rng);
            return t;
        };
        static const TSeeded standard = make(kDefaultSeed);
        TSeeded t = ASeed == kDefaultSeed ? standard : make(ASeed);
        FRng = t.Rng;
        FGaussTable = std::move(t.Table);
        FFast = FRng() | 1;
    }
    TClock::time_point FNext;
    QByteArray FFrame = QByteArray(kFrameSize, '\0');
    TSimSendProc FSendHook;  // set only while running without sockets
};

struct TBoardSimulator::TImpl : TSimShared {
    std::unique_ptr<TSimThread> Thread;
    std::unique_ptr<TSimThread> Offline;  // the board without sockets, made on first use
};

// ---------------------------------------------------------------------------------------------
// The thread

void TSimThread::run()
{
    // Sub-millisecond pacing needs the kernel to wake us when asked, not up to 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    Reseed(kDefaultSeed);
    QUdpSocket socket;
    QUdpSocket other;
    FSocket = &socket;
    FOther = &other;
    // Exclusive: two simulators must never share a port.
    const bool ok = socket.bind(FAddress, FPort, QAbstractSocket::DontShareAddress) &&
                    other.bind(FAddress, 0, QAbstractSocket::DontShareAddress);
    {
        std::lock_guard lock(FOwner.Mutex);
        if (ok) {
            FOwner.Stats.Port = socket.localPort();
            socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, QVariant(1024 * 1024));
        } else {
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
        const TSettings settings = TakeRequests(garbage, foreign);
        if (garbage > 0)
            SendGarbage(garbage);
        if (foreign > 0)
            SendForeign(foreign);

        const auto now = TClock::now();
        if (!FStreaming || settings.Silent) {
            Wait(now + std::chrono::milliseconds(5));
            continue;
        }
        const auto period = std::chrono::duration_cast<TClock::duration>(
            std::chrono::duration<double>(TBoardSimulator::PacketPeriod / std::max(settings.Speed, 1e-3)));
        if (now >= FNext) {
            SendPacket(settings);
            FNext += period;
            // A board never bursts: after a stall of this thread at most a few packets (or, at
            // high speed factors, a few milliseconds) catch up, and the rest of the lost time is
            // lost. A long burst at a test's pace would hand the client packets measured before
            // its next frequency command arrived.
            const auto slack = std::max<TClock::duration>(period * 3, std::chrono::milliseconds(5));
            if (now - FNext > slack)
                FNext = now - slack;
            continue;
        }
        Wait(std::min(FNext, now + std::chrono::milliseconds(5)));
    }
    socket.close();
    other.close();
    FSocket = nullptr;
    FOther = nullptr;
}

// The callers' requests, taken over by the board; returns the settings for this turn.
TSettings TSimThread::TakeRequests(int& AGarbage, int& AForeign)
{
    std::lock_guard lock(FOwner.Mutex);
    TRequests& r = FOwner.Requests;
    FDrop += std::exchange(r.Drop, 0);
    if (r.StopAfter != -2) {
        FStopAfter = r.StopAfter;
        r.StopAfter = -2;  // taken
    }
    if (std::exchange(r.StopNow, false))
        FStreaming = false;
    AGarbage = std::exchange(r.Garbage, 0);
    AForeign = std::exchange(r.Foreign, 0);
    if (r.NextSequence && FStreaming) {  // otherwise the next start takes it
        FSequence = *r.NextSequence;
        r.NextSequence.reset();
    }
    if (r.Seed) {
        Reseed(*r.Seed);
        r.Seed.reset();
    }
    FOwner.Stats.Streaming = FStreaming;
    return FOwner.Settings;
}

void TSimThread::Write(QUdpSocket* ASocket, const QByteArray& AData, const QHostAddress& AAddress, quint16 APort)
{
    if (FSendHook)
        FSendHook(AData, AAddress, APort);
    else
        ASocket->writeDatagram(AData, AAddress, APort);
}

void TSimThread::OfflineDatagram(const QByteArray& AData, const QHostAddress& ASender, quint16 APort,
                                 const TSimSendProc& ASend)
{
    if (FGaussTable.empty())
        Reseed(kDefaultSeed);
    bool silent = false;
    {
        std::lock_guard lock(FOwner.Mutex);
        silent = FOwner.Settings.Silent;
    }
    if (silent)
        return;
    FSendHook = ASend ? ASend : [](const QByteArray&, const QHostAddress&, quint16) {};
    HandleDatagram(AData, ASender, APort);
    FSendHook = nullptr;
}

void TSimThread::OfflineStep(const TSimSendProc& ASend)
{
    if (FGaussTable.empty())
        Reseed(kDefaultSeed);
    FSendHook = ASend ? ASend : [](const QByteArray&, const QHostAddress&, quint16) {};
    int garbage = 0;
    int foreign = 0;
    const TSettings settings = TakeRequests(garbage, foreign);
    if (garbage > 0)
        SendGarbage(garbage);
    if (foreign > 0)
        SendForeign(foreign);
    if (FStreaming && !settings.Silent)
        SendPacket(settings);
    FSendHook = nullptr;
}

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
        QByteArray data(std::max<qint64>(size, 0), '\0');
        QHostAddress sender;
        quint16 port = 0;
        const qint64 got = FSocket->readDatagram(data.data(), data.size(), &sender, &port);
        if (got < 0)
            break;
        data.resize(got);
        bool silent = false;
        {
            std::lock_guard lock(FOwner.Mutex);
            silent = FOwner.Settings.Silent;
        }
        if (!silent)
            HandleDatagram(data, sender, port);
    }
    // Whatever reaches the other socket is not for the board.
    while (FOther->hasPendingDatagrams())
        FOther->readDatagram(nullptr, 0);
}

void TSimThread::HandleDatagram(const QByteArray& AData, const QHostAddress& ASender, quint16 APort)
{
    const auto byte = [&](int i) { return static_cast<quint8>(AData[i]); };
    if (AData.size() < 3 || byte(0) != 0xEF || byte(1) != 0xFE) {
        std::lock_guard lock(FOwner.Mutex);
        ++FOwner.Stats.OtherDatagrams;
        return;
    }
    switch (byte(2)) {
        case 0x02: {  // discovery
            int code = 0;
            {
                std::lock_guard lock(FOwner.Mutex);
                ++FOwner.Stats.DiscoveryRequests;
                code = FOwner.Settings.ReplyCode;
            }
            QByteArray reply(60, '\0');
            reply[0] = char(0xEF);
            reply[1] = char(0xFE);
            reply[2] = char(code != 0 ? code : (FStreaming ? 0x03 : 0x02));
            for (int i = 0; i < 6; ++i)
                reply[3 + i] = char(kMac[i]);
            reply[9] = char(kFirmware);
            reply[10] = char(0x01);  // board id: Hermes
            Write(FSocket, reply, ASender, APort);
            return;
        }
        case 0x04:  // start / stop
            if (AData.size() >= 4) {
                const bool start = (byte(3) & 0x01) != 0;
                std::lock_guard lock(FOwner.Mutex);
                if (start) {
                    ++FOwner.Stats.StartCommands;
                    FClient = ASender;
                    FClientPort = APort;
                    if (!FStreaming) {
                        FStreaming = true;
                        FSequence = FOwner.Requests.NextSequence.value_or(0);
                        FOwner.Requests.NextSequence.reset();
                        FNext = TClock::now();
                    }
                } else {
                    ++FOwner.Stats.StopCommands;
                    FStreaming = false;
                }
                FOwner.Stats.Streaming = FStreaming;
                return;
            }
            break;
        case 0x01:  // command frame to endpoint 2
            if (AData.size() == kFrameSize && byte(3) == 0x02) {
                const int c1 = 11;
                const int c2 = 11 + 512;
                HandleCommand(byte(c1), byte(c1 + 1), byte(c1 + 2), byte(c1 + 3), byte(c1 + 4));
                // Sub-frame 2 repeats sub-frame 1 in every frame the client sends; a different one
                // is obeyed as well.
                if (AData.mid(c1, 5) != AData.mid(c2, 5))
                    HandleCommand(byte(c2), byte(c2 + 1), byte(c2 + 2), byte(c2 + 3), byte(c2 + 4));
                return;
            }
            break;
        default:
            break;
    }
    std::lock_guard lock(FOwner.Mutex);
    ++FOwner.Stats.OtherDatagrams;
}

void TSimThread::HandleCommand(quint8 AC0, quint8 AC1, quint8 AC2, quint8 AC3, quint8 AC4)
{
    std::lock_guard lock(FOwner.Mutex);
    TSimStats& st = FOwner.Stats;
    switch (AC0 & 0xFE) {  // bit 0 is the transmit request
        case 0x00:
            // C3 bit 2 set: attenuator off. Only 48 kHz and one receiver are simulated.
            FAttenuator = (AC3 & 0x04) == 0;
            st.Attenuator = FAttenuator;
            ++st.ConfigFrames;
            break;
        case 0x12:
            FVnaMode = (AC2 & 0x80) != 0;
            st.VnaMode = FVnaMode;
            ++st.ConfigFrames;
            break;
        case 0x02: {
            const std::int32_t f = static_cast<std::int32_t>((std::uint32_t(AC1) << 24) | (std::uint32_t(AC2) << 16) |
                                                             (std::uint32_t(AC3) << 8) | AC4);
            FSwitches.emplace_back(FSample + static_cast<std::uint64_t>(std::max(FOwner.Settings.Latency, 0)), f);
            st.Freq = f;
            ++st.FreqCommands;
            break;
        }
        default:
            ++st.OtherDatagrams;
            break;
    }
}

void TSimThread::SendPacket(const TSettings& ASettings)
{
    char* d = FFrame.data();
    d[0] = char(0xEF);
    d[1] = char(0xFE);
    d[2] = char(0x01);
    d[3] = char(0x06);
    PutBE32(d + 4, FSequence);

    const TSimDevice& device = *ASettings.Device;
    const auto reading = [&](std::int32_t AFreq) {
        return FVnaMode ? ExpectedReading(device, AFreq, FAttenuator, ASettings.Level) : TSimComplex(0.0, 0.0);
    };
    TSimComplex target = reading(FFreq);
    bool overload = false;
    for (int k = 0; k < TBoardSimulator::SamplesPerPacket; ++k) {
        bool marker = false;
        while (!FSwitches.empty() && FSwitches.front().first <= FSample) {
            // The reading just before the switch is where the settling starts from.
            TSimComplex from = target;
            if (FHasTransient) {
                const double age = double(FSample - FSwitchSample);
                from += (FTransientFrom - target) * std::exp(-age / kTransientTau) *
                        std::cos(2 * 3.14159265358979323846 * age / kTransientPeriod);
            }
            FFreq = FSwitches.front().second;
            FSwitches.pop_front();
            FTransientFrom = from;
            FSwitchSample = FSample;
            FHasTransient = true;
            target = reading(FFreq);
            marker = ASettings.Marker;
        }
        TSimComplex v = target;
        if (FHasTransient) {
            const double age = double(FSample - FSwitchSample);
            if (age < 40 * kTransientTau)
                v += (FTransientFrom - target) * std::exp(-age / kTransientTau) *
                     std::cos(2 * 3.14159265358979323846 * age / kTransientPeriod);
            else
                FHasTransient = false;
        }
        double re = (v.real() + ASettings.Noise * Gauss()) * kFullScaleCounts;
        double im = (v.imag() + ASettings.Noise * Gauss()) * kFullScaleCounts;
        // A reading that is not a number (a device model taken beyond its range, found by the
        // fuzzer) overloads like one beyond full scale and reads as 0.
        if (!(std::fabs(re) <= kMaxCount) || !(std::fabs(im) <= kMaxCount))
            overload = true;
        const auto counts = [](double x) {
            if (std::isnan(x))
                return std::int32_t(0);
            return static_cast<std::int32_t>(std::clamp(std::nearbyint(x), double(-kMaxCount - 1), double(kMaxCount)));
        };
        const std::int32_t ci = counts(im);
        const std::int32_t cr = counts(re);
        const int offset = (k < kSlotsPerSubFrame ? 16 : 528) + 8 * (k % kSlotsPerSubFrame);
        char* s = d + offset;
        s[0] = char(ci >> 16);
        s[1] = char(ci >> 8);
        s[2] = char(ci);
        s[3] = char(cr >> 16);
        s[4] = char(cr >> 8);
        s[5] = char(cr);
        // The microphone bytes carry noise; only bit 0 of the last one is the marker.
        const auto mic = static_cast<std::uint32_t>(Fast());
        s[6] = char(mic);
        s[7] = char(((mic >> 8) & 0xFE) | (marker ? 1 : 0));
        ++FSample;
    }

    // Sub-frame 1: the status register (C0 = 0) with the ADC overload flag in C1 bit 0.
    // Sub-frame 2: the other status registers in turn, whose C1 bit 0 means something else.
    char* c = d + 8;
    c[0] = c[1] = c[2] = char(0x7F);
    c[3] = char(0x00);
    c[4] = char(overload ? 0x01 : 0x00);
    c[5] = char(0x00);
    c[6] = char(0x00);
    c[7] = char(kFirmware);
    c = d + 520;
    c[0] = c[1] = c[2] = char(0x7F);
    static constexpr quint8 kAddresses[3] = {0x08, 0x10, 0x18};
    c[3] = char(kAddresses[FStatusRotation++ % 3]);
    c[4] = char(0x01);  // power readings: bit 0 set on purpose
    c[5] = char(0x23);
    c[6] = char(0x01);
    c[7] = char(0x45);

    ++FSequence;
    bool drop = false;
    if (FDrop > 0) {
        --FDrop;
        drop = true;
    } else if (ASettings.LossRate > 0 && FUniform(FRng) < ASettings.LossRate) {
        drop = true;
    }
    if (!drop)
        Write(FSocket, FFrame, FClient, FClientPort);
    if (FStopAfter > 0 && --FStopAfter == 0) {
        FStreaming = false;
        FStopAfter = -1;
    }
    std::lock_guard lock(FOwner.Mutex);
    TSimStats& st = FOwner.Stats;
    st.SamplesGenerated += TBoardSimulator::SamplesPerPacket;
    if (drop)
        ++st.PacketsDropped;
    else
        ++st.PacketsSent;
    if (overload)
        ++st.OverloadPackets;
    st.Streaming = FStreaming;
}

void TSimThread::SendGarbage(int ACount)
{
    if (FClientPort == 0)
        return;
    for (int i = 0; i < ACount; ++i) {
        const int size = static_cast<int>(FRng() % kFrameSize);  // 0 .. 1031: never a whole frame
        QByteArray g(size, '\0');
        for (char& ch : g)
            ch = char(FRng());
        // Every other one looks like the start of a data packet, cut short.
        if (i % 2 == 1 && size >= 8) {
            g[0] = char(0xEF);
            g[1] = char(0xFE);
            g[2] = char(0x01);
            g[3] = char(0x06);
            PutBE32(g.data() + 4, FSequence);
        }
        Write(FSocket, g, FClient, FClientPort);
    }
}

void TSimThread::SendForeign(int ACount)
{
    if (FClientPort == 0)
        return;
    // Full frames a client must not take: full-scale samples, overload flags and markers.
    QByteArray f(kFrameSize, '\0');
    f[0] = char(0xEF);
    f[1] = char(0xFE);
    f[2] = char(0x01);
    f[3] = char(0x06);
    for (int base : {8, 520}) {
        f[base] = f[base + 1] = f[base + 2] = char(0x7F);
        f[base + 3] = char(0x00);
        f[base + 4] = char(0x01);
    }
    for (int k = 0; k < 126; ++k) {
        char* s = f.data() + (k < 63 ? 16 : 528) + 8 * (k % 63);
        s[0] = char(0x7F);
        s[1] = s[2] = char(0xFF);
        s[3] = char(0x80);
        s[4] = s[5] = char(0x00);
        s[7] = char(0x01);
    }
    for (int i = 0; i < ACount; ++i) {
        PutBE32(f.data() + 4, FSequence + std::uint32_t(i));
        Write(FOther, f, FClient, FClientPort);
    }
}

// ---------------------------------------------------------------------------------------------
// The public face

TBoardSimulator::TBoardSimulator() : FImpl(std::make_unique<TImpl>()) {}

TBoardSimulator::~TBoardSimulator()
{
    Close();
}

quint16 TBoardSimulator::Listen(const QHostAddress& AAddress, quint16 APort)
{
    if (FImpl->Thread)
        throw std::runtime_error("The simulator is listening already");
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->BindDone = false;
        FImpl->BindError.reset();
        FImpl->Stats = TSimStats();
        FImpl->Requests.StopAfter = -2;
    }
    FImpl->Thread = std::make_unique<TSimThread>(*FImpl, AAddress, APort);
    FImpl->Thread->start();
    std::unique_lock lock(FImpl->Mutex);
    FImpl->Bound.wait(lock, [&] { return FImpl->BindDone; });
    if (FImpl->BindError) {
        const QString msg = *FImpl->BindError;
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
    FImpl->Requests.Drop += std::max(ACount, 0);
}

void TBoardSimulator::StopStreamingAfter(std::int64_t APackets)
{
    std::lock_guard lock(FImpl->Mutex);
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

void TBoardSimulator::HandleDatagram(const QByteArray& AData, const QHostAddress& ASender, quint16 APort,
                                     const TSimSendProc& ASend)
{
    if (FImpl->Thread)
        throw std::logic_error("The simulator is listening: datagrams come from its socket");
    if (!FImpl->Offline)
        FImpl->Offline = std::make_unique<TSimThread>(*FImpl, QHostAddress(), 0);
    FImpl->Offline->OfflineDatagram(AData, ASender, APort, ASend);
}

void TBoardSimulator::Step(const TSimSendProc& ASend)
{
    if (FImpl->Thread)
        throw std::logic_error("The simulator is listening: its own thread keeps the pace");
    if (!FImpl->Offline)
        FImpl->Offline = std::make_unique<TSimThread>(*FImpl, QHostAddress(), 0);
    FImpl->Offline->OfflineStep(ASend);
}

// ---------------------------------------------------------------------------------------------
// Device descriptions

namespace {

std::vector<double> Numbers(const QString& AText, int ACount, const QString& AWhat)
{
    const QStringList parts = AText.split(',', Qt::KeepEmptyParts);
    if (parts.size() != ACount)
        throw std::invalid_argument(
            QString("%1 needs %2 numbers separated by commas").arg(AWhat).arg(ACount).toStdString());
    std::vector<double> v;
    for (const QString& p : parts) {
        bool ok = false;
        const double x = p.trimmed().toDouble(&ok);  // QString::toDouble ignores the locale
        if (!ok || !std::isfinite(x))
            throw std::invalid_argument(QString("%1: '%2' is not a number").arg(AWhat, p).toStdString());
        v.push_back(x);
    }
    return v;
}

void ReadTable(const QString& AFile, std::vector<double>& AFreqs, std::vector<TSimComplex>& AValues)
{
    QFile f(AFile);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::invalid_argument(QString("Cannot open %1: %2").arg(AFile, f.errorString()).toStdString());
    int line = 0;
    while (!f.atEnd()) {
        ++line;
        const QString text = QString::fromUtf8(f.readLine()).trimmed();
        if (text.isEmpty() || text.startsWith('#') || text.startsWith('!'))
            continue;
        const QStringList parts = text.split(QRegularExpression(QStringLiteral("\\s+")));
        bool ok1 = false, ok2 = false, ok3 = false;
        const double fr = parts.size() == 3 ? parts[0].toDouble(&ok1) : 0.0;
        const double re = parts.size() == 3 ? parts[1].toDouble(&ok2) : 0.0;
        const double im = parts.size() == 3 ? parts[2].toDouble(&ok3) : 0.0;
        if (!(ok1 && ok2 && ok3))
            throw std::invalid_argument(
                QString("%1, line %2: expected \"freq_hz re im\"").arg(AFile).arg(line).toStdString());
        AFreqs.push_back(fr);
        AValues.emplace_back(re, im);
    }
}

}  // namespace

TSimDevice ParseSimDevice(const QString& AText)
{
    const QString text = AText.trimmed();
    const qsizetype colon = text.indexOf(':');
    const QString name = (colon < 0 ? text : text.left(colon)).toLower();
    const QString arg = colon < 0 ? QString() : text.mid(colon + 1);
    if (name == "open")
        return TSimDevice::Open();
    if (name == "short")
        return TSimDevice::Short();
    if (name == "load")
        return TSimDevice::Load();
    if (name == "thru")
        return TSimDevice::Thru();
    if (name == "antenna")
        return TSimDevice::Antenna();
    if (name == "lowpass")
        return arg.isEmpty() ? TSimDevice::LowPass() : TSimDevice::LowPass(Numbers(arg, 1, "lowpass")[0]);
    if (name == "series") {
        const auto v = Numbers(arg, 3, "series");
        return TSimDevice::SeriesRlc(v[0], v[1], v[2]);
    }
    if (name == "parallel") {
        const auto v = Numbers(arg, 3, "parallel");
        return TSimDevice::ParallelRlc(v[0], v[1], v[2]);
    }
    if (name == "table" || name == "s21table") {
        if (arg.isEmpty())
            throw std::invalid_argument(QString("%1 needs a file name").arg(name).toStdString());
        std::vector<double> freqs;
        std::vector<TSimComplex> values;
        ReadTable(arg, freqs, values);
        return name == "table" ? TSimDevice::FromImpedance(std::move(freqs), std::move(values))
                               : TSimDevice::FromTransmission(std::move(freqs), std::move(values));
    }
    throw std::invalid_argument(QString("Unknown device '%1'").arg(AText).toStdString());
}

}  // namespace orvalis
