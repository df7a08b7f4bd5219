// measure --repeat on the simulated board: numbered files or one file rewritten, JSON lines,
// and an interrupt that lets the sweep under way finish.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include "calibration/Calibr.h"
#include "cli/Cli.h"
#include "cli/CliBoard.h"
#include "cli/CliRepeat.h"
#include "core/TextFile.h"
#include "sim/BoardSim.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {
namespace {

TEST(CliRepeatNames, TheIndexGoesBeforeTheSuffix)
{
    const std::pair<QString, QString> cases[] = {
        {"dut.s1p", "dut-0007.s1p"},         {"/tmp/a.b/dut.s2p", "/tmp/a.b/dut-0007.s2p"},
        {"dut.tar.s1p", "dut.tar-0007.s1p"}, {"dut", "dut-0007"},
        {"dir.d/dut", "dir.d/dut-0007"},     {".s1p", ".s1p-0007"},
    };
    for (const auto& [out, expected] : cases)
        EXPECT_EQ(NumberedName(out, 7), expected) << out.toStdString();
    EXPECT_EQ(NumberedName("dut.s1p", 12345), "dut-12345.s1p");
}

struct TRun {
    int Code = 0;
    QString Out;
    QString Err;
};

class CliRepeat : public testing::Test {
protected:
    void SetUp() override
    {
        FSim.SetSeed(5);
        FSim.SetSpeed(3.0);
        FBoard = QString("127.0.0.1:%1").arg(FSim.Listen(QHostAddress::LocalHost, 0));
        FCal = FHome.File("cal.ini");
        const QStringList plan{"--start", "1M", "--stop", "30M", "--points", "20"};
        for (const auto& [name, device] :
             {std::pair{"open", TSimDevice::Open()}, std::pair{"short", TSimDevice::Short()},
              std::pair{"load", TSimDevice::Load()}}) {
            FSim.SetDevice(device);
            ASSERT_EQ(Run(QStringList{"calibrate", "--cal", FCal, "--standard", name} + plan).Code, ExitOk);
        }
        FSim.SetDevice(TSimDevice::SeriesRlc(20.0, 1e-6, 200e-12));
    }

    TRun Run(QStringList AArgs)
    {
        TRun r;
        QTextStream o(&r.Out), e(&r.Err);
        r.Code = RunCli(AArgs << "--board" << FBoard, o, e, {400, false});
        o.flush();
        e.flush();
        return r;
    }

    TRun Measure(const QStringList& AExtra)
    {
        return Run(QStringList{"measure", "--cal", FCal, "--mode", "reflection", "--out", FHome.File("dut.s1p"),
                               "--fit-order", "1"} +
                   AExtra);
    }

    QStringList Files() const { return QDir(FHome.Path()).entryList(QDir::Files, QDir::Name); }

    static std::size_t Points(const QString& AFile)
    {
        TScanArray z, s21;
        ReadTouchstoneFile(AFile.toStdString(), z, s21);
        return z.size();
    }

    test::TempHome FHome;
    TBoardSimulator FSim;
    QString FBoard;
    QString FCal;
};

TEST_F(CliRepeat, NumberedFilesAndOneJsonLinePerSweep)
{
    const TRun r = Measure({"--repeat", "3", "--json", "--analyze"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_EQ(Files(), (QStringList{"cal.ini", "dut-0001.s1p", "dut-0002.s1p", "dut-0003.s1p"}));
    const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.Out.toStdString();
    for (int i = 0; i < 3; ++i) {
        QJsonParseError error;
        const QJsonObject json = QJsonDocument::fromJson(lines[i].toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i].toStdString();
        EXPECT_EQ(json["sweep"].toInt(), i + 1);
        EXPECT_EQ(json["points"].toInt(), 20);
        EXPECT_EQ(json["file"].toString(), FHome.File(NumberedName("dut.s1p", i + 1)));
        EXPECT_FALSE(json["time"].toString().isEmpty());
        EXPECT_TRUE(json["circuit"].toObject()["fit"].toBool()) << lines[i].toStdString();
        // A measured sweep carries a variance for every point: its noise serves the ±.
        EXPECT_EQ(json["circuit"].toObject()["uncertainty_from"].toString(), "point_variances");
        EXPECT_TRUE(json["analysis"].isObject());
        EXPECT_EQ(Points(json["file"].toString()), 20u);
    }
    EXPECT_EQ(FSim.Stats().FreqCommands, 6u * 20u);  // three standards and three sweeps
}

TEST_F(CliRepeat, LatestRewritesOneFile)
{
    const TRun r = Measure({"--repeat", "2", "--latest"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_EQ(Files(), (QStringList{"cal.ini", "dut.s1p"}));
    EXPECT_EQ(r.Out.count("Saved 20 points to " + FHome.File("dut.s1p")), 2) << r.Out.toStdString();
    EXPECT_EQ(Points(FHome.File("dut.s1p")), 20u);
}

// Ctrl+C while the second sweep of an endless run is under way: that sweep completes and is
// saved, the stream is stopped and the run ends with 130; every file written is whole.
TEST_F(CliRepeat, InterruptEndsAfterTheSweepInProgress)
{
    FSim.SetSpeed(1.0);  // a second sweep of about 100 ms: time to see it under way
    QTimer interrupter;
    QObject::connect(&interrupter, &QTimer::timeout, [&] {
        if (FSim.Stats().FreqCommands >= 3 * 20 + 20 + 2) {
            interrupter.stop();
            RequestInterrupt();
        }
    });
    interrupter.start(2);
    const TRun r = Measure({"--repeat", "0", "--json"});
    EXPECT_EQ(r.Code, ExitInterrupted);
    EXPECT_EQ(r.Err, "orvalis-cli: interrupted after sweep 2; the board's stream was stopped\n");
    EXPECT_EQ(Files(), (QStringList{"cal.ini", "dut-0001.s1p", "dut-0002.s1p"}));
    EXPECT_EQ(Points(FHome.File("dut-0002.s1p")), 20u);
    EXPECT_EQ(r.Out.count('\n'), 2);
    EXPECT_EQ(FSim.Stats().FreqCommands, 5u * 20u);
}

TEST_F(CliRepeat, UsageErrors)
{
    for (const QStringList& extra :
         {QStringList{"--latest"}, QStringList{"--repeat", "-1"}, QStringList{"--repeat", "x"}}) {
        const TRun r = Measure(extra);
        EXPECT_EQ(r.Code, ExitUsage) << extra.join(' ').toStdString();
    }
    EXPECT_EQ(Files(), QStringList{"cal.ini"});
}

// The calibration file under a name the run would give one of its sweeps: refused before the
// first sweep, with nothing written, whether the name is the file or a link to it.
TEST_F(CliRepeat, ANumberedNameThatIsTheCalibrationIsRefusedBeforeAnySweep)
{
    const std::uint64_t calibrationSweeps = FSim.Stats().FreqCommands;
    ASSERT_TRUE(QFile::copy(FCal, FHome.File("dut-0002.s1p")));
    ASSERT_EQ(::symlink(FCal.toLocal8Bit().constData(), FHome.File("dut-0007.s1p").toLocal8Bit().constData()), 0);
    const struct {
        const char* Cal;
        const char* Repeat;
        int Code;
    } cases[] = {
        {"dut-0002.s1p", "3", ExitUsage},  // the file itself
        {"dut-0002.s1p", "0", ExitUsage},  // until interrupted: every index
        {"cal.ini", "9", ExitUsage},       // a link among the numbered names
        {"cal.ini", "6", ExitOk},          // the link lies beyond the run
    };
    for (const auto& c : cases) {
        const TRun r = Run({"measure", "--cal", FHome.File(c.Cal), "--mode", "reflection", "--out",
                            FHome.File("dut.s1p"), "--fit-order", "1", "--repeat", c.Repeat});
        EXPECT_EQ(r.Code, c.Code) << c.Cal << " " << c.Repeat << ": " << r.Err.toStdString();
        if (c.Code == ExitUsage) {
            EXPECT_TRUE(r.Err.contains("it would be overwritten")) << r.Err.toStdString();
            EXPECT_FALSE(QFile::exists(FHome.File("dut-0001.s1p"))) << c.Cal << " " << c.Repeat;
            EXPECT_EQ(FSim.Stats().FreqCommands, calibrationSweeps) << c.Cal << " " << c.Repeat;
        }
    }
    EXPECT_EQ(Points(FHome.File("dut-0006.s1p")), 20u);
}

// A run killed while saving (SIGKILL, a power cut) leaves its temporary file; the next run of
// the same output removes it, and only it: those of a live process and of other outputs stay.
TEST_F(CliRepeat, LatestRemovesWhatAKilledRunLeftBehind)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // a process id that no longer runs
    const QString dead = QString::number(child);
    for (const QString& name : {"dut.s1p.tmp" + dead + "_3", QString("dut.s1p.tmp1_0"), "other.s1p.tmp" + dead + "_0",
                                "dut.s1p.tmp" + dead + "_3.keep", "dut.s1p.tmp" + dead})
        WriteFileAtomic(FHome.File(name).toStdString(), "half a file");
    const TRun r = Measure({"--repeat", "2", "--latest"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    QStringList left = Files(), kept{"cal.ini",        "dut.s1p", "dut.s1p.tmp" + dead, "dut.s1p.tmp" + dead + "_3.keep",
                                     "dut.s1p.tmp1_0", "other.s1p.tmp" + dead + "_0"};
    left.sort();
    kept.sort();  // the process id decides where its names sort
    EXPECT_EQ(left.join(' ').toStdString(), kept.join(' ').toStdString());
}

// A calibration that cannot correct the sweep (its three standards read alike: no impedance,
// not even 0 or an open) is an error: no file is written, and the message says how many points
// failed.
TEST_F(CliRepeat, AMeasurementThatCannotBeCorrectedIsAnError)
{
    TCalibrationData clb;
    clb.LoadFromFile(FCal.toStdString());
    clb.DataO = clb.DataL;
    clb.DataS = clb.DataL;
    clb.SaveToFile(FCal.toStdString());
    for (const QStringList& extra : {QStringList{}, QStringList{"--repeat", "2", "--latest"}}) {
        const TRun r = Measure(extra);
        EXPECT_EQ(r.Code, ExitFailure) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains("20 of 20 points could not be corrected")) << r.Err.toStdString();
        EXPECT_EQ(Files(), QStringList{"cal.ini"});
    }
}

}  // namespace
}  // namespace orvalis::cli
