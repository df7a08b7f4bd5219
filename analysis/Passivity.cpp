/*
 * Counts the sweep points whose reflection against 50 Ω clearly exceeds unity, and flags the sweep
 * once their share reaches the threshold.
 */
#include "analysis/Passivity.h"

#include <cmath>

namespace orvalis {

double NegativeResistanceFraction(const TScanArray& AImpedance)
{
    if (AImpedance.empty())
        return 0.0;
    std::size_t n = 0;
    for (const TScanPoint& p : AImpedance) {
        // |Γ| > 1 + m  <=>  |Z - 50| > (1 + m) |Z + 50|, without a division that an open overflows.
        const double re = p.Value.Re, im = p.Value.Im;
        const double toward = std::hypot(re - 50.0, im), away = std::hypot(re + 50.0, im);
        if (re < 0.0 && toward > (1.0 + ReflectionNoiseMargin) * away)
            ++n;
    }
    // Example: 3 clearly negative points out of 20 give 0.15, which LooksNonPassive flags against
    // 0.1.
    return double(n) / double(AImpedance.size());
}

bool LooksNonPassive(const TScanArray& AImpedance)
{
    return NegativeResistanceFraction(AImpedance) >= NonPassiveFraction;
}

}  // namespace orvalis
