#pragma once
// Limit lines: upper and lower limits on any computed curve, as segments over frequency (flat
// or sloped), read from a small INI file, and the pass/fail check of a measurement against
// them. A point on the line passes; points outside every segment of a curve are not checked.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "results/VnaResults.h"

namespace orvalis {

enum class TLimitKind { lkUpper, lkLower };

struct TLimitSegment {
    std::string Name;  // the section's name, for messages
    TVnaParam Param = vpRetLoss;
    TLimitKind Kind = TLimitKind::lkUpper;
    double StartHz = 0.0, StopHz = 0.0;        // StartHz <= StopHz
    double StartLevel = 0.0, StopLevel = 0.0;  // in the curve's unit, without prefix
    bool Covers(double AFreq) const { return AFreq >= StartHz && AFreq <= StopHz; }
    // The line between (StartHz, StartLevel) and (StopHz, StopLevel) at AFreq.
    double LevelAt(double AFreq) const;
};

// Each point is compared with every segment of its curve; a mask needs a handful.
inline constexpr std::size_t MaxLimitSegments = 1000;

struct TLimits {
    std::vector<TLimitSegment> Segments;
};

// A limits file that cannot be used; the message names the file, and the line or the section.
class ELimitsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The curve of a name: the column name of `params` with or without its unit ("RetLoss",
// "RetLoss_dB") or the SCPI curve name ("RLOSS"), in any case. Raises ELimitsError otherwise.
TVnaParam LimitParamFromName(std::string_view AName);

// Every section is one segment:
//   Curve=RetLoss            the curve (LimitParamFromName)
//   Type=upper|lower
//   StartHz=..., StopHz=...  the segment's frequencies in Hz
//   Level=...                a flat line, or
//   StartLevel=..., StopLevel=...  a sloped one
// Comments (';') and blank lines are allowed; anything else (a key outside a section, a line
// that is not key=value, a repeated section or key, an unknown key, a value that is not a
// number) raises ELimitsError naming it. A file without a segment, or with more than
// MaxLimitSegments, is refused as well.
TLimits ParseLimitsText(std::string_view AText, const std::string& AFileName);
// Reads a regular file of at most MaxSettingsFileBytes (core/PathGuard.h) and parses it.
TLimits ReadLimitsFile(const std::string& AFileName);

struct TLimitFailure {
    std::int64_t Freq = 0;  // Hz
    TVnaParam Param = vpRetLoss;
    double Value = 0.0;
    double Level = 0.0;
    TLimitKind Kind = TLimitKind::lkUpper;
    std::size_t Segment = 0;  // index in TLimits::Segments
};

struct TLimitResult {
    std::size_t Checked = 0;      // comparisons made (a point checked by two segments counts twice)
    std::size_t FailCount = 0;    // failing comparisons
    std::vector<TLimitFailure> Failures;  // the first MaxListedFailures of them, in the order checked
    std::vector<std::size_t> SegmentPoints;  // points checked per segment (0: outside the sweep)
    bool Pass() const { return FailCount == 0; }
    // The lowest failing frequency (0 when passed).
    std::int64_t FirstFailFreq = 0;
};

inline constexpr std::size_t MaxListedFailures = 1000;

// Checks the points of a measurement as they come (a long sweep may come a part at a time).
class TLimitChecker {
public:
    explicit TLimitChecker(TLimits ALimits);
    const TLimits& Limits() const { return FLimits; }
    // One point of a curve. A value within 8 Single roundings of the line (on a dB curve within
    // 1e-5 dB, the rounding of the ratio it comes from) counts as on it.
    void AddPoint(TVnaParam AParam, std::int64_t AFreq, double AValue);
    // Every point of every curve the limits name. Raises ELimitsError when one of them was not
    // computed (a transmission limit on a reflection measurement).
    void AddResults(const TVnaResults& ARes);
    const TLimitResult& Result() const { return FResult; }

private:
    TLimits FLimits;
    TLimitResult FResult;
    std::array<bool, VnaParamCount> FLogCurve{};
};

// The verdict as printed: "Limits <file>: PASS, ..." or "FAIL, ..." with one line per listed
// failing point, and a note per segment that checked no point.
std::string LimitsReportText(const TLimitChecker& AChecker, const std::string& AFileName);

}  // namespace orvalis
