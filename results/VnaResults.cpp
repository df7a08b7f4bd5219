#include "results/VnaResults.h"

#include <algorithm>
#include <cmath>

#include "core/Arith.h"
#include "core/ComplMath.h"
#include "core/Impedance.h"
#include "fitting/RlcFit.h"

namespace orvalis {

const std::array<TParamScpiName, VnaParamCount> ParamScpiNames = {{
    {"RAWMAG", vpRawMag},  {"RAWPH", vpRawPhase},   {"RAWDEL", vpRawDelay}, {"RAWERR", vpRawErr},
    {"ZMAG", vpImpedMag},  {"ZARG", vpImpedArg},    {"ZRE", vpImpedRe},     {"ZIM", vpImpedIm},
    {"SWR", vpSwr},        {"RCMAG", vpRefMag},     {"RCARG", vpRefArg},    {"RLOSS", vpRetLoss},
    {"FITMAG", vpFitMag},  {"FITARG", vpFitArg},    {"FITRE", vpFitRe},     {"FITIM", vpFitIm},
    {"GAIN", vpTransGain}, {"PHASE", vpTransPhase}, {"GDEL", vpTransDelay},
}};

const std::array<TParamInfo, VnaParamCount> ParamInfo = {{
    {"| V |", "Measured Magnitude", "dBFS", 0.0f, -140.0f},
    {"∠V", "Measured Phase", "°", 180.0f, -180.0f},
    {"τ(V)", "Measured Delay", "s", NoFixedMax, 0.0f},
    {"σ(V)", "Measurement Error", "dBFS", 0.0f, -140.0f},
    {"| Z |", "Magnitude", "Ω", 1.0f, 0.0f},
    {"∠Z", "Argument", "°", 180.0f, -180.0f},
    {"Re(Z)", "Real Part", "Ω", 1.0f, 0.0f},
    {"Im(Z)", "Imaginary Part", "Ω", 1.0f, 0.0f},
    {"SWR", "Standing Wave Ratio", "", NoFixedMax, 1.0f},
    {"| Γ |", "Refl. Coeff. Magnitude", "", 1.0f, 0.0f},
    {"∠Γ", "Refl. Coeff. Argument", "°", 180.0f, -180.0f},
    {"R.L.", "Return Loss", "dB", 0.0f, -6.0f},
    {"Fit | Z |", "RLC Fit, Magnitude", "Ω", 1.0f, 0.0f},
    {"Fit ∠Z", "RLC Fit, Argument", "°", 180.0f, -180.0f},
    {"Fit Re(Z)", "RLC Fit, Real Part", "Ω", 1.0f, 0.0f},
    {"Fit Im(Z)", "RLC Fit, Imaginary Part", "Ω", 1.0f, 0.0f},
    {"| G |", "Gain", "dB", 0.0f, -6.0f},
    {"∠G", "Phase", "°", 180.0f, -180.0f},
    {"τ(G)", "Group Delay", "s", 1.0e-8f, 0.0f},
}};

namespace {

constexpr TVnaParams RawParams = {vpRawMag, vpRawPhase, vpRawDelay, vpRawErr};

constexpr double Pi = 3.14159265358979323846;

// CArg in degrees, -180 .. 180.
float Degrees(TComplex A)
{
    return ToSingle(double(CArg(A)) * 180.0 / Pi);
}

// The reflection coefficient against the 50 ohm reference; 1 for a saturated impedance (an open).
TComplex Gamma(TComplex AZ)
{
    return GammaFromImpedance(AZ);
}

// |Z| from the square rounded to Single, as always; a saturated impedance's square is beyond
// Single, and its magnitude is taken without that rounding.
float ImpedanceMagnitude(TComplex AZ)
{
    const double sq = double(AZ.Re) * AZ.Re + double(AZ.Im) * AZ.Im;
    const float single = static_cast<float>(sq);
    return ToSingle(std::sqrt(std::isfinite(single) ? double(single) : sq));
}

// A curve of the sweep's length with the sweep's frequencies and no values yet.
TPlotArray NewCurve(const TScanArray& AData)
{
    TPlotArray curve(AData.size());
    for (std::size_t i = 0; i < AData.size(); ++i)
        curve[i].Arg = static_cast<float>(AData[i].Freq);
    return curve;
}

// Phase step between AFar and ANear over their frequency distance, in seconds. The
// frequencies are subtracted in 64 bits so that no sweep can overflow the difference.
float DelayBetween(const TScanPoint& ANear, const TScanPoint& AFar)
{
    const float phase = CArg(CMul(CConj(AFar.Value), ANear.Value));
    const double df = double(std::int64_t(AFar.Freq) - std::int64_t(ANear.Freq));
    return ToSingle(CheckedDiv(phase, df) / (2.0 * Pi));
}

}  // namespace

const std::array<TVnaParams, VnaParamGroupCount> GroupParams = {{
    RawParams,
    RawParams + TVnaParams{vpImpedMag, vpImpedArg, vpImpedRe, vpImpedIm, vpSwr, vpRefMag, vpRefArg, vpRetLoss, vpFitMag,
                           vpFitArg, vpFitRe, vpFitIm},
    RawParams + TVnaParams{vpTransGain, vpTransPhase, vpTransDelay},
}};

const std::array<TVnaParams, VnaParamGroupCount> DefaultGroupParams = {{
    TVnaParams{vpRawMag, vpRawErr},
    TVnaParams{vpImpedMag, vpImpedArg, vpFitMag, vpFitArg},
    TVnaParams{vpTransGain, vpTransDelay},
}};

float PowerToDb(float AX)
{
    // A negative power is no power at all: log10 raises rather than passing a NaN on.
    const double p = double(AX) + 1e-20;
    if (p <= 0.0)
        RaiseMathError(p == 0.0 ? TMathFault::mfZeroDivide : TMathFault::mfInvalidOp);
    return ToSingle(10.0 * std::log10(p));
}

TPlotArray ComputeDelay(const TScanArray& AData)
{
    TPlotArray curve = NewCurve(AData);
    const std::size_t n = AData.size();
    if (n < 2)
        return curve;  // one point has no phase slope: its delay stays 0
    if (n == 2) {
        const float d = DelayBetween(AData[0], AData[1]);
        curve[0].Value = d;
        curve[1].Value = d;
        return curve;
    }
    std::vector<float> d(n - 2);
    for (std::size_t k = 0; k + 2 < n; ++k)
        d[k] = DelayBetween(AData[k], AData[k + 2]);
    // Each inner point gets the difference centred on it; the ends repeat their neighbour's.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = std::clamp<std::size_t>(i == 0 ? 0 : i - 1, 0, n - 3);
        curve[i].Value = d[j];
    }
    return curve;
}

TVnaResults::TVnaResults() : Rlc(std::make_unique<TRlcFitter>()) {}

TVnaResults::~TVnaResults() = default;

TSingleArray CorrectedGammaVariances(const TScanArray& ARaw,
                                     const std::function<TScanArray(const TScanArray&)>& ACorrect)
{
    if (ARaw.empty())
        return {};
    TScanArray plus = ARaw, minus = ARaw;
    std::vector<double> step(ARaw.size());
    for (std::size_t i = 0; i < ARaw.size(); ++i) {
        if (!(ARaw[i].Variance > 0.0f) || !std::isfinite(ARaw[i].Variance))
            return {};
        // Small against the reading, large against its Single rounding.
        const TComplex m = ARaw[i].Value;
        const double h = 1e-3 * std::max(std::hypot(double(m.Re), double(m.Im)), 1e-6);
        plus[i].Value.Re = float(double(m.Re) + h);
        minus[i].Value.Re = float(double(m.Re) - h);
        step[i] = double(plus[i].Value.Re) - double(minus[i].Value.Re);
    }
    TScanArray up, down;
    try {
        up = ACorrect(plus);
        down = ACorrect(minus);
    } catch (const std::exception&) {
        return {};
    }
    if (up.size() != ARaw.size() || down.size() != ARaw.size())
        return {};
    TSingleArray v(ARaw.size(), 0.0f);
    for (std::size_t i = 0; i < ARaw.size(); ++i) {
        const TComplex a = GammaFromImpedance(up[i].Value), b = GammaFromImpedance(down[i].Value);
        const double dr = (double(a.Re) - b.Re) / step[i], di = (double(a.Im) - b.Im) / step[i];
        const double g = (dr * dr + di * di) * double(ARaw[i].Variance);
        if (std::isfinite(g) && g < 1e30)
            v[i] = float(g);
    }
    return v;
}

void TVnaResults::Clear()
{
    RawData.clear();
    CorrectedData.clear();
    GammaVariances.clear();
    TwoPort = TTwoPortData();
    for (TPlotArray& curve : Params)
        curve.clear();
    Rlc->FittedZ.clear();
}

void TVnaResults::ComputeRawParams()
{
    for (int p = vpRawMag; p <= vpRawErr; ++p)
        Params[p].clear();

    TPlotArray mag = NewCurve(RawData);
    for (std::size_t i = 0; i < RawData.size(); ++i)
        mag[i].Value = PowerToDb(CAbsSqr(RawData[i].Value));
    Params[vpRawMag] = std::move(mag);

    TPlotArray phase = NewCurve(RawData);
    for (std::size_t i = 0; i < RawData.size(); ++i)
        phase[i].Value = Degrees(RawData[i].Value);
    Params[vpRawPhase] = std::move(phase);

    Params[vpRawDelay] = ComputeDelay(RawData);

    TPlotArray err = NewCurve(RawData);
    for (std::size_t i = 0; i < RawData.size(); ++i)
        err[i].Value = PowerToDb(RawData[i].Variance);
    Params[vpRawErr] = std::move(err);
}

void TVnaResults::ComputeReflectionParams()
{
    ComputeReflectionCurves();
    ComputeFitCurves();
}

void TVnaResults::ComputeReflectionCurves()
{
    // A failure below leaves the curves not yet computed empty, never half filled, and no
    // circuit of earlier data behind (the circuit view shows the tanks).
    for (int p = vpImpedMag; p <= vpFitIm; ++p)
        Params[p].clear();
    Rlc->FittedZ.clear();
    Rlc->Tanks.clear();
    Uncertainty = {};

    const std::size_t n = CorrectedData.size();
    TPlotArray mag = NewCurve(CorrectedData);
    TPlotArray arg = NewCurve(CorrectedData);
    TPlotArray re = NewCurve(CorrectedData);
    TPlotArray im = NewCurve(CorrectedData);
    for (std::size_t i = 0; i < n; ++i) {
        const TComplex z = CorrectedData[i].Value;
        mag[i].Value = ImpedanceMagnitude(z);
        arg[i].Value = Degrees(z);
        re[i].Value = z.Re;
        im[i].Value = z.Im;
    }
    Params[vpImpedMag] = std::move(mag);
    Params[vpImpedArg] = std::move(arg);
    Params[vpImpedRe] = std::move(re);
    Params[vpImpedIm] = std::move(im);

    TPlotArray refMag = NewCurve(CorrectedData);
    TPlotArray refArg = NewCurve(CorrectedData);
    TPlotArray retLoss = NewCurve(CorrectedData);
    TPlotArray swr = NewCurve(CorrectedData);
    for (std::size_t i = 0; i < n; ++i) {
        const TComplex g = Gamma(CorrectedData[i].Value);
        const float absG = CAbs(g);
        refMag[i].Value = absG;
        refArg[i].Value = Degrees(g);
        retLoss[i].Value = ToSingle(2.0 * PowerToDb(absG));
        const double s = (1.0 + absG) / std::max(1.0 - absG, 1e-20);
        swr[i].Value = static_cast<float>(std::clamp(s, 1.0, double(SwrCap)));
    }
    Params[vpRefMag] = std::move(refMag);
    Params[vpRefArg] = std::move(refArg);
    Params[vpRetLoss] = std::move(retLoss);
    Params[vpSwr] = std::move(swr);
}

void TVnaResults::ComputeReflectionCurvesKeepingFit()
{
    TScanArray fitted = Rlc->FittedZ;
    TTankList tanks = Rlc->Tanks;
    TCircuitUncertainty uncertainty = Uncertainty;
    std::array<TPlotArray, vpFitIm - vpFitMag + 1> curves;
    for (int p = vpFitMag; p <= vpFitIm; ++p)
        curves[std::size_t(p - vpFitMag)] = Params[p];
    ComputeReflectionCurves();
    if (fitted.size() != CorrectedData.size())
        return;
    Rlc->FittedZ = std::move(fitted);
    Rlc->Tanks = std::move(tanks);
    Uncertainty = std::move(uncertainty);
    for (int p = vpFitMag; p <= vpFitIm; ++p)
        Params[p] = std::move(curves[std::size_t(p - vpFitMag)]);
}

void TVnaResults::ComputeFitCurves()
{
    for (int p = vpFitMag; p <= vpFitIm; ++p)
        Params[p].clear();
    ComputeFit();
    ComputeCurvesOfFit();
}

void TVnaResults::ComputeFit()
{
    FitInBand(*Rlc, CorrectedData, FitBand);
    // The noise from the points' own variances of Γ where the sweep has them, else from the
    // residuals.
    const TSingleArray& variances = GammaVariances.size() == CorrectedData.size() ? GammaVariances : TSingleArray();
    // Elements that the noise made are not drawn: the same device measured again draws the
    // same circuit.
    // The settling's last estimate is that of the circuit drawn.
    TCircuitUncertainty settled;
    SettleCircuit(*Rlc, variances, &settled);
    Uncertainty = settled.Empty() ? EstimateUncertainty(*Rlc, variances) : std::move(settled);
}

void TVnaResults::ComputeCurvesOfFit()
{
    for (int p = vpFitMag; p <= vpFitIm; ++p)
        Params[p].clear();
    const TScanArray& fz = Rlc->FittedZ;
    // No fit (or one that does not match the sweep point for point): the fit curves stay
    // empty, so nothing offers them for plotting.
    if (fz.empty() || fz.size() != CorrectedData.size())
        return;
    // An open has no finite impedance to draw; the Smith chart shows it at Γ = 1.
    if (!Rlc->Tanks.empty() && Rlc->Tanks.front().IsOpenCircuit())
        return;

    TPlotArray mag = NewCurve(CorrectedData);
    TPlotArray arg = NewCurve(CorrectedData);
    TPlotArray re = NewCurve(CorrectedData);
    TPlotArray im = NewCurve(CorrectedData);
    for (std::size_t i = 0; i < fz.size(); ++i) {
        const TComplex z = fz[i].Value;
        mag[i].Value = CAbs(z);
        arg[i].Value = Degrees(z);
        re[i].Value = z.Re;
        im[i].Value = z.Im;
    }
    Params[vpFitMag] = std::move(mag);
    Params[vpFitArg] = std::move(arg);
    Params[vpFitRe] = std::move(re);
    Params[vpFitIm] = std::move(im);
}

void TVnaResults::ComputeTransmissionParams()
{
    for (int p = vpTransGain; p <= vpTransDelay; ++p)
        Params[p].clear();

    TPlotArray gain = NewCurve(CorrectedData);
    for (std::size_t i = 0; i < CorrectedData.size(); ++i)
        gain[i].Value = PowerToDb(CAbsSqr(CorrectedData[i].Value));
    Params[vpTransGain] = std::move(gain);

    TPlotArray phase = NewCurve(CorrectedData);
    for (std::size_t i = 0; i < CorrectedData.size(); ++i)
        phase[i].Value = Degrees(CorrectedData[i].Value);
    Params[vpTransPhase] = std::move(phase);

    Params[vpTransDelay] = ComputeDelay(CorrectedData);
}

TScanArray TVnaResults::GetS11() const
{
    TScanArray s11(CorrectedData.size());
    for (std::size_t i = 0; i < CorrectedData.size(); ++i) {
        s11[i].Freq = CorrectedData[i].Freq;
        s11[i].Value = Gamma(CorrectedData[i].Value);
        s11[i].Variance = 0.0f;
    }
    return s11;
}

TScanArray TVnaResults::GetS21() const
{
    return CorrectedData;
}

TTwoPortData TVnaResults::GetTwoPort() const
{
    if (TwoPort.Empty() || !TwoPort.Matches(CorrectedData))
        return {};
    TTwoPortData d = TwoPort;
    d.S21 = CorrectedData;
    return d;
}

const TScanArray& TVnaResults::GetFitData() const
{
    return Rlc->FittedZ;
}

}  // namespace orvalis
