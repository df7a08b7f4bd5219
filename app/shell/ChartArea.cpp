/*
 * Handles the chart area's controls: the mode and the chart radio buttons decide which of the
 * Smith and rectangular views is visible, the plotted-parameter list follows the measuring mode,
 * and the fit-order slider recomputes the fitted results and then redraws the circuit, both charts
 * and the markers. The results, options, tools and UI services all belong to the main form; the
 * class itself keeps only the wheel remainder. ModeRadioGroupClick ends by calling
 * ChartRadioButtonClick, so both entry points leave the visible view consistent with the mode.
 */
#include "app/shell/ChartArea.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidgetItem>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/FitFigures.h"
#include "app/measuring/MeasuringControls.h"
#include "app/shell/Main.h"
#include "app/tools/CircuitTools.h"
#include "app/tools/MarkerTools.h"
#include "app/tools/WindowTools.h"
#include "core/Beep.h"
#include "fitting/RlcFit.h"
#include "results/VnaResults.h"
#include "views/ChartFrm.h"
#include "views/ChartSelFrm.h"
#include "views/RlcFrm.h"
#include "views/SmithFrm.h"

namespace orvalis {

TChartArea::TChartArea(TMainForm& AForm) : FForm(AForm)
{
    setObjectName(QStringLiteral("ChartArea"));
}

// Both handlers are called directly, not left to a toggle signal, so the views follow even when
// the chosen button was already checked.
void TChartArea::SelectSmithMode(bool AValue)
{
    if (AValue)
        SmithChartRadioButton->setChecked(true);
    else
        RectangularChartRadioButton->setChecked(true);
    ChartRadioButtonClick();
    ModeRadioGroupClick();
}

void TChartArea::ChartRadioButtonClick()
{
    // The Smith chart appears only in reflection mode; in transmission mode the rectangular chart
    // shows even with the Smith button checked. Exactly one of the two views is visible
    // afterwards.
    const bool smith = FForm.Measuring->IsReflectionMode() && SmithChartRadioButton->isChecked();
    Smith->setVisible(smith);
    Chart->setVisible(!smith);
}

void TChartArea::ModeRadioGroupClick()
{
    // The parameter group is switched before ParamsToChart, so the chart redraws with the curves
    // of the new group.
    ChartSelectionFrame1->SetParamGroup(FForm.Measuring->IsReflectionMode() ? vpgReflectionParams
                                                                            : vpgTransmissionParams);
    Chart->ParamsToChart();
    ChartRadioButtonClick();
}

// The outer loop runs two passes: the first unticks every row outside ASelection, the second ticks
// those inside it. Parameters for which RowOf returns null are skipped in both passes.
void TChartArea::SelectParams(TVnaParams ASelection)
{
    // Unticks first: the list refuses a tick beyond the curves the chart draws.
    for (const bool tick : {false, true})
        for (int p = 0; p < VnaParamCount; ++p)
            if (QTreeWidgetItem* row = ChartSelectionFrame1->RowOf(TVnaParam(p)))
                if (ASelection.Contains(TVnaParam(p)) == tick)
                    row->setCheckState(0, tick ? Qt::Checked : Qt::Unchecked);
}

void TChartArea::SetFitOnSmith(bool AShow)
{
    CheckBox1->setChecked(AShow);
}

void TChartArea::UpdateActions(bool AReflection)
{
    // Outside reflection mode the Smith choice can't be made from the menu or the button; the two
    // menu check marks copy the radio buttons.
    SmithChartMNU->setEnabled(AReflection);
    SmithChartRadioButton->setEnabled(AReflection);
    RectangularChartMNU->setChecked(RectangularChartRadioButton->isChecked());
    SmithChartMNU->setChecked(SmithChartRadioButton->isChecked());
}

void TChartArea::TrackBar1Change()
{
    TVnaResults& res = *FForm.Res;
    // The slider's value is stored as the fit's complexity. When there is no fitted impedance yet,
    // only the figures are updated.
    res.Rlc->Complexity = TrackBar1->value();
    if (res.Rlc->FittedZ.empty()) {
        ShowFitFigures();
        return;
    }
    // The results are recomputed first, because the circuit, both charts and the markers redraw
    // from them.
    res.ComputeReflectionParams();
    FForm.Tools->Circuit->ShowCircuit();
    Smith->update();
    Chart->ParamsToChart();
    FForm.Tools->Markers->Refresh();
    ShowFitFigures();
    FForm.ShowStatus();
}

void TChartArea::ShowFitFigures()
{
    {
        const QSignalBlocker quiet(OrderSpin);  // it follows the slider, not the other way round
        OrderSpin->setValue(TrackBar1->value());
    }
    TrackBar1->setToolTip(QStringLiteral("Fit order %1").arg(TrackBar1->value()));
    const TVnaResults& res = *FForm.Res;
    // The label is emptied when there is no RLC result or no reflection data. The error text is
    // told whether a fit exists, meaning both FittedZ and Tanks hold values.
    const bool data = res.Rlc && res.HasReflectionData();
    const bool fitted = data && !res.Rlc->FittedZ.empty() && !res.Rlc->Tanks.empty();
    // The figure of the drawing's note and of Copy: over the band the circuit was fitted to.
    FitRmsLabel->setText(data ? FitErrorText(SummariseFit(*res.Rlc, res.FitBand), fitted) : QString());
}

void TChartArea::ResetZoomMNUClick()
{
    Chart->ResetZoom();
    Chart->update();
    Smith->ResetZoom();
}

void TChartArea::BestOrderButtonClick()
{
    // Only the search is the button's own: the slider then fits at the order found as if moved by hand.
    const TVnaResults& res = *FForm.Res;
    const auto& best = FForm.Options().BestFitOrder;
    // The order is 0 when no search function is set or there is no reflection data, and any value
    // below the slider's minimum beeps and leaves the slider alone. A larger order is clamped: a
    // search returning 45 with a maximum of 30 sets 30.
    const int order = best && res.HasReflectionData() ? best(PointsInBand(res.CorrectedData, res.FitBand)) : 0;
    if (order < TrackBar1->minimum()) {
        Beep(FForm.Ui().Beep);
        return;
    }
    TrackBar1->setValue(std::min(order, TrackBar1->maximum()));
}

void TChartArea::CheckBox1Click()
{
    Smith->update();
}

bool TChartArea::WheelZoom(QWheelEvent* AEvent)
{
    const int delta = AEvent->angleDelta().y();
    // Zero vertical delta, such as a horizontal-only scroll, returns false so the caller can
    // handle the event.
    if (delta == 0)
        return false;
    // Only the chart on view zooms: a hidden one would be found zoomed into an empty corner.
    if (!Chart->isVisible() && !Smith->isVisible()) {
        // The event is consumed even when neither view is visible, so it doesn't pass on.
        AEvent->accept();
        return true;
    }
    const QPoint global = AEvent->globalPosition().toPoint();
    const Qt::KeyboardModifiers mods = AEvent->modifiers();
    // One zoom step per notch of 120 units, whatever the device sends at a time.
    if ((FWheelRemainder > 0) != (delta > 0))
        FWheelRemainder = 0;
    // When the wheel reverses, the remainder is reset first. Example: three events of +40 give 40,
    // 80, then 120, which is one step with 0 left; a -40 event after a remainder of 80 resets it
    // and leaves -40.
    FWheelRemainder += delta;
    while (std::abs(FWheelRemainder) >= 120) {
        const bool up = FWheelRemainder > 0;
        // The remainder moves 120 toward zero for each step, so a single event of +250 zooms twice
        // and keeps 10.
        FWheelRemainder -= up ? 120 : -120;
        FForm.Guarded([&] {
            // The rectangular chart also gets the modifiers; the Smith chart zooms only when the
            // pointer lies inside it.
            if (Chart->isVisible())
                Chart->MouseWheel(mods, global, up);
            else if (Smith->rect().contains(Smith->mapFromGlobal(global)))
                Smith->MouseWheel(Smith->mapFromGlobal(global), up);
        });
    }
    AEvent->accept();
    return true;
}

void TChartArea::PopupMenu1Popup()
{
    // The raw IQ copy item shows only when Ctrl is held as the menu opens.
    PutRawIQDatatoClipboard1->setVisible(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier));
}

QWidget* TChartArea::SmithView() const
{
    return Smith;
}

QWidget* TChartArea::ChartView() const
{
    return Chart;
}

QImage TChartArea::ChartImage() const
{
    // The image is taken of whichever view is visible, the Smith chart first.
    return Smith->isVisible() ? Smith->RenderImage() : Chart->RenderImage();
}

QImage TChartArea::CircuitImage() const
{
    return RlcFrame1->Bitmap();
}

}  // namespace orvalis
