/*
 * Runs the fit subcommand: every option and output target is checked first, then a one-port
 * Touchstone file is read and an RLC circuit fitted over the optional band. The chosen outputs
 * (PNG drawing, SPICE netlist, model Touchstone file) are written before the text or JSON report
 * is printed. All checks come before the file is read and fitted, so a bad option or target fails
 * without work. Outputs are written only when the fit produced a circuit; otherwise the command
 * says so on the error stream and exits with failure.
 */
#include "cli/CliFit.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <utility>

#include "cli/CliCommon.h"
#include "cli/CliFiles.h"
#include "cli/CliReport.h"
#include "fitting/FitBand.h"
#include "fitting/RlcFit.h"
#include "fitting/SpiceNetlist.h"
#include "results/VnaResults.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {

namespace {

// A band that holds too few points for the order is refused with a reason, not fitted into
// "no circuit".
void CheckFitBand(const TVnaResults& ARes, int AOrder, const QString& ASource)
{
    if (!ARes.FitBand.IsSet())
        return;
    // A fit of order N needs N + 1 points in the band, with order 0 (auto) counted as 1. Example:
    // order 4 with 3 points in the band fails with 'holds 3 points of FILE; order 4 needs at least
    // 5'.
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

void PrintJson(QTextStream& AOut, const QJsonObject& AObject)
{
    AOut << QString::fromUtf8(QJsonDocument(AObject).toJson(QJsonDocument::Indented));
}

}  // namespace

TCommandSpec FitCommandSpec()
{
    return {"fit",
            "the RLC circuit of a one-port Touchstone file",
            "FILE.s1p [--order N|auto] [--weight frequency|noise] [--from HZ --to HZ] [--json] [--png FILE] "
            "[--spice FILE.cir] [--model FILE.s1p [--points N] [--touchstone 1|2]]",
            "The equivalent RLC circuit of a saved one-port file: the tanks in series with their element\n"
            "values, each with its standard uncertainty (\"not determined by the data\" where it exceeds the\n"
            "value), and the fit's RMS error. Exits with 1 when no circuit can be fitted.",
            {FitOrderOption,
             FitWeightOption,
             {"from", "HZ", "fit only the points from this frequency on (with --to)"},
             {"to", "HZ", "... up to this frequency (with --from)"},
             {"json", "", "print JSON instead of text"},
             {"png", "FILE", "also save the circuit drawing as a PNG picture"},
             {"spice", "FILE", "also save the circuit as a SPICE subcircuit (netlist)"},
             {"model", "FILE", "also save the circuit's reflection as a one-port Touchstone file"},
             {"points", "N", "the model's points, 2 to 100000, evenly over the band (default: the file's)"},
             TouchstoneVersionOption},
            1,
            1,
            "orvalis-cli fit antenna.s1p --order 4 --from 6M --to 8M --spice antenna.cir"};
}

int RunFit(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks&)
{
    const QString file = AArgs.Positional.front();
    const int order = ParseFitOrder(AArgs, "order");
    const TFitWeighting weighting = ParseFitWeighting(AArgs, "weight");
    const QString png = AArgs.Value("png");
    if (AArgs.Has("png")) {
        RequireFileName("png", png);
        CheckNotAnInput("png", png, file);
        // qobject_cast gives null when the running application is only a QCoreApplication, and the
        // drawing step needs the GUI one.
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
    if (AArgs.Has("model")) {
        // The reader takes a file by its name's port count: a one-port model named .s2p could
        // not be read back.
        const QString model = AArgs.Value("model");
        const QString suffix = QFileInfo(model).suffix().toLower();
        // Only a suffix of the form s<digits>p other than s1p is refused, after lowering its case:
        // 'm.S2P' fails, while 'm.txt' or a name without a suffix is accepted.
        if (suffix != "s1p" && QRegularExpression("^s\\d+p$").match(suffix).hasMatch())
            throw EUsageError(QString("--model: the model is a one-port file; name it .s1p, not '%1'").arg(model));
    }
    // Two outputs under one name: one of them would be lost.
    {
        QStringList options;
        for (const char* option : {"png", "spice", "model"})
            if (AArgs.Has(option))
                options << option;
        // Each pair of given outputs is compared once (three comparisons with all three outputs),
        // and names that lead to one file count as the same per SameFileName.
        for (qsizetype i = 0; i < options.size(); ++i)
            for (qsizetype j = i + 1; j < options.size(); ++j)
                if (SameFileName(AArgs.Value(options[i]), AArgs.Value(options[j])))
                    throw EUsageError(QString("--%1 '%2' and --%3 '%4' name the same file; one would be lost")
                                          .arg(options[i], AArgs.Value(options[i]), options[j],
                                               AArgs.Value(options[j])));
    }
    if (AArgs.Has("points") && !AArgs.Has("model"))
        throw EUsageError("--points sets the points of --model; name the model file");
    // 0 when --points is absent, otherwise a count from 2 to 100000; the value goes to
    // ModelFrequencies together with the band.
    const int modelPoints = ParseInteger(AArgs, "points", 0, 2, 100000);
    if (AArgs.Has("touchstone") && !AArgs.Has("model"))
        throw EUsageError("--touchstone sets the version of --model; name the model file");
    const TTouchstoneVersion modelVersion = VersionFromArgs(AArgs);
    TScanArray reflection, transmission;
    // Notes the reader left out go to the error stream.
    ReadTouchstone(file, reflection, transmission, &AErr);
    if (reflection.empty())
        Failure(QString("'%1' is a two-port file; the RLC fit needs a one-port (.s1p) file").arg(file));

    TVnaResults res;
    res.CorrectedData = std::move(reflection);
    res.FitBand = band;
    res.Rlc->Weighting = weighting;
    CheckFitBand(res, order, file);
    // The order report is kept in a buffer and printed only with the text output, so JSON on the
    // standard output stays one document.
    QString chosenText;
    QTextStream chosen(&chosenText);
    ChooseFitOrder(res, order, chosen);
    // The circuit, its uncertainties and its error need the fit alone, not the curves.
    res.ComputeFit();
    // Both the fitted curve and the tanks must be present; otherwise no output file is written.
    const bool fitted = !res.Rlc->FittedZ.empty() && !res.Rlc->Tanks.empty();
    if (fitted && !png.isEmpty())
        WriteOutput(png, CircuitPng(res.Rlc->Tanks, &res.Uncertainty.Tanks));
    if (fitted && AArgs.Has("spice")) {
        // The weighted RMS error in ohms goes into the netlist's header together with the file
        // name, band and complexity.
        const TFitError error = FitError(res.CorrectedData, res.Rlc->FittedZ, res.Rlc->Ft.Weights);
        const TSpiceHeader header{QFileInfo(file).fileName().toStdString(), res.FitBand, res.Rlc->Complexity,
                                  error.RmsOhm};
        WriteOutput(AArgs.Value("spice"), QByteArray::fromStdString(SpiceNetlist(res.Rlc->Tanks, header)));
    }
    if (fitted && AArgs.Has("model")) {
        WriteTouchstoneFile(LocalName(AArgs.Value("model")),
                            CircuitReflection(res.Rlc->Tanks, ModelFrequencies(res.CorrectedData, band, modelPoints)),
                            {}, TTouchstoneFormat::tfMA, modelVersion);
    }
    if (AArgs.Has("json")) {
        QJsonObject json = CircuitJson(res);
        json["file"] = file;
        // The JSON marks that the order was left to the fitter (order 0).
        if (order == 0)
            json["order_auto"] = true;
        PrintJson(AOut, json);
    } else {
        AOut << chosenText << CircuitText(res);
    }
    if (!fitted) {
        // Far above the board's band the fit in Single often finds nothing: say why it may be.
        const std::int64_t top = res.CorrectedData.empty() ? 0 : res.CorrectedData.back().Freq;
        // 2147483647 is the largest 32-bit signed value, the top of the board's frequency range; a
        // file ending at 3000000000 Hz adds 'this file reaches 3.000 GHz'.
        const QString why = top > 2147483647 ? QString(" (the fit works in single precision for the board's band; "
                                                       "this file reaches %1 GHz)")
                                                   .arg(double(top) * 1e-9, 0, 'f', 3)
                                             : QString();
        // 'no file was written' is added only when at least one output was asked for.
        AErr << QString("orvalis-cli: the fit of '%1' found no circuit%2%3\n")
                    .arg(file, why,
                         png.isEmpty() && !AArgs.Has("spice") && !AArgs.Has("model") ? QString()
                                                                                      : QString("; no file was written"));
        return ExitFailure;
    }
    return ExitOk;
}

}  // namespace orvalis::cli
