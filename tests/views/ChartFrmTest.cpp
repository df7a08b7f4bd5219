#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "views/ChartFrm.h"

using namespace orvalis;

namespace {

// Layout used throughout: a 621 x 566 chart has the plot rectangle (60, 25) .. (561, 526),
// so both axes are 500 px long (less one) and the steps come out round.
constexpr int W = 621;
constexpr int H = 566;
constexpr int L = 60, T = 25, RR = 561, B = 526;

TPlotArray Linear(int ACount, float AF0, float AF1, float AV0, float AV1)
{
    TPlotArray a(ACount);
    for (int i = 0; i < ACount; ++i) {
        const double t = ACount > 1 ? double(i) / (ACount - 1) : 0.0;
        a[i].Arg = float(AF0 + (AF1 - AF0) * t);
        a[i].Value = float(AV0 + (AV1 - AV0) * t);
    }
    return a;
}

class ChartFixture : public ::testing::Test {
protected:
    std::array<TPlotArray, VnaParamCount> Curves{};
    TVnaParams Selected;
    int StatusCalls = 0;
    QString Readout;
    std::unique_ptr<TChartFrame> Chart;

    void SetUp() override
    {
        Chart = std::make_unique<TChartFrame>(
            Curves, [this](TVnaParam APm) { return Selected.Contains(APm); },
            [] { return std::pair<std::int32_t, std::int32_t>(1000000, 2000000); });
        Chart->SetOnShowStatus([this] { ++StatusCalls; });
        Chart->SetOnReadout([this](const QString& AText) { Readout = AText; });
        Chart->resize(W, H);
    }

    QImage Show(std::initializer_list<TVnaParam> AParams)
    {
        Selected = TVnaParams(AParams);
        Chart->ParamsToChart();
        return Chart->RenderImage();
    }

    QColor Px(const QImage& AImg, int AX, int AY) const { return AImg.pixelColor(AX, AY); }

    int CountColour(const QImage& AImg, const QRect& ABox, const QColor& AColour) const
    {
        int n = 0;
        for (int y = ABox.top(); y <= ABox.bottom(); ++y)
            for (int x = ABox.left(); x <= ABox.right(); ++x)
                if (AImg.pixelColor(x, y) == AColour)
                    ++n;
        return n;
    }

    // Whether the chart shows AText with its top-left corner at (AX, ATop) in AFont, drawn as
    // text on the chart background, pixel for pixel.
    bool ShowsText(const QImage& AImg, int AX, int ATop, const QString& AText, const QFont& AFont,
                   const QColor& AColour) const
    {
        QImage ref(AImg.size(), AImg.format());
        ref.fill(ChartBackColor);
        QPainter p(&ref);
        p.setFont(AFont);
        p.setPen(AColour);
        const QFontMetrics fm = p.fontMetrics();
        p.drawText(AX, ATop + fm.ascent(), AText);
        p.end();
        const QRect box(AX, ATop, fm.horizontalAdvance(AText), fm.height());
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (ref.pixel(x, y) != AImg.pixel(x, y))
                    return false;
        return true;
    }

    QFont TitleFont() const
    {
        QFont f = Chart->font();
        f.setPointSizeF(f.pointSizeF() + 1);
        return f;
    }

    void Wheel(int AX, int AY, bool AUp, Qt::KeyboardModifiers AMods = Qt::NoModifier)
    {
        Chart->MouseWheel(AMods, Chart->mapToGlobal(QPoint(AX, AY)), AUp);
    }

    void Mouse(QEvent::Type AType, int AX, int AY, Qt::MouseButtons AButtons)
    {
        const QPointF local(AX, AY);
        const Qt::MouseButton button = AType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(AType, local, Chart->mapToGlobal(local), button, AButtons, Qt::NoModifier);
        QApplication::sendEvent(Chart.get(), &e);
    }
};

TEST_F(ChartFixture, EmptyChartShowsFrameGridAndCalibrationRange)
{
    const QImage img = Show({});
    ASSERT_EQ(Chart->GetPlots().Count(), 0);
    // Frame: 1 px on the rectangle, right and bottom edges exclusive.
    for (auto [x, y] : {std::pair{L, T}, {RR - 1, T}, {L, B - 1}, {RR - 1, B - 1}, {L, 300}, {RR - 1, 300}, {300, T}})
        EXPECT_EQ(Px(img, x, y), ChartFrameColor) << x << "," << y;
    EXPECT_EQ(Px(img, L - 1, 300), ChartBackColor);
    EXPECT_EQ(Px(img, RR, 300), ChartBackColor);
    EXPECT_EQ(Px(img, 302, B), ChartBackColor);  // between small ticks

    // 1 .. 2 MHz over 500 px: labels every 100 kHz = 50 px, ticks every 25 px, small ticks 5 px.
    for (int k = 1; k <= 9; ++k) {
        EXPECT_EQ(Px(img, L + 50 * k, T + 10), ChartGridColor) << k;
        EXPECT_EQ(Px(img, L + 50 * k, B - 2), ChartGridColor) << k;
        EXPECT_EQ(Px(img, L + 50 * k + 1, T + 10), ChartBackColor) << k;
    }
    EXPECT_EQ(Px(img, L + 5, B + 2), ChartFrameColor);  // small tick, 3 px
    EXPECT_EQ(Px(img, L + 5, B + 3), ChartBackColor);
    EXPECT_EQ(Px(img, L + 25, B + 5), ChartFrameColor);  // large tick, 6 px
    EXPECT_EQ(Px(img, L + 25, B + 6), ChartBackColor);

    const QFontMetrics fm(Chart->font());
    for (auto [x, text] : {std::pair{L, "1.0"}, {L + 50, "1.1"}, {L + 250, "1.5"}, {L + 500, "2.0"}}) {
        const QString t = QString::fromLatin1(text);
        EXPECT_TRUE(ShowsText(img, x - fm.horizontalAdvance(t) / 2, B + 7, t, Chart->font(), ChartFrameColor)) << text;
    }
    const QString title = QStringLiteral("Frequency, MHz");
    const QFontMetrics tfm(TitleFont());
    EXPECT_TRUE(
        ShowsText(img, (L + RR) / 2 - tfm.horizontalAdvance(title) / 2, B + 21, title, TitleFont(), ChartFrameColor));

    // No value axis, and the mouse only restores the normal status.
    EXPECT_EQ(CountColour(img, QRect(0, 0, L, H), PlotColors[0]), 0);
    Mouse(QEvent::MouseMove, 300, 300, Qt::NoButton);
    EXPECT_EQ(StatusCalls, 1);
    EXPECT_TRUE(Readout.isEmpty());
}

TEST_F(ChartFixture, ValueAxisLabelsTicksAndTitle)
{
    // Held at 0 .. 100 ohm, so that 1 ohm = 5 px (the automatic range leaves a margin beyond
    // the ends the curve reaches).
    Chart->SetPlotSource([](TPlots& APlots) {
        TPlot& p = APlots.Add(vpImpedMag, Linear(101, 1e6f, 2e6f, 0, 100));
        p.VMin = 0.0f;
        p.VMax = 100.0f;
        p.FindUnitsPrefix();
    });
    const QImage img = Show({vpImpedMag});
    const QColor red = PlotColors[0];
    EXPECT_EQ(Px(img, L, 300), red);  // axis line on the left edge, over the frame
    // Large ticks (every 5 ohm, 6 px) and small ticks (every ohm, 3 px) face left.
    EXPECT_EQ(Px(img, L - 6, B - 1 - 25), red);
    EXPECT_EQ(Px(img, L - 7, B - 1 - 25), ChartBackColor);
    EXPECT_EQ(Px(img, L - 3, B - 1 - 5), red);
    EXPECT_EQ(Px(img, L - 4, B - 1 - 5), ChartBackColor);

    const QFontMetrics fm(Chart->font());
    for (int v : {0, 10, 50, 100}) {
        const QString t = QString::number(v) + QStringLiteral("Ω");
        const int y = B - 1 - 5 * v;
        EXPECT_TRUE(ShowsText(img, L - 8 - fm.horizontalAdvance(t), y - fm.height() / 2, t, Chart->font(), red)) << v;
    }
    const QString title = QStringLiteral("| Z |");
    EXPECT_TRUE(ShowsText(img, L - 8 - QFontMetrics(TitleFont()).horizontalAdvance(title), 4, title, TitleFont(), red));
    // The curve itself: from (L, B-2) (0 ohm is held one pixel above the frame) upward.
    EXPECT_EQ(Px(img, L + 250, B - 1 - 250), red);
    // The widget paints exactly the picture.
    EXPECT_EQ(Chart->grab().toImage().convertToFormat(QImage::Format_RGB32), img);
}

// Axis columns and facings for one to four plots.
TEST_F(ChartFixture, AxisPlacementForOneToFourPlots)
{
    Curves[vpImpedMag] = Linear(101, 1e6f, 2e6f, 0, 100);
    Curves[vpSwr] = Linear(101, 1e6f, 2e6f, 1, 3);
    Curves[vpRefMag] = Linear(101, 1e6f, 2e6f, 0, 0.5f);
    Curves[vpRetLoss] = Linear(101, 1e6f, 2e6f, -20, -2);
    const TVnaParam all[4] = {vpImpedMag, vpSwr, vpRefMag, vpRetLoss};
    struct Axis {
        int X;
        bool Right;
    };
    const std::vector<std::vector<Axis>> table = {
        {{L, false}},
        {{L, false}, {RR - 1, true}},
        {{L - 4, false}, {RR - 1, true}, {L, true}},
        {{L - 4, false}, {RR + 3, true}, {L, true}, {RR - 1, false}},
    };
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        Selected = TVnaParams();
        for (int i = 0; i < n; ++i)
            Selected.Include(all[i]);
        Chart->ParamsToChart();
        const QImage img = Chart->RenderImage();
        ASSERT_EQ(Chart->GetPlots().Count(), n);
        for (int p = 0; p < n; ++p) {
            SCOPED_TRACE(p + 1);
            const Axis a = table[n - 1][p];
            const QColor c = PlotColors[p];
            // The axis line runs the full height of the frame.
            EXPECT_GE(CountColour(img, QRect(a.X, T, 1, B - T), c), (B - T) * 9 / 10);
            // Ticks stand on the facing side only (small ticks reach 3 px either way).
            const int facing = CountColour(img, QRect(a.Right ? a.X + 2 : a.X - 2, T, 1, B - T), c);
            const int behind = CountColour(img, QRect(a.Right ? a.X - 2 : a.X + 2, T, 1, B - T), c);
            EXPECT_GT(facing, 20);
            EXPECT_LT(behind, 6);
            // The title starts 8 px after a right-facing axis or ends 8 px before a left-facing one.
            const QString title = QString::fromStdString(Chart->GetPlots()[p].Title);
            const int w = QFontMetrics(TitleFont()).horizontalAdvance(title);
            EXPECT_TRUE(ShowsText(img, a.Right ? a.X + 8 : a.X - 8 - w, 4, title, TitleFont(), c))
                << title.toStdString();
        }
    }
}

TEST_F(ChartFixture, OnlyTheFirstFourSelectedInCatalogueOrderArePlotted)
{
    for (TVnaParam pm : {vpRawMag, vpRawPhase, vpImpedMag, vpImpedArg, vpSwr, vpTransGain})
        Curves[pm] = Linear(11, 1e6f, 2e6f, 1, 2);
    Show({vpTransGain, vpSwr, vpImpedArg, vpImpedMag, vpRawPhase, vpRawMag});
    ASSERT_EQ(Chart->GetPlots().Count(), 4);
    const TVnaParam want[4] = {vpRawMag, vpRawPhase, vpImpedMag, vpImpedArg};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Chart->GetPlots()[i].Pm, want[i]);
}

TEST_F(ChartFixture, FitCurveIsAPaleBandUnderTheGrid)
{
    Curves[vpImpedMag] = Linear(101, 1e6f, 2e6f, 0, 100);
    Curves[vpFitMag] = Linear(101, 1e6f, 2e6f, 50, 50);  // shares the ohm axis: 50 ohm at y = B - 1 - 250
    const QImage img = Show({vpImpedMag, vpFitMag});
    const QColor pale = PaleColor(PlotColors[1]);
    EXPECT_EQ(pale, QColor(166, 166, 240));
    const int y = B - 1 - 250;
    const int x = L + 112;  // clear of grid lines and of the measured curve
    for (int dy = -3; dy <= 3; ++dy)
        EXPECT_EQ(Px(img, x, y + dy), pale) << dy;  // 7 px wide
    EXPECT_NE(Px(img, x, y - 4), pale);
    EXPECT_NE(Px(img, x, y + 4), pale);
    EXPECT_EQ(Px(img, L + 100, y), ChartGridColor);  // the grid line crosses over the band
    EXPECT_EQ(CountColour(img, QRect(L + 1, T + 1, RR - L - 2, B - T - 2), PlotColors[1]), 0);  // no thin blue curve
    EXPECT_GE(CountColour(img, QRect(RR - 1, T, 1, B - T), PlotColors[1]),
              (B - T) * 9 / 10);  // its axis is strong blue
}

// The third axis stands inside the plot: its labels hide no curve (a fit band at a label's
// value shows around the label's letters).
TEST_F(ChartFixture, LabelsOfAnAxisInsideThePlotLeaveTheCurvesVisible)
{
    Curves[vpImpedMag] = Linear(101, 1e6f, 2e6f, 0, 100);
    Curves[vpImpedArg] = Linear(101, 1e6f, 2e6f, -90, 90);
    Curves[vpFitMag] = Linear(101, 1e6f, 2e6f, 50, 50);
    Show({vpImpedMag, vpImpedArg, vpFitMag});
    ASSERT_EQ(Chart->GetPlots().Count(), 3);
    ASSERT_EQ(Chart->GetPlots()[2].Pm, vpFitMag);
    const TScale& s = *Chart->GetPlots()[2].Scale;
    ASSERT_GT(s.LabelStep, 0.0f);
    // The band at the label nearest the middle of the axis.
    const float v = std::round(50.0f / s.LabelStep) * s.LabelStep;
    Curves[vpFitMag] = Linear(101, 1e6f, 2e6f, v, v);
    const QImage img = Show({vpImpedMag, vpImpedArg, vpFitMag});
    const int y = int(std::lround(B - 1 - (v - Chart->GetPlots()[2].Scale->VMin) / Chart->GetPlots()[2].Scale->Scale));
    const QColor pale = PaleColor(PlotColors[2]);
    // Right of the inner axis (at L, facing right) where the label's box lies.
    EXPECT_GE(CountColour(img, QRect(L + 8, y - 3, 20, 7), pale), 20) << "label at " << v << ", y " << y;
}

TEST_F(ChartFixture, DegreeAxisUsesDegreeStepsWithoutDecimals)
{
    Curves[vpImpedArg] = Linear(101, 1e6f, 2e6f, -10, 10);  // the range is -180 .. 180 anyway
    const QImage img = Show({vpImpedArg});
    const TScale& s = *Chart->GetPlots()[0].Scale;
    EXPECT_FLOAT_EQ(s.LabelStep, 45);
    EXPECT_FLOAT_EQ(s.TickStep, 15);
    EXPECT_FLOAT_EQ(s.SmallTickStep, 5);
    const QFontMetrics fm(Chart->font());
    for (int v : {-180, -135, -90, 0, 45, 180}) {
        const QString t = QString::number(v) + QStringLiteral("°");
        const int y = B - 1 - int(std::nearbyint((v + 180) / 0.72));
        EXPECT_TRUE(
            ShowsText(img, L - 8 - fm.horizontalAdvance(t), y - fm.height() / 2, t, Chart->font(), PlotColors[0]))
            << v;
    }
    // The zero line: -180 < 0 < 180, from L + 1 to R.Right - 2 at the y of 0.
    const int y0 = B - 1 - 250;
    EXPECT_EQ(Px(img, L + 1, y0), ChartGridColor);
    EXPECT_EQ(Px(img, RR - 2, y0), ChartGridColor);
    EXPECT_EQ(Px(img, RR - 1, y0), ChartFrameColor);
}

TEST_F(ChartFixture, SparsePointsAreDottedDenseOnesNot)
{
    Curves[vpImpedArg] = Linear(11, 1e6f, 2e6f, 0, 0);  // 50 px apart, in the middle of -180 .. 180
    QImage img = Show({vpImpedArg});
    const int y = B - 1 - 250;
    const QColor red = PlotColors[0];
    for (int k = 1; k < 10; ++k) {
        const int x = L + 50 * k;
        EXPECT_EQ(Px(img, x, y - 2), red) << k;
        EXPECT_EQ(Px(img, x, y + 2), red) << k;
        EXPECT_NE(Px(img, x, y + 3), red) << k;
        EXPECT_NE(Px(img, x + 3, y + 1), red) << k;
    }
    EXPECT_NE(Px(img, L + 25, y - 2), red);  // between dots only the line

    Curves[vpImpedArg] = Linear(101, 1e6f, 2e6f, 0, 0);  // 5 px apart: no dots
    img = Show({vpImpedArg});
    EXPECT_EQ(Px(img, L + 50, y), red);
    EXPECT_NE(Px(img, L + 50, y - 2), red);

    // Zoomed in far enough, the same points are dotted again.
    for (int i = 0; i < 3; ++i)
        Wheel(L + 250, y, true, Qt::ControlModifier);
    img = Chart->RenderImage();
    EXPECT_GT(Chart->GetZoomX(), 1.4f);
    EXPECT_EQ(Px(img, L + 250, y - 2), red);
}

TEST_F(ChartFixture, OffScaleValuesRunAlongTheFrame)
{
    Curves[vpImpedMag] = Linear(101, 1e6f, 2e6f, 0, 100);
    Curves[vpImpedRe] = Linear(101, 1e6f, 2e6f, 80, 80);
    Show({vpImpedMag, vpImpedRe});
    // Zoom the value axes only, at the bottom: 80 ohm leaves the view upward.
    for (int i = 0; i < 4; ++i)
        Wheel(L + 250, B - 1, true, Qt::ShiftModifier);
    const QImage img = Chart->RenderImage();
    EXPECT_FLOAT_EQ(Chart->GetZoomX(), 1.0f);
    EXPECT_GT(Chart->GetZoomY(), 3.9f);
    EXPECT_EQ(Px(img, L + 302, T + 1), PlotColors[1]);
    EXPECT_EQ(Px(img, L + 302, T), ChartFrameColor);
    EXPECT_EQ(CountColour(img, QRect(0, 0, W, T), PlotColors[1]) - CountColour(img, QRect(0, 0, W, 20), PlotColors[1]),
              0);
}

TEST_F(ChartFixture, ReadoutOfAPointPicksTheNearestAndTheHigherOnATie)
{
    Curves[vpImpedMag] = {{1e6f, 10}, {1.5e6f, 1234.567f}, {2e6f, 20}};
    Curves[vpImpedRe] = {{1e6f, 1}, {1.5e6f, -12.3f}, {2e6f, 2}};
    Show({vpImpedMag, vpImpedRe});
    // 2000 Hz per pixel: x = L + 125 is 1.25 MHz, exactly between the first two points.
    EXPECT_EQ(Chart->CursorReadoutText(L + 125, 300),
              QStringLiteral(" F=1,500.000kHz  |Z|=1,234.57Ω  Re(Z)=-12.30Ω  "));
    EXPECT_EQ(Chart->LastPointIndex(), 1);
    EXPECT_EQ(Chart->CursorReadoutText(L + 124, 300), QStringLiteral(" F=1,000.000kHz  |Z|=10.00Ω  Re(Z)=1.00Ω  "));
    EXPECT_EQ(Chart->LastPointIndex(), 0);
    EXPECT_EQ(Chart->CursorReadoutText(RR - 1, B - 1), QStringLiteral(" F=2,000.000kHz  |Z|=20.00Ω  Re(Z)=2.00Ω  "));

    // Through the mouse: inside the rectangle the text goes to the status line, outside it the
    // normal status comes back.
    Mouse(QEvent::MouseMove, L + 125, 300, Qt::NoButton);
    EXPECT_TRUE(Readout.startsWith(QStringLiteral(" F=1,500.000kHz")));
    Mouse(QEvent::MouseMove, RR, 300, Qt::NoButton);
    EXPECT_EQ(StatusCalls, 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Chart.get(), &leave);
    EXPECT_EQ(StatusCalls, 2);
}

TEST_F(ChartFixture, ReadoutOfADelayIsInNanosecondsWithTheTitleKept)
{
    Curves[vpTransGain] = {{1e6f, -3}, {2e6f, -4}};
    Curves[vpTransDelay] = {{1e6f, 2.5e-9f}, {2e6f, 1.234e-6f}};
    Show({vpTransGain, vpTransDelay});
    EXPECT_EQ(Chart->CursorReadoutText(L, T), QStringLiteral(" F=1,000.000kHz  |G|=-3.00dB  τ(G)=2.50ns  "));
    EXPECT_EQ(Chart->CursorReadoutText(RR - 1, T), QStringLiteral(" F=2,000.000kHz  |G|=-4.00dB  τ(G)=1,234.00ns  "));
}

TEST_F(ChartFixture, WheelZoomLimitsAndModifiers)
{
    Curves[vpImpedMag] = Linear(101, 1e6f, 2e6f, 0, 100);
    Show({vpImpedMag});
    const int cx = L + 250, cy = T + 250;

    Wheel(cx, cy, true, Qt::ShiftModifier);
    EXPECT_FLOAT_EQ(Chart->GetZoomX(), 1.0f);
    EXPECT_FLOAT_EQ(Chart->GetZoomY(), 1.412f);
    Chart->ResetZoom();
    Wheel(cx, cy, true, Qt::ControlModifier);
    EXPECT_FLOAT_EQ(Chart->GetZoomX(), 1.412f);
    EXPECT_FLOAT_EQ(Chart->GetZoomY(), 1.0f);
    Chart->ResetZoom();

    // The frequency under the cursor stays under it.
    const double before =
        Chart->ViewMin(Chart->GetSx()) + (Chart->ViewMax(Chart->GetSx()) - Chart->ViewMin(Chart->GetSx())) * 0.3;
    Wheel(L + 150, cy, true);
    const double after =
        Chart->ViewMin(Chart->GetSx()) + (Chart->ViewMax(Chart->GetSx()) - Chart->ViewMin(Chart->GetSx())) * 0.3;
    EXPECT_NEAR(after, before, 1.0);
    EXPECT_GT(Chart->GetOffsetX(), 0.0f);

    for (int i = 0; i < 30; ++i)
        Wheel(cx, cy, true);
    EXPECT_FLOAT_EQ(Chart->GetZoomX(), 200.0f);
    EXPECT_FLOAT_EQ(Chart->GetZoomY(), 200.0f);
    EXPECT_LE(Chart->GetOffsetX(), 1.0f - 1.0f / 200.0f);
    Chart->RenderImage();  // steps at the deepest zoom
    for (int i = 0; i < 30; ++i)
        Wheel(cx, cy, false);
    EXPECT_FLOAT_EQ(Chart->GetZoomX(), 1.0f);
    EXPECT_FLOAT_EQ(Chart->GetZoomY(), 1.0f);
    EXPECT_FLOAT_EQ(Chart->GetOffsetX(), 0.0f);
    EXPECT_FLOAT_EQ(Chart->GetOffsetY(), 0.0f);

    // Outside the plot rectangle, or on an empty chart, the wheel does nothing.
    Wheel(L - 1, cy, true);
    Wheel(cx, B, true);
    EXPECT_FLOAT_EQ(Chart->GetZoomX(), 1.0f);
    Show({});
    Wheel(cx, cy, true);
    EXPECT_FLOAT_EQ(Chart->GetZoomX(), 1.0f);
}

TEST_F(ChartFixture, ZoomSurvivesARebuildAndResetZoomRestoresTheWholeRange)
{
    Curves[vpImpedMag] = Linear(101, 1e6f, 2e6f, 0, 100);
    Show({vpImpedMag});
    Wheel(L + 100, T + 100, true);
    const float zx = Chart->GetZoomX(), ox = Chart->GetOffsetX();
    Chart->ParamsToChart();
    EXPECT_EQ(Chart->GetZoomX(), zx);
    EXPECT_EQ(Chart->GetOffsetX(), ox);
    Chart->ResetZoom();
    EXPECT_EQ(Chart->GetZoomX(), 1.0f);
    EXPECT_EQ(Chart->GetOffsetX(), 0.0f);
}

TEST_F(ChartFixture, DragPansOnlyWhenZoomed)
{
    Curves[vpImpedMag] = Linear(101, 1e6f, 2e6f, 0, 100);
    Show({vpImpedMag});
    const int cx = L + 250, cy = T + 250;

    Mouse(QEvent::MouseButtonPress, cx, cy, Qt::LeftButton);
    Mouse(QEvent::MouseMove, cx + 40, cy + 40, Qt::LeftButton);
    EXPECT_FALSE(Chart->IsPanning());
    EXPECT_EQ(Chart->GetOffsetX(), 0.0f);
    Mouse(QEvent::MouseButtonRelease, cx + 40, cy + 40, Qt::NoButton);

    Wheel(cx, cy, true);
    Wheel(cx, cy, true);
    const float ox = Chart->GetOffsetX(), oy = Chart->GetOffsetY();
    const float zx = Chart->GetZoomX(), zy = Chart->GetZoomY();
    ASSERT_GT(ox, 0.0f);

    Mouse(QEvent::MouseButtonPress, cx, cy, Qt::LeftButton);
    Mouse(QEvent::MouseMove, cx + 1, cy - 1, Qt::LeftButton);  // not more than 1 px: no pan yet
    EXPECT_FALSE(Chart->IsPanning());
    Mouse(QEvent::MouseMove, cx + 20, cy - 10, Qt::LeftButton);
    EXPECT_TRUE(Chart->IsPanning());
    EXPECT_EQ(Chart->cursor().shape(), Qt::SizeAllCursor);
    // Dragging right and up shows lower frequencies and lower values: the picture follows.
    EXPECT_NEAR(Chart->GetOffsetX(), ox - 20.0 / (500.0 * zx), 1e-6);
    EXPECT_NEAR(Chart->GetOffsetY(), oy - 10.0 / (500.0 * zy), 1e-6);
    Mouse(QEvent::MouseButtonRelease, cx + 20, cy - 10, Qt::NoButton);
    EXPECT_FALSE(Chart->IsPanning());
    EXPECT_EQ(Chart->cursor().shape(), Qt::CrossCursor);

    // A long drag stops at the start of the range.
    Mouse(QEvent::MouseButtonPress, cx, cy, Qt::LeftButton);
    Mouse(QEvent::MouseMove, cx + 2000, cy, Qt::LeftButton);
    EXPECT_EQ(Chart->GetOffsetX(), 0.0f);
    Mouse(QEvent::MouseButtonRelease, cx + 2000, cy, Qt::NoButton);
}

// A constant on or just beyond the catalogue limit of its axis (a 0 dB thru, a 6.02 dB pad on
// a -6 .. 0 dB axis, a 50 ohm load) is drawn inside the frame, clear of its top and bottom.
TEST_F(ChartFixture, ConstantsAtTheEndOfTheirAxisAreDrawnInsideTheFrame)
{
    const struct {
        TVnaParam Pm;
        float Value;
    } cases[] = {{vpTransGain, 0.0f}, {vpTransGain, -6.02f}, {vpImpedMag, 50.0f}, {vpImpedMag, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        Curves = {};
        Curves[c.Pm] = Linear(50, 1e6f, 2e6f, c.Value, c.Value);
        const QImage img = Show({c.Pm});
        int top = B, bottom = T;
        for (int y = T; y < B; ++y)
            if (CountColour(img, QRect(L + 1, y, RR - L - 2, 1), PlotColors[0]) > 100) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        ASSERT_LE(top, bottom) << "no curve drawn";
        EXPECT_GE(top - T, 5);
        EXPECT_GE(B - 1 - bottom, 5);
    }
}

// Ranges without width and surfaces too small for a plot: drawn, never a fault.
TEST_F(ChartFixture, DegenerateRangesAndSizesDrawWithoutFaults)
{
    Curves[vpSwr] = Linear(50, 1e6f, 2e6f, 1, 1);       // SWR 1 everywhere: range 1 .. 1
    Curves[vpRawDelay] = Linear(50, 1e6f, 2e6f, 0, 0);  // all zero: range 0 .. 0
    EXPECT_NO_THROW(Show({vpSwr, vpRawDelay}));
    EXPECT_LT(Chart->GetScales()[0].VMin, Chart->GetScales()[0].VMax);

    // One sweep point: it stands as a dot in the middle of a widened frequency axis.
    Curves[vpSwr] = {{1e6f, 2}};
    Curves[vpRawDelay] = {};
    QImage img = Show({vpSwr});
    const int mid = L + 250;
    EXPECT_GT(CountColour(img, QRect(mid - 3, T, 7, B - T), PlotColors[0]), 10);
    EXPECT_EQ(Chart->CursorReadoutText(L + 10, 300), QStringLiteral(" F=1,000.000kHz  SWR=2.00  "));

    // Two points at one frequency.
    Curves[vpSwr] = {{1e6f, 2}, {1e6f, 3}};
    EXPECT_NO_THROW(Show({vpSwr}));
    for (int i = 0; i < 20; ++i)
        Wheel(mid, 300, true);
    EXPECT_NO_THROW(Chart->RenderImage());
    EXPECT_FALSE(Chart->CursorReadoutText(mid, 300).isEmpty());

    // Extreme values.
    Curves[vpSwr] = {{1e6f, -FLT_MAX}, {2e6f, FLT_MAX}};
    EXPECT_NO_THROW(Show({vpSwr}));

    // Calibration range of zero width, and tiny surfaces.
    Curves[vpSwr] = Linear(50, 1e6f, 2e6f, 1, 3);
    for (QSize s : {QSize(0, 0), QSize(10, 10), QSize(121, 66), QSize(122, 67), QSize(123, 68), QSize(200, 100)}) {
        Chart->resize(s);
        EXPECT_NO_THROW(Show({vpSwr})) << s.width() << "x" << s.height();
        EXPECT_NO_THROW(Show({}));
        Wheel(61, 26, true);
        Chart->CursorReadoutText(61, 26);
    }
    TChartFrame flat(
        Curves, [](TVnaParam) { return false; },
        [] { return std::pair<std::int32_t, std::int32_t>(5000000, 5000000); });
    flat.resize(W, H);
    img = flat.RenderImage();
    EXPECT_EQ(img.pixelColor(L, T), ChartFrameColor);
}

TEST_F(ChartFixture, LimitLinesLieOnTheirCurvesAxisWhichTakesThemIn)
{
    // A return loss of -10 to -5 dB over 1 to 2 MHz; the limits reach far below it.
    Curves[vpRetLoss] = Linear(11, 1e6f, 2e6f, -10.0f, -5.0f);
    TChartLimitLines lines = {
        {vpRetLoss, 1.0e6, 1.5e6, -20.0, -20.0, true},   // flat, half the sweep
        {vpRetLoss, 1.5e6, 2.0e6, -30.0, -25.0, false},  // sloped, lower: dashed
        {vpSwr, 1.0e6, 2.0e6, 1.5, 1.5, true},           // another curve
        {vpRetLoss, 5.0e6, 6.0e6, -90.0, -90.0, true},   // beyond the sweep: not taken in
    };
    Chart->SetLimitSource([&lines] { return lines; });
    const QImage img = Show({vpRetLoss});
    EXPECT_LE(Chart->GetPlots()[0].VMin, -30.0f);
    EXPECT_GT(Chart->GetPlots()[0].VMin, -90.0f);
    EXPECT_GE(Chart->GetPlots()[0].VMax, -5.0f);
    // The flat segment is a row of the limits' colour over the left half only.
    int row = -1;
    for (int y = T + 1; y < B - 1 && row < 0; ++y)
        if (QColor(img.pixel(L + 100, y)) == LimitLineColor)
            row = y;
    ASSERT_GE(row, 0);
    EXPECT_EQ(QColor(img.pixel(L + 200, row)), LimitLineColor);
    EXPECT_NE(QColor(img.pixel(L + 400, row)), LimitLineColor);
    const int flat = CountColour(img, QRect(L + 1, row - 1, 248, 3), LimitLineColor);
    EXPECT_GE(flat, 240);
    // The dashed lower segment has gaps; the SWR limit is not on this chart.
    const int right = CountColour(img, QRect(L + 252, T + 1, 246, B - T - 2), LimitLineColor);
    EXPECT_GT(right, 100);
    EXPECT_LT(right, 2 * 250);
    // Without limits nothing of their colour is left.
    lines.clear();
    EXPECT_EQ(CountColour(Show({vpRetLoss}), QRect(L, T, RR - L, B - T), LimitLineColor), 0);
}

}  // namespace
