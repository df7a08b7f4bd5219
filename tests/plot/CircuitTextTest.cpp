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
    EXPECT_EQ(PartText(parts[0]), "L1 = 20.00 nH ± 500.00 pH");
    EXPECT_EQ(PartText(parts[2]), "C1 = 4.70 nF ± 12.00 pF");
    EXPECT_EQ(PartText(parts[3]), "R2 = 1.02 kΩ ± 2.05 Ω");
    EXPECT_FALSE(parts[4].Determined());
    EXPECT_EQ(PartText(parts[4]), "L2 = 1.50 µH ± 2.00 µH (not determined by the data)");
    // Without uncertainties the values alone; a free element reads "± ?".
    EXPECT_EQ(PartText(CircuitParts(tanks).front()), "L1 = 20.00 nH");
    u[1].C = std::numeric_limits<double>::infinity();
    EXPECT_EQ(PartText(CircuitParts(tanks, &u)[2]), "C1 = 4.70 nF ± ? F (not determined by the data)");
    // A list that does not match the tanks is ignored rather than misread.
    TTankUncertaintyList one(1);
    EXPECT_EQ(CircuitParts(tanks, &one)[0].Uncertainty, 0.0);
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
