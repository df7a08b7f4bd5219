#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <chrono>
#include <cmath>

#include "fitting/RlcFit.h"
#include "views/RlcFrm.h"
#include "views/SmithFrm.h"

namespace {

using namespace orvalis;

// A series resonator swept from 100 kHz to 61 MHz: a curve that winds round the chart.
TScanArray ResonatorSweep(int APoints, float AExtraR)
{
    TScanArray a(static_cast<std::size_t>(APoints));
    for (int i = 0; i < APoints; ++i) {
        const double f = 100000.0 + (61000000.0 - 100000.0) * i / (APoints - 1);
        const double w = 2 * 3.141592653589793 * f;
        const double x = w * 1.0e-6 - 1.0 / (w * 2.0e-10);
        a[std::size_t(i)] = {static_cast<std::int32_t>(f), TComplex(20.0f + AExtraR, float(x)), 0.0f};
    }
    return a;
}

// One repaint of an 800 x 600 chart with 100000 measured points and the fitted band, as the
// window repaints: the grid comes from the picture kept since the first paint.
void BM_SmithPaint(benchmark::State& state)
{
    const TScanArray data = ResonatorSweep(100000, 0.0f);
    const TScanArray fit = ResonatorSweep(100000, 3.0f);
    const TSmithContent content{&data, &fit, true, true};
    QImage img(800, 600, QImage::Format_RGB32);
    const QFont font("Tahoma", 8);
    TSmithGridCache grid;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        QPainter p(&img);
        PaintSmithChart(p, img.size(), content, font, grid);
        p.end();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(img.constBits());
    }
    state.counters["ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    state.counters["grid_renders"] = grid.Renders();
}
BENCHMARK(BM_SmithPaint)->Unit(benchmark::kMillisecond);

// The same repaint with the grid painted every time: the first paint after a resize or a
// font change, and what every repaint cost before the grid was kept.
void BM_SmithPaintUncached(benchmark::State& state)
{
    const TScanArray data = ResonatorSweep(100000, 0.0f);
    const TScanArray fit = ResonatorSweep(100000, 3.0f);
    const TSmithContent content{&data, &fit, true, true};
    QImage img(800, 600, QImage::Format_RGB32);
    const QFont font("Tahoma", 8);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        QPainter p(&img);
        PaintSmithChart(p, img.size(), content, font);
        p.end();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(img.constBits());
    }
    state.counters["ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SmithPaintUncached)->Unit(benchmark::kMillisecond);

// The drawing of a 30-pole circuit: the series R-L tank and 15 full tanks.
void BM_CircuitDraw(benchmark::State& state)
{
    TTankList tanks;
    TTank lr = TTank::CreateLR();
    lr.R = 2.5f;
    lr.L = 12e-9f;
    tanks.push_back(lr);
    for (int k = 0; k < 15; ++k) {
        TTank t;
        t.C = 1e-9f * float(k + 1);
        t.G = 0.001f * float(k + 1);
        t.L = 1e-7f * float(k + 1);
        t.R = 0.5f * float(k + 1);
        tanks.push_back(t);
    }
    TRlcFrame frame;
    frame.resize(285, 140);
    frame.show();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        frame.PlotCircuit(&tanks);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(frame.Bitmap().constBits());
    }
    state.counters["ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    state.counters["width"] = frame.Bitmap().width();
}
BENCHMARK(BM_CircuitDraw)->Unit(benchmark::kMillisecond);

}  // namespace
