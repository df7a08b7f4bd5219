// The linear-algebra layer: conversions, argument layout and the four operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Arith.h"
#include "fitting/LaPackWrap.h"
#include "fitting/QRAccumulate.h"

using namespace orvalis;

namespace {

TSingleArray2D Product(const TSingleArray2D& A, const TSingleArray2D& B)
{
    TSingleArray2D c(A.size(), TSingleArray(B[0].size(), 0.0f));
    for (std::size_t i = 0; i < A.size(); ++i)
        for (std::size_t j = 0; j < B[0].size(); ++j) {
            double s = 0.0;
            for (std::size_t k = 0; k < B.size(); ++k)
                s += double(A[i][k]) * B[k][j];
            c[i][j] = float(s);
        }
    return c;
}

TEST(LaPackWrap, ColumnMajorConversionRoundTrips)
{
    const TSingleArray2D a = {{1, 2, 3}, {4, 5, 6}};
    std::vector<float> buf = lapack_detail::MatrixToColumnMajor(a);
    EXPECT_EQ(buf, (std::vector<float>{1, 4, 2, 5, 3, 6}));
    TSingleArray2D back(2, TSingleArray(3));
    lapack_detail::ColumnMajorToMatrix(buf, back, true);
    EXPECT_EQ(back, a);
    EXPECT_TRUE(buf.empty());  // released
}

TEST(LaPackWrap, ConstrainedLeastSquaresArgumentLayout)
{
    const TSingleArray2D a = {{1, 2}, {3, 4}};
    const TSingleArray2D g = {{5, 6}};
    const TSingleArray b = {7, 8};
    const lapack_detail::TLseiCall c = lapack_detail::PrepareLsei(a, g, b);
    EXPECT_EQ(c.MDW, 3);
    EXPECT_EQ(c.ME, 0);
    EXPECT_EQ(c.MA, 2);
    EXPECT_EQ(c.MG, 1);
    EXPECT_EQ(c.N, 2);
    // A[0][0], A[1][0], G[0][0], A[0][1], A[1][1], G[0][1], B[0], B[1], 0
    EXPECT_EQ(c.W, (std::vector<float>{1, 3, 5, 2, 4, 6, 7, 8, 0}));
    EXPECT_EQ(c.WS.size(), 34u);
    ASSERT_EQ(c.IP.size(), 7u);
    EXPECT_EQ(c.IP[0], 34);
    EXPECT_EQ(c.IP[1], 7);
}

TEST(LaPackWrap, QRDecompositionOfATallMatrix)
{
    const TSingleArray2D a = {{1, 2}, {3, 4}, {5, 7}};
    TSingleArray2D q, r;
    QRDecomposition(a, q, r);
    ASSERT_EQ(q.size(), 3u);
    ASSERT_EQ(q[0].size(), 2u);
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[0].size(), 2u);
    EXPECT_EQ(r[1][0], 0.0f);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            double dot = 0.0;
            for (int k = 0; k < 3; ++k)
                dot += double(q[k][i]) * q[k][j];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-6) << i << "," << j;
        }
    const TSingleArray2D qr = Product(q, r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(qr[i][j], a[i][j], 1e-5f);
    EXPECT_EQ(a, (TSingleArray2D{{1, 2}, {3, 4}, {5, 7}}));  // input untouched
}

// Rows AFirst .. AEnd of the 4-column matrix AA fed to an accumulator in blocks of ABlockRows.
TQRAccumulator ReduceInBlocks(const TSingleArray2D& AA, std::size_t AFirst, std::size_t AEnd, std::int32_t ABlockRows,
                              TRowReduction AMethod = TRowReduction::rrHouseholder)
{
    TQRAccumulator acc(4, ABlockRows, AMethod);
    for (std::size_t i0 = AFirst; i0 < AEnd; i0 += std::size_t(ABlockRows)) {
        const std::int32_t count = std::int32_t(std::min<std::size_t>(std::size_t(ABlockRows), AEnd - i0));
        for (std::int32_t k = 0; k < count; ++k)
            for (std::int32_t j = 0; j < 4; ++j)
                acc.At(k, j) = AA[i0 + std::size_t(k)][std::size_t(j)];
        acc.AddRows(count);
    }
    return acc;
}

// The two 4 x 4 triangular factors agree up to the signs of their rows.
void ExpectSameFactor(const TSingleArray2D& AActual, const TSingleArray2D& AExpected, const std::string& ALabel)
{
    for (std::size_t i = 0; i < 4; ++i) {
        const float sign = (AActual[i][i] < 0) == (AExpected[i][i] < 0) ? 1.0f : -1.0f;
        for (std::size_t j = 0; j < 4; ++j)
            EXPECT_NEAR(AActual[i][j], sign * AExpected[i][j], 1e-4f) << ALabel << ": " << i << "," << j;
    }
}

TEST(LaPackWrap, BlockwiseReductionMatchesOneFactorisation)
{
    // Rows fed in blocks of 2 give the R of the whole matrix (up to the signs of its rows),
    // and a right-hand side carried as the last column comes out as Q^T b.
    const TSingleArray2D a = {{1, 2, 0, 1},  {3, 4, 1, 0}, {5, 7, 2, 2}, {-1, 0, 5, 1},
                              {2, 2, 2, -3}, {0, 1, 3, 4}, {1, 1, 1, 1}};
    TSingleArray2D q, r;
    QRDecomposition(a, q, r);
    for (const TRowReduction method : {TRowReduction::rrHouseholder, TRowReduction::rrGram})
        ExpectSameFactor(ReduceInBlocks(a, 0, a.size(), 2, method).R(), r,
                         method == TRowReduction::rrGram ? "Gram, blocks of 2" : "blocks of 2");
}

TEST(LaPackWrap, JoinedPiecesMatchOneFactorisation)
{
    // Rows split into pieces, each reduced on its own and joined in order, give the R of the
    // whole matrix up to the signs of its rows; block sizes smaller and larger than the width.
    const TSingleArray2D a = {{1, 2, 0, 1}, {3, 4, 1, 0}, {5, 7, 2, 2},  {-1, 0, 5, 1}, {2, 2, 2, -3},
                              {0, 1, 3, 4}, {1, 1, 1, 1}, {4, -2, 0, 1}, {0, 0, 1, 9}};
    TSingleArray2D q, r;
    QRDecomposition(a, q, r);
    for (const TRowReduction method : {TRowReduction::rrHouseholder, TRowReduction::rrGram})
        for (const std::int32_t blockRows : {1, 3, 8}) {
            TQRAccumulator joined = ReduceInBlocks(a, 0, 2, blockRows, method);
            // A piece that gave back its block still joins; it takes no rows of its own any more.
            TQRAccumulator middle = ReduceInBlocks(a, 2, 7, blockRows, method);
            middle.ReleaseBlock();
            EXPECT_THROW(middle.AddRows(1), std::out_of_range);
            joined.AddRowsOf(middle);
            joined.AddRowsOf(ReduceInBlocks(a, 7, a.size(), blockRows, method));
            ExpectSameFactor(joined.R(), r,
                             (method == TRowReduction::rrGram ? "Gram, blocks of " : "blocks of ") +
                                 std::to_string(blockRows));
        }
    TQRAccumulator narrow(3);
    EXPECT_THROW(narrow.AddRowsOf(TQRAccumulator(4)), std::invalid_argument);
    TQRAccumulator gram(4, 8, TRowReduction::rrGram);
    EXPECT_THROW(gram.AddRowsOf(TQRAccumulator(4)), std::invalid_argument);
}

TEST(LaPackWrap, SolveTriangularReadsOnlyTheUpperTriangle)
{
    const TSingleArray2D r1 = {{2, 1, -1}, {0, 4, 2}, {0, 0, 8}};
    const TSingleArray2D r2 = {{2, 1, -1}, {99, 4, 2}, {-7, 3, 8}};
    const TSingleArray b = {1, 2, 8};
    const TSingleArray x1 = SolveTriangular(r1, b);
    EXPECT_EQ(x1, SolveTriangular(r2, b));
    ASSERT_EQ(x1.size(), 3u);
    EXPECT_FLOAT_EQ(x1[2], 1.0f);
    EXPECT_FLOAT_EQ(x1[1], 0.0f);
    EXPECT_FLOAT_EQ(x1[0], 1.0f);
}

TEST(LaPackWrap, EigenValuesInLapackOrder)
{
    const TComplexArray rot = EigenValues({{0, 1}, {-1, 0}});
    ASSERT_EQ(rot.size(), 2u);
    EXPECT_EQ(rot[0].Re, 0.0f);
    EXPECT_FLOAT_EQ(rot[0].Im, 1.0f);
    EXPECT_EQ(rot[1].Re, 0.0f);
    EXPECT_FLOAT_EQ(rot[1].Im, -1.0f);

    // Real eigenvalues are compared as a set: their order is the solver's business.
    const TComplexArray diag = EigenValues({{3, 0, 0}, {0, -2, 0}, {0, 0, 5}});
    ASSERT_EQ(diag.size(), 3u);
    std::vector<float> re;
    for (const TComplex& e : diag) {
        re.push_back(e.Re);
        EXPECT_EQ(e.Im, 0.0f);
    }
    std::sort(re.begin(), re.end());
    const float want[] = {-2, 3, 5};
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(re[std::size_t(i)], want[i]);
}

TEST(LaPackWrap, ConstrainedLeastSquaresCases)
{
    struct Case {
        const char* Name;
        TSingleArray2D A, G;
        TSingleArray B, Want;
    };
    const Case cases[] = {
        {"first inequality active", {{1, 0}, {0, 1}}, {{1, 0}, {0, 1}}, {-1, 2}, {0, 2}},
        {"no constraints: ordinary least squares", {{1, 0}, {0, 1}, {1, 1}}, {}, {1, 2, 4}, {4.0f / 3, 7.0f / 3}},
        {"constraints satisfied: ordinary least squares",
         {{1, 0}, {0, 1}, {1, 1}},
         {{1, 0}, {0, 1}},
         {1, 2, 4},
         {4.0f / 3, 7.0f / 3}},
        {"sum bounded: x0 - x1 >= 0", {{1, 0}, {0, 1}}, {{1, -1}}, {0, 2}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSingleArray x = ConstrainedLeastSquares(c.A, c.G, c.B);
        ASSERT_EQ(x.size(), c.Want.size());
        for (std::size_t j = 0; j < x.size(); ++j)
            EXPECT_NEAR(x[j], c.Want[j], 1e-5f) << j;
    }
}

TEST(LaPackWrap, NonFiniteResultsRaiseArithmeticErrors)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    TSingleArray2D q, r;
    EXPECT_THROW(QRDecomposition({{1, nan}, {2, 3}, {4, 5}}, q, r), EMathError);
    EXPECT_THROW(SolveTriangular({{1, 2}, {0, 0}}, {1, 1}), EMathError);  // singular: 1/0
    EXPECT_THROW(EigenValues({{inf, 0}, {0, 1}}), EMathError);
}

}  // namespace

namespace {

// LAPACK reads and writes by the dimensions it is told: a matrix of the wrong shape must be
// refused before the call (under ASan these cases used to be heap overflows).
TEST(LaPackWrap, WrongShapesAreRefusedBeforeTheCall)
{
    TSingleArray2D q, r;
    EXPECT_THROW(QRDecomposition({{1, 2, 3}, {4, 5, 6}}, q, r), std::out_of_range);  // wide
    EXPECT_THROW(QRDecomposition({{1, 2, 3}}, q, r), std::out_of_range);
    const TSingleArray2D tall = {{1, 2}, {0, 3}, {0, 0}};
    const TSingleArray2D wide = {{1, 2, 3}, {0, 4, 5}};
    EXPECT_THROW(SolveTriangular(tall, {1, 1, 1}), std::out_of_range);
    EXPECT_THROW(SolveTriangular(wide, {1, 1}), std::out_of_range);
    EXPECT_THROW(EigenValues(tall), std::out_of_range);
    EXPECT_THROW(EigenValues(wide), std::out_of_range);
    // Square and empty inputs still pass.
    EXPECT_NO_THROW(QRDecomposition({{1, 2}, {3, 4}}, q, r));
    EXPECT_EQ(EigenValues({}).size(), 0u);
}

}  // namespace

namespace {

// The Gram sums serve only where they give R to Single accuracy: a column of the unknowns that
// repeats another (or is 0) sends the fit back to the orthogonal factorisation, while a
// right-hand side of 0 after the unknowns (the sigma system's, on its data rows) is no reason to.
TEST(LaPackWrap, TheGramSumsSayWhenTheyCannotServe)
{
    const TSingleArray2D rows = {{1, 2, 1, 0, 5}, {3, 4, 3, 0, 1}, {5, 7, 5, 0, 2}, {-1, 0, -1, 0, 1}, {2, 2, 2, 0, -3}};
    auto reduce = [&](TRowReduction AMethod) {
        TQRAccumulator acc(5, 8, AMethod);
        for (std::int32_t k = 0; k < std::int32_t(rows.size()); ++k)
            for (std::int32_t j = 0; j < 5; ++j)
                acc.At(k, j) = rows[std::size_t(k)][std::size_t(j)];
        acc.AddRows(std::int32_t(rows.size()));
        return acc;
    };
    TQRAccumulator gram = reduce(TRowReduction::rrGram);
    EXPECT_EQ(gram.Method(), TRowReduction::rrGram);
    EXPECT_TRUE(gram.IsWellConditioned(2));   // the first two columns are independent
    EXPECT_FALSE(gram.IsWellConditioned(3));  // the third repeats the first
    EXPECT_TRUE(reduce(TRowReduction::rrHouseholder).IsWellConditioned(5));

    // Independent unknowns, then a right-hand side of 0: well conditioned, and R is finite
    // before and after a row that gives the last column a value.
    TQRAccumulator rhs(3, 8, TRowReduction::rrGram);
    for (std::int32_t k = 0; k < 5; ++k) {
        rhs.At(k, 0) = rows[std::size_t(k)][0];
        rhs.At(k, 1) = rows[std::size_t(k)][1];
        rhs.At(k, 2) = 0.0f;
    }
    rhs.AddRows(5);
    EXPECT_TRUE(rhs.IsWellConditioned(2));
    const TSingleArray2D before = rhs.R();
    EXPECT_EQ(before[2][2], 0.0f);
    rhs.At(0, 0) = 1.0f;
    rhs.At(0, 1) = 1.0f;
    rhs.At(0, 2) = 4.0f;
    rhs.AddRows(1);
    const TSingleArray2D after = rhs.R();
    EXPECT_GT(std::fabs(after[2][2]) + std::fabs(after[1][2]), 0.0f);
}

}  // namespace
