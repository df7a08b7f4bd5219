/*
 * Tests port extension by building sweeps of a known reflection seen through a 50 Ω line with
 * `Behind`. `ApplyPortExtension`, given the same delay and loss, must give back that reflection
 * within 2e-3. On lossless sweeps, `AutoPortDelay` must find the delay within 1 ps.
 */
#include <gtest/gtest.h>

#include <complex>
#include <numbers>

#include "calibration/PortExtension.h"
#include "core/Impedance.h"

using namespace orvalis;

namespace {

using cd = std::complex<double>;

// A device ADevice (Γ) seen through a 50 Ω line of ADelayPs one way with ALossDb of loss.
TScanArray Behind(cd AGamma, double ADelayPs, double ALossDb, int APoints = 60)
{
    TScanArray a;
    for (int i = 0; i < APoints; ++i) {
        // With the default 60 points, this runs from 1 MHz to 60 MHz in 1 MHz steps.
        const std::int32_t f = 1000000 + 1000000 * i;
        const double w = 2 * std::numbers::pi * f;
        // The wave goes out and back, so loss and delay count twice. For example, 0.2 dB gives a
        // magnitude of 10^(-0.02) ≈ 0.955.
        const cd g = AGamma * std::polar(std::pow(10.0, -2 * ALossDb / 20), -2 * w * ADelayPs * 1e-12);
        const cd z = 50.0 * (1.0 + g) / (1.0 - g);
        a.push_back({f, TComplex(float(z.real()), float(z.imag())), 0});
    }
    return a;
}

}  // namespace

TEST(PortExtension, RemovesDelayAndLossAndFindsTheDelay)
{
    const struct {
        const char* What;
        cd Gamma;
        double Delay, Loss;
    } cases[] = {
        {"short behind 800 ps", -1.0, 800, 0},
        {"open behind 1500 ps", 0.999999, 1500, 0},
        {"load-like device behind 300 ps and 0.2 dB", cd(0.3, -0.2), 300, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const TScanArray seen = Behind(c.Gamma, c.Delay, c.Loss);
        const TScanArray back = ApplyPortExtension(seen, TPortExtension{c.Delay, c.Loss});
        for (const TScanPoint& p : back) {
            const cd z(p.Value.Re, p.Value.Im);
            // A saturated reading is taken as an ideal open, Γ = 1.
            const cd g = IsSaturatedImpedance(p.Value) ? cd(1.0) : (z - 50.0) / (z + 50.0);
            EXPECT_LT(std::abs(g - c.Gamma), 2e-3) << p.Freq;
        }
        // The delay is checked only on lossless cases.
        if (c.Loss == 0) {
            EXPECT_NEAR(AutoPortDelay(seen), c.Delay, 1.0);
        }
    }
    // No extension: the sweep as it is.
    const TScanArray s = Behind(cd(0.3, 0.1), 0, 0, 3);
    const TScanArray same = ApplyPortExtension(s, TPortExtension{});
    EXPECT_EQ(same[1].Value.Re, s[1].Value.Re);
    EXPECT_THROW(AutoPortDelay(TScanArray(1)), std::invalid_argument);
}
