/*
 * Implements the discover and sweep commands. Discover connects, prints the identity the board
 * reported, and disconnects. Sweep checks the board address, the plan, the average count and the
 * output target before it touches the board. It then takes one averaged raw sweep, disconnects,
 * writes the sweep's warnings to AErr, and formats the points as CSV or, through SweepJson, as one
 * indented JSON object. The text goes either to the standard output or to a file, and a saved file
 * is confirmed on AOut.
 */
#include "cli/CliSweep.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "cli/CliBoard.h"
#include "cli/CliCommon.h"
#include "cli/CliReport.h"
#include "vna/SweepAverage.h"
#include "vna/VnaCli.h"

namespace orvalis::cli {

QString SweepJson(const TScanArray& AData, const TSweepReport& AReport)
{
    QJsonArray points;
    for (const TScanPoint& p : AData) {
        QJsonObject o;
        o["freq_hz"] = static_cast<qint64>(p.Freq);
        o["re"] = ShortestDouble(p.Value.Re);
        o["im"] = ShortestDouble(p.Value.Im);
        o["variance"] = ShortestDouble(p.Variance);
        points.append(o);
    }
    QJsonObject json;
    json["points"] = points;
    // Warnings from the report go into the JSON beside the points, so a script sees them without
    // reading AErr.
    json["clipping"] = AReport.Clipping;
    json["missed_packets"] = AReport.MissedPackets;
    // Whole tenths of a millisecond: the clock's reading, not its noise.
    json["round_trip_ms"] =
        AReport.RoundTripMs < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(std::round(AReport.RoundTripMs * 10) / 10);
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
}

TCommandSpec DiscoverCommandSpec()
{
    return {"discover",
            "find the board and print its address, MAC and firmware",
            "[--board ADDRESS[:PORT]]",
            "Finds the board, prints its address, MAC address and firmware version, and disconnects.\n"
            "Fails with \"No response from VNA\" when the board does not answer within the link's watchdog time.",
            {BoardOption},
            0,
            0,
            "orvalis-cli discover --board 192.168.1.20"};
}

TCommandSpec SweepCommandSpec()
{
    return {"sweep",
            "one raw sweep as CSV",
            "[--board ADDRESS[:PORT]] [--start HZ] [--stop HZ] [--points N] [--atten] [--average N] "
            "[--json] [--out FILE]",
            "One raw sweep, uncorrected, as CSV: frequency in Hz, real and imaginary part as fractions of\n"
            "the board's full scale, and the variance of each point. With --json, one object with the\n"
            "points, the warnings and the measured round trip to the board (\"round_trip_ms\").",
            {BoardOption,
             StartOption,
             StopOption,
             PointsOption,
             {"atten", "", "switch the board's 20 dB attenuator on"},
             AverageOption,
             {"json", "", "write JSON instead of CSV"},
             {"out", "FILE", "write the CSV (or JSON) to FILE instead of the standard output ('-')"}},
            0,
            0,
            "orvalis-cli sweep --board 192.168.1.20 --start 1M --stop 30M --points 201 --out raw.csv"};
}

int RunDiscover(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream&, const TCliHooks& AHooks)
{
    // nullptr: discover prints no progress.
    TBoardSession board(BoardFromArgs(AArgs), AHooks.WatchdogInterval, nullptr);
    board.Connect();
    const THermesVnaClient& cli = board.Client();
    AOut << "Address: " << cli.HermesIp << '\n'
         << "MAC: " << cli.HermesMac << '\n'
         << "Firmware: " << cli.HermesVersion << '\n';
    board.Disconnect();
    return ExitOk;
}

int RunSweep(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks)
{
    const TBoardAddress address = BoardFromArgs(AArgs);
    // Any start, stop or points value that is not given falls back to TSweepPlan's defaults.
    const TSweepPlan plan = PlanFromArgs(AArgs, TSweepPlan{});
    // No --out, or "-", is the standard output.
    const QString out = IsStandardOutput(AArgs.Value("out")) ? QString() : AArgs.Value("out");
    // A value of "-" (or no --out) means the standard output, while a --out that is given but
    // empty is rejected here.
    if (AArgs.Has("out") && AArgs.Value("out").isEmpty())
        throw EUsageError("--out needs a file name, or '-' for the standard output");
    // The count runs from MinAverageCount to MaxAverageCount; the minimum is also the default.
    const int average = ParseInteger(AArgs, "average", MinAverageCount, MinAverageCount, MaxAverageCount);
    // The plan and the target are checked before connecting, so a bad plan or an unwritable file
    // fails without touching the board.
    if (const QString why = CheckPlan(plan); !why.isEmpty())
        Failure("impossible sweep plan: " + why);
    if (!out.isEmpty())
        CheckOutputTarget(out);
    // Progress goes to AErr only when the hooks ask for it, so the standard output stays pure CSV
    // or JSON.
    TBoardSession board(address, AHooks.WatchdogInterval, AHooks.Progress ? &AErr : nullptr);
    TSweepReport report;
    const TScanArray data = board.SweepAveraged(plan, average, &report);
    // Disconnected before formatting, so the board's stream is stopped even if writing the output
    // fails.
    board.Disconnect();
    ReportSweep(report, AErr);
    // Holds the JSON text when --json is given; the same text is either printed or saved.
    const QString csv = AArgs.Has("json") ? SweepJson(data, report) : SweepCsv(data);
    if (out.isEmpty()) {
        AOut << csv;
    } else {
        WriteOutput(out, csv.toUtf8());
        AOut << QString("Saved %1 points to %2\n").arg(data.size()).arg(out);
    }
    return ExitOk;
}

}  // namespace orvalis::cli
