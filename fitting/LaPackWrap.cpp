#include "fitting/LaPackWrap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "core/Arith.h"
#include "fitting/Lsei.h"

// LAPACK, single precision, Fortran calling convention.
extern "C" {
void sgeqrf_(int* m, int* n, float* a, int* lda, float* tau, float* work, int* lwork, int* info);
void sorgqr_(int* m, int* n, int* k, float* a, int* lda, float* tau, float* work, int* lwork, int* info);
void strtrs_(char* uplo, char* trans, char* diag, int* n, int* nrhs, float* a, int* lda, float* b, int* ldb, int* info);
void sgeev_(char* jobvl, char* jobvr, int* n, float* a, int* lda, float* wr, float* wi, float* vl, int* ldvl, float* vr,
            int* ldvr, float* work, int* lwork, int* info);
}

namespace orvalis {

namespace {

std::int32_t ColumnCount(const TSingleArray2D& A)
{
    return A.empty() ? 0 : std::int32_t(A[0].size());
}

// A library that fails silently may leave NaN or infinity behind; they must not travel on.
void CheckBufferFinite(const float* AData, std::size_t ACount)
{
    for (std::size_t i = 0; i < ACount; ++i)
        if (!std::isfinite(AData[i])) [[unlikely]]
            RaiseMathError(std::isnan(AData[i]) ? TMathFault::mfInvalidOp : TMathFault::mfOverflow);
}

// INFO < 0 means an argument was wrong: a fault of this program, not of the data.
void CheckArguments(const char* ARoutine, int AInfo)
{
    if (AInfo < 0) [[unlikely]]
        throw std::invalid_argument(std::string(ARoutine) + ": argument " + std::to_string(-AInfo) + " is invalid");
}

// The size LAPACK reports for its workspace, as a count of Singles.
int WorkSize(float AQuery)
{
    return std::max(1, static_cast<int>(std::lround(AQuery)));
}

std::vector<float> VectorToBuffer(const TSingleArray& V)
{
    return std::vector<float>(V.begin(), V.end());
}

// LAPACK trusts the dimensions it is given; a matrix of another shape would be read or
// written past its buffer.
void RequireSquare(const char* ARoutine, const TSingleArray2D& A)
{
    const std::size_t n = A.size();
    for (std::size_t i = 0; i < n; ++i)
        if (A[i].size() != n)
            throw std::out_of_range(std::string("Range check error: ") + ARoutine + " needs a square matrix, row " +
                                    std::to_string(i) + " has " + std::to_string(A[i].size()) + " elements for " +
                                    std::to_string(n) + " rows");
}

void BufferToVector(std::vector<float>& ABuffer, TSingleArray& V, bool ARelease)
{
    for (std::size_t k = 0; k < V.size(); ++k)
        V[k] = At(ABuffer, std::int64_t(k));
    if (ARelease)
        std::vector<float>().swap(ABuffer);
}

}  // namespace

namespace lapack_detail {

std::vector<float> MatrixToColumnMajor(const TSingleArray2D& A)
{
    const std::size_t m = A.size();
    const std::size_t n = std::size_t(ColumnCount(A));
    std::vector<float> buf(m * n);
    for (std::size_t i = 0; i < m; ++i) {
        if (A[i].size() != n)
            throw std::out_of_range("Range check error: ragged matrix row " + std::to_string(i));
        for (std::size_t j = 0; j < n; ++j)
            buf[i + j * m] = A[i][j];
    }
    return buf;
}

void ColumnMajorToMatrix(std::vector<float>& ABuffer, TSingleArray2D& A, bool ARelease)
{
    const std::size_t m = A.size();
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < A[i].size(); ++j)
            A[i][j] = At(ABuffer, std::int64_t(i + j * m));
    if (ARelease)
        std::vector<float>().swap(ABuffer);
}

TLseiCall PrepareLsei(const TSingleArray2D& A, const TSingleArray2D& G, const TSingleArray& B)
{
    TLseiCall c;
    c.ME = 0;
    c.MA = std::int32_t(A.size());
    c.MG = std::int32_t(G.size());
    c.N = ColumnCount(A);
    c.MDW = c.ME + c.MA + c.MG;
    const std::size_t ld = std::size_t(c.MDW);
    c.W.assign(ld * std::size_t(c.N + 1), 0.0f);
    for (std::size_t i = 0; i < A.size(); ++i) {
        if (A[i].size() != std::size_t(c.N))
            throw std::out_of_range("Range check error: ragged matrix row " + std::to_string(i));
        for (std::size_t j = 0; j < A[i].size(); ++j)
            c.W[i + j * ld] = A[i][j];
        c.W[i + std::size_t(c.N) * ld] = At(B, std::int64_t(i));
    }
    for (std::size_t i = 0; i < G.size(); ++i) {
        if (G[i].size() != std::size_t(c.N))
            throw std::out_of_range("Range check error: ragged constraint row " + std::to_string(i));
        for (std::size_t j = 0; j < G[i].size(); ++j)
            c.W[std::size_t(c.MA) + i + j * ld] = G[i][j];
    }
    c.WS.assign(std::size_t(LseiWorkLength(c.ME, c.MA, c.MG, c.N)), 0.0f);
    c.IP.assign(std::size_t(LseiIntWorkLength(c.MG, c.N)), 0);
    c.IP[0] = std::int32_t(c.WS.size());
    c.IP[1] = std::int32_t(c.IP.size());
    return c;
}

}  // namespace lapack_detail

using namespace lapack_detail;

void QRDecomposition(const TSingleArray2D& A, TSingleArray2D& Q, TSingleArray2D& R)
{
    int m = int(A.size());
    int n = ColumnCount(A);
    // Q is formed with N columns of M rows: a wide matrix has no such Q.
    if (m < n)
        throw std::out_of_range("Range check error: QRDecomposition needs at least as many rows as columns, not " +
                                std::to_string(m) + " x " + std::to_string(n));
    std::vector<float> buf = MatrixToColumnMajor(A);
    std::vector<float> tau(static_cast<std::size_t>(n));
    int lda = std::max(1, m), info = 0, lwork = -1;
    float query = 0.0f;
    sgeqrf_(&m, &n, buf.data(), &lda, tau.data(), &query, &lwork, &info);
    lwork = WorkSize(query);
    std::vector<float> work(static_cast<std::size_t>(lwork));
    sgeqrf_(&m, &n, buf.data(), &lda, tau.data(), work.data(), &lwork, &info);
    CheckArguments("sgeqrf", info);
    CheckBufferFinite(buf.data(), buf.size());

    R.assign(std::size_t(m), TSingleArray(std::size_t(n)));
    ColumnMajorToMatrix(buf, R, false);
    R.resize(std::size_t(n));
    for (std::size_t i = 0; i < R.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            R[i][j] = 0.0f;

    int k = n;
    sorgqr_(&m, &n, &k, buf.data(), &lda, tau.data(), work.data(), &lwork, &info);
    CheckArguments("sorgqr", info);
    CheckBufferFinite(buf.data(), buf.size());
    Q.assign(std::size_t(m), TSingleArray(std::size_t(n)));
    ColumnMajorToMatrix(buf, Q, true);
}

TSingleArray SolveTriangular(const TSingleArray2D& R, const TSingleArray& B)
{
    int n = int(R.size());
    RequireSquare("SolveTriangular", R);
    std::vector<float> a = MatrixToColumnMajor(R);
    std::vector<float> b = VectorToBuffer(B);
    if (b.size() < std::size_t(n))
        throw std::out_of_range("Range check error: right-hand side shorter than the matrix");
    char uplo = 'U', trans = 'N', diag = 'N';
    int nrhs = 1, lda = std::max(1, n), ldb = std::max(1, n), info = 0;
    strtrs_(&uplo, &trans, &diag, &n, &nrhs, a.data(), &lda, b.data(), &ldb, &info);
    CheckArguments("strtrs", info);
    // A zero on the diagonal: LAPACK leaves B as it was and only says so in INFO. Solving
    // would divide by that zero, so it is the same arithmetic fault.
    if (info > 0)
        RaiseMathError(TMathFault::mfZeroDivide);
    CheckBufferFinite(b.data(), b.size());
    TSingleArray x(B.size());
    BufferToVector(b, x, true);
    return x;
}

TComplexArray EigenValues(const TSingleArray2D& A)
{
    int n = int(A.size());
    RequireSquare("EigenValues", A);
    std::vector<float> a = MatrixToColumnMajor(A);
    std::vector<float> wr(static_cast<std::size_t>(n)), wi(static_cast<std::size_t>(n));
    char jobvl = 'N', jobvr = 'N';
    int lda = std::max(1, n), ldvl = 1, ldvr = 1, info = 0, lwork = -1;
    float query = 0.0f, vl = 0.0f, vr = 0.0f;
    sgeev_(&jobvl, &jobvr, &n, a.data(), &lda, wr.data(), wi.data(), &vl, &ldvl, &vr, &ldvr, &query, &lwork, &info);
    lwork = WorkSize(query);
    std::vector<float> work(static_cast<std::size_t>(lwork));
    sgeev_(&jobvl, &jobvr, &n, a.data(), &lda, wr.data(), wi.data(), &vl, &ldvl, &vr, &ldvr, work.data(), &lwork,
           &info);
    CheckArguments("sgeev", info);
    // The QR algorithm did not converge: some eigenvalues were never computed.
    if (info > 0)
        RaiseMathError(TMathFault::mfInvalidOp);
    CheckBufferFinite(wr.data(), wr.size());
    CheckBufferFinite(wi.data(), wi.size());
    TComplexArray e(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < e.size(); ++i)
        e[i] = CMake(wr[i], wi[i]);
    return e;
}

TSingleArray ConstrainedLeastSquares(const TSingleArray2D& A, const TSingleArray2D& G, const TSingleArray& B)
{
    TLseiCall c = PrepareLsei(A, G, B);
    CheckBufferFinite(c.W.data(), c.W.size());
    float prgopt = 1.0f;  // no options
    std::vector<float> x(static_cast<std::size_t>(c.N), 0.0f);
    float rnorme = 0.0f, rnorml = 0.0f;
    int mode = 0;
    lsei_(c.W.data(), &c.MDW, &c.ME, &c.MA, &c.MG, &c.N, &prgopt, x.data(), &rnorme, &rnorml, &mode, c.WS.data(),
          c.IP.data());
    // An overflowing solution comes back as infinity. Any other status is a failure that
    // must not pass as a result: G*X >= 0 is always consistent (X = 0), so status 2 can only
    // come from rounding, status 3 from a search stopped at its cap, and status 4 from a
    // malformed problem.
    CheckBufferFinite(x.data(), x.size());
    if (mode == 2)
        throw std::runtime_error("Constrained least squares: the constraints contradict each other");
    if (mode == 3)
        throw std::runtime_error("Constrained least squares: no solution within the iteration limit");
    if (mode != 0)
        throw std::invalid_argument("Constrained least squares: invalid problem (status " + std::to_string(mode) + ")");
    TSingleArray result(static_cast<std::size_t>(c.N));
    BufferToVector(x, result, true);
    return result;
}

}  // namespace orvalis
