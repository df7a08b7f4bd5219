#include "app/Ini.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "calibration/IniFile.h"

namespace orvalis {

QString ExecutableBaseName()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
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
    const TIniFile ini(AIniFileName.toStdString());
    TSettings s;
    s.Run = ini.ReadBool(SettingsSection, "Run", ADefaults.Run);
    s.Reflection = ini.ReadBool(SettingsSection, "Mode", ADefaults.Reflection);
    s.SmithChart = ini.ReadBool(SettingsSection, "SmithChart", ADefaults.SmithChart);
    s.CalibrationFile = ini.ReadString(SettingsSection, "CalibrationFile", ADefaults.CalibrationFile);
    return s;
}

void WriteSettings(const QString& AIniFileName, const TSettings& ASettings)
{
    TIniFile ini(AIniFileName.toStdString());
    ini.WriteBool(SettingsSection, "Run", ASettings.Run);
    ini.WriteBool(SettingsSection, "Mode", ASettings.Reflection);
    ini.WriteBool(SettingsSection, "SmithChart", ASettings.SmithChart);
    ini.WriteString(SettingsSection, "CalibrationFile", ASettings.CalibrationFile);
    ini.UpdateFile();
}

}  // namespace orvalis
