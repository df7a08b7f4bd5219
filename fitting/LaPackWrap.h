#pragma once
// Dense single-precision linear algebra for the vector fitter, on the program's row-major
// array types. Every routine copies its inputs into column-major buffers, calls LAPACK (or
// the constrained least-squares solver), and copies the results back; inputs are not changed.
// Non-finite numbers coming back from a library call raise EMathError at once.
#include <cstdint>
#include <vector>

#include "core/SndTypes0.h"

namespace orvalis {

// A = Q*R for an M x N matrix with M >= N: Q is M x N with orthonormal columns, R is N x N
// upper triangular (zeros below the diagonal).
void QRDecomposition(const TSingleArray2D& A, TSingleArray2D& Q, TSingleArray2D& R);

// Solves R*X = B for an N x N upper-triangular R; whatever lies below the diagonal is ignored.
TSingleArray SolveTriangular(const TSingleArray2D& R, const TSingleArray& B);

// Eigenvalues of a general real N x N matrix in LAPACK's order: real ones with an imaginary
// part of exactly 0, conjugate pairs side by side with the positive imaginary part first.
TComplexArray EigenValues(const TSingleArray2D& A);

// X minimising ||A*X - B|| subject to G*X >= 0 componentwise. G may be empty (no rows).
TSingleArray ConstrainedLeastSquares(const TSingleArray2D& A, const TSingleArray2D& G, const TSingleArray& B);

namespace lapack_detail {
// The column-major conversions, exposed for tests.
std::vector<float> MatrixToColumnMajor(const TSingleArray2D& A);
void ColumnMajorToMatrix(std::vector<float>& ABuffer, TSingleArray2D& A, bool ARelease);
// The argument layout of the constrained least-squares call, exposed so tests can check it.
struct TLseiCall {
    std::vector<float> W;  // MDW x (N + 1), column-major, leading dimension MDW
    std::int32_t MDW = 0, ME = 0, MA = 0, MG = 0, N = 0;
    std::vector<float> WS;
    std::vector<std::int32_t> IP;
};
TLseiCall PrepareLsei(const TSingleArray2D& A, const TSingleArray2D& G, const TSingleArray& B);
}  // namespace lapack_detail

}  // namespace orvalis
