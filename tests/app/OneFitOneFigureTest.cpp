// One fit has one set of figures wherever the window shows it: the Order line, the note under
// the circuit and Copy give the same RMS error, for the band the circuit was fitted to; and an
// open is drawn, plotted and described as an open.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QRegularExpression>
#include <QSlider>
#include <QToolButton>
#include <cmath>
#include <complex>
#include <random>

#include "AppTestSupport.h"
#include "app/tools/CircuitTools.h"
#include "app/tools/MarkerTools.h"
#include "core/Impedance.h"
#include "results/VnaResults.h"
#include "touchstone/TouchStone.h"
#include "views/ChartFrm.h"
#include "views/RlcFrm.h"

namespace orvalis {
namespace {

constexpr double Pi = 3.141592653589793;

// A sweep of AGamma at ACount frequencies from AStart to AStop, linear or logarithmic, with
// noise of ANoise in the reflection coefficient (where a bridge's noise lies).
QString WriteS1p(const QString& AFileName, const std::function<std::complex<double>(double)>& AGamma, double AStart,
                 double AStop, int ACount, bool ALog, double ANoise)
{
    std::mt19937 gen(11);
    std::normal_distribution<double> nd(0.0, ANoise);
    TScanArray s;
    for (int i = 0; i < ACount; ++i) {
        const double t = double(i) / (ACount - 1);
        const double f = ALog ? AStart * std::pow(AStop / AStart, t) : AStart + t * (AStop - AStart);
        const std::complex<double> g = AGamma(std::round(f)) + std::complex<double>(nd(gen), nd(gen));
        s.push_back(TScanPoint{int(std::lround(f)), TComplex{float(g.real()), float(g.imag())}, 0.0f});
    }
    WriteTouchstoneFile(AFileName.toStdString(), s, TScanArray());
    return AFileName;
}

// Two parallel tanks in series, resonant near 10 and 40 MHz.
std::complex<double> TwoTanks(double AFreq)
{
    const std::complex<double> jw(0.0, 2 * Pi * AFreq);
    auto tank = [&](double C, double G, double L) { return 1.0 / (G + jw * C + 1.0 / (jw * L)); };
    const std::complex<double> z = tank(253e-12, 1e-3, 1e-6) + tank(63.3e-12, 2e-3, 0.25e-6);
    return (z - 50.0) / (z + 50.0);
}

// The figure after "RMS error" in AText ("" when there is none).
QString Figure(const QString& AText)
{
    static const QRegularExpression re(QStringLiteral("RMS error:? ([-0-9.]+ ?\\S*Ω)"));
    const QRegularExpressionMatch m = re.match(AText);
    return m.hasMatch() ? m.captured(1) : QString();
}

class OneFitOneFigureTest : public test::TWindowTest {
protected:
    void SetUp() override
    {
        TMainFormOptions o;
        o.ProgramFolder = Home.Path();
        o.SettingsFolder = Home.Path();
        Form = MakeWindow(std::move(o));
    }
    QString CopyText()
    {
        Form->Tools->Circuit->CopyCircuitButton->click();
        return QApplication::clipboard()->text();
    }
    // The Order line, the drawing's note and Copy give one figure, and it is there.
    void ExpectOneFigure(const char* AWhen)
    {
        const QString order = Form->Charts->FitRmsLabel->text();
        const QString note = Form->Charts->RlcFrame1->Note()->text();
        const QString copy = CopyText();
        EXPECT_FALSE(Figure(order).isEmpty()) << AWhen << ": " << order.toStdString();
        EXPECT_EQ(Figure(order), Figure(note)) << AWhen << ": " << note.toStdString();
        EXPECT_EQ(Figure(order), Figure(copy)) << AWhen << ": " << copy.toStdString();
    }
};

TEST_F(OneFitOneFigureTest, TheOrderLineTheNoteAndCopyAgreeForEveryPlanAndBand)
{
    struct TCase {
        const char* Name;
        bool Log;
    };
    for (const TCase& c : {TCase{"linear plan", false}, TCase{"log plan", true}}) {
        Form->Tools->Circuit->FitBandCheckBox->setChecked(false);
        Form->Tools->Circuit->FitBandToggled(false);
        Form->Files->OpenSnpFile(WriteS1p(Home.File("dut.s1p"), TwoTanks, 1e6, 61e6, 300, c.Log, 1e-3));
        Form->Charts->TrackBar1->setValue(4);
        ExpectOneFigure(c.Name);
        // Fitted between the markers: the figure of that band, following the markers.
        Form->Tools->Markers->SetFreq(1, 5e6);
        Form->Tools->Markers->SetFreq(2, 15e6);
        const QString whole = Figure(Form->Charts->FitRmsLabel->text());
        Form->Tools->Circuit->FitBandCheckBox->click();
        ASSERT_TRUE(Form->Res->FitBand.IsSet()) << c.Name;
        ExpectOneFigure(c.Name);
        EXPECT_NE(Figure(Form->Charts->FitRmsLabel->text()), whole) << c.Name;
        const QString band = Figure(Form->Charts->FitRmsLabel->text());
        Form->Tools->Markers->SetFreq(2, 30e6);
        EXPECT_GT(Form->Res->FitBand.To, 25000000) << c.Name;
        ExpectOneFigure(c.Name);
        EXPECT_NE(Figure(Form->Charts->FitRmsLabel->text()), band) << c.Name;
    }
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
}

// An ideal open as a bridge reads it: Γ = 1 with noise, |Γ| above 1 at about half the points.
TEST_F(OneFitOneFigureTest, AnOpenIsDrawnPlottedAndDescribedAsAnOpen)
{
    const auto open = [](double) { return std::complex<double>(1.0, 0.0); };
    Form->Files->OpenSnpFile(WriteS1p(Home.File("open.s1p"), open, 1e6, 61e6, 600, false, 2e-5));
    ASSERT_TRUE(Form->Res->HasReflectionData());
    ASSERT_FALSE(Form->Res->Rlc->Tanks.empty());
    ASSERT_TRUE(Form->Res->Rlc->Tanks.front().IsOpenCircuit());

    // Drawn as an open...
    ASSERT_EQ(Form->Charts->RlcFrame1->Layout().Labels.size(), 1u);
    EXPECT_EQ(Form->Charts->RlcFrame1->Layout().Labels.front().Text, QStringLiteral("R1  ∞ Ω"));
    // ... plotted as one: no finite |Z| or angle for the chart, Γ = 1 on the Smith chart ...
    for (int p = vpFitMag; p <= vpFitIm; ++p)
        EXPECT_TRUE(Form->Res->Params[p].empty()) << p;
    for (int i = 0; i < Form->Charts->Chart->GetPlots().Count(); ++i)
        EXPECT_FALSE(Form->Charts->Chart->GetPlots()[i].Pm >= vpFitMag && Form->Charts->Chart->GetPlots()[i].Pm <= vpFitIm);
    for (const TScanPoint& p : Form->Res->GetFitData()) {
        const TComplex g = GammaFromImpedance(p.Value);
        EXPECT_EQ(g.Re, 1.0f);
        EXPECT_EQ(g.Im, 0.0f);
    }
    // ... and described as one, the same everywhere, with no hint of a two-port.
    EXPECT_EQ(Form->Charts->FitRmsLabel->text(), QStringLiteral("Open circuit, RMS error: none"));
    EXPECT_TRUE(Figure(Form->Charts->RlcFrame1->Note()->text()).isEmpty()) << Form->Charts->RlcFrame1->Note()->text().toStdString();
    const QString copy = CopyText();
    EXPECT_TRUE(copy.contains(QStringLiteral("Open circuit: R1 = ∞ Ω"))) << copy.toStdString();
    EXPECT_TRUE(copy.contains(QStringLiteral("RMS error: none"))) << copy.toStdString();
    EXPECT_FALSE(Form->Tools->ReflectionHint->isVisible()) << Form->Tools->ReflectionHint->text().toStdString();
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
}

}  // namespace
}  // namespace orvalis
