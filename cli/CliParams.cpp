/*
 * Writes the `params` command's curves as CSV or JSON one part of the sweep at a time, so only one
 * part's results are in memory. TParamsParts does the heavy work once (the whole result, or the
 * reflection fit) and then recomputes the curves for each part on request. WriteParamsCsv prints
 * the header with the first part and then each part's rows. WriteParamsJson prints a skeleton
 * document with a marker in place of each long array, and at each marker streams that array part
 * by part through TJsonArrayLines. RunParams reads the Touchstone file and runs an optional limit
 * check as a separate pass before writing the output.
 */
#include "cli/CliParams.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "analysis/CurveCsv.h"
#include "cli/CliBench.h"
#include "cli/CliCommon.h"
#include "cli/CliReport.h"
#include "results/VnaResults.h"

namespace orvalis::cli {

namespace {

const TOptionSpec OrderOption{"order", "N", "number of poles of the RLC fit, 1 to 30 (default 2)"};

// The results of one part of the sweep at a time. A transmission is one part (its delay needs
// the neighbours of every point); a reflection's fit is made on the whole sweep first, and each
// part takes its share of the fitted impedance.
class TParamsParts {
public:
    // A transmission, or a reflection of at most ParamsPartPoints points, is computed whole here
    // and Part returns it unchanged. For example, 4096 reflection points stay whole, while 4097
    // are fitted here and then split into two parts.
    TParamsParts(const TScanArray& AData, bool AReflection, int AOrder) : FData(AData), FReflection(AReflection)
    {
        if (!FReflection || FData.size() <= ParamsPartPoints) {
            FWhole = true;
            FRes.Rlc->Complexity = AOrder;
            FRes.CorrectedData = FData;
            if (FReflection)
                FRes.ComputeReflectionParams();
            else
                FRes.ComputeTransmissionParams();
            return;
        }
        FFit.Rlc->Complexity = AOrder;
        // The fit is made once on the full sweep, so every part shares the same circuit; Part only
        // slices its FittedZ.
        FFit.Rlc->Fit(FData);
    }

    // Ceiling division: 10000 points gives (10000 + 4095) / 4096 = 3 parts, holding 4096, 4096 and
    // 1808 points.
    std::size_t Count() const { return FWhole ? 1 : (FData.size() + ParamsPartPoints - 1) / ParamsPartPoints; }

    // The returned reference is FRes, which the next call overwrites, so use each part before
    // asking for another. In whole mode AIndex is ignored.
    const TVnaResults& Part(std::size_t AIndex)
    {
        if (FWhole)
            return FRes;
        const std::size_t first = AIndex * ParamsPartPoints;
        const std::size_t end = std::min(FData.size(), first + ParamsPartPoints);
        FRes.CorrectedData.assign(FData.begin() + std::ptrdiff_t(first), FData.begin() + std::ptrdiff_t(end));
        FRes.ComputeReflectionCurves();
        const TScanArray& fitted = FFit.Rlc->FittedZ;
        // The slice is taken only when the fit has one value per sweep point, so that index first
        // of FittedZ matches index first of FData.
        if (fitted.size() == FData.size())
            FRes.Rlc->FittedZ.assign(fitted.begin() + std::ptrdiff_t(first), fitted.begin() + std::ptrdiff_t(end));
        FRes.ComputeCurvesOfFit();
        return FRes;
    }

private:
    // Held by reference: the sweep passed in must outlive this object.
    const TScanArray& FData;
    bool FReflection;
    bool FWhole = false;
    TVnaResults FFit;  // the whole sweep's fit
    TVnaResults FRes;  // the part's results
};

// The lines of a JSON array's elements at the indentation APrefix, as QJsonDocument writes
// them: the numbers are formatted by it (compact form, split at the commas, which no number
// or null contains).
class TJsonArrayLines {
public:
    TJsonArrayLines(QTextStream& AOut, QString APrefix) : FOut(AOut), FPrefix(std::move(APrefix)) {}
    void Write(const QJsonArray& AValues)
    {
        if (AValues.isEmpty())
            return;
        // For example, the compact form "[1,2.5,null]" loses its brackets to give "1,2.5,null",
        // which then splits into one element per line.
        const QByteArray compact = QJsonDocument(AValues).toJson(QJsonDocument::Compact);
        const QByteArray inner = compact.mid(1, compact.size() - 2);
        for (const QByteArray& v : inner.split(',')) {
            // FFirst lasts across Write calls, so the comma between parts is written too; the last
            // element gets no comma because End writes only the line break.
            if (!FFirst)
                FOut << ",\n";
            FFirst = false;
            FOut << FPrefix << QString::fromLatin1(v);
        }
    }
    // The closing bracket is not written here: it comes from the skeleton's next line, which this
    // leaves in place.
    void End() { FOut << '\n'; }

private:
    QTextStream& FOut;
    QString FPrefix;
    bool FFirst = true;
};

// The limits checked a part at a time, as the curves are written.
TLimitChecker CheckParamsLimits(const TScanArray& AData, bool AReflection, int AOrder, const TLimits& ALimits)
{
    // Builds its own parts, so the reflection fit is made again for the output that RunParams
    // writes afterwards.
    TParamsParts parts(AData, AReflection, AOrder);
    TLimitChecker check(ALimits);
    for (std::size_t k = 0; k < parts.Count(); ++k)
        check.AddResults(parts.Part(k));
    return check;
}

}  // namespace

void WriteParamsCsv(const TScanArray& AData, bool AReflection, int AOrder, QTextStream& AOut)
{
    TParamsParts parts(AData, AReflection, AOrder);
    std::string text;
    for (std::size_t k = 0; k < parts.Count(); ++k) {
        const TVnaResults& res = parts.Part(k);
        const TComputedCurves curves = ComputedCurves(res);
        // The header is written once, from the first part's curves; later parts add rows only.
        if (k == 0)
            text = CurvesCsvHeader(curves);
        AppendCurvesCsvRows(res, curves, text);
        // Each part's text is written out and cleared, so the string never holds more than one
        // part.
        AOut << QString::fromStdString(text);
        text.clear();
    }
}

void WriteParamsJson(const TScanArray& AData, bool AReflection, int AOrder, const QString& AFile, QTextStream& AOut)
{
    TParamsParts parts(AData, AReflection, AOrder);
    // The document with each long array replaced by a marker; the arrays are written where
    // the markers stand, a part at a time.
    const TVnaResults& first = parts.Part(0);
    const TComputedCurves firstCurves = ComputedCurves(first);
    // The first part's parameter list names the arrays; writeArray indexes every part's Params
    // with it.
    const std::vector<TVnaParam> params = firstCurves.Params;
    const bool whole = parts.Count() == 1;
    // When the sweep is a single part, or there is no frequency axis, the ordinary document is
    // printed with the file's name and mode, the same output as the non-streamed path.
    if (whole || !firstCurves.Axis) {
        QJsonObject json = ParamsJson(first);
        json["file"] = AFile;
        json["mode"] = AReflection ? "reflection" : "transmission";
        AOut << QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
        return;
    }
    const QString marker = QStringLiteral("\x01orvalis-array-%1\x01");
    // Built from empty results so it has the document's other keys; points, frequency_hz and
    // params are then set for the full sweep.
    QJsonObject skeleton = ParamsJson(TVnaResults());
    skeleton["file"] = AFile;
    skeleton["mode"] = AReflection ? "reflection" : "transmission";
    skeleton["points"] = qint64(AData.size());
    skeleton["frequency_hz"] = QJsonArray{marker.arg(-1)};
    QJsonArray curves;
    for (std::size_t c = 0; c < params.size(); ++c) {
        const TVnaParam p = params[c];
        QJsonObject curve;
        curve["name"] = QString::fromStdString(ParamShortName(p));
        curve["column"] = ParamColumn(p);
        curve["label"] = QString::fromStdString(ParamInfo.at(std::size_t(p)).ParamLabel);
        curve["title"] = QString::fromStdString(ParamInfo.at(std::size_t(p)).ParamName);
        curve["units"] = QString::fromStdString(ParamInfo.at(std::size_t(p)).ParamUnits);
        curve["values"] = QJsonArray{marker.arg(int(c))};
        curves.append(curve);
    }
    skeleton["params"] = curves;
    const QString text = QString::fromUtf8(QJsonDocument(skeleton).toJson(QJsonDocument::Indented));

    // Array -1 is the frequency axis, c >= 0 the values of params[c].
    auto writeArray = [&](int AArray, const QString& APrefix) {
        TJsonArrayLines lines(AOut, APrefix);
        // Each array walks every part again, so Part recomputes each part once per array: with 5
        // params and 3 parts, 18 part computations in all.
        for (std::size_t k = 0; k < parts.Count(); ++k) {
            const TVnaResults& res = parts.Part(k);
            const TComputedCurves computed = ComputedCurves(res);
            QJsonArray values;
            if (AArray < 0) {
                for (std::size_t i = 0; computed.Axis && i < computed.Axis->size(); ++i)
                    values.append(qint64(CurvePointFreq(res, *computed.Axis, i)));
            } else {
                for (const TPlotPoint& pt : res.Params[params[std::size_t(AArray)]])
                    values.append(ShortestDouble(pt.Value));
            }
            lines.Write(values);
        }
        lines.End();
    };
    // A marker stands alone on its line, as the only element of its array; the file's name
    // (whatever it holds) is never alone on a line.
    const QString open = QStringLiteral("\"\\u0001orvalis-array-");
    const QString close = QStringLiteral("\\u0001\"");
    // Empty lines are skipped and every other line gets its '\n' back, which reproduces the
    // indented output line for line.
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.startsWith(open) && trimmed.endsWith(close)) {
            // The prefix is the marker line's leading whitespace, so the streamed elements keep
            // QJsonDocument's indentation.
            const QString prefix = line.left(line.size() - trimmed.size()).toString();
            // The text between open and close is the array number, for example "-1" for the
            // frequencies or "3" for params[3].
            writeArray(trimmed.mid(open.size(), trimmed.size() - open.size() - close.size()).toInt(), prefix);
        } else {
            AOut << line << '\n';
        }
    }
}

TCommandSpec ParamsCommandSpec()
{
    return {"params",
            "the parameter curves of a Touchstone file as CSV or JSON",
            "FILE.s1p|FILE.s2p [--json] [--order N] [--limits LIMITS.ini]",
            "The parameter curves of a saved Touchstone file as CSV (one column per parameter, the\n"
            "frequency first) or JSON: impedance, SWR, return loss and the fitted circuit's impedance for a\n"
            "one-port file; gain, phase and group delay for a two-port file. With --limits the curves are\n"
            "also checked against limit lines: the verdict and the failing points go to the error stream,\n"
            "and the exit code is 4 when a point lies outside them.",
            {{"json", "", "print JSON instead of CSV"}, OrderOption, LimitsOption},
            1,
            1,
            "orvalis-cli params filter.s2p --json"};
}

int RunParams(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks&)
{
    const QString file = AArgs.Positional.front();
    const int order = ParseInteger(AArgs, "order", DefaultFitOrder, MinFitOrder, MaxFitOrder);
    const std::optional<TLimits> limits = LimitsFromArgs(AArgs);
    TScanArray reflection, transmission;
    ReadTouchstone(file, reflection, transmission, &AErr);
    // Written as computed: a long sweep's output is never held whole.
    const bool isReflection = !reflection.empty();
    const TScanArray& data = isReflection ? reflection : transmission;
    if (limits) {
        CheckLimitCurves(*limits, isReflection, false, AArgs.Value("limits"));
        // The limits are checked in a pass of their own before anything is written, so the verdict
        // is ready; the curves are printed whether the check passes or fails.
        const TLimitChecker check = CheckParamsLimits(data, isReflection, order, *limits);
        if (AArgs.Has("json"))
            WriteParamsJson(data, isReflection, order, file, AOut);
        else
            WriteParamsCsv(data, isReflection, order, AOut);
        // Flushed before the report goes to AErr, so the curves come out first when both streams
        // reach the same terminal.
        AOut.flush();
        AErr << FromStd(LimitsReportText(check, AArgs.Value("limits").toStdString()).c_str());
        return check.Result().Pass() ? ExitOk : ExitLimitsFail;
    }
    if (AArgs.Has("json"))
        WriteParamsJson(data, isReflection, order, file, AOut);
    else
        WriteParamsCsv(data, isReflection, order, AOut);
    return ExitOk;
}

}  // namespace orvalis::cli
