#pragma once
// The output of `params`, written as it is computed: a long sweep's curves are computed a part
// at a time (the fit is made once, on the whole sweep) and written out part by part, so that
// neither the curves nor the text are ever held whole. The bytes are those of ParamsCsv and of
// ParamsJson printed with the file's name and the mode.
#include <QString>
#include <QTextStream>

#include "cli/Cli.h"
#include "cli/CliArgs.h"
#include "core/SndTypes0.h"

namespace orvalis::cli {

// Points per part: small enough to stay in cache, large enough to make the parts cheap.
inline constexpr std::size_t ParamsPartPoints = 4096;

// AData: the reflection (impedances) when AReflection, else the transmission; AOrder is the
// fit's order (reflection only).
void WriteParamsCsv(const TScanArray& AData, bool AReflection, int AOrder, QTextStream& AOut);
void WriteParamsJson(const TScanArray& AData, bool AReflection, int AOrder, const QString& AFile, QTextStream& AOut);

// orvalis-cli params: the parameter curves of a Touchstone file as CSV or JSON.
TCommandSpec ParamsCommandSpec();
int RunParams(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks);

}  // namespace orvalis::cli
