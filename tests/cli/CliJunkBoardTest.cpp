// A board that answers discovery but then streams nothing usable: every datagram it sends is
// truncated, too long or lacks the data-frame header. The CLI must call that no response, as it
// does a silent board, and not wait forever on a stream that looks alive.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "cli/Cli.h"
#include "support/SupportTempDir.h"

namespace orvalis::cli {
namespace {

// A peer on 127.0.0.1 (OS-chosen port) on its own thread: replies to discovery as a board does,
// and once started sends a datagram of junk every 2 ms from the same socket, so the junk comes
// from the board's own address and port. It gives up after a minute (a client fooled by the
// junk would otherwise wait for ever).
class TJunkBoard {
public:
    TJunkBoard()
    {
        FSock = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (FSock < 0 || ::bind(FSock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        socklen_t len = sizeof a;
        ::getsockname(FSock, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TJunkBoard()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        if (FSock >= 0)
            ::close(FSock);
    }

    quint16 Port = 0;
    std::atomic<int> Discoveries{0};
    std::atomic<int> JunkSent{0};
    std::atomic<bool> GaveUp{false};

private:
    // The junk kinds in turn: a data frame one byte short, one byte long, cut to half, a full
    // length datagram of zeros, and a full one with the header of another endpoint.
    static std::vector<char> Junk(int AKind, std::uint32_t ASeq)
    {
        std::vector<char> frame(1032, '\0');
        frame[0] = char(0xEF);
        frame[1] = char(0xFE);
        frame[2] = char(0x01);
        frame[3] = char(0x06);
        frame[4] = char(ASeq >> 24);
        frame[5] = char(ASeq >> 16);
        frame[6] = char(ASeq >> 8);
        frame[7] = char(ASeq);
        for (int base : {8, 520}) {
            frame[base] = frame[base + 1] = frame[base + 2] = char(0x7F);
            for (int i = 0; i < 63; ++i)  // a strong signal in every sample
                frame[base + 8 + 8 * i] = char(0x40);
        }
        switch (AKind % 5) {
            case 0: frame.resize(1031); break;
            case 1: frame.push_back('\0'); break;
            case 2: frame.resize(516); break;
            case 3: std::fill(frame.begin(), frame.begin() + 8, '\0'); break;
            default: frame[3] = char(0x02); break;
        }
        return frame;
    }

    void Run()
    {
        using clock = std::chrono::steady_clock;
        const auto end = clock::now() + std::chrono::seconds(60);
        sockaddr_in client{};
        bool started = false;
        std::uint32_t seq = 0;
        char buf[2048];
        while (!FStop) {
            if (clock::now() > end) {
                GaveUp = true;
                return;
            }
            pollfd p{FSock, POLLIN, 0};
            if (::poll(&p, 1, 2) > 0) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t got = ::recvfrom(FSock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (got >= 3 && std::uint8_t(buf[0]) == 0xEF && std::uint8_t(buf[1]) == 0xFE) {
                    if (buf[2] == 0x02) {
                        ++Discoveries;
                        char reply[60] = {char(0xEF), char(0xFE), 0x02, 0x00, 0x1C, char(0xC0), 0x01, 0x02, 0x03, 32};
                        ::sendto(FSock, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), len);
                    } else if (buf[2] == 0x04) {
                        started = got >= 4 && buf[3] != 0;
                        client = from;
                    }
                }
            }
            if (started) {
                const std::vector<char> j = Junk(JunkSent, ++seq);
                ::sendto(FSock, j.data(), j.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
                ++JunkSent;
            }
        }
    }

    int FSock = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

TEST(CliJunkBoard, ABoardSendingOnlyMalformedFramesIsNoResponse)
{
    test::TempHome home;
    TJunkBoard board;
    ASSERT_NE(board.Port, 0);
    const QString out = home.File("raw.csv");
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous\n");
    old.close();

    QString outText;
    QString errText;
    QTextStream outStream(&outText);
    QTextStream errStream(&errText);
    const int code = RunCli({"sweep", "--board", QString("127.0.0.1:%1").arg(board.Port), "--start", "1M", "--stop",
                             "30M", "--points", "20", "--out", out},
                            outStream, errStream, TCliHooks{400, false});
    outStream.flush();
    errStream.flush();

    EXPECT_EQ(code, ExitNoBoard) << errText.toStdString();
    EXPECT_TRUE(errText.contains("No response from VNA")) << errText.toStdString();
    // The board was found and its junk kept coming while the link was judged dead.
    EXPECT_GE(board.Discoveries.load(), 1);
    EXPECT_GT(board.JunkSent.load(), 20);
    EXPECT_FALSE(board.GaveUp.load()) << "the junk held the link open";
    QFile kept(out);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("previous\n"));
}

}  // namespace
}  // namespace orvalis::cli
