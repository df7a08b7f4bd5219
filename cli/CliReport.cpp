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

namespace {

template <class T>
QString ShortestText(T AValue)
{
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), AValue);
    return QString::fromLatin1(buf.data(), r.ptr - buf.data());
}

}  // namespace

QString NumberText(float AValue)
{
    return ShortestText(AValue);
}
QString NumberText(double AValue)
{
    return ShortestText(AValue);
}

double ShortestDouble(float AValue)
{
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), AValue);
    double d = 0.0;
    std::from_chars(buf.data(), r.ptr, d);
    return d;
}

QString SweepCsv(const TScanArray& AData)
{
    QString text = QStringLiteral("freq_hz,re,im,variance\n");
    for (const TScanPoint& p : AData) {
        text += QString::number(p.Freq) + ',' + NumberText(p.Value.Re) + ',' + NumberText(p.Value.Im) + ',' +
                NumberText(p.Variance) + '\n';
    }
    return text;
}

bool TCircuitElement::Determined() const
{
    return Uncertainty == 0.0 || IsDetermined(Value, Uncertainty);
}

QString TCircuitElement::Text() const
{
    if (Value == 0.0)
        return Name + " = 0 " + Unit;
    if (Value == double(InfiniteValue))
        return Name + " = ∞ " + Unit;
    const TValueText t = ValueWithUncertainty(Value, Uncertainty, Unit.toStdString());
    QString text = Name + " = " + QString::fromStdString(t.Value);
    if (!t.Uncertainty.empty())
        text += " " + QString::fromStdString(t.Uncertainty);
    if (!Determined())
        text += " (not determined by the data)";
    return text;
}

std::vector<TCircuitTank> DescribeCircuit(const TTankList& ATanks, const TTankUncertaintyList* AUncertainty)
{
    std::vector<TCircuitTank> result;
    if (ATanks.empty())
        return result;
    // Names and numbers follow the circuit drawing: each kind is numbered on its own, in
    // drawing order over the whole circuit; a single short or open tank is one resistor.
    const TTank& first = ATanks.front();
    if (first.IsShortCircuit() || first.IsOpenCircuit()) {
        TCircuitTank t{first, first.IsShortCircuit(), first.IsOpenCircuit(), {}};
        t.Elements.push_back({"R1", "resistor", t.ShortCircuit ? 0.0 : double(InfiniteValue), "Ω", false});
        result.push_back(t);
        return result;
    }
    if (AUncertainty != nullptr && AUncertainty->size() != ATanks.size())
        AUncertainty = nullptr;
    int cntC = 1, cntR = 1, cntL = 1;
    for (std::size_t k = 0; k < ATanks.size(); ++k) {
        const TTank& tank = ATanks[k];
        const TTankUncertainty u = AUncertainty != nullptr ? (*AUncertainty)[k] : TTankUncertainty();
        TCircuitTank t{tank, tank.IsShortCircuit(), tank.IsOpenCircuit(), {}};
        if (tank.C != 0.0f)
            t.Elements.push_back({QString("C%1").arg(cntC++), "capacitor", ShortestDouble(tank.C), "F", false, u.C});
        if (tank.G != 0.0f) {
            // A parallel resistor is 1/G: its uncertainty u(G)/G^2.
            const double g = tank.G;
            t.Elements.push_back({QString("R%1").arg(cntR++), "resistor", ShortestDouble(DivS(1.0f, tank.G)), "Ω",
                                  false, std::isfinite(u.G) ? u.G / (g * g) : u.G});
        }
        if (tank.L != InfiniteValue && tank.R != InfiniteValue) {
            t.Elements.push_back({QString("L%1").arg(cntL++), "inductor", ShortestDouble(tank.L), "H", true, u.L});
            if (tank.R != 0.0f) {
                t.Elements.push_back(
                    {QString("R%1").arg(cntR++), "resistor", ShortestDouble(tank.R), "Ω", true, u.R});
            }
        }
        result.push_back(t);
    }
    return result;
}

TFitError FitError(const TScanArray& AMeasured, const TScanArray& AFitted, const TSingleArray& AWeights)
{
    if (AMeasured.empty() || AFitted.size() != AMeasured.size())
        throw std::invalid_argument("the fitted impedance does not match the measurement");
    const bool weighted = AWeights.size() == AMeasured.size();
    TFitError result;
    result.Points = AMeasured.size();
    double sum = 0.0;
    bool openFit = false;
    for (std::size_t i = 0; i < AMeasured.size(); ++i) {
        const bool open = IsOpenReading(AMeasured[i].Value);
        result.Opens += open;
        if (weighted ? !(AWeights[i] > 0.0f) : open)
            continue;
        ++result.Used;
        // A fitted open at a measured point is the circuit "open circuit": its distance of
        // about 1e38 ohm would be no figure at all. The open tank itself evaluates to about
        // InfiniteValue ohms or more.
        const TComplex f = AFitted[i].Value;
        const double openLevel = 0.5 * double(InfiniteValue);
        openFit =
            openFit || IsSaturatedImpedance(f) || double(f.Re) * f.Re + double(f.Im) * f.Im >= openLevel * openLevel;
        const double dr = double(AFitted[i].Value.Re) - AMeasured[i].Value.Re;
        const double di = double(AFitted[i].Value.Im) - AMeasured[i].Value.Im;
        sum += dr * dr + di * di;
    }
    if (result.Used > 0 && !openFit)
        result.RmsOhm = CheckFinite(std::sqrt(sum / double(result.Used)));
    return result;
}

QString TFitError::Text() const
{
    if (!RmsOhm) {
        if (Opens == Points)
            return QString("RMS error: none, every point is an open circuit\n");
        if (Used == 0)
            return QString("RMS error: none, no point lies in the fitted band\n");
        return QString("RMS error: none, the circuit is an open circuit (%1 of %2 points are opens)\n")
            .arg(Opens)
            .arg(Points);
    }
    const QString figure = QString::number(*RmsOhm, 'g', 4);
    if (Used == Points)
        return QString("RMS error: %1 Ω over %2 points\n").arg(figure).arg(Points);
    // Opens and points far outside the band have no weight in the fit; say which were left out.
    QStringList leftOut;
    if (Opens > 0)
        leftOut << QString("%1 open%2").arg(Opens).arg(Opens == 1 ? "" : "s");
    if (Points - Used > Opens)
        leftOut << QString("%1 outside the fitted band").arg(Points - Used - Opens);
    return QString("RMS error: %1 Ω over %2 of %3 points (left out: %4)\n")
        .arg(figure)
        .arg(Used)
        .arg(Points)
        .arg(leftOut.join(", "));
}

namespace {

QString TankText(const TCircuitTank& ATank)
{
    if (ATank.ShortCircuit)
        return "short circuit (" + ATank.Elements.front().Text() + ")";
    if (ATank.OpenCircuit)
        return "open circuit (" + ATank.Elements.front().Text() + ")";
    QStringList parallel;
    QStringList series;
    for (const TCircuitElement& e : ATank.Elements)
        (e.SeriesBranch ? series : parallel).append(e.Text());
    if (!series.isEmpty())
        parallel.append(series.size() > 1 ? "(" + series.join(" + ") + ")" : series.front());
    return parallel.join(" || ");
}

bool HasFit(const TVnaResults& ARes)
{
    return !ARes.Rlc->FittedZ.empty() && !ARes.Rlc->Tanks.empty() &&
           ARes.Rlc->FittedZ.size() == ARes.CorrectedData.size();
}

}  // namespace

QString CircuitText(const TVnaResults& ARes)
{
    const TRlcFitter& rlc = *ARes.Rlc;
    QString text = QString("RLC fit, order %1: ").arg(rlc.Complexity);
    if (!HasFit(ARes))
        return text + "no fit\n";
    const std::vector<TCircuitTank> tanks = DescribeCircuit(rlc.Tanks, &ARes.Uncertainty.Tanks);
    if (ARes.FitBand.IsSet())
        text += QString("fitted over %1, ").arg(QString::fromStdString(ARes.FitBand.Text()));
    text += tanks.size() == 1 ? QStringLiteral("1 tank\n") : QString("%1 tanks in series\n").arg(tanks.size());
    for (std::size_t i = 0; i < tanks.size(); ++i)
        text += QString("  Tank %1: %2\n").arg(i + 1).arg(TankText(tanks[i]));
    return text + FitError(ARes.CorrectedData, rlc.FittedZ, rlc.Ft.Weights).Text();
}

QJsonObject CircuitJson(const TVnaResults& ARes)
{
    const TRlcFitter& rlc = *ARes.Rlc;
    QJsonObject root;
    root["order"] = rlc.Complexity;
    root["weighting"] = rlc.Weighting == TFitWeighting::Noise ? "noise" : "frequency";
    root["points"] = qint64(ARes.CorrectedData.size());
    const bool fit = HasFit(ARes);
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
    if (ATanks.empty())
        throw std::invalid_argument("there is no circuit to draw");
    const TRlcPictures pictures = MakeRlcPictures();
    // As wide as the circuit view makes its bitmap for a circuit wider than the view; drawn
    // on a generous height first and then cut below the lowest label.
    const int width = RlcTotalWidth(int(ATanks.size())) + 40;
    const int scratchHeight = 24 * RlcPictureHeight;
    QImage scratch(width, scratchHeight, QImage::Format_RGB888);
    TRlcLayout layout;
    {
        QPainter painter(&scratch);
        layout = DrawCircuit(painter, width, scratchHeight, ATanks, pictures, AUncertainty);
    }
    int bottom = layout.Y0 + RlcPictureHeight;
    for (const TRlcLabel& l : layout.Labels)
        bottom = std::max(bottom, l.TopLeft.y() + RlcPictureHeight);
    for (const TRlcElement& e : layout.Elements)
        bottom = std::max(bottom, e.TopLeft.y() + RlcPictureHeight);
    const QImage image = scratch.copy(0, 0, width, std::min(bottom + 6, scratchHeight));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("the circuit picture could not be encoded as PNG");
    return bytes;
}

}  // namespace orvalis::cli
