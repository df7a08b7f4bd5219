/*
 * Fits a circuit to the points of one band of a sweep and then spreads the fitter's state over the
 * whole sweep, so its curve can be drawn at every point. PointsInBand picks the band's points,
 * TRlcFitter fits them, and Widen rebuilds Ft.Freq, Ft.MeasuredZ, Ft.Weights and FittedZ at
 * AData's length. OpenAsSaturated then replaces the fitted values of an open circuit. A fault
 * while widening clears Tanks and FittedZ, the no-fit state. The other functions evaluate fitted
 * tanks, choose the frequencies a model is written on and format a band.
 */
#include "fitting/FitBand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/Arith.h"
#include "core/Impedance.h"
#include "fitting/TankTerms.h"

namespace orvalis {

namespace {
constexpr double TwoPi = 6.283185307179586;

// Picks the largest unit that divides the value exactly, otherwise a decimal: 20000000 gives "20
// MHz", while 14250000 is no whole MHz but at least 1e6, so "%.6g" gives "14.25 MHz".
std::string HzText(std::int64_t AHz)
{
    char buf[48];
    const long long hz = AHz;
    if (hz >= 1000000000 && hz % 1000000000 == 0)
        std::snprintf(buf, sizeof buf, "%lld GHz", hz / 1000000000);
    else if (hz >= 1000000000)
        std::snprintf(buf, sizeof buf, "%.9g GHz", double(hz) * 1e-9);
    else if (hz % 1000000 == 0)
        std::snprintf(buf, sizeof buf, "%lld MHz", hz / 1000000);
    else if (hz >= 1000000)
        std::snprintf(buf, sizeof buf, "%.6g MHz", double(hz) * 1e-6);
    else if (hz % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%lld kHz", hz / 1000);
    else
        std::snprintf(buf, sizeof buf, "%lld Hz", hz);
    std::string s = buf;
    std::replace(s.begin(), s.end(), ',', '.');  // whatever the locale
    return s;
}
}  // namespace

TFitBand TFitBand::Between(std::int64_t AFreq1, std::int64_t AFreq2)
{
    return {std::min(AFreq1, AFreq2), std::max(AFreq1, AFreq2)};
}

std::string TFitBand::Text() const
{
    if (!IsSet())
        return "the whole sweep";
    return HzText(From) + " to " + HzText(To);
}

TScanArray PointsInBand(const TScanArray& AData, const TFitBand& ABand)
{
    if (!ABand.IsSet())
        return AData;
    TScanArray band;
    for (const TScanPoint& p : AData) {
        if (ABand.Contains(p.Freq))
            band.push_back(p);
    }
    return band;
}

TComplex FittedCircuitImpedance(const TTankList& ATanks, double AFreq)
{
    // The angular frequency goes to Single, so this sum matches FittedZ point for point.
    const float omega = ToSingle(TwoPi * AFreq);
    TComplex z;
    for (const TTank& t : ATanks) {
        // A short-circuit tank adds no term to the sum.
        if (t.IsShortCircuit())
            continue;
        z = z + TankImpedanceAt(t, omega);
    }
    return z;
}

TScanArray CircuitReflection(const TTankList& ATanks, const std::vector<std::int64_t>& AFreqs)
{
    TScanArray s11(AFreqs.size());
    for (std::size_t i = 0; i < AFreqs.size(); ++i) {
        s11[i].Freq = AFreqs[i];
        s11[i].Value = GammaFromImpedance(LimitImpedance(FittedCircuitImpedance(ATanks, double(AFreqs[i]))));
    }
    return s11;
}

std::vector<std::int64_t> ModelFrequencies(const TScanArray& AData, const TFitBand& ABand, int APoints)
{
    std::vector<std::int64_t> freqs;
    // Below 2 points, the model is written on the data's own frequencies, band or not.
    if (APoints < 2) {
        for (const TScanPoint& p : AData)
            freqs.push_back(p.Freq);
        return freqs;
    }
    double from = ABand.From, to = ABand.To;
    if (!ABand.IsSet()) {
        if (AData.empty())
            return freqs;
        from = AData.front().Freq;
        to = AData.back().Freq;
    }
    for (int i = 0; i < APoints; ++i)
        freqs.push_back(std::llround(from + (to - from) * i / (APoints - 1)));
    return freqs;
}

namespace {

// After a fit of the band's points: the fitter's samples and FittedZ over the whole sweep.
void Widen(TRlcFitter& AFitter, const TScanArray& AData, const TFitBand& ABand)
{
    if (AFitter.FittedZ.empty() || AFitter.Tanks.empty())
        return;
    const std::size_t n = AData.size();
    TSingleArray freq(n), weights(n, 0.0f);
    TComplexArray measured(n);
    TScanArray fitted(n);
    // Counts the in-band points in order. This relies on the fitter's samples being PointsInBand's
    // points in the same order; At raises when j runs past them.
    std::size_t j = 0;  // the band's sample in the fitter
    for (std::size_t i = 0; i < n; ++i) {
        const TScanPoint& p = AData[i];
        freq[i] = float(p.Freq);
        if (!IsSaturatedImpedance(p.Value))
            measured[i] = p.Value;
        if (ABand.Contains(p.Freq)) {
            weights[i] = At(AFitter.Ft.Weights, std::int64_t(j));
            fitted[i] = At(AFitter.FittedZ, std::int64_t(j));
            ++j;
        } else {
            // Outside the band the frequency is the Single-rounded one, as stored in freq.
            fitted[i].Freq = Rnd64(freq[i]);
            fitted[i].Value = FittedCircuitImpedance(AFitter.Tanks, double(fitted[i].Freq));
        }
    }
    AFitter.Ft.Freq = std::move(freq);
    AFitter.Ft.MeasuredZ = std::move(measured);
    AFitter.Ft.Weights = std::move(weights);
    AFitter.FittedZ = std::move(fitted);
}

// An open's impedance as the rest of the program knows an open (saturated, Γ = 1), not the
// huge inductance that stands for it in the tank.
void OpenAsSaturated(TRlcFitter& AFitter)
{
    // Only the first tank is checked for an open.
    if (AFitter.Tanks.empty() || !AFitter.Tanks.front().IsOpenCircuit())
        return;
    for (TScanPoint& p : AFitter.FittedZ)
        p.Value = SaturatedImpedanceAt(0.0);
}

}  // namespace

void FitInBand(TRlcFitter& AFitter, const TScanArray& AData, const TFitBand& ABand)
{
    if (!ABand.IsSet()) {
        AFitter.Fit(AData);
        OpenAsSaturated(AFitter);
        return;
    }
    AFitter.Fit(PointsInBand(AData, ABand));
    // Widen can raise through At or the circuit's arithmetic; either ends as no fit.
    try {
        Widen(AFitter, AData, ABand);
    } catch (...) {
        // The circuit overflows somewhere outside the band: no curve to draw, no fit.
        AFitter.Tanks.clear();
        AFitter.FittedZ.clear();
    }
    OpenAsSaturated(AFitter);
}

int FitBestOrderInBand(TRlcFitter& AFitter, const TScanArray& AData, const TFitBand& ABand, int AMaxOrder)
{
    if (!ABand.IsSet()) {
        const int best = AFitter.FitBestOrder(AData, AMaxOrder);
        OpenAsSaturated(AFitter);
        return best;
    }
    const int order = AFitter.FitBestOrder(PointsInBand(AData, ABand), AMaxOrder);
    // Order 0 means nothing fitted, so there is nothing to widen.
    if (order == 0)
        return 0;
    try {
        Widen(AFitter, AData, ABand);
    } catch (...) {
        AFitter.Tanks.clear();
        AFitter.FittedZ.clear();
    }
    OpenAsSaturated(AFitter);
    // The order is reported only when the widened curve survived.
    return AFitter.FittedZ.empty() ? 0 : order;
}

}  // namespace orvalis
