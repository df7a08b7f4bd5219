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
#include <new>
#include <stdexcept>
#include <string>

#include "analysis/Tdr.h"
#include "cli/CliFiles.h"
#include "core/NumText.h"
#include "core/PathGuard.h"
#include "core/TextFile.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {

namespace {

constexpr int DefaultPeakCount = 5;
constexpr int MaxPeakCount = 50;

[[noreturn]] void Failure(const QString& AMessage)
{
    throw std::runtime_error(AMessage.toStdString());
}

std::string LocalName(const QString& AFileName)
{
    return QFile::encodeName(AFileName).toStdString();
}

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
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), AValue);
    AText.append(buf.data(), r.ptr);
}

std::string ResponseCsv(const TTdrResult& AResult)
{
    std::string text = "time_s,distance_m,impulse,step,step_impedance_ohm\n";
    text.reserve(text.size() + AResult.Size() * 72);
    for (std::size_t i = 0; i < AResult.Size(); ++i) {
        AppendNumber(text, AResult.Time(i));
        text += ',';
        AppendNumber(text, AResult.Distance(i));
        text += ',';
        AppendNumber(text, AResult.Impulse[i]);
        text += ',';
        AppendNumber(text, AResult.Step[i]);
        text += ',';
        AppendNumber(text, AResult.StepImpedance[i]);
        text += '\n';
    }
    return text;
}

// The impedance the step settles to just after a reflection: what the line turns into there.
float ImpedanceAfter(const TTdrResult& AResult, const TTdrPeak& APeak)
{
    const std::size_t offset = std::size_t(std::ceil(2.0 * AResult.Resolution / AResult.TimeStep));
    return AResult.StepImpedance[std::min(APeak.Index + offset, AResult.Size() - 1)];
}

QString Engineering(double AValue, const QString& AUnit)
{
    static const struct {
        double Factor;
        const char* Prefix;
    } prefixes[] = {{1.0, ""}, {1e-3, "m"}, {1e-6, "µ"}, {1e-9, "n"}, {1e-12, "p"}};
    for (const auto& p : prefixes) {
        if (std::fabs(AValue) >= p.Factor || p.Factor == 1e-12)
            return QString::number(AValue / p.Factor, 'g', 4) + ' ' + QString::fromUtf8(p.Prefix) + AUnit;
    }
    return QString::number(AValue, 'g', 4) + ' ' + AUnit;
}

}  // namespace

TCommandSpec TdrCommandSpec()
{
    return {"tdr",
            "the time-domain response of a one-port Touchstone file",
            "FILE.s1p [--velocity F] [--window B] [--peaks N] [--out FILE.csv] [--json]",
            "The impulse and step response of the reflection of a saved one-port file: prints the\n"
            "distances of the largest reflections, with the resolution and range the sweep gives, and with\n"
            "--out writes the response as CSV (time, distance, impulse, step, step impedance). 0 Hz is\n"
            "extrapolated from the lowest points; a sweep that is not a harmonic grid is resampled.",
            {{"velocity", "F",
              "velocity factor of the cable, above 0 to 1 (default 0.66; 0.82 foam, 0.85 air-spaced, 1 free space)"},
             {"window", "B", "beta of the Kaiser window, 0 (rectangular) to 50 (default 6)"},
             {"peaks", "N", "number of reflections listed, 1 to 50 (default 5)"},
             {"out", "FILE", "write the response as CSV; '-' writes it to the standard output instead of the report"},
             {"json", "", "print JSON instead of text"}},
            1,
            1,
            "orvalis-cli tdr cable.s1p --velocity 0.82 --out cable-tdr.csv"};
}

int RunTdr(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream&, const TCliHooks&)
{
    const QString file = AArgs.Positional.front();
    TTdrSettings settings;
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
    const bool csvToStdout = AArgs.Has("out") && IsStdoutName(out.toStdString());
    if (AArgs.Has("out")) {
        if (out.isEmpty())
            throw EUsageError("--out needs a file name");
        if (!csvToStdout)
            CheckOutputFile("out", out, {file});
    }

    const TTouchstoneData data = ReadTouchstoneInput(file);
    const TScanArray& reflection = data.Reflection;
    if (reflection.empty())
        Failure(QString("'%1' is a two-port file; the time domain needs a one-port (.s1p) file").arg(file));

    TTdrResult res;
    try {
        res = ComputeTdr(ReflectionFromImpedance(reflection, settings.ReferenceImpedance), settings);
    } catch (const std::invalid_argument& e) {
        Failure(QString("'%1' cannot be transformed: %2").arg(file, QString::fromUtf8(e.what())));
    }
    const std::vector<TTdrPeak> peaks = LargestReflections(res, peakCount);
    if (csvToStdout) {
        AOut << ResponseCsv(res).c_str();
        return ExitOk;
    }
    if (!out.isEmpty())
        WriteFileAtomic(LocalName(out), ResponseCsv(res));

    if (AArgs.Has("json")) {
        QJsonObject json;
        json["file"] = file;
        json["points"] = qint64(reflection.size());
        json["harmonics"] = res.Harmonics;
        json["harmonic_step_hz"] = res.HarmonicStep;
        json["resampled"] = res.Resampled;
        json["extrapolated_harmonics"] = res.ExtrapolatedHarmonics;
        json["dc_reflection"] = double(res.DcReflection);
        json["velocity_factor"] = settings.VelocityFactor;
        json["kaiser_beta"] = settings.KaiserBeta;
        json["resolution_s"] = res.Resolution;
        json["resolution_m"] = res.DistanceResolution();
        json["range_s"] = res.Range;
        json["range_m"] = res.DistanceRange();
        QJsonArray list;
        for (const TTdrPeak& p : peaks) {
            list.append(QJsonObject{{"distance_m", p.Distance},
                                    {"time_s", p.Time},
                                    {"impulse", double(p.Impulse)},
                                    {"impedance_after_ohm", double(ImpedanceAfter(res, p))}});
        }
        json["reflections"] = list;
        if (!out.isEmpty())
            json["csv"] = out;
        AOut << QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
        return ExitOk;
    }

    AOut << QString("Time domain of %1: %2 points, %3 Hz to %4 Hz\n")
                .arg(file)
                .arg(reflection.size())
                .arg(reflection.front().Freq)
                .arg(reflection.back().Freq);
    AOut << QString("Grid: %1 harmonics of %2 Hz%3, %4 below the sweep extrapolated (0 Hz: %5)\n")
                .arg(res.Harmonics)
                .arg(QString::number(res.HarmonicStep, 'f', res.Resampled ? 3 : 0))
                .arg(res.Resampled ? " (resampled)" : "")
                .arg(res.ExtrapolatedHarmonics)
                .arg(QString::number(res.DcReflection, 'f', 4));
    AOut << QString("Velocity factor %1, Kaiser window beta %2\n")
                .arg(QString::number(settings.VelocityFactor, 'g', 4), QString::number(settings.KaiserBeta, 'g', 4));
    AOut << QString("Resolution %1 (%2), range %3 (%4)\n")
                .arg(Engineering(res.Resolution, "s"), Engineering(res.DistanceResolution(), "m"),
                     Engineering(res.Range, "s"), Engineering(res.DistanceRange(), "m"));
    if (peaks.empty()) {
        AOut << "No reflection above 0.02\n";
    } else {
        AOut << "Largest reflections:\n";
        int k = 0;
        for (const TTdrPeak& p : peaks) {
            AOut << QString("  %1: %2 m (%3), impulse %4, then %5 Ω\n")
                        .arg(++k)
                        .arg(QString::number(p.Distance, 'f', 3))
                        .arg(Engineering(p.Time, "s"))
                        .arg(QString::number(p.Impulse, 'f', 3))
                        .arg(QString::number(ImpedanceAfter(res, p), 'f', 1));
        }
    }
    if (!out.isEmpty())
        AOut << QString("Saved %1 samples to %2\n").arg(res.Size()).arg(out);
    return ExitOk;
}

}  // namespace orvalis::cli
