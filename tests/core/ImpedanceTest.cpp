#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "core/Impedance.h"

using namespace orvalis;

TEST(Impedance, OrdinaryValuesComeOutAsTheSingleFormulasGiveThem)
{
    // Bit for bit the step-by-step Single formulas the files and results have always used.
    const TComplex gammas[] = {TComplex(0, 0),          TComplex(0.5f, 0),       TComplex(-0.3f, 0.4f),
                               TComplex(0.999f, 0.01f), TComplex(-1, 0),         TComplex(0.12345f, -0.98765f),
                               TComplex(2.5f, -1.5f),   TComplex(1e-30f, 1e-30f)};
    for (const TComplex g : gammas) {
        const TComplex z = ImpedanceFromGamma(g);
        const TComplex want = CMul(CDiv(CAdd(1.0f, g), CSub(1.0f, g)), 50.0f);
        EXPECT_TRUE(CEqual(z, want)) << g.Re << " " << g.Im;
        EXPECT_FALSE(IsSaturatedImpedance(z));
        const TComplex back = GammaFromImpedance(z);
        EXPECT_TRUE(CEqual(back, CDiv(CSub(z, 50.0f), CAdd(z, 50.0f))));
    }
    EXPECT_TRUE(CEqual(ImpedanceFromGamma(TComplex(0.5f, 0.25f), 75.0f),
                       CMul(CDiv(TComplex(1.5f, 0.25f), TComplex(0.5f, -0.25f)), 75.0f)));
}

TEST(Impedance, AnOpenSaturatesWithItsPhase)
{
    struct Case {
        TComplex Gamma;
        double Phase;  // of the saturated impedance, radians
    };
    const Case cases[] = {
        {TComplex(1, 0), 0.0},                        // the ideal open: 2 / 0
        {TComplex(1, 1e-38f), std::numbers::pi / 2},  // Z = 50 (2 + jd) / (-jd): +90 degrees
        {TComplex(1, -1e-38f), -std::numbers::pi / 2},
    };
    for (const Case& c : cases) {
        const TComplex z = ImpedanceFromGamma(c.Gamma);
        EXPECT_TRUE(IsSaturatedImpedance(z)) << c.Gamma.Im;
        EXPECT_NEAR(std::hypot(double(z.Re), double(z.Im)), double(SaturatedImpedance), 1e31);
        EXPECT_NEAR(std::atan2(z.Im, z.Re), c.Phase, 1e-6);
        // A saturated impedance is a perfect open: Γ = 1 exactly, and again the same impedance.
        EXPECT_TRUE(CEqual(GammaFromImpedance(z), TComplex(1, 0)));
        EXPECT_TRUE(CEqual(LimitImpedance(z), z));
    }
    EXPECT_EQ(ImpedanceFromGamma(TComplex(1, 0), 75.0f).Re, SaturatedImpedance);

    // A representable value that is as large is held at the saturated magnitude too.
    const TComplex big = LimitImpedance(TComplex(3e38f, -3e38f));
    EXPECT_TRUE(IsSaturatedImpedance(big));
    EXPECT_NEAR(std::atan2(big.Im, big.Re), -std::numbers::pi / 4, 1e-6);
    EXPECT_LT(std::fabs(big.Re), SaturatedImpedance);
    EXPECT_TRUE(CEqual(LimitImpedance(TComplex(1e30f, 1)), TComplex(1e30f, 1)));
    // Infinities and NaN are faults, never saturated values.
    EXPECT_FALSE(IsSaturatedImpedance(TComplex(std::numeric_limits<float>::infinity(), 0)));
    EXPECT_FALSE(IsSaturatedImpedance(TComplex(std::numeric_limits<float>::quiet_NaN(), 0)));
}

TEST(Impedance, QuotientInDouble)
{
    using C = std::complex<double>;
    // A quotient whose Single intermediates would overflow is still an ordinary number.
    const TComplex z = ImpedanceQuotient(C(1e40, 1e40), C(1e39, 0));
    EXPECT_FLOAT_EQ(z.Re, 10.0f);
    EXPECT_FLOAT_EQ(z.Im, 10.0f);
    EXPECT_TRUE(CEqual(ImpedanceQuotient(C(0, 0), C(0, 1e-300)), TComplex(0, 0)));
    const TComplex open = ImpedanceQuotient(C(0, -3), C(0, 0));
    EXPECT_TRUE(IsSaturatedImpedance(open));
    EXPECT_NEAR(std::atan2(open.Im, open.Re), -std::numbers::pi / 2, 1e-6);
    const TComplex tiny = ImpedanceQuotient(C(1e300, 0), C(0, -1e-300));  // no overflow in the test
    EXPECT_TRUE(IsSaturatedImpedance(tiny));
    EXPECT_NEAR(std::atan2(tiny.Im, tiny.Re), std::numbers::pi / 2, 1e-6);
    EXPECT_THROW(ImpedanceQuotient(C(0, 0), C(0, 0)), EMathError);
    EXPECT_THROW(ImpedanceQuotient(C(std::nan(""), 0), C(1, 0)), EMathError);
}
