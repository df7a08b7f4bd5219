// Speed and memory of the circuit fit: one Fit of a passive test circuit per iteration.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "fitting/RlcFit.h"

namespace {

using orvalis::TComplex;
using orvalis::TScanArray;

// A series R-L in front of three RLC tanks resonating at about 8, 22 and 45 MHz,
// sampled evenly from 100 kHz to 60 MHz.
TScanArray TestCircuit(int ASamples)
{
    struct Tank {
        double C, G, L, R;
    };
    const Tank tanks[] = {{200e-12, 1e-3, 2e-6, 2.0}, {100e-12, 0.5e-3, 0.5e-6, 1.0}, {47e-12, 2e-3, 0.27e-6, 0.5}};
    TScanArray data(static_cast<std::size_t>(ASamples));
    for (int i = 0; i < ASamples; ++i) {
        const int f = int(std::lround(100e3 + double(i) * (60e6 - 100e3) / (ASamples - 1)));
        const std::complex<double> s(0.0, 2.0 * std::numbers::pi * f);
        std::complex<double> z = 5.0 + s * 20e-9;
        for (const Tank& t : tanks)
            z += 1.0 / (t.G + s * t.C + 1.0 / (t.R + s * t.L));
        data[std::size_t(i)].Freq = f;
        data[std::size_t(i)].Value = TComplex(float(z.real()), float(z.imag()));
    }
    return data;
}

// Processor time of the whole process (all threads): on a busy machine it tells the fit's own
// cost where the wall-clock figure also counts the time other programs had the processor.
double ProcessSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

double PeakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_Fit(benchmark::State& state)
{
    const TScanArray data = TestCircuit(int(state.range(0)));
    orvalis::TRlcFitter fitter;
    fitter.Complexity = int(state.range(1));
    double seconds = 0.0, cpuSeconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ProcessSeconds();
        fitter.Fit(data);
        cpuSeconds += ProcessSeconds() - c0;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(fitter.FittedZ.data());
    }
    if (fitter.FittedZ.empty())
        state.SkipWithError("the fit failed");
    state.counters["ms"] = 1000.0 * seconds / double(state.iterations());
    state.counters["cpu_ms"] = 1000.0 * cpuSeconds / double(state.iterations());
    state.counters["peak_MB"] = PeakMegabytes();
    state.counters["tanks"] = double(fitter.Tanks.size());
    state.counters["rms_ohm"] = fitter.Ft.Rms;
}

// The (100000, 30) case runs last, so the process peak it reports is its own.
BENCHMARK(BM_Fit)->Args({600, 2})->Args({600, 10})->Args({600, 30})->Args({100000, 30})->Unit(benchmark::kMillisecond);

}  // namespace
