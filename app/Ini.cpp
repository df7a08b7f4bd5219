#include "app/Ini.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QRadioButton>
#include <QStandardPaths>

#include "app/Main.h"
#include "app/MarkerTools.h"
#include "calibration/Calibr.h"
#include "calibration/IniFile.h"
#include "vna/VnaCli.h"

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

void LoadSettings(TMainForm& AForm)
{
    const TIniFile ini(AForm.IniFileName().toStdString());

    const bool refl = ini.ReadBool(SettingsSection, "Mode", AForm.ReflModeRadioButton->isChecked());
    AForm.ReflModeRadioButton->setChecked(refl);
    AForm.TransModeRadioButton->setChecked(!refl);

    AForm.SelectSmithMode(ini.ReadBool(SettingsSection, "SmithChart", AForm.SmithChartRadioButton->isChecked()));

    AForm.Markers->LoadSettings(ini);

    AForm.Clb->FileName = ini.ReadString(SettingsSection, "CalibrationFile", AForm.Clb->FileName);
    const bool run = ini.ReadBool(SettingsSection, "Run", false);
    // Posted before the calibration file is read, so that a damaged file, which ends this
    // call with its error, does not also cost the connection.
    if (run)
        QMetaObject::invokeMethod(
            &AForm, [form = &AForm] { form->WMAutoConnect(); }, Qt::QueuedConnection);
    if (!AForm.Clb->FileName.empty())
        AForm.Clb->LoadFromFile(AForm.Clb->FileName);
}

void SaveSettings(TMainForm& AForm)
{
    TIniFile ini(AForm.IniFileName().toStdString());
    ini.WriteBool(SettingsSection, "Run", AForm.Cli->State() == vsRunning);
    ini.WriteBool(SettingsSection, "Mode", AForm.ReflModeRadioButton->isChecked());
    ini.WriteBool(SettingsSection, "SmithChart", AForm.SmithChartRadioButton->isChecked());
    ini.WriteString(SettingsSection, "CalibrationFile", AForm.Clb->FileName);
    AForm.Markers->SaveSettings(ini);
    ini.UpdateFile();
}

}  // namespace orvalis
