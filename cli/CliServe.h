#pragma once
// orvalis-cli serve: the remote-control (SCPI) server without a window, on a measuring session
// of its own, for a rack computer without a display.
#include <QTextStream>

#include "cli/Cli.h"
#include "cli/CliArgs.h"

namespace orvalis::cli {

TCommandSpec ServeCommandSpec();
// Serves until SIGINT, SIGTERM or SIGHUP (the stream stopped, the port closed), then ExitOk.
// The address and port it listens on go to AErr once it does.
int RunServe(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks);

}  // namespace orvalis::cli
