/*
 * Turns command-line option values into typed settings and runs the shared checks that commands
 * make before they measure or write. The two kinds of error differ by exit status: a bad option
 * raises EUsageError, and a bad file or result goes through Failure as an ECliError with
 * ExitFailure. Frequencies, integers, fit settings and sweep plans all come from TParsedArgs, with
 * the caller's default used when an option is absent. The file helpers check inputs and outputs up
 * front, so that a long sweep is not lost to a bad path at the end.
 */
#include "cli/CliCommon.h"

#include <sys/stat.h>
#include <QFile>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "calibration/CalibText.h"
#include "cli/CliFiles.h"
#include "core/NumText.h"
#include "core/TextFile.h"
#include "fitting/RlcFit.h"

namespace orvalis::cli {

[[noreturn]] void Failure(const QString& AMessage)
{
    // Always throws; [[noreturn]] lets callers such as CheckInputFile follow a Failure with more
    // code and no else.
    throw ECliError(ExitFailure, AMessage);
}

std::string LocalName(const QString& AFileName)
{
    // Paths in the file system's local encoding, for the calls here that take std::string or char
    // paths (stat, ReadWholeFile, WriteFileAtomic).
    return QFile::encodeName(AFileName).toStdString();
}

QString FromStd(const char* AText)
{
    return QString::fromUtf8(AText);
}

// --- option values ---

namespace {
std::int64_t ParseHz(const TParsedArgs& AArgs, const QString& AName, std::int64_t ADefault, double AMax)
{
    if (!AArgs.Has(AName))
        return ADefault;
    // The original option text is kept for error messages; only this copy is trimmed and loses its
    // suffix.
    QString text = AArgs.Value(AName).trimmed();
    double factor = 1.0;
    // Only k or K for kilo; mega and giga are upper case only. Any other trailing letter stays in
    // the text and is left to TryStrToFloat.
    if (text.endsWith('k') || text.endsWith('K'))
        factor = 1e3;
    else if (text.endsWith('M'))
        factor = 1e6;
    else if (text.endsWith('G'))
        factor = 1e9;
    if (factor != 1.0)
        text.chop(1);
    double value = 0.0;
    if (!TryStrToFloat(text.toStdString(), value))
        throw EUsageError(QString("--%1: '%2' is not a frequency in Hz").arg(AName, AArgs.Value(AName)));
    // For example, "1.5k" gives 1.5 × 1e3 = 1500 Hz, which is accepted; "1.0005k" gives 1000.5,
    // whose fraction of 0.5 exceeds the 1e-3 tolerance, so it is refused.
    const double hz = value * factor;
    const double rounded = std::nearbyint(hz);
    if (std::fabs(hz - rounded) > 1e-3)
        throw EUsageError(QString("--%1: '%2' is not a whole number of hertz").arg(AName, AArgs.Value(AName)));
    // Negative values are refused, and the AMax bound keeps the later conversion to std::int64_t
    // within range.
    if (rounded < 0.0 || rounded > AMax)
        throw EUsageError(QString("--%1: '%2' is out of range").arg(AName, AArgs.Value(AName)));
    return std::int64_t(rounded);
}
}  // namespace

std::int32_t ParseFrequency(const TParsedArgs& AArgs, const QString& AName, std::int32_t ADefault)
{
    // With AMax at the int32 maximum, narrowing the result to std::int32_t cannot overflow.
    return std::int32_t(ParseHz(AArgs, AName, ADefault, 2147483647.0));
}

std::int64_t ParseFileFrequency(const TParsedArgs& AArgs, const QString& AName, std::int64_t ADefault)
{
    // File frequencies may go above the int32 range, up to MaxFileFrequency.
    return ParseHz(AArgs, AName, ADefault, double(MaxFileFrequency));
}

std::int32_t ParseInteger(const TParsedArgs& AArgs, const QString& AName, std::int32_t ADefault, std::int32_t AMin,
                          std::int32_t AMax)
{
    if (!AArgs.Has(AName))
        return ADefault;
    std::int32_t value = 0;
    if (!TryStrToInt(AArgs.Value(AName).toStdString(), value))
        throw EUsageError(QString("--%1: '%2' is not a whole number").arg(AName, AArgs.Value(AName)));
    if (value < AMin || value > AMax)
        throw EUsageError(QString("--%1: %2 is outside %3 to %4").arg(AName).arg(value).arg(AMin).arg(AMax));
    return value;
}

QString Required(const TParsedArgs& AArgs, const QString& AName)
{
    // An option given with an empty value counts as missing.
    if (!AArgs.Has(AName) || AArgs.Value(AName).isEmpty())
        throw EUsageError(QString("option --%1 is required").arg(AName));
    return AArgs.Value(AName);
}

TBoardAddress BoardFromArgs(const TParsedArgs& AArgs)
{
    try {
        // Uses DefaultBoard when --board is absent. A parse error becomes a usage error rather
        // than a failure.
        return ParseBoardAddress(AArgs.Value("board", DefaultBoard));
    } catch (const std::invalid_argument& e) {
        throw EUsageError(FromStd(e.what()));
    }
}

TSweepPlan PlanFromArgs(const TParsedArgs& AArgs, const TSweepPlan& ADefault)
{
    TSweepPlan plan;
    plan.FreqB = ParseFrequency(AArgs, "start", ADefault.FreqB);
    plan.FreqE = ParseFrequency(AArgs, "stop", ADefault.FreqE);
    // Any int32 count passes here; the plan's range is enforced later by CheckPlan, which
    // RunCalibrate calls and Sweep also applies.
    plan.Points = ParseInteger(AArgs, "points", ADefault.Points, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max());
    plan.Atten = ADefault.Atten;
    if (AArgs.Has("atten"))
        plan.Atten = true;
    if (AArgs.Has("no-atten")) {
        // The clash is tested only inside this branch, so it fires only when both options are
        // given. With neither option, the default's setting stays.
        if (AArgs.Has("atten"))
            throw EUsageError("--atten and --no-atten contradict each other");
        plan.Atten = false;
    }
    plan.Log = ADefault.Log;
    if (AArgs.Has("log"))
        plan.Log = true;
    if (AArgs.Has("linear")) {
        if (AArgs.Has("log"))
            throw EUsageError("--log and --linear contradict each other");
        plan.Log = false;
    }
    return plan;
}

int ParseFitOrder(const TParsedArgs& AArgs, const QString& AName)
{
    // "auto" (in any case) yields 0, which ChooseFitOrder treats as a request to choose the order
    // automatically.
    if (AArgs.Has(AName) && AArgs.Value(AName).trimmed().toLower() == "auto")
        return 0;
    return ParseInteger(AArgs, AName, DefaultFitOrder, MinFitOrder, MaxFitOrder);
}

TFitWeighting ParseFitWeighting(const TParsedArgs& AArgs, const QString& AName)
{
    if (!AArgs.Has(AName))
        return TFitWeighting::Frequency;
    const QString v = AArgs.Value(AName).trimmed().toLower();
    if (v == "frequency")
        return TFitWeighting::Frequency;
    if (v == "noise")
        return TFitWeighting::Noise;
    throw EUsageError(QString("--%1 must be frequency or noise, not '%2'").arg(AName, AArgs.Value(AName)));
}

// The fit band of --AFrom and --ATo (both or neither); unset without them.
TFitBand ParseFitBand(const TParsedArgs& AArgs, const QString& AFrom, const QString& ATo)
{
    if (!AArgs.Has(AFrom) && !AArgs.Has(ATo))
        return {};
    // Exactly one of the two bounds is a usage error.
    if (!AArgs.Has(AFrom) || !AArgs.Has(ATo))
        throw EUsageError(QString("--%1 and --%2 go together").arg(AFrom, ATo));
    // The band of a file's points: any frequency a file may hold.
    const TFitBand band{ParseFileFrequency(AArgs, AFrom, 0), ParseFileFrequency(AArgs, ATo, 0)};
    // Equal bounds are refused too, so a band of 1M to 1M is not a band.
    if (band.From >= band.To)
        throw EUsageError(QString("--%1 must be below --%2").arg(AFrom, ATo));
    return band;
}

// --- files ---

void CheckInputFile(const QString& AFileName, const QString& AWhat)
{
    struct stat st {};
    if (::stat(LocalName(AFileName).c_str(), &st) == 0)
        return;
    // errno is saved at once, before the QString and message calls that follow could change it.
    const int err = errno;
    // A missing file or a path through a non-directory reads as "does not exist"; any other errno
    // is reported with its strerror text.
    if (err == ENOENT || err == ENOTDIR)
        Failure(QString("%1 '%2' does not exist").arg(AWhat, AFileName));
    Failure(QString("%1 '%2' cannot be read: %3").arg(AWhat, AFileName, FromStd(std::strerror(err))));
}

// "-" names the standard output; commands that write a file of their own kind refuse it.
bool IsStandardOutput(const QString& AFileName)
{
    return AFileName == "-";
}

void RequireFileName(const QString& AOption, const QString& AFileName)
{
    if (AFileName.isEmpty())
        throw EUsageError(QString("--%1 needs a file name").arg(AOption));
    if (IsStandardOutput(AFileName))
        throw EUsageError(QString("--%1: this file cannot go to the standard output ('-'); name a file").arg(AOption));
}

// Checked before a sweep, so a long measurement is not thrown away at the end. Only a regular
// file is ever replaced: a device, a pipe or a socket under the name stays what it is.
void CheckOutputTarget(const QString& AFileName)
{
    CheckOutputFile(QString(), AFileName);
}

// An output that would replace one of the command's own inputs is refused before anything is
// measured or written. Links of either kind lead to the same file.
void CheckNotAnInput(const QString& AOption, const QString& AOutput, const QString& AInput)
{
    if (SameFileName(AInput, AOutput))
        throw EUsageError(
            QString("--%1 '%2' is the input file '%3'; it would be overwritten").arg(AOption, AOutput, AInput));
}

void WriteOutput(const QString& AFileName, const QByteArray& AContent)
{
    // The view covers the array's full size, including any zero bytes.
    WriteFileAtomic(LocalName(AFileName), std::string_view(AContent.constData(), std::size_t(AContent.size())));
}

void LoadCalibrationText(TCalibrationData& AClb, const QString& AFileName, const std::string& AText)
{
    // A file that is not a calibration gets this plain message instead of a parse error. Errors
    // from LoadFromText are rewrapped as a malformed-file failure.
    if (!IsCalibrationText(AText))
        Failure(QString("'%1' is not a calibration file").arg(AFileName));
    try {
        AClb.LoadFromText(AText, LocalName(AFileName));
    } catch (const std::exception& e) {
        Failure(QString("the calibration file '%1' is malformed: %2").arg(AFileName, FromStd(e.what())));
    }
}

void ReadTouchstone(const QString& AFileName, TScanArray& AReflection, TScanArray& ATransmission,
                    QTextStream* ANotes)
{
    TTouchstoneData d = ReadTouchstoneInput(AFileName, ANotes);
    // Moved rather than copied out of the local TTouchstoneData.
    AReflection = std::move(d.Reflection);
    ATransmission = std::move(d.Transmission);
}

void ReportSweep(const TSweepReport& AReport, QTextStream& AErr)
{
    if (AReport.Clipping)
        AErr << "warning: the ADC overloaded during the sweep; switch the attenuator on (--atten)\n";
    if (AReport.MissedPackets)
        AErr << "warning: data packets from the board were lost during the sweep\n";
}

void ChooseFitOrder(TVnaResults& ARes, int AOrder, QTextStream& AOut)
{
    // A positive order is applied directly; 0 leaves the choice to FitBestOrderInBand over the
    // results' fit band.
    if (AOrder > 0) {
        ARes.Rlc->Complexity = AOrder;
        return;
    }
    const int chosen = FitBestOrderInBand(*ARes.Rlc, ARes.CorrectedData, ARes.FitBand);
    if (chosen > 0) {
        AOut << QString("Order %1 chosen automatically\n").arg(chosen);
    } else {
        // Nothing to choose from (every point an open, say): the default order, and the
        // reader is told which order the circuit below has.
        ARes.Rlc->Complexity = DefaultFitOrder;
        AOut << QString("No order could be chosen automatically; order %1 used\n").arg(DefaultFitOrder);
    }
    // Flushed so that the order message appears before any output written after it.
    AOut.flush();
}

}  // namespace orvalis::cli
