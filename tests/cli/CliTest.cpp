// orvalis-cli, run in-process against the board simulator on loopback and against fixture files.
#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>
#include <functional>
#include <optional>
#include <vector>

#include "calibration/Calibr.h"
#include "cli/Cli.h"
#include "cli/CliArgs.h"
#include "cli/CliBoard.h"
#include "cli/CliReport.h"
#include "core/Impedance.h"
#include "core/NumText.h"
#include "core/TextFile.h"
#include "sim/BoardSim.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"
#include "views/RlcFrm.h"

namespace orvalis::cli {
namespace {

// One GUI application for the whole run: the sweeps need an event loop, the circuit picture
// needs fonts. The offscreen platform never needs a display.
class TQtEnvironment : public testing::Environment {
public:
    // Runs once before any test. The platform variable has to be in the environment before the
    // application object is built, because Qt reads it while constructing the application; set
    // later, it would not pick the offscreen platform.
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QGuiApplication keeps references to argc and argv for its whole life, so both are
        // members of the environment rather than locals that would be gone when SetUp returns.
        FApp = std::make_unique<QGuiApplication>(FArgc, FArgv);
    }
    // Destroys the application after the last test. Every Qt object made by the tests must be gone
    // by then.
    void TearDown() override { FApp.reset(); }

private:
    int FArgc = 1;
    // A writable array, because argv entries are char*; a string literal could not be stored there
    // without casting away const.
    char FName[16] = "test_cli";
    // Null-terminated, as argv is by convention; the count in FArgc excludes the terminator.
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QGuiApplication> FApp;
};
// gtest takes ownership of the environment. Registering it in a namespace-scope initializer makes
// it run before RUN_ALL_TESTS starts the first test; the pointer itself is never read, hence
// maybe_unused.
[[maybe_unused]] testing::Environment* const GQtEnvironment = testing::AddGlobalTestEnvironment(new TQtEnvironment);

QString Fixture(const QString& AName)
{
    // Fixtures sit in the cli subfolder of the folder named by the ORVALIS_TEST_DATA_DIR macro, so
    // tests pass bare file names such as "series_rlc.s1p".
    return QString(ORVALIS_TEST_DATA_DIR) + "/cli/" + AName;
}

// What one in-process run of the tool produced: its exit code and everything it wrote to standard
// output and standard error.
struct TRun {
    // -1 until RunCli returns a code.
    int Code = -1;
    QString Out;
    QString Err;
};

// Failure tests shorten the link's watchdog so a silent board is noticed quickly.
constexpr int TestWatchdog = 400;

// Runs the tool with both streams writing into the TRun strings, so tests inspect exact output
// without a child process. The default hooks pass the short watchdog and leave progress off; the
// sweep test that passes true as the second field is the one that sees a progress bar.
TRun Cli(const QStringList& AArgs, TCliHooks AHooks = {TestWatchdog, false})
{
    TRun r;
    QTextStream out(&r.Out);
    QTextStream err(&r.Err);
    // RunCli is given a copy of the hooks; the watchdog decides how fast a silent board turns into
    // ExitNoBoard.
    r.Code = RunCli(AArgs, out, err, AHooks);
    // QTextStream buffers its writes; without these flushes the tail of the output could be
    // missing from the strings the tests compare.
    out.flush();
    err.flush();
    return r;
}

QByteArray ReadFile(const QString& AName)
{
    QFile f(AName);
    // A file that cannot be opened reads as an empty array, so tests compare contents before and
    // after a run without checking existence separately.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The simulator handles datagrams on its own thread: wait for what was sent to arrive, with
// room for a loaded machine.
template <class TPred>
bool Eventually(TPred APred)
{
    // Polls every 10 ms for up to 10 s. The predicate is called once more after the loop, so a
    // condition that becomes true at the deadline still counts as met.
    QElapsedTimer t;
    t.start();
    while (!APred() && t.elapsed() < 10000)
        QThread::msleep(10);
    return APred();
}

// A port on loopback where nothing listens: bound by the OS, then released.
quint16 DeadPort()
{
    QUdpSocket s;
    // Port 0 asks the OS for any free port; localPort then tells which one was given.
    s.bind(QHostAddress::LocalHost, 0);
    const quint16 port = s.localPort();
    // After closing, nothing listens on that port, so datagrams sent there go unanswered or draw a
    // socket error.
    s.close();
    return port;
}

// --- command line and help ---

TEST(CliCommandLine, EveryCommandHasHelp)
{
    // Each command's help must start with its own usage line, show an example, go to standard
    // output only and exit with ExitOk.
    for (const char* command : {"discover", "sweep", "calibrate", "measure", "fit", "params"}) {
        SCOPED_TRACE(command);
        const TRun r = Cli({command, "--help"});
        EXPECT_EQ(r.Code, ExitOk);
        EXPECT_TRUE(r.Out.startsWith(QString("Usage: orvalis-cli %1").arg(command))) << r.Out.toStdString();
        EXPECT_TRUE(r.Out.contains("Example:"));
        EXPECT_TRUE(r.Err.isEmpty());
        // "help COMMAND" says the same.
        EXPECT_EQ(Cli({"help", command}).Out, r.Out);
    }
    // The general help lists every command on a line of its own, indented by two spaces and
    // followed by a space.
    const TRun general = Cli({"--help"});
    EXPECT_EQ(general.Code, ExitOk);
    for (const char* command : {"discover", "sweep", "calibrate", "measure", "fit", "params"})
        EXPECT_TRUE(general.Out.contains(QString("  %1 ").arg(command))) << command;
}

TEST(CliCommandLine, WrongCommandLinesAreUsageErrors)
{
    // One bad command line and the part of the message that must appear on standard error.
    struct TCase {
        QStringList Args;
        const char* Message;
    };
    const std::vector<TCase> cases = {
        {{}, "Usage: orvalis-cli COMMAND"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"sweep", "--board", "127.0.0.1:1", "--colour", "red"}, "unknown option '--colour'"},
        {{"sweep", "--board"}, "needs a value"},
        {{"sweep", "--board", "127.0.0.1:1", "--atten=1"}, "takes no value"},
        {{"sweep", "--board", "127.0.0.1:1", "--points", "12", "--points", "13"}, "given twice"},
        {{"sweep", "--board", "127.0.0.1:1", "--start", "1.5MHz"}, "is not a frequency"},
        {{"sweep", "--board", "127.0.0.1:1", "--start", "1000.5"}, "not a whole number of hertz"},
        {{"sweep", "--board", "127.0.0.1:1", "--points", "many"}, "is not a whole number"},
        {{"sweep", "--board", "127.0.0.1:99999"}, "the port must be 1 to 65535"},
        {{"sweep", "--board", "::1"}, "IPv4"},
        {{"calibrate", "--board", "127.0.0.1:1", "--standard", "open"}, "--cal is required"},
        {{"calibrate", "--board", "127.0.0.1:1", "--cal", "x.ini", "--standard", "match"},
         "not one of open, short, load"},
        {{"measure", "--board", "127.0.0.1:1", "--cal", "x.ini", "--mode", "reflection"}, "--out is required"},
        {{"measure", "--board", "127.0.0.1:1", "--cal", "x.ini", "--mode", "both", "--out", "a.s1p"},
         "not reflection or transmission"},
        {{"measure", "--board", "127.0.0.1:1", "--cal", "x.ini", "--mode", "reflection", "--out", "a.s2p"},
         "saved as a .s1p file"},
        {{"measure", "--board", "127.0.0.1:1", "--cal", "x.ini", "--mode", "reflection", "--out", "a.s1p",
          "--fit-order", "31"},
         "outside 1 to 30"},
        {{"fit"}, "a file name is missing"},
        {{"fit", "a.s1p", "b.s1p"}, "unexpected argument 'b.s1p'"},
        {{"fit", "a.s1p", "--order", "0"}, "outside 1 to 30"},
        {{"params", "a.s1p", "--png", "x.png"}, "unknown option '--png'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const TRun r = Cli(c.Args);
        // A usage error has its own exit code, distinct from ExitFailure, and prints nothing to
        // standard output.
        EXPECT_EQ(r.Code, ExitUsage);
        EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
}

TEST(CliCommandLine, FrequenciesTakeSiSuffixes)
{
    // Checked through an impossible plan, so nothing is sent: the message repeats the values in
    // kHz, as the window's plan bar shows them.
    const TRun r = Cli({"sweep", "--board", "127.0.0.1:1", "--start", "30M", "--stop", "2.5M"});
    EXPECT_EQ(r.Code, ExitFailure);
    // The values come back in kHz with three decimals: 2,500,000 Hz prints as 2500.000 kHz.
    EXPECT_TRUE(r.Err.contains("2500.000 kHz is not above the start frequency 30000.000 kHz")) << r.Err.toStdString();
    // 50002 points over the 50 kHz between 100k and 150k need 50001 steps of under one hertz each,
    // so the plan cannot be placed; the message quotes both ends of the band.
    const TRun k = Cli({"sweep", "--board", "127.0.0.1:1", "--start", "100k", "--stop", "150k", "--points", "50002"});
    EXPECT_TRUE(k.Err.contains("between 100.000 kHz and 150.000 kHz")) << k.Err.toStdString();
}

// --- against the simulated board ---

class CliBoard : public testing::Test {
protected:
    void SetUp() override
    {
        // A fixed seed makes the simulator's noise the same on every run, so the tolerances below
        // hold reproducibly.
        FSim.SetSeed(7);
        // Port 0 lets the OS choose; the simulator returns the port it actually bound, which is
        // then used to build the address.
        FPort = FSim.Listen(QHostAddress::LocalHost, 0);
        FBoard = QString("127.0.0.1:%1").arg(FPort);
    }

    // The simulator's noiseless reading of a point of a raw sweep.
    std::complex<double> Expected(double AFreq) const { return FSim.Expected(AFreq); }

    // The simulator's device is what the board reads, so it is switched to the standard before
    // calibrate sweeps. AExtra carries plan and kit options; without a plan the calibration file's
    // own plan applies.
    TRun Calibrate(const QString& ACal, const char* AStandard, TSimDevice ADevice, QStringList AExtra = {})
    {
        FSim.SetDevice(ADevice);
        return Cli(QStringList{"calibrate", "--board", FBoard, "--cal", ACal, "--standard", AStandard} + AExtra);
    }

    // A temporary folder for each test's files; several tests check that it holds only the
    // expected output afterwards.
    test::TempHome FHome;
    TBoardSimulator FSim;
    quint16 FPort = 0;
    QString FBoard;
};

TEST_F(CliBoard, DiscoverPrintsTheBoardAndDisconnects)
{
    const TRun r = Cli({"discover", "--board", FBoard});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("Address: 127.0.0.1\n")) << r.Out.toStdString();
    // Six two-digit upper-case hex groups separated by single spaces, with no trailing space.
    EXPECT_TRUE(r.Out.contains(QRegularExpression("MAC: ([0-9A-F]{2} ){5}[0-9A-F]{2}\n"))) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(QRegularExpression("Firmware: \\d+\\.\\d\n"))) << r.Out.toStdString();
    EXPECT_TRUE(r.Err.isEmpty());
    // The stream is stopped before the tool exits.
    EXPECT_TRUE(Eventually([&] { return FSim.Stats().StopCommands == 1; }));
    const TSimStats stats = FSim.Stats();
    // Exactly one discovery request and one start command: discover must not retry or open the
    // stream twice.
    EXPECT_EQ(stats.DiscoveryRequests, 1u);
    EXPECT_EQ(stats.StartCommands, 1u);
    EXPECT_FALSE(stats.Streaming);
}

TEST_F(CliBoard, NoBoardAnsweringIsReportedWithItsOwnExitCode)
{
    // A board that is unplugged, a stopped simulator and a port where nothing listens.
    FSim.SetSilent(true);
    // A simulator that listened once and then closed: its port was real but nobody answers any
    // more.
    TBoardSimulator stopped;
    const quint16 stoppedPort = stopped.Listen(QHostAddress::LocalHost, 0);
    stopped.Close();
    // Three ways of having no board: a simulator that receives but never replies, a closed one and
    // a port nobody bound.
    for (const QString& board :
         {FBoard, QString("127.0.0.1:%1").arg(stoppedPort), QString("127.0.0.1:%1").arg(DeadPort())}) {
        SCOPED_TRACE(board.toStdString());
        const TRun r = Cli({"discover", "--board", board});
        EXPECT_EQ(r.Code, ExitNoBoard);
        // A silent board times out; an unreachable port may also be reported by the socket.
        EXPECT_TRUE(r.Err.contains("No response from VNA") || r.Err.contains("UDP Error")) << r.Err.toStdString();
        // The failure is reported once, as a single line.
        EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
    // The message names the board exactly as it was given on the command line.
    EXPECT_TRUE(Cli({"discover", "--board", FBoard}).Err.contains("No response from VNA at " + FBoard));
}

TEST_F(CliBoard, SweepPrintsTheRawReadingsAsCsv)
{
    // Under a decimal-comma locale, the CSV must still use '.' so the comma stays the field
    // separator.
    test::CommaLocale comma;  // numbers keep their '.' under a locale with decimal commas
    // Going by the later comment on the series-RLC fixture, this is 20 Ω, 1 µH and 200 pF in
    // series.
    FSim.SetDevice(TSimDevice::SeriesRlc(20.0, 1e-6, 200e-12));
    // 1 MHz to 30 MHz in 30 points is a step of exactly 1 MHz.
    const TRun r = Cli({"sweep", "--board", FBoard, "--start", "1M", "--stop", "30M", "--points", "30"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();  // no progress bar when not asked for
    const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
    // One header line plus one line per point.
    ASSERT_EQ(lines.size(), 31);
    EXPECT_EQ(lines[0], "freq_hz,re,im,variance");
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(',');
        ASSERT_EQ(f.size(), 4) << lines[i].toStdString();
        const int freq = f[0].toInt();
        EXPECT_EQ(freq, 1000000 + (i - 1) * 1000000);
        const std::complex<double> v(StrToFloat(f[1].toStdString()), StrToFloat(f[2].toStdString()));
        // The noisy reading stays within 2e-3 of the simulator's noiseless value at the same
        // frequency.
        EXPECT_LT(std::abs(v - Expected(freq)), 2e-3) << lines[i].toStdString();
        EXPECT_GE(StrToFloat(f[3].toStdString()), 0.0);
    }
}

TEST_F(CliBoard, SweepWritesAFileAndShowsProgressOnlyWhenAsked)
{
    const QString out = FHome.File("raw.csv");
    const TRun r =
        Cli({"sweep", "--board", FBoard, "--start", "1M", "--stop", "30M", "--points", "20", "--atten", "--out", out},
            {TestWatchdog, true});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // With --out, standard output carries only the one summary line, and the data goes to the
    // file.
    EXPECT_EQ(r.Out, QString("Saved 20 points to %1\n").arg(out));
    // 21 newlines: the header and 20 points.
    EXPECT_EQ(ReadFile(out).count('\n'), 21);
    EXPECT_TRUE(r.Err.contains("Sweeping [")) << r.Err.toStdString();
    // 95 % is a fraction that 20 points reach at their 19th, so its presence shows the bar was
    // updated along the sweep.
    EXPECT_TRUE(r.Err.contains(" 95%"));
    // --atten reaches the board: the simulator records the attenuator as switched on.
    EXPECT_TRUE(FSim.Stats().Attenuator);
    // The only files in the folder: the result (no temporary file left beside it).
    EXPECT_EQ(QDir(FHome.Path()).entryList(QDir::Files), QStringList{"raw.csv"});
}

TEST_F(CliBoard, WarnsOfOverloadAndLostPacketsAnywhereInTheSweep)
{
    // The board's flags describe one point each; the tool collects them over the whole sweep.
    // A device that reflects strongly at the start of the sweep and little at its end, at a
    // level where only the first points clip.
    FSim.SetDevice(TSimDevice::SeriesRlc(50.0, 0.0, 1e-9));
    // The larger of the two components of the noiseless reading, the one that clips first.
    auto peak = [&](double AFreq) {
        const std::complex<double> e = Expected(AFreq);
        return std::max(std::abs(e.real()), std::abs(e.imag()));
    };
    // The level makes the 1 MHz reading peak at 1.5, while the assertion after it guarantees the
    // 30 MHz reading stays under 0.7, so only the low end of the sweep can overload.
    const double level = 1.5 / peak(1e6);
    ASSERT_LT(peak(30e6) * level, 0.7);
    FSim.SetLevel(level);
    TRun r = Cli({"sweep", "--board", FBoard, "--start", "1M", "--stop", "30M", "--points", "10"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // Only the last points are quiet, yet the warning still appears: the overload flags are
    // gathered across the whole sweep, not taken from the final point.
    EXPECT_EQ(r.Err, "warning: the ADC overloaded during the sweep; switch the attenuator on (--atten)\n");
    // An overload is a warning, not a failure: all ten points and the header are still printed.
    EXPECT_EQ(r.Out.count('\n'), 11);

    FSim.SetLevel(1.0);
    FSim.SetNextSequence(100);
    // Three in ten data packets are dropped, yet the sweep still completes with ExitOk and just a
    // warning.
    FSim.SetLossRate(0.3);
    r = Cli({"sweep", "--board", FBoard, "--start", "1M", "--stop", "30M", "--points", "30"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_EQ(r.Err, "warning: data packets from the board were lost during the sweep\n");
}

TEST_F(CliBoard, ImpossiblePlansAreRefusedBeforeAnythingIsSent)
{
    const QString out = FHome.File("raw.csv");
    // Each plan must fail before contact. The "12 points" case spans 10 Hz, which 11 steps cannot
    // divide into whole hertz; 50k lies below 100 kHz and 70M above 61 MHz.
    const std::vector<std::pair<QStringList, const char*>> cases = {
        {{"--start", "30M", "--stop", "1M"}, "is not above the start frequency"},
        {{"--start", "1M", "--stop", "1M"}, "is not above the start frequency"},
        {{"--points", "1"}, "at least 2 points"},
        {{"--points", "0"}, "at least 2 points"},
        {{"--points", "-5"}, "at least 2 points"},
        {{"--points", "100001"}, "at most 100000 points"},
        {{"--start", "1000000", "--stop", "1000010", "--points", "12"}, "12 points do not fit"},
        {{"--start", "50k"}, "outside 100.000 kHz to 61000.000 kHz"},
        {{"--stop", "70M"}, "outside 100.000 kHz to 61000.000 kHz"},
    };
    for (const auto& [extra, message] : cases) {
        SCOPED_TRACE(extra.join(' ').toStdString());
        // --out is given so the test can show that a refused plan creates no file.
        const TRun r = Cli(QStringList{"sweep", "--board", FBoard, "--out", out} + extra);
        EXPECT_EQ(r.Code, ExitFailure);
        // Every plan error starts with the same prefix, followed by the specific reason.
        EXPECT_TRUE(r.Err.startsWith("orvalis-cli: impossible sweep plan: ")) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(message)) << r.Err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    // Not one discovery request reached the simulator: each plan was refused before the tool sent
    // anything.
    EXPECT_EQ(FSim.Stats().DiscoveryRequests, 0u);
}

TEST_F(CliBoard, ABoardThatStopsMidSweepLeavesNoFile)
{
    const QString out = FHome.File("raw.csv");
    // An existing output file must survive a failed sweep unchanged.
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous\n");
    old.close();
    // The stream dies after 40 packets: the sweep of 200 points cannot finish.
    FSim.StopStreamingAfter(40);
    const TRun r = Cli({"sweep", "--board", FBoard, "--start", "1M", "--stop", "30M", "--points", "200", "--out", out});
    // A stream that stops midway counts as no board, with the same exit code as a board that never
    // answers.
    EXPECT_EQ(r.Code, ExitNoBoard);
    EXPECT_TRUE(r.Err.contains("No response from VNA")) << r.Err.toStdString();
    EXPECT_EQ(ReadFile(out), "previous\n");
    // No temporary file is left beside the old output either.
    EXPECT_EQ(QDir(FHome.Path()).entryList(QDir::Files), QStringList{"raw.csv"});
}

TEST_F(CliBoard, AnInterruptedSweepStopsTheBoardAndLeavesNoFile)
{
    const QString out = FHome.File("raw.csv");
    // What Ctrl+C does through the signal handler, once the sweep of 600 points is under way
    // (the board has its first frequency command).
    QTimer interrupter;
    // The timer runs on the event loop that Cli drives while it waits for data. It waits for the
    // board's first frequency command, so the interrupt lands while the sweep is running, and
    // stops itself so RequestInterrupt is called only once.
    QObject::connect(&interrupter, &QTimer::timeout, [&] {
        if (FSim.Stats().FreqCommands >= 1) {
            interrupter.stop();
            RequestInterrupt();
        }
    });
    interrupter.start(5);
    // No plan options: the sweep uses its defaults, which the comment above puts at 600 points.
    const TRun r = Cli({"sweep", "--board", FBoard, "--out", out});
    EXPECT_EQ(r.Code, ExitInterrupted);
    // The exact and only line on standard error: the interrupt is reported once and says that the
    // stream was stopped.
    EXPECT_EQ(r.Err, "orvalis-cli: interrupted; the board's stream was stopped\n");
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_TRUE(Eventually([&] { return FSim.Stats().StopCommands == 1; }));
    // The next run starts afresh.
    EXPECT_EQ(Cli({"discover", "--board", FBoard}).Code, ExitOk);
}

TEST_F(CliBoard, CalibrateCreatesAndExtendsACalibrationFile)
{
    const QString cal = FHome.File("cal.ini");
    const QStringList plan{"--start", "1M", "--stop", "30M", "--points", "30"};
    TRun r = Calibrate(cal, "open", TSimDevice::Open(), plan);
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // The summary repeats the plan in kHz and the attenuator state.
    EXPECT_TRUE(r.Out.contains("Measured the open standard: 30 points, 1000.000 kHz to 30000.000 kHz, attenuator off"))
        << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("still missing for reflection: short, load"));

    // The plan is the file's when none is given; matching plans add to the set.
    r = Calibrate(cal, "short", TSimDevice::Short());
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // The standard's name is matched regardless of case.
    r = Calibrate(cal, "LOAD", TSimDevice::Load(), plan);
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("holds: open, short, load (reflection and transmission calibration complete)"))
        << r.Out.toStdString();
    EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();

    // Reading the file back shows the plan and standards as they were stored, independently of
    // what the tool printed.
    TCalibrationData clb;
    clb.LoadFromFile(cal.toStdString());
    EXPECT_EQ(clb.FreqB, 1000000);
    EXPECT_EQ(clb.FreqE, 30000000);
    EXPECT_EQ(clb.PointCnt, 30);
    EXPECT_FALSE(clb.Atten);
    ASSERT_TRUE(clb.HasReflectionData());
    ASSERT_EQ(clb.DataL.size(), 30u);
    // The standards hold what the board read for them.
    EXPECT_LT(
        std::abs(std::complex<double>(clb.DataL[10].Value.Re, clb.DataL[10].Value.Im) - Expected(clb.DataL[10].Freq)),
        2e-3);

    // Another plan starts a new set, as the calibration dialog does, and says what it discarded.
    r = Calibrate(cal, "open", TSimDevice::Open(), {"--points", "31", "--atten"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("its open, short, load standards are discarded")) << r.Err.toStdString();
    clb.LoadFromFile(cal.toStdString());
    EXPECT_EQ(clb.PointCnt, 31);
    EXPECT_TRUE(clb.Atten);
    EXPECT_EQ(clb.DataO.size(), 31u);
    EXPECT_TRUE(clb.DataS.empty());
    EXPECT_TRUE(clb.DataL.empty());
    // The attenuator setting now comes from the file until it is switched off explicitly.
    r = Calibrate(cal, "short", TSimDevice::Short());
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("attenuator on")) << r.Out.toStdString();
    // Only the calibration file remains; rewriting it left no temporary file behind.
    EXPECT_EQ(QDir(FHome.Path()).entryList(QDir::Files), QStringList{"cal.ini"});
}

TEST_F(CliBoard, CalibrateNeverSpoilsAnExistingFile)
{
    // A malformed file is not measured into (nothing is sent), a silent board leaves a good one as it was.
    const QString bad = FHome.File("bad.ini");
    ASSERT_TRUE(QFile::copy(Fixture("malformed.ini"), bad));
    const QByteArray badBefore = ReadFile(bad);
    // The malformed file is refused before any measurement, so the simulator sees no discovery.
    TRun r = Calibrate(bad, "short", TSimDevice::Short());
    EXPECT_EQ(r.Code, ExitFailure);
    EXPECT_TRUE(r.Err.contains("is malformed")) << r.Err.toStdString();
    // The message also says what is wrong with the fixture's contents.
    EXPECT_TRUE(r.Err.contains("zero")) << r.Err.toStdString();
    EXPECT_EQ(ReadFile(bad), badBefore);
    EXPECT_EQ(FSim.Stats().DiscoveryRequests, 0u);

    const QString good = FHome.File("good.ini");
    ASSERT_EQ(Calibrate(good, "open", TSimDevice::Open(), {"--start", "1M", "--stop", "30M", "--points", "10"}).Code,
              ExitOk);
    const QByteArray goodBefore = ReadFile(good);
    FSim.SetSilent(true);
    // A silent board fails the run, and the good file is byte for byte what it was.
    r = Calibrate(good, "short", TSimDevice::Short());
    EXPECT_EQ(r.Code, ExitNoBoard);
    EXPECT_EQ(ReadFile(good), goodBefore);

    // A calibration file in a folder that does not exist is refused before sweeping.
    FSim.SetSilent(false);
    // The missing folder is detected before the sweep, so the run fails without measuring.
    r = Calibrate(FHome.File("no/such/folder/cal.ini"), "open", TSimDevice::Open());
    EXPECT_EQ(r.Code, ExitFailure);
    EXPECT_TRUE(r.Err.contains("does not exist")) << r.Err.toStdString();
}

TEST_F(CliBoard, MeasureReflectionSavesTheCorrectedImpedanceAndPrintsTheCircuit)
{
    const QString cal = FHome.File("cal.ini");
    const QStringList plan{"--start", "1M", "--stop", "30M", "--points", "30"};
    // A complete open, short, load set on a 30-point plan; the later standards take the file's
    // plan.
    ASSERT_EQ(Calibrate(cal, "open", TSimDevice::Open(), plan).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "short", TSimDevice::Short()).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "load", TSimDevice::Load()).Code, ExitOk);

    const TSimDevice dut = TSimDevice::SeriesRlc(20.0, 1e-6, 200e-12);
    FSim.SetDevice(dut);
    const QString out = FHome.File("dut.s1p");
    const TRun r =
        Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out, "--fit-order", "1"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // The first line names the output, the mode and the calibration used.
    EXPECT_TRUE(r.Out.startsWith(QString("Saved 30 points to %1 (reflection, calibration %2)\n").arg(out, cal)))
        << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("RLC fit, order 1: ")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("  Tank 1: ")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("RMS error: ")) << r.Out.toStdString();

    TScanArray z, s21;
    // The one-port file fills the first array with the corrected impedance; the second holds
    // transmission data and stays unused here.
    ReadTouchstoneFile(out.toStdString(), z, s21);
    ASSERT_EQ(z.size(), 30u);
    for (const TScanPoint& p : z) {
        const std::complex<double> measured(p.Value.Re, p.Value.Im);
        const std::complex<double> truth = dut.Impedance(p.Freq);
        // 3 % of |Z| plus 0.5 Ω. At 1 MHz the device is about 789.8 Ω, allowing about 24 Ω; near
        // resonance at about 11.25 MHz it is close to 20 Ω, allowing about 1.1 Ω.
        EXPECT_LT(std::abs(measured - truth), 0.03 * std::abs(truth) + 0.5) << p.Freq;
    }
}

TEST_F(CliBoard, MeasureTransmissionDividesByTheReference)
{
    // The thru in its own slot; a file with the thru measured as "short" (as before the slot)
    // still works and is told to the user.
    for (const char* standard : {"thru", "short"}) {
        SCOPED_TRACE(standard);
        // The "short" pass stands for an older file, where the thru was stored in the short's
        // slot.
        const bool old = std::string(standard) == "short";
        const QString cal = FHome.File(QString("thru-%1.ini").arg(standard));
        ASSERT_EQ(Calibrate(cal, standard, TSimDevice::Thru(), {"--start", "1M", "--stop", "30M", "--points", "15"}).Code,
                  ExitOk);
        TCalibrationData clb;
        clb.LoadFromFile(cal.toStdString());
        // With "thru" the readings land in DataT; with "short" they land in DataS and DataT stays
        // empty.
        EXPECT_EQ(clb.DataT.size(), old ? 0u : 15u);
        EXPECT_EQ(clb.DataS.size(), old ? 15u : 0u);
        const TSimDevice dut = TSimDevice::LowPass(10e6);
        FSim.SetDevice(dut);
        const QString out = FHome.File("lp.s2p");
        // Transmission needs only the thru reference, so one standard is enough to measure.
        const TRun r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "transmission", "--out", out});
        ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
        // Transmission mode prints no RLC fit.
        EXPECT_FALSE(r.Out.contains("RLC fit"));
        // The warning about using the short as the thru appears only for the older kind of file.
        EXPECT_EQ(r.Err.contains("has no thru; its short is the transmission reference"), old) << r.Err.toStdString();
        TScanArray z, s21;
        ReadTouchstoneFile(out.toStdString(), z, s21);
        ASSERT_EQ(s21.size(), 15u);
        for (const TScanPoint& p : s21) {
            const std::complex<double> truth = dut.Transmission(p.Freq);
            // The corrected transmission is within 0.02 of the low-pass filter's true response at
            // each point.
            EXPECT_LT(std::abs(std::complex<double>(p.Value.Re, p.Value.Im) - truth), 0.02) << p.Freq;
        }
    }
}

TEST_F(CliBoard, MeasureRefusesWhatItCannotDoAndKeepsTheOldFile)
{
    const QString cal = FHome.File("cal.ini");
    const QString out = FHome.File("dut.s1p");
    // A previous output that each refused run must leave untouched.
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous\n");
    old.close();
    const QStringList measure{"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out};

    TRun r = Cli(measure);  // no calibration file yet
    EXPECT_EQ(r.Code, ExitFailure);
    // Without a calibration file, the run fails and names the missing file.
    EXPECT_TRUE(r.Err.contains("the calibration file '" + cal + "' does not exist")) << r.Err.toStdString();

    ASSERT_EQ(Calibrate(cal, "short", TSimDevice::Short(), {"--start", "1M", "--stop", "30M", "--points", "10"}).Code,
              ExitOk);
    // The file holds only a short, and reflection needs all three standards.
    r = Cli(measure);  // reflection needs all three standards
    EXPECT_EQ(r.Code, ExitFailure);
    EXPECT_TRUE(r.Err.contains("please perform calibration first")) << r.Err.toStdString();
    // The message lists the standards that are missing.
    EXPECT_TRUE(r.Err.contains("no open, load standard")) << r.Err.toStdString();

    ASSERT_EQ(Calibrate(cal, "open", TSimDevice::Open()).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "load", TSimDevice::Load()).Code, ExitOk);
    FSim.SetSilent(true);
    r = Cli(measure);
    // With a full set but a silent board, the run ends as no board, and the old output file still
    // holds its previous contents.
    EXPECT_EQ(r.Code, ExitNoBoard);
    EXPECT_TRUE(r.Err.contains("No response from VNA")) << r.Err.toStdString();
    EXPECT_EQ(ReadFile(out), "previous\n");

    // A malformed calibration file is named in the message.
    r = Cli({"measure", "--board", FBoard, "--cal", Fixture("malformed.ini"), "--mode", "transmission", "--out",
             FHome.File("x.s2p")});
    EXPECT_EQ(r.Code, ExitFailure);
    EXPECT_TRUE(r.Err.contains("malformed.ini' is malformed")) << r.Err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(FHome.File("x.s2p")));
}

// --- nothing wrong reported as success, nothing destroyed ---

// A FIFO or a listening Unix socket under the name: outputs that are not regular files.
bool MakeFifo(const QString& AName)
{
    // A named pipe with owner-only permissions. Opening one for writing would block until a reader
    // appears, so the tool must refuse it without opening it.
    return ::mkfifo(QFile::encodeName(AName).constData(), 0600) == 0;
}

// Owns a Unix stream socket bound to a path; binding creates the socket's node in the folder,
// which is what the output checks see.
class TUnixSocket {
public:
    explicit TUnixSocket(const QString& AName)
    {
        // The descriptor stays -1 if the socket cannot be made; Ok() then reports false.
        FFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(AName);
        // The name has to fit sun_path with room left over; addr was zero-initialized, so the byte
        // after the copied name terminates it.
        if (FFd >= 0 && std::size_t(name.size()) < sizeof addr.sun_path) {
            std::memcpy(addr.sun_path, name.constData(), std::size_t(name.size()));
            // Ok() is true only when both the socket and the bind succeeded.
            FOk = ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        }
    }
    ~TUnixSocket()
    {
        // Closing releases the descriptor, but the socket's node stays in the folder.
        if (FFd >= 0)
            ::close(FFd);
    }
    bool Ok() const { return FOk; }

private:
    int FFd = -1;
    bool FOk = false;
};

mode_t FileType(const QString& AName)
{
    struct stat st {};
    // lstat reports a symbolic link itself, not its target. A path that cannot be examined yields
    // 0, which matches no file type.
    return ::lstat(QFile::encodeName(AName).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

TEST_F(CliBoard, OutputsThatAreNotRegularFilesAreRefusedBeforeMeasuring)
{
    const QString cal = FHome.File("cal.ini");
    // A thru measured as "short" is enough of a calibration for transmission measurements.
    ASSERT_EQ(Calibrate(cal, "short", TSimDevice::Thru(), {"--start", "1M", "--stop", "30M", "--points", "5"}).Code,
              ExitOk);
    const QByteArray calBefore = ReadFile(cal);
    // Taken after the calibration, so the end of the test can show that none of the refused runs
    // reached the board.
    const quint32 discoveries = FSim.Stats().DiscoveryRequests;
    const QString fifo = FHome.File("fifo.s2p");
    ASSERT_TRUE(MakeFifo(fifo));
    const QString socketName = FHome.File("sock.s2p");
    TUnixSocket socket(socketName);
    ASSERT_TRUE(socket.Ok());
    struct TCase {
        QStringList Args;  // "@" stands for the target
        bool Fifo;         // a calibration file is read first: a FIFO would block that read
    };
    // Calibrate is not tried on the FIFO: it reads its calibration file first, and that read would
    // block.
    const std::vector<TCase> cases = {
        {{"sweep", "--board", FBoard, "--out", "@"}, true},
        {{"measure", "--board", FBoard, "--cal", cal, "--mode", "transmission", "--out", "@"}, true},
        {{"fit", Fixture("series_rlc.s1p"), "--png", "@"}, true},
        {{"calibrate", "--board", FBoard, "--cal", "@", "--standard", "open"}, false},
    };
    for (const TCase& c : cases) {
        for (const QString& target : {fifo, socketName}) {
            // A socket node cannot be opened as a file at all, so every case still runs against
            // it.
            if (target == fifo && !c.Fifo)
                continue;
            QStringList args = c.Args;
            // The anchored pattern replaces only an argument that is exactly "@".
            args.replaceInStrings(QRegularExpression("^@$"), target);
            SCOPED_TRACE(args.join(' ').toStdString());
            const TRun r = Cli(args);
            EXPECT_EQ(r.Code, ExitFailure);
            EXPECT_TRUE(r.Err.contains("is not a regular file")) << r.Err.toStdString();
            // Each refusal is a single line, with no further error from a failed open.
            EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
        }
    }
    // The FIFO and the socket are still what they were: the tool neither replaced nor removed
    // them.
    EXPECT_EQ(FileType(fifo), mode_t(S_IFIFO));
    EXPECT_EQ(FileType(socketName), mode_t(S_IFSOCK));
    // Calibrate wrote nothing, and no measurement started.
    EXPECT_EQ(ReadFile(cal), calBefore);
    EXPECT_EQ(FSim.Stats().DiscoveryRequests, discoveries);

    // "-" or no --out is the standard output; an empty name is a usage error.
    TRun r = Cli({"sweep", "--board", FBoard, "--start", "1M", "--stop", "2M", "--points", "3", "--out", "-"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.startsWith("freq_hz,re,im,variance\n")) << r.Out.toStdString();
    EXPECT_EQ(r.Out.count('\n'), 4);
    // No file named "-" was made in the working folder.
    EXPECT_FALSE(QFileInfo::exists("-"));
    // An empty name, and "-" where standard output is not accepted: the measure output, the
    // calibration file and the picture are all usage errors.
    for (const QStringList& args :
         {QStringList{"sweep", "--board", FBoard, "--out", ""},
          QStringList{"measure", "--board", FBoard, "--cal", cal, "--mode", "transmission", "--out", "-"},
          QStringList{"calibrate", "--board", FBoard, "--cal", "-", "--standard", "open"},
          QStringList{"fit", Fixture("series_rlc.s1p"), "--png", "-"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        r = Cli(args);
        EXPECT_EQ(r.Code, ExitUsage) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
}

TEST_F(CliBoard, AnOutputThatIsAnInputIsRefusedBeforeMeasuring)
{
    const QString cal = FHome.File("cal.ini");
    ASSERT_EQ(Calibrate(cal, "short", TSimDevice::Thru(), {"--start", "1M", "--stop", "30M", "--points", "5"}).Code,
              ExitOk);
    const QString s1p = FHome.File("dut.s1p");
    ASSERT_TRUE(QFile::copy(Fixture("series_rlc.s1p"), s1p));
    ASSERT_TRUE(QDir(FHome.Path()).mkdir("sub"));
    // A symbolic link in another folder that points to the input.
    ASSERT_TRUE(QFile::link(s1p, FHome.File("sub/link.s1p")));
    // A hard link is a second name for the same file, not a link node, so it takes an extra check
    // to recognize it as the input.
    ASSERT_EQ(::link(QFile::encodeName(s1p).constData(), QFile::encodeName(FHome.File("hard.s1p")).constData()), 0);
    // The link to the calibration file ends in .s2p, so the extension check passes and the
    // same-file check is what refuses it.
    ASSERT_TRUE(QFile::link(cal, FHome.File("sub/cal-link.s2p")));
    const QByteArray calBefore = ReadFile(cal);
    const QByteArray s1pBefore = ReadFile(s1p);
    const quint32 discoveries = FSim.Stats().DiscoveryRequests;
    const std::vector<QStringList> cases = {
        {"fit", s1p, "--png", s1p},
        {"fit", s1p, "--png", FHome.File("sub/../dut.s1p")},  // another spelling
        {"fit", s1p, "--png", FHome.File("sub/link.s1p")},    // a symbolic link
        {"fit", FHome.File("hard.s1p"), "--png", s1p},        // a hard link
        {"measure", "--board", FBoard, "--cal", cal, "--mode", "transmission", "--out", cal},
        {"measure", "--board", FBoard, "--cal", cal, "--mode", "transmission", "--out", FHome.File("sub/cal-link.s2p")},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const TRun r = Cli(args);
        // Writing onto an input is refused as a usage error before anything is read or measured.
        EXPECT_EQ(r.Code, ExitUsage);
        EXPECT_TRUE(r.Err.contains("is the input file")) << r.Err.toStdString();
    }
    EXPECT_EQ(ReadFile(cal), calBefore);
    EXPECT_EQ(ReadFile(s1p), s1pBefore);
    // The link was not replaced by a regular file.
    EXPECT_EQ(FileType(FHome.File("sub/link.s1p")), mode_t(S_IFLNK));
    EXPECT_EQ(FSim.Stats().DiscoveryRequests, discoveries);

    // Neither of two files that do not exist yet is another's input.
    const TRun r = Cli({"fit", FHome.File("missing.s1p"), "--png", FHome.File("missing.png")});
    EXPECT_EQ(r.Code, ExitFailure);
    EXPECT_TRUE(r.Err.contains("does not exist")) << r.Err.toStdString();
}

TEST_F(CliBoard, CalibrateAddsOnlyToACalibrationFile)
{
    const QString touchstone = FHome.File("dut.s1p");
    ASSERT_TRUE(QFile::copy(Fixture("series_rlc.s1p"), touchstone));
    struct TCase {
        QString Name;
        QByteArray Content;
    };
    // A Touchstone file, plain text, and an ini file with a [Settings] section but no calibration
    // in it: none may be overwritten by calibrate.
    const std::vector<TCase> cases = {
        {touchstone, ReadFile(touchstone)},
        {FHome.File("notes.txt"), "Notes on the antenna\nSWR 1.3 at 7.1 MHz\n"},
        {FHome.File("orvalis.ini"), "[Settings]\r\nMode=1\r\nCalibrationFile=/x/cal.ini\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        // The Touchstone file was already copied from the fixture; the others are written here.
        if (c.Name != touchstone) {
            QFile f(c.Name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.Content);
        }
        const TRun r = Calibrate(c.Name, "open", TSimDevice::Open(), {"--start", "1M", "--stop", "30M"});
        EXPECT_EQ(r.Code, ExitFailure);
        EXPECT_TRUE(r.Err.contains("is not a calibration file")) << r.Err.toStdString();
        // Each refused file keeps exactly its previous bytes.
        EXPECT_EQ(ReadFile(c.Name), c.Content);
    }
    // Every one of these refusals came before the tool contacted the board.
    EXPECT_EQ(FSim.Stats().DiscoveryRequests, 0u);

    // An empty file holds nothing to lose: it becomes the calibration.
    const QString empty = FHome.File("empty.ini");
    {
        QFile f(empty);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // An empty file is accepted and becomes a calibration holding the five open points.
    const TRun r = Calibrate(empty, "open", TSimDevice::Open(), {"--start", "1M", "--stop", "30M", "--points", "5"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    TCalibrationData clb;
    clb.LoadFromFile(empty.toStdString());
    EXPECT_EQ(clb.DataO.size(), 5u);
}

TEST_F(CliBoard, AnIncompleteCalibrationIsNeverUsedNorCalledComplete)
{
    // 7 points from 1 to 30 MHz: a step that is not a whole number of hertz, placed by the
    // board client and checked by the file loader alike.
    const QString cal = FHome.File("cal.ini");
    // 29 MHz divided into 6 steps is about 4,833,333.33 Hz per step, so each point's frequency is
    // rounded, and the board client and the file loader must round it the same way.
    const QStringList plan{"--start", "1M", "--stop", "30M", "--points", "7"};
    ASSERT_EQ(Calibrate(cal, "open", TSimDevice::Open(), plan).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "short", TSimDevice::Short()).Code, ExitOk);
    const TRun complete = Calibrate(cal, "load", TSimDevice::Load());
    ASSERT_EQ(complete.Code, ExitOk) << complete.Err.toStdString();
    EXPECT_TRUE(complete.Out.contains("(reflection and transmission calibration complete)"));
    // The intact file, from which each damaged copy below is made.
    const QByteArray good = ReadFile(cal);

    const int loadAt = good.indexOf("[Load]");
    ASSERT_GT(loadAt, 0);
    QByteArray cut = good;
    // The search starts before the final CRLF, so it finds the CRLF ending the second-to-last
    // line; chopping after it removes only the last line. For "...A\r\nB\r\n" only "B\r\n" goes,
    // and [Load] is then one point short.
    cut.chop(good.size() - good.lastIndexOf("\r\n", good.size() - 3) - 2);  // the last [Load] line
    QByteArray moreLines = good;
    // The header now promises 8 points while each section still holds 7.
    moreLines.replace("PointCnt=7", "PointCnt=8");
    QByteArray offPlan = good;
    // The stop moves by 100 Hz, so the stored points no longer sit where the plan puts them.
    offPlan.replace("FreqE=30000000", "FreqE=30000100");
    const std::vector<std::pair<QByteArray, const char*>> damaged = {
        {cut, "has 6 points"},
        {moreLines, "has 7 points"},
        {offPlan, "the sweep plan puts it at"},
    };
    const quint32 discoveries = FSim.Stats().DiscoveryRequests;
    for (const auto& [content, message] : damaged) {
        SCOPED_TRACE(message);
        {
            QFile f(cal);
            // Truncate, so no trace of the longer original survives past the new content.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
        }
        const QString out = FHome.File("dut.s1p");
        // A damaged calibration is refused for measuring, and the message says what is wrong.
        TRun r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out});
        EXPECT_EQ(r.Code, ExitFailure);
        EXPECT_TRUE(r.Err.contains("is malformed")) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(message)) << r.Err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
        // Adding a load to a damaged file is refused too: the run fails, never says "complete" and
        // leaves the file byte for byte as it was.
        r = Calibrate(cal, "load", TSimDevice::Load());
        EXPECT_EQ(r.Code, ExitFailure);
        EXPECT_FALSE(r.Out.contains("complete")) << r.Out.toStdString();
        EXPECT_EQ(ReadFile(cal), content);
    }
    EXPECT_EQ(FSim.Stats().DiscoveryRequests, discoveries);
}

TEST_F(CliBoard, PlansFromFilesAreHeldToTheBoardsRange)
{
    const QString cal = FHome.File("cal.ini");
    // Stop at 2 GHz, start at 50 kHz, 100001 points and a count that is not a number. Each is
    // checked against the board's range and named in the message as it appears in the file.
    const std::vector<std::pair<QByteArray, const char*>> plans = {
        {"FreqB=1000000\r\nFreqE=2000000000\r\nPointCnt=201", "FreqE=2000000000"},
        {"FreqB=50000\r\nFreqE=30000000\r\nPointCnt=201", "FreqB=50000"},
        {"FreqB=1000000\r\nFreqE=30000000\r\nPointCnt=100001", "PointCnt=100001"},
        {"FreqB=1000000\r\nFreqE=30000000\r\nPointCnt=abc", "PointCnt='abc'"},
    };
    for (const auto& [settings, message] : plans) {
        SCOPED_TRACE(message);
        {
            QFile f(cal);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // A file holding only the plan, with no standards.
            f.write("[Settings]\r\n" + settings + "\r\nAttenuator=0\r\n");
        }
        for (const QStringList& args :
             {QStringList{"measure", "--board", FBoard, "--cal", cal, "--mode", "transmission", "--out",
                          FHome.File("x.s2p")},
              QStringList{"calibrate", "--board", FBoard, "--cal", cal, "--standard", "short"}}) {
            const TRun r = Cli(args);
            EXPECT_EQ(r.Code, ExitFailure);
            // Both commands name the offending key and the file it came from.
            EXPECT_TRUE(r.Err.contains(message)) << r.Err.toStdString();
            EXPECT_TRUE(r.Err.contains("cal.ini")) << r.Err.toStdString();
        }
    }
    EXPECT_EQ(FSim.Stats().DiscoveryRequests, 0u);

    // Nor does the board client itself ever command a plan outside the range.
    TBoardSession session(ParseBoardAddress(FBoard), TestWatchdog, nullptr);
    // Each plan outside the range throws before anything is sent, as the count of discovery
    // requests then shows.
    EXPECT_THROW(session.Sweep(TSweepPlan{1000000, 2000000000, 201, false}), std::invalid_argument);
    EXPECT_THROW(session.Sweep(TSweepPlan{50000, 30000000, 201, false}), std::invalid_argument);
    EXPECT_THROW(session.Sweep(TSweepPlan{1000000, 30000000, 100001, false}), std::invalid_argument);
    EXPECT_EQ(FSim.Stats().DiscoveryRequests, 0u);
}

TEST_F(CliBoard, SighupStopsTheBoardsStreamLikeCtrlC)
{
    // Installs the process's real signal handlers so a raised signal travels the same path as a
    // terminal's.
    InstallInterruptHandlers();
    // Raised 100 ms in, from the event loop that Cli drives during the sweep.
    QTimer::singleShot(100, [] { std::raise(SIGHUP); });
    const TRun r = Cli({"sweep", "--board", FBoard});
    // Restores the default handling of the three signals so the handlers do not stay active for
    // later tests.
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, SIG_DFL);
    EXPECT_EQ(r.Code, ExitInterrupted);
    EXPECT_EQ(r.Err, "orvalis-cli: interrupted; the board's stream was stopped\n");
    EXPECT_TRUE(Eventually([&] { return FSim.Stats().StopCommands == 1; }));
}

// --- against fixture files ---

TEST(CliFiles, FitFindsTheSeriesCircuit)
{
    // JSON output, parsed below field by field.
    const TRun r = Cli({"fit", Fixture("series_rlc.s1p"), "--order", "1", "--json"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(r.Out.toUtf8()).object();
    EXPECT_EQ(json["order"].toInt(), 1);
    EXPECT_EQ(json["points"].toInt(), 30);
    EXPECT_TRUE(json["fit"].toBool());
    // The order-1 fit matches the file to within 1 Ω RMS.
    EXPECT_LT(json["rms_error_ohm"].toDouble(), 1.0);
    // The file is 20 Ω + 1 µH + 200 pF in series: an R-L tank and a capacitor.
    double r20 = 0, l1u = 0, c200p = 0;
    // Picks out the series resistor, the inductor and the capacitor wherever the fit put them
    // among its tanks.
    for (const QJsonValue& t : json["tanks"].toArray()) {
        for (const QJsonValue& e : t.toObject()["elements"].toArray()) {
            const QJsonObject el = e.toObject();
            if (el["kind"] == "resistor" && el["series_branch"].toBool())
                r20 = el["value"].toDouble();
            if (el["kind"] == "inductor")
                l1u = el["value"].toDouble();
            if (el["kind"] == "capacitor")
                c200p = el["value"].toDouble();
        }
    }
    // Allowed deviations: 0.5 Ω on 20 Ω, 2 % on the inductor and on the capacitor.
    EXPECT_NEAR(r20, 20.0, 0.5);
    EXPECT_NEAR(l1u, 1e-6, 0.02e-6);
    EXPECT_NEAR(c200p, 200e-12, 4e-12);

    // The text form names the elements as the circuit drawing does.
    const TRun text = Cli({"fit", Fixture("series_rlc.s1p"), "--order", "1"});
    ASSERT_EQ(text.Code, ExitOk);
    // The text form starts with the order and the number of tanks.
    EXPECT_TRUE(text.Out.startsWith("RLC fit, order 1: 2 tanks in series\n")) << text.Out.toStdString();
    // Each value is printed with its uncertainty and an SI prefix, and the tank's elements are
    // joined as the drawing shows them.
    EXPECT_TRUE(text.Out.contains(
        QRegularExpression("Tank 1: \\(L1 = [0-9.]+ [fpnµ]H ± [0-9.]+ [fpnµ]H \\+ R1 = [0-9.]+ m?Ω ± [0-9.]+ m?Ω\\)")))
        << text.Out.toStdString();
    EXPECT_TRUE(text.Out.contains(QRegularExpression("Tank 2: C1 = [0-9.]+ [fp]F"))) << text.Out.toStdString();
    EXPECT_TRUE(text.Out.contains("RMS error: ")) << text.Out.toStdString();
}

TEST(CliFiles, FitDrawsTheCircuitAsPng)
{
    test::TempHome home;
    const QString png = home.File("circuit.png");
    const TRun r = Cli({"fit", Fixture("series_rlc.s1p"), "--order", "1", "--png", png});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    QImage image;
    ASSERT_TRUE(image.load(png, "PNG"));
    // The drawing of two tanks plus 40 pixels. The centering below then gives x0 = max(40 / 2, 20)
    // = 20, a 20-pixel margin on each side.
    EXPECT_EQ(image.width(), RlcTotalWidth(2) + 40);
    EXPECT_GT(image.height(), 2 * RlcPictureHeight);
    // The background is white.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
    // The left terminal is red, at the level of the main wire.
    const int x0 = std::max((image.width() - RlcTotalWidth(2)) / 2, 20);
    // A pixel 4 to the left of the drawing's start and 6 below the middle of a picture height lies
    // on the red left terminal.
    EXPECT_EQ(image.pixelColor(x0 - 4, RlcPictureHeight / 2 + 6), QColor(255, 0, 0));
    // The picture was written without leaving a temporary file.
    EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files), QStringList{"circuit.png"});
}

TEST(CliFiles, BadFilesGiveOneClearMessage)
{
    test::TempHome home;
    const QString png = home.File("c.png");
    struct TCase {
        QStringList Args;
        const char* Message;
    };
    // Each bad input has one message. The malformed file is reported with its line number, a
    // two-port file is refused by fit, and an ini file is not Touchstone.
    const std::vector<TCase> cases = {
        {{"fit", Fixture("nonexistent.s1p")}, "nonexistent.s1p' does not exist"},
        {{"fit", Fixture("malformed.s1p"), "--png", png}, "Syntax error in malformed.s1p on line 6"},
        {{"fit", Fixture("empty.s1p")}, "holds no data points"},
        {{"fit", Fixture("rc_lowpass.s2p")}, "is a two-port file"},
        {{"fit", Fixture("series_rlc.s1p"), "--png", home.File("missing/c.png")}, "does not exist"},
        {{"params", Fixture("malformed.s1p")}, "Syntax error in malformed.s1p on line 6"},
        {{"params", Fixture("nonexistent.s2p"), "--json"}, "does not exist"},
        {{"params", Fixture("malformed.ini")}, "not a valid Touchstone file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const TRun r = Cli(c.Args);
        EXPECT_EQ(r.Code, ExitFailure);
        // Every error starts with the tool's name, takes one line and leaves standard output
        // empty.
        EXPECT_TRUE(r.Err.startsWith("orvalis-cli: ")) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
        EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
    }
    // A failed fit with --png leaves no picture and no temporary file.
    EXPECT_TRUE(QDir(home.Path()).entryList(QDir::Files).isEmpty());
}

TEST(CliFiles, ParamsOfAOnePortFileAsCsv)
{
    test::CommaLocale comma;
    const TRun r = Cli({"params", Fixture("series_rlc.s1p")});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
    // A header line plus one line per point.
    ASSERT_EQ(lines.size(), 31);
    const QStringList header = lines[0].split(',');
    // Only the first 13 columns are fixed here; more may follow.
    EXPECT_EQ(header.mid(0, 13),
              (QStringList{"Freq_Hz", "ImpedMag_Ohm", "ImpedArg_deg", "ImpedRe_Ohm", "ImpedIm_Ohm", "Swr", "RefMag",
                           "RefArg_deg", "RetLoss_dB", "FitMag_Ohm", "FitArg_deg", "FitRe_Ohm", "FitIm_Ohm"}));
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(',');
        ASSERT_EQ(f.size(), header.size());
        // The frequency column is whole hertz, with no decimal point and no exponent.
        EXPECT_EQ(f[0], QString::number(i * 1000000));  // whole hertz, as in the file
        const double freq = StrToFloat(f[0].toStdString());
        const double w = 2 * M_PI * freq;
        // The exact impedance of 20 Ω, 1 µH and 200 pF in series at this frequency.
        const std::complex<double> z(20.0, w * 1e-6 - 1.0 / (w * 200e-12));
        // Within 1 % plus 0.1 Ω: at 1 MHz, where |Z| is about 789.8 Ω, that allows about 8 Ω.
        EXPECT_NEAR(StrToFloat(f[1].toStdString()), std::abs(z), 0.01 * std::abs(z) + 0.1) << freq;
        // A capped SWR says so: ">100".
        if (f[5].startsWith('>'))
            EXPECT_EQ(f[5], QStringLiteral(">100")) << freq;
        else
            EXPECT_GE(StrToFloat(f[5].toStdString()), 1.0);
    }
}

TEST(CliFiles, ParamsOfATwoPortFileAsJson)
{
    const TRun r = Cli({"params", Fixture("rc_lowpass.s2p"), "--json"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(r.Out.toUtf8()).object();
    // A two-port file yields transmission parameters.
    EXPECT_EQ(json["mode"].toString(), "transmission");
    EXPECT_EQ(json["points"].toInt(), 15);
    const QJsonArray freqs = json["frequency_hz"].toArray();
    ASSERT_EQ(freqs.size(), 15);
    // The first frequency is 1 MHz.
    EXPECT_EQ(freqs[0].toDouble(), 1e6);
    QStringList names;
    for (const QJsonValue& p : json["params"].toArray())
        names << p.toObject()["name"].toString();
    // Three transmission curves, in this order.
    EXPECT_EQ(names, (QStringList{"TransGain", "TransPhase", "TransDelay"}));
    const QJsonObject gain = json["params"].toArray()[0].toObject();
    EXPECT_EQ(gain["units"].toString(), "dB");
    EXPECT_EQ(gain["label"].toString(), "| G |");
    // The RC low-pass is 3 dB down at 10 MHz... and at 1 MHz nearly flat.
    const QJsonArray values = gain["values"].toArray();
    // With a 10 MHz corner, |H|² at 1 MHz is 1 / (1 + 0.1²) = 1 / 1.01, so the gain is -10
    // log10(1.01), about -0.043 dB.
    EXPECT_NEAR(values[0].toDouble(), -10 * std::log10(1 + 0.01), 0.01);
    // The delay of one pole: RC / (1 + (f/fc)^2), positive.
    const QJsonArray delay = json["params"].toArray()[2].toObject()["values"].toArray();
    // The group delay of one pole is positive.
    EXPECT_GT(delay[3].toDouble(), 0.0);
}

// A device whose every write fails, as standard output on a full disk does.
class TFullDevice : public QIODevice {
public:
    TFullDevice()
    {
        // The device must be open for QTextStream to write to it at all; the error string is the
        // text the tool is expected to repeat.
        open(QIODevice::WriteOnly);
        setErrorString("No space left on device");
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Every write fails, so the failure surfaces on the first flush.
    qint64 writeData(const char*, qint64) override { return -1; }
};

TEST(CliFiles, AFailedWriteToTheStandardOutputIsAFailure)
{
    // Help output too must notice a standard output that cannot be written.
    for (const QStringList& args :
         {QStringList{"params", Fixture("series_rlc.s1p")}, QStringList{"fit", Fixture("series_rlc.s1p"), "--json"},
          QStringList{"--help"}, QStringList{"sweep", "--help"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        TFullDevice full;
        QString err;
        QTextStream out(&full);
        QTextStream errStream(&err);
        // RunCli is called directly so its standard output can be the failing device.
        EXPECT_EQ(RunCli(args, out, errStream, {TestWatchdog, false}), ExitFailure);
        errStream.flush();
        // The one line includes the device's own error string.
        EXPECT_EQ(err, "orvalis-cli: cannot write the standard output: No space left on device\n");
    }
}

TEST(CliFiles, AFileBehindAFolderThatCannotBeSearchedCannotBeRead)
{
    test::TempHome home;
    // A loop of links cannot be followed, whoever runs the test.
    ASSERT_TRUE(QFile::link(home.File("b"), home.File("a")));
    ASSERT_TRUE(QFile::link(home.File("a"), home.File("b")));
    // The name each message must quote is the full path given.
    std::vector<std::pair<QStringList, QString>> cases = {
        {{"fit", home.File("a/x.s1p")}, home.File("a/x.s1p")},
        {{"params", home.File("a/x.s2p")}, home.File("a/x.s2p")},
        {{"measure", "--board", "127.0.0.1:1", "--cal", home.File("a/cal.ini"), "--mode", "reflection", "--out",
          home.File("m.s1p")},
         home.File("a/cal.ini")},
    };
    // A folder without search permission stops everyone but root.
    const QString locked = home.File("locked");
    ASSERT_TRUE(QDir(home.Path()).mkdir("locked"));
    ASSERT_TRUE(QFile::copy(Fixture("series_rlc.s1p"), locked + "/x.s1p"));
    // Mode 0600 removes the search bit, so the file inside cannot be reached by name.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0600), 0);
    // root ignores the missing search bit, so that case is tried only for other users.
    if (::geteuid() != 0)
        cases.push_back({{"fit", locked + "/x.s1p"}, locked + "/x.s1p"});
    for (const auto& [args, name] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const TRun r = Cli(args);
        EXPECT_EQ(r.Code, ExitFailure);
        // The path exists but cannot be reached, so the message gives the system's reason instead
        // of calling the file missing.
        EXPECT_TRUE(r.Err.contains("'" + name + "' cannot be read: ")) << r.Err.toStdString();
        EXPECT_FALSE(r.Err.contains("does not exist")) << r.Err.toStdString();
        EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
    }
    ::chmod(QFile::encodeName(locked).constData(), 0700);  // so the folder can be removed
}

// --- pieces ---

TEST(CliPieces, CircuitTextNamesElementsAsTheDrawing)
{
    // A tank of a capacitance and a conductance only.
    TTank a = TTank::CreateCG();
    a.C = 4.7e-9f;
    a.G = 0.001f;
    TTank b;  // a full tank
    b.C = 10e-12f;
    b.G = 0.01f;
    b.L = 1e-6f;
    b.R = 2.0f;
    const std::vector<TCircuitTank> tanks = DescribeCircuit({a, b});
    ASSERT_EQ(tanks.size(), 2u);
    QStringList names;
    for (const TCircuitTank& t : tanks)
        for (const TCircuitElement& e : t.Elements)
            names << e.Name;
    // Names are numbered per kind across all tanks: the CG tank gives C1 and R1, the full tank C2,
    // R2, L1 and R3.
    EXPECT_EQ(names, (QStringList{"C1", "R1", "C2", "R2", "L1", "R3"}));
    // A conductance of 0.001 S is drawn as a parallel 1000 Ω resistor.
    EXPECT_NEAR(tanks[0].Elements[1].Value, 1000.0, 1e-3);  // the parallel resistor is 1/G
    // R3, from the full tank's R, sits in the series branch.
    EXPECT_TRUE(tanks[1].Elements[3].SeriesBranch);

    const std::vector<TCircuitTank> open = DescribeCircuit({TTank::CreateOpen()});
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].OpenCircuit);
    // An open is drawn as a single infinite resistor, a short as a zero one.
    EXPECT_EQ(open[0].Elements[0].Text(), "R1 = ∞ Ω");
    EXPECT_EQ(DescribeCircuit({TTank::CreateShort()})[0].Elements[0].Text(), "R1 = 0 Ω");
}

// The fit's error counts only the points the fit uses: never an open, never a point of no weight.
TEST(CliPieces, FitErrorCountsOnlyThePointsTheFitUses)
{
    // Used below as a measured open and as a fitted open.
    const TComplex open = SaturatedImpedanceAt(0.3);
    const TComplex fittedOpen = SaturatedImpedanceAt(0.0);
    // The frequency is incremented before each use, so the points sit at 2 MHz, 3 MHz and so on,
    // each with a variance of 0.
    auto sweep = [](std::initializer_list<TComplex> AValues) {
        TScanArray s;
        int f = 1000000;
        for (const TComplex& v : AValues)
            s.push_back(TScanPoint{f += 1000000, v, 0.0f});
        return s;
    };
    // z53 - z50 is 3 + 4j, an error of 5 Ω; z10 marks fitted values that are far off.
    const TComplex z50{50.0f, 0.0f}, z53{53.0f, 4.0f}, z10{10.0f, -20.0f};
    const struct {
        const char* Name;
        TScanArray Measured, Fitted;
        TSingleArray Weights;
        std::size_t Used;
        std::optional<double> Rms;
        QString Text;
    } cases[] = {
        {"no opens",
         sweep({z50, z50}),
         sweep({z53, z50}),
         {1, 1},
         2,
         std::sqrt(25.0 / 2),
         "RMS error: 3.536 Ω over 2 points\n"},
        {"opens left out",
         sweep({z50, open, z50, open}),
         sweep({z53, z10, z53, z10}),
         {1, 0, 1, 0},
         2,
         5.0,
         "RMS error: 5 Ω over 2 of 4 points (left out: 2 opens)\n"},
        {"no weight outside the band",
         sweep({z50, z50, open}),
         sweep({z53, z10, z10}),
         {1, 0, 0},
         1,
         5.0,
         "RMS error: 5 Ω over 1 of 3 points (left out: 1 open, 1 outside the fitted band)\n"},
        {"without weights every point but the opens",
         sweep({open, z50}),
         sweep({z10, z53}),
         {},
         1,
         5.0,
         "RMS error: 5 Ω over 1 of 2 points (left out: 1 open)\n"},
        {"every point an open",
         sweep({open, open, open}),
         sweep({fittedOpen, fittedOpen, fittedOpen}),
         {0, 0, 0},
         0,
         std::nullopt,
         "RMS error: none, every point is an open circuit\n"},
        {"an open circuit beside a few points",
         sweep({open, open, z50}),
         sweep({fittedOpen, fittedOpen, fittedOpen}),
         {0, 0, 1},
         1,
         std::nullopt,
         "RMS error: none, the circuit is an open circuit (2 of 3 points are opens)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Points is the whole sweep; Used counts the points behind the RMS.
        const TFitError e = FitError(c.Measured, c.Fitted, c.Weights);
        EXPECT_EQ(e.Points, c.Measured.size());
        EXPECT_EQ(e.Used, c.Used);
        ASSERT_EQ(e.RmsOhm.has_value(), c.Rms.has_value());
        // With no RMS, the text says why no figure is given.
        if (c.Rms) {
            EXPECT_NEAR(*e.RmsOhm, *c.Rms, 1e-9);
        }
        EXPECT_EQ(e.Text(), c.Text);
    }
    // Measured and fitted sweeps of different lengths are refused.
    EXPECT_THROW(FitError(sweep({z50}), sweep({z50, z50}), {}), std::invalid_argument);
}

TEST(CliFiles, FitOfAnOpenSaysOpenCircuitWithoutAnError)
{
    test::TempHome home;
    // Γ = 1 at every point (an open), then the same file with its upper half a capacitor.
    auto write = [&](const QString& AName, int AOpens) {
        TScanArray s11;
        for (int i = 0; i < 30; ++i) {
            const double f = 1e6 + i * 1e6;
            std::complex<double> g = 1.0;
            if (i >= AOpens) {
                const std::complex<double> z(0.0, -1.0 / (2 * M_PI * f * 100e-12));
                g = (z - 50.0) / (z + 50.0);
            }
            // Stored as floats, as TComplex holds them.
            s11.push_back(TScanPoint{int(f), TComplex{float(g.real()), float(g.imag())}, 0.0f});
        }
        // No transmission data, so a one-port file is written.
        WriteTouchstoneFile(home.File(AName).toStdString(), s11, TScanArray());
        return home.File(AName);
    };
    const QString allOpen = write("open.s1p", 30);
    TRun r = Cli({"fit", allOpen, "--order", "2"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("Tank 1: open circuit")) << r.Out.toStdString();
    // With every point an open, the report gives no RMS error.
    EXPECT_TRUE(r.Out.endsWith("RMS error: none, every point is an open circuit\n")) << r.Out.toStdString();
    // Nothing for the automatic order to choose from: the default order, said so.
    r = Cli({"fit", allOpen, "--order", "auto"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // auto has nothing to compare, so it falls back to order 2 and says so before the fit.
    EXPECT_TRUE(r.Out.startsWith("No order could be chosen automatically; order 2 used\nRLC fit, order 2: "))
        << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("Tank 1: open circuit")) << r.Out.toStdString();
    r = Cli({"fit", allOpen, "--order", "2", "--json"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    QJsonObject json = QJsonDocument::fromJson(r.Out.toUtf8()).object();
    // In JSON the missing error is null, over 0 points.
    EXPECT_TRUE(json["rms_error_ohm"].isNull()) << r.Out.toStdString();
    EXPECT_EQ(json["rms_points"].toInt(), 0);

    const QString halfOpen = write("half.s1p", 15);
    r = Cli({"fit", halfOpen, "--order", "1", "--json"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    json = QJsonDocument::fromJson(r.Out.toUtf8()).object();
    // Only the 15 capacitor points count toward the error.
    EXPECT_EQ(json["rms_points"].toInt(), 15);
    EXPECT_LT(json["rms_error_ohm"].toDouble(), 1.0) << "the capacitor's points fit, the opens are not counted";
}

// An open as a bridge measures it, with |Γ| just above 1 at some points, is an open circuit in
// the report, the JSON and the params' fit columns; an ideal short (-1 everywhere) is a short.
TEST(CliFiles, FitOfANoisyOpenAndOfAnIdealShort)
{
    test::TempHome home;
    auto write = [&](const QString& AName, const std::function<std::complex<double>(int)>& AGamma) {
        TScanArray s11;
        for (int i = 0; i < 30; ++i) {
            const std::complex<double> g = AGamma(i);
            s11.push_back(TScanPoint{1000000 + i * 1000000, TComplex{float(g.real()), float(g.imag())}, 0.0f});
        }
        WriteTouchstoneFile(home.File(AName).toStdString(), s11, TScanArray());
        return home.File(AName);
    };
    // Every other point above 1, by 2e-5 and by less, in phase and in quadrature.
    const QString open = write(
        "open.s1p", [](int i) { return std::complex<double>(1.0 + (i % 2 ? 2e-5 : -1.5e-5), (i % 3 - 1) * 1e-5); });
    TRun r = Cli({"fit", open, "--order", "2"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("Tank 1: open circuit")) << r.Out.toStdString();
    // Half the points are opens and the fit is an open, so no error is given, and the count of
    // opens is reported.
    EXPECT_TRUE(r.Out.endsWith("RMS error: none, the circuit is an open circuit (15 of 30 points are opens)\n"))
        << r.Out.toStdString();
    r = Cli({"fit", open, "--order", "2", "--json"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(r.Out.toUtf8()).object()["rms_error_ohm"].isNull()) << r.Out.toStdString();
    r = Cli({"params", open, "--json"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // The FitRe column of the params output shows the fit as an open: every value is at least half
    // InfiniteValue.
    for (const QJsonValue& curve : QJsonDocument::fromJson(r.Out.toUtf8()).object()["params"].toArray()) {
        if (curve["name"].toString() != "FitRe")
            continue;
        for (const QJsonValue& v : curve["values"].toArray())
            EXPECT_GE(v.toDouble(), 0.5 * double(InfiniteValue));
    }

    // Γ = -1 at every point.
    const QString shrt = write("short.s1p", [](int) { return -1.0; });
    for (const char* order : {"1", "2", "auto"}) {
        r = Cli({"fit", shrt, "--order", order});
        ASSERT_EQ(r.Code, ExitOk) << order << r.Err.toStdString();
        EXPECT_TRUE(r.Out.contains("Tank 1: short circuit")) << r.Out.toStdString();
        // A short's points all count, so the RMS is over all 30 points.
        EXPECT_TRUE(r.Out.contains("RMS error: ") && r.Out.endsWith(" Ω over 30 points\n")) << r.Out.toStdString();
        EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
    }
}

TEST(CliPieces, NumbersAreShortestAndLocaleFree)
{
    test::CommaLocale comma;
    // The shortest text that reads back as the same float: "0.1", not its full decimal expansion.
    EXPECT_EQ(NumberText(0.1f), "0.1");
    EXPECT_EQ(NumberText(-2.5e-7f), "-2.5e-07");
    // The float widened to the double its shortest text denotes, so it equals the double literal
    // 0.1 exactly.
    EXPECT_EQ(ShortestDouble(0.1f), 0.1);
    // The same number formatting is used in the sweep CSV, including the variance.
    EXPECT_EQ(SweepCsv({{1000000, {0.5f, -0.25f}, 1e-10f}}), "freq_hz,re,im,variance\n1000000,0.5,-0.25,1e-10\n");
}

// --- the program itself: its own application object and the link's real watchdog ---

TEST(CliProgram, RunsAsAProgram)
{
    // The program is looked for relative to the test binary's folder; the test is skipped when it
    // is not there.
    const QString program = QCoreApplication::applicationDirPath() + "/../programs/orvalis-cli";
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "orvalis-cli is not built next to the tests";
    test::TempHome home;
    auto run = [&](const QStringList& AArgs, QString* AErr = nullptr) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable set in SetUp is inherited by child processes; removing it tests that the
        // program picks its platform itself.
        env.remove("QT_QPA_PLATFORM");  // the program chooses offscreen itself for pictures
        p.setProcessEnvironment(env);
        p.start(program, AArgs);
        // Each run gets up to 30 s before the wait gives up.
        EXPECT_TRUE(p.waitForFinished(30000));
        if (AErr)
            *AErr = QString::fromUtf8(p.readAllStandardError());
        return p.exitCode();
    };
    EXPECT_EQ(run({"--help"}), ExitOk);
    EXPECT_EQ(run({"params", Fixture("series_rlc.s1p")}), ExitOk);
    const QString png = home.File("c.png");
    EXPECT_EQ(run({"fit", Fixture("series_rlc.s1p"), "--png", png}), ExitOk);
    EXPECT_TRUE(QImage(png).width() > 0);

    // Standard output on a full device: the failure is reported once and is the exit code.
    if (QFileInfo::exists("/dev/full")) {
        for (const QStringList& args : {QStringList{"params", Fixture("series_rlc.s1p")}, QStringList{"--help"}}) {
            QProcess p;
            // Standard output goes to the full device; standard error is still read back by the
            // test.
            p.setStandardOutputFile("/dev/full");
            p.start(program, args);
            ASSERT_TRUE(p.waitForFinished(30000));
            EXPECT_EQ(p.exitCode(), ExitFailure) << args.join(' ').toStdString();
            const QString err = QString::fromUtf8(p.readAllStandardError());
            EXPECT_TRUE(err.startsWith("orvalis-cli: cannot write the standard output")) << err.toStdString();
            EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        }
    }

    // A silent board: the client's own 3000 ms watchdog gives up once.
    TBoardSimulator sim;
    const quint16 port = sim.Listen(QHostAddress::LocalHost, 0);
    sim.SetSilent(true);
    QString err;
    EXPECT_EQ(run({"discover", "--board", QString("127.0.0.1:%1").arg(port)}, &err), ExitNoBoard);
    // The exact single line, naming the board as given.
    EXPECT_EQ(err, QString("orvalis-cli: No response from VNA at 127.0.0.1:%1\n").arg(port));
}

// Element values from the text of a fitted circuit, "L1 = 2.20 µH" read as {"L", 2.2e-6}.
std::vector<std::pair<QString, double>> CircuitElements(const QString& AText)
{
    // A kind letter, its index, a number, an optional prefix and a unit. "L1 = 2.20 µH" captures
    // L, 2.20 and µ.
    static const QRegularExpression re("([RLCG])\\d+ = ([0-9.]+) ([fpnµmkM]?)(Ω|H|F|S)");
    // The empty prefix means no scaling; the micro sign is the one the report prints.
    static const std::map<QString, double> prefix = {{"", 1.0},   {"f", 1e-15}, {"p", 1e-12}, {"n", 1e-9}, {"µ", 1e-6},
                                                     {"m", 1e-3}, {"k", 1e3},   {"M", 1e6}};
    std::vector<std::pair<QString, double>> values;
    for (auto it = re.globalMatch(AText); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // at() cannot miss, because the pattern admits only the prefixes in the map. "C1 = 47.0
        // pF" becomes {"C", 4.7e-11}.
        values.emplace_back(m.captured(1), m.captured(2).toDouble() * prefix.at(m.captured(3)));
    }
    return values;
}

// Through the board, end to end: calibrated, measured and fitted at the default order, the
// drawn circuit is the device.
TEST_F(CliBoard, MeasuredDevicesAreDrawnWithTheirOwnElements)
{
    const QString cal = FHome.File("cal.ini");
    // 201 points give the fit a fine grid.
    const QStringList plan{"--start", "1M", "--stop", "30M", "--points", "201"};
    ASSERT_EQ(Calibrate(cal, "open", TSimDevice::Open(), plan).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "short", TSimDevice::Short()).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "load", TSimDevice::Load()).Code, ExitOk);
    struct Case {
        const char* Name;
        TSimDevice Device;
        std::vector<std::pair<QString, double>> Want;
    };
    // A series and a parallel circuit; each must be recovered at the default order.
    const Case cases[] = {
        {"series 10 ohm, 2.2 uH, 47 pF",
         TSimDevice::SeriesRlc(10.0, 2.2e-6, 47e-12),
         {{"R", 10.0}, {"L", 2.2e-6}, {"C", 47e-12}}},
        {"parallel 2 kohm, 1 uH, 100 pF",
         TSimDevice::ParallelRlc(2000.0, 1e-6, 100e-12),
         {{"R", 2000.0}, {"L", 1e-6}, {"C", 100e-12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FSim.SetDevice(c.Device);
        const TRun r =
            Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", FHome.File("dut.s1p")});
        ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
        // Without --fit-order, measure fits at order 2.
        EXPECT_TRUE(r.Out.contains("RLC fit, order 2: ")) << r.Out.toStdString();
        // Each of the device's elements is drawn within 3 %; the board's noise may add a
        // negligible tank of its own.
        const std::vector<std::pair<QString, double>> got = CircuitElements(r.Out);
        for (const auto& [kind, value] : c.Want) {
            // Within 3 % of the wanted value: for 2.2 µH, anything from 2.134 to 2.266 µH.
            const bool found = std::any_of(got.begin(), got.end(), [&, k = kind, v = value](const auto& AGot) {
                return AGot.first == k && std::fabs(AGot.second - v) <= 0.03 * v;
            });
            EXPECT_TRUE(found) << kind.toStdString() << " = " << value << " not in\n" << r.Out.toStdString();
        }
    }
}

TEST_F(CliBoard, MeasureFitsTheBandBetweenFitFromAndFitTo)
{
    const QString cal = FHome.File("cal.ini");
    const QStringList plan{"--start", "1M", "--stop", "30M", "--points", "101"};
    ASSERT_EQ(Calibrate(cal, "open", TSimDevice::Open(), plan).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "short", TSimDevice::Short()).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "load", TSimDevice::Load()).Code, ExitOk);
    FSim.SetDevice(TSimDevice::SeriesRlc(10.0, 2.2e-6, 47e-12));
    const QString out = FHome.File("dut.s1p");
    const TRun r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out,
                        "--fit-from", "10M", "--fit-to", "20M"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // The report states the band that was fitted.
    EXPECT_TRUE(r.Out.contains("RLC fit, order 2: fitted over 10 MHz to 20 MHz, ")) << r.Out.toStdString();
    // Points outside the band are left out of the RMS error, and the report says so.
    EXPECT_TRUE(r.Out.contains("RMS error: ") && r.Out.contains("outside the fitted band")) << r.Out.toStdString();
    // --fit-to on its own is a usage error.
    EXPECT_EQ(Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out, "--fit-to",
                   "20M"})
                  .Code,
              ExitUsage);
}

TEST_F(CliBoard, FitOrderAutoIsPrintedWithTheOrderChosen)
{
    const QString cal = FHome.File("cal.ini");
    const QStringList plan{"--start", "1M", "--stop", "30M", "--points", "101"};
    ASSERT_EQ(Calibrate(cal, "open", TSimDevice::Open(), plan).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "short", TSimDevice::Short()).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "load", TSimDevice::Load()).Code, ExitOk);
    FSim.SetDevice(TSimDevice::SeriesRlc(10.0, 2.2e-6, 47e-12));
    const QString out = FHome.File("dut.s1p");
    const TRun r =
        Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out, "--fit-order", "auto"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // The order chosen follows the noise of this measurement (a busy machine reads a few noisier
    // points): it is printed, low, and the device's elements are drawn whatever it is.
    const QRegularExpression chosen(QStringLiteral("Order (\\d+) chosen automatically\nRLC fit, order \\1: "));
    const QRegularExpressionMatch m = chosen.match(r.Out);
    ASSERT_TRUE(m.hasMatch()) << r.Out.toStdString();
    const int order = m.captured(1).toInt();
    // An order from 1 to 3 is accepted, whatever this run's noise leads to.
    EXPECT_GE(order, 1);
    EXPECT_LE(order, 3);
    const std::vector<std::pair<QString, double>> got = CircuitElements(r.Out);
    for (const auto& [kind, value] : std::vector<std::pair<QString, double>>{{"L", 2.2e-6}, {"C", 47e-12}}) {
        const bool found = std::any_of(got.begin(), got.end(), [&, k = kind, v = value](const auto& AGot) {
            return AGot.first == k && std::fabs(AGot.second - v) <= 0.03 * v;
        });
        EXPECT_TRUE(found) << kind.toStdString() << " = " << value << " not in\n" << r.Out.toStdString();
    }

    // The file written is searched the same way, whatever the case of "auto".
    const TRun fit = Cli({"fit", out, "--order", "AUTO"});
    ASSERT_EQ(fit.Code, ExitOk) << fit.Err.toStdString();
    const QRegularExpressionMatch mf = chosen.match(fit.Out);
    // The announcement is the first line of the output.
    ASSERT_TRUE(mf.hasMatch() && mf.capturedStart() == 0) << fit.Out.toStdString();
    const TRun json = Cli({"fit", out, "--order", "auto", "--json"});
    ASSERT_EQ(json.Code, ExitOk);
    const QJsonObject o = QJsonDocument::fromJson(json.Out.toUtf8()).object();
    // The JSON gives the order chosen and flags it as automatic.
    EXPECT_EQ(o["order"].toInt(), mf.captured(1).toInt());
    EXPECT_TRUE(o["order_auto"].toBool());
    // Anything else is still a usage error.
    EXPECT_EQ(Cli({"fit", out, "--order", "best"}).Code, Cli({"fit", out, "--order", "0"}).Code);
    EXPECT_NE(Cli({"fit", out, "--order", "best"}).Code, ExitOk);
}


// Standards as a real bench has them, declared in a kit file: the device then reads right, where
// the ideal declaration is off by percents. The figures are printed for the record.
TEST_F(CliBoard, KitDeclaredStandardsMeasureTheDeviceRight)
{
    // Standards that differ from ideal ones; units are as the kit type defines them.
    TCalKit kit;
    kit.Name = "Bench";
    kit.OpenC0 = 80;
    kit.OpenC1 = 200;
    kit.OpenDelay = 35;
    kit.ShortL0 = 1500;
    kit.ShortDelay = 35;
    kit.LoadR = 50.5;
    kit.LoadL = 1000;
    const QString kitFile = FHome.File("bench-kit.ini");
    SaveKitFile(kitFile.toStdString(), kit);
    // The standards and the device as tables on a fine grid (the simulator interpolates).
    std::vector<double> grid;
    // A 25 kHz grid from 50 kHz to 61.5 MHz, covering every frequency the board can sweep.
    for (double f = 50e3; f <= 61.5e6; f += 25e3)
        grid.push_back(f);
    // Turns an impedance function into a simulator device tabulated on the grid.
    const auto table = [&](const std::function<std::complex<double>(double)>& AZ) {
        std::vector<TSimComplex> z;
        for (double f : grid)
            z.push_back(AZ(f));
        return TSimDevice::FromImpedance(grid, z);
    };
    // Γ to impedance against 50 Ω: Γ = 0 gives 50 Ω, Γ = -1 gives 0 Ω, and Γ = 1 divides by zero.
    const auto zOf = [](std::complex<double> G) { return 50.0 * (1.0 + G) / (1.0 - G); };
    // 150 Ω in parallel with 33 pF, then 180 nH in series.
    const auto device = [](double f) {
        const double w = 2 * std::numbers::pi * f;
        return 1.0 / (1.0 / 150.0 + std::complex<double>(0, w * 33e-12)) + std::complex<double>(0, w * 180e-9);
    };
    const QString cal = FHome.File("kit.ini");
    const QStringList plan{"--start", "1M", "--stop", "60M", "--points", "60", "--kit", kitFile};
    // Each standard is presented as the kit declares it, so a correction that uses the kit should
    // recover the device.
    ASSERT_EQ(Calibrate(cal, "open", table([&](double f) { return zOf(kit.OpenGamma(f)); }), plan).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "short", table([&](double f) { return zOf(kit.ShortGamma(f)); })).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "load", table([&](double f) { return zOf(kit.LoadGamma(f)); })).Code, ExitOk);
    TCalibrationData clb;
    clb.LoadFromFile(cal.toStdString());
    // The kit given on the command line is stored in the calibration file unchanged.
    EXPECT_EQ(clb.Kit, kit);

    FSim.SetDevice(table(device));
    // Returns the median and the worst relative error over the points. After sorting, the median
    // of 60 points is e[30].
    const auto errors = [&](const QString& AOut) {
        TScanArray z, s21;
        ReadTouchstoneFile(AOut.toStdString(), z, s21);
        std::vector<double> e;
        for (const TScanPoint& p : z)
            e.push_back(std::abs(std::complex<double>(p.Value.Re, p.Value.Im) - device(p.Freq)) / std::abs(device(p.Freq)));
        std::sort(e.begin(), e.end());
        return std::pair{e[e.size() / 2], e.back()};
    };
    const QString declaredOut = FHome.File("declared.s1p");
    TRun r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", declaredOut});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    const auto declared = errors(declaredOut);
    // Another plan inside the calibrated range, linear and logarithmic: interpolated error terms.
    for (const bool log : {false, true}) {
        // Another plan inside the calibrated range, so the error terms have to be interpolated.
        QStringList args{"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", declaredOut,
                         "--start", "5M", "--stop", "25M", "--points", "57"};
        if (log)
            args << "--log";
        r = Cli(args);
        ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
        ASSERT_TRUE(r.Out.contains("interpolated calibration")) << r.Out.toStdString();
        const auto interpolated = errors(declaredOut);
        std::printf("end to end, kit declared, interpolated %s 5-25 MHz: median %.3f %% worst %.3f %%\n",
                    log ? "log" : "linear", 100 * interpolated.first, 100 * interpolated.second);
        // Interpolated, the median error stays under 0.5 %.
        EXPECT_LT(interpolated.first, 0.005);
    }
    // The same standards taken as ideal.
    clb.Kit = TCalKit{};
    clb.SaveToFile(cal.toStdString());
    const QString idealOut = FHome.File("ideal.s1p");
    r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", idealOut});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    const auto ideal = errors(idealOut);
    std::printf("end to end, 1-60 MHz: kit declared median %.3f %% worst %.3f %%; ideal median %.3f %% worst %.3f %%\n",
                100 * declared.first, 100 * declared.second, 100 * ideal.first, 100 * ideal.second);
    // Declared, the median error is under 0.2 %; taken as ideal, it is over 0.5 %, and the worst
    // ideal error exceeds five declared medians.
    EXPECT_LT(declared.first, 0.002);
    EXPECT_GT(ideal.first, 0.005);
    EXPECT_GT(ideal.second, 5 * declared.first);

    // A kit that is not one is refused before anything is measured; the file is kept.
    const QString before = QString::fromStdString(test::ReadBytes(cal.toStdString()));
    // A value that is not a number.
    WriteFileAtomic(FHome.File("bad-kit.ini").toStdString(), "[Kit]\r\nLoadR=fifty\r\n");
    r = Calibrate(cal, "open", TSimDevice::Open(), {"--kit", FHome.File("bad-kit.ini")});
    EXPECT_EQ(r.Code, ExitFailure);
    EXPECT_TRUE(r.Err.contains("LoadR")) << r.Err.toStdString();
    // The calibration file is untouched by the refused run.
    EXPECT_EQ(QString::fromStdString(test::ReadBytes(cal.toStdString())), before);
}


// Kits that cannot be one: refused by calibrate before any sweep and by measure in a calibration
// file, naming the key; the files stay as they were.
TEST_F(CliBoard, KitsThatCannotBeOneAreRefusedNamingTheKey)
{
    const QString cal = FHome.File("cal.ini");
    const QStringList plan{"--start", "1M", "--stop", "30M", "--points", "20"};
    ASSERT_EQ(Calibrate(cal, "open", TSimDevice::Open(), plan).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "short", TSimDevice::Short()).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "load", TSimDevice::Load()).Code, ExitOk);
    const std::string calText = test::ReadBytes(cal.toStdString());
    // Out-of-range values, unknown keys including one mistyped with an O for a zero, and a kit
    // whose values are each acceptable but that fails as a whole.
    const struct {
        const char* Line;
        const char* Named;
    } cases[] = {
        {"LoadR=1e300", "LoadR=1e300"},   {"LoadR=1e-300", "LoadR=1e-300"}, {"OpenC0=1e308", "OpenC0=1e308"},
        {"OpenC0=-1e6", "OpenC0=-1e6"},   {"ShortL0=1e30", "ShortL0=1e30"}, {"OpenLoss=1e300", "OpenLoss=1e300"},
        {"Foo=1", "'Foo'"},               {"OpenCO=50", "'OpenCO'"},
        // Each value within its range, but the open behind 5 ns turns into the short at 50 MHz.
        {"OpenDelay=5000", "open and its short are alike"},
    };
    for (const auto& c : cases) {
        const QString kit = FHome.File("kit.ini");
        // A kit file holding a name and the one line under test.
        WriteFileAtomic(kit.toStdString(), std::string("[Kit]\r\nName=Odd\r\n") + c.Line + "\r\n");
        // Taken before the run so the check below shows no sweep started.
        const std::uint64_t sweeps = FSim.Stats().FreqCommands;
        TRun r = Calibrate(cal, "open", TSimDevice::Open(), {"--kit", kit});
        EXPECT_EQ(r.Code, ExitFailure) << c.Line;
        EXPECT_TRUE(r.Err.contains(c.Named) && r.Err.contains("kit.ini")) << r.Err.toStdString();
        EXPECT_EQ(FSim.Stats().FreqCommands, sweeps) << c.Line;
        EXPECT_EQ(test::ReadBytes(cal.toStdString()), calText) << c.Line;

        // The same kit inside a calibration file: measure refuses it and writes nothing.
        const QString odd = FHome.File("odd.ini");
        // The same line appended to a good calibration as its kit section.
        WriteFileAtomic(odd.toStdString(), calText + "[Kit]\r\n" + c.Line + "\r\n");
        const QString out = FHome.File("dut.s1p");
        r = Cli({"measure", "--board", FBoard, "--cal", odd, "--mode", "reflection", "--out", out});
        EXPECT_EQ(r.Code, ExitFailure) << c.Line;
        EXPECT_TRUE(r.Err.contains(c.Named) && r.Err.contains("odd.ini")) << r.Err.toStdString();
        // measure refuses before writing anything.
        EXPECT_FALSE(QFileInfo::exists(out)) << c.Line;
    }
}

// One calibration, one kit: a standard measured with another kit than the earlier ones is
// refused before its sweep; the same kit, a new plan or the same standard again are not.
TEST_F(CliBoard, AKitChangeInsideOneCalibrationIsRefused)
{
    TCalKit k1;
    k1.Name = "One";
    k1.OpenC0 = 40;
    // k2 differs from k1 in ShortL0 and in name; renamed differs only in name.
    TCalKit k2 = k1;
    k2.Name = "Two";
    k2.ShortL0 = 900;
    TCalKit renamed = k1;
    renamed.Name = "One, renamed";
    const QString f1 = FHome.File("k1.ini"), f2 = FHome.File("k2.ini"), f3 = FHome.File("k1b.ini");
    SaveKitFile(f1.toStdString(), k1);
    SaveKitFile(f2.toStdString(), k2);
    SaveKitFile(f3.toStdString(), renamed);
    const QString cal = FHome.File("cal.ini");
    const QStringList plan{"--start", "1M", "--stop", "30M", "--points", "20"};
    ASSERT_EQ(Calibrate(cal, "open", TSimDevice::Open(), plan + QStringList{"--kit", f1}).Code, ExitOk);
    const std::string before = test::ReadBytes(cal.toStdString());
    const std::uint64_t sweeps = FSim.Stats().FreqCommands;

    // The short with another kit than the open's is refused, and the advice is to measure the open
    // again.
    TRun r = Calibrate(cal, "short", TSimDevice::Short(), {"--kit", f2});
    EXPECT_EQ(r.Code, ExitFailure);
    EXPECT_TRUE(r.Err.contains("is not the kit the open in") && r.Err.contains("measure the open again"))
        << r.Err.toStdString();
    // No sweep ran, and the file is byte for byte as before.
    EXPECT_EQ(FSim.Stats().FreqCommands, sweeps);
    EXPECT_EQ(test::ReadBytes(cal.toStdString()), before);

    // The same standards under another name, and a kit-less run that keeps the file's kit.
    ASSERT_EQ(Calibrate(cal, "short", TSimDevice::Short(), {"--kit", f3}).Code, ExitOk);
    // No --kit option: the file's kit is kept.
    ASSERT_EQ(Calibrate(cal, "load", TSimDevice::Load()).Code, ExitOk);
    TCalibrationData clb;
    clb.LoadFromFile(cal.toStdString());
    EXPECT_EQ(clb.Kit, renamed);
    // The open again with the other kit is refused while the short and the load hold the first.
    EXPECT_EQ(Calibrate(cal, "open", TSimDevice::Open(), {"--kit", f2}).Code, ExitFailure);
    // A new plan starts a new set, which may take any kit.
    r = Calibrate(cal, "open", TSimDevice::Open(), {"--kit", f2, "--points", "21"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    clb.LoadFromFile(cal.toStdString());
    EXPECT_EQ(clb.Kit, k2);
    // A set of one standard: measuring it again with another kit replaces both.
    r = Calibrate(cal, "open", TSimDevice::Open(), {"--kit", f1});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    clb.LoadFromFile(cal.toStdString());
    EXPECT_EQ(clb.Kit, k1);
}

// A logarithmic calibration, then a measurement on another plan inside its range: interpolated
// error terms, said in the output; a plan outside the range is refused before any sweep.
TEST_F(CliBoard, MeasureAnotherPlanInsideTheCalibratedRange)
{
    const QString cal = FHome.File("log.ini");
    const QStringList plan{"--start", "1M", "--stop", "60M", "--points", "40", "--log"};
    TRun r = Calibrate(cal, "open", TSimDevice::Open(), plan);
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // A logarithmic plan is named as such in the summary.
    EXPECT_TRUE(r.Out.contains("40 points, 1000.000 kHz to 60000.000 kHz, logarithmic")) << r.Out.toStdString();
    ASSERT_EQ(Calibrate(cal, "short", TSimDevice::Short()).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "load", TSimDevice::Load()).Code, ExitOk);
    TCalibrationData clb;
    clb.LoadFromFile(cal.toStdString());
    EXPECT_TRUE(clb.Log);
    EXPECT_TRUE(clb.HasReflectionData());

    const TSimDevice dut = TSimDevice::ParallelRlc(200.0, 1e-6, 100e-12);
    FSim.SetDevice(dut);
    const QString out = FHome.File("zoom.s1p");
    // 5 to 25 MHz in 41 points: 40 steps of 0.5 MHz.
    r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out, "--start", "5M",
             "--stop", "25M", "--points", "41"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("interpolated calibration")) << r.Out.toStdString();
    TScanArray z, s21;
    ReadTouchstoneFile(out.toStdString(), z, s21);
    ASSERT_EQ(z.size(), 41u);
    EXPECT_EQ(z.front().Freq, 5000000);
    // The second point is at 5.5 MHz, so this plan is linear even though the calibration was
    // logarithmic.
    EXPECT_EQ(z[1].Freq, 5500000);
    for (const TScanPoint& p : z) {
        const std::complex<double> truth = dut.Impedance(p.Freq);
        // The same tolerance as for the calibration's own plan: 3 % plus 0.5 Ω.
        EXPECT_LT(std::abs(std::complex<double>(p.Value.Re, p.Value.Im) - truth), 0.03 * std::abs(truth) + 0.5) << p.Freq;
    }
    // The calibration's own plan is not called interpolated.
    r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    // Measuring on the calibration's own plan is not called interpolated.
    EXPECT_FALSE(r.Out.contains("interpolated")) << r.Out.toStdString();

    // 500 kHz is below the calibration's 1 MHz start.
    r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out, "--start", "500k"});
    EXPECT_EQ(r.Code, ExitFailure);
    EXPECT_TRUE(r.Err.contains("outside the calibrated range 1000.000 kHz to 60000.000 kHz")) << r.Err.toStdString();
    // Inside the range, but a start equal to the stop is still not a plan.
    r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out, "--start", "5M",
             "--stop", "5M"});
    EXPECT_EQ(r.Code, ExitFailure);
    EXPECT_TRUE(r.Err.contains("not above the start frequency")) << r.Err.toStdString();
}

// A calibration whose steps are too coarse for its terms (a reflection 40 ns down the cable
// turns by most of a turn between points 20 MHz apart) is still used, and stderr says where.
TEST_F(CliBoard, MeasureWarnsWhereTheCalibrationIsTooCoarse)
{
    TCalibrationData clb;
    // 11 logarithmic points from 1 to 60 MHz, so each frequency is about 1.5 times the previous
    // one. Near 40 MHz the step is about 20 MHz, over which the 40 ns term turns by 2π × 20e6 ×
    // 40e-9, about 0.8 of a turn.
    clb.SetPlan(orvalis::TSweepPlan{.FreqB = 1000000, .FreqE = 60000000, .PointCnt = 11, .Log = true});
    for (const std::int32_t f : clb.Plan().Frequencies()) {
        const double w = 2 * std::numbers::pi * f;
        // The directivity has a part delayed by 40 ns; the reflection tracking is delayed by 5 ns.
        const std::complex<double> e00 = 0.05 + 0.2 * std::polar(1.0, -w * 40e-9);
        const std::complex<double> e11 = 0.1, t = 0.5 * std::polar(1.0, -w * 5e-9);
        const auto point = [&](std::complex<double> AM) {
            return TScanPoint{f, TComplex(float(AM.real()), float(AM.imag())), 0};
        };
        // The one-port model m = e00 + tΓ / (1 - e11Γ) gives the open at Γ = 1, the short at Γ =
        // -1 and the load at Γ = 0, which reads as e00.
        clb.DataO.push_back(point(e00 + t / (1.0 - e11)));
        clb.DataS.push_back(point(e00 - t / (1.0 + e11)));
        clb.DataL.push_back(point(e00));
    }
    const QString cal = FHome.File("coarse.ini");
    clb.SaveToFile(cal.toStdString());
    FSim.SetDevice(TSimDevice::ParallelRlc(200.0, 1e-6, 100e-12));
    const QString out = FHome.File("coarse.s1p");
    // 200 points from 2 to 50 MHz, inside the range, so the coarse terms are interpolated.
    TRun r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out, "--start", "2M",
                  "--stop", "50M", "--points", "200"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("interpolated calibration")) << r.Out.toStdString();
    // The run still succeeds; the warning names the band in kHz.
    EXPECT_TRUE(r.Err.contains(QRegularExpression("warning: calibration steps too coarse to interpolate from [0-9]+\\.[0-9]{3} kHz "
                                                  "to [0-9]+\\.[0-9]{3} kHz")))
        << r.Err.toStdString();
    // Its own plan needs no interpolation.
    r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    EXPECT_FALSE(r.Err.contains("too coarse")) << r.Err.toStdString();
}


// Port extension from the command line: a short at the end of a delay reads as a short again.
TEST_F(CliBoard, MeasureWithPortExtension)
{
    const QString cal = FHome.File("pe.ini");
    const QStringList plan{"--start", "1M", "--stop", "60M", "--points", "30"};
    ASSERT_EQ(Calibrate(cal, "open", TSimDevice::Open(), plan).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "short", TSimDevice::Short()).Code, ExitOk);
    ASSERT_EQ(Calibrate(cal, "load", TSimDevice::Load()).Code, ExitOk);
    // 2 ns of 50 Ω line ending in a short, as an impedance table.
    std::vector<double> grid;
    std::vector<TSimComplex> z;
    for (double f = 50e3; f <= 61.5e6; f += 25e3) {
        grid.push_back(f);
        // A lossless 50 Ω line shorted at its end reads j50 tan(2πfτ) with τ = 2 ns. At 60 MHz
        // that is tan(0.754), about 0.94, or about 47 Ω of reactance.
        z.push_back(std::complex<double>(0, 50.0 * std::tan(2 * std::numbers::pi * f * 2e-9)));
    }
    FSim.SetDevice(TSimDevice::FromImpedance(grid, z));
    const QString out = FHome.File("pe.s1p");
    // With the delay given to --delay, the line is taken off the reading.
    TRun r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out, "--delay", "2000"});
    ASSERT_EQ(r.Code, ExitOk) << r.Err.toStdString();
    TScanArray zs, s21;
    ReadTouchstoneFile(out.toStdString(), zs, s21);
    ASSERT_EQ(zs.size(), 30u);
    for (const TScanPoint& p : zs)
        EXPECT_LT(std::abs(std::complex<double>(p.Value.Re, p.Value.Im)), 1.0) << p.Freq;
    // A delay that is not a number is a usage error.
    r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "reflection", "--out", out, "--delay", "soon"});
    EXPECT_EQ(r.Code, ExitUsage);
    // --delay with transmission is a usage error too.
    r = Cli({"measure", "--board", FBoard, "--cal", cal, "--mode", "transmission", "--out", FHome.File("pe.s2p"),
             "--delay", "10"});
    EXPECT_EQ(r.Code, ExitUsage);
}

}  // namespace
}  // namespace orvalis::cli
