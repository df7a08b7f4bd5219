#pragma once
// Which files remote commands may touch. A client names paths on this machine, so by default
// only the user's own folders are open to it (home, the program's configuration folder, the
// temporary folder), after symbolic links and ".." are resolved; and only regular files are
// read or replaced, never devices, pipes or sockets. The program's own files (its settings and
// calibration files) are never replaced, wherever they lie.
#include <functional>
#include <string>
#include <vector>

namespace orvalis {

class TVnaResults;
enum class TTouchstoneVersion;

class TScpiFileGuard {
public:
    // The files no command may replace, asked at every check (the calibration file changes).
    using TProtectedFiles = std::function<std::vector<std::string>()>;

    // ARoots: the allowed folders; AAnyFolder: every folder is allowed (the type checks stay).
    TScpiFileGuard(std::vector<std::string> ARoots, bool AAnyFolder, TProtectedFiles AProtected = {});

    // The resolved path of an existing regular file to read. Raises EScpiError -256 when it
    // does not exist, -257 when it is not a regular file or lies outside the allowed folders.
    std::string CheckRead(const std::string& APath) const;
    // The resolved path of a file to write: its folder must exist; an existing target must be
    // a regular file and none of the protected files. Raises -257 otherwise, or outside the
    // allowed folders.
    std::string CheckWrite(const std::string& APath) const;

    bool AnyFolder() const { return FAnyFolder; }

private:
    bool Allowed(const std::string& AResolved) const;

    std::vector<std::string> FRoots;  // resolved
    bool FAnyFolder;
    TProtectedFiles FProtected;
};

// A measurement saved remotely goes only to a Touchstone file of its kind: ATwoPort (transmission)
// to a name ending ".s2p", reflection to ".s1p" (any case), and an existing file is replaced only
// when this program reads it as Touchstone data (an empty file too), so no other file is lost to a
// wrong name. Raises EScpiError -257 otherwise. AResolved: as CheckWrite returns it.
void CheckTouchstoneTarget(const std::string& AResolved, bool ATwoPort);
// MMEMory:STORe:SNP for any instrument: the measurement of AResults (reflection as s1p, else
// transmission as s2p) written to AResolved after the check above; EScpiError on failure.
void StoreResultsTouchstone(const TVnaResults& AResults, const std::string& AResolved, TTouchstoneVersion AVersion);

}  // namespace orvalis
