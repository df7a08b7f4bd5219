/*
 * Tests the locale-independent number text routines. TryStrToInt and TryStrToFloat accept only
 * plain decimal text with '.' and report failure instead of throwing. StrToInt and StrToFloat
 * throw EConvertError with a message that quotes the input. FormatInt and FormatFixed pad like
 * printf's field width and always use '.'.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "core/Arith.h"
#include "core/NumText.h"
#include "support/SupportTempDir.h"

using namespace orvalis;

TEST(NumText, IntegersAndFloatsParseWithDotWhateverTheLocale)
{
    // A comma locale is made active so that a parser which followed the locale would reject "0.5"
    // and accept "0,5". Without such a locale the test can show nothing, so it skips.
    test::CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with ',' as decimal separator installed";

    struct IntCase {
        const char* Text;
        bool Ok;
        std::int32_t Value;
    };
    // The 32-bit bounds parse exactly, and one past the maximum fails rather than wrapping. Hex,
    // fractions and trailing characters are refused.
    const IntCase ints[] = {
        {"00100000", true, 100000},
        {" -42 ", true, -42},
        {"+7", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"1.0", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"12a", false, 0},
        {"0x10", false, 0},
    };
    for (const IntCase& c : ints) {
        std::int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.Text, v), c.Ok) << c.Text;
        // Only successes are checked for a value; what a failed parse leaves in v is not tested.
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }

    struct FloatCase {
        const char* Text;
        bool Ok;
        double Value;
    };
    // An underflow such as "1e-400" succeeds as 0, while an overflow, inf, nan and hex floats
    // fail.
    const FloatCase floats[] = {
        {"0.5", true, 0.5},  {" -0.25\t", true, -0.25}, {"+.5", true, 0.5},  {"5.", true, 5.0},
        {"1e3", true, 1000}, {"1E-3", true, 0.001},     {"1e-400", true, 0}, {"0,5", false, 0},
        {"1e400", false, 0}, {"inf", false, 0},         {"nan", false, 0},   {"0x1p3", false, 0},
        {".", false, 0},     {"1e", false, 0},          {"", false, 0},      {"1 2", false, 0},
    };
    for (const FloatCase& c : floats) {
        double v = 0;
        EXPECT_EQ(TryStrToFloat(c.Text, v), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }
}

TEST(NumText, ConversionErrorsQuoteTheText)
{
    try {
        StrToFloat("0,5");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'0,5' is not a valid floating point value");
    }
    try {
        StrToInt("x1");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
    }
}

TEST(NumText, FormatsLikePrintfWithDot)
{
    test::CommaLocale comma;  // formatting must not follow it, active or not
    EXPECT_EQ(FormatInt(100000, 8), "00100000");
    // The sign counts toward the width: -5 at width 8 gives '-' and seven digits.
    EXPECT_EQ(FormatInt(-5, 8), "-00000005");
    EXPECT_EQ(FormatInt(123456789012LL, 8), "123456789012");
    EXPECT_EQ(FormatInt(-2147483648LL, 1), "-2147483648");
    EXPECT_EQ(FormatFixed(0.5, 13, 10), " 0.5000000000");
    EXPECT_EQ(FormatFixed(-0.25, 13, 10), "-0.2500000000");
    EXPECT_EQ(FormatFixed(1234.5, 13, 10), "1234.5000000000");  // wider than the field
    // Rounding carries into the integer part: -179.999 becomes -180.00.
    EXPECT_EQ(FormatFixed(-179.999, 7, 2), "-180.00");
    EXPECT_EQ(FormatFixed(45.0, 7, 2), "  45.00");
    EXPECT_THROW(FormatFixed(std::nan(""), 7, 2), EMathError);
}

TEST(NumText, FixedAgreesWithPrintfInTheCLocale)
{
    const double values[] = {0.0,       -0.0,      1e-11,           0.049999999999,
                             0.1234565, 2.5e-7,    179.995,         -0.0000000000499,
                             3.4e38,    1.0 / 3.0, 12345.678901234, -99999999.5};
    for (double v : values) {
        for (auto [width, decimals] : {std::pair{13, 10}, std::pair{8, 6}, std::pair{7, 2}}) {
            char buf[512];
            // No CommaLocale is active here, so snprintf gives the reference text, including for
            // -0.0 and 179.995.
            std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
            EXPECT_EQ(FormatFixed(v, width, decimals), buf) << v;
        }
    }
}
