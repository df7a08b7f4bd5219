// The board link: the cost of one data packet, a sweep at the board's pace, and the fastest
// pace at which the client still takes every packet.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

#include "sim/BoardSim.h"
#include "vna/VnaCli.h"

namespace {

using orvalis::TBoardSimulator;
using orvalis::THermesVnaClient;

bool WaitFor(const std::function<bool()>& ACondition, int ATimeoutMs)
{
    QTimer tick;
    tick.start(1);
    QElapsedTimer clock;
    clock.start();
    while (!ACondition() && clock.elapsed() < ATimeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ACondition();
}

QByteArray Packet(std::uint32_t ASeq, int AMarker)
{
    QByteArray p(1032, '\0');
    p[0] = char(0xEF);
    p[1] = char(0xFE);
    p[2] = char(0x01);
    p[3] = char(0x06);
    p[4] = char(ASeq >> 24);
    p[5] = char(ASeq >> 16);
    p[6] = char(ASeq >> 8);
    p[7] = char(ASeq);
    for (int i = 0; i < 126; ++i) {
        char* s = p.data() + (i < 63 ? 16 + 8 * i : 528 + 8 * (i - 63));
        s[0] = char(0x12);
        s[1] = char(i);
        s[3] = char(0xE4);
        s[4] = char(3 * i);
        if (i == AMarker)
            s[7] = char(0x01);
    }
    return p;
}

// One data packet through parsing, the marker, OnPacket and the accumulator, with its share of
// block reduction and frequency commands: in a sweep with markers every second packet ends a block.
void BM_PacketHandling(benchmark::State& state)
{
    const QHostAddress board(QHostAddress::LocalHost);
    THermesVnaClient cli({}, board, 1);
    cli.SetSendProc([](const QByteArray&, const QHostAddress&, quint16) {});
    cli.Start();
    QByteArray reply(60, '\0');
    reply[0] = char(0xEF);
    reply[1] = char(0xFE);
    reply[2] = char(0x02);
    cli.HandleDatagram(reply, board, 1024);
    std::uint32_t seq = 1;
    cli.HandleDatagram(Packet(seq++, -1), board, 1024);
    int scans = 0;
    cli.OnScan = [&](void*, const orvalis::TScanArray&) { ++scans; };
    std::vector<QByteArray> packets;
    for (int k = 0; k < 64; ++k)
        packets.push_back(Packet(0, k % 2 == 0 ? 40 : -1));
    cli.Scan(100000, 60000000, 100000);
    std::int64_t count = 0;
    // The cost is the handling thread's CPU time: on a shared machine wall time mostly measures
    // the other processes.
    timespec c0{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QByteArray& p = packets[count % 64];
        p[4] = char(seq >> 24);
        p[5] = char(seq >> 16);
        p[6] = char(seq >> 8);
        p[7] = char(seq);
        ++seq;
        cli.HandleDatagram(p, board, 1024);
        if (cli.ScanProgress() >= 1.0f)
            cli.Scan(100000, 60000000, 100000);
        ++count;
    }
    const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    timespec c1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    const double cpu = double(c1.tv_sec - c0.tv_sec) * 1e9 + double(c1.tv_nsec - c0.tv_nsec);
    state.counters["ns_per_packet"] = count ? cpu / double(count) : 0;
    state.counters["wall_ns_per_packet"] = count ? wall / double(count) : 0;
    state.SetItemsProcessed(count);
    benchmark::DoNotOptimize(scans);
}
BENCHMARK(BM_PacketHandling);

struct TSweepResult {
    bool Done = false;
    bool Missed = false;
    double Seconds = 0;
    std::int64_t Packets = 0;
};

// One 600-point sweep against an in-process simulator at ASpeed; the client is connected first.
TSweepResult Sweep(TBoardSimulator& ASim, THermesVnaClient& ACli, double ASpeed, int ATimeoutMs)
{
    TSweepResult r;
    ASim.SetSpeed(ASpeed);
    WaitFor([] { return false; }, 20);  // let the new pace settle in
    bool done = false;
    std::int64_t packets = 0;
    bool missed = false;
    ACli.OnPacket = [&](void*, const orvalis::TIntComplexArray&) {
        ++packets;
        missed = missed || ACli.MissedPackets;
    };
    ACli.OnScan = [&](void*, const orvalis::TScanArray&) { done = true; };
    const auto t0 = std::chrono::steady_clock::now();
    ACli.Scan(100000, 60000000, 600);
    WaitFor([&] { return done || ACli.State() != orvalis::vsRunning; }, ATimeoutMs);
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.Done = done;
    r.Missed = missed || ACli.MissedPackets;
    r.Packets = packets;
    ACli.AbortScan();
    ACli.OnPacket = nullptr;
    ACli.OnScan = nullptr;
    return r;
}

struct TRig {
    TBoardSimulator Sim;
    std::unique_ptr<THermesVnaClient> Cli;
    bool Connect()
    {
        Sim.SetDevice(orvalis::TSimDevice::Antenna());
        const quint16 port = Sim.Listen(QHostAddress::LocalHost, 0);
        Cli = std::make_unique<THermesVnaClient>(orvalis::TBeepProc{}, QHostAddress(QHostAddress::LocalHost), port);
        Cli->Start();
        return WaitFor([&] { return Cli->State() == orvalis::vsRunning; }, 5000);
    }
};

// A 600-point sweep at the board's own pace: its wall time over the time the board needs to send
// the packets the sweep took. 1.05 or less is the goal.
void BM_SweepRealtime(benchmark::State& state)
{
    TRig rig;
    if (!rig.Connect()) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    // ORVALIS_BENCH_QUICK (the test command's run of every benchmark): at four times the pace.
    const double pace = std::getenv("ORVALIS_BENCH_QUICK") ? 4.0 : 1.0;
    double ratio = 0;
    int runs = 0;
    for (auto _ : state) {
        const TSweepResult r = Sweep(rig.Sim, *rig.Cli, pace, 20000);
        if (!r.Done || r.Packets == 0) {
            state.SkipWithError("the sweep did not complete");
            return;
        }
        ratio += r.Seconds / (double(r.Packets) * TBoardSimulator::PacketPeriod / pace);
        ++runs;
        state.SetIterationTime(r.Seconds);
    }
    state.counters["ratio_to_board"] = runs ? ratio / runs : 0;
}
BENCHMARK(BM_SweepRealtime)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// The highest simulator speed at which a 600-point sweep completes with no missed packet. 50 or
// more is the goal. Speeds rise in steps of about 1.4; the first failure ends the search. The
// figure is the pace the client actually took packets at during the sweep (packets times the
// board's period over the sweep's wall time), so a simulator that cannot keep the asked pace on
// a busy machine makes it smaller, never larger.
void BM_SweepMaxSpeed(benchmark::State& state)
{
    TRig rig;
    if (!rig.Connect()) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    double best = 0;
    double nominal = 0;
    for (auto _ : state) {
        best = 0;
        for (double speed = 10; speed <= 1000; speed *= 1.4) {
            // A sweep needs about 1200 packets; allow ten times the board's time for them.
            const int timeout = static_cast<int>(1200 * TBoardSimulator::PacketPeriod / speed * 10000) + 200;
            const TSweepResult r = Sweep(rig.Sim, *rig.Cli, speed, timeout);
            if (std::getenv("ORVALIS_BENCH_VERBOSE"))
                std::fprintf(stderr, "speed %.1f: %s%s, %.3f s, %lld packets (pace %.1f), sent %llu dropped %llu\n",
                             speed, r.Done ? "done" : "not done", r.Missed ? ", missed packets" : "", r.Seconds,
                             static_cast<long long>(r.Packets),
                             double(r.Packets) * TBoardSimulator::PacketPeriod / r.Seconds,
                             static_cast<unsigned long long>(rig.Sim.Stats().PacketsSent),
                             static_cast<unsigned long long>(rig.Sim.Stats().PacketsDropped));
            if (!r.Done || r.Missed)
                break;
            const double achieved = double(r.Packets) * TBoardSimulator::PacketPeriod / r.Seconds;
            if (achieved > best) {
                best = achieved;
                nominal = speed;
            }
            if (rig.Cli->State() != orvalis::vsRunning)
                break;
        }
    }
    state.counters["max_speed_factor"] = best;
    state.counters["asked_speed_factor"] = nominal;
}
BENCHMARK(BM_SweepMaxSpeed)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
