#pragma once
// Markers as the charts draw them: a numbered vertical line on the rectangular chart and a
// numbered dot on the Smith chart, one colour per number. The charts only draw what they are
// given; where markers are and what they read is the window's business.
#include <QColor>
#include <QSize>
#include <functional>
#include <optional>
#include <vector>

#include "core/SndTypes0.h"

class QPainter;

namespace orvalis {

class TChartFrame;
struct TSmithGeometry;

inline constexpr int MaxMarkers = 6;

struct TChartMarker {
    int Number = 1;     // 1 .. MaxMarkers
    double Freq = 0.0;  // Hz
    // The impedance at Freq (ohms), for the Smith chart; none: not shown there (outside the
    // sweep, or no reflection data).
    std::optional<TComplex> Z;
};
using TChartMarkers = std::vector<TChartMarker>;
// Asked at every repaint, so the charts always show the markers as they are now.
using TChartMarkerSource = std::function<TChartMarkers()>;

// The colour of marker ANumber (1 .. MaxMarkers), distinct from the curves' and the grid's.
QColor MarkerColor(int ANumber);

// The markers whose frequency lies in the chart's visible frequency range, drawn inside its
// plot rectangle. Call at the end of the chart's paint, with the plot rectangle and the
// frequency scale of that paint.
void DrawRectangularMarkers(QPainter& APainter, const TChartFrame& AChart, const TChartMarkers& AMarkers);
// The markers that have an impedance, on a Smith chart painted for a surface of ASize pixels.
void DrawSmithMarkers(QPainter& APainter, QSize ASize, const TChartMarkers& AMarkers);
// The same on a chart at AGeometry (zoomed or moved).
void DrawSmithMarkers(QPainter& APainter, const TSmithGeometry& AGeometry, const TChartMarkers& AMarkers);

}  // namespace orvalis
