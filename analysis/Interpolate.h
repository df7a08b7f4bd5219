#pragma once
// Values between the samples of a sweep: a local cubic through the four samples around the
// point (three or two near short sweeps' ends), so a figure read between two samples follows
// the curve's bend instead of the straight chord. Exact at every sample.
#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

#include "core/SndTypes0.h"

namespace orvalis {

using TComplexD = std::complex<double>;

// Sample frequencies in Hz, strictly increasing, at least two.
class TSweepAxis {
public:
    // Raises std::invalid_argument for fewer than two points or frequencies that do not increase.
    explicit TSweepAxis(std::vector<double> AFreq);
    static TSweepAxis Of(const TScanArray& AData);

    std::size_t Size() const { return FFreq.size(); }
    double operator[](std::size_t AIndex) const { return FFreq[AIndex]; }
    double Start() const { return FFreq.front(); }
    double Stop() const { return FFreq.back(); }
    bool Contains(double AFreq) const { return AFreq >= Start() && AFreq <= Stop(); }
    // The interval [i, i+1] that holds AFreq (the last one for the stop frequency). AFreq inside.
    std::size_t Interval(double AFreq) const;
    // The samples [First, First + Count) that the values inside interval AInterval come from.
    struct TWindow {
        std::size_t First = 0;
        std::size_t Count = 0;
    };
    TWindow Window(std::size_t AInterval) const;

    // The local cubic of AValues (one per sample) and its derivative per hertz at AFreq, which
    // must lie inside the sweep.
    template <class T>
    T ValueAt(const std::vector<T>& AValues, double AFreq) const;
    template <class T>
    T SlopeAt(const std::vector<T>& AValues, double AFreq) const;

private:
    std::vector<double> FFreq;

    // Weights of the samples [First, First + Count) for the value and the slope at AFreq.
    struct TWeights {
        std::size_t First = 0;
        int Count = 0;
        double Value[4] = {};
        double Slope[4] = {};
    };
    TWeights Weights(double AFreq) const;
};

template <class T>
T TSweepAxis::ValueAt(const std::vector<T>& AValues, double AFreq) const
{
    const TWeights w = Weights(AFreq);
    T sum{};
    for (int k = 0; k < w.Count; ++k)
        sum += w.Value[k] * AValues[w.First + std::size_t(k)];
    return sum;
}

template <class T>
T TSweepAxis::SlopeAt(const std::vector<T>& AValues, double AFreq) const
{
    const TWeights w = Weights(AFreq);
    T sum{};
    for (int k = 0; k < w.Count; ++k)
        sum += w.Slope[k] * AValues[w.First + std::size_t(k)];
    return sum;
}

// An impedance curve between its samples. Near a series resonance Z is smooth while Y = 1/Z
// peaks; near a parallel resonance it is the other way round. So each interval is interpolated
// as Z where the reactance rises across it and as Y where it falls (passive circuits' reactance
// only falls around a parallel resonance). Y is not used where a sample reads exactly 0 Ω.
// Each choice depends only on the interval's own samples, so a piece of the sweep around a
// frequency reads the same there as the whole sweep.
class TImpedanceCurve {
public:
    // AZ: one impedance per sample of AAxis.
    TImpedanceCurve(TSweepAxis AAxis, std::vector<TComplexD> AZ);

    const TSweepAxis& Axis() const { return FAxis; }
    const std::vector<TComplexD>& Z() const { return FZ; }
    // 1/Z per sample; 0 for a sample that reads 0 Ω.
    const std::vector<TComplexD>& Y() const { return FY; }
    bool HasY() const { return FZeroes == 0; }
    // Whether the interval that holds AFreq is read through Y.
    bool ThroughAdmittance(double AFreq) const;
    // The impedance at AFreq inside the sweep. Raises EMathError where the interpolated Y is 0.
    TComplexD ZAt(double AFreq) const;

private:
    TSweepAxis FAxis;
    std::vector<TComplexD> FZ;
    std::vector<TComplexD> FY;
    std::size_t FZeroes = 0;

    bool NoZeroIn(TSweepAxis::TWindow AWindow) const;
};

// A transmission curve between its samples. Around a passband the reciprocal 1/S21 is the
// smooth one (a polynomial in frequency for all-pole filters, where S21 bends around its
// peak); through a notch S21 itself is, where 1/S21 peaks. So an interval is read through
// 1/S21 where the samples it is interpolated from lie within 20 dB of each other, else (a
// notch among them) through S21. Like the impedance curve, the choice is local.
class TTransmissionCurve {
public:
    TTransmissionCurve(TSweepAxis AAxis, std::vector<TComplexD> AS21);

    const TSweepAxis& Axis() const { return FAxis; }
    const std::vector<TComplexD>& S21() const { return FS; }
    TComplexD S21At(double AFreq) const;

private:
    TSweepAxis FAxis;
    std::vector<TComplexD> FS;
    std::vector<TComplexD> FInverse;  // 0 for a sample that reads 0
};

// A root of AF in [A, B], where AF(A) and AF(B) have opposite signs (or one is 0), by bisection
// down to the resolution of double.
double BisectRoot(const std::function<double(double)>& AF, double A, double B);

// The place of the smallest AF in [A, B] by golden-section search (AF unimodal there).
double GoldenMinimum(const std::function<double(double)>& AF, double A, double B);

}  // namespace orvalis
