#pragma once
// The computed curves of a measurement as CSV: the frequency first, then one column per
// curve in catalogue order. The window's export and the command-line tool write the same bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "results/VnaResults.h"

namespace orvalis {

// The column name of a parameter, e.g. "ImpedMag_Ohm", "Swr" (ASCII).
std::string ParamColumnName(TVnaParam AParam);
// The parameter's name in that column without its unit, e.g. "ImpedMag".
std::string ParamShortName(TVnaParam AParam);

// The curves that were computed (non-empty, of the first such curve's length), in catalogue
// order, and the curve that serves as their frequency axis (nullptr when there is none).
struct TComputedCurves {
    std::vector<TVnaParam> Params;
    const TPlotArray* Axis = nullptr;
};
TComputedCurves ComputedCurves(const TVnaResults& ARes);

// The frequency of point AIndex of the axis in whole hertz: the sweep's exact integer where
// the curves came from a sweep of their length, else the curve's own frequency rounded.
std::int64_t CurvePointFreq(const TVnaResults& ARes, const TPlotArray& AAxis, std::size_t AIndex);

// The CSV text: a header line "Freq_Hz,<column>..." and one line per point. Numbers are the
// shortest text that reads back as the same value, with '.' whatever the locale.
// An SWR at its cap (SwrCap) is written ">100": the true value is that or more.
std::string CurvesCsv(const TVnaResults& ARes);
// Its two parts: the header line, and the lines of the points (appended to AText), so that a
// long sweep can be written a part at a time.
std::string CurvesCsvHeader(const TComputedCurves& ACurves);
void AppendCurvesCsvRows(const TVnaResults& ARes, const TComputedCurves& ACurves, std::string& AText);

// CurvesCsv written to AFileName atomically (EFileError when it cannot be written; an old file
// stays as it was).
void ExportCurvesCsv(const TVnaResults& ARes, const std::string& AFileName);

}  // namespace orvalis
