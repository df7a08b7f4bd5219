// The window as users of measuring software expect it: what is ticked is drawn, the wheel and
// Reset Zoom, the fit's order and error, read-outs, refusals with a word, hints, shortcuts,
// progress, pictures and the side windows. Files stand in for sweeps where they can.
#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>
#include <cmath>
#include <complex>
#include <numbers>

#include "AppTestSupport.h"
#include "app/LiveRun.h"
#include "analysis/Tdr.h"
#include "app/FitFigures.h"
#include "app/tools/MarkerPanel.h"
#include "app/tools/MarkerTools.h"
#include "app/measuring/ProgrDlg.h"
#include "app/tools/Reference.h"
#include "app/shell/StatusLine.h"
#include "app/tools/TdrWindow.h"
#include "touchstone/TouchStone.h"
#include "views/ChartFrm.h"
#include "views/ChartSelFrm.h"
#include "views/SmithFrm.h"

namespace orvalis {
namespace {

using test::Pump;
using test::WaitUntil;

constexpr double Pi = std::numbers::pi;

// A parallel tank 2 kOhm || 1 uH || 220 pF.
std::complex<double> TankZ(double AFreq)
{
    const std::complex<double> s(0.0, 2.0 * Pi * AFreq);
    return 1.0 / (1.0 / 2000.0 + s * 220e-12 + 1.0 / (s * 1.0e-6));
}

// An s1p file of AZ at ACount points from AStart in steps of AStep Hz.
QString WriteS1p(const QString& AFileName, const std::function<std::complex<double>(double)>& AZ,
                 double AStart = 1e6, double AStep = 0.5e6, int ACount = 100)
{
    TScanArray s11;
    for (int i = 0; i < ACount; ++i) {
        const double f = AStart + i * AStep;
        const std::complex<double> g = (AZ(f) - 50.0) / (AZ(f) + 50.0);
        s11.push_back(TScanPoint{int(f), TComplex{float(g.real()), float(g.imag())}, 0.0f});
    }
    WriteTouchstoneFile(AFileName.toStdString(), s11, TScanArray());
    return AFileName;
}

QString WriteS2p(const QString& AFileName, const std::function<std::complex<double>(double)>& AS21)
{
    TScanArray s21;
    for (int i = 0; i < 60; ++i) {
        const double f = 1e6 + i * 0.5e6;
        const std::complex<double> t = AS21(f);
        s21.push_back(TScanPoint{int(f), TComplex{float(t.real()), float(t.imag())}, 0.0f});
    }
    WriteTouchstoneFile(AFileName.toStdString(), TScanArray(), s21);
    return AFileName;
}

class WindowHabitsTest : public test::TWindowTest {
protected:
    void SetUp() override
    {
        TMainFormOptions o;
        o.SettingsFolder = Home.Path();
        o.ProgramFolder = Home.Path();
        Form = MakeWindow(std::move(o));
        Pump(20);
    }

    TVnaParams Drawn() const
    {
        TVnaParams p;
        for (int i = 0; i < Form->Charts->Chart->GetPlots().Count(); ++i)
            p.Include(Form->Charts->Chart->GetPlots()[i].Pm);
        return p;
    }
    TVnaParams Ticked() const
    {
        TVnaParams p;
        for (int i = 0; i < VnaParamCount; ++i)
            if (Form->Charts->ChartSelectionFrame1->IsParamPlottable(TVnaParam(i)) &&
                Form->Charts->ChartSelectionFrame1->RowOf(TVnaParam(i))->checkState(0) == Qt::Checked)
                p.Include(TVnaParam(i));
        return p;
    }
    void Wheel(QWidget* AOver, int ADelta = 120)
    {
        const QPoint centre = AOver->mapToGlobal(AOver->rect().center());
        QWheelEvent w(Form->mapFromGlobal(centre), centre, QPoint(), QPoint(0, ADelta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(Form.get(), &w);
    }
    TMarkerPanel& Panel() { return *Form->Tools->Markers->Panel; }
    void TypeFreq(int ANumber, const QString& AText)
    {
        QLineEdit* e = Panel().FreqEdit(ANumber);
        e->setFocus();
        e->setText(AText);
        QTest::keyClick(e, Qt::Key_Return);
    }
};

// 1. The wheel zooms only the chart on view; Reset Zoom (View menu, chart menu, Ctrl+0) undoes it.
TEST_F(WindowHabitsTest, WheelZoomsOnlyTheVisibleChartAndResetZoomRestoresIt)
{
    Form->Files->OpenSnpFile(WriteS1p(Home.File("tank.s1p"), TankZ));
    Form->Charts->SelectSmithMode(true);
    Pump(20);
    Wheel(Form->Charts->Smith);
    EXPECT_EQ(Form->Charts->Chart->GetZoomX(), 1.0f);
    EXPECT_EQ(Form->Charts->Chart->GetZoomY(), 1.0f);
    EXPECT_GT(Form->Charts->Smith->Zoom(), 1.0);
    Form->Charts->ResetZoomMNU->trigger();
    EXPECT_EQ(Form->Charts->Smith->Zoom(), 1.0);

    Form->Charts->SelectSmithMode(false);
    Pump(20);
    Wheel(Form->Charts->Chart);
    Wheel(Form->Charts->Chart);
    EXPECT_GT(Form->Charts->Chart->GetZoomX(), 1.0f);
    EXPECT_TRUE(Form->Charts->PopupMenu1->actions().contains(Form->Charts->ResetZoomMNU));
    EXPECT_TRUE(Form->menuBar()->findChild<QMenu*>(QStringLiteral("ViewMenu"))->actions().contains(Form->Charts->ResetZoomMNU));
    EXPECT_EQ(Form->Charts->ResetZoomMNU->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    Form->Charts->ResetZoomMNU->trigger();
    EXPECT_EQ(Form->Charts->Chart->GetZoomX(), 1.0f);
    EXPECT_EQ(Form->Charts->Chart->GetZoomY(), 1.0f);
    EXPECT_EQ(Form->Charts->Chart->GetOffsetX(), 0.0f);
}

// 2. What is ticked is what is drawn: a file, a refused fifth tick, a transmission file.
TEST_F(WindowHabitsTest, TickedCurvesAreTheDrawnCurves)
{
    Form->Files->OpenSnpFile(WriteS1p(Home.File("tank.s1p"), TankZ));
    EXPECT_EQ(Ticked(), Drawn());
    EXPECT_TRUE(Drawn().Contains(vpFitMag));  // the corrected curve and its fit
    EXPECT_TRUE(Drawn().Contains(vpImpedMag));

    Form->Charts->ChartSelectionFrame1->RowOf(vpImpedRe)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(Ticked(), Drawn());
    EXPECT_FALSE(Drawn().Contains(vpImpedRe));
    EXPECT_FALSE(Form->Charts->ChartSelectionFrame1->Note().isEmpty());

    Form->Files->OpenSnpFile(WriteS2p(Home.File("lp.s2p"), [](double f) { return 1.0 / std::complex<double>(1.0, f / 10e6); }));
    EXPECT_EQ(Ticked(), Drawn());
    EXPECT_TRUE(Drawn().Contains(vpTransGain));
}

// 2, with sweeps: a calibration leaves the raw curves ticked; the measurement after it draws
// its own curves and the fit, a transmission sweep its gain, and the ticks say so.
TEST_F(WindowHabitsTest, AfterCalibrationSweepsTheMeasurementsCurvesAreTickedAndDrawn)
{
    Form.reset();
    StartDemo();
    Connect();
    CalibrateReflection(1000, 40000, 30);
    Form->SetSimulatorDevice(TSimDevice::ParallelRlc(2000.0, 1.0e-6, 220e-12));
    Sweep();
    ASSERT_TRUE(Form->Res->HasReflectionData());
    EXPECT_EQ(Ticked(), Drawn());
    EXPECT_EQ(Drawn(), DefaultGroupParams[vpgReflectionParams]);

    Form->Measuring->TransModeRadioButton->click();
    Calibrate(false, 1000, 40000, 30);
    Form->SetSimulatorDevice(TSimDevice::LowPass(10e6));
    Sweep();
    ASSERT_TRUE(Form->Res->HasTransmissionData());
    EXPECT_EQ(Ticked(), Drawn());
    EXPECT_TRUE(Drawn().Contains(vpTransGain));
    EXPECT_FALSE(Drawn().Contains(vpRawMag));
    // The progress dialog said where the sweep was.
    EXPECT_TRUE(Form->Measuring->ProgressDialog->DetailLabel->text().startsWith(QStringLiteral("Point ")))
        << Form->Measuring->ProgressDialog->DetailLabel->text().toStdString();
    EXPECT_TRUE(Form->Measuring->ProgressDialog->DetailLabel->text().contains(QStringLiteral("of 30")));

    // A thru calibrated again over the gain on view: the next sweep shows the gain curves only.
    Calibrate(false, 1000, 40000, 30);
    Form->SetSimulatorDevice(TSimDevice::LowPass(10e6));
    Sweep();
    EXPECT_EQ(Ticked(), Drawn());
    EXPECT_EQ(Drawn(), DefaultGroupParams[vpgTransmissionParams]);
}

// 3. The order as a number and the fit's RMS error beside the slider; both take the arrow keys.
TEST_F(WindowHabitsTest, OrderAndRmsErrorAreShownBesideTheSlider)
{
    EXPECT_EQ(Form->Charts->OrderSpin->value(), 2);
    EXPECT_TRUE(Form->Charts->FitRmsLabel->text().isEmpty());
    Form->Files->OpenSnpFile(WriteS1p(Home.File("tank.s1p"), TankZ));
    EXPECT_TRUE(Form->Charts->FitRmsLabel->text().startsWith(QStringLiteral("RMS error "))) << Form->Charts->FitRmsLabel->text().toStdString();
    Form->Charts->TrackBar1->setValue(4);
    EXPECT_EQ(Form->Charts->OrderSpin->value(), 4);
    EXPECT_TRUE(Form->Charts->TrackBar1->toolTip().contains(QStringLiteral("4")));
    EXPECT_TRUE(Form->Charts->FitRmsLabel->text().startsWith(QStringLiteral("RMS error ")));
    // Steps of one from the keyboard, in the box and on the slider, and room to drag.
    QTest::keyClick(Form->Charts->OrderSpin, Qt::Key_Up);
    EXPECT_EQ(Form->Charts->TrackBar1->value(), 5);
    EXPECT_EQ(Form->Res->Rlc->Complexity, 5);
    Form->Charts->TrackBar1->setFocus();
    QTest::keyClick(Form->Charts->TrackBar1, Qt::Key_Left);
    EXPECT_EQ(Form->Charts->OrderSpin->value(), 4);
    QTest::keyClick(Form->Charts->TrackBar1, Qt::Key_PageUp);
    EXPECT_EQ(Form->Charts->OrderSpin->value(), 5);
    EXPECT_TRUE(Form->Charts->TrackBar1->focusPolicy() & Qt::TabFocus);
    EXPECT_GE(Form->Charts->TrackBar1->width(), 90);
    Form->Files->OpenSnpFile(WriteS2p(Home.File("lp.s2p"), [](double) { return std::complex<double>(0.5, 0.0); }));
    EXPECT_TRUE(Form->Charts->FitRmsLabel->text().isEmpty());
}

TEST(FitFigures, RmsErrorAtTheCommonFrequencies)
{
    const TScanArray measured = {{1000, {3.0f, 4.0f}, 0}, {2000, {0.0f, 0.0f}, 0}, {3000, {3.0f, -4.0f}, 0}};
    const TScanArray fitted = {{1000, {3.0f, 5.0f}, 0}, {3000, {3.0f, -3.0f}, 0}};  // 2000 left out
    const std::optional<TFitError> e = FitError(measured, fitted);
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->Rms, 1.0);
    EXPECT_DOUBLE_EQ(e->Relative, 0.2);
    EXPECT_FALSE(FitError(measured, {}));
    EXPECT_EQ(FitErrorText(std::nullopt), QStringLiteral("No fit"));
    EXPECT_TRUE(FitErrorText(e).contains(QStringLiteral("(20.0 %)"))) << FitErrorText(e).toStdString();
}

// 4. The read-out follows a wheel zoom and fits the status line at the window's default size.
TEST_F(WindowHabitsTest, ReadoutFollowsTheWheelAndFitsTheStatusLine)
{
    Form->Files->OpenSnpFile(WriteS1p(Home.File("tank.s1p"), TankZ));
    Form->Charts->SelectParams({vpImpedMag, vpImpedArg, vpFitMag, vpSwr});
    ASSERT_EQ(Form->Charts->Chart->GetPlots().Count(), 4);
    Form->Charts->Chart->RenderImage();
    const TChartRect r = Form->Charts->Chart->PlotRect();
    const QPoint at(r.Left + (r.Right - r.Left) / 5, (r.Top + r.Bottom) / 2);
    QMouseEvent move(QEvent::MouseMove, QPointF(at), Form->Charts->Chart->mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form->Charts->Chart, &move);
    const QString before = Form->StatusLine->Edit->text();
    ASSERT_TRUE(before.startsWith(QStringLiteral(" F="))) << before.toStdString();
    // Zoomed in around the middle: the frequency under the cursor changes, and so does the line.
    Form->Charts->Chart->MouseWheel(Qt::NoModifier, Form->Charts->Chart->mapToGlobal(QPoint((r.Left + r.Right) / 2, at.y())), true);
    Form->Charts->Chart->MouseWheel(Qt::NoModifier, Form->Charts->Chart->mapToGlobal(at), true);
    EXPECT_TRUE(Form->StatusLine->Edit->text().startsWith(QStringLiteral(" F=")));
    EXPECT_NE(Form->StatusLine->Edit->text(), before);
    EXPECT_EQ(Form->StatusLine->Edit->text(), Form->Charts->Chart->CursorReadoutText(at.x(), at.y()));

    // The whole read-out of four curves is visible at the default size.
    const QFontMetrics fm(Form->StatusLine->Edit->font());
    EXPECT_LE(fm.horizontalAdvance(Form->StatusLine->Edit->text()), Form->StatusLine->Edit->contentsRect().width())
        << Form->StatusLine->Edit->text().toStdString() << " in " << Form->StatusLine->Edit->width() << " px";
    EXPECT_GE(Form->StatusLine->Edit->font().pixelSize(), TStatusLine::MinTextPixels);
}

// The Smith chart zooms around the cursor (the point under it stays), pans by a drag and
// reads out what lies under the cursor on the zoomed chart; Reset Zoom restores the whole chart.
TEST_F(WindowHabitsTest, SmithChartZoomsAroundTheCursorPansAndReadsOut)
{
    Form->Files->OpenSnpFile(WriteS1p(Home.File("tank.s1p"), TankZ));
    Form->Charts->SelectSmithMode(true);
    Pump(20);
    TSmithChartFrame* smith = Form->Charts->Smith;
    const TSmithGeometry whole = smith->Geometry();
    EXPECT_EQ(whole.C, SmithGeometry(smith->width(), smith->height()).C);
    const std::optional<QPoint> at = SmithPixel(Form->Res->CorrectedData[30].Value, whole);
    ASSERT_TRUE(at);
    QMouseEvent move(QEvent::MouseMove, QPointF(*at), smith->mapToGlobal(QPointF(*at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(smith, &move);
    const QString before = Form->StatusLine->Edit->text();
    ASSERT_TRUE(before.startsWith(QStringLiteral(" F="))) << before.toStdString();
    const QImage unzoomed = Form->Charts->ChartImage();

    // Three notches over the point: it stays under the cursor, the chart grows around it.
    const QPoint global = smith->mapToGlobal(*at);
    for (int i = 0; i < 3; ++i) {
        QWheelEvent w(Form->mapFromGlobal(global), global, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(Form.get(), &w);
    }
    EXPECT_NEAR(smith->Zoom(), std::pow(SmithZoomStep, 3), 1e-9);
    const TSmithGeometry zoomed = smith->Geometry();
    EXPECT_GT(zoomed.R, 2 * whole.R);
    const std::optional<QPoint> still = SmithPixel(Form->Res->CorrectedData[30].Value, zoomed);
    ASSERT_TRUE(still);
    EXPECT_LE((*still - *at).manhattanLength(), 3);
    // The read-out is the zoomed chart's at the cursor; one pixel now spans less.
    EXPECT_EQ(Form->StatusLine->Edit->text(), smith->CursorReadoutText(at->x(), at->y()));
    EXPECT_EQ(smith->CursorReadoutText(at->x(), at->y()), SmithReadoutText(&Form->Res->CorrectedData, zoomed, at->x(), at->y()));
    // The saved picture shows the zoomed view.
    EXPECT_NE(Form->Charts->ChartImage(), unzoomed);

    // A drag moves the chart with the cursor.
    QTest::mousePress(smith, Qt::LeftButton, Qt::NoModifier, *at);
    QMouseEvent drag(QEvent::MouseMove, QPointF(*at + QPoint(40, 25)), smith->mapToGlobal(QPointF(*at + QPoint(40, 25))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(smith, &drag);
    QTest::mouseRelease(smith, Qt::LeftButton, Qt::NoModifier, *at + QPoint(40, 25));
    EXPECT_NEAR(smith->Geometry().C.x() - zoomed.C.x(), 40, 1);
    EXPECT_NEAR(smith->Geometry().C.y() - zoomed.C.y(), 25, 1);

    Form->Charts->ResetZoomMNU->trigger();
    EXPECT_EQ(smith->Zoom(), 1.0);
    EXPECT_EQ(smith->Geometry().C, whole.C);
    EXPECT_EQ(smith->Geometry().R, whole.R);
}

// 4. While a marker is dragged with Alt on the Smith chart, the read-out follows the cursor.
TEST_F(WindowHabitsTest, AltDragOnTheSmithChartKeepsTheReadout)
{
    Form->Files->OpenSnpFile(WriteS1p(Home.File("tank.s1p"), TankZ));
    Form->Charts->SelectSmithMode(true);
    Pump(20);
    Form->Tools->Markers->SetFreq(1, 10e6);
    const TSmithGeometry g = SmithGeometry(Form->Charts->Smith->width(), Form->Charts->Smith->height());
    const TScanArray& z = Form->Res->CorrectedData;
    const std::optional<QPoint> from = SmithPixel(z[10].Value, g);
    const std::optional<QPoint> to = SmithPixel(z[40].Value, g);
    ASSERT_TRUE(from && to);
    Form->ShowStatus();
    auto send = [&](QEvent::Type AType, QPoint APos, Qt::MouseButtons AButtons) {
        QMouseEvent e(AType, QPointF(APos), Form->Charts->Smith->mapToGlobal(QPointF(APos)), Qt::LeftButton, AButtons,
                      Qt::AltModifier);
        QCoreApplication::sendEvent(Form->Charts->Smith, &e);
    };
    send(QEvent::MouseButtonPress, *from, Qt::LeftButton);
    send(QEvent::MouseMove, *to, Qt::LeftButton);
    EXPECT_EQ(*Form->Tools->Markers->Freq(1), double(z[40].Freq));
    EXPECT_EQ(Form->StatusLine->Edit->text(), Form->Charts->Smith->CursorReadoutText(to->x(), to->y()));
    EXPECT_FALSE(Form->StatusLine->Edit->text().startsWith(QStringLiteral(" Stopped")));
    send(QEvent::MouseButtonRelease, *to, Qt::NoButton);
}

// 5. The marker panel: a refused entry leaves the cell; outside the band is refused; no "-0".
TEST_F(WindowHabitsTest, MarkerPanelRefusesWithAWordAndShowsTheMarker)
{
    Form->Files->OpenSnpFile(WriteS1p(Home.File("tank.s1p"), TankZ));
    Form->Tools->Markers->MarkersMNU->trigger();
    TypeFreq(1, QStringLiteral("10M"));
    ASSERT_EQ(Form->Tools->Markers->Freq(1), 10e6);
    struct TCase {
        const char* Typed;
        const char* Said;
    };
    for (const TCase& c : {TCase{"-5M", "not a frequency"}, TCase{"1e30", "outside"},
                           TCase{"70M", "outside the analyser's band of 100 kHz to 61 MHz"}}) {
        Ui.Errors.clear();
        TypeFreq(1, QString::fromLatin1(c.Typed));
        ASSERT_EQ(Ui.Errors.size(), 1) << c.Typed;
        EXPECT_TRUE(Ui.Errors[0].contains(QString::fromLatin1(c.Said))) << Ui.Errors[0].toStdString();
        EXPECT_EQ(Form->Tools->Markers->Freq(1), 10e6) << c.Typed;
        EXPECT_EQ(Panel().FreqEdit(1)->text(), QStringLiteral("10.000000 MHz")) << c.Typed;
    }
    // Inside the band but outside the sweep is taken (and said in the panel).
    Ui.Errors.clear();
    TypeFreq(2, QStringLiteral("60M"));
    EXPECT_TRUE(Ui.Errors.isEmpty());
    EXPECT_EQ(Form->Tools->Markers->Freq(2), 60e6);
    // A typed shorthand turns into the frequency at once, while the cell keeps the focus.
    TypeFreq(2, QStringLiteral("14.2M"));
    EXPECT_EQ(Form->Tools->Markers->Freq(2), 14.2e6);
    EXPECT_EQ(Panel().FreqEdit(2)->text(), QStringLiteral("14.200000 MHz"));
    EXPECT_TRUE(MarkerFreqAllowed({}, 100e3));
    EXPECT_FALSE(MarkerFreqAllowed({}, 99e3));
    EXPECT_TRUE(MarkerFreqAllowed({{50000, {}, 0}, {80000, {}, 0}}, 60e3));  // a file below the band

    // A real resistor reads an angle of 0 without a sign.
    Form->Files->OpenSnpFile(WriteS1p(Home.File("r.s1p"), [](double) { return std::complex<double>(100.0, -1e-7); }));
    Form->Charts->SelectParams({vpImpedMag, vpImpedArg});
    Form->Tools->Markers->Refresh();
    const QString angle = Panel().ValueText(1, vpImpedArg);
    EXPECT_FALSE(angle.startsWith(QLatin1Char('-'))) << angle.toStdString();
}

// 6. A measurement no passive one-port gives is said over the chart; -3 dB needs transmission.
TEST_F(WindowHabitsTest, NegativeResistanceIsHintedAndButtonsFollowTheMeasurement)
{
    Form->Files->OpenSnpFile(WriteS1p(Home.File("neg.s1p"), [](double f) { return std::complex<double>(-10.0, f / 1e6); }));
    EXPECT_TRUE(Form->Tools->ReflectionHint->isVisible());
    EXPECT_TRUE(Form->Tools->ReflectionHint->text().contains(QStringLiteral("Transmission")));
    Form->Tools->Markers->MarkersMNU->trigger();
    EXPECT_FALSE(Panel().Minus3dBBtn->isEnabled());
    EXPECT_TRUE(Panel().MinSwrBtn->isEnabled());

    Form->Files->OpenSnpFile(WriteS1p(Home.File("tank.s1p"), TankZ));
    EXPECT_FALSE(Form->Tools->ReflectionHint->isVisible());
    Form->Files->OpenSnpFile(WriteS2p(Home.File("lp.s2p"), [](double f) { return 1.0 / std::complex<double>(1.0, f / 10e6); }));
    EXPECT_FALSE(Form->Tools->ReflectionHint->isVisible());
    EXPECT_TRUE(Panel().Minus3dBBtn->isEnabled());
    EXPECT_FALSE(Panel().MinSwrBtn->isEnabled());
}

// 7. The time-domain window: read-out, list of reflections, a typed velocity factor.
TEST_F(WindowHabitsTest, TimeDomainWindowReadsOutListsReflectionsAndTakesAnyVelocityFactor)
{
    // A 50 ohm line of 5 m (velocity factor 0.66) ending in an open.
    auto line = [](double f) {
        const double beta = 2.0 * Pi * f / (0.66 * 299792458.0);
        return 50.0 * (1e6 + std::complex<double>(0.0, 50.0) * std::tan(beta * 5.0)) /
               (50.0 + std::complex<double>(0.0, 1e6) * std::tan(beta * 5.0));
    };
    Form->Files->OpenSnpFile(WriteS1p(Home.File("line.s1p"), line, 100e3, 100e3, 600));
    Form->Tools->TimeDomainMNU->trigger();
    TTdrWindow* w = Form->Tools->TdrWindow;
    ASSERT_TRUE(w->Result());
    ASSERT_GE(w->ReflectionList->topLevelItemCount(), 1);
    EXPECT_TRUE(w->ReflectionList->topLevelItem(0)->text(0).endsWith(QStringLiteral("m")));
    const double atDefault = LargestReflections(*w->Result(), 1).front().Distance;
    EXPECT_NEAR(atDefault, 5.0, 0.5);

    // 0.7 is no preset: typed, it is used as it is.
    w->VelocityBox->lineEdit()->setFocus();
    w->VelocityBox->lineEdit()->selectAll();
    QTest::keyClicks(w->VelocityBox->lineEdit(), QStringLiteral("0.7"));
    QTest::keyClick(w->VelocityBox->lineEdit(), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(w->Settings().VelocityFactor, 0.7);
    EXPECT_NEAR(LargestReflections(*w->Result(), 1).front().Distance, atDefault * 0.7 / 0.66, 0.05);
    // Out of range is refused with a word; the box and the chart keep the factor in use.
    for (const QString typed : {QStringLiteral("0.05"), QStringLiteral("1.5")}) {
        w->VelocityBox->lineEdit()->selectAll();
        QTest::keyClicks(w->VelocityBox->lineEdit(), typed);
        QTest::keyClick(w->VelocityBox->lineEdit(), Qt::Key_Return);
        EXPECT_DOUBLE_EQ(w->Settings().VelocityFactor, 0.7) << typed.toStdString();
        EXPECT_DOUBLE_EQ(w->Result()->Settings.VelocityFactor, 0.7) << typed.toStdString();
        EXPECT_EQ(w->VelocityBox->currentText(), QStringLiteral("0.70")) << typed.toStdString();
        EXPECT_TRUE(w->InfoLabel->text().contains(QStringLiteral("Velocity factor ") + typed + QStringLiteral(" refused")))
            << w->InfoLabel->text().toStdString();
    }
    // Three decimals are used and shown as such.
    w->VelocityBox->lineEdit()->selectAll();
    QTest::keyClicks(w->VelocityBox->lineEdit(), QStringLiteral("0.123"));
    QTest::keyClick(w->VelocityBox->lineEdit(), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(w->Settings().VelocityFactor, 0.123);
    EXPECT_EQ(w->VelocityBox->currentText(), QStringLiteral("0.123"));
    EXPECT_TRUE(w->InfoLabel->text().contains(QStringLiteral("(velocity factor 0.123)"))) << w->InfoLabel->text().toStdString();
    EXPECT_FALSE(w->InfoLabel->text().contains(QStringLiteral("refused")));

    // The cursor over the chart reads distance and response.
    w->resize(900, 500);
    w->Chart->RenderImage();
    const TChartRect r = w->Chart->PlotRect();
    const QPoint at((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    QMouseEvent move(QEvent::MouseMove, QPointF(at), w->Chart->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(w->Chart, &move);
    EXPECT_TRUE(w->CursorLabel->text().startsWith(QStringLiteral("Distance = "))) << w->CursorLabel->text().toStdString();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w->Chart, &leave);
    EXPECT_TRUE(w->CursorLabel->text().isEmpty());
}

// 7. A title longer than the margin beside its axis is moved inwards, not cut off (the
// time-domain window's "Impulse Γ" was, with a wider font).
TEST(ChartTitles, LongAxisTitlesStayInsideThePicture)
{
    static const TChartFrame::TParamCurves NoCurves{};
    TChartFrame chart(NoCurves, nullptr, [] { return std::pair<std::int32_t, std::int32_t>(0, 100); });
    chart.SetPlotSource([](TPlots& APlots) {
        TPlot& p = APlots.Add(vpRefMag, {{0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 0.5f}});
        p.Title = "Impulse response, reflection coefficient Γ";
    });
    chart.resize(500, 300);
    chart.ParamsToChart();
    const QImage img = chart.RenderImage();
    int leftmost = img.width(), count = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < img.width(); ++x)
            if (const QColor c(img.pixel(x, y)); c.red() > 200 && c.green() < 120 && c.blue() < 120) {  // the red title
                leftmost = std::min(leftmost, x);
                ++count;
            }
    EXPECT_GT(count, 30);
    EXPECT_GE(leftmost, 2);
}

// 8. The difference window scales to the data and says why it is empty.
TEST_F(WindowHabitsTest, DifferenceWindowScalesToTheDataAndExplainsAnEmptyChart)
{
    auto gain = [](double AScale) {
        return [AScale](double f) { return AScale / std::complex<double>(1.0, f / 10e6); };
    };
    Form->Files->OpenSnpFile(WriteS2p(Home.File("a.s2p"), gain(1.0)));
    Form->Tools->Reference->Store();
    Form->Files->OpenSnpFile(WriteS2p(Home.File("b.s2p"), gain(std::pow(10.0, 0.04 / 20.0))));  // +0.04 dB
    Form->Tools->Reference->ShowDifference(true);
    TChartFrame* chart = Form->Tools->Reference->DifferenceChart();
    ASSERT_EQ(chart->GetPlots().Count(), 2);
    const TPlot& db = chart->GetPlots()[0];
    EXPECT_LT(db.VMin, 0.04f);
    EXPECT_GT(db.VMax, 0.04f);
    EXPECT_LT(db.VMax - db.VMin, 0.1f);  // not -6 .. 0
    auto note = [&] { return Form->Tools->Reference->DifferenceWindow()->findChild<QLabel*>(QStringLiteral("DifferenceNote"))->text(); };
    EXPECT_TRUE(note().contains(QStringLiteral("Live − reference")));

    Form->Tools->Reference->Clear();
    EXPECT_EQ(chart->GetPlots().Count(), 0);
    EXPECT_TRUE(note().contains(QStringLiteral("No reference"))) << note().toStdString();
}

TEST(DifferenceRange, FitsTheDataWithAMinimumSpan)
{
    TPlots plots;
    TPlot& p = plots.Add(vpTransGain, {{1e6f, 0.01f}, {2e6f, 0.03f}});
    FitRangeToData(p, 0.002f);
    EXPECT_NEAR(p.VMin, 0.008f, 1e-6);
    EXPECT_NEAR(p.VMax, 0.032f, 1e-6);
    TPlot& flat = plots.Add(vpTransPhase, {{1e6f, 1.0f}, {2e6f, 1.0f}});
    FitRangeToData(flat, 0.2f);
    EXPECT_NEAR(flat.VMin, 0.88f, 1e-5);
    EXPECT_NEAR(flat.VMax, 1.12f, 1e-5);
}

// 9. The readme in a window of the program's own when the desktop cannot open it.
TEST_F(WindowHabitsTest, ReadmeOpensInTheProgramsWindowWhenTheDesktopCannot)
{
    QFile f(Home.File("Readme.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Orvalis readme\n");
    f.close();
    Form.reset();
    TMainFormOptions o;
    o.SettingsFolder = Home.Path();
    o.ProgramFolder = Home.Path();
    o.BoardAddress = QHostAddress(QHostAddress::LocalHost);
    o.BoardPort = 9;
    o.Ui = Ui.Services();
    int asked = 0;
    o.Ui.OpenDocument = [&](const QUrl&) {
        ++asked;
        return false;
    };
    Form = std::make_unique<TMainForm>(std::move(o));
    Form->show();
    Form->Files->ViewReadmeMNU->trigger();
    EXPECT_EQ(asked, 1);
    auto* window = Form->findChild<QDialog*>(QStringLiteral("ReadmeWindow"));
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->findChild<QPlainTextEdit*>()->toPlainText().startsWith(QStringLiteral("Orvalis readme")));
}

// The desktop's own services, as the program starts with them: a desktop without a launcher
// (its opener says false) gets the readme in the program's window, by the menu and by F1.
TEST_F(WindowHabitsTest, ReadmeOpensInTheProgramsWindowWithTheDesktopsServicesAndNoLauncher)
{
    QFile f(Home.File("Readme.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Orvalis readme\n");
    f.close();
    Form.reset();
    int asked = 0;
    TUiServices desktop = DesktopUiServices([&](const QUrl& AUrl) {
        EXPECT_TRUE(AUrl.isLocalFile());
        ++asked;
        return false;
    });
    const TUiServices recorded = Ui.Services();
    desktop.Beep = recorded.Beep;
    desktop.ErrorBox = recorded.ErrorBox;
    desktop.FileDialog = recorded.FileDialog;
    desktop.Question = recorded.Question;
    TMainFormOptions o;
    o.SettingsFolder = Home.Path();
    o.ProgramFolder = Home.Path();
    o.BoardAddress = QHostAddress(QHostAddress::LocalHost);
    o.BoardPort = 9;
    o.Ui = desktop;
    Form = std::make_unique<TMainForm>(std::move(o));
    Form->show();
    Form->activateWindow();
    Form->Files->ViewReadmeMNU->trigger();
    EXPECT_EQ(asked, 1);
    auto* window = Form->findChild<QDialog*>(QStringLiteral("ReadmeWindow"));
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->findChild<QPlainTextEdit*>()->toPlainText().startsWith(QStringLiteral("Orvalis readme")));
    window->hide();
    EXPECT_TRUE(Form->Files->ViewReadmeMNU->shortcuts().contains(QKeySequence(Qt::Key_F1)) ||
                Form->Files->ViewReadmeMNU->shortcuts().contains(QKeySequence(QKeySequence::HelpContents)));
    Form->Files->ViewReadmeMNU->trigger();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
}

// 10. Menus have Alt letters; the usual keys are bound, F5 is left free.
TEST_F(WindowHabitsTest, MenusHaveAcceleratorsAndTheUsualShortcuts)
{
    for (QAction* a : Form->menuBar()->actions())
        EXPECT_TRUE(a->text().contains(QLatin1Char('&'))) << a->text().toStdString();
    struct TCase {
        QAction* Action;
        QKeySequence Key;
    };
    for (const TCase& c : {TCase{Form->Files->LoadSnPfileMNU, QKeySequence(Qt::CTRL | Qt::Key_O)},
                           TCase{Form->Files->SaveS1PFileMNU, QKeySequence(Qt::CTRL | Qt::Key_S)},
                           TCase{Form->Files->SaveS2PFileMNU, QKeySequence(Qt::CTRL | Qt::Key_S)},
                           TCase{Form->Files->ExitMNU, QKeySequence(Qt::CTRL | Qt::Key_Q)},
                           TCase{Form->Files->ViewReadmeMNU, QKeySequence(Qt::Key_F1)}})
        EXPECT_TRUE(c.Action->shortcuts().contains(c.Key)) << c.Action->objectName().toStdString();
    // F5 is Run / Stop of live measuring, and nothing else.
    for (QAction* a : Form->findChildren<QAction*>())
        EXPECT_EQ(a->shortcuts().contains(QKeySequence(Qt::Key_F5)), a == Form->Measuring->Live->RunMNU)
            << a->objectName().toStdString();
    // Ctrl+S saves the measurement of the mode: only one of the two is enabled at a time.
    Form->Files->OpenSnpFile(WriteS1p(Home.File("tank.s1p"), TankZ));
    Form->UpdateActions();
    EXPECT_TRUE(Form->Files->SaveS1PFileMNU->isEnabled());
    EXPECT_FALSE(Form->Files->SaveS2PFileMNU->isEnabled());
}

// 12. The progress text.
TEST(ProgressText, SweepPointAndTimeLeft)
{
    struct TCase {
        int Sweep, Sweeps, Point, Points;
        std::optional<double> Left;
        const char* Text;
    };
    for (const TCase& c : {TCase{1, 1, 0, 600, std::nullopt, "Point 0 of 600"},
                           TCase{2, 4, 312, 600, 12.4, "Sweep 2 of 4, point 312 of 600, about 12 s left"},
                           TCase{1, 1, 10, 100, 75.0, "Point 10 of 100, about 1:15 min left"}})
        EXPECT_EQ(ProgressText(c.Sweep, c.Sweeps, c.Point, c.Points, c.Left), QString::fromLatin1(c.Text));
    EXPECT_FALSE(SecondsLeft(0.1, 0.5));  // too early to say
    EXPECT_FALSE(SecondsLeft(2.0, 0.01));
    EXPECT_DOUBLE_EQ(*SecondsLeft(2.0, 0.25), 6.0);
    EXPECT_FALSE(SecondsLeft(2.0, 1.0));
}

// 13. Chart and circuit as SVG (a drawing) as well as PNG.
TEST_F(WindowHabitsTest, ChartAndCircuitPicturesAsSvg)
{
    Form->Files->OpenSnpFile(WriteS1p(Home.File("tank.s1p"), TankZ));
    for (QAction* a : {Form->Files->SaveChartImageMNU, Form->Files->SaveRlcImageMNU}) {
        const QString svg = Home.File(a->objectName() + QStringLiteral(".svg"));
        Ui.FileAnswers.push_back(svg);
        a->trigger();
        ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(Ui.FileRequests.back().Filter.contains(QStringLiteral("*.svg")));
        QFile f(svg);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << svg.toStdString();
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(bytes.contains("<svg")) << a->objectName().toStdString();
        EXPECT_TRUE(bytes.contains("<path") || bytes.contains("<polyline")) << a->objectName().toStdString();
    }
    const QString png = Home.File("chart.png");
    Ui.FileAnswers.push_back(png);
    Form->Files->SaveChartImageMNU->trigger();
    EXPECT_FALSE(QImage(png).isNull());
}

}  // namespace
}  // namespace orvalis
