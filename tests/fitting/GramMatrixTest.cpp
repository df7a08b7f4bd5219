#include "fitting/GramMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orvalis;

namespace {

// ARows rows of ACols Singles, row-major, of magnitudes from 1e-3 to 1e3 and both signs (the
// fit's columns differ by orders of magnitude).
std::vector<float> RandomRows(unsigned ASeed, int ARows, int ACols)
{
    std::mt19937 gen(ASeed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0), exponent(-3.0, 3.0);
    std::vector<double> scale(static_cast<std::size_t>(ACols));
    for (double& s : scale)
        s = std::pow(10.0, exponent(gen));
    std::vector<float> rows(std::size_t(ARows) * std::size_t(ACols));
    for (std::size_t k = 0; k < rows.size(); ++k)
        rows[k] = float(mantissa(gen) * scale[k % std::size_t(ACols)]);
    return rows;
}

// The sum of products of columns I and J, and of their magnitudes, in extended precision.
struct TReference {
    long double Sum = 0.0L, Size = 0.0L;
};
TReference ReferenceSum(const std::vector<float>& ARows, int ACols, int I, int J)
{
    TReference r;
    for (std::size_t k = 0; k < ARows.size() / std::size_t(ACols); ++k) {
        const long double a = ARows[k * std::size_t(ACols) + std::size_t(I)];
        const long double b = ARows[k * std::size_t(ACols) + std::size_t(J)];
        r.Sum += a * b;
        r.Size += std::fabs(a * b);
    }
    return r;
}

std::vector<TGramKernel> Kernels()
{
    std::vector<TGramKernel> k{TGramKernel::Plain};
    if (WideGramAvailable())
        k.push_back(TGramKernel::Wide);
    return k;
}

// The triangular factor of ARows (ACols wide) by two passes of Gram-Schmidt in extended
// precision, row-major: the reference for what the Gram matrix's factor must come close to.
std::vector<long double> ReferenceFactor(const std::vector<float>& ARows, int ACols)
{
    const std::size_t n = std::size_t(ACols), m = ARows.size() / n;
    std::vector<std::vector<long double>> q(n, std::vector<long double>(m));
    std::vector<long double> r(n * n, 0.0L);
    for (std::size_t j = 0; j < n; ++j) {
        std::vector<long double> v(m);
        for (std::size_t i = 0; i < m; ++i)
            v[i] = ARows[i * n + j];
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t l = 0; l < j; ++l) {
                long double dot = 0.0L;
                for (std::size_t i = 0; i < m; ++i)
                    dot += q[l][i] * v[i];
                r[l * n + j] += dot;
                for (std::size_t i = 0; i < m; ++i)
                    v[i] -= dot * q[l][i];
            }
        long double norm = 0.0L;
        for (const long double x : v)
            norm += x * x;
        norm = std::sqrt(norm);
        r[j * n + j] = norm;
        for (std::size_t i = 0; i < m; ++i)
            q[j][i] = v[i] / norm;
    }
    return r;
}

}  // namespace

TEST(GramMatrix, EveryKernelGivesTheSumsOfProducts)
{
    // Widths around the kernels' groups of four and tiles of twelve, row counts around their
    // chunks; every sum within rounding of the exact one (as a sum of a hundred-odd terms has
    // it, however many rows there are), and the sum of two parts the sum of the whole.
    for (const TGramKernel kernel : Kernels())
        for (const int cols : {1, 3, 4, 5, 13, 16, 65})
            for (const int rows : {0, 1, 63, 64, 65, 127, 128, 129, 300, 5000}) {
                SCOPED_TRACE(std::string(kernel == TGramKernel::Plain ? "plain" : "wide") + ", " +
                             std::to_string(cols) + " columns, " + std::to_string(rows) + " rows");
                const std::vector<float> data = RandomRows(unsigned(cols * 1000 + rows), rows, cols);
                TGramSum whole(cols, kernel), first(cols, kernel), second(cols, kernel);
                whole.Add(data.data(), std::size_t(cols), rows);
                const int split = rows / 3;
                first.Add(data.data(), std::size_t(cols), split);
                second.Add(data.data() + std::size_t(split) * std::size_t(cols), std::size_t(cols), rows - split);
                first.Add(second);
                for (int i = 0; i < cols; ++i)
                    for (int j = i; j < cols; ++j) {
                        const TReference ref = ReferenceSum(data, cols, i, j);
                        const double tol = 2e-14 * double(ref.Size);
                        EXPECT_NEAR(whole.At(i, j), double(ref.Sum), tol) << i << "," << j;
                        EXPECT_NEAR(first.At(i, j), double(ref.Sum), tol) << i << "," << j;
                    }
            }
}

TEST(GramMatrix, TheFactorIsTheTriangularFactorOfTheRows)
{
    // R^T R = X^T X with R upper triangular: R is the factor of an orthogonal factorisation of
    // X with positive diagonal, to the precision of the double sums.
    for (const TGramKernel kernel : Kernels()) {
        const int cols = 9, rows = 500;
        const std::vector<float> data = RandomRows(7, rows, cols);
        TGramSum g(cols, kernel);
        g.Add(data.data(), std::size_t(cols), rows);
        std::vector<double> ratio;
        const std::vector<double> r = g.Cholesky(&ratio);
        const std::vector<long double> want = ReferenceFactor(data, cols);
        for (int i = 0; i < cols; ++i) {
            EXPECT_GT(ratio[std::size_t(i)], 0.0);
            EXPECT_LE(ratio[std::size_t(i)], 1.0);
            for (int j = 0; j < cols; ++j) {
                const double w = double(want[std::size_t(i * cols + j)]);
                const double scale = double(want[std::size_t(j * cols + j)]);
                EXPECT_NEAR(r[std::size_t(i * cols + j)], j < i ? 0.0 : w, 1e-12 * scale) << i << "," << j;
            }
        }
    }
}

TEST(GramMatrix, ANearlyDependentColumnKeepsItsDigits)
{
    // The second column differs from the first by 1e-6 of it: its own part is 1e-12 of its
    // squared norm, and a factorisation in Single steps would get no digit of it right. The
    // compensated sums and the extended factorisation keep the pivot to 1e-3 of itself.
    for (const TGramKernel kernel : Kernels()) {
        const int rows = 20000;
        std::mt19937 gen(3);
        std::normal_distribution<double> normal;
        std::vector<float> data;
        for (int k = 0; k < rows; ++k) {
            const double x = 100.0 * normal(gen);
            data.push_back(float(x));
            data.push_back(float(x + 1e-4 * normal(gen)));
            data.push_back(float(normal(gen)));
        }
        TGramSum g(3, kernel);
        g.Add(data.data(), 3, rows);
        std::vector<double> ratio;
        const std::vector<double> r = g.Cholesky(&ratio);
        const std::vector<long double> want = ReferenceFactor(data, 3);
        EXPECT_LT(ratio[1], 1e-10);
        for (const int k : {4, 5, 8})
            EXPECT_NEAR(r[std::size_t(k)], double(want[std::size_t(k)]), 1e-3 * std::fabs(double(want[std::size_t(k)])))
                << k;
    }
}

TEST(GramMatrix, ADependentColumnGetsARowOfZeros)
{
    // A column of 0 and a column twice another have no part of their own: their pivot ratio is
    // 0, their row of R is 0, and the columns after them are factorised as if they were absent.
    for (const TGramKernel kernel : Kernels()) {
        const int rows = 100;
        const std::vector<float> base = RandomRows(11, rows, 3);
        std::vector<float> data;
        for (int k = 0; k < rows; ++k) {
            const float* b = base.data() + 3 * k;
            data.insert(data.end(), {b[0], 0.0f, 2.0f * b[0], b[1], b[2]});
        }
        TGramSum g(5, kernel);
        g.Add(data.data(), 5, rows);
        std::vector<double> ratio;
        const std::vector<double> r = g.Cholesky(&ratio);
        EXPECT_EQ(ratio[1], 0.0);
        EXPECT_LT(ratio[2], 1e-18);
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(r[std::size_t(5 + j)], 0.0) << j;
            EXPECT_EQ(r[std::size_t(10 + j)], 0.0) << j;
        }
        // Without the dependent columns: the factor of the independent ones.
        std::vector<float> independent;
        for (int k = 0; k < rows; ++k)
            independent.insert(independent.end(),
                               {data[std::size_t(5 * k)], data[std::size_t(5 * k + 3)], data[std::size_t(5 * k + 4)]});
        const std::vector<long double> want = ReferenceFactor(independent, 3);
        const int at[3] = {0, 3, 4};
        for (int i = 0; i < 3; ++i)
            for (int j = i; j < 3; ++j) {
                const double w = double(want[std::size_t(i * 3 + j)]);
                EXPECT_NEAR(r[std::size_t(at[i] * 5 + at[j])], w, 1e-12 * double(want[std::size_t(j * 3 + j)]))
                    << i << "," << j;
            }
    }
}

TEST(GramMatrix, RefusesWhatItCannotDo)
{
    EXPECT_THROW(TGramSum(0), std::invalid_argument);
    TGramSum g(3);
    EXPECT_THROW(g.Add(TGramSum(4)), std::invalid_argument);
    const float row[3] = {1, 2, 3};
    EXPECT_THROW(g.Add(row, 3, -1), std::out_of_range);
    if (!WideGramAvailable()) {
        EXPECT_THROW(TGramSum(3, TGramKernel::Wide), std::invalid_argument);
    }
}

TEST(GramMatrix, ASumThatGaveBackItsBuffersKeepsItsSums)
{
    // A piece whose rows are all in gives back its buffers and still joins; rows added later
    // take them anew.
    const std::vector<float> data = RandomRows(5, 40, 6);
    TGramSum whole(6), first(6), second(6);
    whole.Add(data.data(), 6, 40);
    first.Add(data.data(), 6, 15);
    second.Add(data.data() + 15 * 6, 6, 10);
    second.ReleaseBuffers();
    first.Add(second);
    first.ReleaseBuffers();
    first.Add(data.data() + 25 * 6, 6, 15);
    for (int i = 0; i < 6; ++i)
        for (int j = i; j < 6; ++j)
            EXPECT_NEAR(first.At(i, j), whole.At(i, j), 1e-12 * double(ReferenceSum(data, 6, i, j).Size));
}
