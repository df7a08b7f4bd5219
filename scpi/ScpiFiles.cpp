#include "scpi/ScpiFiles.h"

#include <filesystem>
#include <system_error>

#include "scpi/ScpiParser.h"

namespace orvalis {

namespace fs = std::filesystem;

namespace {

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

TScpiFileGuard::TScpiFileGuard(std::vector<std::string> ARoots, bool AAnyFolder) : FAnyFolder(AAnyFolder)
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
    if (ec || !fs::exists(st))
        throw EScpiError(scpierr::FileNameNotFound, "no such file");
    if (!fs::is_regular_file(st))
        throw EScpiError(scpierr::FileNameError, "not a regular file");
    return p.string();
}

std::string TScpiFileGuard::CheckWrite(const std::string& APath) const
{
    const fs::path p = Resolve(APath);
    if (!p.has_filename())
        throw EScpiError(scpierr::FileNameError, "no file name");
    if (!Allowed(p.string()))
        throw EScpiError(scpierr::FileNameError, "outside the allowed folders");
    std::error_code ec;
    if (!fs::is_directory(p.parent_path(), ec))
        throw EScpiError(scpierr::FileNameNotFound, "no such folder");
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st))
        throw EScpiError(scpierr::FileNameError, "not a regular file");
    return p.string();
}

}  // namespace orvalis
