#pragma once
// orvalis-cli discover and sweep: the board found, and one raw sweep of it as CSV.
#include <QTextStream>

#include "cli/Cli.h"
#include "cli/CliArgs.h"
#include "cli/CliBoard.h"

namespace orvalis::cli {

TCommandSpec DiscoverCommandSpec();
int RunDiscover(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks);

TCommandSpec SweepCommandSpec();
int RunSweep(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks);
// The sweep as "orvalis-cli sweep --json" prints it: the points, the warnings and the round trip.
QString SweepJson(const TScanArray& AData, const TSweepReport& AReport);

}  // namespace orvalis::cli
