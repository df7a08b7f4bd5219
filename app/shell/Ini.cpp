/*
 * Finds, checks, reads and writes the settings INI file. The path comes from the per-user
 * configuration folder, or an override, together with the executable's base name.
 * SetAsideUnreadableSettings uses SettingsFileProblem to judge the file and renames a bad one, so
 * a later ReadSettings finds no file and takes the defaults. ReadSettings validates and clamps
 * each value, and WriteSettings writes every key back and saves the file.
 */
#include "app/shell/Ini.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <sys/stat.h>

#include "calibration/IniFile.h"
#include "core/PathGuard.h"
#include "vna/SweepAverage.h"

namespace orvalis {

QString ExecutableBaseName()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    // An empty base name falls back to a fixed name, so the folder and the file name are never
    // empty.
    if (name.isEmpty())
        name = QStringLiteral("Orvalis");
    return name;
}

QString GetIniFolder(const QString& AFolderOverride)
{
    QString folder;
    if (!AFolderOverride.isEmpty()) {
        folder = QDir::cleanPath(AFolderOverride);
    } else {
        // The generic configuration folder is used, or the home folder when there is none,
        // followed by a fixed vendor and product path and the executable's base name.
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        if (folder.isEmpty())
            folder = QDir::homePath();
        folder = QDir::cleanPath(folder + QStringLiteral("/Tolvane/Products/") + ExecutableBaseName());
    }
    QDir().mkpath(folder);  // a failure shows later as a file that cannot be written
    // The trailing '/' lets callers append a file name directly.
    return folder + QLatin1Char('/');
}

QString GetIniFileName(const QString& AFolderOverride)
{
    return GetIniFolder(AFolderOverride) + ExecutableBaseName() + QStringLiteral(".ini");
}

std::string SettingsFileProblem(const QString& AIniFileName)
{
    const std::string name = AIniFileName.toStdString();
    struct stat st {};
    // lstat does not follow links, so even a dangling symlink counts as present and goes on to the
    // read below.
    if (::lstat(name.c_str(), &st) != 0)
        return {};  // not there (or its folder cannot be reached: nothing to set aside)
    std::string text;
    try {
        // The read is capped at MaxSettingsFileBytes; if it fails, its message becomes the
        // problem.
        text = ReadInputFile(name, MaxSettingsFileBytes);
    } catch (const EFileError& e) {
        return e.what();
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);  // a byte-order mark
    // The check runs after the mark is removed. The cast keeps bytes of 0x80 and above, as in
    // UTF-8 text, from counting as control characters; only controls other than tab, CR and LF,
    // plus DEL, mark the file as binary.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F)
            return "it holds binary data";
    std::string problem;
    int lineNo = 0;
    // lineNo counts every line, but only the first bad line is reported. A line is accepted when
    // it is blank, a ';' comment, a '[' with a ']' after it, or has an '=' after at least one
    // character: "Mode" fails, and so does "  =5" once the blanks are trimmed.
    ForEachLine(text, [&](std::string_view ALine) {
        ++lineNo;
        if (!problem.empty())
            return;
        std::size_t b = 0;
        while (b < ALine.size() && (ALine[b] == ' ' || ALine[b] == '\t'))
            ++b;
        const std::string_view t = ALine.substr(b);
        if (t.empty() || t.front() == ';' || (t.front() == '[' && t.find(']') != std::string_view::npos))
            return;
        const std::size_t eq = t.find('=');
        if (eq == std::string_view::npos || eq == 0)
            problem = "line " + std::to_string(lineNo) + " is not a setting";
    });
    if (!problem.empty())
        return problem;
    const TIniFile ini = TIniFile::FromText(text, name);
    // A value the program wrote is always an integer: another reads the same with either default.
    for (const char* key : {"Run", "Mode", "SmithChart", "ShowUncertainty", AverageSettingKey, "Deembed", "Limits"}) {
        if (ini.ReadString(SettingsSection, key).empty())
            continue;
        // Two different defaults show whether the value parsed: "yes" reads as 0 with the default
        // 0 and as 1 with the default 1, so it is reported.
        if (ini.ReadInteger(SettingsSection, key, 0) != ini.ReadInteger(SettingsSection, key, 1))
            return std::string("the value of ") + key + " is not an integer";
    }
    for (const char* key : {"PortDelay", "PortLoss"}) {
        const std::string value = ini.ReadString(SettingsSection, key);
        // An empty or missing value passes; anything else must parse as a number once trimmed.
        bool ok = value.empty();
        if (!ok)
            QString::fromStdString(value).trimmed().toDouble(&ok);
        if (!ok)
            return std::string("the value of ") + key + " is not a number";
    }
    return {};
}

QString SetAsideUnreadableSettings(const QString& AIniFileName)
{
    const std::string problem = SettingsFileProblem(AIniFileName);
    if (problem.empty())
        return {};
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The stamp has a resolution of seconds. The loop appends -2, -3 and so on while the name
    // exists; the symlink test also catches a dangling link, which exists() reports as absent.
    QString aside = AIniFileName + QStringLiteral(".bad-") + stamp;
    // Never over an earlier one: each is a file the user may want back.
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = AIniFileName + QStringLiteral(".bad-") + stamp + QLatin1Char('-') + QString::number(n);
    const QString why = QString::fromStdString(problem);
    // When the rename fails, the file stays where it is and a different note is returned.
    if (QFile::rename(AIniFileName, aside))
        return QStringLiteral("the settings file could not be read (%1): it was set aside as %2, and the default "
                              "settings apply")
            .arg(why, aside);
    return QStringLiteral("the settings file %1 could not be read (%2) nor set aside: the default settings apply")
        .arg(AIniFileName, why);
}

TSettings ReadSettings(const QString& AIniFileName, const TSettings& ADefaults)
{
    // A settings file holds a few lines: a device, a FIFO or a huge file under its name is no
    // settings file and gives the defaults, as an unreadable one does.
    bool usable = true;
    try {
        // A path that fails the check gives an empty TIniFile, so every read below returns its
        // default.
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
    // The average is clamped, so a stored 99 reads as MaxAverageCount.
    s.Average = std::clamp<int>(ini.ReadInteger(SettingsSection, AverageSettingKey, ADefaults.Average), MinAverageCount,
                                MaxAverageCount);
    s.ShowUncertainty = ini.ReadBool(SettingsSection, "ShowUncertainty", ADefaults.ShowUncertainty);
    // A value that doesn't parse, isn't finite or exceeds the limit in magnitude gives the
    // default; for example, a PortDelay of 2e6 is past 1e6 and reads as the default.
    const auto readPort = [&](const char* AKey, double ADefault, double ALimit) {
        bool ok = false;
        const double v = QString::fromStdString(ini.ReadString(SettingsSection, AKey)).trimmed().toDouble(&ok);
        return ok && std::isfinite(v) && std::fabs(v) <= ALimit ? v : ADefault;
    };
    s.PortDelayPs = readPort("PortDelay", ADefaults.PortDelayPs, 1e6);
    s.PortLossDb = readPort("PortLoss", ADefaults.PortLossDb, 100.0);
    s.FixtureFile = ini.ReadString(SettingsSection, "FixtureFile", ADefaults.FixtureFile);
    s.DeembedOn = ini.ReadBool(SettingsSection, "Deembed", ADefaults.DeembedOn);
    s.LimitsFile = ini.ReadString(SettingsSection, "LimitsFile", ADefaults.LimitsFile);
    s.LimitsOn = ini.ReadBool(SettingsSection, "Limits", ADefaults.LimitsOn);
    for (int n = 1; n <= MaxMarkers; ++n) {
        const std::string text = ini.ReadString(MarkersSection, MarkerKey(n));
        bool ok = false;
        const double f = QString::fromStdString(text).trimmed().toDouble(&ok);
        // A marker must parse, be finite and be above zero; any other value, a missing one
        // included, gives nullopt, not the marker from ADefaults.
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
        // A value of zero deletes the key instead of writing it.
        if (value != 0.0)
            ini.WriteFloat(SettingsSection, key, value);
        else
            ini.DeleteKey(SettingsSection, key);
    }
    ini.WriteString(SettingsSection, "FixtureFile", ASettings.FixtureFile);
    ini.WriteBool(SettingsSection, "Deembed", ASettings.DeembedOn);
    ini.WriteString(SettingsSection, "LimitsFile", ASettings.LimitsFile);
    ini.WriteBool(SettingsSection, "Limits", ASettings.LimitsOn);
    // Every key is written, an unused marker as an empty value, so a removed marker does not come
    // back from an older file.
    for (int n = 1; n <= MaxMarkers; ++n) {
        const std::optional<double> f = ASettings.Markers[std::size_t(n - 1)];
        // Markers are written with three decimals, so 1e6 becomes "1000000.000".
        ini.WriteString(MarkersSection, MarkerKey(n), f ? QString::number(*f, 'f', 3).toStdString() : std::string());
    }
    // Nothing reaches the disk until UpdateFile runs.
    ini.UpdateFile();
}

}  // namespace orvalis
