/*
 * Turns a visible range and an axis length into chart steps: labels every 1, 2 or 5 times a power
 * of ten (or a degree row for coarse angle axes), ticks and small ticks below them, and the SI
 * prefix and decimals of the labels. Callers widen a zero-width range first, then compute steps.
 */
#include "views/ChartAxis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/Arith.h"

namespace orvalis {

TAxisSteps ComputeAxisSteps(double AViewMin, double AViewMax, int AAxisLen, bool ADegrees)
{
    if (AAxisLen < 1)
        RaiseMathError(TMathFault::mfZeroDivide);
    TAxisSteps s;
    s.Scale = ToSingle(CheckedDiv(AViewMax - AViewMin, AAxisLen));
    // Also catches NaN and a scale that rounds to 0 in Single.
    if (!(s.Scale > 0.0f))
        RaiseMathError(TMathFault::mfInvalidOp);

    // About one label per 60 px, at least 2 and at most 10.
    int n = std::clamp(AAxisLen / 60, 2, 10);
    const double raw = double(AAxisLen) * double(s.Scale) / n;

    // Each threshold is the geometric mean of neighbouring rows (sqrt(450) lies between 15 and
    // 30); degree steps start where raw is nearer 15 than 10.
    if (ADegrees && raw > std::sqrt(150.0)) {
        int row = 4;
        if (raw < std::sqrt(450.0))
            row = 0;
        else if (raw < std::sqrt(1350.0))
            row = 1;
        else if (raw < std::sqrt(4050.0))
            row = 2;
        else if (raw < std::sqrt(16200.0))
            row = 3;
        s.LabelStep = DegreeSteps[row].LabelStep;
        s.TickStep = DegreeSteps[row].TickStep;
        s.SmallTickStep = DegreeSteps[row].SmallTickStep;
        s.UnitsPrefix = 5;
        s.LabelDigits = 0;
        return s;
    }

    int e = int(std::floor(std::log10(raw)));
    const double m = raw * std::pow(10.0, -e);
    int mantissa = 1;
    // Nearest of 1, 2, 5 or 10 on a log scale. Example: 600 px over 0 .. 1e6 gives n = 10, raw =
    // 1e5, e = 5, m = 1, so labels every 1e5, ticks every 5e4, small ticks every 1e4.
    if (m < std::sqrt(2.0))
        mantissa = 1;
    else if (m < std::sqrt(10.0))
        mantissa = 2;
    else if (m < std::sqrt(50.0))
        mantissa = 5;
    else {
        mantissa = 1;
        ++e;
    }
    s.LabelStep = ToSingle(mantissa * std::pow(10.0, e));
    s.TickStep = mantissa == 5 ? s.LabelStep : ToSingle(s.LabelStep / 2.0);
    s.SmallTickStep = ToSingle(s.TickStep / 5.0);

    // The prefix follows the largest magnitude in view; a view that touches only 0 on both
    // ends cannot happen after WidenRange, but would take the step's own decade.
    const double biggest = std::max(std::fabs(AViewMin), std::fabs(AViewMax));
    const int g = biggest > 0.0 ? int(std::floor(std::log10(biggest))) : e;
    const int k = std::clamp(int(std::floor(g / 3.0)), -5, 4);
    s.UnitsPrefix = k + 5;
    // Continuing the example: biggest 1e6 gives g = 6, k = 2, prefix 7 and max(0, 6 − 5) = 1
    // decimal.
    s.LabelDigits = std::max(0, 3 * k - e);
    return s;
}

void WidenRange(float& AMin, float& AMax)
{
    if (AMin > AMax)
        std::swap(AMin, AMax);
    const double lo0 = AMin, hi0 = AMax;
    const double biggest = std::max(std::fabs(lo0), std::fabs(hi0));
    // Narrower than a few Single steps (or than 1e-30) cannot be laid out in pixels.
    if (hi0 - lo0 > std::max(1e-30, biggest * 1e-6))
        return;
    const double v = (lo0 + hi0) / 2.0;
    // Example: 5 .. 5 becomes 4.5 .. 5.5, and 0 .. 0 becomes -1 .. 1. Clamping keeps the float
    // results finite.
    double half = std::fabs(v) * 0.1;
    if (half < 1e-30)
        half = 1.0;
    const double top = std::numeric_limits<float>::max();
    AMin = float(std::max(v - half, -top));
    AMax = float(std::min(v + half, top));
}

QString AxisLabelText(double AValue, int ADigits)
{
    QString t = QString::number(AValue, 'f', std::max(0, ADigits));
    // A tiny negative value rounds to "-0.00"; the axis shows plain 0 there.
    if (t.startsWith(QLatin1Char('-'))) {
        // The sign is dropped only when nothing but zeros and the point follow it.
        bool allZero = true;
        for (qsizetype i = 1; i < t.size(); ++i)
            if (t[i] != QLatin1Char('0') && t[i] != QLatin1Char('.'))
                allZero = false;
        if (allZero)
            t.remove(0, 1);
    }
    return t;
}

}  // namespace orvalis
