// The orvalis-sim executable as a user runs it: a subprocess on an OS-chosen port, found through
// its first line on stdout, measured by a client over loopback and driven through stdin.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <cmath>
#include <memory>
#include <vector>

#include "sim/Devices.h"
#include "vna/VnaCli.h"
#include "vna/VnaTestApp.h"

namespace orvalis {
namespace {

using test::WaitFor;

#ifdef ORVALIS_SIM_EXE
constexpr const char* kSimExe = ORVALIS_SIM_EXE;
#else
constexpr const char* kSimExe = nullptr;
#endif

// Reads whole lines from the process's stdout as they come.
class TLineReader {
public:
    explicit TLineReader(QProcess& AProcess) : FProcess(AProcess) {}
    // The next line without its line end; false when none came within ATimeoutMs.
    bool Next(QString& ALine, int ATimeoutMs)
    {
        const bool got = WaitFor(
            [&] {
                FBuffer += FProcess.readAllStandardOutput();
                return FBuffer.contains('\n');
            },
            ATimeoutMs);
        if (!got)
            return false;
        const qsizetype end = FBuffer.indexOf('\n');
        ALine = QString::fromUtf8(FBuffer.left(end)).trimmed();
        FBuffer.remove(0, end + 1);
        return true;
    }

private:
    QProcess& FProcess;
    QByteArray FBuffer;
};

TEST(SimExecutable, ListensOnAChosenPortMeasuresAndQuits)
{
    if (kSimExe == nullptr)
        GTEST_SKIP() << "ORVALIS_SIM_EXE is not defined: the orvalis-sim executable is not built";
    QProcess sim;
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start(QString::fromUtf8(kSimExe), {"--bind", "127.0.0.1:0", "--seed", "11", "--device", "short"});
    ASSERT_TRUE(sim.waitForStarted(10000)) << sim.errorString().toStdString();
    TLineReader out(sim);

    QString first;
    ASSERT_TRUE(out.Next(first, 20000)) << "no first line; stderr: " << sim.readAllStandardError().toStdString();
    const QRegularExpressionMatch m = QRegularExpression("^listening on 127\\.0\\.0\\.1:(\\d+)$").match(first);
    ASSERT_TRUE(m.hasMatch()) << first.toStdString();
    const uint port = m.captured(1).toUInt();
    ASSERT_GT(port, 0u);
    ASSERT_LE(port, 65535u);

    int beeps = 0;
    std::vector<TScanArray> scans;
    auto cli = std::make_unique<THermesVnaClient>([&] { ++beeps; }, QHostAddress(QHostAddress::LocalHost),
                                                  static_cast<quint16>(port));
    cli->OnScan = [&](void*, const TScanArray& s) { scans.push_back(s); };
    cli->Start();
    ASSERT_TRUE(WaitFor([&] { return cli->State() == vsRunning; }, 10000)) << StateText[cli->State()];
    EXPECT_EQ(cli->HermesIp, "127.0.0.1");
    EXPECT_EQ(cli->HermesVersion, "3.1");

    // A short sweep of the short standard given on the command line, attenuator off.
    cli->SetAtten(false);
    cli->Scan(1000000, 11000000, 11);
    ASSERT_TRUE(WaitFor([&] { return !scans.empty(); }, 30000)) << "progress " << cli->ScanProgress();
    ASSERT_EQ(scans[0].size(), 11u);
    const TSimDevice shortStd = TSimDevice::Short();
    for (int i = 0; i < 11; ++i) {
        const TScanPoint& p = scans[0][i];
        EXPECT_EQ(p.Freq, 1000000 * (i + 1));
        const TSimComplex e = ExpectedReading(shortStd, p.Freq, false, 1.0);
        // Noise 1e-4 per component: the windowed mean of 90 samples scatters by about 1.5e-5.
        EXPECT_LT(std::hypot(p.Value.Re - e.real(), p.Value.Im - e.imag()), 1.2e-4) << p.Freq;
        EXPECT_TRUE(std::isfinite(p.Variance));
    }
    EXPECT_EQ(beeps, 0);

    // The board's own account through a stdin command; then Stop sends one stop datagram.
    cli->Stop();
    QString status;
    bool stopped = false;
    QElapsedTimer asking;
    asking.start();
    while (!stopped && asking.elapsed() < 10000) {
        sim.write("status\n");
        QString line1, line2;
        ASSERT_TRUE(out.Next(line1, 5000));
        ASSERT_TRUE(out.Next(line2, 5000));
        status = line1 + "\n" + line2;
        stopped = line1.contains("idle") && line2.contains("stop 1,");
        if (!stopped)
            test::Pump(20);
    }
    EXPECT_TRUE(stopped) << status.toStdString();
    EXPECT_TRUE(status.contains("frequency 11,")) << status.toStdString();
    EXPECT_TRUE(status.contains("device short")) << status.toStdString();

    cli.reset();
    sim.write("quit\n");
    sim.closeWriteChannel();
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0) << sim.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace orvalis
