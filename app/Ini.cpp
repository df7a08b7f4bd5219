/*
 * Finds the settings folder and ini file from the executable's base name, then reads and writes
 * the settings there. Reading falls back to the given defaults for any value that is missing,
 * malformed or out of range. It also falls back when the file fails the input path check. Writing
 * sets every key and removes zero port corrections.
 */
#include "app/Ini.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

#include "calibration/IniFile.h"
#include "core/PathGuard.h"
#include "vna/SweepAverage.h"

namespace orvalis {

QString ExecutableBaseName()
{
    // An empty base name falls back to a fixed name, so the folder and file name are never empty.
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (name.isEmpty())
        name = QStringLiteral("Orvalis");
    return name;
}

// An override is used as given, only cleaned. Otherwise the folder sits under the generic config
// location (the home folder when there is none), in a fixed subfolder named after the executable.
// The trailing slash lets a file name be appended directly.
QString GetIniFolder(const QString& AFolderOverride)
{
    QString folder;
    if (!AFolderOverride.isEmpty()) {
        folder = QDir::cleanPath(AFolderOverride);
    } else {
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        if (folder.isEmpty())
            folder = QDir::homePath();
        folder = QDir::cleanPath(folder + QStringLiteral("/Tolvane/Products/") + ExecutableBaseName());
    }
    QDir().mkpath(folder);  // a failure shows later as a file that cannot be written
    return folder + QLatin1Char('/');
}

QString GetIniFileName(const QString& AFolderOverride)
{
    return GetIniFolder(AFolderOverride) + ExecutableBaseName() + QStringLiteral(".ini");
}

TSettings ReadSettings(const QString& AIniFileName, const TSettings& ADefaults)
{
    // A settings file holds a few lines: a device, a FIFO or a huge file under its name is no
    // settings file and gives the defaults, as an unreadable one does.
    bool usable = true;
    try {
        // A path that fails the check, by size or kind, gives an empty TIniFile. Every Read below
        // then returns its default.
        CheckInputPath(AIniFileName.toStdString(), MaxSettingsFileBytes);
    } catch (const EPathError&) {
        usable = false;
    }
    const TIniFile ini = usable ? TIniFile(AIniFileName.toStdString()) : TIniFile();
    TSettings s;
    s.Run = ini.ReadBool(SettingsSection, "Run", ADefaults.Run);
    s.Reflection = ini.ReadBool(SettingsSection, "Mode", ADefaults.Reflection);
    s.SmithChart = ini.ReadBool(SettingsSection, "SmithChart", ADefaults.SmithChart);
    s.CalibrationFile = ini.ReadString(SettingsSection, "CalibrationFile", ADefaults.CalibrationFile);
    // The stored count is clamped. For example, a hand-edited 0 becomes MinAverageCount, not an
    // error.
    s.Average = std::clamp<int>(ini.ReadInteger(SettingsSection, AverageSettingKey, ADefaults.Average), MinAverageCount,
                                MaxAverageCount);
    s.ShowUncertainty = ini.ReadBool(SettingsSection, "ShowUncertainty", ADefaults.ShowUncertainty);
    // Port values are read as text and parsed, so an empty, non-numeric, non-finite or too-large
    // value gives the default. For example, a PortDelay of 2e6 exceeds 1e6 and reads as
    // ADefaults.PortDelayPs.
    const auto readPort = [&](const char* AKey, double ADefault, double ALimit) {
        bool ok = false;
        const double v = QString::fromStdString(ini.ReadString(SettingsSection, AKey)).trimmed().toDouble(&ok);
        return ok && std::isfinite(v) && std::fabs(v) <= ALimit ? v : ADefault;
    };
    s.PortDelayPs = readPort("PortDelay", ADefaults.PortDelayPs, 1e6);
    s.PortLossDb = readPort("PortLoss", ADefaults.PortLossDb, 100.0);
    for (int n = 1; n <= MaxMarkers; ++n) {
        const std::string text = ini.ReadString(MarkersSection, MarkerKey(n));
        bool ok = false;
        const double f = QString::fromStdString(text).trimmed().toDouble(&ok);
        // Only a positive finite number sets a marker; the empty value written for an unused
        // marker reads back as no marker.
        s.Markers[std::size_t(n - 1)] = ok && std::isfinite(f) && f > 0 ? std::optional<double>(f) : std::nullopt;
    }
    return s;
}

void WriteSettings(const QString& AIniFileName, const TSettings& ASettings)
{
    TIniFile ini(AIniFileName.toStdString());
    ini.WriteBool(SettingsSection, "Run", ASettings.Run);
    ini.WriteBool(SettingsSection, "Mode", ASettings.Reflection);
    ini.WriteBool(SettingsSection, "SmithChart", ASettings.SmithChart);
    ini.WriteString(SettingsSection, "CalibrationFile", ASettings.CalibrationFile);
    ini.WriteInteger(SettingsSection, AverageSettingKey, ASettings.Average);
    ini.WriteBool(SettingsSection, "ShowUncertainty", ASettings.ShowUncertainty);
    for (const auto& [key, value] : {std::pair{"PortDelay", ASettings.PortDelayPs}, std::pair{"PortLoss", ASettings.PortLossDb}}) {
        // A zero correction deletes its key, so the next ReadSettings returns the caller's default
        // for it, not necessarily 0.
        if (value != 0.0)
            ini.WriteFloat(SettingsSection, key, value);
        else
            ini.DeleteKey(SettingsSection, key);
    }
    // Every key is written, an unused marker as an empty value, so a removed marker does not come
    // back from an older file.
    for (int n = 1; n <= MaxMarkers; ++n) {
        const std::optional<double> f = ASettings.Markers[std::size_t(n - 1)];
        // Markers are stored with three decimals, so 1000000.12345 is written and read back as
        // 1000000.123.
        ini.WriteString(MarkersSection, MarkerKey(n), f ? QString::number(*f, 'f', 3).toStdString() : std::string());
    }
    ini.UpdateFile();
}

}  // namespace orvalis
