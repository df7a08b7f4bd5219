/*
 * Keeps the port extension in two spin boxes, which are its only store: Extension reads them and
 * SetExtension writes them. Both a typed value and a value from SetExtension reach OnChange
 * through valueChanged. AutoDelay reads the last reflection through the given function and adds
 * the delay it finds.
 */
#include "app/measuring/PortExtBar.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <stdexcept>

namespace orvalis {

TPortExtBar::TPortExtBar(QWidget* AParent, std::function<const TScanArray&()> ALastReflection)
    : QFrame(AParent), FLastReflection(std::move(ALastReflection))
{
    setObjectName(QStringLiteral("PortExtBar"));
    setToolTip(QStringLiteral("Port extension: removed from every reflection measurement"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(2, 0, 2, 0);
    lay->setSpacing(3);
    DelayEdit = new QDoubleSpinBox(this);
    DelayEdit->setObjectName(QStringLiteral("PortDelayEdit"));
    // Delay in ps to one decimal, up to a million either way; loss in dB to two decimals from 0 to
    // 100. Values set later are clamped to these ranges by setValue.
    DelayEdit->setRange(-1e6, 1e6);
    DelayEdit->setDecimals(1);
    DelayEdit->setKeyboardTracking(false);
    LossEdit = new QDoubleSpinBox(this);
    LossEdit->setObjectName(QStringLiteral("PortLossEdit"));
    LossEdit->setRange(0, 100);
    LossEdit->setDecimals(2);
    LossEdit->setKeyboardTracking(false);
    AutoBtn = new QToolButton(this);
    AutoBtn->setObjectName(QStringLiteral("PortAutoBtn"));
    AutoBtn->setText(QStringLiteral("Auto"));
    AutoBtn->setToolTip(QStringLiteral("The delay that makes the open or short just measured flat in phase"));
    lay->addWidget(new QLabel(QStringLiteral("Ext. ps"), this));
    lay->addWidget(DelayEdit);
    lay->addWidget(new QLabel(QStringLiteral("dB"), this));
    lay->addWidget(LossEdit);
    lay->addWidget(AutoBtn);
    for (QDoubleSpinBox* s : {DelayEdit, LossEdit})
        connect(s, &QDoubleSpinBox::valueChanged, this, [this] {
            if (OnChange)
                OnChange();
        });
}

TPortExtension TPortExtBar::Extension() const
{
    return TPortExtension{DelayEdit->value(), LossEdit->value()};
}

void TPortExtBar::SetExtension(const TPortExtension& AExtension)
{
    DelayEdit->setValue(AExtension.DelayPs);
    LossEdit->setValue(AExtension.LossDb);
}

void TPortExtBar::AutoDelay()
{
    // Without a source the array is empty, and the size check below fails.
    const TScanArray& last = FLastReflection ? FLastReflection() : TScanArray{};
    if (last.size() < 2)
        throw std::invalid_argument("Measure an open or a short at the end of the extension first");
    // Added, not set: the measurement already has the current delay removed, so AutoPortDelay
    // finds only the part still left.
    DelayEdit->setValue(DelayEdit->value() + AutoPortDelay(last));
}

}  // namespace orvalis
