#pragma once
// INI files with the behaviour of the Windows profile-string functions, which calibration and
// settings files rely on:
// - section and key names are compared without regard to (ASCII) case;
// - values are returned stripped of surrounding blanks;
// - a section's keys are listed in file order, each once; reading a key that occurs twice
//   gives the first occurrence;
// - writing a key that exists replaces its value in place (at the first occurrence), otherwise
//   the key is appended to its section, and a missing section is created at the end;
// - files are written with CR LF line ends; CR LF, LF and CR are all read as line ends.
// The whole file is held in memory: construct (reads the file), read and edit, then
// UpdateFile() (an atomic save: temporary file beside the target, then rename). Lines that are
// not key=value lines (comments starting with ';', blank lines) are kept as they were.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvalis {

// Splits at CR LF, LF or CR; a line break at the very end does not start another line.
template <class TFunc>
void ForEachLine(std::string_view AText, TFunc AFunc)
{
    std::size_t pos = 0;
    while (pos < AText.size()) {
        std::size_t e = pos;
        while (e < AText.size() && AText[e] != '\r' && AText[e] != '\n')
            ++e;
        AFunc(AText.substr(pos, e - pos));
        if (e < AText.size() && AText[e] == '\r' && e + 1 < AText.size() && AText[e + 1] == '\n')
            ++e;
        pos = e + 1;
    }
}

class TIniFile {
public:
    // An empty file with no name.
    TIniFile() = default;
    // Reads AFileName. A file that does not exist or cannot be read gives an empty file,
    // as the profile-string functions do; Loaded() tells the two apart.
    explicit TIniFile(std::string AFileName);

    // The same from text already in memory.
    static TIniFile FromText(std::string_view AText, std::string AFileName = {});

    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string AFileName) { FFileName = std::move(AFileName); }
    // True when the constructor could read the file.
    bool Loaded() const { return FLoaded; }

    // Reading. A missing section or key gives the default.
    std::string ReadString(std::string_view ASection, std::string_view AKey, std::string_view ADefault = {}) const;
    // A value that is not a decimal 32-bit integer gives the default.
    std::int32_t ReadInteger(std::string_view ASection, std::string_view AKey, std::int32_t ADefault) const;
    // Any non-zero integer is true; a value that is not an integer gives the default.
    bool ReadBool(std::string_view ASection, std::string_view AKey, bool ADefault) const;
    // A value that is not a number (with '.' as separator) gives the default.
    double ReadFloat(std::string_view ASection, std::string_view AKey, double ADefault) const;

    bool SectionExists(std::string_view ASection) const;
    bool ValueExists(std::string_view ASection, std::string_view AKey) const;
    // Section names in file order, each once.
    std::vector<std::string> ReadSections() const;
    // The section's keys in file order, each once, spelt as at their first occurrence.
    std::vector<std::string> ReadSectionKeys(std::string_view ASection) const;
    // The section's keys in file order, each once, each with its (first, stripped) value.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view ASection) const;

    // Writing (in memory until UpdateFile). The value goes to the file as given (reading strips
    // it); line breaks in names or values would break the file, so they become blanks.
    void WriteString(std::string_view ASection, std::string_view AKey, std::string_view AValue);
    void WriteInteger(std::string_view ASection, std::string_view AKey, std::int32_t AValue);
    // Written as "1" or "0".
    void WriteBool(std::string_view ASection, std::string_view AKey, bool AValue);
    // Shortest text that reads back as the same double, with '.'.
    void WriteFloat(std::string_view ASection, std::string_view AKey, double AValue);

    // Removes every occurrence of the section with all its lines.
    void EraseSection(std::string_view ASection);
    // Removes every occurrence of the key in the section.
    void DeleteKey(std::string_view ASection, std::string_view AKey);
    // Empties the file (the name stays).
    void Clear();

    // The file's text as UpdateFile writes it.
    std::string Text() const;
    // Saves to FileName() atomically; raises EFileError (core/TextFile.h) naming the file, in
    // which case the file on disk is as it was.
    void UpdateFile() const;
    // Saves to another name atomically (FileName() unchanged).
    void SaveToFile(const std::string& AFileName) const;

private:
    struct TLine {
        std::string Key;  // empty for lines that are not keys (comments, blank lines)
        std::string Value;
        std::string Raw;     // the line as read; empty once the value has been written
        bool First = false;  // the first occurrence of its key in the section
    };
    struct TSection {
        std::string Name;
        std::vector<TLine> Lines;
        // Lower-case key -> index in Lines of its first occurrence.
        std::unordered_map<std::string, std::size_t> Index;
    };

    void Parse(std::string_view AText);
    const TSection* FindSection(std::string_view ASection) const;
    TSection* FindSection(std::string_view ASection);
    const TLine* FindLine(std::string_view ASection, std::string_view AKey) const;
    void Reindex();
    static void ReindexSection(TSection& ASection);

    std::string FFileName;
    bool FLoaded = false;
    // The text began with a UTF-8 byte-order mark; it is written back, so that whatever followed
    // it (even another mark) reads back as the same line.
    bool FBom = false;
    std::vector<std::string> FPreamble;  // lines before the first section, verbatim
    std::vector<TSection> FSections;
    // Lower-case section name -> index in FSections of its first occurrence.
    std::unordered_map<std::string, std::size_t> FSectionIndex;
};

}  // namespace orvalis
