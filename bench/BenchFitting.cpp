// Speed and memory of the circuit fit: one Fit of a passive test circuit per iteration.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "fitting/QRAccumulate.h"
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

// The device table of the fit fidelity figures: everyday parts as one-ports, each an exact
// impedance function.
struct TFidelityDevice {
    double R = 0, L = 0, C = 0;  // the parts, 0 where absent
    enum { dResistor, dCapacitor, dInductor, dSeries, dParallelTank, dRl, dRc, dCrystal, dAntenna, dChoke } Kind;
};

std::complex<double> FidelityZ(const TFidelityDevice& ADevice, double AFreq)
{
    const std::complex<double> s(0.0, 2.0 * std::numbers::pi * AFreq);
    const double r = ADevice.R, l = ADevice.L, c = ADevice.C;
    switch (ADevice.Kind) {
        case TFidelityDevice::dResistor:
            return r;
        case TFidelityDevice::dCapacitor:
            return 1.0 / (s * c);
        case TFidelityDevice::dInductor:
            return s * l;
        case TFidelityDevice::dSeries:
            return r + s * l + 1.0 / (s * c);
        case TFidelityDevice::dParallelTank:
        case TFidelityDevice::dChoke:
            return 1.0 / (s * c + 1.0 / (r + s * l));
        case TFidelityDevice::dRl:
            return r + s * l;
        case TFidelityDevice::dRc:
            return 1.0 / (1.0 / r + s * c);
        case TFidelityDevice::dCrystal:  // 5 ohm, 10 uH, 25 pF with 50 pF across
            return 1.0 / (s * 50e-12 + 1.0 / (5.0 + s * 10e-6 + 1.0 / (s * 25e-12)));
        case TFidelityDevice::dAntenna:  // 20 ohm, 1 uH, 30 pF with 10 pF across
            return 1.0 / (s * 10e-12 + 1.0 / (20.0 + s * 1e-6 + 1.0 / (s * 30e-12)));
    }
    return 0.0;
}

std::vector<TFidelityDevice> FidelityTable()
{
    using D = TFidelityDevice;
    std::vector<D> t;
    for (const double r : {1.0, 50.0, 1e3, 10e3})
        t.push_back({r, 0, 0, D::dResistor});
    for (const double c : {2.2e-12, 10e-12, 100e-12, 1e-9, 10e-9})
        t.push_back({0, 0, c, D::dCapacitor});
    for (const double l : {22e-9, 1e-6, 33e-6, 330e-6, 1e-3})
        t.push_back({0, l, 0, D::dInductor});
    t.push_back({10.0, 2.2e-6, 47e-12, D::dSeries});
    t.push_back({2.0, 1e-6, 220e-12, D::dParallelTank});
    t.push_back({50.0, 1e-6, 0, D::dRl});
    t.push_back({1e3, 0, 100e-12, D::dRc});
    t.push_back({0, 0, 0, D::dCrystal});
    t.push_back({0, 0, 0, D::dAntenna});
    t.push_back({5.0, 1e-3, 3e-12, D::dChoke});
    return t;
}

// Fits every device of the table, noise-free and with 0.1 % noise (fixed seed), at the
// default order (range 0 = 2) or with the order chosen automatically (range 0 = 0). A device
// counts as recovered when its drawn circuit is within 2 % relative RMS of the truth over 2 to
// 58 MHz.
void BM_FitFidelity(benchmark::State& state)
{
    const int order = int(state.range(0));
    struct TCase {
        TScanArray Data;
        std::vector<std::complex<double>> Truth;
    };
    std::vector<TCase> cases;
    std::mt19937 gen(11);
    std::normal_distribution<double> nd(0.0, 1.0);
    for (const TFidelityDevice& d : FidelityTable()) {
        for (const double noise : {0.0, 1e-3}) {
            TCase c;
            c.Data.resize(600);
            for (int i = 0; i < 600; ++i) {
                const int f = int(std::lround(100e3 + i * (60e6 - 100e3) / 599.0));
                const std::complex<double> z = FidelityZ(d, f);
                c.Truth.push_back(z);
                const std::complex<double> zn = z + std::abs(z) * noise * std::complex<double>(nd(gen), nd(gen));
                c.Data[std::size_t(i)].Freq = f;
                c.Data[std::size_t(i)].Value = TComplex(float(zn.real()), float(zn.imag()));
            }
            cases.push_back(std::move(c));
        }
    }
    double seconds = 0.0;
    int fits = 0, recovered = 0, orders = 0;
    for (auto _ : state) {
        recovered = 0;
        orders = 0;
        for (const TCase& c : cases) {
            orvalis::TRlcFitter fitter;
            const auto t0 = std::chrono::steady_clock::now();
            if (order > 0) {
                fitter.Complexity = order;
                fitter.Fit(c.Data);
            } else {
                fitter.FitBestOrder(c.Data);
            }
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ++fits;
            orders += fitter.Complexity;
            if (fitter.FittedZ.size() != c.Data.size())
                continue;
            double e2 = 0.0, z2 = 0.0;
            for (std::size_t i = 0; i < c.Data.size(); ++i) {
                if (c.Data[i].Freq < 2000000 || c.Data[i].Freq > 58000000)
                    continue;
                const std::complex<double> got(fitter.FittedZ[i].Value.Re, fitter.FittedZ[i].Value.Im);
                e2 += std::norm(got - c.Truth[i]);
                z2 += std::norm(c.Truth[i]);
            }
            if (std::sqrt(e2 / z2) < 0.02)
                ++recovered;
        }
    }
    state.counters["recovered_fraction"] = double(recovered) / double(cases.size());
    state.counters["ms_per_fit"] = 1000.0 * seconds / double(std::max(fits, 1));
    state.counters["mean_order"] = double(orders) / double(cases.size());
}
BENCHMARK(BM_FitFidelity)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);

// The triangular factor of a system as large as the 100000-point, 30-pole fit's (200 000 rows
// of 65 columns) on one core: 0 by orthogonal steps in Single, 1 from the Gram sums.
void BM_TriangularFactor(benchmark::State& state)
{
    const auto method = state.range(0) == 0 ? orvalis::TRowReduction::rrHouseholder : orvalis::TRowReduction::rrGram;
    constexpr std::int32_t Cols = 65, Rows = 200000;
    const std::int32_t block = method == orvalis::TRowReduction::rrGram ? 128 : 2048;
    std::mt19937 gen(1);
    std::normal_distribution<float> normal;
    std::vector<float> values(std::size_t(block) * Cols);
    for (float& v : values)
        v = normal(gen);
    for (auto _ : state) {
        orvalis::TQRAccumulator qr(Cols, block, method);
        for (std::int32_t r0 = 0; r0 < Rows; r0 += block) {
            for (std::int32_t r = 0; r < block; ++r)
                for (std::int32_t j = 0; j < Cols; ++j)
                    qr.At(r, j) = values[std::size_t(r) * Cols + std::size_t(j)];
            qr.AddRows(block);
        }
        benchmark::DoNotOptimize(qr.R());
    }
}
BENCHMARK(BM_TriangularFactor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A file of 10 000 points from a bench instrument against the board's band: the test circuit
// with its L and C divided by AScale (so its resonances move up by that factor), sampled evenly
// from AFrom to ATo Hz. Range 0: 0 the board's band (100 kHz to 60 MHz), 1 from 1 MHz to 10 GHz
// (resonances at about 1.3, 3.7 and 7.5 GHz), 2 from 75 to 110 GHz (about 15, 40 and 85 GHz:
// the band holds the top one); range 1 the order.
void BM_FitGigahertz(benchmark::State& state)
{
    struct TBand {
        double From, To, Scale;
    };
    const TBand bands[] = {{100e3, 60e6, 1.0}, {1e6, 10e9, 10e9 / 60e6}, {75e9, 110e9, 110e9 / 60e6}};
    const TBand band = bands[state.range(0)];
    struct Tank {
        double C, G, L, R;
    };
    const Tank tanks[] = {{200e-12, 1e-3, 2e-6, 2.0}, {100e-12, 0.5e-3, 0.5e-6, 1.0}, {47e-12, 2e-3, 0.27e-6, 0.5}};
    constexpr int Samples = 10000;
    TScanArray data(Samples);
    for (int i = 0; i < Samples; ++i) {
        const std::int64_t f = std::llround(band.From + double(i) * (band.To - band.From) / (Samples - 1));
        const std::complex<double> s(0.0, 2.0 * std::numbers::pi * double(f));
        std::complex<double> z = 5.0 + s * 20e-9 / band.Scale;
        for (const Tank& t : tanks)
            z += 1.0 / (t.G + s * t.C / band.Scale + 1.0 / (t.R + s * t.L / band.Scale));
        data[std::size_t(i)].Freq = f;
        data[std::size_t(i)].Value = TComplex(float(z.real()), float(z.imag()));
    }
    orvalis::TRlcFitter fitter;
    fitter.Complexity = int(state.range(1));
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        fitter.Fit(data);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(fitter.FittedZ.data());
    }
    if (fitter.FittedZ.empty())
        state.SkipWithError("the fit failed");
    state.counters["ms"] = 1000.0 * seconds / double(state.iterations());
    state.counters["tanks"] = double(fitter.Tanks.size());
    state.counters["rms_ohm"] = fitter.Ft.Rms;
}
BENCHMARK(BM_FitGigahertz)
    ->Args({0, 7})
    ->Args({1, 7})
    ->Args({2, 7})
    ->Args({1, 12})
    ->Unit(benchmark::kMillisecond);

// The (100000, 30) case runs last, so the process peak it reports is its own.
BENCHMARK(BM_Fit)->Args({600, 2})->Args({600, 10})->Args({600, 30})->Args({100000, 30})->Unit(benchmark::kMillisecond);

}  // namespace
