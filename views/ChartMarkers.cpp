/*
 * Paints the chart markers: on the rectangular chart a one-pixel vertical line at the marker's
 * frequency, on the Smith chart a white-ringed dot at its impedance, each with a numbered tag.
 * MarkerColor gives the line, dot and tag the same colour. Both painters work inside save/restore
 * with antialiasing off, so the caller's painter state comes back unchanged. The size overload of
 * DrawSmithMarkers only builds the geometry for that surface and hands on to the geometry
 * overload.
 */
#include "views/ChartMarkers.h"

#include <QPainter>
#include <array>
#include <cmath>

#include "views/ChartFrm.h"
#include "views/SmithFrm.h"

namespace orvalis {

namespace {

// Saturated colours that none of the curves, bands or grid lines use.
const std::array<QColor, MaxMarkers> MarkerColors = {QColor(255, 128, 0), QColor(0, 150, 255), QColor(150, 75, 0),
                                                     QColor(130, 0, 255), QColor(0, 120, 80),  QColor(200, 160, 0)};

// The number in a small box of the marker's colour with its top-left corner at ATopLeft.
void DrawTag(QPainter& P, QPoint ATopLeft, int ANumber)
{
    const QString text = QString::number(ANumber);
    const QFontMetrics fm = P.fontMetrics();
    const QRect box(ATopLeft, QSize(fm.horizontalAdvance(text) + 6, fm.height() + 2));
    P.fillRect(box, MarkerColor(ANumber));
    P.setPen(Qt::white);
    P.drawText(box, Qt::AlignCenter, text);
}

}  // namespace

QColor MarkerColor(int ANumber)
{
    // Numbers outside 1 .. MaxMarkers are clamped to the nearest end (0 takes the first colour, 9
    // the sixth), so the index never leaves the array.
    return MarkerColors[std::size_t(std::clamp(ANumber, 1, MaxMarkers) - 1)];
}

void DrawRectangularMarkers(QPainter& P, const TChartFrame& AChart, const TChartMarkers& AMarkers)
{
    const TChartRect& r = AChart.PlotRect();
    const TScale& sx = AChart.GetSx();
    // The negated comparison also rejects a NaN scale; a plot under 3 pixels either way has no
    // inner column to draw in.
    if (AMarkers.empty() || !(sx.Scale > 0) || r.Right - r.Left < 3 || r.Bottom - r.Top < 3)
        return;
    const double vmin = AChart.ViewMin(sx);
    P.save();
    P.setRenderHint(QPainter::Antialiasing, false);
    for (const TChartMarker& m : AMarkers) {
        // Pixels from the plot's left edge: with vmin 1 MHz and 10 kHz per pixel, a marker at 1.5
        // MHz lies 50 pixels in.
        const double offset = (m.Freq - vmin) / double(sx.Scale);
        if (!std::isfinite(offset))
            continue;
        // Clamping before lround keeps the conversion to int in range for frequencies far outside
        // the view.
        const int x = r.Left + int(std::lround(std::clamp(offset, -1.0e6, 1.0e6)));
        // The frame's own columns count as outside, so a line is only drawn on a pixel strictly
        // inside the plot.
        if (x <= r.Left || x >= r.Right - 1)
            continue;  // not in the visible range: the panel says where it is
        // One pixel short of the top and the bottom, so the line stays inside the frame.
        P.fillRect(x, r.Top + 1, 1, r.Bottom - r.Top - 2, MarkerColor(m.Number));
        DrawTag(P, QPoint(x + 2, r.Top + 2), m.Number);
    }
    P.restore();
}

void DrawSmithMarkers(QPainter& P, QSize ASize, const TChartMarkers& AMarkers)
{
    DrawSmithMarkers(P, SmithGeometry(ASize.width(), ASize.height()), AMarkers);
}

void DrawSmithMarkers(QPainter& P, const TSmithGeometry& g, const TChartMarkers& AMarkers)
{
    if (AMarkers.empty())
        return;
    P.save();
    P.setRenderHint(QPainter::Antialiasing, false);
    for (const TChartMarker& m : AMarkers) {
        if (!m.Z)
            continue;
        const std::optional<QPoint> pt = SmithPixel(*m.Z, g);
        if (!pt)
            continue;
        const QColor c = MarkerColor(m.Number);
        P.setPen(QPen(Qt::white, 1));
        P.setBrush(c);
        P.drawEllipse(*pt, 5, 5);
        // The tag sits to the upper right of the dot, clear of its 5-pixel radius.
        DrawTag(P, *pt + QPoint(6, -18), m.Number);
    }
    P.restore();
}

}  // namespace orvalis
