// The simulator on the wire, seen by a probe socket that speaks the protocol by hand.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QUdpSocket>
#include <QVariant>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "sim/BoardSim.h"

namespace orvalis {
namespace {

// Both the simulator and the probe bind to loopback, so every datagram in these tests stays on
// this host.
const QHostAddress kLocal(QHostAddress::LocalHost);

// One received datagram with its sender's port. Tests compare that port with the simulator's to
// tell its own traffic from datagrams sent from another port.
struct TDatagram {
    QByteArray Data;
    quint16 Port = 0;
};

// One decoded sample slot, with the pair scaled so that full scale is ±1.
struct TSlot {
    double Re = 0, Im = 0;  // fraction of full scale
    bool Marker = false;
};

// Reads a big-endian 24-bit two's-complement value. Bytes FF FF FF give 16777215, which is at
// least 2^23, so 2^24 is subtracted to give -1; 7F FF FF stays 8388607.
std::int32_t Signed24(const unsigned char* AB)
{
    std::int32_t v = (AB[0] << 16) | (AB[1] << 8) | AB[2];
    return v >= (1 << 23) ? v - (1 << 24) : v;
}

// Decodes the 126 eight-byte slots of a data packet, 63 per sub-frame. The first sub-frame's slots
// start 8 bytes after its header at 8, so slot 62 ends at 520; the second's start at 520 + 8 =
// 528. The packet must be at least 1032 bytes, and its size is not checked here.
std::vector<TSlot> Samples(const QByteArray& APacket)
{
    std::vector<TSlot> s;
    for (int i = 0; i < 126; ++i) {
        const auto* b =
            reinterpret_cast<const unsigned char*>(APacket.constData()) + (i < 63 ? 16 + 8 * i : 528 + 8 * (i - 63));
        // Bytes 3-5 of a slot give Re and bytes 0-2 give Im, each divided by 2^23. Bit 0 of the
        // last byte is the marker.
        s.push_back({Signed24(b + 3) / 8388608.0, Signed24(b) / 8388608.0, (b[7] & 1) != 0});
    }
    return s;
}

// The packet's 32-bit sequence number, big-endian in bytes 4-7.
std::uint32_t Sequence(const QByteArray& APacket)
{
    const auto* b = reinterpret_cast<const unsigned char*>(APacket.constData());
    return (std::uint32_t(b[4]) << 24) | (b[5] << 16) | (b[6] << 8) | b[7];
}

// Builds a 1032-byte command frame whose sub-frames, at 8 and 520, each hold the 7F 7F 7F sync and
// the same five control bytes. All other bytes stay zero.
QByteArray Frame(int AC0, int AC1, int AC2, int AC3, int AC4)
{
    QByteArray d(1032, '\0');
    const int head[4] = {0xEF, 0xFE, 0x01, 0x02};
    for (int i = 0; i < 4; ++i)
        d[i] = char(head[i]);
    for (int base : {8, 520}) {
        const int c[8] = {0x7F, 0x7F, 0x7F, AC0, AC1, AC2, AC3, AC4};
        for (int i = 0; i < 8; ++i)
            d[base + i] = char(c[i]);
    }
    return d;
}

// A 64-byte command with 04 in byte 2; byte 3 is 1 to start and 0 to stop.
QByteArray StartStop(bool AStart)
{
    QByteArray d(64, '\0');
    d[0] = char(0xEF);
    d[1] = char(0xFE);
    d[2] = char(0x04);
    d[3] = char(AStart ? 1 : 0);
    return d;
}

// A 63-byte discovery request, command byte 02.
QByteArray Discovery()
{
    QByteArray d(63, '\0');
    d[0] = char(0xEF);
    d[1] = char(0xFE);
    d[2] = char(0x02);
    return d;
}

// The frequency goes big-endian into C1-C4 under C0 = 02. For example, 50000000 is 0x02FAF080,
// giving 02 FA F0 80.
QByteArray FreqFrame(std::uint32_t AFreq)
{
    return Frame(0x02, int(AFreq >> 24), int((AFreq >> 16) & 255), int((AFreq >> 8) & 255), int(AFreq & 255));
}

class BoardSim : public testing::Test {
protected:
    void SetUp() override
    {
        Sim.SetSeed(3);
        Sim.SetSpeed(4.0);
        // Port 0 lets the system choose a free port. Listen returns the chosen port, and every
        // Send goes there.
        Port = Sim.Listen(kLocal, 0);
        ASSERT_TRUE(Probe.bind(kLocal, 0));
        // A large receive buffer keeps the sped-up stream from overflowing the socket while a test
        // is busy checking a packet.
        Probe.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(4 * 1024 * 1024));
    }

    void Send(const QByteArray& AData) { Probe.writeDatagram(AData, kLocal, Port); }

    std::optional<TDatagram> Receive(int ATimeoutMs = 2000)
    {
        // Returns nothing only when no datagram is queued and none arrives within the timeout.
        if (!Probe.hasPendingDatagrams() && !Probe.waitForReadyRead(ATimeoutMs))
            return std::nullopt;
        TDatagram d;
        // pendingDatagramSize can be -1, hence the clamp. The buffer is then trimmed to what
        // readDatagram actually delivered.
        d.Data.resize(std::max<qint64>(Probe.pendingDatagramSize(), 0));
        QHostAddress from;
        const qint64 got = Probe.readDatagram(d.Data.data(), d.Data.size(), &from, &d.Port);
        d.Data.resize(std::max<qint64>(got, 0));
        return d;
    }

    // Data packets only, skipping anything else.
    QByteArray NextPacket()
    {
        // A data packet is a 1032-byte datagram from the simulator's port. Up to 1000 other
        // datagrams, such as discovery replies or traffic from other ports, are skipped. An empty
        // result means a timeout or only other traffic.
        for (int i = 0; i < 1000; ++i) {
            auto d = Receive();
            if (!d)
                return {};
            if (d->Data.size() == 1032 && d->Port == Port)
                return d->Data;
        }
        return {};
    }

    void StartVna()
    {
        // This frame leaves the attenuator off and the next switches VNA mode on, as the stats
        // checked after StartVna show.
        Send(Frame(0x00, 0x00, 0x00, 0x04, 0x00));
        Send(Frame(0x12, 0x00, 0x80, 0x00, 0x00));
        Send(StartStop(true));
        // An ASSERT inside a helper only returns from the helper, so the calling test carries on
        // after a failure here.
        ASSERT_FALSE(NextPacket().isEmpty());
    }

    // Discards what arrives until the board's own account satisfies ACondition (10 s at most),
    // then what is queued by then. A command the board has counted has been obeyed: a packet
    // received afterwards was made under it, and after a stop nothing more comes.
    bool DrainUntil(const std::function<bool(const TSimStats&)>& ACondition)
    {
        QElapsedTimer t;
        t.start();
        while (!ACondition(Sim.Stats()) && t.elapsed() < 10000)
            Receive(10);
        // Checked again because the loop also ends at the 10 s limit.
        const bool met = ACondition(Sim.Stats());
        while (Probe.hasPendingDatagrams())
            Probe.readDatagram(nullptr, 0);
        return met;
    }

    // A data packet ASkip packets on: the board's switching transient is over by then.
    QByteArray SettledPacket(int ASkip = 4)
    {
        // If the stream has died, each NextPacket times out and returns empty, so the result is
        // empty rather than a hang.
        for (int i = 0; i < ASkip; ++i)
            NextPacket();
        return NextPacket();
    }

    // A fresh simulator per test, seeded and listening before any test body runs.
    TBoardSimulator Sim;
    quint16 Port = 0;
    QUdpSocket Probe;
};

TEST_F(BoardSim, AnswersDiscoveryLikeAHermes)
{
    // The reply is compared byte for byte with fixed values, and the request must be counted once.
    Send(Discovery());
    auto r = Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Port, Port);
    ASSERT_GE(r->Data.size(), 11);
    EXPECT_EQ(r->Data.left(3), QByteArray::fromHex("effe02"));
    EXPECT_EQ(r->Data.mid(3, 6), QByteArray::fromHex("02005e0b5a01"));
    EXPECT_EQ(r->Data[9], char(31));
    EXPECT_EQ(Sim.Stats().DiscoveryRequests, 1u);

    // While streaming a board answers 03.
    StartVna();
    // While streaming, the 60-byte reply arrives mixed with data packets, so up to 200 datagrams
    // are searched for it.
    Send(Discovery());
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        auto d = Receive();
        ASSERT_TRUE(d);
        if (d->Data.size() == 60) {
            EXPECT_EQ(d->Data[2], char(0x03));
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    Send(StartStop(false));
    // The stop must be obeyed first, so the next Receive cannot be a leftover data packet. The
    // reply code set next then replaces byte 2.
    ASSERT_TRUE(DrainUntil([](const TSimStats& st) { return st.StopCommands == 1; }));
    Sim.SetReplyCode(0x07);
    Send(Discovery());
    r = Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Data[2], char(0x07));
}

TEST_F(BoardSim, StreamsWellFormedConsecutivePackets)
{
    StartVna();
    const TSimStats st = Sim.Stats();
    EXPECT_TRUE(st.Streaming);
    EXPECT_TRUE(st.VnaMode);
    EXPECT_FALSE(st.Attenuator);
    EXPECT_EQ(st.ConfigFrames, 2u);
    EXPECT_EQ(st.StartCommands, 1u);
    std::uint32_t last = 0;
    for (int i = 0; i < 30; ++i) {
        const QByteArray p = NextPacket();
        ASSERT_EQ(p.size(), 1032);
        // Replies carry 06 in byte 3, where the commands built here carry 02.
        EXPECT_EQ(p.left(4), QByteArray::fromHex("effe0106"));
        // Each sub-frame opens with the sync at 8 and 520; bytes 11 and 523 are their C0 bytes.
        EXPECT_EQ(p.mid(8, 3), QByteArray::fromHex("7f7f7f"));
        EXPECT_EQ(p.mid(520, 3), QByteArray::fromHex("7f7f7f"));
        EXPECT_EQ(p[11] & 0xF8, 0);   // sub-frame 1: the status register
        EXPECT_NE(p[523] & 0xF8, 0);  // sub-frame 2: other registers, whose C1 bit 0 is not overload
        if (i > 0) {
            EXPECT_EQ(Sequence(p), last + 1);
        }
        last = Sequence(p);
    }
    Send(StartStop(false));
    ASSERT_TRUE(DrainUntil([](const TSimStats& st) { return st.StopCommands >= 1; }));
    EXPECT_FALSE(Sim.Stats().Streaming);
    // DrainUntil has already emptied the queue, so anything arriving now was sent after the stop.
    EXPECT_FALSE(Receive(100));
    EXPECT_EQ(Sim.Stats().StopCommands, 1u);
}

TEST_F(BoardSim, FrequencyChangeIsMarkedAfterTheLatencyAndSettles)
{
    Sim.SetDevice(TSimDevice::Open());
    // A noise setting of 1e-5 is a tenth of the 1e-4 tolerances checked below.
    Sim.SetNoise(1e-5);
    StartVna();
    Send(FreqFrame(1000000));
    // Wait until the first switch is done and settled.
    for (int i = 0; i < 20; ++i)
        NextPacket();
    Send(FreqFrame(50000000));
    std::vector<TSlot> stream;
    int markerAt = -1;
    int markers = 0;
    // 30 packets give 30 × 126 = 3780 samples to index into around the marker.
    for (int i = 0; i < 30; ++i) {
        const QByteArray p = NextPacket();
        ASSERT_FALSE(p.isEmpty());
        for (const TSlot& s : Samples(p)) {
            if (s.Marker) {
                ++markers;
                markerAt = int(stream.size());
            }
            stream.push_back(s);
        }
    }
    // markerAt indexes the whole stream, so taking it modulo 126 gives its slot within its packet.
    ASSERT_EQ(markers, 1);
    EXPECT_EQ(markerAt % 126, 40);  // the default latency, counted from the next packet's start
    const TSimComplex oldValue = ExpectedReading(TSimDevice::Open(), 1e6, false, 1.0);
    const TSimComplex newValue = ExpectedReading(TSimDevice::Open(), 50e6, false, 1.0);
    const auto at = [&](int i) { return TSimComplex(stream[i].Re, stream[i].Im); };
    // The readings must differ by more than 0.05 for the "far from both" check to mean anything.
    ASSERT_GT(std::abs(oldValue - newValue), 0.05);
    // Before the marker the old frequency; right after it far from both; 100 samples on settled.
    EXPECT_LT(std::abs(at(markerAt - 1) - oldValue), 1e-4);
    EXPECT_GT(std::abs(at(markerAt + 5) - newValue), 0.01);
    for (int k = 100; k < 300; ++k)
        EXPECT_LT(std::abs(at(markerAt + k) - newValue), 1e-4) << k;
    EXPECT_EQ(Sim.Stats().Freq, 50000000);
}

TEST_F(BoardSim, AttenuatorOverloadAndVnaMode)
{
    Sim.SetDevice(TSimDevice::Open());
    Sim.SetLevel(8.0);
    // Not in VNA mode yet: only noise.
    Send(StartStop(true));
    QByteArray p = NextPacket();
    ASSERT_FALSE(p.isEmpty());
    for (const TSlot& s : Samples(p))
        EXPECT_LT(std::hypot(s.Re, s.Im), 1e-3);
    Send(Frame(0x12, 0x00, 0x80, 0x00, 0x00));
    Send(FreqFrame(10000000));
    // Both commands must be counted before a packet can be taken as made under them.
    ASSERT_TRUE(DrainUntil([](const TSimStats& st) { return st.VnaMode && st.Freq == 10000000; }));
    // Byte 12, checked next, is 8 + 4: the first sub-frame's C1.
    p = SettledPacket();
    EXPECT_EQ(p[12] & 1, 1);  // clipped: overload in sub-frame 1's status register
    for (const TSlot& s : Samples(p))
        EXPECT_GE(std::max(std::abs(s.Re), std::abs(s.Im)), 0.9999);
    EXPECT_GT(Sim.Stats().OverloadPackets, 0u);

    Send(Frame(0x00, 0x00, 0x00, 0x00, 0x00));  // attenuator on
    ASSERT_TRUE(DrainUntil([](const TSimStats& st) { return st.Attenuator; }));
    p = SettledPacket();
    EXPECT_EQ(p[12] & 1, 0);
    // With the attenuator on, sample 60 must match the model's level-8 reading within 1e-3.
    // Sim.Expected must give the same value for the current settings.
    const TSimComplex expect = ExpectedReading(TSimDevice::Open(), 10e6, true, 8.0);
    EXPECT_NEAR(Samples(p)[60].Re, expect.real(), 1e-3);
    EXPECT_NEAR(Samples(p)[60].Im, expect.imag(), 1e-3);
    EXPECT_EQ(Sim.Expected(10e6), expect);
}

TEST_F(BoardSim, LossAndStopFaults)
{
    StartVna();
    std::uint32_t last = Sequence(NextPacket());
    // Three packets are dropped in a row, so exactly one gap appears, jumping from last to last +
    // 4.
    Sim.DropPackets(3);
    int gaps = 0;
    for (int i = 0; i < 20; ++i) {
        const std::uint32_t s = Sequence(NextPacket());
        if (s != last + 1) {
            EXPECT_EQ(s, last + 4);
            ++gaps;
        }
        last = s;
    }
    EXPECT_EQ(gaps, 1);
    EXPECT_EQ(Sim.Stats().PacketsDropped, 3u);

    // The stream ends on the simulator's side with no stop command; DrainUntil waits for the stats
    // to show it.
    Sim.StopStreamingAfter(5);
    EXPECT_TRUE(DrainUntil([](const TSimStats& st) { return !st.Streaming; }));
    // The stream is not dead for good: a start command brings it back.
    Sim.SetNextSequence(0xFFFFFFFE);
    Send(StartStop(true));
    EXPECT_EQ(Sequence(NextPacket()), 0xFFFFFFFEu);
    EXPECT_EQ(Sequence(NextPacket()), 0xFFFFFFFFu);
    EXPECT_EQ(Sequence(NextPacket()), 0u);
    Sim.StopStreaming();
    ASSERT_TRUE(DrainUntil([](const TSimStats& st) { return !st.Streaming; }));
    EXPECT_FALSE(Receive(100));

    // Silent: no answer at all.
    Sim.SetSilent(true);
    Send(Discovery());
    Send(StartStop(true));
    EXPECT_FALSE(Receive(200));
    Sim.SetSilent(false);
    Send(Discovery());
    EXPECT_TRUE(Receive());
}

TEST_F(BoardSim, RandomLossRate)
{
    Sim.SetSpeed(20.0);
    Sim.SetLossRate(0.5);
    StartVna();
    std::uint32_t first = Sequence(NextPacket());
    int got = 1;
    std::uint32_t last = first;
    // Unsigned subtraction keeps the span right across a wrap. The loop ends once the sequence
    // numbers span 400.
    while (last - first < 400) {
        const QByteArray p = NextPacket();
        ASSERT_FALSE(p.isEmpty());
        last = Sequence(p);
        ++got;
    }
    // Packets received over the sequence span. For example, 201 packets over first..first+400 give
    // 201/401 ≈ 0.50, inside the 0.35-0.65 band.
    const double kept = double(got) / (last - first + 1);
    EXPECT_GT(kept, 0.35);
    EXPECT_LT(kept, 0.65);
}

TEST_F(BoardSim, GarbageAndForeignDatagrams)
{
    StartVna();
    // Stopping first keeps data packets out of the counts below.
    Send(StartStop(false));
    ASSERT_TRUE(DrainUntil([](const TSimStats& st) { return st.StopCommands == 1; }));
    // 40 short datagrams come from the simulator's port and 5 full-size packets from another port,
    // told apart by sender port.
    Sim.SendGarbage(40);
    Sim.SendFromOtherPort(5);
    int garbage = 0, foreign = 0;
    while (garbage + foreign < 45) {
        const auto d = Receive(10000);
        ASSERT_TRUE(d) << garbage << " garbage and " << foreign << " foreign datagrams";
        if (d->Port == Port) {
            EXPECT_LT(d->Data.size(), 1032);
            ++garbage;
        } else {
            EXPECT_EQ(d->Data.size(), 1032);
            EXPECT_EQ(d->Data[12] & 1, 1);
            ++foreign;
        }
    }
    // Exactly 45 datagrams arrive, and nothing follows.
    EXPECT_FALSE(Receive(100));
    EXPECT_EQ(garbage, 40);
    EXPECT_EQ(foreign, 5);
    // Nonsense to the board is counted and otherwise ignored.
    Send(QByteArray("hello"));
    Send(QByteArray());
    Send(QByteArray::fromHex("effe01"));
    // An unknown C0 of 2A counts like the other three, and the empty datagram counts too: exactly
    // four in all.
    Send(Frame(0x2A, 1, 2, 3, 4));
    EXPECT_TRUE(DrainUntil([](const TSimStats& st) { return st.OtherDatagrams >= 4; }));
    EXPECT_EQ(Sim.Stats().OtherDatagrams, 4u);
}

TEST(BoardSimLife, ListenCloseAndErrors)
{
    TBoardSimulator a;
    EXPECT_FALSE(a.Listening());
    const quint16 p = a.Listen();
    EXPECT_NE(p, 0);
    EXPECT_EQ(a.Port(), p);
    // A listening simulator refuses a second Listen, and another simulator cannot take a port
    // already in use.
    EXPECT_THROW(a.Listen(), std::runtime_error);
    TBoardSimulator b;
    EXPECT_THROW(b.Listen(kLocal, p), std::runtime_error);  // taken
    // Close resets Port to 0 and allows listening again.
    a.Close();
    EXPECT_EQ(a.Port(), 0);
    EXPECT_NE(a.Listen(), 0);
    // The setters reject a zero speed, a loss rate above 1 and negative noise.
    EXPECT_THROW(a.SetSpeed(0), std::invalid_argument);
    EXPECT_THROW(a.SetLossRate(1.5), std::invalid_argument);
    EXPECT_THROW(a.SetNoise(-1), std::invalid_argument);
}

}  // namespace
}  // namespace orvalis
