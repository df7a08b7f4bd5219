#pragma once
// Single-precision complex numbers. Every operation is checked: a fault raises EMathError
// where it happens, so no NaN or infinity leaves this module. Division and magnitude use
// scaled formulas that avoid intermediate overflow.
#include <cmath>

#include "core/Arith.h"

namespace orvalis {

struct TComplex {
    float Re = 0.0f;
    float Im = 0.0f;

    constexpr TComplex() = default;
    // Implicit on purpose: a real number is a complex number with no imaginary part.
    constexpr TComplex(float ARe) : Re(ARe) {}  // NOLINT(google-explicit-constructor)
    constexpr TComplex(float ARe, float AIm) : Re(ARe), Im(AIm) {}
};

inline TComplex CMake(float ARe, float AIm)
{
    return TComplex(ARe, AIm);
}
inline TComplex CPolar(float AMag, float AAngle)
{
    return TComplex(ToSingle(static_cast<double>(AMag) * std::cos(static_cast<double>(AAngle))),
                    ToSingle(static_cast<double>(AMag) * std::sin(static_cast<double>(AAngle))));
}
inline TComplex CFromReal(float AX)
{
    return TComplex(AX, 0.0f);
}
inline TComplex CNeg(TComplex A)
{
    return TComplex(-A.Re, -A.Im);
}
inline TComplex CConj(TComplex A)
{
    return TComplex(A.Re, -A.Im);
}
inline bool CEqual(TComplex A, TComplex B)
{
    return A.Re == B.Re && A.Im == B.Im;
}

inline TComplex CAdd(TComplex A, TComplex B)
{
    return TComplex(ToSingle(double(A.Re) + B.Re), ToSingle(double(A.Im) + B.Im));
}
inline TComplex CAdd(TComplex A, float AX)
{
    return TComplex(ToSingle(double(A.Re) + AX), A.Im);
}
inline TComplex CAdd(float AX, TComplex B)
{
    return TComplex(ToSingle(double(AX) + B.Re), B.Im);
}

inline TComplex CSub(TComplex A, TComplex B)
{
    return TComplex(ToSingle(double(A.Re) - B.Re), ToSingle(double(A.Im) - B.Im));
}
inline TComplex CSub(TComplex A, float AX)
{
    return TComplex(ToSingle(double(A.Re) - AX), A.Im);
}
inline TComplex CSub(float AX, TComplex B)
{
    return TComplex(ToSingle(double(AX) - B.Re), -B.Im);
}

inline TComplex CMul(TComplex A, TComplex B)
{
    return TComplex(ToSingle(double(A.Re) * B.Re - double(A.Im) * B.Im),
                    ToSingle(double(A.Re) * B.Im + double(A.Im) * B.Re));
}
inline TComplex CMul(TComplex A, float AX)
{
    return TComplex(ToSingle(double(A.Re) * AX), ToSingle(double(A.Im) * AX));
}
inline TComplex CMul(float AX, TComplex B)
{
    return TComplex(ToSingle(double(AX) * B.Re), ToSingle(double(AX) * B.Im));
}

// Smith's method; the ratio r and the denominator d are rounded to Single before use.
inline TComplex CDiv(TComplex A, TComplex B)
{
    if (std::fabs(B.Re) >= std::fabs(B.Im)) {
        const float r = DivS(B.Im, B.Re);
        const float d = ToSingle(double(B.Re) + double(r) * B.Im);
        return TComplex(ToSingle(CheckedDiv(double(A.Re) + double(r) * A.Im, d)),
                        ToSingle(CheckedDiv(double(A.Im) - double(r) * A.Re, d)));
    }
    const float r = DivS(B.Re, B.Im);
    const float d = ToSingle(double(B.Im) + double(r) * B.Re);
    return TComplex(ToSingle(CheckedDiv(double(r) * A.Re + A.Im, d)), ToSingle(CheckedDiv(double(r) * A.Im - A.Re, d)));
}

// Multiplication by the reciprocal, not two divisions.
inline TComplex CDiv(TComplex A, float AX)
{
    return CMul(A, DivS(1.0f, AX));
}

// Real by complex; the second component is computed from the first as stored.
inline TComplex CDiv(float AX, TComplex B)
{
    if (std::fabs(B.Re) >= std::fabs(B.Im)) {
        const float r = DivS(B.Im, B.Re);
        const float d = ToSingle(double(B.Re) + double(r) * B.Im);
        const float re = ToSingle(CheckedDiv(AX, d));
        return TComplex(re, ToSingle(-double(r) * re));
    }
    const float r = DivS(B.Re, B.Im);
    const float d = ToSingle(double(B.Im) + double(r) * B.Re);
    const float im = ToSingle(-CheckedDiv(AX, d));
    return TComplex(ToSingle(-double(r) * im), im);
}

// Scaled magnitude: no overflow of the squares for large parts, no division for zero parts.
inline float CAbs(TComplex A)
{
    const float a = std::fabs(A.Re);
    const float b = std::fabs(A.Im);
    if (a == 0.0f)
        return b;
    if (b == 0.0f)
        return a;
    if (a > b) {
        const float q = ToSingle(double(b) / a);
        return ToSingle(double(a) * std::sqrt(1.0 + double(q) * q));
    }
    const float q = ToSingle(double(a) / b);
    return ToSingle(double(b) * std::sqrt(1.0 + double(q) * q));
}

inline float CAbsSqr(TComplex A)
{
    return ToSingle(double(A.Re) * A.Re + double(A.Im) * A.Im);
}
// In double and rounded to Single once: the single-precision atan2 is several ulps off for
// ordinary arguments.
inline float CArg(TComplex A)
{
    return static_cast<float>(std::atan2(double(A.Im), double(A.Re)));
}

// Operators, in the same three forms.
inline TComplex operator+(TComplex A, TComplex B)
{
    return CAdd(A, B);
}
inline TComplex operator+(TComplex A, float X)
{
    return CAdd(A, X);
}
inline TComplex operator+(float X, TComplex B)
{
    return CAdd(X, B);
}
inline TComplex operator-(TComplex A, TComplex B)
{
    return CSub(A, B);
}
inline TComplex operator-(TComplex A, float X)
{
    return CSub(A, X);
}
inline TComplex operator-(float X, TComplex B)
{
    return CSub(X, B);
}
inline TComplex operator-(TComplex A)
{
    return CNeg(A);
}
inline TComplex operator*(TComplex A, TComplex B)
{
    return CMul(A, B);
}
inline TComplex operator*(TComplex A, float X)
{
    return CMul(A, X);
}
inline TComplex operator*(float X, TComplex B)
{
    return CMul(X, B);
}
inline TComplex operator/(TComplex A, TComplex B)
{
    return CDiv(A, B);
}
inline TComplex operator/(TComplex A, float X)
{
    return CDiv(A, X);
}
inline TComplex operator/(float X, TComplex B)
{
    return CDiv(X, B);
}
inline bool operator==(TComplex A, TComplex B)
{
    return CEqual(A, B);
}
inline TComplex& operator+=(TComplex& A, TComplex B)
{
    return A = CAdd(A, B);
}
inline TComplex& operator-=(TComplex& A, TComplex B)
{
    return A = CSub(A, B);
}
inline TComplex& operator*=(TComplex& A, TComplex B)
{
    return A = CMul(A, B);
}
inline TComplex& operator/=(TComplex& A, TComplex B)
{
    return A = CDiv(A, B);
}

}  // namespace orvalis
