/*
 * Times two things: loading a calibration of three 100000-point standards from a file, and
 * correcting a 100000-point reflection sweep with it. The data come from fixed seeds, so every run
 * sees the same values. The open, short and load standards are centred at 0.9, -0.9 and 0, each
 * with ±0.05 noise in both parts.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <random>
#include <string>

#include "calibration/Calibr.h"
#include "core/TextFile.h"

namespace {

using namespace orvalis;

constexpr int PointCount = 100000;

TScanArray RandomSweep(std::mt19937& AGen, float ACentre)
{
    std::uniform_real_distribution<float> d(-0.05f, 0.05f);
    TScanArray a(PointCount);
    for (int i = 0; i < PointCount; ++i)
        a[i] = TScanPoint{100000 + i * 600, TComplex(ACentre + d(AGen), d(AGen)), 1e-9f};
    return a;
}

TCalibrationData FullCalibration()
{
    // One generator is drawn through in the order open, short, load, so the three standards get
    // different noise.
    std::mt19937 gen(3);
    TCalibrationData c;
    c.SetParams(100000, 60099400, PointCount, false);  // the points' 600 Hz step
    c.DataO = RandomSweep(gen, 0.9f);
    c.DataS = RandomSweep(gen, -0.9f);
    c.DataL = RandomSweep(gen, 0.0f);
    return c;
}

// Loading a calibration with three 100000-point standards from disk.
void BM_CalibrationLoad(benchmark::State& state)
{
    // The process id in the name keeps runs made at the same time from sharing one file.
    const std::string name =
        (std::filesystem::temp_directory_path() / ("orvalis-bench-cal-" + std::to_string(::getpid()) + ".ini"))
            .string();
    FullCalibration().SaveToFile(name);
    const auto bytes = static_cast<double>(std::filesystem::file_size(name));
    TCalibrationData c;
    for (auto _ : state) {
        c.LoadFromFile(name);
        benchmark::DoNotOptimize(c.DataL.data());
    }
    std::filesystem::remove(name);
    // The file size is read once. The rate is bytes × iterations / 1e6 over the elapsed time, so
    // it gives megabytes per second.
    state.counters["MB_per_s"] =
        benchmark::Counter(bytes * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalibrationLoad)->Unit(benchmark::kMillisecond);

// Reflection correction of a 100000-point sweep.
void BM_CorrectReflection(benchmark::State& state)
{
    const TCalibrationData c = FullCalibration();
    // The measured sweep uses its own seed and a centre of 0.3, away from all three standards.
    std::mt19937 gen(5);
    const TScanArray m = RandomSweep(gen, 0.3f);
    for (auto _ : state) {
        TScanArray z = c.CorrectReflectionData(m);
        benchmark::DoNotOptimize(z.data());
    }
    // Inverting the rate of iterations × points × 1e-9 gives nanoseconds per point. At 1 ms per
    // iteration, the rate is 1e-4 / 1e-3 = 0.1, which inverts to 10 ns.
    state.counters["ns_per_point"] = benchmark::Counter(static_cast<double>(state.iterations()) * PointCount * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CorrectReflection)->Unit(benchmark::kMillisecond);

}  // namespace
