// The simulator without sockets (the fuzzer's way in): the same board, datagrams handed in and
// its answers handed out through a procedure.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QHostAddress>
#include <stdexcept>
#include <vector>

#include "sim/BoardSim.h"
#include "sim/SimCommands.h"
#include "vna/VnaCli.h"

namespace orvalis {
namespace {

struct TOut {
    QByteArray Data;
    QHostAddress Address;
    quint16 Port = 0;
};

TEST(SimOffline, AnswersDiscoveryObeysCommandsAndStreams)
{
    TBoardSimulator sim;
    std::vector<TOut> out;
    const TSimSendProc send = [&](const QByteArray& d, const QHostAddress& a, quint16 p) { out.push_back({d, a, p}); };
    const QHostAddress client(QHostAddress::LocalHost);

    sim.Step(send);  // not streaming: nothing
    EXPECT_TRUE(out.empty());
    sim.HandleDatagram(hermes::DiscoveryRequest(), client, 40000, send);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Port, 40000);
    EXPECT_EQ(out[0].Address, client);
    EXPECT_EQ(static_cast<quint8>(out[0].Data[2]), 0x02);

    sim.HandleDatagram(hermes::CommandFrame(0x12, 0x00, 0x80, 0x00, 0x00), client, 40000, send);
    sim.HandleDatagram(hermes::CommandFrame(0x02, 0x00, 0x0F, 0x42, 0x40), client, 40000, send);  // 1 MHz
    sim.HandleDatagram(hermes::StartStopDatagram(true), client, 40000, send);
    out.clear();
    for (int i = 0; i < 3; ++i)
        sim.Step(send);
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].Data.size(), 1032);
        EXPECT_EQ(out[i].Port, 40000);
        EXPECT_EQ(static_cast<quint8>(out[i].Data[7]), i);  // consecutive sequence numbers from 0
    }
    TSimStats st = sim.Stats();
    EXPECT_TRUE(st.Streaming);
    EXPECT_TRUE(st.VnaMode);
    EXPECT_EQ(st.Freq, 1000000);
    EXPECT_EQ(st.PacketsSent, 3u);

    // Line commands act on the same board.
    out.clear();
    RunSimCommand(sim, "drop 1");
    RunSimCommand(sim, "garbage 2");
    sim.Step(send);
    ASSERT_EQ(out.size(), 2u);  // two short datagrams, the packet dropped
    for (const TOut& o : out)
        EXPECT_LT(o.Data.size(), 1032);
    RunSimCommand(sim, "stop");
    out.clear();
    sim.Step(send);
    EXPECT_TRUE(out.empty());
    st = sim.Stats();
    EXPECT_FALSE(st.Streaming);
    EXPECT_EQ(st.PacketsDropped, 1u);

    // Not while the simulator listens on its socket.
    sim.Listen(QHostAddress::LocalHost, 0);
    EXPECT_THROW(sim.Step(send), std::logic_error);
    EXPECT_THROW(sim.HandleDatagram(hermes::DiscoveryRequest(), client, 40000, send), std::logic_error);
    sim.Close();
}

// A device model beyond its range gives readings that are not numbers (here an inductance so
// large that the impedance is infinite): the board overloads and sends 0, never a number cast
// from NaN (undefined behaviour, found by the fuzzer).
TEST(SimOffline, ReadingsThatAreNotNumbersOverload)
{
    TBoardSimulator sim;
    sim.SetDevice(ParseSimDevice("series:1e308,1e308,1e-308"));
    sim.SetNoise(0);
    QByteArray packet;
    const TSimSendProc send = [&](const QByteArray& d, const QHostAddress&, quint16) { packet = d; };
    const QHostAddress client(QHostAddress::LocalHost);
    sim.HandleDatagram(hermes::CommandFrame(0x12, 0x00, 0x80, 0x00, 0x00), client, 40000, send);
    sim.HandleDatagram(hermes::StartStopDatagram(true), client, 40000, send);
    sim.Step(send);
    ASSERT_EQ(packet.size(), 1032);
    EXPECT_EQ(static_cast<quint8>(packet[11]), 0x00);         // the status register...
    EXPECT_EQ(static_cast<quint8>(packet[12]) & 0x01, 0x01);  // ...with the overload flag
    for (int i = 0; i < 126; ++i) {
        const TIntComplex s = hermes::DecodeSample(packet.constData() + (i < 63 ? 16 + 8 * i : 528 + 8 * (i - 63)));
        EXPECT_EQ(s.Re, 0) << i;
        EXPECT_EQ(s.Im, 0) << i;
    }
    EXPECT_EQ(sim.Stats().OverloadPackets, 1u);
}

}  // namespace
}  // namespace orvalis
