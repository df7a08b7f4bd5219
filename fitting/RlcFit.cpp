#include "fitting/RlcFit.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "core/Arith.h"

namespace orvalis {

namespace {
constexpr double TwoPi = 6.283185307179586;

// Below this reactance or resistance an element counts as a wire (or a short), above the
// upper one as absent (or open). Ohms.
constexpr float NegligibleOhms = 0.03f;
constexpr float HugeOhms = 100000.0f;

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

void TRlcFitter::Fit(const TScanArray& AData)
{
    try {
        FittedZ.clear();
        const std::size_t n = AData.size();
        Ft.Freq.assign(n, 0.0f);
        Ft.MeasuredZ.assign(n, TComplex());
        Ft.Weights.assign(n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            Ft.Freq[i] = float(AData[i].Freq);
            Ft.MeasuredZ[i] = AData[i].Value;
            Ft.Weights[i] = FrequencyWeight(float(AData[i].Freq));
        }
        Ft.InitializePoles(Complexity);
        for (int k = 0; k < IterCount; ++k)
            Ft.Iterate();
        BuildTanks();
        EvaluateCircuit();
    } catch (...) {
        // A failed fit is not an error for the user: there is simply no circuit to show.
        Tanks.clear();
        FittedZ.clear();
    }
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
                TTank t = TTank::CreateCG();
                if (c.Re == 0.0f) {
                    t.C = InfiniteValue;
                    t.G = InfiniteValue;
                } else {
                    t.C = DivS(1.0f, c.Re);
                    t.G = DivS(-a.Re, c.Re);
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
    for (TTank& t : Tanks) {
        if (t.C != 0.0f) {
            // A band from 0 Hz has no finite capacitor reactance at the bottom: a division by
            // zero, and the fit fails.
            if (AbsRecip(ToSingle(double(wLo) * t.C)) < NegligibleOhms)
                t.C = InfiniteValue;
            else if (AbsRecip(ToSingle(double(wHi) * t.C)) > HugeOhms)
                t.C = 0.0f;
            else if (t.C < 0.0f)
                t.C = 0.0f;
        }
        if (t.G != 0.0f) {
            const float r = std::fabs(DivS(1.0f, t.G));
            if (r < NegligibleOhms)
                t.G = InfiniteValue;
            else if (r > HugeOhms)
                t.G = 0.0f;
            else if (t.G < 0.0f)
                t.G = 0.0f;
        }
        if (std::fabs(ToSingle(double(wHi) * t.L)) < NegligibleOhms)
            t.L = 0.0f;
        else if (std::fabs(ToSingle(double(wLo) * t.L)) > HugeOhms)
            t.L = InfiniteValue;
        else if (t.L < 0.0f)
            t.L = 0.0f;
        if (std::fabs(t.R) < NegligibleOhms)
            t.R = 0.0f;
        else if (std::fabs(t.R) > HugeOhms)
            t.R = InfiniteValue;
        else if (t.R < 0.0f)
            t.R = 0.0f;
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

void TRlcFitter::EvaluateCircuit()
{
    const std::size_t n = Ft.MeasuredZ.size();
    FittedZ.assign(n, TScanPoint());
    for (std::size_t i = 0; i < n; ++i) {
        TScanPoint& p = FittedZ[i];
        p.Freq = Rnd(At(Ft.Freq, std::int64_t(i)));
        const TComplex s = CMake(0.0f, ToSingle(TwoPi * double(p.Freq)));
        TComplex z;
        for (const TTank& t : Tanks) {
            if (t.IsShortCircuit())
                continue;
            const TComplex branch = CDiv(1.0f, CAdd(t.R, CMul(s, t.L)));
            z = z + CDiv(1.0f, CAdd(CAdd(t.G, CMul(s, t.C)), branch));
        }
        p.Value = z;
    }
}

}  // namespace orvalis
