/*
 * Keeps the fixture that de-embedding refers sweeps through: a two-port network written into the
 * sweep flow's TFixtureStep, its file name, and the switch held in that step. Execute shows the
 * shared file-choice dialog and applies what is chosen through Load, Clear and SetOn. Restore
 * applies the saved choice and turns an exception into a message. Every change ends in Changed,
 * which calls OnChange so the status line can follow through Note.
 */
#include "app/measuring/DeembedDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <memory>
#include <stdexcept>

#include "app/base/FileChoiceDialog.h"
#include "analysis/Deembed.h"
#include "touchstone/TouchStone.h"

namespace orvalis {

TDeembedding::TDeembedding(QWidget* AWindow, TFixtureStep& AStep, TUiServices AUi)
    : QObject(AWindow), FWindow(AWindow), FStep(AStep), FUi(std::move(AUi))
{
    // The dialog is built once here and reused by each Execute.
    CreateDialog();
}

void TDeembedding::CreateDialog()
{
    const TFileChoiceDialog d = MakeFileChoiceDialog(FWindow, {QStringLiteral("Deembed"), QStringLiteral("De-embedding"),
                                 QStringLiteral("The fixture between the calibration plane and the device, as its "
                                                "two-port Touchstone file (S2P):"),
                                 QStringLiteral("De-embed every reflection sweep"),
                                 QStringLiteral("Fixture's Two-Port File"),
                                 QStringLiteral("S2P Files (*.s2p *.ts);;All Files (*)")}, FUi.FileDialog);
    Dialog = d.Dialog;
    FileEdit = d.FileEdit;
    BrowseBtn = d.BrowseBtn;
    OnBox = d.OnBox;
    Buttons = d.Buttons;
}

QAction* TDeembedding::AddMenuItem(QMenu* AMenu)
{
    MenuAction = AMenu->addAction(QStringLiteral("De-embedding..."));
    MenuAction->setObjectName(QStringLiteral("DeembedMNU"));
    return MenuAction;
}

void TDeembedding::Execute()
{
    // The dialog opens on the current choice each time, and nothing is applied before OK, so
    // Cancel leaves file and switch untouched.
    FileEdit->setText(FFileName);
    OnBox->setChecked(On());
    if (Dialog->exec() != QDialog::Accepted)
        return;
    const QString name = FileEdit->text().trimmed();
    // An emptied field removes the fixture and switches off, whatever the check box says.
    if (name.isEmpty()) {
        Clear();
        return;
    }
    // The same name is not read again, so only the switch changes. A Load that throws skips SetOn.
    if (name != FFileName)
        Load(name);
    SetOn(OnBox->isChecked());
}

void TDeembedding::Load(const QString& AFileName)
{
    const std::string path = AFileName.toStdString();
    const QString shown = QFileInfo(AFileName).fileName();
    // Read before anything is assigned, so a read error or a file without a two-port leaves the
    // step, the name and the switch as they were.
    TTouchstoneData d = ReadTouchstoneData(path);
    if (d.TwoPort.Empty())
        throw std::runtime_error(shown.toStdString() +
                                 " is no two-port file: a fixture needs all four S parameters (an S2P file)");
    // Assigned only after the checks. The new shared network replaces the step's and is labelled
    // with the bare file name.
    FStep.Network = std::make_shared<const TTwoPortInterp>(d.TwoPort, shown.toStdString());
    FFileName = AFileName;
    Changed();
}

void TDeembedding::Clear()
{
    FStep.Network.reset();
    FStep.On = false;
    FFileName.clear();
    Changed();
}

void TDeembedding::SetOn(bool AOn)
{
    // Switching off needs no network; only switching on does.
    if (AOn && !FStep.Network)
        throw std::runtime_error("Choose the fixture's two-port file first");
    FStep.On = AOn;
    Changed();
}

bool TDeembedding::On() const
{
    // Goes by the step's Active rather than by FStep.On alone.
    return FStep.Active();
}

QString TDeembedding::Note() const
{
    // Only the bare name is shown, e.g. /data/jig.s2p gives "de-embedded through jig.s2p".
    return On() ? QStringLiteral("de-embedded through ") + QFileInfo(FFileName).fileName() : QString();
}

QString TDeembedding::Restore(const std::string& AFileName, bool AOn)
{
    if (AFileName.empty()) {
        // Clear is skipped when nothing is chosen, so OnChange is not called for nothing.
        if (!FFileName.isEmpty() || FStep.Network)
            Clear();
        return {};
    }
    try {
        // A Load that throws leaves file, network and switch as they were and skips SetOn. Its
        // text is appended to the returned message.
        Load(QString::fromStdString(AFileName));
        SetOn(AOn);
    } catch (const std::exception& e) {
        return QStringLiteral("The fixture of the last run could not be read; de-embedding is off. ") +
               QString::fromStdString(e.what());
    }
    return {};
}

void TDeembedding::Changed()
{
    // OnChange may be unset; then a change notifies no one.
    if (OnChange)
        OnChange();
}

}  // namespace orvalis
