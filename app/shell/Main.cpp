// The main window's wiring: start-up and the tear-down order, the error guard, the status,
// settings, enabled states, and the finished sweeps' hand-over to the views. The controls are
// made in MainControls.cpp; each room's handlers are its own.
#include "app/shell/Main.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/shell/AboutDlg.h"
#include "app/measuring/Averaging.h"
#include "app/measuring/CalibDlg.h"
#include "app/tools/CircuitTools.h"
#include "app/measuring/PlanBar.h"
#include "app/measuring/PortExtBar.h"
#include "app/base/WrapBar.h"
#include "core/TextFile.h"
#include "app/measuring/DemoGuide.h"
#include "app/LiveRun.h"
#include "app/FitFigures.h"
#include "app/tools/ReflectionHint.h"
#include "app/tools/MarkerTools.h"
#include "app/base/Pictures.h"
#include "app/measuring/ProgrDlg.h"
#include "app/tools/Reference.h"
#include "app/shell/RemoteControl.h"
#include "app/tools/TdrWindow.h"
#include "app/tools/GateControls.h"
#include "app/tools/MatchDialog.h"
#include "app/measuring/DeembedDialog.h"
#include "app/measuring/LimitsView.h"
#include "calibration/Calibr.h"
#include "core/Arith.h"
#include "core/Beep.h"
#include "fitting/RlcFit.h"
#include "sim/BoardSim.h"
#include "views/ChartFrm.h"
#include "views/ChartSelFrm.h"
#include "views/RlcFrm.h"
#include "views/SmithFrm.h"
#include "vna/VnaCli.h"

namespace orvalis {

TMainForm::TMainForm(TMainFormOptions AOptions, QWidget* AParent) : QMainWindow(AParent), FOptions(std::move(AOptions))
{
    FOptions.Ui = WithDesktopDefaults(std::move(FOptions.Ui));
    FOptions.Ui.ErrorBox = OneAtATime(std::move(FOptions.Ui.ErrorBox));
    FOptions.Ui.ErrorBox = [this, box = std::move(FOptions.Ui.ErrorBox)](QWidget* AParent, const QString& AMessage,
                                                                         std::optional<QPoint> ATopLeft) {
        if (FErrorRedirect && FErrorRedirect(AMessage))
            return;
        if (box)
            box(AParent, AMessage, ATopLeft);
    };
    if (!FOptions.BestFitOrder)
        FOptions.BestFitOrder = [](const TScanArray& AData) {
            // A fitter of its own: the one of the results keeps the circuit shown until the
            // slider moves.
            TRlcFitter fitter;
            return fitter.FitBestOrder(AData);
        };
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromLatin1(ApplicationTitle));
    setWindowIcon(ApplicationIcon());

    // The order follows what each step reads. The client, the calibration set and the results
    // come first: the views and the status line read them as they are made. The status is shown
    // before the settings are applied, so a damaged calibration file reported there finds a
    // complete window. The simulator listens before the settings may post an auto-connect to it.
    // The command line's file comes after the settings, so its data decides the mode. The
    // dialogs come last: they are children that read the finished window.
    if (FOptions.BoardAddress.isNull())
        Cli = std::make_unique<THermesVnaClient>(FOptions.Ui.Beep);
    else
        Cli = std::make_unique<THermesVnaClient>(FOptions.Ui.Beep, FOptions.BoardAddress, FOptions.BoardPort);
    Cli->OnConnectionChange = [this](void*) { Guarded([this] { Measuring->CliConnectionChange(); }); };
    Cli->OnBlock = [this](void*, const TIntComplexArray& AData) { Guarded([&] { Measuring->CliBlock(AData); }); };
    Cli->OnScan = [this](void*, const TScanArray& AData) { Guarded([&] { Measuring->CliScan(AData); }); };
    // A sweep whose points the network made untrustworthy ends without a result; the message
    // is shown once the client's handler has returned, as for a lost link.
    Cli->OnScanFailed = [this](void*, const QString& AMessage) {
        QMetaObject::invokeMethod(
            this,
            [this, AMessage] {
                Guarded([&] {
                    if (Measuring->Live->Running())
                        Measuring->Live->Stop();
                    if (Measuring->ProgressDialog->isVisible())
                        Measuring->ProgressDialog->reject();
                    throw std::runtime_error(AMessage.toStdString());
                });
            },
            Qt::QueuedConnection);
    };
    Clb = std::make_unique<TCalibrationData>(FOptions.Ui.Beep);
    Res = std::make_unique<TVnaResults>();
    FSweep = std::make_unique<TSweepFlow>(*Clb, *Res);
    TMeasuringHost measuring;
    measuring.Window = this;
    measuring.Cli = Cli.get();
    measuring.Clb = Clb.get();
    measuring.Res = Res.get();
    measuring.Sweep = FSweep.get();
    measuring.Ui = &FOptions.Ui;
    measuring.Guarded = [this](const std::function<void()>& AHandler) { Guarded(AHandler); };
    measuring.ShowStatus = [this] { ShowStatus(); };
    measuring.ShowMessage = [this](const QString& AText) { ShowMessage(AText); };
    measuring.ReplaceResults = [this](const std::function<TSweepView()>& AFill) { ReplaceResults(AFill); };
    measuring.Repaint = [this] {
        // Painted now, so the run can tell what a redraw costs and space them out.
        Charts->Chart->ParamsToChart();
        if (Charts->Chart->isVisible())
            Charts->Chart->repaint();
        if (Charts->Smith->isVisible())
            Charts->Smith->repaint();
    };
    measuring.FixtureNote = [this] { return Deembedding && Deembedding->On() ? Deembedding->Note() : QString(); };
    Measuring = std::make_unique<TMeasuringControls>(std::move(measuring));  // makes the averaging
    Charts = std::make_unique<TChartArea>(*this);
    Files = std::make_unique<TFileCommands>(*this);
    Tools = std::make_unique<TWindowTools>();
    Tools->Reference = new TReferenceTrace(this, *Res, FOptions.Ui,
                                           [this](const std::function<void()>& AHandler) { Guarded(AHandler); });

    CreateControls();
    CreateMenus();
    Measuring->CreateLiveRun(qobject_cast<QBoxLayout*>(StatusLine->layout()));
    TToolHost& host = Tools->Host;
    host.Window = this;
    host.Ui = &FOptions.Ui;
    host.Res = Res.get();
    host.Chart = Charts->Chart;
    host.Smith = Charts->Smith;
    host.Selection = Charts->ChartSelectionFrame1;
    host.Rlc = Charts->RlcFrame1;
    host.CsvExportBefore = Files->AppendToS2PFileMNU;
    host.CircuitItemsAfter = Files->SaveRlcImageMNU;
    host.UpdateActions = [this] { UpdateActions(); };
    host.ShowStatus = [this] { ShowStatus(); };
    host.ShowFitFigures = [this] { Charts->ShowFitFigures(); };
    Tools->Attach();
    CreateFixtureAndLimits();
    AttachGate();
    ShowStatus();

    if (FOptions.Demo)
        Guarded([this] { StartSimulator(); });
    // Asked before anything may write the settings file.
    const bool guide = FOptions.Demo && FOptions.GuideFirstStart && !QFileInfo::exists(IniFileName());
    // A settings file the program cannot read (another program's text written over it) is kept
    // aside and told on the status line: a box here would hold the start, and the port with it.
    if (const QString note = SetAsideUnreadableSettings(IniFileName()); !note.isEmpty()) {
        std::fprintf(stderr, "orvalis: %s\n", qPrintable(note));
        StatusLine->AddStartNote(note);
        ShowStatus();
    }
    // A damaged calibration file is told once the remote control listens, for the same reason.
    QString startError;
    RunGuarded(
        this, [&startError](QWidget*, const QString& AMessage, std::optional<QPoint>) { startError = AMessage; },
        [this, guide] {
            TSettings defaults = CurrentSettings();
            defaults.Run = defaults.Run || guide;  // a newcomer finds the simulated board connected
            ApplySettings(ReadSettings(IniFileName(), defaults));
        });
    Charts->Panel5->setMinimumSize(150, 150);  // the chart area never gets smaller
    if (!FOptions.FileToOpen.isEmpty())
        Files->OpenSnpFile(FOptions.FileToOpen);
    setAcceptDrops(true);

    // The about box gives the window its caption.
    TMeasuringControls& m = *Measuring;
    m.ProgressDialog = new TProgressDialog(
        this,
        [this] {
            Cli->AbortScan();
            Measuring->Averaging->Reset();
        },
        FOptions.Ui.ErrorBox);
    m.CalibrationDialog = new TCalibrationDialog(this, *Cli, *Clb, *m.ProgressDialog, *FSweep, FOptions.Ui,
                                                 GetIniFolder(FOptions.SettingsFolder) + QStringLiteral("Calibration"));
    m.CalibrationDialog->SetTransmissionMode(!m.IsReflectionMode());
    AboutBox = new TAboutDialog(this, FOptions.Ui.OpenUrl);
    if (Simulator)
        ConnectStandardsOnSimulator(*m.CalibrationDialog, *Simulator, [this] { return Measuring->IsReflectionMode(); });
    Remote = new TRemoteControl(*this, {FOptions.ScpiBind, TRemoteControl::DefaultPort, FOptions.ScpiAnyFolder});
    if (FOptions.ScpiPort >= 0) {
        QString error;
        if (!Remote->Start(quint16(FOptions.ScpiPort), &error))
            ShowMessage(error);
    }
    if (!startError.isEmpty())
        ShowMessage(startError);
    if (guide) {
        DemoHint = new TDemoHint(Charts->Panel5);
        static_cast<QGridLayout*>(Charts->Panel5->layout())->addWidget(DemoHint, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
    }

    TakeRecoveryFile();

    // Qt has no idle event: a short timer keeps enabled states and check marks current.
    FIdleTimer = new QTimer(this);
    FIdleTimer->setInterval(100);
    connect(FIdleTimer, &QTimer::timeout, this, [this] { UpdateActions(); });
    FIdleTimer->start();
    UpdateActions();
}

TMainForm::~TMainForm()
{
    FormDestroy();
}

void TMainForm::FormDestroy()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    StatusLine->StopHold();
    FIdleTimer->stop();
    try {
        WriteSettings(IniFileName(), CurrentSettings());
    } catch (...) {
        // Nobody is left to tell at shut-down.
    }
    // After the settings, which remember whether the board was connected.
    if (FStopBoardOnClose) {
        try {
            Cli->Stop();
        } catch (...) {
        }
    }
    // The views and dialogs read the results, the client and the calibration: they go first,
    // after the remote control that drives them.
    delete Remote;
    Remote = nullptr;
    delete Tools->Reference;
    Tools->Reference = nullptr;
    delete Tools->TdrWindow;
    Tools->TdrWindow = nullptr;
    delete Tools->MatchDialog;  // takes its overlay off the charts
    Tools->MatchDialog = nullptr;
    delete AboutBox;
    delete Measuring->CalibrationDialog;
    delete Measuring->ProgressDialog;
    Tools->DeleteMarkers();  // before the views they draw on
    delete takeCentralWidget();
    Cli->OnConnectionChange = nullptr;
    Cli->OnBlock = nullptr;
    Cli->OnScan = nullptr;
    Cli->OnScanFailed = nullptr;
    FSweep.reset();
    Res.reset();
    Cli.reset();
    Clb.reset();
    Simulator.reset();
}

// ---------------------------------------------------------------------------------------------
// Settings

TSettings TMainForm::CurrentSettings() const
{
    TSettings s;
    s.Run = Cli->State() == vsRunning;
    s.Reflection = Measuring->ReflModeRadioButton->isChecked();
    s.SmithChart = Charts->SmithChartRadioButton->isChecked();
    s.CalibrationFile = Clb->FileName;
    s.Markers = Tools->Markers->Freqs();
    s.Average = Measuring->Averaging->Count();
    s.ShowUncertainty = Tools->Circuit->ShowUncertainty();
    s.PortDelayPs = Measuring->PortExtBar->Extension().DelayPs;
    s.PortLossDb = Measuring->PortExtBar->Extension().LossDb;
    s.FixtureFile = Deembedding->FileName().toStdString();
    s.DeembedOn = Deembedding->On();
    s.LimitsFile = Limits->FileName().toStdString();
    s.LimitsOn = Limits->On();
    return s;
}

void TMainForm::ApplySettings(const TSettings& ASettings)
{
    Measuring->ReflModeRadioButton->setChecked(ASettings.Reflection);
    Measuring->TransModeRadioButton->setChecked(!ASettings.Reflection);
    Charts->SelectSmithMode(ASettings.SmithChart);
    Tools->Markers->SetFreqs(ASettings.Markers);
    Measuring->Averaging->SetCount(ASettings.Average);
    Tools->Circuit->SetShowUncertainty(ASettings.ShowUncertainty);
    Measuring->PortExtBar->SetExtension(TPortExtension{ASettings.PortDelayPs, ASettings.PortLossDb});
    Clb->FileName = ASettings.CalibrationFile;
    // Posted before the calibration file is read, so that a damaged file, which ends this call
    // with its error, does not also cost the connection.
    if (ASettings.Run)
        QMetaObject::invokeMethod(
            this, [this] { Measuring->WMAutoConnect(); }, Qt::QueuedConnection);
    // A fixture or limits file that went missing costs only its own choice, told after the
    // calibration file has been read.
    QStringList lost;
    for (const QString& why : {Deembedding->Restore(ASettings.FixtureFile, ASettings.DeembedOn),
                               Limits->Restore(ASettings.LimitsFile, ASettings.LimitsOn)})
        if (!why.isEmpty())
            lost << why;
    if (!Clb->FileName.empty())
        Clb->LoadFromFile(Clb->FileName);
    if (!lost.isEmpty())
        throw std::runtime_error(lost.join(QLatin1Char('\n')).toStdString());
}

// ---------------------------------------------------------------------------------------------
// Status

TConnectionStatus TMainForm::StatusIndex() const
{
    return ConnectionStatusOf(*Cli);
}

TConnectionStatus TMainForm::ShownStatusIndex() const
{
    return StatusLine->Shown();
}

void TMainForm::ShowStatus()
{
    Measuring->ShowConnection(Cli->State() == vsStopped);
    StatusLine->SetCalibrationNote(Measuring->CalibrationNote());
    StatusLine->ShowState(*Cli);
}

namespace {

bool HoldsStandards(const TCalibrationData& AClb)
{
    return !AClb.DataO.empty() || !AClb.DataS.empty() || !AClb.DataL.empty() || !AClb.DataT.empty();
}

}  // namespace

QString TMainForm::RecoveryFileName() const
{
    return Measuring->CalibrationDialog->CalibrationFolder() + QStringLiteral("/unsaved-calibration.ini");
}

bool TMainForm::WriteRecoveryFile()
{
    if (!Clb->Changed || !HoldsStandards(*Clb))
        return false;
    // The set's own file name stays: the settings keep naming the file the user chose.
    WriteFileAtomic(RecoveryFileName().toStdString(), Clb->ToText());
    return true;
}

void TMainForm::TakeRecoveryFile()
{
    const QString name = RecoveryFileName();
    if (!QFileInfo::exists(name))
        return;
    // Renamed, so it is named once and never written over by the next signal.
    const QString kept = Measuring->CalibrationDialog->CalibrationFolder() + QStringLiteral("/recovered-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                         QStringLiteral(".ini");
    const QString shown = QFile::rename(name, kept) ? kept : name;
    StatusLine->AddStartNote(QStringLiteral("the unsaved calibration of the last run was kept in ") + shown);
    ShowStatus();
}

void TMainForm::closeEvent(QCloseEvent* AEvent)
{
    if (Clb->Changed && HoldsStandards(*Clb) && FOptions.Ui.Question) {
        const int answer = FOptions.Ui.Question(this, QStringLiteral("The calibration set has changed and is not saved."),
                                                {QStringLiteral("Save"), QStringLiteral("Discard"),
                                                 QStringLiteral("Cancel")});
        if (answer == 0)
            Measuring->CalibrationDialog->SaveBtnClick();  // errors shown there; the set stays changed then
        if (answer == 2 || answer < 0 || (answer == 0 && Clb->Changed)) {
            AEvent->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(AEvent);
}

void TMainForm::Timer1Timer()
{
    StatusLine->StopHold();
    ShowStatus();
}

void TMainForm::UpdateActions()
{
    if (FDestroyed)
        return;
    const bool refl = Measuring->IsReflectionMode();
    Charts->UpdateActions(refl);
    Files->SaveS1PFileMNU->setEnabled(refl && Res->HasReflectionData());
    Files->SaveS2PFileMNU->setEnabled(!refl && Res->HasTransmissionData());
    Files->AppendToS2PFileMNU->setEnabled(refl);
    Files->SaveCalibrationDataMNU->setEnabled(Clb->Changed);
    Measuring->UpdateActions();
    Tools->Reference->UpdateActions();
}

// ---------------------------------------------------------------------------------------------
// Sweeps into the views

void TMainForm::ShowMessage(const QString& AMessage)
{
    if (FOptions.Ui.ErrorBox)
        FOptions.Ui.ErrorBox(this, AMessage, std::nullopt);
}

void TMainForm::ReplaceResults(const std::function<TSweepView()>& AFill)
{
    try {
        ShowSweepView(AFill());
    } catch (...) {
        // The views must show what the results now hold.
        Charts->Chart->ParamsToChart();
        Charts->Smith->update();
        Tools->Markers->Refresh();
        throw;
    }
    Charts->Chart->ParamsToChart();
    Tools->Markers->Refresh();
    Tools->Reference->LiveChanged();
    Limits->Check(*Res, Measuring->Live->Running() ? Measuring->Live->Runs() : 0);
    if (Tools->MatchDialog)
        Tools->MatchDialog->ResultsChanged();
    Charts->ShowFitFigures();
    ShowStatus();
}

void TMainForm::AttachGate()
{
    TGateControls* gate = Tools->TdrWindow->Gate;
    gate->AttachViews(Charts->Chart, Charts->Smith);
    gate->SetUi(FOptions.Ui);
    gate->OnFitGated = [this](const TScanArray& AImpedance) {
        Guarded([&] {
            // The measurement stays on the charts as the reference; the gated one is fitted as a
            // file's would be.
            Tools->Reference->Store();
            Measuring->ReflModeRadioButton->setChecked(true);
            ReplaceResults([&] { return FSweep->FillFromFile(AImpedance, {}, {}); });
        });
    };
}

void TMainForm::ShowSweepView(TSweepView AView)
{
    switch (AView) {
        case TSweepView::Standard:
            Measuring->CalibrationDialog->UpdateIndicators();
            Charts->ChartSelectionFrame1->SetParamGroup(vpgRawParams);
            Charts->Chart->ResetZoom();
            Charts->SelectSmithMode(false);
            break;
        case TSweepView::Reflection:
            if (DemoHint)
                DemoHint->hide();  // the newcomer has found the way
            Tools->Circuit->ShowCircuit();
            Charts->ChartSelectionFrame1->SetParamGroup(vpgReflectionParams);
            Charts->Smith->update();
            Tools->TdrWindow->SetMeasurement(Res->CorrectedData);
            ShowReflectionHint(Tools->ReflectionHint, Res->CorrectedData);
            break;
        case TSweepView::Transmission:
            if (DemoHint)
                DemoHint->hide();
            Tools->Circuit->ShowNoCircuit();
            Charts->ChartSelectionFrame1->SetParamGroup(vpgTransmissionParams);
            Charts->SelectSmithMode(false);
            ShowReflectionHint(Tools->ReflectionHint, {});
            break;
        case TSweepView::Empty:
            ShowReflectionHint(Tools->ReflectionHint, {});
            Tools->Circuit->ShowNoCircuit();
            Charts->Smith->update();
            break;
    }
}

void TMainForm::wheelEvent(QWheelEvent* AEvent)
{
    if (!Charts->WheelZoom(AEvent))
        QMainWindow::wheelEvent(AEvent);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* AEvent)
{
    if (AEvent->mimeData()->hasUrls())
        AEvent->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* AEvent)
{
    QStringList names;
    for (const QUrl& url : AEvent->mimeData()->urls())
        names << (url.isLocalFile() ? url.toLocalFile() : QString());
    Files->DropFiles(names);
    AEvent->acceptProposedAction();
}

void TMainForm::showEvent(QShowEvent* AEvent)
{
    QMainWindow::showEvent(AEvent);
    if (!FShownOnce) {
        FShownOnce = true;
        Guarded([this] {
            TChartSelectionFrame& list = *Charts->ChartSelectionFrame1;
            list.PrepareToShow();
            // A group set before the list existed (a file opened at start) left every row
            // unticked while its defaults were plotted: tick what is plotted.
            list.SetParamGroup(list.ParamGroup());
            Charts->Chart->ParamsToChart();
        });
    }
}

QString TMainForm::IniFileName() const
{
    return GetIniFileName(FOptions.SettingsFolder);
}

}  // namespace orvalis
