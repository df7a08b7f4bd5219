#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <numbers>

#include "views/AngleTxt.h"

namespace orvalis {
namespace {

constexpr QRgb White = 0xffffffff;
const QColor CellColor(255, 255, 0);

// The box of every pixel of colour AColor (an empty rect when none).
QRect BoxOf(const QImage& AImage, QRgb AColor)
{
    QRect box;
    for (int y = 0; y < AImage.height(); ++y)
        for (int x = 0; x < AImage.width(); ++x)
            if (AImage.pixel(x, y) == AColor)
                box |= QRect(x, y, 1, 1);
    return box;
}

class AngleTextOutTest : public ::testing::Test {
protected:
    QFont Font{"DejaVu Sans"};
    QImage Image{240, 240, QImage::Format_RGB32};
    int W = 0, A = 0, D = 0, L = 0;
    const QString Text = "j250Ω";

    void SetUp() override
    {
        Font.setPixelSize(20);
        Image.fill(White);
        QPainter p(&Image);
        p.setFont(Font);
        const TTextMetrics m = CanvasTextMetrics(p);
        A = m.Ascent;
        D = m.Descent;
        L = m.InternalLeading;
        W = QFontMetrics(QFont(Font, &Image)).horizontalAdvance(Text);
    }

    // Draws with an opaque cell so the cell's pixels show where the text went.
    QRect DrawCell(int AX, int AY, int AAnchor, float AAngle)
    {
        Image.fill(White);
        QPainter p(&Image);
        p.setFont(Font);
        p.setPen(QColor(0, 0, 255));
        p.setBrush(CellColor);
        AngleTextOut(p, AX, AY, AAnchor, AAngle, Text);
        p.end();
        // The glyphs may overhang the cell (the j's tail); the cell's own colour shows its box.
        return BoxOf(Image, CellColor.rgb());
    }
};

TEST_F(AngleTextOutTest, MetricsDeriveInternalLeadingFromPixelSize)
{
    EXPECT_GT(A, 0);
    EXPECT_GT(D, 0);
    EXPECT_EQ(L, A + D - 20);
    EXPECT_GE(L, 0);
}

// Horizontal text: each of the nine anchors puts the cell where the anchor code says.
TEST_F(AngleTextOutTest, NineAnchorsHorizontal)
{
    const int x = 120, y = 120;
    const int left[3] = {x + 3, x - W / 2, x - W - 3};
    const int top[3] = {y, y - (L + A / 2), y - (A + D)};
    for (int anchor = 0; anchor < 9; ++anchor) {
        SCOPED_TRACE(anchor);
        const QRect cell = DrawCell(x, y, anchor, 0.0f);
        EXPECT_EQ(cell, QRect(left[anchor % 3], top[anchor / 3], W, A + D));
    }
}

TEST_F(AngleTextOutTest, GapsOfThreePixels)
{
    // Codes 0, 3, 6: three blank pixels after the point; codes 2, 5, 8: three before it.
    for (int anchor : {0, 3, 6})
        EXPECT_EQ(DrawCell(100, 120, anchor, 0.0f).left(), 100 + 3) << anchor;
    for (int anchor : {2, 5, 8})
        EXPECT_EQ(DrawCell(200, 120, anchor, 0.0f).right(), 200 - 4) << anchor;
}

TEST_F(AngleTextOutTest, CentreAnchorSitsBelowTopByLeadingAndHalfAscent)
{
    const QRect cell = DrawCell(120, 120, 4, 0.0f);
    EXPECT_EQ(120 - cell.top(), L + A / 2);
    EXPECT_LE(std::abs((cell.left() + cell.right() + 1) / 2 - 120), 1);
}

// Bottom-to-top text with code 7: to the left of the point, bottom of the cell on it,
// centred vertically.
TEST_F(AngleTextOutTest, VerticalBottomCentre)
{
    const QRect cell = DrawCell(120, 120, 7, float(std::numbers::pi / 2));
    EXPECT_NEAR(cell.right(), 119, 1);
    EXPECT_NEAR(cell.width(), A + D, 1);
    EXPECT_NEAR(cell.height(), W, 1);
    EXPECT_NEAR(cell.top() + cell.height() / 2, 120, 1);
    // The glyphs run bottom to top: the "j" (first letter) is near the bottom of the cell.
    QImage glyphs = Image.copy(cell);
    const QRect ink = BoxOf(glyphs, qRgb(0, 0, 255));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GT(ink.bottom(), glyphs.height() - 8);
}

// A tilted label: the centre of the cell is where the rotated offset says.
TEST_F(AngleTextOutTest, RotatedOffsetFollowsAngle)
{
    const float a = float(std::numbers::pi / 6);
    const QRect cell = DrawCell(120, 120, 4, a);
    // With code 4 the anchor is the middle of the cell's top-to-anchor line: the cell's
    // centre lies half a cell width along the text and (A + D)/2 - (L + A/2) across it.
    const double along = 0.0, across = (A + D) / 2.0 - (L + A / 2);
    const double cx = 120 + std::cos(a) * along + std::sin(a) * across;
    const double cy = 120 - std::sin(a) * along + std::cos(a) * across;
    EXPECT_NEAR((cell.left() + cell.right()) / 2.0, cx, 2.0);
    EXPECT_NEAR((cell.top() + cell.bottom()) / 2.0, cy, 2.0);
}

TEST_F(AngleTextOutTest, NoBrushLeavesBackgroundAndRestoresPainter)
{
    QPainter p(&Image);
    p.setFont(Font);
    p.setPen(QColor(0, 0, 255));
    p.setBrush(Qt::NoBrush);
    AngleTextOut(p, 120, 120, 4, float(std::numbers::pi / 3), Text);
    EXPECT_TRUE(p.transform().isIdentity());
    EXPECT_EQ(p.font(), Font);
    EXPECT_EQ(p.pen().color(), QColor(0, 0, 255));
    p.end();
    EXPECT_FALSE(BoxOf(Image, qRgb(0, 0, 255)).isEmpty());
    EXPECT_TRUE(BoxOf(Image, CellColor.rgb()).isEmpty());

    // Horizontal text again afterwards: wider than tall.
    Image.fill(White);
    QPainter q(&Image);
    q.setFont(Font);
    q.setPen(Qt::black);
    AngleTextOut(q, 10, 120, 3, float(std::numbers::pi / 2), Text);
    q.end();
    const QRect cell = DrawCell(10, 120, 3, 0.0f);
    EXPECT_GT(cell.width(), cell.height());
}

}  // namespace
}  // namespace orvalis
