#pragma once
// The reference trace: a copy of a measurement (stored from the current one or read from a
// Touchstone file) that both charts draw dimmed and dashed under the live curves, and an
// optional window with the difference live − reference (in dB and degrees of the reflection
// or transmission coefficient). Kept in memory only.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "app/base/UiServices.h"
#include "core/SndTypes0.h"
#include "plot/Plot.h"
#include "results/VnaResults.h"

class QAction;
class QLabel;
class QMenu;
class QWidget;

namespace orvalis {

class TChartFrame;
class TSmithChartFrame;

// The difference of two sweeps of S parameters (reflection or transmission coefficients):
// 20 log10 |live / reference| in dB and its angle in degrees, at the live frequencies that
// lie inside the reference's sweep (the reference is interpolated between its points). A
// reference point of 0 gives no difference point there.
struct TReferenceDifference {
    TPlotArray Db;
    TPlotArray Degrees;
};
TReferenceDifference ReferenceDifference(const TScanArray& ALive, const TScanArray& AReference);

// The plot's range from its finite values, at least AMinSpan wide, with a margin of a tenth.
void FitRangeToData(TPlot& APlot, float AMinSpan);

class TReferenceTrace : public QObject {
public:
    // Runs a menu handler with the window's error handling.
    using TGuard = std::function<void(const std::function<void()>&)>;

    // ALive: the window's results, read when storing and for the difference; must outlive us.
    TReferenceTrace(QWidget* AWindow, const TVnaResults& ALive, TUiServices AUi, TGuard AGuard);
    ~TReferenceTrace() override;

    // The views that draw the reference (both may be null).
    void Attach(TChartFrame* AChart, TSmithChartFrame* ASmith);
    // "Store as Reference", "Load Reference...", "Clear Reference", "Difference to Reference".
    void AddMenuItems(QMenu* AMenu);
    // Enabled states and check marks.
    void UpdateActions();

    // A copy of the live measurement; raises std::runtime_error when there is none.
    void Store();
    // The measurement of a Touchstone file (reflection when it has any, else transmission);
    // a file that cannot be read leaves the reference as it was.
    void Load(const QString& AFileName);
    void LoadMNUClick();
    void Clear();
    // The live measurement changed: the difference window follows.
    void LiveChanged();

    bool Empty() const { return !FReflection && !FTransmission; }
    bool IsReflection() const { return FReflection; }
    // The reference's curves, indexed by parameter (measured curves only, no fit).
    const TVnaResults& Curves() const { return *FCurves; }
    // The difference window (created at the first use).
    QWidget* DifferenceWindow() const;
    TChartFrame* DifferenceChart() const { return FDiffChart; }
    void ShowDifference(bool AShow);
    // What the difference window says above its chart: what it shows, or why it is empty.
    QString DifferenceNote() const;

    QAction* StoreMNU = nullptr;
    QAction* LoadMNU = nullptr;
    QAction* ClearMNU = nullptr;
    QAction* DifferenceMNU = nullptr;

private:
    void Set(TScanArray AData, bool AReflection, const TScanArray& ARaw = {});
    void Changed();
    void UpdateDifference();
    TScanArray ReferenceS() const;

    QWidget* FWindow;
    const TVnaResults& FLive;
    TUiServices FUi;
    TGuard FGuard;
    std::unique_ptr<TVnaResults> FCurves;
    bool FReflection = false;
    bool FTransmission = false;
    TChartFrame* FChart = nullptr;
    TSmithChartFrame* FSmith = nullptr;
    QWidget* FDiffWindow = nullptr;
    TChartFrame* FDiffChart = nullptr;
    QLabel* FDiffNote = nullptr;
    TReferenceDifference FDiff;
};

}  // namespace orvalis
