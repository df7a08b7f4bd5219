// "View Readme.txt" finds the readme in a build tree and in an installed program.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "app/shell/ReadmeFile.h"
#include "support/SupportTempDir.h"

namespace orvalis {
namespace {

void Touch(const QString& AName)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(AName).path()));
    QFile f(AName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Orvalis\n");
}

TEST(ReadmeFile, BesideTheProgramOrInTheInstalledDocFolder)
{
    struct TCase {
        const char* What;
        QStringList Files;  // relative to a prefix whose bin/ holds the program
        QString Expected;   // relative to the prefix; empty: nothing found
    };
    const TCase cases[] = {
        {"build tree", {"bin/Readme.txt"}, "bin/Readme.txt"},
        {"installed", {"share/doc/orvalis/Readme.txt"}, "share/doc/orvalis/Readme.txt"},
        {"both: the one beside wins", {"bin/Readme.txt", "share/doc/orvalis/Readme.txt"}, "bin/Readme.txt"},
        {"none", {}, ""},
        {"a folder of that name is no readme", {"bin/Readme.txt/x", "share/doc/orvalis/Readme.txt/x"}, ""},
        {"another package's doc folder", {"share/doc/other/Readme.txt"}, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        test::TempHome home;
        const QDir prefix(home.Path());
        ASSERT_TRUE(prefix.mkpath("bin"));
        for (const QString& f : c.Files)
            Touch(prefix.filePath(f));
        const QString found = FindReadme(prefix.filePath("bin"));
        if (c.Expected.isEmpty())
            EXPECT_TRUE(found.isEmpty()) << found.toStdString();
        else
            EXPECT_EQ(found, QDir::cleanPath(prefix.filePath(c.Expected)));
    }
}

}  // namespace
}  // namespace orvalis
