#include "cli/Cli.h"

#include <optional>
#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

#include "calibration/CalibText.h"
#include "calibration/Calibr.h"
#include "calibration/PortExtension.h"
#include "cli/CliAnalyze.h"
#include "cli/CliArgs.h"
#include "cli/CliBoard.h"
#include "cli/CliConvert.h"
#include "cli/CliFiles.h"
#include "cli/CliRepeat.h"
#include "cli/CliParams.h"
#include "cli/CliReport.h"
#include "cli/CliTdr.h"
#include "core/Arith.h"
#include "core/NumText.h"
#include "core/PathGuard.h"
#include "core/TextFile.h"
#include "fitting/FitBand.h"
#include "fitting/RlcFit.h"
#include "fitting/SpiceNetlist.h"
#include "results/VnaResults.h"
#include "touchstone/TouchStone.h"
#include "vna/SweepAverage.h"
#include "vna/VnaCli.h"

namespace orvalis::cli {

namespace {

// A failure with its exit code and one message for the error stream.
class ECliError : public std::runtime_error {
public:
    ECliError(int ACode, const QString& AMessage) : std::runtime_error(AMessage.toStdString()), Code(ACode) {}
    int Code;
};

[[noreturn]] void Failure(const QString& AMessage)
{
    throw ECliError(ExitFailure, AMessage);
}

// What a real user with a real board needs: the board answers the discovery broadcast.
const QString DefaultBoard = QStringLiteral("255.255.255.255:1024");
constexpr int MinFitOrder = 1;
constexpr int MaxFitOrder = 30;
constexpr int DefaultFitOrder = 2;

const TOptionSpec BoardOption{"board", "ADDRESS[:PORT]",
                              "the board (default " + DefaultBoard + ": the discovery broadcast)"};
const TOptionSpec StartOption{"start", "HZ", "start frequency, e.g. 100000 or 100k (default 100k)"};
const TOptionSpec StopOption{"stop", "HZ", "stop frequency, e.g. 60000000 or 60M (default 60M)"};
const TOptionSpec PointsOption{"points", "N", "number of points, 2 to 100000 (default 600)"};
const TOptionSpec AverageOption{"average", "N", "average N sweeps point by point, 1 to 16 (default 1)"};
const TOptionSpec OrderOption{"order", "N", "number of poles of the RLC fit, 1 to 30 (default 2)"};
const TOptionSpec FitOrderOption{"order", "N|auto",
                                 "number of poles of the RLC fit, 1 to 30 (default 2); auto: the lowest order "
                                 "that reaches the noise of the data or stops improving"};

struct TCommand {
    TCommandSpec Usage;
    std::function<int(const TParsedArgs&, QTextStream&, QTextStream&, const TCliHooks&)> Run;
};

std::string LocalName(const QString& AFileName)
{
    return QFile::encodeName(AFileName).toStdString();
}

QString FromStd(const char* AText)
{
    return QString::fromUtf8(AText);
}

// --- option values ---

std::int32_t ParseFrequency(const TParsedArgs& AArgs, const QString& AName, std::int32_t ADefault)
{
    if (!AArgs.Has(AName))
        return ADefault;
    QString text = AArgs.Value(AName).trimmed();
    double factor = 1.0;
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
    const double hz = value * factor;
    const double rounded = std::nearbyint(hz);
    if (std::fabs(hz - rounded) > 1e-3)
        throw EUsageError(QString("--%1: '%2' is not a whole number of hertz").arg(AName, AArgs.Value(AName)));
    if (rounded < 0.0 || rounded > 2147483647.0)
        throw EUsageError(QString("--%1: '%2' is out of range").arg(AName, AArgs.Value(AName)));
    return std::int32_t(rounded);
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
    if (!AArgs.Has(AName) || AArgs.Value(AName).isEmpty())
        throw EUsageError(QString("option --%1 is required").arg(AName));
    return AArgs.Value(AName);
}

TBoardAddress BoardFromArgs(const TParsedArgs& AArgs)
{
    try {
        return ParseBoardAddress(AArgs.Value("board", DefaultBoard));
    } catch (const std::invalid_argument& e) {
        throw EUsageError(FromStd(e.what()));
    }
}

// --- files ---

// Fails unless the input file is there to be read: "does not exist" only when it does not, "cannot
// be read" when, say, a folder on its way cannot be searched.
void CheckInputFile(const QString& AFileName, const QString& AWhat)
{
    struct stat st {};
    if (::stat(LocalName(AFileName).c_str(), &st) == 0)
        return;
    const int err = errno;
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
    WriteFileAtomic(LocalName(AFileName), std::string_view(AContent.constData(), std::size_t(AContent.size())));
}

// Loads a calibration file's text. Only a file laid out as a calibration is taken: anything
// else is not measured into (and so never written over) or measured with.
void LoadCalibrationText(TCalibrationData& AClb, const QString& AFileName, const std::string& AText)
{
    if (!IsCalibrationText(AText))
        Failure(QString("'%1' is not a calibration file").arg(AFileName));
    try {
        AClb.LoadFromText(AText, LocalName(AFileName));
    } catch (const std::exception& e) {
        Failure(QString("the calibration file '%1' is malformed: %2").arg(AFileName, FromStd(e.what())));
    }
}

// Reads an existing calibration file. Unlike the GUI's start-up, a missing or unreadable file
// is an error here: a calibration written over an unreadable one would lose its standards.
void LoadCalibration(TCalibrationData& AClb, const QString& AFileName)
{
    CheckInputFile(AFileName, "the calibration file");
    LoadCalibrationText(AClb, AFileName, ReadWholeFile(LocalName(AFileName)));
}

void ReadTouchstone(const QString& AFileName, TScanArray& AReflection, TScanArray& ATransmission)
{
    TTouchstoneData d = ReadTouchstoneInput(AFileName);
    AReflection = std::move(d.Reflection);
    ATransmission = std::move(d.Transmission);
}

QString PlanText(const TSweepPlan& APlan)
{
    return QString("%1 points, %2 Hz to %3 Hz%5, attenuator %4")
        .arg(APlan.Points)
        .arg(APlan.FreqB)
        .arg(APlan.FreqE)
        .arg(APlan.Atten ? "on" : "off")
        .arg(APlan.Log ? ", logarithmic" : "");
}

void ReportSweep(const TSweepReport& AReport, QTextStream& AErr)
{
    if (AReport.Clipping)
        AErr << "warning: the ADC overloaded during the sweep; switch the attenuator on (--atten)\n";
    if (AReport.MissedPackets)
        AErr << "warning: data packets from the board were lost during the sweep\n";
}

void PrintJson(QTextStream& AOut, const QJsonObject& AObject)
{
    AOut << QString::fromUtf8(QJsonDocument(AObject).toJson(QJsonDocument::Indented));
}

// --- commands ---

int RunDiscover(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream&, const TCliHooks& AHooks)
{
    TBoardSession board(BoardFromArgs(AArgs), AHooks.WatchdogInterval, nullptr);
    board.Connect();
    const THermesVnaClient& cli = board.Client();
    AOut << "Address: " << cli.HermesIp << '\n'
         << "MAC: " << cli.HermesMac << '\n'
         << "Firmware: " << cli.HermesVersion << '\n';
    board.Disconnect();
    return ExitOk;
}

TSweepPlan PlanFromArgs(const TParsedArgs& AArgs, const TSweepPlan& ADefault)
{
    TSweepPlan plan;
    plan.FreqB = ParseFrequency(AArgs, "start", ADefault.FreqB);
    plan.FreqE = ParseFrequency(AArgs, "stop", ADefault.FreqE);
    plan.Points = ParseInteger(AArgs, "points", ADefault.Points, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max());
    plan.Atten = ADefault.Atten;
    if (AArgs.Has("atten"))
        plan.Atten = true;
    if (AArgs.Has("no-atten")) {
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

int RunSweep(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks)
{
    const TBoardAddress address = BoardFromArgs(AArgs);
    const TSweepPlan plan = PlanFromArgs(AArgs, TSweepPlan{});
    // No --out, or "-", is the standard output.
    const QString out = IsStandardOutput(AArgs.Value("out")) ? QString() : AArgs.Value("out");
    if (AArgs.Has("out") && AArgs.Value("out").isEmpty())
        throw EUsageError("--out needs a file name, or '-' for the standard output");
    const int average = ParseInteger(AArgs, "average", MinAverageCount, MinAverageCount, MaxAverageCount);
    if (const QString why = CheckPlan(plan); !why.isEmpty())
        Failure("impossible sweep plan: " + why);
    if (!out.isEmpty())
        CheckOutputTarget(out);
    TBoardSession board(address, AHooks.WatchdogInterval, AHooks.Progress ? &AErr : nullptr);
    TSweepReport report;
    const TScanArray data = board.SweepAveraged(plan, average, &report);
    board.Disconnect();
    ReportSweep(report, AErr);
    const QString csv = SweepCsv(data);
    if (out.isEmpty()) {
        AOut << csv;
    } else {
        WriteOutput(out, csv.toUtf8());
        AOut << QString("Saved %1 points to %2\n").arg(data.size()).arg(out);
    }
    return ExitOk;
}

int RunCalibrate(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks)
{
    const TBoardAddress address = BoardFromArgs(AArgs);
    const QString calFile = Required(AArgs, "cal");
    const QString standard = Required(AArgs, "standard").toLower();
    const QStringList standards{"open", "short", "load", "thru"};
    if (!standards.contains(standard))
        throw EUsageError(
            QString("--standard: '%1' is not one of open, short, load, thru").arg(AArgs.Value("standard")));

    RequireFileName("cal", calFile);

    // Before reading: a pipe would block the read, and only a regular file is written over.
    CheckOutputTarget(calFile);
    TCalibrationData clb;
    if (QFileInfo::exists(calFile)) {
        // An empty file holds nothing to lose; any other is added to only when it is a calibration.
        const std::string text = ReadWholeFile(LocalName(calFile));
        if (!TrimBlanks(text).empty())
            LoadCalibrationText(clb, calFile, text);
    }
    // Read before the sweep, so that a bad kit costs no sweep; set into the file's set under its lock.
    std::optional<TCalKit> kit;
    if (AArgs.Has("kit")) {
        // The kit goes into the calibration file; every later measurement with the file uses it.
        const QString kitFile = AArgs.Value("kit");
        if (kitFile.compare("ideal", Qt::CaseInsensitive) == 0) {
            kit = TCalKit{};
        } else {
            CheckInputFile(kitFile, "the calibration kit file");
            try {
                kit = LoadKitFile(LocalName(kitFile));
            } catch (const std::exception& e) {
                Failure(QString("the calibration kit '%1' cannot be used: %2").arg(kitFile, FromStd(e.what())));
            }
        }
    }
    const TSweepPlan stored{clb.FreqB, clb.FreqE, clb.PointCnt, clb.Atten, clb.Log};
    const TSweepPlan plan = PlanFromArgs(AArgs, stored);
    const int average = ParseInteger(AArgs, "average", MinAverageCount, MinAverageCount, MaxAverageCount);
    if (const QString why = CheckPlan(plan); !why.isEmpty())
        Failure("impossible sweep plan: " + why);

    TBoardSession board(address, AHooks.WatchdogInterval, AHooks.Progress ? &AErr : nullptr);
    TSweepReport report;
    const TScanArray data = board.SweepAveraged(plan, average, &report);
    board.Disconnect();
    ReportSweep(report, AErr);

    // The file as it is now, under its lock until it is written: another run may have added a
    // standard during this sweep, and two runs at once must both keep theirs.
    const std::string local = LocalName(calFile);
    const TFileLock lock(local);
    std::string earlier;
    clb = TCalibrationData();
    if (QFileInfo::exists(calFile)) {
        earlier = ReadWholeFile(local);
        if (!TrimBlanks(earlier).empty())
            LoadCalibrationText(clb, calFile, earlier);
    }
    const TSweepPlan current{clb.FreqB, clb.FreqE, clb.PointCnt, clb.Atten, clb.Log};
    if (kit)
        clb.Kit = *kit;

    // As the calibration dialog does: a new plan starts a new calibration set.
    if (plan != current) {
        QStringList lost;
        if (!clb.DataO.empty())
            lost << "open";
        if (!clb.DataS.empty())
            lost << "short";
        if (!clb.DataL.empty())
            lost << "load";
        if (!clb.DataT.empty())
            lost << "thru";
        if (!lost.isEmpty()) {
            AErr << QString("note: the sweep plan differs from the one in %1; its %2 %3 discarded\n")
                        .arg(calFile, lost.join(", "), lost.size() == 1 ? "standard is" : "standards are");
        }
        clb.SetPlan(orvalis::TSweepPlan{plan.FreqB, plan.FreqE, plan.Points, plan.Log, plan.Atten});
    }
    // A standard without the plan's points would make a file that cannot be loaded again.
    if (!clb.MatchesPlan(data))
        Failure(QString("the board delivered %1 points, not the plan's %2; %3 was not changed")
                    .arg(data.size())
                    .arg(plan.Points)
                    .arg(calFile));
    if (standard == "open")
        clb.DataO = data;
    else if (standard == "short")
        clb.DataS = data;
    else if (standard == "thru")
        clb.DataT = data;
    else
        clb.DataL = data;
    clb.Changed = true;
    // The user's comments in the file stay; a failed write leaves the file as it was.
    WriteFileAtomic(local, KeepCalibrationComments(earlier, clb.ToText()));

    QStringList held, missing;
    for (const auto& [name, set] :
         {std::pair<QString, const TScanArray*>{"open", &clb.DataO}, {"short", &clb.DataS}, {"load", &clb.DataL}})
        (clb.MatchesPlan(*set) ? held : missing) << name;
    if (!clb.DataT.empty())
        held << "thru";
    AOut << QString("Measured the %1 standard: %2%3\n")
                .arg(standard, PlanText(plan),
                     average > 1 ? QString(", average of %1 sweeps").arg(average) : QString());
    AOut << QString("%1 holds: %2").arg(calFile, held.join(", "));
    if (missing.isEmpty())
        AOut << " (reflection and transmission calibration complete)\n";
    else
        AOut << QString("; still missing for reflection: %1\n").arg(missing.join(", "));
    return ExitOk;
}

// The order of the RLC fit, or 0 for "auto".
int ParseFitOrder(const TParsedArgs& AArgs, const QString& AName)
{
    if (AArgs.Has(AName) && AArgs.Value(AName).trimmed().toLower() == "auto")
        return 0;
    return ParseInteger(AArgs, AName, DefaultFitOrder, MinFitOrder, MaxFitOrder);
}

// The fit band of --AFrom and --ATo (both or neither); unset without them.
TFitBand ParseFitBand(const TParsedArgs& AArgs, const QString& AFrom, const QString& ATo)
{
    if (!AArgs.Has(AFrom) && !AArgs.Has(ATo))
        return {};
    if (!AArgs.Has(AFrom) || !AArgs.Has(ATo))
        throw EUsageError(QString("--%1 and --%2 go together").arg(AFrom, ATo));
    const TFitBand band{ParseFrequency(AArgs, AFrom, 0), ParseFrequency(AArgs, ATo, 0)};
    if (band.From >= band.To)
        throw EUsageError(QString("--%1 must be below --%2").arg(AFrom, ATo));
    return band;
}

// A band that holds too few points for the order is refused with a reason, not fitted into
// "no circuit".
void CheckFitBand(const TVnaResults& ARes, int AOrder, const QString& ASource)
{
    if (!ARes.FitBand.IsSet())
        return;
    const std::size_t n = PointsInBand(ARes.CorrectedData, ARes.FitBand).size();
    if (n < std::size_t(std::max(AOrder, 1)) + 1) {
        Failure(QString("the fit band %1 holds %2 point%3 of %4; order %5 needs at least %6")
                    .arg(QString::fromStdString(ARes.FitBand.Text()))
                    .arg(n)
                    .arg(n == 1 ? "" : "s")
                    .arg(ASource)
                    .arg(std::max(AOrder, 1))
                    .arg(std::max(AOrder, 1) + 1));
    }
}

// With order 0 the fitter chooses the order first; the results then fit at that order.
void ChooseFitOrder(TVnaResults& ARes, int AOrder, QTextStream& AOut)
{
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
    AOut.flush();
}

constexpr int MaxRepeatCount = 1000000;

// One line of measure --json: when, what and where, the fitted circuit of a reflection and,
// with --analyze, the figures.
QJsonObject MeasureJson(const TVnaResults& ARes, const QString& AFile, const QString& AMode, int AIndex,
                        const TSweepReport& AReport, bool AAnalyze)
{
    QJsonObject json;
    if (AIndex > 0)
        json["sweep"] = AIndex;
    json["time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    json["file"] = AFile;
    json["mode"] = AMode;
    json["points"] = int(ARes.CorrectedData.size());
    json["clipping"] = AReport.Clipping;
    json["missed_packets"] = AReport.MissedPackets;
    if (AMode == "reflection")
        json["circuit"] = CircuitJson(ARes);
    if (AAnalyze)
        json["analysis"] = AnalysisJson(Analyse(ARes));
    return json;
}

int RunMeasure(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks)
{
    const TBoardAddress address = BoardFromArgs(AArgs);
    const QString calFile = Required(AArgs, "cal");
    const QString mode = Required(AArgs, "mode").toLower();
    const QString out = Required(AArgs, "out");
    RequireFileName("out", out);
    CheckNotAnInput("out", out, calFile);
    if (mode != "reflection" && mode != "transmission")
        throw EUsageError(QString("--mode: '%1' is not reflection or transmission").arg(AArgs.Value("mode")));
    const bool reflection = mode == "reflection";
    const int order = ParseFitOrder(AArgs, "fit-order");
    const TFitBand fitBand = ParseFitBand(AArgs, "fit-from", "fit-to");
    const int average = ParseInteger(AArgs, "average", MinAverageCount, MinAverageCount, MaxAverageCount);
    const TTouchstoneFormat format = FormatFromArgs(AArgs);
    const bool repeated = AArgs.Has("repeat");
    const int repeat = ParseInteger(AArgs, "repeat", 1, 0, MaxRepeatCount);
    const bool latest = AArgs.Has("latest");
    const bool json = AArgs.Has("json");
    if (latest && !repeated)
        throw EUsageError("--latest needs --repeat");
    const QString suffix = QFileInfo(out).suffix().toLower();
    if ((reflection && suffix == "s2p") || (!reflection && suffix == "s1p")) {
        throw EUsageError(
            QString("a %1 measurement is saved as a %2 file, not '%3'").arg(mode, reflection ? ".s1p" : ".s2p", out));
    }

    double delayPs = 0.0;
    if (AArgs.Has("delay")) {
        const QString text = AArgs.Value("delay");
        if (!reflection)
            throw EUsageError("--delay (port extension) applies to reflection measurements");
        if (!TryStrToFloat(text.toStdString(), delayPs) || !std::isfinite(delayPs) || std::fabs(delayPs) > 1e6)
            throw EUsageError(QString("--delay: '%1' is not a delay in ps (-1000000 to 1000000)").arg(text));
    }

    int failedPoints = 0;
    TCalibrationData clb([&failedPoints] { ++failedPoints; });
    LoadCalibration(clb, calFile);
    if (reflection && !clb.HasReflectionData()) {
        QStringList missing;
        if (clb.DataO.empty())
            missing << "open";
        if (clb.DataS.empty())
            missing << "short";
        if (clb.DataL.empty())
            missing << "load";
        Failure(QString("please perform calibration first: %1 has no %2 standard (orvalis-cli calibrate)")
                    .arg(calFile, missing.join(", ")));
    }
    if (!reflection && !clb.HasTransmissionData())
        Failure(QString("please perform calibration first: %1 has no thru (or short) sweep").arg(calFile));
    TSweepPlan plan{clb.FreqB, clb.FreqE, clb.PointCnt, clb.Atten, clb.Log};
    if (const QString why = CheckPlan(plan); !why.isEmpty())
        Failure(QString("impossible sweep plan in %1: %2").arg(calFile, why));
    // Another plan inside the calibrated range: linear unless --log; what is not given is the
    // calibration's. The attenuator is always the calibration's.
    if (AArgs.Has("start") || AArgs.Has("stop") || AArgs.Has("points") || AArgs.Has("log")) {
        plan.FreqB = ParseFrequency(AArgs, "start", plan.FreqB);
        plan.FreqE = ParseFrequency(AArgs, "stop", plan.FreqE);
        plan.Points = ParseInteger(AArgs, "points", plan.Points, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max());
        plan.Log = AArgs.Has("log");
    }
    const orvalis::TSweepPlan measurePlan{plan.FreqB, plan.FreqE, plan.Points, plan.Log, plan.Atten};
    if (const std::string why = clb.MeasurementPlanError(measurePlan); !why.empty())
        Failure(QString("this plan cannot be measured with %1: %2").arg(calFile, FromStd(why.c_str())));
    const bool interpolated = !clb.IsCalibrationPlan(measurePlan);
    CheckOutputTarget(out);

    TBoardSession board(address, AHooks.WatchdogInterval, AHooks.Progress ? &AErr : nullptr);
    // One sweep, corrected, fitted and saved to AFile; AIndex counts the sweeps of --repeat.
    const auto measureOne = [&](const QString& AFile, int AIndex) {
        TSweepReport report;
        const TScanArray raw = board.SweepAveraged(plan, average, &report);
        if (!repeated)
            board.Disconnect();
        ReportSweep(report, AErr);
        failedPoints = 0;

        TVnaResults res;
        res.Clear();
        res.RawData = raw;
        res.ComputeRawParams();
        res.Rlc->Complexity = order > 0 ? order : DefaultFitOrder;
        QString chosenText;
        QTextStream chosen(&chosenText);
        if (reflection) {
            res.CorrectedData =
                interpolated ? clb.CorrectReflectionInterpolated(raw) : clb.CorrectReflectionData(raw);
            if (failedPoints > 0) {
                AErr << QString("warning: %1 of %2 points could not be corrected and read 0 Ω\n")
                            .arg(failedPoints)
                            .arg(raw.size());
            }
            // Port extension: the device at the end of a fixture or short cable, referred to its terminals.
            res.CorrectedData = ApplyPortExtension(res.CorrectedData, TPortExtension{delayPs, 0.0});
            res.FitBand = fitBand;
            ChooseFitOrder(res, order, chosen);
            res.ComputeReflectionParams();
            WriteTouchstoneFile(LocalName(AFile), res.GetS11(), {}, format);
        } else {
            if (!interpolated && clb.TransmissionReference().size() < raw.size()) {
                Failure(QString("the reference sweep in %1 has %2 points, the measurement %3")
                            .arg(calFile)
                            .arg(clb.TransmissionReference().size())
                            .arg(raw.size()));
            }
            try {
                res.CorrectedData =
                    interpolated ? clb.CorrectTransmissionInterpolated(raw) : clb.CorrectTransmissionData(raw);
            } catch (const EMathError&) {
                Failure(QString("the reference sweep in %1 holds a zero reading; measure it again").arg(calFile));
            }
            res.ComputeTransmissionParams();
            WriteTouchstoneFile(LocalName(AFile), {}, res.GetS21(), format);
            if (clb.ShortIsTransmissionReference() && AIndex <= 1)
                AErr << QString("note: %1 has no thru; its short is the transmission reference\n").arg(calFile);
        }
        if (json) {
            AOut << QString::fromUtf8(QJsonDocument(MeasureJson(res, AFile, mode, AIndex, report, AArgs.Has("analyze")))
                                          .toJson(QJsonDocument::Compact))
                 << '\n';
            AOut.flush();
            return;
        }
        AOut << QString("Saved %1 points to %2 (%3, calibration %4%5)\n")
                    .arg(raw.size())
                    .arg(AFile, mode, calFile, interpolated ? ", interpolated calibration" : "");
        if (reflection)
            AOut << chosenText << CircuitText(res);
        if (AArgs.Has("analyze"))
            AOut << AnalysisText(Analyse(res), AFile);
        AOut.flush();
    };
    if (!repeated) {
        measureOne(out, 0);
        return ExitOk;
    }
    RunRepeated(board, repeat, [&](int AIndex) {
        const QString file = latest ? out : NumberedName(out, AIndex);
        if (!latest) {
            CheckNotAnInput("out", file, calFile);
            CheckOutputTarget(file);
        }
        measureOne(file, AIndex);
    });
    board.Disconnect();
    return ExitOk;
}

int RunFit(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks&)
{
    const QString file = AArgs.Positional.front();
    const int order = ParseFitOrder(AArgs, "order");
    const QString png = AArgs.Value("png");
    if (AArgs.Has("png")) {
        RequireFileName("png", png);
        CheckNotAnInput("png", png, file);
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            Failure("--png is not available: the circuit drawing needs a QGuiApplication");
        CheckOutputTarget(png);
    }
    const TFitBand band = ParseFitBand(AArgs, "from", "to");
    for (const QString& option : {QStringLiteral("spice"), QStringLiteral("model")}) {
        if (AArgs.Has(option)) {
            RequireFileName(option, AArgs.Value(option));
            CheckNotAnInput(option, AArgs.Value(option), file);
            CheckOutputTarget(AArgs.Value(option));
        }
    }
    if (AArgs.Has("points") && !AArgs.Has("model"))
        throw EUsageError("--points sets the points of --model; name the model file");
    const int modelPoints = ParseInteger(AArgs, "points", 0, 2, 100000);
    TScanArray reflection, transmission;
    ReadTouchstone(file, reflection, transmission);
    if (reflection.empty())
        Failure(QString("'%1' is a two-port file; the RLC fit needs a one-port (.s1p) file").arg(file));

    TVnaResults res;
    res.CorrectedData = std::move(reflection);
    res.FitBand = band;
    CheckFitBand(res, order, file);
    QString chosenText;
    QTextStream chosen(&chosenText);
    ChooseFitOrder(res, order, chosen);
    // The circuit, its uncertainties and its error need the fit alone, not the curves.
    res.ComputeFit();
    const bool fitted = !res.Rlc->FittedZ.empty() && !res.Rlc->Tanks.empty();
    if (fitted && !png.isEmpty())
        WriteOutput(png, CircuitPng(res.Rlc->Tanks, &res.Uncertainty.Tanks));
    if (fitted && AArgs.Has("spice")) {
        const TFitError error = FitError(res.CorrectedData, res.Rlc->FittedZ, res.Rlc->Ft.Weights);
        const TSpiceHeader header{QFileInfo(file).fileName().toStdString(), res.FitBand, res.Rlc->Complexity,
                                  error.RmsOhm};
        WriteOutput(AArgs.Value("spice"), QByteArray::fromStdString(SpiceNetlist(res.Rlc->Tanks, header)));
    }
    if (fitted && AArgs.Has("model")) {
        WriteTouchstoneFile(LocalName(AArgs.Value("model")),
                            CircuitReflection(res.Rlc->Tanks, ModelFrequencies(res.CorrectedData, band, modelPoints)), {});
    }
    if (AArgs.Has("json")) {
        QJsonObject json = CircuitJson(res);
        json["file"] = file;
        if (order == 0)
            json["order_auto"] = true;
        PrintJson(AOut, json);
    } else {
        AOut << chosenText << CircuitText(res);
    }
    if (!fitted) {
        AErr << QString("orvalis-cli: the fit of '%1' found no circuit%2\n")
                    .arg(file, png.isEmpty() && !AArgs.Has("spice") && !AArgs.Has("model")
                                   ? QString()
                                   : QString("; no file was written"));
        return ExitFailure;
    }
    return ExitOk;
}

int RunParams(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream&, const TCliHooks&)
{
    const QString file = AArgs.Positional.front();
    const int order = ParseInteger(AArgs, "order", DefaultFitOrder, MinFitOrder, MaxFitOrder);
    TScanArray reflection, transmission;
    ReadTouchstone(file, reflection, transmission);
    // Written as computed: a long sweep's output is never held whole.
    const bool isReflection = !reflection.empty();
    const TScanArray& data = isReflection ? reflection : transmission;
    if (AArgs.Has("json"))
        WriteParamsJson(data, isReflection, order, file, AOut);
    else
        WriteParamsCsv(data, isReflection, order, AOut);
    return ExitOk;
}

const std::vector<TCommand>& Commands()
{
    static const std::vector<TCommand> commands = {
        {{"discover",
          "find the board and print its address, MAC and firmware",
          "[--board ADDRESS[:PORT]]",
          "Finds the board, prints its address, MAC address and firmware version, and disconnects.\n"
          "Fails with \"No response from VNA\" when the board does not answer within the link's watchdog time.",
          {BoardOption},
          0,
          0,
          "orvalis-cli discover --board 192.168.1.20"},
         RunDiscover},
        {{"sweep",
          "one raw sweep as CSV",
          "[--board ADDRESS[:PORT]] [--start HZ] [--stop HZ] [--points N] [--atten] [--average N] [--out FILE]",
          "One raw sweep, uncorrected, as CSV: frequency in Hz, real and imaginary part as fractions of\n"
          "the board's full scale, and the variance of each point.",
          {BoardOption,
           StartOption,
           StopOption,
           PointsOption,
           {"atten", "", "switch the board's 20 dB attenuator on"},
           AverageOption,
           {"out", "FILE", "write the CSV to FILE instead of the standard output ('-')"}},
          0,
          0,
          "orvalis-cli sweep --board 192.168.1.20 --start 1M --stop 30M --points 201 --out raw.csv"},
         RunSweep},
        {{"calibrate",
          "measure a calibration standard into a calibration file",
          "--cal FILE.ini --standard open|short|load|thru [--kit KIT.ini|ideal] [--board ...] [--start HZ] [--stop HZ] "
          "[--points N] "
          "[--atten|--no-atten] [--average N]",
          "Measures one calibration standard into a calibration file, creating the file or adding to it\n"
          "(an existing file only when it is a calibration file; an empty one becomes one).\n"
          "The plan defaults to the file's; a different plan starts a new calibration set, as the\n"
          "calibration dialog does. For transmission, the thru is the reference; a file without\n"
          "one divides by its short, as files written before the thru had a slot of its own.\n"
          "With --kit the standards are taken as the kit file defines them ([Kit] section), and\n"
          "measure corrects with that kit; without it they are ideal (or as the file already says).",
          {BoardOption,
           {"cal", "FILE.ini", "the calibration file"},
           {"standard", "open|short|load|thru", "the standard connected to the board"},
           {"kit", "KIT.ini|ideal", "the calibration kit the standards belong to, recorded in the file (default: the file's)"},
           StartOption,
           StopOption,
           PointsOption,
           {"atten", "", "switch the board's 20 dB attenuator on"},
           {"no-atten", "", "switch the attenuator off (default: as in the file, else off)"},
           {"log", "", "space the points logarithmically (stored in the file)"},
           {"linear", "", "space the points linearly (default: as in the file, else linear)"},
           AverageOption},
          0,
          0,
          "orvalis-cli calibrate --board 192.168.1.20 --cal antenna.ini --standard open --start 1M --stop 30M --points "
          "201"},
         RunCalibrate},
        {{"measure",
          "a corrected measurement saved as Touchstone, with the fitted circuit",
          "--cal FILE.ini --mode reflection|transmission --out FILE.s1p|FILE.s2p [--board ...] [--fit-order N|auto] "
          "[--fit-from HZ --fit-to HZ] [--analyze] [--average N] [--format ma|db|ri] [--repeat N [--latest]] [--json] "
          "[--start HZ] [--stop HZ] [--points N] [--log] [--delay PS]",
          "A measurement with the calibration's sweep plan, corrected with it and saved as a Touchstone\n"
          "file: a one-port file for reflection, with the fitted RLC circuit printed; a two-port file for\n"
          "transmission. With --start, --stop, --points or --log another plan inside the calibrated range\n"
          "is measured (linear unless --log; what is not given is the calibration's) and corrected with\n"
          "error terms interpolated between the calibrated points.",
          {BoardOption,
           {"cal", "FILE.ini", "the calibration file"},
           {"mode", "reflection|transmission", "what is measured"},
           {"out", "FILE", "the Touchstone file to write"},
           {"fit-order", "N|auto", FitOrderOption.Help},
           {"fit-from", "HZ", "fit the circuit only to the points from this frequency (with --fit-to)"},
           {"fit-to", "HZ", "... up to this frequency (with --fit-from)"},
           {"analyze", "", "also print the figures of the measurement, as orvalis-cli analyze does"},
           AverageOption,
           FormatOption,
           {"repeat", "N",
            "measure N times with the one calibration, 0 until interrupted; each sweep goes to its own "
            "numbered file (FILE-0001.s1p, FILE-0002.s1p, ...)"},
           {"latest", "", "with --repeat: rewrite the --out file with every sweep instead of numbered files"},
           {"json", "", "print one JSON object per line for each sweep instead of text"},
           {"start", "HZ", "start of another plan inside the calibrated range (default: the calibration's)"},
           {"stop", "HZ", "stop of another plan inside the calibrated range (default: the calibration's)"},
           {"points", "N", "points of another plan (default: the calibration's)"},
           {"log", "", "space that plan's points logarithmically"},
           {"delay", "PS", "port extension: remove a one-way delay of PS picoseconds from the reflection"}},
          0,
          0,
          "orvalis-cli measure --board 192.168.1.20 --cal antenna.ini --mode reflection --out antenna.s1p"},
         RunMeasure},
        {{"fit",
          "the RLC circuit of a one-port Touchstone file",
          "FILE.s1p [--order N|auto] [--from HZ --to HZ] [--json] [--png FILE] [--spice FILE.cir] "
          "[--model FILE.s1p [--points N]]",
          "The equivalent RLC circuit of a saved one-port file: the tanks in series with their element\n"
          "values, each with its standard uncertainty (\"not determined by the data\" where it exceeds the\n"
          "value), and the fit's RMS error. Exits with 1 when no circuit can be fitted.",
          {FitOrderOption,
           {"from", "HZ", "fit only the points from this frequency on (with --to)"},
           {"to", "HZ", "... up to this frequency (with --from)"},
           {"json", "", "print JSON instead of text"},
           {"png", "FILE", "also save the circuit drawing as a PNG picture"},
           {"spice", "FILE", "also save the circuit as a SPICE subcircuit (netlist)"},
           {"model", "FILE", "also save the circuit's reflection as a one-port Touchstone file"},
           {"points", "N", "the model's points, 2 to 100000, evenly over the band (default: the file's)"}},
          1,
          1,
          "orvalis-cli fit antenna.s1p --order 4 --from 6M --to 8M --spice antenna.cir"},
         RunFit},
        {{"params",
          "the parameter curves of a Touchstone file as CSV or JSON",
          "FILE.s1p|FILE.s2p [--json] [--order N]",
          "The parameter curves of a saved Touchstone file as CSV (one column per parameter, the\n"
          "frequency first) or JSON: impedance, SWR, return loss and the fitted circuit's impedance for a\n"
          "one-port file; gain, phase and group delay for a two-port file.",
          {{"json", "", "print JSON instead of CSV"}, OrderOption},
          1,
          1,
          "orvalis-cli params filter.s2p --json"},
         RunParams},
        {AnalyzeCommand(),
         [](const TParsedArgs& AArgs, QTextStream& AOut, QTextStream&, const TCliHooks&) {
             return RunAnalyze(AArgs, ParseInteger(AArgs, "order", DefaultFitOrder, MinFitOrder, MaxFitOrder), AOut);
         }},
        {TdrCommandSpec(), RunTdr},
        {ConvertCommandSpec(), RunConvert},
    };
    return commands;
}

QString GeneralHelp()
{
    QString text = QStringLiteral(
        "Usage: orvalis-cli COMMAND [OPTIONS]\n\n"
        "The Orvalis vector network analyser on the command line.\n\nCommands:\n");
    for (const TCommand& c : Commands())
        text += "  " + c.Usage.Name.leftJustified(11) + c.Usage.Summary + "\n";
    text += QStringLiteral(
        "\n'orvalis-cli COMMAND --help' describes a command.\n"
        "Exit codes: 0 success, 1 failure (file, calibration, plan, fit), 2 wrong command line,\n"
        "3 no answer from the board, 130 interrupted.\n");
    return text;
}

const TCommand* FindCommand(const QString& AName)
{
    for (const TCommand& c : Commands()) {
        if (c.Usage.Name == AName)
            return &c;
    }
    return nullptr;
}

}  // namespace

namespace {

extern "C" void OnInterruptSignal(int ASignal)
{
    HandleInterruptSignal(ASignal);
}

}  // namespace

void InstallInterruptHandlers()
{
    std::signal(SIGINT, OnInterruptSignal);
    std::signal(SIGTERM, OnInterruptSignal);
    // A closed terminal or a dropped ssh session must not leave the board streaming.
    std::signal(SIGHUP, OnInterruptSignal);
}

bool CliNeedsGui(const QStringList& AArgs)
{
    if (AArgs.isEmpty() || AArgs.front() != "fit")
        return false;
    for (const QString& a : AArgs) {
        if (a == "--png" || a.startsWith("--png="))
            return true;
        if (a == "--")
            break;
    }
    return false;
}

namespace {

int RunCommandLine(const QStringList& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks)
{
    if (AArgs.isEmpty()) {
        AErr << GeneralHelp();
        return ExitUsage;
    }
    const QString name = AArgs.front();
    if (name == "-h" || name == "--help" || name == "help") {
        if (name == "help" && AArgs.size() > 1) {
            if (const TCommand* c = FindCommand(AArgs[1])) {
                AOut << HelpText(c->Usage);
                return ExitOk;
            }
            AErr << QString("orvalis-cli: unknown command '%1'\n").arg(AArgs[1]);
            return ExitUsage;
        }
        AOut << GeneralHelp();
        return ExitOk;
    }
    if (name == "--version") {
        AOut << "orvalis-cli " << ORVALIS_VERSION << '\n';
        return ExitOk;
    }
    ClearInterrupt();
    const TCommand* command = FindCommand(name);
    if (!command) {
        AErr << QString("orvalis-cli: unknown command '%1'\nTry 'orvalis-cli --help'.\n").arg(name);
        return ExitUsage;
    }
    int code = ExitFailure;
    try {
        const TParsedArgs args = ParseArgs(command->Usage, AArgs.mid(1));
        if (args.Help) {
            AOut << HelpText(command->Usage);
            code = ExitOk;
        } else {
            code = command->Run(args, AOut, AErr, AHooks);
        }
    } catch (const EUsageError& e) {
        AErr << QString("orvalis-cli %1: %2\nTry 'orvalis-cli %1 --help'.\n").arg(name, e.Message);
        code = ExitUsage;
    } catch (const ECliError& e) {
        AErr << "orvalis-cli: " << FromStd(e.what()) << '\n';
        code = e.Code;
    } catch (const EInterrupted& e) {
        AErr << "orvalis-cli: " << FromStd(e.what()) << '\n';
        code = ExitInterrupted;
    } catch (const ENoBoardError& e) {
        AErr << "orvalis-cli: " << FromStd(e.what()) << '\n';
        code = ExitNoBoard;
    } catch (const std::invalid_argument& e) {
        AErr << "orvalis-cli: " << FromStd(e.what()) << '\n';
        code = ExitFailure;
    } catch (const std::bad_alloc&) {
        AErr << "orvalis-cli: " << name << ": not enough memory\n";
        code = ExitFailure;
    } catch (const std::exception& e) {
        AErr << "orvalis-cli: " << FromStd(e.what()) << '\n';
        code = ExitFailure;
    }
    return code;
}

}  // namespace

int RunCli(const QStringList& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks)
{
    int code = RunCommandLine(AArgs, AOut, AErr, AHooks);
    // A failed write (a full disk, a closed pipe) shows at the latest when the output is flushed.
    AOut.flush();
    if (AOut.status() != QTextStream::Ok && code == ExitOk) {
        const QString why = AOut.device() ? AOut.device()->errorString() : QString();
        AErr << "orvalis-cli: cannot write the standard output" << (why.isEmpty() ? QString() : ": " + why) << '\n';
        code = ExitFailure;
    }
    AErr.flush();
    return code;
}

}  // namespace orvalis::cli
