#include "analysis/Gate.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>

#include "core/Arith.h"
#include "core/ComplMath.h"

namespace orvalis {

namespace {

using TCmplx = std::complex<double>;
constexpr double Pi = std::numbers::pi;

// Steps of a linear plan differ by the rounding of the frequencies to whole hertz, those of a
// file by the digits it was written with; a logarithmic plan's grow by far more.
constexpr double StepTolerance = 0.01;

// The smooth step of an edge, 0 at -1 .. 1 at 1: the running integral of a Kaiser window,
// tabulated once (it is a constant of the program).
constexpr int EdgeTableSize = 2048;

std::array<double, EdgeTableSize + 1> MakeEdgeTable()
{
    std::array<double, EdgeTableSize + 1> t{};
    auto kaiser = [](double AX) {
        return std::cyl_bessel_i(0.0, GateKaiserBeta * std::sqrt(std::max(0.0, 1.0 - AX * AX)));
    };
    double prev = kaiser(-1.0);
    t[0] = 0.0;
    for (int i = 1; i <= EdgeTableSize; ++i) {
        const double x = -1.0 + 2.0 * double(i) / EdgeTableSize;
        const double k = kaiser(x);
        t[std::size_t(i)] = t[std::size_t(i - 1)] + (prev + k) / 2.0;
        prev = k;
    }
    const double total = t[EdgeTableSize];
    for (double& v : t)
        v /= total;
    return t;
}

double EdgeStep(double AX)
{
    static const std::array<double, EdgeTableSize + 1> table = MakeEdgeTable();
    if (!(AX > -1.0))
        return 0.0;
    if (AX >= 1.0)
        return 1.0;
    const double pos = (AX + 1.0) / 2.0 * EdgeTableSize;
    const std::size_t i = std::min(std::size_t(pos), std::size_t(EdgeTableSize - 1));
    const double frac = pos - double(i);
    return table[i] + (table[i + 1] - table[i]) * frac;
}

std::string Nanoseconds(double ASeconds)
{
    // '.' whatever the locale.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, ASeconds * 1e9, std::chars_format::general, 4);
    return std::string(buf, r.ptr) + " ns";
}

struct TFftwFree {
    void operator()(void* AP) const { fftw_free(AP); }
};
using TRealBuffer = std::unique_ptr<double[], TFftwFree>;
using TCmplxBuffer = std::unique_ptr<TCmplx[], TFftwFree>;

template <class T>
T* Alloc(std::size_t ACount)
{
    T* p = static_cast<T*>(fftw_malloc(sizeof(T) * ACount));
    if (!p)
        throw std::bad_alloc();
    std::fill(p, p + ACount, T{});
    return p;
}

struct TPlanFree {
    void operator()(fftw_plan APlan) const
    {
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        fftw_destroy_plan(APlan);
    }
};
using TPlan = std::unique_ptr<fftw_plan_s, TPlanFree>;

template <class TMake>
TPlan MakePlan(TMake&& AMake)
{
    fftw_plan p = nullptr;
    {
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        p = AMake();
    }
    if (!p)
        throw std::runtime_error("FFTW could not plan the gate's transforms");
    return TPlan(p);
}

// The gate's round trip on one harmonic spectrum: to time (ALength samples over the range), the
// gate's samples weighted into a buffer AFine times as long, and back to frequency on a grid
// AFine times finer than the harmonics. The plans and buffers serve both the measurement and the
// reference reflection at the gate's centre.
class TGateTransform {
public:
    TGateTransform(int AHarmonics, double AStep, const TGate& AGate)
        : FN(std::size_t(AHarmonics)), FStep(AStep), FGate(AGate)
    {
        FLength = FastFftSize(std::max(4 * FN, 2 * FN + 2));
        const double range = 1.0 / AStep;
        FDt = range / double(FLength);
        const double half = AGate.EdgeWidth() / 2.0;
        FFirst = std::int64_t(std::floor((AGate.Start - half) / FDt));
        const std::int64_t last = std::int64_t(std::ceil((AGate.Stop + half) / FDt));
        FCount = std::size_t(std::min<std::int64_t>(last - FFirst + 1, std::int64_t(FLength)));
        FFine = 1;
        FSpectrum.reset(Alloc<TCmplx>(FLength / 2 + 1));
        FTime.reset(Alloc<double>(FLength));
        FWeights.resize(FCount);
        for (std::size_t i = 0; i < FCount; ++i)
            FWeights[i] = FGate.Weight(double(FFirst + std::int64_t(i)) * FDt);
        FToTime = MakePlan([&] {
            return fftw_plan_dft_c2r_1d(int(FLength), reinterpret_cast<fftw_complex*>(FSpectrum.get()), FTime.get(),
                                        FFTW_ESTIMATE);
        });
    }

    void SetFine(std::size_t AFine)
    {
        FFine = AFine;
        const std::size_t n = FLength * FFine;
        FGated.reset(Alloc<double>(n));
        FBack.reset(Alloc<TCmplx>(n / 2 + 1));
        FToFreq = MakePlan([&] {
            return fftw_plan_dft_r2c_1d(int(n), FGated.get(), reinterpret_cast<fftw_complex*>(FBack.get()),
                                        FFTW_ESTIMATE);
        });
    }

    // AValues: harmonics 0..N. Leaves the gated spectrum, demodulated by the gate's centre (so
    // that it turns slowly and interpolates well), on the fine grid in Demodulated().
    void Run(const std::vector<TCmplx>& AValues)
    {
        for (std::size_t k = 0; k <= FLength / 2; ++k)
            FSpectrum[k] = k <= FN ? AValues[k] : TCmplx();
        fftw_execute(FToTime.get());
        const std::size_t n = FLength * FFine;
        std::fill(FGated.get(), FGated.get() + n, 0.0);
        const std::int64_t len = std::int64_t(FLength);
        for (std::size_t i = 0; i < FCount; ++i) {
            const std::int64_t j = ((FFirst + std::int64_t(i)) % len + len) % len;
            FGated[i] = FWeights[i] * FTime[std::size_t(j)];
        }
        fftw_execute(FToFreq.get());
        // Sample 0 of the gated buffer lies at FFirst * dt; the spectrum is then turned to the
        // gate's centre, and the transforms' factor FLength removed.
        const double shift = FGate.Centre() - double(FFirst) * FDt;
        const double fineStep = FStep / double(FFine);
        for (std::size_t k = 0; k <= n / 2; ++k) {
            const double turns = double(k) * fineStep * shift;
            const double angle = 2.0 * Pi * (turns - std::nearbyint(turns));
            FBack[k] *= std::polar(1.0 / double(FLength), angle);
        }
    }

    // The demodulated gated spectrum at AFreq (Hz, 0 .. N * step), four-point Lagrange
    // interpolation on the fine grid (exact on its points).
    TCmplx At(double AFreq) const
    {
        const double x = AFreq / (FStep / double(FFine));
        const std::int64_t top = std::int64_t(FLength * FFine / 2);
        const std::int64_t k = std::clamp<std::int64_t>(std::int64_t(std::floor(x)), 0, top - 2);
        const double t = x - double(k);
        auto value = [&](std::int64_t AIndex) {
            // A real response: the spectrum below 0 Hz is the conjugate of the one above.
            return AIndex < 0 ? std::conj(FBack[std::size_t(-AIndex)]) : FBack[std::size_t(AIndex)];
        };
        const double w0 = -t * (t - 1.0) * (t - 2.0) / 6.0;
        const double w1 = (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0;
        const double w2 = -(t + 1.0) * t * (t - 2.0) / 2.0;
        const double w3 = (t + 1.0) * t * (t - 1.0) / 6.0;
        return w0 * value(k - 1) + w1 * value(k) + w2 * value(k + 1) + w3 * value(k + 2);
    }

private:
    std::size_t FN;
    double FStep;
    TGate FGate;
    std::size_t FLength = 0;
    std::size_t FFine = 1;
    double FDt = 0.0;
    std::int64_t FFirst = 0;
    std::size_t FCount = 0;
    std::vector<double> FWeights;
    std::unique_ptr<TCmplx[], TFftwFree> FSpectrum;
    TRealBuffer FTime;
    TRealBuffer FGated;
    std::unique_ptr<TCmplx[], TFftwFree> FBack;
    TPlan FToTime;
    TPlan FToFreq;
};

void CheckSweep(const TScanArray& AData)
{
    if (AData.size() < std::size_t(MinGatePoints))
        throw std::invalid_argument("time gating needs at least " + std::to_string(MinGatePoints) +
                                    " sweep points, the sweep has " + std::to_string(AData.size()));
    double minStep = std::numeric_limits<double>::max(), maxStep = 0.0;
    for (std::size_t i = 1; i < AData.size(); ++i) {
        const double step = double(AData[i].Freq - AData[i - 1].Freq);
        minStep = std::min(minStep, step);
        maxStep = std::max(maxStep, step);
    }
    // Equal steps within the rounding to whole hertz.
    if (minStep > 0.0 && maxStep - minStep > std::max(2.0, StepTolerance * minStep))
        throw std::invalid_argument(
            "time gating needs evenly spaced frequencies (a linear plan); the steps of this "
            "sweep grow from " +
            std::to_string(std::int64_t(minStep)) + " Hz to " + std::to_string(std::int64_t(maxStep)) +
            " Hz, as a logarithmic plan's do");
}

void CheckGate(const TGate& AGate, double AStep, double AMaxFreq)
{
    if (!std::isfinite(AGate.Start) || !std::isfinite(AGate.Stop))
        throw std::invalid_argument("the gate's start and stop must be numbers");
    if (!(AGate.Stop > AGate.Start))
        throw std::invalid_argument("the gate's stop (" + Nanoseconds(AGate.Stop) + ") must lie after its start (" +
                                    Nanoseconds(AGate.Start) + ")");
    const double range = 1.0 / AStep;
    if (AGate.Start < GateEarliest(AStep) || AGate.Stop > GateLatest(AStep))
        throw std::invalid_argument("the gate from " + Nanoseconds(AGate.Start) + " to " + Nanoseconds(AGate.Stop) +
                                    " lies outside the sweep's time range, " + Nanoseconds(GateEarliest(AStep)) +
                                    " to " + Nanoseconds(GateLatest(AStep)));
    if (AGate.Span() + AGate.EdgeWidth() > range)
        throw std::invalid_argument("the gate from " + Nanoseconds(AGate.Start) + " to " + Nanoseconds(AGate.Stop) +
                                    " with its edges is longer than the sweep's time range, " + Nanoseconds(range));
    if (AGate.Span() < 1.0 / AMaxFreq)
        throw std::invalid_argument("the gate must be at least " + Nanoseconds(1.0 / AMaxFreq) +
                                    " wide (a reflection's own width at this sweep's highest frequency); it is " +
                                    Nanoseconds(AGate.Span()));
}

}  // namespace

double TGate::Weight(double ATime) const
{
    const double half = EdgeWidth() / 2.0;
    if (!(half > 0.0))
        return 0.0;
    if (ATime <= Centre())
        return EdgeStep((ATime - Start) / half);
    return 1.0 - EdgeStep((ATime - Stop) / half);
}

TGate TGate::FromTimes(double AStart, double AStop, TGateMode AMode)
{
    return TGate{AStart, AStop, AMode};
}

TGate TGate::FromDistances(double AStart, double AStop, double AVelocityFactor, TGateMode AMode)
{
    if (!(AVelocityFactor > 0.0 && AVelocityFactor <= 1.0))
        throw std::invalid_argument("the velocity factor must lie above 0 and at most 1");
    return TGate{TdrTime(AStart, AVelocityFactor), TdrTime(AStop, AVelocityFactor), AMode};
}

TGate TGate::FromCentreSpan(double ACentre, double ASpan, TGateMode AMode)
{
    return TGate{ACentre - ASpan / 2.0, ACentre + ASpan / 2.0, AMode};
}

double TdrTime(double ADistance, double AVelocityFactor)
{
    return CheckedDiv(2.0 * ADistance, AVelocityFactor * SpeedOfLight);
}

double GateEarliest(double AStep)
{
    return -0.5 / AStep;
}

double GateLatest(double AStep)
{
    return 1.0 / AStep;
}

TGatedReflection ApplyGate(const TScanArray& AReflection, const TGate& AGate)
{
    CheckSweep(AReflection);
    const TTdrGrid grid = TdrHarmonicGrid(AReflection);
    const double df = grid.HarmonicStep;
    const double fMax = df * grid.Harmonics;
    CheckGate(AGate, df, fMax);

    TGateTransform transform(grid.Harmonics, df, AGate);
    // A sweep off the harmonic grid is read between the grid's points: a finer grid keeps the
    // interpolation's error far below the gate's own.
    transform.SetFine(grid.Resampled ? 4 : 1);

    // The gate's effect on a unit reflection at its centre, which divides the measurement's:
    // 1 inside the band, falling towards 1/2 at its top.
    std::vector<TCmplx> unit(std::size_t(grid.Harmonics) + 1);
    for (std::size_t n = 0; n < unit.size(); ++n) {
        const double turns = double(n) * df * AGate.Centre();
        unit[n] = std::polar(1.0, -2.0 * Pi * (turns - std::nearbyint(turns)));
    }
    transform.Run(unit);
    std::vector<TCmplx> norm(AReflection.size());
    for (std::size_t i = 0; i < AReflection.size(); ++i)
        norm[i] = transform.At(double(AReflection[i].Freq));
    std::vector<TCmplx>().swap(unit);

    transform.Run(grid.Values);
    TGatedReflection out;
    out.Range = 1.0 / df;
    out.MinSpan = 1.0 / fMax;
    out.Resampled = grid.Resampled;
    out.Reflection.resize(AReflection.size());
    for (std::size_t i = 0; i < AReflection.size(); ++i) {
        const double f = double(AReflection[i].Freq);
        const TCmplx n = norm[i];
        const double nn = std::norm(n);
        // The kernel's sum never falls far below 1/2 inside the band; a zero would be a fault.
        const TCmplx kept = transform.At(f) * std::conj(n) * CheckedDiv(1.0, nn);
        const double turns = f * AGate.Centre();
        TCmplx v = kept * std::polar(1.0, -2.0 * Pi * (turns - std::nearbyint(turns)));
        if (AGate.Mode == TGateMode::Stop)
            v = TCmplx(AReflection[i].Value.Re, AReflection[i].Value.Im) - v;
        out.Reflection[i].Freq = AReflection[i].Freq;
        out.Reflection[i].Value = CMake(ToSingle(v.real()), ToSingle(v.imag()));
        out.Reflection[i].Variance = AReflection[i].Variance;
    }
    return out;
}

}  // namespace orvalis
