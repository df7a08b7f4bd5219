// orvalis-cli match: the networks of a saved load, the files it writes, and its refusals.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

#include "cli/Cli.h"
#include "core/Impedance.h"
#include "core/TextFile.h"
#include "support/SupportTempDir.h"
#include "cli/CliInProcess.h"
#include "touchstone/TouchStone.h"

using namespace orvalis;
using namespace orvalis::cli;

namespace {

using TResult = orvalis::clitest::TCliRun;

// Prefixes the match command and runs the CLI in this process with RunInProcess's default hooks,
// so each case here gets the 400 ms watchdog and gets back the exit code and both streams.
TResult RunMatchCommand(const QStringList& AArgs)
{
    return orvalis::clitest::RunInProcess(QStringList{"match"} + AArgs);
}

// A measured one-port file kept with the test data. Most cases below design on it, and their
// expected figures come from its contents: 20 Ω at resonance, and a sweep that reaches neither 1
// kHz nor 100 MHz.
const QString SeriesRlc = QString(ORVALIS_TEST_DATA_DIR) + "/cli/series_rlc.s1p";

// Writes the text atomically under the temporary home and returns the full path, which the tests
// then hand to the CLI as its input file.
QString Write(const test::TempHome& AHome, const QString& AName, const std::string& AText)
{
    const QString name = AHome.File(AName);
    WriteFileAtomic(name.toStdString(), AText);
    return name;
}

// A flat load over 1 to 3 MHz, written as reflection coefficients with a bench instrument's digits.
std::string FlatLoad(std::complex<double> AZ)
{
    // Reflection against 50 Ω. For 20 Ω it is -30/70 ≈ -0.43, and for 50 Ω it is exactly 0. For a
    // pure reactance such as -j80 its magnitude is 1, which is why the capacitor and inductor
    // loads below have no resistance to match.
    const std::complex<double> g = (AZ - 50.0) / (AZ + 50.0);
    // Touchstone option line: frequencies in MHz, S parameters as real and imaginary parts, and a
    // 50 Ω reference. The loop that follows repeats the same Γ at 1, 2 and 3 MHz.
    std::string text = "# MHz S RI R 50\n";
    for (int f = 1; f <= 3; ++f)
        text += std::to_string(f) + " " + std::to_string(g.real()) + " " + std::to_string(g.imag()) + "\n";
    return text;
}

}  // namespace

TEST(CliMatch, TextAtTheFirstResonanceListsEveryNetworkWithPartsAndBands)
{
    const TResult r = RunMatchCommand({SeriesRlc});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("the sweep's first resonance")) << r.Out.toStdString();
    // 20 Ω at resonance: the two series-at-load networks, no shunt-at-load one.
    EXPECT_TRUE(r.Out.contains("Network 1")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("Network 2"));
    EXPECT_FALSE(r.Out.contains("Network 3"));
    // Exactly one of the listed networks is marked best, whatever their count.
    EXPECT_EQ(r.Out.count("(best)"), 1);
    // For an L-section from 20 Ω up to 50 Ω the loaded Q is sqrt(50/20 - 1) = sqrt(1.5) ≈ 1.22.
    // The text must print that figure, both standard-series picks, the loss and the SWR 1.5 and
    // SWR 2 bands.
    for (const char* word : {"loaded Q 1.22", "E12 ", "E24 ", "lost in the network", "SWR 1.5: ", "SWR 2: "})
        EXPECT_TRUE(r.Out.contains(word)) << word;
}

TEST(CliMatch, JsonAtAFrequencyHoldsTheDesignAndTheStandardParts)
{
    // Lower-case e24 is accepted. --q-l sets the inductor Q, while the capacitor Q, not given, is
    // expected to stay at 1000.
    const TResult r = RunMatchCommand({SeriesRlc, "--at", "5M", "--series", "e24", "--q-l", "50", "--json"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(r.Out.toUtf8()).object();
    EXPECT_EQ(json["freq_hz"].toDouble(), 5e6);
    EXPECT_EQ(json["q_inductor"].toDouble(), 50.0);
    EXPECT_EQ(json["q_capacitor"].toDouble(), 1000.0);
    EXPECT_EQ(json["response_parts"].toString(), "E24");
    const QJsonArray solutions = json["solutions"].toArray();
    // About 20 - j128 Ω: R below 50 and G below 1/50 S, so all four.
    ASSERT_EQ(solutions.size(), 4);
    int best = 0;
    for (const QJsonValue& v : solutions) {
        const QJsonObject s = v.toObject();
        best += s["best"].toBool() ? 1 : 0;
        // Each network must match to better than 20 dB return loss at the design frequency. It
        // must also report a positive loaded Q, two bands and some loss.
        EXPECT_GT(s["return_loss_db"].toDouble(), 20.0);
        EXPECT_GT(s["loaded_q"].toDouble(), 0.0);
        EXPECT_EQ(s["bands"].toArray().size(), 2);
        EXPECT_GT(s["lost_at_design"].toDouble(), 0.0);
        for (const char* place : {"series", "shunt"}) {
            const QJsonObject design = s[place].toObject();
            const QJsonObject e24 = s["e24"].toObject()[place].toObject();
            // The standard-part pick keeps the kind of each place. A place of kind none has no
            // value, so the ratio is checked only where a part exists.
            EXPECT_EQ(design["kind"], e24["kind"]);
            if (design["kind"].toString() != "none") {
                // E24 values step by 10^(1/24) ≈ 1.10, about 0.095 in natural log, so the nearest
                // one lies within about 0.048 of the design value. The bound of 0.06 allows that
                // with some margin.
                EXPECT_LT(std::fabs(std::log(e24["value"].toDouble() / design["value"].toDouble())), 0.06);
            }
        }
    }
    EXPECT_EQ(best, 1);
}

TEST(CliMatch, SpiceAndMatchedFileHoldTheBestNetwork)
{
    test::TempHome home;
    const QString cir = home.File("match.cir"), out = home.File("matched.s1p");
    // Here the band is given as two arguments, and in the JSON run below as one comma-separated
    // argument; both forms must be accepted.
    const TResult r = RunMatchCommand({SeriesRlc, "--band", "10M", "12M", "--series", "E12", "--spice", cir, "--out", out});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("the band's centre"));
    EXPECT_TRUE(r.Out.contains("worst return loss in the band"));
    EXPECT_TRUE(r.Out.contains("no lossless network does better than")) << r.Out.toStdString();
    const TResult json = RunMatchCommand({SeriesRlc, "--band", "10M,12M", "--json"});
    ASSERT_EQ(json.Code, ExitOk) << json.Err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(json.Out.toUtf8()).object();
    const double limit = o["bode_fano"].toObject()["max_return_loss_db"].toDouble();
    EXPECT_GT(limit, 0.0);
    for (const QJsonValue& v : o["solutions"].toArray())
        EXPECT_LE(v.toObject()["worst_return_loss_db"].toDouble(), limit);
    QFile netlist(cir);
    ASSERT_TRUE(netlist.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(netlist.readAll());
    // The netlist wraps the network as a subcircuit from SRC to LOAD and holds at least one
    // inductor or capacitor as its first part.
    EXPECT_TRUE(text.contains(".subckt ORVALIS_MATCH SRC LOAD"));
    EXPECT_TRUE(text.contains(".ends"));
    EXPECT_TRUE(text.contains("L1 ") || text.contains("C1 ")) << text.toStdString();
    const TTouchstoneData matched = ReadTouchstoneData(out.toStdString());
    const TTouchstoneData measured = ReadTouchstoneData(SeriesRlc.toStdString());
    // The matched file has one point for each measured point: the load as seen through the
    // network. Its values are impedances, which are turned back into Γ here.
    ASSERT_EQ(matched.Reflection.size(), measured.Reflection.size());
    // Around the design frequency the matched load is close to 50 Ω, far from it it is not.
    for (const TScanPoint& p : matched.Reflection) {
        const TComplex g = GammaFromImpedance(p.Value);
        const double mag = std::hypot(g.Re, g.Im);
        // 11 MHz is the band's centre, where |Γ| < 0.1 means more than 20 dB return loss. At 1
        // MHz, |Γ| > 0.9 means less than about 0.9 dB.
        if (p.Freq == 11000000) {
            EXPECT_LT(mag, 0.1);
        }
        if (p.Freq == 1000000) {
            EXPECT_GT(mag, 0.9);
        }
    }
}

TEST(CliMatch, LoadsWithoutANetworkSayWhyAndWriteNothing)
{
    test::TempHome home;
    const QString cir = home.File("none.cir");
    // None of these loads gets a network. 50 Ω needs none and ends with ExitOk, while a pure
    // reactance has no resistance to match and fails. Either way no network is listed, and the
    // SPICE file asked for is not created.
    const struct {
        const char* Name;
        std::complex<double> Z;
        int Code;
        const char* Says;
    } cases[] = {
        {"fifty.s1p", {50.0, 0.0}, ExitOk, "already 50 ohms"},
        {"capacitor.s1p", {0.0, -80.0}, ExitFailure, "no resistance"},
        {"inductor.s1p", {0.0, 25.0}, ExitFailure, "no resistance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own flat file and asks for the design at 2 MHz, inside the 1 to 3 MHz
        // that the file covers.
        const QString file = Write(home, c.Name, FlatLoad(c.Z));
        const TResult r = RunMatchCommand({file, "--at", "2M", "--spice", cir});
        EXPECT_EQ(r.Code, c.Code) << r.Err.toStdString();
        EXPECT_TRUE((r.Out + r.Err).contains(c.Says)) << r.Out.toStdString() << r.Err.toStdString();
        EXPECT_FALSE(r.Out.contains("Network 1"));
        EXPECT_TRUE(r.Err.contains("no file was written"));
        // Every case uses the same netlist path, so checking for its absence after each case shows
        // that no case so far has written it.
        EXPECT_FALSE(QFile::exists(cir));
    }
}

TEST(CliMatch, AFileThatStartsAtZeroHertzIsMatchedWithoutThatPoint)
{
    test::TempHome home;
    // The 0 Hz line must be dropped with a warning on standard error, while the three remaining
    // points still give networks.
    const QString file = Write(home, "dc.s1p",
                               "# MHz S RI R 50\n0 -0.5 0\n1 -0.5 -0.2\n2 -0.5 0.1\n3 -0.4 0.3\n");
    const TResult r = RunMatchCommand({file, "--json"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("0 Hz is left out"));
    EXPECT_FALSE(QJsonDocument::fromJson(r.Out.toUtf8()).object()["solutions"].toArray().isEmpty());
}

TEST(CliMatch, WrongCommandLinesAndFrequenciesAreRefused)
{
    test::TempHome home;
    // The exit codes split the refusals. ExitUsage is for a command line that is wrong on its own,
    // such as a single --band frequency or pi and T without a band. ExitFailure is for a request
    // the file or its sweep rules out: a frequency outside the sweep, a missing file or a two-port
    // file.
    const struct {
        QStringList Args;
        int Code;
        const char* Says;
    } cases[] = {
        {{SeriesRlc, "--at", "5M", "--band", "1M,2M"}, ExitUsage, "contradict"},
        {{SeriesRlc, "--series", "E6"}, ExitUsage, "E12 or E24"},
        {{SeriesRlc, "--q-l", "0"}, ExitUsage, "--q-l"},
        {{SeriesRlc, "--q-c", "abc"}, ExitUsage, "--q-c"},
        {{SeriesRlc, "--topology", "star"}, ExitUsage, "--topology"},
        {{SeriesRlc, "--topology", "pi"}, ExitUsage, "give --band"},
        {{SeriesRlc, "--topology", "T", "--at", "11M"}, ExitUsage, "give --band"},
        {{SeriesRlc, "--band", "14M,8M"}, ExitUsage, "below the second"},
        {{SeriesRlc, "--band", "8M"}, ExitUsage, "two frequencies"},
        {{SeriesRlc, SeriesRlc}, ExitUsage, "one file only"},
        {{SeriesRlc, "--at", "100M"}, ExitFailure, "outside the sweep"},
        {{SeriesRlc, "--band", "1k,2M"}, ExitFailure, "not inside the sweep"},
        {{SeriesRlc, "--out", SeriesRlc}, ExitUsage, "would be overwritten"},
        {{home.File("missing.s1p")}, ExitFailure, "does not exist"},
        {{QString(ORVALIS_TEST_DATA_DIR) + "/cli/rc_lowpass.s2p"}, ExitFailure, "one-port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        // Only standard error is searched for the reason, so every refusal must be explained
        // there.
        const TResult r = RunMatchCommand(c.Args);
        EXPECT_EQ(r.Code, c.Code) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(c.Says)) << r.Err.toStdString();
    }
}

TEST(CliMatch, PiAndTOverABandBeatNoLSectionAndNotTheLimit)
{
    // Nearly lossless parts, so the Bode-Fano limit of the lossless network holds.
    const QStringList common{SeriesRlc, "--band", "10M", "12M", "--q-l", "1000000", "--q-c", "1000000", "--json"};
    // The plain L-section run sets the bar. bestL is the best worst-case return loss over 10 to 12
    // MHz among its networks, and limit is the Bode-Fano bound for the same band.
    const TResult l = RunMatchCommand(common);
    ASSERT_EQ(l.Code, ExitOk) << l.Err.toStdString();
    const QJsonObject lJson = QJsonDocument::fromJson(l.Out.toUtf8()).object();
    double bestL = 0.0;
    for (const QJsonValue& v : lJson["solutions"].toArray())
        bestL = std::max(bestL, v.toObject()["worst_return_loss_db"].toDouble());
    const double limit = lJson["bode_fano"].toObject()["max_return_loss_db"].toDouble();
    for (const char* topology : {"pi", "t"}) {
        SCOPED_TRACE(topology);
        const TResult r = RunMatchCommand(common + QStringList{"--topology", topology});
        ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
        const QJsonObject json = QJsonDocument::fromJson(r.Out.toUtf8()).object();
        EXPECT_EQ(json["topology"].toString(), topology);
        // The 1e-9 slack absorbs rounding in the JSON numbers. A three-part network must do at
        // least as well as the best L-section and no better than the lossless limit.
        EXPECT_GE(json["best_l_worst_return_loss_db"].toDouble(), bestL - 1e-9);
        const QJsonArray solutions = json["solutions"].toArray();
        ASSERT_FALSE(solutions.isEmpty());
        // The first solution is taken as the best one and must carry the best flag.
        const QJsonObject best = solutions[0].toObject();
        EXPECT_TRUE(best["best"].toBool());
        EXPECT_GE(best["worst_return_loss_db"].toDouble(), bestL - 1e-9);
        EXPECT_LE(best["worst_return_loss_db"].toDouble(), limit);
        const QJsonArray parts = best["parts"].toArray();
        ASSERT_EQ(parts.size(), 3);
        // Pi puts shunt parts on both sides of one series part, and T does the reverse. The three
        // places are compared as one string, in the order in which the JSON lists them.
        const char* places = std::string(topology) == "pi" ? "shunt series shunt" : "series shunt series";
        EXPECT_EQ(QString("%1 %2 %3").arg(parts[0].toObject()["place"].toString(), parts[1].toObject()["place"].toString(),
                                          parts[2].toObject()["place"].toString()),
                  places);
        EXPECT_EQ(best["e12"].toObject()["parts"].toArray().size(), 3);
        EXPECT_EQ(best["bands"].toArray().size(), 2);
    }
    // The text form of a pi run must give the L-section comparison line, the network labelled pi,
    // its E12 parts, its bands and the Bode-Fano sentence.
    const TResult text = RunMatchCommand({SeriesRlc, "--band", "10M,12M", "--topology", "pi"});
    ASSERT_EQ(text.Code, ExitOk) << text.Err.toStdString();
    for (const char* word : {"Best L-section over the band: worst return loss", "Network 1", ": pi, ",
                             "worst return loss in the band", "E12 ", "SWR 2: ", "no lossless network does better"})
        EXPECT_TRUE(text.Out.contains(word)) << word << "\n" << text.Out.toStdString();
}

TEST(CliMatch, ATNetworksFilesHoldItsThreePlacesAndItsResponse)
{
    test::TempHome home;
    const QString cir = home.File("t.cir"), out = home.File("t.s1p");
    // The T design is written out both as a netlist and as the load's response through the E24
    // parts, and both are checked against the best solution in the JSON.
    const TResult r = RunMatchCommand({SeriesRlc, "--band", "9M,13M", "--topology", "t", "--series", "E24", "--json",
                                       "--spice", cir, "--out", out});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    const QJsonObject best = QJsonDocument::fromJson(r.Out.toUtf8()).object()["solutions"].toArray()[0].toObject();
    QFile netlist(cir);
    ASSERT_TRUE(netlist.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(netlist.readAll());
    EXPECT_TRUE(text.contains(".subckt ORVALIS_MATCH SRC LOAD"));
    // The netlist states the topology and the band in whole hertz.
    EXPECT_TRUE(text.contains("T network optimised over 9000000 to 13000000 Hz")) << text.toStdString();
    // Series places from SRC and into LOAD through the middle node, the shunt place from it to ground.
    EXPECT_TRUE(text.contains(QRegularExpression("\n[LCV]1 SRC N1 ")));
    EXPECT_TRUE(text.contains(QRegularExpression("\n[LC]2 N1 0 ")));
    EXPECT_TRUE(text.contains(QRegularExpression("\n[LCV]3 N1 LOAD ")));
    // The file is the load through the E24 parts: its worst point in the band is the figure given.
    const TTouchstoneData matched = ReadTouchstoneData(out.toStdString());
    // worst starts far above any real figure, so the first in-band point sets it. Return loss is
    // -20 log10 |Γ|; for example, |Γ| = 0.1 gives 20 dB.
    double worst = 1e9;
    for (const TScanPoint& p : matched.Reflection) {
        const TComplex g = GammaFromImpedance(p.Value);
        if (p.Freq >= 9000000 && p.Freq <= 13000000)
            worst = std::min(worst, -20.0 * std::log10(std::hypot(g.Re, g.Im)));
    }
    // Agreement to within 1e-3 dB shows that the file holds the response with the rounded E24
    // parts, not with the designed values.
    EXPECT_NEAR(worst, best["e24"].toObject()["worst_return_loss_db"].toDouble(), 1e-3);
}

TEST(CliMatch, OnTheFittedCircuitTheNetworksAreThoseOfTheCleanLoad)
{
    // The file is a series RLC: its fitted circuit gives nearly the same networks as its points.
    for (const QStringList& extra : {QStringList{}, QStringList{"--band", "10M,12M", "--topology", "pi"}}) {
        SCOPED_TRACE(extra.join(' ').toStdString());
        const TResult points = RunMatchCommand(QStringList{SeriesRlc, "--json"} + extra);
        const TResult fitted = RunMatchCommand(QStringList{SeriesRlc, "--json", "--fitted"} + extra);
        ASSERT_EQ(points.Code, ExitOk) << points.Err.toStdString();
        ASSERT_EQ(fitted.Code, ExitOk) << fitted.Err.toStdString();
        const QJsonObject p = QJsonDocument::fromJson(points.Out.toUtf8()).object();
        const QJsonObject f = QJsonDocument::fromJson(fitted.Out.toUtf8()).object();
        // designed_on says which load the design used; for the fitted one it also gives the order
        // of the fitted circuit.
        EXPECT_EQ(p["designed_on"].toString(), "the measured points");
        EXPECT_TRUE(f["designed_on"].toString().startsWith("the fitted circuit (order ")) << f["designed_on"].toString().toStdString();
        // The load resistance at the design point may differ by up to 0.5 Ω between the fit and
        // the points.
        EXPECT_NEAR(f["load_ohm"].toObject()["re"].toDouble(), p["load_ohm"].toObject()["re"].toDouble(), 0.5);
        const QJsonArray ps = p["solutions"].toArray(), fs = f["solutions"].toArray();
        ASSERT_FALSE(fs.isEmpty());
        ASSERT_FALSE(ps.isEmpty());
        const char* figure = extra.isEmpty() ? "return_loss_db" : "worst_return_loss_db";
        // The best network's figure is compared only for the band run. The default run checks just
        // what the design was made on and the load.
        if (!extra.isEmpty()) {
            EXPECT_NEAR(fs[0].toObject()[figure].toDouble(), ps[0].toObject()[figure].toDouble(), 0.5);
        }
    }
    // The text output also names the fitted circuit; only standard output is checked here.
    const TResult text = RunMatchCommand({SeriesRlc, "--fitted"});
    EXPECT_TRUE(text.Out.contains("Designed on the fitted circuit (order ")) << text.Out.toStdString();
}
