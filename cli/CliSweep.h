#pragma once
// orvalis-cli discover and sweep: the board found, and one raw sweep of it as CSV.
#include <QTextStream>

#include "cli/Cli.h"
#include "cli/CliArgs.h"

namespace orvalis::cli {

TCommandSpec DiscoverCommandSpec();
int RunDiscover(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks);

TCommandSpec SweepCommandSpec();
int RunSweep(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks);

}  // namespace orvalis::cli
