// The main window's construction: controls, menus and their connections to the handlers. A new
// command is an action made here with its handler in a module of its own.
#include <QTimer>
#include <QAction>
#include <QActionGroup>
#include <QBoxLayout>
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
#include "app/measuring/DeembedDialog.h"
#include "app/measuring/LimitsView.h"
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
    // An empty list means the platform binds nothing to AKey, so the fallback is the only way the
    // command gets a key at all.
    if (keys.isEmpty())
        keys << AFallback;
    return keys;
}

// Returns a bold copy of ABase; the caller's font is left as it was.
QFont BoldFont(const QFont& ABase)
{
    QFont f = ABase;
    f.setBold(true);
    return f;
}

// Builds a flat tool button (raised only on hover) with its icon beside the caption, named from
// the Latin-1 AName.
QToolButton* MakeToolButton(QWidget* AParent, const char* AName, const QString& ACaption, TButtonPicture APicture)
{
    auto* b = new QToolButton(AParent);
    b->setObjectName(QString::fromLatin1(AName));
    b->setText(ACaption);
    b->setIcon(ButtonIcon(APicture));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    // Every button made here gets the same fixed 93 x 25 size, so the buttons line up in the tool
    // bar; a long caption does not widen its button.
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
    // Adding the two radio buttons to the box's layout reparents them to the box. Sharing one
    // parent makes them mutually exclusive through Qt's auto-exclusive rule, so each box is one
    // two-way choice.
    lay->addWidget(AFirst);
    lay->addWidget(ASecond);
    return box;
}

}  // namespace

// Expects Measuring, Charts, Tools, Res, Clb and FSweep to exist already, since they are
// dereferenced here or in callbacks. Every control is built and laid out before any signal is
// connected.
void TMainForm::CreateControls()
{
    // Set first so that the later font() and AParent->font() calls, and every child widget, take
    // the chart font.
    setFont(ChartFont());
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Central"));
    auto* vbox = new QVBoxLayout(central);
    // Zero margins and spacing let the tool bar, chart and right panel meet edge to edge.
    vbox->setContentsMargins(0, 0, 0, 0);
    vbox->setSpacing(0);

    // Tool bar.
    // Its groups wrap onto a second row on a narrow screen.
    auto* toolBar = new TWrapBar(central);
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    // Widgets added to this flow layout, rather than to a row, are what the wrap bar moves onto a
    // second row.
    TFlowLayout* tb = toolBar->Flow();
    tb->setContentsMargins(4, 3, 4, 3);
    tb->setSpacing(6);
    Measuring->SpeedButton1 =
        MakeToolButton(toolBar, "SpeedButton1", QStringLiteral("Connect"), TButtonPicture::bpConnect);
    // Checkable, so each click toggles the button's pressed state as well as running
    // SpeedButton1Click.
    Measuring->SpeedButton1->setCheckable(true);
    Measuring->SpeedButton2 = MakeToolButton(toolBar, "SpeedButton2", QStringLiteral("Sweep"), TButtonPicture::bpSweep);
    Measuring->SpeedButton4 =
        MakeToolButton(toolBar, "SpeedButton4", QStringLiteral("Calibrate"), TButtonPicture::bpCalibrate);
    tb->addWidget(Measuring->SpeedButton1);
    tb->addWidget(Measuring->SpeedButton2);
    tb->addWidget(Measuring->SpeedButton4);

    // Created without a parent; MakeChoiceBox gives it one.
    Measuring->ReflModeRadioButton = new QRadioButton(QStringLiteral("Reflection"));
    Measuring->ReflModeRadioButton->setObjectName(QStringLiteral("ReflModeRadioButton"));
    Measuring->TransModeRadioButton = new QRadioButton(QStringLiteral("Transmission"));
    Measuring->TransModeRadioButton->setObjectName(QStringLiteral("TransModeRadioButton"));
    // Set before the toggled handlers are connected further down, so this initial choice runs none
    // of them.
    Measuring->ReflModeRadioButton->setChecked(true);
    tb->addWidget(MakeChoiceBox(toolBar, QStringLiteral("Mode"), Measuring->ReflModeRadioButton,
                                Measuring->TransModeRadioButton));

    Charts->RectangularChartRadioButton = new QRadioButton(QStringLiteral("Rectangular"));
    Charts->RectangularChartRadioButton->setObjectName(QStringLiteral("RectangularChartRadioButton"));
    Charts->SmithChartRadioButton = new QRadioButton(QStringLiteral("Smith"));
    Charts->SmithChartRadioButton->setObjectName(QStringLiteral("SmithChartRadioButton"));
    Charts->RectangularChartRadioButton->setChecked(true);
    tb->addWidget(MakeChoiceBox(toolBar, QStringLiteral("Chart"), Charts->RectangularChartRadioButton,
                                Charts->SmithChartRadioButton));
    // The plan is fetched through Clb each time the bar asks for it, so the bar always sees the
    // current calibration's plan.
    Measuring->PlanBar = new TPlanBar(toolBar, [this] { return Clb->Plan(); });
    Measuring->PlanBar->OnChange = [this] {
        // While the hold timer runs, a held message stays on the status line; the refresh comes
        // when the hold ends through SetOnHoldEnd.
        if (!StatusLine->HoldTimer->isActive())
            ShowStatus();  // "interpolated calibration" follows the plan
    };
    tb->addWidget(Measuring->PlanBar);
    Measuring->PortExtBar = new TPortExtBar(toolBar, [this]() -> const TScanArray& {
        // A function-local static outlives every call, so the reference returned when there is no
        // reflection data never dangles.
        static const TScanArray none;
        return Res->HasReflectionData() ? Res->CorrectedData : none;
    });
    // Copies the bar's value into the sweep settings, so it takes effect at the next sweep.
    Measuring->PortExtBar->OnChange = [this] { FSweep->PortExtension = Measuring->PortExtBar->Extension(); };
    connect(Measuring->PortExtBar->AutoBtn, &QToolButton::clicked, this,
            [this] { Guarded([this] { Measuring->PortExtBar->AutoDelay(); }); });
    tb->addWidget(Measuring->PortExtBar);
    vbox->addWidget(toolBar);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // Stretch 1 gives the body all the height the tool bar leaves.
    vbox->addLayout(body, 1);

    // Chart area with the status bar at its bottom.
    auto* chartColumn = new QVBoxLayout;
    chartColumn->setContentsMargins(0, 0, 0, 0);
    chartColumn->setSpacing(0);
    body->addLayout(chartColumn, 1);

    Charts->Panel5 = new QWidget(central);
    Charts->Panel5->setObjectName(QStringLiteral("Panel5"));
    // The chart, the Smith chart and the hint share cell 0,0 of this grid. Showing one chart frame
    // and hiding the other switches between them.
    auto* grid = new QGridLayout(Charts->Panel5);
    grid->setContentsMargins(0, 0, 0, 0);

    // Parentless until it is moved into the right panel. It is created before Chart because
    // Chart's selection callback reads it.
    Charts->ChartSelectionFrame1 = new TChartSelectionFrame(Res->Params);
    Charts->ChartSelectionFrame1->setObjectName(QStringLiteral("ChartSelectionFrame1"));

    // The two callbacks are evaluated on each call: whether a parameter is ticked in the selection
    // frame, and the current FreqB/FreqE pair from Clb.
    Charts->Chart = new TChartFrame(
        Res->Params, [this](TVnaParam APm) { return Charts->ChartSelectionFrame1->IsParamSelected(APm); },
        [this] { return std::pair<std::int32_t, std::int32_t>(Clb->FreqB, Clb->FreqE); }, Charts->Panel5);
    Charts->Chart->setObjectName(QStringLiteral("Chart"));
    // Tells Qt the frame paints every pixel itself, so Qt skips erasing the background before each
    // paint.
    Charts->Chart->setAttribute(Qt::WA_OpaquePaintEvent);
    Charts->Chart->SetOnShowStatus([this] { ShowStatus(); });
    Charts->Chart->SetOnReadout([this](const QString& AText) { StatusLine->ShowReadout(AText); });
    Charts->ChartSelectionFrame1->SetOnChange([this] { Charts->Chart->ParamsToChart(); });

    // The last callback reads Charts->CheckBox1, which is only assigned further down; it must not
    // be called before that point.
    Charts->Smith = new TSmithChartFrame(
        *Res, [this] { return Measuring->IsReflectionMode(); }, [this] { return Charts->CheckBox1->isChecked(); },
        Charts->Panel5);
    Charts->Smith->setObjectName(QStringLiteral("Smith"));
    Charts->Smith->setAttribute(Qt::WA_OpaquePaintEvent);
    Charts->Smith->SetOnShowStatus([this] { ShowStatus(); });
    Charts->Smith->SetOnReadout([this](const QString& AText) { StatusLine->ShowReadout(AText); });
    // The rectangular chart is shown first, matching the checked Rectangular radio button.
    Charts->Smith->setVisible(false);

    grid->addWidget(Charts->Chart, 0, 0);
    grid->addWidget(Charts->Smith, 0, 0);
    Tools->ReflectionHint = MakeReflectionHint(Charts->Panel5);
    // Top-right alignment keeps the hint in the chart's corner instead of stretched over the whole
    // cell.
    grid->addWidget(Tools->ReflectionHint, 0, 0, Qt::AlignTop | Qt::AlignRight);
    chartColumn->addWidget(Charts->Panel5, 1);

    StatusLine = new TStatusLine(central);
    // When a held message expires, Timer1Timer runs with the window's error handling.
    StatusLine->SetOnHoldEnd([this] { Guarded([this] { Timer1Timer(); }); });
    chartColumn->addWidget(StatusLine);

    // Right panel.
    // In a scroll area: on a low screen the panel scrolls rather than making the window taller
    // than the screen; where there is room it looks as it always did.
    auto* rightScroll = new QScrollArea(central);
    rightScroll->setObjectName(QStringLiteral("RightScroll"));
    rightScroll->setFrameShape(QFrame::NoFrame);
    rightScroll->setWidgetResizable(true);
    // Only vertical scrolling: the panel's width is fixed, so nothing could scroll sideways.
    rightScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rightScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* right = new QWidget;
    right->setObjectName(QStringLiteral("RightPanel"));
    // The panel width that the scroll area's width is derived from further down.
    right->setFixedWidth(285);
    auto* rp = new QVBoxLayout(right);
    rp->setContentsMargins(4, 4, 4, 4);
    rp->setSpacing(3);
    auto* title1 = new QLabel(QStringLiteral("Plotted Parameters"), right);
    title1->setFont(BoldFont(font()));
    rp->addWidget(title1);
    // Reparented here from its parentless creation, before being added to the layout.
    Charts->ChartSelectionFrame1->setParent(right);
    rp->addWidget(Charts->ChartSelectionFrame1);
    auto* title2 = new QLabel(QStringLiteral("RLC Fit"), right);
    title2->setFont(BoldFont(font()));
    rp->addWidget(title2);
    Charts->RlcFrame1 = new TRlcFrame(right);
    Charts->RlcFrame1->setObjectName(QStringLiteral("RlcFrame1"));
    // Stretch 1 gives the RLC frame whatever height the other rows leave.
    rp->addWidget(Charts->RlcFrame1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(4);
    auto* orderLabel = new QLabel(QStringLiteral("Order"), right);
    bottom->addWidget(orderLabel);
    // The order typed or stepped in the box (arrow keys: one at a time), or dragged on the
    // slider beside it, which has the rest of the row.
    Charts->OrderSpin = new QSpinBox(right);
    Charts->OrderSpin->setObjectName(QStringLiteral("OrderSpin"));
    // Same range and start as the slider; the spin box drives the slider's setValue, which would
    // clamp any value outside the slider's range.
    Charts->OrderSpin->setRange(1, 30);
    Charts->OrderSpin->setValue(2);
    // Without keyboard tracking, typing "12" emits one change, 12, when the edit is finished,
    // instead of 1 and then 12, which would run a fit of order 1 on the way.
    Charts->OrderSpin->setKeyboardTracking(false);
    Charts->OrderSpin->setToolTip(QStringLiteral("Fit order: the number of poles of the fitted circuit"));
    orderLabel->setBuddy(Charts->OrderSpin);
    bottom->addWidget(Charts->OrderSpin);
    Charts->TrackBar1 = new QSlider(Qt::Horizontal, right);
    Charts->TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    Charts->TrackBar1->setRange(1, 30);
    Charts->TrackBar1->setValue(2);
    Charts->TrackBar1->setSingleStep(1);
    // A page step of 1 makes Page Up/Down and clicks on the groove move one order, as the arrow
    // keys do.
    Charts->TrackBar1->setPageStep(1);
    // Takes focus by Tab and by click, so the arrow keys can step the order.
    Charts->TrackBar1->setFocusPolicy(Qt::StrongFocus);
    Charts->TrackBar1->setMinimumWidth(90);
    bottom->addWidget(Charts->TrackBar1, 1);
    Charts->BestOrderButton = new QToolButton(right);
    Charts->BestOrderButton->setObjectName(QStringLiteral("BestOrderButton"));
    Charts->BestOrderButton->setText(QStringLiteral("Best"));
    Charts->BestOrderButton->setToolTip(QStringLiteral("The lowest order that fits the measurement to its noise"));
    // Shown only when the BestFitOrder option is set.
    Charts->BestOrderButton->setVisible(bool(FOptions.BestFitOrder));
    bottom->addWidget(Charts->BestOrderButton);
    rp->addLayout(bottom);
    Charts->CheckBox1 = new QCheckBox(QStringLiteral("Show on Smith Chart"), right);
    Charts->CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    rp->addWidget(Charts->CheckBox1);
    Charts->FitRmsLabel = new QLabel(right);
    Charts->FitRmsLabel->setObjectName(QStringLiteral("FitRmsLabel"));
    rp->addWidget(Charts->FitRmsLabel);
    // Runs only once all the fit controls above exist.
    Charts->ShowFitFigures();
    // Set after the panel is filled; widgetResizable lets the panel stretch to the area's height
    // when there is room.
    rightScroll->setWidget(right);
    // The panel's width and a scroll bar's beside it, whether or not one shows.
    rightScroll->setFixedWidth(285 + rightScroll->verticalScrollBar()->sizeHint().width());
    body->addWidget(rightScroll);

    setCentralWidget(central);
    // The client area below the menu: room for the chart and the whole right-hand panel, and
    // within a 1280 x 720 screen with its title bar and panel.
    resize(1180, 660 + menuBar()->sizeHint().height());

    connect(Measuring->SpeedButton1, &QToolButton::clicked, this,
            [this] { Guarded([this] { Measuring->SpeedButton1Click(); }); });
    connect(Measuring->SpeedButton2, &QToolButton::clicked, this,
            [this] { Guarded([this] { Measuring->SpeedButton2Click(); }); });
    connect(Measuring->SpeedButton4, &QToolButton::clicked, this,
            [this] { Guarded([this] { Measuring->SpeedButton4Click(); }); });
    // Clicked, not toggled: it fires once per user click and never on a setChecked from code.
    for (QRadioButton* b : {Charts->RectangularChartRadioButton, Charts->SmithChartRadioButton})
        connect(b, &QRadioButton::clicked, this, [this] { Guarded([this] { Charts->ChartRadioButtonClick(); }); });
    // The mode buttons only change the mode: the new mode takes effect at the next sweep, load
    // or chart choice, and at once in the enabled states.
    for (QRadioButton* b : {Measuring->ReflModeRadioButton, Measuring->TransModeRadioButton})
        connect(b, &QRadioButton::toggled, this, [this] {
            // The calibration dialog may not exist yet; only an existing one is told the new mode.
            if (Measuring->CalibrationDialog)
                Measuring->CalibrationDialog->SetTransmissionMode(!Measuring->IsReflectionMode());
            if (!StatusLine->HoldTimer->isActive())
                ShowStatus();  // the calibration note follows the mode
            UpdateActions();
        });
    connect(Charts->TrackBar1, &QSlider::valueChanged, this,
            [this] { Guarded([this] { Charts->TrackBar1Change(); }); });
    // Only spin-to-slider is connected here. The slider's own valueChanged then runs
    // TrackBar1Change, and a setValue with an unchanged value emits nothing, so no loop forms.
    connect(Charts->OrderSpin, &QSpinBox::valueChanged, Charts->TrackBar1, &QSlider::setValue);
    connect(Charts->BestOrderButton, &QToolButton::clicked, this,
            [this] { Guarded([this] { Charts->BestOrderButtonClick(); }); });
    connect(Charts->CheckBox1, &QCheckBox::clicked, this, [this] { Guarded([this] { Charts->CheckBox1Click(); }); });

    // The rectangular chart's context menu.
    Charts->PopupMenu1 = new QMenu(this);
    Charts->PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // Deliberately inert: the item is kept for its place in the layout (shown with Ctrl held)
    // but copies nothing.
    Charts->PutRawIQDatatoClipboard1 = Charts->PopupMenu1->addAction(QStringLiteral("I/Q Data to Clipboard"));
    Charts->PutRawIQDatatoClipboard1->setObjectName(QStringLiteral("PutRawIQDatatoClipboard1"));
    // Parented to the window, not the menu, so the same action with its Ctrl+0 shortcut can also
    // be added to the View menu.
    Charts->ResetZoomMNU = new QAction(QStringLiteral("Reset Zoom"), this);
    Charts->ResetZoomMNU->setObjectName(QStringLiteral("ResetZoomMNU"));
    Charts->ResetZoomMNU->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(Charts->ResetZoomMNU, &QAction::triggered, this,
            [this] { Guarded([this] { Charts->ResetZoomMNUClick(); }); });
    Charts->PopupMenu1->insertAction(Charts->PutRawIQDatatoClipboard1, Charts->ResetZoomMNU);
    // The chart emits a request with a chart-local point instead of showing a default menu.
    Charts->Chart->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Charts->Chart, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
        // The menu is prepared with error handling first; it is popped up after that at the click
        // point, converted to screen coordinates.
        Guarded([this] { Charts->PopupMenu1Popup(); });
        Charts->PopupMenu1->popup(Charts->Chart->mapToGlobal(APos));
    });
}

// Must run after CreateControls, whose ResetZoomMNU is added to the View menu, and before
// CreateFixtureAndLimits, which finds the VNA menu by its object name.
void TMainForm::CreateMenus()
{
    // An item whose handler is ARoom's member AHandler, run with the window's error handling.
    auto add = [this](QMenu* AMenu, const char* AName, const QString& ACaption, auto* ARoom, auto AHandler) {
        QAction* a = AMenu->addAction(ACaption);
        a->setObjectName(QString::fromLatin1(AName));
        connect(a, &QAction::triggered, this,
                [this, ARoom, AHandler] { Guarded([ARoom, AHandler] { (ARoom->*AHandler)(); }); });
        return a;
    };

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    // Files.get() hands the raw pointer; Files keeps ownership.
    Files->LoadSnPfileMNU = add(file, "LoadSnPfileMNU", QStringLiteral("Load SnP file..."), Files.get(),
                                &TFileCommands::LoadSnPfileMNUClick);
    Files->LoadSnPfileMNU->setShortcuts(StandardKeys(QKeySequence::Open, QKeySequence(Qt::CTRL | Qt::Key_O)));
    file->addSeparator();
    Files->SaveS1PFileMNU = add(file, "SaveS1PFileMNU", QStringLiteral("Save S1P File..."), Files.get(),
                                &TFileCommands::SaveS1PFileMNUClick);
    Files->SaveS2PFileMNU = add(file, "SaveS2PFileMNU", QStringLiteral("Save S2P File..."), Files.get(),
                                &TFileCommands::SaveS2PFileMNUClick);
    // Both save the measurement; only the one of the current mode is enabled, and a disabled
    // action's shortcut does nothing.
    Files->SaveS1PFileMNU->setShortcuts(StandardKeys(QKeySequence::Save, QKeySequence(Qt::CTRL | Qt::Key_S)));
    Files->SaveS2PFileMNU->setShortcuts(StandardKeys(QKeySequence::Save, QKeySequence(Qt::CTRL | Qt::Key_S)));
    // Deliberately inert and hidden: kept for its place in the layout and its enabled state;
    // it has no handler.
    Files->AppendToS2PFileMNU = file->addAction(QStringLiteral("Add s11 to S2P File..."));
    Files->AppendToS2PFileMNU->setObjectName(QStringLiteral("AppendToS2PFileMNU"));
    Files->AppendToS2PFileMNU->setVisible(false);
    file->addSeparator();
    Files->SaveChartImageMNU = add(file, "SaveChartImageMNU", QStringLiteral("Save Chart Image..."), Files.get(),
                                   &TFileCommands::SaveChartImageMNUClick);
    Files->SaveRlcImageMNU = add(file, "SaveRlcImageMNU", QStringLiteral("Save RLC Image..."), Files.get(),
                                 &TFileCommands::SaveRlcImageMNUClick);
    file->addSeparator();
    Files->LoadCalibrationDataMNU = add(file, "LoadCalibrationDataMNU", QStringLiteral("Load Calibration Data..."),
                                        Files.get(), &TFileCommands::LoadCalibrationDataMNUClick);
    Files->SaveCalibrationDataMNU = add(file, "SaveCalibrationDataMNU", QStringLiteral("Save Calibration Data..."),
                                        Files.get(), &TFileCommands::SaveCalibrationDataMNUClick);
    file->addSeparator();
    // Closing goes straight to the window's close, with its usual close handling, and not through
    // Guarded.
    Files->ExitMNU = file->addAction(QStringLiteral("E&xit"));
    Files->ExitMNU->setObjectName(QStringLiteral("ExitMNU"));
    Files->ExitMNU->setShortcuts(StandardKeys(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    connect(Files->ExitMNU, &QAction::triggered, this, &QWidget::close);

    QMenu* vna = menuBar()->addMenu(QStringLiteral("V&NA"));
    vna->setObjectName(QStringLiteral("VnaMenu"));
    // The menu items run the same handlers as the tool bar buttons.
    Measuring->ConnectMNU =
        add(vna, "ConnectMNU", QStringLiteral("Connect"), Measuring.get(), &TMeasuringControls::SpeedButton1Click);
    Measuring->SweepMNU =
        add(vna, "SweepMNU", QStringLiteral("Sweep"), Measuring.get(), &TMeasuringControls::SpeedButton2Click);
    Measuring->CalibrateMNU = add(vna, "CalibrateMNU", QStringLiteral("Calibrate..."), Measuring.get(),
                                  &TMeasuringControls::SpeedButton4Click);
    // The averaging module adds its own items here, between Calibrate and the mode items.
    Measuring->Averaging->AddMenu(vna);
    vna->addSeparator();
    Measuring->ReflectionModeMNU = vna->addAction(QStringLiteral("Reflection Mode"));
    Measuring->ReflectionModeMNU->setObjectName(QStringLiteral("ReflectionModeMNU"));
    // Checkable but in no group; UpdateActions is left to show which mode is current.
    Measuring->ReflectionModeMNU->setCheckable(true);
    connect(Measuring->ReflectionModeMNU, &QAction::triggered, this, [this] {
        // The radio button holds the mode. Checking it fires its toggled handler, so the dialog
        // and status follow as for a click; UpdateActions still runs when the mode was already set
        // and nothing toggled.
        Measuring->ReflModeRadioButton->setChecked(true);
        UpdateActions();
    });
    Measuring->TransmissionModeMNU = vna->addAction(QStringLiteral("Transmission Mode"));
    Measuring->TransmissionModeMNU->setObjectName(QStringLiteral("TransmissionModeMNU"));
    Measuring->TransmissionModeMNU->setCheckable(true);
    connect(Measuring->TransmissionModeMNU, &QAction::triggered, this, [this] {
        Measuring->TransModeRadioButton->setChecked(true);
        UpdateActions();
    });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("ViewMenu"));
    Charts->RectangularChartMNU = view->addAction(QStringLiteral("Rectangular Chart"));
    Charts->RectangularChartMNU->setObjectName(QStringLiteral("RectangularChartMNU"));
    Charts->RectangularChartMNU->setCheckable(true);
    // Both View items go through SelectSmithMode, with false for the rectangular chart and true
    // for the Smith chart.
    connect(Charts->RectangularChartMNU, &QAction::triggered, this,
            [this] { Guarded([this] { Charts->SelectSmithMode(false); }); });
    Charts->SmithChartMNU = view->addAction(QStringLiteral("Smith Chart"));
    Charts->SmithChartMNU->setObjectName(QStringLiteral("SmithChartMNU"));
    Charts->SmithChartMNU->setCheckable(true);
    connect(Charts->SmithChartMNU, &QAction::triggered, this,
            [this] { Guarded([this] { Charts->SelectSmithMode(true); }); });
    // The same action as in the chart's context menu, so both share one shortcut and one handler.
    view->addAction(Charts->ResetZoomMNU);
    view->addSeparator();
    Tools->AddViewMenuItems(view);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("ToolsMenu"));
    Tools->MatchingMNU = tools->addAction(QStringLiteral("Matching..."));
    Tools->MatchingMNU->setObjectName(QStringLiteral("MatchingMNU"));
    connect(Tools->MatchingMNU, &QAction::triggered, this, [this] { Guarded([this] { Tools->ShowMatching(); }); });

    // Added only in demo mode; its place in the menu bar, before Help, follows from this call
    // order.
    if (FOptions.Demo)
        CreateSimulatorMenu();

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    Files->ViewReadmeMNU = add(help, "ViewReadmeMNU", QStringLiteral("View Readme.txt..."), Files.get(),
                               &TFileCommands::ViewReadmeMNUClick);
    Files->ViewReadmeMNU->setShortcuts(StandardKeys(QKeySequence::HelpContents, QKeySequence(Qt::Key_F1)));
    help->addSeparator();
    AboutMNU = help->addAction(QStringLiteral("About..."));
    AboutMNU->setObjectName(QStringLiteral("AboutMNU"));
    // The About box runs modally and without Guarded.
    connect(AboutMNU, &QAction::triggered, this, [this] { AboutBox->exec(); });
}

// Needs StatusLine, Charts->Chart and the menus from the two earlier steps.
void TMainForm::CreateFixtureAndLimits()
{
    Deembedding = new TDeembedding(this, FSweep->Fixture, FOptions.Ui);
    Deembedding->OnChange = [this] {
        if (!StatusLine->HoldTimer->isActive())
            ShowStatus();  // the status line names the fixture in use
    };
    Limits = new TLimitLines(this, FOptions.Ui);
    Limits->OnChange = [this] {
        // Re-judges the shown measurement against the edited lines, then replots so the value
        // ranges include the lines.
        Limits->Check(*Res, 0);        // the measurement shown gets its verdict at once
        Charts->Chart->ParamsToChart();  // the curves' ranges take in the lines
    };
    // The chart fetches the current lines through this callback each time it asks.
    Charts->Chart->SetLimitSource([this] { return Limits->Lines(); });
    // The verdict joins the status line only if that line's layout is a box layout; otherwise it
    // is not placed there.
    if (auto* line = qobject_cast<QBoxLayout*>(StatusLine->layout()))
        line->addWidget(Limits->Verdict);
    // Found by the object name set in CreateMenus; without that menu the de-embedding and limit
    // items are not added, though both objects still exist.
    if (auto* vna = menuBar()->findChild<QMenu*>(QStringLiteral("VnaMenu"))) {
        vna->addSeparator();
        connect(Deembedding->AddMenuItem(vna), &QAction::triggered, this,
                [this] { Guarded([this] { Deembedding->Execute(); }); });
        connect(Limits->AddMenuItem(vna), &QAction::triggered, this, [this] { Guarded([this] { Limits->Execute(); }); });
    }
}

void TMainForm::CreateSimulatorMenu()
{
    SimulatorMenu = menuBar()->addMenu(QStringLiteral("&Simulator"));
    SimulatorMenu->setObjectName(QStringLiteral("SimulatorMenu"));
    // The exclusive group keeps exactly one device item checked.
    auto* group = new QActionGroup(SimulatorMenu);
    group->setExclusive(true);
    auto add = [this, group](const char* AName, const QString& ACaption, const TSimDevice& ADevice) {
        QAction* a = SimulatorMenu->addAction(ACaption);
        a->setObjectName(QString::fromLatin1(AName));
        a->setCheckable(true);
        group->addAction(a);
        // Each slot keeps its own copy of ADevice; the inner [&] refers to that copy and to this.
        // The group has already checked the triggered item, so no menu item name is passed.
        connect(a, &QAction::triggered, this, [this, ADevice] { Guarded([&] { SetSimulatorDevice(ADevice); }); });
        return a;
    };
    // Checked to match the Open device that StartSimulator sets.
    add("SimOpenMNU", QStringLiteral("Open"), TSimDevice::Open())->setChecked(true);
    add("SimShortMNU", QStringLiteral("Short"), TSimDevice::Short());
    add("SimLoadMNU", QStringLiteral("Load 50 ohm"), TSimDevice::Load());
    add("SimThruMNU", QStringLiteral("Thru"), TSimDevice::Thru());
    SimulatorMenu->addSeparator();
    // Values are in ohms, henries and farads; an ideal series circuit of these resonates near
    // 1/(2π√(2.2e-6 × 47e-12)) ≈ 15.6 MHz.
    add("SimSeriesRlcMNU", QStringLiteral("Series RLC (10 Ω, 2.2 µH, 47 pF)"),
        TSimDevice::SeriesRlc(10.0, 2.2e-6, 47e-12));
    // An ideal parallel circuit of 1 µH and 220 pF resonates near 1/(2π√(2.2e-16)) ≈ 10.7 MHz.
    add("SimParallelRlcMNU", QStringLiteral("Parallel Tank (2 kΩ, 1 µH, 220 pF)"),
        TSimDevice::ParallelRlc(2000.0, 1.0e-6, 220e-12));
    add("SimAntennaMNU", QStringLiteral("Antenna"), TSimDevice::Antenna());
    add("SimLowPassMNU", QStringLiteral("Low-Pass Filter, 10 MHz (two-port)"), TSimDevice::LowPass(10.0e6));
    SimulatorMenu->addSeparator();
    // Joins the group directly instead of through add, because its handler asks for a file rather
    // than setting a fixed device.
    QAction* fromFile = SimulatorMenu->addAction(QStringLiteral("Device from Touchstone File..."));
    fromFile->setObjectName(QStringLiteral("SimFromFileMNU"));
    fromFile->setCheckable(true);
    group->addAction(fromFile);
    connect(fromFile, &QAction::triggered, this, [this] { Guarded([this] { Files->SimulatorDeviceFromFile(); }); });
}

// The order matters: the client is pointed at loopback first, so that it stays there even if a
// later step fails. The device is set before Listen, so the first client sees Open.
void TMainForm::StartSimulator()
{
    // Demo mode stays on the loopback interface even when the simulator cannot start.
    Cli->SetDiscoveryTarget(QHostAddress(QHostAddress::LocalHost), THermesVnaClient::BoardPort);
    Simulator = std::make_unique<TBoardSimulator>();
    Simulator->SetDevice(TSimDevice::Open());
    // Port 0 lets the system choose a free port; the port actually bound is what the client is
    // told.
    const quint16 port = Simulator->Listen(QHostAddress(QHostAddress::LocalHost), 0);
    Cli->SetDiscoveryTarget(QHostAddress(QHostAddress::LocalHost), port);
}

void TMainForm::SetSimulatorDevice(const TSimDevice& ADevice, const QString& AMenuItem)
{
    // Marks the named item, and the exclusive group clears the others. Nothing is marked without
    // the menu (outside demo mode), with an empty name, or with a name no action has.
    if (SimulatorMenu && !AMenuItem.isEmpty())
        if (auto* item = SimulatorMenu->findChild<QAction*>(AMenuItem))
            item->setChecked(true);
    // Without a running simulator the device is dropped.
    if (Simulator)
        Simulator->SetDevice(ADevice);
}

}  // namespace orvalis
