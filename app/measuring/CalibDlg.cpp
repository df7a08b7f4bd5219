/*
 * Builds the fixed-layout calibration dialog and wires its controls to one shared calibration set,
 * the VNA client, the sweep flow and the progress dialog. A standard button checks the board state
 * and the plan, tells the flow which standard comes next, starts the scan, and waits in the modal
 * progress dialog while the flow fills the set. Every handler runs through Guarded, which passes
 * errors to the error box and then refreshes the indicators; a 100 ms timer also refreshes them
 * while the dialog is shown. Kits are listed in a combo mirrored index by index by FKits, and
 * Clear keeps one copy of the set for Undo.
 */
#include "app/measuring/CalibDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include "app/base/Guard.h"
#include "app/measuring/KitDlg.h"
#include "app/base/Pictures.h"
#include "app/measuring/ProgrDlg.h"
#include "instrument/SweepFlow.h"
#include "calibration/Calibr.h"
#include "core/Arith.h"
#include "vna/VnaCli.h"

namespace orvalis {

namespace {

const char* const CalibrationFilter = "Calibration Files (*.ini);;All Files (*)";

QSpinBox* MakeSpin(QWidget* AParent, const char* AName, int AMin, int AMax, int AStep, int AValue)
{
    auto* s = new QSpinBox(AParent);
    s->setObjectName(QString::fromLatin1(AName));
    s->setRange(AMin, AMax);
    s->setSingleStep(AStep);
    s->setValue(AValue);
    return s;
}

QToolButton* MakeButton(QWidget* AParent, const char* AName, const QString& ACaption)
{
    auto* b = new QToolButton(AParent);
    b->setObjectName(QString::fromLatin1(AName));
    b->setText(ACaption);
    b->setAutoRaise(true);  // flat
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Several buttons override this size after creation (Clear, Undo and the kit buttons).
    b->setFixedSize(93, 25);
    return b;
}

// A 16 x 16 window onto the 32 x 16 indicator strip; the strip is moved to choose the half.
QLabel* MakeIndicator(QWidget* AParent, const char* AName)
{
    auto* window = new QLabel(AParent);
    window->setObjectName(QString::fromLatin1(AName));
    window->setFixedSize(16, 16);
    auto* strip = new QLabel(window);
    // ShowIndicator and IndicatorChecked find the strip by this object name, so the two must stay
    // equal.
    strip->setObjectName(QStringLiteral("Strip"));
    strip->setPixmap(IndicatorStrip());
    strip->setGeometry(0, 0, 32, 16);
    return window;
}

// Kilohertz on the screen, hertz in the set: the way out rounds halves to even.
int HzToKHz(std::int32_t AHz)
{
    return Rnd(AHz / 1000.0);
}

}  // namespace

TCalibrationDialog::TCalibrationDialog(QWidget* AParent, THermesVnaClient& ACli, TCalibrationData& AClb,
                                       TProgressDialog& AProgress, TSweepFlow& ASweep, TUiServices AUi,
                                       const QString& ACalibrationFolder)
    : QDialog(AParent),
      FCli(ACli),
      FClb(AClb),
      FProgress(AProgress),
      FSweep(ASweep),
      FUi(std::move(AUi)),
      FFolder(ACalibrationFolder)
{
    setObjectName(QStringLiteral("CalibrationDialog"));
    setWindowTitle(QStringLiteral("Calibration"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setFixedSize(296, 337);

    GroupBox1 = new QGroupBox(QStringLiteral(" Calibration Settings "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 6, 280, 124);
    Label1 = new QLabel(QStringLiteral("Start,  kHz"), GroupBox1);
    Label1->setGeometry(16, 24, 90, 21);
    SpinEdit1 = MakeSpin(GroupBox1, "SpinEdit1", 100, 61000, 1000, 100);
    SpinEdit1->setGeometry(120, 24, 100, 21);
    Label2 = new QLabel(QStringLiteral("End, kHz"), GroupBox1);
    Label2->setGeometry(16, 50, 90, 21);
    SpinEdit2 = MakeSpin(GroupBox1, "SpinEdit2", 101, 61000, 1000, 60000);
    SpinEdit2->setGeometry(120, 50, 100, 21);
    Label3 = new QLabel(QStringLiteral("Points"), GroupBox1);
    Label3->setGeometry(16, 76, 90, 21);
    SpinEdit3 = MakeSpin(GroupBox1, "SpinEdit3", 2, 100000, 1, 600);
    SpinEdit3->setGeometry(120, 76, 100, 21);
    CheckBox1 = new QCheckBox(QStringLiteral("20-dB Attenuator"), GroupBox1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(16, 100, 130, 19);
    LogCheckBox = new QCheckBox(QStringLiteral("Log Spacing"), GroupBox1);
    LogCheckBox->setObjectName(QStringLiteral("LogCheckBox"));
    LogCheckBox->setGeometry(150, 100, 120, 19);

    GroupBox2 = new QGroupBox(QStringLiteral(" Calibrate "), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(8, 136, 280, 116);
    GroupBox2->setAutoFillBackground(true);
    QPalette pal = GroupBox2->palette();
    pal.setColor(QPalette::Window, QColor(219, 219, 219));
    GroupBox2->setPalette(pal);

    OpenBtn = MakeButton(GroupBox2, "OpenBtn", QStringLiteral("Open"));
    CalibrateSBtn = MakeButton(GroupBox2, "CalibrateSBtn", QStringLiteral("Short"));
    CalibrateLBtn = MakeButton(GroupBox2, "CalibrateLBtn", QStringLiteral("Load 50Ω"));
    Image1 = MakeIndicator(GroupBox2, "Image1");
    Image2 = MakeIndicator(GroupBox2, "Image2");
    Image3 = MakeIndicator(GroupBox2, "Image3");
    int y = 24;
    // Rows are 30 px apart (y = 24, 54, 84). Each indicator sits 4 px lower than its button so the
    // 16 px icon is centred on the 25 px button.
    for (auto [image, button] :
         {std::pair{Image1, OpenBtn}, std::pair{Image2, CalibrateSBtn}, std::pair{Image3, CalibrateLBtn}}) {
        image->move(14, y + 4);
        button->move(36, y);
        y += 30;
    }
    LoadBtn = MakeButton(GroupBox2, "LoadBtn", QStringLiteral("Load"));
    LoadBtn->setIcon(ButtonIcon(TButtonPicture::bpLoad));
    LoadBtn->move(172, 24);
    SaveBtn = MakeButton(GroupBox2, "SaveBtn", QStringLiteral("Save"));
    SaveBtn->setIcon(ButtonIcon(TButtonPicture::bpSave));
    SaveBtn->move(172, 54);
    SaveBtn->setEnabled(false);
    SpeedButton1 = MakeButton(GroupBox2, "SpeedButton1", QStringLiteral("Clear"));
    SpeedButton1->setIcon(ButtonIcon(TButtonPicture::bpClear));
    SpeedButton1->setFixedSize(58, 25);
    SpeedButton1->move(172, 84);
    UndoBtn = MakeButton(GroupBox2, "UndoBtn", QStringLiteral("Undo"));
    UndoBtn->setFixedSize(40, 25);
    UndoBtn->move(232, 84);
    UndoBtn->setToolTip(QStringLiteral("Bring back the calibration set cleared last"));
    UndoBtn->setEnabled(false);

    // What the standards are: ideal, or as a calibration kit defines them.
    KitLabel = new QLabel(QStringLiteral("Kit"), this);
    KitLabel->setGeometry(12, 260, 24, 20);
    KitCombo = new QComboBox(this);
    KitCombo->setObjectName(QStringLiteral("KitCombo"));
    KitCombo->setGeometry(40, 258, 120, 24);
    KitCombo->addItem(QStringLiteral("Ideal"));
    KitLoadBtn = MakeButton(this, "KitLoadBtn", QStringLiteral("Load Kit"));
    KitLoadBtn->setFixedSize(62, 25);
    KitLoadBtn->move(164, 258);
    KitEditBtn = MakeButton(this, "KitEditBtn", QStringLiteral("Edit Kit"));
    KitEditBtn->setFixedSize(62, 25);
    KitEditBtn->move(228, 258);

    FileNameLabel = new QLabel(QStringLiteral("Calibration File: "), this);
    FileNameLabel->setObjectName(QStringLiteral("FileNameLabel"));
    FileNameLabel->setGeometry(10, 288, 276, 16);

    OkBtn = new QPushButton(QStringLiteral("Close"), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setGeometry((296 - 75) / 2, 308, 75, 25);
    OkBtn->setDefault(true);  // Enter closes; Esc closes through QDialog's reject
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);

    connect(OpenBtn, &QToolButton::clicked, this, [this] { CalibrateBtnClick(1); });
    // FTransmission is read at click time, so the middle button sends tag 4 (thru) or 2 (short)
    // according to the current mode.
    connect(CalibrateSBtn, &QToolButton::clicked, this, [this] { CalibrateBtnClick(FTransmission ? 4 : 2); });
    connect(CalibrateLBtn, &QToolButton::clicked, this, [this] { CalibrateBtnClick(3); });
    connect(LoadBtn, &QToolButton::clicked, this, [this] { LoadBtnClick(); });
    connect(SaveBtn, &QToolButton::clicked, this, [this] { SaveBtnClick(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(UndoBtn, &QToolButton::clicked, this, [this] { UndoBtnClick(); });
    // ShowKit sets FShowingKit while it changes the combo itself, so only a choice made by the
    // user reaches KitComboChange.
    connect(KitCombo, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
        if (!FShowingKit)
            KitComboChange(AIndex);
    });
    connect(KitLoadBtn, &QToolButton::clicked, this, [this] { KitLoadBtnClick(); });
    connect(KitEditBtn, &QToolButton::clicked, this, [this] { KitEditBtnClick(); });
    // The editor works on the caller's copy, which is overwritten only when the editor is
    // accepted.
    EditKit = [this](TCalKit& AKit) {
        TKitDialog d(this, FUi.ErrorBox);
        d.SetKit(AKit);
        if (d.exec() != QDialog::Accepted)
            return false;
        AKit = d.Kit();
        return true;
    };
    for (QSpinBox* s : {SpinEdit1, SpinEdit2, SpinEdit3})
        connect(s, &QSpinBox::valueChanged, this, [this] { UpdateIndicators(); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { UpdateIndicators(); });
    connect(LogCheckBox, &QCheckBox::toggled, this, [this] { UpdateIndicators(); });

    // Qt has no idle event: a short timer keeps the indicators and Save current while shown.
    FIdleTimer = new QTimer(this);
    // The timer is created stopped; showEvent starts it and hideEvent stops it.
    FIdleTimer->setInterval(100);
    connect(FIdleTimer, &QTimer::timeout, this, [this] { UpdateIndicators(); });

    // The calibration folder, with any missing parents; both file dialogs start there.
    QDir().mkpath(FFolder);
    UpdateIndicators();
}

template <class THandler>
void TCalibrationDialog::Guarded(THandler&& AHandler)
{
    // After the handler, with or without an error reported, the indicators and Save/Undo reflect
    // whatever the handler changed.
    RunGuarded(this, FUi.ErrorBox, std::forward<THandler>(AHandler));
    UpdateIndicators();
}

void TCalibrationDialog::showEvent(QShowEvent* AEvent)
{
    // The controls are filled from the set before the dialog first paints, so they start out
    // matching the set.
    Guarded([this] { ShowCalibrationParams(); });
    FIdleTimer->start();
    QDialog::showEvent(AEvent);
}

void TCalibrationDialog::hideEvent(QHideEvent* AEvent)
{
    FIdleTimer->stop();
    QDialog::hideEvent(AEvent);
}

void TCalibrationDialog::ShowCalibrationParams()
{
    // A value outside a spin box's range shows as the nearest end of the range.
    SpinEdit1->setValue(HzToKHz(FClb.FreqB));
    SpinEdit2->setValue(HzToKHz(FClb.FreqE));
    SpinEdit3->setValue(FClb.PointCnt);
    CheckBox1->setChecked(FClb.Atten);
    LogCheckBox->setChecked(FClb.Log);
    const QString full = QString::fromStdString(FClb.FileName);
    FileNameLabel->setText(QStringLiteral("Calibration File: ") + QFileInfo(full).fileName());
    FileNameLabel->setToolTip(full);
    ShowKit(FClb.Kit);
    UpdateIndicators();
}

void TCalibrationDialog::ShowKit(const TCalKit& AKit)
{
    FShowingKit = true;
    // Clears the flag on every exit, including when addItem or setCurrentIndex throws, so the
    // combo never stays deaf.
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FShowingKit};
    std::size_t index = AKit.IsIdeal() ? 0 : FKits.size();
    for (std::size_t i = 1; i < FKits.size() && index == FKits.size(); ++i)
        if (FKits[i] == AKit)
            index = i;
    if (index == FKits.size()) {
        FKits.push_back(AKit);
        KitCombo->addItem(AKit.Name.empty() ? QStringLiteral("(unnamed kit)") : QString::fromStdString(AKit.Name));
    }
    KitCombo->setCurrentIndex(int(index));
}

void TCalibrationDialog::ChooseKit(const TCalKit& AKit)
{
    // A different kit changes every corrected result: the set counts as changed.
    if (!(FClb.Kit == AKit)) {
        FClb.Kit = AKit;
        FClb.Changed = true;
    }
    ShowKit(AKit);
}

void TCalibrationDialog::KitComboChange(int AIndex)
{
    Guarded([&] {
        // An index of -1 (no current item) or one beyond FKits is ignored.
        if (AIndex >= 0 && std::size_t(AIndex) < FKits.size())
            ChooseKit(FKits[std::size_t(AIndex)]);
    });
}

void TCalibrationDialog::KitLoadBtnClick()
{
    Guarded([this] {
        TFileDialogRequest r;
        r.Parent = this;
        r.Title = QStringLiteral("Load Calibration Kit");
        r.Directory = FFolder;
        r.Filter = QString::fromLatin1(CalibrationFilter);
        r.DefaultSuffix = QStringLiteral("ini");
        const QString name = FUi.FileDialog ? FUi.FileDialog(r) : QString();
        if (name.isEmpty())
            return;
        TCalKit kit = LoadKitFile(name.toStdString());
        // A kit file without a name is named after the file, e.g. "mykit.ini" becomes "mykit".
        if (kit.Name.empty())
            kit.Name = QFileInfo(name).completeBaseName().toStdString();
        ChooseKit(kit);
    });
}

void TCalibrationDialog::KitEditBtnClick()
{
    Guarded([this] {
        TCalKit kit = FClb.Kit;
        if (EditKit && EditKit(kit))
            ChooseKit(kit);
    });
}

bool TCalibrationDialog::SettingsMatch() const
{
    // The spin boxes hold whole kilohertz, so a set whose frequency is not a multiple of 1000 Hz
    // never matches. For example, FreqB 100500 Hz compared with 100 * 1000 = 100000 leaves every
    // indicator unchecked.
    return std::int64_t(SpinEdit1->value()) * 1000 == FClb.FreqB &&
           std::int64_t(SpinEdit2->value()) * 1000 == FClb.FreqE && SpinEdit3->value() == FClb.PointCnt &&
           CheckBox1->isChecked() == FClb.Atten && LogCheckBox->isChecked() == FClb.Log;
}

TSweepPlan TCalibrationDialog::ControlsPlan() const
{
    TSweepPlan plan;
    // Spin values are in kHz: 100 kHz becomes FreqB 100000 Hz.
    plan.FreqB = SpinEdit1->value() * 1000;
    plan.FreqE = SpinEdit2->value() * 1000;
    plan.PointCnt = SpinEdit3->value();
    plan.Log = LogCheckBox->isChecked();
    plan.Atten = CheckBox1->isChecked();
    return plan;
}

void TCalibrationDialog::ShowIndicator(QLabel* AImage, bool AMeasured)
{
    // Offset -16 shows the strip's right half (the check mark) and 0 its left half;
    // IndicatorChecked reads this offset back.
    if (auto* strip = AImage->findChild<QLabel*>(QStringLiteral("Strip")))
        strip->move(AMeasured ? -16 : 0, 0);
}

bool TCalibrationDialog::IndicatorChecked(int AIndex) const
{
    // Any index other than 1 or 2 reads the third indicator.
    const QLabel* image = AIndex == 1 ? Image1 : AIndex == 2 ? Image2 : Image3;
    const auto* strip = image->findChild<QLabel*>(QStringLiteral("Strip"));
    return strip && strip->x() == -16;
}

void TCalibrationDialog::SetTransmissionMode(bool ATransmission)
{
    FTransmission = ATransmission;
    CalibrateSBtn->setText(ATransmission ? QStringLiteral("Thru") : QStringLiteral("Short"));
    for (QWidget* w : std::initializer_list<QWidget*>{OpenBtn, CalibrateLBtn, Image1, Image3})
        w->setVisible(!ATransmission);
    UpdateIndicators();
}

void TCalibrationDialog::UpdateIndicators()
{
    const bool match = SettingsMatch();
    // A standard counts as measured only when its slot holds data and the controls still show the
    // set's plan. Editing a spin box therefore clears the marks until the plan matches again.
    ShowIndicator(Image1, match && !FClb.DataO.empty());
    // In transmission mode the middle indicator follows the thru slot, not the short.
    ShowIndicator(Image2, match && !(FTransmission ? FClb.DataT : FClb.DataS).empty());
    ShowIndicator(Image3, match && !FClb.DataL.empty());
    SaveBtn->setEnabled(FClb.Changed);
    UndoBtn->setEnabled(FUndo != nullptr);
    // The name stays the file's, but the set no longer is what the file holds.
    QString label = QStringLiteral("Calibration File: ") + QFileInfo(QString::fromStdString(FClb.FileName)).fileName();
    if (FClb.Changed && !FClb.FileName.empty())
        label += QStringLiteral(" (modified)");
    // With no file name the label keeps what ShowCalibrationParams last wrote.
    if (FileNameLabel->text() != label && !FClb.FileName.empty())
        FileNameLabel->setText(label);
}

void TCalibrationDialog::CalibrateBtnClick(int ATag)
{
    Guarded([&] {
        // Standards are measured only while the client is running; otherwise the handler only
        // beeps.
        if (FCli.State() != vsRunning) {
            Beep(FUi.Beep);
            return;
        }
        FUndo.reset();  // the undo would throw the new standard away
        const TSweepPlan plan = ControlsPlan();
        // A plan that cannot be swept says why, before anything is sent (start = end, say).
        if (const std::string why = plan.Error(); !why.empty()) {
            if (FUi.ErrorBox)
                FUi.ErrorBox(this, QStringLiteral("This sweep plan cannot be measured: ") + QString::fromStdString(why),
                             std::nullopt);
            return;
        }
        // Tags 1 to 4 are cast straight to TCalStandard, so the tag numbers must keep their
        // meaning.
        const auto standard = static_cast<TCalStandard>(ATag);
        if (OnStandardSweep)
            OnStandardSweep(standard);
        // Also when the sweep cannot start or is cancelled: the chosen device comes back.
        struct TSweepEnd {
            const std::function<void()>& Proc;
            ~TSweepEnd()
            {
                if (Proc)
                    Proc();
            }
        } sweepEnd{OnStandardSweepEnd};
        // The flow must know the standard and the plan before the scan starts, because it stores
        // the incoming data into that standard's slot.
        FSweep.BeginStandard(standard, plan);
        FCli.SetAtten(CheckBox1->isChecked());
        // Log spacing sends the explicit frequency list; linear spacing sends only start, end and
        // point count.
        if (plan.Log)
            FCli.ScanFrequencies(plan.Frequencies());
        else
            FCli.Scan(plan.FreqB, plan.FreqE, plan.PointCnt);
        // Blocks in the modal progress dialog until the sweep ends or is cancelled; only then does
        // the end guard run.
        FProgress.Execute();
    });
}

void TCalibrationDialog::LoadBtnClick()
{
    Guarded([this] {
        TFileDialogRequest r;
        // Load and Save are also used from the main window while this dialog is hidden; the file
        // dialog then belongs to the parent window.
        r.Parent = isVisible() ? static_cast<QWidget*>(this) : parentWidget();
        r.Title = QStringLiteral("Load Calibration Data");
        r.Directory = FFolder;
        r.Filter = QString::fromLatin1(CalibrationFilter);
        r.DefaultSuffix = QStringLiteral("ini");
        const QString name = FUi.FileDialog ? FUi.FileDialog(r) : QString();
        if (name.isEmpty())
            return;
        FClb.LoadFromFile(name.toStdString());
        // An Undo here would put the cleared set back over the file just loaded.
        FUndo.reset();
        ShowCalibrationParams();
    });
}

void TCalibrationDialog::SaveBtnClick()
{
    Guarded([this] {
        TFileDialogRequest r;
        r.Parent = isVisible() ? static_cast<QWidget*>(this) : parentWidget();
        r.Save = true;
        r.Title = QStringLiteral("Save Calibration Data");
        r.Directory = FFolder;
        r.Filter = QString::fromLatin1(CalibrationFilter);
        r.DefaultSuffix = QStringLiteral("ini");
        // Proposes the set's current file name, without its folder, since the dialog starts in the
        // calibration folder.
        r.FileName = QFileInfo(QString::fromStdString(FClb.FileName)).fileName();
        const QString name = FUi.FileDialog ? FUi.FileDialog(r) : QString();
        if (name.isEmpty())
            return;
        // The hourglass goes away again whether or not the save succeeds.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        struct TRestore {
            ~TRestore() { QApplication::restoreOverrideCursor(); }
        } restore;
        // ShowCalibrationParams runs only if the save returns normally; a thrown error leaves the
        // label as it was.
        FClb.SaveToFile(name.toStdString());
        ShowCalibrationParams();
    });
}

void TCalibrationDialog::SpeedButton1Click()
{
    Guarded([this] {
        const bool holds = !FClb.DataO.empty() || !FClb.DataS.empty() || !FClb.DataL.empty() || !FClb.DataT.empty();
        // Only the first answer ("Clear") goes on. Cancel or any other result keeps the set.
        // Without a Question service the set is cleared without asking.
        if (holds && FUi.Question &&
            FUi.Question(this, QStringLiteral("Clear every standard of this calibration set?"),
                         {QStringLiteral("Clear"), QStringLiteral("Cancel")}) != 0)
            return;
        // The snapshot is taken before SetPlan and assigned only after it succeeds, so a failing
        // SetPlan keeps the earlier undo. Clearing an empty set stores null, which disables Undo.
        auto undo = holds ? std::make_shared<TCalibrationData>(FClb) : nullptr;
        FClb.SetPlan(ControlsPlan());
        FUndo = std::move(undo);
    });
}

void TCalibrationDialog::UndoBtnClick()
{
    Guarded([this] {
        if (!FUndo)
            return;
        // Only one level of undo exists: after restoring, the snapshot is dropped.
        FClb = *FUndo;
        FUndo.reset();
        ShowCalibrationParams();
    });
}

}  // namespace orvalis
