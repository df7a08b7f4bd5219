// The time gate of the time-domain window, used as a user uses it: a cable file with two
// reflections opened, the gate set in its fields and dragged on the time chart, the Gated curve
// on the main charts, fitted and saved.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <cmath>
#include <complex>

#include "AppTestSupport.h"
#include "analysis/Gate.h"
#include "app/tools/GateControls.h"
#include "app/tools/Reference.h"
#include "app/tools/TdrWindow.h"
#include "core/Impedance.h"
#include "results/VnaResults.h"
#include "touchstone/TouchStone.h"
#include "views/ChartFrm.h"
#include "views/SmithFrm.h"

namespace orvalis {
namespace {

using TCmplx = std::complex<double>;

// A reflection of 0.2 at 20 m and the far end, 100 ohm, at 100 m (velocity factor 0.66).
TCmplx FarPart(double AFreq)
{
    return std::polar(1.0 / 3.0, -2.0 * M_PI * AFreq * 2.0 * 100.0 / (0.66 * SpeedOfLight));
}
TCmplx Cable(double AFreq)
{
    return std::polar(0.2, -2.0 * M_PI * AFreq * 2.0 * 20.0 / (0.66 * SpeedOfLight)) + FarPart(AFreq);
}

class TimeGateTest : public test::TWindowTest {
protected:
    void SetUp() override
    {
        Form = MakeWindow();
        TScanArray s11;
        for (int i = 0; i < 600; ++i) {
            const std::int64_t f = 100000 + 100000 * std::int64_t(i);
            const TCmplx g = Cable(double(f));
            s11.push_back({f, CMake(float(g.real()), float(g.imag())), 0.0f});
        }
        const QString s1p = Home.File("cable.s1p");
        WriteTouchstoneFile(s1p.toStdString(), s11, {});
        Form->Files->OpenSnpFile(s1p);
        ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
        Form->Tools->TimeDomainMNU->trigger();
        W = Form->Tools->TdrWindow;
        ASSERT_TRUE(W->isVisible());
        ASSERT_TRUE(W->Result());
        G = W->Gate;
    }

    // Largest |gated - far end| inside the band, 9 / span from its ends.
    double FarError() const
    {
        const double margin = 9.0 / G->Gate().Span();
        double worst = 0.0;
        for (const TScanPoint& p : G->GatedReflection()) {
            if (p.Freq < 100000 + margin || p.Freq > 60000000 - margin)
                continue;
            worst = std::max(worst, std::abs(TCmplx(p.Value.Re, p.Value.Im) - FarPart(double(p.Freq))));
        }
        return worst;
    }

    void Mouse(QEvent::Type AType, QPoint APos)
    {
        QMouseEvent e(AType, QPointF(APos), W->Chart->mapToGlobal(QPointF(APos)), Qt::LeftButton,
                      AType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(W->Chart, &e);
    }

    TTdrWindow* W = nullptr;
    TGateControls* G = nullptr;
};

TEST_F(TimeGateTest, GateMakesTheGatedCurveAndDraggingAnEdgeMovesIt)
{
    // Off: no Gated curve anywhere.
    EXPECT_FALSE(G->OnBox->isChecked());
    EXPECT_EQ(Form->Charts->Chart->GatedCurves(), nullptr);
    EXPECT_FALSE(G->FitButton->isEnabled());

    // Ticked, the first gate goes round the largest reflection (the far end) and keeps it.
    G->OnBox->setChecked(true);
    ASSERT_FALSE(G->GatedReflection().empty()) << G->NoteLabel->text().toStdString();
    EXPECT_NEAR(TdrDistance(G->Gate().Centre(), 0.66), 100.0, 2.0);

    // In the fields, in metres: 60 to 140 m keeps the far end alone.
    G->StartBox->setValue(60.0);
    G->StopBox->setValue(140.0);
    EXPECT_NEAR(TdrDistance(G->Gate().Start, 0.66), 60.0, 1e-9);
    EXPECT_NEAR(TdrDistance(G->Gate().Stop, 0.66), 140.0, 1e-9);
    ASSERT_EQ(G->GatedReflection().size(), Form->Res->CorrectedData.size());
    EXPECT_LT(FarError(), 1e-3);
    EXPECT_TRUE(G->NoteLabel->text().startsWith("Gate: keeps 60.000 m to 140.000 m"))
        << G->NoteLabel->text().toStdString();
    // The Gated curve on both main charts, the measured one unchanged beside it.
    ASSERT_EQ(Form->Charts->Chart->GatedCurves(), &G->GatedCurves().Params);
    EXPECT_EQ(G->GatedCurves().Params[vpImpedMag].size(), Form->Res->Params[vpImpedMag].size());
    const QColor dotted = QColor(PlotColors[0].darker(140).rgb());  // as a pixel holds it
    const int withGated = test::CountColor(Form->Charts->Chart->RenderImage(), dotted);
    EXPECT_GT(withGated, 30);
    const TScanArray kept = G->GatedReflection();

    // Stop: the near reflection alone is removed, the same far end remains.
    G->ModeBox->setCurrentIndex(1);
    G->SetGate(TGate::FromDistances(-20.0, 60.0, 0.66, TGateMode::Stop));
    EXPECT_LT(FarError(), 1e-3);
    G->SetGate(TGate::FromDistances(60.0, 140.0, 0.66, TGateMode::Pass));
    EXPECT_EQ(G->ModeBox->currentIndex(), 0);

    // The edges on the time chart: a press on the stop edge and a drag to the right moves it
    // (and the field), a press elsewhere pans as before.
    (void)W->Chart->RenderImage();  // lays the chart out as painted
    const TChartRect& r = W->Chart->PlotRect();
    const int y = (r.Top + r.Bottom) / 2;
    const QPoint stopEdge(int(std::lround(G->EdgePixel(1))), y);
    ASSERT_TRUE(r.Contains(stopEdge.x(), y)) << stopEdge.x();
    ASSERT_EQ(G->EdgeAt(stopEdge), 1);
    ASSERT_FALSE(G->EdgeAt(QPoint(stopEdge.x() - 20, y)).has_value());
    const double stopBefore = G->Gate().Stop;
    Mouse(QEvent::MouseButtonPress, stopEdge);
    Mouse(QEvent::MouseMove, stopEdge + QPoint(25, 0));
    Mouse(QEvent::MouseButtonRelease, stopEdge + QPoint(25, 0));
    EXPECT_FALSE(W->Chart->IsPanning());
    const double moved = G->Gate().Stop - stopBefore;
    EXPECT_GT(moved, 0.0);
    EXPECT_NEAR(G->EdgePixel(1), stopEdge.x() + 25, 1.0);
    EXPECT_NEAR(G->StopBox->value(), TdrDistance(G->Gate().Stop, 0.66), 1e-3);
    EXPECT_NEAR(G->Gate().Start, TdrTime(60.0, 0.66), 1e-15);
    EXPECT_NE(G->GatedReflection()[300].Value.Re, kept[300].Value.Re);  // computed again
    EXPECT_LT(FarError(), 1e-3);

    // Against time the fields are in ns; the gate stays where it is.
    W->AxisBox->setCurrentIndex(1);
    EXPECT_NEAR(G->StartBox->value(), TdrTime(60.0, 0.66) * 1e9, 1e-3);
    EXPECT_TRUE(G->StartBox->suffix().contains("ns"));

    // Closing the window takes the Gated curve off the main charts; opening brings it back.
    W->hide();
    EXPECT_EQ(Form->Charts->Chart->GatedCurves(), nullptr);
    W->show();
    EXPECT_NE(Form->Charts->Chart->GatedCurves(), nullptr);

    // Unticked: gone.
    G->OnBox->setChecked(false);
    EXPECT_EQ(Form->Charts->Chart->GatedCurves(), nullptr);
    EXPECT_TRUE(G->GatedReflection().empty());
}

TEST_F(TimeGateTest, FitGatedAndSaveGated)
{
    G->SetGate(TGate::FromDistances(60.0, 140.0, 0.66));
    G->OnBox->setChecked(true);
    ASSERT_FALSE(G->GatedReflection().empty());
    const TScanArray gated = G->GatedReflection();

    // Saved as a one-port file; a cancelled dialog writes nothing.
    const QString s1p = Home.File("gated.s1p");
    Ui.FileAnswers.push_back(s1p);
    G->SaveButton->click();
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    TScanArray back, none;
    ReadTouchstoneFile(s1p.toStdString(), back, none);
    ASSERT_EQ(back.size(), gated.size());
    const TComplex z = ImpedanceFromGamma(gated[123].Value);
    EXPECT_NEAR(back[123].Value.Re, z.Re, 1e-4 * std::abs(z.Re) + 1e-4);
    Ui.FileAnswers.push_back(QString());
    G->SaveButton->click();
    EXPECT_TRUE(Ui.Errors.isEmpty());

    // Fit Gated: the gated reflection becomes the fitted measurement, the measurement the
    // reference, and the gate goes off (the measurement is gated already).
    const std::size_t points = Form->Res->CorrectedData.size();
    G->FitButton->click();
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(Form->Tools->Reference->Empty());
    ASSERT_EQ(Form->Res->CorrectedData.size(), points);
    const TScanArray s11 = Form->Res->GetS11();
    EXPECT_NEAR(s11[300].Value.Re, gated[300].Value.Re, 1e-4);
    EXPECT_NEAR(s11[300].Value.Im, gated[300].Value.Im, 1e-4);
    EXPECT_FALSE(Form->Res->GetFitData().empty());
    EXPECT_FALSE(G->OnBox->isChecked());
    EXPECT_EQ(Form->Charts->Chart->GatedCurves(), nullptr);

    // A gate the sweep cannot take says why under the fields and draws nothing.
    G->OnBox->setChecked(true);
    G->SetGate(TGate::FromTimes(5e-6, 20e-6));
    EXPECT_TRUE(G->GatedReflection().empty());
    EXPECT_TRUE(G->NoteLabel->text().contains("outside the sweep's time range")) << G->NoteLabel->text().toStdString();
    EXPECT_FALSE(G->SaveButton->isEnabled());
    EXPECT_EQ(Form->Charts->Chart->GatedCurves(), nullptr);
}

}  // namespace
}  // namespace orvalis
