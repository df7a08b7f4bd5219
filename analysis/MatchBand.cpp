#include "analysis/MatchBand.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "core/Arith.h"
#include "core/Impedance.h"

namespace orvalis {

namespace {

using TCD = std::complex<double>;
constexpr double TwoPi = 6.283185307179586;
constexpr double Z0 = 50.0;

TCD ModelZ(const TBodeFano& AModel, double AFreq)
{
    const double w = TwoPi * AFreq;
    switch (AModel.Model) {
    case TLoadModel::SeriesRC:
        return {AModel.R, -1.0 / (w * AModel.Reactive)};
    case TLoadModel::SeriesRL:
        return {AModel.R, w * AModel.Reactive};
    case TLoadModel::ParallelRC:
        return 1.0 / TCD(1.0 / AModel.R, w * AModel.Reactive);
    case TLoadModel::ParallelRL:
        return 1.0 / TCD(1.0 / AModel.R, -1.0 / (w * AModel.Reactive));
    case TLoadModel::SeriesRLC:
        return {AModel.R, w * AModel.Reactive - 1.0 / (w * AModel.C)};
    case TLoadModel::ParallelRLC:
        return 1.0 / TCD(1.0 / AModel.R, w * AModel.C - 1.0 / (w * AModel.Reactive));
    }
    return {};
}

TCD Gamma(TCD AZ)
{
    return (AZ - Z0) / (AZ + Z0);
}

}  // namespace

std::string LoadModelText(TLoadModel AModel)
{
    switch (AModel) {
    case TLoadModel::SeriesRC:
        return "series RC";
    case TLoadModel::ParallelRC:
        return "parallel RC";
    case TLoadModel::SeriesRL:
        return "series RL";
    case TLoadModel::ParallelRL:
        return "parallel RL";
    case TLoadModel::SeriesRLC:
        return "series RLC";
    case TLoadModel::ParallelRLC:
        return "parallel RLC";
    }
    return {};
}

TBodeFano BodeFanoLimit(const TScanArray& AZ, TCD ACentreZ, double AF0, double AF1, double AF2, TCD ACentreSlope)
{
    if (!(AF1 > 0.0 && AF1 < AF2 && std::isfinite(AF2)) || !(AF0 >= AF1 && AF0 <= AF2))
        throw std::invalid_argument("the Bode-Fano limit needs a band 0 < F1 < F2 around its centre");
    const double r = ACentreZ.real(), x = ACentreZ.imag();
    if (!(r > 0.0) || x == 0.0 || !std::isfinite(r) || !std::isfinite(x))
        throw std::invalid_argument("the Bode-Fano limit needs a load with resistance and reactance");
    const double w0 = TwoPi * AF0;
    const TCD y = 1.0 / ACentreZ;
    TBodeFano series, parallel;
    series.Model = x < 0.0 ? TLoadModel::SeriesRC : TLoadModel::SeriesRL;
    series.R = r;
    series.Reactive = x < 0.0 ? -1.0 / (w0 * x) : x / w0;
    parallel.Model = y.imag() > 0.0 ? TLoadModel::ParallelRC : TLoadModel::ParallelRL;
    parallel.R = 1.0 / y.real();
    parallel.Reactive = y.imag() > 0.0 ? y.imag() / w0 : -1.0 / (w0 * y.imag());
    std::vector<TBodeFano> candidates{series, parallel};
    // X = ωL - 1/(ωC) and ω·dX/dω = ωL + 1/(ωC) give both parts from the value and the slope;
    // the same for the susceptance of the parallel form.
    if (ACentreSlope != 0.0) {
        const double slopeX = ACentreSlope.imag() * AF0;  // ω·dX/dω = f·dX/df
        const double wl = (x + slopeX) / 2, invWc = (slopeX - x) / 2;
        if (wl > 0.0 && invWc > 0.0)
            candidates.push_back({TLoadModel::SeriesRLC, r, wl / w0, 1.0 / (invWc * w0)});
        const TCD slopeY = -y * y * ACentreSlope * AF0;  // f·dY/df
        const double wc = (y.imag() + slopeY.imag()) / 2, invWl = (slopeY.imag() - y.imag()) / 2;
        if (wc > 0.0 && invWl > 0.0)
            candidates.push_back({TLoadModel::ParallelRLC, 1.0 / y.real(), 1.0 / (invWl * w0), wc / w0});
    }
    // The form that follows the sweep in the band, by the distance in Γ (where noise is equal).
    std::vector<double> err(candidates.size(), 0.0);
    for (const TScanPoint& p : AZ) {
        if (p.Freq < AF1 || p.Freq > AF2)
            continue;
        const TCD g = Gamma(TCD(p.Value.Re, p.Value.Im));
        for (std::size_t i = 0; i < candidates.size(); ++i)
            err[i] += std::norm(Gamma(ModelZ(candidates[i], p.Freq)) - g);
    }
    std::size_t pick = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (err[i] < err[pick])
            pick = i;
    }
    TBodeFano m = candidates[pick];
    const double w1 = TwoPi * AF1, w2 = TwoPi * AF2;
    // ∫ ln(1/|Γ|) dω <= π/(RC) (parallel RC), πR/L (series RL); ∫ ω⁻² ln(1/|Γ|) dω <= πRC
    // (series RC), πL/R (parallel RL). A constant |Γ| over the band is the best that meets them.
    double exponent = 0.0;
    switch (m.Model) {
    case TLoadModel::ParallelRC:
        exponent = std::numbers::pi / (m.R * m.Reactive * (w2 - w1));
        break;
    case TLoadModel::SeriesRL:
    case TLoadModel::SeriesRLC:  // the series C only narrows what the L allows
        exponent = std::numbers::pi * m.R / (m.Reactive * (w2 - w1));
        break;
    case TLoadModel::ParallelRLC:  // the parallel L only narrows what the C allows
        exponent = std::numbers::pi / (m.R * m.C * (w2 - w1));
        break;
    case TLoadModel::SeriesRC:
        exponent = std::numbers::pi * m.R * m.Reactive / (1.0 / w1 - 1.0 / w2);
        break;
    case TLoadModel::ParallelRL:
        exponent = std::numbers::pi * m.Reactive / (m.R * (1.0 / w1 - 1.0 / w2));
        break;
    }
    CheckFinite(exponent);
    m.MinGammaMag = std::exp(-exponent);
    m.MaxReturnLossDb = CheckFinite(20.0 * exponent / std::log(10.0));
    return m;
}

// ---------------------------------------------------------------------------------------------
// Networks optimised over a band

namespace {

// A place's value as ω·A + B/ω: the impedance of a series place, the admittance of a shunt
// place, with the part's loss (series resistance ωL/Q or 1/(ωCQ)).
struct TPlaceTerms {
    TCD A, B;
    bool Shunt = false;
};

TPlaceTerms PlaceTerms(const TMatchPart& APart, bool AShunt, const TPartQ& AQ)
{
    TPlaceTerms t;
    t.Shunt = AShunt;
    if (APart.Kind == TPartKind::None)
        return t;
    const double q = APart.Kind == TPartKind::Inductor ? AQ.Inductor : AQ.Capacitor;
    const double d = q > 0.0 ? 1.0 / q : 0.0;
    const double v = APart.Value;
    if (!AShunt) {
        if (APart.Kind == TPartKind::Inductor)
            t.A = TCD(v * d, v);  // ωL(d + j)
        else
            t.B = TCD(CheckedDiv(d, v), CheckedDiv(-1.0, v));  // (d - j)/(ωC)
    } else {
        const double k = 1.0 / (1.0 + d * d);
        if (APart.Kind == TPartKind::Inductor)
            t.B = TCD(CheckedDiv(k * d, v), CheckedDiv(-k, v));  // 1/(ωL(d + j))
        else
            t.A = TCD(v * k * d, v * k);  // ωC/(d - j)
    }
    return t;
}

using TTerms = std::array<TPlaceTerms, 3>;

TTerms NetworkTerms(TMatchTopology ATopology, const TThreeParts& AParts, const TPartQ& AQ)
{
    TTerms t;
    for (int i = 0; i < 3; ++i)
        t[std::size_t(i)] = PlaceTerms(AParts[std::size_t(i)], IsShuntPlace(ATopology, i), AQ);
    return t;
}

// The voltage and current at the source side with the load's current 1 A: V = ZL, I = 1 at
// the load, walked through the places from the load side.
inline void Walk(const TTerms& ATerms, double AOmega, double APerOmega, TCD& AV, TCD& AI)
{
    for (int i = 2; i >= 0; --i) {
        const TPlaceTerms& t = ATerms[std::size_t(i)];
        const TCD v = AOmega * t.A + APerOmega * t.B;
        if (t.Shunt)
            AI += v * AV;
        else
            AV += v * AI;
    }
}

// The parameters the optimiser moves: each place's reactance (series, in units of 50 Ω) or
// susceptance (shunt, in units of 1/50 S) at the centre. Zero is an empty place, and the
// network's response is continuous through it: an L is a pi or T with one value at zero.
using TParams = std::array<double, 3>;
constexpr double MaxParam = 1e4;  // 500 kΩ, 200 S: far beyond any useful part

double PartParam(const TMatchPart& APart, bool AShunt, double AOmega)
{
    if (APart.Kind == TPartKind::None)
        return 0.0;
    const bool l = APart.Kind == TPartKind::Inductor;
    if (!AShunt)
        return (l ? AOmega * APart.Value : -1.0 / (AOmega * APart.Value)) / Z0;
    return (l ? -1.0 / (AOmega * APart.Value) : AOmega * APart.Value) * Z0;
}

TThreeParts ParamsToParts(TMatchTopology ATopology, const TParams& AP, double AOmega)
{
    TThreeParts parts;
    for (int i = 0; i < 3; ++i) {
        const double p = AP[std::size_t(i)];
        parts[std::size_t(i)] = IsShuntPlace(ATopology, i) ? ShuntPartOf(p / Z0, AOmega) : SeriesPartOf(p * Z0, AOmega);
    }
    return parts;
}

struct TSample {
    double Omega = 0.0, PerOmega = 0.0;
    TCD Load;
};

// Every sample when there are at most ACount, else ACount of them evenly, both ends included.
std::vector<TSample> Thinned(const std::vector<TSample>& ASamples, std::size_t ACount)
{
    if (ASamples.size() <= ACount)
        return ASamples;
    std::vector<TSample> out;
    out.reserve(ACount);
    for (std::size_t k = 0; k < ACount; ++k)
        out.push_back(ASamples[k * (ASamples.size() - 1) / (ACount - 1)]);
    return out;
}

// The largest |Γ|² over the samples; a huge value for a network that shorts or opens the line
// at a sample, so the search keeps away from it without a fault.
double WorstGamma2(const TTerms& ATerms, const std::vector<TSample>& ASamples)
{
    double worst = 0.0;
    for (const TSample& s : ASamples) {
        TCD v = s.Load, i = 1.0;
        Walk(ATerms, s.Omega, s.PerOmega, v, i);
        const double den = std::norm(v + Z0 * i);
        if (!(den > 0.0))
            return 1e6;
        const double g2 = std::norm(v - Z0 * i) / den;
        if (!std::isfinite(g2))
            return 1e6;
        worst = std::max(worst, g2);
    }
    return worst;
}

double WorstDb(double AWorstGamma2)
{
    return ReturnLossDb(std::sqrt(AWorstGamma2));
}

class TBandSearch {
public:
    TBandSearch(TMatchTopology ATopology, double AOmega0, const TPartQ& AQ) : FTopology(ATopology), FOmega0(AOmega0), FQ(AQ) {}

    TThreeParts Parts(const TParams& AP) const { return ParamsToParts(FTopology, AP, FOmega0); }

    double Worst(const TParams& AP, const std::vector<TSample>& ASamples) const
    {
        for (double p : AP) {
            if (!(std::fabs(p) <= MaxParam))
                return 1e6;
        }
        return WorstGamma2(NetworkTerms(FTopology, Parts(AP), FQ), ASamples);
    }

    // Nelder-Mead over the free places, restarted from its best point while that still helps:
    // the worst case is not smooth, and a restart shakes a simplex stuck on one of its ridges.
    TParams Minimise(TParams AStart, const std::array<bool, 3>& AFree, const std::vector<TSample>& ASamples) const
    {
        std::vector<int> dims;
        for (int i = 0; i < 3; ++i) {
            if (AFree[std::size_t(i)])
                dims.push_back(i);
        }
        const std::size_t n = dims.size();
        auto f = [&](const TParams& AP) { return Worst(AP, ASamples); };
        TParams best = AStart;
        double fBest = f(best);
        for (int restart = 0; restart < 6; ++restart) {
            std::vector<TParams> x(n + 1, best);
            std::vector<double> fx(n + 1, fBest);
            for (std::size_t k = 0; k < n; ++k) {
                double& c = x[k + 1][std::size_t(dims[k])];
                c += std::max(0.2 * std::fabs(c), restart == 0 ? 0.2 : 0.05);
                fx[k + 1] = f(x[k + 1]);
            }
            for (int iter = 0; iter < 150 * int(n); ++iter) {
                std::vector<std::size_t> order(n + 1);
                for (std::size_t k = 0; k <= n; ++k)
                    order[k] = k;
                std::sort(order.begin(), order.end(), [&](std::size_t A, std::size_t B) { return fx[A] < fx[B]; });
                const std::size_t lo = order.front(), hi = order.back(), next = order[n - 1];
                if (fx[hi] - fx[lo] <= 1e-14 + 1e-10 * fx[lo])
                    break;
                TParams mid{};
                for (std::size_t k = 0; k <= n; ++k) {
                    if (k == hi)
                        continue;
                    for (int d : dims)
                        mid[std::size_t(d)] += x[k][std::size_t(d)] / double(n);
                }
                auto along = [&](double AT) {
                    TParams p = best;
                    for (int d : dims)
                        p[std::size_t(d)] = mid[std::size_t(d)] + AT * (x[hi][std::size_t(d)] - mid[std::size_t(d)]);
                    return p;
                };
                const TParams r = along(-1.0);
                const double fr = f(r);
                if (fr < fx[lo]) {
                    const TParams e = along(-2.0);
                    const double fe = f(e);
                    x[hi] = fe < fr ? e : r;
                    fx[hi] = std::min(fe, fr);
                } else if (fr < fx[next]) {
                    x[hi] = r;
                    fx[hi] = fr;
                } else {
                    const TParams c = fr < fx[hi] ? along(-0.5) : along(0.5);
                    const double fc = f(c);
                    if (fc < std::min(fr, fx[hi])) {
                        x[hi] = c;
                        fx[hi] = fc;
                    } else {
                        for (std::size_t k = 0; k <= n; ++k) {
                            if (k == lo)
                                continue;
                            for (int d : dims)
                                x[k][std::size_t(d)] = (x[k][std::size_t(d)] + x[lo][std::size_t(d)]) / 2.0;
                            fx[k] = f(x[k]);
                        }
                    }
                }
            }
            const std::size_t lo = std::size_t(std::min_element(fx.begin(), fx.end()) - fx.begin());
            const bool better = fx[lo] < fBest * (1.0 - 1e-6);
            if (fx[lo] < fBest) {
                best = x[lo];
                fBest = fx[lo];
            }
            if (!better && restart > 0)
                break;
        }
        return best;
    }

private:
    TMatchTopology FTopology;
    double FOmega0;
    TPartQ FQ;
};

bool SameNetwork(const TThreeParts& A, const TThreeParts& B)
{
    for (std::size_t i = 0; i < 3; ++i) {
        if (A[i].Kind != B[i].Kind)
            return false;
        if (A[i].Kind != TPartKind::None && std::fabs(std::log(A[i].Value / B[i].Value)) > 0.02)
            return false;
    }
    return true;
}

}  // namespace

std::string TopologyText(TMatchTopology ATopology)
{
    switch (ATopology) {
    case TMatchTopology::L:
        return "L";
    case TMatchTopology::Pi:
        return "pi";
    case TMatchTopology::T:
        return "T";
    }
    return {};
}

bool IsShuntPlace(TMatchTopology ATopology, int AIndex)
{
    return ATopology == TMatchTopology::Pi ? AIndex != 1 : AIndex == 1;
}

TThreeParts LInPlaces(const TMatchSolution& ASolution, TMatchTopology ATopology)
{
    const bool shuntAtLoad = ASolution.Layout == TMatchLayout::ShuntAtLoad;
    if (ATopology == TMatchTopology::Pi)
        return shuntAtLoad ? TThreeParts{TMatchPart{}, ASolution.Series, ASolution.Shunt}
                           : TThreeParts{ASolution.Shunt, ASolution.Series, TMatchPart{}};
    return shuntAtLoad ? TThreeParts{ASolution.Series, ASolution.Shunt, TMatchPart{}}
                       : TThreeParts{TMatchPart{}, ASolution.Shunt, ASolution.Series};
}

std::array<TCD, 4> NetworkAbcd(TMatchTopology ATopology, const TThreeParts& AParts, double AFreq, const TPartQ& AQ)
{
    const TTerms terms = NetworkTerms(ATopology, AParts, AQ);
    const double w = TwoPi * AFreq;
    const bool perOmega = std::any_of(terms.begin(), terms.end(), [](const TPlaceTerms& T) { return T.B != 0.0; });
    const double perW = perOmega ? CheckedDiv(1.0, w) : 0.0;
    // The product of the places' matrices, source side first: series [1 Z; 0 1], shunt [1 0; Y 1].
    std::array<TCD, 4> m{1.0, 0.0, 0.0, 1.0};
    for (const TPlaceTerms& t : terms) {
        const TCD v = w * t.A + perW * t.B;
        if (t.Shunt)
            m = {m[0] + m[1] * v, m[1], m[2] + m[3] * v, m[3]};
        else
            m = {m[0], m[0] * v + m[1], m[2], m[2] * v + m[3]};
    }
    for (const TCD& e : m) {
        CheckFinite(e.real());
        CheckFinite(e.imag());
    }
    return m;
}

TMatchedResponse NetworkResponse(const TScanArray& AZ, TMatchTopology ATopology, const TThreeParts& AParts,
                                 double ADesignFreq, const TPartQ& AQ)
{
    const TTerms terms = NetworkTerms(ATopology, AParts, AQ);
    TMatchedResponse res;
    res.Points.resize(AZ.size());
    for (std::size_t k = 0; k < AZ.size(); ++k) {
        const TScanPoint& p = AZ[k];
        const double w = TwoPi * double(p.Freq);
        const TCD zl(p.Value.Re, p.Value.Im);
        TCD v = zl, i = 1.0;
        const bool perOmega = std::any_of(terms.begin(), terms.end(), [](const TPlaceTerms& T) { return T.B != 0.0; });
        Walk(terms, w, perOmega ? CheckedDiv(1.0, w) : 0.0, v, i);
        const double n = std::norm(i);
        if (n == 0.0) [[unlikely]]
            RaiseMathError(TMathFault::mfZeroDivide);
        const TCD vi = v * std::conj(i);
        TMatchedPoint& out = res.Points[k];
        out.Freq = p.Freq;
        out.Z = TCD(CheckFinite(vi.real() / n), CheckFinite(vi.imag() / n));
        const double den = std::norm(out.Z + Z0);
        if (den == 0.0) [[unlikely]]
            RaiseMathError(TMathFault::mfZeroDivide);
        out.GammaMag = CheckFinite(std::sqrt(std::norm(out.Z - Z0) / den));
        const double pIn = vi.real(), pLoad = zl.real();
        if (pLoad > 0.0 && pIn > 0.0 && !IsOpenReading(p.Value))
            out.Lost = std::clamp(1.0 - pLoad / pIn, 0.0, 1.0);
    }
    SetMatchedBands(res, ADesignFreq);
    return res;
}

TBandMatch MatchOverBand(const TScanArray& AZ, TCD ACentreLoad, double AF0, double AF1, double AF2,
                         TMatchTopology ATopology, const TPartQ& AQ)
{
    if (!(AF1 > 0.0 && AF1 < AF2 && std::isfinite(AF2)) || !(AF0 >= AF1 && AF0 <= AF2))
        throw std::invalid_argument("a network over a band needs a band 0 < F1 < F2 around its centre");
    TBandMatch m;
    m.F1 = AF1;
    m.F2 = AF2;
    m.Centre = AF0;
    m.CentreLoad = ACentreLoad;
    const TLMatch centre = MatchL(ACentreLoad, AF0, AQ);
    m.Verdict = centre.Verdict;
    if (centre.Verdict == TMatchVerdict::NoResistance || centre.Verdict == TMatchVerdict::Open)
        return m;
    // An L is written in the places of a T, so the search below treats every topology alike.
    const TMatchTopology places = ATopology == TMatchTopology::L ? TMatchTopology::T : ATopology;

    std::vector<TSample> all;
    for (const TScanPoint& p : AZ) {
        if (double(p.Freq) < AF1 || double(p.Freq) > AF2 || p.Freq <= 0)
            continue;
        const double w = TwoPi * double(p.Freq);
        all.push_back({w, 1.0 / w, TCD(p.Value.Re, p.Value.Im)});
    }
    const double w0 = TwoPi * AF0;
    if (all.empty())
        all.push_back({w0, 1.0 / w0, ACentreLoad});
    // The search runs on a few of the points and is finished on more; every result is judged
    // on all of them.
    const std::vector<TSample> coarse = Thinned(all, 96), fine = Thinned(all, 768);
    const TBandSearch search(places, w0, AQ);
    auto judged = [&](const TParams& AP) {
        TBandNetwork n;
        n.Topology = ATopology;
        n.Parts = search.Parts(AP);
        n.WorstReturnLossDb = WorstDb(WorstGamma2(NetworkTerms(places, n.Parts, AQ), all));
        return n;
    };
    auto params = [&](const TThreeParts& AParts) {
        TParams p{};
        for (int i = 0; i < 3; ++i)
            p[std::size_t(i)] = PartParam(AParts[std::size_t(i)], IsShuntPlace(places, i), w0);
        return p;
    };

    // The L-sections at the centre, and each optimised over the band with its two parts.
    std::vector<TParams> starts;
    if (centre.Solutions.empty())
        starts.push_back({});  // a load of 50 Ω at the centre: from no network at all
    for (const TMatchSolution& s : centre.Solutions)
        starts.push_back(params(LInPlaces(s, places)));
    std::vector<std::pair<TParams, TBandNetwork>> lResults;
    for (const TParams& start : starts) {
        lResults.emplace_back(start, judged(start));
        std::array<bool, 3> free{};
        for (std::size_t i = 0; i < 3; ++i)
            free[i] = start[i] != 0.0;
        if (start == TParams{})  // no network: an L-section of either layout
            free = {true, true, false};
        TParams p = search.Minimise(start, free, coarse);
        p = search.Minimise(p, free, fine);
        lResults.emplace_back(p, judged(p));
    }
    std::size_t bestL = 0;
    for (std::size_t i = 1; i < lResults.size(); ++i) {
        if (lResults[i].second.WorstReturnLossDb > lResults[bestL].second.WorstReturnLossDb)
            bestL = i;
    }
    m.BestL = lResults[bestL].second;

    std::vector<std::pair<TParams, TBandNetwork>> found;
    if (ATopology == TMatchTopology::L) {
        found = lResults;
    } else {
        // Each L grows its empty place, from nothing and from a part of either kind.
        for (std::size_t k = 1; k < lResults.size(); k += 2) {
            const TParams& l = lResults[k].first;
            for (double grow : {0.0, 0.5, -0.5}) {
                TParams start = l;
                for (double& v : start) {
                    if (v == 0.0) {
                        v = grow;
                        break;
                    }
                }
                TParams p = search.Minimise(start, {true, true, true}, coarse);
                p = search.Minimise(p, {true, true, true}, fine);
                found.emplace_back(p, judged(p));
            }
        }
    }
    // A part that does next to nothing is left out: a tiny capacitor across the line or a huge
    // one in it is no part worth fitting.
    for (auto& [p, n] : found) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (p[i] == 0.0)
                continue;
            TParams without = p;
            without[i] = 0.0;
            const TBandNetwork w = judged(without);
            if (w.WorstReturnLossDb >= n.WorstReturnLossDb - 1e-3 &&
                w.WorstReturnLossDb >= m.BestL.WorstReturnLossDb) {
                p = without;
                n = w;
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& A, const auto& B) {
        return A.second.WorstReturnLossDb > B.second.WorstReturnLossDb;
    });
    if (found.empty() || found.front().second.WorstReturnLossDb < m.BestL.WorstReturnLossDb)
        found.insert(found.begin(), lResults[bestL]);
    for (const auto& [p, n] : found) {
        bool seen = false;
        for (const TBandNetwork& kept : m.Networks)
            seen = seen || SameNetwork(kept.Parts, n.Parts);
        if (seen)
            continue;
        TBandNetwork out = n;
        for (std::size_t i = 0; i < 3; ++i) {
            out.E12[i] = StandardPart(n.Parts[i], TESeries::E12);
            out.E24[i] = StandardPart(n.Parts[i], TESeries::E24);
        }
        out.E12WorstReturnLossDb = WorstDb(WorstGamma2(NetworkTerms(places, out.E12, AQ), all));
        out.E24WorstReturnLossDb = WorstDb(WorstGamma2(NetworkTerms(places, out.E24, AQ), all));
        m.Networks.push_back(out);
        if (m.Networks.size() == 4)
            break;
    }
    return m;
}

}  // namespace orvalis
