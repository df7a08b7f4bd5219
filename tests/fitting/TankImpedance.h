#pragma once
// Exact impedance of a fitted tank for the fitting tests (double precision, infinite values
// honoured), independent of the fitter's own evaluation.
#include <complex>
#include <numbers>

#include "fitting/RlcFit.h"

namespace orvalis::test {

inline std::complex<double> TankZ(const TTank& t, double f)
{
    const std::complex<double> s(0.0, 2.0 * std::numbers::pi * f);
    if (t.IsShortCircuit())
        return 0.0;
    std::complex<double> y = double(t.G) + s * double(t.C);
    if (t.L != InfiniteValue && t.R != InfiniteValue)
        y += 1.0 / (double(t.R) + s * double(t.L));
    return 1.0 / y;
}

}  // namespace orvalis::test
