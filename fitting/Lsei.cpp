#include "fitting/Lsei.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/Arith.h"

extern "C" {
void sgeqrf_(int* m, int* n, float* a, int* lda, float* tau, float* work, int* lwork, int* info);
}

namespace orvalis {

int LseiWorkLength(int AME, int AMA, int AMG, int AN)
{
    return (AMG + 2) * (AN + 7) + 2 * AME + 2 * AN + std::max(AMA + AMG, AN);
}

int LseiIntWorkLength(int AMG, int AN)
{
    return 2 * AN + AMG + 2;
}

namespace {

using TVec = std::vector<double>;

// Dense column-major double matrix, small: the reduced problems live in these.
struct TMat {
    int Rows = 0;
    int Cols = 0;
    TVec V;
    TMat(int ARows, int ACols) : Rows(ARows), Cols(ACols), V(std::size_t(ARows) * ACols, 0.0) {}
    double& operator()(int i, int j) { return V[std::size_t(i) + std::size_t(j) * Rows]; }
    double operator()(int i, int j) const { return V[std::size_t(i) + std::size_t(j) * Rows]; }
};

// In-place Householder QR of the Rows x (Cols) matrix M, with the extra column ARhs carried
// along (Q^T applied to it). A column that is already zero is left as it is.
void HouseholderReduce(TMat& AM, TVec& ARhs)
{
    const int m = AM.Rows;
    const int n = AM.Cols;
    for (int k = 0; k < std::min(m, n); ++k) {
        double norm = 0.0;
        for (int i = k; i < m; ++i)
            norm += AM(i, k) * AM(i, k);
        norm = std::sqrt(norm);
        if (norm == 0.0)
            continue;
        const double alpha = AM(k, k) > 0.0 ? -norm : norm;
        // v = x - alpha*e_k, stored in place; H = I - 2 v v^T / (v^T v).
        AM(k, k) -= alpha;
        double vtv = 0.0;
        for (int i = k; i < m; ++i)
            vtv += AM(i, k) * AM(i, k);
        for (int j = k + 1; j < n; ++j) {
            double dot = 0.0;
            for (int i = k; i < m; ++i)
                dot += AM(i, k) * AM(i, j);
            const double f = 2.0 * dot / vtv;
            for (int i = k; i < m; ++i)
                AM(i, j) -= f * AM(i, k);
        }
        double dot = 0.0;
        for (int i = k; i < m; ++i)
            dot += AM(i, k) * ARhs[std::size_t(i)];
        const double f = 2.0 * dot / vtv;
        for (int i = k; i < m; ++i)
            ARhs[std::size_t(i)] -= f * AM(i, k);
        AM(k, k) = alpha;
        for (int i = k + 1; i < m; ++i)
            AM(i, k) = 0.0;
    }
}

// Least-squares solution of min ||M s - f|| for a matrix of full column rank (few columns).
// Columns whose pivot vanishes get a 0 component.
TVec SmallLeastSquares(TMat AM, TVec AF)
{
    HouseholderReduce(AM, AF);
    const int n = AM.Cols;
    const int r = std::min(AM.Rows, n);
    TVec s(static_cast<std::size_t>(n), 0.0);
    double big = 0.0;
    for (int k = 0; k < r; ++k)
        big = std::max(big, std::fabs(AM(k, k)));
    for (int k = r - 1; k >= 0; --k) {
        if (std::fabs(AM(k, k)) <= big * 1e-13)
            continue;
        double sum = AF[std::size_t(k)];
        for (int j = k + 1; j < n; ++j)
            sum -= AM(k, j) * s[std::size_t(j)];
        s[std::size_t(k)] = sum / AM(k, k);
    }
    return s;
}

// Non-negative least squares, the active-set method of Lawson and Hanson:
// min ||E u - f|| subject to u >= 0, into AU. False when an iteration cap (AMaxOuter outer
// steps, 0 for the usual 3n + 10) ended the search before the optimality conditions held:
// AU is then no solution.
bool Nnls(const TMat& AE, const TVec& AF, TVec& AU, int AMaxOuter = 0)
{
    const int m = AE.Rows;
    const int n = AE.Cols;
    TVec u(static_cast<std::size_t>(n), 0.0);
    std::vector<bool> passive(static_cast<std::size_t>(n), false);
    std::vector<bool> barred(static_cast<std::size_t>(n), false);  // rejected in this outer step

    double enorm = 0.0;
    for (double v : AE.V)
        enorm = std::max(enorm, std::fabs(v));
    double fnorm = 0.0;
    for (double v : AF)
        fnorm = std::max(fnorm, std::fabs(v));
    const double tol = 1e-12 * std::max(1.0, enorm) * std::max(1.0, fnorm) * std::max(m, n);

    auto residual = [&]() {
        TVec r(AF);
        for (int j = 0; j < n; ++j)
            if (u[std::size_t(j)] != 0.0)
                for (int i = 0; i < m; ++i)
                    r[std::size_t(i)] -= AE(i, j) * u[std::size_t(j)];
        return r;  // f - E u
    };

    const int maxOuter = AMaxOuter > 0 ? AMaxOuter : 3 * n + 10;
    bool converged = false;
    for (int outer = 0; outer < maxOuter; ++outer) {
        const TVec r = residual();
        int t = -1;
        double best = tol;
        for (int j = 0; j < n; ++j) {
            if (passive[std::size_t(j)] || barred[std::size_t(j)])
                continue;
            double w = 0.0;
            for (int i = 0; i < m; ++i)
                w += AE(i, j) * r[std::size_t(i)];
            if (w > best) {
                best = w;
                t = j;
            }
        }
        if (t < 0) {
            converged = true;
            break;
        }
        passive[std::size_t(t)] = true;

        bool first = true;
        bool settled = false;
        for (int inner = 0; inner < 3 * n + 10; ++inner) {
            std::vector<int> cols;
            for (int j = 0; j < n; ++j)
                if (passive[std::size_t(j)])
                    cols.push_back(j);
            TMat sub(m, int(cols.size()));
            for (std::size_t c = 0; c < cols.size(); ++c)
                for (int i = 0; i < m; ++i)
                    sub(i, int(c)) = AE(i, cols[c]);
            const TVec sp = SmallLeastSquares(sub, AF);
            TVec s(static_cast<std::size_t>(n), 0.0);
            for (std::size_t c = 0; c < cols.size(); ++c)
                s[std::size_t(cols[c])] = sp[c];

            if (first && s[std::size_t(t)] <= 0.0) {
                // The gradient was positive only by rounding: the new column cannot help.
                passive[std::size_t(t)] = false;
                barred[std::size_t(t)] = true;
                settled = true;
                break;
            }
            first = false;
            bool allPositive = true;
            for (int j : cols)
                if (s[std::size_t(j)] <= 0.0)
                    allPositive = false;
            if (allPositive) {
                u = s;
                std::fill(barred.begin(), barred.end(), false);
                settled = true;
                break;
            }
            // Step from u towards s until the first passive variable reaches 0; that one (and
            // any that reach 0 with it) leaves the passive set.
            double alpha = 1.0;
            int blocking = -1;
            for (int j : cols) {
                const double sj = s[std::size_t(j)];
                if (sj <= 0.0) {
                    const double uj = u[std::size_t(j)];
                    const double aj = uj / (uj - sj);
                    if (blocking < 0 || aj < alpha) {
                        alpha = aj;
                        blocking = j;
                    }
                }
            }
            for (int j : cols) {
                double& uj = u[std::size_t(j)];
                uj += alpha * (s[std::size_t(j)] - uj);
                if (j == blocking || uj <= 0.0) {
                    uj = 0.0;
                    passive[std::size_t(j)] = false;
                }
            }
        }
        if (!settled)
            break;  // the inner cap: u is no feasible step of the method
    }
    AU = std::move(u);
    return converged;
}

// Solves R x = y (upper triangular, n x n).
TVec BackSolve(const TMat& AR, TVec AY)
{
    const int n = AR.Cols;
    for (int k = n - 1; k >= 0; --k) {
        double sum = AY[std::size_t(k)];
        for (int j = k + 1; j < n; ++j)
            sum -= AR(k, j) * AY[std::size_t(j)];
        AY[std::size_t(k)] = sum / AR(k, k);
    }
    return AY;
}

// Solves R^T y = g (R upper triangular, n x n).
TVec ForwardSolveTransposed(const TMat& AR, TVec AG)
{
    const int n = AR.Cols;
    for (int k = 0; k < n; ++k) {
        double sum = AG[std::size_t(k)];
        for (int j = 0; j < k; ++j)
            sum -= AR(j, k) * AG[std::size_t(j)];
        AG[std::size_t(k)] = sum / AR(k, k);
    }
    return AG;
}

}  // namespace
}  // namespace orvalis

extern "C" void lsei_(float* W, int* MDW, int* ME, int* MA, int* MG, int* N, float* PRGOPT, float* X, float* RNORME,
                      float* RNORML, int* MODE, float* WS, int* IP)
{
    orvalis::lsei_detail::Lsei(W, MDW, ME, MA, MG, N, PRGOPT, X, RNORME, RNORML, MODE, WS, IP, 0);
}

namespace orvalis::lsei_detail {

void Lsei(float* W, int* MDW, int* ME, int* MA, int* MG, int* N, float* PRGOPT, float* X, float* RNORME, float* RNORML,
          int* MODE, float* WS, int* IP, int AMaxOuter)
{
    (void)WS;  // the reduced problems are small; they get their own storage
    *MODE = 4;
    *RNORME = 0.0f;
    *RNORML = 0.0f;
    const int me = *ME;
    const int ma = *MA;
    const int mg = *MG;
    const int n = *N;
    const int ld = *MDW;
    if (n < 1 || me != 0 || ma < 0 || mg < 0 || ld < std::max(1, me + ma + mg))
        return;
    if (IP[0] < LseiWorkLength(me, ma, mg, n) || IP[1] < LseiIntWorkLength(mg, n))
        return;
    if (PRGOPT[0] != 1.0f)  // options are not taken
        return;
    for (int j = 0; j <= n; ++j)
        if (!AllFinite(W + std::size_t(j) * ld, std::size_t(me + ma + mg)))
            return;

    // 1. Orthogonal reduction of [A | B]: the upper triangle of the first N + 1 columns holds
    //    [R f1; 0 rho] with ||A x - B||^2 = ||R x - f1||^2 + rho^2.
    TMat r(n, n);
    TVec f1(std::size_t(n), 0.0);
    double rho = 0.0;
    if (ma > 0) {
        int m = ma;
        int cols = n + 1;
        int info = 0;
        int lwork = -1;
        float query = 0.0f;
        std::vector<float> tau(static_cast<std::size_t>(std::min(m, cols)));
        float* a = W + me;
        int lda = ld;
        sgeqrf_(&m, &cols, a, &lda, tau.data(), &query, &lwork, &info);
        lwork = std::max(1, static_cast<int>(query));
        std::vector<float> work(static_cast<std::size_t>(lwork));
        sgeqrf_(&m, &cols, a, &lda, tau.data(), work.data(), &lwork, &info);
        const int kr = std::min(ma, n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= std::min(j, kr - 1); ++i)
                r(i, j) = a[std::size_t(i) + std::size_t(j) * ld];
        for (int i = 0; i < kr; ++i)
            f1[std::size_t(i)] = a[std::size_t(i) + std::size_t(n) * ld];
        if (ma > n)
            rho = std::fabs(double(a[std::size_t(n) + std::size_t(n) * ld]));
    }

    // A numerically rank-deficient A has no unique minimiser: take the one of a tiny ridge
    // term (rows mu*I appended), which is well defined and changes nothing of note otherwise.
    double big = 0.0;
    for (int k = 0; k < n; ++k)
        big = std::max(big, std::fabs(r(k, k)));
    const double mu = std::max(big, 1e-30) * 10.0 * n * double(FLT_EPSILON);
    bool deficient = false;
    for (int k = 0; k < n; ++k)
        if (std::fabs(r(k, k)) <= mu)
            deficient = true;
    if (deficient) {
        TMat stacked(2 * n, n);
        TVec rhs(static_cast<std::size_t>(2 * n), 0.0);
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i <= j; ++i)
                stacked(i, j) = r(i, j);
            stacked(n + j, j) = mu;
        }
        for (int i = 0; i < n; ++i)
            rhs[std::size_t(i)] = f1[std::size_t(i)];
        HouseholderReduce(stacked, rhs);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i)
                r(i, j) = stacked(i, j);
        double extra = 0.0;
        for (int i = 0; i < n; ++i) {
            f1[std::size_t(i)] = rhs[std::size_t(i)];
            extra += rhs[std::size_t(n + i)] * rhs[std::size_t(n + i)];
        }
        rho = std::sqrt(rho * rho + extra);
    }

    // 2. With z = R x - f1 the constraints read (G R^-1) z >= H - G R^-1 f1: a least-distance
    //    problem min ||z||.
    TVec z(static_cast<std::size_t>(n), 0.0);
    int mode = 0;
    if (mg > 0) {
        // NNLS form of the least-distance problem: columns [ (G R^-1)_i^T ; h~_i ], target
        // e_{n+1} (Lawson and Hanson). z is measured in units of sigma, the largest distance
        // of a constraint plane from the origin, so that the consistency test below does not
        // depend on the scale of the data.
        TMat e(n + 1, mg);
        const TVec x0 = BackSolve(r, f1);
        TVec rowNorm(static_cast<std::size_t>(mg), 0.0);
        double sigma = 0.0;
        for (int i = 0; i < mg; ++i) {
            const int row = me + ma + i;
            TVec g(static_cast<std::size_t>(n));
            double gx0 = 0.0;
            for (int j = 0; j < n; ++j) {
                g[std::size_t(j)] = W[std::size_t(row) + std::size_t(j) * ld];
                gx0 += g[std::size_t(j)] * x0[std::size_t(j)];
            }
            const TVec y = ForwardSolveTransposed(r, g);
            double norm = 0.0;
            for (int j = 0; j < n; ++j) {
                e(j, i) = y[std::size_t(j)];
                norm += e(j, i) * e(j, i);
            }
            norm = std::sqrt(norm);
            rowNorm[std::size_t(i)] = norm;
            e(n, i) = double(W[std::size_t(row) + std::size_t(n) * ld]) - gx0;
            if (norm > 0.0)
                sigma = std::max(sigma, std::fabs(e(n, i)) / norm);
        }
        if (!(sigma > 0.0) || !std::isfinite(sigma))
            sigma = 1.0;
        for (int i = 0; i < mg; ++i) {
            e(n, i) /= sigma;
            // Unit columns: u >= 0 is invariant under positive scaling and the residual does
            // not change, while the active-set method then sees every constraint at the same
            // scale, however differently the rows were scaled.
            const double norm = std::hypot(rowNorm[std::size_t(i)], e(n, i));
            if (norm > 0.0)
                for (int j = 0; j <= n; ++j)
                    e(j, i) /= norm;
        }
        TVec target(static_cast<std::size_t>(n + 1), 0.0);
        target[std::size_t(n)] = 1.0;
        TVec u;
        const bool converged = Nnls(e, target, u, AMaxOuter);
        TVec res(static_cast<std::size_t>(n + 1), 0.0);  // E u - target
        for (int i = 0; i <= n; ++i) {
            double sum = -target[std::size_t(i)];
            for (int k = 0; k < mg; ++k)
                sum += e(i, k) * u[std::size_t(k)];
            res[std::size_t(i)] = sum;
        }
        // At the optimum -res[n] = ||res||^2 = 1 / (1 + ||z||^2): a residual of (almost) zero
        // means no z satisfies all constraints (||z|| beyond 10^6.5 sigma).
        if (!converged) {
            // Stopped by the cap, u is no optimum and z would not satisfy the constraints.
            *MODE = 3;
            return;
        }
        if (-res[std::size_t(n)] <= 1e-13) {
            mode = 2;
        } else {
            for (int j = 0; j < n; ++j)
                z[std::size_t(j)] = -sigma * res[std::size_t(j)] / res[std::size_t(n)];
        }
    }

    // 3. x = R^-1 (z + f1); with z = 0 this is exactly the least-squares solution.
    TVec y(static_cast<std::size_t>(n));
    double znorm = 0.0;
    for (int j = 0; j < n; ++j) {
        y[std::size_t(j)] = z[std::size_t(j)] + f1[std::size_t(j)];
        znorm += z[std::size_t(j)] * z[std::size_t(j)];
    }
    const TVec x = BackSolve(r, y);
    bool fits = true;
    for (int j = 0; j < n; ++j) {
        const double v = x[std::size_t(j)];
        if (!std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max()))
            fits = false;
        // An overflow is passed on as infinity so that the caller sees it.
        X[j] = static_cast<float>(v);
    }
    if (!fits)
        return;  // MODE stays 4
    *RNORML = static_cast<float>(std::sqrt(znorm + rho * rho));
    *MODE = mode;
}

}  // namespace orvalis::lsei_detail
