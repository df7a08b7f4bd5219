/*
 * Reads values between the samples of a sweep and searches one-dimensional functions. TSweepAxis
 * checks the frequencies, finds the interval that holds a frequency, picks up to four samples
 * around it and builds cubic weights for the value and the slope there. TImpedanceCurve and
 * TTransmissionCurve store each sample's reciprocal once, then for each call choose between the
 * samples and their reciprocals from that interval's own samples before applying those weights.
 * BisectRoot and GoldenMinimum narrow a bracket by repeated evaluation.
 */
#include "analysis/Interpolate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/Arith.h"

namespace orvalis {

TSweepAxis::TSweepAxis(std::vector<double> AFreq) : FFreq(std::move(AFreq))
{
    if (FFreq.size() < 2)
        throw std::invalid_argument("the analysis needs at least 2 points");
    for (std::size_t i = 1; i < FFreq.size(); ++i) {
        if (!(FFreq[i] > FFreq[i - 1]))
            throw std::invalid_argument("the frequencies of the sweep do not increase");
    }
}

TSweepAxis TSweepAxis::Of(const TScanArray& AData)
{
    std::vector<double> f(AData.size());
    for (std::size_t i = 0; i < AData.size(); ++i)
        f[i] = double(AData[i].Freq);
    return TSweepAxis(std::move(f));
}

std::size_t TSweepAxis::Interval(double AFreq) const
{
    // upper_bound gives the first sample above AFreq, so the interval starts one before it; the
    // clamp sends the stop frequency to the last interval. With {1, 2, 3}, AFreq = 3 gives upper =
    // 3 and is clamped to interval 1.
    const auto it = std::upper_bound(FFreq.begin(), FFreq.end(), AFreq);
    const std::size_t upper = std::size_t(it - FFreq.begin());
    return std::clamp<std::size_t>(upper == 0 ? 0 : upper - 1, 0, FFreq.size() - 2);
}

TSweepAxis::TWindow TSweepAxis::Window(std::size_t AInterval) const
{
    // Centred on the interval where possible; one-sided at the ends, still four samples.
    const std::size_t n = FFreq.size();
    if (n <= 4)
        return {0, n};
    // With n = 10, interval 0 takes samples 0..3 and interval 8 takes min(7, 6) = 6, so samples
    // 6..9, keeping the window inside the sweep.
    return {std::min(AInterval == 0 ? 0 : AInterval - 1, n - 4), 4};
}

TSweepAxis::TWeights TSweepAxis::Weights(double AFreq) const
{
    if (!Contains(AFreq))
        throw std::out_of_range("the frequency lies outside the sweep");
    const std::size_t i = Interval(AFreq);
    TWeights w;
    const TWindow window = Window(i);
    w.First = window.First;
    w.Count = int(window.Count);
    // Shifted to the interval's start: differences of small numbers keep their digits.
    const double origin = FFreq[i];
    // At most four samples, since Window never returns more.
    double x[4];
    for (int k = 0; k < w.Count; ++k)
        x[k] = FFreq[w.First + std::size_t(k)] - origin;
    const double t = AFreq - origin;
    // Lagrange basis: the value weight is the product of (t - x[m]) / (x[j] - x[m]) over m != j.
    // The slope weight is its derivative by the product rule, a sum over m of 1 / (x[j] - x[m])
    // times the remaining factors.
    for (int j = 0; j < w.Count; ++j) {
        double value = 1.0;
        double slope = 0.0;
        for (int m = 0; m < w.Count; ++m) {
            if (m == j)
                continue;
            value *= (t - x[m]) / (x[j] - x[m]);
            double term = 1.0 / (x[j] - x[m]);
            for (int k = 0; k < w.Count; ++k) {
                if (k != j && k != m)
                    term *= (t - x[k]) / (x[j] - x[k]);
            }
            slope += term;
        }
        w.Value[j] = value;
        w.Slope[j] = slope;
    }
    return w;
}

TImpedanceCurve::TImpedanceCurve(TSweepAxis AAxis, std::vector<TComplexD> AZ)
    : FAxis(std::move(AAxis)), FZ(std::move(AZ)), FY(FZ.size())
{
    if (FZ.size() != FAxis.Size())
        throw std::invalid_argument("the impedances do not match the sweep");
    for (std::size_t i = 0; i < FZ.size(); ++i) {
        // A 0 Ω sample leaves its Y at 0 and is counted, so NoZeroIn can skip its scan when there
        // is none.
        if (FZ[i] == TComplexD())
            ++FZeroes;
        else
            FY[i] = 1.0 / FZ[i];
    }
}

bool TImpedanceCurve::NoZeroIn(TSweepAxis::TWindow AWindow) const
{
    if (FZeroes == 0)
        return true;
    for (std::size_t k = AWindow.First; k < AWindow.First + AWindow.Count; ++k) {
        if (FZ[k] == TComplexD())
            return false;
    }
    return true;
}

bool TImpedanceCurve::ThroughAdmittance(double AFreq) const
{
    const std::size_t i = FAxis.Interval(AFreq);
    // Reactance falling across the interval selects Y, unless a sample in the window reads 0 Ω and
    // has no admittance.
    return FZ[i + 1].imag() < FZ[i].imag() && NoZeroIn(FAxis.Window(i));
}

TComplexD TImpedanceCurve::ZAt(double AFreq) const
{
    if (!ThroughAdmittance(AFreq))
        return FAxis.ValueAt(FZ, AFreq);
    const TComplexD y = FAxis.ValueAt(FY, AFreq);
    if (y == TComplexD())
        RaiseMathError(TMathFault::mfZeroDivide);
    return 1.0 / y;
}

TTransmissionCurve::TTransmissionCurve(TSweepAxis AAxis, std::vector<TComplexD> AS21)
    : FAxis(std::move(AAxis)), FS(std::move(AS21)), FInverse(FS.size())
{
    if (FS.size() != FAxis.Size())
        throw std::invalid_argument("the transmission does not match the sweep");
    for (std::size_t i = 0; i < FS.size(); ++i) {
        if (FS[i] != TComplexD())
            FInverse[i] = 1.0 / FS[i];
    }
}

TComplexD TTransmissionCurve::S21At(double AFreq) const
{
    const TSweepAxis::TWindow w = FAxis.Window(FAxis.Interval(AFreq));
    // std::norm is the squared magnitude, so 0.01 of it is 20 dB.
    double lowest = std::norm(FS[w.First]);
    double highest = lowest;
    for (std::size_t k = w.First + 1; k < w.First + w.Count; ++k) {
        lowest = std::min(lowest, std::norm(FS[k]));
        highest = std::max(highest, std::norm(FS[k]));
    }
    // lowest == 0 is tested on its own because an all-zero window gives 0 < 0, which is false, and
    // would otherwise go through FInverse.
    if (lowest == 0.0 || lowest < 0.01 * highest)
        return FAxis.ValueAt(FS, AFreq);
    const TComplexD t = FAxis.ValueAt(FInverse, AFreq);
    if (t == TComplexD())
        RaiseMathError(TMathFault::mfZeroDivide);
    return 1.0 / t;
}

double BisectRoot(const std::function<double(double)>& AF, double A, double B)
{
    // An end that is already a root is returned at once; otherwise fa keeps the sign of the end
    // that moves.
    double fa = AF(A);
    if (fa == 0.0)
        return A;
    if (AF(B) == 0.0)
        return B;
    for (int k = 0; k < 200; ++k) {
        const double m = 0.5 * (A + B);
        // The midpoint stops falling strictly between the ends once they are neighbouring doubles:
        // the bracket is as narrow as it can get.
        if (m <= A || m >= B)
            break;
        const double fm = AF(m);
        if (fm == 0.0)
            return m;
        // The midpoint replaces whichever end shares its sign, so the sign change stays inside [A,
        // B].
        if ((fm < 0.0) == (fa < 0.0)) {
            A = m;
            fa = fm;
        } else {
            B = m;
        }
    }
    return 0.5 * (A + B);
}

double GoldenMinimum(const std::function<double(double)>& AF, double A, double B)
{
    const double a0 = A, b0 = B;
    // r is about 0.618; c and d sit at that fraction from either end, so after a step one old
    // point is reused and each step costs one evaluation.
    const double r = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = B - r * (B - A);
    double d = A + r * (B - A);
    double fc = AF(c);
    double fd = AF(d);
    // Stops once the bracket is narrower than 1e-12 of the ends' size, or after 200 steps.
    for (int k = 0; k < 200 && B - A > 1e-12 * (std::fabs(A) + std::fabs(B)); ++k) {
        if (fc <= fd) {
            B = d;
            d = c;
            fd = fc;
            c = B - r * (B - A);
            fc = AF(c);
        } else {
            A = c;
            c = d;
            fc = fd;
            d = A + r * (B - A);
            fd = AF(d);
        }
    }
    // The search never looks at the ends themselves: a minimum there is taken as it is.
    const double m = 0.5 * (A + B);
    const double fm = AF(m), fa = AF(a0), fb = AF(b0);
    // On a tie the lower end is preferred over the middle and the upper end.
    if (fa <= fm && fa <= fb)
        return a0;
    if (fb < fm)
        return b0;
    return m;
}

}  // namespace orvalis
