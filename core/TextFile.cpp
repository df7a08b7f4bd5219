#include "core/TextFile.h"

#include "core/PathGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace orvalis {

namespace {

std::string Reason(int AErr)
{
    return std::strerror(AErr);
}

[[noreturn]] void RaiseCreate(const std::string& AFileName, int AErr)
{
    throw EFileError("Cannot create file \"" + AFileName + "\". " + Reason(AErr));
}

// The file could be created but its content not written (a full disk, a quota): said as such,
// so the user looks for space rather than at permissions.
[[noreturn]] void RaiseWrite(const std::string& AFileName, int AErr)
{
    throw EFileError("Cannot write file \"" + AFileName + "\". " + Reason(AErr));
}

// Closes the descriptor and removes the temporary file unless the save went through.
class TTempFile {
public:
    TTempFile(std::string AName, int AFd) : FName(std::move(AName)), FFd(AFd) {}
    ~TTempFile()
    {
        if (FFd >= 0)
            ::close(FFd);
        if (!FKept)
            ::unlink(FName.c_str());
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    int Fd() const { return FFd; }
    int Close()
    {
        const int r = ::close(FFd);
        FFd = -1;
        return r;
    }
    void Keep() { FKept = true; }

private:
    std::string FName;
    int FFd;
    bool FKept = false;
};

std::atomic<unsigned> GTempCounter{0};

// The name of a save's temporary file: the target's, ".tmp", the process id, "_", a counter.
std::string TempFileName(const std::string& ATarget, unsigned ACounter)
{
    return ATarget + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(ACounter);
}

// A symbolic link is saved through: the file it points at is replaced.
std::filesystem::path SaveTarget(const std::string& AFileName)
{
    namespace fs = std::filesystem;
    fs::path target(AFileName);
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    return target;
}

// The process id in "<ATarget name>.tmp<pid>_<counter>", or 0 when AName is not one.
pid_t TempFileProcess(std::string_view AName, std::string_view ATargetName)
{
    const std::string_view head = ".tmp";
    if (AName.size() <= ATargetName.size() + head.size() || AName.substr(0, ATargetName.size()) != ATargetName ||
        AName.substr(ATargetName.size(), head.size()) != head)
        return 0;
    const std::string_view rest = AName.substr(ATargetName.size() + head.size());
    const std::size_t bar = rest.find('_');
    if (bar == 0 || bar == std::string_view::npos || bar + 1 == rest.size() || bar > 9)
        return 0;
    for (std::size_t i = 0; i < rest.size(); ++i)
        if (i != bar && (rest[i] < '0' || rest[i] > '9'))
            return 0;
    long pid = 0;
    for (std::size_t i = 0; i < bar; ++i)
        pid = pid * 10 + (rest[i] - '0');
    return pid > 0 ? pid_t(pid) : 0;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& AFileName)
{
    const std::filesystem::path target = SaveTarget(AFileName);
    const std::string targetName = target.filename().string();
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const pid_t pid = TempFileProcess(e->d_name, targetName);
        // Only a process that no longer exists has finished with its file; a live one (or
        // one that is not ours to signal) may be saving right now.
        if (pid == 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        const std::filesystem::path name = folder / e->d_name;
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::unlink(name.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::string ReadWholeFile(const std::string& AFileName)
{
    // Only a regular file, and within a bound: a device or a FIFO named by mistake must
    // neither block nor fill the memory.
    return ReadInputFile(AFileName, MaxCalibrationFileBytes);
}

void WriteFileAtomic(const std::string& AFileName, std::string_view AContent)
{
    WriteFileAtomicInPieces(AFileName, [AContent](const TFilePieceWriter& AWrite) { AWrite(AContent); });
}

void WriteFileAtomicInPieces(const std::string& AFileName,
                             const std::function<void(const TFilePieceWriter&)>& AWriteContent)
{
    namespace fs = std::filesystem;
    // Through a symbolic link, replace the file it points at and keep the link.
    const fs::path target = SaveTarget(AFileName);
    struct stat old {};
    const bool hadOld = ::stat(target.c_str(), &old) == 0;
    if (hadOld && S_ISDIR(old.st_mode))
        RaiseCreate(AFileName, EISDIR);
    // Only a regular file is ever replaced: the rename would put a file in place of a device,
    // a FIFO or a socket.
    CheckOutputPath(AFileName);
    // A file the user may not write stays protected, as with writing it in place.
    if (hadOld && ::access(target.c_str(), W_OK) != 0)
        RaiseCreate(AFileName, errno);

    // The temporary file lives in the same folder so that the rename cannot cross file systems.
    int fd = -1;
    std::string tempName;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempName = TempFileName(target.string(), GTempCounter++);
        fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            RaiseCreate(AFileName, errno);
    }
    if (fd < 0)
        RaiseCreate(AFileName, EEXIST);
    TTempFile temp(tempName, fd);
    if (hadOld)
        (void)::fchmod(fd, old.st_mode & 07777);

    AWriteContent([&](std::string_view APiece) {
        const char* p = APiece.data();
        std::size_t left = APiece.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                RaiseWrite(AFileName, errno);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    });
    if (::fsync(fd) != 0)
        RaiseWrite(AFileName, errno);
    if (temp.Close() != 0)
        RaiseWrite(AFileName, errno);
    if (::rename(tempName.c_str(), target.c_str()) != 0)
        throw EFileError("Cannot replace file \"" + AFileName + "\". " + Reason(errno));
    temp.Keep();
    // Make the rename itself durable; a failure here loses nothing that is not already saved.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
}

std::string ExtractFileName(const std::string& AFileName)
{
    const std::size_t p = AFileName.find_last_of('/');
    return p == std::string::npos ? AFileName : AFileName.substr(p + 1);
}

}  // namespace orvalis
