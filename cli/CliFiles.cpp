/*
 * Shared file handling for the cli commands: names become local file-system strings, Touchstone
 * inputs are read with one set of messages, two names are compared by the file they reach, an
 * output target is checked before any work, and --format and --touchstone are parsed. Failures are
 * std::runtime_error through Fail, or EUsageError for wrong use of an option. Reading and output
 * checks both call stat first, so a missing file or folder gets its own message.
 */
#include "cli/CliFiles.h"

#include <new>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/PathGuard.h"
#include "core/TextFile.h"

namespace orvalis::cli {

namespace {

[[noreturn]] void Fail(const QString& AMessage)
{
    throw std::runtime_error(AMessage.toStdString());
}

// The name as the file system resolves it; for a file not yet there, its folder's.
QString ResolvedPath(const QString& AFileName)
{
    // canonicalFilePath is empty for a name that does not exist; then the existing folder is
    // resolved and the name appended, and if the folder is missing too the path is only cleaned:
    // 'out/../new.s1p' with no 'out' becomes '<cwd>/new.s1p'.
    const QFileInfo info(AFileName);
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    const QString folder = info.absoluteDir().canonicalPath();
    return (folder.isEmpty() ? QDir::cleanPath(info.absolutePath()) : folder) + '/' + info.fileName();
}

}  // namespace

std::string LocalFileName(const QString& AFileName)
{
    return QFile::encodeName(AFileName).toStdString();
}

TTouchstoneData ReadTouchstoneInput(const QString& AFileName, QTextStream* ANotes)
{
    const std::string local = LocalFileName(AFileName);
    struct stat st {};
    // ENOTDIR, where a part of the path is not a folder, is also reported as a missing file; any
    // other errno is given with its system text.
    if (::stat(local.c_str(), &st) != 0) {
        // errno is saved at once, before building the messages can change it.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            Fail(QString("the file '%1' does not exist").arg(AFileName));
        Fail(QString("the file '%1' cannot be read: %2").arg(AFileName, QString::fromUtf8(std::strerror(err))));
    }
    // Handlers are tried in order: the two reader errors first, then bad_alloc is passed on
    // unchanged, so only the remaining exceptions are reported as an invalid Touchstone file.
    try {
        TTouchstoneData data = ReadTouchstoneData(local);
        if (ANotes)
            for (const std::string& note : data.Notes)
                *ANotes << "note: " << QString::fromUtf8(note.c_str()) << "\n";
        return data;
    } catch (const ENoTouchstoneData&) {
        Fail(QString("'%1' holds no data points").arg(AFileName));
    } catch (const EFileError& e) {
        Fail(QString::fromUtf8(e.what()));
    } catch (const std::bad_alloc&) {
        throw;  // said as running out of memory, whatever the step
    } catch (const std::exception& e) {
        Fail(QString("'%1' is not a valid Touchstone file: %2").arg(AFileName, QString::fromUtf8(e.what())));
    }
}

bool SameFileName(const QString& AFirst, const QString& ASecond)
{
    // SameFile settles names of files that exist; comparing resolved paths also catches two names
    // of one file not yet created.
    return SameFile(LocalFileName(AFirst), LocalFileName(ASecond)) || ResolvedPath(AFirst) == ResolvedPath(ASecond);
}

void CheckOutputFile(const QString& AOption, const QString& AOutput, const QStringList& AInputs)
{
    const std::string local = LocalFileName(AOutput);
    std::vector<std::string> inputs;
    for (const QString& input : AInputs) {
        // Inputs are compared before the path guard runs, so naming an input is a usage error
        // rather than a runtime one.
        if (SameFileName(input, AOutput))
            throw EUsageError(QString("--%1 '%2' is the input file '%3'; it would be overwritten")
                                  .arg(AOption, AOutput, input));
        inputs.push_back(LocalFileName(input));
    }
    if (const std::string why = OutputPathProblem(local, inputs); !why.empty())
        Fail(QString("'%1' %2").arg(AOutput, QString::fromUtf8(why.c_str())));
    struct stat st {};
    // A stat failure is fatal only when the folder is missing or the error is not ENOENT; a
    // missing file in an existing folder is a new output and passes.
    if (::stat(local.c_str(), &st) != 0) {
        const int err = errno;
        const QFileInfo info(AOutput);
        if (!info.absoluteDir().exists())
            Fail(QString("cannot write '%1': the folder '%2' does not exist").arg(AOutput, info.absolutePath()));
        if (err != ENOENT)
            Fail(QString("cannot write '%1': %2").arg(AOutput, QString::fromUtf8(std::strerror(err))));
    }
    // A run killed while saving (SIGKILL, a power cut) left its temporary file beside the output.
    RemoveStaleTemporaries(local);
}

TTouchstoneFormat FormatFromArgs(const TParsedArgs& AArgs)
{
    if (!AArgs.Has("format"))
        return TTouchstoneFormat::tfMA;
    try {
        // The parser's invalid_argument becomes a usage error quoting the option as given.
        return ParseTouchstoneFormat(AArgs.Value("format").trimmed().toStdString());
    } catch (const std::invalid_argument&) {
        throw EUsageError(QString("--format: '%1' is not ma, db or ri").arg(AArgs.Value("format")));
    }
}

TTouchstoneVersion VersionFromArgs(const TParsedArgs& AArgs)
{
    if (!AArgs.Has("touchstone"))
        return TTouchstoneVersion::tv1;
    try {
        return ParseTouchstoneVersion(AArgs.Value("touchstone").toStdString());
    } catch (const std::invalid_argument&) {
        throw EUsageError(QString("--touchstone: '%1' is not 1 or 2").arg(AArgs.Value("touchstone")));
    }
}

}  // namespace orvalis::cli
