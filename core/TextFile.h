#pragma once
// Whole-file reading and crash-safe writing. A save goes to a temporary file beside the target,
// which replaces the target only when it is complete: a failed or interrupted save never
// destroys the previous file.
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

// The bytes of a file. Raises EFileError "Cannot open file "<name>". <reason>".
std::string ReadWholeFile(const std::string& AFileName);

// Replaces AFileName by AContent atomically. An existing file keeps its permissions.
// Raises EFileError "Cannot create file "<name>". <reason>" and leaves any old file as it was.
void WriteFileAtomic(const std::string& AFileName, std::string_view AContent);

// The file name without its folder.
std::string ExtractFileName(const std::string& AFileName);

}  // namespace orvalis
