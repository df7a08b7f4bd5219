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

// The sweep on the harmonic grid 0..N of ADf, as described in the header. The grid is sized
// first and filled afterwards, straight into the transform's buffer.
struct TGrid {
    double Df = 0.0;
    int N = 0;
    int Extrapolated = 0;
    bool Resampled = false;
    double FirstHarmonic = 0.0;  // of a harmonic sweep: the harmonic of its first point
};

TGrid PlanGrid(const TScanArray& AData)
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

    const double harmonics = harmonic ? k + double(m) - 1.0 : std::max(1.0, std::round(fLast / step));
    if (harmonics > MaxTdrHarmonics) {
        throw std::invalid_argument(
            "the sweep's step is too fine for the time domain: " + std::to_string(std::int64_t(harmonics)) +
            " harmonics up to its last frequency, at most " + std::to_string(MaxTdrHarmonics));
    }
    grid.N = int(harmonics);
    grid.Df = fLast / grid.N;
    grid.Resampled = !harmonic;
    grid.FirstHarmonic = k;
    return grid;
}

// Writes harmonics 0..N of AGrid to AValues.
void FillGrid(TGrid& AGrid, const TScanArray& AData, TCmplx* AValues)
{
    const std::size_t m = AData.size();
    const double f0 = AData.front().Freq;
    const bool harmonic = !AGrid.Resampled;
    const double k = AGrid.FirstHarmonic;

    // The points the lines below the sweep are fitted to: those of its lowest octave, at least
    // two. A sweep that starts far above 0 Hz (a waveguide band) then takes its trend from many
    // points instead of two, whose noise would otherwise set the phase at 0 Hz by chance.
    std::size_t fitCount = 2;
    while (fitCount < m && double(AData[fitCount].Freq) <= 2.0 * f0)
        ++fitCount;
    // Magnitude and unwrapped phase of the points interpolated or extrapolated from (a harmonic
    // sweep is taken as it is and only its lowest points are continued).
    const std::size_t polarCount = harmonic ? fitCount : m;
    std::vector<double> mag(polarCount), phase(polarCount);
    for (std::size_t i = 0; i < polarCount; ++i) {
        const TCmplx g(AData[i].Value.Re, AData[i].Value.Im);
        mag[i] = std::abs(g);
        phase[i] = std::arg(g);
        if (i > 0)
            phase[i] -= 2.0 * Pi * std::nearbyint((phase[i] - phase[i - 1]) / (2.0 * Pi));
    }

    // Below the first point: straight lines through the two lowest points (least squares through
    // those of the lowest octave), the phase at 0 Hz snapped to the nearest multiple of pi.
    double magDc = 0.0, phaseDc = 0.0;
    if (fitCount == 2) {
        const double df01 = double(AData[1].Freq) - f0;
        const double magSlope = (mag[1] - mag[0]) / df01;
        const double phaseSlope = (phase[1] - phase[0]) / df01;
        magDc = std::max(0.0, mag[0] - magSlope * f0);
        phaseDc = Pi * std::round((phase[0] - phaseSlope * f0) / Pi);
    } else {
        // Frequencies from f0, so that the sums keep their digits at GHz.
        double fMean = 0.0, magMean = 0.0, phaseMean = 0.0;
        for (std::size_t i = 0; i < fitCount; ++i) {
            fMean += double(AData[i].Freq) - f0;
            magMean += mag[i];
            phaseMean += phase[i];
        }
        fMean /= double(fitCount);
        magMean /= double(fitCount);
        phaseMean /= double(fitCount);
        double sff = 0.0, sfm = 0.0, sfp = 0.0;
        for (std::size_t i = 0; i < fitCount; ++i) {
            const double df = double(AData[i].Freq) - f0 - fMean;
            sff += df * df;
            sfm += df * (mag[i] - magMean);
            sfp += df * (phase[i] - phaseMean);
        }
        // sff > 0: the frequencies increase. The lines at 0 Hz (f0 + fMean below their mean).
        magDc = std::max(0.0, magMean - sfm / sff * (f0 + fMean));
        phaseDc = Pi * std::round((phaseMean - sfp / sff * (f0 + fMean)) / Pi);
    }
    AGrid.Extrapolated = 0;
    std::size_t seg = 0;
    for (int n = 0; n <= AGrid.N; ++n) {
        const double f = n * AGrid.Df;
        double a = 0.0, p = 0.0;
        if (f < f0 - 0.5) {
            ++AGrid.Extrapolated;
            const double x = f / f0;
            a = std::max(0.0, magDc + (mag[0] - magDc) * x);
            p = phaseDc + (phase[0] - phaseDc) * x;
        } else if (harmonic) {
            const TComplex v = AData[std::size_t(n - int(k))].Value;
            AValues[n] = TCmplx(v.Re, v.Im);
            continue;
        } else {
            while (seg + 2 < m && f > AData[seg + 1].Freq)
                ++seg;
            const double x =
                std::clamp((f - AData[seg].Freq) / (double(AData[seg + 1].Freq) - AData[seg].Freq), 0.0, 1.0);
            a = mag[seg] + (mag[seg + 1] - mag[seg]) * x;
            p = phase[seg] + (phase[seg + 1] - phase[seg]) * x;
        }
        AValues[n] = std::polar(a, p);
    }
    // A reflection at DC is real; its sign comes from the snapped phase.
    AValues[0] = TCmplx(std::round(std::cos(phaseDc)) * magDc, 0.0);
}

// Transform length: Padding * 2N at least, and room for all N harmonics below Nyquist.
std::size_t TransformLength(int AN, int APadding)
{
    const std::size_t n = std::size_t(AN);
    return FastFftSize(std::max(2 * n * std::size_t(APadding), 2 * n + 2));
}

// The transform runs in place: the spectrum's Length / 2 + 1 values in, Length samples out.
std::size_t BufferDoubles(std::size_t ALength)
{
    return 2 * (ALength / 2 + 1);
}

TCmplx* SpectrumOf(double* ABuffer)
{
    // std::complex<double> is laid out as double[2], as fftw_complex is.
    return reinterpret_cast<TCmplx*>(ABuffer);
}

fftw_plan PlanTransform(std::size_t ALength, double* ABuffer)
{
    // FFTW_ESTIMATE leaves the buffer as it is, so the spectrum may be in it already.
    fftw_plan plan = nullptr;
    {
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        plan = fftw_plan_dft_c2r_1d(int(ALength), reinterpret_cast<fftw_complex*>(ABuffer), ABuffer, FFTW_ESTIMATE);
    }
    if (!plan)
        throw std::runtime_error("FFTW could not plan a transform of " + std::to_string(ALength) + " points");
    return plan;
}

void DestroyPlan(fftw_plan APlan)
{
    if (APlan) {
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        fftw_destroy_plan(APlan);
    }
}

// The Kaiser window over -N..N (weights 0..N, the largest 1 at 0 Hz), its sum, and the -6 dB
// width of its impulse in periods of the grid (times df).
struct TWindow {
    std::vector<double> Weights;
    double WeightSum = 0.0;
    double WidthCycles = 0.0;

    void Make(int AN, double ABeta)
    {
        const std::size_t n = std::size_t(AN);
        Weights.resize(n + 1);
        const double i0Beta = BesselI0(ABeta);
        WeightSum = 0.0;
        for (std::size_t i = 0; i <= n; ++i) {
            Weights[i] = KaiserWeight(ABeta, double(i) / double(n), i0Beta);
            WeightSum += i == 0 ? Weights[i] : 2.0 * Weights[i];
        }
        WidthCycles = ImpulseWidth(Weights, WeightSum, 1.0);
    }
};

// The period starts a few resolution cells before 0, so the step's running sum starts where
// the response is quiet and a reflection at the reference plane is seen whole.
std::size_t StartOffset(const TTdrResult& AResult, std::size_t ALength)
{
    return std::min(ALength / 4, std::size_t(std::ceil(4.0 * AResult.Resolution / AResult.TimeStep)));
}

// The result without its arrays, once the grid is in ASpectrum (not yet weighted).
TTdrResult ResultAxis(const TGrid& AGrid, const TTdrSettings& ASettings, const TCmplx* ASpectrum,
                      const TWindow& AWindow, std::size_t ALength)
{
    TTdrResult r;
    r.Settings = ASettings;
    r.HarmonicStep = AGrid.Df;
    r.Harmonics = AGrid.N;
    r.ExtrapolatedHarmonics = AGrid.Extrapolated;
    r.Resampled = AGrid.Resampled;
    r.DcReflection = ToSingle(ASpectrum[0].real());
    r.Range = 1.0 / AGrid.Df;
    r.Resolution = AWindow.WidthCycles / AGrid.Df;
    r.TimeStep = r.Range / double(ALength);
    r.StartTime = -double(StartOffset(r, ALength)) * r.TimeStep;
    return r;
}

// Weights the grid's harmonics 0..N in ASpectrum and clears the rest up to Nyquist.
void WeightSpectrum(TCmplx* ASpectrum, const std::vector<double>& AWeights, std::size_t ALength)
{
    const std::size_t n = AWeights.size() - 1;
    const std::size_t half = ALength / 2 + 1;
    for (std::size_t i = 0; i < half; ++i)
        ASpectrum[i] = i <= n ? AWeights[i] * ASpectrum[i] : TCmplx();
}

// The three responses of the transform's samples ATime, in order from the sample APre before the
// end of the period: AVisit(index, impulse, step, step impedance). The only place they are
// computed, so that every reader of a response sees the same values.
template <class TVisit>
void WalkSamples(const double* ATime, std::size_t ALength, std::size_t APre, double AImpulseScale, double AZ0,
                 TVisit&& AVisit)
{
    double sum = 0.0;
    for (std::size_t i = 0, j = (ALength - APre) % ALength; i < ALength; ++i, j = j + 1 == ALength ? 0 : j + 1) {
        const double h = ATime[j];
        sum += h;
        const double s = sum / double(ALength);
        const double sc = std::clamp(s, -MaxStepReflection, MaxStepReflection);
        AVisit(i, ToSingle(h * AImpulseScale), ToSingle(s), ToSingle(AZ0 * (1.0 + sc) / (1.0 - sc)));
    }
}

}  // namespace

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

// Executing a plan is thread-safe; planning is not.
std::mutex& FftwPlannerMutex()
{
    static std::mutex m;
    return m;
}

TTdrGrid TdrHarmonicGrid(const TScanArray& AReflection)
{
    CheckInput(AReflection, TTdrSettings{});
    TGrid grid = PlanGrid(AReflection);
    TTdrGrid out;
    out.Values.resize(std::size_t(grid.N) + 1);
    FillGrid(grid, AReflection, out.Values.data());
    out.HarmonicStep = grid.Df;
    out.Harmonics = grid.N;
    out.Resampled = grid.Resampled;
    return out;
}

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
    int WindowN = 0;
    double WindowBeta = -1.0;
    TWindow Window;

    std::size_t Length = 0;
    TFftwArray<double> Buffer;
    fftw_plan Plan = nullptr;

    ~TImpl() { Release(); }
    void Release()
    {
        DestroyPlan(Plan);
        Plan = nullptr;
        Length = 0;
    }
    void PrepareWindow(int AN, double ABeta)
    {
        if (AN == WindowN && ABeta == WindowBeta)
            return;
        Window.Make(AN, ABeta);
        WindowN = AN;
        WindowBeta = ABeta;
    }
    // The arrays for a transform of ALength; the plan is made once the spectrum is in place.
    void PrepareArrays(std::size_t ALength)
    {
        if (ALength == Length)
            return;
        Release();
        Buffer.reset();
        Buffer = FftwAlloc<double>(BufferDoubles(ALength));
        Length = ALength;
    }
    void Transform()
    {
        if (!Plan)
            Plan = PlanTransform(Length, Buffer.get());
        fftw_execute(Plan);
    }
};

TTdrWorkspace::TTdrWorkspace() : FImpl(std::make_unique<TImpl>()) {}
TTdrWorkspace::~TTdrWorkspace() = default;

TTdrResult ComputeTdr(const TScanArray& AReflection, const TTdrSettings& ASettings, TTdrWorkspace* AWorkspace)
{
    CheckInput(AReflection, ASettings);
    TGrid grid = PlanGrid(AReflection);
    std::optional<TTdrWorkspace> own;
    TTdrWorkspace::TImpl& ws = *(AWorkspace ? *AWorkspace : own.emplace()).FImpl;
    const std::size_t len = TransformLength(grid.N, ASettings.Padding);
    ws.PrepareArrays(len);
    TCmplx* spectrum = SpectrumOf(ws.Buffer.get());
    FillGrid(grid, AReflection, spectrum);
    ws.PrepareWindow(grid.N, ASettings.KaiserBeta);
    TTdrResult r = ResultAxis(grid, ASettings, spectrum, ws.Window, len);
    WeightSpectrum(spectrum, ws.Window.Weights, len);
    ws.Transform();

    r.Impulse.resize(len);
    r.Step.resize(len);
    r.StepImpedance.resize(len);
    // The sum is at least 1, the weight at 0 Hz.
    WalkSamples(ws.Buffer.get(), len, StartOffset(r, len), 1.0 / ws.Window.WeightSum, ASettings.ReferenceImpedance,
                [&r](std::size_t AIndex, float AImpulse, float AStep, float AImpedance) {
                    r.Impulse[AIndex] = AImpulse;
                    r.Step[AIndex] = AStep;
                    r.StepImpedance[AIndex] = AImpedance;
                });
    return r;
}

struct TTdrResponse::TSamples {
    TFftwArray<double> Time;
    std::size_t Length = 0;
    std::size_t Pre = 0;
    double ImpulseScale = 0.0;
    double Z0 = 0.0;

    template <class TVisit>
    void Walk(TVisit&& AVisit) const
    {
        WalkSamples(Time.get(), Length, Pre, ImpulseScale, Z0, AVisit);
    }
};

TTdrResponse::TTdrResponse(TTdrResult&& AAxis, std::unique_ptr<TSamples>&& ASamples)
    : FAxis(std::move(AAxis)), FSamples(std::move(ASamples))
{
}
TTdrResponse::TTdrResponse(TTdrResponse&&) noexcept = default;
TTdrResponse& TTdrResponse::operator=(TTdrResponse&&) noexcept = default;
TTdrResponse::~TTdrResponse() = default;

std::size_t TTdrResponse::Size() const
{
    return FSamples->Length;
}

float TTdrResponse::Impulse(std::size_t AIndex) const
{
    const TSamples& s = *FSamples;
    std::size_t j = AIndex + (s.Length - s.Pre);
    if (j >= s.Length)
        j -= s.Length;
    return ToSingle(s.Time[j] * s.ImpulseScale);
}

void TTdrResponse::ForEach(const std::function<void(std::size_t, float, float, float)>& AVisit) const
{
    FSamples->Walk(AVisit);
}

TTdrResponse ComputeTdrResponse(TScanArray AReflection, const TTdrSettings& ASettings)
{
    CheckInput(AReflection, ASettings);
    TGrid grid = PlanGrid(AReflection);
    const std::size_t len = TransformLength(grid.N, ASettings.Padding);
    auto samples = std::make_unique<TTdrResponse::TSamples>();
    samples->Length = len;
    samples->Time = FftwAlloc<double>(BufferDoubles(len));
    TCmplx* spectrum = SpectrumOf(samples->Time.get());
    FillGrid(grid, AReflection, spectrum);
    TScanArray().swap(AReflection);

    TTdrResult axis;
    {
        TWindow window;
        window.Make(grid.N, ASettings.KaiserBeta);
        axis = ResultAxis(grid, ASettings, spectrum, window, len);
        WeightSpectrum(spectrum, window.Weights, len);
        samples->ImpulseScale = 1.0 / window.WeightSum;
    }
    samples->Pre = StartOffset(axis, len);
    samples->Z0 = ASettings.ReferenceImpedance;
    {
        // Made and dropped here: its twiddle factors take about as much as the samples.
        const std::unique_ptr<fftw_plan_s, void (*)(fftw_plan)> plan(PlanTransform(len, samples->Time.get()),
                                                                     DestroyPlan);
        fftw_execute(plan.get());
    }
    // A value out of range raises here, as ComputeTdr would, not halfway through a reader.
    samples->Walk([](std::size_t, float, float, float) {});
    return TTdrResponse(std::move(axis), std::move(samples));
}

namespace {

// The up to ACount largest peaks of |AImpulse(i)|, i < ASize, on AAxis's time axis.
template <class TImpulse>
std::vector<TTdrPeak> FindReflections(const TTdrResult& AAxis, std::size_t ASize, TImpulse&& AImpulse, int ACount,
                                      float AMinLevel)
{
    std::vector<TTdrPeak> candidates;
    for (std::size_t i = 1; i + 1 < ASize; ++i) {
        const float hi = AImpulse(i);
        const float a = std::fabs(hi);
        if (a < AMinLevel || a < std::fabs(AImpulse(i - 1)) || a <= std::fabs(AImpulse(i + 1)))
            continue;
        if (AAxis.Time(i) < -AAxis.Resolution / 2.0)
            continue;
        // A parabola through the peak and its neighbours places it between the samples.
        const double l = std::fabs(AImpulse(i - 1)), r = std::fabs(AImpulse(i + 1));
        const double curve = l - 2.0 * a + r;
        const double offset = curve < 0.0 ? std::clamp(0.5 * (l - r) / curve, -0.5, 0.5) : 0.0;
        const double height = a - 0.25 * (l - r) * offset;
        const double t = AAxis.Time(i) + offset * AAxis.TimeStep;
        candidates.push_back(
            {i, t, TdrDistance(t, AAxis.Settings.VelocityFactor), ToSingle(std::copysign(height, double(hi)))});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TTdrPeak& A, const TTdrPeak& B) { return std::fabs(A.Impulse) > std::fabs(B.Impulse); });
    std::vector<TTdrPeak> peaks;
    for (const TTdrPeak& c : candidates) {
        if (int(peaks.size()) >= ACount)
            break;
        const bool ringing = std::any_of(peaks.begin(), peaks.end(), [&](const TTdrPeak& P) {
            return std::fabs(P.Time - c.Time) < 3.0 * AAxis.Resolution;
        });
        if (!ringing)
            peaks.push_back(c);
    }
    return peaks;
}

}  // namespace

std::vector<TTdrPeak> LargestReflections(const TTdrResult& AResult, int ACount, float AMinLevel)
{
    const TSingleArray& h = AResult.Impulse;
    return FindReflections(
        AResult, h.size(), [&h](std::size_t AIndex) { return h[AIndex]; }, ACount, AMinLevel);
}

std::vector<TTdrPeak> LargestReflections(const TTdrResponse& AResponse, int ACount, float AMinLevel)
{
    return FindReflections(
        AResponse.Axis(), AResponse.Size(), [&AResponse](std::size_t AIndex) { return AResponse.Impulse(AIndex); },
        ACount, AMinLevel);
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
