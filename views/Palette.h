#pragma once
// The colours and the font the views share, in one place so that the charts stay alike and
// whatever is drawn on both of them picks from the same set.
#include <QColor>
#include <QFont>
#include <QString>
#include <array>

namespace orvalis {

// Both charts' background, frame (also the frequency axis, the Smith chart's circle and the
// read-out text) and grid.
inline const QColor ChartBackColor(226, 234, 253);
inline const QColor ChartFrameColor(0, 128, 128);
inline const QColor ChartGridColor(94, 174, 174);
// The curves of the rectangular chart, in the order of the selected parameters.
inline const std::array<QColor, 4> PlotColors = {QColor(255, 0, 0), QColor(0, 0, 255), QColor(0, 170, 0),
                                                 QColor(255, 0, 255)};
// The broad band under a fitted curve (the Smith chart's, and the pale form of the green curve).
inline const QColor FitBandColor(166, 240, 166);

// Tahoma 8 pt, as the charts and the window use it; where Tahoma is missing Qt picks its
// nearest sans-serif.
inline QFont ChartFont()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    return f;
}

}  // namespace orvalis
