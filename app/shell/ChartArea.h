#pragma once
// The window's chart area and fit panel: the rectangular and Smith charts with their context
// menu and zoom, the choice of chart, the plotted parameters, and the RLC drawing with the fit
// order, its best-order search and figures. The window makes the controls (MainControls.cpp).
#include <QImage>
#include <QObject>

#include "results/VnaResults.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QRadioButton;
class QSlider;
class QSpinBox;
class QToolButton;
class QWheelEvent;
class QWidget;

namespace orvalis {

class TMainForm;
class TChartFrame;
class TSmithChartFrame;
class TChartSelectionFrame;
class TRlcFrame;

class TChartArea : public QObject {
public:
    explicit TChartArea(TMainForm& AForm);

    void SelectSmithMode(bool AValue);
    void ChartRadioButtonClick();
    void ModeRadioGroupClick();
    // Ticks exactly the parameters of ASelection in the "Plotted Parameters" list.
    void SelectParams(TVnaParams ASelection);
    void SetFitOnSmith(bool AShow);  // "Show on Smith Chart"
    // Enabled states and check marks of the chart choice.
    void UpdateActions(bool AReflection);
    // The order beside the slider and the fit's RMS error under it, from the results.
    void ShowFitFigures();
    // One zoom step per notch of the wheel for the chart on view; false when AEvent is not a
    // vertical turn.
    bool WheelZoom(QWheelEvent* AEvent);

    // --- handlers (public so that tests can act as the user does) ---
    void TrackBar1Change();
    void BestOrderButtonClick();  // moves the Order slider to the best order
    void CheckBox1Click();
    void ResetZoomMNUClick();
    void PopupMenu1Popup();

    // The two chart views as plain widgets.
    QWidget* SmithView() const;
    QWidget* ChartView() const;
    // The picture of the visible chart as it is shown now, and of the circuit.
    QImage ChartImage() const;
    QImage CircuitImage() const;

    // --- the controls, named as in the layout ---
    QRadioButton* RectangularChartRadioButton = nullptr;
    QRadioButton* SmithChartRadioButton = nullptr;
    TChartSelectionFrame* ChartSelectionFrame1 = nullptr;
    TRlcFrame* RlcFrame1 = nullptr;
    QSlider* TrackBar1 = nullptr;  // fit order 1..30
    QToolButton* BestOrderButton = nullptr;
    QCheckBox* CheckBox1 = nullptr;  // "Show on Smith Chart"
    QWidget* Panel5 = nullptr;       // the chart area
    TChartFrame* Chart = nullptr;
    TSmithChartFrame* Smith = nullptr;
    QSpinBox* OrderSpin = nullptr;  // the fit order as a number, beside the slider
    QLabel* FitRmsLabel = nullptr;  // the fit's RMS error, under the slider
    QAction* RectangularChartMNU = nullptr;
    QAction* SmithChartMNU = nullptr;
    QAction* ResetZoomMNU = nullptr;  // View and the chart's context menu: the whole range again
    QMenu* PopupMenu1 = nullptr;      // the rectangular chart's context menu
    QAction* PutRawIQDatatoClipboard1 = nullptr;

private:
    TMainForm& FForm;
    // Wheel movement not yet turned into zoom steps: fine-grained wheels and touchpads send
    // fractions of a notch (120 units), and a zoom step per event would race away.
    int FWheelRemainder = 0;
};

}  // namespace orvalis
