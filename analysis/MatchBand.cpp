#include "analysis/MatchBand.h"

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "core/Arith.h"

namespace orvalis {

namespace {

using TCD = std::complex<double>;
constexpr double TwoPi = 6.283185307179586;
constexpr double Z0 = 50.0;

TCD ModelZ(const TBodeFano& AModel, double AFreq)
{
    const double w = TwoPi * AFreq;
    switch (AModel.Model) {
    case TLoadModel::SeriesRC:
        return {AModel.R, -1.0 / (w * AModel.Reactive)};
    case TLoadModel::SeriesRL:
        return {AModel.R, w * AModel.Reactive};
    case TLoadModel::ParallelRC:
        return 1.0 / TCD(1.0 / AModel.R, w * AModel.Reactive);
    case TLoadModel::ParallelRL:
        return 1.0 / TCD(1.0 / AModel.R, -1.0 / (w * AModel.Reactive));
    case TLoadModel::SeriesRLC:
        return {AModel.R, w * AModel.Reactive - 1.0 / (w * AModel.C)};
    case TLoadModel::ParallelRLC:
        return 1.0 / TCD(1.0 / AModel.R, w * AModel.C - 1.0 / (w * AModel.Reactive));
    }
    return {};
}

TCD Gamma(TCD AZ)
{
    return (AZ - Z0) / (AZ + Z0);
}

}  // namespace

std::string LoadModelText(TLoadModel AModel)
{
    switch (AModel) {
    case TLoadModel::SeriesRC:
        return "series RC";
    case TLoadModel::ParallelRC:
        return "parallel RC";
    case TLoadModel::SeriesRL:
        return "series RL";
    case TLoadModel::ParallelRL:
        return "parallel RL";
    case TLoadModel::SeriesRLC:
        return "series RLC";
    case TLoadModel::ParallelRLC:
        return "parallel RLC";
    }
    return {};
}

TBodeFano BodeFanoLimit(const TScanArray& AZ, TCD ACentreZ, double AF0, double AF1, double AF2, TCD ACentreSlope)
{
    if (!(AF1 > 0.0 && AF1 < AF2 && std::isfinite(AF2)) || !(AF0 >= AF1 && AF0 <= AF2))
        throw std::invalid_argument("the Bode-Fano limit needs a band 0 < F1 < F2 around its centre");
    const double r = ACentreZ.real(), x = ACentreZ.imag();
    if (!(r > 0.0) || x == 0.0 || !std::isfinite(r) || !std::isfinite(x))
        throw std::invalid_argument("the Bode-Fano limit needs a load with resistance and reactance");
    const double w0 = TwoPi * AF0;
    const TCD y = 1.0 / ACentreZ;
    TBodeFano series, parallel;
    series.Model = x < 0.0 ? TLoadModel::SeriesRC : TLoadModel::SeriesRL;
    series.R = r;
    series.Reactive = x < 0.0 ? -1.0 / (w0 * x) : x / w0;
    parallel.Model = y.imag() > 0.0 ? TLoadModel::ParallelRC : TLoadModel::ParallelRL;
    parallel.R = 1.0 / y.real();
    parallel.Reactive = y.imag() > 0.0 ? y.imag() / w0 : -1.0 / (w0 * y.imag());
    std::vector<TBodeFano> candidates{series, parallel};
    // X = ωL - 1/(ωC) and ω·dX/dω = ωL + 1/(ωC) give both parts from the value and the slope;
    // the same for the susceptance of the parallel form.
    if (ACentreSlope != 0.0) {
        const double slopeX = ACentreSlope.imag() * AF0;  // ω·dX/dω = f·dX/df
        const double wl = (x + slopeX) / 2, invWc = (slopeX - x) / 2;
        if (wl > 0.0 && invWc > 0.0)
            candidates.push_back({TLoadModel::SeriesRLC, r, wl / w0, 1.0 / (invWc * w0)});
        const TCD slopeY = -y * y * ACentreSlope * AF0;  // f·dY/df
        const double wc = (y.imag() + slopeY.imag()) / 2, invWl = (slopeY.imag() - y.imag()) / 2;
        if (wc > 0.0 && invWl > 0.0)
            candidates.push_back({TLoadModel::ParallelRLC, 1.0 / y.real(), 1.0 / (invWl * w0), wc / w0});
    }
    // The form that follows the sweep in the band, by the distance in Γ (where noise is equal).
    std::vector<double> err(candidates.size(), 0.0);
    for (const TScanPoint& p : AZ) {
        if (p.Freq < AF1 || p.Freq > AF2)
            continue;
        const TCD g = Gamma(TCD(p.Value.Re, p.Value.Im));
        for (std::size_t i = 0; i < candidates.size(); ++i)
            err[i] += std::norm(Gamma(ModelZ(candidates[i], p.Freq)) - g);
    }
    std::size_t pick = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (err[i] < err[pick])
            pick = i;
    }
    TBodeFano m = candidates[pick];
    const double w1 = TwoPi * AF1, w2 = TwoPi * AF2;
    // ∫ ln(1/|Γ|) dω <= π/(RC) (parallel RC), πR/L (series RL); ∫ ω⁻² ln(1/|Γ|) dω <= πRC
    // (series RC), πL/R (parallel RL). A constant |Γ| over the band is the best that meets them.
    double exponent = 0.0;
    switch (m.Model) {
    case TLoadModel::ParallelRC:
        exponent = std::numbers::pi / (m.R * m.Reactive * (w2 - w1));
        break;
    case TLoadModel::SeriesRL:
    case TLoadModel::SeriesRLC:  // the series C only narrows what the L allows
        exponent = std::numbers::pi * m.R / (m.Reactive * (w2 - w1));
        break;
    case TLoadModel::ParallelRLC:  // the parallel L only narrows what the C allows
        exponent = std::numbers::pi / (m.R * m.C * (w2 - w1));
        break;
    case TLoadModel::SeriesRC:
        exponent = std::numbers::pi * m.R * m.Reactive / (1.0 / w1 - 1.0 / w2);
        break;
    case TLoadModel::ParallelRL:
        exponent = std::numbers::pi * m.Reactive / (m.R * (1.0 / w1 - 1.0 / w2));
        break;
    }
    CheckFinite(exponent);
    m.MinGammaMag = std::exp(-exponent);
    m.MaxReturnLossDb = CheckFinite(20.0 * exponent / std::log(10.0));
    return m;
}

}  // namespace orvalis
