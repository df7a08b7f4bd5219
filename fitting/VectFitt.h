#pragma once
// Relaxed vector fitting of a one-port impedance, single precision throughout:
//   Z(s) = D + E*s + sum_k c_k / (s - a_k),  s = j*2*pi*f.
// Residues, D and E are identified under inequality constraints that keep every term
// realisable as a passive RLC tank.
#include <cstdint>
#include <vector>

#include "core/SndTypes0.h"

namespace orvalis {

enum TPoleType { ptReal, ptComplex, ptConjugate };
using TPoleTypeArray = std::vector<TPoleType>;

class TVectorFitter {
public:
    TComplexMatrix Dk;  // weighted basis, one row per sample, PoleCount + 2 columns
    std::int32_t FSampleCount = 0;
    TComplexArray Gamma;      // residues of the scaling function sigma, one per pole slot
    float Gamma0 = 0.0f;      // constant term of sigma
    TSingleArray Freq;        // Hz, in sweep order
    TSingleArray Weights;     // per sample
    TComplexArray MeasuredZ;  // ohms
    TComplexArray FittedZ;    // model impedance per sample
    TComplexArray Poles;      // rad/s
    TComplexArray Residues;   // one per pole slot
    float D = 0.0f;           // ohms
    float E = 0.0f;           // henries
    std::int32_t PoleCount = 0;
    TPoleTypeArray PoleTypes;
    float Rms = 0.0f;  // weighted RMS error, ohms

    // Places APoleCount starting poles spread over the band of Freq. Freq, MeasuredZ and
    // Weights must be filled first.
    void InitializePoles(std::int32_t APoleCount);
    // One iteration: new poles from the zeros of sigma, then residues, D, E, FittedZ and Rms.
    // Raises EMathError on an arithmetic fault and when there are fewer samples than
    // PoleCount + 1.
    void Iterate();

protected:
    TComplex GetS(std::int32_t AIndex) const;
    void ClassifyPoles();
    void BuildBasis();
    void FitSigma();
    TComplexArray RelocatePoles();
    void FitResidues();
    TSingleArray2D BuildConstraints(const TSingleArray& AScale) const;
    TComplexArray UnknownsToComplex(const TSingleArray& AX) const;
    void EvaluateModel();
    float ComputeRms() const;
    // Unstable poles (real part > 0) are mirrored into the left half-plane.
    static void MirrorUnstablePoles(TComplexArray& APoles);

private:
    // What Dk was last built from: the identification of sigma in one iteration uses the
    // poles the residues of the previous one were fitted with, so the basis is reused.
    TComplexArray FBasisPoles;
    TPoleTypeArray FBasisTypes;
    TSingleArray FBasisFreq;
    TSingleArray FBasisWeights;
    bool FBasisValid = false;
    bool BasisIsCurrent() const;
};

}  // namespace orvalis
