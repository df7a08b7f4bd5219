// Demo mode as a newcomer meets it: the first start connects and says what to do, the
// calibration dialog's buttons measure the simulated standards by themselves, and the path
// calibrate - choose a device - Sweep ends with the device's own element values.
#include <gtest/gtest.h>
#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <set>

#include "AppTestSupport.h"
#include "app/measuring/CalibDlg.h"
#include "app/measuring/DemoGuide.h"
#include "app/shell/Ini.h"
#include "app/measuring/ProgrDlg.h"
#include "calibration/Calibr.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"
#include "views/RlcFrm.h"
#include "vna/VnaCli.h"

namespace orvalis {
namespace {

using test::WaitUntil;

class DemoGuideTest : public test::TWindowTest {
protected:
    std::uint64_t PacketsHandled = 0;
    // The simulated devices connected while the progress dialog of a sweep was up.
    std::set<int> KindsDuringSweep;

    QString SettingsFolder() const { return Home.File(QStringLiteral("settings")); }

    // A person's start: the guide for a first start, settings in a folder of their own.
    void Start()
    {
        StartDemo([this](TMainFormOptions& AOptions) {
            AOptions.GuideFirstStart = true;
            AOptions.SettingsFolder = SettingsFolder();
        });
        PacketsHandled = 0;
        Form->Cli->OnPacket = [this](void*, const TIntComplexArray&) {
            ++PacketsHandled;
            if (Form->Measuring->ProgressDialog->isVisible())
                KindsDuringSweep.insert(Form->Simulator->Device().Kind);
        };
    }

    void Press(QToolButton* AButton)
    {
        KindsDuringSweep.clear();
        ArmSweepGuard();
        AButton->click();
        EXPECT_FALSE(Form->Measuring->ProgressDialog->isVisible());
    }

    // A device chosen in the Simulator menu, then wait until the client has handled packets
    // the board made after the change.
    void Choose(const char* AMenuItem)
    {
        auto* item = Form->SimulatorMenu->findChild<QAction*>(QString::fromLatin1(AMenuItem));
        ASSERT_TRUE(item) << AMenuItem;
        item->trigger();
        const std::uint64_t sent = Form->Simulator->Stats().PacketsSent;
        WaitUntil([&] { return PacketsHandled > sent + 2; }, 10000);
    }
};

TEST_F(DemoGuideTest, NewcomerCalibratesWithTheButtonsAndFindsTheTank)
{
    ASSERT_FALSE(QFileInfo::exists(GetIniFileName(SettingsFolder())));
    Start();
    ASSERT_TRUE(Form->DemoHint);
    EXPECT_TRUE(Form->DemoHint->isVisible());
    const QString hint = Form->DemoHint->Label->text();
    for (const char* word : {"Calibrate", "Simulator", "Sweep"})
        EXPECT_TRUE(hint.contains(QString::fromLatin1(word))) << word;
    // Connected without a press of Connect.
    ASSERT_TRUE(WaitUntil([&] { return Form->Cli->State() == vsRunning; }, 15000)) << "no connection";
    ASSERT_TRUE(WaitUntil([&] { return PacketsHandled > 20; }, 10000));

    // The three buttons only, with the dialog's own plan; the menu keeps Open chosen.
    InCalibrationDialog([&](TCalibrationDialog& D) {
        const std::pair<QToolButton*, TSimDeviceKind> steps[] = {
            {D.OpenBtn, sdOpen}, {D.CalibrateSBtn, sdShort}, {D.CalibrateLBtn, sdLoad}};
        for (const auto& [button, kind] : steps) {
            Press(button);
            EXPECT_EQ(KindsDuringSweep, std::set<int>{kind}) << button->text().toStdString();
            EXPECT_EQ(Form->Simulator->Device().Kind, sdOpen) << "the chosen device is back";
        }
        EXPECT_TRUE(D.IndicatorChecked(1) && D.IndicatorChecked(2) && D.IndicatorChecked(3));
    });
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(Form->Clb->HasReflectionData());
    EXPECT_TRUE(Form->SimulatorMenu->findChild<QAction*>(QStringLiteral("SimOpenMNU"))->isChecked());

    Choose("SimParallelRlcMNU");
    ArmSweepGuard();
    Form->Measuring->SpeedButton2->click();
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(Form->Res->HasReflectionData());
    EXPECT_FALSE(Form->DemoHint->isVisible()) << "the note goes once a measurement is shown";

    // The menu's tank: 2 kOhm, 1 uH, 220 pF in parallel.
    const TTankList& tanks = Form->Res->Rlc->Tanks;
    ASSERT_EQ(tanks.size(), 1u);
    EXPECT_NEAR(tanks[0].C, 220e-12, 220e-12 * 0.03);
    EXPECT_NEAR(tanks[0].L, 1.0e-6, 1.0e-6 * 0.03);
    ASSERT_GT(tanks[0].G, 0.0f);
    EXPECT_NEAR(1.0 / tanks[0].G, 2000.0, 2000.0 * 0.03);
    EXPECT_TRUE(Form->Charts->RlcFrame1->HasCircuit());

    // The next start has a settings file: no note.
    Form.reset();
    ASSERT_TRUE(QFileInfo::exists(GetIniFileName(SettingsFolder())));
    Start();
    EXPECT_EQ(Form->DemoHint, nullptr);
}

TEST_F(DemoGuideTest, TransmissionShortMeasuresTheThruAndACancelBringsTheDeviceBack)
{
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Form->Cli->State() == vsRunning; }, 15000)) << "no connection";
    Choose("SimLowPassMNU");
    Form->Measuring->TransModeRadioButton->click();
    InCalibrationDialog([&](TCalibrationDialog& D) {
        // Given up as soon as the sweep has seen a few packets.
        auto* poll = new QTimer(&D);
        QObject::connect(poll, &QTimer::timeout, &D, [&] {
            if (Form->Measuring->ProgressDialog->isVisible() && !KindsDuringSweep.empty())
                Form->Measuring->ProgressDialog->Button1->click();
        });
        poll->start(20);
        Press(D.CalibrateSBtn);
        delete poll;
        EXPECT_EQ(KindsDuringSweep, std::set<int>{sdThru});
        EXPECT_EQ(Form->Simulator->Device().Kind, sdLowPass);
        EXPECT_FALSE(Form->Clb->HasTransmissionData());
    });
    EXPECT_TRUE(Form->SimulatorMenu->findChild<QAction*>(QStringLiteral("SimLowPassMNU"))->isChecked());
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
}

TEST(DemoGuide, StandardDevices)
{
    const struct {
        TCalStandard Standard;
        bool Reflection;
        TSimDeviceKind Kind;
    } cases[] = {
        {TCalStandard::Open, true, sdOpen},  {TCalStandard::Short, true, sdShort}, {TCalStandard::Load, true, sdLoad},
        {TCalStandard::Open, false, sdOpen}, {TCalStandard::Short, false, sdThru}, {TCalStandard::Load, false, sdLoad},
        {TCalStandard::Thru, false, sdThru},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CalibrationStandardDevice(c.Standard, c.Reflection).Kind, c.Kind)
            << int(c.Standard) << (c.Reflection ? " reflection" : " transmission");
}

}  // namespace
}  // namespace orvalis
