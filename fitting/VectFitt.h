#pragma once
// Relaxed vector fitting of a one-port impedance, single precision throughout:
//   Z(s) = D + E*s + sum_k c_k / (s - a_k),  s = j*2*pi*f.
// Residues, D and E are identified under inequality constraints that keep every term
// realisable as a passive RLC tank.
//
// The method (B. Gustavsen and A. Semlyen, "Rational approximation of frequency domain
// responses by vector fitting", IEEE Trans. Power Delivery 14(3), 1999; relaxed form and the
// handling of a tiny constant: B. Gustavsen, "Improving the pole relocating properties of
// vector fitting", IEEE Trans. Power Delivery 21(3), 2006). Each iteration has two steps.
//
// 1. Pole relocation. A scaling function sigma with the current poles a_k,
//      sigma(s) = d + sum_k g_k / (s - a_k)    (Gamma holds the residues g_k, Gamma0 is d),
//    is identified together with a model f of the same poles from the linear equations
//      f(s_i) - sigma(s_i) * Z(s_i) = 0    at every sample,
//    so that f/sigma fits Z; the poles of f/sigma are the zeros of sigma, since its own
//    poles cancel. The equations are homogeneous (sigma = f = 0 solves them), so one more
//    row fixes the scale without fixing d: the relaxation row states that the real part of
//    sigma summed over the weighted samples equals the number of samples (sigma averages 1,
//    as it does once the poles have converged), which lets d move freely and helps the poles
//    relocate. The zeros of sigma are then the eigenvalues of H - b*c^T/d: H is the diagonal
//    (for a complex pair, 2x2 real block) matrix of the poles, b the input vector of ones
//    (2, 0 for a pair), c the residues g_k (their real and imaginary parts for a pair); this
//    is the state-space form sigma(s) = d + c^T (sI - H)^-1 b, whose inverse 1/sigma has the
//    state matrix H - b*c^T/d, and the poles of 1/sigma are the zeros of sigma. When |d| is
//    below SigmaConstantTolerance, d would only carry rounding (on noise-free data that a
//    lower order already describes, the columns of sigma*Z lie in those of f and leave d
//    undetermined): d is fixed at the tolerance with its sign and the residues g_k are
//    identified again without the relaxation row.
// 2. Residue identification. With the new poles (unstable ones mirrored), the residues c_k,
//    D and E of Z are a linear least-squares problem, solved under the passivity
//    constraints.
//
// Both steps work on a normalised frequency s / w0, w0 the power of two nearest the geometric
// centre of the band: at GHz the columns of s and of 1/(s - a) differ by some twenty orders of
// magnitude, which squared in the column sums of a Single system reach the ends of its range.
// A power of two scales every value exactly, so the result is that of the unscaled fit wherever
// that one stays in range; Poles, Residues, D and E are kept in rad/s, ohms and henries.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "core/SndTypes0.h"
#include "fitting/QRAccumulate.h"

namespace orvalis {

enum TPoleType { ptReal, ptComplex, ptConjugate };
using TPoleTypeArray = std::vector<TPoleType>;

// A 64-bit fingerprint of the bytes of the parts (pointer, size), every bit counting: tells
// whether data is still what something was computed from without keeping a copy of it.
std::uint64_t BytesFingerprint(std::initializer_list<std::pair<const void*, std::size_t>> AParts);

class TVectorFitter {
public:
    // A sigma constant of smaller magnitude is fixed at this value (with its sign).
    static constexpr float SigmaConstantTolerance = 1e-6f;

    // --- the data, filled by the owner before InitializePoles ---
    TSingleArray Freq;        // Hz, in sweep order
    TSingleArray Weights;     // per sample
    TComplexArray MeasuredZ;  // ohms

    // --- the model, after each iteration ---
    TComplexArray FittedZ;   // model impedance per sample
    TComplexArray Poles;     // rad/s
    TComplexArray Residues;  // one per pole slot
    float D = 0.0f;          // ohms
    float E = 0.0f;          // henries
    std::int32_t PoleCount = 0;
    TPoleTypeArray PoleTypes;
    float Rms = 0.0f;  // weighted RMS error, ohms

    // --- how the work is spread ---
    // Samples are taken in pieces of this many; a sweep of more is reduced piece by piece,
    // the pieces on all cores, and the pieces' factors joined in order. A sweep of up to this
    // many samples takes the same path as ever; a longer one gives the same result whatever
    // the number of cores.
    std::int32_t PieceSamples = 8192;
    std::int32_t Threads = 0;  // 0: one per core

    // --- working state of the last iteration: public for the tests only ---
    TComplexMatrix Dk;  // weighted basis, one row per sample, PoleCount + 2 columns (BuildBasis)
    std::int32_t FSampleCount = 0;
    TComplexArray Gamma;  // residues g_k of the scaling function sigma, one per pole slot
    float Gamma0 = 0.0f;  // constant term d of sigma

    // Places APoleCount starting poles spread over the band of Freq. Freq, MeasuredZ and
    // Weights must be filled first.
    void InitializePoles(std::int32_t APoleCount);
    // A 64-bit fingerprint of Freq, Weights and MeasuredZ, bit for bit: what was computed from
    // the data is used again only on the same data (a copy of them would take as much memory).
    std::uint64_t DataFingerprint() const;
    // The frequency scale w0 (rad/s) an iteration on the samples of Freq works at: the power of
    // two nearest the geometric centre of the band (of its upper part for a band from 0 Hz).
    double OmegaScale() const;
    // One iteration: new poles from the zeros of sigma, then residues, D, E, FittedZ and Rms.
    // Raises EMathError on an arithmetic fault and when there are fewer samples than
    // PoleCount + 1. ANextFollows: another iteration on the same data follows, so the residue
    // step factorises the next sigma step's system too, from the same basis rows (one pass
    // over the samples per iteration instead of two; the result is the same either way).
    void Iterate(bool ANextFollows = false);

protected:
    // s of sample AIndex divided by the scale the iteration under way works at (1 outside one).
    TComplex GetS(std::int32_t AIndex) const;
    void ClassifyPoles();
    // Dk: every row of the basis, kept (for the tests; the fit computes the rows as it feeds
    // them and keeps none).
    void BuildBasis();
    // What a basis row is computed from: the points a of the reciprocals 1/(s - a) (a pair's
    // pole and its conjugate side by side, padded to an even count with a point no sample
    // meets) and, slot by slot, which reciprocals make the slot's value.
    struct TBasisPlan {
        enum TKind : std::uint8_t { bkReal, bkPair, bkComplexAlone, bkConjugateAlone };
        struct TSlot {
            std::int32_t Slot;   // first pole slot written (a pair writes two)
            std::int32_t Point;  // its first reciprocal
            TKind Kind;
        };
        std::vector<double> Re, Im;  // the points
        std::vector<TSlot> Slots;
    };
    // The plan of the current poles, after checking that the arrays the basis reads match.
    TBasisPlan BasisPlan() const;
    // Row AIndex of the weighted basis (PoleCount + 2 values), its real parts into ARe and its
    // imaginary parts into AIm; ARecip holds twice APlan's point count doubles of scratch.
    // Raises EMathError on a sample at a pole and on an overflow.
    void BasisRow(std::int32_t AIndex, const TBasisPlan& APlan, double* ARecip, float* ARe, float* AIm) const;
    void FitSigma();
    // The triangular factor of the residue or the sigma system of the current poles over every
    // sample, with the column sums the step needs.
    struct TSystemFactor {
        TSystemFactor() : Qr(1) {}
        TQRAccumulator Qr;
        // Where the residue system's right-hand side sits in the factor the residue step reads
        // (its basis is always first): Qr's own, or the sigma factor made with it.
        std::int32_t Rhs = 0;
        TSingleArray Norms;  // squared norm of each basis column
        TSingleArray Relax;  // sum of the real parts of sigma's basis columns, the poles' then the constant's
        // What it was built from (for a factor kept for the next iteration).
        std::int32_t PieceSamples = 0;
        TComplexArray Poles;
        TPoleTypeArray Types;
        std::size_t Samples = 0;
        std::uint64_t Data = 0;  // DataFingerprint()
        bool IsFor(const TVectorFitter& AFitter) const;
    };
    // Either or both (nullptr: not wanted), from one pass over the samples. Both at once are
    // one factorisation: the residue system's right-hand side rides as a last column of the
    // sigma system, which leaves the sigma columns' factor as it is, and the residue step
    // reads its factor from the basis rows and that column (ASigma->Qr; AResidues gets the
    // column sums only).
    void FactorSystems(TSystemFactor* AResidues, TSystemFactor* ASigma) const;
    // Solves R x = B for an upper-triangular R after scaling its columns to unit norm.
    static TSingleArray SolveScaledTriangular(TSingleArray2D AR, const TSingleArray& AB);
    TComplexArray RelocatePoles();
    void FitResidues(bool ANextFollows = false);
    TSingleArray2D BuildConstraints(const TSingleArray& AScale) const;
    TComplexArray UnknownsToComplex(const TSingleArray& AX) const;
    void EvaluateModel();
    float ComputeRms() const;
    // Unstable poles (real part > 0) are mirrored into the left half-plane.
    static void MirrorUnstablePoles(TComplexArray& APoles);
    // The next sigma step's factor, made by the residue step.
    std::optional<TSystemFactor> FKeptFactor;

private:
    // 1 / w0 while an iteration works on the normalised frequency, else 1.
    double FInvOmegaScale = 1.0;
    // The model's poles, residues, D and E (and sigma's residues) from rad/s to the normalised
    // frequency (AToNormalised) or back: every value times or divided by the power of two w0.
    void ScaleModel(double AOmegaScale, bool AToNormalised);
    // Poles in rad/s, also while an iteration works on the normalised frequency (a factor kept
    // for the next iteration says which poles it was made with in these units).
    TComplexArray PolesInRadPerSecond() const;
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
