// Live measuring in the window against the simulated board at its own pace: the full path of
// every sweep (correction, fit, repaint) while the board measures the next one.
#include <cstdlib>
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

#include "app/LiveRun.h"
#include "app/shell/Main.h"
#include "calibration/Calibr.h"
#include "sim/BoardSim.h"
#include "vna/VnaCli.h"

namespace {

using TClock = std::chrono::steady_clock;

// Runs the event loop as the application does, sleeping between events, until ACondition holds.
bool PumpUntil(const std::function<bool()>& ACondition, int ATimeoutMs)
{
    QTimer tick;
    tick.start(5);  // wakes the loop so the condition is checked
    QElapsedTimer clock;
    clock.start();
    while (!ACondition() && clock.elapsed() < ATimeoutMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ACondition();
}

// state.range(0) points per sweep, state.range(1) sweeps, the board at state.range(2) times its
// pace. Figures: ratio_to_board, the wall time over the board's own time for the packets the
// client took (goal 1.02 or less), and gap_ms, the largest time between the last point of one
// sweep and the first frequency command of the next (goal 3 ms or less).
void BM_LiveSweep(benchmark::State& AState)
{
    // ORVALIS_BENCH_QUICK (the test command's run of every benchmark): a short run that only
    // proves the path works; its figures are not the goals'.
    const bool quick = std::getenv("ORVALIS_BENCH_QUICK") != nullptr;
    const int points = static_cast<int>(quick ? std::min<std::int64_t>(AState.range(0), 10000) : AState.range(0));
    const int sweeps = static_cast<int>(quick ? std::min<std::int64_t>(AState.range(1), 2) : AState.range(1));
    const double speed = static_cast<double>(AState.range(2)) * (quick ? 4.0 : 1.0);

    orvalis::TBoardSimulator sim;
    sim.SetDevice(orvalis::TSimDevice::ParallelRlc(200.0, 1.0e-6, 100.0e-12));
    sim.SetSpeed(speed);
    const quint16 port = sim.Listen(QHostAddress::LocalHost, 0);

    QTemporaryDir settings;
    orvalis::TMainFormOptions options;
    options.SettingsFolder = settings.path();
    options.BoardAddress = QHostAddress(QHostAddress::LocalHost);
    options.BoardPort = port;
    options.Ui.Beep = [] {};
    options.Ui.ErrorBox = [](QWidget*, const QString&, std::optional<QPoint>) {};
    options.Ui.FileDialog = [](const orvalis::TFileDialogRequest&) { return QString(); };
    options.Ui.OpenUrl = [](const QUrl&) {};
    orvalis::TMainForm form(options);
    form.show();
    form.Measuring->SpeedButton1Click();
    if (!PumpUntil([&] { return form.Cli->State() == orvalis::vsRunning; }, 5000)) {
        AState.SkipWithError("no connection to the simulator");
        return;
    }

    // Ideal standards over the plan's own frequencies.
    const std::int32_t freqB = 100000, freqE = 60000000;
    orvalis::TCalibrationData& clb = *form.Clb;
    clb.SetParams(freqB, freqE, points, false);
    form.Cli->Scan(freqB, freqE, points);  // the plan's frequencies, as the client rounds them
    orvalis::TScanArray plan = form.Cli->ScanData();
    form.Cli->AbortScan();
    for (auto& p : plan)
        p.Value = orvalis::TComplex{1.0f, 0.0f};
    clb.DataO = plan;
    for (auto& p : plan)
        p.Value = orvalis::TComplex{-1.0f, 0.0f};
    clb.DataS = plan;
    for (auto& p : plan)
        p.Value = orvalis::TComplex{0.0f, 0.0f};
    clb.DataL = plan;

    std::int64_t packets = 0;
    int done = 0;
    TClock::time_point lastPoint{};
    bool waitingForNext = false;
    double gap = 0.0;
    form.Cli->OnPacket = [&](void*, const orvalis::TIntComplexArray&) { ++packets; };
    const auto shown = form.Cli->OnScan;
    form.Cli->OnScan = [&](void* ASender, const orvalis::TScanArray& AData) {
        lastPoint = TClock::now();
        waitingForNext = true;
        ++done;
        shown(ASender, AData);
    };
    form.Cli->SetHoldProc([&](orvalis::THoldMoment AMoment, std::int32_t APoint) {
        if (AMoment == orvalis::THoldMoment::BeforeCommand && APoint == 0 && waitingForNext) {
            waitingForNext = false;
            gap = std::max(gap, std::chrono::duration<double, std::milli>(TClock::now() - lastPoint).count());
        }
    });

    double ratio = 0.0;
    int runs = 0;
    for (auto _ : AState) {
        packets = 0;
        done = 0;
        const auto t0 = TClock::now();
        form.Measuring->Live->Start();
        // One sweep more than measured when the gap needs a next sweep to start.
        if (!PumpUntil([&] { return done >= sweeps; }, 600000) || !form.Measuring->Live->Running()) {
            AState.SkipWithError("the live run did not complete its sweeps");
            break;
        }
        const double wall = std::chrono::duration<double>(TClock::now() - t0).count();
        const std::int64_t taken = packets;
        form.Measuring->Live->Stop();
        const double board = double(taken) * orvalis::TBoardSimulator::PacketPeriod / speed;
        ratio += wall / board;
        ++runs;
        AState.SetIterationTime(wall);
    }
    form.Cli->SetHoldProc(nullptr);
    form.Cli->OnPacket = nullptr;
    AState.counters["ratio_to_board"] = runs ? ratio / runs : 0.0;
    AState.counters["gap_ms"] = gap;
    AState.counters["speed_factor"] = speed;
}
// 600 points, 10 sweeps at the board's pace (about 30 s); 100000 points in one sweep at 25
// times the pace (about 20 s; at the board's own it would take 9 minutes).
BENCHMARK(BM_LiveSweep)
    ->Args({600, 10, 1})
    ->Args({100000, 1, 25})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
