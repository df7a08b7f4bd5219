/*
 * Runs the program. The command line is parsed into a TCommandLine before any QApplication exists,
 * so help, version and usage errors print and exit without a display. Then the application object
 * is made with a notify that shows escaping exceptions in the error box, and a board host name is
 * resolved. The main window's options are filled, quit signals are hooked, and the window (and, if
 * asked, the demo script) runs under the event loop. A quit by signal also stops the board and
 * writes the recovery file before the window is destroyed.
 */
#include "app/start/Program.h"

#include <QCommandLineParser>
#include <QHostInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <cstdio>
#include <memory>

#include "app/shell/AboutDlg.h"
#include "app/demo/DemoScript.h"
#include "app/base/Guard.h"
#include "app/shell/Main.h"
#include "app/base/Pictures.h"
#include "app/start/QuitSignals.h"
#include "calibration/Calibr.h"

#ifndef ORVALIS_VERSION
// With no version defined at build time, --version prints the title followed by an empty version.
#define ORVALIS_VERSION ""
#endif

namespace orvalis {

bool DeliverGuarded(const TErrorBoxProc& AErrorBox, const std::function<bool()>& ADeliver)
{
    // Starts true: if ADeliver throws, handled is never assigned and the event counts as handled.
    bool handled = true;
    // The error box's parent is whatever window is active, which may be null.
    RunGuarded(QApplication::activeWindow(), AErrorBox, [&] { handled = ADeliver(); });
    return handled;
}

TOrvalisApplication::TOrvalisApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TOrvalisApplication::notify(QObject* AReceiver, QEvent* AEvent)
{
    // Every event in the program passes through here, so an exception from any handler reaches
    // FErrorBox.
    return DeliverGuarded(FErrorBox, [&] { return QApplication::notify(AReceiver, AEvent); });
}

bool SplitBoardAddress(const QString& AText, QString& AHost, quint16& APort)
{
    static const QRegularExpression re(QStringLiteral("^([^:\\s]+)(?::(\\d{1,5}))?$"));
    // Surrounding blanks are allowed.
    const QRegularExpressionMatch m = re.match(AText.trimmed());
    if (!m.hasMatch())
        return false;
    quint16 port = 1024;
    if (m.capturedLength(2) > 0) {
        const int p = m.captured(2).toInt();
        // Five digits can reach 99999, so the range is checked here: "0" and "70000" both fail.
        if (p < 1 || p > 65535)
            return false;
        port = static_cast<quint16>(p);
    }
    // The outputs are written only on success; a false return leaves the caller's values as they
    // were.
    AHost = m.captured(1);
    APort = port;
    return true;
}

QHostAddress ResolveBoardHost(const QString& AHost)
{
    const QHostAddress literal(AHost);
    if (!literal.isNull())
        return literal.protocol() == QAbstractSocket::IPv4Protocol ? literal : QHostAddress();
    // fromName blocks while it resolves. The first IPv4 result wins, so a name with only IPv6
    // addresses gives null.
    for (const QHostAddress& a : QHostInfo::fromName(AHost).addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    return QHostAddress();
}

namespace {

// "--scpi" takes an optional port, which the parser below cannot express: it is taken out of
// the arguments here ("--scpi", "--scpi 5026", "--scpi=5026"). False for a malformed port.
bool TakeScpiOption(QStringList& AArguments, int& APort)
{
    static const QRegularExpression digits(QStringLiteral("^\\d{1,5}$"));
    // Index 0 is the program name. Scanning stops at "--" so that a later argument spelled
    // "--scpi" stays positional.
    for (int i = 1; i < AArguments.size(); ++i) {
        const QString a = AArguments[i];
        if (a == QLatin1String("--"))
            break;
        QString port;
        if (a == QLatin1String("--scpi")) {
            AArguments.removeAt(i);
            // After removeAt, index i holds the next argument. It is taken as the port only if it
            // is all digits, so "--scpi file.s1p" leaves the file in place.
            if (i < AArguments.size() && digits.match(AArguments[i]).hasMatch())
                port = AArguments.takeAt(i);
        } else if (a.startsWith(QLatin1String("--scpi="))) {
            port = a.mid(7);
            AArguments.removeAt(i);
            // An empty "--scpi=" fails here, since the pattern needs at least one digit.
            if (!digits.match(port).hasMatch())
                return false;
        } else {
            continue;
        }
        // Without a port the default is 5025. For example, "--scpi 5026" gives 5026, and "--scpi
        // 99999" passes the digit match but fails below. A repeated option overwrites, so the last
        // one wins.
        APort = port.isEmpty() ? 5025 : port.toInt();
        if (APort > 65535)
            return false;
        // Steps back because the option (and its port) were removed, so the element now at i has
        // not been examined yet.
        --i;
    }
    return true;
}

}  // namespace

TCommandLine ParseCommandLine(const QStringList& AArgumentsIn)
{
    TCommandLine result;
    // Copied because TakeScpiOption removes elements from the list.
    QStringList AArguments = AArgumentsIn;
    // --scpi is taken out before the parser runs, since the parser would reject it. Its result is
    // checked only after parse, so a parser error is reported first.
    const bool scpiOk = TakeScpiOption(AArguments, result.ScpiPort);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Orvalis: a vector network analyser for Hermes SDR boards, 100 kHz to 61 MHz."));
    // These make the parser accept -h/--help and -v/--version; the help text itself is written out
    // below.
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption boardOption(
        QStringLiteral("board"),
        QStringLiteral("Send the board discovery to ADDRESS (and PORT, default 1024) instead of the broadcast."),
        QStringLiteral("ADDRESS[:PORT]"));
    parser.addOption(boardOption);
    const QCommandLineOption simOption(
        QStringLiteral("simulator"),
        QStringLiteral("Demo mode: measure a simulated board inside the program (loopback only)."));
    parser.addOption(simOption);
    QCommandLineOption demoOption(QStringLiteral("demo-script"),
                                  QStringLiteral("Calibrate, measure and save screenshots to FOLDER, then quit."),
                                  QStringLiteral("FOLDER"));
    demoOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(demoOption);
    QCommandLineOption settingsOption(QStringLiteral("settings-folder"), QStringLiteral("Keep the settings in FOLDER."),
                                      QStringLiteral("FOLDER"));
    settingsOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(settingsOption);
    const QCommandLineOption scpiBindOption(QStringLiteral("scpi-bind"),
                                            QStringLiteral("Remote control on ADDRESS instead of 127.0.0.1."),
                                            QStringLiteral("ADDRESS"));
    parser.addOption(scpiBindOption);
    const QCommandLineOption scpiFilesOption(QStringLiteral("scpi-files"),
                                             QStringLiteral("ANY: remote file commands may use any folder."),
                                             QStringLiteral("ANY|HOME"));
    parser.addOption(scpiFilesOption);
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A Touchstone file (.s1p, .s2p) to open."),
                                 QStringLiteral("[file]"));

    // Written out here: QCommandLineParser's own text needs the application object, and help
    // must work without a display.
    result.HelpText = QStringLiteral(
        "Usage: orvalis [options] [file]\n"
        "Orvalis: a vector network analyser for Hermes SDR boards, 100 kHz to 61 MHz.\n"
        "\n"
        "Options:\n"
        "  -h, --help                Displays help on commandline options.\n"
        "  -v, --version             Displays version information.\n"
        "  --board <ADDRESS[:PORT]>  Send the board discovery to ADDRESS (and PORT, default\n"
        "                            1024) instead of the broadcast.\n"
        "  --simulator               Demo mode: measure a simulated board inside the program\n"
        "                            (loopback only).\n"
        "  --scpi [PORT]             Remote control (SCPI) on TCP PORT, default 5025.\n"
        "  --scpi-bind <ADDRESS>     Remote control on ADDRESS instead of 127.0.0.1; any\n"
        "                            host that reaches it can then drive the window.\n"
        "  --scpi-files <ANY|HOME>   Remote file commands in any folder (ANY) or only in\n"
        "                            home, the configuration and temporary folders (HOME).\n"
        "\n"
        "Arguments:\n"
        "  file                      A Touchstone file (.s1p, .s2p) to open.\n");
    // parse rather than process, so a mistake comes back as text instead of ending the program.
    if (!parser.parse(AArguments)) {
        result.Error = parser.errorText();
        return result;
    }
    // Recorded before the later checks, but RunOrvalis looks at Error first, so a bad option given
    // with --help prints the error.
    result.ShowHelp = parser.isSet(helpOption);
    if (!scpiOk) {
        result.Error = QStringLiteral("Invalid remote control port");
        return result;
    }
    if (parser.isSet(scpiBindOption)) {
        result.ScpiBind = parser.value(scpiBindOption);
        // Only a literal address is accepted here; a host name gives a null QHostAddress and is
        // refused.
        if (QHostAddress(result.ScpiBind).isNull()) {
            result.Error = QStringLiteral("Invalid remote control address: ") + result.ScpiBind;
            return result;
        }
    }
    if (parser.isSet(scpiFilesOption)) {
        // Upper-cased, so "any" and "Home" are accepted too.
        const QString v = parser.value(scpiFilesOption).toUpper();
        if (v != QLatin1String("ANY") && v != QLatin1String("HOME")) {
            result.Error = QStringLiteral("--scpi-files takes ANY or HOME");
            return result;
        }
        result.ScpiAnyFolder = v == QLatin1String("ANY");
    }
    result.ShowVersion = parser.isSet(versionOption);
    if (parser.isSet(boardOption)) {
        // An IPv4 literal or a host name passes; a literal of another protocol is refused.
        if (!SplitBoardAddress(parser.value(boardOption), result.BoardHost, result.BoardPort) ||
            (!QHostAddress(result.BoardHost).isNull() &&
             QHostAddress(result.BoardHost).protocol() != QAbstractSocket::IPv4Protocol)) {
            result.Error = QStringLiteral("Invalid board address: ") + parser.value(boardOption);
            return result;
        }
        // Left null for a host name, which RunOrvalis resolves once the application object exists.
        result.BoardAddress = QHostAddress(result.BoardHost);  // null for a host name
    }
    result.Simulator = parser.isSet(simOption);
    result.DemoScript = parser.value(demoOption);
    if (!result.DemoScript.isEmpty())
        result.Simulator = true;
    result.SettingsFolder = parser.value(settingsOption);
    if (result.Simulator && parser.isSet(boardOption)) {
        result.Error = QStringLiteral("--board and --simulator exclude each other");
        return result;
    }
    const QStringList files = parser.positionalArguments();
    if (!files.isEmpty())
        result.FileToOpen = files.constFirst();
    return result;
}

int RunOrvalis(int argc, char** argv)
{
    // The command line first: --help, --version and mistakes need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TCommandLine cmd = ParseCommandLine(arguments);
    if (!cmd.Error.isEmpty()) {
        std::fprintf(stderr, "%s\n\n%s", qPrintable(cmd.Error), qPrintable(cmd.HelpText));
        // Exit code 2 for a usage error, with the help text printed after the message.
        return 2;
    }
    if (cmd.ShowHelp) {
        std::fputs(qPrintable(cmd.HelpText), stdout);
        return 0;
    }
    if (cmd.ShowVersion) {
        std::printf("%s %s\n", ApplicationTitle, ORVALIS_VERSION);
        return 0;
    }

    TOrvalisApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    QApplication::setApplicationVersion(QStringLiteral(ORVALIS_VERSION));
    QApplication::setWindowIcon(ApplicationIcon());

    QHostAddress board = cmd.BoardAddress;
    // A host name is looked up only now, after the application object exists.
    if (board.isNull() && !cmd.BoardHost.isEmpty()) {
        board = ResolveBoardHost(cmd.BoardHost);
        if (board.isNull()) {
            // The program refuses to start rather than fall back to the broadcast.
            std::fprintf(stderr, "Cannot find the board's address: %s\n", qPrintable(cmd.BoardHost));
            return 2;
        }
    }

    TMainFormOptions options;
    options.SettingsFolder = cmd.SettingsFolder;
    options.BoardAddress = board;
    options.BoardPort = cmd.BoardPort;
    options.Demo = cmd.Simulator;
    // A scripted run skips the first-start guide.
    options.GuideFirstStart = cmd.DemoScript.isEmpty();
    options.FileToOpen = cmd.FileToOpen;
    options.ScpiPort = cmd.ScpiPort;
    // An empty bind becomes a null address, which TRemoteControl turns into 127.0.0.1.
    options.ScpiBind = cmd.ScpiBind.isEmpty() ? QHostAddress() : QHostAddress(cmd.ScpiBind);
    options.ScpiAnyFolder = cmd.ScpiAnyFolder;
    options.Ui = DesktopUiServices();
    if (!cmd.DemoScript.isEmpty()) {
        // A scripted run must never wait for a person: errors go to the terminal.
        options.Ui.ErrorBox = [](QWidget*, const QString& AMessage, std::optional<QPoint>) {
            std::fprintf(stderr, "orvalis: %s\n", qPrintable(AMessage));
        };
    }
    options.Ui.ErrorBox = OneAtATime(std::move(options.Ui.ErrorBox));
    // The same wrapped box serves both the window's options and the application's notify guard.
    app.SetErrorBox(options.Ui.ErrorBox);

    // Before the window: from here on logout, kill and Ctrl+C end the program as Exit does.
    // Leaving every event loop (a modal box's too) lets the window close below as usual.
    bool quitBySignal = false;
    TQuitSignals quitSignals([&](int) {
        // The flag is needed because exit() does nothing when no event loop is running yet. A
        // signal that arrives while the window is being built would otherwise be lost.
        quitBySignal = true;
        QCoreApplication::exit(0);
    });

    auto form = std::make_unique<TMainForm>(std::move(options));
    form->show();
    std::unique_ptr<TDemoScript> demo;
    int demoResult = 0;
    if (!cmd.DemoScript.isEmpty()) {
        demo = std::make_unique<TDemoScript>(*form, cmd.DemoScript);
        // Closing the last window ends exec, and the demo's result then overrides its return code.
        QObject::connect(demo.get(), &TDemoScript::Finished, &app, [&](bool AOk) {
            demoResult = AOk ? 0 : 1;
            form->Clb->Changed = false;  // the demo's standards are the simulator's: nothing to keep
            form->close();
        });
        demo->Start();
    }
    // exec is skipped if a signal came before it, since that signal's exit() had no loop to leave.
    const int rc = quitBySignal ? 0 : QApplication::exec();
    if (quitBySignal) {
        form->StopBoardOnClose();
        // The board is stopped and the recovery file written only after a signal. A failure is
        // reported but does not stop the shut-down below.
        try {
            form->WriteRecoveryFile();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orvalis: the unsaved calibration could not be kept: %s\n", e.what());
        }
    }
    // The window goes before the application object, which lives on this stack frame and is
    // destroyed after this return.
    form.reset();  // shut-down: the settings are written here
    // A failed demo returns 1 even though exec returned 0.
    return demoResult != 0 ? demoResult : rc;
}

}  // namespace orvalis
