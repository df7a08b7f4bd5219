// The commands on files of bench instruments far above the board's band, and Touchstone 2.0
// read and written (--touchstone 2).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <cmath>
#include <complex>
#include <string>

#include "cli/Cli.h"
#include "cli/CliInProcess.h"
#include "core/Impedance.h"
#include "core/TextFile.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"

using namespace orvalis;
using namespace orvalis::cli;

namespace {

using TRun = orvalis::clitest::TCliRun;

TRun Cli(const QStringList& AArgs)
{
    return orvalis::clitest::RunInProcess(AArgs);
}

// A series RLC resonant near 3 GHz (R 5 ohm, L 1 nH, C 2.8 pF) behind a 0.2 ns line, as a bench
// instrument measures it from AFrom to ATo Hz in APoints points, with a little noise on Γ.
TScanArray BenchDevice(std::int64_t AFrom, std::int64_t ATo, int APoints)
{
    TScanArray s(static_cast<std::size_t>(APoints));
    std::uint32_t seed = 7;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (double(seed >> 8) / double(1u << 24) - 0.5) * 1e-3;
    };
    for (int i = 0; i < APoints; ++i) {
        const std::int64_t f = AFrom + std::llround(double(ATo - AFrom) * i / (APoints - 1));
        const double w = 2.0 * M_PI * double(f);
        const std::complex<double> z(5.0, w * 1e-9 - 1.0 / (w * 2.8e-12));
        const std::complex<double> g = (z - 50.0) / (z + 50.0) * std::polar(1.0, -w * 0.4e-9) +
                                       std::complex<double>(noise(), noise());
        s[std::size_t(i)] = {f, CMake(float(g.real()), float(g.imag())), 0.0f};
    }
    return s;
}

QString WriteBenchFile(const test::TempHome& AHome, const QString& AName, std::int64_t AFrom, std::int64_t ATo,
                       int APoints, TTouchstoneVersion AVersion = TTouchstoneVersion::tv1)
{
    const QString name = AHome.File(AName);
    WriteTouchstoneFile(name.toStdString(), BenchDevice(AFrom, ATo, APoints), {}, TTouchstoneFormat::tfMA, AVersion);
    return name;
}

}  // namespace

// A file from 1 MHz to 10 GHz in 10 000 points and one of 75-110 GHz go through every command
// that reads files, at their own frequencies, in both Touchstone versions.
TEST(CliFileBands, EveryCommandReadsBenchFiles)
{
    test::TempHome home;
    struct TCase {
        QString Name;
        std::int64_t From, To;
        int Points;
        TTouchstoneVersion Version;
    };
    const TCase cases[] = {
        {"bench.s1p", 1000000, 10000000000, 10000, TTouchstoneVersion::tv1},
        {"bench2.ts", 1000000, 10000000000, 10000, TTouchstoneVersion::tv2},
        {"wband.s1p", 75000000000, 110000000000, 1601, TTouchstoneVersion::tv1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString file = WriteBenchFile(home, c.Name, c.From, c.To, c.Points, c.Version);

        const TRun tdr = Cli({"tdr", file});
        ASSERT_EQ(tdr.Code, ExitOk) << tdr.Err.toStdString();
        EXPECT_TRUE(tdr.Out.contains(QString("%1 points, %2 Hz to %3 Hz").arg(c.Points).arg(c.From).arg(c.To)))
            << tdr.Out.toStdString();

        const TRun params = Cli({"params", file, "--json"});
        ASSERT_EQ(params.Code, ExitOk) << params.Err.toStdString();
        const QJsonObject json = QJsonDocument::fromJson(params.Out.toUtf8()).object();
        const QJsonArray freqs = json["frequency_hz"].toArray();
        ASSERT_EQ(freqs.size(), c.Points);
        EXPECT_EQ(qint64(freqs.last().toDouble()), c.To);
        EXPECT_EQ(qint64(freqs.at(1).toDouble()), c.From + std::llround(double(c.To - c.From) / (c.Points - 1)));

        const TRun analyze = Cli({"analyze", file, "--json"});
        ASSERT_EQ(analyze.Code, ExitOk) << analyze.Err.toStdString();
        const QJsonObject figures = QJsonDocument::fromJson(analyze.Out.toUtf8()).object();
        EXPECT_EQ(qint64(figures["stop_hz"].toDouble()), c.To);

        // Back through convert, exactly, in the other version.
        const QString out = home.File("back-" + c.Name + ".s1p");
        const TRun convert = Cli({"convert", file, out, "--touchstone",
                                  c.Version == TTouchstoneVersion::tv1 ? "2" : "1"});
        ASSERT_EQ(convert.Code, ExitOk) << convert.Err.toStdString();
        const TTouchstoneData a = ReadTouchstoneData(file.toStdString()), b = ReadTouchstoneData(out.toStdString());
        ASSERT_EQ(a.Reflection.size(), b.Reflection.size());
        for (std::size_t i = 0; i < a.Reflection.size(); ++i)
            ASSERT_EQ(a.Reflection[i].Freq, b.Reflection[i].Freq) << i;
    }
}

// The fit in Single on GHz frequencies: a band above 32 bits of hertz is taken, and the fit ends
// with a circuit or a clear refusal, never a crash or a hang.
TEST(CliFileBands, FitsGigahertzFiles)
{
    test::TempHome home;
    const QString file = WriteBenchFile(home, "res.s1p", 1000000000, 6000000000, 1001);
    const QString model = home.File("model.s1p");
    const TRun r = Cli({"fit", file, "--order", "1", "--from", "2.5G", "--to", "3.5G", "--json", "--model", model,
                        "--touchstone", "2"});
    ASSERT_TRUE(r.Code == ExitOk || r.Code == ExitFailure) << r.Code;
    if (r.Code == ExitOk) {
        const QJsonObject json = QJsonDocument::fromJson(r.Out.toUtf8()).object();
        EXPECT_EQ(qint64(json["band"].toObject()["to_hz"].toDouble()), 3500000000);
        const std::string text = test::ReadBytes(model.toStdString());
        EXPECT_NE(text.find("[Version] 2.0"), std::string::npos);
        EXPECT_EQ(ReadTouchstoneData(model.toStdString()).Reflection.back().Freq, 6000000000);
    } else {
        EXPECT_TRUE(r.Err.contains("found no circuit (the fit works in single precision for the board's band; this "
                                   "file reaches 6.000 GHz); no file was written"))
            << r.Err.toStdString();
    }
    // Fitting the whole band from 1 GHz, each order the same way.
    for (const char* order : {"2", "auto"}) {
        const TRun all = Cli({"fit", file, "--order", order});
        EXPECT_TRUE(all.Code == ExitOk || (all.Code == ExitFailure && !all.Err.trimmed().isEmpty())) << order;
    }
}

TEST(CliFileBands, TouchstoneVersionTwoOnTheCommandLine)
{
    test::TempHome home;
    // A 2.0 two-port file of another tool: 12_21 order, noise data at the end.
    const QString in = home.File("amp.ts");
    WriteFileAtomic(in.toStdString(), "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 2\n"
                                      "[Two-Port Data Order] 12_21\n[Number of Frequencies] 2\n"
                                      "[Number of Noise Frequencies] 1\n[Network Data]\n"
                                      "1 0.1 0 0.3 0 0.2 0 0.4 0\n20 0.1 0 0.3 0 0.2 0 0.4 0\n[Noise Data]\n"
                                      "1 2.5 0.5 30 0.4\n[End]\n");
    const TRun r = Cli({"convert", in, home.File("amp.s2p")});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("note: The noise data of amp.ts (from line 10) were skipped")) << r.Err.toStdString();
    const TTouchstoneData back = ReadTouchstoneData(home.File("amp.s2p").toStdString());
    ASSERT_EQ(back.TwoPort.S21.size(), 2u);
    EXPECT_FLOAT_EQ(back.TwoPort.S21[1].Value.Re, 0.2f);
    EXPECT_FLOAT_EQ(back.TwoPort.S12[1].Value.Re, 0.3f);
    EXPECT_EQ(back.TwoPort.S21[1].Freq, 20000000000);

    // A 2.0 file says what it holds, whatever its name; a version 1 file's name must fit.
    EXPECT_EQ(Cli({"convert", in, home.File("v2.ts"), "--touchstone", "2"}).Code, ExitOk);
    EXPECT_NE(test::ReadBytes(home.File("v2.ts").toStdString()).find("[Two-Port Data Order] 21_12"),
              std::string::npos);
    EXPECT_EQ(Cli({"convert", in, home.File("v1.s1p")}).Code, ExitFailure);

    const TRun bad = Cli({"convert", in, home.File("x.s2p"), "--touchstone", "3"});
    EXPECT_EQ(bad.Code, ExitUsage);
    EXPECT_TRUE(bad.Err.contains("--touchstone: '3' is not 1 or 2")) << bad.Err.toStdString();
    const TRun lone = Cli({"fit", WriteBenchFile(home, "d.s1p", 1000000, 60000000, 101), "--touchstone", "2"});
    EXPECT_EQ(lone.Code, ExitUsage);
    EXPECT_TRUE(lone.Err.contains("--touchstone sets the version of --model")) << lone.Err.toStdString();

    // What the program does not read is refused naming it.
    const QString four = home.File("four.ts");
    WriteFileAtomic(four.toStdString(), "[Version] 2.0\n[Number of Ports] 4\n");
    const TRun refused = Cli({"params", four});
    EXPECT_EQ(refused.Code, ExitFailure);
    EXPECT_TRUE(refused.Err.contains("4 ports (one- and two-port files are read)")) << refused.Err.toStdString();
}
