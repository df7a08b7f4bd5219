#pragma once
// TUdpRelay: a network path between a client and the simulated board, on 127.0.0.1, that treats
// the board's datagrams as real networks do: late by a fixed time, late by a varying time with
// the order kept, held back and then released in one burst (a busy switch, Wi-Fi power saving),
// an old data frame sent again, frames with forged future sequence numbers. The client talks to
// the relay's port as to the board; the relay talks to the board from a port of its own, a new
// one for each new client (as a router maps ports), so one client never gets another's answers.
//
// The relay runs in a thread of its own, so its timing does not depend on the caller's thread.
// Every public member may be called from any thread.
#include <QByteArray>
#include <cstdint>
#include <memory>

namespace orvalis {

enum class TRelayMode {
    Pass,     // as it comes
    Delay,    // every datagram from the board DelayMs late
    Jitter,   // each datagram from the board 0..DelayMs late, uniformly, the order kept
    Burst,    // HoldCount datagrams from the board held, then released at once; again and again
    Replay,   // after each start of the stream, the last data frame before it is sent again
              // behind the client's ReplayAt-th frequency command
    Forge     // every ForgeEvery-th data frame is followed by a copy with a far future number
};

struct TRelaySettings {
    TRelayMode Mode = TRelayMode::Pass;
    int DelayMs = 0;            // Delay, Jitter
    int HoldCount = 100;        // Burst
    int MaxHoldMs = 300;        // Burst: a datagram is never held longer (discovery must pass)
    int ReplayAt = 3;           // Replay
    int ForgeEvery = 10;        // Forge
    std::uint64_t Seed = 1;
};

struct TRelayStats {
    std::uint64_t FromClient = 0;
    std::uint64_t FromBoard = 0;
    std::uint64_t Replayed = 0;
    std::uint64_t Forged = 0;
    std::uint64_t Bursts = 0;
};

class TUdpRelay {
public:
    // Binds both sockets on 127.0.0.1 (OS-chosen ports) and starts the thread; the board listens
    // on 127.0.0.1:ABoardPort. Raises std::runtime_error when a socket cannot be made.
    TUdpRelay(quint16 ABoardPort, const TRelaySettings& ASettings);
    ~TUdpRelay();
    TUdpRelay(const TUdpRelay&) = delete;
    TUdpRelay& operator=(const TUdpRelay&) = delete;

    quint16 Port() const;  // where the client sends
    void SetSettings(const TRelaySettings& ASettings);
    TRelayStats Stats() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace orvalis
