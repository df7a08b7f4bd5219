/*
 * Compares a measured sweep with a fitted one at the frequencies both contain and gives the RMS of
 * the complex difference, absolute and relative to the measurement. The text overloads then format
 * that error for display. The summary overload builds a TFitError from a circuit summary's stored
 * RMS figures and reuses the same formatting.
 */
#include "app/FitFigures.h"

#include <cmath>

#include "plot/Plot.h"

namespace orvalis {

std::optional<TFitError> FitError(const TScanArray& AMeasured, const TScanArray& AFitted)
{
    // Both are in ascending frequency; the fit may leave out points it could not use.
    double sumErr = 0.0, sumMeas = 0.0;
    std::size_t n = 0;
    std::size_t j = 0;
    // A merge walk over two ascending sweeps: j only moves forward. A measured point without a
    // fitted point of exactly equal frequency is skipped. Once the fitted sweep runs out, no later
    // measured point can match.
    for (const TScanPoint& m : AMeasured) {
        while (j < AFitted.size() && AFitted[j].Freq < m.Freq)
            ++j;
        if (j == AFitted.size())
            break;
        if (AFitted[j].Freq != m.Freq)
            continue;
        const double dr = double(AFitted[j].Value.Re) - m.Value.Re;
        const double di = double(AFitted[j].Value.Im) - m.Value.Im;
        const double mr = m.Value.Re, mi = m.Value.Im;
        // A point with a non-finite difference adds to neither sum nor to n, so it does not
        // distort the relative figure.
        if (!std::isfinite(dr) || !std::isfinite(di))
            continue;
        sumErr += dr * dr + di * di;
        sumMeas += mr * mr + mi * mi;
        ++n;
    }
    if (n == 0)
        return std::nullopt;
    TFitError e;
    e.Rms = std::sqrt(sumErr / double(n));
    const double rmsMeas = std::sqrt(sumMeas / double(n));
    // A measurement that is zero at every matched point gives Relative 0, which the text then
    // leaves out.
    e.Relative = rmsMeas > 0.0 ? e.Rms / rmsMeas : 0.0;
    return e;
}

QString FitErrorText(const std::optional<TFitError>& AError)
{
    if (!AError)
        return QStringLiteral("No fit");
    QString text = QStringLiteral("RMS error ") + QString::fromStdString(FormatWithPrefix(float(AError->Rms))) +
                   QStringLiteral("Ω");
    // Relative 0 drops the percentage. Below 1 % it gets two decimals: Relative 0.008 reads "
    // (0.80 %)", while 0.05 reads " (5.0 %)".
    if (AError->Relative > 0.0)
        text += QStringLiteral(" (%1 %)").arg(QString::number(100.0 * AError->Relative, 'f', AError->Relative < 0.01 ? 2 : 1));
    return text;
}

QString FitErrorText(const TCircuitSummary& ASummary, bool AHasCircuit)
{
    if (!AHasCircuit)
        return FitErrorText(std::nullopt);
    if (!ASummary.RmsOhm)
        return ASummary.OpenCircuit ? QStringLiteral("Open circuit, RMS error: none") : QStringLiteral("RMS error: none");
    TFitError e;
    e.Rms = *ASummary.RmsOhm;
    e.Relative = ASummary.MeasuredRmsOhm > 0.0 ? e.Rms / ASummary.MeasuredRmsOhm : 0.0;
    return FitErrorText(e);
}

}  // namespace orvalis
