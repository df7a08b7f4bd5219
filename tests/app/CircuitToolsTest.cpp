// The RLC Fit panel's circuit tools: the circuit as text (Copy, tooltip), the ± values and
// their setting, the fit between markers 1 and 2, and File > Save Circuit as SPICE.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QToolButton>
#include <cmath>
#include <complex>
#include <random>

#include "AppTestSupport.h"
#include "app/tools/CircuitTools.h"
#include "app/shell/Ini.h"
#include "app/tools/MarkerTools.h"
#include "results/VnaResults.h"
#include "touchstone/TouchStone.h"
#include "views/RlcFrm.h"

namespace orvalis {
namespace {

// Two parallel tanks in series, resonant near 10 and 40 MHz, 1 to 60 MHz, a little noise.
QString WriteTwoTanks(const QString& AFileName)
{
    // A fixed seed makes the noise, and so the fit and the texts the tests compare, the same on
    // every run; each part of each point gets Gaussian noise of standard deviation 1e-4.
    std::mt19937 gen(5);
    std::normal_distribution<double> nd(0.0, 1e-4);
    TScanArray s;
    // 300 points 0.2 MHz apart: 1 MHz up to 1e6 + 299 * 0.2e6 = 60.8 MHz.
    for (int i = 0; i < 300; ++i) {
        const double f = 1e6 + i * 0.2e6;
        const std::complex<double> jw(0.0, 2 * M_PI * f);
        // Impedance of a parallel tank, 1 / (G + jwC + 1/(jwL)); it peaks at 1/(2π√(LC)), so 1 uH
        // with 253 pF gives about 10 MHz and 0.25 uH with 63.3 pF about 40 MHz.
        auto tank = [&](double C, double G, double L) { return 1.0 / (G + jw * C + 1.0 / (jw * L)); };
        const std::complex<double> z = tank(253e-12, 1e-3, 1e-6) + tank(63.3e-12, 2e-3, 0.25e-6);
        // Reflection coefficient of the two tanks in series against 50 ohm, plus noise.
        const std::complex<double> g = (z - 50.0) / (z + 50.0) + std::complex<double>(nd(gen), nd(gen));
        s.push_back(TScanPoint{int(f), TComplex{float(g.real()), float(g.imag())}, 0.0f});
    }
    // Only the reflection array is filled, so the window opens the file as a reflection
    // measurement and fits a circuit to it.
    WriteTouchstoneFile(AFileName.toStdString(), s, TScanArray());
    return AFileName;
}

class CircuitToolsTest : public test::TWindowTest {
protected:
    // No demo and no settings folder: the tests bring their data from files, and MakeWindow points
    // discovery at a loopback port where nobody listens.
    std::unique_ptr<TMainForm> Make()
    {
        TMainFormOptions o;
        o.ProgramFolder = Home.Path();
        return MakeWindow(std::move(o));
    }
};

TEST_F(CircuitToolsTest, NothingToCopyBeforeACircuit)
{
    auto form = Make();
    TCircuitTools& tools = *form->Tools->Circuit;
    // With nothing fitted, the button, the menu item and the text all show there is no circuit to
    // copy.
    EXPECT_FALSE(tools.CopyCircuitButton->isEnabled());
    EXPECT_FALSE(tools.CopyCircuitMNU->isEnabled());
    EXPECT_TRUE(tools.CircuitText().isEmpty());
    // Called directly, CopyCircuit throws rather than showing the error box itself.
    EXPECT_THROW(tools.CopyCircuit(), std::runtime_error);  // through the menu: an error box
}

TEST_F(CircuitToolsTest, NoiseWeightingBoxFitsAgainWithTheNoiseWeights)
{
    auto form = Make();
    form->Files->OpenSnpFile(WriteTwoTanks(Home.File("dut.s1p")));
    ASSERT_TRUE(form->Res->HasReflectionData());
    TCircuitTools& tools = *form->Tools->Circuit;
    EXPECT_FALSE(tools.NoiseWeightCheckBox->isChecked());  // today's weighting by default
    // A copy, taken before the click, since the refit replaces the fitter's weights.
    const TSingleArray before = form->Res->Rlc->Ft.Weights;
    tools.NoiseWeightCheckBox->click();
    EXPECT_TRUE(tools.NoiseWeighting());
    EXPECT_EQ(form->Res->Rlc->Weighting, TFitWeighting::Noise);
    // Fitted again: the weights now differ from point to point inside the band.
    const TSingleArray& after = form->Res->Rlc->Ft.Weights;
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
    EXPECT_FALSE(form->Res->Rlc->Tanks.empty());
    tools.SetNoiseWeighting(false);  // as CALC:FIT:WEIG FREQ does
    EXPECT_FALSE(tools.NoiseWeightCheckBox->isChecked());
    // Frequency weighting gives back the very weights of the first fit.
    EXPECT_EQ(form->Res->Rlc->Ft.Weights, before);
}

TEST_F(CircuitToolsTest, TextHoldsEveryElementOrderBandAndRms)
{
    auto form = Make();
    form->Files->OpenSnpFile(WriteTwoTanks(Home.File("dut.s1p")));
    ASSERT_TRUE(form->Res->HasReflectionData());
    TCircuitTools& tools = *form->Tools->Circuit;
    ASSERT_TRUE(tools.CopyCircuitButton->isEnabled());
    tools.CopyCircuitButton->click();
    const QString text = QApplication::clipboard()->text();
    // The first line names the order and the band: the whole sweep while no band between markers
    // is set.
    EXPECT_TRUE(text.startsWith("RLC fit, order 2, fitted over the whole sweep: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("RMS error: ")) << text.toStdString();
    EXPECT_TRUE(text.contains(" ± ")) << text.toStdString();
    // One line per drawn element, named as the drawing names it.
    int drawnValues = 0;
    // Labels starting with "±" are uncertainty rows; every other label's first word is an element
    // name, which the text must show as "  name = ".
    for (const TRlcLabel& l : form->Charts->RlcFrame1->Layout().Labels) {
        if (l.Text.startsWith("±"))
            continue;
        ++drawnValues;
        const QString name = l.Text.section(' ', 0, 0);
        EXPECT_TRUE(text.contains("  " + name + " = ")) << name.toStdString() << "\n" << text.toStdString();
    }
    EXPECT_GE(drawnValues, 3);
    // The frame's tooltip is the copied text without its surrounding whitespace.
    EXPECT_EQ(form->Charts->RlcFrame1->toolTip(), text.trimmed());
    EXPECT_TRUE(form->Charts->RlcFrame1->Note()->text().startsWith("RMS error ")) << form->Charts->RlcFrame1->Note()->text().toStdString();

    // The ± rows go with the setting, which the settings file keeps.
    const std::size_t withRows = form->Charts->RlcFrame1->Layout().Labels.size();
    tools.ShowUncertaintyCheckBox->click();
    EXPECT_FALSE(form->Charts->RlcFrame1->ShowUncertainty());
    EXPECT_EQ(form->Charts->RlcFrame1->Layout().Labels.size(), std::size_t(drawnValues));
    EXPECT_LT(std::size_t(drawnValues), withRows);
    EXPECT_FALSE(form->CurrentSettings().ShowUncertainty);
    // A write and a read of the settings file keep the setting turned off.
    WriteSettings(form->IniFileName(), form->CurrentSettings());
    EXPECT_FALSE(ReadSettings(form->IniFileName()).ShowUncertainty);
    // Default settings show the ± rows again.
    form->ApplySettings(TSettings());
    EXPECT_TRUE(tools.ShowUncertaintyCheckBox->isChecked());
    EXPECT_EQ(form->Charts->RlcFrame1->Layout().Labels.size(), withRows);
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
}

TEST_F(CircuitToolsTest, FitBetweenMarkersOneAndTwo)
{
    auto form = Make();
    form->Files->OpenSnpFile(WriteTwoTanks(Home.File("dut.s1p")));
    TCircuitTools& tools = *form->Tools->Circuit;
    // Without two markers the tick is refused with a reason.
    tools.FitBandCheckBox->click();
    EXPECT_FALSE(tools.FitBandCheckBox->isChecked());
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_TRUE(Ui.Errors[0].contains("markers 1 and 2")) << Ui.Errors[0].toStdString();
    EXPECT_FALSE(form->Res->FitBand.IsSet());

    // The markers need not be in order: marker 1 at 15 MHz and marker 2 at 5 MHz still give a band
    // from 5 to 15 MHz.
    form->Tools->Markers->SetFreq(1, 15e6);
    form->Tools->Markers->SetFreq(2, 5e6);
    tools.FitBandCheckBox->click();
    ASSERT_TRUE(tools.FitBandCheckBox->isChecked());
    EXPECT_EQ(form->Res->FitBand.From, 5000000);
    EXPECT_EQ(form->Res->FitBand.To, 15000000);
    ASSERT_FALSE(form->Res->Rlc->FittedZ.empty());
    // The fit uses only the band, but the fitted curve covers every point of the sweep.
    EXPECT_EQ(form->Res->Rlc->FittedZ.size(), form->Res->CorrectedData.size());  // drawn over the whole sweep
    EXPECT_TRUE(form->Charts->RlcFrame1->Note()->text().startsWith("Fitted over 5 MHz to 15 MHz; RMS error "));
    EXPECT_TRUE(tools.CircuitText().startsWith("RLC fit, order 2, fitted over 5 MHz to 15 MHz: "));

    // The band follows the markers, and the order slider fits in it too.
    form->Tools->Markers->SetFreq(2, 8e6);
    EXPECT_EQ(form->Res->FitBand.From, 8000000);
    // A new order refits in the same band, and the text shows order 3.
    form->Charts->TrackBar1->setValue(3);
    EXPECT_EQ(form->Res->FitBand.From, 8000000);
    EXPECT_TRUE(tools.CircuitText().startsWith("RLC fit, order 3, fitted over 8 MHz to 15 MHz: "));

    tools.FitBandCheckBox->click();  // off: the whole sweep again
    EXPECT_FALSE(form->Res->FitBand.IsSet());
    EXPECT_TRUE(form->Charts->RlcFrame1->Note()->text().startsWith("RMS error "));
    // Once unticked, moving a marker leaves the band unset.
    form->Tools->Markers->SetFreq(2, 9e6);
    EXPECT_FALSE(form->Res->FitBand.IsSet());
    // The only error is the refusal at the start.
    EXPECT_EQ(Ui.Errors.size(), 1);
}

TEST_F(CircuitToolsTest, SaveCircuitAsSpiceFromTheFileMenu)
{
    auto form = Make();
    TCircuitTools& tools = *form->Tools->Circuit;
    // In the File menu, right after Save RLC Image.
    const QList<QAction*> items = form->findChild<QMenu*>("FileMenu")->actions();
    const qsizetype at = items.indexOf(form->Files->SaveRlcImageMNU);
    ASSERT_GE(at, 0);
    // Checked before indexing, so both following items exist.
    ASSERT_LT(at + 2, items.size());
    EXPECT_EQ(items[at + 1], tools.SaveCircuitSpiceMNU);
    EXPECT_EQ(items[at + 2], tools.CopyCircuitMNU);
    // Disabled until a circuit has been fitted.
    EXPECT_FALSE(tools.SaveCircuitSpiceMNU->isEnabled());

    form->Files->OpenSnpFile(WriteTwoTanks(Home.File("dut.s1p")));
    ASSERT_TRUE(tools.SaveCircuitSpiceMNU->isEnabled());
    const QString cir = Home.File("fit.cir");
    // The recorder gives this path as the answer of the next file dialog.
    Ui.FileAnswers.push_back(cir);
    tools.SaveCircuitSpiceMNU->trigger();
    ASSERT_EQ(Ui.FileRequests.size(), 1);
    EXPECT_EQ(Ui.FileRequests[0].DefaultSuffix, "cir");
    QFile f(cir);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString net = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(net.contains("* band: the whole sweep; order 2; RMS error ")) << net.toStdString();
    // The netlist is a subcircuit with the two terminals T1 and T2.
    EXPECT_TRUE(net.contains(".subckt ORVALIS_FIT T1 T2\n"));
    EXPECT_TRUE(net.contains(".ends ORVALIS_FIT\n"));
    // A cancelled dialog writes nothing and says nothing.
    tools.SaveCircuitSpiceMNU->trigger();
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
}

}  // namespace
}  // namespace orvalis
