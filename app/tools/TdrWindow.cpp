/*
 * Turns the impedances of a one-port sweep into a time-domain response and shows it as a chart, a
 * list of the largest reflections and an info line. SetMeasurement stores the impedances and marks
 * them stale. Recompute then converts them to reflection coefficients and calls ComputeTdr with
 * the current settings and a reused workspace. It runs when the window is visible, when the window
 * is next shown, or when any control changes. Recompute passes the result to the gate controls and
 * redraws the chart, which pulls its curve from FillPlots, then the info line and the list. The
 * velocity factor in use lives in FVelocity, apart from the box's text, so a refused entry never
 * reaches the computation.
 */
#include "app/tools/TdrWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <exception>

#include "app/tools/GateControls.h"
#include "plot/Plot.h"
#include "views/ChartFrm.h"

namespace orvalis {

namespace {

// An open reads about 1e7 ohm in the step; the interesting part of a line lies far below.
constexpr float MaxShownImpedance = 1000.0f;

// The value is narrowed to float for FormatWithPrefix, and the unit is appended after the prefix.
QString WithPrefix(double AValue, const char* AUnit)
{
    return QString::fromStdString(FormatWithPrefix(float(AValue))) + QString::fromLatin1(AUnit);
}

}  // namespace

TTdrWindow::TTdrWindow(QWidget* AParent) : QWidget(AParent, Qt::Window)
{
    setObjectName(QStringLiteral("TdrWindow"));
    setWindowTitle(QStringLiteral("Time Domain"));
    auto* vbox = new QVBoxLayout(this);
    vbox->setContentsMargins(4, 4, 4, 4);
    vbox->setSpacing(4);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    ResponseBox = new QComboBox(this);
    ResponseBox->setObjectName(QStringLiteral("ResponseBox"));
    ResponseBox->addItems({QStringLiteral("Impulse, Γ"), QStringLiteral("Step, Γ"), QStringLiteral("Step, Impedance")});
    // The index is cast from TTdrQuantity, so the order of the items must match the enum's order.
    ResponseBox->setCurrentIndex(int(TTdrQuantity::Step));
    AxisBox = new QComboBox(this);
    AxisBox->setObjectName(QStringLiteral("AxisBox"));
    AxisBox->addItems({QStringLiteral("Distance"), QStringLiteral("Time")});
    VelocityBox = new QComboBox(this);
    VelocityBox->setObjectName(QStringLiteral("VelocityBox"));
    // Editable: the presets are common cables, any other factor is typed. No completer: it
    // would turn a typed 0.8 into the preset 0.82.
    VelocityBox->setEditable(true);
    VelocityBox->setInsertPolicy(QComboBox::NoInsert);
    VelocityBox->setCompleter(nullptr);
    for (double v : VelocityFactorPresets)
        VelocityBox->addItem(QString::fromStdString(FormatFixed(v, 2)), v);
    // This selects the preset equal to DefaultVelocityFactor, the same value FVelocity starts
    // with, so the box and the factor agree.
    VelocityBox->setCurrentIndex(VelocityBox->findData(DefaultVelocityFactor));
    // Only the form is checked while typing: a factor out of range must still end the edit, to
    // be refused with a word rather than left in the box unused.
    VelocityBox->lineEdit()->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,2}([.][0-9]{0,3})?")), VelocityBox));
    VelocityBox->setToolTip(QStringLiteral("A preset, or any factor from 0.1 to 1"));
    BetaBox = new QDoubleSpinBox(this);
    BetaBox->setObjectName(QStringLiteral("BetaBox"));
    BetaBox->setRange(0.0, MaxKaiserBeta);
    BetaBox->setDecimals(1);
    BetaBox->setSingleStep(1.0);
    BetaBox->setValue(DefaultKaiserBeta);
    row->addWidget(new QLabel(QStringLiteral("Response"), this));
    row->addWidget(ResponseBox);
    row->addWidget(new QLabel(QStringLiteral("Axis"), this));
    row->addWidget(AxisBox);
    row->addWidget(new QLabel(QStringLiteral("Velocity Factor"), this));
    row->addWidget(VelocityBox);
    row->addWidget(new QLabel(QStringLiteral("Kaiser β"), this));
    row->addWidget(BetaBox);
    WholeRangeBox = new QCheckBox(QStringLiteral("Whole Range"), this);
    WholeRangeBox->setObjectName(QStringLiteral("WholeRangeBox"));
    row->addWidget(WholeRangeBox);
    row->addStretch(1);
    vbox->addLayout(row);

    auto* gateRow = new QHBoxLayout;
    gateRow->setSpacing(6);
    vbox->addLayout(gateRow);

    InfoLabel = new QLabel(this);
    InfoLabel->setObjectName(QStringLiteral("InfoLabel"));
    vbox->addWidget(InfoLabel);

    // The chart gets no catalogue curves; everything it draws comes from FillPlots through
    // SetPlotSource.
    static const TChartFrame::TParamCurves NoCurves{};
    Chart = new TChartFrame(
        NoCurves, nullptr, [] { return std::pair<std::int32_t, std::int32_t>(0, 100); }, this);
    Chart->setObjectName(QStringLiteral("TdrChart"));
    Chart->SetPlotSource([this](TPlots& APlots) { FillPlots(APlots); });
    Chart->SetXAxis(QStringLiteral("Distance"), "m");
    // The gate controls need the chart and the still-empty gateRow, so they can only be built
    // after both exist.
    Gate = new TGateControls(this, Chart, gateRow);
    vbox->addWidget(Gate->NoteLabel);
    auto* chartRow = new QHBoxLayout;
    chartRow->addWidget(Chart, 1);
    ReflectionList = new QTreeWidget(this);
    ReflectionList->setObjectName(QStringLiteral("ReflectionList"));
    ReflectionList->setColumnCount(3);
    ReflectionList->setHeaderLabels({QStringLiteral("Distance"), QStringLiteral("Time"), QStringLiteral("Γ")});
    ReflectionList->setRootIsDecorated(false);
    ReflectionList->setToolTip(QStringLiteral("The largest reflections, largest first: distance one way at the "
                                              "velocity factor, round-trip time, impulse height (positive "
                                              "towards an open, negative towards a short)"));
    ReflectionList->setFixedWidth(220);
    chartRow->addWidget(ReflectionList);
    vbox->addLayout(chartRow, 1);
    CursorLabel = new QLabel(this);
    CursorLabel->setObjectName(QStringLiteral("CursorLabel"));
    CursorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    vbox->addWidget(CursorLabel);
    // Mouse moves over the chart reach eventFilter, which updates CursorLabel.
    Chart->installEventFilter(this);

    auto recompute = [this] { Recompute(); };
    connect(ResponseBox, &QComboBox::currentIndexChanged, this, recompute);
    connect(AxisBox, &QComboBox::currentIndexChanged, this, recompute);
    // A chosen preset and a finished typed edit take the same path, so both are range-checked
    // alike.
    connect(VelocityBox, &QComboBox::currentIndexChanged, this, [this] { VelocityEdited(); });
    connect(VelocityBox->lineEdit(), &QLineEdit::editingFinished, this, [this] { VelocityEdited(); });
    connect(BetaBox, &QDoubleSpinBox::valueChanged, this, recompute);
    connect(WholeRangeBox, &QCheckBox::toggled, this, recompute);
    resize(760, 490);
    // Without an impedance sweep yet, this leaves the chart empty and puts the "no one-port
    // measurement" text in the info line.
    Recompute();
}

TTdrWindow::~TTdrWindow() = default;

TTdrSettings TTdrWindow::Settings() const
{
    TTdrSettings s;
    s.VelocityFactor = VelocityFactor();
    s.KaiserBeta = BetaBox->value();
    return s;
}

TTdrQuantity TTdrWindow::Quantity() const
{
    // The clamp maps index -1 (no selection) or any stray index into the enum's 0..2.
    return TTdrQuantity(std::clamp(ResponseBox->currentIndex(), 0, 2));
}

bool TTdrWindow::AgainstDistance() const
{
    // Every index other than 1 (Time), including -1, means distance.
    return AxisBox->currentIndex() != 1;
}

double TTdrWindow::VelocityFactor() const
{
    return FVelocity;
}

QString TTdrWindow::VelocityText(double AFactor)
{
    // As many decimals as the factor has (up to three): 0.123 is not shown as 0.12.
    return QString::fromStdString(FormatFixed(AFactor, AFactor * 100.0 == std::round(AFactor * 100.0) ? 2 : 3));
}

void TTdrWindow::VelocityEdited()
{
    const double before = FVelocity;
    const QString typed = VelocityBox->currentText().trimmed();
    // The box only shows again what was put there after a refusal (the edit's echo of its own
    // text): that keeps the refusal standing.
    if (!FVelocityRefusal.isEmpty() && typed == VelocityText(FVelocity))
        return;
    bool ok = false;
    // The C locale always reads '.' as the decimal point, the same point the validator allows,
    // whatever the system locale.
    const double v = QLocale::c().toDouble(typed, &ok);
    // A value such as 0.05 or 1.2 fails the range test and goes to the refusal branch, leaving
    // FVelocity unchanged.
    if (ok && std::isfinite(v) && v >= MinVelocityFactor && v <= 1.0) {
        FVelocity = v;
        FVelocityRefusal.clear();
    } else {
        FVelocityRefusal = QStringLiteral("Velocity factor %1 refused: it must lie from %2 to 1, %3 is used. ")
                               .arg(typed.isEmpty() ? QStringLiteral("(none)") : typed, VelocityText(MinVelocityFactor),
                                    VelocityText(FVelocity));
    }
    // The box shows the factor in use.
    const QString shown = VelocityText(FVelocity);
    if (VelocityBox->currentText() != shown)
        VelocityBox->setEditText(shown);
    // Only a changed factor costs a recompute; a refusal or a re-typed equal value only refreshes
    // the info line.
    if (FVelocity != before)
        Recompute();
    else
        InfoLabel->setText(InfoText());  // the refusal, or no longer
}

void TTdrWindow::SetMeasurement(const TScanArray& AImpedance)
{
    FImpedance = AImpedance;
    // The stale mark makes showEvent compute the response for a measurement set while the window
    // was hidden.
    FStale = true;
    if (isVisible())
        Recompute();
}

void TTdrWindow::showEvent(QShowEvent* AEvent)
{
    QWidget::showEvent(AEvent);
    if (FStale)
        Recompute();
    Gate->SetViewsShown(true);
}

void TTdrWindow::hideEvent(QHideEvent* AEvent)
{
    QWidget::hideEvent(AEvent);
    // The Gated curve belongs to the open window.
    Gate->SetViewsShown(false);
}

void TTdrWindow::Recompute()
{
    // Clearing the result and error first means a failed computation never leaves an earlier
    // response on screen.
    FStale = false;
    FResult.reset();
    FError.clear();
    TScanArray reflection;
    if (!FImpedance.empty()) {
        // A side view: a sweep it cannot transform is said in the view, not in an error box.
        try {
            // If ComputeTdr throws after this line, the gate still receives the converted
            // reflection but a null result.
            reflection = ReflectionFromImpedance(FImpedance);
            FResult = ComputeTdr(reflection, Settings(), &FWorkspace);
        } catch (const std::exception& e) {
            FError = QString::fromStdString(e.what());
        }
    }
    const bool distance = AgainstDistance();
    Gate->SetMeasurement(reflection, FResult ? &*FResult : nullptr, distance, VelocityFactor());
    Chart->SetXAxis(distance ? QStringLiteral("Distance") : QStringLiteral("Time"), distance ? "m" : "s");
    // The zoom is reset before redrawing because the axis may have changed between distance and
    // time.
    Chart->ResetZoom();
    Chart->ParamsToChart();
    // InfoText reads the chart's plots for "shown to", so it must run after ParamsToChart has
    // refilled them.
    InfoLabel->setText(InfoText());
    FillReflectionList();
    // The old read-out belongs to the previous curve, so it is cleared.
    CursorLabel->clear();
}

void TTdrWindow::FillReflectionList()
{
    ReflectionList->clear();
    if (!FResult)
        return;
    // Each row gives distance, round-trip time and the impulse height with three decimals, for up
    // to ListedReflections peaks.
    for (const TTdrPeak& p : LargestReflections(*FResult, ListedReflections)) {
        auto* item = new QTreeWidgetItem(ReflectionList);
        item->setText(0, WithPrefix(p.Distance, "m"));
        item->setText(1, WithPrefix(p.Time, "s"));
        item->setText(2, QString::fromStdString(FormatFixed(p.Impulse, 3)));
        for (int c = 0; c < 3; ++c)
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    for (int c = 0; c < 3; ++c)
        ReflectionList->resizeColumnToContents(c);
}

QString TTdrWindow::CursorText(QPoint APos) const
{
    const TPlots& plots = Chart->GetPlots();
    const TChartRect& r = Chart->PlotRect();
    // The pixel maps linearly onto the visible axis: with Left 10 and Right 211, ax is 200, so
    // pixel 110 lies halfway between ViewMin and ViewMax.
    const int ax = r.Right - r.Left - 1;
    if (plots.Empty() || plots[0].Data.empty() || ax < 1 || !r.Contains(APos.x(), APos.y()))
        return QString();
    const TPlotArray& d = plots[0].Data;
    const double vmin = Chart->ViewMin(Chart->GetSx());
    const double x = vmin + (Chart->ViewMax(Chart->GetSx()) - vmin) * double(APos.x() - r.Left) / ax;
    // lower_bound relies on the curve's Arg rising along the data. It finds the first point at or
    // past x, and the next lines step back to the previous point when that one is nearer.
    const auto it = std::lower_bound(d.begin(), d.end(), x, [](const TPlotPoint& p, double v) { return p.Arg < v; });
    std::size_t i = std::size_t(it - d.begin());
    // Points at 1.0 and 2.0 with x = 1.4 give 0.4 < 0.6, so the 1.0 point is used; an x beyond the
    // last point takes the last one.
    if (i == d.size() || (i > 0 && x - d[i - 1].Arg < d[i].Arg - x))
        i = i == 0 ? 0 : i - 1;
    const bool distance = AgainstDistance();
    const bool impedance = Quantity() == TTdrQuantity::StepImpedance;
    return QStringLiteral("%1 = %2   %3 = %4")
        .arg(distance ? QStringLiteral("Distance") : QStringLiteral("Time"), WithPrefix(d[i].Arg, distance ? "m" : "s"),
             QString::fromStdString(plots[0].Title),
             impedance ? WithPrefix(d[i].Value, "Ω") : QString::fromStdString(FormatFixed(d[i].Value, 4)));
}

bool TTdrWindow::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == Chart) {
        if (AEvent->type() == QEvent::MouseMove)
            CursorLabel->setText(CursorText(static_cast<QMouseEvent*>(AEvent)->position().toPoint()));
        else if (AEvent->type() == QEvent::Leave)
            CursorLabel->clear();
    }
    // The base class's answer is returned, so the chart still handles its own mouse events.
    return QWidget::eventFilter(AWatched, AEvent);
}

void TTdrWindow::wheelEvent(QWheelEvent* AEvent)
{
    // The chart zooms as the main window's does: one step per notch.
    const int delta = AEvent->angleDelta().y();
    if (delta != 0)
        Chart->MouseWheel(AEvent->modifiers(), AEvent->globalPosition().toPoint(), delta > 0);
    AEvent->accept();
}

double TTdrWindow::ShownExtent() const
{
    // This requires FResult to be set; FillPlots checks that before calling here.
    const TTdrResult& r = *FResult;
    const bool distance = AgainstDistance();
    const double cell = distance ? r.DistanceResolution() : r.Resolution;
    double farthest = 0.0;
    for (const TTdrPeak& p : LargestReflections(r, 8))
        farthest = std::max(farthest, distance ? p.Distance : p.Time);
    // If the farthest of the eight largest peaks is at 10 m and the cell is 0.1 m, the chart ends
    // at 15 + 2 = 17 m.
    return 1.5 * farthest + 20.0 * cell;
}

void TTdrWindow::FillPlots(TPlots& APlots) const
{
    if (!FResult)
        return;
    const TTdrQuantity q = Quantity();
    const bool impedance = q == TTdrQuantity::StepImpedance;
    TPlotArray curve = TdrCurve(*FResult, q, AgainstDistance());
    if (!WholeRangeBox->isChecked()) {
        const double extent = ShownExtent();
        // Points beyond the extent are dropped from the end, but at least two are kept so a curve
        // still draws.
        while (curve.size() > 2 && double(curve.back().Arg) > extent)
            curve.pop_back();
    }
    TPlot& p = APlots.Add(impedance ? vpImpedRe : vpRefMag, curve);
    p.Title = q == TTdrQuantity::Impulse ? "Impulse Γ" : impedance ? "Step Z" : "Step Γ";
    // The catalogue's ranges are the frequency curves'; a response has its own.
    float lo = 0.0f, hi = 0.0f;
    for (const TPlotPoint& pt : p.Data) {
        lo = std::min(lo, pt.Value);
        hi = std::max(hi, pt.Value);
    }
    if (impedance)
        hi = std::min(std::max(hi, 100.0f), MaxShownImpedance);
    else {
        // Γ spans at least −0.1..0.1, so a flat response near zero is not blown up into noise.
        lo = std::min(lo, -0.1f);
        hi = std::max(hi, 0.1f);
    }
    const float margin = 0.05f * (hi - lo);
    // With Γ from −0.1 to 0.5, the margin is 0.03, giving −0.13..0.53; impedance always starts at
    // 0.
    p.VMin = impedance ? 0.0f : lo - margin;
    p.VMax = hi + margin;
    p.FindUnitsPrefix();
}

QString TTdrWindow::InfoText() const
{
    if (!FError.isEmpty())
        return FVelocityRefusal + QStringLiteral("No response: ") + FError;
    if (!FResult)
        return FVelocityRefusal +
               QStringLiteral("No one-port measurement yet: sweep in reflection mode or open an s1p file.");
    const TTdrResult& r = *FResult;
    QString text = FVelocityRefusal;
    text += AgainstDistance()
                       ? QStringLiteral("Resolution %1, range %2 (velocity factor %3)")
                             .arg(WithPrefix(r.DistanceResolution(), "m"), WithPrefix(r.DistanceRange(), "m"),
                                  VelocityText(r.Settings.VelocityFactor))
                       : QStringLiteral("Resolution %1, range %2 (round trip)")
                             .arg(WithPrefix(r.Resolution, "s"), WithPrefix(r.Range, "s"));
    // "shown to" is added only when the curve was trimmed, and it reads the last point actually
    // drawn.
    if (!WholeRangeBox->isChecked() && !Chart->GetPlots().Empty() && !Chart->GetPlots()[0].Data.empty()) {
        const double shown = Chart->GetPlots()[0].Data.back().Arg;
        text += QStringLiteral(", shown to %1").arg(WithPrefix(shown, AgainstDistance() ? "m" : "s"));
    }
    text += QStringLiteral("; %1 harmonics of %2, %3 below the sweep extrapolated%4")
                .arg(r.Harmonics)
                .arg(WithPrefix(r.HarmonicStep, "Hz"))
                .arg(r.ExtrapolatedHarmonics)
                .arg(r.Resampled ? QStringLiteral(", resampled") : QString());
    return text;
}

}  // namespace orvalis
