/*
 * Builds the plain-text reports of a measurement: numbers in their shortest round-trip form, the
 * fitted circuit described tank by tank with its RMS error, and the analysis summary of
 * resonances, SWR bands or gain points. DescribeCircuit turns fitted tanks into named, numbered
 * elements, TankText joins them into parallel and series branches, and CircuitText adds the figure
 * FitError computes from the measured and fitted impedances. AnalysisText formats a finished
 * analysis through the Hz, EdgeText and FigureText helpers, so that a figure that is absent shows
 * why instead of a number.
 */
#include "instrument/ResultText.h"

#include <QStringList>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "core/Arith.h"
#include "core/Impedance.h"
#include "plot/CircuitText.h"
#include "plot/Plot.h"

namespace orvalis::report {

namespace {

// std::to_chars without a precision writes the shortest text that reads back to the same value; 64
// characters hold the longest such float or double, and the output is plain ASCII, so Latin-1
// decoding keeps it unchanged.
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

// Widens a float through its shortest text, so 0.1f becomes the double 0.1 rather than
// 0.100000001490116…, and later formatting shows the digits the float prints as.
double ShortestDouble(float AValue)
{
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), AValue);
    double d = 0.0;
    std::from_chars(buf.data(), r.ptr, d);
    return d;
}

// A zero uncertainty counts as determined; any other value is judged by IsDetermined.
bool TCircuitElement::Determined() const
{
    return Uncertainty == 0.0 || IsDetermined(Value, Uncertainty);
}

// Exact zero and the InfiniteValue marker are written directly with their unit and no uncertainty;
// other values take the uncertainty text only when ValueWithUncertainty produced one, then the
// note when Determined is false.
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

// The counters run across all tanks, so with two tanks each holding C, G, L and R the names are
// C1, R1, L1, R2 in the first and C2, R3, L2, R4 in the second. When the first tank is a short or
// open, only it is reported, as one resistor of 0 or InfiniteValue ohms.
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
    // An uncertainty list of another length cannot be matched to the tanks, so it is dropped and
    // every element gets a default TTankUncertainty.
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
        // The series branch exists only when neither L nor R is the InfiniteValue marker; a zero R
        // adds no resistor, leaving the branch a plain inductor.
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

// With weights of the same length, only points whose weight is above zero count (a NaN weight
// fails the test too); without them, measured opens are skipped. Example: two used points off by
// 3+4j and 0 give sum 25 and RMS sqrt(12.5) ≈ 3.54 Ω. RmsOhm stays empty when no point was used or
// any fitted value is an open.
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
        // Opens are counted at every point, weighted or not, so Text can name them even when
        // weights decided what was used.
        result.Opens += open;
        if (weighted ? !(AWeights[i] > 0.0f) : open)
            continue;
        ++result.Used;
        // A fitted open at a measured point is the circuit "open circuit": its distance of
        // about 1e38 ohm would be no figure at all. The open tank itself evaluates to about
        // InfiniteValue ohms or more.
        const TComplex f = AFitted[i].Value;
        // The squared magnitude is compared with the squared threshold in double, avoiding a
        // square root and the float overflow that squaring near 1e38 would cause.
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

// Without a figure, the three reasons are tried in order: all opens, nothing used, else a fitted
// open. With a figure and points left out, e.g. Points 10, Used 7, Opens 2, the tail reads "left
// out: 2 opens, 1 outside the fitted band".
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

// Parallel elements are joined with "||" and the series branch added as one more parallel term,
// bracketed when it has two parts, e.g. "C1 = … || R1 = … || (L1 = … + R2 = …)". A short or open
// tank uses its front element, which DescribeCircuit always puts there.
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

}  // namespace

// FitError compares point by point and throws on a size mismatch, so the fitted impedances must
// match the corrected data in length before a circuit is reported.
bool HasCircuitFit(const TVnaResults& ARes)
{
    return !ARes.Rlc->FittedZ.empty() && !ARes.Rlc->Tanks.empty() &&
           ARes.Rlc->FittedZ.size() == ARes.CorrectedData.size();
}

QString CircuitText(const TVnaResults& ARes)
{
    const TRlcFitter& rlc = *ARes.Rlc;
    QString text = QString("RLC fit, order %1: ").arg(rlc.Complexity);
    if (!HasCircuitFit(ARes))
        return text + "no fit\n";
    const std::vector<TCircuitTank> tanks = DescribeCircuit(rlc.Tanks, &ARes.Uncertainty.Tanks);
    if (ARes.FitBand.IsSet())
        text += QString("fitted over %1, ").arg(QString::fromStdString(ARes.FitBand.Text()));
    text += tanks.size() == 1 ? QStringLiteral("1 tank\n") : QString("%1 tanks in series\n").arg(tanks.size());
    for (std::size_t i = 0; i < tanks.size(); ++i)
        text += QString("  Tank %1: %2\n").arg(i + 1).arg(TankText(tanks[i]));
    // The fit's own weights are passed, so FitError leaves out the same points the fit gave no
    // weight to.
    return text + FitError(ARes.CorrectedData, rlc.FittedZ, rlc.Ft.Weights).Text();
}

namespace {

// Whole hertz; in GHz (to the hertz, trailing zeros dropped) for a sweep that reaches 1 GHz,
// where ten-digit hertz no longer read at a glance.
QString Hz(double AFreq, bool AGiga = false)
{
    // Rounding to whole hertz comes first. Example: 1234567890.4 becomes 1234567890, split into
    // whole 1 and part 234567890, printed "1.23456789 GHz"; trailing zeros of the nine-digit part
    // are chopped.
    const long long hz = std::llround(AFreq);
    if (!AGiga)
        return QString::number(hz) + " Hz";
    const long long whole = hz / 1000000000, part = std::llabs(hz % 1000000000);
    // For -0.5 GHz the whole part is 0 and carries no sign, so the minus is added here; the part
    // is taken absolute so it never prints its own sign.
    QString text = (hz < 0 && whole == 0 ? QString("-") : QString()) + QString::number(whole);
    if (part != 0) {
        QString digits = QString::number(part).rightJustified(9, '0');
        while (digits.endsWith('0'))
            digits.chop(1);
        text += '.' + digits;
    }
    return text + " GHz";
}

QString FigureText(const TFigure& AFigure, const std::function<QString(double)>& AFormat)
{
    return AFigure.Exists() ? AFormat(AFigure.Value) : QString::fromStdString(MissingText(AFigure.Missing));
}

QString HzText(const TFigure& AFigure, bool AGiga)
{
    return FigureText(AFigure, [AGiga](double AFreq) { return Hz(AFreq, AGiga); });
}

// A band edge: its frequency, or where the band went on beyond the sweep.
QString EdgeText(const TFigure& AEdge, bool AGiga)
{
    if (AEdge.Missing == TMissing::BandStart)
        return "below the sweep's start (band edge reached)";
    if (AEdge.Missing == TMissing::BandStop)
        return "above the sweep's stop (band edge reached)";
    return HzText(AEdge, AGiga);
}

QString Ohms(double AValue)
{
    // The value is narrowed to float by ToSingle before FormatWithPrefix picks the metric prefix.
    return QString::fromStdString(FormatWithPrefix(ToSingle(AValue))) + "Ω";
}

QString QText(const TFigure& AFigure)
{
    return FigureText(AFigure, [](double q) { return QString::number(q, 'g', 4); });
}

QString Db(double AValue)
{
    return QString::number(AValue, 'f', 2) + " dB";
}

QString SwrLimitText(double ALimit)
{
    return QString::number(ALimit, 'g', 3);
}

}  // namespace

QString AnalysisText(const TAnalysis& AAnalysis, const QString& AName)
{
    // The unit is chosen once from the stop frequency, so every frequency in one report is in the
    // same unit.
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
            // The fitted frequency is appended only when present; the parenthesis opened above
            // closes either way.
            text += r.FitFreq.Exists() ? " at " + Hz(r.FitFreq.Value, giga) + ")\n" : QString(")\n");
        }
        text +=
            QString("Minimum SWR: %1 at %2\n")
                .arg(FigureText(a.MinSwr, [](double s) { return QString::number(s, 'f', 3); }), HzText(a.MinSwrFreq, giga));
        for (const TSwrMinimum& m : a.Minima) {
            text += QString("SWR bands around %1 (SWR %2):\n").arg(Hz(m.Freq, giga), QString::number(m.Swr, 'f', 3));
            for (const TSwrBand& b : m.Bands) {
                text += "  SWR <= " + SwrLimitText(b.Limit) + ": ";
                // A band that was never reached is reported as such; a band with a width lies
                // wholly inside the sweep; otherwise at least one edge ran past the sweep and
                // EdgeText says which.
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
        // Gain and frequency go through FigureText so a missing passband shows its reason instead
        // of a number.
        text += QString("Passband gain: %1 at %2\n").arg(FigureText(a.PassbandGain, Db), HzText(a.PassbandFreq, giga));
        text += QString("-3 dB points: %1 and %2\n").arg(EdgeText(a.Low3dB, giga), EdgeText(a.High3dB, giga));
        text += QString("-6 dB points: %1 and %2\n").arg(EdgeText(a.Low6dB, giga), EdgeText(a.High6dB, giga));
    }
    return text;
}

}  // namespace orvalis::report
