// Saving in pieces: the file is the pieces in order, and a writer that fails halfway leaves the
// old file and no temporary file behind.
#include <gtest/gtest.h>

#include <QDir>
#include <stdexcept>
#include <string>

#include "core/TextFile.h"
#include "support/SupportTempDir.h"

namespace orvalis {
namespace {

TEST(TextFile, APieceByPieceSaveIsAllOrNothing)
{
    test::TempHome home;
    const std::string name = home.File("response.csv").toStdString();
    WriteFileAtomic(name, "old\n");

    WriteFileAtomicInPieces(name, [](const TFilePieceWriter& AWrite) {
        AWrite("a,b\n");
        AWrite("");
        for (int i = 0; i < 3; ++i)
            AWrite(std::string(70000, char('0' + i)));
        AWrite("\nend\n");
    });
    EXPECT_EQ(test::ReadBytes(name),
              "a,b\n" + std::string(70000, '0') + std::string(70000, '1') + std::string(70000, '2') + "\nend\n");

    WriteFileAtomic(name, "old\n");
    EXPECT_THROW(WriteFileAtomicInPieces(name,
                                         [](const TFilePieceWriter& AWrite) {
                                             AWrite("half of it");
                                             throw std::runtime_error("the content failed");
                                         }),
                 std::runtime_error);
    EXPECT_EQ(test::ReadBytes(name), "old\n");
    EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"response.csv"});

    // A file that cannot be made is said before any content is asked for.
    bool asked = false;
    EXPECT_THROW(WriteFileAtomicInPieces(home.File("missing/r.csv").toStdString(),
                                         [&asked](const TFilePieceWriter&) { asked = true; }),
                 EFileError);
    EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace orvalis
