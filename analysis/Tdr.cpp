#include "analysis/Tdr.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/Arith.h"

namespace orvalis {

namespace {

using TCmplx = std::complex<double>;
constexpr double Pi = std::numbers::pi;

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& PlannerMutex()
{
    static std::mutex m;
    return m;
}

struct TFftwFree {
    void operator()(void* AP) const { fftw_free(AP); }
};
template <class T>
using TFftwArray = std::unique_ptr<T[], TFftwFree>;

template <class T>
TFftwArray<T> FftwAlloc(std::size_t ACount)
{
    T* p = static_cast<T*>(fftw_malloc(sizeof(T) * ACount));
    if (!p)
        throw std::bad_alloc();
    return TFftwArray<T>(p);
}

// The smallest 2^a 3^b 5^c at least AMin: sizes FFTW transforms fastest.
std::size_t FastFftSize(std::size_t AMin)
{
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (std::size_t p2 = 1; p2 < best; p2 *= 2) {
        for (std::size_t p3 = p2; p3 < best; p3 *= 3) {
            std::size_t p5 = p3;
            while (p5 < AMin)
                p5 *= 5;
            best = std::min(best, p5);
        }
        if (p2 >= AMin)
            break;
    }
    return best;
}

// The modified Bessel function I0 by its power series, which converges for every argument the
// window takes; several times faster than std::cyl_bessel_i.
double BesselI0(double AX)
{
    const double q = AX * AX / 4.0;
    double term = 1.0, sum = 1.0;
    for (int k = 1; term > 1e-17 * sum; ++k) {
        term *= q / (double(k) * k);
        sum += term;
    }
    return sum;
}

double KaiserWeight(double ABeta, double ARelPos, double AI0Beta)
{
    const double r = std::max(0.0, 1.0 - ARelPos * ARelPos);
    return BesselI0(ABeta * std::sqrt(r)) / AI0Beta;
}

// The windowed impulse of a unit reflection at t = 0 at time AT, relative to its peak.
double WindowResponse(const std::vector<double>& AWeights, double ASum, double ADf, double AT)
{
    const TCmplx rot = std::polar(1.0, 2.0 * Pi * ADf * AT);
    TCmplx z = rot;
    double s = AWeights[0];
    for (std::size_t n = 1; n < AWeights.size(); ++n) {
        s += 2.0 * AWeights[n] * z.real();
        z *= rot;
    }
    return s / ASum;
}

// The -6 dB width of the windowed impulse: twice the time at which it first falls to half.
double ImpulseWidth(const std::vector<double>& AWeights, double ASum, double ADf)
{
    const double n = double(AWeights.size() - 1);
    const double period = 1.0 / ADf;
    // A rectangular window's half point is at 0.30 / fmax; the Kaiser widens the main lobe.
    double bracket = 0.3 / (n * ADf);
    while (WindowResponse(AWeights, ASum, ADf, bracket) >= 0.5) {
        bracket *= 2.0;
        if (bracket >= period / 2.0)
            return period / 2.0;  // the main lobe fills the period
    }
    // Regula falsi with the Illinois step: each evaluation costs a pass over the window, and the
    // main lobe is smooth, so this needs a handful where bisection needs twenty.
    double lo = 0.0, hi = bracket;
    double fLo = 0.5, fHi = WindowResponse(AWeights, ASum, ADf, hi) - 0.5;
    double t = hi;
    int side = 0;
    for (int i = 0; i < 100 && hi - lo > 1e-9 * hi; ++i) {
        t = std::clamp(hi - fHi * (hi - lo) / (fHi - fLo), lo, hi);
        const double f = WindowResponse(AWeights, ASum, ADf, t) - 0.5;
        if (std::fabs(f) < 1e-9)
            break;
        if (f > 0.0) {
            lo = t, fLo = f;
            if (side == -1)
                fHi /= 2.0;
            side = -1;
        } else {
            hi = t, fHi = f;
            if (side == 1)
                fLo /= 2.0;
            side = 1;
        }
    }
    return 2.0 * t;
}

void CheckInput(const TScanArray& AData, const TTdrSettings& ASettings)
{
    if (AData.size() < 2)
        throw std::invalid_argument("the time domain needs at least 2 sweep points");
    if (AData.front().Freq <= 0)
        throw std::invalid_argument("the time domain needs frequencies above 0 Hz");
    for (std::size_t i = 1; i < AData.size(); ++i) {
        if (AData[i].Freq <= AData[i - 1].Freq)
            throw std::invalid_argument("the time domain needs strictly increasing frequencies");
    }
    if (!(ASettings.VelocityFactor > 0.0 && ASettings.VelocityFactor <= 1.0))
        throw std::invalid_argument("the velocity factor must lie above 0 and at most 1");
    if (!(ASettings.KaiserBeta >= 0.0 && ASettings.KaiserBeta <= MaxKaiserBeta))
        throw std::invalid_argument("the Kaiser window's beta must lie within 0 to " +
                                    std::to_string(int(MaxKaiserBeta)));
    if (ASettings.Padding < 1 || ASettings.Padding > MaxTdrPadding)
        throw std::invalid_argument("the zero padding must lie within 1 to " + std::to_string(MaxTdrPadding));
    if (!(ASettings.ReferenceImpedance > 0.0 && std::isfinite(ASettings.ReferenceImpedance)))
        throw std::invalid_argument("the reference impedance must be above 0");
}

// The sweep on the harmonic grid 0..N of ADf, as described in the header.
struct TGrid {
    double Df = 0.0;
    int N = 0;
    int Extrapolated = 0;
    bool Resampled = false;
    std::vector<TCmplx> Values;  // index n: harmonic n
};

TGrid MakeGrid(const TScanArray& AData)
{
    const std::size_t m = AData.size();
    const double f0 = AData.front().Freq;
    const double fLast = AData.back().Freq;
    const double step = (fLast - f0) / double(m - 1);

    TGrid grid;
    // Integer frequencies: a harmonic sweep is off the exact grid by at most half a hertz.
    const double k = std::round(f0 / step);
    bool harmonic = k >= 1.0 && std::fabs(f0 - k * step) <= 0.5;
    for (std::size_t i = 0; harmonic && i < m; ++i)
        harmonic = std::fabs(AData[i].Freq - (f0 + double(i) * step)) <= 0.5;

    // Magnitude and unwrapped phase of the points interpolated or extrapolated from (a harmonic
    // sweep is taken as it is and only its lowest two points are continued).
    const std::size_t polarCount = harmonic ? 2 : m;
    std::vector<double> mag(polarCount), phase(polarCount);
    for (std::size_t i = 0; i < polarCount; ++i) {
        const TCmplx g(AData[i].Value.Re, AData[i].Value.Im);
        mag[i] = std::abs(g);
        phase[i] = std::arg(g);
        if (i > 0)
            phase[i] -= 2.0 * Pi * std::nearbyint((phase[i] - phase[i - 1]) / (2.0 * Pi));
    }

    const double harmonics = harmonic ? k + double(m) - 1.0 : std::max(1.0, std::round(fLast / step));
    if (harmonics > MaxTdrHarmonics) {
        throw std::invalid_argument(
            "the sweep's step is too fine for the time domain: " + std::to_string(std::int64_t(harmonics)) +
            " harmonics up to its last frequency, at most " + std::to_string(MaxTdrHarmonics));
    }
    grid.N = int(harmonics);
    grid.Df = fLast / grid.N;
    grid.Resampled = !harmonic;
    grid.Values.resize(std::size_t(grid.N) + 1);

    // Below the first point: straight lines through the two lowest points, the phase at 0 Hz
    // snapped to the nearest multiple of pi.
    const double df01 = double(AData[1].Freq) - f0;
    const double magSlope = (mag[1] - mag[0]) / df01;
    const double phaseSlope = (phase[1] - phase[0]) / df01;
    const double magDc = std::max(0.0, mag[0] - magSlope * f0);
    const double phaseDc = Pi * std::round((phase[0] - phaseSlope * f0) / Pi);
    std::size_t seg = 0;
    for (int n = 0; n <= grid.N; ++n) {
        const double f = n * grid.Df;
        double a = 0.0, p = 0.0;
        if (f < f0 - 0.5) {
            ++grid.Extrapolated;
            const double x = f / f0;
            a = std::max(0.0, magDc + (mag[0] - magDc) * x);
            p = phaseDc + (phase[0] - phaseDc) * x;
        } else if (harmonic) {
            const TComplex v = AData[std::size_t(n - int(k))].Value;
            grid.Values[std::size_t(n)] = TCmplx(v.Re, v.Im);
            continue;
        } else {
            while (seg + 2 < m && f > AData[seg + 1].Freq)
                ++seg;
            const double x =
                std::clamp((f - AData[seg].Freq) / (double(AData[seg + 1].Freq) - AData[seg].Freq), 0.0, 1.0);
            a = mag[seg] + (mag[seg + 1] - mag[seg]) * x;
            p = phase[seg] + (phase[seg + 1] - phase[seg]) * x;
        }
        grid.Values[std::size_t(n)] = std::polar(a, p);
    }
    // A reflection at DC is real; its sign comes from the snapped phase.
    grid.Values[0] = TCmplx(std::round(std::cos(phaseDc)) * magDc, 0.0);
    return grid;
}

}  // namespace

double TdrDistance(double ATime, double AVelocityFactor)
{
    return ATime * AVelocityFactor * SpeedOfLight / 2.0;
}

double TTdrResult::Distance(std::size_t AIndex) const
{
    return TdrDistance(Time(AIndex), Settings.VelocityFactor);
}

double TTdrResult::DistanceRange() const
{
    return TdrDistance(Range, Settings.VelocityFactor);
}

double TTdrResult::DistanceResolution() const
{
    return TdrDistance(Resolution, Settings.VelocityFactor);
}

TScanArray ReflectionFromImpedance(const TScanArray& AImpedance, double AReference)
{
    const float z0 = ToSingle(AReference);
    TScanArray out(AImpedance.size());
    for (std::size_t i = 0; i < AImpedance.size(); ++i) {
        out[i].Freq = AImpedance[i].Freq;
        out[i].Value = CDiv(CSub(AImpedance[i].Value, z0), CAdd(AImpedance[i].Value, z0));
    }
    return out;
}

struct TTdrWorkspace::TImpl {
    // The window over -N..N (weights 0..N, the largest 1 at 0 Hz), its sum, and the -6 dB width
    // of its impulse in periods of the grid (times df).
    int WindowN = 0;
    double WindowBeta = -1.0;
    std::vector<double> Weights;
    double WeightSum = 0.0;
    double WidthCycles = 0.0;

    std::size_t Length = 0;
    TFftwArray<fftw_complex> Spectrum;
    TFftwArray<double> Time;
    fftw_plan Plan = nullptr;

    ~TImpl() { Release(); }
    void Release()
    {
        if (Plan) {
            std::lock_guard<std::mutex> lock(PlannerMutex());
            fftw_destroy_plan(Plan);
        }
        Plan = nullptr;
        Length = 0;
    }
    void PrepareWindow(int AN, double ABeta)
    {
        if (AN == WindowN && ABeta == WindowBeta)
            return;
        const std::size_t n = std::size_t(AN);
        Weights.resize(n + 1);
        const double i0Beta = BesselI0(ABeta);
        WeightSum = 0.0;
        for (std::size_t i = 0; i <= n; ++i) {
            Weights[i] = KaiserWeight(ABeta, double(i) / double(n), i0Beta);
            WeightSum += i == 0 ? Weights[i] : 2.0 * Weights[i];
        }
        WidthCycles = ImpulseWidth(Weights, WeightSum, 1.0);
        WindowN = AN;
        WindowBeta = ABeta;
    }

    void Prepare(std::size_t ALength)
    {
        if (ALength == Length)
            return;
        Release();
        Spectrum = FftwAlloc<fftw_complex>(ALength / 2 + 1);
        Time = FftwAlloc<double>(ALength);
        {
            std::lock_guard<std::mutex> lock(PlannerMutex());
            Plan = fftw_plan_dft_c2r_1d(int(ALength), Spectrum.get(), Time.get(), FFTW_ESTIMATE);
        }
        if (!Plan)
            throw std::runtime_error("FFTW could not plan a transform of " + std::to_string(ALength) + " points");
        Length = ALength;
    }
};

TTdrWorkspace::TTdrWorkspace() : FImpl(std::make_unique<TImpl>()) {}
TTdrWorkspace::~TTdrWorkspace() = default;

TTdrResult ComputeTdr(const TScanArray& AReflection, const TTdrSettings& ASettings, TTdrWorkspace* AWorkspace)
{
    CheckInput(AReflection, ASettings);
    const TGrid grid = MakeGrid(AReflection);
    const std::size_t n = std::size_t(grid.N);

    TTdrResult r;
    r.Settings = ASettings;
    r.HarmonicStep = grid.Df;
    r.Harmonics = grid.N;
    r.ExtrapolatedHarmonics = grid.Extrapolated;
    r.Resampled = grid.Resampled;
    r.DcReflection = ToSingle(grid.Values[0].real());
    r.Range = 1.0 / grid.Df;

    std::optional<TTdrWorkspace> own;
    TTdrWorkspace& ws = AWorkspace ? *AWorkspace : own.emplace();
    ws.FImpl->PrepareWindow(grid.N, ASettings.KaiserBeta);
    const std::vector<double>& weights = ws.FImpl->Weights;
    const double weightSum = ws.FImpl->WeightSum;
    r.Resolution = ws.FImpl->WidthCycles / grid.Df;

    // Transform length: Padding * 2N at least, and room for all N harmonics below Nyquist.
    const std::size_t len = FastFftSize(std::max(2 * n * std::size_t(ASettings.Padding), 2 * n + 2));
    const std::size_t half = len / 2 + 1;
    ws.FImpl->Prepare(len);
    fftw_complex* spectrum = ws.FImpl->Spectrum.get();
    const double* time = ws.FImpl->Time.get();
    for (std::size_t i = 0; i < half; ++i) {
        const TCmplx v = i <= n ? weights[i] * grid.Values[i] : TCmplx();
        spectrum[i][0] = v.real();
        spectrum[i][1] = v.imag();
    }
    fftw_execute(ws.FImpl->Plan);

    // The period starts a few resolution cells before 0, so the step's running sum starts where
    // the response is quiet and a reflection at the reference plane is seen whole.
    r.TimeStep = r.Range / double(len);
    const std::size_t pre = std::min(len / 4, std::size_t(std::ceil(4.0 * r.Resolution / r.TimeStep)));
    r.StartTime = -double(pre) * r.TimeStep;
    r.Impulse.resize(len);
    r.Step.resize(len);
    r.StepImpedance.resize(len);
    const double z0 = ASettings.ReferenceImpedance;
    const double impulseScale = 1.0 / weightSum;  // the sum is at least 1, the weight at 0 Hz
    double sum = 0.0;
    for (std::size_t i = 0, j = len - pre; i < len; ++i, j = j + 1 == len ? 0 : j + 1) {
        const double h = time[j];
        sum += h;
        const double s = sum / double(len);
        const double sc = std::clamp(s, -MaxStepReflection, MaxStepReflection);
        r.Impulse[i] = ToSingle(h * impulseScale);
        r.Step[i] = ToSingle(s);
        r.StepImpedance[i] = ToSingle(z0 * (1.0 + sc) / (1.0 - sc));
    }
    return r;
}

std::vector<TTdrPeak> LargestReflections(const TTdrResult& AResult, int ACount, float AMinLevel)
{
    const TSingleArray& h = AResult.Impulse;
    std::vector<TTdrPeak> candidates;
    for (std::size_t i = 1; i + 1 < h.size(); ++i) {
        const float a = std::fabs(h[i]);
        if (a < AMinLevel || a < std::fabs(h[i - 1]) || a <= std::fabs(h[i + 1]))
            continue;
        if (AResult.Time(i) < -AResult.Resolution / 2.0)
            continue;
        // A parabola through the peak and its neighbours places it between the samples.
        const double l = std::fabs(h[i - 1]), r = std::fabs(h[i + 1]);
        const double curve = l - 2.0 * a + r;
        const double offset = curve < 0.0 ? std::clamp(0.5 * (l - r) / curve, -0.5, 0.5) : 0.0;
        const double height = a - 0.25 * (l - r) * offset;
        const double t = AResult.Time(i) + offset * AResult.TimeStep;
        candidates.push_back(
            {i, t, TdrDistance(t, AResult.Settings.VelocityFactor), ToSingle(std::copysign(height, double(h[i])))});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TTdrPeak& A, const TTdrPeak& B) { return std::fabs(A.Impulse) > std::fabs(B.Impulse); });
    std::vector<TTdrPeak> peaks;
    for (const TTdrPeak& c : candidates) {
        if (int(peaks.size()) >= ACount)
            break;
        const bool ringing = std::any_of(peaks.begin(), peaks.end(), [&](const TTdrPeak& P) {
            return std::fabs(P.Time - c.Time) < 3.0 * AResult.Resolution;
        });
        if (!ringing)
            peaks.push_back(c);
    }
    return peaks;
}

TPlotArray TdrCurve(const TTdrResult& AResult, TTdrQuantity AQuantity, bool AAgainstDistance)
{
    const TSingleArray& values = AQuantity == TTdrQuantity::Impulse ? AResult.Impulse
                                 : AQuantity == TTdrQuantity::Step  ? AResult.Step
                                                                    : AResult.StepImpedance;
    TPlotArray curve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        curve[i].Arg = ToSingle(AAgainstDistance ? AResult.Distance(i) : AResult.Time(i));
        curve[i].Value = values[i];
    }
    return curve;
}

}  // namespace orvalis
