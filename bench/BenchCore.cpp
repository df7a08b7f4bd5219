/*
 * Compares orvalis::CDiv with std::complex<float> division on the same 4096 random pairs. CDiv is
 * timed inside the benchmark loop. The standard division is timed afterwards over the same number
 * of rounds, so both figures cover equal work.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <complex>
#include <random>
#include <vector>

#include "core/ComplMath.h"

namespace {

using orvalis::TComplex;

struct DivInputs {
    std::vector<TComplex> A, B;
    DivInputs()
    {
        // A fixed seed gives the same pairs on every run.
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> d(-100.0f, 100.0f);
        for (int i = 0; i < 4096; ++i) {
            A.emplace_back(d(gen), d(gen));
            B.emplace_back(d(gen) + 0.5f, d(gen));
        }
    }
};

double TimeStd(const DivInputs& in, int rounds)
{
    // The copy into std::complex is made before the clock starts, so only the divisions are timed.
    std::vector<std::complex<float>> a, b;
    for (size_t i = 0; i < in.A.size(); ++i) {
        a.emplace_back(in.A[i].Re, in.A[i].Im);
        b.emplace_back(in.B[i].Re, in.B[i].Im);
    }
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < a.size(); ++i)
            benchmark::DoNotOptimize(a[i] / b[i]);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Checked Smith division against std::complex<float>; ratio_to_std near 1 or below is the goal.
void BM_ComplexDivide(benchmark::State& state)
{
    const DivInputs in;
    double ours = 0;
    long rounds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < in.A.size(); ++i)
            benchmark::DoNotOptimize(orvalis::CDiv(in.A[i], in.B[i]));
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++rounds;
    }
    // ratio_to_std is below 1 when CDiv is faster, and it is 0 if the standard timing reads zero.
    const double theirs = TimeStd(in, static_cast<int>(rounds));
    state.counters["ratio_to_std"] = theirs > 0 ? ours / theirs : 0;
    // For example, 100 rounds taking 409.6 µs give 409.6e-6 × 1e9 / (100 × 4096) = 1 ns per
    // division.
    state.counters["ns_per_div"] = ours * 1e9 / (double(rounds) * in.A.size());
    state.SetItemsProcessed(rounds * static_cast<long>(in.A.size()));
}
BENCHMARK(BM_ComplexDivide);

}  // namespace
