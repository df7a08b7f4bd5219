/*
 * Merges the comment lines of an earlier calibration text into a newly written one. A first pass
 * over the earlier text groups its comment lines by lower-cased section name, with group 0 holding
 * those before any header. A second pass copies the new text line by line and, right after each
 * section header, emits the matching group's comments once. Groups never matched are appended at
 * the end under their original header line.
 */
#include "calibration/CalibText.h"

#include <utility>
#include <vector>

#include "calibration/IniFile.h"

namespace orvalis {

namespace {

std::string_view Stripped(std::string_view ALine)
{
    while (!ALine.empty() && (ALine.front() == ' ' || ALine.front() == '\t'))
        ALine.remove_prefix(1);
    while (!ALine.empty() && (ALine.back() == ' ' || ALine.back() == '\t'))
        ALine.remove_suffix(1);
    return ALine;
}

bool IsComment(std::string_view ALine)
{
    const std::string_view s = Stripped(ALine);
    return !s.empty() && s.front() == ';';
}

// The lower-case name of a "[name]" line, or nothing.
bool SectionName(std::string_view ALine, std::string& AName)
{
    const std::string_view s = Stripped(ALine);
    if (s.size() < 2 || s.front() != '[')
        return false;
    // Text after the first ']' is ignored, so "[Open] x" names the section "open".
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos)
        return false;
    AName.clear();
    // Only ASCII capitals are lowered, so section names match case-insensitively in ASCII; other
    // bytes pass unchanged.
    for (const char c : Stripped(s.substr(1, close - 1)))
        AName += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return true;
}

struct TComments {
    std::string Name;  // lower case; empty before the first section
    std::string Header;
    std::vector<std::string> Lines;
    bool Used = false;
};

}  // namespace

std::string KeepCalibrationComments(std::string_view AEarlierText, std::string_view ANewText)
{
    std::vector<TComments> earlier(1);  // [0]: before the first section
    std::size_t current = 0;
    std::string name;
    ForEachLine(AEarlierText, [&](std::string_view ALine) {
        if (SectionName(ALine, name)) {
            // A header seen again in the earlier text reuses its group, so the comments of both
            // [Open] sections gather into one.
            current = earlier.size();
            for (std::size_t i = 1; i < earlier.size(); ++i)
                if (earlier[i].Name == name)
                    current = i;
            if (current == earlier.size())
                earlier.push_back(TComments{name, std::string(Stripped(ALine)), {}, false});
        } else if (IsComment(ALine)) {
            // The raw line is kept, so the comment's indentation survives.
            earlier[current].Lines.emplace_back(ALine);
        }
    });
    // The comment lines before the first section stay first; a byte-order mark is not one.
    std::string out;
    out.reserve(ANewText.size() + AEarlierText.size() / 8);
    for (const std::string& l : earlier[0].Lines)
        out.append(l).append("\r\n");
    // Marking group 0 keeps the final loop from writing it a second time.
    earlier[0].Used = true;
    ForEachLine(ANewText, [&](std::string_view ALine) {
        out.append(ALine).append("\r\n");
        if (!SectionName(ALine, name))
            return;
        for (TComments& c : earlier)
            if (&c != &earlier[0] && c.Name == name && !c.Used) {
                for (const std::string& l : c.Lines)
                    out.append(l).append("\r\n");
                c.Used = true;
            }
    });
    for (const TComments& c : earlier) {
        // A group without comments adds no bare header at the end.
        if (c.Used || c.Lines.empty())
            continue;
        out.append(c.Header).append("\r\n");
        for (const std::string& l : c.Lines)
            out.append(l).append("\r\n");
    }
    return out;
}

}  // namespace orvalis
