#include "cli/CliCalibrate.h"

#include <QFileInfo>
#include <optional>
#include <utility>

#include "calibration/CalibText.h"
#include "calibration/Calibr.h"
#include "cli/CliBoard.h"
#include "cli/CliCommon.h"
#include "core/NumText.h"
#include "core/PathGuard.h"
#include "core/TextFile.h"
#include "vna/SweepAverage.h"

namespace orvalis::cli {

namespace {

QString PlanText(const TSweepPlan& APlan)
{
    return QString("%1 points, %2 to %3%5, attenuator %4")
        .arg(APlan.Points)
        .arg(QString::fromStdString(PlanFreqText(APlan.FreqB)))
        .arg(QString::fromStdString(PlanFreqText(APlan.FreqE)))
        .arg(APlan.Atten ? "on" : "off")
        .arg(APlan.Log ? ", logarithmic" : "");
}

// The standards already in the set that a plan of APlan keeps.
QStringList KeptStandards(const TCalibrationData& AClb, const TSweepPlan& APlan)
{
    QStringList kept;
    if (APlan != TSweepPlan{AClb.FreqB, AClb.FreqE, AClb.PointCnt, AClb.Atten, AClb.Log})
        return kept;  // a new plan starts a new set
    for (const auto& [name, set] : {std::pair<QString, const TScanArray*>{"open", &AClb.DataO},
                                    {"short", &AClb.DataS},
                                    {"load", &AClb.DataL},
                                    {"thru", &AClb.DataT}})
        if (!set->empty())
            kept << name;
    return kept;
}

// The standards of one set were measured as one kit's: another kit would correct them as
// standards they are not.
void CheckSameKit(const TCalibrationData& AClb, const TSweepPlan& APlan, const TCalKit& AKit, const QString& AKitName,
                  const QString& ACalFile, const QString& AStandard)
{
    TCalKit held = AClb.Kit;
    held.Name = AKit.Name;  // a name alone changes no standard
    QStringList kept = KeptStandards(AClb, APlan);
    kept.removeAll(AStandard);  // measured again now, with the new kit
    if (held == AKit || kept.isEmpty())
        return;
    Failure(QString("the kit '%1' is not the kit the %2 in %3 %4 measured with; one calibration uses one kit: "
                    "measure with that kit, or measure the %2 again with this one (a new calibration file)")
                .arg(AKitName, kept.join(", "), ACalFile, kept.size() == 1 ? "was" : "were"));
}

}  // namespace

TCommandSpec CalibrateCommandSpec()
{
    return {
        "calibrate",
        "measure a calibration standard into a calibration file",
        "--cal FILE.ini --standard open|short|load|thru [--kit KIT.ini|ideal] [--board ...] [--start HZ] [--stop HZ] "
        "[--points N] "
        "[--atten|--no-atten] [--average N]",
        "Measures one calibration standard into a calibration file, creating the file or adding to it\n"
        "(an existing file only when it is a calibration file; an empty one becomes one).\n"
        "The plan defaults to the file's; a different plan starts a new calibration set, as the\n"
        "calibration dialog does. For transmission, the thru is the reference; a file without\n"
        "one divides by its short, as files written before the thru had a slot of its own.\n"
        "With --kit the standards are taken as the kit file defines them ([Kit] section), and\n"
        "measure corrects with that kit; without it they are ideal (or as the file already says).",
        {BoardOption,
         {"cal", "FILE.ini", "the calibration file"},
         {"standard", "open|short|load|thru", "the standard connected to the board"},
         {"kit", "KIT.ini|ideal",
          "the calibration kit the standards belong to, recorded in the file (default: the file's)"},
         StartOption,
         StopOption,
         PointsOption,
         {"atten", "", "switch the board's 20 dB attenuator on"},
         {"no-atten", "", "switch the attenuator off (default: as in the file, else off)"},
         {"log", "", "space the points logarithmically (stored in the file)"},
         {"linear", "", "space the points linearly (default: as in the file, else linear)"},
         AverageOption},
        0,
        0,
        "orvalis-cli calibrate --board 192.168.1.20 --cal antenna.ini --standard open --start 1M --stop 30M --points "
        "201"};
}

int RunCalibrate(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks& AHooks)
{
    const TBoardAddress address = BoardFromArgs(AArgs);
    const QString calFile = Required(AArgs, "cal");
    const QString standard = Required(AArgs, "standard").toLower();
    const QStringList standards{"open", "short", "load", "thru"};
    if (!standards.contains(standard))
        throw EUsageError(
            QString("--standard: '%1' is not one of open, short, load, thru").arg(AArgs.Value("standard")));

    RequireFileName("cal", calFile);

    // Before reading: a pipe would block the read, and only a regular file is written over.
    CheckOutputTarget(calFile);
    TCalibrationData clb;
    if (QFileInfo::exists(calFile)) {
        // An empty file holds nothing to lose; any other is added to only when it is a calibration.
        const std::string text = ReadWholeFile(LocalName(calFile));
        if (!TrimBlanks(text).empty())
            LoadCalibrationText(clb, calFile, text);
    }
    // Read before the sweep, so that a bad kit costs no sweep; set into the file's set under its lock.
    std::optional<TCalKit> kit;
    if (AArgs.Has("kit")) {
        // The kit goes into the calibration file; every later measurement with the file uses it.
        const QString kitFile = AArgs.Value("kit");
        if (kitFile.compare("ideal", Qt::CaseInsensitive) == 0) {
            kit = TCalKit{};
        } else {
            CheckInputFile(kitFile, "the calibration kit file");
            try {
                kit = LoadKitFile(LocalName(kitFile));
            } catch (const std::exception& e) {
                Failure(QString("the calibration kit '%1' cannot be used: %2").arg(kitFile, FromStd(e.what())));
            }
        }
    }
    const TSweepPlan stored{clb.FreqB, clb.FreqE, clb.PointCnt, clb.Atten, clb.Log};
    const TSweepPlan plan = PlanFromArgs(AArgs, stored);
    const int average = ParseInteger(AArgs, "average", MinAverageCount, MinAverageCount, MaxAverageCount);
    if (const QString why = CheckPlan(plan); !why.isEmpty())
        Failure("impossible sweep plan: " + why);
    if (kit)
        CheckSameKit(clb, plan, *kit, AArgs.Value("kit"), calFile, standard);

    TBoardSession board(address, AHooks.WatchdogInterval, AHooks.Progress ? &AErr : nullptr);
    TSweepReport report;
    const TScanArray data = board.SweepAveraged(plan, average, &report);
    board.Disconnect();
    ReportSweep(report, AErr);

    // The file as it is now, under its lock until it is written: another run may have added a
    // standard during this sweep, and two runs at once must both keep theirs.
    const std::string local = LocalName(calFile);
    const TFileLock lock(local);
    std::string earlier;
    clb = TCalibrationData();
    if (QFileInfo::exists(calFile)) {
        earlier = ReadWholeFile(local);
        if (!TrimBlanks(earlier).empty())
            LoadCalibrationText(clb, calFile, earlier);
    }
    const TSweepPlan current{clb.FreqB, clb.FreqE, clb.PointCnt, clb.Atten, clb.Log};
    if (kit) {
        // Another run may have added a standard with another kit during this sweep.
        CheckSameKit(clb, plan, *kit, AArgs.Value("kit"), calFile, standard);
        clb.Kit = *kit;
    }

    // As the calibration dialog does: a new plan starts a new calibration set.
    if (plan != current) {
        QStringList lost;
        if (!clb.DataO.empty())
            lost << "open";
        if (!clb.DataS.empty())
            lost << "short";
        if (!clb.DataL.empty())
            lost << "load";
        if (!clb.DataT.empty())
            lost << "thru";
        if (!lost.isEmpty()) {
            AErr << QString("note: the sweep plan differs from the one in %1; its %2 %3 discarded\n")
                        .arg(calFile, lost.join(", "), lost.size() == 1 ? "standard is" : "standards are");
        }
        clb.SetPlan(orvalis::TSweepPlan{plan.FreqB, plan.FreqE, plan.Points, plan.Log, plan.Atten});
    }
    // A standard without the plan's points would make a file that cannot be loaded again.
    if (!clb.MatchesPlan(data))
        Failure(QString("the board delivered %1 points, not the plan's %2; %3 was not changed")
                    .arg(data.size())
                    .arg(plan.Points)
                    .arg(calFile));
    if (standard == "open")
        clb.DataO = data;
    else if (standard == "short")
        clb.DataS = data;
    else if (standard == "thru")
        clb.DataT = data;
    else
        clb.DataL = data;
    clb.Changed = true;
    // The user's comments in the file stay; a failed write leaves the file as it was.
    WriteFileAtomic(local, KeepCalibrationComments(earlier, clb.ToText()));

    QStringList held, missing;
    for (const auto& [name, set] :
         {std::pair<QString, const TScanArray*>{"open", &clb.DataO}, {"short", &clb.DataS}, {"load", &clb.DataL}})
        (clb.MatchesPlan(*set) ? held : missing) << name;
    if (!clb.DataT.empty())
        held << "thru";
    AOut << QString("Measured the %1 standard: %2%3\n")
                .arg(standard, PlanText(plan),
                     average > 1 ? QString(", average of %1 sweeps").arg(average) : QString());
    AOut << QString("%1 holds: %2").arg(calFile, held.join(", "));
    if (missing.isEmpty())
        AOut << " (reflection and transmission calibration complete)\n";
    else
        AOut << QString("; still missing for reflection: %1\n").arg(missing.join(", "));
    return ExitOk;
}

}  // namespace orvalis::cli
