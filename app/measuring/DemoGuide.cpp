#include "app/measuring/DemoGuide.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <memory>
#include <optional>

#include "app/measuring/CalibDlg.h"
#include "sim/BoardSim.h"

namespace orvalis {

TSimDevice CalibrationStandardDevice(TCalStandard AStandard, bool AReflection)
{
    switch (AStandard) {
        case TCalStandard::Open:
            return TSimDevice::Open();
        case TCalStandard::Short:
            return AReflection ? TSimDevice::Short() : TSimDevice::Thru();
        case TCalStandard::Thru:
            return TSimDevice::Thru();
        case TCalStandard::Load:
            break;
    }
    return TSimDevice::Load();
}

void ConnectStandardsOnSimulator(TCalibrationDialog& ADialog, TBoardSimulator& ASimulator,
                                 std::function<bool()> AReflection)
{
    // The device chosen in the Simulator menu while a standard is connected in its place.
    auto chosen = std::make_shared<std::optional<TSimDevice>>();
    ADialog.OnStandardSweep = [&ASimulator, chosen, AReflection = std::move(AReflection)](TCalStandard AStandard) {
        // Set before the sweep's first frequency command leaves, so every sample the sweep
        // takes (after the board's frequency-change marker) already sees the standard.
        if (!*chosen)
            *chosen = ASimulator.Device();
        ASimulator.SetDevice(CalibrationStandardDevice(AStandard, AReflection()));
    };
    ADialog.OnStandardSweepEnd = [&ASimulator, chosen]() noexcept {
        if (!*chosen)
            return;
        try {
            ASimulator.SetDevice(**chosen);
        } catch (...) {
            // Out of memory for one device copy: the standard stays connected, nothing worse.
        }
        chosen->reset();
    };
}

TDemoHint::TDemoHint(QWidget* AParent) : QFrame(AParent)
{
    setObjectName(QStringLiteral("DemoHint"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(255, 250, 205));  // a pale note colour
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 4, 6);
    Label = new QLabel(Text(), this);
    Label->setObjectName(QStringLiteral("DemoHintLabel"));
    Label->setWordWrap(true);
    row->addWidget(Label, 1);
    CloseButton = new QToolButton(this);
    CloseButton->setObjectName(QStringLiteral("DemoHintClose"));
    CloseButton->setText(QStringLiteral("×"));
    CloseButton->setToolTip(QStringLiteral("Close this note"));
    CloseButton->setAutoRaise(true);
    row->addWidget(CloseButton, 0, Qt::AlignTop);
    connect(CloseButton, &QToolButton::clicked, this, &QWidget::hide);
    setMaximumWidth(420);
}

QString TDemoHint::Text()
{
    return QStringLiteral(
        "Demo mode: a simulated board is connected.\n"
        "1. Calibrate...: press Open, Short and Load 50Ω (each standard is connected for you).\n"
        "2. Choose a device in the Simulator menu.\n"
        "3. Press Sweep.");
}

}  // namespace orvalis
