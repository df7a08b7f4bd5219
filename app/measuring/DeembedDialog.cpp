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

#include "analysis/Deembed.h"
#include "touchstone/TouchStone.h"

namespace orvalis {

TDeembedding::TDeembedding(QWidget* AWindow, TFixtureStep& AStep, TUiServices AUi)
    : QObject(AWindow), FWindow(AWindow), FStep(AStep), FUi(std::move(AUi))
{
    CreateDialog();
}

void TDeembedding::CreateDialog()
{
    Dialog = new QDialog(FWindow);
    Dialog->setObjectName(QStringLiteral("DeembedDialog"));
    Dialog->setWindowTitle(QStringLiteral("De-embedding"));
    auto* grid = new QGridLayout(Dialog);
    auto* text = new QLabel(QStringLiteral("The fixture between the calibration plane and the device, as its "
                                           "two-port Touchstone file (S2P):"),
                            Dialog);
    text->setWordWrap(true);
    grid->addWidget(text, 0, 0, 1, 2);
    FileEdit = new QLineEdit(Dialog);
    FileEdit->setObjectName(QStringLiteral("DeembedFileEdit"));
    FileEdit->setMinimumWidth(360);
    grid->addWidget(FileEdit, 1, 0);
    BrowseBtn = new QToolButton(Dialog);
    BrowseBtn->setObjectName(QStringLiteral("DeembedBrowseBtn"));
    BrowseBtn->setText(QStringLiteral("Browse..."));
    grid->addWidget(BrowseBtn, 1, 1);
    OnBox = new QCheckBox(QStringLiteral("De-embed every reflection sweep"), Dialog);
    OnBox->setObjectName(QStringLiteral("DeembedOnBox"));
    grid->addWidget(OnBox, 2, 0, 1, 2);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Dialog);
    grid->addWidget(Buttons, 3, 0, 1, 2);
    connect(Buttons, &QDialogButtonBox::accepted, Dialog, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, Dialog, &QDialog::reject);
    connect(BrowseBtn, &QToolButton::clicked, Dialog, [this] {
        if (!FUi.FileDialog)
            return;
        TFileDialogRequest r;
        r.Parent = Dialog;
        r.Title = QStringLiteral("Fixture's Two-Port File");
        r.Filter = QStringLiteral("S2P Files (*.s2p *.ts);;All Files (*)");
        r.Directory = FileEdit->text().isEmpty() ? QString() : QFileInfo(FileEdit->text()).absolutePath();
        const QString name = FUi.FileDialog(r);
        if (name.isEmpty())
            return;
        FileEdit->setText(name);
        OnBox->setChecked(true);  // a fixture just chosen is meant to be used
    });
}

QAction* TDeembedding::AddMenuItem(QMenu* AMenu)
{
    MenuAction = AMenu->addAction(QStringLiteral("De-embedding..."));
    MenuAction->setObjectName(QStringLiteral("DeembedMNU"));
    return MenuAction;
}

void TDeembedding::Execute()
{
    FileEdit->setText(FFileName);
    OnBox->setChecked(On());
    if (Dialog->exec() != QDialog::Accepted)
        return;
    const QString name = FileEdit->text().trimmed();
    if (name.isEmpty()) {
        Clear();
        return;
    }
    if (name != FFileName)
        Load(name);
    SetOn(OnBox->isChecked());
}

void TDeembedding::Load(const QString& AFileName)
{
    const std::string path = AFileName.toStdString();
    const QString shown = QFileInfo(AFileName).fileName();
    TTouchstoneData d = ReadTouchstoneData(path);
    if (d.TwoPort.Empty())
        throw std::runtime_error(shown.toStdString() +
                                 " is no two-port file: a fixture needs all four S parameters (an S2P file)");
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
    if (AOn && !FStep.Network)
        throw std::runtime_error("Choose the fixture's two-port file first");
    FStep.On = AOn;
    Changed();
}

bool TDeembedding::On() const
{
    return FStep.Active();
}

QString TDeembedding::Note() const
{
    return On() ? QStringLiteral("de-embedded through ") + QFileInfo(FFileName).fileName() : QString();
}

QString TDeembedding::Restore(const std::string& AFileName, bool AOn)
{
    if (AFileName.empty()) {
        if (!FFileName.isEmpty() || FStep.Network)
            Clear();
        return {};
    }
    try {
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
    if (OnChange)
        OnChange();
}

}  // namespace orvalis
