// orvalis-cli sweep through a network path that delays the board's datagrams (a relay on
// 127.0.0.1): the JSON says the measured round trip, and a path too slow to measure through
// ends the command with the board's exit status and the delay said.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextStream>
#include <cmath>

#include "cli/Cli.h"
#include "sim/BoardSim.h"
#include "sim/UdpRelay.h"
#include "support/SupportTempDir.h"

namespace orvalis::cli {
namespace {

class CliSweepRelay : public testing::Test {
protected:
    void SetUp() override
    {
        // With the noise at zero, each swept point can be held to within 1 % of what FSim.Expected
        // computes for the device set next.
        FSim.SetNoise(0.0);
        FSim.SetDevice(TSimDevice::ParallelRlc(2000.0, 0.2e-6, 220e-12));
        // Port 0 lets the system pick a free port. Run points each relay at the port kept here,
        // never at its own.
        FBoardPort = FSim.Listen(QHostAddress::LocalHost, 0);
    }

    // Each call builds its own relay between the CLI and the simulator and destroys it on return.
    // Because --board names the relay's port, every datagram of the command passes through APath.
    int Run(const TRelaySettings& APath, QStringList AArgs, QString& AOut, QString& AErr)
    {
        TUdpRelay relay(FBoardPort, APath);
        QTextStream o(&AOut), e(&AErr);
        const int code = RunCli(AArgs << "--board" << QString("127.0.0.1:%1").arg(relay.Port()), o, e, {0, false});
        o.flush();
        e.flush();
        return code;
    }

    test::TempHome FHome;
    TBoardSimulator FSim;
    quint16 FBoardPort = 0;
};

TEST_F(CliSweepRelay, JsonSaysTheRoundTripAndEveryPointIsTheDevices)
{
    TRelaySettings path;
    path.Mode = TRelayMode::Delay;
    // Every datagram from the board waits 30 ms in the relay, so the round trip measured below
    // must be at least 30 ms.
    path.DelayMs = 30;
    QString out, err;
    ASSERT_EQ(Run(path, {"sweep", "--start", "1M", "--stop", "21M", "--points", "11", "--json"}, out, err), ExitOk)
        << err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(out.toUtf8()).object();
    ASSERT_TRUE(json["round_trip_ms"].isDouble()) << out.toStdString();
    EXPECT_GE(json["round_trip_ms"].toDouble(), 30.0);
    EXPECT_FALSE(json["clipping"].toBool());
    const QJsonArray points = json["points"].toArray();
    ASSERT_EQ(points.size(), 11);
    for (const QJsonValue& v : points) {
        const QJsonObject p = v.toObject();
        const TSimComplex e = FSim.Expected(p["freq_hz"].toDouble());
        // The check is the distance in the complex plane from the simulator's exact value, allowed
        // up to 1 % of that value's magnitude. For example, a point of magnitude 500 may be off by
        // 5.
        EXPECT_LT(std::hypot(p["re"].toDouble() - e.real(), p["im"].toDouble() - e.imag()), 0.01 * std::abs(e))
            << p["freq_hz"].toInt();
    }
}

TEST_F(CliSweepRelay, APathDelayingBeyondASecondIsRefused)
{
    TRelaySettings path;
    path.Mode = TRelayMode::Delay;
    // This delay is above the one-second limit the test name speaks of, so the command must stop
    // without measuring.
    path.DelayMs = 1100;
    QString out, err;
    // A path that is too slow counts as no board, not as a failed measurement: the exit code is
    // ExitNoBoard and nothing reaches stdout.
    EXPECT_EQ(Run(path, {"sweep", "--start", "1M", "--stop", "2M", "--points", "5"}, out, err), ExitNoBoard);
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    // The check matches only the start of the stated delay.
    EXPECT_TRUE(err.contains("The network delays the board's data by 11")) << err.toStdString();
}

}  // namespace
}  // namespace orvalis::cli
