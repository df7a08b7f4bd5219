#pragma once
// One guard for the paths the program reads and writes, whichever command or dialog names them.
//
// Outputs: call CheckOutputPath(name, inputs) before writing (before a long measurement, so it
// is not thrown away at the end). It refuses a folder, a device node, a FIFO and a socket (only
// a regular file is ever replaced: `--out /dev/null` must not replace the system's null
// device), and any of the command's own inputs, compared by file identity with links followed.
// A name that does not exist yet passes. "-" is the standard output where a command writes
// text: such commands test IsStdoutName() first and write to stdout; others refuse it.
// WriteFileAtomic (core/TextFile.h) applies the device/FIFO/socket check itself, so a writer
// that forgets the call still replaces regular files only.
//
// Inputs: open them with TInputFile or ReadInputFile and a bound suited to their kind
// (Max...FileBytes below). Only a regular file is read; a FIFO is opened without blocking and
// then refused, so no path can block the program or make it read without end.
//
// Calibration files are written under an advisory lock (TFileLock) by every writer that reads
// the file first and writes it back, so two concurrent writers keep each other's changes.
//
// Refusals raise EPathError, an EFileError: every handler of file errors reports them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/TextFile.h"

namespace orvalis {

class EPathError : public EFileError {
public:
    using EFileError::EFileError;
};

// Size bounds per kind of input. The Touchstone reader streams, so its bound only keeps a
// runaway file from taking minutes; a calibration of three standards of 100000 points takes
// about 15 MB; a settings file a few hundred bytes.
inline constexpr std::uint64_t MaxTouchstoneFileBytes = std::uint64_t(2) << 30;
inline constexpr std::uint64_t MaxCalibrationFileBytes = std::uint64_t(256) << 20;
inline constexpr std::uint64_t MaxSettingsFileBytes = std::uint64_t(1) << 20;
inline constexpr std::uint64_t MaxTextFileBytes = std::uint64_t(64) << 20;

// True for "-", which names the standard output where a command writes text.
bool IsStdoutName(std::string_view AFileName);

// True when both names lead to one existing file (links of either kind followed).
bool SameFile(const std::string& AFirst, const std::string& ASecond);

// Why AFileName may not be written, or an empty text when it may: "is a folder, not a file",
// "is not a regular file (a device|a pipe|a socket); it is left as it is", or "is the input file
// "<input>" of the same command, which it would overwrite". A regular file and a name not yet
// there may be written. Does not look at "-": see IsStdoutName.
std::string OutputPathProblem(const std::string& AFileName, const std::vector<std::string>& AInputs = {});
// The same as an error: raises EPathError "Cannot create file "<name>": it <why>".
void CheckOutputPath(const std::string& AFileName, const std::vector<std::string>& AInputs = {});

// Raises EPathError when AFileName exists and is not a regular file, or is larger than ALimit.
// Passes for a name that does not exist (the caller decides what a missing file means).
void CheckInputPath(const std::string& AFileName, std::uint64_t ALimit);

// An input file open for reading: a regular file of at most ALimit bytes. Raises EFileError
// "Cannot open file "<name>". <reason>" when it cannot be opened, EPathError when it is not a
// regular file or is too large.
class TInputFile {
public:
    TInputFile(const std::string& AFileName, std::uint64_t ALimit);
    ~TInputFile();
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    // Up to ASize bytes; 0 at the end. Raises EFileError on a read error and EPathError once
    // the file has grown past the bound while being read.
    std::size_t Read(char* ABuffer, std::size_t ASize);
    // The size when opened.
    std::uint64_t Size() const { return FSize; }

private:
    std::string FName;
    std::uint64_t FLimit;
    std::uint64_t FSize = 0;
    std::uint64_t FRead = 0;
    int FFd = -1;
};

// The whole of a regular file of at most ALimit bytes (TInputFile's errors).
std::string ReadInputFile(const std::string& AFileName, std::uint64_t ALimit);

// An exclusive advisory lock (flock) on a file, held for the object's life; the file is created
// empty when missing. Writers of one file that lock it around their read-modify-write keep
// each other's changes. Raises EFileError when the file cannot be opened or locked; a file
// system without locks only loses the protection (no error). A file the lock created and that
// is still empty when the lock ends is removed again.
class TFileLock {
public:
    explicit TFileLock(const std::string& AFileName);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    // True when the file did not exist before the lock created it.
    bool Created() const { return FCreated; }

private:
    std::string FName;
    int FFd = -1;
    bool FCreated = false;
};

}  // namespace orvalis
