// The main window's construction: controls, menus and their connections to the handlers. A new
// command is an action made here with its handler in a module of its own.
#include <QTimer>
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/AboutDlg.h"
#include "app/measuring/Averaging.h"
#include "app/shell/Main.h"
#include "app/base/Pictures.h"
#include "app/tools/Reference.h"
#include "app/tools/ReflectionHint.h"
#include "app/tools/TdrWindow.h"
#include "app/base/WrapBar.h"
#include "app/measuring/CalibDlg.h"
#include "app/measuring/PlanBar.h"
#include "app/measuring/PortExtBar.h"
#include "calibration/Calibr.h"
#include "sim/BoardSim.h"
#include "views/ChartFrm.h"
#include "views/ChartSelFrm.h"
#include "views/Palette.h"
#include "views/RlcFrm.h"
#include "views/SmithFrm.h"
#include "vna/VnaCli.h"

namespace orvalis {

namespace {

// The platform's standard keys, or AFallback where the platform has none (Quit on Windows).
QList<QKeySequence> StandardKeys(QKeySequence::StandardKey AKey, QKeySequence AFallback)
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(AKey);
    if (keys.isEmpty())
        keys << AFallback;
    return keys;
}

QFont BoldFont(const QFont& ABase)
{
    QFont f = ABase;
    f.setBold(true);
    return f;
}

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

}  // namespace

void TMainForm::CreateControls()
{
    setFont(ChartFont());
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Central"));
    auto* vbox = new QVBoxLayout(central);
    vbox->setContentsMargins(0, 0, 0, 0);
    vbox->setSpacing(0);

    // Tool bar.
    // Its groups wrap onto a second row on a narrow screen.
    auto* toolBar = new TWrapBar(central);
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    TFlowLayout* tb = toolBar->Flow();
    tb->setContentsMargins(4, 3, 4, 3);
    tb->setSpacing(6);
    SpeedButton1 = MakeToolButton(toolBar, "SpeedButton1", QStringLiteral("Connect"), TButtonPicture::bpConnect);
    SpeedButton1->setCheckable(true);
    SpeedButton2 = MakeToolButton(toolBar, "SpeedButton2", QStringLiteral("Sweep"), TButtonPicture::bpSweep);
    SpeedButton4 = MakeToolButton(toolBar, "SpeedButton4", QStringLiteral("Calibrate"), TButtonPicture::bpCalibrate);
    tb->addWidget(SpeedButton1);
    tb->addWidget(SpeedButton2);
    tb->addWidget(SpeedButton4);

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
    PlanBar = new TPlanBar(toolBar, [this] { return Clb->Plan(); });
    PlanBar->OnChange = [this] {
        if (!StatusLine->HoldTimer->isActive())
            ShowStatus();  // "interpolated calibration" follows the plan
    };
    tb->addWidget(PlanBar);
    PortExtBar = new TPortExtBar(toolBar, [this]() -> const TScanArray& {
        static const TScanArray none;
        return Res->HasReflectionData() ? Res->CorrectedData : none;
    });
    PortExtBar->OnChange = [this] { FSweep->PortExtension = PortExtBar->Extension(); };
    connect(PortExtBar->AutoBtn, &QToolButton::clicked, this, [this] { Guarded([this] { PortExtBar->AutoDelay(); }); });
    tb->addWidget(PortExtBar);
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

    ChartSelectionFrame1 = new TChartSelectionFrame(Res->Params);
    ChartSelectionFrame1->setObjectName(QStringLiteral("ChartSelectionFrame1"));

    Chart = new TChartFrame(
        Res->Params, [this](TVnaParam APm) { return ChartSelectionFrame1->IsParamSelected(APm); },
        [this] { return std::pair<std::int32_t, std::int32_t>(Clb->FreqB, Clb->FreqE); }, Panel5);
    Chart->setObjectName(QStringLiteral("Chart"));
    Chart->setAttribute(Qt::WA_OpaquePaintEvent);
    Chart->SetOnShowStatus([this] { ShowStatus(); });
    Chart->SetOnReadout([this](const QString& AText) { StatusLine->ShowReadout(AText); });
    ChartSelectionFrame1->SetOnChange([this] { Chart->ParamsToChart(); });

    Smith = new TSmithChartFrame(
        *Res, [this] { return IsReflectionMode(); }, [this] { return CheckBox1->isChecked(); }, Panel5);
    Smith->setObjectName(QStringLiteral("Smith"));
    Smith->setAttribute(Qt::WA_OpaquePaintEvent);
    Smith->SetOnShowStatus([this] { ShowStatus(); });
    Smith->SetOnReadout([this](const QString& AText) { StatusLine->ShowReadout(AText); });
    Smith->setVisible(false);

    grid->addWidget(Chart, 0, 0);
    grid->addWidget(Smith, 0, 0);
    ReflectionHint = MakeReflectionHint(Panel5);
    grid->addWidget(ReflectionHint, 0, 0, Qt::AlignTop | Qt::AlignRight);
    chartColumn->addWidget(Panel5, 1);

    StatusLine = new TStatusLine(central);
    StatusImage = StatusLine->Image;
    StatusEdit = StatusLine->Edit;
    Timer1 = StatusLine->HoldTimer;
    StatusLine->SetOnHoldEnd([this] { Guarded([this] { Timer1Timer(); }); });
    chartColumn->addWidget(StatusLine);

    // Right panel.
    // In a scroll area: on a low screen the panel scrolls rather than making the window taller
    // than the screen; where there is room it looks as it always did.
    auto* rightScroll = new QScrollArea(central);
    rightScroll->setObjectName(QStringLiteral("RightScroll"));
    rightScroll->setFrameShape(QFrame::NoFrame);
    rightScroll->setWidgetResizable(true);
    rightScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rightScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* right = new QWidget;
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
    // The order typed or stepped in the box (arrow keys: one at a time), or dragged on the
    // slider beside it, which has the rest of the row.
    OrderSpin = new QSpinBox(right);
    OrderSpin->setObjectName(QStringLiteral("OrderSpin"));
    OrderSpin->setRange(1, 30);
    OrderSpin->setValue(2);
    OrderSpin->setKeyboardTracking(false);
    OrderSpin->setToolTip(QStringLiteral("Fit order: the number of poles of the fitted circuit"));
    orderLabel->setBuddy(OrderSpin);
    bottom->addWidget(OrderSpin);
    TrackBar1 = new QSlider(Qt::Horizontal, right);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setRange(1, 30);
    TrackBar1->setValue(2);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(1);
    TrackBar1->setFocusPolicy(Qt::StrongFocus);
    TrackBar1->setMinimumWidth(90);
    bottom->addWidget(TrackBar1, 1);
    BestOrderButton = new QToolButton(right);
    BestOrderButton->setObjectName(QStringLiteral("BestOrderButton"));
    BestOrderButton->setText(QStringLiteral("Best"));
    BestOrderButton->setToolTip(QStringLiteral("The lowest order that fits the measurement to its noise"));
    BestOrderButton->setVisible(bool(FOptions.BestFitOrder));
    bottom->addWidget(BestOrderButton);
    rp->addLayout(bottom);
    CheckBox1 = new QCheckBox(QStringLiteral("Show on Smith Chart"), right);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    rp->addWidget(CheckBox1);
    FitRmsLabel = new QLabel(right);
    FitRmsLabel->setObjectName(QStringLiteral("FitRmsLabel"));
    rp->addWidget(FitRmsLabel);
    ShowFitFigures();
    rightScroll->setWidget(right);
    // The panel's width and a scroll bar's beside it, whether or not one shows.
    rightScroll->setFixedWidth(285 + rightScroll->verticalScrollBar()->sizeHint().width());
    body->addWidget(rightScroll);

    setCentralWidget(central);
    // The client area below the menu: room for the chart and the whole right-hand panel, and
    // within a 1280 x 720 screen with its title bar and panel.
    resize(1180, 660 + menuBar()->sizeHint().height());

    connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(); }); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton2Click(); }); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton4Click(); }); });
    for (QRadioButton* b : {RectangularChartRadioButton, SmithChartRadioButton})
        connect(b, &QRadioButton::clicked, this, [this] { Guarded([this] { ChartRadioButtonClick(); }); });
    // The mode buttons only change the mode: the new mode takes effect at the next sweep, load
    // or chart choice, and at once in the enabled states.
    for (QRadioButton* b : {ReflModeRadioButton, TransModeRadioButton})
        connect(b, &QRadioButton::toggled, this, [this] {
            if (CalibrationDialog)
                CalibrationDialog->SetTransmissionMode(!IsReflectionMode());
            if (!StatusLine->HoldTimer->isActive())
                ShowStatus();  // the calibration note follows the mode
            UpdateActions();
        });
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { Guarded([this] { TrackBar1Change(); }); });
    connect(OrderSpin, &QSpinBox::valueChanged, TrackBar1, &QSlider::setValue);
    connect(BestOrderButton, &QToolButton::clicked, this, [this] { Guarded([this] { BestOrderButtonClick(); }); });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { Guarded([this] { CheckBox1Click(); }); });

    // The rectangular chart's context menu.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // Deliberately inert: the item is kept for its place in the layout (shown with Ctrl held)
    // but copies nothing.
    PutRawIQDatatoClipboard1 = PopupMenu1->addAction(QStringLiteral("I/Q Data to Clipboard"));
    PutRawIQDatatoClipboard1->setObjectName(QStringLiteral("PutRawIQDatatoClipboard1"));
    ResetZoomMNU = new QAction(QStringLiteral("Reset Zoom"), this);
    ResetZoomMNU->setObjectName(QStringLiteral("ResetZoomMNU"));
    ResetZoomMNU->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(ResetZoomMNU, &QAction::triggered, this, [this] { Guarded([this] { ResetZoomMNUClick(); }); });
    PopupMenu1->insertAction(PutRawIQDatatoClipboard1, ResetZoomMNU);
    Chart->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Chart, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
        Guarded([this] { PopupMenu1Popup(); });
        PopupMenu1->popup(Chart->mapToGlobal(APos));
    });
}

void TMainForm::CreateMenus()
{
    auto add = [this](QMenu* AMenu, const char* AName, const QString& ACaption, auto AHandler) {
        QAction* a = AMenu->addAction(ACaption);
        a->setObjectName(QString::fromLatin1(AName));
        connect(a, &QAction::triggered, this, [this, AHandler] { Guarded([this, AHandler] { (this->*AHandler)(); }); });
        return a;
    };

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    LoadSnPfileMNU = add(file, "LoadSnPfileMNU", QStringLiteral("Load SnP file..."), &TMainForm::LoadSnPfileMNUClick);
    LoadSnPfileMNU->setShortcuts(StandardKeys(QKeySequence::Open, QKeySequence(Qt::CTRL | Qt::Key_O)));
    file->addSeparator();
    SaveS1PFileMNU = add(file, "SaveS1PFileMNU", QStringLiteral("Save S1P File..."), &TMainForm::SaveS1PFileMNUClick);
    SaveS2PFileMNU = add(file, "SaveS2PFileMNU", QStringLiteral("Save S2P File..."), &TMainForm::SaveS2PFileMNUClick);
    // Both save the measurement; only the one of the current mode is enabled, and a disabled
    // action's shortcut does nothing.
    SaveS1PFileMNU->setShortcuts(StandardKeys(QKeySequence::Save, QKeySequence(Qt::CTRL | Qt::Key_S)));
    SaveS2PFileMNU->setShortcuts(StandardKeys(QKeySequence::Save, QKeySequence(Qt::CTRL | Qt::Key_S)));
    // Deliberately inert and hidden: kept for its place in the layout and its enabled state;
    // it has no handler.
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
    ExitMNU->setShortcuts(StandardKeys(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    connect(ExitMNU, &QAction::triggered, this, &QWidget::close);

    QMenu* vna = menuBar()->addMenu(QStringLiteral("V&NA"));
    vna->setObjectName(QStringLiteral("VnaMenu"));
    ConnectMNU = add(vna, "ConnectMNU", QStringLiteral("Connect"), &TMainForm::SpeedButton1Click);
    SweepMNU = add(vna, "SweepMNU", QStringLiteral("Sweep"), &TMainForm::SpeedButton2Click);
    CalibrateMNU = add(vna, "CalibrateMNU", QStringLiteral("Calibrate..."), &TMainForm::SpeedButton4Click);
    Averaging->AddMenu(vna);
    vna->addSeparator();
    ReflectionModeMNU = vna->addAction(QStringLiteral("Reflection Mode"));
    ReflectionModeMNU->setObjectName(QStringLiteral("ReflectionModeMNU"));
    ReflectionModeMNU->setCheckable(true);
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

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("ViewMenu"));
    RectangularChartMNU = view->addAction(QStringLiteral("Rectangular Chart"));
    RectangularChartMNU->setObjectName(QStringLiteral("RectangularChartMNU"));
    RectangularChartMNU->setCheckable(true);
    connect(RectangularChartMNU, &QAction::triggered, this, [this] { Guarded([this] { SelectSmithMode(false); }); });
    SmithChartMNU = view->addAction(QStringLiteral("Smith Chart"));
    SmithChartMNU->setObjectName(QStringLiteral("SmithChartMNU"));
    SmithChartMNU->setCheckable(true);
    connect(SmithChartMNU, &QAction::triggered, this, [this] { Guarded([this] { SelectSmithMode(true); }); });
    view->addAction(ResetZoomMNU);
    view->addSeparator();
    Reference->AddMenuItems(view);
    view->addSeparator();
    TimeDomainMNU = view->addAction(QStringLiteral("Time Domain..."));
    TimeDomainMNU->setObjectName(QStringLiteral("TimeDomainMNU"));
    connect(TimeDomainMNU, &QAction::triggered, this, [this] {
        TdrWindow->show();
        TdrWindow->raise();
    });

    if (FOptions.Demo)
        CreateSimulatorMenu();

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    ViewReadmeMNU = add(help, "ViewReadmeMNU", QStringLiteral("View Readme.txt..."), &TMainForm::ViewReadmeMNUClick);
    ViewReadmeMNU->setShortcuts(StandardKeys(QKeySequence::HelpContents, QKeySequence(Qt::Key_F1)));
    help->addSeparator();
    AboutMNU = help->addAction(QStringLiteral("About..."));
    AboutMNU->setObjectName(QStringLiteral("AboutMNU"));
    connect(AboutMNU, &QAction::triggered, this, [this] { AboutBox->exec(); });
}

void TMainForm::CreateSimulatorMenu()
{
    SimulatorMenu = menuBar()->addMenu(QStringLiteral("&Simulator"));
    SimulatorMenu->setObjectName(QStringLiteral("SimulatorMenu"));
    auto* group = new QActionGroup(SimulatorMenu);
    group->setExclusive(true);
    auto add = [this, group](const char* AName, const QString& ACaption, const TSimDevice& ADevice) {
        QAction* a = SimulatorMenu->addAction(ACaption);
        a->setObjectName(QString::fromLatin1(AName));
        a->setCheckable(true);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, ADevice] { Guarded([&] { SetSimulatorDevice(ADevice); }); });
        return a;
    };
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
    Simulator = std::make_unique<TBoardSimulator>();
    Simulator->SetDevice(TSimDevice::Open());
    const quint16 port = Simulator->Listen(QHostAddress(QHostAddress::LocalHost), 0);
    Cli->SetDiscoveryTarget(QHostAddress(QHostAddress::LocalHost), port);
}

void TMainForm::SetSimulatorDevice(const TSimDevice& ADevice, const QString& AMenuItem)
{
    if (SimulatorMenu && !AMenuItem.isEmpty())
        if (auto* item = SimulatorMenu->findChild<QAction*>(AMenuItem))
            item->setChecked(true);
    if (Simulator)
        Simulator->SetDevice(ADevice);
}

}  // namespace orvalis
