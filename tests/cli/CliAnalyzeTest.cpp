// orvalis-cli analyze and measure --analyze, against fixture files and the simulated board.
// The QGuiApplication of the whole run comes from CliTest.cpp's environment.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>

#include "cli/Cli.h"
#include "cli/CliInProcess.h"
#include "cli/CliAnalyze.h"
#include "sim/BoardSim.h"
#include "support/SupportTempDir.h"

namespace orvalis::cli {
namespace {

// π to full double precision, used for the expected resonance, Q and band edges below.
constexpr double Pi = 3.14159265358979323846;

QString Fixture(const QString& AName)
{
    // The directory comes from the ORVALIS_TEST_DATA_DIR macro; the name goes under its cli
    // folder, so "series_rlc.s1p" becomes <dir>/cli/series_rlc.s1p.
    return QString(ORVALIS_TEST_DATA_DIR) + "/cli/" + AName;
}

using TRun = orvalis::clitest::TCliRun;

TRun Cli(const QStringList& AArgs)
{
    // Runs the command in this process and hands back its exit code, standard output and standard
    // error as one TRun.
    return orvalis::clitest::RunInProcess(AArgs);
}

QJsonObject Json(const TRun& ARun)
{
    // If the output is not a JSON object, Qt yields an empty object, so the field checks below
    // fail rather than crash.
    return QJsonDocument::fromJson(ARun.Out.toUtf8()).object();
}

TEST(CliAnalyze, SeriesRlcFileGivesItsResonanceAndBands)
{
    // The fixture is 20 Ω + 1 µH + 200 pF, 1 to 30 MHz in 1 MHz steps.
    const double f0 = 1.0 / (2 * Pi * std::sqrt(1e-6 * 200e-12));
    // Q = ωL/R at resonance: f0 = 1/(2π·sqrt(2e-16)) ≈ 11.254 MHz, so Q ≈ 70.71/20 ≈ 3.54, which
    // the text run later prints as "Q = 3.5".
    const double q = 2 * Pi * f0 * 1e-6 / 20.0;
    const TRun r = Cli({"analyze", Fixture("series_rlc.s1p"), "--json", "--order", "1"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.isEmpty());
    const QJsonObject json = Json(r);
    EXPECT_EQ(json["mode"].toString(), "reflection");
    EXPECT_EQ(json["points"].toInt(), 30);
    // Compared exactly: 1 MHz and 30 MHz are whole numbers that a double holds without rounding.
    EXPECT_EQ(json["start_hz"].toDouble(), 1e6);
    EXPECT_EQ(json["stop_hz"].toDouble(), 30e6);
    const QJsonArray resonances = json["resonances"].toArray();
    ASSERT_EQ(resonances.size(), 1);
    const QJsonObject res = resonances[0].toObject();
    EXPECT_EQ(res["kind"].toString(), "series");
    // The file holds six digits: the figures are as good as that.
    EXPECT_NEAR(res["frequency_hz"].toDouble(), f0, 2e3);
    // At series resonance the inductor's and capacitor's reactances cancel, leaving only R = 20 Ω.
    EXPECT_NEAR(res["impedance_ohm"].toDouble(), 20.0, 0.05);
    EXPECT_NEAR(res["q_slope"].toDouble(), q, 0.01 * q);
    // The fitted Q gets twice the tolerance of the slope estimate.
    EXPECT_NEAR(res["q_fit"].toDouble(), q, 0.02 * q);
    // SWR 2.5 at best: only the 3:1 band exists; the others say why they do not.
    EXPECT_NEAR(json["min_swr"].toDouble(), 2.5, 0.01);
    const QJsonArray minima = json["swr_minima"].toArray();
    ASSERT_EQ(minima.size(), 1);
    const QJsonArray bands = minima[0].toObject()["bands"].toArray();
    // Three bands per minimum, for SWR 1.5, 2 and 3 in that order; the first two lie below the
    // minimum of 2.5 and so can never be reached.
    ASSERT_EQ(bands.size(), 3);
    for (int b = 0; b < 2; ++b) {
        const QJsonObject band = bands[b].toObject();
        // A figure that does not exist is null in the JSON, with a sibling "_missing" key that
        // gives the reason.
        EXPECT_TRUE(band["low_hz"].isNull());
        EXPECT_EQ(band["width_hz_missing"].toString(), "not reached inside the sweep");
    }
    const QJsonObject b3 = bands[2].toObject();
    // SWR 3 with R = 20 Ω: |X| = 50·sqrt((0.25·1.4² - 0.36)/0.75) (Γ = 0.5).
    const double x = 50.0 * std::sqrt((0.25 * 1.4 * 1.4 - 0.36) / 0.75);
    // Solves ωL - 1/(ωC) = t for the positive ω and turns it into hertz; t = ±20.8 Ω gives about
    // 9.72 MHz and 13.03 MHz.
    const auto edge = [&](double t) { return (t + std::sqrt(t * t + 4 * 1e-6 / 200e-12)) / (4 * Pi * 1e-6); };
    EXPECT_NEAR(b3["low_hz"].toDouble(), edge(-x), 5e3);
    EXPECT_NEAR(b3["high_hz"].toDouble(), edge(x), 5e3);
    // The width's tolerance is double the edges' tolerance, because the errors of the two edges
    // can add.
    EXPECT_NEAR(b3["width_hz"].toDouble(), edge(x) - edge(-x), 1e4);

    // The text says the same in lines.
    const TRun text = Cli({"analyze", Fixture("series_rlc.s1p"), "--order", "1"});
    ASSERT_EQ(text.Code, ExitOk);
    // SkipEmptyParts drops the empty piece after the final newline.
    const QStringList lines = text.Out.split('\n', Qt::SkipEmptyParts);
    // Eight lines: the header, the resonance count, one resonance, the minimum SWR, the band
    // heading and three bands.
    ASSERT_EQ(lines.size(), 8) << text.Out.toStdString();
    EXPECT_EQ(lines[0],
              "Analysis of " + Fixture("series_rlc.s1p") + ": one-port, 30 points, 1000000 Hz to 30000000 Hz");
    EXPECT_EQ(lines[1], "Resonances: 1");
    // f0 ≈ 11 254 000 Hz, so the printed frequency begins with 1125.
    EXPECT_TRUE(lines[2].startsWith("  1. series at 1125")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains("|Z| = 20.0")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains("(reactance slope), Q = 3.5")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("Minimum SWR: 2.50")) << lines[3].toStdString();
    EXPECT_EQ(lines[5], "  SWR <= 1.5: not reached inside the sweep");
    // The SWR 3 band is the last line and the only band with a width.
    EXPECT_TRUE(lines[7].contains(" Hz wide")) << lines[7].toStdString();
}

TEST(CliAnalyze, LowPassFileGivesItsCutOff)
{
    // An RC low-pass of 10 MHz from 1 MHz: the band starts at the sweep's start.
    const TRun r = Cli({"analyze", Fixture("rc_lowpass.s2p"), "--json"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    const QJsonObject json = Json(r);
    EXPECT_EQ(json["mode"].toString(), "transmission");
    EXPECT_EQ(json["passband_frequency_hz"].toDouble(), 1e6);
    // A 10 MHz RC pole at 1 MHz gives |H|² = 1/(1 + 0.1²) = 1/1.01, so the gain is -10·log10(1.01)
    // ≈ -0.043 dB.
    EXPECT_NEAR(json["passband_gain_db"].toDouble(), -10 * std::log10(1.01), 0.001);
    const double p0 = 1.01;
    // The -3 dB point is 3 dB below the passband gain, not below 0 dB: 1 + (f/fc)² = 1.01·10^0.3
    // gives f ≈ 10.076 MHz, and the 6 dB version gives ≈ 17.38 MHz.
    EXPECT_NEAR(json["high_3db_hz"].toDouble(), 10e6 * std::sqrt(p0 * std::pow(10.0, 0.3) - 1), 2e4);
    EXPECT_NEAR(json["high_6db_hz"].toDouble(), 10e6 * std::sqrt(p0 * std::pow(10.0, 0.6) - 1), 2e4);
    // The gain already lies within 3 dB at the first point, so no lower edge can be found in the
    // sweep.
    EXPECT_TRUE(json["low_3db_hz"].isNull());
    EXPECT_EQ(json["low_3db_hz_missing"].toString(), "band edge reached: inside the band at the sweep's start");

    const TRun text = Cli({"analyze", Fixture("rc_lowpass.s2p")});
    ASSERT_EQ(text.Code, ExitOk);
    // -0.043 dB rounded to two decimals.
    EXPECT_TRUE(text.Out.contains("\nPassband gain: -0.04 dB at 1000000 Hz\n")) << text.Out.toStdString();
    // 10.076 MHz printed in whole hertz begins with 1007.
    EXPECT_TRUE(text.Out.contains("\n-3 dB points: below the sweep's start (band edge reached) and 1007"))
        << text.Out.toStdString();
}

TEST(CliAnalyze, MissingFiguresAreNamedNotNumbered)
{
    // Built by hand, with no file, to check how absent figures are worded in both the text and the
    // JSON.
    TAnalysis a;
    a.Points = 100;
    a.Start = 11.3e6;
    a.Stop = 30e6;
    TSwrMinimum m;
    m.Freq = 11.3e6;
    m.Swr = 1.01;
    // Each band gets its limit, a lower edge that is absent because the band starts at the sweep's
    // start, an upper edge of 12, 13 or 14 MHz, and a fourth figure that is absent for the same
    // reason.
    for (std::size_t b = 0; b < SwrLimits.size(); ++b)
        m.Bands[b] = {SwrLimits[b], TFigure::Absent(TMissing::BandStart), TFigure::Of(12e6 + 1e6 * double(b)),
                      TFigure::Absent(TMissing::BandStart)};
    // Resonances stay empty, and the text reports this as "none (no crossing inside the sweep)".
    a.Reflection.Minima = {m};
    a.Reflection.MinSwr = TFigure::Of(1.01);
    a.Reflection.MinSwrFreq = TFigure::Of(11.3e6);
    const QString text = AnalysisText(a, "upper.s1p");
    EXPECT_EQ(text,
              "Analysis of upper.s1p: one-port, 100 points, 11300000 Hz to 30000000 Hz\n"
              "Resonances: none (no crossing inside the sweep)\n"
              "Minimum SWR: 1.010 at 11300000 Hz\n"
              "SWR bands around 11300000 Hz (SWR 1.010):\n"
              "  SWR <= 1.5: from below the sweep's start (band edge reached) to 12000000 Hz\n"
              "  SWR <= 2: from below the sweep's start (band edge reached) to 13000000 Hz\n"
              "  SWR <= 3: from below the sweep's start (band edge reached) to 14000000 Hz\n");
    const QJsonObject json = AnalysisJson(a);
    const QJsonObject band = json["swr_minima"].toArray()[0].toObject()["bands"].toArray()[0].toObject();
    EXPECT_TRUE(band["low_hz"].isNull());
    // The JSON gives the reason as a sentence, while the text gives it as a phrase inside the band
    // line.
    EXPECT_EQ(band["low_hz_missing"].toString(), "band edge reached: inside the band at the sweep's start");
    EXPECT_EQ(band["high_hz"].toDouble(), 12e6);
    EXPECT_TRUE(json["resonances"].toArray().isEmpty());
}

TEST(CliAnalyze, FilesThatCannotBeAnalysedGiveOneClearLine)
{
    // A temporary directory; File gives a path inside it.
    test::TempHome home;
    const QString one = home.File("one.s1p");
    {
        QFile f(one);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A Touchstone header (GHz, S-parameters, magnitude-angle, 50 Ω) followed by one data
        // line, so the file parses but holds a single point.
        f.write("# GHz S MA R 50\n0.01 0.5 10\n");
    }
    struct TCase {
        QStringList Args;
        int Code;
        const char* Message;
    };
    // Faults in a file exit with ExitFailure; faults in the arguments exit with ExitUsage.
    const std::vector<TCase> cases = {
        {{"analyze", Fixture("nonexistent.s1p")}, ExitFailure, "nonexistent.s1p' does not exist"},
        {{"analyze", Fixture("malformed.s1p"), "--json"}, ExitFailure, "Syntax error in malformed.s1p on line 6"},
        {{"analyze", Fixture("empty.s1p")}, ExitFailure, "holds no data points"},
        {{"analyze", Fixture("malformed.ini")}, ExitFailure, "not a valid Touchstone file"},
        {{"analyze", one}, ExitFailure, "one.s1p' cannot be analysed: the analysis needs at least 2 points"},
        {{"analyze", Fixture("series_rlc.s1p"), "--order", "31"}, ExitUsage, "--order: 31 is outside 1 to 30"},
        {{"analyze"}, ExitUsage, "orvalis-cli analyze: "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const TRun r = Cli(c.Args);
        EXPECT_EQ(r.Code, c.Code);
        EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
        if (c.Code == ExitFailure) {
            EXPECT_TRUE(r.Err.startsWith("orvalis-cli: ")) << r.Err.toStdString();
            // A failure is exactly one prefixed line on standard error.
            EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
        }
        // No failing case writes anything to standard output.
        EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
    }

    const TRun help = Cli({"analyze", "--help"});
    EXPECT_EQ(help.Code, ExitOk);
    EXPECT_TRUE(help.Out.startsWith("Usage: orvalis-cli analyze")) << help.Out.toStdString();
    EXPECT_TRUE(Cli({"--help"}).Out.contains("  analyze    "));
}

TEST(CliAnalyze, MeasureAnalyzesWhatItSaved)
{
    test::TempHome home;
    TBoardSimulator sim;
    // A fixed seed makes the simulated board's noise repeat from run to run.
    sim.SetSeed(7);
    // Port 0 lets the system pick a free port, and Listen returns the one it picked.
    const QString board = QString("127.0.0.1:%1").arg(sim.Listen(QHostAddress::LocalHost, 0));
    const QString cal = home.File("thru.ini");
    sim.SetDevice(TSimDevice::Thru());
    // This calibration's plan (1 to 30 MHz, 59 points) is what the later measure sweeps, as the
    // analysis header checks.
    ASSERT_EQ(Cli({"calibrate", "--board", board, "--cal", cal, "--standard", "short", "--start", "1M", "--stop", "30M",
                   "--points", "59"})
                  .Code,
              ExitOk);
    sim.SetDevice(TSimDevice::LowPass(10e6));
    const QString out = home.File("lp.s2p");
    const TRun r =
        Cli({"measure", "--board", board, "--cal", cal, "--mode", "transmission", "--out", out, "--analyze"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("\nAnalysis of " + out + ": two-port, 59 points, 1000000 Hz to 30000000 Hz\n"))
        << r.Out.toStdString();
    // The cut-off falls just under 10 MHz here, so its digits begin with 99.
    EXPECT_TRUE(r.Out.contains("\n-3 dB points: below the sweep's start (band edge reached) and 99"))
        << r.Out.toStdString();
    // The saved file (six digits) gives the same figures to within its precision: the 5-pole
    // low-pass's -3 dB point is its cut-off.
    const QJsonObject json = Json(Cli({"analyze", out, "--json"}));
    EXPECT_NEAR(json["high_3db_hz"].toDouble(), 10e6, 0.01 * 10e6);
    // Captures the -3 dB frequency, in whole hertz, from measure's own text.
    const QRegularExpressionMatch m = QRegularExpression("\n-3 dB points: .* and ([0-9]+) Hz\n").match(r.Out);
    ASSERT_TRUE(m.hasMatch());
    // The saved file holds six digits, so a re-analysis agrees with the live result to within 100
    // Hz.
    EXPECT_NEAR(m.captured(1).toDouble(), json["high_3db_hz"].toDouble(), 100.0);
}

}  // namespace
}  // namespace orvalis::cli
