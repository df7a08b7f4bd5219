/*
 * Turns a measurement's computed curves into CSV text. ComputedCurves picks the curves to export
 * and the one whose points give the rows. CurvesCsvHeader and AppendCurvesCsvRows must be given
 * the same TComputedCurves so that header and values line up. Each row's frequency comes from
 * CurvePointFreq.
 */
#include "analysis/CurveCsv.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/TextFile.h"

namespace orvalis {

namespace {

struct TParamColumn {
    const char* Name;
    const char* Unit;  // ASCII, for column names
};
// Indexed by the TVnaParam value, so the order must follow the enum. at() throws for a value of
// VnaParamCount or more. An empty unit means the column has no suffix.
constexpr std::array<TParamColumn, VnaParamCount> ParamColumns = {{
    {"RawMag", "dBFS"},  {"RawPhase", "deg"}, {"RawDelay", "s"},     {"RawErr", "dBFS"},  {"ImpedMag", "Ohm"},
    {"ImpedArg", "deg"}, {"ImpedRe", "Ohm"},  {"ImpedIm", "Ohm"},    {"Swr", ""},         {"RefMag", ""},
    {"RefArg", "deg"},   {"RetLoss", "dB"},   {"FitMag", "Ohm"},     {"FitArg", "deg"},   {"FitRe", "Ohm"},
    {"FitIm", "Ohm"},    {"TransGain", "dB"}, {"TransPhase", "deg"}, {"TransDelay", "s"},
}};

template <class T>
void Append(std::string& AText, T AValue)
{
    std::array<char, 64> buf{};
    // With no format argument this gives the shortest round-trip text; the written characters end
    // at r.ptr.
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), AValue);
    AText.append(buf.data(), r.ptr);
}

}  // namespace

std::string ParamColumnName(TVnaParam AParam)
{
    const TParamColumn& c = ParamColumns.at(std::size_t(AParam));
    // For example, {"ImpedMag", "Ohm"} gives "ImpedMag_Ohm", while Swr's empty unit (first char
    // '\0') gives "Swr".
    return *c.Unit ? std::string(c.Name) + "_" + c.Unit : std::string(c.Name);
}

std::string ParamShortName(TVnaParam AParam)
{
    return ParamColumns.at(std::size_t(AParam)).Name;
}

TComputedCurves ComputedCurves(const TVnaResults& ARes)
{
    // A curve whose length differs from the frequency axis (which only a fault would make) is
    // left out rather than misaligned.
    TComputedCurves result;
    for (int p = 0; p < VnaParamCount; ++p) {
        const TPlotArray& curve = ARes.Params[p];
        if (curve.empty())
            continue;
        // The first non-empty curve becomes the axis and also passes the length check below. With
        // an empty RawMag and 201-point curves elsewhere, a 101-point curve is skipped.
        if (!result.Axis)
            result.Axis = &curve;
        if (curve.size() == result.Axis->size())
            result.Params.push_back(TVnaParam(p));
    }
    return result;
}

std::int64_t CurvePointFreq(const TVnaResults& ARes, const TPlotArray& AAxis, std::size_t AIndex)
{
    // CorrectedData is tried before RawData. Only a sweep of the axis's length can be indexed by
    // AIndex.
    for (const TScanArray* sweep : {&ARes.CorrectedData, &ARes.RawData}) {
        if (sweep->size() == AAxis.size())
            return (*sweep)[AIndex].Freq;
    }
    return std::llround(double(AAxis[AIndex].Arg));
}

std::string CurvesCsv(const TVnaResults& ARes)
{
    const TComputedCurves curves = ComputedCurves(ARes);
    std::string text = CurvesCsvHeader(curves);
    AppendCurvesCsvRows(ARes, curves, text);
    return text;
}

std::string CurvesCsvHeader(const TComputedCurves& ACurves)
{
    std::string text = "Freq_Hz";
    for (TVnaParam p : ACurves.Params)
        text += ',' + ParamColumnName(p);
    text += '\n';
    return text;
}

void AppendCurvesCsvRows(const TVnaResults& ARes, const TComputedCurves& ACurves, std::string& AText)
{
    // Nothing was computed: the text stays the header line alone.
    if (!ACurves.Axis)
        return;
    for (std::size_t i = 0; i < ACurves.Axis->size(); ++i) {
        Append(AText, CurvePointFreq(ARes, *ACurves.Axis, i));
        for (TVnaParam p : ACurves.Params) {
            AText += ',';
            // A capped SWR is written as ">100", so that no reader takes the cap for a value.
            if (p == vpSwr && ARes.Params[p][i].Value >= SwrCap) {
                AText += '>';
                Append(AText, SwrCap);
            } else {
                Append(AText, ARes.Params[p][i].Value);
            }
        }
        AText += '\n';
    }
}

void ExportCurvesCsv(const TVnaResults& ARes, const std::string& AFileName)
{
    // The whole text is built in memory before the file is touched.
    WriteFileAtomic(AFileName, CurvesCsv(ARes));
}

}  // namespace orvalis
