// The ± of a measured circuit, checked the way a user would: devices of known values on the
// simulated board, calibrated with averaging, measured again and again (measure --repeat
// --json). Over the repeats value ± 2u must hold the truth about nineteen times in twenty, and
// the values must spread as much as the uncertainties say.
#include <gtest/gtest.h>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CliInProcess.h"
#include "sim/BoardSim.h"
#include "support/SupportTempDir.h"

namespace orvalis::cli {
namespace {

using clitest::RunInProcess;

struct TElement {
    QString Kind;  // "capacitor", "inductor", "resistor" as the JSON names them
    double Value = 0.0;
};

struct TDevice {
    const char* Name;
    TSimDevice Sim;
    std::vector<TElement> Truth;  // one element of each kind at most, so the kind names it
};

const std::vector<TDevice>& Devices()
{
    static const std::vector<TDevice> devices = {
        {"tank", TSimDevice::ParallelRlc(1500.0, 0.68e-6, 120e-12),
         {{"capacitor", 120e-12}, {"resistor", 1500.0}, {"inductor", 0.68e-6}}},
        {"series RLC", TSimDevice::SeriesRlc(20.0, 1e-6, 200e-12),
         {{"capacitor", 200e-12}, {"resistor", 20.0}, {"inductor", 1e-6}}},
        {"RC", TSimDevice::ParallelRlc(100.0, 0.0, 470e-12), {{"capacitor", 470e-12}, {"resistor", 100.0}}},
    };
    return devices;
}

// One element's values and reported uncertainties over the repeats.
struct TElementRuns {
    QString Kind;
    double Truth = 0.0;
    std::vector<double> Values, Uncertainties;
};

struct TKindTally {
    int Inside = 0, Total = 0;
    double SpreadSq = 0.0;  // sum over elements of (spread / median u)^2 times their count
    int SpreadCount = 0;
};

double Median(std::vector<double> AX)
{
    std::sort(AX.begin(), AX.end());
    return AX.empty() ? 0.0 : AX[AX.size() / 2];
}

class CliUncertainty : public testing::Test {
protected:
    void SetUp() override
    {
        FSim.SetSeed(23);
        FSim.SetSpeed(10.0);
        FBoard = QString("127.0.0.1:%1").arg(FSim.Listen(QHostAddress::LocalHost, 0));
    }

    clitest::TCliRun Run(QStringList AArgs) { return RunInProcess(AArgs << "--board" << FBoard); }

    void Calibrate(const QString& ACal, const QStringList& APlan, int AAverage)
    {
        for (const auto& [name, device] : {std::pair{"open", TSimDevice::Open()}, std::pair{"short", TSimDevice::Short()},
                                           std::pair{"load", TSimDevice::Load()}}) {
            FSim.SetDevice(device);
            const auto r = Run(QStringList{"calibrate", "--cal", ACal, "--standard", name, "--average",
                                           QString::number(AAverage)} +
                               APlan);
            ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
        }
    }

    test::TempHome FHome;
    TBoardSimulator FSim;
    QString FBoard;
};

TEST_F(CliUncertainty, ValuePlusMinusTwoUncertaintiesHoldsTheTruthOverRepeatedSweeps)
{
    // One calibration, averaged so that its own noise stays well below a sweep's, then each
    // device measured again and again at a few noise levels of the receiver; at the highest
    // with averaging, whose variance must fall with the count as the values' spread does.
    constexpr int Repeats = 20;
    const QStringList plan{"--start", "1M", "--stop", "30M", "--points", "21"};
    const QString cal = FHome.File("cal.ini");
    FSim.SetNoise(1e-3);
    Calibrate(cal, plan, 16);
    const struct {
        double Noise;
        int Average;
    } levels[] = {{1e-3, 1}, {4e-3, 1}, {8e-3, 2}};
    std::map<QString, TKindTally> tally;
    int mismatched = 0, fits = 0;
    for (const auto& [noise, average] : levels) {
        FSim.SetNoise(noise);
        for (const TDevice& d : Devices()) {
            FSim.SetDevice(d.Sim);
            const auto r = Run({"measure", "--cal", cal, "--mode", "reflection", "--out", FHome.File("dut.s1p"),
                                "--fit-order", "2", "--average", QString::number(average), "--repeat",
                                QString::number(Repeats), "--latest", "--json"});
            ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
            std::vector<TElementRuns> runs;
            for (const TElement& e : d.Truth)
                runs.push_back({e.Kind, e.Value, {}, {}});
            const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), Repeats);
            for (const QString& line : lines) {
                const QJsonObject circuit = QJsonDocument::fromJson(line.toUtf8()).object()["circuit"].toObject();
                EXPECT_EQ(circuit["uncertainty_from"].toString(), "point_variances") << line.toStdString();
                ++fits;
                std::map<QString, std::vector<QJsonObject>> byKind;
                for (const QJsonValue& t : circuit["tanks"].toArray())
                    for (const QJsonValue& e : t.toObject()["elements"].toArray())
                        byKind[e.toObject()["kind"].toString()].push_back(e.toObject());
                bool same = byKind.size() == d.Truth.size();
                for (const TElement& e : d.Truth)
                    same = same && byKind[e.Kind].size() == 1;
                if (!same) {
                    ++mismatched;
                    std::printf("%s, noise %g x%d, another shape: %s\n", d.Name, noise, average,
                                line.toStdString().c_str());
                    continue;
                }
                for (TElementRuns& run : runs) {
                    const QJsonObject e = byKind[run.Kind].front();
                    run.Values.push_back(e["value"].toDouble());
                    run.Uncertainties.push_back(e["uncertainty"].isDouble() ? e["uncertainty"].toDouble()
                                                                            : INFINITY);
                }
            }
            for (const TElementRuns& el : runs) {
                const std::size_t n = el.Values.size();
                if (n < 3)
                    continue;
                double mean = 0.0, ss = 0.0;
                for (double v : el.Values)
                    mean += v / double(n);
                TKindTally& t = tally[el.Kind];
                int inside = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    ss += (el.Values[i] - mean) * (el.Values[i] - mean);
                    inside += std::fabs(el.Values[i] - el.Truth) <= 2.0 * el.Uncertainties[i];
                }
                t.Inside += inside;
                t.Total += int(n);
                const double ratio = std::sqrt(ss / double(n - 1)) / Median(el.Uncertainties);
                std::printf("%-10s noise %g x%d %s: mean %.6g truth %.6g, bias/u %.2f, spread/u %.2f, inside %d of %zu\n",
                            d.Name, noise, average, el.Kind.toStdString().c_str(), mean, el.Truth,
                            (mean - el.Truth) / Median(el.Uncertainties), ratio, inside, n);
                t.SpreadSq += ratio * ratio * double(n);
                t.SpreadCount += int(n);
            }
        }
    }
    EXPECT_EQ(tally.size(), 3u);
    for (const auto& [kind, t] : tally) {
        const double coverage = double(t.Inside) / t.Total;
        const double spread = std::sqrt(t.SpreadSq / t.SpreadCount);
        std::printf("%s: value ± 2u holds the truth in %d of %d (%.1f %%); spread %.2f u\n", kind.toStdString().c_str(),
                    t.Inside, t.Total, 100.0 * coverage, spread);
        EXPECT_GE(coverage, 0.90) << kind.toStdString();
        EXPECT_LE(coverage, 0.99) << kind.toStdString();
        EXPECT_GE(spread, 0.7) << kind.toStdString();
        EXPECT_LE(spread, 1.4) << kind.toStdString();
    }
    EXPECT_LE(mismatched, fits / 10);
}

}  // namespace
}  // namespace orvalis::cli
