// orvalis-cli tdr on one-port files of a lossless cable computed in closed form.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <complex>

#include "analysis/Tdr.h"
#include "cli/Cli.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {
namespace {

struct TTdrRun {
    int Code = -1;
    QString Out;
    QString Err;
};

// RunCli is called without the option argument that the other tests pass. Both streams are flushed
// so that the strings hold all the output before they are returned.
TTdrRun RunTdrCli(const QStringList& AArgs)
{
    TTdrRun r;
    QTextStream out(&r.Out);
    QTextStream err(&r.Err);
    r.Code = RunCli(AArgs, out, err);
    out.flush();
    err.flush();
    return r;
}

// A 50 ohm cable of ALength m (velocity factor 0.66) ending in AGammaLoad, swept from 100 kHz to
// 60 MHz in 600 points, saved as a one-port file.
QString CableFile(const test::TempHome& AHome, const QString& AName, double ALength, double AGammaLoad)
{
    TScanArray s11;
    for (int i = 0; i < 600; ++i) {
        const std::int32_t f = 100000 + 100000 * i;
        // The round-trip delay is 2·L / (0.66 c). For 25 m that is about 252.6 ns, the time the
        // expected report line shows.
        const double delay = 2.0 * ALength / (0.66 * SpeedOfLight);
        // The cable is lossless: every point has the load's magnitude and differs only in phase,
        // so the time response is a single impulse at that delay.
        const std::complex<double> g = AGammaLoad * std::polar(1.0, -2.0 * M_PI * f * delay);
        s11.push_back({f, CMake(float(g.real()), float(g.imag())), 0.0f});
    }
    const QString name = AHome.File(AName);
    WriteTouchstoneFile(name.toStdString(), s11, {});
    return name;
}

TEST(CliTdr, PrintsTheReflectionsAndWritesTheResponse)
{
    test::TempHome home;
    // 1/3 is the reflection of 100 ohm on 50 ohm, so the step impedance should rise from 50 to 100
    // at 25 m.
    const QString cable = CableFile(home, "cable.s1p", 25.0, 1.0 / 3.0);  // ends in 100 ohm
    const QString csv = home.File("cable.csv");
    const TTdrRun r = RunTdrCli({"tdr", cable, "--out", csv});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("600 points, 100000 Hz to 60000000 Hz")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("Grid: 600 harmonics of 100000 Hz, 1 below")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("Velocity factor 0.66, Kaiser window beta 6")) << r.Out.toStdString();
    // The range is 1 / 100 kHz = 10 µs. In one direction that is 10 µs × 0.66 c / 2 ≈ 989.3 m.
    EXPECT_TRUE(r.Out.contains("range 10 µs (989.3 m)")) << r.Out.toStdString();
    const QStringList lines = r.Out.split('\n');
    const int first = lines.indexOf("Largest reflections:") + 1;
    ASSERT_GT(first, 0) << r.Out.toStdString();
    // "  1: 25.0xx m (252.6 ns), impulse 0.33x, then 100.x Ω"
    EXPECT_TRUE(lines[first].startsWith("  1: 25.0") || lines[first].startsWith("  1: 24.9")) << r.Out.toStdString();
    EXPECT_TRUE(lines[first].contains(", impulse 0.33")) << r.Out.toStdString();
    EXPECT_TRUE(lines[first].contains(", then 100.") || lines[first].contains(", then 99.")) << r.Out.toStdString();

    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(rows.front(), "time_s,distance_m,impulse,step,step_impedance_ohm");
    // The reported sample count must equal the CSV rows minus the header row.
    EXPECT_TRUE(r.Out.contains(QString("Saved %1 samples to %2").arg(rows.size() - 1).arg(csv))) << r.Out.toStdString();
    // The line reads 50 ohm before its end and 100 ohm after it.
    int before = 0, after = 0;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList cells = rows[i].split(',');
        ASSERT_EQ(cells.size(), 5) << rows[i].toStdString();
        const double d = cells[1].toDouble();
        const double z = cells[4].toDouble();
        // The windows 2–22 m and 28–45 m stay clear of the step at 25 m, where the impedance is
        // still changing. The 100 ohm side gets twice the tolerance.
        if (d > 2.0 && d < 22.0) {
            EXPECT_NEAR(z, 50.0, 2.0) << rows[i].toStdString();
            ++before;
        } else if (d > 28.0 && d < 45.0) {
            EXPECT_NEAR(z, 100.0, 4.0) << rows[i].toStdString();
            ++after;
        }
    }
    // At least ten rows in each window make sure the near-equality checks above actually ran.
    EXPECT_GT(before, 10);
    EXPECT_GT(after, 10);
}

TEST(CliTdr, JsonFollowsTheVelocityFactorAndWindow)
{
    test::TempHome home;
    // A 40 m cable ending in a short, Γ = −1.
    const QString cable = CableFile(home, "short.s1p", 40.0, -1.0);
    double resolution6 = 0.0;
    // Order matters: the first run (0.66, beta 6) records resolution6 before the beta 0 run is
    // compared against it.
    for (const auto& [velocity, window] : {std::pair{"0.66", "6"}, std::pair{"0.82", "6"}, std::pair{"0.66", "0"}}) {
        SCOPED_TRACE(std::string(velocity) + " " + window);
        const TTdrRun r =
            RunTdrCli({"tdr", cable, "--json", "--velocity", velocity, "--window", window, "--peaks", "2"});
        ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
        const QJsonObject json = QJsonDocument::fromJson(r.Out.toUtf8()).object();
        const double v = QString(velocity).toDouble();
        EXPECT_EQ(json["velocity_factor"].toDouble(), v);
        EXPECT_EQ(json["kaiser_beta"].toDouble(), QString(window).toDouble());
        EXPECT_EQ(json["harmonics"].toInt(), 600);
        EXPECT_FALSE(json["resampled"].toBool());
        // The range depends only on the 100 kHz spacing, so it is the same for every velocity
        // factor and window.
        EXPECT_DOUBLE_EQ(json["range_s"].toDouble(), 10e-6);
        // With no loss, the short reads −1 at every frequency, and so also at DC.
        EXPECT_NEAR(json["dc_reflection"].toDouble(), -1.0, 1e-3);
        const QJsonArray peaks = json["reflections"].toArray();
        ASSERT_GE(peaks.size(), 1);
        EXPECT_LE(peaks.size(), 2);
        // The cable's delay is fixed: the distance read scales with the velocity factor.
        EXPECT_NEAR(peaks[0]["distance_m"].toDouble(), 40.0 * v / 0.66, json["resolution_m"].toDouble() / 2.0);
        EXPECT_NEAR(peaks[0]["impulse"].toDouble(), -1.0, 0.1);
        // The short leaves almost no impedance after its reflection.
        EXPECT_LT(peaks[0]["impedance_after_ohm"].toDouble(), 1.0);
        if (QString(window) == "6" && v == 0.66) {
            resolution6 = json["resolution_s"].toDouble();
        } else if (QString(window) == "0") {
            EXPECT_LT(json["resolution_s"].toDouble(), resolution6);
        }
    }
    // No --out was given, so no run wrote a file.
    EXPECT_TRUE(QDir(home.Path()).entryList(QDir::Files) == QStringList{"short.s1p"});
}

TEST(CliTdr, RefusesBadInputAndKeepsAnOldResponse)
{
    test::TempHome home;
    const QString cable = CableFile(home, "cable.s1p", 10.0, 1.0);
    const QString csv = home.File("old.csv");
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // ORVALIS_TEST_DATA_DIR names the test data folder; the missing, malformed, empty and two-port
    // files are read from it.
    const QString data = QString(ORVALIS_TEST_DATA_DIR) + "/cli/";
    const struct {
        QStringList Args;
        int Code;
        const char* Message;
    } cases[] = {
        {{"tdr"}, ExitUsage, "tdr"},
        {{"tdr", cable, "--velocity", "0"}, ExitUsage, "--velocity: 0 is outside 0 to 1 (0 excluded)"},
        {{"tdr", cable, "--velocity", "1.2"}, ExitUsage, "--velocity"},
        {{"tdr", cable, "--velocity", "fast"}, ExitUsage, "is not a number"},
        {{"tdr", cable, "--window", "-1"}, ExitUsage, "--window"},
        {{"tdr", cable, "--window", "51"}, ExitUsage, "--window"},
        {{"tdr", cable, "--peaks", "0"}, ExitUsage, "--peaks"},
        {{"tdr", cable, "--out", ""}, ExitUsage, "--out needs a file name"},
        {{"tdr", data + "nonexistent.s1p", "--out", csv}, ExitFailure, "does not exist"},
        {{"tdr", data + "malformed.s1p", "--out", csv}, ExitFailure, "Syntax error in malformed.s1p on line 6"},
        {{"tdr", data + "empty.s1p", "--out", csv}, ExitFailure, "holds no data points"},
        {{"tdr", data + "rc_lowpass.s2p", "--out", csv}, ExitFailure, "is a two-port file"},
        {{"tdr", cable, "--out", home.File("missing/r.csv")}, ExitFailure, "does not exist"},
        {{"tdr", cable, "--out", home.Path()}, ExitFailure, "is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const TTdrRun r = RunTdrCli(c.Args);
        // Usage errors are found before the input is read. Failures come from the input file or
        // the output path.
        EXPECT_EQ(r.Code, c.Code);
        EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
    }
    // Not one refused run touched the older response file.
    EXPECT_EQ(test::ReadBytes(csv.toStdString()), "old");
    // Neither a new file nor a partly written file is left in the folder.
    EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files), (QStringList{"cable.s1p", "old.csv"}));
}

}  // namespace
}  // namespace orvalis::cli
