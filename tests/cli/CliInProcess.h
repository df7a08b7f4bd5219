#pragma once
// One command of the tool run in this process, its exit code and both streams kept for the test.

#include <QString>
#include <QStringList>
#include <QTextStream>

#include "cli/Cli.h"

namespace orvalis::clitest {

struct TCliRun {
    int Code = -1;
    QString Out;
    QString Err;
};

// A 400 ms watchdog: a test that waits for a silent board fails fast instead of after 3 s.
inline TCliRun RunInProcess(const QStringList& AArgs, const cli::TCliHooks& AHooks = {400, false})
{
    TCliRun r;
    QTextStream out(&r.Out), err(&r.Err);
    r.Code = cli::RunCli(AArgs, out, err, AHooks);
    out.flush();
    err.flush();
    return r;
}

}  // namespace orvalis::clitest
