#pragma once
// What several of orvalis-cli's subcommands share: the failure that ends a command, the options
// of the board, the sweep plan and the fit, and the checks of their files.
#include <QString>
#include <QTextStream>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "calibration/Calibr.h"
#include "cli/Cli.h"
#include "cli/CliArgs.h"
#include "cli/CliBoard.h"
#include "fitting/FitBand.h"
#include "results/VnaResults.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {

// A failure with its exit code and one message for the error stream.
class ECliError : public std::runtime_error {
public:
    ECliError(int ACode, const QString& AMessage) : std::runtime_error(AMessage.toStdString()), Code(ACode) {}
    int Code;
};

[[noreturn]] void Failure(const QString& AMessage);

// What a real user with a real board needs: the board answers the discovery broadcast.
inline const QString DefaultBoard = QStringLiteral("255.255.255.255:1024");
inline constexpr int MinFitOrder = 1;
inline constexpr int MaxFitOrder = 30;
inline constexpr int DefaultFitOrder = 2;

inline const TOptionSpec BoardOption{"board", "ADDRESS[:PORT]",
                                     "the board (default " + DefaultBoard + ": the discovery broadcast)"};
inline const TOptionSpec StartOption{"start", "HZ", "start frequency, e.g. 100000 or 100k (default 100k)"};
inline const TOptionSpec StopOption{"stop", "HZ", "stop frequency, e.g. 60000000 or 60M (default 60M)"};
inline const TOptionSpec PointsOption{"points", "N", "number of points, 2 to 100000 (default 600)"};
inline const TOptionSpec AverageOption{"average", "N", "average N sweeps point by point, 1 to 16 (default 1)"};
inline const TOptionSpec FitOrderOption{"order", "N|auto",
                                        "number of poles of the RLC fit, 1 to 30 (default 2); auto: the lowest "
                                        "order that reaches the noise of the data or stops improving"};
inline const TOptionSpec FitWeightOption{"weight", "frequency|noise",
                                         "how the RLC fit weighs the points: frequency (default) all alike in the "
                                         "band; noise by the inverse of their noise in ohms, for noise equal in the "
                                         "reflection coefficient"};

std::string LocalName(const QString& AFileName);
QString FromStd(const char* AText);

// --- option values ---

std::int32_t ParseFrequency(const TParsedArgs& AArgs, const QString& AName, std::int32_t ADefault);
// The same for a frequency of a file, which may lie far above the board's 32 bits (up to
// MaxFileFrequency, touchstone/TouchStone.h).
std::int64_t ParseFileFrequency(const TParsedArgs& AArgs, const QString& AName, std::int64_t ADefault);
std::int32_t ParseInteger(const TParsedArgs& AArgs, const QString& AName, std::int32_t ADefault, std::int32_t AMin,
                          std::int32_t AMax);
QString Required(const TParsedArgs& AArgs, const QString& AName);
TBoardAddress BoardFromArgs(const TParsedArgs& AArgs);
TSweepPlan PlanFromArgs(const TParsedArgs& AArgs, const TSweepPlan& ADefault);
// The order of the RLC fit, or 0 for "auto".
int ParseFitOrder(const TParsedArgs& AArgs, const QString& AName);
// The fit weighting of --AName: "frequency" (the default) or "noise", in any case.
TFitWeighting ParseFitWeighting(const TParsedArgs& AArgs, const QString& AName);
// The fit band of --AFrom and --ATo (both or neither); unset without them.
TFitBand ParseFitBand(const TParsedArgs& AArgs, const QString& AFrom, const QString& ATo);

// --- files ---

// Fails unless the input file is there to be read: "does not exist" only when it does not, "cannot
// be read" when, say, a folder on its way cannot be searched.
void CheckInputFile(const QString& AFileName, const QString& AWhat);
// "-" names the standard output; commands that write a file of their own kind refuse it.
bool IsStandardOutput(const QString& AFileName);
void RequireFileName(const QString& AOption, const QString& AFileName);
// Checked before a sweep, so a long measurement is not thrown away at the end. Only a regular
// file is ever replaced: a device, a pipe or a socket under the name stays what it is.
void CheckOutputTarget(const QString& AFileName);
// An output that would replace one of the command's own inputs is refused before anything is
// measured or written. Links of either kind lead to the same file.
void CheckNotAnInput(const QString& AOption, const QString& AOutput, const QString& AInput);
void WriteOutput(const QString& AFileName, const QByteArray& AContent);
// Loads a calibration file's text. Only a file laid out as a calibration is taken: anything
// else is not measured into (and so never written over) or measured with.
void LoadCalibrationText(TCalibrationData& AClb, const QString& AFileName, const std::string& AText);
void ReadTouchstone(const QString& AFileName, TScanArray& AReflection, TScanArray& ATransmission,
                    QTextStream* ANotes = nullptr);

// --- sweeps and fits ---

void ReportSweep(const TSweepReport& AReport, QTextStream& AErr);
// With order 0 the fitter chooses the order first; the results then fit at that order.
void ChooseFitOrder(TVnaResults& ARes, int AOrder, QTextStream& AOut);

}  // namespace orvalis::cli
