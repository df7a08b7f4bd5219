// --average on the simulated board: the noise of the result falls with the square root of the
// number of sweeps.
#include <gtest/gtest.h>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "cli/Cli.h"
#include "sim/BoardSim.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {
namespace {

class CliAverage : public testing::Test {
protected:
    void SetUp() override
    {
        FSim.SetSeed(11);
        FSim.SetSpeed(3.0);
        FBoard = QString("127.0.0.1:%1").arg(FSim.Listen(QHostAddress::LocalHost, 0));
    }

    int Run(QStringList AArgs, QString* AOut = nullptr)
    {
        QString out, err;
        QTextStream o(&out), e(&err);
        const int code = RunCli(AArgs << "--board" << FBoard, o, e, {400, false});
        o.flush();
        e.flush();
        if (AOut)
            *AOut = out;
        EXPECT_EQ(code, ExitOk) << err.toStdString();
        return code;
    }

    test::TempHome FHome;
    TBoardSimulator FSim;
    QString FBoard;
};

// 100 points within 100 Hz: the device reads the same at every point, so the scatter between
// points is the noise.
const QStringList Plan{"--start", "1M", "--stop", "1000099", "--points", "100"};

double Rms(const std::vector<double>& AValues)
{
    double mean = 0.0, sq = 0.0;
    for (double v : AValues)
        mean += v;
    mean /= double(AValues.size());
    for (double v : AValues)
        sq += (v - mean) * (v - mean);
    return std::sqrt(sq / double(AValues.size() - 1));
}

TEST_F(CliAverage, SpreadOfTheImpedanceFallsWithTheRootOfTheCount)
{
    const QString cal = FHome.File("cal.ini");
    for (const auto& [name, device] : {std::pair{"open", TSimDevice::Open()}, std::pair{"short", TSimDevice::Short()},
                                       std::pair{"load", TSimDevice::Load()}}) {
        FSim.SetDevice(device);
        ASSERT_EQ(Run(QStringList{"calibrate", "--cal", cal, "--standard", name} + Plan), ExitOk);
    }
    FSim.SetDevice(TSimDevice::SeriesRlc(100.0, 0.0, 0.0));
    FSim.SetNoise(1e-3);  // well above the calibration's own noise
    // Two measurements with the same calibration: their difference point by point holds the
    // measurement noise alone, not the calibration's error, which both share.
    std::vector<double> spread;
    for (int n : {1, 4, 16}) {
        TScanArray z[2], unused;
        for (int k = 0; k < 2; ++k) {
            const QString file = FHome.File(QString("dut%1-%2.s1p").arg(n).arg(k));
            ASSERT_EQ(
                Run({"measure", "--cal", cal, "--mode", "reflection", "--out", file, "--average", QString::number(n)}),
                ExitOk);
            ReadTouchstoneFile(file.toStdString(), z[k], unused);
            ASSERT_EQ(z[k].size(), 100u);
        }
        std::vector<double> diff;
        for (std::size_t i = 0; i < z[0].size(); ++i)
            diff.push_back(CAbs(z[0][i].Value) - CAbs(z[1][i].Value));
        spread.push_back(Rms(diff));
        EXPECT_GT(spread.back(), 0.0);
    }
    // About 2 and 4; the bounds allow for the scatter of a spread estimated from 100 points.
    EXPECT_NEAR(spread[0] / spread[1], 2.0, 0.7) << spread[0] << " " << spread[1];
    EXPECT_NEAR(spread[0] / spread[2], 4.0, 1.5) << spread[0] << " " << spread[2];
    EXPECT_LT(spread[2], spread[1]);
}

TEST_F(CliAverage, SweepReportsTheVarianceOfTheMean)
{
    FSim.SetDevice(TSimDevice::SeriesRlc(100.0, 0.0, 0.0));
    double variance[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k) {
        QString csv;
        ASSERT_EQ(Run(QStringList{"sweep", "--average", k == 0 ? "1" : "8"} + Plan, &csv), ExitOk);
        const QStringList rows = csv.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(rows.size(), 101);
        for (qsizetype i = 1; i < rows.size(); ++i)
            variance[k] += rows[i].section(',', 3, 3).toDouble();
    }
    EXPECT_NEAR(variance[0] / variance[1], 8.0, 2.0);

    // One progress bar for all sweeps: it only climbs, and reaches 100 % once.
    {
        QString out, err;
        QTextStream o(&out), e(&err);
        ASSERT_EQ(RunCli(QStringList{"sweep", "--average", "3", "--board", FBoard} + Plan, o, e, {400, true}), ExitOk);
        e.flush();
        std::vector<int> shown;
        for (const QRegularExpressionMatch& m : QRegularExpression("(\\d+)%").globalMatch(err))
            shown.push_back(m.captured(1).toInt());
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << err.toStdString();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), 100), 1) << err.toStdString();
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](int p) { return p > 30 && p < 70; }));
    }

    for (const char* bad : {"0", "17", "two"}) {
        QString out, err;
        QTextStream o(&out), e(&err);
        EXPECT_EQ(RunCli(QStringList{"sweep", "--average", bad, "--board", FBoard} + Plan, o, e), ExitUsage) << bad;
    }
}

}  // namespace
}  // namespace orvalis::cli
