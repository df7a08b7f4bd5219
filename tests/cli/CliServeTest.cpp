// orvalis-cli serve refuses what it cannot serve before it listens: wrong options with the usage
// code, a missing calibration file and a port in use with a failure, each said on stderr. (The
// server itself is tested against the window's, command for command, in tests/app.)
#include <gtest/gtest.h>
#include <QHostAddress>
#include <QTcpServer>

#include "CliInProcess.h"

namespace orvalis {
namespace {

using clitest::RunInProcess;

TEST(CliServe, RefusesWhatItCannotServeBeforeListening)
{
    // Anything that gets as far as the link talks to a loopback port where nobody listens.
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const QString busyPort = QString::number(busy.serverPort());
    struct TCase {
        QStringList Args;
        int Code;
        const char* Said;
    };
    const TCase cases[] = {
        {{"serve", "--scpi", "70000"}, cli::ExitUsage, "scpi"},
        {{"serve", "--scpi-bind", "not-an-address"}, cli::ExitUsage, "--scpi-bind"},
        {{"serve", "--scpi-files", "SOME"}, cli::ExitUsage, "ANY or HOME"},
        {{"serve", "--simulator", "--board", "127.0.0.1:9"}, cli::ExitUsage, "exclude each other"},
        {{"serve", "--board", "127.0.0.1:9", "--cal", "/nonexistent/bench.cal"}, cli::ExitFailure, "bench.cal"},
        {{"serve", "--board", "127.0.0.1:9", "--scpi", busyPort}, cli::ExitFailure, "cannot listen"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const clitest::TCliRun r = RunInProcess(c.Args);
        EXPECT_EQ(r.Code, c.Code) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(c.Said)) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
}

}  // namespace
}  // namespace orvalis
