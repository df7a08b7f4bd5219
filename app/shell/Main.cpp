// The main window's wiring: start-up and the tear-down order, the error guard, the status,
// mode and chart switching, enabled states, and the sweeps' hand-over to the sweep flow. The
// controls are made in MainControls.cpp, the file commands live in MainFiles.cpp.
#include "app/shell/Main.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QSlider>
#include <QSignalBlocker>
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
    Cli->OnConnectionChange = [this](void*) { Guarded([this] { CliConnectionChange(); }); };
    Cli->OnBlock = [this](void*, const TIntComplexArray& AData) { Guarded([&] { CliBlock(AData); }); };
    Cli->OnScan = [this](void*, const TScanArray& AData) { Guarded([&] { CliScan(AData); }); };
    // A sweep whose points the network made untrustworthy ends without a result; the message
    // is shown once the client's handler has returned, as for a lost link.
    Cli->OnScanFailed = [this](void*, const QString& AMessage) {
        QMetaObject::invokeMethod(
            this,
            [this, AMessage] {
                Guarded([&] {
                    if (Live->Running())
                        Live->Stop();
                    if (ProgressDialog->isVisible())
                        ProgressDialog->reject();
                    throw std::runtime_error(AMessage.toStdString());
                });
            },
            Qt::QueuedConnection);
    };
    Clb = std::make_unique<TCalibrationData>(FOptions.Ui.Beep);
    Res = std::make_unique<TVnaResults>();
    FSweep = std::make_unique<TSweepFlow>(*Clb, *Res);
    Averaging = new TSweepAveraging(this);
    Reference = new TReferenceTrace(this, *Res, FOptions.Ui,
                                    [this](const std::function<void()>& AHandler) { Guarded(AHandler); });

    CreateControls();
    CreateMenus();
    CreateLiveRun();
    Markers = new TMarkerTools(*this);
    Circuit = new TCircuitTools(*this);
    Reference->Attach(Chart, Smith);
    TdrWindow = new TTdrWindow(this);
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
    Panel5->setMinimumSize(150, 150);  // the chart area never gets smaller
    if (!FOptions.FileToOpen.isEmpty())
        OpenSnpFile(FOptions.FileToOpen);
    setAcceptDrops(true);

    // The about box gives the window its caption.
    ProgressDialog = new TProgressDialog(
        this,
        [this] {
            Cli->AbortScan();
            Averaging->Reset();
        },
        FOptions.Ui.ErrorBox);
    CalibrationDialog = new TCalibrationDialog(this, *Cli, *Clb, *ProgressDialog, *FSweep, FOptions.Ui,
                                               GetIniFolder(FOptions.SettingsFolder) + QStringLiteral("Calibration"));
    CalibrationDialog->SetTransmissionMode(!IsReflectionMode());
    AboutBox = new TAboutDialog(this, FOptions.Ui.OpenUrl);
    if (Simulator)
        ConnectStandardsOnSimulator(*CalibrationDialog, *Simulator, [this] { return IsReflectionMode(); });
    Remote = new TRemoteControl(*this, {FOptions.ScpiBind, TRemoteControl::DefaultPort, FOptions.ScpiAnyFolder});
    if (FOptions.ScpiPort >= 0) {
        QString error;
        if (!Remote->Start(quint16(FOptions.ScpiPort), &error))
            ShowMessage(error);
    }
    if (!startError.isEmpty())
        ShowMessage(startError);
    if (guide) {
        DemoHint = new TDemoHint(Panel5);
        static_cast<QGridLayout*>(Panel5->layout())->addWidget(DemoHint, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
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
    delete Reference;
    Reference = nullptr;
    delete TdrWindow;
    TdrWindow = nullptr;
    delete AboutBox;
    delete CalibrationDialog;
    delete ProgressDialog;
    Markers->OnMarkersMoved = nullptr;
    delete Circuit;
    Circuit = nullptr;
    delete Markers;  // before the views it draws on
    Markers = nullptr;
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
    s.Reflection = ReflModeRadioButton->isChecked();
    s.SmithChart = SmithChartRadioButton->isChecked();
    s.CalibrationFile = Clb->FileName;
    s.Markers = Markers->Freqs();
    s.Average = Averaging->Count();
    s.ShowUncertainty = Circuit->ShowUncertainty();
    s.PortDelayPs = PortExtBar->Extension().DelayPs;
    s.PortLossDb = PortExtBar->Extension().LossDb;
    return s;
}

void TMainForm::ApplySettings(const TSettings& ASettings)
{
    ReflModeRadioButton->setChecked(ASettings.Reflection);
    TransModeRadioButton->setChecked(!ASettings.Reflection);
    SelectSmithMode(ASettings.SmithChart);
    Markers->SetFreqs(ASettings.Markers);
    Averaging->SetCount(ASettings.Average);
    Circuit->SetShowUncertainty(ASettings.ShowUncertainty);
    PortExtBar->SetExtension(TPortExtension{ASettings.PortDelayPs, ASettings.PortLossDb});
    Clb->FileName = ASettings.CalibrationFile;
    // Posted before the calibration file is read, so that a damaged file, which ends this call
    // with its error, does not also cost the connection.
    if (ASettings.Run)
        QMetaObject::invokeMethod(
            this, [this] { WMAutoConnect(); }, Qt::QueuedConnection);
    if (!Clb->FileName.empty())
        Clb->LoadFromFile(Clb->FileName);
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
    const bool stopped = Cli->State() == vsStopped;
    const QString caption = stopped ? QStringLiteral("Connect") : QStringLiteral("Disconnect");
    SpeedButton1->setText(caption);
    if (ConnectMNU)
        ConnectMNU->setText(caption);
    SpeedButton1->setChecked(stopped);
    StatusLine->SetCalibrationNote(CalibrationNote());
    StatusLine->ShowState(*Cli);
}

QString TMainForm::CalibrationNote() const
{
    QStringList notes;
    if (PlanBar && !Clb->IsCalibrationPlan(MeasurementPlan())) {
        // Said where it is read: the steps may be too coarse for the terms between them.
        const std::string coarse = Clb->InterpolationWarning(MeasurementPlan(), IsReflectionMode());
        notes << (coarse.empty() ? QStringLiteral("interpolated calibration")
                                 : QStringLiteral("interpolated calibration: ") + QString::fromStdString(coarse));
    }
    // An older set has no thru: its short is divided by, as it always was, and the user is told.
    if (!IsReflectionMode() && Clb->ShortIsTransmissionReference())
        notes << QStringLiteral("transmission reference: the short (no thru in the calibration)");
    return notes.join(QStringLiteral("; "));
}

void TMainForm::SetMeasurementPlan(const TSweepPlan& APlan)
{
    PlanBar->SetPlan(APlan);
}

TSweepPlan TMainForm::MeasurementPlan() const
{
    return PlanBar->Plan();
}

namespace {

bool HoldsStandards(const TCalibrationData& AClb)
{
    return !AClb.DataO.empty() || !AClb.DataS.empty() || !AClb.DataL.empty() || !AClb.DataT.empty();
}

}  // namespace

QString TMainForm::RecoveryFileName() const
{
    return CalibrationDialog->CalibrationFolder() + QStringLiteral("/unsaved-calibration.ini");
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
    const QString kept = CalibrationDialog->CalibrationFolder() + QStringLiteral("/recovered-") +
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
            CalibrationDialog->SaveBtnClick();  // errors shown there; the set stays changed then
        if (answer == 2 || answer < 0 || (answer == 0 && Clb->Changed)) {
            AEvent->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(AEvent);
}

bool TMainForm::IsReflectionMode() const
{
    return ReflModeRadioButton->isChecked();
}

void TMainForm::SpeedButton1Click()
{
    if (Cli->State() != vsStopped)
        Cli->Stop();
    else
        Cli->Start();
    ShowStatus();
}

void TMainForm::WMAutoConnect()
{
    Guarded([this] {
        Cli->Start();
        ShowStatus();
    });
}

void TMainForm::CliConnectionChange()
{
    Live->LinkChanged();
    ShowStatus();
    // The lost-link message is shown once the client's handler has returned, so no modal box
    // runs inside the socket's datagram or watchdog handling.
    QMetaObject::invokeMethod(
        ProgressDialog, [this] { Guarded([this] { ProgressDialog->Error(); }); }, Qt::QueuedConnection);
}

void TMainForm::Timer1Timer()
{
    StatusLine->StopHold();
    ShowStatus();
}

// ---------------------------------------------------------------------------------------------
// Mode and chart

void TMainForm::SelectSmithMode(bool AValue)
{
    if (AValue)
        SmithChartRadioButton->setChecked(true);
    else
        RectangularChartRadioButton->setChecked(true);
    ChartRadioButtonClick();
    ModeRadioGroupClick();
}

void TMainForm::ChartRadioButtonClick()
{
    const bool smith = IsReflectionMode() && SmithChartRadioButton->isChecked();
    Smith->setVisible(smith);
    Chart->setVisible(!smith);
}

void TMainForm::ModeRadioGroupClick()
{
    ChartSelectionFrame1->SetParamGroup(IsReflectionMode() ? vpgReflectionParams : vpgTransmissionParams);
    Chart->ParamsToChart();
    ChartRadioButtonClick();
}

void TMainForm::SetReflectionMode(bool AReflection)
{
    (AReflection ? ReflModeRadioButton : TransModeRadioButton)->setChecked(true);
}

void TMainForm::SelectParams(TVnaParams ASelection)
{
    // Unticks first: the list refuses a tick beyond the curves the chart draws.
    for (const bool tick : {false, true})
        for (int p = 0; p < VnaParamCount; ++p)
            if (QTreeWidgetItem* row = ChartSelectionFrame1->RowOf(TVnaParam(p)))
                if (ASelection.Contains(TVnaParam(p)) == tick)
                    row->setCheckState(0, tick ? Qt::Checked : Qt::Unchecked);
}

void TMainForm::SetFitOnSmith(bool AShow)
{
    CheckBox1->setChecked(AShow);
}

void TMainForm::UpdateActions()
{
    if (FDestroyed)
        return;
    const bool refl = IsReflectionMode();
    SmithChartMNU->setEnabled(refl);
    SmithChartRadioButton->setEnabled(refl);
    ReflectionModeMNU->setChecked(refl);
    TransmissionModeMNU->setChecked(TransModeRadioButton->isChecked());
    RectangularChartMNU->setChecked(RectangularChartRadioButton->isChecked());
    SmithChartMNU->setChecked(SmithChartRadioButton->isChecked());
    SaveS1PFileMNU->setEnabled(refl && Res->HasReflectionData());
    SaveS2PFileMNU->setEnabled(!refl && Res->HasTransmissionData());
    AppendToS2PFileMNU->setEnabled(refl);
    SaveCalibrationDataMNU->setEnabled(Clb->Changed);
    if (PlanBar->FollowsCalibration())
        PlanBar->Refresh();  // a calibration loaded or measured brings its plan
    Reference->UpdateActions();
    // One sweep at a time: Sweep and the calibration wait for Stop.
    const bool live = Live && Live->Running();
    SpeedButton2->setEnabled(!live);
    SweepMNU->setEnabled(!live);
    SpeedButton4->setEnabled(!live);
    CalibrateMNU->setEnabled(!live);
}

void TMainForm::CreateLiveRun()
{
    TLiveRunEnv env{*Cli, *Clb, *Res, {}, {}, {}, {}, {}, {}, {}};
    env.IsReflection = [this] { return IsReflectionMode(); };
    env.AverageCount = [this] { return Averaging->Count(); };
    env.Message = [this](const QString& AText) { ShowMessage(AText); };
    env.PlanError = [this] { return MeasurementPlanError(); };
    env.Plan = [this] { return MeasurementPlan(); };
    env.ShowSweep = [this](const TScanArray& AData, bool AReflection, bool AInterpolated) {
        ReplaceResults([&] {
            FSweep->BeginMeasurement(AReflection, AInterpolated);
            return FSweep->Finish(AData);
        });
    };
    env.Repaint = [this] {
        // Painted now, so the run can tell what a redraw costs and space them out.
        Chart->ParamsToChart();
        if (Chart->isVisible())
            Chart->repaint();
        if (Smith->isVisible())
            Smith->repaint();
    };
    Live = new TLiveRun(this, std::move(env));
    Live->RunButton->setParent(SpeedButton2->parentWidget());
    if (auto* bar = dynamic_cast<TFlowLayout*>(SpeedButton2->parentWidget()->layout()))
        bar->InsertWidget(bar->indexOf(SpeedButton2) + 1, Live->RunButton);
    if (auto* line = qobject_cast<QBoxLayout*>(StatusLine->layout()))
        line->addWidget(Live->Progress);
    if (auto* vna = menuBar()->findChild<QMenu*>(QStringLiteral("VnaMenu")))
        vna->insertAction(CalibrateMNU, Live->RunMNU);
    addAction(Live->RunMNU);  // F5 also with the menu bar hidden
    connect(Live->RunButton, &QToolButton::clicked, this, [this] { Guarded([this] { Live->Toggle(); }); });
    connect(Live->RunMNU, &QAction::triggered, this, [this] { Guarded([this] { Live->Toggle(); }); });
}

// ---------------------------------------------------------------------------------------------
// Measuring

void TMainForm::ShowMessage(const QString& AMessage)
{
    if (FOptions.Ui.ErrorBox)
        FOptions.Ui.ErrorBox(this, AMessage, std::nullopt);
}

void TMainForm::SpeedButton2Click()
{
    if (Cli->State() != vsRunning) {
        ShowMessage(QStringLiteral("Please connect to the VNA first"));
        return;
    }
    if ((IsReflectionMode() && !Clb->HasReflectionData()) || (!IsReflectionMode() && !Clb->HasTransmissionData())) {
        ShowMessage(QStringLiteral("Please perform calibration first"));
        return;
    }
    if (const std::string why = MeasurementPlanError(); !why.empty()) {
        ShowMessage(QStringLiteral("This sweep plan cannot be measured: ") + QString::fromStdString(why));
        return;
    }
    const TSweepPlan plan = MeasurementPlan();
    StartMeasurementScan(plan, !Clb->IsCalibrationPlan(plan));
    ProgressDialog->Execute();
}

std::string TMainForm::MeasurementPlanError() const
{
    const TSweepPlan plan = MeasurementPlan();
    return Clb->IsCalibrationPlan(plan) ? std::string() : Clb->MeasurementPlanError(plan);
}

void TMainForm::StartMeasurementScan(const TSweepPlan& APlan, bool AInterpolated)
{
    // The calibration's own plan pairs with it by index; another one inside the calibrated
    // range is corrected with interpolated error terms.
    FSweep->BeginMeasurement(IsReflectionMode(), AInterpolated);
    orvalis::ScanMeasurementPlan(*Cli, *Clb, APlan, AInterpolated);
}

void TMainForm::StartRemoteSweep()
{
    const TSweepPlan plan = MeasurementPlan();
    StartMeasurementScan(plan, !Clb->IsCalibrationPlan(plan));
    ProgressDialog->SetPosition(0);
    ProgressDialog->show();
}

void TMainForm::SpeedButton4Click()
{
    CalibrationDialog->SetTransmissionMode(!IsReflectionMode());
    CalibrationDialog->exec();
}

void TMainForm::CliBlock(const TIntComplexArray&)
{
    if (Live->TakeBlock())
        return;
    if (!ProgressDialog->isVisible())
        return;
    const float progress = Cli->ScanProgress();
    ProgressDialog->SetPosition(Averaging->Progress(progress));
    const int points = Cli->ScanPointCount();
    const int sweeps = Averaging->Count();
    const int sweep = std::min(Averaging->Done(), sweeps - 1);
    ProgressDialog->SetDetail(sweep + 1, sweeps, int(std::lround(double(progress) * points)), points,
                              (sweep + double(progress)) / sweeps);
}

void TMainForm::CliScan(const TScanArray& ASweep)
{
    if (Live->TakeScan(ASweep))
        return;
    // Averaging: the same sweep again until the count is reached; only the mean goes on.
    if (!Averaging->Take(ASweep)) {
        // The same frequencies again, whatever their spacing.
        std::vector<std::int32_t> freqs(ASweep.size());
        for (std::size_t i = 0; i < ASweep.size(); ++i)
            freqs[i] = static_cast<std::int32_t>(ASweep[i].Freq);  // the board's own sweep: 32 bits
        Cli->ScanFrequencies(freqs);
        return;
    }
    const TScanArray AData = Averaging->Result();
    Averaging->Reset();
    ProgressDialog->done(QDialog::Accepted);  // aborts nothing after a complete sweep
    ReplaceResults([&] { return FSweep->Finish(AData); });
}

void TMainForm::ReplaceResults(const std::function<TSweepView()>& AFill)
{
    try {
        ShowSweepView(AFill());
    } catch (...) {
        // The views must show what the results now hold.
        Chart->ParamsToChart();
        Smith->update();
        Markers->Refresh();
        throw;
    }
    Chart->ParamsToChart();
    Markers->Refresh();
    Reference->LiveChanged();
    ShowFitFigures();
    ShowStatus();
}

void TMainForm::ShowSweepView(TSweepView AView)
{
    switch (AView) {
        case TSweepView::Standard:
            CalibrationDialog->UpdateIndicators();
            ChartSelectionFrame1->SetParamGroup(vpgRawParams);
            Chart->ResetZoom();
            SelectSmithMode(false);
            break;
        case TSweepView::Reflection:
            if (DemoHint)
                DemoHint->hide();  // the newcomer has found the way
            Circuit->ShowCircuit();
            ChartSelectionFrame1->SetParamGroup(vpgReflectionParams);
            Smith->update();
            TdrWindow->SetMeasurement(Res->CorrectedData);
            ShowReflectionHint(ReflectionHint, Res->CorrectedData);
            break;
        case TSweepView::Transmission:
            if (DemoHint)
                DemoHint->hide();
            Circuit->ShowNoCircuit();
            ChartSelectionFrame1->SetParamGroup(vpgTransmissionParams);
            SelectSmithMode(false);
            ShowReflectionHint(ReflectionHint, {});
            break;
        case TSweepView::Empty:
            ShowReflectionHint(ReflectionHint, {});
            Circuit->ShowNoCircuit();
            Smith->update();
            break;
    }
}

void TMainForm::TrackBar1Change()
{
    Res->Rlc->Complexity = TrackBar1->value();
    if (Res->Rlc->FittedZ.empty()) {
        ShowFitFigures();
        return;
    }
    Res->ComputeReflectionParams();
    Circuit->ShowCircuit();
    Smith->update();
    Chart->ParamsToChart();
    Markers->Refresh();
    ShowFitFigures();
    ShowStatus();
}

void TMainForm::ShowFitFigures()
{
    {
        const QSignalBlocker quiet(OrderSpin);  // it follows the slider, not the other way round
        OrderSpin->setValue(TrackBar1->value());
    }
    TrackBar1->setToolTip(QStringLiteral("Fit order %1").arg(TrackBar1->value()));
    const bool data = Res->Rlc && Res->HasReflectionData();
    const bool fitted = data && !Res->Rlc->FittedZ.empty() && !Res->Rlc->Tanks.empty();
    // The figure of the drawing's note and of Copy: over the band the circuit was fitted to.
    FitRmsLabel->setText(data ? FitErrorText(SummariseFit(*Res->Rlc, Res->FitBand), fitted) : QString());
}

void TMainForm::ResetZoomMNUClick()
{
    Chart->ResetZoom();
    Chart->update();
    Smith->ResetZoom();
}

void TMainForm::BestOrderButtonClick()
{
    // Only the search is the button's own: the slider then fits at the order found as if moved by hand.
    const int order = FOptions.BestFitOrder && Res->HasReflectionData() ? FOptions.BestFitOrder(PointsInBand(Res->CorrectedData, Res->FitBand)) : 0;
    if (order < TrackBar1->minimum()) {
        Beep(FOptions.Ui.Beep);
        return;
    }
    TrackBar1->setValue(std::min(order, TrackBar1->maximum()));
}

void TMainForm::CheckBox1Click()
{
    Smith->update();
}

void TMainForm::wheelEvent(QWheelEvent* AEvent)
{
    const int delta = AEvent->angleDelta().y();
    if (delta == 0) {
        QMainWindow::wheelEvent(AEvent);
        return;
    }
    // Only the chart on view zooms: a hidden one would be found zoomed into an empty corner.
    if (!Chart->isVisible() && !Smith->isVisible()) {
        AEvent->accept();
        return;
    }
    const QPoint global = AEvent->globalPosition().toPoint();
    const Qt::KeyboardModifiers mods = AEvent->modifiers();
    // One zoom step per notch of 120 units, whatever the device sends at a time.
    if ((FWheelRemainder > 0) != (delta > 0))
        FWheelRemainder = 0;
    FWheelRemainder += delta;
    while (std::abs(FWheelRemainder) >= 120) {
        const bool up = FWheelRemainder > 0;
        FWheelRemainder -= up ? 120 : -120;
        Guarded([&] {
            if (Chart->isVisible())
                Chart->MouseWheel(mods, global, up);
            else if (Smith->rect().contains(Smith->mapFromGlobal(global)))
                Smith->MouseWheel(Smith->mapFromGlobal(global), up);
        });
    }
    AEvent->accept();
}

void TMainForm::PopupMenu1Popup()
{
    PutRawIQDatatoClipboard1->setVisible(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier));
}

void TMainForm::showEvent(QShowEvent* AEvent)
{
    QMainWindow::showEvent(AEvent);
    if (!FShownOnce) {
        FShownOnce = true;
        Guarded([this] {
            ChartSelectionFrame1->PrepareToShow();
            // A group set before the list existed (a file opened at start) left every row
            // unticked while its defaults were plotted: tick what is plotted.
            ChartSelectionFrame1->SetParamGroup(ChartSelectionFrame1->ParamGroup());
            Chart->ParamsToChart();
        });
    }
}

QWidget* TMainForm::SmithView() const
{
    return Smith;
}

QWidget* TMainForm::ChartView() const
{
    return Chart;
}

QString TMainForm::IniFileName() const
{
    return GetIniFileName(FOptions.SettingsFolder);
}

}  // namespace orvalis
