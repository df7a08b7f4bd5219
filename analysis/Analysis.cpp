#include "analysis/Analysis.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "core/Arith.h"

namespace orvalis {

namespace {

constexpr double TwoPi = 2.0 * 3.14159265358979323846;

TComplexD Checked(TComplexD A)
{
    CheckFinite(A.real());
    CheckFinite(A.imag());
    return A;
}

TComplexD Divide(TComplexD A, TComplexD B)
{
    if (B == TComplexD(0.0, 0.0))
        RaiseMathError(A == TComplexD(0.0, 0.0) ? TMathFault::mfInvalidOp : TMathFault::mfZeroDivide);
    return Checked(A / B);
}

std::vector<TComplexD> Values(const TScanArray& AData)
{
    std::vector<TComplexD> v(AData.size());
    for (std::size_t i = 0; i < AData.size(); ++i)
        v[i] = Checked(TComplexD(AData[i].Value.Re, AData[i].Value.Im));
    return v;
}

TComplexD GammaOf(TComplexD AZ)
{
    return Divide(AZ - AnalysisZ0, AZ + AnalysisZ0);
}

// The board's noise is additive on its readings, so it is the same on Γ all over the sweep
// and grows on Z where |Z| is large. Estimated from second differences of Γ as the fitter
// estimates its floor: they cancel a smooth curve and leave 6 times the noise's variance; the
// median ignores the few that a sharp resonance leaves, and for complex Gaussian noise |d|² is
// exponential, whose median is ln 2 of its mean. Returns the RMS of the noise of one complex
// sample; 0 when there are too few samples to tell.
double GammaNoise(const std::vector<TComplexD>& AGamma)
{
    std::vector<double> d2;
    for (std::size_t i = 1; i + 1 < AGamma.size(); ++i)
        d2.push_back(std::norm(AGamma[i - 1] - 2.0 * AGamma[i] + AGamma[i + 1]));
    if (d2.size() < 8)
        return 0.0;
    auto mid = d2.begin() + std::ptrdiff_t(d2.size() / 2);
    std::nth_element(d2.begin(), mid, d2.end());
    const double v = *mid / (6.0 * std::log(2.0));
    return std::isfinite(v) ? std::sqrt(v) : 0.0;
}

// The same from fourth differences (1, -4, 6, -4, 1: 70 times the noise's variance), which
// cancel a curve's bend far better: on a coarse clean sweep the second differences are the
// curve's, not noise, and smoothing over them would flatten the curve itself. Where the noise
// is real both agree, so the smaller of the two is what the figures are smoothed for.
double GammaNoise4(const std::vector<TComplexD>& AGamma)
{
    std::vector<double> d4;
    for (std::size_t i = 2; i + 2 < AGamma.size(); ++i)
        d4.push_back(std::norm(AGamma[i - 2] - 4.0 * AGamma[i - 1] + 6.0 * AGamma[i] - 4.0 * AGamma[i + 1] +
                               AGamma[i + 2]));
    if (d4.size() < 8)
        return 0.0;
    auto mid = d4.begin() + std::ptrdiff_t(d4.size() / 2);
    std::nth_element(d4.begin(), mid, d4.end());
    const double v = *mid / (70.0 * std::log(2.0));
    return std::isfinite(v) ? std::sqrt(v) : 0.0;
}

// The reactance crosses zero for a resonance only when it leaves the noise on both sides: a
// sample's sign counts once |X| exceeds this many times the noise of X there.
constexpr double ResonanceNoiseFactor = 5.0;
// A curve is clearly on one side of a level once it stands this many times its noise away.
constexpr double CrossingNoiseFactor = 5.0;

// As the SWR curve computes it, limits included.
double SwrOf(double AAbsGamma)
{
    return std::clamp((1.0 + AAbsGamma) / std::max(1.0 - AAbsGamma, 1e-20), 1.0, 100.0);
}

// As the gain curve computes it: the floor keeps a zero transmission finite (-200 dB).
double PowerDb(double APower)
{
    return CheckFinite(10.0 * std::log10(APower + 1e-20));
}

// The edge of a band on one side of AInside, a frequency inside it. Sample i is inside when
// AH(i) <= 0, and AHf is the same quantity between samples. Noise makes a curve near the level
// cross it again and again: a sample counts as outside only when AH(i) > AM(i) and as inside
// only when AH(i) <= -AM(i), AM the noise's margin there (0: no noise). Walks sample by sample
// away from AInside to the first sample clearly outside; the edge lies between it and the last
// one clearly inside. Without samples between them it is interpolated between the two; across
// the noisy samples between them, it is the zero of the straight line fitted to them, which does
// not move with the density of the points as the first of their crossings would.
TFigure BandEdge(const TSweepAxis& AAxis, const std::function<double(std::size_t)>& AH,
                 const std::function<double(double)>& AHf, const std::function<double(std::size_t)>& AM,
                 double AInside, bool AUpwards)
{
    const std::size_t n = AAxis.Size();
    // The first sample on the way out: at or below AInside going down, at or above going up.
    std::size_t j = AAxis.Interval(AInside);
    if (!AUpwards && AAxis[j + 1] == AInside)
        ++j;  // AInside is itself a sample
    if (AUpwards && AAxis[j] != AInside)
        ++j;
    std::optional<std::size_t> in;  // the last sample clearly inside on the way
    std::size_t k = j;
    while (!(AH(k) > AM(k))) {
        if (AH(k) <= -AM(k))
            in = k;
        if (AUpwards ? k + 1 == n : k == 0)
            return TFigure::Absent(AUpwards ? TMissing::BandStop : TMissing::BandStart);
        k = AUpwards ? k + 1 : k - 1;
    }
    const std::size_t out = k;
    const double inside = in ? AAxis[*in] : AInside;
    const bool adjacent = in ? (AUpwards ? *in + 1 == out : out + 1 == *in) : out == j;
    if (adjacent)
        return TFigure::Of(AUpwards ? BisectRoot(AHf, inside, AAxis[out]) : BisectRoot(AHf, AAxis[out], inside));
    const std::size_t first = AUpwards ? (in ? *in : j) : out;
    const std::size_t last = AUpwards ? out : (in ? *in : j);
    // One crossing among them (a clean curve whose noise estimate its bend has raised): it is
    // the edge, interpolated as without noise.
    std::optional<std::size_t> crossing;
    std::size_t crossings = 0;
    for (std::size_t i = first; i < last; ++i) {
        if ((AH(i) > 0.0) != (AH(i + 1) > 0.0)) {
            crossing = i;
            ++crossings;
        }
    }
    if (crossings == 1)
        return TFigure::Of(BisectRoot(AHf, AAxis[*crossing], AAxis[*crossing + 1]));
    // None: every sample on the way is outside, the edge lies before the first of them.
    if (crossings == 0 && !in && AH(j) > 0.0)
        return TFigure::Of(AUpwards ? BisectRoot(AHf, AInside, AAxis[j]) : BisectRoot(AHf, AAxis[j], AInside));
    double sf = 0.0, sh = 0.0;
    for (std::size_t i = first; i <= last; ++i) {
        sf += AAxis[i];
        sh += AH(i);
    }
    const double count = double(last - first + 1);
    const double mf = sf / count, mh = sh / count;
    double sff = 0.0, sfh = 0.0;
    for (std::size_t i = first; i <= last; ++i) {
        sff += (AAxis[i] - mf) * (AAxis[i] - mf);
        sfh += (AAxis[i] - mf) * (AH(i) - mh);
    }
    const double lo = std::min(inside, AAxis[out]), hi = std::max(inside, AAxis[out]);
    const double root = sfh != 0.0 ? mf - mh * sff / sfh : 0.5 * (lo + hi);
    return TFigure::Of(std::clamp(std::isfinite(root) ? root : 0.5 * (lo + hi), lo, hi));
}

// The place of the smallest AF near sample AK: between its neighbours.
double RefineMinimum(const TSweepAxis& AAxis, std::size_t AK, const std::function<double(double)>& AF)
{
    const double a = AAxis[AK == 0 ? 0 : AK - 1];
    const double b = AAxis[std::min(AK + 1, AAxis.Size() - 1)];
    return GoldenMinimum(AF, a, b);
}

// A cubic (fewer terms for fewer samples) fitted by weighted least squares to AW over the
// samples [AFirst, ALast], in x = (f - Center) / Scale. ASigma(i): the noise of one component
// of sample i. Empty when the samples cannot carry the fit.
struct TLocalFit {
    std::array<TComplexD, 4> C{};  // coefficients of x⁰ to x³
    int Terms = 0;
    double Center = 0.0, Scale = 1.0;
    double ValueSd = 0.0;  // of one component of the value at the centre
    double SlopeSd = 0.0;  // of one component of the slope per hertz at the centre
    double Chi2PerDof = 0.0;
    std::size_t Dof = 0;

    TComplexD Value(double AX) const
    {
        TComplexD v;
        for (int k = Terms - 1; k >= 0; --k)
            v = v * AX + C[std::size_t(k)];
        return v;
    }
    TComplexD SlopeX(double AX) const  // per unit of x
    {
        TComplexD v;
        for (int k = Terms - 1; k >= 1; --k)
            v = v * AX + double(k) * C[std::size_t(k)];
        return v;
    }
};

std::optional<TLocalFit> FitLocal(const TSweepAxis& AAxis, const std::vector<TComplexD>& AW,
                                  const std::function<double(std::size_t)>& ASigma, std::size_t AFirst,
                                  std::size_t ALast, double ACenter)
{
    TLocalFit fit;
    const std::size_t count = ALast - AFirst + 1;
    fit.Terms = int(std::min<std::size_t>(4, count));
    const std::size_t m = std::size_t(fit.Terms);
    fit.Center = ACenter;
    fit.Scale = std::max(std::fabs(AAxis[AFirst] - ACenter), std::fabs(AAxis[ALast] - ACenter));
    if (!(fit.Scale > 0.0))
        return std::nullopt;
    double a[4][8] = {};  // the normal matrix beside the identity, for its inverse
    std::array<TComplexD, 4> b{};
    for (std::size_t i = AFirst; i <= ALast; ++i) {
        const double sigma = ASigma(i);
        if (!(sigma > 0.0) || !std::isfinite(sigma))
            return std::nullopt;
        const double w = 1.0 / (sigma * sigma);
        const double x = (AAxis[i] - ACenter) / fit.Scale;
        double pw[7] = {1.0};
        for (int k = 1; k < 7; ++k)
            pw[k] = pw[k - 1] * x;
        for (std::size_t r = 0; r < m; ++r) {
            for (std::size_t c = 0; c < m; ++c)
                a[r][c] += w * pw[r + c];
            b[r] += w * pw[r] * AW[i];
        }
    }
    for (std::size_t r = 0; r < m; ++r)
        a[r][m + r] = 1.0;
    // Gauss-Jordan with partial pivoting: x stays within [-1, 1], so the matrix is well scaled.
    for (std::size_t c = 0; c < m; ++c) {
        std::size_t piv = c;
        for (std::size_t r = c + 1; r < m; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[piv][c]))
                piv = r;
        if (!(std::fabs(a[piv][c]) > 1e-12 * std::fabs(a[0][0])))
            return std::nullopt;
        std::swap(a[c], a[piv]);
        const double d = a[c][c];
        for (std::size_t k = 0; k < 2 * m; ++k)
            a[c][k] /= d;
        for (std::size_t r = 0; r < m; ++r) {
            if (r == c)
                continue;
            const double f = a[r][c];
            for (std::size_t k = 0; k < 2 * m; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    for (std::size_t r = 0; r < m; ++r) {
        TComplexD v;
        for (std::size_t c = 0; c < m; ++c)
            v += a[r][m + c] * b[c];
        fit.C[r] = v;
    }
    fit.ValueSd = std::sqrt(std::max(a[0][m], 0.0));
    fit.SlopeSd = m > 1 ? std::sqrt(std::max(a[1][m + 1], 0.0)) / fit.Scale : 0.0;
    double chi2 = 0.0;
    for (std::size_t i = AFirst; i <= ALast; ++i) {
        const double sigma = ASigma(i);
        chi2 += std::norm(AW[i] - fit.Value((AAxis[i] - ACenter) / fit.Scale)) / (sigma * sigma);
    }
    fit.Dof = 2 * (count - m);
    fit.Chi2PerDof = fit.Dof > 0 ? chi2 / double(fit.Dof) : 0.0;
    if (!std::isfinite(fit.Chi2PerDof) || !std::isfinite(fit.ValueSd) || !std::isfinite(fit.SlopeSd))
        return std::nullopt;
    return fit;
}

// Q's relative noise that the slope and the loss at a resonance are smoothed down to.
constexpr double QNoiseTarget = 0.003;

// The value and slope of the immittance AW at a resonance near AFreq (its zero crossing between
// samples AP and AQ), smoothed over as many samples as the noise needs: a local cubic
// least-squares fit on a window doubled until Q's noise is below QNoiseTarget, or the window's
// residuals show that a cubic no longer follows the curve, or it spans the sweep. Dense noisy
// points thus give the figure of sparse clean ones instead of the slope between two noisy
// neighbours. Empty when the narrowest window (the interpolation's own samples) is already
// quiet enough: then the curve between samples is read as before. AGammaNoise: the RMS noise
// of Γ; ASigmaOfW(i): the noise of one component of AW[i]; ADirectLoss: the loss is AW's
// real part (else that of 1/AW).
struct TSmoothed {
    double Freq = 0.0;
    TComplexD Value;
    TComplexD Slope;  // per hertz
};

std::optional<TSmoothed> SmoothedResonance(const TSweepAxis& AAxis, const std::vector<TComplexD>& AW,
                                           const std::function<double(std::size_t)>& ASigmaOfW, double AGammaNoise,
                                           bool ADirectLoss, std::size_t AP, std::size_t AQ, double AFreq)
{
    if (!(AGammaNoise > 0.0))
        return std::nullopt;
    const std::size_t n = AAxis.Size();
    std::optional<TLocalFit> best;
    for (std::size_t half = 2;; half *= 2) {
        const std::size_t first = AP + 1 >= half ? AP + 1 - half : 0;
        const std::size_t last = std::min(n - 1, AQ - 1 + half);
        const std::optional<TLocalFit> fit = FitLocal(AAxis, AW, ASigmaOfW, first, last, AFreq);
        if (!fit)
            break;
        // Residuals beyond the noise (allowing for the noise estimate's own error): the
        // window has outgrown the cubic; the last one that held stands.
        if (best && fit->Chi2PerDof > 1.5 + 4.0 * std::sqrt(2.0 / double(std::max<std::size_t>(fit->Dof, 1))))
            break;
        const bool narrowest = !best;
        best = fit;
        const TComplexD v = fit->Value(0.0);
        const double slope = std::fabs((fit->SlopeX(0.0) / fit->Scale).imag());
        const double loss = ADirectLoss ? std::fabs(v.real()) : std::abs(v);
        const double rel = std::hypot(slope > 0.0 ? fit->SlopeSd / slope : 1.0, loss > 0.0 ? fit->ValueSd / loss : 1.0);
        if (rel <= QNoiseTarget) {
            if (narrowest)
                return std::nullopt;
            break;
        }
        if (first == 0 && last == n - 1)
            break;
    }
    if (!best)
        return std::nullopt;
    // The resonance is where the fitted curve's imaginary part crosses zero: Newton from the
    // crossing of the samples, kept only inside the window.
    const double lo = (AAxis[0] - AFreq) / best->Scale, hi = (AAxis[n - 1] - AFreq) / best->Scale;
    double x = 0.0;
    for (int k = 0; k < 30; ++k) {
        const double d = best->SlopeX(x).imag();
        if (d == 0.0)
            break;
        const double next = x - best->Value(x).imag() / d;
        if (!std::isfinite(next) || next < std::max(lo, -1.0) || next > std::min(hi, 1.0)) {
            x = 0.0;
            break;
        }
        const bool done = std::fabs(next - x) < 1e-12;
        x = next;
        if (done)
            break;
    }
    return TSmoothed{AFreq + x * best->Scale, best->Value(x), best->SlopeX(x) / best->Scale};
}

// The fitted circuit's resonance of the same kind nearest AFreq, searched a sample or so on
// either side, and its Q from the circuit's own slope: the rising zero of its reactance
// (series) or susceptance (parallel).
struct TFitResonance {
    TFigure Freq;
    TFigure Q;
};

TFitResonance FittedResonance(const TTankList& ATanks, const TSweepAxis& AAxis, double AFreq, bool ASeries)
{
    TFitResonance result{TFigure::Absent(TMissing::NoCircuit), TFigure::Absent(TMissing::NoCircuit)};
    const auto immittance = [&](double f) {
        const TComplexD z = CircuitImpedance(ATanks, f);
        return ASeries ? z : Divide(TComplexD(1.0, 0.0), z);
    };
    const auto h = [&](double f) { return immittance(f).imag(); };
    try {
        const std::size_t i = AAxis.Interval(AFreq);
        const double a = AAxis[i == 0 ? 0 : i - 1];
        const double b = AAxis[std::min(i + 2, AAxis.Size() - 1)];
        constexpr int Steps = 64;
        std::optional<double> best;
        double prevF = a, prevH = h(a);
        for (int k = 1; k <= Steps; ++k) {
            const double f = a + (b - a) * k / Steps;
            const double hf = h(f);
            if (prevH < 0.0 && hf >= 0.0) {
                const double root = BisectRoot(h, prevF, f);
                if (!best || std::fabs(root - AFreq) < std::fabs(*best - AFreq))
                    best = root;
            }
            prevF = f;
            prevH = hf;
        }
        if (!best)
            return result;
        const double f0 = *best;
        result.Freq = TFigure::Of(f0);
        const double loss = immittance(f0).real();
        if (!(loss > 0.0)) {
            result.Q = TFigure::Absent(TMissing::NoLoss);
            return result;
        }
        const double d = f0 * 1e-6;
        const double slope = (h(f0 + d) - h(f0 - d)) / (2.0 * d);
        result.Q = TFigure::Of(CheckFinite(f0 * slope / (2.0 * loss)));
    } catch (const EMathError&) {
        // A circuit without a finite impedance here has no resonance to offer.
        return {TFigure::Absent(TMissing::NoCircuit), TFigure::Absent(TMissing::NoCircuit)};
    }
    return result;
}

}  // namespace

std::string MissingText(TMissing AWhy)
{
    switch (AWhy) {
        case TMissing::None:
            return "";
        case TMissing::NoData:
            return "no data";
        case TMissing::OutsideSweep:
            return "outside the sweep";
        case TMissing::NoCrossing:
            return "no crossing inside the sweep";
        case TMissing::BandStart:
            return "band edge reached: inside the band at the sweep's start";
        case TMissing::BandStop:
            return "band edge reached: inside the band at the sweep's stop";
        case TMissing::NotReached:
            return "not reached inside the sweep";
        case TMissing::NoCircuit:
            return "no fitted circuit resonance";
        case TMissing::NoLoss:
            return "no loss at resonance";
    }
    return "";
}

TComplexD CircuitImpedance(const TTankList& ATanks, double AFreq)
{
    const TComplexD s(0.0, TwoPi * AFreq);
    TComplexD z;
    for (const TTank& t : ATanks) {
        if (t.IsShortCircuit())
            continue;
        const TComplexD branch = Divide(1.0, double(t.R) + s * double(t.L));
        z += Divide(1.0, double(t.G) + s * double(t.C) + branch);
    }
    return Checked(z);
}

TOnePortAnalysis AnalyseOnePort(const TScanArray& AZ, const TTankList* ATanks)
{
    const TSweepAxis axis = TSweepAxis::Of(AZ);
    const std::size_t n = axis.Size();
    const std::vector<TComplexD> z = Values(AZ);
    TOnePortAnalysis result;
    const bool haveCircuit = ATanks && !ATanks->empty();

    // Resonances: X changes sign between two samples (or across samples that read exactly 0).
    // A series resonance is located on Z, a parallel one on Y = 1/Z: each is the smooth one of
    // the two there, where the other peaks.
    const TImpedanceCurve curve(axis, z);
    std::vector<TComplexD> gamma(n);
    for (std::size_t i = 0; i < n; ++i)
        gamma[i] = GammaOf(z[i]);
    // Noise alone makes a near-resistive load's X cross zero again and again. A sign counts
    // only where |X| stands clear of the noise (dZ = 2·Z0·dΓ/(1 - Γ)², each component carrying
    // half of the noise's power); a resonance is a change between two such signs, placed at a
    // crossing between them.
    const double gammaNoise = GammaNoise(gamma);
    const double smoothNoise = std::min(gammaNoise, GammaNoise4(gamma));
    const auto clear = [&](std::size_t i) {
        const double xNoise = gammaNoise / std::sqrt(2.0) * std::norm(z[i] + AnalysisZ0) / (2.0 * AnalysisZ0);
        return z[i].imag() != 0.0 && std::fabs(z[i].imag()) > ResonanceNoiseFactor * xNoise;
    };
    std::optional<std::size_t> anchor;  // the last sample whose sign is clear
    for (std::size_t j = 0; j < n; ++j) {
        if (!clear(j))
            continue;
        if (!anchor || (z[*anchor].imag() < 0.0) == (z[j].imag() < 0.0)) {
            anchor = j;
            continue;
        }
        const bool series = z[*anchor].imag() < 0.0;
        // The crossings in the resonance's direction between the two clear samples, of
        // neighbouring non-zero samples; the one nearest the straight line's zero between
        // them stands for the resonance (without noise there is only one).
        const double lineZero =
            axis[*anchor] + (axis[j] - axis[*anchor]) * z[*anchor].imag() / (z[*anchor].imag() - z[j].imag());
        std::optional<std::pair<std::size_t, std::size_t>> crossing;
        double crossingDistance = 0.0;
        std::size_t prev = *anchor;
        for (std::size_t k = *anchor + 1; k <= j; ++k) {
            if (z[k].imag() == 0.0)
                continue;
            if ((z[prev].imag() < 0.0) == series && (z[k].imag() < 0.0) != series) {
                const double d = std::fabs(0.5 * (axis[prev] + axis[k]) - lineZero);
                if (!crossing || d < crossingDistance) {
                    crossing = std::pair{prev, k};
                    crossingDistance = d;
                }
            }
            prev = k;
        }
        const auto [p, q] = *crossing;  // the signs at the anchor and at j differ: one exists
        anchor = j;

        TResonance r;
        r.Kind = series ? TResonanceKind::Series : TResonanceKind::Parallel;
        const bool throughY = !series && curve.ThroughAdmittance(axis[p]);
        const std::vector<TComplexD>& w = throughY ? curve.Y() : z;
        if (q == p + 1)
            r.Freq = BisectRoot([&](double f) { return axis.ValueAt(w, f).imag(); }, axis[p], axis[q]);
        else
            r.Freq = axis[(p + q + 1) / 2];  // the middle one of the samples that read 0
        TComplexD v = axis.ValueAt(w, r.Freq);
        double slope = axis.SlopeAt(w, r.Freq).imag();
        // Between dense noisy samples the slope is mostly noise: smoothed over a width the
        // noise sets (dZ = (Z + Z0)² dΓ / (2 Z0), dY = -dZ / Z², each component half the power).
        const auto sigmaOfW = [&](std::size_t i) {
            const double dz = std::norm(z[i] + AnalysisZ0) / (2.0 * AnalysisZ0);
            return smoothNoise / std::sqrt(2.0) * (throughY ? dz / std::norm(z[i]) : dz);
        };
        if (const auto smooth = SmoothedResonance(axis, w, sigmaOfW, smoothNoise, throughY || series, p, q, r.Freq)) {
            r.Freq = smooth->Freq;
            v = smooth->Value;
            slope = smooth->Slope.imag();
        }
        r.AbsZ = throughY ? CheckedDiv(1.0, std::abs(v)) : std::abs(v);
        // Q from the slope of the reactance (series) or of the susceptance (parallel).
        const double loss = throughY || series ? v.real() : Divide(1.0, v).real();
        const double rising = throughY || series ? slope : -slope / std::norm(v);
        if (loss > 0.0)
            r.QSlope = TFigure::Of(CheckFinite(r.Freq * rising / (2.0 * loss)));
        else
            r.QSlope = TFigure::Absent(TMissing::NoLoss);
        if (haveCircuit) {
            const TFitResonance fit = FittedResonance(*ATanks, axis, r.Freq, series);
            r.FitFreq = fit.Freq;
            r.QFit = fit.Q;
        } else {
            r.FitFreq = r.QFit = TFigure::Absent(TMissing::NoCircuit);
        }
        result.Resonances.push_back(r);
    }

    // SWR: minimised as |Γ|², which stays smooth through a perfect match where |Γ| (and SWR)
    // has a corner.
    std::vector<double> g2(n);
    for (std::size_t i = 0; i < n; ++i)
        g2[i] = std::norm(gamma[i]);
    const auto g2At = [&](double f) { return std::norm(GammaOf(curve.ZAt(f))); };
    const auto minimumNear = [&](std::size_t k) {
        const double f = RefineMinimum(axis, k, g2At);
        const double v = g2At(f);
        return v < g2[k] ? std::pair{f, v} : std::pair{axis[k], g2[k]};
    };
    const std::size_t kMin = std::size_t(std::min_element(g2.begin(), g2.end()) - g2.begin());
    const auto [fMin, g2Min] = minimumNear(kMin);
    result.MinSwrFreq = TFigure::Of(fMin);
    result.MinSwr = TFigure::Of(SwrOf(std::sqrt(g2Min)));

    // One minimum per band under the largest limit, so that ripple inside a band does not
    // multiply the minima.
    const auto g2Limit = [](double ASwr) { return std::pow((ASwr - 1.0) / (ASwr + 1.0), 2.0); };
    // Noise makes the curve cross a level many times where it passes it: a band begins only at
    // a sample clearly below the level and ends only at one clearly above, so the crossings
    // within the noise are one edge however dense the points (|Γ|² moves by √2 |Γ| σ, and by σ²
    // where Γ is near 0).
    const auto g2Margin = [&](std::size_t i) {
        return CrossingNoiseFactor * (std::sqrt(2.0 * g2[i]) * smoothNoise + smoothNoise * smoothNoise);
    };
    std::vector<std::size_t> minima;
    const double widest = g2Limit(SwrLimits.back());
    for (std::size_t i = 0; i < n;) {
        if (!(g2[i] <= widest - g2Margin(i))) {
            ++i;
            continue;
        }
        std::size_t k = i;
        for (; i < n && !(g2[i] > widest + g2Margin(i)); ++i) {
            if (g2[i] < g2[k])
                k = i;
        }
        minima.push_back(k);
    }
    if (minima.empty())
        minima.push_back(kMin);

    for (std::size_t k : minima) {
        TSwrMinimum m;
        const auto [f, g2k] = minimumNear(k);
        m.Freq = f;
        m.Swr = SwrOf(std::sqrt(g2k));
        for (std::size_t b = 0; b < SwrLimits.size(); ++b) {
            TSwrBand& band = m.Bands[b];
            band.Limit = SwrLimits[b];
            const double level = g2Limit(band.Limit);
            if (g2k > level) {
                band.Low = band.High = band.Width = TFigure::Absent(TMissing::NotReached);
                continue;
            }
            const auto h = [&](std::size_t i) { return g2[i] - level; };
            const auto hf = [&](double x) { return g2At(x) - level; };
            band.Low = BandEdge(axis, h, hf, g2Margin, f, false);
            band.High = BandEdge(axis, h, hf, g2Margin, f, true);
            if (band.Low.Exists() && band.High.Exists())
                band.Width = TFigure::Of(band.High.Value - band.Low.Value);
            else
                band.Width = TFigure::Absent(band.Low.Exists() ? band.High.Missing : band.Low.Missing);
        }
        result.Minima.push_back(m);
    }
    return result;
}

TTwoPortAnalysis AnalyseTwoPort(const TScanArray& AS21)
{
    const TSweepAxis axis = TSweepAxis::Of(AS21);
    const std::size_t n = axis.Size();
    const std::vector<TComplexD> s = Values(AS21);
    std::vector<double> p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = std::norm(s[i]);
    const TTransmissionCurve curve(axis, s);
    const auto pAt = [&](double f) { return std::norm(curve.S21At(f)); };

    TTwoPortAnalysis result;
    const std::size_t k = std::size_t(std::max_element(p.begin(), p.end()) - p.begin());
    double fPeak = RefineMinimum(axis, k, [&](double f) { return -pAt(f); });
    double pPeak = pAt(fPeak);
    if (pPeak <= p[k]) {
        fPeak = axis[k];
        pPeak = p[k];
    }
    result.PassbandFreq = TFigure::Of(fPeak);
    result.PassbandGain = TFigure::Of(PowerDb(pPeak));

    for (const double drop : {3.0, 6.0}) {
        const double level = pPeak * std::pow(10.0, -drop / 10.0);
        const auto h = [&](std::size_t i) { return level - p[i]; };
        const auto hf = [&](double f) { return level - pAt(f); };
        const auto none = [](std::size_t) { return 0.0; };
        TFigure low = BandEdge(axis, h, hf, none, fPeak, false);
        TFigure high = BandEdge(axis, h, hf, none, fPeak, true);
        (drop == 3.0 ? result.Low3dB : result.Low6dB) = low;
        (drop == 3.0 ? result.High3dB : result.High6dB) = high;
    }
    return result;
}

TFigure GainAt(const TScanArray& AS21, double AFreq)
{
    const TSweepAxis axis = TSweepAxis::Of(AS21);
    if (!axis.Contains(AFreq))
        return TFigure::Absent(TMissing::OutsideSweep);
    return TFigure::Of(PowerDb(std::norm(TTransmissionCurve(axis, Values(AS21)).S21At(AFreq))));
}

TAnalysis Analyse(const TVnaResults& ARes)
{
    TAnalysis a;
    const TScanArray& data = ARes.CorrectedData;
    if (data.empty() || (!ARes.HasReflectionData() && !ARes.HasTransmissionData()))
        throw std::invalid_argument("there is no corrected measurement to analyse");
    a.Points = data.size();
    a.Start = data.front().Freq;
    a.Stop = data.back().Freq;
    a.OnePort = ARes.HasReflectionData();
    if (a.OnePort)
        return AnalyseImpedances(data, *ARes.Rlc);
    a.Transmission = AnalyseTwoPort(data);
    return a;
}

TAnalysis AnalyseImpedances(const TScanArray& AImpedance, const TRlcFitter& AFit)
{
    if (AImpedance.empty())
        throw std::invalid_argument("there is no corrected measurement to analyse");
    TAnalysis a;
    a.Points = AImpedance.size();
    a.Start = AImpedance.front().Freq;
    a.Stop = AImpedance.back().Freq;
    a.OnePort = true;
    const bool fitted = !AFit.Tanks.empty() && AFit.FittedZ.size() == AImpedance.size();
    a.Reflection = AnalyseOnePort(AImpedance, fitted ? &AFit.Tanks : nullptr);
    return a;
}

}  // namespace orvalis
