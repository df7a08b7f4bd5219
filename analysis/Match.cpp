#include "analysis/Match.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/Arith.h"
#include "core/Impedance.h"

namespace orvalis {

namespace {

using TCD = std::complex<double>;
constexpr double TwoPi = 6.283185307179586;

// Below this share of 50 Ω a reactance (or of 1/50 S a susceptance) is no part at all: the
// residue of the square root at a load on the matching circle.
constexpr double NoPartShare = 1e-9;

TCD CheckedC(TCD AValue)
{
    CheckFinite(AValue.real());
    CheckFinite(AValue.imag());
    return AValue;
}

// Complex products and quotients written out: the library's forms guard against infinities
// with a slow path on every call, and the response runs them for every point of long sweeps.
// Every value here stays far inside double's range (impedances are Singles), so the written-out
// forms are exact enough, and the results are checked for faults where they leave.
inline TCD Mul(TCD A, TCD B)
{
    return {A.real() * B.real() - A.imag() * B.imag(), A.real() * B.imag() + A.imag() * B.real()};
}
inline double Norm(TCD A)
{
    return A.real() * A.real() + A.imag() * A.imag();
}
inline TCD Div(TCD A, TCD B)
{
    const double n = Norm(B);
    if (n == 0.0) [[unlikely]]
        RaiseMathError(Norm(A) == 0.0 ? TMathFault::mfInvalidOp : TMathFault::mfZeroDivide);
    const TCD p = Mul(A, std::conj(B));
    return CheckedC({p.real() / n, p.imag() / n});
}

inline double GammaMag(TCD AZ)
{
    const TCD below = AZ - MatchZ0, above = AZ + MatchZ0;
    const double n = Norm(above);
    if (n == 0.0) [[unlikely]]
        RaiseMathError(TMathFault::mfZeroDivide);  // Z = -50 Ω: no passive device
    return CheckFinite(std::sqrt(Norm(below) / n));
}

double ReturnLossAt(const TMatchSolution& ASolution, const std::array<TMatchPart, 2>& AParts, TCD ALoad,
                    double AFreq, const TPartQ& AQ)
{
    return ReturnLossDb(GammaMag(MatchedImpedance(MatchAbcd(ASolution, AParts, AFreq, AQ), ALoad)));
}

bool SameSolution(const TMatchSolution& A, const TMatchSolution& B)
{
    auto same = [](const TMatchPart& X, const TMatchPart& Y) {
        return X.Kind == Y.Kind && std::fabs(X.Value - Y.Value) <= 1e-9 * std::max(X.Value, Y.Value);
    };
    return same(A.Series, B.Series) && same(A.Shunt, B.Shunt);
}

// The frequency where |Γ| crosses ALevel between samples AI and AJ, linear in frequency.
double Crossing(const std::vector<TMatchedPoint>& APoints, std::size_t AI, std::size_t AJ, double ALevel)
{
    const double g0 = APoints[AI].GammaMag, g1 = APoints[AJ].GammaMag;
    const double f0 = double(APoints[AI].Freq), f1 = double(APoints[AJ].Freq);
    if (g1 == g0)
        return f0;
    return f0 + (f1 - f0) * (ALevel - g0) / (g1 - g0);
}

// A network's parts as Z = ω·A + B/ω (series place) and Y = ω·A + B/ω (shunt place), so the
// response costs one division per point for the parts.
class TNetworkTerms {
public:
    TNetworkTerms(const TMatchSolution& ASolution, const std::array<TMatchPart, 2>& AParts, const TPartQ& AQ)
        : FShuntAtLoad(ASolution.Layout == TMatchLayout::ShuntAtLoad)
    {
        const auto loss = [&AQ](const TMatchPart& APart) {
            const double q = APart.Kind == TPartKind::Inductor ? AQ.Inductor : AQ.Capacitor;
            return q > 0.0 ? 1.0 / q : 0.0;
        };
        const TMatchPart& s = AParts[0];
        const double ds = loss(s);
        if (s.Kind == TPartKind::Inductor)
            FSeriesA = TCD(s.Value * ds, s.Value);  // ωL(d + j)
        else if (s.Kind == TPartKind::Capacitor)
            FSeriesB = TCD(CheckedDiv(ds, s.Value), CheckedDiv(-1.0, s.Value));  // (d - j)/(ωC)
        const TMatchPart& p = AParts[1];
        const double dp = loss(p), k = 1.0 / (1.0 + dp * dp);
        if (p.Kind == TPartKind::Inductor)
            FShuntB = TCD(CheckedDiv(k * dp, p.Value), CheckedDiv(-k, p.Value));  // 1/(ωL(d + j))
        else if (p.Kind == TPartKind::Capacitor)
            FShuntA = TCD(p.Value * k * dp, p.Value * k);  // 1/((d - j)/(ωC))
    }

    std::array<TCD, 4> Abcd(double AFreq) const
    {
        const double w = TwoPi * AFreq;
        const double perW = FSeriesB == 0.0 && FShuntB == 0.0 ? 0.0 : CheckedDiv(1.0, w);
        const TCD zs = CheckedC(w * FSeriesA + perW * FSeriesB);
        const TCD yp = CheckedC(w * FShuntA + perW * FShuntB);
        // Series Z: [1 Z; 0 1]. Shunt Y: [1 0; Y 1]. Source side first in the product.
        if (FShuntAtLoad)
            return {1.0 + Mul(zs, yp), zs, yp, 1.0};  // series then shunt
        return {1.0, zs, yp, Mul(yp, zs) + 1.0};      // shunt then series
    }

private:
    bool FShuntAtLoad;
    TCD FSeriesA, FSeriesB, FShuntA, FShuntB;
};

}  // namespace

// The part that gives the reactance AX (Ω) in a series place at AOmega.
TMatchPart SeriesPartOf(double AX, double AOmega)
{
    if (std::fabs(AX) < NoPartShare * MatchZ0)
        return {};
    if (AX > 0.0)
        return {TPartKind::Inductor, CheckedDiv(AX, AOmega)};
    return {TPartKind::Capacitor, CheckedDiv(1.0, -AX * AOmega)};
}

// The part that gives the susceptance AB (S) in a shunt place at AOmega.
TMatchPart ShuntPartOf(double AB, double AOmega)
{
    if (std::fabs(AB) < NoPartShare / MatchZ0)
        return {};
    if (AB > 0.0)
        return {TPartKind::Capacitor, CheckedDiv(AB, AOmega)};
    return {TPartKind::Inductor, CheckedDiv(1.0, -AB * AOmega)};
}

TMatchPart StandardPart(const TMatchPart& APart, TESeries ASeries)
{
    if (APart.Kind == TPartKind::None)
        return APart;
    return {APart.Kind, NearestStandard(APart.Value, ASeries)};
}

std::string MatchVerdictText(TMatchVerdict AVerdict)
{
    switch (AVerdict) {
    case TMatchVerdict::Solutions:
        return "matched by the networks listed";
    case TMatchVerdict::AlreadyMatched:
        return "the load is already 50 ohms: no network is needed";
    case TMatchVerdict::NoResistance:
        return "the load has no resistance (a pure reactance): no lossless network can match it";
    case TMatchVerdict::Open:
        return "the load reads as an open: there is nothing to match";
    }
    return {};
}

double NearestStandard(double AValue, TESeries ASeries)
{
    static constexpr std::array<double, 12> e12 = {1.0, 1.2, 1.5, 1.8, 2.2, 2.7, 3.3, 3.9, 4.7, 5.6, 6.8, 8.2};
    static constexpr std::array<double, 24> e24 = {1.0, 1.1, 1.2, 1.3, 1.5, 1.6, 1.8, 2.0, 2.2, 2.4, 2.7, 3.0,
                                                   3.3, 3.6, 3.9, 4.3, 4.7, 5.1, 5.6, 6.2, 6.8, 7.5, 8.2, 9.1};
    if (!(AValue > 0.0) || !std::isfinite(AValue))
        throw std::invalid_argument("a standard value needs a positive value");
    const double decade = std::pow(10.0, std::floor(std::log10(AValue)));
    double best = 0.0, bestDist = 0.0;
    auto consider = [&](double ACandidate) {
        const double d = std::fabs(std::log(ACandidate / AValue));
        if (best == 0.0 || d < bestDist) {
            best = ACandidate;
            bestDist = d;
        }
    };
    const double* values = ASeries == TESeries::E12 ? e12.data() : e24.data();
    const std::size_t n = ASeries == TESeries::E12 ? e12.size() : e24.size();
    // The decade below and above too: the rounding of log10 and 9.5 -> 10 cross decades.
    for (double scale : {decade / 10.0, decade, decade * 10.0}) {
        for (std::size_t i = 0; i < n; ++i)
            consider(values[i] * scale);
    }
    return best;
}

double ReturnLossDb(double AGammaMag)
{
    if (AGammaMag >= 1.0)
        return 0.0;
    return -20.0 * std::log10(std::max(AGammaMag, 1e-10));
}

std::array<TCD, 4> MatchAbcd(const TMatchSolution& ASolution, const std::array<TMatchPart, 2>& AParts, double AFreq,
                             const TPartQ& AQ)
{
    return TNetworkTerms(ASolution, AParts, AQ).Abcd(AFreq);
}

TCD MatchedImpedance(const std::array<TCD, 4>& AAbcd, TCD ALoad)
{
    return Div(Mul(AAbcd[0], ALoad) + AAbcd[1], Mul(AAbcd[2], ALoad) + AAbcd[3]);
}

TLMatch MatchL(TCD ALoad, double AFreq, const TPartQ& AQ)
{
    if (!(AFreq > 0.0) || !std::isfinite(AFreq))
        throw std::invalid_argument("matching needs a frequency above 0 Hz");
    CheckedC(ALoad);
    TLMatch m;
    m.Freq = AFreq;
    m.Load = ALoad;
    // As IsOpenReading, in double: a load given in double need not fit a Single.
    const double mag = std::abs(ALoad);
    if (mag >= 0.5 * double(SaturatedImpedance) || (ALoad.real() < 0.0 && mag > double(OpenReadingOhms))) {
        m.Verdict = TMatchVerdict::Open;
        return m;
    }
    const double r = ALoad.real(), x = ALoad.imag();
    // |Γ| within the rounding of a file's six digits of 1 is a reactance: its network would need
    // parts of a Q beyond 100 000.
    if (!(r > 0.0) || GammaMag(ALoad) >= 1.0 - 1e-5) {
        m.Verdict = TMatchVerdict::NoResistance;
        return m;
    }
    if (GammaMag(ALoad) < 1e-9) {
        m.Verdict = TMatchVerdict::AlreadyMatched;
        return m;
    }
    const double w = TwoPi * AFreq;
    std::vector<TMatchSolution> found;
    // Shunt at load: a total susceptance Bt makes the load's real part 50 Ω, the series part then
    // cancels the reactance that remains. G² + Bt² = G/Z0 needs G <= 1/Z0.
    const TCD y = Div(1.0, ALoad);
    const double g = y.real(), b = y.imag();
    const double gRest = g / MatchZ0 - g * g;
    if (gRest >= 0.0) {
        for (double sign : {1.0, -1.0}) {
            const double bt = sign * std::sqrt(gRest);
            TMatchSolution s;
            s.Layout = TMatchLayout::ShuntAtLoad;
            s.Shunt = ShuntPartOf(bt - b, w);
            s.Series = SeriesPartOf(CheckedDiv(MatchZ0 * bt, g), w);
            s.LoadedQ = std::fabs(CheckedDiv(bt, g));
            found.push_back(s);
        }
    }
    // Series at load: a total reactance Xt makes the conductance 1/Z0, the shunt part then cancels
    // the susceptance that remains. R² + Xt² = R·Z0 needs R <= Z0.
    const double xRest = r * MatchZ0 - r * r;
    if (xRest >= 0.0) {
        for (double sign : {1.0, -1.0}) {
            const double xt = sign * std::sqrt(xRest);
            TMatchSolution s;
            s.Layout = TMatchLayout::SeriesAtLoad;
            s.Series = SeriesPartOf(xt - x, w);
            s.Shunt = ShuntPartOf(CheckedDiv(xt, r * MatchZ0), w);
            s.LoadedQ = std::fabs(CheckedDiv(xt, r));
            found.push_back(s);
        }
    }
    for (TMatchSolution& s : found) {
        bool duplicate = false;
        for (const TMatchSolution& kept : m.Solutions)
            duplicate = duplicate || SameSolution(s, kept);
        if (duplicate)
            continue;
        s.ReturnLossDb = ReturnLossAt(s, DesignParts(s), ALoad, AFreq, AQ);
        s.E12 = {StandardPart(s.Series, TESeries::E12), StandardPart(s.Shunt, TESeries::E12)};
        s.E24 = {StandardPart(s.Series, TESeries::E24), StandardPart(s.Shunt, TESeries::E24)};
        s.E12ReturnLossDb = ReturnLossAt(s, s.E12, ALoad, AFreq, AQ);
        s.E24ReturnLossDb = ReturnLossAt(s, s.E24, ALoad, AFreq, AQ);
        m.Solutions.push_back(s);
    }
    return m;
}

TMatchedResponse MatchedResponse(const TScanArray& AZ, const TMatchSolution& ASolution,
                                 const std::array<TMatchPart, 2>& AParts, double ADesignFreq, const TPartQ& AQ)
{
    TMatchedResponse res;
    res.Points.resize(AZ.size());
    const TNetworkTerms terms(ASolution, AParts, AQ);
    for (std::size_t i = 0; i < AZ.size(); ++i) {
        const TScanPoint& p = AZ[i];
        const TCD zl(p.Value.Re, p.Value.Im);
        const auto abcd = terms.Abcd(p.Freq);
        TMatchedPoint& out = res.Points[i];
        out.Freq = p.Freq;
        // With the load's current 1 A: V1 = A·ZL + B, I1 = C·ZL + D.
        const TCD v1 = Mul(abcd[0], zl) + abcd[1];
        const TCD i1 = Mul(abcd[2], zl) + abcd[3];
        const double n = Norm(i1);
        if (n == 0.0) [[unlikely]]
            RaiseMathError(TMathFault::mfZeroDivide);
        const TCD vi = Mul(v1, std::conj(i1));
        out.Z = CheckedC({vi.real() / n, vi.imag() / n});
        out.GammaMag = GammaMag(out.Z);
        const double pIn = vi.real();
        const double pLoad = zl.real();
        // An open's reading is no resistance to divide power by.
        if (pLoad > 0.0 && pIn > 0.0 && !IsOpenReading(p.Value))
            out.Lost = std::clamp(1.0 - pLoad / pIn, 0.0, 1.0);
    }
    SetMatchedBands(res, ADesignFreq);
    return res;
}

void SetMatchedBands(TMatchedResponse& AResponse, double ADesignFreq)
{
    TMatchedResponse& res = AResponse;
    // The sample nearest the design frequency (the sweep's frequencies increase).
    std::size_t c = 0;
    if (!res.Points.empty()) {
        const auto above = std::lower_bound(res.Points.begin(), res.Points.end(), ADesignFreq,
                                            [](const TMatchedPoint& P, double F) { return P.Freq < F; });
        c = std::size_t(above - res.Points.begin());
        if (c == res.Points.size() || (c > 0 && ADesignFreq - res.Points[c - 1].Freq < res.Points[c].Freq - ADesignFreq))
            --c;
    }
    for (std::size_t k = 0; k < res.Bands.size(); ++k) {
        TSwrBand& band = res.Bands[k];
        band.Limit = SwrLimits[k];
        const double level = (band.Limit - 1.0) / (band.Limit + 1.0);
        band.Low = band.High = band.Width = TFigure::Absent(TMissing::NoData);
        if (res.Points.empty())
            continue;
        if (res.Points[c].GammaMag > level) {
            band.Low = band.High = band.Width = TFigure::Absent(TMissing::NotReached);
            continue;
        }
        std::size_t lo = c, hi = c;
        while (lo > 0 && res.Points[lo - 1].GammaMag <= level)
            --lo;
        while (hi + 1 < res.Points.size() && res.Points[hi + 1].GammaMag <= level)
            ++hi;
        band.Low = lo == 0 ? TFigure::Absent(TMissing::BandStart) : TFigure::Of(Crossing(res.Points, lo - 1, lo, level));
        band.High = hi + 1 == res.Points.size() ? TFigure::Absent(TMissing::BandStop)
                                                 : TFigure::Of(Crossing(res.Points, hi, hi + 1, level));
        if (band.Low.Exists() && band.High.Exists())
            band.Width = TFigure::Of(band.High.Value - band.Low.Value);
        else
            band.Width = TFigure::Absent(band.Low.Exists() ? band.High.Missing : band.Low.Missing);
    }
}

}  // namespace orvalis
