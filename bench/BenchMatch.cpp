#include <benchmark/benchmark.h>

#include <complex>
#include <cstdint>

#include "analysis/Match.h"
#include "analysis/MatchBand.h"
#include "core/ComplMath.h"

namespace {

using namespace orvalis;

constexpr int MatchPointCount = 100000;

// A short vertical's feed: 12 Ω + 2 µH + 200 pF in series over 100 kHz to 61 MHz, so all four
// L-sections exist away from its resonance.
TScanArray ShortVertical()
{
    TScanArray a(static_cast<std::size_t>(MatchPointCount));
    for (int i = 0; i < MatchPointCount; ++i) {
        const std::int32_t f =
            100000 + static_cast<std::int32_t>(std::int64_t(60900000) * i / (MatchPointCount - 1));
        const double w = 2 * 3.141592653589793 * f;
        a[std::size_t(i)] = {f, CMake(12.0f, float(w * 2e-6 - 1 / (w * 200e-12))), 0.0f};
    }
    return a;
}

// The four L-sections at 7 MHz and each one's matched response, loss and bandwidths over the
// whole sweep with parts of finite Q.
void BM_Match(benchmark::State& AState)
{
    const TScanArray z = ShortVertical();
    const double f = 7e6, w = 2 * 3.141592653589793 * f;
    const std::complex<double> load(12.0, w * 2e-6 - 1 / (w * 200e-12));
    for (auto _ : AState) {
        const TLMatch m = MatchL(load, f);
        for (const TMatchSolution& s : m.Solutions) {
            TMatchedResponse r = MatchedResponse(z, s, DesignParts(s), f, {});
            benchmark::DoNotOptimize(r);
        }
        AState.counters["networks"] = double(m.Solutions.size());
    }
    AState.counters["points"] = MatchPointCount;
}
BENCHMARK(BM_Match)->Unit(benchmark::kMillisecond);

// The band case: the pi and the T network optimised for the worst return loss over 6.5 to
// 7.5 MHz (1640 of the points), each with the matched response of its best network over the
// whole sweep. Target: 200 ms for both.
void BM_MatchBand(benchmark::State& AState)
{
    const TScanArray z = ShortVertical();
    const double f = 7e6, w = 2 * 3.141592653589793 * f;
    const std::complex<double> load(12.0, w * 2e-6 - 1 / (w * 200e-12));
    for (auto _ : AState) {
        for (TMatchTopology t : {TMatchTopology::Pi, TMatchTopology::T}) {
            const TBandMatch m = MatchOverBand(z, load, f, 6.5e6, 7.5e6, t);
            TMatchedResponse r = NetworkResponse(z, t, m.Networks.front().Parts, f, {});
            benchmark::DoNotOptimize(r);
            AState.counters[t == TMatchTopology::Pi ? "pi_db" : "t_db"] = m.Networks.front().WorstReturnLossDb;
            AState.counters["l_db"] = m.BestL.WorstReturnLossDb;
        }
    }
    AState.counters["points"] = MatchPointCount;
}
BENCHMARK(BM_MatchBand)->Unit(benchmark::kMillisecond);

}  // namespace
