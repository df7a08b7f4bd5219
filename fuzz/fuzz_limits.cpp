// Limits file parser on arbitrary text: it either reads segments that can be checked or raises
// its own error.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/Limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    using namespace orvalis;
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    TLimits limits;
    try {
        limits = ParseLimitsText(text, "fuzz.ini");
    } catch (const ELimitsError&) {
        return 0;
    }
    if (limits.Segments.empty())
        __builtin_trap();
    for (const TLimitSegment& s : limits.Segments) {
        if (!(s.StartHz >= 0 && s.StartHz <= s.StopHz) || !std::isfinite(s.StartLevel) || !std::isfinite(s.StopLevel))
            __builtin_trap();
        if (!std::isfinite(s.LevelAt(s.StartHz)) || !std::isfinite(s.LevelAt((s.StartHz + s.StopHz) / 2)))
            __builtin_trap();
    }
    // Checking points at every segment's ends and middle lists each failure once.
    TLimitChecker check(limits);
    for (const TLimitSegment& s : limits.Segments) {
        for (double f : {s.StartHz, (s.StartHz + s.StopHz) / 2, s.StopHz})
            check.AddPoint(s.Param, std::int64_t(std::ceil(f)), 0.0);
    }
    const TLimitResult& r = check.Result();
    if (r.Failures.size() != std::min(r.FailCount, MaxListedFailures) || r.FailCount > r.Checked)
        __builtin_trap();
    (void)LimitsReportText(check, "fuzz.ini");
    return 0;
}
