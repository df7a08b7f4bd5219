#pragma once
// The markers of the main window and the tools around them: where each of the six markers
// is, the gestures on both charts that place and move them (double click: the next marker
// under the cursor; Alt+drag: the nearest marker follows the cursor), the marker panel, the
// analysis read-out, the CSV export of the curves and the markers' settings.
// Markers keep their frequency across sweeps; one that a new sweep does not cover stays
// where it is and is reported as outside the sweep.
#include <QObject>
#include <functional>
#include <QPoint>
#include <array>
#include <optional>

#include "core/SndTypes0.h"
#include "views/ChartMarkers.h"

class QAction;

namespace orvalis {

struct TToolHost;
class TMarkerPanel;
class TAnalysisPanel;

class TMarkerTools : public QObject {
public:
    // Call once the window's controls and menus exist: adds the menu items (File: export as
    // CSV; View: Markers, Analysis), the panels and the gestures of both charts.
    explicit TMarkerTools(const TToolHost& AHost);
    ~TMarkerTools() override;

    // --- the markers; numbers are 1 .. MaxMarkers ---
    std::optional<double> Freq(int ANumber) const;
    // Puts marker ANumber at AFreq Hz (none: removes it) and shows it everywhere.
    void SetFreq(int ANumber, std::optional<double> AFreq);
    // The lowest unused marker at AFreq; its number, or 0 when all are in use.
    int Place(double AFreq);
    void Clear();
    int Count() const;
    // Whether the marker lies inside the current sweep.
    bool IsInside(int ANumber) const;
    // What the charts draw now (worked out when markers or results change, not at every paint).
    TChartMarkers ChartMarkers() const;

    // --- the panel's buttons: markers on figures of the analysis (errors raise) ---
    void PlaceOnMinSwr();
    void PlaceOnResonances();
    void PlaceOn3dB();

    // File > Export Curves as CSV: asks for a name and writes the file atomically.
    void ExportCsvMNUClick();

    // New results, a new fit or a new choice of curves: charts, panel and read-out follow.
    void Refresh();

    // All marker frequencies at once (the settings file's), in marker order; empty: unused.
    void SetFreqs(const std::array<std::optional<double>, MaxMarkers>& AFreqs);
    const std::array<std::optional<double>, MaxMarkers>& Freqs() const { return FFreqs; }

    // Called after SetFreq and SetFreqs (not after Refresh): the fit band follows markers 1 and 2.
    std::function<void()> OnMarkersMoved;

    TMarkerPanel* Panel = nullptr;
    TAnalysisPanel* AnalysisPanel = nullptr;
    QAction* ExportCsvMNU = nullptr;
    QAction* MarkersMNU = nullptr;
    QAction* AnalysisMNU = nullptr;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    // The frequency under a pixel of the rectangular chart (whole hertz); AClamp: a pixel
    // outside the plot rectangle counts as its nearest edge.
    std::optional<double> ChartFreqAt(QPoint APos, bool AClamp) const;
    // The frequency of the measured point nearest to a pixel of the Smith chart.
    std::optional<double> SmithFreqAt(QPoint APos) const;
    int NearestOnChart(double AFreq) const;
    int NearestOnSmith(QPoint APos) const;
    // One gesture on a chart; true when it was taken.
    bool ChartMouse(QEvent* AEvent, bool ASmith);
    void PlaceOrFail(double AFreq);
    // The markers moved: charts and panel show them anew (the analysis does not change).
    void MarkersChanged();
    TChartMarkers ComputeChartMarkers() const;

    const TToolHost& FHost;
    std::array<std::optional<double>, MaxMarkers> FFreqs;
    TChartMarkers FChartMarkers;
    int FDragged = 0;  // the marker moved by Alt+drag, 0 when none
};

// A frequency as the window shows it: "15.915494 MHz", "950.123 kHz", "12 Hz".
QString FreqText(double AFreq);
// A frequency typed by a user: a number in hertz with an optional k, M or G and an optional
// "Hz" ("15.9M", "950 kHz", "100000"). Nothing for anything else.
std::optional<double> ParseFreqText(const QString& AText);
// Whether a typed marker frequency is taken: inside the analyser's band (MinPlanFreq to
// MaxPlanFreq), or inside ASweep (a file may cover other frequencies).
bool MarkerFreqAllowed(const TScanArray& ASweep, double AFreq);

}  // namespace orvalis
