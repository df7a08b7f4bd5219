#pragma once
// The time gate of the time-domain window: on/off, start and stop (in the chart's unit, metres
// or nanoseconds), pass or stop; its edges drawn on the time chart and dragged there; the gated
// reflection drawn as the "Gated" curve on the main charts while the window is open, and on
// request fitted (it becomes the measurement, the measurement the reference) or saved.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/Gate.h"
#include "app/base/UiServices.h"
#include "core/SndTypes0.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPainter;
class QPushButton;
class QWidget;

namespace orvalis {

class TChartFrame;
class TSmithChartFrame;
class TVnaResults;

class TGateControls : public QObject {
public:
    // Puts its row of controls into ALayout and draws on ATimeChart (both the window's).
    TGateControls(QWidget* AWindow, TChartFrame* ATimeChart, QBoxLayout* ALayout);
    ~TGateControls() override;

    // The main window's charts that show the Gated curve (either may be null).
    void AttachViews(TChartFrame* AChart, TSmithChartFrame* ASmith);
    // Shows the Gated curve there or not (the window is open or closed).
    void SetViewsShown(bool AShown);
    void SetUi(TUiServices AUi) { FUi = std::move(AUi); }
    // "Fit gated": gets the gated impedances; the main window makes them the measurement.
    std::function<void(const TScanArray& AImpedance)> OnFitGated;

    // The measurement's reflection coefficients and its response (null: none), the chart's axis
    // and the velocity factor: the gate is computed again.
    void SetMeasurement(const TScanArray& AReflection, const TTdrResult* AResponse, bool AAgainstDistance,
                        double AVelocityFactor);

    QCheckBox* OnBox = nullptr;
    QDoubleSpinBox* StartBox = nullptr;
    QDoubleSpinBox* StopBox = nullptr;
    QComboBox* ModeBox = nullptr;  // Pass, Stop (TGateMode order)
    QPushButton* FitButton = nullptr;
    QPushButton* SaveButton = nullptr;
    QLabel* NoteLabel = nullptr;  // what the gate does, or why it cannot

    bool Active() const;
    // The gate in round-trip seconds.
    TGate Gate() const { return FGate; }
    void SetGate(const TGate& AGate);
    // The gated reflection coefficients and their curves; empty without an active gate.
    const TScanArray& GatedReflection() const { return FGated; }
    const TVnaResults& GatedCurves() const { return *FCurves; }
    // Writes the gated reflection as a one-port Touchstone file (replaced only once written
    // whole); raises on failure.
    void SaveGated(const QString& AFileName) const;
    void SaveClick();
    void FitClick();

    // The edge under the chart's pixel APos: 0 the start, 1 the stop; none when not near one.
    std::optional<int> EdgeAt(QPoint APos) const;
    // The chart's pixel column of an edge (0 start, 1 stop) as last painted.
    double EdgePixel(int AEdge) const;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void Recompute();
    void FieldsFromGate();
    void GateFromFields();
    void Paint(QPainter& APainter) const;
    void ShowViews();
    double ToUnit(double ASeconds) const;
    double FromUnit(double AValue) const;
    QString NoteText() const;

    QWidget* FWindow;
    TChartFrame* FTimeChart;
    TChartFrame* FChart = nullptr;
    TSmithChartFrame* FSmith = nullptr;
    bool FViewsShown = false;
    TUiServices FUi;

    TScanArray FReflection;
    const TTdrResult* FResponse = nullptr;
    bool FDistance = true;
    double FVelocity = DefaultVelocityFactor;
    TGate FGate;
    bool FGateSet = false;  // a gate was chosen (else the first one is put on the largest reflection)
    TScanArray FGated;
    std::unique_ptr<TVnaResults> FCurves;
    QString FError;
    std::optional<int> FDragging;
};

}  // namespace orvalis
