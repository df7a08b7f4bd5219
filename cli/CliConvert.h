#pragma once
// orvalis-cli convert: any Touchstone file the program reads, written as the program writes
// them (one-port, or two-port with all four parameters; against 50 Ω; the chosen form).
#include <QTextStream>

#include "cli/Cli.h"
#include "cli/CliArgs.h"

namespace orvalis::cli {

TCommandSpec ConvertCommandSpec();
int RunConvert(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks);

}  // namespace orvalis::cli
