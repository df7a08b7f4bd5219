#pragma once
// Checked single-precision arithmetic: the one error type for floating-point faults, and the
// helpers every subsystem uses so that no NaN or infinity is ever passed on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace orvalis {

enum class TMathFault { mfInvalidOp, mfZeroDivide, mfOverflow };

// Raised at the operation that faults: an invalid operation (0/0, NaN), a division by zero,
// or a result outside the Single range. Underflow and inexact results are not faults.
class EMathError : public std::runtime_error {
public:
    explicit EMathError(TMathFault AFault);
    EMathError(TMathFault AFault, const std::string& AWhere);
    TMathFault Fault() const { return FFault; }

private:
    TMathFault FFault;
};

[[noreturn]] void RaiseMathError(TMathFault AFault);

// Checks a value computed in any precision and rounds it to Single once.
inline float ToSingle(double AValue)
{
    const float f = static_cast<float>(AValue);
    if (!std::isfinite(f)) [[unlikely]] {
        RaiseMathError(std::isnan(AValue) ? TMathFault::mfInvalidOp : TMathFault::mfOverflow);
    }
    return f;
}

// Checks a double result for NaN and infinity without narrowing it.
inline double CheckFinite(double AValue)
{
    if (!std::isfinite(AValue)) [[unlikely]] {
        RaiseMathError(std::isnan(AValue) ? TMathFault::mfInvalidOp : TMathFault::mfOverflow);
    }
    return AValue;
}

// A / B with the fault rules: x/0 is a division by zero, 0/0 an invalid operation.
inline double CheckedDiv(double A, double B)
{
    if (B == 0.0) [[unlikely]] {
        RaiseMathError((A == 0.0 || std::isnan(A)) ? TMathFault::mfInvalidOp : TMathFault::mfZeroDivide);
    }
    return CheckFinite(A / B);
}

// Single-precision division, checked and rounded to Single.
inline float DivS(float A, float B)
{
    return ToSingle(CheckedDiv(A, B));
}

// True when none of ACount values is infinite or NaN (four at a time: the checks of long rows
// are on the fit's hot paths).
bool AllFinite(const float* AValues, std::size_t ACount);

// Rnd: nearest integer, halves to even (the default rounding mode), checked for range.
inline int Rnd(double AValue)
{
    if (!(AValue >= -2147483648.0 && AValue < 2147483648.0)) [[unlikely]] {
        RaiseMathError(std::isnan(AValue) ? TMathFault::mfInvalidOp : TMathFault::mfOverflow);
    }
    const double r = std::nearbyint(AValue);
    if (r >= 2147483648.0) [[unlikely]]
        RaiseMathError(TMathFault::mfOverflow);
    return static_cast<int>(r);
}

// Rnd in 64 bits, for frequencies in hertz (files reach far beyond 2^31 Hz).
inline std::int64_t Rnd64(double AValue)
{
    if (!(AValue >= -9223372036854775808.0 && AValue < 9223372036854775808.0)) [[unlikely]] {
        RaiseMathError(std::isnan(AValue) ? TMathFault::mfInvalidOp : TMathFault::mfOverflow);
    }
    const double r = std::nearbyint(AValue);
    if (r >= 9223372036854775808.0) [[unlikely]]
        RaiseMathError(TMathFault::mfOverflow);
    return static_cast<std::int64_t>(r);
}

// Checked element access for indices that come from data: raises std::out_of_range.
template <class TArray>
auto& At(TArray& AArray, std::int64_t AIndex)
{
    if (AIndex < 0 || static_cast<std::uint64_t>(AIndex) >= AArray.size()) [[unlikely]] {
        throw std::out_of_range("Range check error: index " + std::to_string(AIndex) + " outside 0.." +
                                std::to_string(static_cast<std::int64_t>(AArray.size()) - 1));
    }
    return AArray[static_cast<std::size_t>(AIndex)];
}

}  // namespace orvalis
