#pragma once
// Averaging in the window: the count (1 to 16, a submenu of checkable items) and the running
// average of one measurement or calibration sweep. The window repeats each sweep until the
// count is reached and only then corrects and shows the mean, so everything downstream (the
// correction, the fit, the error curve) sees averaged data.
#include <QObject>
#include <QString>

#include "core/SndTypes0.h"
#include "vna/SweepAverage.h"

class QAction;
class QActionGroup;
class QMenu;

namespace orvalis {

class TSweepAveraging : public QObject {
public:
    explicit TSweepAveraging(QObject* AParent = nullptr);

    // The "Averaging" submenu with one item per count.
    QMenu* AddMenu(QMenu* AParentMenu);
    QMenu* Menu() const { return FMenu; }

    int Count() const { return FCount; }
    // Clamped to 1..16.
    void SetCount(int ACount);

    // One complete sweep. True when the average is complete and Result() holds it; false when
    // another sweep is needed.
    bool Take(const TScanArray& ASweep);
    TScanArray Result() const;
    // Sweeps of the current average received so far.
    int Done() const { return FAverager.Count(); }
    // The bar's position (0..100) while the sweep of AScanProgress (0..1) runs.
    int Progress(float AScanProgress) const;
    // Forgets the sweeps of an abandoned average.
    void Reset();

private:
    void UpdateChecks();

    int FCount = 1;
    TSweepAverager FAverager;
    QMenu* FMenu = nullptr;
    QActionGroup* FGroup = nullptr;
};

}  // namespace orvalis
