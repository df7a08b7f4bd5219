#include "views/AngleTxt.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <cmath>
#include <numbers>

#include "core/Arith.h"

namespace orvalis {

TTextMetrics CanvasTextMetrics(const QPainter& ACanvas)
{
    // Metrics for the device the text goes to, so a 96 dpi bitmap and a screen agree.
    QPaintDevice* dev = ACanvas.device();
    const QFont font = dev ? QFont(ACanvas.font(), dev) : ACanvas.font();
    const QFontMetrics fm(font);
    TTextMetrics m;
    m.Ascent = fm.ascent();
    m.Descent = fm.descent();
    // Qt reports no internal leading: it is the cell height less the em height (pixel size).
    m.InternalLeading = m.Ascent + m.Descent - QFontInfo(font).pixelSize();
    return m;
}

void AngleTextOut(QPainter& ACanvas, int AX, int AY, int AAnchor, float AAngle, const QString& AText)
{
    QPaintDevice* dev = ACanvas.device();
    const QFont font = dev ? QFont(ACanvas.font(), dev) : ACanvas.font();
    const QFontMetrics fm(font);
    const TTextMetrics m = CanvasTextMetrics(ACanvas);
    const int w = fm.horizontalAdvance(AText);

    int dx = 0;
    switch (AAnchor % 3) {
        case 0:
            dx = 3;
            break;
        case 1:
            dx = -(w / 2);
            break;
        default:
            dx = -w - 3;
            break;
    }
    int dy = 0;
    switch (AAnchor / 3) {
        case 0:
            dy = 0;
            break;
        case 1:
            dy = -(m.InternalLeading + m.Ascent / 2);
            break;
        default:
            dy = -(m.Ascent + m.Descent);
            break;
    }

    const double a = AAngle;
    const int ox = Rnd(std::cos(a) * dx + std::sin(a) * dy);
    const int oy = Rnd(-std::sin(a) * dx + std::cos(a) * dy);
    // The angle goes to the painter in whole tenths of a degree, as a rotated font would take it.
    const int tenths = Rnd(a * 10.0 * 180.0 / std::numbers::pi);

    ACanvas.save();
    ACanvas.translate(AX + ox, AY + oy);
    if (tenths != 0)
        ACanvas.rotate(-tenths / 10.0);  // Qt turns clockwise on the screen
    const QRect cell(0, 0, w, m.Ascent + m.Descent);
    if (ACanvas.brush().style() != Qt::NoBrush)
        ACanvas.fillRect(cell, ACanvas.brush());
    ACanvas.drawText(QPoint(0, m.Ascent), AText);
    ACanvas.restore();
}

}  // namespace orvalis
