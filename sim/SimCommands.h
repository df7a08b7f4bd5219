#pragma once
// The simulator's line commands (orvalis-sim reads them from stdin), so every front end that
// drives a simulator speaks the same language.
#include <QString>

#include "sim/BoardSim.h"

namespace orvalis {

// The commands and their arguments, one per line, for help texts.
extern const char* const SimCommandHelp;

struct TSimCommandResult {
    bool Quit = false;  // "quit" or "exit"
    QString Output;     // text to show, empty for most commands
};

// Runs one command line on ASim. Blank lines and lines starting with '#' do nothing. Raises
// std::invalid_argument with a message for an unknown command or a bad argument.
TSimCommandResult RunSimCommand(TBoardSimulator& ASim, const QString& ALine);

// The board's state and counters in two lines.
QString SimStatusText(const TBoardSimulator& ASim);

}  // namespace orvalis
