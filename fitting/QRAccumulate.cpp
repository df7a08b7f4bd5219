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

namespace {

// The least share of an unknown's squared norm that must be independent of the columns
// before it for the Gram matrix to serve. The sums are good to about 1e-15 of that norm, so a
// pivot comes out to about 1e-15 / share of itself; a factorisation in Single steps gives it
// to about 5e-7 / sqrt(share), which is worse for every share above about 1e-17. Below this,
// only exactly dependent columns are left (a column of 0, a repeated one), and the
// orthogonal steps keep the small pivot rounding gives them rather than none.
constexpr double GramPivotRatio = 1e-16;

}  // namespace

TQRAccumulator::TQRAccumulator(std::int32_t ACols, std::int32_t ABlockRows, TRowReduction AMethod)
    : FCols(ACols),
      FBlockRows(ABlockRows),
      FLd(ABlockRows % 64 == 0 ? ABlockRows + 8 : ABlockRows),
      FRowStep(AMethod == TRowReduction::rrGram ? std::size_t(ACols) : 1),
      FColStep(AMethod == TRowReduction::rrGram ? 1 : std::size_t(FLd)),
      FInner(std::min<std::int32_t>(ACols, 16))
{
    if (ACols < 1 || ABlockRows < 1)
        throw std::invalid_argument("QR accumulator needs at least one column and one block row");
    if (AMethod == TRowReduction::rrGram) {
        FGram.emplace(ACols);
        FBlock.assign(std::size_t(FBlockRows) * std::size_t(FCols), 0.0f);
        return;
    }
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
    if (FGram) {
        FGram->Add(FBlock.data(), std::size_t(FCols), ARows);
        return;
    }
    int m = ARows, n = FCols, l = 0, nb = FInner, lda = FCols, ldb = FLd, ldt = FInner, info = 0;
    stpqrt_(&m, &n, &l, &nb, FR.data(), &lda, FBlock.data(), &ldb, FT.data(), &ldt, FWork.data(), &info);
    if (info < 0)
        throw std::invalid_argument("stpqrt: argument " + std::to_string(-info) + " is invalid");
}

void TQRAccumulator::AddRowsOf(const TQRAccumulator& AOther)
{
    if (AOther.FCols != FCols)
        throw std::invalid_argument("QR accumulators of different widths cannot be joined");
    if (FGram.has_value() != AOther.FGram.has_value())
        throw std::invalid_argument("QR accumulators of different methods cannot be joined");
    if (FGram) {
        FGram->Add(*AOther.FGram);
        return;
    }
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
    if (FGram)
        FGram->ReleaseBuffers();
}

TSingleArray2D TQRAccumulator::R() const
{
    const std::size_t n = std::size_t(FCols);
    TSingleArray2D r(n, TSingleArray(n, 0.0f));
    if (FGram) {
        const std::vector<double> g = FGram->Cholesky();
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i; j < n; ++j)
                r[i][j] = ToSingle(g[i * n + j]);
        return r;
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j < n; ++j) {
            const float v = FR[i + j * n];
            if (!std::isfinite(v)) [[unlikely]]
                RaiseMathError(std::isnan(v) ? TMathFault::mfInvalidOp : TMathFault::mfOverflow);
            r[i][j] = v;
        }
    return r;
}

bool TQRAccumulator::IsWellConditioned(std::int32_t ALeadingCols) const
{
    if (!FGram)
        return true;
    std::vector<double> ratio;
    FGram->Cholesky(&ratio);
    const std::size_t leading = std::size_t(std::clamp(ALeadingCols, 0, FCols));
    return std::all_of(ratio.begin(), ratio.begin() + std::ptrdiff_t(leading),
                       [](double AValue) { return AValue > GramPivotRatio; });
}

}  // namespace orvalis
