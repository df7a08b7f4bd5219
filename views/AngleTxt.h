#pragma once
// Text at any angle, anchored at one of nine points of its cell around a given pixel. The
// Smith chart writes its scale labels along the grid circles with it.
#include <QString>

class QPainter;

namespace orvalis {

// Writes AText with the painter's current font and pen colour, rotated by AAngle radians
// counter-clockwise on the screen (0 = normal horizontal text). AAnchor = 3 * row + column
// says which point of the text cell lies at (AX, AY): column 0 = the text begins 3 px after
// the point, 1 = centred on it, 2 = ends 3 px before it; row 0 = top of the cell, 1 = middle,
// 2 = bottom. When the painter's brush is not empty the cell is filled with it first, so the
// label blanks out what lies behind it. The painter's state is restored afterwards.
void AngleTextOut(QPainter& ACanvas, int AX, int AY, int AAnchor, float AAngle, const QString& AText);

// Metrics of the painter's current, unrotated font, as the anchor arithmetic uses them.
struct TTextMetrics {
    int Ascent = 0;
    int Descent = 0;
    int InternalLeading = 0;  // cell height (ascent + descent) minus the em height
};
TTextMetrics CanvasTextMetrics(const QPainter& ACanvas);

}  // namespace orvalis
