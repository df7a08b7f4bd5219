#pragma once
// The "Time Domain" window: the step or impulse response of the last one-port measurement
// against distance (or round-trip time), with the velocity factor and the window's Kaiser beta
// to choose, and the resolution and range the sweep allows said above the chart; a time gate
// (app/GateControls) under them.
#include <QString>
#include <QWidget>
#include <optional>

#include "analysis/Tdr.h"
#include "core/SndTypes0.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QTreeWidget;

namespace orvalis {

class TChartFrame;
class TGateControls;
class TPlots;

class TTdrWindow : public QWidget {
public:
    explicit TTdrWindow(QWidget* AParent = nullptr);
    ~TTdrWindow() override;

    // The impedances of a one-port measurement (ohms); empty: none. The response is computed
    // now when the window is shown, else when it is shown next.
    void SetMeasurement(const TScanArray& AImpedance);

    QComboBox* ResponseBox = nullptr;  // impulse, step, step as impedance (TTdrQuantity order)
    QComboBox* AxisBox = nullptr;      // distance, time
    // The velocity factor: a preset, or any value from MinVelocityFactor to 1 typed in.
    QComboBox* VelocityBox = nullptr;
    static constexpr double MinVelocityFactor = 0.1;
    QDoubleSpinBox* BetaBox = nullptr;
    // Unticked, the chart ends a little beyond the farthest clear reflection instead of at the
    // end of the range, which is mostly empty for a short cable.
    QCheckBox* WholeRangeBox = nullptr;
    QLabel* InfoLabel = nullptr;  // resolution and range, or why there is no response
    TChartFrame* Chart = nullptr;
    QLabel* CursorLabel = nullptr;          // the value under the cursor on the chart
    QTreeWidget* ReflectionList = nullptr;  // the largest reflections: distance, time, level
    TGateControls* Gate = nullptr;
    static constexpr int ListedReflections = 8;

    // The read-out for the chart's pixel APos: the axis value and the response there; empty
    // outside the plot or without a response.
    QString CursorText(QPoint APos) const;

    // The last response; nothing without a measurement or when it could not be computed.
    const std::optional<TTdrResult>& Result() const { return FResult; }
    TTdrSettings Settings() const;
    TTdrQuantity Quantity() const;
    bool AgainstDistance() const;

    // Computes the response again for the current settings.
    void Recompute();

protected:
    void showEvent(QShowEvent* AEvent) override;
    void hideEvent(QHideEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void wheelEvent(QWheelEvent* AEvent) override;

private:
    void FillPlots(TPlots& APlots) const;
    QString InfoText() const;
    // Where the chart ends (in the axis' unit) when the whole range is not asked for.
    double ShownExtent() const;
    void FillReflectionList();
    // The factor in use: the last one chosen or typed within MinVelocityFactor .. 1.
    double VelocityFactor() const;
    // Takes the box's factor, or refuses one out of range (a word in the info line); the box
    // then shows the factor in use.
    void VelocityEdited();
    static QString VelocityText(double AFactor);

    TScanArray FImpedance;
    double FVelocity = DefaultVelocityFactor;
    QString FVelocityRefusal;  // why the last typed factor was not taken; empty: it was
    bool FStale = true;
    std::optional<TTdrResult> FResult;
    QString FError;
    TTdrWorkspace FWorkspace;
};

}  // namespace orvalis
