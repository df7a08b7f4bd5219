#pragma once
// The files of orvalis-cli's commands, checked the same way by every command: Touchstone inputs
// read with one reading and one set of messages, outputs through the path guard
// (core/PathGuard.h), and the --format and --touchstone options of the commands that write
// Touchstone.
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <string>

#include "cli/CliArgs.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {

// The name as the file system takes it.
std::string LocalFileName(const QString& AFileName);

// The Touchstone file a command reads (ReadTouchstoneData). Raises std::runtime_error (exit 1):
// "the file '<name>' does not exist", "'<name>' holds no data points", "'<name>' is not a valid
// Touchstone file: <why>", or the file error (a device, FIFO or socket, an unreadable file).
// What the reading left out (noise data) goes to ANotes as "note: ..." lines when given.
TTouchstoneData ReadTouchstoneInput(const QString& AFileName, QTextStream* ANotes = nullptr);

// Whether two names lead to one file: the same file now (links of either kind followed), or
// the same resolved path for one not yet there.
bool SameFileName(const QString& AFirst, const QString& ASecond);

// Checks an output before anything is measured or written. AInputs are the command's inputs:
// naming one raises EUsageError "--<option> '<out>' is the input file '<in>'; it would be
// overwritten" (links followed; compared by where the name leads when a file is not there
// yet). A folder, a device, a FIFO or a socket, or a missing folder raise std::runtime_error.
// "-" is not handled here: a command that writes text to the standard output tests it first.
// Temporary files that an earlier run killed while saving the output left beside it are removed.
void CheckOutputFile(const QString& AOption, const QString& AOutput, const QStringList& AInputs = {});

// The --format option ("ma", "db" or "ri"; default ma). Raises EUsageError for anything else.
inline const TOptionSpec FormatOption{"format", "ma|db|ri",
                                      "Touchstone columns: magnitude/angle (ma, the default), dB/angle (db) or "
                                      "real/imaginary (ri)"};
TTouchstoneFormat FormatFromArgs(const TParsedArgs& AArgs);

// The --touchstone option ("1" or "2" for version 2.0; default 1). Raises EUsageError for
// anything else.
inline const TOptionSpec TouchstoneVersionOption{"touchstone", "1|2",
                                                 "Touchstone version written: 1 (the default) or 2 (2.0 keywords)"};
TTouchstoneVersion VersionFromArgs(const TParsedArgs& AArgs);

}  // namespace orvalis::cli
