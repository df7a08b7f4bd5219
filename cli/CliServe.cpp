/*
 * Runs the SCPI server with no window. It checks every option first, then builds a measuring
 * session on either a network board or the built-in simulator and connects it. When the simulator
 * has no calibration file, it calibrates on the simulated standards before serving. The session is
 * then wrapped in an instrument, and the instrument is served over TCP with a file guard.
 * Callbacks tie the two together: sweep ends resume the server, errors go to the client or to
 * AErr, and a departing client is reported to the instrument. WaitFor runs the event loop, first
 * for the simulator's start-up and then for the serve itself, which only an interrupt ends.
 */
#include "cli/CliServe.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

#include "calibration/Calibr.h"
#include "cli/CliBoard.h"
#include "cli/CliCommon.h"
#include "instrument/Session.h"
#include "scpi/ScpiFiles.h"
#include "scpi/ScpiParser.h"
#include "scpi/ScpiServer.h"
#include "scpi/SessionInstrument.h"
#include "sim/BoardSim.h"
#include "sim/Devices.h"
#include "vna/VnaCli.h"

namespace orvalis::cli {

namespace {

// The plan of the simulator's own calibration when no file is given: the board's whole range,
// so any plan inside it is measured (interpolated).
const orvalis::TSweepPlan DemoCalibrationPlan{.FreqB = 100'000, .FreqE = 60'000'000, .PointCnt = 121};

// Signals cannot touch Qt: the loop looks at the request a few times a second.
constexpr int InterruptPollInterval = 100;  // ms

// Runs the event loop until ADone or an interrupt; false on the interrupt.
bool WaitFor(const std::function<bool()>& ADone)
{
    // A local loop lets queued signals run, so ADone can become true while it spins.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (ADone() || InterruptRequested())
            loop.quit();
    });
    // A quarter of the interval, 25 ms, so the loop notices the end condition or an interrupt
    // within that time.
    poll.start(InterruptPollInterval / 4);
    // Checked before exec because quit() before exec() has no effect; a condition that is already
    // met would otherwise wait for the first tick.
    if (!ADone() && !InterruptRequested())
        loop.exec();
    // An interrupt wins: if it arrives together with ADone, the result is still false.
    return !InterruptRequested();
}

}  // namespace

TCommandSpec ServeCommandSpec()
{
    return {"serve",
            "remote control (SCPI) without a window",
            "[--scpi PORT] [--scpi-bind ADDRESS] [--scpi-files ANY|HOME] [--board ADDRESS[:PORT]] [--cal FILE] "
            "[--simulator]",
            "Serves the window's SCPI command set over a raw TCP socket with no display, until Ctrl+C or\n"
            "SIGTERM (the board's stream is stopped and the port closed). It listens on 127.0.0.1 and serves\n"
            "only the user who runs it, one client at a time; --scpi-bind listens elsewhere (anyone who\n"
            "reaches that address drives the instrument, with no password). The file commands take only\n"
            "files in your own folders unless --scpi-files ANY. The board is connected at start. With\n"
            "--simulator a simulated board runs inside the program on the loopback interface and, without\n"
            "--cal, is calibrated on its simulated standards first; a parallel tank is connected.",
            {{"scpi", "PORT", "the TCP port, 0 for one the system chooses (default 5025)"},
             {"scpi-bind", "ADDRESS", "listen on ADDRESS instead of 127.0.0.1 (0.0.0.0: every interface)"},
             {"scpi-files", "ANY|HOME", "file commands in any folder, or only in your own (default HOME)"},
             BoardOption,
             {"cal", "FILE", "the calibration file to measure with"},
             {"simulator", "", "measure a simulated board inside the program"}},
            0,
            0,
            "orvalis-cli serve --board 192.168.1.20 --cal bench.cal"};
}

int RunServe(const TParsedArgs& AArgs, QTextStream&, QTextStream& AErr, const TCliHooks& AHooks)
{
    // 0 asks the system for a free port; the chosen one is read back from the server when the
    // address is printed.
    const int port = ParseInteger(AArgs, "scpi", TScpiServer::DefaultPort, 0, 65535);
    QHostAddress bind(QHostAddress::LocalHost);
    if (AArgs.Has("scpi-bind")) {
        // QHostAddress built from text is null when the text does not parse as an address, and
        // that is reported as a usage error.
        bind = QHostAddress(AArgs.Value("scpi-bind"));
        if (bind.isNull())
            throw EUsageError("invalid address for --scpi-bind: " + AArgs.Value("scpi-bind"));
    }
    bool anyFolder = false;
    if (AArgs.Has("scpi-files")) {
        // Upper-cased first, so "any" and "Home" are accepted as well.
        const QString v = AArgs.Value("scpi-files").toUpper();
        if (v != "ANY" && v != "HOME")
            throw EUsageError("--scpi-files takes ANY or HOME");
        anyFolder = v == "ANY";
    }
    const bool simulator = AArgs.Has("simulator");
    if (simulator && AArgs.Has("board"))
        throw EUsageError("--simulator and --board exclude each other");
    // Read even with --simulator; the address is used only in the board branch below.
    const TBoardAddress board = BoardFromArgs(AArgs);

    // Held until the function returns, so the interrupt request stays armed through both waits
    // below.
    TInterruptScope interruptible;
    TMeasuringSession session;
    // The session's own watchdog interval is replaced only by a positive hook value.
    if (AHooks.WatchdogInterval > 0)
        session.SetWatchdogInterval(AHooks.WatchdogInterval);
    // The calibration is loaded before the board is chosen and connected, and its failure surfaces
    // as a plain Failure carrying the session's message.
    if (AArgs.Has("cal")) {
        const QString file = AArgs.Value("cal");
        CheckInputFile(file, "calibration file");
        try {
            session.LoadCalibration(LocalName(file));
        } catch (const ESessionError& e) {
            Failure(FromStd(e.what()));
        }
    }
    if (simulator) {
        session.UseSimulator();
        // The device the help text promises under --simulator.
        session.Simulator()->SetDevice(TSimDevice::ParallelRlc(2000.0, 1.0e-6, 220.0e-12));
    } else {
        session.UseBoard(board.Address, board.Port);
    }
    // For the simulator this can return while the handshake is still pending, which is why the
    // wait below follows.
    session.Connect();

    if (simulator && !AArgs.Has("cal")) {
        AErr << "Calibrating on the simulated standards...\n";
        AErr.flush();
        // Waits until the client leaves the discovery and start states; the handshake has then
        // settled, and Connected() says whether it succeeded.
        if (!WaitFor([&] {
                const THermesVnaState state = session.Client().State();
                return state != vsDiscoverySent && state != vsStartSent;
            }))
            throw EInterrupted("interrupted; the board's stream was stopped");
        if (!session.Connected())
            throw ENoBoardError(session.StatusText() + " (the simulated board)");
        bool ended = false;
        bool ok = false;
        // Connected before the calibration starts, so a SweepFinished emitted early is not lost;
        // ended and ok are locals captured by reference.
        const QMetaObject::Connection watch =
            QObject::connect(&session, &TMeasuringSession::SweepFinished, &session, [&](bool AOk) {
                ended = true;
                ok = AOk;
            });
        session.CalibrateOnSimulator(DemoCalibrationPlan);
        if (!WaitFor([&] { return ended; }))
            throw EInterrupted("interrupted; the board's stream was stopped");
        // Disconnected once the calibration sweep has ended, so later sweeps made while serving no
        // longer write to these locals.
        QObject::disconnect(watch);
        if (!ok)
            Failure("the simulated board could not be calibrated");
    }

    TSessionInstrument instrument(session);
    // The user's own folders: home, the window's configuration folder, the temporary folder.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // The roots the file guard accepts unless --scpi-files ANY is given; the configuration
    // subfolder is added only when Qt reports a configuration location.
    std::vector<std::string> roots = {QDir::homePath().toStdString(), QDir::tempPath().toStdString()};
    if (!config.isEmpty())
        roots.push_back(QDir::cleanPath(config + "/Tolvane/Products/orvalis").toStdString());
    // The calibration file in use is never a remote save's target.
    TScpiFileGuard::TProtectedFiles own = [&session] {
        return std::vector<std::string>{session.Calibration().FileName};
    };
    TScpiServer server(instrument, TScpiFileGuard(roots, anyFolder, std::move(own)));
    instrument.OnSweepEnded = [&server] { server.Resume(); };
    // With a client connected, the error goes into its error queue; otherwise AErr is the only
    // place it can be seen.
    instrument.OnError = [&server, &AErr](int ACode, const std::string& ADetail) {
        if (server.HasClient()) {
            server.PushError(ACode, ADetail);
        } else {
            AErr << "orvalis-cli serve: " << FromStd(ADetail.c_str()) << '\n';
            AErr.flush();
        }
    };
    // Only a disconnect is forwarded; a new client needs nothing from the instrument.
    server.OnClientChanged = [&instrument](bool AConnected) {
        if (!AConnected)
            instrument.ClientGone();
    };
    QString why;
    if (!server.Listen(bind, quint16(port), &why))
        Failure(QString("cannot listen on %1 port %2: %3").arg(bind.toString()).arg(port).arg(why));
    // Prints the server's own address and port, not bind and port, so a port of 0 shows the number
    // the system chose.
    AErr << QString("Serving SCPI on %1 port %2; Ctrl+C ends.\n").arg(server.Address().toString()).arg(server.Port());
    if (!server.Address().isLoopback())
        AErr << "Warning: anyone who reaches this address drives the instrument, with no password.\n";
    AErr.flush();

    // The condition is never met, so only an interrupt ends this wait, and its result is ignored.
    WaitFor([] { return false; });
    // Ended by a signal: no client is left waiting, no sweep runs on, the stream stops.
    server.OnClientChanged = nullptr;
    server.Close();
    session.Disconnect();
    AErr << "Stopped: the board's stream and the port are closed.\n";
    AErr.flush();
    return ExitOk;
}

}  // namespace orvalis::cli
