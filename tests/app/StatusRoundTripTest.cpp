// The status line says the measured round trip to the board while connected.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QHostAddress>
#include <QLineEdit>

#include "app/shell/StatusLine.h"
#include "vna/VnaCli.h"

namespace orvalis {
namespace {

QByteArray Reply()
{
    QByteArray r(60, '\0');
    r[0] = char(0xEF);
    r[1] = char(0xFE);
    r[2] = char(0x02);
    r[9] = char(31);
    return r;
}

QByteArray FirstFrame()
{
    QByteArray f(1032, '\0');
    f[0] = char(0xEF);
    f[1] = char(0xFE);
    f[2] = char(0x01);
    f[3] = char(0x06);
    return f;
}

TEST(StatusRoundTrip, SaidWhileConnected)
{
    // The expected texts show the rounding: 0.34 and 9.94 ms keep one decimal (0.3, 9.9), while
    // 42.4 and 999.6 ms are shown in whole milliseconds (42, 1000).
    struct TCase {
        double RoundTrip;
        const char* Text;
    } cases[] = {
        {0.34, " Connected - round trip 0.3 ms"},
        {9.94, " Connected - round trip 9.9 ms"},
        {42.4, " Connected - round trip 42 ms"},
        {999.6, " Connected - round trip 1000 ms"},
    };
    for (const TCase& c : cases) {
        const QHostAddress local(QHostAddress::LocalHost);
        THermesVnaClient cli(TBeepProc{}, local, 50001);
        // The client reads time only through this closure, so moving clock by c.RoundTrip between
        // Start() and the reply sets the measured round trip exactly, e.g. 100.0 to 142.4 gives
        // 42.4 ms.
        double clock = 100.0;
        cli.SetClockProc([&] { return clock; });
        // Outgoing datagrams are dropped, so nothing goes onto the network.
        cli.SetSendProc([](const QByteArray&, const QHostAddress&, quint16) {});
        TStatusLine line;
        cli.Start();
        line.ShowState(cli);
        EXPECT_EQ(line.Edit->text().toStdString(), " Connecting...");
        clock += c.RoundTrip;
        cli.HandleDatagram(Reply(), local, 50002);
        // Only after both datagrams does the client report vsRunning.
        cli.HandleDatagram(FirstFrame(), local, 50002);
        ASSERT_EQ(cli.State(), vsRunning);
        line.ShowState(cli);
        EXPECT_EQ(line.Edit->text().toStdString(), c.Text);
        cli.Stop();
        line.ShowState(cli);
        EXPECT_EQ(line.Edit->text().toStdString(), " Stopped");
    }
}

}  // namespace
}  // namespace orvalis
