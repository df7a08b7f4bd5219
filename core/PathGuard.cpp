/*
 * Checks paths before use and opens inputs so that only regular files within a byte bound are
 * read. The output check returns a reason text, which CheckOutputPath turns into EPathError, while
 * the input checks raise directly. TInputFile opens without blocking, checks type and size on the
 * open descriptor, then restores blocking reads and counts the bytes read against the same bound;
 * ReadInputFile calls Read until it returns 0. TFileLock opens and locks again until the locked
 * descriptor is the file now at the name, and its destructor removes a file it created that stayed
 * empty.
 */
#include "core/PathGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvalis {

namespace {

std::string Quoted(const std::string& AFileName)
{
    return "\"" + AFileName + "\"";
}

std::string NotRegular(mode_t AMode)
{
    if (S_ISDIR(AMode))
        return "is a folder, not a file";
    // Every non-regular type other than folder, pipe and socket is reported as a device.
    const char* what = S_ISFIFO(AMode) ? "a pipe" : S_ISSOCK(AMode) ? "a socket" : "a device";
    return std::string("is not a regular file (") + what + "); it is left as it is";
}

std::string Megabytes(std::uint64_t ABytes)
{
    // Whole mebibytes, rounded down: a limit of 256 << 20 shows as "256 MB".
    return std::to_string(ABytes >> 20) + " MB";
}

[[noreturn]] void TooLarge(const std::string& AFileName, std::uint64_t ALimit)
{
    throw EPathError("Cannot open file " + Quoted(AFileName) + ": it is larger than " + Megabytes(ALimit) +
                     ", more than a file of this kind holds");
}

}  // namespace

bool IsStdoutName(std::string_view AFileName)
{
    return AFileName == "-";
}

bool SameFile(const std::string& AFirst, const std::string& ASecond)
{
    struct stat a {};
    struct stat b {};
    // A name that fails stat, a missing one included, is never the same file as anything.
    return ::stat(AFirst.c_str(), &a) == 0 && ::stat(ASecond.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::string OutputPathProblem(const std::string& AFileName, const std::vector<std::string>& AInputs)
{
    struct stat st {};
    if (::stat(AFileName.c_str(), &st) != 0)
        return {};  // not there yet (or not reachable: the write reports why)
    if (!S_ISREG(st.st_mode))
        return NotRegular(st.st_mode);
    // Inputs are compared only once the output exists, since a missing output can be no input.
    for (const std::string& input : AInputs)
        if (SameFile(AFileName, input))
            return "is the input file " + Quoted(input) + " of the same command, which it would overwrite";
    return {};
}

void CheckOutputPath(const std::string& AFileName, const std::vector<std::string>& AInputs)
{
    if (const std::string why = OutputPathProblem(AFileName, AInputs); !why.empty())
        throw EPathError("Cannot create file " + Quoted(AFileName) + ": it " + why);
}

void CheckInputPath(const std::string& AFileName, std::uint64_t ALimit)
{
    struct stat st {};
    if (::stat(AFileName.c_str(), &st) != 0)
        return;
    if (!S_ISREG(st.st_mode))
        throw EPathError("Cannot open file " + Quoted(AFileName) + ": it " + NotRegular(st.st_mode));
    if (static_cast<std::uint64_t>(st.st_size) > ALimit)
        TooLarge(AFileName, ALimit);
}

TInputFile::TInputFile(const std::string& AFileName, std::uint64_t ALimit) : FName(AFileName), FLimit(ALimit)
{
    // Without blocking: opening a FIFO for reading would wait for a writer for ever.
    FFd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (FFd < 0)
        throw EFileError("Cannot open file " + Quoted(AFileName) + ". " + std::strerror(errno));
    struct stat st {};
    // Type and size come from the open descriptor, not the name, so the checks apply to the file
    // actually opened.
    if (::fstat(FFd, &st) != 0) {
        // errno is saved because close may overwrite it before the message is built.
        const int err = errno;
        ::close(FFd);
        throw EFileError("Cannot open file " + Quoted(AFileName) + ". " + std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(FFd);
        throw EPathError("Cannot open file " + Quoted(AFileName) + ": it " + NotRegular(st.st_mode));
    }
    FSize = static_cast<std::uint64_t>(st.st_size);
    if (FSize > FLimit) {
        ::close(FFd);
        TooLarge(AFileName, FLimit);
    }
    // With the file known to be regular, blocking reads are restored; a failure to get or set the
    // flags is ignored.
    const int flags = ::fcntl(FFd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(FFd, F_SETFL, flags & ~O_NONBLOCK);
}

TInputFile::~TInputFile()
{
    if (FFd >= 0)
        ::close(FFd);
}

std::size_t TInputFile::Read(char* ABuffer, std::size_t ASize)
{
    for (;;) {
        const ssize_t n = ::read(FFd, ABuffer, ASize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EFileError("Cannot read file " + Quoted(FName) + ". " + std::strerror(errno));
        }
        // FRead totals the bytes of every call, so growth after the size check is caught once the
        // total passes FLimit.
        FRead += static_cast<std::uint64_t>(n);
        if (FRead > FLimit)
            TooLarge(FName, FLimit);  // it grew while being read
        return static_cast<std::size_t>(n);
    }
}

std::string ReadInputFile(const std::string& AFileName, std::uint64_t ALimit)
{
    TInputFile file(AFileName, ALimit);
    std::string data;
    // Reserves the size seen at open; a file that grew since only costs a reallocation.
    data.reserve(static_cast<std::size_t>(file.Size()));
    char buf[65536];
    // Read returns 0 at end of file, which ends the loop.
    while (const std::size_t n = file.Read(buf, sizeof buf))
        data.append(buf, n);
    return data;
}

TFileLock::TFileLock(const std::string& AFileName) : FName(AFileName)
{
    // The writers replace the file by renaming a new one over it: a lock taken on the file that
    // was just replaced guards nothing, so lock again until the locked file is the named one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat before {};
        const bool existed = ::stat(AFileName.c_str(), &before) == 0;
        if (existed && !S_ISREG(before.st_mode))
            throw EPathError("Cannot create file " + Quoted(AFileName) + ": it " + NotRegular(before.st_mode));
        // O_CREAT creates a missing file empty, and read-only access is enough for flock.
        // O_NONBLOCK keeps a FIFO that takes the name after the stat from blocking the open.
        const int fd = ::open(AFileName.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd < 0)
            throw EFileError("Cannot create file " + Quoted(AFileName) + ". " + std::strerror(errno));
        int r;
        do
            r = ::flock(fd, LOCK_EX);
        while (r != 0 && errno == EINTR);
        // ENOLCK and EOPNOTSUPP mean a file system without locks: the descriptor is kept unlocked
        // instead of failing.
        if (r != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
            const int err = errno;
            ::close(fd);
            throw EFileError("Cannot lock file " + Quoted(AFileName) + ". " + std::strerror(err));
        }
        struct stat locked {};
        struct stat now {};
        // A rename between this attempt's open and its lock makes the locked file and the named
        // one differ, and the loop then starts over, up to 100 attempts.
        if (::fstat(fd, &locked) == 0 && ::stat(AFileName.c_str(), &now) == 0 && locked.st_dev == now.st_dev &&
            locked.st_ino == now.st_ino) {
            FFd = fd;
            // existed comes from this attempt's stat, taken before its open.
            FCreated = !existed;
            return;
        }
        ::close(fd);
    }
    throw EFileError("Cannot lock file " + Quoted(AFileName) + ". It keeps being replaced");
}

TFileLock::~TFileLock()
{
    if (FFd < 0)
        return;
    // A file the lock created and nobody wrote is not left behind.
    struct stat locked {};
    struct stat now {};
    // The file is removed only when this lock created it, it is still empty and it is still the
    // file at the name; a file written to or renamed over in the meantime stays.
    if (FCreated && ::fstat(FFd, &locked) == 0 && locked.st_size == 0 && ::stat(FName.c_str(), &now) == 0 &&
        locked.st_dev == now.st_dev && locked.st_ino == now.st_ino)
        ::unlink(FName.c_str());
    ::close(FFd);  // releases the lock
}

}  // namespace orvalis
