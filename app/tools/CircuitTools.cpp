/*
 * Adds the RLC Fit panel's extra controls, menu items and context menu, and keeps the drawing in
 * step with the fit held in the host's TVnaResults. ShowCircuit draws the tanks, the note and the
 * tooltip and enables the circuit actions; ShowNoCircuit clears all of them. The fit band, taken
 * from markers 1 and 2, and the weighting are written into the results, after which Refit
 * recomputes the reflection parameters and refreshes every view that depends on them. Handlers
 * that can throw std::runtime_error run inside RunGuarded with the window and the host's ErrorBox.
 */
#include "app/tools/CircuitTools.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMainWindow>
#include <QMenuBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/base/Guard.h"
#include "app/base/UiServices.h"
#include "app/tools/MarkerTools.h"
#include "app/tools/ToolHost.h"
#include "core/TextFile.h"
#include "fitting/SpiceNetlist.h"
#include "plot/CircuitText.h"
#include "plot/Plot.h"
#include "views/ChartFrm.h"
#include "views/RlcFrm.h"
#include "views/SmithFrm.h"

namespace orvalis {

TCircuitTools::TCircuitTools(const TToolHost& AHost, TMarkerTools& AMarkers)
    : QObject(AHost.Window), FHost(AHost), FMarkers(AMarkers)
{
    // The controls go into the parent of the RLC drawing, and their rows are added to it only when
    // its layout is a QVBoxLayout.
    QWidget* panel = FHost.Rlc->parentWidget();
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    FitBandCheckBox = new QCheckBox(QStringLiteral("Fit between markers 1 and 2"), panel);
    FitBandCheckBox->setObjectName(QStringLiteral("FitBandCheckBox"));
    FitBandCheckBox->setToolTip(QStringLiteral("Fit the circuit only to the points between markers 1 and 2"));
    row->addWidget(FitBandCheckBox, 1);
    ShowUncertaintyCheckBox = new QCheckBox(QStringLiteral("±"), panel);
    ShowUncertaintyCheckBox->setObjectName(QStringLiteral("ShowUncertaintyCheckBox"));
    ShowUncertaintyCheckBox->setToolTip(QStringLiteral("Show each value's standard uncertainty in the drawing"));
    // Initial states are read from the drawing and the fit, before the toggled connections below
    // exist, so setting them runs no handler.
    ShowUncertaintyCheckBox->setChecked(FHost.Rlc->ShowUncertainty());
    row->addWidget(ShowUncertaintyCheckBox);
    NoiseWeightCheckBox = new QCheckBox(QStringLiteral("Noise"), panel);
    NoiseWeightCheckBox->setObjectName(QStringLiteral("NoiseWeightCheckBox"));
    NoiseWeightCheckBox->setToolTip(
        QStringLiteral("Weigh each point by the inverse of its noise in ohms (noise equal in the reflection "
                       "coefficient) instead of all alike"));
    NoiseWeightCheckBox->setChecked(NoiseWeighting());
    CopyCircuitButton = new QToolButton(panel);
    CopyCircuitButton->setObjectName(QStringLiteral("CopyCircuitButton"));
    CopyCircuitButton->setText(QStringLiteral("Copy"));
    CopyCircuitButton->setToolTip(QStringLiteral("Copy the circuit as text: every element with its value"));
    row->addWidget(CopyCircuitButton);
    // A row of its own: beside the others it would widen the panel past a laptop's screen.
    auto* weightRow = new QHBoxLayout;
    weightRow->addWidget(NoiseWeightCheckBox);
    weightRow->addStretch(1);
    if (auto* box = qobject_cast<QVBoxLayout*>(panel->layout())) {
        box->addLayout(row);
        box->addLayout(weightRow);
    }

    // Wraps a handler into a slot that runs it through RunGuarded, so that an exception it throws
    // reaches the host's error box.
    auto guarded = [this](auto AHandler) {
        return [this, AHandler] { RunGuarded(FHost.Window, FHost.Ui->ErrorBox, [&] { AHandler(); }); };
    };
    // clicked rather than toggled: FitBandToggled unticks the box itself when it refuses, and with
    // clicked that setChecked(false) does not run the handler again.
    connect(FitBandCheckBox, &QCheckBox::clicked, this,
            [this](bool AChecked) { RunGuarded(FHost.Window, FHost.Ui->ErrorBox, [&] { FitBandToggled(AChecked); }); });
    connect(ShowUncertaintyCheckBox, &QCheckBox::toggled, this, [this](bool AOn) { SetShowUncertainty(AOn); });
    connect(CopyCircuitButton, &QToolButton::clicked, this, guarded([this] { CopyCircuit(); }));
    connect(NoiseWeightCheckBox, &QCheckBox::toggled, this,
            [this](bool AOn) { RunGuarded(FHost.Window, FHost.Ui->ErrorBox, [&] { SetNoiseWeighting(AOn); }); });

    CopyCircuitMNU = new QAction(QStringLiteral("Copy Circuit as Text"), this);
    CopyCircuitMNU->setObjectName(QStringLiteral("CopyCircuitMNU"));
    connect(CopyCircuitMNU, &QAction::triggered, this, guarded([this] { CopyCircuit(); }));
    SaveCircuitSpiceMNU = new QAction(QStringLiteral("Save Circuit as SPICE..."), this);
    SaveCircuitSpiceMNU->setObjectName(QStringLiteral("SaveCircuitSpiceMNU"));
    connect(SaveCircuitSpiceMNU, &QAction::triggered, this, guarded([this] { SaveCircuitAsSpice(); }));
    // In the File menu right after "Save RLC Image...".
    if (auto* file = FHost.Window->findChild<QMenu*>(QStringLiteral("FileMenu"))) {
        const QList<QAction*> actions = file->actions();
        const qsizetype at = actions.indexOf(FHost.CircuitItemsAfter);
        QAction* before = at >= 0 && at + 1 < actions.size() ? actions[at + 1] : nullptr;
        file->insertAction(before, SaveCircuitSpiceMNU);
        file->insertAction(before, CopyCircuitMNU);
    }
    // With ActionsContextMenu, a right-click on the drawing lists the actions added to it below.
    FHost.Rlc->setContextMenuPolicy(Qt::ActionsContextMenu);
    FHost.Rlc->addAction(CopyCircuitMNU);
    FHost.Rlc->addAction(SaveCircuitSpiceMNU);

    // The fit band follows marker moves only through this callback, which replaces any earlier
    // OnMarkersMoved.
    FMarkers.OnMarkersMoved = [this] { MarkersMoved(); };
    ShowCircuit();
}

bool TCircuitTools::HasCircuit() const
{
    const TVnaResults& res = *FHost.Res;
    // A circuit needs reflection data, a non-empty fitted impedance and at least one tank.
    return res.HasReflectionData() && !res.Rlc->FittedZ.empty() && !res.Rlc->Tanks.empty();
}

QString TCircuitTools::CircuitText() const
{
    if (!HasCircuit())
        return {};
    const TVnaResults& res = *FHost.Res;
    // The text holds the tanks, their uncertainties and the fit's summary for the current band.
    return QString::fromStdString(
        CircuitCopyText(res.Rlc->Tanks, &res.Uncertainty.Tanks, SummariseFit(*res.Rlc, res.FitBand)));
}

void TCircuitTools::ShowCircuit()
{
    const TVnaResults& res = *FHost.Res;
    // As the window always did: the fitter's tanks after a reflection fit, an empty list
    // (No Fit) after a failed one.
    if (!res.HasReflectionData()) {
        ShowNoCircuit();
        return;
    }
    {
        // The tanks are drawn even when the list is empty, because the drawing shows that case as
        // No Fit.
        FHost.Rlc->PlotCircuit(&res.Rlc->Tanks, res.Uncertainty.Tanks);
        const TCircuitSummary s = SummariseFit(*res.Rlc, res.FitBand);
        QString note;
        // The note builds up from its parts, for example "Fitted over <band>; RMS error <value>Ω",
        // or just the RMS part when no band is set.
        if (res.FitBand.IsSet())
            note = QStringLiteral("Fitted over %1").arg(QString::fromStdString(res.FitBand.Text()));
        // The RMS error is shown only when a circuit exists and the summary has a figure for it.
        if (HasCircuit() && s.RmsOhm) {
            note += (note.isEmpty() ? QStringLiteral("RMS error ") : QStringLiteral("; RMS error ")) +
                    QString::fromStdString(FormatWithPrefix(float(*s.RmsOhm))) + QStringLiteral("Ω");
        }
        FHost.Rlc->SetNote(note);
        // The tooltip is the same text as Copy puts on the clipboard, and it is empty without a
        // circuit.
        FHost.Rlc->setToolTip(CircuitText().trimmed());
    }
    const bool has = HasCircuit();
    CopyCircuitButton->setEnabled(has);
    CopyCircuitMNU->setEnabled(has);
    SaveCircuitSpiceMNU->setEnabled(has);
}

void TCircuitTools::ShowNoCircuit()
{
    FHost.Rlc->PlotCircuit(nullptr);
    FHost.Rlc->SetNote({});
    FHost.Rlc->setToolTip({});
    // The enabled property exists on both QWidget and QAction, so one loop through setProperty
    // disables the button and the two actions alike.
    for (QObject* o : {static_cast<QObject*>(CopyCircuitButton), static_cast<QObject*>(CopyCircuitMNU),
                       static_cast<QObject*>(SaveCircuitSpiceMNU)})
        o->setProperty("enabled", false);
}

void TCircuitTools::SetShowUncertainty(bool AShow)
{
    // When the box differs, setting it emits toggled, which calls this again with equal state, and
    // that call reaches the else branch.
    if (ShowUncertaintyCheckBox->isChecked() != AShow)
        ShowUncertaintyCheckBox->setChecked(AShow);  // comes back here through toggled
    else
        FHost.Rlc->SetShowUncertainty(AShow);
}

bool TCircuitTools::ShowUncertainty() const
{
    return FHost.Rlc->ShowUncertainty();
}

void TCircuitTools::CopyCircuit()
{
    const QString text = CircuitText();
    if (text.isEmpty())
        throw std::runtime_error("There is no fitted circuit to copy");
    QGuiApplication::clipboard()->setText(text);
}

void TCircuitTools::SaveCircuitAsSpice()
{
    if (!HasCircuit())
        throw std::runtime_error("There is no fitted circuit to save");
    TFileDialogRequest r;
    r.Parent = FHost.Window;
    r.Save = true;
    r.Title = QStringLiteral("Save Circuit as SPICE");
    r.Filter = QStringLiteral("SPICE Netlists (*.cir);;All Files (*)");
    r.DefaultSuffix = QStringLiteral("cir");
    // Without a FileDialog service, or when the dialog is cancelled, the name is empty and nothing
    // is written.
    const QString name = FHost.Ui->FileDialog ? FHost.Ui->FileDialog(r) : QString();
    if (name.isEmpty())
        return;
    const TVnaResults& res = *FHost.Res;
    const TCircuitSummary s = SummariseFit(*res.Rlc, res.FitBand);
    // The netlist names its source as the window's file name, or a fixed phrase when the window
    // has no file path.
    const QString source = FHost.Window->windowFilePath().isEmpty() ? QStringLiteral("the measurement in the window")
                                                            : QFileInfo(FHost.Window->windowFilePath()).fileName();
    WriteFileAtomic(name.toStdString(),
                    SpiceNetlist(res.Rlc->Tanks, {source.toStdString(), res.FitBand, s.Order, s.RmsOhm}));
}

void TCircuitTools::FitBandToggled(bool AChecked)
{
    TVnaResults& res = *FHost.Res;
    if (AChecked) {
        const std::optional<double> f1 = FMarkers.Freq(1), f2 = FMarkers.Freq(2);
        // The markers are compared in whole hertz, so 10000000.4 and 10000000.2 both round to
        // 10000000 and are refused. The box is unticked before the throw, so it never stays ticked
        // without a band.
        if (!f1 || !f2 || std::lround(*f1) == std::lround(*f2)) {
            FitBandCheckBox->setChecked(false);
            throw std::runtime_error("Place markers 1 and 2 at two different frequencies first: the fit uses the "
                                     "points between them");
        }
        res.FitBand = TFitBand::Between(std::int32_t(std::lround(*f1)), std::int32_t(std::lround(*f2)));
    } else {
        // An empty band makes the next fit cover the whole sweep.
        res.FitBand = {};
    }
    Refit();
}

void TCircuitTools::MarkersMoved()
{
    // Moves change nothing while the band is unticked.
    if (!FitBandCheckBox->isChecked())
        return;
    const std::optional<double> f1 = FMarkers.Freq(1), f2 = FMarkers.Freq(2);
    // A marker removed or both at one frequency: the band stays where it was.
    if (!f1 || !f2 || std::lround(*f1) == std::lround(*f2))
        return;
    const TFitBand band = TFitBand::Between(std::int32_t(std::lround(*f1)), std::int32_t(std::lround(*f2)));
    // A move that rounds to the same band, such as a drag within one hertz, skips the costly
    // refit.
    if (band.From == FHost.Res->FitBand.From && band.To == FHost.Res->FitBand.To)
        return;
    FHost.Res->FitBand = band;
    Refit();
}

void TCircuitTools::SetNoiseWeighting(bool AOn)
{
    // The return leaves the work to the call that setChecked's toggled makes.
    if (NoiseWeightCheckBox->isChecked() != AOn) {
        NoiseWeightCheckBox->setChecked(AOn);  // comes back here through toggled
        return;
    }
    const TFitWeighting w = AOn ? TFitWeighting::Noise : TFitWeighting::Frequency;
    // Unchanged weighting needs no refit.
    if (FHost.Res->Rlc->Weighting == w)
        return;
    FHost.Res->Rlc->Weighting = w;
    Refit();
}

bool TCircuitTools::NoiseWeighting() const
{
    return FHost.Res->Rlc->Weighting == TFitWeighting::Noise;
}

void TCircuitTools::Refit()
{
    TVnaResults& res = *FHost.Res;
    if (res.HasReflectionData()) {
        // The parameters are recomputed first, because the Smith chart, the charts, the markers
        // and the status read them.
        res.ComputeReflectionParams();
        FHost.Smith->update();
        FHost.Chart->ParamsToChart();
        FMarkers.Refresh();
        FHost.ShowStatus();
    }
    // This runs even without reflection data, where ShowCircuit falls through to ShowNoCircuit.
    ShowCircuit();
    FHost.ShowFitFigures();  // the Order line gives the new band's figure too
}

}  // namespace orvalis
