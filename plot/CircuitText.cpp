#include "plot/CircuitText.h"

#include <cmath>

#include "core/Arith.h"
#include "plot/Plot.h"

namespace orvalis {

namespace {

std::string Prefixed(double AValue, const std::string& AUnit)
{
    return FormatWithPrefix(ToSingle(AValue)) + AUnit;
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

std::string PartUncertaintyText(double AUncertainty, const std::string& AUnit)
{
    if (AUncertainty == 0.0)
        return {};
    if (!std::isfinite(AUncertainty) || AUncertainty > 1e30)
        return "± ? " + AUnit;
    return "± " + Prefixed(AUncertainty, AUnit);
}

std::string PartText(const TCircuitPart& APart)
{
    std::string text = APart.Name + " = " + PartValueText(APart.Value, APart.Unit);
    const std::string u = PartUncertaintyText(APart.Uncertainty, APart.Unit);
    if (!u.empty())
        text += " " + u;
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
