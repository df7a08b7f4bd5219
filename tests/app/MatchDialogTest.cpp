// Tools > Matching... in the window, against the simulated board of demo mode: the networks of
// an antenna-like load, the chosen one overlaid as "Matched" on both charts, the overlay
// following a new sweep and going with the dialog.
#include <gtest/gtest.h>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <cmath>
#include <complex>

#include "AppTestSupport.h"
#include "app/tools/MatchDialog.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"
#include "sim/Devices.h"
#include "views/ChartFrm.h"
#include "views/Palette.h"
#include "views/ReferenceCurves.h"
#include "views/SmithFrm.h"

namespace orvalis {
namespace {

using test::CountColor;

class MatchDialogTest : public test::TWindowTest {
protected:
    void SetUp() override { StartDemo(); }

    // The matched SWR nearest AFreq.
    static double SwrNear(const TPlotArray& ACurve, double AFreq)
    {
        double best = 0.0, dist = 1e300;
        for (const TPlotPoint& p : ACurve) {
            if (std::fabs(p.Arg - AFreq) < dist) {
                dist = std::fabs(p.Arg - AFreq);
                best = p.Value;
            }
        }
        return best;
    }
};

TEST_F(MatchDialogTest, TheChosenNetworkIsOverlaidAndFollowsANewSweep)
{
    Connect();
    CalibrateReflection(12000, 16500, 31);
    Form->SetSimulatorDevice(TSimDevice::Antenna());
    Sweep();
    ASSERT_TRUE(Form->Res->HasReflectionData());
    Form->Charts->SelectSmithMode(false);
    Form->Charts->SelectParams({vpSwr});

    Form->Tools->MatchingMNU->trigger();
    TMatchDialog* dialog = Form->Tools->MatchDialog;
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
    // 42 Ω at the resonance near 14.2 MHz: the L-sections that bring it to 50 Ω.
    ASSERT_FALSE(dialog->Choices().empty()) << dialog->InfoLabel->text().toStdString();
    EXPECT_EQ(dialog->List->count(), int(dialog->Choices().size()));
    EXPECT_EQ(dialog->List->currentRow(), 0);
    EXPECT_TRUE(dialog->List->item(0)->text().contains("SWR 1.5: "));
    EXPECT_TRUE(dialog->List->item(0)->text().contains("SWR 2: "));
    EXPECT_FALSE(dialog->List->item(0)->icon().isNull());

    // The overlay: both charts, over the whole measured sweep, matched at the design frequency.
    const TChartFrame::TParamCurves* curves = Form->Charts->Chart->MatchedCurves();
    ASSERT_NE(curves, nullptr);
    ASSERT_EQ((*curves)[vpSwr].size(), Form->Res->CorrectedData.size());
    ASSERT_NE(Form->Charts->Smith->MatchedData(), nullptr);
    const double f0 = dialog->FreqSpin->value() * 1e6;
    EXPECT_GT(f0, 13e6);
    EXPECT_LT(f0, 15.5e6);
    EXPECT_LT(SwrNear((*curves)[vpSwr], f0), 1.3);
    const QImage chart = Form->Charts->Chart->RenderImage();
    EXPECT_GT(CountColor(chart, MatchedColor(PlotColors[0])), 30);
    Form->Charts->SelectSmithMode(true);
    const QImage smith = Form->Charts->Smith->RenderImage();
    EXPECT_GT(CountColor(smith, MatchedColor(SmithDataColor)), 30);
    Form->Charts->SelectSmithMode(false);

    // A new load and a new sweep: the list and the overlay are the new sweep's.
    const TScanArray before = dialog->Matched();
    Form->SetSimulatorDevice(TSimDevice::SeriesRlc(15.0, 3e-6, 45e-12));  // 13.7 MHz, 15 Ω
    Sweep();
    ASSERT_FALSE(dialog->Choices().empty()) << dialog->InfoLabel->text().toStdString();
    const TScanArray& after = dialog->Matched();
    ASSERT_EQ(after.size(), Form->Res->CorrectedData.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].Freq, Form->Res->CorrectedData[i].Freq);
    double moved = 0.0;
    for (std::size_t i = 0; i < after.size() && i < before.size(); ++i)
        moved = std::max(moved, double(std::abs(std::complex<float>(after[i].Value.Re - before[i].Value.Re,
                                                                     after[i].Value.Im - before[i].Value.Im))));
    EXPECT_GT(moved, 1.0);
    // The curves drawn are those of the new matched load.
    ASSERT_EQ(Form->Charts->Chart->MatchedCurves(), curves);
    EXPECT_LT(SwrNear((*curves)[vpSwr], dialog->FreqSpin->value() * 1e6), 1.3);

    // Pi over a band: the band is taken with it, and the networks are pi networks.
    dialog->TopologyBox->setCurrentIndex(1);
    EXPECT_TRUE(dialog->BandBox->isChecked());
    ASSERT_FALSE(dialog->Choices().empty()) << dialog->InfoLabel->text().toStdString();
    EXPECT_EQ(dialog->Choices().front().Topology, TMatchTopology::Pi);
    EXPECT_TRUE(dialog->InfoLabel->text().contains("Best L-section over the band"));

    // Closed, the overlay goes.
    dialog->close();
    EXPECT_EQ(Form->Charts->Chart->MatchedCurves(), nullptr);
    EXPECT_EQ(Form->Charts->Smith->MatchedData(), nullptr);
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
}

TEST_F(MatchDialogTest, WithoutAReflectionMeasurementItSaysWhatItNeeds)
{
    Form->Tools->MatchingMNU->trigger();
    ASSERT_NE(Form->Tools->MatchDialog, nullptr);
    EXPECT_TRUE(Form->Tools->MatchDialog->Choices().empty());
    EXPECT_TRUE(Form->Tools->MatchDialog->InfoLabel->text().contains("reflection measurement"));
    EXPECT_EQ(Form->Charts->Chart->MatchedCurves(), nullptr);
}

}  // namespace
}  // namespace orvalis
