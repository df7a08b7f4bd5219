/*
 * Turns one text line into a call on a board simulator. The line is split into a lower-cased
 * command word and a trimmed argument. Number, Whole or Switch checks the argument and raises
 * std::invalid_argument naming the command and the text. Each check runs before its setter, so a
 * rejected argument reaches no setter. SimStatusText formats one Stats() snapshot for the status
 * command.
 */
#include "sim/SimCommands.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace orvalis {

// Every command listed here has a branch in RunSimCommand, which also takes 'exit' as 'quit'.
const char* const SimCommandHelp =
    "  device DEVICE         connect another device\n"
    "  level X | noise SIGMA | speed F | latency SAMPLES | seed N\n"
    "  loss RATE             lose each packet with probability RATE (0 to 1)\n"
    "  drop N                lose the next N packets\n"
    "  stop-after N          stop streaming after N more packets (as if the board died)\n"
    "  stop                  stop streaming now\n"
    "  silent on|off         unplugged: answer nothing, send nothing\n"
    "  marker on|off         frequency-change marker in the data (default on)\n"
    "  reply CODE            discovery reply byte 2 (e.g. 3); 0 = natural (2, or 3 while streaming)\n"
    "  garbage N             send N random datagrams shorter than a frame to the client\n"
    "  foreign N             send N frames to the client from another port\n"
    "  sequence N            sequence number of the next data packet\n"
    "  status                print the board's state and counters\n"
    "  quit                  exit\n";

namespace {

double Number(const QString& AText, const QString& AWhat)
{
    bool ok = false;
    const double v = AText.toDouble(&ok);  // ignores the locale: '.' always
    if (!ok || !std::isfinite(v))
        throw std::invalid_argument(QString("%1: '%2' is not a number").arg(AWhat, AText).toStdString());
    return v;
}

// A whole number in [AMin, AMax].
qint64 Whole(const QString& AText, const QString& AWhat, qint64 AMin, qint64 AMax)
{
    bool ok = false;
    const qint64 v = AText.toLongLong(&ok);
    // Bounds are inclusive. Text that toLongLong cannot read whole, such as '1.5', fails like an
    // out-of-range value. For example, 'latency 2000000' raises "latency: '2000000' is not a whole
    // number from 0 to 1000000".
    if (!ok || v < AMin || v > AMax)
        throw std::invalid_argument(QString("%1: '%2' is not a whole number from %3 to %4")
                                        .arg(AWhat, AText)
                                        .arg(AMin)
                                        .arg(AMax)
                                        .toStdString());
    return v;
}

// Matching is case-sensitive: only 'on', 'off', '1' and '0', so 'ON' is refused even though the
// command word itself is lower-cased.
bool Switch(const QString& AText, const QString& AWhat)
{
    if (AText == "on" || AText == "1")
        return true;
    if (AText == "off" || AText == "0")
        return false;
    throw std::invalid_argument(QString("%1: expected on or off, not '%2'").arg(AWhat, AText).toStdString());
}

}  // namespace

QString SimStatusText(const TBoardSimulator& ASim)
{
    // One Stats() call, so every counter in the text comes from the same snapshot. The
    // three-string arg fills %2 to %4 in order.
    const TSimStats s = ASim.Stats();
    return QString(
               "port %1, %2, %3, attenuator %4, %5 Hz, device %6\n"
               "packets sent %7, dropped %8, overloaded %9; discovery %10, start %11, stop %12, "
               "frequency %13, configuration %14, other %15")
        .arg(s.Port)
        .arg(s.Streaming ? "streaming" : "idle", s.VnaMode ? "VNA mode" : "not in VNA mode",
             s.Attenuator ? "on" : "off")
        .arg(s.Freq)
        .arg(ASim.Device().Describe())
        .arg(s.PacketsSent)
        .arg(s.PacketsDropped)
        .arg(s.OverloadPackets)
        .arg(s.DiscoveryRequests)
        .arg(s.StartCommands)
        .arg(s.StopCommands)
        .arg(s.FreqCommands)
        .arg(s.ConfigFrames)
        .arg(s.OtherDatagrams);
}

TSimCommandResult RunSimCommand(TBoardSimulator& ASim, const QString& ALine)
{
    TSimCommandResult r;
    const QString line = ALine.trimmed();
    // Blank and '#' lines return the default result: no quit and no output.
    if (line.isEmpty() || line.startsWith('#'))
        return r;
    const qsizetype space = line.indexOf(' ');
    // Splits at the first space only. In 'LOSS   0.25' the command is 'loss' and the argument,
    // once trimmed, is '0.25'. The argument keeps its case.
    const QString cmd = (space < 0 ? line : line.left(space)).toLower();
    const QString arg = space < 0 ? QString() : line.mid(space + 1).trimmed();
    // Upper bound for a count that is cast to int, so the cast cannot overflow.
    const qint64 maxInt = 2147483647;
    // Commands that take no argument ignore any text after the word, so 'stop now' stops. Seed
    // accepts 0 up to the largest qint64 before its cast. Stop-after also accepts -1 and passes
    // the 64-bit value uncast. An unrecognised word raises with the lower-cased word.
    if (cmd == "quit" || cmd == "exit")
        r.Quit = true;
    else if (cmd == "status")
        r.Output = SimStatusText(ASim);
    else if (cmd == "device")
        ASim.SetDevice(ParseSimDevice(arg));
    else if (cmd == "level")
        ASim.SetLevel(Number(arg, cmd));
    else if (cmd == "noise")
        ASim.SetNoise(Number(arg, cmd));
    else if (cmd == "speed")
        ASim.SetSpeed(Number(arg, cmd));
    else if (cmd == "latency")
        ASim.SetLatency(static_cast<int>(Whole(arg, cmd, 0, 1000000)));
    else if (cmd == "seed")
        ASim.SetSeed(static_cast<std::uint64_t>(Whole(arg, cmd, 0, std::numeric_limits<qint64>::max())));
    else if (cmd == "loss")
        ASim.SetLossRate(Number(arg, cmd));
    else if (cmd == "drop")
        ASim.DropPackets(static_cast<int>(Whole(arg, cmd, 0, maxInt)));
    else if (cmd == "stop-after")
        ASim.StopStreamingAfter(Whole(arg, cmd, -1, std::numeric_limits<qint64>::max()));
    else if (cmd == "stop")
        ASim.StopStreaming();
    else if (cmd == "silent")
        ASim.SetSilent(Switch(arg, cmd));
    else if (cmd == "marker")
        ASim.SetMarker(Switch(arg, cmd));
    else if (cmd == "reply")
        ASim.SetReplyCode(static_cast<int>(Whole(arg, cmd, 0, 255)));
    else if (cmd == "garbage")
        ASim.SendGarbage(static_cast<int>(Whole(arg, cmd, 0, 100000)));
    else if (cmd == "foreign")
        ASim.SendFromOtherPort(static_cast<int>(Whole(arg, cmd, 0, 100000)));
    else if (cmd == "sequence")
        ASim.SetNextSequence(static_cast<std::uint32_t>(Whole(arg, cmd, 0, 4294967295LL)));
    else
        throw std::invalid_argument("unknown command '" + cmd.toStdString() + "'");
    return r;
}

}  // namespace orvalis
