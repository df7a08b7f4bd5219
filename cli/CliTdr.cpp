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
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The response as CSV, handed to AWrite in pieces as it is read: the whole text takes some 70
// bytes a sample, several times the response itself.
void WriteResponseCsv(const TTdrResponse& AResponse, const std::function<void(std::string_view)>& AWrite)
{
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
        if (text.size() >= PieceBytes) {
            AWrite(text);
            text.clear();
        }
    });
    AWrite(text);
}

// The impedance the step settles to just after each reflection: what the line turns into there.
std::vector<float> ImpedancesAfter(const TTdrResponse& AResponse, const std::vector<TTdrPeak>& APeaks)
{
    const TTdrResult& axis = AResponse.Axis();
    const std::size_t offset = std::size_t(std::ceil(2.0 * axis.Resolution / axis.TimeStep));
    std::vector<std::size_t> at;
    for (const TTdrPeak& p : APeaks)
        at.push_back(std::min(p.Index + offset, AResponse.Size() - 1));
    std::vector<float> impedances(APeaks.size());
    if (!APeaks.empty()) {
        AResponse.ForEach([&](std::size_t AIndex, float, float, float AImpedance) {
            for (std::size_t k = 0; k < at.size(); ++k) {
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

int RunTdr(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks&)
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

    TTouchstoneData data = ReadTouchstoneInput(file, &AErr);
    if (data.Reflection.empty())
        Failure(QString("'%1' is a two-port file; the time domain needs a one-port (.s1p) file").arg(file));
    const std::size_t points = data.Reflection.size();
    const std::int64_t firstFreq = data.Reflection.front().Freq;
    const std::int64_t lastFreq = data.Reflection.back().Freq;
    // Only the response is kept: the impedances go once converted, the reflections once on the
    // transform's grid, and the response is read sample by sample instead of held in arrays.
    TScanArray reflection = ReflectionFromImpedance(data.Reflection, settings.ReferenceImpedance);
    TScanArray().swap(data.Reflection);
    const TTdrResponse res = [&] {
        try {
            return ComputeTdrResponse(std::move(reflection), settings);
        } catch (const std::invalid_argument& e) {
            Failure(QString("'%1' cannot be transformed: %2").arg(file, QString::fromUtf8(e.what())));
        }
    }();
    const TTdrResult& axis = res.Axis();
    const std::vector<TTdrPeak> peaks = LargestReflections(res, peakCount);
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
        if (!out.isEmpty())
            json["csv"] = out;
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
    return ExitOk;
}

}  // namespace orvalis::cli
