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

[[noreturn]] void Fail(const QString& AMessage)
{
    throw std::runtime_error(AMessage.toStdString());
}

void PutFigure(QJsonObject& AObject, const QString& AKey, const TFigure& AFigure)
{
    if (AFigure.Exists()) {
        AObject[AKey] = AFigure.Value;
    } else {
        AObject[AKey] = QJsonValue::Null;
        AObject[AKey + "_missing"] = QString::fromStdString(MissingText(AFigure.Missing));
    }
}

}  // namespace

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
            res.CorrectedData = std::move(transmission);
            res.ComputeTransmissionParams();
            analysis = Analyse(res);
        }
    } catch (const std::bad_alloc&) {
        throw;  // said as running out of memory, whatever the step
    } catch (const std::exception& e) {
        Fail(QString("'%1' cannot be analysed: %2").arg(file, QString::fromUtf8(e.what())));
    }
    if (AArgs.Has("json")) {
        QJsonObject json = AnalysisJson(analysis);
        json["file"] = file;
        AOut << QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
    } else {
        AOut << AnalysisText(analysis, file);
    }
    return 0;
}

}  // namespace orvalis::cli
