/*
 * Formats the tool's results: a sweep as CSV, the fitted circuit as JSON and as a PNG drawing, and
 * the parameter curves as CSV or JSON. CircuitJson reads the fitter and the uncertainty of a
 * TVnaResults. ParamsJson builds its frequency axis and curves from ComputedCurves, and the
 * streamed writer of `params` builds its own arrays the same way.
 */
#include "cli/CliReport.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "analysis/CurveCsv.h"
#include "core/Impedance.h"
#include "plot/CircuitText.h"
#include "plot/Plot.h"
#include "views/RlcFrm.h"
#include "views/RlcPictures.h"

namespace orvalis::cli {

QString SweepCsv(const TScanArray& AData)
{
    QString text = QStringLiteral("freq_hz,re,im,variance\n");
    for (const TScanPoint& p : AData) {
        text += QString::number(p.Freq) + ',' + NumberText(p.Value.Re) + ',' + NumberText(p.Value.Im) + ',' +
                NumberText(p.Variance) + '\n';
    }
    return text;
}

QJsonObject CircuitJson(const TVnaResults& ARes)
{
    const TRlcFitter& rlc = *ARes.Rlc;
    QJsonObject root;
    root["order"] = rlc.Complexity;
    root["weighting"] = rlc.Weighting == TFitWeighting::Noise ? "noise" : "frequency";
    root["points"] = qint64(ARes.CorrectedData.size());
    // Tanks, the error and the uncertainty source are filled only when there is a circuit fit;
    // otherwise tanks stays an empty array.
    const bool fit = report::HasCircuitFit(ARes);
    root["fit"] = fit;
    if (ARes.FitBand.IsSet()) {
        QJsonObject band;
        band["from_hz"] = qint64(ARes.FitBand.From);
        band["to_hz"] = qint64(ARes.FitBand.To);
        root["band"] = band;
    }
    QJsonArray tanks;
    if (fit) {
        for (const TCircuitTank& t : DescribeCircuit(rlc.Tanks, &ARes.Uncertainty.Tanks)) {
            QJsonObject tank;
            tank["C"] = ShortestDouble(t.Tank.C);
            tank["G"] = ShortestDouble(t.Tank.G);
            tank["L"] = ShortestDouble(t.Tank.L);
            tank["R"] = ShortestDouble(t.Tank.R);
            tank["short_circuit"] = t.ShortCircuit;
            tank["open_circuit"] = t.OpenCircuit;
            QJsonArray elements;
            for (const TCircuitElement& e : t.Elements) {
                QJsonObject element;
                element["name"] = e.Name;
                element["kind"] = e.Kind;
                element["value"] = e.Value;
                element["unit"] = e.Unit;
                element["series_branch"] = e.SeriesBranch;
                // In the element's unit; null where the data leave the element free. A short or
                // an open is fixed by the rounding, not estimated: no uncertainty.
                if (!ARes.Uncertainty.Empty() && !t.ShortCircuit && !t.OpenCircuit) {
                    element["uncertainty"] =
                        std::isfinite(e.Uncertainty) ? QJsonValue(e.Uncertainty) : QJsonValue(QJsonValue::Null);
                    element["determined"] = e.Determined();
                }
                elements.append(element);
            }
            tank["elements"] = elements;
            tanks.append(tank);
        }
        const TFitError error = FitError(ARes.CorrectedData, rlc.FittedZ, rlc.Ft.Weights);
        // Null when FitError gives no RMS value; rms_points is the count of points it used.
        root["rms_error_ohm"] = error.RmsOhm ? QJsonValue(*error.RmsOhm) : QJsonValue(QJsonValue::Null);
        root["rms_points"] = qint64(error.Used);
        if (!ARes.Uncertainty.Empty())
            root["uncertainty_from"] = ARes.Uncertainty.FromVariances ? "point_variances" : "residuals";
    }
    root["tanks"] = tanks;
    return root;
}

QString ParamColumn(TVnaParam AParam)
{
    return QString::fromStdString(ParamColumnName(AParam));
}

QString ParamsCsv(const TVnaResults& ARes)
{
    return QString::fromStdString(CurvesCsv(ARes));
}

QJsonObject ParamsJson(const TVnaResults& ARes)
{
    const TComputedCurves computed = ComputedCurves(ARes);
    QJsonObject root;
    QJsonArray freqs;
    if (computed.Axis) {
        for (std::size_t i = 0; i < computed.Axis->size(); ++i)
            freqs.append(qint64(CurvePointFreq(ARes, *computed.Axis, i)));
    }
    root["points"] = freqs.size();
    root["frequency_hz"] = freqs;
    QJsonArray curves;
    for (TVnaParam p : computed.Params) {
        QJsonObject curve;
        curve["name"] = QString::fromStdString(ParamShortName(p));
        curve["column"] = ParamColumn(p);
        curve["label"] = QString::fromStdString(ParamInfo.at(std::size_t(p)).ParamLabel);
        curve["title"] = QString::fromStdString(ParamInfo.at(std::size_t(p)).ParamName);
        curve["units"] = QString::fromStdString(ParamInfo.at(std::size_t(p)).ParamUnits);
        QJsonArray values;
        for (const TPlotPoint& pt : ARes.Params[p])
            values.append(ShortestDouble(pt.Value));
        curve["values"] = values;
        curves.append(curve);
    }
    root["params"] = curves;
    return root;
}

QByteArray CircuitPng(const TTankList& ATanks, const TTankUncertaintyList* AUncertainty)
{
    // An empty tank list throws instead of producing an empty picture.
    if (ATanks.empty())
        throw std::invalid_argument("there is no circuit to draw");
    const TRlcPictures pictures = MakeRlcPictures();
    // As wide as the circuit view makes its bitmap for a circuit wider than the view; drawn
    // on a generous height first and then cut below the lowest label.
    const int width = RlcTotalWidth(int(ATanks.size())) + 40;
    // A scratch height of 24 picture rows is drawn first; the bottom edge of the output is found
    // from the layout afterwards.
    const int scratchHeight = 24 * RlcPictureHeight;
    QImage scratch(width, scratchHeight, QImage::Format_RGB888);
    TRlcLayout layout;
    {
        QPainter painter(&scratch);
        layout = DrawCircuit(painter, width, scratchHeight, ATanks, pictures, AUncertainty);
    }
    // The bottom is the lowest top edge, among the row, the labels and the elements, plus one
    // picture height.
    int bottom = layout.Y0 + RlcPictureHeight;
    for (const TRlcLabel& l : layout.Labels)
        bottom = std::max(bottom, l.TopLeft.y() + RlcPictureHeight);
    for (const TRlcElement& e : layout.Elements)
        bottom = std::max(bottom, e.TopLeft.y() + RlcPictureHeight);
    // 6 pixels are kept below the lowest item, but the crop never exceeds the scratch image.
    const QImage image = scratch.copy(0, 0, width, std::min(bottom + 6, scratchHeight));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("the circuit picture could not be encoded as PNG");
    return bytes;
}

}  // namespace orvalis::cli
