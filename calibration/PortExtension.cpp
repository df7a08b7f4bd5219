/*
 * Converts each impedance to a reflection coefficient against ReferenceImpedance, turns and scales
 * it to undo the extension's round trip, and converts it back. AutoPortDelay estimates that delay
 * from the phase slope of a sweep of an open or short.
 */
#include "calibration/PortExtension.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "core/Impedance.h"

namespace orvalis {

namespace {

using cd = std::complex<double>;

cd Gamma(TComplex AZ)
{
    // A saturated reading is taken as an open, Γ = 1.
    if (IsSaturatedImpedance(AZ))
        return std::polar(1.0, 0.0);
    const cd z(AZ.Re, AZ.Im);
    return (z - double(ReferenceImpedance)) / (z + double(ReferenceImpedance));
}

}  // namespace

TScanArray ApplyPortExtension(const TScanArray& AImpedance, const TPortExtension& AExtension)
{
    if (AExtension.IsNone())
        return AImpedance;
    TScanArray result(AImpedance);
    // Round-trip amplitude factor: LossDb = 0.5 gives 10^0.05, about 1.122.
    const double gain = std::pow(10.0, 2.0 * AExtension.LossDb / 20.0);
    for (TScanPoint& p : result) {
        const double w = 2.0 * std::numbers::pi * p.Freq;
        // Turning by +2ωτ cancels the round trip's -2ωτ; at 1 MHz and 100 ps that is about 1.26
        // mrad.
        const cd g = Gamma(p.Value) * std::polar(gain, 2.0 * w * AExtension.DelayPs * 1e-12);
        p.Value = ImpedanceQuotient(double(ReferenceImpedance) * (1.0 + g), 1.0 - g);
    }
    return result;
}

double AutoPortDelay(const TScanArray& AImpedance)
{
    if (AImpedance.size() < 2)
        throw std::invalid_argument("the delay of a port extension needs a sweep of at least two points");
    // Unwrapped phase against frequency, then its least-squares slope: Γ turns by -2ωτ.
    double prev = 0.0, offset = 0.0;
    double sf = 0, sp = 0, sff = 0, sfp = 0;
    const double n = double(AImpedance.size());
    for (std::size_t i = 0; i < AImpedance.size(); ++i) {
        double ph = std::arg(Gamma(AImpedance[i].Value));
        if (i > 0) {
            // Keeps each step from the previous point within ±π, so a phase wrapping from -π to +π
            // keeps falling.
            while (ph + offset - prev > std::numbers::pi)
                offset -= 2 * std::numbers::pi;
            while (ph + offset - prev < -std::numbers::pi)
                offset += 2 * std::numbers::pi;
        }
        ph += offset;
        prev = ph;
        const double f = AImpedance[i].Freq;
        sf += f;
        sp += ph;
        sff += f * f;
        sfp += f * ph;
    }
    const double den = n * sff - sf * sf;
    if (den == 0.0)
        throw std::invalid_argument("the delay of a port extension needs points at different frequencies");
    const double slope = (n * sfp - sf * sp) / den;  // rad/Hz
    // Γ turns by -4πfτ, so τ = -slope/4π: a slope of -4π×10⁻¹⁰ rad/Hz gives 100 ps.
    return -slope / (4.0 * std::numbers::pi) * 1e12;
}

}  // namespace orvalis
