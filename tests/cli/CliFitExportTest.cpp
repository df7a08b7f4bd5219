// orvalis-cli fit with a band, the element uncertainties, the SPICE netlist and the model as
// Touchstone.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "cli/Cli.h"
#include "cli/CliInProcess.h"
#include "core/Impedance.h"
#include "fitting/FitBand.h"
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

// Two parallel tanks in series, resonant near 10 and 40 MHz, 1 to 60 MHz in 600 points, with
// a little noise on Γ.
const TTankList TwoTanks = {TTank(253e-12f, 1e-3f, 1e-6f, 0.0f), TTank(63.3e-12f, 2e-3f, 0.25e-6f, 0.0f)};

QString WriteDevice(const test::TempHome& AHome)
{
    std::mt19937 gen(11);
    std::normal_distribution<double> nd(0.0, 1e-4);
    TScanArray s11;
    for (int i = 0; i < 600; ++i) {
        const int f = 1000000 + i * 100000;
        TComplex g = GammaFromImpedance(FittedCircuitImpedance(TwoTanks, f));
        g = CAdd(g, TComplex(float(nd(gen)), float(nd(gen))));
        s11.push_back({f, g, 0.0f});
    }
    const QString name = AHome.File("two_tanks.s1p");
    WriteTouchstoneFile(name.toStdString(), s11, {});
    return name;
}

}  // namespace

TEST(CliFitExport, NoiseWeightingIsAskedForByName)
{
    test::TempHome home;
    const QString file = WriteDevice(home);
    const TRun plain = Cli({"fit", file, "--order", "4", "--json"});
    const TRun noise = Cli({"fit", file, "--order", "4", "--weight", "noise", "--json"});
    ASSERT_EQ(plain.Code, ExitOk) << plain.Err.toStdString();
    ASSERT_EQ(noise.Code, ExitOk) << noise.Err.toStdString();
    const QJsonObject p = QJsonDocument::fromJson(plain.Out.toUtf8()).object();
    const QJsonObject n = QJsonDocument::fromJson(noise.Out.toUtf8()).object();
    EXPECT_EQ(p["weighting"].toString(), "frequency");
    EXPECT_EQ(n["weighting"].toString(), "noise");
    EXPECT_TRUE(n["fit"].toBool());
    EXPECT_EQ(n["uncertainty_from"].toString(), "residuals");  // a file carries no variances
    // Both find the device's two tanks.
    EXPECT_EQ(n["tanks"].toArray().size(), p["tanks"].toArray().size());
    const TRun bad = Cli({"fit", file, "--weight", "ohms"});
    EXPECT_EQ(bad.Code, ExitUsage) << bad.Out.toStdString();
    EXPECT_TRUE(bad.Err.contains("--weight must be frequency or noise")) << bad.Err.toStdString();
}

TEST(CliFitExport, BandUncertaintiesSpiceAndModel)
{
    test::TempHome home;
    const QString file = WriteDevice(home);
    const QString cir = home.File("fit.cir"), model = home.File("model.s1p");
    const TRun r = Cli({"fit", file, "--from", "5M", "--to", "15M", "--json", "--spice", cir, "--model", model});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(r.Out.toUtf8()).object();
    EXPECT_EQ(json["band"].toObject()["from_hz"].toInt(), 5000000);
    EXPECT_EQ(json["band"].toObject()["to_hz"].toInt(), 15000000);
    EXPECT_EQ(json["rms_points"].toInt(), 101);  // the band's points, not the file's 600
    EXPECT_EQ(json["uncertainty_from"].toString(), "residuals");
    int elements = 0;
    for (const QJsonValue& t : json["tanks"].toArray()) {
        for (const QJsonValue& e : t.toObject()["elements"].toArray()) {
            const QJsonObject el = e.toObject();
            ++elements;
            ASSERT_TRUE(el["uncertainty"].isDouble()) << el["name"].toString().toStdString();
            EXPECT_GT(el["uncertainty"].toDouble(), 0.0);
            EXPECT_EQ(el["determined"].toBool(), el["uncertainty"].toDouble() <= el["value"].toDouble());
        }
    }
    EXPECT_GE(elements, 3);

    // The netlist names its source, band, order and error.
    QFile net(cir);
    ASSERT_TRUE(net.open(QIODevice::ReadOnly));
    const QString netText = QString::fromUtf8(net.readAll());
    EXPECT_TRUE(netText.startsWith("* RLC circuit fitted by Orvalis to two_tanks.s1p\n* band: 5 MHz to 15 MHz; order 2; "
                                   "RMS error "))
        << netText.toStdString();
    EXPECT_TRUE(netText.contains(".subckt ORVALIS_FIT T1 T2\n"));

    // The model on the file's frequencies: close to the measurement in the band (order 2 leaves
    // the far tank's slope, a few hundredths of Γ at the band's edges).
    TScanArray refl, trans;
    ReadTouchstoneFile(model.toStdString(), refl, trans);
    ASSERT_EQ(refl.size(), 600u);
    TScanArray measured;
    ReadTouchstoneFile(file.toStdString(), measured, trans);
    for (std::size_t i = 0; i < refl.size(); ++i) {
        EXPECT_EQ(refl[i].Freq, measured[i].Freq);
        // The reader gives impedances; compared as reflection coefficients, as written.
        if (refl[i].Freq >= 5000000 && refl[i].Freq <= 15000000) {
            EXPECT_LT(CAbs(CSub(GammaFromImpedance(refl[i].Value), GammaFromImpedance(measured[i].Value))), 0.03)
                << refl[i].Freq;
        }
    }
    const TComplex at6M = refl[50].Value;
    // ... or N points over the band, the same model.
    ASSERT_EQ(Cli({"fit", file, "--from", "5M", "--to", "15M", "--model", model, "--points", "11"}).Code, ExitOk);
    ReadTouchstoneFile(model.toStdString(), refl, trans);
    ASSERT_EQ(refl.size(), 11u);
    EXPECT_EQ(refl.front().Freq, 5000000);
    EXPECT_EQ(refl[1].Freq, 6000000);
    EXPECT_TRUE(CEqual(refl[1].Value, at6M));
    EXPECT_EQ(refl.back().Freq, 15000000);

    // The text says which band the circuit and its error hold for, and the ± values.
    const TRun text = Cli({"fit", file, "--from", "5M", "--to", "15M"});
    ASSERT_EQ(text.Code, ExitOk);
    EXPECT_TRUE(text.Out.startsWith("RLC fit, order 2: fitted over 5 MHz to 15 MHz, ")) << text.Out.toStdString();
    EXPECT_TRUE(text.Out.contains(" ± ")) << text.Out.toStdString();
    EXPECT_TRUE(text.Out.contains("over 101 of 600 points (left out: 499 outside the fitted band)"))
        << text.Out.toStdString();
}

TEST(CliFitExport, WrongBandsAndOptionsAreRefused)
{
    test::TempHome home;
    const QString file = WriteDevice(home);
    const struct {
        QStringList Args;
        int Code;
        QString Message;
    } cases[] = {
        {{"--from", "5M"}, ExitUsage, "--from and --to go together"},
        {{"--from", "15M", "--to", "5M"}, ExitUsage, "--from must be below --to"},
        {{"--points", "11"}, ExitUsage, "--points sets the points of --model"},
        {{"--model", home.File("m.s1p"), "--points", "1"}, ExitUsage, "--points"},
        {{"--from", "5M", "--to", "5.1M"}, ExitFailure, "the fit band 5 MHz to 5.1 MHz holds 2 points of"},
        {{"--spice", file}, ExitUsage, "it would be overwritten"},
        // Two outputs under one name, however it is written: refused before either is written.
        {{"--spice", home.File("o.cir"), "--png", home.File("o.cir")}, ExitUsage, "name the same file"},
        {{"--model", home.File("o.s1p"), "--spice", home.Path() + "/./o.s1p"}, ExitUsage, "name the same file"},
        {{"--png", home.File("o.png"), "--spice", home.File("o.cir"), "--model", home.Path() + "/../" +
          QFileInfo(home.Path()).fileName() + "/o.cir"}, ExitUsage, "--spice '" + home.File("o.cir") + "' and --model"},
        // The model is a one-port file: named .s2p, the program's own reader would refuse it.
        {{"--model", home.File("m.s2p")}, ExitUsage, "name it .s1p, not"},
    };
    for (const auto& c : cases) {
        const TRun r = Cli(QStringList{"fit", file} + c.Args);
        EXPECT_EQ(r.Code, c.Code) << c.Args.join(' ').toStdString();
        EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
    }
    for (const char* name : {"m.s1p", "m.s2p", "o.cir", "o.s1p", "o.png"})
        EXPECT_FALSE(QFile::exists(home.File(name))) << name;
}

// Levels no measurement has (+400 dB, +150 dB: a reflection beyond what an impedance in Single
// keeps) are refused by every command that reads the file, naming the file and the line.
TEST(CliFitExport, LevelsNoMeasurementHasAreRefusedNamingTheLine)
{
    test::TempHome home;
    for (const char* level : {"400", "150", "-400"}) {
        const QString file = home.File("levels.s1p");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("# MHz S DB R 50\n");
        for (int i = 1; i <= 30; ++i)
            f.write(QString("%1 %2 %3\n").arg(i).arg(i == 4 ? QString(level) : "-3").arg(i * 5).toUtf8());
        f.close();
        for (const QStringList& args : {QStringList{"fit", file}, QStringList{"params", file},
                                        QStringList{"analyze", file}, QStringList{"tdr", file},
                                        QStringList{"convert", file, home.File("back.s1p")}}) {
            const TRun r = Cli(args);
            if (QString(level) == "-400") {  // deep, but a level like any other
                EXPECT_NE(r.Code, ExitUsage) << args.join(' ').toStdString();
                EXPECT_FALSE(r.Err.contains("levels.s1p on line")) << r.Err.toStdString();
                continue;
            }
            EXPECT_EQ(r.Code, ExitFailure) << args.join(' ').toStdString();
            EXPECT_TRUE(r.Err.contains(QString("'%1' in levels.s1p on line 5").arg(level))) << r.Err.toStdString();
            EXPECT_FALSE(QFile::exists(home.File("back.s1p")));
        }
    }
}
