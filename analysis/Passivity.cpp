#include "analysis/Passivity.h"

#include <cmath>

namespace orvalis {

double NegativeResistanceFraction(const TScanArray& AImpedance)
{
    if (AImpedance.empty())
        return 0.0;
    std::size_t n = 0;
    for (const TScanPoint& p : AImpedance) {
        const double re = p.Value.Re;
        const double mag = std::hypot(double(p.Value.Re), double(p.Value.Im));
        if (re < -(NegativeResistanceFloor + NegativeResistanceShare * mag))
            ++n;
    }
    return double(n) / double(AImpedance.size());
}

bool LooksNonPassive(const TScanArray& AImpedance)
{
    return NegativeResistanceFraction(AImpedance) >= NonPassiveFraction;
}

}  // namespace orvalis
