/*
 * Loads INI text into memory as a byte-order flag, a verbatim preamble and a list of sections,
 * each holding its lines with key, unstripped value and, when needed, the raw line. Parse fills
 * that model, and Reindex builds lower-case maps from section and key names to the index of their
 * first occurrence. Every read goes through FindSection and FindLine on those maps. Every write or
 * deletion must leave the maps matching the vectors, either by adding one entry or by reindexing.
 * Text rebuilds the file from the model for UpdateFile and SaveToFile.
 */
#include "calibration/IniFile.h"

#include <charconv>
#include <system_error>

#include "core/NumText.h"
#include "core/TextFile.h"

namespace orvalis {

namespace {

// Folds only ASCII A to Z; every map key passes through here, so stored and looked-up names fold
// alike.
std::string Lower(std::string_view AText)
{
    std::string s(AText);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Profile strings strip blanks and tabs around names and values.
std::string_view Strip(std::string_view AText)
{
    std::size_t b = 0;
    std::size_t e = AText.size();
    while (b < e && (AText[b] == ' ' || AText[b] == '\t'))
        ++b;
    while (e > b && (AText[e - 1] == ' ' || AText[e - 1] == '\t'))
        --e;
    return AText.substr(b, e - b);
}


// Names and values must stay on their line.
std::string OneLine(std::string_view AText)
{
    // Replaces rather than removes, so "a\r\nb" becomes "a  b" with two blanks.
    std::string v(AText);
    for (char& c : v)
        if (c == '\r' || c == '\n')
            c = ' ';
    return v;
}

}  // namespace

// FLoaded is set only after ReadWholeFile returns, so a throw leaves an empty, unloaded object
// that can still be edited and saved under the name.
TIniFile::TIniFile(std::string AFileName) : FFileName(std::move(AFileName))
{
    std::string text;
    try {
        text = ReadWholeFile(FFileName);
        FLoaded = true;
    } catch (const EFileError&) {
        // As with the profile-string functions: an unreadable file has no keys.
        return;
    }
    Parse(text);
}

TIniFile TIniFile::FromText(std::string_view AText, std::string AFileName)
{
    TIniFile ini;
    ini.FFileName = std::move(AFileName);
    ini.FLoaded = true;
    ini.Parse(AText);
    return ini;
}

void TIniFile::Parse(std::string_view AText)
{
    // A byte-order mark is not part of the first line.
    FBom = AText.substr(0, 3) == "\xEF\xBB\xBF";
    // Stripping the mark here keeps it out of the first line; Text writes it back in front of the
    // preamble.
    if (FBom)
        AText.remove_prefix(3);
    ForEachLine(AText, [this](std::string_view ALine) {
        const std::string_view t = Strip(ALine);
        // The name runs from '[' to the first ']', or to the line end if there is none, and is
        // stripped: "[ Cal ]x" names Cal, and the text after ']' is not kept.
        if (!t.empty() && t.front() == '[') {
            const std::size_t close = t.find(']');
            const std::string_view name = close == std::string_view::npos ? t.substr(1) : t.substr(1, close - 1);
            FSections.push_back(TSection{std::string(Strip(name)), {}, {}});
            return;
        }
        TLine line;
        const std::size_t eq = t.find('=');
        // A line starting with ';' is a comment and one starting with '=' (eq == 0) has no name;
        // neither gets a key.
        const bool keyLine = !t.empty() && t.front() != ';' && eq != 0;
        if (!keyLine) {
            // comment or blank line: no key
        } else if (eq == std::string_view::npos) {
            line.Key = std::string(t);  // a key without value, as the profile functions see it
        } else {
            line.Key = std::string(Strip(t.substr(0, eq)));
            // Only the key is stripped; the value keeps its blanks so that it can be written back
            // unchanged. "Gain=3" is rebuilt from Key, '=' and Value, while " Gain = 3" keeps its
            // Raw because the stripped key no longer starts the line.
            line.Value = std::string(t.substr(eq + 1));
        }
        // Kept verbatim until the value changes; a line in the form the writer gives needs no copy.
        if (!(keyLine && ALine.size() == line.Key.size() + 1 + line.Value.size() && ALine.starts_with(line.Key) &&
              ALine[line.Key.size()] == '='))
            line.Raw = std::string(ALine);
        // Lines before the first header go to the preamble as text, and the parsed TLine is
        // dropped.
        if (FSections.empty()) {
            FPreamble.emplace_back(ALine);
            return;
        }
        FSections.back().Lines.push_back(std::move(line));
    });
    Reindex();
}

// Rebuilds the map and every First flag; emplace fails for a key already present, so "gain" after
// "Gain" gets First false and the map keeps the earlier index.
void TIniFile::ReindexSection(TSection& ASection)
{
    ASection.Index.clear();
    ASection.Index.reserve(ASection.Lines.size());
    for (std::size_t i = 0; i < ASection.Lines.size(); ++i) {
        TLine& l = ASection.Lines[i];
        l.First = !l.Key.empty() && ASection.Index.emplace(Lower(l.Key), i).second;  // keeps the first
    }
}

void TIniFile::Reindex()
{
    FSectionIndex.clear();
    for (std::size_t i = 0; i < FSections.size(); ++i) {
        ReindexSection(FSections[i]);
        // emplace leaves an existing entry alone, so a repeated section name maps to its first
        // occurrence; later ones stay in the text but are never found.
        FSectionIndex.emplace(Lower(FSections[i].Name), i);
    }
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view ASection) const
{
    // Caller names are stripped and folded like stored ones, so " CAL " finds [Cal].
    const auto it = FSectionIndex.find(Lower(Strip(ASection)));
    return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

TIniFile::TSection* TIniFile::FindSection(std::string_view ASection)
{
    const auto it = FSectionIndex.find(Lower(Strip(ASection)));
    return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

const TIniFile::TLine* TIniFile::FindLine(std::string_view ASection, std::string_view AKey) const
{
    const TSection* s = FindSection(ASection);
    if (!s)
        return nullptr;
    // Only the first section of that name is searched, so a key found only in a later duplicate
    // section counts as missing.
    const auto it = s->Index.find(Lower(Strip(AKey)));
    return it == s->Index.end() ? nullptr : &s->Lines[it->second];
}

std::string TIniFile::ReadString(std::string_view ASection, std::string_view AKey, std::string_view ADefault) const
{
    const TLine* l = FindLine(ASection, AKey);
    return l ? std::string(Strip(l->Value)) : std::string(ADefault);
}

std::int32_t TIniFile::ReadInteger(std::string_view ASection, std::string_view AKey, std::int32_t ADefault) const
{
    const TLine* l = FindLine(ASection, AKey);
    std::int32_t v = ADefault;
    // On failure the default is returned outright, so nothing the parser left in v is used.
    if (l && TryStrToInt(l->Value, v))
        return v;
    return ADefault;
}

bool TIniFile::ReadBool(std::string_view ASection, std::string_view AKey, bool ADefault) const
{
    // "yes" or "true" gives the default, "2" gives true.
    return ReadInteger(ASection, AKey, ADefault ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(std::string_view ASection, std::string_view AKey, double ADefault) const
{
    const TLine* l = FindLine(ASection, AKey);
    double v = ADefault;
    if (l && TryStrToFloat(l->Value, v))
        return v;
    return ADefault;
}

bool TIniFile::SectionExists(std::string_view ASection) const
{
    return FindSection(ASection) != nullptr;
}

bool TIniFile::ValueExists(std::string_view ASection, std::string_view AKey) const
{
    return FindLine(ASection, AKey) != nullptr;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> names;
    // A section whose name maps to another index is a later duplicate and is skipped.
    for (std::size_t i = 0; i < FSections.size(); ++i)
        if (FSectionIndex.at(Lower(FSections[i].Name)) == i)
            names.push_back(FSections[i].Name);
    return names;
}

std::vector<std::string> TIniFile::ReadSectionKeys(std::string_view ASection) const
{
    std::vector<std::string> keys;
    const TSection* s = FindSection(ASection);
    if (!s)
        return keys;
    keys.reserve(s->Index.size());
    for (std::size_t i = 0; i < s->Lines.size(); ++i) {
        const TLine& l = s->Lines[i];
        // First marks each key's earliest line, so walking Lines gives file order with each key
        // once.
        if (l.First)
            keys.push_back(l.Key);
    }
    return keys;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(std::string_view ASection) const
{
    std::vector<std::pair<std::string, std::string>> values;
    const TSection* s = FindSection(ASection);
    if (!s)
        return values;
    values.reserve(s->Index.size());
    for (std::size_t i = 0; i < s->Lines.size(); ++i) {
        const TLine& l = s->Lines[i];
        if (l.First)
            values.emplace_back(l.Key, Strip(l.Value));
    }
    return values;
}

void TIniFile::WriteString(std::string_view ASection, std::string_view AKey, std::string_view AValue)
{
    // An empty key does nothing; an empty section name is allowed.
    const std::string key(Strip(OneLine(AKey)));
    const std::string section(Strip(OneLine(ASection)));
    if (key.empty())
        return;
    TSection* s = FindSection(section);
    if (!s) {
        FSections.push_back(TSection{section, {}, {}});
        FSectionIndex.emplace(Lower(section), FSections.size() - 1);
        s = &FSections.back();
    }
    const std::string lower = Lower(key);
    const auto it = s->Index.find(lower);
    if (it != s->Index.end()) {
        TLine& l = s->Lines[it->second];
        l.Value = OneLine(AValue);  // as given: reading strips it
        // With Raw cleared, Text rebuilds the line as Key=Value and its former blanks are gone.
        l.Raw.clear();
        return;
    }
    // After the section's last key, so that blank lines before the next section stay there.
    std::size_t at = s->Lines.size();
    // Steps back only over keyless lines with blank text; a comment stops the walk, so the key
    // lands after it.
    while (at > 0 && s->Lines[at - 1].Key.empty() && Strip(s->Lines[at - 1].Raw).empty())
        --at;
    s->Lines.insert(s->Lines.begin() + static_cast<std::ptrdiff_t>(at), TLine{key, OneLine(AValue), {}, true});
    // At the end no line moves, so one map entry is enough; before trailing blank lines those
    // shift, and the section is reindexed.
    if (at + 1 == s->Lines.size())
        s->Index.emplace(lower, at);
    else
        ReindexSection(*s);
}

void TIniFile::WriteInteger(std::string_view ASection, std::string_view AKey, std::int32_t AValue)
{
    WriteString(ASection, AKey, FormatInt(AValue));
}

void TIniFile::WriteBool(std::string_view ASection, std::string_view AKey, bool AValue)
{
    WriteString(ASection, AKey, AValue ? "1" : "0");
}

void TIniFile::WriteFloat(std::string_view ASection, std::string_view AKey, double AValue)
{
    char buf[64];
    // With no format given, to_chars writes the shortest text that reads back as the same value,
    // for example "0.1".
    const auto res = std::to_chars(buf, buf + sizeof buf, AValue);
    WriteString(ASection, AKey, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void TIniFile::EraseSection(std::string_view ASection)
{
    const std::string lower = Lower(Strip(ASection));
    // Every occurrence goes whatever its case; all maps are rebuilt because section indices shift.
    std::erase_if(FSections, [&](const TSection& s) { return Lower(s.Name) == lower; });
    Reindex();
}

void TIniFile::DeleteKey(std::string_view ASection, std::string_view AKey)
{
    TSection* s = FindSection(ASection);
    if (!s)
        return;
    const std::string lower = Lower(Strip(AKey));
    // Keyless lines stay, and so does the section even when no key is left.
    std::erase_if(s->Lines, [&](const TLine& l) { return !l.Key.empty() && Lower(l.Key) == lower; });
    ReindexSection(*s);
}

void TIniFile::Clear()
{
    FBom = false;
    FPreamble.clear();
    FSections.clear();
    FSectionIndex.clear();
}

std::string TIniFile::Text() const
{
    // Every line, the last included, ends with CR LF whatever endings were read.
    std::string out = FBom ? "\xEF\xBB\xBF" : "";
    for (const std::string& l : FPreamble) {
        out += l;
        out += "\r\n";
    }
    for (const TSection& s : FSections) {
        out += '[';
        out += s.Name;
        out += "]\r\n";
        for (const TLine& l : s.Lines) {
            if (l.Key.empty() || !l.Raw.empty()) {
                out += l.Raw;
            } else {
                out += l.Key;
                out += '=';
                out += l.Value;
            }
            out += "\r\n";
        }
    }
    return out;
}

void TIniFile::UpdateFile() const
{
    SaveToFile(FFileName);
}

void TIniFile::SaveToFile(const std::string& AFileName) const
{
    WriteFileAtomic(AFileName, Text());
}

}  // namespace orvalis
