// The client against the board simulator over loopback, on OS-chosen ports.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "VnaTestApp.h"
#include "core/ComplMath.h"
#include "sim/BoardSim.h"
#include "vna/VnaCli.h"

namespace orvalis {
namespace {

using test::WaitFor;

class VnaLoopback : public testing::Test {
protected:
    void SetUp() override
    {
        // A few times the board's pace keeps the tests short. Tests that check measured values
        // run at the board's own pace, as a board would.
        Sim.SetSpeed(3.0);
        Sim.SetSeed(7);
        const quint16 port = Sim.Listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(port, 0);
        Cli = std::make_unique<THermesVnaClient>([this] { ++Beeps; }, QHostAddress(QHostAddress::LocalHost), port);
        Cli->OnConnectionChange = [this](void*) { ++Changes; };
        Cli->OnPacket = [this](void*, const TIntComplexArray& d) {
            ++Packets;
            ++Received;
            for (const TIntComplex& s : d)
                MaxCount = std::max({MaxCount, std::abs(double(s.Re)), std::abs(double(s.Im))});
        };
        Cli->OnScan = [this](void*, const TScanArray& s) { Scans.push_back(s); };
    }

    void TearDown() override
    {
        Cli.reset();
        Sim.Close();
    }

    void Connect()
    {
        Cli->Start();
        ASSERT_TRUE(WaitFor([&] { return Cli->State() == vsRunning; }, 10000)) << StateText[Cli->State()];
    }

    // Waits until the client has handled a packet the board measured after this call, so what
    // it measured before (another device, the attenuator's old setting) is out of the way. The
    // board may be generating one packet with its old settings right now: the packet after
    // that one is the first that surely has the new ones. One stream only: the board counts
    // the packets it sent, the client those it received, both from the stream's start.
    bool CatchUp()
    {
        const std::uint64_t sent = Sim.Stats().PacketsSent;
        return WaitFor([&] { return std::uint64_t(Received) > sent + 1; }, 10000);
    }

    // The largest sample magnitude seen, as a fraction of full scale.
    double MaxSeen() const { return MaxCount / 2147483648.0; }

    TBoardSimulator Sim;
    std::unique_ptr<THermesVnaClient> Cli;
    int Beeps = 0;
    int Changes = 0;
    int Packets = 0;
    int Received = 0;  // packets handled since the start, never reset
    double MaxCount = 0;
    std::vector<TScanArray> Scans;
};

// Compares a sweep with the simulator's model point by point.
void ExpectMatchesModel(const TScanArray& AScan, const TBoardSimulator& ASim, double ATolerance)
{
    int bad = 0;
    for (const TScanPoint& p : AScan) {
        const TSimComplex e = ASim.Expected(p.Freq);
        const double err = std::hypot(p.Value.Re - e.real(), p.Value.Im - e.imag());
        if (err > ATolerance && ++bad <= 5)
            ADD_FAILURE() << "at " << p.Freq << " Hz: " << p.Value.Re << "+j" << p.Value.Im << ", model " << e.real()
                          << "+j" << e.imag();
    }
    EXPECT_EQ(bad, 0);
}

TEST_F(VnaLoopback, SweepOf600PointsMatchesTheModel)
{
    Sim.SetSpeed(1.0);
    Sim.SetDevice(TSimDevice::Antenna());
    Connect();
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(Cli->HermesIp, "127.0.0.1");
    EXPECT_EQ(Cli->HermesVersion, "3.1");
    EXPECT_EQ(Cli->HermesMac.size(), 17);
    Cli->SetAtten(false);
    Cli->Scan(100000, 60000000, 600);
    ASSERT_TRUE(WaitFor([&] { return !Scans.empty(); }, 30000)) << "progress " << Cli->ScanProgress();
    const TSimStats st = Sim.Stats();
    EXPECT_TRUE(st.VnaMode);
    EXPECT_FALSE(st.Attenuator);
    EXPECT_EQ(st.FreqCommands, 600u);
    ASSERT_EQ(Scans[0].size(), 600u);
    // Noise 1e-4 per component: the windowed mean of 90 samples scatters by about 1.5e-5.
    ExpectMatchesModel(Scans[0], Sim, 1.2e-4);
    // The variance of the windowed mean: 2 sigma^2 per sample times sum(w^2) = 2.0044 / 90.
    double sum = 0;
    for (const TScanPoint& p : Scans[0])
        sum += p.Variance;
    const double expected = 2 * 1e-4 * 1e-4 * 2.0044 / 90;
    EXPECT_NEAR(sum / 600, expected, expected * 0.3);
    EXPECT_FALSE(Cli->Clipping);
    EXPECT_EQ(Beeps, 0);
    EXPECT_EQ(Cli->State(), vsRunning);
}

// The whole road of a measurement: open, short and load sweeps, then the device, corrected in
// single precision as the application corrects; and a transmission sweep over a thru reference.
TEST_F(VnaLoopback, CalibrationThroughTheLinkRecoversTheDevice)
{
    Sim.SetSpeed(1.0);
    Connect();
    const auto sweep = [&](const TSimDevice& ADevice) {
        Sim.SetDevice(ADevice);
        EXPECT_TRUE(CatchUp());
        Scans.clear();
        Cli->Scan(1000000, 60000000, 60);
        EXPECT_TRUE(WaitFor([&] { return !Scans.empty(); }, 10000));
        return Scans.empty() ? TScanArray() : Scans[0];
    };
    const TSimDevice dut = TSimDevice::SeriesRlc(22.0, 1.5e-6, 100e-12);
    const TScanArray o = sweep(TSimDevice::Open());
    const TScanArray sh = sweep(TSimDevice::Short());
    const TScanArray l = sweep(TSimDevice::Load());
    const TScanArray m = sweep(dut);
    ASSERT_EQ(m.size(), 60u);
    for (std::size_t i = 0; i < m.size(); ++i) {
        const TComplex M = m[i].Value, O = o[i].Value, S = sh[i].Value, L = l[i].Value;
        const TComplex z = CDiv(CMul(CMul(50.0f, CSub(O, L)), CSub(M, S)), CMul(CSub(L, S), CSub(O, M)));
        const TSimComplex expect = dut.Impedance(m[i].Freq);
        EXPECT_LT(std::hypot(z.Re - expect.real(), z.Im - expect.imag()), 0.01 * (50.0 + std::abs(expect)))
            << m[i].Freq << " Hz: " << z.Re << "+j" << z.Im << " ohm, device " << expect.real() << "+j"
            << expect.imag();
        // Uncorrected, the reading is nowhere near the device's reflection coefficient.
        const TSimComplex g = dut.Reflection(m[i].Freq);
        EXPECT_GT(std::hypot(M.Re - g.real(), M.Im - g.imag()), 0.1);
    }
    const TSimDevice lp = TSimDevice::LowPass(20e6);
    const TScanArray thru = sweep(TSimDevice::Thru());
    const TScanArray t = sweep(lp);
    ASSERT_EQ(t.size(), 60u);
    for (std::size_t i = 0; i < t.size(); ++i) {
        const TComplex s21 = CDiv(t[i].Value, thru[i].Value);
        const TSimComplex expect = lp.Transmission(t[i].Freq);
        EXPECT_LT(std::hypot(s21.Re - expect.real(), s21.Im - expect.imag()), 2e-3) << t[i].Freq;
    }
}

TEST_F(VnaLoopback, WithoutMarkerTheLongWaitStillGivesSettledValues)
{
    Sim.SetDevice(TSimDevice::SeriesRlc(10.0, 2.2e-6, 220e-12));
    Sim.SetMarker(false);
    Sim.SetSpeed(1.0);
    Connect();
    Cli->Scan(1000000, 50000000, 40);
    ASSERT_TRUE(WaitFor([&] { return !Scans.empty(); }, 30000));
    ASSERT_EQ(Scans[0].size(), 40u);
    ExpectMatchesModel(Scans[0], Sim, 1.2e-4);
}

// A client held up for 30-300 ms at chosen moments of a sweep, as a busy desktop holds up the
// window: before a point's frequency command (frames of the point before queue up), right after
// it (the switch and its marker wait in the queue) and in the middle of a block. Every point must
// stay within the noise of an undisturbed sweep. Returns the worst deviation from the model.
double DisturbedSweep(TBoardSimulator& ASim, THermesVnaClient& ACli, std::vector<TScanArray>& AScans)
{
    struct THold {
        std::int32_t Point;
        THoldMoment Moment;
        int Ms;
        bool Done = false;
    };
    std::vector<THold> holds = {
        {3, THoldMoment::BeforeCommand, 60},  {8, THoldMoment::AfterCommand, 100},
        {12, THoldMoment::InBlock, 30},       {17, THoldMoment::BeforeCommand, 300},
        {23, THoldMoment::InBlock, 150},      {24, THoldMoment::BeforeCommand, 30},
        {30, THoldMoment::AfterCommand, 250}, {36, THoldMoment::BeforeCommand, 120},
        {0, THoldMoment::BeforeCommand, 80},
    };
    ACli.SetHoldProc([&](THoldMoment AMoment, std::int32_t APoint) {
        for (THold& h : holds)
            if (!h.Done && h.Point == APoint && h.Moment == AMoment) {
                h.Done = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(h.Ms));
            }
    });
    // A tank resonating inside the sweep: neighbouring points differ by far more than the noise.
    ASim.SetDevice(TSimDevice::ParallelRlc(2000.0, 0.2e-6, 220e-12));
    // The sweep before ends at 30 MHz, which the next sweep's first point must not carry.
    AScans.clear();
    ACli.Scan(30000000, 30000001, 2);
    EXPECT_TRUE(WaitFor([&] { return !AScans.empty(); }, 10000));
    AScans.clear();
    ACli.Scan(1000000, 40000000, 40);
    EXPECT_TRUE(WaitFor([&] { return !AScans.empty(); }, 60000)) << "progress " << ACli.ScanProgress();
    ACli.SetHoldProc(nullptr);
    for (const THold& h : holds)
        EXPECT_TRUE(h.Done) << "hold at point " << h.Point;
    if (AScans.empty())
        return 1.0;
    EXPECT_EQ(AScans[0].size(), 40u);
    ExpectMatchesModel(AScans[0], ASim, 1.2e-4);
    double worst = 0;
    for (const TScanPoint& p : AScans[0]) {
        const TSimComplex e = ASim.Expected(p.Freq);
        worst = std::max(worst, std::hypot(p.Value.Re - e.real(), p.Value.Im - e.imag()));
    }
    // Frames of the frequency before were there to be taken, and none was.
    EXPECT_GT(ACli.StaleFrames, 0u);
    return worst;
}

TEST_F(VnaLoopback, HeldUpClientTakesNoStaleSampleWithMarker)
{
    Sim.SetSpeed(1.0);
    Connect();
    const double worst = DisturbedSweep(Sim, *Cli, Scans);
    RecordProperty("worst_deviation", std::to_string(worst));
    std::cout << "worst deviation with marker: " << worst << " of full scale\n";
}

TEST_F(VnaLoopback, HeldUpClientTakesNoStaleSampleWithoutMarker)
{
    Sim.SetSpeed(1.0);
    Sim.SetMarker(false);
    Connect();
    const double worst = DisturbedSweep(Sim, *Cli, Scans);
    RecordProperty("worst_deviation", std::to_string(worst));
    std::cout << "worst deviation without marker: " << worst << " of full scale\n";
}

// A stall longer than the watchdog while the board goes on sending: the frames that queued meanwhile
// are dropped as too early for the point, but they show the board alive, so the sweep goes on.
TEST_F(VnaLoopback, AStallLongerThanTheWatchdogIsNoSilenceOfTheBoard)
{
    Sim.SetSpeed(1.0);
    Connect();
    Cli->SetWatchdogInterval(400);
    bool held = false;
    Cli->SetHoldProc([&](THoldMoment AMoment, std::int32_t APoint) {
        if (!held && APoint == 5 && AMoment == THoldMoment::BeforeCommand) {
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
        }
    });
    Cli->Scan(1000000, 10000000, 10);
    EXPECT_TRUE(WaitFor([&] { return !Scans.empty() || Cli->State() != vsRunning; }, 30000));
    Cli->SetHoldProc(nullptr);
    EXPECT_TRUE(held);
    EXPECT_EQ(Cli->State(), vsRunning);
    ASSERT_EQ(Scans.size(), 1u);
    EXPECT_EQ(Scans[0].size(), 10u);
    ExpectMatchesModel(Scans[0], Sim, 1.2e-4);
}

TEST_F(VnaLoopback, AttenuatorAndOverload)
{
    Sim.SetDevice(TSimDevice::Open());
    Sim.SetLevel(8.0);
    Connect();
    Cli->SetAtten(true);
    ASSERT_TRUE(WaitFor([&] { return Sim.Stats().Attenuator; }, 10000));
    ASSERT_TRUE(CatchUp());
    Cli->Clipping = false;
    Packets = 0;
    ASSERT_TRUE(WaitFor([&] { return Packets >= 20; }, 10000));
    EXPECT_FALSE(Cli->Clipping);
    Cli->SetAtten(false);
    EXPECT_TRUE(WaitFor([&] { return Cli->Clipping; }, 10000));
    EXPECT_GT(Sim.Stats().OverloadPackets, 0u);
    EXPECT_GT(MaxSeen(), 0.99);
}

TEST_F(VnaLoopback, LostPacketSetsMissedPackets)
{
    Connect();
    Packets = 0;
    ASSERT_TRUE(WaitFor([&] { return Packets >= 30; }, 10000));
    EXPECT_FALSE(Cli->MissedPackets);
    Sim.DropPackets(1);
    EXPECT_TRUE(WaitFor([&] { return Cli->MissedPackets; }, 10000));
    EXPECT_EQ(Sim.Stats().PacketsDropped, 1u);
    EXPECT_EQ(Cli->State(), vsRunning);
}

TEST_F(VnaLoopback, OtherSendersAndGarbageAreIgnored)
{
    Sim.SetDevice(TSimDevice::Load());
    Connect();
    Sim.SendFromOtherPort(50);
    Sim.SendGarbage(200);
    Packets = 0;
    ASSERT_TRUE(WaitFor([&] { return Packets >= 100; }, 10000));
    // The foreign frames are full scale with the overload flag; garbage carrying the current
    // sequence number would make a gap. None of it got through.
    EXPECT_FALSE(Cli->Clipping);
    EXPECT_FALSE(Cli->MissedPackets);
    EXPECT_LT(MaxSeen(), 0.1);
    EXPECT_EQ(Cli->State(), vsRunning);
    // A sweep still works afterwards.
    Sim.SetSpeed(1.0);
    Cli->Scan(5000000, 6000000, 5);
    ASSERT_TRUE(WaitFor([&] { return !Scans.empty(); }, 10000));
    ExpectMatchesModel(Scans[0], Sim, 1.2e-4);
}

TEST_F(VnaLoopback, StopSendsOneStopDatagram)
{
    Connect();
    Cli->Stop();
    EXPECT_EQ(Cli->State(), vsStopped);
    ASSERT_TRUE(WaitFor([&] { return Sim.Stats().StopCommands >= 1; }, 10000));
    EXPECT_TRUE(WaitFor([&] { return !Sim.Stats().Streaming; }, 10000));
    Cli->Stop();  // already stopped: nothing to send
    // A discovery request after both: the board handles datagrams in order, so once it has
    // counted this one it has counted every stop datagram sent before it.
    Cli->Start();
    ASSERT_TRUE(WaitFor([&] { return Sim.Stats().DiscoveryRequests >= 2; }, 10000));
    EXPECT_EQ(Sim.Stats().StopCommands, 1u);
}

TEST_F(VnaLoopback, WatchdogReportsNoResponseThenReconnects)
{
    // The board's own pace: a loaded machine that stalls this thread must not lose packets
    // from a full socket buffer, which would make gaps of their own.
    Sim.SetSpeed(1.0);
    Connect();
    Changes = 0;
    // Blocks of two seconds: the sweep's first block restarts the client's count, and it is
    // not over (no next block restarts the count again) while the stream is stopped; a few
    // packets into it the count holds a sequence number of the old stream.
    Cli->SetBlockSize(100000);
    Cli->Scan(100000, 60000000, 600);
    Packets = 0;
    ASSERT_TRUE(WaitFor([&] { return Packets >= 3; }, 10000));
    Sim.StopStreaming();
    ASSERT_TRUE(WaitFor([&] { return Cli->State() == vsTimeout; }, 15000));
    EXPECT_STREQ(StateText[Cli->State()], "No response from VNA");
    EXPECT_EQ(Changes, 1);
    EXPECT_TRUE(Scans.empty());
    EXPECT_FLOAT_EQ(Cli->ScanProgress(), 1.0f);  // the sweep was ended
    // The next tick discovers the board again. The client kept its last sequence number while
    // the board numbers its new stream from 0: the first packet is a gap. The state is running
    // from the board's answer on, which a loaded machine shows before that packet arrives.
    Packets = 0;
    ASSERT_TRUE(WaitFor([&] { return Cli->State() == vsRunning && Packets >= 1; }, 15000));
    EXPECT_EQ(Changes, 3);  // tick to discovery, then connected
    EXPECT_TRUE(Cli->MissedPackets);
    // A block starts counting afresh, and the new stream has no gaps.
    Cli->GetBlock(1000000);
    EXPECT_FALSE(Cli->MissedPackets);
    Packets = 0;
    ASSERT_TRUE(WaitFor([&] { return Packets >= 5; }, 10000));
    EXPECT_FALSE(Cli->MissedPackets);
}

TEST_F(VnaLoopback, AlreadyStreamingBoardAnswers03)
{
    Sim.SetReplyCode(3);
    Connect();
    EXPECT_EQ(Sim.Stats().DiscoveryRequests, 1u);
}

// The owner's error surfaces in the application's error reporting with its own message; the
// link stays up and the next sweep works.
TEST_F(VnaLoopback, OwnerErrorReachesTheApplication)
{
    Connect();
    test::TReportingApp::Errors().clear();
    Cli->OnScan = [](void*, const TScanArray&) { throw std::runtime_error("Range check error in the owner"); };
    Cli->Scan(1000000, 2000000, 4);
    ASSERT_TRUE(WaitFor([&] { return !test::TReportingApp::Errors().empty(); }, 10000));
    EXPECT_EQ(test::TReportingApp::Errors().front(), "Range check error in the owner");
    EXPECT_EQ(Cli->State(), vsRunning);
    Cli->OnScan = [this](void*, const TScanArray& s) { Scans.push_back(s); };
    Cli->Scan(1000000, 2000000, 4);
    ASSERT_TRUE(WaitFor([&] { return !Scans.empty(); }, 10000));
    EXPECT_EQ(Cli->State(), vsRunning);
    EXPECT_EQ(test::TReportingApp::Errors().size(), 1u);
}

}  // namespace
}  // namespace orvalis
