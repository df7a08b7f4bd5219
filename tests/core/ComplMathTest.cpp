/*
 * Checks the single-precision complex helpers and arithmetic guards by their results. The helpers
 * covered are magnitude, argument, the branches of complex division, exact equality and the
 * operator forms, plus AllFinite, Rnd and the checked index At. Operations that cannot give a
 * finite Single result are expected to raise EMathError carrying a specific TMathFault, which
 * ExpectFault checks. Some cases are compared bit for bit and others within 1e-6.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/ComplMath.h"
#include "core/SndTypes0.h"

using namespace orvalis;

namespace {

// Fails if the operation returns normally; an EMathError must carry exactly the given fault, while
// any other exception type is not caught here.
void ExpectFault(const std::function<void()>& AOp, TMathFault AFault)
{
    try {
        AOp();
        ADD_FAILURE() << "no arithmetic error raised";
    } catch (const EMathError& e) {
        EXPECT_EQ(e.Fault(), AFault) << e.what();
    }
}

TEST(ComplMath, MagnitudeCases)
{
    struct Case {
        TComplex A;
        float Expected;
    };
    // The 3e30 and 1e-30 cases have squares that overflow or underflow Single, so CAbs must reach
    // 5e30 and about 1.414e-30 without forming the squared magnitude.
    const Case cases[] = {
        {{0, 0}, 0.0f}, {{-3, 0}, 3.0f},         {{3, 4}, 5.0f},           {{0, -7}, 7.0f},
        {{4, 3}, 5.0f}, {{3e30f, 4e30f}, 5e30f}, {{-3e30f, 4e30f}, 5e30f}, {{1e-30f, 1e-30f}, 1.41421356e-30f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(CAbs(c.A), c.Expected) << c.A.Re << " " << c.A.Im;
}

TEST(ComplMath, SquaredMagnitudeOverflows)
{
    EXPECT_FLOAT_EQ(CAbsSqr(TComplex(3, 4)), 25.0f);
    // 3e30 squared is 9e60, beyond the Single maximum of about 3.4e38, so the squared magnitude
    // raises instead of saturating.
    ExpectFault([] { CAbsSqr(TComplex(3e30f, 4e30f)); }, TMathFault::mfOverflow);
}

TEST(ComplMath, ArgumentCases)
{
    EXPECT_EQ(CArg(TComplex(0, 0)), 0.0f);
    EXPECT_FLOAT_EQ(CArg(TComplex(-1, 0)), std::numbers::pi_v<float>);
    EXPECT_FLOAT_EQ(CArg(TComplex(0, -1)), -std::numbers::pi_v<float> / 2);
    // A negative-zero imaginary part must give exactly -pi, so the sign of zero decides the side
    // of the cut.
    EXPECT_EQ(CArg(TComplex(-1, -0.0f)), -std::numbers::pi_v<float>);
    // The angle rounded to Single once: a single-precision arc tangent is several ulps off
    // for ordinary arguments such as these.
    const TComplex exact[] = {{7, 1}, {7, 4}, {5, 6}, {2, 9}, {0.6f, 0.1f}, {-0.9f, 0.2f}, {-3, -10}, {1, 0}};
    // Exact equality with the long double angle rounded once leaves no room for a few ulps of
    // error.
    for (const TComplex a : exact)
        EXPECT_EQ(CArg(a),
                  static_cast<float>(std::atan2(static_cast<long double>(a.Im), static_cast<long double>(a.Re))))
            << a.Re << " " << a.Im;
}

TEST(ComplMath, DivisionBranchesAndWitnesses)
{
    struct Case {
        TComplex A, B, Expected;
    };
    // Worked case: (3+4i)/(1+2i) = (3+4i)(1-2i)/5 = (11-2i)/5 = 2.2-0.4i.
    const Case cases[] = {
        {{1, 0}, {0, 1}, {0, -1}},                 // second branch
        {{1, 0}, {2, 0}, {0.5f, 0}},               // first branch, real divisor
        {{3, 4}, {1, 2}, {2.2f, -0.4f}},           // second branch, general
        {{3, 4}, {2, 1}, {2.0f, 1.0f}},            // first branch, general
        {{1e30f, 1e30f}, {1e30f, 1e30f}, {1, 0}},  // scaled: no overflow of |B|^2
    };
    for (const auto& c : cases) {
        const TComplex r = CDiv(c.A, c.B);
        EXPECT_NEAR(r.Re, c.Expected.Re, 1e-6f);
        EXPECT_NEAR(r.Im, c.Expected.Im, 1e-6f);
    }
    // A real dividend over an imaginary divisor must be exact: 4/(2i) is -2i with a zero real
    // part.
    const TComplex q = CDiv(4.0f, TComplex(0, 2));
    EXPECT_EQ(q.Re, 0.0f);
    EXPECT_EQ(q.Im, -2.0f);
    const TComplex p = CDiv(1.0f, TComplex(2, 0));
    EXPECT_EQ(p.Re, 0.5f);
    EXPECT_EQ(p.Im, 0.0f);
    // Real divisor: multiplication by the reciprocal.
    const TComplex m = CDiv(TComplex(3, 6), 3.0f);
    EXPECT_EQ(m.Re, 3.0f * (1.0f / 3.0f));
    EXPECT_EQ(m.Im, 6.0f * (1.0f / 3.0f));
}

TEST(ComplMath, FailingOperations)
{
    // A zero complex divisor is an invalid operation, while a zero real divisor is a zero divide;
    // the two overloads report different faults.
    ExpectFault([] { CDiv(TComplex(1, 0), TComplex(0, 0)); }, TMathFault::mfInvalidOp);
    ExpectFault([] { CDiv(1.0f, TComplex(0, 0)); }, TMathFault::mfInvalidOp);
    ExpectFault([] { CDiv(TComplex(1, 0), 0.0f); }, TMathFault::mfZeroDivide);
    ExpectFault([] { CMul(TComplex(3e38f, 0), 10.0f); }, TMathFault::mfOverflow);
    ExpectFault([] { CAdd(TComplex(3e38f, 0), TComplex(3e38f, 0)); }, TMathFault::mfOverflow);
    ExpectFault([] { CDiv(TComplex(3e38f, 0), TComplex(1e-10f, 0)); }, TMathFault::mfOverflow);
    // 1/1e-40 is 1e40, above the Single maximum, so a subnormal divisor overflows.
    ExpectFault([] { CDiv(TComplex(1, 0), 1e-40f); }, TMathFault::mfOverflow);
    ExpectFault([] { ToSingle(std::numeric_limits<double>::quiet_NaN()); }, TMathFault::mfInvalidOp);
    ExpectFault([] { CheckedDiv(0.0, 0.0); }, TMathFault::mfInvalidOp);
    ExpectFault([] { CheckedDiv(1.0, 0.0); }, TMathFault::mfZeroDivide);
}

TEST(ComplMath, ExactEqualityAndSimpleForms)
{
    const float x = 0.1f;
    EXPECT_TRUE(CEqual(TComplex(x, 0), TComplex(x, 0)));
    // Values one ulp apart differ, so CEqual has no tolerance.
    EXPECT_FALSE(CEqual(TComplex(x, 0), TComplex(std::nextafter(x, 1.0f), 0)));
    const TComplex s = CSub(1.0f, TComplex(2, 3));
    EXPECT_EQ(s.Re, -1.0f);
    EXPECT_EQ(s.Im, -3.0f);
    const TComplex a = 2.0f + TComplex(1, 1);
    EXPECT_TRUE(a == TComplex(3, 1));
    const TComplex c = TComplex(1, 2) * TComplex(3, 4);
    EXPECT_TRUE(c == TComplex(-5, 10));
    EXPECT_TRUE(-TComplex(1, -2) == TComplex(-1, 2));
    EXPECT_TRUE(CConj(TComplex(1, 2)) == TComplex(1, -2));
    // A bare float converts implicitly to a complex with zero imaginary part.
    const TComplex implicitReal = 2.5f;
    EXPECT_TRUE(implicitReal == TComplex(2.5f, 0));
    const TComplex p = CPolar(2.0f, std::numbers::pi_v<float> / 2);
    EXPECT_NEAR(p.Re, 0.0f, 1e-6f);
    EXPECT_NEAR(p.Im, 2.0f, 1e-6f);
}

TEST(Arith, AllFiniteSeesEveryValue)
{
    // A NaN or an infinity at every place of rows of every length around the groups of four.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (std::size_t n = 0; n <= 9; ++n) {
        std::vector<float> row(n, 1.5f);
        EXPECT_TRUE(AllFinite(row.data(), n)) << n;
        for (std::size_t at = 0; at < n; ++at)
            for (const float b : bad) {
                row[at] = b;
                EXPECT_FALSE(AllFinite(row.data(), n)) << n << " " << at;
                // Restoring a finite value before the next bad one keeps exactly one bad entry per
                // check; the Single maximum must itself count as finite.
                row[at] = std::numeric_limits<float>::max();
            }
    }
}

TEST(Arith, RndRoundsHalvesToEven)
{
    // Ties go to the even integer: 2.5 gives 2 and -1.5 gives -2, while non-ties round to the
    // nearest.
    const std::pair<double, int> cases[] = {{0.5, 0},   {1.5, 2},    {2.5, 2},  {-0.5, 0},
                                            {-1.5, -2}, {2.4999, 2}, {-2.6, -3}};
    for (auto [v, r] : cases)
        EXPECT_EQ(Rnd(v), r) << v;
    // 3e9 exceeds the int range of about 2.147e9, so it overflows.
    ExpectFault([] { Rnd(3e9); }, TMathFault::mfOverflow);
    ExpectFault([] { Rnd(std::nan("")); }, TMathFault::mfInvalidOp);
}

TEST(Arith, CheckedIndexRaises)
{
    // Valid indices of a three-element array are 0 to 2; -1, 3 and any index into an empty array
    // throw std::out_of_range.
    TScanArray a(3);
    EXPECT_NO_THROW(At(a, 2));
    EXPECT_THROW(At(a, 3), std::out_of_range);
    EXPECT_THROW(At(a, -1), std::out_of_range);
    TScanArray empty;
    EXPECT_THROW(At(empty, 0), std::out_of_range);
}

}  // namespace
