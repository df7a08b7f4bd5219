#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>

#include <QImage>
#include <QPainter>

#include "views/ChartFrm.h"

namespace {

using namespace orvalis;

double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One repaint of the rectangular chart with the reflection defaults (|Z|, angle of Z and the
// two fit bands), every curve noisy so that no pixel column is trivial. Goal: under 16 ms
// (one frame at 60 Hz) for 100000 points per curve into 1000 x 600.
void BM_ChartPaint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::array<TPlotArray, VnaParamCount> curves{};
    std::mt19937 gen(1);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int i = 0; i < n; ++i) {
        const float f = 100000.0f + 59900000.0f * float(i) / float(n - 1);
        const float t = float(i) / float(n);
        curves[vpImpedMag].push_back({f, 50.0f + 40.0f * std::sin(20.0f * t) + noise(gen)});
        curves[vpImpedArg].push_back({f, 80.0f * std::cos(14.0f * t) + noise(gen)});
        curves[vpFitMag].push_back({f, 50.0f + 40.0f * std::sin(20.0f * t)});
        curves[vpFitArg].push_back({f, 80.0f * std::cos(14.0f * t)});
    }
    const TVnaParams selected{vpImpedMag, vpImpedArg, vpFitMag, vpFitArg};
    TChartFrame chart(
        curves, [&](TVnaParam APm) { return selected.Contains(APm); },
        [] { return std::pair<std::int32_t, std::int32_t>(100000, 60000000); });
    const QSize size(1000, 600);
    chart.resize(size);
    chart.ParamsToChart();
    QImage image(size, QImage::Format_RGB32);

    // "ms" is the processor time of one repaint on this thread: the work a frame costs, which
    // on a busy shared machine can be far below the wall time; "wall_ms" is the wall time.
    double cpuSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        const double c0 = ThreadSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        {
            QPainter p(&image);
            chart.Paint(p, size);
        }
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpuSeconds += ThreadSeconds() - c0;
        benchmark::DoNotOptimize(image.constBits());
    }
    const double iterations = state.iterations() ? double(state.iterations()) : 1.0;
    state.counters["ms"] = cpuSeconds * 1000.0 / iterations;
    state.counters["wall_ms"] = wallSeconds * 1000.0 / iterations;
    state.SetItemsProcessed(state.iterations() * 4 * n);
}
BENCHMARK(BM_ChartPaint)->Arg(600)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
