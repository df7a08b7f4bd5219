/*
 * Draws the limit lines of one parameter over its curve. Each matching line maps its start and
 * stop from hertz and value to pixels through the curve mapping, and is drawn clipped to the
 * mapping's rectangle: solid for an upper limit, dashed otherwise.
 */
#include "views/ChartLimits.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace orvalis {

namespace {

int Pixel(double AValue)
{
    // Far outside any surface is as good as the clip's edge, and keeps the rounding in range.
    return int(std::lround(std::clamp(AValue, -1.0e6, 1.0e6)));
}

}  // namespace

void DrawLimitLines(QPainter& APainter, const TChartLimitLines& ALines, TVnaParam AParam,
                    const TCurveMapping& AMapping)
{
    // The negated tests also reject NaN scales, which would otherwise divide into meaningless
    // pixels.
    if (ALines.empty() || !(AMapping.ScaleX > 0) || !(AMapping.ScaleY > 0))
        return;
    APainter.save();
    APainter.setRenderHint(QPainter::Antialiasing, false);
    APainter.setClipRect(AMapping.Clip);
    APainter.setBrush(Qt::NoBrush);
    for (const TChartLimitLine& l : ALines) {
        if (l.Param != AParam)
            continue;
        // ScaleX is hertz per pixel: Left 50, VMinX 1e6, ScaleX 1e4 puts 2e6 Hz at pixel 150. The
        // y mapping counts up from Bottom, so larger values sit higher.
        const auto x = [&](double AHz) { return AMapping.Left + Pixel((AHz - AMapping.VMinX) / AMapping.ScaleX); };
        const auto y = [&](double AValue) {
            return AMapping.Bottom - Pixel((AValue - AMapping.VMinY) / AMapping.ScaleY);
        };
        APainter.setPen(QPen(LimitLineColor, 2, l.Upper ? Qt::SolidLine : Qt::DashLine, Qt::FlatCap));
        APainter.drawLine(x(l.StartHz), y(l.StartLevel), x(l.StopHz), y(l.StopLevel));
    }
    APainter.restore();
}

}  // namespace orvalis
