#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>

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

// A series RLC of Q 3.54 (20 Ω, 1 µH, 200 pF) over 1 to 60 MHz with the board's noise, 1e-4 in Γ,
// from a fixed seed.
TScanArray NoisySeriesRlc(int APoints)
{
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 1e-4 / std::sqrt(2.0));
    TScanArray a(static_cast<std::size_t>(APoints));
    for (int i = 0; i < APoints; ++i) {
        const std::int32_t f = 1000000 + static_cast<std::int32_t>(std::int64_t(59000000) * i / (APoints - 1));
        const double w = 2 * 3.141592653589793 * f;
        const std::complex<double> z(20.0, w * 1e-6 - 1 / (w * 200e-12));
        const std::complex<double> g = (z - 50.0) / (z + 50.0) + std::complex<double>(noise(rng), noise(rng));
        const std::complex<double> zn = 50.0 * (1.0 + g) / (1.0 - g);
        a[std::size_t(i)] = {f, CMake(float(zn.real()), float(zn.imag())), 0.0f};
    }
    return a;
}

// Every figure of a dense noisy sweep, where the slope at the resonance is smoothed over the
// width the noise needs and the band edges are found through the noise; prints Q and the number
// of SWR <= 3 bands (Q is 3.54, one band).
void BM_AnalyseOnePortNoisy(benchmark::State& AState)
{
    const int points = int(AState.range(0));
    const TScanArray z = NoisySeriesRlc(points);
    TOnePortAnalysis a;
    for (auto _ : AState) {
        a = AnalyseOnePort(z, nullptr);
        benchmark::DoNotOptimize(a);
    }
    AState.counters["points"] = points;
    AState.counters["Q"] = a.Resonances.empty() ? 0.0 : a.Resonances[0].QSlope.Value;
    AState.counters["bands"] = double(a.Minima.size());
}
BENCHMARK(BM_AnalyseOnePortNoisy)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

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
