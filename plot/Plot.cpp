#include "plot/Plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Arith.h"

namespace orvalis {

const std::array<std::string, UnitsPrefixCount> PrefixNames = {"f", "p", "n", "µ", "m", "", "k", "M", "G", "T"};

namespace {

// Powers of ten as Single literals: exact decimal values rounded once to Single.
constexpr std::array<float, UnitsPrefixCount> PrefixFactors = {1e-15f, 1e-12f, 1e-9f, 1e-6f, 1e-3f,
                                                               1.0f,   1e3f,   1e6f,  1e9f,  1e12f};

// The prefix of a decimal exponent, kept inside the table.
TUnitsPrefix PrefixOfExponent(int AExponent)
{
    const int p = static_cast<int>(std::floor(AExponent / 3.0)) + upNone;
    return static_cast<TUnitsPrefix>(std::clamp(p, 0, UnitsPrefixCount - 1));
}

// Exponents that fit an int whatever the argument (log10 of a Single stays within +-50).
int FloorLog10(double AX)
{
    return static_cast<int>(std::floor(std::log10(AX)));
}

}  // namespace

float PrefixFactor(TUnitsPrefix AP)
{
    return At(PrefixFactors, AP);
}

std::string FormatFixedGrouped(double AX, int ADigits)
{
    std::string text = FormatFixed(AX, ADigits);
    const std::size_t begin = (!text.empty() && text[0] == '-') ? 1 : 0;
    std::size_t end = text.find('.');
    if (end == std::string::npos)
        end = text.size();
    // Only plain digit runs are grouped ("inf" and "nan" stay as they are).
    if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin), text.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return text;
    for (std::size_t pos = end; pos > begin + 3; pos -= 3)
        text.insert(pos - 3, 1, ',');
    return text;
}

std::string FormatWithPrefix(float AX)
{
    CheckFinite(AX);
    const int e = (AX == 0.0f) ? 0 : FloorLog10(std::fabs(double(AX)));
    const TUnitsPrefix p = PrefixOfExponent(e);
    return FormatFixed(double(AX) / double(PrefixFactor(p)), 2) + " " + PrefixNames[p];
}

// --- TPlot ---

void TPlot::FindMinMax()
{
    const TParamInfo& info = At(ParamInfo, Pm);
    VMin = info.MinValue;
    VMax = info.MaxValue;
    bool lowReached = false, highReached = false;
    for (const TPlotPoint& pt : Data) {
        if (VMin >= pt.Value) {
            VMin = pt.Value;
            lowReached = true;
        }
        if (VMax <= pt.Value) {
            VMax = pt.Value;
            highReached = true;
        }
    }
    // A curve without a fixed top and without data would keep the "no top" marker as its top,
    // an inverted range; give it the empty range at its bottom instead.
    if (VMax < VMin)
        VMax = VMin;
    LeaveMargin(lowReached, highReached);
}

void TPlot::LeaveMargin(bool ALow, bool AHigh)
{
    // An end the curve reaches is moved out a little, so that its extreme (or a constant on a
    // catalogue limit, a 0 dB thru) is drawn inside the frame and not on it.
    const double lo = VMin, hi = VMax;
    const double width = hi - lo;
    // A range the chart cannot lay out (as good as no width) is widened around its value by the
    // chart itself; a margin here would blow rounding noise up to the full height.
    if (!(width > std::max(1e-30, std::max(std::fabs(lo), std::fabs(hi)) * 1e-6)) || !std::isfinite(width))
        return;
    const double margin = width * RangeMargin;
    constexpr double top = std::numeric_limits<float>::max();
    const auto outward = [&](float AEnd, double AMoved, float AToward) {
        const float moved = static_cast<float>(std::clamp(AMoved, -top, top));
        // At least one step of Single beyond, wherever the margin rounds away.
        return moved != AEnd ? moved : std::nextafter(AEnd, AToward);
    };
    if (ALow && VMin > -std::numeric_limits<float>::max())
        VMin = outward(VMin, lo - margin, -std::numeric_limits<float>::max());
    if (AHigh && VMax < std::numeric_limits<float>::max())
        VMax = outward(VMax, hi + margin, std::numeric_limits<float>::max());
}

void TPlot::FindUnitsPrefix()
{
    const float m = std::max(std::fabs(VMin), std::fabs(VMax));
    UnitsPrefix = PrefixOfExponent(FloorLog10(double(m) + 1e-20));
}

std::string TPlot::FullUnitsName() const
{
    return At(PrefixNames, UnitsPrefix) + UnitsName;
}

// --- TPlots ---

TPlot& TPlots::Add(TVnaParam APm, const TPlotArray& AData)
{
    auto plot = std::make_unique<TPlot>();
    const TParamInfo& info = At(ParamInfo, APm);
    plot->Pm = APm;
    plot->UnitsName = info.ParamUnits;
    plot->Title = info.ParamLabel;
    plot->Data = AData;
    plot->FindMinMax();
    plot->FindUnitsPrefix();
    FItems.push_back(std::move(plot));
    return *FItems.back();
}

void TPlots::MergeRanges(TPlot& A, TPlot& B)
{
    const float lo = std::min(A.VMin, B.VMin);
    const float hi = std::max(A.VMax, B.VMax);
    A.VMin = lo;
    B.VMin = lo;
    A.VMax = hi;
    B.VMax = hi;
    A.FindUnitsPrefix();
    B.FindUnitsPrefix();
}

void TPlots::SynchronizePlots()
{
    const std::size_t n = FItems.size();
    // A fitted curve shares the range of the measured curve whose title it contains.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const std::string& tj = FItems[j]->Title;
            if (tj.find("Fit ") != std::string::npos && tj.find(FItems[i]->Title) != std::string::npos)
                MergeRanges(*FItems[i], *FItems[j]);
        }
    // Curves that will share an axis get its range.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const std::string uj = FItems[j]->FullUnitsName();
            if (!uj.empty() && uj == FItems[i]->FullUnitsName())
                MergeRanges(*FItems[i], *FItems[j]);
        }
}

TPlot& TPlots::operator[](int AIndex)
{
    return *At(FItems, AIndex);
}
const TPlot& TPlots::operator[](int AIndex) const
{
    return *At(FItems, AIndex);
}

// --- TScale ---

TScale::TScale(TPlot& APlot)
    : VMin(APlot.VMin), VMax(APlot.VMax), UnitsName(APlot.UnitsName), UnitsPrefix(APlot.UnitsPrefix)
{
    APlot.Scale = this;
}

TScale TScale::CreateX()
{
    TScale s;
    s.VMin = 100000.0f;
    s.VMax = 60000000.0f;
    s.UnitsName = "Hz";
    return s;
}

std::string TScale::FullUnitsName() const
{
    return At(PrefixNames, UnitsPrefix) + UnitsName;
}

// --- TScales ---

TScale& TScales::SetScale(TPlot& APlot)
{
    const std::string units = APlot.FullUnitsName();
    if (!units.empty()) {
        for (const auto& scale : FItems)
            if (scale->FullUnitsName() == units) {
                APlot.Scale = scale.get();
                return *scale;
            }
    }
    FItems.push_back(std::make_unique<TScale>(APlot));
    return *FItems.back();
}

TScale& TScales::operator[](int AIndex)
{
    return *At(FItems, AIndex);
}
const TScale& TScales::operator[](int AIndex) const
{
    return *At(FItems, AIndex);
}

}  // namespace orvalis
