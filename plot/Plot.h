#pragma once
// The plot model between the results and the rectangular chart: curves with their title,
// unit, SI prefix and value range, common ranges for related curves, and shared value axes.
// Also the SI prefix table and locale-independent number formatting (texts are UTF-8).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/NumText.h"
#include "results/VnaResults.h"

namespace orvalis {

enum TUnitsPrefix : int { upFemto, upPico, upNano, upMicro, upMilli, upNone, upKilo, upMega, upGiga, upTera };
inline constexpr int UnitsPrefixCount = 10;

extern const std::array<std::string, UnitsPrefixCount> PrefixNames;  // "f" .. "T", "µ" is U+00B5

// 10^(3*(p - 5)), rounded to Single.
float PrefixFactor(TUnitsPrefix AP);

// A component value with an SI prefix: 1500 -> "1.50 k", 0 -> "0.00 ". Magnitudes outside
// 1e-15 .. 1e15 use the nearest end of the prefix table (femto or tera).
std::string FormatWithPrefix(float AX);

// FormatFixed (core/NumText.h) for the screen, with ',' between groups of three integer digits
// ("%.2n": 1,234.50).
std::string FormatFixedGrouped(double AX, int ADigits);

class TScale;

// The share of a curve's range left beyond an end its data reach.
inline constexpr double RangeMargin = 0.05;

// One curve on the chart.
class TPlot {
public:
    TVnaParam Pm = vpRawMag;
    TPlotArray Data;  // the results' curve for Pm, a private copy that is only read here
    std::string Title;
    std::string UnitsName;
    TUnitsPrefix UnitsPrefix = upNone;
    float VMin = 0.0f;
    float VMax = 0.0f;
    TScale* Scale = nullptr;  // the axis it is drawn against; owned by TScales

    // The range from the catalogue limits widened to take in every value of Data; an end that
    // a value of Data reaches is moved out by RangeMargin of the width, so the curve's extremes
    // lie inside the chart's frame.
    void FindMinMax();
    // The prefix that follows the largest magnitude of the range, limited to femto .. tera.
    void FindUnitsPrefix();
    // Prefix text followed by the unit ("kΩ", "ns", "°"; empty for a unitless curve).
    std::string FullUnitsName() const;

private:
    void LeaveMargin(bool ALow, bool AHigh);
};

// The curves of the chart, in the order they were added; owns them.
class TPlots {
public:
    // Makes the plot of APm with the catalogue's title and unit and its own range and prefix.
    TPlot& Add(TVnaParam APm, const TPlotArray& AData);
    // Common ranges: each fitted curve with its measured counterpart, then curves whose full
    // unit texts are equal.
    void SynchronizePlots();
    // Both plots get the union of their ranges; then their prefixes are found again.
    static void MergeRanges(TPlot& A, TPlot& B);

    int Count() const { return static_cast<int>(FItems.size()); }
    bool Empty() const { return FItems.empty(); }
    TPlot& operator[](int AIndex);  // checked: std::out_of_range
    const TPlot& operator[](int AIndex) const;
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TPlot>> FItems;  // pointers keep plots in place while the list grows
};

// One axis. The chart fills Scale and the steps for the visible range at every repaint.
class TScale {
public:
    float VMin = 0.0f;
    float VMax = 0.0f;
    std::string UnitsName;
    TUnitsPrefix UnitsPrefix = upFemto;
    float Scale = 0.0f;  // value per pixel
    float SmallTickStep = 0.0f;
    float TickStep = 0.0f;
    float LabelStep = 0.0f;
    std::int32_t LabelDigits = 0;

    TScale() = default;
    // A scale with the plot's range, unit and prefix; APlot.Scale points to the new scale
    // (make it where it will live: TScales::SetScale does).
    explicit TScale(TPlot& APlot);
    // The frequency scale: 100 kHz .. 60 MHz in "Hz".
    static TScale CreateX();

    std::string FullUnitsName() const;
};

// The value axes of the chart; owns them.
class TScales {
public:
    // Gives APlot the axis of its full unit text, creating it when there is none (or when
    // the plot has no unit at all: every unitless curve gets an axis of its own).
    TScale& SetScale(TPlot& APlot);

    int Count() const { return static_cast<int>(FItems.size()); }
    bool Empty() const { return FItems.empty(); }
    TScale& operator[](int AIndex);  // checked: std::out_of_range
    const TScale& operator[](int AIndex) const;
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TScale>> FItems;
};

}  // namespace orvalis
