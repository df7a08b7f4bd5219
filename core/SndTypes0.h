#pragma once
// The array types in which sweeps, sample blocks and matrices travel. Arrays are values:
// an empty array and an absent one are the same, and data are present when size() != 0.
// Indices that come from data go through At() (core/Arith.h), which raises on a bad index.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/ComplMath.h"

namespace orvalis {

// One I/Q sample from the board: the 24-bit sample sits in the upper 24 bits.
struct TIntComplex {
    std::int32_t Re = 0;
    std::int32_t Im = 0;
};

struct TScanPoint {
    std::int64_t Freq = 0;  // Hz: files reach far beyond the board's 32-bit band
    TComplex Value;
    float Variance = 0.0f;
};

using TComplexArray = std::vector<TComplex>;
using TComplexMatrix = std::vector<TComplexArray>;  // [row][column]
using TSingleArray = std::vector<float>;
using TSingleArray2D = std::vector<TSingleArray>;  // [row][column]
using TIntegerArray = std::vector<std::int32_t>;
using TIntComplexArray = std::vector<TIntComplex>;
using TScanArray = std::vector<TScanPoint>;

// Events: the sender, and for data events the array.
using TNotifyEvent = std::function<void(void* Sender)>;
using TDataEvent = std::function<void(void* Sender, const TIntComplexArray& AData)>;
using TScanEvent = std::function<void(void* Sender, const TScanArray& AData)>;

}  // namespace orvalis
