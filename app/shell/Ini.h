#pragma once
// The settings file: mode, chart, calibration file and whether the board was connected, kept
// in an INI file in the per-user configuration folder, Tolvane/Products/<executable name>/.
// The calibration dialog keeps its default folder "Calibration" beside it.
#include <QString>
#include <array>
#include <optional>
#include <string>

#include "views/ChartMarkers.h"

namespace orvalis {

inline constexpr const char* SettingsSection = "Settings";
inline constexpr const char* MarkersSection = "Markers";
inline constexpr const char* AverageSettingKey = "Average";
// "Marker1" .. "Marker6".
inline std::string MarkerKey(int ANumber)
{
    return "Marker" + std::to_string(ANumber);
}

// The folder of the settings file, with a trailing '/'. AFolderOverride, when given, is used
// instead of the per-user folder (tests, portable installs). The folder chain is created if
// missing; a failure to create it is ignored. Computed afresh at every call.
QString GetIniFolder(const QString& AFolderOverride = QString());
// The folder followed by the executable's name without extension and ".ini".
QString GetIniFileName(const QString& AFolderOverride = QString());
// The executable's file name without its extension.
QString ExecutableBaseName();

// What the settings file keeps between runs.
struct TSettings {
    bool Run = false;         // the board was connected at shut-down: connect again at start
    bool Reflection = true;   // the mode
    bool SmithChart = false;  // the chart choice
    std::string CalibrationFile;
    // Marker frequencies in Hz, section "Markers", keys Marker1 ..; empty: unused.
    std::array<std::optional<double>, MaxMarkers> Markers;
    // Sweeps averaged per measurement and calibration sweep, key "Average", 1 .. 16.
    int Average = 1;
    // The circuit drawing shows each value's uncertainty, key "ShowUncertainty".
    bool ShowUncertainty = true;
    // Port extension of reflection measurements: one-way delay (ps) and loss (dB), keys
    // "PortDelay" and "PortLoss", written only when not 0.
    double PortDelayPs = 0.0;
    double PortLossDb = 0.0;
    // De-embedding: the fixture's two-port file and whether it is used, keys "FixtureFile" and
    // "Deembed"; the limit lines: their file and whether they are checked, keys "LimitsFile"
    // and "Limits".
    std::string FixtureFile;
    bool DeembedOn = false;
    std::string LimitsFile;
    bool LimitsOn = false;
};

// Why AIniFileName is no settings file this program can read: binary data, a line that is
// neither a section, a key nor a comment (another program's text written over it), a switch or
// count of [Settings] that is not an integer, a port extension that is not a number, or a file
// that cannot be opened; empty for a usable or missing file. A marker's damaged value is not
// counted: it only costs that marker.
std::string SettingsFileProblem(const QString& AIniFileName);
// An unreadable settings file (SettingsFileProblem) is renamed to "<name>.bad-<yyyyMMdd-HHmmss>",
// so the window starts on defaults and the user keeps the file. Returns a note for the user
// (empty when the file was usable or missing).
QString SetAsideUnreadableSettings(const QString& AIniFileName);

// Reads the file; a missing file, key or malformed value leaves that member of ADefaults.
TSettings ReadSettings(const QString& AIniFileName, const TSettings& ADefaults = TSettings());
// Writes the four keys and the markers; raises when the file cannot be written.
void WriteSettings(const QString& AIniFileName, const TSettings& ASettings);

}  // namespace orvalis
