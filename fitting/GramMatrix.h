#pragma once
// The Gram matrix X^T X of a tall matrix of Singles fed in rows, summed in double, and its
// Cholesky factor. For rows of Singles the factor is the triangular factor of X to Single
// accuracy in half the work of an orthogonal factorisation, unless X is so close to losing
// rank that the squared condition number eats the double's digits: PivotRatio tells.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalis {

enum class TGramKernel {
    Best,  // four products at a time with fused multiply-add where the processor can
    Plain,
    Wide,  // only where WideGramAvailable()
};

// True when the processor has AVX2 and fused multiply-add.
bool WideGramAvailable();

class TGramSum {
public:
    explicit TGramSum(std::int32_t ACols, TGramKernel AKernel = TGramKernel::Best);

    std::int32_t Cols() const { return FCols; }
    // Adds the products of ACount rows of Cols() Singles each, ARowStride Singles apart.
    void Add(const float* ARows, std::size_t ARowStride, std::int32_t ACount);
    // Adds the rows another sum has taken in (of the same width).
    void Add(const TGramSum& AOther);
    // Gives back the memory rows are added through: only the sums serve from then on (adding
    // rows again takes it anew).
    void ReleaseBuffers();
    // Element (I, J) of X^T X, I <= J.
    double At(std::int32_t I, std::int32_t J) const
    {
        const std::size_t k = std::size_t(I) * std::size_t(FStride) + std::size_t(J);
        return FSum[k] + FLow[k];
    }

    // The upper-triangular R with R^T R = X^T X, row-major Cols() x Cols(). A column whose
    // part independent of the columns before it is lost to rounding gets a row of 0 (its
    // pivot would be noise, and anything divided by it more so). APivotRatio, when given,
    // receives per column the share of its squared norm that is independent of the columns
    // before it (1 for a column orthogonal to them, 0 for a column in their span or of 0).
    std::vector<double> Cholesky(std::vector<double>* APivotRatio = nullptr) const;

private:
    std::int32_t FCols;
    std::int32_t FStride;  // Cols() rounded up to a multiple of 4
    bool FWide;
    // The sums, FStride x FStride, row-major, upper triangle used: each the unevaluated sum of
    // FSum and FLow, the rounding errors of adding up the chunks kept in FLow.
    std::vector<double> FSum;
    std::vector<double> FLow;
    std::vector<double> FChunk;    // the sums of the rows being added
    std::vector<double> FScratch;  // a few rows in double, FStride apart
};

}  // namespace orvalis
