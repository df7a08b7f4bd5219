// Calibration loader on arbitrary file text: it either loads or raises its own errors and then
// leaves the calibration as it was.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "calibration/Calibr.h"
#include "calibration/IniFile.h"
#include "core/Arith.h"
#include "core/NumText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    using namespace orvalis;
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    (void)IsCalibrationText(text);
    TCalibrationData clb;
    clb.DataS = {TScanPoint{1, TComplex(0.5f, 0.5f), 0.0f}};
    try {
        clb.LoadFromText(text, "fuzz.ini");
    } catch (const std::exception&) {
        // A failed load must change nothing.
        if (clb.DataS.size() != 1 || !clb.FileName.empty() || !clb.DataO.empty())
            __builtin_trap();
        return 0;
    }
    // A loaded calibration saves and loads back.
    TCalibrationData again;
    again.LoadFromText(clb.ToText(), "again.ini");
    if (again.FreqB != clb.FreqB || again.PointCnt != clb.PointCnt || again.Atten != clb.Atten ||
        again.Log != clb.Log || !(again.Kit == clb.Kit))
        __builtin_trap();
    // Whatever loads holds a sweepable plan and only standards with the plan's points.
    if (!clb.Plan().Error().empty())
        __builtin_trap();
    for (const TScanArray* data : {&clb.DataO, &clb.DataS, &clb.DataL, &clb.DataT})
        if (!data->empty() && !clb.MatchesPlan(*data))
            __builtin_trap();
    // Correcting with whatever kit and standards were read fails point by point, never wholesale.
    if (clb.HasReflectionData() && !clb.DataO.empty()) {
        const TScanArray m = {TScanPoint{clb.DataO.front().Freq, TComplex(0.25f, -0.5f), 0.0f}};
        if (clb.CorrectReflectionData(m).size() != 1 || clb.CorrectReflectionInterpolated(m).size() != 1)
            __builtin_trap();
    }
    // The INI layer itself: editing what was read keeps it readable.
    TIniFile ini = TIniFile::FromText(text);
    ini.WriteString("Settings", "FreqB", "1");
    if (TIniFile::FromText(ini.Text()).ReadString("settings", "freqb") != "1")
        __builtin_trap();
    return 0;
}
