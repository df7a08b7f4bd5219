#pragma once
// The triangular factor R of a tall matrix that is fed in blocks of rows: each block is
// factorised together with the R of the rows before it, so only one block needs to be in
// memory (and in cache) at a time. The R is the one a single QR factorisation of all rows gives,
// up to rounding and the signs of its rows. A right-hand side carried as an extra column comes
// out as Q^T times it, in the last column of R.
#include <cstdint>
#include <vector>

#include "core/SndTypes0.h"

namespace orvalis {

class TQRAccumulator {
public:
    explicit TQRAccumulator(std::int32_t ACols, std::int32_t ABlockRows = 1024);

    std::int32_t Cols() const { return FCols; }
    std::int32_t BlockRows() const { return FBlockRows; }
    // Element (ARow, ACol) of the block being filled, ARow < BlockRows().
    float& At(std::int32_t ARow, std::int32_t ACol)
    {
        return FBuf[std::size_t(FTop + ARow) + std::size_t(ACol) * std::size_t(FLd)];
    }
    // Factorises the first ARows rows of the block into R; the block is then empty again.
    void AddRows(std::int32_t ARows);
    // The upper-triangular Cols() x Cols() factor (rows past the number of rows fed are 0).
    // Raises EMathError when the factorisation produced a non-finite number.
    TSingleArray2D R() const;

private:
    std::int32_t FCols;
    std::int32_t FBlockRows;
    std::int32_t FLd;
    std::int32_t FTop = 0;  // rows of R held above the block
    std::vector<float> FBuf;
    std::vector<float> FTau;
    std::vector<float> FWork;
};

}  // namespace orvalis
