#pragma once
// The Smith chart: a combined impedance and admittance grid for a 50 ohm reference, the
// corrected impedance curve, optionally the fitted circuit's impedance as a wide pale band,
// and a read-out of the series and parallel equivalent impedance under the cursor.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "core/Impedance.h"
#include "core/SndTypes0.h"
#include "views/Palette.h"
#include "views/ChartMarkers.h"

class QFont;
class QPainter;

namespace orvalis {

class TVnaResults;

inline const QColor SmithBackColor = ChartBackColor;
inline const QColor SmithGridColor = ChartGridColor;
inline const QColor SmithCircleColor = ChartFrameColor;
inline const QColor SmithLabelColor(0, 0, 255);
inline const QColor SmithDataColor = PlotColors[0];
inline const QColor SmithFitColor = FitBandColor;
inline const QColor SmithReadoutColor = ChartFrameColor;  // status line text during a read-out
inline constexpr float SmithReferenceZ = ReferenceImpedance;
inline constexpr int SmithDataPenWidth = 2;
inline constexpr int SmithFitPenWidth = 11;
// The wheel's zoom on the Smith chart: the rectangular chart's step, up to this much.
inline constexpr double SmithZoomStep = 1.412;
inline constexpr double SmithMaxZoom = 50.0;

// Centre and radius (the circle |gamma| = 1) of the chart on a AWidth x AHeight surface.
struct TSmithGeometry {
    QPoint C;
    int R = 0;
};
TSmithGeometry SmithGeometry(int AWidth, int AHeight);

// Where the impedance AZ (ohms) lies on the chart: the pixel of its reflection coefficient,
// pulled in along its direction when it lies very far off; nothing for -50 ohm, which has none.
std::optional<QPoint> SmithPixel(TComplex AZ, const TSmithGeometry& AGeometry);
// SmithPixel of every impedance of ACurve, the way a repaint maps them.
std::vector<std::optional<QPoint>> SmithPixels(const TScanArray& ACurve, const TSmithGeometry& AGeometry);

// What one repaint shows; the arrays are only read.
struct TSmithContent {
    const TScanArray* CorrectedData = nullptr;  // impedances in ohms (reflection mode)
    const TScanArray* FitData = nullptr;        // fitted impedances; empty without a fit
    bool ReflectionMode = false;
    bool ShowFit = false;                       // "Show on Smith Chart"
    const TScanArray* ReferenceData = nullptr;  // a stored reference's impedances; null or empty: none
    const TScanArray* GatedData = nullptr;      // the time-gated impedances; null or empty: none
    const TScanArray* MatchedData = nullptr;    // the load through a matching network; null or empty: none
};

// The chart's static part (background, grid circles and arcs, scale labels) painted once into
// a picture and copied from there while nothing it depends on changes: the surface's size,
// the label font, the surface's resolution and pixel format. Only the curves are drawn anew.
class TSmithGridCache {
public:
    // Puts the grid for a surface of ASize pixels on APainter at (0, 0); the painter's pen,
    // brush and font may change. A painter that scales or rotates, or draws on a
    // high-resolution surface, gets the grid painted directly: a copy could not give the same
    // pixels there.
    void Draw(QPainter& APainter, QSize ASize, const QFont& AFont);
    // The same for the chart at AGeometry.
    void Draw(QPainter& APainter, QSize ASize, const TSmithGeometry& AGeometry, const QFont& AFont);
    void Clear();
    // How many times the grid was painted into the picture.
    int Renders() const { return FRenders; }

private:
    QImage FImage;
    QFont FFont;
    QPoint FCentre;
    int FRadius = 0;
    int FDpiX = 0;
    int FDpiY = 0;
    int FRenders = 0;
};

// Paints the whole chart on a surface of ASize pixels: grid, fitted band, measured curve.
// AFont is the label font (the main window's).
void PaintSmithChart(QPainter& APainter, QSize ASize, const TSmithContent& AContent, const QFont& AFont);
// The same pixels, with the grid from ACache.
void PaintSmithChart(QPainter& APainter, QSize ASize, const TSmithContent& AContent, const QFont& AFont,
                     TSmithGridCache& ACache);
// The same with the chart at AGeometry (zoomed and moved) instead of its place for ASize.
void PaintSmithChart(QPainter& APainter, QSize ASize, const TSmithGeometry& AGeometry, const TSmithContent& AContent,
                     const QFont& AFont, TSmithGridCache& ACache);

// Distance rule of the read-out: the fractional index of the nearest point of the curve
// ACurve (impedances) to the pixel (AX, AY) within 5 px, or -1.
float SmithNearestPoint(const TScanArray& ACurve, const TSmithGeometry& AGeometry, int AX, int AY);

// The read-out text for the pixel (AX, AY): the frequency (only near the curve ACurve, which
// may be null), the series impedance and the parallel equivalent.
QString SmithReadoutText(const TScanArray* ACurve, const TSmithGeometry& AGeometry, int AX, int AY);

class TSmithChartFrame : public QWidget {
public:
    using TFlagQuery = std::function<bool()>;

    // ARes: the main window's results, read at every repaint and mouse move; must outlive
    // us. AIsReflectionMode: the main window's IsReflectionMode. AShowFit: the state of the
    // "Show on Smith Chart" box.
    TSmithChartFrame(const TVnaResults& ARes, TFlagQuery AIsReflectionMode, TFlagQuery AShowFit,
                     QWidget* AParent = nullptr);

    // The main window's ShowStatus: puts the normal status text back.
    void SetOnShowStatus(std::function<void()> AShowStatus) { FShowStatus = std::move(AShowStatus); }
    // Writes a read-out into the status line, in SmithReadoutColor.
    void SetOnReadout(std::function<void(const QString&)> AReadout) { FReadout = std::move(AReadout); }
    // The markers to draw over the curves (none by default).
    void SetMarkerSource(TChartMarkerSource ASource) { FMarkers = std::move(ASource); }

    // A stored reference's impedances, drawn dimmed and dashed under the live curve; null:
    // none. Must outlive us or be replaced first.
    void SetReferenceData(const TScanArray* AData)
    {
        FReference = AData;
        update();
    }
    // The time-gated impedances, drawn dotted over the live curve; null: none. Must outlive us
    // or be replaced first.
    void SetGatedData(const TScanArray* AData)
    {
        FGated = AData;
        update();
    }

    // The load seen through the matching network chosen, drawn over the live curve with the
    // word "Matched"; null: none. Must outlive us or be replaced first.
    void SetMatchedData(const TScanArray* AData)
    {
        FMatched = AData;
        update();
    }
    const TScanArray* MatchedData() const { return FMatched; }

    // The chart as shown now, for "Save Chart Image" (24 bits per pixel, the widget's size).
    QImage RenderImage() const;
    void Paint(QPainter& APainter, QSize ASize) const;

    // The read-out's parts for the widget's current size (also what the mouse shows).
    float FindNearestPoint(int AX, int AY) const;
    QString CursorReadoutText(int AX, int AY) const;
    bool MouseInCircle() const { return FMouseInCircle; }

    // Where the chart lies on the widget now: its place for the widget's size, zoomed and moved
    // by the wheel and by dragging; the read-out, the markers and the pictures all use it.
    TSmithGeometry Geometry() const;
    // The wheel over the chart: one step in or out (AUp) around the pixel APos (widget
    // coordinates), which stays where it is; the read-out follows.
    void MouseWheel(QPoint APos, bool AUp);
    void ResetZoom();
    double Zoom() const { return FZoom; }
    const TSmithGridCache& GridCache() const { return FGrid; }

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void leaveEvent(QEvent* AEvent) override;

private:
    // The zoom (1: the whole chart) and the reflection coefficient at the widget's centre.
    double FZoom = 1.0;
    double FCentreRe = 0.0, FCentreIm = 0.0;
    // A drag that moves a zoomed chart: where it began and the centre then.
    bool FPanning = false;
    bool FPressed = false;  // a plain left press of ours (a marker's Alt drag is not)
    QPoint FPressPos;
    double FPressRe = 0.0, FPressIm = 0.0;
    void ClampCentre();
    void ShowReadoutAt(QPoint APos);

    const TVnaResults& FRes;
    TFlagQuery FIsReflectionMode;
    TFlagQuery FShowFit;
    std::function<void()> FShowStatus;
    std::function<void(const QString&)> FReadout;
    TChartMarkerSource FMarkers;
    bool FMouseInCircle = false;
    const TScanArray* FReference = nullptr;
    const TScanArray* FGated = nullptr;
    const TScanArray* FMatched = nullptr;
    mutable TSmithGridCache FGrid;  // repaints copy the grid; only the curves change often

    TSmithContent Content() const;
    const TScanArray* MeasuredCurve() const;  // the corrected data when it is to be read
    void SetCursorShape(Qt::CursorShape AShape);
    void ShowStatus();
};

}  // namespace orvalis
