#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <set>

#include "fitting/RlcFit.h"
#include "results/VnaResults.h"
#include "views/AngleTxt.h"
#include "views/SmithFrm.h"

namespace orvalis {
namespace {

constexpr double Pi = std::numbers::pi;
const QRgb Back = SmithBackColor.rgb();
const QRgb Red = SmithDataColor.rgb();
const QRgb Pale = SmithFitColor.rgb();
const QRgb Teal = SmithCircleColor.rgb();

TScanArray Sweep(std::initializer_list<std::pair<std::int32_t, TComplex>> APoints)
{
    TScanArray a;
    for (const auto& [f, z] : APoints)
        a.push_back({f, z, 0.0f});
    return a;
}

// Impedance whose reflection coefficient is AGamma.
TComplex ZOfGamma(TComplex AGamma)
{
    return CMul(50.0f, CDiv(CAdd(1.0f, AGamma), CSub(1.0f, AGamma)));
}

int CountColour(const QImage& AImage, QRgb AColour)
{
    int n = 0;
    for (int y = 0; y < AImage.height(); ++y)
        for (int x = 0; x < AImage.width(); ++x)
            n += AImage.pixel(x, y) == AColour;
    return n;
}

class SmithChartTest : public ::testing::Test {
protected:
    TVnaResults Res;
    bool Reflection = true;
    bool ShowFit = false;
    TSmithChartFrame Frame{Res, [this] { return Reflection; }, [this] { return ShowFit; }};
    QFont Font{"DejaVu Sans"};

    void SetUp() override
    {
        Font.setPointSize(8);
        Frame.setFont(Font);
        Frame.resize(429, 429);  // centre (214, 214), radius 200
    }

    QImage Render() { return Frame.RenderImage().convertToFormat(QImage::Format_RGB32); }
    TSmithGeometry Geometry() const { return SmithGeometry(Frame.width(), Frame.height()); }
};

TEST(SmithGeometry, CentreAndRadiusFromSize)
{
    const TSmithGeometry g = SmithGeometry(401, 301);
    EXPECT_EQ(g.C, QPoint(200, 150));
    EXPECT_EQ(g.R, 136);
    EXPECT_EQ(SmithGeometry(300, 500).R, 149 - 14);
}

TEST_F(SmithChartTest, BackgroundAndOuterCircle)
{
    const QImage img = Render();
    const TSmithGeometry g = Geometry();
    EXPECT_EQ(img.pixel(0, 0), Back);
    EXPECT_EQ(img.pixel(img.width() - 1, img.height() - 1), Back);
    // Teal around the circle, away from the labels and the axis.
    for (double a : {0.3, 1.0, 2.0, 2.6, 3.6, 4.2, 5.0, 5.9}) {
        const int x = g.C.x() + int(std::lround(g.R * std::cos(a)));
        const int y = g.C.y() - int(std::lround(g.R * std::sin(a)));
        bool teal = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                teal |= img.pixel(x + dx, y + dy) == Teal;
        EXPECT_TRUE(teal) << a;
    }
    // Nothing teal well inside or well outside the circle.
    EXPECT_NE(img.pixel(g.C.x() + g.R - 10, g.C.y() - 20), Teal);
    EXPECT_NE(img.pixel(g.C.x() + g.R + 6, g.C.y() - 60), Teal);
    // The grid lines, in their own colour: the horizontal diameter.
    EXPECT_EQ(img.pixel(g.C.x() - 30, g.C.y()), SmithGridColor.rgb());
}

// Every label is where the rules put it: draw each alone with the same routine and find
// exactly its pixels in the chart.
TEST_F(SmithChartTest, GridLabelsAndTheirPlaces)
{
    const QImage img = Render();
    const TSmithGeometry g = Geometry();
    const int cx = g.C.x(), cy = g.C.y(), r = g.R;
    struct Label {
        QString Text;
        int X, Y, Anchor;
        double Angle;
        bool Big = false;
    };
    std::vector<Label> labels;
    const double values[] = {0.2, 0.5, 1, 2, 5};
    const char* names[] = {"10Ω", "25Ω", "50Ω", "100Ω", "250Ω"};
    for (int i = 0; i < 5; ++i) {
        const double v = values[i];
        const int rr = int(std::nearbyint(r / (v + 1)));
        const double p = 2 * std::atan2(1.0, v);
        const int ox = int(std::nearbyint(std::cos(p) * (r + 3)));
        const int oy = int(std::nearbyint(std::sin(p) * (r + 3)));
        const QString t = QString::fromUtf8(names[i]);
        labels.push_back({t, cx + r - 2 * rr, cy, 6, 0.0});
        labels.push_back({"j" + t, cx + ox, cy - oy, 7, p - Pi / 2});
        labels.push_back({"-j" + t, cx + ox, cy + oy, 1, Pi / 2 - p});
    }
    labels.push_back({"0Ω", cx - r, cy, 6, 0.0});
    labels.push_back({"j0Ω", cx - r - 3, cy, 7, Pi / 2});
    labels.push_back({"∞", cx + r, cy, 3, 0.0, true});

    for (const Label& l : labels) {
        SCOPED_TRACE(l.Text.toStdString());
        QImage alone(img.size(), QImage::Format_RGB32);
        alone.fill(QColor(1, 2, 3));
        QPainter p(&alone);
        QFont f = Font;
        if (l.Big)
            f.setPointSize(10);
        p.setFont(f);
        p.setBrush(SmithBackColor);
        p.setPen(SmithLabelColor);
        AngleTextOut(p, l.X, l.Y, l.Anchor, float(l.Angle), l.Text);
        p.end();
        // Compare the opaque cell and the glyph pixels inside it; smoothed glyph edges that
        // overhang the cell blend with whatever lies below and are left out.
        int ink = 0, mismatched = 0;
        QRect box;
        for (int y = 0; y < alone.height(); ++y)
            for (int x = 0; x < alone.width(); ++x) {
                const QRgb c = alone.pixel(x, y);
                if (c == qRgb(1, 2, 3))
                    continue;
                box |= QRect(x, y, 1, 1);
                if (c == Back) {
                    mismatched += img.pixel(x, y) != c;
                } else if (qBlue(c) > 200 && qRed(c) < 180) {
                    ++ink;
                    const QRgb o = img.pixel(x, y);
                    const int diff = std::max(
                        {std::abs(qRed(o) - qRed(c)), std::abs(qGreen(o) - qGreen(c)), std::abs(qBlue(o) - qBlue(c))});
                    mismatched += diff > 8 && (alone.pixel(x - 1, y) == Back || alone.pixel(x + 1, y) == Back);
                }
            }
        EXPECT_GT(ink, 5);
        EXPECT_EQ(mismatched, 0);
        // The j labels near the short-circuit end for small values, near the open end for large.
        if (l.Text == "j10Ω" || l.Text == "-j10Ω") {
            EXPECT_LT(box.center().x(), cx - r / 2);
        }
        if (l.Text == "j250Ω" || l.Text == "-j250Ω") {
            EXPECT_GT(box.center().x(), cx + r / 2);
        }
        if (l.Text.startsWith("j") && l.Text != "j0Ω") {
            EXPECT_LT(box.bottom(), cy);
        }
        if (l.Text.startsWith("-j")) {
            EXPECT_GT(box.top(), cy);
        }
        // Outside the circle, but close to it.
        if (l.Text.contains("j") && l.Text != "j0Ω") {
            const double d = std::hypot(box.center().x() - cx, box.center().y() - cy);
            EXPECT_GT(d, r);
            EXPECT_LT(d, r + 25);
        }
    }
    // The real-axis labels sit just above the diameter, 3 px right of their circle's crossing.
    const int x50 = cx + r - 2 * (r / 2);
    for (int y = cy - 3; y < cy; ++y)
        EXPECT_EQ(img.pixel(x50 + 3, y), Back) << y;  // opaque cell over the grid line
}

// The fitted band shows only in reflection mode, with fit data and the box checked.
TEST_F(SmithChartTest, FittedBandOnlyWhenAllThreeHold)
{
    const TScanArray fit = Sweep({{1000000, ZOfGamma({-0.5f, 0.2f})}, {2000000, ZOfGamma({0.4f, -0.3f})}});
    for (int mask = 0; mask < 8; ++mask) {
        const bool hasFit = mask & 1;
        Reflection = mask & 2;
        ShowFit = mask & 4;
        Res.Rlc->FittedZ = hasFit ? fit : TScanArray();
        SCOPED_TRACE(mask);
        const int pale = CountColour(Render(), Pale);
        if (hasFit && Reflection && ShowFit)
            EXPECT_GT(pale, 11 * 150);
        else
            EXPECT_EQ(pale, 0);
    }
}

TEST_F(SmithChartTest, MeasuredCurveWithStartDotOverTheBand)
{
    const TSmithGeometry g = Geometry();
    Res.CorrectedData = Sweep({{1000000, ZOfGamma({-0.5f, 0.0f})}, {2000000, ZOfGamma({0.5f, 0.0f})}});
    Res.Rlc->FittedZ = Res.CorrectedData;
    ShowFit = true;
    QImage img = Render();
    // The red line lies on the band; the band shows on both sides of it.
    const int xm = g.C.x() + 37;
    EXPECT_EQ(img.pixel(xm, g.C.y() + 4), Pale);
    EXPECT_EQ(img.pixel(xm, g.C.y() - 4), Pale);
    bool red = false;
    for (int dy = -1; dy <= 1; ++dy)
        red |= img.pixel(xm, g.C.y() + dy) == Red;
    EXPECT_TRUE(red);
    // The dot at the first point (gamma -0.5), 7 px across; none at the last.
    const QPoint first(g.C.x() - 100, g.C.y());
    EXPECT_EQ(img.pixel(first.x(), first.y() - 3), Red);
    EXPECT_EQ(img.pixel(first.x() - 3, first.y()), Red);
    EXPECT_EQ(img.pixel(first.x(), first.y() + 3), Red);
    EXPECT_NE(img.pixel(first.x(), first.y() + 5), Red);
    const QPoint last(g.C.x() + 100, g.C.y());
    EXPECT_NE(img.pixel(last.x(), last.y() - 3), Red);

    // Transmission mode: the grid alone.
    Reflection = false;
    EXPECT_EQ(CountColour(Render(), Red), 0);
}

// The start dot fills its box (x - 3, y - 3) .. (x + 4, y + 4), right and bottom exclusive:
// seven pixels across, centred on the point, none outside.
TEST_F(SmithChartTest, StartDotFillsItsSevenPixelBoxCentredOnThePoint)
{
    const TSmithGeometry g = Geometry();
    // The curve leaves the first point straight down, so left, right and above it only the
    // dot can be red.
    Res.CorrectedData = Sweep({{1000000, ZOfGamma({-0.5f, 0.25f})}, {2000000, ZOfGamma({-0.5f, -0.5f})}});
    const QImage img = Render();
    const int x = g.C.x() - g.R / 2, y = g.C.y() - g.R / 4;
    int left = 0, right = 0, top = 0;
    while (img.pixel(x - left - 1, y) == Red)
        ++left;
    while (img.pixel(x + right + 1, y) == Red)
        ++right;
    while (img.pixel(x, y - top - 1) == Red)
        ++top;
    EXPECT_EQ(left, 3);
    EXPECT_EQ(right, 3);
    EXPECT_EQ(top, 3);
    EXPECT_EQ(img.pixel(x - 3, y - 3), Back);  // a circle, not a square
}

TEST_F(SmithChartTest, PointWithoutGammaInterruptsTheCurve)
{
    Res.CorrectedData = Sweep(
        {{1000000, {10.0f, 5.0f}}, {2000000, {-50.0f, 0.0f}}, {3000000, {100.0f, -20.0f}}, {4000000, {80.0f, -40.0f}}});
    const QImage img = Render();
    EXPECT_GT(CountColour(img, Red), 20);
    EXPECT_NO_THROW((void)Frame.CursorReadoutText(200, 200));
}

TEST_F(SmithChartTest, ReadoutsAwayFromTheCurve)
{
    const TSmithGeometry g = Geometry();
    const int cx = g.C.x(), cy = g.C.y(), r = g.R;
    const struct {
        int X, Y;
        const char* Text;
    } cases[] = {
        {cx, cy, "  Z=(50.00 + j*0.00)Ω  Zp=(50.00 ‖ j*∞)Ω "},
        {cx + r, cy, "  Z=(∞ + j*∞)Ω  Zp=(∞ ‖ j*∞)Ω"},
        {cx - r, cy, "  Z=(0.00 + j*0.00)Ω  Zp=(0.00 ‖ j*0.00)Ω"},
        // gamma = -0.5j: 30 - j40 ohm, parallel 83.33 ohm and -62.50 ohm.
        {cx, cy + r / 2, "  Z=(30.00 - j*40.00)Ω  Zp=(83.33 ‖ j*(-62.50))Ω "},
        // gamma = +0.5j: 30 + j40 ohm.
        {cx, cy - r / 2, "  Z=(30.00 + j*40.00)Ω  Zp=(83.33 ‖ j*62.50)Ω "},
        // gamma = 0.9: 950 ohm, thousands grouped.
        {cx + 180, cy, "  Z=(950.00 + j*0.00)Ω  Zp=(950.00 ‖ j*∞)Ω "},
        // gamma = 0.875: 750 ohm.
        {cx + 175, cy, "  Z=(750.00 + j*0.00)Ω  Zp=(750.00 ‖ j*∞)Ω "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Frame.CursorReadoutText(c.X, c.Y).toStdString(), c.Text);
    }
}

TEST_F(SmithChartTest, ReadoutNearTheCurveInterpolates)
{
    const TSmithGeometry g = Geometry();
    // gamma 0 at 1 MHz to gamma 0.5 at 2 MHz along the axis; the middle is gamma 0.25.
    Res.CorrectedData = Sweep({{1000000, {50.0f, 0.0f}}, {2000000, {150.0f, 0.0f}}});
    const int xm = g.C.x() + 50;
    EXPECT_FLOAT_EQ(Frame.FindNearestPoint(xm, g.C.y()), 0.5f);
    EXPECT_EQ(Frame.CursorReadoutText(xm, g.C.y()).toStdString(),
              " F=1,500.000kHz  Z=(100.00 + j*0.00)Ω  Zp=(100.00 ‖ j*∞)Ω ");
    // 4 px off the line still counts, 6 px does not.
    EXPECT_TRUE(Frame.CursorReadoutText(xm, g.C.y() - 4).startsWith(" F=1,500.000kHz"));
    EXPECT_EQ(Frame.FindNearestPoint(xm, g.C.y() - 6), -1.0f);
    EXPECT_TRUE(Frame.CursorReadoutText(xm, g.C.y() - 6).startsWith("  Z="));
    // Beyond the last point: the last point itself.
    EXPECT_FLOAT_EQ(Frame.FindNearestPoint(g.C.x() + 103, g.C.y()), 1.0f);
    EXPECT_TRUE(Frame.CursorReadoutText(g.C.x() + 103, g.C.y()).startsWith(" F=2,000.000kHz  Z=(150.00 + j*0.00)Ω"));
    // Before the first point: the first point.
    EXPECT_FLOAT_EQ(Frame.FindNearestPoint(g.C.x() - 3, g.C.y()), 0.0f);
    // In transmission mode the curve is not read.
    Reflection = false;
    EXPECT_EQ(Frame.FindNearestPoint(xm, g.C.y()), -1.0f);
    EXPECT_TRUE(Frame.CursorReadoutText(xm, g.C.y()).startsWith("  Z=(83.33 + j*0.00)Ω"));
}

TEST_F(SmithChartTest, ReadoutOnCurveEdgeCases)
{
    const TSmithGeometry g = Geometry();
    // A zero impedance on the curve: a parallel read-out of zeros instead of a division by 0.
    Res.CorrectedData = Sweep({{1000000, {50.0f, 0.0f}}, {1500000, {0.0f, 0.0f}}, {2000000, {50.0f, 0.0f}}});
    EXPECT_FLOAT_EQ(Frame.FindNearestPoint(g.C.x() - g.R, g.C.y()), 1.0f);
    EXPECT_EQ(Frame.CursorReadoutText(g.C.x() - g.R, g.C.y()).toStdString(),
              " F=1,500.000kHz  Z=(0.00 + j*0.00)Ω  Zp=(0.00 ‖ j*0.00)Ω");

    // So small that its admittance leaves the Single range: still a finite parallel read-out.
    Res.CorrectedData = Sweep({{1000000, {1e-39f, 0.0f}}});
    EXPECT_EQ(Frame.CursorReadoutText(g.C.x() - g.R, g.C.y()).toStdString(),
              " F=1,000.000kHz  Z=(0.00 + j*0.00)Ω  Zp=(0.00 ‖ j*∞)Ω ");

    // A repeated point (a segment of zero length) is passed over, not divided by.
    Res.CorrectedData = Sweep({{1000000, {0.0f, 0.0f}}, {1500000, {0.0f, 0.0f}}, {2000000, {50.0f, 0.0f}}});
    EXPECT_FLOAT_EQ(Frame.FindNearestPoint(g.C.x() - g.R / 2, g.C.y()), 1.5f);
    EXPECT_TRUE(Frame.CursorReadoutText(g.C.x() - g.R / 2, g.C.y()).startsWith(" F=1,750.000kHz  Z=(25.00 + j*0.00)Ω"));

    // Thousands are grouped.
    Res.CorrectedData = Sweep({{61000000, {2500.0f, 0.0f}}});
    const int x2500 = g.C.x() + int(std::nearbyint(g.R * 2450.0 / 2550.0));
    EXPECT_EQ(Frame.CursorReadoutText(x2500, g.C.y()).toStdString(),
              " F=61,000.000kHz  Z=(2,500.00 + j*0.00)Ω  Zp=(2,500.00 ‖ j*∞)Ω ");

    // A point with negative reactance on the curve.
    Res.CorrectedData = Sweep({{3000000, {30.0f, -40.0f}}});
    const QString neg = Frame.CursorReadoutText(g.C.x(), g.C.y() + g.R / 2);
    EXPECT_EQ(neg.toStdString(), " F=3,000.000kHz  Z=(30.00 - j*40.00)Ω  Zp=(83.33 ‖ j*(-62.50))Ω ");
}

class MouseProbe {
public:
    explicit MouseProbe(TSmithChartFrame& AFrame) : FFrame(AFrame)
    {
        AFrame.SetOnShowStatus([this] { ++StatusCalls; });
        AFrame.SetOnReadout([this](const QString& AText) { Readouts.push_back(AText); });
    }
    void MoveTo(int AX, int AY)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(AX, AY), FFrame.mapToGlobal(QPointF(AX, AY)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&FFrame, &e);
    }
    void Leave()
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(&FFrame, &e);
    }
    int StatusCalls = 0;
    std::vector<QString> Readouts;

private:
    TSmithChartFrame& FFrame;
};

TEST_F(SmithChartTest, MouseCursorAndStatusLine)
{
    MouseProbe probe(Frame);
    const TSmithGeometry g = Geometry();
    EXPECT_EQ(Frame.cursor().shape(), Qt::CrossCursor);
    EXPECT_FALSE(Frame.MouseInCircle());

    probe.MoveTo(2, 2);  // outside before ever being inside: the cross-hair stays
    EXPECT_EQ(Frame.cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(probe.StatusCalls, 1);
    EXPECT_TRUE(probe.Readouts.empty());

    probe.MoveTo(g.C.x(), g.C.y());
    EXPECT_TRUE(Frame.MouseInCircle());
    EXPECT_EQ(Frame.cursor().shape(), Qt::CrossCursor);
    ASSERT_EQ(probe.Readouts.size(), 1u);
    EXPECT_EQ(probe.Readouts[0].toStdString(), "  Z=(50.00 + j*0.00)Ω  Zp=(50.00 ‖ j*∞)Ω ");

    probe.MoveTo(g.C.x() + g.R, g.C.y());  // on the circle is inside
    ASSERT_EQ(probe.Readouts.size(), 2u);
    EXPECT_TRUE(probe.Readouts[1].startsWith("  Z=(∞"));

    probe.MoveTo(g.C.x() + g.R + 1, g.C.y());
    EXPECT_FALSE(Frame.MouseInCircle());
    EXPECT_EQ(Frame.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(probe.StatusCalls, 2);

    probe.Leave();
    EXPECT_EQ(probe.StatusCalls, 3);
    EXPECT_EQ(probe.Readouts.size(), 2u);
}

// Where a point lies, by the checked arithmetic of the core step by step: the reference for
// the mapping a repaint does in bulk.
std::optional<QPoint> ReferencePixel(TComplex AZ, const TSmithGeometry& AG)
{
    TComplex g;
    try {
        g = CDiv(CSub(AZ, 50.0f), CAdd(AZ, 50.0f));
    } catch (const EMathError&) {
        return std::nullopt;
    }
    double x = AG.R * double(g.Re), y = AG.R * double(g.Im);
    const double d = std::hypot(x, y);
    if (d > 1e5) {
        x *= 1e5 / d;
        y *= 1e5 / d;
    }
    return QPoint(AG.C.x() + Rnd(x), AG.C.y() - Rnd(y));
}

TEST(SmithPixels, SameAsTheCheckedArithmeticForEveryKindOfPoint)
{
    const float big = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    TScanArray curve;
    const auto add = [&](float ARe, float AIm) { curve.push_back({1000000, TComplex(ARe, AIm), 0.0f}); };
    // Both branches of the division and the tie between them, halves of a pixel, no gamma
    // (-50 ohm), points that land far off the chart, values whose steps overflow or vanish.
    for (const auto& [re, im] : std::vector<std::pair<float, float>>{
             {50, 0},          {0, 0},          {-50, 0},     {-50, 1e-30f},      {-50, -3},
             {-49.999996f, 0}, {25, 25},        {-75, 25},    {1e4f, -1e4f},      {3, 3e6f},
             {1e-40f, 0},      {tiny, -tiny},   {big, 0},     {-big, big},        {0, big},
             {big, big},       {1e38f, -1e38f}, {-50, 7e-4f}, {-50.0001f, 2e-3f}, {-51, 0},
             {-1e-3f, 1e-3f},  {1e30f, 1e-30f}})
        add(re, im);
    // A long stretch of ordinary values, in pairs and with an odd one at the end.
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    for (int i = 0; i < 20001; ++i) {
        const float scale = std::pow(10.0f, 6.0f * next() - 2.0f);
        add((next() * 2.2f - 0.2f) * scale, (next() * 2.0f - 1.0f) * scale);
    }
    for (const TSmithGeometry& g : {SmithGeometry(429, 429), SmithGeometry(1917, 1011)}) {
        const std::vector<std::optional<QPoint>> pixels = SmithPixels(curve, g);
        ASSERT_EQ(pixels.size(), curve.size());
        int bad = 0;
        for (std::size_t i = 0; i < curve.size(); ++i) {
            const std::optional<QPoint> expect = ReferencePixel(curve[i].Value, g);
            if (pixels[i] != expect && ++bad <= 5)
                ADD_FAILURE() << "point " << i << ": " << curve[i].Value.Re << " + j" << curve[i].Value.Im;
            EXPECT_EQ(SmithPixel(curve[i].Value, g), expect) << i;
        }
        EXPECT_EQ(bad, 0);
    }
}

// The chart painted in one go, grid included: what a kept grid must reproduce.
QImage FullPaint(QSize ASize, QImage::Format AFormat, const TSmithContent& AContent, const QFont& AFont)
{
    QImage img(ASize, AFormat);
    QPainter p(&img);
    PaintSmithChart(p, ASize, AContent, AFont);
    return img;
}

// A curve that winds round the chart many times, with its fitted band beside it.
TScanArray Spiral(float AExtraR)
{
    TScanArray a;
    for (int i = 0; i < 3000; ++i) {
        const double w = 2 * Pi * (100000.0 + 20000.0 * i);
        a.push_back({100000 + 20000 * i, TComplex(8.0f + AExtraR, float(w * 2e-6 - 1 / (w * 1e-10))), 0.0f});
    }
    return a;
}

TEST(SmithGridCache, SamePixelsAsAFullPaintAndPaintedAgainOnlyWhenNeeded)
{
    const TScanArray data = Spiral(0.0f), fit = Spiral(4.0f);
    const TSmithContent content{&data, &fit, true, true};
    QFont small("DejaVu Sans"), large("DejaVu Sans");
    small.setPointSize(8);
    large.setPointSize(11);
    TSmithGridCache cache;
    struct TStep {
        QSize Size;
        const QFont* Font;
        QImage::Format Format;
        int Renders;  // the grid is painted afresh only for a new size, font or format
    };
    const TStep steps[] = {
        {{429, 429}, &small, QImage::Format_RGB32, 1},  {{429, 429}, &small, QImage::Format_RGB32, 1},
        {{640, 380}, &small, QImage::Format_RGB32, 2},  {{640, 380}, &large, QImage::Format_RGB32, 3},
        {{640, 380}, &large, QImage::Format_RGB888, 4}, {{640, 380}, &large, QImage::Format_RGB888, 4},
        {{20, 20}, &large, QImage::Format_RGB888, 5},   {{429, 429}, &small, QImage::Format_RGB32, 6},
    };
    for (const TStep& st : steps) {
        SCOPED_TRACE(testing::Message() << st.Size.width() << " x " << st.Size.height() << ", " << st.Font->pointSize()
                                        << " pt, format " << int(st.Format));
        QImage kept(st.Size, st.Format);
        QPainter p(&kept);
        PaintSmithChart(p, st.Size, content, *st.Font, cache);
        p.end();
        EXPECT_EQ(kept, FullPaint(st.Size, st.Format, content, *st.Font));
        EXPECT_EQ(cache.Renders(), st.Renders);
    }
    // A scaled painter cannot copy pixels: it gets the grid painted directly, as before.
    QImage scaled(200, 200, QImage::Format_RGB32), direct(200, 200, QImage::Format_RGB32);
    {
        QPainter p(&scaled);
        p.scale(0.5, 0.5);
        PaintSmithChart(p, QSize(400, 400), content, small, cache);
        QPainter q(&direct);
        q.scale(0.5, 0.5);
        PaintSmithChart(q, QSize(400, 400), content, small);
    }
    EXPECT_EQ(scaled, direct);
    EXPECT_EQ(cache.Renders(), 6);
}

// The window's own repaints and "Save Chart Image" keep the grid, with the same pixels.
TEST_F(SmithChartTest, WindowKeepsItsGridWithTheSamePixels)
{
    Res.CorrectedData = Spiral(0.0f);
    Res.Rlc->FittedZ = Spiral(4.0f);
    ShowFit = true;
    const auto expectSame = [&] {
        const TSmithContent content{&Res.CorrectedData, &Res.GetFitData(), true, true};
        EXPECT_EQ(Frame.RenderImage(), FullPaint(Frame.size(), QImage::Format_RGB888, content, Frame.font()));
        const QImage shown = Frame.grab().toImage();
        EXPECT_EQ(shown, FullPaint(shown.size(), shown.format(), content, Frame.font()));
    };
    expectSame();
    // Repaints on the screen while nothing changes paint no grid afresh.
    const int renders = Frame.GridCache().Renders();
    EXPECT_GE(renders, 1);
    for (int i = 0; i < 3; ++i)
        Frame.grab();
    EXPECT_EQ(Frame.GridCache().Renders(), renders);
    Frame.resize(500, 360);
    expectSame();
    QFont larger = Frame.font();
    larger.setPointSize(12);
    Frame.setFont(larger);
    expectSame();
    EXPECT_GT(Frame.GridCache().Renders(), renders);
}

TEST_F(SmithChartTest, TinyFrameDrawsBackgroundOnly)
{
    Frame.resize(20, 20);
    Res.CorrectedData = Sweep({{1000000, {10.0f, 5.0f}}});
    const QImage img = Render();
    EXPECT_EQ(CountColour(img, Back), 400);
    EXPECT_EQ(Frame.CursorReadoutText(5, 5), QString());
}

}  // namespace
}  // namespace orvalis
