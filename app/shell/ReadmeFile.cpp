/*
 * Looks for the readme at two candidate paths in order and returns the first that is a regular
 * file.
 */
#include "app/shell/ReadmeFile.h"

#include <QDir>
#include <QFileInfo>

namespace orvalis {

QString FindReadme(const QString& AProgramFolder)
{
    const QDir program(AProgramFolder);
    for (const QString& candidate : {program.filePath(QStringLiteral("Readme.txt")),
                                     program.filePath(QLatin1String(InstalledReadmeFolder) + "/Readme.txt")}) {
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    }
    return {};
}

}  // namespace orvalis
