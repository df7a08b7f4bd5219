#include "fitting/QRAccumulate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/Arith.h"

extern "C" {
// QR of a triangular matrix stacked on a rectangular one, blocked (LAPACK 3.4 and later).
void stpqrt_(int* m, int* n, int* l, int* nb, float* a, int* lda, float* b, int* ldb, float* t, int* ldt, float* work,
             int* info);
}

namespace orvalis {

TQRAccumulator::TQRAccumulator(std::int32_t ACols, std::int32_t ABlockRows)
    : FCols(ACols),
      FBlockRows(ABlockRows),
      FLd(ABlockRows % 64 == 0 ? ABlockRows + 8 : ABlockRows),
      FInner(std::min<std::int32_t>(ACols, 16))
{
    if (ACols < 1 || ABlockRows < 1)
        throw std::invalid_argument("QR accumulator needs at least one column and one block row");
    // R starts as 0: [0; B] factorises like B itself.
    FR.assign(std::size_t(FCols) * std::size_t(FCols), 0.0f);
    FBlock.assign(std::size_t(FLd) * std::size_t(FCols), 0.0f);
    FT.assign(std::size_t(FInner) * std::size_t(FCols), 0.0f);
    FWork.assign(std::size_t(FInner) * std::size_t(FCols), 0.0f);
}

void TQRAccumulator::AddRows(std::int32_t ARows)
{
    if (ARows < 0 || ARows > FBlockRows)
        throw std::out_of_range("Range check error: block of " + std::to_string(ARows) + " rows");
    if (ARows == 0)
        return;
    int m = ARows, n = FCols, l = 0, nb = FInner, lda = FCols, ldb = FLd, ldt = FInner, info = 0;
    stpqrt_(&m, &n, &l, &nb, FR.data(), &lda, FBlock.data(), &ldb, FT.data(), &ldt, FWork.data(), &info);
    if (info < 0)
        throw std::invalid_argument("stpqrt: argument " + std::to_string(-info) + " is invalid");
}

void TQRAccumulator::AddRowsOf(const TQRAccumulator& AOther)
{
    if (AOther.FCols != FCols)
        throw std::invalid_argument("QR accumulators of different widths cannot be joined");
    const std::size_t n = std::size_t(FCols);
    for (std::int32_t i0 = 0; i0 < FCols; i0 += FBlockRows) {
        const std::int32_t rows = std::min(FBlockRows, FCols - i0);
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::size_t i = std::size_t(i0 + r);
            for (std::size_t j = 0; j < n; ++j)
                At(r, std::int32_t(j)) = j >= i ? AOther.FR[i + j * n] : 0.0f;
        }
        AddRows(rows);
    }
}

void TQRAccumulator::ReleaseBlock()
{
    FBlockRows = 0;
    std::vector<float>().swap(FBlock);
    std::vector<float>().swap(FT);
    std::vector<float>().swap(FWork);
}

TSingleArray2D TQRAccumulator::R() const
{
    const std::size_t n = std::size_t(FCols);
    TSingleArray2D r(n, TSingleArray(n, 0.0f));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j < n; ++j) {
            const float v = FR[i + j * n];
            if (!std::isfinite(v)) [[unlikely]]
                RaiseMathError(std::isnan(v) ? TMathFault::mfInvalidOp : TMathFault::mfOverflow);
            r[i][j] = v;
        }
    return r;
}

}  // namespace orvalis
