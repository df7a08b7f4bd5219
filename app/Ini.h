#pragma once
// The settings file: mode, chart, calibration file and whether the board was connected, kept
// in an INI file in the per-user configuration folder, Tolvane/Products/<executable name>/.
// The calibration dialog keeps its default folder "Calibration" beside it.
#include <QString>

namespace orvalis {

class TMainForm;

inline constexpr const char* SettingsSection = "Settings";

// The folder of the settings file, with a trailing '/'. AFolderOverride, when given, is used
// instead of the per-user folder (tests, portable installs). The folder chain is created if
// missing; a failure to create it is ignored. Computed afresh at every call.
QString GetIniFolder(const QString& AFolderOverride = QString());
// The folder followed by the executable's name without extension and ".ini".
QString GetIniFileName(const QString& AFolderOverride = QString());
// The executable's file name without its extension.
QString ExecutableBaseName();

// Reads the file and applies it to the window: mode, chart (SelectSmithMode), calibration
// file (loaded; its errors propagate to the caller), the markers and, when "Run" is set, a
// queued auto-connect. A missing file or key gives the defaults.
void LoadSettings(TMainForm& AForm);
// Writes the four keys and the markers' section. Failures are ignored: there is nobody left
// to tell at shut-down.
void SaveSettings(TMainForm& AForm);

}  // namespace orvalis
