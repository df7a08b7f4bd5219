/*
 * Keeps a reference measurement, taken from the live results or read from a Touchstone file, as
 * its own TVnaResults. It gives the rectangular and Smith charts pointers into it, and offers a
 * window charting the live measurement's ratio to it. Set computes the new curves aside, detaches
 * the views and swaps the curves in. Changed then hands out the new pointers, recomputes the
 * difference and updates the menu items; LiveChanged redoes only the difference after a new sweep.
 * FReflection and FTransmission record the reference's kind, and a difference is computed only
 * when the live results hold data of that same kind.
 */
#include "app/tools/Reference.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "analysis/Interpolate.h"
#include "core/Arith.h"
#include "touchstone/TouchStone.h"
#include "views/ChartFrm.h"
#include "views/SmithFrm.h"

namespace orvalis {

namespace {

// The complex value of each point, in the sweep's order, for interpolation along the reference's
// axis.
std::vector<TComplexD> Values(const TScanArray& AData)
{
    std::vector<TComplexD> v;
    v.reserve(AData.size());
    for (const TScanPoint& p : AData)
        v.emplace_back(p.Value.Re, p.Value.Im);
    return v;
}

}  // namespace

// Each live point inside the reference's range is divided by the reference interpolated at its
// frequency. The ratio's squared magnitude goes through PowerToDb, and its angle is given in
// degrees. A ratio of exactly 1 gives 0 degrees. Points outside the range, or where the reference
// is zero or not finite, are skipped, so the result may be shorter than ALive or empty.
TReferenceDifference ReferenceDifference(const TScanArray& ALive, const TScanArray& AReference)
{
    TReferenceDifference d;
    if (ALive.empty() || AReference.empty())
        return d;
    // A one-point reference has no interval to interpolate in: it pairs with its own frequency.
    const bool single = AReference.size() == 1;
    // In the single-point case the axis is a placeholder that is never consulted.
    const TSweepAxis axis = single ? TSweepAxis({0.0, 1.0}) : TSweepAxis::Of(AReference);
    const std::vector<TComplexD> ref = Values(AReference);
    for (const TScanPoint& p : ALive) {
        TComplexD r;
        if (single) {
            // Only a live point at exactly the reference's frequency pairs with a one-point
            // reference.
            if (p.Freq != AReference.front().Freq)
                continue;
            r = ref.front();
        } else {
            if (!axis.Contains(p.Freq))
                continue;
            r = axis.ValueAt(ref, p.Freq);
        }
        if (std::abs(r) == 0.0 || !std::isfinite(std::abs(r)))
            continue;
        const TComplexD ratio = TComplexD(p.Value.Re, p.Value.Im) / r;
        const float f = float(p.Freq);
        d.Db.push_back({f, PowerToDb(float(std::norm(ratio)))});
        d.Degrees.push_back({f, float(std::arg(ratio) * 180.0 / M_PI)});
    }
    return d;
}

TReferenceTrace::TReferenceTrace(QWidget* AWindow, const TVnaResults& ALive, TUiServices AUi, TGuard AGuard)
    : QObject(AWindow),
      FWindow(AWindow),
      FLive(ALive),
      FUi(std::move(AUi)),
      FGuard(std::move(AGuard)),
      FCurves(std::make_unique<TVnaResults>())
{
}

TReferenceTrace::~TReferenceTrace()
{
    // The views may outlive us by a moment at shut-down: they must not read a freed copy.
    if (FChart)
        FChart->SetReferenceCurves(nullptr);
    if (FSmith)
        FSmith->SetReferenceData(nullptr);
    delete FDiffWindow;
}

// A view being replaced is first told to drop its pointer into FCurves; Changed then gives the
// current reference to the new views.
void TReferenceTrace::Attach(TChartFrame* AChart, TSmithChartFrame* ASmith)
{
    if (FChart && FChart != AChart)
        FChart->SetReferenceCurves(nullptr);
    if (FSmith && FSmith != ASmith)
        FSmith->SetReferenceData(nullptr);
    FChart = AChart;
    FSmith = ASmith;
    Changed();
}

void TReferenceTrace::AddMenuItems(QMenu* AMenu)
{
    // Every handler runs inside FGuard. The Difference item passes its checked state on to
    // ShowDifference.
    auto add = [&](const char* AName, const QString& ACaption, std::function<void()> AHandler) {
        QAction* a = AMenu->addAction(ACaption);
        a->setObjectName(QString::fromLatin1(AName));
        connect(a, &QAction::triggered, this, [this, AHandler] { FGuard(AHandler); });
        return a;
    };
    StoreMNU = add("StoreReferenceMNU", QStringLiteral("Store as Reference"), [this] { Store(); });
    LoadMNU = add("LoadReferenceMNU", QStringLiteral("Load Reference..."), [this] { LoadMNUClick(); });
    ClearMNU = add("ClearReferenceMNU", QStringLiteral("Clear Reference"), [this] { Clear(); });
    DifferenceMNU = AMenu->addAction(QStringLiteral("Difference to Reference"));
    DifferenceMNU->setObjectName(QStringLiteral("DifferenceMNU"));
    DifferenceMNU->setCheckable(true);
    connect(DifferenceMNU, &QAction::triggered, this,
            [this](bool AChecked) { FGuard([this, AChecked] { ShowDifference(AChecked); }); });
    UpdateActions();
}

void TReferenceTrace::UpdateActions()
{
    if (StoreMNU)
        StoreMNU->setEnabled(FLive.HasReflectionData() || FLive.HasTransmissionData());
    if (ClearMNU)
        ClearMNU->setEnabled(!Empty());
    // The check mark follows whether the difference window is visible at the moment of this call.
    if (DifferenceMNU)
        DifferenceMNU->setChecked(FDiffWindow && FDiffWindow->isVisible());
}

void TReferenceTrace::Store()
{
    // Reflection wins when the live results hold both kinds. The raw sweep is kept as well, and
    // the call throws when there is nothing to store.
    if (FLive.HasReflectionData())
        Set(FLive.CorrectedData, true, FLive.RawData);
    else if (FLive.HasTransmissionData())
        Set(FLive.CorrectedData, false, FLive.RawData);
    else
        throw std::runtime_error("There is no measurement to store as the reference");
}

void TReferenceTrace::Load(const QString& AFileName)
{
    // The file's reflection data is used when present; otherwise its transmission data is used. No
    // raw sweep is passed.
    TTouchstoneData d = ReadTouchstoneData(AFileName.toStdString());
    if (!d.Reflection.empty())
        Set(std::move(d.Reflection), true);
    else
        Set(std::move(d.Transmission), false);
}

void TReferenceTrace::LoadMNUClick()
{
    TFileDialogRequest r;
    r.Parent = FWindow;
    r.Title = QStringLiteral("Load Reference");
    r.Filter = QStringLiteral("SnP Files (*.s1p *.s2p *.ts);;All Files (*)");
    // Without a file dialog service, or when the dialog returns an empty name, nothing is loaded.
    const QString name = FUi.FileDialog ? FUi.FileDialog(r) : QString();
    if (!name.isEmpty())
        Load(name);
}

void TReferenceTrace::Clear()
{
    // Fresh, empty results replace the curves, and both kind flags are cleared before the views
    // and the difference are updated.
    FCurves = std::make_unique<TVnaResults>();
    FReflection = FTransmission = false;
    Changed();
}

void TReferenceTrace::Set(TScanArray AData, bool AReflection, const TScanArray& ARaw)
{
    // Computed aside first: a sweep the curves cannot be computed for leaves the old reference.
    auto curves = std::make_unique<TVnaResults>();
    // The raw sweep too, for a chart that shows the raw curves beside the corrected ones.
    curves->RawData = ARaw;
    // Raw parameters are computed only when a raw sweep was given; Load passes none.
    if (!ARaw.empty())
        curves->ComputeRawParams();
    curves->CorrectedData = std::move(AData);
    if (AReflection)
        curves->ComputeReflectionCurves();
    else
        curves->ComputeTransmissionParams();
    // The views point into the old copy until Changed() gives them the new one.
    if (FChart)
        FChart->SetReferenceCurves(nullptr);
    if (FSmith)
        FSmith->SetReferenceData(nullptr);
    FCurves = std::move(curves);
    FReflection = AReflection;
    FTransmission = !AReflection;
    Changed();
}

void TReferenceTrace::Changed()
{
    if (FChart)
        FChart->SetReferenceCurves(Empty() ? nullptr : &FCurves->Params);
    if (FSmith)
        FSmith->SetReferenceData(FReflection ? &FCurves->CorrectedData : nullptr);
    UpdateDifference();
    UpdateActions();
}

void TReferenceTrace::LiveChanged()
{
    UpdateDifference();
}

TScanArray TReferenceTrace::ReferenceS() const
{
    // S11 for a reflection reference; S21 otherwise.
    return FReflection ? FCurves->GetS11() : FCurves->GetS21();
}

void TReferenceTrace::UpdateDifference()
{
    // The difference is reset first, so a kind mismatch leaves it empty rather than stale.
    // ParamsToChart makes the difference chart ask its plot source again.
    FDiff = {};
    // Only a reference of the live measurement's kind has a difference to it.
    if (FReflection && FLive.HasReflectionData())
        FDiff = ReferenceDifference(FLive.GetS11(), ReferenceS());
    else if (FTransmission && FLive.HasTransmissionData())
        FDiff = ReferenceDifference(FLive.GetS21(), ReferenceS());
    if (FDiffChart)
        FDiffChart->ParamsToChart();
    if (FDiffNote)
        FDiffNote->setText(DifferenceNote());
}

QString TReferenceTrace::DifferenceNote() const
{
    // Checked in order: data to show, no reference, a mismatch of kinds, and otherwise no shared
    // frequencies.
    if (!FDiff.Db.empty())
        return QStringLiteral(" Live − reference: magnitude in dB and angle in degrees (of Γ in reflection, of the "
                              "gain in transmission)");
    if (Empty())
        return QStringLiteral(" No reference: store the current measurement or load one (View menu) to see the "
                              "difference to it.");
    if ((FReflection && !FLive.HasReflectionData()) || (FTransmission && !FLive.HasTransmissionData()))
        return FReflection ? QStringLiteral(" The reference is a reflection measurement: sweep in Reflection mode "
                                            "or open an s1p file to compare.")
                           : QStringLiteral(" The reference is a transmission measurement: sweep in Transmission "
                                            "mode or open an s2p file to compare.");
    return QStringLiteral(" The live measurement and the reference share no frequencies.");
}

// Finite values set the range; if none exist, the range is left as it was. A range narrower than
// AMinSpan is widened around its middle, then padded by 10%. For example, 1.00 to 1.01 with a span
// of 0.02 becomes 0.995 to 1.015, and then 0.993 to 1.017.
void FitRangeToData(TPlot& APlot, float AMinSpan)
{
    float lo = 0.0f, hi = 0.0f;
    bool any = false;
    for (const TPlotPoint& p : APlot.Data) {
        if (!std::isfinite(p.Value))
            continue;
        lo = any ? std::min(lo, p.Value) : p.Value;
        hi = any ? std::max(hi, p.Value) : p.Value;
        any = true;
    }
    if (!any)
        return;
    if (hi - lo < AMinSpan) {
        const float mid = 0.5f * (lo + hi);
        lo = mid - 0.5f * AMinSpan;
        hi = mid + 0.5f * AMinSpan;
    }
    const float margin = 0.1f * (hi - lo);
    APlot.VMin = lo - margin;
    APlot.VMax = hi + margin;
    APlot.FindUnitsPrefix();
}

QWidget* TReferenceTrace::DifferenceWindow() const
{
    return FDiffWindow;
}

void TReferenceTrace::ShowDifference(bool AShow)
{
    // The window is built on first show only. It is not deleted on close, so hiding it keeps it
    // for reuse.
    if (!FDiffWindow && AShow) {
        FDiffWindow = new QWidget(FWindow, Qt::Window);
        FDiffWindow->setObjectName(QStringLiteral("DifferenceWindow"));
        FDiffWindow->setWindowTitle(QStringLiteral("Difference to Reference"));
        FDiffWindow->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* lay = new QVBoxLayout(FDiffWindow);
        lay->setContentsMargins(0, 0, 0, 0);
        FDiffNote = new QLabel(FDiffWindow);
        FDiffNote->setObjectName(QStringLiteral("DifferenceNote"));
        FDiffNote->setWordWrap(true);
        lay->addWidget(FDiffNote);
        // The chart's own curve set is empty; its data comes only from the plot source below.
        static const TChartFrame::TParamCurves NoCurves{};
        FDiffChart = new TChartFrame(
            NoCurves, nullptr, [] { return std::pair<std::int32_t, std::int32_t>(100000, 60000000); }, FDiffWindow);
        FDiffChart->setObjectName(QStringLiteral("DifferenceChart"));
        // With no difference the plot source adds nothing. The dB difference goes in the gain
        // plot's slot and the angle in the phase plot's slot, each with its own minimum span.
        FDiffChart->SetPlotSource([this](TPlots& APlots) {
            if (FDiff.Db.empty())
                return;
            // Scaled to the data: a difference of hundredths of a dB would lie flat on the edge
            // of the gain curve's fixed range.
            TPlot& db = APlots.Add(vpTransGain, FDiff.Db);
            db.Title = "Δ| S |";
            FitRangeToData(db, 0.02f);
            TPlot& deg = APlots.Add(vpTransPhase, FDiff.Degrees);
            deg.Title = "Δ∠S";
            FitRangeToData(deg, 0.2f);
        });
        lay->addWidget(FDiffChart, 1);
        FDiffWindow->resize(700, 400);
        // The new chart and note are filled at once, without waiting for the next change.
        UpdateDifference();
    }
    if (FDiffWindow)
        FDiffWindow->setVisible(AShow);
    UpdateActions();
}

}  // namespace orvalis
