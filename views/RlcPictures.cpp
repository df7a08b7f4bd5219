#include "views/RlcPictures.h"

#include <QPainter>
#include <QPoint>
#include <vector>

namespace orvalis {

namespace {

constexpr int Mid = RlcLeadRow;

QImage BlankPicture()
{
    QImage img(RlcPictureWidth, RlcPictureHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void Wire(QPainter& APainter, int AX1, int AX2)
{
    APainter.drawLine(AX1, Mid, AX2, Mid);
}

// A zigzag from AX1 to AX1 + 28 on the lead row: four teeth up and down.
void Zigzag(QPainter& APainter, int AX1)
{
    const std::vector<QPoint> pts = {{AX1, Mid},    {AX1 + 2, 2},   {AX1 + 6, 10}, {AX1 + 10, 2},  {AX1 + 14, 10},
                                     {AX1 + 18, 2}, {AX1 + 22, 10}, {AX1 + 26, 2}, {AX1 + 28, Mid}};
    APainter.drawPolyline(pts.data(), int(pts.size()));
}

// ALoops half-round loops above the lead row, each ALoopW pixels wide, starting at AX1.
void Coil(QPainter& APainter, int AX1, int ALoops, int ALoopW)
{
    for (int k = 0; k < ALoops; ++k)
        APainter.drawArc(QRect(AX1 + k * ALoopW, 1, ALoopW, 2 * (Mid - 1)), 0, 180 * 16);
}

}  // namespace

TRlcPictures MakeRlcPictures()
{
    TRlcPictures pics;
    for (QImage& img : pics)
        img = BlankPicture();
    const QPen pen(Qt::black, 1);

    {  // capacitor: two plates across the wire
        QPainter p(&pics[rpCapacitor]);
        p.setPen(pen);
        Wire(p, 0, 41);
        Wire(p, 45, RlcPictureWidth - 1);
        p.drawLine(41, 1, 41, 11);
        p.drawLine(45, 1, 45, 11);
    }
    {  // resistor: a zigzag in the middle
        QPainter p(&pics[rpResistor]);
        p.setPen(pen);
        Wire(p, 0, 29);
        Zigzag(p, 29);
        Wire(p, 57, RlcPictureWidth - 1);
    }
    {  // inductor followed by a resistor, in series
        QPainter p(&pics[rpInductorResistor]);
        p.setPen(pen);
        Wire(p, 0, 10);
        Coil(p, 10, 4, 7);
        Wire(p, 38, 48);
        Zigzag(p, 48);
        Wire(p, 76, RlcPictureWidth - 1);
    }
    {  // inductor: a coil of loops
        QPainter p(&pics[rpInductor]);
        p.setPen(pen);
        Wire(p, 0, 25);
        Coil(p, 25, 4, 9);
        Wire(p, 61, RlcPictureWidth - 1);
    }
    return pics;
}

}  // namespace orvalis
