#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "touchstone/TouchStone.h"

namespace {

using namespace orvalis;

constexpr int PointCount = 100000;  // the largest sweep

std::string TempName(const char* ASuffix)
{
    return (std::filesystem::temp_directory_path() / ("orvalis-bench-" + std::to_string(::getpid()) + ASuffix))
        .string();
}

std::string WriteSweepFile()
{
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> mag(0.0f, 0.95f);
    std::uniform_real_distribution<float> ang(-3.1f, 3.1f);
    TScanArray s11(PointCount);
    for (int i = 0; i < PointCount; ++i)
        s11[i] = TScanPoint{100000 + i * 600, CPolar(mag(gen), ang(gen)), 0.0f};
    const std::string name = TempName(".s1p");
    WriteTouchstoneFile(name, s11, {});
    return name;
}

// A line "<AKey>: <n> kB" of /proc/self/status, in kB.
long StatusKb(const char* AKey)
{
    long kb = -1;
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string key = std::string(AKey) + ":";
    while (std::getline(f, line))
        if (line.compare(0, key.size(), key) == 0)
            kb = std::atol(line.c_str() + key.size());
    return kb;
}

// How far one read raises the peak resident memory above what the process held before it, in
// MB. Measured in a child process whose free heap has gone back and whose high-water mark
// starts again at its size, so neither the parent's earlier work nor its peak hides the read.
double PeakGrowthMb(const std::string& AFileName)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1.0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::malloc_trim(0);
        long growth = -1;
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            const bool reset = std::fputs("5", f) >= 0;
            if (std::fclose(f) == 0 && reset) {
                const long before = StatusKb("VmRSS");
                TScanArray refl, trans;
                try {
                    ReadTouchstoneFile(AFileName, refl, trans);
                } catch (...) {
                }
                growth = StatusKb("VmHWM") - before;
            }
        }
        (void)!::write(fds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(fds[1]);
    long growth = -1;
    if (::read(fds[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth))
        growth = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return growth < 0 ? -1.0 : static_cast<double>(growth) / 1024.0;
}

// Reading a 100000-point one-port file from disk into impedances; PeakMB is what the read adds
// to the process's peak memory.
void BM_TouchstoneRead(benchmark::State& state)
{
    const std::string name = WriteSweepFile();
    const auto bytes = static_cast<double>(std::filesystem::file_size(name));
    TScanArray refl, trans;
    for (auto _ : state) {
        ReadTouchstoneFile(name, refl, trans);
        benchmark::DoNotOptimize(refl.data());
    }
    state.counters["MB_per_s"] =
        benchmark::Counter(bytes * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["FileMB"] = bytes / 1e6;
    state.counters["PeakMB"] = PeakGrowthMb(name);
    std::filesystem::remove(name);
}
BENCHMARK(BM_TouchstoneRead)->Unit(benchmark::kMillisecond);

// Refusing a file that is one 32 MB line: the memory it takes must not grow with the line.
void BM_TouchstoneRefuseLongLine(benchmark::State& state)
{
    const std::string name = TempName("-long.s1p");
    {
        std::ofstream f(name, std::ios::binary);
        f << "# GHz S MA R 50";
        const std::string chunk(1 << 20, ' ');
        for (int i = 0; i < 32; ++i)
            f << chunk;
        f << "\n";
    }
    TScanArray refl, trans;
    for (auto _ : state) {
        try {
            ReadTouchstoneFile(name, refl, trans);
        } catch (const std::exception&) {
        }
    }
    state.counters["PeakMB"] = PeakGrowthMb(name);
    std::filesystem::remove(name);
}
BENCHMARK(BM_TouchstoneRefuseLongLine)->Unit(benchmark::kMillisecond);

}  // namespace
