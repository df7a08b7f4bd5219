// orvalis-cli tdr --gate on a one-port file of two reflections along a cable, each known alone.
#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <complex>

#include "analysis/Tdr.h"
#include "cli/Cli.h"
#include "cli/CliInProcess.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {
namespace {

using TCmplx = std::complex<double>;
using clitest::RunInProcess;

// The board's band, 600 points: a reflection of 0.2 at 20 m and the far end, 100 ohm, at 100 m
// of a cable of velocity factor 0.66.
TCmplx NearPart(double AFreq)
{
    // The round trip over 20 m at 0.66 c is 40 / (0.66 × 299792458) ≈ 202 ns. The reflection keeps
    // magnitude 0.2 at every frequency and turns only in phase, by −2π·f·delay.
    return std::polar(0.2, -2.0 * M_PI * AFreq * 2.0 * 20.0 / (0.66 * SpeedOfLight));
}
TCmplx FarPart(double AFreq)
{
    // The magnitude 1/3 is (100 − 50) / (100 + 50), a 100 ohm end on the 50 ohm reference
    // ReadGamma uses. Its round trip over 100 m is about 1011 ns.
    return std::polar(1.0 / 3.0, -2.0 * M_PI * AFreq * 2.0 * 100.0 / (0.66 * SpeedOfLight));
}

QString TwoReflectionsFile(const test::TempHome& AHome)
{
    TScanArray s11;
    // 600 points spaced 100 kHz apart run from 100 kHz (i = 0) to 60 MHz (i = 599): a uniform
    // grid, which the gate needs.
    for (int i = 0; i < 600; ++i) {
        const std::int64_t f = 100000 + 100000 * std::int64_t(i);
        const TCmplx g = NearPart(double(f)) + FarPart(double(f));
        // The sum of both parts is stored as floats, so comparisons against FarPart must allow
        // float rounding; the 1e-3 limit below leaves room for it.
        s11.push_back({f, CMake(float(g.real()), float(g.imag())), 0.0f});
    }
    const QString name = AHome.File("cable.s1p");
    WriteTouchstoneFile(name.toStdString(), s11, {});
    return name;
}

TScanArray ReadGamma(const QString& AName)
{
    TScanArray s11, s21;
    ReadTouchstoneFile(AName.toStdString(), s11, s21);
    for (TScanPoint& p : s11)  // the reader gives impedances
        p.Value = CDiv(CSub(p.Value, 50.0f), CAdd(p.Value, 50.0f));
    return s11;
}

// Keeping the far end or removing the near reflection leaves the far end's response in the
// written file, within 1e-3 from 9 / span inside the band's ends (span 80 m, 809 ns: 11.1 MHz);
// the report lists it and no longer the near one; the report before the gate is as without it.
TEST(CliTdrGate, KeepsOrRemovesAReflectionAndWritesTheRest)
{
    test::TempHome home;
    const QString cable = TwoReflectionsFile(home);
    // The ungated run serves as a baseline: each gated run's stdout must begin with exactly this
    // text, with the gate's report added after it.
    const clitest::TCliRun plain = RunInProcess({"tdr", cable});
    ASSERT_EQ(plain.Code, ExitOk) << plain.Err.toStdString();
    const struct {
        QStringList Gate;
        const char* Line;
    } cases[] = {
        {{"--gate", "60", "140"}, "Gate (pass): 60.000 m to 140.000 m"},
        {{"--gate", "-20", "60m", "--gate-mode", "stop"}, "Gate (stop): -20.000 m to 60.000 m"},
        {{"--gate=60", "140", "--format", "ri", "--touchstone", "2"}, "Gate (pass): 60.000 m to 140.000 m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Gate.join(' ').toStdString());
        const QString out = home.File("gated.s1p");
        // The file is removed first so that each case reads only what its own run wrote.
        QFile::remove(out);
        const clitest::TCliRun r = RunInProcess(QStringList{"tdr", cable} + c.Gate + QStringList{"--gate-out", out});
        ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.startsWith(plain.Out)) << r.Out.toStdString();
        EXPECT_TRUE(r.Out.contains(c.Line)) << r.Out.toStdString();
        // 11.13 MHz is 9 divided by the 809 ns round trip over the 80 m gate span (80 × 2 / (0.66
        // c)).
        EXPECT_TRUE(r.Out.contains("reliable from 11.13 MHz inside the band's ends")) << r.Out.toStdString();
        const QStringList lines = r.Out.split('\n');
        // indexOf gives −1 when the heading is missing, and −1 + 1 = 0, so the ASSERT_GT below
        // catches a missing heading.
        const int first = lines.indexOf("Gated, largest reflections:") + 1;
        ASSERT_GT(first, 0) << r.Out.toStdString();
        // Time resolution may print the far end as 99.9 m rather than 100.0 m; either is accepted.
        EXPECT_TRUE(lines[first].startsWith("  1: 100.0") || lines[first].startsWith("  1: 99.9"))
            << r.Out.toStdString();
        // Only the text after "Gated," is searched, because the ungated list before it still shows
        // the near reflection at 20 m.
        EXPECT_FALSE(r.Out.mid(r.Out.indexOf("Gated,")).contains(": 20.0")) << r.Out.toStdString();
        EXPECT_TRUE(r.Out.contains("Saved the gated reflection to " + out)) << r.Out.toStdString();

        const TScanArray gated = ReadGamma(out);
        ASSERT_EQ(gated.size(), 600u);
        double worst = 0.0;
        for (const TScanPoint& p : gated) {
            // Points within 11.13 MHz of either band end are skipped, leaving roughly 11.23 MHz to
            // 48.87 MHz, where the gate is stated to be reliable.
            if (p.Freq < 100000 + 11130000 || p.Freq > 60000000 - 11130000)
                continue;
            // The gated file is compared against the far reflection alone: the pass gate kept it,
            // and the stop gate removed the near one.
            worst = std::max(worst, std::abs(TCmplx(p.Value.Re, p.Value.Im) - FarPart(double(p.Freq))));
        }
        EXPECT_LT(worst, 1e-3);
    }

    const clitest::TCliRun json = RunInProcess({"tdr", cable, "--gate", "60", "140", "--json"});
    ASSERT_EQ(json.Code, ExitOk) << json.Err.toStdString();
    const QJsonObject gate = QJsonDocument::fromJson(json.Out.toUtf8()).object()["gate"].toObject();
    EXPECT_EQ(gate["mode"].toString(), "pass");
    EXPECT_DOUBLE_EQ(gate["stop_m"].toDouble(), 140.0);
    EXPECT_NEAR(gate["reflections"].toArray().at(0).toObject()["distance_m"].toDouble(), 100.0, 0.1);
    // Without --gate-out the JSON gate object has no "out" entry.
    EXPECT_FALSE(gate.contains("out"));
}

// A refused gate or option writes nothing and keeps an older gated file.
TEST(CliTdrGate, RefusesBadGatesAndKeepsAnOldFile)
{
    test::TempHome home;
    const QString cable = TwoReflectionsFile(home);
    const QString old = home.File("old.s1p");
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // These bytes must survive every refused run below.
        f.write("old");
    }
    TScanArray logPlan;
    for (int i = 0; i < 40; ++i) {
        // Log spacing takes 1 MHz at i = 0 to 60 MHz at i = 39 with a constant ratio, so the
        // frequencies are not evenly spaced.
        logPlan.push_back({std::llround(1e6 * std::pow(60.0, i / 39.0)), CMake(0.3f, 0.0f), 0.0f});
    }
    const QString logFile = home.File("log.s1p");
    WriteTouchstoneFile(logFile.toStdString(), logPlan, {});
    const struct {
        QStringList Args;
        int Code;
        const char* Message;
    } cases[] = {
        {{"--gate", "60"}, ExitUsage, "option '--gate' needs 2 values (START STOP)"},
        {{"--gate", "60", "far"}, ExitUsage, "--gate: 'far' is not a distance in metres"},
        {{"--gate-out", old}, ExitUsage, "--gate-out needs --gate START STOP"},
        {{"--gate-mode", "stop"}, ExitUsage, "--gate-mode needs --gate"},
        {{"--gate", "60", "140", "--gate-mode", "notch"}, ExitUsage, "'notch' is neither pass nor stop"},
        {{"--gate", "60", "140", "--format", "db"}, ExitUsage, "--format and --touchstone need --gate-out"},
        {{"--gate", "60", "140", "--gate-out", cable}, ExitUsage, ""},
        {{"--gate", "60", "140", "--gate-out", home.File("gated.s2p")}, ExitUsage, "name it .s1p"},
        {{"--gate", "60", "140", "--gate-out", "-"}, ExitUsage, "not the standard output"},
        {{"--gate", "140", "60", "--gate-out", old}, ExitFailure, "cannot be gated: the gate's stop"},
        {{"--gate", "60", "2000", "--gate-out", old}, ExitFailure, "outside the sweep's time range"},
        {{"--gate", "60", "60.5", "--gate-out", old}, ExitFailure, "must be at least 16.67 ns wide"},
    };
    // The case that gates into cable itself carries an empty message, which every stderr contains,
    // so only its exit code is really checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const clitest::TCliRun r = RunInProcess(QStringList{"tdr", cable} + c.Args);
        EXPECT_EQ(r.Code, c.Code);
        EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
        // A refusal, whether usage or failure, leaves stdout empty.
        EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
    }
    // The log-spaced file is refused after parsing, with ExitFailure rather than a usage code.
    const clitest::TCliRun r = RunInProcess({"tdr", logFile, "--gate", "1", "5", "--gate-out", old});
    EXPECT_EQ(r.Code, ExitFailure);
    EXPECT_TRUE(r.Err.contains("cannot be gated: time gating needs evenly spaced frequencies")) << r.Err.toStdString();
    EXPECT_EQ(test::ReadBytes(old.toStdString()), "old");
    // No refused run left a new file or a temporary file behind.
    EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files), (QStringList{"cable.s1p", "log.s1p", "old.s1p"}));
}

}  // namespace
}  // namespace orvalis::cli
