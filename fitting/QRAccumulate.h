#pragma once
// The triangular factor R of a tall matrix that is fed in blocks of rows: each block is
// factorised together with the R of the rows before it ([R; block] = Q [R']), so only one
// block needs to be in memory (and in cache) at a time and Q is never formed. The R is the one
// a single QR factorisation of all rows gives, up to rounding and the signs of its rows. A
// right-hand side carried as an extra column comes out as Q^T times it, in R's last column.
#include <cstdint>
#include <vector>

#include "core/SndTypes0.h"

namespace orvalis {

class TQRAccumulator {
public:
    explicit TQRAccumulator(std::int32_t ACols, std::int32_t ABlockRows = 512);

    std::int32_t Cols() const { return FCols; }
    std::int32_t BlockRows() const { return FBlockRows; }
    // Element (ARow, ACol) of the block being filled, ARow < BlockRows().
    float& At(std::int32_t ARow, std::int32_t ACol)
    {
        return FBlock[std::size_t(ARow) + std::size_t(ACol) * std::size_t(FLd)];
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

private:
    std::int32_t FCols;
    std::int32_t FBlockRows;
    // The block's leading dimension: a stride of a power of two floats puts every column of
    // the block on the same cache sets, which made the factorisation twice as slow.
    std::int32_t FLd;
    std::int32_t FInner;        // block size of the blocked factorisation
    std::vector<float> FR;      // Cols x Cols, column-major
    std::vector<float> FBlock;  // BlockRows x Cols, column-major
    std::vector<float> FT;
    std::vector<float> FWork;
};

}  // namespace orvalis
