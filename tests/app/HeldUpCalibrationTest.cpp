// A calibration in the window while the desktop holds the client up: the window's thread stops
// for 30-300 ms before a point's frequency command, right after it, or in the middle of a block,
// as a busy desktop does. Frames of the point before pile up meanwhile; none may enter a
// standard's reading, or every corrected point of the device measured afterwards is off.
#include <gtest/gtest.h>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <complex>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/measuring/CalibDlg.h"
#include "calibration/Calibr.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"
#include "vna/VnaCli.h"

namespace orvalis {
namespace {

class HeldUpCalibrationTest : public test::TWindowTest {
protected:
    void SetUp() override { StartDemo(); }

    struct THold {
        std::int32_t Point;
        THoldMoment Moment;
        int Ms;
        bool Done = false;
    };

    // One standard measured with the client held up at AHolds (each once).
    void MeasureHeldUp(QToolButton* AButton, const TSimDevice& ADevice, std::vector<THold> AHolds)
    {
        Form->Cli->SetHoldProc([&](THoldMoment AMoment, std::int32_t APoint) {
            for (THold& h : AHolds)
                if (!h.Done && h.Point == APoint && h.Moment == AMoment) {
                    h.Done = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(h.Ms));
                }
        });
        MeasureStandard(AButton, ADevice);
        Form->Cli->SetHoldProc(nullptr);
        for (const THold& h : AHolds)
            EXPECT_TRUE(h.Done) << "hold at point " << h.Point;
    }
};

TEST_F(HeldUpCalibrationTest, HeldUpCalibrationSweepsGiveTheDevicesOwnImpedance)
{
    Connect();
    const std::uint64_t staleBefore = Form->Cli->StaleFrames;
    InCalibrationDialog([&](TCalibrationDialog& D) {
        SetPlan(D, 1000, 40000, 32);
        using M = THoldMoment;
        MeasureHeldUp(D.OpenBtn, TSimDevice::Open(),
                      {{0, M::BeforeCommand, 80}, {5, M::AfterCommand, 100}, {11, M::InBlock, 30},
                       {20, M::BeforeCommand, 300}});
        MeasureHeldUp(D.CalibrateSBtn, TSimDevice::Short(),
                      {{3, M::BeforeCommand, 60}, {9, M::InBlock, 150}, {17, M::AfterCommand, 250},
                       {28, M::BeforeCommand, 120}});
        MeasureHeldUp(D.CalibrateLBtn, TSimDevice::Load(),
                      {{0, M::BeforeCommand, 30}, {7, M::AfterCommand, 300}, {14, M::InBlock, 200},
                       {25, M::BeforeCommand, 100}, {31, M::AfterCommand, 60}});
        EXPECT_TRUE(D.IndicatorChecked(1) && D.IndicatorChecked(2) && D.IndicatorChecked(3));
    });
    ASSERT_TRUE(Form->Clb->HasReflectionData());
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    // Frames of the point before were there to be taken, and were dropped.
    EXPECT_GT(Form->Cli->StaleFrames, staleBefore);

    // The tank of the workflow tests: between a few ohms and 200 ohms over the band.
    const TSimDevice device = TSimDevice::ParallelRlc(200.0, 1.0e-6, 100.0e-12);
    Form->SetSimulatorDevice(device);
    Sweep();
    ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(Form->Res->HasReflectionData());
    const TScanArray& z = Form->Res->CorrectedData;
    ASSERT_EQ(z.size(), 32u);
    // Every corrected point is the device's own, within the 1 % of an undisturbed calibration.
    // A stale sample in a standard moves its point by far more (tens of percent).
    double worst = 0.0;
    for (const TScanPoint& p : z) {
        const std::complex<double> want = device.Impedance(p.Freq);
        const double dev = std::abs(std::complex<double>(p.Value.Re, p.Value.Im) - want) / std::abs(want);
        EXPECT_LT(dev, 0.01) << p.Freq;
        worst = std::max(worst, dev);
    }
    RecordProperty("worst_relative_deviation", std::to_string(worst));
    std::cout << "worst relative deviation of the corrected impedance: " << worst << "\n";
}

}  // namespace
}  // namespace orvalis
