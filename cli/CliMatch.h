#pragma once
// orvalis-cli match: the L-sections that match a one-port Touchstone file's load to 50 Ω, with
// standard parts and the matched response over the sweep, as text or JSON, and the chosen
// network as a SPICE netlist and its matched reflection as a Touchstone file.
#include <QTextStream>

#include "cli/Cli.h"
#include "cli/CliArgs.h"

namespace orvalis::cli {

TCommandSpec MatchCommandSpec();
int RunMatch(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks);

}  // namespace orvalis::cli
