#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "core/ComplMath.h"
#include "fitting/RlcFit.h"
#include "results/VnaResults.h"

namespace {

using namespace orvalis;

constexpr int PointCount = 100000;

// A series 20 ohm, 1 µH, 1 nF circuit swept from 100 kHz to 60 MHz, as a corrected sweep.
TScanArray ImpedanceSweep(int AN)
{
    TScanArray a(static_cast<std::size_t>(AN));
    for (int i = 0; i < AN; ++i) {
        const std::int32_t f = 100000 + static_cast<std::int32_t>(std::int64_t(59900000) * i / (AN - 1));
        const double w = 2 * 3.141592653589793 * f;
        a[std::size_t(i)] = {f, CMake(20.0f, float(w * 1e-6 - 1 / (w * 1e-9))), 0.0f};
    }
    return a;
}

// Wall-clock nanoseconds per sweep point over all iterations.
void SetNsPerPoint(benchmark::State& AState, double ASeconds)
{
    const double points = double(AState.iterations()) * PointCount;
    AState.counters["ns_per_point"] = points > 0 ? ASeconds * 1e9 / points : 0;
}

template <class TBody>
double Timed(TBody ABody)
{
    const auto t0 = std::chrono::steady_clock::now();
    ABody();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The measured reflection curves (impedance, Γ, return loss, SWR) without the circuit fit.
void BM_ComputeReflectionParams(benchmark::State& state)
{
    TVnaResults res;
    res.CorrectedData = ImpedanceSweep(PointCount);
    double seconds = 0;
    for (auto _ : state) {
        seconds += Timed([&] { res.ComputeReflectionCurves(); });
        benchmark::DoNotOptimize(res.Params[vpSwr].data());
    }
    state.SetItemsProcessed(state.iterations() * PointCount);
    SetNsPerPoint(state, seconds);
}
BENCHMARK(BM_ComputeReflectionParams)->Unit(benchmark::kMillisecond);

// The circuit fit and its four curves alone, reported apart from the measured curves.
void BM_ComputeReflectionFit(benchmark::State& state)
{
    TVnaResults res;
    res.CorrectedData = ImpedanceSweep(PointCount);
    bool fitted = true;
    double seconds = 0;
    for (auto _ : state) {
        seconds += Timed([&] { res.ComputeFitCurves(); });
        fitted = fitted && !res.GetFitData().empty();
    }
    state.SetItemsProcessed(state.iterations() * PointCount);
    SetNsPerPoint(state, seconds);
    state.counters["fitted"] = fitted ? 1 : 0;
}
BENCHMARK(BM_ComputeReflectionFit)->Unit(benchmark::kMillisecond);

// Raw curves, delay included.
void BM_ComputeRawParams(benchmark::State& state)
{
    TVnaResults res;
    res.RawData = ImpedanceSweep(PointCount);
    for (TScanPoint& p : res.RawData)
        p.Value = CDiv(p.Value, 1000.0f);
    double seconds = 0;
    for (auto _ : state) {
        seconds += Timed([&] { res.ComputeRawParams(); });
        benchmark::DoNotOptimize(res.Params[vpRawDelay].data());
    }
    SetNsPerPoint(state, seconds);
}
BENCHMARK(BM_ComputeRawParams)->Unit(benchmark::kMillisecond);

}  // namespace
