#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <random>
#include <string>

#include "touchstone/TouchStone.h"

namespace {

using namespace orvalis;

// Reading a 100000-point one-port file from disk into impedances.
void BM_TouchstoneRead(benchmark::State& state)
{
    constexpr int PointCount = 100000;
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> mag(0.0f, 0.95f);
    std::uniform_real_distribution<float> ang(-3.1f, 3.1f);
    TScanArray s11(PointCount);
    for (int i = 0; i < PointCount; ++i)
        s11[i] = TScanPoint{100000 + i * 600, CPolar(mag(gen), ang(gen)), 0.0f};
    const std::string name =
        (std::filesystem::temp_directory_path() / ("orvalis-bench-" + std::to_string(::getpid()) + ".s1p")).string();
    WriteTouchstoneFile(name, s11, {});
    const auto bytes = static_cast<double>(std::filesystem::file_size(name));
    TScanArray refl, trans;
    for (auto _ : state) {
        ReadTouchstoneFile(name, refl, trans);
        benchmark::DoNotOptimize(refl.data());
    }
    std::filesystem::remove(name);
    state.counters["MB_per_s"] =
        benchmark::Counter(bytes * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TouchstoneRead)->Unit(benchmark::kMillisecond);

}  // namespace
