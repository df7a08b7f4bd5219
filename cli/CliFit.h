#pragma once
// orvalis-cli fit: the RLC circuit of a one-port Touchstone file, as text or JSON, and as a
// picture, a SPICE netlist or a model file.
#include <QTextStream>

#include "cli/Cli.h"
#include "cli/CliArgs.h"

namespace orvalis::cli {

TCommandSpec FitCommandSpec();
int RunFit(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks);

}  // namespace orvalis::cli
