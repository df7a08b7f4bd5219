#include "fitting/VectFitt.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/Arith.h"
#include "fitting/LaPackWrap.h"
#include "fitting/Parallel.h"
#include "fitting/QRAccumulate.h"
#include "fitting/Reciprocals.h"

namespace orvalis {

namespace {
constexpr double TwoPi = 6.283185307179586;

// Single-precision running sum with the overflow check of every Single operation.
inline float AddS(float ASum, float AX)
{
    return ToSingle(double(ASum) + AX);
}
inline float MulS(float A, float B)
{
    return ToSingle(double(A) * B);
}

// Raises the overflow of a Single sum that did not stay finite.
void RaiseUnlessFinite(const TSingleArray& AValues)
{
    for (const float v : AValues)
        if (!std::isfinite(v)) [[unlikely]]
            RaiseMathError(std::isnan(v) ? TMathFault::mfInvalidOp : TMathFault::mfOverflow);
}

// Copies ARows rows of ACols values each, one after the other at ASource, into rows AFirstRow...
// of the (column-major) block of AQr, four rows and four columns at a time.
void TransposeInto(TQRAccumulator& AQr, std::int32_t AFirstRow, const float* ASource, std::int32_t ARows,
                   std::int32_t ACols)
{
    const std::size_t cols = std::size_t(ACols);
    std::int32_t j0 = 0;
    for (; j0 + 4 <= ACols; j0 += 4) {
        std::int32_t r0 = 0;
        for (; r0 + 4 <= ARows; r0 += 4) {
            const float* from = ASource + std::size_t(r0) * cols + std::size_t(j0);
            __m128 a = _mm_loadu_ps(from), b = _mm_loadu_ps(from + cols), c = _mm_loadu_ps(from + 2 * cols),
                   d = _mm_loadu_ps(from + 3 * cols);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            _mm_storeu_ps(&AQr.At(AFirstRow + r0, j0), a);
            _mm_storeu_ps(&AQr.At(AFirstRow + r0, j0 + 1), b);
            _mm_storeu_ps(&AQr.At(AFirstRow + r0, j0 + 2), c);
            _mm_storeu_ps(&AQr.At(AFirstRow + r0, j0 + 3), d);
        }
        for (; r0 < ARows; ++r0)
            for (std::int32_t j = j0; j < j0 + 4; ++j)
                AQr.At(AFirstRow + r0, j) = ASource[std::size_t(r0) * cols + std::size_t(j)];
    }
    for (; j0 < ACols; ++j0)
        for (std::int32_t r = 0; r < ARows; ++r)
            AQr.At(AFirstRow + r, j0) = ASource[std::size_t(r) * cols + std::size_t(j0)];
}

// Adds the squared modulus of ACount complex values (real parts ARe, imaginary parts AIm) to
// ANorms (Single); four at a time, each by exactly the operations it would get alone.
void AddSquaredNorms(const float* ARe, const float* AIm, std::int32_t ACount, float* ANorms)
{
    std::int32_t j = 0;
    for (; j + 4 <= ACount; j += 4) {
        const __m128 re = _mm_loadu_ps(ARe + j), im = _mm_loadu_ps(AIm + j);
        const __m128 m = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
        _mm_storeu_ps(ANorms + j, _mm_add_ps(_mm_loadu_ps(ANorms + j), m));
    }
    for (; j < ACount; ++j)
        ANorms[j] += ARe[j] * ARe[j] + AIm[j] * AIm[j];
}

// -(ARe[j] + i AIm[j]) * AZ for j < ACount into AOutRe and AOutIm, each part computed in double
// and rounded once, and ARe added to ARelax (Single). False when a product is not finite.
bool NegatedProducts(const float* ARe, const float* AIm, std::int32_t ACount, TComplex AZ, float* AOutRe,
                     float* AOutIm, float* ARelax)
{
    const double zr = AZ.Re, zi = AZ.Im;
    const __m128d vzr = _mm_set1_pd(zr), vzi = _mm_set1_pd(zi);
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
    std::int32_t j = 0;
    for (; j + 4 <= ACount; j += 4) {
        const __m128 re = _mm_loadu_ps(ARe + j), im = _mm_loadu_ps(AIm + j);
        _mm_storeu_ps(ARelax + j, _mm_add_ps(_mm_loadu_ps(ARelax + j), re));
        const __m128d arLo = _mm_cvtps_pd(re), arHi = _mm_cvtps_pd(_mm_movehl_ps(re, re));
        const __m128d aiLo = _mm_cvtps_pd(im), aiHi = _mm_cvtps_pd(_mm_movehl_ps(im, im));
        const __m128d prLo = _mm_sub_pd(_mm_mul_pd(arLo, vzr), _mm_mul_pd(aiLo, vzi));
        const __m128d prHi = _mm_sub_pd(_mm_mul_pd(arHi, vzr), _mm_mul_pd(aiHi, vzi));
        const __m128d piLo = _mm_add_pd(_mm_mul_pd(arLo, vzi), _mm_mul_pd(aiLo, vzr));
        const __m128d piHi = _mm_add_pd(_mm_mul_pd(arHi, vzi), _mm_mul_pd(aiHi, vzr));
        const __m128 pr = _mm_xor_ps(_mm_movelh_ps(_mm_cvtpd_ps(prLo), _mm_cvtpd_ps(prHi)), sign);
        const __m128 pi = _mm_xor_ps(_mm_movelh_ps(_mm_cvtpd_ps(piLo), _mm_cvtpd_ps(piHi)), sign);
        // x - x is 0 exactly for a finite x, NaN otherwise.
        finite = _mm_and_ps(finite, _mm_cmpeq_ps(_mm_sub_ps(pr, pr), _mm_setzero_ps()));
        finite = _mm_and_ps(finite, _mm_cmpeq_ps(_mm_sub_ps(pi, pi), _mm_setzero_ps()));
        _mm_storeu_ps(AOutRe + j, pr);
        _mm_storeu_ps(AOutIm + j, pi);
    }
    bool ok = _mm_movemask_ps(finite) == 0xF;
    for (; j < ACount; ++j) {
        const double ar = ARe[j], ai = AIm[j];
        ARelax[j] += ARe[j];
        const float pr = -static_cast<float>(ar * zr - ai * zi);
        const float pi = -static_cast<float>(ar * zi + ai * zr);
        ok &= std::isfinite(pr) & std::isfinite(pi);
        AOutRe[j] = pr;
        AOutIm[j] = pi;
    }
    return ok;
}

// The number of pieces ForEachSampleRange and ReduceSamples cut ASamples samples into.
std::int32_t PieceCount(std::int32_t ASamples, std::int32_t APieceSamples)
{
    const std::int32_t piece = std::max<std::int32_t>(APieceSamples, 1);
    return std::max<std::int32_t>(1, 1 + (ASamples - 1) / piece);
}

// Single sums of each piece, added in piece order: the same whatever core took which piece,
// and for one piece the plain sum in sample order.
TSingleArray JoinPieceSums(const std::vector<TSingleArray>& ASums)
{
    TSingleArray total = ASums.front();
    for (std::size_t p = 1; p < ASums.size(); ++p)
        for (std::size_t j = 0; j < total.size(); ++j)
            total[j] += ASums[p][j];
    return total;
}

// The triangular factor of a system with two rows per sample, ACols wide (AFillRow(row, i, piece)
// writes the two rows of sample i one after the other at row). Each piece of samples is reduced
// on its own and the pieces' factors are joined in order, so the result does not depend on which
// core took which piece; a single piece is the plain row-by-row reduction.
template <class TFillRow>
TQRAccumulator ReduceSamples(std::int32_t ASamples, std::int32_t APieceSamples, std::int32_t AThreads,
                             std::int32_t ACols, TRowReduction AMethod, const TFillRow& AFillRow)
{
    const std::int32_t piece = std::max<std::int32_t>(APieceSamples, 1);
    const std::int32_t pieces = std::max<std::int32_t>(1, 1 + (ASamples - 1) / piece);
    const bool gram = AMethod == TRowReduction::rrGram;
    // Pieces on several cores take larger steps: every step of the factorisation takes a
    // buffer from the BLAS under one lock, which the cores otherwise queue for. The Gram sums
    // take rows as they come and need no more than a few.
    const std::int32_t blockRows = gram ? 128 : pieces > 1 ? 2048 : 512;
    // Rows are written a few samples at a time into a small buffer and copied into the
    // (column-major) block column by column: written straight across, every value of a row
    // fell on a page of its own. The Gram sums' block is row-major and written straight.
    constexpr std::int32_t Batch = 16;
    std::vector<std::optional<TQRAccumulator>> parts(static_cast<std::size_t>(pieces));
    ForEachSampleRange(ASamples, piece, AThreads, [&](std::int32_t AFirst, std::int32_t AEnd) {
        const std::int32_t p = AFirst / piece;
        TQRAccumulator& qr = parts[static_cast<std::size_t>(p)].emplace(ACols, blockRows, AMethod);
        std::vector<float> staged(gram ? 0 : std::size_t(2 * Batch) * std::size_t(ACols), 0.0f);
        const std::int32_t block = blockRows / 2;
        for (std::int32_t i0 = AFirst; i0 < AEnd; i0 += block) {
            const std::int32_t count = std::min(block, AEnd - i0);
            if (gram) {
                for (std::int32_t r = 0; r < count; ++r)
                    AFillRow(&qr.At(2 * r, 0), std::size_t(i0 + r), p);
                qr.AddRows(2 * count);
                continue;
            }
            for (std::int32_t b0 = 0; b0 < count; b0 += Batch) {
                const std::int32_t batch = std::min(Batch, count - b0);
                // The block's lines this batch goes to are fetched while its rows are computed.
                for (std::int32_t j = 0; j < ACols; ++j) {
                    __builtin_prefetch(&qr.At(2 * b0, j), 1);
                    __builtin_prefetch(&qr.At(2 * b0 + 2 * batch - 1, j), 1);
                }
                for (std::int32_t r = 0; r < batch; ++r)
                    AFillRow(staged.data() + std::size_t(2 * r) * std::size_t(ACols), std::size_t(i0 + b0 + r), p);
                TransposeInto(qr, 2 * b0, staged.data(), 2 * batch, ACols);
            }
            qr.AddRows(2 * count);
        }
        // Only the triangular factors are joined: the blocks of the pieces after the first
        // (which the join goes on in) are not kept waiting for it.
        if (p > 0)
            qr.ReleaseBlock();
    });
    if (!parts[0])
        parts[0].emplace(ACols, blockRows, AMethod);
    TQRAccumulator result = std::move(*parts[0]);
    for (std::size_t p = 1; p < parts.size(); ++p)
        result.AddRowsOf(*parts[p]);
    return result;
}

}  // namespace

TComplex TVectorFitter::GetS(std::int32_t AIndex) const
{
    // Rounded to Single first and then scaled by a power of two: exactly the unscaled value's
    // digits.
    return CMake(0.0f, ToSingle(double(ToSingle(TwoPi * double(At(Freq, AIndex)))) * FInvOmegaScale));
}

double TVectorFitter::OmegaScale() const
{
    if (Freq.empty())
        return 1.0;
    const auto [lo, hi] = std::minmax_element(Freq.begin(), Freq.end());
    const double top = TwoPi * double(*hi);
    // A band from (nearly) 0 Hz has no geometric centre: its upper three decades stand in.
    const double bottom = std::max(TwoPi * double(*lo), 1e-3 * top);
    if (!(top > 0.0) || !std::isfinite(top))
        return 1.0;
    return std::ldexp(1.0, int(std::lround(0.5 * std::log2(bottom * top))));
}

TComplexArray TVectorFitter::PolesInRadPerSecond() const
{
    if (FInvOmegaScale == 1.0)
        return Poles;
    TComplexArray poles = Poles;
    for (TComplex& p : poles)
        p = CMake(ToSingle(double(p.Re) / FInvOmegaScale), ToSingle(double(p.Im) / FInvOmegaScale));
    return poles;
}

void TVectorFitter::ScaleModel(double AOmegaScale, bool AToNormalised)
{
    // Poles and residues go as s, E as 1/s.
    const double f = AToNormalised ? 1.0 / AOmegaScale : AOmegaScale;
    auto scale = [f](TComplexArray& AValues) {
        for (TComplex& v : AValues)
            v = CMake(ToSingle(double(v.Re) * f), ToSingle(double(v.Im) * f));
    };
    scale(Poles);
    scale(Residues);
    scale(Gamma);
    E = ToSingle(double(E) / f);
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
        Poles[std::size_t(2 * k)] = CMake(ToSingle(-0.01 * double(y)), y);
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

bool TVectorFitter::BasisIsCurrent() const
{
    if (!FBasisValid || Dk.size() != std::size_t(FSampleCount) || FBasisFreq.size() != std::size_t(FSampleCount) ||
        FBasisPoles.size() != Poles.size() || FBasisTypes != PoleTypes)
        return false;
    for (std::size_t k = 0; k < Poles.size(); ++k)
        if (!CEqual(FBasisPoles[k], Poles[k]))
            return false;
    for (const TComplexArray& row : Dk)
        if (row.size() != Poles.size() + 2)
            return false;
    return std::equal(FBasisFreq.begin(), FBasisFreq.end(), Freq.begin()) &&
           std::equal(FBasisWeights.begin(), FBasisWeights.end(), Weights.begin());
}

void TVectorFitter::BasisRow(std::int32_t AIndex, const TBasisPlan& APlan, double* ARecip, float* ARe,
                             float* AIm) const
{
    // Each element is computed in double from the Single inputs and rounded once; the row is
    // checked before it is used, so an overflow still raises here and goes no further. The
    // arithmetic is written out: std::complex's product checks every result for NaN.
    const std::size_t n = std::size_t(PoleCount);
    const TComplex s = GetS(AIndex);
    const double w = Weights[std::size_t(AIndex)];
    const double sRe = s.Re, sIm = s.Im;
    // Every reciprocal 1/(s - a) first, side by side; s = a is a division by zero.
    const std::size_t points = APlan.Re.size();
    double* recRe = ARecip;
    double* recIm = ARecip + points;
    if (Reciprocals(sRe, sIm, APlan.Re.data(), APlan.Im.data(), points, recRe, recIm)) [[unlikely]]
        RaiseMathError(TMathFault::mfZeroDivide);
    auto store = [&](std::size_t k, double AValueRe, double AValueIm) {
        ARe[k] = static_cast<float>(w * AValueRe);
        AIm[k] = static_cast<float>(w * AValueIm);
    };
    for (const TBasisPlan::TSlot& slot : APlan.Slots) {
        const std::size_t k = std::size_t(slot.Slot), m = std::size_t(slot.Point);
        if (slot.Kind == TBasisPlan::bkReal) {
            store(k, recRe[m], recIm[m]);
            continue;
        }
        // A pole p = 1/(s - a) and its conjugate's q = 1/(s - a*): the slot is p + q, its
        // conjugate slot i (p - q).
        const double pr = recRe[m], pi = recIm[m], qr = recRe[m + 1], qi = recIm[m + 1];
        if (slot.Kind != TBasisPlan::bkConjugateAlone)
            store(k, pr + qr, pi + qi);
        if (slot.Kind == TBasisPlan::bkPair)
            store(k + 1, 0.0 * (pr - qr) - (pi - qi), 0.0 * (pi - qi) + (pr - qr));
        else if (slot.Kind == TBasisPlan::bkConjugateAlone)
            store(k, 0.0 * (pr - qr) - (pi - qi), 0.0 * (pi - qi) + (pr - qr));
    }
    store(n, 1.0, 0.0);
    store(n + 1, sRe, sIm);
    if (!AllFinite(ARe, n + 2) || !AllFinite(AIm, n + 2)) [[unlikely]]
        RaiseMathError(TMathFault::mfOverflow);
}

TVectorFitter::TBasisPlan TVectorFitter::BasisPlan() const
{
    const std::size_t n = std::size_t(PoleCount);
    if (PoleTypes.size() != n || Poles.size() != n || Weights.size() < std::size_t(FSampleCount) ||
        Freq.size() < std::size_t(FSampleCount))
        throw std::out_of_range("Range check error: pole, weight or frequency arrays do not match");
    TBasisPlan plan;
    auto point = [&](double ARe, double AIm) {
        plan.Re.push_back(ARe);
        plan.Im.push_back(AIm);
    };
    // Two reciprocals start at an even point, so a pair's are computed side by side.
    auto align = [&] {
        if (plan.Re.size() % 2 != 0)
            point(-1.0, 0.0);
    };
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t slot = std::int32_t(k);
        switch (PoleTypes[k]) {
            case ptReal:
                plan.Slots.push_back({slot, std::int32_t(plan.Re.size()), TBasisPlan::bkReal});
                point(Poles[k].Re, Poles[k].Im);
                break;
            case ptComplex: {
                align();
                const bool pair = k + 1 < n && PoleTypes[k + 1] == ptConjugate;
                plan.Slots.push_back(
                    {slot, std::int32_t(plan.Re.size()), pair ? TBasisPlan::bkPair : TBasisPlan::bkComplexAlone});
                point(Poles[k].Re, Poles[k].Im);
                point(Poles[k].Re, -double(Poles[k].Im));
                if (pair)
                    ++k;
                break;
            }
            case ptConjugate: {
                // Only reached when no ptComplex slot stands before it.
                align();
                const TComplex a = At(Poles, std::int64_t(k) - 1);
                plan.Slots.push_back({slot, std::int32_t(plan.Re.size()), TBasisPlan::bkConjugateAlone});
                point(a.Re, a.Im);
                point(a.Re, -double(a.Im));
                break;
            }
        }
    }
    // The padding points, to a multiple of four: s is on the imaginary axis, so s - (-1) is
    // never 0.
    while (plan.Re.size() % 4 != 0)
        point(-1.0, 0.0);
    return plan;
}

void TVectorFitter::BuildBasis()
{
    const std::size_t n = std::size_t(PoleCount);
    // The points in double, once: every row reads them all.
    const TBasisPlan plan = BasisPlan();
    if (BasisIsCurrent())
        return;
    FBasisValid = false;  // until the build below completes
    Dk.resize(std::size_t(FSampleCount));
    ForEachSampleRange(FSampleCount, PieceSamples, Threads, [&](std::int32_t AFirst, std::int32_t AEnd) {
        std::vector<double> recip(2 * plan.Re.size());
        std::vector<float> re(n + 2), im(n + 2);
        for (std::int32_t i = AFirst; i < AEnd; ++i) {
            BasisRow(i, plan, recip.data(), re.data(), im.data());
            TComplexArray& row = Dk[std::size_t(i)];
            row.resize(n + 2);
            for (std::size_t k = 0; k < n + 2; ++k)
                row[k] = TComplex(re[k], im[k]);
        }
    });
    FBasisFreq.assign(Freq.begin(), Freq.begin() + std::ptrdiff_t(FSampleCount));
    FBasisWeights.assign(Weights.begin(), Weights.begin() + std::ptrdiff_t(FSampleCount));
    FBasisTypes = PoleTypes;
    FBasisPoles = Poles;
    FBasisValid = true;
}

void TVectorFitter::FactorSystems(TSystemFactor* AResidues, TSystemFactor* ASigma) const
{
    const TBasisPlan plan = BasisPlan();
    const std::int32_t n = PoleCount;
    // The residue system: the basis (N + 2 columns) and the right-hand side w*Z. The sigma
    // system: the basis, the basis times -Z (N + 1 columns, sigma's constant last) and the
    // right-hand side (0 on the data rows). Both together are one system, the residues'
    // right-hand side last: a column of R depends only on the columns before it.
    const bool joined = AResidues != nullptr && ASigma != nullptr;
    const std::int32_t width = joined ? 2 * n + 5 : ASigma != nullptr ? 2 * n + 4 : n + 3;
    const std::int32_t rhs = width - 1;
    // Only R and Q^T applied to the right-hand side are needed: it rides along as a column of a
    // blockwise factorisation, so neither the whole matrix nor Q is ever formed. The basis rows
    // are computed as they are fed, never stored. The column sums (the squared norms of the
    // basis, the relaxation row's real parts) are Single sums in sample order within each
    // piece, the pieces' added in order; a sum that overflows stays infinite and is caught at
    // the end.
    const std::int32_t pieces = PieceCount(FSampleCount, PieceSamples);
    std::vector<TSingleArray> normSums, relaxSums;
    std::vector<std::vector<double>> recips(std::size_t(pieces), std::vector<double>(2 * plan.Re.size()));
    auto reduce = [&](TRowReduction AMethod) {
        normSums.assign(std::size_t(pieces), TSingleArray(std::size_t(n) + 2, 0.0f));
        relaxSums.assign(std::size_t(pieces), TSingleArray(std::size_t(n) + 1, 0.0f));
        return ReduceSamples(
            FSampleCount, PieceSamples, Threads, width, AMethod, [&](float* ARow, std::size_t AI, std::int32_t AP) {
                float* re = ARow;
                float* im = re + width;
                BasisRow(std::int32_t(AI), plan, recips[std::size_t(AP)].data(), re, im);
                const TComplex z = MeasuredZ[AI];
                if (AResidues != nullptr) {
                    AddSquaredNorms(re, im, n + 2, normSums[std::size_t(AP)].data());
                    const float w = At(Weights, std::int64_t(AI));
                    re[rhs] = MulS(w, z.Re);
                    im[rhs] = MulS(w, z.Im);
                }
                if (ASigma == nullptr)
                    return;
                if (!NegatedProducts(re, im, n + 1, z, re + n + 2, im + n + 2, relaxSums[std::size_t(AP)].data()))
                    [[unlikely]]
                    RaiseMathError(TMathFault::mfOverflow);
                re[2 * n + 3] = 0.0f;
                im[2 * n + 3] = 0.0f;
            });
    };
    // The Gram sums first, at half the work; a system too close to losing rank for them is
    // factorised again by orthogonal steps.
    const std::int32_t unknowns = ASigma != nullptr ? 2 * n + 3 : n + 2;
    TQRAccumulator qr = reduce(TRowReduction::rrGram);
    if (!qr.IsWellConditioned(unknowns))
        qr = reduce(TRowReduction::rrHouseholder);
    if (AResidues != nullptr) {
        if (!joined)
            AResidues->Qr = std::move(qr);
        AResidues->Rhs = rhs;
        AResidues->Norms = JoinPieceSums(normSums);
        RaiseUnlessFinite(AResidues->Norms);
    }
    if (ASigma != nullptr) {
        ASigma->Qr = std::move(qr);
        ASigma->Relax = JoinPieceSums(relaxSums);
        RaiseUnlessFinite(ASigma->Relax);
        ASigma->PieceSamples = PieceSamples;
        ASigma->Poles = PolesInRadPerSecond();
        ASigma->Types = PoleTypes;
        ASigma->Samples = MeasuredZ.size();
        ASigma->Data = DataFingerprint();
    }
}

bool TVectorFitter::TSystemFactor::IsFor(const TVectorFitter& AFitter) const
{
    if (PieceSamples != AFitter.PieceSamples || Types != AFitter.PoleTypes ||
        Poles.size() != AFitter.Poles.size())
        return false;
    const TComplexArray poles = AFitter.PolesInRadPerSecond();
    for (std::size_t k = 0; k < Poles.size(); ++k)
        if (!CEqual(Poles[k], poles[k]))
            return false;
    return Samples == AFitter.MeasuredZ.size() && Data == AFitter.DataFingerprint();
}

std::uint64_t BytesFingerprint(std::initializer_list<std::pair<const void*, std::size_t>> AParts)
{
    // Every bit of every value moves the result: each 32-bit word is mixed into one of four
    // lanes (independent, so they run side by side) by a multiplication with an odd constant
    // and a fold of the high half, in the manner of splitmix64; the lanes are mixed at the end.
    std::uint64_t lane[4] = {0x9E3779B97F4A7C15ull, 0xD1B54A32D192ED03ull, 0xAEF17502108EF2D9ull,
                             0x8CB92BA72F3D8DD7ull};
    auto step = [](std::uint64_t AH, std::uint64_t AW) {
        AH = (AH ^ AW) * 0xBF58476D1CE4E5B9ull;
        return AH ^ (AH >> 31);
    };
    for (const auto& [data, bytes] : AParts) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        const std::size_t words = bytes / 4;
        std::size_t i = 0;
        for (; i + 4 <= words; i += 4)
            for (std::size_t k = 0; k < 4; ++k) {
                std::uint32_t w;
                std::memcpy(&w, p + 4 * (i + k), 4);
                lane[k] = step(lane[k], w);
            }
        for (; i < words; ++i) {
            std::uint32_t w;
            std::memcpy(&w, p + 4 * i, 4);
            lane[0] = step(lane[0], w);
        }
        for (std::size_t b = 4 * words; b < bytes; ++b)
            lane[0] = step(lane[0], p[b]);
        lane[1] = step(lane[1], bytes);
    }
    std::uint64_t h = 0;
    for (const std::uint64_t l : lane)
        h = step(h ^ 0x94D049BB133111EBull, l);
    return h;
}

std::uint64_t TVectorFitter::DataFingerprint() const
{
    return BytesFingerprint({{Freq.data(), Freq.size() * sizeof(float)},
                             {Weights.data(), Weights.size() * sizeof(float)},
                             {MeasuredZ.data(), MeasuredZ.size() * sizeof(TComplex)}});
}

void TVectorFitter::FitSigma()
{
    const std::size_t ns = std::size_t(FSampleCount);
    const std::int32_t n = PoleCount;
    const std::int32_t cols = 2 * n + 3;

    if (MeasuredZ.size() < ns || Weights.size() < ns)
        throw std::out_of_range("Range check error: fewer readings or weights than samples");
    float wz2 = 0.0f;
    SumInOrder<float>(
        ns, PieceSamples, Threads, [&](std::size_t i) { return CAbsSqr(CMul(MeasuredZ[i], Weights[i])); },
        [&](std::size_t, float ATerm) { wz2 = AddS(wz2, ATerm); });
    const float scale = DivS(std::sqrt(wz2), float(ns));

    // The real system has the rows Re and Im of every sample, and last the relaxation row.
    // Its columns N + 2 .. 2N + 2 are the weighted basis of sigma times -Z; the right-hand
    // side is 0 except Ns*scale in the relaxation row. The residue step of the iteration
    // before factorised the data rows for these poles already, as a rule.
    TSystemFactor f;
    if (FKeptFactor && FKeptFactor->IsFor(*this))
        f = std::move(*FKeptFactor);
    else
        FactorSystems(nullptr, &f);
    FKeptFactor.reset();
    TQRAccumulator& qr = f.Qr;
    // The data rows alone, kept for the solve with the constant fixed.
    const TSingleArray2D rData = qr.R();
    // (A residue right-hand side after sigma's, when the factor carries one, gets 0.)
    for (std::int32_t j = 0; j < qr.Cols(); ++j)
        qr.At(0, j) = j >= n + 2 && j < cols ? MulS(scale, f.Relax[std::size_t(j - n - 2)]) : 0.0f;
    qr.At(0, cols) = MulS(float(ns), scale);
    qr.AddRows(1);
    const TSingleArray2D r = qr.R();

    // The sigma unknowns only: the residues of f, D and E are free and drop out with the
    // first N + 2 rows of R.
    const std::size_t nn = std::size_t(n);
    TSingleArray2D r22(nn + 1, TSingleArray(nn + 1, 0.0f));
    TSingleArray bb(nn + 1);
    for (std::size_t i = 0; i <= nn; ++i) {
        for (std::size_t j = 0; j <= nn; ++j)
            r22[i][j] = r[nn + 2 + i][nn + 2 + j];
        bb[i] = r[nn + 2 + i][std::size_t(cols)];
    }
    TSingleArray x = SolveScaledTriangular(r22, bb);
    Gamma0 = x[nn];
    if (std::fabs(Gamma0) < SigmaConstantTolerance) {
        // A constant this small leaves sigma without a usable scale: its zeros would follow
        // rounding, and a constant of exactly 0 cannot be divided by at all. Fix it at the
        // tolerance with its sign and identify the residues of sigma again without the
        // relaxation row (Gustavsen 2006): the constant's column then moves to the right-hand
        // side, R22 g = -d r23 on the rows of the data alone.
        Gamma0 = std::signbit(Gamma0) ? -SigmaConstantTolerance : SigmaConstantTolerance;
        TSingleArray2D f22(nn, TSingleArray(nn, 0.0f));
        TSingleArray fb(nn);
        for (std::size_t i = 0; i < nn; ++i) {
            for (std::size_t j = 0; j < nn; ++j)
                f22[i][j] = rData[nn + 2 + i][nn + 2 + j];
            fb[i] = MulS(-Gamma0, rData[nn + 2 + i][2 * nn + 2]);
        }
        x = SolveScaledTriangular(f22, fb);
    }
    x.resize(nn);
    Gamma = UnknownsToComplex(x);
}

TSingleArray TVectorFitter::SolveScaledTriangular(TSingleArray2D AR, const TSingleArray& AB)
{
    // Columns scaled to unit norm first: the columns of sigma's poles and of its constant
    // differ by orders of magnitude.
    const std::size_t n = AR.size();
    TSingleArray e(n);
    for (std::size_t j = 0; j < n; ++j) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < n; ++i)
            sum = AddS(sum, MulS(AR[i][j], AR[i][j]));
        e[j] = DivS(1.0f, std::sqrt(sum));
        for (std::size_t i = 0; i < n; ++i)
            AR[i][j] = MulS(AR[i][j], e[j]);
    }
    TSingleArray x = SolveTriangular(AR, AB);
    for (std::size_t j = 0; j < n; ++j)
        x[j] = MulS(x[j], e[j]);
    return x;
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

void TVectorFitter::FitResidues(bool ANextFollows)
{
    const std::int32_t n = PoleCount;
    const std::int32_t cols = n + 2;

    // The system [Re; Im] x = w*Z, reduced blockwise to its triangular factor first: the
    // constrained minimiser of ||A x - b|| is that of ||R x - Q^T b||, and the solver then
    // works on N + 2 rows instead of 2*Ns. When another iteration follows, the system of its
    // sigma step (the same poles) is factorised in the same pass over the samples.
    TSystemFactor f;
    FKeptFactor.reset();
    if (ANextFollows)
        FactorSystems(&f, &FKeptFactor.emplace());
    else
        FactorSystems(&f, nullptr);
    const TSingleArray2D r = ANextFollows ? FKeptFactor->Qr.R() : f.Qr.R();

    // Column scaling commutes with the reduction: scaling column j of A scales column j of R.
    TSingleArray e(static_cast<std::size_t>(cols));
    for (std::size_t j = 0; j < e.size(); ++j)
        e[j] = DivS(1.0f, std::sqrt(f.Norms[j]));
    TSingleArray2D a(std::size_t(cols), TSingleArray(std::size_t(cols), 0.0f));
    TSingleArray b(static_cast<std::size_t>(cols));
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = i; j < a.size(); ++j)
            a[i][j] = MulS(r[i][j], e[j]);
        b[i] = r[i][std::size_t(f.Rhs)];
    }
    const TSingleArray2D g = BuildConstraints(e);
    TSingleArray x = ConstrainedLeastSquares(a, g, b);
    const std::size_t nn = std::size_t(n);
    for (std::size_t j = 0; j < nn + 2; ++j)
        x[j] = MulS(x[j], e[j]);
    D = x[nn];
    E = x[nn + 1];
    x.resize(nn);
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
    if (Residues.size() < std::size_t(PoleCount) || Poles.size() < std::size_t(PoleCount))
        throw std::out_of_range("Range check error: fewer residues or poles than pole slots");
    FittedZ.assign(Freq.size(), TComplex());
    // Poles and residues in double, padded to a multiple of four with points no sample meets:
    // the reciprocals are computed side by side, the terms still summed one by one in slot
    // order, so the sum is the one of a plain loop.
    const std::size_t n = std::size_t(PoleCount);
    const std::size_t padded = (n + 3) / 4 * 4;
    std::vector<double> aRe(padded, -1.0), aIm(padded, 0.0), cRe(n), cIm(n);
    for (std::size_t k = 0; k < n; ++k) {
        aRe[k] = Poles[k].Re;
        aIm[k] = Poles[k].Im;
        cRe[k] = Residues[k].Re;
        cIm[k] = Residues[k].Im;
    }
    ForEachSampleRange(std::int32_t(Freq.size()), PieceSamples, Threads, [&](std::int32_t AFirst, std::int32_t AEnd) {
        std::vector<double> recip(2 * padded);
        const double* rr = recip.data();
        const double* ri = recip.data() + padded;
        for (std::int32_t i = AFirst; i < AEnd; ++i) {
            const TComplex s = GetS(i);
            if (Reciprocals(s.Re, s.Im, aRe.data(), aIm.data(), padded, recip.data(), recip.data() + padded))
                [[unlikely]]
                RaiseMathError(TMathFault::mfZeroDivide);
            // Summed in double and rounded once.
            double zr = D, zi = double(E) * s.Im;
            for (std::size_t k = 0; k < n; ++k) {
                zr += cRe[k] * rr[k] - cIm[k] * ri[k];
                zi += cRe[k] * ri[k] + cIm[k] * rr[k];
            }
            FittedZ[std::size_t(i)] = TComplex(ToSingle(zr), ToSingle(zi));
        }
    });
}

float TVectorFitter::ComputeRms() const
{
    if (FittedZ.size() < std::size_t(FSampleCount) || MeasuredZ.size() < std::size_t(FSampleCount) ||
        Weights.size() < std::size_t(FSampleCount))
        throw std::out_of_range("Range check error: fewer model values, readings or weights than samples");
    float wSum = 0.0f;
    float sSum = 0.0f;
    SumInOrder<float>(
        std::size_t(FSampleCount), PieceSamples, Threads,
        [&](std::size_t i) { return CAbsSqr(CMul(CSub(FittedZ[i], MeasuredZ[i]), Weights[i])); },
        [&](std::size_t i, float ATerm) {
            wSum = AddS(wSum, Weights[i]);
            sSum = AddS(sSum, ATerm);
        });
    return std::sqrt(DivS(sSum, wSum));
}

void TVectorFitter::MirrorUnstablePoles(TComplexArray& APoles)
{
    for (TComplex& p : APoles)
        if (p.Re > 0.0f)
            p.Re = -p.Re;
}

void TVectorFitter::Iterate(bool ANextFollows)
{
    FSampleCount = std::int32_t(Freq.size());
    PoleCount = std::int32_t(Poles.size());
    // The identification of sigma needs at least as many equations as unknowns.
    if (PoleCount < 1 || FSampleCount < PoleCount + 1 || MeasuredZ.size() != Freq.size() ||
        Weights.size() != Freq.size())
        throw std::length_error("Too few samples (" + std::to_string(FSampleCount) + ") for " +
                                std::to_string(PoleCount) + " poles");
    UseSingleThreadedBlas();
    const std::int32_t piece = std::max<std::int32_t>(PieceSamples, 1);
    ReserveBlasBuffers(PieceThreads(1 + (FSampleCount - 1) / piece, Threads));
    ClassifyPoles();
    // The iteration works on s / w0; the model is handed back in rad/s whatever happens.
    const double w0 = OmegaScale();
    ScaleModel(w0, true);
    FInvOmegaScale = 1.0 / w0;
    try {
        FitSigma();
        Poles = RelocatePoles();
        MirrorUnstablePoles(Poles);
        ClassifyPoles();
        FitResidues(ANextFollows);
        EvaluateModel();
    } catch (...) {
        FInvOmegaScale = 1.0;
        try {
            ScaleModel(w0, false);
        } catch (const EMathError&) {
            // The fault that ended the iteration is the one to report.
        }
        throw;
    }
    FInvOmegaScale = 1.0;
    ScaleModel(w0, false);
    Rms = ComputeRms();
}

}  // namespace orvalis
