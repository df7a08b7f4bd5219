// The bench options: convert --deembed/--embed through two-port files, params --limits, and
// measure with a fixture and limit lines on the simulated board.
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <vector>

#include "analysis/Deembed.h"
#include "cli/Cli.h"
#include "cli/CliInProcess.h"
#include "core/Impedance.h"
#include "core/TextFile.h"
#include "sim/BoardSim.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {
namespace {

using cd = std::complex<double>;

using TRun = orvalis::clitest::TCliRun;

TRun RunCmd(const QStringList& AArgs)
{
    // The same in-process runner as the other CLI tests.
    return orvalis::clitest::RunInProcess(AArgs);
}

cd Double(TComplex A)
{
    // Widens the float parts of a TComplex into a double complex.
    return {A.Re, A.Im};
}

TComplex Single(cd A)
{
    // Narrows to float, so values keep about seven digits; this is one reason the comparisons
    // below use tolerances.
    return {float(A.real()), float(A.imag())};
}

// An asymmetric, non-reciprocal two-port with a delay, so that S11/S22 and the phase's
// interpolation matter.
TSParams2 Network(double AFreq)
{
    // The phase of a 3 ns delay: at 10 MHz it is -2π·0.03 rad, about -10.8°. S22 carries it twice,
    // and S21 ≠ S12 makes the network non-reciprocal.
    const cd turn = std::polar(1.0, -2 * std::numbers::pi * AFreq * 3e-9);
    return {cd(0.1, 0.05) * turn, 0.8 * turn, 0.6 * turn, cd(-0.02, 0.2) * turn * turn};
}

TTwoPortData NetworkData(int AStartHz, int AStopHz, int APoints)
{
    TTwoPortData d;
    for (int i = 0; i < APoints; ++i) {
        // The product is taken in 64 bits so that (stop-start)·i cannot overflow an int; APoints
        // must be at least 2. From 1 MHz to 41 MHz over 41 points, the step is 1 MHz.
        const int f = AStartHz + int((std::int64_t(AStopHz) - AStartHz) * i / (APoints - 1));
        const TSParams2 s = Network(f);
        d.S11.push_back({f, Single(s.S11), 0.0f});
        d.S21.push_back({f, Single(s.S21), 0.0f});
        d.S12.push_back({f, Single(s.S12), 0.0f});
        d.S22.push_back({f, Single(s.S22), 0.0f});
    }
    return d;
}

cd Load(double AFreq)
{
    const double w = 2 * std::numbers::pi * AFreq;
    // Γ of 20 Ω + 1 µH + 200 pF in series against 50 Ω, the same device as the analyze fixture and
    // the simulated DUT.
    const cd z(20.0, w * 1e-6 - 1.0 / (w * 200e-12));
    return (z - 50.0) / (z + 50.0);
}

class CliDeembed : public testing::Test {
protected:
    void SetUp() override
    {
        // The fixture on 41 points, the measurement on 97 between them.
        WriteTouchstoneTwoPort(Fixture.toStdString(), NetworkData(1000000, 41000000, 41));
        TScanArray load, measured;
        for (int i = 0; i < 97; ++i) {
            const int f = 1000000 + i * 400000;
            load.push_back({f, Single(Load(f)), 0.0f});
            // The reading that the load would give when seen through the network.
            measured.push_back({f, Single(EmbedGamma(Load(f), Network(f))), 0.0f});
        }
        WriteTouchstoneFile(LoadFile.toStdString(), load, {});
        WriteTouchstoneFile(Measured.toStdString(), measured, {});
    }

    static TScanArray Gammas(const QString& AFile)
    {
        TScanArray z, s21;
        // The values read are treated as impedances and converted back to Γ, so each file is
        // compared in the form it was built from.
        ReadTouchstoneFile(AFile.toStdString(), z, s21);
        for (TScanPoint& p : z)
            p.Value = GammaFromImpedance(p.Value);
        return z;
    }

    test::TempHome Home;
    // Members are initialised in declaration order, so Home must come before the file names that
    // use it.
    QString Fixture = Home.File("fixture.s2p");
    QString LoadFile = Home.File("load.s1p");
    QString Measured = Home.File("measured.s1p");
};

TEST_F(CliDeembed, ConvertMovesTheReferencePlaneBothWays)
{
    const QString back = Home.File("back.s1p"), through = Home.File("through.s1p");
    // De-embedding the measured file should give back the load; embedding the load should give
    // back the measured file. The "--embed=" form and "--format ri" are exercised as well.
    TRun r = RunCmd({"convert", Measured, back, "--deembed", Fixture});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    r = RunCmd({"convert", LoadFile, through, "--embed=" + Fixture, "--format", "ri"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    const TScanArray load = Gammas(LoadFile), measured = Gammas(Measured);
    const TScanArray deembedded = Gammas(back), embedded = Gammas(through);
    ASSERT_EQ(deembedded.size(), load.size());
    ASSERT_EQ(embedded.size(), load.size());
    for (std::size_t i = 0; i < load.size(); ++i) {
        // Interpolated between the fixture's points: a delay and constants, which the cubic of
        // magnitude and unwrapped phase follows to a few parts in 1e5.
        EXPECT_LE(std::abs(Double(deembedded[i].Value) - Double(load[i].Value)), 1e-4) << load[i].Freq;
        EXPECT_LE(std::abs(Double(embedded[i].Value) - Double(measured[i].Value)), 1e-4) << load[i].Freq;
    }
}

TEST_F(CliDeembed, WhatCannotBeMovedIsRefused)
{
    const QString wide = Home.File("wide.s1p"), twoPort = Home.File("two.s2p");
    // This file starts at 500 kHz, below the fixture's 1 MHz, so the de-embed has to be refused
    // with the fixture's range.
    WriteTouchstoneFile(wide.toStdString(), {{500000, 0.1f, 0.0f}, {2000000, 0.1f, 0.0f}}, {});
    WriteTouchstoneTwoPort(twoPort.toStdString(), NetworkData(1000000, 2000000, 2));
    const QString out = Home.File("out.s1p");
    struct TCase {
        QStringList Args;
        int Code;
        const char* Message;
    } cases[] = {
        {{"convert", wide, out, "--deembed", Fixture}, ExitFailure, "covers 1000000 Hz to 41000000 Hz"},
        {{"convert", twoPort, Home.File("o.s2p"), "--deembed", Fixture}, ExitFailure, "is a two-port file"},
        {{"convert", Measured, out, "--deembed", LoadFile}, ExitFailure, "is a one-port file"},
        {{"convert", Measured, out, "--deembed", Home.File("none.s2p")}, ExitFailure, "does not exist"},
        {{"convert", Measured, out, "--deembed", Fixture, "--embed", Fixture}, ExitUsage, "not both"},
        {{"convert", Measured, Fixture, "--deembed", Fixture}, ExitUsage, "it would be overwritten"},
        {{"params", Measured, "--deembed", Fixture}, ExitUsage, "unknown option '--deembed'"},
    };
    for (const TCase& c : cases) {
        const TRun r = RunCmd(c.Args);
        EXPECT_EQ(r.Code, c.Code) << c.Args.join(' ').toStdString() << "\n" << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
    }
    // None of the refused runs leaves an output file behind.
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_FALSE(QFileInfo::exists(Home.File("o.s2p")));
}

// A low-pass's gain: flat -1 dB to 10 MHz, then falling 2 dB per MHz.
class CliLimits : public testing::Test {
protected:
    void SetUp() override
    {
        TScanArray s21;
        for (int mhz = 1; mhz <= 20; ++mhz) {
            // For example, 15 MHz gives -11 dB and 20 MHz gives -21 dB; each point is stored as
            // the amplitude 10^(dB/20).
            const double db = mhz <= 10 ? -1.0 : -1.0 - 2.0 * (mhz - 10);
            s21.push_back({mhz * 1000000, TComplex(float(std::pow(10.0, db / 20.0)), 0.0f), 0.0f});
        }
        // Only S21 is filled; the S11 array is empty.
        WriteTouchstoneFile(Filter.toStdString(), {}, s21);
    }

    QString Limits(const std::string& AText)
    {
        const QString name = Home.File("limits.ini");
        // Every call writes to the same name, so each case replaces the previous limits file.
        WriteFileAtomic(name.toStdString(), AText);
        return name;
    }

    test::TempHome Home;
    QString Filter = Home.File("filter.s2p");
};

TEST_F(CliLimits, ParamsGivesTheVerdictAndTheExitCode)
{
    // The pass band checks 10 points, 1 to 10 MHz, against a lower line at exactly -1 dB; the stop
    // band checks the 6 points from 15 to 20 MHz. Together they make 16 points, and each case
    // appends the stop band's level.
    const std::string mask = "[Pass band]\nCurve=TransGain\nType=lower\nStartHz=1e6\nStopHz=10e6\nLevel=-1\n"
                             "[Stop band]\nCurve=GAIN\nType=upper\nStartHz=15e6\nStopHz=20e6\n";
    const TRun plain = RunCmd({"params", Filter});
    ASSERT_EQ(plain.Code, ExitOk);
    struct TCase {
        std::string Stop;  // the stop band's line
        int Code;
        const char* Message;
    } cases[] = {
        // On the line at 15 MHz (-11 dB) and 20 MHz (-21 dB): passes.
        {"StartLevel=-11\nStopLevel=-21\n", ExitOk, "PASS, 16 points checked"},
        {"Level=-12\n", ExitLimitsFail, "FAIL, 1 of 16 points outside, the first at 15000000 Hz"},
        {"StartLevel=-10\nStopLevel=-21.1\n", ExitLimitsFail, "FAIL, 1 of 16 points outside, the first at 20000000 Hz"},
    };
    for (const TCase& c : cases) {
        const QString limits = Limits(mask + c.Stop);
        for (const QStringList& extra : {QStringList{}, QStringList{"--json"}}) {
            // The verdict goes to standard error with and without --json.
            const TRun r = RunCmd(QStringList{"params", Filter, "--limits", limits} + extra);
            EXPECT_EQ(r.Code, c.Code) << c.Stop << r.Err.toStdString();
            EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
            if (extra.isEmpty()) {
                // In text mode, checking limits leaves the printed curves unchanged.
                EXPECT_EQ(r.Out, plain.Out);  // the curves as without limits
            }
        }
    }
    const TRun fail = RunCmd({"params", Filter, "--limits", Limits(mask + "Level=-12\n")});
    EXPECT_TRUE(fail.Err.contains("15000000 Hz TransGain -11 above the upper limit -12 dB [Stop band]"))
        << fail.Err.toStdString();
}

TEST_F(CliLimits, UnusableLimitsFailBeforeAnyOutput)
{
    struct TCase {
        std::string Text;
        const char* Message;
    } cases[] = {
        {"[S]\nCurve=Swr\nType=upper\nStartHz=1\nStopHz=2\nLevel=2\n", "a transmission measurement has no Swr curve"},
        {"[S]\nCurve=TransGain\nType=upper\nStartHz=1\nStopHz=2\nLevel=2\nColour=red\n", "unknown key 'Colour'"},
        {"", "holds no limit segment"},
    };
    for (const TCase& c : cases) {
        // Each bad limits file is refused with ExitFailure and nothing is written to standard
        // output.
        const TRun r = RunCmd({"params", Filter, "--limits", Limits(c.Text)});
        EXPECT_EQ(r.Code, ExitFailure) << c.Text;
        EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
    const TRun missing = RunCmd({"params", Filter, "--limits", Home.File("none.ini")});
    EXPECT_EQ(missing.Code, ExitFailure);
    EXPECT_TRUE(missing.Err.contains("the limits file")) << missing.Err.toStdString();
}

class CliMeasureBench : public testing::Test {
protected:
    void SetUp() override
    {
        FSim.SetSeed(7);
        FSim.SetSpeed(3.0);
        FBoard = QString("127.0.0.1:%1").arg(FSim.Listen(QHostAddress::LocalHost, 0));
        FCal = FHome.File("cal.ini");
        // 15 points from 1 to 30 MHz, about 2.07 MHz apart.
        const QStringList plan{"--start", "1M", "--stop", "30M", "--points", "15"};
        for (const auto& [name, device] :
             {std::pair{"open", TSimDevice::Open()}, std::pair{"short", TSimDevice::Short()},
              std::pair{"load", TSimDevice::Load()}}) {
            FSim.SetDevice(device);
            // Open, short and load are each measured into the same calibration file.
            ASSERT_EQ(Measure(QStringList{"calibrate", "--cal", FCal, "--standard", name} + plan).Code, ExitOk);
        }
        FSim.SetDevice(TSimDevice::SeriesRlc(20.0, 1e-6, 200e-12));
    }

    // AArgs is taken by value, so appending --board leaves the caller's list untouched.
    TRun Measure(QStringList AArgs) { return RunCmd(AArgs << "--board" << FBoard); }

    TRun Reflection(const QString& AOut, const QStringList& AExtra)
    {
        return Measure(QStringList{"measure", "--cal", FCal, "--mode", "reflection", "--out", AOut} + AExtra);
    }

    QString Write(const QString& AName, const std::string& AText)
    {
        WriteFileAtomic(FHome.File(AName).toStdString(), AText);
        return FHome.File(AName);
    }

    test::TempHome FHome;
    TBoardSimulator FSim;
    QString FBoard;
    QString FCal;
};

TEST_F(CliMeasureBench, FixtureIsRemovedFromTheMeasurement)
{
    // A matched 6 dB pad with a delay: the device's Γ is the reading divided by S21².
    TTwoPortData pad;
    // A matched pad: S11 = S22 = 0, and S21 = S12 = 0.5 (-6 dB) with a 2 ns delay, over 0.5 to 31
    // MHz in 500 kHz steps.
    for (int f = 500000; f <= 31000000; f += 500000) {
        const TComplex s21 = Single(std::polar(0.5, -2 * std::numbers::pi * f * 2e-9));
        pad.S11.push_back({f, 0.0f, 0.0f});
        pad.S21.push_back({f, s21, 0.0f});
        pad.S12.push_back({f, s21, 0.0f});
        pad.S22.push_back({f, 0.0f, 0.0f});
    }
    const QString fixture = FHome.File("pad.s2p");
    WriteTouchstoneTwoPort(fixture.toStdString(), pad);
    const QString plain = FHome.File("plain.s1p"), removed = FHome.File("removed.s1p");
    TRun r = Reflection(plain, {});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    r = Reflection(removed, {"--deembed", fixture});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    TScanArray a, b, t;
    ReadTouchstoneFile(plain.toStdString(), a, t);
    ReadTouchstoneFile(removed.toStdString(), b, t);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double f = a[i].Freq;
        // Through a matched pad, the reading is S21·S12·Γ = S21²·Γ, so the device's Γ is the
        // reading divided by 0.25 times the delay squared.
        const cd expected = Double(GammaFromImpedance(a[i].Value)) / std::pow(std::polar(0.5, -2 * std::numbers::pi * f * 2e-9), 2);
        // Two sweeps of the simulated board differ by its noise, raised 4 times by the pad.
        EXPECT_LE(std::abs(Double(GammaFromImpedance(b[i].Value)) - expected), 0.05) << f;
    }
    // A fixture that does not cover the plan is refused before the sweep; so is one on a
    // transmission.
    const auto before = FSim.Stats().FreqCommands;
    const QString narrow = FHome.File("narrow.s2p");
    // This fixture starts at 2 MHz and so does not reach the plan's 1 MHz start.
    WriteTouchstoneTwoPort(narrow.toStdString(), NetworkData(2000000, 30000000, 5));
    r = Reflection(FHome.File("x.s1p"), {"--deembed", narrow});
    EXPECT_EQ(r.Code, ExitFailure);
    EXPECT_TRUE(r.Err.contains("covers 2000000 Hz to 30000000 Hz")) << r.Err.toStdString();
    r = Measure({"measure", "--cal", FCal, "--mode", "transmission", "--out", FHome.File("x.s2p"), "--deembed",
                 fixture});
    EXPECT_EQ(r.Code, ExitUsage);
    EXPECT_EQ(FSim.Stats().FreqCommands, before);
}

// The device behind a matched 6 dB pad: de-embedding divides its Γ by S21² = 0.25, and so the
// noise of its Γ is four times the reading's, and so are the circuit's uncertainties.
TEST_F(CliMeasureBench, TheFixtureRaisesTheNoiseTheUncertaintiesCarry)
{
    const auto padS21 = [](double AFreq) { return std::polar(0.5, -2 * std::numbers::pi * AFreq * 2e-9); };
    TTwoPortData pad;
    std::vector<double> freqs;
    std::vector<std::complex<double>> behind;
    for (int f = 500000; f <= 31000000; f += 100000) {
        const TComplex s21 = Single(padS21(f));
        pad.S11.push_back({f, 0.0f, 0.0f});
        pad.S21.push_back({f, s21, 0.0f});
        pad.S12.push_back({f, s21, 0.0f});
        pad.S22.push_back({f, 0.0f, 0.0f});
        // The board is made to show the impedance that the load would have through the pad (Γ =
        // Load·S21²), so that removing the pad should recover the RLC.
        const cd g = Load(f) * padS21(f) * padS21(f);
        freqs.push_back(f);
        behind.push_back(50.0 * (1.0 + g) / (1.0 - g));
    }
    const QString fixture = FHome.File("pad.s2p");
    WriteTouchstoneTwoPort(fixture.toStdString(), pad);
    // Per kind of element, its value and uncertainty (the first of the kind).
    const auto elements = [](const TRun& ARun) {
        const QJsonObject circuit = QJsonDocument::fromJson(ARun.Out.toUtf8()).object()["circuit"].toObject();
        EXPECT_EQ(circuit["uncertainty_from"].toString(), "point_variances") << ARun.Out.toStdString();
        std::map<QString, std::pair<double, double>> found;
        for (const QJsonValue& t : circuit["tanks"].toArray())
            for (const QJsonValue& e : t.toObject()["elements"].toArray())
                found.emplace(e.toObject()["kind"].toString(),
                              std::pair{e.toObject()["value"].toDouble(), e.toObject()["uncertainty"].toDouble()});
        return found;
    };
    const QStringList fit{"--json", "--fit-order", "2"};
    const TRun direct = Reflection(FHome.File("direct.s1p"), fit);
    ASSERT_EQ(direct.Code, ExitOk) << direct.Err.toStdString();
    // The device is switched only after the direct run, so the second reading is the one seen
    // through the pad.
    FSim.SetDevice(TSimDevice::FromImpedance(freqs, behind));
    const TRun removed = Reflection(FHome.File("removed.s1p"), fit + QStringList{"--deembed", fixture});
    ASSERT_EQ(removed.Code, ExitOk) << removed.Err.toStdString();
    auto a = elements(direct), b = elements(removed);
    ASSERT_TRUE(a.count("capacitor") && b.count("capacitor")) << direct.Out.toStdString() << removed.Out.toStdString();
    // The capacitor must lie within five of its own uncertainties of 200 pF in both runs.
    EXPECT_NEAR(a["capacitor"].first, 200e-12, 5 * a["capacitor"].second);
    EXPECT_NEAR(b["capacitor"].first, 200e-12, 5 * b["capacitor"].second);
    // Not 4 exactly: the bridge's source match weighs the reading's noise differently at a Γ
    // four times smaller, and each sweep's noise draws its own circuit; the median over the
    // kinds drawn in both, against 1 for variances that missed the fixture.
    std::vector<double> ratios;
    for (const auto& [kind, vu] : a)
        if (b.count(kind))
            ratios.push_back(b[kind].second / vu.second);
    std::sort(ratios.begin(), ratios.end());
    // Takes the middle ratio, or the upper middle one for an even count; the list is never empty
    // because both runs have a capacitor.
    const double ratio = ratios[ratios.size() / 2];
    // Around 4 is expected; the bounds of 2 and 10 leave room for the spread described above.
    EXPECT_GT(ratio, 2.0) << direct.Out.toStdString() << removed.Out.toStdString();
    EXPECT_LT(ratio, 10.0) << direct.Out.toStdString() << removed.Out.toStdString();
}

TEST_F(CliMeasureBench, LimitsGiveTheVerdictTheExitCodeAndTheJson)
{
    // The series RLC (20 Ω at resonance near 11 MHz) never has an SWR below 2.5.
    const QString loose = Write("loose.ini", "[Swr]\nCurve=SWR\nType=upper\nStartHz=0\nStopHz=61e6\nLevel=100\n");
    const QString tight = Write("tight.ini", "[Swr]\nCurve=Swr\nType=upper\nStartHz=0\nStopHz=61e6\nLevel=2\n");
    const QString wrong = Write("wrong.ini", "[G]\nCurve=TransGain\nType=upper\nStartHz=0\nStopHz=61e6\nLevel=2\n");
    const QString out = FHome.File("dut.s1p");
    TRun r = Reflection(out, {"--limits", loose});
    EXPECT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("PASS, 15 points checked")) << r.Out.toStdString();

    QFile::remove(out);
    r = Reflection(out, {"--limits", tight});
    EXPECT_EQ(r.Code, ExitLimitsFail) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("FAIL, 15 of 15 points outside, the first at 1000000 Hz")) << r.Out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(out));  // the measurement is kept: it is the device that failed

    r = Reflection(out, {"--limits", tight, "--json"});
    EXPECT_EQ(r.Code, ExitLimitsFail);
    const QJsonObject limits = QJsonDocument::fromJson(r.Out.toUtf8()).object()["limits"].toObject();
    // toBool(true) makes a missing "pass" key count as true, so the check fails if the key is
    // absent.
    EXPECT_FALSE(limits["pass"].toBool(true)) << r.Out.toStdString();
    // The first point of the plan is the first failure, because every point fails.
    EXPECT_EQ(limits["first_fail_hz"].toInteger(), 1000000);
    EXPECT_EQ(limits["failures"].toArray().size(), 15);

    // A limit on a curve that a reflection measurement lacks is refused before any frequency
    // command is sent.
    const auto before = FSim.Stats().FreqCommands;
    r = Reflection(out, {"--limits", wrong});
    EXPECT_EQ(r.Code, ExitFailure);
    EXPECT_TRUE(r.Err.contains("a reflection measurement has no TransGain curve")) << r.Err.toStdString();
    EXPECT_EQ(FSim.Stats().FreqCommands, before);
}

}  // namespace
}  // namespace orvalis::cli
