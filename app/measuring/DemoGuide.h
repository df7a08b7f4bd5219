#pragma once
// Demo mode's help for a newcomer. The calibration dialog is modal, so the Simulator menu cannot
// be reached while it is open: each standard button connects its simulated standard for its own
// sweep and then the device chosen before. The first start without a settings file connects by
// itself and shows a small note saying what to do; it goes away with its close button or once a
// measurement is shown.
#include <QFrame>
#include <functional>

#include "instrument/SweepFlow.h"
#include "sim/Devices.h"

class QLabel;
class QToolButton;

namespace orvalis {

class TBoardSimulator;
class TCalibrationDialog;

// The simulated device a standard button measures. In transmission the Short button measures
// the reference, which is the thru.
TSimDevice CalibrationStandardDevice(TCalStandard AStandard, bool AReflection);

// Makes ADialog's standard buttons connect their standard on ASimulator for the sweep, and the
// device connected before once it is over. AReflection tells the window's mode at the click.
void ConnectStandardsOnSimulator(TCalibrationDialog& ADialog, TBoardSimulator& ASimulator,
                                 std::function<bool()> AReflection);

// The first start's note: what to do, in three steps, with a close button. Not modal.
class TDemoHint : public QFrame {
    Q_OBJECT
public:
    explicit TDemoHint(QWidget* AParent);
    static QString Text();

    QLabel* Label = nullptr;
    QToolButton* CloseButton = nullptr;
};

}  // namespace orvalis
