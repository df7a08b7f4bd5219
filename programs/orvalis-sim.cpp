// orvalis-sim: a simulated Hermes board on UDP, for demos and trials without hardware.
#include <QCoreApplication>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "sim/BoardSim.h"

namespace {

const char* const kHelp =
    R"(Usage: orvalis-sim [options]

A simulated Hermes board (OpenHPSDR protocol 1, 48 kHz, VNA mode) on UDP.
The first line on stdout is "listening on ADDRESS:PORT".

Options:
  --bind ADDRESS:PORT   address and port to listen on (default 127.0.0.1:1024;
                        port 0 lets the system choose one)
  --speed F             packet pace: 1 is the board's own (one packet per 2.625 ms),
                        larger is faster (default 1)
  --device DEVICE       what is connected (default load), see Devices
  --noise SIGMA         noise per I/Q component, fraction of full scale (default 1e-4)
  --level X             source level, 1 nominal; 5 makes an open clip (default 1)
  --seed N              seed of the noise
  --help                this text

Devices:
  open, short, load     the calibration standards (load is 50 ohm)
  series:R,L,C          R, L and C in series (ohm, H, F; C = 0 leaves it out)
  parallel:R,L,C        R, L and C in parallel (0 leaves an element out)
  antenna               a resonant antenna near 14.2 MHz
  table:FILE            impedance from FILE, lines "freq_hz re im" (ohm)
  thru                  the transmission path with nothing in it
  lowpass[:FC]          a 5-pole LC low-pass filter, cut-off FC Hz (default 10e6)
  s21table:FILE         transmission from FILE, lines "freq_hz re im"
One-port devices are measured through the reflection bridge, thru and two-ports on the
transmission path.

Commands on stdin, one per line:
  device DEVICE         connect another device
  level X | noise SIGMA | speed F | latency SAMPLES | seed N
  loss RATE             lose each packet with probability RATE (0 to 1)
  drop N                lose the next N packets
  stop-after N          stop streaming after N more packets (as if the board died)
  stop                  stop streaming now
  silent on|off         unplugged: answer nothing, send nothing
  marker on|off         frequency-change marker in the data (default on)
  reply CODE            discovery reply byte 2 (e.g. 3); 0 = natural (2, or 3 while streaming)
  garbage N             send N random datagrams shorter than a frame to the client
  foreign N             send N frames to the client from another port
  sequence N            sequence number of the next data packet
  status                print the board's state and counters
  quit                  exit
)";

void PrintStatus(const orvalis::TBoardSimulator& ASim)
{
    const orvalis::TSimStats s = ASim.Stats();
    std::printf("port %u, %s, %s, attenuator %s, %d Hz, device %s\n"
                "packets sent %llu, dropped %llu, overloaded %llu; discovery %llu, start %llu, stop %llu, "
                "frequency %llu, configuration %llu, other %llu\n",
                unsigned(s.Port), s.Streaming ? "streaming" : "idle", s.VnaMode ? "VNA mode" : "not in VNA mode",
                s.Attenuator ? "on" : "off", s.Freq, qPrintable(ASim.Device().Describe()),
                static_cast<unsigned long long>(s.PacketsSent), static_cast<unsigned long long>(s.PacketsDropped),
                static_cast<unsigned long long>(s.OverloadPackets),
                static_cast<unsigned long long>(s.DiscoveryRequests), static_cast<unsigned long long>(s.StartCommands),
                static_cast<unsigned long long>(s.StopCommands), static_cast<unsigned long long>(s.FreqCommands),
                static_cast<unsigned long long>(s.ConfigFrames), static_cast<unsigned long long>(s.OtherDatagrams));
    std::fflush(stdout);
}

double ToNumber(const QString& AText, const char* AWhat)
{
    bool ok = false;
    const double v = AText.toDouble(&ok);
    if (!ok)
        throw std::invalid_argument(std::string(AWhat) + ": '" + AText.toStdString() + "' is not a number");
    return v;
}

bool ToSwitch(const QString& AText)
{
    if (AText == "on" || AText == "1")
        return true;
    if (AText == "off" || AText == "0")
        return false;
    throw std::invalid_argument("expected on or off, not '" + AText.toStdString() + "'");
}

// Returns false for "quit".
bool Command(orvalis::TBoardSimulator& ASim, const QString& ALine)
{
    const QString line = ALine.trimmed();
    if (line.isEmpty() || line.startsWith('#'))
        return true;
    const qsizetype space = line.indexOf(' ');
    const QString cmd = space < 0 ? line : line.left(space);
    const QString arg = space < 0 ? QString() : line.mid(space + 1).trimmed();
    if (cmd == "quit" || cmd == "exit")
        return false;
    if (cmd == "status")
        PrintStatus(ASim);
    else if (cmd == "device")
        ASim.SetDevice(orvalis::ParseSimDevice(arg));
    else if (cmd == "level")
        ASim.SetLevel(ToNumber(arg, "level"));
    else if (cmd == "noise")
        ASim.SetNoise(ToNumber(arg, "noise"));
    else if (cmd == "speed")
        ASim.SetSpeed(ToNumber(arg, "speed"));
    else if (cmd == "latency")
        ASim.SetLatency(static_cast<int>(ToNumber(arg, "latency")));
    else if (cmd == "seed")
        ASim.SetSeed(static_cast<std::uint64_t>(ToNumber(arg, "seed")));
    else if (cmd == "loss")
        ASim.SetLossRate(ToNumber(arg, "loss"));
    else if (cmd == "drop")
        ASim.DropPackets(static_cast<int>(ToNumber(arg, "drop")));
    else if (cmd == "stop-after")
        ASim.StopStreamingAfter(static_cast<std::int64_t>(ToNumber(arg, "stop-after")));
    else if (cmd == "stop")
        ASim.StopStreaming();
    else if (cmd == "silent")
        ASim.SetSilent(ToSwitch(arg));
    else if (cmd == "marker")
        ASim.SetMarker(ToSwitch(arg));
    else if (cmd == "reply")
        ASim.SetReplyCode(static_cast<int>(ToNumber(arg, "reply")));
    else if (cmd == "garbage")
        ASim.SendGarbage(static_cast<int>(ToNumber(arg, "garbage")));
    else if (cmd == "foreign")
        ASim.SendFromOtherPort(static_cast<int>(ToNumber(arg, "foreign")));
    else if (cmd == "sequence")
        ASim.SetNextSequence(static_cast<std::uint32_t>(ToNumber(arg, "sequence")));
    else
        throw std::invalid_argument("unknown command '" + cmd.toStdString() + "' (see --help)");
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QHostAddress address(QHostAddress::LocalHost);
    quint16 port = 1024;
    orvalis::TBoardSimulator sim;
    try {
        for (int i = 1; i < args.size(); ++i) {
            const QString& a = args[i];
            const auto value = [&]() -> QString {
                if (i + 1 >= args.size())
                    throw std::invalid_argument(a.toStdString() + " needs a value");
                return args[++i];
            };
            if (a == "--help" || a == "-h") {
                std::fputs(kHelp, stdout);
                return 0;
            }
            if (a == "--bind") {
                const QString v = value();
                const qsizetype colon = v.lastIndexOf(':');
                bool ok = colon > 0;
                const uint p = ok ? v.mid(colon + 1).toUInt(&ok) : 0;
                if (!ok || p > 65535 || !address.setAddress(v.left(colon)))
                    throw std::invalid_argument("--bind expects ADDRESS:PORT, for example 127.0.0.1:0");
                port = static_cast<quint16>(p);
            } else if (a == "--speed") {
                sim.SetSpeed(ToNumber(value(), "--speed"));
            } else if (a == "--device") {
                sim.SetDevice(orvalis::ParseSimDevice(value()));
            } else if (a == "--noise") {
                sim.SetNoise(ToNumber(value(), "--noise"));
            } else if (a == "--level") {
                sim.SetLevel(ToNumber(value(), "--level"));
            } else if (a == "--seed") {
                sim.SetSeed(static_cast<std::uint64_t>(ToNumber(value(), "--seed")));
            } else {
                throw std::invalid_argument("unknown option " + a.toStdString() + " (see --help)");
            }
        }
        const quint16 bound = sim.Listen(address, port);
        std::printf("listening on %s:%u\n", qPrintable(address.toString()), unsigned(bound));
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvalis-sim: %s\n", e.what());
        return 2;
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        try {
            if (!Command(sim, QString::fromStdString(line)))
                return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orvalis-sim: %s\n", e.what());
        }
    }
    // No more commands (stdin closed or not connected): keep serving until killed.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
