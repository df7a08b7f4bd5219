#pragma once
// Which files remote commands may touch. A client names paths on this machine, so by default
// only the user's own folders are open to it (home, the program's configuration folder, the
// temporary folder), after symbolic links and ".." are resolved; and only regular files are
// read or replaced, never devices, pipes or sockets.
#include <string>
#include <vector>

namespace orvalis {

class TScpiFileGuard {
public:
    // ARoots: the allowed folders; AAnyFolder: every folder is allowed (the type checks stay).
    TScpiFileGuard(std::vector<std::string> ARoots, bool AAnyFolder);

    // The resolved path of an existing regular file to read. Raises EScpiError -256 when it
    // does not exist, -257 when it is not a regular file or lies outside the allowed folders.
    std::string CheckRead(const std::string& APath) const;
    // The resolved path of a file to write: its folder must exist; an existing target must be
    // a regular file. Raises -257 otherwise, or outside the allowed folders.
    std::string CheckWrite(const std::string& APath) const;

    bool AnyFolder() const { return FAnyFolder; }

private:
    bool Allowed(const std::string& AResolved) const;

    std::vector<std::string> FRoots;  // resolved
    bool FAnyFolder;
};

}  // namespace orvalis
