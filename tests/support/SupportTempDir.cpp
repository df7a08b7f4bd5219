/*
 * TempHome points XDG_CONFIG_HOME at a config folder inside its temporary directory and on
 * destruction puts the earlier value back, or unsets the variable if it had none. CommaLocale
 * tries locale names in turn and restores the previous locale by name.
 */
#include "SupportTempDir.h"

#include <QDir>
#include <cstdlib>

namespace orvalis::test {

TempHome::TempHome() : FOldConfig(qgetenv("XDG_CONFIG_HOME")), FHadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    QDir(FDir.path()).mkpath("config");
    qputenv("XDG_CONFIG_HOME", FDir.filePath("config").toUtf8());
}

TempHome::~TempHome()
{
    if (FHadConfig)
        qputenv("XDG_CONFIG_HOME", FOldConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

CommaLocale::CommaLocale()
{
    // Passing nullptr only queries the locale, and the name is copied before the loop can change
    // it.
    const char* old = std::setlocale(LC_ALL, nullptr);
    FOld = old ? old : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            FActive = true;
            break;
        }
    }
}

CommaLocale::~CommaLocale()
{
    std::setlocale(LC_ALL, FOld.c_str());
}

}  // namespace orvalis::test
