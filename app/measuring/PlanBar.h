#pragma once
// The measurement plan on the main window: start, stop, points and Linear/Log spacing. It
// follows the calibration's plan (which is then used exactly) until the user, or a caller of
// SetPlan, chooses another one; "Cal Plan" goes back to following.
#include <QFrame>
#include <functional>

#include "calibration/SweepPlan.h"

class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class QToolButton;

namespace orvalis {

class TPlanBar : public QFrame {
    Q_OBJECT
public:
    // ACalibrationPlan gives the calibration's plan whenever the bar follows it.
    TPlanBar(QWidget* AParent, std::function<TSweepPlan()> ACalibrationPlan);

    // The plan to measure with: the calibration's while following it, else the chosen one.
    TSweepPlan Plan() const;
    bool FollowsCalibration() const { return FFollow; }
    // Another plan; std::invalid_argument with the plan's message when it cannot be swept.
    void SetPlan(const TSweepPlan& APlan);
    void FollowCalibration();
    // The controls again from the plan (after the calibration changed, say).
    void Refresh();

    std::function<void()> OnChange;  // the plan changed

    // --- public for tests only ---
    QDoubleSpinBox* StartEdit = nullptr;  // kHz
    QDoubleSpinBox* StopEdit = nullptr;   // kHz
    QSpinBox* PointsEdit = nullptr;
    QComboBox* SpacingCombo = nullptr;  // Linear, Log
    QToolButton* CalPlanBtn = nullptr;

private:
    void ControlsChanged();

    std::function<TSweepPlan()> FCalibrationPlan;
    TSweepPlan FPlan;
    bool FFollow = true;
    bool FShowing = false;
};

}  // namespace orvalis
