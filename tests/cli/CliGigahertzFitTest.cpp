// fit and analyze on files of bench instruments at GHz: the circuit comes back, over every point,
// and the figures read in GHz.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>
#include <complex>
#include <map>
#include <random>
#include <string>

#include "cli/Cli.h"
#include "cli/CliInProcess.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"

using namespace orvalis;
using namespace orvalis::cli;

namespace {

enum class TDevice { Series, Tank };

// 5 Ω, AL and AC in series, or AC beside AL + 5 Ω, as an instrument measures them with noise of
// 5e-4 in Γ (fixed seed).
QString WriteDevice(const test::TempHome& AHome, const QString& AName, TDevice ADevice, std::int64_t AFrom,
                    std::int64_t ATo, int APoints, double AL = 1e-9, double AC = 0.5e-12)
{
    std::mt19937 gen(5);
    std::normal_distribution<double> nd(0.0, 5e-4);
    TScanArray s(static_cast<std::size_t>(APoints));
    for (int i = 0; i < APoints; ++i) {
        const std::int64_t f = AFrom + std::llround(double(ATo - AFrom) * i / (APoints - 1));
        const std::complex<double> jw(0.0, 2.0 * M_PI * double(f));
        const std::complex<double> z =
            ADevice == TDevice::Series ? 5.0 + jw * AL + 1.0 / (jw * AC) : 1.0 / (jw * AC + 1.0 / (5.0 + jw * AL));
        const std::complex<double> g = (z - 50.0) / (z + 50.0) + std::complex<double>(nd(gen), nd(gen));
        s[std::size_t(i)] = {f, CMake(float(g.real()), float(g.imag())), 0.0f};
    }
    const QString name = AHome.File(AName);
    WriteTouchstoneFile(name.toStdString(), s, {});
    return name;
}

}  // namespace

// Resonant near 7.1 GHz (1 nH, 0.5 pF) across 1 MHz to 10 GHz in 10 000 points, fitted by the
// noise (the points near an open carry thousands of ohms of it); resonant at 92 GHz (20 pH,
// 0.15 pF) across 75-110 GHz. Each element within 1 % and five of its uncertainties of the
// truth, a parallel loss, if drawn, far beyond the device's impedance.
TEST(CliGigahertzFit, BenchFilesGiveTheirCircuit)
{
    test::TempHome home;
    struct TCase {
        QString Name;
        TDevice Device;
        std::int64_t From, To;
        int Points;
        double L, C;
        QStringList Options;
    };
    const TCase cases[] = {
        {"series.s1p", TDevice::Series, 1000000, 10000000000, 10000, 1e-9, 0.5e-12, {"--weight", "noise"}},
        {"tank.s1p", TDevice::Tank, 1000000, 10000000000, 10000, 1e-9, 0.5e-12, {"--weight", "noise"}},
        {"wseries.s1p", TDevice::Series, 75000000000, 110000000000, 1601, 20e-12, 0.15e-12, {}},
        {"wtank.s1p", TDevice::Tank, 75000000000, 110000000000, 1601, 20e-12, 0.15e-12, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString file = WriteDevice(home, c.Name, c.Device, c.From, c.To, c.Points, c.L, c.C);
        const orvalis::clitest::TCliRun r =
            orvalis::clitest::RunInProcess(QStringList{"fit", file, "--order", "auto", "--json"} + c.Options);
        ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
        const QJsonObject json = QJsonDocument::fromJson(r.Out.toUtf8()).object();
        // Every point but the few opens the noise makes where the series circuit is nearly open.
        EXPECT_GE(json["rms_points"].toInt(), c.Points - c.Points / 100);
        std::map<QString, int> found;
        for (const QJsonValue t : json["tanks"].toArray())
            for (const QJsonValue v : t.toObject()["elements"].toArray()) {
                const QJsonObject e = v.toObject();
                const QString kind = e["kind"].toString();
                const double value = e["value"].toDouble(), u = e["uncertainty"].toDouble();
                if (kind == "resistor" && !e["series_branch"].toBool()) {
                    EXPECT_GT(value, 10e3) << r.Out.toStdString();
                    continue;
                }
                const double want = kind == "inductor" ? c.L : kind == "capacitor" ? c.C : 5.0;
                ++found[kind];
                EXPECT_NEAR(value, want, 0.01 * want) << kind.toStdString();
                EXPECT_NEAR(value, want, 5.0 * u) << kind.toStdString();
            }
        EXPECT_EQ(found, (std::map<QString, int>{{"capacitor", 1}, {"inductor", 1}, {"resistor", 1}}))
            << r.Out.toStdString();
    }
}

TEST(CliGigahertzFit, AnalyzeReadsInGigahertz)
{
    test::TempHome home;
    const QString file = WriteDevice(home, "series.s1p", TDevice::Series, 1000000, 10000000000, 10000);
    const orvalis::clitest::TCliRun r = orvalis::clitest::RunInProcess({"analyze", file});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("one-port, 10000 points, 0.001 GHz to 10 GHz\n")) << r.Out.toStdString();
    // Resonance at 1/(2π√(LC)) = 7.1176254 GHz, to the hertz; Q of the series circuit √(L/C)/R.
    const QRegularExpressionMatch m =
        QRegularExpression("series at (7\\.[0-9]{1,9}) GHz: \\|Z\\| = ([0-9.]+) Ω, Q = ([0-9.]+) ").match(r.Out);
    ASSERT_TRUE(m.hasMatch()) << r.Out.toStdString();
    EXPECT_NEAR(m.captured(1).toDouble(), 7.1176254, 2e-4);
    EXPECT_NEAR(m.captured(2).toDouble(), 5.0, 0.1);
    EXPECT_NEAR(m.captured(3).toDouble(), 8.944, 0.2);
    EXPECT_FALSE(r.Out.contains(QRegularExpression("[0-9]{7} Hz"))) << r.Out.toStdString();
    // JSON stays in hertz.
    const orvalis::clitest::TCliRun j = orvalis::clitest::RunInProcess({"analyze", file, "--json"});
    ASSERT_EQ(j.Code, ExitOk);
    EXPECT_EQ(qint64(QJsonDocument::fromJson(j.Out.toUtf8()).object()["stop_hz"].toDouble()), 10000000000);
}
