/*
 * Holds up to MaxMarkers optional marker frequencies, one slot per marker number, and changes them
 * in one place: SetFreq, SetFreqs, Place and Clear all end in MarkersChanged. MarkersChanged
 * recomputes the cached chart markers, repaints the chart and the Smith chart and refreshes the
 * panel. The charts draw markers from that cache through the source set in the constructor. Mouse
 * gestures on both charts arrive through eventFilter: a double click places a marker at the
 * clicked frequency, and an Alt+press grabs the nearest marker and drags it until release. It also
 * adds the CSV export and panel menu items and formats and parses the frequency text the panel
 * uses.
 */
#include "app/tools/MarkerTools.h"

#include <QAction>
#include <QMenu>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRegularExpression>
#include <cmath>
#include <stdexcept>

#include "analysis/Analysis.h"
#include "analysis/CurveCsv.h"
#include "analysis/Markers.h"
#include "app/tools/AnalysisPanel.h"
#include "app/base/Guard.h"
#include "app/base/UiServices.h"
#include "app/tools/MarkerPanel.h"
#include "app/tools/ToolHost.h"
#include "calibration/Calibr.h"
#include "results/VnaResults.h"
#include "views/ChartFrm.h"
#include "views/ChartSelFrm.h"
#include "views/SmithFrm.h"

#include <QTreeWidget>

namespace orvalis {

namespace {

[[noreturn]] void Fail(const std::string& AMessage)
{
    throw std::runtime_error(AMessage);
}

}  // namespace

QString FreqText(double AFreq)
{
    const double a = std::fabs(AFreq);
    if (a >= 1e9)  // a file's band: GHz, to the hertz
        return QString::number(AFreq / 1e9, 'f', 9) + QStringLiteral(" GHz");
    if (a >= 1e6)
        return QString::number(AFreq / 1e6, 'f', 6) + QStringLiteral(" MHz");
    if (a >= 1e3)
        return QString::number(AFreq / 1e3, 'f', 3) + QStringLiteral(" kHz");
    return QString::number(AFreq, 'f', 0) + QStringLiteral(" Hz");
}

std::optional<double> ParseFreqText(const QString& AText)
{
    // Accepts a mantissa, an optional exponent, an optional k, K, M or G prefix and an optional
    // "Hz" in any case, with spaces between. "14.2M" gives 14.2e6 and "1e3 kHz" gives 1e6. A
    // lower-case m does not match, and neither does a sign.
    static const QRegularExpression re(
        QStringLiteral("^\\s*([0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE]([+-]?[0-9]+))?"
                       "\\s*([kKMG]?)\\s*(?:[Hh][Zz])?\\s*$"));
    const QRegularExpressionMatch m = re.match(AText);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    double v = m.captured(1).toDouble(&ok);  // QString::toDouble always reads '.'
    if (!ok)
        return std::nullopt;
    if (!m.captured(2).isEmpty())
        v *= std::pow(10.0, m.captured(2).toInt());
    const QString prefix = m.captured(3);
    if (prefix == QLatin1String("k") || prefix == QLatin1String("K"))
        v *= 1e3;
    else if (prefix == QLatin1String("M"))
        v *= 1e6;
    else if (prefix == QLatin1String("G"))
        v *= 1e9;
    // "0" parses but is refused here, and so is an overflow: "1e400" multiplies by an infinite
    // power of ten.
    if (!std::isfinite(v) || v <= 0)
        return std::nullopt;
    return v;
}

bool MarkerFreqAllowed(const TScanArray& ASweep, double AFreq)
{
    // Inside the analyser's planning band is always allowed; outside it, the frequency must lie
    // between the sweep's first and last point frequencies.
    if (AFreq >= MinPlanFreq && AFreq <= MaxPlanFreq)
        return true;
    return !ASweep.empty() && AFreq >= ASweep.front().Freq && AFreq <= ASweep.back().Freq;
}

TMarkerTools::TMarkerTools(const TToolHost& AHost) : QObject(AHost.Window), FHost(AHost)
{
    setObjectName(QStringLiteral("MarkerTools"));
    // The panel takes the host's window as its Qt parent; the destructor still deletes both panels
    // explicitly.
    Panel = new TMarkerPanel(FHost, *this);
    AnalysisPanel = new TAnalysisPanel(FHost);

    // Wraps a menu handler so that its error reaches the error box and the host's actions are
    // updated afterwards.
    auto guarded = [this](auto AHandler) {
        return [this, AHandler] {
            RunGuarded(FHost.Window, FHost.Ui->ErrorBox, AHandler);
            FHost.UpdateActions();
        };
    };

    // File: after the Touchstone items.
    if (auto* file = FHost.Window->menuBar()->findChild<QMenu*>(QStringLiteral("FileMenu"))) {
        ExportCsvMNU = new QAction(QStringLiteral("Export Curves as CSV..."), file);
        ExportCsvMNU->setObjectName(QStringLiteral("ExportCsvMNU"));
        file->insertAction(FHost.CsvExportBefore, ExportCsvMNU);
        connect(ExportCsvMNU, &QAction::triggered, this, guarded([this] { ExportCsvMNUClick(); }));
    }
    if (auto* view = FHost.Window->menuBar()->findChild<QMenu*>(QStringLiteral("ViewMenu"))) {
        view->addSeparator();
        MarkersMNU = view->addAction(QStringLiteral("Markers..."));
        MarkersMNU->setObjectName(QStringLiteral("MarkersMNU"));
        connect(MarkersMNU, &QAction::triggered, this, [this] {
            Panel->show();
            Panel->raise();
        });
        AnalysisMNU = view->addAction(QStringLiteral("Analysis..."));
        AnalysisMNU->setObjectName(QStringLiteral("AnalysisMNU"));
        connect(AnalysisMNU, &QAction::triggered, this, [this] {
            AnalysisPanel->show();
            AnalysisPanel->raise();
        });
    }

    // Both charts read markers through ChartMarkers, which returns the cache, so painting never
    // recomputes curve values.
    FHost.Chart->SetMarkerSource([this] { return ChartMarkers(); });
    FHost.Smith->SetMarkerSource([this] { return ChartMarkers(); });
    FHost.Chart->installEventFilter(this);
    FHost.Smith->installEventFilter(this);
    // A new choice of curves changes the panel's columns (the chart has been rebuilt by then:
    // its own handler was connected first).
    connect(FHost.Selection->ListView(), &QTreeWidget::itemChanged, this, [this] { Panel->Refresh(); });
    // Fills the cache, the panel and the analysis panel from the results as they stand.
    Refresh();
}

TMarkerTools::~TMarkerTools()
{
    delete Panel;
    delete AnalysisPanel;
    // The views may outlive us by a moment; they must not ask a deleted source.
    if (FHost.Chart) {
        FHost.Chart->SetMarkerSource(nullptr);
        FHost.Chart->removeEventFilter(this);
    }
    if (FHost.Smith) {
        FHost.Smith->SetMarkerSource(nullptr);
        FHost.Smith->removeEventFilter(this);
    }
}

std::optional<double> TMarkerTools::Freq(int ANumber) const
{
    // Unlike SetFreq, a number out of range reads as no marker instead of throwing.
    if (ANumber < 1 || ANumber > MaxMarkers)
        return std::nullopt;
    return FFreqs[std::size_t(ANumber - 1)];
}

void TMarkerTools::SetFreq(int ANumber, std::optional<double> AFreq)
{
    if (ANumber < 1 || ANumber > MaxMarkers)
        throw std::out_of_range("No marker " + std::to_string(ANumber));
    // nullopt clears the slot; a value must be finite and above zero.
    if (AFreq && !(std::isfinite(*AFreq) && *AFreq > 0))
        Fail("A marker's frequency must be a positive number of hertz");
    FFreqs[std::size_t(ANumber - 1)] = AFreq;
    // The cache and views are updated before OnMarkersMoved runs, so the callback sees the new
    // state.
    MarkersChanged();
    if (OnMarkersMoved)
        OnMarkersMoved();
}

int TMarkerTools::Place(double AFreq)
{
    // Takes the lowest-numbered free slot and returns 0 when all are in use; callers choose
    // between a beep and an error.
    for (int n = 1; n <= MaxMarkers; ++n)
        if (!Freq(n)) {
            SetFreq(n, AFreq);
            return n;
        }
    return 0;
}

void TMarkerTools::PlaceOrFail(double AFreq)
{
    if (Place(AFreq) == 0)
        Fail("All " + std::to_string(MaxMarkers) + " markers are in use: clear one first");
}

void TMarkerTools::Clear()
{
    // Clears every slot with one repaint, and without calling OnMarkersMoved, unlike SetFreq and
    // SetFreqs.
    FFreqs.fill(std::nullopt);
    MarkersChanged();
}

int TMarkerTools::Count() const
{
    int n = 0;
    for (const auto& f : FFreqs)
        n += f.has_value();
    return n;
}

bool TMarkerTools::IsInside(int ANumber) const
{
    const std::optional<double> f = Freq(ANumber);
    return f && InsideSweep(*FHost.Res, *f);
}

TChartMarkers TMarkerTools::ChartMarkers() const
{
    return FChartMarkers;
}

TChartMarkers TMarkerTools::ComputeChartMarkers() const
{
    // One entry per set marker, in number order; Z is filled only with reflection data and when
    // both impedance parts exist at that frequency.
    TChartMarkers list;
    const TVnaResults& res = *FHost.Res;
    for (int n = 1; n <= MaxMarkers; ++n) {
        const std::optional<double> f = Freq(n);
        if (!f)
            continue;
        TChartMarker m;
        m.Number = n;
        m.Freq = *f;
        if (res.HasReflectionData()) {
            try {
                const TFigure re = ParamValueAt(res, vpImpedRe, *f);
                const TFigure im = ParamValueAt(res, vpImpedIm, *f);
                if (re.Exists() && im.Exists())
                    m.Z = TComplex{float(re.Value), float(im.Value)};
            } catch (const std::exception&) {
                // A point the curve cannot give (an arithmetic fault there): no dot, the rest draws.
            }
        }
        list.push_back(m);
    }
    return list;
}

void TMarkerTools::PlaceOnMinSwr()
{
    // Each placement analyses the current results afresh and refuses the wrong kind of
    // measurement.
    const TAnalysis a = Analyse(*FHost.Res);
    if (!a.OnePort)
        Fail("The minimum SWR needs a reflection measurement");
    if (!a.Reflection.MinSwrFreq.Exists())
        Fail("No minimum SWR: " + MissingText(a.Reflection.MinSwrFreq.Missing));
    PlaceOrFail(a.Reflection.MinSwrFreq.Value);
}

void TMarkerTools::PlaceOnResonances()
{
    const TAnalysis a = Analyse(*FHost.Res);
    if (!a.OnePort)
        Fail("Resonances need a reflection measurement");
    if (a.Reflection.Resonances.empty())
        Fail("No resonance: " + MissingText(TMissing::NoCrossing));
    // If the markers run out partway, the resonances already placed keep their markers and the
    // error reports the rest.
    for (const TResonance& r : a.Reflection.Resonances)
        PlaceOrFail(r.Freq);
}

void TMarkerTools::PlaceOn3dB()
{
    const TAnalysis a = Analyse(*FHost.Res);
    if (a.OnePort)
        Fail("The -3 dB points need a transmission measurement");
    const TTwoPortAnalysis& t = a.Transmission;
    if (!t.Low3dB.Exists() && !t.High3dB.Exists())
        Fail("No -3 dB point: " + MissingText(t.High3dB.Missing));
    for (const TFigure& f : {t.Low3dB, t.High3dB})
        if (f.Exists())
            PlaceOrFail(f.Value);
}

void TMarkerTools::ExportCsvMNUClick()
{
    TFileDialogRequest r;
    r.Parent = FHost.Window;
    r.Save = true;
    r.Title = QStringLiteral("Export Curves as CSV");
    r.Filter = QStringLiteral("CSV Files (*.csv);;All Files (*)");
    r.DefaultSuffix = QStringLiteral("csv");
    // With no file-dialog service, or a cancelled dialog, the name is empty and nothing is
    // written.
    const QString name = FHost.Ui->FileDialog ? FHost.Ui->FileDialog(r) : QString();
    if (!name.isEmpty())
        ExportCurvesCsv(*FHost.Res, name.toStdString());
}

void TMarkerTools::MarkersChanged()
{
    FChartMarkers = ComputeChartMarkers();
    FHost.Chart->update();
    FHost.Smith->update();
    Panel->Refresh();
}

void TMarkerTools::Refresh()
{
    if (ExportCsvMNU)
        ExportCsvMNU->setEnabled(ComputedCurves(*FHost.Res).Axis != nullptr);
    MarkersChanged();
    AnalysisPanel->Refresh();
}

void TMarkerTools::SetFreqs(const std::array<std::optional<double>, MaxMarkers>& AFreqs)
{
    // All slots are replaced at once, with a single repaint and one OnMarkersMoved call.
    FFreqs = AFreqs;
    MarkersChanged();
    if (OnMarkersMoved)
        OnMarkersMoved();
}

// ---------------------------------------------------------------------------------------------
// Gestures

std::optional<double> TMarkerTools::ChartFreqAt(QPoint APos, bool AClamp) const
{
    // Maps the pixel column linearly across the visible x range: with Left 50, Right 551 (ax 500)
    // and a view of 1 to 2 MHz, x 300 gives 1e6 + 1e6 × 250 / 500 = 1.5 MHz, rounded to the hertz.
    const TChartFrame& chart = *FHost.Chart;
    const TChartRect& r = chart.PlotRect();
    const int ax = r.Right - r.Left - 1;
    if (ax < 1 || chart.GetPlots().Empty() || chart.GetPlots()[0].Data.empty())
        return std::nullopt;
    int x = APos.x();
    // During a drag the column is clamped, so the marker stays pinned to the plot's edge;
    // otherwise a point outside the plot gives none.
    if (AClamp)
        x = std::clamp(x, r.Left, r.Right - 1);
    else if (!r.Contains(APos.x(), APos.y()))
        return std::nullopt;
    const double vmin = chart.ViewMin(chart.GetSx());
    const double vmax = chart.ViewMax(chart.GetSx());
    const double f = std::round(vmin + (vmax - vmin) * double(x - r.Left) / ax);
    if (!std::isfinite(f) || f <= 0)
        return std::nullopt;
    return f;
}

std::optional<double> TMarkerTools::SmithFreqAt(QPoint APos) const
{
    const TVnaResults& res = *FHost.Res;
    if (!res.HasReflectionData() || res.CorrectedData.empty())
        return std::nullopt;
    // The nearest plotted corrected point wins by squared pixel distance, taken in long long so
    // that the squares do not overflow int; points without a pixel are skipped, and ties keep the
    // earlier point.
    const std::vector<std::optional<QPoint>> pixels = SmithPixels(res.CorrectedData, FHost.Smith->Geometry());
    std::optional<double> best;
    long long bestD = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (!pixels[i])
            continue;
        const QPoint d = *pixels[i] - APos;
        const long long dist = 1LL * d.x() * d.x() + 1LL * d.y() * d.y();
        if (!best || dist < bestD) {
            best = double(res.CorrectedData[i].Freq);
            bestD = dist;
        }
    }
    return best;
}

int TMarkerTools::NearestOnChart(double AFreq) const
{
    int best = 0;
    for (int n = 1; n <= MaxMarkers; ++n)
        if (const auto f = Freq(n); f && (best == 0 || std::fabs(*f - AFreq) < std::fabs(*Freq(best) - AFreq)))
            best = n;
    return best;
}

int TMarkerTools::NearestOnSmith(QPoint APos) const
{
    const TSmithGeometry g = FHost.Smith->Geometry();
    int best = 0;
    long long bestD = 0;
    for (const TChartMarker& m : ChartMarkers()) {
        // Only markers with an impedance and a pixel on the Smith chart can be grabbed there.
        const std::optional<QPoint> pt = m.Z ? SmithPixel(*m.Z, g) : std::nullopt;
        if (!pt)
            continue;
        const QPoint d = *pt - APos;
        const long long dist = 1LL * d.x() * d.x() + 1LL * d.y() * d.y();
        if (best == 0 || dist < bestD) {
            best = m.Number;
            bestD = dist;
        }
    }
    return best;
}

bool TMarkerTools::ChartMouse(QEvent* AEvent, bool ASmith)
{
    const auto* e = static_cast<QMouseEvent*>(AEvent);
    const QPoint pos = e->position().toPoint();
    const bool alt = e->modifiers().testFlag(Qt::AltModifier);
    switch (AEvent->type()) {
        case QEvent::MouseButtonDblClick: {
            if (e->button() != Qt::LeftButton || alt)
                return false;
            // The event is consumed only when a frequency was found, so a double click outside the
            // plot still reaches the chart.
            const std::optional<double> f = ASmith ? SmithFreqAt(pos) : ChartFreqAt(pos, false);
            if (f && Place(*f) == 0 && FHost.Ui->Beep)
                FHost.Ui->Beep();  // all markers in use
            return f.has_value();
        }
        case QEvent::MouseButtonPress: {
            if (e->button() != Qt::LeftButton || !alt)
                return false;
            const std::optional<double> f = ASmith ? SmithFreqAt(pos) : ChartFreqAt(pos, false);
            if (!f)
                return false;
            // An Alt+press grabs the nearest marker and moves it to the pressed point at once.
            FDragged = ASmith ? NearestOnSmith(pos) : NearestOnChart(*f);
            if (FDragged == 0)
                return false;
            SetFreq(FDragged, f);
            return true;
        }
        case QEvent::MouseMove: {
            if (FDragged == 0)
                return false;
            // A move without the left button ends a drag whose release was never seen.
            if (!(e->buttons() & Qt::LeftButton)) {
                FDragged = 0;
                return false;
            }
            const std::optional<double> f = ASmith ? SmithFreqAt(pos) : ChartFreqAt(pos, true);
            if (f)
                SetFreq(FDragged, f);
            // The read-out follows the cursor during the drag too: the Smith chart's own move
            // handler only reads out; the rectangular chart's would pan, so it is asked directly.
            if (ASmith)
                return false;
            FHost.Chart->ShowReadoutAt(pos);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (FDragged == 0)
                return false;
            FDragged = 0;
            return true;
        }
        default:
            return false;
    }
}

bool TMarkerTools::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    const bool smith = AWatched == FHost.Smith;
    if (!smith && AWatched != FHost.Chart)
        return false;
    switch (AEvent->type()) {
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: {
            bool taken = false;
            // A SetFreq that throws during a gesture leaves taken false, so the event also goes on
            // to the chart.
            RunGuarded(FHost.Window, FHost.Ui->ErrorBox, [&] { taken = ChartMouse(AEvent, smith); });
            return taken;
        }
        default:
            return false;
    }
}

}  // namespace orvalis
