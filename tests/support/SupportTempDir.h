#pragma once
#include <QString>
#include <QTemporaryDir>
#include <clocale>
#include <fstream>
#include <sstream>
#include <string>

namespace orvalis::test {

// The bytes of a file, or an empty text when it cannot be read (tests compare exact bytes).
inline std::string ReadBytes(const std::string& AName)
{
    std::ifstream in(AName, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A temporary folder that also redirects per-user settings there, so no test reads or
// writes the real settings (and none can auto-connect to a real network).
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    QString Path() const { return FDir.path(); }
    QString File(const QString& AName) const { return FDir.filePath(AName); }

private:
    QTemporaryDir FDir;
    QByteArray FOldConfig;
    bool FHadConfig;
};

// Switches the C numeric locale to one with ',' as decimal separator for the guard's life.
// Returns false from Active() when no such locale is installed.
class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool Active() const { return FActive; }

private:
    std::string FOld;
    bool FActive = false;
};

}  // namespace orvalis::test
