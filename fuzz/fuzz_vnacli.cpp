// Random datagrams and commands for the board client, in every state it can reach. The input is
// a little program: each step is one byte choosing an operation, followed by its arguments.
// Nothing goes to the network: frames go to a procedure that drops them. Every packet of samples
// the client hands on must come from a well-formed, fresh frame of the board.
#include <algorithm>
#include <QCoreApplication>
#include <QHostAddress>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/Arith.h"
#include "vna/VnaCli.h"

namespace {

using namespace orvalis;

// The only exception an owner's handler throws here; anything else leaving the client is a bug.
struct TOwnerError {};

class TReader {
public:
    TReader(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
    bool More() const { return FPos < FSize; }
    std::uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    std::uint32_t U16() { return (std::uint32_t(Byte()) << 8) | Byte(); }
    std::uint32_t U32() { return (U16() << 16) | U16(); }
    QByteArray Take(std::size_t ACount)
    {
        const std::size_t n = std::min(ACount, FSize - FPos);
        QByteArray b(reinterpret_cast<const char*>(FData + FPos), static_cast<qsizetype>(n));
        FPos += n;
        return b;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

const QHostAddress& Board()
{
    static const QHostAddress a(QHostAddress::LocalHost);
    return a;
}

// What the client may take samples from: a data frame (header, length) of the board found by
// the last discovery, newer than every frame taken since then.
struct TFreshness {
    const QByteArray* Delivering = nullptr;
    QHostAddress From;
    quint16 Port = 0;
    bool BoardKnown = false;
    quint32 BoardV4 = 0;
    quint16 BoardPort = 0;
    bool HaveSeq = false;
    std::uint32_t LastSeq = 0;
    // The board's data frames delivered lately: a frame that jumps ahead is held until the next
    // one shows whether the jump is real, and is then taken while that next one is delivered.
    std::vector<std::uint32_t> Recent;  // since the board was found

    static bool IsDataFrame(const QByteArray& AData)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(AData.constData());
        return AData.size() == 1032 && b[0] == 0xEF && b[1] == 0xFE && b[2] == 0x01 && b[3] == 0x06;
    }
    static std::uint32_t SeqOf(const QByteArray& AData)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(AData.constData());
        return (std::uint32_t(b[4]) << 24) | (std::uint32_t(b[5]) << 16) | (std::uint32_t(b[6]) << 8) | b[7];
    }
    bool FromBoard() const
    {
        bool ok = false;
        const quint32 v4 = From.toIPv4Address(&ok);
        return BoardKnown && ok && v4 == BoardV4 && Port == BoardPort;
    }
    void Remember(std::uint32_t ASeq) { Recent.push_back(ASeq); }

    // Called for every packet the client hands to its owner, with the number of the frame used.
    void CheckTaken(std::uint32_t AUsed)
    {
        if (!Delivering)
            __builtin_trap();  // samples without a datagram
        if (!IsDataFrame(*Delivering) || !FromBoard())
            __builtin_trap();
        if (std::find(Recent.begin(), Recent.end(), AUsed) == Recent.end())
            __builtin_trap();  // not a frame the board sent
        if (HaveSeq && static_cast<std::int32_t>(AUsed - LastSeq) <= 0)
            __builtin_trap();  // an old frame, or one used twice
        HaveSeq = true;
        LastSeq = AUsed;
    }
};

void Deliver(THermesVnaClient& ACli, const QByteArray& AData, std::uint8_t ASender, TFreshness& AFresh)
{
    static const QHostAddress other("127.0.0.2");
    static const QHostAddress v6("::1");
    static const QHostAddress mapped("::ffff:127.0.0.1");
    const QHostAddress* from = &Board();
    quint16 port = 1024;
    switch (ASender & 7) {
        case 1:
            port = 1025;
            break;
        case 2:
            from = &other;
            break;
        case 3:
            from = &v6;
            break;
        case 4:
            from = &mapped;
            break;
        default:
            break;
    }
    const bool discovering = ACli.State() == vsDiscoverySent;
    AFresh.Delivering = &AData;
    AFresh.From = *from;
    AFresh.Port = port;
    if (AFresh.IsDataFrame(AData) && AFresh.FromBoard())
        AFresh.Remember(AFresh.SeqOf(AData));
    try {
        ACli.HandleDatagram(AData, *from, port);
    } catch (const TOwnerError&) {
    }
    AFresh.Delivering = nullptr;
    if (discovering && ACli.State() == vsStartSent) {
        // A new board, or the same one starting its stream anew.
        bool ok = false;
        AFresh.BoardV4 = from->toIPv4Address(&ok);
        AFresh.BoardKnown = ok;
        AFresh.BoardPort = port;
        AFresh.HaveSeq = false;
        AFresh.Recent.clear();
    }
}

QByteArray DataPacket(TReader& AIn)
{
    QByteArray p(1032, '\0');
    p[0] = char(0xEF);
    p[1] = char(0xFE);
    p[2] = char(0x01);
    p[3] = char(0x06);
    const std::uint32_t seq = AIn.U32();
    for (int i = 0; i < 4; ++i)
        p[4 + i] = char(seq >> (24 - 8 * i));
    p[11] = char(AIn.Byte());
    p[12] = char(AIn.Byte());
    p[523] = char(AIn.Byte());
    p[524] = char(AIn.Byte());
    const QByteArray pattern = AIn.Take(16);
    for (int i = 0; i < 126; ++i) {
        char* slot = p.data() + (i < 63 ? 16 + 8 * i : 528 + 8 * (i - 63));
        for (int k = 0; k < 6 && !pattern.isEmpty(); ++k)
            slot[k] = pattern[(i * 6 + k) % pattern.size()];
    }
    for (int m = 0; m < 2; ++m) {
        const std::uint8_t slot = AIn.Byte();
        if (slot < 126)
            p[(slot < 63 ? 16 + 8 * slot : 528 + 8 * (slot - 63)) + 7] = char(0x01);
    }
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    static int argc = 1;
    static char name[] = "fuzz_vnacli";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;

    TReader in(AData, ASize);
    THermesVnaClient cli({}, Board(), 1024);
    cli.SetSendProc([](const QByteArray&, const QHostAddress&, quint16) {});
    std::uint8_t handlerMode = in.Byte();
    TFreshness fresh;
    cli.OnConnectionChange = [&](void*) {
        if (handlerMode & 0x01)
            throw TOwnerError{};
    };
    cli.OnPacket = [&](void*, const TIntComplexArray& AData) {
        if (AData.size() != 126)
            __builtin_trap();
        fresh.CheckTaken(cli.LastFrameSequence());
        if (handlerMode & 0x02)
            cli.AbortScan();
    };
    cli.OnBlock = [&](void*, const TIntComplexArray& AData) {
        if (AData.size() != static_cast<std::size_t>(cli.BlockSize()))
            __builtin_trap();
        if (handlerMode & 0x04)
            cli.GetBlock(7000000);
        if (handlerMode & 0x08)
            throw TOwnerError{};
    };
    cli.OnScan = [&](void*, const TScanArray& AData) {
        if (AData.empty())
            __builtin_trap();
        if (handlerMode & 0x10)
            cli.Scan(100000, 200000, 3);
        if (handlerMode & 0x20)
            throw TOwnerError{};
    };

    while (in.More()) {
        switch (in.Byte() % 12) {
            case 0:
                cli.Start();
                break;
            case 1:
                cli.Stop();
                break;
            case 2: {
                const std::uint8_t sender = in.Byte();
                Deliver(cli, in.Take(in.U16() % 1200), sender, fresh);
                break;
            }
            case 3:
                try {
                    cli.TimerTick();
                } catch (const TOwnerError&) {
                }
                break;
            case 4:
                try {
                    cli.UdpException();
                } catch (const TOwnerError&) {
                }
                break;
            case 5: {
                const auto b = static_cast<std::int32_t>(in.U32());
                const auto e = static_cast<std::int32_t>(in.U32());
                const auto n = static_cast<std::int32_t>(in.U16()) - 4;
                try {
                    cli.Scan(b, e, std::min(n, 2000));
                } catch (const EMathError&) {
                } catch (const std::invalid_argument&) {
                }
                break;
            }
            case 6:
                cli.GetBlock(static_cast<std::int32_t>(in.U32()));
                break;
            case 7:
                cli.AbortScan();
                break;
            case 8:
                cli.SetFreq(static_cast<std::int32_t>(in.U32()));
                cli.SetAtten(in.Byte() & 1);
                break;
            case 9: {
                const std::uint8_t sender = in.Byte();
                Deliver(cli, DataPacket(in), sender, fresh);
                break;
            }
            case 10: {
                const std::uint8_t sender = in.Byte();
                QByteArray r(in.Byte() % 64, '\0');
                if (r.size() > 2) {
                    r[0] = char(0xEF);
                    r[1] = char(0xFE);
                    r[2] = char(2 + (in.Byte() & 1));
                }
                Deliver(cli, r, sender, fresh);
                break;
            }
            case 11:
                try {
                    cli.SetBlockSize(in.Byte() % 200);
                } catch (const std::logic_error&) {
                }
                try {
                    const float p = cli.ScanProgress();
                    if (!(p >= 0.0f && p <= 1.0f))
                        __builtin_trap();
                } catch (const EMathError&) {
                }
                break;
        }
    }
    return 0;
}
