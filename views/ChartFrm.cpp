/*
 * Draws up to four parameter curves against frequency in one widget, each on its own y axis over a
 * shared x axis, with fit bands, stored and gated overlays, limit lines, matched curves and
 * markers, and handles wheel zoom, drag pan and a cursor read-out. ParamsToChart fills Plots and
 * Scales and widens their ranges. Paint then lays out R, takes Sx from the first plot, computes
 * each scale's steps and draws layer by layer. Zoom and pan live in ZoomX/ZoomY and
 * OffsetX/OffsetY as fractions of the full range, which ViewMin and ViewMax turn into visible
 * ranges. The mouse handlers and the read-out use R, Sx and FSxValid as the last paint left them.
 */
#include "views/ChartFrm.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include "core/Arith.h"
#include "views/ChartAxis.h"
#include "views/ReferenceCurves.h"

namespace orvalis {

namespace {

// Largest zoom factor on either axis, as a multiple of the full range.
constexpr float MaxZoom = 200.0f;
// Zoom factor of one wheel step; two steps nearly double it (1.412² ≈ 1.994).
constexpr double ZoomStep = 1.412;

// Pixel offsets far outside any surface are cut down before rounding: they only have to stay
// outside the plot rectangle, and Rnd must not overflow.
int PixelOffset(double AValue)
{
    return Rnd(std::clamp(AValue, -1.0e9, 1.0e9));
}

// A loop over the multiples of a step, starting at the first multiple not below AFrom.
// Bounded so that a step finer than a pixel cannot keep the painter busy.
class TStepLoop {
public:
    // Each value is the index times the step rather than a running sum, so no rounding drift
    // builds up over many steps. Example: from 250 with step 100 the values are 300, 400, … up to
    // AMaxCount of them.
    TStepLoop(double AFrom, double AStep, int AMaxCount) : FStep(AStep), FCount(0), FMaxCount(AMaxCount)
    {
        const double first = std::ceil(AFrom / AStep);
        // A zero, negative or NaN step, or a first index too large for long long, makes the loop
        // yield nothing.
        FValid = std::isfinite(first) && std::fabs(first) < 1e15 && AStep > 0;
        FI = FValid ? static_cast<long long>(first) : 0;
    }
    bool Next(double& AValue)
    {
        if (!FValid || FCount >= FMaxCount)
            return false;
        AValue = double(FI) * FStep;
        ++FI;
        ++FCount;
        return true;
    }

private:
    double FStep;
    long long FI = 0;
    int FCount;
    int FMaxCount;
    bool FValid = false;
};

// 1 px lines with inclusive ends, exact whatever the pen.
void VLine(QPainter& P, int AX, int AY1, int AY2, const QColor& AColor)
{
    // Example: AY1 = 10 and AY2 = 12 fill rows 10, 11 and 12.
    P.fillRect(AX, std::min(AY1, AY2), 1, std::abs(AY2 - AY1) + 1, AColor);
}

void HLine(QPainter& P, int AX1, int AX2, int AY, const QColor& AColor)
{
    P.fillRect(std::min(AX1, AX2), AY, std::abs(AX2 - AX1) + 1, 1, AColor);
}

// Text with its top-left corner at (AX, ATop) on the chart background.
void TextOut(QPainter& P, int AX, int ATop, const QString& AText)
{
    const QFontMetrics fm = P.fontMetrics();
    // Filling the text box first hides the grid lines under the label.
    P.fillRect(AX, ATop, fm.horizontalAdvance(AText), fm.height(), ChartBackColor);
    P.drawText(AX, ATop + fm.ascent(), AText);
}

QString ToQ(const std::string& AText)
{
    return QString::fromStdString(AText);
}

bool IsFitParam(TVnaParam APm)
{
    return APm == vpFitMag || APm == vpFitArg || APm == vpFitRe || APm == vpFitIm;
}

// One curve as polylines, with runs of points in the same pixel column reduced to their first,
// lowest, highest and last point: the pixels drawn are the same, the work no longer grows
// with the number of points beyond the width of the chart.
class TCurveBuilder {
public:
    // Polygons are appended to AOut, which the caller owns and must keep alive while the builder
    // is used.
    explicit TCurveBuilder(std::vector<QPolygon>& AOut) : FOut(AOut) {}

    // Begins a new polyline; a pending column of the previous one is written out first, into the
    // previous polygon.
    void MoveTo(int AX, int AY)
    {
        Flush();
        FOut.emplace_back();
        StartColumn(AX, AY);
    }
    void LineTo(int AX, int AY)
    {
        // A point in the current column only widens its extremes and moves its last point.
        if (FHasColumn && AX == FX) {
            FMinY = std::min(FMinY, AY);
            FMaxY = std::max(FMaxY, AY);
            FLastY = AY;
            return;
        }
        FlushColumn();
        StartColumn(AX, AY);
    }
    void Flush() { FlushColumn(); }

private:
    void StartColumn(int AX, int AY)
    {
        FHasColumn = true;
        FX = AX;
        FFirstY = FMinY = FMaxY = FLastY = AY;
    }
    void Add(int AY)
    {
        // Consecutive equal points are dropped, so a column whose four y values coincide gives one
        // point. Example: ys 50, 40, 60, 55 at x = 100 give (100,50), (100,40), (100,60),
        // (100,55).
        QPolygon& poly = FOut.back();
        const QPoint pt(FX, AY);
        if (poly.isEmpty() || poly.back() != pt)
            poly.append(pt);
    }
    void FlushColumn()
    {
        if (!FHasColumn)
            return;
        Add(FFirstY);
        Add(FMinY);
        Add(FMaxY);
        Add(FLastY);
        FHasColumn = false;
    }

    std::vector<QPolygon>& FOut;
    bool FHasColumn = false;
    int FX = 0, FFirstY = 0, FMinY = 0, FMaxY = 0, FLastY = 0;
};

}  // namespace

// The pale colour of a fit band drawn under a curve of APlotColor: the first two plot colours
// share one, and any colour not listed gets grey.
QColor PaleColor(const QColor& APlotColor)
{
    if (APlotColor == PlotColors[0] || APlotColor == PlotColors[1])
        return QColor(166, 166, 240);
    if (APlotColor == PlotColors[2])
        return FitBandColor;
    if (APlotColor == PlotColors[3])
        return QColor(240, 166, 240);
    return QColor(192, 192, 192);
}

TChartFrame::TChartFrame(const TParamCurves& AParams, TParamQuery AIsParamSelected, TFreqRangeQuery ACalibrationRange,
                         QWidget* AParent)
    : QWidget(AParent),
      FParams(AParams),
      FIsParamSelected(std::move(AIsParamSelected)),
      FCalibrationRange(std::move(ACalibrationRange))
{
    setFont(ChartFont());
    setCursor(Qt::CrossCursor);
    // Moves without a button pressed still reach mouseMoveEvent, which keeps the read-out current.
    setMouseTracking(true);
    // Paint fills the whole widget, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void TChartFrame::ParamsToChart()
{
    Plots.Clear();
    Scales.Clear();
    // A plot source replaces the selection: with FPlotSource set, the loop below never runs and
    // limit lines are not merged into the ranges.
    if (FPlotSource)
        FPlotSource(Plots);
    // Selected parameters in enum order, at most four of them.
    for (int i = 0; i < VnaParamCount && Plots.Count() < 4 && !FPlotSource; ++i) {
        const auto pm = static_cast<TVnaParam>(i);
        if (FIsParamSelected && FIsParamSelected(pm))
            Plots.Add(pm, FParams[i]);
    }
    // A curve's range takes in its limit lines over the sweep, so a curve far from them still
    // shows where they are.
    if (FLimits && !FPlotSource) {
        const TChartLimitLines lines = FLimits();
        for (int i = 0; i < Plots.Count() && !lines.empty(); ++i) {
            TPlot& plot = Plots[i];
            if (plot.Data.empty())
                continue;
            const double lo = std::min(plot.Data.front().Arg, plot.Data.back().Arg);
            const double hi = std::max(plot.Data.front().Arg, plot.Data.back().Arg);
            for (const TChartLimitLine& l : lines) {
                // Only lines for this parameter whose frequency span overlaps the curve's
                // first-to-last point span count.
                if (l.Param != plot.Pm || l.StopHz < lo || l.StartHz > hi)
                    continue;
                plot.VMin = std::min({plot.VMin, float(l.StartLevel), float(l.StopLevel)});
                plot.VMax = std::max({plot.VMax, float(l.StartLevel), float(l.StopLevel)});
                // The range changed, so the prefix is chosen again.
                plot.FindUnitsPrefix();
            }
        }
    }
    Plots.SynchronizePlots();
    for (int i = 0; i < Plots.Count(); ++i)
        Scales.SetScale(Plots[i]);
    // A constant curve (SWR of 1 everywhere, a delay of 0) has no range to lay out.
    for (int i = 0; i < Scales.Count(); ++i)
        WidenRange(Scales[i].VMin, Scales[i].VMax);
    update();
}

void TChartFrame::SetXAxis(const QString& ATitle, const std::string& AUnits)
{
    FXTitle = ATitle;
    Sx.UnitsName = AUnits;
    update();
}

// Back to the full range on both axes; it shows at the next paint.
void TChartFrame::ResetZoom()
{
    ZoomX = 1.0f;
    ZoomY = 1.0f;
    OffsetX = 0.0f;
    OffsetY = 0.0f;
}

double TChartFrame::PixelOfArg(double AArg) const
{
    // Before a first successful paint Sx.Scale may be 0; 1 is used then so the division stays
    // defined.
    return R.Left + (AArg - ViewMin(Sx)) / (Sx.Scale > 0 ? Sx.Scale : 1.0);
}

double TChartFrame::ArgOfPixel(double AX) const
{
    return ViewMin(Sx) + (AX - R.Left) * Sx.Scale;
}

double TChartFrame::ViewMin(const TScale& S) const
{
    // Sx is told apart from the y scales by address: every other scale takes the y offset and
    // zoom. Example: VMin 0, VMax 100, offset 0.25 and zoom 2 give the view 25 .. 75.
    const double offset = &S == &Sx ? OffsetX : OffsetY;
    return double(S.VMin) + (double(S.VMax) - double(S.VMin)) * offset;
}

double TChartFrame::ViewMax(const TScale& S) const
{
    const double zoom = &S == &Sx ? ZoomX : ZoomY;
    return ViewMin(S) + (double(S.VMax) - double(S.VMin)) / zoom;
}

bool TChartFrame::ComputeScale(TScale& S, int A)
{
    try {
        // Degree steps are used only for scales whose units are the degree sign.
        const TAxisSteps st = ComputeAxisSteps(ViewMin(S), ViewMax(S), A, S.UnitsName == "°");
        S.Scale = st.Scale;
        S.SmallTickStep = st.SmallTickStep;
        S.TickStep = st.TickStep;
        S.LabelStep = st.LabelStep;
        S.LabelDigits = st.LabelDigits;
        S.UnitsPrefix = static_cast<TUnitsPrefix>(st.UnitsPrefix);
        return true;
    } catch (const EMathError&) {
        return false;
    }
}

void TChartFrame::Paint(QPainter& P, QSize ASize)
{
    const int W = ASize.width();
    const int H = ASize.height();
    // Margins of 60 px left and right, 25 above and 40 below; Right and Bottom lie one past the
    // last column and row of the frame.
    R = TChartRect{60, 25, W - 60, H - 40};
    FSxValid = false;
    FPaintW = W;

    P.save();
    P.setRenderHint(QPainter::Antialiasing, false);
    P.setFont(font());
    P.fillRect(0, 0, W, H, ChartBackColor);
    // Too small to hold a frame: only the background is drawn.
    if (R.Right - R.Left < 2 || R.Bottom - R.Top < 2) {
        P.restore();
        return;
    }
    HLine(P, R.Left, R.Right - 1, R.Top, ChartFrameColor);
    HLine(P, R.Left, R.Right - 1, R.Bottom - 1, ChartFrameColor);
    VLine(P, R.Left, R.Top, R.Bottom - 1, ChartFrameColor);
    VLine(P, R.Right - 1, R.Top, R.Bottom - 1, ChartFrameColor);

    if (Plots.Empty() || Plots[0].Data.empty()) {
        // With no data the x axis spans the calibration range, or 100 kHz .. 60 MHz when there is
        // no query.
        const auto range =
            FCalibrationRange ? FCalibrationRange() : std::pair<std::int32_t, std::int32_t>(100000, 60000000);
        Sx.VMin = float(range.first);
        Sx.VMax = float(range.second);
    } else {
        // The first plot's first and last points give the x range, so plot data is expected in
        // increasing frequency.
        Sx.VMin = Plots[0].Data.front().Arg;
        Sx.VMax = Plots[0].Data.back().Arg;
    }
    // One point or one frequency: give the axis some width around it.
    WidenRange(Sx.VMin, Sx.VMax);

    // Pixel counts less one, as ComputeAxisSteps takes them.
    const int ax = R.Right - R.Left - 1;
    const int ay = R.Bottom - R.Top - 1;
    if (ax < 1 || ay < 1 || !ComputeScale(Sx, ax)) {
        P.restore();
        return;
    }
    // From here on the read-out may map pixels to frequencies.
    FSxValid = true;
    std::vector<bool> valid(Scales.Count());
    for (int i = 0; i < Scales.Count(); ++i)
        valid[i] = ComputeScale(Scales[i], ay);
    // Plots refer to their scale by pointer; a plot whose scale is not in Scales, or whose steps
    // failed, counts as invalid.
    auto scaleValid = [&](const TPlot& APlot) {
        for (int i = 0; i < Scales.Count(); ++i)
            if (&Scales[i] == APlot.Scale)
                return bool(valid[i]);
        return false;
    };

    const int n = Plots.Count();
    // Fit bands go first, 7 px wide and pale, so everything else draws over them.
    for (int p = 0; p < n; ++p)
        if (IsFitParam(Plots[p].Pm) && scaleValid(Plots[p]))
            DrawCurve(P, Plots[p], PaleColor(PlotColors[p]), 7, false);

    DrawXAxis(P);

    // Where the overlays draw: inside the frame, on each plot's own scale.
    const QRect inner(R.Left + 1, R.Top + 1, R.Right - R.Left - 2, R.Bottom - R.Top - 2);
    auto mapping = [&](const TPlot& APlot) {
        const TScale& S = *APlot.Scale;
        return TCurveMapping{inner, R.Left, R.Bottom - 1, ViewMin(Sx), Sx.Scale, ViewMin(S), S.Scale};
    };
    // A stored set of curves (reference, gated) over the live curves they have.
    auto drawOverlay = [&](const TParamCurves& ACurves, TOverlayStyle AStyle) {
        for (int p = 0; p < n; ++p)
            if (!IsFitParam(Plots[p].Pm) && scaleValid(Plots[p]))
                DrawReferenceCurve(P, ACurves[Plots[p].Pm], mapping(Plots[p]), PlotColors[p], AStyle);
    };
    if (FReference)
        drawOverlay(*FReference, TOverlayStyle::Reference);

    // With one or two plots the axes stand on the left and right frame lines with labels outside.
    // A third plot takes the left frame line with labels inside and pushes plot 0's axis 4 px out.
    // A fourth takes the right frame line and pushes plot 1's axis past it.
    const int leftEdge = R.Left;
    const int rightEdge = R.Right - 1;
    for (int p = 0; p < n; ++p) {
        int x = leftEdge;
        bool facingRight = false;
        switch (p) {
            case 0:
                x = n >= 3 ? leftEdge - 4 : leftEdge;
                facingRight = false;
                break;
            case 1:
                x = n >= 4 ? R.Right + 3 : rightEdge;
                facingRight = true;
                break;
            case 2:
                x = leftEdge;
                facingRight = true;
                break;
            default:
                x = rightEdge;
                facingRight = false;
                break;
        }
        const TPlot& plot = Plots[p];
        if (!scaleValid(plot))
            continue;
        DrawYAxis(P, plot, x, PlotColors[p], facingRight);
        if (!IsFitParam(plot.Pm))
            DrawCurve(P, plot, PlotColors[p], 1, true);
    }
    // Limit lines draw over the curves; then come the gated overlay, the caller's overlay clipped
    // to the inside, matched curves and, last, markers.
    if (FLimits) {
        const TChartLimitLines lines = FLimits();
        for (int p = 0; p < n && !lines.empty(); ++p) {
            if (!scaleValid(Plots[p]))
                continue;
            DrawLimitLines(P, lines, Plots[p].Pm, mapping(Plots[p]));
        }
    }
    if (FGated)
        drawOverlay(*FGated, TOverlayStyle::Gated);
    if (FOverlay) {
        P.save();
        P.setClipRect(inner);
        FOverlay(P);
        P.restore();
    }
    if (FMatched) {
        // The matched label takes the colour of the first plot that had a matched curve of at
        // least two points.
        std::optional<QColor> labelColor;
        for (int p = 0; p < n; ++p) {
            if (IsFitParam(Plots[p].Pm) || !scaleValid(Plots[p]) || (*FMatched)[Plots[p].Pm].size() < 2)
                continue;
            DrawMatchedCurve(P, (*FMatched)[Plots[p].Pm], mapping(Plots[p]), PlotColors[p]);
            if (!labelColor)
                labelColor = MatchedColor(PlotColors[p]);
        }
        if (labelColor)
            DrawMatchedLabel(P, inner, *labelColor);
    }
    if (FMarkers)
        DrawRectangularMarkers(P, *this, FMarkers());
    P.restore();
}

void TChartFrame::DrawTitle(QPainter& P, const QString& AText, QPoint APoint, int AAnchor)
{
    const QFont old = P.font();
    QFont f = old;
    // One size larger than the chart font, in points or in pixels as the font is set.
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() + 1);
    else
        f.setPixelSize(f.pixelSize() + 1);
    P.setFont(f);
    const int w = P.fontMetrics().horizontalAdvance(AText);
    int x = APoint.x();
    // AAnchor < 0 right-aligns the title on the point, 0 centres it, > 0 left-aligns it.
    if (AAnchor < 0)
        x -= w;
    else if (AAnchor == 0)
        x -= w / 2;
    // A title longer than the margin beside its axis moves inwards rather than being cut off.
    if (FPaintW > 0)
        x = std::max(2, std::min(x, FPaintW - w - 2));
    TextOut(P, x, APoint.y(), AText);
    P.setFont(old);
}

void TChartFrame::DrawXAxis(QPainter& P)
{
    const double vmin = ViewMin(Sx);
    const double scale = Sx.Scale;
    // Bounds each step loop at four items per pixel plus a few, so a step finer than a quarter
    // pixel stops early.
    const int maxCount = 4 * (R.Right - R.Left) + 16;
    auto xOf = [&](double v) { return R.Left + PixelOffset((v - vmin) / scale); };

    P.setPen(ChartFrameColor);
    DrawTitle(P, QStringLiteral("%1, %2").arg(FXTitle, ToQ(Sx.FullUnitsName())),
              QPoint((R.Left + R.Right) / 2, R.Bottom + 21), 0);

    double v = 0;
    // Small ticks run 3 px below the frame and ticks 6 px; each loop stops at the right frame.
    for (TStepLoop l(vmin, Sx.SmallTickStep, maxCount); l.Next(v);) {
        const int x = xOf(v);
        if (x >= R.Right)
            break;
        VLine(P, x, R.Bottom, R.Bottom + 2, ChartFrameColor);
    }
    for (TStepLoop l(vmin, Sx.TickStep, maxCount); l.Next(v);) {
        const int x = xOf(v);
        if (x >= R.Right)
            break;
        VLine(P, x, R.Bottom, R.Bottom + 5, ChartFrameColor);
    }
    // Grid lines at label steps, skipping the left frame column and stopping before the right
    // frame line.
    for (TStepLoop l(vmin, Sx.LabelStep, maxCount); l.Next(v);) {
        const int x = xOf(v);
        if (x >= R.Right - 1)
            break;
        if (x != R.Left)
            VLine(P, x, R.Top, R.Bottom - 1, ChartGridColor);
    }
    const double factor = PrefixFactor(Sx.UnitsPrefix);
    const QFontMetrics fm = P.fontMetrics();
    for (TStepLoop l(vmin, Sx.LabelStep, maxCount); l.Next(v);) {
        const int x = xOf(v);
        if (x >= R.Right)
            break;
        // Values are divided by the factor of the chosen prefix, which the units name then
        // carries.
        const QString t = AxisLabelText(v / factor, Sx.LabelDigits);
        TextOut(P, x - fm.horizontalAdvance(t) / 2, R.Bottom + 7, t);
    }
}

void TChartFrame::DrawYAxis(QPainter& P, const TPlot& APlot, int AX, const QColor& AColor, bool AFacingRight)
{
    const TScale& S = *APlot.Scale;
    const double vmin = ViewMin(S);
    const double vmax = ViewMax(S);
    const double scale = S.Scale;
    const int maxCount = 4 * (R.Bottom - R.Top) + 16;
    // Value vmin sits on the bottom frame row and larger values go up.
    auto yOf = [&](double v) { return R.Bottom - 1 - PixelOffset((v - vmin) / scale); };

    VLine(P, AX, R.Top, R.Bottom - 1, AColor);
    P.setPen(AColor);
    const QString title = ToQ(APlot.Title);
    if (AFacingRight)
        DrawTitle(P, title, QPoint(AX + 8, 4), 1);
    else
        DrawTitle(P, title, QPoint(AX - 8, 4), -1);

    double v = 0;
    for (TStepLoop l(vmin, S.SmallTickStep, maxCount); l.Next(v);) {
        const int y = yOf(v);
        if (y < R.Top)
            break;
        if (AFacingRight)
            HLine(P, AX, AX + 3, y, AColor);
        else
            HLine(P, AX - 3, AX - 1, y, AColor);
    }
    for (TStepLoop l(vmin, S.TickStep, maxCount); l.Next(v);) {
        const int y = yOf(v);
        if (y < R.Top)
            break;
        if (AFacingRight)
            HLine(P, AX, AX + 6, y, AColor);
        else
            HLine(P, AX - 6, AX - 1, y, AColor);
    }

    // A zero line across the plot when 0 lies strictly inside the view.
    if (vmin < 0 && 0 < vmax)
        HLine(P, R.Left + 1, R.Right - 2, yOf(0), ChartGridColor);

    const double factor = PrefixFactor(S.UnitsPrefix);
    const QString units = ToQ(S.FullUnitsName());
    const QFontMetrics fm = P.fontMetrics();
    for (TStepLoop l(vmin, S.LabelStep, maxCount); l.Next(v);) {
        const int y = yOf(v);
        if (y < R.Top)
            break;
        const QString t = AxisLabelText(v / factor, S.LabelDigits) + units;
        // Labels are centred vertically on their value's row, to the right of a right-facing axis
        // and to the left otherwise.
        const int top = y - fm.height() / 2;
        const int left = AFacingRight ? AX + 8 : AX - 8 - fm.horizontalAdvance(t);
        // Labels of an axis inside the plot lie over the curves: drawn without a background,
        // they hide none of them.
        if (left > R.Left && left + fm.horizontalAdvance(t) < R.Right - 1)
            P.drawText(left, top + fm.ascent(), t);
        else
            TextOut(P, left, top, t);
    }
}

void TChartFrame::DrawCurve(QPainter& P, const TPlot& APlot, const QColor& AColor, int APenWidth, bool ADots)
{
    const TPlotArray& d = APlot.Data;
    if (d.empty() || !APlot.Scale)
        return;
    const TScale& S = *APlot.Scale;
    const double vminX = ViewMin(Sx);
    const double scaleX = Sx.Scale;
    const double vminY = ViewMin(S);
    const double scaleY = S.Scale;
    // With the dot rule below: a frame 500 px wide (R.Right − R.Left − 1 = 499) at zoom 1 with 51
    // points gives 9.98 px per point, so dots are drawn.
    const int count = static_cast<int>(d.size());
    // Points are dotted when they lie more than 7 px apart; a single point always is, as it
    // makes no line.
    const bool dots = ADots && (count == 1 || double(R.Right - R.Left - 1) * ZoomX / (count - 1) > 7.0);

    std::vector<QPolygon> lines;
    std::vector<QPoint> dotCentres;
    TCurveBuilder curve(lines);
    bool prevLeft = false;
    for (int i = 0; i < count; ++i) {
        const int x = R.Left + PixelOffset((double(d[i].Arg) - vminX) / scaleX);
        // Points left of the view are skipped; the first visible point after them starts a new
        // polyline instead of joining one drawn off the chart.
        if (x < R.Left) {
            prevLeft = true;
            continue;
        }
        // Points are taken in increasing frequency, so the first one past the right edge ends the
        // curve.
        if (x > R.Right)
            break;
        int y = R.Bottom - 1 - PixelOffset((double(d[i].Value) - vminY) / scaleY);
        // Values beyond the view run along the inner edge rather than leaving the chart.
        y = std::clamp(y, R.Top + 1, R.Bottom - 2);
        if (i == 0 || prevLeft)
            curve.MoveTo(x, y);
        else
            curve.LineTo(x, y);
        prevLeft = false;
        if (dots)
            dotCentres.emplace_back(x, y);
    }
    curve.Flush();

    P.save();
    // Inside the frame: a band running along an edge must not paint over the frame, the axes
    // standing on it or their labels.
    P.setClipRect(QRect(R.Left + 1, R.Top + 1, R.Right - R.Left - 2, R.Bottom - R.Top - 2));
    QPen pen(AColor, APenWidth, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
    if (APenWidth <= 1)
        pen.setWidth(0);  // cosmetic: one pixel, the fast path of the raster engine
    P.setPen(pen);
    P.setBrush(Qt::NoBrush);
    for (const QPolygon& l : lines)
        if (l.size() >= 2)
            P.drawPolyline(l);
    if (!dotCentres.empty()) {
        P.setPen(QPen(AColor, 0));
        P.setBrush(AColor);
        for (const QPoint& c : dotCentres)
            P.drawEllipse(QRect(c.x() - 2, c.y() - 2, 4, 4));
    }
    P.restore();
}

void TChartFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Exceptions must not leave the paint event; the try covers Paint only.
    try {
        Paint(p, size());
    } catch (const std::exception&) {
        // A paint cannot report; the background and frame already drawn stay.
    }
}

QImage TChartFrame::RenderImage()
{
    // Paints the chart at the widget's size into an image; a null image (empty size, no memory) is
    // returned as it is.
    QImage img(size(), QImage::Format_RGB32);
    if (img.isNull())
        return img;
    QPainter p(&img);
    Paint(p, size());
    return img;
}

void TChartFrame::ClampOffsets()
{
    // Keeps the view inside the full range: the offset runs from 0 to 1 − 1/zoom, so 0 .. 0.75 at
    // zoom 4.
    OffsetX = std::clamp(OffsetX, 0.0f, std::max(0.0f, 1.0f - 1.0f / ZoomX));
    OffsetY = std::clamp(OffsetY, 0.0f, std::max(0.0f, 1.0f - 1.0f / ZoomY));
}

void TChartFrame::EndPan()
{
    if (PanMode)
        setCursor(Qt::CrossCursor);
    PanMode = false;
}

void TChartFrame::ShowStatus()
{
    if (FShowStatus)
        FShowStatus();
}

void TChartFrame::MouseWheel(Qt::KeyboardModifiers AShift, QPoint AMousePos, bool AUp)
{
    const QPoint p = mapFromGlobal(AMousePos);
    // Only a wheel over the plot rectangle of a chart with plots zooms.
    if (!R.Contains(p.x(), p.y()) || Plots.Empty())
        return;
    const int ax = R.Right - R.Left - 1;
    const int ay = R.Bottom - R.Top - 1;
    if (ax < 1 || ay < 1)
        return;
    EndPan();

    // Zooms about the cursor: fx is its fraction across the x axis, fy its fraction up from the
    // bottom row. The offset moves to that point, the zoom changes, then the offset moves back by
    // the new visible fraction. Example: fx 0.5 at zoom 1 gives offset 0.5 − 0.5/1.412 ≈ 0.146,
    // and 0.146 + 0.5 × 0.708 = 0.5 stays under the cursor.
    const double fx = double(p.x() - R.Left) / ax;
    const double fy = double(p.y() - (R.Bottom - 1)) / double(R.Top - (R.Bottom - 1));
    OffsetX = float(OffsetX + fx / ZoomX);
    OffsetY = float(OffsetY + fy / ZoomY);
    const double factor = AUp ? ZoomStep : 1.0 / ZoomStep;
    // Shift keeps the x zoom and Control keeps the y zoom.
    if (!(AShift & Qt::ShiftModifier))
        ZoomX = float(ZoomX * factor);
    if (!(AShift & Qt::ControlModifier))
        ZoomY = float(ZoomY * factor);
    ZoomX = std::clamp(ZoomX, 1.0f, MaxZoom);
    ZoomY = std::clamp(ZoomY, 1.0f, MaxZoom);
    OffsetX = float(OffsetX - fx / ZoomX);
    OffsetY = float(OffsetY - fy / ZoomY);
    ClampOffsets();
    update();
    // The frequency under the cursor changed: so does the read-out.
    ShowCursorReadout(p.x(), p.y());
}

void TChartFrame::mousePressEvent(QMouseEvent* AEvent)
{
    // Pan is measured from the press position and from the offsets at that moment.
    MouseDownPos = AEvent->position().toPoint();
    MouseDownOffsetX = OffsetX;
    MouseDownOffsetY = OffsetY;
}

void TChartFrame::mouseMoveEvent(QMouseEvent* AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    const int dx = pos.x() - MouseDownPos.x();
    const int dy = pos.y() - MouseDownPos.y();
    // Panning begins once the left button drags more than 1 px while either axis is zoomed in.
    if (!PanMode && (AEvent->buttons() & Qt::LeftButton) && (std::abs(dx) > 1 || std::abs(dy) > 1) && !Plots.Empty() &&
        (ZoomX > 1.0f || ZoomY > 1.0f)) {
        PanMode = true;
        setCursor(Qt::SizeAllCursor);
    }
    if (PanMode) {
        const int ax = R.Right - R.Left - 1;
        const int ay = R.Bottom - R.Top - 1;
        if (ax >= 1 && ay >= 1) {
            // A drag of ax × ZoomX pixels moves the view by the whole range; y is added because
            // screen rows grow downwards.
            OffsetX = float(MouseDownOffsetX - dx / (double(ax) * ZoomX));
            OffsetY = float(MouseDownOffsetY + dy / (double(ay) * ZoomY));
            ClampOffsets();
            update();
        }
        return;
    }
    // Without panning a move only updates the read-out.
    ShowCursorReadout(pos.x(), pos.y());
}

void TChartFrame::mouseReleaseEvent(QMouseEvent*)
{
    EndPan();
}

void TChartFrame::leaveEvent(QEvent*)
{
    ShowStatus();
}

// Expects Plots[0].Data non-empty and sorted by frequency; the read-out checks the first before
// calling.
int TChartFrame::FindPointIndex(float AF) const
{
    const TPlotArray& d = Plots[0].Data;
    // First index whose frequency is not below AF.
    int lo = 0;
    int hi = static_cast<int>(d.size());
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (d[mid].Arg < AF)
            lo = mid + 1;
        else
            hi = mid;
    }
    int q = lo;
    const int last = static_cast<int>(d.size()) - 1;
    // Past the end the last point is taken, otherwise the nearer of the two neighbours. Example:
    // with points at 100 and 200 Hz, AF 140 gives index 0 and AF 150 gives 1.
    if (q > last)
        q = last;
    else if (q > 0 && double(AF) - d[q - 1].Arg < double(d[q].Arg) - AF)
        q = q - 1;  // a tie keeps the higher frequency
    return q;
}

QString TChartFrame::CursorReadoutText(int AX, int AY)
{
    if (Plots.Empty() || Plots[0].Data.empty() || !R.Contains(AX, AY) || !FSxValid)
        return QString();
    const int ax = R.Right - R.Left - 1;
    if (ax < 1)
        return QString();
    const double vmin = ViewMin(Sx);
    // The frequency under pixel AX within the visible x range, then the nearest point of the first
    // plot.
    const float f = float(vmin + (ViewMax(Sx) - vmin) * (AX - R.Left) / ax);
    const int q = FindPointIndex(f);
    FLastPointIndex = q;

    QString text =
        QStringLiteral(" F=") + ToQ(FormatFixedGrouped(Plots[0].Data[q].Arg / 1000.0, 3)) + QStringLiteral("kHz  ");
    for (int i = 0; i < Plots.Count(); ++i) {
        const TPlot& plot = Plots[i];
        // A curve of another length (a fit that failed) has nothing at this index.
        if (plot.Data.empty() || q >= static_cast<int>(plot.Data.size()))
            continue;
        const double value = double(plot.Data[q].Value) + 0.0;  // + 0.0: a -0 value reads 0.00
        // Delays in seconds show in ns with two decimals.
        if (plot.UnitsName == "s") {
            text +=
                ToQ(plot.Title) + QLatin1Char('=') + ToQ(FormatFixedGrouped(value * 1e9, 2)) + QStringLiteral("ns  ");
        } else {
            QString item = ToQ(plot.Title) + QLatin1Char('=') + ToQ(FormatFixedGrouped(value, 2)) + ToQ(plot.UnitsName);
            // Every space in the item is removed, whether it came from the title, the formatted
            // number or the units.
            item.remove(QLatin1Char(' '));
            text += item + QStringLiteral("  ");
        }
    }
    return text;
}

void TChartFrame::ShowCursorReadout(int AX, int AY)
{
    const QString text = CursorReadoutText(AX, AY);
    // Outside the plot, without data or before a valid paint, the status is shown instead.
    if (text.isEmpty()) {
        ShowStatus();
        return;
    }
    if (FReadout)
        FReadout(text);
}

}  // namespace orvalis
