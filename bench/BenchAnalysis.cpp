#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>

#include "analysis/Analysis.h"
#include "analysis/Markers.h"
#include "core/ComplMath.h"

namespace {

using namespace orvalis;

constexpr int PointCount = 100000;

// An antenna-like one-port over the whole band: 30 Ω + 1 µH + 100 pF in series, across 20 pF,
// so the sweep holds a series and a parallel resonance and a 50 Ω match between them.
TScanArray AntennaSweep()
{
    TScanArray a(static_cast<std::size_t>(PointCount));
    for (int i = 0; i < PointCount; ++i) {
        const std::int32_t f = 100000 + static_cast<std::int32_t>(std::int64_t(59900000) * i / (PointCount - 1));
        const double w = 2 * 3.141592653589793 * f;
        const std::complex<double> series(30.0, w * 1e-6 - 1 / (w * 100e-12));
        const std::complex<double> z = 1.0 / (1.0 / series + std::complex<double>(0.0, w * 20e-12));
        a[std::size_t(i)] = {f, CMake(float(z.real()), float(z.imag())), 0.0f};
    }
    return a;
}

// Every figure of a 100000-point reflection sweep (no fitted circuit).
void BM_AnalyseOnePort(benchmark::State& AState)
{
    const TScanArray z = AntennaSweep();
    for (auto _ : AState) {
        TOnePortAnalysis a = AnalyseOnePort(z, nullptr);
        benchmark::DoNotOptimize(a);
    }
    AState.counters["points"] = PointCount;
}
BENCHMARK(BM_AnalyseOnePort)->Unit(benchmark::kMillisecond);

// What a marker panel asks per marker: four curves read at one frequency of that sweep.
void BM_MarkerReadings(benchmark::State& AState)
{
    TVnaResults res;
    res.CorrectedData = AntennaSweep();
    res.ComputeReflectionCurves();
    const TVnaParams params{vpImpedMag, vpImpedArg, vpSwr, vpRetLoss};
    for (auto _ : AState) {
        auto r = MarkerReadings(res, params, 14.2e6);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_MarkerReadings)->Unit(benchmark::kMicrosecond);

}  // namespace
