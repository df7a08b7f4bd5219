#include "fitting/Uncertainty.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

#include "core/Arith.h"

namespace orvalis {

namespace {

using cplx = std::complex<double>;
constexpr double TwoPi = 6.283185307179586;
constexpr double Infinity = std::numeric_limits<double>::infinity();

// An element value of a tank, by index: 0 C, 1 G, 2 L, 3 R.
double& Member(TTankUncertainty& AU, int AElement)
{
    switch (AElement) {
        case 0:
            return AU.C;
        case 1:
            return AU.G;
        case 2:
            return AU.L;
        default:
            return AU.R;
    }
}
float Value(const TTank& AT, int AElement)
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
    // relative element values, accumulated sample by sample (upper triangles); and the
    // weighted residual sum. B is kept as A + D, D gathering only the samples whose factor
    // w^4 sigma^2 differs from w^2: with the noise from the residuals, the samples of full
    // weight (most of them) cost one update, not two.
    std::vector<double> A(np * np, 0.0), D(np * np, 0.0);
    std::vector<double> cr(np), ci(np);
    double residual = 0.0, weightSum = 0.0, varianceSum = 0.0;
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
        const cplx s(0.0, TwoPi * double(AFreq[i]));
        cplx z = 0.0;
        // Per tank: Z_t = 1/Y_t, Y_t = G + sC + 1/(R + sL), so dZ_t/dG = -Z_t^2,
        // dZ_t/dC = -s Z_t^2, dZ_t/dR = Z_t^2 B^2 and dZ_t/dL = s Z_t^2 B^2, B = 1/(R + sL).
        std::size_t p = 0;
        for (std::size_t k = 0; k < ATanks.size(); ++k) {
            const TTank& t = ATanks[k];
            if (t.IsShortCircuit())
                continue;
            const bool branch = BranchPresent(t);
            const cplx b = branch ? Recip(cplx(double(t.R), s.imag() * double(t.L))) : cplx(0.0);
            const cplx y = cplx(double(t.G), s.imag() * double(t.C)) + b;
            const cplx zt = Recip(y);
            z += zt;
            const cplx z2 = zt * zt;
            for (; p < np && params[p].Tank == k; ++p) {
                cplx d;
                switch (params[p].Element) {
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
                d *= params[p].Value;
                cr[p] = d.real();
                ci[p] = d.imag();
            }
        }
        const cplx r = z - cplx(AMeasured[i].Re, AMeasured[i].Im);
        const double w2 = w * w;
        residual += w2 * std::norm(r);
        weightSum += w2;
        // Per real part: half the complex sample's variance; 1 stands for the common sigma^2
        // that the residuals give afterwards.
        const double sigma2 = result.FromVariances ? 0.5 * double(AVariances[i]) : 1.0;
        if (result.FromVariances)
            varianceSum += AVariances[i];
        update(A, w2);
        const double extra = w2 * w2 * sigma2 - w2;
        if (extra != 0.0)
            update(D, extra);
    }
    std::vector<double> B(np * np);
    for (std::size_t j = 0; j < np * np; ++j)
        B[j] = A[j] + D[j];
    CheckFinite(residual);
    double scale = 1.0;
    const double dof = 2.0 * weightSum - double(np);
    if (result.FromVariances) {
        result.NoiseRms = std::sqrt(varianceSum / double(used));
    } else if (dof > 0.0) {
        scale = residual / dof;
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
