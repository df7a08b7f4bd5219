#pragma once
// The rectangular chart: up to four parameter curves against frequency, each with its own
// coloured value axis, a common frequency axis with grid lines, wheel zoom, drag panning and a
// cursor read-out for the status line. The axis steps are computed at every repaint for the
// range that is visible under the current zoom.
#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

#include "plot/Plot.h"
#include "results/VnaResults.h"
#include "views/ChartLimits.h"
#include "views/ChartMarkers.h"
#include "views/Palette.h"

class QPainter;

namespace orvalis {

// Band colour of a fitted curve, by its curve colour (silver for any other colour).
QColor PaleColor(const QColor& APlotColor);

// A rectangle with exclusive right and bottom edges.
struct TChartRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool Contains(int AX, int AY) const { return AX >= Left && AX < Right && AY >= Top && AY < Bottom; }
};

class TChartFrame : public QWidget {
public:
    // The curves of the results, indexed by parameter (TVnaResults::Params); must outlive us.
    using TParamCurves = std::array<TPlotArray, VnaParamCount>;
    // Whether a parameter is to be plotted (the selection list's IsParamSelected).
    using TParamQuery = std::function<bool(TVnaParam)>;
    // The calibration's sweep range in Hz (FreqB, FreqE), shown when nothing is plotted.
    using TFreqRangeQuery = std::function<std::pair<std::int32_t, std::int32_t>()>;

    TChartFrame(const TParamCurves& AParams, TParamQuery AIsParamSelected, TFreqRangeQuery ACalibrationRange,
                QWidget* AParent = nullptr);

    // The main window's ShowStatus: puts the normal status text back.
    void SetOnShowStatus(std::function<void()> AShowStatus) { FShowStatus = std::move(AShowStatus); }
    // Writes the cursor read-out into the status line (in ChartFrameColor).
    void SetOnReadout(std::function<void(const QString&)> AReadout) { FReadout = std::move(AReadout); }
    // The markers to draw over the curves (none by default).
    void SetMarkerSource(TChartMarkerSource ASource) { FMarkers = std::move(ASource); }
    // The limit lines to draw on the curves they limit (none by default).
    void SetLimitSource(TChartLimitSource ASource)
    {
        FLimits = std::move(ASource);
        update();
    }

    // Rebuilds the plots from the results and the selection (at most four, catalogue order)
    // and repaints. Zoom and offsets stay.
    void ParamsToChart();
    // Whole range in both directions; repaints nothing by itself.
    void ResetZoom();
    // One wheel step at AMousePos (screen coordinates): AUp zooms in. Shift keeps the frequency
    // axis, Ctrl the value axes.
    void MouseWheel(Qt::KeyboardModifiers AShift, QPoint AMousePos, bool AUp);

    // Paints the chart for a surface of ASize pixels; also keeps the plot rectangle and the
    // axis steps that the mouse handlers use.
    void Paint(QPainter& APainter, QSize ASize);
    // The chart at the widget's size, as a picture.
    QImage RenderImage();

    // The cursor read-out text at (AX, AY), empty outside the plot rectangle or without plots.
    QString CursorReadoutText(int AX, int AY);
    // The read-out for the cursor at APos (widget coordinates) into the status line, or the
    // normal status outside the plot: after anything that moves the curves under the cursor.
    void ShowReadoutAt(QPoint APos) { ShowCursorReadout(APos.x(), APos.y()); }

    // The stored reference's curves, drawn dimmed and dashed under the live ones; null: none.
    // Must outlive us or be replaced first.
    void SetReferenceCurves(const TParamCurves* ACurves)
    {
        FReference = ACurves;
        update();
    }
    // The time-gated measurement's curves, drawn dotted over the live ones; null: none. Must
    // outlive us or be replaced first.
    void SetGatedCurves(const TParamCurves* ACurves)
    {
        FGated = ACurves;
        update();
    }
    const TParamCurves* GatedCurves() const { return FGated; }
    // The load seen through the matching network chosen, by parameter: drawn over the live
    // curves it has, with the word "Matched"; null: none. Must outlive us or be replaced first.
    void SetMatchedCurves(const TParamCurves* ACurves)
    {
        FMatched = ACurves;
        update();
    }
    const TParamCurves* MatchedCurves() const { return FMatched; }
    // A chart of other curves than the results' (the time-domain view): ASource fills the plots
    // at ParamsToChart instead of the selection, and the horizontal axis gets its own title and
    // unit.
    using TPlotSource = std::function<void(TPlots&)>;
    void SetPlotSource(TPlotSource ASource) { FPlotSource = std::move(ASource); }
    void SetXAxis(const QString& ATitle, const std::string& AUnits);
    // Drawn over the curves, clipped to the plot rectangle (the time-domain view's gate).
    using TOverlayPainter = std::function<void(QPainter&)>;
    void SetOverlayPainter(TOverlayPainter APainter) { FOverlay = std::move(APainter); }
    // The pixel column of a value of the horizontal axis as last painted.
    double PixelOfArg(double AArg) const;
    // The value of the horizontal axis at pixel column AX as last painted.
    double ArgOfPixel(double AX) const;

    // What is drawn and where: the plots, the frequency scale and the plot rectangle.
    const TPlots& GetPlots() const { return Plots; }
    const TScale& GetSx() const { return Sx; }
    const TChartRect& PlotRect() const { return R; }
    // Start of the visible range of a scale and its end (the frequency scale uses the X zoom).
    double ViewMin(const TScale& S) const;
    double ViewMax(const TScale& S) const;

    // --- state for the tests only ---
    const TScales& GetScales() const { return Scales; }
    float GetZoomX() const { return ZoomX; }
    float GetZoomY() const { return ZoomY; }
    float GetOffsetX() const { return OffsetX; }
    float GetOffsetY() const { return OffsetY; }
    bool IsPanning() const { return PanMode; }
    int LastPointIndex() const { return FLastPointIndex; }

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void leaveEvent(QEvent* AEvent) override;

private:
    bool ComputeScale(TScale& S, int A);
    void DrawXAxis(QPainter& P);
    void DrawYAxis(QPainter& P, const TPlot& APlot, int AX, const QColor& AColor, bool AFacingRight);
    void DrawTitle(QPainter& P, const QString& AText, QPoint APoint, int AAnchor);
    void DrawCurve(QPainter& P, const TPlot& APlot, const QColor& AColor, int APenWidth, bool ADots);
    void ShowCursorReadout(int AX, int AY);
    int FindPointIndex(float AF) const;
    void EndPan();
    void ClampOffsets();
    void ShowStatus();

    const TParamCurves& FParams;
    TParamQuery FIsParamSelected;
    TFreqRangeQuery FCalibrationRange;
    std::function<void()> FShowStatus;
    std::function<void(const QString&)> FReadout;
    const TParamCurves* FReference = nullptr;
    const TParamCurves* FGated = nullptr;
    const TParamCurves* FMatched = nullptr;
    TPlotSource FPlotSource;
    TOverlayPainter FOverlay;
    QString FXTitle = QStringLiteral("Frequency");
    TChartMarkerSource FMarkers;
    TChartLimitSource FLimits;

    TPlots Plots;
    TScales Scales;
    TScale Sx = TScale::CreateX();
    TChartRect R;
    float ZoomX = 1.0f;
    float ZoomY = 1.0f;
    float OffsetX = 0.0f;
    float OffsetY = 0.0f;
    QPoint MouseDownPos;
    float MouseDownOffsetX = 0.0f;
    float MouseDownOffsetY = 0.0f;
    bool PanMode = false;
    int FLastPointIndex = 0;
    // Which scales have valid steps after the last paint (a scale that cannot be laid out is
    // skipped rather than drawn wrongly).
    bool FSxValid = false;
    int FPaintW = 0;  // width of the last painted surface
};

}  // namespace orvalis
