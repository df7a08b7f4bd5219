#pragma once
// orvalis-cli measure: a measurement corrected with a calibration file and saved as Touchstone,
// once or again and again (--repeat).
#include <QTextStream>

#include "cli/Cli.h"
#include "cli/CliArgs.h"

namespace orvalis::cli {

TCommandSpec MeasureCommandSpec();
int RunMeasure(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks);

}  // namespace orvalis::cli
