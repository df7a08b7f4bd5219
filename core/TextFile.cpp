#include "core/TextFile.h"

#include "core/PathGuard.h"

#include <fcntl.h>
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

}  // namespace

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
    fs::path target(AFileName);
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec)
            target = resolved;
    }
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
        tempName = target.string() + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(GTempCounter++);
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
