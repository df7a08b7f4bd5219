// orvalis-cli: the measuring instrument without a window (see cli/Cli.h).
#include <unistd.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/Cli.h"

// The tool's stderr carries its own messages; Qt's notes about the environment (a missing
// runtime folder on the offscreen platform, for instance) would only bury them.
static void QuietQtMessages(QtMsgType AType, const QMessageLogContext&, const QString& AMessage)
{
    if (AType == QtCriticalMsg || AType == QtFatalMsg)
        std::fprintf(stderr, "%s\n", AMessage.toLocal8Bit().constData());
}

int main(int argc, char** argv)
{
    qInstallMessageHandler(QuietQtMessages);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Only the circuit picture needs fonts, hence a GUI application; it never needs a display.
    std::unique_ptr<QCoreApplication> app;
    if (orvalis::cli::CliNeedsGui(args)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName("orvalis-cli");

    orvalis::cli::TCliHooks hooks;
    hooks.Progress = ::isatty(STDERR_FILENO) != 0;
    orvalis::cli::InstallInterruptHandlers();
    int code = 0;
    {
        QTextStream out(stdout);
        QTextStream err(stderr);
        code = orvalis::cli::RunCli(args, out, err, hooks);
    }
    // A write error may show only as the stream's error flag or when the output is closed
    // (a full disk behind a file system that buffers); it is a failure like any other.
    const bool failed = std::ferror(stdout) != 0;
    const int closeError = std::fclose(stdout) != 0 ? errno : 0;
    if ((failed || closeError != 0) && code == orvalis::cli::ExitOk) {
        std::fprintf(stderr, "orvalis-cli: cannot write the standard output%s%s\n", closeError ? ": " : "",
                     closeError ? std::strerror(closeError) : "");
        code = orvalis::cli::ExitFailure;
    }
    return code;
}
