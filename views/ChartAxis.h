#pragma once
// Axis arithmetic of the rectangular chart, kept free of widgets so that it can be checked on
// its own: the tick, label and grid steps of an axis for the visible range, the SI prefix and
// decimals of its labels, and the widening of a range that has no width.
#include <QString>

namespace orvalis {

// Steps of one axis for its visible range (values per pixel and distances in values).
struct TAxisSteps {
    float Scale = 0.0f;  // value per pixel
    float SmallTickStep = 0.0f;
    float TickStep = 0.0f;
    float LabelStep = 0.0f;
    int LabelDigits = 0;
    int UnitsPrefix = 5;  // ordinal of TUnitsPrefix, 5 = no prefix
};

// The (LabelStep, TickStep, SmallTickStep) rows of an angle axis, in degrees.
struct TDegreeStep {
    float LabelStep;
    float TickStep;
    float SmallTickStep;
};
inline constexpr TDegreeStep DegreeSteps[5] = {{15, 5, 1}, {30, 10, 2}, {45, 15, 5}, {90, 45, 15}, {180, 90, 30}};

// Steps for the visible range AViewMin .. AViewMax drawn over AAxisLen pixels (the axis length
// less one). ADegrees selects the degree steps for coarse angle axes. The range must have a
// positive width and AAxisLen must be at least 1; anything else raises EMathError, so callers
// widen degenerate ranges first (WidenRange).
TAxisSteps ComputeAxisSteps(double AViewMin, double AViewMax, int AAxisLen, bool ADegrees);

// Gives a range without width (one point, a constant curve, all zero) a sensible width around
// its value so that pixels and steps can be computed: 10 % of the value on each side, or
// -1 .. 1 around 0. A range that already has a width is left alone.
void WidenRange(float& AMin, float& AMax);

// Label text: AValue in fixed-point notation with ADigits decimals, no thousands separators,
// never "-0".
QString AxisLabelText(double AValue, int ADigits);

}  // namespace orvalis
