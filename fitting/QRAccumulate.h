#pragma once
// The triangular factor R of a tall matrix that is fed in blocks of rows: each block is
// factorised together with the R of the rows before it ([R; block] = Q [R']), so only one
// block needs to be in memory (and in cache) at a time and Q is never formed. The R is the one
// a single QR factorisation of all rows gives, up to rounding and the signs of its rows. A
// right-hand side carried as an extra column comes out as Q^T times it, in R's last column.
//
// Instead of orthogonal steps the R can come from the Gram matrix of the rows, summed in
// double (rrGram): half the work, and for rows of Singles as accurate, unless the columns are
// so close to dependent that the squared condition number eats the double's digits, which
// IsWellConditioned tells. A right-hand side's column may be in the span of the others (or 0).
#include <cstdint>
#include <optional>
#include <vector>

#include "core/SndTypes0.h"
#include "fitting/GramMatrix.h"

namespace orvalis {

enum class TRowReduction { rrHouseholder, rrGram };

class TQRAccumulator {
public:
    explicit TQRAccumulator(std::int32_t ACols, std::int32_t ABlockRows = 512,
                            TRowReduction AMethod = TRowReduction::rrHouseholder);

    std::int32_t Cols() const { return FCols; }
    std::int32_t BlockRows() const { return FBlockRows; }
    TRowReduction Method() const { return FGram ? TRowReduction::rrGram : TRowReduction::rrHouseholder; }
    // Element (ARow, ACol) of the block being filled, ARow < BlockRows(). The block is
    // column-major for rrHouseholder; for rrGram it is row-major with rows Cols() apart, so a
    // row may be written straight across.
    float& At(std::int32_t ARow, std::int32_t ACol)
    {
        return FBlock[std::size_t(ARow) * FRowStep + std::size_t(ACol) * FColStep];
    }
    // Factorises the first ARows rows of the block into R; the block is then free again.
    void AddRows(std::int32_t ARows);
    // Adds the rows another accumulator has taken in (of the same width), through its R: the
    // R of all rows is that of [R; R_other]. The block must be empty.
    void AddRowsOf(const TQRAccumulator& AOther);
    // Gives back the memory of the block: the accumulator only serves AddRowsOf from then on.
    void ReleaseBlock();
    // The upper-triangular Cols() x Cols() factor (rows past the number of rows fed are 0).
    // Raises EMathError when the factorisation produced a non-finite number.
    TSingleArray2D R() const;
    // False when rrGram cannot give R to Single accuracy in the first ALeadingCols columns
    // (the unknowns' columns): one of them is nearly in the span of those before it, or 0.
    // Always true for rrHouseholder.
    bool IsWellConditioned(std::int32_t ALeadingCols) const;

private:
    std::int32_t FCols;
    std::int32_t FBlockRows;
    // The block's leading dimension: a stride of a power of two floats puts every column of
    // the block on the same cache sets, which made the factorisation twice as slow.
    std::int32_t FLd;
    std::size_t FRowStep;
    std::size_t FColStep;
    std::int32_t FInner;        // block size of the blocked factorisation
    std::vector<float> FR;      // Cols x Cols, column-major
    std::vector<float> FBlock;  // BlockRows x Cols, column-major (row-major for rrGram)
    std::vector<float> FT;
    std::vector<float> FWork;
    std::optional<TGramSum> FGram;
};

}  // namespace orvalis
