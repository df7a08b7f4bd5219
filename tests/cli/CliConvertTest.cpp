// orvalis-cli convert and --format, the output guard of the commands that write files, and
// calibrate keeping comments and every concurrent run's standard.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <string>
#include <vector>

#include "calibration/Calibr.h"
#include "cli/Cli.h"
#include "cli/CliInProcess.h"
#include "core/Impedance.h"
#include "core/TextFile.h"
#include "sim/BoardSim.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"

using namespace orvalis;
using namespace orvalis::cli;

namespace {

using TResult = orvalis::clitest::TCliRun;

// Runs the command line inside this test process; the result carries the exit code in Code and the
// captured text in Out and Err.
TResult RunCommand(const QStringList& AArgs)
{
    return orvalis::clitest::RunInProcess(AArgs);
}

// Writes AText to a file named AName in the temporary home through WriteFileAtomic and returns the
// full path, so a test can hand another tool's Touchstone text to the command line.
QString Write(const test::TempHome& AHome, const QString& AName, const std::string& AText)
{
    const QString name = AHome.File(AName);
    WriteFileAtomic(name.toStdString(), AText);
    return name;
}

// Checks the two arrays point by point: the same count, identical frequencies, and a complex
// difference within ARelative of the held magnitude plus 1e-7. For example, |a| = 0.5 with
// ARelative 1e-5 allows 5.1e-6. The absolute floor keeps a zero held value from demanding an exact
// zero back.
void ExpectClose(const TScanArray& AHeld, const TScanArray& ABack, double ARelative, const std::string& AWhat)
{
    ASSERT_EQ(AHeld.size(), ABack.size()) << AWhat;
    for (std::size_t i = 0; i < AHeld.size(); ++i) {
        EXPECT_EQ(AHeld[i].Freq, ABack[i].Freq) << AWhat;
        const std::complex<double> a(AHeld[i].Value.Re, AHeld[i].Value.Im), b(ABack[i].Value.Re, ABack[i].Value.Im);
        EXPECT_LE(std::abs(a - b), ARelative * std::abs(a) + 1e-7) << AWhat << " point " << i;
    }
}

}  // namespace

// Files of other tools in each form, unit and resistance come out as the program writes them,
// with the same data, in the form asked for.
TEST(CliConvert, FilesOfOtherToolsAreNormalised)
{
    // Each test gets its own temporary home, so file names can repeat across tests.
    test::TempHome home;
    // kHz, dB and a 75 Ω reference, none of which the expected headers below carry: every output
    // is expected in GHz against R 50.
    const QString oneOk =
        Write(home, "other1.s1p", "! another tool\n# kHz S DB R 75\n100 -6.0206 -30\n30000 -40 0\n61000 -0.5 120.5\n");
    const QString two = Write(home, "other.s2p",
                              "# Hz S RI R 75\n100000 0.1 0 0.5 -0.5 0.5 -0.5 0.2 0.1\n"
                              "61000000 -1 0 0.3 -0.7 0.3 -0.7 1 0\n");
    // A file the reader refuses (frequencies out of order) is not converted.
    const QString bad = Write(home, "bad.s1p", "# kHz S DB R 50\n200 -6 0\n100 -6 0\n");
    // The refused input gives ExitFailure, and no output file is left behind.
    EXPECT_EQ(RunCommand({"convert", bad, home.File("x.s1p")}).Code, ExitFailure);
    EXPECT_FALSE(QFileInfo::exists(home.File("x.s1p")));

    struct TCase {
        QString In, Out, Format, Option;
    };
    // An empty Format passes no --format and expects MA. The given formats are written in upper
    // and lower case ("RI", "ri"), so both spellings must be accepted.
    const std::vector<TCase> cases = {
        {oneOk, "a.s1p", "", "# GHz S MA R 50"},  {oneOk, "b.s1p", "db", "# GHz S DB R 50"},
        {oneOk, "c.s1p", "RI", "# GHz S RI R 50"}, {two, "d.s2p", "ma", "# GHz S MA R 50"},
        {two, "e.s2p", "db", "# GHz S DB R 50"},  {two, "f.s2p", "ri", "# GHz S RI R 50"},
    };
    // Each case converts, finds the expected option line in the output, then reads both files back
    // and compares every data field.
    for (const TCase& c : cases) {
        const QString out = home.File(c.Out);
        QStringList args{"convert", c.In, out};
        if (!c.Format.isEmpty())
            args << "--format" << c.Format;
        const TResult r = RunCommand(args);
        ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
        const std::string text = test::ReadBytes(out.toStdString());
        EXPECT_NE(text.find(c.Option.toStdString()), std::string::npos) << text;
        const TTouchstoneData held = ReadTouchstoneData(c.In.toStdString());
        const TTouchstoneData back = ReadTouchstoneData(out.toStdString());
        const std::string what = c.Out.toStdString();
        // A field that holds no points in both reads has size zero and passes with no point
        // checks.
        ExpectClose(held.Reflection, back.Reflection, 1e-5, what);
        ExpectClose(held.TwoPort.S11, back.TwoPort.S11, 1e-6, what + " S11");
        ExpectClose(held.TwoPort.S21, back.TwoPort.S21, 1e-6, what + " S21");
        ExpectClose(held.TwoPort.S12, back.TwoPort.S12, 1e-6, what + " S12");
        ExpectClose(held.TwoPort.S22, back.TwoPort.S22, 1e-6, what + " S22");
    }
    // "-" is the standard output.
    const TResult r = RunCommand({"convert", two, "-", "--format", "ri"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // Standard output gets CRLF line ends, and the first frequency, 100000 Hz, appears as
    // 0.000100000 GHz.
    EXPECT_TRUE(r.Out.contains("# GHz S RI R 50\r\n0.000100000")) << r.Out.toStdString();
    // Checks that no file literally named "-" was created in the current directory.
    EXPECT_FALSE(QFileInfo::exists("-"));
}

// Every command that writes a file, through the one guard: its inputs (also through a link),
// devices, FIFOs and sockets are refused and left as they are; "-" is the standard output where
// the command writes text; nothing else is created.
TEST(CliConvert, OutputsAreGuardedInEveryCommand)
{
    test::TempHome home;
    TScanArray s11;
    // Thirty points from 1 MHz to 30 MHz in 1 MHz steps, with the imaginary part rising along the
    // scan.
    for (int i = 0; i < 30; ++i)
        s11.push_back(TScanPoint{1000000 + 1000000 * i, TComplex(0.2f, -0.5f + 0.03f * i), 0});
    const QString in = home.File("cable.s1p");
    WriteTouchstoneFile(in.toStdString(), s11, {});
    const QString link = home.File("link.s1p");
    // A link to the input, so the guard has to resolve links to recognise the input under another
    // name.
    ASSERT_EQ(::symlink(in.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    const QString fifo = home.File("pipe");
    // A FIFO that has no reader would block a plain open for writing, so it must be refused on its
    // file type.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // Snapshot of the input's bytes, compared after every case has run.
    const std::string original = test::ReadBytes(in.toStdString());

    struct TCase {
        QStringList Args;
        int Code;
        QString Message;
    };
    // Naming the input as the output is a usage error. Devices, pipes and a .s2p name for one-port
    // data are failures. Inputs are guarded as well as outputs, as the fifo and /dev/zero inputs
    // and --cal show.
    const std::vector<TCase> cases = {
        {{"convert", in, in}, ExitUsage, "is the input file"},
        {{"convert", in, link}, ExitUsage, "is the input file"},
        {{"convert", link, in}, ExitUsage, "is the input file"},
        {{"convert", in, "/dev/null"}, ExitFailure, "is not a regular file (a device)"},
        {{"convert", in, fifo}, ExitFailure, "is not a regular file (a pipe)"},
        {{"convert", in, home.File("one.s2p")}, ExitFailure, "name the output .s1p"},
        {{"convert", in, home.File("x.s1p"), "--format", "mag"}, ExitUsage, "--format: 'mag' is not ma, db or ri"},
        {{"convert", fifo, home.File("x.s1p")}, ExitFailure, "is not a regular file (a pipe)"},
        {{"convert", "/dev/zero", home.File("x.s1p")}, ExitFailure, "is not a regular file (a device)"},
        {{"tdr", in, "--out", in}, ExitUsage, "is the input file"},
        {{"tdr", in, "--out", link}, ExitUsage, "is the input file"},
        {{"tdr", in, "--out", "/dev/null"}, ExitFailure, "is not a regular file (a device)"},
        {{"tdr", in, "--out", fifo}, ExitFailure, "is not a regular file (a pipe)"},
        {{"params", fifo}, ExitFailure, "is not a regular file (a pipe)"},
        {{"fit", in, "--png", link}, ExitUsage, "is the input file"},
        {{"fit", in, "--png", "/dev/null"}, ExitFailure, "is not a regular file (a device)"},
        {{"measure", "--cal", "/dev/zero", "--mode", "reflection", "--out", home.File("m.s1p")}, ExitFailure,
         "is not a regular file (a device)"},
    };
    for (const TCase& c : cases) {
        const TResult r = RunCommand(c.Args);
        EXPECT_EQ(r.Code, c.Code) << c.Args.join(' ').toStdString() << ": " << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(c.Message)) << c.Args.join(' ').toStdString() << ": " << r.Err.toStdString();
    }
    // The input is untouched after all the refused runs.
    EXPECT_EQ(test::ReadBytes(in.toStdString()), original);
    struct stat st {};
    // lstat does not follow the link, so this checks the link itself is still a link.
    ASSERT_EQ(::lstat(link.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // stat follows the path; the pipe must still be a FIFO and not a file written over it.
    ASSERT_EQ(::stat(fifo.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // QDir::System lists special files such as the FIFO. A count of 3 means none of the refused
    // cases created x.s1p, one.s2p, m.s1p or any other file.
    EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files | QDir::System).size(), 3);  // in, link, pipe

    // tdr --out - writes the CSV to the standard output instead of a file named "-".
    const TResult r = RunCommand({"tdr", in, "--out", "-"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // Either the CSV header or at least one comma counts as CSV on standard output.
    EXPECT_TRUE(r.Out.startsWith("time_s") || r.Out.contains(',')) << r.Out.left(200).toStdString();
    // A file named "-" would land in the current directory, not in the temporary home.
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("-")));
}

namespace {

// Two simulated boards listen on localhost. Port 0 lets the system pick free ports, and FPorts[i]
// belongs to FSim[i].
class CliCalibrateFile : public testing::Test {
protected:
    void SetUp() override
    {
        for (TBoardSimulator& s : FSim) {
            // A fixed seed makes the simulated measurements repeatable.
            s.SetSeed(3);
            FPorts.push_back(s.Listen(QHostAddress::LocalHost, 0));
        }
    }
    // Builds the host:port text that --board takes.
    QString Board(int AIndex) const { return QString("127.0.0.1:%1").arg(FPorts[AIndex]); }

    test::TempHome FHome;
    TBoardSimulator FSim[2];
    std::vector<quint16> FPorts;
};

}  // namespace

// A calibration file the user wrote notes into keeps them when calibrate adds a standard.
TEST_F(CliCalibrateFile, CalibrateKeepsComments)
{
    const QString cal = FHome.File("cal.ini");
    FSim[0].SetDevice(TSimDevice::Open());
    // The first run creates the file with a 10-point open.
    TResult r = RunCommand({"calibrate", "--board", Board(0), "--cal", cal, "--standard", "open", "--points", "10"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    const std::string measured = test::ReadBytes(cal.toStdString());
    // Puts a note before the measured content and another after it, with CRLF line ends.
    WriteFileAtomic(cal.toStdString(), "; bench 3, port 1\r\n" + measured + "; open from kit B\r\n");
    FSim[0].SetDevice(TSimDevice::Short());
    r = RunCommand({"calibrate", "--board", Board(0), "--cal", cal, "--standard", "short"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    const std::string text = test::ReadBytes(cal.toStdString());
    // rfind with position 0 is a prefix test: the leading note must still come first, directly
    // followed by [Settings].
    EXPECT_EQ(text.rfind("; bench 3, port 1\r\n[Settings]\r\n", 0), 0u) << text;
    // The trailing note is expected directly under the [Open] header line of the rewritten file.
    EXPECT_NE(text.find("[Open]\r\n; open from kit B\r\n"), std::string::npos) << text;
    TCalibrationData clb;
    clb.LoadFromFile(cal.toStdString());
    // The short run passed no --points, yet it is expected to match the 10 points of the open
    // already in the file.
    EXPECT_EQ(clb.DataO.size(), 10u);
    EXPECT_EQ(clb.DataS.size(), 10u);
}

// Two calibrate runs on one file at the same time (two programs, two boards): the file keeps
// both standards, whichever finishes first.
TEST_F(CliCalibrateFile, ConcurrentRunsKeepEveryStandard)
{
    // Two separate programs are needed for a real race, so the built executable is looked up
    // beside the test directory, and the test is skipped without it.
    const QString program = QCoreApplication::applicationDirPath() + "/../programs/orvalis-cli";
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "orvalis-cli is not built next to the tests";
    const QString cal = FHome.File("cal.ini");
    FSim[0].SetDevice(TSimDevice::Open());
    // Seeds the file with a 40-point open that both concurrent runs must keep.
    ASSERT_EQ(RunCommand({"calibrate", "--board", Board(0), "--cal", cal, "--standard", "open", "--points", "40"}).Code,
              ExitOk);
    FSim[0].SetDevice(TSimDevice::Short());
    FSim[1].SetDevice(TSimDevice::Load());
    // A second round repeats the race on a file that already holds short and load.
    for (int round = 0; round < 2; ++round) {
        QProcess a, b;
        a.start(program, {"calibrate", "--board", Board(0), "--cal", cal, "--standard", "short"});
        b.start(program, {"calibrate", "--board", Board(1), "--cal", cal, "--standard", "load"});
        // Each process gets 60 seconds before the test fails instead of hanging.
        ASSERT_TRUE(a.waitForFinished(60000));
        ASSERT_TRUE(b.waitForFinished(60000));
        EXPECT_EQ(a.exitCode(), ExitOk) << a.readAllStandardError().toStdString();
        EXPECT_EQ(b.exitCode(), ExitOk) << b.readAllStandardError().toStdString();
        TCalibrationData clb;
        clb.LoadFromFile(cal.toStdString());
        // After each round every standard must be present with the open's 40 points, whichever
        // process wrote last.
        EXPECT_EQ(clb.DataO.size(), 40u) << "round " << round;
        EXPECT_EQ(clb.DataS.size(), 40u) << "round " << round;
        EXPECT_EQ(clb.DataL.size(), 40u) << "round " << round;
    }
}
