/*
 * Decides which paths on this machine remote commands may read or write, and guards saving a
 * measurement as Touchstone. Resolve turns a client's name into an absolute path with links and
 * ".." resolved. CheckRead and CheckWrite then test that path against the roots the constructor
 * resolved once, and then check the file's type. CheckWrite also asks the protected-file callback
 * on each call. StoreResultsTouchstone expects a path already returned by CheckWrite, picks the
 * kind of data, checks the target through CheckTouchstoneTarget, and maps any failure to an SCPI
 * error code.
 */
#include "scpi/ScpiFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/PathGuard.h"
#include "results/VnaResults.h"
#include "scpi/ScpiParser.h"
#include "touchstone/TouchStone.h"

namespace orvalis {

namespace fs = std::filesystem;

namespace {

// A relative name is taken from the process's current folder, and the existing part of the path
// has its symbolic links and ".." resolved, so later checks see where the path really leads. An
// empty name, or one with an embedded NUL byte, is refused before the filesystem sees it.
fs::path Resolve(const std::string& APath)
{
    if (APath.empty() || APath.find('\0') != std::string::npos)
        throw EScpiError(scpierr::FileNameError, "empty or malformed file name");
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(fs::path(APath), ec), ec);
    if (ec)
        throw EScpiError(scpierr::FileNameError, ec.message());
    return p;
}

}  // namespace

// Each root is resolved once, the same way Resolve does it. Empty names, names that fail to
// resolve and the filesystem root itself are dropped, so a bad entry narrows access rather than
// widening it. With no usable root and AAnyFolder false, Allowed refuses every path.
TScpiFileGuard::TScpiFileGuard(std::vector<std::string> ARoots, bool AAnyFolder, TProtectedFiles AProtected)
    : FAnyFolder(AAnyFolder), FProtected(std::move(AProtected))
{
    for (const std::string& r : ARoots) {
        if (r.empty())
            continue;
        std::error_code ec;
        const fs::path p = fs::weakly_canonical(fs::absolute(fs::path(r), ec), ec);
        if (!ec && !p.empty() && p != p.root_path())  // "/" as a root would allow everything
            FRoots.push_back(p.lexically_normal().string());
    }
}

// For root /home/u: the target /home/u/a.s1p gives "a.s1p" and is allowed. /home/u itself gives
// "." and is refused, and /home/x gives "../x" and is refused. An empty result, where no relative
// path exists, is refused too.
bool TScpiFileGuard::Allowed(const std::string& AResolved) const
{
    if (FAnyFolder)
        return true;
    const fs::path target = fs::path(AResolved).lexically_normal();
    for (const std::string& root : FRoots) {
        const fs::path rel = target.lexically_relative(root);
        if (!rel.empty() && *rel.begin() != ".." && rel != ".")
            return true;
    }
    return false;
}

std::string TScpiFileGuard::CheckRead(const std::string& APath) const
{
    const fs::path p = Resolve(APath);
    if (!Allowed(p.string()))
        throw EScpiError(scpierr::FileNameError, "outside the allowed folders");
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    // Reading needs an existing entry, so a missing file gives -256, while a folder or device
    // gives -257 below.
    if (ec || !fs::exists(st))
        throw EScpiError(scpierr::FileNameNotFound, "no such file");
    if (!fs::is_regular_file(st))
        throw EScpiError(scpierr::FileNameError, "not a regular file");
    return p.string();
}

std::string TScpiFileGuard::CheckWrite(const std::string& APath) const
{
    const fs::path p = Resolve(APath);
    // A name ending in a separator, such as "/home/u/", leaves nothing to write.
    if (!p.has_filename())
        throw EScpiError(scpierr::FileNameError, "no file name");
    if (!Allowed(p.string()))
        throw EScpiError(scpierr::FileNameError, "outside the allowed folders");
    std::error_code ec;
    // The folder must already exist; none is created here.
    if (!fs::is_directory(p.parent_path(), ec))
        throw EScpiError(scpierr::FileNameNotFound, "no such folder");
    // symlink_status looks at the entry itself. A directory, device, pipe or socket already at the
    // target is refused, while a missing target passes as a new file.
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st))
        throw EScpiError(scpierr::FileNameError, "not a regular file");
    // The list is fetched anew on every call, so changes to it between calls are seen. Each entry
    // is matched by resolved name and also through SameFile against the target.
    if (FProtected) {
        for (const std::string& own : FProtected()) {
            if (own.empty())
                continue;
            // By name for a file not written yet, by identity for another name (a hard link).
            std::error_code e;
            const fs::path ownPath = fs::weakly_canonical(fs::absolute(fs::path(own), e), e);
            if ((!e && ownPath.lexically_normal() == p.lexically_normal()) || SameFile(own, p.string()))
                throw EScpiError(scpierr::FileNameError,
                                 "a file of the program itself (settings or calibration); it is left as it is");
        }
    }
    return p.string();
}

void CheckTouchstoneTarget(const std::string& AResolved, bool ATwoPort)
{
    const fs::path p(AResolved);
    std::string ext = p.extension().string();
    // The extension is lowered byte by byte, so "Data.S2P" passes for a two-port measurement.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const char* wanted = ATwoPort ? ".s2p" : ".s1p";
    if (ext != wanted)
        throw EScpiError(scpierr::FileNameError, std::string(ATwoPort ? "a transmission" : "a reflection") +
                                                     " measurement is saved to a " + wanted + " file");
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec || !fs::exists(st))
        return;  // a new file
    // An existing but empty file is replaced without a read-back, because it holds nothing.
    if (fs::file_size(p, ec) == 0 && !ec)
        return;  // nothing to lose
    // The existing file is parsed in full, and any exception from the reader, whatever its cause,
    // keeps that file and refuses the write.
    try {
        TScanArray reflection, transmission;
        ReadTouchstoneFile(AResolved, reflection, transmission);
    } catch (const std::exception&) {
        throw EScpiError(scpierr::FileNameError, "the file there is not a Touchstone file; it is left as it is");
    }
}

void StoreResultsTouchstone(const TVnaResults& AResults, const std::string& AResolved, TTouchstoneVersion AVersion)
{
    if (!AResults.HasReflectionData() && !AResults.HasTransmissionData())
        throw EScpiError(scpierr::DataStale, "no measurement");
    // ATwoPort is true only when there is no reflection data, so when both kinds are present,
    // reflection wins and must go to a .s1p name.
    CheckTouchstoneTarget(AResolved, !AResults.HasReflectionData());
    try {
        if (AResults.HasReflectionData())
            WriteTouchstoneFile(AResolved, AResults.GetS11(), TScanArray(), TTouchstoneFormat::tfMA, AVersion);
        else
            WriteTouchstoneFile(AResolved, TScanArray(), AResults.GetS21(), TTouchstoneFormat::tfMA, AVersion);
    } catch (const EScpiError&) {
        // An EScpiError keeps its own code; any other failure of the writer becomes a mass storage
        // error that carries its message.
        throw;
    } catch (const std::exception& e) {
        throw EScpiError(scpierr::MassStorageError, e.what());
    }
}

}  // namespace orvalis
