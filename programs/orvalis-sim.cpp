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
#include "sim/SimCommands.h"

namespace {

// The options part of the help; the text ends with the heading of the command list, so main prints
// SimCommandHelp right after it.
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
)";

double ToNumber(const QString& AText, const char* AWhat)
{
    bool ok = false;
    const double v = AText.toDouble(&ok);
    if (!ok)
        throw std::invalid_argument(std::string(AWhat) + ": '" + AText.toStdString() + "' is not a number");
    return v;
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
            // Takes the argument after the option and advances i past it, so the loop does not
            // read it as an option; an option given last throws instead.
            const auto value = [&]() -> QString {
                if (i + 1 >= args.size())
                    throw std::invalid_argument(a.toStdString() + " needs a value");
                return args[++i];
            };
            // Help is printed and the program ends with 0 before anything listens, even when other
            // options came before it.
            if (a == "--help" || a == "-h") {
                std::fputs(kHelp, stdout);
                std::fputs(orvalis::SimCommandHelp, stdout);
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
        // Listen returns the port actually bound, which differs from port when 0 let the system
        // choose; that one is printed. The flush makes this first line reach a reading process at
        // once, even when stdout is a pipe.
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
            // Each stdin line is one command; its output is flushed at once so a controlling
            // process can read the reply before sending the next line.
            const orvalis::TSimCommandResult r = orvalis::RunSimCommand(sim, QString::fromStdString(line));
            if (!r.Output.isEmpty()) {
                std::printf("%s\n", qPrintable(r.Output));
                std::fflush(stdout);
            }
            if (r.Quit)
                return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orvalis-sim: %s\n", e.what());
        }
    }
    // No more commands (stdin closed or not connected): keep serving until killed.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
