/*
 * Draws overlays on both charts: a stored reference dimmed and dashed, a time-gated curve dotted
 * in a darkened colour, and a matched curve solid and 2 pixels wide. Rectangular curves go through
 * TCurveMapping into a polygon clipped to its Clip; Smith curves go through SmithPixels, and a
 * point with no place breaks the line. Each entry point changes the painter only inside
 * save/restore. Each returns without drawing for fewer than two points, a non-positive scale or a
 * radius under one pixel.
 */
#include "views/ReferenceCurves.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPolygon>

#include "views/ChartFrm.h"

namespace orvalis {

namespace {

int Pixel(double AValue)
{
    // Far outside any surface is as good as the clip's edge, and keeps the rounding in range.
    return int(std::lround(std::clamp(AValue, -1.0e6, 1.0e6)));
}

QPen ReferencePen(const QColor& AColor, TOverlayStyle AStyle = TOverlayStyle::Reference)
{
    // Cosmetic and without antialiasing: the dashes keep exactly the reference colour.
    if (AStyle == TOverlayStyle::Gated) {
        // Gated: the live colour darkened (darker(140)), 2 pixels wide and dotted, so it differs
        // from the dashed reference.
        QPen pen(AColor.darker(140), 2, Qt::DotLine);
        pen.setCosmetic(true);
        return pen;
    }
    // A cosmetic pen of width 0 is one pixel wide whatever the painter's transform.
    QPen pen(ReferenceColor(AColor), 0, Qt::DashLine);
    pen.setCosmetic(true);
    return pen;
}

QPolygon CurvePolygon(const TPlotArray& ACurve, const TCurveMapping& AMapping)
{
    QPolygon line;
    line.reserve(int(ACurve.size()));
    for (const TPlotPoint& p : ACurve) {
        // x grows with the argument and y is measured up from Bottom: with Left 40, VMinX 1e6 and
        // ScaleX 1e4, an argument of 1.5e6 lands at x 90.
        const QPoint px(AMapping.Left + Pixel((double(p.Arg) - AMapping.VMinX) / AMapping.ScaleX),
                        AMapping.Bottom - Pixel((double(p.Value) - AMapping.VMinY) / AMapping.ScaleY));
        // Consecutive points on the same pixel become one vertex, so a dense sweep draws no
        // zero-length segments.
        if (line.isEmpty() || line.back() != px)
            line.append(px);
    }
    return line;
}

void DrawSmithLine(QPainter& APainter, const TScanArray& AImpedances, const TSmithGeometry& AGeometry)
{
    // A point without a place on the chart (-50 ohm) breaks the line.
    QPolygon line;
    auto flush = [&] {
        // A single point between two breaks draws nothing.
        if (line.size() >= 2)
            APainter.drawPolyline(line);
        line.clear();
    };
    for (const std::optional<QPoint>& px : SmithPixels(AImpedances, AGeometry)) {
        if (!px) {
            flush();
            continue;
        }
        if (line.isEmpty() || line.back() != *px)
            line.append(*px);
    }
    flush();
}

}  // namespace

QColor ReferenceColor(const QColor& AColor)
{
    const QColor& b = ChartBackColor;
    // Two parts colour to three parts background, with +2 rounding to nearest: red 255 on
    // background 226 gives (510 + 678 + 2) / 5 = 238.
    auto mix = [](int AC, int AB) { return (2 * AC + 3 * AB + 2) / 5; };
    return QColor(mix(AColor.red(), b.red()), mix(AColor.green(), b.green()), mix(AColor.blue(), b.blue()));
}

void DrawReferenceCurve(QPainter& APainter, const TPlotArray& ACurve, const TCurveMapping& AMapping,
                        const QColor& APlotColor, TOverlayStyle AStyle)
{
    // The negated comparisons also reject NaN scales.
    if (ACurve.size() < 2 || !(AMapping.ScaleX > 0) || !(AMapping.ScaleY > 0))
        return;
    const QPolygon line = CurvePolygon(ACurve, AMapping);
    APainter.save();
    APainter.setRenderHint(QPainter::Antialiasing, false);
    // The clip hides the clamped far-off vertices and any segment that leaves the plot.
    APainter.setClipRect(AMapping.Clip);
    APainter.setPen(ReferencePen(APlotColor, AStyle));
    APainter.setBrush(Qt::NoBrush);
    APainter.drawPolyline(line);
    APainter.restore();
}

void DrawSmithReference(QPainter& APainter, const TScanArray& AImpedances, const TSmithGeometry& AGeometry,
                        TOverlayStyle AStyle)
{
    if (AImpedances.size() < 2 || AGeometry.R < 1)
        return;
    APainter.save();
    APainter.setRenderHint(QPainter::Antialiasing, false);
    APainter.setPen(ReferencePen(SmithDataColor, AStyle));
    APainter.setBrush(Qt::NoBrush);
    DrawSmithLine(APainter, AImpedances, AGeometry);
    APainter.restore();
}

QColor MatchedColor(const QColor& AColor)
{
    // darker(150) divides the colour's value by 1.5: pure red, 255, becomes 170.
    return AColor.darker(150);
}

void DrawMatchedCurve(QPainter& APainter, const TPlotArray& ACurve, const TCurveMapping& AMapping,
                      const QColor& APlotColor)
{
    if (ACurve.size() < 2 || !(AMapping.ScaleX > 0) || !(AMapping.ScaleY > 0))
        return;
    const QPolygon line = CurvePolygon(ACurve, AMapping);
    APainter.save();
    APainter.setClipRect(AMapping.Clip);
    APainter.setPen(QPen(MatchedColor(APlotColor), 2));
    APainter.setBrush(Qt::NoBrush);
    APainter.drawPolyline(line);
    APainter.restore();
}

void DrawSmithMatched(QPainter& APainter, const TScanArray& AImpedances, const TSmithGeometry& AGeometry)
{
    if (AImpedances.size() < 2 || AGeometry.R < 1)
        return;
    APainter.save();
    APainter.setPen(QPen(MatchedColor(SmithDataColor), 2));
    APainter.setBrush(Qt::NoBrush);
    DrawSmithLine(APainter, AImpedances, AGeometry);
    APainter.restore();
}

void DrawMatchedLabel(QPainter& APainter, const QRect& AClip, const QColor& AColor)
{
    APainter.save();
    const QString text = QStringLiteral("Matched");
    const QFontMetrics fm = APainter.fontMetrics();
    const int w = fm.horizontalAdvance(text);
    // The text ends 6 pixels left of the clip's right edge, with its baseline ascent + 4 pixels
    // below the clip's top.
    const int x = AClip.right() - w - 6, y = AClip.top() + fm.ascent() + 4;
    APainter.setPen(QPen(AColor, 2));
    // An 18-pixel sample of the line ends 4 pixels before the text, a third of the ascent above
    // the baseline, level with the middle of the letters.
    APainter.drawLine(x - 22, y - fm.ascent() / 3, x - 4, y - fm.ascent() / 3);
    APainter.setPen(AColor);
    APainter.drawText(x, y, text);
    APainter.restore();
}

}  // namespace orvalis
