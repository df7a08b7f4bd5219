/*
 * Sits between a client and the simulated board on loopback and disturbs what the board sends
 * back. A worker thread waits on both sockets with ppoll and forwards every client datagram to the
 * board at once. Each board datagram goes through the current mode: it is queued in ToClient with
 * a release time that never goes back, gathered in Held for a burst, or followed by a replayed or
 * forged data frame. Only Settings and Stats are shared with other threads, under Mutex; the
 * thread alone touches the rest of TImpl. The destructor joins the thread before closing the
 * sockets.
 */
#include "sim/UdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvalis {

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kFrameSize = 1032;

// Only frames of this exact length with these four leading bytes count as data and feed LastData
// and the Forge history.
bool IsDataFrame(const QByteArray& AData)
{
    return AData.size() == kFrameSize && quint8(AData[0]) == 0xEF && quint8(AData[1]) == 0xFE &&
           quint8(AData[2]) == 0x01 && quint8(AData[3]) == 0x06;
}

bool IsStart(const QByteArray& AData)
{
    return AData.size() >= 4 && quint8(AData[0]) == 0xEF && quint8(AData[1]) == 0xFE && quint8(AData[2]) == 0x04 &&
           (quint8(AData[3]) & 0x01) != 0;
}

// Byte 11 must be 2 or 3, since the mask drops its low bit.
bool IsFreqCommand(const QByteArray& AData)
{
    return AData.size() == kFrameSize && quint8(AData[0]) == 0xEF && quint8(AData[1]) == 0xFE &&
           quint8(AData[2]) == 0x01 && quint8(AData[3]) == 0x02 && (quint8(AData[11]) & 0xFE) == 0x02;
}

// Big-endian number in bytes 4 to 7; for example 00 00 01 02 gives 258. Callers pass only data
// frames, which are long enough.
std::uint32_t Sequence(const QByteArray& AData)
{
    const auto* p = reinterpret_cast<const unsigned char*>(AData.constData() + 4);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void SetSequence(QByteArray& AData, std::uint32_t ASeq)
{
    AData[4] = char(ASeq >> 24);
    AData[5] = char(ASeq >> 16);
    AData[6] = char(ASeq >> 8);
    AData[7] = char(ASeq);
}

// Port 0 lets the OS choose the port. If bind fails, the descriptor is closed before the throw.
int LoopbackSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("relay socket: ") + std::strerror(errno));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int e = errno;
        ::close(fd);
        throw std::runtime_error(std::string("relay bind: ") + std::strerror(e));
    }
    // Room for the bursts this relay makes.
    const int size = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return fd;
}

quint16 LocalPort(int AFd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(AFd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

struct TQueued {
    TClock::time_point At;
    QByteArray Data;
};

}  // namespace

struct TUdpRelay::TImpl {
    int Front = -1;  // the client's side
    int Back = -1;   // the board's side
    sockaddr_in Board{};
    sockaddr_in Client{};
    // Until the first client datagram arrives, SendToClient drops everything.
    bool HaveClient = false;
    std::thread Thread;
    std::atomic<bool> Stop{false};
    // Guards Settings and Stats only.
    mutable std::mutex Mutex;
    TRelaySettings Settings;
    TRelayStats Stats;

    // The thread's own state.
    std::deque<TQueued> ToClient;  // in release order
    std::vector<QByteArray> Held;  // Burst
    // Arrival of the first datagram in Held; MaxHoldMs counts from here.
    TClock::time_point HeldSince;
    std::mt19937_64 Rng;
    QByteArray LastData;          // the last data frame passed on
    QByteArray ReplayFrame;       // Replay: the last data frame before the latest start
    // Stays -1 until a start is seen, so frequency commands before the first start are never
    // counted.
    int CommandsSinceStart = -1;  // Replay
    std::deque<QByteArray> Old;   // Forge: earlier data frames, whose samples the forgeries carry
    // Counts data frames in Forge mode only, as the dividend for ForgeEvery.
    std::uint64_t DataFrames = 0;

    void Run();
    void FromBoard(const QByteArray& AData, const TRelaySettings& AS, TClock::time_point ANow);
    void FromClient(const QByteArray& AData, const TRelaySettings& AS, TClock::time_point ANow);
    void SendToClient(const QByteArray& AData)
    {
        if (HaveClient)
            ::sendto(Front, AData.constData(), size_t(AData.size()), 0, reinterpret_cast<const sockaddr*>(&Client),
                     sizeof Client);
    }
};

// The random engine is seeded once, here; a later SetSettings with another Seed does not reseed
// it. The thread starts last and holds a raw TImpl pointer, which stays valid because the
// destructor joins first.
TUdpRelay::TUdpRelay(quint16 ABoardPort, const TRelaySettings& ASettings) : FImpl(std::make_unique<TImpl>())
{
    FImpl->Settings = ASettings;
    FImpl->Rng.seed(ASettings.Seed);
    FImpl->Board.sin_family = AF_INET;
    FImpl->Board.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FImpl->Board.sin_port = htons(ABoardPort);
    FImpl->Front = LoopbackSocket();
    try {
        FImpl->Back = LoopbackSocket();
    } catch (...) {
        ::close(FImpl->Front);
        throw;
    }
    FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Run(); });
}

// Join before close, because the thread may be waiting in ppoll on both descriptors; each wait
// lasts at most 5 ms.
TUdpRelay::~TUdpRelay()
{
    FImpl->Stop.store(true);
    FImpl->Thread.join();
    ::close(FImpl->Front);
    ::close(FImpl->Back);
}

// Front is never replaced, so this port holds for the relay's life, while Back changes with each
// new client.
quint16 TUdpRelay::Port() const
{
    return LocalPort(FImpl->Front);
}

// The thread copies Settings at the top of each turn and again after each wait, so a change
// applies to datagrams read from then on.
void TUdpRelay::SetSettings(const TRelaySettings& ASettings)
{
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Settings = ASettings;
}

TRelayStats TUdpRelay::Stats() const
{
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Stats;
}

void TUdpRelay::TImpl::Run()
{
    // A timer slack of 1 ns keeps ppoll's wakeups close to the release times.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    QByteArray buffer(65536, '\0');
    while (!Stop.load()) {
        TRelaySettings s;
        {
            std::lock_guard lock(Mutex);
            s = Settings;
        }
        auto now = TClock::now();
        // Release what is due, in order.
        while (!ToClient.empty() && ToClient.front().At <= now) {
            SendToClient(ToClient.front().Data);
            ToClient.pop_front();
        }
        // Held is flushed in three cases: it reaches HoldCount, the mode is no longer Burst, or
        // its first datagram has waited MaxHoldMs. With 100 and 300 ms, 40 datagrams arriving over
        // 300 ms leave together.
        if (!Held.empty() && (int(Held.size()) >= s.HoldCount || s.Mode != TRelayMode::Burst ||
                              now - HeldSince >= std::chrono::milliseconds(s.MaxHoldMs))) {
            for (const QByteArray& d : Held)
                SendToClient(d);
            Held.clear();
            std::lock_guard lock(Mutex);
            ++Stats.Bursts;
        }
        // At most 5 ms, so the hold limit and Stop are checked even when nothing arrives.
        auto wake = now + std::chrono::milliseconds(5);
        if (!ToClient.empty())
            wake = std::min(wake, ToClient.front().At);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(std::max<long long>(ns, 0) % 1000000000)};
        pollfd fds[2] = {{Front, POLLIN, 0}, {Back, POLLIN, 0}};
        if (ppoll(fds, 2, &ts, nullptr) <= 0)
            continue;
        // The settings as they are now: a change made while waiting applies to what came.
        {
            std::lock_guard lock(Mutex);
            s = Settings;
        }
        now = TClock::now();
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t got = ::recvfrom(Front, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &len);
            if (got < 0)
                break;
            // The first client never lands here, because HaveClient is still false.
            if (HaveClient && (from.sin_port != Client.sin_port || from.sin_addr.s_addr != Client.sin_addr.s_addr)) {
                // Another client: as a router's port mapping, a new port towards the board, so
                // that what the board still sends to the one before never reaches this one.
                ToClient.clear();
                Held.clear();
                const int fresh = LoopbackSocket();
                ::close(Back);
                Back = fresh;
            }
            Client = from;
            HaveClient = true;
            FromClient(QByteArray(buffer.constData(), qsizetype(got)), s, now);
        }
        for (;;) {
            const ssize_t got = ::recvfrom(Back, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT, nullptr, nullptr);
            if (got < 0)
                break;
            FromBoard(QByteArray(buffer.constData(), qsizetype(got)), s, now);
        }
    }
}

void TUdpRelay::TImpl::FromClient(const QByteArray& AData, const TRelaySettings& AS, TClock::time_point ANow)
{
    {
        std::lock_guard lock(Mutex);
        ++Stats.FromClient;
    }
    ::sendto(Back, AData.constData(), size_t(AData.size()), 0, reinterpret_cast<const sockaddr*>(&Board),
             sizeof Board);
    // Client datagrams are never delayed; only Replay looks at them further.
    if (AS.Mode != TRelayMode::Replay)
        return;
    // The snapshot is empty if no data frame has passed yet, and then nothing is replayed after
    // this start.
    if (IsStart(AData)) {
        // What the path still holds of the stream before: the last frame it carried.
        ReplayFrame = LastData;
        CommandsSinceStart = 0;
    } else if (IsFreqCommand(AData) && CommandsSinceStart >= 0 && ++CommandsSinceStart == AS.ReplayAt &&
               !ReplayFrame.isEmpty()) {
        // A few milliseconds on: in the middle of the point's wait.
        ToClient.push_back({std::max(ANow + std::chrono::milliseconds(3),
                                     ToClient.empty() ? ANow : ToClient.back().At),
                            ReplayFrame});
        std::lock_guard lock(Mutex);
        ++Stats.Replayed;
    }
}

void TUdpRelay::TImpl::FromBoard(const QByteArray& AData, const TRelaySettings& AS, TClock::time_point ANow)
{
    {
        std::lock_guard lock(Mutex);
        ++Stats.FromBoard;
    }
    const bool data = IsDataFrame(AData);
    // Kept in every mode, so a switch to Replay uses the newest frame.
    if (data)
        LastData = AData;
    // For example, with Jitter up to 10 ms: a datagram draws 8 ms, then one arriving 1 ms later
    // draws 2 ms. Both leave at 8 ms, in arrival order.
    const auto later = [&](TClock::duration ADelay) {
        // The order is kept: nothing overtakes what went before.
        auto at = ANow + ADelay;
        if (!ToClient.empty())
            at = std::max(at, ToClient.back().At);
        ToClient.push_back({at, AData});
    };
    switch (AS.Mode) {
        case TRelayMode::Delay:
            later(std::chrono::milliseconds(AS.DelayMs));
            break;
        case TRelayMode::Jitter: {
            std::uniform_int_distribution<int> us(0, AS.DelayMs * 1000);
            later(std::chrono::microseconds(us(Rng)));
            break;
        }
        case TRelayMode::Burst:
            if (Held.empty())
                HeldSince = ANow;
            Held.push_back(AData);
            break;
        case TRelayMode::Forge:
            later(TClock::duration::zero());
            if (data) {
                Old.push_back(AData);
                if (Old.size() > 200)
                    Old.pop_front();
                // A ForgeEvery below 1 is taken as 1. With 10, the 10th, 20th and later data
                // frames are each followed by the oldest of the last 200 frames. That copy carries
                // a sequence 2 to 60 past the current one, wrapping in 32 bits.
                if (++DataFrames % std::uint64_t(std::max(AS.ForgeEvery, 1)) == 0) {
                    // The samples of a frame from a while ago, numbered well ahead of the stream.
                    QByteArray forged = Old.front();
                    std::uniform_int_distribution<std::uint32_t> jump(2, 60);
                    SetSequence(forged, Sequence(AData) + jump(Rng));
                    // Queues the current frame to get an ordered release time, then swaps in the
                    // forgery.
                    later(TClock::duration::zero());
                    ToClient.back().Data = forged;
                    std::lock_guard lock(Mutex);
                    ++Stats.Forged;
                }
            }
            break;
        case TRelayMode::Pass:
        case TRelayMode::Replay:
            later(TClock::duration::zero());
            break;
    }
    // Released at once where nothing waits.
    while (!ToClient.empty() && ToClient.front().At <= ANow) {
        SendToClient(ToClient.front().Data);
        ToClient.pop_front();
    }
}

}  // namespace orvalis
