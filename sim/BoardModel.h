#pragma once
// The simulated board without sockets or pacing: what it does with a datagram it receives, and
// the data packet it sends next. TBoardSimulator drives one from its socket thread at the board's
// pace, and one without sockets for the fuzzer; both see the same board.
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "sim/BoardSim.h"
#include "sim/Devices.h"

namespace orvalis {

// Settings from the callers, copied by the board at every turn.
struct TSimSettings {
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

// One-off requests from the callers, taken over by the board at its next turn.
struct TSimRequests {
    int Drop = 0;
    std::int64_t StopAfter = -2;  // -2: no request; -1: never stop
    bool StopNow = false;
    int Garbage = 0;
    int Foreign = 0;
    std::optional<std::uint32_t> NextSequence;
    std::optional<std::uint64_t> Seed;
};

// What the callers and the board share, under the mutex.
struct TSimShared {
    mutable std::mutex Mutex;
    std::condition_variable Bound;
    TSimSettings Settings;
    TSimRequests Requests;
    TSimStats Stats;
    std::optional<QString> BindError;
    bool BindDone = false;
};

// Where the board's datagrams go; AOtherPort marks those sent from the board's second port.
using TBoardSend =
    std::function<void(const QByteArray& AData, const QHostAddress& AAddress, quint16 APort, bool AOtherPort)>;

class TBoardModel {
public:
    explicit TBoardModel(TSimShared& AShared);

    // One datagram received from ASender:APort. Returns true when it started the stream, so the
    // caller's pacing starts from now.
    bool HandleDatagram(const QByteArray& AData, const QHostAddress& ASender, quint16 APort, const TBoardSend& ASend);
    // The callers' requests taken over; returns the settings for this turn and the number of
    // garbage and foreign datagrams asked for.
    TSimSettings TakeRequests(int& AGarbage, int& AForeign);
    void SendPacket(const TSimSettings& ASettings, const TBoardSend& ASend);
    void SendGarbage(int ACount, const TBoardSend& ASend);
    void SendForeign(int ACount, const TBoardSend& ASend);
    bool Streaming() const { return FStreaming; }

private:
    void HandleCommand(quint8 AC0, quint8 AC1, quint8 AC2, quint8 AC3, quint8 AC4);
    void Reseed(std::uint64_t ASeed);
    std::uint64_t Fast()
    {
        FFast ^= FFast << 13;
        FFast ^= FFast >> 7;
        FFast ^= FFast << 17;
        return FFast;
    }
    double Gauss();

    TSimShared& FOwner;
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
    std::mt19937_64 FRng;
    std::uniform_real_distribution<double> FUniform{0.0, 1.0};
    // Per-sample randomness must be cheap at high speed factors: a fast generator drawing from
    // a table of normal deviates made with the seeded generator.
    std::vector<double> FGaussTable;
    std::uint64_t FFast = 0x9E3779B97F4A7C15ull;
    QByteArray FFrame;
};

}  // namespace orvalis
