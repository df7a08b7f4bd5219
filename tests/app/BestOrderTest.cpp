// The "Best" button beside the Order slider: it asks for the best order of the reflection
// measurement shown and moves the slider there; the slider then fits as when moved by hand.
#include <gtest/gtest.h>
#include <QSlider>
#include <QToolButton>
#include <cmath>
#include <complex>

#include "AppTestSupport.h"
#include "fitting/RlcFit.h"
#include "results/VnaResults.h"
#include "touchstone/TouchStone.h"

namespace orvalis {
namespace {

// A parallel tank (200 ohm, 1 uH, 100 pF) as S11, or the same curve as S21.
QString WriteTank(const QString& AFileName, bool ATransmission)
{
    TScanArray s;
    for (int i = 0; i < 60; ++i) {
        const double f = 1e6 + i * 0.5e6;
        const double w = 2 * M_PI * f;
        const std::complex<double> z = 1.0 / (1.0 / 200.0 + std::complex<double>(0.0, w * 100e-12 - 1.0 / (w * 1e-6)));
        const std::complex<double> g = (z - 50.0) / (z + 50.0);
        s.push_back(TScanPoint{int(f), TComplex{float(g.real()), float(g.imag())}, 0.0f});
    }
    if (ATransmission)
        WriteTouchstoneFile(AFileName.toStdString(), TScanArray(), s);
    else
        WriteTouchstoneFile(AFileName.toStdString(), s, TScanArray());
    return AFileName;
}

class BestOrderTest : public test::TWindowTest {
protected:
    int Answer = 0;
    int Searches = 0;
    std::size_t SearchedPoints = 0;

    std::unique_ptr<TMainForm> Make(bool AWithSearch = true)
    {
        TMainFormOptions o;
        o.ProgramFolder = Home.Path();
        if (AWithSearch)
            o.BestFitOrder = [this](const TScanArray& AData) {
                ++Searches;
                SearchedPoints = AData.size();
                return Answer;
            };
        return MakeWindow(std::move(o));
    }
};

TEST_F(BestOrderTest, MovesTheSliderWhichFitsAtThatOrder)
{
    auto form = Make();
    ASSERT_TRUE(form->Charts->BestOrderButton->isVisible());
    form->Files->OpenSnpFile(WriteTank(Home.File("tank.s1p"), false));
    ASSERT_TRUE(form->Res->HasReflectionData());
    ASSERT_EQ(form->Charts->TrackBar1->value(), 2);
    ASSERT_FALSE(form->Res->Rlc->FittedZ.empty());

    // The order found, then one beyond the slider's range, which stops at its end.
    for (const auto& [answer, slider] : {std::pair{4, 4}, std::pair{45, 30}, std::pair{2, 2}}) {
        Answer = answer;
        form->Res->Params[vpFitMag].clear();  // so a refit shows
        form->Charts->BestOrderButton->click();
        EXPECT_EQ(SearchedPoints, 60u);
        EXPECT_EQ(form->Charts->TrackBar1->value(), slider) << answer;
        EXPECT_EQ(form->Res->Rlc->Complexity, slider) << answer;
        EXPECT_EQ(form->Res->Params[vpFitMag].size(), 60u) << "the slider fitted again at " << slider;
    }
    EXPECT_EQ(Ui.Beeps, 0);
    EXPECT_TRUE(Ui.Errors.isEmpty());
}

TEST_F(BestOrderTest, NothingToFitOrNoOrderFoundBeepsAndLeavesTheSlider)
{
    auto form = Make();
    Answer = 5;
    // No measurement yet.
    form->Charts->BestOrderButton->click();
    EXPECT_EQ(Searches, 0);
    EXPECT_EQ(Ui.Beeps, 1);
    // A transmission measurement has no circuit.
    form->Files->OpenSnpFile(WriteTank(Home.File("tank.s2p"), true));
    ASSERT_TRUE(form->Res->HasTransmissionData());
    form->Charts->BestOrderButton->click();
    EXPECT_EQ(Searches, 0);
    EXPECT_EQ(Ui.Beeps, 2);
    // A reflection measurement that no order fits.
    form->Files->OpenSnpFile(WriteTank(Home.File("tank.s1p"), false));
    Answer = 0;
    form->Charts->BestOrderButton->click();
    EXPECT_EQ(Searches, 1);
    EXPECT_EQ(Ui.Beeps, 3);
    EXPECT_EQ(form->Charts->TrackBar1->value(), 2);
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();

    // Without a search of its own the window asks the fitter: a tank has two poles.
    form = Make(false);
    ASSERT_TRUE(form->Charts->BestOrderButton->isVisible());
    form->Files->OpenSnpFile(WriteTank(Home.File("tank2.s1p"), false));
    form->Charts->TrackBar1->setValue(5);
    const int beeps = Ui.Beeps;
    form->Charts->BestOrderButton->click();
    EXPECT_EQ(form->Charts->TrackBar1->value(), 2);
    EXPECT_EQ(Ui.Beeps, beeps);
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace orvalis
