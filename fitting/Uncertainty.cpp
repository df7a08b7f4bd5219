#include "fitting/Uncertainty.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <stdexcept>

#include "core/Arith.h"
#include "core/Impedance.h"
#include "fitting/FitBand.h"

namespace orvalis {

namespace {

using cplx = std::complex<double>;
constexpr double TwoPi = 6.283185307179586;
constexpr double Infinity = std::numeric_limits<double>::infinity();

// An element value of a tank, or of its uncertainties, by index: 0 C, 1 G, 2 L, 3 R.
template <class T>
auto& Member(T& AT, int AElement)
{
    switch (AElement) {
        case 0:
            return AT.C;
        case 1:
            return AT.G;
        case 2:
            return AT.L;
        default:
            return AT.R;
    }
}
float Value(const TTank& AT, int AElement)
{
    return Member(AT, AElement);
}


bool BranchPresent(const TTank& AT)
{
    return AT.L != InfiniteValue && AT.R != InfiniteValue;
}

// Which values of a tank the fit estimated: the drawn elements, not the absent ones (0), the
// infinite ones, nor those of a short or open tank (fixed by the rounding, not by the data).
bool IsFree(const TTank& AT, int AElement)
{
    if (AT.IsShortCircuit() || AT.IsOpenCircuit())
        return false;
    const float v = Value(AT, AElement);
    if (v == 0.0f || v == InfiniteValue || !std::isfinite(v))
        return false;
    return AElement < 2 || BranchPresent(AT);
}

// 1/z without the library's general complex division (its care for infinities costs more
// than the rest of the sample's work).
inline cplx Recip(cplx AZ)
{
    const double n = AZ.real() * AZ.real() + AZ.imag() * AZ.imag();
    if (n == 0.0) [[unlikely]]
        RaiseMathError(TMathFault::mfZeroDivide);
    return {AZ.real() / n, -AZ.imag() / n};
}

struct TParameter {
    std::size_t Tank = 0;
    int Element = 0;
    double Value = 0.0;
};

// The circuit's impedance at angular frequency AOmega, and in ACr/ACi the derivative of Z with
// respect to each parameter's logarithm (d Z / d ln v = v dZ/dv). Per tank: Z_t = 1/Y_t,
// Y_t = G + sC + 1/(R + sL), so dZ_t/dG = -Z_t^2, dZ_t/dC = -s Z_t^2, dZ_t/dR = Z_t^2 B^2 and
// dZ_t/dL = s Z_t^2 B^2, B = 1/(R + sL).
cplx ImpedanceAndDerivatives(const TTankList& ATanks, const std::vector<TParameter>& AParams, double AOmega,
                             std::vector<double>& ACr, std::vector<double>& ACi)
{
    const cplx s(0.0, AOmega);
    const std::size_t np = AParams.size();
    cplx z = 0.0;
    std::size_t p = 0;
    for (std::size_t k = 0; k < ATanks.size(); ++k) {
        const TTank& t = ATanks[k];
        if (t.IsShortCircuit())
            continue;
        const cplx b = BranchPresent(t) ? Recip(cplx(double(t.R), AOmega * double(t.L))) : cplx(0.0);
        const cplx zt = Recip(cplx(double(t.G), AOmega * double(t.C)) + b);
        z += zt;
        const cplx z2 = zt * zt;
        for (; p < np && AParams[p].Tank == k; ++p) {
            cplx d;
            switch (AParams[p].Element) {
                case 0:
                    d = -s * z2;
                    break;
                case 1:
                    d = -z2;
                    break;
                case 2:
                    d = s * z2 * b * b;
                    break;
                default:
                    d = z2 * b * b;
                    break;
            }
            d *= AParams[p].Value;
            ACr[p] = d.real();
            ACi[p] = d.imag();
        }
    }
    return z;
}

// Eigenvalues and eigenvectors of a symmetric matrix by cyclic Jacobi rotations: A is
// overwritten, AValues receives the eigenvalues, AVectors the eigenvectors as columns.
// The matrices are small (four values per tank), where Jacobi is accurate and simple.
void SymmetricEigen(std::vector<double>& A, std::size_t N, std::vector<double>& AValues, std::vector<double>& AVectors)
{
    AVectors.assign(N * N, 0.0);
    for (std::size_t i = 0; i < N; ++i)
        AVectors[i * N + i] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            diag += A[i * N + i] * A[i * N + i];
            for (std::size_t j = i + 1; j < N; ++j)
                off += A[i * N + j] * A[i * N + j];
        }
        if (off <= 1e-30 * diag)
            break;
        for (std::size_t p = 0; p < N; ++p) {
            for (std::size_t q = p + 1; q < N; ++q) {
                const double apq = A[p * N + q];
                if (apq == 0.0)
                    continue;
                const double theta = (A[q * N + q] - A[p * N + p]) / (2.0 * apq);
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                for (std::size_t k = 0; k < N; ++k) {
                    const double akp = A[k * N + p], akq = A[k * N + q];
                    A[k * N + p] = c * akp - s * akq;
                    A[k * N + q] = s * akp + c * akq;
                }
                for (std::size_t k = 0; k < N; ++k) {
                    const double apk = A[p * N + k], aqk = A[q * N + k];
                    A[p * N + k] = c * apk - s * aqk;
                    A[q * N + k] = s * apk + c * aqk;
                }
                for (std::size_t k = 0; k < N; ++k) {
                    const double vkp = AVectors[k * N + p], vkq = AVectors[k * N + q];
                    AVectors[k * N + p] = c * vkp - s * vkq;
                    AVectors[k * N + q] = s * vkp + c * vkq;
                }
            }
        }
    }
    AValues.resize(N);
    for (std::size_t i = 0; i < N; ++i)
        AValues[i] = A[i * N + i];
}

}  // namespace

bool IsDetermined(double AValue, double AUncertainty)
{
    return std::isfinite(AUncertainty) && AUncertainty <= std::fabs(AValue);
}

TCircuitUncertainty EstimateUncertainty(const TTankList& ATanks, const TSingleArray& AFreq,
                                        const TComplexArray& AMeasured, const TSingleArray& AWeights,
                                        const TSingleArray& AVariances)
{
    const std::size_t n = AFreq.size();
    if (AMeasured.size() != n || AWeights.size() != n || (!AVariances.empty() && AVariances.size() != n))
        throw std::invalid_argument("the samples, weights and variances differ in length");
    TCircuitUncertainty result;
    result.Tanks.assign(ATanks.size(), TTankUncertainty());

    std::vector<TParameter> params;
    for (std::size_t k = 0; k < ATanks.size(); ++k) {
        for (int e = 0; e < 4; ++e) {
            if (IsFree(ATanks[k], e))
                params.push_back({k, e, double(Value(ATanks[k], e))});
        }
    }
    const std::size_t np = params.size();
    result.Parameters = np;

    std::size_t used = 0;
    bool allVariances = !AVariances.empty();
    for (std::size_t i = 0; i < n; ++i) {
        if (AWeights[i] > 0.0f) {
            ++used;
            allVariances = allVariances && AVariances[i] > 0.0f && std::isfinite(AVariances[i]);
        }
    }
    result.Points = used;
    result.FromVariances = allVariances && used > 0;
    if (np == 0)
        return result;

    // Normal matrix A = J^T W J and the noise's share B = J^T W Sigma W J, both over the
    // relative element values, accumulated sample by sample (upper triangles). The noise is
    // that of the reflection coefficient, where a receiver's noise is about equal at every
    // sample; in ohms it grows with |dZ/dGamma|^2 = |Z + Z0|^4 / (4 Z0^2), by thousands
    // between a tank's skirts and its resonance. Sigma_i is that factor times the sample's
    // variance of Gamma, or times the one common variance of Gamma the residuals give.
    std::vector<double> A(np * np, 0.0), B(np * np, 0.0);
    std::vector<double> cr(np), ci(np);
    double residual = 0.0, gainSum = 0.0, varianceSum = 0.0;
    const double z0 = ReferenceImpedance;
    auto update = [np, &cr, &ci](std::vector<double>& AM, double AFactor) {
        for (std::size_t j = 0; j < np; ++j) {
            const double fr = AFactor * cr[j], fi = AFactor * ci[j];
            double* row = AM.data() + j * np;
            for (std::size_t m = j; m < np; ++m)
                row[m] += fr * cr[m] + fi * ci[m];
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double w = AWeights[i];
        if (!(w > 0.0))
            continue;
        const cplx z = ImpedanceAndDerivatives(ATanks, params, TwoPi * double(AFreq[i]), cr, ci);
        const cplx r = z - cplx(AMeasured[i].Re, AMeasured[i].Im);
        const double zz = std::norm(z + z0);
        const double gain = CheckFinite(zz * zz / (4.0 * z0 * z0));  // |dZ/dGamma|^2 at the circuit's Z
        if (!(gain > 0.0))
            RaiseMathError(TMathFault::mfZeroDivide);
        const double w2 = w * w;
        residual += w2 * std::norm(r);
        gainSum += w2 * gain;
        // Per real part: half the complex sample's variance; with the noise from the
        // residuals, the common variance of Gamma is applied afterwards.
        double sigma2 = gain;
        if (result.FromVariances) {
            sigma2 *= 0.5 * double(AVariances[i]);
            varianceSum += AVariances[i];
        }
        update(A, w2);
        update(B, w2 * w2 * sigma2);
    }
    CheckFinite(residual);
    CheckFinite(gainSum);
    double scale = 1.0;
    // Every sample that takes part carries the noise, however little it weighs in the fit.
    const double dof = 2.0 * double(used) - double(np);
    if (result.FromVariances) {
        result.NoiseRms = std::sqrt(varianceSum / double(used));
    } else if (dof > 0.0) {
        scale = residual / gainSum * double(used) / dof;
        result.NoiseRms = std::sqrt(2.0 * scale);
    }
    auto undetermined = [&] {
        for (const TParameter& q : params)
            Member(result.Tanks[q.Tank], q.Element) = Infinity;
        return result;
    };
    if (dof <= 0.0)
        return undetermined();
    for (std::size_t j = 0; j < np; ++j) {
        for (std::size_t m = 0; m < j; ++m) {
            A[j * np + m] = A[m * np + j];
            B[j * np + m] = B[m * np + j];
        }
    }

    // Jacobi scaling to a unit diagonal, then A^-1 through the eigenvalues. An eigenvalue at
    // rounding level is a direction the data leave free: every element it moves is undetermined.
    std::vector<double> d(np);
    for (std::size_t j = 0; j < np; ++j) {
        const double a = A[j * np + j];
        d[j] = a > 0.0 && std::isfinite(a) ? 1.0 / std::sqrt(a) : 0.0;
    }
    std::vector<double> As(np * np);
    for (std::size_t j = 0; j < np; ++j) {
        for (std::size_t m = 0; m < np; ++m)
            As[j * np + m] = A[j * np + m] * d[j] * d[m];
    }
    std::vector<double> lambda, V;
    SymmetricEigen(As, np, lambda, V);
    const double lmax = *std::max_element(lambda.begin(), lambda.end());
    const double tiny = std::max(lmax, 0.0) * 1e-12;
    std::vector<bool> free(np, false);
    std::vector<double> Ainv(np * np, 0.0);  // of the scaled matrix
    for (std::size_t e = 0; e < np; ++e) {
        if (!(lambda[e] > tiny)) {
            for (std::size_t j = 0; j < np; ++j)
                free[j] = free[j] || std::fabs(V[j * np + e]) > 1e-6 || d[j] == 0.0;
            continue;
        }
        for (std::size_t j = 0; j < np; ++j) {
            for (std::size_t m = 0; m < np; ++m)
                Ainv[j * np + m] += V[j * np + e] * V[m * np + e] / lambda[e];
        }
    }
    for (std::size_t j = 0; j < np; ++j) {
        if (d[j] == 0.0)
            free[j] = true;
    }
    // Cov = A^-1 B A^-1 in the scaled variables: Ainv (D B D) Ainv, then undone by D.
    for (std::size_t j = 0; j < np; ++j) {
        double u = Infinity;
        if (!free[j]) {
            double v = 0.0;
            for (std::size_t a = 0; a < np; ++a) {
                const double left = Ainv[j * np + a] * d[a];
                if (left == 0.0)
                    continue;
                for (std::size_t b = 0; b < np; ++b)
                    v += left * B[a * np + b] * d[b] * Ainv[b * np + j];
            }
            v *= scale * d[j] * d[j];
            u = std::sqrt(std::max(v, 0.0)) * std::fabs(params[j].Value);
            if (!std::isfinite(u))
                u = Infinity;
        }
        Member(result.Tanks[params[j].Tank], params[j].Element) = u;
    }
    return result;
}

TCircuitUncertainty EstimateUncertainty(const TRlcFitter& AFitter, const TSingleArray& AVariances)
{
    try {
        if (AFitter.Tanks.empty() || AFitter.FittedZ.empty())
            return {};
        return EstimateUncertainty(AFitter.Tanks, AFitter.Ft.Freq, AFitter.Ft.MeasuredZ, AFitter.Ft.Weights,
                                   AVariances.size() == AFitter.Ft.Freq.size() ? AVariances : TSingleArray());
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace orvalis

namespace orvalis {

namespace {

// Elements below this ratio of value to uncertainty are tested for removal; one goes when the
// noise-weighted chi^2 rises by less than the 99 % point of chi^2 with one degree of freedom.
constexpr double CandidateRatio = 5.0;
constexpr double DropTestCritical = 6.63;
// Each refit costs samples x values^2 per step: beyond this work (a long sweep at a high order)
// the drawn circuit stays as fitted, so that the window never stalls on it; and each round
// tests only the few least determined candidates.
constexpr double MaxSettleWork = 2e7;
constexpr int CandidatesPerRound = 4;

// The sums of one circuit over the samples of weight > 0, for the refits of the drawing's
// check: the normal matrix and gradient over relative element values under the weights
// AFitWeighted (the fit's w^2, or the noise's 1/Sigma), the weighted sum of squared
// residuals, and chi^2 = sum |r|^2 / Sigma in units of the noise's variance of Gamma. Without
// AWithDerivatives only the two sums of squares (a trial step is judged by them alone).
struct TSums {
    std::vector<double> A, G;
    double S = 0.0, Chi2 = 0.0;
};

TSums CircuitSums(const TTankList& ATanks, const std::vector<TParameter>& AParams, const TSingleArray& AFreq,
                  const TComplexArray& AMeasured, const TSingleArray& AWeights, const TSingleArray& AVariances,
                  bool ANoiseWeighted, bool AWithDerivatives = true)
{
    static const std::vector<TParameter> none;
    const std::vector<TParameter>& params = AWithDerivatives ? AParams : none;
    const std::size_t np = params.size();
    TSums s;
    s.A.assign(np * np, 0.0);
    s.G.assign(np, 0.0);
    std::vector<double> cr(np), ci(np);
    const double z0 = ReferenceImpedance;
    for (std::size_t i = 0; i < AFreq.size(); ++i) {
        const double w = AWeights[i];
        if (!(w > 0.0))
            continue;
        const cplx z = ImpedanceAndDerivatives(ATanks, params, TwoPi * double(AFreq[i]), cr, ci);
        const cplx r = z - cplx(AMeasured[i].Re, AMeasured[i].Im);
        const double zz = std::norm(z + z0);
        double sigma = CheckFinite(zz * zz / (4.0 * z0 * z0));
        if (!AVariances.empty())
            sigma *= double(AVariances[i]);
        if (!(sigma > 0.0))
            RaiseMathError(TMathFault::mfZeroDivide);
        s.Chi2 += std::norm(r) / sigma;
        const double f = ANoiseWeighted ? 1.0 / sigma : w * w;
        s.S += f * std::norm(r);
        for (std::size_t j = 0; j < np; ++j) {
            s.G[j] += f * (cr[j] * r.real() + ci[j] * r.imag());
            for (std::size_t m = j; m < np; ++m)
                s.A[j * np + m] += f * (cr[j] * cr[m] + ci[j] * ci[m]);
        }
    }
    CheckFinite(s.Chi2);
    CheckFinite(s.S);
    for (std::size_t j = 0; j < np; ++j)
        for (std::size_t m = 0; m < j; ++m)
            s.A[j * np + m] = s.A[m * np + j];
    return s;
}

std::vector<TParameter> FreeParameters(const TTankList& ATanks)
{
    std::vector<TParameter> params;
    for (std::size_t k = 0; k < ATanks.size(); ++k)
        for (int e = 0; e < 4; ++e)
            if (IsFree(ATanks[k], e))
                params.push_back({k, e, double(Value(ATanks[k], e))});
    return params;
}

// Solves the small dense system AM x = AB by Gaussian elimination with partial pivoting;
// false when it is singular.
bool SolveSmall(std::vector<double> AM, std::vector<double>& AB)
{
    const std::size_t n = AB.size();
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t piv = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(AM[r * n + c]) > std::fabs(AM[piv * n + c]))
                piv = r;
        if (!(std::fabs(AM[piv * n + c]) > 0.0))
            return false;
        if (piv != c) {
            for (std::size_t k = 0; k < n; ++k)
                std::swap(AM[c * n + k], AM[piv * n + k]);
            std::swap(AB[c], AB[piv]);
        }
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = AM[r * n + c] / AM[c * n + c];
            for (std::size_t k = c; k < n; ++k)
                AM[r * n + k] -= f * AM[c * n + k];
            AB[r] -= f * AB[c];
        }
    }
    for (std::size_t c = n; c-- > 0;) {
        double v = AB[c];
        for (std::size_t k = c + 1; k < n; ++k)
            v -= AM[c * n + k] * AB[k];
        AB[c] = v / AM[c * n + c];
    }
    for (double v : AB)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Levenberg-Marquardt steps on the circuit's free values (relative, each kept positive)
// towards the least weighted sum of squares; returns the final sums, and in AInitialS the
// weighted sum of squares it started from.
TSums Refit(TTankList& ATanks, const TSingleArray& AFreq, const TComplexArray& AMeasured, const TSingleArray& AWeights,
            const TSingleArray& AVariances, bool ANoiseWeighted, double* AInitialS = nullptr)
{
    std::vector<TParameter> params = FreeParameters(ATanks);
    TSums s = CircuitSums(ATanks, params, AFreq, AMeasured, AWeights, AVariances, ANoiseWeighted);
    if (AInitialS)
        *AInitialS = s.S;
    double lambda = 1e-3;
    for (int it = 0; it < 20 && !params.empty(); ++it) {
        const std::size_t np = params.size();
        std::vector<double> m = s.A, step(np);
        for (std::size_t j = 0; j < np; ++j) {
            m[j * np + j] *= 1.0 + lambda;
            step[j] = -s.G[j];
        }
        if (!SolveSmall(m, step))
            break;
        TTankList trial = ATanks;
        bool ok = true;
        for (std::size_t j = 0; j < np && ok; ++j) {
            const double v = params[j].Value * std::max(1.0 + step[j], 0.1);
            ok = std::isfinite(v) && v < double(InfiniteValue) * 0.5;
            if (ok)
                Member(trial[params[j].Tank], params[j].Element) = float(v);
        }
        TSums t;
        try {
            // The derivatives only where the step is taken: most trials near the minimum are not.
            if (ok)
                t = CircuitSums(trial, params, AFreq, AMeasured, AWeights, AVariances, ANoiseWeighted, false);
        } catch (const EMathError&) {
            ok = false;
        }
        if (ok && t.S < s.S) {
            const double gain = (s.S - t.S) / s.S;
            ATanks = std::move(trial);
            params = FreeParameters(ATanks);
            s = CircuitSums(ATanks, params, AFreq, AMeasured, AWeights, AVariances, ANoiseWeighted);
            lambda = std::max(lambda * 0.3, 1e-9);
            if (gain < 1e-9)
                break;
        } else {
            lambda *= 10.0;
            if (lambda > 1e6)
                break;
        }
    }
    return s;
}

// The circuit without one element, in its plain form: a tank left without elements (or with a
// branch of neither L nor R, a short) was an element in series, and goes; a branch of R alone joins the tank's conductance; a tank of a resistor
// alone joins the series resistance of the first tank (R-L), which it equals. Empty when the
// element cannot go (it would leave nothing).
TTankList Without(const TTankList& ATanks, std::size_t ATank, int AElement)
{
    TTankList t = ATanks;
    TTank& k = t[ATank];
    Member(k, AElement) = 0.0f;
    if (BranchPresent(k) && k.L == 0.0f && k.R != 0.0f && (k.C != 0.0f || k.G != 0.0f)) {
        k.G = ToSingle(double(k.G) + 1.0 / double(k.R));
        k.L = k.R = InfiniteValue;
    }
    // A tank of that element alone is an element in series: not drawn, it is a wire.
    if (k.IsOpenCircuit() || k.IsShortCircuit()) {
        if (t.size() == 1)
            return {};
        t.erase(t.begin() + std::ptrdiff_t(ATank));
        return t;
    }
    const bool resistorAlone = !BranchPresent(k) && k.C == 0.0f && k.G > 0.0f;
    if (resistorAlone) {
        for (std::size_t j = 0; j < t.size(); ++j) {
            TTank& s = t[j];
            if (j != ATank && s.C == 0.0f && s.G == 0.0f && BranchPresent(s)) {
                s.R = ToSingle(double(s.R) + 1.0 / double(k.G));
                t.erase(t.begin() + std::ptrdiff_t(ATank));
                break;
            }
        }
    }
    return t;
}

// The variance of Gamma's noise per real part from the samples alone, independent of any
// model: second differences cancel a smooth curve and leave the noise, six times its
// variance; the median ignores the few a sharp resonance leaves (|d|^2 of complex Gaussian
// noise is exponential, its median ln 2 of its mean). 0 with too few samples.
double NoiseOfGamma(const TComplexArray& AMeasured, const TSingleArray& AWeights)
{
    std::vector<double> d2;
    const cplx z0(ReferenceImpedance, 0.0);
    auto gamma = [&](std::size_t I) {
        const cplx z(AMeasured[I].Re, AMeasured[I].Im);
        return (z - z0) / (z + z0);
    };
    for (std::size_t i = 1; i + 1 < AMeasured.size(); ++i) {
        if (!(AWeights[i - 1] > 0.0f && AWeights[i] > 0.0f && AWeights[i + 1] > 0.0f))
            continue;
        const double v = std::norm(gamma(i - 1) - 2.0 * gamma(i) + gamma(i + 1));
        if (std::isfinite(v))
            d2.push_back(v);
    }
    if (d2.size() < 8)
        return 0.0;
    auto mid = d2.begin() + std::ptrdiff_t(d2.size() / 2);
    std::nth_element(d2.begin(), mid, d2.end());
    return *mid / (6.0 * std::log(2.0)) / 2.0;
}

}  // namespace

int SettleCircuit(TRlcFitter& AFitter, const TSingleArray& AVariances, TCircuitUncertainty* AUncertainty)
{
    if (AUncertainty)
        *AUncertainty = {};
    if (AFitter.Tanks.empty() || AFitter.FittedZ.empty())
        return 0;
    const TSingleArray& freq = AFitter.Ft.Freq;
    const TComplexArray& measured = AFitter.Ft.MeasuredZ;
    const TSingleArray& weights = AFitter.Ft.Weights;
    int dropped = 0;
    const double np0 = double(FreeParameters(AFitter.Tanks).size());
    if (double(freq.size()) * np0 * np0 > MaxSettleWork)
        return 0;
    try {
        // The variances serve when every sample of the fit has one, as for EstimateUncertainty.
        if (!AVariances.empty() && AVariances.size() != freq.size())
            return 0;
        bool fromVariances = !AVariances.empty();
        bool anyUsed = false;
        for (std::size_t i = 0; i < weights.size() && fromVariances; ++i) {
            if (weights[i] > 0.0f) {
                anyUsed = true;
                fromVariances = AVariances[i] > 0.0f && std::isfinite(AVariances[i]);
            }
        }
        const TSingleArray& variances = fromVariances && anyUsed ? AVariances : TSingleArray();
        TTankList tanks = AFitter.Tanks;
        // The drawn values at the least squares of the fit's own weights: the rounding of the
        // model's values and the rules of the drawing leave them off it, and the uncertainties
        // hold at that minimum.
        bool changed = false;
        {
            TTankList polished = tanks;
            double s0 = 0.0;
            const TSums s1 = Refit(polished, freq, measured, weights, variances, false, &s0);
            if (s1.S < s0) {
                tanks = std::move(polished);
                changed = true;
            }
        }
        TCircuitUncertainty u;
        // The circuit's best for the noise when the last round already found it: the candidate
        // that went was refitted so, and that minimum is the next round's reference.
        std::optional<TSums> noiseBest;
        for (;;) {
            u = EstimateUncertainty(tanks, freq, measured, weights, variances);
            const std::vector<TParameter> params = FreeParameters(tanks);
            // Candidates: the elements least determined, up to a ratio of value to uncertainty
            // that a real element of the device rarely shows.
            std::vector<std::pair<double, std::size_t>> order;
            for (std::size_t j = 0; j < params.size(); ++j) {
                TTankUncertainty ut = u.Tanks[params[j].Tank];
                const double uj = Member(ut, params[j].Element);
                const double ratio = std::isfinite(uj) ? std::fabs(params[j].Value) / uj : 0.0;
                if (ratio < CandidateRatio)
                    order.push_back({ratio, j});
            }
            if (order.empty())
                break;
            std::sort(order.begin(), order.end());
            // The full circuit at its best for the noise, as the reference of the test.
            TSums f;
            if (noiseBest) {
                f = std::move(*noiseBest);
                noiseBest.reset();
            } else {
                TTankList full = tanks;
                f = Refit(full, freq, measured, weights, variances, true);
            }
            const double dof = 2.0 * double(u.Points) - double(params.size());
            if (!(dof > 0.0) || !(f.Chi2 > 0.0))
                break;
            // chi^2 in units of the noise: the variances' own, else the residuals' estimate, but
            // never above the noise the samples show on their own: a circuit that cannot follow
            // the data (too low an order) has residuals far above the noise, and against those
            // every element would look dispensable.
            double noise = 0.5;
            if (variances.empty()) {
                noise = f.Chi2 / dof;
                if (const double own = NoiseOfGamma(measured, weights); own > 0.0)
                    noise = std::min(noise, own);
            }
            bool removed = false;
            if (order.size() > std::size_t(CandidatesPerRound))
                order.resize(std::size_t(CandidatesPerRound));
            for (const auto& [ratio, j] : order) {
                TTankList reduced = Without(tanks, params[j].Tank, params[j].Element);
                if (reduced.empty())
                    continue;
                TSums r;
                try {
                    r = Refit(reduced, freq, measured, weights, variances, true);
                } catch (const EMathError&) {
                    continue;
                }
                // F-test of the nested circuits on the noise-weighted residuals (one value
                // fewer): the element goes when the data do not need it at the 1 % level.
                const double rise = (r.Chi2 - f.Chi2) / noise;
                if (rise < DropTestCritical) {
                    noiseBest = std::move(r);
                    // The values as the fit weighs the samples.
                    Refit(reduced, freq, measured, weights, variances, false);
                    tanks = std::move(reduced);
                    removed = true;
                    ++dropped;
                    break;
                }
            }
            if (!removed)
                break;
        }
        // The last round's estimate is that of the circuit as it now stands.
        if (AUncertainty)
            *AUncertainty = std::move(u);
        if (dropped == 0 && !changed)
            return 0;
        TScanArray fitted(freq.size());
        for (std::size_t i = 0; i < freq.size(); ++i) {
            fitted[i].Freq = Rnd64(freq[i]);
            fitted[i].Value = FittedCircuitImpedance(tanks, double(fitted[i].Freq));
        }
        AFitter.Tanks = std::move(tanks);
        AFitter.FittedZ = std::move(fitted);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // The circuit as fitted stands.
        if (AUncertainty)
            *AUncertainty = {};
        return 0;
    }
    return dropped;
}

}  // namespace orvalis
