#pragma once
// Limit lines as the rectangular chart draws them: each segment a straight line over its
// frequencies, against the axis of the curve it limits, in one dark red that none of the
// curves, markers or grid lines use. The chart only draws what it is given; which limits apply
// and whether a sweep passes is the window's business.
#include <QColor>
#include <functional>
#include <vector>

#include "results/VnaResults.h"
#include "views/ReferenceCurves.h"

class QPainter;

namespace orvalis {

struct TChartLimitLine {
    TVnaParam Param = vpRetLoss;
    double StartHz = 0.0, StopHz = 0.0;
    double StartLevel = 0.0, StopLevel = 0.0;  // in the curve's unit, without prefix
    bool Upper = true;
};
using TChartLimitLines = std::vector<TChartLimitLine>;
// Asked at every repaint, so the chart shows the limits as they are now.
using TChartLimitSource = std::function<TChartLimitLines()>;

inline const QColor LimitLineColor(160, 0, 0);

// The lines of AParam on a chart of AMapping (its curve's axis), clipped to the plot. An upper
// limit is drawn solid, a lower one dashed.
void DrawLimitLines(QPainter& APainter, const TChartLimitLines& ALines, TVnaParam AParam,
                    const TCurveMapping& AMapping);

}  // namespace orvalis
