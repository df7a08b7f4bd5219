/*
 * Times de-embedding a 100000-point reflection sweep through a 201-point fixture, and checking
 * 100000 points of one curve against a 20-segment limit mask. FreqOf spaces both the fixture and
 * the sweep over the same band, so every sweep point lies inside the fixture's range.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

#include "analysis/Deembed.h"
#include "analysis/Limits.h"

namespace {

using namespace orvalis;

constexpr int PointCount = 100000;

std::int32_t FreqOf(int AIndex, int ACount)
{
    // The product needs 64 bits, since 60900000 × 99999 overflows int32. Index 0 gives 100 kHz and
    // the last index gives 61 MHz. ACount must be at least 2.
    return 100000 + static_cast<std::int32_t>(std::int64_t(60900000) * AIndex / (ACount - 1));
}

// A 100000-point reflection sweep de-embedded through a fixture measured on 201 points: the
// interpolation of the fixture's four parameters dominates.
void BM_DeembedSweep(benchmark::State& AState)
{
    TTwoPortData fixture;
    for (int i = 0; i < 201; ++i) {
        const std::int32_t f = FreqOf(i, 201);
        // Magnitude 0.7 with a phase falling as a 2 ns delay. At 61 MHz that is about -44°. S12 is
        // set equal to S21.
        const std::complex<double> t = std::polar(0.7, -2 * std::numbers::pi * f * 2e-9);
        const TComplex s21(float(t.real()), float(t.imag()));
        fixture.S11.push_back({f, TComplex(0.05f, 0.01f), 0.0f});
        fixture.S21.push_back({f, s21, 0.0f});
        fixture.S12.push_back({f, s21, 0.0f});
        fixture.S22.push_back({f, TComplex(-0.03f, 0.02f), 0.0f});
    }
    const TTwoPortInterp net(fixture, "fixture.s2p");
    TScanArray m(static_cast<std::size_t>(PointCount));
    for (int i = 0; i < PointCount; ++i)
        m[std::size_t(i)] = {FreqOf(i, PointCount), TComplex(0.3f, -0.2f), 0.0f};
    for (auto _ : AState) {
        TScanArray g = DeembedReflection(m, net);
        benchmark::DoNotOptimize(g);
    }
    AState.counters["points"] = PointCount;
}
BENCHMARK(BM_DeembedSweep)->Unit(benchmark::kMillisecond);

// 100000 points of one curve against a mask of 20 segments.
void BM_LimitCheck(benchmark::State& AState)
{
    TLimits limits;
    for (int s = 0; s < 20; ++s)
        limits.Segments.push_back({"S" + std::to_string(s), vpRetLoss, s % 2 ? TLimitKind::lkUpper : TLimitKind::lkLower,
                                   3e6 * s, 3e6 * (s + 1), s % 2 ? 40.0 : 0.0, s % 2 ? 30.0 : 1.0});
    for (auto _ : AState) {
        // The checker is built inside the loop, so each iteration starts from an empty result and
        // includes the construction.
        TLimitChecker check(limits);
        for (int i = 0; i < PointCount; ++i)
            check.AddPoint(vpRetLoss, FreqOf(i, PointCount), 10.0);
        benchmark::DoNotOptimize(check.Result().Checked);
    }
    AState.counters["points"] = PointCount;
}
BENCHMARK(BM_LimitCheck)->Unit(benchmark::kMillisecond);

}  // namespace
