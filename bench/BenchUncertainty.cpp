// The extra cost of the element uncertainties over the fit alone: one Fit, then as the results
// take it the settling of the drawn circuit (SettleCircuit) and the uncertainties of what it
// leaves, per iteration. extra_pct is the whole of the second part against the fit, settle_pct
// the settling's share of it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <time.h>

#include "fitting/RlcFit.h"
#include "fitting/Uncertainty.h"

namespace {

using orvalis::TComplex;
using orvalis::TScanArray;

// A series R-L in front of three RLC tanks resonating at about 8, 22 and 45 MHz, sampled
// evenly from 100 kHz to 60 MHz, with noise of 0.1 % of |Z|.
TScanArray NoisyCircuit(int ASamples)
{
    struct Tank {
        double C, G, L, R;
    };
    const Tank tanks[] = {{200e-12, 1e-3, 2e-6, 2.0}, {100e-12, 0.5e-3, 0.5e-6, 1.0}, {47e-12, 2e-3, 0.27e-6, 0.5}};
    std::mt19937 gen(3);
    std::normal_distribution<double> nd(0.0, 1e-3);
    TScanArray data(static_cast<std::size_t>(ASamples));
    for (int i = 0; i < ASamples; ++i) {
        const int f = int(std::lround(100e3 + double(i) * (60e6 - 100e3) / (ASamples - 1)));
        const std::complex<double> s(0.0, 2.0 * std::numbers::pi * f);
        std::complex<double> z = 5.0 + s * 20e-9;
        for (const Tank& t : tanks)
            z += 1.0 / (t.G + s * t.C + 1.0 / (t.R + s * t.L));
        z += std::abs(z) * std::complex<double>(nd(gen), nd(gen));
        data[std::size_t(i)].Freq = f;
        data[std::size_t(i)].Value = TComplex(float(z.real()), float(z.imag()));
    }
    return data;
}

// Processor time of the whole process: the fit runs on all cores, the uncertainties on one.
double ProcessSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

void BM_FitUncertainty(benchmark::State& state)
{
    const TScanArray data = NoisyCircuit(int(state.range(0)));
    orvalis::TRlcFitter fitter;
    fitter.Complexity = int(state.range(1));
    double fitSeconds = 0.0, uncertaintySeconds = 0.0, fitCpu = 0.0, uncertaintyCpu = 0.0, settleSeconds = 0.0;
    orvalis::TCircuitUncertainty u;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ProcessSeconds();
        fitter.Fit(data);
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = ProcessSeconds();
        orvalis::TCircuitUncertainty settled;
        orvalis::SettleCircuit(fitter, {}, &settled);
        const auto ts = std::chrono::steady_clock::now();
        u = settled.Empty() ? orvalis::EstimateUncertainty(fitter) : std::move(settled);
        const auto t2 = std::chrono::steady_clock::now();
        settleSeconds += std::chrono::duration<double>(ts - t1).count();
        fitCpu += c1 - c0;
        uncertaintyCpu += ProcessSeconds() - c1;
        fitSeconds += std::chrono::duration<double>(t1 - t0).count();
        uncertaintySeconds += std::chrono::duration<double>(t2 - t1).count();
        benchmark::DoNotOptimize(u.Tanks.data());
    }
    if (fitter.FittedZ.empty() || u.Empty())
        state.SkipWithError("the fit or its uncertainties failed");
    const double n = double(state.iterations());
    state.counters["fit_ms"] = 1000.0 * fitSeconds / n;
    state.counters["uncertainty_ms"] = 1000.0 * uncertaintySeconds / n;
    state.counters["extra_pct"] = 100.0 * uncertaintySeconds / fitSeconds;
    state.counters["extra_cpu_pct"] = 100.0 * uncertaintyCpu / fitCpu;
    state.counters["settle_pct"] = 100.0 * settleSeconds / fitSeconds;
    state.counters["elements"] = double(u.Parameters);
}

BENCHMARK(BM_FitUncertainty)
    ->Args({600, 6})
    ->Args({600, 30})
    ->Args({100000, 6})
    ->Args({100000, 30})
    ->Unit(benchmark::kMillisecond);

}  // namespace
