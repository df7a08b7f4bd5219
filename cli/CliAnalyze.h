#pragma once
// orvalis-cli analyze: the figures of a saved measurement (resonances, SWR bandwidths, cut-off
// frequencies) as text or, in SI units, as JSON. measure --analyze prints the same text.
#include <QJsonObject>
#include <QString>
#include <QTextStream>

#include "analysis/Analysis.h"
#include "cli/CliArgs.h"
#include "instrument/ResultText.h"

namespace orvalis::cli {

// The command's options and help.
TCommandSpec AnalyzeCommand();
// Runs "analyze FILE [--json]" with a fit of AFitOrder poles behind the fitted Q. Failures
// raise std::runtime_error with one line.
int RunAnalyze(const TParsedArgs& AArgs, int AFitOrder, QTextStream& AOut);

// The figures as text lines (instrument/ResultText.h, shared with remote control).
using orvalis::report::AnalysisText;
// The figures in SI units; a missing figure is null, with "<key>_missing" saying why.
QJsonObject AnalysisJson(const TAnalysis& AAnalysis);

}  // namespace orvalis::cli
