/*
 * Implements the bench options shared by several commands: reading a fixture or network for
 * --deembed/--embed, moving measured data through it, and reading limit lines and giving their
 * JSON verdict. The options are read from TParsedArgs before any sweep. CheckCovers and
 * CheckLimitCurves let a command fail early, while Apply and LimitsJson run once data exists. An
 * unusable file ends in Failure; a wrong command line ends in EUsageError.
 */
#include "cli/CliBench.h"

#include <QJsonArray>
#include <stdexcept>

#include "analysis/CurveCsv.h"
#include "cli/CliCommon.h"
#include "cli/CliFiles.h"
#include "core/Arith.h"
#include "core/PathGuard.h"

namespace orvalis::cli {

void TNetworkOption::CheckCovers(double AStart, double AStop) const
{
    // With no network nothing limits the sweep; otherwise both ends of the sweep must lie inside
    // the file's range.
    if (!Network || (AStart >= Network->Start() && AStop <= Network->Stop()))
        return;
    // Frequencies are cut to whole hertz in the message.
    Failure(QString("'%1' covers %2 Hz to %3 Hz; it cannot %4 a sweep from %5 Hz to %6 Hz")
                .arg(File)
                .arg(qint64(Network->Start()))
                .arg(qint64(Network->Stop()))
                .arg(Deembed ? "de-embed" : "embed")
                .arg(qint64(AStart))
                .arg(qint64(AStop)));
}

TScanArray TNetworkOption::Apply(const TScanArray& AData, bool AImpedance) const
{
    // Without a network the data is returned unchanged, as a copy.
    if (!Network)
        return AData;
    try {
        // AImpedance picks the impedance form of the transform; Deembed picks its direction.
        if (AImpedance)
            return Deembed ? DeembedImpedance(AData, *Network) : EmbedImpedance(AData, *Network);
        return Deembed ? DeembedReflection(AData, *Network) : EmbedReflection(AData, *Network);
    } catch (const EMathError& e) {
        Failure(QString("cannot %1 through '%2': %3").arg(Deembed ? "de-embed" : "embed", File, FromStd(e.what())));
    }
}

TNetworkOption NetworkFromArgs(const TParsedArgs& AArgs)
{
    TNetworkOption result;
    if (AArgs.Has("deembed") && AArgs.Has("embed"))
        throw EUsageError("give --deembed or --embed, not both");
    // Neither option given: Network stays empty, so Given() is false and the default of Deembed
    // has no effect.
    if (!AArgs.Has("deembed") && !AArgs.Has("embed"))
        return result;
    result.Deembed = AArgs.Has("deembed");
    const QString option = result.Deembed ? "deembed" : "embed";
    result.File = AArgs.Value(option);
    // Catches "--deembed=" with nothing after the sign.
    if (result.File.isEmpty())
        throw EUsageError(QString("--%1 needs a two-port file").arg(option));
    const TTouchstoneData data = ReadTouchstoneInput(result.File);
    // A one-port file leaves TwoPort empty; a fixture needs all four S-parameters.
    if (data.TwoPort.Empty())
        Failure(QString("--%1: '%2' is a one-port file; a fixture is a two-port file with all four parameters")
                    .arg(option, result.File));
    result.Network.emplace(data.TwoPort, result.File.toStdString());
    return result;
}

std::optional<TLimits> LimitsFromArgs(const TParsedArgs& AArgs)
{
    if (!AArgs.Has("limits"))
        return std::nullopt;
    const QString file = AArgs.Value("limits");
    if (file.isEmpty())
        throw EUsageError("--limits needs a file name");
    CheckInputFile(file, "the limits file");
    // A read error becomes Failure (exit 1) instead of escaping as a plain runtime_error.
    const std::string text = [&] {
        try {
            return ReadInputFile(LocalFileName(file), MaxSettingsFileBytes);
        } catch (const std::runtime_error& e) {
            Failure(FromStd(e.what()));
        }
    }();
    try {
        return ParseLimitsText(text, file.toStdString());
    } catch (const ELimitsError& e) {
        Failure(FromStd(e.what()));
    }
}

void CheckLimitCurves(const TLimits& ALimits, bool AReflection, bool ARaw, const QString& AFile)
{
    TVnaParams have = GroupParams[AReflection ? vpgReflectionParams : vpgTransmissionParams];
    // Without raw data the raw curves are taken out of what the measurement will have, so a
    // segment on a raw curve fails before sweeping.
    if (!ARaw)
        have -= GroupParams[vpgRawParams];
    for (const TLimitSegment& s : ALimits.Segments) {
        if (!have.Contains(s.Param))
            Failure(QString("%1 [%2]: a %3 measurement has no %4 curve")
                        .arg(AFile, FromStd(s.Name.c_str()), AReflection ? "reflection" : "transmission",
                             FromStd(ParamShortName(s.Param).c_str())));
    }
}

QJsonObject LimitsJson(const TLimitChecker& AChecker)
{
    const TLimitResult& r = AChecker.Result();
    QJsonObject json;
    json["pass"] = r.Pass();
    json["checked"] = qint64(r.Checked);
    json["failing"] = qint64(r.FailCount);
    // first_fail_hz is written only for a failing result.
    if (!r.Pass())
        json["first_fail_hz"] = qint64(r.FirstFailFreq);
    QJsonArray failures;
    for (const TLimitFailure& f : r.Failures) {
        QJsonObject o;
        o["freq_hz"] = qint64(f.Freq);
        o["curve"] = FromStd(ParamShortName(f.Param).c_str());
        o["value"] = f.Value;
        o["limit"] = f.Kind == TLimitKind::lkUpper ? "upper" : "lower";
        o["level"] = f.Level;
        // The failure's segment index is looked up with at(), so an index outside the segments
        // throws instead of reading past the end.
        o["segment"] = FromStd(AChecker.Limits().Segments.at(f.Segment).Name.c_str());
        failures.append(o);
    }
    json["failures"] = failures;
    return json;
}

}  // namespace orvalis::cli
