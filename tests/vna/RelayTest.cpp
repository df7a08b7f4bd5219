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

    TBoardSimulator Sim;
    quint16 BoardPort = 0;
    std::unique_ptr<TUdpRelay> Relay;
    double RoundTrip = -1;  // of the last sweep's client
    std::uint64_t Suspect = 0;
};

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
            Sweep(TRelaySettings{}, 29000000, 30000000, 2, 20000);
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
