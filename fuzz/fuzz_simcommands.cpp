// Random datagrams, line commands and turns of the board simulator, without sockets. The input is
// a little program: each step is one byte choosing an operation, followed by its arguments.
// What the board sends goes to a procedure that only looks at it.
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "sim/BoardSim.h"
#include "sim/SimCommands.h"

namespace {

using namespace orvalis;

class TReader {
public:
    TReader(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
    bool More() const { return FPos < FSize; }
    std::uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    std::uint32_t U16() { return (std::uint32_t(Byte()) << 8) | Byte(); }
    QByteArray Take(std::size_t ACount)
    {
        const std::size_t n = std::min(ACount, FSize - FPos);
        QByteArray b(reinterpret_cast<const char*>(FData + FPos), static_cast<qsizetype>(n));
        FPos += n;
        return b;
    }
    // Up to the next line end (not included) or AMax bytes.
    QByteArray Line(std::size_t AMax)
    {
        QByteArray b;
        while (FPos < FSize && b.size() < static_cast<qsizetype>(AMax)) {
            const char c = static_cast<char>(FData[FPos++]);
            if (c == '\n')
                break;
            b.append(c);
        }
        return b;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

// Whether a command line is one the fuzzer leaves out: devices read from files (any file on
// this machine, /dev/zero included), bursts so large that one turn takes seconds, and more than
// one new seed per input (each makes a table of 65536 normal deviates).
bool LeftOut(const QString& ALine, int& ASeeds)
{
    if (ALine.contains("table", Qt::CaseInsensitive))
        return true;
    const QString line = ALine.trimmed();
    const qsizetype space = line.indexOf(' ');
    const QString cmd = (space < 0 ? line : line.left(space)).toLower();
    if (cmd == "seed")
        return ++ASeeds > 1;
    if (cmd == "garbage" || cmd == "foreign") {
        bool ok = false;
        const qint64 n = line.mid(space + 1).trimmed().toLongLong(&ok);
        return ok && n > 64;
    }
    return false;
}

QByteArray Frame(std::uint8_t AKind, TReader& AIn)
{
    QByteArray d;
    switch (AKind % 4) {
        case 0:  // discovery request
            d = QByteArray(63, '\0');
            d[2] = char(0x02);
            break;
        case 1:  // start or stop
            d = QByteArray(64, '\0');
            d[2] = char(0x04);
            d[3] = char(AIn.Byte());
            break;
        default: {  // command frame, the sub-frames alike or not
            d = QByteArray(1032, '\0');
            d[2] = char(0x01);
            d[3] = char(0x02);
            for (int base : {8, 520}) {
                d[base] = d[base + 1] = d[base + 2] = char(0x7F);
                for (int i = 3; i < 8; ++i)
                    d[base + i] = char(AIn.Byte());
                if (AKind % 4 == 2)
                    break;
            }
            if (AKind % 4 == 2)
                d.replace(520, 8, d.mid(8, 8));
            break;
        }
    }
    d[0] = char(0xEF);
    d[1] = char(0xFE);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    static const QHostAddress client(QHostAddress::LocalHost);
    TBoardSimulator sim;
    std::size_t sent = 0;
    const TSimSendProc send = [&](const QByteArray& d, const QHostAddress&, quint16 p) {
        // The board sends at most a frame, and only to a client that spoke to it.
        if (d.size() > 1032 || p == 0)
            std::abort();
        sent += static_cast<std::size_t>(d.size());
    };
    TReader in(AData, ASize);
    int steps = 0;
    int seeds = 0;
    while (in.More() && steps++ < 256) {
        const std::uint8_t op = in.Byte();
        switch (op % 5) {
            case 0: {  // a line command
                const QString line = QString::fromUtf8(in.Line(160));
                if (LeftOut(line, seeds))
                    break;
                try {
                    const TSimCommandResult r = RunSimCommand(sim, line);
                    if (r.Quit)
                        return 0;
                } catch (const std::invalid_argument&) {
                    // a bad command or argument: reported, nothing changed
                }
                break;
            }
            case 1: {  // any datagram
                const std::size_t size = in.U16() % 1200;
                const quint16 port = static_cast<quint16>(1 + in.Byte());
                sim.HandleDatagram(in.Take(size), client, port, send);
                break;
            }
            case 2:  // a well-formed request
                sim.HandleDatagram(Frame(in.Byte(), in), client, 40000, send);
                break;
            default:  // a turn of the board's loop
                sim.Step(send);
                break;
        }
    }
    (void)SimStatusText(sim);
    return 0;
}
