// The client without a network: frames are captured through the send procedure, datagrams are
// handed to HandleDatagram, the watchdog is ticked by hand.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTimer>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "VnaTestApp.h"
#include "core/Arith.h"
#include "vna/VnaCli.h"

namespace orvalis {
namespace {

const QHostAddress kLocal(QHostAddress::LocalHost);
constexpr quint16 kDiscoveryPort = 50001;
constexpr quint16 kBoardPort = 50002;

struct TSent {
    QByteArray Data;
    QHostAddress Address;
    quint16 Port;
};

QByteArray Bytes(std::initializer_list<int> AValues)
{
    QByteArray b;
    for (int v : AValues)
        b.append(char(v));
    return b;
}

QByteArray DiscoveryReply(int ACode = 0x02, int AFirmware = 31, int ASize = 60)
{
    QByteArray r(ASize, '\0');
    const QByteArray head = Bytes({0xEF, 0xFE, ACode, 0x00, 0x1C, 0xC0, 0xA2, 0x0B, 0x3F, AFirmware});
    for (int i = 0; i < std::min<int>(ASize, head.size()); ++i)
        r[i] = head[i];
    return r;
}

// A data packet: samples[i] goes to slot i; markers are slot indices 0..125.
struct TPacketSpec {
    std::uint32_t Seq = 1;
    std::vector<TIntComplex> Samples = std::vector<TIntComplex>(126);
    std::vector<int> Markers;
    quint8 C0a = 0x00, C1a = 0x00, C0b = 0x08, C1b = 0x00;
};

void PutSample(char* ASlot, std::int32_t ARe, std::int32_t AIm)
{
    const auto im = static_cast<std::uint32_t>(AIm);
    const auto re = static_cast<std::uint32_t>(ARe);
    ASlot[0] = char(im >> 24);
    ASlot[1] = char(im >> 16);
    ASlot[2] = char(im >> 8);
    ASlot[3] = char(re >> 24);
    ASlot[4] = char(re >> 16);
    ASlot[5] = char(re >> 8);
}

QByteArray DataPacket(const TPacketSpec& ASpec)
{
    QByteArray p(1032, '\0');
    p[0] = char(0xEF);
    p[1] = char(0xFE);
    p[2] = char(0x01);
    p[3] = char(0x06);
    p[4] = char(ASpec.Seq >> 24);
    p[5] = char(ASpec.Seq >> 16);
    p[6] = char(ASpec.Seq >> 8);
    p[7] = char(ASpec.Seq);
    p[8] = p[9] = p[10] = p[520] = p[521] = p[522] = char(0x7F);
    p[11] = char(ASpec.C0a);
    p[12] = char(ASpec.C1a);
    p[523] = char(ASpec.C0b);
    p[524] = char(ASpec.C1b);
    for (int i = 0; i < 126; ++i) {
        char* slot = p.data() + (i < 63 ? 16 + 8 * i : 528 + 8 * (i - 63));
        PutSample(slot, ASpec.Samples[i].Re, ASpec.Samples[i].Im);
        slot[6] = char(0xA5);
        slot[7] = char(0xFE);  // every bit but the marker bit set: only bit 0 counts
    }
    for (int m : ASpec.Markers) {
        char* slot = p.data() + (m < 63 ? 16 + 8 * m : 528 + 8 * (m - 63));
        slot[7] = char(slot[7] | 0x01);
    }
    return p;
}

// Numbered samples: sample i of packet k has Re = (k * 126 + i) << 8, Im = -Re.
TPacketSpec Numbered(std::uint32_t ASeq, int APacket)
{
    TPacketSpec s;
    s.Seq = ASeq;
    for (int i = 0; i < 126; ++i) {
        const std::int32_t v = (APacket * 126 + i) * 256;
        s.Samples[i] = TIntComplex{v, -v};
    }
    return s;
}

class VnaCli : public testing::Test {
protected:
    void SetUp() override
    {
        Cli.SetSendProc([this](const QByteArray& d, const QHostAddress& a, quint16 p) { Sent.push_back({d, a, p}); });
        // Time stands still unless a test moves it: datagrams fed here arrive at once, however
        // loaded the machine.
        Cli.SetClockProc([this] { return Clock; });
        Cli.OnConnectionChange = [this](void*) { ++Changes; };
        Cli.OnBlock = [this](void*, const TIntComplexArray& b) { Blocks.push_back(b); };
        Cli.OnScan = [this](void*, const TScanArray& s) { Scans.push_back(s); };
    }

    // The stream's first frame carries AFirstSeq; later frames need larger numbers to be used.
    void Connect(std::uint32_t AFirstSeq = 0)
    {
        Cli.Start();
        Cli.HandleDatagram(DiscoveryReply(), kLocal, kBoardPort);
        Cli.HandleDatagram(DataPacket(Numbered(AFirstSeq, 0)), kLocal, kBoardPort);
        ASSERT_EQ(Cli.State(), vsRunning);
        Sent.clear();
        Changes = 0;
    }

    void Feed(const TPacketSpec& ASpec) { Cli.HandleDatagram(DataPacket(ASpec), kLocal, kBoardPort); }

    int Beeps = 0;
    double Clock = 1000.0;  // ms
    THermesVnaClient Cli{[this] { ++Beeps; }, kLocal, kDiscoveryPort};
    std::vector<TSent> Sent;
    int Changes = 0;
    std::vector<TIntComplexArray> Blocks;
    std::vector<TScanArray> Scans;
};

// ---------------------------------------------------------------------------------------------
// Frames

TEST_F(VnaCli, ConnectSendsDiscoveryThenBothConfigurationFramesAndStart)
{
    EXPECT_EQ(Cli.State(), vsStopped);
    Cli.Start();
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Data, hermes::DiscoveryRequest());
    EXPECT_EQ(Sent[0].Data.size(), 63);
    EXPECT_EQ(Sent[0].Data.left(3), Bytes({0xEF, 0xFE, 0x02}));
    EXPECT_EQ(Sent[0].Data.mid(3), QByteArray(60, '\0'));
    EXPECT_EQ(Sent[0].Address, kLocal);
    EXPECT_EQ(Sent[0].Port, kDiscoveryPort);
    EXPECT_EQ(Cli.State(), vsDiscoverySent);
    EXPECT_EQ(Changes, 0);

    Cli.HandleDatagram(DiscoveryReply(0x02, 25), kLocal, kBoardPort);
    EXPECT_EQ(Cli.State(), vsStartSent);
    EXPECT_EQ(Changes, 0);
    EXPECT_EQ(Cli.HermesMac, "00 1C C0 A2 0B 3F");
    EXPECT_EQ(Cli.HermesVersion, "2.5");
    EXPECT_EQ(Cli.HermesIp, "127.0.0.1");
    ASSERT_EQ(Sent.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(Sent[i].Address, kLocal);
        EXPECT_EQ(Sent[i].Port, kBoardPort);  // the board's own port, learnt from its reply
    }
    // General configuration, then VNA configuration: both sub-frames carry the control bytes.
    const QByteArray general = Sent[1].Data;
    ASSERT_EQ(general.size(), 1032);
    EXPECT_EQ(general.left(16),
              Bytes({0xEF, 0xFE, 0x01, 0x02, 0, 0, 0, 0, 0x7F, 0x7F, 0x7F, 0x00, 0x00, 0x00, 0x04, 0x00}));
    EXPECT_EQ(general.mid(16, 504), QByteArray(504, '\0'));
    EXPECT_EQ(general.mid(520, 8), Bytes({0x7F, 0x7F, 0x7F, 0x00, 0x00, 0x00, 0x04, 0x00}));
    EXPECT_EQ(general.mid(528), QByteArray(504, '\0'));
    const QByteArray vna = Sent[2].Data;
    EXPECT_EQ(vna.mid(8, 8), Bytes({0x7F, 0x7F, 0x7F, 0x12, 0x00, 0x80, 0x00, 0x00}));
    EXPECT_EQ(vna.mid(520, 8), Bytes({0x7F, 0x7F, 0x7F, 0x12, 0x00, 0x80, 0x00, 0x00}));
    QByteArray start(64, '\0');
    start[0] = char(0xEF);
    start[1] = char(0xFE);
    start[2] = char(0x04);
    start[3] = char(0x01);
    EXPECT_EQ(Sent[3].Data, start);

    Cli.HandleDatagram(DataPacket(Numbered(7, 0)), kLocal, kBoardPort);
    EXPECT_EQ(Cli.State(), vsRunning);
    EXPECT_EQ(Changes, 1);
    EXPECT_STREQ(StateText[Cli.State()], "Connected");
}

TEST_F(VnaCli, FrequencyAndAttenuatorFrames)
{
    Connect();
    Cli.SetFreq(100000);
    Cli.SetAtten(true);
    Cli.SetAtten(false);
    Cli.SetFreq(-1);  // all 32 bits go out as they are
    ASSERT_EQ(Sent.size(), 4u);
    const QByteArray expect[4] = {Bytes({0x02, 0x00, 0x01, 0x86, 0xA0}), Bytes({0x00, 0x00, 0x00, 0x00, 0x00}),
                                  Bytes({0x00, 0x00, 0x00, 0x04, 0x00}), Bytes({0x02, 0xFF, 0xFF, 0xFF, 0xFF})};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Sent[i].Data.size(), 1032);
        EXPECT_EQ(Sent[i].Data.mid(11, 5), expect[i]);
        EXPECT_EQ(Sent[i].Data.mid(523, 5), expect[i]);
        EXPECT_EQ(Sent[i].Data.mid(4, 4), QByteArray(4, '\0'));  // command frames are not counted
    }
    EXPECT_EQ(Beeps, 0);
}

TEST_F(VnaCli, CommandsOutsideRunningBeepAndSendNothing)
{
    Cli.SetFreq(1000000);
    Cli.SetAtten(true);
    Cli.GetBlock(1000000);
    Cli.Scan(100000, 200000, 10);
    EXPECT_EQ(Beeps, 4);
    EXPECT_TRUE(Sent.empty());
    Cli.Start();
    Sent.clear();
    Cli.SetFreq(1000000);
    EXPECT_EQ(Beeps, 5);
    EXPECT_TRUE(Sent.empty());
}

TEST_F(VnaCli, StopSendsOneStopDatagramOnlyWhenRunning)
{
    Cli.Start();
    Sent.clear();
    Cli.Stop();  // discovery sent: nothing
    EXPECT_TRUE(Sent.empty());
    Connect();
    Cli.Clipping = Cli.MissedPackets = true;
    Cli.Stop();
    ASSERT_EQ(Sent.size(), 1u);
    QByteArray stop(64, '\0');
    stop[0] = char(0xEF);
    stop[1] = char(0xFE);
    stop[2] = char(0x04);
    EXPECT_EQ(Sent[0].Data, stop);
    EXPECT_EQ(Sent[0].Port, kBoardPort);
    EXPECT_EQ(Cli.State(), vsStopped);
    EXPECT_FALSE(Cli.Clipping);
    EXPECT_FALSE(Cli.MissedPackets);
    EXPECT_FALSE(Cli.WatchdogActive());
    Cli.Stop();
    EXPECT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Changes, 0);
}

// ---------------------------------------------------------------------------------------------
// Discovery and sender checks

TEST_F(VnaCli, DiscoveryRepliesThatConfigureAndThoseThatDoNot)
{
    struct TCase {
        QByteArray Reply;
        bool Accepted;
    } cases[] = {
        {DiscoveryReply(0x02), true},         {DiscoveryReply(0x03), true},  // a board already streaming
        {DiscoveryReply(0x01), false},        {DiscoveryReply(0x04), false},
        {DiscoveryReply(0x02, 31, 10), true},  // ten bytes carry all that is read
        {DiscoveryReply(0x02, 31, 9), false},  // no firmware byte
        {DiscoveryReply(0x02, 31, 3), false}, {QByteArray(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Reply.toHex().toStdString());
        Cli.Stop();
        Cli.HermesMac.clear();
        Cli.Start();
        Sent.clear();
        Cli.HandleDatagram(c.Reply, kLocal, kBoardPort);
        EXPECT_EQ(Cli.State(), c.Accepted ? vsStartSent : vsDiscoverySent);
        EXPECT_EQ(Sent.size(), c.Accepted ? 3u : 0u);
        EXPECT_EQ(Cli.HermesMac.isEmpty(), !c.Accepted);
    }
    Cli.Stop();
    Cli.Start();
    Cli.HandleDatagram(DiscoveryReply(0x02, 5), kLocal, kBoardPort);
    EXPECT_EQ(Cli.HermesVersion, "0.5");
    Cli.Stop();
    Cli.Start();
    Cli.HandleDatagram(DiscoveryReply(0x02, 255), kLocal, kBoardPort);
    EXPECT_EQ(Cli.HermesVersion, "25.5");
}

TEST_F(VnaCli, OnlyTheBoardIsHeardOnceFound)
{
    Cli.Start();
    Cli.HandleDatagram(DiscoveryReply(), kLocal, kBoardPort);
    // Another port, another address: ignored, no state change.
    Cli.HandleDatagram(DataPacket(Numbered(1, 0)), kLocal, kBoardPort + 1);
    Cli.HandleDatagram(DataPacket(Numbered(1, 0)), QHostAddress("127.0.0.2"), kBoardPort);
    EXPECT_EQ(Cli.State(), vsStartSent);
    EXPECT_EQ(Changes, 0);
    Cli.HandleDatagram(DataPacket(Numbered(1, 0)), kLocal, kBoardPort);
    EXPECT_EQ(Cli.State(), vsRunning);

    int packets = 0;
    Cli.OnPacket = [&](void*, const TIntComplexArray&) { ++packets; };
    TPacketSpec loud = Numbered(2, 1);
    loud.C1a = 0x01;  // overload
    Cli.HandleDatagram(DataPacket(loud), kLocal, kBoardPort + 1);
    EXPECT_EQ(packets, 0);
    EXPECT_FALSE(Cli.Clipping);
    // IPv4-mapped IPv6 sender of the same address counts as the board.
    Cli.HandleDatagram(DataPacket(loud), QHostAddress("::ffff:127.0.0.1"), kBoardPort);
    EXPECT_EQ(packets, 1);
    EXPECT_TRUE(Cli.Clipping);
}

TEST_F(VnaCli, DatagramsInIdleStatesAreIgnored)
{
    Cli.HandleDatagram(DiscoveryReply(), kLocal, kBoardPort);
    EXPECT_EQ(Cli.State(), vsStopped);
    Cli.Start();
    Cli.TimerTick();  // discovery unanswered
    ASSERT_EQ(Cli.State(), vsTimeout);
    Sent.clear();
    Cli.HandleDatagram(DiscoveryReply(), kLocal, kBoardPort);
    EXPECT_EQ(Cli.State(), vsTimeout);
    EXPECT_TRUE(Sent.empty());
}

// A datagram of the board is a frame only with the data header and the frame's length; nothing
// else makes the link run, feeds the watchdog or gives a sample.
TEST_F(VnaCli, OnlyWellFormedFramesFromTheBoardCount)
{
    Cli.Start();
    Cli.HandleDatagram(DiscoveryReply(), kLocal, kBoardPort);
    int packets = 0;
    Cli.OnPacket = [&](void*, const TIntComplexArray&) { ++packets; };
    const QByteArray good = DataPacket(Numbered(1, 0));
    QByteArray clipped = good;
    clipped[12] = char(0x01);
    struct TCase {
        const char* Name;
        QByteArray Data;
    } cases[] = {
        {"empty", QByteArray()},
        {"4 bytes", good.left(4)},
        {"one byte short", clipped.left(1031)},
        {"half", clipped.left(520)},
        {"one byte long", clipped + QByteArray(1, '\0')},
        {"twice the length", clipped + clipped},
        {"zeros", QByteArray(1032, '\0')},
        {"command header", QByteArray(clipped).replace(3, 1, QByteArray(1, char(0x02)))},
        {"endpoint 4", QByteArray(clipped).replace(3, 1, QByteArray(1, char(0x04)))},
        {"discovery kind", QByteArray(clipped).replace(2, 1, QByteArray(1, char(0x02)))},
        {"bad sync", QByteArray(clipped).replace(0, 1, QByteArray(1, char(0xEE)))},
    };
    std::uint64_t malformed = 0;
    for (const TCase& c : cases) {
        Cli.HandleDatagram(c.Data, kLocal, kBoardPort);
        EXPECT_EQ(Cli.State(), vsStartSent) << c.Name;
        EXPECT_EQ(packets, 0) << c.Name;
        EXPECT_EQ(Cli.MalformedFrames, ++malformed) << c.Name;
    }
    EXPECT_EQ(Changes, 0);
    EXPECT_FALSE(Cli.Clipping);
    Cli.HandleDatagram(good, kLocal, kBoardPort);
    EXPECT_EQ(Cli.State(), vsRunning);
    EXPECT_EQ(packets, 1);
    // While running too: none of them is used.
    for (const TCase& c : cases)
        Cli.HandleDatagram(c.Data, kLocal, kBoardPort);
    EXPECT_EQ(packets, 1);
    EXPECT_FALSE(Cli.Clipping);
    EXPECT_EQ(Cli.MalformedFrames, 2 * malformed);
    // A board that sends nothing usable is a board that does not answer.
    Cli.TimerTick();
    EXPECT_EQ(Cli.State(), vsTimeout);
    EXPECT_STREQ(StateText[Cli.State()], "No response from VNA");
}

// ---------------------------------------------------------------------------------------------
// Data packets

TEST_F(VnaCli, SamplesAreDecodedImBeforeReWithSign)
{
    Connect();
    TIntComplexArray got;
    Cli.OnPacket = [&](void*, const TIntComplexArray& d) { got = d; };
    QByteArray p = DataPacket(Numbered(1, 0));
    // Slot 0: Im bytes 80 00 01, Re bytes 7F FF FF; slot 63 (sub-frame 2, slot 0): Im 00 00 01, Re FF FF FF.
    const QByteArray s0 = Bytes({0x80, 0x00, 0x01, 0x7F, 0xFF, 0xFF});
    const QByteArray s63 = Bytes({0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF});
    p.replace(16, 6, s0);
    p.replace(528, 6, s63);
    Cli.HandleDatagram(p, kLocal, kBoardPort);
    ASSERT_EQ(got.size(), 126u);
    EXPECT_EQ(got[0].Im, std::int32_t(0x80000100));
    EXPECT_EQ(got[0].Re, 0x7FFFFF00);
    EXPECT_EQ(got[63].Im, 0x100);
    EXPECT_EQ(got[63].Re, -256);
    EXPECT_EQ(got[62].Re, 62 * 256);  // last slot of sub-frame 1
    EXPECT_EQ(got[125].Re, 125 * 256);
    EXPECT_EQ(got[125].Im, -125 * 256);
}

TEST_F(VnaCli, OverloadFlagNeedsTheStatusRegister)
{
    struct TCase {
        quint8 C0a, C1a, C0b, C1b;
        bool Clip;
    } cases[] = {
        {0x00, 0x00, 0x08, 0x01, false},                                  // C1 bit 0 of another register
        {0x00, 0x00, 0x00, 0x01, true},                                   // sub-frame 2's status register
        {0x00, 0x01, 0x08, 0x00, true},  {0x07, 0x01, 0x08, 0x00, true},  // the lower three C0 bits are not the address
        {0x08, 0x01, 0x10, 0x01, false}, {0x00, 0xFE, 0x00, 0xFE, false},
    };
    for (const TCase& c : cases) {
        Connect();
        TPacketSpec s = Numbered(1, 0);
        s.C0a = c.C0a;
        s.C1a = c.C1a;
        s.C0b = c.C0b;
        s.C1b = c.C1b;
        Feed(s);
        EXPECT_EQ(Cli.Clipping, c.Clip) << int(c.C0a) << " " << int(c.C1a) << " " << int(c.C0b) << " " << int(c.C1b);
        Cli.Stop();
    }
}

// A jump in the numbering is taken when the next frame goes on from it (frames were lost); then
// it is a gap.
TEST_F(VnaCli, SequenceGapsSetMissedPackets)
{
    Connect(100);
    Feed(Numbered(101, 0));
    EXPECT_FALSE(Cli.MissedPackets);
    Feed(Numbered(103, 0));
    EXPECT_FALSE(Cli.MissedPackets);  // not yet taken
    Feed(Numbered(104, 0));
    EXPECT_TRUE(Cli.MissedPackets);
    Cli.MissedPackets = false;
    Feed(Numbered(105, 0));
    EXPECT_FALSE(Cli.MissedPackets);
    // A block start forgets the last number: the next packet is never a gap.
    Feed(Numbered(106, 0));
    Cli.MissedPackets = false;
    Cli.GetBlock(1000000);
    Feed(Numbered(500, 0));
    Feed(Numbered(501, 0));
    EXPECT_FALSE(Cli.MissedPackets);
    Feed(Numbered(503, 0));
    Feed(Numbered(504, 0));
    EXPECT_TRUE(Cli.MissedPackets);
}

// Only frames newer than the last one used reach the samples; the count may wrap. Duplicates,
// frames sent again and frames overtaken by a later one are dropped and counted; they are not
// a gap either. A frame more than one ahead waits for the next: a real gap (the next goes on
// from it) still sets MissedPackets; a frame the stream then fills in behind was no frame of
// this stream (a forgery, a stream before's) and is dropped as suspect.
TEST_F(VnaCli, OnlyFreshFramesAreUsed)
{
    struct TCase {
        const char* Name;
        std::vector<std::uint32_t> Seqs;  // fed after the first frame of a block
        std::uint32_t First;              // the first frame of the block
        std::vector<std::uint32_t> Used;  // the frames that gave samples, in order
        bool Missed;
        int Suspect = 0;
    } cases[] = {
        {"in order", {11, 12, 13}, 10, {10, 11, 12, 13}, false},
        {"duplicate", {11, 11, 12, 12, 12, 13}, 10, {10, 11, 12, 13}, false},
        {"old frame again", {11, 12, 13, 11, 14}, 10, {10, 11, 12, 13, 14}, false},
        {"reordered", {12, 11, 13, 14}, 10, {10, 11, 13, 14}, true, 1},
        {"gap", {11, 14, 15}, 10, {10, 11, 14, 15}, true},
        {"wrap", {0xFFFFFFFF, 0, 1}, 0xFFFFFFFE, {0xFFFFFFFE, 0xFFFFFFFF, 0, 1}, false},
        {"far behind", {0x80000010, 12, 13}, 10, {10, 12, 13}, true},
        {"forged ahead", {11, 5000, 12, 13}, 10, {10, 11, 12, 13}, false, 1},
        {"a stream before's", {11, 0x7FFF0000, 12, 0x7FFF0001, 13}, 10, {10, 11, 12, 13}, false, 2},
        {"wrapping gap", {0xFFFFFFFF, 1, 2}, 0xFFFFFFFE, {0xFFFFFFFE, 0xFFFFFFFF, 1, 2}, true},
    };
    for (const TCase& c : cases) {
        Cli.Stop();
        Cli.Start();
        Cli.HandleDatagram(DiscoveryReply(), kLocal, kBoardPort);
        std::vector<std::uint32_t> used;
        Cli.OnPacket = [&](void*, const TIntComplexArray& d) { used.push_back(std::uint32_t(d[0].Re / 256 / 126)); };
        Feed(Numbered(c.First - 1, 0));
        Cli.GetBlock(1000000);  // the gap check starts afresh
        used.clear();
        const std::uint64_t old = Cli.OldFrames;
        const std::uint64_t suspect = Cli.SuspectFrames;
        Feed(Numbered(c.First, 0));
        for (std::uint32_t seq : c.Seqs)
            Feed(Numbered(seq, int(seq & 0xFF)));
        std::vector<std::uint32_t> expected;
        for (std::uint32_t seq : c.Used)
            expected.push_back(seq & 0xFF);
        expected[0] = 0;
        EXPECT_EQ(used, expected) << c.Name;
        EXPECT_EQ(Cli.OldFrames - old, c.Seqs.size() + 1 - c.Used.size() - c.Suspect) << c.Name;
        EXPECT_EQ(Cli.SuspectFrames - suspect, std::uint64_t(c.Suspect)) << c.Name;
        EXPECT_EQ(Cli.MissedPackets, c.Missed) << c.Name;
    }
}

// A board that only repeats itself, or floods the link with short datagrams, is no longer
// measuring: the watchdog ends the run as for a silent board.
TEST_F(VnaCli, RepeatedFramesAndFloodsDoNotFeedTheWatchdog)
{
    Cli.SetWatchdogInterval(200);
    Connect(7);
    Cli.Scan(1000000, 2000000, 10);
    QElapsedTimer clock;
    clock.start();
    const QByteArray again = DataPacket(Numbered(7, 0));
    while (Cli.State() == vsRunning && clock.elapsed() < 10000) {
        Cli.HandleDatagram(again, kLocal, kBoardPort);
        Cli.HandleDatagram(QByteArray(4, char(0xEF)), kLocal, kBoardPort);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(Cli.State(), vsTimeout);
    EXPECT_STREQ(StateText[Cli.State()], "No response from VNA");
    EXPECT_TRUE(Blocks.empty());
    EXPECT_FLOAT_EQ(Cli.ScanProgress(), 1.0f);
}

// FPacketCnt is set to 0 at creation and at every block start only: Start keeps it,
// so the first packet of a new connection is compared with the last one of the old.
TEST_F(VnaCli, ReconnectingComparesWithTheLastPacket)
{
    Connect();
    Feed(Numbered(5000, 0));
    Cli.Stop();
    Cli.Start();
    Cli.HandleDatagram(DiscoveryReply(), kLocal, kBoardPort);
    Feed(Numbered(5001, 0));  // numbering that goes on is no gap
    EXPECT_EQ(Cli.State(), vsRunning);
    EXPECT_FALSE(Cli.MissedPackets);
    Cli.Stop();
    Cli.Start();
    Cli.HandleDatagram(DiscoveryReply(), kLocal, kBoardPort);
    Feed(Numbered(0, 0));  // a stream numbered from 0 again is
    EXPECT_TRUE(Cli.MissedPackets);
    Cli.MissedPackets = false;
    Feed(Numbered(1, 0));
    EXPECT_FALSE(Cli.MissedPackets);
}

// ---------------------------------------------------------------------------------------------
// Window, reduction and blocks

TEST(VnaWindow, BlackmanHarrisNormalised)
{
    const TSingleArray w = hermes::MakeWindow(90);
    ASSERT_EQ(w.size(), 90u);
    float sum = 0;
    for (float x : w)
        sum += x;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_NEAR(w[0], 1.86e-6f, 0.01e-6f);
    EXPECT_EQ(std::max_element(w.begin(), w.end()) - w.begin(), 45);
    EXPECT_NEAR(w[45], 0.03097f, 0.000005f);
    // Periodic and symmetric about the middle: w[i] = w[N - i].
    for (int i = 1; i < 45; ++i)
        EXPECT_NEAR(w[i], w[90 - i], 1e-8f) << i;
    // Raw sum: w[0] = 0.00006 before normalisation, so the divisor is 0.00006 / w[0].
    EXPECT_NEAR(0.00006f / w[0], 32.2875f, 0.05f);
}

TEST(VnaWindow, ReductionOfFixtures)
{
    const TSingleArray w = hermes::MakeWindow(90);
    const TIntComplexArray flat(90, TIntComplex{1 << 30, 1 << 30});
    const TScanPoint p = hermes::ReduceBlock(flat, w);
    EXPECT_NEAR(p.Value.Re, 0.5f, 1e-6f);
    EXPECT_NEAR(p.Value.Im, 0.5f, 1e-6f);
    EXPECT_NEAR(p.Variance, 0.0f, 1e-12f);

    // Alternating +-a around (c, 0): mean c, spread a^2 per sample. The variance of the windowed
    // mean is that times sum(w^2) (2.0044 / 90 for this window), the spread taken over
    // N - 2 + N sum(w^2) = 90.0044 degrees of freedom.
    TIntComplexArray alt(90);
    const std::int32_t c = 1 << 28, a = 1 << 24;
    for (int i = 0; i < 90; ++i)
        alt[i] = TIntComplex{c + (i % 2 ? a : -a), 0};
    const TScanPoint q = hermes::ReduceBlock(alt, w);
    EXPECT_NEAR(q.Value.Re, 0.125, 1e-4);
    const double fa = double(a) / 2147483648.0;
    EXPECT_NEAR(q.Variance, fa * fa * 90 / 90.0044 * 2.0044 / 90, fa * fa * 1e-4);
}

TEST_F(VnaCli, MarkerInSubFrame1WinsAndShortensTheWait)
{
    Connect();
    Cli.GetBlock(1000000);
    // Markers in slot 5 of sub-frame 1 and slot 2 of sub-frame 2: index 5 -> position -105.
    TPacketSpec s = Numbered(1, 0);
    s.Markers = {5, 65};
    Feed(s);
    Feed(Numbered(2, 1));
    Feed(Numbered(3, 2));
    ASSERT_EQ(Blocks.size(), 1u);
    // The marker sample lands at -100, so position 0 is sample 105 of the first packet.
    EXPECT_EQ(Blocks[0][0].Re, 105 * 256);
    EXPECT_EQ(Blocks[0][89].Re, (105 + 89) * 256);
}

TEST_F(VnaCli, MarkerOnlyInSubFrame2)
{
    Connect();
    Cli.GetBlock(1000000);
    TPacketSpec s = Numbered(1, 0);
    s.Markers = {65};
    Feed(s);
    Feed(Numbered(2, 1));
    Feed(Numbered(3, 2));
    ASSERT_EQ(Blocks.size(), 1u);
    EXPECT_EQ(Blocks[0][0].Re, 165 * 256);
}

TEST_F(VnaCli, MarkerAtSample20CompletesInTheNextPacket)
{
    Connect();
    Cli.GetBlock(1000000);
    TPacketSpec s = Numbered(1, 0);
    s.Markers = {20};
    Feed(s);
    EXPECT_TRUE(Blocks.empty());
    Feed(Numbered(2, 1));
    ASSERT_EQ(Blocks.size(), 1u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Blocks[0][i].Re, (120 + i) * 256);
    EXPECT_EQ(Blocks[0][6].Re, 126 * 256);
    EXPECT_EQ(Blocks[0][89].Re, (126 + 83) * 256);
}

TEST_F(VnaCli, WithoutMarkerTheNinthPacketFillsTheBlock)
{
    Connect();
    Cli.GetBlock(1000000);
    for (int k = 0; k < 8; ++k)
        Feed(Numbered(1 + k, k));
    EXPECT_TRUE(Blocks.empty());
    Feed(Numbered(9, 8));
    ASSERT_EQ(Blocks.size(), 1u);
    EXPECT_EQ(Blocks[0][0].Re, 8 * 126 * 256);
    EXPECT_EQ(Blocks[0][89].Re, (8 * 126 + 89) * 256);
    // A marker while the block is being filled, or when idle, changes nothing.
    TPacketSpec late = Numbered(10, 9);
    late.Markers = {0};
    Feed(late);
    EXPECT_EQ(Blocks.size(), 1u);
    EXPECT_TRUE(Scans.empty());  // a block on its own stores no point
}

// The marker says where the new frequency starts, even after the long wait ran out (the path
// delayed the board's frames by more than it): the samples before it are of the frequency before.
TEST_F(VnaCli, LateMarkerRestartsTheBlock)
{
    Connect();
    Cli.GetBlock(1000000);
    for (int k = 0; k < 8; ++k)
        Feed(Numbered(1 + k, k));  // position now 0
    TPacketSpec s = Numbered(9, 8);
    s.Markers = {100};
    Feed(s);
    EXPECT_TRUE(Blocks.empty());
    Feed(Numbered(10, 9));
    Feed(Numbered(11, 10));
    ASSERT_EQ(Blocks.size(), 1u);
    EXPECT_EQ(Blocks[0][0].Re, (8 * 126 + 200) * 256);
}

// ---------------------------------------------------------------------------------------------
// Frames on a network that delays them

// A link whose discovery echo took ARoundTripMs; the stream's first frame is number 0.
class VnaDelayed : public VnaCli {
protected:
    void ConnectWithRoundTrip(double ARoundTripMs)
    {
        Cli.Start();
        Clock += ARoundTripMs;
        Cli.HandleDatagram(DiscoveryReply(), kLocal, kBoardPort);
        Cli.HandleDatagram(DataPacket(Numbered(0, 0)), kLocal, kBoardPort);
        ASSERT_EQ(Cli.State(), vsRunning);
        Sent.clear();
    }
    // Frames AFrom..ATo, sample i of frame k numbered k * 126 + i; AMarkers: frame, slot.
    void FeedRange(std::uint32_t AFrom, std::uint32_t ATo, std::vector<std::pair<std::uint32_t, int>> AMarkers = {})
    {
        for (std::uint32_t k = AFrom; k <= ATo; ++k) {
            TPacketSpec s = Numbered(k, int(k));
            for (const auto& m : AMarkers)
                if (m.first == k)
                    s.Markers.push_back(m.second);
            Feed(s);
        }
    }
    static std::int32_t SampleNo(std::int32_t AFrame, std::int32_t ASlot) { return (AFrame * 126 + ASlot) * 256; }
};

// The board makes a frame every 2.625 ms and goes on with the old frequency until the command
// reaches it: with a round trip of 40 ms, the 15 frames after the last one here were made
// before, whenever they arrive. They do not count towards the wait; this command's marker in
// any frame after the command says where the new frequency starts.
TEST_F(VnaDelayed, FramesMadeBeforeTheBoardHadTheCommandAreNotUsed)
{
    struct TCase {
        const char* Name;
        double IdleMs;  // since the last frame, before the command
        std::vector<std::pair<std::uint32_t, int>> Markers;
        std::int32_t First;  // the block's first sample
        std::uint64_t Stale;
    } cases[] = {
        // 41 ms (round trip and margin) / 2.625 ms: frames 1..15 stale, 16..23 the long wait.
        {"no marker", 0.0, {}, SampleNo(24, 0), 15},
        // 10 frame periods without a frame here: the board made them meanwhile.
        {"no marker, a quiet path", 26.25, {}, SampleNo(34, 0), 25},
        {"marker among the early frames", 0.0, {{5, 10}}, SampleNo(5, 110), 4},
        {"marker after them", 0.0, {{17, 3}}, SampleNo(17, 103), 15},
    };
    for (const TCase& c : cases) {
        Cli.Stop();
        Blocks.clear();
        ConnectWithRoundTrip(40.0);
        EXPECT_NEAR(Cli.RoundTripMs(), 40.0, 1e-9) << c.Name;
        Clock += c.IdleMs;
        const std::uint64_t stale = Cli.StaleFrames;
        Cli.GetBlock(1000000);
        FeedRange(1, 40, c.Markers);
        ASSERT_EQ(Blocks.size(), 1u) << c.Name;
        EXPECT_EQ(Blocks[0][0].Re, c.First) << c.Name;
        EXPECT_EQ(Blocks[0][89].Re, c.First + 89 * 256) << c.Name;
        EXPECT_EQ(Cli.StaleFrames - stale, c.Stale) << c.Name;
    }
}

// Once the board has marked a change, the wait is for this command's marker: frames without
// it do not fill the block after the long wait. Should it not come (its frame lost, or the board
// no longer marks), the long wait counts from ten frames after the first new one.
TEST_F(VnaDelayed, OnceTheBoardMarksTheWaitIsForThisCommandsMarker)
{
    struct TCase {
        const char* Name;
        std::vector<std::pair<std::uint32_t, int>> Markers;
        std::int32_t First;
    } cases[] = {
        {"marker late in the wait", {{12, 0}}, SampleNo(12, 100)},
        {"no marker", {}, SampleNo(21, 0)},
    };
    for (const TCase& c : cases) {
        Cli.Stop();
        Blocks.clear();
        ConnectWithRoundTrip(0.0);
        Cli.GetBlock(1000000);
        FeedRange(1, 2, {{1, 0}});
        ASSERT_EQ(Blocks.size(), 1u);
        Blocks.clear();
        Cli.GetBlock(2000000);
        FeedRange(3, 11, {});  // the long wait of old would have ended in frame 11
        EXPECT_TRUE(Blocks.empty()) << c.Name;
        FeedRange(12, 40, c.Markers);
        ASSERT_EQ(Blocks.size(), 1u) << c.Name;
        EXPECT_EQ(Blocks[0][0].Re, c.First) << c.Name;
    }
}

// Without markers the path is timed by echoes of the discovery request, sent to the board alone
// at most every 100 ms before a command; the marker times every command where there is one.
TEST_F(VnaDelayed, RoundTripsAreMeasuredByEchoesAndMarkers)
{
    ConnectWithRoundTrip(2.0);
    Clock += 150.0;
    Cli.GetBlock(1000000);
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_EQ(Sent[0].Data, hermes::DiscoveryRequest());
    EXPECT_EQ(Sent[0].Port, kBoardPort);
    EXPECT_EQ(Sent[1].Data.mid(11, 1), Bytes({0x02}));
    Clock += 30.0;
    const std::uint64_t malformed = Cli.MalformedFrames;
    Cli.HandleDatagram(DiscoveryReply(0x03), kLocal, kBoardPort);
    EXPECT_EQ(Cli.MalformedFrames, malformed);  // an echo, not a bad frame
    EXPECT_EQ(Cli.State(), vsRunning);
    EXPECT_NEAR(Cli.RoundTripMs(), 30.0, 1e-9);     // the upper of the two
    EXPECT_NEAR(Cli.RoundTripBoundMs(), 31.0, 1e-9);  // the largest, and a margin
    // A second reply is no echo of ours; within 100 ms no echo is sent again.
    Cli.HandleDatagram(DiscoveryReply(0x03), kLocal, kBoardPort);
    EXPECT_EQ(Cli.MalformedFrames, malformed + 1);
    Cli.AbortScan();
    Sent.clear();
    Cli.GetBlock(1000000);
    EXPECT_EQ(Sent.size(), 1u);
    // A marker 12 ms after its command; the board marks, so no more echoes.
    Clock += 12.0;
    Cli.AbortScan();
    Cli.GetBlock(1000000);
    const double commandAt = Clock;
    Clock = commandAt + 12.0;
    TPacketSpec s = Numbered(1, 0);
    s.Markers = {0};
    Feed(s);
    EXPECT_NEAR(Cli.RoundTripMs(), 12.0, 1e-9);  // the middle of 2, 30 and 12
    Clock += 500.0;
    Cli.AbortScan();
    Sent.clear();
    Cli.GetBlock(1000000);
    EXPECT_EQ(Sent.size(), 1u);
}

// A path that holds the board's data back for more than a second is not measured through: once
// two measurements in a row say so, the sweep ends with the delay said, nothing is sent for it,
// and the link stays up. One slow answer (a stall of this thread at the start) is measured again.
TEST_F(VnaDelayed, ARoundTripBeyondASecondRefusesTheSweep)
{
    std::vector<QString> failures;
    Cli.OnScanFailed = [&](void*, const QString& AMessage) { failures.push_back(AMessage); };
    for (double echo : {1200.0, 2.0}) {
        SCOPED_TRACE(echo);
        failures.clear();
        Scans.clear();
        Cli.Stop();
        ConnectWithRoundTrip(1500.0);
        Cli.Scan(1000000, 2000000, 2);
        ASSERT_EQ(Sent.size(), 2u);
        EXPECT_EQ(Sent[0].Data, hermes::DiscoveryRequest());  // measured again
        Clock += echo;
        Cli.HandleDatagram(DiscoveryReply(0x03), kLocal, kBoardPort);
        Sent.clear();
        FeedRange(1, 3, {{1, 0}});  // the first point, from its marker
        if (echo > 1000.0) {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_TRUE(failures[0].startsWith("The network delays the board's data by 1200 ms"))
                << failures[0].toStdString();
            EXPECT_TRUE(Sent.empty());
            EXPECT_FLOAT_EQ(Cli.ScanProgress(), 1.0f);
            EXPECT_EQ(Cli.State(), vsRunning);
            FeedRange(4, 30, {{5, 0}});
            EXPECT_TRUE(Scans.empty());
        } else {
            FeedRange(4, 30, {{5, 0}});
            EXPECT_TRUE(failures.empty());
            EXPECT_EQ(Scans.size(), 1u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sweeps

TEST_F(VnaCli, BlockSizeChangeRefusedWhileCollecting)
{
    Connect();
    Cli.GetBlock(1000000);
    EXPECT_THROW(Cli.SetBlockSize(64), std::logic_error);
    EXPECT_EQ(Cli.BlockSize(), 90);
    Cli.AbortScan();
    Cli.SetBlockSize(64);
    EXPECT_EQ(Cli.BlockSize(), 64);
    EXPECT_EQ(Cli.Window().size(), 64u);
    EXPECT_THROW(Cli.SetBlockSize(1), std::invalid_argument);

    // After a finished block a larger size does not reopen it (found by the fuzzer).
    Cli.GetBlock(1000000);
    for (int k = 0; k < 9; ++k)
        Feed(Numbered(10 + k, k));
    ASSERT_EQ(Blocks.size(), 1u);
    EXPECT_EQ(Blocks[0].size(), 64u);
    Cli.SetBlockSize(150);
    for (int k = 0; k < 3; ++k)
        Feed(Numbered(20 + k, k));
    EXPECT_EQ(Blocks.size(), 1u);
    Cli.GetBlock(1000000);
    for (int k = 0; k < 10; ++k)
        Feed(Numbered(30 + k, k));
    ASSERT_EQ(Blocks.size(), 2u);
    EXPECT_EQ(Blocks[1].size(), 150u);
}

// Runs a sweep with packets whose every sample is the point's index, so each point's value
// tells which block it came from.
class VnaSweep : public VnaCli {
protected:
    void RunSweep(std::int32_t AFreqB, std::int32_t AFreqE, std::int32_t APoints, int AMaxPackets = 100000)
    {
        Cli.Scan(AFreqB, AFreqE, APoints);
        int point = 0;
        for (int k = 0; k < AMaxPackets && Scans.empty() && Cli.State() == vsRunning; ++k) {
            TPacketSpec s;
            s.Seq = Seq++;
            const std::int32_t v = (point + 1) << 16;
            for (auto& x : s.Samples)
                x = TIntComplex{v, -v};
            s.Markers = {10};
            const std::size_t before = Blocks.size();
            Feed(s);
            if (Blocks.size() != before)
                ++point;
        }
    }
    std::uint32_t Seq = 1000;  // the stream goes on from sweep to sweep
};

TEST_F(VnaSweep, DefaultPlanStepsByExactly100kHz)
{
    Connect();
    RunSweep(100000, 60000000, 600);
    ASSERT_EQ(Scans.size(), 1u);
    const TScanArray& s = Scans[0];
    ASSERT_EQ(s.size(), 600u);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(s[i].Freq, 100000 + 100000 * i) << i;
    // One frequency command per point, in order.
    ASSERT_EQ(Sent.size(), 600u);
    for (int i = 0; i < 600; ++i) {
        const auto f = static_cast<std::uint32_t>(s[i].Freq);
        ASSERT_EQ(Sent[i].Data.mid(11, 5),
                  Bytes({0x02, int(f >> 24), int((f >> 16) & 255), int((f >> 8) & 255), int(f & 255)}));
    }
    EXPECT_EQ(Blocks.size(), 600u);
    EXPECT_FLOAT_EQ(Cli.ScanProgress(), 1.0f);
}

TEST_F(VnaSweep, EachPointGetsItsOwnBlock)
{
    Connect();
    std::vector<float> progress;
    Cli.OnBlock = [&](void*, const TIntComplexArray& b) {
        Blocks.push_back(b);
        progress.push_back(Cli.ScanProgress());
    };
    RunSweep(1000000, 2000000, 5);
    ASSERT_EQ(Scans.size(), 1u);
    for (int i = 0; i < 5; ++i) {
        const float v = float((i + 1) << 16) / 2147483648.0f;
        EXPECT_NEAR(Scans[0][i].Value.Re, v, 1e-9) << i;
        EXPECT_NEAR(Scans[0][i].Value.Im, -v, 1e-9) << i;
        EXPECT_NEAR(Scans[0][i].Variance, 0.0f, 1e-20f);
        EXPECT_FLOAT_EQ(progress[i], i / 5.0f);  // OnBlock sees the point before it is stored
    }
    EXPECT_EQ(Scans[0][4].Freq, 2000000);
}

TEST_F(VnaSweep, PlanIsClampedToOnePointPerHz)
{
    Connect();
    RunSweep(1000, 1010, 100);
    ASSERT_EQ(Scans.size(), 1u);
    ASSERT_EQ(Scans[0].size(), 11u);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(Scans[0][i].Freq, 1000 + i);
}

TEST_F(VnaSweep, RoundingOfPointsIsHalvesToEven)
{
    Connect();
    // Step 2.5 Hz: 0, 2.5, 5, 7.5, 10 -> 0, 2, 5, 8, 10.
    RunSweep(0, 10, 5);
    ASSERT_EQ(Scans.size(), 1u);
    const std::int32_t expect[5] = {0, 2, 5, 8, 10};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Scans[0][i].Freq, expect[i]);
}

TEST_F(VnaSweep, HandlerStartingTheNextSweepKeepsItsArray)
{
    Connect();
    TScanArray seen;
    Cli.OnScan = [&](void*, const TScanArray& s) {
        if (Scans.empty())
            Cli.Scan(7000000, 8000000, 2);  // the next sweep, from inside the handler
        seen = s;
        Scans.push_back(s);
    };
    Cli.OnBlock = [&](void*, const TIntComplexArray& b) {
        Blocks.push_back(b);
        // The block size stays put for the whole sweep.
        EXPECT_THROW(Cli.SetBlockSize(64), std::logic_error);
    };
    RunSweep(1000000, 2000000, 3);
    ASSERT_EQ(Scans.size(), 1u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Freq, 1000000);
    EXPECT_EQ(seen[2].Freq, 2000000);
    EXPECT_FLOAT_EQ(Cli.ScanProgress(), 0.0f);  // the second sweep is under way
}

TEST_F(VnaCli, SinglePointPlansFailBeforeAnythingIsSent)
{
    Connect();
    EXPECT_THROW(Cli.ScanProgress(), EMathError);               // no sweep planned yet
    EXPECT_THROW(Cli.Scan(5000000, 1000000, 600), EMathError);  // end raised to start: 0 / 0
    EXPECT_THROW(Cli.Scan(5000000, 6000000, 1), EMathError);
    EXPECT_THROW(Cli.Scan(5000000, 6000000, 0), std::invalid_argument);
    EXPECT_THROW(Cli.Scan(5000000, 6000000, -3), std::invalid_argument);
    EXPECT_TRUE(Sent.empty());
    // The failed plan left its new one-point array (steps 3 and 4): no sweep, progress 1.
    EXPECT_FLOAT_EQ(Cli.ScanProgress(), 1.0f);
    // Extreme limits do not overflow the plan.
    Cli.Scan(-2147483647 - 1, 2147483647, 3);
    ASSERT_EQ(Sent.size(), 1u);
}

// Scan discards the previous array before it plans the points, so a
// one-point plan that fails ends the sweep in progress: its block still completes, but no point
// is stored, no frequency command follows and OnScan never comes.
TEST_F(VnaSweep, FailedPlanEndsTheSweepInProgress)
{
    Connect();
    Cli.Scan(1000000, 2000000, 10);
    TPacketSpec s;
    s.Markers = {0};
    for (int k = 0; k < 5 && Blocks.empty(); ++k) {
        s.Seq = 10 + k;
        Feed(s);
    }
    ASSERT_EQ(Blocks.size(), 1u);
    EXPECT_FLOAT_EQ(Cli.ScanProgress(), 0.1f);
    const std::size_t sent = Sent.size();
    ASSERT_EQ(sent, 2u);
    EXPECT_THROW(Cli.Scan(5000000, 6000000, 1), EMathError);
    EXPECT_FLOAT_EQ(Cli.ScanProgress(), 1.0f);  // point 1 of a one-point array
    for (int k = 0; k < 30; ++k) {
        s.Seq = 20 + k;
        Feed(s);
    }
    EXPECT_EQ(Blocks.size(), 2u);
    EXPECT_EQ(Sent.size(), sent);
    EXPECT_TRUE(Scans.empty());
    EXPECT_EQ(Cli.State(), vsRunning);
}

TEST_F(VnaSweep, AbortScanIsSilentAndFinal)
{
    Connect();
    Cli.Scan(1000000, 2000000, 10);
    TPacketSpec s;
    s.Markers = {0};
    for (int k = 0; k < 3; ++k) {
        s.Seq = 10 + k;
        Feed(s);
    }
    ASSERT_GE(Blocks.size(), 1u);
    const std::size_t sent = Sent.size();
    Cli.AbortScan();
    EXPECT_FLOAT_EQ(Cli.ScanProgress(), 1.0f);
    for (int k = 0; k < 20; ++k) {
        s.Seq = 20 + k;
        Feed(s);
    }
    EXPECT_TRUE(Scans.empty());
    EXPECT_EQ(Sent.size(), sent);  // nothing more goes to the board
    EXPECT_EQ(Cli.State(), vsRunning);
}

// ---------------------------------------------------------------------------------------------
// Watchdog and faults

TEST_F(VnaCli, WatchdogCycleWithoutBoard)
{
    Cli.Start();
    EXPECT_TRUE(Cli.WatchdogActive());
    Sent.clear();
    Cli.TimerTick();
    EXPECT_EQ(Cli.State(), vsTimeout);
    EXPECT_STREQ(StateText[Cli.State()], "No response from VNA");
    EXPECT_EQ(Changes, 1);
    EXPECT_TRUE(Cli.WatchdogActive());
    EXPECT_TRUE(Sent.empty());
    Cli.TimerTick();
    EXPECT_EQ(Cli.State(), vsDiscoverySent);
    EXPECT_EQ(Changes, 2);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Data, hermes::DiscoveryRequest());
}

TEST_F(VnaCli, WatchdogNeverFiresBeforeItsIntervalOfSilence)
{
    // Qt's default coarse timer may fire up to 5 % early, depending on when it was started;
    // only a precise one keeps the full interval every time.
    const QList<QTimer*> timers = Cli.findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0]->timerType(), Qt::PreciseTimer);
    QElapsedTimer silence;
    silence.start();
    Cli.Start();  // nobody answers
    ASSERT_TRUE(test::WaitFor([&] { return Cli.State() == vsTimeout; }, 15000));
    EXPECT_GE(silence.elapsed(), THermesVnaClient::WatchdogInterval);
    EXPECT_EQ(Changes, 1);
}

TEST_F(VnaCli, WatchdogEndsRunningLinkAndSweep)
{
    Connect();
    Cli.Scan(1000000, 2000000, 10);
    Sent.clear();
    Cli.Clipping = true;
    Cli.TimerTick();
    EXPECT_EQ(Cli.State(), vsTimeout);
    ASSERT_EQ(Sent.size(), 1u);  // the stop datagram
    EXPECT_EQ(Sent[0].Data.size(), 64);
    EXPECT_EQ(Sent[0].Data[3], char(0));
    EXPECT_FALSE(Cli.Clipping);
    EXPECT_EQ(Changes, 1);
    EXPECT_FLOAT_EQ(Cli.ScanProgress(), 1.0f);
}

TEST_F(VnaCli, SocketFaults)
{
    Cli.UdpException();  // stopped: nothing
    EXPECT_EQ(Cli.State(), vsStopped);
    EXPECT_EQ(Changes, 0);
    EXPECT_FALSE(Cli.WatchdogActive());
    Connect();
    Cli.UdpException();
    EXPECT_EQ(Cli.State(), vsUdpError);
    EXPECT_STREQ(StateText[Cli.State()], "UDP Error");
    EXPECT_EQ(Changes, 1);
    EXPECT_TRUE(Cli.WatchdogActive());
    Cli.TimerTick();
    EXPECT_EQ(Cli.State(), vsDiscoverySent);
}

// An exception of the owner's handler is the owner's: it leaves HandleDatagram unchanged, and
// the link stays up with the client consistent.
TEST_F(VnaSweep, OwnerHandlerErrorsAreNotLinkFaults)
{
    Connect();
    Cli.OnScan = [](void*, const TScanArray&) { throw std::runtime_error("correction failed"); };
    try {
        RunSweep(1000000, 2000000, 3);
        FAIL() << "the handler's exception was swallowed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "correction failed");
    }
    EXPECT_EQ(Cli.State(), vsRunning);
    EXPECT_EQ(Changes, 0);
    EXPECT_TRUE(Cli.WatchdogActive());
    EXPECT_FLOAT_EQ(Cli.ScanProgress(), 1.0f);

    // A block handler's error ends the handling of that datagram: the sweep stays at that point.
    Cli.OnScan = [this](void*, const TScanArray& s) { Scans.push_back(s); };
    int calls = 0;
    Cli.OnBlock = [&](void*, const TIntComplexArray&) {
        if (++calls == 2)
            throw std::out_of_range("progress bar");
    };
    Cli.Scan(1000000, 2000000, 3);
    TPacketSpec s;
    s.Markers = {0};
    bool thrown = false;
    for (int k = 0; k < 10 && !thrown; ++k) {
        s.Seq = Seq++;
        try {
            Feed(s);
        } catch (const std::out_of_range&) {
            thrown = true;
        }
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(Cli.State(), vsRunning);
    EXPECT_FLOAT_EQ(Cli.ScanProgress(), 1.0f / 3.0f);
    // The owner can start over.
    Cli.OnBlock = nullptr;
    Scans.clear();
    RunSweep(1000000, 2000000, 3);
    EXPECT_EQ(Scans.size(), 1u);

    // Errors of the owner's connection handler too.
    Cli.Stop();
    Cli.Start();
    Cli.HandleDatagram(DiscoveryReply(), kLocal, kBoardPort);
    Cli.OnConnectionChange = [](void*) { throw std::runtime_error("status"); };
    EXPECT_THROW(Feed(Numbered(1, 0)), std::runtime_error);
    EXPECT_EQ(Cli.State(), vsRunning);
    EXPECT_TRUE(Cli.WatchdogActive());
    EXPECT_THROW(Cli.TimerTick(), std::runtime_error);
    EXPECT_EQ(Cli.State(), vsTimeout);
}

TEST_F(VnaCli, HandlerMayStopTheLink)
{
    Cli.Start();
    Cli.HandleDatagram(DiscoveryReply(), kLocal, kBoardPort);
    Cli.OnConnectionChange = [this](void*) { Cli.Stop(); };
    Feed(Numbered(1, 0));
    EXPECT_EQ(Cli.State(), vsStopped);
    EXPECT_FALSE(Cli.WatchdogActive());  // not switched on again behind the owner's back
}

}  // namespace
}  // namespace orvalis
