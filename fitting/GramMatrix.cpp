#include "fitting/GramMatrix.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace orvalis {

namespace {

// Rows converted to double and summed together: enough of them that a tile of the sum is
// loaded and stored once for many products, few enough to stay in the core's caches.
constexpr std::int32_t ChunkRows = 128;

// A value of a column below this share of its squared norm, after the columns before it are
// taken out, is what rounding the sums leaves of a column in their span.
constexpr long double LostToRounding = 1e-18L;

// AHi + ALo += AValue with the rounding error of the sum kept (Knuth's two-sum).
inline void AddExact(double& AHi, double& ALo, double AValue)
{
    const double s = AHi + AValue;
    const double back = s - AHi;
    ALo += (AHi - (s - back)) + (AValue - back);
    AHi = s;
}

// Sums rows 0..ARows of AX (AStride doubles each) into the 4 x 4V tile of AGram at (AI, AJ),
// overwriting it.
template <int V>
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline void WideTile(const double* AX, std::int32_t AStride,
                                                                                std::int32_t ARows, std::int32_t AI,
                                                                                std::int32_t AJ, double* AGram)
{
    __m256d acc[4][V];
#pragma GCC unroll 4
    for (int a = 0; a < 4; ++a)
#pragma GCC unroll 3
        for (int v = 0; v < V; ++v)
            acc[a][v] = _mm256_setzero_pd();
    for (std::int32_t r = 0; r < ARows; ++r) {
        const double* x = AX + std::size_t(r) * std::size_t(AStride);
        __m256d b[V];
#pragma GCC unroll 3
        for (int v = 0; v < V; ++v)
            b[v] = _mm256_loadu_pd(x + AJ + 4 * v);
#pragma GCC unroll 4
        for (int a = 0; a < 4; ++a) {
            const __m256d s = _mm256_broadcast_sd(x + AI + a);
#pragma GCC unroll 3
            for (int v = 0; v < V; ++v)
                acc[a][v] = _mm256_fmadd_pd(s, b[v], acc[a][v]);
        }
    }
#pragma GCC unroll 4
    for (int a = 0; a < 4; ++a)
#pragma GCC unroll 3
        for (int v = 0; v < V; ++v)
            _mm256_storeu_pd(AGram + std::size_t(AI + a) * std::size_t(AStride) + std::size_t(AJ + 4 * v), acc[a][v]);
}

// The upper triangle in tiles of 4 x 12 (the last of a band narrower); the tiles on the
// diagonal also sum a few products below it, which nothing reads.
__attribute__((target("avx2,fma"))) void WideChunk(const double* AX, std::int32_t AStride, std::int32_t ARows,
                                                   double* AGram)
{
    for (std::int32_t i = 0; i < AStride; i += 4) {
        std::int32_t j = i;
        for (; j + 12 <= AStride; j += 12)
            WideTile<3>(AX, AStride, ARows, i, j, AGram);
        if (AStride - j == 8)
            WideTile<2>(AX, AStride, ARows, i, j, AGram);
        else if (AStride - j == 4)
            WideTile<1>(AX, AStride, ARows, i, j, AGram);
    }
}

// ARows rows of ACols Singles (ARowStride apart) into doubles, AStride apart.
__attribute__((target("avx2,fma"))) void WideWiden(const float* ARows, std::size_t ARowStride, std::int32_t ACount,
                                                   std::int32_t ACols, double* AX, std::int32_t AStride)
{
    for (std::int32_t r = 0; r < ACount; ++r) {
        const float* from = ARows + std::size_t(r) * ARowStride;
        double* to = AX + std::size_t(r) * std::size_t(AStride);
        std::int32_t j = 0;
        for (; j + 4 <= ACols; j += 4)
            _mm256_storeu_pd(to + j, _mm256_cvtps_pd(_mm_loadu_ps(from + j)));
        for (; j < ACols; ++j)
            to[j] = from[j];
    }
}

// AddExact for the upper triangle (from the diagonal's group of four on) of AStride rows.
__attribute__((target("avx2,fma"))) void WideAddExact(const double* AChunk, std::int32_t AStride, double* AHi,
                                                      double* ALo)
{
    for (std::int32_t i = 0; i < AStride; ++i)
        for (std::int32_t j = i / 4 * 4; j < AStride; j += 4) {
            const std::size_t k = std::size_t(i) * std::size_t(AStride) + std::size_t(j);
            const __m256d hi = _mm256_loadu_pd(AHi + k), v = _mm256_loadu_pd(AChunk + k);
            const __m256d sum = _mm256_add_pd(hi, v);
            const __m256d back = _mm256_sub_pd(sum, hi);
            const __m256d err = _mm256_add_pd(_mm256_sub_pd(hi, _mm256_sub_pd(sum, back)), _mm256_sub_pd(v, back));
            _mm256_storeu_pd(ALo + k, _mm256_add_pd(_mm256_loadu_pd(ALo + k), err));
            _mm256_storeu_pd(AHi + k, sum);
        }
}

void PlainChunk(const double* AX, std::int32_t AStride, std::int32_t ACols, std::int32_t ARows, double* AGram)
{
    std::fill(AGram, AGram + std::size_t(AStride) * std::size_t(AStride), 0.0);
    for (std::int32_t r = 0; r < ARows; ++r) {
        const double* x = AX + std::size_t(r) * std::size_t(AStride);
        for (std::int32_t i = 0; i < ACols; ++i) {
            double* g = AGram + std::size_t(i) * std::size_t(AStride);
            const double xi = x[i];
            for (std::int32_t j = i; j < ACols; ++j)
                g[j] += xi * x[j];
        }
    }
}

}  // namespace

bool WideGramAvailable()
{
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return wide;
}

TGramSum::TGramSum(std::int32_t ACols, TGramKernel AKernel)
    : FCols(ACols),
      FStride((ACols + 3) / 4 * 4),
      FWide(AKernel == TGramKernel::Wide || (AKernel == TGramKernel::Best && WideGramAvailable()))
{
    if (ACols < 1)
        throw std::invalid_argument("A Gram matrix needs at least one column");
    if (AKernel == TGramKernel::Wide && !WideGramAvailable())
        throw std::invalid_argument("Gram matrix: this processor has no AVX2 with fused multiply-add");
    FSum.assign(std::size_t(FStride) * std::size_t(FStride), 0.0);
    FLow.assign(FSum.size(), 0.0);
    FChunk.assign(FSum.size(), 0.0);
    // The padding columns stay 0, so the wide tiles may read them.
    FScratch.assign(std::size_t(ChunkRows) * std::size_t(FStride), 0.0);
}

void TGramSum::ReleaseBuffers()
{
    std::vector<double>().swap(FChunk);
    std::vector<double>().swap(FScratch);
}

void TGramSum::Add(const float* ARows, std::size_t ARowStride, std::int32_t ACount)
{
    if (ACount < 0)
        throw std::out_of_range("Range check error: " + std::to_string(ACount) + " rows");
    if (FChunk.empty()) {
        FChunk.assign(FSum.size(), 0.0);
        FScratch.assign(std::size_t(ChunkRows) * std::size_t(FStride), 0.0);
    }
    const std::size_t cols = std::size_t(FCols), stride = std::size_t(FStride);
    for (std::int32_t r0 = 0; r0 < ACount; r0 += ChunkRows) {
        const std::int32_t rows = std::min(ChunkRows, ACount - r0);
        // Each chunk is summed from 0 and added to the total without losing its rounding: the
        // total is then as exact as a sum of a few dozen products, however many rows it has.
        if (FWide) {
            WideWiden(ARows + std::size_t(r0) * ARowStride, ARowStride, rows, FCols, FScratch.data(), FStride);
            WideChunk(FScratch.data(), FStride, rows, FChunk.data());
            WideAddExact(FChunk.data(), FStride, FSum.data(), FLow.data());
            continue;
        }
        for (std::int32_t r = 0; r < rows; ++r) {
            const float* from = ARows + std::size_t(r0 + r) * ARowStride;
            double* to = FScratch.data() + std::size_t(r) * stride;
            for (std::size_t j = 0; j < cols; ++j)
                to[j] = from[j];
        }
        PlainChunk(FScratch.data(), FStride, FCols, rows, FChunk.data());
        for (std::size_t k = 0; k < FChunk.size(); ++k)
            AddExact(FSum[k], FLow[k], FChunk[k]);
    }
}

void TGramSum::Add(const TGramSum& AOther)
{
    if (AOther.FCols != FCols)
        throw std::invalid_argument("Gram matrices of different widths cannot be added");
    for (std::size_t k = 0; k < FSum.size(); ++k) {
        AddExact(FSum[k], FLow[k], AOther.FSum[k]);
        FLow[k] += AOther.FLow[k];
    }
}

std::vector<double> TGramSum::Cholesky(std::vector<double>* APivotRatio) const
{
    // In extended precision: the pivots of nearly dependent columns are small differences of
    // large sums, and the double digits of the sums are all worth keeping.
    const std::size_t n = std::size_t(FCols), stride = std::size_t(FStride);
    auto g = [&](std::size_t I, std::size_t J) {
        return static_cast<long double>(FSum[I * stride + J]) + FLow[I * stride + J];
    };
    std::vector<long double> r(n * n, 0.0L);
    if (APivotRatio != nullptr)
        APivotRatio->assign(n, 0.0);
    std::vector<long double> row(n);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = j; k < n; ++k) {
            long double t = g(j, k);
            for (std::size_t l = 0; l < j; ++l)
                t -= r[l * n + j] * r[l * n + k];
            row[k] = t;
        }
        const long double norm2 = g(j, j);
        const long double ratio = norm2 > 0.0L ? row[j] / norm2 : 0.0L;
        if (APivotRatio != nullptr)
            (*APivotRatio)[j] = ratio > 0.0L ? double(ratio) : 0.0;
        if (!(ratio > LostToRounding))
            continue;
        const long double d = std::sqrt(row[j]);
        r[j * n + j] = d;
        for (std::size_t k = j + 1; k < n; ++k)
            r[j * n + k] = row[k] / d;
    }
    return std::vector<double>(r.begin(), r.end());
}

}  // namespace orvalis
