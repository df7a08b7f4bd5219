/*
 * Reads the command line before any application object exists, so help, version and mistakes are
 * printed to the terminal with an exit code and no display is needed. Only then is the application
 * built; its event delivery runs through RunGuarded with the error box the application holds. The
 * main form is built from options taken from the command line, with one shared error box given to
 * both the form and the application. When a demo script folder is given, the script drives the
 * form, and its Finished signal closes the form and sets the exit code.
 */
#include "app/Program.h"

#include <QCommandLineParser>
#include <QHostInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <cstdio>
#include <memory>

#include "app/AboutDlg.h"
#include "app/DemoScript.h"
#include "app/Guard.h"
#include "app/Main.h"
#include "app/Pictures.h"

#ifndef ORVALIS_VERSION
#define ORVALIS_VERSION ""
#endif

namespace orvalis {

// handled starts true and is only overwritten after ADeliver returns, so a delivery that does not
// return normally is reported to Qt as handled.
bool DeliverGuarded(const TErrorBoxProc& AErrorBox, const std::function<bool()>& ADeliver)
{
    bool handled = true;
    RunGuarded(QApplication::activeWindow(), AErrorBox, [&] { handled = ADeliver(); });
    return handled;
}

TOrvalisApplication::TOrvalisApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TOrvalisApplication::notify(QObject* AReceiver, QEvent* AEvent)
{
    // FErrorBox is whatever SetErrorBox last stored; RunOrvalis stores it before the main form is
    // built.
    return DeliverGuarded(FErrorBox, [&] { return QApplication::notify(AReceiver, AEvent); });
}

bool ParseBoardAddress(const QString& AText, QHostAddress& AAddress, quint16& APort)
{
    static const QRegularExpression re(QStringLiteral("^([^:\\s]+)(?::(\\d{1,5}))?$"));
    const QRegularExpressionMatch m = re.match(AText.trimmed());
    if (!m.hasMatch())
        return false;
    // Five digits reach 99999, so the range check is needed: "70000" and "0" are refused; with no
    // port, 1024 is kept.
    quint16 port = 1024;
    if (m.capturedLength(2) > 0) {
        const int p = m.captured(2).toInt();
        if (p < 1 || p > 65535)
            return false;
        port = static_cast<quint16>(p);
    }
    // A numeric literal parses here; anything else is resolved by a blocking name lookup, and only
    // an IPv4 result is taken.
    QHostAddress address(m.captured(1));
    if (address.isNull()) {
        // A host name: its first IPv4 address.
        const QHostInfo info = QHostInfo::fromName(m.captured(1));
        for (const QHostAddress& a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
    }
    // The outputs are written only on success, so a failed parse leaves the caller's address and
    // port as they were.
    if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    AAddress = address;
    APort = port;
    return true;
}

// HelpText is filled before parsing, so every return, including the early error returns, carries
// it for the caller to print.
TCommandLine ParseCommandLine(const QStringList& AArguments)
{
    TCommandLine result;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Orvalis: a vector network analyser for Hermes SDR boards, 100 kHz to 61 MHz."));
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
    // The demo and settings options are accepted but left out of the help text.
    demoOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(demoOption);
    QCommandLineOption settingsOption(QStringLiteral("settings-folder"),
                                      QStringLiteral("Keep the settings in FOLDER."), QStringLiteral("FOLDER"));
    settingsOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(settingsOption);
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
        "\n"
        "Arguments:\n"
        "  file                      A Touchstone file (.s1p, .s2p) to open.\n");
    if (!parser.parse(AArguments)) {
        result.Error = parser.errorText();
        return result;
    }
    result.ShowHelp = parser.isSet(helpOption);
    result.ShowVersion = parser.isSet(versionOption);
    if (parser.isSet(boardOption) &&
        !ParseBoardAddress(parser.value(boardOption), result.BoardAddress, result.BoardPort)) {
        result.Error = QStringLiteral("Invalid board address: ") + parser.value(boardOption);
        return result;
    }
    result.Simulator = parser.isSet(simOption);
    result.DemoScript = parser.value(demoOption);
    // A demo script implies the simulator, so --demo-script together with --board is refused by
    // the check below.
    if (!result.DemoScript.isEmpty())
        result.Simulator = true;
    result.SettingsFolder = parser.value(settingsOption);
    // The board address is validated first, so a bad address is reported even when --simulator is
    // also given.
    if (result.Simulator && parser.isSet(boardOption)) {
        result.Error = QStringLiteral("--board and --simulator exclude each other");
        return result;
    }
    const QStringList files = parser.positionalArguments();
    // Only the first positional argument is used; any further ones are ignored.
    if (!files.isEmpty())
        result.FileToOpen = files.constFirst();
    return result;
}

// Exit codes: 2 for a command-line error, 0 for help or version, otherwise the demo script's
// failure code if it set one, else the event loop's result.
int RunOrvalis(int argc, char** argv)
{
    // The command line first: --help, --version and mistakes need no display.
    QStringList arguments;
    // Arguments are decoded with the local 8-bit encoding because no QApplication exists yet.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TCommandLine cmd = ParseCommandLine(arguments);
    if (!cmd.Error.isEmpty()) {
        std::fprintf(stderr, "%s\n\n%s", qPrintable(cmd.Error), qPrintable(cmd.HelpText));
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

    TMainFormOptions options;
    options.SettingsFolder = cmd.SettingsFolder;
    options.BoardAddress = cmd.BoardAddress;
    options.BoardPort = cmd.BoardPort;
    options.Demo = cmd.Simulator;
    options.FileToOpen = cmd.FileToOpen;
    options.Ui = DesktopUiServices();
    if (!cmd.DemoScript.isEmpty()) {
        // A scripted run must never wait for a person: errors go to the terminal.
        options.Ui.ErrorBox = [](QWidget*, const QString& AMessage, std::optional<QPoint>) {
            std::fprintf(stderr, "orvalis: %s\n", qPrintable(AMessage));
        };
    }
    // The wrap covers both the desktop box and the scripted one, and the same wrapped box goes to
    // the application and the form, so they share it.
    options.Ui.ErrorBox = OneAtATime(std::move(options.Ui.ErrorBox));
    app.SetErrorBox(options.Ui.ErrorBox);

    auto form = std::make_unique<TMainForm>(std::move(options));
    form->show();
    std::unique_ptr<TDemoScript> demo;
    int demoResult = 0;
    if (!cmd.DemoScript.isEmpty()) {
        demo = std::make_unique<TDemoScript>(*form, cmd.DemoScript);
        // The lambda captures form and demoResult by reference; both outlive exec. A failed script
        // gives exit code 1 even when exec returns 0.
        QObject::connect(demo.get(), &TDemoScript::Finished, &app, [&](bool AOk) {
            demoResult = AOk ? 0 : 1;
            form->close();
        });
        demo->Start();
    }
    const int rc = QApplication::exec();
    form.reset();  // shut-down: the settings are written here
    return demoResult != 0 ? demoResult : rc;
}

}  // namespace orvalis
