#pragma once
// The note over the chart when a reflection measurement shows what no passive one-port can: a
// negative resistance at many points (typically a two-port device swept in Reflection mode).
#include "core/SndTypes0.h"

class QLabel;
class QWidget;

namespace orvalis {

// A hidden note, to be laid over the chart area.
QLabel* MakeReflectionHint(QWidget* AParent);
// Shown with the figure when AImpedance looks non-passive, hidden otherwise (also for an empty
// sweep: no reflection measurement).
void ShowReflectionHint(QLabel* AHint, const TScanArray& AImpedance);

}  // namespace orvalis
