#pragma once
// orvalis-cli: the instrument without a window. Subcommands discover, sweep, calibrate,
// measure, fit, params, analyze and tdr run the same board client, calibration, results,
// Touchstone and fitting code as the GUI. The entry point runs in-process, so tests call it directly.
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace orvalis::cli {

// Exit codes: scripts tell a missing board from bad input.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;        // a file, a calibration, a plan or the fit failed
inline constexpr int ExitUsage = 2;          // the command line is wrong
inline constexpr int ExitNoBoard = 3;        // the board did not answer or stopped answering
inline constexpr int ExitLimitsFail = 4;     // measured or read fine, outside the limit lines
inline constexpr int ExitInterrupted = 130;  // Ctrl+C (the shell's convention: 128 + SIGINT)

// Settings of the run that do not come from the command line.
struct TCliHooks {
    int WatchdogInterval = 0;  // ms; 0 keeps the client's own 3000 ms
    bool Progress = false;     // draw a progress bar on the error stream during sweeps
};

// Runs one command. AArgs are the arguments after the program name ("sweep", "--board", ...).
// Results go to AOut, messages and the progress bar to AErr. Needs a QCoreApplication (for
// the board's socket and timers); "fit --png" needs a QGuiApplication (for the fonts).
int RunCli(const QStringList& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks = {});

// Makes SIGINT, SIGTERM and SIGHUP interrupt a running connect or sweep: the board's stream is
// stopped and RunCli returns ExitInterrupted. A second signal ends the program at once.
void InstallInterruptHandlers();

// True when the command line asks for a picture, so main() must create a QGuiApplication.
bool CliNeedsGui(const QStringList& AArgs);

}  // namespace orvalis::cli
