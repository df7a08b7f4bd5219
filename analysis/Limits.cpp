/*
 * Turns a limits file into segments and checks measured curves against them. CheckLayout runs on
 * the raw text before the INI reader parses it, rejecting structure that reader would accept. Each
 * section then becomes one validated TLimitSegment. TLimitChecker collects comparisons point by
 * point into one TLimitResult: AddResults feeds it whole measurements, and LimitsReportText
 * formats the outcome.
 */
#include "analysis/Limits.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "analysis/CurveCsv.h"
#include "calibration/IniFile.h"
#include "core/Arith.h"
#include "core/NumText.h"
#include "core/PathGuard.h"

namespace orvalis {

namespace {

// ASCII only; other bytes pass unchanged, so names compare without regard to Latin case.
std::string Lower(std::string_view AText)
{
    std::string s(AText);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return s;
}

const std::set<std::string> LimitKeys = {"curve", "type", "starthz", "stophz", "level", "startlevel", "stoplevel"};

// Structure the INI reader forgives but a limits file must not have: a segment silently lost
// or merged would pass a device that ought to fail.
void CheckLayout(std::string_view AText, const std::string& AFileName)
{
    // Those three leading bytes are removed, so the first line is judged by its own text.
    if (AText.substr(0, 3) == "\xEF\xBB\xBF")
        AText.remove_prefix(3);
    std::set<std::string> sections, keys;
    bool inSection = false;
    int lineNo = 0;
    ForEachLine(AText, [&](std::string_view ALine) {
        ++lineNo;
        const std::string_view t = TrimBlanks(ALine);
        const std::string where = AFileName + ", line " + std::to_string(lineNo) + ": ";
        if (t.empty() || t.front() == ';')
            return;
        if (t.front() == '[') {
            if (t.back() != ']')
                throw ELimitsError(where + "a section header needs its ']'");
            const std::string name = Lower(TrimBlanks(t.substr(1, t.size() - 2)));
            // Section names are compared in lower case, so [Mask] and [mask] count as the same
            // section twice.
            if (!sections.insert(name).second)
                throw ELimitsError(where + "the section [" + std::string(TrimBlanks(t.substr(1, t.size() - 2))) +
                                   "] is there twice");
            inSection = true;
            // Keys are tracked per section; the same key in two sections is allowed.
            keys.clear();
            return;
        }
        const std::size_t eq = t.find('=');
        // eq == 0 means a line with an empty key.
        if (eq == std::string_view::npos || eq == 0)
            throw ELimitsError(where + "'" + std::string(t.substr(0, 60)) + "' is not a key=value line");
        if (!inSection)
            throw ELimitsError(where + "a key before the first section");
        const std::string key = Lower(TrimBlanks(t.substr(0, eq)));
        if (!keys.insert(key).second)
            throw ELimitsError(where + "the key '" + std::string(TrimBlanks(t.substr(0, eq))) + "' is there twice");
    });
}

double NumberOf(const TIniFile& AIni, const std::string& ASection, const char* AKey, const std::string& AWhere)
{
    const std::string text = AIni.ReadString(ASection, AKey);
    double v = 0.0;
    // Text that parses but is not finite, such as an infinity, is refused as well.
    if (!TryStrToFloat(text, v) || !std::isfinite(v))
        throw ELimitsError(AWhere + AKey + " = '" + text.substr(0, 60) + "' is not a number");
    return v;
}

void AppendNumber(std::string& AText, double AValue)
{
    std::array<char, 32> buf{};
    // Printed as float, since the curves are Single, so the report shows no digits beyond what was
    // computed.
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), float(AValue));
    AText.append(buf.data(), r.ptr);
}

}  // namespace

double TLimitSegment::LevelAt(double AFreq) const
{
    // A single-frequency or flat segment returns StartLevel without dividing by StopHz - StartHz.
    // Example: 1 MHz at -10 to 2 MHz at -20 gives -15 at 1.5 MHz.
    if (StopHz == StartHz || StartLevel == StopLevel)
        return StartLevel;
    return StartLevel + (StopLevel - StartLevel) * ((AFreq - StartHz) / (StopHz - StartHz));
}

TVnaParam LimitParamFromName(std::string_view AName)
{
    const std::string name = Lower(TrimBlanks(AName));
    // Short and column names are tried for every parameter before the SCPI names; the first match
    // wins.
    for (int p = 0; p < VnaParamCount; ++p) {
        if (name == Lower(ParamShortName(TVnaParam(p))) || name == Lower(ParamColumnName(TVnaParam(p))))
            return TVnaParam(p);
    }
    for (const auto& [scpi, param] : ParamScpiNames) {
        if (name == Lower(scpi))
            return param;
    }
    throw ELimitsError("'" + std::string(AName.substr(0, 60)) +
                       "' is not a curve name (the columns of orvalis-cli params, e.g. RetLoss, Swr, TransGain)");
}

TLimits ParseLimitsText(std::string_view AText, const std::string& AFileName)
{
    CheckLayout(AText, AFileName);
    const TIniFile ini = TIniFile::FromText(AText, AFileName);
    TLimits limits;
    const std::vector<std::string> sections = ini.ReadSections();
    // Checked before any section is parsed, so an oversized file fails without building segments.
    if (sections.size() > MaxLimitSegments)
        throw ELimitsError(AFileName + " holds " + std::to_string(sections.size()) + " segments; at most " +
                           std::to_string(MaxLimitSegments) + " are checked");
    for (const std::string& section : sections) {
        const std::string where = AFileName + ", [" + section + "]: ";
        for (const std::string& key : ini.ReadSectionKeys(section)) {
            if (!LimitKeys.contains(Lower(key)))
                throw ELimitsError(where + "unknown key '" + key.substr(0, 60) +
                                   "' (known: Curve, Type, StartHz, StopHz, Level, StartLevel, StopLevel)");
        }
        for (const char* key : {"Curve", "Type", "StartHz", "StopHz"}) {
            if (!ini.ValueExists(section, key))
                throw ELimitsError(where + "the key " + key + " is missing");
        }
        TLimitSegment seg;
        seg.Name = section;
        try {
            seg.Param = LimitParamFromName(ini.ReadString(section, "Curve"));
        } catch (const ELimitsError& e) {
            // The curve-name message is prefixed with the file and section.
            throw ELimitsError(where + "Curve: " + e.what());
        }
        const std::string type = Lower(ini.ReadString(section, "Type"));
        if (type == "upper")
            seg.Kind = TLimitKind::lkUpper;
        else if (type == "lower")
            seg.Kind = TLimitKind::lkLower;
        else
            throw ELimitsError(where + "Type = '" + ini.ReadString(section, "Type").substr(0, 60) +
                               "' is not upper or lower");
        seg.StartHz = NumberOf(ini, section, "StartHz", where);
        seg.StopHz = NumberOf(ini, section, "StopHz", where);
        if (seg.StartHz < 0 || seg.StopHz < seg.StartHz || seg.StopHz > 1e12)
            throw ELimitsError(where + "StartHz to StopHz must be increasing frequencies from 0 to 1e12 Hz");
        const bool flat = ini.ValueExists(section, "Level");
        const bool sloped = ini.ValueExists(section, "StartLevel") || ini.ValueExists(section, "StopLevel");
        // flat == sloped catches both a file giving Level together with StartLevel or StopLevel,
        // and one giving neither.
        if (flat == sloped)
            throw ELimitsError(where + "give either Level (flat) or StartLevel and StopLevel (sloped)");
        if (flat) {
            seg.StartLevel = seg.StopLevel = NumberOf(ini, section, "Level", where);
        } else {
            seg.StartLevel = NumberOf(ini, section, "StartLevel", where);
            seg.StopLevel = NumberOf(ini, section, "StopLevel", where);
            if (seg.StartHz == seg.StopHz && seg.StartLevel != seg.StopLevel)
                throw ELimitsError(where + "a segment at a single frequency has a single level");
        }
        // Levels beyond Single could never be compared with a curve's value.
        if (std::fabs(seg.StartLevel) > std::numeric_limits<float>::max() ||
            std::fabs(seg.StopLevel) > std::numeric_limits<float>::max())
            throw ELimitsError(where + "a level is out of range");
        limits.Segments.push_back(std::move(seg));
    }
    if (limits.Segments.empty())
        throw ELimitsError(AFileName + " holds no limit segment");
    return limits;
}

TLimits ReadLimitsFile(const std::string& AFileName)
{
    return ParseLimitsText(ReadInputFile(AFileName, MaxSettingsFileBytes), AFileName);
}

TLimitChecker::TLimitChecker(TLimits ALimits) : FLimits(std::move(ALimits))
{
    for (int p = 0; p < VnaParamCount; ++p)
        FLogCurve[std::size_t(p)] = ParamInfo.at(std::size_t(p)).ParamUnits.starts_with("dB");
    // One counter per segment, indexed like Segments; the report uses a 0 to note segments that
    // saw no point.
    FResult.SegmentPoints.assign(FLimits.Segments.size(), 0);
}

void TLimitChecker::AddPoint(TVnaParam AParam, std::int64_t AFreq, double AValue)
{
    // A point is compared with every covering segment of its curve, so overlapping segments each
    // count and can each fail.
    for (std::size_t s = 0; s < FLimits.Segments.size(); ++s) {
        const TLimitSegment& seg = FLimits.Segments[s];
        if (seg.Param != AParam || !seg.Covers(double(AFreq)))
            continue;
        ++FResult.Checked;
        ++FResult.SegmentPoints[s];
        const double level = seg.LevelAt(double(AFreq));
        // Curves are Single, computed in a few steps: a value on the line may differ from it
        // by a few roundings, in dB by a few roundings of the ratio under the logarithm.
        const double tol = std::max(8 * double(std::numeric_limits<float>::epsilon()) * std::fabs(level),
                                    FLogCurve[std::size_t(AParam)] ? 1e-5 : 0.0);
        const bool pass = seg.Kind == TLimitKind::lkUpper ? AValue <= level + tol : AValue >= level - tol;
        if (pass)
            continue;
        // The first failure sets FirstFailFreq outright; later ones only lower it, since parts may
        // arrive out of frequency order.
        if (FResult.FailCount == 0 || AFreq < FResult.FirstFailFreq)
            FResult.FirstFailFreq = AFreq;
        ++FResult.FailCount;
        // FailCount keeps counting past the list's cap, so the report can tell how many were left
        // out.
        if (FResult.Failures.size() < MaxListedFailures)
            FResult.Failures.push_back({AFreq, AParam, AValue, level, seg.Kind, s});
    }
}

void TLimitChecker::AddResults(const TVnaResults& ARes)
{
    const TComputedCurves curves = ComputedCurves(ARes);
    // Only curves some segment names are checked, so limits on a curve never need the others
    // computed.
    std::vector<bool> named(VnaParamCount, false);
    for (const TLimitSegment& seg : FLimits.Segments)
        named[std::size_t(seg.Param)] = true;
    for (int p = 0; p < VnaParamCount; ++p) {
        if (!named[std::size_t(p)])
            continue;
        const TPlotArray& curve = ARes.Params[std::size_t(p)];
        // A curve that is empty, lacks the shared axis or differs from it in length is treated as
        // missing.
        if (curve.empty() || !curves.Axis || curve.size() != curves.Axis->size())
            throw ELimitsError("the limits name the curve " + ParamShortName(TVnaParam(p)) +
                               ", which this measurement does not have");
        for (std::size_t i = 0; i < curve.size(); ++i)
            AddPoint(TVnaParam(p), CurvePointFreq(ARes, *curves.Axis, i), curve[i].Value);
    }
}

std::string LimitsReportText(const TLimitChecker& AChecker, const std::string& AFileName)
{
    const TLimitResult& r = AChecker.Result();
    const TLimits& limits = AChecker.Limits();
    std::string text = "Limits " + AFileName + ": ";
    if (r.Pass()) {
        text += "PASS, " + std::to_string(r.Checked) + " points checked\n";
    } else {
        text += "FAIL, " + std::to_string(r.FailCount) + " of " + std::to_string(r.Checked) +
                " points outside, the first at " + std::to_string(r.FirstFailFreq) + " Hz\n";
        for (const TLimitFailure& f : r.Failures) {
            const std::string& units = ParamInfo.at(std::size_t(f.Param)).ParamUnits;
            text += "  " + std::to_string(f.Freq) + " Hz " + ParamShortName(f.Param) + " ";
            AppendNumber(text, f.Value);
            text += f.Kind == TLimitKind::lkUpper ? " above the upper limit " : " below the lower limit ";
            AppendNumber(text, f.Level);
            if (!units.empty())
                text += " " + units;
            text += " [" + limits.Segments.at(f.Segment).Name + "]\n";
        }
        // The difference between FailCount and the failures listed is reported as a count.
        if (r.FailCount > r.Failures.size())
            text += "  ... and " + std::to_string(r.FailCount - r.Failures.size()) + " more\n";
    }
    for (std::size_t s = 0; s < limits.Segments.size(); ++s) {
        if (r.SegmentPoints.at(s) == 0)
            text += "  note: [" + limits.Segments[s].Name + "] lies outside the sweep and checked no point\n";
    }
    return text;
}

}  // namespace orvalis
