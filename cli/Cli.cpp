/*
 * Dispatches the orvalis-cli command line: the first argument picks a command from a fixed table,
 * whose spec drives argument parsing and help text and whose function runs it. RunCommandLine
 * answers help and version itself and turns each exception type into a message and exit code.
 * RunCli then flushes the output, so that a failed write turns success into failure. Signal
 * handlers send SIGINT, SIGTERM and SIGHUP to HandleInterruptSignal. CliNeedsGui tells the caller
 * beforehand whether fit will draw a PNG.
 */
#include "cli/Cli.h"

#include <QTextStream>
#include <csignal>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "cli/CliAnalyze.h"
#include "cli/CliArgs.h"
#include "cli/CliBoard.h"
#include "cli/CliCalibrate.h"
#include "cli/CliCommon.h"
#include "cli/CliConvert.h"
#include "cli/CliFit.h"
#include "cli/CliMatch.h"
#include "cli/CliMeasure.h"
#include "cli/CliParams.h"
#include "cli/CliServe.h"
#include "cli/CliSweep.h"
#include "cli/CliTdr.h"

namespace orvalis::cli {

namespace {

struct TCommand {
    TCommandSpec Usage;
    std::function<int(const TParsedArgs&, QTextStream&, QTextStream&, const TCliHooks&)> Run;
};

const std::vector<TCommand>& Commands()
{
    // Built once on first use; its order is that of the help listing and of the search in
    // FindCommand.
    static const std::vector<TCommand> commands = {
        {DiscoverCommandSpec(), RunDiscover},
        {SweepCommandSpec(), RunSweep},
        {CalibrateCommandSpec(), RunCalibrate},
        {MeasureCommandSpec(), RunMeasure},
        {FitCommandSpec(), RunFit},
        {ParamsCommandSpec(), RunParams},
        {AnalyzeCommand(),
         [](const TParsedArgs& AArgs, QTextStream& AOut, QTextStream&, const TCliHooks&) {
             // RunAnalyze takes the fit order as a number, so the "order" option is parsed here
             // within MinFitOrder to MaxFitOrder, with DefaultFitOrder when absent; the error
             // stream and hooks go unused.
             return RunAnalyze(AArgs, ParseInteger(AArgs, "order", DefaultFitOrder, MinFitOrder, MaxFitOrder), AOut);
         }},
        {TdrCommandSpec(), RunTdr},
        {ConvertCommandSpec(), RunConvert},
        {MatchCommandSpec(), RunMatch},
        {ServeCommandSpec(), RunServe},
    };
    return commands;
}

QString GeneralHelp()
{
    QString text = QStringLiteral(
        "Usage: orvalis-cli COMMAND [OPTIONS]\n\n"
        "The Orvalis vector network analyser on the command line.\n\nCommands:\n");
    for (const TCommand& c : Commands())
        text += "  " + c.Usage.Name.leftJustified(11) + c.Usage.Summary + "\n";
    text += QStringLiteral(
        "\n'orvalis-cli COMMAND --help' describes a command.\n"
        "Exit codes: 0 success, 1 failure (file, calibration, plan, fit), 2 wrong command line,\n"
        "3 no answer from the board, 130 interrupted.\n");
    return text;
}

const TCommand* FindCommand(const QString& AName)
{
    for (const TCommand& c : Commands()) {
        // Exact, case-sensitive match; the pointer stays valid because the table is static.
        if (c.Usage.Name == AName)
            return &c;
    }
    return nullptr;
}

}  // namespace

namespace {

// C linkage for the function handed to std::signal.
extern "C" void OnInterruptSignal(int ASignal)
{
    HandleInterruptSignal(ASignal);
}

}  // namespace

void InstallInterruptHandlers()
{
    std::signal(SIGINT, OnInterruptSignal);
    std::signal(SIGTERM, OnInterruptSignal);
    // A closed terminal or a dropped ssh session must not leave the board streaming.
    std::signal(SIGHUP, OnInterruptSignal);
}

bool CliNeedsGui(const QStringList& AArgs)
{
    // Arguments after "--" are not options, so a "--png" there does not count.
    if (AArgs.isEmpty() || AArgs.front() != "fit")
        return false;
    for (const QString& a : AArgs) {
        if (a == "--png" || a.startsWith("--png="))
            return true;
        if (a == "--")
            break;
    }
    return false;
}

namespace {

int RunCommandLine(const QStringList& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks)
{
    if (AArgs.isEmpty()) {
        AErr << GeneralHelp();
        return ExitUsage;
    }
    const QString name = AArgs.front();
    if (name == "-h" || name == "--help" || name == "help") {
        // "help NAME" prints that command's help; bare help, -h or --help print the general help.
        if (name == "help" && AArgs.size() > 1) {
            if (const TCommand* c = FindCommand(AArgs[1])) {
                AOut << HelpText(c->Usage);
                return ExitOk;
            }
            AErr << QString("orvalis-cli: unknown command '%1'\n").arg(AArgs[1]);
            return ExitUsage;
        }
        AOut << GeneralHelp();
        return ExitOk;
    }
    if (name == "--version") {
        AOut << "orvalis-cli " << ORVALIS_VERSION << '\n';
        return ExitOk;
    }
    ClearInterrupt();
    const TCommand* command = FindCommand(name);
    if (!command) {
        AErr << QString("orvalis-cli: unknown command '%1'\nTry 'orvalis-cli --help'.\n").arg(name);
        return ExitUsage;
    }
    int code = ExitFailure;
    // Catch clauses are tried in order, so the specific types must stay above std::exception,
    // which would otherwise take any of them derived from it.
    try {
        const TParsedArgs args = ParseArgs(command->Usage, AArgs.mid(1));
        if (args.Help) {
            AOut << HelpText(command->Usage);
            code = ExitOk;
        } else {
            code = command->Run(args, AOut, AErr, AHooks);
        }
    } catch (const EUsageError& e) {
        AErr << QString("orvalis-cli %1: %2\nTry 'orvalis-cli %1 --help'.\n").arg(name, e.Message);
        code = ExitUsage;
    } catch (const ECliError& e) {
        AErr << "orvalis-cli: " << FromStd(e.what()) << '\n';
        code = e.Code;
    } catch (const EInterrupted& e) {
        AErr << "orvalis-cli: " << FromStd(e.what()) << '\n';
        code = ExitInterrupted;
    } catch (const ENoBoardError& e) {
        AErr << "orvalis-cli: " << FromStd(e.what()) << '\n';
        code = ExitNoBoard;
    } catch (const std::invalid_argument& e) {
        AErr << "orvalis-cli: " << FromStd(e.what()) << '\n';
        code = ExitFailure;
    } catch (const std::bad_alloc&) {
        AErr << "orvalis-cli: " << name << ": not enough memory\n";
        code = ExitFailure;
    } catch (const std::exception& e) {
        AErr << "orvalis-cli: " << FromStd(e.what()) << '\n';
        code = ExitFailure;
    }
    return code;
}

}  // namespace

int RunCli(const QStringList& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks)
{
    int code = RunCommandLine(AArgs, AOut, AErr, AHooks);
    // A failed write (a full disk, a closed pipe) shows at the latest when the output is flushed.
    AOut.flush();
    // Only a successful run is turned into a failure; a command that already failed keeps its own
    // code.
    if (AOut.status() != QTextStream::Ok && code == ExitOk) {
        const QString why = AOut.device() ? AOut.device()->errorString() : QString();
        AErr << "orvalis-cli: cannot write the standard output" << (why.isEmpty() ? QString() : ": " + why) << '\n';
        code = ExitFailure;
    }
    // Flushed last, so the message about the standard output is written too.
    AErr.flush();
    return code;
}

}  // namespace orvalis::cli
