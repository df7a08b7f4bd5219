/*
 * Paints the program's small pictures with QPainter, each on a pixmap cleared to transparent.
 * Status indices 0 to 4 each draw a coloured disc with a white glyph through DrawStatusGlyph, and
 * the public status functions clamp any other index to 0. StatusColor keeps a separate text
 * palette, while StatusImageBitmap and IndicatorStrip reuse the 16-pixel disc.
 */
#include "app/base/Pictures.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <array>

namespace orvalis {

namespace {

// Disc colours of the five status pictures.
const std::array<QColor, 5> DiscColors = {QColor(140, 140, 140), QColor(220, 30, 30), QColor(30, 90, 230),
                                          QColor(245, 140, 20), QColor(20, 150, 40)};

void DrawCross(QPainter& p, const QRectF& r)
{
    // The inset is 30% of the width. On 16 pixels m is 4.8, so each stroke runs from 4.8 to 11.2
    // on both axes.
    const qreal m = r.width() * 0.3;
    p.drawLine(QPointF(r.left() + m, r.top() + m), QPointF(r.right() - m, r.bottom() - m));
    p.drawLine(QPointF(r.right() - m, r.top() + m), QPointF(r.left() + m, r.bottom() - m));
}

void DrawCheck(QPainter& p, const QRectF& r)
{
    QPainterPath path;
    // The points are fractions of the box, so the tick scales with it. On 16 pixels they are (4,
    // 8.32), (6.88, 11.2) and (12.16, 5.12).
    path.moveTo(r.left() + r.width() * 0.25, r.top() + r.height() * 0.52);
    path.lineTo(r.left() + r.width() * 0.43, r.top() + r.height() * 0.70);
    path.lineTo(r.left() + r.width() * 0.76, r.top() + r.height() * 0.32);
    p.drawPath(path);
}

void DrawCircularArrow(QPainter& p, const QRectF& r)
{
    // The arc's box is inset 27% per side, 7.36 pixels across on 16. Qt angles are in sixteenths
    // of a degree, so the arc turns 270 degrees counter-clockwise from the top to the right, which
    // leaves the upper-right quarter open.
    const QRectF a = r.adjusted(r.width() * 0.27, r.height() * 0.27, -r.width() * 0.27, -r.height() * 0.27);
    p.drawArc(a, 90 * 16, 270 * 16);
    // Arrow head at the open end of the arc (the top).
    const QPointF tip(a.center().x(), a.top());
    QPainterPath head;
    // These offsets are fixed pixels rather than fractions of r, so the head is sized for the
    // 16-pixel picture.
    head.moveTo(tip + QPointF(-2.5, -2.5));
    head.lineTo(tip + QPointF(1.0, 0.0));
    head.lineTo(tip + QPointF(-2.5, 2.5));
    p.drawPath(head);
}

void DrawExclamation(QPainter& p, const QRectF& r)
{
    const qreal cx = r.center().x();
    p.drawLine(QPointF(cx, r.top() + r.height() * 0.22), QPointF(cx, r.top() + r.height() * 0.58));
    p.drawPoint(QPointF(cx, r.top() + r.height() * 0.76));
}

void DrawStatusGlyph(QPainter& p, int AIndex, const QRectF& r)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    // at() throws for an index outside 0 to 4, so callers pass only clamped or fixed indices.
    p.setBrush(DiscColors.at(static_cast<std::size_t>(AIndex)));
    // The half-pixel inset keeps the antialiased rim inside the box.
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    QPen pen(Qt::white, r.width() / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (AIndex) {
        // Indices 0 and 1 both show a cross and differ only in the disc colour. Index 4 gets the
        // tick through default.
        case 0:
        case 1:
            DrawCross(p, r);
            break;
        case 2:
            DrawCircularArrow(p, r);
            break;
        case 3:
            DrawExclamation(p, r);
            break;
        default:
            DrawCheck(p, r);
            break;
    }
}

QPixmap Transparent(int W, int H)
{
    QPixmap pm(W, H);
    // A new pixmap's contents are undefined, so it is cleared; this keeps the corners around the
    // disc see-through.
    pm.fill(Qt::transparent);
    return pm;
}

}  // namespace

QPixmap StatusPicture(int AIndex)
{
    if (AIndex < 0 || AIndex > 4)
        AIndex = 0;
    QPixmap pm = Transparent(16, 16);
    QPainter p(&pm);
    DrawStatusGlyph(p, AIndex, QRectF(0, 0, 16, 16));
    return pm;
}

QPixmap StatusImageBitmap(int AIndex)
{
    // The control is transparent: the blue ground is keyed out again so only the disc shows.
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(QColor(0, 0, 255));
    {
        // The painter is scoped so it has finished with the image before the image is converted.
        QPainter p(&img);
        p.drawPixmap(0, 0, StatusPicture(AIndex));
    }
    QPixmap pm = QPixmap::fromImage(img);
    // Only pixels exactly equal to the ground's blue are keyed out.
    pm.setMask(pm.createMaskFromColor(QColor(0, 0, 255), Qt::MaskInColor));
    return pm;
}

QColor StatusColor(int AIndex)
{
    // The warning's text is a pale peach, light against the pale blue ground.
    static const QColor PalePeach(255, 221, 204);
    static const std::array<QColor, 5> Colors = {QColor(128, 128, 128), QColor(255, 0, 0), QColor(0, 0, 255), PalePeach,
                                                 QColor(0, 128, 0)};
    if (AIndex < 0 || AIndex > 4)
        AIndex = 0;
    return Colors.at(static_cast<std::size_t>(AIndex));
}

QPixmap IndicatorStrip()
{
    QPixmap pm = Transparent(32, 16);
    QPainter p(&pm);
    // The red cross fills the left 16 pixels and the green tick the right 16.
    DrawStatusGlyph(p, 1, QRectF(0, 0, 16, 16));
    DrawStatusGlyph(p, 4, QRectF(16, 0, 16, 16));
    return pm;
}

QIcon ButtonIcon(TButtonPicture APicture)
{
    QPixmap pm = Transparent(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (APicture) {
        case TButtonPicture::bpConnect: {
            // Two plug halves meeting.
            p.setPen(QPen(QColor(40, 40, 40), 1.5));
            p.setBrush(QColor(90, 160, 90));
            p.drawRoundedRect(QRectF(1.5, 5.5, 5, 5), 1, 1);
            p.setBrush(QColor(90, 120, 200));
            p.drawRoundedRect(QRectF(9.5, 5.5, 5, 5), 1, 1);
            p.drawLine(QPointF(6.5, 7), QPointF(9.5, 7));
            p.drawLine(QPointF(6.5, 9), QPointF(9.5, 9));
            break;
        }
        case TButtonPicture::bpSweep: {
            // A resonance curve with a sweep arrow.
            QPainterPath path;
            path.moveTo(1, 4);
            path.cubicTo(6, 4, 6, 14, 8, 14);
            path.cubicTo(10, 14, 10, 4, 15, 4);
            p.setPen(QPen(QColor(200, 30, 30), 1.6));
            p.drawPath(path);
            p.setPen(QPen(QColor(40, 40, 40), 1));
            p.drawLine(QPointF(1, 1.5), QPointF(14, 1.5));
            p.drawLine(QPointF(12, 0), QPointF(14, 1.5));
            break;
        }
        case TButtonPicture::bpCalibrate: {
            // A small meter with its needle.
            p.setPen(QPen(QColor(40, 40, 40), 1.2));
            p.setBrush(QColor(250, 240, 200));
            // The chord covers 0 to 180 degrees, the upper half of a 14-pixel circle centred at
            // (8, 10), and the needle starts from that centre.
            p.drawChord(QRectF(1, 3, 14, 14), 0, 180 * 16);
            p.setPen(QPen(QColor(200, 30, 30), 1.5));
            p.drawLine(QPointF(8, 10), QPointF(12, 5));
            break;
        }
        case TButtonPicture::bpLoad: {
            // An opening folder.
            p.setPen(QPen(QColor(120, 90, 20), 1));
            p.setBrush(QColor(240, 200, 90));
            p.drawRect(QRectF(1.5, 4.5, 12, 9));
            p.drawRect(QRectF(1.5, 3.5, 5, 2));
            break;
        }
        case TButtonPicture::bpSave: {
            // A floppy disk.
            p.setPen(QPen(QColor(30, 40, 90), 1));
            p.setBrush(QColor(70, 100, 180));
            p.drawRect(QRectF(1.5, 1.5, 13, 13));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(4.5, 1.5, 7, 5));
            p.setBrush(QColor(220, 220, 220));
            p.drawRect(QRectF(3.5, 9.5, 9, 5));
            break;
        }
        case TButtonPicture::bpClear: {
            // A blank sheet with a red stroke.
            p.setPen(QPen(QColor(90, 90, 90), 1));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(3.5, 1.5, 10, 13));
            p.setPen(QPen(QColor(210, 30, 30), 1.8));
            p.drawLine(QPointF(1, 14), QPointF(15, 2));
            break;
        }
    }
    // Painting is ended before the pixmap is handed to the icon.
    p.end();
    return QIcon(pm);
}

QIcon ApplicationIcon()
{
    QIcon icon;
    // Each size is painted separately, so the icon has an exact pixmap at 16, 32 and 48. The pens
    // scale with s; at 32 the outline is 2 pixels wide.
    for (int size : {16, 32, 48}) {
        QPixmap pm = Transparent(size, size);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing, true);
        const qreal s = size;
        p.setPen(QPen(QColor(0, 128, 128), s / 16.0));
        p.setBrush(QColor(226, 234, 253));
        p.drawEllipse(QRectF(s * 0.05, s * 0.05, s * 0.9, s * 0.9));
        // A resistance circle and the real axis of a Smith chart, with a red trace.
        p.setPen(QPen(QColor(94, 174, 174), s / 24.0));
        p.drawLine(QPointF(s * 0.05, s * 0.5), QPointF(s * 0.95, s * 0.5));
        // This circle is centred on the axis and reaches 0.95s, touching the outer rim on the
        // right. At 32 it spans x from 16 to 30.4.
        p.drawEllipse(QRectF(s * 0.5, s * 0.275, s * 0.45, s * 0.45));
        QPainterPath trace;
        trace.moveTo(s * 0.2, s * 0.7);
        trace.cubicTo(s * 0.3, s * 0.15, s * 0.75, s * 0.2, s * 0.7, s * 0.55);
        p.setPen(QPen(QColor(255, 0, 0), s / 14.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(trace);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace orvalis
