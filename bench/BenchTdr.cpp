#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>

#include "analysis/Gate.h"
#include "analysis/Tdr.h"

namespace {

using namespace orvalis;

constexpr int PointCount = 100000;

// 100 kHz to 60 MHz in 100000 points (not a harmonic grid, so the sweep is resampled): a 30 m
// cable ending in 100 ohm with a little loss.
TScanArray CableSweep()
{
    TScanArray a(static_cast<std::size_t>(PointCount));
    for (int i = 0; i < PointCount; ++i) {
        const std::int32_t f = 100000 + static_cast<std::int32_t>(std::int64_t(59900000) * i / (PointCount - 1));
        const double delay = 2.0 * 30.0 / (0.66 * SpeedOfLight);
        const std::complex<double> g = (1.0 / 3.0) * std::exp(-1e-9 * f) * std::polar(1.0, -2.0 * M_PI * f * delay);
        a[std::size_t(i)] = {f, CMake(float(g.real()), float(g.imag())), 0.0f};
    }
    return a;
}

// The whole transform with the default window and padding (grid, window, resolution, FFT,
// step and impedance) as a view does it for every new sweep: the workspace keeps the plan.
void BM_Tdr(benchmark::State& state)
{
    const TScanArray sweep = CableSweep();
    TTdrWorkspace workspace;
    std::size_t samples = 0;
    for (auto _ : state) {
        const TTdrResult r = ComputeTdr(sweep, {}, &workspace);
        samples = r.Size();
        benchmark::DoNotOptimize(r.StepImpedance.data());
    }
    state.counters["samples"] = double(samples);
    state.SetItemsProcessed(state.iterations() * PointCount);
}
BENCHMARK(BM_Tdr)->Unit(benchmark::kMillisecond);

// The same with a new plan every time, as the command-line tool transforms one file.
void BM_TdrWithPlanning(benchmark::State& state)
{
    const TScanArray sweep = CableSweep();
    for (auto _ : state) {
        const TTdrResult r = ComputeTdr(sweep);
        benchmark::DoNotOptimize(r.StepImpedance.data());
    }
    state.SetItemsProcessed(state.iterations() * PointCount);
}
BENCHMARK(BM_TdrWithPlanning)->Unit(benchmark::kMillisecond);

// The command-line tool's way: a new plan, and the response read sample by sample (here the
// step impedance summed) instead of held in arrays.
void BM_TdrResponse(benchmark::State& state)
{
    const TScanArray sweep = CableSweep();
    for (auto _ : state) {
        const TTdrResponse r = ComputeTdrResponse(sweep);
        double sum = 0.0;
        r.ForEach([&sum](std::size_t, float, float, float AImpedance) { sum += AImpedance; });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * PointCount);
}
BENCHMARK(BM_TdrResponse)->Unit(benchmark::kMillisecond);

// A gate round the far end of a 10 000-point sweep, as the time-domain window computes it at
// every sweep and every drag of an edge: the harmonic grid, two transforms there and back (the
// measurement's and the normalising centre reflection's) and the return to its frequencies. The
// harmonic sweep (100 kHz to 1 GHz in 100 kHz steps) and a resampled one (from 1 MHz).
void BM_Gate(benchmark::State& state)
{
    constexpr int Points = 10000;
    const bool resampled = state.range(0) != 0;
    TScanArray sweep(Points);
    const double near = 2.0 * 20.0 / (0.66 * SpeedOfLight), far = 2.0 * 100.0 / (0.66 * SpeedOfLight);
    for (int i = 0; i < Points; ++i) {
        const std::int64_t f =
            resampled ? 1000000 + std::int64_t(999000000) * i / (Points - 1) : 100000 + std::int64_t(100000) * i;
        const std::complex<double> g =
            0.2 * std::polar(1.0, -2.0 * M_PI * f * near) + (1.0 / 3.0) * std::polar(1.0, -2.0 * M_PI * f * far);
        sweep[std::size_t(i)] = {f, CMake(float(g.real()), float(g.imag())), 0.0f};
    }
    const TGate gate = TGate::FromDistances(60.0, 140.0, 0.66);
    for (auto _ : state) {
        const TGatedReflection r = ApplyGate(sweep, gate);
        benchmark::DoNotOptimize(r.Reflection.data());
    }
    state.SetItemsProcessed(state.iterations() * Points);
    state.SetLabel(resampled ? "resampled" : "harmonic");
}
BENCHMARK(BM_Gate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
