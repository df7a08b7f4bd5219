#include "fitting/VectFitt.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "core/Arith.h"
#include "fitting/LaPackWrap.h"

namespace orvalis {

namespace {
constexpr double TwoPi = 6.283185307179586;

// Single-precision running sum with the overflow check of every Single operation.
inline float AddS(float ASum, float AX) { return ToSingle(double(ASum) + AX); }
inline float MulS(float A, float B) { return ToSingle(double(A) * B); }
}  // namespace

TComplex TVectorFitter::GetS(std::int32_t AIndex) const
{
    return CMake(0.0f, ToSingle(TwoPi * double(At(Freq, AIndex))));
}

void TVectorFitter::InitializePoles(std::int32_t APoleCount)
{
    if (APoleCount < 1)
        throw std::invalid_argument("The number of poles must be at least 1, not " + std::to_string(APoleCount));
    FSampleCount = std::int32_t(MeasuredZ.size());
    PoleCount = APoleCount;
    const float wLo = ToSingle(TwoPi * double(At(Freq, 0)));
    const float wHi = ToSingle(TwoPi * double(At(Freq, std::int64_t(FSampleCount) - 1)));
    const std::int32_t pairs = PoleCount / 2;
    float delta = 0.0f;
    if (PoleCount > 1)
        delta = DivS(ToSingle(double(wHi) - wLo), float(pairs));
    Poles.assign(std::size_t(PoleCount), TComplex());
    for (std::int32_t k = 0; k < pairs; ++k) {
        const float y = ToSingle(double(wLo) + (k + 0.5) * double(delta));
        Poles[std::size_t(2 * k)] = CMake(MulS(-0.01f, y), y);
        Poles[std::size_t(2 * k + 1)] = CConj(Poles[std::size_t(2 * k)]);
    }
    if (PoleCount % 2 != 0)
        Poles[std::size_t(PoleCount - 1)] = CMake(ToSingle(-0.005 * (double(wLo) + wHi)), 0.0f);
}

void TVectorFitter::ClassifyPoles()
{
    PoleTypes.assign(std::size_t(PoleCount), ptReal);
    for (std::int32_t k = 0; k < PoleCount; ++k) {
        const std::size_t sk = std::size_t(k);
        if (At(Poles, k).Im == 0.0f)
            PoleTypes[sk] = ptReal;
        else if (k > 0 && PoleTypes[sk - 1] == ptComplex)
            PoleTypes[sk] = ptConjugate;
        else
            PoleTypes[sk] = ptComplex;
    }
}

void TVectorFitter::BuildBasis()
{
    const std::size_t n = std::size_t(PoleCount);
    Dk.resize(std::size_t(FSampleCount));
    const TComplex j1 = CMake(0.0f, 1.0f);
    for (std::int32_t i = 0; i < FSampleCount; ++i) {
        TComplexArray& row = Dk[std::size_t(i)];
        row.assign(n + 2, TComplex());
        const TComplex s = GetS(i);
        const float w = At(Weights, i);
        for (std::size_t k = 0; k < n; ++k) {
            switch (PoleTypes[k]) {
            case ptReal:
                row[k] = CDiv(1.0f, s - Poles[k]);
                break;
            case ptComplex:
                row[k] = CDiv(1.0f, s - Poles[k]) + CDiv(1.0f, s - CConj(Poles[k]));
                break;
            case ptConjugate: {
                const TComplex a = At(Poles, std::int64_t(k) - 1);
                row[k] = CDiv(j1, s - a) - CDiv(j1, s - CConj(a));
                break;
            }
            }
        }
        row[n] = CFromReal(1.0f);
        row[n + 1] = s;
        for (TComplex& v : row)
            v = CMul(v, w);
    }
}

void TVectorFitter::FitSigma()
{
    BuildBasis();
    const std::size_t ns = std::size_t(FSampleCount);
    const std::size_t n = std::size_t(PoleCount);
    const std::size_t rows = 2 * ns + 1;
    const std::size_t cols = 2 * n + 3;

    // The real system [Re; Im; relaxation row], built column-major for the factorisation.
    // The sigma part of each row is the weighted basis times -Z.
    std::vector<float> a2(rows * cols, 0.0f);
    for (std::size_t i = 0; i < ns; ++i) {
        const TComplexArray& row = Dk[i];
        const TComplex z = MeasuredZ[i];
        for (std::size_t j = 0; j < n + 2; ++j) {
            a2[i + j * rows] = row[j].Re;
            a2[ns + i + j * rows] = row[j].Im;
        }
        for (std::size_t j = 0; j <= n; ++j) {
            const TComplex v = CNeg(CMul(row[j], z));
            a2[i + (n + 2 + j) * rows] = v.Re;
            a2[ns + i + (n + 2 + j) * rows] = v.Im;
        }
    }
    float wz2 = 0.0f;
    for (std::size_t i = 0; i < ns; ++i)
        wz2 = AddS(wz2, CAbsSqr(CMul(MeasuredZ[i], At(Weights, std::int64_t(i)))));
    const float scale = DivS(std::sqrt(wz2), float(ns));
    for (std::size_t j = 0; j <= n; ++j) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < ns; ++i)
            sum = AddS(sum, Dk[i][j].Re);
        a2[2 * ns + (n + 2 + j) * rows] = MulS(scale, sum);
    }

    const TQRFactors qr = QRFactorColumnMajor(std::move(a2), std::int32_t(rows), std::int32_t(cols));
    const TSingleArray2D r = QRFactorR(qr);
    // Only the relaxation row of Q is read: the right-hand side is 0 except Ns*scale there.
    const TSingleArray qLast = QRFactorQRow(qr, std::int32_t(2 * ns));

    TSingleArray2D r22(n + 1, TSingleArray(n + 1, 0.0f));
    TSingleArray bb(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        for (std::size_t j = 0; j <= n; ++j)
            r22[i][j] = r[n + 2 + i][n + 2 + j];
        bb[i] = MulS(MulS(qLast[n + 2 + i], float(ns)), scale);
    }
    TSingleArray e(n + 1);
    for (std::size_t j = 0; j <= n; ++j) {
        float sum = 0.0f;
        for (std::size_t i = 0; i <= n; ++i)
            sum = AddS(sum, MulS(r22[i][j], r22[i][j]));
        e[j] = DivS(1.0f, std::sqrt(sum));
        for (std::size_t i = 0; i <= n; ++i)
            r22[i][j] = MulS(r22[i][j], e[j]);
    }
    TSingleArray x = SolveTriangular(r22, bb);
    for (std::size_t j = 0; j <= n; ++j)
        x[j] = MulS(x[j], e[j]);
    Gamma0 = x[n];
    x.resize(n);
    Gamma = UnknownsToComplex(x);
}

TComplexArray TVectorFitter::RelocatePoles()
{
    const std::size_t n = std::size_t(PoleCount);
    TSingleArray2D h(n, TSingleArray(n, 0.0f));
    TSingleArray b(n, 0.0f), c(n, 0.0f);
    for (std::size_t k = 0; k < n; ++k) {
        switch (PoleTypes[k]) {
        case ptReal:
            h[k][k] = Poles[k].Re;
            b[k] = 1.0f;
            c[k] = At(Gamma, std::int64_t(k)).Re;
            break;
        case ptComplex:
            h[k][k] = Poles[k].Re;
            At(h[k], std::int64_t(k) + 1) = Poles[k].Im;
            b[k] = 2.0f;
            c[k] = At(Gamma, std::int64_t(k)).Re;
            break;
        case ptConjugate: {
            const TComplex a = At(Poles, std::int64_t(k) - 1);
            h[k][k] = a.Re;
            h[k][k - 1] = -a.Im;
            b[k] = 0.0f;
            c[k] = At(Gamma, std::int64_t(k) - 1).Im;
            break;
        }
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            h[i][j] = ToSingle(double(h[i][j]) - DivS(MulS(b[i], c[j]), Gamma0));
    return EigenValues(h);
}

void TVectorFitter::FitResidues()
{
    BuildBasis();
    const std::size_t ns = std::size_t(FSampleCount);
    const std::size_t n = std::size_t(PoleCount);
    TSingleArray2D a(2 * ns, TSingleArray(n + 2));
    TSingleArray b(2 * ns);
    for (std::size_t i = 0; i < ns; ++i) {
        for (std::size_t j = 0; j < n + 2; ++j) {
            a[i][j] = Dk[i][j].Re;
            a[ns + i][j] = Dk[i][j].Im;
        }
        const float w = At(Weights, std::int64_t(i));
        b[i] = MulS(w, MeasuredZ[i].Re);
        b[ns + i] = MulS(w, MeasuredZ[i].Im);
    }
    TSingleArray e(n + 2);
    for (std::size_t j = 0; j < n + 2; ++j) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < 2 * ns; ++i)
            sum = AddS(sum, MulS(a[i][j], a[i][j]));
        e[j] = DivS(1.0f, std::sqrt(sum));
        for (std::size_t i = 0; i < 2 * ns; ++i)
            a[i][j] = MulS(a[i][j], e[j]);
    }
    const TSingleArray2D g = BuildConstraints(e);
    TSingleArray x = ConstrainedLeastSquares(a, g, b);
    for (std::size_t j = 0; j < n + 2; ++j)
        x[j] = MulS(x[j], e[j]);
    D = x[n];
    E = x[n + 1];
    x.resize(n);
    Residues = UnknownsToComplex(x);
}

TSingleArray2D TVectorFitter::BuildConstraints(const TSingleArray& AScale) const
{
    const std::size_t n = std::size_t(PoleCount);
    std::size_t count = 2;
    for (TPoleType t : PoleTypes)
        count += t == ptReal ? 1 : t == ptComplex ? 3 : 0;
    TSingleArray2D g(count, TSingleArray(n + 2, 0.0f));
    g[0][n] = 1.0f;      // D >= 0
    g[1][n + 1] = 1.0f;  // E >= 0
    std::size_t r = 2;
    for (std::size_t k = 0; k < n; ++k) {
        switch (PoleTypes[k]) {
        case ptReal:
            g[r][k] = 1.0f;
            r += 1;
            break;
        case ptComplex: {
            // c' >= 0, and -a'c' + a''c'' >= 0, -a'c' - a''c'' >= 0: the pair's term is
            // positive real. Written for the scaled unknowns, hence the column factors.
            const TComplex a = At(Poles, std::int64_t(k));
            const float ek = At(AScale, std::int64_t(k));
            const float ek1 = At(AScale, std::int64_t(k) + 1);
            g[r][k] = 1.0f;
            g[r + 1][k] = MulS(-a.Re, ek);
            At(g[r + 1], std::int64_t(k) + 1) = MulS(a.Im, ek1);
            g[r + 2][k] = MulS(-a.Re, ek);
            At(g[r + 2], std::int64_t(k) + 1) = MulS(-a.Im, ek1);
            r += 3;
            break;
        }
        case ptConjugate:
            break;
        }
    }
    return g;
}

TComplexArray TVectorFitter::UnknownsToComplex(const TSingleArray& AX) const
{
    TComplexArray c(static_cast<std::size_t>(PoleCount));
    for (std::int32_t k = 0; k < PoleCount; ++k) {
        switch (At(PoleTypes, k)) {
        case ptReal:
            c[std::size_t(k)] = CMake(At(AX, k), 0.0f);
            break;
        case ptComplex:
            c[std::size_t(k)] = CMake(At(AX, k), At(AX, std::int64_t(k) + 1));
            break;
        case ptConjugate:
            c[std::size_t(k)] = CMake(At(AX, std::int64_t(k) - 1), -At(AX, k));
            break;
        }
    }
    return c;
}

void TVectorFitter::EvaluateModel()
{
    FittedZ.assign(Freq.size(), TComplex());
    for (std::size_t i = 0; i < Freq.size(); ++i) {
        const TComplex s = GetS(std::int32_t(i));
        TComplex z = CAdd(CMul(s, E), D);
        for (std::size_t k = 0; k < std::size_t(PoleCount); ++k)
            z = z + CDiv(At(Residues, std::int64_t(k)), s - At(Poles, std::int64_t(k)));
        FittedZ[i] = z;
    }
}

float TVectorFitter::ComputeRms() const
{
    float wSum = 0.0f;
    float sSum = 0.0f;
    for (std::int32_t i = 0; i < FSampleCount; ++i) {
        const float w = At(Weights, i);
        wSum = AddS(wSum, w);
        sSum = AddS(sSum, CAbsSqr(CMul(CSub(At(FittedZ, i), At(MeasuredZ, i)), w)));
    }
    return std::sqrt(DivS(sSum, wSum));
}

void TVectorFitter::Iterate()
{
    FSampleCount = std::int32_t(Freq.size());
    PoleCount = std::int32_t(Poles.size());
    // The identification of sigma needs at least as many equations as unknowns.
    if (PoleCount < 1 || FSampleCount < PoleCount + 1 || MeasuredZ.size() != Freq.size() ||
        Weights.size() != Freq.size())
        throw std::length_error("Too few samples (" + std::to_string(FSampleCount) + ") for " +
                                std::to_string(PoleCount) + " poles");
    ClassifyPoles();
    FitSigma();
    Poles = RelocatePoles();
    for (TComplex& p : Poles)
        if (p.Re > 0.0f)
            p.Re = -p.Re;
    ClassifyPoles();
    FitResidues();
    EvaluateModel();
    Rms = ComputeRms();
}

}  // namespace orvalis
