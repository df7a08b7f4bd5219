// Saving in pieces: the file is the pieces in order, and a writer that fails halfway leaves the
// old file and no temporary file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <stdexcept>
#include <string>

#include "core/TextFile.h"
#include "support/SupportTempDir.h"

namespace orvalis {
namespace {

// A process that starts saving AName and stops halfway, as a run does when it is killed during
// its save; returns once the temporary file holds the first piece.
pid_t SaveHalfway(const std::string& AName)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        try {
            WriteFileAtomicInPieces(AName, [&](const TFilePieceWriter& AWrite) {
                AWrite("half of it");
                (void)!::write(ready[1], "x", 1);
                for (;;)
                    ::pause();
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return started ? pid : -1;
}

QStringList FolderFiles(const test::TempHome& AHome)
{
    QStringList files = QDir(AHome.Path()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    return files;
}

// A save killed halfway leaves its temporary file and the old file; the next run removes that
// temporary, not the one of a save still under way nor anything else.
TEST(TextFile, TemporariesOfKilledSavesAreRemovedThoseOfLiveOnesKept)
{
    test::TempHome home;
    const std::string name = home.File("latest.s1p").toStdString();
    WriteFileAtomic(name, "old\n");
    WriteFileAtomic(home.File("latest.s1p.tmp12x_1").toStdString(), "not ours");
    WriteFileAtomic(home.File("other.s1p.tmp999999999_1").toStdString(), "another target's");
    const pid_t killed = SaveHalfway(name);
    ASSERT_GT(killed, 0);
    ::kill(killed, SIGKILL);
    ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
    const pid_t live = SaveHalfway(name);
    ASSERT_GT(live, 0);
    // The counter after the process id is the saving process's own.
    const auto tempOf = [&](pid_t APid) {
        const QStringList t = QDir(home.Path()).entryList({QString("latest.s1p.tmp%1_*").arg(APid)}, QDir::Files);
        return t.size() == 1 ? t.front() : QString();
    };
    const QString killedTemp = tempOf(killed), liveTemp = tempOf(live);
    ASSERT_FALSE(killedTemp.isEmpty());
    ASSERT_FALSE(liveTemp.isEmpty());

    EXPECT_EQ(RemoveStaleTemporaries(name), 1);
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
    QStringList left{"latest.s1p", "latest.s1p.tmp12x_1", liveTemp, "other.s1p.tmp999999999_1"};
    left.sort();
    EXPECT_EQ(FolderFiles(home), left);
    EXPECT_EQ(test::ReadBytes(name), "old\n");
    // Now that its process has gone too, the second one is stale as well.
    EXPECT_EQ(RemoveStaleTemporaries(name), 1);
    EXPECT_EQ(RemoveStaleTemporaries(home.File("gone/latest.s1p").toStdString()), 0);
}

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
