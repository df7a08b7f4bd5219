/*
 * Moves reflection sweeps through a two-port. TTwoPortInterp checks a Touchstone two-port, then
 * stores each S parameter as magnitude and unwrapped phase, which At interpolates through a
 * TSweepAxis. MapGamma and MapImpedance first check the sweep's whole range with
 * CheckNetworkCovers. They then copy the sweep and replace each Value with DeembedGamma or
 * EmbedGamma at that frequency's parameters. The impedance forms go to Γ against
 * ReferenceImpedance and back. TFixtureStep pairs a shared network with an on switch.
 */
#include "analysis/Deembed.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "analysis/Interpolate.h"
#include "core/Arith.h"
#include "core/Impedance.h"

namespace orvalis {

namespace {

using cd = std::complex<double>;

cd CheckedQuotient(cd ANum, cd ADen)
{
    // 0/0 raises mfInvalidOp and x/0 raises mfZeroDivide. Otherwise each part is checked finite,
    // so an overflow raises as well.
    if (ADen == cd(0.0, 0.0)) [[unlikely]]
        RaiseMathError(ANum == cd(0.0, 0.0) ? TMathFault::mfInvalidOp : TMathFault::mfZeroDivide);
    const cd q = ANum / ADen;
    return {CheckFinite(q.real()), CheckFinite(q.imag())};
}

std::string HzText(double AFreq)
{
    // Rounds to whole hertz, e.g. 1000000.4 gives "1000000 Hz".
    return std::to_string(std::llround(AFreq)) + " Hz";
}

cd ToC(TComplex A)
{
    return {A.Re, A.Im};
}

TComplex ToSingleC(cd A)
{
    return {ToSingle(A.real()), ToSingle(A.imag())};
}

// Refuses the sweep as a whole before anything is computed, naming its range and the network's.
void CheckCovered(const TScanArray& AData, const TTwoPortInterp& ANetwork)
{
    // An empty sweep has no range; the map then returns an empty copy.
    if (AData.empty())
        return;
    // Found by Freq, so the order of the sweep's points does not matter.
    const auto [lo, hi] = std::minmax_element(AData.begin(), AData.end(),
                                              [](const TScanPoint& A, const TScanPoint& B) { return A.Freq < B.Freq; });
    CheckNetworkCovers(double(lo->Freq), double(hi->Freq), ANetwork);
}

template <class TFunc>
TScanArray MapGamma(const TScanArray& AGamma, const TTwoPortInterp& ANetwork, TFunc AFunc)
{
    CheckCovered(AGamma, ANetwork);
    // The copy keeps Freq and Variance; only Value is replaced.
    TScanArray result(AGamma);
    for (TScanPoint& p : result)
        p.Value = ToSingleC(AFunc(ToC(p.Value), ANetwork.At(p.Freq)));
    return result;
}

cd GammaOfImpedance(TComplex AZ)
{
    // An open is Γ = 1 exactly; its saturated impedance would otherwise round away from it.
    if (IsSaturatedImpedance(AZ))
        return {1.0, 0.0};
    const cd z = ToC(AZ);
    // Γ = (z - Z0) / (z + Z0). For example, z = 2·Z0 gives 1/3, and z = -Z0 raises a zero
    // division.
    return CheckedQuotient(z - double(ReferenceImpedance), z + double(ReferenceImpedance));
}

template <class TFunc>
TScanArray MapImpedance(const TScanArray& AZ, const TTwoPortInterp& ANetwork, TFunc AFunc)
{
    CheckCovered(AZ, ANetwork);
    TScanArray result(AZ);
    for (TScanPoint& p : result) {
        const cd g = AFunc(GammaOfImpedance(p.Value), ANetwork.At(p.Freq));
        // The inverse of GammaOfImpedance; the Γ = 1 case is left to ImpedanceQuotient.
        p.Value = ImpedanceQuotient(double(ReferenceImpedance) * (1.0 + g), 1.0 - g);
    }
    return result;
}

}  // namespace

void CheckNetworkCovers(double ALowHz, double AHighHz, const TTwoPortInterp& ANetwork)
{
    // Bounds are inclusive: a sweep running exactly from Start() to Stop() passes.
    if (ALowHz < ANetwork.Start() || AHighHz > ANetwork.Stop()) {
        throw EDeembedError("the measurement's " + HzText(ALowHz) + " to " + HzText(AHighHz) + " reach outside " +
                            ANetwork.Name() + ", which covers " + HzText(ANetwork.Start()) + " to " +
                            HzText(ANetwork.Stop()));
    }
}

TScanArray TFixtureStep::Apply(const TScanArray& AImpedance) const
{
    // Network is dereferenced only when Active(), which requires it to be non-null.
    return Active() ? DeembedImpedance(AImpedance, *Network) : AImpedance;
}

std::string TFixtureStep::PlanError(double ALowHz, double AHighHz) const
{
    if (!Active())
        return {};
    // The exception becomes a message, so a plan can be checked before any sweep exists.
    try {
        CheckNetworkCovers(ALowHz, AHighHz, *Network);
    } catch (const EDeembedError& e) {
        return e.what();
    }
    return {};
}

cd DeembedGamma(cd AGammaM, const TSParams2& AS)
{
    const cd d = AGammaM - AS.S11;
    // Through a thru (S11 = S22 = 0, S12 = S21 = 1) this gives ΓL = Γm.
    return CheckedQuotient(d, AS.S22 * d + AS.S12 * AS.S21);
}

cd EmbedGamma(cd AGammaL, const TSParams2& AS)
{
    const cd q = CheckedQuotient(AS.S12 * AS.S21 * AGammaL, 1.0 - AS.S22 * AGammaL);
    // Each part of S11 + q is checked on its own. Through a thru, Γm = ΓL.
    return {CheckFinite(AS.S11.real() + q.real()), CheckFinite(AS.S11.imag() + q.imag())};
}

TTwoPortInterp::TTwoPortInterp(const TTwoPortData& AData, std::string AName) : FName(std::move(AName))
{
    // The order S11, S21, S12, S22 matches TSParams2's fields, which At fills from v[0..3].
    const TScanArray* parts[4] = {&AData.S11, &AData.S21, &AData.S12, &AData.S22};
    // S21's length is the reference each part is compared against.
    const std::size_t n = AData.S21.size();
    for (const TScanArray* a : parts) {
        if (a->size() != n)
            throw EDeembedError(FName + " does not hold all four S parameters at every point");
    }
    if (n < 2)
        throw EDeembedError(FName + " needs at least two frequencies to be interpolated");
    FFreq.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double f = AData.S21[i].Freq;
        for (const TScanArray* a : parts) {
            if ((*a)[i].Freq != AData.S21[i].Freq)
                throw EDeembedError(FName + ": the four S parameters are not at the same frequencies");
        }
        // Written negated so that a repeated frequency or a NaN is refused as well.
        if (i > 0 && !(f > FFreq.back()))
            throw EDeembedError(FName + ": frequencies do not increase at " + HzText(f));
        FFreq.push_back(f);
    }
    for (int k = 0; k < 4; ++k) {
        TPart& part = FParts[k];
        part.Mag.reserve(n);
        part.Phase.reserve(n);
        // Carries the whole turns added so far, so each later raw arg lands on the same unwrapped
        // track.
        double offset = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const cd v = ToC((*parts[k])[i].Value);
            double ph = std::arg(v) + offset;
            // The step between neighbours is taken as the shorter way round.
            if (i > 0) {
                // For example, previous 3.0 rad and raw arg -3.0: the difference is -6.0 < -π. So
                // ph becomes 3.28 and offset becomes 2π.
                while (ph - part.Phase.back() > std::numbers::pi) {
                    ph -= 2 * std::numbers::pi;
                    offset -= 2 * std::numbers::pi;
                }
                while (ph - part.Phase.back() < -std::numbers::pi) {
                    ph += 2 * std::numbers::pi;
                    offset += 2 * std::numbers::pi;
                }
            }
            part.Mag.push_back(std::abs(v));
            part.Phase.push_back(ph);
        }
    }
    // Built last, from the checked frequencies. Each Mag and Phase array then holds one value per
    // entry of FFreq.
    FAxis.emplace(FFreq);
}

double TTwoPortInterp::Start() const
{
    return FFreq.front();
}

double TTwoPortInterp::Stop() const
{
    return FFreq.back();
}

TSParams2 TTwoPortInterp::At(double AFreq) const
{
    // Negated so that a NaN frequency is refused too.
    if (!(AFreq >= Start() && AFreq <= Stop())) {
        throw EDeembedError(HzText(AFreq) + " lies outside " + FName + ", which covers " + HzText(Start()) + " to " +
                            HzText(Stop()));
    }
    const TSweepAxis& axis = *FAxis;
    cd v[4];
    for (int k = 0; k < 4; ++k) {
        // A cubic through a magnitude's dip may undershoot; a magnitude is never negative.
        const double mag = std::max(0.0, axis.ValueAt(FParts[k].Mag, AFreq));
        // The interpolated unwrapped phase is rebuilt into a complex value with the clamped
        // magnitude.
        v[k] = std::polar(mag, axis.ValueAt(FParts[k].Phase, AFreq));
    }
    return {v[0], v[1], v[2], v[3]};
}

TScanArray DeembedReflection(const TScanArray& AGamma, const TTwoPortInterp& ANetwork)
{
    return MapGamma(AGamma, ANetwork, DeembedGamma);
}

TScanArray EmbedReflection(const TScanArray& AGamma, const TTwoPortInterp& ANetwork)
{
    return MapGamma(AGamma, ANetwork, EmbedGamma);
}

TScanArray DeembedImpedance(const TScanArray& AImpedance, const TTwoPortInterp& ANetwork)
{
    // The impedance forms reuse the same two reflection functions through the Γ conversion.
    return MapImpedance(AImpedance, ANetwork, DeembedGamma);
}

TScanArray EmbedImpedance(const TScanArray& AImpedance, const TTwoPortInterp& ANetwork)
{
    return MapImpedance(AImpedance, ANetwork, EmbedGamma);
}

}  // namespace orvalis
