#pragma once
// Whole-file reading and crash-safe writing. A save goes to a temporary file beside the target,
// which replaces the target only when it is complete: a failed or interrupted save never
// destroys the previous file.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvalis {

// A file that could not be opened, read or written; the message names the file and the
// system's reason.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of a regular file of at most 256 MB (core/PathGuard.h). Raises EFileError
// "Cannot open file "<name>". <reason>", EPathError for a device, FIFO, socket or a larger file.
std::string ReadWholeFile(const std::string& AFileName);

// Replaces AFileName by AContent atomically. An existing file keeps its permissions.
// Raises EFileError naming the file and the step that failed: "Cannot create file" (the file
// could not be made: permissions, a missing folder, a device or FIFO under the name), "Cannot
// write file" (its content could not be written: a full disk) or "Cannot replace file" (the
// finished file could not take the old one's place); any old file stays as it was.
void WriteFileAtomic(const std::string& AFileName, std::string_view AContent);

// The same for content too large to hold whole: AWriteContent is given a function that appends
// a piece to the file. The same errors; when AWriteContent raises, the new file is dropped and
// any old file stays as it was.
using TFilePieceWriter = std::function<void(std::string_view)>;
void WriteFileAtomicInPieces(const std::string& AFileName,
                             const std::function<void(const TFilePieceWriter&)>& AWriteContent);

// Removes the temporary files that saves of AFileName (as WriteFileAtomic names them) left
// behind in a process that no longer runs, killed during the save; those of running processes,
// and any other file, stay. Returns how many were removed; errors are ignored.
int RemoveStaleTemporaries(const std::string& AFileName);

// The file name without its folder.
std::string ExtractFileName(const std::string& AFileName);

}  // namespace orvalis
