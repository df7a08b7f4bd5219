#pragma once
// orvalis-cli calibrate: one calibration standard measured into a calibration file.
#include <QTextStream>

#include "cli/Cli.h"
#include "cli/CliArgs.h"

namespace orvalis::cli {

TCommandSpec CalibrateCommandSpec();
int RunCalibrate(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks);

}  // namespace orvalis::cli
