#pragma once
// orvalis-cli tdr: the time-domain response of a one-port Touchstone file.
#include <QTextStream>

#include "cli/Cli.h"
#include "cli/CliArgs.h"

namespace orvalis::cli {

TCommandSpec TdrCommandSpec();
int RunTdr(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks);

}  // namespace orvalis::cli
