/*
 * Keeps the averaging count chosen in a submenu of exclusive checkable items, and feeds complete
 * sweeps into one TSweepAverager until that count is reached. SetCount clamps the count, drops any
 * partial average and updates the checks. Take, Result and Progress all work on that same averager
 * and count.
 */
#include "app/measuring/Averaging.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <algorithm>
#include <cmath>

namespace orvalis {

TSweepAveraging::TSweepAveraging(QObject* AParent) : QObject(AParent) {}

QMenu* TSweepAveraging::AddMenu(QMenu* AParentMenu)
{
    FMenu = AParentMenu->addMenu(QStringLiteral("Averaging"));
    FMenu->setObjectName(QStringLiteral("AveragingMenu"));
    FGroup = new QActionGroup(FMenu);
    FGroup->setExclusive(true);
    // One item per count from MinAverageCount to MaxAverageCount. Each item keeps its count in
    // data(), which UpdateChecks reads back to check the right one.
    for (int n = MinAverageCount; n <= MaxAverageCount; ++n) {
        QAction* a = FMenu->addAction(n == 1 ? QStringLiteral("Off (1 Sweep)") : QStringLiteral("%1 Sweeps").arg(n));
        a->setObjectName(QStringLiteral("Average%1MNU").arg(n));
        a->setCheckable(true);
        a->setData(n);
        FGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, n] { SetCount(n); });
    }
    UpdateChecks();
    return FMenu;
}

void TSweepAveraging::SetCount(int ACount)
{
    FCount = std::clamp(ACount, MinAverageCount, MaxAverageCount);
    // Sweeps collected toward the old count would otherwise be counted toward the new one.
    Reset();
    UpdateChecks();
}

void TSweepAveraging::UpdateChecks()
{
    // SetCount may run before AddMenu has built the group.
    if (!FGroup)
        return;
    for (QAction* a : FGroup->actions())
        a->setChecked(a->data().toInt() == FCount);
}

bool TSweepAveraging::Take(const TScanArray& ASweep)
{
    // A sweep of other frequencies than the ones collected so far starts a new average (the
    // previous one was abandoned without a word, as by a lost link).
    try {
        FAverager.Add(ASweep);
    } catch (const std::invalid_argument&) {
        FAverager.Clear();
        FAverager.Add(ASweep);
    }
    // The average is not cleared here, so Result() can still be read after this returns true.
    return FAverager.Count() >= FCount;
}

TScanArray TSweepAveraging::Result() const
{
    return FAverager.Result();
}

int TSweepAveraging::Progress(float AScanProgress) const
{
    // Completed sweeps (at most FCount - 1) plus the fraction of the running one. With FCount 4,
    // two sweeps done and the scan at 0.5, this gives 2.5, so 100 * 2.5 / 4 = 62.5, which rounds
    // to 63. The cap keeps the bar at or below 100.
    const double done = std::min(FAverager.Count(), FCount - 1) + double(std::clamp(AScanProgress, 0.0f, 1.0f));
    return int(std::lround(100.0 * done / FCount));
}

void TSweepAveraging::Reset()
{
    FAverager.Clear();
}

}  // namespace orvalis
