#pragma once
// How a stored reference measurement is drawn on the charts: in the curve's colour dimmed
// towards the background and dashed, under the live curves, so the two stay told apart in
// a grey print as well as on the screen.
#include <QColor>
#include <QRect>

#include "core/SndTypes0.h"
#include "results/VnaResults.h"
#include "views/SmithFrm.h"

class QPainter;

namespace orvalis {

// The reference's colour for a live curve of AColor: 40 % of it on the chart background.
QColor ReferenceColor(const QColor& AColor);

// Where a rectangular chart puts a value: x = Left + (arg - VMinX) / ScaleX,
// y = Bottom - (value - VMinY) / ScaleY; nothing is drawn outside Clip.
struct TCurveMapping {
    QRect Clip;
    int Left = 0;
    int Bottom = 0;
    double VMinX = 0.0;
    double ScaleX = 1.0;
    double VMinY = 0.0;
    double ScaleY = 1.0;
};

// How an overlaid curve is drawn: a reference dimmed and dashed under the live curve, a gated
// one (the time-gated measurement) dotted in the live colour over it, so that both stay told
// apart from the live curve and from each other.
enum class TOverlayStyle { Reference, Gated };

// One reference curve on a rectangular chart.
void DrawReferenceCurve(QPainter& APainter, const TPlotArray& ACurve, const TCurveMapping& AMapping,
                        const QColor& APlotColor, TOverlayStyle AStyle = TOverlayStyle::Reference);

// The reference's impedances on a Smith chart of geometry AGeometry.
void DrawSmithReference(QPainter& APainter, const TScanArray& AImpedances, const TSmithGeometry& AGeometry,
                        TOverlayStyle AStyle = TOverlayStyle::Reference);

// The load seen through a matching network ("Matched"): solid and twice as wide in the curve's
// colour darkened, over the live curves, with the word "Matched" at the top right of AClip.
QColor MatchedColor(const QColor& AColor);
void DrawMatchedCurve(QPainter& APainter, const TPlotArray& ACurve, const TCurveMapping& AMapping,
                      const QColor& APlotColor);
void DrawSmithMatched(QPainter& APainter, const TScanArray& AImpedances, const TSmithGeometry& AGeometry);
void DrawMatchedLabel(QPainter& APainter, const QRect& AClip, const QColor& AColor);

}  // namespace orvalis
