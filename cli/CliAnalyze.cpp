/*
 * Reads one Touchstone file and turns it into figures for the analyze command. If the reflection
 * array is not empty, the file is treated as one-port: it is fitted by TRlcFitter and analysed
 * with AnalyseImpedances. Otherwise the transmission array goes through TVnaResults and Analyse.
 * The resulting TAnalysis is printed either as text, with frequencies in whole hertz or in
 * gigahertz once the sweep reaches 1 GHz, or as JSON in SI units, where a figure that could not be
 * found is null beside a "<key>_missing" reason. Any failure other than running out of memory is
 * rethrown as a one-line std::runtime_error naming the file.
 */
#include "cli/CliAnalyze.h"

#include "cli/CliFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/Arith.h"
#include "core/TextFile.h"
#include "plot/Plot.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {

namespace {

// Gives the one-line std::runtime_error the command's failures are raised as; it never returns, so
// callers need no value after it.
[[noreturn]] void Fail(const QString& AMessage)
{
    throw std::runtime_error(AMessage.toStdString());
}

// Whole hertz; in GHz (to the hertz, trailing zeros dropped) for a sweep that reaches 1 GHz,
// where ten-digit hertz no longer read at a glance.
QString Hz(double AFreq, bool AGiga = false)
{
    // Rounded to whole hertz first, so the gigahertz split below works on integers and shows no
    // binary fraction.
    const long long hz = std::llround(AFreq);
    if (!AGiga)
        return QString::number(hz) + " Hz";
    // Integer division truncates toward zero, so whole carries the sign unless it is 0, and part
    // is kept as a magnitude; 1234500000 Hz gives whole 1 and part 234500000.
    const long long whole = hz / 1000000000, part = std::llabs(hz % 1000000000);
    // For -500000000 Hz whole is 0 and would lose the sign, so a '-' is put in front, giving "-0.5
    // GHz".
    QString text = (hz < 0 && whole == 0 ? QString("-") : QString()) + QString::number(whole);
    if (part != 0) {
        // Padded to nine digits so a part of 5000000 reads as .005, then trailing zeros are
        // dropped: 234500000 becomes "2345", giving "1.2345 GHz". A whole number of gigahertz gets
        // no point at all.
        QString digits = QString::number(part).rightJustified(9, '0');
        while (digits.endsWith('0'))
            digits.chop(1);
        text += '.' + digits;
    }
    return text + " GHz";
}

QString FigureText(const TFigure& AFigure, const std::function<QString(double)>& AFormat)
{
    // A figure the analysis could not find prints its reason from MissingText instead of a number;
    // AFormat is only called for an existing figure.
    return AFigure.Exists() ? AFormat(AFigure.Value) : QString::fromStdString(MissingText(AFigure.Missing));
}

QString HzText(const TFigure& AFigure, bool AGiga)
{
    return FigureText(AFigure, [AGiga](double AFreq) { return Hz(AFreq, AGiga); });
}

// A band edge: its frequency, or where the band went on beyond the sweep.
QString EdgeText(const TFigure& AEdge, bool AGiga)
{
    // BandStart and BandStop mean the band still held at the sweep's first or last point, so its
    // true edge lies outside the data. Any other missing reason falls through to HzText.
    if (AEdge.Missing == TMissing::BandStart)
        return "below the sweep's start (band edge reached)";
    if (AEdge.Missing == TMissing::BandStop)
        return "above the sweep's stop (band edge reached)";
    return HzText(AEdge, AGiga);
}

QString Ohms(double AValue)
{
    // The value is narrowed by ToSingle before FormatWithPrefix adds its unit prefix; the ohm sign
    // follows.
    return QString::fromStdString(FormatWithPrefix(ToSingle(AValue))) + "Ω";
}

QString QText(const TFigure& AFigure)
{
    // Four significant digits: a Q of 123.456 prints as 123.5.
    return FigureText(AFigure, [](double q) { return QString::number(q, 'g', 4); });
}

QString Db(double AValue)
{
    return QString::number(AValue, 'f', 2) + " dB";
}

// The JSON twin of FigureText: a missing figure becomes null plus a sibling "<key>_missing"
// string, so a reader can tell absent data from a zero.
void PutFigure(QJsonObject& AObject, const QString& AKey, const TFigure& AFigure)
{
    if (AFigure.Exists()) {
        AObject[AKey] = AFigure.Value;
    } else {
        AObject[AKey] = QJsonValue::Null;
        AObject[AKey + "_missing"] = QString::fromStdString(MissingText(AFigure.Missing));
    }
}

// Three significant digits, so the limits 1.5, 2 and 3 print without trailing zeros.
QString SwrLimitText(double ALimit)
{
    return QString::number(ALimit, 'g', 3);
}

}  // namespace

// Exactly one positional argument (minimum and maximum are both 1), so RunAnalyze can take
// Positional.front() once ParseArgs has accepted the line.
TCommandSpec AnalyzeCommand()
{
    return {"analyze",
            "resonances, SWR bandwidths and cut-off frequencies of a Touchstone file",
            "FILE.s1p|FILE.s2p [--json] [--order N]",
            "The figures of a saved measurement, interpolated between its points. A one-port file: every\n"
            "resonance (series or parallel) with |Z| and Q, the minimum SWR and the bands where SWR <= 1.5, 2\n"
            "and 3 around each minimum. A two-port file: the passband gain and the -3 dB and -6 dB\n"
            "frequencies. A figure the sweep does not hold says why. --json gives the same in SI units.",
            {{"json", "", "print JSON (Hz, Ω, dB) instead of text"},
             {"order", "N", "number of poles of the RLC fit behind the fitted Q, 1 to 30 (default 2)"}},
            1,
            1,
            "orvalis-cli analyze antenna.s1p"};
}

QString AnalysisText(const TAnalysis& AAnalysis, const QString& AName)
{
    // One unit for the whole report: every frequency switches to GHz once the sweep's stop reaches
    // 1e9 Hz.
    const bool giga = AAnalysis.Stop >= 1e9;
    QString text = QString("Analysis of %1: %2, %3 points, %4 to %5\n")
                       .arg(AName, AAnalysis.OnePort ? "one-port" : "two-port")
                       .arg(AAnalysis.Points)
                       .arg(Hz(AAnalysis.Start, giga), Hz(AAnalysis.Stop, giga));
    if (AAnalysis.OnePort) {
        const TOnePortAnalysis& a = AAnalysis.Reflection;
        if (a.Resonances.empty())
            text += "Resonances: none (" + QString::fromStdString(MissingText(TMissing::NoCrossing)) + ")\n";
        else
            text += QString("Resonances: %1\n").arg(a.Resonances.size());
        int number = 1;
        for (const TResonance& r : a.Resonances) {
            text += QString("  %1. %2 at %3: |Z| = %4, Q = %5 (reactance slope), Q = %6 (fitted circuit")
                        .arg(number++)
                        .arg(r.Kind == TResonanceKind::Series ? "series" : "parallel", Hz(r.Freq, giga), Ohms(r.AbsZ),
                             QText(r.QSlope), QText(r.QFit));
            // The fitted frequency is added only when the fit produced one; otherwise the
            // parenthesis closes right after the fitted Q.
            text += r.FitFreq.Exists() ? " at " + Hz(r.FitFreq.Value, giga) + ")\n" : QString(")\n");
        }
        text +=
            QString("Minimum SWR: %1 at %2\n")
                .arg(FigureText(a.MinSwr, [](double s) { return QString::number(s, 'f', 3); }), HzText(a.MinSwrFreq, giga));
        for (const TSwrMinimum& m : a.Minima) {
            text += QString("SWR bands around %1 (SWR %2):\n").arg(Hz(m.Freq, giga), QString::number(m.Swr, 'f', 3));
            for (const TSwrBand& b : m.Bands) {
                text += "  SWR <= " + SwrLimitText(b.Limit) + ": ";
                // Three cases per band. Either the minimum never got under this limit
                // (NotReached), or both edges were found so a width exists, or an edge is missing
                // and each edge explains itself through EdgeText.
                if (b.Low.Missing == TMissing::NotReached)
                    text += QString::fromStdString(MissingText(TMissing::NotReached)) + "\n";
                else if (b.Width.Exists())
                    text += QString("%1 to %2, %3 wide\n").arg(Hz(b.Low.Value, giga), Hz(b.High.Value, giga), Hz(b.Width.Value, giga));
                else
                    text += QString("from %1 to %2\n").arg(EdgeText(b.Low, giga), EdgeText(b.High, giga));
            }
        }
    } else {
        const TTwoPortAnalysis& a = AAnalysis.Transmission;
        // Db is passed as the formatter, so a present gain shows with two decimals.
        text += QString("Passband gain: %1 at %2\n").arg(FigureText(a.PassbandGain, Db), HzText(a.PassbandFreq, giga));
        text += QString("-3 dB points: %1 and %2\n").arg(EdgeText(a.Low3dB, giga), EdgeText(a.High3dB, giga));
        text += QString("-6 dB points: %1 and %2\n").arg(EdgeText(a.Low6dB, giga), EdgeText(a.High6dB, giga));
    }
    return text;
}

QJsonObject AnalysisJson(const TAnalysis& AAnalysis)
{
    QJsonObject root;
    root["mode"] = AAnalysis.OnePort ? "reflection" : "transmission";
    root["points"] = qint64(AAnalysis.Points);
    root["start_hz"] = AAnalysis.Start;
    root["stop_hz"] = AAnalysis.Stop;
    if (AAnalysis.OnePort) {
        const TOnePortAnalysis& a = AAnalysis.Reflection;
        QJsonArray resonances;
        for (const TResonance& r : a.Resonances) {
            QJsonObject o;
            o["frequency_hz"] = r.Freq;
            o["kind"] = r.Kind == TResonanceKind::Series ? "series" : "parallel";
            o["impedance_ohm"] = r.AbsZ;
            PutFigure(o, "q_slope", r.QSlope);
            PutFigure(o, "q_fit", r.QFit);
            PutFigure(o, "fit_frequency_hz", r.FitFreq);
            resonances.append(o);
        }
        root["resonances"] = resonances;
        PutFigure(root, "min_swr", a.MinSwr);
        PutFigure(root, "min_swr_frequency_hz", a.MinSwrFreq);
        QJsonArray minima;
        for (const TSwrMinimum& m : a.Minima) {
            QJsonObject o;
            o["frequency_hz"] = m.Freq;
            o["swr"] = m.Swr;
            QJsonArray bands;
            for (const TSwrBand& b : m.Bands) {
                QJsonObject band;
                band["swr_limit"] = b.Limit;
                PutFigure(band, "low_hz", b.Low);
                PutFigure(band, "high_hz", b.High);
                PutFigure(band, "width_hz", b.Width);
                bands.append(band);
            }
            o["bands"] = bands;
            minima.append(o);
        }
        root["swr_minima"] = minima;
    } else {
        const TTwoPortAnalysis& a = AAnalysis.Transmission;
        PutFigure(root, "passband_gain_db", a.PassbandGain);
        PutFigure(root, "passband_frequency_hz", a.PassbandFreq);
        PutFigure(root, "low_3db_hz", a.Low3dB);
        PutFigure(root, "high_3db_hz", a.High3dB);
        PutFigure(root, "low_6db_hz", a.Low6dB);
        PutFigure(root, "high_6db_hz", a.High6dB);
    }
    return root;
}

int RunAnalyze(const TParsedArgs& AArgs, int AFitOrder, QTextStream& AOut)
{
    const QString file = AArgs.Positional.front();
    // An unreadable file fails here, before any analysis; which of the two arrays the file filled
    // decides the path below.
    TTouchstoneData data = ReadTouchstoneInput(file);
    const TScanArray& reflection = data.Reflection;
    TScanArray& transmission = data.Transmission;

    TAnalysis analysis;
    try {
        if (!reflection.empty()) {
            // The sweep and its fit are all the figures need: no curves (of a long sweep, many
            // times the file's size) and no copy of the sweep.
            TRlcFitter fit;
            fit.Complexity = AFitOrder;
            fit.Fit(reflection);
            // The fitter's working arrays (the sweep again, its weights, the model) play no
            // part in the figures: given back before those are made.
            fit.Ft = TVectorFitter();
            analysis = AnalyseImpedances(reflection, fit);
        } else {
            TVnaResults res;
            // The transmission is moved, not copied, into the results, which is why
            // data.Transmission is held by non-const reference; it is not read afterwards.
            res.CorrectedData = std::move(transmission);
            res.ComputeTransmissionParams();
            analysis = Analyse(res);
        }
    } catch (const std::bad_alloc&) {
        throw;  // said as running out of memory, whatever the step
    } catch (const std::exception& e) {
        // Every other exception, from the fit to the figures, becomes one line naming the file.
        Fail(QString("'%1' cannot be analysed: %2").arg(file, QString::fromUtf8(e.what())));
    }
    if (AArgs.Has("json")) {
        QJsonObject json = AnalysisJson(analysis);
        // The file name is added here, so AnalysisJson itself holds only the figures.
        json["file"] = file;
        AOut << QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
    } else {
        AOut << AnalysisText(analysis, file);
    }
    // Figures that could not be found are reported, not treated as a failure, so a completed
    // analysis returns ExitOk.
    return 0;
}

}  // namespace orvalis::cli
