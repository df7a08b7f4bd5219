/*
 * Holds the plan to measure with and mirrors it in four controls. While FFollow is set, Plan asks
 * FCalibrationPlan on every call, so a changed calibration shows once Refresh runs. Editing a
 * control, or SetPlan, puts the values in FPlan and stops following, and Cal Plan starts following
 * again. Refresh writes the plan into the controls with FShowing set, so the change signals this
 * causes are not read back as edits. Every accepted change ends in OnChange.
 */
#include "app/measuring/PlanBar.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QToolButton>
#include <cmath>
#include <stdexcept>

#include "calibration/Calibr.h"

namespace orvalis {

namespace {

// Frequencies are kept in hertz and shown in kHz. A step of 1000 kHz moves the value by 1 MHz.
// Without keyboard tracking, valueChanged comes only when typing is finished, not at each digit.
QDoubleSpinBox* MakeKHz(QWidget* AParent, const char* AName)
{
    auto* s = new QDoubleSpinBox(AParent);
    s->setObjectName(QString::fromLatin1(AName));
    s->setDecimals(3);  // whole hertz
    s->setRange(MinPlanFreq / 1000.0, MaxPlanFreq / 1000.0);
    s->setSingleStep(1000);
    s->setKeyboardTracking(false);
    return s;
}

}  // namespace

TPlanBar::TPlanBar(QWidget* AParent, std::function<TSweepPlan()> ACalibrationPlan)
    : QFrame(AParent), FCalibrationPlan(std::move(ACalibrationPlan))
{
    setObjectName(QStringLiteral("PlanBar"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(2, 0, 2, 0);
    lay->setSpacing(3);
    StartEdit = MakeKHz(this, "PlanStartEdit");
    StopEdit = MakeKHz(this, "PlanStopEdit");
    PointsEdit = new QSpinBox(this);
    PointsEdit->setObjectName(QStringLiteral("PlanPointsEdit"));
    PointsEdit->setRange(MinPlanPoints, MaxPlanPoints);
    PointsEdit->setKeyboardTracking(false);
    SpacingCombo = new QComboBox(this);
    SpacingCombo->setObjectName(QStringLiteral("PlanSpacingCombo"));
    SpacingCombo->addItems({QStringLiteral("Linear"), QStringLiteral("Log")});
    CalPlanBtn = new QToolButton(this);
    CalPlanBtn->setObjectName(QStringLiteral("CalPlanBtn"));
    CalPlanBtn->setText(QStringLiteral("Cal Plan"));
    CalPlanBtn->setToolTip(QStringLiteral("Measure with the calibration's own plan"));
    lay->addWidget(new QLabel(QStringLiteral("Start, kHz"), this));
    lay->addWidget(StartEdit);
    lay->addWidget(new QLabel(QStringLiteral("Stop, kHz"), this));
    lay->addWidget(StopEdit);
    lay->addWidget(new QLabel(QStringLiteral("Points"), this));
    lay->addWidget(PointsEdit);
    lay->addWidget(SpacingCombo);
    lay->addWidget(CalPlanBtn);

    for (QDoubleSpinBox* s : {StartEdit, StopEdit})
        connect(s, &QDoubleSpinBox::valueChanged, this, [this] { ControlsChanged(); });
    connect(PointsEdit, &QSpinBox::valueChanged, this, [this] { ControlsChanged(); });
    connect(SpacingCombo, &QComboBox::currentIndexChanged, this, [this] { ControlsChanged(); });
    connect(CalPlanBtn, &QToolButton::clicked, this, [this] { FollowCalibration(); });
    Refresh();
}

TSweepPlan TPlanBar::Plan() const
{
    // The attenuation comes from the calibration even for a chosen plan; only start, stop, points
    // and spacing are the user's.
    TSweepPlan p = FFollow && FCalibrationPlan ? FCalibrationPlan() : FPlan;
    if (FCalibrationPlan)
        p.Atten = FCalibrationPlan().Atten;
    return p;
}

void TPlanBar::SetPlan(const TSweepPlan& APlan)
{
    // Checked before anything changes, so a rejected plan leaves FPlan, the following state and
    // the controls as they were.
    if (const std::string why = APlan.Error(); !why.empty())
        throw std::invalid_argument(why);
    FPlan = APlan;
    FFollow = false;
    Refresh();
    if (OnChange)
        OnChange();
}

void TPlanBar::FollowCalibration()
{
    FFollow = true;
    Refresh();
    if (OnChange)
        OnChange();
}

void TPlanBar::Refresh()
{
    // Never under the user's fingers: a box being typed into keeps its text.
    for (QWidget* w : std::initializer_list<QWidget*>{StartEdit, StopEdit, PointsEdit})
        if (w->hasFocus())
            return;
    const TSweepPlan p = Plan();
    // Each setter below may emit a change signal; FShowing makes ControlsChanged ignore it.
    FShowing = true;
    StartEdit->setValue(p.FreqB / 1000.0);
    StopEdit->setValue(p.FreqE / 1000.0);
    PointsEdit->setValue(p.PointCnt);
    SpacingCombo->setCurrentIndex(p.Log ? 1 : 0);
    CalPlanBtn->setEnabled(!FFollow);
    FShowing = false;
}

void TPlanBar::ControlsChanged()
{
    if (FShowing)
        return;
    // Typed values take effect as they are, even when they cannot be swept yet: the sweep
    // says why (a plan message), and the next keystroke may mend it.
    FPlan.FreqB = static_cast<std::int32_t>(std::lround(StartEdit->value() * 1000.0));
    FPlan.FreqE = static_cast<std::int32_t>(std::lround(StopEdit->value() * 1000.0));
    FPlan.PointCnt = PointsEdit->value();
    FPlan.Log = SpacingCombo->currentIndex() == 1;
    // Any edit ends following, so Plan returns FPlan from now on and Cal Plan can be pressed.
    FFollow = false;
    CalPlanBtn->setEnabled(true);
    if (OnChange)
        OnChange();
}

}  // namespace orvalis
