/*
 * Gates a one-port reflection in the time domain and shows the result as a Gated curve on the main
 * chart and the Smith chart. The owner passes the measurement in through SetMeasurement and the
 * views in through AttachViews. The gate can change through the fields, the mode box, SetGate, or
 * by dragging its edges on the time chart through the event filter. Every change ends in
 * Recompute, which applies the gate, converts the result to impedance, builds a fresh TVnaResults,
 * and swaps it in only after the views have let go of the old one. FitClick and SaveClick work on
 * the last gated result, and edges show in metres or ns depending on FDistance.
 */
#include "app/tools/GateControls.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "app/tools/Reference.h"
#include "instrument/SweepFlow.h"
#include "app/tools/TdrWindow.h"
#include "core/Impedance.h"
#include "results/VnaResults.h"
#include "touchstone/TouchStone.h"
#include "views/ChartFrm.h"
#include "views/SmithFrm.h"

namespace orvalis {

namespace {

// How near an edge (pixels) a press grabs it.
constexpr int GrabPixels = 5;
// A first gate spans this many resolution cells around the largest reflection.
constexpr double FirstGateCells = 12.0;

}  // namespace

TGateControls::TGateControls(QWidget* AWindow, TChartFrame* ATimeChart, QBoxLayout* ALayout)
    : QObject(AWindow), FWindow(AWindow), FTimeChart(ATimeChart), FCurves(std::make_unique<TVnaResults>())
{
    OnBox = new QCheckBox(QStringLiteral("Gate"), AWindow);
    OnBox->setObjectName(QStringLiteral("GateOnBox"));
    OnBox->setToolTip(
        QStringLiteral("Keep (Pass) or remove (Stop) the reflections between Start and Stop; the "
                       "result is the Gated curve on the main charts. Drag the gate's edges on the "
                       "chart."));
    // With keyboard tracking off, valueChanged fires when editing ends, not at each keystroke, so
    // a half-typed number never recomputes the gate.
    auto spin = [&](const char* AName) {
        auto* box = new QDoubleSpinBox(AWindow);
        box->setObjectName(QString::fromLatin1(AName));
        box->setDecimals(3);
        box->setRange(-1e9, 1e9);
        box->setKeyboardTracking(false);
        box->setMinimumWidth(90);
        return box;
    };
    StartBox = spin("GateStartBox");
    StopBox = spin("GateStopBox");
    ModeBox = new QComboBox(AWindow);
    ModeBox->setObjectName(QStringLiteral("GateModeBox"));
    ModeBox->addItems({QStringLiteral("Pass"), QStringLiteral("Stop")});
    FitButton = new QPushButton(QStringLiteral("Fit Gated"), AWindow);
    FitButton->setObjectName(QStringLiteral("FitGatedButton"));
    FitButton->setToolTip(
        QStringLiteral("The gated reflection becomes the measurement and is fitted; the "
                       "measurement becomes the reference trace"));
    SaveButton = new QPushButton(QStringLiteral("Save Gated..."), AWindow);
    SaveButton->setObjectName(QStringLiteral("SaveGatedButton"));
    ALayout->addWidget(OnBox);
    ALayout->addWidget(new QLabel(QStringLiteral("Start"), AWindow));
    ALayout->addWidget(StartBox);
    ALayout->addWidget(new QLabel(QStringLiteral("Stop"), AWindow));
    ALayout->addWidget(StopBox);
    ALayout->addWidget(ModeBox);
    ALayout->addWidget(FitButton);
    ALayout->addWidget(SaveButton);
    ALayout->addStretch(1);
    NoteLabel = new QLabel(AWindow);
    NoteLabel->setObjectName(QStringLiteral("GateNoteLabel"));

    connect(OnBox, &QCheckBox::toggled, this, [this] { Recompute(); });
    connect(StartBox, &QDoubleSpinBox::valueChanged, this, [this] { GateFromFields(); });
    connect(StopBox, &QDoubleSpinBox::valueChanged, this, [this] { GateFromFields(); });
    // Index 1 is Stop because of the order of the items added above.
    connect(ModeBox, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
        FGate.Mode = AIndex == 1 ? TGateMode::Stop : TGateMode::Pass;
        Recompute();
    });
    // Takes a member handler and catches what it throws. The message goes to FUi.ErrorBox when one
    // is set, and is dropped otherwise.
    auto guarded = [this](void (TGateControls::*AHandler)()) {
        return [this, AHandler] {
            try {
                (this->*AHandler)();
            } catch (const std::exception& e) {
                if (FUi.ErrorBox)
                    FUi.ErrorBox(FWindow, QString::fromUtf8(e.what()), std::nullopt);
            }
        };
    };
    connect(FitButton, &QPushButton::clicked, this, guarded(&TGateControls::FitClick));
    connect(SaveButton, &QPushButton::clicked, this, guarded(&TGateControls::SaveClick));
    // The overlay draws the gate, and the filter takes its edge drags. Mouse tracking sends moves
    // without a button pressed, which the cursor change on hover needs.
    FTimeChart->SetOverlayPainter([this](QPainter& APainter) { Paint(APainter); });
    FTimeChart->installEventFilter(this);
    FTimeChart->setMouseTracking(true);
    FieldsFromGate();
    Recompute();
}

TGateControls::~TGateControls()
{
    // The main charts must not read the curves once they are gone.
    if (FChart)
        FChart->SetGatedCurves(nullptr);
    if (FSmith)
        FSmith->SetGatedData(nullptr);
}

void TGateControls::AttachViews(TChartFrame* AChart, TSmithChartFrame* ASmith)
{
    // An old view is detached before the pointers change, so it no longer holds addresses inside
    // FCurves.
    if (FChart && FChart != AChart)
        FChart->SetGatedCurves(nullptr);
    if (FSmith && FSmith != ASmith)
        FSmith->SetGatedData(nullptr);
    FChart = AChart;
    FSmith = ASmith;
    ShowViews();
}

void TGateControls::SetViewsShown(bool AShown)
{
    FViewsShown = AShown;
    ShowViews();
}

void TGateControls::ShowViews()
{
    // The views get curves only when shown and when there is a gated result.
    const bool show = FViewsShown && !FGated.empty();
    if (FChart)
        FChart->SetGatedCurves(show ? &FCurves->Params : nullptr);
    if (FSmith)
        FSmith->SetGatedData(show ? &FCurves->CorrectedData : nullptr);
}

bool TGateControls::Active() const
{
    return OnBox->isChecked();
}

void TGateControls::SetMeasurement(const TScanArray& AReflection, const TTdrResult* AResponse, bool AAgainstDistance,
                                   double AVelocityFactor)
{
    FReflection = AReflection;
    // Only the pointer is kept, and the automatic first gate reads through it later in Recompute.
    FResponse = AResponse;
    FDistance = AAgainstDistance;
    FVelocity = AVelocityFactor;
    // The fields are redone because the unit (metres or ns) may have changed with
    // AAgainstDistance.
    FieldsFromGate();
    Recompute();
}

void TGateControls::SetGate(const TGate& AGate)
{
    FGate = AGate;
    // A set gate is never replaced by the automatic first gate.
    FGateSet = true;
    {
        // The blocker keeps the mode lambda from running an extra Recompute before the fields are
        // updated.
        const QSignalBlocker block(ModeBox);
        ModeBox->setCurrentIndex(AGate.Mode == TGateMode::Stop ? 1 : 0);
    }
    FieldsFromGate();
    Recompute();
}

double TGateControls::ToUnit(double ASeconds) const
{
    // In time mode the unit is ns, so 2.5e-9 s shows as 2.5.
    return FDistance ? TdrDistance(ASeconds, FVelocity) : ASeconds * 1e9;
}

double TGateControls::FromUnit(double AValue) const
{
    return FDistance ? TdrTime(AValue, FVelocity) : AValue * 1e-9;
}

void TGateControls::FieldsFromGate()
{
    // Without the blockers, setValue would run GateFromFields, which would feed the values rounded
    // to 3 decimals back into the gate and mark it as set.
    const QSignalBlocker b1(StartBox), b2(StopBox);
    const QString suffix = FDistance ? QStringLiteral(" m") : QStringLiteral(" ns");
    StartBox->setSuffix(suffix);
    StopBox->setSuffix(suffix);
    StartBox->setValue(ToUnit(FGate.Start));
    StopBox->setValue(ToUnit(FGate.Stop));
}

void TGateControls::GateFromFields()
{
    // Both edges are read again, although only one field changed.
    FGate.Start = FromUnit(StartBox->value());
    FGate.Stop = FromUnit(StopBox->value());
    FGateSet = true;
    Recompute();
}

void TGateControls::Recompute()
{
    // Cleared each time, so an inactive gate or a failed one leaves no result.
    FGated.clear();
    FError.clear();
    if (Active() && !FReflection.empty()) {
        // The first gate goes round the largest reflection, so that ticking the box shows a result.
        if (!FGateSet && FResponse) {
            const std::vector<TTdrPeak> peaks = LargestReflections(*FResponse, 1);
            // With no peak, the centre is a quarter of the range. The span is the larger of 12
            // cells and 1/50 of the range, and the centre is raised to at least half the span. For
            // example, with 0.1 ns cells, a 100 ns range and a peak at 0.5 ns, the span is
            // max(1.2, 2) = 2 ns and the centre is 1 ns.
            const double centre = peaks.empty() ? FResponse->Range / 4.0 : peaks.front().Time;
            const double span = std::max(FirstGateCells * FResponse->Resolution, FResponse->Range / 50.0);
            FGate = TGate::FromCentreSpan(std::max(centre, span / 2.0), span, FGate.Mode);
            FGateSet = true;
            FieldsFromGate();
        }
        try {
            // An error from ApplyGate becomes the note's text instead of a dialog.
            FGated = ApplyGate(FReflection, FGate).Reflection;
        } catch (const std::exception& e) {
            FError = QString::fromUtf8(e.what());
        }
    }
    auto curves = std::make_unique<TVnaResults>();
    if (!FGated.empty()) {
        curves->CorrectedData.resize(FGated.size());
        for (std::size_t i = 0; i < FGated.size(); ++i) {
            curves->CorrectedData[i] = FGated[i];
            // Each gated point keeps its other fields, but its value is converted from a
            // reflection coefficient to an impedance, which is what CorrectedData holds.
            curves->CorrectedData[i].Value = ImpedanceFromGamma(FGated[i].Value);
        }
        try {
            curves->ComputeReflectionCurves();
        } catch (const std::exception& e) {
            // When the curves cannot be computed, the result is discarded entirely, so the buttons
            // and the views see nothing.
            FError = QString::fromUtf8(e.what());
            FGated.clear();
            curves = std::make_unique<TVnaResults>();
        }
    }
    // The views point into the old curves until they are given the new ones.
    if (FChart)
        FChart->SetGatedCurves(nullptr);
    if (FSmith)
        FSmith->SetGatedData(nullptr);
    // The old curves are freed here, after the views were detached above.
    FCurves = std::move(curves);
    ShowViews();
    FitButton->setEnabled(!FGated.empty());
    SaveButton->setEnabled(!FGated.empty());
    NoteLabel->setText(NoteText());
    FTimeChart->update();
}

QString TGateControls::NoteText() const
{
    if (!Active())
        return QString();
    if (FReflection.empty())
        return QStringLiteral("Gate: no one-port measurement to gate.");
    if (!FError.isEmpty())
        return QStringLiteral("Gate: ") + FError;
    // The last figure is 9 divided by the span, in MHz: a 10 ns span gives 9 / 1e-8 = 9e8 Hz,
    // shown as 900.
    return QStringLiteral(
               "Gate: %1 %2 to %3; edges %4 ns wide; the Gated curve holds from %5 MHz inside the "
               "band's ends")
        .arg(FGate.Mode == TGateMode::Pass ? QStringLiteral("keeps") : QStringLiteral("removes"))
        .arg(StartBox->text(), StopBox->text())
        .arg(QString::number(FGate.EdgeWidth() * 1e9, 'g', 3))
        .arg(QString::number(9.0 / FGate.Span() / 1e6, 'g', 3));
}

double TGateControls::EdgePixel(int AEdge) const
{
    // Edge 0 is Start and edge 1 is Stop. Each is converted to the chart's unit before it is
    // turned into a pixel.
    return FTimeChart->PixelOfArg(ToUnit(AEdge == 0 ? FGate.Start : FGate.Stop));
}

std::optional<int> TGateControls::EdgeAt(QPoint APos) const
{
    if (!Active() || !FTimeChart->PlotRect().Contains(APos.x(), APos.y()))
        return std::nullopt;
    // The nearer edge within GrabPixels wins, and a tie goes to Start: distances of 3 and 4 pixels
    // pick Start.
    const double d0 = std::fabs(APos.x() - EdgePixel(0)), d1 = std::fabs(APos.x() - EdgePixel(1));
    if (std::min(d0, d1) > GrabPixels)
        return std::nullopt;
    return d0 <= d1 ? 0 : 1;
}

void TGateControls::Paint(QPainter& APainter) const
{
    if (!Active())
        return;
    const TChartRect& r = FTimeChart->PlotRect();
    const double x0 = EdgePixel(0), x1 = EdgePixel(1);
    if (!std::isfinite(x0) || !std::isfinite(x1))
        return;
    // Clamping before lround keeps the int conversion in range when an edge lies far off-screen.
    const int left = int(std::lround(std::clamp(x0, -1e6, 1e6)));
    const int right = int(std::lround(std::clamp(x1, -1e6, 1e6)));
    // Kept time tinted green, removed time red; the edges (half weight) as solid lines.
    const QColor tint = FGate.Mode == TGateMode::Pass ? QColor(0, 160, 0, 40) : QColor(200, 0, 0, 40);
    APainter.fillRect(QRect(QPoint(left, r.Top), QPoint(right, r.Bottom - 1)), tint);
    QPen pen(FGate.Mode == TGateMode::Pass ? QColor(0, 120, 0) : QColor(170, 0, 0), 2);
    APainter.setPen(pen);
    for (int x : {left, right}) {
        APainter.drawLine(x, r.Top, x, r.Bottom - 1);
        // A 7×16 handle sits at the vertical middle of each edge line.
        APainter.fillRect(QRect(x - 3, (r.Top + r.Bottom) / 2 - 8, 7, 16), pen.color());
    }
}

bool TGateControls::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched != FTimeChart)
        return false;
    switch (AEvent->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(AEvent);
            if (e->button() != Qt::LeftButton)
                return false;
            FDragging = EdgeAt(e->position().toPoint());
            return FDragging.has_value();  // a press on an edge is the gate's, not a pan
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(AEvent);
            if (!FDragging) {
                // A hover without a drag only sets the cursor and returns false, so the chart
                // still gets the move.
                FTimeChart->setCursor(EdgeAt(e->position().toPoint()) ? Qt::SizeHorCursor : Qt::CrossCursor);
                return false;
            }
            // The pixel goes back through the chart's unit to seconds.
            const double t = FromUnit(FTimeChart->ArgOfPixel(e->position().x()));
            // The edges keep their order; the gate's own checks say the rest.
            const double gap = 1e-3 * std::max(std::fabs(FGate.Span()), 1e-12);
            if (*FDragging == 0)
                FGate.Start = std::min(t, FGate.Stop - gap);
            else
                FGate.Stop = std::max(t, FGate.Start + gap);
            FGateSet = true;
            FieldsFromGate();
            Recompute();
            return true;
        }
        case QEvent::MouseButtonRelease:
            // A release is consumed only when it ends a drag.
            if (FDragging) {
                FDragging.reset();
                return true;
            }
            return false;
        default:
            return false;
    }
}

void TGateControls::SaveGated(const QString& AFileName) const
{
    if (FGated.empty())
        throw std::runtime_error("There is no gated reflection to save: tick Gate with a one-port measurement");
    // encodeName gives the local 8-bit form of the file name for the std::string path.
    WriteTouchstoneFile(QFile::encodeName(AFileName).toStdString(), FGated, {});
}

void TGateControls::SaveClick()
{
    TFileDialogRequest r;
    r.Parent = FWindow;
    r.Save = true;
    r.Title = QStringLiteral("Save Gated Reflection");
    r.Filter = QStringLiteral("S1P Files (*.s1p);;All Files (*)");
    r.DefaultSuffix = QStringLiteral("s1p");
    r.FileName = QStringLiteral("gated.s1p");
    const QString name = FUi.FileDialog ? FUi.FileDialog(r) : QString();
    // A cancelled dialog saves nothing.
    if (!name.isEmpty())
        SaveGated(name);
}

void TGateControls::FitClick()
{
    if (FGated.empty())
        throw std::runtime_error("There is no gated reflection to fit: tick Gate with a one-port measurement");
    // The gated reflection becomes the measurement: gating it again would gate twice. A copy,
    // since the new measurement replaces the curves.
    const TScanArray impedance = FCurves->CorrectedData;
    // Unticking emits toggled, whose Recompute clears FGated and replaces FCurves, so the copy
    // above has to come first.
    OnBox->setChecked(false);
    if (OnFitGated)
        OnFitGated(impedance);
}

}  // namespace orvalis
