/*
 * Builds and runs the analyser's main window: the tool bar, the chart area with its status line,
 * the right-hand panel, the menus and an optional simulator menu, all wired to the VNA client, the
 * calibration set and the results it owns. A sweep flows from the client's OnScan event through
 * CliScan, where it is corrected and then loaded into the results by ReplaceResults, which
 * repaints the views. Touchstone files, whether opened from the menu, the command line or a drop,
 * go through the same ReplaceResults path. Every handler runs through Guarded, which reports
 * exceptions in the error box and then refreshes the enabled states. FormDestroy tears everything
 * down in a fixed order: the settings are saved first, then the views and dialogs are deleted, and
 * only then are the client, the calibration and the results released.
 */
#include "app/Main.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QRadioButton>
#include <QSaveFile>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdlib>

#include "app/AboutDlg.h"
#include "app/CalibDlg.h"
#include "app/Guard.h"
#include "app/Ini.h"
#include "app/MarkerTools.h"
#include "app/Pictures.h"
#include "app/ProgrDlg.h"
#include "app/ReadmeFile.h"
#include "calibration/Calibr.h"
#include "core/Arith.h"
#include "core/TextFile.h"
#include "fitting/RlcFit.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"
#include "touchstone/TouchStone.h"
#include "views/ChartFrm.h"
#include "views/ChartSelFrm.h"
#include "views/RlcFrm.h"
#include "views/SmithFrm.h"
#include "vna/VnaCli.h"

namespace orvalis {

namespace {

// Shared by the status bar's background and the status edit's base, so that the read-only edit
// blends into the bar.
const QColor StatusBackColor(226, 234, 253);
const QColor ReadoutColor(0, 128, 128);

QFont TahomaFont()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    return f;
}

QFont BoldFont(const QFont& ABase)
{
    QFont f = ABase;
    f.setBold(true);
    return f;
}

// Every tool-bar button gets the same flat look and the fixed 93 x 25 size, which is also the size
// the live-run button uses.
QToolButton* MakeToolButton(QWidget* AParent, const char* AName, const QString& ACaption, TButtonPicture APicture)
{
    auto* b = new QToolButton(AParent);
    b->setObjectName(QString::fromLatin1(AName));
    b->setText(ACaption);
    b->setIcon(ButtonIcon(APicture));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    b->setFixedSize(93, 25);
    return b;
}

// A framed box with a bold caption and two radio buttons side by side.
QFrame* MakeChoiceBox(QWidget* AParent, const QString& ACaption, QRadioButton* AFirst, QRadioButton* ASecond)
{
    auto* box = new QFrame(AParent);
    box->setFrameShape(QFrame::StyledPanel);
    box->setFrameShadow(QFrame::Sunken);
    auto* lay = new QHBoxLayout(box);
    lay->setContentsMargins(6, 2, 6, 2);
    lay->setSpacing(8);
    auto* caption = new QLabel(ACaption, box);
    caption->setFont(BoldFont(AParent->font()));
    lay->addWidget(caption);
    lay->addWidget(AFirst);
    lay->addWidget(ASecond);
    return box;
}

// Sets the read-only status line's text and colour.
void SetStatusText(QLineEdit* AEdit, const QString& AText, const QColor& AColor)
{
    // The colour is set through the palette's Text role because the edit is read-only, and this
    // keeps it from looking disabled.
    QPalette pal = AEdit->palette();
    pal.setColor(QPalette::Text, AColor);
    AEdit->setPalette(pal);
    AEdit->setText(AText);
    // Puts the cursor back at the start, so a text longer than the edit shows its beginning
    // instead of its end.
    AEdit->setCursorPosition(0);
}

// Writes a picture so that a failed save leaves any earlier file as it was.
void WritePng(const QImage& AImage, const QString& AFileName)
{
    // QSaveFile writes to a temporary file and only replaces the target on commit. Any failed step
    // therefore throws, with the file's error text, and leaves the old picture in place.
    QSaveFile f(AFileName);
    if (!f.open(QIODevice::WriteOnly) || !AImage.save(&f, "PNG") || !f.commit())
        throw EFileError("Cannot create file \"" + AFileName.toStdString() + "\". " + f.errorString().toStdString());
}

}  // namespace

template <class THandler>
void TMainForm::Guarded(THandler&& AHandler)
{
    // Exceptions from the handler end up in the error box and do not escape into Qt's event loop.
    // After every handler, even one that failed, the menus and buttons are brought up to date,
    // unless the form is already being torn down.
    RunGuarded(this, FOptions.Ui.ErrorBox, std::forward<THandler>(AHandler));
    if (!FDestroyed)
        UpdateActions();
}

TMainForm::TMainForm(TMainFormOptions AOptions, QWidget* AParent) : QMainWindow(AParent), FOptions(std::move(AOptions))
{
    // The error box is wrapped so that only one message is shown at a time, even when several
    // handlers fail in a row.
    FOptions.Ui = WithDesktopDefaults(std::move(FOptions.Ui));
    FOptions.Ui.ErrorBox = OneAtATime(std::move(FOptions.Ui.ErrorBox));
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromLatin1(ApplicationTitle));
    setWindowIcon(ApplicationIcon());
    setFont(TahomaFont());

    // 1. The client, with the window's handlers on its events.
    if (FOptions.BoardAddress.isNull())
        Cli = std::make_unique<THermesVnaClient>(FOptions.Ui.Beep);
    else
        Cli = std::make_unique<THermesVnaClient>(FOptions.Ui.Beep, FOptions.BoardAddress, FOptions.BoardPort);
    // The client's events arrive from socket handling. Each one is routed through Guarded so that
    // an exception in the window's reaction is reported instead of escaping into the client.
    Cli->OnConnectionChange = [this](void*) { Guarded([this] { CliConnectionChange(); }); };
    Cli->OnBlock = [this](void*, const TIntComplexArray& AData) { Guarded([&] { CliBlock(AData); }); };
    Cli->OnScan = [this](void*, const TScanArray& AData) { Guarded([&] { CliScan(AData); }); };

    // 3. The calibration set and the results (before the controls: the views read them).
    Clb = std::make_unique<TCalibrationData>(FOptions.Ui.Beep);
    // The results must exist before CreateControls: the chart and the selection frame are
    // constructed on Res->Params, and the Smith chart on the whole results object.
    Res = std::make_unique<TVnaResults>();

    CreateControls();
    CreateMenus();
    // The markers draw on the chart views, so they can only be created once CreateControls has
    // made those views.
    Markers = new TMarkerTools(*this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(300);
    // Timer1 sets how long a clipping or missed-packets warning stays in the status line (see
    // ShowStatus).
    Timer1->setTimerType(Qt::PreciseTimer);  // a coarse timer may end the warning up to 5 % early
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });

    // 2. Grey picture, "Stopped".
    ShowStatus();

    // The simulator is started before the settings are loaded, so an auto-connect from the
    // settings discovers the simulator on the loopback interface.
    if (FOptions.Demo)
        Guarded([this] { StartSimulator(); });

    // 4. Mode, chart, calibration file, auto-connect. A damaged calibration file is reported
    // and the program goes on.
    Guarded([this] { LoadSettings(*this); });

    // 5. The chart area never gets smaller than 150 x 150 pixels.
    Panel5->setMinimumSize(150, 150);

    // 7. The file named on the command line.
    if (!FOptions.FileToOpen.isEmpty())
        OpenSnpFile(FOptions.FileToOpen);

    // 8. Dropped files.
    setAcceptDrops(true);

    // The dialogs, in this order; the about box gives the window its caption.
    ProgressDialog = new TProgressDialog(
        this, [this] { Cli->AbortScan(); }, FOptions.Ui.ErrorBox);
    // GetIniFolder ends with '/', so the calibration dialog's default folder is the sub-folder
    // "Calibration" of the settings folder.
    CalibrationDialog = new TCalibrationDialog(this, *Cli, *Clb, *ProgressDialog, FOptions.Ui,
                                               GetIniFolder(FOptions.SettingsFolder) + QStringLiteral("Calibration"));
    AboutBox = new TAboutDialog(this, FOptions.Ui.OpenUrl);

    // Qt has no idle event: a short timer keeps enabled states and check marks current.
    FIdleTimer = new QTimer(this);
    FIdleTimer->setInterval(100);
    connect(FIdleTimer, &QTimer::timeout, this, [this] { UpdateActions(); });
    // UpdateActions also runs after every guarded handler. The timer covers changes that happen
    // outside the handlers, such as a sweep arriving or the calibration changing inside a dialog.
    FIdleTimer->start();
    UpdateActions();
}

TMainForm::~TMainForm()
{
    // FormDestroy may already have run; its flag makes this second call a no-op.
    FormDestroy();
}

void TMainForm::FormDestroy()
{
    if (FDestroyed)
        return;
    // Setting the flag first stops Guarded and UpdateActions from touching controls that are about
    // to be deleted.
    FDestroyed = true;
    // The timers are stopped so that no timeout handler runs over a form that is half torn down.
    Timer1->stop();
    FIdleTimer->stop();
    try {
        // SaveSettings reads the controls and the calibration, so it must run while they still
        // exist.
        SaveSettings(*this);
    } catch (...) {
        // Nobody is left to tell at shut-down.
    }
    // The views and dialogs read the results, the client and the calibration: they go first.
    delete AboutBox;
    delete CalibrationDialog;
    delete ProgressDialog;
    delete Markers;  // before the views it draws on
    Markers = nullptr;
    delete takeCentralWidget();
    // The handlers are cleared before the client is released, so an event that is still delivered
    // during teardown calls nothing in the destroyed form.
    Cli->OnConnectionChange = nullptr;
    Cli->OnBlock = nullptr;
    Cli->OnScan = nullptr;
    // The results go before the client and the calibration, matching the order in which the views
    // and dialogs that read them have already been deleted.
    Res.reset();
    Cli.reset();
    Clb.reset();
    Simulator.reset();
}

void TMainForm::CreateControls()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Central"));
    auto* vbox = new QVBoxLayout(central);
    vbox->setContentsMargins(0, 0, 0, 0);
    vbox->setSpacing(0);

    // Tool bar.
    auto* toolBar = new QWidget(central);
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    toolBar->setFixedHeight(35);
    auto* tb = new QHBoxLayout(toolBar);
    tb->setContentsMargins(4, 2, 4, 2);
    tb->setSpacing(4);
    SpeedButton1 = MakeToolButton(toolBar, "SpeedButton1", QStringLiteral("Connect"), TButtonPicture::bpConnect);
    SpeedButton1->setCheckable(true);
    SpeedButton2 = MakeToolButton(toolBar, "SpeedButton2", QStringLiteral("Sweep"), TButtonPicture::bpSweep);
    SpeedButton4 = MakeToolButton(toolBar, "SpeedButton4", QStringLiteral("Calibrate"), TButtonPicture::bpCalibrate);
    tb->addWidget(SpeedButton1);
    tb->addWidget(SpeedButton2);
    tb->addWidget(SpeedButton4);
    tb->addSpacing(8);

    ReflModeRadioButton = new QRadioButton(QStringLiteral("Reflection"));
    ReflModeRadioButton->setObjectName(QStringLiteral("ReflModeRadioButton"));
    TransModeRadioButton = new QRadioButton(QStringLiteral("Transmission"));
    TransModeRadioButton->setObjectName(QStringLiteral("TransModeRadioButton"));
    ReflModeRadioButton->setChecked(true);
    tb->addWidget(MakeChoiceBox(toolBar, QStringLiteral("Mode"), ReflModeRadioButton, TransModeRadioButton));

    RectangularChartRadioButton = new QRadioButton(QStringLiteral("Rectangular"));
    RectangularChartRadioButton->setObjectName(QStringLiteral("RectangularChartRadioButton"));
    SmithChartRadioButton = new QRadioButton(QStringLiteral("Smith"));
    SmithChartRadioButton->setObjectName(QStringLiteral("SmithChartRadioButton"));
    RectangularChartRadioButton->setChecked(true);
    tb->addWidget(MakeChoiceBox(toolBar, QStringLiteral("Chart"), RectangularChartRadioButton, SmithChartRadioButton));
    tb->addStretch(1);
    vbox->addWidget(toolBar);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    vbox->addLayout(body, 1);

    // Chart area with the status bar at its bottom.
    auto* chartColumn = new QVBoxLayout;
    chartColumn->setContentsMargins(0, 0, 0, 0);
    chartColumn->setSpacing(0);
    body->addLayout(chartColumn, 1);

    Panel5 = new QWidget(central);
    Panel5->setObjectName(QStringLiteral("Panel5"));
    auto* grid = new QGridLayout(Panel5);
    grid->setContentsMargins(0, 0, 0, 0);

    // The frame is created without a parent because the chart's callback below needs it. It is
    // moved into the right panel later in this method.
    ChartSelectionFrame1 = new TChartSelectionFrame(Res->Params);
    ChartSelectionFrame1->setObjectName(QStringLiteral("ChartSelectionFrame1"));

    // The chart asks two lambdas at each call: whether a parameter is ticked in the selection
    // frame, and the calibration's FreqB..FreqE range. A new calibration is therefore picked up
    // without rebuilding the chart.
    Chart = new TChartFrame(
        Res->Params, [this](TVnaParam APm) { return ChartSelectionFrame1->IsParamSelected(APm); },
        [this] { return std::pair<std::int32_t, std::int32_t>(Clb->FreqB, Clb->FreqE); }, Panel5);
    Chart->setObjectName(QStringLiteral("Chart"));
    Chart->setAttribute(Qt::WA_OpaquePaintEvent);
    Chart->SetOnShowStatus([this] { ShowStatus(); });
    Chart->SetOnReadout([this](const QString& AText) { SetStatusText(StatusEdit, AText, ReadoutColor); });
    ChartSelectionFrame1->SetOnChange([this] { Chart->ParamsToChart(); });

    // The lambdas are evaluated when the Smith chart asks, so reading CheckBox1, which is created
    // further down, depends on the chart not asking before this method has finished.
    Smith = new TSmithChartFrame(
        *Res, [this] { return IsReflectionMode(); }, [this] { return CheckBox1->isChecked(); }, Panel5);
    Smith->setObjectName(QStringLiteral("Smith"));
    Smith->setAttribute(Qt::WA_OpaquePaintEvent);
    Smith->SetOnShowStatus([this] { ShowStatus(); });
    Smith->SetOnReadout([this](const QString& AText) { SetStatusText(StatusEdit, AText, ReadoutColor); });
    Smith->setVisible(false);

    // Both charts share grid cell 0,0. ChartRadioButtonClick keeps exactly one of them visible.
    grid->addWidget(Chart, 0, 0);
    grid->addWidget(Smith, 0, 0);
    chartColumn->addWidget(Panel5, 1);

    auto* statusBar = new QWidget(central);
    statusBar->setObjectName(QStringLiteral("StatusBar"));
    statusBar->setAutoFillBackground(true);
    {
        QPalette pal = statusBar->palette();
        pal.setColor(QPalette::Window, StatusBackColor);
        statusBar->setPalette(pal);
    }
    auto* sb = new QHBoxLayout(statusBar);
    sb->setContentsMargins(4, 2, 4, 2);
    sb->setSpacing(4);
    StatusImage = new QLabel(statusBar);
    StatusImage->setObjectName(QStringLiteral("StatusImage"));
    StatusImage->setFixedSize(20, 20);
    StatusImage->setAlignment(Qt::AlignCenter);
    StatusImage->setAttribute(Qt::WA_TranslucentBackground);
    sb->addWidget(StatusImage);
    StatusEdit = new QLineEdit(statusBar);
    StatusEdit->setObjectName(QStringLiteral("StatusEdit"));
    StatusEdit->setReadOnly(true);
    StatusEdit->setFrame(false);
    StatusEdit->setFocusPolicy(Qt::NoFocus);
    {
        QFont f(QStringLiteral("Courier New"));
        f.setStyleHint(QFont::TypeWriter);
        f.setPixelSize(15);
        StatusEdit->setFont(f);
        QPalette pal = StatusEdit->palette();
        pal.setColor(QPalette::Base, StatusBackColor);
        StatusEdit->setPalette(pal);
    }
    sb->addWidget(StatusEdit, 1);
    chartColumn->addWidget(statusBar);

    // Right panel.
    auto* right = new QWidget(central);
    right->setObjectName(QStringLiteral("RightPanel"));
    right->setFixedWidth(285);
    auto* rp = new QVBoxLayout(right);
    rp->setContentsMargins(4, 4, 4, 4);
    rp->setSpacing(3);
    auto* title1 = new QLabel(QStringLiteral("Plotted Parameters"), right);
    title1->setFont(BoldFont(font()));
    rp->addWidget(title1);
    ChartSelectionFrame1->setParent(right);
    rp->addWidget(ChartSelectionFrame1);
    auto* title2 = new QLabel(QStringLiteral("RLC Fit"), right);
    title2->setFont(BoldFont(font()));
    rp->addWidget(title2);
    RlcFrame1 = new TRlcFrame(right);
    RlcFrame1->setObjectName(QStringLiteral("RlcFrame1"));
    rp->addWidget(RlcFrame1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(4);
    auto* orderLabel = new QLabel(QStringLiteral("Order"), right);
    bottom->addWidget(orderLabel);
    TrackBar1 = new QSlider(Qt::Horizontal, right);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setRange(1, 30);
    TrackBar1->setValue(2);
    TrackBar1->setPageStep(1);
    bottom->addWidget(TrackBar1, 1);
    CheckBox1 = new QCheckBox(QStringLiteral("Show on Smith Chart"), right);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    bottom->addWidget(CheckBox1);
    rp->addLayout(bottom);
    body->addWidget(right);

    setCentralWidget(central);
    // The layout's client area: 919 x 580 below the menu.
    resize(919, 580 + menuBar()->sizeHint().height());

    // SpeedButton1, SpeedButton2 and SpeedButton4 run the same member handlers as the Connect,
    // Sweep and Calibrate entries in the VNA menu.
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(); }); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton2Click(); }); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton4Click(); }); });
    for (QRadioButton* b : {RectangularChartRadioButton, SmithChartRadioButton})
        connect(b, &QRadioButton::clicked, this, [this] { Guarded([this] { ChartRadioButtonClick(); }); });
    // The mode buttons only change the mode: the new mode takes effect at the next sweep, load
    // or chart choice, and at once in the enabled states.
    for (QRadioButton* b : {ReflModeRadioButton, TransModeRadioButton})
        connect(b, &QRadioButton::toggled, this, [this] { UpdateActions(); });
    // valueChanged also fires while the slider is being dragged, so every intermediate order
    // triggers a refit when fitted data exists.
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { Guarded([this] { TrackBar1Change(); }); });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { Guarded([this] { CheckBox1Click(); }); });

    // The rectangular chart's context menu.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PutRawIQDatatoClipboard1 = PopupMenu1->addAction(QStringLiteral("I/Q Data to Clipboard"));
    PutRawIQDatatoClipboard1->setObjectName(QStringLiteral("PutRawIQDatatoClipboard1"));
    Chart->setContextMenuPolicy(Qt::CustomContextMenu);
    // The I/Q entry's visibility is decided just before the menu opens, from the Ctrl key held at
    // that moment.
    connect(Chart, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
        Guarded([this] { PopupMenu1Popup(); });
        PopupMenu1->popup(Chart->mapToGlobal(APos));
    });
}

void TMainForm::CreateMenus()
{
    // Each menu action calls a member function through its pointer, wrapped in Guarded, so menu
    // errors are reported the same way as button errors.
    auto add = [this](QMenu* AMenu, const char* AName, const QString& ACaption, auto AHandler) {
        QAction* a = AMenu->addAction(ACaption);
        a->setObjectName(QString::fromLatin1(AName));
        connect(a, &QAction::triggered, this, [this, AHandler] { Guarded([this, AHandler] { (this->*AHandler)(); }); });
        return a;
    };

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    LoadSnPfileMNU = add(file, "LoadSnPfileMNU", QStringLiteral("Load SnP file..."), &TMainForm::LoadSnPfileMNUClick);
    file->addSeparator();
    SaveS1PFileMNU = add(file, "SaveS1PFileMNU", QStringLiteral("Save S1P File..."), &TMainForm::SaveS1PFileMNUClick);
    SaveS2PFileMNU = add(file, "SaveS2PFileMNU", QStringLiteral("Save S2P File..."), &TMainForm::SaveS2PFileMNUClick);
    AppendToS2PFileMNU = file->addAction(QStringLiteral("Add s11 to S2P File..."));
    AppendToS2PFileMNU->setObjectName(QStringLiteral("AppendToS2PFileMNU"));
    AppendToS2PFileMNU->setVisible(false);
    file->addSeparator();
    SaveChartImageMNU =
        add(file, "SaveChartImageMNU", QStringLiteral("Save Chart Image..."), &TMainForm::SaveChartImageMNUClick);
    SaveRlcImageMNU =
        add(file, "SaveRlcImageMNU", QStringLiteral("Save RLC Image..."), &TMainForm::SaveRlcImageMNUClick);
    file->addSeparator();
    LoadCalibrationDataMNU = add(file, "LoadCalibrationDataMNU", QStringLiteral("Load Calibration Data..."),
                                 &TMainForm::LoadCalibrationDataMNUClick);
    SaveCalibrationDataMNU = add(file, "SaveCalibrationDataMNU", QStringLiteral("Save Calibration Data..."),
                                 &TMainForm::SaveCalibrationDataMNUClick);
    file->addSeparator();
    ExitMNU = file->addAction(QStringLiteral("E&xit"));
    ExitMNU->setObjectName(QStringLiteral("ExitMNU"));
    connect(ExitMNU, &QAction::triggered, this, &QWidget::close);

    QMenu* vna = menuBar()->addMenu(QStringLiteral("V&NA"));
    vna->setObjectName(QStringLiteral("VnaMenu"));
    ConnectMNU = add(vna, "ConnectMNU", QStringLiteral("Connect"), &TMainForm::SpeedButton1Click);
    SweepMNU = add(vna, "SweepMNU", QStringLiteral("Sweep"), &TMainForm::SpeedButton2Click);
    CalibrateMNU = add(vna, "CalibrateMNU", QStringLiteral("Calibrate..."), &TMainForm::SpeedButton4Click);
    vna->addSeparator();
    ReflectionModeMNU = vna->addAction(QStringLiteral("Reflection Mode"));
    ReflectionModeMNU->setObjectName(QStringLiteral("ReflectionModeMNU"));
    ReflectionModeMNU->setCheckable(true);
    // Checking the radio button also triggers its toggled connection. The explicit call makes the
    // menu's check marks follow at once either way.
    connect(ReflectionModeMNU, &QAction::triggered, this, [this] {
        ReflModeRadioButton->setChecked(true);
        UpdateActions();
    });
    TransmissionModeMNU = vna->addAction(QStringLiteral("Transmission Mode"));
    TransmissionModeMNU->setObjectName(QStringLiteral("TransmissionModeMNU"));
    TransmissionModeMNU->setCheckable(true);
    connect(TransmissionModeMNU, &QAction::triggered, this, [this] {
        TransModeRadioButton->setChecked(true);
        UpdateActions();
    });

    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    view->setObjectName(QStringLiteral("ViewMenu"));
    RectangularChartMNU = view->addAction(QStringLiteral("Rectangular Chart"));
    RectangularChartMNU->setObjectName(QStringLiteral("RectangularChartMNU"));
    RectangularChartMNU->setCheckable(true);
    // Both view entries go through SelectSmithMode, which also reapplies the mode's parameter
    // group.
    connect(RectangularChartMNU, &QAction::triggered, this, [this] { Guarded([this] { SelectSmithMode(false); }); });
    SmithChartMNU = view->addAction(QStringLiteral("Smith Chart"));
    SmithChartMNU->setObjectName(QStringLiteral("SmithChartMNU"));
    SmithChartMNU->setCheckable(true);
    connect(SmithChartMNU, &QAction::triggered, this, [this] { Guarded([this] { SelectSmithMode(true); }); });

    if (FOptions.Demo)
        CreateSimulatorMenu();

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    ViewReadmeMNU = add(help, "ViewReadmeMNU", QStringLiteral("View Readme.txt..."), &TMainForm::ViewReadmeMNUClick);
    help->addSeparator();
    AboutMNU = help->addAction(QStringLiteral("About..."));
    AboutMNU->setObjectName(QStringLiteral("AboutMNU"));
    connect(AboutMNU, &QAction::triggered, this, [this] { AboutBox->exec(); });
}

void TMainForm::CreateSimulatorMenu()
{
    SimulatorMenu = menuBar()->addMenu(QStringLiteral("Simulator"));
    SimulatorMenu->setObjectName(QStringLiteral("SimulatorMenu"));
    auto* group = new QActionGroup(SimulatorMenu);
    group->setExclusive(true);
    // The device is captured by value in the connection, so each entry keeps its own device
    // description for as long as the menu lives.
    auto add = [this, group](const char* AName, const QString& ACaption, const TSimDevice& ADevice) {
        QAction* a = SimulatorMenu->addAction(ACaption);
        a->setObjectName(QString::fromLatin1(AName));
        a->setCheckable(true);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, ADevice] { Guarded([&] { SetSimulatorDevice(ADevice); }); });
        return a;
    };
    // "Open" starts out checked to match the device StartSimulator installs.
    add("SimOpenMNU", QStringLiteral("Open"), TSimDevice::Open())->setChecked(true);
    add("SimShortMNU", QStringLiteral("Short"), TSimDevice::Short());
    add("SimLoadMNU", QStringLiteral("Load 50 ohm"), TSimDevice::Load());
    add("SimThruMNU", QStringLiteral("Thru"), TSimDevice::Thru());
    SimulatorMenu->addSeparator();
    add("SimSeriesRlcMNU", QStringLiteral("Series RLC (10 Ω, 2.2 µH, 47 pF)"),
        TSimDevice::SeriesRlc(10.0, 2.2e-6, 47e-12));
    add("SimParallelRlcMNU", QStringLiteral("Parallel Tank (2 kΩ, 1 µH, 220 pF)"),
        TSimDevice::ParallelRlc(2000.0, 1.0e-6, 220e-12));
    add("SimAntennaMNU", QStringLiteral("Antenna"), TSimDevice::Antenna());
    add("SimLowPassMNU", QStringLiteral("Low-Pass Filter, 10 MHz (two-port)"), TSimDevice::LowPass(10.0e6));
    SimulatorMenu->addSeparator();
    QAction* fromFile = SimulatorMenu->addAction(QStringLiteral("Device from Touchstone File..."));
    fromFile->setObjectName(QStringLiteral("SimFromFileMNU"));
    fromFile->setCheckable(true);
    group->addAction(fromFile);
    connect(fromFile, &QAction::triggered, this, [this] { Guarded([this] { SimulatorDeviceFromFile(); }); });
}

void TMainForm::StartSimulator()
{
    // Demo mode stays on the loopback interface even when the simulator cannot start.
    Cli->SetDiscoveryTarget(QHostAddress(QHostAddress::LocalHost), THermesVnaClient::BoardPort);
    // If construction or Listen throws, the first SetDiscoveryTarget has already pointed discovery
    // at the loopback interface on the standard board port.
    Simulator = std::make_unique<TBoardSimulator>();
    Simulator->SetDevice(TSimDevice::Open());
    // Listening on port 0 lets the system pick a free port. Discovery is then pointed at whatever
    // port Listen reports.
    const quint16 port = Simulator->Listen(QHostAddress(QHostAddress::LocalHost), 0);
    Cli->SetDiscoveryTarget(QHostAddress(QHostAddress::LocalHost), port);
}

void TMainForm::SetSimulatorDevice(const TSimDevice& ADevice)
{
    if (Simulator)
        Simulator->SetDevice(ADevice);
}

void TMainForm::SimulatorDeviceFromFile()
{
    TFileDialogRequest r;
    r.Title = QStringLiteral("Device from Touchstone File");
    r.Filter = QStringLiteral("SnP Files (*.s1p *.s2p);;All Files (*)");
    const QString name = AskFile(r);
    if (name.isEmpty())
        return;
    TScanArray refl, trans;
    // Reflection data wins when the file holds both kinds of data. An s1p file, for example,
    // yields reflection points, which go to FromImpedance; only a file without reflection data
    // uses its transmission points.
    ReadTouchstoneFile(name.toStdString(), refl, trans);
    const TScanArray& data = refl.empty() ? trans : refl;
    // The thrown message reaches the user through the Guarded wrapper on the menu action.
    if (data.empty())
        throw std::runtime_error("The file " + QFileInfo(name).fileName().toStdString() + " holds no data");
    std::vector<double> freqs;
    std::vector<TSimComplex> values;
    for (const TScanPoint& p : data) {
        freqs.push_back(p.Freq);
        values.emplace_back(p.Value.Re, p.Value.Im);
    }
    SetSimulatorDevice(refl.empty() ? TSimDevice::FromTransmission(freqs, values)
                                    : TSimDevice::FromImpedance(freqs, values));
}

// ---------------------------------------------------------------------------------------------
// Status

int TMainForm::StatusIndex() const
{
    // Maps the client state to a picture index: 0 stopped, 1 error or timeout, 2 connecting, 3
    // running with a warning, 4 running cleanly.
    switch (Cli->State()) {
        case vsStopped:
            return 0;
        case vsUdpError:
        case vsTimeout:
            return 1;
        case vsDiscoverySent:
        case vsStartSent:
            return 2;
        case vsRunning:
            return (Cli->Clipping || Cli->MissedPackets) ? 3 : 4;
    }
    // Reached only for a state value outside the listed cases.
    return 0;
}

void TMainForm::ShowStatus()
{
    const int idx = StatusIndex();
    // The index is stored on every call, whether ShowStatus comes from the window, a view callback
    // or the warning timer.
    FShownStatusIndex = idx;
    StatusImage->setPixmap(StatusImageBitmap(idx));
    const bool stopped = Cli->State() == vsStopped;
    const QString caption = stopped ? QStringLiteral("Connect") : QStringLiteral("Disconnect");
    SpeedButton1->setText(caption);
    // The check lets ShowStatus run before CreateMenus has made the action.
    if (ConnectMNU)
        ConnectMNU->setText(caption);
    SpeedButton1->setChecked(stopped);
    QString text = QLatin1Char(' ') + QString::fromLatin1(StateText[Cli->State()]);
    // A warning is shown once and then cleared. Its flags are reset here and Timer1 calls
    // ShowStatus again about 300 ms later. If nothing new has gone wrong by then, the index falls
    // back to 4 and the state text returns; a fresh clip restarts the warning.
    if (idx == 3) {
        text = Cli->Clipping ? QStringLiteral(" Clipping") : QStringLiteral(" Missed Packets");
        Cli->Clipping = false;
        Cli->MissedPackets = false;
        Timer1->start();
    }
    SetStatusText(StatusEdit, text, StatusColor(idx));
}

bool TMainForm::IsReflectionMode() const
{
    return ReflModeRadioButton->isChecked();
}

void TMainForm::SpeedButton1Click()
{
    // Any state other than stopped, including an error or a pending discovery, makes the button
    // disconnect.
    if (Cli->State() != vsStopped)
        Cli->Stop();
    else
        Cli->Start();
    ShowStatus();
}

void TMainForm::WMAutoConnect()
{
    // Guarded reports a failing Start the same way a click on Connect would.
    Guarded([this] {
        Cli->Start();
        ShowStatus();
    });
}

void TMainForm::CliConnectionChange()
{
    ShowStatus();
    // The lost-link message is shown once the client's handler has returned, so no modal box
    // runs inside the socket's datagram or watchdog handling.
    QMetaObject::invokeMethod(
        ProgressDialog, [this] { Guarded([this] { ProgressDialog->Error(); }); }, Qt::QueuedConnection);
}

void TMainForm::Timer1Timer()
{
    // Single-shot in effect: the timer stops itself and lets ShowStatus decide whether to show a
    // new warning.
    Timer1->stop();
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
    // ModeRadioGroupClick calls ChartRadioButtonClick again; the first call only matters for
    // visibility while the parameter group is being set.
    ChartRadioButtonClick();
    ModeRadioGroupClick();
}

void TMainForm::ChartRadioButtonClick()
{
    // The Smith chart appears only in reflection mode. In transmission mode a Smith choice still
    // shows the rectangular chart.
    const bool smith = IsReflectionMode() && SmithChartRadioButton->isChecked();
    Smith->setVisible(smith);
    Chart->setVisible(!smith);
}

void TMainForm::ModeRadioGroupClick()
{
    // The selection frame switches to the mode's parameter list, and the chart is redrawn with the
    // new selection.
    ChartSelectionFrame1->SetParamGroup(IsReflectionMode() ? vpgReflectionParams : vpgTransmissionParams);
    Chart->ParamsToChart();
    ChartRadioButtonClick();
}

void TMainForm::UpdateActions()
{
    if (FDestroyed)
        return;
    const bool refl = IsReflectionMode();
    // The Smith choice is only enabled in reflection mode.
    SmithChartMNU->setEnabled(refl);
    SmithChartRadioButton->setEnabled(refl);
    ReflectionModeMNU->setChecked(refl);
    TransmissionModeMNU->setChecked(TransModeRadioButton->isChecked());
    RectangularChartMNU->setChecked(RectangularChartRadioButton->isChecked());
    SmithChartMNU->setChecked(SmithChartRadioButton->isChecked());
    // Each save needs both the matching mode and data of that kind in the results. For example,
    // reflection data loaded while the mode is set to transmission keeps Save S1P disabled.
    SaveS1PFileMNU->setEnabled(refl && Res->HasReflectionData());
    SaveS2PFileMNU->setEnabled(!refl && Res->HasTransmissionData());
    AppendToS2PFileMNU->setEnabled(refl);
    // The calibration can only be saved once it has changed since it was loaded or saved.
    SaveCalibrationDataMNU->setEnabled(Clb->Changed);
}

// ---------------------------------------------------------------------------------------------
// Measuring

void TMainForm::ShowMessage(const QString& AMessage)
{
    // Without an error box the message is dropped.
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
    // A measurement always uses the calibration's plan, so points pair with it by index.
    Cli->SetAtten(Clb->Atten);
    Cli->Scan(Clb->FreqB, Clb->FreqE, Clb->PointCnt);
    // The progress dialog is closed by CliScan when the sweep completes. Its abort callback stops
    // the scan otherwise.
    ProgressDialog->Execute();
}

void TMainForm::SpeedButton4Click()
{
    CalibrationDialog->exec();
}

void TMainForm::CliBlock(const TIntComplexArray&)
{
    if (!ProgressDialog->isVisible())
        return;
    // ScanProgress is a fraction of the sweep. 0.374, for example, shows as 37 %.
    ProgressDialog->SetPosition(Rnd(Cli->ScanProgress() * 100.0));
}

void TMainForm::CliScan(const TScanArray& AData)
{
    // The dialog is closed first, so a failing correction below does not leave it open.
    ProgressDialog->done(QDialog::Accepted);  // aborts nothing after a complete sweep

    // While the calibration dialog is open, the sweep is a calibration standard. It stays
    // uncorrected, goes to the dialog, and is shown as raw parameters on the rectangular chart.
    const bool calibrating = CalibrationDialog->isVisible();
    const bool refl = IsReflectionMode();
    // The correction can fail as a whole (a zero reference): it runs before anything is
    // replaced, so a failure leaves the previous measurement in place.
    TScanArray corrected;
    if (!calibrating)
        corrected = refl ? Clb->CorrectReflectionData(AData) : Clb->CorrectTransmissionData(AData);

    // Once ReplaceResults starts, the results are cleared, so a failure inside AFill leaves them
    // empty rather than holding the previous sweep.
    ReplaceResults([&] {
        Res->RawData = AData;
        Res->ComputeRawParams();
        if (calibrating) {
            CalibrationDialog->ProcessScannedData(AData);
            ChartSelectionFrame1->SetParamGroup(vpgRawParams);
            Chart->ResetZoom();
            SelectSmithMode(false);
        } else {
            ShowCorrected(std::move(corrected), refl);
        }
    });
}

void TMainForm::ReplaceResults(const std::function<void()>& AFill)
{
    try {
        // Old data is cleared first, so no curve from the previous load survives alongside a file
        // that holds only one kind of data.
        Res->Clear();
        AFill();
    } catch (...) {
        // The views must show what the results now hold.
        Chart->ParamsToChart();
        Smith->update();
        Markers->Refresh();
        // Rethrown so that the surrounding Guarded shows the error after the views have been made
        // consistent.
        throw;
    }
    Chart->ParamsToChart();
    Markers->Refresh();
    ShowStatus();
}

void TMainForm::ShowCorrected(TScanArray AData, bool AReflection)
{
    Res->CorrectedData = std::move(AData);
    if (AReflection) {
        Res->ComputeReflectionParams();
        // The fitted tanks are drawn as a circuit only for reflection data; the transmission
        // branch clears the drawing.
        RlcFrame1->PlotCircuit(&Res->Rlc->Tanks);
        ChartSelectionFrame1->SetParamGroup(vpgReflectionParams);
        Smith->update();
    } else {
        Res->ComputeTransmissionParams();
        RlcFrame1->PlotCircuit(nullptr);
        ChartSelectionFrame1->SetParamGroup(vpgTransmissionParams);
        // Transmission data has no Smith view, so the rectangular chart is forced.
        SelectSmithMode(false);
    }
}

void TMainForm::TrackBar1Change()
{
    // The order is stored even without data, so the next reflection fit uses it.
    Res->Rlc->Complexity = TrackBar1->value();
    // With nothing fitted yet, there is nothing to refit or repaint.
    if (Res->Rlc->FittedZ.empty())
        return;
    Res->ComputeReflectionParams();
    RlcFrame1->PlotCircuit(&Res->Rlc->Tanks);
    Smith->update();
    Chart->ParamsToChart();
    Markers->Refresh();
    ShowStatus();
}

void TMainForm::CheckBox1Click()
{
    Smith->update();
}

void TMainForm::wheelEvent(QWheelEvent* AEvent)
{
    const int delta = AEvent->angleDelta().y();
    // A purely horizontal scroll is left to the base class.
    if (delta == 0) {
        QMainWindow::wheelEvent(AEvent);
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
        Guarded([&] { Chart->MouseWheel(mods, global, up); });
    }
    AEvent->accept();
}

// ---------------------------------------------------------------------------------------------
// Files

QString TMainForm::AskFile(TFileDialogRequest ARequest)
{
    // A dialog without a parent is placed over the main window.
    if (!ARequest.Parent)
        ARequest.Parent = this;
    // Without a file-dialog hook the name is empty, which every caller treats as a cancel.
    return FOptions.Ui.FileDialog ? FOptions.Ui.FileDialog(ARequest) : QString();
}

void TMainForm::OpenSnpFile(const QString& AFileName)
{
    // Guarded is applied here because this method is also called from the constructor and from a
    // drop, not only from a guarded menu handler.
    Guarded([&] {
        // A file that cannot be read leaves everything as it was.
        TScanArray refl, trans;
        // The file is read before ReplaceResults clears anything, so a read error keeps the
        // current results.
        ReadTouchstoneFile(AFileName.toStdString(), refl, trans);
        ReplaceResults([&] {
            // The mode button is set to match the data before it is shown. Reflection data is
            // preferred when the file holds both kinds.
            if (!refl.empty()) {
                ReflModeRadioButton->setChecked(true);
                ShowCorrected(std::move(refl), true);
            } else if (!trans.empty()) {
                TransModeRadioButton->setChecked(true);
                ShowCorrected(std::move(trans), false);
            } else {
                // A file without data lines: the results are empty, so is every view.
                RlcFrame1->PlotCircuit(nullptr);
                Smith->update();
            }
        });
    });
}

void TMainForm::LoadSnPfileMNUClick()
{
    TFileDialogRequest r;
    r.Title = QStringLiteral("Load SnP File");
    r.Filter = QStringLiteral("SnP Files (*.s1p *.s2p);;All Files (*)");
    const QString name = AskFile(r);
    if (!name.isEmpty())
        OpenSnpFile(name);
}

namespace {
TFileDialogRequest SaveRequest(const QString& ATitle, const QString& AFilter, const QString& ASuffix)
{
    TFileDialogRequest r;
    r.Save = true;
    r.Title = ATitle;
    r.Filter = AFilter;
    r.DefaultSuffix = ASuffix;
    return r;
}
}  // namespace

void TMainForm::SaveS1PFileMNUClick()
{
    const QString name = AskFile(SaveRequest(
        QStringLiteral("Save S1P File"), QStringLiteral("s1p Files (*.s1p);;All Files (*)"), QStringLiteral("s1p")));
    if (!name.isEmpty())
        WriteTouchstoneFile(name.toStdString(), Res->GetS11(), TScanArray());
}

void TMainForm::SaveS2PFileMNUClick()
{
    const QString name = AskFile(SaveRequest(
        QStringLiteral("Save S2P File"), QStringLiteral("s2p Files (*.s2p);;All Files (*)"), QStringLiteral("s2p")));
    if (!name.isEmpty())
        WriteTouchstoneFile(name.toStdString(), TScanArray(), Res->GetS21());
}

QImage TMainForm::ChartImage() const
{
    // The picture is taken from whichever chart is currently visible.
    return Smith->isVisible() ? Smith->RenderImage() : Chart->RenderImage();
}

void TMainForm::SaveImage(const QImage& AImage)
{
    TFileDialogRequest r = SaveRequest(QStringLiteral("Save Image"), QStringLiteral("PNG Files (*.png);;All Files (*)"),
                                       QStringLiteral("png"));
    r.FileName = FLastImageName;  // one dialog for both pictures: it offers the last name again
    const QString name = AskFile(r);
    if (name.isEmpty())
        return;
    // The name is remembered only once the user has chosen one. A failed write still keeps it, so
    // the next attempt offers the same name.
    FLastImageName = name;
    WritePng(AImage, name);
}

void TMainForm::SaveChartImageMNUClick()
{
    SaveImage(ChartImage());
}

void TMainForm::SaveRlcImageMNUClick()
{
    // The RLC drawing is converted to 24-bit RGB before being written as PNG.
    SaveImage(RlcFrame1->Bitmap().convertToFormat(QImage::Format_RGB888));
}

void TMainForm::LoadCalibrationDataMNUClick()
{
    CalibrationDialog->LoadBtnClick();
}

void TMainForm::SaveCalibrationDataMNUClick()
{
    CalibrationDialog->SaveBtnClick();
}

void TMainForm::ViewReadmeMNUClick()
{
    // ProgramFolder, when set, replaces the executable's own folder in the readme search.
    const QString folder =
        FOptions.ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : FOptions.ProgramFolder;
    // A missing readme shows nothing (the desktop would report it otherwise).
    const QString readme = FindReadme(folder);
    if (!readme.isEmpty() && FOptions.Ui.OpenUrl)
        FOptions.Ui.OpenUrl(QUrl::fromLocalFile(readme));
}

void TMainForm::PopupMenu1Popup()
{
    // The I/Q entry is shown only when Ctrl is held as the menu opens, and hidden on every other
    // opening.
    PutRawIQDatatoClipboard1->setVisible(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier));
}

bool TMainForm::DropFiles(const QStringList& AFileNames)
{
    // Exactly one item is accepted. Non-local URLs arrive as empty names, so dropping a local file
    // together with a web link is refused as two items.
    if (AFileNames.size() != 1)
        return false;
    const QString& name = AFileNames.constFirst();
    // The name must be non-empty, at most 2048 characters long, and an existing regular file; a
    // folder, for example, is refused.
    if (name.isEmpty() || name.size() > 2048 || !QFileInfo(name).isFile())
        return false;
    OpenSnpFile(name);
    return true;
}

void TMainForm::dragEnterEvent(QDragEnterEvent* AEvent)
{
    // Any drag carrying URLs is accepted here. Whether a drop is used is decided in DropFiles.
    if (AEvent->mimeData()->hasUrls())
        AEvent->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* AEvent)
{
    QStringList names;
    for (const QUrl& url : AEvent->mimeData()->urls())
        names << (url.isLocalFile() ? url.toLocalFile() : QString());
    DropFiles(names);
    // The drop is accepted even when DropFiles refuses the names, so the source sees no failure.
    AEvent->acceptProposedAction();
}

void TMainForm::showEvent(QShowEvent* AEvent)
{
    QMainWindow::showEvent(AEvent);
    // The selection frame is prepared only on the first show; later shows after minimising skip
    // it.
    if (!FShownOnce) {
        FShownOnce = true;
        Guarded([this] { ChartSelectionFrame1->PrepareToShow(); });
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
