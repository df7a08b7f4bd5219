/*
 * Implements the tdr command: the time-domain response of a one-port Touchstone file. Every
 * option, including the optional gate, is checked and every output name validated before the file
 * is read. The reflection is derived from the file's impedances, and the file's own data is
 * released at once. When a gate is given, it is applied and transformed separately, and the gated
 * file is optionally written, all before the main transform takes the reflection by move. The
 * response is then read sample by sample through ForEach. That feeds the CSV, written in pieces to
 * a file or to the standard output, and the impedance after each of the largest reflections. A
 * text or JSON report ends the command.
 */
#include "cli/CliTdr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/Gate.h"
#include "analysis/Tdr.h"
#include "cli/CliFiles.h"
#include "core/NumText.h"
#include "core/PathGuard.h"
#include "core/TextFile.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {

namespace {

// The default and the upper limit for --peaks.
constexpr int DefaultPeakCount = 5;
constexpr int MaxPeakCount = 50;

// Local to this file: the failure is a std::runtime_error carrying the message.
[[noreturn]] void Failure(const QString& AMessage)
{
    throw std::runtime_error(AMessage.toStdString());
}

// Converted with Qt's local file-name encoding for the std::string file functions.
std::string LocalName(const QString& AFileName)
{
    return QFile::encodeName(AFileName).toStdString();
}

// An absent option gives ADefault. The range is inclusive, except that AMin is refused when
// AMinIncluded is false: with --velocity, 0 is refused while 0.66 and 1 are accepted.
double ParseReal(const TParsedArgs& AArgs, const QString& AName, double ADefault, double AMin, double AMax,
                 bool AMinIncluded)
{
    if (!AArgs.Has(AName))
        return ADefault;
    double value = 0.0;
    if (!TryStrToFloat(AArgs.Value(AName).toStdString(), value))
        throw EUsageError(QString("--%1: '%2' is not a number").arg(AName, AArgs.Value(AName)));
    if (value > AMax || value < AMin || (!AMinIncluded && value == AMin)) {
        throw EUsageError(QString("--%1: %2 is outside %3 to %4%5")
                              .arg(AName, AArgs.Value(AName))
                              .arg(AMin)
                              .arg(AMax)
                              .arg(AMinIncluded ? "" : QString(" (%1 excluded)").arg(AMin)));
    }
    return value;
}

// Shortest round-trip text, '.' whatever the locale.
template <class T>
void AppendNumber(std::string& AText, T AValue)
{
    std::array<char, 32> buf{};
    // std::to_chars with no format argument writes the shortest text that reads back to the same
    // value, and it ignores the locale.
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), AValue);
    AText.append(buf.data(), r.ptr);
}

// The response as CSV, handed to AWrite in pieces as it is read: the whole text takes some 70
// bytes a sample, several times the response itself.
void WriteResponseCsv(const TTdrResponse& AResponse, const std::function<void(std::string_view)>& AWrite)
{
    // Pieces of 64 KiB; the 256 spare bytes absorb the row that pushes the buffer past the
    // threshold before it is flushed.
    constexpr std::size_t PieceBytes = 1 << 16;
    const TTdrResult& axis = AResponse.Axis();
    std::string text = "time_s,distance_m,impulse,step,step_impedance_ohm\n";
    text.reserve(PieceBytes + 256);
    AResponse.ForEach([&](std::size_t AIndex, float AImpulse, float AStep, float AImpedance) {
        AppendNumber(text, axis.Time(AIndex));
        text += ',';
        AppendNumber(text, axis.Distance(AIndex));
        text += ',';
        AppendNumber(text, AImpulse);
        text += ',';
        AppendNumber(text, AStep);
        text += ',';
        AppendNumber(text, AImpedance);
        text += '\n';
        // Flushed as soon as a row takes the text to PieceBytes or more, so the buffer never holds
        // much more than one piece.
        if (text.size() >= PieceBytes) {
            AWrite(text);
            text.clear();
        }
    });
    // The remainder is written, which is just the header when the response has no samples.
    AWrite(text);
}

// The impedance the step settles to just after each reflection: what the line turns into there.
std::vector<float> ImpedancesAfter(const TTdrResponse& AResponse, const std::vector<TTdrPeak>& APeaks)
{
    const TTdrResult& axis = AResponse.Axis();
    // The reading is taken twice the resolution past each peak, rounded up to whole samples: with
    // a 1 ns resolution and a 0.25 ns step, that is 8 samples later, clamped to the last sample.
    const std::size_t offset = std::size_t(std::ceil(2.0 * axis.Resolution / axis.TimeStep));
    std::vector<std::size_t> at;
    for (const TTdrPeak& p : APeaks)
        at.push_back(std::min(p.Index + offset, AResponse.Size() - 1));
    std::vector<float> impedances(APeaks.size());
    if (!APeaks.empty()) {
        // One pass serves every peak, because the response is only read through ForEach and never
        // indexed.
        AResponse.ForEach([&](std::size_t AIndex, float, float, float AImpedance) {
            for (std::size_t k = 0; k < at.size(); ++k) {
                // All peaks are compared at each sample, so two peaks that map to the same sample
                // both get its impedance.
                if (at[k] == AIndex)
                    impedances[k] = AImpedance;
            }
        });
    }
    return impedances;
}

QString Engineering(double AValue, const QString& AUnit)
{
    static const struct {
        double Factor;
        const char* Prefix;
    } prefixes[] = {{1.0, ""}, {1e-3, "m"}, {1e-6, "µ"}, {1e-9, "n"}, {1e-12, "p"}};
    // The first factor not above |value| wins, and pico is the floor: 3.2e-9 gives "3.2 ns", 0
    // gives "0 ps", and values of 1 or more get no prefix.
    for (const auto& p : prefixes) {
        if (std::fabs(AValue) >= p.Factor || p.Factor == 1e-12)
            return QString::number(AValue / p.Factor, 'g', 4) + ' ' + QString::fromUtf8(p.Prefix) + AUnit;
    }
    return QString::number(AValue, 'g', 4) + ' ' + AUnit;
}

// A distance of --gate: metres, with or without the unit.
double ParseGateDistance(const QString& AText)
{
    // A trailing 'm' is optional, so "12.5", "12.5m" and " 12.5 m" all give 12.5. Negative values
    // pass, while infinities and NaN do not.
    QString t = AText.trimmed();
    if (t.endsWith('m'))
        t.chop(1);
    double value = 0.0;
    if (!TryStrToFloat(t.trimmed().toStdString(), value) || !std::isfinite(value))
        throw EUsageError(QString("--gate: '%1' is not a distance in metres").arg(AText));
    return value;
}

// The parsed --gate options; the distances are metres along the cable, one way.
struct TGateArgs {
    bool Given = false;
    double Start = 0.0;  // m
    double Stop = 0.0;   // m
    TGateMode Mode = TGateMode::Pass;
    QString Out;  // the gated reflection's file; empty: none
};

TGateArgs GateFromArgs(const TParsedArgs& AArgs)
{
    TGateArgs g;
    g.Given = AArgs.Has("gate");
    if (!g.Given) {
        // --gate-mode and --gate-out are rejected when they come without a gate.
        for (const char* option : {"gate-mode", "gate-out"}) {
            if (AArgs.Has(option))
                throw EUsageError(QString("--%1 needs --gate START STOP").arg(option));
        }
        return g;
    }
    const QStringList values = AArgs.Values("gate");
    // A missing second value reads as an empty string, which fails to parse and is reported as a
    // usage error.
    g.Start = ParseGateDistance(values.value(0));
    g.Stop = ParseGateDistance(values.value(1));
    // Case-insensitive, and pass when the option is not given.
    const QString mode = AArgs.Value("gate-mode", "pass").toLower();
    if (mode == "stop")
        g.Mode = TGateMode::Stop;
    else if (mode != "pass")
        throw EUsageError(QString("--gate-mode: '%1' is neither pass nor stop").arg(AArgs.Value("gate-mode")));
    if (AArgs.Has("gate-out")) {
        g.Out = AArgs.Value("gate-out");
        if (g.Out.isEmpty())
            throw EUsageError("--gate-out needs a file name");
    }
    return g;
}

}  // namespace

TCommandSpec TdrCommandSpec()
{
    return {"tdr",
            "the time-domain response of a one-port Touchstone file",
            "FILE.s1p [--velocity F] [--window B] [--peaks N] [--out FILE.csv] [--json]\n"
            "           [--gate START STOP [--gate-mode pass|stop] [--gate-out OUT.s1p [--format ma|db|ri] "
            "[--touchstone 1|2]]]",
            "The impulse and step response of the reflection of a saved one-port file: prints the\n"
            "distances of the largest reflections, with the resolution and range the sweep gives, and with\n"
            "--out writes the response as CSV (time, distance, impulse, step, step impedance). 0 Hz is\n"
            "extrapolated from the lowest points; a sweep that is not a harmonic grid is resampled.\n"
            "--gate keeps (pass) or removes (stop) the reflections from START to STOP m along the cable,\n"
            "prints the reflections left, and with --gate-out writes the gated reflection as Touchstone on\n"
            "the file's own frequencies. The gate's edges are a quarter of its span wide, centred on START\n"
            "and STOP; the gated response is reliable from about 9 / span inside the band's ends.",
            {{"velocity", "F",
              "velocity factor of the cable, above 0 to 1 (default 0.66; 0.82 foam, 0.85 air-spaced, 1 free space)"},
             {"window", "B", "beta of the Kaiser window, 0 (rectangular) to 50 (default 6)"},
             {"peaks", "N", "number of reflections listed, 1 to 50 (default 5)"},
             {"out", "FILE", "write the response as CSV; '-' writes it to the standard output instead of the report"},
             {"json", "", "print JSON instead of text"},
             {"gate", "START STOP",
              "gate from START to STOP m (one-way, at the velocity factor; negative reaches before the reference plane)",
              2},
             {"gate-mode", "pass|stop", "keep what is inside the gate (pass, the default) or remove it (stop)"},
             {"gate-out", "OUT.s1p", "write the gated reflection as Touchstone (replaced only once written whole)"},
             FormatOption,
             TouchstoneVersionOption},
            1,
            1,
            "orvalis-cli tdr cable.s1p --velocity 0.82 --out cable-tdr.csv"};
}

int RunTdr(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks&)
{
    const QString file = AArgs.Positional.front();
    TTdrSettings settings;
    // Velocity lies in (0, 1] and beta in [0, MaxKaiserBeta].
    settings.VelocityFactor = ParseReal(AArgs, "velocity", DefaultVelocityFactor, 0.0, 1.0, false);
    settings.KaiserBeta = ParseReal(AArgs, "window", DefaultKaiserBeta, 0.0, MaxKaiserBeta, true);
    int peakCount = DefaultPeakCount;
    if (AArgs.Has("peaks")) {
        if (!TryStrToInt(AArgs.Value("peaks").toStdString(), peakCount) || peakCount < 1 || peakCount > MaxPeakCount)
            throw EUsageError(QString("--peaks: '%1' is not a whole number from 1 to %2")
                                  .arg(AArgs.Value("peaks"))
                                  .arg(MaxPeakCount));
    }
    const QString out = AArgs.Value("out");
    // A standard-output name sends the CSV to AOut in place of the whole report.
    const bool csvToStdout = AArgs.Has("out") && IsStdoutName(out.toStdString());
    if (AArgs.Has("out")) {
        if (out.isEmpty())
            throw EUsageError("--out needs a file name");
        if (!csvToStdout)
            CheckOutputFile("out", out, {file});
    }

    const TGateArgs gateArgs = GateFromArgs(AArgs);
    const TTouchstoneFormat gateFormat = FormatFromArgs(AArgs);
    const TTouchstoneVersion gateVersion = VersionFromArgs(AArgs);
    // The format and version only shape the gated file, so they are refused without --gate-out.
    if ((AArgs.Has("format") || AArgs.Has("touchstone")) && gateArgs.Out.isEmpty())
        throw EUsageError("--format and --touchstone need --gate-out");
    if (!gateArgs.Out.isEmpty()) {
        if (IsStdoutName(gateArgs.Out.toStdString()))
            throw EUsageError("--gate-out needs a file name, not the standard output");
        CheckOutputFile("gate-out", gateArgs.Out, {file});
        // Absolute paths are compared, so "a.csv" and "./a.csv" count as the same file.
        if (!out.isEmpty() && !csvToStdout &&
            QFileInfo(out).absoluteFilePath() == QFileInfo(gateArgs.Out).absoluteFilePath())
            throw EUsageError("--out and --gate-out name the same file");
        // The .s2p suffix is refused only for version 1 output.
        if (gateVersion == TTouchstoneVersion::tv1 && QFileInfo(gateArgs.Out).suffix().toLower() == "s2p")
            throw EUsageError(QString("--gate-out: the gated reflection is a one-port file; name it .s1p, not '%1'")
                                  .arg(gateArgs.Out));
    }

    TTouchstoneData data = ReadTouchstoneInput(file, &AErr);
    // An empty reflection list means the file carried two-port data.
    if (data.Reflection.empty())
        Failure(QString("'%1' is a two-port file; the time domain needs a one-port (.s1p) file").arg(file));
    // The count and the frequency ends are saved now because the data is released below.
    const std::size_t points = data.Reflection.size();
    const std::int64_t firstFreq = data.Reflection.front().Freq;
    const std::int64_t lastFreq = data.Reflection.back().Freq;
    // Only the response is kept: the impedances go once converted, the reflections once on the
    // transform's grid, and the response is read sample by sample instead of held in arrays.
    TScanArray reflection = ReflectionFromImpedance(data.Reflection, settings.ReferenceImpedance);
    // Swapping with an empty array releases the memory, which clear() would keep as capacity.
    TScanArray().swap(data.Reflection);
    // The gated reflection and what is left in it, before the response takes the sweep.
    TGate gate;
    TGatedReflection gated;
    std::vector<TTdrPeak> gatedPeaks;
    // The gate has to run here, before the reflection is moved into the main transform.
    if (gateArgs.Given) {
        try {
            gate = TGate::FromDistances(gateArgs.Start, gateArgs.Stop, settings.VelocityFactor, gateArgs.Mode);
            gated = ApplyGate(reflection, gate);
            // A separate transform of the gated reflection, kept only long enough to list the
            // reflections left in it.
            TTdrResponse left = ComputeTdrResponse(gated.Reflection, settings);
            gatedPeaks = LargestReflections(left, peakCount);
        } catch (const std::invalid_argument& e) {
            Failure(QString("'%1' cannot be gated: %2").arg(file, QString::fromUtf8(e.what())));
        }
        if (!gateArgs.Out.isEmpty()) {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            // The current local time, as TouchstoneText takes it.
            localtime_r(&now, &local);
            // Written atomically, so an existing file is replaced only once the new one is
            // complete.
            WriteFileAtomic(LocalFileName(gateArgs.Out),
                            TouchstoneText(gated.Reflection, {}, local, gateFormat, gateVersion));
        }
    }
    // An immediately invoked lambda lets res be const; Failure never returns, so the catch needs
    // no return.
    const TTdrResponse res = [&] {
        try {
            // The reflection is moved into the transform and not used after this.
            return ComputeTdrResponse(std::move(reflection), settings);
        } catch (const std::invalid_argument& e) {
            Failure(QString("'%1' cannot be transformed: %2").arg(file, QString::fromUtf8(e.what())));
        }
    }();
    const TTdrResult& axis = res.Axis();
    const std::vector<TTdrPeak> peaks = LargestReflections(res, peakCount);
    // Only the CSV is printed; the report is skipped so the standard output stays parseable.
    if (csvToStdout) {
        WriteResponseCsv(res, [&AOut](std::string_view APiece) {
            AOut << QString::fromUtf8(APiece.data(), qsizetype(APiece.size()));
        });
        return ExitOk;
    }
    if (!out.isEmpty())
        WriteFileAtomicInPieces(LocalName(out),
                                [&res](const TFilePieceWriter& AWrite) { WriteResponseCsv(res, AWrite); });
    const std::vector<float> impedancesAfter = ImpedancesAfter(res, peaks);

    if (AArgs.Has("json")) {
        QJsonObject json;
        json["file"] = file;
        json["points"] = qint64(points);
        json["harmonics"] = axis.Harmonics;
        json["harmonic_step_hz"] = axis.HarmonicStep;
        json["resampled"] = axis.Resampled;
        json["extrapolated_harmonics"] = axis.ExtrapolatedHarmonics;
        json["dc_reflection"] = double(axis.DcReflection);
        json["velocity_factor"] = settings.VelocityFactor;
        json["kaiser_beta"] = settings.KaiserBeta;
        json["resolution_s"] = axis.Resolution;
        json["resolution_m"] = axis.DistanceResolution();
        json["range_s"] = axis.Range;
        json["range_m"] = axis.DistanceRange();
        QJsonArray list;
        for (std::size_t k = 0; k < peaks.size(); ++k) {
            const TTdrPeak& p = peaks[k];
            list.append(QJsonObject{{"distance_m", p.Distance},
                                    {"time_s", p.Time},
                                    {"impulse", double(p.Impulse)},
                                    {"impedance_after_ohm", double(impedancesAfter[k])}});
        }
        json["reflections"] = list;
        // The CSV path is reported only for a file, since the standard-output case has already
        // returned.
        if (!out.isEmpty())
            json["csv"] = out;
        if (gateArgs.Given) {
            QJsonArray left;
            for (const TTdrPeak& p : gatedPeaks)
                left.append(
                    QJsonObject{{"distance_m", p.Distance}, {"time_s", p.Time}, {"impulse", double(p.Impulse)}});
            QJsonObject g{{"mode", gate.Mode == TGateMode::Pass ? "pass" : "stop"},
                          {"start_m", gateArgs.Start},
                          {"stop_m", gateArgs.Stop},
                          {"start_s", gate.Start},
                          {"stop_s", gate.Stop},
                          {"edge_width_s", gate.EdgeWidth()},
                          {"reliable_margin_hz", 9.0 / gate.Span()},
                          {"reflections", left}};
            if (!gateArgs.Out.isEmpty())
                g["out"] = gateArgs.Out;
            json["gate"] = g;
        }
        AOut << QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
        return ExitOk;
    }

    AOut << QString("Time domain of %1: %2 points, %3 Hz to %4 Hz\n")
                .arg(file)
                .arg(points)
                .arg(firstFreq)
                .arg(lastFreq);
    AOut << QString("Grid: %1 harmonics of %2 Hz%3, %4 below the sweep extrapolated (0 Hz: %5)\n")
                .arg(axis.Harmonics)
                .arg(QString::number(axis.HarmonicStep, 'f', axis.Resampled ? 3 : 0))
                .arg(axis.Resampled ? " (resampled)" : "")
                .arg(axis.ExtrapolatedHarmonics)
                .arg(QString::number(axis.DcReflection, 'f', 4));
    AOut << QString("Velocity factor %1, Kaiser window beta %2\n")
                .arg(QString::number(settings.VelocityFactor, 'g', 4), QString::number(settings.KaiserBeta, 'g', 4));
    AOut << QString("Resolution %1 (%2), range %3 (%4)\n")
                .arg(Engineering(axis.Resolution, "s"), Engineering(axis.DistanceResolution(), "m"),
                     Engineering(axis.Range, "s"), Engineering(axis.DistanceRange(), "m"));
    if (peaks.empty()) {
        AOut << "No reflection above 0.02\n";
    } else {
        AOut << "Largest reflections:\n";
        int k = 0;
        for (const TTdrPeak& p : peaks) {
            const float after = impedancesAfter[std::size_t(k)];
            // k starts at 0 and picks its impedance before ++k numbers the line from 1.
            AOut << QString("  %1: %2 m (%3), impulse %4, then %5 Ω\n")
                        .arg(++k)
                        .arg(QString::number(p.Distance, 'f', 3))
                        .arg(Engineering(p.Time, "s"))
                        .arg(QString::number(p.Impulse, 'f', 3))
                        .arg(QString::number(after, 'f', 1));
        }
    }
    if (!out.isEmpty())
        AOut << QString("Saved %1 samples to %2\n").arg(res.Size()).arg(out);
    if (gateArgs.Given) {
        AOut << QString("Gate (%1): %2 m to %3 m (%4 to %5), edges %6 wide; reliable from %7 inside the "
                        "band's ends\n")
                    .arg(gate.Mode == TGateMode::Pass ? "pass" : "stop")
                    .arg(QString::number(gateArgs.Start, 'f', 3), QString::number(gateArgs.Stop, 'f', 3))
                    .arg(Engineering(gate.Start, "s"), Engineering(gate.Stop, "s"), Engineering(gate.EdgeWidth(), "s"))
                    .arg(QString::number(9.0 / gate.Span() / 1e6, 'g', 4) + " MHz");
        if (gatedPeaks.empty()) {
            AOut << "Gated: no reflection above 0.02\n";
        } else {
            AOut << "Gated, largest reflections:\n";
            int k = 0;
            for (const TTdrPeak& p : gatedPeaks)
                AOut << QString("  %1: %2 m (%3), impulse %4\n")
                            .arg(++k)
                            .arg(QString::number(p.Distance, 'f', 3))
                            .arg(Engineering(p.Time, "s"))
                            .arg(QString::number(p.Impulse, 'f', 3));
        }
        if (!gateArgs.Out.isEmpty())
            AOut << QString("Saved the gated reflection to %1\n").arg(gateArgs.Out);
    }
    return ExitOk;
}

}  // namespace orvalis::cli
