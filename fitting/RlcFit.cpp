#include "fitting/RlcFit.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/Arith.h"
#include "core/Impedance.h"
#include "fitting/Parallel.h"
#include "fitting/TankTerms.h"

namespace orvalis {

namespace {
constexpr double TwoPi = 6.283185307179586;

// Below this reactance or resistance an element counts as a wire (or a short), above the
// upper one as absent (or open). Ohms.
constexpr float NegligibleOhms = 0.03f;
constexpr float HugeOhms = 100000.0f;
// A resonant tank's branch resistance whose loss at the resonance (R*C/L as a conductance) is
// below this share of the tank's parallel conductance is noise in the fit, not an element:
// it joins the parallel resistance, so that one device keeps one drawing from sweep to sweep.
constexpr double NegligibleBranchLoss = 0.1;

bool BranchLossNegligible(const TTank& ATank)
{
    const bool resonant = ATank.C > 0.0f && ATank.C != InfiniteValue && ATank.L > 0.0f && ATank.L != InfiniteValue;
    return resonant && ATank.G > 0.0f && ATank.G != InfiniteValue && ATank.R > 0.0f && ATank.R != InfiniteValue &&
           double(ATank.R) * ATank.C / ATank.L < NegligibleBranchLoss * ATank.G;
}

float AbsRecip(float AX)
{
    return std::fabs(DivS(1.0f, AX));
}
}  // namespace

TTank TTank::CreateLR()
{
    return TTank();
}

TTank TTank::CreateCG()
{
    TTank t;
    t.L = InfiniteValue;
    t.R = InfiniteValue;
    return t;
}

TTank TTank::CreateShort()
{
    TTank t;
    t.C = InfiniteValue;
    t.G = InfiniteValue;
    return t;
}

TTank TTank::CreateOpen()
{
    TTank t;
    t.L = InfiniteValue;
    t.R = InfiniteValue;
    return t;
}

bool TTank::IsShortCircuit() const
{
    return (L == 0.0f && R == 0.0f) || C == InfiniteValue || G == InfiniteValue;
}

bool TTank::IsOpenCircuit() const
{
    return (L == InfiniteValue || R == InfiniteValue) && C == 0.0f && G == 0.0f;
}

TRlcFitter::TRlcFitter() = default;
TRlcFitter::~TRlcFitter() = default;

float TRlcFitter::FrequencyWeight(float AFreq)
{
    const float m = AFreq * 1e-6f;
    float d = 0.0f;
    if (m < 2.0f)
        d = 2.0f - m;
    else if (m > 58.0f)
        d = m - 58.0f;
    else
        return 1.0f;
    const float d2 = d * d;
    return std::exp(-(d2 * d2));
}

float TRlcFitter::SweepWeight(std::int64_t AFreq, std::int64_t ATopFreq)
{
    return ATopFreq > BoardTopHz ? 1.0f : FrequencyWeight(float(AFreq));
}

std::int64_t TRlcFitter::TopFrequency(const TScanArray& AData)
{
    std::int64_t top = 0;
    for (const TScanPoint& p : AData)
        top = std::max(top, p.Freq);
    return top;
}

void TRlcFitter::Fit(const TScanArray& AData)
{
    try {
        FittedZ.clear();
        const std::size_t n = AData.size();
        Ft.Freq.assign(n, 0.0f);
        Ft.MeasuredZ.assign(n, TComplex());
        Ft.Weights.assign(n, 0.0f);
        std::size_t finite = 0, huge = 0, tiny = 0;
        const std::int64_t top = TopFrequency(AData);
        for (std::size_t i = 0; i < n; ++i) {
            Ft.Freq[i] = float(AData[i].Freq);
            // A saturated impedance (an open) says only "larger than anything measurable": it
            // takes no part in the fit, whose sums it would overflow. So does an open whose
            // noise put |Γ| just above 1.
            if (IsOpenReading(AData[i].Value))
                continue;
            Ft.MeasuredZ[i] = AData[i].Value;
            Ft.Weights[i] = SweepWeight(AData[i].Freq, top);
            ++finite;
            const TComplex z = AData[i].Value;
            const double m = double(z.Re) * z.Re + double(z.Im) * z.Im;
            huge += m > double(HugeOhms) * HugeOhms;
            tiny += m < double(NegligibleOhms) * NegligibleOhms;
        }
        if (Weighting == TFitWeighting::Noise)
            WeighByNoise();
        if (n > 0 && (finite == huge || (finite < n && finite < std::size_t(Complexity) + 1))) {
            // Nothing but opens and impedances beyond the measurable range (which noise scatters
            // in every direction), or too few measurable points beside the opens to fit
            // anything: the device is an open.
            Tanks.assign(1, TTank::CreateOpen());
            EvaluateCircuit();
        } else if (n > 0 && tiny == n && AData.front().Freq > 0 && AData.back().Freq > 0) {
            // Every point a wire (an ideal short is 0 everywhere, which leaves the fit nothing to
            // scale by): the device is a short. A band from 0 Hz fails as every fit there does.
            Tanks.assign(1, TTank::CreateShort());
            EvaluateCircuit();
        } else {
            Ft.InitializePoles(Complexity);
            // Relocation does not always improve the model: from an unlucky start the poles can
            // settle where the passivity constraints pin one residue at 0 and the model is worse
            // than an iteration before (a lossy series circuit at even orders). The last model
            // stands unless an earlier one was clearly better.
            TModelState best;
            for (int k = 0; k < IterCount; ++k) {
                Ft.Iterate(k + 1 < IterCount);
                if (k == 0 || Ft.Rms < best.Rms)
                    best = SaveModel();
            }
            if (best.Rms < BetterModelFactor * Ft.Rms)
                RestoreModel(best);
            BuildTanks();
            EvaluateCircuit();
            KeepWhatRoundingWouldRuin();
            PruneNegligibleTanks();
            JoinSplitTanks();
        }
        ForgetTankTerms();
    } catch (const std::bad_alloc&) {
        // Out of memory says nothing about the device: no circuit would be a wrong answer.
        ForgetTankTerms();
        Tanks.clear();
        FittedZ.clear();
        throw;
    } catch (...) {
        // A failed fit is not an error for the user: there is simply no circuit to show.
        ForgetTankTerms();
        Tanks.clear();
        FittedZ.clear();
    }
}

void TRlcFitter::WeighByNoise()
{
    // The measured impedance stands in for the device's: its noise moves the weight by the
    // noise's share, which is small wherever the weight matters.
    const double z0 = ReferenceImpedance;
    double top = 0.0;
    std::vector<double> w(Ft.Weights.size(), 0.0);
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (!(Ft.Weights[i] > 0.0f))
            continue;
        const double re = double(Ft.MeasuredZ[i].Re) + z0, im = Ft.MeasuredZ[i].Im;
        const double m = re * re + im * im;
        if (m > 0.0 && std::isfinite(m)) {
            w[i] = 2.0 * z0 / m;
            top = std::max(top, w[i]);
        }
    }
    if (!(top > 0.0))
        return;
    for (std::size_t i = 0; i < w.size(); ++i)
        Ft.Weights[i] = float(double(Ft.Weights[i]) * (w[i] / top));
}

float TRlcFitter::NoiseFloor(const TScanArray& AData)
{
    // Second differences cancel a smooth curve and leave the noise, six times its variance
    // for independent samples. The median ignores the few differences a sharp resonance
    // leaves; for complex Gaussian noise |d|^2 is exponential, whose median is ln 2 of its
    // mean.
    std::vector<double> d2;
    const std::int64_t top = TopFrequency(AData);
    for (std::size_t i = 1; i + 1 < AData.size(); ++i) {
        if (SweepWeight(AData[i - 1].Freq, top) < 1.0f || SweepWeight(AData[i + 1].Freq, top) < 1.0f)
            continue;
        const double re = double(AData[i - 1].Value.Re) - 2.0 * AData[i].Value.Re + AData[i + 1].Value.Re;
        const double im = double(AData[i - 1].Value.Im) - 2.0 * AData[i].Value.Im + AData[i + 1].Value.Im;
        d2.push_back(re * re + im * im);
    }
    if (d2.size() < 8)
        return 0.0f;
    auto mid = d2.begin() + std::ptrdiff_t(d2.size() / 2);
    std::nth_element(d2.begin(), mid, d2.end());
    const double v = *mid / (6.0 * std::log(2.0));
    return std::isfinite(v) ? float(std::sqrt(v)) : 0.0f;
}

int TRlcFitter::FitBestOrder(const TScanArray& AData, int AMaxOrder)
{
    // Noise-free data has a floor too: the Single precision of the samples.
    double wSum = 0.0, sSum = 0.0;
    const std::int64_t top = TopFrequency(AData);
    for (const TScanPoint& p : AData) {
        const double w = SweepWeight(p.Freq, top);
        wSum += w;
        sSum += w * w * (double(p.Value.Re) * p.Value.Re + double(p.Value.Im) * p.Value.Im);
    }
    const double level = wSum > 0.0 && std::isfinite(sSum) ? std::sqrt(sSum / wSum) : 0.0;
    const float floor = std::max(NoiseFloor(AData), float(AutoLevelFloor * level));
    int bestOrder = 0;
    float bestRms = std::numeric_limits<float>::infinity();
    int misses = 0;
    int last = 0;
    for (int order = 1; order <= AMaxOrder; ++order) {
        last = order;
        Complexity = order;
        Fit(AData);
        float rms = std::numeric_limits<float>::infinity();
        if (!FittedZ.empty()) {
            try {
                rms = CircuitRms();
            } catch (const std::exception&) {
            }
        }
        // An order counts as better only when it clearly is: a third less error. Less is what
        // fitting the noise, or a calibration's small errors, also gives.
        if (rms < AutoImprovement * bestRms) {
            bestOrder = order;
            bestRms = rms;
            misses = 0;
        } else if (++misses >= 2) {
            break;
        }
        if (bestRms <= AutoFloorMargin * floor)
            break;
    }
    if (bestOrder == 0) {
        Tanks.clear();
        FittedZ.clear();
        return 0;
    }
    Complexity = bestOrder;
    if (last != bestOrder)
        Fit(AData);
    return FittedZ.empty() ? 0 : bestOrder;
}

void TRlcFitter::BuildTanks()
{
    Tanks.clear();
    TTank first = TTank::CreateLR();
    first.R = Ft.D;
    first.L = Ft.E;
    Tanks.push_back(first);

    for (std::int32_t k = 0; k < Ft.PoleCount; ++k) {
        const TComplex c = At(Ft.Residues, k);
        const TComplex a = At(Ft.Poles, k);
        switch (At(Ft.PoleTypes, k)) {
            case ptReal: {
                // 1 / (G + sC) = c / (s - a)
                // A negative residue breaks passivity only by rounding (the constraints keep it
                // at 0 or above, up to the scale of a far pole's column): its term is nil, a
                // short, not a negative capacitor that would open the whole chain.
                TTank t = TTank::CreateCG();
                if (c.Re <= 0.0f) {
                    t.C = InfiniteValue;
                    t.G = InfiniteValue;
                } else {
                    t.C = DivS(1.0f, c.Re);
                    t.G = DivS(-a.Re, c.Re) + 0.0f;  // never a negative zero
                }
                Tanks.push_back(t);
                break;
            }
            case ptComplex: {
                // The pair's term c/(s - a) + conj(c)/(s - conj a) as one full tank. Each value
                // is computed in double and rounded once: for a small tank high in the band, h
                // and the numerator of R exceed the Single range although L and R are ordinary.
                TTank t;
                const double cr = c.Re, ci = c.Im, ar = a.Re, ai = a.Im;
                if (c.Re == 0.0f) {
                    t.C = InfiniteValue;
                    t.G = InfiniteValue;
                } else {
                    t.C = ToSingle(CheckedDiv(1.0, 2.0 * cr));
                    t.G = ToSingle(CheckedDiv(-cr * ar + ai * ci, 2.0 * cr * cr));
                }
                const double h = ai * ai * (cr * cr + ci * ci);
                // Zero once rounded to Single (at most half the smallest Single), as the test of
                // a Single h would see it.
                if (h <= 0.5 * double(std::numeric_limits<float>::denorm_min())) {
                    t.L = InfiniteValue;
                    t.R = InfiniteValue;
                } else {
                    t.L = ToSingle(2.0 * cr * cr * cr / h);
                    t.R = ToSingle(-2.0 * cr * cr * (ar * cr + ai * ci) / h);
                }
                Tanks.push_back(t);
                break;
            }
            case ptConjugate:
                break;  // represented by the tank of its partner
        }
    }

    // Round negligible values to absent and huge ones to infinite, but only where the element
    // is negligible (or huge) over the whole swept band, so each rule is judged at the edge
    // where the element matters most: a capacitor shorts when its reactance is tiny even at
    // the bottom and is dropped when it is huge even at the top; an inductor becomes a wire
    // when its reactance is tiny even at the top and opens when it is huge even at the
    // bottom. Judged at the other edges, every capacitor below 16 pF and every inductor above
    // 0.27 mH of a sweep from 100 kHz to 60 MHz was lost although it shaped the curve.
    const float wLo = ToSingle(TwoPi * double(At(Ft.Freq, 0)));
    const float wHi = ToSingle(TwoPi * double(At(Ft.Freq, std::int64_t(Ft.Freq.size()) - 1)));
    FRounded.assign(4 * Tanks.size(), false);
    for (std::size_t k = 0; k < Tanks.size(); ++k) {
        TTank& t = Tanks[k];
        const TTank fitted = t;
        auto keep = [&](int AElement) { return KeepAsFitted(k, AElement); };
        if (t.C != 0.0f && !keep(0)) {
            // A band from 0 Hz has no finite capacitor reactance at the bottom: a division by
            // zero, and the fit fails.
            if (AbsRecip(ToSingle(double(wLo) * t.C)) < NegligibleOhms)
                t.C = InfiniteValue;
            else if (AbsRecip(ToSingle(double(wHi) * t.C)) > HugeOhms)
                t.C = 0.0f;
            else if (t.C < 0.0f)
                t.C = 0.0f;
        }
        if (t.C < 0.0f)
            t.C = 0.0f;
        // A conductance too small for its resistance to be a Single (a pole that settled at
        // the origin) is simply absent.
        if (t.G != 0.0f && std::fabs(double(t.G)) * HugeOhms < 1.0 && !keep(1))
            t.G = 0.0f;
        if (t.G != 0.0f && !keep(1)) {
            const float r = std::fabs(DivS(1.0f, t.G));
            if (r < NegligibleOhms)
                t.G = InfiniteValue;
            else if (r > HugeOhms)
                t.G = 0.0f;
            else if (t.G < 0.0f)
                t.G = 0.0f;
        }
        if (t.G < 0.0f)
            t.G = 0.0f;
        if (keep(2))
            ;
        else if (std::fabs(ToSingle(double(wHi) * t.L)) < NegligibleOhms)
            t.L = 0.0f;
        else if (std::fabs(ToSingle(double(wLo) * t.L)) > HugeOhms)
            t.L = InfiniteValue;
        if (t.L < 0.0f)
            t.L = 0.0f;
        if (keep(3))
            ;
        else if (std::fabs(t.R) < NegligibleOhms || BranchLossNegligible(t))
            t.R = 0.0f;
        else if (std::fabs(t.R) > HugeOhms)
            t.R = InfiniteValue;
        if (t.R < 0.0f)
            t.R = 0.0f;
        // A parallel loss too small to draw still sets the height of a sharp resonance: near
        // it the branch's series resistance G*L/C is the same loss, so it moves there (when
        // the sum is worth drawing at all).
        const bool resonant = t.C > 0.0f && t.C != InfiniteValue && t.L > 0.0f && t.L != InfiniteValue;
        if (resonant && fitted.G > 0.0f && t.G == 0.0f && t.R != InfiniteValue) {
            const double r = double(t.R) + double(fitted.G) * t.L / t.C;
            if (r >= NegligibleOhms)
                t.R = ToSingle(r);
        }
        // Likewise a branch resistance too small to draw is, near the resonance, the parallel
        // conductance R*C/L.
        if (resonant && fitted.R > 0.0f && t.R == 0.0f && t.G != InfiniteValue) {
            const double g = double(t.G) + double(fitted.R) * t.C / t.L;
            if (g * HugeOhms >= 1.0)
                t.G = ToSingle(g);
        }
        // Which values a rule for negligible or huge values changed (a negative value is
        // cleared in any case: it cannot be drawn).
        FRounded[4 * k + 0] = t.C != fitted.C && fitted.C > 0.0f;
        FRounded[4 * k + 1] = t.G != fitted.G && fitted.G > 0.0f;
        FRounded[4 * k + 2] = t.L != fitted.L && fitted.L > 0.0f;
        FRounded[4 * k + 3] = t.R != fitted.R && fitted.R > 0.0f;
        // A branch that is a plain resistance joins the parallel conductance.
        if (t.L == 0.0f && t.R != 0.0f && t.R != InfiniteValue) {
            t.G = ToSingle(double(t.G) + DivS(1.0f, t.R));
            t.R = InfiniteValue;
        }
    }

    // Shorted tanks drop out of a series chain; one open tank opens the whole chain.
    for (std::size_t k = Tanks.size(); k-- > 0;) {
        if (Tanks[k].IsShortCircuit()) {
            Tanks.erase(Tanks.begin() + std::ptrdiff_t(k));
        } else if (Tanks[k].IsOpenCircuit()) {
            Tanks.clear();
            Tanks.push_back(TTank::CreateOpen());
            break;
        }
    }
    if (Tanks.empty())
        Tanks.push_back(TTank::CreateShort());
}

bool TRlcFitter::KeepAsFitted(std::size_t ATank, int AElement) const
{
    const std::size_t i = 4 * ATank + std::size_t(AElement);
    return i < FKeepAsFitted.size() && FKeepAsFitted[i];
}

TRlcFitter::TModelState TRlcFitter::SaveModel() const
{
    return {Ft.Poles, Ft.Residues, Ft.PoleTypes, Ft.FittedZ, Ft.D, Ft.E, Ft.Rms};
}

void TRlcFitter::RestoreModel(const TModelState& AState)
{
    Ft.Poles = AState.Poles;
    Ft.Residues = AState.Residues;
    Ft.PoleTypes = AState.PoleTypes;
    Ft.FittedZ = AState.FittedZ;
    Ft.D = AState.D;
    Ft.E = AState.E;
    Ft.Rms = AState.Rms;
    Ft.PoleCount = std::int32_t(AState.Poles.size());
}

float TRlcFitter::CircuitRms() const
{
    // The model's own measure (TVectorFitter::Rms), applied to the drawn circuit. The terms on
    // every core (the rounding rules ask again and again), the sums in sample order.
    const std::size_t n = FittedZ.size();
    if (Ft.Weights.size() < n || Ft.MeasuredZ.size() < n)
        throw std::out_of_range("Range check error: fewer weights or readings than circuit values");
    double wSum = 0.0, sSum = 0.0;
    SumInOrder<double>(
        n, Ft.PieceSamples, Ft.Threads,
        [&](std::size_t i) {
            const double w = Ft.Weights[i];
            const TComplex d = CSub(FittedZ[i].Value, Ft.MeasuredZ[i]);
            return w * w * (double(d.Re) * d.Re + double(d.Im) * d.Im);
        },
        [&](std::size_t i, double ATerm) {
            wSum += Ft.Weights[i];
            sSum += ATerm;
        });
    return ToSingle(std::sqrt(CheckedDiv(sSum, wSum)));
}

float TRlcFitter::DrawnRmsLimit() const
{
    double wSum = 0.0, sSum = 0.0;
    for (std::size_t i = 0; i < Ft.MeasuredZ.size(); ++i) {
        const double w = At(Ft.Weights, std::int64_t(i));
        wSum += w;
        sSum += w * w * double(CAbsSqr(Ft.MeasuredZ[i]));
    }
    // Rounding may cost a tenth of the model's error, and a ten-thousandth of the impedance
    // level: below that a simpler drawing is worth more than the last digit.
    return ToSingle(RoundingCostFactor * double(Ft.Rms) + RoundingCostLevel * std::sqrt(CheckedDiv(sSum, wSum)));
}

void TRlcFitter::KeepWhatRoundingWouldRuin()
{
    const float limit = DrawnRmsLimit();
    float drawn = CircuitRms();
    if (drawn <= limit)
        return;
    // Undo the roundings one at a time, each only if it brings the drawing closer to the
    // data, until the drawing is as good as the model allows.
    const std::vector<bool> rounded = FRounded;
    FKeepAsFitted.assign(rounded.size(), false);
    for (std::size_t i = 0; i < rounded.size() && drawn > limit; ++i) {
        if (!rounded[i])
            continue;
        FKeepAsFitted[i] = true;
        BuildTanks();
        EvaluateCircuit();
        const float r = CircuitRms();
        if (r < drawn)
            drawn = r;
        else
            FKeepAsFitted[i] = false;
    }
    BuildTanks();
    EvaluateCircuit();
    FKeepAsFitted.clear();
}

void TRlcFitter::PruneNegligibleTanks()
{
    if (Tanks.size() < 2 || FittedZ.empty())
        return;
    // A tank whose impedance stays below a hundredth of the impedance level at every sample
    // that counts is a remnant of an unused pole: drawn, it only confuses. It goes only if the
    // drawing stays as close to the data as the rounding allows.
    double wSum = 0.0, sSum = 0.0;
    for (std::size_t i = 0; i < Ft.MeasuredZ.size(); ++i) {
        const double w = At(Ft.Weights, std::int64_t(i));
        wSum += w;
        sSum += w * w * double(CAbsSqr(Ft.MeasuredZ[i]));
    }
    const double level = std::sqrt(CheckedDiv(sSum, wSum));
    const float limit = std::max(DrawnRmsLimit(), CircuitRms());
    for (std::size_t k = Tanks.size(); k-- > 0 && Tanks.size() > 1;) {
        const TTank& t = Tanks[k];
        if (t.IsOpenCircuit())
            continue;
        bool negligible = true;
        for (std::size_t i = 0; i < FittedZ.size() && negligible; ++i) {
            if (At(Ft.Weights, std::int64_t(i)) < 0.5f)
                continue;
            const TComplex z = TankImpedanceAt(t, ToSingle(TwoPi * double(FittedZ[i].Freq)));
            negligible = CAbs(z) < NegligibleShare * level;
        }
        if (!negligible)
            continue;
        const TTank removed = t;
        Tanks.erase(Tanks.begin() + std::ptrdiff_t(k));
        EvaluateCircuit();
        if (CircuitRms() <= limit)
            continue;
        // On noise-free data with more poles than the device has, a spare pole can settle
        // beside a parallel R-C tank's own and take a sliver of its residue: alone the remnant
        // is negligible, but the tank's values lean on it. The two terms join into one (their
        // residues added, the pole at the residues' mean), which is what the device has.
        bool joined = false;
        if (IsParallelRC(removed))
            for (std::size_t j = 0; j < Tanks.size() && !joined; ++j) {
                if (!IsParallelRC(Tanks[j]))
                    continue;
                const TTank partner = Tanks[j];
                try {
                    Tanks[j] = JoinParallelRC(removed, partner);
                    EvaluateCircuit();
                    joined = CircuitRms() <= limit;
                } catch (const EMathError&) {
                    // Values no Single holds: this pair does not join, the fit stands.
                }
                if (!joined)
                    Tanks[j] = partner;
            }
        if (!joined) {
            Tanks.insert(Tanks.begin() + std::ptrdiff_t(k), removed);
            EvaluateCircuit();
        }
    }
}

bool TRlcFitter::IsParallelRC(const TTank& ATank)
{
    return ATank.L == InfiniteValue && ATank.R == InfiniteValue && ATank.C > 0.0f && ATank.C != InfiniteValue &&
           ATank.G >= 0.0f && ATank.G != InfiniteValue;
}

TTank TRlcFitter::JoinParallelRC(const TTank& A, const TTank& B)
{
    // 1/(G + sC) = r/(s - a) with r = 1/C and a = -G/C. The joined term has r = r1 + r2 and
    // a = (r1 a1 + r2 a2)/r, so C = 1/r and G = -a C = (G1/C1^2 + G2/C2^2)/r^2.
    const double r = CheckedDiv(1.0, A.C) + CheckedDiv(1.0, B.C);
    const double ra = CheckedDiv(double(A.G), double(A.C) * A.C) + CheckedDiv(double(B.G), double(B.C) * B.C);
    TTank t = TTank::CreateCG();
    t.C = ToSingle(CheckedDiv(1.0, r));
    t.G = ToSingle(CheckedDiv(ra, r * r));
    return t;
}

void TRlcFitter::JoinSplitTanks()
{
    // On noise-free data fitted with more poles than the device has, rounding decides how the
    // device's own terms are shared among the spare poles, and the drawing can show one element
    // of the device twice: two parallel R-C tanks whose poles nearly coincide (a spare pole
    // settled on the device's and took part of its residue), or two tanks that are resistors
    // over the whole band (a pole far above the band is one, and it took part of the device's
    // resistance from the model's constant). Such a pair joins when the drawing stays as close
    // to the data as the rounding allows; two resistors as a plain resistor if that is close
    // enough, else keeping their capacitance.
    if (Tanks.size() < 2 || FittedZ.empty())
        return;
    const float limit = std::max(DrawnRmsLimit(), CircuitRms());
    const double wHi = TwoPi * double(At(Ft.Freq, std::int64_t(Ft.Freq.size()) - 1));
    auto polesClose = [](const TTank& A, const TTank& B) {
        const double a = CheckedDiv(double(A.G), double(A.C)), b = CheckedDiv(double(B.G), double(B.C));
        return std::fabs(a - b) <= ClosePoles * std::max(a, b);
    };
    for (bool joined = true; joined && Tanks.size() > 1;) {
        joined = false;
        for (std::size_t k = 0; k < Tanks.size() && !joined; ++k)
            for (std::size_t j = k + 1; j < Tanks.size() && !joined; ++j) {
                const TTank a = Tanks[k], b = Tanks[j];
                std::vector<TTank> candidates;
                try {
                    if (IsResistorInBand(a, wHi, NegligibleShare) && IsResistorInBand(b, wHi, NegligibleShare))
                        candidates = {JoinResistors(a, b, false), JoinResistors(a, b, true)};
                    else if (IsParallelRC(a) && IsParallelRC(b) && polesClose(a, b))
                        candidates = {JoinParallelRC(a, b)};
                } catch (const EMathError&) {
                    // Values no Single holds: this pair does not join.
                }
                if (candidates.empty())
                    continue;
                const TTankList before = Tanks;
                for (const TTank& c : candidates) {
                    try {
                        Tanks[k] = c;
                        Tanks.erase(Tanks.begin() + std::ptrdiff_t(j));
                        EvaluateCircuit();
                        joined = CircuitRms() <= limit;
                    } catch (const EMathError&) {
                        // A drawing no Single holds: not this one.
                    }
                    if (joined)
                        break;
                    Tanks = before;
                }
            }
    }
    EvaluateCircuit();
}

bool TRlcFitter::IsResistorInBand(const TTank& ATank, double AOmegaHigh, double ANegligible)
{
    const bool branchOpen = ATank.R == InfiniteValue || ATank.L == InfiniteValue;
    return branchOpen && ATank.G > 0.0f && ATank.G != InfiniteValue && ATank.C >= 0.0f && ATank.C != InfiniteValue &&
           AOmegaHigh * ATank.C <= ANegligible * ATank.G;
}

TTank TRlcFitter::JoinResistors(const TTank& A, const TTank& B, bool AWithC)
{
    // 1/(G + jwC) = R - jw R^2 C + ...: in series, R = R1 + R2 and R^2 C = R1^2 C1 + R2^2 C2.
    const double r1 = CheckedDiv(1.0, A.G), r2 = CheckedDiv(1.0, B.G);
    const double r = r1 + r2;
    // The branch stays open as the plainer of the two has it.
    TTank t = A.C <= B.C ? A : B;
    t.G = ToSingle(CheckedDiv(1.0, r));
    t.C = AWithC ? ToSingle(CheckedDiv(r1 * r1 * A.C + r2 * r2 * B.C, r * r)) : 0.0f;
    return t;
}

namespace {

// The angular frequency of a sample as the circuit is evaluated at it (whole hertz).
inline float SampleOmega(float AFreq)
{
    return ToSingle(TwoPi * double(Rnd64(AFreq)));
}

inline TComplex TankImpedance(const TTank& ATank, float AFreq)
{
    return TankImpedanceAt(ATank, SampleOmega(AFreq));
}

// ACount complex values of every one of ATerms, from AFirst on, added in the list's order into
// AOut (interleaved real and imaginary parts), four parts at a time. A Single sum rounded from
// its double is the Single sum itself (a double has more than twice the digits, so rounding
// twice never differs from rounding once), so this is the checked sum of the terms to the bit.
// False when a sum did not stay finite.
bool SumTerms(const std::vector<const TComplexArray*>& ATerms, std::size_t AFirst, std::size_t ACount, float* AOut)
{
    const std::size_t parts = 2 * ACount;
    std::fill(AOut, AOut + parts, 0.0f);
    for (const TComplexArray* t : ATerms) {
        const float* from = &(*t)[AFirst].Re;
        std::size_t j = 0;
        for (; j + 4 <= parts; j += 4)
            _mm_storeu_ps(AOut + j, _mm_add_ps(_mm_loadu_ps(AOut + j), _mm_loadu_ps(from + j)));
        for (; j < parts; ++j)
            AOut[j] += from[j];
    }
    return AllFinite(AOut, parts);
}

}  // namespace

const TComplexArray& TRlcFitter::TankTerms(const TTank& ATank)
{
    // The same four values (bit for bit) give the same terms.
    auto same = [](const TTank& A, const TTank& B) {
        return std::memcmp(&A.C, &B.C, sizeof(float)) == 0 && std::memcmp(&A.G, &B.G, sizeof(float)) == 0 &&
               std::memcmp(&A.L, &B.L, sizeof(float)) == 0 && std::memcmp(&A.R, &B.R, sizeof(float)) == 0;
    };
    for (TTankTerms& e : FTerms)
        if (same(e.Tank, ATank)) {
            e.Used = FEvaluations;
            return e.Z;
        }
    const std::size_t n = Ft.MeasuredZ.size();
    TComplexArray z(n);
    // Every sample on its own, so the pieces run on every core; an error is that of the first
    // sample that fails, as in order.
    ForEachSampleRange(std::int64_t(n), Ft.PieceSamples, Ft.Threads, [&](std::int64_t AFirst, std::int64_t AEnd) {
        TankImpedances(ATank, FTermOmega.data() + AFirst, std::size_t(AEnd - AFirst), z.data() + AFirst);
    });
    FTerms.push_back({ATank, std::move(z), FEvaluations});
    return FTerms.back().Z;
}

void TRlcFitter::EvaluateCircuit()
{
    const std::size_t n = Ft.MeasuredZ.size();
    if (Ft.Freq.size() < n)
        throw std::out_of_range("Range check error: fewer frequencies than samples");
    FittedZ.assign(n, TScanPoint());
    std::vector<const TComplexArray*> terms;
    bool kept = true;
    try {
        // The terms depend on the frequencies alone.
        const std::uint64_t data = BytesFingerprint({{Ft.Freq.data(), n * sizeof(float)}});
        if (FTermData != data || FTermOmega.size() != n) {
            FTerms.clear();
            FTermData = 0;
            FTermOmega.resize(n);
            FTermHz.resize(n);
            ForEachSampleRange(std::int64_t(n), Ft.PieceSamples, Ft.Threads, [&](std::int64_t AFirst, std::int64_t AEnd) {
                for (std::size_t i = std::size_t(AFirst); i < std::size_t(AEnd); ++i) {
                    FTermHz[i] = Rnd64(Ft.Freq[i]);
                    FTermOmega[i] = ToSingle(TwoPi * double(FTermHz[i]));
                }
            });
        }
        FTermData = data;
        ++FEvaluations;
        for (const TTank& t : Tanks)
            if (!t.IsShortCircuit())
                TankTerms(t);
        // The terms of this evaluation stay for the next (one value changed, the others are
        // read again); the others go.
        std::erase_if(FTerms, [&](const TTankTerms& e) { return e.Used != FEvaluations; });
        for (const TTank& t : Tanks)
            if (!t.IsShortCircuit())
                terms.push_back(&TankTerms(t));  // all there now: the list no longer grows
    } catch (const std::bad_alloc&) {
        // Keeping the terms is only quicker: without room for them, tank after tank.
        ForgetTankTerms();
        kept = false;
    }
    // Summed in series order, sample by sample, as the circuit's impedance always was.
    ForEachSampleRange(std::int64_t(n), Ft.PieceSamples, Ft.Threads, [&](std::int64_t AFirst, std::int64_t AEnd) {
        if (kept) {
            constexpr std::size_t Block = 256;
            float sums[2 * Block];
            for (std::size_t i0 = std::size_t(AFirst); i0 < std::size_t(AEnd); i0 += Block) {
                const std::size_t count = std::min(Block, std::size_t(AEnd) - i0);
                if (!SumTerms(terms, i0, count, sums)) [[unlikely]]
                    break;  // summed one by one below, where the sum that overflows raises
                for (std::size_t k = 0; k < count; ++k) {
                    TScanPoint& p = FittedZ[i0 + k];
                    p.Freq = FTermHz[i0 + k];
                    p.Value = TComplex(sums[2 * k], sums[2 * k + 1]);
                }
                AFirst = std::int64_t(i0 + count);
            }
        }
        for (std::size_t i = std::size_t(AFirst); i < std::size_t(AEnd); ++i) {
            TScanPoint& p = FittedZ[i];
            p.Freq = Rnd64(Ft.Freq[i]);
            TComplex z;
            if (kept) {
                for (const TComplexArray* t : terms)
                    z = z + (*t)[i];
            } else {
                for (const TTank& t : Tanks)
                    if (!t.IsShortCircuit())
                        z = z + TankImpedance(t, Ft.Freq[i]);
            }
            p.Value = z;
        }
    });
}

void TRlcFitter::ForgetTankTerms()
{
    FTerms.clear();
    FTerms.shrink_to_fit();
    FTermData = 0;
    std::vector<float>().swap(FTermOmega);
    std::vector<std::int64_t>().swap(FTermHz);
}

}  // namespace orvalis
