#pragma once
#include <QString>

namespace orvalis {

// The folder, relative to the executable's, where an installed program keeps its readme
// (<prefix>/bin -> <prefix>/share/doc/orvalis). The install rules use the same path.
inline constexpr const char* InstalledReadmeFolder = "../share/doc/orvalis";

// The readme that "View Readme.txt" opens: beside the program (a build tree, or a folder the
// program was copied to), else in the installed documentation folder. Empty when neither exists.
QString FindReadme(const QString& AProgramFolder);

}  // namespace orvalis
