#include "fitting/TankTerms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Arith.h"

using namespace orvalis;

namespace {

std::vector<TTankLanes> LaneCounts()
{
    std::vector<TTankLanes> lanes{TTankLanes::One, TTankLanes::Best};
    if (WideTankTermsAvailable())
        lanes.push_back(TTankLanes::Four);
    return lanes;
}

bool SameBits(TComplex A, TComplex B)
{
    return std::memcmp(&A, &B, sizeof A) == 0;
}

}  // namespace

TEST(TankTerms, EveryLaneCountGivesTheOneAtATimeResultToTheBit)
{
    // Tanks of every kind the drawing has, at angular frequencies of the whole band and a few
    // outside it (0 Hz among them), in counts around the groups of four.
    const float inf = InfiniteValue;
    const TTank tanks[] = {
        TTank(200e-12f, 1e-3f, 2e-6f, 2.0f),  // a full tank
        TTank(3e-12f, 0, 1e-3f, 5.0f),        // a sharp resonance
        TTank(0, 0.02f, 0, inf),              // a resistor
        TTank(1.2e-12f, 2.0f, inf, inf),      // a resistor with a little capacitance
        TTank(47e-12f, 0, inf, inf),          // a capacitor
        TTank(0, 0, 2.2e-6f, 10.0f),          // a series R-L
        TTank(inf, inf, 0, 0),                // a short
        TTank(0, 0, inf, inf),                // an open
        TTank(1e-15f, 1e-9f, 1e-12f, 1e-3f),  // tiny values
        TTank(1e-3f, 1e3f, 1e3f, 1e6f),       // large ones
    };
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> exponent(3.0, 9.5);
    std::vector<float> omega = {0.0f, 1.0f, 6.2831853e5f, 3.8327430e8f};
    while (omega.size() < 1003)
        omega.push_back(float(std::pow(10.0, exponent(gen))));
    for (const TTank& t : tanks) {
        SCOPED_TRACE(std::to_string(t.C) + " " + std::to_string(t.G) + " " + std::to_string(t.L) + " " +
                     std::to_string(t.R));
        std::vector<TComplex> want(omega.size());
        bool faults = false;
        for (std::size_t i = 0; i < omega.size(); ++i)
            try {
                want[i] = TankImpedanceAt(t, omega[i]);
            } catch (const EMathError&) {
                faults = true;
            }
        for (const TTankLanes lanes : LaneCounts())
            for (const std::size_t count :
                 {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(4), std::size_t(7), omega.size()}) {
                std::vector<TComplex> got(count);
                if (faults)
                    continue;
                TankImpedances(t, omega.data() + (omega.size() - count), count, got.data(), lanes);
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_TRUE(SameBits(got[i], want[omega.size() - count + i]))
                        << "lanes " << int(lanes) << ", sample " << i << " of " << count;
            }
    }
}

TEST(TankTerms, AFaultRaisesAsTheFirstFaultingSampleWould)
{
    // R = 0: at 0 Hz the branch R + jwL is 0 and its reciprocal 0/0 (an invalid operation);
    // every other sample is fine. Wherever that sample stands among the groups of four, the
    // error is the one-at-a-time one.
    const TTank wire(1e-9f, 1e-3f, 1e-6f, 0.0f);
    for (const TTankLanes lanes : LaneCounts())
        for (const std::size_t at : {std::size_t(0), std::size_t(2), std::size_t(5), std::size_t(8)}) {
            std::vector<float> omega(9, 1e7f);
            omega[at] = 0.0f;
            std::vector<TComplex> got(omega.size());
            try {
                TankImpedances(wire, omega.data(), omega.size(), got.data(), lanes);
                ADD_FAILURE() << "no fault at " << at;
            } catch (const EMathError& e) {
                EXPECT_EQ(e.Fault(), TMathFault::mfInvalidOp) << at;
            }
            for (std::size_t i = 0; i < at; ++i)
                EXPECT_TRUE(SameBits(got[i], TankImpedanceAt(wire, omega[i]))) << i;
        }
    if (!WideTankTermsAvailable()) {
        TComplex out;
        const float w = 1.0f;
        EXPECT_THROW(TankImpedances(wire, &w, 1, &out, TTankLanes::Four), std::invalid_argument);
    }
}
