#pragma once
// TBoardSimulator: a stand-in for the Hermes board on a UDP socket. It answers discovery, obeys
// start/stop, the configuration, attenuator and frequency frames, and streams 1032-byte data
// packets (126 samples each) at the board's pace for 48 kHz, one every 2.625 ms, or faster by a
// speed factor. The samples are the reading of a simulated device (sim/Devices.h) plus Gaussian
// noise, quantised to 24 bits.
//
// After a frequency frame the board keeps the old frequency for a short latency, marks the first
// sample at the new frequency with the frequency-change marker (bit 0 of the slot's last byte)
// and then settles with a decaying, ringing transient that is gone well before 100 samples.
//
// The socket and the pacing live in a thread of the simulator's own, so it keeps its pace
// whatever the caller's thread is doing. Every public member may be called from any thread.
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "sim/Devices.h"

namespace orvalis {

// Counters and the state the board has been put in, for tests and the status command.
struct TSimStats {
    quint16 Port = 0;
    bool Streaming = false;
    bool VnaMode = false;
    bool Attenuator = false;
    std::int32_t Freq = 0;             // Hz, the last frequency frame
    std::uint64_t PacketsSent = 0;     // data packets sent to the client
    std::uint64_t PacketsDropped = 0;  // generated but not sent (loss faults)
    std::uint64_t DiscoveryRequests = 0;
    std::uint64_t StartCommands = 0;
    std::uint64_t StopCommands = 0;
    std::uint64_t FreqCommands = 0;
    std::uint64_t ConfigFrames = 0;     // general, VNA and attenuator frames
    std::uint64_t OtherDatagrams = 0;   // received but not understood
    std::uint64_t OverloadPackets = 0;  // packets that carried the overload flag
    std::uint64_t SamplesGenerated = 0;
};

// Where the board's datagrams go when it runs without sockets (the fuzzer).
using TSimSendProc = std::function<void(const QByteArray& AData, const QHostAddress& AAddress, quint16 APort)>;

class TBoardSimulator {
public:
    static constexpr double PacketPeriod = 2.625e-3;  // s at 48 kHz: 126 samples
    static constexpr int SamplesPerPacket = 126;

    TBoardSimulator();
    ~TBoardSimulator();  // stops the thread and closes the sockets
    TBoardSimulator(const TBoardSimulator&) = delete;
    TBoardSimulator& operator=(const TBoardSimulator&) = delete;

    // Binds the socket and starts the thread; APort 0 lets the OS choose. Returns the bound
    // port. Raises std::runtime_error when the address cannot be bound or it is listening already.
    quint16 Listen(const QHostAddress& AAddress = QHostAddress::LocalHost, quint16 APort = 0);
    void Close();  // stops the thread; Listen may be called again
    quint16 Port() const;
    bool Listening() const;

    // --- what is measured ---
    void SetDevice(const TSimDevice& ADevice);
    TSimDevice Device() const;
    void SetLevel(double ALevel);  // source level; 1 is nominal, 5 makes an open clip
    void SetNoise(double ASigma);  // noise per component, fraction of full scale (default 1e-4)
    void SetSeed(std::uint64_t ASeed);
    // The reading the board would give now at AFreq without noise (fraction of full scale).
    TSimComplex Expected(double AFreq) const;
    double Noise() const;

    // --- pace and timing ---
    void SetSpeed(double AFactor);  // 1 = real pace; larger is faster
    double Speed() const;
    void SetLatency(int ASamples);  // samples between a frequency frame and the switch (default 40)

    // --- faults ---
    void SetLossRate(double ARate);                  // each packet lost with this probability
    void DropPackets(int ACount);                    // lose the next ACount packets
    void StopStreamingAfter(std::int64_t APackets);  // then stop as if the stream died; -1 = never
    void StopStreaming();                            // now
    void SetSilent(bool ASilent);                    // unplugged: ignores everything, sends nothing
    void SetMarker(bool AEnabled);                   // frequency-change marker on (default) or off
    void SetReplyCode(int ACode);                    // discovery reply byte 2; 0 = natural (02, 03 streaming)
    void SendGarbage(int ACount);                    // random datagrams shorter than a frame, to the client
    void SendFromOtherPort(int ACount);              // well-formed, overloaded packets from another port
    void SetNextSequence(std::uint32_t ASequence);   // sequence number of the next data packet

    TSimStats Stats() const;

    // --- without sockets, for the fuzzer: the board's handling of one datagram received from
    // ASender:APort, and one turn of its loop (the requests above taken, then one data packet if
    // it is streaming). What the board would send goes to ASend. Not paced; state and counters
    // are those of a board of its own. Raise std::logic_error while the simulator is listening.
    void HandleDatagram(const QByteArray& AData, const QHostAddress& ASender, quint16 APort, const TSimSendProc& ASend);
    void Step(const TSimSendProc& ASend);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace orvalis
