#include "cli/Cli.h"

#include <sys/stat.h>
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

#include "calibration/Calibr.h"
#include "cli/CliAnalyze.h"
#include "cli/CliArgs.h"
#include "cli/CliBoard.h"
#include "cli/CliParams.h"
#include "cli/CliReport.h"
#include "cli/CliTdr.h"
#include "core/Arith.h"
#include "core/NumText.h"
#include "core/TextFile.h"
#include "fitting/RlcFit.h"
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
    const QFileInfo info(AFileName);
    struct stat st {};
    if (::stat(LocalName(AFileName).c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            Failure(QString("'%1' is a folder, not a file").arg(AFileName));
        if (!S_ISREG(st.st_mode))
            Failure(QString("'%1' is not a regular file (a device, a pipe or a socket); it is left as it is")
                        .arg(AFileName));
        return;
    }
    const int err = errno;
    if (!info.absoluteDir().exists())
        Failure(QString("cannot write '%1': the folder '%2' does not exist").arg(AFileName, info.absolutePath()));
    if (err != ENOENT)
        Failure(QString("cannot write '%1': %2").arg(AFileName, FromStd(std::strerror(err))));
}

// The name as the file system resolves it; for a file not yet there, its folder's.
QString ResolvedPath(const QString& AFileName)
{
    const QFileInfo info(AFileName);
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    const QString folder = info.absoluteDir().canonicalPath();
    return (folder.isEmpty() ? QDir::cleanPath(info.absolutePath()) : folder) + '/' + info.fileName();
}

// An output that would replace one of the command's own inputs is refused before anything is
// measured or written. Links of either kind lead to the same file.
void CheckNotAnInput(const QString& AOption, const QString& AOutput, const QString& AInput)
{
    struct stat in {};
    struct stat out {};
    bool same = false;
    if (::stat(LocalName(AInput).c_str(), &in) == 0 && ::stat(LocalName(AOutput).c_str(), &out) == 0)
        same = in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    else
        same = ResolvedPath(AInput) == ResolvedPath(AOutput);
    if (same)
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
    CheckInputFile(AFileName, "the file");
    try {
        ReadTouchstoneFile(LocalName(AFileName), AReflection, ATransmission);
    } catch (const EFileError& e) {
        Failure(FromStd(e.what()));
    } catch (const std::exception& e) {
        Failure(QString("'%1' is not a valid Touchstone file: %2").arg(AFileName, FromStd(e.what())));
    }
    if (AReflection.empty() && ATransmission.empty())
        Failure(QString("'%1' holds no data points").arg(AFileName));
}

QString PlanText(const TSweepPlan& APlan)
{
    return QString("%1 points, %2 Hz to %3 Hz, attenuator %4")
        .arg(APlan.Points)
        .arg(APlan.FreqB)
        .arg(APlan.FreqE)
        .arg(APlan.Atten ? "on" : "off");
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
    const QStringList standards{"open", "short", "load"};
    if (!standards.contains(standard))
        throw EUsageError(QString("--standard: '%1' is not one of open, short, load").arg(AArgs.Value("standard")));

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
    const TSweepPlan stored{clb.FreqB, clb.FreqE, clb.PointCnt, clb.Atten};
    const TSweepPlan plan = PlanFromArgs(AArgs, stored);
    const int average = ParseInteger(AArgs, "average", MinAverageCount, MinAverageCount, MaxAverageCount);
    if (const QString why = CheckPlan(plan); !why.isEmpty())
        Failure("impossible sweep plan: " + why);

    TBoardSession board(address, AHooks.WatchdogInterval, AHooks.Progress ? &AErr : nullptr);
    TSweepReport report;
    const TScanArray data = board.SweepAveraged(plan, average, &report);
    board.Disconnect();
    ReportSweep(report, AErr);

    // As the calibration dialog does: a new plan starts a new calibration set.
    if (plan != stored) {
        QStringList lost;
        if (!clb.DataO.empty())
            lost << "open";
        if (!clb.DataS.empty())
            lost << "short";
        if (!clb.DataL.empty())
            lost << "load";
        if (!lost.isEmpty()) {
            AErr << QString("note: the sweep plan differs from the one in %1; its %2 %3 discarded\n")
                        .arg(calFile, lost.join(", "), lost.size() == 1 ? "standard is" : "standards are");
        }
        clb.SetParams(plan.FreqB, plan.FreqE, plan.Points, plan.Atten);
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
    else
        clb.DataL = data;
    clb.Changed = true;
    clb.SaveToFile(LocalName(calFile));

    QStringList held, missing;
    for (const auto& [name, set] :
         {std::pair<QString, const TScanArray*>{"open", &clb.DataO}, {"short", &clb.DataS}, {"load", &clb.DataL}})
        (clb.MatchesPlan(*set) ? held : missing) << name;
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

// With order 0 the fitter chooses the order first; the results then fit at that order.
void ChooseFitOrder(TVnaResults& ARes, int AOrder, QTextStream& AOut)
{
    if (AOrder > 0) {
        ARes.Rlc->Complexity = AOrder;
        return;
    }
    const int chosen = ARes.Rlc->FitBestOrder(ARes.CorrectedData);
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
    const int average = ParseInteger(AArgs, "average", MinAverageCount, MinAverageCount, MaxAverageCount);
    const QString suffix = QFileInfo(out).suffix().toLower();
    if ((reflection && suffix == "s2p") || (!reflection && suffix == "s1p")) {
        throw EUsageError(
            QString("a %1 measurement is saved as a %2 file, not '%3'").arg(mode, reflection ? ".s1p" : ".s2p", out));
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
        Failure(QString("please perform calibration first: %1 has no reference (short) sweep").arg(calFile));
    const TSweepPlan plan{clb.FreqB, clb.FreqE, clb.PointCnt, clb.Atten};
    if (const QString why = CheckPlan(plan); !why.isEmpty())
        Failure(QString("impossible sweep plan in %1: %2").arg(calFile, why));
    CheckOutputTarget(out);

    TBoardSession board(address, AHooks.WatchdogInterval, AHooks.Progress ? &AErr : nullptr);
    TSweepReport report;
    const TScanArray raw = board.SweepAveraged(plan, average, &report);
    board.Disconnect();
    ReportSweep(report, AErr);

    TVnaResults res;
    res.Clear();
    res.RawData = raw;
    res.ComputeRawParams();
    res.Rlc->Complexity = order > 0 ? order : DefaultFitOrder;
    QString chosenText;
    QTextStream chosen(&chosenText);
    if (reflection) {
        res.CorrectedData = clb.CorrectReflectionData(raw);
        if (failedPoints > 0) {
            AErr << QString("warning: %1 of %2 points could not be corrected and read 0 Ω\n")
                        .arg(failedPoints)
                        .arg(raw.size());
        }
        ChooseFitOrder(res, order, chosen);
        res.ComputeReflectionParams();
        WriteTouchstoneFile(LocalName(out), res.GetS11(), {});
    } else {
        if (clb.DataS.size() < raw.size()) {
            Failure(QString("the reference sweep in %1 has %2 points, the measurement %3")
                        .arg(calFile)
                        .arg(clb.DataS.size())
                        .arg(raw.size()));
        }
        try {
            res.CorrectedData = clb.CorrectTransmissionData(raw);
        } catch (const EMathError&) {
            Failure(QString("the reference sweep in %1 holds a zero reading; measure it again").arg(calFile));
        }
        res.ComputeTransmissionParams();
        WriteTouchstoneFile(LocalName(out), {}, res.GetS21());
    }
    AOut << QString("Saved %1 points to %2 (%3, calibration %4)\n").arg(raw.size()).arg(out, mode, calFile);
    if (reflection)
        AOut << chosenText << CircuitText(res);
    if (AArgs.Has("analyze"))
        AOut << AnalysisText(Analyse(res), out);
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
    TScanArray reflection, transmission;
    ReadTouchstone(file, reflection, transmission);
    if (reflection.empty())
        Failure(QString("'%1' is a two-port file; the RLC fit needs a one-port (.s1p) file").arg(file));

    TVnaResults res;
    res.CorrectedData = std::move(reflection);
    QString chosenText;
    QTextStream chosen(&chosenText);
    ChooseFitOrder(res, order, chosen);
    // The circuit and its error need the fit alone, not the curves.
    res.Rlc->Fit(res.CorrectedData);
    const bool fitted = !res.Rlc->FittedZ.empty() && !res.Rlc->Tanks.empty();
    if (fitted && !png.isEmpty())
        WriteOutput(png, CircuitPng(res.Rlc->Tanks));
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
                    .arg(file, png.isEmpty() ? QString() : QString("; %1 was not written").arg(png));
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
          "--cal FILE.ini --standard open|short|load [--board ...] [--start HZ] [--stop HZ] [--points N] "
          "[--atten|--no-atten] [--average N]",
          "Measures one calibration standard into a calibration file, creating the file or adding to it\n"
          "(an existing file only when it is a calibration file; an empty one becomes one).\n"
          "The plan defaults to the file's; a different plan starts a new calibration set, as the\n"
          "calibration dialog does. For transmission, the sweep stored as \"short\" is the reference.",
          {BoardOption,
           {"cal", "FILE.ini", "the calibration file"},
           {"standard", "open|short|load", "the standard connected to the board"},
           StartOption,
           StopOption,
           PointsOption,
           {"atten", "", "switch the board's 20 dB attenuator on"},
           {"no-atten", "", "switch the attenuator off (default: as in the file, else off)"},
           AverageOption},
          0,
          0,
          "orvalis-cli calibrate --board 192.168.1.20 --cal antenna.ini --standard open --start 1M --stop 30M --points "
          "201"},
         RunCalibrate},
        {{"measure",
          "a corrected measurement saved as Touchstone, with the fitted circuit",
          "--cal FILE.ini --mode reflection|transmission --out FILE.s1p|FILE.s2p [--board ...] [--fit-order N|auto] "
          "[--analyze] [--average N]",
          "A measurement with the calibration's sweep plan, corrected with it and saved as a Touchstone\n"
          "file: a one-port file for reflection, with the fitted RLC circuit printed; a two-port file for\n"
          "transmission.",
          {BoardOption,
           {"cal", "FILE.ini", "the calibration file"},
           {"mode", "reflection|transmission", "what is measured"},
           {"out", "FILE", "the Touchstone file to write"},
           {"fit-order", "N|auto", FitOrderOption.Help},
           {"analyze", "", "also print the figures of the measurement, as orvalis-cli analyze does"},
           AverageOption},
          0,
          0,
          "orvalis-cli measure --board 192.168.1.20 --cal antenna.ini --mode reflection --out antenna.s1p"},
         RunMeasure},
        {{"fit",
          "the RLC circuit of a one-port Touchstone file",
          "FILE.s1p [--order N|auto] [--json] [--png FILE]",
          "The equivalent RLC circuit of a saved one-port file: the tanks in series with their element\n"
          "values and the fit's RMS error. Exits with 1 when no circuit can be fitted.",
          {FitOrderOption,
           {"json", "", "print JSON instead of text"},
           {"png", "FILE", "also save the circuit drawing as a PNG picture"}},
          1,
          1,
          "orvalis-cli fit antenna.s1p --order 4 --png antenna.png"},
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
