// The one guard for every path: which outputs may be written, which inputs read, and the lock
// calibration writers take.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/PathGuard.h"
#include "core/TextFile.h"
#include "support/SupportTempDir.h"

using namespace orvalis;

namespace {

// A socket file at AName, kept open for the object's life.
class TSocketFile {
public:
    explicit TSocketFile(const std::string& AName) : FFd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, AName.c_str(), sizeof addr.sun_path - 1);
        FBound = AName.size() < sizeof addr.sun_path &&
                 ::bind(FFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~TSocketFile() { ::close(FFd); }
    bool Bound() const { return FBound; }

private:
    int FFd;
    bool FBound = false;
};

}  // namespace

// Outputs: one table of names and what the guard says about them.
TEST(PathGuard, OutputsTable)
{
    test::TempHome home;
    const std::string dir = home.Path().toStdString();
    const std::string input = dir + "/in.s1p", other = dir + "/other.s1p";
    WriteFileAtomic(input, "x");
    WriteFileAtomic(other, "y");
    ASSERT_EQ(::symlink(input.c_str(), (dir + "/link.s1p").c_str()), 0);
    ASSERT_EQ(::link(input.c_str(), (dir + "/hard.s1p").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const TSocketFile socket(dir + "/sock");
    ASSERT_TRUE(socket.Bound());

    struct TCase {
        std::string Name;
        std::string Problem;  // the start of the refusal; empty: may be written
    };
    const std::vector<TCase> cases = {
        {other, ""},
        {dir + "/new.s1p", ""},
        {dir, "is a folder"},
        {dir + "/fifo", "is not a regular file (a pipe)"},
        {dir + "/sock", "is not a regular file (a socket)"},
        {"/dev/null", "is not a regular file (a device)"},
        {input, "is the input file"},
        {dir + "/link.s1p", "is the input file"},  // through a symbolic link
        {dir + "/hard.s1p", "is the input file"},  // another name of the same file
        {dir + "/./in.s1p", "is the input file"},
    };
    for (const TCase& c : cases) {
        const std::string why = OutputPathProblem(c.Name, {input});
        EXPECT_EQ(why.substr(0, c.Problem.size()), c.Problem) << c.Name << ": " << why;
        EXPECT_EQ(why.empty(), c.Problem.empty()) << c.Name << ": " << why;
        if (c.Problem.empty())
            EXPECT_NO_THROW(CheckOutputPath(c.Name, {input}));
        else
            EXPECT_THROW(CheckOutputPath(c.Name, {input}), EPathError) << c.Name;
    }
    // Every writer goes through WriteFileAtomic, which keeps devices, FIFOs and sockets as they are.
    for (const std::string& name : {dir + "/fifo", dir + "/sock", std::string("/dev/null")}) {
        struct stat before {};
        ASSERT_EQ(::stat(name.c_str(), &before), 0);
        EXPECT_THROW(WriteFileAtomic(name, "data"), EPathError) << name;
        struct stat after {};
        ASSERT_EQ(::stat(name.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << name;
    }
    EXPECT_TRUE(IsStdoutName("-"));
    EXPECT_FALSE(IsStdoutName("./-"));
}

// Inputs: only a regular file within its bound; a FIFO neither blocks the open nor is read, a
// device that never ends is refused before a byte is read.
TEST(PathGuard, InputsTable)
{
    test::TempHome home;
    const std::string dir = home.Path().toStdString();
    WriteFileAtomic(dir + "/small.txt", "0123456789");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    struct TCase {
        std::string Name;
        std::uint64_t Limit;
        std::string Error;  // part of the message; empty: read
    };
    const std::vector<TCase> cases = {
        {dir + "/small.txt", 10, ""},
        {dir + "/small.txt", 9, "larger than"},
        {dir + "/fifo", MaxTouchstoneFileBytes, "is not a regular file (a pipe)"},
        {"/dev/zero", MaxCalibrationFileBytes, "is not a regular file (a device)"},
        {"/dev/urandom", MaxCalibrationFileBytes, "is not a regular file (a device)"},
        {dir, MaxSettingsFileBytes, "folder"},
        {dir + "/missing", 10, "No such file"},
    };
    for (const TCase& c : cases) {
        try {
            const std::string text = ReadInputFile(c.Name, c.Limit);
            EXPECT_TRUE(c.Error.empty()) << c.Name << " was read";
            EXPECT_EQ(text, "0123456789");
        } catch (const EFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << c.Name << ": " << e.what();
            EXPECT_FALSE(c.Error.empty()) << e.what();
        }
        if (c.Error.empty() || c.Error == "No such file")
            EXPECT_NO_THROW(CheckInputPath(c.Name, c.Limit)) << c.Name;
        else
            EXPECT_THROW(CheckInputPath(c.Name, c.Limit), EPathError) << c.Name;
    }
    // ReadWholeFile, which calibration and settings files use, is guarded too.
    EXPECT_THROW(ReadWholeFile("/dev/zero"), EPathError);
    EXPECT_THROW(ReadWholeFile(dir + "/fifo"), EPathError);
}

// A write that fails after the file was created is reported as a failed write, not as a file
// that could not be created, and leaves the old file as it was.
TEST(PathGuard, AFailedWriteSaysSo)
{
    test::TempHome home;
    const std::string name = home.File("big.txt").toStdString();
    WriteFileAtomic(name, "old");
    // A file size limit makes the write itself fail, as a full disk does.
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        WriteFileAtomic(name, std::string(1000, 'x'));
    } catch (const EFileError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(message.rfind("Cannot write file \"" + name + "\". ", 0), 0u) << message;
    EXPECT_EQ(test::ReadBytes(name), "old");
}

// The lock follows the file that the name leads to: a writer that replaced the file while
// another waited leaves the waiting one locking the new file, which a third then waits for.
TEST(PathGuard, LockFollowsTheReplacedFile)
{
    test::TempHome home;
    const std::string name = home.File("cal.ini").toStdString();
    auto first = std::make_unique<TFileLock>(name);
    EXPECT_TRUE(first->Created());
    std::promise<void> locked, release;
    std::thread second([&] {
        const TFileLock lock(name);
        locked.set_value();
        release.get_future().wait();
    });
    WriteFileAtomic(name, "[Settings]\r\n");  // the first writer replaces the file
    first.reset();
    locked.get_future().wait();
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the second writer does not hold the file's lock";
    release.set_value();
    second.join();
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    // A lock that created a file nobody wrote leaves nothing behind.
    const std::string unused = home.File("unused.ini").toStdString();
    { const TFileLock lock(unused); }
    EXPECT_NE(::access(unused.c_str(), F_OK), 0);
}
