#include "fitting/QRAccumulate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/Arith.h"

extern "C" {
void sgeqrf_(int* m, int* n, float* a, int* lda, float* tau, float* work, int* lwork, int* info);
}

namespace orvalis {

TQRAccumulator::TQRAccumulator(std::int32_t ACols, std::int32_t ABlockRows)
    : FCols(ACols), FBlockRows(ABlockRows), FLd(ACols + ABlockRows)
{
    if (ACols < 1 || ABlockRows < 1)
        throw std::invalid_argument("QR accumulator needs at least one column and one block row");
    FBuf.assign(std::size_t(FLd) * std::size_t(FCols), 0.0f);
    FTau.assign(std::size_t(FCols), 0.0f);
    int m = FLd, n = FCols, lda = FLd, lwork = -1, info = 0;
    float query = 0.0f;
    sgeqrf_(&m, &n, FBuf.data(), &lda, FTau.data(), &query, &lwork, &info);
    FWork.assign(std::size_t(std::max(1L, std::lround(query))), 0.0f);
}

void TQRAccumulator::AddRows(std::int32_t ARows)
{
    if (ARows < 0 || ARows > FBlockRows)
        throw std::out_of_range("Range check error: block of " + std::to_string(ARows) + " rows");
    if (ARows == 0)
        return;
    int m = FTop + ARows, n = FCols, lda = FLd, lwork = int(FWork.size()), info = 0;
    sgeqrf_(&m, &n, FBuf.data(), &lda, FTau.data(), FWork.data(), &lwork, &info);
    // Keep R on top and clear the reflectors below its diagonal; the next block overwrites
    // the rows under R.
    FTop = std::min(m, FCols);
    for (std::int32_t j = 0; j < FCols; ++j)
        for (std::int32_t i = j + 1; i < FTop; ++i)
            FBuf[std::size_t(i) + std::size_t(j) * std::size_t(FLd)] = 0.0f;
}

TSingleArray2D TQRAccumulator::R() const
{
    const std::size_t n = std::size_t(FCols);
    TSingleArray2D r(n, TSingleArray(n, 0.0f));
    for (std::size_t i = 0; i < std::size_t(FTop); ++i)
        for (std::size_t j = i; j < n; ++j) {
            const float v = FBuf[i + j * std::size_t(FLd)];
            if (!std::isfinite(v)) [[unlikely]]
                RaiseMathError(std::isnan(v) ? TMathFault::mfInvalidOp : TMathFault::mfOverflow);
            r[i][j] = v;
        }
    return r;
}

}  // namespace orvalis
