/*
 * Computes marker readings, meaning each parameter's value at one frequency. ParamValueAt asks
 * ComplexSource for the complex sweep behind a curve. When one matches the curve, it cuts a few
 * samples around the frequency, interpolates the complex value there and converts it with
 * FromComplex. Curves without such a source are read by linear interpolation of their own points
 * in CurveValueAt. MarkerReadings repeats this for every selected parameter.
 */
#include "analysis/Markers.h"

#include <algorithm>
#include <cmath>

#include "core/Arith.h"

namespace orvalis {

namespace {

constexpr double Pi = 3.14159265358979323846;

double Degrees(TComplexD A)
{
    return std::arg(A) * 180.0 / Pi;
}

// The 1e-20 floor keeps log10 finite: zero power reads as -200 dB instead of minus infinity.
double Db(double APower)
{
    return CheckFinite(10.0 * std::log10(APower + 1e-20));
}

// The complex sweep a curve is computed from, when it still matches the curve point for point.
const TScanArray* ComplexSource(const TVnaResults& ARes, TVnaParam AParam)
{
    const TScanArray* source = nullptr;
    switch (AParam) {
        case vpRawMag:
        case vpRawPhase:
            source = &ARes.RawData;
            break;
        case vpImpedMag:
        case vpImpedArg:
        case vpImpedRe:
        case vpImpedIm:
        case vpSwr:
        case vpRefMag:
        case vpRefArg:
        case vpRetLoss:
            source = ARes.HasReflectionData() ? &ARes.CorrectedData : nullptr;
            break;
        case vpFitMag:
        case vpFitArg:
        case vpFitRe:
        case vpFitIm:
            source = &ARes.GetFitData();
            break;
        case vpTransGain:
        case vpTransPhase:
            source = ARes.HasTransmissionData() ? &ARes.CorrectedData : nullptr;
            break;
        default:
            break;
    }
    // An empty source, or one whose length differs from the curve's, gives null, so the caller
    // falls back to reading the curve's own points.
    if (source && (source->empty() || source->size() != ARes.Params[AParam].size()))
        source = nullptr;
    return source;
}

double FromComplex(TVnaParam AParam, TComplexD AV)
{
    switch (AParam) {
        case vpRawMag:
        case vpTransGain:
            return Db(std::norm(AV));
        case vpRawPhase:
        case vpTransPhase:
        case vpImpedArg:
        case vpFitArg:
            return Degrees(AV);
        case vpImpedMag:
        case vpFitMag:
            return CheckFinite(std::abs(AV));
        case vpImpedRe:
        case vpFitRe:
            return AV.real();
        case vpImpedIm:
        case vpFitIm:
            return AV.imag();
        default:
            break;
    }
    // The reflection curves, from Γ against the reference impedance.
    const TComplexD den = AV + AnalysisZ0;
    // A value of exactly -AnalysisZ0 makes Γ's denominator zero; this raises a math fault rather
    // than returning a number.
    if (den == TComplexD())
        RaiseMathError(TMathFault::mfZeroDivide);
    const double g = CheckFinite(std::abs((AV - AnalysisZ0) / den));
    switch (AParam) {
        case vpSwr:
            // Example: g = 0.2 gives 1.2 / 0.8 = 1.5. At g >= 1 the divisor floors at 1e-20, and
            // the clamp caps the result at 100.
            return std::clamp((1.0 + g) / std::max(1.0 - g, 1e-20), 1.0, 100.0);
        case vpRefMag:
            return g;
        case vpRefArg:
            return Degrees((AV - AnalysisZ0) / den);
        default:  // vpRetLoss
            // Twice the power dB of |Γ| is 20·log10|Γ|, so g = 0.1 reads -20.
            return 2.0 * Db(g);
    }
}

// Straight-line reading of a curve given by its own points (the delays, the error).
TFigure CurveValueAt(const TPlotArray& ACurve, double AFreq)
{
    // A one-point curve has no interval, so it answers only at exactly its own frequency.
    if (ACurve.size() == 1)
        return double(ACurve[0].Arg) == AFreq ? TFigure::Of(ACurve[0].Value) : TFigure::Absent(TMissing::OutsideSweep);
    // The range test is negated so that a NaN frequency also counts as outside.
    if (!(AFreq >= ACurve.front().Arg && AFreq <= ACurve.back().Arg))
        return TFigure::Absent(TMissing::OutsideSweep);
    const auto it = std::lower_bound(ACurve.begin(), ACurve.end(), AFreq,
                                     [](const TPlotPoint& p, double f) { return double(p.Arg) < f; });
    if (double(it->Arg) == AFreq || it == ACurve.begin())
        return TFigure::Of(it->Value);
    const TPlotPoint& a = *(it - 1);
    const TPlotPoint& b = *it;
    const double t = (AFreq - a.Arg) / (double(b.Arg) - a.Arg);
    // Example: points (100, 2) and (200, 4) read at 150 give t = 0.5 and the value 3.
    return TFigure::Of(a.Value + t * (double(b.Value) - a.Value));
}

}  // namespace

bool InsideSweep(const TVnaResults& ARes, double AFreq)
{
    // The first non-empty array decides: corrected data, then raw data, then the curves in order.
    // If all are empty, the result is false.
    for (const TScanArray* sweep : {&ARes.CorrectedData, &ARes.RawData}) {
        if (!sweep->empty())
            return AFreq >= sweep->front().Freq && AFreq <= sweep->back().Freq;
    }
    for (const TPlotArray& curve : ARes.Params) {
        if (!curve.empty())
            return AFreq >= curve.front().Arg && AFreq <= curve.back().Arg;
    }
    return false;
}

TFigure ParamValueAt(const TVnaResults& ARes, TVnaParam AParam, double AFreq)
{
    const TPlotArray& curve = At(ARes.Params, AParam);
    if (curve.empty())
        return TFigure::Absent(TMissing::NoData);
    const TScanArray* source = ComplexSource(ARes, AParam);
    if (!source)
        return CurveValueAt(curve, AFreq);
    const TScanArray& s = *source;
    if (s.size() == 1) {
        return double(s[0].Freq) == AFreq ? TFigure::Of(FromComplex(AParam, TComplexD(s[0].Value.Re, s[0].Value.Im)))
                                          : TFigure::Absent(TMissing::OutsideSweep);
    }
    if (!(AFreq >= s.front().Freq && AFreq <= s.back().Freq))
        return TFigure::Absent(TMissing::OutsideSweep);
    // Only the samples around AFreq: the interpolation never looks further than one sample
    // beyond its interval's neighbours, so this piece reads exactly as the whole sweep would.
    const auto it =
        std::upper_bound(s.begin(), s.end(), AFreq, [](double f, const TScanPoint& p) { return f < double(p.Freq); });
    // Because AFreq >= front, the upper_bound index is at least 1. When AFreq equals the last
    // frequency, the index is clamped so the last interval is used. Example: with ten samples and
    // AFreq between s[3] and s[4], the index is 4, the interval 3, lo 1 and hi 7, so the piece is
    // s[1]..s[6].
    const std::size_t interval = std::min<std::size_t>(std::size_t(it - s.begin()), s.size() - 1) - 1;
    const std::size_t lo = interval < 2 ? 0 : interval - 2;
    const std::size_t hi = std::min(s.size(), interval + 4);
    const TScanArray piece(s.begin() + std::ptrdiff_t(lo), s.begin() + std::ptrdiff_t(hi));
    const TSweepAxis axis = TSweepAxis::Of(piece);
    std::vector<TComplexD> v(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i)
        v[i] = TComplexD(piece[i].Value.Re, piece[i].Value.Im);
    // Impedances and transmissions are read through the curve that stays smooth there.
    TComplexD value;
    // This relies on enum order: every parameter valued from vpImpedMag to vpFitIm goes through
    // TImpedanceCurve, and the remaining parameters use the axis's own interpolation.
    if (AParam >= vpImpedMag && AParam <= vpFitIm)
        value = TImpedanceCurve(axis, std::move(v)).ZAt(AFreq);
    else if (AParam == vpTransGain || AParam == vpTransPhase)
        value = TTransmissionCurve(axis, std::move(v)).S21At(AFreq);
    else
        value = axis.ValueAt(v, AFreq);
    return TFigure::Of(FromComplex(AParam, value));
}

std::vector<TMarkerReading> MarkerReadings(const TVnaResults& ARes, TVnaParams AParams, double AFreq)
{
    std::vector<TMarkerReading> readings;
    // Every parameter index is walked in order, so readings come out in enum order; an empty set
    // gives an empty vector.
    for (int p = 0; p < VnaParamCount; ++p) {
        if (AParams.Contains(TVnaParam(p)))
            readings.push_back({TVnaParam(p), ParamValueAt(ARes, TVnaParam(p), AFreq)});
    }
    return readings;
}

}  // namespace orvalis
