// The client behind a network path that delays, bunches, repeats and forges the board's
// datagrams (a relay on 127.0.0.1 between client and simulator): every point must be the
// device's, or the sweep refused with an error.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "VnaTestApp.h"
#include "sim/BoardSim.h"
#include "sim/UdpRelay.h"
#include "vna/VnaCli.h"

namespace orvalis {
namespace {

using test::WaitFor;

struct TRelayRun {
    TScanArray Scan;
    bool Done = false;
    std::string Error;
    int Off = 0;  // points more than 1 % off the device's reading
    double Seconds = 0;
};

// A tank resonating inside the sweep, so that a value of another point is far off.
TSimDevice RelayDevice()
{
    return TSimDevice::ParallelRlc(2000.0, 0.2e-6, 220e-12);
}

int PointsOff(const TScanArray& AScan, const TBoardSimulator& ASim)
{
    int off = 0;
    for (const TScanPoint& p : AScan) {
        const TSimComplex e = ASim.Expected(p.Freq);
        if (std::hypot(p.Value.Re - e.real(), p.Value.Im - e.imag()) > 0.01 * std::abs(e))
            ++off;
    }
    return off;
}

class VnaRelay : public testing::Test {
protected:
    void SetUp() override
    {
        // The board's own pace; no noise, so that a point is the device's reading or not.
        Sim.SetSpeed(1.0);
        Sim.SetNoise(0.0);
        Sim.SetDevice(RelayDevice());
        BoardPort = Sim.Listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(BoardPort, 0);
    }

    // A fresh client through a relay with ASettings: connect, a sweep ending at 30 MHz (what a
    // path may still carry), then the measured sweep. The relay is kept for the next call.
    TRelayRun Sweep(const TRelaySettings& ASettings, std::int32_t AFreqB, std::int32_t AFreqE, std::int32_t APoints,
                    int ATimeoutMs)
    {
        if (!Relay)
            Relay = std::make_unique<TUdpRelay>(BoardPort, ASettings);
        else
            Relay->SetSettings(ASettings);
        TRelayRun run;
        THermesVnaClient cli(TBeepProc{}, QHostAddress(QHostAddress::LocalHost), Relay->Port());
        std::vector<TScanArray> scans;
        cli.OnScan = [&](void*, const TScanArray& s) { scans.push_back(s); };
        cli.OnScanFailed = [&](void*, const QString& AMessage) { run.Error = AMessage.toStdString(); };
        cli.Start();
        if (!WaitFor([&] { return cli.State() == vsRunning; }, 10000)) {
            run.Error = std::string("not connected: ") + StateText[cli.State()];
            return run;
        }
        QElapsedTimer clock;
        clock.start();
        cli.Scan(AFreqB, AFreqE, APoints);
        const bool finished =
            WaitFor([&] { return !scans.empty() || !run.Error.empty() || cli.State() != vsRunning; }, ATimeoutMs);
        run.Seconds = clock.elapsed() / 1000.0;
        RoundTrip = cli.RoundTripMs();
        Suspect = cli.SuspectFrames;
        cli.Stop();
        if (!finished || scans.empty()) {
            if (run.Error.empty())
                run.Error = finished ? StateText[cli.State()] : "timed out";
            return run;
        }
        run.Done = true;
        run.Scan = scans.front();
        run.Off = PointsOff(run.Scan, Sim);
        return run;
    }

    // A sweep ending at 30 MHz on a direct path, long enough that its stream's last frame is
    // numbered well ahead of the next stream's first points (the board numbers a new stream
    // from 0).
    void SweepBefore() { Sweep(TRelaySettings{}, 29900000, 30000000, 20, 20000); }

    TBoardSimulator Sim;
    quint16 BoardPort = 0;
    std::unique_ptr<TUdpRelay> Relay;
    double RoundTrip = -1;  // of the last sweep's client
    std::uint64_t Suspect = 0;
};

TRelaySettings Mode(TRelayMode AMode, int ADelayMs = 0, int AHoldCount = 100)
{
    TRelaySettings r;
    r.Mode = AMode;
    r.DelayMs = ADelayMs;
    r.HoldCount = AHoldCount;
    return r;
}

// Each path with and without the marker, on short sweeps after a sweep that ended at 30 MHz:
// every point is the device's. The delays are the smallest that showed the fault (more than the
// 21 ms settle wait), and one long one.
TEST_F(VnaRelay, EveryPointIsTheDevicesWhateverThePathDoes)
{
    struct TCase {
        const char* Name;
        TRelaySettings Settings;
        int Points;
        double MinRoundTrip;  // ms the path adds, at least
    } cases[] = {
        {"direct", Mode(TRelayMode::Pass), 21, 0},
        {"5 ms late", Mode(TRelayMode::Delay, 5), 21, 5},
        {"30 ms late", Mode(TRelayMode::Delay, 30), 21, 30},
        {"200 ms late", Mode(TRelayMode::Delay, 200), 6, 200},
        {"0-40 ms late, in order", Mode(TRelayMode::Jitter, 40), 21, 0},
        {"20 held, then a burst", Mode(TRelayMode::Burst, 0, 20), 16, 0},
        {"a frame of the sweep before again", Mode(TRelayMode::Replay), 21, 0},
        {"forged future numbers", Mode(TRelayMode::Forge), 21, 0},
    };
    for (bool marker : {true, false}) {
        Sim.SetMarker(marker);
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (marker ? ", marker" : ", no marker"));
            // The sweep before ends at 30 MHz, on the same path.
            SweepBefore();
            const TRelayRun r = Sweep(c.Settings, 1000000, 21000000, c.Points, 60000);
            ASSERT_TRUE(r.Done) << r.Error;
            ASSERT_EQ(r.Scan.size(), std::size_t(c.Points));
            EXPECT_EQ(r.Off, 0);
            EXPECT_GE(RoundTrip, c.MinRoundTrip);
        }
    }
    const TRelayStats st = Relay->Stats();
    EXPECT_GT(st.Replayed, 0u);
    EXPECT_GT(st.Forged, 0u);
    EXPECT_GT(st.Bursts, 0u);
}

// The suspect frames are known as such, not only left out by chance.
TEST_F(VnaRelay, ReplayedAndForgedFramesAreSuspect)
{
    for (TRelayMode mode : {TRelayMode::Replay, TRelayMode::Forge}) {
        SweepBefore();
        const TRelayRun r = Sweep(Mode(mode), 1000000, 5000000, 11, 20000);
        ASSERT_TRUE(r.Done) << r.Error;
        EXPECT_EQ(r.Off, 0);
        EXPECT_GT(Suspect, 0u) << int(mode);
    }
}

// A path that holds the board's data for more than a second cannot be told from one that lost
// it: the sweep is refused with the delay said, the link stays up.
TEST_F(VnaRelay, ALinkDelayedBeyondASecondIsRefused)
{
    const TRelayRun r = Sweep(Mode(TRelayMode::Delay, 1100), 1000000, 5000000, 11, 20000);
    EXPECT_FALSE(r.Done);
    EXPECT_EQ(r.Error.rfind("The network delays the board's data by 11", 0), 0u) << r.Error;
    EXPECT_NE(r.Error.find("less than 1000 ms"), std::string::npos) << r.Error;
}

// The figures of the relay's modes on 101-point sweeps; run by hand
// (--gtest_also_run_disabled_tests), it takes a few minutes.
TEST_F(VnaRelay, DISABLED_FiguresOf101PointSweeps)
{
    struct TCase {
        const char* Name;
        TRelaySettings Settings;
    };
    TRelaySettings burst;
    burst.Mode = TRelayMode::Burst;
    burst.HoldCount = 100;
    TRelaySettings delay;
    delay.Mode = TRelayMode::Delay;
    delay.DelayMs = 40;
    TRelaySettings jitter;
    jitter.Mode = TRelayMode::Jitter;
    jitter.DelayMs = 60;
    TRelaySettings replay;
    replay.Mode = TRelayMode::Replay;
    TRelaySettings forge;
    forge.Mode = TRelayMode::Forge;
    const TCase cases[] = {{"burst 100", burst},   {"constant 40 ms", delay}, {"jitter 0-60 ms", jitter},
                           {"replay", replay},     {"forge", forge}};
    for (bool marker : {false, true}) {
        Sim.SetMarker(marker);
        for (const TCase& c : cases) {
            // The sweep before ends at 30 MHz, on the same path.
            SweepBefore();
            const TRelayRun r = Sweep(c.Settings, 1000000, 21000000, 101, 300000);
            std::printf("%-16s marker %-3s: %s, %d of %zu points off by more than 1 %%, round trip %.1f ms, %.1f s\n",
                        c.Name, marker ? "on" : "off", r.Done ? "done" : r.Error.c_str(), r.Off, r.Scan.size(),
                        RoundTrip, r.Seconds);
            std::fflush(stdout);
        }
    }
}

}  // namespace
}  // namespace orvalis
