#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTreeWidget>

#include "views/ChartSelFrm.h"

using namespace orvalis;

namespace {

class SelectionFixture : public ::testing::Test {
protected:
    std::array<TPlotArray, VnaParamCount> Curves{};
    TChartSelectionFrame Frame{Curves};
    int Changes = 0;

    void SetUp() override
    {
        Frame.SetOnChange([this] { ++Changes; });
    }

    void GiveData(std::initializer_list<TVnaParam> AParams)
    {
        for (TVnaParam pm : AParams)
            Curves[pm] = {{1e6f, 1.0f}, {2e6f, 2.0f}};
    }
    bool Checked(TVnaParam APm) const { return Frame.RowOf(APm)->checkState(0) == Qt::Checked; }
    // What a user's click does to the box.
    void Click(TVnaParam APm, bool AOn) { Frame.RowOf(APm)->setCheckState(0, AOn ? Qt::Checked : Qt::Unchecked); }
};

TEST_F(SelectionFixture, ListsTheCatalogueAndShowsEveryRowWithoutScrolling)
{
    Frame.resize(285, 100);
    Frame.PrepareToShow();
    QTreeWidget* list = Frame.ListView();
    ASSERT_EQ(list->topLevelItemCount(), VnaParamCount);
    EXPECT_EQ(list->columnCount(), 2);
    EXPECT_EQ(list->columnWidth(0), 85);
    for (int i = 0; i < VnaParamCount; ++i) {
        EXPECT_EQ(list->topLevelItem(i)->text(0).toStdString(), ParamInfo[i].ParamLabel);
        EXPECT_EQ(list->topLevelItem(i)->text(1).toStdString(), ParamInfo[i].ParamName);
        EXPECT_EQ(list->topLevelItem(i)->checkState(0), Qt::Unchecked);
    }
    EXPECT_TRUE(Frame.GetSelection().Empty());
    EXPECT_EQ(Changes, 0);

    Frame.show();
    QApplication::processEvents();
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    const QRect last = list->visualItemRect(list->topLevelItem(VnaParamCount - 1));
    EXPECT_LE(last.bottom(), list->viewport()->height() - 1);
    EXPECT_EQ(list->geometry().adjusted(-3, -3, 3, 3), Frame.rect());  // 3 px inset
}

TEST_F(SelectionFixture, TransmissionGroupAddsItsDefaultsAndKeepsReflectionChecks)
{
    GiveData({vpImpedMag, vpImpedArg, vpTransGain, vpTransDelay, vpTransPhase});
    Frame.PrepareToShow();
    Frame.SetParamGroup(vpgReflectionParams);  // nothing checked: the reflection defaults
    for (TVnaParam pm : {vpImpedMag, vpImpedArg, vpFitMag, vpFitArg})
        EXPECT_TRUE(Checked(pm));
    Click(vpImpedArg, false);
    Click(vpFitMag, false);
    Click(vpFitArg, false);
    EXPECT_EQ(Frame.GetSelection(), TVnaParams({vpImpedMag}));

    Frame.SetParamGroup(vpgTransmissionParams);
    EXPECT_EQ(Frame.GetSelection(), TVnaParams({vpImpedMag, vpTransGain, vpTransDelay}));
    EXPECT_TRUE(Checked(vpTransGain));
    EXPECT_TRUE(Checked(vpTransDelay));
    EXPECT_FALSE(Checked(vpTransPhase));
    EXPECT_TRUE(Checked(vpImpedMag));  // stays checked, drawn grey, not plotted
    EXPECT_FALSE(Frame.IsParamSelected(vpImpedMag));
    EXPECT_FALSE(Frame.RowFont(vpImpedMag).bold());
    EXPECT_EQ(Frame.RowColor(vpImpedMag), Frame.ListView()->palette().color(QPalette::Disabled, QPalette::Text));
    EXPECT_NE(Frame.RowColor(vpImpedMag), Frame.RowColor(vpTransGain));
    EXPECT_TRUE(Frame.IsParamSelected(vpTransGain));
    EXPECT_TRUE(Frame.RowFont(vpTransGain).bold());

    // Back in reflection mode the old choice returns and nothing is added.
    Frame.SetParamGroup(vpgReflectionParams);
    EXPECT_TRUE(Frame.IsParamSelected(vpImpedMag));
    EXPECT_FALSE(Checked(vpImpedArg));
    EXPECT_EQ(Changes, 3);  // only the user's clicks asked for a rebuild
}

// A raw tick stands for the raw group only: a measurement group without a curve of its own
// ticked gets its defaults instead (the corrected curve and its fit, or the gain), so that raw
// curves left by a calibration sweep do not hide the measurement.
TEST_F(SelectionFixture, RawTicksGiveWayToTheMeasurementsOwnCurves)
{
    GiveData({vpRawMag, vpRawErr, vpImpedMag, vpImpedArg, vpFitMag, vpFitArg, vpTransGain, vpTransDelay});
    struct TCase {
        TVnaParams Ticked;
        TVnaParamGroup Group;
        TVnaParams Expected;
    };
    const TCase cases[] = {
        {{vpRawMag}, vpgRawParams, {vpRawMag}},
        {{vpRawMag}, vpgReflectionParams, DefaultGroupParams[vpgReflectionParams]},
        {{vpRawMag}, vpgTransmissionParams, DefaultGroupParams[vpgTransmissionParams]},
        {{vpRawMag, vpImpedRe}, vpgReflectionParams, {vpRawMag, vpImpedRe}},  // the user's own mix stays
        // After a calibration sweep (reflection defaults plus the raw ones), a measurement shows
        // the four reflection curves: the raw ticks go.
        {DefaultGroupParams[vpgReflectionParams] + DefaultGroupParams[vpgRawParams], vpgReflectionParams,
         DefaultGroupParams[vpgReflectionParams]},
        {DefaultGroupParams[vpgReflectionParams], vpgRawParams,
         DefaultGroupParams[vpgReflectionParams] + DefaultGroupParams[vpgRawParams]},
    };
    Frame.PrepareToShow();
    for (const TCase& c : cases) {
        Frame.SetParamGroup(vpgRawParams);  // as the calibration sweep leaves it: any ticks taken
        for (int i = 0; i < VnaParamCount; ++i)
            Click(TVnaParam(i), false);
        for (int i = 0; i < VnaParamCount; ++i)
            if (c.Ticked.Contains(TVnaParam(i)))
                Click(TVnaParam(i), true);
        Frame.SetParamGroup(c.Group);
        EXPECT_EQ(Frame.GetSelection(), c.Expected) << "group " << c.Group;
        for (int i = 0; i < VnaParamCount; ++i)
            EXPECT_EQ(Checked(TVnaParam(i)), c.Expected.Contains(TVnaParam(i))) << "group " << c.Group << " row " << i;
        EXPECT_LE(Frame.TickedPlottable().Count(), MaxPlottedParams);
    }
}

// The raw curves a calibration sweep ticks by itself go again at the calibrated measurement,
// in either mode (a thru's sweep left |V| and σ(V) beside the gain); one the user ticks stays.
TEST_F(SelectionFixture, RawCurvesTickedByACalibrationSweepGoAtTheMeasurement)
{
    GiveData({vpRawMag, vpRawErr, vpTransGain, vpTransDelay, vpImpedMag, vpImpedArg, vpFitMag, vpFitArg});
    Frame.PrepareToShow();
    for (const TVnaParamGroup g : {vpgTransmissionParams, vpgReflectionParams}) {
        const TVnaParams shown = GroupParams[g];
        Frame.SetParamGroup(g);
        Frame.SetParamGroup(vpgRawParams);
        EXPECT_EQ(Frame.GetSelection() * GroupParams[vpgRawParams], DefaultGroupParams[vpgRawParams]) << g;
        Frame.SetParamGroup(g);
        EXPECT_EQ(Frame.GetSelection() * shown, DefaultGroupParams[g]) << g;
        EXPECT_FALSE(Checked(vpRawMag)) << g;

        if (g != vpgTransmissionParams)
            continue;  // four reflection curves leave no room for a fifth
        Frame.SetParamGroup(vpgRawParams);
        Click(vpRawMag, false);
        Click(vpRawMag, true);
        Frame.SetParamGroup(g);
        EXPECT_EQ(Frame.GetSelection() * shown, DefaultGroupParams[g] + TVnaParams{vpRawMag});
        Click(vpRawMag, false);
    }
}

TEST_F(SelectionFixture, AFifthDrawableTickIsRefusedWithANote)
{
    GiveData({vpImpedMag, vpImpedArg, vpImpedRe, vpFitMag, vpFitArg});
    Frame.PrepareToShow();
    Frame.SetParamGroup(vpgReflectionParams);
    ASSERT_EQ(Frame.TickedPlottable(), DefaultGroupParams[vpgReflectionParams]);
    Changes = 0;

    Click(vpImpedRe, true);
    EXPECT_FALSE(Checked(vpImpedRe));
    EXPECT_FALSE(Frame.GetSelection().Contains(vpImpedRe));
    EXPECT_TRUE(Frame.Note().contains(QStringLiteral("untick one"))) << Frame.Note().toStdString();
    EXPECT_EQ(Changes, 0);

    // A row without a curve can be ticked (it draws nothing yet); after an untick the fifth
    // drawable one is taken and the note goes.
    Click(vpSwr, true);
    EXPECT_TRUE(Checked(vpSwr));
    Click(vpFitArg, false);
    Click(vpImpedRe, true);
    EXPECT_TRUE(Checked(vpImpedRe));
    EXPECT_TRUE(Frame.Note().isEmpty());
    EXPECT_EQ(Frame.TickedPlottable(), TVnaParams({vpImpedMag, vpImpedArg, vpImpedRe, vpFitMag}));

    // Once SWR gets its curve, the next group change trims back to what the chart draws.
    GiveData({vpSwr});
    Frame.SetParamGroup(vpgReflectionParams);
    EXPECT_EQ(Frame.TickedPlottable().Count(), MaxPlottedParams);
    EXPECT_FALSE(Checked(vpFitMag));  // the last in catalogue order went
}

TEST_F(SelectionFixture, AGroupMemberWithoutDataIsGreyAndNotPlotted)
{
    GiveData({vpImpedMag, vpImpedArg});  // no fit curves yet
    Frame.PrepareToShow();
    Frame.SetParamGroup(vpgReflectionParams);
    EXPECT_TRUE(Checked(vpFitMag));
    EXPECT_FALSE(Frame.IsParamPlottable(vpFitMag));
    EXPECT_FALSE(Frame.IsParamSelected(vpFitMag));
    EXPECT_FALSE(Frame.RowFont(vpFitMag).bold());
    EXPECT_TRUE(Frame.IsParamSelected(vpImpedMag));

    // Checking a box without a curve changes the choice and asks for a rebuild, which plots nothing new.
    Click(vpSwr, true);
    EXPECT_TRUE(Frame.GetSelection().Contains(vpSwr));
    EXPECT_FALSE(Frame.IsParamSelected(vpSwr));
    EXPECT_EQ(Changes, 1);

    // Once the fit exists the row turns bold and is plotted, with no change of the selection.
    GiveData({vpFitMag});
    EXPECT_TRUE(Frame.IsParamSelected(vpFitMag));
    EXPECT_TRUE(Frame.RowFont(vpFitMag).bold());
}

TEST_F(SelectionFixture, GroupSetBeforeTheListIsFilled)
{
    GiveData({vpTransGain, vpTransDelay});
    Frame.SetParamGroup(vpgTransmissionParams);
    EXPECT_EQ(Frame.GetSelection(), DefaultGroupParams[vpgTransmissionParams]);
    EXPECT_TRUE(Frame.IsParamSelected(vpTransGain));

    Frame.PrepareToShow();  // rows come unchecked; the defaults are still plotted
    EXPECT_FALSE(Checked(vpTransGain));
    EXPECT_TRUE(Frame.IsParamSelected(vpTransGain));

    Frame.SetParamGroup(vpgTransmissionParams);  // rebuilt from the empty boxes: defaults checked
    EXPECT_TRUE(Checked(vpTransGain));
    EXPECT_TRUE(Checked(vpTransDelay));
    EXPECT_EQ(Frame.GetSelection(), DefaultGroupParams[vpgTransmissionParams]);
    EXPECT_EQ(Changes, 0);
}

}  // namespace
