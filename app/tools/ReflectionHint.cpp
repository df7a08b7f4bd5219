/*
 * Builds a hidden, word-wrapped warning label and shows or hides it for an impedance sweep. The
 * label is shown only when LooksNonPassive judges the sweep non-passive, and then it gives the
 * share of points with negative resistance as a percentage; otherwise it is hidden.
 */
#include "app/tools/ReflectionHint.h"

#include <QLabel>
#include <cmath>

#include "analysis/Passivity.h"

namespace orvalis {

QLabel* MakeReflectionHint(QWidget* AParent)
{
    auto* hint = new QLabel(AParent);
    hint->setObjectName(QStringLiteral("ReflectionHint"));
    hint->setWordWrap(true);
    hint->setMaximumWidth(360);
    hint->setMargin(6);
    hint->setStyleSheet(QStringLiteral("background: rgb(255, 244, 204); color: rgb(128, 64, 0);"
                                       " border: 1px solid rgb(224, 176, 96);"));
    hint->hide();
    return hint;
}

void ShowReflectionHint(QLabel* AHint, const TScanArray& AImpedance)
{
    if (!AHint)
        return;
    if (!LooksNonPassive(AImpedance)) {
        AHint->hide();
        return;
    }
    // The fraction from NegativeResistanceFraction is rounded to a whole percent: 0.237 gives 24.
    const int percent = int(std::lround(100.0 * NegativeResistanceFraction(AImpedance)));
    AHint->setText(QStringLiteral("Negative resistance at %1 % of the points, which no passive one-port shows. "
                                  "Is a two-port device connected in Reflection mode (use Transmission), "
                                  "or does the calibration no longer fit the set-up?")
                       .arg(percent));
    AHint->show();
    // raise keeps the note above its sibling widgets, such as the chart it is laid over.
    AHint->raise();
}

}  // namespace orvalis
