/*
 * Runs the measure command: it checks every option, loads the calibration, settles the sweep plan,
 * and only then opens a board session. A local lambda does one sweep: it corrects it with the
 * calibration, then for reflection de-embeds it, applies the port extension and fits a circuit,
 * saves it as Touchstone, checks it against any limits and prints it as text or as a JSON line.
 * Without --repeat the lambda runs once; with it, RunRepeated calls it per sweep with a file name.
 * Two variables are shared across sweeps: failedPoints, which the calibration's callback bumps,
 * and limitsFailed, which stays set once any sweep breaks a limit and picks the exit code.
 */
#include "cli/CliMeasure.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>
#include <optional>

#include "calibration/Calibr.h"
#include "calibration/PortExtension.h"
#include "cli/CliAnalyze.h"
#include "cli/CliBench.h"
#include "cli/CliBoard.h"
#include "cli/CliCommon.h"
#include "cli/CliFiles.h"
#include "cli/CliRepeat.h"
#include "cli/CliReport.h"
#include "core/Arith.h"
#include "core/NumText.h"
#include "core/TextFile.h"
#include "results/VnaResults.h"
#include "touchstone/TouchStone.h"
#include "vna/SweepAverage.h"

namespace orvalis::cli {

namespace {

// Reads an existing calibration file. Unlike the GUI's start-up, a missing or unreadable file
// is an error here: a calibration written over an unreadable one would lose its standards.
void LoadCalibration(TCalibrationData& AClb, const QString& AFileName)
{
    // The file is checked before ReadWholeFile, so reading is only reached for a file that passed
    // that check.
    CheckInputFile(AFileName, "the calibration file");
    LoadCalibrationText(AClb, AFileName, ReadWholeFile(LocalName(AFileName)));
}

// Upper bound for --repeat; 0 is accepted and means until interrupted.
constexpr int MaxRepeatCount = 1000000;

// One line of measure --json: when, what and where, the fitted circuit of a reflection and,
// with --analyze, the figures.
QJsonObject MeasureJson(const TVnaResults& ARes, const QString& AFile, const QString& AMode, int AIndex,
                        const TSweepReport& AReport, bool AAnalyze)
{
    QJsonObject json;
    // AIndex is 0 for a single run, so "sweep" appears only in lines of a --repeat run.
    if (AIndex > 0)
        json["sweep"] = AIndex;
    // Stamped when the line is built, after the sweep and its correction, in UTC with
    // milliseconds.
    json["time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    json["file"] = AFile;
    json["mode"] = AMode;
    json["points"] = int(ARes.CorrectedData.size());
    json["clipping"] = AReport.Clipping;
    json["missed_packets"] = AReport.MissedPackets;
    // Only the reflection path fits an RLC circuit, so only it gets "circuit".
    if (AMode == "reflection")
        json["circuit"] = CircuitJson(ARes);
    if (AAnalyze)
        json["analysis"] = AnalysisJson(Analyse(ARes));
    return json;
}

}  // namespace

TCommandSpec MeasureCommandSpec()
{
    return {
        "measure",
        "a corrected measurement saved as Touchstone, with the fitted circuit",
        "--cal FILE.ini --mode reflection|transmission --out FILE.s1p|FILE.s2p [--board ...] [--fit-order N|auto] [--fit-weight frequency|noise] "
        "[--fit-from HZ --fit-to HZ] [--analyze] [--average N] [--format ma|db|ri] [--repeat N [--latest]] [--json] "
        "[--start HZ] [--stop HZ] [--points N] [--log] [--delay PS] [--deembed FIXTURE.s2p] [--limits LIMITS.ini]",
        "A measurement with the calibration's sweep plan, corrected with it and saved as a Touchstone\n"
        "file: a one-port file for reflection, with the fitted RLC circuit printed; a two-port file for\n"
        "transmission. With --start, --stop, --points or --log another plan inside the calibrated range\n"
        "is measured (linear unless --log; what is not given is the calibration's) and corrected with\n"
        "error terms interpolated between the calibrated points. --deembed refers a reflection to the\n"
        "far side of a fixture (before --delay); --limits checks the curves against limit lines and\n"
        "exits with 4 when a point lies outside them (the file is saved all the same).",
        {BoardOption,
         {"cal", "FILE.ini", "the calibration file"},
         {"mode", "reflection|transmission", "what is measured"},
         {"out", "FILE", "the Touchstone file to write"},
         {"fit-order", "N|auto", FitOrderOption.Help},
         {"fit-weight", "frequency|noise", FitWeightOption.Help},
         {"fit-from", "HZ", "fit the circuit only to the points from this frequency (with --fit-to)"},
         {"fit-to", "HZ", "... up to this frequency (with --fit-from)"},
         {"analyze", "", "also print the figures of the measurement, as orvalis-cli analyze does"},
         AverageOption,
         FormatOption,
         TouchstoneVersionOption,
         {"repeat", "N",
          "measure N times with the one calibration, 0 until interrupted; each sweep goes to its own "
          "numbered file (FILE-0001.s1p, FILE-0002.s1p, ...)"},
         {"latest", "", "with --repeat: rewrite the --out file with every sweep instead of numbered files"},
         {"json", "", "print one JSON object per line for each sweep instead of text"},
         {"start", "HZ", "start of another plan inside the calibrated range (default: the calibration's)"},
         {"stop", "HZ", "stop of another plan inside the calibrated range (default: the calibration's)"},
         {"points", "N", "points of another plan (default: the calibration's)"},
         {"log", "", "space that plan's points logarithmically"},
         {"delay", "PS", "port extension: remove a one-way delay of PS picoseconds from the reflection"},
         DeembedOption,
         LimitsOption},
        0,
        0,
        "orvalis-cli measure --board 192.168.1.20 --cal antenna.ini --mode reflection --out antenna.s1p"};
}

// Returns ExitOk or ExitLimitsFail. Bad options throw EUsageError and runtime problems go through
// Failure. Every check that needs no board runs before TBoardSession is built.
int RunMeasure(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks)
{
    const TBoardAddress address = BoardFromArgs(AArgs);
    const QString calFile = Required(AArgs, "cal");
    const QString mode = Required(AArgs, "mode").toLower();
    const QString out = Required(AArgs, "out");
    RequireFileName("out", out);
    // Keeps --out from naming the calibration file, which the save would otherwise overwrite.
    CheckNotAnInput("out", out, calFile);
    // mode was lowercased, so "Reflection" passes; the message quotes the text as typed.
    if (mode != "reflection" && mode != "transmission")
        throw EUsageError(QString("--mode: '%1' is not reflection or transmission").arg(AArgs.Value("mode")));
    const bool reflection = mode == "reflection";
    const int order = ParseFitOrder(AArgs, "fit-order");
    const TFitWeighting weighting = ParseFitWeighting(AArgs, "fit-weight");
    const TFitBand fitBand = ParseFitBand(AArgs, "fit-from", "fit-to");
    const int average = ParseInteger(AArgs, "average", MinAverageCount, MinAverageCount, MaxAverageCount);
    const TTouchstoneFormat format = FormatFromArgs(AArgs);
    const TTouchstoneVersion version = VersionFromArgs(AArgs);
    const bool repeated = AArgs.Has("repeat");
    // Defaults to 1 when absent; `repeated` comes from Has, so an explicit --repeat 1 still takes
    // the repeat path.
    const int repeat = ParseInteger(AArgs, "repeat", 1, 0, MaxRepeatCount);
    const bool latest = AArgs.Has("latest");
    const bool json = AArgs.Has("json");
    if (latest && !repeated)
        throw EUsageError("--latest needs --repeat");
    const QString suffix = QFileInfo(out).suffix().toLower();
    // Only the wrong Touchstone suffix is refused: reflection to a.s2p throws, but reflection to
    // a.dat passes.
    if ((reflection && suffix == "s2p") || (!reflection && suffix == "s1p")) {
        throw EUsageError(
            QString("a %1 measurement is saved as a %2 file, not '%3'").arg(mode, reflection ? ".s1p" : ".s2p", out));
    }

    double delayPs = 0.0;
    if (AArgs.Has("delay")) {
        const QString text = AArgs.Value("delay");
        if (!reflection)
            throw EUsageError("--delay (port extension) applies to reflection measurements");
        // Rejects unparsable, infinite or NaN text and magnitudes beyond 1e6 ps; "-250" gives
        // delayPs = -250.
        if (!TryStrToFloat(text.toStdString(), delayPs) || !std::isfinite(delayPs) || std::fabs(delayPs) > 1e6)
            throw EUsageError(QString("--delay: '%1' is not a delay in ps (-1000000 to 1000000)").arg(text));
    }

    // Checked here, so a fixture is only ever applied on the reflection path.
    if (AArgs.Has("deembed") && !reflection)
        throw EUsageError("--deembed applies to reflection measurements");
    const TNetworkOption fixture = NetworkFromArgs(AArgs);
    const std::optional<TLimits> limits = LimitsFromArgs(AArgs);
    // Limit curves are matched to the mode before any sweep, not after a file is saved.
    if (limits)
        CheckLimitCurves(*limits, reflection, true, AArgs.Value("limits"));
    bool limitsFailed = false;

    int failedPoints = 0;
    // The callback counts each point the correction cannot solve; measureOne resets the count
    // before and after using it.
    TCalibrationData clb([&failedPoints] { ++failedPoints; });
    LoadCalibration(clb, calFile);
    if (reflection && !clb.HasReflectionData()) {
        // Names each absent standard: no open and no load gives "open, load".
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
    // Validates the calibration file's own plan before any override is applied to it.
    if (const QString why = CheckPlan(plan); !why.isEmpty())
        Failure(QString("impossible sweep plan in %1: %2").arg(calFile, why));
    // Another plan inside the calibrated range: linear unless --log; what is not given is the
    // calibration's. The attenuator is always the calibration's.
    if (AArgs.Has("start") || AArgs.Has("stop") || AArgs.Has("points") || AArgs.Has("log")) {
        plan.FreqB = ParseFrequency(AArgs, "start", plan.FreqB);
        plan.FreqE = ParseFrequency(AArgs, "stop", plan.FreqE);
        // Any int32 is taken here; MeasurementPlanError below decides what is measurable.
        plan.Points = ParseInteger(AArgs, "points", plan.Points, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max());
        // Log comes only from the flag: if the calibration was logarithmic, giving just --stop
        // makes the new plan linear.
        plan.Log = AArgs.Has("log");
    }
    // This plan type takes Log before Atten, unlike the local TSweepPlan above.
    const orvalis::TSweepPlan measurePlan{plan.FreqB, plan.FreqE, plan.Points, plan.Log, plan.Atten};
    if (const std::string why = clb.MeasurementPlanError(measurePlan); !why.empty())
        Failure(QString("this plan cannot be measured with %1: %2").arg(calFile, FromStd(why.c_str())));
    // Any plan other than the calibrated one selects the interpolated corrections below.
    const bool interpolated = !clb.IsCalibrationPlan(measurePlan);
    // Coarse interpolation only warns; the run goes on.
    if (const std::string coarse = clb.InterpolationWarning(measurePlan, reflection); !coarse.empty())
        AErr << "warning: " << FromStd(coarse.c_str()) << '\n';
    // The fixture's data must span the whole measured band.
    fixture.CheckCovers(plan.FreqB, plan.FreqE);
    CheckOutputTarget(out);
    // Every numbered name is checked against the calibration file before the first sweep, so a
    // clash stops the run before any file is written.
    if (repeated && !latest) {
        // Every numbered file of the run, before the first sweep: not after some are saved.
        if (const QString numbered = NumberedNameOf(out, repeat, calFile); !numbered.isEmpty())
            CheckNotAnInput("out", numbered, calFile);
    }

    // Progress goes to AErr only when the hooks ask for it.
    TBoardSession board(address, AHooks.WatchdogInterval, AHooks.Progress ? &AErr : nullptr);
    // One sweep, corrected, fitted and saved to AFile; AIndex counts the sweeps of --repeat.
    const auto measureOne = [&](const QString& AFile, int AIndex) {
        TSweepReport report;
        const TScanArray raw = board.SweepAveraged(plan, average, &report);
        // A single run frees the board right after the sweep; a repeated run keeps it until after
        // RunRepeated.
        if (!repeated)
            board.Disconnect();
        ReportSweep(report, AErr);
        // Clears counts from a previous sweep, so only failures in this sweep's correction are
        // reported.
        failedPoints = 0;

        TVnaResults res;
        res.Clear();
        res.RawData = raw;
        res.ComputeRawParams();
        res.Rlc->Complexity = order > 0 ? order : DefaultFitOrder;
        res.Rlc->Weighting = weighting;
        QString chosenText;
        QTextStream chosen(&chosenText);
        if (reflection) {
            // The calibration's callback increments failedPoints during this call.
            res.CorrectedData = interpolated ? clb.CorrectReflectionInterpolated(raw) : clb.CorrectReflectionData(raw);
            // A point that cannot be corrected would be saved as a made-up 0 Ω.
            if (failedPoints > 0) {
                Failure(QString("%1 of %2 points could not be corrected with %3 (its standards or kit leave "
                                "no solution there); %4 was not written")
                            .arg(failedPoints)
                            .arg(raw.size())
                            .arg(calFile, AFile));
            }
            // De-embedding comes before the port extension, the order the help promises.
            res.CorrectedData = fixture.Apply(res.CorrectedData, true);
            // Port extension: the device at the end of a fixture or short cable, referred to its terminals.
            res.CorrectedData = ApplyPortExtension(res.CorrectedData, TPortExtension{delayPs, 0.0});
            // The readings' variances carried into Γ through every step the values took (a
            // fixture raises the noise as it raises Γ): the noise of the circuit's uncertainties.
            res.GammaVariances = CorrectedGammaVariances(raw, [&](const TScanArray& AData) {
                return ApplyPortExtension(
                    fixture.Apply(interpolated ? clb.CorrectReflectionInterpolated(AData)
                                               : clb.CorrectReflectionData(AData),
                                  true),
                    TPortExtension{delayPs, 0.0});
            });
            // The variance pass corrects data again and can bump the counter, so it is cleared
            // before the next use.
            failedPoints = 0;
            res.FitBand = fitBand;
            // The chosen order's message goes to chosenText, which is printed only in text mode.
            ChooseFitOrder(res, order, chosen);
            res.ComputeReflectionParams();
            // Reflection writes S11 alone; the S21 argument is left empty.
            WriteTouchstoneFile(LocalName(AFile), res.GetS11(), {}, format, version);
        } else {
            // Only direct correction pairs reference and measurement point by point, so only it
            // needs the reference to be at least as long.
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
            WriteTouchstoneFile(LocalName(AFile), {}, res.GetS21(), format, version);
            // Printed for a single run (index 0) or the first sweep of a repeat, not for every
            // sweep.
            if (clb.ShortIsTransmissionReference() && AIndex <= 1)
                AErr << QString("note: %1 has no thru; its short is the transmission reference\n").arg(calFile);
        }
        std::optional<TLimitChecker> check;
        if (limits) {
            check.emplace(*limits);
            check->AddResults(res);
            // Sticky: one failing sweep in a repeat makes the whole run exit with ExitLimitsFail.
            limitsFailed = limitsFailed || !check->Result().Pass();
        }
        if (json) {
            QJsonObject line = MeasureJson(res, AFile, mode, AIndex, report, AArgs.Has("analyze"));
            if (check)
                line["limits"] = LimitsJson(*check);
            AOut << QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact))
                 << '\n';
            AOut.flush();
            // JSON mode ends this sweep here, so none of the text below is printed.
            return;
        }
        AOut << QString("Saved %1 points to %2 (%3, calibration %4%5)\n")
                    .arg(raw.size())
                    .arg(AFile, mode, calFile, interpolated ? ", interpolated calibration" : "");
        if (reflection)
            AOut << chosenText << CircuitText(res);
        if (AArgs.Has("analyze"))
            AOut << AnalysisText(Analyse(res), AFile);
        if (check)
            AOut << FromStd(LimitsReportText(*check, AArgs.Value("limits").toStdString()).c_str());
        AOut.flush();
    };
    if (!repeated) {
        // Index 0 keeps "sweep" out of the JSON line.
        measureOne(out, 0);
        return limitsFailed ? ExitLimitsFail : ExitOk;
    }
    RunRepeated(board, repeat, [&](int AIndex) {
        // With --latest every sweep overwrites --out; otherwise each index gets its own numbered
        // file.
        const QString file = latest ? out : NumberedName(out, AIndex);
        if (!latest) {
            // Each numbered name is checked again as it is used, along with its output target.
            CheckNotAnInput("out", file, calFile);
            CheckOutputTarget(file);
        }
        measureOne(file, AIndex);
    });
    // Repeated runs release the board only after the last sweep.
    board.Disconnect();
    return limitsFailed ? ExitLimitsFail : ExitOk;
}

}  // namespace orvalis::cli
