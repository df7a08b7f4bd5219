// The fitted circuit as text: names as the drawing labels them, values with their
// uncertainties, undetermined elements marked, and the order, band and RMS error.
#include <gtest/gtest.h>

#include <limits>

#include "plot/CircuitText.h"

using namespace orvalis;

TEST(CircuitText, ElementsWithUncertaintiesInTheirOwnUnits)
{
    const TTankList tanks = {TTank(0.0f, 0.0f, 20e-9f, 50.0f), TTank(4.7e-9f, 1.0f / 1024.0f, 1.5e-6f, 0.0f)};
    TTankUncertaintyList u(2);
    u[0].L = 0.5e-9;
    u[0].R = 0.02;
    u[1].C = 12e-12;
    u[1].G = 0.002 / 1024.0;  // 0.2 % of G: 2.048 Ω of the 1024 Ω resistor
    u[1].L = 2e-6;  // more than the value
    const std::vector<TCircuitPart> parts = CircuitParts(tanks, &u);
    ASSERT_EQ(parts.size(), 5u);
    const char* const names[] = {"L1", "R1", "C1", "R2", "L2"};
    for (std::size_t i = 0; i < parts.size(); ++i)
        EXPECT_EQ(parts[i].Name, names[i]);
    EXPECT_EQ(parts[3].Value, 1024.0);
    EXPECT_NEAR(parts[3].Uncertainty, 2.048, 1e-9);
    // The uncertainty with two significant digits, the value with the digits it supports,
    // both in one prefix.
    EXPECT_EQ(PartText(parts[0]), "L1 = 20.00 nH ± 0.50 nH");
    EXPECT_EQ(PartText(parts[2]), "C1 = 4700 pF ± 12 pF");
    EXPECT_EQ(PartText(parts[3]), "R2 = 1024.0 Ω ± 2.0 Ω");
    EXPECT_FALSE(parts[4].Determined());
    EXPECT_EQ(PartText(parts[4]), "L2 = 1.50 µH ± 2.0 µH (not determined by the data)");
    // Without uncertainties the values alone; a free element reads "± ?".
    EXPECT_EQ(PartText(CircuitParts(tanks).front()), "L1 = 20.00 nH");
    u[1].C = std::numeric_limits<double>::infinity();
    EXPECT_EQ(PartText(CircuitParts(tanks, &u)[2]), "C1 = 4.70 nF ± ? F (not determined by the data)");
    // A list that does not match the tanks is ignored rather than misread.
    TTankUncertaintyList one(1);
    EXPECT_EQ(CircuitParts(tanks, &one)[0].Uncertainty, 0.0);
}

TEST(CircuitText, ValueWithTheDigitsItsUncertaintySupports)
{
    struct TCase {
        double Value, Uncertainty;
        const char* Unit;
        const char* Text;
        const char* PlusMinus;
    };
    const TCase cases[] = {
        {1501.2, 28.4, "Ω", "1501 Ω", "± 28 Ω"},
        {120.1311e-12, 0.2012e-12, "F", "120.13 pF", "± 0.20 pF"},
        {3.3017e-6, 0.0123e-6, "H", "3302 nH", "± 12 nH"},  // 0.012 µH reads below 0.1: nH
        {47.0123e-12, 0.0131e-12, "F", "47.012 pF", "± 0.013 pF"},  // 47012 fF would be longer
        {1.000011e-6, 28e-12, "H", "1000.011 nH", "± 0.028 nH"},    // µH would need five decimals
        {22.04, 0.0996, "Ω", "22.04 Ω", "± 0.10 Ω"},              // rounding carries into a third digit
        {22.04, 9.96, "Ω", "22 Ω", "± 10 Ω"},
        {1.5e3, 340.0, "Ω", "1.50 kΩ", "± 0.34 kΩ"},
        {47e-12, 0.0, "F", "47.00 pF", ""},                        // no uncertainty: as before
        {47e-12, 90e-12, "F", "47.00 pF", "± 90 pF"},              // not determined: the plain value
        {47e-12, std::numeric_limits<double>::infinity(), "F", "47.00 pF", "± ? F"},
        {0.0, 1.0, "Ω", "0 Ω", ""},
        // An uncertainty many digits below the value (a file without noise): the value in its
        // own prefix with the digits the uncertainty supports, the uncertainty in its own.
        {1.0000089e-6, 9.2e-12, "H", "1.0000089 µH", "± 9.2 pH"},
        {20.000126, 0.42e-3, "Ω", "20.00013 Ω", "± 0.42 mΩ"},
        {199.99802e-12, 2.4e-15, "F", "199.9980 pF", "± 2.4 fF"},
        {1.0000089e-6, 9.96e-12, "H", "1.000009 µH", "± 10 pH"},  // the carry again
        {2.2e6, 0.013, "Ω", "2.20000000 MΩ", "± 13 mΩ"},          // at most nine digits
        {1.0000089e-6, 1e-21, "H", "1.00000890 µH", "± 0.0000010 fH"},
        {9999.0e-12, 0.5e-12, "F", "9999.00 pF", "± 0.50 pF"},  // four whole digits: one prefix
        {12345.0e-12, 0.5e-12, "F", "12.34500 nF", "± 0.50 pF"},
    };
    for (const TCase& c : cases) {
        const TValueText t = ValueWithUncertainty(c.Value, c.Uncertainty, c.Unit);
        EXPECT_EQ(t.Value, c.Text) << c.Value;
        EXPECT_EQ(t.Uncertainty, c.PlusMinus) << c.Value;
    }
}

TEST(CircuitText, CopyNamesOrderBandEveryElementAndTheRmsError)
{
    const TTankList tanks = {TTank(0.0f, 0.0f, 20e-9f, 50.0f), TTank(4.7e-9f, 1.0f / 1024.0f, 1.5e-6f, 0.0f)};
    TCircuitSummary s;
    s.Order = 2;
    s.Band = {5000000, 15000000};
    s.RmsOhm = 0.125;
    s.RmsPoints = 101;
    EXPECT_EQ(CircuitCopyText(tanks, nullptr, s),
              "RLC fit, order 2, fitted over 5 MHz to 15 MHz: 2 tanks in series\n"
              "Tank 1:\n"
              "  L1 = 20.00 nH (series branch)\n"
              "  R1 = 50.00 Ω (series branch)\n"
              "Tank 2:\n"
              "  C1 = 4.70 nF (across the tank)\n"
              "  R2 = 1.02 kΩ (across the tank)\n"
              "  L2 = 1.50 µH (series branch)\n"
              "RMS error: 125.00 mΩ over 101 points\n");
    s.Band = {};
    s.RmsOhm.reset();
    EXPECT_EQ(CircuitCopyText({TTank::CreateOpen()}, nullptr, s),
              "RLC fit, order 2, fitted over the whole sweep: 1 tank\nOpen circuit: R1 = ∞ Ω\nRMS error: none\n");
    EXPECT_EQ(CircuitCopyText({}, nullptr, s), "RLC fit, order 2, fitted over the whole sweep: no fit\n");
}
