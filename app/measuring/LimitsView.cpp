/*
 * Keeps the chosen limits file, its switch and the verdict label for the status line. Load, Clear,
 * SetOn and Restore change the choice, and each change passes through Changed, which drops the
 * last verdict and the live counts before calling OnChange. Check runs a TLimitChecker over the
 * results shown and keeps its TLimitResult in FLast. It also counts sweeps and failures while the
 * live run number stays the same. VerdictText and ShowVerdict turn that into the coloured label,
 * and Lines converts the segments for the chart while on.
 */
#include "app/measuring/LimitsView.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QToolButton>
#include <stdexcept>

#include "app/base/FileChoiceDialog.h"
#include "results/VnaResults.h"

namespace orvalis {

namespace {

// A frequency in a sentence: "2 MHz", "14.25 MHz", "950 kHz".
QString SentenceFreq(double AHz)
{
    // The largest unit the value reaches is chosen. Format 'g' with 12 digits drops trailing
    // zeros, e.g. 14250000 gives "14.25 MHz" and 950000 gives "950 kHz". A value below 1000, or a
    // negative one, stays in Hz.
    if (AHz >= 1e9)
        return QString::number(AHz / 1e9, 'g', 12) + QStringLiteral(" GHz");
    if (AHz >= 1e6)
        return QString::number(AHz / 1e6, 'g', 12) + QStringLiteral(" MHz");
    if (AHz >= 1e3)
        return QString::number(AHz / 1e3, 'g', 12) + QStringLiteral(" kHz");
    return QString::number(AHz, 'g', 12) + QStringLiteral(" Hz");
}

}  // namespace

// Background colours under the white text that ShowVerdict sets.
const QColor TLimitLines::PassColor(0, 140, 0);
const QColor TLimitLines::FailColor(200, 0, 0);

TLimitLines::TLimitLines(QWidget* AWindow, TUiServices AUi) : QObject(AWindow), FWindow(AWindow), FUi(std::move(AUi))
{
    Verdict = new QLabel(AWindow);
    Verdict->setObjectName(QStringLiteral("LimitVerdict"));
    Verdict->setAlignment(Qt::AlignCenter);
    Verdict->setContentsMargins(6, 0, 6, 0);
    Verdict->setAutoFillBackground(true);
    // Hidden until a check has something to say.
    Verdict->hide();
    CreateDialog();
}

void TLimitLines::CreateDialog()
{
    const TFileChoiceDialog d = MakeFileChoiceDialog(FWindow, {QStringLiteral("Limits"), QStringLiteral("Limit Lines"),
                                 QStringLiteral("Upper and lower limits on the curves, from a limits file "
                                                "(one section per segment: Curve, Type, StartHz, StopHz, Level):"),
                                 QStringLiteral("Check every measurement against the limits"),
                                 QStringLiteral("Limits File"),
                                 QStringLiteral("Limits Files (*.ini);;All Files (*)")}, FUi.FileDialog);
    Dialog = d.Dialog;
    FileEdit = d.FileEdit;
    BrowseBtn = d.BrowseBtn;
    OnBox = d.OnBox;
    Buttons = d.Buttons;
}

QAction* TLimitLines::AddMenuItem(QMenu* AMenu)
{
    MenuAction = AMenu->addAction(QStringLiteral("Limit Lines..."));
    MenuAction->setObjectName(QStringLiteral("LimitsMNU"));
    return MenuAction;
}

void TLimitLines::Execute()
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
    // The same name is not read again, so only the switch changes. A Load that throws skips SetOn.
    if (name != FFileName)
        Load(name);
    SetOn(OnBox->isChecked());
}

void TLimitLines::Load(const QString& AFileName)
{
    // ReadLimitsFile returns before any member is assigned, so a file that raises keeps the former
    // limits and name.
    FLimits = ReadLimitsFile(AFileName.toStdString());
    FFileName = AFileName;
    Changed();
}

void TLimitLines::Clear()
{
    FLimits.reset();
    FFileName.clear();
    FOn = false;
    Changed();
}

void TLimitLines::SetOn(bool AOn)
{
    // Switching off needs no limits; only switching on does.
    if (AOn && !FLimits)
        throw std::runtime_error("Choose a limits file first");
    FOn = AOn;
    Changed();
}

QString TLimitLines::Restore(const std::string& AFileName, bool AOn)
{
    if (AFileName.empty()) {
        // Skipped when nothing is chosen, so OnChange is not called needlessly.
        if (!FFileName.isEmpty() || FLimits)
            Clear();
        return {};
    }
    try {
        // A Load that throws skips SetOn and leaves the former choice; its text ends the returned
        // message.
        Load(QString::fromStdString(AFileName));
        SetOn(AOn);
    } catch (const std::exception& e) {
        return QStringLiteral("The limits file of the last run could not be read; the limits are off. ") +
               QString::fromStdString(e.what());
    }
    return {};
}

void TLimitLines::Changed()
{
    // A verdict against other limits (or none) no longer holds.
    FLast.reset();
    FNotChecked.clear();
    // The counts restart too, so a new file or switch begins a fresh "FAIL n of m" tally.
    FLiveSweeps = FLiveFailures = 0;
    Verdict->hide();
    if (OnChange)
        OnChange();
}

void TLimitLines::Check(const TVnaResults& ARes, int ALiveRun)
{
    // The old verdict goes first, so an early return leaves none.
    FLast.reset();
    FNotChecked.clear();
    // Run 0 leaves the counts alone, and a different nonzero run restarts them: checks in runs 3,
    // 3, 4 count 1, 2, then 1.
    if (ALiveRun != 0 && ALiveRun != FLiveRun)
        FLiveSweeps = FLiveFailures = 0;
    FLiveRun = ALiveRun;
    // With limits off or no data of either kind, the label is hidden. FLiveRun has still been
    // updated.
    if (!On() || (!ARes.HasReflectionData() && !ARes.HasTransmissionData())) {
        Verdict->hide();
        return;
    }
    // FLimits holds a value here, since On() requires it.
    TLimitChecker checker(*FLimits);
    try {
        checker.AddResults(ARes);
        FLast = checker.Result();
    } catch (const ELimitsError& e) {
        // Limits of another mode's curves: told, not a failure of the device.
        FNotChecked = QString::fromStdString(e.what());
    }
    // Only live sweeps that produced a verdict are counted; an unchecked one changes neither
    // count.
    if (ALiveRun != 0 && FLast) {
        ++FLiveSweeps;
        FLiveFailures += FLast->Pass() ? 0 : 1;
    }
    // Grey marks a measurement that could not be checked.
    ShowVerdict(VerdictText(), !FLast ? QColor(110, 110, 110) : FLast->Pass() ? PassColor : FailColor);
}

QString TLimitLines::VerdictText() const
{
    // No verdict and no reason give empty text, which hides the label.
    if (!FLast)
        return FNotChecked.isEmpty() ? QString() : QStringLiteral("Limits not checked");
    QString text;
    // No point fell inside any segment; this still reads as a pass.
    if (FLast->Checked == 0)
        text = QStringLiteral("PASS (no point inside the limits)");
    else if (FLast->Pass())
        text = QStringLiteral("PASS");
    else
        text = QStringLiteral("FAIL at ") + SentenceFreq(double(FLast->FirstFailFreq));
    // The tally follows the verdict during a live run, e.g. "FAIL at 14.25 MHz - FAIL 2 of 5
    // sweeps".
    if (FLiveRun != 0 && FLiveSweeps > 0)
        text += QStringLiteral(" - FAIL %1 of %2 sweeps").arg(FLiveFailures).arg(FLiveSweeps);
    return text;
}

void TLimitLines::ShowVerdict(const QString& AText, const QColor& AColor)
{
    QPalette pal = Verdict->palette();
    pal.setColor(QPalette::Window, AColor);
    pal.setColor(QPalette::WindowText, Qt::white);
    Verdict->setPalette(pal);
    Verdict->setText(AText);
    // The reason of a measurement left unchecked is long: it is the tooltip.
    Verdict->setToolTip(FNotChecked.isEmpty() ? AText : FNotChecked);
    // Empty text hides the label.
    Verdict->setVisible(!AText.isEmpty());
}

TChartLimitLines TLimitLines::Lines() const
{
    TChartLimitLines lines;
    // Off gives no segments, and FLimits is dereferenced only past this test.
    if (!On())
        return lines;
    for (const TLimitSegment& s : FLimits->Segments)
        lines.push_back({s.Param, s.StartHz, s.StopHz, s.StartLevel, s.StopLevel, s.Kind == TLimitKind::lkUpper});
    return lines;
}

}  // namespace orvalis
