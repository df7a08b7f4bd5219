#include "plot/CircuitText.h"

#include <algorithm>
#include <cmath>

#include "core/Arith.h"
#include "core/NumText.h"
#include "plot/Plot.h"

namespace orvalis {

namespace {

std::string Prefixed(double AValue, const std::string& AUnit)
{
    return FormatWithPrefix(ToSingle(AValue)) + AUnit;
}

int FloorLog10(double AX)
{
    return static_cast<int>(std::floor(std::log10(AX)));
}

// The prefix FormatWithPrefix gives a value of this magnitude.
TUnitsPrefix PrefixOf(double AMagnitude)
{
    const int p = static_cast<int>(std::floor(FloorLog10(AMagnitude) / 3.0)) + upNone;
    return static_cast<TUnitsPrefix>(std::clamp(p, 0, UnitsPrefixCount - 1));
}

}  // namespace

std::vector<TCircuitPart> CircuitParts(const TTankList& ATanks, const TTankUncertaintyList* AUncertainty)
{
    std::vector<TCircuitPart> parts;
    if (ATanks.empty())
        return parts;
    if (AUncertainty != nullptr && AUncertainty->size() != ATanks.size())
        AUncertainty = nullptr;
    const TTank& first = ATanks.front();
    if (first.IsShortCircuit() || first.IsOpenCircuit()) {
        parts.push_back({"R1", "resistor", "Ω", first.IsShortCircuit() ? 0.0 : double(InfiniteValue), 0.0, false, 0});
        return parts;
    }
    int cntC = 1, cntR = 1, cntL = 1;
    for (std::size_t k = 0; k < ATanks.size(); ++k) {
        const TTank& t = ATanks[k];
        const TTankUncertainty u = AUncertainty != nullptr ? (*AUncertainty)[k] : TTankUncertainty();
        if (t.C != 0.0f)
            parts.push_back({"C" + std::to_string(cntC++), "capacitor", "F", double(t.C), u.C, false, k});
        if (t.G != 0.0f) {
            // The drawing shows 1/G; its uncertainty is u(G)/G^2, the same relative share.
            const double g = t.G;
            parts.push_back({"R" + std::to_string(cntR++), "resistor", "Ω", double(DivS(1.0f, t.G)),
                             std::isfinite(u.G) ? u.G / (g * g) : u.G, false, k});
        }
        if (t.L != InfiniteValue && t.R != InfiniteValue) {
            parts.push_back({"L" + std::to_string(cntL++), "inductor", "H", double(t.L), u.L, true, k});
            if (t.R != 0.0f)
                parts.push_back({"R" + std::to_string(cntR++), "resistor", "Ω", double(t.R), u.R, true, k});
        }
    }
    return parts;
}

std::string PartValueText(double AValue, const std::string& AUnit)
{
    if (AValue == 0.0)
        return "0 " + AUnit;
    if (AValue == double(InfiniteValue))
        return "∞ " + AUnit;
    return Prefixed(AValue, AUnit);
}

TValueText ValueWithUncertainty(double AValue, double AUncertainty, const std::string& AUnit)
{
    if (AUncertainty == 0.0 || AValue == 0.0 || AValue == double(InfiniteValue) || !std::isfinite(AValue))
        return {PartValueText(AValue, AUnit), {}};
    if (!std::isfinite(AUncertainty) || AUncertainty > 1e30)
        return {PartValueText(AValue, AUnit), "± ? " + AUnit};
    // The value's prefix, or a smaller one while the uncertainty would need more than three
    // decimals in it; one smaller still for an uncertainty below 0.1 when the value then reads
    // as a whole number of at most four digits (1501 Ω ± 28 Ω, not 1.501 kΩ ± 0.028 kΩ).
    TUnitsPrefix p = PrefixOf(std::fabs(AValue));
    while (p > upFemto && AUncertainty / double(PrefixFactor(p)) < 0.01)
        p = TUnitsPrefix(p - 1);
    if (p > upFemto && AUncertainty / double(PrefixFactor(p)) < 0.1 &&
        std::fabs(AValue) / double(PrefixFactor(TUnitsPrefix(p - 1))) < 10000.0)
        p = TUnitsPrefix(p - 1);
    // Decimals that leave the uncertainty two significant digits in prefix AP (none for 10 and
    // more; the digits beyond the second are rounded away then).
    auto decimalsIn = [AUncertainty](TUnitsPrefix AP) {
        const double u = AUncertainty / double(PrefixFactor(AP));
        int decimals = 1 - FloorLog10(u);
        // Rounding may carry into a third digit (9.96 to 10.0): one decimal fewer then.
        if (decimals > 0 && std::fabs(std::round(u * std::pow(10.0, decimals))) >= 100.0)
            --decimals;
        return decimals;
    };
    auto fixed = [](double AX, int ADecimals) {
        if (ADecimals >= 0)
            return FormatFixed(AX, ADecimals);
        const double step = std::pow(10.0, -ADecimals);
        return FormatFixed(std::round(AX / step) * step, 0);
    };
    const double scale = double(PrefixFactor(p));
    const double u = AUncertainty / scale, v = AValue / scale;
    const int decimals = decimalsIn(p);
    const std::string unit = " " + PrefixNames[p] + AUnit;
    if (AUncertainty > std::fabs(AValue))
        return {PartValueText(AValue, AUnit), "± " + fixed(u, decimals) + unit};
    if (std::fabs(std::round(v)) < 10000.0)
        return {fixed(v, decimals) + unit, "± " + fixed(u, decimals) + unit};
    // An uncertainty many digits below the value (a file without noise): one prefix would make
    // the value a long whole number (1000008.9 pH). The value keeps its own prefix with the
    // digits the uncertainty supports, at most the 9 significant digits a value holds; the
    // uncertainty takes its own prefix, the one that reads it as 0.10 to 99 (1.0000089 µH ± 9.2 pH,
    // 20.00013 Ω ± 0.42 mΩ).
    const TUnitsPrefix pv = PrefixOf(std::fabs(AValue)), pu = PrefixOf(10.0 * AUncertainty);
    const double vv = AValue / double(PrefixFactor(pv));
    const int valueDecimals = std::min(decimalsIn(pu) + 3 * (int(pv) - int(pu)), 8 - FloorLog10(std::fabs(vv)));
    return {fixed(vv, valueDecimals) + " " + PrefixNames[pv] + AUnit,
            "± " + fixed(AUncertainty / double(PrefixFactor(pu)), decimalsIn(pu)) + " " + PrefixNames[pu] + AUnit};
}

std::string PartUncertaintyText(double AValue, double AUncertainty, const std::string& AUnit)
{
    return ValueWithUncertainty(AValue, AUncertainty, AUnit).Uncertainty;
}

std::string PartText(const TCircuitPart& APart)
{
    const TValueText t = ValueWithUncertainty(APart.Value, APart.Uncertainty, APart.Unit);
    std::string text = APart.Name + " = " + t.Value;
    if (!t.Uncertainty.empty())
        text += " " + t.Uncertainty;
    if (!APart.Determined())
        text += " (not determined by the data)";
    return text;
}

TCircuitSummary SummariseFit(const TRlcFitter& AFitter, const TFitBand& ABand)
{
    TCircuitSummary s;
    s.Order = AFitter.Complexity;
    s.Band = ABand;
    const std::size_t n = AFitter.FittedZ.size();
    if (n == 0 || AFitter.Tanks.empty() || AFitter.Ft.Weights.size() != n || AFitter.Ft.MeasuredZ.size() != n)
        return s;
    s.OpenCircuit = AFitter.Tanks.front().IsOpenCircuit();
    double sum = 0.0, measured = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(AFitter.Ft.Weights[i] > 0.0f))
            continue;
        const double mr = AFitter.Ft.MeasuredZ[i].Re, mi = AFitter.Ft.MeasuredZ[i].Im;
        const double dr = double(AFitter.FittedZ[i].Value.Re) - mr;
        const double di = double(AFitter.FittedZ[i].Value.Im) - mi;
        sum += dr * dr + di * di;
        measured += mr * mr + mi * mi;
        ++s.RmsPoints;
    }
    // An open circuit is no finite distance from anything measured.
    if (s.RmsPoints > 0 && std::isfinite(sum) && !s.OpenCircuit) {
        s.RmsOhm = std::sqrt(sum / double(s.RmsPoints));
        if (std::isfinite(measured))
            s.MeasuredRmsOhm = std::sqrt(measured / double(s.RmsPoints));
    }
    return s;
}

std::string CircuitCopyText(const TTankList& ATanks, const TTankUncertaintyList* AUncertainty,
                            const TCircuitSummary& ASummary)
{
    std::string text = "RLC fit, order " + std::to_string(ASummary.Order) + ", fitted over " + ASummary.Band.Text();
    if (ATanks.empty())
        return text + ": no fit\n";
    text += ATanks.size() == 1 ? ": 1 tank\n" : ": " + std::to_string(ATanks.size()) + " tanks in series\n";
    const std::vector<TCircuitPart> parts = CircuitParts(ATanks, AUncertainty);
    const TTank& first = ATanks.front();
    if (first.IsShortCircuit() || first.IsOpenCircuit()) {
        text += std::string(first.IsShortCircuit() ? "Short circuit: " : "Open circuit: ") + PartText(parts.front()) +
                "\n";
    } else {
        std::size_t tank = ATanks.size();
        for (const TCircuitPart& p : parts) {
            if (p.Tank != tank) {
                tank = p.Tank;
                text += "Tank " + std::to_string(tank + 1) + ":\n";
            }
            text += "  " + PartText(p) + (p.SeriesBranch ? " (series branch)" : " (across the tank)") + "\n";
        }
    }
    if (ASummary.RmsOhm) {
        text += "RMS error: " + FormatWithPrefix(ToSingle(*ASummary.RmsOhm)) + "Ω over " +
                std::to_string(ASummary.RmsPoints) + " points\n";
    } else {
        text += "RMS error: none\n";
    }
    return text;
}

}  // namespace orvalis
