#pragma once
// The port extension on the main window: one-way delay (ps), loss (dB) and Auto, which finds
// the delay that makes the open or short now measured at the end of the extension flat in phase.
#include <QFrame>
#include <functional>

#include "calibration/PortExtension.h"
#include "core/SndTypes0.h"

class QDoubleSpinBox;
class QToolButton;

namespace orvalis {

class TPortExtBar : public QFrame {
    Q_OBJECT
public:
    // ALastReflection gives the last corrected reflection measurement (extension applied).
    TPortExtBar(QWidget* AParent, std::function<const TScanArray&()> ALastReflection);

    TPortExtension Extension() const;
    void SetExtension(const TPortExtension& AExtension);
    // Adds the delay still left in the last measurement of an open or short; raises
    // std::invalid_argument when there is no reflection measurement.
    void AutoDelay();

    std::function<void()> OnChange;

    // --- public for tests only ---
    QDoubleSpinBox* DelayEdit = nullptr;  // ps
    QDoubleSpinBox* LossEdit = nullptr;   // dB
    QToolButton* AutoBtn = nullptr;

private:
    std::function<const TScanArray&()> FLastReflection;
};

}  // namespace orvalis
